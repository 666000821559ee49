/*
 * Keeps an in-memory list of the project rows and passes changes on to the database. Most writes,
 * once they succeed, reload the whole list and emit projectsChanged, so listeners follow the
 * database rather than patched rows. Lookups and the two sync methods compare against the loaded
 * list, so they find a project only after loadProjects has brought it in.
 */
#include "projects/project_database_controller.h"

#include <QPointer>

#include <QCoro/QCoroFuture>

#include "core/logging.h"

namespace zorv {

ProjectDatabaseController::ProjectDatabaseController(AppDatabase *database, QObject *parent)
    : QObject(parent)
    , _database(database)
{
}


// Searches the loaded list without asking the database, and returns a copy, which stays valid when
// a reload replaces the list.
std::optional<Project> ProjectDatabaseController::findById(qint64 id) const
{
    for (const Project &p : _projects) {
        if (p.id == id)
            return p;
    }
    return std::nullopt;
}

QCoro::Task<void> ProjectDatabaseController::loadProjects()
{
    // The controller may be destroyed while the query is pending; the guard then turns null and no
    // member may be touched after the await.
    QPointer<ProjectDatabaseController> self(this);
    const Result<QList<Project>> rows = co_await _database->allProjects();
    if (!self)
        co_return;
    // A failed read leaves the previous list in place and emits nothing.
    if (!rows.ok()) {
        qCWarning(lcProject) << "project registry load failed:" << rows.error;
        co_return;
    }
    _projects = *rows.value;
    _loaded = true;
    emit projectsChanged();
}

QCoro::Task<Result<qint64>> ProjectDatabaseController::addProject(QString name, QString path, AddOptions options)
{
    const QDateTime now = QDateTime::currentDateTime();
    ProjectsCompanion row;
    row.name = name;
    row.path = path;
    row.trainCount = 0;
    // Both dates fall back to the same `now`, so a project added without dates starts with equal
    // ones.
    row.createDate = options.createDate.value_or(now);
    row.updateDate = options.updateDate.value_or(now);
    row.is360Panorama = options.is360Panorama;
    row.is360V2Pipeline = options.is360V2Pipeline;
    QPointer<ProjectDatabaseController> self(this);
    const Result<qint64> inserted = co_await _database->insertProject(row);
    // The reload finishes before the caller resumes. Its failure is only logged, so the new id is
    // still returned.
    if (inserted.ok() && self)
        co_await loadProjects();
    co_return inserted;
}

QCoro::Task<Result<qint64>> ProjectDatabaseController::addProject(QString name, QString path)
{
    co_return co_await addProject(std::move(name), std::move(path), AddOptions{});
}

// Takes a change that has already been started; a failed one skips the reload, and its error goes
// back to the caller.
QCoro::Task<Result<int>> ProjectDatabaseController::changeThenReload(QFuture<Result<int>> change)
{
    QPointer<ProjectDatabaseController> self(this);
    const Result<int> result = co_await change;
    if (result.ok() && self)
        co_await loadProjects();
    co_return result;
}

QCoro::Task<Result<int>> ProjectDatabaseController::updateProjectName(qint64 id, QString name)
{
    co_return co_await changeThenReload(_database->updateProjectName(id, name));
}

QCoro::Task<Result<int>> ProjectDatabaseController::updateProjectModifiedDate(qint64 id)
{
    co_return co_await changeThenReload(_database->updateProjectModifiedDate(id));
}

QCoro::Task<Result<int>> ProjectDatabaseController::deleteProject(qint64 id)
{
    co_return co_await changeThenReload(_database->deleteProject(id));
}

QCoro::Task<Result<int>> ProjectDatabaseController::deleteCloudProjects()
{
    co_return co_await changeThenReload(_database->deleteCloudProjects());
}

QCoro::Task<Result<bool>> ProjectDatabaseController::syncProjectDates(qint64 id, std::optional<QDateTime> createDate,
                                                                      std::optional<QDateTime> updateDate)
{
    const std::optional<Project> row = findById(id);
    // False with an empty error means nothing was written: the id is not loaded, or each given
    // date equals the stored one.
    if (!row)
        co_return Result<bool>{false, {}};
    ProjectsCompanion change;
    if (createDate && *createDate != row->createDate)
        change.createDate = *createDate;
    if (updateDate && *updateDate != row->updateDate)
        change.updateDate = *updateDate;
    if (!change.createDate && !change.updateDate)
        co_return Result<bool>{false, {}};
    // Written without a reload, so the list keeps the old dates until the next loadProjects. No
    // member is used after this await, hence no guard.
    const Result<int> written = co_await _database->updateProject(id, change);
    co_return written.ok() ? Result<bool>::success(true) : Result<bool>::failure(written.error);
}

QCoro::Task<Result<bool>> ProjectDatabaseController::syncProject360Flag(qint64 id, bool is360Panorama)
{
    const std::optional<Project> row = findById(id);
    if (!row || row->is360Panorama == is360Panorama)
        co_return Result<bool>{false, {}};
    ProjectsCompanion change;
    change.is360Panorama = is360Panorama;
    const Result<int> written = co_await changeThenReload(_database->updateProject(id, change));
    co_return written.ok() ? Result<bool>::success(true) : Result<bool>::failure(written.error);
}

// The lambda takes its values as parameters, not captures: parameters are copied into the
// coroutine frame, while captures would die with the temporary lambda at the end of the statement.
void ProjectDatabaseController::touchProject(qint64 id)
{
    // Not waited for: the stamp only moves the project forward under "Most Recent".
    [](QPointer<ProjectDatabaseController> self, qint64 id) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const Result<int> result = co_await self->updateProjectModifiedDate(id);
        if (!result.ok())
            qCWarning(lcProject) << "project stamp failed:" << result.error;
    }(QPointer<ProjectDatabaseController>(this), id);
}

} // namespace zorv
