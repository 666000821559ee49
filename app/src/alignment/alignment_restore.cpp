/*
 * Puts a kept alignment back in three ordered steps on one service: undistort the frames, copy the
 * kept model's files into sparse/0, then derive camera_poses.json from that copy. A failed
 * undistortion or copy ends the job, while a failed pose conversion is only logged. The service
 * may be destroyed while the coroutine is suspended, so a guard is tested after both waits before
 * anything else is done with it.
 */
#include "alignment/alignment_restore.h"

#include "alignment/camera_poses_converter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Copies the files lying directly in `from` (not its sub-folders) into `to`; the first failure's
// reason, empty on success.
QString copyModelFiles(const QString &from, const QString &to)
{
    if (!QFileInfo(from).isDir())
        return u"kept model not found: "_s + from;
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &file : files) {
        // QDir::Files also lists links that point to files, so links are left out here and only
        // real files reach the target.
        if (file.isSymLink())
            continue;
        const QString target = to + u'/' + file.fileName();
        // QFile::copy refuses to overwrite, so an older file of the same name has to go first.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            return u"cannot replace "_s + target;
        if (!QFile::copy(file.filePath(), target))
            return u"cannot copy "_s + file.filePath();
    }
    return {};
}

} // namespace

QCoro::Task<JobOutcome> restoreAlignment(ColmapPreprocessingService &service, QString keptModelFolder, LineSink log,
                                         AlignmentStepSink step, bool resize, QString colmapFolder,
                                         Json undistorterOptions)
{
    // A plain reference cannot tell that its object is gone; the QPointer turns null when the
    // service is destroyed during a co_await.
    QPointer<ColmapPreprocessingService> guard(&service);
    service.resetCancelState();
    const PipelineStage undistortion{
        u"📐 Step 1/3: Starting Image Undistortion..."_s, u"Image Undistortion"_s, {},
        [step] {
            if (step)
                step(ProcessingStep::Alignment);
        },
        [undistorterOptions, colmapFolder] {
            return QList<PipelineStep>{ColmapPreprocessingService::undistorterStep(undistorterOptions, colmapFolder)};
        },
        {}};
    const QList<PipelineStage> stages{undistortion};
    const JobOutcome undistorted = co_await service.runStages(stages, log);
    if (!guard)
        co_return JobOutcome::failure(u"Image Undistortion cancelled"_s);
    if (!undistorted)
        co_return undistorted;
    log(u"🧭 Step 2/3: Placing the kept aligned model in sparse/0..."_s);

    const QString sparse = colmapFolder + u"/sparse"_s;
    // Emptied before the copy because the converter below reads the highest-numbered folder in
    // sparse: a leftover "1" would win over the "0" placed here.
    ColmapPreprocessingService::emptyDirectory(sparse);
    const QString target = sparse + u"/0"_s;
    QString error = QDir().mkpath(target) ? QString() : u"cannot create "_s + target;
    if (error.isEmpty())
        error = copyModelFiles(keptModelFolder, target);
    if (!error.isEmpty()) {
        log(u"❌ Error while restoring the alignment: "_s + error);
        co_return JobOutcome::failure(u"Error while restoring the alignment"_s, error);
    }

    log(u"📄 Step 3/3: Converting images.bin to camera_poses.json..."_s);
    // Has to follow the copy, since it reads the images.bin just placed in sparse/0.
    if (!CameraPosesConverter().convert(colmapFolder, log))
        log(u"⚠️ camera_poses.json conversion failed (continuing)"_s);

    if (resize) {
        log(u"🖼️ Resizing images..."_s);
        co_await service.resizeImages(colmapFolder, log);
        if (!guard)
            co_return JobOutcome::failure(u"Resizing images cancelled"_s);
        // A stop during the copies ends the restore as cancelled: half-made copies are no result.
        if (service.isCancelled())
            co_return service.failOrCancel(u"Resizing images"_s, log);
    }
    log(u"🎉 Alignment restored!"_s);
    co_return JobOutcome::success();
}

} // namespace zorv
