// The engine's final command line, its output handling, and runs of the stand-in engine and the
// recording COLMAP through the process runner (no shell).

#include "modeling/engine_launch.h"
#include "modeling/engine_progress_parser.h"
#include "modeling/live_preview_records.h"
#include "modeling/runner_events.h"
#include "projects/log_controller.h"
#include "projects/processing_step_controller.h"
#include "test_commands.h"
#include "system/tool_paths.h"

#include "test_profile.h"
#include "training_fixture.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

using namespace zorv;
using namespace zorv::test;

namespace {

// Splits at blanks and drops empty pieces, so "default --max-steps 7000" gives three arguments. An
// argument that itself holds a blank can't be written this way; tests append such paths with <<
// instead.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A profile whose tools folder holds the stand-in engine and the recording COLMAP.
class EngineFixture
{
public:
    EngineFixture()
    {
        // Has to come before the first path lookup: from here on QStandardPaths answers with test
        // locations, which keeps the links out of the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        const QString tools = QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR"));
        const QString bin = ToolPaths::toolsFolder();
        // Creates the tools folder and its colmap subfolder in one step; the links below need both
        // to exist.
        QDir().mkpath(bin + QStringLiteral("/colmap"));
        QFile::link(tools + QStringLiteral("/engine/DavaRezuvaEngine"), bin + QStringLiteral("/DavaRezuvaEngine"));
        QFile::link(tools + QStringLiteral("/engine/gsplat"), bin + QStringLiteral("/gsplat"));
        QFile::link(tools + QStringLiteral("/colmap/recording_colmap.py"), bin + QStringLiteral("/colmap/colmap"));
        qputenv("ZORV_ENGINE_ARGS_LOG", argsLog().toLocal8Bit());
        qputenv("ZORV_COLMAP_RECORD", _profile.path(QStringLiteral("colmap.jsonl")).toLocal8Bit());
        qputenv("ZORV_COLMAP_SCRIPT", _profile.path(QStringLiteral("script.json")).toLocal8Bit());
    }
    ~EngineFixture()
    {
        // The list also holds two variables that single tests set. All tests share one process, so
        // a leftover ZORV_ENGINE_FAIL_AT_STEP would make the engine fail in the next test too.
        for (const char *name : {"ZORV_ENGINE_ARGS_LOG", "ZORV_COLMAP_RECORD", "ZORV_COLMAP_SCRIPT",
                                 "ZORV_ENGINE_STEP_SECONDS", "ZORV_ENGINE_FAIL_AT_STEP"})
            qunsetenv(name);
    }

    [[nodiscard]] QString path(const QString &relative) const { return _profile.path(relative); }
    [[nodiscard]] QString argsLog() const { return _profile.path(QStringLiteral("engine-args.jsonl")); }
    // The argument lists the engine received, one per run.
    [[nodiscard]] QList<QStringList> engineCalls() const
    {
        // The log holds one JSON array on a line for each run. The newline after the last record
        // leaves an empty piece, which is skipped.
        QList<QStringList> calls;
        for (const QByteArray &line : readFile(argsLog()).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            QStringList args;
            const std::optional<Json> record = parseJson(line);
            for (const auto &arg : *record)
                args << QString::fromStdString(arg.get<std::string>());
            calls << args;
        }
        return calls;
    }
    [[nodiscard]] QList<QStringList> colmapCalls() const
    {
        // Unlike the engine's log, each line here is an object, with the arguments under "argv".
        QList<QStringList> calls;
        for (const QByteArray &line : readFile(_profile.path(QStringLiteral("colmap.jsonl"))).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            QStringList args;
            const std::optional<Json> record = parseJson(line);
            for (const auto &arg : record->at("argv"))
                args << QString::fromStdString(arg.get<std::string>());
            calls << args;
        }
        return calls;
    }

    // The tool environment without any GPU query: the stand-in trains on the CPU.
    [[nodiscard]] static QProcessEnvironment environment() { return ToolPaths::processEnvironment(); }

private:
    TestProfile _profile;
};

// A COLMAP images.bin naming `names` (no 2D points).
QByteArray imagesBin(const QStringList &names)
{
    // The format starts with the number of images as 64 bits, little-endian whatever the host
    // uses.
    QByteArray data(8, '\0');
    qToLittleEndian<quint64>(names.size(), data.data());
    for (const QString &name : names) {
        // The fixed part of a record is an image id (4 bytes), a pose of seven doubles (56) and a
        // camera id (4), 64 bytes in all. A zero-terminated name and a 64-bit count of 2D points,
        // here 0, follow. Three names like "a.jpg" therefore make 8 + 3 * (64 + 6 + 8) = 242
        // bytes.
        QByteArray record(4 + 7 * 8 + 4, '\0');
        data += record + name.toUtf8() + '\0' + QByteArray(8, '\0');
    }
    return data;
}


// Records the lines and the viewer address; a job log, when given, reads the lines as the runner's does.
class OutputTarget : public EngineOutput::Target
{
public:
    // Keeps plain pointers to the test's own variables and owns none of them, so the list, the
    // address and the log must outlive the target.
    OutputTarget(QStringList *lines, QUrl *viewer, bool interactive, int prepared, LogController *log = nullptr)
        : _lines(lines)
        , _viewer(viewer)
        , _interactive(interactive)
        , _prepared(prepared)
        , _log(log)
    {
    }
    // The list gets the line first, so `pieces` and `log` hold the same lines in the same order.
    // The log passes them on to its progress parser.
    void jobLog(const QString &line) override
    {
        *_lines << line;
        if (_log)
            _log->addLog(line);
    }
    bool interactive() const override { return _interactive; }
    void setViewerUrl(const QUrl &url) override { *_viewer = url; }
    // The number of masks made ready before the launch, which EngineOutput compares with the
    // number the engine says it loaded.
    int preparedMasks() const override { return _prepared; }

private:
    QStringList *_lines;
    QUrl *_viewer;
    bool _interactive;
    int _prepared;
    LogController *_log;
};
} // namespace

class TestEngineLaunch : public QObject
{
    Q_OBJECT

private slots:
    void takeArg_data();
    void takeArg();
    void finalArguments_data();
    void finalArguments();
    void launchPathsAndTexts();
    void lidarInitError();
    void folderReaders();
    void analyzerCount_data();
    void analyzerCount();
    void engineOutput_data();
    void engineOutput();
    void startEventsAndLines();

    void engineRunDeliversWholeLines();
    void stopBeforeTheEngineRunsKeepsItFromTraining();
    void stopDuringTrainingKillsTheEngine();
    void failingEngineGivesItsExitCode();
    void modelAnalyzerRunsWithoutShell();
};

// An empty `value` covers both no result and an empty one, since the test reads the optional with
// value_or.
void TestEngineLaunch::takeArg_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("rest");
    QTest::addColumn<QString>("value");
    QTest::addRow("pair removed") << words("default --mask-mode ignore --max-steps 7000") << words("default --max-steps 7000") << "ignore";
    // A flag without a value must not swallow the flag after it: only --mask-mode goes, and
    // --max-steps keeps its 7000.
    QTest::addRow("followed by a flag") << words("default --mask-mode --max-steps 7000") << words("default --max-steps 7000") << "";
    QTest::addRow("last element") << words("default --mask-mode") << words("default") << "";
    // One call removes one pair, so a second --mask-mode is still in the list afterwards.
    QTest::addRow("only the first pair") << words("--mask-mode a --mask-mode b") << words("--mask-mode b") << "a";
    QTest::addRow("absent") << words("default --max-steps 7000") << words("default --max-steps 7000") << "";
}

// takeArg works on the list it is given, so `args` is compared after the call. The flag isn't
// named here; the rows show that --mask-mode is the default.
void TestEngineLaunch::takeArg()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, rest);
    QFETCH(QString, value);
    const std::optional<QString> taken = EngineLaunch::takeArg(args);
    QCOMPARE(args, rest);
    QCOMPARE(taken.value_or(QString()), value);
}

// applyMaskMode first takes out a --mask-mode pair that the plan already holds, then appends the
// wanted one at the end. It also puts a tag before the step count in the .ply names, so
// normal_30000.ply becomes normal_mask-keep_30000.ply for "segment".
void TestEngineLaunch::finalArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mode");  // empty: no training masks
    QTest::addColumn<QStringList>("expected");
    // The plan already carries "--mask-mode ignore" in the middle. The rows using it therefore
    // fail if the old pair is kept beside the new one or left behind when masks are off.
    const QStringList planned = words("default --data-dir P/colmap --result-dir P/output --save-ply --mask-mode ignore "
                                      "--result-ply-name 20250101_120000_normal_30000.ply --max-steps 30000");
    QTest::addRow("masks off: the legacy pair goes, nothing is added")
        << planned << ""
        << words("default --data-dir P/colmap --result-dir P/output --save-ply --result-ply-name "
                 "20250101_120000_normal_30000.ply --max-steps 30000");
    QTest::addRow("segment: one pair and the keep tag")
        << planned << "segment"
        << words("default --data-dir P/colmap --result-dir P/output --save-ply --result-ply-name "
                 "20250101_120000_normal_mask-keep_30000.ply --max-steps 30000 --mask-mode segment");
    // No pair to remove here: the new one is only appended, and both file name arguments get the
    // tag.
    QTest::addRow("ignore: the remove tag, export name too")
        << words("mcmc --export-name e_7000.ply --result-ply-name r_7000.ply") << "ignore"
        << words("mcmc --export-name e_mask-remove_7000.ply --result-ply-name r_mask-remove_7000.ply --mask-mode ignore");
    // The tag goes before a trailing number. "result.ply" has none, so the name stays as it is
    // while the mode is still added.
    QTest::addRow("a name without a step count stays")
        << words("default --result-ply-name result.ply") << "segment"
        << words("default --result-ply-name result.ply --mask-mode segment");
    // Built by hand because words() would split the path at its blanks. The path has to remain a
    // single element, unquoted and unescaped.
    QTest::addRow("paths with blanks and shell characters stay whole")
        << QStringList{QStringLiteral("default"), QStringLiteral("--data-dir"), QStringLiteral("/p/my $(rm) proj/colmap")}
        << "segment"
        << QStringList{QStringLiteral("default"), QStringLiteral("--data-dir"), QStringLiteral("/p/my $(rm) proj/colmap"),
                       QStringLiteral("--mask-mode"), QStringLiteral("segment")};
}

void TestEngineLaunch::finalArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);
    EngineLaunch::applyMaskMode(args, mode.isEmpty() ? std::nullopt : std::optional(mode));
    QCOMPARE(args, expected);
    // Counts the flag separately, so a row whose expected list held a doubled pair by mistake
    // would still fail.
    QCOMPARE(args.count(QStringLiteral("--mask-mode")), mode.isEmpty() ? 0 : 1);
}

// launchPaths collects the folders and files named in both argument lists: -s of the COLMAP
// arguments becomes "align", and the modeling flags keep their names without the dashes.
// --export-path comes last here without a value and is left out.
void TestEngineLaunch::launchPathsAndTexts()
{
    TrainingLaunchPlan plan;
    plan.colmapArgs = words("-s P/colmap --camera_model OPENCV");
    plan.modelingArgs = words("default --data-dir P/colmap --result-dir P/output --export-path");
    QCOMPARE(EngineLaunch::mapText(EngineLaunch::launchPaths(plan)),
             QStringLiteral("{align: P/colmap, data-dir: P/colmap, result-dir: P/output}"));
    // Without COLMAP arguments there is no "align" entry. The modeling arguments now start with a
    // path instead of a strategy name, and that path is reported as "dataset".
    plan.colmapArgs = {};
    plan.modelingArgs = words("P/dataset --export-path P/out.ply");
    QCOMPARE(EngineLaunch::mapText(EngineLaunch::launchPaths(plan)),
             QStringLiteral("{dataset: P/dataset, export-path: P/out.ply}"));
    QCOMPARE(EngineLaunch::listText(words("a b c")), QStringLiteral("[a, b, c]"));
    QCOMPARE(EngineLaunch::argValue(words("a --x"), QStringLiteral("--x")), std::nullopt);
    // The reason takes the code as text, which lets failingEngineGivesItsExitCode pass in what
    // describeExitCode returns.
    QCOMPARE(EngineLaunch::engineExitReason(QStringLiteral("3")).text(), QStringLiteral("The modeling engine stopped with exit code 3."));
}

// Returns nullopt when the run may start and a message when it may not. Only "all" and "lidar" ask
// for colmap/lidar.ply; "sfm" or a missing value needs no file.
void TestEngineLaunch::lidarInitError()
{
    QTemporaryDir project;
    const QString ply = project.filePath(QStringLiteral("colmap/lidar.ply"));
    QCOMPARE(EngineLaunch::lidarInitError(project.path(), words("default --init-type all")),
             QStringLiteral("--init-type all needs a LiDAR point cloud at %1.").arg(ply));
    QVERIFY(EngineLaunch::lidarInitError(project.path(), words("default --init-type lidar")));
    QCOMPARE(EngineLaunch::lidarInitError(project.path(), words("default --init-type sfm")), std::nullopt);
    QCOMPARE(EngineLaunch::lidarInitError(project.path(), words("default --init-type")), std::nullopt);
    // The arguments refused first are accepted once the file exists.
    QVERIFY(writeFile(ply, "ply"));
    QCOMPARE(EngineLaunch::lidarInitError(project.path(), words("default --init-type all")), std::nullopt);
}

void TestEngineLaunch::folderReaders()
{
    QTemporaryDir dir;
    // A missing folder still gives a usable name, "0".
    QCOMPARE(EngineLaunch::maxSparseFolder(dir.filePath(QStringLiteral("missing"))), QStringLiteral("0"));
    // Only names made of digits alone count. Reading "12x" as 12 would beat 7 and fail the check
    // below.
    for (const char *name : {"0", "01", "7", "12x", "backup"})
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sparse/") + QLatin1String(name))));
    QCOMPARE(EngineLaunch::maxSparseFolder(dir.filePath(QStringLiteral("sparse"))), QStringLiteral("7"));
    // Three files at three depths tell the two counters apart: countFiles goes into subfolders and
    // takes any type, giving 3, while countImageFiles stays at the top level and finds only a.png.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("set/a.png")), "x"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("set/day1/b.png")), "x"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("set/day1/deep/c.txt")), "x"));
    QCOMPARE(EngineLaunch::countFiles(dir.filePath(QStringLiteral("set"))), 3);
    QCOMPARE(EngineLaunch::countFiles(dir.filePath(QStringLiteral("none"))), 0);
    QCOMPARE(EngineLaunch::countImageFiles(dir.filePath(QStringLiteral("set"))), 1);
    // This folder holds subfolders but no image, and the answer is nullopt rather than 0, so a
    // caller can tell "no count" from a count.
    QCOMPARE(EngineLaunch::countImageFiles(dir.filePath(QStringLiteral("sparse"))), std::nullopt);
}

void TestEngineLaunch::analyzerCount_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("count");  // -1: none
    QTest::addRow("registered") << "Cameras: 1\nImages: 40\nRegistered images: 38\nPoints: 1200" << 38;
    // 0 is a valid answer and must not be taken for a missing one, which would let the 40 of the
    // other line through.
    QTest::addRow("registered 0 wins over images") << "Images: 40\nRegistered images: 0" << 0;
    QTest::addRow("images only") << "Images: 40" << 40;
    // The text is searched for within the line, because COLMAP can print its log prefix before it.
    QTest::addRow("log prefix") << "I1215 00:00:00.000 model.cc:1] Registered images: 12" << 12;
    QTest::addRow("nothing") << "Cameras: 1" << -1;
}

void TestEngineLaunch::analyzerCount()
{
    QFETCH(QString, output);
    QFETCH(int, count);
    QCOMPARE(EngineLaunch::analyzerCount(output).value_or(-1), count);
}

// The engine's own line is expected first in each row, unchanged, and remarks derived from it come
// after.
void TestEngineLaunch::engineOutput_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("prepared");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QString>("viewer");
    QTest::addRow("viewer address of an interactive plan")
        << "[viewer] http://127.0.0.1:36959" << true << 0 << QStringList{"[viewer] http://127.0.0.1:36959"}
        << "http://127.0.0.1:36959";
    // Same line as above: it is still logged, but the viewer address is not taken over.
    QTest::addRow("viewer ignored without an interactive plan")
        << "[viewer] http://127.0.0.1:36959" << false << 0 << QStringList{"[viewer] http://127.0.0.1:36959"} << "";
    // Two separate remarks. The first goes by the engine's own ratio, 0 of 120; the second
    // compares the 0 that were read with the 120 that were prepared.
    QTest::addRow("no mask matched")
        << "Loaded 0 / 120 masks (mode segment)" << false << 120
        << QStringList{"Loaded 0 / 120 masks (mode segment)",
                       "❌ The engine matched none of the masks to the aligned images. Training is running without masks.",
                       "⚠️ Prepared 120 masks but the engine read 0. Some mask file names do not match the image names."}
        << "";
    // Written without blanks around the slash, which must parse as well. 120 - 80 = 40 images are
    // left without a mask.
    QTest::addRow("some masks matched")
        << "Loaded 80/120 masks (mode ignore)" << false << 120
        << QStringList{"Loaded 80/120 masks (mode ignore)",
                       "⚠️ 80 of 120 images have a mask. The other 40 are trained in full.",
                       "⚠️ Prepared 120 masks but the engine read 80. Some mask file names do not match the image names."}
        << "";
    // The engine loaded as many masks as were prepared and as there are images, so neither remark
    // is due.
    QTest::addRow("all masks matched") << "Loaded 120 / 120 masks (mode segment)" << false << 120
                                       << QStringList{"Loaded 120 / 120 masks (mode segment)"} << "";
}

void TestEngineLaunch::engineOutput()
{
    QFETCH(QString, line);
    QFETCH(bool, interactive);
    QFETCH(int, prepared);
    QFETCH(QStringList, logged);
    QFETCH(QString, viewer);
    QStringList log;
    QUrl url;
    OutputTarget target(&log, &url, interactive, prepared);
    EngineOutput output(target);
    output.logEngineLine(line);
    QCOMPARE(log, logged);
    QCOMPARE(url.toString(), viewer);
}

// Checks what is reported when a run starts: events for a built-in preset, events for custom
// settings, then the lines for the log. The plan is changed between the steps, so their order
// matters.
void TestEngineLaunch::startEventsAndLines()
{
    QList<std::pair<QString, QVariantMap>> amplitude;
    QStringList ga;
    // Two separate receivers: the first only notes event names, the second also keeps the
    // properties.
    const Analytics analytics{[&ga](const QString &name, const QVariantMap &) { ga << name; },
                              [&amplitude](const QString &name, const QVariantMap &p) { amplitude.append({name, p}); }};
    TrainingLaunchPlan plan;
    // With a preset index both stages get their own event, ending in the preset's name. trackStart
    // reaches only the second receiver, so `ga` stays empty.
    plan.builtInIndex = 1;
    plan.colmapArgs = words("-s /p/colmap --matcher sequential");
    plan.modelingArgs = words("default --data-dir /p/colmap --max-steps 7000");
    RunnerEvents::trackStart(analytics, plan, QStringLiteral("Garden"), 42);
    QCOMPARE(amplitude.size(), 2);
    QCOMPARE(amplitude.at(0).first, QStringLiteral("start_align_normal"));
    QCOMPARE(amplitude.at(1).first, QStringLiteral("start_modeling_normal"));
    QCOMPARE(amplitude.at(1).second.value(QStringLiteral("project_id")).toString(), QStringLiteral("42"));
    QVERIFY(ga.isEmpty());
    // Not every index has an event; callers get nullopt instead of a made-up name.
    QCOMPARE(RunnerEvents::presetStartEvent(QStringLiteral("align"), 4), std::nullopt);

    // The list keeps growing across calls, so the two preset events must go before the count below
    // can be 1.
    amplitude.clear();
    // -1 marks settings that are no built-in preset. Only one event is sent then, and it carries
    // the settings themselves.
    plan.builtInIndex = -1;
    plan.settings = settingsOf(R"({"model":"mcmc","modeling":{"--max-steps":"1000"}})");
    RunnerEvents::trackStart(analytics, plan, QStringLiteral("Garden"), 42);
    QCOMPARE(amplitude.size(), 1);
    QCOMPARE(amplitude.at(0).first, QStringLiteral("start_modeling_custom"));
    QCOMPARE(amplitude.at(0).second.value(QStringLiteral("model")).toString(), QStringLiteral("mcmc"));
    // The settings don't mention a number of features, so 8192 is filled in when the event is
    // built.
    QCOMPARE(amplitude.at(0).second.value(QStringLiteral("colmap_max_num_features")).toString(), QStringLiteral("8192"));
    // Shows which source counts: the settings say 1000 while plan.modelingArgs still says 7000,
    // and the event has 1000.
    QCOMPARE(amplitude.at(0).second.value(QStringLiteral("--max-steps")).toString(), QStringLiteral("1000"));

    RunnerEvents::trackEvent(analytics, QStringLiteral("run_modeling"), QStringLiteral("Garden"), 42, {}, /*ga=*/true);
    QCOMPARE(ga, QStringList{QStringLiteral("run_modeling")});

    // The log lines, by contrast, print the plan's argument lists, so 7000 appears here.
    QCOMPARE(RunnerEvents::startLines(QStringLiteral("j1"), QStringLiteral("auto"), false, plan),
             (QStringList{QStringLiteral("start modeling job j1, preset: -1, align: auto, is360Panorama: false"),
                          QStringLiteral("align option: [-s, /p/colmap, --matcher, sequential]"),
                          QStringLiteral("modeling option: [default, --data-dir, /p/colmap, --max-steps, 7000]")}));
    // Adds one more line at the end, built from the same paths that launchPaths finds.
    plan.isKelvra = true;
    QCOMPARE(RunnerEvents::startLines(QStringLiteral("j1"), QStringLiteral("reuse"), true, plan).last(),
             QStringLiteral("kelvra paths: {align: /p/colmap, data-dir: /p/colmap}"));
}

// Output of a real engine process reaches the job log and the progress parser line by line: the
// progress bars (on standard error, many per read) arrive whole, the count rises to the total.
void TestEngineLaunch::engineRunDeliversWholeLines()
{
    EngineFixture fixture;
    // The blank and the shell characters would break the path if a shell took part in the launch.
    const QString project = fixture.path(QStringLiteral("my project $(x)"));
    QVERIFY(QDir().mkpath(project + QStringLiteral("/colmap/images")));
    ProcessingStepController steps;
    // The controller has to be in the modeling step with a total of 700 before output arrives; at
    // the end the test expects it to have moved on to Finish by itself.
    steps.setStep(ProcessingStep::Modeling);
    steps.setModelingSteps(700);
    // The way of a line: EngineRun hands it to the callback, EngineOutput passes it to the target,
    // which adds it to `pieces` and to this log, and the log's parser moves `steps`.
    std::unique_ptr<LogController> log = LogController::forJob(testCommands(), ModelingProgressParser::forSteps(steps, [] { return 700; }));
    QStringList pieces;
    QUrl viewer;
    OutputTarget target(&pieces, &viewer, true, 0, log.get());
    EngineOutput output(target);

    // The project paths are appended with << because words() would split them.
    QStringList args = words("default --data-dir") << project + QStringLiteral("/colmap");
    args << QStringLiteral("--result-dir") << project + QStringLiteral("/output")
         << words("--save-ply --result-ply-name r_700.ply --max-steps 700 --disable-viewer");
    // Runs before the launch, and the same `args` are used for the start and for the comparison
    // afterwards, so whatever list results here is exactly what the engine must receive.
    const std::optional<LivePreviewPlan> plan =
        LivePreviewPlan::prepare(args, true, project + QStringLiteral("/output"), true, true);
    QVERIFY(plan);
    EngineRun run(testCommands());
    QVERIFY(QCoro::waitFor(run.start(args, [&output](const QString &t) { output.logEngineLine(t); },
                                     EngineFixture::environment())));
    // The checks below read `pieces`, `log` and `steps` without waiting again, so all output must
    // have been delivered by the time this returns.
    QCOMPARE(QCoro::waitFor(run.waitForExit()), 0);

    QCOMPARE(fixture.engineCalls(), QList<QStringList>{args});
    // Anchored at both ends, so a bar cut in two or joined to another fails. A match looks like "
    // 50%|#####     | 350/700 [00:01<00:01, 350.0it/s]".
    static const QRegularExpression bar(QStringLiteral("^\\s*\\d+%\\|[# ]+\\| \\d+/700 \\[\\d\\d:\\d\\d<\\d\\d:\\d\\d, [\\d.]+it/s\\]$"));
    int bars = 0;
    for (const QString &piece : std::as_const(pieces)) {
        // Progress bars are redrawn with a carriage return instead of a newline, so both have to
        // work as separators and neither may remain in a piece.
        QVERIFY2(!piece.contains(QLatin1Char('\n')) && !piece.contains(QLatin1Char('\r')), qPrintable(piece));
        if (piece.contains(QLatin1String("it/s"))) {
            QVERIFY2(bar.match(piece).hasMatch(), qPrintable(piece));
            ++bars;
        }
    }
    // Without a lower bound the loop above would also pass if no bar had arrived at all.
    QVERIFY(bars >= 50);
    QVERIFY(pieces.contains(QStringLiteral("Starting up DavaRezuvaEngine 1.2.0.3 (strategy default)")));
    QCOMPARE(viewer.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(steps.modelingStep(), 700);
    QCOMPARE(steps.step(), ProcessingStep::Finish);
    QVERIFY(QFileInfo::exists(plan->snapshotPath));
    // The job log's text holds each line once, on a line of its own.
    QVERIFY(log->log().contains(QStringLiteral("\nDone training! ")));
}

// A stop that arrives while the start is still on its way (the GPU environment is being worked
// out) must keep the engine from training: the hook is the run's stop, set before the launch.
void TestEngineLaunch::stopBeforeTheEngineRunsKeepsItFromTraining()
{
    EngineFixture fixture;
    // At 0.01 seconds a step, 3000 steps take about 30 seconds, so a run that wasn't stopped
    // couldn't finish before the stop reaches it.
    qputenv("ZORV_ENGINE_STEP_SECONDS", "0.01");
    const QString project = fixture.path(QStringLiteral("p"));
    QVERIFY(QDir().mkpath(project + QStringLiteral("/colmap")));
    QStringList args = words("default --data-dir") << project + QStringLiteral("/colmap");
    args << QStringLiteral("--result-dir") << project + QStringLiteral("/output")
         << words("--save-ply --result-ply-name r_3000.ply --max-steps 3000");

    {
        // The stop comes before the start: start() answers false, and waitForExit gives -1 because
        // there was no process to wait for.
        EngineRun run(testCommands());
        QCoro::waitFor(run.stop());
        QVERIFY(!QCoro::waitFor(run.start(args, {}, EngineFixture::environment())));
        QCOMPARE(QCoro::waitFor(run.waitForExit()), -1);
    }
    {
        EngineRun run(testCommands());
        // The coroutine runs up to its first suspension and then returns to the test, so the stop
        // below arrives while the start is unfinished. The task is kept and awaited afterwards, so
        // the start is over before the exit code is read.
        QCoro::Task<bool> starting = run.start(args, {});  // computes the engine environment first
        QCoro::waitFor(run.stop());
        QCoro::waitFor(std::move(starting));
        // Only a code other than 0 is required: the process may never have been started, or may
        // have been ended right after its launch.
        QVERIFY(QCoro::waitFor(run.waitForExit()) != 0);
    }
    // The result file appears only when training completes, so its absence covers both runs above,
    // which share the output folder.
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/output/r_3000.ply")));
}

void TestEngineLaunch::stopDuringTrainingKillsTheEngine()
{
    EngineFixture fixture;
    qputenv("ZORV_ENGINE_STEP_SECONDS", "0.01");
    const QString project = fixture.path(QStringLiteral("p"));
    QVERIFY(QDir().mkpath(project + QStringLiteral("/colmap")));
    QStringList args = words("default --data-dir") << project + QStringLiteral("/colmap");
    args << QStringLiteral("--result-dir") << project + QStringLiteral("/output")
         << words("--save-ply --result-ply-name r_3000.ply --max-steps 3000");
    bool training = false;
    EngineRun run(testCommands());
    // The callback sets the flag at the first training line and never clears it, so it can't be
    // missed between two polls below.
    QVERIFY(QCoro::waitFor(run.start(args, [&training](const QString &t) {
        training = training || t.startsWith(QLatin1String("Training step"));
    }, EngineFixture::environment())));
    // Keeps the event loop running while it waits, which the output needs to get through. The stop
    // then surely meets an engine that is already training.
    QTRY_VERIFY_WITH_TIMEOUT(training, 10000);
    QCoro::waitFor(run.stop());
    const int code = QCoro::waitFor(run.waitForExit());
    QVERIFY2(code < 0, qPrintable(QString::number(code)));  // ended by a signal
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/output/r_3000.ply")));
}

void TestEngineLaunch::failingEngineGivesItsExitCode()
{
    EngineFixture fixture;
    // Step 5 is well below the 100 steps asked for, so the failure comes in the middle of
    // training.
    qputenv("ZORV_ENGINE_FAIL_AT_STEP", "5");
    const QString project = fixture.path(QStringLiteral("p"));
    QVERIFY(QDir().mkpath(project + QStringLiteral("/colmap")));
    QStringList args = words("default --data-dir") << project + QStringLiteral("/colmap");
    args << QStringLiteral("--result-dir") << project + QStringLiteral("/output") << words("--max-steps 100");
    QStringList lines;
    EngineRun run(testCommands());
    QVERIFY(QCoro::waitFor(run.start(args, [&lines](const QString &t) { lines << t; }, EngineFixture::environment())));
    const int code = QCoro::waitFor(run.waitForExit());
    QCOMPARE(code, 1);
    // The engine's error text has to reach the same callback as its normal output, or the job log
    // couldn't show why the run ended.
    QVERIFY(lines.contains(QStringLiteral("RuntimeError: simulated engine failure at step 5")));
    QCOMPARE(EngineLaunch::engineExitReason(CommandService::describeExitCode(code)).text(),
             QStringLiteral("The modeling engine stopped with exit code 1."));
}

// model_analyzer gets the model folder as one argument whatever characters the project path
// holds, and a failing analyzer falls back to the undistorted images.
void TestEngineLaunch::modelAnalyzerRunsWithoutShell()
{
    EngineFixture fixture;
    const QString project = fixture.path(QStringLiteral("it's a \"project\" $(touch pwned); `x`"));
    // The three names are the images that the count has to find. The model lies in sparse/3, and
    // the empty sparse/1 below makes sure that the highest number is chosen, not the first folder.
    QVERIFY(writeFile(project + QStringLiteral("/colmap/sparse/3/images.bin"),
                      imagesBin({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")})));
    QVERIFY(QDir().mkpath(project + QStringLiteral("/colmap/sparse/1")));
    QStringList session;
    const auto count = QCoro::waitFor(EngineLaunch::countColmapImages(project, testCommands(), [&session](const QString &t) { session << t; }));
    QCOMPARE(count, 3);
    QCOMPARE(session, QStringList{QStringLiteral("colmap registered images: 3")});
    // One call with exactly three arguments: the path arrives whole, with its quotes, blanks and
    // backticks untouched.
    QCOMPARE(fixture.colmapCalls(), (QList<QStringList>{{QStringLiteral("model_analyzer"), QStringLiteral("--path"),
                                                          project + QStringLiteral("/colmap/sparse/3")}}));
    // A shell would have run the $(touch pwned) in the folder name and left this file in the
    // current folder.
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));

    // The answers are counted over all calls in this profile. The empty first entry belongs to the
    // call already made above, so the next two calls both exit with 1.
    QVERIFY(writeFile(fixture.path(QStringLiteral("script.json")), R"({"model_analyzer": [{}, {"exit": 1}, {"exit": 1}]})"));
    QVERIFY(writeFile(project + QStringLiteral("/colmap/images/a.jpg"), "x"));
    QVERIFY(writeFile(project + QStringLiteral("/colmap/images/b.PNG"), "x"));
    QVERIFY(writeFile(project + QStringLiteral("/colmap/images/notes.txt"), "x"));
    // With the analyzer failing, the files in colmap/images are counted: a.jpg and b.PNG, whatever
    // the case of the extension, but not notes.txt.
    QCOMPARE(QCoro::waitFor(EngineLaunch::countColmapImages(project, testCommands())), 2);
    QFile::remove(project + QStringLiteral("/colmap/images/a.jpg"));
    QFile::remove(project + QStringLiteral("/colmap/images/b.PNG"));
    // Only notes.txt is left, so neither source has a count, and the result is nullopt rather than
    // 0.
    QCOMPARE(QCoro::waitFor(EngineLaunch::countColmapImages(project, testCommands())), std::nullopt);
}

// No display is needed, but the event loop of the QCoreApplication is: child processes report
// their output and exit through it.
QTEST_GUILESS_MAIN(TestEngineLaunch)
#include "tst_engine_launch.moc"
