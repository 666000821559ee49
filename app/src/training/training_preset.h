#pragma once

#include "training/training_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zorv {

// A named TrainingSettings value. Immutable; built-ins have ids "built-in:<word>", user presets a
// random UUID v4.
class TrainingPreset
{
public:
    TrainingPreset() = default;
    TrainingPreset(QString id, QString name, QString platform, std::optional<QString> engineVersion,
                   TrainingSettings settings, QDateTime createdAt, QDateTime updatedAt);

    // Strict: "id", "name", "platform" strings, "engineVersion" string/null/missing, the settings
    // keys, "createdAt"/"updatedAt" ISO-8601. nullopt (with `error`) on any other shape.
    [[nodiscard]] static std::optional<TrainingPreset> fromJson(const Json &object, QString *error = nullptr);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const QString &id() const { return _id; }
    [[nodiscard]] const QString &name() const { return _name; }
    [[nodiscard]] const QString &platform() const { return _platform; }
    [[nodiscard]] const std::optional<QString> &engineVersion() const { return _engineVersion; }
    [[nodiscard]] const TrainingSettings &settings() const { return _settings; }
    [[nodiscard]] const QDateTime &createdAt() const { return _createdAt; }
    [[nodiscard]] const QDateTime &updatedAt() const { return _updatedAt; }
    [[nodiscard]] bool isBuiltIn() const { return _id.startsWith(QLatin1String(builtInPrefix)); }

    [[nodiscard]] TrainingPreset withName(QString name) const;
    [[nodiscard]] TrainingPreset withSettings(TrainingSettings settings) const;
    [[nodiscard]] TrainingPreset withEngineVersion(std::optional<QString> engineVersion) const;
    [[nodiscard]] TrainingPreset withUpdatedAt(QDateTime updatedAt) const;

    static constexpr const char *builtInPrefix = "built-in:";

private:
    QString _id;
    QString _name;
    QString _platform;
    std::optional<QString> _engineVersion;
    TrainingSettings _settings;
    QDateTime _createdAt;
    QDateTime _updatedAt;
};

// The four presets built into the application, addressed by position: 0 Quick, 1 Normal, 2 Detail,
// 3 Kelvra. The list's length (4) stands for custom settings where positions are stored.
class BuiltInPresets
{
public:
    [[nodiscard]] static QList<TrainingPreset> forPlatform();
    [[nodiscard]] static QDateTime epoch();  // 2026-09-11 00:00:00 UTC
    // Position of the built-in with this id whose values, or earlier values, equal `settings`
    // (project values included); -1 otherwise.
    [[nodiscard]] static int exactIndex(const QString &presetId, const TrainingSettings &settings);
    // Position of the built-in with this id, values not compared; -1 when none has it.
    [[nodiscard]] static int indexOf(const QString &presetId);
};

// Applied settings against the preset they came from.
enum class AppliedPresetState { Same, Modified, Custom };

} // namespace zorv
