/*
 * Works out how a kept alignment's frames and settings differ from the inputs of now. One pass
 * over the current files counts added and changed frames, a second over the kept files counts
 * removed and excluded ones, and both feed the same per-source records. The settings are then
 * compared key by key over the union of both sides.
 */
#include "alignment/alignment_diff.h"

#include "core/json_index.h"
#include "alignment/alignment_entry.h"
#include "alignment/alignment_inputs.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace zorv {

using namespace Qt::StringLiterals;

QString AlignmentDiff::sourceOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.indexOf(u'/');
    return slash < 0 ? u"(input)"_s : relativePath.left(slash);
}

AlignmentDiff AlignmentDiff::between(const AlignmentEntry &entry, const AlignmentInputs &inputs,
                                     const ExcludedTest &isExcluded)
{
    std::map<QString, SourceChange> counts;  // QString's order is by UTF-16 code units
    // Creates the record on first use, so a source without any difference never reaches the
    // result.
    const auto group = [&counts](const QString &path) -> SourceChange & {
        const QString source = sourceOf(path);
        SourceChange &change = counts[source];
        change.source = source;
        return change;
    };
    const JsonKeyIndex keptFiles(entry.files);
    const JsonKeyIndex filesNow(inputs.files);
    for (const auto &[path, stamp] : inputs.files.items()) {
        const Json *kept = keptFiles.find(path);
        if (!kept)
            ++group(toQt(path)).added;
        else if (*kept != stamp)
            ++group(toQt(path)).changed;
    }
    QSet<QString> keptSources;
    for (const auto &[path, stamp] : entry.files.items()) {
        const QString rel = toQt(path);
        keptSources.insert(sourceOf(rel));
        if (filesNow.contains(path))
            continue;
        // An empty test counts as "not excluded": every kept frame that is gone then becomes
        // removed.
        if (isExcluded && isExcluded(rel))
            ++group(rel).excluded;
        else
            ++group(rel).removed;
    }
    AlignmentDiff diff;
    for (auto &[source, change] : counts) {
        // Known only now, since the second pass had to collect the sources of all kept frames
        // first.
        change.isNew = !keptSources.contains(source);
        diff.sources.append(change);
    }

    QStringList keys;
    for (const auto &[key, value] : entry.settings.items())
        keys.append(toQt(key));
    for (const auto &[key, value] : inputs.settings.items()) {
        if (!keys.contains(toQt(key)))
            keys.append(toQt(key));
    }
    std::sort(keys.begin(), keys.end());
    const auto canonicalText = [](const Json &settings, const QString &key) {
        const auto it = settings.find(toStd(key));
        // A missing key compares as null, so a key absent on one side and null on the other is no
        // difference.
        return canonicalJson(it == settings.end() ? Json(nullptr) : *it);
    };
    for (const QString &key : keys) {
        if (canonicalText(entry.settings, key) != canonicalText(inputs.settings, key))
            diff.settings.append(key);
    }
    return diff;
}

} // namespace zorv
