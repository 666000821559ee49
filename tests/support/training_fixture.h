#pragma once

#include "training/training_settings.h"
#include "training/training_settings_schema.h"

namespace zorv::test {

// The Windows schema read from the shipped option assets once per test program; a test program
// whose assets do not read stops at once.
const TrainingSettingsSchema &windowsSchema();

// Settings from JSON text written in a test (TrainingSettings::fromJson; aborts on a bad "model").
TrainingSettings settingsOf(const char *json);

} // namespace zorv::test
