/*
 * Scales a project's frames down one at a time with ffmpeg and publishes the whole set by a single
 * folder rename. The work happens in a temporary folder whose destructor clears it away on any
 * early return. Tasks for the same project may overlap, since each has its own temporary folder
 * and looks for the finished one again before renaming.
 */
#include "viewer_thumbnails.h"

#include "system/command_service.h"
#include "system/ffmpeg_image_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

namespace zorv {

// The strings and the callback come by value so that the coroutine keeps its own copies across
// each wait.
QCoro::Task<bool> ViewerThumbnails::prepare(CommandService &commands, QString projectFolder, QString ffmpegPath,
                                            Progress progress)
{
    if (ffmpegPath.isEmpty())
        co_return false;
    const QDir project(projectFolder);
    const QString finalFolder = project.filePath(QStringLiteral(".thumbnails"));
    // Presence alone counts as done; the content is not compared with the frames.
    if (QFileInfo(finalFolder).isDir())
        co_return true;
    QString source = project.filePath(QStringLiteral("colmap/input"));
    if (!QFileInfo(source).isDir())
        source = project.filePath(QStringLiteral("colmap/images"));
    if (!QFileInfo(source).isDir())
        co_return false;

    QStringList images;
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString lower = path.toLower();
        if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".png")))
            images.append(path);
    }
    // The directory iterator promises no order, so sorting gives a repeatable one.
    images.sort();

    // Placed inside the project so that the rename stays on one file system.
    QTemporaryDir work(project.filePath(QStringLiteral(".thumbnails.part-XXXXXX")));
    if (!work.isValid())
        co_return false;
    if (progress)
        progress(0, int(images.size()));
    const QDir sourceDir(source);
    for (int i = 0; i < images.size(); ++i) {
        // A frame "colmap/input/a/1.jpg" becomes "a/1.jpg" under the temporary folder, so equal
        // names in different subfolders stay apart.
        const QString relative = sourceDir.relativeFilePath(images.at(i));
        const QString target = QDir(work.path()).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            co_return false;
        // A height of -1 keeps the proportions: 1920x1080 becomes 320x180.
        const QStringList args = QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")}
                                 + ffmpegImageInput(images.at(i))
                                 + QStringList{QStringLiteral("-vf"), QStringLiteral("scale=320:-1"),
                                               QStringLiteral("-q:v"), QStringLiteral("5")}
                                 + ffmpegImageOutput(target);
        const CommandResult result = co_await commands.runCommandWithOutput(ffmpegPath, args);
        // A missing target also reports size 0, so this catches a run that succeeded without
        // writing.
        if (!result.success() || QFileInfo(target).size() <= 0)
            co_return false;
        if (progress)
            progress(i + 1, int(images.size()));
    }
    // Another page may have finished the same folder meanwhile: theirs is whole too.
    if (QFileInfo(finalFolder).isDir())
        co_return true;
    if (!QDir().rename(work.path(), finalFolder))
        co_return false;
    // The folder now lives under its final name, so the destructor has nothing left to remove.
    work.setAutoRemove(false);
    co_return true;
}

} // namespace zorv
