#pragma once

#include "alignment/kept_alignments.h"

#include <QString>

#include <optional>

namespace zorv {

// The alignment history as the project session reads it. None when the history folder cannot be
// listed, so the session keeps what it had. Safe on a worker thread.
[[nodiscard]] std::optional<KeptAlignments> readKeptAlignments(const QString &projectPath);

// Where the open project's kept alignments come from; `read` runs on worker threads.
class KeptAlignmentsReader
{
public:
    virtual ~KeptAlignmentsReader() = default;
    [[nodiscard]] virtual std::optional<KeptAlignments> read(const QString &projectPath) const = 0;
};

// The alignment history on disk.
class HistoryKeptAlignmentsReader final : public KeptAlignmentsReader
{
public:
    [[nodiscard]] std::optional<KeptAlignments> read(const QString &projectPath) const override
    {
        return readKeptAlignments(projectPath);
    }
};

} // namespace zorv
