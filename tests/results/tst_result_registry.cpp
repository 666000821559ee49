/*
 * Checks ResultRegistry, which keeps a JSON file of records in a result folder and ties each
 * record to its file by name and fingerprint. Each test works in its own temporary folder, and
 * many load the registry a second time to see what reached the disk rather than what one instance
 * holds in memory. Result files have to exist before recordFor is called, and their times have to
 * be set before the fingerprint is taken. The later tests listen to the process-wide events
 * object, which reports saved changes together with the folder.
 */
#include "test_profile.h"

#include "results/result_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

using namespace zorv;
using zorv::test::readFile;
using zorv::test::writeFile;

namespace {

// Text without a zone is read as local time. Text that does not parse gives an invalid QDateTime,
// not an error.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// Opens the file without truncating it, so the bytes and the hash stay as they are and the time
// alone changes.
bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// The file must exist, because the fingerprint is dereferenced unchecked. The mask set takes the
// first letter of the name, so a.ply gets set_a, and a test can tell which record survived a
// change.
ResultRecord recordFor(const QString &folder, const QString &name)
{
    ResultRecord record = ResultRecord::bare(name, *ResultFingerprint::of(folder + u'/' + name), at("2026-12-01T10:00:00.000"));
    record.steps = 7000;
    record.preset = QStringLiteral("Normal");
    record.maskSetId = QStringLiteral("set_") + name.left(1);
    return record;
}

// The copies start with a dot, so they are listed only with the Hidden filter.
QStringList asideFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".zorv_results.json.damaged-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Keeps no members, so the tests do not depend on each other's order.
class TstResultRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Removing or renaming a name without a record counts as success but must not create the
    // registry file. A result without a record is not given one by find either.
    void missingFileStaysUnwritten()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a_100.ply")), "ply"));
        ResultRegistry registry = ResultRegistry::load(dir.path());
        QVERIFY(registry.records().isEmpty());
        QVERIFY(!registry.find(dir.filePath(QStringLiteral("a_100.ply"))));
        QVERIFY(registry.remove(QStringLiteral("a_100.ply")));
        QVERIFY(registry.rename(QStringLiteral("a_100.ply"), QStringLiteral("b.ply")));
        QVERIFY(!QFileInfo::exists(registry.filePath()));
    }

    // The file's form: fixed key order, optional keys only when set, the two default keys always.
    void writesTheFileForm()
    {
        QTemporaryDir dir;
        // The fingerprint is made up and r.ply does not exist: put stores the record as given
        // without looking for the file.
        ResultRecord record = ResultRecord::bare(QStringLiteral("r.ply"), {10, 1700000000123, QStringLiteral("ab")},
                                                 at("2026-12-01T10:00:00.120"));
        record.jobId = QStringLiteral("job-1");
        record.steps = 7000;
        record.align = Json::parse(R"({"use_gpu": true})");
        // lpips and evaluatedImages stay unset, so neither key may appear in the expected text.
        ResultMetrics metrics;
        metrics.psnr = 25.5;
        metrics.ssim = 0.8;
        metrics.gaussians = 42;
        metrics.evaluatedAt = at("2026-12-01T11:00:00.000");
        record.metrics = metrics;
        record.maskSetId = QStringLiteral("m1");
        ResultRegistry registry = ResultRegistry::load(dir.path());
        QVERIFY(registry.put(record));
        const QByteArray expected = R"({
  "version": 1,
  "results": [
    {
      "fileName": "r.ply",
      "fingerprint": {
        "size": 10,
        "modifiedMs": 1700000000123,
        "hash": "ab"
      },
      "createdAt": "2026-12-01T10:00:00.120",
      "jobId": "job-1",
      "steps": 7000,
      "align": {
        "use_gpu": true
      },
      "alignMasks": false,
      "maskCount": 0,
      "metrics": {
        "psnr": 25.5,
        "ssim": 0.8,
        "gaussians": 42,
        "evaluatedAt": "2026-12-01T11:00:00.000"
      },
      "maskSetId": "m1"
    }
  ]
})";
        // Trimming leaves a newline at the end of the file out of the comparison.
        QCOMPARE(readFile(registry.filePath()).trimmed(), expected);
        // value(0) returns a default record if nothing loaded, so a failed load shows up as a
        // difference in the JSON instead of an invalid access.
        QCOMPARE(dumpJson(ResultRegistry::load(dir.path()).records().value(0).toJson()), dumpJson(record.toJson()));
    }

    // Each refused row spoils one thing in an otherwise complete element, so the row name tells
    // which rule was broken.
    void readsElementsOneByOne_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("loads");
        // The required keys besides fileName, shared by the rows that do not test them.
        const QByteArray fp = R"("fingerprint":{"size":1,"modifiedMs":2,"hash":"h"},"createdAt":"2026-12-01T10:00:00")";
        QTest::addRow("minimal, defaults filled") << R"({"fileName":"x.ply",)" + fp + "}" << true;
        QTest::addRow("steps as text") << R"({"fileName":"x.ply",)" + fp + R"(,"steps":"7000"})" << false;
        // For an optional key null means the same as leaving it out, while the next row shows that
        // null in a required key rejects the record.
        QTest::addRow("null optional is absent") << R"({"fileName":"x.ply",)" + fp + R"(,"steps":null})" << true;
        QTest::addRow("null required") << R"({"fileName":null,)" + fp + "}" << false;
        QTest::addRow("date that does not parse") << QByteArray(R"({"fileName":"x.ply","fingerprint":{"size":1,"modifiedMs":2,"hash":"h"},"createdAt":"yesterday"})") << false;
        QTest::addRow("metrics without ssim") << R"({"fileName":"x.ply",)" + fp + R"(,"metrics":{"psnr":1,"gaussians":2,"evaluatedAt":"2026-12-01T10:00:00"}})" << false;
        // This row has no lpips and still loads, so that figure is optional, unlike ssim in the
        // row before. The date also shows that a zone suffix is accepted.
        QTest::addRow("integer psnr reads as a number") << R"({"fileName":"x.ply",)" + fp + R"(,"metrics":{"psnr":30,"ssim":1,"gaussians":2,"evaluatedAt":"2026-12-01T10:00:00Z"}})" << true;
        QTest::addRow("changedModeling with a number") << R"({"fileName":"x.ply",)" + fp + R"(,"changedModeling":{"--a":1}})" << false;
        QTest::addRow("not an object") << QByteArray("42") << false;
    }

    // Puts the tested element in front of a good one: a bad element is skipped alone and does not
    // take the rest of the list with it.
    void readsElementsOneByOne()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        const QByteArray good = R"({"fileName":"good.ply","fingerprint":{"size":1,"modifiedMs":2,"hash":"h"},"createdAt":"2026-12-01T10:00:00"})";
        // The registry writes version 1, but a file that says 7 is read all the same.
        QVERIFY(writeFile(dir.filePath(QLatin1String(ResultRegistry::kFileName)),
                          R"({"version":7,"results":[)" + element + "," + good + "]}"));
        const QList<ResultRecord> records = ResultRegistry::load(dir.path()).records();
        // A refused element leaves one record, an accepted one makes two. The good record comes
        // last in both cases, which the checks below rely on.
        QCOMPARE(records.size(), loads ? 2 : 1);
        QCOMPARE(records.last().fileName, QStringLiteral("good.ply"));
        // The good element has neither of these keys, so the values are the defaults.
        QCOMPARE(records.last().alignMasks, false);
        QCOMPARE(records.last().maskCount, qint64(0));
        // Both defaults are written back even though the element that was read did not contain
        // them.
        QVERIFY(records.last().toJson().contains("alignMasks"));
        QVERIFY(records.last().toJson().contains("maskCount"));
    }

    // Mended: whatever did not read is kept in a copy before the first save replaces the file.
    void damagedRegistryIsCopiedAsideBeforeSaving_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Number of records that still load from the damaged content.
        QTest::addColumn<int>("kept");
        QTest::addRow("invalid JSON") << QByteArray("{\"version\":1,\"results\":[{") << 0;
        QTest::addRow("results not an array") << QByteArray(R"({"version":1,"results":{}})") << 0;
        // The first record lacks a fingerprint and a date, so b.ply alone is kept. The missing
        // version does not count against the file.
        QTest::addRow("one bad record") << QByteArray(R"({"results":[{"fileName":"a.ply"},{"fileName":"b.ply","fingerprint":{"size":1,"modifiedMs":2,"hash":"h"},"createdAt":"2026-12-01T10:00:00"}]})") << 1;
    }

    // Loads damaged content, saves one new record and compares the copy with the bytes that were
    // there before.
    void damagedRegistryIsCopiedAsideBeforeSaving()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String(ResultRegistry::kFileName));
        QVERIFY(writeFile(path, content));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("new.ply")), "ply new"));
        ResultRegistry registry = ResultRegistry::load(dir.path());
        QCOMPARE(registry.records().size(), kept);
        QVERIFY(asideFiles(dir.path()).isEmpty());  // loading alone writes nothing
        QVERIFY(registry.put(recordFor(dir.path(), QStringLiteral("new.ply"))));
        const QStringList aside = asideFiles(dir.path());
        QCOMPARE(aside.size(), 1);
        // The copy holds the old file byte for byte, including the parts that did not parse.
        QCOMPARE(readFile(dir.filePath(aside.first())), content);
        // Saving writes the records that could be read plus the new one: for the row with one bad
        // record that makes 1 + 1 = 2.
        QCOMPARE(ResultRegistry::load(dir.path()).records().size(), kept + 1);
        // The saved file is whole again: a second save makes no second copy.
        QVERIFY(registry.remove(QStringLiteral("new.ply")));
        QCOMPARE(asideFiles(dir.path()).size(), 1);
    }

    // found says whether the probed file gets a record; namesAfter lists the names that the
    // registry file holds once find has run.
    void findRecognisesRenamesNotCopies_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("namesAfter");
        QTest::addRow("same file") << "none" << true << QStringList{"a_100.ply"};
        QTest::addRow("renamed outside the studio") << "rename" << true << QStringList{"b_100.ply"};
        QTest::addRow("byte copy beside its source") << "copy" << false << QStringList{"a_100.ply"};
        // Modification times may differ by less than a second: 999 ms still match, 1000 ms do not.
        QTest::addRow("time moved under a second") << "touch999" << true << QStringList{"a_100.ply"};
        QTest::addRow("time moved a second") << "touch1000" << false << QStringList{"a_100.ply"};
        QTest::addRow("bytes replaced") << "rewrite" << false << QStringList{"a_100.ply"};
    }

    // Stores a record for a_100.ply, changes the files behind the registry's back and then asks a
    // newly loaded registry about the probe.
    void findRecognisesRenamesNotCopies()
    {
        QFETCH(QString, change);
        QFETCH(bool, found);
        QFETCH(QStringList, namesAfter);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a_100.ply"));
        const QString b = dir.filePath(QStringLiteral("b_100.ply"));
        // At 200004 bytes the file is longer than the two 65536-byte samples that the hash covers.
        QVERIFY(writeFile(a, QByteArray(200000, 'x') + "tail"));
        const QDateTime when = at("2026-12-01T10:00:00.000");
        // The time is part of the fingerprint, so it is fixed before the record is made.
        QVERIFY(setModified(a, when));
        QVERIFY(ResultRegistry::load(dir.path()).put(recordFor(dir.path(), QStringLiteral("a_100.ply"))));
        QString probe = a;
        if (change == QLatin1String("rename")) {
            // A rename keeps bytes and time, so the fingerprint still fits and the old name is
            // gone: that is how find knows the file again.
            QVERIFY(QFile::rename(a, b));
            probe = b;
        } else if (change == QLatin1String("copy")) {
            QVERIFY(QFile::copy(a, b));
            // With the same time the copy has the same fingerprint as its source. What sets it
            // apart from a rename is that a_100.ply still exists.
            QVERIFY(setModified(b, when));
            probe = b;
        } else if (change == QLatin1String("touch999")) {
            QVERIFY(setModified(a, when.addMSecs(999)));
        } else if (change == QLatin1String("touch1000")) {
            QVERIFY(setModified(a, when.addMSecs(1000)));
        } else if (change == QLatin1String("rewrite")) {
            // Size and time stay the same here, so the hash has to reveal the change.
            QVERIFY(writeFile(a, QByteArray(200000, 'y') + "tail"));
            QVERIFY(setModified(a, when));
        }
        ResultRegistry registry = ResultRegistry::load(dir.path());
        const std::optional<ResultRecord> record = registry.find(probe);
        QCOMPARE(record.has_value(), found);
        if (record) {
            // The returned record already carries the new name, while the steps show that it is
            // the old record.
            QCOMPARE(record->fileName, QFileInfo(probe).fileName());
            QCOMPARE(record->steps, std::optional<qint64>(7000));
        }
        // Loaded again from disk, so the rename row also proves that find saved the new name.
        QStringList names;
        for (const ResultRecord &r : ResultRegistry::load(dir.path()).records())
            names << r.fileName;
        QCOMPARE(names, namesAfter);
    }

    // The hash is SHA-1 over the first 65536 bytes followed by the last 65536. In a shorter file
    // the two samples overlap, so the four bytes of tiny are hashed twice, as tinytiny.
    void fingerprintSamplesHeadAndTail()
    {
        QTemporaryDir dir;
        const QString small = dir.filePath(QStringLiteral("small.ply"));
        QVERIFY(writeFile(small, "tiny"));
        QCOMPARE(ResultFingerprint::of(small)->hash,
                 QString::fromLatin1(QCryptographicHash::hash("tinytiny", QCryptographicHash::Sha1).toHex()));
        const QString big = dir.filePath(QStringLiteral("big.ply"));
        // The file has 65536 + 100000 + 65536 = 231072 bytes. The m bytes in the middle count
        // towards the size but do not enter the hash.
        const QByteArray bytes = QByteArray(65536, 'h') + QByteArray(100000, 'm') + QByteArray(65536, 't');
        QVERIFY(writeFile(big, bytes));
        const std::optional<ResultFingerprint> fp = ResultFingerprint::of(big);
        QCOMPARE(fp->size, qint64(bytes.size()));
        QCOMPARE(fp->hash, QString::fromLatin1(QCryptographicHash::hash(QByteArray(65536, 'h') + QByteArray(65536, 't'),
                                                                        QCryptographicHash::Sha1).toHex()));
        // A file that does not exist gives an empty optional, so callers have to test the result
        // before using it.
        QVERIFY(!ResultFingerprint::of(dir.filePath(QStringLiteral("missing.ply"))));
    }

    // Walks one registry instance through a rename, a metrics update and a removal; each step
    // builds on the records left by the one before.
    void renameRemoveAndMetrics()
    {
        QTemporaryDir dir;
        // Each file contains its own name, so files of equal length still get different hashes.
        for (const char *name : {"a.ply", "b.ply"})
            QVERIFY(writeFile(dir.filePath(QLatin1String(name)), name));
        ResultRegistry registry = ResultRegistry::load(dir.path());
        QVERIFY(registry.put(recordFor(dir.path(), QStringLiteral("a.ply"))));
        QVERIFY(registry.put(recordFor(dir.path(), QStringLiteral("b.ply"))));
        // Onto a name that has a record: that record goes.
        QVERIFY(registry.rename(QStringLiteral("a.ply"), QStringLiteral("b.ply")));
        QCOMPARE(registry.records().size(), 1);
        // set_a shows that the renamed record took the place of the one that b.ply had.
        QCOMPARE(registry.records().first().maskSetId, std::optional<QString>(QStringLiteral("set_a")));

        // Metrics for a file whose bytes changed: a bare record carrying only the metrics.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("b.ply")), "changed bytes"));
        ResultMetrics metrics;
        metrics.psnr = 20;
        metrics.ssim = 0.5;
        metrics.gaussians = 3;
        metrics.evaluatedAt = QDateTime::currentDateTime();
        const std::optional<ResultRecord> stored = registry.putMetrics(dir.filePath(QStringLiteral("b.ply")), metrics);
        QVERIFY(stored);
        // The old record described other bytes, so its steps and mask set must not be passed on to
        // the new content.
        QVERIFY(!stored->steps && !stored->maskSetId && stored->metrics);
        // A bare record takes its creation date from the file's modification time. The comparison
        // uses whole seconds, so a loss of milliseconds does not matter.
        QCOMPARE(stored->createdAt.toMSecsSinceEpoch() / 1000,
                 QFileInfo(dir.filePath(QStringLiteral("b.ply"))).lastModified().toMSecsSinceEpoch() / 1000);
        QVERIFY(registry.remove(QStringLiteral("b.ply")));
        // The file may remain after the last removal, but it must not hold a record any more.
        QVERIFY(ResultRegistry::load(dir.path()).records().isEmpty());
    }

    // Edits a trained result and then edits the edit. Both new records lead back to a_100.ply,
    // however long the chain is here.
    void editsNameTheFirstTrainedResult()
    {
        QTemporaryDir dir;
        for (const char *name : {"a_100.ply", "edit1.ply", "edit2.ply"})
            QVERIFY(writeFile(dir.filePath(QLatin1String(name)), name));
        ResultRegistry registry = ResultRegistry::load(dir.path());
        ResultRecord source = recordFor(dir.path(), QStringLiteral("a_100.ply"));
        // Filled by position: psnr, ssim, lpips, Gaussian count, evaluation time, number of
        // evaluated images.
        source.metrics = ResultMetrics{30, 0.9, 0.1, 5, QDateTime::currentDateTime(), 2};
        QVERIFY(registry.put(source));
        const auto first = registry.recordEdited(dir.filePath(QStringLiteral("a_100.ply")), dir.filePath(QStringLiteral("edit1.ply")));
        const auto second = registry.recordEdited(dir.filePath(QStringLiteral("edit1.ply")), dir.filePath(QStringLiteral("edit2.ply")));
        QVERIFY(first && second);
        // The source of this edit was edit1.ply, itself an edit, so the name is taken from that
        // record's own editedFrom.
        QCOMPARE(second->editedFrom, std::optional<QString>(QStringLiteral("a_100.ply")));
        QCOMPARE(second->steps, std::optional<qint64>(7000));
        // The figures were measured on the unedited model and do not hold for an edit, so they are
        // left out although the source has them.
        QVERIFY(!second->metrics && !first->metrics);
        QVERIFY(second->editedAt);
        QCOMPARE(ResultRegistry::load(dir.path()).records().size(), 3);
    }

    // Mended: a registry loaded earlier never drops a record that another owner stored meanwhile.
    void changesReloadBeforeSaving()
    {
        QTemporaryDir dir;
        for (const char *name : {"run.ply", "old.ply"})
            QVERIFY(writeFile(dir.filePath(QLatin1String(name)), name));
        ResultRegistry dialog = ResultRegistry::load(dir.path());  // a metrics dialog opens
        QVERIFY(dialog.records().isEmpty());
        // Saved through another instance; the list that dialog holds in memory is still empty.
        QVERIFY(ResultRegistry::load(dir.path()).put(recordFor(dir.path(), QStringLiteral("run.ply"))));  // a run finishes
        ResultMetrics metrics{21, 0.7, std::nullopt, 4, QDateTime::currentDateTime(), std::nullopt};
        // Has to read the file again before writing; saving the empty list from memory would wipe
        // out run.ply.
        QVERIFY(dialog.putMetrics(dir.filePath(QStringLiteral("old.ply")), metrics));
        QStringList names;
        for (const ResultRecord &r : ResultRegistry::load(dir.path()).records())
            names << r.fileName;
        // New records go to the end, so the run that was stored first stays first.
        QCOMPARE(names, (QStringList{"run.ply", "old.ply"}));
    }

    // Eight threads each store ten records in the same folder. Reading, changing and writing must
    // happen as one step, or a writer would overwrite what another has just saved.
    void concurrentWritersKeepEveryRecord()
    {
        QTemporaryDir dir;
        constexpr int writers = 8;
        constexpr int each = 10;
        // The files are written up front on this thread. The content is unique, for instance 307
        // for writer 3 and file 7, so no two fingerprints share a hash.
        for (int w = 0; w < writers; ++w)
            for (int i = 0; i < each; ++i)
                QVERIFY(writeFile(dir.filePath(QStringLiteral("r%1_%2.ply").arg(w).arg(i)), QByteArray::number(w * 100 + i)));
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            // w is copied because the loop changes it while the threads run. dir can be a
            // reference, since the threads are joined before it goes out of scope.
            threads.emplace_back([&dir, w] {
                for (int i = 0; i < each; ++i) {
                    // Each round loads a fresh instance, as separate owners would. A lost record
                    // shows up in the final count.
                    ResultRegistry registry = ResultRegistry::load(dir.path());
                    registry.put(recordFor(dir.path(), QStringLiteral("r%1_%2.ply").arg(w).arg(i)));
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        // All 8 * 10 = 80 records have to be there.
        QCOMPARE(ResultRegistry::load(dir.path()).records().size(), writers * each);
    }

    // Every save that changed the records is announced once, with the folder; a call that found
    // nothing to change, or could not save, says nothing.
    void announcesEverySavedChange_data()
    {
        // Selects the branch in the test below; announced is the exact number of signals expected
        // from it.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("announced");
        QTest::addRow("record stored") << "put" << 1;
        QTest::addRow("metrics written") << "metrics" << 1;
        QTest::addRow("record renamed") << "rename" << 1;
        QTest::addRow("record removed") << "remove" << 1;
        QTest::addRow("edit recorded") << "edit" << 1;
        QTest::addRow("file renamed outside the studio found") << "adopt" << 1;
        QTest::addRow("snapshot saved") << "save" << 1;
        QTest::addRow("found unchanged") << "find" << 0;
        QTest::addRow("unknown name removed") << "removeUnknown" << 0;
        QTest::addRow("unknown name renamed") << "renameUnknown" << 0;
        QTest::addRow("folder cannot be made") << "unwritable" << 0;
    }

    // Prepares one stored record, performs a single operation while a spy listens, and counts the
    // signals.
    void announcesEverySavedChange()
    {
        QFETCH(QString, operation);
        QFETCH(int, announced);
        QTemporaryDir dir;
        for (const char *name : {"a.ply", "b.ply", "edit.ply"})
            QVERIFY(writeFile(dir.filePath(QLatin1String(name)), name));
        // Stored before the spy exists, so this save is not counted.
        QVERIFY(ResultRegistry::load(dir.path()).put(recordFor(dir.path(), QStringLiteral("a.ply"))));
        QString folder = dir.path();
        if (operation == QLatin1String("unwritable")) {
            // No folder can be created below a regular file, so saving fails whatever rights the
            // user has.
            folder = dir.filePath(QStringLiteral("a.ply")) + QStringLiteral("/output");  // below a file
        } else if (operation == QLatin1String("adopt")) {
            // Renamed on disk without telling the registry, so the later find has to adopt the new
            // name and save it.
            QVERIFY(QFile::rename(dir.filePath(QStringLiteral("a.ply")), dir.filePath(QStringLiteral("moved.ply"))));
        }

        // Attached after the setup but before loading, so the rows that expect 0 also show that
        // load itself announces nothing.
        QSignalSpy spy(&ResultRegistry::events(), &ResultRegistryEvents::resultsChanged);
        ResultRegistry registry = ResultRegistry::load(folder);
        const ResultMetrics metrics{20, 0.5, std::nullopt, 3, QDateTime::currentDateTime(), std::nullopt};
        // True when the operation ended as its row expects. For unwritable that means put returned
        // false; for the unknown names it means success without a change.
        bool done = false;
        if (operation == QLatin1String("put"))
            done = registry.put(recordFor(dir.path(), QStringLiteral("b.ply")));
        else if (operation == QLatin1String("metrics"))
            done = registry.putMetrics(dir.filePath(QStringLiteral("a.ply")), metrics).has_value();
        else if (operation == QLatin1String("rename"))
            done = registry.rename(QStringLiteral("a.ply"), QStringLiteral("c.ply"));
        else if (operation == QLatin1String("remove"))
            done = registry.remove(QStringLiteral("a.ply"));
        else if (operation == QLatin1String("edit"))
            done = registry.recordEdited(dir.filePath(QStringLiteral("a.ply")), dir.filePath(QStringLiteral("edit.ply"))).has_value();
        else if (operation == QLatin1String("adopt"))
            done = registry.find(dir.filePath(QStringLiteral("moved.ply"))).has_value();
        else if (operation == QLatin1String("save"))
            done = registry.save();
        else if (operation == QLatin1String("find"))
            done = registry.find(dir.filePath(QStringLiteral("a.ply"))).has_value();
        else if (operation == QLatin1String("removeUnknown"))
            done = registry.remove(QStringLiteral("none.ply"));
        else if (operation == QLatin1String("renameUnknown"))
            done = registry.rename(QStringLiteral("none.ply"), QStringLiteral("other.ply"));
        else if (operation == QLatin1String("unwritable"))
            done = !registry.put(recordFor(dir.path(), QStringLiteral("b.ply")));
        QVERIFY(done);
        // An exact count, so a change that is announced twice fails as well.
        QCOMPARE(spy.size(), announced);
        // The signal carries the folder in the form that folderKey gives, so listeners should
        // compare with that and not with a raw path.
        if (announced > 0)
            QCOMPARE(spy.first().first().toString(), ResultRegistry::folderKey(dir.path()));
    }

    // The announcement comes after the save and outside the folder's lock: a listener that reads
    // the registry on the spot sees the new record (and does not deadlock against the save).
    void listenerReadsTheSavedRecords()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a.ply")), "a"));
        QStringList seen;
        // Context of the connection: when it is destroyed at the end of the test, the lambda can
        // no longer be called with a dangling seen. It is declared after seen so that it goes
        // first.
        QObject listener;
        QObject::connect(
            &ResultRegistry::events(), &ResultRegistryEvents::resultsChanged, &listener,
            [&seen](const QString &folder) {
                // Runs inside put because of the direct connection below, and loads from disk
                // using the folder from the signal.
                for (const ResultRecord &record : ResultRegistry::load(folder).records())
                    seen << record.fileName;
            },
            Qt::DirectConnection);
        QVERIFY(ResultRegistry::load(dir.path()).put(recordFor(dir.path(), QStringLiteral("a.ply"))));
        // A single entry shows both that the record was on disk in time and that one signal was
        // sent.
        QCOMPARE(seen, QStringList{QStringLiteral("a.ply")});
    }

    // A run stores its record on a worker thread: the announcement reaches a listener on this one.
    void workerSavesReachThisThread()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a.ply")), "a"));
        QStringList folders;
        QObject listener;
        // The default connection type sees that the signal comes from another thread and queues
        // the call for the listener's thread, so folders is touched here alone.
        QObject::connect(&ResultRegistry::events(), &ResultRegistryEvents::resultsChanged, &listener,
                         [&folders](const QString &folder) { folders << folder; });
        bool stored = false;
        std::thread worker([&] { stored = ResultRegistry::load(dir.path()).put(recordFor(dir.path(), QStringLiteral("a.ply"))); });
        // Once the thread has been joined, stored can be read without a lock.
        worker.join();
        QVERIFY(stored);
        // The queued call is delivered when this thread processes events, which the retry loop
        // does while it waits.
        QTRY_COMPARE_WITH_TIMEOUT(folders, QStringList{ResultRegistry::folderKey(dir.path())}, 5000);
    }

    // The model may lie in the numbered folder or directly in sparse. Without images.bin there is
    // no fingerprint, even though cameras.bin exists.
    void alignmentFingerprint_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("withImages");
        QTest::addColumn<bool>("found");
        QTest::addRow("numbered model") << "colmap/sparse/0" << true << true;
        QTest::addRow("model directly in sparse") << "colmap/sparse" << true << true;
        QTest::addRow("no images.bin") << "colmap/sparse/0" << false << false;
    }

    // Passes the project folder, not the model folder; finding the model below it is part of what
    // is tested.
    void alignmentFingerprint()
    {
        QFETCH(QString, folder);
        QFETCH(bool, withImages);
        QFETCH(bool, found);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(folder + QStringLiteral("/cameras.bin")), "CAM"));
        if (withImages)
            QVERIFY(writeFile(dir.filePath(folder + QStringLiteral("/images.bin")), "IMG"));
        const std::optional<QString> fp = AlignmentFingerprint::of(dir.path());
        QCOMPARE(fp.has_value(), found);
        // SHA-1 over the bytes of cameras.bin followed by those of images.bin, here CAM and IMG.
        // Swapping the two would give another value.
        if (fp)
            QCOMPARE(*fp, QString::fromLatin1(QCryptographicHash::hash("CAMIMG", QCryptographicHash::Sha1).toHex()));
    }

    // The function takes the project folder and reads the registry in its output folder. The name
    // set_a comes from recordFor.
    void maskSetsOfRecords()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("output"));
        QVERIFY(writeFile(output + QStringLiteral("/a.ply"), "a"));
        QVERIFY(ResultRegistry::load(output).put(recordFor(output, QStringLiteral("a.ply"))));
        QCOMPARE(maskSetsNamedByResults(dir.path()), QStringList{QStringLiteral("set_a")});
        // A damaged registry may name sets that did not read: the answer is an error, not a short list.
        QVERIFY(writeFile(output + u'/' + QLatin1String(ResultRegistry::kFileName), "{broken"));
        // ResultRegistry::load turns unreadable content into an empty list, so this function has
        // to notice the damage and throw instead of reporting that no set is in use.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, maskSetsNamedByResults(dir.path()));
    }
};

// Supplies main() with a QCoreApplication, which is enough for the queued signal above and needs
// no display.
QTEST_GUILESS_MAIN(TstResultRegistry)
#include "tst_result_registry.moc"
