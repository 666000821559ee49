/*
 * Keeps the state of one job run and carries stop requests to whatever step is running. Phase,
 * live preview and viewer address go through setters that signal only a real change, and none once
 * the session is disposed. A stop can come before or after a step offers its hook: cancel() runs a
 * hook already stored, while setCancelHook() runs one that arrives too late, so either order stops
 * the step.
 */
#include "modeling/modeling_session.h"

#include "core/logging.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Indexed by the enum's value, so the order must match ModelingPhase: Training is 4 and gives
// "training".
const char *const kPhaseNames[] = {"queued", "preparing", "aligning", "preparingMasks", "training", "finishing", "finished"};

// A hook run at once by setCancelHook: nobody awaits it, so its failure is only logged.
QCoro::Task<void> runDetached(ModelingSession::CancelHook hook)
{
    try {
        // `hook` is held by value in this coroutine's frame, so the callable and its captures live
        // until the awaited stop ends.
        co_await hook();
    } catch (const std::exception &error) {
        qCWarning(lcModeling) << "late stop of a modeling step failed:" << error.what();
    } catch (...) {
        qCWarning(lcModeling) << "late stop of a modeling step failed";
    }
}

} // namespace

QString modelingPhaseName(ModelingPhase phase)
{
    return QString::fromLatin1(kPhaseNames[static_cast<int>(phase)]);
}

QString modelingPhaseText(ModelingPhase phase)
{
    return u"ModelingPhase."_s + modelingPhaseName(phase);
}

ModelingSession::ModelingSession(CommandService &commands, const ParserFactory &parser, QObject *parent,
                                 Analytics logAnalytics)
    : QObject(parent)
    , _steps(std::make_unique<ProcessingStepController>())
    , _timer(std::make_unique<TaskTimerController>())
{
    LogController::ProgressParser lineParser;
    // The total is read at each call because it is still 0 here and is set later through
    // setTotalSteps().
    if (parser)
        lineParser = parser(*_steps, [this] { return _totalSteps; });
    _log = LogController::forJob(commands, std::move(lineParser), {}, std::move(logAnalytics));
}

ModelingSession::~ModelingSession() = default;

void ModelingSession::setPhase(ModelingPhase phase)
{
    if (_phase == phase || _disposed)
        return;
    _phase = phase;
    emit phaseChanged();
}

void ModelingSession::setLivePlan(std::optional<LivePreviewPlan> plan)
{
    if (_livePlan == plan || _disposed)
        return;
    _livePlan = std::move(plan);
    emit livePlanChanged();
}

void ModelingSession::setLiveSnapshot(std::optional<LivePreviewSnapshot> snapshot)
{
    if (_liveSnapshot == snapshot || _disposed)
        return;
    _liveSnapshot = std::move(snapshot);
    emit liveSnapshotChanged();
}

void ModelingSession::setViewerUrl(std::optional<QUrl> url)
{
    if (_viewerUrl == url || _disposed)
        return;
    _viewerUrl = std::move(url);
    emit viewerUrlChanged();
}

bool ModelingSession::setCancelHook(CancelHook hook)
{
    if (!_cancelRequested) {
        _cancelHook = std::move(hook);
        return true;
    }
    // The stop came before this step could offer its own: stop it now rather than let it run to
    // its end and be taken for a finished step.
    _cancelHook = nullptr;
    if (hook)
        QCoro::connect(runDetached(std::move(hook)), QCoreApplication::instance(), [] {});
    return false;
}

QCoro::Task<void> ModelingSession::cancel(bool keepPartial)
{
    if (_cancelRequested)
        co_return;
    // Set before the signal and the await, so a hook offered during either is run at once, not
    // stored.
    _cancelRequested = true;
    _keepPartial = keepPartial;
    if (!_stopping) {
        _stopping = true;
        emit stoppingChanged();
    }
    // Moved to a local first: clearCancelHook() during the await cannot destroy the running
    // callable, and a throw leaves no hook stored.
    CancelHook hook = std::exchange(_cancelHook, nullptr);
    if (hook)
        co_await hook();
}

void ModelingSession::dispose()
{
    if (_disposed)
        return;
    _timer->stopTask();
    // From here the setters that signal return early.
    _disposed = true;
}

} // namespace zorv
