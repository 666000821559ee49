#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

namespace zorv {

class CommandService;

// The COLMAP frame thumbnails of the viewer page: one 320-pixel-wide copy of every ".jpg" and
// ".png" frame of the project's "colmap/input" (else "colmap/images") folder, mirrored under the
// project's ".thumbnails" folder. They are made in a temporary folder beside it that is renamed to
// ".thumbnails" only when every thumbnail was made, so an existing ".thumbnails" is always whole.
class ViewerThumbnails
{
public:
    // Called before the first thumbnail with the total, then after each with the count made.
    using Progress = std::function<void(int done, int total)>;

    // True when the thumbnails exist or were made; false without ffmpeg, without a frame folder,
    // or when a thumbnail could not be made (nothing is left behind then).
    // ffmpeg runs through `commands`, which outlives the task.
    static QCoro::Task<bool> prepare(CommandService &commands, QString projectFolder, QString ffmpegPath,
                                     Progress progress = {});
};

} // namespace zorv
