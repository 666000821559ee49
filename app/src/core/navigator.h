#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace zorv {

// Named-route navigation. The C++ side owns the route table and the stack of route names; the
// root view's StackView mirrors it through `stackRequest`. Routes are made by the shell: a route's
// `open` and `close` capture what they make screen-scope controllers from and release them with.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application")
    Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY currentRouteChanged FINAL)
    Q_PROPERTY(int depth READ depth NOTIFY currentRouteChanged FINAL)

public:
    enum class Operation { Push, ReplaceTop, ReplaceAll, Pop };
    Q_ENUM(Operation)

    struct Route {
        QString name;
        QUrl page;  // empty: the honest "not built yet" page
        // Called before the page is shown; what it returns are the page's initial properties
        // (typically the screen-scope controllers it registered, and what it takes of the
        // arguments). Only the "not built yet" page also gets `routeName` and `routeArguments`.
        std::function<QVariantMap(const QVariantMap &arguments)> open;
        // Called when the last instance of the route leaves the stack.
        std::function<void()> close;
    };

    // Where screen views go; the shell points it at analytics.
    using ScreenViewSink = std::function<void(const QString &screen)>;

    explicit Navigator(QObject *parent = nullptr);

    void setScreenViewSink(ScreenViewSink sink) { _screenViews = std::move(sink); }
    // The one place screen views leave from: a screen (a route's page, or a step or tab shown
    // inside one) calls it once when it is first shown. Nothing is sent without a sink.
    Q_INVOKABLE void recordScreenView(const QString &screen);

    void addRoute(Route route);
    [[nodiscard]] bool hasRoute(const QString &name) const { return _routes.contains(name); }
    [[nodiscard]] QStringList routeNames() const { return _order; }
    [[nodiscard]] const Route *route(const QString &name) const;

    Q_INVOKABLE bool pushNamed(const QString &name, const QVariantMap &arguments = {});
    // Replaces the top route (the splash screen's hand-over).
    Q_INVOKABLE bool replaceNamed(const QString &name, const QVariantMap &arguments = {});
    // Removes every route, then opens `name`.
    Q_INVOKABLE bool replaceAllNamed(const QString &name, const QVariantMap &arguments = {});
    Q_INVOKABLE bool pop();
    [[nodiscard]] Q_INVOKABLE bool canPop() const { return _stack.size() > 1; }

    [[nodiscard]] QString currentRoute() const { return _stack.isEmpty() ? QString() : _stack.constLast().name; }
    [[nodiscard]] int depth() const { return static_cast<int>(_stack.size()); }
    [[nodiscard]] QStringList stackNames() const;
    [[nodiscard]] QVariantMap currentArguments() const;

    // The page shown for routes whose screens are not built yet.
    static QUrl notBuiltPage();

    // A screen-scope object released while a route operation runs (a closing route's controller,
    // or one replaced by the same route opening again). It is deleted once every page that the
    // operation took off the view is gone, so no leaving page's binding sees it vanish; at once
    // (deleteLater) when no page left. Not owned by the caller after the call.
    void deleteAfterLeavingPages(QObject *object);
    // For the view, while it performs a `stackRequest`: the pages it takes off.
    Q_INVOKABLE void pagesLeaving(const QList<QObject *> &pages);

    // A page built ahead of its route (the login screen beneath the splash screen): the next
    // request for `page` shows `item` instead of building the page again. It replaces an earlier
    // offer. Until it is taken the maker owns it, and its going away withdraws the offer.
    Q_INVOKABLE void offerPageMadeAhead(const QUrl &page, QObject *item);
    // For the view, while it performs a `stackRequest` for `page`: the item offered for it, or
    // null. The navigator owns a taken item and deletes it once a later operation takes it off
    // the view, so its route's controllers are released as with a page the view built.
    Q_INVOKABLE QObject *takePageMadeAhead(const QUrl &page);

signals:
    // For the root view: perform `operation` with `page` and its initial `properties`.
    void stackRequest(zorv::Navigator::Operation operation, const QUrl &page, const QVariantMap &properties);
    void currentRouteChanged();

private:
    struct Entry {
        QString name;
        QVariantMap arguments;
    };
    QVariantMap openRoute(const Route &route, const QVariantMap &arguments);
    void closeEntry(const Entry &entry);
    // Ends an operation: hands the objects released during it to the pages that left.
    void settleLeaving();

    QHash<QString, Route> _routes;
    QStringList _order;
    QList<Entry> _stack;
    QList<QPointer<QObject>> _released;      // during the running operation
    QList<QPointer<QObject>> _leavingPages;  // during the running operation
    QUrl _madeAheadPage;
    QPointer<QObject> _madeAhead;  // owned by its maker until taken
    QList<QPointer<QObject>> _adopted;  // taken pages still on the view; children of this
    ScreenViewSink _screenViews;
};

} // namespace zorv
