#pragma once

#include "core/service_container.h"

#include <utility>

#include <QQmlEngine>

namespace zorv {

// The container's instance of T, made on first use. Screen-scope controllers stay registered from
// the first screen that needs them to the end of the run; QML must never take them over. `args`
// build T only when it is not registered yet.
template <typename T, typename... Args>
T *keepRegistered(ServiceContainer &services, Args &&...args)
{
    if (T *existing = services.find<T>())
        return existing;
    T *made = services.emplace<T>(std::forward<Args>(args)...);
    if constexpr (std::is_base_of_v<QObject, T>)
        QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
}

} // namespace zorv
