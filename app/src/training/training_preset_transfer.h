#pragma once

#include "training/training_preset.h"
#include "training/training_settings.h"
#include "training/training_settings_schema.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// One usable preset of a transfer file, already cleaned by the schema.
struct PresetImportItem {
    QString name;  // trimmed, never empty
    TrainingSettings settings;
    QStringList notes;  // what reading changed, in order
};

struct PresetImportPreview {
    QString platform;  // the file's platform ("windows", "macos", ...)
    std::optional<QString> engineVersion;
    QList<PresetImportItem> items;  // in file order
};

// The result of reading a transfer file. On failure `error` holds the translated text to show;
// `formatFailure` tells a refusal of the file (not a preset file, newer, damaged, empty) from a
// value of the wrong type inside an otherwise well-formed file.
struct PresetImportParse {
    std::optional<PresetImportPreview> preview;
    QString error;
    bool formatFailure = false;
};

// The ".zorvpreset" file that moves user presets between machines.
class TrainingPresetTransfer
{
public:
    static constexpr const char *format = "zorv-training-preset";
    static constexpr const char *extension = ".zorvpreset";
    static constexpr const char *defaultFileName = "training_presets.zorvpreset";

    // Every non-built-in preset of the list, in order, written as the file's text.
    [[nodiscard]] static QByteArray exportPresets(const QList<TrainingPreset> &presets);
    [[nodiscard]] static PresetImportParse parse(const QByteArray &text, const TrainingSettingsSchema &schema);
    // "Windows", "macOS", or the platform text as it stands.
    [[nodiscard]] static QString platformDisplayName(const QString &platform);
};

} // namespace zorv
