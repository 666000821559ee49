#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlEngine>

#include <optional>

#include <QCoro/QCoroTask>

#include "projects/app_database.h"
#include "projects/project.h"

namespace zorv {

// The one way into the project registry: the registered projects as an observable list, and the
// few changes the studio makes to them. Every change reloads the list, except syncProjectDates.
// A failing change answers its error and does not reload; loadProjects swallows its errors and
// leaves the list as it was. UI thread only.
class ProjectDatabaseController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the screens that use it")
    Q_PROPERTY(int count READ count NOTIFY projectsChanged FINAL)
    Q_PROPERTY(bool loaded READ loaded NOTIFY projectsChanged FINAL)

public:
    struct AddOptions {
        std::optional<QDateTime> createDate;
        std::optional<QDateTime> updateDate;
        bool is360Panorama = false;
        bool is360V2Pipeline = false;
    };

    // `database` is required and not owned; the shell hands in the process-wide registry.
    explicit ProjectDatabaseController(AppDatabase *database, QObject *parent = nullptr);


    [[nodiscard]] const QList<Project> &projects() const { return _projects; }
    [[nodiscard]] int count() const { return static_cast<int>(_projects.size()); }
    // True once a load has filled the list (an empty table counts).
    [[nodiscard]] bool loaded() const { return _loaded; }
    [[nodiscard]] std::optional<Project> findById(qint64 id) const;
    [[nodiscard]] AppDatabase *database() const { return _database; }

    QCoro::Task<void> loadProjects();
    // Inserts one row (both dates one instant unless given), reloads, answers the new id.
    QCoro::Task<Result<qint64>> addProject(QString name, QString path, AddOptions options);
    QCoro::Task<Result<qint64>> addProject(QString name, QString path);
    QCoro::Task<Result<int>> updateProjectName(qint64 id, QString name);
    QCoro::Task<Result<int>> updateProjectModifiedDate(qint64 id);
    // Removes the row only; the project's folder is not touched.
    QCoro::Task<Result<int>> deleteProject(qint64 id);
    QCoro::Task<Result<int>> deleteCloudProjects();
    // Writes the dates that differ from the listed row; no reload. True when it wrote.
    QCoro::Task<Result<bool>> syncProjectDates(qint64 id, std::optional<QDateTime> createDate,
                                               std::optional<QDateTime> updateDate);
    QCoro::Task<Result<bool>> syncProject360Flag(qint64 id, bool is360Panorama);

    // Fire-and-forget form for callers that do not wait (QML, stamping a project as opened).
    Q_INVOKABLE void touchProject(qint64 id);

signals:
    // The list was replaced by a reload (also when its content did not change).
    void projectsChanged();

private:
    QCoro::Task<Result<int>> changeThenReload(QFuture<Result<int>> change);

    AppDatabase *_database;
    QList<Project> _projects;
    bool _loaded = false;
};

} // namespace zorv
