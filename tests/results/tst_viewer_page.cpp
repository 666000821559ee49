// The splat viewer page in a real web view (WebGL needs an X server: run under Xvfb): a result
// served over loopback is drawn, the orbit keys move the camera, an export writes a PLY that opens
// again, a failed export leaves the old file, and the view stays on the viewer page. The keyboard
// guide runs through the project session and its stored preference.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cmath>
#include <functional>
#include <cstring>

#include "core/preferences_store.h"
#include "core/translations.h"
#include "core/qml_screen.h"
#include "loopback_store.h"
#include "projects/project_controller.h"
#include "results/local_file_server.h"
#include "results/qwil_service.h"
#include "results/viewer_page_controller.h"
#include "results/viewer_page_factory.h"
#include "results/viewer_scripts.h"
#include "room_scene_fixture.h"
#include "screenshot.h"
#include "text_layout.h"
#include "splat_ply_fixture.h"
#include "test_profile.h"
#include "required_tools.h"
#include "test_time.h"
#include "viewer_fakes.h"
#include "test_commands.h"

using zorv::test::testCommands;


using namespace zorv;
using zorv::test::FakeViewerStudio;
using zorv::test::LoopbackStore;
using zorv::test::ScreenHarness;

namespace {

constexpr int kLoadTimeoutMs = 90000;
const QByteArray kCors = "Access-Control-Allow-Origin: *\r\n";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool nearBackground(QRgb pixel)
{
    // The page's clear colour is about (28, 29, 33).
    return qAbs(qRed(pixel) - 28) < 16 && qAbs(qGreen(pixel) - 29) < 16 && qAbs(qBlue(pixel) - 33) < 16;
}

// The share of pixels in `rect` that show one of the room scene's objects.
double objectShare(const QImage &image, const QRect &rect)
{
    qint64 object = 0;
    qint64 all = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 2) {
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            ++all;
            if (zorv::test::RoomScene::isObjectColour(QColor(image.pixel(x, y))))
                ++object;
        }
    }
    return all ? double(object) / double(all) : 0.0;
}

// The share of pixels in `rect` that are not the background.
// The share of the image's height between its first and last row showing the objects' colour.
double objectHeight(const QImage &image)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); x += 2) {
            if (zorv::test::RoomScene::isObjectColour(QColor(image.pixel(x, y)))) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0.0 : double(bottom - top + 1) / double(image.height());
}

double modelShare(const QImage &image, const QRect &rect)
{
    qint64 model = 0;
    qint64 all = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 2) {
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            ++all;
            if (!nearBackground(image.pixel(x, y)))
                ++model;
        }
    }
    return all ? double(model) / double(all) : 0.0;
}

qint64 differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    qint64 differing = 0;
    for (int y = 0; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > 30)
                ++differing;
        }
    }
    return differing;
}

// One viewer page on `folder/fileName`, served as /tok/<name> by `store`, with the dialogs
// answering `target`.
struct ViewerFixture {
    std::shared_ptr<FakeViewerStudio> studio = std::make_shared<FakeViewerStudio>();
    QString &target = studio->target;
    int &treeReloads = studio->treeReloads;
    QList<ViewerEditedExport> &recorded = studio->recorded;
    std::unique_ptr<ViewerPageController> controller;
    ScreenHarness harness{QSize(960, 600)};

    ViewerFixture(const QString &folder, const QString &fileName, LoopbackStore &store)
    {
        controller = std::make_unique<ViewerPageController>(folder, fileName, QwilService::instance(), testCommands(), studio, studio.get());
        store.put(QStringLiteral("/tok/") + fileName, {200, readAll(QDir(folder).filePath(fileName)), 0, kCors});
        controller->setFileSource({QUrl(store.root()), QStringLiteral("tok")});
    }

    // Qt 6.4's web view aborts ("pure virtual method called" in its compositor's unbind) when it
    // is destroyed while a frame it was handed is still in flight, as after a key that moved the
    // camera: the page is let finish drawing, then the view is hidden and the compositor given time
    // to let go (no signal says when it has; a slow machine gives it longer).
    ~ViewerFixture()
    {
        if (QQuickWindow *window = harness.view()) {
            if (controller && controller->modelShown())
                (void)untilStill();
            window->hide();
            QTest::qWait(zorv::test::scaled(300));
        }
    }
    ViewerFixture(const ViewerFixture &) = delete;
    ViewerFixture &operator=(const ViewerFixture &) = delete;

    bool open()
    {
        if (!harness.load(ViewerPageController::screenUrl(),
                          {{QStringLiteral("controller"), QVariant::fromValue(controller.get())}})) {
            qWarning() << harness.errors();
            return false;
        }
        harness.root()->forceActiveFocus();
        return true;
    }

    QQuickItem *web() const { return harness.find(QStringLiteral("viewerWebView")); }

    void run(const QString &script) const { QMetaObject::invokeMethod(web(), "runJavaScript", Q_ARG(QString, script)); }

    // The page's drawing state: whether it draws now, and how many frames it has drawn in all
    // (-1 when the page did not answer).
    std::pair<bool, qint64> drawState()
    {
        const std::optional<QJsonObject> state = pageState(QStringLiteral("viewerDrawState"));
        if (!state)
            return {true, -1};
        return {state->value(QStringLiteral("drawing")).toBool(), qint64(state->value(QStringLiteral("frames")).toDouble())};
    }

    // What one of the page's state functions (window.<function>()) answers; none when it did not.
    std::optional<QJsonObject> pageState(const QString &function)
    {
        static int asked = 0;
        const QString tag = QStringLiteral("state %1:").arg(++asked);
        run(QStringLiteral("document.title = %1 + JSON.stringify(window.%2());").arg(ViewerScripts::jsLiteral(tag), function));
        if (!zorv::test::waitUntil([&] { return web()->property("title").toString().startsWith(tag); }, 10000))
            return std::nullopt;
        return QJsonDocument::fromJson(web()->property("title").toString().mid(tag.size()).toUtf8()).object();
    }

    // Waits until the page has stopped drawing: the camera is still and its last frame is drawn.
    [[nodiscard]] bool untilStill()
    {
        return zorv::test::waitUntil([this] { return !drawState().first; }, 30000);
    }

    // Holds `key` for `ms` and until the page has drawn `frames` frames with it held: the camera
    // moves each frame by the time since the last (a frame's share is capped), so a loaded machine
    // that draws few frames in the time would move it less.
    bool holdKey(Qt::Key key, int ms, int frames)
    {
        const qint64 before = drawState().second;
        QElapsedTimer held;
        held.start();
        QTest::keyPress(harness.view(), key, Qt::NoModifier);
        const bool drawn = before >= 0 && zorv::test::waitUntil([&] {
            return held.elapsed() >= ms && drawState().second >= before + frames;
        }, 30000);
        QTest::keyRelease(harness.view(), key, Qt::NoModifier);
        return drawn;
    }

    // Holds `key` in short spells until what the page shows meets `reached` (looked at after each
    // spell), within the suite's limit: how far the camera gets in a given time depends on how many
    // frames a loaded machine draws, what it must reach does not. Held through the looks, a loaded
    // machine's slow grabs let the camera fly past the model between two of them. The last grab,
    // null when it was never reached.
    QImage holdKeyUntil(Qt::Key key, const QString &name, const std::function<bool(const QImage &)> &reached)
    {
        QImage shown;
        const bool met = zorv::test::waitUntil([&] {
            if (!holdKey(key, 150, 2))
                return false;
            shown = settledGrab(name);
            return !shown.isNull() && reached(shown);
        }, 30000);
        return met ? shown : QImage();
    }

    // What the page's canvas shows once it has stopped drawing (a key's last moves drawn, however
    // late a loaded machine draws them), as a PNG the page hands over through the save flow (so
    // also a check of saving); null when it did not stop or did not hand it over. The window grab
    // beside it, kept for a person, shows the same model (the X screen does too; the driven main
    // road checks that), but the canvas alone is free of the page's controls and of the window's
    // scale.
    QImage settledGrab(const QString &name)
    {
        if (!untilStill())
            return {};
        harness.grab(name + QStringLiteral("_window"));
        target = QDir(zorv::test::screenshotDir()).filePath(name + QStringLiteral(".png"));
        QFile::remove(target);
        static int serial = 0;
        const QString done = QStringLiteral("snapshot %1").arg(++serial);
        run(QStringLiteral("new Promise((r) => document.getElementById('viewer').toBlob(r, 'image/png'))"
                           ".then((b) => b.arrayBuffer())"
                           ".then((buffer) => window.hostFileHandler.saveFile(new Uint8Array(buffer), 'shot.png', 'image/png'))"
                           ".then((ok) => { document.title = %1 + ':' + ok; });")
                .arg(ViewerScripts::jsLiteral(done)));
        if (!zorv::test::waitUntil([&] { return web()->property("title").toString().startsWith(done); }, 20000))
            return {};
        if (web()->property("title").toString() != done + QStringLiteral(":true"))
            return {};
        return QImage(target).convertToFormat(QImage::Format_RGB32);
    }
};

// A viewer page over a fresh "garden.ply" of 3,000 splats, as the studio opens one.
struct GardenPage {
    QTemporaryDir dir;
    ViewerPageFactory factory{QwilService::instance(), testCommands(), /*studio=*/nullptr, nullptr};
    ScreenHarness page{QSize(960, 600)};  // owns the controller
    ScreenHarness view{QSize(960, 600)};
    ViewerPageController *controller = nullptr;
    QString failure;

    // True once the page shows the model; else `failure` says why.
    bool open()
    {
        if (!zorv::test::writeSplatPly(QDir(dir.path()).filePath(QStringLiteral("garden.ply")), 3000)
            || !page.loadText("import QtQuick\nItem {}\n")) {
            failure = QStringLiteral("could not set up the page");
            return false;
        }
        controller = factory.create(dir.path(), QStringLiteral("garden.ply"), page.root());
        if (!view.load(ViewerPageController::screenUrl(), {{QStringLiteral("controller"), QVariant::fromValue(controller)}})) {
            failure = view.errors();
            return false;
        }
        (void)zorv::test::waitUntil([this] { return controller->modelShown() || !controller->errorText().isEmpty(); }, kLoadTimeoutMs);
        failure = controller->errorText();
        return controller->modelShown();
    }
};

} // namespace

class TestViewerPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTheSplatAndOrbitKeysMoveTheCamera();
    void exportWritesAPlyThatOpensAgain();
    void failedExportLeavesTheOldFile();
    void viewStaysOnTheViewerPage();
    void keyboardGuideFollowsTheStoredChoice();
    void keyboardGuideCaptionsReadWhole_data();
    void keyboardGuideCaptionsReadWhole();
    void readsTheResultFromItsOwnFileServer();
    void downloadStartsWithThePageAndRunsOnce();
    void showsAStandInResultWithStrayPoints();
    void errorStatesShowTheirMessage_data();
    void errorStatesShowTheirMessage();
    void retryShowsTheModelOnceTheFileIsBack();
    void drawingStopsWhenTheCameraIsStill();
    void pageSaveButtonAsksForAFileAndWritesIt();
    void pageAndSaveDialogSpeakTheStudiosLanguage_data();
    void pageAndSaveDialogSpeakTheStudiosLanguage();
    void firstViewIsARegisteredPhotos();

private:
    QTemporaryDir _dir;
    QString _output;
    LoopbackStore _store;
};

void TestViewerPage::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("the viewer page draws with WebGL, which needs an X server (run under xvfb-run)");
    QVERIFY(_store.isListening());
    _output = QDir(_dir.path()).filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(_output));
    QVERIFY(zorv::test::writeSplatPly(QDir(_output).filePath(QStringLiteral("result.ply")), 20000));
}

void TestViewerPage::showsTheSplatAndOrbitKeysMoveTheCamera()
{
    ViewerFixture f(_output, QStringLiteral("result.ply"), _store);
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown(), kLoadTimeoutMs);
    QVERIFY(f.controller->errorText().isEmpty());
    const QImage first = f.settledGrab(QStringLiteral("viewer_splat"));
    QVERIFY(!first.isNull());
    // The ball sits in the middle of the view; the corners show the background.
    const QRect centre(first.width() * 2 / 5, first.height() * 2 / 5, first.width() / 5, first.height() / 5);
    QVERIFY2(modelShare(first, centre) > 0.8, qPrintable(QString::number(modelShare(first, centre))));
    QVERIFY(modelShare(first, QRect(0, 0, 40, 40)) < 0.05);
    QVERIFY(modelShare(first, QRect(first.width() - 41, 0, 40, 40)) < 0.05);

    // Hold the right arrow: the camera turns round the model.
    QVERIFY(f.holdKey(Qt::Key_Right, 800, 10));
    const QImage turned = f.settledGrab(QStringLiteral("viewer_splat_turned"));
    QVERIFY2(differingPixels(first, turned) > 500, qPrintable(QString::number(differingPixels(first, turned))));
    // Released: the camera stops (the page did not miss the key-up).
    const QImage still = f.settledGrab(QStringLiteral("viewer_splat_still"));
    QVERIFY2(differingPixels(turned, still) < 200, qPrintable(QString::number(differingPixels(turned, still))));

    // Forward with W brings the model closer: more of the view becomes model.
    const double before = modelShare(still, still.rect());
    const QImage closer = f.holdKeyUntil(Qt::Key_W, QStringLiteral("viewer_splat_closer"), [before](const QImage &shown) {
        return modelShare(shown, shown.rect()) > before * 1.2;
    });
    QVERIFY2(!closer.isNull(), "holding W never brought the model closer");
}

void TestViewerPage::exportWritesAPlyThatOpensAgain()
{
    ViewerFixture f(_output, QStringLiteral("result.ply"), _store);
    f.target = QDir(_output).filePath(QStringLiteral("exported.ply"));
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown(), kLoadTimeoutMs);
    f.run(QStringLiteral("window.viewerExport().then(function (ok) { document.title = 'exported:' + ok; });"));
    QTRY_COMPARE_WITH_TIMEOUT(f.web()->property("title").toString(), QStringLiteral("exported:true"), 30000);
    const QByteArray exported = readAll(f.target);
    QCOMPARE(zorv::test::splatPlyVertexCount(exported), std::optional<qint64>(20000));
    QCOMPARE(exported, readAll(QDir(_output).filePath(QStringLiteral("result.ply"))));
    QCOMPARE(f.treeReloads, 1);
    // The window says where it went.
    QCOMPARE(f.controller->notice(), Translations::text(QStringLiteral("viewer_exported"),
                                                        {{QStringLiteral("path"), QDir::toNativeSeparators(f.target)}}));
    QVERIFY(!f.controller->noticeIsError());
    QVERIFY(f.harness.find(QStringLiteral("viewerNotice"))->isVisible());
    QCOMPARE(f.recorded.size(), 1);
    QCOMPARE(f.recorded.at(0).exportedName, QStringLiteral("exported.ply"));
    QVERIFY(!f.recorded.at(0).replacedViewed);

    ViewerFixture again(_output, QStringLiteral("exported.ply"), _store);
    QVERIFY(again.open());
    QTRY_VERIFY_WITH_TIMEOUT(again.controller->modelShown(), kLoadTimeoutMs);
    const QImage image = again.settledGrab(QStringLiteral("viewer_exported_reopened"));
    const QRect centre(image.width() * 2 / 5, image.height() * 2 / 5, image.width() / 5, image.height() / 5);
    QVERIFY(modelShare(image, centre) > 0.8);
}

void TestViewerPage::failedExportLeavesTheOldFile()
{
    ViewerFixture f(_output, QStringLiteral("result.ply"), _store);
    f.target = QDir(_output).filePath(QStringLiteral("kept.ply"));
    const QByteArray old = zorv::test::makeSplatPly(100, 7);
    {
        QFile file(f.target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown(), kLoadTimeoutMs);
    // The page declares three chunks and sends one.
    f.run(QStringLiteral(
        "(async function () {"
        "  const ready = await window.prepareHostExport('kept.ply', 'ply', 3, 3000);"
        "  const sent = await window.sendHostExportChunk(0, new Uint8Array(1000));"
        "  const done = await window.finalizeHostExport();"
        "  document.title = 'export:' + ready + ',' + sent + ',' + done;"
        "})();"));
    QTRY_COMPARE_WITH_TIMEOUT(f.web()->property("title").toString(), QStringLiteral("export:true,true,false"), 30000);
    QCOMPARE(readAll(f.target), old);
    // The failure is told, with the target, as an error.
    QVERIFY(f.controller->noticeIsError());
    QVERIFY2(f.controller->notice().contains(QDir::toNativeSeparators(f.target)), qPrintable(f.controller->notice()));
    QVERIFY(f.harness.find(QStringLiteral("viewerNotice"))->isVisible());
    QStringList names = QDir(_output).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("result.ply"));
    names.removeAll(QStringLiteral("exported.ply"));
    QCOMPARE(names, QStringList{QStringLiteral("kept.ply")});
    QCOMPARE(f.treeReloads, 0);
    QVERIFY(f.recorded.isEmpty());
}

void TestViewerPage::viewStaysOnTheViewerPage()
{
    ViewerFixture f(_output, QStringLiteral("result.ply"), _store);
    _store.put(QStringLiteral("/tok/other.html"), {200, "<html><body>elsewhere</body></html>", 0, kCors});
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown(), kLoadTimeoutMs);
    f.run(QStringLiteral("window.location.href = %1;").arg(ViewerScripts::jsLiteral(_store.root() + QStringLiteral("/tok/other.html"))));
    f.run(QStringLiteral("window.open('https://example.com/', '_blank');"));
    zorv::test::watchFor(1500);
    QVERIFY(ViewerPageController::isViewerPage(f.web()->property("url").toUrl()));
    QVERIFY(!_store.requests().contains(QStringLiteral("GET /tok/other.html")));
    QVERIFY(f.controller->bridge()->isPageTrusted());
}

void TestViewerPage::keyboardGuideCaptionsReadWhole_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en-US", "ko-KR", "ja-JP"})
        QTest::addRow("%s", language) << QString::fromLatin1(language);
}

// Every caption of the controls overlay reads whole in every language ("위로 기…" tells nothing).
void TestViewerPage::keyboardGuideCaptionsReadWhole()
{
    QFETCH(QString, language);
    Translations::instance().setLocale(language);
    const auto english = qScopeGuard([] { Translations::instance().setLocale(QStringLiteral("en-US")); });
    zorv::test::TestProfile profile;
    PreferencesStore preferences(profile.path(QStringLiteral("prefs.ini")));
    ProjectController session(testCommands());
    session.setPreferences(&preferences);
    session.selectPly(QStringLiteral("/p/output/a.ply"));
    ScreenHarness harness(QSize(700, 400));
    QVERIFY2(harness.load(qmlScreenUrl(u"results/KeyboardGuideOverlay.qml"),
                          {{QStringLiteral("session"), QVariant::fromValue(&session)}}),
             qPrintable(harness.errors()));
    harness.grab(QStringLiteral("viewer_keyboard_guide_") + language.left(2));
    QCOMPARE(zorv::test::cutShortTexts(harness.root()), QStringList());
    QCOMPARE(zorv::test::clippedTexts(harness.root()), QStringList());
}

void TestViewerPage::keyboardGuideFollowsTheStoredChoice()
{
    zorv::test::TestProfile profile;
    PreferencesStore preferences(profile.path(QStringLiteral("prefs.ini")));
    ProjectController session(testCommands());
    session.setPreferences(&preferences);
    session.selectPly(QStringLiteral("/p/output/a.ply"));
    QVERIFY(session.showKeyboardGuide());

    ScreenHarness harness(QSize(700, 400));
    QVERIFY2(harness.load(qmlScreenUrl(u"results/KeyboardGuideOverlay.qml"),
                          {{QStringLiteral("session"), QVariant::fromValue(&session)}}),
             qPrintable(harness.errors()));
    QQuickItem *guide = harness.root();
    QVERIFY(guide->isVisible());
    harness.grab(QStringLiteral("viewer_keyboard_guide"));

    // A click on the card hides it for this result only.
    QTest::mouseClick(harness.view(), Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(!session.showKeyboardGuide());
    QVERIFY(!guide->isVisible());
    QCOMPARE(preferences.getString(QStringLiteral("dont_show_keyboard_guide")), std::optional<QString>());
    session.selectPly(QStringLiteral("/p/output/b.ply"));
    QVERIFY(guide->isVisible());

    // Ticking the box stores the choice after a short pause and hides the guide for good.
    QQuickItem *box = harness.find(QStringLiteral("keyboardGuideDontShow"));
    QVERIFY(box);
    const QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
    QTest::mouseClick(harness.view(), Qt::LeftButton, {}, centre.toPoint());
    QVERIFY(guide->property("dontShowAgain").toBool());
    QVERIFY(session.showKeyboardGuide());
    QTRY_VERIFY(!session.showKeyboardGuide());
    QCOMPARE(preferences.getString(QStringLiteral("dont_show_keyboard_guide")), std::optional<QString>(QStringLiteral("true")));
    session.selectPly(QStringLiteral("/p/output/c.ply"));
    QVERIFY(!session.showKeyboardGuide());
    // A new session over the same store (a restart) keeps it hidden.
    ProjectController restarted(testCommands());
    restarted.setPreferences(&preferences);
    restarted.selectPly(QStringLiteral("/p/output/a.ply"));
    QVERIFY(!restarted.showKeyboardGuide());
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TestViewerPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewer_page.moc"

// The studio's way: the factory gives the page its own file server (a port of its own, a token,
// cross-origin reads for the page's origin only), and the page draws the result through it.
void TestViewerPage::readsTheResultFromItsOwnFileServer()
{
    auto studio = std::make_shared<FakeViewerStudio>();
    studio->language = QStringLiteral("ko-KR");
    const int &locales = studio->localeReads;
    ViewerPageFactory factory(QwilService::instance(), testCommands(), studio, nullptr);
    ScreenHarness harness(QSize(800, 500));
    QVERIFY2(harness.loadText("import QtQuick\nItem {}\n"), qPrintable(harness.errors()));
    ViewerPageController *controller = factory.create(_output, QStringLiteral("result.ply"), harness.root());
    QVERIFY(controller->fileServer() && controller->fileServer()->isRunning());
    QCOMPARE(controller->fileServer()->allowedOrigins(), QStringList{ViewerPageController::pageOrigin()});
    QCOMPARE(controller->resultUrl().host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(controller->resultUrl().port(), int(controller->fileServer()->port()));
    QVERIFY(controller->resultUrl().path().contains(controller->fileServer()->token()));

    ScreenHarness page(QSize(960, 600));
    QVERIFY2(page.load(ViewerPageController::screenUrl(), {{QStringLiteral("controller"), QVariant::fromValue(controller)}}),
             qPrintable(page.errors()));
    // Until the model is drawn the view shows the loading state, not a blank page.
    QVERIFY(controller->load()->running());
    QVERIFY(page.find(QStringLiteral("viewerCover"))->isVisible());
    QVERIFY(page.find(QStringLiteral("viewerLoading"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(controller->modelShown() || !controller->errorText().isEmpty(), kLoadTimeoutMs);
    QVERIFY2(controller->errorText().isEmpty(), qPrintable(controller->errorText()));
    QVERIFY(controller->modelShown());
    QVERIFY(!controller->load()->running());
    QVERIFY(!page.find(QStringLiteral("viewerCover"))->isVisible());
    const ViewerBridge::Answer locale = QCoro::waitFor(controller->bridge()->handle(QStringLiteral("getLocale"), {}));
    QCOMPARE(locale.value.toString(), QStringLiteral("ko-KR"));
    QCOMPARE(locales, 1);
    // The server goes with its page.
    QPointer<LocalFileServer> server = controller->fileServer();
    delete controller;
    QVERIFY(server.isNull());
}

// The page is told the result's address when its document is made, so the download starts with
// the page's own script, before its load event; the load steps that follow ask for the same
// address and must not load it a second time (the page marks "viewer:load" at each load).
void TestViewerPage::downloadStartsWithThePageAndRunsOnce()
{
    const QString name = QStringLiteral("early.ply");
    QVERIFY(zorv::test::writeSplatPly(QDir(_output).filePath(name), 5000));
    ViewerFixture f(_output, name, _store);
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown() || !f.controller->errorText().isEmpty(), kLoadTimeoutMs);
    QVERIFY2(f.controller->errorText().isEmpty(), qPrintable(f.controller->errorText()));
    // The load steps have run once the page functions they install are there.
    int asked = 0;
    const auto ask = [&f, &asked](const QString &expression) {
        const QString tag = QStringLiteral("answer %1:").arg(++asked);
        f.run(QStringLiteral("document.title = %1 + (%2);").arg(ViewerScripts::jsLiteral(tag), expression));
        if (!zorv::test::waitUntil([&] { return f.web()->property("title").toString().startsWith(tag); }, 10000))
            return QStringLiteral("no answer");
        return f.web()->property("title").toString().mid(tag.size());
    };
    QTRY_COMPARE_WITH_TIMEOUT(ask(QStringLiteral("typeof window.promptFileFromHost")),
                              QStringLiteral("function"), 20000);
    zorv::test::watchFor(500);
    QCOMPARE(ask(QStringLiteral("performance.getEntriesByName('viewer:load').length")), QStringLiteral("1"));
    QCOMPARE(ask(QStringLiteral("performance.getEntriesByName('viewer:load')[0].startTime"
                                " < performance.getEntriesByType('navigation')[0].loadEventStart")),
             QStringLiteral("true"));
    // One size check, sent at document creation (before the page's own script ran), then the
    // download.
    const auto requestsForName = [this, &name] {
        QStringList found;
        for (const QString &request : _store.requests()) {
            if (request.endsWith(QStringLiteral(" /tok/") + name))
                found.append(request.section(u' ', 0, 0));
        }
        return found;
    };
    QCOMPARE(requestsForName(), (QStringList{QStringLiteral("HEAD"), QStringLiteral("GET")}));
    QCOMPARE(ask(QStringLiteral("performance.getEntriesByType('resource').filter((r) => r.name.endsWith(%1))[0].startTime"
                                " < performance.getEntriesByName('viewer:script')[0].startTime")
                     .arg(ViewerScripts::jsLiteral(QStringLiteral("/tok/") + name))),
             QStringLiteral("true"));
    // The check sent ahead stands for the first request alone: a later one checks again.
    f.run(QStringLiteral("fetch(window.hostInitialFile).then((r) => r.arrayBuffer())"
                         ".then((b) => { document.title = 'fetched again ' + b.byteLength; });"));
    QTRY_VERIFY_WITH_TIMEOUT(f.web()->property("title").toString().startsWith(QLatin1String("fetched again")), 20000);
    QCOMPARE(f.web()->property("title").toString(),
             QStringLiteral("fetched again %1").arg(QFileInfo(QDir(_output).filePath(name)).size()));
    QCOMPARE(requestsForName(),
             (QStringList{QStringLiteral("HEAD"), QStringLiteral("GET"), QStringLiteral("HEAD"), QStringLiteral("GET")}));
}

// A result trained the way the stand-in engine trains: one splat per sparse point of a COLMAP
// model. Real sparse models keep a few stray points far from the subject; the view must still
// show the subject large, not a speck framed among the strays.
void TestViewerPage::showsAStandInResultWithStrayPoints()
{
    const QString tools = qEnvironmentVariable("ZORV_TOOLS_DIR");
    ZORV_REQUIRE(!tools.isEmpty() && QFile::exists(QStringLiteral("/usr/bin/python3")),
                 QStringLiteral("the stand-in engine needs ZORV_TOOLS_DIR and /usr/bin/python3"));
    const QString data = QDir(_dir.path()).filePath(QStringLiteral("standin-data"));
    const QString result = QDir(_dir.path()).filePath(QStringLiteral("standin-result"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/sparse/0")) && QDir().mkpath(data + QStringLiteral("/images")));
    QVERIFY(QDir().mkpath(result));
    {
        // 800 points on the faces of a unit box, then 12 strays 20 to 60 units out.
        QFile points(data + QStringLiteral("/sparse/0/points3D.txt"));
        QVERIFY(points.open(QIODevice::WriteOnly));
        QRandomGenerator random(11);
        int id = 0;
        for (int i = 0; i < 800; ++i) {
            double c[3] = {random.generateDouble() - 0.5, random.generateDouble() - 0.5, random.generateDouble() - 0.5};
            c[i % 3] = (i % 2) ? 0.5 : -0.5;
            points.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 0.5\n").arg(++id).arg(c[0]).arg(c[1]).arg(c[2])
                             .arg(random.bounded(256)).arg(random.bounded(256)).arg(random.bounded(256)).toLatin1());
        }
        for (int i = 0; i < 12; ++i) {
            const double far = 20.0 + 40.0 * random.generateDouble();
            points.write(QStringLiteral("%1 %2 %3 %4 200 200 200 0.5\n").arg(++id).arg(far * ((i % 3) == 0 ? 1 : 0.1))
                             .arg(far * ((i % 3) == 1 ? -1 : 0.1)).arg(far * ((i % 3) == 2 ? 1 : 0.1)).toLatin1());
        }
    }
    QProcess engine;
    engine.setProcessChannelMode(QProcess::MergedChannels);
    engine.start(QStringLiteral("/usr/bin/python3"),
                 {tools + QStringLiteral("/engine/gsplat/davarezuva_engine.py"), QStringLiteral("default"),
                  QStringLiteral("--data-dir"), data, QStringLiteral("--result-dir"), result, QStringLiteral("--max-steps"),
                  QStringLiteral("200"), QStringLiteral("--save-ply"), QStringLiteral("--result-ply-name"), QStringLiteral("standin.ply")});
    QVERIFY(engine.waitForFinished(zorv::test::scaled(60000)));
    QVERIFY2(engine.exitCode() == 0, engine.readAll().constData());
    const QByteArray ply = readAll(QDir(result).filePath(QStringLiteral("standin.ply")));
    QCOMPARE(zorv::test::splatPlyVertexCount(ply), std::optional<qint64>(812));
    // The splats are sized by the box, not by the strays: one wider than the box blurs it away.
    const qsizetype body = ply.indexOf("end_header\n") + 11;
    QStringList properties;
    for (const QByteArray &line : ply.left(body).split('\n')) {
        if (line.startsWith("property float "))
            properties << QString::fromLatin1(line.mid(15));
    }
    const qsizetype scaleAt = properties.indexOf(QStringLiteral("scale_0"));
    QVERIFY(scaleAt >= 0);
    float logScale = 0;
    std::memcpy(&logScale, ply.constData() + body + 4 * scaleAt, sizeof logScale);
    QVERIFY2(std::exp(logScale) > 0.01 && std::exp(logScale) < 0.25, qPrintable(QString::number(std::exp(logScale))));

    ViewerFixture f(result, QStringLiteral("standin.ply"), _store);
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown() || !f.controller->errorText().isEmpty(), kLoadTimeoutMs);
    QVERIFY2(f.controller->errorText().isEmpty(), qPrintable(f.controller->errorText()));
    const QImage image = f.settledGrab(QStringLiteral("viewer_standin_result"));
    QVERIFY(!image.isNull());
    // The box fills a good part of the view and its middle.
    const QRect centre(image.width() * 2 / 5, image.height() * 2 / 5, image.width() / 5, image.height() / 5);
    QVERIFY2(modelShare(image, image.rect()) > 0.15, qPrintable(QString::number(modelShare(image, image.rect()))));
    QVERIFY2(modelShare(image, centre) > 0.8, qPrintable(QString::number(modelShare(image, centre))));
}

// Every way the page can fail to show the model ends in a message that says what to do, shown over
// the view in place of the page, with a way to try again; never a blank view or an endless
// loading state.
void TestViewerPage::errorStatesShowTheirMessage_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("key");
    QTest::addRow("the result file is missing") << "missing" << "viewer_file_missing";
    QTest::addRow("the result is a folder, not a file") << "folder" << "viewer_file_missing";
    QTest::addRow("the file went away after the page opened") << "deleted" << "viewer_file_missing";
    QTest::addRow("the server refuses the file") << "refused" << "viewer_load_failed";
    QTest::addRow("the file is not a model") << "damaged" << "viewer_load_failed";
    QTest::addRow("the page itself does not load") << "page" << "viewer_page_failed";
    QTest::addRow("the file server gave no address") << "no server" << "viewer_server_failed";
}

void TestViewerPage::errorStatesShowTheirMessage()
{
    QFETCH(QString, how);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(folder));
    const QString name = QStringLiteral("broken result.ply");
    const QString path = QDir(folder).filePath(name);
    if (how == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (how == QLatin1String("damaged"))
        QVERIFY(zorv::test::writeFile(path, "this is not a point cloud\n"));
    else if (how != QLatin1String("missing"))
        QVERIFY(zorv::test::writeSplatPly(path, 2000));

    ViewerPageFactory factory(QwilService::instance(), testCommands(), /*studio=*/nullptr, nullptr);
    ScreenHarness owner(QSize(10, 10));
    QVERIFY(owner.loadText("import QtQuick\nItem {}\n"));
    std::unique_ptr<ViewerPageController> own;
    ViewerPageController *controller = nullptr;
    if (how == QLatin1String("refused") || how == QLatin1String("no server")) {
        // A server that refuses the result (as a stale token or a foreign origin would be), or
        // none at all: the page is pointed at it the way the factory points it at its own.
        own = std::make_unique<ViewerPageController>(folder, name, QwilService::instance(), testCommands(), /*studio=*/nullptr);
        _store.put(QStringLiteral("/refuse/") + name, {403, "Forbidden", 0, kCors});
        own->setFileSource(how == QLatin1String("refused") ? ViewerFileSource{QUrl(_store.root()), QStringLiteral("refuse")}
                                                           : ViewerFileSource{});
        controller = own.get();
    } else {
        controller = factory.create(folder, name, owner.root());
    }
    if (how == QLatin1String("page"))
        controller->setPageUrl(QUrl(QStringLiteral("qrc:/viewer/no-such-page.html")));
    if (how == QLatin1String("deleted"))
        QVERIFY(QFile::remove(path));

    ScreenHarness page(QSize(960, 600));
    QVERIFY2(page.load(ViewerPageController::screenUrl(), {{QStringLiteral("controller"), QVariant::fromValue(controller)}}),
             qPrintable(page.errors()));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->errorText().isEmpty() || controller->modelShown(), kLoadTimeoutMs);
    QVERIFY(!controller->modelShown());
    QVERIFY(!controller->load()->running());
    // The message is the one for this failure (its fixed words), and it names the file when the
    // file is the problem.
    const QString marker = QStringLiteral("\u0001");
    const QString expected = Translations::text(key, {{QStringLiteral("name"), name}, {QStringLiteral("folder"), marker},
                                                      {QStringLiteral("reason"), marker}, {QStringLiteral("path"), marker}});
    for (const QString &part : expected.split(marker))
        QVERIFY2(controller->errorText().contains(part), qPrintable(controller->errorText() + QStringLiteral(" / ") + part));
    QQuickItem *message = page.find(QStringLiteral("viewerError"));
    QVERIFY(message && message->isVisible());
    QCOMPARE(message->property("text").toString(), controller->errorText());
    QVERIFY(page.find(QStringLiteral("viewerRetry"))->isVisible());
    QVERIFY(!page.find(QStringLiteral("viewerLoading"))->isVisible());
    page.grab(QStringLiteral("viewer_error_") + QString(how).replace(u' ', u'_'));
}

// "Try again" after the file came back shows the model.
void TestViewerPage::retryShowsTheModelOnceTheFileIsBack()
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("late.ply"));
    ViewerPageFactory factory(QwilService::instance(), testCommands(), /*studio=*/nullptr, nullptr);
    ScreenHarness page(QSize(960, 600));
    QVERIFY(page.loadText("import QtQuick\nItem {}\n"));
    ViewerPageController *controller = factory.create(dir.path(), QStringLiteral("late.ply"), page.root());
    QVERIFY(!controller->errorText().isEmpty());
    QVERIFY(!controller->fileServer() || !controller->fileServer()->isRunning());
    ScreenHarness view(QSize(960, 600));
    QVERIFY2(view.load(ViewerPageController::screenUrl(), {{QStringLiteral("controller"), QVariant::fromValue(controller)}}),
             qPrintable(view.errors()));
    QVERIFY(view.find(QStringLiteral("viewerError"))->isVisible());

    QVERIFY(zorv::test::writeSplatPly(path, 3000));
    QQuickItem *retry = view.find(QStringLiteral("viewerRetry"));
    const QPointF centre = retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2));
    QVERIFY(!controller->load()->running());
    QTest::mouseClick(view.view(), Qt::LeftButton, {}, centre.toPoint());
    QVERIFY(controller->errorText().isEmpty());
    QVERIFY(controller->fileServer() && controller->fileServer()->isRunning());
    // The retry is a new load, which the screen shows as loading until it ends.
    QVERIFY(controller->load()->running());
    QCOMPARE(controller->load()->errorText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(controller->modelShown() || !controller->errorText().isEmpty(), kLoadTimeoutMs);
    QVERIFY2(controller->modelShown(), qPrintable(controller->errorText()));
    QVERIFY(!controller->load()->running());
    QCOMPARE(controller->load()->progress(), 1.0);
    QVERIFY(!view.find(QStringLiteral("viewerCover"))->isVisible());
}

// Software GL makes every frame cost CPU: once the model is drawn and the camera is still, the
// page stops drawing (its frame count stands still) and keeps the last frame; a key starts it
// again.
void TestViewerPage::drawingStopsWhenTheCameraIsStill()
{
    ViewerFixture f(_output, QStringLiteral("result.ply"), _store);
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown(), kLoadTimeoutMs);
    const auto drawState = [&f] { return f.drawState(); };
    QTRY_VERIFY_WITH_TIMEOUT(!drawState().first, 10000);
    const qint64 still = drawState().second;
    QVERIFY(still > 0);
    zorv::test::watchFor(1500);
    const auto later = drawState();
    QVERIFY(!later.first);
    QCOMPARE(later.second, still);
    // The last frame stays: the model is still there to see.
    const QImage image = f.settledGrab(QStringLiteral("viewer_idle"));
    const QRect centre(image.width() * 2 / 5, image.height() * 2 / 5, image.width() / 5, image.height() / 5);
    QVERIFY(modelShare(image, centre) > 0.8);

    // A held key draws again: held until a frame is drawn, which a loaded machine may take
    // longer than a set time to draw.
    QVERIFY(f.holdKey(Qt::Key_Left, 400, 1));
    QVERIFY(drawState().second > still);
    QTRY_VERIFY_WITH_TIMEOUT(!drawState().first, 10000);
}

// The page's own Save button, pressed with the pointer: the studio's file dialog opens with the
// proposed name and folder, and the chosen file gets the model's bytes.
void TestViewerPage::pageSaveButtonAsksForAFileAndWritesIt()
{
    GardenPage garden;
    QVERIFY2(garden.open(), qPrintable(garden.failure));
    QTemporaryDir &dir = garden.dir;
    ViewerPageController *controller = garden.controller;
    ScreenHarness &view = garden.view;
    QSignalSpy asked(controller, &ViewerPageController::fileDialogRequested);
    // Where the page put its Save button.
    QObject *web = view.find(QStringLiteral("viewerWebView"));
    QMetaObject::invokeMethod(web, "runJavaScript",
                              Q_ARG(QString, QStringLiteral("const r = document.getElementById('save').getBoundingClientRect();"
                                                            "document.title = 'save at ' + Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);")));
    QTRY_VERIFY_WITH_TIMEOUT(web->property("title").toString().startsWith(QLatin1String("save at ")), 10000);
    const QStringList at = web->property("title").toString().mid(8).split(u' ');
    const QPoint button(at.value(0).toInt(), at.value(1).toInt());
    QTest::mouseMove(view.view(), button);
    QTest::mouseClick(view.view(), Qt::LeftButton, {}, button);
    QTRY_VERIFY_WITH_TIMEOUT(asked.count() == 1, 20000);
    const QList<QVariant> request = asked.at(0);
    QVERIFY(request.at(1).toBool());  // a save dialog
    QCOMPARE(request.at(3).toString(), QStringLiteral("garden_copy.ply"));
    QCOMPARE(request.at(4).toUrl(), QUrl::fromLocalFile(dir.path()));
    const QString target = QDir(dir.path()).filePath(QStringLiteral("saved.ply"));
    controller->answerFileDialog(request.at(0).toInt(), QUrl::fromLocalFile(target));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->notice().isEmpty(), 20000);
    QVERIFY2(!controller->noticeIsError(), qPrintable(controller->notice()));
    QCOMPARE(readAll(target), readAll(QDir(dir.path()).filePath(QStringLiteral("garden.ply"))));
}

void TestViewerPage::pageAndSaveDialogSpeakTheStudiosLanguage_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en-US", "ko-KR", "ja-JP"})
        QTest::addRow("%s", language) << QString::fromLatin1(language);
}

// The page's own buttons read in the studio's language, and the Save dialog they open offers the
// splat model's file type by a translated name (a blank filter box otherwise).
void TestViewerPage::pageAndSaveDialogSpeakTheStudiosLanguage()
{
    QFETCH(QString, language);
    Translations::instance().setLocale(language);
    const auto english = qScopeGuard([] { Translations::instance().setLocale(QStringLiteral("en-US")); });
    const QString tag = language.left(2);
    const bool translated = tag != QLatin1String("en");
    GardenPage garden;
    QVERIFY2(garden.open(), qPrintable(garden.failure));
    ViewerPageController *controller = garden.controller;
    ScreenHarness &view = garden.view;

    QObject *web = view.find(QStringLiteral("viewerWebView"));
    QMetaObject::invokeMethod(web, "runJavaScript",
                              Q_ARG(QString, QStringLiteral("document.title = 'buttons:' + JSON.stringify(["
                                                            "document.getElementById('save').textContent,"
                                                            "document.getElementById('export').textContent]);")));
    QTRY_VERIFY_WITH_TIMEOUT(web->property("title").toString().startsWith(QLatin1String("buttons:")), 10000);
    const QJsonArray buttons = QJsonDocument::fromJson(web->property("title").toString().mid(8).toUtf8()).array();
    QCOMPARE(buttons.at(0).toString(), Translations::text(QStringLiteral("viewer_page_save")));
    QCOMPARE(buttons.at(1).toString(), Translations::text(QStringLiteral("viewer_page_export")));
    if (translated) {
        QVERIFY(buttons.at(0).toString() != QLatin1String("Save"));
        QVERIFY(buttons.at(1).toString() != QLatin1String("Export"));
    }
    view.grab(QStringLiteral("viewer_page_") + tag);

    QSignalSpy asked(controller, &ViewerPageController::fileDialogRequested);
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, QStringLiteral("document.getElementById('save').click();")));
    QTRY_VERIFY_WITH_TIMEOUT(asked.count() == 1, 20000);
    const QString filter = Translations::text(QStringLiteral("viewer_file_filter_ply")) + QStringLiteral(" (*.ply)");
    QCOMPARE(asked.at(0).at(5).toStringList(), QStringList{filter});
    if (translated)
        QVERIFY(!filter.startsWith(QLatin1String("Splat")));
    // The page's own dialog is given the filter, so its filter box is not left blank.
    QObject *dialog = nullptr;
    for (QObject *child : view.root()->findChildren<QObject *>()) {
        if (child->inherits("QQuickFileDialog"))
            dialog = child;
    }
    QVERIFY(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->property("nameFilters").toStringList(), QStringList{filter}, 10000);
    view.grab(QStringLiteral("viewer_save_dialog_") + tag);
    controller->answerFileDialog(asked.at(0).at(0).toInt(), QUrl());

    // A switch of language while the page is open reaches its buttons at once.
    const QString other = tag == QLatin1String("ko") ? QStringLiteral("ja-JP") : QStringLiteral("ko-KR");
    Translations::instance().setLocale(other);
    const QStringList switched{Translations::text(QStringLiteral("viewer_page_save")),
                               Translations::text(QStringLiteral("viewer_page_export"))};
    QStringList shown;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMetaObject::invokeMethod(web, "runJavaScript",
                                      Q_ARG(QString, QStringLiteral("document.title = 'switched:' + JSON.stringify(["
                                                                    "document.getElementById('save').textContent,"
                                                                    "document.getElementById('export').textContent]);")));
            QTest::qWait(50);
            const QString title = web->property("title").toString();
            if (!title.startsWith(QLatin1String("switched:")))
                return false;
            shown.clear();
            for (const QJsonValue &text : QJsonDocument::fromJson(title.mid(9).toUtf8()).array())
                shown << text.toString();
            return shown == switched;
        }(),
        10000);
}

// A scene captured from inside a room, around a group of objects: the first view is one of the
// registered photos (in the model's frame, as the page turns it), seen through the photo's own
// lens, so the objects fill the middle of the view as in the photo, not a box of walls seen from
// outside; the orbit keys turn about them from there.
void TestViewerPage::firstViewIsARegisteredPhotos()
{
    QTemporaryDir project;
    const QString output = QDir(project.path()).filePath(QStringLiteral("output"));
    QVERIFY(zorv::test::writeModelFile(QDir(output).filePath(QStringLiteral("room.ply")), zorv::test::RoomScene::ply()));
    QVERIFY(zorv::test::writeModelFile(QDir(project.path()).filePath(QStringLiteral("colmap/sparse/0/images.bin")),
                                       zorv::test::imagesBin(zorv::test::RoomScene::photos())));
    // 960 px of focal length over 600 px of height: about 34.7 degrees from top to bottom.
    QVERIFY(zorv::test::writeModelFile(QDir(project.path()).filePath(QStringLiteral("colmap/sparse/0/cameras.bin")),
                                       zorv::test::camerasBin({zorv::test::ColmapCamera{}})));
    ViewerFixture f(output, QStringLiteral("room.ply"), _store);
    QVERIFY(!f.controller->startView().isEmpty());
    QVERIFY(f.open());
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->modelShown(), kLoadTimeoutMs);
    const QImage first = f.settledGrab(QStringLiteral("viewer_room_first_view"));
    QVERIFY(!first.isNull());
    const QRect middle(first.width() / 3, first.height() / 3, first.width() / 3, first.height() / 3);
    QVERIFY2(objectShare(first, middle) > 0.2, qPrintable(QString::number(objectShare(first, middle))));
    // The photo shows the objects over 54% of its height (their corners through its lens); a view
    // of 60 degrees would show them over 29%.
    QVERIFY2(std::abs(objectHeight(first) - 0.54) < 0.08, qPrintable(QString::number(objectHeight(first))));
    const std::optional<QJsonObject> lens = f.pageState(QStringLiteral("viewerCameraState"));
    QVERIFY(lens);
    const double fov = lens->value(QStringLiteral("fov")).toDouble();
    QVERIFY2(std::abs(fov - 2 * std::atan(600.0 / (2 * 960.0)) * 180 / M_PI) < 0.01, qPrintable(QString::number(fov)));
    // Inside the room: its walls and floor fill the rest of the view, nothing of the background.
    QVERIFY2(modelShare(first, first.rect()) > 0.95, qPrintable(QString::number(modelShare(first, first.rect()))));

    // The orbit turns about the objects: after a turn they are still in the middle, seen anew.
    QVERIFY(f.holdKey(Qt::Key_Left, 800, 10));
    const QImage turned = f.settledGrab(QStringLiteral("viewer_room_turned"));
    QVERIFY2(differingPixels(first, turned) > 500, qPrintable(QString::number(differingPixels(first, turned))));
    QVERIFY2(objectShare(turned, middle) > 0.15, qPrintable(QString::number(objectShare(turned, middle))));
}
