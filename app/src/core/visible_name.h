#pragma once

#include <QString>

namespace zorv {

// `name` as a person must read it to tell it from a look-alike: every character that draws
// nothing, or a blank other than the plain space (a no-break or narrow space, a tab, a
// zero-width character, a byte order mark, a direction override, a Hangul filler), is written
// "<U+00A0>" in its place. Letters of any script and whole emoji stay as they are: a joiner
// inside an emoji sequence, or between letters of a script whose shapes it changes (Arabic,
// Indic), draws something and is left alone.
[[nodiscard]] QString visibleName(const QString &name);

} // namespace zorv
