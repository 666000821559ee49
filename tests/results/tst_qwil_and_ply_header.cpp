/*
 * Checks the PLY header readers, the unlocking of Qwil files and the derivation of their key. The
 * tables in the _data slots feed small PLY texts through PlyHeaderInfo and PlyIntegrity, which
 * must accept and refuse the same headers. The Qwil tests wrap a generated PLY with makeQwil, then
 * have one shared QwilService read, decode or unlock it and compare what comes back with the
 * original bytes, or the refusal with an expected message. The key tests hold derived keys against
 * a published vector and against the built-in material.
 */
#include "qwil_fixture.h"
#include "test_profile.h"

#include "modeling/ply_integrity.h"
#include "results/ply_header_info.h"
#include "results/qwil_service.h"
#include "settings/settings_service.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace zorv;
using namespace zorv::test;

namespace {

// With the defaults the header takes 81 bytes and the whole PLY 581; the segment lengths handed to
// makeQwil below are chosen against that 81. The body size is independent of the vertex count:
// three float vertices promise 12 bytes, not 500, so this sample suits tests of bytes and headers,
// not of completeness.
QByteArray samplePly(int vertices = 3, int bodyBytes = 500)
{
    QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(vertices)
                        + "\nproperty float x\nend_header\n";
    QByteArray body(bodyBytes, Qt::Uninitialized);
    // Fills every byte left uninitialised above. The step of 7 shares no factor with 256, so
    // values repeat only after 256 bytes (3, 10, 17 and on) and a range read at a slightly wrong
    // offset shows up as a mismatch.
    for (int i = 0; i < bodyBytes; ++i)
        body[i] = char(i * 7 + 3);
    return header + body;
}

// Builds a header alone, with no body for its 12 vertices, which is enough for a reader that takes
// its facts from the header.
QByteArray headerWithRest(int rest)
{
    QByteArray text = "ply\nformat binary_little_endian 1.0\nelement vertex 12\nproperty float x\n";
    for (int i = 0; i < rest; ++i)
        text += "property float f_rest_" + QByteArray::number(i) + "\n";
    return text + "end_header\n";
}

} // namespace

// The members below are shared by all test slots, so a file name used twice means the same path.
// Qt Test runs the private slots in order of declaration and calls each name_data slot before the
// slot it feeds.
class TstQwilAndPlyHeader : public QObject
{
    Q_OBJECT

    QwilKeyManager _keys{testQwilKeyMaterial()};
    // Must stay declared after _keys: members are built in declaration order, and the service is
    // constructed from the key manager.
    QwilService _qwil{_keys};
    QTemporaryDir _dir;

    // Returns the full path so that a call can stand inside the expression under test.
    // Table-driven slots pass the same name for each row, so one row's file takes the place of the
    // last.
    QString put(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private slots:
    void plyHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("vertices");  // -1: none
        QTest::addColumn<int>("degree");       // -1: absent
        // A complete set for degree d has 3 * ((d + 1)^2 - 1) f_rest properties: 0, 9, 24 and 45
        // for degrees 0 to 3. Fifteen fits none of them, as 15 / 3 + 1 = 6 is not a square; the
        // header is still read, but without a degree.
        QTest::addRow("degree 0") << headerWithRest(0) << qint64(12) << 0;
        QTest::addRow("degree 1") << headerWithRest(9) << qint64(12) << 1;
        QTest::addRow("degree 2") << headerWithRest(24) << qint64(12) << 2;
        QTest::addRow("degree 3") << headerWithRest(45) << qint64(12) << 3;
        QTest::addRow("incomplete colour set") << headerWithRest(15) << qint64(12) << -1;
        QTest::addRow("zero vertices") << QByteArray("ply\nelement vertex 0\nend_header\n") << qint64(0) << 0;
        QTest::addRow("capital PLY") << QByteArray("PLY\nelement vertex 5\nend_header\n") << qint64(-1) << -1;
        QTest::addRow("no vertex element") << QByteArray("ply\nproperty float f_rest_0\nend_header\n") << qint64(-1) << -1;
        // The comment's 70000 bytes push end_header beyond 65536, so the header is refused
        // although each of its lines is well formed.
        QTest::addRow("header past 64 KiB") << "ply\nelement vertex 5\ncomment " + QByteArray(70000, 'c') + "\nend_header\n"
                                            << qint64(-1) << -1;
        QTest::addRow("body after the header") << samplePly(7) << qint64(7) << 0;
        QTest::addRow("2^62 vertices of nothing")
            << QByteArray("ply\nelement vertex 4611686018427387904\nend_header\n") << qint64(-1) << -1;
        // 2^40 floats need 2^42 bytes, which fits in 64 bits. The file has no body at all, yet the
        // count is reported: this reader does not hold it against the file's size.
        QTest::addRow("2^40 vertices read as they are")
            << QByteArray("ply\nelement vertex 1099511627776\nproperty float x\nend_header\n") << qint64(1099511627776) << 0;
        QTest::addRow("count past 64 bits") << QByteArray("ply\nelement vertex 99999999999999999999\nend_header\n")
                                            << qint64(-1) << -1;
    }

    void plyHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, vertices);
        QFETCH(int, degree);
        const std::optional<PlyHeaderInfo> info = PlyHeaderInfo::read(put(QStringLiteral("h.ply"), bytes));
        // Zero vertices is a valid answer and must give a value; -1 alone stands for a refusal.
        QCOMPARE(info.has_value(), vertices >= 0);
        // Returning here keeps the lines below from dereferencing an empty optional on rows that
        // expect a refusal.
        if (!info)
            return;
        QCOMPARE(info->vertexCount, vertices);
        QCOMPARE(info->shDegree.value_or(-1), degree);
    }

    // The count of an "element" line, read alike by the result's header reader and by the
    // completeness check of snapshots and stopped results: digits alone, within 64 bits. Anything
    // else refuses the header in both, so neither reads a count the other does not.
    void elementCountsReadAlike_data()
    {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<QByteArray>("element");  // the element whose count it is
        QTest::addColumn<qint64>("vertices");     // -1: refused
        // The QByteArray wrappers are needed: Qt Test stores a bare string literal as a QString,
        // which would not match the column's type.
        QTest::addRow("plain digits") << QByteArray("3") << QByteArray("vertex") << qint64(3);
        QTest::addRow("leading zeros") << QByteArray("007") << QByteArray("vertex") << qint64(7);
        QTest::addRow("nineteen digits") << QByteArray("1000000000000000000") << QByteArray("vertex")
                                         << qint64(1000000000000000000);
        // Read as a count, but its items' bytes pass 64 bits.
        QTest::addRow("largest qint64") << QByteArray("9223372036854775807") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("plus sign") << QByteArray("+3") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("minus sign") << QByteArray("-5") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("hexadecimal") << QByteArray("0x10") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("fraction") << QByteArray("3.0") << QByteArray("vertex") << qint64(-1);
        // Unchecked 64-bit arithmetic would wrap this count to 0 and make it look like a valid
        // empty element.
        QTest::addRow("2^64") << QByteArray("18446744073709551616") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("one past qint64") << QByteArray("9223372036854775808") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("empty") << QByteArray() << QByteArray("vertex") << qint64(-1);
        QTest::addRow("word") << QByteArray("lots") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("digits then letters") << QByteArray("12abc") << QByteArray("vertex") << qint64(-1);
        QTest::addRow("bad count of another element") << QByteArray("-1") << QByteArray("face") << qint64(-1);
    }

    void elementCountsReadAlike()
    {
        QFETCH(QByteArray, count);
        QFETCH(QByteArray, element);
        QFETCH(qint64, vertices);
        // The counted element has one byte an item, so only a count near 2^63 passes 64 bits.
        QByteArray header = "ply\nformat ascii 1.0\n";
        // A header without a vertex element is refused anyway, so the face row gets a good one
        // first. Its refusal can then come only from the count -1.
        if (element != "vertex")
            header += "element vertex 4\nproperty float x\n";
        header += "element " + element + ' ' + count + "\nproperty uchar a\nend_header\n";
        const std::optional<PlyHeaderInfo> info = PlyHeaderInfo::read(put(QStringLiteral("counts.ply"), header));
        const std::optional<PlyLayout> layout = PlyIntegrity::parseHeader(header);
        QCOMPARE(info.has_value(), vertices >= 0);
        QCOMPARE(layout.has_value(), vertices >= 0);
        // An ascii header leaves the body size open, so a file with an accepted count passes as
        // complete even though it holds no vertex data.
        QCOMPARE(PlyIntegrity::isComplete(put(QStringLiteral("counts.ply"), header)), vertices >= 0);
        if (vertices < 0)
            return;
        QCOMPARE(info->vertexCount, vertices);
        QCOMPARE(layout->vertexCount, vertices);
    }

    // Every header through both readers: the result's details (PlyHeaderInfo) and the completeness
    // check of snapshots and stopped results (PlyIntegrity), on the bytes and on a file of them.
    // Each file holds its header alone, so it is complete when the header leaves the size open or
    // promises no body.
    void headersReadAlike_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("vertices");  // -1: refused
        QTest::addColumn<qint64>("body");      // bytes the body must hold; -1: left open
        const QByteArray binary = "ply\nformat binary_little_endian 1.0\n";
        // The body is count times item size: 3 vertices of two 4-byte floats make 24.
        QTest::addRow("binary") << binary + "element vertex 3\nproperty float x\nproperty float y\nend_header\n" << qint64(3)
                                << qint64(24);
        QTest::addRow("ascii") << QByteArray("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n")
                               << qint64(3) << qint64(-1);
        // The expected size is taken from the length of these bytes, so the extra carriage returns
        // count as part of the header; the body adds 2 * 8 = 16.
        QTest::addRow("carriage returns") << QByteArray("ply\r\nformat binary_big_endian 1.0\r\nelement vertex 2\r\n"
                                                        "property double x\r\nend_header\r\n")
                                          << qint64(2) << qint64(16);
        QTest::addRow("no vertices") << binary + "element vertex 0\nproperty float x\nend_header\n" << qint64(0) << qint64(0);
        // A list's length is stored in the data, so the header cannot fix the total size. The
        // layout is accepted with no expected size.
        QTest::addRow("faces add their least bytes") << binary + "element vertex 2\nproperty float x\nelement face 1\n"
                                                                 "property list uchar int vertex_indices\nend_header\n"
                                                     << qint64(2) << qint64(-1);
        QTest::addRow("a vertex count on a comment line alone")
            << binary + "comment element vertex 5\nend_header\n" << qint64(-1) << qint64(-1);
        // mid(4) drops the leading "ply\n", so that the comment can come straight after the magic
        // line. A reader that searched for the bare word end_header would stop there and miss the
        // vertex element.
        QTest::addRow("end_header on a comment line")
            << "ply\ncomment end_header\n" + binary.mid(4) + "element vertex 2\nproperty float x\nend_header\n" << qint64(2)
            << qint64(8);
        QTest::addRow("end_header with no line end") << binary + "element vertex 2\nproperty float x\nend_header" << qint64(-1)
                                                     << qint64(-1);
        QTest::addRow("end_header followed by more words")
            << binary + "element vertex 2\nproperty float x\nend_header junk\n" << qint64(-1) << qint64(-1);
        // 2^62 * 4 is 2^64, which would wrap to 0 and pass for an empty body if the product were
        // not checked.
        QTest::addRow("2^62 vertices of floats") << binary + "element vertex 4611686018427387904\nproperty float x\nend_header\n"
                                                 << qint64(-1) << qint64(-1);
        QTest::addRow("2^63-1 vertices of floats")
            << binary + "element vertex 9223372036854775807\nproperty float x\nend_header\n" << qint64(-1) << qint64(-1);
        QTest::addRow("2^62 ascii vertices of floats")
            << QByteArray("ply\nformat ascii 1.0\nelement vertex 4611686018427387904\nproperty float x\nend_header\n")
            << qint64(-1) << qint64(-1);
        QTest::addRow("2^63-1 vertices with no properties") << binary + "element vertex 9223372036854775807\nend_header\n"
                                                            << qint64(-1) << qint64(-1);
        // Even an empty list stores its 4-byte count, so the least size is again 2^62 * 4 = 2^64
        // bytes.
        QTest::addRow("2^62 vertices of a list")
            << binary + "element vertex 4611686018427387904\nproperty list int int x\nend_header\n" << qint64(-1) << qint64(-1);
        // The count is 2^60 - 13, so the body takes 2^63 - 104 bytes. With this header's 100 bytes
        // the file comes to 2^63 - 4, just within qint64; one more vertex adds 8 and passes the
        // limit. Changing the length of the header text moves this edge.
        const QByteArray edge = binary + "element vertex 1152921504606846963\nproperty double x\nend_header\n";
        QTest::addRow("largest body that fits") << edge << qint64(1152921504606846963)
                                                << qint64(8) * 1152921504606846963;
    }

    void headersReadAlike()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, vertices);
        QFETCH(qint64, body);
        const QString path = put(QStringLiteral("alike.ply"), bytes);
        const std::optional<PlyHeaderInfo> info = PlyHeaderInfo::read(path);
        const std::optional<PlyLayout> layout = PlyIntegrity::parseHeader(bytes);
        QCOMPARE(info.has_value(), vertices >= 0);
        QCOMPARE(layout.has_value(), vertices >= 0);
        QCOMPARE(PlyIntegrity::readHeader(path), layout);
        // The file ends where its header ends, so it is complete with a body of 0 bytes or one of
        // open size (-1), and incomplete as soon as the header promises a single byte.
        QCOMPARE(PlyIntegrity::isComplete(path), vertices >= 0 && body <= 0);
        if (vertices < 0)
            return;
        QCOMPARE(info->vertexCount, vertices);
        QCOMPARE(layout->vertexCount, vertices);
        // The sizes compared are those of the whole file, header included, not of the body.
        const std::optional<qint64> size = body < 0 ? std::nullopt : std::optional(bytes.size() + body);
        QCOMPARE(layout->expectedSize, size);
        QCOMPARE(info->expectedSize, size);
    }

    void streamInfoFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QByteArray key = _keys.getEncryptionKey();
        QTest::addRow("31 bytes") << QByteArray(31, 'Q') << "Invalid Qwil file: too small";
        // Replaces the first 8 bytes and leaves the rest intact, so the magic is the one thing
        // wrong.
        QTest::addRow("magic") << "QWIL0002" + makeQwil(samplePly(), 40, key).mid(8) << "Invalid Qwil file: magic number mismatch";
        QTest::addRow("segment past the end") << makeQwil(samplePly(), 40, key).left(60) << "Invalid Qwil file: header length out of range";
        // The wrong key is noticed by its result: the restored bytes are no PLY header. It gives
        // the same message as a segment that lacks end_header.
        QTest::addRow("another key") << makeQwil(samplePly(), 60, QByteArray(32, 'k')) << "Invalid Qwil file: PLY header restore failed";
        // Here the key is right, but 20 bytes reach only "ply\nformat binary_li", so the restored
        // part holds no end of header.
        QTest::addRow("segment without end_header") << makeQwil(samplePly(), 20, key) << "Invalid Qwil file: PLY header restore failed";
    }

    void streamInfoFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QString got;
        QVERIFY(!_qwil.readStreamInfo(put(QStringLiteral("bad.qwil"), bytes), &got));
        QCOMPARE(got, error);
        QVERIFY(!QwilHeader::fromBytes(QByteArray(31, 'Q')));
    }

    void rangesCrossTheRestoredHeader()
    {
        const QByteArray ply = samplePly();
        // 11 is the length of "end_header\n", which makes h = 81 the offset of the first body byte
        // and the scrambled segment exactly the header.
        const qint64 h = ply.indexOf("end_header\n") + 11;
        const QString path = put(QStringLiteral("m.qwil"), makeQwil(ply, h, _keys.getEncryptionKey()));
        const std::optional<QwilStreamInfo> info = _qwil.readStreamInfo(path);
        QVERIFY(info);
        QCOMPARE(info->contentLength, qint64(ply.size()));
        // Ranges are half open. The first, 78 to 84, takes three bytes from the restored header
        // and three from the plain body; the others end at the seam, start at it, span the whole
        // PLY, or lie inside the header.
        for (const auto &[start, end] : {std::pair<qint64, qint64>{h - 3, h + 3}, {0, h}, {h, h + 10}, {0, ply.size()}, {5, 6}})
            QCOMPARE(*_qwil.readPlyRange(path, *info, start, end), ply.mid(start, end - start));
        // Header alone: the segment runs to the end of the file.
        const QByteArray headerOnly = ply.left(h);
        const QString bare = put(QStringLiteral("header.qwil"), makeQwil(headerOnly, h, _keys.getEncryptionKey()));
        QCOMPARE(_qwil.readStreamInfo(bare)->contentLength, h);
        QCOMPARE(*_qwil.decodeQwilToPly(bare), headerOnly);
    }

    // Mended: the full decode takes the segment from the header's data offset, so metadata written
    // with other spacing unlocks as it streams.
    void decodeFollowsTheDataOffset()
    {
        const QByteArray ply = samplePly();
        const QByteArray key = _keys.getEncryptionKey();
        const QString spaced = put(QStringLiteral("spaced.qwil"),
                                   makeQwil(ply, 80, key, R"({ "created_at" : "2026-12-01T10:00:00Z",  "project_name": "\u00e9t\u00e9" })"));
        QCOMPARE(*_qwil.decodeQwilToPly(spaced), ply);
        QString error;
        QVERIFY(!_qwil.decodeQwilToPly(put(QStringLiteral("skewed.qwil"), makeQwil(ply, 80, key, R"({"created_at":"2026-12-01T10:00:00Z"})", 33)), &error));
        QCOMPARE(error, QStringLiteral("Invalid Qwil file format"));
        // Metadata without created_at is refused, even though segment and key are those of the
        // decode that succeeds above.
        QVERIFY(!_qwil.decodeQwilToPly(put(QStringLiteral("nodate.qwil"), makeQwil(ply, 80, key, R"({"project_name":"x"})")), &error));
    }

    // Mended: an unlock never replaces another file unless the caller says so.
    void unlockKeepsOtherFiles()
    {
        const QByteArray ply = samplePly();
        // The 60-byte segment stops inside the property line, before end_header. The full decode
        // still restores the file, whereas readStreamInfo needs end_header within the segment.
        const QByteArray qwil = makeQwil(ply, 60, _keys.getEncryptionKey());
        const QString source = put(QStringLiteral("scan.qwil.ply"), qwil);
        const QString target = _dir.filePath(QStringLiteral("scan.ply"));
        QVERIFY(writeFile(target, "another result"));
        QString error;
        QwilService::Failure failure = QwilService::Failure::None;
        // Asks for the source to be removed as well: a refused unlock must leave both files as
        // they were. The call after it depends on that, since it unlocks the same source again.
        QVERIFY(!_qwil.unlockQwilToPly(source, /*removeScrambled=*/true, /*replaceExisting=*/false, &error, &failure));
        QCOMPARE(failure, QwilService::Failure::TargetExists);
        // The message must not give away the directory the file lies in.
        QVERIFY(!error.contains(_dir.path()));
        QCOMPARE(readFile(target), QByteArray("another result"));
        QVERIFY(QFileInfo::exists(source));

        QCOMPARE(_qwil.unlockQwilToPly(source, /*removeScrambled=*/true, /*replaceExisting=*/true), std::optional<QString>(target));
        QCOMPARE(readFile(target), ply);
        QVERIFY(!QFileInfo::exists(source));

        // The extension is matched without regard to case and replaced as a whole, while the stem
        // keeps its capitals: Other.QWIL becomes Other.ply.
        const QString upper = put(QStringLiteral("Other.QWIL"), qwil);
        QCOMPARE(_qwil.unlockQwilToPly(upper, /*removeScrambled=*/false), std::optional<QString>(_dir.filePath(QStringLiteral("Other.ply"))));
        QVERIFY(QFileInfo::exists(upper));
        // A name without a Qwil extension is an argument failure. The error pointer may be null,
        // and failure is overwritten, having held TargetExists until now.
        QVERIFY(!_qwil.unlockQwilToPly(put(QStringLiteral("plain.ply"), ply), false, false, nullptr, &failure));
        QCOMPARE(failure, QwilService::Failure::Argument);
    }

    void keyDerivation()
    {
        // RFC 5869 test case 1, first block.
        const QByteArray okm = QwilKeyManager::deriveKey(QByteArray(22, '\x0b'), QByteArray::fromHex("000102030405060708090a0b0c"),
                                                         QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9"));
        QCOMPARE(okm.toHex(), QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"));
        const QByteArray key = _keys.getEncryptionKey();
        QCOMPARE(key.size(), 32);
        QCOMPARE(_keys.getEncryptionKey(), key);
        // These lengths pin the built-in salt and label. Both feed the derivation, so altering
        // either changes the key and files locked under the old one no longer open.
        QVERIFY(QwilKeyMaterial::defaults().salt.size() == 14 && QwilKeyMaterial::defaults().label.size() == 12);
        // The fixture's key must differ from the built-in one, or the tests could pass with a
        // service that ignored the material it was given.
        QVERIFY(QwilKeyManager(QwilKeyMaterial::defaults()).getEncryptionKey() != key);
    }

    // The key material comes from the settings handed in: their shipped values are the built-in
    // ones, a changed value changes the key, and a value that does not read keeps the built-in one.
    void keyMaterialFromSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");  // empty: the settings are left as shipped
        QTest::addColumn<bool>("sameKey");
        QTest::addRow("shipped settings") << "" << "" << true;
        QTest::addRow("another mask") << "qwil_key_mask" << "5b" << false;
        QTest::addRow("a mask that is not hex") << "qwil_key_mask" << "zz" << true;
        // 0x1ff is 511, which reads as hex but does not fit a byte; it falls back to the built-in
        // mask instead of being cut to 0xff.
        QTest::addRow("a mask above a byte") << "qwil_key_mask" << "1ff" << true;
        QTest::addRow("another salt") << "qwil_key_salt" << "other-salt" << false;
        QTest::addRow("another label") << "qwil_key_label" << "qwil-key-v02" << false;
        QTest::addRow("other pieces") << "qwil_key_pieces" << "00112233" << false;
    }

    void keyMaterialFromSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, sameKey);
        const QByteArray builtIn = QwilKeyManager(QwilKeyMaterial::defaults()).getEncryptionKey();
        // Null settings are allowed and give the built-in material.
        QCOMPARE(QwilKeyManager(QwilKeyMaterial::fromSettings(nullptr)).getEncryptionKey(), builtIn);

        // A fresh directory for each row keeps a value saved by one row from being loaded by the
        // next.
        QTemporaryDir dir;
        SettingsService settings(SettingsLoader::defaultAssetPath(), dir.filePath(QStringLiteral("settings.json")));
        settings.load();
        if (!key.isEmpty())
            settings.setSetting(key, Json(value.toStdString()));
        const QByteArray derived = QwilKeyManager(QwilKeyMaterial::fromSettings(&settings)).getEncryptionKey();
        // Compares the outcome of the comparison, so rows that expect a different key are checked
        // as strictly as those that expect the same one.
        QCOMPARE(derived == builtIn, sameKey);
        // Pending saves go to a file in dir, so they have to finish before the directory is
        // removed at the end of the slot.
        settings.waitForSaves();
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("qwil");
        QTest::addColumn<bool>("ply");
        QTest::addRow("qwil") << "a.QWIL" << true << false;
        // Both tests accept this name, so code that must tell scrambled files from plain ones has
        // to ask isQwilFile and cannot rely on isPlyFile alone.
        QTest::addRow("qwil.ply") << "a.qwil.ply" << true << true;
        QTest::addRow("ply") << "a.Ply" << false << true;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, qwil);
        QFETCH(bool, ply);
        QCOMPARE(QwilService::isQwilFile(name), qwil);
        QCOMPARE(QwilService::isPlyFile(name), ply);
    }
};

// Runs the slots under a QCoreApplication, without a display. The moc include below is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstQwilAndPlyHeader)
#include "tst_qwil_and_ply_header.moc"
