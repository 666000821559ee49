#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zorv {

struct AlignmentEntry;
struct AlignmentInputs;

// The frames of one source that differ between a kept alignment and the inputs of now.
struct SourceChange {
    QString source;      // the first segment of the frame path, "(input)" for frames lying directly in the input folder
    int added = 0;       // used now, not in the kept alignment
    int removed = 0;     // kept, gone now (deleted)
    int excluded = 0;    // kept, set aside now
    int changed = 0;     // in both with another stamp (replaced or edited)
    bool isNew = false;  // the kept alignment has no frame of this source

    bool operator==(const SourceChange &) const = default;
};

// Tells whether a frame (input-relative path) is set aside now rather than gone.
using ExcludedTest = std::function<bool(const QString &relativePath)>;

// How the inputs of now differ from a kept alignment.
struct AlignmentDiff {
    QList<SourceChange> sources;  // sources with a count above zero, by source name (UTF-16 order)
    QStringList settings;         // setting keys whose canonical values differ, sorted

    [[nodiscard]] bool isEmpty() const { return sources.isEmpty() && settings.isEmpty(); }

    // Reads no files itself; only the exclusion test may.
    [[nodiscard]] static AlignmentDiff between(const AlignmentEntry &entry, const AlignmentInputs &inputs,
                                               const ExcludedTest &isExcluded);
    // The source of an input-relative frame path.
    [[nodiscard]] static QString sourceOf(const QString &relativePath);
};

} // namespace zorv
