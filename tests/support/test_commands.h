#pragma once

#include "system/command_service.h"

namespace zorv::test {

// The real runner the code under test starts its programs through: one for the whole test
// program, made on the first call (after the application object exists) and kept until it ends.
CommandService &testCommands();

} // namespace zorv::test
