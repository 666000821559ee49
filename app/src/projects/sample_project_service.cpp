/*
 * Offers a fixed catalogue of samples and fetches one of them into a fresh temporary folder, laid
 * out as a project. The download coroutine runs in strict order: make the folder, HEAD check, GET,
 * save the zip, decode it, pick a video or image layout, write the files, drop the zip. It
 * suspends only at the two network waits; the rest, disk work included, runs without yielding.
 * Failures go through one helper that logs the message, removes the folder if there is one and
 * returns a Download with the error. On success the folder stays on disk for the caller.
 */
#include "projects/sample_project_service.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <algorithm>


#include "core/translations.h"
#include "core/zip_archive.h"
#include "core/log_manager.h"
#include "engine/installation_manager.h"
#include "projects/project_folder_service.h"
#include "settings/settings_service.h"
#include "core/file_util.h"
#include "core/logging.h"
#include "core/platform_paths.h"

namespace zorv {

namespace {

void logSampleStep(const QString &text)
{
    LogManager::instance().info(text);
}

void logSampleError(const QString &text)
{
    LogManager::instance().error(text);
}

const QStringList kVideoSuffixes = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"),
                                    QStringLiteral("mkv"), QStringLiteral("m4v"), QStringLiteral("webm")};

// Zip entries may use either slash: "set\a\img.jpg" gives "img.jpg", and "set/" gives an empty
// name.
QString baseNameOf(const QString &entry)
{
    QString name = entry;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name.section(QLatin1Char('/'), -1);
}

// The suffix after the last dot decides, in any letter case: "clip.MP4" is a video, "README"
// without a dot is not.
bool isVideoName(const QString &baseName)
{
    const int dot = baseName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && kVideoSuffixes.contains(baseName.mid(dot + 1).toLower());
}

bool isTimeout(QNetworkReply::NetworkError error)
{
    // A transfer time-out aborts the reply; Qt reports it as a cancel.
    return error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
}

// A sample project is a small demonstration set; an archive that would unpack past this is refused.
constexpr qint64 kMaxSampleBytes = qint64(4) << 30;

struct ArchiveEntry {
    QString name;
    QByteArray bytes;
    bool isFolder = false;
};

// Decodes a zip archive held in memory. False with `error` when it is not a readable archive.
bool decodeArchive(QByteArray bytes, QList<ArchiveEntry> *entries, QString *error)
{
    // The buffer reads `bytes` in place, so the by-value parameter must outlive the reader, as it
    // does here.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ZipReader zip(&buffer);
    if (!zip.isOpen()) {
        *error = QStringLiteral("the archive cannot be decoded (%1)").arg(zip.errorString());
        return false;
    }
    for (bool more = zip.first(); more; more = zip.next()) {
        ArchiveEntry entry;
        entry.name = zip.current().name;
        entry.isFolder = zip.current().isFolder();
        if (!entry.isFolder) {
            bool ok = false;
            // An entry can never unpack to more than the archive allows in all.
            entry.bytes = zip.readCurrent(kMaxSampleBytes, &ok);
            if (!ok) {
                *error = QStringLiteral("the archive entry %1 cannot be read (%2)").arg(entry.name, zip.errorString());
                return false;
            }
        }
        entries->append(std::move(entry));
    }
    // The loop can also end because the next entry could not be reached; only an empty error text
    // means that the whole archive was read.
    if (!zip.errorString().isEmpty()) {
        *error = QStringLiteral("the archive cannot be decoded (%1)").arg(zip.errorString());
        return false;
    }
    return true;
}

} // namespace

SampleProjectService::SampleProjectService(QString storeRoot, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , _storeRoot(std::move(storeRoot))
    , _network(network ? network : new QNetworkAccessManager(this))
{
    // The catalogue appends "/zorv_windows_install/" to the root, so trailing slashes are cut to
    // avoid a double one; an empty root ends the loop at once.
    while (_storeRoot.endsWith(QLatin1Char('/')))
        _storeRoot.chop(1);
}

QString SampleProjectService::storeRootFrom(const SettingsService *settings)
{
    // The same store, and the same setting, as the engine download.
    QString root = QString::fromLatin1(InstallationManager::kDefaultStoreRoot);
    // Without settings, or without a stored value, the built-in root stands.
    if (settings)
        root = settings->getString(QString::fromLatin1(InstallationManager::kStoreRootSetting)).value_or(root);
    return root;
}

// The limits are read when each request is made, so a change reaches later requests only, not one
// under way.
void SampleProjectService::setTimeouts(int headMs, int getMs)
{
    _headTimeoutMs = headMs;
    _getTimeoutMs = getMs;
}

QList<SampleProject> SampleProjectService::dummySampleProjects(const QString &storeRoot)
{
    const QString base = storeRoot + QStringLiteral("/zorv_windows_install/");
    const auto sample = [&base](int priority, const char *name, const char *desc, const char *type, const char *archive,
                                const char *picture, QDate update) {
        return SampleProject{QString::fromUtf8(name), QString::fromUtf8(desc), base + QString::fromLatin1(archive),
                             QString::fromLatin1(type), base + QString::fromLatin1(picture), update, priority};
    };
    return {
        sample(1, "Vintage Post Office Halloween", "Directional signs, pumpkins on hay bales, and spiderweb decorations",
               "image", "Halloween_1.zip", "Halloween_1.jpeg", QDate(2025, 10, 29)),
        sample(2, "British Phone Booth Skeleton", "Skeleton with broom beside red telephone booth and postbox with pumpkins",
               "image", "Halloween_2.zip", "Halloween_2.jpeg", QDate(2023, 12, 20)),
        sample(3, "Jack-o-Lantern Garden", "Smiling pumpkins on hay bales under black balloons and spiderweb structure",
               "image", "Halloween_3.zip", "Halloween_3.jpeg", QDate(2023, 12, 20)),
        sample(4, "Museum", "Museum exhibition space sample project", "video", "Sample_Museum.zip", "sample_museum.jpeg",
               QDate(2025, 10, 29)),
        sample(5, "Hangari", "Traditional Korean pottery sample project", "image", "Sample_Hangari.zip",
               "sample_hangari.jpeg", QDate(2025, 10, 29)),
    };
}

QCoro::Task<QList<SampleProject>> SampleProjectService::fetchSampleProjects(int delayMs)
{
    // Read before waiting: the service may be gone when the catalogue is made.
    const QString storeRoot = _storeRoot;
    // The timer lives in the coroutine's frame, so it survives the suspension and goes with the
    // frame.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delayMs);
    co_await timer;
    QList<SampleProject> samples = dummySampleProjects(storeRoot);
    // Stable, so samples of equal priority keep their table order.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const SampleProject &a, const SampleProject &b) { return a.priority < b.priority; });
    co_return samples;
}

bool SampleProjectService::shouldSkipFile(const QString &fullName, const QString &baseName)
{
    // Checked first, so that everything under __MACOSX is dropped, even a .project_metadata.json
    // there.
    if (baseName == QLatin1String(".DS_Store") || baseName.startsWith(QLatin1String("._"))
        || fullName.contains(QLatin1String("__MACOSX")))
        return true;
    // Of the other hidden files only .project_metadata.json is kept: ".gitignore" is skipped,
    // ".project_metadata.json" is extracted.
    if (baseName.startsWith(QLatin1Char('.')))
        return baseName != QLatin1String(".project_metadata.json");
    const QString lower = baseName.toLower();
    return lower == QLatin1String("thumbs.db") || lower == QLatin1String("desktop.ini");
}

void SampleProjectService::cleanupTempFiles(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        ProjectFolderService::removeTree(path);
}

// The arguments are taken by value, so the coroutine's frame owns them across its suspensions.
// Members are read again after the first wait, so the service must live at least until the GET
// request has been sent.
QCoro::Task<SampleProjectService::Download> SampleProjectService::downloadAndExtractProject(Progress progress, QString name,
                                                                                            QString url)
{
    const auto report = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };
    QString tempFolder;
    // Captures the folder by reference: while it is still empty a failure is only logged, and once
    // it is set the same call also removes it with everything written so far.
    const auto fail = [&tempFolder](const QString &message) {
        logSampleError(QStringLiteral("Error downloading project: ") + message);
        if (!tempFolder.isEmpty()) {
            if (ProjectFolderService::removeTree(tempFolder))
                logSampleStep(QStringLiteral("Cleaned up temp directory after error"));
            else
                logSampleError(QStringLiteral("Failed to cleanup temp directory: ") + tempFolder);
        }
        return Download{{}, message};
    };

    logSampleStep(QStringLiteral("=== Starting Sample Project Download ==="));
    logSampleStep(QStringLiteral("Project: ") + name);
    logSampleStep(QStringLiteral("URL: ") + url);
    report(0.05);

    {
        QTemporaryDir temp(QDir(PlatformPaths::temporary()).filePath(QStringLiteral("zorv_sample_XXXXXX")));
        if (!temp.isValid())
            co_return fail(temp.errorString());
        // The guard object dies at the end of this block; without this line the folder would go
        // with it. From here on `fail` does the clean-up.
        temp.setAutoRemove(false);
        tempFolder = temp.path();
    }
    // The sample's name becomes a folder and a file name: only as one plain component.
    const QString safeName = ProjectFolderService::sanitizeFolderName(name).isEmpty() ? QStringLiteral("Sample_Project") : name;
    // An empty result means that the name is not one plain component, and the fixed name below
    // takes its place.
    QString projectRoot = joinSingleComponent(tempFolder, safeName);
    if (projectRoot.isEmpty())
        projectRoot = QDir(tempFolder).filePath(QStringLiteral("Sample_Project"));
    // The zip lies beside the project folder, not in it: "Museum.zip" next to "Museum".
    const QString archivePath = projectRoot + QStringLiteral(".zip");
    logSampleStep(QStringLiteral("Temp directory created: ") + tempFolder);
    report(0.1);

    // Availability check: every failure here reads as "unreachable", with the cause inside.
    logSampleStep(QStringLiteral("Checking file availability with HEAD request..."));
    const QUrl address(url);
    logSampleStep(QStringLiteral("Parsed URI: ") + address.toString());
    {
        QNetworkRequest request(address);
        // Qt aborts the transfer when no bytes move for this long, which isTimeout then
        // recognises.
        request.setTransferTimeout(_headTimeoutMs);
        std::unique_ptr<QNetworkReply> head(_network->head(request));
        co_await head.get();
        QString headFailure;
        const QVariant status = head->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means that no HTTP answer came at all, as with a failed name lookup, a refused
        // connection or a time-out; an error status such as 404 takes the other branch.
        if (!status.isValid()) {
            headFailure = isTimeout(head->error()) ? Translations::text(QStringLiteral("sample_error_connection_timeout"))
                                                   : head->errorString();
        } else {
            logSampleStep(QStringLiteral("HEAD response status: ") + QString::number(status.toInt()));
            if (status.toInt() != 200) {
                headFailure = QStringLiteral("Exception: ")
                    + Translations::text(QStringLiteral("sample_error_file_inaccessible"), {{QStringLiteral("status"), status.toInt()}});
            } else if (head->hasRawHeader("content-length")) {
                // A missing length is accepted, an unreadable one counts as a failure. 5242880 is
                // logged as 5.00 MB.
                bool ok = false;
                const qint64 length = head->rawHeader("content-length").trimmed().toLongLong(&ok);
                if (!ok)
                    headFailure = QStringLiteral("FormatException: content-length is not an integer");
                else
                    logSampleStep(QStringLiteral("File size: %1 MB").arg(double(length) / 1048576.0, 0, 'f', 2));
            }
        }
        if (!headFailure.isEmpty()) {
            logSampleError(QStringLiteral("HEAD request failed: ") + headFailure);
            co_return fail(Translations::text(QStringLiteral("sample_error_url_unreachable"), {{QStringLiteral("error"), headFailure}}));
        }
    }

    report(0.15);
    logSampleStep(QStringLiteral("Starting file download..."));
    // Declared outside the block, as the reply that delivers it is deleted at the block's end.
    QByteArray body;
    {
        QNetworkRequest request(address);
        request.setTransferTimeout(_getTimeoutMs);
        std::unique_ptr<QNetworkReply> get(_network->get(request));
        co_await get.get();
        const QVariant status = get->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Same split as in the check above, but here the time-out, 403 and 404 each get a message
        // of their own.
        if (!status.isValid()) {
            if (isTimeout(get->error())) {
                logSampleError(QStringLiteral("Download timeout after 10 minutes"));
                co_return fail(Translations::text(QStringLiteral("sample_error_download_timeout")));
            }
            co_return fail(get->errorString());
        }
        if (status.toInt() != 200) {
            logSampleError(QStringLiteral("Download failed with status: ") + QString::number(status.toInt()));
            if (status.toInt() == 403)
                co_return fail(Translations::text(QStringLiteral("sample_error_access_denied")));
            if (status.toInt() == 404)
                co_return fail(Translations::text(QStringLiteral("sample_error_not_found")));
            co_return fail(Translations::text(QStringLiteral("sample_error_download_failed"), {{QStringLiteral("status"), status.toInt()}}));
        }
        body = get->readAll();
    }
    logSampleStep(QStringLiteral("Download completed. Size: %1 bytes").arg(body.size()));
    report(0.4);

    {
        // write() may store fewer bytes than asked, so the count is compared too. Leaving the
        // block closes the file, which flushes it before it is opened again for reading.
        QFile archive(archivePath);
        if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate) || archive.write(body) != body.size())
            co_return fail(archive.errorString());
    }
    // Frees the download before the archive is read back, so that two copies of the zip are not
    // held at once.
    body.clear();
    logSampleStep(QStringLiteral("ZIP file saved: ") + archivePath);
    report(0.5);

    logSampleStep(QStringLiteral("Starting extraction..."));
    // All entries are unpacked into memory first, so the layout can be chosen from the whole list
    // before a file is written.
    QList<ArchiveEntry> entries;
    {
        QFile archive(archivePath);
        if (!archive.open(QIODevice::ReadOnly))
            co_return fail(archive.errorString());
        QString error;
        if (!decodeArchive(archive.readAll(), &entries, &error))
            co_return fail(error);
    }
    logSampleStep(QStringLiteral("Archive decoded. Files count: %1").arg(entries.size()));
    report(0.6);

    // One video name anywhere is enough: an archive with "a.jpg" and "b.mp4" goes to videos as a
    // whole.
    const bool hasVideo = std::any_of(entries.cbegin(), entries.cend(), [](const ArchiveEntry &e) {
        return !e.isFolder && isVideoName(baseNameOf(e.name));
    });
    const QString extractFolder = QDir(projectRoot).filePath(hasVideo ? QStringLiteral("videos") : QStringLiteral("colmap/input/input1"));
    logSampleStep(hasVideo ? QStringLiteral("Video file detected. Extracting to videos folder")
                     : QStringLiteral("Image files detected. Extracting to colmap/input/input1"));
    if (!QDir().mkpath(extractFolder))
        co_return fail(QStringLiteral("cannot create the folder ") + extractFolder);
    logSampleStep(QStringLiteral("Extract directory created: ") + extractFolder);
    // A video project starts with an empty image folder; an image project already has it as its
    // extract folder.
    if (hasVideo) {
        if (!QDir().mkpath(QDir(projectRoot).filePath(QStringLiteral("colmap/input/input1"))))
            co_return fail(QStringLiteral("cannot create colmap/input/input1"));
        logSampleStep(QStringLiteral("Created colmap/input/input1 for frame extraction"));
    }

    int extracted = 0;
    int skipped = 0;
    for (const ArchiveEntry &entry : entries) {
        if (entry.isFolder)
            continue;
        const QString base = baseNameOf(entry.name);
        // Entries are flattened to their base names; a name that is not one plain component
        // ("..", empty) has no place in the folder and is skipped like a system file.
        const QString target = joinSingleComponent(extractFolder, base);
        if (shouldSkipFile(entry.name, base) || target.isEmpty()) {
            logSampleStep(QStringLiteral("Skipping system file: ") + entry.name);
            ++skipped;
            continue;
        }
        // Truncate lets a later entry with the same base name replace the earlier one: "a/1.jpg"
        // and "b/1.jpg" both go to "1.jpg".
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(entry.bytes) != entry.bytes.size())
            co_return fail(file.errorString());
        ++extracted;
        // The divisor counts folders and skipped entries too, so the progress may stop short of
        // 0.9: 8 files out of 10 entries end at 0.84. It cannot be zero here, as the loop is
        // inside at least one entry.
        report(0.6 + 0.3 * double(extracted) / double(entries.size()));
    }
    logSampleStep(QStringLiteral("Extraction completed. Files extracted: %1, skipped: %2 to %3").arg(extracted).arg(skipped).arg(extractFolder));
    report(0.95);
    // A zip that cannot be removed does not fail the download.
    QFile::remove(archivePath);
    logSampleStep(QStringLiteral("ZIP file deleted"));
    report(1.0);
    logSampleStep(QStringLiteral("Sample project ready at: ") + projectRoot);
    co_return Download{projectRoot, {}};
}

} // namespace zorv
