/*
 * Checks which setting rows the catalog builds and how the settings editor stores, compares,
 * filters and writes out their values. Catalog tests call static functions and compare ids,
 * conditions and controls, while editor tests build an editor from a short JSON text, look up a
 * row by id and group, and pass that row back to read or change its value. The rows are copies
 * that only identify a setting, so values are always asked from the editor. Each test makes its
 * own editor, so edits do not carry over from one test to the next.
 */
#include "training/setting_catalog.h"
#include "training/training_settings_editor.h"
#include "training_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace Qt::StringLiterals;

using test::settingsOf;

namespace {

// The expected ids, model names and defaults in the tests are tied to this one fixture schema, so
// a change to the fixture can break them.
const TrainingSettingsSchema &schema()
{
    return test::windowsSchema();
}

// Walks the editor's current sections and copies out the first row that matches both id and group.
// An empty result is a valid answer: the model switch test uses it to prove that a row has
// disappeared.
std::optional<SettingRow> rowOf(TrainingSettingsEditor &editor, const QString &id, SettingGroup group)
{
    for (const SettingSection &section : editor.sections()) {
        for (const SettingRow &row : section.rows) {
            if (row.id == id && row.group == group)
                return row;
        }
    }
    return std::nullopt;
}

// For tests that cannot go on without the row: qFatal ends the whole test program, so a mistyped
// id stops at once instead of dereferencing an empty optional.
SettingRow alignRow(TrainingSettingsEditor &editor, const QString &id)
{
    const auto row = rowOf(editor, id, SettingGroup::Align);
    if (!row)
        qFatal("no alignment row %s", qPrintable(id));
    return *row;
}

SettingRow modelingRow(TrainingSettingsEditor &editor, const QString &id)
{
    const auto row = rowOf(editor, id, SettingGroup::Modeling);
    if (!row)
        qFatal("no training row %s", qPrintable(id));
    return *row;
}

// Keeps the section order, so comparing the result with a list checks the sequence as well as the
// membership.
QStringList sectionIds(const QList<SettingSection> &sections)
{
    QStringList ids;
    for (const SettingSection &section : sections)
        ids.append(section.id);
    return ids;
}

QStringList rowIds(const SettingSection &section)
{
    QStringList ids;
    for (const SettingRow &row : section.rows)
        ids.append(row.id);
    return ids;
}

// The part before the slash is the nested object in the alignment JSON and the rest is the key
// inside it, as the settings text in the toSettings test shows.
const QString featureCount = u"feature_extractor/SiftExtraction.max_num_features"_s;

} // namespace

// Qt Test finds the private slots by name. A slot ending in _data runs before its partner and
// fills a table, and the partner then runs once per table row.
class TstTrainingEditor : public QObject
{
    Q_OBJECT

private slots:
    void alignRowsFollowTheProjectKind_data();
    void alignRowsFollowTheProjectKind();
    void modelingSectionsAndRows();
    void bucketRules_data();
    void bucketRules();
    void alignComparison_data();
    void alignComparison();
    void modelSwitchCarriesSteps();
    void lockedRowsAndModelRowStayPut();
    void filtersAndErrors();
    void toSettingsDropsHiddenStaleAndDefaultValues();
    void baselineDecidesWhatIsChanged();
};

// Each data row gives the project kind, its image folders and the exact order of the basic rows.
// Folders add per_source_camera plus one camera_models row each, in the order given: cam2 stays
// ahead of cam10, which a plain text sort would reverse.
void TstTrainingEditor::alignRowsFollowTheProjectKind_data()
{
    QTest::addColumn<bool>("v1");
    QTest::addColumn<bool>("v2");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("basicRows");
    QTest::addColumn<bool>("orientationConditioned");
    const QString f = featureCount;
    QTest::addRow("standard project with folders")
        << false << false << QStringList{u"cam2"_s, u"cam10"_s}
        << QStringList{u"camera_model"_s, u"per_source_camera"_s, u"camera_models/cam2"_s, u"camera_models/cam10"_s, f,
                       u"matcher"_s, u"use_global_mapper"_s, u"aligner"_s, u"use_gpu"_s, u"skip_matching"_s, u"resize"_s}
        << true;
    QTest::addRow("standard project without folders")
        << false << false << QStringList()
        << QStringList{u"camera_model"_s, f, u"matcher"_s, u"use_global_mapper"_s, u"aligner"_s, u"use_gpu"_s,
                       u"skip_matching"_s, u"resize"_s}
        << true;
    // The folder passed here must leave no trace: on this pipeline neither per_source_camera nor a
    // camera_models row appears.
    QTest::addRow("360 on the rig pipeline")
        << true << false << QStringList{u"ignored"_s}
        << QStringList{u"camera_model"_s, f, u"use_global_mapper"_s, u"use_gpu"_s, u"skip_matching"_s, u"resize"_s}
        << false;
    QTest::addRow("360 on the equirectangular pipeline")
        << false << true << QStringList()
        << QStringList{u"camera_model"_s, f, u"use_gpu"_s, u"skip_matching"_s, u"resize"_s} << false;
}

void TstTrainingEditor::alignRowsFollowTheProjectKind()
{
    QFETCH(bool, v1);
    QFETCH(bool, v2);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, basicRows);
    QFETCH(bool, orientationConditioned);
    const QList<SettingSection> sections = TrainingSettingCatalog::align(v1, v2, folders);
    // The section list is the same for all four project kinds. Its order also matters below, where
    // sections are picked by index: 0 is basic, 5 the mapper and 7 the orientation aligner.
    QCOMPARE(sectionIds(sections),
             QStringList({u"align-basic"_s, u"align-feature_extractor"_s, u"align-exhaustive_matcher"_s,
                          u"align-sequential_matcher"_s, u"align-spatial_matcher"_s, u"align-mapper"_s,
                          u"align-image_undistorter"_s, u"align-model_orientation_aligner"_s, u"align-model_aligner"_s}));
    QCOMPARE(rowIds(sections[0]), basicRows);
    for (const SettingRow &row : sections[0].rows) {
        if (row.id.startsWith(u"camera_models/"_s)) {
            QVERIFY(row.projectOnly);
            // A condition pairs the id of another row with the value that row must have for this
            // one to apply.
            QCOMPARE(row.condition, std::optional(std::pair(u"per_source_camera"_s, u"true"_s)));
            QCOMPARE(row.choices.first(), QString());
        }
    }
    // Standard projects have an aligner row in the basic section and the orientation row carries a
    // condition; the two 360 kinds have no aligner row, and there it must carry none.
    const SettingRow orientation = sections[7].rows.first();
    QCOMPARE(orientation.condition.has_value(), orientationConditioned);
    // Labels come from the option name after its last dot.
    QCOMPARE(sections[5].rows.last().label, u"Ba global ignore redundant points3D"_s);
    QCOMPARE(sections[5].rows.last().condition, std::optional(std::pair(u"use_global_mapper"_s, u"false"_s)));
}

void TstTrainingEditor::modelingSectionsAndRows()
{
    const QList<SettingSection> sections = TrainingSettingCatalog::modeling(schema(), u"default"_s);
    // Model choice comes first and the mask last, so three is the least that leaves a section of
    // options between them.
    QVERIFY(sections.size() >= 3);
    QCOMPARE(sections.first().id, u"modeling-model-select"_s);
    QCOMPARE(sections.first().rows.first().choices, schema().models());
    QCOMPARE(sections.first().rows.first().code, u"default (gsplat) · mcmc · kelvra"_s);
    QVERIFY(sections.last().hasMaskBox);
    QCOMPARE(sections.last().id, u"modeling-mask"_s);
    // Ids must be unique across all sections of a model, because a lookup by id stops at the first
    // match and would hide a duplicate.
    QSet<QString> seen;
    for (const SettingSection &section : sections) {
        for (const SettingRow &row : section.rows) {
            QVERIFY2(!seen.contains(row.id), qPrintable(row.id));
            seen.insert(row.id);
            // Project-specific keys never become rows; "--data-factor" is shown locked.
            QVERIFY(!TrainingSettingsSchema::projectSpecificModelingKeys().contains(row.id));
            // Checks both directions: the data factor row is locked and no other row is.
            QCOMPARE(row.locked, row.id == u"--data-factor"_s);
        }
    }
    // Without this the loop above would also pass if the locked row were missing altogether.
    QVERIFY(seen.contains(u"--data-factor"_s));

    const QList<SettingSection> kelvra = TrainingSettingCatalog::modeling(schema(), u"kelvra"_s);
    QCOMPARE(sectionIds(kelvra).mid(0, 2), QStringList({u"modeling-model-select"_s, u"modeling-kelvra"_s}));
    QVERIFY(!kelvra[1].note.isEmpty());
    // An unknown model gives an empty list; it does not fall back to the default model's sections.
    QVERIFY(TrainingSettingCatalog::modeling(schema(), u"nope"_s).isEmpty());

    // A flag pair is a toggle storing its first flag when on.
    GsplatOption pair;
    pair.key = u"--antialiased"_s;
    pair.type = u"bool"_s;
    pair.desc = u"Antialiased"_s;
    pair.tooltip = u" Antialiased "_s;
    pair.choices = QStringList{u"--antialiased"_s, u"--no-antialiased"_s};
    const SettingRow toggle = TrainingSettingCatalog::modelingRow(pair);
    QCOMPARE(toggle.control, SettingControl::Toggle);
    QCOMPARE(toggle.onValue, u"--antialiased"_s);
    QCOMPARE(toggle.offValue, u"--no-antialiased"_s);
    QVERIFY(toggle.choices.isEmpty());
    QVERIFY(toggle.hint.isEmpty());  // a tooltip repeating the description is no hint
    // The type is still bool, but the choices are now plain words instead of a flag and its
    // negation, so the row becomes a dropdown. The type alone does not make a toggle.
    pair.choices = QStringList{u"yes"_s, u"no"_s};
    QCOMPARE(TrainingSettingCatalog::modelingRow(pair).control, SettingControl::Dropdown);
}

// Several keys could fit more than one bucket, so the table fixes which rule wins. A noise-lr or
// pose-opt-lr key ends in lr yet must not land in Learning rates, and --init-type goes to Basic
// while --init-scale goes to Initialization.
void TstTrainingEditor::bucketRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("bucket");
    QTest::addRow("noise lr is densification") << u"--strategy.noise-lr"_s << u"Densification"_s;
    QTest::addRow("init type is basic") << u"--init-type"_s << u"Basic"_s;
    QTest::addRow("other init is initialization") << u"--init-scale"_s << u"Initialization"_s;
    QTest::addRow("means lr") << u"--means-lr"_s << u"Learning rates"_s;
    QTest::addRow("pose opt lr is pose") << u"--pose-opt-lr"_s << u"Pose & appearance"_s;
    QTest::addRow("scale reg") << u"--scale-reg"_s << u"Regularization"_s;
    QTest::addRow("depth loss") << u"--depth-loss"_s << u"Exposure & depth"_s;
    QTest::addRow("port") << u"--port"_s << u"Output"_s;
    QTest::addRow("packed") << u"--packed"_s << u"Training"_s;
    QTest::addRow("unknown") << u"--something"_s << u"Other"_s;
}

void TstTrainingEditor::bucketRules()
{
    QFETCH(QString, key);
    QFETCH(QString, bucket);
    QCOMPARE(TrainingSettingCatalog::modelingSectionFor(key), bucket);
}

// Alignment values are compared by meaning, not by text: 8192 equals 8192.0, and list items ignore
// blanks and a trailing comma. List order still counts, and a difference as small as 0.00001 must
// be noticed.
void TstTrainingEditor::alignComparison_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::addRow("integer and real") << u"8192"_s << u"8192.0"_s << true;
    QTest::addRow("blanks around") << u" 15 "_s << u"15"_s << true;
    QTest::addRow("list with blanks") << u"1, 2,3"_s << u"1,2,3"_s << true;
    QTest::addRow("trailing comma") << u"1,2,"_s << u"1,2"_s << true;
    QTest::addRow("order matters") << u"2,1"_s << u"1,2"_s << false;
    QTest::addRow("different words") << u"enu"_s << u"ecef"_s << false;
    QTest::addRow("different numbers") << u"0.8"_s << u"0.80001"_s << false;
}

void TstTrainingEditor::alignComparison()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(TrainingSettingsEditor::sameAlignValue(a, b), same);
}

// Follows the step count through model switches. It moves along while the new model has the row,
// other edits such as the SH degree fall back to the default, and a model without the row loses
// the count.
void TstTrainingEditor::modelSwitchCarriesSteps()
{
    // The first constructor argument is the baseline, absent here, and the second holds the
    // starting values. Both numbers are picked to differ from the defaults, so that carrying over
    // and resetting can be told apart.
    const TrainingSettings start = settingsOf(R"({"model":"default","modeling":{"--max-steps":"12000","--sh-degree":"2"}})");
    TrainingSettingsEditor editor(std::nullopt, start, false, false, schema(), {});
    const SettingRow model = modelingRow(editor, u"#model"_s);
    QSignalSpy changed(&editor, &TrainingSettingsEditor::changed);

    editor.set(model, u"default"_s);  // the current model: nothing happens
    QCOMPARE(changed.count(), 0);

    // One switch must give exactly one signal, even though it also carries the steps over and
    // drops the SH degree.
    editor.set(model, u"mcmc"_s);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(editor.value(modelingRow(editor, u"--max-steps"_s)), u"12000"_s);
    const SettingRow sh = modelingRow(editor, u"--sh-degree"_s);
    QCOMPARE(editor.value(sh), editor.defaultValue(sh));

    // This model has no step row, so the 12000 has nowhere to live and cannot come back on the
    // next switch.
    editor.set(model, u"kelvra"_s);
    QVERIFY(!rowOf(editor, u"--max-steps"_s, SettingGroup::Modeling));
    // Back from kelvra without a baseline: the mcmc default step count.
    editor.set(model, u"mcmc"_s);
    const SettingRow steps = modelingRow(editor, u"--max-steps"_s);
    QCOMPARE(editor.value(steps), editor.defaultValue(steps));

    // With a baseline, the baseline's count comes back.
    editor.setBaseline(settingsOf(R"({"model":"default","modeling":{"--max-steps":"9000"}})"));
    // The detour through kelvra is needed: a direct switch between models that both have the row
    // would carry the current count and never consult the baseline.
    editor.set(model, u"kelvra"_s);
    editor.set(model, u"mcmc"_s);
    QCOMPARE(editor.value(modelingRow(editor, u"--max-steps"_s)), u"9000"_s);
    // The baseline was saved for the default model while mcmc is selected, yet its 9000 is still
    // the measure for this row.
    QVERIFY(!editor.isChanged(modelingRow(editor, u"--max-steps"_s)));
}

void TstTrainingEditor::lockedRowsAndModelRowStayPut()
{
    TrainingSettingsEditor editor(std::nullopt, settingsOf(R"({"model":"default"})"), false, false, schema(), {});
    const SettingRow locked = modelingRow(editor, u"--data-factor"_s);
    // The value is read before the edits because both set and reset must leave a locked row alone
    // and send no signal.
    const QString before = editor.value(locked);
    QSignalSpy changed(&editor, &TrainingSettingsEditor::changed);
    editor.set(locked, u"8"_s);
    editor.reset(locked);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(editor.value(locked), before);

    const SettingRow model = modelingRow(editor, u"#model"_s);
    QVERIFY(!editor.isChanged(model));
    // One real change gives the changed-only filter something to keep, so the empty result for the
    // model section is not just the result of an untouched editor.
    editor.set(modelingRow(editor, u"--sh-degree"_s), u"1"_s);
    QCOMPARE(editor.changedCount(), 1);
    editor.setChangedOnly(true);
    // rowIds takes a section, so the visible rows are wrapped in a throwaway one; its other fields
    // play no part. The first modeling section is the model choice, which does not count as
    // changed.
    QVERIFY(rowIds({{}, SettingGroup::Modeling, {}, {}, editor.visibleRows(editor.modelingSections().first()), false}).isEmpty());
}

void TstTrainingEditor::filtersAndErrors()
{
    TrainingSettingsEditor editor(std::nullopt, settingsOf(R"({"model":"default"})"), false, false, schema(), {});
    // The blanks and capitals check that the query is trimmed and matched without regard to case.
    // The count of one covers all sections, so a new option whose text contains this phrase would
    // break the test.
    editor.setQuery(u"  FEATURES PER "_s);
    int shown = 0;
    for (const SettingSection &section : editor.sections())
        shown += int(editor.visibleRows(section).size());
    QCOMPARE(shown, 1);
    editor.setQuery(u"zzzz-nothing"_s);
    for (const SettingSection &section : editor.sections())
        QVERIFY(editor.visibleRows(section).isEmpty());
    editor.setQuery({});

    const SettingRow features = alignRow(editor, featureCount);
    // Zero is a readable number but below what this row accepts, while the word given to the step
    // count is not a number at all. Both must be reported, the alignment row first.
    editor.set(features, u"0"_s);
    QVERIFY(editor.error(features));
    editor.set(modelingRow(editor, u"--max-steps"_s), u"many"_s);
    const QList<SettingRow> bad = editor.rowsWithErrors();
    QCOMPARE(bad.size(), 2);
    QCOMPARE(bad.first().id, featureCount);
    editor.set(features, u"4096"_s);
    QCOMPARE(editor.rowsWithErrors().size(), 1);
    // The default written as a real number is no change.
    editor.set(features, u"8192.0"_s);
    QVERIFY(!editor.isChanged(features));
}

// Starts from settings that mix values to keep with hidden, stale and default ones, then checks
// what is written for a project and for a preset.
void TstTrainingEditor::toSettingsDropsHiddenStaleAndDefaultValues()
{
    const TrainingSettings start = settingsOf(R"({"model":"default",
        "align":{"per_source_camera":false,"camera_models":{"cam1":"PINHOLE","gone":"PINHOLE"},
                 "spatial_matcher":{"SpatialMatching.max_distance":"50"},
                 "model_aligner":{"alignment_type":"ecef"},
                 "feature_extractor":{"ImageReader.mask_path":"/p/colmap/masks","SiftExtraction.max_num_features":"8192.0"},
                 "use_gpu":false},
        "modeling":{"--sh-degree":" 2 ","--max-steps":"30000"}})");
    // Only cam1 exists as a folder, which makes the entry for the other one stale. The result is
    // compared as dumped text, so key order counts: use_gpu comes before feature_extractor.
    TrainingSettingsEditor editor(std::nullopt, start, false, false, schema(), {u"cam1"_s});
    TrainingSettings out = editor.toSettings();
    // Hidden: per-folder models while per-source is off, spatial options under the sequential
    // matcher, GPS options under orientation. Stale: a folder that is gone. Default: 8192.0.
    QCOMPARE(QString::fromStdString(out.align().dump()),
             uR"({"use_gpu":false,"feature_extractor":{"ImageReader.mask_path":"/p/colmap/masks"}})"_s);
    // Blanks around the stored value are removed on the way out.
    QCOMPARE(out.modelingValue(u"--sh-degree"_s), std::optional(u"2"_s));
    // A preset keeps no project paths.
    QVERIFY(!editor.toSettings(/*forPreset=*/true).align().contains("feature_extractor"));

    // Turning the toggle on brings back the cam1 model that the earlier output left out. Hidden
    // values are skipped when writing but stay in the editor, so toSettings does not alter what it
    // holds.
    editor.set(alignRow(editor, u"per_source_camera"_s), u"true"_s);
    out = editor.toSettings();
    QCOMPARE(QString::fromStdString(out.align().at("camera_models").dump()), uR"({"cam1":"PINHOLE"})"_s);
    // The editor takes toggle values as text, but the output holds a real JSON boolean.
    QVERIFY(out.align().at("per_source_camera") == Json(true));
}

void TstTrainingEditor::baselineDecidesWhatIsChanged()
{
    const TrainingSettings preset = settingsOf(R"({"model":"default","modeling":{"--sh-degree":"1"}})");
    // The same preset serves as baseline and starting values, so nothing counts as changed even
    // though the SH degree of 1 differs from the schema default.
    TrainingSettingsEditor editor(preset, preset, false, false, schema(), {});
    const SettingRow sh = modelingRow(editor, u"--sh-degree"_s);
    QVERIFY(!editor.isChanged(sh));
    QCOMPARE(editor.changedCount(), 0);
    editor.set(sh, u"3"_s);
    QVERIFY(editor.isChanged(sh));
    // Reset goes back to the baseline's 1, not to the default.
    editor.reset(sh);
    QCOMPARE(editor.value(sh), u"1"_s);
    // Without a baseline the default is the measure.
    editor.setBaseline(std::nullopt);
    // The value is still 1. Removing the baseline alone turns the row into a changed one, because
    // it is now measured against the default.
    QVERIFY(editor.isChanged(sh));
    QCOMPARE(editor.baselineValue(sh), editor.defaultValue(sh));
}

// Runs the tests without a GUI application. The moc include below is needed because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstTrainingEditor)
#include "tst_training_editor.moc"
