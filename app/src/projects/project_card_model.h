#pragma once

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QHash>
#include <QQmlEngine>

#include <functional>

#include "projects/project.h"
#include "projects/sample_project.h"

namespace zorv {

// The library grid's rows: the registry's projects as filtered and sorted for the screen.
class ProjectCardModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the library controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PathRole,
        UpdateDateRole,
        CreateDateRole,
        Is360PanoramaRole,
        Is360V2PipelineRole,
        IsCloudRole,
        ThumbnailRole,
    };

    explicit ProjectCardModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setProjects(QList<Project> projects);
    // Where cloud cards read their thumbnail URL (by cloud id); its change signal refreshes them.
    void setCloudThumbnails(std::function<QString(const QString &cloudId)> lookup);
    void cloudThumbnailsChanged();
    [[nodiscard]] const QList<Project> &projects() const { return _projects; }
    [[nodiscard]] int count() const { return static_cast<int>(_projects.size()); }

    // The thumbnail of a local project: the first entry of its folder's listing whose path holds
    // ".thumbnail_" and ends with ".jpg"; empty when none (cloud projects: none until the cloud
    // thumbnails are known).
    [[nodiscard]] static QString localThumbnail(const QString &folder);

signals:
    void countChanged();

private:
    void watchFolders();
    void folderChanged(const QString &folder);

    QList<Project> _projects;
    mutable QHash<QString, QString> _thumbnails;  // folder -> thumbnail path, per list
    // The listed local project folders. A thumbnail is often made after the card first asked for
    // one (a project created from the library gets its images on the project screen, above the
    // library, or later from queued work), and nothing reloads the list then.
    QFileSystemWatcher _folders;
    std::function<QString(const QString &)> _cloudThumbnail;
};

// The strip's sample cards.
class SampleProjectModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the library controller")

public:
    enum Role { NameRole = Qt::UserRole + 1, DescRole, UrlRole, SourceTypeRole, ThumbnailRole, PriorityRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setSamples(QList<SampleProject> samples);
    [[nodiscard]] const QList<SampleProject> &samples() const { return _samples; }

private:
    QList<SampleProject> _samples;
};

} // namespace zorv
