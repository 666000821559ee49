#pragma once

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QStringList>

namespace zorv {

// The image files directly inside `folder` (jpg, jpeg and png in any case), sorted by name,
// as absolute paths. Sub-folders are not entered. Empty when the folder cannot be read.
[[nodiscard]] QStringList imagesInFolder(const QString &folder);

// The studio's picker for images: one folder's sub-folders and images, of which the user selects
// any number of images and folders at once (a click, Ctrl+click, Shift+click, select all). What is
// picked becomes one list of images, a folder counting as the images directly inside it.
// It opens in the folder of the last pick of this run, else the user's pictures folder, else home.
// UI thread only.
class ImagePickerModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // Absolute path of the folder shown.
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged FINAL)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged FINAL)
    // How many images the selection stands for (folders counted by their images).
    Q_PROPERTY(int pickedImageCount READ pickedImageCount NOTIFY selectionChanged FINAL)

public:
    enum Role { NameRole = Qt::UserRole + 1, PathRole, IsFolderRole, SelectedRole };

    explicit ImagePickerModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString folder() const { return _folder; }
    // A folder that does not exist is refused (the shown folder stays); answers whether it moved.
    Q_INVOKABLE bool setFolder(const QString &folder);
    Q_INVOKABLE bool up();
    // Re-reads the shown folder; the selection is cleared.
    Q_INVOKABLE void reload();

    [[nodiscard]] int selectedCount() const;
    [[nodiscard]] int pickedImageCount() const;
    // `modifiers` as QML's mouse event gives them: Ctrl toggles the row, Shift selects the range
    // from the last clicked row, neither selects the row alone.
    Q_INVOKABLE void select(int row, int modifiers = 0);
    Q_INVOKABLE void selectAll();
    // The selected images and the images of the selected folders, in list order, without
    // duplicates; the shown folder becomes the one the next picker opens in.
    Q_INVOKABLE QStringList takePicked();

    // Where a new picker opens.
    Q_INVOKABLE static QString startFolder();
    // Shows the folder at `row`; answers whether the row is a folder that could be shown.
    Q_INVOKABLE bool open(int row);
    // Forgets the last pick's folder (tests).
    static void resetLastFolder();

signals:
    void folderChanged();
    void selectionChanged();

private:
    struct Entry {
        QString name;
        QString path;
        bool isFolder = false;
        bool selected = false;
    };

    void load();
    void setSelected(int row, bool selected);

    QString _folder;
    QList<Entry> _entries;
    int _anchor = -1;  // the row a Shift+click extends from
};

} // namespace zorv
