/*
 * Tests the image information panel at two levels. Position parsing and section building are
 * called as plain functions on prepared text and JSON, with no window. The last test builds a
 * small project on disk, gives a real image controller a tag reader with fixed answers and loads
 * the panel in QML beside it. From there control runs from a frame selection through the metadata
 * read to the model, its rows, the map link and the close button. Those steps finish
 * asynchronously, so the checks that follow a selection or a click poll until the state arrives.
 */
#include "core/translations.h"
#include "image_controller_hooks.h"
#include "inputs/image_controller.h"
#include "screenshot.h"
#include "text_layout.h"
#include "workspace/image_panel_model.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// Keeps the order of the sections, so a comparison with the result also checks where the optional
// section is placed.
QStringList titlesOf(const QVariantList &sections)
{
    QStringList out;
    for (const QVariant &section : sections)
        out << section.toMap().value(QStringLiteral("title")).toString();
    return out;
}

// "label=value" of every row of one section.
QStringList rowsOf(const QVariantList &sections, const QString &title)
{
    QStringList out;
    for (const QVariant &section : sections) {
        const QVariantMap map = section.toMap();
        // A title that is not there yields an empty list rather than an error.
        if (map.value(QStringLiteral("title")) != title)
            continue;
        for (const QVariant &row : map.value(QStringLiteral("rows")).toList())
            out << row.toMap().value(QStringLiteral("label")).toString() + u'=' + row.toMap().value(QStringLiteral("value")).toString();
    }
    return out;
}

} // namespace

// The image information panel: its sections for a metadata map, the map link, and the panel on
// screen beside a shown frame.
class TstImagePanel : public QObject
{
    Q_OBJECT

private slots:
    // The expected texts below come from t() or from English labels, so the locale is fixed before
    // the first test runs.
    void initTestCase() { Translations::instance().setLocale(QStringLiteral("en-US")); }

    void positions_data()
    {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("decimal");
        // Degrees + minutes/60 + seconds/3600: 37 + 33/60 + 12.34/3600 = 37.553427..., and north
        // and east stay positive.
        QTest::addRow("north east") << "37 deg 33' 12.34\" N, 126 deg 58' 40.12\" E" << "37.55342777777778,126.97781111111111";
        // South and west turn the sign. The west value is 151 + 12/60 + 36/3600 as a double sum,
        // printed at full precision, so a changed order of the additions could alter the last
        // digits.
        QTest::addRow("south west") << "33 deg 52' 4.8\" S, 151 deg 12' 36\" W" << "-33.868,-151.20999999999998";
        QTest::addRow("whole degrees keep a fraction") << "10 deg 0' 0\" N, 20 deg 0' 0\" E" << "10.0,20.0";
        // The conversion needs exactly two coordinates; with one or three the result is empty, and
        // so it is for text without degree, minute and second parts.
        QTest::addRow("one coordinate") << "37 deg 33' 12.34\" N" << "";
        QTest::addRow("three coordinates") << "1 deg 2' 3\" N, 4 deg 5' 6\" E, 7 deg 8' 9\" N" << "";
        QTest::addRow("decimal degrees") << "37.5534, 126.9778" << "";
    }

    void positions()
    {
        QFETCH(QString, position);
        QFETCH(QString, decimal);
        QCOMPARE(ImagePanelModel::dmsToDecimal(position), decimal);
    }

    void sectionsFollowTheMetadata()
    {
        // Titles and labels are compared as bare keys, while the placeholder for a missing value
        // is translated text and has to be looked up.
        const QString none = t(QStringLiteral("no_info"));
        // Nothing read: every getter row says so, and no optional row or GPS section appears.
        const QVariantList empty = ImagePanelModel::buildSections(Json::object());
        QCOMPARE(titlesOf(empty), (QStringList{"file_info", "camera_info", "shooting_settings", "additional_info"}));
        QCOMPARE(rowsOf(empty, QStringLiteral("camera_info")),
                 (QStringList{"manufacturer=" + none, "model=" + none, "lens=" + none}));
        QCOMPARE(rowsOf(empty, QStringLiteral("additional_info")), (QStringList{"orientation=" + none, "light_value=" + none}));

        // Holds some values and leaves out others on purpose: shutter speed, ISO and focal length
        // must still get a row with the placeholder, while the 35 mm, mode and colour space rows
        // appear because their tags are present.
        const Json rich = Json::parse(R"({"Software": "Camera 2.0", "FNumber": 2.8, "FocalLengthIn35mmFormat": "26 mm",
            "ExposureMode": "Auto", "MeteringMode": "Spot", "WhiteBalance": "Auto", "GPSAltitude": "12 m Above Sea Level",
            "ColorSpace": "sRGB", "FOV": "69.4 deg"})");
        const QVariantList sections = ImagePanelModel::buildSections(rich);
        QCOMPARE(titlesOf(sections),
                 (QStringList{"file_info", "camera_info", "shooting_settings", "gps_info", "additional_info"}));
        QVERIFY(rowsOf(sections, QStringLiteral("camera_info")).contains(QStringLiteral("software=Camera 2.0")));
        QCOMPARE(rowsOf(sections, QStringLiteral("shooting_settings")),
                 (QStringList{"shutter_speed=" + none, "aperture=f/2.8", "iso=" + none, "focal_length=" + none,
                              "focal_length_35mm=26 mm", "exposure_mode=Auto", "white_balance=Auto", "metering_mode=Spot"}));
        // Only an altitude: the section is there, its position is unknown.
        QCOMPARE(rowsOf(sections, QStringLiteral("gps_info")),
                 (QStringList{"location=" + none, "altitude=12 m Above Sea Level"}));
        QCOMPARE(rowsOf(sections, QStringLiteral("additional_info")),
                 (QStringList{"orientation=" + none, "color_space=sRGB", "light_value=" + none, "fov=69.4 deg"}));
    }

    void thePanelShowsTheShownFrameAndOpensItsMap()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("project"));
        // QImage::save does not create folders, so the source folder has to exist before the frame
        // is written.
        QDir().mkpath(project + QStringLiteral("/colmap/input/input1"));
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        QVERIFY(frame.save(project + QStringLiteral("/colmap/input/input1/f00.jpg")));
        ImageController::Dependencies hooks = plainImageControllerHooks(project);
        auto tags = std::make_shared<TestMediaTags>();
        hooks.tags = tags;
        // The lambda captures nothing and takes its argument by value, so the coroutine depends on
        // no outside object while it runs.
        tags->image = [](QString) -> QCoro::Task<Json> {
            Json tags = Json::parse(R"({"FileName": "f00.jpg", "Make": "Zorv", "Model": "Test One", "FNumber": 1.8,
                "ISO": 100, "FocalLength": "4.2 mm", "Orientation": 1, "GPSAltitude": "38 m"})");
            // The same position as the "north east" row above, which is why the map address
            // further down can be spelled out in full.
            tags["GPSPosition"] = "37 deg 33' 12.34\" N, 126 deg 58' 40.12\" E";
            co_return tags;
        };
        ImageController images(hooks);
        QCoro::waitFor(images.loadExistingImages(project));
        images.selectSource(QStringLiteral("input1"));

        // Declared after the controller, so the scene with its bindings is destroyed before the
        // object it points to.
        ScreenHarness screen(QSize(360, 720));
        const QByteArray qml = R"QML(
import QtQuick
import Zorv.Studio
Rectangle {
    id: root
    required property ImageController images
    property int closes: 0
    color: "#101010"
    ImagePanel { objectName: "panel"; anchors.fill: parent; anchors.margins: 16; images: root.images; onClosed: root.closes++ }
}
)QML";
        QVERIFY2(screen.loadText(qml, {{QStringLiteral("images"), QVariant::fromValue(&images)}}), qPrintable(screen.errors()));
        auto *model = screen.root()->findChild<ImagePanelModel *>();
        QVERIFY(model);
        // Choosing a source alone shows no frame; the panel must stay without sections until one
        // is selected.
        QVERIFY(!model->hasImage());
        QVERIFY(!findItem(screen.root(), QStringLiteral("imagePanelSection_file_info"), true));

        images.selection()->selectFrameOnly(0);
        QTRY_VERIFY(model->hasImage());
        // The tags arrive after the frame. Waiting for them here matters because the comparison of
        // the map address below does not retry.
        QTRY_COMPARE(images.shown()->metadata().value(QStringLiteral("Make")).toString(), QStringLiteral("Zorv"));
        QTRY_VERIFY(findItem(screen.root(), QStringLiteral("imagePanelSection_gps_info"), true));
        QCOMPARE(model->mapUrl(), QStringLiteral("https://www.google.com/maps/search/?api=1&query=37.55342777777778,126.97781111111111"));
        QCOMPARE(clippedTexts(screen.root()), QStringList());
        screen.grab(QStringLiteral("image_panel"));

        // Replaces the opening of the link, so the click is recorded here and no browser starts.
        QList<QUrl> opened;
        model->openUrl = [&opened](const QUrl &url) {
            opened << url;
            return true;
        };
        QQuickItem *link = findItem(screen.root(), QStringLiteral("imagePanelMapLink"), true);
        QVERIFY(link);
        // The event goes to the window, so the middle of the item is first turned into scene
        // coordinates.
        QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                          link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().toString(), model->mapUrl());

        QQuickItem *close = findItem(screen.root(), QStringLiteral("imagePanelClose"), true);
        QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                          close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
        QTRY_COMPARE(screen.root()->property("closes").toInt(), 1);
    }
};

// The Q_OBJECT class is defined in this source, so its moc output has to be included after it, or
// the meta-object code would be missing at link time.
QTEST_MAIN(TstImagePanel)
#include "tst_image_panel.moc"
