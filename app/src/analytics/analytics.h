#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace zorv {

// The one way features send product events: a GA4 event (with its "params") and an Amplitude
// event (with its event properties), each by name, fire and forget. The shell fills it from the
// analytics services and hands a copy to each controller; an empty member sends nothing, so a
// controller made without one (a test, a screen opened before analytics is set up) stays quiet.
// Screen views are not sent here: the navigator records them.
struct Analytics {
    std::function<void(const QString &name, const QVariantMap &params)> gaEvent;
    std::function<void(const QString &name, const QVariantMap &properties)> amplitudeEvent;

    void ga(const QString &name, const QVariantMap &params = {}) const
    {
        if (gaEvent)
            gaEvent(name, params);
    }
    void amplitude(const QString &name, const QVariantMap &properties = {}) const
    {
        if (amplitudeEvent)
            amplitudeEvent(name, properties);
    }
};

} // namespace zorv
