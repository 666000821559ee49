#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zorv {

// One kept alignment of a project, as its "manifest.json" states it.
struct AlignmentEntry {
    QString id;
    int number = 0;                   // shown to users; 0 when the manifest has none
    QDateTime createdAt;              // local time once read
    QString fingerprint;              // 40 lowercase hex digits of the inputs it was made from
    Json files = Json::object();      // input-relative frame path -> stamp "size:mtimeMs", in manifest order
    Json settings = Json::object();   // the alignment settings the fingerprint covers
    std::optional<qint64> registeredImages;
    std::optional<QString> maskSetId;
    std::optional<QString> jobId;

    // The manifest's rules are strict: a missing or mistyped "id", "fingerprint", "files" (strings
    // only) or "settings" rejects the whole manifest; nothing is filled in for them.
    [[nodiscard]] static std::optional<AlignmentEntry> fromJson(Json manifest);
    // Keys in manifest order; "maskSetId" and "jobId" only when set, "registeredImages" always.
    [[nodiscard]] Json toJson() const;
    // The manifest's text: two-space indent, no final line break.
    [[nodiscard]] QByteArray manifestText() const;

    [[nodiscard]] int inputImages() const { return int(files.size()); }
    [[nodiscard]] std::optional<QString> stampOf(const QString &relativePath) const;

    // Whether the masks of now (their stamp, empty for none, and whether they are used to align)
    // differ from those this alignment was made with. Entries kept before mask stamps were
    // recorded never differ once they used masks.
    [[nodiscard]] bool masksDifferFrom(const QString &maskStamp, bool alignMasks) const;
    [[nodiscard]] bool usedAlignMasks() const;

    bool operator==(const AlignmentEntry &other) const;
};

} // namespace zorv
