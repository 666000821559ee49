/*
 * Turns explorer actions into drawable menu items, shows them and runs the picked action.
 * showExplorerMenu builds the items, passes them with an answer callback to the presenter held by
 * the ExplorerMenus singleton, or to presentInQml when none is set, and suspends until the
 * callback delivers an index. Items keep the order and count of the actions, so one index
 * addresses both lists. In the QML path a relay object owned by the menu item carries the answer,
 * so a menu destroyed unanswered still resumes the coroutine.
 */
#include "workspace/explorer_menu.h"

#include "core/logging.h"
#include "core/qml_screen.h"
#include "ui/dialog_host.h"
#include "workspace/explorer_palette.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QJSValue>
#include <QPromise>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace zorv {

QList<ExplorerMenuItem> explorerMenuItems(const QList<ExplorerAction> &actions)
{
    QList<ExplorerMenuItem> items;
    items.reserve(actions.size());
    for (int i = 0; i < actions.size(); ++i) {
        const ExplorerAction &action = actions[i];
        ExplorerMenuItem item;
        item.label = action.label;
        item.icon = action.icon;
        item.iconColor = action.destructive ? ExplorerPalette::destructive() : ExplorerPalette::grey();
        // Destructive wins over primary for the colour; an action with both flags is still drawn
        // bold.
        if (action.destructive)
            item.labelColor = ExplorerPalette::destructive();
        else if (action.primary)
            item.labelColor = ExplorerPalette::bright();
        else
            item.labelColor = ExplorerPalette::grey();
        item.bold = action.primary;
        // Only the first of a run of destructive actions gets the divider: flags false, true, true
        // put one before index 1 alone. The test of i also guards the access to the previous
        // action.
        item.dividerBefore = action.destructive && i > 0 && !actions[i - 1].destructive;
        items.append(item);
    }
    return items;
}

QVariantList explorerMenuModel(const QList<ExplorerMenuItem> &items)
{
    QVariantList model;
    model.reserve(items.size());
    for (const ExplorerMenuItem &item : items) {
        model.append(QVariantMap{{QStringLiteral("label"), item.label},
                                 {QStringLiteral("icon"), item.icon},
                                 {QStringLiteral("iconColor"), item.iconColor},
                                 {QStringLiteral("labelColor"), item.labelColor},
                                 {QStringLiteral("bold"), item.bold},
                                 {QStringLiteral("dividerBefore"), item.dividerBefore}});
    }
    return model;
}

QList<ExplorerAction> explorerActionsFromJs(const QJSValue &actions)
{
    QList<ExplorerAction> result;
    if (!actions.isArray())
        return result;
    const int length = actions.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < length; ++i) {
        const QJSValue entry = actions.property(quint32(i));
        // Skipped entries leave no gap: when the middle one of three is dropped, the third becomes
        // index 1, and that is the index the menu answers with.
        if (!entry.isObject())
            continue;
        ExplorerAction action;
        action.label = entry.property(QStringLiteral("label")).toString();
        // An undefined value converts to the text "undefined", so the empty test alone would let
        // an entry without a label through.
        if (action.label.isEmpty() || entry.property(QStringLiteral("label")).isUndefined())
            continue;
        const QJSValue icon = entry.property(QStringLiteral("icon"));
        // Null and undefined would otherwise become icon names spelled "null" and "undefined".
        action.icon = icon.isUndefined() || icon.isNull() ? QString() : icon.toString();
        action.primary = entry.property(QStringLiteral("primary")).toBool();
        action.destructive = entry.property(QStringLiteral("destructive")).toBool();
        const QJSValue callback = entry.property(QStringLiteral("onSelected"));
        if (callback.isCallable()) {
            // Captures are const in this lambda while QJSValue::call is not, hence the copy. A
            // script exception comes back as an error value and is logged here; it does not reach
            // the menu's coroutine.
            action.onSelected = [callback] {
                QJSValue callable = callback;
                const QJSValue outcome = callable.call();
                if (outcome.isError())
                    qCWarning(lcWorkspace) << "explorer action failed:" << outcome.toString();
            };
        }
        result.append(action);
    }
    return result;
}

QCoro::Task<> showExplorerMenu(QPointer<QQuickItem> context, QPointF position, QList<ExplorerAction> actions)
{
    if (actions.isEmpty())
        co_return;
    const QList<ExplorerMenuItem> items = explorerMenuItems(actions);
    // Shared because std::function needs a copyable callable and QPromise can only be moved. The
    // coroutine frame keeps its own reference, so a presenter that drops the callback uncalled
    // leaves the wait below pending for good.
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> answered = promise->future();
    promise->start();
    // Exactly one answer counts, also when a presenter calls back twice.
    auto answer = [promise](int index) {
        if (promise->future().isFinished())
            return;
        promise->addResult(index);
        promise->finish();
    };
    ExplorerMenus &menus = ExplorerMenus::instance();
    if (menus.presenter())
        menus.presenter()(context.data(), position, items, answer);
    else
        ExplorerMenus::presentInQml(context.data(), position, items, answer, menus.dialogHost());
    // A presenter may answer before returning; the future is then already finished and the wait
    // simply yields its result.
    const int index = co_await answered;
    // The actions were taken by value and live in the coroutine frame, so they outlast the wait
    // even if the row is gone. The range test makes -1, or an index outside the list, run nothing.
    if (index >= 0 && index < actions.size() && actions[index].onSelected)
        actions[index].onSelected();
    // Emitted after the action has run, and for dismissals too, but not for an empty list, which
    // returned earlier.
    emit ExplorerMenus::instance().menuClosed(index);
}

ExplorerMenus &ExplorerMenus::instance()
{
    static ExplorerMenus *menus = new ExplorerMenus;  // lives as long as the process
    return *menus;
}

void ExplorerMenus::useDialogHost(const DialogHost *host)
{
    _host = host;
}

const DialogHost *ExplorerMenus::dialogHost() const
{
    return _host;
}

ExplorerMenus *ExplorerMenus::create(QQmlEngine *, QJSEngine *)
{
    ExplorerMenus *menus = &instance();
    // Without this the QML engine would take ownership of the object and delete it on teardown,
    // leaving instance() with a dangling pointer.
    QJSEngine::setObjectOwnership(menus, QJSEngine::CppOwnership);
    return menus;
}

void ExplorerMenus::show(QQuickItem *context, QPointF globalPosition, const QJSValue &actions)
{
    // A QCoro task starts running when called and goes on after its handle is dropped, so ignoring
    // the result does not cancel the menu.
    showExplorerMenu(QPointer<QQuickItem>(context), globalPosition, explorerActionsFromJs(actions));
}

// Hands the menu's answer to its waiting caller once. Owned by the menu item; a menu destroyed
// without an answer (the window closing) counts as dismissed.
class ExplorerMenuRelay : public QObject
{
    Q_OBJECT

public:
    ExplorerMenuRelay(std::function<void(int)> answer, QQuickItem *menu)
        : QObject(menu)
        , _answer(std::move(answer))
        , _menu(menu)
    {
    }
    ~ExplorerMenuRelay() override
    {
        // Still set only when onAnswered never ran, so this cannot answer a second time.
        if (_answer)
            _answer(-1);
    }

public slots:
    void onAnswered(int index)
    {
        if (!_answer)
            return;
        // The member is emptied before the call, so neither a repeated signal nor the destructor
        // can answer again.
        const auto answer = std::exchange(_answer, {});
        answer(index);
        if (_menu)
            _menu->deleteLater();
    }

private:
    std::function<void(int)> _answer;
    QPointer<QQuickItem> _menu;
};

void ExplorerMenus::presentInQml(QQuickItem *context, QPointF position, const QList<ExplorerMenuItem> &items,
                                 std::function<void(int)> answer, const DialogHost *fallback)
{
    QQuickWindow *window = context ? context->window() : nullptr;
    // Window and engine fall back separately: a context item outside any window can still supply
    // its engine.
    if (!window && fallback)
        window = fallback->window();
    QQuickItem *parent = window ? window->contentItem() : nullptr;
    QQmlEngine *engine = context ? qmlEngine(context) : nullptr;
    if (!engine && fallback)
        engine = fallback->engine();
    if (!parent || !engine) {
        qCWarning(lcWorkspace) << "explorer menu without a window: answered as dismissed";
        // Each early exit must answer, or showExplorerMenu would wait forever.
        answer(-1);
        return;
    }
    // The menu becomes a child of the content item, so the anchor must be in its coordinates: with
    // the content item's origin at global (100, 50), position (340, 210) becomes (240, 160).
    const QPointF local = parent->mapFromGlobal(position);
    QQmlComponent component(engine, qmlScreenUrl(u"workspace/ExplorerMenu.qml"), QQmlComponent::PreferSynchronous);
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("items"), explorerMenuModel(items)},
         {QStringLiteral("anchorX"), local.x()},
         {QStringLiteral("anchorY"), local.y()}});
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        qCWarning(lcWorkspace) << "explorer menu failed to load:" << component.errorString();
        // Either null, which delete ignores, or a root object that is not an item and has no owner
        // yet.
        delete object;
        answer(-1);
        return;
    }
    // The parent item puts the menu into the scene; the QObject parent owns it, so a closing
    // window deletes it and the relay then reports a dismissal.
    item->setParentItem(parent);
    item->setParent(parent);
    auto *relay = new ExplorerMenuRelay(std::move(answer), item);
    // Connected by name because the signal is declared in QML, where C++ has no member pointer for
    // it. This has to precede open, or an answer given while opening would be lost.
    QObject::connect(item, SIGNAL(answered(int)), relay, SLOT(onAnswered(int)));
    QMetaObject::invokeMethod(item, "open");
}

} // namespace zorv

#include "explorer_menu.moc"
