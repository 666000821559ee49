/*
 * Builds the display strings for one image from its exiftool tags by trying tag names in a fixed
 * order and taking the first one that holds a value. Each getter goes through metadataPlain, which
 * hands its names to findMetadataValue and gets the translated "no_info" text when none matches.
 * The f-number, ISO, focal length and orientation getters then reshape that text. findTagBySuffix
 * and findNumericValue answer none instead of a fallback text, so callers can tell a missing tag
 * from a real value. No state is kept between calls.
 */
#include "core/translations.h"
#include "inputs/image_metadata_text.h"

// The metadata texts of the image information panel.

namespace zorv {

namespace {

QString metadataNoInfo()
{
    return t(QStringLiteral("no_info"));
}

// The order of `keys` is the priority. No fallback key is passed on, so the default "no_info"
// applies and a missing tag gives the translated text, not an empty string.
QString metadataPlain(const Json &tags, std::initializer_list<const char *> keys)
{
    QStringList names;
    for (const char *key : keys)
        names.append(QString::fromLatin1(key));
    return ImageMetadataText::findMetadataValue(tags, names);
}

// Strings are taken out without their JSON quotes; other values use their JSON form, so the number
// 100 becomes "100" and true becomes "true".
QString metadataJsonText(const Json &value)
{
    if (value.is_string())
        return toQt(value.get<std::string>());
    return toQt(value.dump());
}

// QString::number ignores the user's locale, so the decimal separator stays a dot.
QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

QString ImageMetadataText::findMetadataValue(const Json &tags, const QStringList &keys, const QString &fallbackKey)
{
    if (tags.is_object()) {
        for (const QString &key : keys) {
            const auto it = tags.find(toStd(key));
            // A null value counts as absent and the next key is tried, but an empty string counts
            // as present and is returned as it is.
            if (it != tags.end() && !it->is_null())
                return metadataJsonText(*it);
        }
    }
    return fallbackKey.isEmpty() ? QString() : Translations::text(fallbackKey);
}

std::optional<QString> ImageMetadataText::findTagBySuffix(const Json &tags, const QString &suffix)
{
    if (!tags.is_object())
        return std::nullopt;
    const QString wanted = suffix.toLower();
    // The colon keeps the match to whole tag names: "make" matches "IFD0:Make" but not "LensMake".
    const QString tail = u':' + wanted;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QString name = toQt(it.key()).toLower();
        if (name != wanted && !name.endsWith(tail))
            continue;
        if (it->is_null())
            continue;
        const QString text = metadataJsonText(it.value());
        // An empty text does not end the search, so a later tag with the same suffix can still
        // supply the value.
        if (!text.isEmpty())
            return text.toLower();
    }
    return std::nullopt;
}

std::optional<double> ImageMetadataText::findNumericValue(const Json &tags, const QStringList &keys)
{
    // The empty fallback key makes a missing tag come back as "", which the translated "no_info"
    // text could not show reliably.
    const QString text = findMetadataValue(tags, keys, QString());
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The whole trimmed text must be a number: " 4.2 " gives 4.2, while "4.2 mm" gives none.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString ImageMetadataText::getFileName(const Json &tags)
{
    return metadataPlain(tags, {"File:System:FileName", "File:FileName", "FileName"});
}

QString ImageMetadataText::getFileSize(const Json &tags)
{
    return metadataPlain(tags, {"File:FileSize", "FileSize", "File:System:FileSize"});
}

QString ImageMetadataText::getResolution(const Json &tags)
{
    return metadataPlain(tags, {"ImageSize", "Composite:ImageSize", "File:ImageWidth", "EXIF:ImageWidth", "IFD0:ImageWidth"});
}

QString ImageMetadataText::getDateTime(const Json &tags)
{
    // ModifyDate is used only when the three capture and creation names before it are absent.
    return metadataPlain(tags, {"DateTimeOriginal", "SubSecCreateDate", "CreateDate", "ModifyDate", "EXIF:DateTimeOriginal",
                                "IFD0:DateTime", "File:FileModifyDate", "File:FileCreateDate",
                                "Composite:SubSecCreateDate", "QuickTime:CreateDate"});
}

QString ImageMetadataText::getCameraMake(const Json &tags)
{
    return metadataPlain(tags, {"Make", "IFD0:Make", "EXIF:Make", "Camera:Make", "MakerNotes:Make"});
}

QString ImageMetadataText::getCameraModel(const Json &tags)
{
    return metadataPlain(tags, {"Model", "HostComputer", "IFD0:Model", "EXIF:Model", "Camera:Model", "MakerNotes:Model"});
}

QString ImageMetadataText::getLensModel(const Json &tags)
{
    return metadataPlain(tags, {"LensModel", "EXIF:LensModel", "MakerNotes:LensModel", "Composite:LensModel"});
}

QString ImageMetadataText::getExposureTime(const Json &tags)
{
    return metadataPlain(tags, {"ExposureTime", "ShutterSpeed", "EXIF:ExposureTime", "Composite:ShutterSpeed",
                                "MakerNotes:ExposureTime"});
}

QString ImageMetadataText::getFNumber(const Json &tags)
{
    const QString value = metadataPlain(tags, {"FNumber", "Aperture", "EXIF:FNumber", "Composite:Aperture",
                                               "MakerNotes:Aperture", "Photo:FNumber"});
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    // A missing tag lands here too, because the "no_info" text does not parse as a number. A
    // parsed 1.78 is shown as "f/1.8" and 2 as "f/2.0".
    if (!ok)
        return metadataNoInfo();
    return QStringLiteral("f/") + oneDecimal(number);
}

QString ImageMetadataText::getISO(const Json &tags)
{
    const QString value = metadataPlain(tags, {"ISO", "EXIF:ISO", "Photo:ISO", "MakerNotes:ISO", "Composite:ISO"});
    // Missing is recognised by comparing with the translated text itself; without this check the
    // prefix would be put in front of it.
    if (value == metadataNoInfo())
        return value;
    return QStringLiteral("ISO ") + value;
}

QString ImageMetadataText::getFocalLength(const Json &tags)
{
    const QString value = metadataPlain(tags, {"FocalLength", "FocalLength35efl", "EXIF:FocalLength", "Photo:FocalLength",
                                               "MakerNotes:FocalLength", "Composite:FocalLength"});
    if (value == metadataNoInfo())
        return value;
    // Keeps digits and dots to strip the unit: "4.2 mm" gives "4.2" and then "4.2mm". A longer
    // text such as "4.2 mm (35 mm equivalent: 26.0 mm)" collapses to "4.23526.0", which does not
    // parse, so the original text is returned.
    QString digits;
    for (const QChar c : value) {
        if (c.isDigit() || c == u'.')
            digits.append(c);
    }
    bool ok = false;
    const double number = digits.toDouble(&ok);
    if (!ok)
        return value;
    return oneDecimal(number) + QStringLiteral("mm");
}

QString ImageMetadataText::getWhiteBalance(const Json &tags)
{
    return metadataPlain(tags, {"WhiteBalance", "EXIF:WhiteBalance", "MakerNotes:WhiteBalance", "Photo:WhiteBalance"});
}

QString ImageMetadataText::getOrientation(const Json &tags)
{
    const QString value = metadataPlain(tags, {"Orientation", "IFD0:Orientation", "File:Orientation", "EXIF:Orientation",
                                               "Composite:Orientation"});
    // Indexed by the EXIF value minus one, so the order must follow the values 1 to 8: 6 picks
    // keys[5], "image_orientation_rotate_90".
    static const char *const keys[] = {"image_orientation_normal",          "image_orientation_mirror_h",
                                       "image_orientation_rotate_180",      "image_orientation_mirror_v",
                                       "image_orientation_rotate_90_mirror_h", "image_orientation_rotate_90",
                                       "image_orientation_rotate_270_mirror_h", "image_orientation_rotate_270"};
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok && number >= 1 && number <= 8)
        return t(QString::fromLatin1(keys[number - 1]));
    // Text that is not a number from 1 to 8 is passed through unchanged, which covers orientations
    // already printed as words and the "no_info" text.
    return value;
}

QString ImageMetadataText::getLightValue(const Json &tags)
{
    return metadataPlain(tags, {"LightValue"});
}

QString ImageMetadataText::getGPSPosition(const Json &tags)
{
    return metadataPlain(tags, {"GPSPosition", "Composite:GPSPosition", "GPS:GPSPosition"});
}

} // namespace zorv
