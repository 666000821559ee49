// The training engine's installer against the loopback download store: fresh installs, refused
// packages, unsafe archive entries, replacement of an older engine and broken downloads.
#include "download_store_fixture.h"
#include "test_profile.h"

#include "core/translations.h"
#include "core/zip_archive.h"
#include "engine/engine_manifest.h"
#include "engine/installation_manager.h"
#include "core/log_manager.h"
#include "core/json.h"
#include "core/platform_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>


using namespace zorv;
using namespace zorv::test;

namespace {

// The same relative path builds the download URL in configFor and is the key under which tests put
// their own archive in the store, so an archive put there is the one the next installation
// fetches.
const QString kArchivePath = QStringLiteral("zorv_windows_install/DavaRezuvaEngine_1.2.0.3.zip");

// Records what one installation reported. Both lists keep the order of the callbacks, so the tests
// can ask for the first, the last or a growing sequence.
struct Run {
    bool result = false;
    QList<EngineInstallStatus> statuses;
    QList<double> fractions;

    // An installation that reported nothing gives an empty string, so a check on the text fails
    // normally instead of constLast() being called on an empty list.
    [[nodiscard]] QString lastText() const { return statuses.isEmpty() ? QString() : statuses.constLast().text; }
    [[nodiscard]] QStringList texts() const
    {
        QStringList list;
        for (const auto &status : statuses)
            list << status.text;
        return list;
    }
};

// Runs the coroutine to its end before returning. The callbacks hold a reference to the local run,
// which stays valid because waitFor does not come back until the task has finished; starting the
// task without waiting would leave them pointing at a dead object.
Run install(const EngineInstallConfig &config)
{
    Run run;
    run.result = QCoro::waitFor(InstallationManager::downloadAndInstall(
        config, [&run](const EngineInstallStatus &status) { run.statuses << status; },
        [&run](double fraction) { run.fractions << fraction; }));
    return run;
}

// The digest is lowercase hex text, 64 characters long, and not the 32 raw bytes. The fresh
// install test compares it directly with the shipped digest, so both have to keep this form.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Builds an archive on disk and hands back its bytes; the temporary folder and the file in it go
// away on return. Names reach the writer just as given, which lets tests store entries such as
// "../escape.dll". An empty result means the writer reported a failure.
QByteArray makeZip(const QList<QPair<QString, QByteArray>> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    {
        // The writer lives in its own scope, so it is closed and destroyed before the file is read
        // back below.
        ZipWriter zip(path);
        for (const auto &[name, bytes] : entries) {
            if (!zip.addFile(name, bytes))
                return {};
        }
        if (!zip.close())
            return {};
    }
    return readFile(path);
}

// Every entry below `folder`, hidden ones included: a folder as "name/", a file as its name (with
// " *" when executable) and its bytes. Links are listed as links, never followed.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // A map sorts by name, so two snapshots compare equal whatever order the file system lists its
    // entries in.
    QMap<QString, QByteArray> entries;
    // Without the hidden flag, a leftover work folder whose name starts with a dot would go
    // unseen. FollowSymlinks is not set, so the walk does not descend into linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = root.relativeFilePath(info.filePath());
        // Links have to be asked about first: isDir() looks at the target, so a link to a folder
        // would otherwise be listed as a plain folder.
        if (info.isSymLink())
            entries.insert(name + QStringLiteral(" -> ") + info.symLinkTarget(), {});
        else if (info.isDir())
            entries.insert(name + QLatin1Char('/'), {});
        else
            entries.insert(name + (info.isExecutable() ? QStringLiteral(" *") : QString()), readFile(info.filePath()));
    }
    return entries;
}

// `zip` with one byte of the named entry's stored data changed: the central directory still reads,
// and the entry fails its checksum (or its inflation) when it is unpacked.
QByteArray withDamagedEntry(QByteArray zip, const QByteArray &name)
{
    // Walks the local file headers by their four-byte signature until the wanted name turns up.
    // The search resumes just behind the signature, so a chance match inside packed data costs one
    // more comparison of names and nothing else.
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        // ZIP stores its numbers with the low byte first, so the bytes 0x19 0x00 read as 25. The
        // casts through quint8 keep bytes above 0x7f from turning negative.
        const auto u16 = [&zip](qsizetype i) { return int(quint8(zip[i])) | int(quint8(zip[i + 1])) << 8; };
        const int nameLength = u16(at + 26);
        const int extraLength = u16(at + 28);
        if (zip.mid(at + 30, nameLength) != name)
            continue;
        // The fixed part of a local header is 30 bytes, followed by the name and the extra field.
        // For "gsplat/models/weights.bin", 25 characters, and no extra field, the data starts at
        // at + 55 and the byte changed is at + 1055.
        const qsizetype data = at + 30 + nameLength + extraLength;
        // The entry needs more than 1000 bytes of stored data, or the change would land in a later
        // header or past the end. The caller passes 64 KiB of noise, which hardly compresses. A
        // XOR with a nonzero value is certain to alter the byte.
        zip[data + 1000] = char(zip[data + 1000] ^ 0x5a);
        return zip;
    }
    // No header carried the name. The caller checks for an empty archive, so a misspelt entry name
    // fails the test instead of quietly testing an undamaged package.
    return {};
}

// Repeatable bytes that barely compress: the same size and seed give the same content on each run,
// so a failure can be reproduced.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        // Unsigned arithmetic wraps at 32 bits, which is well defined. The top byte is taken
        // because the low bits of such a generator repeat after short cycles. Seed 7 becomes
        // 1025555898, and its top byte is 61.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Reads the file anew on each call, so it has to be called after the installation whose lines are
// wanted; a copy taken earlier does not grow.
QString sessionLog()
{
    return QString::fromUtf8(readFile(LogManager::instance().currentSessionFile()));
}

// Returns the names in the order the manifest lists them. A missing or unreadable manifest, or one
// without "files", gives an empty list, so a comparison with the expected names fails without a
// crash.
QStringList manifestFiles(const QString &toolsDir)
{
    QStringList files;
    const auto manifest = readJsonFile(toolsDir + QStringLiteral("/engine_files.json"));
    if (manifest && manifest->contains("files"))
        for (const auto &file : (*manifest)["files"])
            files << toQt(file.get<std::string>());
    return files;
}

} // namespace

// Most tests follow one path: start a store, put a package in it if the stock one will not do,
// build a config whose digest matches or deliberately does not, run install(), then check four
// kinds of evidence: the result, the reported statuses, the files under the tools folder and the
// session log. The slots ending in _data supply rows for the slot of the same name, which runs
// once per row. The first three tests need no store, as they call InstallationManager directly.
class TstEngineInstaller : public QObject
{
    Q_OBJECT

private:
    // Owned here and replaced for each test row; init() creates it and cleanup() destroys it.
    std::unique_ptr<TestProfile> _profile;

    // The caller supplies the digest, so a test decides whether the package will match. Fields not
    // set here, such as maxUnpackedBytes, keep the defaults of EngineInstallConfig.
    EngineInstallConfig configFor(const DownloadStoreFixture &store, const QByteArray &digest) const
    {
        EngineInstallConfig config;
        config.downloadUrl = store.url(kArchivePath);
        config.expectedSha256 = digest;
        config.supportDir = PlatformPaths::applicationSupport();
        return config;
    }

    QString tools() const { return PlatformPaths::applicationSupport() + QStringLiteral("/bin"); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts on a new TestProfile. The log manager is initialised after that, once the profile is
    // in place.
    void init()
    {
        _profile = std::make_unique<TestProfile>();
        LogManager::instance().initialize();
    }

    // Resetting here and not leaving it to the next init() matters: make_unique builds the new
    // profile before the assignment destroys the old one, so two would exist at once. Qt Test runs
    // cleanup() after a failed row too.
    void cleanup() { _profile.reset(); }

    // Each row sets up a folder and a marker file, then states the version read, whether that
    // counts as installed, and what the marker must hold afterwards.
    void installedVersion_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QByteArray>("marker");  // "-" for no marker file
        QTest::addColumn<QString>("version");     // "-" for none
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QByteArray>("markerAfter");  // "" to skip, else a substring expected

        QTest::addRow("no engine folder") << false << QByteArray("-") << "-" << false << QByteArray();
        QTest::addRow("folder without marker reads and becomes 1.1.1.0")
            << true << QByteArray("-") << "1.1.1.0" << false << QByteArray("\"engineVersion\":\"1.1.1.0\"");
        QTest::addRow("marker without version becomes 1.1.1.0")
            << true << QByteArray("{\"installedAt\":\"x\"}") << "1.1.1.0" << false
            << QByteArray("\"engineVersion\":\"1.1.1.0\"");
        QTest::addRow("marker that is not JSON stays") << true << QByteArray("garbage") << "-" << false
                                                       << QByteArray("garbage");
        QTest::addRow("numeric version is unreadable") << true << QByteArray("{\"engineVersion\":12}") << "-"
                                                       << false << QByteArray("12");
        QTest::addRow("1.2.0.3") << true << QByteArray("{\"engineVersion\":\"1.2.0.3\"}") << "1.2.0.3" << true
                                 << QByteArray();
        QTest::addRow("1.2.0.10") << true << QByteArray("{\"engineVersion\":\"1.2.0.10\"}") << "1.2.0.10" << true
                                  << QByteArray();
        QTest::addRow("2") << true << QByteArray("{\"engineVersion\":\"2\"}") << "2" << true << QByteArray();
        // The version comes back as it was written, "1.2", while for the comparison the missing
        // parts count as zero, which puts it below 1.2.0.3.
        QTest::addRow("1.2 reads as 1.2.0.0") << true << QByteArray("{\"engineVersion\":\"1.2\"}") << "1.2" << false
                                              << QByteArray();
        QTest::addRow("1.2.0.3-beta") << true << QByteArray("{\"engineVersion\":\"1.2.0.3-beta\"}")
                                      << "1.2.0.3-beta" << false << QByteArray();
    }

    void installedVersion()
    {
        QFETCH(bool, folder);
        QFETCH(QByteArray, marker);
        QFETCH(QString, version);
        QFETCH(bool, installed);
        QFETCH(QByteArray, markerAfter);
        const QString engineDir = InstallationManager::gsplatDir();
        const QString markerPath = engineDir + QStringLiteral("/engine_version.json");
        if (folder)
            QVERIFY(QDir().mkpath(engineDir));
        if (marker != "-")
            QVERIFY(writeFile(markerPath, marker));

        // The lookup runs before the marker is examined, because it is the call that may write
        // one.
        const auto read = InstallationManager::getInstalledEngineVersion();
        QCOMPARE(read.value_or(QStringLiteral("-")), version);
        QCOMPARE(InstallationManager::isGsplatEngineInstalled(), installed);
        if (!markerAfter.isEmpty())
            QVERIFY2(readFile(markerPath).contains(markerAfter), readFile(markerPath).constData());
        // Asking for the version must not create the engine folder as a by-product; otherwise the
        // next lookup would find an unmarked folder and report 1.1.1.0.
        if (!folder)
            QVERIFY(!QFileInfo::exists(engineDir));
    }

    // The rows pin down two conditions. At least 5000 ms must have passed since the last log line,
    // and the bytes received must lie from the mark up to, but not including, 10 MiB beyond it.
    void checkpointMark_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("msSinceLog");
        QTest::addColumn<int>("mark");  // 0: none
        // A 64-bit constant makes the products below 64-bit as well; 4096 * 1048576 is 4294967296,
        // which does not fit in an int.
        const qint64 mib = 1048576;
        QTest::addRow("crossing 500 MiB after 5 s") << 500 * mib + 1 << qint64(5000) << 500;
        QTest::addRow("crossing 500 MiB too soon") << 500 * mib + 1 << qint64(4999) << 0;
        // 510 MiB is 534773760 bytes and is already outside the window of the 500 MiB mark, while
        // the row below, one byte less, is still inside it. The long wait of 60000 ms leaves the
        // byte count as the only reason for the answer.
        QTest::addRow("10 MiB past the mark") << 510 * mib << qint64(60000) << 0;
        QTest::addRow("just inside the window") << 510 * mib - 1 << qint64(60000) << 500;
        QTest::addRow("4096 MiB mark") << 4096 * mib + 3 << qint64(6000) << 4096;
        QTest::addRow("between marks") << 700 * mib << qint64(60000) << 0;
    }

    void checkpointMark()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, msSinceLog);
        QFETCH(int, mark);
        // The function returns an optional; 0 stands for "no mark" and cannot be confused with a
        // real one in these rows.
        QCOMPARE(InstallationManager::checkpointMark(received, msSinceLog).value_or(0), mark);
    }

    // The error text is looked at first, and the size only decides when the text is not
    // recognised. That is why "Access denied" at 4194304000 bytes is still a permission error.
    void downloadErrorKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<QString>("key");
        QTest::addRow("disk full") << "write: No space left on device" << qint64(10) << "engine_error_disk_space";
        QTest::addRow("permission") << "Permission denied" << qint64(10) << "engine_error_permission";
        QTest::addRow("access") << "Access denied" << qint64(4194304000) << "engine_error_permission";
        QTest::addRow("file system") << "File system error" << qint64(10) << "engine_error_file_system";
        // The size limit is 4000 MiB, 4000 * 1048576 = 4194304000 bytes, and is inclusive: this
        // row sits exactly on it, and the next one, a byte below, falls back to the general write
        // failure.
        QTest::addRow("large broken download") << "Connection reset" << qint64(4194304000) << "engine_error_large_file";
        QTest::addRow("small broken download") << "Connection reset" << qint64(4194303999)
                                               << "engine_error_file_write_failed";
    }

    void downloadErrorKey()
    {
        QFETCH(QString, text);
        QFETCH(qint64, received);
        QFETCH(QString, key);
        QCOMPARE(InstallationManager::downloadErrorKey(text, received), key);
    }

    // A fresh profile gets the stand-in engine from the store, verified against the digest that
    // ships with the studio.
    void freshInstallFromStore()
    {
        DownloadStoreFixture store;
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        const QByteArray shipped = InstallationManager::shippedEngineSha256();
        QVERIFY2(!shipped.isEmpty(), "the studio ships no engine digest");
        // Checks the fixture before the installer. If the store's package and the shipped digest
        // drift apart, the test stops here and not later with a refusal that looks like an
        // installer fault.
        QCOMPARE(sha256(readFile(DownloadStoreFixture::enginePackagePath(store.folder()))), shipped);

        QVERIFY(!InstallationManager::isGsplatEngineInstalled());
        const Run run = install(configFor(store, shipped));
        QVERIFY2(run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));

        QVERIFY(InstallationManager::isGsplatEngineInstalled());
        QCOMPARE(InstallationManager::getInstalledEngineVersion().value_or(QString()), QStringLiteral("1.2.0.3"));
        const QFileInfo program(tools() + QStringLiteral("/DavaRezuvaEngine"));
        QVERIFY(program.isFile());
        QVERIFY(program.isExecutable());
        QVERIFY(QFileInfo::exists(tools() + QStringLiteral("/gsplat/davarezuva_engine.py")));
        // The downloaded archive is a working file and has to be gone after success as well as
        // after a failure.
        QVERIFY(!QFileInfo::exists(PlatformPaths::applicationSupport() + QStringLiteral("/temp/DavaRezuvaEngine_v2.zip")));
        QCOMPARE(manifestFiles(tools()),
                 (QStringList{QStringLiteral("DavaRezuvaEngine"), QStringLiteral("gsplat/davarezuva_engine.py")}));

        QVERIFY(!run.fractions.isEmpty());
        // The first fraction reported is 0.1, not 0. The 404 row of refusedPackages relies on the
        // same value to show that progress got no further than the start.
        QCOMPARE(run.fractions.constFirst(), 0.1);
        QCOMPARE(run.fractions.constLast(), 1.0);
        // Equal neighbours are accepted; only a step backwards fails. Starting at 1 keeps i - 1 in
        // range.
        for (qsizetype i = 1; i < run.fractions.size(); ++i)
            QVERIFY2(run.fractions[i] >= run.fractions[i - 1], qPrintable(QStringLiteral("progress went backwards at %1: %2 then %3").arg(i).arg(run.fractions[i - 1]).arg(run.fractions[i])));
        QCOMPARE(run.statuses.constLast().key, QStringLiteral("engine_progress_installation_complete"));
        // Without this flag the loop would pass when no download status was reported at all.
        bool sawDownload = false;
        for (const auto &status : run.statuses)
            if (status.key == QLatin1String("engine_progress_downloading_total")) {
                sawDownload = true;
                QVERIFY(status.downloadedBytes > 0);
                QCOMPARE(status.totalBytes, QFileInfo(DownloadStoreFixture::enginePackagePath(store.folder())).size());
            }
        QVERIFY(sawDownload);
        const QString log = sessionLog();
        QVERIFY(log.contains(QStringLiteral("Engine manifest written")));
        QVERIFY(log.contains(QStringLiteral("Extraction completed. 2 files extracted to: ") + tools()));
        QVERIFY(log.contains(QStringLiteral("====== Zorv Studio Engine Installation Completed Successfully ======")));

        // Already installed: ensure answers at once without touching the store.
        QStringList keys;
        // The exact comparison below allows one status and no more, so an ensure call that started
        // a download and reported it would fail here. The empty last argument leaves out the
        // progress callback.
        QVERIFY(QCoro::waitFor(InstallationManager::ensureGsplatEngineInstalled(
            store.rootUrl(), [&keys](const EngineInstallStatus &status) { keys << status.key; }, {})));
        QCOMPARE(keys, QStringList{QStringLiteral("engine_progress_already_installed")});
    }

    // Packages that must never be unpacked, and the store answering 404. None of them touches the
    // installed engine.
    void refusedPackages_data()
    {
        // The kind selects the branch that spoils the setup in refusedPackages(); the reason must
        // appear in the last line shown, so a package refused for some other cause does not pass.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");  // a text the failure line holds
        QTest::addRow("wrong digest") << "wrong-digest" << "SHA-256 mismatch";
        QTest::addRow("damaged package") << "damaged" << "SHA-256 mismatch";
        QTest::addRow("no expected digest") << "no-digest" << "no expected SHA-256 digest";
        QTest::addRow("plain http to another host") << "insecure" << "non-HTTPS";
        QTest::addRow("missing on the store") << "404" << "HTTP 404";
    }

    void refusedPackages()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        DownloadStoreFixture store;
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        const QByteArray package = readFile(DownloadStoreFixture::enginePackagePath(store.folder()));
        // Starts from a config that would install; each branch below changes one thing, so the
        // refusal can be traced to that change.
        EngineInstallConfig config = configFor(store, InstallationManager::shippedEngineSha256());
        if (kind == QLatin1String("wrong-digest")) {
            config.expectedSha256 = sha256("another archive");
        } else if (kind == QLatin1String("damaged")) {
            QByteArray damaged = package;
            // Flipping bits in the middle byte leaves the package the same length, so a check of
            // the size alone would not notice it.
            damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
            QVERIFY(store.put(kArchivePath, damaged));
        } else if (kind == QLatin1String("no-digest")) {
            config.expectedSha256.clear();
        } else if (kind == QLatin1String("insecure")) {
            // The .invalid top-level domain is reserved and does not resolve, so even if the
            // installer did send the request it would reach no real host.
            config.downloadUrl = QUrl(QStringLiteral("http://downloads.example.invalid/") + kArchivePath);
        } else if (kind == QLatin1String("404")) {
            config.downloadUrl = store.url(QStringLiteral("zorv_windows_install/missing.zip"));
        }
        // An installed older engine that a refused package must leave alone.
        QVERIFY(writeFile(tools() + QStringLiteral("/gsplat/old_engine.bin"), "old"));
        // With a manifest naming the old file, an installer that cleared the previous engine too
        // early would know exactly what to delete, and the checks after the run would show it.
        QVERIFY(EngineManifest::write(tools(), QStringLiteral("1.1.1.0"), {QStringLiteral("gsplat/old_engine.bin")}));

        const Run run = install(config);
        QVERIFY(!run.result);
        QVERIFY2(run.lastText().startsWith(QStringLiteral("❌ ")), qPrintable(run.lastText()));
        QVERIFY2(run.lastText().contains(reason), qPrintable(run.lastText()));
        QVERIFY(QFileInfo::exists(tools() + QStringLiteral("/gsplat/old_engine.bin")));
        QCOMPARE(manifestFiles(tools()), QStringList{QStringLiteral("gsplat/old_engine.bin")});
        QVERIFY(!QFileInfo::exists(tools() + QStringLiteral("/DavaRezuvaEngine")));
        if (kind == QLatin1String("404")) {
            // Here the whole line is compared, not just a part of it, so the status number has to
            // end up in the translated text.
            QCOMPARE(run.lastText(), QStringLiteral("❌ ") + Translations::text(
                                         QStringLiteral("engine_progress_download_failed_http"),
                                         {{QStringLiteral("status"), QStringLiteral("404")}}));
            QCOMPARE(run.fractions.constLast(), 0.1);
            QVERIFY(sessionLog().contains(QStringLiteral("HTTP request failed: 404")));
        }
        // Refused before or after the download, the archive does not stay behind.
        QVERIFY(!QFileInfo::exists(PlatformPaths::applicationSupport() + QStringLiteral("/temp/DavaRezuvaEngine_v2.zip")));
    }

    // Entries that would land outside the tools folder are skipped; the others are written.
    void unsafeEntriesAreSkipped()
    {
        DownloadStoreFixture store(/*withEnginePackage=*/false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        // Seven entries: one folder and six files. Two files are written, ok.dll and windows.dll,
        // the second because its backslash is taken as a folder separator. The other four are
        // refused. "gsplat/../../up.dll" climbs out only after entering a folder, so looking at
        // the start of a name is not enough.
        const QByteArray zip = makeZip({{QStringLiteral("gsplat/"), {}},
                                        {QStringLiteral("gsplat/ok.dll"), "ok"},
                                        {QStringLiteral("../escape.dll"), "x"},
                                        {QStringLiteral("C:/drive.dll"), "x"},
                                        {QStringLiteral("/absolute.dll"), "x"},
                                        {QStringLiteral("gsplat/../../up.dll"), "x"},
                                        {QStringLiteral("gsplat\\windows.dll"), "win"}});
        QVERIFY(!zip.isEmpty());
        QVERIFY(store.put(kArchivePath, zip));

        // The digest is computed from this very archive, so it passes that check, and what happens
        // to the entries is decided by their names.
        const Run run = install(configFor(store, sha256(zip)));
        QVERIFY2(run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QCOMPARE(readFile(tools() + QStringLiteral("/gsplat/ok.dll")), QByteArray("ok"));
        QCOMPARE(readFile(tools() + QStringLiteral("/gsplat/windows.dll")), QByteArray("win"));
        const QString support = PlatformPaths::applicationSupport();
        // The tools folder is "bin" below the support folder, so one step up from it, the target
        // of both "../escape.dll" and "gsplat/../../up.dll", is the support folder itself.
        QVERIFY(!QFileInfo::exists(support + QStringLiteral("/escape.dll")));
        QVERIFY(!QFileInfo::exists(support + QStringLiteral("/up.dll")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/absolute.dll")));
        // Where a colon is allowed in file names, "C:/drive.dll" would be written as an ordinary
        // folder named "C:" below the tools folder; that must not happen either.
        QVERIFY(!QFileInfo::exists(tools() + QStringLiteral("/C:/drive.dll")));
        QVERIFY(sessionLog().contains(QStringLiteral("Extraction completed. 2 files extracted to: ")));
        // The manifest names every file entry as stored; removal applies the same refusal rule.
        QCOMPARE(manifestFiles(tools()).size(), 6);
    }

    // A package in which nothing can be unpacked is a failure that says why, and is not marked
    // installed; when that is known from the names alone, the installed engine stays.
    void nothingInstallableFails_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QString>("reason");
        // The message carries the number of refused file entries, so each row fills in its own: 4
        // for the names that lead out, 2 for the entries below the link.
        const QString refused = QStringLiteral("no file that can be installed; all %1 file entries were refused");
        QTest::addRow("only refused names")
            << QStringList{"../escape.dll", "/absolute.dll", "C:/drive.dll", "gsplat/../../up.dll"} << false << refused.arg(4);
        QTest::addRow("only folders") << QStringList{"gsplat/", "gsplat/models/"} << false << "the archive holds no files";
        // These names look harmless by themselves; only the link on disk makes them lead out. The
        // test therefore does not ask for the old engine to survive in this row.
        QTest::addRow("only entries through a link leading out") << QStringList{"lnk/a.dll", "lnk/sub/b.dll"} << true << refused.arg(2);
    }

    void nothingInstallableFails()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, throughLink);
        QFETCH(QString, reason);
        DownloadStoreFixture store(/*withEnginePackage=*/false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        QTemporaryDir outside;
        QVERIFY(writeFile(tools() + QStringLiteral("/gsplat/old_engine.bin"), "old"));
        QVERIFY(EngineManifest::write(tools(), QStringLiteral("1.1.1.0"), {QStringLiteral("gsplat/old_engine.bin")}));
        if (throughLink)
            QVERIFY(QFile::link(outside.path(), tools() + QStringLiteral("/lnk")));
        QList<QPair<QString, QByteArray>> entries;
        // A trailing slash marks a folder entry, which has no content; the others get one byte.
        for (const QString &name : std::as_const(names))
            entries.append({name, name.endsWith(u'/') ? QByteArray() : QByteArray("x")});
        const QByteArray zip = makeZip(entries);
        QVERIFY(!zip.isEmpty());
        QVERIFY(store.put(kArchivePath, zip));

        const Run run = install(configFor(store, sha256(zip)));
        QVERIFY2(!run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QVERIFY2(run.lastText().startsWith(QStringLiteral("❌ ")), qPrintable(run.lastText()));
        QVERIFY2(run.lastText().contains(reason), qPrintable(run.lastText()));
        QVERIFY(!InstallationManager::isGsplatEngineInstalled());
        // Whatever version is reported afterwards, if there is one, must not be the new package's.
        QVERIFY(InstallationManager::getInstalledEngineVersion().value_or(QString()) != QStringLiteral("1.2.0.3"));
        QVERIFY(QDir(outside.path()).isEmpty());
        if (!throughLink) {
            QCOMPARE(readFile(tools() + QStringLiteral("/gsplat/old_engine.bin")), QByteArray("old"));
            QCOMPARE(manifestFiles(tools()), QStringList{QStringLiteral("gsplat/old_engine.bin")});
        }
    }

    // A link inside the tools folder that leads out of it: nothing is created through it, not
    // even the folders of an entry below it.
    void nothingIsCreatedThroughALink()
    {
        DownloadStoreFixture store(/*withEnginePackage=*/false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        QTemporaryDir outside;
        // QFile::link does not create parent folders, so the tools folder has to exist before the
        // link is made.
        QVERIFY(QDir().mkpath(tools()));
        QVERIFY(QFile::link(outside.path(), tools() + QStringLiteral("/lnk")));
        // One acceptable file is enough for the installation to succeed; the entry below the link
        // is skipped and does not turn the run into a failure.
        const QByteArray zip = makeZip({{QStringLiteral("gsplat/ok.dll"), "ok"},
                                        {QStringLiteral("lnk/made/here.dll"), "x"}});
        QVERIFY(store.put(kArchivePath, zip));

        const Run run = install(configFor(store, sha256(zip)));
        QVERIFY2(run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QCOMPARE(readFile(tools() + QStringLiteral("/gsplat/ok.dll")), QByteArray("ok"));
        QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("made"))));
    }

    void unpackedSizeIsCapped_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("maxBytes");  // -1: the default
        QTest::addColumn<bool>("accepted");
        // 65536 bytes that hardly compress, so a row using them is not refused for its packing
        // ratio.
        QByteArray varied(64 * 1024, Qt::Uninitialized);
        quint32 seed = 12345;
        for (char &c : varied) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        QTest::addRow("a megabyte of zeros packs a thousand times smaller")
            << QByteArray(1 << 20, '\0') << qint64(-1) << false;
        // 65536 bytes against a limit of 61440. The next row sends the same content with the
        // default limit and is accepted, which shows that the configured value makes the
        // difference.
        QTest::addRow("more than the configured bytes") << varied << qint64(60 * 1024) << false;
        QTest::addRow("within both limits") << varied << qint64(-1) << true;
    }

    // The archive's digest is trusted, but its contents may still be a bomb: the sizes are checked
    // before anything is unpacked.
    void unpackedSizeIsCapped()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, accepted);
        DownloadStoreFixture store(/*withEnginePackage=*/false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        const QByteArray zip = makeZip({{QStringLiteral("gsplat/weights.bin"), content}});
        QVERIFY(store.put(kArchivePath, zip));
        EngineInstallConfig config = configFor(store, sha256(zip));
        // A negative value in the row leaves the default limit of the config untouched.
        if (maxBytes >= 0)
            config.maxUnpackedBytes = maxBytes;

        const Run run = install(config);
        QCOMPARE(run.result, accepted);
        // One comparison covers both outcomes: the file exists exactly when the package was
        // accepted.
        QCOMPARE(QFileInfo::exists(tools() + QStringLiteral("/gsplat/weights.bin")), accepted);
        if (!accepted)
            QVERIFY2(run.lastText().contains(QStringLiteral("unpacked bytes")), qPrintable(run.lastText()));
    }

    // An older engine installed by manifest is removed file by file; the other tools stay.
    void olderEngineIsReplacedByManifest()
    {
        DownloadStoreFixture store;
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        QVERIFY(writeFile(tools() + QStringLiteral("/gsplat/old_engine.bin"), "old"));
        QVERIFY(writeFile(tools() + QStringLiteral("/gsplat/sub/old_part.bin"), "old"));
        QVERIFY(writeFile(tools() + QStringLiteral("/colmap/colmap"), "colmap"));
        QVERIFY(writeFile(tools() + QStringLiteral("/ffmpeg"), "ffmpeg"));
        // The manifest names colmap and ffmpeg too, although they are not part of the engine. They
        // must survive all the same, so the removal may not simply delete each file the manifest
        // lists.
        QVERIFY(EngineManifest::write(tools(), QStringLiteral("1.1.1.0"),
                                      {QStringLiteral("gsplat/old_engine.bin"), QStringLiteral("gsplat/sub/old_part.bin"),
                                       QStringLiteral("colmap/colmap"), QStringLiteral("ffmpeg")}));
        InstallationManager::writeEngineVersionMarker(QStringLiteral("1.1.1.0"));
        QVERIFY(!InstallationManager::isGsplatEngineInstalled());

        const Run run = install(configFor(store, InstallationManager::shippedEngineSha256()));
        QVERIFY2(run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(tools() + QStringLiteral("/gsplat/old_engine.bin")));
        // Deleting old_part.bin leaves this folder empty, and the empty folder has to go with it.
        QVERIFY(!QFileInfo::exists(tools() + QStringLiteral("/gsplat/sub")));
        QCOMPARE(readFile(tools() + QStringLiteral("/colmap/colmap")), QByteArray("colmap"));
        QCOMPARE(readFile(tools() + QStringLiteral("/ffmpeg")), QByteArray("ffmpeg"));
        QVERIFY(InstallationManager::isGsplatEngineInstalled());
        // Four files are listed and two removed: the count covers the two engine files and not the
        // two tools.
        QVERIFY(sessionLog().contains(QStringLiteral("Removed 2 file(s) from previous engine")));
    }

    void failedUnpackKeepsThePreviousEngine_data()
    {
        QTest::addColumn<bool>("byManifest");  // false: an engine folder without a manifest
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("reason");
        // Both kinds of previous engine go through the same two broken archives. The row name is
        // filled in printf style, so each combination gets its own name.
        for (const bool byManifest : {true, false}) {
            const char *previous = byManifest ? "installed engine" : "engine folder without a manifest";
            QTest::addRow("%s, damaged entry late in the archive", previous)
                << byManifest << QStringLiteral("damaged") << QStringLiteral("Failed to extract the engine: ");
            QTest::addRow("%s, an entry below a file entry", previous)
                << byManifest << QStringLiteral("file-and-folder") << QStringLiteral("Failed to extract the engine: cannot create folder ");
        }
        // Unpacked whole, but a folder stands where the new engine puts a file: the previous
        // engine, already moved aside, is put back.
        QTest::addRow("installed engine, a folder where a new file goes")
            << true << QStringLiteral("folder-in-the-way")
            << QStringLiteral("Failed to put the new engine in place: cannot put the file ");
    }

    // An archive whose digest is right but that fails while it is unpacked leaves the engine that
    // was installed as it was, file for file, and nothing beside it; the screen's last line says why.
    void failedUnpackKeepsThePreviousEngine()
    {
        QFETCH(bool, byManifest);
        QFETCH(QString, archive);
        QFETCH(QString, reason);
        DownloadStoreFixture store;
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        // The first kind is a real installation, manifest included. The second is written by hand
        // with a version marker but no manifest, so the installer has no file list for it.
        if (byManifest) {
            const Run first = install(configFor(store, InstallationManager::shippedEngineSha256()));
            QVERIFY2(first.result, qPrintable(first.texts().join(QLatin1Char('\n'))));
        } else {
            QVERIFY(writeFile(tools() + QStringLiteral("/gsplat/davarezuva_engine.py"), "print('old')\n"));
            QVERIFY(writeFile(tools() + QStringLiteral("/gsplat/models/weights.bin"), "weights"));
            InstallationManager::writeEngineVersionMarker(QStringLiteral("1.2.0.3"));
        }
        // A tool that is not part of the engine, so the snapshot also shows whether a failed run
        // disturbs its neighbours.
        QVERIFY(writeFile(tools() + QStringLiteral("/ffmpeg"), "ffmpeg"));
        QVERIFY(InstallationManager::isGsplatEngineInstalled());

        QByteArray zip;
        if (archive == QLatin1String("damaged")) {
            // The damaged entry comes last, after two entries that are intact. The digest is taken
            // later from the already damaged bytes, so the package passes that check and fails
            // only while it is unpacked.
            zip = withDamagedEntry(makeZip({{QStringLiteral("DavaRezuvaEngine"), "#!/bin/sh\n"},
                                            {QStringLiteral("gsplat/davarezuva_engine.py"), "print('new')\n"},
                                            {QStringLiteral("gsplat/models/weights.bin"), noise(64 * 1024, 7)}}),
                                   "gsplat/models/weights.bin");
        } else if (archive == QLatin1String("file-and-folder")) {
            // "gsplat/models" is stored as a file, and the next entry needs a folder of the same
            // name, which cannot be created.
            zip = makeZip({{QStringLiteral("gsplat/davarezuva_engine.py"), "print('new')\n"},
                           {QStringLiteral("gsplat/models"), "a file"},
                           {QStringLiteral("gsplat/models/weights.bin"), "weights"}});
        } else {
            // This folder blocks the file zz_launcher. The archive also brings gsplat/added.py,
            // which the previous engine does not have; if putting things back forgot it, the
            // snapshots would differ.
            QVERIFY(writeFile(tools() + QStringLiteral("/zz_launcher/readme.txt"), "a folder of the user's"));
            zip = makeZip({{QStringLiteral("gsplat/davarezuva_engine.py"), "print('new')\n"},
                           {QStringLiteral("gsplat/added.py"), "new"},
                           {QStringLiteral("zz_launcher"), "#!/bin/sh\n"}});
        }
        QVERIFY(!zip.isEmpty());
        QVERIFY(store.put(kArchivePath, zip));
        // Taken after the last write of the setup and right before the run, so any difference
        // found later comes from the installation.
        const QMap<QString, QByteArray> before = snapshot(tools());
        // Makes sure the snapshot saw the engine; two empty snapshots would also compare equal.
        QVERIFY(before.contains(QStringLiteral("gsplat/davarezuva_engine.py")));

        const Run run = install(configFor(store, sha256(zip)));
        QVERIFY2(!run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QVERIFY2(run.lastText().startsWith(QStringLiteral("❌ ")), qPrintable(run.lastText()));
        QVERIFY2(run.lastText().contains(reason), qPrintable(run.lastText()));
        // Compared before the version is looked up again, because that lookup can itself write a
        // marker file. The comparison covers contents, executable flags, links and hidden work
        // folders.
        QCOMPARE(snapshot(tools()), before);
        QVERIFY(InstallationManager::isGsplatEngineInstalled());
        QCOMPARE(InstallationManager::getInstalledEngineVersion().value_or(QString()), QStringLiteral("1.2.0.3"));
        QVERIFY(!QFileInfo::exists(PlatformPaths::applicationSupport() + QStringLiteral("/temp/DavaRezuvaEngine_v2.zip")));
    }

    // What a killed installation left beside the engine goes with the next installation; the
    // folder of an installation still running in another process stays.
    void leftoversOfAKilledInstallationAreRemoved()
    {
        DownloadStoreFixture store;
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        // The number in the folder name is a process id. 99999999 is above the highest id Linux
        // hands out, so no running process can own this folder there.
        const QString dead = tools() + QStringLiteral("/.engine-install-99999999-AbCdEf");
        // Carries the id of this very process, which is alive, yet the folder has to go: it was
        // there before the installation began, as happens when an id is used again.
        const QString ours = tools() + QStringLiteral("/.engine-install-%1-GhIjKl").arg(QCoreApplication::applicationPid());
        // Process 1 is running for as long as a Unix system is up, so this folder counts as
        // belonging to an installation still at work.
        const QString running = tools() + QStringLiteral("/.engine-install-1-MnOpQr");
        for (const QString &folder : {dead, ours, running}) {
            // The content "half" marks files of the unfinished run; the check after the
            // installation uses it to show that the engine in place did not come from a leftover.
            QVERIFY(writeFile(folder + QStringLiteral("/new/gsplat/davarezuva_engine.py"), "half"));
            QVERIFY(writeFile(folder + QStringLiteral("/previous/gsplat/old.py"), "old"));
        }

        const Run run = install(configFor(store, InstallationManager::shippedEngineSha256()));
        QVERIFY2(run.result, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(ours));
        QVERIFY(QFileInfo::exists(running + QStringLiteral("/previous/gsplat/old.py")));
        QVERIFY(sessionLog().contains(QStringLiteral("Removed 2 folder(s) left by an unfinished installation")));
        QVERIFY(InstallationManager::isGsplatEngineInstalled());
        QVERIFY(!readFile(tools() + QStringLiteral("/gsplat/davarezuva_engine.py")).startsWith("half"));
        // Hidden entries have to be asked for, since the names start with a dot. The exact list
        // also shows that the installation just finished left no work folder of its own behind.
        QCOMPARE(QDir(tools()).entryList({QStringLiteral(".engine-install-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral(".engine-install-1-MnOpQr")});
    }

    // The connection breaks in the middle of the body: the failure is categorised, the partial
    // archive is deleted and the screen gets the general failure line last.
    void brokenDownloadRemovesPartialArchive()
    {
        // The break is arranged in the store through its environment. URL, digest and package are
        // the good ones, so only the transfer can fail.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ZORV_STORE_CUT_AFTER"), QStringLiteral("4000"));
        DownloadStoreFixture store(/*withEnginePackage=*/true, environment);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));

        const Run run = install(configFor(store, InstallationManager::shippedEngineSha256()));
        QVERIFY(!run.result);
        // The transfer is far below 4194304000 bytes and its error text is not one of the
        // recognised kinds, so downloadErrorKey falls back to this general write failure.
        const QString categorized = QStringLiteral("❌ ")
                                    + Translations::text(QStringLiteral("engine_error_file_write_failed"))
                                    + QStringLiteral(": ");
        bool sawCategorized = false;
        // Searches all lines and not just the last, since the categorised line is followed by the
        // general failure line.
        for (const QString &text : run.texts())
            sawCategorized = sawCategorized || text.startsWith(categorized);
        QVERIFY2(sawCategorized, qPrintable(run.texts().join(QLatin1Char('\n'))));
        QVERIFY(run.lastText().startsWith(QStringLiteral("❌ ")));
        QVERIFY(!QFileInfo::exists(PlatformPaths::applicationSupport() + QStringLiteral("/temp/DavaRezuvaEngine_v2.zip")));
        const QString log = sessionLog();
        QVERIFY(log.contains(QStringLiteral("Download failed at ")));
        QVERIFY(log.contains(QStringLiteral("File stream closed successfully")));
        QVERIFY(log.contains(QStringLiteral("====== Zorv Studio Engine Installation Failed ======")));
        QVERIFY(!InstallationManager::isGsplatEngineInstalled());
    }
};

// Runs the tests under a QCoreApplication without a GUI, so no display is needed while the event
// loop that waitFor depends on is still there. The moc output is included below because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstEngineInstaller)
#include "tst_engine_installer.moc"
