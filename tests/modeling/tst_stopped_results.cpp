// Stopped results (keep or discard), preview leftovers, and result recording around its registry.

#include "modeling/result_recording.h"
#include "modeling/stopped_results.h"

#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace zorv;
using namespace zorv::test;

namespace {

// The header declares three floats per vertex, so a complete body holds 12 bytes for each one: 10
// vertices give 120 bytes. A non-negative keepBody replaces that length while the header still
// announces the full count. That is how a file caught halfway through a save is imitated:
// binaryPly(100, 600) promises 1200 body bytes and carries 600.
QByteArray binaryPly(int vertices, qint64 keepBody = -1)
{
    QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(vertices)
                        + "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    const qint64 body = qint64(vertices) * 12;
    return header + QByteArray(keepBody < 0 ? body : keepBody, '\x02');
}

// setFileTime needs an open file, so the time is set through the same handle. ReadWrite leaves
// existing content in place but creates a missing file. The result is false if either the opening
// or the time change fails.
bool touch(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// Arguments of one record() call, kept so that a test can check which file was recorded, at which
// step and out of how many.
struct Recorded {
    QString file;
    int step = 0;
    int planned = 0;
};

// One stopped run over a temporary output folder, with every line and record it produced.
struct StoppedFixture : StoppedRunSink {
    QTemporaryDir dir;
    LivePreviewPlan plan;
    QStringList jobLines;
    QStringList sessionLines;
    QStringList warnings;
    QList<Recorded> records;

    // Only the path of the snapshot is set here and no file is written. Each test creates the file
    // itself, or leaves it out to cover the case without one. The steps ascend and end at
    // totalSteps, which the expected kept steps rely on.
    StoppedFixture()
    {
        plan.snapshotPath = dir.filePath(QStringLiteral("20250101_120000_normal_30000.ply"));
        plan.steps = {1000, 2000, 12000, 30000};
        plan.totalSteps = 30000;
        plan.enabled = true;
    }

    // The plan is copied into the run, so a test can change or reset the run's plan while
    // plan.snapshotPath stays usable for its checks. The defaults describe a run that published
    // nothing and stands at step 0.
    StoppedRun run(bool keep, std::optional<LivePreviewSnapshot> snapshot = std::nullopt, int current = 0)
    {
        StoppedRun r;
        r.plan = plan;
        r.keepPartial = keep;
        r.liveSnapshot = std::move(snapshot);
        r.currentStep = current;
        return r;
    }

    void jobLog(const QString &t) override { jobLines << t; }
    void sessionLog(const QString &t) override { sessionLines << t; }
    void sessionWarning(const QString &t) override { warnings << t; }
    // The strings arrive by value, so the coroutine owns them for its whole life. Nothing is
    // awaited here, so the entry is already stored when the caller resumes.
    QCoro::Task<void> record(QString file, int step, int planned) override
    {
        records << Recorded{file, step, planned};
        co_return;
    }

    // Size and modification time are read from disk at the moment of the call. Call it after
    // writing the file, and before any rewrite that should count as a later save.
    LivePreviewSnapshot snapshotOfFile(int step) const
    {
        const QFileInfo info(plan.snapshotPath);
        return {plan.snapshotPath, step, info.size(), info.lastModified()};
    }

    // Hidden entries are included because several preview leftovers start with a dot. Without that
    // flag, a check that the folder is empty could pass while such files remain. Subfolders are
    // not listed.
    [[nodiscard]] QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Stands in for the registry: it collects what is put, or throws once fail is set, so that both
// outcomes of recording can be tested.
class FakeRecorder : public ResultRecorder
{
public:
    QList<std::pair<QString, ResultRecordFacts>> puts;
    bool fail = false;
    QCoro::Task<void> put(QString file, ResultRecordFacts facts) override
    {
        // Thrown inside a coroutine, the exception is stored in the task and rethrown where the
        // task is awaited, not at the plain call.
        if (fail)
            throw std::runtime_error("registry is read-only");
        puts.append({file, facts});
        co_return;
    }
};

// Scripted evaluation with three outcomes: a skip reason from findCheckpoint, an exception from
// evaluate, or fixed figures. What the measurement passes in and how often it cancels are kept for
// the checks.
class FakeEvaluation : public QualityEvaluation
{
public:
    std::optional<QString> skip;
    bool failEvaluation = false;
    int cancels = 0;
    std::optional<qint64> expected;
    QList<std::pair<QString, QualityFigures>> stored;

    std::variant<QString, Skip> findCheckpoint(const QString &) override
    {
        if (skip)
            return Skip{*skip};
        return QStringLiteral("/p/output/ckpts/ckpt_6999_rank0.pt");
    }
    QCoro::Task<QualityFigures> evaluate(QString, std::optional<qint64> gaussians, QString) override
    {
        // Stored before the possible throw, so the received count is available for a failing
        // evaluation too.
        expected = gaussians;
        if (failEvaluation)
            throw std::runtime_error("evaluation stopped");
        // The count of 1234567 is unlike the vertex count of the test file, so a log line shows
        // whether it reports the evaluated figure or the one read from the file.
        co_return QualityFigures{27.456, 0.91234, std::nullopt, 1234567};
    }
    QCoro::Task<void> cancel() override
    {
        ++cancels;
        co_return;
    }
    QCoro::Task<void> putMetrics(QString file, QualityFigures figures) override
    {
        stored.append({file, figures});
        co_return;
    }
};

// Keeps the stop a measurement offers and counts its withdrawals.
class RecordedStopOffer final : public StopOffer
{
public:
    // Withdrawing only counts and leaves the stored function in place, so a test can still call it
    // after the measurement has ended.
    void offerStop(std::function<QCoro::Task<void>()> stop) override { offered = std::move(stop); }
    void withdrawStop() override { ++withdrawals; }

    std::function<QCoro::Task<void>()> offered;
    int withdrawals = 0;
};

} // namespace

class TestStoppedResults : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The short wait matters for the test in which the rename
    // keeps failing, as that one goes through the repeated attempts.
    void initTestCase() { StoppedResults::setRetryWait(std::chrono::milliseconds(5)); }

    void discardDeletesTheSnapshot();
    void keepWithoutSnapshotDoesNothing();
    void keepOfAHalfWrittenSnapshotDeletesIt();
    void keepRenamesAndRecords_data();
    void keepRenamesAndRecords();
    void keepUnderTheOldNameWhenRenameKeepsFailing();
    void withoutPlanNothingHappens();
    void leftoversGoTheSnapshotStays();
    void retryFileRepeatsThenGivesUp();

    void resultFileChoice();
    void recordableAlignDropsPaths();
    void formatMetricsLine_data();
    void formatMetricsLine();
    void presetNames();
    void recordResultFailuresAreWarnings();
    void measureQualityStoresAndClearsTheHook();
    void measureQualitySkipAndFailure();
};

void TestStoppedResults::discardDeletesTheSnapshot()
{
    StoppedFixture f;
    QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(10)));
    QCoro::waitFor(StoppedResults::settleStoppedResult(f.run(/*keep=*/false, f.snapshotOfFile(2000)), f));
    QVERIFY(!QFileInfo::exists(f.plan.snapshotPath));
    QCOMPARE(f.jobLines, QStringList{QStringLiteral("🗑 Discarded the unfinished result.")});
    QVERIFY(f.records.isEmpty());
}

void TestStoppedResults::keepWithoutSnapshotDoesNothing()
{
    StoppedFixture f;
    QCoro::waitFor(StoppedResults::settleStoppedResult(f.run(/*keep=*/true), f));
    QVERIFY(f.jobLines.isEmpty());
    QVERIFY(f.sessionLines.isEmpty());
    QVERIFY(f.records.isEmpty());
    QVERIFY(f.files().isEmpty());
}

// The header announces 100 vertices, or 1200 body bytes, but only 600 follow. Step 15000 lies past
// a plan step, so a step to keep would exist; the incomplete file alone is the reason nothing is
// kept.
void TestStoppedResults::keepOfAHalfWrittenSnapshotDeletesIt()
{
    StoppedFixture f;
    QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(100, 600)));
    QCoro::waitFor(StoppedResults::settleStoppedResult(f.run(/*keep=*/true, std::nullopt, 15000), f));
    QVERIFY(f.files().isEmpty());
    QCOMPARE(f.jobLines, QStringList{QStringLiteral("⚠️ Modeling stopped while a snapshot was being saved, so there "
                                                  "was no complete result to keep.")});
    QVERIFY(f.records.isEmpty());
}

// The rows walk through the choice of the kept step against the plan 1000, 2000, 12000, 30000.
void TestStoppedResults::keepRenamesAndRecords_data()
{
    QTest::addColumn<int>("publishedStep");  // -1: nothing published
    QTest::addColumn<bool>("savedAgain");
    QTest::addColumn<int>("currentStep");
    QTest::addColumn<int>("keptStep");
    // The file still matches the published snapshot, so its step holds even though training went
    // on to 15000.
    QTest::addRow("unchanged since published: the step the user saw") << 12000 << false << 15000 << 12000;
    // The rewritten file no longer matches what was published at 2000, so it must come from a
    // later save, and the next plan step is 12000.
    QTest::addRow("saved again: the plan step after the published one") << 2000 << true << 15000 << 12000;
    // No plan step follows 30000, so the search finds nothing and the total is used.
    QTest::addRow("saved again after the last plan step: the total") << 30000 << true << 30000 << 30000;
    // Without a published step, the highest plan step not above 15000 is taken, which is 12000.
    QTest::addRow("nothing published: the step the training reached") << -1 << false << 15000 << 12000;
    // Step 500 lies below every plan step, yet a complete file exists, so it is credited to the
    // first step, 1000.
    QTest::addRow("nothing published, no plan step reached: the first") << -1 << false << 500 << 1000;
}

void TestStoppedResults::keepRenamesAndRecords()
{
    QFETCH(int, publishedStep);
    QFETCH(bool, savedAgain);
    QFETCH(int, currentStep);
    QFETCH(int, keptStep);

    StoppedFixture f;
    QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(10)));
    std::optional<LivePreviewSnapshot> published;
    // Must happen before the rewrite below, so that the published size and time describe the
    // earlier file.
    if (publishedStep >= 0)
        published = f.snapshotOfFile(publishedStep);
    // One more vertex makes the file 12 bytes longer, as both counts have two digits in the
    // header. The change therefore shows in the size even if both writes get the same modification
    // time.
    if (savedAgain)
        QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(11)));

    QCoro::waitFor(StoppedResults::settleStoppedResult(f.run(/*keep=*/true, published, currentStep), f));

    // The planned 30000 at the end of the name gives way to the kept step plus a suffix, as in
    // 20250101_120000_normal_12000_stopped.ply.
    const QString keptName = QStringLiteral("20250101_120000_normal_%1_stopped.ply").arg(keptStep);
    // Exactly one file may be left, which shows that the snapshot was moved and not copied.
    QCOMPARE(f.files(), QStringList{keptName});
    // The job line groups digits in the US English way (12,000), while the session line below has
    // them plain (12000).
    QCOMPARE(f.jobLines, QStringList{QStringLiteral("💾 Kept the result up to step %1 of 30,000: %2")
                                       .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(keptStep), keptName)});
    QCOMPARE(f.sessionLines, QStringList{QStringLiteral("kept stopped result at step %1/30000").arg(keptStep)});
    QCOMPARE(f.records.size(), 1);
    QCOMPARE(f.records.first().file, f.dir.filePath(keptName));
    QCOMPARE(f.records.first().step, keptStep);
    QCOMPARE(f.records.first().planned, 30000);
}

// A folder with a file in it takes the stopped name, so each rename attempt fails. The result must
// survive that: it stays under its old name and is recorded with that path.
void TestStoppedResults::keepUnderTheOldNameWhenRenameKeepsFailing()
{
    StoppedFixture f;
    QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(10)));
    // Something already stands under the stopped name and will not be replaced.
    QVERIFY(writeFile(f.dir.filePath(QStringLiteral("20250101_120000_normal_12000_stopped.ply/keep")), "x"));
    QCoro::waitFor(StoppedResults::settleStoppedResult(f.run(/*keep=*/true, f.snapshotOfFile(12000)), f));
    QVERIFY(QFileInfo::exists(f.plan.snapshotPath));
    QCOMPARE(f.records.size(), 1);
    QCOMPARE(f.records.first().file, f.plan.snapshotPath);
    // value(0) yields an empty string for an empty list, so a missing line fails the check instead
    // of reading out of range.
    QVERIFY(f.jobLines.value(0).endsWith(QStringLiteral(": 20250101_120000_normal_30000.ply")));
}

void TestStoppedResults::withoutPlanNothingHappens()
{
    StoppedFixture f;
    QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(10)));
    StoppedRun run = f.run(/*keep=*/false);
    // Only the run loses its plan. With one, keep=false would delete the snapshot, so the
    // surviving file shows that the missing plan ends the work early.
    run.plan.reset();
    QCoro::waitFor(StoppedResults::settleStoppedResult(run, f));
    QVERIFY(QFileInfo::exists(f.plan.snapshotPath));
    QVERIFY(f.jobLines.isEmpty());
}

void TestStoppedResults::leftoversGoTheSnapshotStays()
{
    StoppedFixture f;
    // The first four names are fixed for a folder; the last three are the snapshot's own name with
    // something appended, so they can only be found through the plan.
    const QStringList leftovers{QStringLiteral(".live_preview.jpg"), QStringLiteral(".live_preview.jpg.tmp"),
                                QStringLiteral(".live_preview.json"), QStringLiteral(".live_preview.json.tmp"),
                                QStringLiteral("20250101_120000_normal_30000.ply.tmp"),
                                QStringLiteral("20250101_120000_normal_30000.ply.json"),
                                QStringLiteral("20250101_120000_normal_30000.ply.json.tmp")};
    for (const QString &name : leftovers)
        QVERIFY(writeFile(f.dir.filePath(name), "x"));
    QVERIFY(writeFile(f.plan.snapshotPath, binaryPly(10)));
    QVERIFY(writeFile(f.dir.filePath(QStringLiteral("cfg.yml")), "x"));

    // Without a plan just the four dot files go. Seven leftovers minus four, plus the snapshot and
    // cfg.yml, leaves five.
    QCoro::waitFor(StoppedResults::removePreviewLeftovers(f.dir.path(), std::nullopt));
    QCOMPARE(f.files().size(), 2 + 3);  // the snapshot, cfg.yml and the plan's own three

    // With the plan, the three names derived from the snapshot go as well, while the snapshot
    // itself and the unrelated cfg.yml must stay.
    QCoro::waitFor(StoppedResults::removePreviewLeftovers(f.dir.path(), f.plan));
    QStringList left = f.files();
    left.sort();
    QCOMPARE(left, (QStringList{QStringLiteral("20250101_120000_normal_30000.ply"), QStringLiteral("cfg.yml")}));
}

// The first run succeeds on call 3 and must stop there. The second never succeeds and must end
// after exactly 10 calls, so the limit counts the first attempt too.
void TestStoppedResults::retryFileRepeatsThenGivesUp()
{
    int calls = 0;
    QVERIFY(QCoro::waitFor(StoppedResults::retryFile([&calls] { return ++calls == 3; }, 10, std::chrono::milliseconds(1))));
    QCOMPARE(calls, 3);
    calls = 0;
    QVERIFY(!QCoro::waitFor(StoppedResults::retryFile([&calls] { ++calls; return false; }, 10, std::chrono::milliseconds(1))));
    QCOMPARE(calls, 10);
}

void TestStoppedResults::resultFileChoice()
{
    QTemporaryDir dir;
    // Serves as the start of the run, one minute back. old.ply is dated ten seconds before it, and
    // the other two files fall after it.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("old.ply")), "x"));
    QVERIFY(touch(dir.filePath(QStringLiteral("old.ply")), before.addSecs(-10)));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("x_normal_mask-keep_7000.ply")), "x"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("newer.PLY")), "x"));
    // Dated five seconds ahead so that it is clearly the newest file. Its upper-case extension
    // also checks that the search ignores case.
    QVERIFY(touch(dir.filePath(QStringLiteral("newer.PLY")), QDateTime::currentDateTime().addSecs(5)));

    const QStringList named{QStringLiteral("default"), QStringLiteral("--result-ply-name"), QStringLiteral("x_normal_mask-keep_7000.ply")};
    // The name after --result-ply-name wins, although newer.PLY has a later time.
    QCOMPARE(ResultRecording::resultFile(dir.path(), named, before), dir.filePath(QStringLiteral("x_normal_mask-keep_7000.ply")));
    const QStringList missing{QStringLiteral("--result-ply-name"), QStringLiteral("gone_7000.ply")};
    // The named file does not exist, so the newest PLY changed since the start is chosen.
    QCOMPARE(ResultRecording::resultFile(dir.path(), missing, before), dir.filePath(QStringLiteral("newer.PLY")));
    // A start 60 seconds ahead lies after even the file dated 5 seconds ahead, so nothing
    // qualifies.
    QCOMPARE(ResultRecording::resultFile(dir.path(), missing, QDateTime::currentDateTime().addSecs(60)), std::nullopt);
    QFile::remove(dir.filePath(QStringLiteral("newer.PLY")));
    QFile::remove(dir.filePath(QStringLiteral("x_normal_mask-keep_7000.ply")));
    QCOMPARE(ResultRecording::resultFile(dir.path(), missing, before), std::nullopt);  // old.ply is never picked
    QCOMPARE(ResultRecording::resultFile(dir.filePath(QStringLiteral("none")), missing, before), std::nullopt);
}

// Path entries are dropped from the sections directly below the top level. The same key one level
// deeper, in nested, stays, so the removal does not descend further.
void TestStoppedResults::recordableAlignDropsPaths()
{
    const Json align = Json::parse(R"({"camera_model": "OPENCV",
        "feature_extractor": {"ImageReader.mask_path": "/p/m", "SiftExtraction.max_num_features": 8192,
                              "ImageReader.camera_mask_path": "/p/c"},
        "exhaustive_matcher": {"image_list_path": "/p/list.txt", "nested": {"image_list_path": "kept"}}})");
    const Json expected = Json::parse(R"({"camera_model": "OPENCV",
        "feature_extractor": {"SiftExtraction.max_num_features": 8192},
        "exhaustive_matcher": {"nested": {"image_list_path": "kept"}}})");
    QCOMPARE(ResultRecording::recordableAlign(align).dump(), expected.dump());
}

void TestStoppedResults::formatMetricsLine_data()
{
    QTest::addColumn<double>("lpips");  // negative: none
    QTest::addColumn<qint64>("gaussians");
    QTest::addColumn<QString>("line");
    // Shows the rounding: 27.456 becomes 27.46, 0.91234 becomes 0.9123, and the count gets
    // thousands separators.
    QTest::addRow("without LPIPS") << -1.0 << qint64(1234567) << "PSNR 27.46 dB · SSIM 0.9123 · 1,234,567 Gaussians";
    QTest::addRow("with LPIPS third") << 0.1 << qint64(1234567) << "PSNR 27.46 dB · SSIM 0.9123 · LPIPS 0.1000 · 1,234,567 Gaussians";
    QTest::addRow("small counts stay plain") << -1.0 << qint64(999) << "PSNR 27.46 dB · SSIM 0.9123 · 999 Gaussians";
}

void TestStoppedResults::formatMetricsLine()
{
    QFETCH(double, lpips);
    QFETCH(qint64, gaussians);
    QFETCH(QString, line);
    QualityFigures figures{27.456, 0.91234, lpips < 0 ? std::nullopt : std::optional(lpips), gaussians};
    QCOMPARE(ResultRecording::formatMetricsLine(figures), line);
}

// Indexes on both sides of the valid range fall back to Custom, while index 2 must give a real
// name.
void TestStoppedResults::presetNames()
{
    const QString third = ResultRecording::presetName(2);
    QVERIFY(!third.isEmpty());
    QVERIFY(third != QLatin1String("Custom"));
    QCOMPARE(ResultRecording::presetName(-1), QStringLiteral("Custom"));
    QCOMPARE(ResultRecording::presetName(99), QStringLiteral("Custom"));
}

void TestStoppedResults::recordResultFailuresAreWarnings()
{
    QTemporaryDir dir;
    FakeRecorder recorder;
    QStringList warnings;
    auto warn = [&warnings](const QString &t) { warnings << t; };
    const QStringList args{QStringLiteral("--result-ply-name"), QStringLiteral("r_7000.ply")};

    // The named file has not been written yet, so the search fails. That gives an empty result and
    // a warning, not an exception.
    QCOMPARE(QCoro::waitFor(ResultRecording::recordResult(std::nullopt, dir.path(), args, QDateTime::currentDateTime(),
                                                          {}, &recorder, warn)),
             std::nullopt);
    QCOMPARE(warnings, QStringList{QStringLiteral("result record: no result file found")});

    QVERIFY(writeFile(dir.filePath(QStringLiteral("r_7000.ply")), "x"));
    ResultRecordFacts facts;
    facts.steps = 7000;
    const auto file = QCoro::waitFor(ResultRecording::recordResult(std::nullopt, dir.path(), args,
                                                                   QDateTime::currentDateTime(), facts, &recorder, warn));
    QCOMPARE(file, dir.filePath(QStringLiteral("r_7000.ply")));
    QCOMPARE(recorder.puts.size(), 1);
    // The test never set fileName, so recordResult must have filled it in from the file it found,
    // with the other facts passed on unchanged.
    QCOMPARE(recorder.puts.first().second.fileName, QStringLiteral("r_7000.ply"));
    QCOMPARE(recorder.puts.first().second.steps, 7000);

    recorder.fail = true;
    // The file is handed in directly this time, so the failure can only come from the recorder.
    // Its exception turns into a warning and an empty result.
    QCOMPARE(QCoro::waitFor(ResultRecording::recordResult(file, dir.path(), args, QDateTime::currentDateTime(), facts,
                                                          &recorder, warn)),
             std::nullopt);
    QCOMPARE(warnings.last(), QStringLiteral("failed to record result: registry is read-only"));
}

void TestStoppedResults::measureQualityStoresAndClearsTheHook()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r_7000.ply"));
    QVERIFY(writeFile(file, binaryPly(42)));
    FakeEvaluation evaluation;
    QStringList log;
    RecordedStopOffer stop;
    const auto figures = QCoro::waitFor(ResultRecording::measureQuality(
        file, dir.path(), &evaluation, [&log](const QString &t) { log << t; }, {}, stop));
    QVERIFY(figures);
    // The vertex count in the PLY header, 42, has to reach the evaluation as the expected number
    // of Gaussians.
    QCOMPARE(evaluation.expected, 42);
    QCOMPARE(evaluation.stored.size(), 1);
    QVERIFY(stop.offered);
    // Calling the stored function shows that the offered stop leads to the evaluation's cancel.
    QCoro::waitFor(stop.offered());
    QCOMPARE(evaluation.cancels, 1);
    QVERIFY(stop.withdrawals > 0);
    QCOMPARE(log, (QStringList{QStringLiteral("📊 Measuring quality with the training checkpoint..."),
                               QStringLiteral("📊 PSNR 27.46 dB · SSIM 0.9123 · 1,234,567 Gaussians")}));
}

void TestStoppedResults::measureQualitySkipAndFailure()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.ply"));
    QVERIFY(writeFile(file, binaryPly(1)));
    FakeEvaluation evaluation;
    evaluation.skip = QStringLiteral("no checkpoint for this result");
    QStringList log;
    QStringList warnings;
    RecordedStopOffer stop;
    auto jobLog = [&log](const QString &t) { log << t; };
    auto warn = [&warnings](const QString &t) { warnings << t; };
    QCOMPARE(QCoro::waitFor(ResultRecording::measureQuality(file, dir.path(), &evaluation, jobLog, warn, stop)).has_value(), false);
    // This is the only line, so a skip is decided before the measuring message is logged. It is no
    // warning either, as the warning list checked at the end holds just the later failure.
    QCOMPARE(log, QStringList{QStringLiteral("ℹ️ Quality metrics skipped: no checkpoint for this result")});

    evaluation.skip.reset();
    evaluation.failEvaluation = true;
    log.clear();
    QCOMPARE(QCoro::waitFor(ResultRecording::measureQuality(file, dir.path(), &evaluation, jobLog, warn, stop)).has_value(), false);
    // Only the last line is compared, since a measurement that gets as far as evaluating logs its
    // start first.
    QCOMPARE(log.last(), QStringLiteral("⚠️ Quality metrics failed: evaluation stopped"));
    QCOMPARE(warnings, QStringList{QStringLiteral("quality metrics after modeling: evaluation stopped")});
    QVERIFY(evaluation.stored.isEmpty());
    // The same offer serves both calls, and the total of two shows that it is withdrawn on the
    // skip and failure paths too, not just after success.
    QCOMPARE(stop.withdrawals, 2);
}

// Creates a QCoreApplication without any GUI, which provides the event loop that QCoro::waitFor
// needs.
QTEST_GUILESS_MAIN(TestStoppedResults)
#include "tst_stopped_results.moc"
