/*
 * Builds what a modeling run reports when it starts: analytics events and session log lines.
 * trackStart() chooses by the plan's preset index between the fixed preset events and one custom
 * event that carries the settings, and sends them through trackEvent(), which adds the project's
 * identity. startLines() only returns text, and the caller does the logging. Nothing here keeps
 * state between calls.
 */
#include "modeling/runner_events.h"

#include "modeling/engine_launch.h"

namespace zorv {

std::optional<QString> RunnerEvents::presetStartEvent(const QString &kind, int builtInIndex)
{
    // The position in the list is the built-in index, so reordering it would change which event a
    // preset sends. Kind "align" with index 2 gives "start_align_detail".
    static const QStringList names{QStringLiteral("quick"), QStringLiteral("normal"), QStringLiteral("detail"),
                                   QStringLiteral("kelvra")};
    if (builtInIndex < 0 || builtInIndex >= names.size())
        return std::nullopt;
    return QStringLiteral("start_") + kind + QLatin1Char('_') + names.at(builtInIndex);
}

QVariantMap RunnerEvents::customStartProperties(const TrainingSettings &settings)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("model"), settings.model());
    // Stands unless the alignment map has a "feature_extractor" object with the feature key; each
    // level is checked because the map may lack any of them.
    QString features = QStringLiteral("8192");
    const Json &align = settings.align();
    if (align.is_object()) {
        const auto extractor = align.find("feature_extractor");
        if (extractor != align.end() && extractor->is_object()) {
            const auto value = extractor->find("SiftExtraction.max_num_features");
            if (value != extractor->end())
                features = jsonValueText(*value);
        }
    }
    properties.insert(QStringLiteral("colmap_max_num_features"), features);
    if (settings.model() != QLatin1String("kelvra") && settings.modeling().is_object()) {
        // Options go in under their own names after the fixed properties, and
        // QVariantMap::insert() replaces, so an option named "model" would overwrite the model set
        // above.
        for (auto it = settings.modeling().begin(); it != settings.modeling().end(); ++it)
            properties.insert(toQt(it.key()), jsonValueText(it.value()));
    }
    return properties;
}

void RunnerEvents::trackEvent(const Analytics &analytics, const QString &name, const QString &projectName,
                              qint64 projectId, const QVariantMap &extra, bool ga)
{
    if (ga)
        analytics.ga(name);
    QVariantMap properties{{QStringLiteral("project_name"), projectName},
                           {QStringLiteral("project_id"), QString::number(projectId)}};
    // Inserted last, so an extra property called "project_name" or "project_id" wins over the
    // project's own.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        properties.insert(it.key(), it.value());
    analytics.amplitude(name, properties);
}

void RunnerEvents::trackStart(const Analytics &analytics, const TrainingLaunchPlan &plan, const QString &projectName,
                              qint64 projectId)
{
    // A negative index means custom settings. An index past the named presets gets no event at
    // all, as presetStartEvent() then answers none. These calls leave `ga` at its default, so
    // start events go to Amplitude only.
    if (plan.builtInIndex < 0) {
        trackEvent(analytics, QStringLiteral("start_modeling_custom"), projectName, projectId,
                   customStartProperties(plan.settings));
        return;
    }
    for (const QString &kind : {QStringLiteral("align"), QStringLiteral("modeling")}) {
        if (const auto name = presetStartEvent(kind, plan.builtInIndex))
            trackEvent(analytics, *name, projectName, projectId);
    }
}

QStringList RunnerEvents::startLines(const QString &jobId, const QString &alignModeName, bool is360,
                                     const TrainingLaunchPlan &plan)
{
    QStringList lines{QStringLiteral("start modeling job ") + jobId + QStringLiteral(", preset: ")
                      + QString::number(plan.builtInIndex) + QStringLiteral(", align: ") + alignModeName
                      + QStringLiteral(", is360Panorama: ") + (is360 ? QStringLiteral("true") : QStringLiteral("false"))};
    // A kelvra plan gives two lines in all, any other plan three.
    if (plan.isKelvra) {
        lines << QStringLiteral("kelvra paths: ") + EngineLaunch::mapText(EngineLaunch::launchPaths(plan));
    } else {
        lines << QStringLiteral("align option: ") + EngineLaunch::listText(plan.colmapArgs)
              << QStringLiteral("modeling option: ") + EngineLaunch::listText(plan.modelingArgs);
    }
    return lines;
}

} // namespace zorv
