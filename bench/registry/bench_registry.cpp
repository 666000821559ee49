// Loads and sorts a registry of 10,000 projects the way the library does, and measures how long
// the UI thread is held: a 1 ms heartbeat timer runs on the UI thread throughout, and its largest
// gap is the longest stall a user would feel. Run: bench_registry [rows]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

#include "projects/main_my_project_controller.h"
#include "core/platform_paths.h"

using namespace zorv;

namespace {

// The longest interval between two heartbeats while it runs, in milliseconds.
class Heartbeat
{
public:
    Heartbeat()
    {
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _maxGapNs = std::max(_maxGapNs, now - _last);
            _last = now;
        });
    }
    void start()
    {
        _maxGapNs = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    double stopMs()
    {
        _timer.stop();
        return _maxGapNs / 1e6;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _maxGapNs = 0;
};

void seed(const QString &file, int rows)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
    db.setDatabaseName(file);
    db.open();
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE \"projects\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" TEXT NOT NULL, \"path\" TEXT NOT NULL, \"output_path\" TEXT NULL, \"train_count\" INTEGER NOT NULL DEFAULT 0, \"create_date\" INTEGER NOT NULL, \"update_date\" INTEGER NOT NULL, \"train_time\" INTEGER NULL, \"is360_panorama\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is360_panorama\" IN (0, 1)), \"is360_v2_pipeline\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is360_v2_pipeline\" IN (0, 1)))"));
        q.exec(QStringLiteral("PRAGMA user_version = 5"));
        db.transaction();
        q.prepare(QStringLiteral("INSERT INTO projects (name, path, create_date, update_date, is360_panorama, is360_v2_pipeline) VALUES (?, ?, ?, ?, ?, ?)"));
        const qint64 base = 1700000000;
        for (int i = 0; i < rows; ++i) {
            const bool cloud = i % 7 == 0;
            q.addBindValue(QStringLiteral("Project %1 %2").arg(QChar(u'A' + (i * 7919) % 26)).arg(i));
            q.addBindValue(cloud ? QStringLiteral("cloud://c%1").arg(i) : QStringLiteral("/nonexistent/projects/p%1").arg(i));
            q.addBindValue(base + (i * 104729LL) % 5000000);
            q.addBindValue(base + (i * 7919LL) % 5000000);
            q.addBindValue(i % 5 == 0 ? 1 : 0);
            q.addBindValue(i % 10 == 0 ? 1 : 0);
            q.exec();
        }
        db.commit();
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
}

QCoro::Task<int> run(int rows)
{
    QTemporaryDir dir;
    PlatformPaths::setRoot(dir.path());
    const QString product = PlatformPaths::userProfile() + QStringLiteral("/Zorv");
    QDir().mkpath(product + QStringLiteral("/.database"));
    seed(product + QStringLiteral("/.database/projects.sqlite"), rows);

    AppDatabase database(product);
    ProjectDatabaseController registry(&database);
    SampleProjectService samples(QStringLiteral("http://127.0.0.1:1"));
    MainMyProjectController library(&registry, nullptr, &samples);
    Heartbeat heartbeat;

    // The first load opens the file on the worker, reads every row there and hands the list
    // to the UI thread, which filters, sorts and resets the grid's model.
    QElapsedTimer wall;
    heartbeat.start();
    wall.start();
    co_await registry.loadProjects();
    const double loadMs = wall.nsecsElapsed() / 1e6;
    const double loadStall = heartbeat.stopMs();
    std::printf("rows loaded: %d (grid shows %d)\n", registry.count(), library.projects()->count());
    std::printf("load (open + read + model): %8.1f ms wall, longest UI-thread stall %6.1f ms\n", loadMs, loadStall);

    heartbeat.start();
    wall.start();
    co_await registry.loadProjects();
    std::printf("reload:                     %8.1f ms wall, longest UI-thread stall %6.1f ms\n",
                wall.nsecsElapsed() / 1e6, heartbeat.stopMs());

    const QStringList orders{MainMyProjectController::kAbc, MainMyProjectController::kOldest, MainMyProjectController::kAbc, MainMyProjectController::kMostRecent};
    for (const QString &order : orders) {
        wall.start();
        library.setSortOrder(order);  // filter + sort + model reset, on the UI thread
        std::printf("sort %-12s           %8.1f ms on the UI thread\n", qPrintable(order + QLatin1Char(':')), wall.nsecsElapsed() / 1e6);
    }
    wall.start();
    library.setSearchQuery(QStringLiteral("a 1"));
    std::printf("search \"a 1\" (%5d hits):  %8.1f ms on the UI thread\n", library.projects()->count(), wall.nsecsElapsed() / 1e6);
    wall.start();
    library.setTypeFilter(MainMyProjectController::ProjectTypeFilter::Cloud);
    std::printf("filter cloud (%5d hits):  %8.1f ms on the UI thread\n", library.projects()->count(), wall.nsecsElapsed() / 1e6);
    library.setSearchQuery(QString());
    library.setTypeFilter(MainMyProjectController::ProjectTypeFilter::All);

    // What a visible grid asks of the model: the first screenful of cards with thumbnails.
    wall.start();
    for (int row = 0; row < 12; ++row)
        library.projects()->data(library.projects()->index(row), ProjectCardModel::ThumbnailRole);
    std::printf("first 12 thumbnails:        %8.1f ms on the UI thread\n", wall.nsecsElapsed() / 1e6);
    PlatformPaths::setRoot(QString());
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    return QCoro::waitFor(run(rows > 0 ? rows : 10000));
}
