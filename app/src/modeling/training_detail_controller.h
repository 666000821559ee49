#pragma once

#include "analytics/analytics.h"
#include "modeling/modeling_session.h"
#include "modeling/queue_screen_host.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace zorv {

// The analytics sink of the running views, as QML reaches it: the one the shell registered over
// the queue screens' host, or a quiet one.
class RunningViewAnalytics : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Not default-constructible: QML must make it through create().
    // `host` outlives this; null: events go nowhere.
    explicit RunningViewAnalytics(QueueScreenHost *host, QObject *parent = nullptr);
    static RunningViewAnalytics *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void amplitude(const QString &name) const;

private:
    QueueScreenHost *_host;
};

// The lower half of a running job's progress view: the job log alone, or, while the run offers
// an interactive live viewer, tabs between that viewer and the log. The tab choice lives as long
// as this controller (the area on screen) and starts on the viewer.
class TrainingDetailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zorv::ModelingSession *session READ session WRITE setSession NOTIFY sessionChanged FINAL)
    Q_PROPERTY(zorv::RunningViewAnalytics *analytics READ analytics WRITE setAnalytics NOTIFY analyticsChanged FINAL)
    Q_PROPERTY(bool tabbed READ tabbed NOTIFY tabbedChanged FINAL)
    Q_PROPERTY(bool showPreview READ showPreview NOTIFY showPreviewChanged FINAL)

public:
    explicit TrainingDetailController(QObject *parent = nullptr);

    [[nodiscard]] ModelingSession *session() const { return _follow.session(); }
    void setSession(ModelingSession *session);
    [[nodiscard]] RunningViewAnalytics *analytics() const { return _analytics; }
    void setAnalytics(RunningViewAnalytics *analytics);
    [[nodiscard]] bool tabbed() const { return _tabbed; }
    [[nodiscard]] bool showPreview() const { return _showPreview; }

    // Picks the preview (true) or log tab; choosing the tab already shown does nothing.
    Q_INVOKABLE void select(bool preview);

    // Preparing masks, training or finishing, with a plan that is enabled and interactive.
    [[nodiscard]] static bool isTabbed(ModelingPhase phase, const std::optional<LivePreviewPlan> &plan);

signals:
    void sessionChanged();
    void analyticsChanged();
    void tabbedChanged();
    void showPreviewChanged();

private:
    void refresh();

    SessionFollow _follow;
    QPointer<RunningViewAnalytics> _analytics;
    bool _tabbed = false;
    bool _showPreview = true;
};

} // namespace zorv
