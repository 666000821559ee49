/*
 * Turns route names into requests to the view and keeps the matching stack of names. An opening
 * operation looks the route up, runs its `open`, updates the stack and emits `stackRequest`;
 * routes that left are then closed, released objects settled and the change announced. The view
 * has to perform the request inside the signal, because settleLeaving() reads the pages it
 * reported as soon as the emit returns.
 */
#include "core/navigator.h"

#include <memory>

#include "core/logging.h"
#include "core/qml_screen.h"

namespace zorv {

Navigator::Navigator(QObject *parent)
    : QObject(parent)
{
}

void Navigator::recordScreenView(const QString &screen)
{
    if (_screenViews)
        _screenViews(screen);
}

void Navigator::addRoute(Route route)
{
    // Copied first, because the route is moved from below.
    const QString name = route.name;
    // Adding a known name again swaps its route but keeps its first place in the order, without a
    // duplicate.
    if (!_routes.contains(name))
        _order.append(name);
    _routes.insert(name, std::move(route));
}

// The pointer leads into `_routes`, so it must not be kept across an addRoute() call.
const Navigator::Route *Navigator::route(const QString &name) const
{
    const auto it = _routes.constFind(name);
    return it == _routes.constEnd() ? nullptr : &*it;
}

QUrl Navigator::notBuiltPage()
{
    return qmlScreenUrl(u"shell/NotBuiltPage.qml");
}

QVariantMap Navigator::openRoute(const Route &route, const QVariantMap &arguments)
{
    QVariantMap properties;
    if (route.open)
        properties = route.open(arguments);
    // A built page takes what its route's `open` hands it and nothing more: a page without the
    // property would refuse the value. The "not built yet" page names its route.
    if (route.page.isEmpty()) {
        properties.insert(QStringLiteral("routeName"), route.name);
        properties.insert(QStringLiteral("routeArguments"), arguments);
    }
    return properties;
}

// Call this only once the entry is off `_stack`, or the loop finds the entry itself and `close`
// never runs. With home, edit, edit, the first pop leaves an edit behind and skips `close`; the
// second pop runs it.
void Navigator::closeEntry(const Entry &entry)
{
    const Route *r = route(entry.name);
    if (!r || !r->close)
        return;
    // A screen's controllers are registered once per screen type; keep them while another
    // instance of the same route is still on the stack.
    for (const Entry &other : std::as_const(_stack)) {
        if (other.name == entry.name)
            return;
    }
    r->close();
}

void Navigator::deleteAfterLeavingPages(QObject *object)
{
    if (object)
        _released.append(object);
}

void Navigator::pagesLeaving(const QList<QObject *> &pages)
{
    for (QObject *page : pages) {
        if (page)
            _leavingPages.append(page);
    }
}

void Navigator::offerPageMadeAhead(const QUrl &page, QObject *item)
{
    // A null item withdraws the standing offer.
    _madeAheadPage = item ? page : QUrl();
    _madeAhead = item;
}

QObject *Navigator::takePageMadeAhead(const QUrl &page)
{
    // The pointer clears itself when the maker deletes the item, so a stale offer is refused here.
    if (!_madeAhead || page.isEmpty() || page != _madeAheadPage)
        return nullptr;
    QObject *item = std::exchange(_madeAhead, nullptr);
    _madeAheadPage.clear();
    // Out of its maker's hands: the maker (the leaving start page) goes with this very operation.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    // Reparenting keeps the item alive when its former parent goes, and bounds its life by the
    // navigator's.
    item->setParent(this);
    _adopted.append(item);
    return item;
}

void Navigator::settleLeaving()
{
    // Both lists are emptied up front, so the next operation starts with none of this one's
    // entries.
    const QList<QPointer<QObject>> released = std::exchange(_released, {});
    QList<QPointer<QObject>> pages = std::exchange(_leavingPages, {});
    // A page already destroyed sends no further signal; counted below, it would keep the total
    // from reaching zero.
    pages.removeAll(nullptr);
    _adopted.removeAll(nullptr);
    // The view built none of these, so it does not delete them: they go once it has let them go.
    for (const QPointer<QObject> &page : std::as_const(pages)) {
        // A removal count above zero marks a page taken through takePageMadeAhead(). Its deletion
        // is deferred, so the connections made below still see it go.
        if (_adopted.removeAll(page) > 0)
            page->deleteLater();
    }
    // The list is captured by value because the lambda outlives this call inside the connections.
    const auto release = [released] {
        for (const QPointer<QObject> &object : released) {
            if (object)
                object->deleteLater();
        }
    };
    if (released.isEmpty())
        return;
    if (pages.isEmpty()) {
        release();
        return;
    }
    // The objects go with the last of the pages.
    auto remaining = std::make_shared<qsizetype>(pages.size());
    // The connections share one counter: with two pages leaving it goes 2, 1, 0, and the second
    // destruction releases the objects.
    for (const QPointer<QObject> &page : std::as_const(pages)) {
        connect(page, &QObject::destroyed, this, [remaining, release] {
            if (--*remaining == 0)
                release();
        });
    }
}

bool Navigator::pushNamed(const QString &name, const QVariantMap &arguments)
{
    const Route *r = route(name);
    if (!r) {
        qCWarning(lcShell) << "no route" << name;
        return false;
    }
    const QVariantMap properties = openRoute(*r, arguments);
    _stack.append({name, arguments});
    emit stackRequest(Operation::Push, r->page.isEmpty() ? notBuiltPage() : r->page, properties);
    settleLeaving();
    emit currentRouteChanged();
    return true;
}

bool Navigator::replaceNamed(const QString &name, const QVariantMap &arguments)
{
    const Route *r = route(name);
    if (!r) {
        qCWarning(lcShell) << "no route" << name;
        return false;
    }
    const QVariantMap properties = openRoute(*r, arguments);
    std::optional<Entry> replaced;
    // On an empty stack nothing is replaced and nothing gets closed afterwards.
    if (!_stack.isEmpty())
        replaced = _stack.takeLast();
    _stack.append({name, arguments});
    emit stackRequest(Operation::ReplaceTop, r->page.isEmpty() ? notBuiltPage() : r->page, properties);
    // The new route has opened by now; under the same name, closing would release what the new
    // page uses.
    if (replaced && replaced->name != name)
        closeEntry(*replaced);
    settleLeaving();
    emit currentRouteChanged();
    return true;
}

bool Navigator::replaceAllNamed(const QString &name, const QVariantMap &arguments)
{
    const Route *r = route(name);
    if (!r) {
        qCWarning(lcShell) << "no route" << name;
        return false;
    }
    // The stack is emptied before `open` runs, and the old entries are kept aside to be closed
    // after the view has switched.
    const QList<Entry> removed = std::exchange(_stack, {});
    const QVariantMap properties = openRoute(*r, arguments);
    _stack.append({name, arguments});
    emit stackRequest(Operation::ReplaceAll, r->page.isEmpty() ? notBuiltPage() : r->page, properties);
    // Closes from the top of the old stack down to its root.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        if (it->name != name)
            closeEntry(*it);
    }
    settleLeaving();
    emit currentRouteChanged();
    return true;
}

bool Navigator::pop()
{
    // The bottom route stays, so the view keeps a page to show.
    if (_stack.size() <= 1)
        return false;
    const Entry removed = _stack.takeLast();
    emit stackRequest(Operation::Pop, {}, {});
    closeEntry(removed);
    settleLeaving();
    emit currentRouteChanged();
    return true;
}

QStringList Navigator::stackNames() const
{
    QStringList names;
    for (const Entry &e : _stack)
        names.append(e.name);
    return names;
}

QVariantMap Navigator::currentArguments() const
{
    return _stack.isEmpty() ? QVariantMap() : _stack.constLast().arguments;
}

} // namespace zorv
