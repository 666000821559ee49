/*
 * Holds the catalogue of COLMAP options a user may edit and the conversions an option map goes
 * through on its way to a command line. The catalogue is built once and then only read. Sections
 * of a map are checked to be objects and copied out, so merging matching options or renaming
 * mapper options works on new objects and leaves the caller's map alone. valueText() turns a
 * single value into its argument text.
 */
#include "alignment/colmap_align_options.h"

#include <charconv>
#include <cmath>

namespace zorv {

namespace {

ColmapCommandOption opt(const char *name, const char *def, bool flag = false)
{
    // No choices means that the catalogue sets no list of allowed values for the option.
    return {QString::fromLatin1(name), QString::fromLatin1(def), std::nullopt, flag};
}

ColmapCommandOption choice(const char *name, const char *def, QStringList choices)
{
    return {QString::fromLatin1(name), QString::fromLatin1(def), std::move(choices), false};
}

// Option names are unique only within a command: "max_image_size" stands under both
// image_undistorter and model_orientation_aligner with different defaults, so a lookup needs the
// command as well. Every default is text, and flags use "0" or "1".
ColmapCommandTable buildCatalogue()
{
    using namespace Qt::StringLiterals;
    ColmapCommandTable table;
    table.emplace_back(u"feature_extractor"_s, std::vector<ColmapCommandOption>{
        opt("camera_mode", "-1"),
        choice("descriptor_normalization", "l1_root", {u"l1_root"_s, u"l2"_s}),
        opt("ImageReader.mask_path", ""),
        opt("FeatureExtraction.num_threads", "-1"),
        opt("FeatureExtraction.gpu_index", "-1"),
        opt("FeatureExtraction.max_image_size", "-1"),
        opt("SiftExtraction.peak_threshold", "0.00667"),
    });
    table.emplace_back(u"exhaustive_matcher"_s, std::vector<ColmapCommandOption>{
        opt("FeatureMatching.num_threads", "-1"),
        opt("FeatureMatching.gpu_index", "-1"),
        opt("SiftMatching.max_ratio", "0.8"),
        opt("FeatureMatching.max_num_matches", "32768"),
        opt("FeatureMatching.guided_matching", "0", /*flag=*/true),
    });
    table.emplace_back(u"sequential_matcher"_s, std::vector<ColmapCommandOption>{
        opt("SequentialMatching.loop_detection", "1", /*flag=*/true),
        opt("SequentialMatching.overlap", "10"),
    });
    table.emplace_back(u"spatial_matcher"_s, std::vector<ColmapCommandOption>{
        opt("SpatialMatching.max_num_neighbors", "50"),
        opt("SpatialMatching.max_distance", "100"),
        opt("SpatialMatching.ignore_z", "1", /*flag=*/true),
    });
    table.emplace_back(u"mapper"_s, std::vector<ColmapCommandOption>{
        opt("Mapper.min_num_matches", "15"),
        opt("Mapper.ignore_watermarks", "0", /*flag=*/true),
        opt("Mapper.ba_global_frames_ratio", "1.1"),
        opt("Mapper.ba_global_points_ratio", "1.1"),
        opt("Mapper.ba_global_ignore_redundant_points3D", "1", /*flag=*/true),
    });
    table.emplace_back(u"image_undistorter"_s, std::vector<ColmapCommandOption>{
        choice("output_type", "COLMAP", {u"COLMAP"_s, u"PMVS"_s, u"CMP-MVS"_s}),
        opt("max_image_size", "-1"),
        opt("min_scale", "0.9"),
        opt("max_scale", "1"),
        opt("blank_pixels", "0", /*flag=*/true),
    });
    table.emplace_back(u"model_orientation_aligner"_s, std::vector<ColmapCommandOption>{
        choice("method", "MANHATTAN-WORLD", {u"MANHATTAN-WORLD"_s, u"IMAGE-ORIENTATION"_s}),
        opt("max_image_size", "1024"),
    });
    table.emplace_back(u"model_aligner"_s, std::vector<ColmapCommandOption>{
        choice("alignment_type", "enu",
               {u"enu"_s, u"enu-plane"_s, u"enu-plane-unscaled"_s, u"ecef"_s, u"plane"_s, u"custom"_s}),
        opt("alignment_max_error", "0.1"),
    });
    return table;
}

} // namespace

const ColmapCommandTable &ColmapAlignOptions::commands()
{
    // Built on the first call and kept until the program ends, which is what lets optionsOf() hand
    // out pointers into it.
    static const ColmapCommandTable table = buildCatalogue();
    return table;
}

const std::vector<ColmapCommandOption> *ColmapAlignOptions::optionsOf(const QString &command)
{
    for (const auto &[name, options] : commands()) {
        if (name == command)
            return &options;
    }
    return nullptr;
}

std::optional<Json> ColmapAlignOptions::section(const Json &optionMap, const QString &name)
{
    if (!optionMap.is_object())
        return std::nullopt;
    const auto it = optionMap.find(name.toStdString());
    if (it == optionMap.end() || !it->is_object())
        return std::nullopt;
    // Returns a copy, so the result stays valid when the option map changes or goes away.
    return *it;
}

std::optional<Json> ColmapAlignOptions::matchingOptions(const Json &optionMap, const QString &sectionName)
{
    const auto general = section(optionMap, QStringLiteral("exhaustive_matcher"));
    const auto own = section(optionMap, sectionName);
    if (!general && !own)
        return std::nullopt;
    Json merged = Json::object();
    // The order decides who wins: the general options are written first and the section's own
    // overwrite them. General {max_ratio 0.8, guided_matching 0} with own {max_ratio 0.7, overlap
    // 10} gives max_ratio 0.7, guided_matching 0 and overlap 10. When the section asked for is
    // "exhaustive_matcher" itself, both parts are the same and the result equals that section.
    for (const auto *part : {&general, &own}) {
        if (!*part)
            continue;
        for (auto it = (*part)->begin(); it != (*part)->end(); ++it)
            merged[it.key()] = it.value();
    }
    return merged;
}

Json ColmapAlignOptions::toGlobalMapperOptions(const Json &options, QStringList *dropped)
{
    static const std::string kDropped[] = {"Mapper.ba_global_frames_ratio", "Mapper.ba_global_points_ratio",
                                           "Mapper.ba_global_ignore_redundant_points3D"};
    static const std::string kPrefix = "Mapper.";
    Json converted = Json::object();
    if (!options.is_object())
        return converted;
    for (auto it = options.begin(); it != options.end(); ++it) {
        const std::string &name = it.key();
        // Only names present in the given options are reported. They are appended, so whatever the
        // caller's list already holds stays in it.
        if (std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped)) {
            if (dropped)
                dropped->append(QString::fromStdString(name));
            continue;
        }
        // rfind with position 0 tests for a prefix: "Mapper.min_num_matches" becomes
        // "GlobalMapper.min_num_matches", while a name that already begins with "GlobalMapper."
        // does not match and is kept as it is.
        if (name.rfind(kPrefix, 0) == 0)
            converted["GlobalMapper." + name.substr(kPrefix.size())] = it.value();
        else
            converted[name] = it.value();
    }
    return converted;
}

QString ColmapAlignOptions::valueText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    // Signed and unsigned integers are separate JSON types; reading each in its own type keeps
    // values above the signed 64-bit range from wrapping.
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return {};
        // Whole reals lose their fraction, so 15.0 gives "15". The bound keeps the cast well
        // inside the range of qint64; larger values and real fractions such as 0.8 go through
        // to_chars.
        if (number == std::trunc(number) && std::fabs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    default:
        return {};
    }
}

} // namespace zorv
