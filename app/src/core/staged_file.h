#pragma once

#include "core/file_util.h"

#include <QFileDevice>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

class QFile;

namespace zorv {

// A file written beside its target and put in its place whole, for files the user keeps and the
// studio's own files alike: a kill leaves the target as it was or the complete new one, never a
// part. Every durable write of the studio goes through it (writeFileAtomic too), so there is one
// kind of temporary and one sweep.
//
// A target that is a symbolic link (or a chain of them) is written through: the link stays, and
// the file it points to gets the new bytes, with the temporary beside that file. A link that
// points nowhere yet gets its file made.
//
// Where the file system has unnamed files (Linux, most local file systems) the bytes go to one,
// and a kill leaves nothing. Elsewhere (Windows always, FAT and exFAT drives, network shares) the
// temporary has a name of the studio's own, "<target name>.<16 hex digits>.zorv-part", and a kill
// leaves it behind: opening a staged file in that folder removes those no writer holds. A writer
// holds its temporary for as long as it is open, by a lock every process that reaches the file
// sees (an open-file-description lock on Linux, a handle that shares no deletion on Windows),
// whatever process ids it can see and whichever machine it runs on; the kernel lets go of it
// with the process. Nothing else is ever removed: not a file of another name, not one a writer
// holds, not one whose lock cannot be judged.
//
// Writing is sequential only. The errors carry the system's own words (systemReason), its code
// and what kind of fault it was (fault).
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
    // The path asked for, a link's own path when it is one.
    [[nodiscard]] const QString &target() const { return _target; }
    // The file the bytes replace: the target with its links followed (known once opened).
    [[nodiscard]] const QString &destination() const { return _destination; }
    [[nodiscard]] WriteFault fault() const { return _failure.fault; }
    // The system's own words for the failure ("No space left on device").
    [[nodiscard]] const QString &systemReason() const { return _failure.reason; }
    // errno (GetLastError() on Windows) of the failure; 0 while none.
    [[nodiscard]] int systemError() const { return _failure.systemError; }
    // The failure whole (its `message` stays empty here; writeFileAtomic composes it).
    [[nodiscard]] const WriteFailure &failure() const { return _failure; }
    // The named temporary being written; empty while the bytes are in an unnamed file.
    [[nodiscard]] const QString &temporaryPath() const { return _temporary; }

    // Removes the temporaries killed writes left in `folder` (as described above); returns how
    // many went.
    static int sweepFolder(const QString &folder);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Checks the mode, clears the last failure, follows the target's links, makes the folders
    // and sweeps the destination's (as asked); false when the mode is refused or a step failed.
    bool prepareFolder(OpenMode mode);
    void failWith(WriteStep step, int systemError);
    void releaseTemporary(bool remove);

    QString _target;
    QString _destination;
    std::optional<QFileDevice::Permissions> _permissions;
    Sweep _sweep;
    QString _temporary;
    WriteFailure _failure;
    bool _failed = false;
#ifdef Q_OS_WIN
    void *_handle = nullptr;  // HANDLE of the temporary, opened without delete sharing
#else
    int _fd = -1;
#endif
};

} // namespace zorv
