#pragma once

#include "modeling/modeling_session.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include <optional>

namespace zorv {

// What the live viewer view shows of a running job: the engine's viewer address once the engine
// has announced it, and the training step for the status chip. Follows the session's address,
// plan and step.
class LiveViewerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zorv::ModelingSession *session READ session WRITE setSession NOTIFY sessionChanged FINAL)
    // Empty until the engine has printed its viewer line.
    Q_PROPERTY(QUrl viewerUrl READ viewerUrl NOTIFY viewerUrlChanged FINAL)
    Q_PROPERTY(bool hasViewer READ hasViewer NOTIFY viewerUrlChanged FINAL)
    Q_PROPERTY(QString stepText READ stepText NOTIFY stepTextChanged FINAL)

public:
    explicit LiveViewerController(QObject *parent = nullptr);

    [[nodiscard]] ModelingSession *session() const { return _follow.session(); }
    void setSession(ModelingSession *session);
    [[nodiscard]] QUrl viewerUrl() const { return _viewerUrl; }
    [[nodiscard]] bool hasViewer() const { return _viewerUrl.isValid() && !_viewerUrl.isEmpty(); }
    [[nodiscard]] QString stepText() const { return _stepText; }

    // "live_preview.step_of" with the step and total, or "live_preview.step" without a total;
    // both numbers with thousands separated by commas (12,500).
    [[nodiscard]] static QString stepLabel(int step, std::optional<int> total);
    // Whether the page made for `viewer` may go to `target`: "about:" pages and the viewer's own
    // host and port only; no target, nothing.
    [[nodiscard]] Q_INVOKABLE static bool allowed(const QUrl &viewer, const QUrl &target);

signals:
    void sessionChanged();
    void viewerUrlChanged();
    void stepTextChanged();

private:
    void refresh();

    SessionFollow _follow;
    QUrl _viewerUrl;
    QString _stepText;
};

} // namespace zorv
