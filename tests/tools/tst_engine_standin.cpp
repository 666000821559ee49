// The stand-in training engine of tools/engine, run by hand on a COLMAP model that the real COLMAP
// wrote: its output texts, the 3D Gaussian PLY it writes (read back with a small PLY reader), its
// side files, the evaluation mode, the step count, and its failure, hang and stop controls; and on a
// small generated scene with masks, where a masked run must differ from an unmasked one exactly
// where the masks say.
#include "test_profile.h"

#include "core/json.h"

#include <QDir>
#include <QDirIterator>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;

namespace {

// A binary little-endian PLY with float vertex properties, as far as this test needs one.
struct Ply {
    QString error;
    QStringList properties;
    qint64 vertexCount = 0;
    QList<float> values;  // vertexCount × properties, row by row

    [[nodiscard]] float at(qint64 vertex, const QString &property) const
    {
        return values.at(vertex * properties.size() + properties.indexOf(property));
    }
};

Ply readPly(const QString &path)
{
    Ply ply;
    const QByteArray bytes = readFile(path);
    const qsizetype end = bytes.indexOf("end_header\n");
    if (!bytes.startsWith("ply\n") || end < 0) {
        ply.error = QStringLiteral("no PLY header");
        return ply;
    }
    bool binaryLittleEndian = false;
    bool inVertex = false;
    for (const QByteArray &line : bytes.left(end).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.value(0) == "format")
            binaryLittleEndian = words.value(1) == "binary_little_endian";
        else if (words.value(0) == "element") {
            inVertex = words.value(1) == "vertex";
            if (inVertex)
                ply.vertexCount = words.value(2).toLongLong();
            else {
                ply.error = QStringLiteral("unexpected element ") + QString::fromLatin1(words.value(1));
                return ply;
            }
        } else if (words.value(0) == "property" && inVertex) {
            if (words.value(1) != "float") {
                ply.error = QStringLiteral("unexpected property type ") + QString::fromLatin1(words.value(1));
                return ply;
            }
            ply.properties << QString::fromLatin1(words.value(2));
        }
    }
    if (!binaryLittleEndian) {
        ply.error = QStringLiteral("not binary little endian");
        return ply;
    }
    const QByteArray body = bytes.mid(end + 11);
    const qint64 expected = ply.vertexCount * ply.properties.size() * 4;
    if (body.size() != expected) {
        ply.error = QStringLiteral("body has %1 bytes, the header needs %2").arg(body.size()).arg(expected);
        return ply;
    }
    ply.values.resize(ply.vertexCount * ply.properties.size());
    std::memcpy(ply.values.data(), body.constData(), static_cast<size_t>(expected));
    return ply;
}

struct EngineRun {
    int exitCode = -1;
    QString out;
    QString err;
};

QString engineProgram()
{
    return sourceDir() + QStringLiteral("/tools/engine/DavaRezuvaEngine");
}

EngineRun runEngine(const QStringList &arguments, const QProcessEnvironment &extra = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.start(engineProgram(), arguments);
    EngineRun run;
    if (!process.waitForFinished(zorv::test::scaled(120000)))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A wall of coloured points with a red square panel standing in front of it, seen by nine cameras
// that step sideways, written as a COLMAP text model with the tracks COLMAP would find (a wall
// point hidden behind the panel is not observed from that view), photos drawn from the points,
// and one mask per photo that covers the panel's outline: black on the panel ("remove") or white
// on the panel and black elsewhere ("keep the subject").
namespace scene {
constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr double kFocal = 180.0;
constexpr double kPanelZ = 3.5;
constexpr double kPanelHalf = 0.7;
constexpr double kWallZ = 6.0;
constexpr int kViews = 9;

struct Point {
    double x, y, z;
    QColor colour;
    bool panel;
};

double cameraX(int view) { return -1.2 + 0.3 * view; }

QPointF project(double x, double y, double z, int view)
{
    return {kFocal * (x - cameraX(view)) / z + kWidth / 2.0, kFocal * y / z + kHeight / 2.0};
}

// The panel's outline on a view, outline pixels included (its outer points lie on them), white on
// black.
QImage panelArea(int view)
{
    QImage area(kWidth, kHeight, QImage::Format_Grayscale8);
    area.fill(0);
    QPainter painter(&area);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::white);
    QPolygonF outline;
    for (const QPointF corner : {QPointF(-1, -1), QPointF(1, -1), QPointF(1, 1), QPointF(-1, 1)})
        outline << project(corner.x() * kPanelHalf, corner.y() * kPanelHalf, kPanelZ, view);
    painter.drawPolygon(outline);
    return area;
}

QList<Point> points()
{
    QList<Point> all;
    for (int i = 0; i <= 34; ++i)
        for (int j = 0; j <= 20; ++j) {
            const double x = -4.25 + 0.25 * i;
            const double y = -2.5 + 0.25 * j;
            all.append({x, y, kWallZ, QColor(int(60 + 20 * (x + 4.25)), int(110 + 15 * (y + 2.5)), 90), false});
        }
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            all.append({-kPanelHalf + 0.175 * i, -kPanelHalf + 0.175 * j, kPanelZ, QColor(220, 40, 40), true});
    return all;
}

QString imageName(int view) { return QStringLiteral("view_%1.png").arg(view, 2, 10, QLatin1Char('0')); }

bool write(const QString &data, bool panelIsKept)
{
    QByteArray cameras = QByteArrayLiteral("1 PINHOLE 200 150 180 180 100 75\n");
    QByteArray images;
    for (int view = 0; view < kViews; ++view)
        images += QStringLiteral("%1 1 0 0 0 %2 0 0 1 %3\n\n")
                      .arg(view + 1)
                      .arg(-cameraX(view), 0, 'g', 10)
                      .arg(imageName(view))
                      .toUtf8();
    QList<QImage> panel;
    for (int view = 0; view < kViews; ++view)
        panel << panelArea(view);
    QByteArray points3D;
    int id = 0;
    for (const Point &p : points()) {
        // Observed where the photo shows the point: a wall point is not seen behind the panel.
        QString track;
        for (int view = 0; view < kViews; ++view) {
            const QPointF at = project(p.x, p.y, p.z, view);
            if (at.x() >= 0 && at.x() < kWidth && at.y() >= 0 && at.y() < kHeight
                && (p.panel || qGray(panel[view].pixel(int(at.x()), int(at.y()))) < 128))
                track += QStringLiteral(" %1 0").arg(view + 1);
        }
        if (track.isEmpty())
            continue;  // COLMAP keeps no point that no photo shows
        points3D += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 0.1%8\n")
                        .arg(++id)
                        .arg(p.x, 0, 'g', 10)
                        .arg(p.y, 0, 'g', 10)
                        .arg(p.z, 0, 'g', 10)
                        .arg(p.colour.red())
                        .arg(p.colour.green())
                        .arg(p.colour.blue())
                        .arg(track)
                        .toUtf8();
    }
    if (!writeFile(data + QStringLiteral("/sparse/0/cameras.txt"), cameras)
        || !writeFile(data + QStringLiteral("/sparse/0/images.txt"), images)
        || !writeFile(data + QStringLiteral("/sparse/0/points3D.txt"), points3D))
        return false;
    QDir().mkpath(data + QStringLiteral("/images"));
    QDir().mkpath(data + QStringLiteral("/masks"));
    for (int view = 0; view < kViews; ++view) {
        QImage photo(kWidth, kHeight, QImage::Format_RGB32);
        photo.fill(Qt::black);
        {
            QPainter painter(&photo);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(Qt::NoPen);
            for (const Point &p : points()) {  // the wall first, the panel over it
                const QPointF at = project(p.x, p.y, p.z, view);
                painter.setBrush(p.colour);
                const int radius = p.panel ? 6 : 5;
                painter.drawEllipse(QPoint(int(at.x()), int(at.y())), radius, radius);
            }
        }
        QImage mask = panel[view];
        if (!panelIsKept)
            mask.invertPixels();
        if (!photo.save(data + QStringLiteral("/images/") + imageName(view), "PNG")
            || !mask.save(data + QStringLiteral("/masks/") + imageName(view) + QStringLiteral(".png"), "PNG"))
            return false;
    }
    return true;
}
} // namespace scene

// Pixels whose square neighbourhood of `reach` pixels holds a pixel of `region`.
QList<bool> grown(const QList<bool> &region, int width, int height, int reach)
{
    QList<bool> rows(region.size(), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int dx = -reach; dx <= reach && !rows[y * width + x]; ++dx)
                rows[y * width + x] = x + dx >= 0 && x + dx < width && region[y * width + x + dx];
    QList<bool> out(region.size(), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int dy = -reach; dy <= reach && !out[y * width + x]; ++dy)
                out[y * width + x] = y + dy >= 0 && y + dy < height && rows[(y + dy) * width + x];
    return out;
}

// The largest channel difference of two pixels.
int pixelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// PSNR of an evaluation render (left half of the saved picture) against its photo (right half),
// over the pixels where `where` holds, or all pixels when it is empty.
double renderPsnr(const QImage &sideBySide, const QList<bool> &where)
{
    const int width = sideBySide.width() / 2;
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < sideBySide.height(); ++y)
        for (int x = 0; x < width; ++x) {
            if (!where.isEmpty() && !where[y * width + x])
                continue;
            const QRgb r = sideBySide.pixel(x, y);
            const QRgb p = sideBySide.pixel(x + width, y);
            for (const int d : {qRed(r) - qRed(p), qGreen(r) - qGreen(p), qBlue(r) - qBlue(p)})
                sum += (d / 255.0) * (d / 255.0);
            count += 3;
        }
    return 10.0 * std::log10(1.0 / std::max(sum / double(count), 1e-10));
}

} // namespace

class TstEngineStandin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _data;  // a project's "colmap" folder

    QString output(const QString &name) const { return _dir.filePath(name); }

    QStringList trainArgs(const QString &resultDir, int steps) const
    {
        return {QStringLiteral("default"), QStringLiteral("--data-dir"), _data, QStringLiteral("--data-factor"),
                QStringLiteral("1"), QStringLiteral("--result-dir"), resultDir, QStringLiteral("--save-ply"),
                QStringLiteral("--disable-video"), QStringLiteral("--no-normalize-world-space"),
                QStringLiteral("--no-load-exposure"), QStringLiteral("--result-ply-name"),
                QStringLiteral("20260304_050607_normal_%1.ply").arg(steps), QStringLiteral("--max-steps"),
                QString::number(steps)};
    }

private slots:
    // A project "colmap" folder: three images, one engine mask, and a sparse model that the real
    // COLMAP converted to its binary format from a text model of three coloured points.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _data = _dir.filePath(QStringLiteral("project/colmap"));
        const QString text = _dir.filePath(QStringLiteral("model_txt"));
        QVERIFY(writeFile(text + QStringLiteral("/cameras.txt"), "1 PINHOLE 64 48 50 50 32 24\n"));
        QVERIFY(writeFile(text + QStringLiteral("/images.txt"),
                          "1 1 0 0 0 0 0 0 1 a.jpg\n10 10 1 20 20 2 30 30 3\n"
                          "2 1 0 0 0 1 0 0 1 b.jpg\n12 12 1 22 22 2 32 32 3\n"));
        QVERIFY(writeFile(text + QStringLiteral("/points3D.txt"),
                          "1 0.5 0.25 3 255 0 0 0.1 1 0 2 0\n"
                          "2 -1 2 4 0 255 0 0.1 1 1 2 1\n"
                          "3 2 -0.5 5 0 0 255 0.1 1 2 2 2\n"));
        const QString sparse = _data + QStringLiteral("/sparse/0");
        QVERIFY(QDir().mkpath(sparse));
        QProcess colmap;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        colmap.setProcessEnvironment(environment);
        colmap.start(QStandardPaths::findExecutable(QStringLiteral("colmap")),
                     {QStringLiteral("model_converter"), QStringLiteral("--input_path"), text,
                      QStringLiteral("--output_path"), sparse, QStringLiteral("--output_type"), QStringLiteral("BIN")});
        QVERIFY(colmap.waitForFinished(zorv::test::scaled(60000)));
        QCOMPARE(colmap.exitCode(), 0);
        QVERIFY(QFileInfo::exists(sparse + QStringLiteral("/points3D.bin")));
        // Real photos: the evaluation compares its renders with their pixels.
        for (const char *name : {"a.jpg", "b.jpg", "sub/c.jpg"}) {
            QImage photo(64, 48, QImage::Format_RGB32);
            photo.fill(QColor(40, 60, 90));
            QVERIFY(QDir().mkpath(QFileInfo(_data + QStringLiteral("/images/") + QLatin1String(name)).path()));
            QVERIFY(photo.save(_data + QStringLiteral("/images/") + QLatin1String(name), "JPG"));
        }
        // One real mask of the photo's size; the engine decodes masks and ignores broken ones.
        QImage mask(64, 48, QImage::Format_Grayscale8);
        mask.fill(255);
        QVERIFY(QDir().mkpath(_data + QStringLiteral("/masks")));
        QVERIFY(mask.save(_data + QStringLiteral("/masks/a.jpg.png"), "PNG"));
    }

    void trainsOnAColmapModel()
    {
        const QString result = output(QStringLiteral("train"));
        QStringList args = trainArgs(result, 700);
        args << QStringLiteral("--mask-mode") << QStringLiteral("segment") << QStringLiteral("--ply-steps")
             << QStringLiteral("100") << QStringLiteral("300") << QStringLiteral("700")
             << QStringLiteral("--ply-every-sec") << QStringLiteral("60") << QStringLiteral("--app-viewer")
             << QStringLiteral("--port") << QStringLiteral("0");
        const EngineRun run = runEngine(args);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        QVERIFY(run.out.contains(QStringLiteral("Starting up")));
        QVERIFY(run.out.contains(QStringLiteral("Loaded dataset")));
        QVERIFY(run.out.contains(QStringLiteral("Loaded 1 / 3 masks")));
        QVERIFY(run.out.contains(QStringLiteral("Training step 700")));
        QVERIFY(run.out.contains(QStringLiteral("Done training!")));
        QVERIFY(QRegularExpression(QStringLiteral(R"(\[viewer\] http://127\.0\.0\.1:\d{1,5}(?!\d))"))
                    .match(run.out).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral(R"(700/700 .*it/s)")).match(run.err).hasMatch());

        const Ply ply = readPly(result + QStringLiteral("/20260304_050607_normal_700.ply"));
        QVERIFY2(ply.error.isEmpty(), qPrintable(ply.error));
        QStringList expected{"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
        for (int i = 0; i < 45; ++i)
            expected << QStringLiteral("f_rest_%1").arg(i);
        expected << QStringList{"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"};
        QCOMPARE(ply.properties, expected);
        QCOMPARE(ply.vertexCount, qint64(3));
        // Seeded from the sparse points (in whatever order COLMAP stored them): trained to the
        // end, the positions are the points' and the colours lean to the points' colours.
        const auto vertexAt = [&ply](float x, float y, float z) -> qint64 {
            for (qint64 v = 0; v < ply.vertexCount; ++v)
                if (ply.at(v, QStringLiteral("x")) == x && ply.at(v, QStringLiteral("y")) == y
                    && ply.at(v, QStringLiteral("z")) == z)
                    return v;
            return -1;
        };
        const qint64 red = vertexAt(0.5f, 0.25f, 3.f);
        const qint64 green = vertexAt(-1.f, 2.f, 4.f);
        QVERIFY(red >= 0 && green >= 0 && vertexAt(2.f, -0.5f, 5.f) >= 0);
        QVERIFY(ply.at(red, QStringLiteral("f_dc_0")) > 0.f);
        QVERIFY(ply.at(red, QStringLiteral("f_dc_1")) < 0.f);
        QVERIFY(ply.at(green, QStringLiteral("f_dc_1")) > 0.f);
        QCOMPARE(ply.at(0, QStringLiteral("rot_0")), 1.0f);

        const auto meta = readJsonFile(result + QStringLiteral("/20260304_050607_normal_700.ply.json"));
        QVERIFY(meta && meta->is_object());
        QCOMPARE(jsonInt(*meta, "step"), qint64(700));
        QVERIFY(jsonNumber(*meta, "time") > 1.7e9);
        QVERIFY(QFileInfo::exists(result + QStringLiteral("/cfg.yml")));
        QVERIFY(QFileInfo::exists(result + QStringLiteral("/.live_preview.jpg")));
        QVERIFY(QFileInfo::exists(result + QStringLiteral("/.live_preview.json")));
        QVERIFY(QFileInfo::exists(result + QStringLiteral("/ckpts/ckpt_699_rank0.pt")));
        for (const QString &file : filesUnder(result))
            QVERIFY2(!file.endsWith(QLatin1String(".tmp")), qPrintable(file));

        // Evaluation of that checkpoint, with the fixed argument list of the quality measurement.
        const QString evaluation = output(QStringLiteral("eval"));
        const EngineRun eval = runEngine(
            {QStringLiteral("default"), QStringLiteral("--data-dir"), _data, QStringLiteral("--result-dir"), evaluation,
             QStringLiteral("--ckpt"), result + QStringLiteral("/ckpts/ckpt_699_rank0.pt"), QStringLiteral("--data-factor"),
             QStringLiteral("1"), QStringLiteral("--disable-viewer"), QStringLiteral("--disable-video"),
             QStringLiteral("--no-normalize-world-space"), QStringLiteral("--no-load-exposure")});
        QVERIFY2(eval.exitCode == 0, qPrintable(eval.err));
        const auto stats = readJsonFile(evaluation + QStringLiteral("/stats/val_step699.json"));
        QVERIFY(stats && stats->is_object());
        for (const char *key : {"psnr", "ssim"})
            QVERIFY2(stats->contains(key) && (*stats)[key].is_number(), key);
        QVERIFY(stats->contains("lpips") && (*stats)["lpips"].is_null());  // no perceptual model here
        QCOMPARE(jsonInt(*stats, "num_GS"), ply.vertexCount);
        QCOMPARE(filesUnder(evaluation + QStringLiteral("/renders")), QStringList{QStringLiteral("val_step699_0000.png")});
    }

    // Without sparse points the engine still trains, on a seeded random cloud, and honours the
    // step scaler in its total and checkpoint name.
    void withoutSparsePointsAndWithAScaler()
    {
        QTemporaryDir bare;
        QVERIFY(writeFile(bare.filePath(QStringLiteral("images/a.jpg")), "jpeg"));
        const QString result = output(QStringLiteral("bare"));
        const EngineRun run = runEngine({QStringLiteral("mcmc"), QStringLiteral("--data-dir"), bare.path(),
                                         QStringLiteral("--result-dir"), result, QStringLiteral("--save-ply"),
                                         QStringLiteral("--total-train-iters"), QStringLiteral("100"),
                                         QStringLiteral("--steps-scaler"), QStringLiteral("1.5")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(run.out.contains(QStringLiteral("Training step 150/150")));
        const Ply ply = readPly(result + QStringLiteral("/point_cloud_150.ply"));
        QVERIFY2(ply.error.isEmpty(), qPrintable(ply.error));
        QCOMPARE(ply.vertexCount, qint64(1000));
        QVERIFY(QFileInfo::exists(result + QStringLiteral("/ckpts/ckpt_149_rank0.pt")));
    }

    // Each Gaussian starts as wide as the root of the mean squared distance to its three nearest
    // neighbours in the sparse cloud: a dense group of objects gets small splats however far away
    // the room's walls are, the walls large ones, and points on one spot a small floor. A scatter
    // of uneven density is checked point by point against a search of every pair.
    void sizesEachGaussianByItsNeighbours()
    {
        struct Seed {
            double x, y, z;
        };
        QList<Seed> seeds;
        for (int i = 0; i < 6; ++i)  // the objects: a block of points 2 cm apart
            for (int j = 0; j < 6; ++j)
                for (int l = 0; l < 6; ++l)
                    seeds.append({0.02 * i, 0.02 * j, 3.0 + 0.02 * l});
        for (int i = 0; i <= 10; ++i)  // a wall 7 m behind them, points 50 cm apart
            for (int j = 0; j <= 10; ++j)
                seeds.append({-2.5 + 0.5 * i, -2.5 + 0.5 * j, 10.0});
        for (int i = 0; i < 4; ++i)  // one spot seen four times
            seeds.append({4.0, -3.0, 6.0});
        QRandomGenerator random(7);
        for (int i = 0; i < 1500; ++i) {  // a scatter, dense at its middle and thinning out
            const double r = 0.05 + 2.0 * std::pow(random.generateDouble(), 3.0);
            const double u = 2.0 * random.generateDouble() - 1.0;
            const double a = 2.0 * M_PI * random.generateDouble();
            const double s = std::sqrt(1.0 - u * u);
            seeds.append({-6.0 + r * s * std::cos(a), 2.0 + r * s * std::sin(a), 5.0 + r * u});
        }
        QByteArray points3D;
        for (qsizetype id = 0; id < seeds.size(); ++id)
            points3D += QStringLiteral("%1 %2 %3 %4 128 128 128 0.1\n")
                            .arg(id + 1)
                            .arg(seeds[id].x, 0, 'g', 17)
                            .arg(seeds[id].y, 0, 'g', 17)
                            .arg(seeds[id].z, 0, 'g', 17)
                            .toUtf8();
        QTemporaryDir data;
        QVERIFY(writeFile(data.filePath(QStringLiteral("sparse/0/points3D.txt")), points3D));
        const QString result = output(QStringLiteral("sizes"));
        const EngineRun run = runEngine({QStringLiteral("default"), QStringLiteral("--data-dir"), data.path(),
                                         QStringLiteral("--result-dir"), result, QStringLiteral("--save-ply"),
                                         QStringLiteral("--result-ply-name"), QStringLiteral("sizes.ply"),
                                         QStringLiteral("--max-steps"), QStringLiteral("50")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const Ply ply = readPly(result + QStringLiteral("/sizes.ply"));
        QVERIFY2(ply.error.isEmpty(), qPrintable(ply.error));
        QCOMPARE(ply.vertexCount, qint64(seeds.size()));

        QList<std::array<double, 3>> at;
        for (qint64 v = 0; v < ply.vertexCount; ++v)
            at.append({ply.at(v, QStringLiteral("x")), ply.at(v, QStringLiteral("y")), ply.at(v, QStringLiteral("z"))});
        double objects = 0;  // the widest splat of the objects, and the narrowest of the wall
        double wall = 1e9;
        int checked = 0;
        for (qint64 v = 0; v < ply.vertexCount; ++v) {
            const float scale = ply.at(v, QStringLiteral("scale_0"));
            QCOMPARE(ply.at(v, QStringLiteral("scale_1")), scale);  // round, as a sparse point gives no direction
            QCOMPARE(ply.at(v, QStringLiteral("scale_2")), scale);
            std::array<double, 3> nearest{1e30, 1e30, 1e30};  // squared, ascending
            for (qint64 w = 0; w < ply.vertexCount; ++w) {
                if (w == v)
                    continue;
                const double dx = at[w][0] - at[v][0], dy = at[w][1] - at[v][1], dz = at[w][2] - at[v][2];
                const double d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < nearest[2]) {
                    nearest[2] = d2;
                    std::sort(nearest.begin(), nearest.end());
                }
            }
            const double expected = std::sqrt(std::max((nearest[0] + nearest[1] + nearest[2]) / 3.0, 1e-7));
            const double width = std::exp(double(scale));
            QVERIFY2(std::abs(width - expected) <= 1e-4 * expected,
                     qPrintable(QStringLiteral("Gaussian at %1 %2 %3: %4 wide, its neighbours say %5")
                                    .arg(at[v][0]).arg(at[v][1]).arg(at[v][2]).arg(width).arg(expected)));
            ++checked;
            if (at[v][0] > -0.01 && at[v][0] < 0.11 && at[v][2] < 3.11)
                objects = std::max(objects, width);
            else if (at[v][2] == 10.0)
                wall = std::min(wall, width);
            else if (at[v][0] == 4.0)
                QVERIFY2(std::abs(width - std::sqrt(1e-7)) < 1e-6, qPrintable(QString::number(width)));
        }
        QCOMPARE(checked, int(seeds.size()));
        QVERIFY2(std::abs(objects - 0.02) < 1e-4, qPrintable(QString::number(objects)));
        QVERIFY2(std::abs(wall - 0.5) < 1e-4, qPrintable(QString::number(wall)));
    }

    void failureControls_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("checkpoint");
        QTest::addRow("fail at a step") << "ZORV_ENGINE_FAIL_AT_STEP" << "50" << 3 << false;
        QTest::addRow("fail before training") << "ZORV_ENGINE_FAIL_AT_STEP" << "0" << 3 << false;
        QTest::addRow("missing data folder") << "" << "" << 2 << false;
    }

    void failureControls()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(int, exitCode);
        QFETCH(bool, checkpoint);
        const QString result = output(QStringLiteral("fail_") + QString::fromLatin1(QTest::currentDataTag()));
        QStringList args = trainArgs(result, 100);
        QProcessEnvironment extra;
        if (variable.isEmpty())
            args[2] = _dir.filePath(QStringLiteral("no_such_folder"));
        else
            extra.insert(variable, value);
        extra.insert(QStringLiteral("ZORV_ENGINE_EXIT_CODE"), QStringLiteral("3"));
        const EngineRun run = runEngine(args, extra);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(!run.out.contains(QStringLiteral("Done training!")));
        QCOMPARE(QFileInfo::exists(result + QStringLiteral("/ckpts/ckpt_99_rank0.pt")), checkpoint);
    }

    // A hanging engine stops cleanly on the stop signal: non-zero exit, no half-written files.
    void stopsCleanlyOnTerminate()
    {
        const QString result = output(QStringLiteral("hang"));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZORV_ENGINE_HANG_AT_STEP"), QStringLiteral("60"));
        process.setProcessEnvironment(environment);
        QStringList args = trainArgs(result, 100);
        args << QStringLiteral("--ply-steps") << QStringLiteral("50");
        process.start(engineProgram(), args);
        QVERIFY(process.waitForStarted(zorv::test::scaled(10000)));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(process.readAllStandardOutput()),
                                  out.contains(QStringLiteral("Training step 60/100: waiting"))),
                                 60000);
        process.terminate();
        QVERIFY(process.waitForFinished(zorv::test::scaled(20000)));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 143);
        const Ply snapshot = readPly(result + QStringLiteral("/20260304_050607_normal_100.ply"));
        QVERIFY2(snapshot.error.isEmpty(), qPrintable(snapshot.error));  // the step-50 save is whole
        for (const QString &file : filesUnder(result))
            QVERIFY2(!file.endsWith(QLatin1String(".tmp")), qPrintable(file));
        QVERIFY(!QFileInfo::exists(result + QStringLiteral("/ckpts")));
    }

    // One scene, trained once without and once with its masks: the masked result loses exactly the
    // Gaussians on masked-out pixels, its renders differ from the unmasked ones only around the
    // masked region, and its figures are measured on the kept pixels alone.
    void masksChangeTheResultWhereTheySay_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("panelIsKept");
        // The stand-in's splatting blends without depth order, so the wall behind the kept panel
        // tints it: only in "ignore" are the kept pixels rendered exactly as without masks.
        QTest::addColumn<bool>("keptPixelsUnchanged");
        QTest::addRow("ignore: the panel is removed") << "ignore" << false << true;
        QTest::addRow("segment: only the panel is kept") << "segment" << true << false;
    }

    void masksChangeTheResultWhereTheySay()
    {
        QFETCH(QString, mode);
        QFETCH(bool, panelIsKept);
        QFETCH(bool, keptPixelsUnchanged);
        const QString data = output(QStringLiteral("scene_") + mode);
        QVERIFY(scene::write(data, panelIsKept));

        struct Outcome {
            Ply ply;
            Json stats;
            QList<QImage> renders;  // views 0 and 8, the every-8th validation views
        };
        const auto trainAndEvaluate = [&](const QString &name, const QStringList &extra) -> std::optional<Outcome> {
            const QString result = output(name);
            QStringList args{QStringLiteral("default"), QStringLiteral("--data-dir"), data,
                             QStringLiteral("--result-dir"), result, QStringLiteral("--save-ply"),
                             QStringLiteral("--result-ply-name"), QStringLiteral("scene_200.ply"),
                             QStringLiteral("--max-steps"), QStringLiteral("200")};
            const EngineRun run = runEngine(args + extra);
            if (run.exitCode != 0) {
                qWarning("%s", qPrintable(run.err));
                return std::nullopt;
            }
            if (!extra.isEmpty() && !run.out.contains(QStringLiteral("Loaded 9 / 9 masks (mode %1)").arg(mode))) {
                qWarning("%s", qPrintable(run.out));
                return std::nullopt;
            }
            // The quality measurement's own argument list: it never names the masks.
            const EngineRun eval = runEngine({QStringLiteral("default"), QStringLiteral("--data-dir"), data,
                                              QStringLiteral("--result-dir"), result + QStringLiteral("/eval"),
                                              QStringLiteral("--ckpt"), result + QStringLiteral("/ckpts/ckpt_199_rank0.pt"),
                                              QStringLiteral("--data-factor"), QStringLiteral("1")});
            const auto stats = readJsonFile(result + QStringLiteral("/eval/stats/val_step199.json"));
            if (eval.exitCode != 0 || !stats) {
                qWarning("%s", qPrintable(eval.err));
                return std::nullopt;
            }
            Outcome outcome{readPly(result + QStringLiteral("/scene_200.ply")), *stats, {}};
            for (const char *render : {"val_step199_0000.png", "val_step199_0001.png"})
                outcome.renders << QImage(result + QStringLiteral("/eval/renders/") + QLatin1String(render));
            return outcome;
        };
        const auto plain = trainAndEvaluate(QStringLiteral("plain_") + mode, {});
        const auto masked = trainAndEvaluate(QStringLiteral("masked_") + mode, {QStringLiteral("--mask-mode"), mode});
        QVERIFY(plain && masked);
        QVERIFY2(plain->ply.error.isEmpty() && masked->ply.error.isEmpty(), qPrintable(plain->ply.error + masked->ply.error));

        // The result: the unmasked Gaussians of the kept part, unchanged and in order, and none of
        // the masked-out part.
        const Ply &all = plain->ply;
        QList<float> expected;
        qint64 panel = 0;
        const int stride = int(all.properties.size());
        for (qint64 v = 0; v < all.vertexCount; ++v) {
            const bool onPanel = all.at(v, QStringLiteral("z")) == float(scene::kPanelZ);
            panel += onPanel ? 1 : 0;
            if (onPanel == panelIsKept)
                expected += all.values.mid(v * stride, stride);
        }
        QCOMPARE(panel, qint64(81));
        QCOMPARE(masked->ply.properties, all.properties);
        QCOMPARE(masked->ply.vertexCount, panelIsKept ? panel : all.vertexCount - panel);
        QVERIFY(masked->ply.values == expected);
        QCOMPARE(jsonInt(masked->stats, "num_GS"), masked->ply.vertexCount);

        // The renders, region by region: different on the masked-out pixels and, where the
        // blending allows it, identical beyond a splat's reach of them (three of the renderer's
        // largest spread, 10 pixels).
        const int reach = 31;
        double plainPsnr = 0;
        double maskedPsnr = 0;
        double maskedEverywherePsnr = 0;  // the masked model's renders over every pixel
        for (int i = 0; i < 2; ++i) {
            const QImage mask(data + QStringLiteral("/masks/") + scene::imageName(i * 8) + QStringLiteral(".png"));
            const QImage a = plain->renders[i].convertToFormat(QImage::Format_RGB32);
            const QImage b = masked->renders[i].convertToFormat(QImage::Format_RGB32);
            QVERIFY(!mask.isNull() && a.width() == 2 * mask.width() && b.size() == a.size());
            QList<bool> maskedOut;
            QList<bool> kept;
            for (int y = 0; y < mask.height(); ++y)
                for (int x = 0; x < mask.width(); ++x) {
                    maskedOut << (qGray(mask.pixel(x, y)) <= 127);
                    kept << !maskedOut.last();
                }
            const QList<bool> near = grown(maskedOut, mask.width(), mask.height(), reach);
            double insideDifference = 0;
            qint64 inside = 0;
            int farDifference = 0;
            qint64 far = 0;
            for (int y = 0; y < mask.height(); ++y)
                for (int x = 0; x < mask.width(); ++x) {
                    const int d = pixelDifference(a.pixel(x, y), b.pixel(x, y));
                    if (maskedOut[y * mask.width() + x]) {
                        insideDifference += d;
                        ++inside;
                    } else if (!near[y * mask.width() + x]) {
                        farDifference = std::max(farDifference, d);
                        ++far;
                    }
                }
            qInfo("view %d: mean difference %.1f on %lld masked-out pixels, at most %d on %lld far kept pixels", i * 8,
                  insideDifference / double(inside), inside, farDifference, far);
            QVERIFY(inside > 1000);
            QVERIFY2(insideDifference / double(inside) > 20.0, qPrintable(QString::number(insideDifference / double(inside))));
            if (keptPixelsUnchanged) {
                QVERIFY(far > 1000);
                QVERIFY2(farDifference <= 1, qPrintable(QString::number(farDifference)));
            }
            plainPsnr += renderPsnr(a, {}) / 2.0;
            maskedPsnr += renderPsnr(b, kept) / 2.0;
            maskedEverywherePsnr += renderPsnr(b, {}) / 2.0;
        }

        // The figures: the unmasked model measured on every pixel, the masked one on kept pixels.
        const double plainStat = jsonNumber(plain->stats, "psnr");
        const double maskedStat = jsonNumber(masked->stats, "psnr");
        qInfo("PSNR %.3f (all pixels, %.3f from the renders) and %.3f (kept pixels, %.3f from the renders); SSIM %.4f and %.4f",
              plainStat, plainPsnr, maskedStat, maskedPsnr, jsonNumber(plain->stats, "ssim"), jsonNumber(masked->stats, "ssim"));
        QVERIFY(qAbs(plainStat - plainPsnr) < 0.05);
        QVERIFY(qAbs(maskedStat - maskedPsnr) < 0.05);
        // Measured on the kept pixels, not on all: far from the masked model's renders measured
        // everywhere. (The unmasked model's figure may come close to it by chance: its splats fit
        // the masked-out pixels about as well as the others.)
        qInfo("the masked model's renders over all pixels: PSNR %.3f", maskedEverywherePsnr);
        QVERIFY2(qAbs(maskedStat - maskedEverywherePsnr) > 0.5, qPrintable(QString::number(maskedEverywherePsnr)));
        QVERIFY(qAbs(jsonNumber(masked->stats, "ssim") - jsonNumber(plain->stats, "ssim")) > 0.001);
    }

    void evaluationControls_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("stats");
        QTest::addColumn<bool>("lpips");
        QTest::addColumn<int>("countOffset");
        QTest::addColumn<bool>("oneSize");  // the checkpoint of an older stand-in: one size for all
        QTest::addRow("no statistics") << "nostats" << false << false << 0 << false;
        QTest::addRow("no lpips") << "nolpips" << true << false << 0 << false;
        QTest::addRow("wrong Gaussian count") << "wrongcount" << true << true << 1 << false;
        QTest::addRow("one size for all") << "" << true << true << 0 << true;
    }

    void evaluationControls()
    {
        QFETCH(QString, mode);
        QFETCH(bool, stats);
        QFETCH(bool, lpips);
        QFETCH(int, countOffset);
        QFETCH(bool, oneSize);
        // The trained checkpoint of trainsOnAColmapModel, relabelled.
        std::optional<Json> trained = readJsonFile(output(QStringLiteral("train/ckpts/ckpt_699_rank0.pt")));
        QVERIFY(trained && trained->is_object());
        (*trained)["step"] = 6999;
        (*trained)["numGaussians"] = 42;
        if (oneSize) {
            QVERIFY((*trained)["splats"].contains("logScales"));
            (*trained)["splats"].erase("logScales");
            (*trained)["splats"]["logScale"] = -2.0;
        }
        const QString checkpoint = output(QStringLiteral("ckpt_%1.pt").arg(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(writeFile(checkpoint, dumpJson(*trained, -1)));
        const QString evaluation = output(QStringLiteral("eval_") + QString::fromLatin1(QTest::currentDataTag()));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ZORV_ENGINE_EVAL"), mode);
        const EngineRun run = runEngine({QStringLiteral("default"), QStringLiteral("--data-dir"), _data,
                                         QStringLiteral("--result-dir"), evaluation, QStringLiteral("--ckpt"), checkpoint},
                                        extra);
        QCOMPARE(run.exitCode, 0);
        const auto values = readJsonFile(evaluation + QStringLiteral("/stats/val_step6999.json"));
        QCOMPARE(values.has_value(), stats);
        if (!values)
            return;
        QCOMPARE(values->contains("lpips"), lpips);
        QCOMPARE(jsonInt(*values, "num_GS"), qint64(42 + countOffset));
    }
};

QTEST_GUILESS_MAIN(TstEngineStandin)
#include "tst_engine_standin.moc"
