#pragma once

#include "core/qml_service.h"
#include "settings/settings_definitions.h"
#include "core/file_util.h"
#include "core/json.h"

#include <QFuture>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace zorv {

// The user's settings: one flat map from key to JSON value, mirrored in "settings.json" in the
// application-support folder and filled from the definitions asset's defaults for every key the
// file lacks. Keys the definitions do not name are kept and written back.
//
// Keys the studio reads itself: "language" (locale code; "en-US" when absent), "training_gpu"
// ("auto" or a GPU index as text), "live_preview" (true/false; absent means true). Services that
// need a setting of their own (a server root, say) add a hidden item to the asset.
//
// Saves are started without waiting, run in call order and replace the file atomically, so the
// file ends up holding the last state of the map. Registered in the container for the
// application's lifetime; QML reaches it as the singleton `Settings`.
class SettingsService : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
    ZORV_QML_SERVICE(SettingsService)
    Q_PROPERTY(QVariantMap values READ values NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString language READ language NOTIFY settingsChanged FINAL)
    // Why the latest save did not land (translated, with the file system's reason); empty once a
    // save landed. The file keeps its previous version meanwhile.
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY saveProblemChanged FINAL)

public:
    // `definitionsPath` and `settingsPath` default to the asset and to
    // "<application support>/settings.json"; tests hand their own.
    explicit SettingsService(QString definitionsPath = SettingsLoader::defaultAssetPath(),
                             QString settingsPath = {}, QObject *parent = nullptr);
    ~SettingsService() override;


    // Reads the file over the defaults. A missing file is filled from the defaults and written;
    // a damaged file (or damaged definitions) leaves only "language" = "en-US" in force and
    // writes nothing, after copying the damaged file aside so a later save cannot lose it.
    void load();
    // Derives "language" from the system when it is missing or empty (and saves); answers the
    // code in force.
    QString initializeLanguage();

    [[nodiscard]] QString language() const;
    // The stored value, or none when the key is absent or holds null.
    [[nodiscard]] std::optional<Json> getSetting(const QString &key) const;
    [[nodiscard]] std::optional<QString> getString(const QString &key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString &key) const;
    [[nodiscard]] std::optional<double> getNumber(const QString &key) const;
    // Stores the value (watchers are told) and starts a save without waiting.
    void setSetting(const QString &key, Json value);
    // Writes the whole map; the future yields false when the write failed (the map keeps its
    // values either way, and saveProblem says why once the event loop has run).
    QFuture<bool> save();
    [[nodiscard]] QString saveProblem() const { return _saveProblem; }

    [[nodiscard]] const Json &map() const { return _settings; }
    [[nodiscard]] QVariantMap values() const;
    [[nodiscard]] QString settingsPath() const { return _settingsPath; }

    // For QML: the value as a variant (invalid when absent) and the setter.
    Q_INVOKABLE QVariant value(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, const QVariant &value);

    // "ko-KR", "ja-JP" or "en-US" for the operating system's locale.
    [[nodiscard]] static QString getSystemLanguageCode();
    // The same rule for a given locale name ("ko_KR.UTF-8", "ja-JP", "de", ...).
    [[nodiscard]] static QString languageCodeFor(const QString &localeName);

    // Blocks until queued saves have landed (shutdown, tests).
    void waitForSaves();

signals:
    void settingsChanged();
    void settingChanged(const QString &key);
    void saveProblemChanged();

private:
    void put(const QString &key, Json value);
    void applyDefaults();
    [[nodiscard]] bool languageMissing() const;

    QString _definitionsPath;
    QString _settingsPath;
    Json _settings = Json::object();
    std::unique_ptr<FileWriteChain> _writes;
    QString _saveProblem;
};

} // namespace zorv
