/*
 * Drives the QML project library through its controller and checks what the grid, the sample strip
 * and the dialogs then show, saving screenshots along the way. Each test builds a Library holding
 * the registry, the sample service and a loopback store, then a controller over them, then a
 * harness that loads the screen with that controller. Declared in that order, the harness is
 * destroyed first, while the objects its QML is bound to still exist. State changes mostly go in
 * through the controller or the registry, and the results are polled, since coroutines, image
 * loads and fades finish only as the event loop runs. Dialogs are found by title and answered
 * through press().
 */
#include <QAccessible>
#include <QBuffer>
#include <QScopeGuard>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <QCoro/QCoroTask>

#include "accessible_tree.h"
#include "loopback_store.h"
#include "project_library_fixture.h"
#include "project_session_doubles.h"
#include "inputs/thumbnail_controller.h"
#include "projects/main_my_project_controller.h"
#include "projects/project_card_model.h"
#include "projects/project_dialog_util.h"
#include "core/translations.h"
#include "screenshot.h"
#include "test_profile.h"
#include "core/platform_paths.h"
#include "core/qml_screen.h"
#include "test_time.h"
#include "text_layout.h"

using namespace zorv;

namespace {

// A made-up photo: a sky-to-ground gradient in the given hue with a few shapes on it.
QImage generatedPicture(int hue, const QSize &size)
{
    // The first gradient stop takes the hue unwrapped, so callers must pass 0 to 359; the later
    // stops wrap. With hue 300 the last stop is (300 + 60) % 360 = 0.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 90, 230));
    sky.setColorAt(0.6, QColor::fromHsv((hue + 30) % 360, 140, 150));
    sky.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 60));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(QColor::fromHsv((hue + 90 * i) % 360, 120, 200, 160));
        // Integer division shrinks the circles from left to right: a height of 480 gives radii
        // 160, 120, 96 and 80. Their centres sit at fifths of the width, each 12 pixels higher
        // than the one before.
        const int r = size.height() / (3 + i);
        painter.drawEllipse(QPoint(size.width() * (i + 1) / 5, size.height() * 2 / 3 - i * 12), r, r);
    }
    return image;
}

// Encodes in memory, for serving from the loopback store. The format has to be named because a
// buffer has no file suffix to take it from.
QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Depth-first walk over the visual children that appends each match to `out`. A hidden item ends
// its branch, so nothing below it is reported, and a null item is simply skipped.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &out)
{
    if (!item || !item->isVisible())
        return;
    if (item->objectName() == objectName)
        out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, objectName, out);
}

// The open dialog whose title reads `title`: its popup item under the overlay.
QQuickItem *dialogTitled(const test::ScreenHarness &harness, const QString &title)
{
    // Several dialogs can be in the tree at once, for instance one fading out while the next
    // opens, so all visible titles are gathered before the text decides.
    QList<QQuickItem *> titles;
    collect(harness.view()->contentItem(), QStringLiteral("dialogTitle"), titles);
    for (QQuickItem *item : titles) {
        if (item->property("text").toString() != title)
            continue;
        // Climbs from the title label to the ancestor directly under the overlay, which carries
        // the opacity of the whole dialog. The overlay is matched by class name, so its type need
        // not be included here. Without an overlay above it the climb would end at the topmost
        // item.
        while (item->parentItem() && !item->parentItem()->inherits("QQuickOverlay"))
            item = item->parentItem();
        return item;
    }
    return nullptr;
}

// Presses the button of `action` in the dialog titled `title` once it is open; a dialog still
// closing is never the one pressed.
bool press(const test::ScreenHarness &harness, const QString &title, const QString &action)
{
    QQuickItem *button = nullptr;
    const QString name = QStringLiteral("dialogButton_") + action;
    // Looks everything up again on each poll, because the dialog may not exist at first or may be
    // replaced. The opacity test holds the press back until the fade has practically ended, and
    // `button` is reset to null whenever the dialog is not ready.
    const auto ready = [&] {
        QQuickItem *dialog = dialogTitled(harness, title);
        button = dialog && dialog->opacity() > 0.99 ? test::findItem(dialog, name, /*visibleOnly=*/true) : nullptr;
        return button != nullptr;
    };
    if (!zorv::test::waitUntil(ready))
        return false;
    // Emits the button's signal instead of sending a mouse event, so the result doesn't depend on
    // position or focus. True means only that the signal was delivered; callers still have to wait
    // for its effect.
    return QMetaObject::invokeMethod(button, "clicked");
}

struct Seed {
    const char *name;
    int daysAgo;
    bool is360;
    bool cloud;
};

using Library = test::LibraryServices;

// Hands the controller to the screen as an initial property, so bindings see it from their first
// evaluation. Only a pointer is passed: the caller keeps ownership and must keep the controller
// alive longer than the harness.
bool loadLibraryScreen(test::ScreenHarness &harness, MainMyProjectController &controller)
{
    return harness.load(qmlScreenUrl(u"projects/MainMyProjectWidget.qml"),
                        {{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
}

} // namespace

// The fixtures are locals of each test, so tests share no registry or screen. The locale is the
// exception, being held by the Translations singleton.
class TestProjectLibraryScreen : public QObject
{
    Q_OBJECT

private slots:
    void libraryWithADozenProjects_data();
    void libraryWithADozenProjects();
    void cleanup();
    void cardActionsAskFirst();
    void sampleDownloadAsksFirst();
    void importPicksAFolder();
    void newProjectCardFollowsItsThumbnail_data();
    void newProjectCardFollowsItsThumbnail();
    void everyControlIsNamedForAScreenReader();
};

// Qt Test calls this after each test function and each data row, even one that failed halfway.
// Without it a Korean or Japanese row would leave its locale behind, and later tests that look for
// dialogs by English titles would not find them.
void TestProjectLibraryScreen::cleanup()
{
    Translations::instance().setLocale(QStringLiteral("en-US"));
}

// The suffix keeps the screenshots of the locales apart. An empty one also marks the English row,
// which skips the search for leftover Latin text.
void TestProjectLibraryScreen::libraryWithADozenProjects_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("suffix");
    QTest::addRow("English") << QStringLiteral("en-US") << QString();
    QTest::addRow("Korean") << QStringLiteral("ko-KR") << QStringLiteral("_ko");
    QTest::addRow("Japanese") << QStringLiteral("ja-JP") << QStringLiteral("_ja");
}

void TestProjectLibraryScreen::libraryWithADozenProjects()
{
    QFETCH(QString, locale);
    QFETCH(QString, suffix);
    // Set before the controller and the screen exist, so that all their texts are made in this
    // locale from the start.
    Translations::instance().setLocale(locale);
    Library library;
    auto &registry = library.registry;
    // The pictures are put into the store before the screen loads, so its first requests for them
    // can already be answered.
    const QStringList pictures{QStringLiteral("Halloween_1.jpeg"), QStringLiteral("Halloween_2.jpeg"), QStringLiteral("Halloween_3.jpeg"),
                               QStringLiteral("sample_museum.jpeg"), QStringLiteral("sample_hangari.jpeg")};
    for (int i = 0; i < pictures.size(); ++i)
        library.store.put(QStringLiteral("/zorv_windows_install/") + pictures.at(i), {200, jpeg(generatedPicture(20 + 70 * i, QSize(772, 480))), 0, {}});

    MainMyProjectController controller(&registry, nullptr, &library.samples);

    const QList<Seed> seeds{
        {"Garden Fountain", 0, false, false},  {"Old Harbour Crane", 1, false, false},
        {"Temple Courtyard 360", 2, true, false}, {"Red Kayak", 3, false, false},
        {"City Hall Roof", 5, false, true},    {"Museum Atrium 360", 8, true, true},
        {"Bronze Statue", 12, false, false},   {"Forest Trail", 20, true, false},
        {"Vintage Camera", 31, false, false},  {"Stone Bridge", 45, false, false},
        {"Ceramic Jar", 60, false, false},     {"Lighthouse", 90, false, true},
    };
    // Read once, so the gaps between the rows are exact whole days however long the seeding takes.
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < seeds.size(); ++i) {
        const Seed &seed = seeds.at(i);
        const QString name = QString::fromLatin1(seed.name);
        QString path = QStringLiteral("cloud://cloud-%1").arg(i);
        if (!seed.cloud) {
            path = PlatformPaths::userProfile() + QStringLiteral("/Zorv/") + QString(name).replace(QLatin1Char(' '), QLatin1Char('_'));
            QVERIFY(test::writeFile(path + QStringLiteral("/.project_metadata.json"), "{}"));
            QVERIFY(generatedPicture(i * 29, QSize(512, 305)).save(path + QStringLiteral("/.thumbnail_1700000000000.jpg"), "JPG", 90));
        }
        ProjectDatabaseController::AddOptions options;
        // Keeps creation before the update in every row, as -100 + i stays negative up to i = 11.
        // Lighthouse, for example, is updated 90 days ago and created 90 + 100 - 11 = 179 days
        // ago.
        options.createDate = now.addDays(-seed.daysAgo - 100 + i);
        options.updateDate = now.addDays(-seed.daysAgo);
        options.is360Panorama = seed.is360;
        options.is360V2Pipeline = seed.is360;
        // Blocks until the row is stored, so all twelve are registered, in seed order, before the
        // screen is loaded.
        QVERIFY(QCoro::waitFor(registry.addProject(name, path, options)).ok());
    }

    test::ScreenHarness harness(QSize(1280, 720));
    QVERIFY2(loadLibraryScreen(harness, controller), qPrintable(harness.errors()));
    QTRY_VERIFY(!controller.sampleListJob()->running());
    // The model is checked first and the grid after it, so a failure tells whether the rows never
    // arrived or the view didn't take them up.
    QTRY_COMPARE(controller.projects()->count(), 12);
    QQuickItem *grid = harness.find(QStringLiteral("projectGrid"));
    QVERIFY(grid);
    QTRY_VERIFY(grid->property("count").toInt() == 12);
    QVERIFY(harness.waitForImages());  // pictures from the loopback store
    const QImage full = harness.grab(QStringLiteral("project_library") + suffix);
    QVERIFY(!full.isNull());
    if (!suffix.isEmpty()) {
        // Korean and Japanese leave no English of the studio's own: the project names are the
        // user's, the samples' names and descriptions the catalogue's.
        QStringList kept;
        // Project names such as "Red Kayak" stay Latin in every locale, so they have to be excused
        // before the remaining texts are checked.
        for (const Seed &seed : seeds)
            kept << QString::fromLatin1(seed.name);
        for (const SampleProject &sample : controller.samples()->samples())
            kept << sample.name << sample.desc;
        QCOMPARE(test::latinOnlyTexts(harness.root(), kept), QStringList());
    }
    // Scrolled down to the cards: names, relative dates and kind chips.
    grid->setProperty("contentY", grid->property("originY").toDouble() + 360);
    harness.grab(QStringLiteral("project_library_cards") + suffix);
    // Goes back to the view's own origin and not to 0, because an item view may move its origin as
    // it lays out.
    grid->setProperty("contentY", grid->property("originY"));
    // No sort order has been chosen yet, so this pins the default. Creation dates alone would not
    // settle it: the first four rows all work out at 100 days ago, while only Garden Fountain was
    // updated today.
    QCOMPARE(controller.projects()->projects().first().name, QStringLiteral("Garden Fountain"));

    // The strip's arrows: only the right one at first; a click moves the strip by 400.
    QQuickItem *strip = harness.find(QStringLiteral("sampleStrip"));
    QQuickItem *leftArrow = harness.find(QStringLiteral("stripArrowLeft"));
    QQuickItem *rightArrow = harness.find(QStringLiteral("stripArrowRight"));
    QVERIFY(strip && leftArrow && rightArrow);
    QVERIFY(rightArrow->isVisible());
    QVERIFY(!leftArrow->isVisible());
    QMetaObject::invokeMethod(rightArrow, "clicked");
    // Measured from the strip's origin, so that 0 means the left end even if the origin isn't at
    // 0.
    const auto offset = [strip] { return strip->property("contentX").toDouble() - strip->property("originX").toDouble(); };
    QTRY_COMPARE(offset(), 400.0);
    QTRY_VERIFY(leftArrow->isVisible());
    QMetaObject::invokeMethod(leftArrow, "clicked");
    QTRY_COMPARE(offset(), 0.0);
    QTRY_VERIFY(!leftArrow->isVisible());

    // Search narrows the grid and names the query; sort and filter reorder and narrow it.
    controller.setSearchQuery(QStringLiteral("360"));
    // Temple Courtyard 360 and Museum Atrium 360 match. Forest Trail is a 360 project too but
    // lacks the digits in its name, so a search that looked at the kind would give 3.
    QTRY_COMPARE(grid->property("count").toInt(), 2);
    harness.grab(QStringLiteral("project_library_search") + suffix);
    // The query goes first, so the alphabetical order is checked over all twelve rows and Bronze
    // Statue leads.
    controller.setSearchQuery(QString());
    controller.setSortOrder(MainMyProjectController::kAbc);
    // Compared without polling: the model must already be reordered when setSortOrder returns.
    // Only the grid's count is given time to follow.
    QCOMPARE(controller.projects()->projects().first().name, QStringLiteral("Bronze Statue"));
    controller.setTypeFilter(MainMyProjectController::ProjectTypeFilter::Cloud);
    // The cloud rows are City Hall Roof, Museum Atrium 360 and Lighthouse.
    QTRY_COMPARE(grid->property("count").toInt(), 3);
    harness.grab(QStringLiteral("project_library_cloud_abc") + suffix);
    controller.setSearchQuery(QStringLiteral("nothing like this"));
    QTRY_COMPARE(grid->property("count").toInt(), 0);
    QQuickItem *empty = harness.find(QStringLiteral("emptyText"));
    QVERIFY(empty);
    // The expected text comes from the same translation table with the query filled in, so the
    // check holds in all three locales.
    QCOMPARE(empty->property("text").toString(),
             Translations::text(QStringLiteral("no_search_results"), {{QStringLiteral("query"), QStringLiteral("nothing like this")}}));

    // The new project dialog, as the main screen's button opens it.
    controller.setSearchQuery(QString());
    // The query and the filter are independent, so both must be reset to bring the whole library
    // back behind the dialog.
    controller.setTypeFilter(MainMyProjectController::ProjectTypeFilter::All);
    QMetaObject::invokeMethod(harness.root(), "newProject");
    QQuickItem *tile = nullptr;
    // The assignment sits inside the polled expression so the lookup is repeated until the
    // dialog's content has been created.
    QTRY_VERIFY((tile = harness.find(QStringLiteral("tile360"))) != nullptr);
    // Searches QObject children instead of visual items, which also reaches an object that is not
    // itself an item in the scene.
    QObject *dialog = harness.view()->contentItem()->findChild<QObject *>(QStringLiteral("newProjectDialog"));
    QVERIFY(dialog);
    // A screen reader meets it by its name (once it shows: it fades in).
    QTRY_VERIFY2(test::namesInTree(harness.view(), QAccessible::Dialog).contains(Translations::text(QStringLiteral("new_project"))),
                 qPrintable(test::namesInTree(harness.view(), QAccessible::Dialog).join(u'|')));
    // Sets the dialog's properties directly, so the screenshot shows the 360 choice with the
    // pipeline explanation open without any clicks.
    dialog->setProperty("is360", true);
    dialog->setProperty("showPipelineInfo", true);
    harness.grab(QStringLiteral("project_library_new_project") + suffix);
}

void TestProjectLibraryScreen::cardActionsAskFirst()
{
    Library library;
    auto &registry = library.registry;
    auto queue = std::make_shared<test::LibraryQueueStub>();
    // A reference into the stub, so it shows whatever is released later. The local `queue` keeps
    // the stub alive to the end of the test.
    const QStringList &released = queue->released;
    // Decides by folder name, so only the third project reports queued jobs and gets the extra
    // question.
    queue->state = [](const QString &path) {
        return path.endsWith(QLatin1String("Queued")) ? MainMyProjectController::QueueState::Queued
                                                      : MainMyProjectController::QueueState::None;
    };
    MainMyProjectController controller(&registry, nullptr, &library.samples, {}, {queue, {}});
    const QString product = PlatformPaths::userProfile() + QStringLiteral("/Zorv/");
    QList<qint64> ids;
    for (const QString &name : {QStringLiteral("Kept"), QStringLiteral("Deleted"), QStringLiteral("Queued")}) {
        QVERIFY(test::writeFile(product + name + QStringLiteral("/.project_metadata.json"), "{}"));
        // Ids are kept in the order of the names: ids[0] is Kept, ids[1] is Deleted and ids[2] is
        // Queued.
        ids << QCoro::waitFor(registry.addProject(name, product + name, {})).value.value();
    }

    test::ScreenHarness harness;
    QVERIFY2(loadLibraryScreen(harness, controller), qPrintable(harness.errors()));
    QTRY_COMPARE(controller.projects()->count(), 3);
    // The card menu's entries, as the screen calls them.
    const auto ask = [&controller](qint64 id, const QString &, bool deleteFiles) {
        // Called by name, as QML would, so a changed signature shows as false at the QVERIFY and
        // not as a build error. The project name is accepted for readability at the call and not
        // used.
        return QMetaObject::invokeMethod(&controller, "askRemoval", Q_ARG(qint64, id), Q_ARG(bool, deleteFiles));
    };

    // Remove from list: cancelling keeps the row; confirming removes it and keeps the folder.
    const QString removeTitle = QStringLiteral("Remove from list");
    QVERIFY(ask(ids[0], QStringLiteral("Kept"), false));
    QVERIFY(press(harness, removeTitle, QStringLiteral("cancel")));
    // The dialog must be gone before the same question is asked again, or the next lookup by title
    // could find the old one fading out.
    QTRY_VERIFY(!dialogTitled(harness, removeTitle));
    QCOMPARE(registry.count(), 3);
    QVERIFY(ask(ids[0], QStringLiteral("Kept"), false));
    // Waits out the fade so the screenshot doesn't catch a half-transparent dialog.
    QTRY_VERIFY(dialogTitled(harness, removeTitle) && dialogTitled(harness, removeTitle)->opacity() > 0.99);
    harness.grab(QStringLiteral("project_library_remove_confirm"));
    QVERIFY(press(harness, removeTitle, QStringLiteral("confirm")));
    // The button only starts the removal, so the count is polled. The metadata file is then
    // checked to show that the folder was left alone.
    QTRY_COMPARE(registry.count(), 2);
    QVERIFY(QFileInfo::exists(product + QStringLiteral("Kept/.project_metadata.json")));
    QQuickItem *barTitle = harness.find(QStringLiteral("infoBarTitle"));
    QVERIFY(barTitle);
    QTRY_COMPARE(barTitle->property("text").toString(), QStringLiteral("Project removed"));

    // Delete project files: the red confirmation, then the folder goes with the row.
    const QString deleteTitle = QStringLiteral("Delete project files");
    // With deleteFiles true the question has another title, and its button is named "delete"
    // instead of "confirm".
    QVERIFY(ask(ids[1], QStringLiteral("Deleted"), true));
    QTRY_VERIFY(dialogTitled(harness, deleteTitle) && dialogTitled(harness, deleteTitle)->opacity() > 0.99);
    harness.grab(QStringLiteral("project_library_delete_confirm"));
    QVERIFY(press(harness, deleteTitle, QStringLiteral("delete")));
    QTRY_COMPARE(registry.count(), 1);
    // Polled apart from the row count, so the test doesn't depend on whether the row or the folder
    // goes first.
    QTRY_VERIFY(!QFileInfo::exists(product + QStringLiteral("Deleted")));

    // A project with queued jobs: "continue" leads to the removal question; cancelling that
    // releases nothing and removes nothing.
    QTRY_VERIFY(!dialogTitled(harness, deleteTitle));
    QVERIFY(ask(ids[2], QStringLiteral("Queued"), false));
    // The two dialogs come one after the other. Since press() waits for the title it is given, the
    // second call can't hit the first dialog's buttons.
    QVERIFY(press(harness, QStringLiteral("Queued jobs"), QStringLiteral("confirm")));
    QVERIFY(press(harness, removeTitle, QStringLiteral("cancel")));
    QTRY_VERIFY(!dialogTitled(harness, removeTitle));
    QCOMPARE(registry.count(), 1);
    // Saying yes to the first question must not release the jobs yet; that has to wait until the
    // removal itself is confirmed.
    QVERIFY(released.isEmpty());
}

void TestProjectLibraryScreen::sampleDownloadAsksFirst()
{
    Library library;
    auto &registry = library.registry;
    MainMyProjectController controller(&registry, nullptr, &library.samples);
    test::ScreenHarness harness;
    QVERIFY2(loadLibraryScreen(harness, controller), qPrintable(harness.errors()));
    QTRY_VERIFY(!controller.sampleListJob()->running());
    int index = -1;
    // Stops at the first sample that isn't a link, as only such a sample leads to the download
    // question.
    for (int i = 0; i < controller.samples()->samples().size() && index < 0; ++i) {
        if (!controller.samples()->samples().at(i).isLink())
            index = i;
    }
    QVERIFY2(index >= 0, "the sample list has a downloadable sample");

    // Declining the download installs nothing and registers nothing.
    auto declined = controller.sampleTappedTask(index);
    // The task is pending on the dialog at this point, so the answer must come before its result
    // is waited for; nothing else would press the button.
    QVERIFY(press(harness, Translations::text(QStringLiteral("sample_project_download_title")), QStringLiteral("cancel")));
    // Polled with a time limit first, so a task that never ends fails here instead of hanging in
    // waitFor. Its false result then stands for "declined".
    QTRY_VERIFY(declined.isReady());
    QVERIFY(!QCoro::waitFor(declined));
    QVERIFY(!controller.sampleJob()->running());
    QCOMPARE(registry.count(), 0);
}

void TestProjectLibraryScreen::importPicksAFolder()
{
    Library library;
    auto &registry = library.registry;
    MainMyProjectController controller(&registry, nullptr, &library.samples);
    test::ScreenHarness harness;
    QVERIFY2(loadLibraryScreen(harness, controller), qPrintable(harness.errors()));
    // Lies outside the product folder and has a space in its name, which the registered name must
    // keep.
    const QString folder = PlatformPaths::userProfile() + QStringLiteral("/elsewhere/Garden Scan");
    QVERIFY(test::writeFile(folder + QStringLiteral("/.project_metadata.json"), "{}"));
    // Found anew at each use, because the picker is made for one import and gone after it; a
    // stored pointer would dangle.
    const auto picker = [&harness] {
        return harness.view()->contentItem()->findChild<QObject *>(QStringLiteral("projectFolderDialog"));
    };

    // A cancelled pick does nothing, and the picker goes away.
    auto cancelled = ProjectDialogUtil::importProject(harness.root(), &controller);
    QTRY_VERIFY(picker() != nullptr);
    QVERIFY(QMetaObject::invokeMethod(picker(), "reject"));
    QTRY_VERIFY(cancelled.isReady());
    QVERIFY(!QCoro::waitFor(cancelled));
    // The first picker must be gone before the second import, or picker() could return the old one
    // and the folder would be set on that.
    QTRY_VERIFY(picker() == nullptr);
    QCOMPARE(registry.count(), 0);

    // The chosen folder is registered under its folder name.
    auto imported = ProjectDialogUtil::importProject(harness.root(), &controller);
    QTRY_VERIFY(picker() != nullptr);
    // The folder is set before accept, standing in for the user's choice, because the import reads
    // it once the dialog is accepted.
    QVERIFY(picker()->setProperty("selectedFolder", QUrl::fromLocalFile(folder)));
    QVERIFY(QMetaObject::invokeMethod(picker(), "accept"));
    QTRY_VERIFY(imported.isReady());
    QVERIFY(QCoro::waitFor(imported));
    QCOMPARE(registry.count(), 1);
    QCOMPARE(registry.projects().first().name, QStringLiteral("Garden Scan"));
}

void TestProjectLibraryScreen::newProjectCardFollowsItsThumbnail_data()
{
    QTest::addColumn<bool>("is360");
    // How many times a thumbnail is written. The row with 2 checks that a card already showing one
    // picture moves on to the next.
    QTest::addColumn<int>("thumbnailsMade");
    QTest::addColumn<QString>("shot");
    QTest::addRow("new 360 project, first thumbnail") << true << 1 << QStringLiteral("project_library_new_360_card");
    QTest::addRow("new standard project, first thumbnail") << false << 1 << QStringLiteral("project_library_new_standard_card");
    QTest::addRow("new 360 project, thumbnail made again") << true << 2 << QStringLiteral("project_library_new_360_card_remade");
}

// The library stays on the stack under the project screen, so the card of a project created in
// this session must follow thumbnails made after the grid first asked for it, and end as a
// library built afresh (a restart) shows it.
void TestProjectLibraryScreen::newProjectCardFollowsItsThumbnail()
{
    QFETCH(bool, is360);
    QFETCH(int, thumbnailsMade);
    QFETCH(QString, shot);
    Library library;
    auto &registry = library.registry;
    MainMyProjectController controller(&registry, nullptr, &library.samples);
    const QString picture = PlatformPaths::userProfile() + QStringLiteral("/picture.jpg");
    QVERIFY(generatedPicture(200, QSize(2048, 1024)).save(picture, "JPG", 90));

    test::ScreenHarness harness;
    QVERIFY2(loadLibraryScreen(harness, controller), qPrintable(harness.errors()));
    QTRY_VERIFY(!controller.sampleListJob()->running());
    // Created after the screen has loaded and before the project is, so it counts just the reloads
    // caused by the creation.
    QSignalSpy reloads(&registry, &ProjectDatabaseController::projectsChanged);
    QVERIFY(QCoro::waitFor(controller.createProjectTask(QStringLiteral("Harbour Walk"), is360, /*useLegacyPipeline=*/false)));
    QCOMPARE(registry.count(), 1);
    // The row's insert and the creation's date stamp each reload the list; nothing reloads it after.
    QTRY_COMPARE_WITH_TIMEOUT(reloads.count(), 2, 5000);
    const QString folder = registry.projects().first().path;
    // Fills a new model from the current rows, so nothing remembered by the screen's own model can
    // affect the answer. This is the value the live card has to reach.
    const auto afterRestart = [&registry] {
        ProjectCardModel fresh;
        fresh.setProjects(registry.projects());
        return fresh.data(fresh.index(0), ProjectCardModel::ThumbnailRole).toString();
    };
    // Looked up at each use: a registry reload rebuilds the grid's cards.
    const auto image = [&harness](const char *name) {
        QQuickItem *item = harness.find(QStringLiteral("cardThumbnail"));
        // Without a card this gives an invalid QVariant, which reads as false, 0 or an empty URL.
        // That would let the check for a hidden image pass by accident, so the card's existence is
        // awaited first.
        return item ? item->property(name) : QVariant();
    };
    QTRY_VERIFY(harness.find(QStringLiteral("cardThumbnail")) != nullptr);
    // No images yet: the empty area, as after a restart.
    QCOMPARE(image("visible").toBool(), false);
    QCOMPARE(afterRestart(), QString());
    QCOMPARE(controller.projects()->data(controller.projects()->index(0), ProjectCardModel::ThumbnailRole).toString(), QString());

    for (int made = 1; made <= thumbnailsMade; ++made) {
        // Each round gets its own stamp, 1700000000001 and then 1700000000002. The stamp is part
        // of the file name, so the URL changes and the image has to load again.
        const qint64 stamp = 1700000000000 + made;
        QVERIFY(ProjectThumbnail::write(folder, picture, stamp));
        const QUrl expected = QUrl::fromLocalFile(folder + QStringLiteral("/.thumbnail_%1.jpg").arg(stamp));
        // In the second round this also shows that a newly built model picks the newer thumbnail.
        QCOMPARE(afterRestart(), expected.toString());
        // Writing the file doesn't touch the registry, so the card has to notice the new thumbnail
        // without a reload of the list.
        QTRY_COMPARE_WITH_TIMEOUT(image("source").toUrl(), expected, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(image("status").toInt(), 1 /* Image.Ready */, 5000);
        QCOMPARE(image("visible").toBool(), true);
        QCOMPARE(controller.projects()->count(), 1);
    }
    harness.grab(shot);
}


// A screen reader meets every control of the library by a name, the cloud project's card among the
// cards, with the search's clear button and both strip arrows shown.
void TestProjectLibraryScreen::everyControlIsNamedForAScreenReader()
{
    Library library;
    auto &registry = library.registry;
    MainMyProjectController controller(&registry, nullptr, &library.samples);
    const QString folder = PlatformPaths::userProfile() + QStringLiteral("/Zorv/Garden_Fountain");
    QVERIFY(test::writeFile(folder + QStringLiteral("/.project_metadata.json"), "{}"));
    QVERIFY(QCoro::waitFor(registry.addProject(QStringLiteral("Garden Fountain"), folder, {})).ok());

    test::ScreenHarness harness(QSize(1280, 720));
    QVERIFY2(loadLibraryScreen(harness, controller), qPrintable(harness.errors()));
    QTRY_VERIFY(!controller.sampleListJob()->running());
    QTRY_COMPARE(controller.projects()->count(), 1);
    // The query must match the only project: it brings up the clear button while the card stays in
    // the grid to be checked.
    controller.setSearchQuery(QStringLiteral("Garden"));
    QQuickItem *clear = harness.find(QStringLiteral("searchClear"));
    QQuickItem *left = harness.find(QStringLiteral("stripArrowLeft"));
    QQuickItem *right = harness.find(QStringLiteral("stripArrowRight"));
    QVERIFY(clear && left && right);
    QTRY_VERIFY(clear->isVisible());
    QVERIFY(right->isVisible());
    QMetaObject::invokeMethod(right, "clicked");
    // Both arrows show only when the strip is scrolled but not to its end, which one click to the
    // right achieves.
    QTRY_VERIFY(left->isVisible() && right->isVisible());
    // As when a screen reader starts: the controls made so far make themselves known to it.
    QAccessible::setActive(true);
    // The flag applies to the whole process, and a failing QVERIFY returns early, so the guard
    // resets it on every way out.
    const auto readerGone = qScopeGuard([] { QAccessible::setActive(false); });

    const QStringList unnamed = test::unnamedControls(harness.view());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
    QQuickItem *cloudCard = harness.find(QStringLiteral("cloudCard"));
    QVERIFY(cloudCard);
    // A name alone is not enough: the card must also offer a press action in the accessibility
    // tree.
    QVERIFY(test::isPressableInTree(harness.view(), cloudCard));
}

// Provides a GUI application object, which the Quick view and the image work need.
QTEST_MAIN(TestProjectLibraryScreen)
#include "tst_project_database_library_screen.moc"
