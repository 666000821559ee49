#pragma once

#include <QFileDevice>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

class QFile;

namespace zorv {

// Why a write did not land, as far as the advice to the user differs.
enum class WriteFault {
    None,
    NoSpace,       // the drive (or the user's quota) is full
    TooLarge,      // the file system, or a limit on the process, takes no file this large
    NotPermitted,  // the folder or the file refuses this user
    ReadOnly,      // the drive is mounted read-only
    Other,
};

// A file written beside its target and put in its place whole, for files the user keeps and the
// studio's own files alike: a kill leaves the target as it was or the complete new one, never a
// part.
//
// Where the file system has unnamed files (Linux, most local file systems) the bytes go to one,
// and a kill leaves nothing. Elsewhere (Windows always, FAT and exFAT drives, network shares) the
// temporary has a name of the studio's own, "<target name>.<machine>-<pid>-<n>.zorv-part", and a
// kill leaves it behind: opening a staged file in that folder removes the ones this machine's
// killed writes left (their process no longer runs, or, for this process's own id, no write of
// it holds the name). Nothing else is ever removed: not a file of another name, not one a
// running process or another machine may still write.
//
// Writing is sequential only. The errors carry the system's own words (systemReason) and what
// kind of fault it was (fault).
class StagedFile : public QIODevice
{
public:
    // Whether open() clears the folder's leftovers first; a writer of many files into one folder
    // sweeps it once itself (sweepFolder).
    enum class Sweep { Folder, Skip };

    // `permissions`: the new file's; without, a file that is there keeps its own and a new one
    // gets the usual ones for the user.
    explicit StagedFile(QString target, std::optional<QFileDevice::Permissions> permissions = std::nullopt,
                        Sweep sweep = Sweep::Folder);
    ~StagedFile() override;  // an unfinished write is discarded

    // WriteOnly alone. Makes the target's folder when missing.
    bool open(OpenMode mode) override;
    // Flushes the bytes to disk and puts them in the target's place; false (the target as it
    // was) when anything failed on the way.
    bool commit();
    // Discards what was written; the target stays as it was.
    void cancelWriting();
    // As cancelWriting: only commit() puts the bytes in place.
    void close() override;

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] const QString &target() const { return _target; }
    [[nodiscard]] WriteFault fault() const { return _fault; }
    // The system's own words for the failure ("No space left on device").
    [[nodiscard]] const QString &systemReason() const { return _systemReason; }
    // The named temporary being written; empty while the bytes are in an unnamed file.
    [[nodiscard]] const QString &temporaryPath() const { return _temporary; }

    // Removes the temporaries killed writes left in `folder` (as described above); returns how
    // many went.
    static int sweepFolder(const QString &folder);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Checks the mode, clears the last failure, makes the target's folder and sweeps it (as
    // asked); false when the mode is refused or the folder cannot be made.
    bool prepareFolder(OpenMode mode);
    void failWith(int systemError);
    void releaseTemporary(bool remove);

    QString _target;
    std::optional<QFileDevice::Permissions> _permissions;
    Sweep _sweep;
    QString _temporary;
    WriteFault _fault = WriteFault::None;
    QString _systemReason;
    bool _failed = false;
#ifdef Q_OS_WIN
    std::unique_ptr<QFile> _file;
#else
    int _fd = -1;
#endif
};

} // namespace zorv
