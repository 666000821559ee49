/*
 * Mirrors the followed session's viewer address and training step into cached values for QML. The
 * session's signals, a locale change and a new session all lead to refresh(), which rebuilds both
 * values and emits a change signal only for one that differs. The label and address checks are
 * static and use no session.
 */
#include "modeling/live_viewer_controller.h"

#include "core/translations.h"

#include <QLocale>

namespace zorv {

LiveViewerController::LiveViewerController(QObject *parent)
    : QObject(parent)
{
    // The step text is translated, so a new locale must rebuild it even when the step stays the
    // same.
    connect(&Translations::instance(), &Translations::localeChanged, this, &LiveViewerController::refresh);
    refresh();
}

void LiveViewerController::setSession(ModelingSession *session)
{
    const bool changed = _follow.follow(session, [this](ModelingSession *next) {
        return QList<QMetaObject::Connection>{
            connect(next, &ModelingSession::viewerUrlChanged, this, &LiveViewerController::refresh),
            connect(next, &ModelingSession::livePlanChanged, this, &LiveViewerController::refresh),
            connect(&next->steps(), &ProcessingStepController::modelingStepChanged, this, &LiveViewerController::refresh),
            connect(next, &QObject::destroyed, this, [this] { setSession(nullptr); }),
        };
    });
    if (!changed)
        return;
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
    ModelingSession *session = _follow.session();
    // Without a session the address becomes empty and the label shows step 0 with no total, so
    // nothing of an earlier session lingers.
    const QUrl url = session ? session->viewerUrl().value_or(QUrl()) : QUrl();
    if (url != _viewerUrl) {
        _viewerUrl = url;
        emit viewerUrlChanged();
    }
    std::optional<int> total;
    if (session && session->livePlan())
        total = session->livePlan()->totalSteps;
    const QString text = stepLabel(session ? session->steps().modelingStep() : 0, total);
    if (text != _stepText) {
        _stepText = text;
        emit stepTextChanged();
    }
}

} // namespace zorv
