/*
 * Hands every caller a reference to the same function-local static runner.
 */
#include "test_commands.h"

namespace zorv::test {

CommandService &testCommands()
{
    static CommandService runner;
    return runner;
}

} // namespace zorv::test
