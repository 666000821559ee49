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

// Inside a service class that is a QML_SINGLETON: QML gets the container's instance. Qt 6.4 uses a
// default constructor before create() when the class has one, so a service QML reaches must not be
// default-constructible, or QML makes a copy of its own.
#define ZORV_QML_SERVICE(Type) \
public: \
    static Type *create(QQmlEngine *, QJSEngine *) { return ::zorv::qmlService<Type>(); } \
\
private:
