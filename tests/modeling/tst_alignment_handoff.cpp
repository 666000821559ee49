// What a run is made from and what it clears before aligning again.

#include "alignment/alignment_history.h"
#include "masks/mask_settings.h"
#include "modeling/alignment_handoff.h"

#include "test_profile.h"
#include "training_fixture.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

// addColumn and QFETCH carry an AlignMode through QVariant in modeResolution, which needs the type
// declared as a metatype. The macro specializes a Qt template, so it stands outside the
// namespaces.
Q_DECLARE_METATYPE(zorv::AlignMode)

namespace {

// The order matters: presentEntries answers in this order and QCOMPARE compares lists element by
// element, so a `kept` row has to name its survivors in the same order.
const QStringList kColmapEntries{QStringLiteral("distorted/x"), QStringLiteral("images/a.jpg"),
                                 QStringLiteral("panorama/p.jpg"), QStringLiteral("masks/a.png"),
                                 QStringLiteral("sparse/0/cameras.bin"), QStringLiteral("stereo/x"),
                                 QStringLiteral("run-colmap-geometric.sh"), QStringLiteral("run-colmap-photometric.sh"),
                                 QStringLiteral("database.db"), QStringLiteral("input/a.jpg")};

// Asks the disk about the known entries instead of listing the folder, so the result has a fixed
// order, and a file that kColmapEntries doesn't name goes unnoticed.
QStringList presentEntries(const QString &project)
{
    QStringList present;
    for (const QString &entry : kColmapEntries) {
        if (QFileInfo::exists(project + QStringLiteral("/colmap/") + entry))
            present << entry;
    }
    return present;
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// rows for the slot named before the suffix, which then runs once for each row.
class TestAlignmentHandoff : public QObject
{
    Q_OBJECT

private slots:
    void deleteColmapData_data();
    void deleteColmapData();
    void deleteFailureIsReported();
    void hasAlignedData();
    void resolveInputs_data();
    void resolveInputs();
    void modeResolution_data();
    void modeResolution();
    void withAlignMasks();
    void panoramaOptionsAreTheSanitizedMap();
    void undistorterOptions();
};

// What a row doesn't list in `kept` must be gone. The standard row keeps 3 of the 10 entries, so
// the other 7 have to be deleted.
void TestAlignmentHandoff::deleteColmapData_data()
{
    QTest::addColumn<bool>("is360");
    QTest::addColumn<bool>("v2");
    QTest::addColumn<QStringList>("kept");
    QTest::addRow("standard keeps its feature database")
        << false << false << QStringList{"panorama/p.jpg", "database.db", "input/a.jpg"};
    // The reverse of the standard case for two entries: images/a.jpg survives here while
    // database.db goes.
    QTest::addRow("360 rig keeps its extracted views")
        << true << false << QStringList{"images/a.jpg", "panorama/p.jpg", "input/a.jpg"};
    QTest::addRow("360 v2 clears images and panorama") << true << true << QStringList{"input/a.jpg"};
}

// Fills the project with all the known entries, clears it once and compares what is left. The
// result is an optional error text, so nullopt means success.
void TestAlignmentHandoff::deleteColmapData()
{
    QFETCH(bool, is360);
    QFETCH(bool, v2);
    QFETCH(QStringList, kept);
    QTemporaryDir project;
    // The temporary folder starts empty, so writeFile also has to create the parent folders of
    // each entry.
    for (const QString &entry : kColmapEntries)
        QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/") + entry), "x"));
    QCOMPARE(AlignmentHandoff::deleteColmapData(project.path(), is360, v2), std::nullopt);
    QCOMPARE(presentEntries(project.path()), kept);
    // Nothing left to delete is no failure.
    QCOMPARE(AlignmentHandoff::deleteColmapData(project.path(), is360, v2), std::nullopt);
}

// An old model that cannot be removed must stop the job: aligning on top of it could keep or
// reuse the old reconstruction as if it were new.
void TestAlignmentHandoff::deleteFailureIsReported()
{
    QTemporaryDir project;
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/sparse/0/cameras.bin")), "x"));
    // A file where the run expects a script it deletes, made undeletable by being a non-empty folder.
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/run-colmap-geometric.sh/inner")), "x"));
    // The text names the entry relative to the project, and colmapNotClearedReason puts it
    // unchanged after its own sentence.
    const std::optional<QString> error = AlignmentHandoff::deleteColmapData(project.path(), false, false);
    QCOMPARE(error, QStringLiteral("could not delete colmap/run-colmap-geometric.sh"));
    QCOMPARE(AlignmentHandoff::colmapNotClearedReason(*error).text(),
             QStringLiteral("The previous alignment could not be cleared: could not delete colmap/run-colmap-geometric.sh"));
}

// A model counts only inside a subfolder of sparse: cameras.bin directly in sparse is not enough,
// while sparse/2 is accepted, so the folder needn't be called 0.
void TestAlignmentHandoff::hasAlignedData()
{
    QTemporaryDir project;
    QVERIFY(!AlignmentHandoff::hasAlignedData(project.path()));
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/sparse/cameras.bin")), "x"));
    QVERIFY(!AlignmentHandoff::hasAlignedData(project.path()));
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/sparse/2/cameras.bin")), "x"));
    QVERIFY(AlignmentHandoff::hasAlignedData(project.path()));
}

// The first three columns describe the job, the others the expected answer. `label` also selects
// the mask folder that the test expects.
void TestAlignmentHandoff::resolveInputs_data()
{
    QTest::addColumn<bool>("is360");
    QTest::addColumn<bool>("withSnapshot");
    QTest::addColumn<QString>("maskSetId");
    QTest::addColumn<bool>("alignMasks");
    QTest::addColumn<bool>("modelingMasks");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("setMissing");
    QTest::addRow("live masks of the project") << false << false << "" << true << true << "" << false;
    // Differs from the next row only in having no mask set id. The snapshot is the same in both,
    // so the missing id alone turns both kinds of masks off.
    QTest::addRow("queued without masks stays without") << false << true << "" << false << false << "" << false;
    QTest::addRow("kept mask set") << false << true << "set-a" << true << true << "M3" << false;
    // Masks stay on, but they come from the project's own folder, and maskSetMissing reports that
    // the set the job asked for was not found.
    QTest::addRow("deleted mask set falls back to the project") << false << true << "gone" << true << true << "" << true;
    // The lookup knows set-a, yet a 360 job gets no label, no missing flag and the project's own
    // mask folder.
    QTest::addRow("360 ignores mask sets") << true << true << "set-a" << true << true << "" << false;
}

void TestAlignmentHandoff::resolveInputs()
{
    QFETCH(bool, is360);
    QFETCH(bool, withSnapshot);
    QFETCH(QString, maskSetId);
    QFETCH(bool, alignMasks);
    QFETCH(bool, modelingMasks);
    QFETCH(QString, label);
    QFETCH(bool, setMissing);

    QTemporaryDir project;
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/input/a.jpg")), "x"));
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/mask_input/a.jpg.png")), "x"));
    // The row without a snapshot leaves job.masks unset, so its mask mode has to be worked out
    // from the project. These saved settings go with the "ignore" expected at the end.
    QVERIFY(MaskSettings::defaultsFor(MaskPurpose::Remove).save(project.path()));
    QVERIFY(writeFile(project.filePath(QStringLiteral("sets/set-a/masks/a.jpg.png")), "x"));

    JobInputsRequest job;
    job.projectPath = project.path();
    job.is360 = is360;
    // Without an id the optional stays unset; an empty string would be a set id that no lookup can
    // find.
    if (!maskSetId.isEmpty())
        job.maskSetId = maskSetId;
    if (withSnapshot)
        job.masks = JobMaskUse{true, true, QStringLiteral("ignore")};
    // Plays the mask set store with a single set. Its number 3 becomes the label "M3", and nullopt
    // is how a deleted set looks to resolveInputs.
    const MaskSetLookup sets = [&project](const QString &, const QString &id) -> std::optional<MaskSetInfo> {
        if (id != QLatin1String("set-a"))
            return std::nullopt;
        return MaskSetInfo{id, 3, project.filePath(QStringLiteral("sets/set-a/masks")), QStringLiteral("stamp-a")};
    };
    const JobInputs inputs = AlignmentHandoff::resolveInputs(job, std::nullopt, sets);
    QCOMPARE(inputs.alignMasks, alignMasks);
    QCOMPARE(inputs.modelingMasks, modelingMasks);
    QCOMPARE(inputs.maskSetLabel.value_or(QString()), label);
    QCOMPARE(inputs.maskSetMissing, setMissing);
    // Only a standard job gets a frame list; the check below reads it under the same condition, so
    // an empty optional is never dereferenced.
    QCOMPARE(inputs.frames.has_value(), !is360);
    if (!is360)
        QCOMPARE(*inputs.frames, QStringList{QStringLiteral("a.jpg")});
    // An empty label means the project's own folder, also when the set is gone or when the job
    // uses no masks at all.
    QCOMPARE(inputs.maskDir, label.isEmpty() ? project.filePath(QStringLiteral("colmap/mask_input"))
                                             : project.filePath(QStringLiteral("sets/set-a/masks")));
    QCOMPARE(AlignmentHandoff::maskModeFor(inputs), modelingMasks ? std::optional(QStringLiteral("ignore")) : std::nullopt);
}

// Whatever mode is given, the rows resolve to Reuse or Realign. `alignedData` says whether the
// project has a model in colmap/sparse/0.
void TestAlignmentHandoff::modeResolution_data()
{
    QTest::addColumn<bool>("is360");
    QTest::addColumn<AlignMode>("given");
    QTest::addColumn<bool>("alignedData");
    QTest::addColumn<AlignMode>("resolved");
    // Reuse is kept even though no model exists: at this point it is not checked against the disk.
    QTest::addRow("reuse stays") << false << AlignMode::Reuse << false << AlignMode::Reuse;
    QTest::addRow("realign stays") << false << AlignMode::Realign << true << AlignMode::Realign;
    QTest::addRow("360 restore aligns again") << true << AlignMode::Restore << true << AlignMode::Realign;
    QTest::addRow("360 auto with a model reuses") << true << AlignMode::Auto << true << AlignMode::Reuse;
    QTest::addRow("360 auto without a model aligns") << true << AlignMode::Auto << false << AlignMode::Realign;
    // In this row and the next a model lies on disk and still isn't reused: a standard job needs a
    // matching kept alignment, while a 360 job on Auto goes by the model alone.
    QTest::addRow("standard restore without the entry aligns") << false << AlignMode::Restore << true << AlignMode::Realign;
    QTest::addRow("standard auto without history aligns") << false << AlignMode::Auto << true << AlignMode::Realign;
}

void TestAlignmentHandoff::modeResolution()
{
    QFETCH(bool, is360);
    QFETCH(AlignMode, given);
    QFETCH(bool, alignedData);
    QFETCH(AlignMode, resolved);
    QTemporaryDir project;
    if (alignedData)
        QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/sparse/0/cameras.bin")), "x"));
    QVERIFY(writeFile(project.filePath(QStringLiteral("colmap/input/a.jpg")), "x"));
    // Stays empty for 360 jobs and for Reuse. Otherwise the scan has to follow the writing of
    // a.jpg above, or it would find no frame.
    std::optional<AlignmentInputs> inputs;
    if (!is360 && given != AlignMode::Reuse)
        inputs = AlignmentInputs::scanNow(project.path(), {});
    QStringList jobLog;
    QStringList session;
    // waitFor runs the coroutine to its end before returning, so both lambdas may capture locals
    // by reference. The history id names an entry this project doesn't have, which is why `entry`
    // is empty in each row and Restore has to fall back.
    const auto [mode, entry] = QCoro::waitFor(AlignmentHandoff::resolveMode(
        QStringLiteral("job-1"), project.path(), is360, given, QStringLiteral("20250101_120000_1frames"), inputs,
        [&jobLog](const QString &t) { jobLog << t; }, [&session](const QString &t) { session << t; }));
    QCOMPARE(mode, resolved);
    QVERIFY(!entry);
    // Exactly one session line is expected, and it names the resolved mode, not the given one.
    QCOMPARE(session, QStringList{QStringLiteral("modeling job job-1 alignment: ") + alignModeName(resolved)});
    if (!is360 && given == AlignMode::Restore)
        QCOMPARE(jobLog, QStringList{QStringLiteral("⚠️ The kept alignment was not found. Aligning again.")});
    if (!is360 && given == AlignMode::Auto)
        QCOMPARE(jobLog, QStringList{QStringLiteral("🆕 No kept alignment matches this job's frames and settings — aligning")});
}

// The mask path is added under feature_extractor beside the options already there, and that group
// is created when absent. Without a mask folder the options come back as they were, so nullopt
// stays nullopt and doesn't turn into an empty object.
void TestAlignmentHandoff::withAlignMasks()
{
    const Json advanced = Json::parse(R"({"mapper": {"Mapper.ba_refine": 1}})");
    QCOMPARE(AlignmentHandoff::withAlignMasks(advanced, std::nullopt)->dump(), advanced.dump());
    QCOMPARE(AlignmentHandoff::withAlignMasks(advanced, QStringLiteral("/p/m"))->dump(),
             Json::parse(R"({"mapper": {"Mapper.ba_refine": 1}, "feature_extractor": {"ImageReader.mask_path": "/p/m"}})").dump());
    QCOMPARE(AlignmentHandoff::withAlignMasks(std::nullopt, QStringLiteral("/p/m"))->dump(),
             Json::parse(R"({"feature_extractor": {"ImageReader.mask_path": "/p/m"}})").dump());
    // A mask path that the user set wins over the job's own.
    const Json users = Json::parse(R"({"feature_extractor": {"ImageReader.mask_path": "/mine"}})");
    QCOMPARE(AlignmentHandoff::withAlignMasks(users, QStringLiteral("/p/m"))->dump(), users.dump());
    QCOMPARE(AlignmentHandoff::withAlignMasks(std::nullopt, std::nullopt), std::nullopt);
}

// A 360 pipeline appends its options as they come: they must be the cleaned plan's, never the
// job's raw settings, which can hold commands and values that cleaning refused.
void TestAlignmentHandoff::panoramaOptionsAreTheSanitizedMap()
{
    // Of the four settings only output_type survives. The refused ones leave nothing behind, not
    // even an empty "mapper" or "model_aligner" group, as the exact dump below shows.
    const TrainingSettings raw = settingsOf(
        R"({"model":"default","align":{"bogus":{"--evil":"x"},"mapper":{"Mapper.nope":"1"},)"
        R"("model_aligner":{"alignment_type":"moon"},"image_undistorter":{"output_type":"PMVS"}}})");
    const TrainingLaunchPlan plan = TrainingArgsBuilder(windowsSchema())
                                        .plan(true, QDateTime::currentDateTime(), std::nullopt, QStringLiteral("/p"), raw);
    // The same plan gives a standard job no panorama options.
    QCOMPARE(AlignmentHandoff::panoramaAlignOptions(false, plan), std::nullopt);
    const std::optional<Json> options = AlignmentHandoff::panoramaAlignOptions(true, plan);
    QVERIFY(options);
    QCOMPARE(options->dump(), Json::parse(R"({"image_undistorter":{"output_type":"PMVS"}})").dump());
    QVERIFY(options->dump() != raw.align().dump());
}

// Takes the JSON text that follows --advanced_options and returns only its image_undistorter part.
// Text that doesn't parse and a flag without a value both give nullopt.
void TestAlignmentHandoff::undistorterOptions()
{
    const QStringList args{QStringLiteral("-s"), QStringLiteral("/p/colmap"), QStringLiteral("--advanced_options"),
                           QStringLiteral(R"({"image_undistorter": {"max_image_size": 2000}})")};
    QCOMPARE(AlignmentHandoff::undistorterOptions(args)->dump(), Json::parse(R"({"max_image_size": 2000})").dump());
    QCOMPARE(AlignmentHandoff::undistorterOptions({QStringLiteral("--advanced_options"), QStringLiteral("not json")}), std::nullopt);
    QCOMPARE(AlignmentHandoff::undistorterOptions({QStringLiteral("--advanced_options")}), std::nullopt);
}

// Creates a QCoreApplication, whose event loop QCoro::waitFor needs, without requiring a display.
// The .moc include has to follow because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestAlignmentHandoff)
#include "tst_alignment_handoff.moc"
