#pragma once

#include <QString>
#include <QStringList>

namespace zorv {

// How image file names reach ffmpeg. Its image2 muxer and demuxer read a "%" anywhere in a name,
// folders included, as the start of a number pattern: a project kept in "a%d" would read and write
// "a1/…". Every ffmpeg call that reads or writes an image file or a numbered image sequence names it
// through one of these, so any folder name stays a literal file name.

// The arguments that read one image file: "-f image2pipe -i <path>". The pipe demuxer opens the path
// as it is and tells the format from the bytes, as ffmpeg's own probe does for a plain name.
[[nodiscard]] QStringList ffmpegImageInput(const QString &path);

// The arguments that write one image file, last on the command line or after the options of its
// output: "-f image2 -update 1 <path>". With "-update" the muxer takes the name as it is.
[[nodiscard]] QStringList ffmpegImageOutput(const QString &path);

// A numbered image sequence for the image2 muxer: `prefix` (a path and the start of the file names)
// with every "%" doubled, then `numberPattern` ("%05d.jpg") as given.
[[nodiscard]] QString ffmpegImageSequence(const QString &prefix, const QString &numberPattern);

} // namespace zorv
