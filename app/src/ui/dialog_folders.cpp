/*
 * Picks the folder a file dialog opens in and learns from each accepted dialog. remember and
 * rememberSave write the last folder per kind to the preferences store, and folderFor reads it
 * back, falling to a home folder when it is unusable. A save into a folder that does not exist yet
 * is parked in _awaited, in memory only, until folderFor finds the folder on disk and moves it to
 * the store.
 */
#include "ui/dialog_folders.h"

#include "core/logging.h"
#include "core/platform_paths.h"
#include "core/preferences_store.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

QString keyOf(const QString &kind)
{
    return u"dialog_folders/"_s + kind;
}

// Relative paths are refused because QFileInfo would resolve them against the process's working
// folder.
bool isFolder(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo(path).isDir();
}

} // namespace

DialogFolders::DialogFolders(PreferencesStore &store, QObject *parent)
    : QObject(parent)
    , _store(store)
{
}

DialogFolders *DialogFolders::create(QQmlEngine *, QJSEngine *)
{
    static auto *folders = new DialogFolders(PreferencesStore::instance());  // lives as long as the process
    // Without this the QML engine could take ownership of the singleton and delete an object that
    // the static pointer still refers to.
    QJSEngine::setObjectOwnership(folders, QJSEngine::CppOwnership);
    return folders;
}

bool DialogFolders::isKnownKind(const QString &kind)
{
    static const QStringList kinds{u"videos"_s,  u"frames"_s,  u"masks"_s,           u"projects"_s,
                                   u"presets"_s, u"logs"_s,    u"cloud_downloads"_s, u"viewer"_s};
    return kinds.contains(kind);
}

QString DialogFolders::homeFolder(const QString &kind)
{
    if (kind == u"videos"_s)
        return PlatformPaths::videos();
    if (kind == u"frames"_s || kind == u"masks"_s)
        return PlatformPaths::pictures();
    return PlatformPaths::documents();
}

QUrl DialogFolders::folderFor(const QString &kind)
{
    if (isKnownKind(kind)) {
        // A save to /a/new/x.mp4 leaves /a/new here. While it is missing, the stored folder below
        // is used; once it exists, it overwrites the stored one and is returned by the lookup that
        // follows.
        if (const QString awaited = _awaited.value(kind); isFolder(awaited)) {
            _store.setString(keyOf(kind), awaited);
            _awaited.remove(kind);
        }
        const QString last = _store.getString(keyOf(kind)).value_or(QString());
        // A stored folder that is missing is skipped but not erased, so it counts again if it
        // comes back, as on a removable drive.
        if (isFolder(last))
            return QUrl::fromLocalFile(last);
    } else if (!kind.isEmpty()) {
        qCWarning(lcCore) << "file dialog of unknown kind" << kind << "opens in a home folder";
    }
    const QString home = homeFolder(kind);
    if (isFolder(home))
        return QUrl::fromLocalFile(home);
    const QString profile = PlatformPaths::userProfile();
    return QUrl::fromLocalFile(isFolder(profile) ? profile : QDir::homePath());
}

QUrl DialogFolders::openingFolder(const QUrl &requested, const QString &kind)
{
    // An address that is not a local file becomes an empty path, which isFolder rejects, so the
    // kind decides.
    const QString path = requested.isLocalFile() ? QDir::cleanPath(requested.toLocalFile()) : QString();
    return isFolder(path) ? QUrl::fromLocalFile(path) : folderFor(kind);
}

void DialogFolders::remember(const QString &kind, const QUrl &folder, const QUrl &chosen)
{
    if (!isKnownKind(kind))
        return;
    QString path = folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : QString();
    // Falls back to the folder of the chosen file: /a/b/clip.mp4 gives /a/b.
    if (!isFolder(path) && chosen.isLocalFile())
        path = QFileInfo(chosen.toLocalFile()).absolutePath();
    if (!isFolder(path))
        return;
    _store.setString(keyOf(kind), path);
}

void DialogFolders::rememberSave(const QString &kind, const QUrl &saved, const QUrl &shown)
{
    if (!isKnownKind(kind))
        return;
    const QString file = saved.isLocalFile() ? QDir::cleanPath(saved.toLocalFile()) : QString();
    // Without a usable file address, only the folder the dialog showed can be kept.
    if (file.isEmpty() || !QDir::isAbsolutePath(file)) {
        remember(kind, shown);
        return;
    }
    // An answer without a file name (the folder itself) is written into that folder.
    const QString folder = QFileInfo(file).isDir() ? file : QFileInfo(file).absolutePath();
    if (isFolder(folder)) {
        // Drops an older awaited folder, which would otherwise replace this newer one as soon as
        // it appeared.
        _awaited.remove(kind);
        _store.setString(keyOf(kind), folder);
        return;
    }
    // The shown folder is stored as a stand-by, so the next dialog has a place to open even if the
    // awaited folder is never made.
    _awaited.insert(kind, folder);
    remember(kind, shown);
}

} // namespace zorv
