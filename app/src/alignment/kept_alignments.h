#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// What the open-project session keeps of a project's kept alignments: enough to tell which mask
// sets are still in use and which alignment is current, without the whole history.
struct KeptAlignments {
    std::optional<QString> currentId;
    QStringList ids;          // newest first
    QStringList maskSetIds;   // mask sets the kept alignments used
};

} // namespace zorv
