#include "shell/process_services.h"

#include "engine/runtime_version_service.h"
#include "masks/sam_runtime_service.h"
#include "core/service_container.h"
#include "settings/studio_language.h"
#include "system/command_service.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"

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

DialogHost &studioDialogHost()
{
    static DialogHost *const host = [] {
        auto *made = new DialogHost(nullptr);  // lives until the process ends, as the window it names
        DialogUtil::useHost(made);
        return made;
    }();
    auto &services = ServiceContainer::instance();
    if (!services.contains<DialogHost>())
        services.putUnowned(host);
    return *host;
}

RuntimeVersions &studioRuntimeVersions()
{
    static RuntimeVersions *versions = new RuntimeVersions(studioCommands());  // lives until the process ends
    return *versions;
}

StudioLanguage &studioLanguage()
{
    static StudioLanguage *language = new StudioLanguage;  // lives until the process ends, as its translators
    return *language;
}

} // namespace zorv
