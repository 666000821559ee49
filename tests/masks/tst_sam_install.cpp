// The segmentation runtime installer against the loopback download store: a fresh install that
// then runs, the pinned digest, entries that try to leave their folder, incomplete packages,
// resumed downloads, the detector, and swaps that fail on the way.
#include "await_task.h"
#include "download_store_fixture.h"
#include "test_profile.h"

#include "core/json.h"
#include "core/log_manager.h"
#include "core/platform_paths.h"
#include "core/zip_archive.h"
#include "masks/sam_install_service.h"
#include "masks/sam_runtime_service.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;
using namespace zorv::test;

namespace {

// This program's one mask runtime, kept to the end as the studio keeps its own.
SamRuntimeService &samRuntime()
{
    static SamRuntimeService *runtime = new SamRuntimeService;
    return *runtime;
}

const QString kRuntimePath = QStringLiteral("zorv_windows_install/SamRuntime_1.4.0.zip");

struct Run {
    QString failure;  // empty on success, "cancelled" for a cancel
    QList<SamInstallProgress> reports;
};

Run install(const SamInstallService::Config &config, bool detector = false)
{
    Run run;
    auto cancel = std::make_shared<SamInstallCancel>();
    try {
        auto progress = [&run](const SamInstallProgress &p) { run.reports << p; };
        if (detector)
            awaitTask(SamInstallService::installDetectorWith(config, cancel, progress));
        else
            awaitTask(SamInstallService::installRuntimeWith(config, cancel, progress));
    } catch (const SamInstallException &error) {
        run.failure = error.message();
    } catch (const SamInstallCancelled &) {
        run.failure = QStringLiteral("cancelled");
    }
    return run;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

struct Entry {
    QString name;
    QByteArray bytes;
    bool executable = false;
};

QByteArray zipOf(const QList<Entry> &entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ZipWriter zip(&buffer);
    for (const Entry &entry : entries) {
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (entry.executable)
            permissions |= QFileDevice::ExeOwner;
        zip.addFile(entry.name, entry.bytes, QDateTime::currentDateTime(), permissions);
    }
    zip.close();
    return bytes;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class TestSamInstall : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestProfile> _profile;

    static SamInstallService::Config configFor(const DownloadStoreFixture &store, const QByteArray &digest)
    {
        SamInstallService::Config config;
        config.storeRoot = store.rootUrl();
        config.expectedSha256 = digest;
        return config;
    }
    static QString packagePath() { return PlatformPaths::applicationSupport() + QStringLiteral("/temp/SamRuntime_1.4.0.zip"); }
    static QString detectorPackagePath() { return PlatformPaths::applicationSupport() + QStringLiteral("/temp/SamDetector_1.zip"); }

private slots:
    void init()
    {
        _profile = std::make_unique<TestProfile>();
        LogManager::instance().initialize();
        qunsetenv("ZORV_SAM_PYTHON");
    }
    void cleanup()
    {
        awaitTask(samRuntime().stop());
        SamRuntimeService::setDeveloperOverrideForTesting(std::nullopt);
        _profile.reset();
    }

    // The shipped digests are those of the packages the store serves: a change to the stand-in
    // server without a refreshed release description would refuse every install.
    void shippedDigestsMatchTheStore()
    {
        DownloadStoreFixture store(false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        QCOMPARE(sha256(readFile(store.folder() + QStringLiteral("/root/") + kRuntimePath)),
                 SamInstallService::shippedRuntimeSha256());
        QCOMPARE(sha256(readFile(store.folder() + QStringLiteral("/root/zorv_windows_install/SamDetector_1.zip"))),
                 SamInstallService::shippedDetectorSha256());
    }

    void freshInstallRunsTheInstalledServer()
    {
        DownloadStoreFixture store(false);
        QVERIFY2(store.isRunning(), qPrintable(store.errorText()));
        QVERIFY(!SamInstallService::isInstalled());
        const Run run = install(configFor(store, SamInstallService::shippedRuntimeSha256()));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(SamInstallService::isInstalled());
        QCOMPARE(SamInstallService::installedVersion(), std::optional<QString>(QStringLiteral("1.4.0")));
        const auto marker = readJsonFile(SamInstallService::runtimeDir() + QStringLiteral("/sam_runtime.json"));
        QVERIFY(marker && marker->is_object());
        QCOMPARE(jsonInt(*marker, "files"), 2);
        QVERIFY(!jsonString(*marker, "installedAt").isEmpty());
        QVERIFY(!QFileInfo::exists(packagePath()));
        QVERIFY(!QFileInfo::exists(SamInstallService::runtimeDir() + QStringLiteral(".new")));
        QVERIFY(!run.reports.isEmpty());
        QCOMPARE(run.reports.first().phase, SamInstallPhase::Downloading);
        QCOMPARE(run.reports.last().phase, SamInstallPhase::Done);
        QVERIFY(std::any_of(run.reports.begin(), run.reports.end(),
                            [](const SamInstallProgress &p) { return p.phase == SamInstallPhase::Extracting; }));

        // The studio starts what it installed: no developer variables involved.
        SamRuntimeService::setDeveloperOverrideForTesting(false);
        const auto client = awaitTask(samRuntime().ensureStarted());
        QVERIFY(client && !client->isClosed());
        QVERIFY(sessionLogContains(QStringLiteral("SAM server start: ") + SamInstallService::exePath()));
    }

    // Nothing of a package runs or is unpacked before its digest matches the shipped one; a package
    // left in the temporary folder is checked the same way as a fresh download.
    void packagesAreCheckedBeforeUnpacking_data()
    {
        QTest::addColumn<bool>("leftInTemp");
        QTest::addRow("downloaded") << false;
        QTest::addRow("left in the temporary folder") << true;
    }
    void packagesAreCheckedBeforeUnpacking()
    {
        QFETCH(bool, leftInTemp);
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        const QByteArray tampered =
            zipOf({{QStringLiteral("sam_server"), "#!/bin/sh\necho owned\n", true},
                   {QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w"}});
        if (leftInTemp)
            QVERIFY(writeFile(packagePath(), tampered));
        else
            QVERIFY(store.put(kRuntimePath, tampered));
        const Run run = install(configFor(store, SamInstallService::shippedRuntimeSha256()));
        QCOMPARE(run.failure, QStringLiteral("The downloaded package is damaged. Try again to download it again. "
                                             "(SHA-256 mismatch)"));
        QVERIFY(!QFileInfo::exists(SamInstallService::runtimeDir()));
        QVERIFY(!QFileInfo::exists(SamInstallService::runtimeDir() + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(packagePath()));  // the next attempt downloads it again

        // No digest at all refuses every package.
        QCOMPARE(install(configFor(store, {})).failure,
                 QStringLiteral("no known digest for SamRuntime_1.4.0.zip; refusing to install it"));
    }

    // A package whose digest does not match is refused before anything of it is unpacked, is
    // deleted so the next attempt downloads it again, and the installation in place stays as it
    // was, for both packages and whether it was downloaded or left from an earlier attempt.
    void wrongDigestKeepsTheOldInstall_data()
    {
        QTest::addColumn<bool>("detector");
        QTest::addColumn<bool>("leftInTemp");
        QTest::addColumn<QString>("message");
        const QString runtime = QStringLiteral("The downloaded package is damaged. Try again to download it again. (SHA-256 mismatch)");
        const QString detector = QStringLiteral("The downloaded model is damaged. Try again to download it again.");
        QTest::addRow("runtime, downloaded") << false << false << runtime;
        QTest::addRow("runtime, left in the temporary folder") << false << true << runtime;
        QTest::addRow("detector, downloaded") << true << false << detector;
        QTest::addRow("detector, left in the temporary folder") << true << true << detector;
    }
    void wrongDigestKeepsTheOldInstall()
    {
        QFETCH(bool, detector);
        QFETCH(bool, leftInTemp);
        QFETCH(QString, message);
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        const QByteArray digest = detector ? SamInstallService::shippedDetectorSha256() : SamInstallService::shippedRuntimeSha256();
        const QString installed = detector ? SamInstallService::detectorDir() : SamInstallService::runtimeDir();
        const QString marker = installed + (detector ? QStringLiteral("/detector.json") : QStringLiteral("/sam_runtime.json"));
        const Run first = install(configFor(store, digest), detector);
        QVERIFY2(first.failure.isEmpty(), qPrintable(first.failure));
        const QStringList filesBefore = filesUnder(installed);
        const QByteArray markerBefore = readFile(marker);
        QVERIFY(!markerBefore.isEmpty());

        const QString package = detector ? detectorPackagePath() : packagePath();
        const QByteArray tampered =
            detector ? zipOf({{QStringLiteral("grounding-dino-base/model.safetensors"), "planted"},
                              {QStringLiteral("grounding-dino-base/config.json"), "{}"},
                              {QStringLiteral("grounding-dino-base/planted.txt"), "planted"}})
                     : zipOf({{QStringLiteral("sam_server"), "#!/bin/sh\necho planted\n", true},
                              {QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w"},
                              {QStringLiteral("planted.txt"), "planted"}});
        if (leftInTemp)
            QVERIFY(writeFile(package, tampered));
        else
            QVERIFY(store.put(QStringLiteral("zorv_windows_install/") + QFileInfo(package).fileName(), tampered));
        const Run run = install(configFor(store, digest), detector);
        QCOMPARE(run.failure, message);
        // Nothing of the package reached the disk, and the package is gone.
        for (const QString &file : filesUnder(_profile->root()))
            QVERIFY2(!file.contains(QStringLiteral("planted")), qPrintable(file));
        QVERIFY(!QFileInfo::exists(installed + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(package));
        QCOMPARE(filesUnder(installed), filesBefore);
        QCOMPARE(readFile(marker), markerBefore);
        QVERIFY(detector ? SamInstallService::isDetectorInstalled() : SamInstallService::isInstalled());
        QTRY_VERIFY(sessionLogContains(detector ? QStringLiteral("SAM detector install failed: ") + message
                                            : QStringLiteral("SAM runtime install failed: ") + message));
    }

    // A failure on the last steps (the marker cannot be written: a folder is in its way) leaves
    // the old installation working and the failure reported; no half-swapped folder is left.
    void lastStepFailuresKeepTheOldInstall_data()
    {
        QTest::addColumn<bool>("detector");
        QTest::addRow("runtime") << false;
        QTest::addRow("detector") << true;
    }
    void lastStepFailuresKeepTheOldInstall()
    {
        QFETCH(bool, detector);
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        const QString installed = detector ? SamInstallService::detectorDir() : SamInstallService::runtimeDir();
        const Run first = install(configFor(store, detector ? SamInstallService::shippedDetectorSha256()
                                                            : SamInstallService::shippedRuntimeSha256()),
                                  detector);
        QVERIFY2(first.failure.isEmpty(), qPrintable(first.failure));
        const QStringList filesBefore = filesUnder(installed);

        const QByteArray blocked =
            detector ? zipOf({{QStringLiteral("grounding-dino-base/model.safetensors"), "m2"},
                              {QStringLiteral("grounding-dino-base/config.json"), "{}"},
                              {QStringLiteral("detector.json/readme.txt"), "in the way"}})
                     : zipOf({{QStringLiteral("sam_server"), "#!/bin/sh\nexit 0\n", true},
                              {QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w2"},
                              {QStringLiteral("sam_runtime.json/readme.txt"), "in the way"}});
        QVERIFY(store.put(QStringLiteral("zorv_windows_install/")
                              + (detector ? SamInstallService::detectorPackageName() : SamInstallService::runtimePackageName()),
                          blocked));
        const Run run = install(configFor(store, sha256(blocked)), detector);
        QVERIFY2(run.failure.startsWith(QStringLiteral("cannot rename")), qPrintable(run.failure));
        QVERIFY(detector ? SamInstallService::isDetectorInstalled() : SamInstallService::isInstalled());
        QCOMPARE(filesUnder(installed), filesBefore);
        QVERIFY(!QFileInfo::exists(installed + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(installed + QStringLiteral(".old")));
        QTRY_VERIFY(sessionLogContains(detector ? QStringLiteral("SAM detector install failed: cannot rename")
                                            : QStringLiteral("SAM runtime install failed: cannot rename")));
    }

    // The swap itself: whichever move fails, an installation stays at the installed path or,
    // when even the way back fails, at "<installed>.old", from where the next swap takes it back.
    void swapRollsBack_data()
    {
        QTest::addColumn<QString>("before");        // "installed", "installed and a stale file", "old only"
        QTest::addColumn<QStringList>("failing");   // moves that fail, "from>to" by folder name
        QTest::addColumn<QString>("error");         // start of the answer; "" for success
        QTest::addColumn<QString>("installed");     // what the installed folder holds afterwards
        QTest::addColumn<QString>("old");           // what "<installed>.old" holds afterwards
        const QString installed = QStringLiteral("installed");
        QTest::addRow("swap") << installed << QStringList() << QString() << QStringLiteral("new") << QString();
        QTest::addRow("old cannot move aside") << installed << QStringList{QStringLiteral("sam>sam.old")}
                                               << QStringLiteral("cannot move the old installation aside")
                                               << QStringLiteral("old") << QString();
        QTest::addRow("new cannot move in") << installed << QStringList{QStringLiteral("sam.new>sam")}
                                            << QStringLiteral("cannot move the new installation into place")
                                            << QStringLiteral("old") << QString();
        QTest::addRow("new cannot move in, old cannot come back")
            << installed << QStringList{QStringLiteral("sam.new>sam"), QStringLiteral("sam.old>sam")}
            << QStringLiteral("cannot move the new installation into place, and the old one stays at") << QString()
            << QStringLiteral("old");
        QTest::addRow("stale file in the way") << QStringLiteral("installed and a stale file") << QStringList() << QString()
                                               << QStringLiteral("new") << QString();
        QTest::addRow("interrupted swap is taken back first") << QStringLiteral("old only") << QStringList() << QString()
                                                              << QStringLiteral("new") << QString();
        QTest::addRow("interrupted swap, new cannot move in")
            << QStringLiteral("old only") << QStringList{QStringLiteral("sam.new>sam")}
            << QStringLiteral("cannot move the new installation into place") << QStringLiteral("old") << QString();
    }
    void swapRollsBack()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, failing);
        QFETCH(QString, error);
        QFETCH(QString, installed);
        QFETCH(QString, old);
        const QString bin = _profile->root() + QStringLiteral("/swap");
        const QString target = bin + QStringLiteral("/sam");
        QVERIFY(writeFile(target + QStringLiteral(".new/version.txt"), "new"));
        if (before == QLatin1String("old only"))
            QVERIFY(writeFile(target + QStringLiteral(".old/version.txt"), "old"));
        else
            QVERIFY(writeFile(target + QStringLiteral("/version.txt"), "old"));
        if (before == QLatin1String("installed and a stale file"))
            QVERIFY(writeFile(target + QStringLiteral(".old"), "stale"));

        const auto rename = [&failing](const QString &from, const QString &to) {
            if (failing.contains(QFileInfo(from).fileName() + u'>' + QFileInfo(to).fileName()))
                return false;
            return QDir().rename(from, to);
        };
        const QString answer = SamInstallService::swapIntoPlace(target + QStringLiteral(".new"), target, rename);
        if (error.isEmpty())
            QVERIFY2(answer.isEmpty(), qPrintable(answer));
        else
            QVERIFY2(answer.startsWith(error), qPrintable(answer));
        QCOMPARE(QString::fromUtf8(readFile(target + QStringLiteral("/version.txt"))), installed);
        QCOMPARE(QString::fromUtf8(readFile(target + QStringLiteral(".old/version.txt"))), old);
        if (old.isEmpty())
            QVERIFY(!QFileInfo::exists(target + QStringLiteral(".old")));
        // The new folder is moved only on success; what is left of it is the caller's to remove.
        QCOMPARE(QFileInfo::exists(target + QStringLiteral(".new")), !error.isEmpty());

        // Whatever state a failure left, the next swap with a working file system completes it.
        if (!error.isEmpty()) {
            QVERIFY(writeFile(target + QStringLiteral(".new/version.txt"), "newer"));
            const QString again = SamInstallService::swapIntoPlace(target + QStringLiteral(".new"), target);
            QVERIFY2(again.isEmpty(), qPrintable(again));
            QCOMPARE(readFile(target + QStringLiteral("/version.txt")), QByteArray("newer"));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral(".old")));
        }
    }

    void entriesCannotLeaveTheirFolder()
    {
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        const QByteArray package = zipOf({
            {QStringLiteral("../escaped_parent.txt"), "x"},
            {QStringLiteral("weights/../../escaped_nested.txt"), "x"},
            {QStringLiteral("/tmp/escaped_absolute.txt"), "x"},
            {QStringLiteral("C:/escaped_drive.txt"), "x"},
            {QStringLiteral("..\\escaped_backslash.txt"), "x"},
            {QStringLiteral("sam_server"), "#!/bin/sh\nexit 0\n", true},
            {QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w"},
            {QStringLiteral("docs/./readme.txt"), "r"},
        });
        QVERIFY(store.put(kRuntimePath, package));
        const Run run = install(configFor(store, sha256(package)));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QCOMPARE(filesUnder(SamInstallService::runtimeDir()),
                 (QStringList{QStringLiteral("docs/readme.txt"), QStringLiteral("sam_runtime.json"), QStringLiteral("sam_server"),
                              QStringLiteral("weights/sam2.1_hiera_base_plus.pt")}));
        const QStringList everywhere = filesUnder(_profile->root());
        for (const QString &file : everywhere)
            QVERIFY2(!file.contains(QStringLiteral("escaped")), qPrintable(file));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped_absolute.txt")));
        const auto marker = readJsonFile(SamInstallService::runtimeDir() + QStringLiteral("/sam_runtime.json"));
        QCOMPARE(jsonInt(*marker, "files"), 3);
    }

    void incompletePackagesKeepTheOldRuntime()
    {
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        QVERIFY(install(configFor(store, SamInstallService::shippedRuntimeSha256())).failure.isEmpty());
        QVERIFY(SamInstallService::isInstalled());

        const QByteArray withoutServer = zipOf({{QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w"}});
        QVERIFY(store.put(kRuntimePath, withoutServer));
        QCOMPARE(install(configFor(store, sha256(withoutServer))).failure,
                 QStringLiteral("The downloaded package is missing sam_server or the model weights."));
        QVERIFY(SamInstallService::isInstalled());
        QVERIFY(!QFileInfo::exists(SamInstallService::runtimeDir() + QStringLiteral(".new")));

        // A damaged entry (its stored checksum does not match) is reported as a damaged package
        // and the package is removed so the next attempt downloads it again.
        QByteArray noise(4000, Qt::Uninitialized);
        QRandomGenerator bytes(7);
        for (char &c : noise)
            c = char(bytes.bounded(256));
        QByteArray damaged = zipOf({{QStringLiteral("sam_server"), noise, true},
                                    {QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w"}});
        // Flip one byte inside the first entry's data (after its local header, name and extra field).
        const qsizetype header = damaged.indexOf("PK\x03\x04");
        QVERIFY(header >= 0);
        const auto le16 = [&damaged](qsizetype at) { return int(uchar(damaged[at])) | (int(uchar(damaged[at + 1])) << 8); };
        const qsizetype data = header + 30 + le16(header + 26) + le16(header + 28);
        damaged[data + 100] = char(~damaged[data + 100]);
        QVERIFY(store.put(kRuntimePath, damaged));
        const Run run = install(configFor(store, sha256(damaged)));
        QVERIFY2(run.failure.startsWith(QStringLiteral("The downloaded package is damaged.")), qPrintable(run.failure));
        QVERIFY(!QFileInfo::exists(packagePath()));
        QVERIFY(SamInstallService::isInstalled());
    }

    // An entry whose unpacked bytes do not match the checksum the archive records is named in the
    // message, whether the bytes or the recorded checksum are wrong; the package is removed so
    // the next attempt downloads it again, and the runtime in place stays.
    void checksumFailureNamesTheEntry_data()
    {
        QTest::addColumn<bool>("changeData");
        QTest::addRow("data changed after packing") << true;
        QTest::addRow("recorded checksum wrong") << false;
    }
    void checksumFailureNamesTheEntry()
    {
        QFETCH(bool, changeData);
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        QVERIFY(install(configFor(store, SamInstallService::shippedRuntimeSha256())).failure.isEmpty());
        QVERIFY(SamInstallService::isInstalled());

        // Incompressible bytes are stored as they are, so a flipped byte changes only the content.
        QByteArray noise(4000, Qt::Uninitialized);
        QRandomGenerator bytes(11);
        for (char &c : noise)
            c = char(bytes.bounded(256));
        QByteArray package = zipOf({{QStringLiteral("weights/sam2.1_hiera_base_plus.pt"), "w"},
                                    {QStringLiteral("sam_server"), noise, true}});
        const auto le16 = [&package](qsizetype at) { return int(uchar(package[at])) | (int(uchar(package[at + 1])) << 8); };
        const qsizetype local = package.indexOf("PK\x03\x04", package.indexOf("PK\x03\x04") + 4);  // the second entry
        QVERIFY(local > 0);
        if (changeData) {
            const qsizetype data = local + 30 + le16(local + 26) + le16(local + 28);
            package[data + 100] = char(~package[data + 100]);
        } else {
            // The same wrong checksum in the entry's local header and in the central directory.
            const qsizetype central = package.lastIndexOf("PK\x01\x02");  // the second entry
            QVERIFY(central > 0);
            for (const qsizetype at : {local + 14, central + 16})
                package[at] = char(~package[at]);
        }
        QVERIFY(store.put(kRuntimePath, package));
        const Run run = install(configFor(store, sha256(package)));
        QCOMPARE(run.failure, QStringLiteral("The downloaded package is damaged. Try again to download it again. "
                                             "(CRC mismatch: sam_server)"));
        QVERIFY(!QFileInfo::exists(packagePath()));
        QVERIFY(!QFileInfo::exists(SamInstallService::runtimeDir() + QStringLiteral(".new")));
        QVERIFY(SamInstallService::isInstalled());
    }

    // A disk that cannot take the unpacked files is not a damaged package: the package stays for
    // the next attempt and the message says what failed.
    void diskFailuresKeepThePackage()
    {
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        // A plain file where the side folder goes: nothing can be unpacked there.
        QVERIFY(writeFile(SamInstallService::runtimeDir() + QStringLiteral(".new"), "in the way"));
        const Run run = install(configFor(store, SamInstallService::shippedRuntimeSha256()));
        QVERIFY2(run.failure.startsWith(QStringLiteral("cannot create folder")), qPrintable(run.failure));
        QVERIFY(QFileInfo::exists(packagePath()));
        QVERIFY(!SamInstallService::isInstalled());

        // Once the way is clear the kept package installs without a new download.
        QVERIFY(QFile::remove(SamInstallService::runtimeDir() + QStringLiteral(".new")));
        const Run again = install(configFor(store, SamInstallService::shippedRuntimeSha256()));
        QVERIFY2(again.failure.isEmpty(), qPrintable(again.failure));
        QVERIFY(!again.reports.isEmpty());
        QCOMPARE(again.reports.first().phase, SamInstallPhase::Extracting);
        QVERIFY(SamInstallService::isInstalled());
    }

    void downloadsResumeAndReportStatus()
    {
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        const QByteArray package = readFile(store.folder() + QStringLiteral("/root/") + kRuntimePath);
        QVERIFY(package.size() > 1000);
        // A partial file from an earlier attempt: the download continues after it.
        QVERIFY(writeFile(packagePath() + QStringLiteral(".part"), package.left(1000)));
        const Run run = install(configFor(store, SamInstallService::shippedRuntimeSha256()));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(!run.reports.isEmpty());
        QCOMPARE(run.reports.first().phase, SamInstallPhase::Downloading);
        QVERIFY(run.reports.first().received > 1000);
        QCOMPARE(run.reports.first().total, package.size());
        QVERIFY(SamInstallService::isInstalled());

        // A complete partial file is answered 416 and taken as the package.
        QDir(SamInstallService::runtimeDir()).removeRecursively();
        QVERIFY(writeFile(packagePath() + QStringLiteral(".part"), package));
        QVERIFY(install(configFor(store, SamInstallService::shippedRuntimeSha256())).failure.isEmpty());
        QVERIFY(SamInstallService::isInstalled());

        // A package the store does not have.
        SamInstallService::Config missing = configFor(store, SamInstallService::shippedRuntimeSha256());
        missing.storeRoot += QStringLiteral("/nowhere");
        QCOMPARE(install(missing).failure, QStringLiteral("Download failed (HTTP 404)."));

        // Code is fetched only over HTTPS or from this machine.
        SamInstallService::Config remote = configFor(store, SamInstallService::shippedRuntimeSha256());
        remote.storeRoot = QStringLiteral("http://example.com");
        QVERIFY(install(remote).failure.startsWith(QStringLiteral("refusing to download from a non-HTTPS address")));
    }

    void detectorInstalls()
    {
        DownloadStoreFixture store(false);
        QVERIFY(store.isRunning());
        QVERIFY(!SamInstallService::isDetectorInstalled());
        const Run run = install(configFor(store, SamInstallService::shippedDetectorSha256()), /*detector=*/true);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(SamInstallService::isDetectorInstalled());
        // Without its config the detector does not count as installed.
        QVERIFY(QFile::remove(SamInstallService::detectorModelDir() + QStringLiteral("/config.json")));
        QVERIFY(!SamInstallService::isDetectorInstalled());
    }

    void errorTexts()
    {
        QCOMPARE(SamInstallService::describeError(QStringLiteral("write failed: No space left on device"), false),
                 QStringLiteral("Not enough disk space. About 8 GB free space is needed."));
        QCOMPARE(SamInstallService::describeError(QStringLiteral("Connection refused"), true),
                 QStringLiteral("Network error while downloading. Try again to resume."));
        QCOMPARE(SamInstallService::describeError(QStringLiteral("odd"), false), QStringLiteral("odd"));
    }

private:
    static bool sessionLogContains(const QString &text)
    {
        return QString::fromUtf8(readFile(LogManager::instance().currentSessionFile())).contains(text);
    }
};

QTEST_GUILESS_MAIN(TestSamInstall)
#include "tst_sam_install.moc"
