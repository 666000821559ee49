/*
 * Builds ffmpeg argument lists and sequence patterns for image paths.
 */
#include "system/ffmpeg_image_files.h"

namespace zorv {

QStringList ffmpegImageInput(const QString &path)
{
    return {QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-i"), path};
}

QStringList ffmpegImageOutput(const QString &path)
{
    return {QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-update"), QStringLiteral("1"), path};
}

QString ffmpegImageSequence(const QString &prefix, const QString &numberPattern)
{
    // A copy, as replace edits in place: "a%d/f" with "%05d.jpg" gives "a%%d/f%05d.jpg".
    QString literal = prefix;
    return literal.replace(u'%', QStringLiteral("%%")) + numberPattern;
}

} // namespace zorv
