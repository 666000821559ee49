// Every reader of a file or reply the studio does not control, fed a document nested 200,000
// levels deep (a few hundred KB). Each must treat it as damaged in its own usual way: set it
// aside, report it, fall back to defaults, without ever letting the value reach code that copies
// or writes it level by level.
#include "test_profile.h"

#include "alignment/alignment_history.h"
#include "core/file_util.h"
#include "core/json.h"
#include "core/translations.h"
#include "engine/engine_manifest.h"
#include "inputs/frame_selection.h"
#include "net/base_repository.h"
#include "net/http_client.h"
#include "projects/project_metadata.h"
#include "settings/panel_settings_service.h"
#include "settings/settings_definitions.h"
#include "settings/settings_service.h"
#include "training/training_preset_repository.h"
#include "training/training_preset_transfer.h"
#include "training/training_settings_schema.h"

#include <QCoroTask>
#include <QDir>
#include <QTest>

#include <functional>

using namespace zorv;
using namespace zorv::test;

namespace {

// Each level costs one opening and one closing bracket, so the nesting alone is 400,000 bytes.
// Code that recursed with just 50 bytes of stack per level would need 10 MB.
constexpr int kDepth = 200000;

// `{"<key>": [[[...]]]}`, or the bare nesting when `key` is empty.
QByteArray deep(const QByteArray &head = {}, const QByteArray &tail = {})
{
    // The head and tail must balance each other, as in {"a": and }. The text is then well-formed
    // JSON, and what is wrong with it is its depth or the kind of value found there.
    return head + QByteArray(kDepth, '[') + QByteArray(kDepth, ']') + tail;
}

// Finds the copies set aside next to the file: for settings.json, names that start with
// settings.json.corrupt- in the same folder. Hidden files count too.
QStringList asidesOf(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files | QDir::Hidden);
}

// Answers every request with one canned body, as a server would.
class CannedClient : public HttpClient
{
public:
    explicit CannedClient(QByteArray body)
        : _body(std::move(body))
    {
    }
    // Ignores the request. The body is copied, not moved, so the client can answer again.
    QCoro::Task<HttpResult> send(HttpRequest) override
    {
        HttpResult result;
        // A successful status leaves the body as the one reason for the call to fail.
        result.httpStatus = 200;
        result.body = _body;
        co_return result;
    }

private:
    QByteArray _body;
};

// Adds nothing, so get() runs the base class's own handling of the reply.
class ProbeRepository : public BaseRepository
{
};

using Reader = std::function<void(TestProfile &profile)>;

} // namespace

// Lets a std::function travel through a test-data column. The macro specialises a Qt template and
// so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Reader)

class TstDamagedFiles : public QObject
{
    Q_OBJECT

private slots:
    // Each row carries its whole test as a function. The check macros expand to a bare return, so
    // these lambdas must return void, and a failed check ends just the row's lambda.
    void deepNestingReadsAsDamaged_data()
    {
        QTest::addColumn<Reader>("reader");

        QTest::addRow("settings service") << Reader([](TestProfile &profile) {
            const QString path = profile.path(QStringLiteral("settings.json"));
            QVERIFY(writeFile(path, deep(R"({"language":"en-US","theme":)", "}")));
            SettingsService settings(SettingsLoader::defaultAssetPath(), path);
            settings.load();
            QCOMPARE(settings.language(), QStringLiteral("en-US"));
            QCOMPARE(asidesOf(path).size(), 1);
        });
        QTest::addRow("panel settings") << Reader([](TestProfile &profile) {
            const QString path = profile.path(QStringLiteral("panel_settings.json"));
            QVERIFY(writeFile(path, deep(R"({"leftPanelWidth":)", "}")));
            PanelSettingsService panels(path);
            panels.init();
            // Compared with a freshly built PanelSettings, so the test need not repeat the default
            // width.
            QCOMPARE(panels.settings().leftPanelWidth, PanelSettings().leftPanelWidth);
            QCOMPARE(asidesOf(path).size(), 1);
        });
        QTest::addRow("preset store") << Reader([](TestProfile &profile) {
            const QString path = profile.path(QStringLiteral("presets/training_presets.json"));
            // The version and the list are as expected; the nesting sits in the place of a preset
            // inside the list.
            QVERIFY(writeFile(path, deep(R"({"version":1,"presets":[)", "]}")));
            auto schema = TrainingSettingsSchema::loadWindows();
            QVERIFY(schema);
            TrainingPresetRepository repo(FilePresetStorage(path), *schema);
            repo.load();
            QVERIFY(repo.userPresets().isEmpty());
            QCOMPARE(repo.loadMessages().size(), 1);
            QCOMPARE(asidesOf(path).size(), 1);
            // The damaged file must have been moved aside, not copied: nothing is left at its old
            // path.
            QVERIFY(!QFileInfo::exists(path));
        });
        QTest::addRow("preset import file") << Reader([](TestProfile &) {
            auto schema = TrainingSettingsSchema::loadWindows();
            // The schema is dereferenced below, so a failed load has to stop the row here.
            QVERIFY(schema);
            const PresetImportParse parse = TrainingPresetTransfer::parse(
                deep(R"({"format":"zorv-training-preset","version":1,"platform":"windows","presets":[)", "]}"), *schema);
            QVERIFY(!parse.preview);
            QVERIFY(!parse.error.isEmpty());
        });
        QTest::addRow("project metadata") << Reader([](TestProfile &profile) {
            const QString project = profile.path(QStringLiteral("projects/p"));
            QVERIFY(writeFile(ProjectMetadata::filePath(project), deep(R"({"projectPath":"x","videoFiles":)", "}")));
            const ProjectMetadataLoad load = ProjectMetadata::loadNow(project);
            QVERIFY(!load.metadata);
            QVERIFY(!load.error.isEmpty());
        });
        QTest::addRow("frame selection") << Reader([](TestProfile &profile) {
            const QString project = profile.path(QStringLiteral("projects/frames"));
            const QString path = FrameInclusion::path(project);
            QVERIFY(writeFile(path, deep(R"({"excluded":[)", "]}")));
            QVERIFY(FrameInclusion::excluded(project).isEmpty());
            // The next write keeps the damaged file aside before replacing it.
            QVERIFY(QCoro::waitFor(FrameInclusion::replace(project, {QStringLiteral("a.jpg")})));
            // Waits for the project's pending writes before the file is read back and the copies
            // are counted.
            FrameInclusion::waitForWrites(project);
            QCOMPARE(FrameInclusion::excluded(project), QSet<QString>{QStringLiteral("a.jpg")});
            // One copy in all, although the damaged file was read once and then replaced.
            QCOMPARE(asidesOf(path).size(), 1);
        });
        QTest::addRow("alignment manifest and index") << Reader([](TestProfile &profile) {
            const QString project = profile.path(QStringLiteral("projects/aligned"));
            const QString entry = AlignmentHistory::dir(project) + QStringLiteral("/20250101_000000_2frames");
            QVERIFY(writeFile(entry + QLatin1Char('/') + QLatin1String(AlignmentHistory::manifestName),
                              deep(R"({"id":"20250101_000000_2frames","fingerprint":"f","files":{},"settings":{"a":)", "}}")));
            QVERIFY(writeFile(AlignmentHistory::dir(project) + QLatin1Char('/') + QLatin1String(AlignmentHistory::indexName),
                              deep(R"({"current":"20250101_000000_2frames","keep":)", "}")));
            const auto history = AlignmentHistory::read(project);
            QVERIFY(history.value);
            // A damaged manifest costs its own entry and not the whole read: the result is there,
            // with no entries in it.
            QVERIFY(history.value->entries.empty());
            QVERIFY(AlignmentHistory::readIndex(project).empty());
        });
        QTest::addRow("engine manifest") << Reader([](TestProfile &profile) {
            const QString tools = profile.path(QStringLiteral("bin"));
            // Gives the engine folder some content, so the folder handed over below exists.
            QVERIFY(writeFile(tools + QStringLiteral("/gsplat/a.dll"), "x"));
            QVERIFY(writeFile(tools + QLatin1Char('/') + QLatin1String(EngineManifest::kFileName),
                              deep(R"({"files":[)", "]}")));
            QStringList lines;
            EngineManifest::removePreviousEngine(tools, tools + QStringLiteral("/gsplat"),
                                                 [&lines](const QString &text, bool) { lines << text; });
            // Must come before first(), which may not be called on an empty list.
            QVERIFY(!lines.isEmpty());
            QVERIFY2(lines.first().startsWith(QStringLiteral("Failed to read engine manifest")), qPrintable(lines.first()));
        });
        QTest::addRow("API reply") << Reader([](TestProfile &) {
            CannedClient client(deep(R"({"status":200,"result":)", "}"));
            HttpClient::setAmbient(&client);
            ProbeRepository repository;
            const ApiResponse<Json> response = QCoro::waitFor(repository.get(QStringLiteral("/probe")));
            // Taken back before the checks, because a failing check returns at once and would
            // leave the ambient pointer aimed at a client that no longer exists.
            HttpClient::setAmbient(nullptr);
            QVERIFY(!response.isSuccess());
            // Compared through the translation key, so the check does not depend on the language
            // in use.
            QCOMPARE(response.message.value_or(QString()), Translations::text(QStringLiteral("api_error_response_parse")));
        });
    }

    void deepNestingReadsAsDamaged()
    {
        QFETCH(Reader, reader);
        // A new profile for each row keeps one reader's files and set-aside copies out of the next
        // row's count.
        TestProfile profile;
        QVERIFY(profile.isValid());
        reader(profile);
    }
};

QTEST_MAIN(TstDamagedFiles)
#include "tst_damaged_files.moc"
