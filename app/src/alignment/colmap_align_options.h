#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// One COLMAP option a user may change for an alignment.
struct ColmapCommandOption {
    QString name;          // COLMAP's own name without dashes: "SiftMatching.max_ratio", "output_type"
    QString defaultValue;  // always text ("0.8", "-1", or empty for a folder)
    std::optional<QStringList> choices;  // the only allowed values, when set
    bool flag = false;     // an on/off switch stored as "0"/"1"
};

using ColmapCommandTable = std::vector<std::pair<QString, std::vector<ColmapCommandOption>>>;

// The alignment option map is a JSON object: COLMAP command name -> { option name -> value }, values
// text or numbers. "exhaustive_matcher" holds the matching options shared by every matcher.
class ColmapAlignOptions
{
public:
    // The fixed catalogue of editable options, command by command; both orders are part of the data.
    [[nodiscard]] static const ColmapCommandTable &commands();
    // The options of one command, or nullptr when the catalogue does not name it.
    [[nodiscard]] static const std::vector<ColmapCommandOption> *optionsOf(const QString &command);

    // The general matching options merged with those of `section` (the section wins on equal names);
    // nullopt when neither section is an object. `optionMap` is never changed.
    [[nodiscard]] static std::optional<Json> matchingOptions(const Json &optionMap, const QString &section);

    // Incremental-mapper options as global-mapper options: "Mapper.X" becomes "GlobalMapper.X", the
    // three global-bundle-adjustment ratios are left out (their names appended to `dropped`).
    [[nodiscard]] static Json toGlobalMapperOptions(const Json &options, QStringList *dropped = nullptr);

    // The plain text form in which an option value reaches a command line: text unchanged, integers
    // and integral reals without a fraction ("15"), other reals in shortest round-trip form, switches
    // "1"/"0"; null and containers give the empty text (which callers skip).
    [[nodiscard]] static QString valueText(const Json &value);

    // The section `name` of an option map when it is an object; nullopt otherwise.
    [[nodiscard]] static std::optional<Json> section(const Json &optionMap, const QString &name);
};

} // namespace zorv
