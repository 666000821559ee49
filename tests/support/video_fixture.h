#pragma once

#include <QString>

namespace zorv::test {

// Writes a test-pattern clip of `seconds` at `size` ("160x120") and 10 frames per second with the
// real ffmpeg. False when ffmpeg is missing or fails.
bool makeTestVideo(const QString &path, int seconds = 3, const QString &size = QStringLiteral("160x120"));

} // namespace zorv::test
