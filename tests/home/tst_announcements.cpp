/*
 * Checks which announcement is shown by itself, when it counts as read, what the menu shows, and
 * how the dialogs look in three languages. NotificationService gets its answer from fakeFetch(),
 * which reads the global `served`, and keeps the read version in the preferences under
 * "notification_version". NotificationDialogs opens dialogs through a RecordingView, which opens
 * nothing but notes the kind in the global `shown` and answers at once. init() must reset these
 * globals before each row. The last test leaves the fakes aside and opens the real QML dialogs.
 */
#include "core/preferences_store.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "home/announcements.h"
#include "ui/dialog_util.h"

#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;
using namespace zorv::test;

namespace {

// The announcement the fake repository answers; none: the server has none (or is down).
std::optional<Json> served;
// Lets tests prove that a remembered announcement is not requested a second time.
int fetches = 0;

// An unset `served` gives a failure carrying status 200: the request went through, but there is no
// announcement.
QCoro::Task<ApiResponse<Json>> fakeFetch()
{
    ++fetches;
    if (!served)
        co_return ApiResponse<Json>::failure(QStringLiteral("공지사항이 없습니다."), 200);
    co_return ApiResponse<Json>::success(*served);
}

// The kinds of dialog opened, in order, and the action each one is closed with. "close" marks an
// announcement as read; an empty string stands for leaving it by other means.
struct Shown {
    QStringList kinds;
    QString closeWith = QStringLiteral("close");
};
// Points at the running test's _shown. init() sets it, and it must be set before any dialog is
// asked for, since recordShow() does not check it.
Shown *shown = nullptr;

QCoro::Task<std::optional<QString>> recordShow(QString kind, QVariantMap)
{
    shown->kinds.append(kind);
    co_return shown->closeWith;
}

// Records the dialogs it opens and closes them with `shown->closeWith`; `mounted` false: the
// calling view has gone.
class RecordingView : public AnnouncementView
{
public:
    // Fixed before the call under test rather than changed during it: false from the start has the
    // same effect as a view that vanished while the fetch was running.
    bool mounted = true;

    QCoro::Task<std::optional<QString>> showDialog(QString kind, QVariantMap properties) override
    {
        return recordShow(std::move(kind), std::move(properties));
    }
    bool contextMounted() const override { return mounted; }
};

// The item's centre in scene coordinates, which is what a mouse click on the view expects.
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TstAnnouncements : public QObject
{
    Q_OBJECT

    TestProfile _profile;
    // One folder for the whole class, which is why init() gives each data row a preferences file
    // of its own.
    QTemporaryDir _dir;
    std::unique_ptr<PreferencesStore> _prefs;
    Shown _shown;

    NotificationService service()
    {
        NotificationService::Dependencies deps;
        deps.fetch = fakeFetch;
        deps.preferences = _prefs.get();
        return NotificationService(std::move(deps));
    }

    // The result keeps a pointer to the service, so the service must outlive it. The tests declare
    // the service first for that reason.
    NotificationDialogs dialogs(NotificationService &s, bool mounted = true)
    {
        auto view = std::make_shared<RecordingView>();
        view->mounted = mounted;
        return NotificationDialogs(&s, view);
    }

private slots:
    void init()
    {
        // Tests without data rows have no tag and so share "prefs_.ini". The remove() that follows
        // is what keeps a version stored by one of them out of the next.
        _prefs = std::make_unique<PreferencesStore>(_dir.filePath(QStringLiteral("prefs_%1.ini").arg(QString::fromLatin1(QTest::currentDataTag()))));
        _prefs->remove(QStringLiteral("notification_version"));
        _shown = Shown{};
        shown = &_shown;
        served.reset();
        fetches = 0;
        // dialogsInEachLanguage() changes the global locale, so it is put back for whichever test
        // comes next.
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    void automaticCheck_data()
    {
        QTest::addColumn<int>("stored");  // -1: nothing stored
        QTest::addColumn<QByteArray>("announcement");
        QTest::addColumn<QString>("closeWith");
        QTest::addColumn<bool>("shownAutomatically");
        QTest::addColumn<int>("storedAfter");

        const QByteArray v5 = R"({"id":1,"title":"T","content":"C","version":5})";
        const QByteArray v6 = R"({"id":2,"title":"T","content":"C","version":6})";
        QTest::addRow("read version 5: version 5 is not shown") << 5 << v5 << "close" << false << 5;
        // 6 is above the stored 5, so the dialog opens, and closing it with "close" stores 6.
        QTest::addRow("read version 5: version 6 is shown and stored") << 5 << v6 << "close" << true << 6;
        QTest::addRow("nothing stored: version 1 is shown") << -1 << QByteArray(R"({"version":1})") << "close" << true << 1;
        // Without a version there is nothing above "never read anything", so it stays hidden and
        // no value is written; -1 means the key is absent, before as well as after.
        QTest::addRow("nothing stored: version absent is not shown") << -1 << QByteArray(R"({"id":3})") << "close" << false
                                                                     << -1;
        // A version below the stored one counts as read, and the stored 9 is not lowered to 6.
        QTest::addRow("server lowered the version") << 9 << v6 << "close" << false << 9;
        // Shown but not acknowledged: the empty action leaves 5 in place, so version 6 would come
        // up again at the next check.
        QTest::addRow("closed another way (Escape): stays unread") << 5 << v6 << "" << true << 5;
        QTest::addRow("no announcement") << 5 << QByteArray() << "close" << false << 5;
        QTest::addRow("mistyped announcement is none") << -1 << QByteArray(R"({"version":"7"})") << "close" << false << -1;
    }

    void automaticCheck()
    {
        QFETCH(int, stored);
        QFETCH(QByteArray, announcement);
        QFETCH(QString, closeWith);
        QFETCH(bool, shownAutomatically);
        QFETCH(int, storedAfter);
        if (stored >= 0)
            _prefs->setString(QStringLiteral("notification_version"), QString::number(stored));
        // An empty byte array leaves `served` unset, and the fake fetch then reports that there is
        // no announcement.
        if (!announcement.isEmpty())
            served = parseJson(announcement);
        _shown.closeWith = closeWith;
        NotificationService s = service();
        NotificationDialogs d = dialogs(s);
        QCOMPARE(QCoro::waitFor(d.checkAndShow()), shownAutomatically);
        QCOMPARE(_shown.kinds, shownAutomatically ? QStringList{"announcement"} : QStringList{});
        const std::optional<QString> after = _prefs->getString(QStringLiteral("notification_version"));
        // Maps a missing key back to -1, so the rows can tell "nothing stored" from a stored
        // number.
        QCOMPARE(after ? after->toInt() : -1, storedAfter);
    }

    void menuShowsTheLastOneWithoutMarkingIt()
    {
        _prefs->setString(QStringLiteral("notification_version"), QStringLiteral("8"));
        served = parseJson(R"({"id":1,"title":"Old news","content":"C","version":3})");
        NotificationService s = service();
        NotificationDialogs d = dialogs(s);
        QVERIFY(!QCoro::waitFor(d.checkAndShow()));  // read already: not shown automatically
        QCOMPARE(QCoro::waitFor(d.showLastNotification()), QStringLiteral("announcement"));
        QCOMPARE(fetches, 1);  // the last fetched one is remembered, not fetched again
        // Version 3 was shown and closed with "close", yet 8 stays: showing from the menu does not
        // touch the read mark.
        QCOMPARE(_prefs->getString(QStringLiteral("notification_version")).value_or(QString()), QStringLiteral("8"));
    }

    void menuWithoutAnnouncementSaysSo()
    {
        NotificationService s = service();
        NotificationDialogs d = dialogs(s);
        QCOMPARE(QCoro::waitFor(d.showLastNotification()), QStringLiteral("none"));
        QCOMPARE(_shown.kinds, QStringList{"none"});
    }

    // A view that went while the announcement was fetched opens nothing, and nothing is marked read.
    void nothingOpensOverAViewThatWent()
    {
        _prefs->setString(QStringLiteral("notification_version"), QStringLiteral("5"));
        served = parseJson(R"({"id":2,"title":"T","content":"C","version":6})");
        NotificationService s = service();
        NotificationDialogs d = dialogs(s, /*mounted=*/false);
        QVERIFY(!QCoro::waitFor(d.checkAndShow()));
        QCOMPARE(QCoro::waitFor(d.showLastNotification()), QString());
        QVERIFY(_shown.kinds.isEmpty());
        // Both calls together made one request. The check for a live view comes after the fetch,
        // and the second call used the remembered announcement.
        QCOMPARE(fetches, 1);
        QCOMPARE(_prefs->getString(QStringLiteral("notification_version")).value_or(QString()), QStringLiteral("5"));
    }

    // The input has its keys in another order and a null content. Output keys follow a fixed order
    // and the null turns into an empty string.
    void modelWritesItsKeysInOrder()
    {
        const NotificationModel n = NotificationModel::fromJson(*parseJson(R"({"version":2,"title":"A","id":7,"content":null})"));
        QCOMPARE(QString::fromUtf8(dumpJson(n.toJson(), -1)), QStringLiteral(R"({"id":7,"title":"A","content":"","version":2})"));
        QCOMPARE(n.toString(), QStringLiteral("NotificationModel(id: 7, title: A, version: 2)"));
    }

    // The dialogs in each language: nothing cut, the announcement card at most 480 high even with
    // a long text (which scrolls), and the close mark closes it with "close".
    void dialogsInEachLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addRow("en") << "en-US";
        QTest::addRow("ko") << "ko-KR";
        QTest::addRow("ja") << "ja-JP";
    }

    void dialogsInEachLanguage()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        const QString lang = locale.left(2);

        ScreenHarness screen;
        // The dialogs need a parent item to open over; an empty one filling the window keeps the
        // page's own texts out of the clipping check.
        QVERIFY2(screen.loadText("import QtQuick\nItem { anchors.fill: parent }"), qPrintable(screen.errors()));
        QString longText;
        for (int i = 0; i < 40; ++i)
            longText += QStringLiteral("Line %1 of a long announcement that has to scroll inside its card.\n").arg(i);
        const QVariantMap properties{{QStringLiteral("titleText"), QStringLiteral("Studio 1.7 is here")},
                                     {QStringLiteral("contentText"), longText}};
        QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"home/NotificationDialog.qml"), properties);
        QVERIFY(dialog);
        QVERIFY(screen.settle());  // the card has grown into place
        QQuickItem *card = screen.find(QStringLiteral("notificationCard"));
        QVERIFY(card);
        // Half a pixel of tolerance on the 480 limit allows for fractional layout sizes.
        QVERIFY2(card->height() <= 480.5, qPrintable(QString::number(card->height())));
        QQuickItem *content = screen.find(QStringLiteral("notificationContent"));
        QVERIFY(content->property("contentHeight").toReal() > content->height());  // it scrolls
        QVERIFY2(clippedTexts(screen.view()->contentItem()).isEmpty(),
                 qPrintable(clippedTexts(screen.view()->contentItem()).join('\n')));
        screen.grab(QStringLiteral("announcement_%1").arg(lang));
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("notificationCloseMark"))));
        // Closing is animated or queued, so the test waits for it; the chosen action can still be
        // read afterwards because the dialog object is not yet deleted.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 3000);
        QCOMPARE(dialog->property("action").toString(), QStringLiteral("close"));
        dialog->deleteLater();

        QObject *none = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"home/NoNotificationDialog.qml"));
        QVERIFY(none);
        QVERIFY(screen.settle());
        QVERIFY2(clippedTexts(screen.view()->contentItem()).isEmpty(),
                 qPrintable(clippedTexts(screen.view()->contentItem()).join('\n')));
        screen.grab(QStringLiteral("announcement_none_%1").arg(lang));
        none->deleteLater();

        for (const char *kind : {"forced", "available", "latest"}) {
            const QVariantMap update{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                                     {QStringLiteral("currentVersion"), QStringLiteral("1.6.1")},
                                     {QStringLiteral("latestVersion"), QStringLiteral("1.7.0")},
                                     {QStringLiteral("releaseNotes"), QStringLiteral("Faster alignment.\nNew 360 projects.")}};
            QObject *updateDialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"home/UpdateDialog.qml"), update);
            QVERIFY(updateDialog);
            QVERIFY(screen.settle());
            QVERIFY2(clippedTexts(screen.view()->contentItem()).isEmpty(),
                     qPrintable(QString::fromLatin1(kind) + u'\n' + clippedTexts(screen.view()->contentItem()).join('\n')));
            screen.grab(QStringLiteral("update_%1_%2").arg(QString::fromLatin1(kind), lang));
            if (QByteArray(kind) == "forced") {
                // Escape closes it without an action: the checker ends the studio then.
                QTest::keyClick(screen.view(), Qt::Key_Escape);
                QTRY_VERIFY(!updateDialog->property("visible").toBool());
                QCOMPARE(updateDialog->property("action").toString(), QString());
            }
            // deleteLater() takes effect only once the event loop runs. Waiting until the pointer
            // clears makes sure the old dialog's texts and close handling can't mix with the next
            // kind.
            const QPointer<QObject> going(updateDialog);
            updateDialog->deleteLater();
            QTRY_VERIFY(!going);
        }
    }
};

QTEST_MAIN(TstAnnouncements)
#include "tst_announcements.moc"
