#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <functional>

class QJSValue;
class QQuickItem;

namespace zorv {

class DialogHost;

// One action of an explorer row: an item of its context menu, or its quick-action button.
// QML gives actions as plain objects with the same names:
//   {label: "…", icon: "delete", primary: false, destructive: true, onSelected: function() {…}}
// `icon` is a glyph name of ExplorerIcon.qml or an image URL.
struct ExplorerAction {
    QString label;
    std::function<void()> onSelected;
    QString icon;
    // The row's default action: bold and bright in the menu, and the double-tap action of a row
    // without a double-tap callback of its own.
    bool primary = false;
    bool destructive = false;
};

// How the menu draws one action.
struct ExplorerMenuItem {
    QString label;
    QString icon;
    QColor iconColor;
    QColor labelColor;
    bool bold = false;
    // A divider stands before a destructive action that follows a non-destructive one.
    bool dividerBefore = false;

    bool operator==(const ExplorerMenuItem &) const = default;
};

[[nodiscard]] QList<ExplorerMenuItem> explorerMenuItems(const QList<ExplorerAction> &actions);
// The QML form of the items (what ExplorerMenu.qml takes).
[[nodiscard]] QVariantList explorerMenuModel(const QList<ExplorerMenuItem> &items);
// Actions from a QML list of action objects; entries without a label are skipped.
[[nodiscard]] QList<ExplorerAction> explorerActionsFromJs(const QJSValue &actions);

// Shows a row's context menu anchored at `position` (global coordinates) over `context`'s window
// and completes when it closes: a picked item's `onSelected` has run by then; a dismissed menu
// runs nothing. An empty list shows nothing and completes at once. The action may start work of
// its own, which the menu does not wait for.
QCoro::Task<> showExplorerMenu(QPointer<QQuickItem> context, QPointF position, QList<ExplorerAction> actions);

// Shows explorer menus; its presenter is replaceable so tests pick items without a window.
// UI thread only.
class ExplorerMenus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Shows `items` and calls `answer` exactly once with an item index, or -1 when dismissed.
    using Presenter = std::function<void(QQuickItem *context, QPointF position, const QList<ExplorerMenuItem> &items,
                                         std::function<void(int)> answer)>;

    static ExplorerMenus &instance();
    static ExplorerMenus *create(QQmlEngine *, QJSEngine *);

    // An empty presenter restores the default one (ExplorerMenu.qml in the context's window).
    void setPresenter(Presenter presenter) { _presenter = std::move(presenter); }
    [[nodiscard]] const Presenter &presenter() const { return _presenter; }

    // The QML entry: shows the menu of `actions` (action objects, see ExplorerAction) without
    // waiting for it.
    Q_INVOKABLE void show(QQuickItem *context, QPointF globalPosition, const QJSValue &actions);

    // Where the default presenter shows a menu whose caller has no view: the studio's window.
    // The shell hands it over once at start-up; none: such a menu is answered as dismissed.
    void useDialogHost(const DialogHost *host);
    [[nodiscard]] const DialogHost *dialogHost() const;

    // The default presenter. Answers -1 at once when there is no window to show the menu in (the
    // context's, else `fallback`'s).
    static void presentInQml(QQuickItem *context, QPointF position, const QList<ExplorerMenuItem> &items,
                             std::function<void(int)> answer, const DialogHost *fallback);

signals:
    // After a menu closed; `index` is the picked item or -1. For views and tests that wait on it.
    void menuClosed(int index);

private:
    ExplorerMenus() = default;
    Presenter _presenter;
    QPointer<const DialogHost> _host;
};

} // namespace zorv
