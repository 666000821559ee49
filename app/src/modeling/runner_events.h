#pragma once

#include "analytics/analytics.h"
#include "training/training_args_builder.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zorv {

// The modeling run's product events and its start lines in the session log.
class RunnerEvents
{
public:
    // "start_<kind>_<quick|normal|detail|kelvra>" for a built-in preset index 0..3; none otherwise.
    [[nodiscard]] static std::optional<QString> presetStartEvent(const QString &kind, int builtInIndex);
    // The properties of "start_modeling_custom": the model, the feature count of the alignment
    // ("8192" when unset) and, unless the model is kelvra, every training option.
    [[nodiscard]] static QVariantMap customStartProperties(const TrainingSettings &settings);
    // Sends the event with the project's name and id and `extra`; with `ga` also to GA4 (without
    // parameters). Fire and forget.
    static void trackEvent(const Analytics &analytics, const QString &name, const QString &projectName,
                           qint64 projectId, const QVariantMap &extra = {}, bool ga = false);
    // The start events of a run: per built-in preset for alignment and modeling, or one custom event.
    static void trackStart(const Analytics &analytics, const TrainingLaunchPlan &plan, const QString &projectName,
                           qint64 projectId);
    // The session lines of a run's start: the job, its preset and mode, then the launch paths of a
    // kelvra plan or the two argument lists.
    [[nodiscard]] static QStringList startLines(const QString &jobId, const QString &alignModeName, bool is360,
                                                const TrainingLaunchPlan &plan);
};

} // namespace zorv
