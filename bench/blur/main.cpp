// Scores a folder of full-HD JPEG frames for blur on all cores, once with the studio's scorer and
// once with OpenCV's variance of the Laplacian (full-size decode, grey, 3x3 Laplacian), in the same
// run over the same files, and compares throughput and ranking.
//
//   bench_blur [frames=1000] [width=1920] [height=1080] [blurEvery=10]
//
// Every blurEvery-th frame is smeared. Both methods should rank every smeared frame below every
// sharp one; the rank correlation of the two score lists is printed as well.

#include "inputs/blur_detection.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>

using namespace zorv;

namespace {

QImage scene(int seed, QSize size, bool blurred)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 7u);
    image.fill(QColor::fromHsv(random.bounded(360), 40, 230));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 600; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)),
                            1 + random.bounded(3)));
        const int x = random.bounded(size.width());
        const int y = random.bounded(size.height());
        switch (i % 3) {
        case 0:
            painter.drawLine(x, y, random.bounded(size.width()), random.bounded(size.height()));
            break;
        case 1:
            painter.drawEllipse(x, y, random.bounded(120) + 4, random.bounded(120) + 4);
            break;
        default:
            painter.drawText(x, y, QStringLiteral("frame %1 mark %2").arg(seed).arg(i));
        }
    }
    painter.end();
    if (blurred) {
        image = image.scaled(size / 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::optional<double> openCvScore(const QString &file)
{
    const cv::Mat colour = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    if (colour.empty())
        return std::nullopt;
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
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

struct Outcome {
    double seconds = 0;
    std::vector<double> scores;
    int failed = 0;
};

template<typename Scorer>
Outcome run(const QStringList &files, Scorer scorer)
{
    QElapsedTimer timer;
    timer.start();
    const QList<std::optional<double>> scores = QtConcurrent::blockingMapped(files, scorer);
    Outcome outcome;
    outcome.seconds = timer.nsecsElapsed() / 1e9;
    for (const auto &score : scores) {
        outcome.scores.push_back(score.value_or(-1));
        if (!score)
            ++outcome.failed;
    }
    return outcome;
}

// True when every smeared frame scores below every sharp one.
bool separates(const std::vector<double> &scores, int blurEvery)
{
    double highestBlurred = -1;
    double lowestSharp = 1e300;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (int(i) % blurEvery == blurEvery - 1)
            highestBlurred = std::max(highestBlurred, scores[i]);
        else
            lowestSharp = std::min(lowestSharp, scores[i]);
    }
    return highestBlurred < lowestSharp;
}

} // namespace

int main(int argc, char **argv)
{
    // The test frames carry text, which needs the font database of a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.value(1, QStringLiteral("1000")).toInt();
    const QSize size(args.value(2, QStringLiteral("1920")).toInt(), args.value(3, QStringLiteral("1080")).toInt());
    const int blurEvery = std::max(2, args.value(4, QStringLiteral("10")).toInt());
    // Each scorer call runs on its own pool thread; OpenCV's own threads would only compete.
    cv::setNumThreads(0);

    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << dir.filePath(QStringLiteral("frame_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
    QElapsedTimer making;
    making.start();
    QtConcurrent::blockingMap(files, [&](const QString &file) {
        const int i = QFileInfo(file).completeBaseName().mid(6).toInt();
        scene(i, size, i % blurEvery == blurEvery - 1).save(file, "JPG", 90);
    });
    std::printf("made %d JPEGs of %dx%d in %.1f s (every %dth smeared), %d threads\n", count, size.width(),
                size.height(), making.nsecsElapsed() / 1e9, blurEvery, QThread::idealThreadCount());

    // Both read from the page cache: one warm-up pass over the files first.
    QtConcurrent::blockingMap(files, [](const QString &file) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            in.readAll();
    });

    const Outcome ours = run(files, &BlurDetectionService::scoreFileNow);
    const Outcome theirs = run(files, &openCvScore);
    // A second round in the other order, so neither gains from going second.
    const Outcome theirs2 = run(files, &openCvScore);
    const Outcome ours2 = run(files, &BlurDetectionService::scoreFileNow);
    const double oursSeconds = std::min(ours.seconds, ours2.seconds);
    const double theirsSeconds = std::min(theirs.seconds, theirs2.seconds);

    std::printf("studio scorer : %7.2f s  %8.1f frames/s  (%d unscored)\n", oursSeconds, count / oursSeconds, ours.failed);
    std::printf("OpenCV Laplacian variance: %7.2f s  %8.1f frames/s  (%d unscored)\n", theirsSeconds,
                count / theirsSeconds, theirs.failed);
    std::printf("throughput ratio (studio / OpenCV): %.2fx\n", theirsSeconds / oursSeconds);
    std::printf("smeared frames all below sharp ones: studio %s, OpenCV %s\n",
                separates(ours.scores, blurEvery) ? "yes" : "NO", separates(theirs.scores, blurEvery) ? "yes" : "NO");
    std::printf("rank correlation of the two score lists (Spearman): %.4f\n", spearman(ours.scores, theirs.scores));

    // Picking at the default sensitivity with each method's scores: the same frames?
    QList<std::optional<double>> a;
    QList<std::optional<double>> b;
    for (int i = 0; i < count; ++i) {
        a << ours.scores[size_t(i)];
        b << theirs.scores[size_t(i)];
    }
    const QSet<int> pickedOurs = BlurDetectionService::pickBlurry(a, BlurSensitivity::Normal);
    const QSet<int> pickedTheirs = BlurDetectionService::pickBlurry(b, BlurSensitivity::Normal);
    int smeared = 0;
    for (int i = 0; i < count; ++i)
        smeared += (i % blurEvery == blurEvery - 1) ? 1 : 0;
    std::printf("picked at normal sensitivity: studio %lld, OpenCV %lld, both %lld, smeared %d\n",
                qlonglong(pickedOurs.size()), qlonglong(pickedTheirs.size()),
                qlonglong(QSet<int>(pickedOurs).intersect(pickedTheirs).size()), smeared);
    return 0;
}
