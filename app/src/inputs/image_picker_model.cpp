/*
 * Keeps one flat list of entries for the shown folder, sub-folders first and images after them,
 * and tracks which rows are selected. Every change of folder goes through setFolder(), and load()
 * then rebuilds the list, which drops the selection and the Shift anchor. Clicks change the flags
 * through setSelected(), and takePicked() finally expands the selected rows into paths. The folder
 * of the last pick is shared by all models of the process, so a new picker can start there.
 */
#include "inputs/image_picker_model.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace zorv {

namespace {

const QStringList &imageNameFilters()
{
    // QDir matches name filters without regard to case unless told otherwise, so "IMG_1.JPG"
    // passes "*.jpg".
    static const QStringList filters{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png")};
    return filters;
}

// Handed out by reference so that takePicked() can assign it and resetLastFolder() can clear it.
// There is no lock, so callers must stay on one thread.
QString &lastPickFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QStringList imagesInFolder(const QString &folder)
{
    QDir dir(folder);
    dir.setNameFilters(imageNameFilters());
    dir.setFilter(QDir::Files | QDir::Readable);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    QStringList out;
    for (const QFileInfo &info : dir.entryInfoList())
        out.append(info.absoluteFilePath());
    return out;
}

ImagePickerModel::ImagePickerModel(QObject *parent)
    : QAbstractListModel(parent)
{
    _folder = startFolder();
    load();
}

QString ImagePickerModel::startFolder()
{
    // The remembered folder may have been removed since the pick, so it is checked again before
    // use.
    if (const QString last = lastPickFolder(); !last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return QDir(pictures).absolutePath();
    return QDir::homePath();
}

void ImagePickerModel::resetLastFolder()
{
    lastPickFolder().clear();
}

int ImagePickerModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant ImagePickerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    const Entry &entry = _entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case PathRole:
        return entry.path;
    case IsFolderRole:
        return entry.isFolder;
    case SelectedRole:
        return entry.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> ImagePickerModel::roleNames() const
{
    return {{NameRole, "name"}, {PathRole, "path"}, {IsFolderRole, "isFolder"}, {SelectedRole, "selected"}};
}

bool ImagePickerModel::setFolder(const QString &folder)
{
    QString path = folder.trimmed();
    // A leading "~" stands for the home folder: "~/Photos" becomes the home path followed by
    // "/Photos".
    if (path.startsWith(QLatin1Char('~')))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return false;
    // Cleaning makes spellings of one folder compare equal, for example "/a/b/../c" and "/a/c", so
    // folderChanged is not emitted for a mere respelling.
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (absolute != _folder) {
        _folder = absolute;
        emit folderChanged();
    }
    // Runs even when the folder is the same, so showing it again rereads the disk and clears the
    // selection.
    load();
    return true;
}

bool ImagePickerModel::open(int row)
{
    if (row < 0 || row >= _entries.size() || !_entries.at(row).isFolder)
        return false;
    return setFolder(_entries.at(row).path);
}

bool ImagePickerModel::up()
{
    QDir dir(_folder);
    if (!dir.cdUp())
        return false;
    return setFolder(dir.absolutePath());
}

void ImagePickerModel::reload()
{
    load();
}

void ImagePickerModel::load()
{
    beginResetModel();
    _entries.clear();
    // The anchor is a row number and means nothing once the rows are rebuilt.
    _anchor = -1;
    const QDir dir(_folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable,
                                                   QDir::Name | QDir::IgnoreCase))
        _entries.append({info.fileName(), info.absoluteFilePath(), /*isFolder=*/true, false});
    for (const QString &path : imagesInFolder(_folder))
        _entries.append({QFileInfo(path).fileName(), path, /*isFolder=*/false, false});
    endResetModel();
    emit selectionChanged();
}

int ImagePickerModel::selectedCount() const
{
    return int(std::count_if(_entries.cbegin(), _entries.cend(), [](const Entry &e) { return e.selected; }));
}

// Lists each selected folder from disk on every call: two selected images and a folder holding 12
// give 14.
int ImagePickerModel::pickedImageCount() const
{
    int count = 0;
    for (const Entry &entry : _entries) {
        if (entry.selected)
            count += entry.isFolder ? int(imagesInFolder(entry.path).size()) : 1;
    }
    return count;
}

// Announces only the row. Callers check the range first and emit selectionChanged once after their
// whole change.
void ImagePickerModel::setSelected(int row, bool selected)
{
    if (_entries[row].selected == selected)
        return;
    _entries[row].selected = selected;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {SelectedRole});
}

void ImagePickerModel::select(int row, int modifiers)
{
    if (row < 0 || row >= _entries.size())
        return;
    // The anchor stays put here, so repeated Shift+clicks pivot on one row: with anchor 5,
    // clicking row 2 selects 2 to 5. Adding Ctrl keeps rows outside the range. With no anchor yet,
    // the click falls through to the branches below.
    if ((modifiers & Qt::ShiftModifier) && _anchor >= 0) {
        const int from = std::min(_anchor, row);
        const int to = std::max(_anchor, row);
        const bool keepOthers = modifiers & Qt::ControlModifier;
        for (int i = 0; i < _entries.size(); ++i) {
            if (i >= from && i <= to)
                setSelected(i, true);
            else if (!keepOthers)
                setSelected(i, false);
        }
    } else if (modifiers & Qt::ControlModifier) {
        setSelected(row, !_entries.at(row).selected);
        _anchor = row;
    } else {
        for (int i = 0; i < _entries.size(); ++i)
            setSelected(i, i == row);
        _anchor = row;
    }
    emit selectionChanged();
}

void ImagePickerModel::selectAll()
{
    for (int i = 0; i < _entries.size(); ++i)
        setSelected(i, true);
    emit selectionChanged();
}

QStringList ImagePickerModel::takePicked()
{
    QStringList picked;
    QSet<QString> seen;
    const auto add = [&](const QString &path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            picked.append(path);
        }
    };
    for (const Entry &entry : std::as_const(_entries)) {
        if (!entry.selected)
            continue;
        if (entry.isFolder) {
            // Read afresh at this moment, so files added since the folder was selected are
            // included.
            for (const QString &image : imagesInFolder(entry.path))
                add(image);
        } else {
            add(entry.path);
        }
    }
    lastPickFolder() = _folder;
    return picked;
}

} // namespace zorv
