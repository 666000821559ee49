// The mask editor's frame list as it scrolls: a move to a row already in view, or a change of what
// the rows show, leaves the list where it is; a move to a row out of view centres it.

#include "core/qml_screen.h"
#include "masks/mask_editor_controller.h"
#include "masks/mask_editor_session.h"

#include "await_task.h"
#include "screenshot.h"
#include "test_profile.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kFrames = 40;
constexpr double kRowHeight = 44.0;
const QColor kCurrentRow(u"#263D8BFF"_s);

enum class Change { NextFrameInView, SameFrameAgain, BoxOnTheFrame, ReviewRefreshed, FrameOutOfView };

} // namespace

Q_DECLARE_METATYPE(Change)

class TestMaskEditorFramePanel : public QObject
{
    Q_OBJECT

private slots:
    void listStaysUnlessTheRowIsHidden_data();
    void listStaysUnlessTheRowIsHidden();
};

void TestMaskEditorFramePanel::listStaysUnlessTheRowIsHidden_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("frame");   // the current frame afterwards
    QTest::addColumn<bool>("moves");  // whether the list scrolls

    QTest::addRow("next frame, already in view") << Change::NextFrameInView << 21 << false;
    QTest::addRow("same frame again") << Change::SameFrameAgain << 20 << false;
    QTest::addRow("a box drawn on the frame") << Change::BoxOnTheFrame << 20 << false;
    QTest::addRow("review data refreshed") << Change::ReviewRefreshed << 20 << false;
    QTest::addRow("a frame out of view") << Change::FrameOutOfView << 35 << true;
}

void TestMaskEditorFramePanel::listStaysUnlessTheRowIsHidden()
{
    QFETCH(Change, change);
    QFETCH(int, frame);
    QFETCH(bool, moves);

    TestProfile profile;
    QTemporaryDir dir;
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QVERIFY(QDir().mkpath(dir.path() + u"/colmap/input"_s));
    for (int i = 0; i < kFrames; ++i)
        QVERIFY(image.save(dir.path() + u"/colmap/input/frame_%1.png"_s.arg(i)));
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(dir.path(), false);
    QVERIFY(session);
    // No segmentation engine: the editor waits at its install offer, and the list works as ever.
    MaskEditorController controller(session.get(), MaskSettings{}, true, MaskEditorEngine::none(), /*dialogs=*/nullptr);
    controller.open();

    ScreenHarness screen(QSize(230, 500));
    QVERIFY2(screen.load(qmlScreenUrl(u"masks/MaskEditorFramePanel.qml"),
                         {{u"controller"_s, QVariant::fromValue(&controller)}}),
             qPrintable(screen.errors()));
    QQuickItem *list = screen.find(u"maskEditorFrameList"_s);
    QVERIFY(list);
    const auto settled = [&screen, list] {
        (void)screen.view()->grabWindow();  // runs the pending layout
        return list->property("contentY").toDouble();
    };
    const auto rowIsCurrent = [&screen](int index) {
        QQuickItem *row = screen.find(u"maskEditorFrameRow%1"_s.arg(index));
        return row && row->property("color").value<QColor>() == kCurrentRow;
    };
    const double visible = list->height();
    QVERIFY(visible > 4 * kRowHeight && visible < 20 * kRowHeight);
    const double greatest = kFrames * kRowHeight - visible;

    // Frame 20 lies below the first screenful: the move centres it (offsets land on whole pixels).
    awaitTask(controller.frameList()->moveToFrame(20));
    const double centred = std::clamp(20 * kRowHeight - visible / 2, 0.0, greatest);
    QVERIFY2(qAbs(settled() - centred) <= 1.0, qPrintable(u"at %1, centred is %2"_s.arg(settled()).arg(centred)));
    QVERIFY(rowIsCurrent(20));

    switch (change) {
    case Change::NextFrameInView:
        awaitTask(controller.frameList()->moveToFrame(21));
        break;
    case Change::SameFrameAgain:
        awaitTask(controller.frameList()->moveToFrame(20));
        break;
    case Change::BoxOnTheFrame:
        QVERIFY(session->setBox({1, 1, 10, 10}));
        break;
    case Change::ReviewRefreshed:
        controller.refreshReview();
        break;
    case Change::FrameOutOfView:
        awaitTask(controller.frameList()->moveToFrame(35));
        break;
    }
    const double expected = moves ? std::clamp(frame * kRowHeight - visible / 2, 0.0, greatest) : centred;
    QVERIFY2(qAbs(settled() - expected) <= 1.0, qPrintable(u"at %1, expected %2"_s.arg(settled()).arg(expected)));
    QCOMPARE(controller.frameList()->frameIndex(), frame);
    // The rows still show the change: the current row, and the marker of a drawn box.
    QVERIFY(rowIsCurrent(frame));
    if (frame != 20)
        QVERIFY(!rowIsCurrent(20));
    if (change == Change::BoxOnTheFrame) {
        QQuickItem *marker = screen.find(u"maskEditorFrameMarker20"_s);
        QVERIFY(marker && marker->isVisible());
    }
}

QTEST_MAIN(TestMaskEditorFramePanel)
#include "tst_mask_editor_frame_panel.moc"
