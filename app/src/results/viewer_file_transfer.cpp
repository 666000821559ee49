/*
 * Writes a file that arrives in numbered chunks and commits it only when the running counts equal
 * the totals declared in begin. A refused chunk or a failed write goes through fail or
 * failWriting, which drop the staged file and record the reason; a new begin is then needed before
 * more is taken.
 */
#include "viewer_file_transfer.h"

#include "core/translations.h"

namespace zorv {

using namespace Qt::StringLiterals;

bool ViewerFileTransfer::fail(const QString &key, const QVariantMap &args, WriteFault fault)
{
    abort();
    _failure = {Translations::text(key, args), fault};
    return false;
}

bool ViewerFileTransfer::failWriting(WriteStep step)
{
    // Both are read before abort(), which destroys the file they come from.
    const WriteFault fault = _file->fault();
    const SaveProblem problem = SaveTarget::writeProblem(*_file, step);
    abort();
    _failure = {problem.reason, fault};
    return false;
}

bool ViewerFileTransfer::begin(const QString &target, qint64 expectedChunks, qint64 expectedBytes)
{
    abort();
    // Zero bytes is allowed but zero chunks is not, so an empty file arrives as one empty chunk.
    if (target.isEmpty() || expectedChunks < 1 || expectedBytes < 0)
        return fail(u"save_reason_damaged"_s);
    _file = std::make_unique<StagedFile>(target);
    if (!_file->open(QIODevice::WriteOnly))
        return failWriting(WriteStep::Create);
    _target = target;
    _expectedChunks = expectedChunks;
    _expectedBytes = expectedBytes;
    _chunks = 0;
    _bytes = 0;
    return true;
}

bool ViewerFileTransfer::append(qint64 index, const QByteArray &bytes)
{
    if (!_file)
        return false;
    // Tested before the write: with 10 bytes declared and 8 received, a chunk of 3 would make 11
    // and is refused.
    if (index != _chunks || _chunks >= _expectedChunks || _bytes + bytes.size() > _expectedBytes)
        return fail(u"save_reason_damaged"_s);
    if (_file->write(bytes) != bytes.size())
        return failWriting(WriteStep::Write);
    ++_chunks;
    _bytes += bytes.size();
    return true;
}

bool ViewerFileTransfer::finish()
{
    if (!_file)
        return fail(u"save_reason_damaged"_s);
    if (_chunks != _expectedChunks || _bytes != _expectedBytes)
        return fail(u"save_reason_incomplete"_s, {{u"received"_s, _bytes}, {u"expected"_s, _expectedBytes}});
    if (!_file->commit())
        return failWriting(WriteStep::Finish);
    _file.reset();
    return true;
}

void ViewerFileTransfer::abort()
{
    _file.reset();  // discards the temporary file
}

} // namespace zorv
