/*
 * Keeps one derived flag, tabbed, in step with the followed session: its phase and plan signals
 * lead to refresh(), which recomputes the flag and emits only on a change. The chosen tab is held
 * apart from that flag, so the choice survives the tabs going away and coming back. Tab changes
 * also go to the analytics object, which passes them to its host if it has one.
 */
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
    // A session that is destroyed is handled like a switch to no session.
    const bool changed = _follow.follow(session, [this](ModelingSession *next) {
        return QList<QMetaObject::Connection>{
            connect(next, &ModelingSession::phaseChanged, this, &TrainingDetailController::refresh),
            connect(next, &ModelingSession::livePlanChanged, this, &TrainingDetailController::refresh),
            connect(next, &QObject::destroyed, this, [this] { setSession(nullptr); }),
        };
    });
    if (!changed)
        return;
    // The new session may already be in a live phase, so the flag is recomputed now instead of at
    // its next signal.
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
    ModelingSession *session = _follow.session();
    const bool tabbed = session && isTabbed(session->phase(), session->livePlan());
    if (tabbed == _tabbed)
        return;
    _tabbed = tabbed;
    emit tabbedChanged();
}

void TrainingDetailController::select(bool preview)
{
    if (preview == _showPreview)
        return;
    // Stored before the signal, so that handlers reading showPreview see the new tab.
    _showPreview = preview;
    emit showPreviewChanged();
    if (_analytics)
        _analytics->amplitude(preview ? QStringLiteral("live_preview_tab_preview") : QStringLiteral("live_preview_tab_log"));
}

} // namespace zorv
