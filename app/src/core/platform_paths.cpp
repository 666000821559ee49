/*
 * Answers each folder query in one of two ways: with a fixed subfolder of the override root when
 * one is set, otherwise with the platform's location. The root is read on each call, so a change
 * by setRoot() affects later queries but not paths already handed out. Folders under the root are
 * created when asked for; of the platform's, only the application-support folder is.
 */
#include "core/platform_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace zorv {

namespace {

QString &overrideRoot()
{
    // A function-local static is built on first use, so it is ready even for callers running
    // during static initialisation.
    static QString root;
    return root;
}

QString underRoot(const char *name)
{
    const QString path = QDir(overrideRoot()).filePath(QString::fromLatin1(name));
    QDir().mkpath(path);
    return path;
}

QString envOr(const char *name, const QString &fallback)
{
    // A variable that is set but empty counts as unset.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

QString PlatformPaths::applicationSupport()
{
    if (!overrideRoot().isEmpty())
        return underRoot("app_support");
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString path = QDir(base).filePath(QStringLiteral("vux/zorv_studio"));
    QDir().mkpath(path);
    return path;
}

QString PlatformPaths::documents()
{
    if (!overrideRoot().isEmpty())
        return underRoot("documents");
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString PlatformPaths::pictures()
{
    if (!overrideRoot().isEmpty())
        return underRoot("pictures");
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString PlatformPaths::videos()
{
    if (!overrideRoot().isEmpty())
        return underRoot("videos");
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

QString PlatformPaths::temporary()
{
    if (!overrideRoot().isEmpty())
        return underRoot("tmp");
    return QDir::tempPath();
}

QString PlatformPaths::userProfile()
{
    if (!overrideRoot().isEmpty())
        return underRoot("home");
#ifdef Q_OS_WIN
    // Turns backslashes into the forward slashes Qt paths use: "C:\Users\a" becomes "C:/Users/a".
    return QDir::fromNativeSeparators(envOr("USERPROFILE", QDir::homePath()));
#else
    return envOr("HOME", QDir::homePath());
#endif
}

QString PlatformPaths::localAppData()
{
    if (!overrideRoot().isEmpty())
        return underRoot("local");
#ifdef Q_OS_WIN
    // There is no fallback here: an unset variable gives an empty string.
    return QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
}

void PlatformPaths::setRoot(const QString &root)
{
    overrideRoot() = root;
}

QString PlatformPaths::root()
{
    return overrideRoot();
}

} // namespace zorv
