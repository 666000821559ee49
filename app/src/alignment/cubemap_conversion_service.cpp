#include "alignment/cubemap_conversion_service.h"

#include "alignment/colmap_preprocessing_service.h"
#include "alignment/panorama_model_check.h"
#include "core/file_util.h"
#include "system/tool_paths.h"

#include <QFileInfo>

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
    return {u"--pano_image_dir"_s, panoramaFolder, u"--spherical_sparse_dir"_s, sphericalModelFolder,
            u"--output_dir"_s, outputFolder, u"--fov"_s, u"90.0"_s};
}

QCoro::Task<bool> CubemapConversionService::runCubemapConversion(LineSink log, QString outputFolder,
                                                                 QString panoramaFolder, QString sphericalModelFolder)
{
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
    if (!co_await runConverter(arguments, log))
        co_return false;
    // Exit code 0 is checked against what the training engine will read.
    if (const QString missing = missingOutput(outputFolder); !missing.isEmpty()) {
        log(u"❌ Cubemap Conversion exited with code 0 but "_s + missing);
        co_return false;
    }
    co_return true;
}

QString CubemapConversionService::missingOutput(const QString &outputFolder)
{
    const QString model = ColmapPreprocessingService::largestModel(outputFolder + u"/sparse"_s);
    const QString images = outputFolder + u"/images"_s;
    if (!QFileInfo(images).isDir() || model.isEmpty()
        || !QFileInfo::exists(outputFolder + u"/sparse/"_s + model + u"/cameras.bin"_s))
        return u"left no views and model in "_s + outputFolder;
    std::vector<SparseModel::Image> views;
    try {
        views = SparseModel::read(outputFolder + u"/sparse/"_s + model).images;
    } catch (const std::exception &e) {
        return u"left a model that cannot be read in sparse/"_s + model + u": "_s + QString::fromUtf8(e.what());
    }
    if (views.empty())
        return u"left a model without views in sparse/"_s + model;
    // A converter that misread a folder name writes its views somewhere else and still exits 0.
    QStringList absent;
    for (const SparseModel::Image &view : views) {
        const QString path = images + u"/"_s + view.name;
        if (!isInsideFolder(images, path) || !QFileInfo(path).isFile())
            absent << view.name;
    }
    if (absent.isEmpty())
        return {};
    return QString::number(absent.size()) + u" of "_s + QString::number(views.size())
           + u" views its model names are not in "_s + images + u" (first: "_s + absent.first() + u")"_s;
}

QCoro::Task<bool> CubemapConversionService::runConverter(QStringList arguments, LineSink log)
{
    const QString program = converterPath();
    if (!QFileInfo(program).isFile()) {
        log(u"❌ Cubemap: "_s + converterFileName() + u"를 찾을 수 없습니다: "_s + program);
        log(u"   설치 프로그램(MSI)으로 다시 설치하면 배치됩니다."_s);
        co_return false;
    }
    log(u"🧩 Cubemap conversion ("_s + platformName() + u" / "_s + converterFileName() + u")"_s);
    const QString label = u"Cubemap Conversion"_s;
    const QString noFolder;
    const CommandResult result = co_await runTracked(program, arguments, log, label, noFolder);
    if (_cancelled) {
        log(u"⚠️ Cubemap conversion cancelled"_s);
        co_return false;
    }
    co_return result.success();
}

} // namespace zorv
