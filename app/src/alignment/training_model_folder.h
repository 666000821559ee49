#pragma once

#include <QString>

namespace zorv {

// Whether a COLMAP model folder names its images ("images.bin" or "images.txt").
[[nodiscard]] bool holdsModelImages(const QString &modelFolder);

// The model the training engine reads in its data folder (a project's "colmap"): "sparse/0",
// "sparse", then the numbered folders from the lowest, the first that names its images. Empty
// when there is none.
[[nodiscard]] QString trainingModelFolder(const QString &dataFolder);

} // namespace zorv
