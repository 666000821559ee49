/*
 * Checks how the settings controller turns a definitions file plus stored values into rows for the
 * page, and how choices made on those rows reach the settings service. Most tests build a Fixture,
 * which writes kDefinitions and optional stored JSON into a test profile, loads the service and
 * then initialises a controller on the same definitions. They read rows back as variant maps, or
 * change a value through the controller and look at what the service holds. The training GPU tests
 * drive TrainingGpuSetting directly, giving it a GPU list through apply. Locale, translations and
 * the service container belong to the whole process, so tests that touch them have to put them
 * back.
 */
#include "settings/settings_controller.h"
#include "settings/training_gpu_setting.h"
#include "core/translations.h"
#include "settings/settings_service.h"
#include "settings/studio_language.h"
#include "core/locale_helper.h"
#include "test_profile.h"
#include "core/service_container.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;

namespace {

// Every row type, labels given three ways, a hidden item and a type the page does not know.
const QByteArray kDefinitions = R"({
  "general": {"title": "settings_category_general", "items": [
    {"key": "language", "type": "dropdown", "title": "settings_language", "desc": "settings_language_desc",
     "default": "en-US", "values": ["ko-KR", "en-US", "ja-JP"], "valuesDesc": ["Korean", "English", "Japanese"]},
    {"key": "quality", "type": "dropdown", "title": "t_quality", "default": "high",
     "values": ["low", "high"], "valuesDescKey": ["cancel", "confirm"]},
    {"key": "raw", "type": "dropdown", "title": "t_raw", "default": "a", "values": ["a", "b", 3]},
    {"key": "secret_root", "type": "text_input", "title": "t_root", "default": "loopback", "hide": true},
    {"key": "name", "type": "text_input", "title": "t_name"},
    {"key": "mystery", "type": "colour_wheel", "title": "t_mystery"}
  ]},
  "training": {"title": "settings_category_training", "items": [
    {"key": "live_preview", "type": "toggle", "title": "t_live"},
    {"key": "percent", "type": "slider", "title": "t_percent"},
    {"key": "steps", "type": "slider", "title": "t_steps", "default": 4, "min": 2, "max": 10, "divisions": 4},
    {"key": "mode", "type": "button_group", "title": "t_mode", "default": 2, "values": [1, 2, "two", true]},
    {"key": "training_gpu", "type": "training_gpu", "title": "t_gpu", "default": "auto"}
  ]},
  "hidden": {"title": "t_hidden", "items": [
    {"key": "only_hidden", "type": "toggle", "title": "t_h", "default": false, "hide": true}
  ]}
})";

// Returns the first row with this key, or an empty map if there is none. rowsByType takes the
// empty map as proof that an item is hidden, so a misspelt key would look just like a hidden one.
QVariantMap rowOf(const QVariantList &rows, const QString &key)
{
    for (const QVariant &row : rows) {
        if (row.toMap().value(QStringLiteral("key")).toString() == key)
            return row.toMap();
    }
    return {};
}

// Flattens a row's choices to plain strings and puts "key:" before a text flagged isKey, so one
// list comparison checks both the text and whether the page must translate it. The first choice of
// "quality" becomes "key:cancel", that of "language" just "Korean". A row without choices gives an
// empty list.
QStringList choiceTexts(const QVariantMap &row)
{
    QStringList texts;
    for (const QVariant &choice : row.value(QStringLiteral("choices")).toList()) {
        const QVariantMap map = choice.toMap();
        texts << (map.value(QStringLiteral("isKey")).toBool() ? QStringLiteral("key:") : QString())
                     + map.value(QStringLiteral("text")).toString();
    }
    return texts;
}

} // namespace

// Private slots are the tests. One with a partner named _data runs once per row added there, and
// QFETCH reads the columns by name, so column names and QFETCH variables must stay the same.
class TstSettingsPage : public QObject
{
    Q_OBJECT

    struct Fixture {
        // Members are destroyed in reverse order of declaration: the controller goes before the
        // service whose raw pointer it was given, and the profile that provides the file paths
        // goes after both. Keep these three in this order.
        test::TestProfile profile;
        std::unique_ptr<SettingsService> settings;
        std::unique_ptr<SettingsController> controller;
        StudioLanguage language;

        // Pass JSON text to start with a settings file in place. Without it no file is written,
        // and the service starts from the defaults in kDefinitions.
        explicit Fixture(const QByteArray &stored = {})
        {
            const QString definitions = profile.path(QStringLiteral("definitions.json"));
            test::writeFile(definitions, kDefinitions);
            const QString file = profile.path(QStringLiteral("settings.json"));
            if (!stored.isEmpty())
                test::writeFile(file, stored);
            settings = std::make_unique<SettingsService>(definitions, file);
            // The service reads its values before the controller is initialised, so the first rows
            // already show what is stored.
            settings->load();
            controller = std::make_unique<SettingsController>(settings.get(), definitions, Analytics{}, nullptr, &language);
            controller->onInit();
        }
    };

private slots:
    // Runs after each test and each data row. Translations is a single instance for the process,
    // so a language chosen in one test would otherwise still be active in the next.
    void cleanup() { Translations::instance().setLocale(QStringLiteral("en-US")); }

    void categoriesAndSelection()
    {
        Fixture f;
        QVERIFY(f.controller->loaded());
        // "hidden" counts as a category although its only item is hidden; hiding works on items,
        // not on the category around them.
        QCOMPARE(f.controller->categories().size(), 3);
        // Nothing has been selected yet, so this is the controller's own starting choice: the
        // first category of the file.
        QCOMPARE(f.controller->selectedCategoryId(), QStringLiteral("general"));
        QCOMPARE(f.controller->selectedTitle(), QStringLiteral("settings_category_general"));

        // Position 1 is "training" because categories keep the order of the file. Sorted by id, it
        // would be "hidden".
        f.controller->selectIndex(1);
        QCOMPARE(f.controller->selectedCategoryId(), QStringLiteral("training"));
        QCOMPARE(f.controller->selectedIndex(), 1);
        f.controller->selectIndex(7);  // out of range: nothing changes
        QCOMPARE(f.controller->selectedCategoryId(), QStringLiteral("training"));

        // An id that is not a category highlights the first entry.
        f.controller->selectCategory(QStringLiteral("gone"));
        QCOMPARE(f.controller->selectedIndex(), 0);

        // A category whose items are all hidden has no rows (the page shows its header only).
        QVERIFY(f.controller->rows(QStringLiteral("hidden")).isEmpty());
    }

    void unreadableDefinitionsKeepTheProgressRing_data()
    {
        QTest::addColumn<QByteArray>("definitions");
        // The first two cases fail at different stages: this text does not parse at all, while the
        // next is valid JSON that breaks the rules for an item.
        QTest::addRow("not JSON") << QByteArray("{ nope");
        QTest::addRow("item without a type") << QByteArray(R"({"g": {"title": "t", "items": [{"key": "k", "title": "t"}]}})");
        QTest::addRow("missing file") << QByteArray();
    }

    void unreadableDefinitionsKeepTheProgressRing()
    {
        QFETCH(QByteArray, definitions);
        test::TestProfile profile;
        const QString path = profile.path(QStringLiteral("definitions.json"));
        // A null array marks the missing-file case: nothing is written, so the path points at no
        // file. Testing isNull and not isEmpty leaves room for a case with an empty file.
        if (!definitions.isNull())
            test::writeFile(path, definitions);
        SettingsController controller(nullptr, path);
        // Attached before onInit, so a signal sent during initialisation would be counted too.
        QSignalSpy loaded(&controller, &SettingsController::loadedChanged);
        controller.onInit();
        QVERIFY(!controller.loaded());
        QCOMPARE(loaded.count(), 0);
        QVERIFY(controller.categories().isEmpty());
    }

    void rowsByType_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");

        // The invalid QVariant is a marker, not an expected value: rowsByType then requires that
        // the key has no row at all.
        QTest::addRow("hidden item has no row") << "secret_root" << "key" << QVariant();
        QTest::addRow("unknown type is unsupported") << "mystery" << "control" << QVariant(QStringLiteral("unsupported"));
        QTest::addRow("unknown type keeps its name") << "mystery" << "type" << QVariant(QStringLiteral("colour_wheel"));
        // "ko-KR" is stored and stands first in the values, hence 0. The default "en-US" would
        // give 1, so this also shows that the stored value beats the default.
        QTest::addRow("drop-down shows the stored value") << "language" << "currentIndex" << QVariant(0);
        QTest::addRow("drop-down value text") << "language" << "valueText" << QVariant(QStringLiteral("ko-KR"));
        QTest::addRow("description key") << "language" << "desc" << QVariant(QStringLiteral("settings_language_desc"));
        QTest::addRow("text input without value reads empty") << "name" << "text" << QVariant(QString());
        QTest::addRow("toggle without value is off") << "live_preview" << "checked" << QVariant(false);
        QTest::addRow("slider without bounds from 0") << "percent" << "from" << QVariant(0.0);
        QTest::addRow("slider without bounds to 100") << "percent" << "to" << QVariant(100.0);
        QTest::addRow("slider without divisions is continuous") << "percent" << "stepSize" << QVariant(0.0);
        QTest::addRow("slider without value starts at its start") << "percent" << "value" << QVariant(0.0);
        // The step is the range divided by the divisions: (10 - 2) / 4 = 2.
        QTest::addRow("slider steps from divisions") << "steps" << "stepSize" << QVariant(2.0);
        QTest::addRow("slider value is the stored number as a real") << "steps" << "value" << QVariant(6.0);
        // The stored "two" is at position 2 of [1, 2, "two", true]. The default, the number 2, is
        // at position 1, so mixing up value and position would show here.
        QTest::addRow("button group matches by JSON equality") << "mode" << "currentIndex" << QVariant(2);
        QTest::addRow("training GPU row") << "training_gpu" << "control" << QVariant(QStringLiteral("training_gpu"));
    }

    void rowsByType()
    {
        QFETCH(QString, key);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        // "live_preview" is stored as null on purpose: a null must read as no value, which for a
        // toggle means off. "percent" and "name" are left out, as they have neither a stored value
        // nor a default.
        Fixture f(R"({"language": "ko-KR", "steps": 6, "mode": "two", "live_preview": null})");
        // Rows of both categories go into one list so that a data row needs only a key. This works
        // because no key occurs in both.
        QVariantList rows = f.controller->rows(QStringLiteral("general"));
        rows << f.controller->rows(QStringLiteral("training"));
        const QVariantMap row = rowOf(rows, key);
        // Has to come before the check below, which demands a row and would fail for a hidden
        // item.
        if (!expected.isValid()) {
            QVERIFY(row.isEmpty());
            return;
        }
        QVERIFY2(!row.isEmpty(), qPrintable(key));
        QCOMPARE(row.value(property), expected);
    }

    void choiceLabels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("texts");
        // Each of the first three cases uses another source for its labels: "quality" has
        // valuesDescKey, "language" has valuesDesc, and "raw" has neither and falls back to the
        // values themselves.
        QTest::addRow("translation keys first") << "quality" << QStringList{"key:cancel", "key:confirm"};
        QTest::addRow("display texts") << "language" << QStringList{"Korean", "English", "Japanese"};
        QTest::addRow("raw values, numbers as JSON") << "raw" << QStringList{"a", "b", "3"};
        // Here too the values serve as labels, each in its JSON spelling, but a text goes without
        // quotes: "two" and not "\"two\"".
        QTest::addRow("button group values") << "mode" << QStringList{"1", "2", "two", "true"};
    }

    void choiceLabels()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, texts);
        Fixture f;
        QVariantList rows = f.controller->rows(QStringLiteral("general"));
        rows << f.controller->rows(QStringLiteral("training"));
        QCOMPARE(choiceTexts(rowOf(rows, key)), texts);
    }

    void changesAreStoredWithTheirJsonType()
    {
        Fixture f;
        // The second argument is a position in the item's values, not the value. Position 0 of [1,
        // 2, "two", true] must store the number 1, and position 3 further down the boolean true,
        // neither of them as text.
        f.controller->choose(QStringLiteral("mode"), 0);
        QVERIFY(*f.settings->getSetting(QStringLiteral("mode")) == Json(1));
        f.controller->choose(QStringLiteral("mode"), 3);
        QVERIFY(*f.settings->getSetting(QStringLiteral("mode")) == Json(true));
        f.controller->setSlider(QStringLiteral("percent"), 42);
        // Checks the type and not the value, because the JSON library treats 42 and 42.0 as equal.
        // The slider is given a whole number here and must still store a real one.
        QVERIFY(f.settings->getSetting(QStringLiteral("percent"))->is_number_float());
        f.controller->setToggle(QStringLiteral("live_preview"), true);
        QVERIFY(*f.settings->getSetting(QStringLiteral("live_preview")) == Json(true));
        f.controller->setText(QStringLiteral("name"), QStringLiteral("Studio 7"));
        QVERIFY(*f.settings->getSetting(QStringLiteral("name")) == Json("Studio 7"));

        // A drop-down value that is not a text, a position out of range and an unknown key change nothing.
        f.controller->choose(QStringLiteral("raw"), 2);
        QVERIFY(*f.settings->getSetting(QStringLiteral("raw")) == Json("a"));
        f.controller->choose(QStringLiteral("raw"), 9);
        QVERIFY(*f.settings->getSetting(QStringLiteral("raw")) == Json("a"));
        f.controller->setText(QStringLiteral("not_defined"), QStringLiteral("x"));
        // getSetting gives an empty optional for a key that was never stored, so the refused text
        // must not have created an entry.
        QVERIFY(!f.settings->getSetting(QStringLiteral("not_defined")));

        // Rows made after the change read the stored values afresh.
        const QVariantMap row = rowOf(f.controller->rows(QStringLiteral("training")), QStringLiteral("percent"));
        QCOMPARE(row.value(QStringLiteral("value")).toDouble(), 42.0);
    }

    void languageChoiceSwitchesTheInterfaceAndIsSaved()
    {
        Fixture f;
        // Attached after the fixture is built, so a locale change during set-up is not counted and
        // the single signal comes from choose.
        QSignalSpy switched(&Translations::instance(), &Translations::localeChanged);
        // Position 2 in the values of "language" is "ja-JP".
        f.controller->choose(QStringLiteral("language"), 2);
        QCOMPARE(Translations::instance().locale(), QStringLiteral("ja-JP"));
        QCOMPARE(switched.count(), 1);
        QCOMPARE(Translations::text(QStringLiteral("menu_settings")), QStringLiteral("設定"));
        // The file may still lag behind the value in memory; wait for the save before reading it.
        f.settings->waitForSaves();
        const Json file = parseJson(test::readFile(f.settings->settingsPath())).value_or(Json());
        QCOMPARE(file.value("language", ""), std::string("ja-JP"));

        // Another drop-down leaves the language alone.
        f.controller->choose(QStringLiteral("quality"), 0);
        QCOMPARE(Translations::instance().locale(), QStringLiteral("ja-JP"));
    }

    void languageSwitchKeepsTheDefaultLocale_data()
    {
        // Position in the values of "language": 0 Korean, 1 English, 2 Japanese.
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("date");    // 2026-12-17 in the language's long form
        QTest::addColumn<QString>("number");  // 1234567.5 with the language's grouping
        QTest::addRow("Korean") << 0 << QStringLiteral("2026년 12월 17일 목요일") << QStringLiteral("1,234,567.5");
        QTest::addRow("English") << 1 << QStringLiteral("Thursday, December 17, 2026") << QStringLiteral("1,234,567.5");
        QTest::addRow("Japanese") << 2 << QStringLiteral("2026年12月17日木曜日") << QStringLiteral("1,234,567.5");
    }

    // A switch made while the studio runs leaves the process's default locale as start-up set it
    // (other threads read it; Qt cannot change it safely under them); what the studio formats
    // follows the language through its own locale.
    void languageSwitchKeepsTheDefaultLocale()
    {
        QFETCH(int, choice);
        QFETCH(QString, date);
        QFETCH(QString, number);
        // A default-constructed QLocale is a copy of the current default. The guard puts it back
        // on every way out, including the early return of a failed QCOMPARE; otherwise later tests
        // would format in the language started here.
        const QLocale before;
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        Fixture f;
        // The starting language must differ from the chosen one: choices 0 and 1 start in
        // Japanese, choice 2 in Korean. If both were the same, a default locale that wrongly
        // followed the switch would go unnoticed.
        const QString started = choice == 2 ? QStringLiteral("ko-KR") : QStringLiteral("ja-JP");
        f.language.start(started);
        // Confirms that start does set the default locale; without this the same comparison after
        // the switch would prove little.
        QCOMPARE(QLocale().name(), QLocale(started).name());
        f.controller->choose(QStringLiteral("language"), choice);
        QCOMPARE(QLocale().name(), QLocale(started).name());
        QCOMPARE(studioLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat), date);
        QCOMPARE(studioLocale().toString(1234567.5, 'f', 1), number);
    }

    void gpuChoice_data()
    {
        QTest::addColumn<QList<EngineGpu>>("gpus");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("currentIndex");
        QTest::addColumn<QString>("choice");

        const EngineGpu a{"0", "NVIDIA RTX A4000", 16376};
        const EngineGpu b{"1", "NVIDIA RTX 4090", 24564};
        // With no GPU there is nothing to list, so the index is -1 and the choice "auto", even
        // though "1" is stored.
        QTest::addRow("no GPU") << QList<EngineGpu>{} << "1" << QStringList{} << -1 << "auto";
        // A single GPU is shown alone, without an "auto" entry. The stored "0" does not match its
        // index "1", yet the row still points at position 0 and reports "auto".
        QTest::addRow("one GPU shows it whatever is stored") << QList<EngineGpu>{b} << "0" << QStringList{"1"} << 0 << "auto";
        // With several GPUs "auto" comes first and shifts the rest by one: the GPU with index "1"
        // is at position 2. The two cases after the next one show that a stored index without a
        // match, or an empty one, falls back to "auto" at position 0.
        QTest::addRow("two GPUs, stored index") << QList<EngineGpu>{a, b} << "1" << QStringList{"auto", "0", "1"} << 2 << "1";
        QTest::addRow("two GPUs, stored auto") << QList<EngineGpu>{a, b} << "auto" << QStringList{"auto", "0", "1"} << 0 << "auto";
        QTest::addRow("stored GPU is gone") << QList<EngineGpu>{a, b} << "3" << QStringList{"auto", "0", "1"} << 0 << "auto";
        QTest::addRow("nothing stored") << QList<EngineGpu>{a, b} << "" << QStringList{"auto", "0", "1"} << 0 << "auto";
    }

    void gpuChoice()
    {
        QFETCH(QList<EngineGpu>, gpus);
        QFETCH(QString, stored);
        QFETCH(QStringList, values);
        QFETCH(int, currentIndex);
        QFETCH(QString, choice);
        // The row gets no settings service here, so what it shows can come only from the arguments
        // of apply.
        TrainingGpuSetting row;
        row.apply(gpus, stored);
        QStringList shown;
        for (const QVariant &entry : row.entries())
            shown << entry.toMap().value(QStringLiteral("value")).toString();
        QCOMPARE(shown, values);
        QCOMPARE(row.currentIndex(), currentIndex);
        QCOMPARE(row.choice(), choice);
    }

    void gpuChoiceIsStoredOnlyWithSeveralGpus()
    {
        test::TestProfile profile;
        auto &services = ServiceContainer::instance();
        // Loads the default definitions asset and not kDefinitions, with its settings file inside
        // the test profile.
        auto *settings = services.emplace<SettingsService>(SettingsLoader::defaultAssetPath(),
                                                           profile.path(QStringLiteral("settings.json")));
        settings->load();
        TrainingGpuSetting row;
        row.setSettings(settings);
        // With one GPU, choosing its only entry must leave "auto" in the settings and not write
        // the GPU's index "0".
        row.apply({{"0", "Solo", 8192}}, QStringLiteral("auto"));
        row.choose(0);
        QCOMPARE(settings->getString(QStringLiteral("training_gpu")), QStringLiteral("auto"));

        row.apply({{"0", "A", 8192}, {"1", "B", 8192}}, QStringLiteral("auto"));
        // Position 2 is the second GPU, index "1", because "auto" takes position 0. Choosing 0
        // afterwards has to write "auto" back over that index.
        row.choose(2);
        QCOMPARE(settings->getString(QStringLiteral("training_gpu")), QStringLiteral("1"));
        QCOMPARE(row.currentIndex(), 2);
        row.choose(0);
        QCOMPARE(settings->getString(QStringLiteral("training_gpu")), QStringLiteral("auto"));
        // The container outlives this test, so it is emptied to keep this service and its profile
        // path from reaching later ones.
        services.clear();
    }

    // Memory comes in MiB and is shown as whole units of 1024, rounded to nearest: 24564 / 1024 =
    // 23.99 gives 24, 1536 / 1024 = 1.5 gives 2, and 1535 / 1024 = 1.499 gives 1.
    void gpuLabel_data()
    {
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<QString>("label");
        QTest::addRow("24564 MiB rounds to 24") << qint64(24564) << "GPU 3: NVIDIA RTX (24 GB)";
        QTest::addRow("1536 MiB rounds half up") << qint64(1536) << "GPU 3: NVIDIA RTX (2 GB)";
        QTest::addRow("1535 MiB rounds down") << qint64(1535) << "GPU 3: NVIDIA RTX (1 GB)";
        QTest::addRow("no memory") << qint64(0) << "GPU 3: NVIDIA RTX (0 GB)";
    }

    void gpuLabel()
    {
        QFETCH(qint64, memory);
        QFETCH(QString, label);
        QCOMPARE(TrainingGpuSetting::gpuLabel({"3", "NVIDIA RTX", memory}), label);
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is declared in a .cpp file; it
// must come after the class.
QTEST_MAIN(TstSettingsPage)
#include "tst_settings_page.moc"
