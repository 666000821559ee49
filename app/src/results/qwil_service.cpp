/*
 * Restores PLY point clouds whose leading segment was XORed with a repeating key, while the rest
 * of the cloud is stored as it is. Settings or built-in defaults supply the key material,
 * QwilKeyManager turns it into the key on first request, and QwilCrypto applies that key to the
 * segment the file's header locates. From there, readStreamInfo followed by openPlyRange or
 * readPlyRange serves byte ranges without loading the whole body, while decodeQwilToPly rebuilds
 * everything in memory for unlockQwilToPly to write beside the source. Process-wide material has
 * to be given before the first call of either instance().
 */
#include "results/qwil_service.h"

#include "core/file_util.h"
#include "core/iso_time.h"
#include "settings/settings_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>
#include <QtEndian>

namespace zorv {

namespace {

// Hex groups parted by single spaces. Their order counts: combineKeyParts joins them in sequence
// before hashing, so moving a group changes the key.
constexpr const char *kDefaultPieces = "2035282c77292e2f3e3335 292a363b2e773936352f3e 686a686c77382f33363e";
constexpr quint8 kDefaultMask = 0x5a;
constexpr const char *kDefaultSalt = "zorv-qwil-salt";
constexpr const char *kDefaultLabel = "qwil-key-v01";

// Either pointer may be null. Success clears neither of them, so callers judge by the returned
// optional and not by a text left over from an earlier call.
void fail(QString *error, QwilService::Failure *failure, QwilService::Failure kind, const QString &text)
{
    if (error)
        *error = text;
    if (failure)
        *failure = kind;
}

// Reads without a bounds check: the caller must know that four bytes exist at the offset, which
// the kFixedSize tests ahead of the calls establish.
quint32 u32At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Key

QwilKeyMaterial QwilKeyMaterial::defaults()
{
    QwilKeyMaterial material;
    for (const QByteArray &piece : QByteArray(kDefaultPieces).split(' '))
        material.maskedPieces.push_back(QByteArray::fromHex(piece));
    material.mask = kDefaultMask;
    material.salt = kDefaultSalt;
    material.label = kDefaultLabel;
    return material;
}

QwilKeyMaterial QwilKeyMaterial::fromSettings(const SettingsService *settings)
{
    // Each setting overrides its own field only, so one present setting leaves the other three at
    // their defaults.
    QwilKeyMaterial material = defaults();
    if (!settings)
        return material;
    if (const std::optional<QString> pieces = settings->getString(QStringLiteral("qwil_key_pieces"))) {
        // The setting replaces the default pieces as a whole. Without the clear its pieces would
        // be joined behind the defaults and give another key.
        material.maskedPieces.clear();
        for (const QString &piece : pieces->split(u' ', Qt::SkipEmptyParts))
            material.maskedPieces.push_back(QByteArray::fromHex(piece.toLatin1()));
    }
    if (const std::optional<QString> mask = settings->getString(QStringLiteral("qwil_key_mask"))) {
        bool ok = false;
        const uint value = mask->toUInt(&ok, 16);
        // The mask is read as hex and must fit one byte: "1f" gives 0x1f, while "1ff" (511) or
        // text that is not hex keeps the default.
        if (ok && value <= 0xff)
            material.mask = quint8(value);
    }
    if (const std::optional<QString> salt = settings->getString(QStringLiteral("qwil_key_salt")))
        material.salt = salt->toLatin1();
    if (const std::optional<QString> label = settings->getString(QStringLiteral("qwil_key_label")))
        material.label = label->toLatin1();
    return material;
}

namespace {

// A slot inside a function, so it is built on first use whatever the order of static
// initialisation. Empty means that no material was given.
std::optional<QwilKeyMaterial> &processMaterial()
{
    static std::optional<QwilKeyMaterial> material;
    return material;
}

} // namespace

void QwilKeyManager::useProcessMaterial(QwilKeyMaterial material)
{
    processMaterial() = std::move(material);
}

QwilKeyManager &QwilKeyManager::instance()
{
    // The initialiser runs on the first call only and takes its own copy of the material; what is
    // put in the slot later is not read again.
    static QwilKeyManager manager(processMaterial().value_or(QwilKeyMaterial::defaults()));
    return manager;
}

// Unmasks byte by byte and hashes the joined result, so how the bytes are divided into pieces has
// no influence, only their sequence. The hash gives 32 bytes for pieces of any length.
QByteArray QwilKeyManager::combineKeyParts(const QwilKeyMaterial &material)
{
    QByteArray joined;
    for (const QByteArray &piece : material.maskedPieces)
        for (const char byte : piece)
            joined.append(char(quint8(byte) ^ material.mask));
    return QCryptographicHash::hash(joined, QCryptographicHash::Sha256);
}

QByteArray QwilKeyManager::deriveKey(const QByteArray &inputKeyMaterial, const QByteArray &salt, const QByteArray &label)
{
    // HKDF-SHA256 (RFC 5869) with a single output block.
    const QByteArray prk = QMessageAuthenticationCode::hash(inputKeyMaterial, salt, QCryptographicHash::Sha256);
    // The Qt call takes the message first and the key second: the salt keys the first step, its
    // result keys this one. Swapped arguments would still compile but give a different key. The
    // byte 0x01 is the block counter HKDF appends.
    return QMessageAuthenticationCode::hash(label + QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256);
}

QByteArray QwilKeyManager::getEncryptionKey()
{
    // A second thread arriving during the derivation waits until _key is stored. After that _key
    // is not written again, so returning it needs no lock.
    std::call_once(_derived, [this] { _key = deriveKey(combineKeyParts(_material), _material.salt, _material.label); });
    return _key;
}

// ---------------------------------------------------------------------------------------------
// Crypto

QByteArray QwilCrypto::xorBytes(const QByteArray &bytes, const QByteArray &key)
{
    // The key repeats from its start: with 32 bytes, byte 32 meets key[0] again. It must not be
    // empty when there are bytes to convert, since the index is taken modulo its length.
    QByteArray out(bytes.size(), Qt::Uninitialized);
    const qsizetype keyLength = key.size();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = char(bytes[i] ^ key[i % keyLength]);
    return out;
}

// The key is aligned with the first byte given, so pass the segment from its very start; a slice
// from its middle would meet the wrong key bytes.
QByteArray QwilCrypto::deobfuscate(const QByteArray &bytes) const
{
    return xorBytes(bytes, _keys.getEncryptionKey());
}

bool QwilCrypto::validatePlyHeader(const QByteArray &bytes)
{
    // A plausibility test rather than a parse: readStreamInfo uses it to tell whether the key
    // turned the segment into a PLY header.
    return bytes.size() > 2 && bytes.startsWith("ply") && bytes.contains("end_header");
}

// ---------------------------------------------------------------------------------------------
// Header and metadata

Json QwilMetadata::toJson() const
{
    Json object = Json::object();
    object["created_at"] = isoUtcText(createdAt).toStdString();
    // Absent values are left out of the object instead of being written as null.
    const auto putText = [&object](const char *key, const std::optional<QString> &value) {
        if (value)
            object[key] = value->toStdString();
    };
    putText("project_name", projectName);
    putText("project_id", projectId);
    putText("original_file_name", originalFileName);
    putText("app_version", appVersion);
    if (extra)
        object["extra"] = *extra;
    return object;
}

std::optional<QwilMetadata> QwilMetadata::fromJson(const Json &object, QString *error)
{
    // The creation time is the one required field; missing, not a string or unreadable, it rejects
    // the metadata as a whole.
    const auto created = object.find("created_at");
    std::optional<QDateTime> at;
    if (created != object.end() && created->is_string())
        at = parseIsoTime(toQt(created->get<std::string>()));
    if (!at) {
        if (error)
            *error = QStringLiteral("Invalid Qwil metadata: created_at");
        return std::nullopt;
    }
    QwilMetadata metadata;
    metadata.createdAt = *at;
    metadata.projectName = jsonOptString(object, "project_name");
    metadata.projectId = jsonOptString(object, "project_id");
    metadata.originalFileName = jsonOptString(object, "original_file_name");
    metadata.appVersion = jsonOptString(object, "app_version");
    // An "extra" of another JSON type is dropped without an error, since nothing here depends on
    // it.
    if (const auto extra = object.find("extra"); extra != object.end() && extra->is_object())
        metadata.extra = *extra;
    return metadata;
}

std::optional<QwilHeader> QwilHeader::fromBytes(const QByteArray &bytes, QString *error)
{
    // Layout as read here: magic at 0, data offset at 12, segment length at 16, restored size (8
    // bytes) at 20, metadata length at 28, metadata from 32. Bytes 8 to 11 are not looked at.
    if (bytes.size() < kFixedSize || !bytes.startsWith(kMagic))
        return std::nullopt;
    QwilHeader header;
    header.dataOffset = u32At(bytes, 12);
    if (bytes.size() < qint64(header.dataOffset))
        return std::nullopt;
    header.scrambledLength = u32At(bytes, 16);
    header.restoredSize = qFromLittleEndian<quint64>(bytes.constData() + 20);
    header.metadataLength = u32At(bytes, 28);
    // The sum is made in 64 bits, so a stored length near the 32-bit maximum cannot wrap round and
    // pass.
    if (kFixedSize + qint64(header.metadataLength) > bytes.size()) {
        if (error)
            *error = QStringLiteral("Invalid Qwil file: metadata out of range");
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end count as an error too, instead of being held
    // back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes.mid(kFixedSize, header.metadataLength));
    const std::optional<Json> json = utf8.hasError() ? std::nullopt : parseJson(text.toUtf8());
    if (!json || !json->is_object()) {
        if (error)
            *error = QStringLiteral("Invalid Qwil metadata");
        return std::nullopt;
    }
    std::optional<QwilMetadata> metadata = QwilMetadata::fromJson(*json, error);
    if (!metadata)
        return std::nullopt;
    header.metadata = std::move(*metadata);
    return header;
}

// Measures the metadata as it would be encoded now, which can differ from the length stored in a
// file that was read. Decoding therefore relies on metadataLength.
qint64 QwilHeader::totalQwilHeaderSize() const
{
    return kFixedSize + dumpJson(metadata.toJson(), -1).size();
}

// ---------------------------------------------------------------------------------------------
// Service

QwilService &QwilService::instance()
{
    // The crypto object keeps a reference to the key manager. Making the manager first, as an
    // argument, also means it is destroyed after the service.
    static QwilService service(QwilKeyManager::instance());
    return service;
}

bool QwilService::isQwilFile(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".qwil")) || lower.endsWith(QLatin1String(".qwil.ply"));
}

bool QwilService::isPlyFile(const QString &name)
{
    // A name such as "scan.qwil.ply" passes this test as well as isQwilFile, so ask isQwilFile
    // first where the two must be told apart.
    return name.toLower().endsWith(QLatin1String(".ply"));
}

std::optional<QwilStreamInfo> QwilService::readStreamInfo(const QString &path, QString *error) const
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        fail(error, nullptr, Failure::NotFound, QStringLiteral("Qwil file not found"));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, nullptr, Failure::Io, QStringLiteral("Qwil file cannot be read"));
        return std::nullopt;
    }
    const qint64 size = file.size();
    if (size < QwilHeader::kFixedSize) {
        fail(error, nullptr, Failure::Format, QStringLiteral("Invalid Qwil file: too small"));
        return std::nullopt;
    }
    const QByteArray fixed = file.read(QwilHeader::kFixedSize);
    if (!fixed.startsWith(QwilHeader::kMagic)) {
        fail(error, nullptr, Failure::Format, QStringLiteral("Invalid Qwil file: magic number mismatch"));
        return std::nullopt;
    }
    const qint64 offset = u32At(fixed, 12);
    const qint64 length = u32At(fixed, 16);
    // Both values come from 32-bit fields, so their 64-bit sum cannot overflow before it is
    // compared with the file size.
    const qint64 end = offset + length;
    if (end > size) {
        fail(error, nullptr, Failure::Format, QStringLiteral("Invalid Qwil file: header length out of range"));
        return std::nullopt;
    }
    QByteArray segment;
    // A short read counts as a failure, which covers a file that shrank after its size was taken.
    if (!file.seek(offset) || (segment = file.read(length)).size() != length) {
        fail(error, nullptr, Failure::Io, QStringLiteral("Qwil file cannot be read"));
        return std::nullopt;
    }
    QwilStreamInfo info;
    info.restoredHeader = _crypto.deobfuscate(segment);
    if (!QwilCrypto::validatePlyHeader(info.restoredHeader)) {
        fail(error, nullptr, Failure::Format, QStringLiteral("Invalid Qwil file: PLY header restore failed"));
        return std::nullopt;
    }
    // The header and metadata in front of the segment are not part of the PLY. With 1000 bytes,
    // offset 200 and length 300, end is 500 and the content is 300 + 500 = 800 bytes.
    info.contentLength = length + (size - end);
    info.dataStart = end;
    return info;
}

std::vector<QwilRangePart> QwilService::openPlyRange(const QwilStreamInfo &info, qint64 start, qint64 end)
{
    // Positions count in the restored PLY, not in the file. With a 300-byte header and dataStart
    // 500, [250, 400) gives 50 bytes from memory and then the file span from 500 to 600. An empty
    // or reversed range gives no parts. The end is not clamped, so callers keep it within
    // contentLength.
    std::vector<QwilRangePart> parts;
    const qint64 headerLength = info.restoredHeader.size();
    if (start < headerLength && start < end) {
        const qint64 stop = qMin(end, headerLength);
        parts.push_back({info.restoredHeader.mid(start, stop - start), -1, stop - start});
    }
    if (end > headerLength) {
        // A range that began in the header continues at the first body byte, hence the floor of 0;
        // one starting at 350 in that example begins at 550.
        const qint64 from = info.dataStart + qMax<qint64>(start - headerLength, 0);
        const qint64 to = info.dataStart + end - headerLength;
        if (to > from)
            parts.push_back({{}, from, to - from});
    }
    return parts;
}

std::optional<QByteArray> QwilService::readPlyRange(const QString &path, const QwilStreamInfo &info, qint64 start,
                                                    qint64 end, QString *error) const
{
    QByteArray out;
    QFile file(path);
    for (const QwilRangePart &part : openPlyRange(info, start, end)) {
        if (part.fileOffset < 0) {
            out += part.bytes;
            continue;
        }
        // The file is opened only when a part needs it, so a range lying wholly in the restored
        // header is answered without touching the disk.
        if ((!file.isOpen() && !file.open(QIODevice::ReadOnly)) || !file.seek(part.fileOffset)) {
            fail(error, nullptr, Failure::Io, QStringLiteral("Qwil file cannot be read"));
            return std::nullopt;
        }
        const QByteArray bytes = file.read(part.length);
        if (bytes.size() != part.length) {
            fail(error, nullptr, Failure::Io, QStringLiteral("Qwil file cannot be read"));
            return std::nullopt;
        }
        out += bytes;
    }
    return out;
}

std::optional<QByteArray> QwilService::decodeQwilToPly(const QString &path, QString *error, Failure *failure) const
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        fail(error, failure, Failure::NotFound, QStringLiteral("Qwil file not found"));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, failure, Failure::Io, QStringLiteral("Qwil file cannot be read"));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QString headerError;
    const std::optional<QwilHeader> header = QwilHeader::fromBytes(bytes, &headerError);
    if (!header) {
        // Some header failures, such as a wrong magic, leave no text; those get the general one.
        fail(error, failure, Failure::Format,
             headerError.isEmpty() ? QStringLiteral("Invalid Qwil file format") : headerError);
        return std::nullopt;
    }
    // The segment starts where the header says, not where a re-encoding of the metadata would put
    // it: files whose metadata is written with other spacing or escapes stay readable.
    const qint64 start = header->dataOffset;
    const qint64 end = start + qint64(header->scrambledLength);
    // The segment has to follow the metadata directly, and the comparison with the byte count
    // keeps the slice and the append below within the buffer.
    if (start != QwilHeader::kFixedSize + qint64(header->metadataLength) || end > bytes.size()) {
        fail(error, failure, Failure::Format, QStringLiteral("Invalid Qwil file format"));
        return std::nullopt;
    }
    QByteArray restored = _crypto.deobfuscate(bytes.mid(start, end - start));
    restored.append(bytes.constData() + end, bytes.size() - end);
    // The body is copied unchanged, so the sizes must agree exactly; a file cut short or extended
    // behind its segment fails here.
    if (quint64(restored.size()) != header->restoredSize) {
        fail(error, failure, Failure::Format,
             QStringLiteral("Restored data size mismatch: expected %1, got %2").arg(header->restoredSize).arg(restored.size()));
        return std::nullopt;
    }
    return restored;
}

QString QwilService::unlockedPath(const QString &path)
{
    const QString lower = path.toLower();
    // The endings are matched in lower case but cut from the original, so "Scan.QWIL" becomes
    // "Scan.ply". "a.qwil" and "a.qwil.ply" share the target "a.ply".
    if (lower.endsWith(QLatin1String(".qwil.ply")))
        return path.chopped(9) + QStringLiteral(".ply");
    if (lower.endsWith(QLatin1String(".qwil")))
        return path.chopped(5) + QStringLiteral(".ply");
    return {};
}

std::optional<QString> QwilService::unlockQwilToPly(const QString &path, bool removeScrambled, bool replaceExisting,
                                                    QString *error, Failure *failure) const
{
    // This also rules out the empty path unlockedPath gives for other names.
    if (!isQwilFile(path)) {
        fail(error, failure, Failure::Argument, QStringLiteral("Not a valid qwil file"));
        return std::nullopt;
    }
    if (!QFileInfo(path).isFile()) {
        fail(error, failure, Failure::NotFound, QStringLiteral("Qwil file not found"));
        return std::nullopt;
    }
    const QString target = unlockedPath(path);
    // Another result may carry that name: it is replaced only when the caller says so.
    if (!replaceExisting && QFileInfo::exists(target)) {
        fail(error, failure, Failure::TargetExists, QStringLiteral("A file of the unlocked name already exists"));
        return std::nullopt;
    }
    // The decoder has already filled in the error and its kind, so the failure is only passed on.
    const std::optional<QByteArray> restored = decodeQwilToPly(path, error, failure);
    if (!restored)
        return std::nullopt;
    QString writeError;
    if (!writeFileAtomic(target, *restored, &writeError)) {
        // The writer's own text stays behind, as the error texts of this class are fixed and carry
        // no paths.
        fail(error, failure, Failure::Io, QStringLiteral("The unlocked file could not be written"));
        return std::nullopt;
    }
    // The source goes only after the restored file is written, so a failed unlock leaves it in
    // place. Whether the removal succeeds does not change the answer.
    if (removeScrambled)
        QFile::remove(path);
    return target;
}

} // namespace zorv
