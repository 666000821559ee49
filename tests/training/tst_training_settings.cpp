/*
 * Exercises training settings from JSON text through to the values a run uses, with Qt Test.
 * Settings are read tolerantly into a value, then cleaned and compared by a schema built on
 * per-engine option tables; presets and applied settings wrap that value, and a separate parser
 * turns argument lists into alignment run options. Table-driven cases add rows in a function
 * ending in _data, and the matching test fetches the columns by name, so the two must agree on
 * names and types. Expected JSON is mostly compared as dumped text, which makes key order part of
 * what is checked.
 */
#include "training/applied_training_settings.h"
#include "alignment/colmap_run_options.h"
#include "training/gsplat_options.h"
#include "training/training_preset.h"
#include "training/training_settings.h"
#include "training/training_settings_schema.h"

#include "training_fixture.h"

#include <QTest>
#include <QTimeZone>

using namespace zorv;
using namespace Qt::StringLiterals;

using test::settingsOf;

namespace {

// Schema cases share this one fixture schema, so their expected models, defaults and messages are
// those of the Windows set, where "mcmc" and "kelvra" are offered and "brush" is not.
const TrainingSettingsSchema &schema()
{
    return test::windowsSchema();
}

// For literals that must be valid JSON. What is under test is how the readers treat the parsed
// value, not the parsing itself.
Json j(const char *text)
{
    return Json::parse(text);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as test functions. A slot
// with the _data suffix is not a test: it runs first, and its partner then runs once per row. A
// new test therefore has to be declared here as a slot to run at all.
class TstTrainingSettings : public QObject
{
    Q_OBJECT

private slots:
    // ---- the value ----
    void readsTolerantly_data();
    void readsTolerantly();
    void modelOfAnotherTypeFailsTheRead();
    void comparesInCanonicalForm();
    void dropsProjectValues();

    // ---- option tables ----
    void optionAssetsReadWithTheFactsOthersRelyOn();
    void optionTableIsStrict_data();
    void optionTableIsStrict();
    void optionTableRoundTripsAndFindsFirstKey();

    // ---- schema ----
    void sanitizes_data();
    void sanitizes();
    void keepsProjectPathsOnlyWhenAsked();
    void kelvraParamsAndDefaults();
    void comparesModelingValues_data();
    void comparesModelingValues();
    void explainsBadValues();

    // ---- presets ----
    void builtInsHaveTheirValues();
    void exactIndexRecognisesBuiltIns_data();
    void exactIndexRecognisesBuiltIns();
    void presetJsonRoundTrips();
    void presetReadIsStrict();
    void appliedSettingsStateAndJson();

    // ---- alignment run options ----
    void parsesRunOptions();
};

// ---- the value ------------------------------------------------------------------------------

void TstTrainingSettings::readsTolerantly_data()
{
    // The second column is the canonical text: three sections in sorted key order, present even
    // when the input leaves them out.
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("canonical");
    QTest::addRow("model only") << R"({"model":"mcmc"})" << R"({"align":{},"model":"mcmc","modeling":{}})";
    // Null counts as a missing model and gives empty text. A number in the same place fails the
    // whole read, as modelOfAnotherTypeFailsTheRead shows.
    QTest::addRow("null model reads empty") << R"({"model":null})" << R"({"align":{},"model":"","modeling":{}})";
    // A section of the wrong kind is replaced by an empty object and does not fail the read.
    QTest::addRow("align and modeling of other kinds read empty")
        << R"({"model":"default","align":[1,2],"modeling":"x"})" << R"({"align":{},"model":"default","modeling":{}})";
    // Modeling values are held as text whatever their JSON type. Floating-point numbers take the
    // form the JSON writer gives them, so 1e3 becomes "1000.0" while the integer 7000 becomes
    // "7000". Null turns into the text "null", and an array into its compact dump.
    QTest::addRow("modeling values become texts")
        << R"({"modeling":{"--max-steps":7000,"--depth-loss":true,"--a":0.5,"--b":1e3,"--c":1.0,"--d":null,"--e":[1,2]}})"
        << R"({"align":{},"model":"","modeling":{"--a":"0.5","--b":"1000.0","--c":"1.0","--d":"null","--depth-loss":"true","--e":"[1,2]","--max-steps":"7000"}})";
    // An applied-settings record carries presetId and appliedAt beside the three sections, so this
    // reader has to skip keys it does not use.
    QTest::addRow("other keys beside the three are ignored")
        << R"({"presetId":"x","model":"default","align":{"use_gpu":false},"appliedAt":"2026-01-01T00:00:00Z"})"
        << R"({"align":{"use_gpu":false},"model":"default","modeling":{}})";
}

void TstTrainingSettings::readsTolerantly()
{
    QFETCH(QString, json);
    QFETCH(QString, canonical);
    // Without an error pointer the caller learns of failure from the empty result alone.
    const auto settings = TrainingSettings::fromJson(Json::parse(json.toStdString()));
    QVERIFY(settings);
    QCOMPARE(settings->canonicalJson(), canonical);
}

void TstTrainingSettings::modelOfAnotherTypeFailsTheRead()
{
    QString error;
    QVERIFY(!TrainingSettings::fromJson(j(R"({"model":3})"), &error));
    QVERIFY(!error.isEmpty());
}

void TstTrainingSettings::comparesInCanonicalForm()
{
    // The two inputs hold equal values but differ in key order at three levels: the top, inside
    // modeling and inside the nested align object. Canonical form sorts the keys, so they must
    // compare equal.
    const auto a = settingsOf(R"({"model":"default","modeling":{"--max-steps":"7000","--sh-degree":"2"},"align":{"a":{"x":"1","y":"2"}}})");
    const auto b = settingsOf(R"({"align":{"a":{"y":"2","x":"1"}},"modeling":{"--sh-degree":"2","--max-steps":"7000"},"model":"default"})");
    QVERIFY(a.sameValuesAs(b));
    // This comparison works on text and knows no option types, so "7000" and "7000.0" differ.
    // Numeric equality is the job of the schema's sameModelingValue.
    QVERIFY(!settingsOf(R"({"modeling":{"--max-steps":"7000"}})").sameValuesAs(settingsOf(R"({"modeling":{"--max-steps":"7000.0"}})")));
    // The JSON type counts in align: the boolean true is not the text "true". Sanitizing is what
    // brings switch texts to booleans.
    QVERIFY(!settingsOf(R"({"align":{"use_gpu":true}})").sameValuesAs(settingsOf(R"({"align":{"use_gpu":"true"}})")));
    // Entry order is kept in the value itself: the command line depends on it.
    QCOMPARE(toQt(b.modeling().begin().key()), u"--sh-degree"_s);
    QCOMPARE(TrainingSettings(u"default"_s, Json::object(), Json::object()).toString(),
             uR"(TrainingSettings({"align":{},"model":"default","modeling":{}}))"_s);
}

void TstTrainingSettings::dropsProjectValues()
{
    // Project-bound entries sit at two depths here: camera_models and per_source_camera at the top
    // of align, path entries inside the command groups. The mapper group mixes them with an
    // ordinary option, to show that stripping works entry by entry.
    const auto settings = settingsOf(R"({"model":"default","align":{"use_gpu":false,"camera_models":{"a":"PINHOLE"},
        "per_source_camera":true,"feature_extractor":{"ImageReader.mask_path":"p"},
        "mapper":{"Mapper.min_num_matches":"20","image_list_path":"l","ImageReader.camera_mask_path":"c"}},
        "modeling":{"--max-steps":"9000"}})");
    const TrainingSettings stripped = settings.withoutProjectValues();
    // The feature_extractor group held nothing but a mask path, so it disappears instead of
    // staying as an empty object. The mapper group loses both of its paths and keeps its match
    // count.
    QCOMPARE(toQt(stripped.align().dump()), uR"({"use_gpu":false,"mapper":{"Mapper.min_num_matches":"20"}})"_s);
    QCOMPARE(stripped.modelingValue(u"--max-steps"_s), u"9000"_s);
    QCOMPARE(settings.align().size(), 5u);  // the source value is untouched
}

// ---- option tables -------------------------------------------------------------------------------

void TstTrainingSettings::optionAssetsReadWithTheFactsOthersRelyOn()
{
    const GsplatOptions *def = schema().modelingOptions(u"default"_s);
    const GsplatOptions *mcmc = schema().modelingOptions(u"mcmc"_s);
    QVERIFY(def && mcmc);
    // Pointers are compared, not contents: a separate but equal table for "kelvra" would fail
    // here.
    QCOMPARE(schema().modelingOptions(u"kelvra"_s), mcmc);  // the same table object
    QCOMPARE(schema().models(), (QStringList{u"default"_s, u"mcmc"_s, u"kelvra"_s}));
    for (const GsplatOptions *table : {def, mcmc}) {
        const GsplatOption *steps = table->getOptionByKey(u"--max-steps"_s);
        // The steps option needs a default as well as an entry, since modelingDefaults and the
        // dropping of default values during sanitizing both draw on it.
        QVERIFY(steps && steps->defaultValue && steps->visible);
        // Every option another part names is known, so none of them is "not supported".
        for (const char *key : {"--mask-mode", "--mask-bg-alpha-lambda", "--data-factor", "--ply-steps", "--init-type",
                                "--steps-scaler", "--post-processing", "--load-exposure", "--normalize-world-space",
                                "--save-ply", "--disable-viewer", "--disable-video", "--port", "--app-viewer",
                                "--ply-every-sec", "--data-dir", "--result-dir", "--result-ply-name"})
            QVERIFY2(table->getOptionByKey(QString::fromLatin1(key)), key);
        // On/off switches carry the flag and its negated twin.
        for (const GsplatOption &option : table->options()) {
            // The second choice must be the negated form of the key. mid(2) cuts the leading
            // dashes, so "--depth-loss" expects "--no-depth-loss". Stored switch values are these
            // flag texts, not true or false.
            if (option.isBool()) {
                QVERIFY(option.choices && option.choices->size() == 2);
                QCOMPARE(option.choices->at(1), u"--no-"_s + option.key.mid(2));
            }
        }
    }
    // The kelvra set reaches the engine in full.
    QCOMPARE(schema().kelvraParams(), KelvraParams::all());
}

void TstTrainingSettings::optionTableIsStrict_data()
{
    QTest::addColumn<QByteArray>("text");
    // A complete, valid option that the rows below damage in one place. The replace patterns must
    // match this text exactly; if one stops matching, its row holds a valid table and the test
    // fails because the read succeeds.
    const QByteArray option = R"({"key":"--a","desc":"A","visible":true,"type":"int","category":"c","required":false,"advanced":false,"tooltip":""})";
    // Wraps option text in an otherwise valid table, so the part passed in is the sole reason for
    // a row to be rejected.
    const auto table = [](const QByteArray &options, const QByteArray &categories = "{}") {
        return "{\"options\":[" + options + "],\"categories\":" + categories + ",\"presets\":{}}";
    };
    QTest::addRow("not JSON") << QByteArray("{");
    QTest::addRow("array at the top") << QByteArray("[]");
    QTest::addRow("missing presets") << QByteArray(R"({"options":[],"categories":{}})");
    QTest::addRow("option without desc") << table(R"({"key":"--a","visible":true,"type":"int","category":"c","required":false,"advanced":false,"tooltip":""})");
    // replace() edits in place, so the row works on a copy and the shared option stays valid for
    // the rows after it.
    QTest::addRow("visible as text") << table(QByteArray(option).replace("\"visible\":true", "\"visible\":\"true\""));
    QTest::addRow("choices with a number") << table(QByteArray(option).replace("\"tooltip\":\"\"", "\"tooltip\":\"\",\"choices\":[\"a\",1]"));
    // The option is the valid one here, which leaves the number in the category map as the only
    // thing wrong.
    QTest::addRow("category value not text") << table(option, R"({"a":1})");
    QTest::addRow("preset without overrides")
        << QByteArray(R"({"options":[],"categories":{},"presets":{"p":{"name":"P","desc":"","showAdvanced":false}}})");
}

void TstTrainingSettings::optionTableIsStrict()
{
    QFETCH(QByteArray, text);
    QString error;
    // Unlike the settings reader, the table reader gives up on the first wrong shape: one bad
    // entry rejects the table as a whole, and a message must come with it.
    QVERIFY(!GsplatOptions::fromJsonString(text, &error));
    QVERIFY(!error.isEmpty());
}

void TstTrainingSettings::optionTableRoundTripsAndFindsFirstKey()
{
    // Three options cover the cases that are easy to confuse: a key listed twice, a default that
    // is null against one that is left out, and choices that are absent against choices that are
    // an empty list.
    const QByteArray text = R"({"options":[
        {"key":"--a","defaultValue":null,"desc":"first","visible":true,"type":"int","category":"c","required":false,"advanced":false,"tooltip":""},
        {"key":"--a","defaultValue":3,"desc":"second","visible":true,"type":"int","category":"c","required":false,"advanced":false,"tooltip":"","choices":[]},
        {"key":"--b","desc":"B","visible":false,"type":"text","category":"c","required":true,"advanced":true,"tooltip":"t","range":{"min":1}}],
        "categories":{"c":"C"},"presets":{"p":{"name":"P","desc":"d","showAdvanced":true,"overrides":{"--a":1}}}})";
    const auto table = GsplatOptions::fromJsonString(text);
    QVERIFY(table);
    // Lookup returns the first entry with the key. The duplicate stays in options() and is still
    // reachable by position.
    QCOMPARE(table->getOptionByKey(u"--a"_s)->desc, u"first"_s);
    QVERIFY(!table->getOptionByKey(u"--a"_s)->defaultValue);  // null reads as none
    QVERIFY(!table->getOptionByKey(u"--a"_s)->choices);       // absent is not empty
    QVERIFY(table->options().at(1).choices && table->options().at(1).choices->isEmpty());
    QVERIFY(!table->getOptionByKey(u"--b"_s)->defaultValue);  // missing reads as none
    // An unknown key gives a null pointer, so callers must test the result before using it.
    QCOMPARE(table->getOptionByKey(u"--zzz"_s), nullptr);
    // The check compares one dump with the next, not with the source text, because writing
    // normalises: an option without defaultValue is written with an explicit null.
    const auto again = GsplatOptions::fromJsonString(QByteArray::fromStdString(table->toJson().dump()));
    QVERIFY(again);
    QCOMPARE(toQt(again->toJson().dump()), toQt(table->toJson().dump()));
    // Shows the written form: defaultValue appears as null although the input omitted it, absent
    // choices are left out, and range is carried through as it was.
    QCOMPARE(toQt(table->options().at(2).toJson().dump()),
             uR"({"key":"--b","defaultValue":null,"desc":"B","visible":false,"type":"text","category":"c","required":true,"advanced":true,"tooltip":"t","range":{"min":1}})"_s);
}

// ---- schema ------------------------------------------------------------------------------------

void TstTrainingSettings::sanitizes_data()
{
    // A row gives raw settings, the cleaned settings and the exact messages. An empty message list
    // is a claim too: the value had to go without telling the user. The output text must use the
    // order model, align, modeling, because it is compared as a dump.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("messages");

    QTest::addRow("unknown model becomes default") << R"({"model":"brush"})" << R"({"model":"default","align":{},"modeling":{}})"
                                                   << QStringList{uR"(Model "brush" is not available here. Using "default".)"_s};
    // An empty object reads with an empty model name, which takes the same path as an unknown one,
    // so the message quotes "".
    QTest::addRow("empty model becomes default") << R"({})" << R"({"model":"default","align":{},"modeling":{}})"
                                                 << QStringList{uR"(Model "" is not available here. Using "default".)"_s};
    QTest::addRow("kelvra stays") << R"({"model":"kelvra"})" << R"({"model":"kelvra","align":{},"modeling":{}})" << QStringList{};
    // Switches are stored as booleans even when they arrive as text. A value equal to its default
    // is left out, which is why "sequential" vanishes without a message.
    QTest::addRow("switch texts become booleans, defaults drop")
        << R"({"model":"default","align":{"use_gpu":"false","resize":"true","matcher":"sequential"}})"
        << R"({"model":"default","align":{"use_gpu":false,"resize":true},"modeling":{}})" << QStringList{};
    QTest::addRow("bad switch value")
        << R"({"model":"default","align":{"use_gpu":"yes"}})" << R"({"model":"default","align":{},"modeling":{}})"
        << QStringList{uR"(Align: "use_gpu" has an invalid value "yes".)"_s};
    // Entries are judged one at a time: the bad matcher is dropped with a message and the aligner
    // beside it survives.
    QTest::addRow("bad matcher") << R"({"model":"default","align":{"matcher":"fuzzy","aligner":"gps"}})"
                                 << R"({"model":"default","align":{"aligner":"gps"},"modeling":{}})"
                                 << QStringList{uR"(Align: "matcher" has an invalid value "fuzzy".)"_s};
    // A retired camera model is mapped to a replacement and reported. An unsupported one, as in
    // the EQUIRECT row, has no replacement and is removed.
    QTest::addRow("retired camera model") << R"({"model":"default","align":{"camera_model":"SIMPLE_PINHOLE"}})"
                                          << R"({"model":"default","align":{"camera_model":"PINHOLE"},"modeling":{}})"
                                          << QStringList{uR"(Align: camera model "SIMPLE_PINHOLE" is no longer offered. Using PINHOLE.)"_s};
    QTest::addRow("default camera model drops") << R"({"model":"default","align":{"camera_model":"OPENCV"}})"
                                                << R"({"model":"default","align":{},"modeling":{}})" << QStringList{};
    QTest::addRow("unsupported camera model") << R"({"model":"default","align":{"camera_model":"EQUIRECT"}})"
                                              << R"({"model":"default","align":{},"modeling":{}})"
                                              << QStringList{uR"(Align: camera model "EQUIRECT" is not supported.)"_s};
    // Both entries go quietly, one because 8192 is the default and one because a mask path belongs
    // to the project. The emptied feature_extractor group goes with them.
    QTest::addRow("feature count default and mask path drop")
        << R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"8192","ImageReader.mask_path":"/p/m"}}})"
        << R"({"model":"default","align":{},"modeling":{}})" << QStringList{};
    // "0" reads as a number but lies below the minimum of 1, whereas the threshold beside it is a
    // plain number and may be a fraction.
    QTest::addRow("feature count must be a whole number of at least 1")
        << R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"0","SiftExtraction.peak_threshold":"0.004"}}})"
        << R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.peak_threshold":"0.004"}},"modeling":{}})"
        << QStringList{uR"(Align: "SiftExtraction.max_num_features" has an invalid value "0".)"_s};
    // Command options are stored as text, so the number 20 comes out as "20". The switch accepts 0
    // or 1, so 2 is dropped, and the message names it by group and option.
    QTest::addRow("switch option must be 0 or 1")
        << R"({"model":"default","align":{"mapper":{"Mapper.ignore_watermarks":2,"Mapper.min_num_matches":20}}})"
        << R"({"model":"default","align":{"mapper":{"Mapper.min_num_matches":"20"}},"modeling":{}})"
        << QStringList{uR"(Align: "mapper.Mapper.ignore_watermarks" has an invalid value "2".)"_s};
    // Three checks meet here: "abc" is not a number, "PMVS" is an accepted choice and "moon" is
    // not. The messages follow the order of the input.
    QTest::addRow("numeric option must read as a number; choices hold")
        << R"({"model":"default","align":{"image_undistorter":{"min_scale":"abc","output_type":"PMVS"},"model_aligner":{"alignment_type":"moon"}}})"
        << R"({"model":"default","align":{"image_undistorter":{"output_type":"PMVS"}},"modeling":{}})"
        << QStringList{uR"(Align: "image_undistorter.min_scale" has an invalid value "abc".)"_s,
                       uR"(Align: "model_aligner.alignment_type" has an invalid value "moon".)"_s};
    // A known group name does not help if its value is not an object: "mapper" holding text is
    // reported just like the unknown names. An unknown group is reported even when it is empty.
    QTest::addRow("unknown keys")
        << R"({"model":"default","align":{"bogus":1,"mapper":"x","mapper2":{}}})"
        << R"({"model":"default","align":{},"modeling":{}})"
        << QStringList{uR"(Align: unknown setting "bogus" was skipped.)"_s, uR"(Align: unknown setting "mapper" was skipped.)"_s,
                       uR"(Align: unknown setting "mapper2" was skipped.)"_s};
    QTest::addRow("unknown command option")
        << R"({"model":"default","align":{"mapper":{"Mapper.nope":"1"}}})" << R"({"model":"default","align":{},"modeling":{}})"
        << QStringList{uR"(Align: unknown setting "mapper.Mapper.nope" was skipped.)"_s};
    // camera_models has the wrong kind, yet no message appears. Project values are being dropped
    // in this mode, so their content is not reported on.
    QTest::addRow("camera_models not a map, project paths dropped silently")
        << R"({"model":"default","align":{"per_source_camera":true,"camera_models":"x"}})"
        << R"({"model":"default","align":{},"modeling":{}})" << QStringList{};
    // A switch that is on has its own flag as its value. That form is rewritten to the
    // --post-processing option and the user is told; the negated form in the next row leaves
    // nothing behind.
    QTest::addRow("bilateral grid converted")
        << R"({"model":"mcmc","modeling":{"--use-bilateral-grid":"--use-bilateral-grid"}})"
        << R"({"model":"mcmc","align":{},"modeling":{"--post-processing":"bilateral_grid"}})"
        << QStringList{u"Modeling: --use-bilateral-grid was converted to --post-processing bilateral_grid."_s};
    QTest::addRow("other bilateral grid value dropped silently")
        << R"({"model":"mcmc","modeling":{"--use-bilateral-grid":"--no-use-bilateral-grid"}})"
        << R"({"model":"mcmc","align":{},"modeling":{}})" << QStringList{};
    // These keys are known but are set by the project or the application, so they are dropped
    // without a message. A key the engine does not know, such as --warp-drive below, is reported.
    QTest::addRow("project and app-controlled keys drop silently")
        << R"({"model":"default","modeling":{"--data-dir":"x","--data-factor":"2","--with-ut":"--with-ut"}})"
        << R"({"model":"default","align":{},"modeling":{}})" << QStringList{};
    // The three keys meet three fates: --max-steps is not among the keys kelvra may store,
    // --strategy.cap-max is storable but equals the kelvra default, and --sh-degree differs from
    // its default and stays.
    QTest::addRow("kelvra stores only its set, drops its defaults")
        << R"({"model":"kelvra","modeling":{"--max-steps":"9000","--strategy.cap-max":"3000000","--sh-degree":"2"}})"
        << R"({"model":"kelvra","align":{},"modeling":{"--sh-degree":"2"}})" << QStringList{};
    QTest::addRow("unknown engine option")
        << R"({"model":"default","modeling":{"--warp-drive":"1"}})" << R"({"model":"default","align":{},"modeling":{}})"
        << QStringList{uR"(Modeling: "--warp-drive" is not supported by this engine and was skipped.)"_s};
    // Surrounding blanks are removed from the stored text, so " 2 " becomes "2". "1.5" is a number
    // but not a whole one, so an int option refuses it.
    QTest::addRow("int values are trimmed and checked")
        << R"({"model":"default","modeling":{"--sh-degree":" 2 ","--batch-size":"1.5"}})"
        << R"({"model":"default","align":{},"modeling":{"--sh-degree":"2"}})"
        << QStringList{uR"(Modeling: "--batch-size" has an invalid value "1.5".)"_s};
    // Defaults are compared by number, not by spelling: "+30000" equals the default of 30000 and
    // "0.20" equals its own default, so neither is stored.
    QTest::addRow("numeric default compares as a number")
        << R"({"model":"default","modeling":{"--max-steps":"+30000","--ssim-lambda":"0.20"}})"
        << R"({"model":"default","align":{},"modeling":{}})" << QStringList{};
    // The option takes exactly three numbers. "1,,2" has an empty middle piece and so supplies
    // just two.
    QTest::addRow("fixed array needs its count")
        << R"({"model":"default","modeling":{"--bilateral-grid-shape":"1,,2"}})" << R"({"model":"default","align":{},"modeling":{}})"
        << QStringList{uR"(Modeling: "--bilateral-grid-shape" has an invalid value "1,,2".)"_s};
    // Being hidden does not by itself decide whether a key can be stored: the mask option is kept,
    // while --port is dropped as a key the application controls.
    QTest::addRow("mask key storable though hidden")
        << R"({"model":"default","modeling":{"--mask-bg-alpha-lambda":"0.5","--port":"9000"}})"
        << R"({"model":"default","align":{},"modeling":{"--mask-bg-alpha-lambda":"0.5"}})" << QStringList{};
    // Modeling values go onto a command line, where text starting with "--" could be taken for
    // another option. Such text passes when the option declares it as a choice, as --depth-loss
    // does, and is refused for --camera-model.
    QTest::addRow("an undeclared flag value is refused")
        << R"({"model":"default","modeling":{"--camera-model":"--data-dir","--depth-loss":"--depth-loss"}})"
        << R"({"model":"default","align":{},"modeling":{"--depth-loss":"--depth-loss"}})"
        << QStringList{uR"(Modeling: "--camera-model" has an invalid value "--data-dir".)"_s};
    // The doubled backslash leaves an escape for the JSON parser, which turns it into a real line
    // break. The message repeats the value unescaped, so the expected text has a real line break
    // as well.
    QTest::addRow("control characters are refused")
        << "{\"model\":\"default\",\"align\":{\"feature_extractor\":{\"camera_mode\":\"1\\n--x\"}}}"
        << R"({"model":"default","align":{},"modeling":{}})"
        << QStringList{u"Align: \"feature_extractor.camera_mode\" has an invalid value \"1\n--x\"."_s};
}

void TstTrainingSettings::sanitizes()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QStringList, messages);
    const SanitizeResult result = schema().sanitize(settingsOf(input.toUtf8().constData()));
    // Parsing and dumping the expected text evens out spacing but keeps its key order, so a change
    // in the order sanitize writes entries will show up here.
    QCOMPARE(toQt(result.settings.toJson().dump()), toQt(Json::parse(output.toStdString()).dump()));
    QCOMPARE(result.messages, messages);
}

void TstTrainingSettings::keepsProjectPathsOnlyWhenAsked()
{
    // The map holds a retired model, an entry without a camera name and an entry without a model;
    // the path list is empty as well. Together they show what is cleaned even when project values
    // are kept.
    const auto settings = settingsOf(R"({"model":"default","align":{"per_source_camera":true,
        "camera_models":{"cam1":"FOV","":"PINHOLE","cam2":""},
        "feature_extractor":{"ImageReader.mask_path":"/p/masks","image_list_path":""}}})");
    // Keeping project values does not skip their checks. FOV is replaced with a message, while the
    // nameless camera, the camera without a model and the empty path are left out in silence.
    const SanitizeResult kept = schema().sanitize(settings, /*keepProjectPaths=*/true);
    QCOMPARE(toQt(kept.settings.align().dump()),
             uR"({"per_source_camera":true,"camera_models":{"cam1":"OPENCV_FISHEYE"},"feature_extractor":{"ImageReader.mask_path":"/p/masks"}})"_s);
    QCOMPARE(kept.messages, QStringList{uR"(Align: camera model "FOV" for cam1 is no longer offered. Using OPENCV_FISHEYE.)"_s});
    // The default mode drops project values before they can produce messages: the FOV replacement
    // reported above is not mentioned here.
    const SanitizeResult dropped = schema().sanitize(settings);
    QCOMPARE(toQt(dropped.settings.align().dump()), u"{}"_s);
    QVERIFY(dropped.messages.isEmpty());
}

void TstTrainingSettings::kelvraParamsAndDefaults()
{
    // Kelvra defaults are the shared table's defaults overlaid with kelvra's own values.
    // --max-steps is present here although kelvra cannot store it.
    const OrderedTextMap defaults = schema().modelingDefaults(u"kelvra"_s);
    QCOMPARE(lookup(defaults, u"--max-steps"_s), u"30000"_s);
    QCOMPARE(lookup(defaults, u"--post-processing"_s), u"bilateral_grid"_s);   // kelvra value over the table's
    QCOMPARE(lookup(defaults, u"--depth-loss"_s), u"--depth-loss"_s);
    QCOMPARE(lookup(schema().modelingDefaults(u"mcmc"_s), u"--depth-loss"_s), u"--no-depth-loss"_s);
    // An array default is turned into text with a comma and a blank between the numbers.
    QCOMPARE(lookup(schema().modelingDefaults(u"default"_s), u"--ply-steps"_s), u"7000, 30000"_s);
    // An unknown model yields empty results rather than those of the default model. Falling back
    // to "default" happens in sanitize.
    QVERIFY(schema().modelingDefaults(u"brush"_s).isEmpty());
    QVERIFY(schema().storableModelingKeys(u"brush"_s).isEmpty());
    // The list is compared with its order, so moving a kelvra parameter fails this check even if
    // the set stays the same.
    QCOMPARE(schema().storableModelingKeys(u"kelvra"_s),
             (QStringList{u"--strategy.cap-max"_s, u"--ply-steps"_s, u"--sh-degree"_s, u"--post-processing"_s, u"--depth-loss"_s,
                          u"--random-bkgd"_s, u"--stability-guard"_s, u"--init-type"_s, u"--mask-bg-alpha-lambda"_s}));
    const QStringList storable = schema().storableModelingKeys(u"default"_s);
    QVERIFY(storable.contains(u"--max-steps"_s));
    // Project and application keys are in the option tables, as the asset test requires, yet must
    // not be storable. --mask-mode is among them, although --mask-bg-alpha-lambda can be stored.
    for (const char *key : {"--data-dir", "--data-factor", "--with-ut", "--port", "--mask-mode"})
        QVERIFY2(!storable.contains(QString::fromLatin1(key)), key);
    // Kelvra has no steps key to offer, in line with --max-steps missing from its storable list.
    // Callers must handle the empty result.
    QCOMPARE(TrainingSettingsSchema::stepsKey(u"kelvra"_s), std::nullopt);
    QCOMPARE(TrainingSettingsSchema::stepsKey(u"mcmc"_s), u"--max-steps"_s);
}

void TstTrainingSettings::comparesModelingValues_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // Both sides are trimmed and read as numbers, so "7000" and " 7e3 " are both 7000.
    QTest::addRow("int numerically") << "default" << "--max-steps" << "7000" << " 7e3 " << true;
    // Open-ended lists are compared sorted, so order does not matter. Repeats still count, as the
    // next row shows: 1,2 is not the same as 1,2,2.
    QTest::addRow("array sorted") << "default" << "--ply-steps" << "3,1,2" << "1, 2, 3" << true;
    QTest::addRow("array length") << "default" << "--ply-steps" << "1,2" << "1,2,2" << false;
    // In an array of fixed length the position carries meaning, so the pieces are compared in
    // place and not sorted.
    QTest::addRow("fixed array keeps order") << "default" << "--bilateral-grid-shape" << "3,1,2" << "1,2,3" << false;
    // One piece that is not a number switches the comparison to plain text, where "a,1" and "1,a"
    // differ even though a sort would make them equal.
    QTest::addRow("array with text piece compares text") << "default" << "--ply-steps" << "a,1" << "1,a" << false;
    QTest::addRow("text option compares text") << "default" << "--camera-model" << "pinhole" << "Pinhole" << false;
    QTest::addRow("unknown key compares trimmed text") << "default" << "--nope" << " x" << "x " << true;
    // With no table for the model there is no type to go by, so "7000" and "7000.0" differ. With
    // the default model's int option they would be equal.
    QTest::addRow("no table compares trimmed text") << "brush" << "--max-steps" << "7000" << "7000.0" << false;
}

void TstTrainingSettings::comparesModelingValues()
{
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(schema().sameModelingValue(model, key, a, b), same);
}

void TstTrainingSettings::explainsBadValues()
{
    // An empty result means the value is acceptable. Blanks around it are no error, matching the
    // trimming in sanitize.
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--max-steps"_s, u" 12 "_s), std::nullopt);
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--max-steps"_s, u"1.5"_s), u"Enter a whole number."_s);
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--ssim-lambda"_s, u"x"_s), u"Enter a number."_s);
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--ply-steps"_s, u","_s),
             u"Enter one or more numbers separated by commas."_s);
    // The number in the message is the count this option demands, unlike the open-ended wording
    // for --ply-steps above.
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--bilateral-grid-shape"_s, u"1,2"_s),
             u"Enter 3 numbers separated by commas."_s);
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--camera-model"_s, u"--result-dir"_s),
             uR"(Enter plain text that does not start with "--".)"_s);
    // An unknown key is not a value error. Sanitize is what reports it, as unsupported.
    QCOMPARE(schema().modelingValueError(u"default"_s, u"--nope"_s, u"x"_s), std::nullopt);
    QCOMPARE(TrainingSettingsSchema::alignValueError(u"feature_extractor"_s, u"SiftExtraction.max_num_features"_s, u"0"_s),
             u"Enter a whole number of at least 1."_s);
    // Empty text is accepted for a path, where it would be an error for the feature count above.
    QCOMPARE(TrainingSettingsSchema::alignValueError(u"feature_extractor"_s, u"ImageReader.mask_path"_s, u""_s), std::nullopt);
    QCOMPARE(TrainingSettingsSchema::alignValueError(u"mapper"_s, u"Mapper.min_num_matches"_s, u"x"_s), u"Enter a number."_s);
    // A value outside the choices gets this general text, which does not list the accepted ones.
    QCOMPARE(TrainingSettingsSchema::alignValueError(u"image_undistorter"_s, u"output_type"_s, u"x"_s), u"Enter a value."_s);
    QCOMPARE(TrainingSettingsSchema::alignValueError(u"mapper"_s, u"Mapper.nope"_s, u"x"_s), std::nullopt);
}

// ---- presets --------------------------------------------------------------------------------

void TstTrainingSettings::builtInsHaveTheirValues()
{
    const QList<TrainingPreset> presets = BuiltInPresets::forPlatform();
    // Besides pinning the count, this ends the test on a mismatch, before the loop can index past
    // the four expected texts.
    QCOMPARE(presets.size(), 4);
    // List order matters: exactIndex returns positions in it, and a later test takes Normal by
    // position. Detail and Kelvra have empty modeling, so their engine defaults apply; a step
    // count of 30000 written out for Detail would be removed by sanitize and break the check
    // below.
    const QStringList expected{
        uR"({"id":"built-in:quick","name":"Quick","platform":"windows","model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"4096","FeatureExtraction.max_image_size":"2048"},"image_undistorter":{"max_image_size":"2048"}},"modeling":{"--max-steps":"3000"},"createdAt":"2026-09-11T00:00:00.000Z","updatedAt":"2026-09-11T00:00:00.000Z"})"_s,
        uR"({"id":"built-in:normal","name":"Normal","platform":"windows","model":"default","align":{"feature_extractor":{"FeatureExtraction.max_image_size":"2048"},"image_undistorter":{"max_image_size":"2048"}},"modeling":{"--max-steps":"7000"},"createdAt":"2026-09-11T00:00:00.000Z","updatedAt":"2026-09-11T00:00:00.000Z"})"_s,
        uR"({"id":"built-in:detail","name":"Detail","platform":"windows","model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"20000"}},"modeling":{},"createdAt":"2026-09-11T00:00:00.000Z","updatedAt":"2026-09-11T00:00:00.000Z"})"_s,
        uR"({"id":"built-in:kelvra","name":"Kelvra","platform":"windows","model":"kelvra","align":{"feature_extractor":{"SiftExtraction.max_num_features":"20000"}},"modeling":{},"createdAt":"2026-09-11T00:00:00.000Z","updatedAt":"2026-09-11T00:00:00.000Z"})"_s,
    };
    for (int i = 0; i < presets.size(); ++i) {
        QCOMPARE(toQt(presets[i].toJson().dump()), expected[i]);
        // Built-ins are already clean: sanitize changes nothing and says nothing.
        const SanitizeResult clean = schema().sanitize(presets[i].settings());
        QVERIFY(clean.messages.isEmpty());
        QVERIFY(clean.settings.sameValuesAs(presets[i].settings()));
    }
}

void TstTrainingSettings::exactIndexRecognisesBuiltIns_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("settings");
    // The expected index is a position in the built-in list, or -1 when the id and values together
    // match nothing.
    QTest::addColumn<int>("index");
    // The align groups are in the opposite order to the preset's own, so the match must not depend
    // on key order.
    QTest::addRow("normal as it is") << "built-in:normal"
        << R"({"model":"default","align":{"image_undistorter":{"max_image_size":"2048"},"feature_extractor":{"FeatureExtraction.max_image_size":"2048"}},"modeling":{"--max-steps":"7000"}})" << 1;
    // Quick also accepts this smaller set, without the image size limits. It counts under Quick's
    // own id alone: the next row offers the same values under Normal's id and gets -1.
    QTest::addRow("quick's earlier values") << "built-in:quick"
        << R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"4096"}},"modeling":{"--max-steps":"3000"}})" << 0;
    QTest::addRow("quick's earlier values under normal's id") << "built-in:normal"
        << R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"4096"}},"modeling":{"--max-steps":"3000"}})" << -1;
    QTest::addRow("normal's earlier values") << "built-in:normal" << R"({"model":"default","modeling":{"--max-steps":"7000"}})" << 1;
    QTest::addRow("detail's values under kelvra's id") << "built-in:kelvra"
        << R"({"model":"default","align":{"feature_extractor":{"SiftExtraction.max_num_features":"20000"}}})" << -1;
    QTest::addRow("user preset id") << "6f1c0d3e-0000-4000-8000-000000000000" << R"({"model":"default"})" << -1;
    // Project values are not set aside here, so one extra switch is enough to lose the match.
    // AppliedTrainingSettings compares differently and ignores them.
    QTest::addRow("project values count") << "built-in:detail"
        << R"({"model":"default","align":{"per_source_camera":true,"feature_extractor":{"SiftExtraction.max_num_features":"20000"}}})" << -1;
}

void TstTrainingSettings::exactIndexRecognisesBuiltIns()
{
    QFETCH(QString, id);
    QFETCH(QString, settings);
    QFETCH(int, index);
    QCOMPARE(BuiltInPresets::exactIndex(id, settingsOf(settings.toUtf8().constData())), index);
}

void TstTrainingSettings::presetJsonRoundTrips()
{
    // The 89 milliseconds check zero padding: the written text must end in .089Z.
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    const TrainingPreset preset(u"id-1"_s, u"Mine"_s, u"windows"_s, std::nullopt,
                                settingsOf(R"({"model":"mcmc","modeling":{"--sh-degree":"2"}})"), at, at);
    const Json json = preset.toJson();
    // A missing engine version is left out of the JSON altogether, not written as null.
    QVERIFY(!json.contains("engineVersion"));
    QCOMPARE(toQt(json["createdAt"].get<std::string>()), u"2026-03-04T05:06:07.089Z"_s);
    const auto back = TrainingPreset::fromJson(json);
    QVERIFY(back);
    QCOMPARE(back->engineVersion(), std::nullopt);
    QCOMPARE(back->createdAt(), at);
    QCOMPARE(toQt(back->toJson().dump()), toQt(json.dump()));
    // Microseconds, offsets and a dropped "engineVersion" null read too.
    Json other = json;
    // 07:06:07 at +02:00 is 05:06:07 UTC, and the digits beyond milliseconds are cut, so .089123
    // becomes 89 ms. The result is the same instant as the original.
    other["createdAt"] = "2026-03-04T07:06:07.089123+02:00";
    other["engineVersion"] = nullptr;
    const auto shifted = TrainingPreset::fromJson(other);
    QVERIFY(shifted);
    QCOMPARE(shifted->createdAt(), at);
    // Renaming leaves the update time alone, so a caller that wants a new time has to set it
    // separately.
    const TrainingPreset renamed = preset.withName(u"Other"_s);
    QCOMPARE(renamed.updatedAt(), preset.updatedAt());
    QCOMPARE(renamed.id(), preset.id());
}

void TstTrainingSettings::presetReadIsStrict()
{
    // The unchanged record must read first. Otherwise the failures below could come from the base
    // text and not from the one key each of them changes.
    const Json good = j(R"({"id":"a","name":"A","platform":"windows","model":"default","align":{},"modeling":{},
        "createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})");
    QVERIFY(TrainingPreset::fromJson(good));
    const auto without = [&good](const char *key) {
        Json copy = good;
        copy.erase(key);
        return copy;
    };
    const auto with = [&good](const char *key, Json value) {
        Json copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    QVERIFY(!TrainingPreset::fromJson(without("updatedAt")));
    QVERIFY(!TrainingPreset::fromJson(without("id")));
    QVERIFY(!TrainingPreset::fromJson(with("createdAt", "yesterday")));
    QVERIFY(!TrainingPreset::fromJson(with("name", 3)));
    // An engine version may be absent or null, but a number is rejected rather than turned into
    // text.
    QVERIFY(!TrainingPreset::fromJson(with("engineVersion", 1.2)));
    QVERIFY(!TrainingPreset::fromJson(with("model", Json::array())));
    QVERIFY(!TrainingPreset::fromJson(Json::array()));
}

void TstTrainingSettings::appliedSettingsStateAndJson()
{
    const TrainingPreset normal = BuiltInPresets::forPlatform().at(1);
    const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Project values are set aside when comparing with the preset.
    Json align = normal.settings().align();
    // Edits a copy of the preset's align section, so the preset itself stays as the reference for
    // the comparisons below.
    align["per_source_camera"] = true;
    align["camera_models"] = Json{{"cam1", "PINHOLE"}};
    const AppliedTrainingSettings same(normal.id(), normal.settings().copyWith(align), at);
    QCOMPARE(same.stateAgainst(&normal), AppliedPresetState::Same);
    QCOMPARE(same.labelAgainst(&normal), u"Normal"_s);
    // Changing the model alone is enough for the modified state, even though align and modeling
    // are still those of the preset.
    const AppliedTrainingSettings modified(normal.id(), normal.settings().withModel(u"mcmc"_s), at);
    QCOMPARE(modified.stateAgainst(&normal), AppliedPresetState::Modified);
    QCOMPARE(modified.labelAgainst(&normal), u"Normal (modified)"_s);
    // The settings still carry a preset id, but without a preset to compare with they count as
    // custom.
    QCOMPARE(modified.stateAgainst(nullptr), AppliedPresetState::Custom);
    // The values equal Normal's, yet without a preset id the state is custom: the id decides
    // first, then the values.
    const AppliedTrainingSettings custom(std::nullopt, normal.settings(), at);
    QCOMPARE(custom.stateAgainst(&normal), AppliedPresetState::Custom);
    QCOMPARE(custom.labelAgainst(&normal), u"Custom"_s);

    // An absent preset id is written as an explicit null, while a preset's absent engine version
    // is omitted. The time is written with milliseconds even when they are zero.
    QCOMPARE(toQt(custom.toJson().dump()),
             uR"({"presetId":null,"model":"default","align":{"feature_extractor":{"FeatureExtraction.max_image_size":"2048"},"image_undistorter":{"max_image_size":"2048"}},"modeling":{"--max-steps":"7000"},"appliedAt":"2026-01-02T03:04:05.000Z"})"_s);
    const auto back = AppliedTrainingSettings::fromJson(same.toJson());
    QVERIFY(back);
    QCOMPARE(back->presetId(), normal.id());
    QCOMPARE(back->appliedAt(), at);
    // Project values are ignored when judging the state but still have to survive saving and
    // reading back.
    QVERIFY(back->settings().sameValuesAs(same.settings()));
    // This reader is strict about its own two fields: a preset id must be text or null, and
    // appliedAt must be present and readable as a time.
    QVERIFY(!AppliedTrainingSettings::fromJson(j(R"({"presetId":1,"appliedAt":"2026-01-01T00:00:00Z"})")));
    QVERIFY(!AppliedTrainingSettings::fromJson(j(R"({"presetId":null})")));
    QVERIFY(!AppliedTrainingSettings::fromJson(j(R"({"presetId":null,"appliedAt":"soon"})")));
}

// ---- alignment run options ------------------------------------------------------------------------

void TstTrainingSettings::parsesRunOptions()
{
    // The second argument is the source used when the list has no -s. The camera model and matcher
    // assumed here are the same values sanitize leaves out as defaults, so the two sides have to
    // agree.
    const ColmapRunOptions empty = ColmapRunOptions::parse({}, u"/p/colmap"_s);
    QCOMPARE(empty.source, u"/p/colmap"_s);
    QCOMPARE(empty.cameraModel, u"OPENCV"_s);
    QVERIFY(!empty.useGpu && !empty.skipMatching && !empty.resize && !empty.globalMapper);
    QCOMPARE(empty.matcher, u"sequential"_s);
    QCOMPARE(empty.aligner, u"orientation"_s);
    QVERIFY(!empty.advancedOptions && empty.cameraModels.isEmpty());

    // Mixes options that take a value with bare flags. The unknown flag at the end must be skipped
    // without disturbing the rest.
    const ColmapRunOptions full = ColmapRunOptions::parse(
        {u"-s"_s, u"/q/colmap"_s, u"--camera_model"_s, u"PINHOLE"_s, u"--use_gpu"_s, u"--skip_matching"_s, u"--resize"_s,
         u"--matcher"_s, u"spatial"_s, u"--aligner"_s, u"gps"_s, u"--global_mapper"_s, u"--camera_models"_s,
         uR"({"cam1":"OPENCV","cam2":3})"_s, u"--advanced_options"_s, uR"({"mapper":{"Mapper.min_num_matches":"20"}})"_s,
         u"--unknown"_s},
        u"/p"_s);
    QCOMPARE(full.source, u"/q/colmap"_s);
    QCOMPARE(full.cameraModel, u"PINHOLE"_s);
    QVERIFY(full.useGpu && full.skipMatching && full.resize && full.globalMapper);
    QCOMPARE(full.matcher, u"spatial"_s);
    QCOMPARE(full.aligner, u"gps"_s);
    // Camera models keep their order as a list of pairs, and a model that is not text is
    // converted, so 3 becomes "3".
    QCOMPARE(full.cameraModels, (QList<std::pair<QString, QString>>{{u"cam1"_s, u"OPENCV"_s}, {u"cam2"_s, u"3"_s}}));
    QVERIFY(full.advancedOptions);
    QCOMPARE(toQt(full.advancedOptions->dump()), uR"({"mapper":{"Mapper.min_num_matches":"20"}})"_s);

    // Traced from the left: -s swallows --use_gpu as its value, "fuzzy" is no known matcher, [1]
    // is valid JSON but not an object, "{" does not parse, and the last --camera_model has nothing
    // after it. The parser returns a result regardless, with defaults where a value was unusable.
    const ColmapRunOptions odd = ColmapRunOptions::parse(
        {u"-s"_s, u"--use_gpu"_s, u"--matcher"_s, u"fuzzy"_s, u"--advanced_options"_s, u"[1]"_s, u"--camera_models"_s,
         u"{"_s, u"--camera_model"_s},
        u"/p"_s);
    QCOMPARE(odd.source, u"--use_gpu"_s);  // a value option takes the next element whatever it is
    // The flag was consumed as the value of -s, so it must not be counted a second time as a
    // switch.
    QVERIFY(!odd.useGpu);
    QCOMPARE(odd.matcher, u"sequential"_s);
    QVERIFY(!odd.advancedOptions);
    QVERIFY(odd.cameraModels.isEmpty());
    QCOMPARE(odd.cameraModel, u"OPENCV"_s);  // a trailing value option is ignored
    QVERIFY(!ColmapRunOptions::parse({u"--advanced_options"_s, u"not json"_s}, u"/p"_s).advancedOptions);
}

// Supplies main() with a core application and no GUI. The class is declared in a source file, so
// the generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TstTrainingSettings)
#include "tst_training_settings.moc"
