#pragma once

#include "core/json.h"
#include "inputs/image_controller.h"

#include <QCoro/QCoroTask>

namespace zorv::test {

// Hooks for an image controller over a plain project folder: no camera facts and no video to
// clear, so tests see only what the controller itself does with the files.
inline ImageControllerHooks plainImageControllerHooks(const QString &projectPath)
{
    ImageControllerHooks hooks;
    hooks.projectPath = [projectPath] { return projectPath; };
    hooks.readImageExif = [](QString) -> QCoro::Task<Json> { co_return Json::object(); };
    hooks.clearSelectedVideo = [] {};
    return hooks;
}

} // namespace zorv::test
