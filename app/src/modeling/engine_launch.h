#pragma once

#include "modeling/queue_text.h"
#include "system/command_service.h"
#include "training/training_args_builder.h"

#include <QCoroTask>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zorv {

// The engine's final command line: the edits the runner makes to the plan's training arguments
// between the alignment and the engine start, and the small readers it shares with the alignment
// hand-off. Arguments are a plain list handed to the engine without a shell.
class EngineLaunch
{
public:
    // The element after the first one equal to `flag`; none when the flag is missing or last.
    [[nodiscard]] static std::optional<QString> argValue(const QStringList &args, const QString &flag);

    // Removes the first "--mask-mode" and its value (the next element, unless it begins with "--")
    // and answers that value.
    static std::optional<QString> takeArg(QStringList &args);
    // "--mask-mode", `mode`.
    [[nodiscard]] static QStringList engineMaskArgs(const QString &mode);
    // Tags the "--result-ply-name" and "--export-name" values that end in "_<digits>.ply" with the
    // mask purpose: "mask-keep" for "segment", else "mask-remove" (…_mask-keep_30000.ply).
    static void tagResultName(QStringList &args, const QString &mode);
    // The mask part of the final list: any "--mask-mode" pair of old settings is removed; with a
    // mode, exactly one "--mask-mode" pair is appended and the result name tagged.
    static void applyMaskMode(QStringList &args, const std::optional<QString> &mode);

    // "align" (-s of the alignment options), "data-dir", "result-dir", "dataset" (the first
    // training argument when there is no "--data-dir"), "export-path"; only those present.
    [[nodiscard]] static QList<QPair<QString, QString>> launchPaths(const TrainingLaunchPlan &plan);
    // "{key: value, key: value}".
    [[nodiscard]] static QString mapText(const QList<QPair<QString, QString>> &entries);
    // "[a, b, c]".
    [[nodiscard]] static QString listText(const QStringList &items);

    // "colmap/lidar.ply" of the project.
    [[nodiscard]] static QString lidarPlyPath(const QString &projectFolder);
    // The reason a LiDAR initialisation cannot run ("--init-type" lidar or all without the point
    // cloud); none otherwise. The error is the reason translated now.
    [[nodiscard]] static std::optional<StoredText> lidarInitReason(const QString &projectFolder, const QStringList &args);
    [[nodiscard]] static std::optional<QString> lidarInitError(const QString &projectFolder, const QStringList &args);

    // The failure reason of a non-zero engine exit (`codeText` from describeExitCode).
    [[nodiscard]] static StoredText engineExitReason(const QString &codeText);

    // The largest whole-number sub-folder name of `folder` as decimal text ("01" gives "1"); "0"
    // when the folder is missing or has none.
    [[nodiscard]] static QString maxSparseFolder(const QString &folder);
    // Regular files anywhere under `folder`; 0 when it is missing.
    [[nodiscard]] static int countFiles(const QString &folder);
    // Files directly in `folder` with an image extension; none when missing, empty or unreadable.
    [[nodiscard]] static std::optional<int> countImageFiles(const QString &folder);

    // Images COLMAP registered in the project's newest sparse model ("model_analyzer", started
    // without a shell), else the image files of colmap/images, else none. "Registered images:" wins
    // over "Images:"; a count of 0 falls back to the files.
    static QCoro::Task<std::optional<int>> countColmapImages(QString projectFolder, CommandService &commands,
                                                             std::function<void(const QString &)> sessionLog = {});
    // The model_analyzer output's count, or none ("Registered images: N" first, then "Images: N").
    [[nodiscard]] static std::optional<int> analyzerCount(const QString &output);
};

// Reads every line of engine output on its way to the job log: the interactive viewer's address
// and the engine's loaded-masks count, which it checks against the masks prepared for it.
// Lines arrive whole (CommandService), so neither pattern can be cut across two pieces.
class EngineOutput
{
public:
    // Where the lines go and what they are checked against: the job's log and its session.
    class Target
    {
    public:
        virtual ~Target() = default;
        virtual void jobLog(const QString &line) = 0;
        // The live plan serves a viewer.
        [[nodiscard]] virtual bool interactive() const = 0;
        virtual void setViewerUrl(const QUrl &url) = 0;
        [[nodiscard]] virtual int preparedMasks() const = 0;
    };

    // `target` outlives the output.
    explicit EngineOutput(Target &target);
    // The runner's `_logEngineLine`.
    void logEngineLine(const QString &text);

private:
    Target &_target;
};

// A start failure of the engine; the output handler has already been told why.
struct EngineStartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One run of the training engine: started from the tools folder with the engine environment,
// without a shell, waited for, and stoppable at any moment, also before it has started: a stop that
// arrives while the start is still computing the GPU environment keeps the engine from running at
// all, so the cancel hook can be set before the launch and no stop falls into a gap.
class EngineRun : public QObject
{
    Q_OBJECT

public:
    explicit EngineRun(CommandService &commands, QObject *parent = nullptr);
    ~EngineRun() override;

    // Starts the engine with `args`; every output line (and the GPU line of the environment) goes
    // to `onOutput`. `environment` replaces the engine environment (tests). Answers false when a
    // stop came first and nothing was started; throws EngineStartError when the program does not
    // start.
    QCoro::Task<bool> start(QStringList args, LineSink onOutput,
                            std::optional<QProcessEnvironment> environment = std::nullopt);
    // The exit code once the engine has ended and its last line was delivered (5 s at most); -1
    // when it never started.
    QCoro::Task<int> waitForExit();
    // Stops the engine's whole process tree now, or keeps it from starting.
    QCoro::Task<void> stop();

    [[nodiscard]] bool stopRequested() const { return _stopRequested; }
    [[nodiscard]] QProcess *process() const { return _process.get(); }

private:
    CommandService *_commands;
    std::unique_ptr<QProcess> _process;
    bool _stopRequested = false;
};

} // namespace zorv
