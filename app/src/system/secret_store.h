#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace zorv {

// Where the session's tokens live. Values never go to the preferences store or the log.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// A JSON object of key → value in one file that only the user may read (0600), for machines
// without a system keyring (CI, headless servers). Written to a temporary file and renamed over.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString path);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    [[nodiscard]] QString path() const { return _path; }
    // The application-support folder's "secrets.json".
    [[nodiscard]] static QString defaultPath();

private:
    [[nodiscard]] bool save(const class QJsonObject &values) const;
    QString _path;
};

// The system keyring through QtKeychain (Secret Service on Linux, the credential store on
// Windows). When no keyring answers, it says so once in the log and keeps the values in a
// FileSecretStore for the rest of the run; it never falls back to the clear preferences.
class KeychainSecretStore : public QObject, public SecretStore
{
    Q_OBJECT

public:
    explicit KeychainSecretStore(QString service, QString fallbackPath = FileSecretStore::defaultPath(),
                                 QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    [[nodiscard]] bool usingFallback() const { return _fallback != nullptr; }

private:
    void switchToFallback(const QString &why);

    QString _service;
    QString _fallbackPath;
    std::unique_ptr<FileSecretStore> _fallback;
};

} // namespace zorv
