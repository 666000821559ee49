/*
 * Checks how training presets become command lines, how they are kept in a JSON store, and how
 * they travel in a transfer file. Argument tests build a launch plan from a built-in preset or
 * from settings JSON and compare string lists, mostly in full, so order matters as much as
 * content. Store tests open a repository on a file in a temporary folder, wait for its coroutines,
 * then look at the returned change, the bytes on disk and often a second repository opened on the
 * same file. Transfer tests work on bytes in memory, without a repository. Expected texts rest on
 * shared fixtures: one schema, one project path and fixed times.
 */
#include "alignment/colmap_run_options.h"
#include "training/training_preset.h"
#include "training/training_args_builder.h"
#include "training/training_preset_repository.h"
#include "training/training_preset_transfer.h"
#include "test_profile.h"
#include "training_fixture.h"
#include "core/platform_paths.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace Qt::StringLiterals;

using test::settingsOf;

namespace {

// The expected argument orders, dropped keys and messages below belong to this one schema, so a
// change to its tables shows up in many tests at once.
const TrainingSettingsSchema &schema()
{
    return test::windowsSchema();
}

// Expected paths are made by plain concatenation, as in P + "/colmap", so this must not end in a
// slash.
const QString P = u"/work/projects/garden"_s;

// Becomes the stamp 20260304_050607 in result names. The date and time parts after the year are
// all different single digits, so swapped fields or a missing leading zero would break the
// comparison.
QDateTime fixedLocal()
{
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
}

// The arguments that open a modeling list, in the order the builder emits them, with the model
// token first. Tests append a preset's own options after these. An option that overrides a seeded
// one takes its position instead, as customFlagReplacesTheSeededNegation shows with the last
// entry.
QStringList seeded(const QString &token)
{
    return {token,         u"--data-dir"_s,       P + u"/colmap"_s,    u"--data-factor"_s, u"1"_s,
            u"--result-dir"_s, P + u"/output"_s,  u"--save-ply"_s,     u"--disable-viewer"_s,
            u"--disable-video"_s, u"--no-normalize-world-space"_s, u"--no-load-exposure"_s};
}

// The alignment list for settings that choose nothing beyond the advanced JSON, so the values here
// are the defaults. The GPU option is a bare switch: it is present when on and left out when off,
// with no value after it. The advanced JSON comes last, which keepsUnsafeValuesOffTheCommandLine
// relies on.
QStringList alignArgs(const QString &advanced)
{
    return {u"-s"_s,          P + u"/colmap"_s, u"--camera_model"_s, u"OPENCV"_s,           u"--use_gpu"_s,
            u"--matcher"_s,   u"sequential"_s,  u"--aligner"_s,      u"orientation"_s, u"--advanced_options"_s,
            advanced};
}

// A store file in its own temporary folder. The path is computed from dir, and members are
// initialised in declaration order, so dir has to stay first. Repositories opened here hold a
// pointer to this object through the clock lambda, so the Store must outlive them.
struct Store {
    QTemporaryDir dir;
    QString path = dir.filePath(u"presets/training_presets.json"_s);
    // Read anew at each call of the lambda, so a test can move time forward on a repository that
    // is already open. The 10 milliseconds are there to show up as ".010" in written timestamps.
    QDateTime clock = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);

    // Builds a new repository and loads it from disk on each call. Calling this a second time
    // therefore shows what was really saved, not what the first repository still has in memory.
    std::unique_ptr<TrainingPresetRepository> open()
    {
        auto repo = std::make_unique<TrainingPresetRepository>(FilePresetStorage(path), schema(), [this] { return clock; });
        repo->load();
        return repo;
    }
    // QVERIFY returns from the function it stands in. A failed write marks the test as failed but
    // leaves only this helper, and the calling test runs on.
    void write(const QByteArray &bytes) { QVERIFY(test::writeFile(path, bytes)); }
    [[nodiscard]] QByteArray read() const { return test::readFile(path); }
    // Yields an empty list when the presets folder does not exist, so tests can call it before
    // anything has been written.
    [[nodiscard]] QStringList asides() const
    {
        return QDir(dir.filePath(u"presets"_s)).entryList({u"training_presets.json.corrupt-*"_s}, QDir::Files);
    }
};

// One store record as compact JSON text. Tests damage or alter it by replacing exact snippets such
// as "windows" in quotes, so spacing and key order must not change without adjusting them. The
// texts are inserted without escaping, and extra goes as it stands between the braces of
// "modeling".
QByteArray storedPreset(const char *id, const char *name, const char *extra = "")
{
    return QByteArray(R"({"id":")") + id + R"(","name":")" + name + R"(","platform":"windows","engineVersion":"1.2.0.3",)"
        + R"("model":"default","align":{},"modeling":{)" + extra
        + R"(},"createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})";
}

// Keeps the order of the presets, so comparing the result also checks their position in the store.
QStringList names(const QList<TrainingPreset> &presets)
{
    QStringList out;
    for (const TrainingPreset &preset : presets)
        out.append(preset.name());
    return out;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the data slot whose
// name is the same plus "_data". Renaming one without the other makes QFETCH fail for lack of
// data. The slots share no members, so a test can be run alone.
class TstTrainingPresets : public QObject
{
    Q_OBJECT

private slots:
    // ---- argument builder ----
    void buildsExactListsForEachBuiltIn_data();
    void buildsExactListsForEachBuiltIn();
    void customSettingsKeepTheirPlaceAndSortArrays();
    void customFlagReplacesTheSeededNegation();
    void customFlagWinsOverThePresetId();
    void alignmentListReadsBack();
    void finishesKelvra_data();
    void finishesKelvra();
    void countsTotalSteps_data();
    void countsTotalSteps();
    void refusesModelWithoutTable();
    void keepsUnsafeValuesOffTheCommandLine();

    // ---- store ----
    void opensAtTheUsualPlace();
    void missingFileIsAnEmptyStore();
    void unreadableFileIsSetAside_data();
    void unreadableFileIsSetAside();
    void damagedRecordCostsOnlyItself();
    void skipsBuiltInsAndForeignPresetsSilently();
    void loadCleansWithoutRewriting();
    void checksNames_data();
    void checksNames();
    void duplicatesWithFreeNames();
    void renamesAndProtectsBuiltIns();
    void updatesAndDeletes();
    void writesTheFileLayoutExactly();
    void failedWriteChangesNothing();
    void fileThatCannotBeReadIsNeverOverwritten();
    void importsWithConflicts();
    void otherPlatformsOutliveASave();
    void otherPlatformsThatCannotBeKeptStopTheSave();

    // ---- transfer file ----
    void exportsUserPresetsOnly();
    void refusesFiles_data();
    void refusesFiles();
    void keepsOnlyAlignmentFromAnotherPlatform_data();
    void keepsOnlyAlignmentFromAnotherPlatform();
    void parsesItemsWithNotes();
};

// ---- argument builder ---------------------------------------------------------------------------

void TstTrainingPresets::buildsExactListsForEachBuiltIn_data()
{
    // The index is the position in BuiltInPresets::forPlatform(), so the rows also pin the order
    // of the built-ins. The step count appears twice in the first three lists, once inside the
    // result name and once after --max-steps, and the two must agree.
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("modeling");
    QTest::addColumn<QStringList>("colmap");
    QTest::addRow("quick") << 0
        << seeded(u"default"_s) + QStringList{u"--result-ply-name"_s, u"20260304_050607_quick_3000.ply"_s, u"--max-steps"_s, u"3000"_s}
        << alignArgs(uR"({"feature_extractor":{"SiftExtraction.max_num_features":"4096","FeatureExtraction.max_image_size":"2048"},"image_undistorter":{"max_image_size":"2048"}})"_s);
    QTest::addRow("normal") << 1
        << seeded(u"default"_s) + QStringList{u"--result-ply-name"_s, u"20260304_050607_normal_7000.ply"_s, u"--max-steps"_s, u"7000"_s}
        << alignArgs(uR"({"feature_extractor":{"SiftExtraction.max_num_features":"8192","FeatureExtraction.max_image_size":"2048"},"image_undistorter":{"max_image_size":"2048"}})"_s);
    // Besides taking its steps from the table, this preset sets no image size limits. The advanced
    // JSON then has no "image_undistorter" section at all, rather than an empty one.
    QTest::addRow("detail takes the table's step default") << 2
        << seeded(u"default"_s) + QStringList{u"--result-ply-name"_s, u"20260304_050607_detail_30000.ply"_s, u"--max-steps"_s, u"30000"_s}
        << alignArgs(uR"({"feature_extractor":{"SiftExtraction.max_num_features":"20000"}})"_s);
    // The result name contains the final step count, and for this preset that depends on the
    // number of images. The plan therefore leaves the name out, and finishKelvra appends it later.
    QTest::addRow("kelvra has no result name before finishing") << 3
        << seeded(u"mcmc"_s) + QStringList{u"--max-steps"_s, u"30000"_s, u"--eval-steps"_s, u"0"_s, u"--opacities-lr"_s, u"0.012"_s,
                                           u"--quats-lr"_s, u"0.002"_s, u"--sh0-lr"_s, u"0.002"_s, u"--strategy.noise-lr"_s, u"500"_s,
                                           u"--strategy.refine-stop-iter"_s, u"28500"_s, u"--strategy.refine-every"_s, u"200"_s,
                                           u"--strategy.cap-max"_s, u"3000000"_s, u"--post-processing"_s, u"bilateral_grid"_s,
                                           u"--depth-loss"_s, u"--random-bkgd"_s, u"--stability-guard"_s}
        << alignArgs(uR"({"feature_extractor":{"SiftExtraction.max_num_features":"20000"}})"_s);
}

void TstTrainingPresets::buildsExactListsForEachBuiltIn()
{
    QFETCH(int, index);
    QFETCH(QStringList, modeling);
    QFETCH(QStringList, colmap);
    const TrainingPreset preset = BuiltInPresets::forPlatform().at(index);
    const TrainingArgsBuilder builder(schema());
    const TrainingLaunchPlan plan = builder.plan(/*isCustom=*/false, fixedLocal(), preset.id(), P, preset.settings());
    QCOMPARE(plan.modelingArgs, modeling);
    QCOMPARE(plan.colmapArgs, colmap);
    QCOMPARE(plan.builtInIndex, index);
    QCOMPARE(plan.isKelvra, index == 3);
    QVERIFY(plan.messages.isEmpty());
    // The option that carries the steps is looked up in the finished list. In the four rows above
    // it is --max-steps, so the second key is not reached with this schema.
    const QString stepsKey = plan.modelingArgs.contains(u"--max-steps"_s) ? u"--max-steps"_s : u"--total-train-iters"_s;
    // Picks the expected total by the same index. The last entry is 30000 because no
    // --steps-scaler has been added yet, so the steps count once.
    QCOMPARE(TrainingArgsBuilder::totalSteps(plan.modelingArgs, stepsKey), QList<qint64>({3000, 7000, 30000, 30000})[index]);
}

// The list value "7000, 3000,,30000" is split at commas, trimmed, freed of its empty part and
// sorted by number into 3000, 7000, 30000. Sorting as text would put 30000 before 7000. Each part
// becomes an argument of its own after a single --ply-steps.
void TstTrainingPresets::customSettingsKeepTheirPlaceAndSortArrays()
{
    const TrainingArgsBuilder builder(schema());
    const auto settings = settingsOf(R"({"model":"default","modeling":{"--ply-steps":"7000, 3000,,30000","--max-steps":"15000","--data-factor":"4"}})");
    // The settings ask for a data factor of 4, yet the expected list keeps the seeded 1: that
    // option belongs to the project and a preset cannot change it. The ply steps come first in the
    // settings but after --max-steps in the result.
    const TrainingLaunchPlan plan = builder.plan(/*isCustom=*/true, fixedLocal(), std::nullopt, P, settings);
    const QStringList tail{u"--result-ply-name"_s, u"20260304_050607_custom_15000.ply"_s, u"--max-steps"_s,
                           u"15000"_s, u"--ply-steps"_s, u"3000"_s, u"7000"_s, u"30000"_s};
    QCOMPARE(plan.modelingArgs, seeded(u"default"_s) + tail);
}

// A switch is stored with its own name as its value. Turning it on must remove the seeded "--no-"
// form, since otherwise the list would carry both and contradict itself.
void TstTrainingPresets::customFlagReplacesTheSeededNegation()
{
    const TrainingArgsBuilder builder(schema());
    const auto settings = settingsOf(R"({"model":"mcmc","modeling":{"--load-exposure":"--load-exposure","--max-steps":"1000"}})");
    const QStringList args = builder.plan(true, fixedLocal(), std::nullopt, P, settings).modelingArgs;
    QStringList expected = seeded(u"mcmc"_s);
    // Replaced in place, so the positive form must sit where the negation was and not at the end
    // with the other custom options.
    expected.replace(expected.indexOf(u"--no-load-exposure"_s), u"--load-exposure"_s);
    expected += {u"--result-ply-name"_s, u"20260304_050607_custom_1000.ply"_s, u"--max-steps"_s, u"1000"_s};
    QCOMPARE(args, expected);
}

void TstTrainingPresets::customFlagWinsOverThePresetId()
{
    const TrainingArgsBuilder builder(schema());
    const TrainingPreset quick = BuiltInPresets::forPlatform().at(0);
    // The id and the settings are those of the quick preset, but the custom flag decides: the
    // index is -1 and the result name says "custom" with the preset's 3000 steps.
    const TrainingLaunchPlan plan = builder.plan(/*isCustom=*/true, fixedLocal(), quick.id(), P, quick.settings());
    QCOMPARE(plan.builtInIndex, -1);
    QVERIFY(plan.modelingArgs.contains(u"20260304_050607_custom_3000.ply"_s));
    // Without the custom flag an id that matches no built-in also gives -1, so callers have to
    // expect that value in both cases.
    QCOMPARE(builder.plan(false, fixedLocal(), u"no-such-id"_s, P, quick.settings()).builtInIndex, -1);
}

// Writes an alignment list and reads it back with the parser of the run options, so that the two
// sides cannot drift apart. Nearly every alignment setting differs from its default, which makes a
// dropped or misread option visible.
void TstTrainingPresets::alignmentListReadsBack()
{
    const TrainingArgsBuilder builder(schema());
    const auto settings = settingsOf(R"({"model":"default","align":{"camera_model":"PINHOLE","use_gpu":false,"skip_matching":true,
        "resize":true,"matcher":"spatial","aligner":"gps","use_global_mapper":true,"per_source_camera":true,
        "camera_models":{"cam1":"OPENCV_FISHEYE"},"mapper":{"Mapper.min_num_matches":"20"},
        "feature_extractor":{"SiftExtraction.max_num_features":"12000"},"exhaustive_matcher":{"SiftMatching.max_ratio":"0.7"}}})");
    const TrainingLaunchPlan plan = builder.plan(true, fixedLocal(), std::nullopt, P, settings);
    // use_gpu is false and simply leaves its switch out. per_source_camera is set but does not
    // reach the list. The sections of the advanced JSON come in a fixed order, with "mapper" last
    // although the settings name it first.
    QCOMPARE(plan.colmapArgs,
             (QStringList{u"-s"_s, P + u"/colmap"_s, u"--camera_model"_s, u"PINHOLE"_s, u"--skip_matching"_s, u"--resize"_s,
                          u"--matcher"_s, u"spatial"_s, u"--aligner"_s, u"gps"_s, u"--global_mapper"_s, u"--camera_models"_s,
                          uR"({"cam1":"OPENCV_FISHEYE"})"_s, u"--advanced_options"_s,
                          uR"({"feature_extractor":{"SiftExtraction.max_num_features":"12000"},"exhaustive_matcher":{"SiftMatching.max_ratio":"0.7"},"mapper":{"Mapper.min_num_matches":"20"}})"_s}));
    // The second argument is a path that differs from the project, to show that the value after -s
    // takes precedence over it.
    const ColmapRunOptions back = ColmapRunOptions::parse(plan.colmapArgs, u"/elsewhere"_s);
    QCOMPARE(back.source, P + u"/colmap"_s);
    QCOMPARE(back.cameraModel, u"PINHOLE"_s);
    QVERIFY(!back.useGpu && back.skipMatching && back.resize && back.globalMapper);
    QCOMPARE(back.matcher, u"spatial"_s);
    QCOMPARE(back.aligner, u"gps"_s);
    QCOMPARE(back.cameraModels, (QList<std::pair<QString, QString>>{{u"cam1"_s, u"OPENCV_FISHEYE"_s}}));
    QCOMPARE(toQt((*back.advancedOptions)["mapper"]["Mapper.min_num_matches"].get<std::string>()), u"20"_s);
}

void TstTrainingPresets::finishesKelvra_data()
{
    // The scaler is the image count divided by 300, never below 1 and rounded to two decimals
    // before it is multiplied. 450 images give 1.5 and 45000 steps; 1000 images give 3.33 and
    // 99900 steps, not 100000. A count of 0 stands for an unknown number and leaves the steps
    // unscaled.
    QTest::addColumn<int>("images");
    QTest::addColumn<QString>("scaler");
    QTest::addColumn<qint64>("steps");
    QTest::addRow("no count") << 0 << "1.0" << qint64(30000);
    QTest::addRow("below 300") << 299 << "1.0" << qint64(30000);
    QTest::addRow("450") << 450 << "1.5" << qint64(45000);
    QTest::addRow("1000 rounds to two decimals") << 1000 << "3.33" << qint64(99900);
}

void TstTrainingPresets::finishesKelvra()
{
    QFETCH(int, images);
    QFETCH(QString, scaler);
    QFETCH(qint64, steps);
    const TrainingArgsBuilder builder(schema());
    const TrainingPreset kelvra = BuiltInPresets::forPlatform().at(3);
    QStringList args = builder.plan(false, fixedLocal(), kelvra.id(), P, kelvra.settings()).modelingArgs;
    // finishKelvra changes the list it is given, so the earlier state has to be copied to prove
    // that existing arguments stay untouched and the new ones go to the end.
    const QStringList before = args;
    const KelvraInjection injection = TrainingArgsBuilder::finishKelvra(args, fixedLocal(), images);
    QCOMPARE(injection.steps, steps);
    const QStringList added{u"--steps-scaler"_s, scaler, u"--result-ply-name"_s, u"20260304_050607_kelvra_%1.ply"_s.arg(steps)};
    QCOMPARE(args, before + added);
    // Reading the total back from the finished list must give the same number as the injection,
    // since both multiply --max-steps by the scaler that was written.
    QCOMPARE(TrainingArgsBuilder::totalSteps(args, u"--max-steps"_s), steps);
    // A second pass replaces the values in place.
    (void)TrainingArgsBuilder::finishKelvra(args, fixedLocal(), 450);
    // Two options with one value each make four extra elements. Appending again on the second pass
    // would make eight.
    QCOMPARE(args.size(), before.size() + 4);
    QCOMPARE(args.at(args.indexOf(u"--steps-scaler"_s) + 1), u"1.5"_s);
}

// Without a usable step value the total falls back to 100. That covers a missing key, a key with
// nothing after it, and "7000.0", which is not accepted as a whole number. The scaler may have a
// fraction: 7000 times 1.5 gives 10500.
void TstTrainingPresets::countsTotalSteps_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qint64>("total");
    QTest::addRow("nothing") << QStringList{u"mcmc"_s} << qint64(100);
    QTest::addRow("steps and scaler") << QStringList{u"--max-steps"_s, u"7000"_s, u"--steps-scaler"_s, u"1.5"_s} << qint64(10500);
    QTest::addRow("fraction in steps ignored") << QStringList{u"--max-steps"_s, u"7000.0"_s} << qint64(100);
    QTest::addRow("later occurrence wins") << QStringList{u"--max-steps"_s, u"10"_s, u"--max-steps"_s, u"20"_s} << qint64(20);
    QTest::addRow("key as last element") << QStringList{u"--max-steps"_s} << qint64(100);
}

void TstTrainingPresets::countsTotalSteps()
{
    QFETCH(QStringList, args);
    QFETCH(qint64, total);
    QCOMPARE(TrainingArgsBuilder::totalSteps(args, u"--max-steps"_s), total);
}

void TstTrainingPresets::refusesModelWithoutTable()
{
    const TrainingArgsBuilder builder(schema());
    // modeling() called directly does no replacing and throws, so QFAIL is reached only if it
    // returns. plan() below handles the same settings without throwing and reports the change as a
    // message.
    try {
        (void)builder.modeling(settingsOf(R"({"model":"brush"})"), fixedLocal(), P, u"custom"_s);
        QFAIL("a model without a table must fail");
    } catch (const TrainingArgsError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), u"Model brush is not supported here"_s);
    }
    // Through plan the model is replaced first.
    const TrainingLaunchPlan plan = builder.plan(true, fixedLocal(), std::nullopt, P, settingsOf(R"({"model":"brush"})"));
    QCOMPARE(plan.modelingArgs.first(), u"default"_s);
    QCOMPARE(plan.messages, QStringList{uR"(Model "brush" is not available here. Using "default".)"_s});
}

void TstTrainingPresets::keepsUnsafeValuesOffTheCommandLine()
{
    QTemporaryDir project;
    // The folder really exists on disk, so the accepted path is a real place within the project
    // and not just a text that looks like one.
    QVERIFY(QDir().mkpath(project.filePath(u"colmap/masks"_s)));
    const TrainingArgsBuilder builder(schema());
    // Paths of this project pass; a path elsewhere is left out with a line.
    const QString inside = project.filePath(u"colmap/masks"_s);
    // The settings object is built by hand because the path of the temporary folder is known only
    // at run time. Going through Json also takes care of escaping it.
    Json align = Json::object();
    align["feature_extractor"] = Json{{"ImageReader.mask_path", toStd(inside)}};
    align["image_undistorter"] = Json{{"image_list_path", "../../etc/passwd"}};
    const TrainingSettings settings(u"default"_s, align, Json::object());
    const TrainingLaunchPlan plan = builder.plan(true, fixedLocal(), std::nullopt, project.path(), settings);
    // Takes the value of --advanced_options by position, which works because the builder puts that
    // option last.
    const Json advanced = Json::parse(plan.colmapArgs.last().toStdString());
    QCOMPARE(toQt(advanced["feature_extractor"]["ImageReader.mask_path"].get<std::string>()), inside);
    // The refused entry is gone but its section stays as an empty object. Indexing a const Json
    // needs an existing key, so this line also depends on the section being there.
    QCOMPARE(advanced["image_undistorter"].size(), 0u);
    QCOMPARE(plan.messages, QStringList{uR"(Align: "image_undistorter.image_list_path" points outside the project and was skipped.)"_s});
    // An undeclared "--" value never becomes a flag of its own, even past the schema.
    const QStringList args = builder.modeling(settingsOf(R"({"model":"default","modeling":{"--camera-model":"--data-dir","--depth-loss":"--depth-loss"}})"),
                                              fixedLocal(), P, u"custom"_s);
    QVERIFY(!args.contains(u"--camera-model"_s));
    // The one remaining --data-dir is the seeded one. A count of 2 would mean that the value of
    // the undeclared option had slipped in and could redirect the input folder.
    QCOMPARE(args.count(u"--data-dir"_s), 1);
    QVERIFY(args.contains(u"--depth-loss"_s));
}

// ---- store --------------------------------------------------------------------------------------

void TstTrainingPresets::opensAtTheUsualPlace()
{
    test::TestProfile profile;
    QString error;
    auto repo = TrainingPresetRepository::open(&error);
    QVERIFY2(repo, qPrintable(error));
    // The repository's changes are coroutines. waitFor runs an event loop until the task has
    // finished, so the file can be checked on the next lines.
    QVERIFY(QCoro::waitFor(repo->create(u"Here"_s, settingsOf(R"({"model":"default"})"))).ok());
    const QString expected = QDir(PlatformPaths::applicationSupport()).filePath(u"presets/training_presets.json"_s);
    QCOMPARE(repo->storage().path(), expected);
    QVERIFY(QFile::exists(expected));
    QCOMPARE(names(TrainingPresetRepository::open()->userPresets()), QStringList{u"Here"_s});
}

// A missing file is the normal first start: no presets, no message, and no file created by merely
// loading. The built-ins are listed in their fixed order even then.
void TstTrainingPresets::missingFileIsAnEmptyStore()
{
    Store store;
    auto repo = store.open();
    QVERIFY(repo->userPresets().isEmpty());
    QVERIFY(repo->loadMessages().isEmpty());
    QCOMPARE(names(repo->all()), (QStringList{u"Quick"_s, u"Normal"_s, u"Detail"_s, u"Kelvra"_s}));
    QCOMPARE(repo->byId(std::nullopt), std::nullopt);
    // Lookup by name trims blanks and ignores case. The same comparison decides whether a new name
    // is already taken.
    QCOMPARE(repo->byName(u"  DETAIL "_s)->id(), u"built-in:detail"_s);
    QVERIFY(!QFile::exists(store.path));
}

// The rows fail at three different stages: the type of the top level, the parsing itself, and the
// type of "presets". Each must lead to the same outcome, because none leaves a list from which
// single records could be saved.
void TstTrainingPresets::unreadableFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("array at the top") << QByteArray("[]");
    QTest::addRow("not JSON") << QByteArray("{\"presets\": [");
    QTest::addRow("presets not an array") << QByteArray(R"({"version":1,"presets":{}})");
}

void TstTrainingPresets::unreadableFileIsSetAside()
{
    QFETCH(QByteArray, content);
    Store store;
    store.write(content);
    auto repo = store.open();
    QVERIFY(repo->userPresets().isEmpty());
    // The file is moved, not copied: the old path is free for a new store, and the content
    // survives byte for byte under the new name. The load message has to mention that name, or
    // nobody would learn where the old presets went.
    QVERIFY(!QFile::exists(store.path));
    const QStringList asides = store.asides();
    QCOMPARE(asides.size(), 1);
    QVERIFY(QRegularExpression(u"^training_presets\\.json\\.corrupt-\\d{13}$"_s).match(asides.first()).hasMatch());
    QCOMPARE(test::readFile(QFileInfo(store.path).dir().filePath(asides.first())), content);
    QCOMPARE(repo->loadMessages().size(), 1);
    QVERIFY(repo->loadMessages().first().contains(asides.first()));
}

void TstTrainingPresets::damagedRecordCostsOnlyItself()
{
    Store store;
    // Four records: a good one, a bare number, one without "updatedAt", and another good one. The
    // replaced snippet includes its leading comma, so the text stays valid JSON and only the
    // record is faulty.
    const QByteArray original = "{\"version\":1,\"presets\":[" + storedPreset("a", "First") + ",42,"
        + QByteArray(storedPreset("b", "No date")).replace(R"(,"updatedAt":"2026-01-01T00:00:00.000Z")", "") + ","
        + storedPreset("c", "Last") + "]}";
    store.write(original);
    auto repo = store.open();
    QCOMPARE(names(repo->userPresets()), (QStringList{u"First"_s, u"Last"_s}));
    QCOMPARE(repo->loadMessages().size(), 2);
    // Positions in messages count from 1, so the number 42 at index 1 is "Preset 2".
    QVERIFY(repo->loadMessages().at(0).startsWith(u"Preset 2 "_s));
    QVERIFY(store.asides().isEmpty());  // the file is readable; nothing is set aside on load
    // The first save would drop the damaged records, so the original is kept aside first.
    const PresetChange change = QCoro::waitFor(repo->create(u"New"_s, settingsOf(R"({"model":"default"})")));
    QVERIFY(change.ok());
    QCOMPARE(store.asides().size(), 1);
    QCOMPARE(test::readFile(QFileInfo(store.path).dir().filePath(store.asides().first())), original);
    QCOMPARE(names(store.open()->userPresets()), (QStringList{u"First"_s, u"Last"_s, u"New"_s}));
}

// Records with a built-in id or for another platform are not damage, so they are passed over
// without a message. This file also has no "version" key, which loading accepts.
void TstTrainingPresets::skipsBuiltInsAndForeignPresetsSilently()
{
    Store store;
    store.write("{\"presets\":[" + storedPreset("built-in:quick", "Fake quick") + ","
                + QByteArray(storedPreset("m", "Mac")).replace("\"windows\"", "\"macos\"") + ","
                + storedPreset("w", "Win") + "]}");
    auto repo = store.open();
    QCOMPARE(names(repo->userPresets()), QStringList{u"Win"_s});
    QVERIFY(repo->loadMessages().isEmpty());
}

// An outdated option is converted in memory while loading, and the message names the preset and
// the change. The file keeps its old bytes until a save is made for another reason.
void TstTrainingPresets::loadCleansWithoutRewriting()
{
    Store store;
    const QByteArray original = "{\"version\":1,\"presets\":["
        + storedPreset("a", "Grid", R"("--use-bilateral-grid":"--use-bilateral-grid")") + "]}";
    store.write(original);
    auto repo = store.open();
    QCOMPARE(repo->userPresets().first().settings().modelingValue(u"--post-processing"_s), u"bilateral_grid"_s);
    QCOMPARE(repo->loadMessages(),
             QStringList{u"Grid: Modeling: --use-bilateral-grid was converted to --post-processing bilateral_grid."_s});
    QCOMPARE(store.read(), original);
}

void TstTrainingPresets::checksNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // Blanks are trimmed and case is ignored, so this meets the built-in "Normal". The message
    // quotes the trimmed name as it was typed, not the name it collides with.
    QTest::addRow("built-in name with blanks") << "  normal " << R"(A preset named "normal" already exists.)";
    QTest::addRow("blank") << "   " << "Enter a preset name.";
    QTest::addRow("61 characters") << QString(61, u'x') << "A preset name can be at most 60 characters long.";
    // With its blanks this name has 62 characters. It is accepted because the length is measured
    // after trimming.
    QTest::addRow("60 characters") << u" %1 "_s.arg(QString(60, u'x')) << "";
}

void TstTrainingPresets::checksNames()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    Store store;
    auto repo = store.open();
    const PresetChange change = QCoro::waitFor(repo->create(name, settingsOf(R"({"model":"default"})")));
    QCOMPARE(change.message, error);
    QCOMPARE(change.ok(), error.isEmpty());
    // A refused name must leave neither a preset in memory nor a file on disk. The check has to
    // come before anything is written, since this store had no file to begin with.
    QCOMPARE(repo->userPresets().size(), error.isEmpty() ? 1 : 0);
    QCOMPARE(QFile::exists(store.path), error.isEmpty());
    if (change.ok())
        QCOMPARE(change.preset->name(), name.trimmed());
}

// A copy gets " copy" appended, and a number starting at 2 if that name is taken. It carries the
// same values as its source but is a user preset, so it can be renamed and deleted where the
// built-in cannot.
void TstTrainingPresets::duplicatesWithFreeNames()
{
    Store store;
    auto repo = store.open();
    const PresetChange first = QCoro::waitFor(repo->duplicate(u"built-in:quick"_s));
    const PresetChange second = QCoro::waitFor(repo->duplicate(u"built-in:quick"_s));
    QVERIFY(first.ok() && second.ok());
    QCOMPARE(first.preset->name(), u"Quick copy"_s);
    QCOMPARE(second.preset->name(), u"Quick copy (2)"_s);
    QVERIFY(first.preset->settings().sameValuesAs(BuiltInPresets::forPlatform().at(0).settings()));
    QCOMPARE(first.preset->engineVersion(), u"1.2.0.3"_s);
    QVERIFY(!first.preset->isBuiltIn());
    QCOMPARE(QCoro::waitFor(repo->duplicate(u"nope"_s)).message, u"Preset nope not found"_s);
}

void TstTrainingPresets::renamesAndProtectsBuiltIns()
{
    Store store;
    auto repo = store.open();
    const TrainingPreset mine = *QCoro::waitFor(repo->create(u"Mine"_s, settingsOf(R"({"model":"default"})"))).preset;
    // The open repository sees the new time because its lambda reads this member. Without the
    // step, updatedAt and createdAt would be equal and the two checks below could not tell them
    // apart.
    store.clock = store.clock.addSecs(60);
    // The new name differs from the old one only in case. The check for taken names has to leave
    // out the preset being renamed, or this would be refused as a duplicate of itself.
    const PresetChange renamed = QCoro::waitFor(repo->rename(mine.id(), u"MINE"_s));
    QVERIFY(renamed.ok());
    QCOMPARE(renamed.preset->name(), u"MINE"_s);
    QCOMPARE(renamed.preset->updatedAt(), store.clock);
    QCOMPARE(renamed.preset->createdAt(), mine.createdAt());
    QCOMPARE(QCoro::waitFor(repo->rename(mine.id(), u"quick"_s)).error, PresetChange::Error::NameRefused);
    const PresetChange refusedRename = QCoro::waitFor(repo->rename(u"built-in:detail"_s, u"X"_s));
    const PresetChange refusedDelete = QCoro::waitFor(repo->remove(u"built-in:detail"_s));
    // Both refusals are checked alike, since the error kind and text must not depend on which
    // change was attempted.
    for (const PresetChange &refused : {refusedRename, refusedDelete}) {
        QCOMPARE(refused.error, PresetChange::Error::BuiltIn);
        QCOMPARE(refused.message, u"Built-in presets cannot be changed"_s);
    }
    QCOMPARE(QCoro::waitFor(repo->update(u"x"_s, mine.settings())).message, u"Preset x not found"_s);
}

void TstTrainingPresets::updatesAndDeletes()
{
    Store store;
    auto repo = store.open();
    const TrainingPreset a = *QCoro::waitFor(repo->create(u"A"_s, settingsOf(R"({"model":"default"})"))).preset;
    const TrainingPreset b = *QCoro::waitFor(repo->create(u"B"_s, settingsOf(R"({"model":"default"})"))).preset;
    const PresetChange updated = QCoro::waitFor(
        repo->update(a.id(), settingsOf(R"({"model":"mcmc","align":{"use_gpu":"false","per_source_camera":true},"modeling":{"--sh-degree":"2","--data-dir":"x"}})")));
    QVERIFY(updated.ok());
    // The stored settings are the cleaned ones: the text "false" has become a boolean, while
    // per_source_camera and --data-dir are dropped. The canonical form has its keys sorted, so it
    // can be compared as text.
    QCOMPARE(updated.preset->settings().canonicalJson(), uR"({"align":{"use_gpu":false},"model":"mcmc","modeling":{"--sh-degree":"2"}})"_s);
    QCOMPARE(names(repo->userPresets()), (QStringList{u"A"_s, u"B"_s}));  // kept its place
    QVERIFY(QCoro::waitFor(repo->remove(a.id())).ok());
    // Read through a new repository, so both the update and the deletion have to be on disk.
    QCOMPARE(names(store.open()->userPresets()), QStringList{u"B"_s});
    QCOMPARE(store.open()->byId(b.id())->name(), u"B"_s);
}

// Pins the file byte for byte: two-space indentation, the order of the keys, no line break at the
// end, and UTC times with three digits of milliseconds. A change here affects files that users
// already have.
void TstTrainingPresets::writesTheFileLayoutExactly()
{
    Store store;
    auto repo = store.open();
    const TrainingPreset preset = *QCoro::waitFor(repo->create(
        u"Sharp"_s, settingsOf(R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"12000"}},"modeling":{"--max-steps":"12000"}})"))).preset;
    // The id is random, so it is taken from the returned preset and spliced into the text. Its
    // form is checked separately below, as a version 4 UUID in lower case.
    const QByteArray expected = QByteArray(R"({
  "version": 1,
  "presets": [
    {
      "id": ")") + preset.id().toUtf8() + R"(",
      "name": "Sharp",
      "platform": "windows",
      "engineVersion": "1.2.0.3",
      "model": "default",
      "align": {
        "feature_extractor": {
          "SiftExtraction.max_num_features": "12000"
        }
      },
      "modeling": {
        "--max-steps": "12000"
      },
      "createdAt": "2026-05-06T07:08:09.010Z",
      "updatedAt": "2026-05-06T07:08:09.010Z"
    }
  ]
})";
    QCOMPARE(store.read(), expected);
    QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s).match(preset.id()).hasMatch());
    QVERIFY(QCoro::waitFor(repo->remove(preset.id())).ok());
    // Deleting the last preset leaves a valid file with an empty list; the file itself is not
    // removed.
    QCOMPARE(store.read(), QByteArray("{\n  \"version\": 1,\n  \"presets\": []\n}"));
    QVERIFY(test::temporariesOf(store.path).isEmpty());
}

void TstTrainingPresets::failedWriteChangesNothing()
{
    Store store;
    // A file where the store's folder should be makes every write fail.
    QVERIFY(test::writeFile(store.dir.filePath(u"presets"_s), "not a folder"));
    auto repo = store.open();
    const PresetChange change = QCoro::waitFor(repo->create(u"Lost"_s, settingsOf(R"({"model":"default"})")));
    QCOMPARE(change.error, PresetChange::Error::WriteFailed);
    QVERIFY(change.message.contains(store.path));
    // The list in memory must still match the disk after a failed write. Otherwise the preset
    // would appear to exist until the next start and then vanish.
    QVERIFY(repo->userPresets().isEmpty());
    QVERIFY(!repo->byName(u"Lost"_s));
}

// A path that exists but cannot be read differs from both a missing file and a corrupt one.
// Loading gives an empty list, yet saving that list would destroy unseen data, so the change is
// refused with WriteFailed and nothing is moved aside.
void TstTrainingPresets::fileThatCannotBeReadIsNeverOverwritten()
{
    Store store;
    // Something that exists at the store's path but cannot be read as a file.
    QVERIFY(QDir().mkpath(store.path + u"/inner"_s));
    auto repo = store.open();
    QVERIFY(repo->userPresets().isEmpty());
    QVERIFY(repo->loadMessages().isEmpty());
    QVERIFY(store.asides().isEmpty());  // left where it is
    const PresetChange change = QCoro::waitFor(repo->create(u"New"_s, settingsOf(R"({"model":"default"})")));
    QCOMPARE(change.error, PresetChange::Error::WriteFailed);
    QVERIFY(QFileInfo(store.path + u"/inner"_s).isDir());
    QVERIFY(repo->userPresets().isEmpty());
}

namespace {

// The search text includes the quotes, so only the platform value is replaced and a name
// containing the word would not be touched.
QByteArray foreignPreset(const char *id, const char *name, const char *platform)
{
    return QByteArray(storedPreset(id, name)).replace("\"windows\"", QByteArray("\"") + platform + "\"");
}

// Gives an empty list for text that does not parse or has no "presets", and an empty id for a
// record without one. Records must be objects, since value() throws on other types.
QStringList idsIn(const QByteArray &file)
{
    QStringList ids;
    const std::optional<Json> json = parseJson(file);
    if (json && json->contains("presets"))
        for (const Json &record : (*json)["presets"])
            ids.append(toQt(record.value("id", "")));
    return ids;
}

} // namespace

// The store holds one platform's presets; the others' records must survive the save that drops
// them, in the side file, merged by id with what it already held.
void TstTrainingPresets::otherPlatformsOutliveASave()
{
    Store store;
    const QByteArray mac = foreignPreset("m", "Mac", "macos");
    store.write("{\"presets\":[" + mac + "," + storedPreset("w", "Win") + "," + foreignPreset("l", "Linux", "linux") + "]}");
    auto repo = store.open();
    const QString side = repo->otherPlatformsPath();
    QCOMPARE(side, store.dir.filePath(u"presets/training_presets.other-platforms.json"_s));
    // Written after the repository has loaded, so the merge has to read this file at the time of
    // the save. It holds "m" in an older form and "z", which the store does not know.
    QVERIFY(test::writeFile(side, "{\"version\":1,\"presets\":[" + foreignPreset("z", "Older", "macos") + ","
                                      + foreignPreset("m", "Mac before", "macos") + "]}"));

    QVERIFY(QCoro::waitFor(repo->create(u"New"_s, settingsOf(R"({"model":"default"})"))).ok());
    // The store now holds "w" and the new preset, whose id is random. The two foreign records have
    // left it.
    QCOMPARE(idsIn(store.read()).size(), 2);
    QCOMPARE(idsIn(store.read()).first(), u"w"_s);
    const QByteArray kept = test::readFile(side);
    // Merging keeps the order of the side file: "z" stays, "m" is replaced where it stood, and "l"
    // is appended. A second "m" would show up here as a fourth id.
    QCOMPARE(idsIn(kept), (QStringList{u"z"_s, u"m"_s, u"l"_s}));
    QVERIFY((*parseJson(kept))["presets"][1] == *parseJson(mac));  // the record as it was read

    // Later saves leave the side file alone; a reload finds nothing foreign any more.
    QVERIFY(QCoro::waitFor(repo->create(u"Newer"_s, settingsOf(R"({"model":"default"})"))).ok());
    QCOMPARE(test::readFile(side), kept);
    auto again = store.open();
    QVERIFY(QCoro::waitFor(again->create(u"Third"_s, settingsOf(R"({"model":"default"})"))).ok());
    QCOMPARE(test::readFile(side), kept);
}

void TstTrainingPresets::otherPlatformsThatCannotBeKeptStopTheSave()
{
    Store store;
    const QByteArray original = "{\"presets\":[" + foreignPreset("m", "Mac", "macos") + "]}";
    store.write(original);
    auto repo = store.open();
    QVERIFY(QDir().mkpath(repo->otherPlatformsPath() + u"/inner"_s));  // the side file's place is taken
    const PresetChange change = QCoro::waitFor(repo->create(u"New"_s, settingsOf(R"({"model":"default"})")));
    QCOMPARE(change.error, PresetChange::Error::WriteFailed);
    // The side file has to be written before the store. In the opposite order the failure would
    // come too late: the store would already have lost the foreign record, with no copy anywhere.
    QCOMPARE(store.read(), original);
    QVERIFY(repo->userPresets().isEmpty());
}

void TstTrainingPresets::importsWithConflicts()
{
    Store store;
    auto repo = store.open();
    const TrainingPreset mine = *QCoro::waitFor(repo->create(u"Mine"_s, settingsOf(R"({"model":"default"})"))).preset;
    const TrainingSettings incoming = settingsOf(R"({"model":"mcmc","modeling":{"--sh-degree":"1"}})");
    // Records the items for which the callback was asked. The pointers are only counted and never
    // followed, so it does not matter how long the items live.
    QList<const PresetImportItem *> asked;
    const auto conflict = [&asked](const PresetImportItem &item) {
        asked.append(&item);
        // The note serves as the instruction for the answer, so two items whose names differ only
        // in case can be decided differently.
        return item.notes.contains(u"replace"_s) ? ImportConflict::Replace : ImportConflict::KeepBoth;
    };
    // One item per case: a built-in's name, which is numbered without asking; a user preset's name
    // kept beside the old one; the same name replacing it; and a free name.
    const QList<PresetImportItem> items{{u"quick"_s, incoming, {}},
                                        {u"mine"_s, incoming, {u"keep"_s}},
                                        {u"Mine"_s, incoming, {u"replace"_s}},
                                        {u"Fresh"_s, incoming, {}}};
    const PresetChange result = QCoro::waitFor(repo->importItems(items, conflict));
    QVERIFY(result.ok());
    QCOMPARE(asked.size(), 2);  // asked only for the user preset's name
    QCOMPARE(names(result.imported), (QStringList{u"quick (2)"_s, u"mine (2)"_s, u"Mine"_s, u"Fresh"_s}));
    // Replacing changes the values but keeps the id and the creation date, so anything that refers
    // to the preset by id still finds it.
    QCOMPARE(result.imported.at(2).id(), mine.id());
    QCOMPARE(result.imported.at(2).createdAt(), mine.createdAt());
    QVERIFY(result.imported.at(2).settings().sameValuesAs(incoming));
    // The replaced preset also keeps its place at the front of the store, whereas result.imported
    // follows the order of the items.
    QCOMPARE(names(store.open()->userPresets()), (QStringList{u"Mine"_s, u"quick (2)"_s, u"mine (2)"_s, u"Fresh"_s}));

    // A refused name stops the import; what came before is kept.
    const QList<PresetImportItem> tooLong{{u"Ok"_s, incoming, {}}, {QString(61, u'y'), incoming, {}}, {u"Never"_s, incoming, {}}};
    const PresetChange stopped = QCoro::waitFor(repo->importItems(tooLong, conflict));
    QCOMPARE(stopped.error, PresetChange::Error::NameRefused);
    QCOMPARE(names(stopped.imported), QStringList{u"Ok"_s});
    QVERIFY(repo->byName(u"Ok"_s) && !repo->byName(u"Never"_s));
}

// ---- transfer file --------------------------------------------------------------------------------

void TstTrainingPresets::exportsUserPresetsOnly()
{
    // With nothing to export the header is still complete and the list is empty. That is the fixed
    // text any change to the format would break.
    QCOMPARE(TrainingPresetTransfer::exportPresets(BuiltInPresets::forPlatform()),
             QByteArray("{\n  \"format\": \"zorv-training-preset\",\n  \"version\": 1,\n  \"platform\": \"windows\",\n"
                        "  \"engineVersion\": \"1.2.0.3\",\n  \"presets\": []\n}"));
    const QDateTime at(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const TrainingPreset mine(u"id"_s, u"Mine"_s, u"windows"_s, u"1.2.0.3"_s,
                              settingsOf(R"({"model":"mcmc","align":{"use_gpu":false},"modeling":{"--sh-degree":"2"}})"), at, at);
    const QByteArray text = TrainingPresetTransfer::exportPresets(BuiltInPresets::forPlatform() + QList<TrainingPreset>{mine});
    const Json json = Json::parse(text.toStdString());
    // A transferred preset has no id and no dates, because the importing store assigns its own.
    // The platform and engine version stand once in the header instead.
    QCOMPARE(toQt(json["presets"].dump()), uR"([{"name":"Mine","model":"mcmc","align":{"use_gpu":false},"modeling":{"--sh-degree":"2"}}])"_s);
    const PresetImportParse back = TrainingPresetTransfer::parse(text, schema());
    QVERIFY(back.preview);
    QCOMPARE(back.preview->items.size(), 1);
    QVERIFY(back.preview->items.first().settings.sameValuesAs(mine.settings()));
    QVERIFY(back.preview->items.first().notes.isEmpty());
    QCOMPARE(back.preview->engineVersion, u"1.2.0.3"_s);
}

void TstTrainingPresets::refusesFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("formatFailure");
    const QByteArray entry = R"([{"name":"A","model":"default"}])";
    // Completes a header with a valid list of one preset unless another list is given, so a row
    // fails for the one thing it changes.
    const auto file = [&entry](const QByteArray &head, const QByteArray &presets = {}) {
        return "{" + head + ",\"presets\":" + (presets.isEmpty() ? entry : presets) + "}";
    };
    const QString notPreset = u"This file is not a training preset file."_s;
    const QString newer = u"This preset file was made by a newer version of the studio."_s;
    QTest::addRow("not JSON") << QByteArray("zorv") << notPreset << true;
    QTest::addRow("array") << QByteArray("[]") << notPreset << true;
    QTest::addRow("other format") << file(R"("format":"other","version":1,"platform":"windows")") << notPreset << true;
    QTest::addRow("version 2") << file(R"("format":"zorv-training-preset","version":2,"platform":"windows")") << newer << true;
    // The version must be the whole number 1. 1.0 is read as a floating-point value, and like a
    // missing version it gets the message about a newer studio.
    QTest::addRow("version 1.0") << file(R"("format":"zorv-training-preset","version":1.0,"platform":"windows")") << newer << true;
    QTest::addRow("no version") << file(R"("format":"zorv-training-preset","platform":"windows")") << newer << true;
    QTest::addRow("platform not text") << file(R"("format":"zorv-training-preset","version":1,"platform":7)")
                                       << u"This preset file is damaged."_s << true;
    QTest::addRow("presets not a list") << file(R"("format":"zorv-training-preset","version":1,"platform":"windows")", "{}")
                                        << u"This preset file is damaged."_s << true;
    // A blank name, a bare number and a missing name are skipped one by one, and the file is
    // refused only because nothing is left.
    QTest::addRow("only a blank name") << file(R"("format":"zorv-training-preset","version":1,"platform":"windows")",
                                               R"([{"name":"  "},3,{"model":"default"}])")
                                       << u"This preset file holds no presets."_s << true;
    // A name of the wrong type is not skipped but stops the parse. The rows with false expect the
    // plain type message, and their formatFailure flag tells the caller that it is not one of the
    // sentences about the file as a whole.
    QTest::addRow("name of another type") << file(R"("format":"zorv-training-preset","version":1,"platform":"windows")",
                                                  R"([{"name":5}])")
                                          << u"a preset \"name\" must be a string"_s << false;
    QTest::addRow("engine version of another type")
        << file(R"("format":"zorv-training-preset","version":1,"platform":"windows","engineVersion":12)") << u"\"engineVersion\" must be a string"_s << false;
    QTest::addRow("model of another type") << file(R"("format":"zorv-training-preset","version":1,"platform":"windows")",
                                                   R"([{"name":"A","model":[]}])")
                                           << u"\"model\" must be a string"_s << false;
}

void TstTrainingPresets::refusesFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(bool, formatFailure);
    const PresetImportParse result = TrainingPresetTransfer::parse(text, schema());
    QVERIFY(!result.preview);
    QCOMPARE(result.error, error);
    QCOMPARE(result.formatFailure, formatFailure);
}

void TstTrainingPresets::keepsOnlyAlignmentFromAnotherPlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("shown");
    QTest::addRow("macOS") << "macos" << "macOS";
    // Platform names are compared with regard to case, so "Windows" counts as foreign here. Only
    // known names are turned into a display form such as "macOS".
    QTest::addRow("capital W is another platform") << "Windows" << "Windows";
    QTest::addRow("unknown platform as it stands") << "amiga" << "amiga";
}

void TstTrainingPresets::keepsOnlyAlignmentFromAnotherPlatform()
{
    QFETCH(QString, platform);
    QFETCH(QString, shown);
    const QByteArray text = R"({"format":"zorv-training-preset","version":1,"platform":")" + platform.toUtf8()
        + R"(","presets":[{"name":"Mac","model":"mcmc","align":{"use_gpu":false},"modeling":{"--sh-degree":"2","--warp":"1"}}]})";
    const PresetImportParse result = TrainingPresetTransfer::parse(text, schema());
    QVERIFY(result.preview);
    QCOMPARE(result.preview->platform, platform);
    QCOMPARE(result.preview->engineVersion, std::nullopt);
    const PresetImportItem &item = result.preview->items.first();
    // The model falls back to the default and the modeling section is emptied. The unknown
    // "--warp" gets no note of its own, because the single note about the platform already covers
    // the dropped options.
    QCOMPARE(item.settings.canonicalJson(), uR"({"align":{"use_gpu":false},"model":"default","modeling":{}})"_s);
    QCOMPARE(item.notes, QStringList{u"Made on %1: training options and model were not imported; only the alignment settings were kept."_s.arg(shown)});
}

void TstTrainingPresets::parsesItemsWithNotes()
{
    // A null engine version is accepted like a missing one. The first two names are equal once
    // trimmed and both are kept, since clashes are settled at import and not here. The third entry
    // has no name and is left out.
    const QByteArray text = R"({"format":"zorv-training-preset","version":1,"platform":"windows","engineVersion":null,"presets":[
        {"name":"  Twin  ","model":"default","modeling":{"--data-dir":"x"}},
        {"name":"Twin","model":"default","modeling":{"--warp":"1"},"align":{"per_source_camera":true,"camera_models":{"a":"FOV"}}},
        {"model":"default"}]})";
    const PresetImportParse result = TrainingPresetTransfer::parse(text, schema());
    QVERIFY(result.preview);
    QCOMPARE(result.preview->items.size(), 2);
    QCOMPARE(result.preview->items.at(0).name, u"Twin"_s);
    QVERIFY(result.preview->items.at(0).notes.isEmpty());  // project keys drop silently
    // Only the unknown option earns a note. per_source_camera and camera_models describe one
    // project's cameras and disappear from the settings without one, as the canonical form below
    // confirms.
    QCOMPARE(result.preview->items.at(1).notes,
             QStringList{uR"(Modeling: "--warp" is not supported by this engine and was skipped.)"_s});
    QCOMPARE(result.preview->items.at(1).settings.canonicalJson(), uR"({"align":{},"model":"default","modeling":{}})"_s);
}

// The guiless main creates a QCoreApplication, which the event loops of waitFor need. The moc file
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstTrainingPresets)
#include "tst_training_presets.moc"
