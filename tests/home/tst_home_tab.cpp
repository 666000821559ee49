/*
 * Checks the home tab from feed data to pixels. The tests of the tab build a controller over a
 * temporary cache folder, hand it to the QML page as its feed, then find items by object name,
 * click them and grab the window. One test server, started once for the class, supplies cards,
 * pictures and video, and single tests change its content or stop it. The feed cache and the
 * locale are shared state, so init() and cleanup() reset them around each test. Loading and layout
 * take their own time, so results are mostly polled for; fixed waits serve to show that nothing
 * more happens.
 */
#include "account_fixture.h"
#include "screenshot.h"
#include "text_layout.h"
#include "video_fixture.h"
#include "home/home_feed_controller.h"
#include "home/home_video_player.h"
#include "home/image_cache.h"
#include "core/log_manager.h"
#include "core/qml_screen.h"
#include "core/service_container.h"
#include "core/translations.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include "test_time.h"

using namespace zorv;

namespace {

// Maps the item's own middle into scene coordinates and sends a left click there. The item must
// not be null and its centre must lie inside the window, which is why itemDetails() scrolls its
// card into view first.
void clickCentre(QQuickView *view, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Puts each text reported as cut on its own line. An empty result means the layout passed;
// otherwise the string doubles as the failure message.
QString layoutProblems(QQuickItem *root)
{
    return test::clippedTexts(root).join(QLatin1Char('\n'));
}

// Share of pixels that differ between two grabs of the same area.
double differingShare(const QImage &a, const QImage &b)
{
    // Grabs that cannot be compared count as wholly different. The null check also keeps an empty
    // image away from the division at the end.
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                ++differing;
        }
    }
    // The result runs from 0 to 1: in a 480 by 260 area, 1248 differing pixels out of 124800 give
    // 0.01.
    return double(differing) / double(a.width() * a.height());
}

} // namespace

class TstHomeTab : public QObject
{
    Q_OBJECT

    test::AccountFixture fx;
    // Lives as long as the test object, so two controllers made within one test find the same
    // files.
    QTemporaryDir _cache;
    QList<QUrl> _opened;

    // The application's controller, over this test's cache folder and without a browser.
    std::unique_ptr<HomeFeedController> makeController()
    {
        HomeFeedController::Dependencies deps;
        deps.data = std::make_shared<StudioHomeFeedData>(fx.auth, _cache.filePath(QStringLiteral("home_feed")));
        // A bare pointer into the fixture: the controller has to be gone before the fixture lets
        // go of the preferences. Tests keep it in a local, which ends before cleanup() runs.
        deps.preferences = fx.preferences.get();
        deps.appVersion = QStringLiteral("1.6.1");
        // Records the address and reports success, so the controller carries on as if a browser
        // had opened.
        deps.openUrl = [this](const QUrl &url) {
            _opened.append(url);
            return true;
        };
        return std::make_unique<HomeFeedController>(deps);
    }

private slots:
    // The server starts once for all tests, so a test that stops it has to start it again before
    // it ends.
    void initTestCase()
    {
        QVERIFY(fx.startServer());
        LogManager::instance().initialize();
    }

    void init()
    {
        QVERIFY(_cache.isValid());
        // Cards cached by an earlier test would otherwise be published before the server answers,
        // and a test could pass on old data.
        QDir(_cache.filePath(QStringLiteral("home_feed"))).removeRecursively();
        fx.setUpSession();
        fx.storeDemoSession();
        _opened.clear();
    }

    void cleanup()
    {
        fx.tearDownSession();
        // The locale sits in a process-wide singleton and would carry over into the next test.
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    void homeTab_data()
    {
        QTest::addColumn<QString>("language");
        // Each row is named after its language, so a failure report tells which one broke.
        for (const char *language : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    // The tab with the built-in feed and the stand-in's cards: promotion banner, the cards split
    // by category, the showcase; no text cut in any language.
    void homeTab()
    {
        QFETCH(QString, language);
        // Set before the controller and the page exist, so both start out in the row's language.
        Translations::instance().setLocale(language);
        auto controller = makeController();
        controller->onInit();
        // Declared after the controller and therefore destroyed before it: the page holds a bare
        // pointer to the controller as its feed.
        test::ScreenHarness screen(QSize(1280, 900));
        QVERIFY2(screen.load(qmlScreenUrl(u"home/MainHomeWidget.qml"), {{QStringLiteral("feed"), QVariant::fromValue(controller.get())}}),
                 qPrintable(screen.errors()));
        // The cards arrive through the event loop, which this macro keeps running while it polls.
        // The page may need a further moment to create its items, so the first card is polled for
        // too.
        QTRY_VERIFY(controller->hasWhatsNew());
        QTRY_VERIFY(screen.find(QStringLiteral("whatsNewCard_whats_new_api_101")));
        QVERIFY(screen.find(QStringLiteral("whatsNewCard_whats_new_api_102")));
        // The server's hero card replaces the feed's own slides.
        QVERIFY(screen.find(QStringLiteral("heroSlide_whats_new_api_103")));
        // The absence of the built-in slide says something only because the server's slide was
        // found just before.
        QVERIFY(!screen.find(QStringLiteral("heroSlide_hero_welcome")));
        QVERIFY(screen.find(QStringLiteral("homeSection_whats_new_feature")));
        QVERIFY(screen.find(QStringLiteral("homeSection_whats_new_guide")));
        QVERIFY(screen.find(QStringLiteral("showcaseStage")));
        // Card 101 belongs to the running version on a first start: marked new.
        QQuickItem *firstCard = screen.find(QStringLiteral("whatsNewCard_whats_new_api_101"));
        // A badge item that exists but is hidden does not count.
        QVERIFY(test::findItem(firstCard, QStringLiteral("cardNewBadge"), /*visibleOnly=*/true));
        // Its summary marks a word bold; the card's two lines show the word without the markers.
        QQuickItem *subtitle = test::findItem(firstCard, QStringLiteral("cardSubtitle"));
        QVERIFY(subtitle);
        const QString summary = subtitle->property("text").toString();
        // An empty text would also be free of markers, so it is ruled out first.
        QVERIFY2(!summary.isEmpty() && !summary.contains(QLatin1String("**")), qPrintable(summary));
        // The first two letters name the picture: ko-KR gives home_tab_ko.
        screen.grab(QStringLiteral("home_tab_") + language.left(2));
        const QString problems = layoutProblems(screen.root());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void itemDetails_data() { homeTab_data(); }

    // Opening a card with bullets shows its details dialog; the category label and texts fit.
    void itemDetails()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        auto controller = makeController();
        controller->onInit();
        test::ScreenHarness screen(QSize(1280, 720));
        QVERIFY2(screen.load(qmlScreenUrl(u"home/MainHomeWidget.qml"), {{QStringLiteral("feed"), QVariant::fromValue(controller.get())}}),
                 qPrintable(screen.errors()));
        QTRY_VERIFY(screen.find(QStringLiteral("whatsNewCard_whats_new_api_102")));
        QQuickItem *card = screen.find(QStringLiteral("whatsNewCard_whats_new_api_102"));
        auto *scroll = screen.find(QStringLiteral("homeScroll"));
        // The page is still settling (pictures, the carousel): scroll until the card stays in view.
        const auto cardInView = [&] {
            // Puts the card's top 40 pixels below the top of the scroll area. The position is
            // taken relative to the scrolled content, so the current offset plays no part: a card
            // at 900 gives a contentY of 860.
            scroll->setProperty("contentY",
                                card->mapToItem(scroll->property("contentItem").value<QQuickItem *>(), QPointF()).y() - 40);
            // The centre is what gets clicked, so it is the point that must lie within the
            // window's height.
            const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
            return centre.y() > 0 && centre.y() < screen.view()->height();
        };
        QTRY_VERIFY(cardInView());
        QVERIFY(screen.settle());
        // Settling can move the card again, so the scroll position is worked out anew right before
        // the click.
        QTRY_VERIFY(cardInView());
        clickCentre(screen.view(), card);
        // The search starts at the window's content item instead of the page root, so it also
        // reaches a dialog that is placed outside the page.
        QTRY_VERIFY(test::findItem(screen.view()->contentItem(), QStringLiteral("detailTitle"), /*visibleOnly=*/true));
        QQuickItem *title = test::findItem(screen.view()->contentItem(), QStringLiteral("detailTitle"), true);
        // The titles are written out per language, so a fallback to the English text fails the
        // Korean and Japanese rows.
        QCOMPARE(title->property("text").toString(),
                 language.startsWith(QLatin1String("ko")) ? QStringLiteral("360 장면 촬영")
                 : language.startsWith(QLatin1String("ja")) ? QStringLiteral("360シーンの撮影")
                                                              : QStringLiteral("Capturing 360 scenes"));
        QQuickItem *category = test::findItem(screen.view()->contentItem(), QStringLiteral("detailCategory"), true);
        QVERIFY(category);
        QCOMPARE(category->property("text").toString(), Translations::instance().t(QStringLiteral("home_category_guide")));
        // Without a video, a bullet's time stamp stays plain text.
        QVERIFY(!test::findItem(screen.view()->contentItem(), QStringLiteral("timeLink_0"), true));
        screen.grab(QStringLiteral("home_item_details_") + language.left(2));
        const QString problems = layoutProblems(screen.view()->contentItem());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/whats-new")).size() >= 1);
        clickCentre(screen.view(), test::findItem(screen.view()->contentItem(), QStringLiteral("detailClose"), true));
        // Closed means that no visible title is left; a hidden one may remain.
        QTRY_VERIFY(!test::findItem(screen.view()->contentItem(), QStringLiteral("detailTitle"), true));
    }

    // The last card list answers while the server is down: answered once, stopped, reloaded.
    void whatsNewCacheWhileServerDown()
    {
        {
            // Fills the cache and is destroyed at the end of this block, so only the file on disk
            // can pass cards on to the second controller.
            auto first = makeController();
            first->onInit();
            QTRY_VERIFY(first->hasWhatsNew());
            // Waited for separately from the cards: seeing them in the controller does not prove
            // that the file has been written.
            QTRY_VERIFY(QFileInfo::exists(first->whatsNewService()->cacheFile()));
        }
        fx.api.stop();
        auto reloaded = makeController();
        reloaded->onInit();
        QCoro::waitFor(reloaded->loading());
        // Published from the cache before any request could answer.
        QVERIFY(reloaded->hasWhatsNew());
        // Collects the ids over all sections, because the cards are split by category and the test
        // does not depend on which section holds which card.
        QStringList ids;
        for (const HomeSectionView &view : reloaded->sectionsFor(QStringLiteral("en"))) {
            for (const HomeItem &item : view.items)
                ids.append(item.id);
        }
        QVERIFY2(ids.contains(QStringLiteral("whats_new_api_101")) && ids.contains(QStringLiteral("whats_new_api_102")),
                 qPrintable(ids.join(u',')));
        // The failed refresh leaves the cards and the cache as they were.
        zorv::test::watchFor(500);
        QVERIFY(reloaded->hasWhatsNew());
        QCOMPARE(reloaded->whatsNewService()->cards()->size(), 3);
        // Dropped before the server returns, so this controller cannot send it a late request.
        reloaded.reset();
        QVERIFY(fx.startServer());
    }

    // A server picture shown once is kept on disk under its cache key: a newly signed link of the
    // same picture is not downloaded again and still shows while the server is down; a picture
    // never shown falls back to the placeholder.
    void picturesComeFromTheDiskCache()
    {
        // One folder is what the server hands out, the other is the disk cache. Keeping them apart
        // lets the test count cache files alone.
        QTemporaryDir media;
        QTemporaryDir pictures;
        // Has the same 16:9 shape as the 192 by 108 item it is shown in. Its red of 220 and green
        // of 30 meet the limits of above 200 and below 60 used below, while the black background
        // does not.
        QImage picture(96, 54, QImage::Format_RGB32);
        picture.fill(QColor(220, 30, 30));
        QVERIFY(picture.save(media.filePath(QStringLiteral("card.png"))));
        fx.api.control("POST", QStringLiteral("home_content"), Json{{"media_dir", toStd(media.path())}});
        auto controller = makeController();
        // Varies the address and the cache key independently: signatures 1 and 2 with thumb-301
        // are two links to one cached picture.
        const auto itemFor = [&](const QString &signature, const QString &key) {
            HomeItem item;
            item.id = QStringLiteral("picture_") + key;
            item.image = fx.api.url(QStringLiteral("/media/card.png?sig=") + signature);
            item.imageCacheKey = key;
            return controller->itemMap(item, QStringLiteral("en"));
        };
        // Each showing has its own engine, so nothing comes from the engine's memory.
        const auto show = [&](const QVariantMap &item, const QString &name) -> std::optional<QColor> {
            test::ScreenHarness screen(QSize(220, 130));
            // The engine takes ownership of the provider, hence the bare new. It has to be
            // registered before the QML that asks it for pictures is loaded.
            screen.engine()->addImageProvider(QString::fromLatin1(HomeImageProvider::kProviderId),
                                              new HomeImageProvider(HomeImageCache(pictures.path())));
            const QByteArray qml = "import QtQuick\nimport Zorv.Studio\n"
                                   "Rectangle {\n id: box\n color: \"black\"\n required property var pictureItem\n"
                                   " property bool failed: false\n"
                                   " HomeItemVisual { x: 10; y: 10; width: 192; height: 108; item: box.pictureItem\n"
                                   "  onImageFailed: box.failed = true }\n}\n";
            if (!screen.loadText(qml, {{QStringLiteral("pictureItem"), item}})) {
                qWarning() << screen.errors();
                return std::nullopt;
            }
            // A failure ends the wait as well, so the picture that cannot load does not use up the
            // whole ten seconds. The two outcomes are told apart afterwards by reading the failed
            // property again.
            const bool settled = zorv::test::waitUntil([&] {
                if (screen.root()->property("failed").toBool())
                    return true;
                // The item's middle: 10 + 192 / 2 = 106 across and 10 + 108 / 2 = 64 down.
                const QColor centre = screen.view()->grabWindow().pixelColor(106, 64);
                return centre.red() > 200 && centre.green() < 60;
            }, 10000);
            const QColor centre = screen.grab(name).pixelColor(106, 64);
            if (!settled || screen.root()->property("failed").toBool())
                return std::nullopt;
            return centre;
        };
        // The path carries no signature, so requests for every signed link of the picture are
        // counted together.
        const auto pictureRequests = [this] { return fx.api.requests(QStringLiteral("GET"), QStringLiteral("/media/card.png")).size(); };

        QVERIFY(show(itemFor(QStringLiteral("1"), QStringLiteral("thumb-301")), QStringLiteral("home_picture_first")));
        QCOMPARE(pictureRequests(), 1);
        QCOMPARE(QDir(pictures.path()).entryList(QDir::Files).size(), 1);
        // The card's media were renewed: a new signature, the same key.
        QVERIFY(show(itemFor(QStringLiteral("2"), QStringLiteral("thumb-301")), QStringLiteral("home_picture_renewed")));
        QCOMPARE(pictureRequests(), 1);

        fx.api.stop();
        QVERIFY(show(itemFor(QStringLiteral("3"), QStringLiteral("thumb-301")), QStringLiteral("home_picture_offline")));
        // The address is the one that has just been shown; only the key differs. This proves that
        // the cache goes by the key and not by the link.
        QVERIFY(!show(itemFor(QStringLiteral("3"), QStringLiteral("thumb-302")), QStringLiteral("home_picture_never_shown")));
        QVERIFY(fx.startServer());
    }

    // A card whose picture fails renews its media once, not on every rebuild.
    void failedPictureRenewsOnce()
    {
        // The override is static and outlives this test, so it is emptied again at the end.
        HomeLinkPolicy::setAllowedHostsOverride({QStringLiteral("127.0.0.1")});
        // https to a plain-http loopback port: the picture cannot load.
        const QString broken = QStringLiteral("https://127.0.0.1:%1/media/missing.jpg").arg(fx.api.port());
        Json cards = Json::array();
        cards.push_back(parseJson(QStringLiteral(R"({"id":201,"category":"tip","content":{"title":"Broken picture"},
            "thumbnail":{"key":"t201","url":"%1"}})").arg(broken).toUtf8()).value());
        fx.api.control("POST", QStringLiteral("home_content"), Json{{"cards", cards}});
        auto controller = makeController();
        controller->onInit();
        test::ScreenHarness screen(QSize(1280, 720));
        QTemporaryDir pictures;
        // Registered before the page loads, as its cards ask for pictures straight away.
        screen.engine()->addImageProvider(QString::fromLatin1(HomeImageProvider::kProviderId),
                                          new HomeImageProvider(HomeImageCache(pictures.path())));
        QVERIFY(screen.load(qmlScreenUrl(u"home/MainHomeWidget.qml"), {{QStringLiteral("feed"), QVariant::fromValue(controller.get())}}));
        QTRY_VERIFY(screen.find(QStringLiteral("whatsNewCard_whats_new_api_201")));
        QTRY_COMPARE(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/whats-new/201/media")).size(), 1);
        // The comparison above passes as soon as the first request is in. Only by watching on can
        // the test notice a second one.
        zorv::test::watchFor(1500);
        QCOMPARE(fx.api.requests(QStringLiteral("GET"), QStringLiteral("/whats-new/201/media")).size(), 1);
        HomeLinkPolicy::setAllowedHostsOverride({});
    }

    // A guide video served by the stand-in plays: two grabs a second apart differ, and a time
    // link moves it.
    void guideVideoPlays()
    {
        QTemporaryDir media;
        QVERIFY(test::makeTestVideo(media.filePath(QStringLiteral("guide.mp4")), 6, QStringLiteral("320x180")));
        fx.api.control("POST", QStringLiteral("home_content"), Json{{"media_dir", toStd(media.path())}});
        const QString url = fx.api.url(QStringLiteral("/media/guide.mp4"));
        test::ScreenHarness screen(QSize(640, 400));
        // The link object is exposed as a property of the root, so the test can reach it and drive
        // the video as a time link would.
        const QByteArray qml = QStringLiteral("import QtQuick\nimport Zorv.Studio\n"
                                               "Rectangle {\n color: \"black\"\n property alias link: videoLink\n"
                                               " HomeVideoLink { id: videoLink }\n"
                                               " HomeGuideVideo {\n objectName: \"video\"\n x: 20; y: 20; width: 480; height: 270\n"
                                               " url: \"%1\"\n link: videoLink\n }\n}\n")
                                   .arg(url)
                                   .toUtf8();
        QVERIFY2(screen.loadText(qml), qPrintable(screen.errors()));
        QQuickItem *video = screen.find(QStringLiteral("video"));
        auto *player = video->property("player").value<HomeVideoPlayer *>();
        QVERIFY(player);
        // More than two frames show that decoding is running and not just that a first picture was
        // delivered.
        QTRY_VERIFY_WITH_TIMEOUT(player->frames() > 2, 15000);
        QVERIFY(player->muted());
        // Starts at the item's corner and leaves out its lowest ten rows: 260 of 270.
        const QRect area(20, 20, 480, 260);
        const QImage first = screen.grab(QStringLiteral("guide_video_first")).copy(area);
        // Looked at until the picture has moved on: a loaded machine may show few frames in a second.
        double share = 0;
        // The share is kept outside the lambda so that the message can give the last value
        // measured. Above 0.01 means more than 1248 of the 124800 pixels.
        const bool moved = zorv::test::waitUntil([&] {
            share = differingShare(first, screen.view()->grabWindow().copy(area));
            return share > 0.01;
        }, 10000);
        screen.grab(QStringLiteral("guide_video_second"));
        QVERIFY2(moved, qPrintable(QStringLiteral("only %1 of the pixels changed").arg(share)));
        // The jump to 4.0 below needs a clip that is longer than that.
        QVERIFY(player->duration() > 5.0);

        auto *link = screen.root()->property("link").value<HomeVideoLink *>();
        QVERIFY(link && link->bound());
        link->seek(4.0);
        // Playback goes on after the jump, so the position is compared with at least and not for
        // equality.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 4.0, 5000);
    }
};

// Creates a GUI application, which the Quick windows need.
QTEST_MAIN(TstHomeTab)
#include "tst_home_tab.moc"
