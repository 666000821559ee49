#include "modeling/live_viewer_controller.h"

#include "core/translations.h"

#include <QLocale>

namespace zorv {

LiveViewerController::LiveViewerController(QObject *parent)
    : QObject(parent)
{
    connect(&Translations::instance(), &Translations::localeChanged, this, &LiveViewerController::refresh);
    refresh();
}

void LiveViewerController::setSession(ModelingSession *session)
{
    if (_session == session)
        return;
    for (const auto &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _session = session;
    if (session) {
        _connections = {
            connect(session, &ModelingSession::viewerUrlChanged, this, &LiveViewerController::refresh),
            connect(session, &ModelingSession::livePlanChanged, this, &LiveViewerController::refresh),
            connect(&session->steps(), &ProcessingStepController::modelingStepChanged, this, &LiveViewerController::refresh),
            connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); }),
        };
    }
    emit sessionChanged();
    refresh();
}

QString LiveViewerController::stepLabel(int step, std::optional<int> total)
{
    // The chip reads the same in every language: en_US digit grouping.
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    if (total)
        return Translations::text(QStringLiteral("live_preview.step_of"),
                                  {{QStringLiteral("step"), numbers.toString(step)}, {QStringLiteral("total"), numbers.toString(*total)}});
    return Translations::text(QStringLiteral("live_preview.step"), {{QStringLiteral("step"), numbers.toString(step)}});
}

bool LiveViewerController::allowed(const QUrl &viewer, const QUrl &target)
{
    if (target.isEmpty() || !target.isValid())
        return false;
    if (target.scheme() == QLatin1String("about"))
        return true;
    // Same host and same port as the engine printed them: another port on the same host is
    // another program.
    return !viewer.host().isEmpty() && target.host().compare(viewer.host(), Qt::CaseInsensitive) == 0
           && target.port() == viewer.port();
}

void LiveViewerController::refresh()
{
    const QUrl url = _session ? _session->viewerUrl().value_or(QUrl()) : QUrl();
    if (url != _viewerUrl) {
        _viewerUrl = url;
        emit viewerUrlChanged();
    }
    std::optional<int> total;
    if (_session && _session->livePlan())
        total = _session->livePlan()->totalSteps;
    const QString text = stepLabel(_session ? _session->steps().modelingStep() : 0, total);
    if (text != _stepText) {
        _stepText = text;
        emit stepTextChanged();
    }
}

} // namespace zorv
