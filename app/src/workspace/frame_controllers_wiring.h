#pragma once

namespace zorv {

struct ImageControllerHooks;
struct VideoControllerHooks;
class ThumbnailController;

// Fills the hooks of the frame controllers (kept in inputs/, below the open-project session) from
// the session and the kept alignments. Every filled hook looks its owner up in the service
// container when it runs, so controllers registered later are found and a missing one reads as
// "no project open". Hooks already set are kept.
void installImageControllerHooks(ImageControllerHooks &hooks);
void installVideoControllerHooks(VideoControllerHooks &hooks);
void installThumbnailProjectPath(ThumbnailController &thumbnails);

} // namespace zorv
