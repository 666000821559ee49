#pragma once

#include "analytics/analytics.h"

#include <QStringList>

namespace zorv::test {

// Records the names of the GA4 events sent through its sink, for as long as it lives.
class CapturedGaEvents
{
public:
    CapturedGaEvents() = default;
    CapturedGaEvents(const CapturedGaEvents &) = delete;
    CapturedGaEvents &operator=(const CapturedGaEvents &) = delete;

    // The sink to hand to the controller under test; it must not outlive this.
    [[nodiscard]] Analytics analytics()
    {
        Analytics sink;
        sink.gaEvent = [this](const QString &name, const QVariantMap &) { names.append(name); };
        return sink;
    }

    QStringList names;
};

} // namespace zorv::test
