#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include "core/navigator.h"
#include "core/service_container.h"

namespace zorv {

class Host;

// The application-wide objects that QML reaches from anywhere: the navigator and the host facts.
// Services reach QML as singletons of their own (see qmlService); screen-scope controllers reach
// their screens as initial properties.
class AppContext : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(zorv::Navigator *navigator READ navigator CONSTANT FINAL)
    // The view from which services and menu actions show dialogs when they have no view of their
    // own. None until the root view starts; the root view and later screens set it (last wins).
    Q_PROPERTY(QQuickItem *overlayContext READ overlayContext WRITE setOverlayContext NOTIFY overlayContextChanged FINAL)

public:
    static AppContext &instance();
    static AppContext *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] Navigator *navigator() const;
    [[nodiscard]] Host *host() const { return _host; }
    void setHost(Host *host) { _host = host; }

    [[nodiscard]] QQuickItem *overlayContext() const { return _overlayContext; }
    void setOverlayContext(QQuickItem *context);

signals:
    void overlayContextChanged();

private:
    AppContext() = default;
    Host *_host = nullptr;
    QPointer<QQuickItem> _overlayContext;  // cleared when the item goes away
};

// For a service's QML_SINGLETON `create`: the container's instance, owned by C++.
template <typename T>
T *qmlService()
{
    T *service = ServiceContainer::instance().find<T>();
    if (service)
        QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
    return service;
}

} // namespace zorv

// Inside a service class that is a QML_SINGLETON: QML gets the container's instance.
#define ZORV_QML_SERVICE(Type) \
public: \
    static Type *create(QQmlEngine *, QJSEngine *) { return ::zorv::qmlService<Type>(); } \
\
private:
