/*
 * Checks how the settings service combines a stored file with the defaults from the definitions,
 * what it writes back, and how it behaves when either file is damaged. Each test has its own
 * profile, and a test that needs stored values writes them before load. Saves finish apart from
 * the call that caused them, so tests call waitForSaves before they read a file that should have
 * been saved. The last tests cover the mapping of locale names to language codes and the loader's
 * checks on definitions.
 */
#include "settings/settings_service.h"
#include "test_profile.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;

namespace {

// The items take different paths when defaults are filled in: "language" is expected to get the
// system language and not its "en-US", "no_default" has nothing to offer, and "store_root" is
// hidden but still has a default.
const QByteArray kDefinitions = "{\n"
"  \"general\": {\"title\": \"t_general\", \"items\": [\n"
"    {\"key\": \"language\", \"type\": \"dropdown\", \"title\": \"t_lang\", \"default\": \"en-US\",\n"
"     \"values\": [\"ko-KR\", \"en-US\", \"ja-JP\"]},\n"
"    {\"key\": \"volume\", \"type\": \"slider\", \"title\": \"t_vol\", \"default\": 5, \"min\": 0, \"max\": 10, \"divisions\": 10}\n"
"  ]},\n"
"  \"training\": {\"title\": \"t_training\", \"items\": [\n"
"    {\"key\": \"training_gpu\", \"type\": \"training_gpu\", \"title\": \"t_gpu\", \"default\": \"auto\"},\n"
"    {\"key\": \"live_preview\", \"type\": \"toggle\", \"title\": \"t_live\", \"default\": true},\n"
"    {\"key\": \"store_root\", \"type\": \"text_input\", \"title\": \"t_root\", \"default\": \"https://store.example\", \"hide\": true},\n"
"    {\"key\": \"no_default\", \"type\": \"text_input\", \"title\": \"t_none\"}\n"
"  ]}\n"
"}";

// Text that does not parse comes back as a null Json, not as an empty object.
Json readSettingsFile(const QString &path)
{
    return parseJson(test::readFile(path)).value_or(Json());
}

} // namespace

class TstSettingsService : public QObject
{
    Q_OBJECT

    QString writeDefinitions(const test::TestProfile &profile, const QByteArray &bytes = kDefinitions)
    {
        // Returns the path so the call can stand in the service's constructor arguments; the
        // definitions are then on disk before the service exists.
        const QString path = profile.path(QStringLiteral("definitions.json"));
        test::writeFile(path, bytes);
        return path;
    }

private slots:
    void firstStartFillsDefaultsAndWritesOnce()
    {
        test::TestProfile profile;
        // No settings path is passed, so the service picks its own inside the profile, which the
        // next check pins down.
        SettingsService settings(writeDefinitions(profile));
        QCOMPARE(settings.settingsPath(), profile.path(QStringLiteral("app_support/settings.json")));
        settings.load();
        settings.waitForSaves();
        const Json file = readSettingsFile(settings.settingsPath());
        // Must come first: value throws on anything but an object, and an unreadable file would
        // arrive here as null.
        QVERIFY(file.is_object());
        // The second argument of value is what a missing key yields. It differs from the expected
        // result each time (false against true, 0 against 5), so a default that was not written
        // fails the check.
        QCOMPARE(file.value("training_gpu", ""), std::string("auto"));
        QCOMPARE(file.value("live_preview", false), true);
        QCOMPARE(file.value("volume", 0), 5);
        QCOMPARE(file.value("store_root", ""), std::string("https://store.example"));  // hidden, still defaulted
        // An item without a default is still written, as null, and getString below reads that null
        // as no value.
        QVERIFY(file.contains("no_default") && file["no_default"].is_null());
        QCOMPARE(toQt(file["language"].get<std::string>()), SettingsService::getSystemLanguageCode());
        // Compact: no indentation.
        QVERIFY(!test::readFile(settings.settingsPath()).contains('\n'));
        QCOMPARE(settings.getBool(QStringLiteral("live_preview")), std::optional<bool>(true));
        QCOMPARE(settings.getString(QStringLiteral("no_default")), std::nullopt);
    }

    void storedValuesAgainstDefaults()
    {
        test::TestProfile profile;
        SettingsService settings(writeDefinitions(profile));
        // One value for each rule: an unknown key, an empty language, a null, and the values false
        // and 0, which a careless test for "not set" would overwrite with the defaults true and 5.
        test::writeFile(settings.settingsPath(),
                        "{\"custom\":{\"a\":[1,2]},\"language\":\"\",\"training_gpu\":null,\"live_preview\":false,\"volume\":0}");
        settings.load();
        settings.waitForSaves();
        QCOMPARE(settings.getBool(QStringLiteral("live_preview")), std::optional<bool>(false));  // false stays
        QCOMPARE(settings.getNumber(QStringLiteral("volume")), std::optional<double>(0));       // 0 stays
        // A stored null counts as not set and takes the default.
        QCOMPARE(settings.getString(QStringLiteral("training_gpu")), std::optional<QString>(QStringLiteral("auto")));
        QCOMPARE(settings.language(), SettingsService::getSystemLanguageCode());  // "" derived again
        const Json file = readSettingsFile(settings.settingsPath());
        QCOMPARE(file["custom"].dump(), std::string("{\"a\":[1,2]}"));  // unknown key survives
        QCOMPARE(file.begin().key(), std::string("custom"));               // in its place
    }

    void damagedFileKeepsOnlyLanguageAndIsSetAside()
    {
        test::TestProfile profile;
        SettingsService settings(writeDefinitions(profile));
        // The first member is complete and only the rest is broken, so this also shows that
        // nothing is salvaged from a damaged file.
        test::writeFile(settings.settingsPath(), "{\"training_gpu\": \"1\", broken");
        settings.load();
        settings.waitForSaves();
        // No defaults are filled in here, and the language is the fixed "en-US", not the system
        // language as on a first start.
        QCOMPARE(settings.map().dump(), std::string("{\"language\":\"en-US\"}"));
        // The damaged file is copied aside, not moved: its bytes are still in place after load,
        // next to a single settings.json.corrupt-* file.
        QCOMPARE(test::readFile(settings.settingsPath()), QByteArray("{\"training_gpu\": \"1\", broken"));
        const QStringList aside = QDir(profile.path(QStringLiteral("app_support")))
                                      .entryList({QStringLiteral("settings.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);

        // The first later change writes the map as it stands.
        settings.setSetting(QStringLiteral("live_preview"), false);
        settings.waitForSaves();
        // Only now is the damaged file replaced. The other defaults are still absent, as a change
        // does not fill them in.
        QCOMPARE(readSettingsFile(settings.settingsPath()).dump(),
                 std::string("{\"language\":\"en-US\",\"live_preview\":false}"));
    }

    void damagedDefinitionsKeepTheFile()
    {
        test::TestProfile profile;
        // The category has no title, which the loader rejects as a whole. The stored "1" must
        // survive that.
        SettingsService settings(writeDefinitions(profile, "{\"general\": {\"items\": []}}"));
        test::writeFile(settings.settingsPath(), "{\"training_gpu\":\"1\"}");
        settings.load();
        QCOMPARE(settings.getString(QStringLiteral("training_gpu")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(settings.language(), QStringLiteral("en-US"));
        QCOMPARE(test::readFile(settings.settingsPath()), QByteArray("{\"training_gpu\":\"1\"}"));
    }

    void lastChangeWins()
    {
        test::TestProfile profile;
        SettingsService settings(writeDefinitions(profile));
        settings.load();
        // Attached after load, so signals sent while defaults are filled in do not count.
        QSignalSpy changed(&settings, &SettingsService::settingChanged);
        // Runs through 51 values, 0 to 50. The default is 5, so even the first call is a change,
        // and each later value differs from the one before: 51 signals. The extra call with 50
        // adds none.
        for (int i = 0; i <= 50; ++i)
            settings.setSetting(QStringLiteral("volume"), i);
        settings.setSetting(QStringLiteral("volume"), 50);  // unchanged: no signal
        settings.waitForSaves();
        QCOMPARE(changed.size(), 51);
        QCOMPARE(readSettingsFile(settings.settingsPath()).value("volume", -1), 50);
    }

    void initializeLanguage()
    {
        test::TestProfile profile;
        SettingsService settings(writeDefinitions(profile));
        settings.setSetting(QStringLiteral("language"), "ja-JP");
        QCOMPARE(settings.initializeLanguage(), QStringLiteral("ja-JP"));
        // A null language counts as unset, so initializeLanguage derives it from the system again.
        settings.setSetting(QStringLiteral("language"), nullptr);
        QCOMPARE(settings.initializeLanguage(), SettingsService::getSystemLanguageCode());
        settings.waitForSaves();
        // The derived code must be saved as well, not just returned.
        QCOMPARE(toQt(readSettingsFile(settings.settingsPath())["language"].get<std::string>()),
                 SettingsService::getSystemLanguageCode());
    }

    void languageCodes_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        // Only the language part decides: case, separator and encoding suffix do not matter, and
        // "ja" alone gains its region. Other languages, "C" and an empty name all end at "en-US".
        QTest::addRow("ko-KR") << "ko-KR" << "ko-KR";
        QTest::addRow("ko_KR.UTF-8") << "ko_KR.UTF-8" << "ko-KR";
        QTest::addRow("upper case KO") << "KO_kr" << "ko-KR";
        QTest::addRow("ja-JP") << "ja-JP" << "ja-JP";
        QTest::addRow("ja alone") << "ja" << "ja-JP";
        QTest::addRow("de-DE") << "de-DE" << "en-US";
        QTest::addRow("C") << "C" << "en-US";
        QTest::addRow("empty") << "" << "en-US";
    }

    void languageCodes()
    {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QCOMPARE(SettingsService::languageCodeFor(locale), code);
    }

    void definitionsAsset()
    {
        // The shipped asset reads and defines the keys the studio relies on.
        const SettingCategories categories = SettingsLoader::loadDefinitions();
        // The type checks in the loop run only for keys that occur, so the keys are collected and
        // the required ones looked up afterwards; a missing key would otherwise pass unnoticed.
        QStringList keys;
        for (const auto &[id, category] : categories) {
            for (const SettingItem &item : category.items) {
                keys << item.key;
                if (item.key == QLatin1String("language")) {
                    QCOMPARE(item.type, QStringLiteral("dropdown"));
                    // values is optional, so its presence is tested before its size is read.
                    QVERIFY(item.values && item.values->size() == 3);
                }
                if (item.key == QLatin1String("training_gpu"))
                    QCOMPARE(item.type, QStringLiteral("training_gpu"));
            }
        }
        QVERIFY(keys.contains(QStringLiteral("language")));
        QVERIFY(keys.contains(QStringLiteral("training_gpu")));
        QVERIFY(keys.contains(QStringLiteral("live_preview")));
    }

    void malformedDefinitions_data()
    {
        QTest::addColumn<QByteArray>("asset");
        // Every asset here is valid JSON with a single flaw in its structure or types, so the
        // loader's own checks must reject it, not the parser.
        QTest::addRow("not an object") << QByteArray("[]");
        QTest::addRow("category without title") << QByteArray("{\"a\":{\"items\":[]}}");
        QTest::addRow("item without key") << QByteArray("{\"a\":{\"title\":\"t\",\"items\":[{\"type\":\"toggle\",\"title\":\"x\"}]}}");
        QTest::addRow("divisions not whole") << QByteArray("{\"a\":{\"title\":\"t\",\"items\":[{\"key\":\"k\",\"type\":\"slider\",\"title\":\"x\",\"divisions\":2.5}]}}");
        QTest::addRow("hide not a flag") << QByteArray("{\"a\":{\"title\":\"t\",\"items\":[{\"key\":\"k\",\"type\":\"toggle\",\"title\":\"x\",\"hide\":\"yes\"}]}}");
    }

    void malformedDefinitions()
    {
        QFETCH(QByteArray, asset);
        test::TestProfile profile;
        const QString path = writeDefinitions(profile, asset);
        // Passes only for this exception type or one derived from it; a normal return or another
        // exception fails.
        QVERIFY_THROWS_EXCEPTION(SettingsDefinitionError, SettingsLoader::loadDefinitions(path));
    }
};

// Runs with a core application and no GUI, as nothing here needs a window system.
QTEST_GUILESS_MAIN(TstSettingsService)
#include "tst_settings_service.moc"
