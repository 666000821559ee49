#pragma once

#include "alignment/cancellable_tool_run.h"

#include <QDateTime>

namespace zorv {

// Starts the panorama-to-cubemap converter of the tools folder: every panorama of a spherical
// model becomes six perspective views (field of view 90°) in O/images with their COLMAP model in a
// numbered folder of O/sparse. The training-mask build cuts masks the same way.
class CubemapConversionService : public CancellableToolRun
{
    Q_OBJECT

public:
    explicit CubemapConversionService(CommandService &commands, QObject *parent = nullptr);

    // True when the converter succeeded and left its model with every view it names. Resets the
    // cancel state first.
    QCoro::Task<bool> runCubemapConversion(LineSink log, QString outputFolder, QString panoramaFolder,
                                           QString sphericalModelFolder);

    // "<tools folder>/pano_cubemap.exe" ("pano_cubemap" on Linux).
    [[nodiscard]] static QString converterPath();
    [[nodiscard]] static QStringList converterArguments(const QString &outputFolder, const QString &panoramaFolder,
                                                        const QString &sphericalModelFolder);

    // Why the converter's output in `outputFolder` is not what training reads: no views folder or
    // model, a model that does not read, or views the model names that are not in O/images; with
    // `writtenSince`, also a model or a view last written before it (an earlier run's). Empty when
    // every view is where the model says. Reads the model's image names alone.
    [[nodiscard]] static QString missingOutput(const QString &outputFolder, const QDateTime &writtenSince = {});

private:
    // Runs the converter, logging its start and output; true on exit code 0 without a cancel.
    QCoro::Task<bool> runConverter(QStringList arguments, LineSink log);
};

} // namespace zorv
