/*
 * Turns a flat list of command-line style words back into typed alignment options. One pass walks
 * the list: switches set a flag, value options also consume the element after them, and unknown
 * elements are skipped. Matcher and aligner names wait in locals during the pass and are compared
 * with the allowed names at the end, so the result holds a known name whatever the list said.
 */
#include "alignment/colmap_run_options.h"

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// A value as the argument builder wrote it: text as it stands, anything else as compact JSON.
QString valueText(const Json &value)
{
    if (value.is_string())
        return toQt(value.get<std::string>());
    return toQt(value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

} // namespace

ColmapRunOptions ColmapRunOptions::parse(const QStringList &args, const QString &defaultSource)
{
    ColmapRunOptions options;
    options.source = defaultSource;
    QString matcher = options.matcher;
    QString aligner = options.aligner;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--use_gpu"_s) {
            options.useGpu = true;
        } else if (arg == u"--skip_matching"_s) {
            options.skipMatching = true;
        } else if (arg == u"--resize"_s) {
            options.resize = true;
        } else if (arg == u"--global_mapper"_s) {
            options.globalMapper = true;
        } else if (arg == u"-s"_s || arg == u"--camera_model"_s || arg == u"--matcher"_s || arg == u"--aligner"_s
                   || arg == u"--camera_models"_s || arg == u"--advanced_options"_s) {
            if (i + 1 >= args.size())
                break;  // a value option without its value is ignored
            // Moving the index here consumes the value even when it looks like an option:
            // "--matcher --resize" makes "--resize" the matcher's name, which then falls back to
            // "sequential", and resizing stays off.
            const QString value = args[++i];
            if (arg == u"-s"_s) {
                options.source = value;
            } else if (arg == u"--camera_model"_s) {
                options.cameraModel = value;
            } else if (arg == u"--matcher"_s) {
                matcher = value;
            } else if (arg == u"--aligner"_s) {
                aligner = value;
            } else if (arg == u"--camera_models"_s) {
                // A repeated option replaces the earlier list rather than adding to it, also when
                // the later JSON does not parse.
                options.cameraModels.clear();
                const auto json = parseJson(value.toUtf8());
                if (json && json->is_object()) {
                    for (auto it = json->begin(); it != json->end(); ++it)
                        options.cameraModels.append({toQt(it.key()), valueText(it.value())});
                }
            } else {
                const auto json = parseJson(value.toUtf8());
                options.advancedOptions = json && json->is_object() ? json : std::nullopt;
            }
        }
    }
    const QStringList matchers{u"sequential"_s, u"exhaustive"_s, u"spatial"_s};
    const QStringList aligners{u"orientation"_s, u"gps"_s};
    // The comparison is case sensitive: "Spatial" is not in the list and becomes "sequential".
    options.matcher = matchers.contains(matcher) ? matcher : matchers.first();
    options.aligner = aligners.contains(aligner) ? aligner : aligners.first();
    return options;
}

} // namespace zorv
