// The studio window's size and position across runs: the saved text, where a saved window goes on
// the screens at hand, and the round trip through the preferences.
#include "shell/window_geometry.h"
#include "core/preferences_store.h"
#include "test_profile.h"

#include <QTest>
#include <QWindow>

using namespace zorv;

// Checks the window geometry keeper at three levels: reading the saved text, fitting a saved
// rectangle to a list of screens, and saving and restoring through a real preferences file. The
// first two are table-driven: Qt Test runs each _data slot first, then its partner once per row.
// They call static functions with plain values, so neither needs a window. The last test uses real
// windows and two stores opened on one file to stand for two runs.
class TstWindowGeometry : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("expected");  // null: unreadable
        QTest::addRow("a saved window") << "40,60,1280,720" << QRect(40, 60, 1280, 720);
        // Negative positions and blanks after the commas must both be accepted.
        QTest::addRow("left of the primary screen") << "-1300, 20, 1100, 700" << QRect(-1300, 20, 1100, 700);
        QTest::addRow("three numbers") << "1,2,3" << QRect();
        QTest::addRow("not numbers") << "a,b,c,d" << QRect();
        QTest::addRow("no size") << "10,10,0,600" << QRect();
        QTest::addRow("empty") << "" << QRect();
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QRect, expected);
        const std::optional<QRect> parsed = WindowGeometryKeeper::parse(text);
        // A null rectangle in the table stands for an empty optional, so an unreadable row passes
        // here and skips the dereference below.
        QCOMPARE(parsed.has_value(), !expected.isNull());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    void fitted_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("expected");
        const QRect primary(0, 0, 1920, 1080);
        QTest::addRow("on the screen stays") << QRect(100, 80, 1280, 720) << QRect(100, 80, 1280, 720);
        QTest::addRow("on the second screen stays") << QRect(2000, 100, 1200, 700) << QRect(2000, 100, 1200, 700);
        // Only the size changes, to the 1024 by 640 minimum that fitted() passes; the corner stays
        // at 100,80.
        QTest::addRow("smaller than the minimum grows") << QRect(100, 80, 800, 500) << QRect(100, 80, 1024, 640);
        // QRect::center() of the primary is 959,539, so the expected corner is 320,180: the same
        // size, centred on the first screen.
        QTest::addRow("on a screen that is gone returns") << QRect(5000, 100, 1280, 720)
                                                          << QRect(primary.center().x() - 639, primary.center().y() - 359, 1280, 720);
        // The bottom 120 rows would still be on the screen (-600 + 720), so overlap alone must not
        // count as a fit.
        QTest::addRow("title bar above the screen returns") << QRect(100, -600, 1280, 720)
                                                            << QRect(primary.center().x() - 639, primary.center().y() - 359, 1280, 720);
    }

    void fitted()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1600, 900)};
        QCOMPARE(WindowGeometryKeeper::fitted(saved, QSize(1024, 640), screens), expected);
    }

    // One run moves and resizes the window; the next opens it there.
    void theNextRunOpensWhereTheLastLeft()
    {
        test::TestProfile profile;
        PreferencesStore preferences(profile.path("preferences.ini"));
        {
            QWindow window;
            window.setMinimumSize(QSize(1024, 640));
            window.setGeometry(QRect(10, 10, 1280, 720));
            WindowGeometryKeeper keeper(&window, &preferences);
            QVERIFY(!keeper.restore());  // nothing saved yet: the default stays
            QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));
            window.setGeometry(QRect(30, 40, 1100, 700));
            // Saved on its own shortly after the change.
            QTRY_COMPARE(preferences.getString(WindowGeometryKeeper::kPreferenceKey).value_or(QString()),
                         QStringLiteral("30,40,1100,700"));
        }
        // The first store is still alive, so this second one must find the value in the file
        // itself.
        PreferencesStore reread(profile.path("preferences.ini"));
        QWindow window;
        window.setMinimumSize(QSize(1024, 640));
        window.setGeometry(QRect(10, 10, 1280, 720));
        WindowGeometryKeeper keeper(&window, &reread);
        QVERIFY(keeper.restore());
        QCOMPARE(window.geometry(), QRect(30, 40, 1100, 700));

        reread.setString(WindowGeometryKeeper::kPreferenceKey, QStringLiteral("garbage"));
        // Unreadable text must make restore() return false and leave the window where it was, not
        // move it to a default.
        QVERIFY(!keeper.restore());
        QCOMPARE(window.geometry(), QRect(30, 40, 1100, 700));
    }
};

QTEST_MAIN(TstWindowGeometry)
#include "tst_window_geometry.moc"
