#include "shell/process_services.h"

#include "engine/runtime_version_service.h"
#include "masks/sam_runtime_service.h"
#include "system/command_service.h"

namespace zorv {

SamRuntimeService &studioSamRuntime()
{
    static SamRuntimeService *runtime = new SamRuntimeService;  // lives until the process ends
    return *runtime;
}

CommandService &studioCommands()
{
    static CommandService *commands = new CommandService;  // lives until the process ends
    return *commands;
}

RuntimeVersions &studioRuntimeVersions()
{
    static RuntimeVersions *versions = new RuntimeVersions(studioCommands());  // lives until the process ends
    return *versions;
}

} // namespace zorv
