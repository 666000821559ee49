#pragma once

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_container.h"

namespace zorv {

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
