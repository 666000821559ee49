#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <QCoro/QCoroTask>

#include "loopback_store.h"
#include "projects/sample_project_service.h"
#include "test_profile.h"
#include "core/platform_paths.h"

using namespace zorv;

namespace {

QStringList leftoverTempFolders()
{
    return QDir(PlatformPaths::temporary()).entryList({QStringLiteral("zorv_sample_*")}, QDir::Dirs | QDir::Hidden);
}

} // namespace

class TestSampleProjectService : public QObject
{
    Q_OBJECT

private slots:
    void catalogueIsSortedAndUnderTheStore();
    void shouldSkipFile_data();
    void shouldSkipFile();
    void imageArchiveIsFlattenedWithProgress();
    void videoArchiveGoesToVideos();
    void failuresMapAndCleanUp_data();
    void failuresMapAndCleanUp();
    void damagedArchiveFailsWithItsOwnText();
};

void TestSampleProjectService::catalogueIsSortedAndUnderTheStore()
{
    SampleProjectService service(QStringLiteral("http://127.0.0.1:1/"));
    const QList<SampleProject> samples = QCoro::waitFor(service.fetchSampleProjects(0));
    QCOMPARE(samples.size(), 5);
    QCOMPARE(samples.first().name, QStringLiteral("Vintage Post Office Halloween"));
    QCOMPARE(samples.first().url, QStringLiteral("http://127.0.0.1:1/zorv_windows_install/Halloween_1.zip"));
    QCOMPARE(samples.at(3).sourceType, QStringLiteral("video"));
    for (int i = 1; i < samples.size(); ++i)
        QVERIFY(samples.at(i - 1).priority < samples.at(i).priority);
    QCOMPARE(QString::fromStdString(samples.at(4).toJson().dump()),
             QStringLiteral("{\"name\":\"Hangari\",\"desc\":\"Traditional Korean pottery sample project\",\"url\":\"http://127.0.0.1:1/zorv_windows_install/Sample_Hangari.zip\",\"source_type\":\"image\",\"thumbnail\":\"http://127.0.0.1:1/zorv_windows_install/sample_hangari.jpeg\",\"update\":\"2025-10-29T00:00:00.000\",\"priority\":5}"));
}

void TestSampleProjectService::shouldSkipFile_data()
{
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<bool>("skip");
    QTest::addRow("photo") << QStringLiteral("a/IMG_1.jpg") << false;
    QTest::addRow("finder file") << QStringLiteral("a/.DS_Store") << true;
    QTest::addRow("resource fork") << QStringLiteral("a/._IMG_1.jpg") << true;
    QTest::addRow("macosx folder") << QStringLiteral("__MACOSX/a/IMG_1.jpg") << true;
    QTest::addRow("hidden file") << QStringLiteral("a/.hidden") << true;
    QTest::addRow("metadata file kept") << QStringLiteral("a/.project_metadata.json") << false;
    QTest::addRow("thumbs.db any case") << QStringLiteral("a/THUMBS.DB") << true;
    QTest::addRow("desktop.ini any case") << QStringLiteral("Desktop.INI") << true;
}

void TestSampleProjectService::shouldSkipFile()
{
    QFETCH(QString, fullName);
    QFETCH(bool, skip);
    QCOMPARE(SampleProjectService::shouldSkipFile(fullName, fullName.section(QLatin1Char('/'), -1)), skip);
}

void TestSampleProjectService::imageArchiveIsFlattenedWithProgress()
{
    test::TestProfile profile;
    test::LoopbackStore store;
    QVERIFY(store.isListening());
    // 10 file entries, 2 of them skipped, plus a folder entry; two entries share a base name.
    const QByteArray zip = test::makeZip({
        {QStringLiteral("shots/"), {}},
        {QStringLiteral("shots/a.jpg"), "A"},
        {QStringLiteral("shots/b.jpg"), "B"},
        {QStringLiteral("__MACOSX/shots/._a.jpg"), "fork"},
        {QStringLiteral("shots/c.jpg"), "C"},
        {QStringLiteral("shots/d.jpg"), "D"},
        {QStringLiteral("shots/e.jpg"), "E"},
        {QStringLiteral("shots/f.jpg"), "F"},
        {QStringLiteral("other/a.jpg"), "A2"},
        {QStringLiteral("shots/.project_metadata.json"), "{}"},
        {QStringLiteral("shots/Thumbs.db"), "x"},
    });
    store.put(QStringLiteral("/zorv_windows_install/S.zip"), {200, zip});
    SampleProjectService service(store.root());
    QList<double> progress;
    const auto download = QCoro::waitFor(service.downloadAndExtractProject(
        [&progress](double f) { progress << f; }, QStringLiteral("My Sample"), store.root() + QStringLiteral("/zorv_windows_install/S.zip")));
    QVERIFY2(download.ok(), qPrintable(download.error));
    QCOMPARE(QFileInfo(download.projectRoot).fileName(), QStringLiteral("My Sample"));
    QVERIFY(QFileInfo(download.projectRoot).absolutePath().contains(QStringLiteral("zorv_sample_")));
    const QDir input(download.projectRoot + QStringLiteral("/colmap/input/input1"));
    QCOMPARE(input.entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral(".project_metadata.json"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                          QStringLiteral("c.jpg"), QStringLiteral("d.jpg"), QStringLiteral("e.jpg"), QStringLiteral("f.jpg")}));
    QCOMPARE(test::readFile(input.filePath(QStringLiteral("a.jpg"))), QByteArray("A2"));  // the later entry wins
    QVERIFY(!QFileInfo::exists(download.projectRoot + QStringLiteral("/videos")));
    QVERIFY(!QFileInfo::exists(download.projectRoot + QStringLiteral(".zip")));
    QCOMPARE(store.requests().first(), QStringLiteral("HEAD /zorv_windows_install/S.zip"));

    // 11 entries: 0.6 + 0.3 * n / 11 after each of the 8 kept files.
    QList<double> expected{0.05, 0.1, 0.15, 0.4, 0.5, 0.6};
    for (int n = 1; n <= 8; ++n)
        expected << 0.6 + 0.3 * n / 11.0;
    expected << 0.95 << 1.0;
    QCOMPARE(progress.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(qAbs(progress.at(i) - expected.at(i)) < 1e-9, qPrintable(QString::number(i)));
}

void TestSampleProjectService::videoArchiveGoesToVideos()
{
    test::TestProfile profile;
    test::LoopbackStore store;
    store.put(QStringLiteral("/v.zip"), {200, test::makeZip({{QStringLiteral("clip/WALK.MP4"), "video"}})});
    SampleProjectService service(store.root());
    const auto download = QCoro::waitFor(service.downloadAndExtractProject({}, QStringLiteral("Museum"), store.root() + QStringLiteral("/v.zip")));
    QVERIFY2(download.ok(), qPrintable(download.error));
    QVERIFY(QFileInfo::exists(download.projectRoot + QStringLiteral("/videos/WALK.MP4")));
    QVERIFY(QDir(download.projectRoot + QStringLiteral("/colmap/input/input1")).isEmpty());
}

void TestSampleProjectService::failuresMapAndCleanUp_data()
{
    QTest::addColumn<int>("headStatus");
    QTest::addColumn<int>("getStatus");
    QTest::addColumn<QString>("messageStart");
    QTest::addColumn<bool>("getSent");
    QTest::addRow("HEAD 403 is unreachable, no GET") << 403 << 200 << QStringLiteral("The sample cannot be reached: Exception: The sample file is not accessible (status 403).") << false;
    QTest::addRow("GET 403") << 200 << 403 << QStringLiteral("Access to the sample was denied.") << true;
    QTest::addRow("GET 404") << 200 << 404 << QStringLiteral("The sample was not found.") << true;
    QTest::addRow("GET 500") << 200 << 500 << QStringLiteral("The download failed (status 500).") << true;
}

void TestSampleProjectService::failuresMapAndCleanUp()
{
    QFETCH(int, headStatus);
    QFETCH(int, getStatus);
    QFETCH(QString, messageStart);
    QFETCH(bool, getSent);
    test::TestProfile profile;
    test::LoopbackStore store;
    store.put(QStringLiteral("/s.zip"), {getStatus, "body", headStatus});
    SampleProjectService service(store.root());
    const auto download = QCoro::waitFor(service.downloadAndExtractProject({}, QStringLiteral("S"), store.root() + QStringLiteral("/s.zip")));
    QVERIFY(!download.ok());
    QCOMPARE(download.error, messageStart);
    QCOMPARE(store.requests().contains(QStringLiteral("GET /s.zip")), getSent);
    QVERIFY(leftoverTempFolders().isEmpty());
}

void TestSampleProjectService::damagedArchiveFailsWithItsOwnText()
{
    test::TestProfile profile;
    test::LoopbackStore store;
    store.put(QStringLiteral("/s.zip"), {200, "this is not a zip archive"});
    SampleProjectService service(store.root());
    const auto download = QCoro::waitFor(service.downloadAndExtractProject({}, QStringLiteral("S"), store.root() + QStringLiteral("/s.zip")));
    QVERIFY(!download.ok());
    QVERIFY(download.error.contains(QStringLiteral("archive")));
    QVERIFY(leftoverTempFolders().isEmpty());

    // Nobody listening: the availability check fails with the transport's text inside.
    const QString closed = QStringLiteral("http://127.0.0.1:9/none.zip");
    const auto unreachable = QCoro::waitFor(service.downloadAndExtractProject({}, QStringLiteral("S"), closed));
    QVERIFY(unreachable.error.startsWith(QStringLiteral("The sample cannot be reached: ")));
    QVERIFY(leftoverTempFolders().isEmpty());
}

QTEST_GUILESS_MAIN(TestSampleProjectService)
#include "tst_sample_project_service.moc"
