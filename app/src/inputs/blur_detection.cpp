#include "inputs/blur_detection.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace zorv {

namespace {

// A grey plane, rows `width` values apart.
struct GreyPlane {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf resume;
};

[[noreturn]] void jumpOnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure *>(info->err)->resume, 1);
}

// How each cell of a target line takes from the source line it is averaged from: `taps` source
// indices and weights per cell, by the overlap of the cell with each source cell, summing to 1.
// Cells covering fewer sources repeat their last one with weight 0, so every cell has `taps`.
struct AreaWeights {
    int taps = 0;
    std::vector<int> source;    // cell * taps + k
    std::vector<float> weight;  // cell * taps + k
};

AreaWeights areaWeights(int sourceLength, int targetLength)
{
    const double step = double(sourceLength) / targetLength;
    std::vector<std::vector<std::pair<int, float>>> cells(static_cast<size_t>(targetLength));
    size_t taps = 1;
    for (int t = 0; t < targetLength; ++t) {
        const double from = t * step;
        const double to = std::min(double(sourceLength), from + step);
        for (int s = int(from); s < sourceLength && s < to; ++s) {
            const double overlap = std::min(to, s + 1.0) - std::max(from, double(s));
            // Slivers of rounding left out: their weight would not show in a float.
            if (overlap > 1e-9)
                cells[size_t(t)].emplace_back(s, float(overlap / step));
        }
        taps = std::max(taps, cells[size_t(t)].size());
    }
    AreaWeights w;
    w.taps = int(taps);
    w.source.assign(size_t(targetLength) * taps, 0);
    w.weight.assign(size_t(targetLength) * taps, 0.0f);
    for (size_t t = 0; t < cells.size(); ++t) {
        for (size_t k = 0; k < taps; ++k) {
            const bool real = k < cells[t].size();
            w.source[t * taps + k] = real ? cells[t][k].first : (cells[t].empty() ? 0 : cells[t].back().first);
            w.weight[t * taps + k] = real ? cells[t][k].second : 0.0f;
        }
    }
    return w;
}

// The luma of a JPEG file straight from the decoder, at the scoring size of its frame: libjpeg
// decodes the luma channel alone (no chroma, no colour conversion) at the largest of 1/2, 1/4 and
// 1/8 that still covers that size, and `pixels` (rows `width` bytes apart) is then averaged down
// to `target`. The whole file is in memory: with at most a few kilobytes at hand, as when it reads
// from a file, libjpeg leaves its fast Huffman decoder for a slow one. False for what it cannot turn into luma (not a
// JPEG, damaged beyond its header, CMYK); the caller then goes the general way.
bool decodeJpegLuma(const uchar *data, size_t size, std::unique_ptr<uchar[]> &pixels, int &width, int &height,
                    QSize &target)
{
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpOnJpegError;
    // Warnings (a truncated tail, which decodes as grey) stay quiet, as in Qt's own reader.
    failure.manager.output_message = [](j_common_ptr) {};
    // Nothing with a destructor may be created in this frame below setjmp: a jump back skips it.
    if (setjmp(failure.resume)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK
        || (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    target = BlurDetectionService::scoringSize(QSize(int(info.image_width), int(info.image_height)));
    if (!target.isValid()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_GRAYSCALE;
    // 1/2, 1/4 or 1/8, as Qt's reader picks it for the general way: these three have the
    // decoder's fast reduced transforms, where other eighths fall back to plain ones.
    const int fits = std::min(int(info.image_width) / target.width(), int(info.image_height) / target.height());
    info.scale_num = 1;
    info.scale_denom = fits >= 8 ? 8 : fits >= 4 ? 4 : fits >= 2 ? 2 : 1;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    pixels.reset(new uchar[size_t(width) * size_t(height)]);
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const int first = int(info.output_scanline);
        const int count = std::min(16, height - first);
        for (int i = 0; i < count; ++i)
            rows[i] = pixels.get() + size_t(first + i) * size_t(width);
        jpeg_read_scanlines(&info, rows, JDIMENSION(count));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The plane averaged down to `target` by area, each target cell the mean of the source it covers.
GreyPlane areaResample(const uchar *source, int sourceWidth, int sourceHeight, QSize target)
{
    GreyPlane out;
    out.width = target.width();
    out.height = target.height();
    out.values.resize(size_t(out.width) * size_t(out.height));
    if (out.width == sourceWidth && out.height == sourceHeight) {
        std::copy_n(source, out.values.size(), out.values.begin());
        return out;
    }
    const AreaWeights across = areaWeights(sourceWidth, out.width);
    const AreaWeights down = areaWeights(sourceHeight, out.height);
    // Down first, a whole source row at a time, then across.
    std::vector<float> tall(static_cast<size_t>(sourceWidth));
    for (int y = 0; y < out.height; ++y) {
        std::fill(tall.begin(), tall.end(), 0.0f);
        for (int k = 0; k < down.taps; ++k) {
            const float weight = down.weight[size_t(y) * size_t(down.taps) + size_t(k)];
            if (weight == 0.0f)
                continue;
            const uchar *in = source + size_t(down.source[size_t(y) * size_t(down.taps) + size_t(k)]) * size_t(sourceWidth);
            for (int x = 0; x < sourceWidth; ++x)
                tall[size_t(x)] += weight * float(in[x]);
        }
        float *row = out.values.data() + size_t(y) * size_t(out.width);
        const int *from = across.source.data();
        const float *weight = across.weight.data();
        for (int x = 0; x < out.width; ++x, from += across.taps, weight += across.taps) {
            float sum = 0.0f;
            for (int k = 0; k < across.taps; ++k)
                sum += weight[k] * tall[size_t(from[k])];
            row[x] = sum;
        }
    }
    return out;
}

double greyLaplacianVariance(const GreyPlane &plane)
{
    const int width = plane.width;
    const int height = plane.height;
    if (width < 3 || height < 3)
        return 0.0;
    double sum = 0.0;
    double squares = 0.0;
    for (int y = 1; y < height - 1; ++y) {
        const float *up = plane.values.data() + size_t(y - 1) * size_t(width);
        const float *mid = up + width;
        const float *down = mid + width;
        double rowSum = 0.0;
        double rowSquares = 0.0;
        for (int x = 1; x < width - 1; ++x) {
            const double l = double(up[x] + down[x] + mid[x - 1] + mid[x + 1] - 4.0f * mid[x]);
            rowSum += l;
            rowSquares += l * l;
        }
        sum += rowSum;
        squares += rowSquares;
    }
    const double n = double(width - 2) * double(height - 2);
    const double mean = sum / n;
    return squares / n - mean * mean;
}

} // namespace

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
        // Frames up to a few megabytes are read into a buffer each worker thread keeps: a fresh
        // megabyte for every frame costs the system as much again in zeroed pages.
        constexpr qint64 KeptBufferLimit = 8 * 1024 * 1024;
        thread_local std::vector<uchar> kept;
        std::vector<uchar> large;
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 size = in.size();
        if (size <= 0)
            return std::nullopt;
        std::vector<uchar> &bytes = size <= KeptBufferLimit ? kept : large;
        bytes.resize(size_t(size));
        const qint64 got = in.read(reinterpret_cast<char *>(bytes.data()), size);
        in.close();
        if (got <= 0)
            return std::nullopt;
        bytes.resize(size_t(got));
        {
            // Most frames are JPEGs: their luma comes straight from the decoder.
            std::unique_ptr<uchar[]> luma;
            int width = 0;
            int height = 0;
            QSize target;
            if (decodeJpegLuma(bytes.data(), bytes.size(), luma, width, height, target))
                return greyLaplacianVariance(areaResample(luma.get(), width, height, target));
        }
        QByteArray encoded(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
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
