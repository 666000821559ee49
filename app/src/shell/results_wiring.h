#pragma once

#include "results/result_actions.h"
#include "results/result_explorer_controller.h"
#include "results/viewer_bridge.h"

#include <memory>

namespace zorv {

class ServiceContainer;
class ViewerPageFactory;

// What each splat viewer page takes from the studio: the browser, the language, the analytics
// sink, the result registry for exports into the viewed folder, and the project tree's reload.
// Owners are looked up when a call comes.
std::shared_ptr<ViewerStudio> viewerStudio(ServiceContainer &services);

// Who answers the results explorer and its row actions in the studio: the explorer's shared
// selection, the project's jobs in the modeling queue, the kept-alignment starts, the mask sets,
// the notice bar and the file browser, the studio's dialogs (the metrics dialog measuring with
// the shared command runner, never while the queue runs a job) and the scrambled-file reader.
// Owners are looked up when a call comes.
ResultExplorerController::Parts resultExplorerParts(ServiceContainer &services);

// The one maker of splat viewer pages (the work screen's, the cloud model viewer's): registered
// in the container on first use, over the studio's viewer side. Every screen that shows a viewer
// page gets it from here (the work screen through its constructor).
ViewerPageFactory *viewerPageFactory(ServiceContainer &services);

// Gives the scrambled-file reader the settings' key material, registers the viewer page factory
// (once) and the maker of the results explorer, whose parts are made with each explorer (the
// analytics sink may have changed after sign-in).
void installResultScreens(ServiceContainer &services);

} // namespace zorv
