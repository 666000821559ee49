#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>

namespace zorv {

class TextFileController;

// The lines of a TextFileController that a viewer shows: one row per line that fits in the view
// (plus one for a part line), whatever the length of the text. Row i shows the line L in view with
// L % slotCount == i, so a line keeps its row while it stays in view and a scroll step changes only
// the rows of the lines it brings in. The rows carry the line's text and number as roles, so a
// scrolling view runs no script per line (whatever script a line runs allocates, and the script
// engine's collector then stalls a frame).
class TextLineSlotsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zorv::TextFileController *controller READ controller WRITE setController NOTIFY controllerChanged FINAL)
    // The first line in view (0-based); negative reads as 0.
    Q_PROPERTY(int firstLine READ firstLine WRITE setFirstLine NOTIFY firstLineChanged FINAL)
    // How many rows: the lines that fit in the view, plus one.
    Q_PROPERTY(int slotCount READ slotCount WRITE setSlotCount NOTIFY slotCountChanged FINAL)

public:
    enum Role {
        LineRole = Qt::UserRole + 1,  // the row's line, 0-based
        LineTextRole,                 // its text without the line break; "" past the text
        LineStartRole,                // where it starts in the shown text
        ShownRole,                    // the line is part of the text
        NumberShownRole,              // the gutter numbers it (up to the controller's last line number)
        NumberTextRole,               // its 1-based number
        NumberNameRole,               // "lineNumber<n>" while numbered, else ""
    };
    Q_ENUM(Role)

    explicit TextLineSlotsModel(QObject *parent = nullptr);

    [[nodiscard]] TextFileController *controller() const { return _controller; }
    void setController(TextFileController *controller);
    [[nodiscard]] int firstLine() const { return _firstLine; }
    void setFirstLine(int line);
    [[nodiscard]] int slotCount() const { return _slotCount; }
    void setSlotCount(int count);

    // The line that row `slot` shows.
    [[nodiscard]] int lineAt(int slot) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void controllerChanged();
    void firstLineChanged();
    void slotCountChanged();

private:
    void allRowsChanged();

    QPointer<TextFileController> _controller;
    QMetaObject::Connection _textChanged;
    int _firstLine = 0;
    int _slotCount = 0;
};

} // namespace zorv
