/*
 * Feeds two card lists to the views, one for projects and one for samples, each replaced as a
 * whole inside a model reset. A local card's thumbnail is looked up on disk when a view first asks
 * for it and cached by folder, while a cloud card asks the supplied lookup on each read. Setting a
 * new project list clears that cache and then brings the watched folders in line with the list. A
 * change in a watched folder rereads it and refreshes just the thumbnail role of the cards that
 * show it.
 */
#include "projects/project_card_model.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace zorv {

ProjectCardModel::ProjectCardModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(&_folders, &QFileSystemWatcher::directoryChanged, this, &ProjectCardModel::folderChanged);
}

int ProjectCardModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows under the invalid root index and none under an item.
    return parent.isValid() ? 0 : count();
}

QString ProjectCardModel::localThumbnail(const QString &folder)
{
    // Names that start with a dot count as hidden on Unix, so without the Hidden filter the
    // thumbnails would not be listed there. The listing is unsorted, so with several matches the
    // file system's order decides.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = QDir(folder).filePath(name);
        if (path.contains(QLatin1String(".thumbnail_")) && path.endsWith(QLatin1String(".jpg")))
            return path;
    }
    return {};
}

QVariant ProjectCardModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Project &p = _projects.at(index.row());
    switch (role) {
    case IdRole:
        return p.id;
    case NameRole:
    case Qt::DisplayRole:
        return p.name;
    case PathRole:
        return p.path;
    case UpdateDateRole:
        return p.updateDate;
    case CreateDateRole:
        return p.createDate;
    case Is360PanoramaRole:
        return p.is360Panorama;
    case Is360V2PipelineRole:
        return p.is360V2Pipeline;
    case IsCloudRole:
        return p.isCloud();
    case ThumbnailRole: {
        // A cloud path is no folder on disk, so it must not reach the folder cache below. The
        // lookup may still be unset, which gives an empty string.
        if (p.isCloud())
            return _cloudThumbnail ? _cloudThumbnail(p.cloudId()) : QString();
        auto it = _thumbnails.constFind(p.path);
        // An empty result is cached too, so a folder without a thumbnail is not listed again on
        // each repaint; folderChanged replaces the entry once an image appears.
        if (it == _thumbnails.constEnd())
            it = _thumbnails.insert(p.path, localThumbnail(p.path));
        return it->isEmpty() ? QString() : QUrl::fromLocalFile(*it).toString();
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ProjectCardModel::roleNames() const
{
    return {{IdRole, "projectId"},         {NameRole, "name"},
            {PathRole, "path"},            {UpdateDateRole, "updateDate"},
            {CreateDateRole, "createDate"}, {Is360PanoramaRole, "is360Panorama"},
            {Is360V2PipelineRole, "is360V2Pipeline"}, {IsCloudRole, "isCloud"},
            {ThumbnailRole, "thumbnail"}};
}

void ProjectCardModel::setCloudThumbnails(std::function<QString(const QString &)> lookup)
{
    _cloudThumbnail = std::move(lookup);
    cloudThumbnailsChanged();
}

void ProjectCardModel::cloudThumbnailsChanged()
{
    // The URLs are not cached here, so telling the views to read the role again is enough.
    for (qsizetype row = 0; row < _projects.size(); ++row) {
        if (_projects.at(row).isCloud())
            emit dataChanged(index(int(row)), index(int(row)), {ThumbnailRole});
    }
}

void ProjectCardModel::setProjects(QList<Project> projects)
{
    // Taken before the list is replaced, because countChanged is emitted just when the size
    // differs.
    const int before = count();
    beginResetModel();
    _projects = std::move(projects);
    _thumbnails.clear();
    endResetModel();
    watchFolders();
    if (before != count())
        emit countChanged();
}

void ProjectCardModel::watchFolders()
{
    QSet<QString> wanted;
    for (const Project &p : std::as_const(_projects)) {
        if (!p.isCloud() && !p.path.isEmpty() && QFileInfo(p.path).isDir())
            wanted.insert(p.path);
    }
    QStringList gone;
    // With A and B watched and B and C wanted, B is struck from the wanted set, A goes to the
    // removals, and C is left over to be added.
    for (const QString &folder : _folders.directories()) {
        if (!wanted.remove(folder))
            gone.append(folder);
    }
    if (!gone.isEmpty())
        _folders.removePaths(gone);
    // A folder that cannot be watched (watch limit reached) keeps what its card read, until the
    // list is built again.
    if (!wanted.isEmpty())
        _folders.addPaths(QStringList(wanted.cbegin(), wanted.cend()));
}

void ProjectCardModel::folderChanged(const QString &folder)
{
    const auto cached = _thumbnails.constFind(folder);
    // Not read yet: the card's first read lists the folder as it is then.
    if (cached == _thumbnails.constEnd())
        return;
    const QString current = localThumbnail(folder);
    // A project folder changes for many reasons, such as new subfolders; the cards are left alone
    // unless the thumbnail path itself differs.
    if (current == *cached)
        return;
    _thumbnails.insert(folder, current);
    for (qsizetype row = 0; row < _projects.size(); ++row) {
        const Project &p = _projects.at(row);
        if (!p.isCloud() && p.path == folder)
            emit dataChanged(index(int(row)), index(int(row)), {ThumbnailRole});
    }
}

int SampleProjectModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_samples.size());
}

QVariant SampleProjectModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _samples.size())
        return {};
    const SampleProject &s = _samples.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return s.name;
    case DescRole:
        return s.desc;
    case UrlRole:
        return s.url;
    case SourceTypeRole:
        return s.sourceType;
    case ThumbnailRole:
        return s.thumbnail;
    case PriorityRole:
        return s.priority;
    default:
        return {};
    }
}

QHash<int, QByteArray> SampleProjectModel::roleNames() const
{
    return {{NameRole, "name"},       {DescRole, "desc"},           {UrlRole, "url"},
            {SourceTypeRole, "sourceType"}, {ThumbnailRole, "thumbnail"}, {PriorityRole, "priority"}};
}

void SampleProjectModel::setSamples(QList<SampleProject> samples)
{
    beginResetModel();
    _samples = std::move(samples);
    endResetModel();
}

} // namespace zorv
