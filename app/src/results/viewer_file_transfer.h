#pragma once

#include "core/staged_file.h"
#include "ui/save_target.h"

#include <QString>
#include <memory>

namespace zorv {

// Why a save or export of the viewer page was not written: the reason in the studio's language
// (with the system's own words where it gave some), and the kind of fault the advice follows.
struct TransferFailure {
    QString reason;
    WriteFault fault = WriteFault::Other;
};

// One save or export of the viewer page into a file the studio chose. The target is held here;
// the page only sends chunks. Bytes go to a temporary file beside the target (StagedFile), which
// replaces the target only when the declared number of chunks and bytes arrived in order; any
// other end leaves the target as it was and removes the temporary file.
class ViewerFileTransfer
{
public:
    // Opens the temporary file. False (see failure()) when it cannot be made; nothing is started.
    bool begin(const QString &target, qint64 expectedChunks, qint64 expectedBytes);
    // Appends chunk `index`; chunks must come in order from 0. A wrong index, a chunk past the
    // declared count or size, or a write error aborts the transfer and answers false.
    bool append(qint64 index, const QByteArray &bytes);
    // Checks the count and size and renames the temporary file over the target; false aborts.
    bool finish();
    void abort();

    [[nodiscard]] bool isActive() const { return _file != nullptr; }
    [[nodiscard]] QString target() const { return _target; }
    [[nodiscard]] qint64 receivedChunks() const { return _chunks; }
    [[nodiscard]] qint64 receivedBytes() const { return _bytes; }
    [[nodiscard]] qint64 expectedBytes() const { return _expectedBytes; }
    // Why the latest begin, append or finish that answered false failed.
    [[nodiscard]] const TransferFailure &failure() const { return _failure; }

private:
    bool fail(const QString &key, const QVariantMap &args = {}, WriteFault fault = WriteFault::Other);
    bool failWriting(WriteStep step);

    std::unique_ptr<StagedFile> _file;
    QString _target;
    qint64 _expectedChunks = 0;
    qint64 _expectedBytes = 0;
    qint64 _chunks = 0;
    qint64 _bytes = 0;
    TransferFailure _failure;
};

} // namespace zorv
