#pragma once

#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>

namespace zorv {

class ImageController;
class SettingsService;

// The content of the image information panel: the shown image's facts in titled sections of
// label/value rows, taken from the image controller's metadata, and the web-map link of its GPS
// position. Rebuilt whenever the shown image or its metadata change; holds nothing else.
//
// Sections are maps {"title": key, "rows": [{"label": key, "value": text}], "gps": bool}; titles
// and labels are translation keys, values display text.
class ImagePanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ImageController *imageController READ imageController WRITE setImageController NOTIFY imageControllerChanged FINAL)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY contentChanged FINAL)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY contentChanged FINAL)
    // The map address of the GPS position; empty when there is no usable position.
    Q_PROPERTY(QString mapUrl READ mapUrl NOTIFY contentChanged FINAL)
    // The GPS section offers the map button (a position other than the no-information text).
    Q_PROPERTY(bool showMapLink READ showMapLink NOTIFY contentChanged FINAL)
    // Base address of the web map service (a setting).
    Q_PROPERTY(QString mapServiceRoot READ mapServiceRoot WRITE setMapServiceRoot NOTIFY contentChanged FINAL)

public:
    // Made by QML: the map root comes from the settings handed to useSettings(), when there are.
    explicit ImagePanelModel(QObject *parent = nullptr);
    // The settings every panel made afterwards reads its map root from; set by the route that opens
    // the work screen (the panels are made by QML, which cannot pass them in). Null: the default.
    static void useSettings(SettingsService *settings);

    [[nodiscard]] ImageController *imageController() const { return _images; }
    void setImageController(ImageController *images);
    [[nodiscard]] bool hasImage() const { return _hasImage; }
    [[nodiscard]] QVariantList sections() const { return _sections; }
    [[nodiscard]] QString mapUrl() const { return _mapUrl; }
    [[nodiscard]] bool showMapLink() const { return _showMapLink; }
    [[nodiscard]] QString mapServiceRoot() const { return _mapRoot; }
    void setMapServiceRoot(const QString &root);

    // Opens the map in the default browser; does nothing without a usable position.
    Q_INVOKABLE bool openMap();
    // Replaceable for tests; default: the desktop's URL handler.
    std::function<bool(const QUrl &)> openUrl;

    // The panel's sections for one metadata map (see the class comment); no GPS section without
    // a GPS tag.
    [[nodiscard]] static QVariantList buildSections(const Json &metadata);
    // True when a GPS position, altitude, latitude or longitude is present with a value.
    [[nodiscard]] static bool hasGpsInfo(const Json &metadata);
    // "37 deg 33' 12.34\" N, 126 deg 58' 40.12\" E" -> "37.55342777777778,126.97781111111111";
    // empty unless the text holds exactly two coordinates in that form.
    [[nodiscard]] static QString dmsToDecimal(const QString &position);
    // "<root>/maps/search/?api=1&query=<decimal>"; empty when `decimal` is.
    [[nodiscard]] static QString mapSearchUrl(const QString &root, const QString &decimal);

signals:
    void imageControllerChanged();
    void contentChanged();

private:
    void rebuild();

    QPointer<ImageController> _images;
    QMetaObject::Connection _shownConnection;
    QMetaObject::Connection _metadataConnection;
    bool _hasImage = false;
    QVariantList _sections;
    QString _mapUrl;
    bool _showMapLink = false;
    QString _mapRoot;
};

} // namespace zorv
