#include "shell/process_services.h"

#include "masks/sam_runtime_service.h"

namespace zorv {

SamRuntimeService &studioSamRuntime()
{
    static SamRuntimeService *runtime = new SamRuntimeService;  // lives until the process ends
    return *runtime;
}

} // namespace zorv
