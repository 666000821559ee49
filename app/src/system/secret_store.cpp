/*
 * Keeps secrets by key, either in the system keyring or in a JSON file. KeychainSecretStore runs
 * each request as a QtKeychain job and waits for its finished signal. If the error shows that the
 * keyring itself is unusable, it creates a FileSecretStore, repeats the request there and sends
 * later requests straight to it. The file store reads the whole object for each call and rewrites
 * it whole for each change.
 */
#include "system/secret_store.h"

#include "core/session_diagnostics.h"
#include "core/platform_paths.h"
#include "core/staged_file.h"

#include <qt6keychain/keychain.h>

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace zorv {

namespace {

// A missing file, or content that is not a JSON object, gives an empty object, so a first write
// needs no special case.
QJsonObject readValues(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

FileSecretStore::FileSecretStore(QString path)
    : _path(std::move(path))
{
}

QString FileSecretStore::defaultPath()
{
    return QDir(PlatformPaths::applicationSupport()).filePath(QStringLiteral("secrets.json"));
}

bool FileSecretStore::save(const QJsonObject &values) const
{
    // The folder may not exist before the first save.
    QDir().mkpath(QFileInfo(_path).absolutePath());
    // The temporary file is the user's alone from its making; the rename keeps the mode.
    StagedFile file(_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(values).toJson(QJsonDocument::Compact);
    // A short write returns false without the commit, so the incomplete bytes do not replace the
    // old file.
    return file.write(bytes) == bytes.size() && file.commit();
}

QCoro::Task<std::optional<QString>> FileSecretStore::read(QString key)
{
    const QJsonObject values = readValues(_path);
    // Tells an absent key from one that holds an empty string.
    if (!values.contains(key))
        co_return std::nullopt;
    co_return values.value(key).toString();
}

QCoro::Task<bool> FileSecretStore::write(QString key, QString value)
{
    // There is no wait between reading and saving, so calls on the same thread cannot interleave
    // and lose each other's keys.
    QJsonObject values = readValues(_path);
    values.insert(key, value);
    co_return save(values);
}

QCoro::Task<bool> FileSecretStore::remove(QString key)
{
    QJsonObject values = readValues(_path);
    // An absent key already counts as removed, and the file is not rewritten.
    if (!values.contains(key))
        co_return true;
    values.remove(key);
    co_return save(values);
}

KeychainSecretStore::KeychainSecretStore(QString service, QString fallbackPath, QObject *parent)
    : QObject(parent)
    , _service(std::move(service))
    , _fallbackPath(std::move(fallbackPath))
{
}

void KeychainSecretStore::switchToFallback(const QString &why)
{
    // Overlapping calls may each find the keyring unusable; the first one creates the store and
    // logs. Values already in the keyring are not copied over.
    if (_fallback)
        return;
    _fallback = std::make_unique<FileSecretStore>(_fallbackPath);
    AccountLog::warning(QStringLiteral("[AuthService] no system keyring (%1) — tokens are kept in a file only this user can read: %2")
                            .arg(why, _fallbackPath));
}

namespace {

// Starts the job from the event loop so that its finished signal cannot fire before we wait for it.
QCoro::Task<> runJob(QKeychain::Job &job)
{
    QTimer::singleShot(0, &job, [&job] { job.start(); });
    co_await qCoro(&job, &QKeychain::Job::finished);
}

// Errors that speak against the keyring as a whole. Others, such as a refusal by the user, fail
// only the current request and leave the keyring in use.
bool keyringMissing(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::OtherError || error == QKeychain::AccessDenied;
}

} // namespace

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    if (!_fallback) {
        QKeychain::ReadPasswordJob job(_service);
        // The job lives in the coroutine frame, so QtKeychain must not delete it when it finishes.
        job.setAutoDelete(false);
        job.setKey(key);
        co_await runJob(job);
        if (job.error() == QKeychain::NoError)
            co_return job.textData();
        if (job.error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        if (!keyringMissing(job.error()))
            co_return std::nullopt;
        switchToFallback(job.errorString());
    }
    // Reached after an earlier switch or right after one made above, in which case the same key is
    // now looked up in the file.
    co_return co_await _fallback->read(key);
}

QCoro::Task<bool> KeychainSecretStore::write(QString key, QString value)
{
    if (!_fallback) {
        QKeychain::WritePasswordJob job(_service);
        job.setAutoDelete(false);
        job.setKey(key);
        job.setTextData(value);
        co_await runJob(job);
        if (job.error() == QKeychain::NoError)
            co_return true;
        if (!keyringMissing(job.error()))
            co_return false;
        switchToFallback(job.errorString());
    }
    co_return co_await _fallback->write(key, value);
}

QCoro::Task<bool> KeychainSecretStore::remove(QString key)
{
    if (!_fallback) {
        QKeychain::DeletePasswordJob job(_service);
        job.setAutoDelete(false);
        job.setKey(key);
        co_await runJob(job);
        // Deleting an absent entry succeeds, as it does in the file store.
        if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
            co_return true;
        if (!keyringMissing(job.error()))
            co_return false;
        switchToFallback(job.errorString());
    }
    co_return co_await _fallback->remove(key);
}

} // namespace zorv
