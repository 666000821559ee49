#pragma once

#include "analytics/analytics.h"
#include "modeling/live_preview_records.h"
#include "projects/log_controller.h"
#include "projects/processing_step_controller.h"
#include "projects/task_timer_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

enum class ModelingPhase { Queued, Preparing, Aligning, PreparingMasks, Training, Finishing, Finished };
// "queued", "preparing", "aligning", "preparingMasks", "training", "finishing", "finished".
[[nodiscard]] QString modelingPhaseName(ModelingPhase phase);
// "ModelingPhase.training", …
[[nodiscard]] QString modelingPhaseText(ModelingPhase phase);

// The live state of one running job: made by the queue when the job starts, written by the
// runner, read by the screens, disposed by the queue when the run ends. UI thread only; after
// dispose() nothing writes to it.
class ModelingSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the modeling queue for each run")
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged FINAL)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged FINAL)
    Q_PROPERTY(QUrl viewerUrl READ viewerUrlOrEmpty NOTIFY viewerUrlChanged FINAL)
    Q_PROPERTY(int liveSnapshotStep READ liveSnapshotStep NOTIFY liveSnapshotChanged FINAL)
    Q_PROPERTY(int livePlanTotalSteps READ livePlanTotalSteps NOTIFY livePlanChanged FINAL)
    Q_PROPERTY(zorv::ProcessingStepController *steps READ stepsObject CONSTANT FINAL)
    Q_PROPERTY(zorv::TaskTimerController *timer READ timerObject CONSTANT FINAL)
    Q_PROPERTY(zorv::LogController *log READ logObject CONSTANT FINAL)

public:
    // Stops the outside work that runs now (an alignment pipeline's cancel, the engine's tree
    // kill). May throw; the failure reaches whoever asked for the stop.
    using CancelHook = std::function<QCoro::Task<void>()>;
    // Makes the job log's progress parser over the session's steps and its planned total.
    using ParserFactory = std::function<LogController::ProgressParser(ProcessingStepController &steps,
                                                                      std::function<int()> totalSteps)>;

    // `logAnalytics` receives the job log's button events (copy, clear, open folder); the job
    // log's folder is shown through `commands`.
    explicit ModelingSession(CommandService &commands, const ParserFactory &parser = {}, QObject *parent = nullptr,
                             Analytics logAnalytics = {});
    ~ModelingSession() override;

    // --- the run's figures (written by the runner) -----------------------------------------------
    [[nodiscard]] int totalSteps() const { return _totalSteps; }
    void setTotalSteps(int steps) { _totalSteps = steps; }
    [[nodiscard]] int preparedMasks() const { return _preparedMasks; }
    void setPreparedMasks(int count) { _preparedMasks = count; }

    [[nodiscard]] ProcessingStepController &steps() { return *_steps; }
    [[nodiscard]] TaskTimerController &timer() { return *_timer; }
    [[nodiscard]] LogController &log() { return *_log; }

    [[nodiscard]] ModelingPhase phase() const { return _phase; }
    [[nodiscard]] QString phaseName() const { return modelingPhaseName(_phase); }
    void setPhase(ModelingPhase phase);

    [[nodiscard]] const std::optional<LivePreviewPlan> &livePlan() const { return _livePlan; }
    void setLivePlan(std::optional<LivePreviewPlan> plan);
    [[nodiscard]] const std::optional<LivePreviewSnapshot> &liveSnapshot() const { return _liveSnapshot; }
    void setLiveSnapshot(std::optional<LivePreviewSnapshot> snapshot);
    [[nodiscard]] const std::optional<QUrl> &viewerUrl() const { return _viewerUrl; }
    void setViewerUrl(std::optional<QUrl> url);

    // --- stopping ------------------------------------------------------------------------------
    [[nodiscard]] bool cancelRequested() const { return _cancelRequested; }
    [[nodiscard]] bool keepPartial() const { return _keepPartial; }
    [[nodiscard]] bool stopping() const { return _stopping; }

    // Offers the stop of the step that starts now. When a stop was already asked (before any hook
    // could catch it), the hook is run at once instead of being kept, and the answer is false: the
    // caller's step is being stopped and must end as cancelled.
    bool setCancelHook(CancelHook hook);
    void clearCancelHook() { _cancelHook = nullptr; }
    [[nodiscard]] bool hasCancelHook() const { return static_cast<bool>(_cancelHook); }

    // Asks the run to stop, once: later calls return at once and their `keepPartial` is ignored.
    // Runs the hook when one is set and awaits it; the hook is cleared afterwards, also when it
    // fails, and its failure is passed on.
    QCoro::Task<void> cancel(bool keepPartial = true);

    // Stops the task timer (no more ticks, elapsed back to 0). Called once by the queue.
    void dispose();
    [[nodiscard]] bool disposed() const { return _disposed; }

signals:
    void phaseChanged();
    void stoppingChanged();
    void livePlanChanged();
    void liveSnapshotChanged();
    void viewerUrlChanged();

private:
    [[nodiscard]] QUrl viewerUrlOrEmpty() const { return _viewerUrl.value_or(QUrl()); }
    [[nodiscard]] int liveSnapshotStep() const { return _liveSnapshot ? _liveSnapshot->step : -1; }
    [[nodiscard]] int livePlanTotalSteps() const { return _livePlan ? _livePlan->totalSteps : 0; }
    [[nodiscard]] ProcessingStepController *stepsObject() const { return _steps.get(); }
    [[nodiscard]] TaskTimerController *timerObject() const { return _timer.get(); }
    [[nodiscard]] LogController *logObject() const { return _log.get(); }

    int _totalSteps = 0;
    int _preparedMasks = 0;
    bool _keepPartial = true;
    bool _cancelRequested = false;
    std::unique_ptr<ProcessingStepController> _steps;
    std::unique_ptr<TaskTimerController> _timer;
    ModelingPhase _phase = ModelingPhase::Queued;
    bool _stopping = false;
    std::optional<LivePreviewPlan> _livePlan;
    std::optional<LivePreviewSnapshot> _liveSnapshot;
    std::optional<QUrl> _viewerUrl;
    std::unique_ptr<LogController> _log;
    CancelHook _cancelHook;
    bool _disposed = false;
};

// A screen controller's tie to the running job it shows: the session it follows and the
// connections that keep it current. Following another session (or none) drops the connections to
// the one before. UI thread only.
class SessionFollow
{
public:
    // False (and nothing changes) when `session` is the one followed already; otherwise the old
    // connections go and `connectTo(session)` makes the new ones (not called for none).
    template <typename ConnectTo>
    bool follow(ModelingSession *session, ConnectTo connectTo)
    {
        if (_session == session)
            return false;
        for (const auto &connection : std::as_const(_connections))
            QObject::disconnect(connection);
        _connections.clear();
        _session = session;
        if (session)
            _connections = connectTo(session);
        return true;
    }
    [[nodiscard]] ModelingSession *session() const { return _session; }

private:
    QPointer<ModelingSession> _session;
    QList<QMetaObject::Connection> _connections;
};

} // namespace zorv
