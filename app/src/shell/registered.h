#pragma once

#include "core/service_container.h"

#include <QQmlEngine>

namespace zorv {

// The container's instance of T, made on first use. Screen-scope controllers stay registered from
// the first screen that needs them to the end of the run; QML must never take them over.
template <typename T>
T *keepRegistered(ServiceContainer &services)
{
    if (T *existing = services.find<T>())
        return existing;
    T *made = services.emplace<T>();
    if constexpr (std::is_base_of_v<QObject, T>)
        QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
}

} // namespace zorv
