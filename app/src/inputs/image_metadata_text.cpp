#include "core/translations.h"
#include "inputs/image_controller.h"

// The metadata texts of the image information panel.

namespace zorv {

namespace {

QString metadataNoInfo()
{
    return t(QStringLiteral("no_info"));
}

QString metadataPlain(const Json &tags, std::initializer_list<const char *> keys)
{
    QStringList names;
    for (const char *key : keys)
        names.append(QString::fromLatin1(key));
    return ImageController::findMetadataValue(tags, names);
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

QString ImageController::getFileName(const Json &tags)
{
    return metadataPlain(tags, {"File:System:FileName", "File:FileName", "FileName"});
}

QString ImageController::getFileSize(const Json &tags)
{
    return metadataPlain(tags, {"File:FileSize", "FileSize", "File:System:FileSize"});
}

QString ImageController::getResolution(const Json &tags)
{
    return metadataPlain(tags, {"ImageSize", "Composite:ImageSize", "File:ImageWidth", "EXIF:ImageWidth", "IFD0:ImageWidth"});
}

QString ImageController::getDateTime(const Json &tags)
{
    return metadataPlain(tags, {"DateTimeOriginal", "SubSecCreateDate", "CreateDate", "ModifyDate", "EXIF:DateTimeOriginal",
                                "IFD0:DateTime", "File:FileModifyDate", "File:FileCreateDate",
                                "Composite:SubSecCreateDate", "QuickTime:CreateDate"});
}

QString ImageController::getCameraMake(const Json &tags)
{
    return metadataPlain(tags, {"Make", "IFD0:Make", "EXIF:Make", "Camera:Make", "MakerNotes:Make"});
}

QString ImageController::getCameraModel(const Json &tags)
{
    return metadataPlain(tags, {"Model", "HostComputer", "IFD0:Model", "EXIF:Model", "Camera:Model", "MakerNotes:Model"});
}

QString ImageController::getLensModel(const Json &tags)
{
    return metadataPlain(tags, {"LensModel", "EXIF:LensModel", "MakerNotes:LensModel", "Composite:LensModel"});
}

QString ImageController::getExposureTime(const Json &tags)
{
    return metadataPlain(tags, {"ExposureTime", "ShutterSpeed", "EXIF:ExposureTime", "Composite:ShutterSpeed",
                                "MakerNotes:ExposureTime"});
}

QString ImageController::getFNumber(const Json &tags)
{
    const QString value = metadataPlain(tags, {"FNumber", "Aperture", "EXIF:FNumber", "Composite:Aperture",
                                               "MakerNotes:Aperture", "Photo:FNumber"});
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    if (!ok)
        return metadataNoInfo();
    return QStringLiteral("f/") + oneDecimal(number);
}

QString ImageController::getISO(const Json &tags)
{
    const QString value = metadataPlain(tags, {"ISO", "EXIF:ISO", "Photo:ISO", "MakerNotes:ISO", "Composite:ISO"});
    if (value == metadataNoInfo())
        return value;
    return QStringLiteral("ISO ") + value;
}

QString ImageController::getFocalLength(const Json &tags)
{
    const QString value = metadataPlain(tags, {"FocalLength", "FocalLength35efl", "EXIF:FocalLength", "Photo:FocalLength",
                                               "MakerNotes:FocalLength", "Composite:FocalLength"});
    if (value == metadataNoInfo())
        return value;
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

QString ImageController::getWhiteBalance(const Json &tags)
{
    return metadataPlain(tags, {"WhiteBalance", "EXIF:WhiteBalance", "MakerNotes:WhiteBalance", "Photo:WhiteBalance"});
}

QString ImageController::getOrientation(const Json &tags)
{
    const QString value = metadataPlain(tags, {"Orientation", "IFD0:Orientation", "File:Orientation", "EXIF:Orientation",
                                               "Composite:Orientation"});
    static const char *const keys[] = {"image_orientation_normal",          "image_orientation_mirror_h",
                                       "image_orientation_rotate_180",      "image_orientation_mirror_v",
                                       "image_orientation_rotate_90_mirror_h", "image_orientation_rotate_90",
                                       "image_orientation_rotate_270_mirror_h", "image_orientation_rotate_270"};
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok && number >= 1 && number <= 8)
        return t(QString::fromLatin1(keys[number - 1]));
    return value;
}

QString ImageController::getLightValue(const Json &tags)
{
    return metadataPlain(tags, {"LightValue"});
}

QString ImageController::getGPSPosition(const Json &tags)
{
    return metadataPlain(tags, {"GPSPosition", "Composite:GPSPosition", "GPS:GPSPosition"});
}

} // namespace zorv
