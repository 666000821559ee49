/*
 * Exercises an ImageController against project folders holding real image files, with test doubles
 * standing in for the project, dialogs, tags and alignments. A case typically builds the folder,
 * takes a set of hooks, constructs the controller, waits for loadExistingImages and picks a
 * source, because frame indices refer to the list of the selected source. It then acts through
 * selection(), exclusion() or deletion() and compares the lists, the selection, the files on disk
 * and the FrameInclusion store. Calling FrameInclusion::replace beforehand decides how exclusion
 * works: with it frames are marked in a list, without it they are moved to an excluded folder.
 * Coroutines are run to their end with QCoro::waitFor, so the checks that follow see finished
 * work.
 */
#include "image_controller_hooks.h"
#include "test_commands.h"
#include "inputs/frame_selection.h"
#include "inputs/image_controller.h"
#include "inputs/video_controller.h"
#include "test_profile.h"

#include <QCoroTask>
#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using zorv::test::testCommands;

using namespace zorv;

namespace {

// "1,5-9" for {1, 5, 6, 7, 8, 9}.
QString rangesOf(QList<int> indices)
{
    // The list arrives by value, so sorting leaves the caller's order alone and makes the text
    // independent of the order in which frames were selected.
    std::sort(indices.begin(), indices.end());
    QStringList parts;
    // Each pass handles one run. For {1, 5, 6, 7, 8, 9} the first has i = j = 0 and writes "1";
    // the second starts at i = 1, j climbs to 5 and it writes "5-9". A duplicate ends a run, since
    // 3 is not 3 + 1, so {3, 3} gives "3,3" and a doubled index shows up as a mismatch. An empty
    // list skips the loop and yields "".
    for (qsizetype i = 0; i < indices.size();) {
        qsizetype j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        parts << (i == j ? QString::number(indices[i])
                         : QStringLiteral("%1-%2").arg(indices[i]).arg(indices[j]));
        i = j + 1;
    }
    return parts.join(u',');
}

// Creates the parent folders first, because QImage::save does not. The file format follows from
// the suffix of the path, so the same call produces JPEG and PNG frames. Returns false when the
// image cannot be written; callers wrap it in QVERIFY to stop there.
bool makeImage(const QString &path, QSize size = QSize(32, 18))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path);
}

// A project folder with one source of `count` frames named f00.jpg, f01.jpg, …
struct Project {
    // Must stay declared before path: members are initialised in declaration order and the
    // initialiser of path calls profile.
    test::TestProfile profile;
    QString path = profile.path(QStringLiteral("project"));

    QString frame(const QString &source, int i) const
    {
        // Pads the index to two digits, so 3 gives f03.jpg. Name order then equals numeric order
        // for indices up to 99, which is what lets the tests treat row i of the strip as
        // frame(source, i).
        return path + QStringLiteral("/colmap/input/%1/f%2.jpg").arg(source).arg(i, 2, 10, QLatin1Char('0'));
    }
    // Stops at the first frame that cannot be written and returns false, which may leave a partly
    // filled source behind.
    bool addSource(const QString &source, int count) const
    {
        for (int i = 0; i < count; ++i) {
            if (!makeImage(frame(source, i)))
                return false;
        }
        return true;
    }
};

// Cases that need to steer a double keep the returned hooks in a local variable and reach the
// doubles through testProject(hooks) and testDialogs(hooks), some of them after the controller has
// been constructed.
ImageController::Dependencies hooksFor(const QString &projectPath)
{
    return zorv::test::plainImageControllerHooks(projectPath);
}

} // namespace

// The frame strip's selection rules, source listing, exclusion and deletion, on real folders.
class TstImageController : public QObject
{
    Q_OBJECT

    // Runs one step of a selection script: c3 click, s3 shift-click, k3 ctrl-click, ks3
    // ctrl+shift-click, x3 check circle, o3 select only, m3 move preview, e3 extend (shift+arrow),
    // sp space, esc, sel select entry, all select all.
    static void step(ImageController &images, const QString &token)
    {
        // Splits a token into letters and an optional signed number: "ks6" becomes "ks" and 6,
        // "s-1" becomes "s" and -1. The minus sign is accepted so that scripts can pass indices
        // below the list. Tokens without a number, such as "esc", leave i at 0, which their
        // branches do not read.
        static const QRegularExpression pattern(QStringLiteral("^([a-z]+)(-?\\d+)?$"));
        const QRegularExpressionMatch match = pattern.match(token);
        // A failing QVERIFY2 or QFAIL returns from this helper alone, so the caller has to ask
        // QTest whether the step failed before it runs the next one.
        QVERIFY2(match.hasMatch(), qPrintable(token));
        const QString op = match.captured(1);
        const int i = match.captured(2).toInt();
        // The two flags of clickFrame are shift and control, in that order.
        if (op == u"c")
            images.selection()->clickFrame(i, false, false);
        else if (op == u"s")
            images.selection()->clickFrame(i, true, false);
        else if (op == u"k")
            images.selection()->clickFrame(i, false, true);
        else if (op == u"ks")
            images.selection()->clickFrame(i, true, true);
        else if (op == u"x")
            images.selection()->checkFrame(i);
        else if (op == u"o")
            images.selection()->selectFrameOnly(i);
        else if (op == u"m")
            images.selection()->moveFramePreview(i);
        else if (op == u"e")
            images.selection()->extendFrameSelection(i);
        else if (op == u"sp")
            images.selection()->toggleFramePreview();
        else if (op == u"esc")
            images.selection()->exitMultiSelectMode();
        else if (op == u"sel")
            images.selection()->enterMultiSelectMode();
        else if (op == u"all")
            images.selection()->toggleSelectAll();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + token));
    }

private slots:
    // Each row gives a script of steps and the state expected after the last one. Index lists are
    // written in the form rangesOf produces, and -1 for preview or anchor means there is none. The
    // actionFrames column is compared with selectedFrameIndices(), the selection column with
    // selectionList().
    void selectionRules_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("preview");
        QTest::addColumn<bool>("multi");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QString>("actionFrames");

        // A list of ten frames, 0 to 9.
        QTest::addRow("click selects one frame") << "c3" << "3" << 3 << false << 3 << "3";
        QTest::addRow("a second click replaces it") << "c3 c6" << "6" << 6 << false << 6 << "6";
        // The click leaves anchor 3; the shift-click keeps it there, moves the preview to 7 and
        // switches multi-select on.
        QTest::addRow("shift-click in single mode draws a range from the anchor")
            << "c3 s7" << "3-7" << 7 << true << 3 << "3-7";
        // x1 starts multi-select with frame 1 and c9 moves the anchor to 9. The range is drawn
        // from 9 down to 5 and joined to frame 1, so the result is 1 and 5-9, not the range alone.
        QTest::addRow("the range adds to the anchor's remembered selection")
            << "x1 c9 s5" << "1,5-9" << 5 << true << 9 << "1,5-9";
        // The range is rebuilt from what was remembered at anchor 9, not added to the current
        // selection: after s5 gave 1,5-9, s7 gives 1,7-9 and frames 5 and 6 drop out again.
        QTest::addRow("a second shift-click redraws the range from the same anchor")
            << "x1 c9 s5 s7" << "1,7-9" << 7 << true << 9 << "1,7-9";
        QTest::addRow("shift-click backwards") << "c6 s2" << "2-6" << 2 << true << 6 << "2-6";
        QTest::addRow("ctrl-click in single mode keeps the frame selected so far")
            << "c2 k5" << "2,5" << 5 << true << 5 << "2,5";
        // k5 gives {2, 5}; k2 then takes 2 out. Preview and anchor still move to 2, so both can
        // rest on a frame that is not selected.
        QTest::addRow("ctrl-click in multi-select mode toggles off")
            << "c2 k5 k2" << "5" << 2 << true << 2 << "5";
        // k4 leaves {1, 4} with anchor 4, and ks6 adds 4-6 to it. Frame 1 survives and the anchor
        // stays at 4.
        QTest::addRow("ctrl+shift-click keeps the remembered selection")
            << "c1 k4 ks6" << "1,4-6" << 6 << true << 4 << "1,4-6";
        // Differs from ctrl-click: the frame selected by the plain click, 2, is dropped rather
        // than carried into multi-select mode.
        QTest::addRow("check circle in single mode starts multi-select with that frame")
            << "c2 x6" << "6" << 6 << true << 6 << "6";
        QTest::addRow("check circle in multi-select mode toggles")
            << "x2 x6 x2" << "6" << 2 << true << 2 << "6";
        // Running select all twice leaves multi-select on, nothing selected and no anchor, which
        // is the state this row needs. e4 then has no start for a range and takes frame 4 as both
        // selection and anchor.
        QTest::addRow("shift+arrow without an anchor selects the new frame and anchors there")
            << "all all e4" << "4" << 4 << true << 4 << "4";
        // The anchor stays at 2 while e3 and e4 move the preview, so the range grows from 2-3 to
        // 2-4.
        QTest::addRow("shift+arrow from single mode draws the range")
            << "o2 e3 e4" << "2-4" << 4 << true << 2 << "2-4";
        QTest::addRow("arrow in multi-select mode moves only the preview")
            << "x1 m5" << "1" << 5 << true << 1 << "1";
        // Frame 4 is already the single selection, so space must not toggle it off; the visible
        // change is that multi-select mode is now on.
        QTest::addRow("space in single mode checks the previewed frame")
            << "c4 sp" << "4" << 4 << true << 4 << "4";
        QTest::addRow("space in multi-select mode toggles the previewed frame")
            << "x1 m5 sp" << "1,5" << 5 << true << 5 << "1,5";
        QTest::addRow("space without a preview does nothing") << "sp" << "" << -1 << false << -1 << "";
        // Frame 4 was previewed but not checked. Leaving multi-select drops the checked frames 1
        // and 2 and makes the previewed frame the single selection and the anchor.
        QTest::addRow("esc leaves the previewed frame alone selected")
            << "x1 x2 m4 esc" << "4" << 4 << false << 4 << "4";
        QTest::addRow("esc without a preview empties the selection")
            << "sel esc" << "" << -1 << false << -1 << "";
        QTest::addRow("esc in single mode does nothing") << "c3 esc" << "3" << 3 << false << 3 << "3";
        QTest::addRow("select entry keeps the selection") << "c3 sel" << "3" << 3 << true << 3 << "3";
        // Neither a preview nor an anchor is created: both stay at -1 although ten frames are
        // selected.
        QTest::addRow("select all selects every frame") << "all" << "0-9" << -1 << true << -1 << "0-9";
        // Clearing keeps multi-select on and the preview at 3, but forgets the anchor that the
        // click had set.
        QTest::addRow("select all with everything selected clears and drops the anchor")
            << "c3 all all" << "" << 3 << true << -1 << "";
        // x3 unchecks one frame and leaves nine. The toggle clears only a complete selection, so a
        // nearly complete one is filled up instead.
        QTest::addRow("select all with nine of ten selected selects all")
            << "all x3 all" << "0-9" << 3 << true << 3 << "0-9";
        // The second x3 unchecks the frame again. The preview stays at 3, yet actionFrames is
        // empty: in multi-select mode the preview does not step in for a missing selection.
        QTest::addRow("multi-select with an empty selection acts on nothing, preview or not")
            << "x3 x3" << "" << 3 << true << 3 << "";
        // With ten frames, 10 is the first index past the end and -1 the first one before the
        // start. The state left by c3 must survive unchanged, including single mode.
        QTest::addRow("indices outside the list do nothing")
            << "c3 c10 s-1 x99 o10 m-1 e10" << "3" << 3 << false << 3 << "3";
    }

    void selectionRules()
    {
        QFETCH(QString, script);
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 10));
        ImageController images(hooksFor(project.path));
        // Loading is a coroutine; waitFor runs the event loop until it has finished, so the source
        // can be selected by name right after.
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        QCOMPARE(images.lists()->frameCount(), 10);

        for (const QString &token : script.split(u' ', Qt::SkipEmptyParts)) {
            step(images, token);
            // Without this check a bad token would be reported and the remaining steps would still
            // run, burying the first failure under later ones.
            if (QTest::currentTestFailed())
                return;
        }
        // QTEST compares the value with the named column of the current data row.
        QTEST(rangesOf(images.selection()->selectionList()), "selection");
        QTEST(images.selection()->previewIndex(), "preview");
        QTEST(images.selection()->multiSelectMode(), "multi");
        // The anchor is optional; mapping the empty case to -1 lets it be compared with an int
        // column and cannot clash with a real index.
        QTEST(images.selection()->anchor().value_or(-1), "anchor");
        QTEST(rangesOf(images.selection()->selectedFrameIndices()), "actionFrames");
        // The shown image follows the preview.
        if (images.selection()->previewIndex() >= 0)
            QCOMPARE(images.shown()->file(), images.lists()->visibleFrames().at(images.selection()->previewIndex()));
        // The model's flags agree with the controller.
        FrameListModel *model = images.lists()->frameModel();
        // Walks the whole list, not just the frames the script touched, so a flag left standing on
        // an unselected row is caught as well.
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            QCOMPARE(model->data(index, FrameListModel::SelectedRole).toBool(), images.selection()->isSelected(row));
            QCOMPARE(model->data(index, FrameListModel::PreviewedRole).toBool(), images.selection()->previewIndex() == row);
        }
    }

    void anchorBeyondAShortenedListCountsAsNone()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 10));
        ImageController images(hooksFor(project.path));
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        // Chosen so that the anchor lies behind the five frames that remain once the list is
        // shortened.
        images.selection()->selectFrameOnly(8);  // anchor 8
        for (int i = 5; i < 10; ++i)
            QVERIFY(QFile::remove(project.frame(QStringLiteral("input1"), i)));
        // Reloads the list without selecting the source again, because selecting a source would
        // reset the selection. That is how the anchor can stay at 8 while the list ends at index
        // 4.
        QCoro::waitFor(images.lists()->loadImagesForSource(QStringLiteral("input1"), project.path));
        QCOMPARE(images.lists()->frameCount(), 5);
        QCOMPARE(images.selection()->anchor(), std::optional<int>(8));
        QVERIFY(images.selection()->selectionList().isEmpty());  // index 8 is gone with its frame
        // The stored anchor 8 is not below the frame count of 5, so it is ignored: the click
        // selects frame 2 alone and sets the anchor there, instead of drawing a range that runs
        // past the list.
        images.selection()->clickFrame(2, /*shift=*/true, /*control=*/false);
        QCOMPARE(images.selection()->selectionList(), QList<int>{2});  // not a range from 8
        QCOMPARE(images.selection()->anchor(), std::optional<int>(2));
        QVERIFY(images.selection()->multiSelectMode());
    }

    void clicksClearTheSelectedVideoButArrowsDoNot()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 3));
        ImageController::Dependencies hooks = hooksFor(project.path);
        VideoController::Dependencies videoDeps;
        videoDeps.tags = std::make_shared<test::TestMediaTags>();
        // The hooks hold a plain pointer to this object. It is declared before the
        // ImageController, so it is destroyed after it and the pointer stays valid for the
        // controller's whole life.
        VideoController videos(testCommands(), videoDeps);
        hooks.videos = &videos;
        int cleared = 0;
        connect(&videos, &VideoController::selectedVideoChanged, this, [&cleared, &videos] {
            // The same signal reports a newly chosen video, so a change is counted only when no
            // video is selected afterwards.
            if (!videos.hasSelectedVideo())
                ++cleared;
        });
        const auto chooseVideo = [&videos] { QVERIFY(QCoro::waitFor(videos.selectVideo(QStringLiteral("/p/v.mp4")))); };
        ImageController images(hooks);
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        chooseVideo();
        images.selection()->clickFrame(0, false, false);
        chooseVideo();
        images.selection()->checkFrame(1);
        // One for the click and one for the check circle; choosing the video again in between is
        // what makes the second clearing observable.
        QCOMPARE(cleared, 2);
        // The next three calls are the ones arrow keys lead to. None may clear the video, so the
        // counter has to stay at 2.
        chooseVideo();
        images.selection()->moveFramePreview(2);
        images.selection()->selectFrameOnly(1);
        images.selection()->extendFrameSelection(2);
        QCOMPARE(cleared, 2);
        QVERIFY(videos.hasSelectedVideo());
    }

    // Selects 0, 2 and 1 in quick succession while the read for 0 is still waiting. When that read
    // ends, the one frame to be read next is the latest, 1; frame 2 was passed over and must not
    // appear in reads.
    void metadataOfALaterFrameWins()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 3));
        ImageController::Dependencies hooks = hooksFor(project.path);
        // The first read answers late; by then frame 1 is shown and its answer must stay.
        QStringList reads;
        auto tags = std::make_shared<test::TestMediaTags>();
        hooks.tags = tags;
        // The path is taken by value because the coroutine suspends below and uses it again after
        // the caller has moved on. A reference could dangle by then.
        tags->image = [&reads](QString path) -> QCoro::Task<Json> {
            // Logged before the sleep, so reads holds the order in which the reads started, not
            // the order in which they answered.
            reads << QFileInfo(path).fileName();
            if (path.endsWith(u"f00.jpg"))
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
            Json tags = Json::object();
            tags["FileName"] = toStd(QFileInfo(path).fileName());
            co_return tags;
        };
        ImageController images(hooks);
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->selectFrameOnly(0);
        images.selection()->selectFrameOnly(2);
        images.selection()->selectFrameOnly(1);
        QTRY_COMPARE(images.shown()->metadata().value(QStringLiteral("FileName")).toString(), QStringLiteral("f01.jpg"));
        // Keeps watching for 250 ms, longer than the 150 ms delay of the first read, so a late
        // answer for f00.jpg would have time to overwrite the shown metadata before the second
        // comparison.
        zorv::test::watchFor(250);
        QCOMPARE(images.shown()->metadata().value(QStringLiteral("FileName")).toString(), QStringLiteral("f01.jpg"));
        // Frames passed over while a read ran are never read.
        QCOMPARE(reads, (QStringList{QStringLiteral("f00.jpg"), QStringLiteral("f01.jpg")}));
    }

    // The folder mixes things that count as frames with things that do not: a text file, an image
    // in a nested folder and a masks folder are left out of the lists, while upper-case and .jpeg
    // suffixes are accepted.
    void sourcesFromAProjectFolder()
    {
        Project project;
        const QString input = project.path + QStringLiteral("/colmap/input");
        QVERIFY(makeImage(input + QStringLiteral("/loose.jpg")));
        QVERIFY(makeImage(input + QStringLiteral("/input1/img_1.png")));
        QVERIFY(makeImage(input + QStringLiteral("/input1/IMG_2.JPG")));
        QVERIFY(test::writeFile(input + QStringLiteral("/input1/notes.txt"), "x"));
        QVERIFY(makeImage(input + QStringLiteral("/input1/nested/deep.jpg")));
        QVERIFY(makeImage(input + QStringLiteral("/input10/a.jpeg")));
        QVERIFY(makeImage(input + QStringLiteral("/input2/b.jpg")));
        QVERIFY(makeImage(input + QStringLiteral("/pano_camera0/c.jpg")));
        QVERIFY(makeImage(input + QStringLiteral("/masks/m.png")));
        // A frame moved out by the legacy excluded folder stays listed, in name order.
        QVERIFY(makeImage(project.path + QStringLiteral("/excluded/input/input1/IMG_3.jpg")));

        ImageController images(hooksFor(project.path));
        QSignalSpy loaded(images.lists(), &ImageSourceLists::sourcesChanged);
        QCoro::waitFor(images.loadExistingImages(project.path));
        QVERIFY(loaded.count() > 0);
        // Images lying directly in the input folder form the source "default", which comes first.
        // Numbers in names are compared as numbers, so input2 precedes input10; plain text order
        // would swap them.
        QCOMPARE(images.lists()->sourceIds(), (QStringList{QStringLiteral("default"), QStringLiteral("input1"),
                                                  QStringLiteral("input2"), QStringLiteral("input10"),
                                                  QStringLiteral("pano_camera0")}));
        QCOMPARE(images.lists()->selectedSource(), QStringLiteral("default"));
        QCOMPARE(images.lists()->visibleFrames(), QStringList{input + QStringLiteral("/loose.jpg")});
        // The order is case-sensitive: the IMG_ names come before img_1.png, although ignoring
        // case would put 1 in front of 2 and 3. The moved-out IMG_3.jpg sits between its
        // neighbours by file name, even though its path lies in another folder.
        QCOMPARE(images.lists()->sourceMap().value(QStringLiteral("input1")),
                 (QStringList{input + QStringLiteral("/input1/IMG_2.JPG"),
                              project.path + QStringLiteral("/excluded/input/input1/IMG_3.jpg"),
                              input + QStringLiteral("/input1/img_1.png")}));
        QCOMPARE(images.lists()->getFirstImageFromAllSources(), input + QStringLiteral("/loose.jpg"));

        images.selectSource(QStringLiteral("input1"));
        // Index 1 is IMG_3.jpg, the frame in the excluded folder. It counts as excluded but still
        // takes a place in the list, so of three listed frames two are used.
        QVERIFY(images.lists()->isExcludedFrame(1));
        QVERIFY(!images.lists()->isExcludedFrame(0));
        QCOMPARE(images.exclusion()->excludedFrameCount(), 1);
        QCOMPARE(images.exclusion()->usedFrameCount(QStringLiteral("input1")), 2);
        QCOMPARE(images.exclusion()->usedFrameCount(QStringLiteral("nothing")), 0);

        // Once the list store is in force the legacy folder is not consulted.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {})));
        QCoro::waitFor(images.lists()->loadImagesForSource(QStringLiteral("input1"), project.path));
        QCOMPARE(images.lists()->frameCount(), 2);

        // A source whose folder is gone keeps its list.
        QVERIFY(QDir(input + QStringLiteral("/input2")).removeRecursively());
        QCoro::waitFor(images.lists()->loadImagesForSource(QStringLiteral("input2"), project.path));
        QCOMPARE(images.lists()->sourceMap().value(QStringLiteral("input2")).size(), 1);

        // An unknown source shows an empty list; clearing shows nothing at all.
        images.selectSource(QStringLiteral("input99"));
        QCOMPARE(images.lists()->frameCount(), 0);
        images.clearSourceSelection();
        QVERIFY(!images.lists()->hasSelectedSource());
        images.reset();
        QVERIFY(images.lists()->sourceIds().isEmpty());
    }

    // Indices belong to one source's list. If a selection of 0-3 survived the switch to a source
    // with two frames, indices 2 and 3 would point at nothing.
    void selectingASourceResetsTheSelection()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 4));
        QVERIFY(project.addSource(QStringLiteral("input2"), 2));
        ImageController images(hooksFor(project.path));
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->toggleSelectAll();
        QVERIFY(images.selection()->allSelected());
        images.selectSource(QStringLiteral("input2"));
        QCOMPARE(images.lists()->frameCount(), 2);
        QVERIFY(!images.selection()->multiSelectMode());
        QVERIFY(images.selection()->selectionList().isEmpty());
        QCOMPARE(images.selection()->previewIndex(), -1);
        QVERIFY(images.shown()->file().isEmpty());
        QVERIFY(!images.selection()->allSelected());
        QVERIFY(!images.selection()->hasSelectedImages());
    }

    // --- exclusion -------------------------------------------------------------------------------

    void excludeAndRestoreWithTheListStore()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 20));
        // Done before loading, so that exclusion marks frames in the list and leaves the files
        // where they are.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {})));
        ImageController::Dependencies hooks = hooksFor(project.path);
        ImageController images(hooks);
        // Bound by reference, so the check further down reads the count as it stands then and not
        // the value from the start.
        const int &treeReloads = test::testProject(hooks).treeLoads;
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));

        // Single mode with a previewed frame: exclude acts on it, a second press restores it.
        images.selection()->selectFrameOnly(3);
        QCoro::waitFor(images.exclusion()->toggleExcludeSelected());
        // The list is written separately from the toggle, so pending writes are awaited before the
        // stored set is compared.
        FrameInclusion::waitForWrites(project.path);
        QVERIFY(images.lists()->isExcludedFrame(3));
        QVERIFY(images.exclusion()->selectionIsAllExcluded());
        QCOMPARE(FrameInclusion::excluded(project.path), QSet<QString>{QStringLiteral("input1/f03.jpg")});
        QVERIFY(QFile::exists(project.frame(QStringLiteral("input1"), 3)));  // marked, not moved
        QCoro::waitFor(images.exclusion()->toggleExcludeSelected());
        QVERIFY(!images.lists()->isExcludedFrame(3));
        QVERIFY(FrameInclusion::excluded(project.path).isEmpty());
        QVERIFY(treeReloads >= 2);

        // A mixed selection: exclude acts on the included frames only, selection unchanged.
        images.selection()->toggleSelectAll();
        // Toggling select all twice leaves multi-select on with nothing selected, whatever was
        // selected before. The checks that follow therefore build exactly 1 to 5.
        images.selection()->toggleSelectAll();
        for (int i : {1, 2, 3, 4, 5})
            images.selection()->checkFrame(i);
        QCoro::waitFor(images.exclusion()->toggleExcludeSelected());  // 1-5 excluded
        // Takes 5 out of the selection while it stays excluded; 6 and 7 join as included frames.
        // The selection now holds four excluded and two included frames.
        images.selection()->checkFrame(5);
        images.selection()->checkFrame(6);
        images.selection()->checkFrame(7);
        QCOMPARE(images.selection()->selectionList(), (QList<int>{1, 2, 3, 4, 6, 7}));
        QCoro::waitFor(images.exclusion()->toggleExcludeSelected());
        // Five were excluded before and the mixed selection adds 6 and 7, which makes 7. Of 20
        // frames, 13 remain in use. Had the toggle restored 1-4 instead, the count would be lower.
        QCOMPARE(images.exclusion()->excludedFrameCount(), 7);
        QCOMPARE(images.selection()->selectionList(), (QList<int>{1, 2, 3, 4, 6, 7}));
        QCOMPARE(images.exclusion()->usedFrameCount(QStringLiteral("input1")), 13);
        QCOMPARE(images.lists()->frameModel()->data(images.lists()->frameModel()->index(6), FrameListModel::ExcludedRole).toBool(),
                 true);

        QCoro::waitFor(images.exclusion()->restoreAllFrames());
        QCOMPARE(images.exclusion()->excludedFrameCount(), 0);
        FrameInclusion::waitForWrites(project.path);
        QVERIFY(FrameInclusion::excluded(project.path).isEmpty());
    }

    // FrameInclusion::replace is not called here, so excluding moves the files into the excluded
    // folder instead of marking them in a list.
    void legacyExcludedFolderMovesFramesAndReportsConflicts()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 5));
        int conflicts = -1;
        ImageController::Dependencies hooks = hooksFor(project.path);
        ImageController images(hooks);
        const QList<int> &notices = test::testProject(hooks).restoreConflicts;
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->toggleSelectAll();
        QCoro::waitFor(images.exclusion()->toggleExcludeSelected());

        const QString excludedDir = project.path + QStringLiteral("/excluded/input/input1/");
        QCOMPARE(images.exclusion()->excludedFrameCount(), 5);
        // The frame keeps index 2 while its path changes to the new location. The visible list and
        // the source map must both follow, or later actions would use a path that no longer
        // exists.
        QCOMPARE(images.lists()->visibleFrames().at(2), excludedDir + QStringLiteral("f02.jpg"));
        QVERIFY(QFile::exists(excludedDir + QStringLiteral("f02.jpg")));
        QVERIFY(!QFile::exists(project.frame(QStringLiteral("input1"), 2)));
        QCOMPARE(images.lists()->sourceMap().value(QStringLiteral("input1")).at(2), excludedDir + QStringLiteral("f02.jpg"));

        // Two frames' places are taken meanwhile: they stay excluded, one notice counts them.
        QVERIFY(makeImage(project.frame(QStringLiteral("input1"), 1)));
        QVERIFY(makeImage(project.frame(QStringLiteral("input1"), 4)));
        QVERIFY(notices.isEmpty());
        QCoro::waitFor(images.exclusion()->restoreAllFrames());
        // Frames 1 and 4 cannot go back without overwriting the new files, so they stay excluded,
        // while 0, 2 and 3 return. The conflicts are reported once, as the number 2, and not frame
        // by frame.
        QCOMPARE(notices.size(), 1);
        conflicts = notices.last();
        QCOMPARE(conflicts, 2);
        QCOMPARE(images.exclusion()->excludedFrameCount(), 2);
        QVERIFY(images.lists()->isExcludedFrame(1));
        QVERIFY(!images.lists()->isExcludedFrame(2));
        QCOMPARE(images.lists()->visibleFrames().at(2), project.frame(QStringLiteral("input1"), 2));
    }

    void lockedInputsRefuseEveryFrameAction()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 3));
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {})));
        ImageController::Dependencies hooks = hooksFor(project.path);
        test::testProject(hooks).locked = true;
        ImageController images(hooks);
        // The dialog would agree to the deletion, so if the file survives, that is due to the lock
        // and not to a declined question.
        test::testDialogs(hooks).confirm = [](QQuickItem *, int) -> QCoro::Task<bool> { co_return true; };
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->selectFrameOnly(0);
        QCoro::waitFor(images.exclusion()->toggleExcludeSelected());
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        QCOMPARE(images.exclusion()->excludedFrameCount(), 0);
        QVERIFY(QFile::exists(project.frame(QStringLiteral("input1"), 0)));
        QCOMPARE(images.lists()->frameCount(), 3);
    }

    // --- deletion --------------------------------------------------------------------------------

    void deletionKeepsTheListAndTheDiskInStep()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 6));
        // One excluded frame is deleted below and one is not, so the test can tell removing a
        // single name from clearing the whole list.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {QStringLiteral("input1/f02.jpg"),
                                                                       QStringLiteral("input1/f05.jpg")})));
        ImageController::Dependencies hooks = hooksFor(project.path);
        QStringList askedAbout;
        // Records the files the project is asked about and agrees, so the deletion goes on to the
        // confirmation, which receives just their number.
        test::testProject(hooks).canRemove = [&askedAbout](QQuickItem *, QStringList files) -> QCoro::Task<bool> {
            askedAbout = files;
            co_return true;
        };
        ImageController images(hooks);
        int confirmedCount = -1;
        test::testDialogs(hooks).confirm = [&confirmedCount](QQuickItem *, int count) -> QCoro::Task<bool> {
            confirmedCount = count;
            co_return true;
        };
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->checkFrame(1);
        images.selection()->checkFrame(2);
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        FrameInclusion::waitForWrites(project.path);

        QCOMPARE(askedAbout.size(), 2);
        QCOMPARE(confirmedCount, 2);
        QVERIFY(!QFile::exists(project.frame(QStringLiteral("input1"), 1)));
        QVERIFY(!QFile::exists(project.frame(QStringLiteral("input1"), 2)));
        // Six frames minus two. The source map is checked too, because it keeps its own list per
        // source and must shrink along with the visible one.
        QCOMPARE(images.lists()->frameCount(), 4);
        QCOMPARE(images.lists()->sourceMap().value(QStringLiteral("input1")).size(), 4);
        // The deleted excluded frame leaves the list file; the other stays excluded.
        QCOMPARE(FrameInclusion::excluded(project.path), QSet<QString>{QStringLiteral("input1/f05.jpg")});
        // After a deletion the later frames move up, so old indices would name other frames;
        // selection, preview and shown file are therefore expected to be empty.
        QVERIFY(!images.selection()->multiSelectMode());
        QVERIFY(images.selection()->selectionList().isEmpty());
        QCOMPARE(images.selection()->previewIndex(), -1);
        QVERIFY(images.shown()->file().isEmpty());
    }

    // What a kill between deleting the files and rewriting the list leaves behind: the list names
    // a file that is gone. Loading the project drops the name, so a new frame of that name is
    // not excluded from birth.
    void anInterruptedDeletionIsMendedAtTheNextLoad()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 3));
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {QStringLiteral("input1/f01.jpg"),
                                                                       QStringLiteral("input1/f02.jpg")})));
        // Removes the file behind the controller's back while its name stays in the list, which
        // reproduces the interrupted state.
        QVERIFY(QFile::remove(project.frame(QStringLiteral("input1"), 2)));
        ImageController images(hooksFor(project.path));
        QCoro::waitFor(images.loadExistingImages(project.path));
        FrameInclusion::waitForWrites(project.path);
        QCOMPARE(FrameInclusion::excluded(project.path), QSet<QString>{QStringLiteral("input1/f01.jpg")});
        // Puts a new file under the dropped name and reloads the source. It must come up as
        // included, while f01.jpg, whose file was there throughout, keeps its exclusion.
        QVERIFY(makeImage(project.frame(QStringLiteral("input1"), 2)));
        QCoro::waitFor(images.lists()->loadImagesForSource(QStringLiteral("input1"), project.path));
        images.selectSource(QStringLiteral("input1"));
        QVERIFY(images.lists()->isExcludedFrame(1));
        QVERIFY(!images.lists()->isExcludedFrame(2));
    }

    void framesUsedByKeptAlignmentsCanBeExcludedInstead()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 4));
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path, {})));
        ImageController::Dependencies hooks = hooksFor(project.path);
        hooks.alignments = std::make_shared<test::TestFrameAlignments>(QList<int>{3, 5});
        ImageController images(hooks);
        QList<int> offered;
        // Captured by reference in the dialog double, so assigning a new text between calls
        // changes what the next question answers.
        QString answer = QStringLiteral("exclude");
        bool plainConfirmation = false;
        test::testDialogs(hooks).ask = [&offered, &answer](QQuickItem *, QList<int> alignments) -> QCoro::Task<QString> {
            offered = alignments;
            co_return answer;
        };
        // Records whether the plain question was asked, which is how the test tells the two
        // dialogs apart.
        test::testDialogs(hooks).confirm = [&plainConfirmation](QQuickItem *, int) -> QCoro::Task<bool> {
            plainConfirmation = true;
            co_return true;
        };
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->selectFrameOnly(2);

        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        // The dialog is handed the alignments in question. The answer "exclude" turns the deletion
        // into an exclusion: the file remains and the frame is marked.
        QCOMPARE(offered, (QList<int>{3, 5}));
        QVERIFY(!plainConfirmation);
        QVERIFY(QFile::exists(project.frame(QStringLiteral("input1"), 2)));
        QVERIFY(images.lists()->isExcludedFrame(2));

        answer.clear();  // cancelled: nothing happens
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        QVERIFY(QFile::exists(project.frame(QStringLiteral("input1"), 2)));

        answer = QStringLiteral("delete");
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        // The answer "delete" already confirms the deletion, so no second, plain question may
        // follow it.
        QVERIFY(!plainConfirmation);
        QVERIFY(!QFile::exists(project.frame(QStringLiteral("input1"), 2)));
        QCOMPARE(images.lists()->frameCount(), 3);

        // A 360 project skips the kept-alignment check and asks the plain question.
        test::testProject(hooks).is360 = true;
        // The previous deletion removed the selected frame, so a new one has to be picked. Three
        // frames are left at this point and two after it.
        images.selection()->selectFrameOnly(0);
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        QVERIFY(plainConfirmation);
        QCOMPARE(images.lists()->frameCount(), 2);
    }

    void aFailedDeletionStillDropsTheFramesAlreadyDeleted()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 4));
        const ImageController::Dependencies hooks = hooksFor(project.path);
        ImageController images(hooks);
        test::testDialogs(hooks).confirm = [](QQuickItem *, int) -> QCoro::Task<bool> { co_return true; };
        const QStringList &shownErrors = test::testDialogs(hooks).shownErrors;
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        images.selection()->checkFrame(0);
        images.selection()->checkFrame(2);
        // Frame 2 turns into a folder holding a file: it cannot be removed as a file.
        const QString blocked = project.frame(QStringLiteral("input1"), 2);
        QVERIFY(QFile::remove(blocked));
        // The folder is made non-empty and sits at the path the list still holds for frame 2, so
        // deleting that path as a file fails while frame 0 can be deleted normally.
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inner")));

        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));
        QCOMPARE(shownErrors.size(), 1);
        const QString shownError = shownErrors.first();
        QVERIFY(!shownError.isEmpty());
        QVERIFY(!QFile::exists(project.frame(QStringLiteral("input1"), 0)));
        // The list has to match the disk after a partial failure: frame 0 is gone from both, the
        // blocked path stays listed, and 4 - 1 gives 3 frames. The user sees one error.
        QVERIFY(!images.lists()->visibleFrames().contains(project.frame(QStringLiteral("input1"), 0)));
        QVERIFY(images.lists()->visibleFrames().contains(blocked));
        QCOMPARE(images.lists()->frameCount(), 3);
    }

    // Covers two ways of having no target: single mode without a preview, and multi-select with a
    // preview but nothing checked. In the second the previewed frame must not be deleted in place
    // of a selection.
    void nothingToDeleteAsksNothing()
    {
        Project project;
        QVERIFY(project.addSource(QStringLiteral("input1"), 2));
        const ImageController::Dependencies hooks = hooksFor(project.path);
        ImageController images(hooks);
        bool asked = false;
        test::testDialogs(hooks).confirm = [&asked](QQuickItem *, int) -> QCoro::Task<bool> {
            asked = true;
            co_return true;
        };
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));  // nothing selected or shown
        images.selection()->enterMultiSelectMode();
        images.selection()->moveFramePreview(1);
        QCoro::waitFor(images.deletion()->deleteSelectedFrames(nullptr));  // multi-select, empty selection
        QVERIFY(!asked);
        QCOMPARE(images.lists()->frameCount(), 2);
    }
};

// Starts the tests with a QCoreApplication, which supplies the event loop the coroutines need and
// requires no display; QImage works without a GUI application. The moc include below is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstImageController)
#include "tst_image_controller.moc"
