/*
 * Turns a manifest's JSON into an alignment entry and back, and answers questions about its stamps
 * and masks. Reading checks the fields one after another and gives up at the first that breaks the
 * rules, so a caller gets a complete entry or none. Optional fields may be missing or null, but a
 * wrong type in them still rejects the manifest. The mask questions read the kept settings
 * directly rather than fields of their own.
 */
#include "alignment/alignment_entry.h"

#include "core/iso_time.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorv {

namespace {

// A JSON number cut toward zero; nullopt for any other kind.
std::optional<qint64> truncatedNumber(const Json &value)
{
    return jsonTruncatedInt(value);
}

// Treats null like a missing key, which lets the null that toJson() writes for an unset
// "registeredImages" read back as none.
bool absent(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// Reads an optional text; false when the key holds something other than a string or null.
bool optionalText(const Json &object, const char *key, std::optional<QString> *out)
{
    if (absent(object, key))
        return true;
    const Json &value = object.at(key);
    if (!value.is_string())
        return false;
    *out = toQt(value.get<std::string>());
    // Success with `out` set; a missing or null key also succeeds but leaves `out` untouched.
    return true;
}

} // namespace

std::optional<AlignmentEntry> AlignmentEntry::fromJson(Json manifest)
{
    if (!manifest.is_object())
        return std::nullopt;
    AlignmentEntry entry;

    const auto id = manifest.find("id");
    if (id == manifest.end() || !id->is_string())
        return std::nullopt;
    entry.id = toQt(id->get<std::string>());

    if (!absent(manifest, "number")) {
        const std::optional<qint64> number = truncatedNumber(manifest.at("number"));
        if (!number)
            return std::nullopt;
        // Clamped before narrowing, so 3000000000 becomes 2147483647 instead of wrapping to a
        // negative number.
        entry.number = int(std::clamp<qint64>(*number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    // The epoch stands in when the time is missing, null or a text that does not parse; only a
    // value that is not a string rejects the manifest.
    entry.createdAt = QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
    if (!absent(manifest, "createdAt")) {
        const Json &created = manifest.at("createdAt");
        if (!created.is_string())
            return std::nullopt;
        if (const auto moment = parseIsoTime(toQt(created.get<std::string>())))
            entry.createdAt = moment->toLocalTime();
    }

    const auto fingerprint = manifest.find("fingerprint");
    if (fingerprint == manifest.end() || !fingerprint->is_string())
        return std::nullopt;
    entry.fingerprint = toQt(fingerprint->get<std::string>());

    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_object())
        return std::nullopt;
    for (const auto &[path, stamp] : files->items()) {
        if (!stamp.is_string())
            return std::nullopt;
    }
    // Taken, not copied: a kept alignment's frame map runs to thousands of entries.
    entry.files = std::move(*files);

    const auto settings = manifest.find("settings");
    if (settings == manifest.end() || !settings->is_object())
        return std::nullopt;
    // `manifest` is this function's own by-value object, so its parts can be moved out; the reads
    // below touch other keys only.
    entry.settings = std::move(*settings);

    if (!absent(manifest, "registeredImages")) {
        entry.registeredImages = truncatedNumber(manifest.at("registeredImages"));
        if (!entry.registeredImages)
            return std::nullopt;
    }
    if (!optionalText(manifest, "maskSetId", &entry.maskSetId) || !optionalText(manifest, "jobId", &entry.jobId))
        return std::nullopt;
    return entry;
}

Json AlignmentEntry::toJson() const
{
    Json out = Json::object();
    out["id"] = toStd(id);
    out["number"] = number;
    out["createdAt"] = toStd(isoUtcText(createdAt));
    out["fingerprint"] = toStd(fingerprint);
    out["registeredImages"] = registeredImages ? Json(*registeredImages) : Json(nullptr);
    if (maskSetId)
        out["maskSetId"] = toStd(*maskSetId);
    if (jobId)
        out["jobId"] = toStd(*jobId);
    out["settings"] = settings;
    out["files"] = files;
    return out;
}

QByteArray AlignmentEntry::manifestText() const
{
    return dumpJson(toJson(), 2);
}

// None for an unknown path and also for a stamp that is not a string, which an entry not built by
// fromJson() could hold.
std::optional<QString> AlignmentEntry::stampOf(const QString &relativePath) const
{
    const auto it = files.find(toStd(relativePath));
    if (it == files.end() || !it->is_string())
        return std::nullopt;
    return toQt(it->get<std::string>());
}

bool AlignmentEntry::usedAlignMasks() const
{
    const auto it = settings.find("alignMasks");
    return it != settings.end() && it->is_boolean() && it->get<bool>();
}

bool AlignmentEntry::masksDifferFrom(const QString &maskStamp, bool alignMasks) const
{
    // Without masks back then there is no stamp to compare: using masks now is the whole
    // difference.
    if (!usedAlignMasks())
        return alignMasks;
    const auto stamp = settings.find("maskStamp");
    if (stamp == settings.end())
        return false;
    // A stamp of another type is compared by its JSON text, so a kept 5 matches "5". With masks
    // used then and none now, a kept "a1" against the empty stamp differs.
    const QString kept = stamp->is_string() ? toQt(stamp->get<std::string>()) : toQt(stamp->dump());
    return kept != maskStamp;
}

bool AlignmentEntry::operator==(const AlignmentEntry &other) const
{
    // Times are compared as instants in milliseconds, so the same moment held in UTC and in local
    // time is equal.
    return id == other.id && number == other.number
        && createdAt.toMSecsSinceEpoch() == other.createdAt.toMSecsSinceEpoch() && fingerprint == other.fingerprint
        && files == other.files && settings == other.settings && registeredImages == other.registeredImages
        && maskSetId == other.maskSetId && jobId == other.jobId;
}

} // namespace zorv
