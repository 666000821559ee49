#include "modeling/training_detail_controller.h"

#include "core/qml_service.h"

namespace zorv {

RunningViewAnalytics::RunningViewAnalytics(QueueScreenHost *host, QObject *parent)
    : QObject(parent)
    , _host(host)
{
}

RunningViewAnalytics *RunningViewAnalytics::create(QQmlEngine *, QJSEngine *)
{
    if (RunningViewAnalytics *shared = qmlService<RunningViewAnalytics>())
        return shared;
    return new RunningViewAnalytics(nullptr);
}

void RunningViewAnalytics::amplitude(const QString &name) const
{
    if (_host)
        _host->analytics().amplitude(name);
}

TrainingDetailController::TrainingDetailController(QObject *parent)
    : QObject(parent)
{
}

void TrainingDetailController::setSession(ModelingSession *session)
{
    if (_session == session)
        return;
    for (const auto &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _session = session;
    if (session) {
        _connections = {
            connect(session, &ModelingSession::phaseChanged, this, &TrainingDetailController::refresh),
            connect(session, &ModelingSession::livePlanChanged, this, &TrainingDetailController::refresh),
            connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); }),
        };
    }
    emit sessionChanged();
    refresh();
}

void TrainingDetailController::setAnalytics(RunningViewAnalytics *analytics)
{
    if (_analytics == analytics)
        return;
    _analytics = analytics;
    emit analyticsChanged();
}

bool TrainingDetailController::isTabbed(ModelingPhase phase, const std::optional<LivePreviewPlan> &plan)
{
    const bool livePhase = phase == ModelingPhase::PreparingMasks || phase == ModelingPhase::Training
                           || phase == ModelingPhase::Finishing;
    return livePhase && plan && plan->enabled && plan->interactive;
}

void TrainingDetailController::refresh()
{
    const bool tabbed = _session && isTabbed(_session->phase(), _session->livePlan());
    if (tabbed == _tabbed)
        return;
    _tabbed = tabbed;
    emit tabbedChanged();
}

void TrainingDetailController::select(bool preview)
{
    if (preview == _showPreview)
        return;
    _showPreview = preview;
    emit showPreviewChanged();
    if (_analytics)
        _analytics->amplitude(preview ? QStringLiteral("live_preview_tab_preview") : QStringLiteral("live_preview_tab_log"));
}

} // namespace zorv
