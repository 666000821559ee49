/*
 * Points the platform folders at a temporary directory and offers the file helpers that tests use
 * around it. The PlatformPaths root is process-wide: the constructor sets it and the destructor
 * resets it, so two profiles must not overlap in life, or the first to end takes the root from the
 * other. installToolStandIn writes below that root, so it needs a live profile.
 */
#include "test_profile.h"

#include "system/tool_paths.h"

#include "core/platform_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zorv::test {

TestProfile::TestProfile()
{
    QStandardPaths::setTestModeEnabled(true);
    PlatformPaths::setRoot(_dir.path());
}

TestProfile::~TestProfile()
{
    PlatformPaths::setRoot({});
}

QString TestProfile::path(const QString &relative) const
{
    return QDir(_dir.path()).filePath(relative);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure too.
    return file.write(bytes) == bytes.size();
}

bool installToolStandIn(const QString &standIn, const QString &toolName)
{
    const QString target = ToolPaths::toolsFolder() + u'/' + toolName;
    return writeFile(target, readFile(qEnvironmentVariable("ZORV_TOOLS_DIR") + u'/' + standIn))
        && QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives the same empty array as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList temporariesOf(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().entryList({info.fileName() + QStringLiteral(".tmp*"), info.fileName() + QStringLiteral(".*.zorv-part")},
                                QDir::AllEntries | QDir::Hidden);
}

QString sourceDir()
{
    return qEnvironmentVariable("ZORV_SOURCE_DIR");
}

QString binaryDir()
{
    return qEnvironmentVariable("ZORV_BINARY_DIR");
}

} // namespace zorv::test
