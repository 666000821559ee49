#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace zorv {

// The preferences store: small plain-text values that survive restarts (session user, client ids,
// seen versions). One INI file, "preferences.ini" in the application-support folder. Never holds
// a secret: tokens live in the SecretStore.
class PreferencesStore : public QObject
{
    Q_OBJECT

public:
    // `path` empty: the application-support folder's "preferences.ini".
    explicit PreferencesStore(const QString &path = {}, QObject *parent = nullptr);
    ~PreferencesStore() override;

    // The application's store, made on first use.
    static PreferencesStore &instance();

    [[nodiscard]] std::optional<QString> getString(const QString &key) const;
    void setString(const QString &key, const QString &value);
    void remove(const QString &key);
    [[nodiscard]] bool contains(const QString &key) const;
    [[nodiscard]] QString path() const;
    // Writes pending changes to the file now.
    void sync();

private:
    std::unique_ptr<QSettings> _settings;
};

} // namespace zorv
