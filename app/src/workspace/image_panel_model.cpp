/*
 * Turns the shown image's metadata into the sections of label and value rows the information panel
 * displays, and its GPS position into a web map address. Changes of the image, its metadata, the
 * map root or the language all lead to one rebuild, which recomputes the whole content and then
 * sends a single signal. The section building and the coordinate conversion are static and depend
 * only on their arguments and the current language. The map root comes from settings shared by all
 * panels, which must be set before a panel is made.
 */
#include "workspace/image_panel_model.h"

#include "core/translations.h"
#include "inputs/image_controller.h"
#include "settings/settings_service.h"

#include <QDesktopServices>
#include <QRegularExpression>

#include <charconv>

namespace zorv {

namespace {

const QString kDefaultMapRoot = QStringLiteral("https://www.google.com");

QVariantMap panelRow(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QVariantMap panelSection(const QString &title, const QVariantList &rows, bool gps = false)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("rows"), rows}, {QStringLiteral("gps"), gps}};
}

// The value's text when the key is present with a value; none otherwise.
std::optional<QString> panelOptional(const Json &metadata, const char *key)
{
    if (!metadata.is_object())
        return std::nullopt;
    const auto it = metadata.find(key);
    // A null value counts as missing, so its row is left out.
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    return ImageMetadataText::findMetadataValue(metadata, {QString::fromLatin1(key)});
}

void addOptionalRow(QVariantList &rows, const Json &metadata, const char *key, const QString &label)
{
    // Unlike the rows built directly with panelRow, which are there for every image, these appear
    // only when the image has the tag.
    if (const std::optional<QString> value = panelOptional(metadata, key))
        rows.append(panelRow(label, *value));
}

// The shortest decimal text that reads back as the same double; a whole number keeps ".0".
QString shortestDecimal(double value)
{
    char buffer[64];
    // to_chars writes no terminating zero, so the length comes from the returned end pointer. It
    // ignores the locale, so the decimal separator is a point in every language, and 64 characters
    // are ample for any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 126 becomes "126.0". Text with an exponent, such as "1e-05", and "nan" or "inf" are
    // recognised by their letters and left as they are.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

QPointer<SettingsService> &panelSettings()
{
    // A function-local static shared by all panels. As a QPointer it reads as null once the
    // settings object is destroyed, and new panels then use the default root.
    static QPointer<SettingsService> settings;
    return settings;
}

} // namespace

void ImagePanelModel::useSettings(SettingsService *settings)
{
    panelSettings() = settings;
}

ImagePanelModel::ImagePanelModel(QObject *parent) : QObject(parent), _mapRoot(kDefaultMapRoot)
{
    if (SettingsService *settings = panelSettings()) {
        // Read once, at construction: an existing panel doesn't follow later changes of the
        // setting. An empty setting counts as unset.
        if (const std::optional<QString> root = settings->getString(QStringLiteral("map_service_root")); root && !root->isEmpty())
            _mapRoot = *root;
    }
    // Values the image lacks read "no info" in the language of the moment.
    connect(&Translations::instance(), &Translations::localeChanged, this, &ImagePanelModel::rebuild);
}

void ImagePanelModel::setImageController(ImageController *images)
{
    if (_images == images)
        return;
    // Disconnects by stored handle, which leaves the language connection made in the constructor
    // alone. On the first call the handles are empty and this does nothing.
    disconnect(_shownConnection);
    disconnect(_metadataConnection);
    _images = images;
    if (_images) {
        _shownConnection = connect(_images->shown(), &ShownImage::fileChanged, this, &ImagePanelModel::rebuild);
        _metadataConnection = connect(_images->shown(), &ShownImage::metadataChanged, this, &ImagePanelModel::rebuild);
    }
    emit imageControllerChanged();
    rebuild();
}

void ImagePanelModel::setMapServiceRoot(const QString &root)
{
    if (_mapRoot == root)
        return;
    _mapRoot = root;
    // A full rebuild, because the root is part of the finished map address; it also sends the
    // signal for the root property.
    rebuild();
}

void ImagePanelModel::rebuild()
{
    _hasImage = _images && !_images->shown()->file().isEmpty();
    const Json metadata = _hasImage ? fromVariant(_images->shown()->metadata()) : Json::object();
    _sections = _hasImage ? buildSections(metadata) : QVariantList();
    // Cleared first, because an image without a GPS position doesn't reach the assignments below
    // and would otherwise keep the previous image's link.
    _mapUrl.clear();
    _showMapLink = false;
    if (_hasImage && hasGpsInfo(metadata)) {
        const QString position = ImageMetadataText::getGPSPosition(metadata);
        // A GPS tag alone isn't enough: a picture may carry only an altitude. The position is
        // display text, so its absence is recognised by comparing it with the translated
        // no-information text.
        _showMapLink = position != t(QStringLiteral("no_info"));
        if (_showMapLink)
            _mapUrl = mapSearchUrl(_mapRoot, dmsToDecimal(position));
    }
    emit contentChanged();
}

bool ImagePanelModel::openMap()
{
    if (_mapUrl.isEmpty())
        return false;
    const QUrl url(_mapUrl);
    // The result is whatever the handler reports, so false can also mean that the address could
    // not be opened.
    return openUrl ? openUrl(url) : QDesktopServices::openUrl(url);
}

bool ImagePanelModel::hasGpsInfo(const Json &metadata)
{
    for (const char *key : {"GPSPosition", "GPSAltitude", "GPSLatitude", "GPSLongitude"}) {
        if (panelOptional(metadata, key))
            return true;
    }
    return false;
}

QVariantList ImagePanelModel::buildSections(const Json &m)
{
    // The order of the appends is the order of the sections and rows in the list. With GPS data
    // there are five sections and additional_info has index 4; without, there are four and it has
    // index 3.
    QVariantList sections;
    sections.append(panelSection(QStringLiteral("file_info"),
                                 {panelRow(QStringLiteral("filename"), ImageMetadataText::getFileName(m)),
                                  panelRow(QStringLiteral("size_name"), ImageMetadataText::getFileSize(m)),
                                  panelRow(QStringLiteral("resolution"), ImageMetadataText::getResolution(m)),
                                  panelRow(QStringLiteral("date_taken"), ImageMetadataText::getDateTime(m))}));

    QVariantList camera{panelRow(QStringLiteral("manufacturer"), ImageMetadataText::getCameraMake(m)),
                        panelRow(QStringLiteral("model"), ImageMetadataText::getCameraModel(m)),
                        panelRow(QStringLiteral("lens"), ImageMetadataText::getLensModel(m))};
    addOptionalRow(camera, m, "Software", QStringLiteral("software"));
    sections.append(panelSection(QStringLiteral("camera_info"), camera));

    QVariantList shooting{panelRow(QStringLiteral("shutter_speed"), ImageMetadataText::getExposureTime(m)),
                          panelRow(QStringLiteral("aperture"), ImageMetadataText::getFNumber(m)),
                          panelRow(QStringLiteral("iso"), ImageMetadataText::getISO(m)),
                          panelRow(QStringLiteral("focal_length"), ImageMetadataText::getFocalLength(m))};
    addOptionalRow(shooting, m, "FocalLengthIn35mmFormat", QStringLiteral("focal_length_35mm"));
    addOptionalRow(shooting, m, "ExposureMode", QStringLiteral("exposure_mode"));
    shooting.append(panelRow(QStringLiteral("white_balance"), ImageMetadataText::getWhiteBalance(m)));
    addOptionalRow(shooting, m, "MeteringMode", QStringLiteral("metering_mode"));
    sections.append(panelSection(QStringLiteral("shooting_settings"), shooting));

    // Uses the same test as rebuild, so the map link is never offered without a GPS section to
    // hold it.
    if (hasGpsInfo(m)) {
        QVariantList gps{panelRow(QStringLiteral("location"), ImageMetadataText::getGPSPosition(m))};
        addOptionalRow(gps, m, "GPSAltitude", QStringLiteral("altitude"));
        addOptionalRow(gps, m, "GPSDateTime", QStringLiteral("gps_time"));
        sections.append(panelSection(QStringLiteral("gps_info"), gps, /*gps=*/true));
    }

    QVariantList more{panelRow(QStringLiteral("orientation"), ImageMetadataText::getOrientation(m))};
    addOptionalRow(more, m, "ColorSpace", QStringLiteral("color_space"));
    more.append(panelRow(QStringLiteral("light_value"), ImageMetadataText::getLightValue(m)));
    addOptionalRow(more, m, "FOV", QStringLiteral("fov"));
    sections.append(panelSection(QStringLiteral("additional_info"), more));
    return sections;
}

QString ImagePanelModel::dmsToDecimal(const QString &position)
{
    // Degrees and minutes must be whole numbers, seconds may have a fraction, and the closing
    // double quote is required. The "re" delimiter is needed because the pattern itself contains a
    // parenthesis followed by a quote, which would end a plain raw string.
    static const QRegularExpression pattern(QStringLiteral(R"re((\d+)\s*deg\s*(\d+)'\s*(\d+(?:\.\d+)?)")re"));
    QList<QRegularExpressionMatch> found;
    for (auto it = pattern.globalMatch(position); it.hasNext();)
        found.append(it.next());
    // One coordinate alone, or a third one, makes the text ambiguous and gives an empty result.
    if (found.size() != 2)
        return {};
    const auto coordinate = [](const QRegularExpressionMatch &match, bool *ok) {
        bool a = false, b = false, c = false;
        const double degrees = match.captured(1).toDouble(&a);
        const double minutes = match.captured(2).toDouble(&b);
        const double seconds = match.captured(3).toDouble(&c);
        *ok = a && b && c;
        // 37 deg 33' 12.34" gives 33 / 60 = 0.55, plus 37, plus 12.34 / 3600, about 37.553428.
        // Changing the order of the additions can change the last digit, which shortestDecimal
        // would show.
        return minutes / 60.0 + degrees + seconds / 3600.0;
    };
    bool okLat = false, okLon = false;
    // The first match is taken as the latitude, so the text must name it before the longitude.
    double latitude = coordinate(found[0], &okLat);
    double longitude = coordinate(found[1], &okLon);
    if (!okLat || !okLon)
        return {};
    // The pattern doesn't capture the hemisphere, so its letter is looked for in the whole text:
    // 33 deg 51' 0" with S becomes -33.85. N and E need no change.
    if (position.contains(u'S'))
        latitude = -latitude;
    if (position.contains(u'W'))
        longitude = -longitude;
    return shortestDecimal(latitude) + u',' + shortestDecimal(longitude);
}

QString ImagePanelModel::mapSearchUrl(const QString &root, const QString &decimal)
{
    if (decimal.isEmpty())
        return {};
    QString base = root;
    // Removes all trailing slashes, so a root gives the same address with or without them.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/maps/search/?api=1&query=") + decimal;
}

} // namespace zorv
