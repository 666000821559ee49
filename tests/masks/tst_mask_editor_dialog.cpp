// The mask editor as a person uses it, against the stand-in segmentation server on a rendered
// scene: open it, click a point and drag a box with the mouse, make the masks, walk through the
// frames with the keyboard, remove the masks, import some, and close with Done, in English,
// Korean and Japanese, with a screenshot of each state and no text cut.

#include "core/translations.h"
#include "masks/mask_canvas.h"
#include "masks/mask_editor_controller.h"
#include "masks/mask_editor_dialog.h"
#include "masks/mask_generation.h"
#include "masks/mask_settings.h"
#include "masks/sam_runtime_service.h"
#include "masks/training_mask_service.h"
#include "core/json.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"

#include "await_task.h"
#include "screenshot.h"
#include "segmentation_scene.h"
#include "test_profile.h"
#include "text_layout.h"

#include <QCoroTask>
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// This program's one mask runtime, kept to the end as the studio keeps its own.
SamRuntimeService &samRuntime()
{
    static SamRuntimeService *runtime = new SamRuntimeService;
    return *runtime;
}

QString layoutProblems(QQuickItem *root)
{
    return clippedTexts(root).join(u'\n');
}

// The find bar's controls that reach past its right edge: the bar clips what it cannot hold, so
// they would be cut off (the gear first).
QString findBarOverflow(QQuickItem *content)
{
    QQuickItem *bar = findItem(content, u"maskFindBar"_s);
    if (!bar)
        return u"no find bar"_s;
    QStringList out;
    for (const QString &name : {u"maskFindField"_s, u"maskFindButton"_s, u"maskFindScan"_s, u"maskFindPresetMenu"_s,
                                u"maskFindManage"_s}) {
        QQuickItem *item = findItem(bar, name);
        if (!item || !item->isVisible())
            continue;
        const double right = item->mapToItem(bar, QPointF(item->width(), 0)).x();
        if (right > bar->width() + 0.5)
            out << u"%1 ends at %2 in a bar of %3"_s.arg(name).arg(right).arg(bar->width());
    }
    return out.join(u'\n');
}

// Holds the editor's answer once `show` has finished.
struct Outcome {
    bool finished = false;
    bool changed = false;
};

QCoro::Task<void> runEditor(QQuickItem *context, QString project, std::shared_ptr<Outcome> outcome,
                            ChoiceDialogService *dialogs, MaskEditorOperations::FolderPicker pick)
{
    auto showing = MaskEditorDialog::show(context, true, std::nullopt, project, false, dialogs,
                                          MaskEditorEngine::studio(samRuntime()), {}, std::move(pick));
    outcome->changed = co_await std::move(showing);
    outcome->finished = true;
}

QCoro::Task<std::optional<QString>> pickFixedFolder(QString folder)
{
    co_return folder;
}

} // namespace

class TestMaskEditorDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void editorWorkflow_data();
    void editorWorkflow();

private:
    QPoint windowPoint(const QPointF &stored) const;
    // Scrolls the item into its scrolling list when it lies outside, then clicks its centre.
    void click(const QString &objectName);
    void shoot(const QString &state);

    std::unique_ptr<TestProfile> _profile;
    std::unique_ptr<ScreenHarness> _screen;
    QPointer<MaskEditorController> _controller;
    MaskCanvas *_canvas = nullptr;
    QString _tag;
    QImage _lastShot;  // the last screenshot taken
};

void TestMaskEditorDialog::init()
{
    _profile = std::make_unique<TestProfile>();
    const QString checkpoint = _profile->path(u"weights/standin.pt"_s);
    QVERIFY(writeFile(checkpoint, "not read by the stand-in"));
    qputenv("ZORV_SAM_PYTHON", "/usr/bin/python3");
    qputenv("ZORV_SAM_SCRIPT", (sourceDir() + u"/tools/segmentation/sam_server.py"_s).toUtf8());
    qputenv("ZORV_SAM_CHECKPOINT", checkpoint.toUtf8());
    SamRuntimeService::setDeveloperOverrideForTesting(true);
}

void TestMaskEditorDialog::cleanup()
{
    _screen.reset();
    awaitTask(samRuntime().stop());
    SamRuntimeService::setDeveloperOverrideForTesting(std::nullopt);
    _profile.reset();
}

QPoint TestMaskEditorDialog::windowPoint(const QPointF &stored) const
{
    const QPointF screen = _canvas->canvasState()->storedToScreen(stored);
    return _canvas->mapToScene(screen).toPoint();
}

void TestMaskEditorDialog::click(const QString &objectName)
{
    QQuickItem *item = _screen->find(objectName);
    QVERIFY2(item && item->isVisible() && item->isEnabled(), qPrintable(objectName));
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        const double top = item->mapToItem(up->property("contentItem").value<QQuickItem *>(), QPointF()).y();
        const double height = up->height();
        const double y = up->property("contentY").toDouble();
        if (top < y || top + item->height() > y + height)
            up->setProperty("contentY", std::max(0.0, top + item->height() - height + 8));
        break;
    }
    const auto centre = [item] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    QTRY_VERIFY2(shownRect(item).contains(centre()), qPrintable(objectName));  // scrolled into view
    QTest::mouseClick(_screen->view(), Qt::LeftButton, {}, centre().toPoint());
}

void TestMaskEditorDialog::shoot(const QString &state)
{
    _lastShot = _screen->grab(u"mask_editor_"_s + state + u'_' + _tag);
    QCOMPARE(layoutProblems(_screen->view()->contentItem()), QString());
    // The find bar's hint (and the outcome of a find in its place) reads whole, never cut short.
    if (QQuickItem *status = findItem(_screen->view()->contentItem(), u"maskFindStatus"_s); status && status->isVisible())
        QCOMPARE(cutShortTexts(status).join(u'\n'), QString());
}

void TestMaskEditorDialog::editorWorkflow_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en-US", "ko-KR", "ja-JP"})
        QTest::addRow("%s", language) << QString::fromLatin1(language);
}

void TestMaskEditorDialog::editorWorkflow()
{
    QFETCH(QString, language);
    Translations::instance().setLocale(language);
    _tag = language.left(2);

    // A project with two folders of the rendered scene: "walk" (4 frames) and "yard" (2).
    const SegmentationScene scene;
    QTemporaryDir projectDir;
    const QString project = projectDir.path();
    const QStringList walk = scene.writeFrames(project + u"/colmap/input/walk"_s, 4);
    QCOMPARE(walk.size(), 4);
    const QStringList yard = scene.writeFrames(project + u"/colmap/input/yard"_s, 2);
    QCOMPARE(yard.size(), 2);

    // Masks to import later: the truth of each "walk" frame, laid out like the frames.
    QTemporaryDir importDir;
    QVERIFY(QDir().mkpath(importDir.path() + u"/walk"_s));
    for (int i = 0; i < walk.size(); ++i) {
        QImage mask = scene.truth(i);
        QVERIFY(mask.save(importDir.path() + u"/walk/"_s + QFileInfo(walk[i]).fileName()));
    }

    // Confirmations are answered with the confirming button.
    DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
    ChoiceDialogService dialogs{dialogHost};
    QStringList asked;
    dialogs.setPresenter([&asked](const ChoiceRequest &request, std::function<void(int)> answer) {
        asked << request.title;
        answer(int(request.buttons.size()) - 1);
    });

    _screen = std::make_unique<ScreenHarness>(QSize(1280, 720));
    QVERIFY2(_screen->loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(_screen->errors()));
    auto outcome = std::make_shared<Outcome>();
    const QString importFolder = importDir.path();
    QCoro::connect(runEditor(_screen->root(), project, outcome, &dialogs, [importFolder](QString) { return pickFixedFolder(importFolder); }),
                   this, [] {});

    // Opening: the runtime check, then the server start, then the ready work area.
    QTRY_VERIFY(_screen->find(u"maskEditorWorkArea"_s));
    _controller = qvariant_cast<MaskEditorController *>(_screen->find(u"maskEditorWorkArea"_s)->property("controller"));
    QVERIFY(_controller);
    QTRY_VERIFY_WITH_TIMEOUT(_controller->server()->phase() == MaskServerController::Phase::Ready
                                 || _controller->server()->phase() == MaskServerController::Phase::Failed,
                             60000);
    QCOMPARE(_controller->server()->errorText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(_controller->frameReady(), 30000);
    _canvas = qobject_cast<MaskCanvas *>(_screen->find(u"maskEditorCanvas"_s));
    QVERIFY(_canvas);
    QTRY_COMPARE(_canvas->frameStatus(), MaskCanvas::FrameStatus::Ready);
    QVERIFY(_screen->find(u"maskEditorSequences"_s)->isVisible());  // two folders
    shoot(u"ready"_s);
    QCOMPARE(findBarOverflow(_screen->view()->contentItem()), QString());
    {
        const QImage &shown = _lastShot;
        // The picture lands inside the canvas and nowhere else: with Qt Quick's software renderer
        // (the one these screens are drawn with) it was once drawn as if the canvas sat at the
        // window's corner, over the frame list.
        const QPointF corner = _canvas->mapToScene(QPointF(0, 0));
        // Near the canvas's lower right corner, and on the frame list beside its upper left one.
        const QPoint inside = (corner + QPointF(_canvas->width() * 0.75, _canvas->height() * 0.9)).toPoint();
        const QPoint besideLeft = (corner + QPointF(-30, 50)).toPoint();
        QVERIFY2(qGray(shown.pixel(inside)) > 70, "the canvas shows no picture near its lower right corner");
        QVERIFY2(qGray(shown.pixel(besideLeft)) < 60, "the picture spills over the frame list");
    }

    QQuickView *view = _screen->view();

    // A point on the object (key 1 picks the points tool), then Enter adds it.
    QTest::keyClick(view, Qt::Key_1);
    QCOMPARE(_controller->prompts()->tool(), MaskPromptsController::Tool::Points);
    QTest::mouseClick(view, Qt::LeftButton, {}, windowPoint(scene.centre(0)));
    QTRY_VERIFY_WITH_TIMEOUT(_controller->frame()->previews().contains(1), 20000);
    QCOMPARE(_controller->session()->objectById(1)->promptAt(u"walk"_s, 0)->points.size(), 1);
    QVERIFY(_screen->find(u"maskEditorDraftBar"_s)->isVisible());
    shoot(u"point"_s);
    QTest::keyClick(view, Qt::Key_Return);
    QVERIFY(!_controller->prompts()->hasDraft());

    // A box around the blue square (key 2), dragged with the mouse: a second object.
    QTest::keyClick(view, Qt::Key_2);
    const QPoint from = windowPoint(QPointF(224, 144));
    const QPoint to = windowPoint(QPointF(296, 211));
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(view, from + (to - from) * step / 5, 10);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to, 10);
    QTRY_COMPARE(_controller->session()->objects().size(), 2);
    const FramePrompt *box = _controller->session()->objectById(2)->promptAt(u"walk"_s, 0);
    QVERIFY(box && box->box);
    QVERIFY(std::abs(box->box->left - 224) < 4 && std::abs(box->box->bottom - 211) < 4);
    QTRY_VERIFY_WITH_TIMEOUT(_controller->frame()->previews().contains(2), 20000);
    shoot(u"box"_s);
    QTest::keyClick(view, Qt::Key_Return);

    // Make the masks of the folder.
    // A short generation can start and end between two looks: its start is read from the signal it
    // left, not from a busy state that may already be over.
    QSignalSpy generation(_controller.data(), &MaskEditorController::generationChanged);
    QSignalSpy generated(_controller->generationJob(), &JobState::finished);
    click(u"maskGenPlan"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!generation.isEmpty(), 10000);
    if (_controller->generationJob()->running())
        shoot(u"generating"_s);
    QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 120000);
    QVERIFY(!_controller->generationJob()->running());
    QVERIFY(generated.first().first().value<JobOutcome>().ok);
    QVERIFY2(!_controller->generationFailed(), qPrintable(_controller->generationStatus()));
    QCOMPARE(_controller->savedCount(), 4);
    QCOMPARE(_controller->maskCount(), 4);
    QVERIFY(_controller->usage()->changed());
    QTRY_VERIFY(_controller->frame()->hasWorkingMask());
    shoot(u"generated"_s);

    // Walk through the frames with the arrow key: each has its mask and is sent to the server.
    for (int frame = 1; frame < 4; ++frame) {
        QTest::keyClick(view, Qt::Key_Right);
        QTRY_COMPARE(_controller->frameList()->frameIndex(), frame);
        QTRY_VERIFY_WITH_TIMEOUT(_controller->frameReady(), 20000);
        QVERIFY(_controller->frame()->hasWorkingMask());
    }
    QTest::keyClick(view, Qt::Key_Right);  // the last frame stays
    QTRY_VERIFY_WITH_TIMEOUT(_controller->frameReady(), 20000);
    QCOMPARE(_controller->frameList()->frameIndex(), 3);
    shoot(u"last_frame"_s);
    // And the other folder through its drop-down.
    awaitTask(_controller->frameList()->moveToSequence(1));
    QCOMPARE(_controller->frameList()->framePath(), yard.front());
    QVERIFY(!_controller->frame()->hasWorkingMask());
    awaitTask(_controller->frameList()->moveToSequence(0));

    // Remove the masks (after the question), then import the folder of truth masks.
    click(u"maskEditorRemoveAll"_s);
    QTRY_VERIFY(!asked.isEmpty());
    QTRY_COMPARE(_controller->maskCount(), 0);
    QTRY_VERIFY(!_controller->frame()->hasWorkingMask());
    shoot(u"removed"_s);

    click(u"maskEditorImportFolder"_s);
    QTRY_COMPARE_WITH_TIMEOUT(_controller->maskCount(), 4, 20000);
    QTRY_VERIFY(_controller->frame()->hasWorkingMask());
    shoot(u"imported"_s);

    // Done saves the prompts and answers that masks changed.
    click(u"maskEditorDone"_s);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 10000);
    QVERIFY(outcome->changed);
    const std::optional<Json> prompts = parseJson(readFile(MaskEditorSession::promptsPath(project)));
    QVERIFY(prompts);
    QCOMPARE((*prompts)["objects"].size(), std::size_t(2));
    QCOMPARE(TrainingMaskService::countImported(project), 4);
}

QTEST_MAIN(TestMaskEditorDialog)
#include "tst_mask_editor_dialog.moc"
