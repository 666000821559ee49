/*
 * Builds the argument lists for the COLMAP commands, as plain functions of their inputs with no
 * shared state. Most command functions lay out the path arguments and a table of defaults, then
 * hand both to build, which merges the user's options into the defaults and puts the line
 * together. A set of fixed names lets a command keep its own value against the user's. The
 * loop-detection query reads the same options as the matcher, so a caller can learn beforehand
 * what the matcher line will ask for.
 */
#include "alignment/colmap_pipeline_args.h"

#include "alignment/colmap_align_options.h"

namespace zorv {

using namespace Qt::StringLiterals;

QString ColmapPipelineArgs::switchText(bool on)
{
    return on ? u"1"_s : u"0"_s;
}

QStringList ColmapPipelineArgs::build(const QString &command, const QStringList &fixedArguments,
                                      const Defaults &defaults, const Json &userOptions,
                                      const QSet<QString> &fixed)
{
    // Works on a copy, because values are replaced in place below and the caller's table is const.
    Defaults merged = defaults;
    if (userOptions.is_object()) {
        for (auto it = userOptions.begin(); it != userOptions.end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            // A fixed name drops the user's value whether or not a default exists for it; if there
            // is one, that default reaches the command line unchanged.
            if (fixed.contains(name))
                continue;
            // An empty text counts as "not set": the default survives, and no "--name" is emitted
            // with an empty value behind it.
            const QString text = ColmapAlignOptions::valueText(it.value());
            if (text.isEmpty())
                continue;
            // Names are compared without the leading dashes. With extraction defaults, a user
            // value of 4096 for SiftExtraction.max_num_features replaces 8192 in the fifth pair,
            // while an unknown name goes to the end.
            auto existing = std::find_if(merged.begin(), merged.end(),
                                         [&name](const auto &entry) { return entry.first == name; });
            if (existing != merged.end())
                existing->second = text;
            else
                merged.emplace_back(name, text);
        }
    }
    QStringList line{command};
    line += fixedArguments;
    // Name and value are separate list elements, so a value with spaces needs no quoting.
    for (const auto &[name, value] : merged) {
        line << u"--"_s + name << value;
    }
    return line;
}

QStringList ColmapPipelineArgs::featureExtractor(const QString &cameraModel, const QString &database,
                                                 const QString &imageListPath, const QString &imageFolder,
                                                 const Json &userOptions, bool useGpu)
{
    QStringList fixedArgs{u"--database_path"_s, database, u"--image_path"_s, imageFolder};
    // Without a list file COLMAP reads the whole image folder, so the switch is left out rather
    // than passed empty.
    if (!imageListPath.isEmpty())
        fixedArgs << u"--image_list_path"_s << imageListPath;
    const Defaults defaults{
        {u"ImageReader.single_camera_per_folder"_s, u"1"_s},
        {u"ImageReader.camera_model"_s, cameraModel},
        {u"FeatureExtraction.use_gpu"_s, switchText(useGpu)},
        {u"FeatureExtraction.max_image_size"_s, u"-1"_s},
        {u"SiftExtraction.max_num_features"_s, u"8192"_s},
        {u"SiftExtraction.peak_threshold"_s, u"0.00667"_s},
    };
    // The camera model is fixed because the caller picks it for each group of images; a user value
    // here would override that choice for every group.
    return build(u"feature_extractor"_s, fixedArgs, defaults, userOptions, {u"ImageReader.camera_model"_s});
}

QStringList ColmapPipelineArgs::matcher(const QString &database, bool loopDetection, const QString &kind,
                                        const Json &userOptions, bool useGpu)
{
    Defaults defaults{
        {u"FeatureMatching.use_gpu"_s, switchText(useGpu)},
        {u"FeatureMatching.guided_matching"_s, u"0"_s},
        {u"FeatureMatching.max_num_matches"_s, u"32768"_s},
    };
    QSet<QString> fixed;
    if (kind == u"sequential"_s) {
        defaults.emplace_back(u"SequentialMatching.loop_detection"_s, switchText(loopDetection));
        // Switching loop detection off also fixes it, so a user value of "1" cannot turn it back
        // on. When it is on, the "1" is an ordinary default and a user "0" still wins.
        if (!loopDetection)
            fixed.insert(u"SequentialMatching.loop_detection"_s);
    }
    const QStringList fixedArgs{u"--database_path"_s, database};
    return build(kind + u"_matcher"_s, fixedArgs, defaults, userOptions, fixed);
}

bool ColmapPipelineArgs::usesLoopDetection(const QString &kind, const Json &userOptions)
{
    if (kind != u"sequential"_s)
        return false;
    // Starts from the default that matcher uses when loop detection is allowed. Only the exact
    // text "0" counts as off; an empty text counts as on, in step with build, which skips empty
    // values and keeps the default.
    QString value = u"1"_s;
    if (userOptions.is_object()) {
        const auto it = userOptions.find("SequentialMatching.loop_detection");
        if (it != userOptions.end())
            value = ColmapAlignOptions::valueText(*it);
    }
    return value != u"0"_s;
}

QStringList ColmapPipelineArgs::mapper(const QString &database, const QString &imageFolder,
                                       const Json &userOptions, const QString &outputFolder)
{
    const QStringList fixedArgs{u"--database_path"_s, database, u"--image_path"_s, imageFolder,
                                u"--output_path"_s, outputFolder};
    const Defaults defaults{
        {u"Mapper.ba_global_frames_ratio"_s, u"1.1"_s},
        {u"Mapper.ba_global_points_ratio"_s, u"1.1"_s},
        {u"Mapper.ba_global_ignore_redundant_points3D"_s, u"1"_s},
    };
    // No names are fixed, so the user may replace each of these defaults.
    return build(u"mapper"_s, fixedArgs, defaults, userOptions);
}

QStringList ColmapPipelineArgs::globalMapper(const QString &database, const QString &imageFolder,
                                             const Json &userOptions, const QString &outputFolder)
{
    const QStringList fixedArgs{u"--database_path"_s, database, u"--image_path"_s, imageFolder,
                                u"--output_path"_s, outputFolder};
    // There are no defaults here: after the paths come just the user's options, which must already
    // carry names the global mapper knows.
    return build(u"global_mapper"_s, fixedArgs, {}, userOptions);
}

QStringList ColmapPipelineArgs::viewGraphCalibrator(const QString &database)
{
    // Takes no user options, so the list is complete without a merge.
    return {u"view_graph_calibrator"_s, u"--database_path"_s, database};
}

QStringList ColmapPipelineArgs::imageUndistorter(const QString &imageFolder, const QString &inputModel,
                                                 const Json &userOptions, const QString &outputFolder)
{
    const QStringList fixedArgs{u"--image_path"_s, imageFolder, u"--input_path"_s, inputModel,
                                u"--output_path"_s, outputFolder};
    const Defaults defaults{
        {u"output_type"_s, u"COLMAP"_s},
        {u"blank_pixels"_s, u"0"_s},
        {u"min_scale"_s, u"0.9"_s},
        {u"max_scale"_s, u"1"_s},
        {u"max_image_size"_s, u"-1"_s},
    };
    return build(u"image_undistorter"_s, fixedArgs, defaults, userOptions);
}

QStringList ColmapPipelineArgs::modelAligner(const QString &database, const QString &inputModel,
                                             const Json &userOptions, const QString &outputFolder)
{
    const QStringList fixedArgs{u"--input_path"_s, inputModel, u"--output_path"_s, outputFolder,
                                u"--database_path"_s, database};
    const Defaults defaults{
        {u"ref_is_gps"_s, u"1"_s},
        {u"alignment_type"_s, u"enu"_s},
        {u"alignment_max_error"_s, u"0.1"_s},
    };
    // The reference stays GPS whatever the user sets; the alignment type and the error limit
    // remain adjustable.
    return build(u"model_aligner"_s, fixedArgs, defaults, userOptions, {u"ref_is_gps"_s});
}

QStringList ColmapPipelineArgs::modelOrientationAligner(const QString &imageFolder, const QString &inputModel,
                                                        const Json &userOptions, const QString &outputFolder)
{
    const QStringList fixedArgs{u"--input_path"_s, inputModel, u"--image_path"_s, imageFolder,
                                u"--output_path"_s, outputFolder};
    const Defaults defaults{
        {u"method"_s, u"MANHATTAN-WORLD"_s},
        {u"max_image_size"_s, u"1024"_s},
    };
    return build(u"model_orientation_aligner"_s, fixedArgs, defaults, userOptions);
}

} // namespace zorv
