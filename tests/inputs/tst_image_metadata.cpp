/*
 * Checks how ImageMetadataText turns a JSON object of image tags into the text shown to the user.
 * Each row names a getter, gives the tags as JSON source and states the expected text. The test
 * parses the tags, finds the getter by name in a table of function pointers and compares its
 * result. Expected texts that depend on the language are written as translation keys and resolved
 * while the test runs, after the locale has been set.
 */
#include "core/translations.h"
#include "inputs/image_controller.h"

#include <QTest>

using namespace zorv;

// The metadata texts of the image information panel.
class TstImageMetadata : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the rows, so the translated texts do not depend on the language of the
    // machine.
    void initTestCase() { Translations::instance().setLocale(QStringLiteral("en-US")); }

    void getters_data()
    {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("expected");  // "#key" stands for the translation of key
        QTest::addRow("f-number") << "FNumber" << R"js({"FNumber": 1.8})js" << "f/1.8";
        // Aperture stands in when FNumber is absent. A number given as text is read too and shown
        // with one decimal, so "4" becomes f/4.0.
        QTest::addRow("whole f-number") << "FNumber" << R"js({"Aperture": "4"})js" << "f/4.0";
        QTest::addRow("f-number that is no number") << "FNumber" << R"js({"FNumber": "wide"})js" << "#no_info";
        QTest::addRow("focal length with unit") << "FocalLength" << R"js({"FocalLength": "4.2 mm"})js" << "4.2mm";
        // A text that is more than a number and a unit is passed on unchanged, whereas "4.2 mm"
        // above loses its blank.
        QTest::addRow("focal length beyond reading") << "FocalLength"
            << R"js({"FocalLength": "4.2 mm (35 mm equivalent: 26.0 mm)"})js" << "4.2 mm (35 mm equivalent: 26.0 mm)";
        QTest::addRow("iso") << "ISO" << R"js({"ISO": 100})js" << "ISO 100";
        // A numeric orientation maps to a translated text, while one that is already text is shown
        // as it stands.
        QTest::addRow("orientation number") << "Orientation" << R"js({"Orientation": 6})js" << "#image_orientation_rotate_90";
        QTest::addRow("orientation text") << "Orientation" << R"js({"Orientation": "Rotate 90 CW"})js" << "Rotate 90 CW";
        // Both tags are present, and HostComputer wins over IFD0:Model.
        QTest::addRow("model falls to host computer") << "CameraModel" << R"js({"HostComputer": "iPhone", "IFD0:Model": "x"})js" << "iPhone";
        // A null under the first key must not end the search; the getter goes on to the plain
        // FileName key.
        QTest::addRow("null value is skipped") << "FileName" << R"js({"File:System:FileName": null, "FileName": "a.jpg"})js" << "a.jpg";
        // Two levels of escaping meet here: the compiler turns \\\" into \", which the JSON parser
        // turns into a plain quote, as in the expected text.
        QTest::addRow("gps position") << "GPSPosition" << "{\"Composite:GPSPosition\": \"1 deg 2' 3\\\" N, 4 deg 5' 6\\\" E\"}"
                                      << "1 deg 2' 3\" N, 4 deg 5' 6\" E";
        // Without tags each getter falls back to the no_info text. A new getter has to be added
        // both to this list and to the table in getters() to be covered.
        for (const char *getter : {"FileName", "FileSize", "Resolution", "DateTime", "CameraMake", "CameraModel",
                                   "LensModel", "ExposureTime", "FNumber", "ISO", "FocalLength", "WhiteBalance",
                                   "Orientation", "LightValue", "GPSPosition"})
            QTest::addRow("empty map: %s", getter) << QString::fromLatin1(getter) << "{}" << "#no_info";
    }

    void getters()
    {
        QFETCH(QString, getter);
        QFETCH(QString, tags);
        QFETCH(QString, expected);
        const Json m = Json::parse(tags.toStdString());
        const QHash<QString, QString (*)(const Json &)> getters{
            {"FileName", &ImageMetadataText::getFileName},         {"FileSize", &ImageMetadataText::getFileSize},
            {"Resolution", &ImageMetadataText::getResolution},     {"DateTime", &ImageMetadataText::getDateTime},
            {"CameraMake", &ImageMetadataText::getCameraMake},     {"CameraModel", &ImageMetadataText::getCameraModel},
            {"LensModel", &ImageMetadataText::getLensModel},       {"ExposureTime", &ImageMetadataText::getExposureTime},
            {"FNumber", &ImageMetadataText::getFNumber},           {"ISO", &ImageMetadataText::getISO},
            {"FocalLength", &ImageMetadataText::getFocalLength},   {"WhiteBalance", &ImageMetadataText::getWhiteBalance},
            {"Orientation", &ImageMetadataText::getOrientation},   {"LightValue", &ImageMetadataText::getLightValue},
            {"GPSPosition", &ImageMetadataText::getGPSPosition}};
        // For an unknown name value() would return a null function pointer, and calling it would
        // crash the test instead of failing it.
        QVERIFY(getters.contains(getter));
        const QString want = expected.startsWith(u'#') ? t(expected.mid(1)) : expected;
        // If a key had no translation and t() gave the key back, both sides could hold the same
        // raw key and the comparison would pass. This check rules that out.
        if (expected.startsWith(u'#'))
            QVERIFY2(want != expected.mid(1), "the translation is missing");
        QCOMPARE(getters.value(getter)(m), want);
    }
};

QTEST_GUILESS_MAIN(TstImageMetadata)
#include "tst_image_metadata.moc"
