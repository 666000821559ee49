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
    // The one runner is still CommandService's own until the file explorer is handed it too.
    return CommandService::instance();
}

RuntimeVersions &studioRuntimeVersions()
{
    static RuntimeVersions *versions = new RuntimeVersions(studioCommands());  // lives until the process ends
    return *versions;
}

} // namespace zorv
