#pragma once

#include "alignment/cancellable_tool_run.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/cubemap_conversion_service.h"
#include "core/json.h"

namespace zorv {

// Aligns whole equirectangular frames (C/input) as spherical cameras — feature extraction,
// sequential matching, mapping into C/panorama/sparse — and has the cubemap converter cut every
// aligned panorama into six perspective views with their model in C, which training reads like a
// standard alignment.
class Panorama360V2PreprocessingService : public CancellableToolRun
{
    Q_OBJECT

public:
    explicit Panorama360V2PreprocessingService(CommandService &commands, QObject *parent = nullptr);

    // True when the views are ready; false on a failed or cancelled step. Never throws.
    QCoro::Task<bool> runPreprocessing(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                       QString projectFolder);

    QCoro::Task<void> cancel() override;
    void resetCancelState() override;

    [[nodiscard]] CubemapConversionService &cubemap() { return _cubemap; }

private:
    QCoro::Task<bool> runPipeline(Json options, QString maskFolder, LineSink log, AlignmentStepSink step,
                                  QString projectFolder);
    QCoro::Task<bool> runColmap(QStringList arguments, QString label, LineSink log);
    QCoro::Task<bool> runSequentialMatcher(Json options, bool useGpu, QString database, LineSink log);
    bool fail(const QString &label, const LineSink &log) const;

    CubemapConversionService _cubemap;
    QString _lastOutput;
};

} // namespace zorv
