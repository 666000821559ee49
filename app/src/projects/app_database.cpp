/*
 * Keeps the project registry in an SQLite file and runs every statement on one dedicated thread. A
 * public method wraps its statement in a job, `post` pairs the job with a future, and `dispatch`
 * queues it to the worker, which opens the file and brings its schema up to date before the first
 * statement. Jobs share that single connection and run one after the other in queue order.
 * Failures to open the file or run a statement travel back as the error text of a Result.
 */
#include "projects/app_database.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#include "core/logging.h"
#include "core/platform_paths.h"

namespace zorv {

namespace {

const QString kTable = QStringLiteral("projects");

// IF NOT EXISTS lets the creation run again when the table was made but writing the schema version
// afterwards failed. The two dates have no default here, so an insert has to supply them.
const QString kCreateTable = QStringLiteral(
    R"(CREATE TABLE IF NOT EXISTS "projects" ()"
    R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
    R"("name" TEXT NOT NULL, )"
    R"("path" TEXT NOT NULL, )"
    R"("output_path" TEXT NULL, )"
    R"("train_count" INTEGER NOT NULL DEFAULT 0, )"
    R"("create_date" INTEGER NOT NULL, )"
    R"("update_date" INTEGER NOT NULL, )"
    R"("train_time" INTEGER NULL, )"
    R"("is360_panorama" INTEGER NOT NULL DEFAULT 0 CHECK ("is360_panorama" IN (0, 1)), )"
    R"("is360_v2_pipeline" INTEGER NOT NULL DEFAULT 0 CHECK ("is360_v2_pipeline" IN (0, 1)));)");

// Uses the same conversion as the dates bound from a companion, so both kinds of write store the
// same unit.
qint64 nowSeconds()
{
    return toRegistrySeconds(QDateTime::currentDateTime());
}

// The fallback keeps a failure from being reported with an empty text.
QString queryError(const QSqlQuery &query)
{
    const QSqlError error = query.lastError();
    return error.text().isEmpty() ? QStringLiteral("SQLite statement failed") : error.text();
}

// Runs `sql` with `values` bound in order. False (and `error` filled) when it fails.
bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *error)
{
    if (!query.prepare(sql)) {
        *error = queryError(query);
        return false;
    }
    // Binding is positional: the first value fills the first `?`, so the list must follow the
    // order of the marks in the statement.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = queryError(query);
        return false;
    }
    return true;
}

bool exec(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery query(db);
    return exec(query, sql, {}, error);
}

Result<bool> columnExistsIn(QSqlDatabase &db, const QString &column)
{
    QSqlQuery query(db);
    QString error;
    if (!exec(query, QStringLiteral("PRAGMA table_info(projects);"), {}, &error))
        return Result<bool>::failure(error);
    const int nameIndex = query.record().indexOf(QStringLiteral("name"));
    while (query.next()) {
        if (query.value(nameIndex).toString() == column)
            return {true, {}};
    }
    return {false, {}};
}

// Runs `sql` when the table lacks `column`. False on a failed check or statement.
bool runIfColumnMissing(QSqlDatabase &db, const QString &column, const QString &sql, QString *error)
{
    const Result<bool> exists = columnExistsIn(db, column);
    if (!exists.ok()) {
        *error = exists.error;
        return false;
    }
    // A column that exists counts as success without running `sql`, which makes each upgrade step
    // repeatable.
    return *exists.value || exec(db, sql, error);
}

// `column` serves only the existence check; `definition` must repeat the name, since it alone goes
// into the statement.
bool addColumnIfMissing(QSqlDatabase &db, const QString &column, const QString &definition, QString *error)
{
    return runIfColumnMissing(db, column, QStringLiteral(R"(ALTER TABLE "projects" ADD COLUMN %1;)").arg(definition), error);
}

// The steps are cumulative: a file at version 2 runs all three, one at version 4 only the last.
// Since each added column is checked for first, an upgrade that stopped halfway can start again
// from the same stored version.
bool upgrade(QSqlDatabase &db, int from, QString *error)
{
    if (from < 3) {
        // Every existing row takes the moment of the upgrade as both dates; the time is read per
        // column, as the statements run one after the other.
        const auto addDate = [&db, error](const QString &column) {
            // SQLite accepts a new NOT NULL column only with a constant, non-null default, so the
            // current time is written into the statement as a number. That number also stays the
            // default for later inserts that omit the column.
            return runIfColumnMissing(
                db, column,
                QStringLiteral("ALTER TABLE projects ADD COLUMN %1 INTEGER NOT NULL DEFAULT %2;").arg(column).arg(nowSeconds()),
                error);
        };
        // The chain stops at the first failure, so `error` holds the message of the statement that
        // failed. The updates come last because they need the columns added before them.
        if (!addColumnIfMissing(db, QStringLiteral("output_path"), QStringLiteral(R"("output_path" TEXT NULL)"), error)
            || !addColumnIfMissing(db, QStringLiteral("train_count"),
                                   QStringLiteral(R"("train_count" INTEGER NOT NULL DEFAULT 0)"), error)
            || !addDate(QStringLiteral("create_date")) || !addDate(QStringLiteral("update_date"))
            || !addColumnIfMissing(db, QStringLiteral("train_time"), QStringLiteral(R"("train_time" INTEGER NULL)"), error)
            || !exec(db, QStringLiteral("UPDATE projects SET train_count = 0 WHERE train_count IS NULL;"), error)
            || !exec(db, QStringLiteral("UPDATE projects SET train_time = 0 WHERE train_time IS NULL;"), error))
            return false;
    }
    // The flag columns of later versions carry no CHECK, unlike a newly created table.
    if (from < 4
        && !runIfColumnMissing(db, QStringLiteral("is360_panorama"),
                               QStringLiteral("ALTER TABLE projects ADD COLUMN is360_panorama INTEGER NOT NULL DEFAULT 0;"), error))
        return false;
    if (from < 5
        && !runIfColumnMissing(db, QStringLiteral("is360_v2_pipeline"),
                               QStringLiteral("ALTER TABLE projects ADD COLUMN is360_v2_pipeline INTEGER NOT NULL DEFAULT 0;"), error))
        return false;
    return true;
}

// The companion's present values as (column, bound value) pairs, in column order.
QList<std::pair<QString, QVariant>> presentValues(const ProjectsCompanion &row)
{
    QList<std::pair<QString, QVariant>> values;
    // For nullable columns the outer optional says whether the column is written at all, the inner
    // one whether it gets a value or NULL. An inner nullopt becomes a null QVariant of the
    // column's type, which binds as NULL.
    const auto nullable = [](const auto &inner) -> QVariant {
        using T = typename std::decay_t<decltype(inner)>::value_type;
        if (!inner)
            return QVariant(QMetaType::fromType<T>());
        return QVariant::fromValue(*inner);
    };
    if (row.id)
        values.append({QStringLiteral("id"), *row.id});
    if (row.name)
        values.append({QStringLiteral("name"), *row.name});
    if (row.path)
        values.append({QStringLiteral("path"), *row.path});
    if (row.outputPath)
        values.append({QStringLiteral("output_path"), nullable(*row.outputPath)});
    if (row.trainCount)
        values.append({QStringLiteral("train_count"), *row.trainCount});
    if (row.createDate)
        values.append({QStringLiteral("create_date"), toRegistrySeconds(*row.createDate)});
    if (row.updateDate)
        values.append({QStringLiteral("update_date"), toRegistrySeconds(*row.updateDate)});
    if (row.trainTime)
        values.append({QStringLiteral("train_time"), nullable(*row.trainTime)});
    // Stored as 1 or 0 to satisfy the CHECK of a newly created table.
    if (row.is360Panorama)
        values.append({QStringLiteral("is360_panorama"), *row.is360Panorama ? 1 : 0});
    if (row.is360V2Pipeline)
        values.append({QStringLiteral("is360_v2_pipeline"), *row.is360V2Pipeline ? 1 : 0});
    return values;
}

Result<QList<Project>> readRows(QSqlDatabase &db)
{
    QSqlQuery query(db);
    // The rows are read once from first to last, so Qt need not cache them for moving backwards.
    query.setForwardOnly(true);
    QString error;
    if (!exec(query, QStringLiteral(R"(SELECT * FROM "projects";)"), {}, &error))
        return Result<QList<Project>>::failure(error);
    // Columns are found by name because their positions differ between files: an upgrade appends
    // columns at the end, while a new table has them in the order of `kCreateTable`.
    const QSqlRecord record = query.record();
    struct Column {
        int index;
        QString name;
    };
    const auto column = [&record](const char *name) { return Column{record.indexOf(QLatin1String(name)), QString::fromLatin1(name)}; };
    const Column id = column("id"), name = column("name"), path = column("path"), outputPath = column("output_path"),
                 trainCount = column("train_count"), createDate = column("create_date"),
                 updateDate = column("update_date"), trainTime = column("train_time"),
                 is360 = column("is360_panorama"), v2 = column("is360_v2_pipeline");
    // An unknown name has the index -1. Checking here reports the missing column by name, even
    // when the table has no rows.
    for (const Column &c : {id, name, path, outputPath, trainCount, createDate, updateDate, trainTime, is360, v2}) {
        if (c.index < 0)
            return Result<QList<Project>>::failure(QStringLiteral("column %1 is missing").arg(c.name));
    }
    QList<Project> rows;
    while (query.next()) {
        // `output_path` and `train_time` are left out because they may be NULL. For the others a
        // NULL would silently convert to 0 or an empty text, so a single such row fails the whole
        // read.
        for (const Column &c : {id, name, path, trainCount, createDate, updateDate, is360, v2}) {
            if (query.isNull(c.index))
                return Result<QList<Project>>::failure(QStringLiteral("NULL in the NOT NULL column %1").arg(c.name));
        }
        Project p;
        p.id = query.value(id.index).toLongLong();
        p.name = query.value(name.index).toString();
        p.path = query.value(path.index).toString();
        if (!query.isNull(outputPath.index))
            p.outputPath = query.value(outputPath.index).toString();
        p.trainCount = query.value(trainCount.index).toLongLong();
        p.createDate = fromRegistrySeconds(query.value(createDate.index).toLongLong());
        p.updateDate = fromRegistrySeconds(query.value(updateDate.index).toLongLong());
        if (!query.isNull(trainTime.index))
            p.trainTime = query.value(trainTime.index).toLongLong();
        // Any non-zero number counts as true, since the flag columns of an upgraded table have no
        // CHECK to limit them to 0 and 1.
        p.is360Panorama = query.value(is360.index).toLongLong() != 0;
        p.is360V2Pipeline = query.value(v2.index).toLongLong() != 0;
        rows.append(std::move(p));
    }
    return {std::move(rows), {}};
}

// An id that matches no row is a success with the count 0, so callers have to look at the count to
// tell whether anything changed.
Result<int> changedRows(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    QString error;
    if (!exec(query, sql, values, &error))
        return Result<int>::failure(error);
    return {query.numRowsAffected(), {}};
}

} // namespace

// Owns the connection; every member runs on the worker thread.
class DatabaseWorker : public QObject
{
public:
    // Runs on the thread that creates the registry, before the move to the worker thread. It
    // therefore only chooses a name: a Qt database connection may be used only on the thread that
    // made it, so `ensureOpen` makes it later.
    explicit DatabaseWorker(QString productFolder)
        : _productFolder(std::move(productFolder))
    {
        // Connection names are global to the process. The counter gives every worker its own, so
        // several registries can exist side by side, and it is atomic because they may be created
        // on different threads.
        static QAtomicInteger<int> counter;
        _connectionName = QStringLiteral("zorv_registry_%1").arg(counter.fetchAndAddRelaxed(1));
    }

    ~DatabaseWorker() override
    {
        if (_db.isValid()) {
            _db.close();
            // The member must let go of the connection before it is removed by name; otherwise Qt
            // warns that the connection is still in use.
            _db = QSqlDatabase();
            QSqlDatabase::removeDatabase(_connectionName);
        }
    }

    // The open connection, opening (and creating or upgrading) the file on the first call.
    QSqlDatabase *ensureOpen(QString *error)
    {
        // Only success is remembered. After a failure the next job tries everything again, for
        // example once the folder has become writable.
        if (_open)
            return &_db;
        const QString folder = _productFolder.isEmpty() ? AppDatabase::defaultProductFolder() : _productFolder;
        if (folder.isEmpty()) {
            *error = QStringLiteral("the user profile folder is not known");
            return nullptr;
        }
        const QString databaseFolder = QDir(folder).filePath(QStringLiteral(".database"));
        if (!QDir().mkpath(databaseFolder)) {
            *error = QStringLiteral("cannot create the folder %1").arg(databaseFolder);
            return nullptr;
        }
        // A connection left from a failed attempt is reused, as adding the same name again would
        // replace it while `_db` still refers to it.
        if (!_db.isValid())
            _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
        _db.setDatabaseName(QDir(databaseFolder).filePath(QStringLiteral("projects.sqlite")));
        if (!_db.open()) {
            *error = _db.lastError().text();
            return nullptr;
        }
        // A connection whose schema is not ready is closed and never handed to a job; the next
        // attempt reads the stored version afresh.
        if (!prepareSchema(error)) {
            _db.close();
            return nullptr;
        }
        _open = true;
        return &_db;
    }

private:
    bool prepareSchema(QString *error)
    {
        QSqlQuery query(_db);
        if (!exec(query, QStringLiteral("PRAGMA user_version;"), {}, error))
            return false;
        const int stored = query.next() ? query.value(0).toInt() : 0;
        // Ends the read so that no statement is still active when the tables are changed below.
        query.finish();
        if (stored == AppDatabase::kSchemaVersion)
            return true;
        // SQLite reports 0 for a file whose version was never written, which includes one that
        // opening has just created.
        if (stored == 0) {
            if (!exec(_db, kCreateTable, error))
                return false;
        } else {
            qCInfo(lcProject) << "upgrading the project registry from version" << stored;
            if (!upgrade(_db, stored, error))
                return false;
        }
        // Written only after the creation or upgrade succeeded, so a failed step runs again.
        return exec(_db, QStringLiteral("PRAGMA user_version = %1;").arg(AppDatabase::kSchemaVersion), error);
    }

    // Empty selects the default folder, which is looked up when the file is opened, not at
    // construction.
    QString _productFolder;
    QString _connectionName;
    QSqlDatabase _db;
    // Set once both the file and its schema are ready; from then on `ensureOpen` returns at once.
    bool _open = false;
};

AppDatabase &AppDatabase::instance()
{
    // Deliberately never destroyed: statements may still be in flight while the process ends.
    static auto *database = new AppDatabase();
    return *database;
}

// Starts the thread but does not touch the disk: the file is opened by the first job, so problems
// with it surface in that job's result and not here.
AppDatabase::AppDatabase(QString productFolder)
    : _productFolder(std::move(productFolder))
    , _thread(std::make_unique<QThread>())
{
    _thread->setObjectName(QStringLiteral("project-registry"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    _worker = new DatabaseWorker(_productFolder);
    _worker->moveToThread(_thread.get());
    // Deferred deletions are still handled as the thread finishes, so the worker's destructor
    // closes the connection on the thread that opened it.
    QObject::connect(_thread.get(), &QThread::finished, _worker, &QObject::deleteLater);
    _thread->start();
}

// Must not run on the worker thread itself, where the blocking call would wait for its own thread
// forever.
AppDatabase::~AppDatabase()
{
    // Statements already queued run to their end before the worker stops.
    QMetaObject::invokeMethod(_worker, [] {}, Qt::BlockingQueuedConnection);
    _thread->quit();
    // Waiting lets the worker be deleted and the connection closed before the QThread object goes
    // away, which must not happen while its thread runs.
    _thread->wait();
}

QString AppDatabase::defaultProductFolder()
{
    const QString profile = PlatformPaths::userProfile();
    return profile.isEmpty() ? QString() : QDir(profile).filePath(QStringLiteral("Zorv"));
}

QString AppDatabase::productFolder() const
{
    return _productFolder.isEmpty() ? defaultProductFolder() : _productFolder;
}

// Only computes the path and creates nothing. `ensureOpen` builds the same path on its own, so the
// folder and file names must be changed in both places.
QString AppDatabase::databasePath() const
{
    return QDir(productFolder()).filePath(QStringLiteral(".database/projects.sqlite"));
}

// Returns at once; `job` runs later on the worker thread. It receives the open connection and an
// empty error, or nullptr and the reason why the file could not be opened, so it has to test the
// pointer first.
void AppDatabase::dispatch(std::function<void(QSqlDatabase *, const QString &)> job)
{
    DatabaseWorker *worker = _worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, job = std::move(job)] {
            QString error;
            QSqlDatabase *db = worker->ensureOpen(&error);
            job(db, error);
        },
        Qt::QueuedConnection);
}

// Turns a statement into a future. The statement runs on the worker thread and is skipped when the
// file cannot be opened; the open error then becomes the result. The future also finishes on that
// thread, so code that continues from it must not assume it is on the caller's.
template <typename T>
QFuture<Result<T>> AppDatabase::post(std::function<Result<T>(QSqlDatabase &)> statement)
{
    // Every future gets exactly one result, also when the job is dropped unrun (the registry
    // closed first): awaiting code never sees a finished future without a value.
    struct Delivery {
        QPromise<Result<T>> promise;
        bool delivered = false;
        void deliver(Result<T> result)
        {
            promise.addResult(std::move(result));
            promise.finish();
            delivered = true;
        }
        // Runs when the last copy of the job is gone. `delivered` keeps a job that did run from
        // adding a second result.
        ~Delivery()
        {
            if (!delivered)
                deliver(Result<T>::failure(QStringLiteral("the project registry was closed")));
        }
    };
    // Held by a shared pointer because `dispatch` takes a std::function, which needs a copyable
    // callable, while a QPromise can only be moved.
    auto delivery = std::make_shared<Delivery>();
    QFuture<Result<T>> future = delivery->promise.future();
    delivery->promise.start();
    dispatch([delivery, statement = std::move(statement)](QSqlDatabase *db, const QString &openError) {
        Result<T> result;
        if (db)
            result = statement(*db);
        else
            result.error = openError;
        delivery->deliver(std::move(result));
    });
    return future;
}

QFuture<Result<bool>> AppDatabase::columnExists(const QString &column)
{
    // The name is captured by value, as the job outlives this call and the caller's string may be
    // gone by then.
    return post<bool>([column](QSqlDatabase &db) { return columnExistsIn(db, column); });
}

QFuture<Result<int>> AppDatabase::deleteCloudProjects()
{
    return post<int>([](QSqlDatabase &db) {
        return changedRows(db, QStringLiteral(R"(DELETE FROM "projects" WHERE "path" LIKE ?;)"),
                           {QStringLiteral("cloud://%")});
    });
}

QFuture<Result<int>> AppDatabase::deleteProject(qint64 id)
{
    return post<int>([id](QSqlDatabase &db) {
        return changedRows(db, QStringLiteral(R"(DELETE FROM "projects" WHERE "id" = ?;)"), {id});
    });
}

QFuture<Result<int>> AppDatabase::updateProjectName(qint64 id, const QString &name)
{
    // The modification time is taken when the job runs, not when it was queued.
    return post<int>([id, name](QSqlDatabase &db) {
        return changedRows(db, QStringLiteral(R"(UPDATE "projects" SET "name" = ?, "update_date" = ? WHERE "id" = ?;)"),
                           {name, nowSeconds(), id});
    });
}

QFuture<Result<int>> AppDatabase::updateProjectModifiedDate(qint64 id)
{
    return post<int>([id](QSqlDatabase &db) {
        return changedRows(db, QStringLiteral(R"(UPDATE "projects" SET "update_date" = ? WHERE "id" = ?;)"),
                           {nowSeconds(), id});
    });
}

QFuture<Result<QList<Project>>> AppDatabase::allProjects()
{
    return post<QList<Project>>([](QSqlDatabase &db) { return readRows(db); });
}

// Inserts only the columns present in `row`; SQLite fills the others from their defaults or
// rejects the row. The result is the id of the new row.
QFuture<Result<qint64>> AppDatabase::insertProject(const ProjectsCompanion &row)
{
    return post<qint64>([row](QSqlDatabase &db) -> Result<qint64> {
        // Checked ahead of the statement so that the error names the missing value.
        if (!row.name)
            return Result<qint64>::failure(QStringLiteral("name: this value is required when inserting a row"));
        if (!row.path)
            return Result<qint64>::failure(QStringLiteral("path: this value is required when inserting a row"));
        QStringList columns, marks;
        QVariantList values;
        // Columns, marks and values grow together and stay aligned: with just a name and a path
        // the statement becomes INSERT INTO "projects" ("name", "path") VALUES (?, ?).
        for (const auto &[column, value] : presentValues(row)) {
            columns << QStringLiteral("\"%1\"").arg(column);
            marks << QStringLiteral("?");
            values << value;
        }
        QSqlQuery query(db);
        QString error;
        const QString sql = QStringLiteral(R"(INSERT INTO "projects" (%1) VALUES (%2);)")
                                .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        if (!exec(query, sql, values, &error))
            return Result<qint64>::failure(error);
        return {query.lastInsertId().toLongLong(), {}};
    });
}

// Writes exactly the columns present in `row`. Unlike `updateProjectName` it does not touch
// `update_date` by itself, and an id present in `row` replaces the row's own id.
QFuture<Result<int>> AppDatabase::updateProject(qint64 id, const ProjectsCompanion &row)
{
    return post<int>([id, row](QSqlDatabase &db) -> Result<int> {
        QStringList assignments;
        QVariantList values;
        for (const auto &[column, value] : presentValues(row)) {
            assignments << QStringLiteral("\"%1\" = ?").arg(column);
            values << value;
        }
        // With nothing to assign, SET would be followed directly by WHERE, a syntax error, so this
        // reports 0 changed rows without running a statement.
        if (assignments.isEmpty())
            return {0, {}};
        // Appended last because the `?` of the WHERE clause follows all the assignments.
        values << id;
        return changedRows(db,
                           QStringLiteral(R"(UPDATE "projects" SET %1 WHERE "id" = ?;)").arg(assignments.join(QStringLiteral(", "))),
                           values);
    });
}

// Like any job it runs after the file is opened, so it reports the version after a creation or
// upgrade, not the one found on disk.
QFuture<Result<int>> AppDatabase::userVersion()
{
    return post<int>([](QSqlDatabase &db) -> Result<int> {
        QSqlQuery query(db);
        QString error;
        if (!exec(query, QStringLiteral("PRAGMA user_version;"), {}, &error))
            return Result<int>::failure(error);
        return {query.next() ? query.value(0).toInt() : 0, {}};
    });
}

} // namespace zorv
