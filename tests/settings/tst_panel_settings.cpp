/*
 * Checks how panel sizes and visibility are read from and saved to a JSON file in a throw-away
 * profile. The profile must exist before the service, since the default path leads into it.
 * Reading is tested with whole files, good and bad. Saving is tested both through flush(), which
 * writes at once, and through the delay that gathers quick changes into a later write.
 */
#include "settings/panel_settings_service.h"
#include "test_profile.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;

class TstPanelSettings : public QObject
{
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<bool>("info");
        // A null array means that no file is written at all, which differs from a file that lacks
        // some keys.
        QTest::addRow("no file gives defaults") << QByteArray() << 300.0 << 300.0 << true;
        // A missing left width reads as 250 once a valid object exists, while the default without
        // a usable file is 300.
        QTest::addRow("missing left width reads 250") << QByteArray("{\"rightPanelWidth\":320.0}") << 250.0 << 320.0 << true;
        QTest::addRow("whole numbers are accepted") << QByteArray("{\"leftPanelWidth\":280,\"rightPanelWidth\":320}") << 280.0 << 320.0 << true;
        QTest::addRow("hidden info panel survives") << QByteArray("{\"infoPanelVisible\":false}") << 250.0 << 300.0 << false;
        QTest::addRow("extra keys ignored") << QByteArray("{\"leftPanelWidth\":310.5,\"other\":[1]}") << 310.5 << 300.0 << true;
        // The left width of 310 is valid, yet 300 is expected: one value of the wrong type
        // discards the entire file, not just its own key.
        QTest::addRow("wrong type rejects the file") << QByteArray("{\"leftPanelWidth\":310.0,\"rightPanelWidth\":\"wide\"}") << 300.0 << 300.0 << true;
        QTest::addRow("flag as number rejects the file") << QByteArray("{\"leftPanelWidth\":310.0,\"infoPanelVisible\":0}") << 300.0 << 300.0 << true;
        QTest::addRow("bad json gives defaults") << QByteArray("{\"leftPanelWidth\":") << 300.0 << 300.0 << true;
        QTest::addRow("not an object") << QByteArray("[1,2]") << 300.0 << 300.0 << true;
    }

    void reading()
    {
        QFETCH(QByteArray, file);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(bool, info);
        test::TestProfile profile;
        const QString path = PanelSettingsService::defaultPath();
        QCOMPARE(path, profile.path(QStringLiteral("app_support/zorv_studio/panel_settings.json")));
        // isNull() rather than isEmpty(), so that only the "no file" row skips the writing.
        if (!file.isNull())
            QVERIFY(test::writeFile(path, file));
        PanelSettingsService service;
        service.init();
        QCOMPARE(service.leftPanelWidth(), left);
        QCOMPARE(service.rightPanelWidth(), right);
        QCOMPARE(service.infoPanelVisible(), info);
    }

    void updatesAreSavedAndReadBack()
    {
        test::TestProfile profile;
        {
            PanelSettingsService service;
            service.init();
            QSignalSpy changed(&service, &PanelSettingsService::settingsChanged);
            for (int width = 200; width <= 300; ++width)
                service.updateLeftPanelWidth(width);  // a splitter drag
            service.updatePanelHeights(0.6, 0.2, 0.2);
            service.updateLeftPanelRatios(0.4, 0.6);
            service.updateInfoPanelVisible(false);
            service.updateRightPanelWidth(320);
            service.updateRightPanelWidth(320);  // unchanged: not signalled
            // The loop from 200 to 300 inclusive makes 101 changes. Heights, ratios, visibility
            // and the first 320 add one signal each; the repeated 320 adds none.
            QCOMPARE(changed.size(), 101 + 4);
            service.flush();
        }
        const QByteArray bytes = test::readFile(PanelSettingsService::defaultPath());
        // The exact bytes fix the order of the keys and the form of whole numbers, which are
        // written as 300.0 and not 300.
        QCOMPARE(bytes, QByteArray("{\"leftPanelWidth\":300.0,\"rightPanelWidth\":320.0,\"previewHeight\":0.6,"
                                   "\"framesHeight\":0.2,\"logHeight\":0.2,\"leftPanelDirectoryRatio\":0.4,"
                                   "\"leftPanelVideoRatio\":0.6,\"infoPanelVisible\":false}"));
        QVERIFY(zorv::test::temporariesOf(PanelSettingsService::defaultPath()).isEmpty());

        // A new service knows nothing of the earlier one, so these values can only come from the
        // file.
        PanelSettingsService again;
        again.init();
        QCOMPARE(again.rightPanelWidth(), 320.0);
        QCOMPARE(again.previewHeight(), 0.6);
        QCOMPARE(again.infoPanelVisible(), false);
    }

    void quietPeriodWritesOnce()
    {
        test::TestProfile profile;
        PanelSettingsService service;
        service.init();
        service.updateLeftPanelWidth(123.0);
        QVERIFY(!QFile::exists(service.path()));  // not before the quiet period
        // Polls while the event loop runs, which the delayed write needs; 10 seconds is the upper
        // bound, not the expected wait.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(service.path()), 10000);
        service.flush();
        QVERIFY(test::readFile(service.path()).startsWith("{\"leftPanelWidth\":123.0,"));
    }
};

// No window is needed, but the delayed write does need the application object and its event loop.
QTEST_GUILESS_MAIN(TstPanelSettings)
#include "tst_panel_settings.moc"
