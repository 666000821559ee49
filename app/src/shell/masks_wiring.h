#pragma once

#include "alignment/alignment_inputs.h"
#include "modeling/modeling_runner.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

class ServiceContainer;
class ResultMaskSets;

// Where the mask sets, the mask settings and the training-mask build meet the features that sit
// below the masks: each function fills the mask hooks that are still empty.

// The runner's masks: the project's kept sets, the white fill before a masked alignment and the
// engine-mask build.
class StudioRunnerMasks final : public RunnerMasks
{
public:
    [[nodiscard]] std::optional<MaskSetInfo> maskSet(const QString &project, const QString &id) const override;
    QCoro::Task<int> fillMissingAlignmentMasks(QString project, std::optional<QStringList> frames,
                                               QString maskFolder) override;
    QCoro::Task<EngineMaskBuild> buildEngineMasks(QString maskFolder, std::function<void(const QString &)> jobLog,
                                                  QString project, std::optional<Json> undistorterOptions) override;
};
// The open project's mask sets as the results see them: the working stamp, set labels, and
// loading a set back into the working masks (after asking).
[[nodiscard]] std::shared_ptr<ResultMaskSets> studioResultMaskSets(ServiceContainer &services);
// The mask editor over the project of `options` ("projectDir", "preprocessingAllowed", "wrap",
// "legacyMaskMode"), for the work screen's mask tile; completes when it has closed.
QCoro::Task<> openMaskEditorFor(QQuickItem *context, QVariantMap options);
// The training settings dialog's mask buttons: the editor over `projectDir`, then `done`.
void openMaskEditorThen(QString projectDir, bool preprocessingAllowed, std::optional<QString> legacyMaskMode, bool wrap,
                        std::function<void()> done);
// Set numbers for the alignment history's dialogs.
[[nodiscard]] std::shared_ptr<const AlignmentMaskLookup> studioMaskLookup();

} // namespace zorv
