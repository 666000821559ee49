/*
 * Holds a fixed table of COLMAP commands with their options and finds entries by exact,
 * case-sensitive name. The table is built on first use and then stays unchanged, so the pointers
 * that command() and option() hand out remain valid while the program runs. Three small helpers
 * fill the entries and differ only in whether they set a list of choices or the flag.
 */
#include "models/colmap_align_options.h"

namespace zorv {

namespace {

ColmapCommandOption value(const char *name, const char *defaultValue)
{
    return {QString::fromLatin1(name), QString::fromLatin1(defaultValue), std::nullopt, false};
}

// Nothing checks the default against `choices`; keep it one of them when editing the catalogue.
ColmapCommandOption choice(const char *name, const char *defaultValue, QStringList choices)
{
    return {QString::fromLatin1(name), QString::fromLatin1(defaultValue), std::move(choices), false};
}

ColmapCommandOption toggle(const char *name, const char *defaultValue)
{
    return {QString::fromLatin1(name), QString::fromLatin1(defaultValue), std::nullopt, true};
}

// An option name is unique only within its command: "max_image_size" defaults to "-1" under
// image_undistorter and to "1024" under model_orientation_aligner.
QList<ColmapCommand> buildCatalogue()
{
    return {
        {QStringLiteral("feature_extractor"),
         {value("camera_mode", "-1"), choice("descriptor_normalization", "l1_root", {QStringLiteral("l1_root"), QStringLiteral("l2")}),
          value("ImageReader.mask_path", ""), value("FeatureExtraction.num_threads", "-1"),
          value("FeatureExtraction.gpu_index", "-1"), value("FeatureExtraction.max_image_size", "-1"),
          value("SiftExtraction.peak_threshold", "0.00667")}},
        {QStringLiteral("exhaustive_matcher"),
         {value("FeatureMatching.num_threads", "-1"), value("FeatureMatching.gpu_index", "-1"),
          value("SiftMatching.max_ratio", "0.8"), value("FeatureMatching.max_num_matches", "32768"),
          toggle("FeatureMatching.guided_matching", "0")}},
        {QStringLiteral("sequential_matcher"),
         {toggle("SequentialMatching.loop_detection", "1"), value("SequentialMatching.overlap", "10")}},
        {QStringLiteral("spatial_matcher"),
         {value("SpatialMatching.max_num_neighbors", "50"), value("SpatialMatching.max_distance", "100"),
          toggle("SpatialMatching.ignore_z", "1")}},
        {QStringLiteral("mapper"),
         {value("Mapper.min_num_matches", "15"), toggle("Mapper.ignore_watermarks", "0"),
          value("Mapper.ba_global_frames_ratio", "1.1"), value("Mapper.ba_global_points_ratio", "1.1"),
          toggle("Mapper.ba_global_ignore_redundant_points3D", "1")}},
        {QStringLiteral("image_undistorter"),
         {choice("output_type", "COLMAP", {QStringLiteral("COLMAP"), QStringLiteral("PMVS"), QStringLiteral("CMP-MVS")}),
          value("max_image_size", "-1"), value("min_scale", "0.9"), value("max_scale", "1"), toggle("blank_pixels", "0")}},
        {QStringLiteral("model_orientation_aligner"),
         {choice("method", "MANHATTAN-WORLD", {QStringLiteral("MANHATTAN-WORLD"), QStringLiteral("IMAGE-ORIENTATION")}),
          value("max_image_size", "1024")}},
        {QStringLiteral("model_aligner"),
         {choice("alignment_type", "enu",
                 {QStringLiteral("enu"), QStringLiteral("enu-plane"), QStringLiteral("enu-plane-unscaled"),
                  QStringLiteral("ecef"), QStringLiteral("plane"), QStringLiteral("custom")}),
          value("alignment_max_error", "0.1")}},
    };
}

} // namespace

const QList<ColmapCommand> &ColmapAlignOptions::commands()
{
    // Initialised once, on the first call, and returned by reference so that callers share this
    // one list.
    static const QList<ColmapCommand> catalogue = buildCatalogue();
    return catalogue;
}

const ColmapCommand *ColmapAlignOptions::command(const QString &name)
{
    // Iterates by reference: the address returned must be that of the catalogue's own entry, not
    // of a loop copy.
    for (const ColmapCommand &cmd : commands()) {
        if (cmd.name == name)
            return &cmd;
    }
    return nullptr;
}

const ColmapCommandOption *ColmapAlignOptions::option(const QString &command, const QString &name)
{
    // The class name is needed here, because the parameter `command` hides the method of the same
    // name.
    const ColmapCommand *cmd = ColmapAlignOptions::command(command);
    if (cmd == nullptr)
        return nullptr;
    // For example, "Mapper.min_num_matches" is found under "mapper" with the default "15", while
    // asking for it under "sequential_matcher" ends in nullptr.
    for (const ColmapCommandOption &opt : cmd->options) {
        if (opt.name == name)
            return &opt;
    }
    return nullptr;
}

} // namespace zorv
