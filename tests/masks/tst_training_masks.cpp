// The engine-mask build with the real ffmpeg: copying masks that line up with the training images,
// the black-and-white cut, the reuse record and the failures a job reports.

#include "../alignment/cut_view_model.h"

#include "alignment/cubemap_conversion_service.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "core/json.h"
#include "core/translations.h"
#include "inputs/panorama_rig_views.h"
#include "masks/mask_sets.h"
#include "masks/training_mask_service.h"
#include "test_commands.h"
#include "system/command_service.h"
#include "system/tool_pipeline.h"

#include "test_profile.h"
#include "required_tools.h"

#include <QCoroTask>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// A grey mask whose left half is 128 (to become black) and right half 129 (to become white).
QImage borderMask(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = x < width / 2 ? 128 : 129;
    }
    return image;
}

bool saveImage(const QImage &image, const QString &path, const char *format)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path, format);
}

QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 60));
    return image;
}

struct BuildRun {
    MaskBuildResult result;
    QStringList log;
};

struct BuildAttempt {
    MaskBuildResult result;
    std::optional<QString> failure;  // the MaskBuildFailure's text
};

// QCoro::waitFor never returns from a task that throws: the failure comes back as a value.
QCoro::Task<BuildAttempt> attemptBuild(QString project, std::function<void(const QString &)> log, QString root,
                                       std::optional<Json> options)
{
    BuildAttempt attempt;
    try {
        auto building = TrainingMaskService::buildEngineMasks(project, log, root, options, testCommands());
        attempt.result = co_await std::move(building);
    } catch (const MaskBuildFailure &failure) {
        attempt.failure = QString::fromUtf8(failure.what());
    }
    co_return attempt;
}

BuildRun build(const QString &project, const QString &root, std::optional<Json> options = std::nullopt,
               std::optional<QString> *failure = nullptr)
{
    BuildRun run;
    const std::function<void(const QString &)> log = [&run](const QString &line) { run.log << line; };
    const BuildAttempt attempt = QCoro::waitFor(attemptBuild(project, log, root, std::move(options)));
    run.result = attempt.result;
    if (failure)
        *failure = attempt.failure;
    else if (attempt.failure)
        qWarning("unexpected build failure: %s", qPrintable(*attempt.failure));
    return run;
}

} // namespace

class TestTrainingMasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copiesNormalisesAndReuses();
    void changesForceRebuild_data();
    void changesForceRebuild();
    void ffmpegFailureLeavesPlainCopies();
    void normalisesInAnyFolderName_data();
    void normalisesInAnyFolderName();
    void failures_data();
    void failures();
    void takesOverEngineMasksWhenNoWorkingOnes();
    void sphericalModelFolder();
    void cutViewProjectCutsMasksAsItsViews();
    void cutViewMasksTakeTheModelsNames_data();
    void cutViewMasksTakeTheModelsNames();
    void sphericalProjectKeepsFoldersApart();
    void masksOfLeftOutPanoramasAreSkipped_data();
    void masksOfLeftOutPanoramasAreSkipped();

private:
    // colmap/images/x/a.jpg and x/b.jpg (40x30) with working masks of the same size.
    QString project(const QString &name);
    // A folder of its own for the current data row: `prefix` and the row's name.
    QString rowFolder(const QString &prefix) const;

    std::unique_ptr<QTemporaryDir> _root;
};

void TestTrainingMasks::initTestCase()
{
    ZORV_REQUIRE_TOOLS("ffmpeg");
    _root = std::make_unique<QTemporaryDir>();
}

QString TestTrainingMasks::project(const QString &name)
{
    const QString p = _root->filePath(name);
    for (const QString &frame : {u"x/a.jpg"_s, u"x/b.jpg"_s}) {
        if (!saveImage(photo(40, 30), TrainingMaskService::imagesDir(p) + u'/' + frame, "JPG")
            || !saveImage(borderMask(40, 30), TrainingMaskService::maskInputDir(p) + u'/' + frame + u".png"_s, "PNG"))
            return {};
    }
    return p;
}

QString TestTrainingMasks::rowFolder(const QString &prefix) const
{
    return _root->filePath(prefix + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
}

void TestTrainingMasks::copiesNormalisesAndReuses()
{
    const QString p = project(u"copy"_s);
    QVERIFY(!p.isEmpty());
    const BuildRun first = build(p, TrainingMaskService::maskInputDir(p));
    QCOMPARE(first.result, (MaskBuildResult{2, /*undistorted=*/false, /*normalized=*/true, /*reused=*/false}));
    QVERIFY(first.log.contains(u"🎭 Masks already line up with the training images"_s));

    // Grey 128 became black, 129 white, in an 8-bit grey PNG named after the training image.
    const QImage made(TrainingMaskService::engineMaskDir(p) + u"/x/a.jpg.png"_s);
    QCOMPARE(made.size(), QSize(40, 30));
    QVERIFY(made.isGrayscale());
    QCOMPARE(qGray(made.pixel(0, 0)), 0);
    QCOMPARE(qGray(made.pixel(19, 29)), 0);
    QCOMPARE(qGray(made.pixel(20, 0)), 255);
    QCOMPARE(qGray(made.pixel(39, 29)), 255);
    QVERIFY(QDir(TrainingMaskService::engineMaskDir(p) + u"/x"_s).entryList({u"*.tmp.png"_s}, QDir::Files).isEmpty());

    const std::optional<Json> record = readJsonFile(TrainingMaskService::buildRecordPath(p));
    QVERIFY(record);
    QStringList keys;
    for (auto it = record->begin(); it != record->end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, (QStringList{u"signature"_s, u"count"_s, u"undistorted"_s, u"normalized"_s, u"skipped"_s, u"unmatched"_s}));
    QCOMPARE(QString::fromStdString((*record)["signature"].get<std::string>()),
             TrainingMaskService::buildSignature(p, TrainingMaskService::maskInputDir(p), std::nullopt));

    // Nothing changed: the masks stay as built, and the reuse is logged.
    const QDateTime builtAt = QFileInfo(TrainingMaskService::engineMaskDir(p) + u"/x/a.jpg.png"_s).lastModified();
    const BuildRun second = build(p, TrainingMaskService::maskInputDir(p));
    QCOMPARE(second.result, (MaskBuildResult{2, false, true, /*reused=*/true}));
    QCOMPARE(second.log, QStringList{u"♻️ Reusing 2 training masks (nothing changed since the last run)"_s});
    QCOMPARE(QFileInfo(TrainingMaskService::engineMaskDir(p) + u"/x/a.jpg.png"_s).lastModified(), builtAt);
}

void TestTrainingMasks::changesForceRebuild_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a mask touched") << u"touch"_s;
    QTest::newRow("an image added") << u"image"_s;
    QTest::newRow("an engine mask deleted by hand") << u"delete"_s;
    QTest::newRow("other undistorter options") << u"options"_s;
    QTest::newRow("the record damaged") << u"record"_s;
    // An older version's record does not say which masks it skipped: a reuse could not name them.
    QTest::newRow("a record without what it skipped") << u"older"_s;
}

void TestTrainingMasks::changesForceRebuild()
{
    QFETCH(QString, change);
    const QString p = project(u"change-"_s + change);
    const QString root = TrainingMaskService::maskInputDir(p);
    QVERIFY(!build(p, root).result.reused);
    std::optional<Json> options;
    if (change == u"touch") {
        QFile mask(root + u"/x/a.jpg.png"_s);
        QVERIFY(mask.open(QIODevice::ReadWrite));
        QVERIFY(mask.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    } else if (change == u"image") {
        QVERIFY(saveImage(photo(40, 30), TrainingMaskService::imagesDir(p) + u"/x/c.jpg"_s, "JPG"));
    } else if (change == u"delete") {
        QVERIFY(QFile::remove(TrainingMaskService::engineMaskDir(p) + u"/x/b.jpg.png"_s));
    } else if (change == u"options") {
        options = Json::object({{"max_image_size", "2000"}});
    } else if (change == u"older") {
        std::optional<Json> record = readJsonFile(TrainingMaskService::buildRecordPath(p));
        QVERIFY(record && record->erase("skipped") == 1 && record->erase("unmatched") == 1);
        QVERIFY(writeFile(TrainingMaskService::buildRecordPath(p), dumpJson(*record, -1)));
    } else {
        QVERIFY(writeFile(TrainingMaskService::buildRecordPath(p), "{\"signature\":"));
    }
    const BuildRun again = build(p, root, options);
    QVERIFY2(!again.result.reused, qPrintable(again.log.join(u'\n')));
    QCOMPARE(again.result.count, 2);
    QVERIFY(QFileInfo::exists(TrainingMaskService::engineMaskDir(p) + u"/x/b.jpg.png"_s));
}

void TestTrainingMasks::ffmpegFailureLeavesPlainCopies()
{
    const QString p = project(u"ffmpeg-fails"_s);
    const QString root = TrainingMaskService::maskInputDir(p);
    // A mask ffmpeg cannot read; its header cannot be read either, so the line-up test skips it.
    QVERIFY(saveImage(photo(40, 30), TrainingMaskService::imagesDir(p) + u"/x/z.jpg"_s, "JPG"));
    QVERIFY(writeFile(root + u"/x/z.jpg.png"_s, "not a picture"));

    const BuildRun run = build(p, root);
    QCOMPARE(run.result, (MaskBuildResult{3, false, /*normalized=*/false, false}));
    QVERIFY(std::any_of(run.log.begin(), run.log.end(), [](const QString &line) {
        return line.startsWith(u"⚠️ Could not clean up the mask images (ffmpeg): "_s);
    }));
    // Every engine mask is its source as it was, the converted ones included.
    for (const QString &name : {u"x/a.jpg.png"_s, u"x/b.jpg.png"_s, u"x/z.jpg.png"_s})
        QCOMPARE(readFile(TrainingMaskService::engineMaskDir(p) + u'/' + name), readFile(root + u'/' + name));
    QVERIFY(QDir(TrainingMaskService::engineMaskDir(p) + u"/x"_s).entryList({u"*.tmp.png"_s}, QDir::Files).isEmpty());
    QCOMPARE(jsonBool(*readJsonFile(TrainingMaskService::buildRecordPath(p)), "normalized", true), false);
}

void TestTrainingMasks::normalisesInAnyFolderName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("a%d") << u"a%d"_s;
    QTest::newRow("b%05d") << u"b%05d"_s;
    QTest::newRow("percent sign alone") << u"100% done"_s;
}

// ffmpeg reads "%d" in a name as a frame number; the project's folder is a literal name all the same.
void TestTrainingMasks::normalisesInAnyFolderName()
{
    QFETCH(QString, folder);
    const QString p = project(folder + u"/project"_s);
    QVERIFY(!p.isEmpty());
    const BuildRun run = build(p, TrainingMaskService::maskInputDir(p));
    QVERIFY2(run.result.normalized, qPrintable(run.log.join(u'\n')));
    QCOMPARE(run.result.count, 2);
    for (const QString &name : {u"/x/a.jpg.png"_s, u"/x/b.jpg.png"_s}) {
        const QImage made(TrainingMaskService::engineMaskDir(p) + name);
        QCOMPARE(made.size(), QSize(40, 30));
        QVERIFY(made.isGrayscale());
        QCOMPARE(qGray(made.pixel(19, 0)), 0);
        QCOMPARE(qGray(made.pixel(20, 0)), 255);
    }
    QVERIFY(QDir(TrainingMaskService::engineMaskDir(p) + u"/x"_s).entryList({u"*.tmp.png"_s}, QDir::Files).isEmpty());
    QCOMPARE(QDir(_root->filePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"project"_s});
}

void TestTrainingMasks::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty mask set") << u"empty-set"_s << u"training_mask_none_found"_s;
    QTest::newRow("no working masks and none in colmap/masks") << u"no-working"_s << u"training_mask_none_found"_s;
    QTest::newRow("sizes differ and no distorted model") << u"sizes"_s << u"training_mask_no_distortion_data"_s;
}

void TestTrainingMasks::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, key);
    const QString p = project(u"fail-"_s + setup);
    QString root = TrainingMaskService::maskInputDir(p);
    // An earlier build's engine mask, which a failure before the build must leave alone.
    QVERIFY(writeFile(TrainingMaskService::engineMaskDir(p) + u"/old.png"_s, "old"));
    if (setup == u"empty-set") {
        root = MaskSets::masksDir(p, u"20250102_030405"_s);
        QVERIFY(QDir().mkpath(root));
    } else if (setup == u"no-working") {
        QVERIFY(QDir(root).removeRecursively());
        QVERIFY(QFile::remove(TrainingMaskService::engineMaskDir(p) + u"/old.png"_s));
    } else {
        QVERIFY(saveImage(borderMask(20, 15), root + u"/x/a.jpg.png"_s, "PNG"));
    }
    std::optional<QString> failure;
    build(p, root, std::nullopt, &failure);
    QCOMPARE(failure, std::optional(Translations::text(key)));
    QVERIFY(Translations::text(key) != key);  // the sentence exists
    if (setup != u"no-working")
        QCOMPARE(readFile(TrainingMaskService::engineMaskDir(p) + u"/old.png"_s), QByteArray("old"));
}

void TestTrainingMasks::takesOverEngineMasksWhenNoWorkingOnes()
{
    const QString p = project(u"take-over"_s);
    const QString working = TrainingMaskService::maskInputDir(p);
    QVERIFY(QDir(working).removeRecursively());
    QVERIFY(saveImage(borderMask(40, 30), TrainingMaskService::engineMaskDir(p) + u"/x/a.jpg.png"_s, "PNG"));

    const BuildRun run = build(p, working);
    QVERIFY(run.log.contains(u"🎭 Using 1 masks already in colmap/masks"_s));
    QCOMPARE(run.result, (MaskBuildResult{1, false, true, false}));
    QVERIFY(QFileInfo::exists(working + u"/x/a.jpg.png"_s));
    QCOMPARE(qGray(QImage(TrainingMaskService::engineMaskDir(p) + u"/x/a.jpg.png"_s).pixel(0, 0)), 0);
}

void TestTrainingMasks::sphericalModelFolder()
{
    const QString p = _root->filePath(u"spherical"_s);
    QCOMPARE(TrainingMaskService::sphericalSparseDir(p), std::nullopt);
    for (const QString &name : {u"0"_s, u"2"_s, u"10"_s, u"9x"_s, u"007"_s})
        QVERIFY(QDir().mkpath(p + u"/colmap/panorama/sparse/"_s + name));
    QCOMPARE(TrainingMaskService::sphericalSparseDir(p), p + u"/colmap/panorama/sparse/10"_s);
    QVERIFY(QDir(p + u"/colmap/panorama/sparse/10"_s).removeRecursively());
    // Compared as numbers, named as on disk.
    QCOMPARE(TrainingMaskService::sphericalSparseDir(p), p + u"/colmap/panorama/sparse/007"_s);
}

namespace {

// A grey panorama (or its mask: white, or black on the object) with a red object where `object`
// covers it, in fractions of the width and height.
QImage panoramaWith(const QRectF &object, bool mask)
{
    const QSize size(256, 128);
    QImage image(size, mask ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    const QRect pixels(qRound(object.x() * size.width()), qRound(object.y() * size.height()),
                       qRound(object.width() * size.width()), qRound(object.height() * size.height()));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const bool on = pixels.contains(x, y);
            image.setPixel(x, y, mask ? (on ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
                                      : (on ? qRgb(220, 30, 30) : qRgb(128, 128, 128)));
        }
    }
    return mask ? image.convertToFormat(QImage::Format_Grayscale8) : image;
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 150 && qGreen(pixel) < 100 && qBlue(pixel) < 100;
}

} // namespace

// A 360 project aligned through cut views: the model in colmap/panorama/sparse holds the views, not
// the panoramas. Each panorama's mask is cut into the same views as the panorama, so on every view
// the mask covers the object where the image shows it; two panoramas of one name in two folders
// keep their own masks, and a panorama without a mask gives its views none.
void TestTrainingMasks::cutViewProjectCutsMasksAsItsViews()
{
    const QString p = _root->filePath(u"cut-views"_s);
    const QString input = TrainingMaskService::inputDir(p);
    // The object ahead and below the horizon in one, behind in the other: views 0 and 2 see them.
    const QList<std::pair<QString, QRectF>> panoramas{{u"a/pano.jpg"_s, QRectF(0.42, 0.6, 0.16, 0.2)},
                                                      {u"b/pano.jpg"_s, QRectF(0.0, 0.6, 0.08, 0.2)},
                                                      {u"c.jpg"_s, QRectF(0.42, 0.6, 0.16, 0.2)}};
    std::vector<CutPanorama> model;
    QList<PipelineStep> cutting;
    for (const auto &[name, object] : panoramas) {
        QVERIFY(saveImage(panoramaWith(object, /*mask=*/false), input + u'/' + name, "JPG"));
        if (name != u"c.jpg"_s)
            QVERIFY(saveImage(panoramaWith(object, /*mask=*/true),
                              TrainingMaskService::maskInputDir(p) + u'/' + name + u".png"_s, "PNG"));
        cutting << Panorama360V2PreprocessingService::viewCuttingStep(input, TrainingMaskService::imagesDir(p), name);
        model.push_back({name, QVector3D(float(model.size()), 0, 0), {}});
    }
    // The views as the alignment cut them, and its model of them.
    ToolPipeline pipeline(testCommands());
    QVERIFY(QCoro::waitFor(pipeline.runSteps(cutting, [](const QString &) {})).ok);
    QVERIFY(cutViewModel(model).write(p + u"/colmap/panorama/sparse/0"_s));
    QVERIFY(cutViewModel(model).write(p + u"/colmap/sparse/0"_s));

    std::optional<QString> failure;
    const BuildRun run = build(p, TrainingMaskService::maskInputDir(p), std::nullopt, &failure);
    QVERIFY2(!failure, qPrintable(failure.value_or(QString()) + u'\n' + run.log.join(u'\n')));
    QCOMPARE(run.result, (MaskBuildResult{16, /*undistorted=*/true, /*normalized=*/true, /*reused=*/false}));

    for (const auto &[name, object] : panoramas) {
        int viewsWithObject = 0;
        for (const PanoramaRigViews::View &view : PanoramaRigViews::kViews) {
            const QString viewName = PanoramaViewAlignment::cutViewName(name, view.index);
            const QString maskPath = TrainingMaskService::engineMaskDir(p) + u'/' + viewName + u".png"_s;
            if (name == u"c.jpg"_s) {
                QVERIFY2(!QFileInfo::exists(maskPath), qPrintable(maskPath));
                continue;
            }
            const QImage image(TrainingMaskService::imagesDir(p) + u'/' + viewName);
            const QImage mask(maskPath);
            QVERIFY2(!image.isNull() && !mask.isNull(), qPrintable(viewName));
            QCOMPARE(mask.size(), image.size());
            QVERIFY(mask.isGrayscale());
            int red = 0, black = 0, both = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const bool onObject = isRed(image.pixel(x, y));
                    const bool masked = qGray(mask.pixel(x, y)) < 128;
                    red += onObject;
                    black += masked;
                    both += onObject && masked;
                }
            }
            if (red < 20) {
                QVERIFY2(black <= red + 10, qPrintable(u"%1: %2 masked pixels off the object"_s.arg(viewName).arg(black)));
                continue;
            }
            ++viewsWithObject;
            // The object's rim is a blend of red and grey in both cuts: the mask keeps inside it
            // and covers most of it.
            QVERIFY2(both >= 0.95 * black && both >= 0.8 * red,
                     qPrintable(u"%1: %2 object pixels, %3 masked, %4 of them on the object"_s.arg(viewName)
                                    .arg(red).arg(black).arg(both)));
        }
        if (name != u"c.jpg"_s)
            QVERIFY2(viewsWithObject >= 1, qPrintable(name));
    }
    QVERIFY(!QFileInfo::exists(TrainingMaskService::workDir(p)));
}

void TestTrainingMasks::cutViewMasksTakeTheModelsNames_data()
{
    // The inputs (each with its mask), how the model and colmap/images name the views (older:
    // "<dir>/<stem>_view<k>.jpg", as alignments made before view names kept the extension), a view
    // whose image is not in colmap/images, and the failure's key and names; none: success.
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<bool>("older");
    QTest::addColumn<QString>("missingImage");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("names");
    QTest::addRow("views of today's names")
        << QStringList{u"a/pano.jpg"_s} << false << QString() << QString() << 0 << QString();
    QTest::addRow("views of older names get their panorama's masks")
        << QStringList{u"a/pano.jpg"_s} << true << QString() << QString() << 0 << QString();
    QTest::addRow("older names two panoramas share")
        << QStringList{u"a/pano.jpg"_s, u"a/pano.png"_s} << true << QString() << u"training_mask_views_unmatched"_s << 8
        << u"a/pano_view0.jpg, a/pano_view1.jpg, a/pano_view2.jpg, …"_s;
    QTest::addRow("a view whose image is not there")
        << QStringList{u"a/pano.jpg"_s} << false << u"a/pano.jpg_view3.jpg"_s << u"training_mask_images_missing"_s << 1
        << u"a/pano.jpg_view3.jpg"_s;
}

// Every view of a cut-view model gets the mask cut from its panorama's under the name the model
// gives it, older names included; a view no mask can be told for, or a mask for a view whose image
// is not there, fails the build with its reason rather than leaving training without the masks.
void TestTrainingMasks::cutViewMasksTakeTheModelsNames()
{
    QFETCH(QStringList, inputs);
    QFETCH(bool, older);
    QFETCH(QString, missingImage);
    QFETCH(QString, key);
    QFETCH(int, count);
    QFETCH(QString, names);
    const QString p = rowFolder(u"model-names-"_s);
    const QString input = TrainingMaskService::inputDir(p);
    const QString images = TrainingMaskService::imagesDir(p);
    const QString cut = p + u"/cut"_s;
    QList<PipelineStep> cutting;
    for (const QString &name : std::as_const(inputs)) {
        QVERIFY(saveImage(panoramaWith(QRectF(0.42, 0.6, 0.16, 0.2), /*mask=*/false), input + u'/' + name, "JPG"));
        QVERIFY(saveImage(panoramaWith(QRectF(0.42, 0.6, 0.16, 0.2), /*mask=*/true),
                          TrainingMaskService::maskInputDir(p) + u'/' + name + u".png"_s, "PNG"));
    }
    // The views of the first input as the alignment cut them, under the model's names.
    const QString first = inputs.first();
    cutting << Panorama360V2PreprocessingService::viewCuttingStep(input, cut, first);
    ToolPipeline pipeline(testCommands());
    QVERIFY(QCoro::waitFor(pipeline.runSteps(cutting, [](const QString &) {})).ok);
    const auto modelName = [&](int view) {
        return older ? first.chopped(4) + u"_view"_s + QString::number(view) + u".jpg"_s
                     : PanoramaViewAlignment::cutViewName(first, view);
    };
    std::vector<CutPanorama> panoramas{{first, QVector3D(), {}}};
    SparseModel model = cutViewModel(panoramas);
    QStringList views;
    for (int view = 0; view < 8; ++view) {
        model.images[size_t(view)].name = modelName(view);
        views << modelName(view);
        if (modelName(view) == missingImage)
            continue;
        QVERIFY(QDir().mkpath(QFileInfo(images + u'/' + modelName(view)).absolutePath()));
        QVERIFY(QFile::rename(cut + u'/' + PanoramaViewAlignment::cutViewName(first, view), images + u'/' + modelName(view)));
    }
    QVERIFY(model.write(p + u"/colmap/panorama/sparse/0"_s));
    QVERIFY(model.write(p + u"/colmap/sparse/0"_s));

    std::optional<QString> failure;
    const BuildRun run = build(p, TrainingMaskService::maskInputDir(p), std::nullopt, &failure);
    if (!key.isEmpty()) {
        QCOMPARE(failure, std::optional(Translations::text(key, {{u"count"_s, QString::number(count)}, {u"names"_s, names}})));
        QVERIFY(Translations::text(key) != key);
        QVERIFY(!QFileInfo::exists(TrainingMaskService::buildRecordPath(p)));
        return;
    }
    QVERIFY2(!failure, qPrintable(failure.value_or(QString()) + u'\n' + run.log.join(u'\n')));
    QCOMPARE(run.result.count, 8);
    const QString engine = TrainingMaskService::engineMaskDir(p);
    QStringList written = TrainingMaskService::listRelative(engine, TrainingMaskService::maskExtensions());
    written.sort();
    QStringList expected;
    for (const QString &view : std::as_const(views))
        expected << view + u".png"_s;
    expected.sort();
    QCOMPARE(written, expected);
    // Each is its own view's mask: the object seen ahead and below in view 0 (and its neighbours),
    // not behind in view 2.
    for (int view = 0; view < 8; ++view) {
        const QImage image(images + u'/' + modelName(view));
        const QImage mask(engine + u'/' + modelName(view) + u".png"_s);
        QCOMPARE(mask.size(), image.size());
        int red = 0, masked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                red += isRed(image.pixel(x, y));
                masked += qGray(mask.pixel(x, y)) < 128;
            }
        }
        QVERIFY2(std::abs(masked - red) <= std::max(10, red / 4),
                 qPrintable(u"%1: %2 object pixels, %3 masked"_s.arg(modelName(view)).arg(red).arg(masked)));
    }
}

// A spherical model names its panoramas with their folders: the cubemap converter finds each mask
// under the same name, so panoramas of one name in two folders keep their own masks. A panorama the
// mapper did not register has no views: its mask is skipped, and the log says so.
void TestTrainingMasks::sphericalProjectKeepsFoldersApart()
{
    // The tools folder with the real cubemap converter.
    const TestProfile profile;
    QVERIFY(installToolStandIn(u"cubemap/pano_cubemap"_s, u"pano_cubemap"_s));
    const QString p = _root->filePath(u"spherical-folders"_s);
    const QList<std::pair<QString, QRectF>> panoramas{{u"a/pano.jpg"_s, QRectF(0.42, 0.45, 0.16, 0.1)},
                                                      {u"b/pano.jpg"_s, QRectF(0.0, 0.45, 0.08, 0.1)}};
    SparseModel spherical;
    spherical.cameras = QByteArray(8, '\0');
    for (const auto &[name, object] : panoramas) {
        QVERIFY(saveImage(panoramaWith(object, /*mask=*/false), TrainingMaskService::inputDir(p) + u'/' + name, "JPG"));
        QVERIFY(saveImage(panoramaWith(object, /*mask=*/true),
                          TrainingMaskService::maskInputDir(p) + u'/' + name + u".png"_s, "PNG"));
        SparseModel::Image panorama;
        panorama.id = quint32(spherical.images.size() + 1);
        panorama.rotation = {1, 0, 0, 0};
        panorama.cameraId = 1;
        panorama.name = name;
        spherical.images.push_back(panorama);
    }
    QVERIFY(saveImage(panoramaWith(QRectF(0.42, 0.45, 0.16, 0.1), /*mask=*/false),
                      TrainingMaskService::inputDir(p) + u"/c/unregistered.jpg"_s, "JPG"));
    QVERIFY(saveImage(panoramaWith(QRectF(0.42, 0.45, 0.16, 0.1), /*mask=*/true),
                      TrainingMaskService::maskInputDir(p) + u"/c/unregistered.jpg.png"_s, "PNG"));
    QVERIFY(spherical.write(p + u"/colmap/panorama/sparse/0"_s));
    // The training views, as the alignment's conversion left them.
    CubemapConversionService conversion(testCommands());
    QVERIFY(QCoro::waitFor(conversion.runCubemapConversion([](const QString &) {}, p + u"/colmap"_s,
                                                           TrainingMaskService::inputDir(p),
                                                           p + u"/colmap/panorama/sparse/0"_s)));

    std::optional<QString> failure;
    const BuildRun run = build(p, TrainingMaskService::maskInputDir(p), std::nullopt, &failure);
    QVERIFY2(!failure, qPrintable(failure.value_or(QString()) + u'\n' + run.log.join(u'\n')));
    QCOMPARE(run.result, (MaskBuildResult{12, /*undistorted=*/true, /*normalized=*/true, /*reused=*/false,
                                          /*skipped=*/{u"c/unregistered.jpg"_s}, /*unmatched=*/{}}));
    QVERIFY2(run.log.contains(u"🎭 Skipped the masks of panoramas the alignment left out (1): c/unregistered.jpg"_s),
             qPrintable(run.log.join(u'\n')));
    // Each object is on the horizon, ahead in one panorama and behind in the other.
    const auto masked = [&p](const QString &face) {
        const QImage mask(TrainingMaskService::engineMaskDir(p) + u'/' + face + u".png"_s);
        int black = 0;
        for (int y = 0; y < mask.height(); ++y)
            for (int x = 0; x < mask.width(); ++x)
                black += qGray(mask.pixel(x, y)) < 128;
        return mask.isNull() ? -1 : black;
    };
    QVERIFY(masked(u"a/pano_front.jpg"_s) > 20);
    QCOMPARE(masked(u"a/pano_back.jpg"_s), 0);
    QVERIFY(masked(u"b/pano_back.jpg"_s) > 20);
    QCOMPARE(masked(u"b/pano_front.jpg"_s), 0);
}

void TestTrainingMasks::masksOfLeftOutPanoramasAreSkipped_data()
{
    // Two panoramas of which the alignment kept a.jpg. How the mapper's model holds the
    // others (dropped: every view registered, its views not meeting at one centre; one view: a
    // single view registered; none: not registered), which panoramas have a mask, and the skipped
    // ones the log names; an empty list of kept masks: the build fails with `key`.
    QTest::addColumn<QString>("inMapperModel");
    QTest::addColumn<QStringList>("masked");
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QString>("key");
    const QStringList all{u"set/a.jpg"_s, u"set/c.jpg"_s};
    QTest::addRow("a dropped panorama's views are in the mapper's model")
        << u"dropped"_s << all << QStringList{u"set/c.jpg"_s} << QString();
    QTest::addRow("a panorama with one registered view")
        << u"one view"_s << all << QStringList{u"set/c.jpg"_s} << QString();
    QTest::addRow("a panorama the mapper did not register")
        << u"none"_s << all << QStringList{u"set/c.jpg"_s} << QString();
    QTest::addRow("every masked panorama left out")
        << u"dropped"_s << QStringList{u"set/c.jpg"_s} << QStringList{u"set/c.jpg"_s}
        << u"training_mask_only_left_out"_s;
}

// A 360 project whose cut-view alignment left a panorama out: the alignment took its views out of
// the model training reads and out of colmap/images, while the mapper's own model may still hold
// them. The masks are cut for the views training reads, and the left-out panorama's mask is
// skipped with a line naming it, and so is a mask named for a panorama the project does not have;
// run again, the reused build names them again. With nothing else masked, the build fails saying
// which masks could not be used, not that the images are missing.
void TestTrainingMasks::masksOfLeftOutPanoramasAreSkipped()
{
    QFETCH(QString, inMapperModel);
    QFETCH(QStringList, masked);
    QFETCH(QStringList, skipped);
    QFETCH(QString, key);
    const QString p = rowFolder(u"left-out-"_s);
    const QString input = TrainingMaskService::inputDir(p);
    const QString images = TrainingMaskService::imagesDir(p);
    const QRectF object(0.42, 0.6, 0.16, 0.2);
    const QStringList all{u"set/a.jpg"_s, u"set/c.jpg"_s};
    std::vector<CutPanorama> mapped;
    QList<PipelineStep> cutting;
    for (const QString &name : all) {
        QVERIFY(saveImage(panoramaWith(object, /*mask=*/false), input + u'/' + name, "JPG"));
        if (masked.contains(name))
            QVERIFY(saveImage(panoramaWith(object, /*mask=*/true),
                              TrainingMaskService::maskInputDir(p) + u'/' + name + u".png"_s, "PNG"));
        cutting << Panorama360V2PreprocessingService::viewCuttingStep(input, images, name);
        CutPanorama panorama{name, QVector3D(float(mapped.size()), 0, 0), {}};
        if (name == u"set/c.jpg"_s) {
            if (inMapperModel == u"none")
                continue;
            if (inMapperModel == u"one view")
                panorama.registered = {3};
            else
                panorama.offsets = {{4, QVector3D(0, 0, 2)}, {5, QVector3D(0, 0, 2)}};
        }
        mapped.push_back(panorama);
    }
    const QString stray = u"set/gone.jpg.png"_s;
    if (key.isEmpty())
        QVERIFY(saveImage(panoramaWith(object, /*mask=*/true), TrainingMaskService::maskInputDir(p) + u'/' + stray, "PNG"));
    ToolPipeline pipeline(testCommands());
    QVERIFY(QCoro::waitFor(pipeline.runSteps(cutting, [](const QString &) {})).ok);
    // What the alignment leaves: the mapper's model as it was, and the kept panoramas' views alone
    // in the model training reads and in colmap/images.
    const SparseModel mapper = cutViewModel(mapped);
    QVERIFY(mapper.write(p + u"/colmap/panorama/sparse/0"_s));
    QVERIFY(mapper.without([](const SparseModel::Image &image) {
                      return PanoramaViewAlignment::cutViewBase(image.name) == u"set/c.jpg"_s;
                  }).write(p + u"/colmap/sparse/0"_s));
    for (int view = 0; view < 8; ++view)
        QVERIFY(QFile::remove(images + u'/' + PanoramaViewAlignment::cutViewName(u"set/c.jpg"_s, view)));

    std::optional<QString> failure;
    const BuildRun run = build(p, TrainingMaskService::maskInputDir(p), std::nullopt, &failure);
    if (!key.isEmpty()) {
        QCOMPARE(failure, std::optional(Translations::text(key, {{u"count"_s, QString::number(skipped.size())},
                                                                 {u"names"_s, skipped.join(u", "_s)}})));
        QVERIFY(Translations::text(key) != key);
        QVERIFY(!QFileInfo::exists(TrainingMaskService::buildRecordPath(p)));
        return;
    }
    QVERIFY2(!failure, qPrintable(failure.value_or(QString()) + u'\n' + run.log.join(u'\n')));
    const QString skippedLine = u"🎭 Skipped the masks of panoramas the alignment left out (%1): %2"_s
                                    .arg(skipped.size()).arg(skipped.join(u", "_s));
    const QString strayLine = u"🎭 Not used: masks that match no panorama in colmap/input (1): "_s + stray;
    QVERIFY2(run.log.contains(skippedLine), qPrintable(run.log.join(u'\n')));
    QVERIFY2(run.log.contains(strayLine), qPrintable(run.log.join(u'\n')));
    // A mask for every view training reads, and for nothing else.
    QStringList expected;
    for (int view = 0; view < 8; ++view)
        expected << PanoramaViewAlignment::cutViewName(u"set/a.jpg"_s, view) + u".png"_s;
    QStringList written = TrainingMaskService::listRelative(TrainingMaskService::engineMaskDir(p),
                                                            TrainingMaskService::maskExtensions());
    written.sort();
    QCOMPARE(written, expected);
    QCOMPARE(run.result, (MaskBuildResult{8, /*undistorted=*/true, /*normalized=*/true, /*reused=*/false, skipped, {stray}}));

    const BuildRun again = build(p, TrainingMaskService::maskInputDir(p), std::nullopt, &failure);
    QVERIFY(!failure);
    QCOMPARE(again.result, (MaskBuildResult{8, true, true, /*reused=*/true, skipped, {stray}}));
    QCOMPARE(again.log, (QStringList{u"♻️ Reusing 8 training masks (nothing changed since the last run)"_s, strayLine,
                                     skippedLine}));
}

QTEST_GUILESS_MAIN(TestTrainingMasks)
#include "tst_training_masks.moc"
