#include "inputs/blur_detection.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorv {

double blurSensitivityFactor(BlurSensitivity sensitivity)
{
    switch (sensitivity) {
    case BlurSensitivity::Low:
        return 0.5;
    case BlurSensitivity::Normal:
        return 0.6;
    case BlurSensitivity::High:
        return 0.7;
    }
    return 0.6;
}

QString blurSensitivityName(BlurSensitivity sensitivity)
{
    switch (sensitivity) {
    case BlurSensitivity::Low:
        return QStringLiteral("low");
    case BlurSensitivity::Normal:
        return QStringLiteral("normal");
    case BlurSensitivity::High:
        return QStringLiteral("high");
    }
    return QStringLiteral("normal");
}

std::optional<BlurSensitivity> blurSensitivityFromName(const QString &name)
{
    for (BlurSensitivity s : {BlurSensitivity::Low, BlurSensitivity::Normal, BlurSensitivity::High}) {
        if (blurSensitivityName(s) == name)
            return s;
    }
    return std::nullopt;
}

QSize BlurDetectionService::scoringSize(QSize full)
{
    if (full.width() <= 0 || full.height() <= 0)
        return {};
    const double scale = double(ScoringSide) / std::max(full.width(), full.height());
    if (scale >= 1.0)
        return full;
    // std::lround rounds halves away from zero.
    return {int(std::lround(full.width() * scale)), int(std::lround(full.height() * scale))};
}

std::optional<double> BlurDetectionService::scoreFileNow(const QString &file)
{
    try {
        QByteArray encoded;
        {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                return std::nullopt;
            encoded = in.readAll();
        }
        if (encoded.isEmpty())
            return std::nullopt;
        QImage image;
        {
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            const QSize full = reader.size();
            const QSize target = scoringSize(full);
            if (!target.isValid())
                return std::nullopt;
            // The JPEG reader decodes straight at a fraction of the size when asked for a smaller
            // one, which is most of the saving over decoding the whole frame.
            if (target != full)
                reader.setScaledSize(target);
            if (!reader.read(&image))
                return std::nullopt;
        }
        encoded.clear();
        if (image.isNull())
            return std::nullopt;
        image.convertTo(QImage::Format_RGBA8888);
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            return std::nullopt;
        if (image.bytesPerLine() != qsizetype(image.width()) * 4) {
            // Rows padded: copy them tight.
            std::vector<uchar> tight(size_t(image.width()) * 4 * image.height());
            for (int y = 0; y < image.height(); ++y)
                std::copy_n(image.constScanLine(y), image.width() * 4, tight.data() + size_t(y) * image.width() * 4);
            return laplacianVariance(tight.data(), image.width(), image.height());
        }
        return laplacianVariance(image.constBits(), image.width(), image.height());
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<double>> BlurDetectionService::scoreFile(QString file)
{
    QFuture<std::optional<double>> scoring = QtConcurrent::run(&BlurDetectionService::scoreFileNow, file);
    co_return co_await scoring;
}

double BlurDetectionService::laplacianVariance(const uchar *rgba, int width, int height)
{
    if (!rgba || width < 3 || height < 3)
        return 0.0;
    // Three rows of luma at a time keep the working set in cache.
    std::vector<double> rows(size_t(width) * 3);
    auto lumaRow = [&](int y, double *out) {
        const uchar *p = rgba + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, p += 4)
            out[x] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    double *up = rows.data();
    double *mid = up + width;
    double *down = mid + width;
    lumaRow(0, up);
    lumaRow(1, mid);
    double sum = 0.0;
    double squares = 0.0;
    for (int y = 1; y < height - 1; ++y) {
        lumaRow(y + 1, down);
        for (int x = 1; x < width - 1; ++x) {
            const double l = up[x] + down[x] + mid[x - 1] + mid[x + 1] - 4.0 * mid[x];
            sum += l;
            squares += l * l;
        }
        std::swap(up, mid);
        std::swap(mid, down);
    }
    const double n = double(width - 2) * double(height - 2);
    const double mean = sum / n;
    return squares / n - mean * mean;
}

QSet<int> BlurDetectionService::pickBlurry(const QList<std::optional<double>> &scores, BlurSensitivity sensitivity)
{
    constexpr int Reach = 7;
    const double factor = blurSensitivityFactor(sensitivity);
    const int count = int(scores.size());
    QSet<int> blurry;
    std::vector<double> window;
    window.reserve(2 * Reach + 1);
    for (int i = 0; i < count; ++i) {
        if (!scores[i])
            continue;
        window.clear();
        for (int j = std::max(0, i - Reach); j <= std::min(count - 1, i + Reach); ++j) {
            if (scores[j])
                window.push_back(*scores[j]);
        }
        const auto middle = window.begin() + window.size() / 2;
        std::nth_element(window.begin(), middle, window.end());
        const double median = *middle;
        if (median > 0.0 && *scores[i] < median * factor)
            blurry.insert(i);
    }
    return blurry;
}

} // namespace zorv
