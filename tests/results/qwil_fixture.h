#pragma once

#include "results/qwil_service.h"

#include <QByteArray>
#include <QtEndian>

namespace zorv::test {

// Key material for tests only; the studio's own comes from its settings.
inline QwilKeyMaterial testQwilKeyMaterial()
{
    QwilKeyMaterial material;
    material.maskedPieces = {QByteArray("\x11\x22\x33", 3), QByteArray("test-piece")};
    material.mask = 0x3c;
    material.salt = "test-salt-0001";
    material.label = "test-label01";
    return material;
}

// A ".qwil" file as the scrambler writes one: fixed header, metadata, the first `scrambled` bytes
// of the PLY XORed with the key, then the rest in the clear. `dataOffset` < 0 puts the segment
// right after the metadata, as a well-formed file has it.
inline QByteArray makeQwil(const QByteArray &ply, qint64 scrambled, const QByteArray &key,
                           const QByteArray &metadata = R"({"created_at":"2026-12-01T10:00:00.000Z"})",
                           qint64 dataOffset = -1)
{
    QByteArray out("QWIL0001");
    const auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put32(0);
    put32(quint32(dataOffset < 0 ? 32 + metadata.size() : dataOffset));
    put32(quint32(scrambled));
    char size[8];
    qToLittleEndian(quint64(ply.size()), size);
    out.append(size, 8);
    put32(quint32(metadata.size()));
    out += metadata;
    out += QwilCrypto::xorBytes(ply.left(scrambled), key);
    out += ply.mid(scrambled);
    return out;
}

} // namespace zorv::test
