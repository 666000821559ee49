#include "modeling/training_detail_controller.h"

#include "core/service_container.h"
#include "modeling/queue_view_hooks.h"

namespace zorv {

RunningViewAnalytics::RunningViewAnalytics(Analytics analytics, QObject *parent)
    : QObject(parent)
    , _analytics(std::move(analytics))
{
}

RunningViewAnalytics *RunningViewAnalytics::create(QQmlEngine *, QJSEngine *)
{
    const auto *hooks = ServiceContainer::instance().find<QueueScreenHooks>();
    return new RunningViewAnalytics(hooks ? hooks->analytics : Analytics{});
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
