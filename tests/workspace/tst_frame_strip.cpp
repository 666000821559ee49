/*
 * Tests a strip of frame thumbnails at three depths: static geometry functions, the controller fed
 * with key codes, and the real QML offscreen under synthesized clicks and keys. Tests on project
 * frames write numbered JPEGs into colmap/input of a temporary project, await loadExistingImages
 * and then select a source, which makes its frames visible. ImageController holds the shared state
 * (selection, exclusions, blur results, source lists), and both the strip and the QML act on it,
 * so the checks read the outcome back from there. Thumbnails, the measured ratio and blur scoring
 * arrive later through the event loop, hence the polling QTRY macros. Two more tests cover the
 * adapter to the project session and the zoom of an image viewer.
 */
#include "image_controller_hooks.h"
#include "inputs/frame_selection.h"
#include "inputs/image_controller.h"
#include "screenshot.h"
#include "test_profile.h"
#include "workspace/frame_strip_controller.h"
#include "workspace/frame_controllers_wiring.h"
#include "core/service_container.h"
#include "inputs/video_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "shell/project_session_wiring.h"

#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include "test_commands.h"

using zorv::test::testCommands;


using namespace zorv;
using zorv::test::ScreenHarness;

namespace {

// The required properties must be given when the screen is loaded. Inside the item they are read
// through parent, because a bare imageController would name the item's own property and bind it to
// itself.
const QByteArray kStripScreen = R"(
import QtQuick
import Zorv.Studio

Rectangle {
    required property ImageController imageController
    required property FrameStripController stripController
    color: "#161616"
    FrameListRenewal {
        anchors.fill: parent
        anchors.margins: 12
        imageController: parent.imageController
        scrollController: parent.stripController
    }
}
)";

// The object name is how the test finds the viewer. The file is read through parent for the same
// reason as on the strip screen.
const QByteArray kViewerScreen = R"(
import QtQuick
import Zorv.Studio

Rectangle {
    required property string file
    color: "#101010"
    ImageViewer {
        objectName: "viewer"
        anchors.fill: parent
        file: parent.file
    }
}
)";

// Numbered 4:3 frames, so each tile shows which frame it is.
bool makeFrames(const QString &folder, int count, QSize size = QSize(160, 120))
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QImage image(size, QImage::Format_RGB32);
        // Steps of 37 degrees give neighbouring frames clearly different colours. Frame 0 gets hue
        // 0, a red that thumbnailsComeOnScreen looks for in the pixels.
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        QPainter painter(&image);
        painter.setPen(Qt::black);
        QFont font = painter.font();
        font.setPixelSize(size.height() / 2);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i + 1));
        // Painting has to end before the image is saved.
        painter.end();
        // Three padded digits keep name order equal to frame order, up to 1000 frames. File names
        // count from 0 while the painted number counts from 1, so frame_004.jpg shows a 5.
        if (!image.save(folder + QStringLiteral("/frame_%1.jpg").arg(i, 3, 10, QLatin1Char('0'))))
            return false;
    }
    return true;
}

ImageController::Dependencies hooksFor(const QString &projectPath)
{
    return zorv::test::plainImageControllerHooks(projectPath);
}

} // namespace

// The frame strip: its geometry and keyboard map, and the strip itself offscreen, driven by
// clicks and keys, with screenshots.
class TstFrameStrip : public QObject
{
    Q_OBJECT

private slots:
    // An offset is the content position at the left edge of the view. A frame out of view is
    // brought in with 20 px of its neighbour showing, and the result is held between 0 and
    // maxOffset.
    void extentAndScrollTargets_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("maxOffset");
        QTest::addColumn<double>("target");
        // Extent 100, viewport 500: frame i spans 8 + 100i to 100 + 100i.
        QTest::addRow("first frame clamps at the start") << 0 << 0.0 << 10000.0 << 0.0;
        // Frame 3 spans 308 to 400, inside the view of 0 to 500, so nothing moves.
        QTest::addRow("a frame in view stays") << 3 << 0.0 << 10000.0 << 0.0;
        // Frame 10 ends at 1100; with 20 px more and the 500 px viewport taken off, the offset is
        // 620.
        QTest::addRow("past the right edge keeps 20 px of the next") << 10 << 0.0 << 10000.0 << 620.0;
        // Frame 2 begins at 208, left of the offset 500; 208 less 20 is 188.
        QTest::addRow("before the left edge keeps 20 px of the previous") << 2 << 500.0 << 10000.0 << 188.0;
        // The start is the target of the row for frame 10, not a position already reached. Frame
        // 11 ends at 1200, and 1200 + 20 - 500 is 720, so quick key presses add up even while a
        // scroll is under way.
        QTest::addRow("chains from a pending target") << 11 << 620.0 << 10000.0 << 720.0;
        // Frame 99 ends at 10000, which would ask for 9520; the end of the range holds it at 9000.
        QTest::addRow("held within the scroll range") << 99 << 0.0 << 9000.0 << 9000.0;
    }

    void extentAndScrollTargets()
    {
        QFETCH(int, index);
        QFETCH(double, from);
        QFETCH(double, maxOffset);
        QTEST(FrameStripController::scrollTarget(index, 100.0, 500.0, from, maxOffset), "target");
    }

    void extentFollowsHeightAndRatio()
    {
        // 16 px of the height are not available to the picture: 196 leaves 180, which is 320 wide
        // at 16:9, and the 8 px gap makes 328.
        QCOMPARE(FrameStripController::itemExtent(196, 16.0 / 9.0), 180 * 16.0 / 9.0 + 8);
        // 10 less 16 is negative. The picture's size is held at 0, so the extent never drops below
        // the gap.
        QCOMPARE(FrameStripController::itemExtent(10, 2.0), 8.0);  // no room: just the gap
        // The offset scales with the extent, so the same frame stays at the left edge: frame 10 is
        // near 1000 at extent 100 and near 1500 at 150.
        QCOMPARE(FrameStripController::rescaledOffset(1000, 100, 150), 1500.0);
        QCOMPARE(FrameStripController::rescaledOffset(-4, 100, 150), 0.0);
    }

    void keyboardMap_data()
    {
        QTest::addColumn<QString>("keys");  // R, L, SR (shift+right), SL, U, D, Sp, Esc, Tab, STab
        // One digit for each key, 1 if the strip consumed it and 0 if it passed the key on.
        QTest::addColumn<QString>("handled");
        QTest::addColumn<int>("preview");
        QTest::addColumn<QList<int>>("selection");
        // The scroll request of the last key alone; -1 means that this key asked for no scrolling.
        QTest::addColumn<int>("lastScroll");

        QTest::addRow("right without a preview selects the first frame")
            << "R" << "1" << 0 << QList<int>{0} << 0;
        QTest::addRow("left without a preview also selects the first frame")
            << "L" << "1" << 0 << QList<int>{0} << 0;
        QTest::addRow("right moves and selects in single mode") << "R R R" << "111" << 2 << QList<int>{2} << 2;
        // The second key is still consumed, although neither preview nor selection changes and no
        // scroll is asked for.
        QTest::addRow("left at the first frame is consumed without effect")
            << "R L" << "11" << 0 << QList<int>{0} << -1;
        // With five frames the first press selects frame 0, four more reach frame 4, and the sixth
        // finds nothing further.
        QTest::addRow("right at the last frame is consumed without effect")
            << "R R R R R R" << "111111" << 4 << QList<int>{4} << -1;
        QTest::addRow("shift+right extends from the anchor") << "R SR SR" << "111" << 2 << QList<int>{0, 1, 2} << 2;
        // Three presses put preview and anchor on frame 2. Two shifted steps left draw the range 0
        // to 2, and the step back right moves the loose end to 1, leaving 1 and 2.
        QTest::addRow("shift+left then back shrinks the range")
            << "R R R SL SL SR" << "111111" << 1 << QList<int>{1, 2} << 1;
        QTest::addRow("up and down are consumed") << "R U D" << "111" << 0 << QList<int>{0} << -1;
        // Space turns on multi-select with frame 1 checked, and the arrow moves the preview to 2.
        // Esc then drops the checked frame and keeps the previewed one. It counts as handled here
        // because there was a mode to leave, unlike in the next row.
        QTest::addRow("space checks the previewed frame, esc leaves it selected")
            << "R R Sp R Esc" << "11111" << 2 << QList<int>{2} << -1;
        QTest::addRow("esc in single mode passes on") << "R Esc" << "10" << 0 << QList<int>{0} << -1;
        // Without blurry frames to visit, Tab and its reverse are left unhandled, so they remain
        // free for other use such as moving the focus.
        QTest::addRow("tab without blur results passes on") << "R Tab STab" << "100" << 0 << QList<int>{0} << -1;
    }

    // Plays the row's keys against a fresh project of five tiny frames, without any QML. The
    // controller changes the selection itself and returns a map saying whether it took the key and
    // where to scroll.
    void keyboardMap()
    {
        QFETCH(QString, keys);
        QFETCH(QString, handled);
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input1"), 5, QSize(16, 12)));
        ImageController images(hooksFor(project));
        QCoro::waitFor(images.loadExistingImages(project));
        images.selectSource(QStringLiteral("input1"));
        // Declared after images, so it is destroyed first and never outlives the controller it
        // points to.
        FrameStripController strip;
        strip.setImageController(&images);

        QString got;
        int lastScroll = -1;
        for (const QString &key : keys.split(u' ')) {
            int code = 0;
            int modifiers = 0;
            if (key == u"R" || key == u"SR")
                code = Qt::Key_Right;
            else if (key == u"L" || key == u"SL")
                code = Qt::Key_Left;
            else if (key == u"U")
                code = Qt::Key_Up;
            else if (key == u"D")
                code = Qt::Key_Down;
            else if (key == u"Sp")
                code = Qt::Key_Space;
            else if (key == u"Esc")
                code = Qt::Key_Escape;
            else if (key == u"Tab")
                code = Qt::Key_Tab;
            else if (key == u"STab")
                code = Qt::Key_Backtab;
            // An S in front stands for shift, except in "Sp", the space key. "STab" therefore
            // becomes Backtab with shift, the way Qt delivers shift+tab.
            if (key.startsWith(u'S') && key != u"Sp")
                modifiers = Qt::ShiftModifier;
            const QVariantMap result = strip.handleKey(code, modifiers, /*autoRepeat=*/false);
            got += result.value(QStringLiteral("handled")).toBool() ? u'1' : u'0';
            // Overwritten on each pass, so the comparison at the end sees the last key's value.
            lastScroll = result.value(QStringLiteral("scrollTo")).toInt();
        }
        QCOMPARE(got, handled);
        QTEST(images.selection()->previewIndex(), "preview");
        QTEST(images.selection()->selectionList(), "selection");
        QTEST(lastScroll, "lastScroll");
    }

    void tabGoesRoundTheBlurryFrames()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        const QString folder = project + QStringLiteral("/colmap/input/input1");
        QVERIFY(makeFrames(folder, 8, QSize(16, 12)));
        ImageController images(hooksFor(project));
        QCoro::waitFor(images.loadExistingImages(project));
        images.selectSource(QStringLiteral("input1"));
        // Blurry frames are given by file path; indices 2 and 6 of the visible list are what Tab
        // should visit.
        images.blur()->setBlurResult(QStringLiteral("input1"), {images.lists()->visibleFrames().at(2), images.lists()->visibleFrames().at(6)});
        FrameStripController strip;
        strip.setImageController(&images);

        QList<int> visits;
        for (int i = 0; i < 3; ++i)
            visits << strip.handleKey(Qt::Key_Tab, 0, false).value(QStringLiteral("scrollTo")).toInt();
        // With nothing previewed the first Tab lands on 2, the next on 6, and the third wraps
        // round to 2.
        QCOMPARE(visits, (QList<int>{2, 6, 2}));
        // Backwards from 2 there is no earlier blurry frame, so this wraps to the last one, 6.
        QCOMPARE(strip.handleKey(Qt::Key_Backtab, Qt::ShiftModifier, false).value(QStringLiteral("scrollTo")).toInt(), 6);
        QCOMPARE(images.selection()->selectionList(), QList<int>{6});  // a plain move in single mode
        // Without a result there is nothing left to go round, and Tab passes on again.
        images.blur()->clearBlurResult();
        QVERIFY(!strip.handleKey(Qt::Key_Tab, 0, false).value(QStringLiteral("handled")).toBool());
    }

    void ratioComesFromTheFirstFrame()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input1"), 2, QSize(40, 30)));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input2"), 1, QSize(10, 200)));  // ratio 0.05
        ImageController images(hooksFor(project));
        QCoro::waitFor(images.loadExistingImages(project));
        FrameStripController strip;
        // 1000 by 500 gives the ratio 2.0 used while no frame has been measured. It differs from
        // the 4:3 of input1, so the change can be seen.
        strip.setDefaultWidth(1000);
        strip.setDefaultHeight(500);
        strip.setImageController(&images);
        QCOMPARE(strip.thumbnailRatio(), 2.0);  // no frames: the video's size
        images.selectSource(QStringLiteral("input1"));
        // The ratio becomes known only after the first frame has been read, which happens after
        // selectSource returns.
        QTRY_VERIFY(strip.ratioMeasured());
        QCOMPARE(strip.thumbnailRatio(), 4.0 / 3.0);
        // A ratio beyond 1:10 is not believed: the ratio stays and is not marked measured.
        images.selectSource(QStringLiteral("input2"));
        // Proving that something does not happen needs a wait: a ratio accepted late would show up
        // within this time.
        zorv::test::watchFor(100);
        QVERIFY(!strip.ratioMeasured());
        // The ratio of the previous source is kept; it does not fall back to the default of 2.0.
        QCOMPARE(strip.thumbnailRatio(), 4.0 / 3.0);
    }

    // One long session on a single screen: each step starts from the selection, exclusions and
    // blur state the step before it left behind, so steps cannot be moved or dropped on their own.
    void stripOffscreen()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input1"), 40));
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project, {})));
        // Kept in a variable because the lock is switched later through the project object inside
        // these same dependencies.
        const ImageController::Dependencies deps = hooksFor(project);
        ImageController images(deps);
        QCoro::waitFor(images.loadExistingImages(project));
        FrameStripController strip;

        ScreenHarness harness(QSize(1100, 260));
        QVERIFY2(harness.loadText(kStripScreen, {{QStringLiteral("imageController"), QVariant::fromValue(&images)},
                                                 {QStringLiteral("stripController"), QVariant::fromValue(&strip)}}),
                 qPrintable(harness.errors()));
        // No source is selected yet, so the strip shows its text for an empty list.
        QQuickItem *empty = harness.find(QStringLiteral("noFramesText"));
        QVERIFY(empty && empty->isVisible());
        harness.grab(QStringLiteral("frame_strip_empty"));

        images.selectSource(QStringLiteral("input1"));
        QTRY_VERIFY(!empty->isVisible());
        QTRY_VERIFY(strip.ratioMeasured());
        QCOMPARE(strip.thumbnailRatio(), 4.0 / 3.0);
        QQuickItem *list = harness.find(QStringLiteral("frameListView"));
        QVERIFY(list);
        const double extent = list->property("extent").toDouble();
        QCOMPARE(extent, FrameStripController::itemExtent(list->height(), 4.0 / 3.0));
        // Tiles are made only near the view: 40 frames, far fewer items.
        QTRY_VERIFY(harness.find(QStringLiteral("frameTile0")));
        QVERIFY(!harness.find(QStringLiteral("frameTile39")));

        // A click on the third tile selects it; shift-click on the fifth draws the range.
        QQuickItem *third = harness.find(QStringLiteral("frameTile2"));
        // Mouse events take window coordinates, so the centre of the tile is mapped from the item
        // to the scene.
        const QPoint thirdCentre = third->mapToScene(QPointF(third->width() / 2, third->height() / 2)).toPoint();
        QTest::mouseClick(harness.view(), Qt::LeftButton, Qt::NoModifier, thirdCentre);
        QTRY_COMPARE(images.selection()->selectionList(), QList<int>{2});
        QQuickItem *fifth = harness.find(QStringLiteral("frameTile4"));
        const QPoint fifthCentre = fifth->mapToScene(QPointF(fifth->width() / 2, fifth->height() / 2)).toPoint();
        QTest::mouseClick(harness.view(), Qt::LeftButton, Qt::ShiftModifier, fifthCentre);
        // The plain click before set the anchor at 2; the range runs from there to 4 and includes
        // the frame between them.
        QTRY_COMPARE(images.selection()->selectionList(), (QList<int>{2, 3, 4}));
        QVERIFY(images.selection()->multiSelectMode());
        QTRY_COMPARE(harness.find(QStringLiteral("selectedCount"))->property("text").toString(),
                     QStringLiteral("3 selected"));
        harness.grab(QStringLiteral("frame_strip_multi_select"));

        // The check circle of the first tile toggles it into the selection.
        QQuickItem *circle = harness.find(QStringLiteral("checkCircle0"));
        QTest::mouseClick(harness.view(), Qt::LeftButton, Qt::NoModifier,
                          circle->mapToScene(QPointF(circle->width() / 2, circle->height() / 2)).toPoint());
        QTRY_COMPARE(images.selection()->selectionList(), (QList<int>{0, 2, 3, 4}));

        // Exclude through the action bar: the excluded bar appears with the count.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("excludeButton")), "clicked");
        // The four selected frames 0, 2, 3 and 4.
        QTRY_COMPARE(images.exclusion()->excludedFrameCount(), 4);
        QQuickItem *excludedBar = harness.find(QStringLiteral("excludedBar"));
        QTRY_VERIFY(excludedBar->isVisible());
        QCOMPARE(harness.find(QStringLiteral("excludedSummary"))->property("text").toString(),
                 QStringLiteral("4 frames excluded from alignment and training"));

        // Esc leaves multi-select with the previewed frame; arrows walk to the right end and the
        // list follows so the previewed frame stays in view.
        QTest::keyClick(harness.view(), Qt::Key_Escape);
        QTRY_VERIFY(!images.selection()->multiSelectMode());
        // Frame 0 was the last one touched, through its check circle, so it is the previewed frame
        // that stays selected.
        QCOMPARE(images.selection()->selectionList(), QList<int>{0});
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(harness.view(), Qt::Key_Right);
        // Twelve steps right from frame 0. Excluded frames are still stepped on, otherwise the
        // walk would end further along.
        QTRY_COMPARE(images.selection()->previewIndex(), 12);
        const double viewport = list->width();
        QTRY_VERIFY(strip.offset() > 0);
        // The bars below took height from the list since the first look: read the extent again.
        const double shownExtent = list->property("extent").toDouble();
        // Tile 12 begins at 8 + 12 extents and is one extent less the 8 px gap wide. Its right
        // edge must lie within the view; the half pixel allows for rounding.
        QTRY_VERIFY(8 + 12 * shownExtent + shownExtent - 8 <= strip.offset() + viewport + 0.5);
        QTRY_VERIFY(harness.find(QStringLiteral("frameTile12")));
        harness.grab(QStringLiteral("frame_strip_excluded_and_scrolled"));

        // Restore all empties the excluded bar.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("restoreAllButton")), "clicked");
        QTRY_COMPARE(images.exclusion()->excludedFrameCount(), 0);
        QTRY_VERIFY(!excludedBar->isVisible());

        // Locked inputs disable exclude and delete, not select all.
        test::testProject(deps).locked = true;
        // Setting the flag on the test project tells nobody, so the controller has to be notified
        // before the buttons can change.
        images.notifyInputsLockedChanged();
        QTRY_VERIFY(!harness.find(QStringLiteral("excludeButton"))->isEnabled());
        QVERIFY(!harness.find(QStringLiteral("deleteButton"))->isEnabled());
        QVERIFY(harness.find(QStringLiteral("selectAllButton"))->isEnabled());

        // The blur bar is shown while the source carries blur results.
        QVERIFY(!harness.find(QStringLiteral("blurResultBar"))->isVisible());
        images.blur()->setBlurResult(QStringLiteral("input1"), {images.lists()->visibleFrames().at(1)});
        QTRY_VERIFY(harness.find(QStringLiteral("blurResultBar"))->isVisible());
        harness.grab(QStringLiteral("frame_strip_blur_result_locked"));

        // Finding blurry frames from the action bar: frame 5 scores 5.5 against 10 all round, so
        // it is blurry at normal and high sensitivity but not at low.
        test::testProject(deps).locked = false;
        images.notifyInputsLockedChanged();
        images.blur()->clearBlurResult();
        QTRY_VERIFY(!harness.find(QStringLiteral("blurResultBar"))->isVisible());
        const QString soft = images.lists()->visibleFrames().at(5);
        // Stands in for real image scoring. The path is captured by value, so the function holds
        // nothing that belongs to this test's stack.
        images.blur()->blurScorer = [soft](const QString &file) -> std::optional<double> {
            return file == soft ? 5.5 : 10.0;
        };
        QQuickItem *blurButton = harness.find(QStringLiteral("blurButton"));
        QVERIFY(blurButton && blurButton->isVisible());
        // The tool buttons take the room of their widest label, side by side.
        QRectF previous;
        for (const char *name : {"blurButton", "selectButton"}) {
            QQuickItem *button = harness.find(QString::fromLatin1(name));
            auto *content = button->property("contentItem").value<QQuickItem *>();
            // A label squeezed to nothing would pass the overlap check below, so its natural width
            // is checked first.
            QVERIFY2(content && content->implicitWidth() > 20, name);
            const QRectF box = button->mapRectToScene(button->boundingRect());
            // previous starts as a null rectangle, which intersects nothing, so the first button
            // passes.
            QVERIFY2(!box.intersects(previous), name);
            previous = box;
        }
        QMetaObject::invokeMethod(blurButton, "clicked");
        QTRY_VERIFY(images.blur()->hasBlurResult());
        QTRY_VERIFY(harness.find(QStringLiteral("blurResultBar"))->isVisible());
        // A finished search selects what it found and moves the preview there, replacing the
        // earlier selection.
        QCOMPARE(images.selection()->selectionList(), QList<int>{5});
        QCOMPARE(images.selection()->previewIndex(), 5);
        harness.grab(QStringLiteral("frame_strip_blur_found"));

        QMetaObject::invokeMethod(harness.find(QStringLiteral("blurSensitivity_low")), "clicked");
        // At low sensitivity 5.5 against 10 no longer counts as blurry, and the selection follows
        // the emptied list.
        QTRY_VERIFY(images.blur()->blurryFrameIndices().isEmpty());
        QVERIFY(images.selection()->selectionList().isEmpty());
        QMetaObject::invokeMethod(harness.find(QStringLiteral("blurSensitivity_high")), "clicked");
        QTRY_COMPARE(images.blur()->blurryFrameIndices(), QList<int>{5});
        QCOMPARE(images.blur()->blurSensitivity(), BlurSensitivity::High);

        // With a result the same button clears it.
        QMetaObject::invokeMethod(blurButton, "clicked");
        QTRY_VERIFY(!images.blur()->hasBlurResult());
        QTRY_VERIFY(!harness.find(QStringLiteral("blurResultBar"))->isVisible());
    }

    // The project adapter the route hands the frame controllers reaches the open session and the
    // kept alignments, and the session's image sources and resets reach the frame controllers.
    void adapterReachesTheOpenProject()
    {
        // Sets up real controllers in the service container, then goes through the links both
        // ways: frame controllers reading the session through the adapter, and the session pushing
        // sources and resets to them.
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input1"), 2, QSize(16, 12)));
        // The container is one instance for the whole process, so what is placed in it has to be
        // removed again at the end of the test.
        ServiceContainer &services = ServiceContainer::instance();
        ProjectController *session = services.emplace<ProjectController>(testCommands());
        TextFileController text;
        auto adapter = std::make_shared<SessionFrameProject>(session, &text);
        ImageController::Dependencies deps;
        // The adapter is shared between the image controller and this test, which lets the test
        // question it after the session has been destroyed.
        deps.project = adapter;
        deps.alignments = std::make_shared<HistoryFrameAlignments>();
        deps.tags = ExiftoolMediaTags::make(testCommands());
        ImageController *images = services.emplace<ImageController>(deps);
        VideoController *videos = services.emplace<VideoController>(testCommands());
        // Set after the controllers exist: the checks below show that the image controller sees
        // the new path without being told directly.
        session->setProjectPath(project);

        QCOMPARE(images->lists()->projectPath(), project);
        QCOMPARE(images->lists()->sourceImageFolder(), QStringLiteral("input"));
        QVERIFY(!images->inputsLocked());
        QVERIFY(!adapter->is360Project());
        QVERIFY(deps.alignments->alignmentsUsing(project, {project + QStringLiteral("/colmap/input/input1/frame_000.jpg")})
                    .isEmpty());  // no kept alignments
        // Choosing a video clears the chosen result file.
        session->selectPly(project + QStringLiteral("/model.ply"));
        QVERIFY(!session->selectedPly().isEmpty());
        adapter->clearResultSelection();
        QVERIFY(session->selectedPly().isEmpty());

        // Finds the frame controllers through the container, so they have to be registered before
        // it is used.
        StudioProjectFrames sessionFrames(services);
        const QStringList frames{QStringLiteral("/p/colmap/input/input1/a.jpg")};
        sessionFrames.setImageSources({{QStringLiteral("input1"), frames}});
        QCOMPARE(images->lists()->sourceMap().value(QStringLiteral("input1")), frames);
        sessionFrames.setVideoFiles({QStringLiteral("/p/v.mp4")});
        QCOMPARE(videos->videoFiles(), QStringList{QStringLiteral("/p/v.mp4")});
        sessionFrames.resetImages();
        sessionFrames.resetVideos();
        QVERIFY(images->lists()->sourceMap().isEmpty());
        QVERIFY(videos->videoFiles().isEmpty());

        // The controllers that depend on the session go first and the session last, so none of
        // them is left with a session that has ended.
        services.remove<VideoController>();
        services.remove<ImageController>();
        services.remove<ProjectController>();
        // Once the session is gone the adapter reads as "no project open".
        QVERIFY(adapter->projectPath().isEmpty());
        QVERIFY(!adapter->inputsLocked());
        QCOMPARE(adapter->sourceImageFolder(), QStringLiteral("input"));
        // With no project open nothing stands against a removal, so the answer is yes, even with a
        // null first argument.
        QVERIFY(QCoro::waitFor(adapter->canRemoveFrames(nullptr, frames)));
    }

    // Thumbnails decoded off the UI thread are held back to a shared tick: each must still come
    // on screen, the first ones and those a reused tile loads after a scroll.
    void thumbnailsComeOnScreen()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input1"), 40));
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project, {})));
        ImageController images(hooksFor(project));
        QCoro::waitFor(images.loadExistingImages(project));
        FrameStripController strip;
        ScreenHarness harness(QSize(1100, 260));
        QVERIFY2(harness.loadText(kStripScreen, {{QStringLiteral("imageController"), QVariant::fromValue(&images)},
                                                 {QStringLiteral("stripController"), QVariant::fromValue(&strip)}}),
                 qPrintable(harness.errors()));
        images.selectSource(QStringLiteral("input1"));

        // Looks the item up again on each poll instead of keeping a pointer, because tiles are
        // created and reused as the view moves.
        const auto shown = [&](int index) {
            QQuickItem *picture = harness.find(QStringLiteral("frameThumbnail%1").arg(index));
            return picture && picture->isVisible() && picture->property("status").toInt() == 1;  // Image.Ready
        };
        // Polls each index by itself, so a failure names the frame whose thumbnail did not come.
        for (int index : {0, 1, 5})
            QTRY_VERIFY2_WITH_TIMEOUT(shown(index), qPrintable(QString::number(index)), 5000);
        // On the pixels, not only on the item: frame 1 is filled red (hue 0), the empty tile grey.
        QQuickItem *first = harness.find(QStringLiteral("frameThumbnail0"));
        // A quarter of the way in from the top left, clear of the number drawn in the middle.
        const QPoint corner = first->mapToScene(QPointF(first->width() / 4, first->height() / 4)).toPoint();
        const QColor pixel = harness.grab(QStringLiteral("frame_strip_thumbnails")).pixelColor(corner);
        // The fill is HSV 0, 160, 200, about 200 red against 75 green. A margin of 60 leaves room
        // for JPEG loss and scaling, while a grey tile has no difference at all.
        QVERIFY2(pixel.red() > pixel.green() + 60, qPrintable(pixel.name()));

        // At the far end the tiles are reused for frames never decoded before.
        QQuickItem *list = harness.find(QStringLiteral("frameListView"));
        // Untyped parameters of a QML function are passed as QVariant, so the argument has to be
        // given in that type. maxOffset brings frame 39, the last of the 40, into view.
        QMetaObject::invokeMethod(list, "setOffset", Q_ARG(QVariant, list->property("maxOffset")));
        for (int index : {39, 35})
            QTRY_VERIFY2_WITH_TIMEOUT(shown(index), qPrintable(QString::number(index)), 5000);
    }

    // While blurry frames are looked for, the progress steps and its count follows the work; once
    // the run is over nothing keeps ticking (a tick redraws the window).
    void blurProgressStepsAndStops()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("project"));
        QVERIFY(makeFrames(project + QStringLiteral("/colmap/input/input1"), 12));
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project, {})));
        ImageController images(hooksFor(project));
        QCoro::waitFor(images.loadExistingImages(project));
        images.selectSource(QStringLiteral("input1"));
        FrameStripController strip;
        ScreenHarness harness(QSize(1100, 260));
        QVERIFY2(harness.loadText(kStripScreen, {{QStringLiteral("imageController"), QVariant::fromValue(&images)},
                                                 {QStringLiteral("stripController"), QVariant::fromValue(&strip)}}),
                 qPrintable(harness.errors()));
        // A timer is no visual item, so it is looked up among the root's child objects by its
        // object name.
        QObject *timer = harness.view()->rootObject()->findChild<QObject *>(QStringLiteral("blurStepTimer"));
        QVERIFY(timer);
        QVERIFY(!timer->property("running").toBool());

        // The first four frames score at once, the rest wait for the gate.
        auto gate = std::make_shared<std::atomic_bool>(false);
        const QStringList frames = images.lists()->visibleFrames();
        // The gate is shared and captured by copy, so a scorer still running keeps it alive. It is
        // atomic because it is opened on the test's thread while workers read it.
        images.blur()->blurScorer = [gate, frames](const QString &file) -> std::optional<double> {
            if (frames.indexOf(file) >= 4)
                while (!gate->load())
                    QThread::msleep(5);
            return 10.0;
        };
        QQuickItem *indicator = harness.find(QStringLiteral("blurStepIndicator"));
        QQuickItem *text = harness.find(QStringLiteral("blurProgressText"));
        QMetaObject::invokeMethod(harness.find(QStringLiteral("blurButton")), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(text->isVisible(), 5000);
        // Frames 4 to 11 are held at the gate, so the count has to stop at exactly 4 and can be
        // compared without a race.
        QTRY_COMPARE_WITH_TIMEOUT(text->property("text").toString(),
                                  QStringLiteral("Checking frames for blur\u2026 4 / 12"), 5000);
        const int step = indicator->property("step").toInt();
        // The count stands still at 4 meanwhile, so a changing step shows that the indicator moves
        // by its timer and not by finished frames.
        QTRY_VERIFY_WITH_TIMEOUT(indicator->property("step").toInt() != step, 5000);
        QVERIFY(timer->property("running").toBool());
        harness.grab(QStringLiteral("frame_strip_blur_running"));

        gate->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(images.blur()->hasBlurResult(), 5000);
        QTRY_VERIFY(!text->isVisible());
        // The last check of the test: a timer left running would go on redrawing an idle window.
        QVERIFY(!timer->property("running").toBool());
    }

    void viewerDoubleTapZoomsAndReturns()
    {
        test::TestProfile profile;
        // A "#" starts the fragment in a URL, so the picture loads only if the viewer escapes the
        // path when turning it into an address. The blank tests the same.
        const QString folder = profile.path(QStringLiteral("pictures #1"));
        QVERIFY(makeFrames(folder, 1, QSize(800, 600)));
        ScreenHarness harness(QSize(640, 480));
        QVERIFY2(harness.loadText(kViewerScreen, {{QStringLiteral("file"), folder + QStringLiteral("/frame_000.jpg")}}),
                 qPrintable(harness.errors()));
        QQuickItem *viewer = harness.find(QStringLiteral("viewer"));
        QQuickItem *picture = harness.find(QStringLiteral("previewImage"));
        QTRY_COMPARE(picture->property("status").toInt(), 1);  // Image.Ready: the name was quoted right
        // 800 by 600 has the 4:3 shape of the 640 by 480 view, so the fitted picture fills it
        // without bars.
        QCOMPARE(picture->width(), 640.0);
        QCOMPARE(picture->height(), 480.0);
        QTest::mouseDClick(harness.view(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 240));
        QTRY_COMPARE(viewer->property("zoom").toDouble(), 2.0);
        // The zoom shows in the item's own width, 640 times 2.
        QCOMPARE(picture->width(), 1280.0);
        harness.grab(QStringLiteral("image_viewer_zoomed"));
        QTest::qWait(500);  // not a triple click
        QTest::mouseDClick(harness.view(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 240));
        QTRY_COMPARE(viewer->property("zoom").toDouble(), 1.0);
    }
};

// Quick views need a GUI application, so this is the full main macro. The moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstFrameStrip)
#include "tst_frame_strip.moc"
