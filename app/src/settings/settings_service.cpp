/*
 * Holds the settings map in memory, fills its gaps from the definitions and writes it to disk as a
 * whole. load() takes the file's object and applyDefaults() then adds what is absent or null.
 * Changes go through put(), which updates the map and signals watchers but does not write; callers
 * that want the change on disk follow it with save(). Writes go to one FileWriteChain, and their
 * outcome comes back through the event loop into the save problem shown to QML.
 */
#include "settings/settings_service.h"

#include "core/logging.h"
#include "core/platform_paths.h"
#include "core/translations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

namespace zorv {

namespace {

const char *const kLanguage = "language";

} // namespace

// The write chain is built from the member _settingsPath, not the parameter, which may have been
// moved from by then. This relies on _settingsPath being declared before _writes.
SettingsService::SettingsService(QString definitionsPath, QString settingsPath, QObject *parent)
    : QObject(parent)
    , _definitionsPath(std::move(definitionsPath))
    , _settingsPath(settingsPath.isEmpty()
                        ? QDir(PlatformPaths::applicationSupport()).filePath(QStringLiteral("settings.json"))
                        : std::move(settingsPath))
    , _writes(std::make_unique<FileWriteChain>(_settingsPath, FolderSync::Skip, FileWriteChain::CrossProcess::Locked))
{
}

SettingsService::~SettingsService() = default;

void SettingsService::load()
{
    // Set only when the settings file itself cannot be opened or parsed. A failure in the
    // definitions reaches the same handler with the flag still false, so an intact settings file
    // is not copied aside.
    bool fileDamaged = false;
    try {
        if (QFileInfo::exists(_settingsPath)) {
            QFile file(_settingsPath);
            if (!file.open(QIODevice::ReadOnly)) {
                fileDamaged = true;
                throw std::runtime_error("unreadable settings file");
            }
            const std::optional<Json> json = parseJson(file.readAll());
            if (!json || !json->is_object()) {
                fileDamaged = true;
                throw std::runtime_error("settings file is not a JSON object");
            }
            _settings = *json;
            emit settingsChanged();
        }
        applyDefaults();
    } catch (const std::exception &error) {
        qCWarning(lcCore) << "settings load failed:" << error.what();
        if (fileDamaged)
            copyAside(_settingsPath);
        // put() rather than setSetting(), because the latter would start a save over the file that
        // just failed to load.
        put(QString::fromLatin1(kLanguage), Json("en-US"));
    }
}

// Absent, null and "" count as missing. A value that is not text counts as present, since its JSON
// dump has at least one character: 5 gives "5", which is also what language() returns for it.
bool SettingsService::languageMissing() const
{
    const auto it = _settings.find(kLanguage);
    if (it == _settings.end() || it->is_null())
        return true;
    if (it->is_string())
        return it->get<std::string>().empty();
    return it->dump().empty();
}

void SettingsService::applyDefaults()
{
    // Read before the map is touched, so definitions that throw leave no half-applied defaults.
    const SettingCategories categories = SettingsLoader::loadDefinitions(_definitionsPath);
    const bool missingLanguage = languageMissing();
    for (const auto &[id, category] : categories) {
        for (const SettingItem &item : category.items) {
            // A missing language is left out here so that the system's language, set after the
            // loop, is used instead of the asset's default.
            if (item.key == QLatin1String(kLanguage) && missingLanguage)
                continue;
            const auto it = _settings.find(toStd(item.key));
            if (it == _settings.end() || it->is_null())
                put(item.key, item.defaultValue);
        }
    }
    if (missingLanguage)
        put(QString::fromLatin1(kLanguage), Json(toStd(getSystemLanguageCode())));
    // Waits so that the filled-in file has been attempted on disk before load() returns. The save
    // happens even when no default was needed.
    save().waitForFinished();
}

QString SettingsService::initializeLanguage()
{
    if (!languageMissing())
        return language();
    const QString code = getSystemLanguageCode();
    put(QString::fromLatin1(kLanguage), Json(toStd(code)));
    save().waitForFinished();
    return code;
}

QString SettingsService::language() const
{
    const auto it = _settings.find(kLanguage);
    if (it == _settings.end() || it->is_null())
        return QStringLiteral("en-US");
    if (it->is_string())
        return toQt(it->get<std::string>());
    return toQt(it->dump());
}

std::optional<Json> SettingsService::getSetting(const QString &key) const
{
    const auto it = _settings.find(toStd(key));
    if (it == _settings.end() || it->is_null())
        return std::nullopt;
    return *it;
}

// The typed getters do not convert: the text "true" read with getBool, or "3" read with getNumber,
// gives none, just like an absent key.
std::optional<QString> SettingsService::getString(const QString &key) const
{
    const auto value = getSetting(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return toQt(value->get<std::string>());
}

std::optional<bool> SettingsService::getBool(const QString &key) const
{
    const auto value = getSetting(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<double> SettingsService::getNumber(const QString &key) const
{
    const auto value = getSetting(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

void SettingsService::put(const QString &key, Json value)
{
    const std::string name = toStd(key);
    const auto it = _settings.find(name);
    // An equal value raises no signal, which also keeps two-way bindings from echoing a change
    // back and forth.
    if (it != _settings.end() && *it == value)
        return;
    _settings[name] = std::move(value);
    // The map already holds the new value here, so a handler that reads the setting back sees it.
    emit settingChanged(key);
    emit settingsChanged();
}

// Starts a save even when put() found the value unchanged.
void SettingsService::setSetting(const QString &key, Json value)
{
    put(key, std::move(value));
    save();
}

QFuture<bool> SettingsService::save()
{
    // The map is turned into text now, so changes made after this call are not part of this write.
    QFuture<bool> saving = _writes->write(dumpJson(_settings, -1));
    const QPointer<SettingsService> self(this);
    // Runs in this object's thread through its event loop, so a caller that blocks on the future
    // sees the result before saveProblem is updated.
    saving.then(this, [self](bool landed) {
        if (!self)
            return;
        QString problem;
        if (!landed) {
            const QString reason = self->_writes->lastError();
            qCWarning(lcCore) << "settings not saved to" << self->_settingsPath << ":" << reason;
            problem = Translations::text(QStringLiteral("settings_save_failed"),
                                         {{QStringLiteral("reason"), reason}});
        }
        // Repeated saves failing with the same text signal once, and a success signals only when
        // it clears an earlier problem.
        if (problem == self->_saveProblem)
            return;
        self->_saveProblem = problem;
        emit self->saveProblemChanged();
    });
    return saving;
}

void SettingsService::waitForSaves()
{
    _writes->waitForIdle();
}

QVariantMap SettingsService::values() const
{
    return toVariant(_settings).toMap();
}

QVariant SettingsService::value(const QString &key) const
{
    const auto setting = getSetting(key);
    return setting ? toVariant(*setting) : QVariant();
}

void SettingsService::setValue(const QString &key, const QVariant &value)
{
    setSetting(key, fromVariant(value));
}

QString SettingsService::getSystemLanguageCode()
{
    // LC_ALL is asked before LANG, following the usual POSIX precedence; Qt's locale is used only
    // when both are unset or empty.
    QString name = qEnvironmentVariable("LC_ALL");
    if (name.isEmpty())
        name = qEnvironmentVariable("LANG");
    if (name.isEmpty())
        name = QLocale::system().name();
    return languageCodeFor(name);
}

QString SettingsService::languageCodeFor(const QString &localeName)
{
    // "ko_KR.UTF-8" loses its encoding to become "ko_KR", is cut at the underscore to "ko" and
    // gives "ko-KR". "C" or an empty name matches neither language and gives "en-US".
    QString name = localeName.section(QLatin1Char('.'), 0, 0);
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[_-]")));
    if (cut >= 0)
        name.truncate(cut);
    name = name.toLower();
    if (name == QLatin1String("ko"))
        return QStringLiteral("ko-KR");
    if (name == QLatin1String("ja"))
        return QStringLiteral("ja-JP");
    return QStringLiteral("en-US");
}

} // namespace zorv
