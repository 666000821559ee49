// Mask generation: update plans, review flags, the sequence records and the run over a backend.

#include "core/json.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"

#include "scripted_sam_backend.h"
#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

// Runs mask generation inside temporary project folders and checks what ends up on disk and in the
// editing session. A scripted backend takes the place of the segmentation server, so a run's
// outcome, cancellation and scanned objects are set step by step. The common thread is the update
// plan: it compares a session with the saved record, the masks and the cache files, and a
// completed run must leave it reporting that nothing is to be done. Table tests cover the plan and
// the review flags without running a job. The metatype declaration makes the plan's enum known to
// Qt's meta-type system, so it can be a table column.
Q_DECLARE_METATYPE(zorv::MaskUpdateKind)

namespace {

// Builds sequences in the order given, which is the order selectSequence() indexes them by. Only
// paths are made up; no image is written. An empty name stands for the root sequence, whose frames
// lie directly in colmap/input. For example {"cam", 3} gives colmap/input/cam/frame_00.jpg to
// frame_02.jpg.
QList<MaskSequence> sequencesOf(const QString &project, const QList<std::pair<QString, int>> &folders)
{
    QList<MaskSequence> sequences;
    for (const auto &[seq, count] : folders) {
        MaskSequence sequence{seq, {}};
        for (int i = 0; i < count; ++i) {
            const QString folder = project + u"/colmap/input"_s + (seq.isEmpty() ? QString() : u'/' + seq);
            sequence.frames << folder + u"/frame_%1.jpg"_s.arg(i, 2, 10, QChar(u'0'));
        }
        sequences << sequence;
    }
    return sequences;
}

// Puts a cache file on disk for the given frame indexes, which must be within sequence.frames. The
// name keeps the image suffix, so frame 12 becomes frame_12.jpg.npz. The function returns void
// because QVERIFY leaves it with a bare return.
void writeCacheFiles(const QString &project, const MaskSequence &sequence, const QList<int> &frames)
{
    for (const int frame : frames)
        QVERIFY(writeFile(MaskGeneration::cacheDir(project, sequence.seq) + u'/'
                              + QFileInfo(sequence.frames[frame]).fileName() + u".npz"_s,
                          "npz"));
}

} // namespace

// The tests share no state: those that touch the disk work in a QTemporaryDir of their own,
// removed when the test returns. Qt Test finds the private slots by name and feeds the rows of a
// function ending in _data to the test it is named after.
class TestMaskGeneration : public QObject
{
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void review_data();
    void review();
    void commitAndMergeKeepOtherMasks();
    void coverageMergesAndChecksItsLength();

    void runCommitsEverySequenceAndRecordsIt();
    void nestedSequenceKeepsItsMasksAndRecords();
    void runStopsAtAFailedSequence_data();
    void runStopsAtAFailedSequence();
    void cancelLeavesTheMasksAsTheyWere();
    void scannedObjectsJoinTheSession();
    void updateFromAFrameMergesMasksAndCoverage();
};

// The rows are edits to the starting state that plan() builds: object 1 has points on frames 3 and
// 12, a second object has a box on frame 5, and the sequence has 20 frames.
void TestMaskGeneration::plan_data()
{
    // Steps joined by "+", applied in order by plan(); "none" matches no step and leaves the
    // session as recorded.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("masks");   // working masks exist
    QTest::addColumn<bool>("made");    // "_made.json" exists
    QTest::addColumn<QList<int>>("cache");  // frames with a cache file
    QTest::addColumn<MaskUpdateKind>("kind");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");

    QList<int> every;
    for (int i = 0; i < 20; ++i)
        every << i;
    // Create is expected as soon as either the masks or the record is absent, even with a full
    // cache. The first three rows cover both absent, then each one alone.
    QTest::addRow("never generated") << u"none"_s << false << false << QList<int>{} << MaskUpdateKind::Create << 0 << 20;
    QTest::addRow("masks but no record") << u"none"_s << true << false << every << MaskUpdateKind::Create << 0 << 20;
    QTest::addRow("masks removed by hand") << u"none"_s << false << true << every << MaskUpdateKind::Create << 0 << 20;
    // An up-to-date plan has no frames to work on, so its start and count are both 0.
    QTest::addRow("nothing changed") << u"none"_s << true << true << every << MaskUpdateKind::UpToDate << 0 << 0;
    // A new dilation gives a full run although each frame has a cache file and no prompt changed.
    QTest::addRow("only dilate") << u"dilate"_s << true << true << every << MaskUpdateKind::All << 0 << 20;
    QTest::addRow("a fixed rectangle") << u"rect"_s << true << true << every << MaskUpdateKind::All << 0 << 20;
    // A changed prompt on frame 12 restarts there and runs to the end: 20 - 12 = 8 frames. Frame
    // 12's own cache file is enough for this.
    QTest::addRow("later prompt, cached") << u"frame12"_s << true << true << QList<int>{12} << MaskUpdateKind::From << 12 << 8;
    // Neighbouring cache files do not help: with 3, 11 and 13 cached but not 12, there is nothing
    // to resume from and the whole sequence is run.
    QTest::addRow("later prompt, not cached") << u"frame12"_s << true << true << QList<int>{3, 11, 13} << MaskUpdateKind::All << 0 << 20;
    // Frame 3 is the earliest prompted frame, so a change there, or a prompt before it as in the
    // next row, leaves no earlier result to build on. A full cache does not alter that.
    QTest::addRow("first prompted frame") << u"frame3"_s << true << true << every << MaskUpdateKind::All << 0 << 20;
    QTest::addRow("new prompt before the first") << u"frame1"_s << true << true << every << MaskUpdateKind::All << 0 << 20;
    // Removing an object changes no prompt of the remaining one, so masks can be composed again
    // from the cache. That needs a cache file for each of the 20 frames.
    QTest::addRow("object deleted, all cached") << u"delete"_s << true << true << every << MaskUpdateKind::Compose << 0 << 20;
    // every.mid(1) drops only frame 0, and that single gap already turns Compose into a full run.
    QTest::addRow("object deleted, a frame not cached")
        << u"delete"_s << true << true << every.mid(1) << MaskUpdateKind::All << 0 << 20;
    QTest::addRow("object hidden") << u"hide"_s << true << true << every << MaskUpdateKind::Compose << 0 << 20;
    // Alone, these edits give From and Compose. Together neither shortcut covers both changes, so
    // the full run is expected.
    QTest::addRow("later prompt and object hidden") << u"frame12+hide"_s << true << true << every << MaskUpdateKind::All << 0 << 20;
    QTest::addRow("new object") << u"add"_s << true << true << every << MaskUpdateKind::All << 0 << 20;
}

// Records the starting state first and edits the session afterwards, so the plan sees exactly the
// row's edits as the difference.
void TestMaskGeneration::plan()
{
    QFETCH(QString, edit);
    QFETCH(bool, masks);
    QFETCH(bool, made);
    QFETCH(QList<int>, cache);
    QFETCH(MaskUpdateKind, kind);
    QFETCH(int, start);
    QFETCH(int, count);

    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{u"cam"_s, 20}});
    const MaskSequence &cam = sequences.front();
    MaskEditorSession session(p, sequences, false);
    session.selectFrame(3);
    session.addPoint({10, 10}, true);
    session.selectFrame(12);
    session.addPoint({20, 20}, true);
    // The id is taken at once, as the delete and hide steps need it later, after object 1 has been
    // selected again.
    const int second = session.addObject().id;
    session.selectFrame(5);
    QVERIFY(session.setBox({0, 0, 50, 50}));
    // Back to object 1, so that the point of a "frameN" step goes to it and not to the object with
    // the box.
    session.selectObject(1);

    // The snapshot has to be saved before the edits below. Saved after them, it would match the
    // session and the edited rows would come out as up to date.
    if (made)
        QVERIFY(MaskGeneration::saveMade(p, cam, session.snapshotFor(cam)));
    // One mask out of 20 is enough to count as existing masks: the "nothing changed" row is up to
    // date with just this file.
    if (masks)
        QVERIFY(writeFile(MaskGeneration::maskDir(p, u"cam"_s) + u"/frame_00.jpg.png"_s, "m"));
    writeCacheFiles(p, cam, cache);

    // "frame12+hide" becomes the steps "frame12" and "hide".
    const QStringList edits = edit.split(u'+');
    for (const QString &step : edits) {
        if (step == u"dilate"_s) {
            session.setDilate(9);
        } else if (step == u"rect"_s) {
            session.addRect({0, 0, 10, 10});
        } else if (step.startsWith(u"frame"_s)) {
            // mid(5) cuts off the word "frame", leaving the index: "frame12" gives 12.
            session.selectFrame(step.mid(5).toInt());
            session.addPoint({30, 30}, false);
        } else if (step == u"delete"_s) {
            session.removeObject(second);
        } else if (step == u"hide"_s) {
            session.setHidden(second, true);
        } else if (step == u"add"_s) {
            session.addObject();
            session.addPoint({1, 1}, true);
        }
    }
    // Kind, start and count are compared as one value. The parentheses keep the commas inside the
    // braces from being read as further macro arguments.
    QCOMPARE(MaskUpdatePlan::forSession(session, cam), (MaskUpdatePlan{kind, start, count}));
}

// Coverage is listed by frame index, and the expected flags are indexes into the same list.
void TestMaskGeneration::review_data()
{
    QTest::addColumn<QList<double>>("coverage");  // negative: none
    QTest::addColumn<QList<int>>("flagged");
    // A frame with no coverage stands out when the frames around it have about 0.10 to 0.12.
    QTest::addRow("empty among covered") << QList<double>{0.10, 0.11, 0.0, 0.12, 0.10} << QList<int>{2};
    // The other four values have a median of 0.105, so 0.30 is nearly three times as much.
    QTest::addRow("far above the median") << QList<double>{0.10, 0.11, 0.30, 0.12, 0.10} << QList<int>{2};
    QTest::addRow("steady") << QList<double>{0.10, 0.11, 0.12, 0.12, 0.10} << QList<int>{};
    // 0.0030 is about 2.7 times the 0.0011 median of the others, close to the ratio of the flagged
    // row above, but the difference is only 0.0019. A ratio alone must not flag a frame.
    QTest::addRow("large ratio but close in value") << QList<double>{0.0010, 0.0011, 0.0030, 0.0012} << QList<int>{};
    // An empty frame is no surprise when its neighbours cover 0.0001 and 0.0002.
    QTest::addRow("empty among near-empty") << QList<double>{0.0001, 0.0, 0.0002} << QList<int>{};
    // A fivefold jump between two frames does not show which of them is the odd one, so neither is
    // flagged.
    QTest::addRow("one neighbour is not enough") << QList<double>{0.10, 0.50} << QList<int>{};
    // Frames without a value take no part, yet the indexes do not shift: the empty frame is still
    // reported as 2, judged by frames 0, 4 and 5.
    QTest::addRow("unknown frames are skipped") << QList<double>{0.10, -1, 0.0, -1, 0.12, 0.11} << QList<int>{2};
    // The check works downwards too: 0.05 is about a quarter of 0.205, the median of the other
    // four.
    QTest::addRow("far below the median") << QList<double>{0.20, 0.21, 0.05, 0.22, 0.20} << QList<int>{2};
}

void TestMaskGeneration::review()
{
    QFETCH(QList<double>, coverage);
    QFETCH(QList<int>, flagged);
    QList<std::optional<double>> values;
    // Test columns hold plain doubles, so -1 marks a missing value. A real 0.0 stays a value,
    // since an empty mask and an unknown one are judged differently.
    for (const double v : coverage)
        values << (v < 0 ? std::nullopt : std::optional<double>(v));
    const QSet<int> flags = MaskReview::flags(values);
    QCOMPARE(flags, QSet<int>(flagged.begin(), flagged.end()));
}

// Commit replaces a sequence's masks with the work folder's content, while merge only overwrites
// the masks that the work folder brings. Both have to leave other sequences alone.
void TestMaskGeneration::commitAndMergeKeepOtherMasks()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    const QString masks = p + u"/colmap/mask_input"_s;
    QVERIFY(writeFile(masks + u"/old.jpg.png"_s, "old root"));
    QVERIFY(writeFile(masks + u"/cam/a.jpg.png"_s, "cam a"));
    QVERIFY(writeFile(masks + u"/cam/b.jpg.png"_s, "cam b"));
    // An empty name is the root sequence. Its mask folder is also the parent of "cam", so
    // replacing the root's masks by clearing the whole folder would lose cam's.
    const QString work = MaskGeneration::sequenceWorkDir(p, QString());
    QVERIFY(writeFile(work + u"/new.jpg.png"_s, "new root"));

    // An empty string is the success value here; commit and merge return text rather than a flag.
    QCOMPARE(MaskGeneration::commit(p, QString(), work), QString());
    QVERIFY(!QFileInfo::exists(masks + u"/old.jpg.png"_s));
    QCOMPARE(readFile(masks + u"/new.jpg.png"_s), QByteArray("new root"));
    QCOMPARE(readFile(masks + u"/cam/a.jpg.png"_s), QByteArray("cam a"));  // another sequence's masks stay

    const QString camWork = MaskGeneration::sequenceWorkDir(p, u"cam"_s);
    QVERIFY(writeFile(camWork + u"/b.jpg.png"_s, "cam b again"));
    // Only b is in the work folder, so a keeps its old content and b gets the new one.
    QCOMPARE(MaskGeneration::merge(p, u"cam"_s, camWork), QString());
    QCOMPARE(readFile(masks + u"/cam/a.jpg.png"_s), QByteArray("cam a"));
    QCOMPARE(readFile(masks + u"/cam/b.jpg.png"_s), QByteArray("cam b again"));

    // The work folder is filled again for a commit. That b is missing from the final listing also
    // shows that the merge left no b.jpg.png behind in it.
    QVERIFY(writeFile(camWork + u"/c.jpg.png"_s, "only c"));
    QCOMPARE(MaskGeneration::commit(p, u"cam"_s, camWork), QString());
    QCOMPARE(QDir(masks + u"/cam"_s).entryList(QDir::Files), QStringList{u"c.jpg.png"_s});

    // Either name of a frame's mask is found.
    const MaskSequence cam{u"cam"_s, {p + u"/colmap/input/cam/c.jpg"_s, p + u"/colmap/input/cam/d.jpg"_s}};
    // A mask may be named after the full file name, as c.jpg.png, or after the base name, as d.png
    // for d.jpg.
    QVERIFY(writeFile(masks + u"/cam/d.png"_s, "d"));
    QCOMPARE(MaskGeneration::existingMask(p, cam, cam.frames[0]), std::optional<QString>(masks + u"/cam/c.jpg.png"_s));
    QCOMPARE(MaskGeneration::existingMask(p, cam, cam.frames[1]), std::optional<QString>(masks + u"/cam/d.png"_s));
    QCOMPARE(MaskGeneration::existingCount(p, cam), 2);
}

void TestMaskGeneration::coverageMergesAndChecksItsLength()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    const MaskSequence root = sequencesOf(p, {{QString(), 3}}).front();
    // Without a file the result still has one entry per frame, all unset, so callers can index it
    // by frame.
    QCOMPARE(MaskGeneration::loadCoverage(p, root), (QList<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt}));
    QVERIFY(MaskGeneration::saveCoverage(p, root, {0.1, 0.2, 0.3}, false));
    // The root sequence has no name of its own, so its records go into "_root".
    QVERIFY(QFileInfo::exists(p + u"/colmap/sam_cache/_root/_coverage.json"_s));
    // Unset entries keep the stored value and set ones replace it: 0.1, 0.2, 0.3 merged with
    // (unset), 0.5, (unset) gives 0.1, 0.5, 0.3.
    QVERIFY(MaskGeneration::saveCoverage(p, root, {std::nullopt, 0.5, std::nullopt}, /*mergeStored=*/true));
    QCOMPARE(MaskGeneration::loadCoverage(p, root), (QList<std::optional<double>>{0.1, 0.5, 0.3}));
    QVERIFY(!MaskGeneration::saveCoverage(p, root, {0.9, 0.9}, false));  // wrong length: unchanged
    QCOMPARE(MaskGeneration::loadCoverage(p, root), (QList<std::optional<double>>{0.1, 0.5, 0.3}));
    // A file that does not parse reads like a missing one: unset values, not a failure.
    QVERIFY(writeFile(p + u"/colmap/sam_cache/_root/_coverage.json"_s, "{broken"));
    QCOMPARE(MaskGeneration::loadCoverage(p, root), (QList<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt}));
    // This is valid JSON but an array, which is not accepted as a record.
    QVERIFY(writeFile(p + u"/colmap/sam_cache/_root/_made.json"_s, "[]"));
    QVERIFY(!MaskGeneration::loadMade(p, root));
    QVERIFY(MaskGeneration::clearCache(p));
    QVERIFY(!QFileInfo::exists(MaskGeneration::cacheRoot(p)));
}

// A full run over several sequences: the root with a point, "cam" with only a fixed rectangle, and
// one with nothing set, which must be skipped.
void TestMaskGeneration::runCommitsEverySequenceAndRecordsIt()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{QString(), 2}, {u"cam"_s, 3}, {u"empty"_s, 2}});
    MaskEditorSession session(p, sequences, false);
    session.addPoint({5, 5}, true);
    session.selectSequence(1);
    session.addRect({0, 0, 10, 10});
    // Leftovers of an earlier run. Neither name may survive a full run, in the mask folder or in
    // the cache.
    QVERIFY(writeFile(MaskGeneration::maskDir(p, u"cam"_s) + u"/stale.png"_s, "stale"));
    QVERIFY(writeFile(MaskGeneration::cacheDir(p, u"cam"_s) + u"/frame_00.jpg.npz"_s, "old cache"));

    auto backend = std::make_shared<ScriptedBackend>();
    MaskGeneration generation(backend, &session);
    QList<std::tuple<int, int, int>> progress;
    // waitFor() spins an event loop until the coroutine finishes. The last two arguments are the
    // model path for a scan and the start frame; without a start frame the run is a full one.
    const MaskGenerationResult result = QCoro::waitFor(generation.run(
        sequences, false, nullptr, [&](int index, int done, int total) { progress << std::tuple{index, done, total}; },
        std::nullopt, std::nullopt));

    QVERIFY(!result.error);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.results.size(), 2);  // "empty" has nothing to generate
    // Two root frames and three of "cam".
    QCOMPARE(result.written(), 5);
    QCOMPARE(backend->requests.size(), 2);
    // The root's output goes directly into sam_work, while a named sequence has a subfolder, as
    // the cache path on the next line shows for "cam".
    QCOMPARE(backend->requests[0].outDir, p + u"/colmap/sam_work"_s);
    QCOMPARE(backend->requests[1].cacheDir, p + u"/colmap/sam_cache/cam"_s);
    QCOMPARE(progress, (QList<std::tuple<int, int, int>>{{0, 2, 2}, {1, 3, 3}}));
    QCOMPARE(QDir(MaskGeneration::maskDir(p, u"cam"_s)).entryList(QDir::Files),
             (QStringList{u"frame_00.jpg.png"_s, u"frame_01.jpg.png"_s, u"frame_02.jpg.png"_s}));
    QVERIFY(!QFileInfo::exists(MaskGeneration::cacheDir(p, u"cam"_s) + u"/frame_00.jpg.npz"_s));  // full run: fresh cache
    QVERIFY(!QFileInfo::exists(MaskGeneration::workDir(p)));
    // The last value is written as 0.1 * 3 because the list comparison is exact and that product
    // is not the same double as 0.3.
    QCOMPARE(MaskGeneration::loadCoverage(p, sequences[1]), (QList<std::optional<double>>{0.1, 0.2, 0.1 * 3}));
    // The run saved its record from the same session, so a new plan finds nothing to do. The
    // skipped sequence got neither masks nor a record and stays at Create.
    for (const MaskSequence &sequence : sequences.mid(0, 2))
        QCOMPARE(MaskUpdatePlan::forSession(session, sequence).kind, MaskUpdateKind::UpToDate);
    QCOMPARE(MaskUpdatePlan::forSession(session, sequences[2]).kind, MaskUpdateKind::Create);
}

void TestMaskGeneration::nestedSequenceKeepsItsMasksAndRecords()
{
    // "cam" and "cam/sub" are two sequences; their masks and cache records nest the same way.
    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{u"cam"_s, 2}, {u"cam/sub"_s, 2}});
    MaskEditorSession session(p, sequences, false);
    session.addPoint({5, 5}, true);
    session.selectSequence(1);
    session.addPoint({6, 6}, true);
    auto backend = std::make_shared<ScriptedBackend>();
    MaskGeneration both(backend, &session);
    // First both sequences are generated, as requests 1 and 2, so that "cam/sub" has masks, a
    // record and coverage that could be lost.
    QVERIFY(!QCoro::waitFor(both.run(sequences, false, nullptr, nullptr, std::nullopt, std::nullopt)).error);
    QCOMPARE(MaskUpdatePlan::forSession(session, sequences[1]).kind, MaskUpdateKind::UpToDate);

    session.selectSequence(0);
    session.setDilate(3);  // both sequences need a full run; only "cam" gets one
    MaskGeneration camOnly(backend, &session);
    // Replacing cam's masks and emptying its cache must stop short of the "sub" folders inside
    // them.
    QVERIFY(!QCoro::waitFor(camOnly.run({sequences[0]}, false, nullptr, nullptr, std::nullopt, std::nullopt)).error);
    QCOMPARE(QDir(MaskGeneration::maskDir(p, u"cam/sub"_s)).entryList(QDir::Files),
             (QStringList{u"frame_00.jpg.png"_s, u"frame_01.jpg.png"_s}));
    // The scripted mask text carries the number of the request that wrote it. "cam/sub" was the
    // second, and the run just made was the third.
    QCOMPARE(readFile(MaskGeneration::maskDir(p, u"cam/sub"_s) + u"/frame_00.jpg.png"_s), QByteArray("mask 2"));
    QVERIFY(MaskGeneration::loadMade(p, sequences[1]).has_value());
    QVERIFY(MaskGeneration::loadCoverage(p, sequences[1]).front().has_value());
    // All rather than Create proves that the record and masks of "cam/sub" are still found; only
    // the dilation differs from what was recorded.
    QCOMPARE(MaskUpdatePlan::forSession(session, sequences[1]).kind, MaskUpdateKind::All);
    QCOMPARE(MaskUpdatePlan::forSession(session, sequences[0]).kind, MaskUpdateKind::UpToDate);
}

void TestMaskGeneration::runStopsAtAFailedSequence_data()
{
    // Both rows fail on the second sequence, and the message is expected to carry its name in
    // front. "pipe closed" is the backend's own text, not part of the row.
    QTest::addColumn<QString>("error");  // "send": the request cannot be sent
    QTest::addColumn<QString>("message");
    QTest::addRow("job failed") << u"out of memory"_s << u"cam: out of memory"_s;
    QTest::addRow("request not sent") << u"send"_s << u"cam: pipe closed"_s;
}

void TestMaskGeneration::runStopsAtAFailedSequence()
{
    QFETCH(QString, error);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{QString(), 2}, {u"cam"_s, 2}, {u"last"_s, 2}});
    MaskEditorSession session(p, sequences, false);
    // All three sequences get a prompt, so "last" would be generated if the run did not stop
    // before it.
    for (int i = 0; i < 3; ++i) {
        session.selectSequence(i);
        session.addPoint({5, 5}, true);
    }
    QVERIFY(writeFile(MaskGeneration::maskDir(p, u"cam"_s) + u"/frame_00.jpg.png"_s, "before"));
    auto backend = std::make_shared<ScriptedBackend>();
    // Steps answer the requests in order: the first, with default values, succeeds for the root
    // and the second fails for "cam".
    backend->steps = {ScriptedBackend::Step{}, ScriptedBackend::Step{SamJobStatus::Failed, error, {}, false}};
    MaskGeneration generation(backend, &session);
    const MaskGenerationResult result =
        QCoro::waitFor(generation.run(sequences, false, nullptr, nullptr, std::nullopt, std::nullopt));
    QCOMPARE(result.error, std::optional<QString>(message));
    // Only committed sequences are listed, so a caller gets the finished part together with the
    // error.
    QCOMPARE(result.results.size(), 1);  // the root sequence stays committed
    QCOMPARE(backend->requests.size(), 2);  // "last" was not touched
    QVERIFY(QFileInfo::exists(MaskGeneration::maskDir(p, QString()) + u"/frame_00.jpg.png"_s));
    QCOMPARE(readFile(MaskGeneration::maskDir(p, u"cam"_s) + u"/frame_00.jpg.png"_s), QByteArray("before"));
    // The failed sequence's work folder is removed, so a later run cannot pick up its partial
    // output.
    QVERIFY(!QFileInfo::exists(MaskGeneration::sequenceWorkDir(p, u"cam"_s)));
}

void TestMaskGeneration::cancelLeavesTheMasksAsTheyWere()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{u"a"_s, 2}, {u"b"_s, 2}});
    MaskEditorSession session(p, sequences, false);
    session.addPoint({5, 5}, true);
    session.selectSequence(1);
    session.addPoint({5, 5}, true);
    QVERIFY(writeFile(MaskGeneration::maskDir(p, u"a"_s) + u"/frame_00.jpg.png"_s, "before"));
    auto backend = std::make_shared<ScriptedBackend>();
    // The job stays open until it is cancelled, which makes sure the cancel arrives while a
    // request is running.
    backend->steps = {ScriptedBackend::Step{SamJobStatus::Done, {}, {}, /*waitForCancel=*/true}};
    MaskGeneration generation(backend, &session);
    // The timer can fire because waitFor() below runs an event loop. The inner waitFor() nests
    // another one until the cancel has gone through.
    QTimer::singleShot(20, [&generation] { QCoro::waitFor(generation.cancel()); });
    const MaskGenerationResult result =
        QCoro::waitFor(generation.run(sequences, false, nullptr, nullptr, std::nullopt, std::nullopt));
    QVERIFY(result.cancelled);
    QVERIFY(!result.error);
    QCOMPARE(backend->cancels, 1);
    // Only "a" was requested; the cancel also keeps the run from going on to "b".
    QCOMPARE(backend->requests.size(), 1);
    QCOMPARE(readFile(MaskGeneration::maskDir(p, u"a"_s) + u"/frame_00.jpg.png"_s), QByteArray("before"));
    QVERIFY(!QFileInfo::exists(MaskGeneration::sequenceWorkDir(p, u"a"_s)));

    // A cancel between jobs stops before the next sequence without asking the server.
    MaskGeneration later(backend, &session);
    // The cancel is given before run() and has to be remembered by the object. Both counts below
    // stay at 1, as the backend is shared with the first run.
    QCoro::waitFor(later.cancel());
    const MaskGenerationResult none =
        QCoro::waitFor(later.run(sequences, false, nullptr, nullptr, std::nullopt, std::nullopt));
    QVERIFY(none.cancelled);
    QCOMPARE(backend->requests.size(), 1);
    QCOMPARE(backend->cancels, 1);
}

void TestMaskGeneration::scannedObjectsJoinTheSession()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{QString(), 3}});
    MaskEditorSession session(p, sequences, false);
    session.setScan(u"person"_s);
    session.setCanScan(true);
    auto backend = std::make_shared<ScriptedBackend>();
    // Two objects are reported, with ids 2 and 3, and the last flag hides the second one.
    backend->steps = {ScriptedBackend::Step{SamJobStatus::Done, {},
                                            {SamScannedObject{2, 0, SamBox{0, 0, 20, 20}, u"person"_s, false},
                                             SamScannedObject{3, 2, SamBox{5, 5, 30, 30}, u"person"_s, true}},
                                            false}};
    MaskGeneration generation(backend, &session);
    int foundTotal = 0;
    const MaskGenerationResult result = QCoro::waitFor(generation.run(
        sequences, false, [&](int total) { foundTotal = total; }, nullptr, u"/models/dino"_s, std::nullopt));
    QVERIFY(!result.error);
    // The session's blank object already has id 1, so the scan must number from 2 to avoid a
    // clash.
    QCOMPARE(backend->requests.front().scan->nextId, 2);
    // The callback gets the total of visible and hidden objects, 1 + 1, which the result then
    // reports separately.
    QCOMPARE(foundTotal, 2);
    QCOMPARE(result.found, 1);
    QCOMPARE(result.hidden, 1);
    QCOMPARE(session.objects().size(), 2);  // the blank first object made way
    // Labels are numbered separately from ids: the object with id 2 is the first person.
    QCOMPARE(session.objects().front().label(), u"person 1"_s);
    // The test never saves the prompts itself; the found objects must reach the file as part of
    // the run.
    const std::optional<Json> saved = readJsonFile(MaskEditorSession::promptsPath(p));
    QVERIFY(saved);
    QCOMPARE((*saved)["objects"].size(), 2u);
    // The record includes the found objects, so the masks are up to date with them.
    QCOMPARE(MaskUpdatePlan::forSession(session, sequences.front()).kind, MaskUpdateKind::UpToDate);
}

void TestMaskGeneration::updateFromAFrameMergesMasksAndCoverage()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    const QList<MaskSequence> sequences = sequencesOf(p, {{u"cam"_s, 4}});
    MaskEditorSession session(p, sequences, false);
    session.addPoint({5, 5}, true);
    auto backend = std::make_shared<ScriptedBackend>();
    MaskGeneration full(backend, &session);
    QVERIFY(!QCoro::waitFor(full.run(sequences, false, nullptr, nullptr, std::nullopt, std::nullopt)).error);
    // The plan can start at frame 2 only if that frame has a cache file, and frame_00's file is
    // checked again after the update.
    writeCacheFiles(p, sequences.front(), {0, 1, 2, 3});

    session.selectFrame(2);
    session.addPoint({9, 9}, true);
    const MaskUpdatePlan plan = MaskUpdatePlan::forSession(session, sequences.front());
    // The new prompt is on frame 2 of 4, so frames 2 and 3 are left to do.
    QCOMPARE(plan, (MaskUpdatePlan{MaskUpdateKind::From, 2, 2}));
    MaskGeneration update(backend, &session);
    // Passing plan.start makes this a partial run: its masks are merged, not committed, and the
    // cache is not emptied.
    const MaskGenerationResult result =
        QCoro::waitFor(update.run(sequences, false, nullptr, nullptr, std::nullopt, plan.start));
    QVERIFY(!result.error);
    QCOMPARE(backend->requests.last().start, std::optional<int>(2));
    const QString masks = MaskGeneration::maskDir(p, u"cam"_s);
    QCOMPARE(readFile(masks + u"/frame_00.jpg.png"_s), QByteArray("mask 1"));  // untouched
    // Frame 3 comes from the second request, whereas frame 0 above still has the first one's mask.
    QCOMPARE(readFile(masks + u"/frame_03.jpg.png"_s), QByteArray("mask 2"));
    QVERIFY(QFileInfo::exists(MaskGeneration::cacheDir(p, u"cam"_s) + u"/frame_00.jpg.npz"_s));  // cache kept
    // The size alone proves little, since missing coverage also loads as one unset entry per
    // frame. The next line checks that frame 0 has a value.
    QCOMPARE(MaskGeneration::loadCoverage(p, sequences.front()).size(), 4);
    QVERIFY(MaskGeneration::loadCoverage(p, sequences.front()).front().has_value());  // older frame's value kept
    QCOMPARE(MaskUpdatePlan::forSession(session, sequences.front()).kind, MaskUpdateKind::UpToDate);
}

// No GUI is needed, but a core application is, because the coroutines wait on its event loop.
QTEST_GUILESS_MAIN(TestMaskGeneration)
#include "tst_mask_generation.moc"
