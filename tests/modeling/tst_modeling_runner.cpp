// Whole modeling runs through the queue: a small rendered scene is aligned by the real COLMAP (through
// the tools folder's launcher) and trained by the stand-in engine, which measures its result from
// real pixels. Stops, a killed engine and a failing COLMAP step end the job as the user must see it.

#include "../alignment/cut_view_model.h"
#include "../alignment/synthetic_scene.h"
#include "alignment/alignment_history.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_view_alignment.h"
#include "alignment/camera_poses_converter.h"
#include "test_profile.h"
#include "required_tools.h"
#include "training_fixture.h"

#include "core/json.h"
#include "core/translations.h"
#include "inputs/image_orientation_normalizer.h"
#include "engine/installation_manager.h"
#include "modeling/modeling_queue_panel_controller.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_store.h"
#include "modeling/queue_screen_host.h"
#include "modeling/modeling_runner.h"
#include "modeling/modeling_session.h"
#include "modeling/engine_progress_parser.h"
#include "projects/processing_step_controller.h"
#include "masks/mask_sets.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "results/result_registry.h"
#include "shell/masks_wiring.h"
#include "test_commands.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <QVector3D>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <map>
#include <vector>
#include <cstring>
#include <memory>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// A bound on a whole job, only there to end a test whose job hangs: ten minutes of the reference
// machine (the slowest job here takes a tenth of that on two of its cores), times the factor.
constexpr int kJobTimeoutMs = 600000;

// What one queued run left behind.
struct RunWatch {
    double maxProgress = 0.0;
    bool reachedFinish = false;
    bool sawSnapshot = false;
    int snapshotStep = 0;
    // The session's log as training began: what the mask preparation said, which no log file keeps.
    QString logAtTraining;
    std::optional<ModelingJobEvent> end;
};

// The studio around the runner as these tests see it: the tools folder's engine, live preview
// on, no project registry, and the session lines kept.
class TestRunnerHost final : public ModelingRunnerHost
{
public:
    explicit TestRunnerHost(QStringList &lines)
        : _lines(lines)
    {
    }

    [[nodiscard]] bool engineInstalled() const override
    {
        return installed.value_or(InstallationManager::isGsplatEngineInstalled());
    }
    [[nodiscard]] std::optional<QString> engineVersion() const override
    {
        return InstallationManager::getInstalledEngineVersion();
    }
    [[nodiscard]] bool livePreviewEnabled() const override { return true; }
    QCoro::Task<QString> stampProject(qint64) override { co_return QString(); }
    void sessionLog(LogLevel, const QString &line) override
    {
        _lines << line;
        if (onLine)
            onLine(line);
    }
    void errorReport(const QString &, const QString &error) override { _lines << u"error report: "_s + error; }

    std::optional<bool> installed;  // none: what the tools folder holds
    std::function<void(const QString &)> onLine;  // each session line as it is said

private:
    QStringList &_lines;
};

// The studio's masks, but the engine's mask build only reports `count` masks made, after calling
// `onBuild`.
class BuildOnlyCallsBack final : public RunnerMasks
{
public:
    BuildOnlyCallsBack(RunnerMasks &studio, std::function<void()> onBuild)
        : _studio(studio)
        , _onBuild(std::move(onBuild))
    {
    }
    [[nodiscard]] std::optional<MaskSetInfo> maskSet(const QString &project, const QString &id) const override
    {
        return _studio.maskSet(project, id);
    }
    QCoro::Task<int> fillMissingAlignmentMasks(QString project, std::optional<QStringList> frames,
                                               QString maskFolder) override
    {
        return _studio.fillMissingAlignmentMasks(std::move(project), std::move(frames), std::move(maskFolder));
    }
    QCoro::Task<EngineMaskBuild> buildEngineMasks(QString, std::function<void(const QString &)>, QString,
                                                  std::optional<Json>) override
    {
        _onBuild();
        co_return EngineMaskBuild{3, false, true, false};
    }

private:
    RunnerMasks &_studio;
    std::function<void()> _onBuild;
};

// Every thread of the shared pool waits at the gate until it opens. Off-thread work queued while it
// is shut (a scan of the photos, the placing of a kept model) is still pending when the runner
// awaits it, so the runner really yields there however fast that work or however slow the machine:
// a finished future is awaited without yielding, and a close queued meanwhile would land on a later
// step.
class PoolGate
{
public:
    PoolGate() = default;
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;
    ~PoolGate() { open(); }

    void shut()
    {
        if (_waiting)
            return;
        QThreadPool *pool = QThreadPool::globalInstance();
        _waiting = pool->maxThreadCount();
        for (int i = 0; i < _waiting; ++i)
            pool->start([gate = _gate] { gate->acquire(); });
    }
    void open()
    {
        _gate->release(_waiting);
        _waiting = 0;
    }

private:
    std::shared_ptr<QSemaphore> _gate = std::make_shared<QSemaphore>();
    int _waiting = 0;
};

} // namespace

class TstModelingRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void trainsEndToEnd();
    void stopMidTraining_data();
    void stopMidTraining();
    void killedEngineFailsJob();
    void trainsWithFrozenMaskSet();
    void masked360JobLeavesObjectOut();
    void panoramaFailureTellsItsReason_data();
    void panoramaFailureTellsItsReason();
    void failingColmapStepFailsJob();
    void stopBeforeEngineStarts();
    void earlyChecksFailJob_data();
    void earlyChecksFailJob();
    void sidewaysPhotoIsTurnedBeforeAlignment();
    void sessionClosedDuringStep_data();
    void sessionClosedDuringStep();
    void keptPanoramaAlignmentNamesWhatItLeftOut();

private:
    // A new project with the rendered photos under colmap/input.
    QString renderedProject(const QString &name);
    // A new project that already holds an alignment (a copy of one made by the real COLMAP).
    QString alignedProject(const QString &name);
    [[nodiscard]] static ModelingRunnerOptions runnerOptions(const QProcessEnvironment &engineEnv);
    ModelingJobRef enqueue(const QString &project, AlignMode mode, bool alignOnly = false,
                           const std::optional<QString> &maskSetId = std::nullopt,
                           const std::optional<JobMaskSnapshot> &masks = std::nullopt, bool panorama360 = false);
    bool waitForEnd(const ModelingJobRef &job);
    void startQueue(const QProcessEnvironment &engineEnv);
    [[nodiscard]] QProcessEnvironment engineEnv(const QList<QPair<QString, QString>> &extra = {}) const;
    [[nodiscard]] static QString jobLogFile(const QString &project, const QString &suffix);
    // What the queue panel shows of `job`, and what the queue file keeps of it.
    [[nodiscard]] QueuePanelRow cardOf(const ModelingJobRef &job) const;
    [[nodiscard]] Json recordOf(const ModelingJobRef &job) const;
    [[nodiscard]] static QList<int> enginePids(const QString &project);
    // Whether the tools folder's COLMAP lacks the spherical camera, asked as the alignment asks it:
    // a 360 job must then go through cut views, known before the job runs, so a job that went
    // another way fails its test.
    [[nodiscard]] static bool colmapLacksSphericalCamera();

    std::unique_ptr<TestProfile> _profile;
    QList<QImage> _photos;
    QString _alignedTemplate;
    std::unique_ptr<ModelingQueueService> _queue;
    RunWatch _watch;
    QStringList _sessionLines;
    TestRunnerHost _host{_sessionLines};
    // The studio's mask side: kept sets, the white fill and the engine-mask build.
    StudioRunnerMasks _masks;
};

void TstModelingRunner::initTestCase()
{
    ZORV_REQUIRE_TOOLS("colmap");
    _profile = std::make_unique<TestProfile>();
    qunsetenv("ZORV_COLMAP_VOCAB_TREE");
    qunsetenv("ZORV_COLMAP_BIN");

    // The tools folder: the real COLMAP launcher and the stand-in engine, installed at the version
    // the studio requires.
    const QString tools = QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR"));
    const QString bin = _profile->path(u"app_support/bin"_s);
    QVERIFY(QDir().mkpath(bin + u"/colmap"_s) && QDir().mkpath(bin + u"/gsplat"_s));
    QVERIFY(QFile::link(tools + u"/colmap/colmap"_s, bin + u"/colmap/colmap"_s));
    QVERIFY(QFile::link(tools + u"/engine/DavaRezuvaEngine"_s, bin + u"/DavaRezuvaEngine"_s));
    QVERIFY(QFile::link(tools + u"/engine/gsplat/davarezuva_engine.py"_s, bin + u"/gsplat/davarezuva_engine.py"_s));
    InstallationManager::writeEngineVersionMarker(QString::fromLatin1(InstallationManager::kRequiredEngineVersion));
    QVERIFY(InstallationManager::isGsplatEngineInstalled());

    // Ten small views of the scene: enough for COLMAP, quick to align and to evaluate.
    const SyntheticScene scene;
    for (const auto &camera : SyntheticScene::arc(10, 6.0, 2.2, 90.0))
        _photos << scene.render(camera, 320, 240, /*focal=*/384.0);
}

void TstModelingRunner::cleanup()
{
    _queue.reset();
    _watch = {};
    _sessionLines.clear();
    qunsetenv("ZORV_COLMAP_BIN");
}

QString TstModelingRunner::renderedProject(const QString &name)
{
    const QString project = _profile->path(u"projects/"_s + name);
    const QString input = project + u"/colmap/input/input1"_s;
    if (!QDir().mkpath(input))
        return {};
    for (int i = 0; i < _photos.size(); ++i) {
        if (!_photos[i].save(input + u"/view_%1.jpg"_s.arg(i, 2, 10, QChar(u'0')), "JPG", 95))
            return {};
    }
    return project;
}

static bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

QString TstModelingRunner::alignedProject(const QString &name)
{
    if (_alignedTemplate.isEmpty()) {
        // The first test leaves one behind; when it did not run, align here (align-only job).
        const QString project = renderedProject(u"aligned-template"_s);
        startQueue(engineEnv());
        const ModelingJobRef job = enqueue(project, AlignMode::Realign, /*alignOnly=*/true);
        if (!waitForEnd(job) || job->status != ModelingJobStatus::Completed)
            return {};
        _queue.reset();
        _watch = {};
        _alignedTemplate = project;
    }
    const QString project = _profile->path(u"projects/"_s + name);
    QStringList parts{u"colmap"_s};
    for (const QString &part : parts) {
        if (!copyTree(_alignedTemplate + u'/' + part, project + u'/' + part))
            return {};
    }
    return project;
}

QProcessEnvironment TstModelingRunner::engineEnv(const QList<QPair<QString, QString>> &extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[key, value] : extra)
        env.insert(key, value);
    return env;
}

ModelingRunnerOptions TstModelingRunner::runnerOptions(const QProcessEnvironment &env)
{
    ModelingRunnerOptions options;
    options.engineEnvironment = env;
    return options;
}

void TstModelingRunner::startQueue(const QProcessEnvironment &env)
{
    ModelingQueueService::Dependencies deps;
    deps.store = std::make_unique<ModelingQueueStore>(_profile->path(u"app_support/modeling_queue.json"_s));
    const ModelingRunnerOptions options = runnerOptions(env);
    deps.runnerFactory = [this, options] {
        return std::make_unique<ModelingRunner>(testCommands(), _host, _masks, options);
    };
    deps.sessionParser = [](ProcessingStepController &steps, std::function<int()> total) {
        return ModelingProgressParser::forSteps(steps, std::move(total));
    };
    deps.userId = [] { return std::optional<QString>(u"me"_s); };
    deps.log = [this](LogLevel, const QString &line) { _sessionLines << line; };
    _queue = std::make_unique<ModelingQueueService>(testCommands(), std::move(deps));
    QCoro::waitFor(_queue->init());

    // The session lives while the job runs: watch its progress and live preview from the start.
    connect(_queue.get(), &ModelingQueueService::jobsChanged, this, [this] {
        ModelingSession *session = _queue ? _queue->sessionOf(_queue->currentJobId()) : nullptr;
        if (!session || session->property("watched").toBool())
            return;
        session->setProperty("watched", true);
        ProcessingStepController *steps = &session->steps();
        connect(steps, &ProcessingStepController::progressChanged, this, [this, steps] {
            _watch.maxProgress = std::max(_watch.maxProgress, steps->getModelingToFinishProgress());
            _watch.reachedFinish = _watch.reachedFinish || steps->step() == ProcessingStep::Finish;
        });
        connect(session, &ModelingSession::phaseChanged, this, [this, session] {
            if (session->phase() == ModelingPhase::Training && _watch.logAtTraining.isEmpty())
                _watch.logAtTraining = session->log().log();
        });
        connect(session, &ModelingSession::liveSnapshotChanged, this, [this, session] {
            if (session->liveSnapshot()) {
                _watch.sawSnapshot = true;
                _watch.snapshotStep = session->liveSnapshot()->step;
            }
        });
    });
    connect(_queue.get(), &ModelingQueueService::jobEvent, this, [this](const ModelingJobEvent &event) {
        if (event.type != ModelingJobEventType::Started)
            _watch.end = event;
    });
}

ModelingJobRef TstModelingRunner::enqueue(const QString &project, AlignMode mode, bool alignOnly,
                                          const std::optional<QString> &maskSetId,
                                          const std::optional<JobMaskSnapshot> &masks, bool panorama360)
{
    ModelingEnqueueRequest request;
    request.projectName = QFileInfo(project).fileName();
    request.projectPath = project;
    request.projectId = 7;
    request.alignMode = mode;
    request.alignOnly = alignOnly;
    request.maskSetId = maskSetId;
    request.masks = masks;
    request.is360Panorama = panorama360;
    request.is360V2Pipeline = panorama360;
    request.customized = true;
    // Fewer features and steps than a real project: the scene is small and the run stays short.
    const TrainingSettings settings = settingsOf(R"({"model":"default",
        "align":{"use_gpu":false,"feature_extractor":{"SiftExtraction.max_num_features":"2048"},
                 "sequential_matcher":{"SequentialMatching.overlap":"5"}},
        "modeling":{"--max-steps":"2000"}})");
    request.training = AppliedTrainingSettings(std::nullopt, settings, QDateTime::currentDateTimeUtc());
    return QCoro::waitFor(_queue->enqueue(request));
}

// The job's own end event: the queue publishes it after the job's record is saved, and an earlier
// job's event (the aligned template's) is no end of this one. A job that does not end within the
// bound hangs: the session's last lines say where.
bool TstModelingRunner::waitForEnd(const ModelingJobRef &job)
{
    if (!job)
        return false;
    if (!zorv::test::waitUntil([&] { return _watch.end && _watch.end->job && _watch.end->job->id == job->id; },
                               kJobTimeoutMs)) {
        qWarning("job %s did not end within %d s; its session's last lines:\n%s", qPrintable(job->id),
                 zorv::test::scaled(kJobTimeoutMs) / 1000,
                 qPrintable(_sessionLines.mid(std::max<qsizetype>(0, _sessionLines.size() - 20)).join(u'\n')));
        return false;
    }
    return job->isFinished();
}

QString TstModelingRunner::jobLogFile(const QString &project, const QString &suffix)
{
    const QFileInfoList logs = QDir(project + u"/log"_s).entryInfoList({u"*"_s + suffix}, QDir::Files, QDir::Time);
    return logs.isEmpty() ? QString() : logs.first().absoluteFilePath();
}

QueuePanelRow TstModelingRunner::cardOf(const ModelingJobRef &job) const
{
    const QueueScreenDefaults host;
    for (const QueuePanelRow &row : ModelingQueuePanelController::buildRows(*_queue, host)) {
        if (row.jobId == job->id)
            return row;
    }
    return {};
}

Json TstModelingRunner::recordOf(const ModelingJobRef &job) const
{
    _queue->waitForSaves();
    const std::optional<Json> file = readJsonFile(_profile->path(u"app_support/modeling_queue.json"_s));
    if (file && file->contains("jobs")) {
        for (const Json &record : file->at("jobs")) {
            if (record.value("id", std::string()) == job->id.toStdString())
                return record;
        }
    }
    return Json();
}

QList<int> TstModelingRunner::enginePids(const QString &project)
{
    QList<int> pids;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.contains("davarezuva_engine.py") && text.contains(project.toUtf8()) && !text.contains("--ckpt"))
            pids << pid;
    }
    return pids;
}

bool TstModelingRunner::colmapLacksSphericalCamera()
{
    Panorama360V2PreprocessingService probe(testCommands());
    const ColmapCapabilities colmap = QCoro::waitFor(probe.askColmapCapabilities());
    return !colmap.hasCameraModel(u"EQUIRECTANGULAR"_s);
}

// ---------------------------------------------------------------------------------------------

void TstModelingRunner::trainsEndToEnd()
{
    const QString project = renderedProject(u"garden"_s);
    QVERIFY(!project.isEmpty());
    // Slow enough (8 s) for the live preview to publish snapshots while the engine trains.
    startQueue(engineEnv({{u"ZORV_ENGINE_STEP_SECONDS"_s, u"0.004"_s}}));
    const ModelingJobRef job = enqueue(project, AlignMode::Realign);
    QVERIFY(waitForEnd(job));
    QVERIFY2(job->status == ModelingJobStatus::Completed,
             qPrintable(job->failureReason.value_or(StoredText(u"?"_s)).text() + u"\n"_s + _sessionLines.join(u'\n')));
    QVERIFY(job->elapsedSeconds.has_value());

    // The result and its record, with figures measured against the photos.
    const QString output = project + u"/output"_s;
    const QList<ResultRecord> records = ResultRegistry::load(output).records();
    QCOMPARE(records.size(), 1);
    const ResultRecord &record = records.first();
    QVERIFY(record.fileName.endsWith(u"_2000.ply"_s));
    QVERIFY(QFileInfo(output + u'/' + record.fileName).size() > 1000);
    QCOMPARE(record.jobId, job->id);
    QCOMPARE(record.steps, 2000);
    QVERIFY(!record.plannedSteps);
    QCOMPARE(record.alignMode, u"realign"_s);
    QVERIFY(record.alignmentSeconds.has_value());
    QVERIFY(record.alignmentId.has_value());  // the new alignment was kept in the history
    QVERIFY(record.registeredImages.value_or(0) >= 8);
    QCOMPARE(record.inputImages, 10);
    QVERIFY(record.alignment.has_value());
    QVERIFY(record.metrics.has_value());
    // Splats seeded from the sparse points, each as wide as its neighbours are far, rendered into
    // the held-out views: a real but rough likeness (about 8 dB; the sky has no points and stays
    // black). Black renders of these views give about 6 dB, so a figure of no render, or a made-up
    // one out of range, would not land in these bands.
    QVERIFY2(record.metrics->psnr > 7.0 && record.metrics->psnr < 40.0, qPrintable(QString::number(record.metrics->psnr)));
    QVERIFY2(record.metrics->ssim > 0.0 && record.metrics->ssim < 1.0, qPrintable(QString::number(record.metrics->ssim)));
    QVERIFY(!record.metrics->lpips);
    QVERIFY(record.metrics->gaussians > 0);
    QVERIFY(_watch.end && _watch.end->metrics.has_value());
    QCOMPARE((*_watch.end->metrics)["psnr"].get<double>(), record.metrics->psnr);

    // No side files of the live preview, no engine options file.
    const QStringList left = QDir(output).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : left)
        QVERIFY2(!name.startsWith(u".live_preview"_s) && !name.endsWith(u".tmp"_s) && name != u"cfg.yml"_s, qPrintable(name));

    // Progress rose to the end.
    QVERIFY(_watch.reachedFinish);
    QVERIFY(_watch.maxProgress >= 1.0);
    QVERIFY(_watch.sawSnapshot);

    // The training log holds the engine's lines whole: each progress line is one complete line.
    const QString trainingLog = jobLogFile(project, u"_3dgs.txt"_s);
    QVERIFY(!trainingLog.isEmpty());
    const QStringList lines = QString::fromUtf8(readFile(trainingLog)).split(u'\n');
    static const QRegularExpression stepLine(u"Training step \\d+/2000 loss=\\d\\.\\d{4}$"_s);
    static const QRegularExpression barLine(u"\\d+%\\|[# ]{20}\\| \\d+/2000 \\[\\d\\d:\\d\\d<\\d\\d:\\d\\d, [\\d.]+it/s\\]$"_s);
    int steps = 0, bars = 0;
    for (const QString &line : lines) {
        if (line.contains(u"Training step"_s)) {
            QVERIFY2(stepLine.match(line).hasMatch(), qPrintable(line));
            ++steps;
        } else if (line.contains(u"it/s"_s)) {
            QVERIFY2(barLine.match(line).hasMatch(), qPrintable(line));
            ++bars;
        }
    }
    QVERIFY(steps >= 10);
    QVERIFY(bars >= 50);
    QVERIFY(lines.filter(u"✅ Complete modeling!"_s).size() == 1);
    QVERIFY(lines.filter(u"📊 PSNR "_s).size() == 1);
    // The alignment has its own log, with COLMAP's lines in it and the lines that follow the
    // alignment before training begins; each log is closed with its end line.
    const QString alignLog = jobLogFile(project, u"_preprocessing.txt"_s);
    QVERIFY(!alignLog.isEmpty());
    const QString aligned = QString::fromUtf8(readFile(alignLog));
    QVERIFY(aligned.contains(u"✅ pre-processing completed"_s));
    QVERIFY2(aligned.contains(u"🗂️ Kept this alignment in alignment_history/"_s), qPrintable(aligned.right(2000)));
    for (const QString &log : {aligned, lines.join(u'\n')})
        QVERIFY2(log.contains(u"\nLog Ended at "_s), qPrintable(log.right(500)));

    _queue.reset();
    _alignedTemplate = project;
}

void TstModelingRunner::stopMidTraining_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addRow("keep the partial result") << true;
    QTest::addRow("discard it") << false;
}

void TstModelingRunner::stopMidTraining()
{
    QFETCH(bool, keep);
    const QString project = alignedProject(keep ? u"stop-keep"_s : u"stop-discard"_s);
    QVERIFY(!project.isEmpty());
    // Slow enough to be stopped after a snapshot and long before the end.
    startQueue(engineEnv({{u"ZORV_ENGINE_STEP_SECONDS"_s, u"0.02"_s}}));
    const ModelingJobRef job = enqueue(project, AlignMode::Reuse);
    QVERIFY(zorv::test::waitUntil([&] { return _watch.sawSnapshot && _watch.snapshotStep >= 300; }, kJobTimeoutMs));
    const int reached = _watch.snapshotStep;
    QVERIFY(reached < 2000);
    QVERIFY(QCoro::waitFor(_queue->cancel(job->id, keep)));
    QVERIFY(waitForEnd(job));
    QCOMPARE(job->status, ModelingJobStatus::Cancelled);
    QVERIFY(!job->failureReason);
    QVERIFY(enginePids(project).isEmpty());

    const QString output = project + u"/output"_s;
    const QStringList plys = QDir(output).entryList({u"*.ply"_s}, QDir::Files);
    const QList<ResultRecord> records = ResultRegistry::load(output).records();
    if (keep) {
        QCOMPARE(plys.size(), 1);
        QVERIFY2(plys.first().endsWith(u"_stopped.ply"_s), qPrintable(plys.first()));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fileName, plys.first());
        QCOMPARE(records.first().plannedSteps, 2000);
        QVERIFY(records.first().steps.value_or(0) >= reached);
        QVERIFY(records.first().steps.value_or(0) < 2000);
        QVERIFY(!records.first().metrics);
    } else {
        QVERIFY2(plys.isEmpty(), qPrintable(plys.join(u", "_s)));
        QVERIFY(records.isEmpty());
    }
    // No half-written file, meta file or preview side file is left either way.
    for (const QString &name : QDir(output).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!name.startsWith(u".live_preview"_s) && !name.endsWith(u".tmp"_s) && !name.endsWith(u".ply.json"_s),
                 qPrintable(name));
    const QString log = QString::fromUtf8(readFile(jobLogFile(project, u"_3dgs.txt"_s)));
    QVERIFY(log.contains(u"⚠️ Try cancel"_s));
    QVERIFY(log.contains(u"✓ Modeling cancelled"_s));
}

void TstModelingRunner::killedEngineFailsJob()
{
    const QString project = alignedProject(u"killed"_s);
    QVERIFY(!project.isEmpty());
    startQueue(engineEnv({{u"ZORV_ENGINE_HANG_AT_STEP"_s, u"500"_s}}));
    const ModelingJobRef job = enqueue(project, AlignMode::Reuse);
    QList<int> pids;
    QVERIFY(zorv::test::waitUntil([&] {
        pids = enginePids(project);
        return !pids.isEmpty() && job->status == ModelingJobStatus::Running
               && _queue->sessionOf(job->id) && _queue->sessionOf(job->id)->log().log().contains(u"waiting"_s);
    }, kJobTimeoutMs));
    for (const int pid : pids)
        QCOMPARE(::kill(pid, SIGKILL), 0);

    QVERIFY(waitForEnd(job));
    QCOMPARE(job->status, ModelingJobStatus::Failed);
    QVERIFY(job->failureReason.has_value());
    QVERIFY2(job->failureReason->text().startsWith(u"The modeling engine stopped with exit code"_s), qPrintable(job->failureReason->text()));
    QCOMPARE(_watch.end->type, ModelingJobEventType::Failed);
    QCOMPARE(_watch.end->reason, std::optional<QString>(job->failureReason->text()));
    QVERIFY(ResultRegistry::load(project + u"/output"_s).records().isEmpty());
    const QString log = QString::fromUtf8(readFile(jobLogFile(project, u"_3dgs.txt"_s)));
    QVERIFY(log.contains(u"❌ Failed (Exit code: "_s));
    QVERIFY(!log.contains(u"✅ Complete modeling!"_s));
}

void TstModelingRunner::failingColmapStepFailsJob()
{
    const QString project = renderedProject(u"mapper-fails"_s);
    QVERIFY(!project.isEmpty());
    // The launcher runs this in place of COLMAP: every step works but the mapper.
    const QString fake = _profile->path(u"failing_colmap.sh"_s);
    QVERIFY(writeFile(fake, "#!/bin/sh\n"
                            "if [ \"$1\" = mapper ]; then echo 'simulated mapper failure' >&2; exit 1; fi\n"
                            "exec /usr/bin/colmap \"$@\"\n"));
    QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("ZORV_COLMAP_BIN", fake.toLocal8Bit());

    startQueue(engineEnv());
    const ModelingJobRef job = enqueue(project, AlignMode::Realign);
    QVERIFY(waitForEnd(job));
    QCOMPARE(job->status, ModelingJobStatus::Failed);
    QCOMPARE(job->failureReason.value_or(StoredText()).text(), u"Alignment failed. Check the log for details."_s);
    QCOMPARE(_watch.end->type, ModelingJobEventType::Failed);
    QVERIFY(!QFileInfo::exists(project + u"/output"_s) || ResultRegistry::load(project + u"/output"_s).records().isEmpty());
    QVERIFY(jobLogFile(project, u"_3dgs.txt"_s).isEmpty());  // the engine never started
    const QString log = QString::fromUtf8(readFile(jobLogFile(project, u"_preprocessing.txt"_s)));
    QVERIFY2(log.contains(u"simulated mapper failure"_s), qPrintable(log.right(2000)));
    QVERIFY(log.contains(u"❌ pre-processing failed"_s));
}

// A stop that lands after the last check and before the engine runs (the training phase has begun,
// the engine's environment is still being made) must keep the engine from training.
void TstModelingRunner::stopBeforeEngineStarts()
{
    const QString project = alignedProject(u"early-stop"_s);
    QVERIFY(!project.isEmpty());
    startQueue(engineEnv());
    auto stopped = std::make_shared<bool>(false);
    connect(_queue.get(), &ModelingQueueService::jobsChanged, this, [this, stopped] {
        ModelingSession *session = _queue->sessionOf(_queue->currentJobId());
        if (!session || session->property("stopAtTraining").toBool())
            return;
        session->setProperty("stopAtTraining", true);
        connect(session, &ModelingSession::phaseChanged, this, [this, session, stopped] {
            if (session->phase() == ModelingPhase::Training && !*stopped) {
                *stopped = true;
                QCoro::connect(_queue->cancel(_queue->currentJobId(), /*keepPartial=*/true), this, [](bool) {});
            }
        });
    });
    const ModelingJobRef job = enqueue(project, AlignMode::Reuse);
    QVERIFY(waitForEnd(job));
    QVERIFY(*stopped);
    QCOMPARE(job->status, ModelingJobStatus::Cancelled);
    const QString log = QString::fromUtf8(readFile(jobLogFile(project, u"_3dgs.txt"_s)));
    QVERIFY2(!log.contains(u"Starting up"_s), qPrintable(log));  // the engine never ran
    QVERIFY(log.contains(u"✓ Modeling cancelled"_s));
    QVERIFY(QDir(project + u"/output"_s).entryList({u"*.ply"_s}, QDir::Files).isEmpty());
}

void TstModelingRunner::earlyChecksFailJob_data()
{
    QTest::addColumn<bool>("projectExists");
    QTest::addColumn<bool>("engineInstalled");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("jobLogLine");
    QTest::addRow("project folder gone") << false << true << u"The project folder was not found."_s << QString();
    QTest::addRow("engine not installed")
        << true << false << u"Zorv Studio Engine is not installed. Restart the app to install it."_s
        << u"❌ Zorv Studio Engine not found! Please restart the application to install it."_s;
}

void TstModelingRunner::earlyChecksFailJob()
{
    QFETCH(bool, projectExists);
    QFETCH(bool, engineInstalled);
    QFETCH(QString, reason);
    QFETCH(QString, jobLogLine);
    const QString project = projectExists ? renderedProject(u"early-"_s + QString::number(engineInstalled))
                                          : _profile->path(u"projects/missing"_s);
    auto job = std::make_shared<ModelingJob>();
    job->id = u"job-1"_s;
    job->projectPath = project;
    job->training = AppliedTrainingSettings(std::nullopt, settingsOf(R"({"model":"default"})"), QDateTime::currentDateTimeUtc());
    TestRunnerHost host(_sessionLines);
    host.installed = engineInstalled;
    ModelingRunner runner(testCommands(), host, _masks, runnerOptions(engineEnv()));
    ModelingSession session(testCommands());
    const ModelingOutcome outcome = QCoro::waitFor(runner.run(job, &session));
    QCOMPARE(outcome.status, ModelingJobStatus::Failed);
    QCOMPARE(outcome.failureReason.value_or(StoredText()).text(), reason);
    QCOMPARE(session.phase(), ModelingPhase::Finished);
    if (!jobLogLine.isEmpty())
        QVERIFY(session.log().log().contains(jobLogLine));
    // Nothing of the project was touched.
    QVERIFY(!QFileInfo::exists(project + u"/colmap/distorted"_s));
    QVERIFY(!QFileInfo::exists(project + u"/output"_s));
    session.dispose();
}

void TstModelingRunner::trainsWithFrozenMaskSet()
{
    const QString project = alignedProject(u"masked"_s);
    QVERIFY(!project.isEmpty());
    // A mask for every frame that keeps its left half.
    const QString working = TrainingMaskService::maskInputDir(project);
    for (int i = 0; i < _photos.size(); ++i) {
        QImage mask(_photos[i].size(), QImage::Format_Grayscale8);
        mask.fill(0);
        for (int y = 0; y < mask.height(); ++y)
            memset(mask.scanLine(y), 255, size_t(mask.width() / 2));
        const QString path = working + u"/input1/view_%1.jpg.png"_s.arg(i, 2, 10, QChar(u'0'));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()) && mask.save(path, "PNG"));
    }
    QVERIFY((MaskSettings{MaskPurpose::Keep, false, true, std::nullopt}.save(project)));
    const std::optional<MaskSet> set = MaskSets::freezeNow(project);
    QVERIFY(set);
    // Edited after queuing: the job must train with the frozen set, not with what is here now.
    QVERIFY(QDir(working).removeRecursively());

    startQueue(engineEnv());
    const ModelingJobRef job = enqueue(project, AlignMode::Reuse, /*alignOnly=*/false, set->id,
                                       JobMaskSnapshot{/*alignMasks=*/false, /*modeling=*/true, u"segment"_s});
    QVERIFY(waitForEnd(job));
    QVERIFY2(job->status == ModelingJobStatus::Completed,
             qPrintable(job->failureReason.value_or(StoredText(u"?"_s)).text() + u"\n"_s + _sessionLines.join(u'\n')));

    QString logs;
    for (const QFileInfo &file : QDir(project + u"/log"_s).entryInfoList(QDir::Files))
        logs += QString::fromUtf8(readFile(file.absoluteFilePath()));
    static const QRegularExpression prepared(u"🎭 Training masks: segment \\((\\d+) prepared\\)"_s);
    const QRegularExpressionMatch preparedMatch = prepared.match(logs);
    QVERIFY2(preparedMatch.hasMatch(), qPrintable(logs));
    // The masks' preparation, before the engine starts, is in the training log with the rest.
    const QString trainingLog = QString::fromUtf8(readFile(jobLogFile(project, u"_3dgs.txt"_s)));
    QVERIFY2(trainingLog.contains(u"🎭 Preparing training masks..."_s), qPrintable(trainingLog.left(2000)));
    QVERIFY2(trainingLog.contains(u"✅ Prepared %1 training masks"_s.arg(preparedMatch.captured(1))),
             qPrintable(trainingLog.left(2000)));
    // The engine read a mask for every training image, and the masks are the set's: half white.
    static const QRegularExpression loaded(u"Loaded (\\d+) / (\\d+) masks \\(mode segment\\)"_s);
    const QRegularExpressionMatch loadedMatch = loaded.match(logs);
    QVERIFY2(loadedMatch.hasMatch(), qPrintable(logs));
    const int images = int(TrainingMaskService::listRelative(TrainingMaskService::imagesDir(project),
                                                             TrainingMaskService::imageExtensions()).size());
    QVERIFY(images >= 8);
    QCOMPARE(loadedMatch.captured(1).toInt(), images);
    QCOMPARE(loadedMatch.captured(2).toInt(), images);
    QCOMPARE(preparedMatch.captured(1).toInt(), images);
    static const QRegularExpression coverage(u"Mask coverage: ([\\d.]+)% white"_s);
    const QRegularExpressionMatch coverageMatch = coverage.match(logs);
    QVERIFY2(coverageMatch.hasMatch(), qPrintable(logs));
    const double white = coverageMatch.captured(1).toDouble();
    QVERIFY2(white > 35.0 && white < 65.0, qPrintable(QString::number(white)));
    QVERIFY(!QFileInfo::exists(working));  // the working masks were not brought back
}

namespace {

using Vec3 = std::array<double, 3>;

// The similarity that takes model coordinates onto the scene's, fitted to point pairs (Horn's
// closed form, the rotation's quaternion by power iteration).
struct Similarity {
    std::array<std::array<double, 3>, 3> rotation{};
    double scale = 0;
    Vec3 from{}, to{};  // the centroids

    [[nodiscard]] QVector3D apply(const Vec3 &v) const
    {
        Vec3 out{};
        for (int a = 0; a < 3; ++a) {
            double sum = 0;
            for (int b = 0; b < 3; ++b)
                sum += rotation[size_t(a)][size_t(b)] * (v[size_t(b)] - from[size_t(b)]);
            out[size_t(a)] = to[size_t(a)] + scale * sum;
        }
        return QVector3D(float(out[0]), float(out[1]), float(out[2]));
    }

    static Similarity fit(const std::vector<Vec3> &m, const std::vector<Vec3> &p)
    {
        Similarity fit;
        const double n = double(m.size());
        for (size_t i = 0; i < m.size(); ++i)
            for (size_t k = 0; k < 3; ++k) {
                fit.from[k] += m[i][k] / n;
                fit.to[k] += p[i][k] / n;
            }
        double s[3][3] = {};
        double spread = 0;
        for (size_t i = 0; i < m.size(); ++i)
            for (size_t a = 0; a < 3; ++a) {
                spread += (m[i][a] - fit.from[a]) * (m[i][a] - fit.from[a]);
                for (size_t b = 0; b < 3; ++b)
                    s[a][b] += (m[i][a] - fit.from[a]) * (p[i][b] - fit.to[b]);
            }
        const double N[4][4] = {
            {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
            {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
            {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
            {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]},
        };
        double shift = 0;
        for (const auto &row : N)
            for (const double v : row)
                shift += std::fabs(v);
        std::array<double, 4> q{1, 0.1, 0.2, 0.3};
        for (int iteration = 0; iteration < 5000; ++iteration) {
            std::array<double, 4> next{};
            for (size_t a = 0; a < 4; ++a)
                for (size_t b = 0; b < 4; ++b)
                    next[a] += (N[a][b] + (a == b ? shift : 0)) * q[b];
            const double norm = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
            for (size_t a = 0; a < 4; ++a)
                q[a] = next[a] / norm;
        }
        fit.rotation = CameraPosesConverter::qvec2rotmat(q[0], q[1], q[2], q[3]);
        double dot = 0;
        for (size_t i = 0; i < m.size(); ++i) {
            for (size_t a = 0; a < 3; ++a) {
                double turned = 0;
                for (size_t b = 0; b < 3; ++b)
                    turned += fit.rotation[a][b] * (m[i][b] - fit.from[b]);
                dot += turned * (p[i][a] - fit.to[a]);
            }
        }
        fit.scale = dot / spread;
        return fit;
    }
};

// The Gaussian centres of a binary little-endian splat PLY of float properties; empty when it
// does not read.
std::vector<Vec3> plyCentres(const QString &path)
{
    const QByteArray bytes = readFile(path);
    const qsizetype end = bytes.indexOf("end_header\n");
    if (!bytes.startsWith("ply\n") || end < 0)
        return {};
    qint64 count = 0;
    QList<QByteArray> properties;
    for (const QByteArray &line : bytes.left(end).split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) == "element" && words.value(1) == "vertex")
            count = words.value(2).toLongLong();
        else if (words.value(0) == "property" && words.value(1) == "float")
            properties << words.value(2);
        else if (words.value(0) == "property")
            return {};
    }
    const qsizetype x = properties.indexOf("x"), y = properties.indexOf("y"), z = properties.indexOf("z");
    const QByteArray body = bytes.mid(end + qsizetype(strlen("end_header\n")));
    if (x < 0 || y < 0 || z < 0 || body.size() != count * properties.size() * 4)
        return {};
    std::vector<Vec3> centres;
    const auto *values = reinterpret_cast<const float *>(body.constData());
    for (qint64 i = 0; i < count; ++i) {
        const float *row = values + i * properties.size();
        centres.push_back({row[x], row[y], row[z]});
    }
    return centres;
}

} // namespace

// A 360 project aligned through cut views (the installed COLMAP has no spherical camera), trained
// with a mask set that removes one box of the room: the result leaves the box out, as a photo
// project's masked result leaves out what its masks remove, and keeps the rest of the room. The
// box is found in the result by the scene's own geometry, the model brought onto the scene by the
// panoramas' known centres. Every panorama has a mask, those the alignment leaves out too: their
// masks are skipped and named, and the job trains with the others.
void TstModelingRunner::masked360JobLeavesObjectOut()
{
    if (!colmapLacksSphericalCamera())
        QSKIP("the installed COLMAP aligns panoramas as spherical cameras");
    constexpr int kObject = 4;  // the tall box at the back of the room
    const SyntheticScene scene(/*room=*/true);
    std::vector<QVector3D> centres;
    for (int i = 0; i < 5; ++i) {
        const double angle = (-60.0 + 30.0 * i) * M_PI / 180.0;
        centres.emplace_back(float(2.8 * std::sin(angle)), 1.5f, float(2.8 * std::cos(angle)));
    }
    const QString project = _profile->path(u"projects/masked-360"_s);
    const QString working = TrainingMaskService::maskInputDir(project);
    for (size_t i = 0; i < centres.size(); ++i) {
        const QString name = u"pano/pano_%1.jpg"_s.arg(i, 2, 10, QChar(u'0'));
        const QString input = project + u"/colmap/input/"_s + name;
        QVERIFY(QDir().mkpath(QFileInfo(input).absolutePath()) && QDir().mkpath(working + u"/pano"_s));
        QVERIFY(scene.renderPanorama(centres[i], 1024, 512).save(input, "JPG", 95));
        QVERIFY(scene.renderPanoramaMask(centres[i], 1024, 512, kObject).save(working + u'/' + name + u".png"_s, "PNG"));
    }
    // A flat grey panorama among them has nothing to match: it is left out, and the job says so.
    QImage grey(1024, 512, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    QVERIFY(grey.save(project + u"/colmap/input/pano/grey.jpg"_s, "JPG", 95));
    QImage keepAll(1024, 512, QImage::Format_Grayscale8);
    keepAll.fill(255);
    QVERIFY(keepAll.save(working + u"/pano/grey.jpg.png"_s, "PNG"));
    // One stitched from two spots: its views register where each half was taken, so they do not
    // meet at one centre and the alignment drops them, though the mapper's model holds them.
    const QVector3D left(-0.7f, 1.6f, 2.0f), right(0.9f, 1.4f, 2.0f);
    QImage stitched = scene.renderPanorama(left, 1024, 512);
    const QImage rightHalf = scene.renderPanorama(right, 1024, 512);
    for (int y = 0; y < stitched.height(); ++y)
        std::memcpy(stitched.scanLine(y) + 512 * 4, rightHalf.constScanLine(y) + 512 * 4, 512 * 4);
    QVERIFY(stitched.save(project + u"/colmap/input/pano/stitched.jpg"_s, "JPG", 95));
    QVERIFY(scene.renderPanoramaMask(left, 1024, 512, kObject).save(working + u"/pano/stitched.jpg.png"_s, "PNG"));
    QVERIFY((MaskSettings{MaskPurpose::Remove, false, true, std::nullopt}.save(project)));
    const std::optional<MaskSet> set = MaskSets::freezeNow(project);
    QVERIFY(set);

    startQueue(engineEnv());
    const ModelingJobRef job = enqueue(project, AlignMode::Realign, /*alignOnly=*/false, set->id,
                                       JobMaskSnapshot{/*alignMasks=*/false, /*modeling=*/true, u"ignore"_s},
                                       /*panorama360=*/true);
    QVERIFY(waitForEnd(job));
    QString logs;
    for (const QFileInfo &file : QDir(project + u"/log"_s).entryInfoList(QDir::Files))
        logs += QString::fromUtf8(readFile(file.absoluteFilePath()));
    QVERIFY2(logs.contains(PanoramaViewAlignment::cutViewLine()), qPrintable(logs.left(3000)));
    QVERIFY2(job->status == ModelingJobStatus::Completed,
             qPrintable(job->failureReason.value_or(StoredText(u"?"_s)).text() + u"\n"_s + logs.right(3000)));
    // The panoramas left out are named beside the completion, on the job's card and in the queue
    // file, not only in the log.
    QVERIFY(job->note);
    const QString note = job->note->text();
    static const QRegularExpression leftOut(u"^\\d of 7 panoramas aligned; left out: pano/grey\\.jpg, pano/stitched\\.jpg$"_s);
    QVERIFY2(leftOut.match(note).hasMatch(), qPrintable(note));
    // The stitched panorama's views were in the mapper's model: its mask was skipped, not cut for
    // views training does not have.
    const QString mapped = project + u"/colmap/panorama/sparse/"_s
                           + ColmapPreprocessingService::largestModel(project + u"/colmap/panorama/sparse"_s);
    const QStringList mappedViews = SparseModel::readImageNames(mapped);
    QVERIFY2(std::any_of(mappedViews.begin(), mappedViews.end(),
                         [](const QString &view) { return PanoramaViewAlignment::cutViewBase(view) == u"pano/stitched.jpg"_s; }),
             qPrintable(mappedViews.join(u", "_s)));
    // The skip is named on the screen's log and in the job's log files.
    const QString skipped = u"🎭 Skipped the masks of panoramas the alignment left out (2): pano/grey.jpg, pano/stitched.jpg"_s;
    QVERIFY2(_watch.logAtTraining.contains(skipped), qPrintable(_watch.logAtTraining.right(3000)));
    QVERIFY2(logs.contains(skipped), qPrintable(logs.right(3000)));
    QVERIFY2(cardOf(job).statusLine.contains(note), qPrintable(cardOf(job).statusLine));
    const Json record = recordOf(job);
    QCOMPARE(record.value("note", std::string()), note.toStdString());
    QCOMPARE(record.value("noteKey", Json::object()).value("key", std::string()), std::string("queue_note_panoramas_left_out"));

    // The engine read a mask for every view it trained on.
    const SparseModel model = SparseModel::read(project + u"/colmap/sparse/0"_s);
    static const QRegularExpression loaded(u"Loaded (\\d+) / (\\d+) masks \\(mode ignore\\)"_s);
    const QRegularExpressionMatch loadedMatch = loaded.match(logs);
    QVERIFY2(loadedMatch.hasMatch(), qPrintable(logs.right(3000)));
    QCOMPARE(loadedMatch.captured(1).toInt(), int(model.images.size()));
    QCOMPARE(loadedMatch.captured(2).toInt(), int(model.images.size()));

    // The model onto the scene: each panorama's centre is the mean of its views' centres.
    static const QRegularExpression index(u"pano_(\\d+)"_s);
    std::map<int, std::pair<Vec3, int>> sums;
    for (const SparseModel::Image &image : model.images) {
        const auto match = index.match(PanoramaViewAlignment::cutViewBase(image.name));
        QVERIFY2(match.hasMatch(), qPrintable(image.name));
        auto &[sum, count] = sums[match.captured(1).toInt()];
        const auto centre = image.centre();
        for (size_t k = 0; k < 3; ++k)
            sum[k] += centre[k];
        ++count;
    }
    std::vector<Vec3> fromModel, inScene;
    for (const auto &[i, entry] : sums) {
        fromModel.push_back({entry.first[0] / entry.second, entry.first[1] / entry.second, entry.first[2] / entry.second});
        inScene.push_back({centres[size_t(i)].x(), centres[size_t(i)].y(), centres[size_t(i)].z()});
    }
    QVERIFY2(fromModel.size() >= 3, "too few panoramas aligned to place the model in the scene");
    const Similarity toScene = Similarity::fit(fromModel, inScene);

    // Where the box stands, a little grown: the model's own error moves points by a few centimetres.
    const auto [low, high] = scene.boxBounds(kObject);
    const QVector3D margin(0.1f, 0.1f, 0.1f);
    const QVector3D lo = low - margin, hi = high + margin;
    const auto onObject = [&toScene, lo, hi](const Vec3 &v) {
        const QVector3D p = toScene.apply(v);
        return p.x() >= lo.x() && p.x() <= hi.x() && p.y() >= lo.y() && p.y() <= hi.y() && p.z() >= lo.z()
               && p.z() <= hi.z();
    };
    // Unmasked, the engine seeds one Gaussian from every sparse point.
    int seededOn = 0, seededOff = 0;
    for (const SparseModel::Point &point : model.points)
        (onObject(point.position) ? seededOn : seededOff) += 1;
    const QList<ResultRecord> records = ResultRegistry::load(project + u"/output"_s).records();
    QCOMPARE(records.size(), 1);
    const std::vector<Vec3> result = plyCentres(project + u"/output/"_s + records.first().fileName);
    QVERIFY(!result.empty());
    int keptOn = 0, keptOff = 0;
    for (const Vec3 &centre : result)
        (onObject(centre) ? keptOn : keptOff) += 1;
    qInfo("on the masked box: %d of %d seeded Gaussians kept; elsewhere: %d of %d", keptOn, seededOn, keptOff, seededOff);
    QVERIFY2(seededOn >= 20, "the box should hold sparse points to remove");
    QVERIFY(keptOn * 10 <= seededOn);
    QVERIFY(keptOff * 4 >= seededOff * 3);
}

// A 360 alignment that its inputs fail (names whose cut views would collide, pictures in which no
// pair of views matches) fails its job with that reason, on the job's card and in the queue file,
// in the language shown: not with the general "Alignment failed".
void TstModelingRunner::panoramaFailureTellsItsReason_data()
{
    QTest::addColumn<QStringList>("panoramas");  // under colmap/input, flat grey
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("named");  // in the reason
    QTest::addRow("names whose cut views would collide")
        << QStringList{u"set/a b.jpg"_s, u"set/a_b.jpg"_s, u"set/c.jpg"_s} << u"queue_reason_panoramas_share_view_names"_s
        << u"set/a b.jpg, set/a_b.jpg"_s;
    QTest::addRow("no pair of views matched")
        << QStringList{u"set/p1.jpg"_s, u"set/p2.jpg"_s, u"set/p3.jpg"_s, u"set/p4.jpg"_s}
        << u"queue_reason_panorama_views_not_matched"_s << u"pairs of views cut from the panoramas"_s;
}

void TstModelingRunner::panoramaFailureTellsItsReason()
{
    if (!colmapLacksSphericalCamera())
        QSKIP("the installed COLMAP aligns panoramas as spherical cameras");
    QFETCH(QStringList, panoramas);
    QFETCH(QString, key);
    QFETCH(QString, named);
    const QString project = _profile->path(u"projects/"_s + key);
    QImage grey(256, 128, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    for (const QString &name : panoramas) {
        const QString path = project + u"/colmap/input/"_s + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()) && grey.save(path, "JPG", 95));
    }
    startQueue(engineEnv());
    const ModelingJobRef job = enqueue(project, AlignMode::Realign, /*alignOnly=*/true, std::nullopt, std::nullopt,
                                       /*panorama360=*/true);
    QVERIFY(waitForEnd(job));
    const QString log = QString::fromUtf8(readFile(jobLogFile(project, u"_preprocessing.txt"_s)));
    QVERIFY2(log.contains(PanoramaViewAlignment::cutViewLine()), qPrintable(log.left(3000)));
    QCOMPARE(job->status, ModelingJobStatus::Failed);
    QVERIFY(job->failureReason);
    const QString reason = job->failureReason->text();
    QVERIFY2(job->failureReason->key() == key && reason.contains(named), qPrintable(reason + u"\n"_s + log.right(2000)));
    QCOMPARE(cardOf(job).failureReason, reason);
    const Json record = recordOf(job);
    QCOMPARE(record.value("failureReason", std::string()), reason.toStdString());
    QCOMPARE(record.value("failureReasonKey", Json::object()).value("key", std::string()), key.toStdString());
    // The card words it again in the language shown.
    Translations::instance().setLocale(u"ko-KR"_s);
    const QString korean = cardOf(job).failureReason;
    Translations::instance().setLocale(u"en-US"_s);
    QVERIFY2(korean.contains(u"파노라마"_s), qPrintable(korean));
}

QTEST_GUILESS_MAIN(TstModelingRunner)
// A photo stored sideways with its orientation tag is turned upright in place before COLMAP reads
// it, and the alignment goes on with it.
void TstModelingRunner::sidewaysPhotoIsTurnedBeforeAlignment()
{
    ZORV_REQUIRE_TOOLS("exiftool");
    const QString project = renderedProject(u"sideways"_s);
    QVERIFY(!project.isEmpty());
    const QString photo = project + u"/colmap/input/input1/view_03.jpg"_s;
    // Stored turned a quarter left and tagged 6, so a viewer shows the rendered view.
    QVERIFY(_photos[3].transformed(QTransform().rotate(-90)).save(photo, "JPG", 95));
    QProcess exiftool;
    exiftool.start(QStandardPaths::findExecutable(u"exiftool"_s),
                   {u"-q"_s, u"-overwrite_original"_s, u"-Orientation#=6"_s, u"--"_s, photo});
    QVERIFY(exiftool.waitForFinished(zorv::test::scaled(30000)) && exiftool.exitCode() == 0);
    QCOMPARE(ImageOrientation::read(photo).orientation(), 6);

    startQueue(engineEnv());
    const ModelingJobRef job = enqueue(project, AlignMode::Realign, /*alignOnly=*/true);
    QVERIFY(waitForEnd(job));
    QVERIFY2(job->status == ModelingJobStatus::Completed,
             qPrintable(job->failureReason.value_or(StoredText(u"?"_s)).text() + u"\n"_s + _sessionLines.join(u'\n')));
    QCOMPARE(ImageOrientation::read(photo).orientation(), 1);
    QImageReader reader(photo);
    reader.setAutoTransform(false);
    QCOMPARE(reader.size(), _photos[3].size());
    const QString alignLog = jobLogFile(project, u"_preprocessing.txt"_s);
    QVERIFY(!alignLog.isEmpty());
    QVERIFY(QString::fromUtf8(readFile(alignLog)).contains(u"✅ Turned 1 photos upright"_s));
    QVERIFY(!QFileInfo::exists(ImageOrientationNormalizer::workDir(project)));
    _queue.reset();
}


// The queue can close a running job's session while the runner awaits a step (the studio closing,
// for one). Whichever step it was, the job ends as cancelled, and nothing after it reads the
// session or goes on: no mask count is told, the engine never starts. The session is closed by
// a queued call made just before the step (on a sign the runner gives), which lands while the
// step is awaited; the stand-in COLMAP's model analyzer waits for it.
void TstModelingRunner::sessionClosedDuringStep_data()
{
    QTest::addColumn<bool>("aligned");    // a copy of an aligned project, else rendered photos alone
    QTest::addColumn<int>("mode");        // AlignMode
    QTest::addColumn<QString>("model");   // the training model: "kelvra" counts the registered images first
    QTest::addColumn<bool>("masked");     // the project's masks are used for training
    QTest::addColumn<QString>("closeAt"); // the sign: "preparing" (the job begins), "restore" (the restore's
                                          // start line), "analyzer" (COLMAP's model analyzer runs), "masks" (the
                                          // engine's mask build)
    QTest::addRow("scanning the photos") << false << int(AlignMode::Realign) << u"default"_s << false << u"preparing"_s;
    QTest::addRow("restoring a kept alignment") << true << int(AlignMode::Restore) << u"default"_s << false << u"restore"_s;
    QTest::addRow("counting the registered images") << true << int(AlignMode::Reuse) << u"kelvra"_s << true << u"analyzer"_s;
    QTest::addRow("preparing the training masks") << true << int(AlignMode::Reuse) << u"default"_s << true << u"masks"_s;
}

void TstModelingRunner::sessionClosedDuringStep()
{
    QFETCH(bool, aligned);
    QFETCH(int, mode);
    QFETCH(QString, model);
    QFETCH(bool, masked);
    QFETCH(QString, closeAt);
    const QString name = u"closed-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    const QString project = aligned ? alignedProject(name) : renderedProject(name);
    QVERIFY(!project.isEmpty());

    auto job = std::make_shared<ModelingJob>();
    job->id = u"job-closed"_s;
    job->projectName = name;
    job->projectPath = project;
    job->alignMode = AlignMode(mode);
    const QByteArray settings = R"({"model":")" + model.toUtf8() + R"("})";
    job->training = AppliedTrainingSettings(std::nullopt, settingsOf(settings.constData()), QDateTime::currentDateTimeUtc());
    if (job->alignMode == AlignMode::Restore) {
        const Result<AlignmentEntry> kept = AlignmentHistory::snapshotNow(
            project, AlignmentInputs::scanNow(project, QStringList()), std::nullopt, std::nullopt, std::nullopt);
        QVERIFY2(kept.ok(), qPrintable(kept.error));
        job->restoreAlignmentId = kept.value->id;
    }
    if (masked) {
        // Masks in the project, used as the project's settings say (no snapshot in the job).
        QVERIFY(QDir().mkpath(TrainingMaskService::maskInputDir(project) + u"/input1"_s));
        for (int i = 0; i < 2; ++i) {
            QImage mask(320, 240, QImage::Format_Grayscale8);
            mask.fill(255);
            QVERIFY(mask.save(TrainingMaskService::maskInputDir(project) + u"/input1/view_%1.jpg.png"_s.arg(i, 2, 10, QChar(u'0')),
                              "PNG"));
        }
        QVERIFY((MaskSettings{MaskPurpose::Keep, false, true, std::nullopt}.save(project)));
    }

    _sessionLines.clear();  // the aligned template's own job may have run above
    auto *session = new ModelingSession(testCommands());
    QPointer<ModelingSession> open = session;
    bool closed = false;
    PoolGate gate;
    const auto close = [&] {
        if (closed)
            return;
        closed = true;
        delete open.data();
        gate.open();
    };
    // The close waits for the runner to yield, and the step's off-thread work waits for the close.
    const auto closeSoon = [&] {
        if (closed)
            return;
        gate.shut();
        QMetaObject::invokeMethod(this, close, Qt::QueuedConnection);
    };
    TestRunnerHost host(_sessionLines);
    BuildOnlyCallsBack masks(_masks, [&] {
        if (closeAt == u"masks")
            close();
    });
    if (closeAt == u"preparing") {
        connect(session, &ModelingSession::phaseChanged, this, [&] {
            if (open && open->phase() == ModelingPhase::Preparing)
                closeSoon();
        });
    } else if (closeAt == u"restore") {
        host.onLine = [&](const QString &line) {
            if (line.startsWith(u"start alignment restore"_s))
                closeSoon();
        };
    }
    QTimer analyzerWatch;
    if (closeAt == u"analyzer") {
        // In place of COLMAP: the model analyzer says it runs, then waits until the session is closed.
        const QString started = _profile->path(u"analyzer-started"_s), released = _profile->path(u"session-closed"_s);
        const QString fake = _profile->path(u"waiting_analyzer.sh"_s);
        QVERIFY(writeFile(fake, "#!/bin/sh\n"
                                "if [ \"$1\" = model_analyzer ]; then\n"
                                "  : > '" + started.toUtf8() + "'\n"
                                "  i=0\n"
                                "  while [ ! -e '" + released.toUtf8() + "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                "fi\n"
                                "exec /usr/bin/colmap \"$@\"\n"));
        QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("ZORV_COLMAP_BIN", fake.toLocal8Bit());
        connect(&analyzerWatch, &QTimer::timeout, this, [&, started, released] {
            if (closed || !QFileInfo::exists(started))
                return;
            close();
            writeFile(released, {});
        });
        analyzerWatch.start(20);
    }

    ModelingRunner runner(testCommands(), host, masks, runnerOptions(engineEnv()));
    const ModelingOutcome outcome = QCoro::waitFor(runner.run(job, session));
    analyzerWatch.stop();
    if (open) {
        open->dispose();
        delete open.data();
    }
    QVERIFY2(closed, "the session was not closed during the step");
    QCOMPARE(outcome.status, ModelingJobStatus::Cancelled);
    QVERIFY(!outcome.failureReason);
    // Nothing was told of the prepared masks or the training, which would read the session or need it.
    for (const QString &line : std::as_const(_sessionLines)) {
        QVERIFY2(!(line.startsWith(u"modeling masks:"_s) && line.endsWith(u" prepared)"_s)) && !line.startsWith(u"start 3dgs modeling"_s)
                     && !line.startsWith(u"start pre-processing"_s) && !line.startsWith(u"error"_s),
                 qPrintable(line));
    }
    QVERIFY(!QFileInfo::exists(project + u"/output"_s));
}

// A 360 job trained on a kept alignment of cut views that left a panorama out: the job names it, on
// its note and in its log, as the run that aligned did; the masks of the panorama left out are
// skipped, and a mask named for a panorama the project does not have is named as not used. Run
// again, the reused mask build says the same. The project is made by hand: three small panoramas
// cut by the alignment's own step, a model of two of them.
void TstModelingRunner::keptPanoramaAlignmentNamesWhatItLeftOut()
{
    ZORV_REQUIRE_TOOLS("ffmpeg");
    const QString project = _profile->path(u"projects/kept-360"_s);
    const QString input = TrainingMaskService::inputDir(project);
    const QString images = TrainingMaskService::imagesDir(project);
    const QString masks = TrainingMaskService::maskInputDir(project);
    const SyntheticScene scene(/*room=*/true);
    const QStringList panoramas{u"set/a.jpg"_s, u"set/b.jpg"_s, u"set/grey.jpg"_s};
    std::vector<CutPanorama> inModel;
    QList<PipelineStep> cutting;
    for (int i = 0; i < panoramas.size(); ++i) {
        const QString &name = panoramas[i];
        const QVector3D centre(float(i) * 0.5f, 1.5f, 2.0f);
        QVERIFY(QDir().mkpath(QFileInfo(input + u'/' + name).absolutePath())
                && QDir().mkpath(QFileInfo(masks + u'/' + name).absolutePath()));
        QVERIFY(scene.renderPanorama(centre, 256, 128).save(input + u'/' + name, "JPG", 95));
        QVERIFY(scene.renderPanoramaMask(centre, 256, 128, 4).save(masks + u'/' + name + u".png"_s, "PNG"));
        cutting << Panorama360V2PreprocessingService::viewCuttingStep(input, images, name);
        if (name != u"set/grey.jpg"_s)
            inModel.push_back({name, centre, {}});
    }
    QImage stray(256, 128, QImage::Format_Grayscale8);
    stray.fill(255);
    QVERIFY(stray.save(masks + u"/set/gone.jpg.png"_s, "PNG"));
    ToolPipeline pipeline(testCommands());
    QVERIFY(QCoro::waitFor(pipeline.runSteps(cutting, [](const QString &) {})).ok);
    // What the alignment keeps: the kept panoramas' views alone, in the model and in colmap/images.
    const SparseModel model = cutViewModel(inModel);
    QVERIFY(model.write(project + u"/colmap/panorama/sparse/0"_s));
    QVERIFY(model.write(project + u"/colmap/sparse/0"_s));
    for (int view = 0; view < 8; ++view)
        QVERIFY(QFile::remove(images + u'/' + PanoramaViewAlignment::cutViewName(u"set/grey.jpg"_s, view)));
    QVERIFY((MaskSettings{MaskPurpose::Remove, false, true, std::nullopt}.save(project)));

    const QString note = u"2 of 3 panoramas aligned; left out: set/grey.jpg"_s;
    const QString skipped = u"🎭 Skipped the masks of panoramas the alignment left out (1): set/grey.jpg"_s;
    const QString unused = u"🎭 Not used: masks that match no panorama in colmap/input (1): set/gone.jpg.png"_s;
    startQueue(engineEnv());
    for (const bool again : {false, true}) {
        _watch = {};
        const ModelingJobRef job = enqueue(project, AlignMode::Reuse, /*alignOnly=*/false, std::nullopt,
                                           JobMaskSnapshot{/*alignMasks=*/false, /*modeling=*/true, u"ignore"_s},
                                           /*panorama360=*/true);
        QVERIFY(waitForEnd(job));
        const QString log = _watch.logAtTraining;
        QVERIFY2(job->status == ModelingJobStatus::Completed,
                 qPrintable(job->failureReason.value_or(StoredText(u"?"_s)).text() + u"\n"_s + log.right(3000)));
        QVERIFY2(log.contains(u"♻️ Reusing 16 training masks"_s) == again, qPrintable(log.right(3000)));
        QVERIFY2(log.contains(u"⚠️ The kept alignment: "_s + note), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(skipped), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(unused), qPrintable(log.right(3000)));
        QVERIFY(job->note);
        QCOMPARE(job->note->text(), note);
        QCOMPARE(job->note->key(), u"queue_note_panoramas_left_out"_s);
        QVERIFY2(cardOf(job).statusLine.contains(note), qPrintable(cardOf(job).statusLine));
        QVERIFY2(_sessionLines.contains(u"modeling job "_s + job->id + u" completed ("_s + note + u')'),
                 qPrintable(_sessionLines.join(u'\n')));
    }
    // Both runs' lines are in the job's log files too.
    QString files;
    for (const QFileInfo &file : QDir(project + u"/log"_s).entryInfoList(QDir::Files))
        files += QString::fromUtf8(readFile(file.absoluteFilePath()));
    QCOMPARE(files.count(skipped), 2);
    QCOMPARE(files.count(unused), 2);
    QCOMPARE(files.count(u"⚠️ The kept alignment: "_s + note), 2);
}

#include "tst_modeling_runner.moc"
