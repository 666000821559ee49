/*
 * Has ffmpeg render its built-in test source into a file and blocks until it ends.
 */
#include "video_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include "test_time.h"

namespace zorv::test {

bool makeTestVideo(const QString &path, int seconds, const QString &size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    // The -y flag replaces a clip left at the path, and -nostdin keeps ffmpeg from reading input.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=%1:size=%2:rate=10").arg(seconds).arg(size),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    // Also false when ffmpeg could not be started.
    if (!ffmpeg.waitForFinished(zorv::test::scaled(60000)))
        return false;
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0 && QFileInfo(path).size() > 0;
}

} // namespace zorv::test
