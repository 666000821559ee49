#pragma once

#include "shell/shell_hooks.h"
#include "core/service_container.h"

#include <QStringList>

namespace zorv::test {

// Registers shell hooks whose analytics event records the event's name, for as long as it lives.
class CapturedGaEvents
{
public:
    CapturedGaEvents()
    {
        auto *hooks = ServiceContainer::instance().emplace<ShellHooks>();
        hooks->gaEvent = [this](const QString &name) { names.append(name); };
    }
    ~CapturedGaEvents() { ServiceContainer::instance().remove<ShellHooks>(); }
    CapturedGaEvents(const CapturedGaEvents &) = delete;
    CapturedGaEvents &operator=(const CapturedGaEvents &) = delete;

    QStringList names;
};

} // namespace zorv::test
