#pragma once

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "core/result.h"
#include "projects/project.h"

class QSqlDatabase;
class QThread;

namespace zorv {

class DatabaseWorker;

// The project registry file "<user profile>/Zorv/.database/projects.sqlite": one table `projects`,
// schema version 5 in SQLite's user_version. The connection lives on a worker thread of its own;
// statements run there one at a time in the order they were issued, and their futures finish on
// that thread (co_await them from the UI thread to resume there). The file is opened, created or
// upgraded by the first statement; a failed opening fails that statement and is retried by the
// next one. Values reach SQL only as bound parameters. Each statement answers its value, or the
// error text that failed it (then without a value).
class AppDatabase
{
public:
    static constexpr int kSchemaVersion = 5;

    // The process-wide registry, made on first use without touching the file; never closed.
    static AppDatabase &instance();

    // `productFolder` empty: the per-user product folder, resolved when the file is opened.
    explicit AppDatabase(QString productFolder = {});
    ~AppDatabase();  // finishes queued statements, closes the connection, stops the worker
    AppDatabase(const AppDatabase &) = delete;
    AppDatabase &operator=(const AppDatabase &) = delete;

    // "<user profile>/Zorv": the registry's home and the default place of new project folders.
    [[nodiscard]] static QString defaultProductFolder();
    [[nodiscard]] QString productFolder() const;
    [[nodiscard]] QString databasePath() const;

    [[nodiscard]] QFuture<Result<bool>> columnExists(const QString &column);
    // Deletes the rows whose path is LIKE "cloud://%" (ASCII case ignored); answers the count.
    [[nodiscard]] QFuture<Result<int>> deleteCloudProjects();
    [[nodiscard]] QFuture<Result<int>> deleteProject(qint64 id);
    // Sets the name unchanged and update_date to now; answers the number of rows changed.
    [[nodiscard]] QFuture<Result<int>> updateProjectName(qint64 id, const QString &name);
    [[nodiscard]] QFuture<Result<int>> updateProjectModifiedDate(qint64 id);
    // Every row in the table's stored order.
    [[nodiscard]] QFuture<Result<QList<Project>>> allProjects();
    // Refused before SQLite when `name` or `path` is absent. Answers the new row's id.
    [[nodiscard]] QFuture<Result<qint64>> insertProject(const ProjectsCompanion &row);
    // Writes the present values of `row` to the row with `id`; answers the number of rows changed.
    [[nodiscard]] QFuture<Result<int>> updateProject(qint64 id, const ProjectsCompanion &row);
    // The stored user_version (for checks; opens the file like any statement).
    [[nodiscard]] QFuture<Result<int>> userVersion();

private:
    template <typename T>
    QFuture<Result<T>> post(std::function<Result<T>(QSqlDatabase &)> statement);
    void dispatch(std::function<void(QSqlDatabase *, const QString &)> job);

    QString _productFolder;
    std::unique_ptr<QThread> _thread;
    DatabaseWorker *_worker = nullptr;  // lives on _thread; deleted there
};

} // namespace zorv
