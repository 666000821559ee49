/*
 * Both helpers turn a failed load into qFatal, so a test gets a plain value and has no error to
 * check.
 */
#include "training_fixture.h"

namespace zorv::test {

const TrainingSettingsSchema &windowsSchema()
{
    // The initialiser runs once; later calls return the same object.
    static const TrainingSettingsSchema loaded = [] {
        QString error;
        auto schema = TrainingSettingsSchema::loadWindows(&error);
        if (!schema)
            qFatal("option assets do not load: %s", qPrintable(error));
        return *schema;
    }();
    return loaded;
}

TrainingSettings settingsOf(const char *json)
{
    auto settings = TrainingSettings::fromJson(Json::parse(json));
    if (!settings)
        qFatal("test settings do not read: %s", json);
    return *settings;
}

} // namespace zorv::test
