// Scores photo-like full-HD JPEG frames for blur on all the cores it may use: the studio's scorer
// against OpenCV's variance of the Laplacian, OpenCV decoding in grey at the size nearest the
// studio's: the studio scores at most 640 px on the long side, its decoder working at half a
// full-HD frame, 960 x 540, which it then averages down to 640 x 360, so OpenCV's half-size grey
// decode is the anchor doing the same decoding work. Its quarter (480 x 270, fewer pixels than the
// studio scores) and full-size decodes are printed for reference. The methods take turns within each round, in a rotating order,
// and every figure is given as min / median / max over the rounds, the ratios round by round.
//
//   bench_blur [frames=240] [rounds=5] [distinct=24]
//
// The frames are made by ImageMagick: fractal plasma (cloud-like texture with fine detail), a few
// shapes with hard edges and sensor-like noise, JPEG quality 90, about 1 MB each as a photo of that
// size is. `distinct` different pictures are made and copied round to fill `frames` files; every
// tenth picture is smeared (Gaussian, sigma 3). Both methods should rank every smeared frame below
// every sharp one; the rank correlation of the studio's scores with OpenCV's is printed as well.

#include "inputs/blur_detection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>

using namespace zorv;

namespace {

constexpr int BlurEvery = 10;

bool smeared(int picture)
{
    return picture % BlurEvery == BlurEvery - 1;
}

bool makePicture(int seed, const QString &file)
{
    QRandomGenerator random(quint32(seed) * 7919u + 1u);
    QStringList args{QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"), QStringLiteral("1920x1080"),
                     QStringLiteral("plasma:fractal")};
    for (int i = 0; i < 12; ++i) {
        const int x = random.bounded(1800);
        const int y = random.bounded(1000);
        args << QStringLiteral("-fill")
             << QStringLiteral("rgb(%1,%2,%3)").arg(random.bounded(256)).arg(random.bounded(256)).arg(random.bounded(256))
             << QStringLiteral("-draw")
             << (i % 2 ? QStringLiteral("rectangle %1,%2 %3,%4").arg(x).arg(y).arg(x + 40 + random.bounded(300)).arg(y + 40 + random.bounded(200))
                       : QStringLiteral("circle %1,%2 %3,%4").arg(x).arg(y).arg(x + 20 + random.bounded(120)).arg(y));
    }
    args << QStringLiteral("-blur") << QStringLiteral("0x0.7") << QStringLiteral("-attenuate") << QStringLiteral("0.4")
         << QStringLiteral("+noise") << QStringLiteral("Gaussian");
    if (smeared(seed))
        args << QStringLiteral("-blur") << QStringLiteral("0x3");
    args << QStringLiteral("-quality") << QStringLiteral("90") << file;
    QProcess convert;
    convert.start(QStringLiteral("convert"), args);
    return convert.waitForFinished(120000) && convert.exitStatus() == QProcess::NormalExit && convert.exitCode() == 0;
}

std::optional<double> openCvScore(const QString &file, int mode)
{
    const cv::Mat grey = cv::imread(file.toStdString(), mode);
    if (grey.empty())
        return std::nullopt;
    cv::Mat laplacian;
    cv::Laplacian(grey, laplacian, CV_64F);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    return deviation[0] * deviation[0];
}

std::vector<double> ranks(const std::vector<double> &values)
{
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<double> rank(values.size());
    for (size_t i = 0; i < order.size(); ++i)
        rank[order[i]] = double(i);
    return rank;
}

double spearman(const std::vector<double> &a, const std::vector<double> &b)
{
    const std::vector<double> ra = ranks(a);
    const std::vector<double> rb = ranks(b);
    const double n = double(a.size());
    double d2 = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

struct Method {
    const char *name;
    std::function<std::optional<double>(const QString &)> score;
    std::vector<double> seconds;  // per round
    std::vector<double> scores;   // of the distinct pictures, from the first round
    int failed = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printSpread(const char *what, const std::vector<double> &values, const char *unit)
{
    std::printf("  %-44s %8.2f / %8.2f / %8.2f %s\n", what, *std::min_element(values.begin(), values.end()),
                median(values), *std::max_element(values.begin(), values.end()), unit);
}

// True when every smeared picture scores below every sharp one.
bool separates(const std::vector<double> &scores)
{
    double highestSmeared = -1;
    double lowestSharp = 1e300;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (smeared(int(i)))
            highestSmeared = std::max(highestSmeared, scores[i]);
        else
            lowestSharp = std::min(lowestSharp, scores[i]);
    }
    return highestSmeared < lowestSharp;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = std::max(1, args.value(1, QStringLiteral("240")).toInt());
    const int rounds = std::max(1, args.value(2, QStringLiteral("5")).toInt());
    const int distinct = std::clamp(args.value(3, QStringLiteral("24")).toInt(), 1, count);
    // Each scorer call runs on its own pool thread; OpenCV's own threads would only compete.
    cv::setNumThreads(0);

    QTemporaryDir dir;
    QStringList pictures;
    for (int i = 0; i < distinct; ++i)
        pictures << dir.filePath(QStringLiteral("picture_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    QElapsedTimer making;
    making.start();
    QtConcurrent::blockingMap(pictures, [](const QString &file) {
        if (!makePicture(QFileInfo(file).completeBaseName().mid(8).toInt(), file))
            std::fprintf(stderr, "convert failed for %s\n", qPrintable(file));
    });
    QStringList files;
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        const QString file = dir.filePath(QStringLiteral("frame_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        QFile::copy(pictures[i % distinct], file);
        bytes += QFileInfo(file).size();
        files << file;
    }
    std::printf("made %d photo-like 1920x1080 JPEGs (q90, %.0f KB on average; every %dth smeared) in %.1f s, %d "
                "frames in all; %d threads; the studio scores at %dx%d\n",
                distinct, double(bytes) / count / 1024, BlurEvery, making.nsecsElapsed() / 1e9, count,
                QThread::idealThreadCount(), BlurDetectionService::scoringSize({1920, 1080}).width(),
                BlurDetectionService::scoringSize({1920, 1080}).height());

    // Everything read once, so every method reads from the page cache.
    QtConcurrent::blockingMap(files, [](const QString &file) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            in.readAll();
    });

    std::vector<Method> methods{
        {"studio scorer", &BlurDetectionService::scoreFileNow, {}, {}},
        {"OpenCV grey, half size (960x540)", [](const QString &f) { return openCvScore(f, cv::IMREAD_REDUCED_GRAYSCALE_2); }, {}, {}},
        {"OpenCV grey, quarter size (480x270)", [](const QString &f) { return openCvScore(f, cv::IMREAD_REDUCED_GRAYSCALE_4); }, {}, {}},
        {"OpenCV grey, full size (1920x1080)", [](const QString &f) { return openCvScore(f, cv::IMREAD_GRAYSCALE); }, {}, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < methods.size(); ++k) {
            Method &method = methods[(k + size_t(round)) % methods.size()];
            QElapsedTimer timer;
            timer.start();
            const QList<std::optional<double>> scores = QtConcurrent::blockingMapped(files, method.score);
            method.seconds.push_back(timer.nsecsElapsed() / 1e9);
            if (method.scores.empty()) {
                for (int i = 0; i < distinct; ++i)
                    method.scores.push_back(scores[i].value_or(-1));
                method.failed = int(std::count(scores.begin(), scores.end(), std::nullopt));
            }
        }
    }

    std::printf("%d rounds, min / median / max:\n", rounds);
    for (const Method &method : methods) {
        std::vector<double> rates;
        for (double s : method.seconds)
            rates.push_back(count / s);
        printSpread(method.name, rates, "frames/s");
    }
    const Method &ours = methods.front();
    for (size_t k = 1; k < methods.size(); ++k) {
        std::vector<double> ratio;
        for (int round = 0; round < rounds; ++round)
            ratio.push_back(methods[k].seconds[size_t(round)] / ours.seconds[size_t(round)]);
        const QByteArray label = QByteArray("studio / ") + methods[k].name;
        printSpread(label.constData(), ratio, "x throughput");
    }
    for (const Method &method : methods) {
        std::printf("  %-44s smeared all below sharp: %s; %d unscored; rank correlation with the studio %.4f\n",
                    method.name, separates(method.scores) ? "yes" : "NO", method.failed,
                    spearman(ours.scores, method.scores));
    }
    return 0;
}
