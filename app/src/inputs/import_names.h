#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace zorv {

// Target file names (base names only) for images imported into the new source folder
// "input<sourceNumber>", one for each source path, in order. A standard project (`keepNames`)
// keeps each printable-ASCII stem, trimmed, and numbers the others; names are made unique within
// the call without regard to letter case. A 360 project numbers every picture as ".jpg".
[[nodiscard]] QStringList importImageNames(const QStringList &sourcePaths, bool keepNames, int sourceNumber);

namespace import_names_detail {
// "frame_<source>_<k padded to 5 digits>"; k counts from 1.
[[nodiscard]] QString numberedStem(int sourceNumber, int k);
// `usedLower` collects the chosen names in lower case.
[[nodiscard]] QString uniqueName(const QString &fileName, const QString &fallbackStem, QSet<QString> &usedLower);
} // namespace import_names_detail

} // namespace zorv
