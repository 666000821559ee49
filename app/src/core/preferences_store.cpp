/*
 * Wraps one INI file behind string getters and setters, where each change is synced to disk before
 * the call returns.
 */
#include "core/preferences_store.h"

#include "core/platform_paths.h"

#include <QDir>
#include <QSettings>

namespace zorv {

PreferencesStore::PreferencesStore(const QString &path, QObject *parent)
    : QObject(parent)
{
    // The path is settled once, here, so PlatformPaths::setRoot() affects the shared store only if
    // called before the first instance().
    const QString file = path.isEmpty()
        ? QDir(PlatformPaths::applicationSupport()).filePath(QStringLiteral("preferences.ini"))
        : path;
    _settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Defined here because deleting the QSettings needs its full type, which the header only
// forward-declares.
PreferencesStore::~PreferencesStore() = default;

PreferencesStore &PreferencesStore::instance()
{
    static PreferencesStore *store = new PreferencesStore();
    return *store;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    const QVariant value = _settings->value(key);
    // Tells a missing key from a stored empty string, which is returned as a value.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void PreferencesStore::setString(const QString &key, const QString &value)
{
    _settings->setValue(key, value);
    _settings->sync();
}

void PreferencesStore::remove(const QString &key)
{
    _settings->remove(key);
    _settings->sync();
}

bool PreferencesStore::contains(const QString &key) const
{
    return _settings->contains(key);
}

QString PreferencesStore::path() const
{
    return _settings->fileName();
}

void PreferencesStore::sync()
{
    _settings->sync();
}

} // namespace zorv
