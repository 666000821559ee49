/*
 * Runs the external panorama-to-cubemap converter and judges the result by the files it left, not
 * by its exit code alone. A run checks that both input folders exist, starts the tool through the
 * tracked runner of the base class, and then compares the output with the image names in the model
 * on a pool thread. The start time noted before the tool runs goes into that comparison, where it
 * tells fresh files from those of an earlier run. Callers get a plain bool; the reasons go to the
 * log.
 */
#include "alignment/cubemap_conversion_service.h"

#include "alignment/colmap_preprocessing_service.h"
#include "alignment/panorama_model_check.h"
#include "core/file_util.h"
#include "system/tool_paths.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QtConcurrent>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

QString converterFileName()
{
#ifdef Q_OS_WIN
    return u"pano_cubemap.exe"_s;
#else
    return u"pano_cubemap"_s;
#endif
}

QString platformName()
{
#ifdef Q_OS_WIN
    return u"Windows"_s;
#else
    return u"Linux"_s;
#endif
}

} // namespace

CubemapConversionService::CubemapConversionService(CommandService &commands, QObject *parent)
    : CancellableToolRun(commands, parent)
{
}

QString CubemapConversionService::converterPath()
{
    return ToolPaths::toolsFolder() + u"/"_s + converterFileName();
}

QStringList CubemapConversionService::converterArguments(const QString &outputFolder, const QString &panoramaFolder,
                                                         const QString &sphericalModelFolder)
{
    // The angle is fixed: at 90° the six faces of a cube meet edge to edge and leave no gap.
    return {u"--pano_image_dir"_s, panoramaFolder, u"--spherical_sparse_dir"_s, sphericalModelFolder,
            u"--output_dir"_s, outputFolder, u"--fov"_s, u"90.0"_s};
}

QCoro::Task<bool> CubemapConversionService::runCubemapConversion(LineSink log, QString outputFolder,
                                                                 QString panoramaFolder, QString sphericalModelFolder)
{
    // A cancel left over from an earlier run would make runConverter answer false even on exit
    // code 0.
    resetCancelState();
    if (!QFileInfo::exists(panoramaFolder)) {
        log(u"❌ Cubemap: pano image dir not found: "_s + panoramaFolder);
        co_return false;
    }
    if (!QFileInfo::exists(sphericalModelFolder)) {
        log(u"❌ Cubemap: spherical sparse dir not found: "_s + sphericalModelFolder);
        co_return false;
    }
    const QStringList arguments = converterArguments(outputFolder, panoramaFolder, sphericalModelFolder);
    // File systems stamp times coarsely (FAT to 2 s, Linux to the kernel's tick): the run's start is
    // taken that much early. No earlier conversion ends so shortly before the next begins.
    const QDateTime runStart = QDateTime::currentDateTimeUtc().addSecs(-2);
    if (!co_await runConverter(arguments, log))
        co_return false;
    // Exit code 0 is checked against what the training engine will read, off this thread: the
    // model's images are read, and each of its views looked at.
    QFuture<QString> checking = QtConcurrent::run(&CubemapConversionService::missingOutput, outputFolder, runStart);
    // An empty text means nothing is missing. Otherwise the text is worded to complete the log
    // sentence begun here.
    if (const QString missing = co_await checking; !missing.isEmpty()) {
        log(u"❌ Cubemap Conversion exited with code 0 but "_s + missing);
        co_return false;
    }
    co_return true;
}

QString CubemapConversionService::missingOutput(const QString &outputFolder, const QDateTime &writtenSince)
{
    // An invalid `writtenSince`, the default, switches the age test off, so output can also be
    // checked when the start of its run is not known.
    const auto writtenBefore = [&writtenSince](const QFileInfo &file) {
        return writtenSince.isValid() && file.lastModified() < writtenSince;
    };
    // largestModel answers a bare folder name and picks by the size of images.bin, so a name
    // implies that file; cameras.bin needs its own test below.
    const QString model = ColmapPreprocessingService::largestModel(outputFolder + u"/sparse"_s);
    const QString images = outputFolder + u"/images"_s;
    if (!QFileInfo(images).isDir() || model.isEmpty()
        || !QFileInfo::exists(outputFolder + u"/sparse/"_s + model + u"/cameras.bin"_s))
        return u"left no views and model in "_s + outputFolder;
    const QString modelFolder = outputFolder + u"/sparse/"_s + model;
    // The model's age comes before its contents: an old model would list the earlier run's views,
    // and the loop below would compare the folder with the wrong names.
    if (writtenBefore(QFileInfo(modelFolder + u"/images.bin"_s)))
        return u"left the model of an earlier run in sparse/"_s + model;
    QStringList views;
    try {
        views = SparseModel::readImageNames(modelFolder);
    } catch (const std::exception &e) {
        return u"left a model that cannot be read in sparse/"_s + model + u": "_s + QString::fromUtf8(e.what());
    }
    if (views.empty())
        return u"left a model without views in sparse/"_s + model;
    // A converter that misread a folder name writes its views somewhere else and still exits 0;
    // one whose ffmpeg wrote nothing leaves an earlier run's views where this run's should be.
    QStringList absent;
    QStringList earlier;
    for (const QString &view : std::as_const(views)) {
        // View names come out of the model file and may contain folders. One that leads outside
        // the images folder counts as absent even if a file exists there.
        const QString path = images + u"/"_s + view;
        const QFileInfo file(path);
        if (!isInsideFolder(images, path) || !file.isFile())
            absent << view;
        else if (writtenBefore(file))
            earlier << view;
    }
    const QString count = u" of "_s + QString::number(views.size());
    // Absent views are reported ahead of old ones, with the first name as example: 3 missing out
    // of 600 reads "3 of 600 views its model names are not in ...".
    if (!absent.isEmpty())
        return QString::number(absent.size()) + count + u" views its model names are not in "_s + images
               + u" (first: "_s + absent.first() + u")"_s;
    if (!earlier.isEmpty())
        return QString::number(earlier.size()) + count + u" views its model names are left from an earlier run in "_s
               + images + u" (first: "_s + earlier.first() + u")"_s;
    return {};
}

QCoro::Task<bool> CubemapConversionService::runConverter(QStringList arguments, LineSink log)
{
    const QString program = converterPath();
    // Tested before the start so that the log can say, in Korean, that the converter was not found
    // and that reinstalling with the MSI puts it in place.
    if (!QFileInfo(program).isFile()) {
        log(u"❌ Cubemap: "_s + converterFileName() + u"를 찾을 수 없습니다: "_s + program);
        log(u"   설치 프로그램(MSI)으로 다시 설치하면 배치됩니다."_s);
        co_return false;
    }
    log(u"🧩 Cubemap conversion ("_s + platformName() + u" / "_s + converterFileName() + u")"_s);
    const QString label = u"Cubemap Conversion"_s;
    const QString noFolder;
    const CommandResult result = co_await runTracked(program, arguments, log, label, noFolder);
    // The cancel is looked at before the result, so a stopped converter is logged as cancelled,
    // and a cancel wins even over exit code 0.
    if (_cancelled) {
        log(u"⚠️ Cubemap conversion cancelled"_s);
        co_return false;
    }
    co_return result.success();
}

} // namespace zorv
