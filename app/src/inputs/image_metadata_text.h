#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// The texts of the image information panel and the tag look-ups they and the 360 checks share.
// Each text takes the tags of one image as exiftool prints them ("-json") and answers display
// text; the translation of "no_info" when none of its keys is present. Never fails on odd values.
struct ImageMetadataText {
    // The first of `keys` present and not null, as text; else the translation of `fallbackKey`
    // ("" when `fallbackKey` is empty).
    [[nodiscard]] static QString findMetadataValue(const Json &tags, const QStringList &keys,
                                                   const QString &fallbackKey = QStringLiteral("no_info"));
    // The tag whose name is `suffix` or ends in ":<suffix>" (any case), lower-cased; none when empty.
    [[nodiscard]] static std::optional<QString> findTagBySuffix(const Json &tags, const QString &suffix);
    [[nodiscard]] static std::optional<double> findNumericValue(const Json &tags, const QStringList &keys);

    [[nodiscard]] static QString getFileName(const Json &tags);
    [[nodiscard]] static QString getFileSize(const Json &tags);
    [[nodiscard]] static QString getResolution(const Json &tags);
    [[nodiscard]] static QString getDateTime(const Json &tags);
    [[nodiscard]] static QString getCameraMake(const Json &tags);
    [[nodiscard]] static QString getCameraModel(const Json &tags);
    [[nodiscard]] static QString getLensModel(const Json &tags);
    [[nodiscard]] static QString getExposureTime(const Json &tags);
    [[nodiscard]] static QString getFNumber(const Json &tags);          // "f/1.8"
    [[nodiscard]] static QString getISO(const Json &tags);              // "ISO 100"
    [[nodiscard]] static QString getFocalLength(const Json &tags);      // "4.2mm"
    [[nodiscard]] static QString getWhiteBalance(const Json &tags);
    [[nodiscard]] static QString getOrientation(const Json &tags);      // 1..8 as translated names
    [[nodiscard]] static QString getLightValue(const Json &tags);
    [[nodiscard]] static QString getGPSPosition(const Json &tags);
};

} // namespace zorv
