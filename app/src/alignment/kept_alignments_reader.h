#pragma once

#include "alignment/kept_alignments.h"

#include <QString>

#include <optional>

namespace zorv {

// The project session's view of the alignment history (install it as
// ProjectSessionHooks::readKeptAlignments). None when the history folder cannot be listed, so the
// session keeps what it had. Safe on a worker thread.
[[nodiscard]] std::optional<KeptAlignments> readKeptAlignments(const QString &projectPath);

} // namespace zorv
