#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace zorv {

class SettingsService;

// What the 32-byte key of scrambled point clouds is derived from: masked byte pieces, the mask,
// and the HKDF salt and label. They are studio settings ("qwil_key_pieces", "qwil_key_mask",
// "qwil_key_salt", "qwil_key_label") whose defaults are the studio's build values; whatever writes
// ".qwil" files must use the same. The key is obfuscation, not protection: it never reaches a log.
struct QwilKeyMaterial {
    std::vector<QByteArray> maskedPieces;
    quint8 mask = 0;
    QByteArray salt;   // 14 bytes
    QByteArray label;  // 12 bytes

    // The settings' values, or the defaults for those absent (all of them without settings).
    [[nodiscard]] static QwilKeyMaterial fromSettings(const SettingsService *settings);
    [[nodiscard]] static QwilKeyMaterial defaults();
};

// Holds the process's key, derived once on first use.
class QwilKeyManager
{
public:
    explicit QwilKeyManager(QwilKeyMaterial material) : _material(std::move(material)) {}
    // The process-wide manager, made on first use over the material last given to
    // useProcessMaterial (the defaults when none was given).
    static QwilKeyManager &instance();
    // The material of the process-wide manager; the shell gives the settings' material before
    // anything reads a scrambled file. Has no effect once the manager has been made.
    static void useProcessMaterial(QwilKeyMaterial material);

    // 32 bytes: HKDF-SHA256 (one block) over SHA-256 of the unmasked, joined pieces.
    [[nodiscard]] QByteArray getEncryptionKey();

    [[nodiscard]] static QByteArray combineKeyParts(const QwilKeyMaterial &material);
    [[nodiscard]] static QByteArray deriveKey(const QByteArray &inputKeyMaterial, const QByteArray &salt,
                                              const QByteArray &label);

private:
    QwilKeyMaterial _material;
    QByteArray _key;
    std::once_flag _derived;  // the file server's thread and the UI thread may both ask first
};

class QwilCrypto
{
public:
    explicit QwilCrypto(QwilKeyManager &keys) : _keys(keys) {}
    // The same operation scrambles and restores.
    [[nodiscard]] QByteArray deobfuscate(const QByteArray &bytes) const;
    [[nodiscard]] static QByteArray xorBytes(const QByteArray &bytes, const QByteArray &key);
    // More than 2 bytes, starting "ply" and holding "end_header".
    [[nodiscard]] static bool validatePlyHeader(const QByteArray &bytes);

private:
    QwilKeyManager &_keys;
};

struct QwilMetadata {
    QDateTime createdAt;
    std::optional<QString> projectName;
    std::optional<QString> projectId;
    std::optional<QString> originalFileName;
    std::optional<QString> appVersion;
    std::optional<Json> extra;

    [[nodiscard]] Json toJson() const;
    // None (with `error`) without a readable "created_at".
    [[nodiscard]] static std::optional<QwilMetadata> fromJson(const Json &object, QString *error = nullptr);
};

// The fixed 32 bytes at the start of a ".qwil" file, little-endian.
struct QwilHeader {
    static constexpr qint64 kFixedSize = 32;
    static constexpr const char *kMagic = "QWIL0001";

    quint32 dataOffset = 0;
    quint32 scrambledLength = 0;
    quint64 restoredSize = 0;
    quint32 metadataLength = 0;
    QwilMetadata metadata;

    // None when the bytes are too few, the magic differs or the data offset lies past them;
    // `error` is set when the metadata cannot be read.
    [[nodiscard]] static std::optional<QwilHeader> fromBytes(const QByteArray &bytes, QString *error = nullptr);
    [[nodiscard]] qint64 totalQwilHeaderSize() const;
};

// What the file server needs to serve a ".qwil" file as its restored PLY.
struct QwilStreamInfo {
    qint64 contentLength = 0;    // size of the restored PLY
    QByteArray restoredHeader;   // the unscrambled segment
    qint64 dataStart = 0;        // file offset of the clear body
};

// One piece of a restored byte range: bytes held in memory, or a span of the file.
struct QwilRangePart {
    QByteArray bytes;         // used when fileOffset < 0
    qint64 fileOffset = -1;
    qint64 length = 0;
};

// Reads scrambled point clouds. One instance per process (instance()); tests make their own over
// a test key. Failures answer none and set `error` to the texts below (fixed, without paths).
class QwilService
{
public:
    enum class Failure { None, NotFound, Format, Argument, TargetExists, Io };

    explicit QwilService(QwilKeyManager &keys) : _crypto(keys) {}
    static QwilService &instance();

    [[nodiscard]] static bool isQwilFile(const QString &name);
    [[nodiscard]] static bool isPlyFile(const QString &name);

    // Reads the first 32 bytes and the scrambled segment only.
    [[nodiscard]] std::optional<QwilStreamInfo> readStreamInfo(const QString &path, QString *error = nullptr) const;
    // The restored PLY's bytes [start, end) as parts to stream in order.
    [[nodiscard]] static std::vector<QwilRangePart> openPlyRange(const QwilStreamInfo &info, qint64 start, qint64 end);
    // The same range gathered into memory (small ranges only).
    [[nodiscard]] std::optional<QByteArray> readPlyRange(const QString &path, const QwilStreamInfo &info, qint64 start,
                                                         qint64 end, QString *error = nullptr) const;
    // The whole restored PLY. The segment starts at the header's data offset.
    [[nodiscard]] std::optional<QByteArray> decodeQwilToPly(const QString &path, QString *error = nullptr,
                                                            Failure *failure = nullptr) const;
    // Writes the restored PLY beside the file (".qwil"/".qwil.ply" becomes ".ply") and answers its
    // path. An existing file at that path is replaced only when `replaceExisting`; otherwise the
    // unlock fails with Failure::TargetExists and nothing is written.
    [[nodiscard]] std::optional<QString> unlockQwilToPly(const QString &path, bool removeScrambled,
                                                         bool replaceExisting = false, QString *error = nullptr,
                                                         Failure *failure = nullptr) const;
    // The path an unlock writes.
    [[nodiscard]] static QString unlockedPath(const QString &path);

    [[nodiscard]] const QwilCrypto &crypto() const { return _crypto; }

private:
    QwilCrypto _crypto;
};

} // namespace zorv
