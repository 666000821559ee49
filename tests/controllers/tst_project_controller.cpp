/*
 * Opens project folders made in a TestProfile with ProjectController and checks what the session
 * restores, resets, saves and asks of its collaborators. A Recorder supplies the hooks: they count
 * calls, keep what they were given and answer with fixed values or ones the test sets. Hooks go in
 * before open, which blocks until initializeProject is done. Results are then read from the
 * session, the recorder and the .project_metadata.json file, and some tests open a folder again to
 * see that a choice comes back from disk. Changes announced with queueChanged take effect later,
 * through the event loop.
 */
#include "test_profile.h"

#include "controllers/project_controller.h"
#include "models/training_preset.h"
#include "services/choice_dialog.h"
#include "services/frame_selection.h"
#include "util/service_container.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using zorv::test::readFile;
using zorv::test::TestProfile;
using zorv::test::writeFile;

namespace {

// Counts what the session asks of its collaborators.
struct Recorder {
    int resets = 0;
    int keptReads = 0;
    int queueReads = 0;
    QStringList thumbnails;
    QStringList keptMaskSets;
    std::optional<OpenJobsView> jobs;
    ImageSources sources;

    // The lambdas hold a pointer to this recorder, so it must outlive the session that gets them.
    // The tests declare the recorder before the controller, which makes it the later one to be
    // destroyed.
    ProjectSessionHooks hooks()
    {
        ProjectSessionHooks h;
        h.resetImages = [this] { ++resets; };
        h.readKeptAlignments = [this](const QString &) -> std::optional<KeptAlignments> {
            ++keptReads;
            return KeptAlignments{QStringLiteral("a2"), {QStringLiteral("a2"), QStringLiteral("a1")},
                                  {QStringLiteral("mask_a")}};
        };
        h.setImageSources = [this](const ImageSources &s) { sources = s; };
        h.saveImageAsThumbnail = [this](const QString &image) { thumbnails.append(image); };
        h.maskSetsNamedByJobs = [](const QString &) { return QStringList{QStringLiteral("mask_job")}; };
        h.deleteMaskSetsExcept = [this](const QString &, const QStringList &keep) {
            keptMaskSets = keep;
            return 1;
        };
        h.openJobs = [this](const QString &) {
            ++queueReads;
            return jobs;
        };
        return h;
    }
};

// Runs the whole opening to its end before returning. The flags are in a different order from
// initializeProject, where force comes before is360 and v2, so take care when changing either
// list.
void open(ProjectController &session, const QString &path, bool is360 = false, bool v2 = false, bool force = false)
{
    QCoro::waitFor(session.initializeProject(path, QStringLiteral("name"), 7, force, is360, v2));
}

} // namespace

class TstProjectController : public QObject
{
    Q_OBJECT

private slots:
    void opensAStandardProject()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("Zorv/bridge"));
        writeFile(project + QStringLiteral("/colmap/input/input2/b.jpg"), "x");
        writeFile(project + QStringLiteral("/colmap/input/input10/a.jpg"), "x");
        writeFile(project + QStringLiteral("/excluded/input/input2/c.jpg"), "x");
        writeFile(project + QStringLiteral("/mask_sets/m1/x.png"), "x");
        Recorder recorder;
        ProjectController session;
        session.setHooks(recorder.hooks());

        open(session, project);
        QCOMPARE(session.projectPath(), project);
        QVERIFY(session.hasMetadata());
        QVERIFY(QFileInfo::exists(project + QStringLiteral("/.project_metadata.json")));
        // Legacy exclusions moved back and listed.
        QVERIFY(FrameInclusion::isActive(project));
        // The list is in text order, where input10 comes before input2. c.jpg was moved back from
        // the excluded folder but stays out of this list.
        QCOMPARE(FrameInclusion::included(project), (QStringList{"input10/a.jpg", "input2/b.jpg"}));
        QCOMPARE(session.keptAlignmentCount(), 2);
        QVERIFY(session.hasDirectoryTree());
        QCOMPARE(session.directoryTree()->children.first().name, QStringLiteral("colmap"));
        QCOMPARE(recorder.sources.size(), std::size_t(2));
        // input2 ranks before input10 for the thumbnail, by number.
        QCOMPARE(recorder.thumbnails, QStringList{project + QStringLiteral("/colmap/input/input2/b.jpg")});
        // Two origins are merged into the sets that must survive: mask_job from the jobs and
        // mask_a from the kept alignments. A set missing from this list, such as m1 on disk, is
        // open to deletion.
        QCOMPARE(recorder.keptMaskSets, (QStringList{"mask_job", "mask_a"}));
        QCOMPARE(session.startOption(), 1);
        QVERIFY(!session.hasAppliedTraining());
        QVERIFY(!session.isOpening());
    }

    void existingThumbnailOrNoImageMakesNone()
    {
        TestProfile profile;
        const QString withThumb = profile.path(QStringLiteral("a"));
        writeFile(withThumb + QStringLiteral("/colmap/input/input1/a.jpg"), "x");
        // A thumbnail file in the project root is enough to stop a new one from being made,
        // although a picture is there to make it from. The second project is the opposite case: no
        // thumbnail and no picture.
        writeFile(withThumb + QStringLiteral("/.thumbnail_1700000000000.jpg"), "x");
        const QString empty = profile.path(QStringLiteral("b"));
        QDir().mkpath(empty);
        Recorder recorder;
        ProjectController session;
        session.setHooks(recorder.hooks());
        open(session, withThumb);
        open(session, empty);
        QVERIFY(recorder.thumbnails.isEmpty());
    }

    void damagedMetadataIsSetAsideAndReplaced()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        // This is valid JSON, but videoFiles holds a number, and that makes the whole file count
        // as damaged. The readable projectName is not carried over to the new file; it survives in
        // the copy set aside.
        writeFile(project + QStringLiteral("/.project_metadata.json"), R"({"videoFiles":[1],"projectName":"keep me"})");
        ProjectController session;
        open(session, project);
        QVERIFY(session.hasMetadata());
        const std::optional<Json> fresh = parseJson(readFile(project + QStringLiteral("/.project_metadata.json")));
        QVERIFY(fresh);
        QVERIFY(!fresh->contains("projectName"));
        const QStringList aside = QDir(project).entryList({QStringLiteral(".project_metadata.json.corrupt-*")},
                                                          QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QVERIFY(readFile(project + QLatin1Char('/') + aside.first()).contains("keep me"));
    }

    void reopeningAndSwitching()
    {
        TestProfile profile;
        const QString a = profile.path(QStringLiteral("a"));
        const QString b = profile.path(QStringLiteral("b"));
        QDir().mkpath(a);
        QDir().mkpath(b);
        Recorder recorder;
        ProjectController session;
        session.setHooks(recorder.hooks());
        open(session, a);
        const int afterFirst = recorder.resets;
        QFuture<bool> applied = session.applyTraining(
            QStringLiteral("mine"), TrainingSettings(QStringLiteral("gsplat"), Json::object(), Json{{"max_steps", "1"}}));
        // The choice has to be on disk before the project is opened again, since the reopen below
        // reads it from the metadata.
        applied.waitForFinished();
        QVERIFY(session.hasAppliedTraining());

        open(session, a);  // same project, no force: nothing is reset
        QCOMPARE(recorder.resets, afterFirst);
        QVERIFY(session.hasAppliedTraining());  // restored from the metadata written above

        open(session, b);  // another project: reset first, then b's (empty) choice
        QCOMPARE(recorder.resets, afterFirst + 1);
        QVERIFY(!session.hasAppliedTraining());
        QCOMPARE(session.startOption(), 1);

        open(session, b, false, false, /*force=*/true);
        QCOMPARE(recorder.resets, afterFirst + 2);
    }

    void panoramaProjects()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("pano"));
        writeFile(project + QStringLiteral("/excluded/images/input1/a.jpg"), "x");
        Recorder recorder;
        ProjectController session;
        session.setHooks(recorder.hooks());
        open(session, project, /*is360=*/true);
        // Panorama projects skip the kept alignments: the hook is not called and there is no
        // history. The old excluded folder also stays as it is, whereas a standard project has its
        // exclusions moved back into the input.
        QCOMPARE(recorder.keptReads, 0);
        QVERIFY(!session.alignmentHistory());
        QVERIFY(!FrameInclusion::isActive(project));
        QVERIFY(QFileInfo::exists(project + QStringLiteral("/excluded/images/input1/a.jpg")));

        QVERIFY(!session.inputsLocked());
        recorder.jobs = OpenJobsView{{QStringLiteral("job1")}, 1, std::nullopt, false};
        session.queueChanged();
        QTRY_VERIFY(session.inputsLocked());

        ProjectController standard;
        standard.setHooks(recorder.hooks());
        // Shares the recorder, so it sees the same open job as the panorama session, and it learns
        // of it from the opening itself, without a queueChanged call. The standard project still
        // does not lock its inputs; that is the difference under test.
        open(standard, profile.path(QStringLiteral("std")));
        QTRY_COMPARE(standard.openJobIds(), QStringList{"job1"});
        QVERIFY(!standard.inputsLocked());
    }

    void sourceImageFolder_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("v2");
        QTest::addColumn<QString>("folder");
        QTest::addRow("standard") << false << false << "input";
        QTest::addRow("360 rig pipeline") << true << false << "images";
        // v2 decides between the folders of a 360 project: without it images, with it input, the
        // same as for a standard project.
        QTest::addRow("360 equirectangular") << true << true << "input";
    }

    void sourceImageFolder()
    {
        QFETCH(bool, is360);
        QFETCH(bool, v2);
        QFETCH(QString, folder);
        TestProfile profile;
        ProjectController session;
        open(session, profile.path(QStringLiteral("p")), is360, v2);
        QCOMPARE(session.sourceImageFolder(), folder);
    }

    void queueChangesCoalesceAndPhasesReloadTheTree()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        QDir().mkpath(project);
        Recorder recorder;
        ProjectController session;
        session.setHooks(recorder.hooks());
        open(session, project);
        // Lets a queue read left over from opening happen now; otherwise it would be counted along
        // with the one under test.
        QCoreApplication::processEvents();
        const int before = recorder.queueReads;
        for (int i = 0; i < 10; ++i)
            session.queueChanged();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.queueReads, before + 1);

        QSignalSpy trees(&session, &ProjectController::directoryTreeChanged);
        recorder.jobs = OpenJobsView{{QStringLiteral("j")}, std::nullopt, QStringLiteral("aligning"), false};
        session.queueChanged();
        QTRY_VERIFY(session.isPreprocessing());
        QVERIFY(session.isRunningOpenProject());
        // Changed in place, so the job keeps its id j and the session sees one job move from
        // aligning to training. That step reloads the tree once.
        recorder.jobs->runningPhase = QStringLiteral("training");
        session.queueChanged();
        QTRY_VERIFY(session.isModeling());
        QTRY_COMPARE(trees.count(), 1);

        // An align-only job ending is not this watcher's to reload.
        recorder.jobs->runningPhase = QStringLiteral("aligning");
        session.queueChanged();
        QTRY_VERIFY(session.isPreprocessing());
        recorder.jobs->runningPhase = QStringLiteral("finished");
        session.queueChanged();
        QTRY_VERIFY(!session.isPreprocessing());
        QTest::qWait(50);
        QCOMPARE(trees.count(), 1);
    }

    void presetButtonCycles()
    {
        TestProfile profile;
        ProjectController session;
        open(session, profile.path(QStringLiteral("p")));
        // The custom option sits one past the last built-in, so its index is also the number of
        // built-ins and the length of one full round.
        const int count = session.customStartOption();
        QVERIFY(count >= 2);
        QList<int> seen;
        for (int i = 0; i < count; ++i) {
            QCoro::waitFor(session.changeStartOption());
            seen.append(session.startOption());
        }
        QList<int> expected;
        // Starting from 1, the button goes up to the last built-in, wraps to 0 and ends on 1
        // again. With four built-ins seen is 2, 3, 0, 1; with two the loop adds nothing and seen
        // is 0, 1.
        for (int i = 2; i < count; ++i)
            expected.append(i);
        expected << 0 << 1;
        QCOMPARE(seen, expected);
        QCOMPARE(session.lastBuiltInIndex(), 1);
        // Saves run in a chain behind the session; the last one has to finish before the file is
        // read, or an earlier preset could still be in it.
        session.metadataSaveChain().waitForFinished();
        const std::optional<Json> stored =
            parseJson(readFile(profile.path(QStringLiteral("p/.project_metadata.json"))));
        QCOMPARE(toQt((*stored)["trainingSettings"]["presetId"].get<std::string>()),
                 BuiltInPresets::forPlatform()[1].id());
    }

    void presetButtonAsksWhenCustom_data()
    {
        QTest::addColumn<int>("answer");  // button index pressed
        // A value of -1 means that the custom settings stay; 0 or more is the built-in index
        // expected afterwards.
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
        auto *dialogs = ServiceContainer::instance().emplace<ChoiceDialogService>();
        int asked = 0;
        // Replies at once from inside the call, so waitFor below returns without anyone pressing a
        // button. A dismissed dialog comes through the same callback as a special answer.
        dialogs->setPresenter([&asked, answer](const ChoiceRequest &, std::function<void(int)> reply) {
            ++asked;
            reply(answer);
        });
        ProjectController session;
        open(session, profile.path(QStringLiteral("p")));
        // No preset id is given, and the session lands on the custom option, so the next change
        // has to ask first.
        QFuture<bool> applied = session.applyTraining(
            std::nullopt, TrainingSettings(QStringLiteral("gsplat"), Json::object(), Json{{"max_steps", "5"}}));
        applied.waitForFinished();
        QCOMPARE(session.startOption(), session.customStartOption());
        QCoro::waitFor(session.changeStartOption());
        QCOMPARE(asked, 1);
        if (startOption < 0) {
            QVERIFY(session.hasAppliedTraining());
            QCOMPARE(session.startOption(), session.customStartOption());
        } else {
            QVERIFY(!session.hasAppliedTraining());
            QCOMPARE(session.startOption(), startOption);
            QCOMPARE(session.lastBuiltInIndex(), startOption);
        }
        ServiceContainer::instance().remove<ChoiceDialogService>();
    }

    void choicesSnapToBuiltInsAndRestore()
    {
        TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        const TrainingPreset detail = BuiltInPresets::forPlatform()[2];
        ProjectController session;
        open(session, project);

        // Settings equal to a built-in preset select it instead of being stored as custom.
        session.applyTraining(detail.id(), detail.settings()).waitForFinished();
        QVERIFY(!session.hasAppliedTraining());
        QCOMPARE(session.startOption(), 2);
        QVERIFY(session.trainingButtonLabel().isEmpty());

        // Reopening restores the built-in preset named with its exact values.
        ProjectController reopened;
        open(reopened, project);
        QCOMPARE(reopened.startOption(), 2);
        QVERIFY(!reopened.hasAppliedTraining());

        // The same id with changed values opens as custom settings.
        const TrainingSettings changed = detail.settings().withModel(
            detail.settings().model() == QLatin1String("gsplat") ? QStringLiteral("kelvra") : QStringLiteral("gsplat"));
        // The model was swapped for a name the preset does not use, so the values differ from the
        // built-in whatever its own model is.
        reopened.applyTraining(detail.id(), changed).waitForFinished();
        ProjectController third;
        open(third, project);
        QVERIFY(third.hasAppliedTraining());
        QCOMPARE(third.startOption(), third.customStartOption());
        // The id is still reported although the values no longer match, so an id alone does not
        // mean that the built-in is selected.
        QCOMPARE(third.currentTraining().first, std::optional<QString>(detail.id()));
        QVERIFY(!third.trainingButtonLabel().isEmpty());
    }

    void currentTrainingClampsTheIndex()
    {
        ProjectController session;
        const QList<TrainingPreset> builtIns = BuiltInPresets::forPlatform();
        // No project is open, and the session still answers with the built-in at index 1, the same
        // default a new project gets.
        QCOMPARE(session.currentTraining().first, std::optional<QString>(builtIns[1].id()));
    }
};

QTEST_GUILESS_MAIN(TstProjectController)
#include "tst_project_controller.moc"
