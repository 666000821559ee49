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

bool ViewerFileTransfer::failWriting(const QString &key)
{
    const WriteFault fault = _file->fault();
    const QString system = _file->systemReason();
    return fail(key, {{u"system"_s, system.isEmpty() ? Translations::text(u"save_reason_unknown"_s) : system}}, fault);
}

bool ViewerFileTransfer::begin(const QString &target, qint64 expectedChunks, qint64 expectedBytes)
{
    abort();
    if (target.isEmpty() || expectedChunks < 1 || expectedBytes < 0)
        return fail(u"save_reason_damaged"_s);
    _file = std::make_unique<StagedFile>(target);
    if (!_file->open(QIODevice::WriteOnly))
        return failWriting(u"save_reason_create_failed"_s);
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
    if (index != _chunks || _chunks >= _expectedChunks || _bytes + bytes.size() > _expectedBytes)
        return fail(u"save_reason_damaged"_s);
    if (_file->write(bytes) != bytes.size())
        return failWriting(u"save_reason_write_failed"_s);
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
        return failWriting(u"save_reason_finish_failed"_s);
    _file.reset();
    return true;
}

void ViewerFileTransfer::abort()
{
    _file.reset();  // discards the temporary file
}

} // namespace zorv
