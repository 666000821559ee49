/*
 * Builds the PATH handed to tool processes and turns a program name into the absolute path of an
 * executable file. Both work from the same folder list, so a program looked up here and one a tool
 * looks up itself are sought in the tool folders first. No state is kept: the folders, the
 * inherited PATH and the disk are read on each call.
 */
#include "system/tool_paths.h"

#include "core/platform_paths.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

namespace {

// Folders can carry the execute permission too, so that check alone would let a folder through.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The names a program may have on disk here, most specific first.
QStringList candidateNames(const QString &program)
{
    QStringList names{program};
#ifdef Q_OS_WIN
    if (QFileInfo(program).suffix().isEmpty()) {
        names << program + QStringLiteral(".exe") << program + QStringLiteral(".bat")
              << program + QStringLiteral(".cmd");
    }
#else
    // "colmap.bat" gives "colmap.bat", then "colmap". The size check keeps a bare ".bat" from
    // giving an empty name.
    for (const QLatin1String suffix : {QLatin1String(".bat"), QLatin1String(".exe"), QLatin1String(".cmd")}) {
        if (program.endsWith(suffix, Qt::CaseInsensitive) && program.size() > suffix.size())
            names << program.left(program.size() - suffix.size());
    }
#endif
    return names;
}

} // namespace

QChar ToolPaths::listSeparator()
{
#ifdef Q_OS_WIN
    return QLatin1Char(';');
#else
    return QLatin1Char(':');
#endif
}

QString ToolPaths::toolsFolder()
{
    return QDir(PlatformPaths::applicationSupport()).filePath(QStringLiteral("bin"));
}

QStringList ToolPaths::toolFolders()
{
    const QString bin = toolsFolder();
    return {bin, bin + QStringLiteral("/exiftool"), bin + QStringLiteral("/colmap")};
}

QString ToolPaths::toolPathValue()
{
    QStringList entries;
    for (const QString &folder : toolFolders())
        entries << QDir::toNativeSeparators(folder);
    QString value = entries.join(listSeparator());
    // An empty PATH adds no trailing separator, since Unix reads an empty entry as the working
    // folder.
    const QString inherited = qEnvironmentVariable("PATH");
    if (!inherited.isEmpty())
        value += listSeparator() + inherited;
    return value;
}

QProcessEnvironment ToolPaths::processEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), toolPathValue());
    return env;
}

QString ToolPaths::resolveProgram(const QString &program, const QString &pathValue)
{
    if (program.isEmpty())
        return {};
    const QStringList names = candidateNames(program);
    // The alternative names count here too: off Windows, "/opt/colmap.bat" can resolve to
    // "/opt/colmap".
    if (QDir::isAbsolutePath(program)) {
        for (const QString &name : names) {
            if (isExecutableFile(name))
                return QDir::cleanPath(name);
        }
        return {};
    }
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\')))
        return {};

    QStringList folders = toolFolders();
    const QString path = pathValue.isEmpty() ? qEnvironmentVariable("PATH") : pathValue;
    for (const QString &entry : path.split(listSeparator(), Qt::SkipEmptyParts)) {
        // An empty or relative PATH entry would mean the working folder.
        if (QDir::isAbsolutePath(entry))
            folders << QDir::fromNativeSeparators(entry);
    }
    // Folder order outranks name order: a less specific name in an early folder beats the exact
    // name in a later one.
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &name : names) {
            const QString candidate = QDir(folder).filePath(name);
            if (isExecutableFile(candidate))
                return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
        }
    }
    return {};
}

QString ToolPaths::ffmpegPath()
{
#ifdef Q_OS_WIN
    const QString local = QDir(toolsFolder()).filePath(QStringLiteral("ffmpeg.exe"));
#else
    const QString local = QDir(toolsFolder()).filePath(QStringLiteral("ffmpeg"));
#endif
    if (isExecutableFile(local))
        return local;
    // Nothing is remembered, so a copy installed later is found by the next call.
    return resolveProgram(QStringLiteral("ffmpeg"));
}

} // namespace zorv
