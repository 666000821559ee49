/*
 * Checks ResultMetricsService from reading the step count out of a file name up to full evaluation
 * runs. initTestCase draws a synthetic scene, trains on it once and leaves the project, result and
 * checkpoint paths in members that the evaluation tests share. The lookup tests build small
 * projects of their own and depend on names, file times and the record. The evaluation tests steer
 * the engine through the ZORV_ENGINE_EVAL variable and check the outcome as well as the temporary
 * folders. Qt Test runs the slots in declaration order, so a test that changes the installed
 * engine has to restore it for the ones after it.
 */
#include "test_profile.h"

#include "core/platform_paths.h"
#include "core/translations.h"
#include "engine/installation_manager.h"
#include "results/ply_header_info.h"
#include "results/result_metrics_service.h"
#include "test_commands.h"
#include "system/tool_paths.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;

namespace {

// ReadWrite opens the file without truncating it, and QFile needs an open file before it can set a
// time. Call this after the last write, because a later write moves the time again.
bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// An evaluation works in a folder with this name prefix below the temporary path, so an empty list
// after a run means that it cleaned up.
QStringList leftoverEvaluationFolders()
{
    return QDir(PlatformPaths::temporary()).entryList({QStringLiteral("zorv_metrics_*")}, QDir::Dirs | QDir::Hidden);
}

// writeScene fills this by position, so the order of the fields matters.
struct Point {
    double x, y, z;
    QColor colour;
};

// A small scene: 1500 coloured points in front of nine cameras that step sideways, photos drawn by
// projecting the points (nearest last), and the COLMAP text model that describes them.
void writeScene(const QString &colmap, bool scrambledPhotos = false)
{
    // These figures have to agree with the camera line below: 160 by 120 pixels, focal length 150,
    // and the centre at half the size, 80 and 60.
    constexpr int width = 160, height = 120;
    constexpr double focal = 150.0;
    // The fixed seed gives two calls the same points, so a normal and a scrambled scene differ in
    // their photos but not in their geometry.
    QRandomGenerator rng(7);
    QList<Point> points;
    // bounded(2.0) gives 0 up to but not including 2, so each coordinate lies from -1 to just
    // below 1.
    for (int i = 0; i < 1500; ++i)
        points.append({rng.bounded(2.0) - 1.0, rng.bounded(2.0) - 1.0, rng.bounded(2.0) - 1.0,
                       QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256))});
    // COLMAP's order is camera id, model, width, height, fx, fy, cx, cy.
    QByteArray cameras = "1 PINHOLE 160 120 150 150 80 60\n";
    QByteArray images;
    QByteArray pointLines;
    // One line holds the id counted from 1, the position, the colour and an error of 0.1. The
    // track that may follow is left empty.
    for (int i = 0; i < points.size(); ++i)
        pointLines += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 0.1\n").arg(i + 1).arg(points[i].x).arg(points[i].y).arg(points[i].z)
                          .arg(points[i].colour.red()).arg(points[i].colour.green()).arg(points[i].colour.blue()).toLatin1();
    for (int k = 0; k < 9; ++k) {
        // tx runs from -0.4 for the first camera to 0.4 for the ninth. With tz at 4 the points lie
        // at depths of 3 to 5, so the projection never divides by zero.
        const double tx = 0.1 * k - 0.4, tz = 4.0;
        const QString name = QStringLiteral("img%1.png").arg(k, 2, 10, QLatin1Char('0'));
        // The rotation 1 0 0 0 is the identity. COLMAP expects two lines for an image, and the
        // empty second one means that it has no 2D observations.
        images += QStringLiteral("%1 1 0 0 0 %2 0 %3 1 %4\n\n").arg(k + 1).arg(tx).arg(tz).arg(name).toLatin1();
        QImage photo(width, height, QImage::Format_RGB32);
        photo.fill(scrambledPhotos ? Qt::white : Qt::black);
        QPainter painter(&photo);
        painter.setPen(Qt::NoPen);
        QList<Point> order = points;
        // The painter covers what is already there, so far points must come first. No camera is
        // rotated and all share tz, so sorting by world z is the same as sorting by depth.
        std::sort(order.begin(), order.end(), [](const Point &a, const Point &b) { return a.z > b.z; });
        for (const Point &p : order) {
            const double z = p.z + tz;
            painter.setBrush(scrambledPhotos ? QColor(255 - p.colour.red(), 255 - p.colour.green(), 255 - p.colour.blue()) : p.colour);
            // Pinhole projection: a point at the origin seen by the first camera lands at x = 150
            // * -0.4 / 4 + 80 = 65 and y = 60.
            painter.drawEllipse(QPointF(focal * (p.x + tx) / z + width / 2.0, focal * p.y / z + height / 2.0), 4.0, 4.0);
        }
        painter.end();
        // QImage::save does not create folders, so the path has to exist first.
        QDir().mkpath(colmap + QStringLiteral("/images"));
        photo.save(colmap + QStringLiteral("/images/") + name);
    }
    writeFile(colmap + QStringLiteral("/sparse/0/cameras.txt"), cameras);
    writeFile(colmap + QStringLiteral("/sparse/0/images.txt"), images);
    writeFile(colmap + QStringLiteral("/sparse/0/points3D.txt"), pointLines);
}

} // namespace

// The paths below are set in initTestCase and only read afterwards, so the evaluation tests all
// work on the same trained model.
class TstResultMetricsService : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestProfile> _profile;
    // Project folder inside the profile, with the scene in colmap and the training output in
    // output.
    QString _project;
    QString _result;
    // Checkpoint that the lookup found for _result; evaluateNow passes it to the service.
    QString _checkpoint;

    // Blocks until the evaluation has finished while events keep being processed. An empty
    // expected value leaves out the Gaussian count to compare with.
    MetricsOutcome evaluateNow(ResultMetricsService &service, std::optional<qint64> expected)
    {
        return QCoro::waitFor(service.evaluate(_checkpoint, expected, _project));
    }

private slots:
    // Runs once before the tests; if a check fails here, Qt Test runs none of them.
    void initTestCase()
    {
        _profile = std::make_unique<TestProfile>();
        QVERIFY(installToolStandIn(QStringLiteral("engine/DavaRezuvaEngine"), QStringLiteral("DavaRezuvaEngine")));
        QVERIFY(installToolStandIn(QStringLiteral("engine/gsplat/davarezuva_engine.py"),
                                   QStringLiteral("gsplat/davarezuva_engine.py")));
        // The engine files and this marker are in place before the installed check; engineMissing
        // puts back the marker and the script that it removes.
        InstallationManager::writeEngineVersionMarker(QStringLiteral("1.2.0.3"));
        QVERIFY(InstallationManager::isGsplatEngineInstalled());

        _project = _profile->path(QStringLiteral("projects/scene"));
        writeScene(_project + QStringLiteral("/colmap"));
        // A real training run of 200 steps supplies a matching PLY and checkpoint. The PLY name
        // ends in _200, which lets the lookup read the step count without a record.
        QProcess train;
        train.setWorkingDirectory(ToolPaths::toolsFolder());
        train.start(ToolPaths::toolsFolder() + QStringLiteral("/DavaRezuvaEngine"),
                    {QStringLiteral("default"), QStringLiteral("--data-dir"), _project + QStringLiteral("/colmap"),
                     QStringLiteral("--result-dir"), _project + QStringLiteral("/output"), QStringLiteral("--save-ply"),
                     QStringLiteral("--max-steps"), QStringLiteral("200"), QStringLiteral("--result-ply-name"),
                     QStringLiteral("20261201_100000_normal_200.ply")});
        QVERIFY(train.waitForFinished(zorv::test::scaled(60000)));
        QVERIFY2(train.exitCode() == 0, train.readAllStandardError().constData());
        _result = _project + QStringLiteral("/output/20261201_100000_normal_200.ply");
        const CheckpointLookup lookup = ResultMetricsService::findCheckpointNow(_result);
        QVERIFY2(lookup.checkpoint, qPrintable(lookup.reason));
        _checkpoint = *lookup.checkpoint;
    }

    void cleanupTestCase() { _profile.reset(); }

    // The steps are the number between the last underscore and the extension, whatever the case of
    // the extension. A trailing word such as stopped hides the number before it.
    void stepsFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("steps");  // -1: none
        QTest::addRow("training name") << "20261201_100000_Normal_7000.ply" << qint64(7000);
        QTest::addRow("qwil") << "scan_30000.QWIL" << qint64(30000);
        QTest::addRow("stopped") << "run_7000_stopped.ply" << qint64(-1);
        QTest::addRow("no number") << "renamed.ply" << qint64(-1);
        QTest::addRow("no underscore") << "run7000.ply" << qint64(-1);
    }

    void stepsFromName()
    {
        QFETCH(QString, name);
        QFETCH(qint64, steps);
        // An empty optional becomes -1, the value that the table uses for none.
        QCOMPARE(ResultMetricsService::stepsFromName(name).value_or(-1), steps);
    }

    // Offsets count from the moment the result was written. The rows around 600 and 601 seconds
    // pin the limit up to which a checkpoint still belongs to the result.
    void checkpointLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("checkpointOffset");  // seconds after the result
        QTest::addColumn<int>("alignmentOffset");
        QTest::addColumn<QString>("recordKind");     // none, steps, edited
        QTest::addColumn<QString>("reason");         // empty: found
        QTest::addRow("matching checkpoint") << "r_7000.ply" << 5 << -100 << "none" << "";
        QTest::addRow("600 s apart passes") << "r_7000.ply" << 600 << -100 << "none" << "";
        QTest::addRow("601 s apart: later run") << "r_7000.ply" << 601 << -100 << "none" << "result_metrics_ckpt_later_run";
        QTest::addRow("stopped result") << "r_7000_stopped.ply" << 0 << -100 << "steps" << "result_metrics_ckpt_stopped";
        QTest::addRow("edited result") << "r_7000.ply" << 0 << -100 << "edited" << "result_metrics_ckpt_edited";
        QTest::addRow("renamed without record") << "renamed.ply" << 0 << -100 << "none" << "result_metrics_ckpt_unknown_run";
        // The name gives no steps here, so the 7000 from the record has to lead to the checkpoint.
        QTest::addRow("renamed with record steps") << "renamed.ply" << 0 << -100 << "steps" << "";
        QTest::addRow("no checkpoint of that step") << "r_500.ply" << 0 << -100 << "none" << "result_metrics_ckpt_missing";
        QTest::addRow("realigned after training") << "r_7000.ply" << 0 << 601 << "none" << "result_metrics_ckpt_realigned";
        // The alignment offset has no effect in this row, because the test writes no model for it.
        QTest::addRow("no alignment") << "r_7000.ply" << 0 << 0 << "none" << "result_metrics_alignment_missing";
    }

    // The files hold placeholder bytes, since the answer depends on names, modification times and
    // the record.
    void checkpointLookup()
    {
        QFETCH(QString, name);
        QFETCH(int, checkpointOffset);
        QFETCH(int, alignmentOffset);
        QFETCH(QString, recordKind);
        QFETCH(QString, reason);
        QTemporaryDir project;
        // A day back keeps the later offsets of up to 601 seconds in the past.
        const QDateTime trained = QDateTime::currentDateTime().addDays(-1);
        const QString result = project.filePath(QStringLiteral("output/") + name);
        // Checkpoints count steps from zero, so a run of 7000 steps ends with number 6999.
        const QString checkpoint = project.filePath(QStringLiteral("output/ckpts/ckpt_6999_rank0.pt"));
        QVERIFY(writeFile(result, "ply"));
        QVERIFY(writeFile(checkpoint, "{}"));
        QVERIFY(setModified(result, trained));
        QVERIFY(setModified(checkpoint, trained.addSecs(checkpointOffset)));
        // The expected reason also decides the setup: for the missing alignment no model file is
        // written.
        if (reason != QLatin1String("result_metrics_alignment_missing")) {
            const QString model = project.filePath(QStringLiteral("colmap/sparse/0/images.bin"));
            QVERIFY(writeFile(model, "model"));
            QVERIFY(setModified(model, trained.addSecs(alignmentOffset)));
        }
        std::optional<ResultRecord> record;
        if (recordKind != QLatin1String("none")) {
            // The fingerprint contains the modification time, so it is taken after setModified has
            // run.
            record = ResultRecord::bare(name, *ResultFingerprint::of(result), trained);
            record->steps = 7000;
            if (recordKind == QLatin1String("edited"))
                record->editedFrom = QStringLiteral("r_7000.ply");
        }
        const CheckpointLookup lookup = QCoro::waitFor(ResultMetricsService::findCheckpoint(result, record));
        if (reason.isEmpty()) {
            QVERIFY2(lookup.checkpoint, qPrintable(lookup.reason));
            QCOMPARE(*lookup.checkpoint, checkpoint);
        } else {
            QVERIFY(!lookup.checkpoint);
            QCOMPARE(lookup.reason, Translations::text(reason));
        }
    }

    // Pins the complete list and its order. The engine reads the project's colmap folder but
    // writes its results to the separate evaluation folder.
    void engineArguments()
    {
        QCOMPARE(ResultMetricsService::engineArgs(QStringLiteral("/p/output/ckpts/c.pt"), QStringLiteral("/p"), QStringLiteral("/t/e")),
                 (QStringList{"default", "--data-dir", "/p/colmap", "--result-dir", "/t/e", "--ckpt", "/p/output/ckpts/c.pt",
                              "--data-factor", "1", "--disable-viewer", "--disable-video", "--no-normalize-world-space",
                              "--no-load-exposure"}));
    }

    // The engine renders the trained Gaussians into the validation views and compares them with
    // the photos: figures in range, the Gaussian count of the PLY, and worse figures for photos
    // that do not show the model.
    void measuresFromPixels()
    {
        ResultMetricsService service(testCommands());
        // The PLY stores one vertex for each Gaussian, so its vertex count is what the engine
        // should report for the checkpoint.
        const std::optional<PlyHeaderInfo> header = PlyHeaderInfo::read(_result);
        QVERIFY(header);
        const MetricsOutcome outcome = evaluateNow(service, header->vertexCount);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        const ResultMetrics metrics = *outcome.metrics;
        QCOMPARE(metrics.gaussians, header->vertexCount);
        // The bounds are wide on purpose of plausibility: they reject a zero or infinite figure
        // without fixing an exact one.
        QVERIFY2(metrics.psnr > 8.0 && metrics.psnr < 60.0, qPrintable(QString::number(metrics.psnr)));
        QVERIFY(metrics.ssim > 0.0 && metrics.ssim <= 1.0);
        QVERIFY(!metrics.lpips);  // no perceptual model here: absent, never invented
        QCOMPARE(metrics.evaluatedImages, std::optional<int>(2));  // every 8th of nine photos
        QVERIFY(qAbs(metrics.evaluatedAt.secsTo(QDateTime::currentDateTime())) < 60);
        // The folder has to be gone by the time the outcome is delivered.
        QVERIFY(leftoverEvaluationFolders().isEmpty());

        // The same model against photos of another look (inverted colours on white) scores worse.
        QTemporaryDir other;
        const QString otherProject = other.filePath(QStringLiteral("p"));
        writeScene(otherProject + QStringLiteral("/colmap"), /*scrambledPhotos=*/true);
        ResultMetricsService second(testCommands());
        const MetricsOutcome worse = QCoro::waitFor(second.evaluate(_checkpoint, header->vertexCount, otherProject));
        QVERIFY2(worse.ok(), qPrintable(worse.message));
        // The margin of 1 dB keeps a tiny numeric difference from passing as a worse score.
        QVERIFY2(worse.metrics->psnr < metrics.psnr - 1.0,
                 qPrintable(QStringLiteral("%1 vs %2").arg(worse.metrics->psnr).arg(metrics.psnr)));
        QVERIFY(worse.metrics->ssim < metrics.ssim);
    }

    // userMessage tells translated text for the user from a plain technical message. Without
    // statistics the engine still exits with 0, so the failure text carries code 0.
    void engineControls_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("userMessage");
        QTest::addColumn<QString>("message");
        QTest::addRow("no statistics") << QByteArray("nostats") << true
                                       << Translations::text(QStringLiteral("result_metrics_engine_failed"), {{QStringLiteral("code"), 0}});
        // An empty lpips figure is accepted in measuresFromPixels, but statistics without the key
        // are an error.
        QTest::addRow("lpips key missing") << QByteArray("nolpips") << false << QStringLiteral("the evaluation statistics lack \"lpips\"");
        QTest::addRow("another model") << QByteArray("wrongcount") << true << Translations::text(QStringLiteral("result_metrics_ckpt_mismatch"));
        QTest::addRow("engine fails") << QByteArray("fail") << true
                                      << Translations::text(QStringLiteral("result_metrics_engine_failed"), {{QStringLiteral("code"), 1}});
    }

    void engineControls()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, userMessage);
        QFETCH(QString, message);
        qputenv("ZORV_ENGINE_EVAL", mode);
        ResultMetricsService service(testCommands());
        const MetricsOutcome outcome = evaluateNow(service, PlyHeaderInfo::read(_result)->vertexCount);
        // Cleared before the checks, because a failing one returns at once and would leave the
        // mode set for later tests.
        qunsetenv("ZORV_ENGINE_EVAL");
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.userMessage, userMessage);
        QCOMPARE(outcome.message, message);
        QVERIFY(leftoverEvaluationFolders().isEmpty());
    }

    void engineMissing()
    {
        QVERIFY(QDir(InstallationManager::gsplatDir()).removeRecursively());
        ResultMetricsService service(testCommands());
        const MetricsOutcome outcome = evaluateNow(service, std::nullopt);
        // The engine is restored before the outcome is checked, so a failure here does not take
        // the engine away from the tests that follow.
        InstallationManager::writeEngineVersionMarker(QStringLiteral("1.2.0.3"));
        QVERIFY(installToolStandIn(QStringLiteral("engine/gsplat/davarezuva_engine.py"), QStringLiteral("gsplat/davarezuva_engine.py")));
        QCOMPARE(outcome.message, Translations::text(QStringLiteral("result_metrics_engine_not_installed")));
        QVERIFY(leftoverEvaluationFolders().isEmpty());
    }

    // A cancel stops the engine's whole tree; the evaluation ends cancelled and leaves no process
    // and no folder; the service stays cancelled.
    void cancelLeavesNothing_data()
    {
        QTest::addColumn<bool>("destroyOwner");
        QTest::addRow("cancel") << false;
        QTest::addRow("owner goes away") << true;
    }

    void cancelLeavesNothing()
    {
        QFETCH(bool, destroyOwner);
        // Keeps the engine running, so that there is a process to stop.
        qputenv("ZORV_ENGINE_EVAL", "hang");
        auto service = std::make_unique<ResultMetricsService>(testCommands());
        std::optional<MetricsOutcome> outcome;
        // The lambda captures nothing: a coroutine keeps its parameters in its own frame, while
        // captures live in the lambda object.
        auto run = [](ResultMetricsService *s, QString c, QString p, std::optional<MetricsOutcome> *out) -> QCoro::Task<> {
            *out = co_await s->evaluate(c, std::nullopt, p);
        };
        QCoro::Task<> task = run(service.get(), _checkpoint, _project, &outcome);
        QTRY_VERIFY_WITH_TIMEOUT(service->isRunning(), 20000);
        // Read now, because the service may be destroyed before the folder is checked again.
        const QString folder = service->evaluationFolder();
        QVERIFY(QFileInfo(folder).isDir());
        // Ties the real name to the pattern in leftoverEvaluationFolders; with another prefix the
        // empty list would prove nothing.
        QVERIFY(QFileInfo(folder).fileName().startsWith(QLatin1String("zorv_metrics_")));
        // The engine runs with the folder on its command line: that is how it is found again below.
        const QStringList findEngine{QStringLiteral("-f"), folder};
        // pgrep exits with 0 when a command line matches. The service can report running before
        // the process exists, hence the retries.
        QTRY_VERIFY_WITH_TIMEOUT(QProcess::execute(QStringLiteral("pgrep"), findEngine) == 0, 20000);
        if (destroyOwner) {
            // Destroys the service in the middle of the evaluation; the waiting coroutine must
            // still receive a cancelled outcome.
            service.reset();
        } else {
            QCoro::waitFor(service->cancel());
            QVERIFY(service->isCancelled());
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        qunsetenv("ZORV_ENGINE_EVAL");
        QVERIFY(!outcome->ok());
        QCOMPARE(outcome->message, Translations::text(QStringLiteral("result_metrics_cancelled")));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(leftoverEvaluationFolders().isEmpty());
        // Exactly 1 means that nothing matched; higher codes are errors of pgrep itself and must
        // not count as success.
        QCOMPARE(QProcess::execute(QStringLiteral("pgrep"), findEngine), 1);
        if (service) {
            const MetricsOutcome again = evaluateNow(*service, std::nullopt);
            QCOMPARE(again.message, Translations::text(QStringLiteral("result_metrics_cancelled")));
        }
    }
};

// Supplies main() with an application object, whose event handling the waits above need. The moc
// output is included below because the Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(TstResultMetricsService)
#include "tst_result_metrics_service.moc"
