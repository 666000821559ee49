/*
 * Writes user presets as the text of a transfer file and reads such text back into a preview of
 * importable items. Reading checks the envelope first (format, version, platform, preset list),
 * then walks the entries in file order and passes each usable one through the schema. Nothing is
 * stored here: a successful read hands back plain data, and a failed one hands back an error text
 * with no partial preview.
 */
#include "training/training_preset_transfer.h"

#include "core/translations.h"
#include "training/training_preset_repository.h"

namespace zorv {

using namespace Qt::StringLiterals;

QByteArray TrainingPresetTransfer::exportPresets(const QList<TrainingPreset> &presets)
{
    Json list = Json::array();
    for (const TrainingPreset &preset : presets) {
        if (preset.isBuiltIn())
            continue;
        Json entry = Json::object();
        // The preset's id is left out, so an import has just the name to match against presets
        // that are already there. The name goes in first because writeInto adds its keys after the
        // existing ones.
        entry["name"] = toStd(preset.name());
        preset.settings().writeInto(entry);
        list.push_back(std::move(entry));
    }
    Json file = Json::object();
    file["format"] = format;
    file["version"] = 1;
    file["platform"] = TrainingPresetRepository::platform;
    file["engineVersion"] = TrainingPresetRepository::engineVersion;
    file["presets"] = std::move(list);
    return dumpJson(file, 2);
}

QString TrainingPresetTransfer::platformDisplayName(const QString &platform)
{
    if (platform == u"windows"_s)
        return u"Windows"_s;
    if (platform == u"macos"_s)
        return u"macOS"_s;
    return platform;
}

PresetImportParse TrainingPresetTransfer::parse(const QByteArray &text, const TrainingSettingsSchema &schema)
{
    const auto refuse = [](const char *key) {
        return PresetImportParse{std::nullopt, Translations::text(QString::fromLatin1(key)), /*formatFailure=*/true};
    };
    const auto readFailure = [](const QString &why) { return PresetImportParse{std::nullopt, why, false}; };

    const std::optional<Json> json = parseJson(text);
    if (!json || !json->is_object() || jsonOptString(*json, "format") != QLatin1String(format))
        return refuse("training_preset_import_not_preset");
    const auto version = json->find("version");
    // Version 2, a missing version and the text "1" all end in this refusal.
    if (version == json->end() || !version->is_number_integer() || version->get<qint64>() > 1)
        return refuse("training_preset_import_newer_version");
    const auto platformValue = json->find("platform");
    const auto presets = json->find("presets");
    if (platformValue == json->end() || !platformValue->is_string() || presets == json->end() || !presets->is_array())
        return refuse("training_preset_import_damaged");

    PresetImportPreview preview;
    preview.platform = toQt(platformValue->get<std::string>());
    // A missing or null engine version leaves the field unset, while another type fails the whole
    // read.
    if (const auto it = json->find("engineVersion"); it != json->end() && !it->is_null()) {
        if (!it->is_string())
            return readFailure(u"\"engineVersion\" must be a string"_s);
        preview.engineVersion = toQt(it->get<std::string>());
    }
    const bool foreign = preview.platform != QLatin1String(TrainingPresetRepository::platform);

    for (const Json &element : *presets) {
        if (!element.is_object())
            continue;
        QString name;
        if (const auto it = element.find("name"); it != element.end() && !it->is_null()) {
            if (!it->is_string())
                return readFailure(u"a preset \"name\" must be a string"_s);
            name = toQt(it->get<std::string>()).trimmed();
        }
        // An entry whose name is missing, null or blank is skipped and the rest still load; a name
        // of another type has already ended the read above.
        if (name.isEmpty())
            continue;
        QString why;
        auto settings = TrainingSettings::fromJson(element, &why);
        if (!settings)
            return readFailure(why);
        QStringList notes;
        if (foreign) {
            // Engine options differ between platforms; only the alignment travels.
            settings = TrainingSettings(u"default"_s, settings->align(), Json::object());
            notes.append(Translations::text(u"training_preset_import_modeling_skipped"_s,
                                            {{u"platform"_s, platformDisplayName(preview.platform)}}));
        }
        // Cleaning runs after the platform reduction, so its messages follow the platform note.
        SanitizeResult clean = schema.sanitize(*settings);
        notes += clean.messages;
        preview.items.append({name, std::move(clean.settings), notes});
    }
    // Skipped entries can leave nothing over, so a successful preview holds at least one item.
    if (preview.items.isEmpty())
        return refuse("training_preset_import_empty");
    return {std::move(preview), {}, false};
}

} // namespace zorv
