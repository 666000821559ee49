#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zorv {

// Where the studio's outside tools live and how a tool process finds them. The tools folder is
// "bin" in the application-support folder; its "exiftool" and "colmap" sub-folders come next,
// then the PATH the studio inherited. Everything is read anew on each call, so tests that move
// the application-support folder see the change at once.
class ToolPaths
{
public:
    // "<application support>/bin".
    [[nodiscard]] static QString toolsFolder();

    // The tools folder, its "exiftool" and "colmap" sub-folders, in search order.
    [[nodiscard]] static QStringList toolFolders();

    // The PATH value a tool process gets: the tool folders, then the inherited PATH when it is
    // non-empty. Native separators, joined with the platform's list separator (';' or ':').
    [[nodiscard]] static QString toolPathValue();

    // The inherited environment with PATH replaced by toolPathValue(). Every tool process runs
    // with this unless its caller hands an environment of its own.
    [[nodiscard]] static QProcessEnvironment processEnvironment();

    // Resolves `program` to an absolute file path, or "" when nothing matches.
    // - An absolute path is taken as it stands when it is an executable file.
    // - A bare name is looked up in the tool folders, then in the folders of `pathValue` (the
    //   inherited PATH when empty), never in the working folder: a file planted beside a
    //   project must not run in place of a tool.
    // - A relative path with a separator is refused, for the same reason.
    // On Linux, names written for Windows ("colmap.bat", "DavaRezuvaEngine.exe") also match the
    // bare stem ("colmap", "DavaRezuvaEngine"), so callers can name tools one way everywhere.
    [[nodiscard]] static QString resolveProgram(const QString &program, const QString &pathValue = {});

    // The ffmpeg program: the tools folder's copy, else the one on the inherited PATH; "" when
    // there is none (looked up again on the next call).
    [[nodiscard]] static QString ffmpegPath();

    // ';' on Windows, ':' elsewhere.
    [[nodiscard]] static QChar listSeparator();
};

} // namespace zorv
