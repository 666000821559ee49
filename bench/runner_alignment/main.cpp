// The modeling runner's alignment against the same COLMAP commands run by a plain shell script on
// the same photos. An align-only job runs through the runner (plan, input scan, clearing the old
// model, the COLMAP pipeline through the tools launcher, keeping the alignment in the history);
// every COLMAP command it ran is recorded as the launcher handed it to COLMAP, and a shell script
// then runs exactly those commands, one after another, on a fresh copy of the project at the same
// path. The two alternate so that both see the same machine load.
//
//   bench_runner_alignment [views=16] [rounds=5] [width=480]
//
// Prints each round and the medians, and the ratio runner / script.

#include "synthetic_scene.h"

#include "core/platform_paths.h"
#include "modeling/modeling_job.h"
#include "modeling/modeling_runner.h"
#include "modeling/modeling_session.h"
#include "system/command_service.h"
#include "training/training_settings.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <vector>

using namespace zorv;
using zorv::test::SyntheticScene;

namespace {

bool writeText(const QString &path, const QByteArray &text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

// A fresh project at `project` holding only the photos.
bool freshProject(const QString &project, const QList<QImage> &photos)
{
    QDir(project).removeRecursively();
    const QString input = project + QStringLiteral("/colmap/input/input1");
    if (!QDir().mkpath(input))
        return false;
    for (int i = 0; i < photos.size(); ++i) {
        if (!photos[i].save(input + QStringLiteral("/view_%1.jpg").arg(i, 2, 10, QLatin1Char('0')), "JPG", 95))
            return false;
    }
    return true;
}

bool copyTree(const QString &from, const QString &to)
{
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !(QDir().mkpath(target) && copyTree(entry.filePath(), target))
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The runner's surroundings for an alignment-only job without masks: the engine counts as
// installed, the session log is quiet and no mask set exists.
class BenchRunnerHost final : public ModelingRunnerHost
{
public:
    [[nodiscard]] bool engineInstalled() const override { return true; }
    [[nodiscard]] std::optional<QString> engineVersion() const override { return std::nullopt; }
    [[nodiscard]] bool livePreviewEnabled() const override { return false; }
    QCoro::Task<QString> stampProject(qint64) override { co_return QString(); }
    void sessionLog(LogLevel, const QString &) override {}
    void errorReport(const QString &, const QString &error) override
    {
        std::fprintf(stderr, "runner error: %s\n", qPrintable(error));
    }
};

class NoRunnerMasks final : public RunnerMasks
{
public:
    [[nodiscard]] std::optional<MaskSetInfo> maskSet(const QString &, const QString &) const override { return std::nullopt; }
    QCoro::Task<int> fillMissingAlignmentMasks(QString, std::optional<QStringList>, QString) override { co_return 0; }
    QCoro::Task<EngineMaskBuild> buildEngineMasks(QString, std::function<void(const QString &)>, QString,
                                                  std::optional<Json>) override
    {
        throw EngineMaskBuildFailure(StoredText(QStringLiteral("no masks in this bench")));
        co_return EngineMaskBuild{};
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int views = argc > 1 ? std::max(4, atoi(argv[1])) : 16;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int width = argc > 3 ? std::max(160, atoi(argv[3])) : 480;
    const int height = width * 3 / 4;

    if (!QFile::exists(QStringLiteral("/usr/bin/colmap"))) {
        std::fprintf(stderr, "COLMAP is not installed\n");
        return 1;
    }
    QTemporaryDir root;
    QStandardPaths::setTestModeEnabled(true);
    PlatformPaths::setRoot(root.path());
    qunsetenv("ZORV_COLMAP_VOCAB_TREE");

    // The tools folder's launcher; the COLMAP it runs records each command line and runs COLMAP.
    const QString bin = root.path() + QStringLiteral("/app_support/bin");
    QDir().mkpath(bin + QStringLiteral("/colmap"));
    QFile::link(QStringLiteral(ZORV_SOURCE_TOOLS "/colmap/colmap"), bin + QStringLiteral("/colmap/colmap"));
    const QString record = root.path() + QStringLiteral("/commands.txt");
    const QString recorder = root.path() + QStringLiteral("/recording_colmap.sh");
    // Besides each command line, the folders the command writes into, which the studio makes
    // before it runs the command (mkdir costs nothing next to COLMAP, but a script without it fails).
    writeText(recorder,
              "#!/bin/bash\n"
              "{\n"
              "  prev=\n"
              "  for a in \"$@\"; do\n"
              "    case \"$prev\" in\n"
              "      --output_path) printf 'mkdir -p %q\\n' \"$a\" ;;\n"
              "      --database_path) printf 'mkdir -p %q\\n' \"$(dirname \"$a\")\" ;;\n"
              "    esac\n"
              "    prev=$a\n"
              "  done\n"
              "  printf 'cd %q && QT_QPA_PLATFORM=offscreen /usr/bin/colmap' \"$PWD\"; printf ' %q' \"$@\"; printf '\\n'\n"
              "} >> \""
                  + record.toLocal8Bit() + "\"\nexec /usr/bin/colmap \"$@\"\n",
              /*executable=*/true);
    qputenv("ZORV_COLMAP_BIN", recorder.toLocal8Bit());

    const SyntheticScene scene;
    QList<QImage> photos;
    for (const auto &camera : SyntheticScene::arc(views, 6.0, 2.2, 100.0))
        photos << scene.render(camera, width, height, /*focal=*/width * 1.2);

    const QString project = root.path() + QStringLiteral("/project");
    const TrainingSettings settings = *TrainingSettings::fromJson(Json::parse(R"({"model":"default",
        "align":{"use_gpu":false,"feature_extractor":{"SiftExtraction.max_num_features":"2048"},
                 "sequential_matcher":{"SequentialMatching.overlap":"5"}},"modeling":{}})"));

    const QString script = root.path() + QStringLiteral("/plain.sh");
    const QString lists = project + QStringLiteral("/colmap/distorted/image_lists");
    const QString keptLists = root.path() + QStringLiteral("/image_lists");
    int commandCount = 0;

    // One align-only job through the runner; its COLMAP commands become the plain script.
    const auto runRunner = [&](int round) -> std::optional<double> {
        if (!freshProject(project, photos))
            return std::nullopt;
        QFile::remove(record);
        auto job = std::make_shared<ModelingJob>();
        job->id = QStringLiteral("bench-%1").arg(round);
        job->projectPath = project;
        job->projectName = QStringLiteral("bench");
        job->alignMode = AlignMode::Realign;
        job->alignOnly = true;
        job->customized = true;
        job->training = AppliedTrainingSettings(std::nullopt, settings, QDateTime::currentDateTimeUtc());
        BenchRunnerHost host;
        NoRunnerMasks masks;
        CommandService programs;
        ModelingRunner runner(programs, host, masks);
        ModelingSession session(programs);
        QElapsedTimer timer;
        timer.start();
        const ModelingOutcome outcome = QCoro::waitFor(runner.run(job, &session));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        session.dispose();
        if (outcome.status != ModelingJobStatus::Completed) {
            std::fprintf(stderr, "runner alignment failed: %s\n", qPrintable(outcome.failureReason.value_or(StoredText()).text()));
            return std::nullopt;
        }
        QFile commands(record);
        if (!commands.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray lines = commands.readAll();
        commandCount = int(lines.count(QByteArrayView("/usr/bin/colmap")));
        // Exit codes are not checked line by line: the runner, too, goes on after COLMAP's answer
        // to a question it does not know ("version"); the model at the end says whether it worked.
        writeText(script, "#!/bin/bash\n" + lines, /*executable=*/true);
        // The image lists the studio wrote for extraction are inputs of the commands, not COLMAP work.
        QDir(keptLists).removeRecursively();
        QDir().rename(lists, keptLists);
        return seconds;
    };
    // The recorded commands on a fresh copy of the photos at the same path.
    const auto runScript = [&]() -> std::optional<double> {
        if (!freshProject(project, photos))
            return std::nullopt;
        if (!QDir().mkpath(lists) || !copyTree(keptLists, lists))
            return std::nullopt;
        QElapsedTimer timer;
        timer.start();
        QProcess shell;
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.setStandardOutputFile(QProcess::nullDevice());
        shell.start(QStringLiteral("/bin/bash"), {script});
        shell.waitForFinished(-1);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (shell.exitStatus() != QProcess::NormalExit || !QFile::exists(project + QStringLiteral("/colmap/sparse/0/images.bin"))) {
            std::fprintf(stderr, "plain script made no model\n");
            return std::nullopt;
        }
        return seconds;
    };

    // Even rounds run the runner first, odd rounds the script first (with the commands of the
    // round before), so neither side always finds the caches warm.
    std::vector<double> runnerTimes, scriptTimes;
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> r, s;
        if (round % 2 == 0) {
            r = runRunner(round);
            s = r ? runScript() : std::nullopt;
        } else {
            s = runScript();
            r = s ? runRunner(round) : std::nullopt;
        }
        if (!r || !s)
            return 1;
        runnerTimes.push_back(*r);
        scriptTimes.push_back(*s);
        std::printf("round %d: runner %.2f s, script %.2f s (%d COLMAP commands)\n", round + 1, *r, *s, commandCount);
        std::fflush(stdout);
    }
    const double r = median(runnerTimes);
    const double s = median(scriptTimes);
    std::printf("views %d at %dx%d, %d rounds: runner median %.2f s, script median %.2f s, ratio %.3f\n", views, width,
                height, rounds, r, s, r / s);
    return 0;
}
