#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <optional>

namespace zorv {

// How eagerly frames are marked blurry: a frame is blurry below its neighbours' median times the
// factor, so a higher factor marks more frames.
enum class BlurSensitivity { Low, Normal, High };

[[nodiscard]] double blurSensitivityFactor(BlurSensitivity sensitivity);
// "low", "normal", "high": the name analytics report and QML passes.
[[nodiscard]] QString blurSensitivityName(BlurSensitivity sensitivity);
[[nodiscard]] std::optional<BlurSensitivity> blurSensitivityFromName(const QString &name);

// Sharpness scores of frames and the choice of the blurry ones. No state; every member is safe to
// call from any thread except `scoreFile`, which belongs to the thread that awaits it.
class BlurDetectionService
{
public:
    // The longer side frames are scored at; smaller frames are scored at their own size.
    static constexpr int ScoringSide = 640;

    // The size a frame of `full` size is decoded at for scoring (never enlarged; halves round away
    // from zero). An invalid size stays invalid.
    [[nodiscard]] static QSize scoringSize(QSize full);

    // The file's sharpness score, decoding it on the calling thread; none when the file cannot be
    // read or decoded.
    [[nodiscard]] static std::optional<double> scoreFileNow(const QString &file);
    // The same on a worker thread.
    [[nodiscard]] static QCoro::Task<std::optional<double>> scoreFile(QString file);

    // Population variance of the 4-neighbour Laplacian of the luma (BT.601 weights, alpha ignored)
    // over the inner pixels of an RGBA image whose rows are `width * 4` bytes; 0 for images
    // narrower or lower than 3 pixels.
    [[nodiscard]] static double laplacianVariance(const uchar *rgba, int width, int height);

    // Indices of the blurry frames: those scoring below the median of the scores within seven
    // frames either side (the upper middle one for an even count) times the sensitivity's factor.
    // Frames without a score are never blurry and take no part in the medians.
    [[nodiscard]] static QSet<int> pickBlurry(const QList<std::optional<double>> &scores,
                                              BlurSensitivity sensitivity);
};

} // namespace zorv
