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

// What the results explorer's actions take: the open-project session's selected result, the
// shared command runner and the queue's running job for the metrics dialog, the file browser and
// the window's notice bar.
ResultActionHooks resultActionHooks(ServiceContainer &services);

// What the results explorer takes: the project's jobs from the modeling queue (the explorer's
// shared selection is added by the project screen's owner).
ResultExplorerHooks resultExplorerHooks(ServiceContainer &services);

// The one maker of splat viewer pages (the work screen's, the cloud model viewer's): registered
// in the container on first use, over the studio's viewer side. Every screen that shows a viewer
// page gets it from here (the work screen through its constructor).
ViewerPageFactory *viewerPageFactory(ServiceContainer &services);

// Gives the scrambled-file reader the settings' key material, registers the viewer page factory
// (once) and the result actions' hooks (again on every main
// screen: the analytics sink may have changed after sign-in).
void installResultScreens(ServiceContainer &services);

} // namespace zorv
