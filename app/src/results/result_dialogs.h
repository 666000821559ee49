#pragma once

#include "results/result_details.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <optional>

class QQuickItem;

namespace zorv {

// A section as QML draws it: {title, rows: [{label, value}], note}.
[[nodiscard]] QVariantMap sectionToVariant(const ResultDetailSection &section);

// What the details dialog shows of one result file, read once when it opens: the registry's record
// (which may re-identify a renamed file and save), the PLY header for plain files, size and time.
[[nodiscard]] QList<ResultDetailSection> readResultDetails(const QString &resultFile);

// The details dialog (ResultDetailsDialog.qml): a snapshot of the sections and the copy button.
class ResultDetailsDialogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showResultDetailsDialog")
    Q_PROPERTY(QVariantList sections READ sections CONSTANT FINAL)

public:
    explicit ResultDetailsDialogController(QList<ResultDetailSection> sections, QObject *parent = nullptr);

    [[nodiscard]] QVariantList sections() const;
    [[nodiscard]] const QList<ResultDetailSection> &sectionList() const { return _sections; }
    // Puts resultDetailsText of the sections on the clipboard; the dialog stays open.
    Q_INVOKABLE void copy() const;

private:
    QList<ResultDetailSection> _sections;
};

// Opens the details dialog of `resultFile` and returns when it has closed.
QCoro::Task<void> showResultDetailsDialog(QQuickItem *context, QString resultFile);

// The rename dialog (RenameResultDialog.qml): the base name to edit, the fixed extension and the
// error of the last refused attempt.
class RenameResultDialogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showRenameResultDialog")
    Q_PROPERTY(QString baseName READ baseName CONSTANT FINAL)
    Q_PROPERTY(QString extension READ extension CONSTANT FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)

public:
    explicit RenameResultDialogController(QString resultFile, QObject *parent = nullptr);

    [[nodiscard]] QString baseName() const { return _baseName; }
    [[nodiscard]] QString extension() const { return _extension; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    // Checks `text`; true (the name to rename to is then acceptedName) or false with errorText.
    Q_INVOKABLE bool submit(const QString &text);
    // The trimmed text followed by the extension, after an accepted submit.
    [[nodiscard]] std::optional<QString> acceptedName() const { return _accepted; }

    // ".ply", ".qwil": the last extension of a file name (empty without one).
    [[nodiscard]] static QString extensionOf(const QString &fileName);

signals:
    void errorTextChanged();

private:
    QString _folder;
    QString _fileName;
    QString _baseName;
    QString _extension;
    QString _errorText;
    std::optional<QString> _accepted;
};

// The end of a rename: the renamed file's path, or none when nothing was renamed. `error` is set
// when the file could not be renamed (nothing changed then) or when its record could not be
// saved (the file already carries the new name and `renamed` holds it).
struct ResultRenameOutcome {
    std::optional<QString> renamed;
    QString error;
};

// Renames a result file in its folder and its registry record with it. The file comes first: a
// failure there leaves the registry untouched.
[[nodiscard]] ResultRenameOutcome renameResultFile(const QString &resultFile, const QString &newName);

// Asks for a new name and renames; none (and no error) when cancelled or unchanged.
QCoro::Task<ResultRenameOutcome> showRenameResultDialog(QQuickItem *context, QString resultFile);

} // namespace zorv
