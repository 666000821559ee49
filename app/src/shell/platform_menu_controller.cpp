/*
 * Keeps the application menus in three forms: the model with its callable entries, the list that
 * QML draws, and a map from entry id to enabled state. A rebuild makes the model anew and derives
 * the other two, announcing each only when it differs from what was shown. A state refresh skips
 * the drawn list. Triggering an entry goes by id through the current model.
 */
#include "shell/platform_menu_controller.h"

#include "core/build_info.h"
#include "account/legal_links.h"
#include "core/service_container.h"
#include "core/translations.h"

#include <QCoreApplication>

namespace zorv {

PlatformMenuController::PlatformMenuController(QObject *parent)
    : QObject(parent)
{
    connect(&Translations::instance(), &Translations::localeChanged, this, &PlatformMenuController::rebuild);
    rebuild();
}

void PlatformMenuController::setProjectOpen(bool open)
{
    if (_projectOpen == open)
        return;
    // The flag is stored before the signal and the rebuild, so whoever reads it during either sees
    // the new value.
    _projectOpen = open;
    emit flagsChanged();
    rebuild();
}

void PlatformMenuController::rebuild()
{
    _model = buildAppMenus(this);
    const QVariantList menus = toVariantList(_model);
    // Same titles and entries: only the states may differ (they reach the menus through
    // `enabledItems`), and the drawn menus stay as they are, open or not.
    const auto shape = [](const QVariantList &list) {
        // A menu "File" with one entry of id "a" and title "B" flattens to "File", "a=B". The
        // enabled state is left out, so toggling it alone gives an equal list.
        QStringList out;
        for (const QVariant &menu : list) {
            const QVariantMap map = menu.toMap();
            out << map.value(QStringLiteral("title")).toString();
            for (const QVariant &item : map.value(QStringLiteral("items")).toList())
                out << item.toMap().value(QStringLiteral("id")).toString() + u'=' + item.toMap().value(QStringLiteral("title")).toString();
        }
        return out;
    };
    const bool reshaped = _menus.isEmpty() || shape(menus) != shape(_menus);
    // Stored before the signal, because QML reads `menus` again in response to it.
    _menus = menus;
    if (reshaped)
        emit menusChanged();
    updateStates();
}

void PlatformMenuController::refreshStates()
{
    _model = buildAppMenus(this);
    updateStates();
}

void PlatformMenuController::updateStates()
{
    // Ids share one map across the menus, so they must be unique: a repeated id would keep the
    // last state here, while trigger() runs the first match.
    QVariantMap states;
    for (const AppMenuItem &menu : std::as_const(_model)) {
        for (const AppMenuItem &item : menu.children)
            states.insert(item.id, item.enabled());
    }
    if (states == _enabledItems)
        return;
    _enabledItems = states;
    emit enabledItemsChanged();
}

bool PlatformMenuController::trigger(const QString &id)
{
    for (const AppMenuItem &menu : std::as_const(_model)) {
        for (const AppMenuItem &item : menu.children) {
            if (item.id != id)
                continue;
            // Asked again at the moment of the click, since the state last sent to QML may be out
            // of date.
            if (!item.enabled())
                return false;
            // A copy: the action may rebuild the model it came from.
            const std::function<void()> action = item.action;
            // Nothing may touch `item` or continue the loops after this call, as a rebuild
            // replaces the model they walk.
            action();
            return true;
        }
    }
    return false;
}

QVariantMap PlatformMenuController::aboutInfo() const
{
    return {
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("build"), QStringLiteral(ZORV_BUILD_NUMBER)},
        {QStringLiteral("buildDate"), BuildInfo::buildDateLabel().value_or(QString())},
        {QStringLiteral("contactEmail"), LegalLinks::address(QString::fromLatin1(LinkKeys::contactEmail))},
    };
}

void PlatformMenuController::showAboutDialog()
{
    emit aboutRequested(aboutInfo());
}

} // namespace zorv
