#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <QCoro/QCoroTask>

#include "projects/sample_project.h"

class QNetworkAccessManager;

namespace zorv {

class SettingsService;

// The built-in sample catalogue and the download of one sample into a new temporary folder.
// Each download runs on the UI event loop; the archive is held in memory whole.
class SampleProjectService : public QObject
{
    Q_OBJECT

public:
    struct Download {
        QString projectRoot;  // "<temp>/zorv_sample_XXXX/<name>" on success
        QString error;        // user-facing text on failure; the temporary folder is gone then
        [[nodiscard]] bool ok() const { return error.isEmpty(); }
    };
    using Progress = std::function<void(double fraction)>;

    // `storeRoot`: the download store's root address, without a trailing slash. `network` null:
    // a manager of its own.
    explicit SampleProjectService(QString storeRoot, QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);

    // The download store's root: the "download_store_root" setting of `settings` (may be null),
    // else the built-in default.
    [[nodiscard]] static QString storeRootFrom(const SettingsService *settings);
    [[nodiscard]] QString storeRoot() const { return _storeRoot; }

    // The catalogue in table order, with addresses under `storeRoot`.
    [[nodiscard]] static QList<SampleProject> dummySampleProjects(const QString &storeRoot);
    // After `delayMs` (500 in the studio), the catalogue sorted by priority. Never fails.
    QCoro::Task<QList<SampleProject>> fetchSampleProjects(int delayMs = 500);

    QCoro::Task<Download> downloadAndExtractProject(Progress progress, QString name, QString url);

    // Deletes `path` with everything inside when it exists; errors are ignored.
    static void cleanupTempFiles(const QString &path);
    // Whether an archive entry is left out of an unpacked sample (system and hidden files).
    [[nodiscard]] static bool shouldSkipFile(const QString &fullName, const QString &baseName);

    // Time limits of the availability check and of the download, in milliseconds.
    void setTimeouts(int headMs, int getMs);

private:
    QString _storeRoot;
    QNetworkAccessManager *_network;
    int _headTimeoutMs = 30000;
    int _getTimeoutMs = 600000;
};

} // namespace zorv
