#pragma once

namespace zorv {

class DroppedFilesHandler;
class ImageController;
class LogController;

// Fills the drop handler's log and reload hooks from the workspace's log and image controllers
// and makes the handler the input sources panel's video owner (its "video" and "360_video" adds).
// Hooks already set are kept. Both controllers must outlive the handler.
void wireVideoSources(DroppedFilesHandler &handler, LogController &log, ImageController &images);

} // namespace zorv
