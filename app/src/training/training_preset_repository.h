#pragma once

#include "training/training_preset.h"
#include "training/training_settings_schema.h"
#include "training/file_preset_storage.h"
#include "training/training_preset_transfer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// What an imported preset does when a user preset already has its name.
enum class ImportConflict { KeepBoth, Replace };

// The outcome of one change of the store. On failure nothing changed, in memory or on disk.
struct PresetChange {
    enum class Error { None, NameRefused, NotFound, BuiltIn, WriteFailed };
    Error error = Error::None;
    QString message;                       // text to show; empty on success
    std::optional<TrainingPreset> preset;  // the created or changed preset
    QList<TrainingPreset> imported;        // importItems: what was created or updated, in item order

    [[nodiscard]] bool ok() const { return error == Error::None; }
};

// The user's training presets behind the four built-ins, kept in
// "<application support>/presets/training_presets.json". Every value entering it is sanitized;
// built-ins cannot be changed; an unreadable file is set aside. All calls come from the UI thread,
// and each change is awaited before the next starts.
class TrainingPresetRepository : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;  // the current time in UTC

    static constexpr const char *platform = "windows";
    static constexpr const char *engineVersion = "1.2.0.3";
    static constexpr int maxNameLength = 60;

    TrainingPresetRepository(FilePresetStorage storage, TrainingSettingsSchema schema, Clock clock = {},
                             QObject *parent = nullptr);

    // The store at its usual place with the Windows schema, loaded. nullptr (with `error`) only
    // when the option assets cannot be read.
    [[nodiscard]] static std::unique_ptr<TrainingPresetRepository> open(QString *error = nullptr);
    [[nodiscard]] static QString defaultPath();
    // Where the presets of other platforms go before a save drops them from the store:
    // "<store name>.other-platforms.json" beside it, in the store's own layout.
    [[nodiscard]] QString otherPlatformsPath() const;

    void load();

    [[nodiscard]] QList<TrainingPreset> all() const;
    [[nodiscard]] QList<TrainingPreset> userPresets() const { return _presets; }
    [[nodiscard]] std::optional<TrainingPreset> byId(const std::optional<QString> &id) const;
    [[nodiscard]] std::optional<TrainingPreset> byName(const QString &name) const;
    [[nodiscard]] QString uniqueName(const QString &name) const;
    [[nodiscard]] const QStringList &loadMessages() const { return _loadMessages; }
    [[nodiscard]] const TrainingSettingsSchema &schema() const { return _schema; }
    [[nodiscard]] const FilePresetStorage &storage() const { return _storage; }

    QCoro::Task<PresetChange> create(QString name, TrainingSettings settings);
    QCoro::Task<PresetChange> duplicate(QString id);
    QCoro::Task<PresetChange> rename(QString id, QString name);
    QCoro::Task<PresetChange> update(QString id, TrainingSettings settings);
    QCoro::Task<PresetChange> remove(QString id);
    // Item by item; stops at the first refused item, whose error is returned together with the
    // presets already imported (those are saved).
    QCoro::Task<PresetChange> importItems(QList<PresetImportItem> items,
                                          std::function<ImportConflict(const PresetImportItem &)> conflict);

signals:
    void presetsChanged();

private:
    struct NameCheck {
        QString name;
        QString refusal;  // translated; empty when accepted
    };
    [[nodiscard]] NameCheck validName(const QString &name, const std::optional<QString> &exceptId) const;
    [[nodiscard]] PresetChange requireUserPreset(const QString &id, qsizetype *index) const;
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QByteArray fileBytes(const QList<TrainingPreset> &presets) const;
    // Writes `next` and makes it the list only when the write landed.
    QCoro::Task<PresetChange> commit(QList<TrainingPreset> next, TrainingPreset changed);
    // Merges the other platforms' records into their side file; false when that failed.
    bool keepOtherPlatforms();

    FilePresetStorage _storage;
    TrainingSettingsSchema _schema;
    Clock _clock;
    QList<TrainingPreset> _presets;
    QStringList _loadMessages;
    // The file on disk holds what the list lacks (skipped records, or a damaged file that could not
    // be moved aside): the next save copies it aside first, and does not write when that fails.
    bool _preserveBeforeSave = false;
    // Records of other platforms, as read: the store keeps only this platform's, so the first
    // save after a load puts these in their side file before it writes.
    Json _otherPlatforms = Json::array();
    bool _otherPlatformsKept = false;
};

} // namespace zorv
