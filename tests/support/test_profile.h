#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zorv::test {

// A throw-away user profile: every platform folder (application support, documents, temporary,
// home, local data) points into one temporary folder for the fixture's life.
class TestProfile
{
public:
    TestProfile();
    ~TestProfile();
    TestProfile(const TestProfile &) = delete;
    TestProfile &operator=(const TestProfile &) = delete;

    [[nodiscard]] QString root() const { return _dir.path(); }
    [[nodiscard]] QString path(const QString &relative) const;
    [[nodiscard]] bool isValid() const { return _dir.isValid(); }

private:
    QTemporaryDir _dir;
};

// Writes `bytes` to `path`, creating folders. Returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// The temporary files a write of `path` left beside it ("<name>.<…>.zorv-part", and the
// "<name>.tmp", "<name>.tmp-…" of earlier versions).
QStringList temporariesOf(const QString &path);

// Copies the stand-in `standIn` (relative to the tools stand-ins folder) into the profile's tools
// folder as `toolName`, executable, where the studio looks for the real tool.
bool installToolStandIn(const QString &standIn, const QString &toolName);

// The repository's folder and the build folder, as CTest hands them to every test.
QString sourceDir();
QString binaryDir();

} // namespace zorv::test
