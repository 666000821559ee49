/*
 * Writes archives and reads them back, exchanges archives with the zip and unzip programs, and
 * feeds the reader broken input. The tests that read entries go through one helper, which walks
 * the archive from first() through next() and reports the first failure through an error string.
 * An empty string therefore means that the whole walk succeeded. Broken input is expected to fail
 * at one of two stages: when the archive is opened, or later when an entry's data is read.
 */
#include "core/zip_archive.h"
#include "required_tools.h"
#include "loopback_store.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;

namespace {

struct Entry {
    QString name;
    QByteArray bytes;
    quint32 mode = 0;
};

// Every entry of an archive with its bytes; `error` gets the first failure.
QList<Entry> readAll(ZipReader &zip, qint64 maxBytes, QString *error)
{
    QList<Entry> entries;
    // The loop stops both after the last entry and when moving on fails, as either makes `more`
    // false. The error string copied after the loop tells the two apart.
    for (bool more = zip.first(); more; more = zip.next()) {
        Entry entry{zip.current().name, {}, zip.current().unixMode};
        // A folder has no data to read, but it is still listed with empty bytes so that callers
        // can count it.
        if (!zip.current().isFolder()) {
            bool ok = false;
            entry.bytes = zip.readCurrent(maxBytes, &ok);
            if (!ok) {
                *error = zip.errorString();
                // The entry that failed is not in the list; those read before it are.
                return entries;
            }
        }
        entries << entry;
    }
    *error = zip.errorString();
    return entries;
}

} // namespace

class TstZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsNamesBytesAndModes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("round.zip"));
        QByteArray large(3 << 20, '\0');
        for (int i = 0; i < large.size(); ++i)
            large[i] = char((i * 7919) >> 3);
        {
            // The writer lives in its own block, so it is closed and destroyed before the reader
            // opens the same path.
            ZipWriter zip(path);
            QVERIFY2(zip.isOpen(), qPrintable(zip.errorString()));
            QVERIFY(zip.addFile(QStringLiteral("plain.txt"), "hello\n"));
            QVERIFY(zip.addFile(QStringLiteral("sub/프로젝트 사진.jpg"), large));
            QVERIFY(zip.addFile(QStringLiteral("empty"), QByteArray()));
            QVERIFY(zip.addFile(QStringLiteral("bin/run"), "#!/bin/sh\n", QDateTime::currentDateTime(),
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            // Closing by hand lets the test check the result, which a destructor could not return.
            QVERIFY2(zip.close(), qPrintable(zip.errorString()));
        }
        ZipReader zip(path);
        QVERIFY2(zip.isOpen(), qPrintable(zip.errorString()));
        QCOMPARE(zip.entryCount(), 4);
        QString error;
        const QList<Entry> entries = readAll(zip, qint64(1) << 30, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].name, QStringLiteral("plain.txt"));
        QCOMPARE(entries[0].bytes, QByteArray("hello\n"));
        QCOMPARE(entries[1].name, QStringLiteral("sub/프로젝트 사진.jpg"));
        QVERIFY(entries[1].bytes == large);
        QCOMPARE(entries[2].bytes, QByteArray());
        // Octal 0100 is the owner's execute bit and 0111 covers owner, group and others. The first
        // entry was added without permissions, so the default must set none of the three.
        QVERIFY(entries[3].mode & 0100);
        QVERIFY(!(entries[0].mode & 0111));
    }

    // Archives made by other programs read the same, and ours pass their check.
    void otherProgramsAgree()
    {
        ZORV_REQUIRE_TOOLS("zip", "unzip");
        const QString zipTool = QStandardPaths::findExecutable(QStringLiteral("zip"));
        const QString unzipTool = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("from the zip program\n");
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QProcess make;
        // Running inside the folder makes the names on the command line relative, so the entries
        // are called "a.txt" and "folder/" without the temporary path.
        make.setWorkingDirectory(dir.path());
        make.start(zipTool, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("theirs.zip"),
                             QStringLiteral("a.txt"), QStringLiteral("folder")});
        // waitForFinished() answers false on a timeout, and the && then keeps the exit code of an
        // unfinished process from being looked at.
        QVERIFY(make.waitForFinished(zorv::test::scaled(30000)) && make.exitCode() == 0);
        ZipReader theirs(dir.filePath(QStringLiteral("theirs.zip")));
        QString error;
        const QList<Entry> entries = readAll(theirs, 1 << 20, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].bytes, QByteArray("from the zip program\n"));
        QCOMPARE(entries[1].name, QStringLiteral("folder/"));

        QFile ours(dir.filePath(QStringLiteral("ours.zip")));
        QVERIFY(ours.open(QIODevice::WriteOnly));
        ours.write(test::makeZip({{QStringLiteral("x/y.txt"), QByteArray(100000, 'y')}}));
        // Closing flushes the file's buffer; unzip is another process and sees only what has been
        // written out.
        ours.close();
        QProcess check;
        // With -t, unzip checks each entry against its stored checksum without extracting it, and
        // exits with 0 when it finds no error.
        check.start(unzipTool, {QStringLiteral("-t"), ours.fileName()});
        QVERIFY(check.waitForFinished(zorv::test::scaled(30000)));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
    }

    void damagedOrHostileArchivesFail_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<bool>("opens");

        const QByteArray good = test::makeZip({{QStringLiteral("data.bin"), QByteArray(200000, 'a')}});
        QTest::addRow("not an archive") << QByteArray("just text, no zip directory") << qint64(1 << 20) << false;
        QTest::addRow("empty input") << QByteArray() << qint64(1 << 20) << false;
        // A ZIP directory stands at the end of the archive, so the first half has lost it and
        // opening must fail already.
        QTest::addRow("cut in the middle") << good.left(good.size() / 2) << qint64(1 << 20) << false;
        // 200,000 bytes of one letter compress to a few hundred; a cap below the real size stops the
        // read whatever the directory says.
        QTest::addRow("larger than the cap") << good << qint64(100000) << true;
        // The copy detaches on the first write, so `good` keeps its bytes.
        QByteArray flipped = good;
        // A local file header has 30 fixed bytes followed by the name: 30 + 8 = 38. The byte
        // changed below is number 43, inside the entry, while the directory at the end stays
        // intact. The archive therefore still opens, and the damage shows only on reading.
        const int dataStart = 30 + int(qstrlen("data.bin"));
        flipped[dataStart + 5] = char(flipped[dataStart + 5] ^ 0x5a);
        QTest::addRow("damaged data") << flipped << qint64(1 << 20) << true;
    }

    void damagedOrHostileArchivesFail()
    {
        QFETCH(QByteArray, archive);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, opens);
        QBuffer buffer(&archive);
        buffer.open(QIODevice::ReadOnly);
        // The reader works on the buffer, and the buffer on `archive`. Declared in this order,
        // they are destroyed in reverse, so neither loses its source while in use.
        ZipReader zip(&buffer);
        QCOMPARE(zip.isOpen(), opens);
        if (!opens) {
            QVERIFY(!zip.errorString().isEmpty());
            return;
        }
        QString error;
        // The returned entries don't matter here; what counts is that the failure reaches `error`.
        readAll(zip, maxBytes, &error);
        QVERIFY2(!error.isEmpty(), "a damaged or oversized entry was read without an error");
    }
};

QTEST_GUILESS_MAIN(TstZipArchive)
#include "tst_zip_archive.moc"
