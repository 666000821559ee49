#include "pool_gate.h"
#include "test_profile.h"

#include "projects/log_controller.h"
#include "core/background_work.h"
#include "projects/project_controller.h"
#include "projects/task_timer_controller.h"
#include "projects/text_file_controller.h"
#include "shell/project_session_wiring.h"
#include "alignment/kept_alignments_reader.h"
#include "projects/training_restore.h"
#include "core/preferences_store.h"
#include "core/translations.h"
#include "core/log_manager.h"
#include "training/applied_training_settings.h"
#include "training/training_preset.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "inputs/frame_selection.h"
#include "core/service_container.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include "test_commands.h"

using zorv::test::testCommands;


using namespace zorv;
using zorv::test::readFile;
using zorv::test::TestProfile;
using zorv::test::writeFile;

namespace {

// Counts what the session asks of its collaborators: the frames, the mask sets, the queue's view
// and the kept alignments.
struct Recorder : ProjectFrames, ProjectMaskSets, ProjectQueueView, KeptAlignmentsReader {
    // Compared with a count taken after the first opening, so a test need not know how many resets
    // that opening made by itself.
    int resets = 0;
    mutable int keptReads = 0;  // read on the background pool, looked at once it is idle
    int queueReads = 0;
    int settles = 0;  // counted on the background pool, looked at once the opening is done
    QStringList thumbnails;
    QStringList keptMaskSets;
    // What openJobs() answers. Changing it tells the session nothing: a test follows the change
    // with queueChanged(), and the session sees the new value when it next reads the queue.
    std::optional<OpenJobsView> jobs;
    ImageSources sources;
    // When false, read() answers nothing, which stands for "could not be read" and differs from a
    // readable answer with no alignments in it.
    bool keptReadable = true;
    bool referencesKnown = true;
    std::function<int()> deleting;  // answers the number deleted; none: 1

    void setImageSources(const ImageSources &s) override { sources = s; }
    void setVideoFiles(const QStringList &) override {}
    void saveImageAsThumbnail(const QString &image) override { thumbnails.append(image); }
    void resetImages() override { ++resets; }
    void resetVideos() override {}

    // Keeps two outcomes apart: an empty optional says the references cannot be known, a list says
    // they are complete. Mixing them up would let mask sets that are still in use be deleted.
    std::optional<QStringList> namedByJobsAndResults(const QString &) override
    {
        if (!referencesKnown)
            return std::nullopt;
        return QStringList{QStringLiteral("mask_job"), QStringLiteral("mask_result")};
    }
    // Remembers the keep list of the latest call only. A test that sets `deleting` decides the
    // returned number itself and can count the calls that way.
    int deleteExcept(const QString &, const QStringList &keep) override
    {
        keptMaskSets = keep;
        return deleting ? deleting() : 1;
    }
    QString settleInterruptedLoad(const QString &) override
    {
        ++settles;
        return {};
    }

    // Counts before answering, so a read that finds no jobs view counts as well. The coalescing
    // test relies on this to tell one refresh from ten.
    std::optional<OpenJobsView> openJobs(const QString &) override
    {
        ++queueReads;
        return jobs;
    }

    std::optional<KeptAlignments> read(const QString &) const override
    {
        // Counted ahead of the readable check, so failed attempts are included and a count of zero
        // proves that nothing tried to read. The method is const, hence the mutable counter.
        ++keptReads;
        if (!keptReadable)
            return std::nullopt;
        // Two alignment ids, which is where the expected keptAlignmentCount() of 2 comes from;
        // "mask_a" must turn up in the keep list handed to deleteExcept().
        return KeptAlignments{QStringLiteral("a2"), {QStringLiteral("a2"), QStringLiteral("a1")},
                              {QStringLiteral("mask_a")}};
    }

    // Every side of the session served by this recorder, which outlives the session.
    ProjectSessionParts parts()
    {
        // Aliasing constructor over an empty shared_ptr: the pointer is usable but has no control
        // block, so dropping the last copy never deletes the recorder. It lives on the test's
        // stack, and an ordinary shared_ptr to it would try to free stack memory.
        const std::shared_ptr<Recorder> self(std::shared_ptr<Recorder>(), this);
        ProjectSessionParts p;
        p.frames = self;
        p.maskSets = self;
        p.queue = self;
        p.keptAlignments = self;
        return p;
    }
};

// Runs the opening to its end before returning, so a test can check the session on the next line.
// Mind the argument order: force comes last here, but before is360 and v2 in initializeProject().
void open(ProjectController &session, const QString &path, bool is360 = false, bool v2 = false, bool force = false)
{
    QCoro::waitFor(session.initializeProject(path, QStringLiteral("name"), 7, force, is360, v2));
}

// Settings of the built-in preset "Normal" with more steps: no built-in has these values.
TrainingSettings changedNormal()
{
    // Index 1 is the default choice of a fresh session, so these settings differ from the default
    // in value while still being traceable to it. The 12345 steps reappear in the planned result
    // name "_custom_12345.ply".
    const TrainingPreset normal = BuiltInPresets::forPlatform()[1];
    return normal.settings().withModeling(Json{{"--max-steps", "12345"}});
}

void writeStoredChoice(const QString &project, const std::optional<AppliedTrainingSettings> &stored)
{
    // Without a choice the file is still written, as an empty object: the project then has
    // metadata but no "trainingSettings" key, which is the case of nothing stored.
    Json metadata = Json::object();
    if (stored)
        metadata["trainingSettings"] = stored->toJson();
    QVERIFY(writeFile(project + QStringLiteral("/.project_metadata.json"), QByteArray::fromStdString(metadata.dump())));
}

// A file that does not parse and a file without the key both give an empty optional. Tests that
// need a stored choice therefore check the result before they use it.
std::optional<Json> storedChoice(const QString &project)
{
    const std::optional<Json> file = parseJson(readFile(project + QStringLiteral("/.project_metadata.json")));
    if (!file || !file->contains("trainingSettings"))
        return std::nullopt;
    return (*file)["trainingSettings"];
}

} // namespace

// Qt Test runs the private slots one by one, and a slot with a matching _data slot once per row.
// Sessions and recorders are local to a slot, so no state of theirs passes from one test or row to
// the next.
class TstProjectController : public QObject
{
    Q_OBJECT

private slots:
    void opensAStandardProject()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("Zorv/bridge"));
        // The folder numbers are picked so that the two orders disagree: as text "input10" sorts
        // before "input2", as numbers 2 comes before 10. The included list and the thumbnail check
        // below each depend on one of these orders.
        writeFile(project + QStringLiteral("/colmap/input/input2/b.jpg"), "x");
        writeFile(project + QStringLiteral("/colmap/input/input10/a.jpg"), "x");
        // An image in the old separate folder for excluded frames. Opening has to bring it into
        // the current scheme while still leaving it out of the included frames.
        writeFile(project + QStringLiteral("/excluded/input/input2/c.jpg"), "x");
        writeFile(project + QStringLiteral("/mask_sets/m1/x.png"), "x");
        Recorder recorder;
        ProjectController session(testCommands(), recorder.parts());

        open(session, project);
        QCOMPARE(session.projectPath(), project);
        QVERIFY(session.hasMetadata());
        QVERIFY(QFileInfo::exists(project + QStringLiteral("/.project_metadata.json")));
        // Legacy exclusions moved back and listed.
        QVERIFY(FrameInclusion::isActive(project));
        // Text order puts input10 first. c.jpg is missing although it belongs to input2, because
        // its earlier exclusion must survive the move.
        QCOMPARE(FrameInclusion::included(project), (QStringList{"input10/a.jpg", "input2/b.jpg"}));
        QCOMPARE(session.keptAlignmentCount(), 2);
        QVERIFY(session.hasDirectoryTree());
        QCOMPARE(session.directoryTree()->children.first().name, QStringLiteral("colmap"));
        QCOMPARE(recorder.sources.size(), std::size_t(2));
        // input2 ranks before input10 for the thumbnail, by number.
        QCOMPARE(recorder.thumbnails, QStringList{project + QStringLiteral("/colmap/input/input2/b.jpg")});
        // The order shows how the list is put together: names from jobs and results first, then
        // those the kept alignments use. All of them have to be in before anything is deleted.
        QCOMPARE(recorder.keptMaskSets, (QStringList{"mask_job", "mask_result", "mask_a"}));
        QCOMPARE(recorder.settles, 1);  // an interrupted mask load is settled once per opening
        // With nothing stored in the project, the choice falls to the default built-in at index 1,
        // and the session holds no custom settings.
        QCOMPARE(session.startOption(), 1);
        QVERIFY(!session.hasAppliedTraining());
        QVERIFY(!session.opening()->running());
    }

    // Opens both projects in one session with one recorder, so a single check for an empty list
    // covers both reasons for making no thumbnail.
    void existingThumbnailOrNoImageMakesNone()
    {
        TestProfile profile;
        const QString withThumb = profile.path(QStringLiteral("a"));
        writeFile(withThumb + QStringLiteral("/colmap/input/input1/a.jpg"), "x");
        // Lies in the project's root, next to a source image that would otherwise qualify. That
        // image makes sure it is the existing thumbnail, and not a lack of candidates, that stops
        // a new one.
        writeFile(withThumb + QStringLiteral("/.thumbnail_1700000000000.jpg"), "x");
        const QString empty = profile.path(QStringLiteral("b"));
        QDir().mkpath(empty);
        Recorder recorder;
        ProjectController session(testCommands(), recorder.parts());
        open(session, withThumb);
        open(session, empty);
        QVERIFY(recorder.thumbnails.isEmpty());
    }

    void damagedMetadataIsSetAsideAndReplaced()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        // The text is well-formed JSON, so what counts as damage here lies in the content and not
        // in the syntax. The project name serves as a marker to follow the old content by.
        writeFile(project + QStringLiteral("/.project_metadata.json"), R"({"videoFiles":[1],"projectName":"keep me"})");
        ProjectController session(testCommands());
        open(session, project);
        QVERIFY(session.hasMetadata());
        const std::optional<Json> fresh = parseJson(readFile(project + QStringLiteral("/.project_metadata.json")));
        QVERIFY(fresh);
        // The replacement starts afresh: even the readable project name is not carried over from
        // the damaged file.
        QVERIFY(!fresh->contains("projectName"));
        // The name starts with a dot, which makes the file hidden on Unix; without QDir::Hidden
        // the listing would come back empty there.
        const QStringList aside = QDir(project).entryList({QStringLiteral(".project_metadata.json.corrupt-*")},
                                                          QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        // The marker in the set-aside copy shows that the user's old content was kept and not
        // overwritten by the fresh file.
        QVERIFY(readFile(project + QLatin1Char('/') + aside.first()).contains("keep me"));
    }

    // Opening is one job: it runs from the call until the project has been read, and every run
    // ends with exactly one outcome, also when a reset or another opening overtakes it. Only a
    // finished read counts as a success, and being overtaken is no error the user should read.
    void openingIsOneJob_data()
    {
        // Names what happens while the first opening is held: empty for nothing, "reset" for a
        // reset, otherwise the folder of a second project to open. The outcomes are listed in the
        // order in which the runs end, and `opened` is the expected number of projectOpened
        // signals.
        QTest::addColumn<QString>("overtakenBy");
        QTest::addColumn<QList<bool>>("outcomes");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("openAtEnd");
        QTest::addRow("nothing: one success") << QString() << QList<bool>{true} << 1 << QStringLiteral("a");
        QTest::addRow("a reset: ends not ok, nothing open") << QStringLiteral("reset") << QList<bool>{false} << 0 << QString();
        QTest::addRow("another project: the first ends not ok, the second succeeds")
            << QStringLiteral("b") << QList<bool>{false, true} << 1 << QStringLiteral("b");
        // Opening the same project again while it is being read joins the run in progress: two
        // calls, but one outcome and one projectOpened signal.
        QTest::addRow("the same project again: one run, one success")
            << QStringLiteral("a") << QList<bool>{true} << 1 << QStringLiteral("a");
    }

    void openingIsOneJob()
    {
        QFETCH(QString, overtakenBy);
        QFETCH(QList<bool>, outcomes);
        QFETCH(int, opened);
        QFETCH(QString, openAtEnd);
        TestProfile profile;
        const QString a = profile.path(QStringLiteral("a"));
        const QString b = profile.path(QStringLiteral("b"));
        writeFile(a + QStringLiteral("/colmap/input/input1/a.jpg"), "x");
        writeFile(b + QStringLiteral("/colmap/input/input1/b.jpg"), "x");
        ProjectController session(testCommands());
        // Both spies are connected before anything starts, so an outcome sent early could not be
        // missed.
        QSignalSpy finished(session.opening(), &JobState::finished);
        QSignalSpy projectOpened(&session, &ProjectController::projectOpened);

        // The reading is held on its workers until the opening has been overtaken: unheld, quick
        // workers could end it before it awaits them, and it would be over before anything came.
        test::PoolGate gate;
        // Checked before the opening starts, since a gate that does not hold would let the race
        // described above back in.
        QVERIFY(gate.held());
        // A QCoro task runs at once up to its first suspension, so the job is already marked as
        // running when this call returns, before any event is processed.
        QCoro::Task<> first = session.initializeProject(a, QStringLiteral("a"), 1, false, false, false);
        QVERIFY(session.opening()->running());
        QCOMPARE(finished.size(), 0);
        // Filled only in the rows that open a second project. The task is kept so that it can be
        // awaited after the gate is released; awaiting it earlier would block on the held workers.
        std::optional<QCoro::Task<>> second;
        if (overtakenBy == QLatin1String("reset"))
            session.resetAllControllers();
        else if (!overtakenBy.isEmpty())
            second.emplace(session.initializeProject(profile.path(overtakenBy), overtakenBy, 2, false, false, false));
        // Has to come after the overtaking call and before the waits: released sooner, the first
        // opening might finish untouched; released later, the waits would never end.
        gate.release();
        if (second)
            QCoro::waitFor(std::move(*second));
        QCoro::waitFor(std::move(first));

        QVERIFY(!session.opening()->running());
        QList<bool> ended;
        // Collects the `ok` flag of every finished signal in order of arrival. For the row with
        // project b this gives false for the overtaken first run, then true for the second.
        for (const QList<QVariant> &signal : finished)
            ended.append(signal.first().value<JobOutcome>().ok);
        QCOMPARE(ended, outcomes);
        // Holds for the rows that end not ok too: being overtaken leaves no message behind.
        QCOMPARE(session.opening()->errorText(), QString());
        QCOMPARE(projectOpened.size(), opened);
        // An empty name stands for no open project, so it is compared with an empty string and not
        // turned into a path inside the profile.
        QCOMPARE(session.projectPath(), openAtEnd.isEmpty() ? QString() : profile.path(openAtEnd));
    }

    // Follows the reset counter through four openings: the first of a, a again, b, and b with
    // force. Only the last two add to the baseline, one each.
    void reopeningAndSwitching()
    {
        TestProfile profile;
        const QString a = profile.path(QStringLiteral("a"));
        const QString b = profile.path(QStringLiteral("b"));
        QDir().mkpath(a);
        QDir().mkpath(b);
        Recorder recorder;
        ProjectController session(testCommands(), recorder.parts());
        open(session, a);
        // The baseline for the later checks, taken after the first opening so that whatever it
        // reset does not matter.
        const int afterFirst = recorder.resets;
        QFuture<bool> applied = session.applyTraining(
            QStringLiteral("mine"), TrainingSettings(QStringLiteral("gsplat"), Json::object(), Json{{"max_steps", "1"}}));
        // The next opening of a is expected to find this choice in the metadata, so applying has
        // to be over before it starts.
        applied.waitForFinished();
        QVERIFY(session.hasAppliedTraining());

        open(session, a);  // same project, no force: nothing is reset
        QCOMPARE(recorder.resets, afterFirst);
        QVERIFY(session.hasAppliedTraining());  // restored from the metadata written above

        open(session, b);  // another project: reset first, then b's (empty) choice
        QCOMPARE(recorder.resets, afterFirst + 1);
        QVERIFY(!session.hasAppliedTraining());
        QCOMPARE(session.startOption(), 1);

        // b is already open, and without force this call would reset nothing, as with a above.
        // Force alone accounts for the second added reset.
        open(session, b, false, false, /*force=*/true);
        QCOMPARE(recorder.resets, afterFirst + 2);
    }

    void panoramaProjects()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("pano"));
        writeFile(project + QStringLiteral("/excluded/images/input1/a.jpg"), "x");
        Recorder recorder;
        ProjectController session(testCommands(), recorder.parts());
        open(session, project, /*is360=*/true);
        // Zero attempts, not merely zero results: a 360 project does not ask for kept alignments
        // at all, and so its history stays unset instead of empty.
        QCOMPARE(recorder.keptReads, 0);
        QVERIFY(!session.alignmentHistory());
        QVERIFY(!FrameInclusion::isActive(project));
        // A standard project has its old exclusions moved on opening; a 360 project must leave
        // them where they are, in line with FrameInclusion not being active for it.
        QVERIFY(QFileInfo::exists(project + QStringLiteral("/excluded/images/input1/a.jpg")));

        QVERIFY(!session.inputsLocked());
        // Set only after the opening, with the inputs seen unlocked just before, so the lock that
        // follows can only come from the refresh requested by queueChanged().
        recorder.jobs = OpenJobsView{{QStringLiteral("job1")}, 1, std::nullopt, false};
        session.queueChanged();
        QTRY_VERIFY(session.inputsLocked());

        ProjectController standard(testCommands(), recorder.parts());
        open(standard, profile.path(QStringLiteral("std")));
        // Waits until the job has reached this session before looking at the lock. Checked
        // earlier, "not locked" would also hold simply because the queue had not been read yet.
        QTRY_COMPARE(standard.openJobIds(), QStringList{"job1"});
        QVERIFY(!standard.inputsLocked());
    }

    void sourceImageFolder_data()
    {
        // The v2 flag is varied only for 360 projects, where it moves the source folder from
        // "images" back to the "input" of a standard project.
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("v2");
        QTest::addColumn<QString>("folder");
        QTest::addRow("standard") << false << false << "input";
        QTest::addRow("360 rig pipeline") << true << false << "images";
        QTest::addRow("360 equirectangular") << true << true << "input";
    }

    void sourceImageFolder()
    {
        QFETCH(bool, is360);
        QFETCH(bool, v2);
        QFETCH(QString, folder);
        TestProfile profile;
        ProjectController session(testCommands());
        // No images are written first, so the answer has to follow from the two flags and not from
        // what lies in the folder.
        open(session, profile.path(QStringLiteral("p")), is360, v2);
        QCOMPARE(session.sourceImageFolder(), folder);
    }

    void queueChangesCoalesceAndPhasesReloadTheTree()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        QDir().mkpath(project);
        Recorder recorder;
        ProjectController session(testCommands(), recorder.parts());
        open(session, project);
        // Lets refreshes still pending from the opening run first. Otherwise one of them could
        // land after the baseline is taken and be counted as part of the burst.
        QCoreApplication::processEvents();
        const int before = recorder.queueReads;
        // Ten notifications in a row without returning to the event loop must end in a single
        // queue read: if the count stood at 3 before, it has to be 4 afterwards, not 13.
        for (int i = 0; i < 10; ++i)
            session.queueChanged();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.queueReads, before + 1);

        // A reload starts with the kept alignments, read on the background pool: once the pool is
        // idle, every reload the refresh started has read them.
        const auto reloads = [&recorder] {
            backgroundPool()->waitForDone();
            return recorder.keptReads;
        };
        QSignalSpy trees(&session, &ProjectController::directoryTreeChanged);
        // Baseline of kept alignment reads with the pool idle. The later checks compare with it,
        // so reads made by the opening do not count as reloads.
        const int opened = reloads();
        // The job id is given twice, in the list and as the last field; together with the phase
        // "aligning" this makes the session report that the open project is running and
        // preprocessing.
        recorder.jobs = OpenJobsView{{QStringLiteral("j")}, std::nullopt, QStringLiteral("aligning"), false,
                                     QStringLiteral("j")};
        session.queueChanged();
        QTRY_VERIFY(session.isPreprocessing());
        QVERIFY(session.isRunningOpenProject());
        // The same job j goes from aligning to training. That step past the alignment is what
        // triggers the one reload counted below.
        recorder.jobs->runningPhase = QStringLiteral("training");
        session.queueChanged();
        QTRY_VERIFY(session.isModeling());
        QCOMPARE(reloads(), opened + 1);
        // The tree signal follows through the event loop after the pool has finished, hence the
        // polling. The spy has been listening since before the aligning phase, so a count of 1
        // also shows that entering that phase reloaded nothing.
        QTRY_COMPARE(trees.count(), 1);

        // An align-only job ending is not this watcher's to reload.
        recorder.jobs->runningPhase = QStringLiteral("aligning");
        // The phase is waited for between the changes. Without that, the two would coalesce into
        // one refresh and the session would never see "aligning" before "finished".
        session.queueChanged();
        QTRY_VERIFY(session.isPreprocessing());
        recorder.jobs->runningPhase = QStringLiteral("finished");
        session.queueChanged();
        QTRY_VERIFY(!session.isPreprocessing());
        QCOMPARE(reloads(), opened + 1);

        // Another job already training after one that was aligning: not a move past alignment.
        recorder.jobs = OpenJobsView{{QStringLiteral("k")}, std::nullopt, QStringLiteral("aligning"), false,
                                     QStringLiteral("k")};
        session.queueChanged();
        QTRY_VERIFY(session.isPreprocessing());
        // Read as phases alone this looks like the earlier step from aligning to training, but the
        // job id changes from k to m. The session must compare the job as well as the phase, or it
        // would reload for an alignment that did not end this way.
        recorder.jobs = OpenJobsView{{QStringLiteral("m")}, std::nullopt, QStringLiteral("training"), false,
                                     QStringLiteral("m")};
        session.queueChanged();
        QTRY_VERIFY(session.isModeling());
        QCOMPARE(reloads(), opened + 1);
    }

    void presetButtonCycles()
    {
        TestProfile profile;
        ProjectController session(testCommands());
        open(session, profile.path(QStringLiteral("p")));
        // The custom option sits directly after the last built-in, so its index is also the number
        // of built-ins and thus the length of one full round.
        const int count = session.customStartOption();
        QVERIFY(count >= 2);
        QList<int> seen;
        for (int i = 0; i < count; ++i) {
            QCoro::waitFor(session.changeStartOption());
            seen.append(session.startOption());
        }
        QList<int> expected;
        // The session starts at 1, so a round begins at 2, wraps to 0 and ends back at 1. With
        // three built-ins the expected list is 2, 0, 1; with four it is 2, 3, 0, 1.
        for (int i = 2; i < count; ++i)
            expected.append(i);
        expected << 0 << 1;
        QCOMPARE(seen, expected);
        QCOMPARE(session.lastBuiltInIndex(), 1);
        // Each press may queue a save. Waiting for the chain makes sure the file holds the last
        // choice and not one from the middle of the round.
        session.metadataSaveChain().waitForFinished();
        const std::optional<Json> stored =
            parseJson(readFile(profile.path(QStringLiteral("p/.project_metadata.json"))));
        // After a full round the stored id is the default's again, written out by the last press
        // and not just left at its initial value.
        QCOMPARE(toQt((*stored)["trainingSettings"]["presetId"].get<std::string>()),
                 BuiltInPresets::forPlatform()[1].id());
    }

    void presetButtonAsksWhenCustom_data()
    {
        // 0 is cancel and 1 is ok in the order of the dialog's buttons; closing the dialog without
        // a button has a value of its own and must act like cancel. A startOption of -1 means the
        // custom settings stay.
        QTest::addColumn<int>("answer");  // button index pressed
        QTest::addColumn<int>("startOption");
        QTest::addRow("ok switches to the first built-in") << 1 << 0;
        QTest::addRow("cancel keeps the custom settings") << 0 << -1;
        QTest::addRow("dismissed keeps the custom settings") << int(kChoiceDismissed) << -1;
    }

    void presetButtonAsksWhenCustom()
    {
        QFETCH(int, answer);
        QFETCH(int, startOption);
        TestProfile profile;
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        int asked = 0;
        // Answers within the call itself, so no window is needed and the waiting coroutine gets
        // its reply straight away. The counter is captured by reference to be checked afterwards.
        dialogs.setPresenter([&asked, answer](const ChoiceRequest &, std::function<void(int)> reply) {
            ++asked;
            reply(answer);
        });
        ProjectSessionParts parts;
        // Passed as a plain pointer that the session does not own: the dialog service and its host
        // are declared earlier and so are destroyed after the session. The other parts keep their
        // defaults.
        parts.dialogs = &dialogs;
        ProjectController session(testCommands(), parts);
        open(session, profile.path(QStringLiteral("p")));
        QFuture<bool> applied = session.applyTraining(
            std::nullopt, TrainingSettings(QStringLiteral("gsplat"), Json::object(), Json{{"max_steps", "5"}}));
        applied.waitForFinished();
        // Precondition of the case under test: the button asks only when custom settings would be
        // lost.
        QCOMPARE(session.startOption(), session.customStartOption());
        QCoro::waitFor(session.changeStartOption());
        QCOMPARE(asked, 1);
        if (startOption < 0) {
            QVERIFY(session.hasAppliedTraining());
            QCOMPARE(session.startOption(), session.customStartOption());
        } else {
            // After ok the choice is built-in 0. The last built-in was 1, so plain cycling would
            // have led to 2: leaving custom settings starts the round over and does not continue
            // it.
            QVERIFY(!session.hasAppliedTraining());
            QCOMPARE(session.startOption(), startOption);
            QCOMPARE(session.lastBuiltInIndex(), startOption);
        }
    }

    void choicesSnapToBuiltInsAndRestore()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        const TrainingPreset detail = BuiltInPresets::forPlatform()[2];
        ProjectController session(testCommands());
        open(session, project);

        // Settings equal to a built-in preset select it instead of being stored as custom.
        session.applyTraining(detail.id(), detail.settings()).waitForFinished();
        QVERIFY(!session.hasAppliedTraining());
        QCOMPARE(session.startOption(), 2);
        // An empty label is how the session says that a built-in is selected; custom settings give
        // a non-empty one, as the end of this test shows.
        QVERIFY(session.trainingButtonLabel().isEmpty());

        // Reopening restores the built-in preset named with its exact values.
        ProjectController reopened(testCommands());
        // A second controller shares no memory with the first, so finding Detail selected proves
        // that the choice went through the project's metadata.
        open(reopened, project);
        QCOMPARE(reopened.startOption(), 2);
        QVERIFY(!reopened.hasAppliedTraining());

        // The same id with changed values opens as custom settings.
        const TrainingSettings changed = detail.settings().withModel(
            detail.settings().model() == QLatin1String("gsplat") ? QStringLiteral("kelvra") : QStringLiteral("gsplat"));
        // The model was swapped for the other of two names, so the values differ from Detail's
        // whichever of the two it uses. The id is still Detail's, which leaves the values alone to
        // decide that this is custom.
        reopened.applyTraining(detail.id(), changed).waitForFinished();
        ProjectController third(testCommands());
        open(third, project);
        QVERIFY(third.hasAppliedTraining());
        QCOMPARE(third.startOption(), third.customStartOption());
        // The id outlives the change of values: custom settings remember which preset they were
        // derived from.
        QCOMPARE(third.currentTraining().first, std::optional<QString>(detail.id()));
        QVERIFY(!third.trainingButtonLabel().isEmpty());
    }

    void restoreDecision_data()
    {
        // When false, the next two columns are ignored and the decision is made on an empty
        // optional.
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("presetId");
        QTest::addColumn<int>("settingsOf");  // built-in whose settings are stored; -1 changed Normal
        QTest::addColumn<int>("builtInIndex");  // -1: custom
        QTest::addRow("nothing stored gives the default") << false << QString() << 0 << 1;
        QTest::addRow("a built-in's exact values give its index") << true << "built-in:detail" << 2 << 2;
        QTest::addRow("changed values are custom") << true << "built-in:normal" << -1 << -1;
        QTest::addRow("built-in values under another id are custom") << true << "user:mine" << 2 << -1;
    }

    void restoreDecision()
    {
        QFETCH(bool, stored);
        QFETCH(QString, presetId);
        QFETCH(int, settingsOf);
        QFETCH(int, builtInIndex);
        const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
        std::optional<AppliedTrainingSettings> applied;
        if (stored) {
            // A negative index picks the changed Normal settings instead of reading the built-in
            // list, where it would be out of range.
            applied = AppliedTrainingSettings(presetId, settingsOf < 0 ? changedNormal() : builtIns[settingsOf].settings(),
                                              QDateTime::currentDateTime());
        }
        const TrainingRestore restore = TrainingRestore::decide(applied);
        // Both sides are booleans, so equality with the negated one holds exactly when one result
        // is set and the other is not. Callers can then test either one to know which case they
        // have.
        QCOMPARE(restore.builtInIndex.has_value(), !restore.customSettings.has_value());  // exactly one
        // An absent index becomes -1, the marker the data rows use for custom, so one comparison
        // covers both kinds of outcome.
        QCOMPARE(restore.builtInIndex.value_or(-1), builtInIndex);
        // Custom settings must come back unchanged, with id, values and time, which comparing the
        // whole JSON covers in one go.
        if (builtInIndex < 0)
            QVERIFY(restore.customSettings->toJson() == applied->toJson());
    }

    // No project is opened here: the default has to be in place from construction, before any
    // metadata could supply a choice.
    void aFreshSessionUsesTheDefaultBuiltIn()
    {
        ProjectController session(testCommands());
        const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
        QCOMPARE(session.currentTraining().first, std::optional<QString>(builtIns[1].id()));
        QVERIFY(session.currentTraining().second.sameValuesAs(builtIns[1].settings()));
        QCOMPARE(session.startOption(), 1);
    }

    void applyingSettingsFromTheDialog_data()
    {
        QTest::addColumn<QString>("presetId");  // empty: none
        QTest::addColumn<int>("settingsOf");    // built-in whose settings are given; -1 changed Normal
        QTest::addColumn<bool>("earlierRelease");
        QTest::addColumn<int>("startOption");   // -1: custom
        QTest::addRow("exact built-in values select it") << "built-in:detail" << 2 << false << 2;
        // The index in this row is only a placeholder, as the test replaces the settings with the
        // older values. They must still be recognised as belonging to Quick.
        QTest::addRow("an earlier release's values select it") << "built-in:quick" << 0 << true << 0;
        QTest::addRow("changed values stay custom") << "built-in:normal" << -1 << false << -1;
        // The values are exactly those of built-in 2, yet without an id they are not matched to
        // it: selecting a built-in takes both the id and the values.
        QTest::addRow("built-in values without a preset id stay custom") << "" << 2 << false << -1;
        QTest::addRow("a user preset stays custom") << "user:mine" << -1 << false << -1;
    }

    void applyingSettingsFromTheDialog()
    {
        QFETCH(QString, presetId);
        QFETCH(int, settingsOf);
        QFETCH(bool, earlierRelease);
        QFETCH(int, startOption);
        const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
        TrainingSettings settings = settingsOf < 0 ? changedNormal() : builtIns[settingsOf].settings();
        if (earlierRelease)  // the values "Quick" had before its alignment limits were added
            settings = TrainingSettings(QStringLiteral("default"),
                                        Json{{"feature_extractor", {{"SiftExtraction.max_num_features", "4096"}}}},
                                        Json{{"--max-steps", "3000"}});
        // The data table cannot hold an absent id, so an empty string stands for it and is turned
        // into an empty optional here.
        const std::optional<QString> id = presetId.isEmpty() ? std::nullopt : std::optional<QString>(presetId);

        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        ProjectController session(testCommands());
        open(session, project);
        session.applyTraining(id, settings).waitForFinished();
        // Applying and saving are waited for separately, since the file is read on the next line.
        session.metadataSaveChain().waitForFinished();
        // Has to be called before the local variable named storedChoice is declared below, which
        // hides the helper function for the rest of this scope.
        const std::optional<Json> stored = storedChoice(project);
        QVERIFY(stored);
        const std::optional<AppliedTrainingSettings> storedChoice = AppliedTrainingSettings::fromJson(*stored);
        QVERIFY(storedChoice);
        if (startOption < 0) {
            QVERIFY(session.hasAppliedTraining());
            QCOMPARE(session.startOption(), session.customStartOption());
            // Custom settings do not move the remembered built-in: it stays at 1, where the
            // session started.
            QCOMPARE(session.lastBuiltInIndex(), 1);
            // The id is kept as given, a user preset's or none at all, both in the session and in
            // the file.
            QCOMPARE(session.currentTraining().first, id);
            QCOMPARE(storedChoice->presetId(), id);
            QVERIFY(storedChoice->settings().sameValuesAs(settings));
            // The preset store is not opened by applying: every custom choice reads "custom".
            QCOMPARE(session.trainingButtonLabel(), Translations::text(QStringLiteral("training_preset_label_custom")));
        } else {
            QVERIFY(session.trainingButtonLabel().isEmpty());
            QVERIFY(!session.hasAppliedTraining());
            QCOMPARE(session.startOption(), startOption);
            QCOMPARE(session.lastBuiltInIndex(), startOption);
            // The preset's own id and current values are remembered, not the given ones.
            QCOMPARE(storedChoice->presetId(), std::optional<QString>(builtIns[startOption].id()));
            // Matters most for the earlier release row: the values passed in had 3000 steps and no
            // alignment limits, while the file must hold what Quick stands for now.
            QVERIFY(storedChoice->settings().sameValuesAs(builtIns[startOption].settings()));
        }
    }

    void restoringTheStoredChoice_data()
    {
        QTest::addColumn<int>("stored");  // 0 none, 1 Detail's values, 2 Normal changed, 3 unknown align key
        QTest::addColumn<int>("startOption");  // -1: custom
        QTest::addColumn<QString>("warning");
        QTest::addRow("nothing stored opens with the default") << 0 << 1 << "";
        QTest::addRow("a built-in with its exact values") << 1 << 2 << "";
        QTest::addRow("the same id with changed values opens as custom") << 2 << -1 << "";
        QTest::addRow("cleaned custom settings warn and use the cleaned values")
            << 3 << -1 << "restore training settings: Align: unknown setting \"feature_extractor.Bogus.key\"";
    }

    void restoringTheStoredChoice()
    {
        QFETCH(int, stored);
        QFETCH(int, startOption);
        QFETCH(QString, warning);
        TestProfile profile;
        // The row with the unknown key looks for its warning in the session's log file, so logging
        // has to be running before the project is opened.
        LogManager::instance().initialize();
        const QString project = profile.path(QStringLiteral("p"));
        const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
        // A fixed moment, so that a restored choice carrying the time of the opening instead of
        // the stored one would be noticed.
        const QDateTime appliedAt(QDate(2026, 10, 1), QTime(12, 0), Qt::UTC);
        std::optional<AppliedTrainingSettings> choice;
        if (stored == 1)
            choice = AppliedTrainingSettings(builtIns[2].id(), builtIns[2].settings(), appliedAt);
        if (stored == 2)
            choice = AppliedTrainingSettings(builtIns[1].id(), changedNormal(), appliedAt);
        // Takes a copy of Normal's align settings and adds one key no setting has. The rest equals
        // the built-in, so without the extra key this would have been restored as index 1.
        if (stored == 3) {
            Json align = builtIns[1].settings().align();
            align["feature_extractor"]["Bogus.key"] = "1";
            const TrainingSettings &normal = builtIns[1].settings();
            choice = AppliedTrainingSettings(builtIns[1].id(), TrainingSettings(normal.model(), align, normal.modeling()),
                                             appliedAt);
        }
        writeStoredChoice(project, choice);
        // Snapshot taken before any session touches the folder; the last check of the test
        // compares the file with it.
        const std::optional<Json> before = storedChoice(project);

        // Another project's custom choice is cleared before this one's is read.
        ProjectController session(testCommands());
        // Leaves a custom choice in the session on purpose. If it leaked into the next project,
        // the rows expecting a built-in would find custom settings.
        open(session, profile.path(QStringLiteral("other")));
        session.applyTraining(std::nullopt, changedNormal()).waitForFinished();
        open(session, project);

        if (startOption < 0) {
            QVERIFY(session.hasAppliedTraining());
            QCOMPARE(session.startOption(), session.customStartOption());
            // The stored time is taken over, so restoring does not pass for applying the settings
            // anew.
            QCOMPARE(session.appliedTraining()->appliedAt(), appliedAt);
            QCOMPARE(session.currentTraining().first, choice->presetId());
        } else {
            QVERIFY(!session.hasAppliedTraining());
            QCOMPARE(session.startOption(), startOption);
        }
        if (stored == 2) {  // restoring opened the preset store: the label names the preset it came from
            QCOMPARE(session.trainingButtonLabel(),
                     Translations::text(QStringLiteral("training_preset_label_modified"), {{QStringLiteral("name"), builtIns[1].name()}}));
        }
        if (stored == 3) {
            // The unknown key is dropped from the settings in use, while the final check shows
            // that it stays in the file.
            QVERIFY(!session.currentTraining().second.align().at("feature_extractor").contains("Bogus.key"));
            // Polled, as the warning may reach the log file a little after the opening has
            // returned.
            QTRY_VERIFY(QString::fromUtf8(readFile(LogManager::instance().currentSessionFile())).contains(warning));
        }
        // Restoring never writes: the file keeps what was stored until the next change.
        QCOMPARE(storedChoice(project), before);
    }

    void planningTheLaunch_data()
    {
        // Presses start from the default at index 1, so one press leads to 2. For the Detail row
        // only the start of the label is compared, which leaves its step count open.
        QTest::addColumn<int>("presses");  // of the preset button
        QTest::addColumn<bool>("custom");
        QTest::addColumn<int>("builtInIndex");
        QTest::addColumn<QString>("label");
        QTest::addRow("the default choice") << 0 << false << 1 << "_normal_7000.ply";
        QTest::addRow("after one press of the preset button") << 1 << false << 2 << "_detail_";
        QTest::addRow("custom settings from a built-in") << 0 << true << -1 << "_custom_12345.ply";
    }

    void planningTheLaunch()
    {
        QFETCH(int, presses);
        QFETCH(bool, custom);
        QFETCH(int, builtInIndex);
        QFETCH(QString, label);
        TestProfile profile;
        // The space in the name is deliberate: the path has to arrive as one argument, which the
        // comparisons with the whole path would reveal.
        const QString project = profile.path(QStringLiteral("my project"));
        ProjectController session(testCommands());
        open(session, project);
        for (int i = 0; i < presses; ++i)
            QCoro::waitFor(session.changeStartOption());
        // Normal's id with changed values: the plan must treat it as custom, with no built-in
        // index and the label "custom" in place of the preset's name.
        if (custom)
            session.applyTraining(BuiltInPresets::forPlatform()[1].id(), changedNormal()).waitForFinished();

        const TrainingLaunchResult result = QCoro::waitFor(session.planTrainingLaunch());
        // Shows the planner's own error text if there is no plan, and ends the test before the
        // plan is dereferenced below.
        QVERIFY2(result.plan, qPrintable(result.error));
        QCOMPARE(result.plan->builtInIndex, builtInIndex);
        const QStringList &args = result.plan->modelingArgs;
        // Takes the argument that follows the flag. If the flag were missing, indexOf() would give
        // -1 and value(0) the first argument, so the comparison fails without reading out of
        // range.
        QCOMPARE(args.value(args.indexOf(QStringLiteral("--data-dir")) + 1), project + QStringLiteral("/colmap"));
        QVERIFY2(args.value(args.indexOf(QStringLiteral("--result-ply-name")) + 1).contains(label),
                 qPrintable(args.join(u' ')));
        // value() gives an empty string when the list is too short, so a missing argument shows up
        // as a failed comparison and not as a crash.
        QCOMPARE(result.plan->colmapArgs.value(1), project + QStringLiteral("/colmap"));
    }

    void theWorkspaceControllersFollowTheSession()
    {
        TestProfile profile;
        // The container is one instance for the whole process, so what is registered here would
        // outlast the test; the removals at the end undo it.
        ServiceContainer &services = ServiceContainer::instance();
        // The log and the timer are registered before the session is attached, so that attaching
        // can find them and tie them to the session's resets.
        LogController *log = services.emplace<LogController>(testCommands());
        TaskTimerController *timer = services.emplace<TaskTimerController>();
        ProjectController *session = attachProjectSession(services);
        QVERIFY(session);
        QCOMPARE(services.find<ProjectController>(), session);

        open(*session, profile.path(QStringLiteral("a")));
        // The alignment history's reader is installed: a project without kept alignments has an
        // empty history, not an unknown one.
        QVERIFY(session->alignmentHistory());
        QCOMPARE(session->keptAlignmentCount(), 0);
        log->addLog(QStringLiteral("aligning a"));
        timer->startTask();
        QVERIFY(timer->running());
        open(*session, profile.path(QStringLiteral("a")));  // the same project: nothing resets
        QVERIFY(!log->log().isEmpty());
        QVERIFY(timer->running());
        // Opening another project resets the session, and the log and timer must follow. The
        // reopening of a just before shows that an opening without a reset leaves them alone.
        open(*session, profile.path(QStringLiteral("b")));
        QVERIFY(log->log().isEmpty());
        QVERIFY(!timer->running());

        // A second registration keeps the session and the controllers it was made with.
        QCOMPARE(attachProjectSession(services), session);
        log->addLog(QStringLiteral("aligning b"));
        // Repeats the log check after the second registration, to show that the session is still
        // tied to the same log controller.
        session->resetAllControllers();
        QVERIFY(log->log().isEmpty());

        // The session goes first because it acts on the other controllers when it resets. The raw
        // pointers held above must not be used from here on.
        services.remove<ProjectController>();
        services.remove<TextFileController>();
        services.remove<TaskTimerController>();
        services.remove<LogController>();
    }

    void maskSetCleanUpNeedsEveryReference_data()
    {
        // The unreadable rows each break one source of references. The last row also has
        // unreadable kept alignments but still cleans, since a 360 project does not read them.
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("keptReadable");
        QTest::addColumn<bool>("resultsReader");
        QTest::addColumn<bool>("cleans");
        QTest::addRow("every reference known") << false << true << true << true;
        QTest::addRow("kept alignments unreadable") << false << false << true << false;
        QTest::addRow("no reader of result records") << false << true << false << false;
        QTest::addRow("a 360 project has no kept alignments") << true << false << true << true;
    }

    void maskSetCleanUpNeedsEveryReference()
    {
        QFETCH(bool, is360);
        QFETCH(bool, keptReadable);
        QFETCH(bool, resultsReader);
        QFETCH(bool, cleans);
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        writeFile(project + QStringLiteral("/mask_sets/m1/x.png"), "x");
        Recorder recorder;
        recorder.keptReadable = keptReadable;
        recorder.referencesKnown = resultsReader;
        int cleanUps = 0;
        // Runs in place of the recorder's fixed answer and returns the running count, so the
        // number of clean-ups can be checked after the opening.
        recorder.deleting = [&cleanUps] { return ++cleanUps; };
        ProjectController session(testCommands(), recorder.parts());
        open(session, project, is360);
        // With a reference source missing, the clean-up has to be left out altogether: running it
        // with a shorter keep list would delete sets that something still uses. When it does run,
        // it does so once per opening.
        QCOMPARE(cleanUps, cleans ? 1 : 0);
    }

    void keyboardGuidePreference()
    {
        TestProfile profile;
        // Declared before the session, which is handed only its address and must not outlive it.
        // The file lies in the test's profile.
        PreferencesStore preferences(profile.path(QStringLiteral("prefs.ini")));
        ProjectController session(testCommands());
        session.setPreferences(&preferences);
        QVERIFY(!session.getKeyboardGuideDontShowPreference());
        // The two flags are opposites: saving "don't show" as true hides the guide in the running
        // session at once and also stores the preference.
        session.saveKeyboardGuidePreference(true);
        QVERIFY(!session.showKeyboardGuide());
        QVERIFY(session.getKeyboardGuideDontShowPreference());

        // A reset shows the guide again until the opening reads the preference back.
        open(session, profile.path(QStringLiteral("a")));
        QVERIFY(!session.showKeyboardGuide());
        // Only the session's own flag goes back to showing the guide. The stored preference is
        // untouched, which is why opening b hides the guide again.
        session.resetAllControllers();
        QVERIFY(session.showKeyboardGuide());
        open(session, profile.path(QStringLiteral("b")));
        QVERIFY(!session.showKeyboardGuide());
    }
};

// Provides a QCoreApplication without any GUI, enough for the event loop that the coroutines and
// polling checks need. The .moc include that follows is required because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstProjectController)
#include "tst_project_controller.moc"
