// Live-preview plan, PLY integrity and the snapshot watcher.

#include "modeling/live_preview_records.h"
#include "modeling/live_preview_watcher.h"
#include "modeling/ply_integrity.h"

#include "test_profile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace zorv;
using namespace zorv::test;

// Checks how a training run is prepared for live preview and how its snapshots are then picked up.
// The first tables cover the plan: the edited engine arguments, the steps at which snapshots are
// expected, and names and versions. The next cover the PLY header reader, whose promised size
// decides whether a file is complete. The watcher tests join both, writing real files into a
// temporary directory and calling poll() by hand, so that no timing is involved in what gets
// published. The declaration here lets an optional layout serve as a column type in the test
// tables.
Q_DECLARE_METATYPE(std::optional<zorv::PlyLayout>)

namespace {

QStringList words(const char *text)
{
    // Empty parts are skipped so that a doubled space would not become an empty argument.
    // Arguments that contain spaces cannot be written this way.
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A braced list cannot stand to the right of <<, so the rows need a call that yields the exact
// QList<int> type of their column.
QList<int> ints(std::initializer_list<int> values)
{
    return QList<int>(values);
}

// A binary little-endian PLY of `vertices` vertices with `floats` float properties, cut to
// `keepBody` body bytes (all of it when negative).
QByteArray binaryPly(int vertices, int floats, qint64 keepBody = -1)
{
    // The text must follow the header grammar line by line, because the tests compute sizes from
    // it: 1000 vertices with 14 floats promise 1000 * 14 * 4 = 56000 body bytes.
    QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(vertices) + "\n";
    for (int i = 0; i < floats; ++i)
        header += "property float p" + QByteArray::number(i) + "\n";
    header += "end_header\n";
    // Widened to 64 bits before multiplying, and 4 is the size of one float property.
    const qint64 body = qint64(vertices) * floats * 4;
    // A keepBody of 0 gives a header without a body, which is why "everything" is marked by a
    // negative value instead.
    return header + QByteArray(keepBody < 0 ? body : keepBody, '\x01');
}

} // namespace

// Tests that need files create their own temporary directory, so the slots share no state and can
// be run one at a time.
class TestLivePreview : public QObject
{
    Q_OBJECT

private slots:
    void prepareEditsTheEngineArguments_data();
    void prepareEditsTheEngineArguments();
    void previewSteps_data();
    void previewSteps();
    void viewerUrl_data();
    void viewerUrl();
    void stepLookUps();
    void stoppedName_data();
    void stoppedName();
    void engineVersionGates();

    void parseHeader_data();
    void parseHeader();
    void completenessOfFiles_data();
    void completenessOfFiles();

    void watcherPublishesOnlyStableCompleteFiles();
    void watcherCreditsPlanSteps();
    void watcherReadsTheMetaStep();
};

void TestLivePreview::prepareEditsTheEngineArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("timed");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QStringList>("expectedArgs");
    QTest::addColumn<QList<int>>("expectedSteps");
    QTest::addColumn<int>("expectedTotal");
    QTest::addColumn<QString>("expectedSnapshot");

    // Holds --disable-viewer but neither --ply-steps nor --app-viewer, so the row below shows one
    // argument being removed and the new ones being appended at the end.
    const QStringList normal = words("default --data-dir P/colmap --data-factor 1 --result-dir P/output --save-ply "
                                     "--disable-viewer --disable-video --no-normalize-world-space --no-load-exposure "
                                     "--result-ply-name 20260304_050607_normal_mask-keep_7000.ply --max-steps 7000 "
                                     "--mask-mode segment");
    // The engine is handed the full list up to 30000, while the plan keeps only what the run can
    // reach: with 7000 steps it ends at 7000. The snapshot path joins --result-dir and
    // --result-ply-name.
    QTest::addRow("timed and interactive (the worked example)")
        << normal << true << true << true
        << words("default --data-dir P/colmap --data-factor 1 --result-dir P/output --save-ply --disable-video "
                 "--no-normalize-world-space --no-load-exposure --result-ply-name "
                 "20260304_050607_normal_mask-keep_7000.ply --max-steps 7000 --mask-mode segment --ply-steps 100 300 "
                 "600 1000 1500 2000 3000 4000 7000 30000 --ply-every-sec 60 --app-viewer --port 0")
        << ints({100, 300, 600, 1000, 1500, 2000, 3000, 4000, 7000}) << 7000
        << "P/output/20260304_050607_normal_mask-keep_7000.ply";

    const QStringList full = words("default --result-dir R --save-ply --disable-viewer --result-ply-name r_30000.ply "
                                   "--max-steps 30000");
    // With the setting off the arguments come back untouched, yet a plan is still made, holding
    // just 7000 and 30000.
    QTest::addRow("setting off makes no edit but a plan")
        << full << false << true << true << full << ints({7000, 30000}) << 30000 << "R/r_30000.ply";
    QTest::addRow("version 1.2.0.3 engine at 30000 steps")
        << full << true << true << true
        << words("default --result-dir R --save-ply --result-ply-name r_30000.ply --max-steps 30000 --ply-steps 100 "
                 "300 600 1000 1500 2000 3000 4000 7000 30000 --ply-every-sec 60 --app-viewer --port 0")
        << ints({100, 300, 600, 1000, 1500, 2000, 3000, 4000, 7000, 30000}) << 30000 << "R/r_30000.ply";
    // Without timed snapshots the steps are spread over the run instead. Four per cent of 7000 is
    // only 280, and the row expects a spacing of 1000 after the early steps. No --ply-every-sec is
    // added, and without --result-dir the path falls back to the directory passed in, OUT.
    QTest::addRow("not timed: interval steps of 4 per cent")
        << words("default --save-ply --result-ply-name r.ply --max-steps 7000 --ply-steps 7000") << true << false << false
        << words("default --save-ply --result-ply-name r.ply --max-steps 7000 --ply-steps 100 300 600 1000 2000 3000 "
                 "4000 5000 6000 7000")
        << ints({100, 300, 600, 1000, 2000, 3000, 4000, 5000, 6000, 7000}) << 7000 << "OUT/r.ply";
    // The plan counts real steps, and the engine arguments are in units before scaling. The total
    // is 30000 * 2 = 60000; the early steps are halved for the engine, 100 becoming 50 and 4000
    // becoming 2000, while 7000 and 30000 are passed as they are and show up in the plan as 14000
    // and 60000. The old port is overwritten in place and --app-viewer is not added twice.
    QTest::addRow("steps scaler 2 doubles the plan")
        << words("default --save-ply --result-ply-name r.ply --max-steps 30000 --steps-scaler 2 --port 8080 --app-viewer")
        << true << true << true
        << words("default --save-ply --result-ply-name r.ply --max-steps 30000 --steps-scaler 2 --port 0 --app-viewer "
                 "--ply-steps 50 150 300 500 750 1000 1500 2000 7000 30000 --ply-every-sec 60")
        << ints({100, 300, 600, 1000, 1500, 2000, 3000, 4000, 14000, 60000}) << 60000 << "OUT/r.ply";
    // Steps already asked for are merged in: 500 and 2500 are kept and sorted among the early
    // ones, and the unreadable x is dropped. 4000 lies beyond the 3000 steps of the run and is
    // left out. Both options keep their position in the list.
    QTest::addRow("existing ply steps and values replaced in place")
        << words("default --ply-steps 500 x 2500 --save-ply --ply-every-sec 5 --result-ply-name r.ply --max-steps 3000")
        << true << true << false
        << words("default --ply-steps 100 300 500 600 1000 1500 2000 2500 3000 --save-ply --ply-every-sec 60 "
                 "--result-ply-name r.ply --max-steps 3000")
        << ints({100, 300, 500, 600, 1000, 1500, 2000, 2500, 3000}) << 3000 << "OUT/r.ply";
    // The bad value itself stays in the arguments; only the plan's total falls back to 30000.
    QTest::addRow("unreadable max steps count as 30000")
        << words("default --save-ply --result-ply-name r.ply --max-steps many") << false << false << false
        << words("default --save-ply --result-ply-name r.ply --max-steps many") << ints({7000, 30000}) << 30000
        << "OUT/r.ply";
}

void TestLivePreview::prepareEditsTheEngineArguments()
{
    QFETCH(QStringList, args);
    QFETCH(bool, enabled);
    QFETCH(bool, timed);
    QFETCH(bool, interactive);
    QFETCH(QStringList, expectedArgs);
    QFETCH(QList<int>, expectedSteps);
    QFETCH(int, expectedTotal);
    QFETCH(QString, expectedSnapshot);

    // prepare() edits args in place, so the list compared below is the changed one and not the
    // fetched input.
    const std::optional<LivePreviewPlan> plan = LivePreviewPlan::prepare(args, enabled, QStringLiteral("OUT"), timed, interactive);
    QVERIFY(plan);
    QCOMPARE(args, expectedArgs);
    QCOMPARE(plan->steps, expectedSteps);
    QCOMPARE(plan->totalSteps, expectedTotal);
    QCOMPARE(plan->snapshotPath, expectedSnapshot);
    QCOMPARE(plan->enabled, enabled);
    // Both flags depend on the setting: asking for timed or interactive preview has no effect in
    // the plan while enabled is false.
    QCOMPARE(plan->timed, enabled && timed);
    QCOMPARE(plan->interactive, enabled && interactive);
}

void TestLivePreview::previewSteps_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<int>>("steps");
    // After the fixed early steps the spacing is four per cent of the total, 30000 * 0.04 = 1200.
    // The loop stops at 28800, because the total itself is not among the preview steps.
    QList<int> thirty{100, 300, 600, 1000};
    for (int step = 1200; step < 30000; step += 1200)
        thirty << step;
    QTest::addRow("30000") << 30000 << thirty;
    // Four per cent would be 280 here, but the expected spacing is 1000, and the list again stops
    // before the total.
    QTest::addRow("7000") << 7000 << ints({100, 300, 600, 1000, 2000, 3000, 4000, 5000, 6000});
    // Steps from the fixed early list that the run never reaches, here 600 and 1000, are left out.
    QTest::addRow("tiny run") << 500 << ints({100, 300});
}

void TestLivePreview::previewSteps()
{
    QFETCH(int, total);
    QFETCH(QList<int>, steps);
    QCOMPARE(LivePreviewPlan::previewSteps(total), steps);
}

void TestLivePreview::viewerUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::addRow("engine line") << "[viewer] http://127.0.0.1:54321" << "http://127.0.0.1:54321";
    // The address is cut out of surrounding text, and neither the trailing slash nor the word
    // after it may end up in the result.
    QTest::addRow("inside other text") << "INFO [viewer] http://127.0.0.1:8080/ ready" << "http://127.0.0.1:8080";
    QTest::addRow("six-digit port") << "[viewer] http://127.0.0.1:543210" << "";
    QTest::addRow("another host") << "[viewer] http://192.168.1.2:8080" << "";
    QTest::addRow("no prefix") << "http://127.0.0.1:8080" << "";
}

void TestLivePreview::viewerUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    const std::optional<QUrl> found = LivePreviewPlan::viewerUrlFrom(text);
    QCOMPARE(found ? found->toString() : QString(), url);
}

void TestLivePreview::stepLookUps()
{
    LivePreviewPlan plan;
    plan.steps = {1000, 2000, 7000, 30000};
    plan.totalSteps = 30000;
    plan.snapshotPath = QStringLiteral("/p/output/r.ply");
    // stepAtOrBefore() includes an exact hit, so 2500 and 2000 both give 2000, and below the first
    // step there is no answer. stepAfter() is strict: 2000 gives 7000, and the last step has no
    // successor.
    QCOMPARE(plan.stepAtOrBefore(2500), 2000);
    QCOMPARE(plan.stepAtOrBefore(2000), 2000);
    QCOMPARE(plan.stepAtOrBefore(999), std::nullopt);
    QCOMPARE(plan.stepAfter(2000), 7000);
    QCOMPARE(plan.stepAfter(30000), std::nullopt);
    // The suffix is added to the whole file name, keeping .ply, instead of replacing the
    // extension.
    QCOMPARE(plan.snapshotMetaPath(), QStringLiteral("/p/output/r.ply.json"));
}

void TestLivePreview::stoppedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stopped");
    // The planned step count at the end of the name is replaced by the step actually reached; the
    // date and time digits further in front are left alone.
    QTest::addRow("planned steps traded") << "20250101_120000_normal_30000.ply" << "20250101_120000_normal_12000_stopped.ply";
    QTest::addRow("mask tag kept") << "x_normal_mask-keep_7000.ply" << "x_normal_mask-keep_12000_stopped.ply";
    // Without a step count at the end there is nothing to replace, so the reached step is simply
    // added before the extension.
    QTest::addRow("plain name") << "result.ply" << "result_12000_stopped.ply";
    QTest::addRow("upper-case extension") << "result.PLY" << "result_12000_stopped.PLY";
    QTest::addRow("no extension") << "result" << "result_12000_stopped";
}

void TestLivePreview::stoppedName()
{
    QFETCH(QString, name);
    QFETCH(QString, stopped);
    QCOMPARE(LivePreviewPlan::stoppedName(name, 12000), stopped);
}

void TestLivePreview::engineVersionGates()
{
    QVERIFY(LivePreviewPlan::engineSupportsTimedSnapshots(QStringLiteral("1.2.0.2")));
    QVERIFY(!LivePreviewPlan::engineSupportsViewer(QStringLiteral("1.2.0.2")));
    QVERIFY(LivePreviewPlan::engineSupportsViewer(QStringLiteral("1.2.0.3")));
    QVERIFY(!LivePreviewPlan::engineSupportsTimedSnapshots(std::nullopt));
    QVERIFY(!LivePreviewPlan::engineSupportsViewer(QStringLiteral("unknown")));
}

void TestLivePreview::parseHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<PlyLayout>>("layout");

    // 1000 vertices of 14 floats with a header of exactly 400 bytes.
    QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex 1000\n";
    for (int i = 0; i < 14; ++i)
        header += "property float f" + QByteArray::number(i) + "\n";
    header += "comment ";
    // The padding fills what is left of 400 bytes after the text so far and the closing lines. The
    // line feed that ends the comment is counted with end_header, which must start a line of its
    // own.
    header += QByteArray(400 - header.size() - QByteArray("\nend_header\n").size(), 'x');
    header += "\nend_header\n";
    QCOMPARE(header.size(), 400);
    QTest::addRow("binary sizes from the type table")
        << header << std::optional(PlyLayout{1000, 400 + 56000});
    const QByteArray crlf("ply\nformat binary_big_endian 1.0\nelement vertex 2\nproperty double x\nend_header\r\n");
    // The body begins after the line feed, so the carriage return belongs to the header's size.
    // Two doubles add 2 * 8 = 16 bytes.
    QTest::addRow("carriage return before the line feed") << crlf << std::optional(PlyLayout{2, crlf.size() + 16});
    // The header ends only at the line feed, so end_header followed by other text with no line
    // feed gives no layout at all.
    QTest::addRow("no line feed after end_header")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nend_header junk")
        << std::optional<PlyLayout>();
    QTest::addRow("header cut before end_header")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 2\nproper") << std::optional<PlyLayout>();
    QTest::addRow("not a ply") << QByteArray("\x89PNG\r\n\x1a\nend_header\n") << std::optional<PlyLayout>();
    QTest::addRow("element line with two words")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex\nend_header\n") << std::optional<PlyLayout>();
    // A header that reads well but whose body size cannot be worked out still yields a layout,
    // with the vertex count set and the size left empty. That differs from a broken header, which
    // yields no layout. List properties and ascii bodies, whose length varies, are treated the
    // same way.
    QTest::addRow("type outside the table")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty half x\nend_header\n")
        << std::optional(PlyLayout{3, std::nullopt});
    QTest::addRow("list property")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nelement face 1\n"
                      "property list uchar int vertex_indices\nend_header\n")
        << std::optional(PlyLayout{3, std::nullopt});
    QTest::addRow("ascii")
        << QByteArray("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n")
        << std::optional(PlyLayout{3, std::nullopt});
    const QByteArray two("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nelement extra 2\n"
                         "property uchar a\nproperty short b\nend_header\n");
    // Each element contributes count times row size: 3 * 4 = 12 bytes for the vertices and 2 * (1
    // + 2) = 6 for the extra element, on top of the header.
    QTest::addRow("two elements add up") << two << std::optional(PlyLayout{3, two.size() + 3 * 4 + 2 * (1 + 2)});
    const QByteArray lots("ply\nformat binary_little_endian 1.0\nelement vertex lots\nproperty float x\nend_header\n");
    QTest::addRow("unreadable count refuses the header") << lots << std::optional<PlyLayout>();
    // 2^62 vertices of one float: the byte total passes 64 bits.
    QTest::addRow("byte total past 64 bits")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 4611686018427387904\nproperty float x\n"
                      "end_header\n")
        << std::optional<PlyLayout>();
    // Each element alone fits: 2^59 doubles take 2^62 bytes. Their sum is 2^63, one more than a
    // signed 64-bit number can hold, so the addition needs its own check besides the
    // multiplication.
    QTest::addRow("sum of elements past 64 bits")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 576460752303423488\nproperty double x\n"
                      "element extra 576460752303423488\nproperty double y\nend_header\n")
        << std::optional<PlyLayout>();
    QTest::addRow("count past 64 bits")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 99999999999999999999\nproperty float x\n"
                      "end_header\n")
        << std::optional<PlyLayout>();
    // The header is 100 bytes and the body 2^63 - 104, which gives 2^63 - 4, just 3 below the
    // largest signed 64-bit value. One more vertex of 8 bytes would pass it, so this row guards
    // against a check that refuses too early.
    const QByteArray edge("ply\nformat binary_little_endian 1.0\nelement vertex 1152921504606846963\nproperty double x\n"
                          "end_header\n");
    QTest::addRow("largest total that fits")
        << edge << std::optional(PlyLayout{1152921504606846963, edge.size() + qint64(8) * 1152921504606846963});
}

void TestLivePreview::parseHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<PlyLayout>, layout);
    const std::optional<PlyLayout> parsed = PlyIntegrity::parseHeader(bytes);
    // Compared first, because QCOMPARE leaves the function on a mismatch; past this line parsed
    // holds a value whenever layout does.
    QCOMPARE(parsed.has_value(), layout.has_value());
    if (layout) {
        QCOMPARE(parsed->vertexCount, layout->vertexCount);
        QCOMPARE(parsed->expectedSize, layout->expectedSize);
    }
}

void TestLivePreview::completenessOfFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    const QByteArray whole = binaryPly(1000, 14);
    QTest::addRow("whole file") << whole << true;
    QTest::addRow("one byte short") << whole.left(whole.size() - 1) << false;
    // The promised size is a lower bound, so extra bytes at the end do not make a file incomplete.
    QTest::addRow("longer than promised") << whole + "trailing" << true;
    QTest::addRow("header only") << binaryPly(1000, 14, 0) << false;
    // Forty bytes reach just into the element line, so end_header is never seen.
    QTest::addRow("cut inside the header") << whole.left(40) << false;
    QTest::addRow("garbled first bytes") << QByteArray("plz") + whole.mid(3) << false;
    QTest::addRow("empty file") << QByteArray() << false;
    // What a PLY fuzzer found: a 111-byte file whose header promises 2^62 vertices.
    const QByteArray huge("ply\nformat binary_little_endian 1.0\nelement vertex 4611686018427387904\n"
                          "property float x\nend_header\n");
    QTest::addRow("header whose sizes pass 64 bits") << huge + QByteArray(111 - huge.size(), '\0') << false;
    // This size fits into 64 bits, unlike the one above, so the file is turned down by comparing
    // the promise with the three body bytes really there.
    QTest::addRow("header promising more than the file")
        << QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 4000000000000000000\nproperty uchar x\n"
                      "end_header\n\1\2\3")
        << false;
    // No size can be computed for ascii, so a readable header is all that is asked for. The file
    // counts as complete although it has one line for three vertices.
    QTest::addRow("ascii once its header reads") << QByteArray("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n1\n") << true;
}

void TestLivePreview::completenessOfFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snapshot.ply"));
    QVERIFY(writeFile(path, bytes));
    QCOMPARE(PlyIntegrity::isComplete(path), complete);
    // A path with no file behind it must give false, just like an incomplete file.
    QVERIFY(!PlyIntegrity::isComplete(dir.filePath(QStringLiteral("missing.ply"))));
}

// The engine writes in stages: the watcher waits until a file has kept its stamp over two polls
// and holds every byte its header promises.
void TestLivePreview::watcherPublishesOnlyStableCompleteFiles()
{
    QTemporaryDir dir;
    LivePreviewPlan plan;
    plan.snapshotPath = dir.filePath(QStringLiteral("r_7000.ply"));
    plan.steps = {1000, 7000};
    plan.totalSteps = 7000;
    QList<LivePreviewSnapshot> published;
    // Read through a reference by the step callback, so the test can move the training on between
    // polls without building a new watcher.
    int current = 1500;
    LivePreviewWatcher watcher(plan, [&current] { return current; },
                               [&published](const LivePreviewSnapshot &s) { published << s; });

    watcher.poll();  // no file yet
    const QByteArray whole = binaryPly(100, 14);
    QVERIFY(writeFile(plan.snapshotPath, whole.left(whole.size() / 2)));
    watcher.poll();  // first sight
    // The stamp has now held over two polls, but half the bytes are missing. Stability alone must
    // not publish, as a writer may pause longer than the time between polls.
    watcher.poll();  // stable but short: still being written
    QVERIFY(published.isEmpty());

    // The full file has a new stamp, so the count of stable polls starts again: the next poll only
    // notes it and the one after publishes.
    QVERIFY(writeFile(plan.snapshotPath, whole));
    // The stamp changes with the size; wait for a modification time apart from the first write.
    watcher.poll();
    QVERIFY(published.isEmpty());
    watcher.poll();
    QCOMPARE(published.size(), 1);
    // The step comes from the plan and not from the counter: at 1500 the last planned step reached
    // is 1000.
    QCOMPARE(published.first().step, 1000);
    QCOMPARE(published.first().size, whole.size());
    QCOMPARE(published.first().path, plan.snapshotPath);
    watcher.poll();  // same stamp as published: nothing new
    QCOMPARE(published.size(), 1);

    // A vanished file must be stable again after it reappears.
    QFile::remove(plan.snapshotPath);
    // Polling while the file is gone makes the watcher forget the old stamp.
    watcher.poll();
    // One extra byte gives the new file another size than the published one, so it is told apart
    // even if both carry the same modification time.
    QVERIFY(writeFile(plan.snapshotPath, whole + "x"));
    watcher.poll();
    QCOMPARE(published.size(), 1);
    // Raised only after the first sight of the new file, and the snapshot is still credited with
    // 7000, so the counter is read when publishing.
    current = 7000;
    watcher.poll();
    QCOMPARE(published.size(), 2);
    QCOMPARE(published.last().step, 7000);
    QCOMPARE(watcher.publishCount(), 2);
    QCOMPARE(watcher.lastStep(), 7000);

    // Starting or stopping twice in a row must be harmless, with running() following the last
    // call.
    watcher.start();
    QVERIFY(watcher.running());
    watcher.start();
    watcher.stop();
    watcher.stop();
    QVERIFY(!watcher.running());
}

void TestLivePreview::watcherCreditsPlanSteps()
{
    QTemporaryDir dir;
    LivePreviewPlan plan;
    plan.snapshotPath = dir.filePath(QStringLiteral("r.ply"));
    plan.steps = {1000, 2000, 7000, 30000};
    plan.totalSteps = 30000;
    int current = 2500;
    QList<int> steps;
    LivePreviewWatcher watcher(plan, [&current] { return current; },
                               [&steps](const LivePreviewSnapshot &s) { steps << s.step; });
    // Each call writes one more vertex than the last, 12 bytes for three floats, so the stamp
    // always changes. The two polls are the least needed to publish: one to see the file, one to
    // find it unchanged.
    auto publish = [&](int fill) {
        QVERIFY(writeFile(plan.snapshotPath, binaryPly(10 + fill, 3)));
        watcher.poll();
        watcher.poll();
    };
    publish(0);
    QCOMPARE(steps, ints({2000}));
    // 2600 still maps to 2000, which is already credited. Steps may not repeat while a later one
    // is left, so 7000 is used.
    current = 2600;  // the training has not reached a new plan step: the next one is credited
    publish(1);
    QCOMPARE(steps, ints({2000, 7000}));
    current = 40000;
    publish(2);
    current = 40000;
    publish(3);  // nothing beyond 30000: the total
    QCOMPARE(steps, ints({2000, 7000, 30000, 30000}));
}

void TestLivePreview::watcherReadsTheMetaStep()
{
    QTemporaryDir dir;
    LivePreviewPlan plan;
    plan.snapshotPath = dir.filePath(QStringLiteral("r.ply"));
    plan.steps = {1000, 30000};
    plan.totalSteps = 30000;
    // Set so that the step recorded beside the snapshot comes into play; the counter callback
    // returns 0 and therefore never offers a planned step of its own.
    plan.timed = true;
    QList<int> steps;
    LivePreviewWatcher watcher(plan, [] { return 0; }, [&steps](const LivePreviewSnapshot &s) { steps << s.step; });
    auto publish = [&](int fill, const QByteArray &meta) {
        QVERIFY(writeFile(plan.snapshotPath, binaryPly(10 + fill, 3)));
        // Written before the first poll, so the watcher finds the snapshot and its record
        // together.
        QVERIFY(writeFile(plan.snapshotMetaPath(), meta));
        watcher.poll();
        watcher.poll();
    };
    // The record's time is in seconds since the epoch. Fixed notation with three decimals keeps
    // the milliseconds and avoids an exponent, which would lose digits.
    const auto now = [] { return QByteArray::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'f', 3); };
    // A fresh record wins over the plan: 4321 is not a planned step and is still reported as it
    // is.
    publish(0, "{\"step\": 4321, \"time\": " + now() + "}");
    // Three seconds is too old for the record to belong to the snapshot just written, so its 5000
    // is dropped and the step after 4321 in the plan, 30000, is credited.
    const auto stale = QByteArray::number(QDateTime::currentMSecsSinceEpoch() / 1000.0 - 3.0, 'f', 3);
    publish(1, "{\"step\": 5000, \"time\": " + stale + "}");       // 3 s older: the plan step after 4321
    publish(2, "{\"step\": 30, \"time\": " + now() + "}");          // not above the last: plan step after 30000 → total
    // An unreadable record does not hold the snapshot back; it is published with the step from the
    // plan, here the total again.
    publish(3, "not json");
    QCOMPARE(steps, ints({4321, 30000, 30000, 30000}));
}

QTEST_GUILESS_MAIN(TestLivePreview)
#include "tst_live_preview.moc"
