/*
 * Condenses the alignment history on disk into the current id, the entry ids in their stored order
 * and the mask sets in use, each set once; a failed read gives no value, not an empty summary.
 */
#include "alignment/kept_alignments_reader.h"

#include "alignment/alignment_history.h"

namespace zorv {

std::optional<KeptAlignments> readKeptAlignments(const QString &projectPath)
{
    const Result<AlignmentHistory> history = AlignmentHistory::read(projectPath);
    if (!history.ok())
        return std::nullopt;
    KeptAlignments kept;
    kept.currentId = history.value->currentId;
    for (const AlignmentEntry &entry : history.value->entries) {
        kept.ids.append(entry.id);
        if (entry.maskSetId && !kept.maskSetIds.contains(*entry.maskSetId))
            kept.maskSetIds.append(*entry.maskSetId);
    }
    return kept;
}

} // namespace zorv
