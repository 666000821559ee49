#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sys/resource.h>

#include <functional>
#include <optional>

namespace zorv::test {

// A drive of `size` (a tmpfs, "size=" option, such as "1m") mounted at `path` for the fixture's
// life; mounting takes an administrator.
class SmallDrive
{
public:
    SmallDrive(const QString &path, const QByteArray &size);
    ~SmallDrive();
    SmallDrive(const SmallDrive &) = delete;
    SmallDrive &operator=(const SmallDrive &) = delete;

    [[nodiscard]] bool mounted() const { return _mounted; }
    // Why it could not be mounted (the system's words).
    [[nodiscard]] const QString &refusal() const { return _refusal; }
    // Fills what room is left with the file `name`; false when the drive took all it was given.
    bool fill(const QString &name);
    // Mounts it again read-only: what is there stays readable, nothing can be written.
    bool makeReadOnly();

private:
    QString _path;
    bool _mounted = false;
    QString _refusal;
};

// Mounts a 1 MiB drive at `folder` into `drive`, unless the row (`how`) tests the file size limit
// instead, which needs none. Empty when the row can go on; else why it must be skipped.
[[nodiscard]] QString mountSmallDriveForRow(std::optional<SmallDrive> &drive, const QString &how, const QString &folder);

// A way a drive refuses a save, as the failure rows try it: `how` for mountSmallDriveForRow and the
// rows' own set-up, the advice the studio gives, and the system's error (0: the reason may be the
// studio's own).
struct Refusal {
    const char *name;
    QString how;
    QString adviceKey;
    int systemError;
    bool whileWriting;  // told only while the bytes are written, not before the replace question
};

// Adds the columns "how", "locale", "adviceKey" and "systemError", then `columns` (the test's own),
// then a row for each refusal (a drive without room, a read-only drive, a file past the size the
// system allows) in each of the studio's languages, `values` adding the test's own columns' values.
void addRefusalRows(const std::function<void()> &columns,
                    const std::function<void(QTestData &, const Refusal &)> &values);

// Files may not grow past `bytes` while it lives; a write past it fails (EFBIG) instead of ending
// the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    [[nodiscard]] bool set() const { return _set; }

private:
    rlimit _previous{};
    void (*_previousHandler)(int) = nullptr;
    bool _set = false;
};

// What of `notice` is in Latin letters once `kept` (paths, the system's own words), the units of
// sizes and a file system's name are taken out; empty when nothing is. In a Korean or Japanese
// notice, anything left is English of the studio's own.
[[nodiscard]] QString latinLeftIn(const QString &notice, const QStringList &kept);

} // namespace zorv::test
