/*
 * Works out what an alignment would be made from now and compares that with the kept ones. A scan
 * stamps the frames, reduces the argument list to the settings that affect the result, and hashes
 * both into one fingerprint. Matching compares that fingerprint with an entry's, and the prompt
 * decision uses the matches to choose what the user is asked. The path check and the mode names
 * deal with text that comes from outside, such as job files.
 */
#include "alignment/alignment_inputs.h"

#include "core/json_index.h"
#include "alignment/colmap_run_options.h"
#include "alignment/alignment_history.h"
#include "inputs/frame_selection.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace zorv {

using namespace Qt::StringLiterals;

std::optional<QString> frameStamp(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    // Qt gives the time in whole milliseconds, cut toward the earlier one.
    return QString::number(info.size()) + u':' + QString::number(info.lastModified().toMSecsSinceEpoch());
}

bool isSafeRelativeFramePath(const QString &relativePath)
{
    // Both kinds of slash are refused on every platform, since the path may have been written on
    // another one.
    if (relativePath.isEmpty() || relativePath.startsWith(u'/') || relativePath.startsWith(u'\\'))
        return false;
    if (relativePath.size() >= 2 && relativePath[1] == u':')  // a Windows drive
        return false;
    for (const QChar c : relativePath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    QString normal = relativePath;
    // Treating backslashes as separators makes "a\..\b" fail just like "a/../b". The empty-segment
    // test below also refuses "a//b" and a trailing slash.
    normal.replace(u'\\', u'/');
    const QStringList segments = normal.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == u"."_s || segment == u".."_s)
            return false;
    }
    return true;
}

AlignmentInputs AlignmentInputs::scanNow(const QString &projectPath, const QStringList &alignmentArgs,
                                         const std::optional<QStringList> &frames, std::optional<bool> alignMasks,
                                         const std::optional<QString> &maskStamp, const AlignmentMaskLookup *masks)
{
    const QStringList list = frames ? *frames : FrameInclusion::included(projectPath);
    const QString inputDir = FrameInclusion::inputDir(projectPath);
    AlignmentInputs inputs;
    JsonObjectWriter files(inputs.files);
    for (const QString &frame : list) {
        if (!isSafeRelativeFramePath(frame))
            continue;
        if (const auto stamp = frameStamp(inputDir + u'/' + frame))
            files.set(toStd(frame), toStd(*stamp));
    }
    // A given value wins, even false. With neither a value nor a lookup, the masks count as
    // unused.
    const bool useMasks = alignMasks ? *alignMasks
                                     : (masks && masks->alignMasksInUse(projectPath));
    inputs.settings = settingsOf(alignmentArgs, useMasks, maskStamp);
    // The fingerprint is computed once, from the finished files and settings. Code that changes
    // either afterwards has to compute it again, or matches() compares a stale value.
    inputs.fingerprint = fingerprintOf(inputs.files, inputs.settings);
    return inputs;
}

QCoro::Task<AlignmentInputs> AlignmentInputs::scan(QString projectPath, QStringList alignmentArgs,
                                                   std::optional<QStringList> frames, std::optional<bool> alignMasks,
                                                   std::optional<QString> maskStamp, std::shared_ptr<const AlignmentMaskLookup> masks)
{
    QFuture<AlignmentInputs> scanning =
        QtConcurrent::run([projectPath, alignmentArgs, frames, alignMasks, maskStamp, masks] {
            return scanNow(projectPath, alignmentArgs, frames, alignMasks, maskStamp, masks.get());
        });
    co_return co_await scanning;
}

Json AlignmentInputs::settingsOf(const QStringList &alignmentArgs, bool alignMasks,
                                 const std::optional<QString> &maskStamp)
{
    const ColmapRunOptions options = ColmapRunOptions::parse(alignmentArgs, QString());
    Json cameraModels = Json::object();
    for (const auto &[source, model] : options.cameraModels)
        cameraModels[toStd(source)] = toStd(model);
    // Paths to per-run files are not settings: the same alignment made from another list file or
    // mask folder is the same alignment.
    static const char *const pathKeys[] = {"image_list_path", "ImageReader.mask_path", "ImageReader.camera_mask_path"};
    Json advanced = Json::object();
    if (options.advancedOptions && options.advancedOptions->is_object()) {
        for (const auto &[command, value] : options.advancedOptions->items()) {
            // Path keys are only looked for directly inside a command's object; other values are
            // taken as they are. For example, {"ImageReader.mask_path": "/m", "n": 1} becomes
            // {"n": 1}.
            if (!value.is_object()) {
                advanced[command] = value;
                continue;
            }
            Json copy = Json::object();
            for (const auto &[name, optionValue] : value.items()) {
                if (std::find_if(std::begin(pathKeys), std::end(pathKeys),
                                 [&name](const char *key) { return name == key; })
                    == std::end(pathKeys))
                    copy[name] = optionValue;
            }
            advanced[command] = std::move(copy);
        }
    }
    Json settings = Json::object();
    settings["cameraModel"] = toStd(options.cameraModel);
    settings["cameraModels"] = std::move(cameraModels);
    settings["matcher"] = toStd(options.matcher);
    settings["aligner"] = toStd(options.aligner);
    settings["globalMapper"] = options.globalMapper;
    settings["resize"] = options.resize;
    settings["advanced"] = std::move(advanced);
    settings["alignMasks"] = alignMasks;
    // With masks off the stamp is left out, so editing masks that the alignment does not use keeps
    // the fingerprint the same.
    if (alignMasks && maskStamp && !maskStamp->isEmpty())
        settings["maskStamp"] = toStd(*maskStamp);
    return settings;
}

Json AlignmentInputs::canonical(const Json &value)
{
    return sortedKeys(value);
}

// The text hashed has sorted keys, so the same frames listed in another order give the same
// fingerprint. A change in how that text is formed would stop every kept entry from matching. The
// result is 40 hex digits.
QString AlignmentInputs::fingerprintOf(const Json &files, const Json &settings)
{
    Json whole = Json::object();
    whole["files"] = files;
    whole["settings"] = settings;
    const std::string text = canonicalJson(whole);
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex());
}

QString AlignmentInputs::legacyFingerprint() const
{
    if (!settings.contains("maskStamp"))
        return fingerprint;
    Json without = settings;
    without.erase("maskStamp");
    return fingerprintOf(files, without);
}

bool AlignmentInputs::matches(const AlignmentEntry &entry) const
{
    if (entry.fingerprint == fingerprint)
        return true;
    // The second comparison is only for entries that recorded no mask stamp. An entry with a
    // different stamp was made with other masks, and dropping ours would wrongly make the two look
    // equal.
    return !entry.settings.contains("maskStamp") && entry.fingerprint == legacyFingerprint();
}

// The path must be spelled exactly as in the frame list; a frame that was left out of the scan has
// no stamp.
std::optional<QString> AlignmentInputs::stampOf(const QString &relativePath) const
{
    const auto it = files.find(toStd(relativePath));
    if (it == files.end() || !it->is_string())
        return std::nullopt;
    return toQt(it->get<std::string>());
}

QString alignModeName(AlignMode mode)
{
    switch (mode) {
    case AlignMode::Realign: return u"realign"_s;
    case AlignMode::Reuse: return u"reuse"_s;
    case AlignMode::Restore: return u"restore"_s;
    case AlignMode::Auto: return u"auto"_s;
    }
    // Reached only by a value outside the enumerators, and it agrees with the fallback of
    // alignModeFromName.
    return u"realign"_s;
}

AlignMode alignModeFromName(const QString &name)
{
    // Searching through alignModeName keeps the spellings in one place. A new mode must be added
    // to this list as well, or its name reads back as Realign. The comparison is case-sensitive,
    // so "Restore" also reads as Realign.
    for (const AlignMode mode : {AlignMode::Realign, AlignMode::Reuse, AlignMode::Restore, AlignMode::Auto}) {
        if (alignModeName(mode) == name)
            return mode;
    }
    return AlignMode::Realign;
}

QString alignmentPromptKindText(AlignmentPromptKind kind)
{
    switch (kind) {
    case AlignmentPromptKind::None: return u"AlignmentPromptKind.none"_s;
    case AlignmentPromptKind::SameAsCurrent: return u"AlignmentPromptKind.sameAsCurrent"_s;
    case AlignmentPromptKind::KeptMatch: return u"AlignmentPromptKind.keptMatch"_s;
    case AlignmentPromptKind::Changed: return u"AlignmentPromptKind.changed"_s;
    case AlignmentPromptKind::Unknown: return u"AlignmentPromptKind.unknown"_s;
    }
    return {};
}

AlignmentPrompt AlignmentPrompt::decide(bool hasAlignedData, const AlignmentHistory &history,
                                        const AlignmentInputs &inputs)
{
    // The index can go on naming an entry after the project's COLMAP data was cleared, so the
    // current entry counts only while aligned data is there.
    const std::optional<AlignmentEntry> current = hasAlignedData ? history.current() : std::nullopt;
    const std::optional<AlignmentEntry> match = history.matchFor(inputs);
    // Tested before the kept match, because data already in place needs no restore even when
    // another entry matches too.
    if (current && inputs.matches(*current))
        return {AlignmentPromptKind::SameAsCurrent, current, std::nullopt};
    // Suppose A is current with 100 frames and the inputs now have 120. If a kept B was made from
    // those 120, the answer is KeptMatch with A and B; without B it is Changed with A.
    if (match)
        return {AlignmentPromptKind::KeptMatch, current, match};
    if (current)
        return {AlignmentPromptKind::Changed, current, std::nullopt};
    // There is aligned data, but no entry says what it was made from, so it cannot be compared
    // with the inputs.
    if (hasAlignedData)
        return {AlignmentPromptKind::Unknown, std::nullopt, std::nullopt};
    return {};
}

} // namespace zorv
