// The alignment history: manifest rules, reading a history folder, keeping, numbering, deleting and
// placing back kept alignments, and the path checks that keep every operation inside the folder.

#include "history_fixture.h"

#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "alignment/kept_alignments_reader.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>

#include <limits>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// Three well-formed entry ids in rising time order, so kId1 is the oldest by name. The form is
// date, time and frame count, the same one that freeId builds further down; ids of any other form
// are refused by the code under test.
const QString kId1 = u"20250105_143012_2frames"_s;
const QString kId2 = u"20250106_090000_2frames"_s;
const QString kId3 = u"20250107_090000_2frames"_s;

// The two frames must be on disk before the scan, because scanNow looks at the files themselves.
// The count of two is also where the "2frames" ending of freshly kept ids comes from.
AlignmentInputs twoFrameInputs(const HistoryProject &project)
{
    project.frame(u"input1/a.jpg"_s);
    project.frame(u"input1/b.jpg"_s);
    return AlignmentInputs::scanNow(project.path(), {}, QStringList{u"input1/a.jpg"_s, u"input1/b.jpg"_s}, false);
}

// Keeps the order of the entries, so comparing the result checks both which entries were loaded
// and how they were sorted.
QStringList entryIds(const AlignmentHistory &history)
{
    QStringList ids;
    for (const AlignmentEntry &entry : history.entries)
        ids << entry.id;
    return ids;
}

} // namespace

// Qt Test runs the private slots one by one and feeds a slot once per row of the matching _data
// slot. Tests that touch the disk each build their own HistoryProject, so no kept alignment leaks
// from one to the next. The coroutine calls go through QCoro::waitFor, while their blocking forms
// (read, snapshotNow, removeNow, placeForRestoreNow) are called directly.
class TstAlignmentHistory : public QObject
{
    Q_OBJECT

private slots:
    // The rows separate two kinds of bad value. A value of the wrong JSON type rejects the whole
    // manifest, while a number of the right type but out of range, or a date text that cannot be
    // parsed, is brought to a usable value and the entry stays.
    void manifestRules_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("number");
        QTest::addColumn<qint64>("registered");  // -1: none
        // True when createdAt is expected to read as 1970-01-01 UTC, which is what a missing or
        // unparsable date gives.
        QTest::addColumn<bool>("epoch");
        const QByteArray rest = R"("fingerprint":"f","files":{"a.jpg":"1:2"},"settings":{"matcher":"sequential"})";
        // Puts the fields under test in front of a valid remainder, so the head has to end with a
        // comma. Rows that damage the fingerprint, files or settings cannot use it and spell out
        // the whole object.
        const auto m = [&rest](const QByteArray &head) { return "{" + head + rest + "}"; };
        QTest::addRow("complete") << m(R"("id":"x","number":3,"createdAt":"2025-01-05T14:30:12.000Z","registeredImages":7,"maskSetId":"m1","jobId":"j",)")
                                  << true << 3 << qint64(7) << false;
        QTest::addRow("fractional number cut toward zero") << m(R"("id":"x","number":4.9,)") << true << 4 << qint64(-1) << true;
        // Tells cutting from rounding down: -1.5 becomes -1, where a floor would give -2.
        QTest::addRow("negative fraction cut toward zero") << m(R"("id":"x","number":-1.5,)") << true << -1 << qint64(-1) << true;
        QTest::addRow("missing number reads 0") << m(R"("id":"x",)") << true << 0 << qint64(-1) << true;
        QTest::addRow("null number reads 0") << m(R"("id":"x","number":null,)") << true << 0 << qint64(-1) << true;
        // Converting a double that does not fit into an int is undefined behaviour in C++, so the
        // reader has to limit the value before the cast. The expected result is the nearest end of
        // the int range.
        QTest::addRow("number far beyond the range holds at its top")
            << m(R"("id":"x","number":1e300,)") << true << std::numeric_limits<int>::max() << qint64(-1) << true;
        QTest::addRow("number far below the range holds at its bottom")
            << m(R"("id":"x","number":-1e300,)") << true << std::numeric_limits<int>::min() << qint64(-1) << true;
        // 2^63 is one more than the largest qint64, but that largest value itself rounds to 2^63
        // as a double. A range check written as "greater than the maximum" would therefore let
        // this number through to an overflowing cast.
        QTest::addRow("number of 2^63 holds at the top")
            << m(R"("id":"x","number":9223372036854775808.0,)") << true << std::numeric_limits<int>::max() << qint64(-1) << true;
        // This is 2^64 - 1, a whole number that fits only an unsigned 64-bit type. Read as signed
        // it would wrap to -1, so both fields are checked to stop at their own maximum instead.
        QTest::addRow("whole number past 64 signed bits holds at the top")
            << m(R"("id":"x","number":18446744073709551615,"registeredImages":18446744073709551615,)") << true
            << std::numeric_limits<int>::max() << std::numeric_limits<qint64>::max() << true;
        QTest::addRow("registered images far beyond the range hold at the top")
            << m(R"("id":"x","registeredImages":1e300,)") << true << 0 << std::numeric_limits<qint64>::max() << true;
        // In rows that reject, the last three columns are only fillers: manifestRules returns
        // before it fetches them.
        QTest::addRow("number as text rejects") << m(R"("id":"x","number":"3",)") << false << 0 << qint64(-1) << true;
        // Text is the right type for a date, so failing to parse it costs only the date. The next
        // row gives a number instead of text and loses the whole entry.
        QTest::addRow("unparsable date reads the epoch") << m(R"("id":"x","createdAt":"yesterday",)") << true << 0 << qint64(-1) << true;
        QTest::addRow("date as a number rejects") << m(R"("id":"x","createdAt":5,)") << false << 0 << qint64(-1) << true;
        QTest::addRow("registered images cut") << m(R"("id":"x","registeredImages":12.7,)") << true << 0 << qint64(12) << true;
        QTest::addRow("registered images as text rejects") << m(R"("id":"x","registeredImages":"12",)") << false << 0 << qint64(-1) << true;
        QTest::addRow("mask set as a number rejects") << m(R"("id":"x","maskSetId":4,)") << false << 0 << qint64(-1) << true;
        QTest::addRow("id as a number rejects") << m(R"("id":7,)") << false << 0 << qint64(-1) << true;
        QTest::addRow("missing fingerprint rejects")
            << QByteArray(R"({"id":"x","files":{},"settings":{}})") << false << 0 << qint64(-1) << true;
        // One wrong value is enough: a.jpg is fine here, yet the entry is rejected as a whole
        // rather than loaded with b.jpg left out.
        QTest::addRow("a number among the files rejects")
            << QByteArray(R"({"id":"x","fingerprint":"f","files":{"a.jpg":"1:2","b.jpg":3},"settings":{}})") << false << 0
            << qint64(-1) << true;
        QTest::addRow("settings as a list rejects")
            << QByteArray(R"({"id":"x","fingerprint":"f","files":{},"settings":[]})") << false << 0 << qint64(-1) << true;
        QTest::addRow("missing files rejects")
            << QByteArray(R"({"id":"x","fingerprint":"f","settings":{}})") << false << 0 << qint64(-1) << true;
    }

    void manifestRules()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, valid);
        // The parse result is dereferenced without a check, so each row has to be valid JSON. Text
        // that does not parse at all is covered by loadSkipsWhatItCannotRead.
        const std::optional<AlignmentEntry> entry = AlignmentEntry::fromJson(*parseJson(manifest));
        QCOMPARE(entry.has_value(), valid);
        if (!valid)
            return;
        QFETCH(int, number);
        QFETCH(qint64, registered);
        QFETCH(bool, epoch);
        QCOMPARE(entry->number, number);
        // An absent count is mapped to -1 to fit the plain integer column, so a row cannot tell a
        // recorded -1 from no count.
        QCOMPARE(entry->registeredImages.value_or(-1), registered);
        QCOMPARE(entry->createdAt.toMSecsSinceEpoch() == 0, epoch);
        // Times are stored in UTC but handed out as local time, and this holds for the epoch
        // fallback as well.
        QCOMPARE(entry->createdAt.timeSpec(), Qt::LocalTime);
    }

    // The text is compared byte for byte, which fixes the key order, the two-space indent and the
    // missing final newline. An unknown image count is written as null, whereas an unset mask set
    // or job leaves its key out altogether.
    void manifestWrittenWithoutMaskAndJob()
    {
        AlignmentEntry entry;
        entry.id = kId1;
        entry.number = 2;
        // These milliseconds are 14:30:12 UTC on 5 January 2025, which is the createdAt text
        // expected below whatever the time zone of the machine.
        entry.createdAt = QDateTime::fromMSecsSinceEpoch(1736087412000, Qt::UTC);
        entry.fingerprint = QString(40, u'0');
        entry.files = Json::object({{"input1/a.jpg", "10:1700000000000"}});
        entry.settings = Json::object({{"matcher", "sequential"}, {"advanced", Json::object()}});
        QCOMPARE(entry.manifestText(), QByteArray(R"({
  "id": "20250105_143012_2frames",
  "number": 2,
  "createdAt": "2025-01-05T14:30:12.000Z",
  "fingerprint": "0000000000000000000000000000000000000000",
  "registeredImages": null,
  "settings": {
    "matcher": "sequential",
    "advanced": {}
  },
  "files": {
    "input1/a.jpg": "10:1700000000000"
  }
})"));
        const std::optional<AlignmentEntry> back = AlignmentEntry::fromJson(entry.toJson());
        QVERIFY(back);
        // QDateTime equality compares the moment and not the time spec, so a UTC original can
        // equal a copy in local time. That is why the spec gets its own check on the next line.
        QCOMPARE(*back, entry);
        QCOMPARE(back->createdAt.timeSpec(), Qt::LocalTime);
    }

    // Only the first manifest is sound. Each of the others breaks a different rule, and none of
    // them may make the load fail or hide the good entry.
    void loadSkipsWhatItCannotRead()
    {
        HistoryProject project;
        project.manifest(kId1, HistoryProject::entryJson(kId1, 1, u"2025-01-05T14:30:12.000Z"_s));
        project.manifest(kId2, QByteArray("{not json"));
        Json noFingerprint = HistoryProject::entryJson(kId3, 3, u"2025-01-07T09:00:00.000Z"_s);
        noFingerprint.erase("fingerprint");
        project.manifest(kId3, noFingerprint);
        QDir().mkpath(project.history() + u"/20250108_090000_4frames"_s);  // an interrupted keep
        // An id that is not its folder's name, and a folder whose name is not of the id form.
        project.manifest(u"20250109_090000_1frames"_s, HistoryProject::entryJson(u"../.."_s, 4, u"2025-01-09T09:00:00Z"_s));
        project.manifest(u"backup"_s, HistoryProject::entryJson(u"backup"_s, 5, u"2025-01-09T09:00:00Z"_s));
        // The index names kId2, whose manifest is not JSON. A current id without a loaded entry is
        // dropped, so both currentId and current() come back empty.
        project.index(QByteArray(R"({"current":"20250106_090000_2frames","lastNumber":5})"));

        const auto loaded = QCoro::waitFor(AlignmentHistory::load(project.path()));
        QVERIFY(loaded.ok());
        QCOMPARE(entryIds(*loaded.value), QStringList{kId1});
        QVERIFY(!loaded.value->currentId);
        QVERIFY(!loaded.value->current());
    }

    // The expected order differs from sorting by number or by id, as both of those would put kId3
    // first. Without a date kId3 reads as the epoch and goes last. kId2 is 07:00 UTC on 6 January
    // once its offset is applied, still later than kId1.
    void loadOrdersNewestFirst()
    {
        HistoryProject project;
        Json undated = HistoryProject::entryJson(kId3, 3, {});
        undated.erase("createdAt");
        project.manifest(kId3, undated);
        project.manifest(kId1, HistoryProject::entryJson(kId1, 1, u"2025-01-05T14:30:12.000Z"_s));
        project.manifest(kId2, HistoryProject::entryJson(kId2, 2, u"2025-01-06T09:00:00.000+02:00"_s));
        // Marks an entry that is not the newest, so current() has to follow the index and not
        // simply take the first entry. The missing lastNumber does no harm to reading.
        project.index(QByteArray(R"({"current":"20250105_143012_2frames"})"));

        const auto loaded = AlignmentHistory::read(project.path());
        QCOMPARE(entryIds(*loaded.value), (QStringList{kId2, kId1, kId3}));
        QCOMPARE(loaded.value->current()->number, 1);
        QCOMPARE(loaded.value->byId(kId2)->number, 2);
        QVERIFY(!loaded.value->byId(u"20990101_000000_1frames"_s));
    }

    // A project that has no history yet is a normal, empty result, while a history path that
    // cannot be read as a folder is an error. Callers depend on the difference: an empty list
    // would replace what they hold, a failure must not.
    void loadWithoutOrUnreadableFolder()
    {
        HistoryProject project;
        const auto none = AlignmentHistory::read(project.path());
        QVERIFY(none.ok());
        QVERIFY(none.value->entries.empty());
        QVERIFY(!none.value->currentId);

        // Works only because the read above did not create the folder; a plain file could not be
        // written over a directory.
        writeFile(project.history(), "a file where the folder belongs");
        const auto broken = AlignmentHistory::read(project.path());
        QVERIFY(!broken.ok());
        QVERIFY(!readKeptAlignments(project.path()));  // the session keeps what it had
    }

    void keptAlignmentsForTheSession()
    {
        HistoryProject project;
        // Two entries share mask set m1 and the third has none, so maskSetIds must hold m1 once
        // and nothing for the third.
        Json a = HistoryProject::entryJson(kId1, 1, u"2025-01-05T14:30:12Z"_s);
        a["maskSetId"] = "m1";
        Json b = HistoryProject::entryJson(kId2, 2, u"2025-01-06T14:30:12Z"_s);
        b["maskSetId"] = "m1";
        project.manifest(kId1, a);
        project.manifest(kId2, b);
        project.manifest(kId3, HistoryProject::entryJson(kId3, 3, u"2025-01-07T14:30:12Z"_s));
        project.index(QByteArray(R"({"current":"20250106_090000_2frames"})"));
        const std::optional<KeptAlignments> kept = readKeptAlignments(project.path());
        QVERIFY(kept);
        QCOMPARE(kept->ids, (QStringList{kId3, kId2, kId1}));
        QCOMPARE(kept->currentId, std::optional<QString>(kId2));
        QCOMPARE(kept->maskSetIds, QStringList{u"m1"_s});

        // The reader the studio hands to the session reads the same.
        const HistoryKeptAlignmentsReader reader;
        QCOMPARE(reader.read(project.path())->ids, kept->ids);
    }

    // The new number is one above the larger of the index's lastNumber and the highest number
    // found on disk. With entries 1 and 2 and lastNumber 3 that is 4, so the number of a deleted
    // entry is not given out again.
    void numbering_data()
    {
        QTest::addColumn<QList<int>>("numbersOnDisk");
        QTest::addColumn<QByteArray>("index");  // empty: no index file
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("indexAfter");  // "ID" stands for the new id
        QTest::addRow("first keep") << QList<int>{} << QByteArray() << 1
                                    << QByteArray(R"({"current":"ID","lastNumber":1})");
        QTest::addRow("after deleting entry 3 of 3") << QList<int>{1, 2}
                                                     << QByteArray(R"({"current":null,"lastNumber":3})") << 4
                                                     << QByteArray(R"({"current":"ID","lastNumber":4})");
        // Without an index the entries alone decide: the highest is 5, so the next is 6, and the
        // gap at 3 and 4 is not filled.
        QTest::addRow("index lost, entries 2 and 5") << QList<int>{2, 5} << QByteArray() << 6
                                                     << QByteArray(R"({"current":"ID","lastNumber":6})");
        QTest::addRow("unreadable index counts as empty") << QList<int>{1} << QByteArray("{oops") << 2
                                                          << QByteArray(R"({"current":"ID","lastNumber":2})");
        // 2.7 is cut to 2 before counting on, which gives 3. Values are replaced in place, so the
        // unknown key "keep" and the order of lastNumber before current survive the rewrite.
        QTest::addRow("other keys stay in their place")
            << QList<int>{} << QByteArray(R"({"keep":[1],"lastNumber":2.7,"current":null})") << 3
            << QByteArray(R"({"keep":[1],"lastNumber":3,"current":"ID"})");
        // The huge value is held at the top of int, and adding one there would overflow. The
        // number stays at 2147483647 instead, even if that repeats an earlier one.
        QTest::addRow("a damaged huge last number still gives an int")
            << QList<int>{1} << QByteArray(R"({"lastNumber":1e300,"current":null})") << std::numeric_limits<int>::max()
            << QByteArray(R"({"lastNumber":2147483647,"current":"ID"})");
    }

    void numbering()
    {
        QFETCH(QList<int>, numbersOnDisk);
        QFETCH(QByteArray, index);
        QFETCH(int, expected);
        QFETCH(QByteArray, indexAfter);
        HistoryProject project;
        for (int n : numbersOnDisk) {
            // The number becomes the last digit of the day in both the id and the date, so rows
            // may only use 1 to 9. With 10 the date part would have nine digits and the id would
            // no longer have the right form.
            const QString id = u"2024010%1_000000_2frames"_s.arg(n);
            project.manifest(id, HistoryProject::entryJson(id, n, u"2024-01-0%1T00:00:00Z"_s.arg(n)));
        }
        if (!index.isEmpty())
            project.index(index);
        // Without a distorted and a final model on disk the snapshot refuses to keep anything, and
        // no number would be given.
        project.writeAlignedModel();
        const AlignmentInputs inputs = twoFrameInputs(project);

        const auto kept = QCoro::waitFor(AlignmentHistory::snapshot(project.path(), inputs, std::nullopt, std::nullopt, 2));
        QVERIFY2(kept.ok(), qPrintable(kept.error));
        QCOMPARE(kept.value->number, expected);
        // The id holds the time of the keep, so it is known only now and is put in for the
        // placeholder. The rest must match exactly, including the compact form without spaces.
        QCOMPARE(project.indexText(), QByteArray(indexAfter).replace("ID", kept.value->id.toUtf8()));
        const auto history = AlignmentHistory::read(project.path());
        // Keeping an alignment also makes it the current one, so reading the folder afresh must
        // lead to the new entry.
        QCOMPARE(history.value->current()->number, expected);
    }

    void snapshotKeepsTheModelAndManifest()
    {
        HistoryProject project;
        project.writeAlignedModel("K");
        // A smaller second model: the largest one (by images.bin) is kept.
        writeFile(project.path() + u"/colmap/distorted/sparse/1/images.bin"_s, "s");
        const AlignmentInputs inputs = twoFrameInputs(project);
        const auto kept = AlignmentHistory::snapshotNow(project.path(), inputs, u"job-7"_s, u"mask-2"_s, std::nullopt);
        QVERIFY2(kept.ok(), qPrintable(kept.error));
        const AlignmentEntry &entry = *kept.value;

        // The time part comes from the clock, so only its form can be checked. The frame count
        // comes from the inputs, since no registered image count is passed here.
        QVERIFY(QRegularExpression(u"^\\d{8}_\\d{6}_2frames$"_s).match(entry.id).hasMatch());
        const QString folder = AlignmentHistory::entryDir(project.path(), entry.id);
        QCOMPARE(readFile(folder + u"/distorted/images.bin"_s), QByteArray("Kimages.bin"));
        QCOMPARE(readFile(folder + u"/sparse/0/cameras.bin"_s), QByteArray("Kfinal-cameras.bin"));
        QCOMPARE(readFile(folder + u"/database.db"_s), QByteArray("Kdb"));
        // Comparing the dumped text also catches a change in the order of the files, not only in
        // their values.
        QCOMPARE(dumpJson(entry.files, -1), dumpJson(inputs.files, -1));
        QCOMPARE(entry.fingerprint, inputs.fingerprint);

        const Json manifest = *readJsonFile(folder + u"/manifest.json"_s);
        QStringList keys;
        for (const auto &[key, value] : manifest.items())
            keys << toQt(key);
        // The order is part of the check. maskSetId and jobId appear here because both were passed
        // in.
        QCOMPARE(keys, (QStringList{u"id"_s, u"number"_s, u"createdAt"_s, u"fingerprint"_s, u"registeredImages"_s,
                                    u"maskSetId"_s, u"jobId"_s, u"settings"_s, u"files"_s}));
        QVERIFY(manifest["registeredImages"].is_null());
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s)
                    .match(toQt(manifest["createdAt"].get<std::string>())).hasMatch());
        QVERIFY(!readFile(folder + u"/manifest.json"_s).endsWith('\n'));
        QCOMPARE(AlignmentHistory::read(project.path()).value->byId(entry.id), std::optional<AlignmentEntry>(entry));
    }

    // freeId only looks for a name that is not taken and creates nothing, so the test makes each
    // folder itself before asking again. The ending starts at _2 and counts up. The id uses the
    // given local time with leading zeros: 04:03:02 becomes 040302.
    void idsOfKeepsInOneSecond()
    {
        HistoryProject project;
        const QDateTime at(QDate(2025, 1, 5), QTime(4, 3, 2));
        const QString first = AlignmentHistory::freeId(project.path(), at, 120);
        QCOMPARE(first, u"20250105_040302_120frames"_s);
        // An interrupted keep leaves a folder without manifest: no entry, but its id stays taken.
        QDir().mkpath(AlignmentHistory::entryDir(project.path(), first));
        QCOMPARE(AlignmentHistory::freeId(project.path(), at, 120), first + u"_2"_s);
        QDir().mkpath(AlignmentHistory::entryDir(project.path(), first + u"_2"_s));
        QCOMPARE(AlignmentHistory::freeId(project.path(), at, 120), first + u"_3"_s);
        QVERIFY(AlignmentHistory::read(project.path()).value->entries.empty());
    }

    void nothingToKeep_data()
    {
        QTest::addColumn<bool>("distorted");
        QTest::addColumn<bool>("finalModel");
        QTest::addRow("no distorted model") << false << true;
        QTest::addRow("no final model, distorted present") << true << false;
    }

    // Starts from a complete project and takes one half away, so each row fails for exactly one
    // reason. The history folder must not appear, which means the models are checked before
    // anything is written.
    void nothingToKeep()
    {
        QFETCH(bool, distorted);
        QFETCH(bool, finalModel);
        HistoryProject project;
        project.writeAlignedModel();
        if (!distorted)
            QDir(project.path() + u"/colmap/distorted/sparse"_s).removeRecursively();
        if (!finalModel)
            QDir(project.path() + u"/colmap/sparse/0"_s).removeRecursively();
        const auto kept = AlignmentHistory::snapshotNow(project.path(), twoFrameInputs(project), std::nullopt,
                                                        std::nullopt, std::nullopt);
        QCOMPARE(kept.error, u"no reconstruction to keep"_s);
        QVERIFY(!QFileInfo::exists(project.history()));
    }

    // Clearing the mark when there is no index succeeds without creating a file, but once an index
    // exists the mark is written as null. Setting it needs an id of the right form and not an
    // existing entry: kId1 has no folder here. A malformed id is refused and leaves the index as
    // it was.
    void currentMarks()
    {
        HistoryProject project;
        QVERIFY(AlignmentHistory::setCurrent(project.path(), std::nullopt));
        QVERIFY(!QFileInfo::exists(project.history() + u"/index.json"_s));

        QVERIFY(AlignmentHistory::setCurrent(project.path(), kId1));
        QCOMPARE(project.indexText(), QByteArray(R"({"current":"20250105_143012_2frames"})"));
        QVERIFY(AlignmentHistory::setCurrent(project.path(), std::nullopt));
        QCOMPARE(project.indexText(), QByteArray(R"({"current":null})"));
        QVERIFY(!AlignmentHistory::setCurrent(project.path(), u"../x"_s));
        QCOMPARE(project.indexText(), QByteArray(R"({"current":null})"));
    }

    // The result is an error text, and an empty one means success. The entry marked as current is
    // refused and its folder stays; deleting another entry leaves the index bytes untouched, so
    // lastNumber lives on for later numbering.
    void deleting()
    {
        HistoryProject project;
        project.manifest(kId1, HistoryProject::entryJson(kId1, 1, u"2025-01-05T00:00:00Z"_s));
        project.manifest(kId2, HistoryProject::entryJson(kId2, 2, u"2025-01-06T00:00:00Z"_s));
        const QByteArray index(R"({"current":"20250106_090000_2frames","lastNumber":2})");
        project.index(index);

        QCOMPARE(QCoro::waitFor(AlignmentHistory::remove(project.path(), kId2)),
                 u"the alignment in use cannot be deleted"_s);
        QVERIFY(QFileInfo::exists(AlignmentHistory::entryDir(project.path(), kId2)));
        QCOMPARE(AlignmentHistory::removeNow(project.path(), kId1), QString());
        QVERIFY(!QFileInfo::exists(AlignmentHistory::entryDir(project.path(), kId1)));
        QCOMPARE(project.indexText(), index);
        QCOMPARE(AlignmentHistory::removeNow(project.path(), kId3), QString());  // already gone
    }

    // The first three ids fail on their form alone. The last one is well formed, so only noticing
    // that its folder is a link keeps the delete from reaching the target.
    void deletingStaysInsideTheHistory_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addRow("parent of the project") << u"../.."_s;
        QTest::addRow("absolute path") << u"/tmp"_s;
        QTest::addRow("sibling folder") << u"../victim"_s;
        QTest::addRow("linked entry folder") << u"20250101_000000_1frames"_s;
    }

    void deletingStaysInsideTheHistory()
    {
        QFETCH(QString, id);
        HistoryProject project;
        const QString victim = project.root() + u"/victim"_s;
        writeFile(victim + u"/keep.txt"_s, "precious");
        // A manifest that claims the id, in a folder of the entry form, and a linked entry folder.
        project.manifest(u"20250102_000000_1frames"_s, HistoryProject::entryJson(id, 1, u"2025-01-02T00:00:00Z"_s));
        QDir().mkpath(project.history());
        QFile::link(victim, project.history() + u"/20250101_000000_1frames"_s);

        // The claiming manifest is skipped because its id is not the name of its folder, and the
        // linked folder gives no entry either.
        QVERIFY(AlignmentHistory::read(project.path()).value->entries.empty());
        QVERIFY(!AlignmentHistory::removeNow(project.path(), id).isEmpty());
        QCOMPARE(readFile(victim + u"/keep.txt"_s), QByteArray("precious"));
        // Restoring takes an entry from the caller and not from a fresh read, so it has to check
        // the id itself. This entry never went through the loader.
        AlignmentEntry claimed;
        claimed.id = id;
        QVERIFY(!AlignmentHistory::placeForRestoreNow(project.path(), claimed).ok());
    }

    void placeForRestore()
    {
        HistoryProject project;
        project.writeAlignedModel("R");
        const auto kept = AlignmentHistory::snapshotNow(project.path(), twoFrameInputs(project), std::nullopt,
                                                        std::nullopt, 2);
        QVERIFY(kept.ok());
        // With the working folder gone, whatever is found there afterwards can only have come from
        // the kept copy.
        QDir(project.path() + u"/colmap"_s).removeRecursively();

        const auto placed = QCoro::waitFor(AlignmentHistory::placeForRestore(project.path(), *kept.value));
        QVERIFY2(placed.ok(), qPrintable(placed.error));
        // Only the distorted model and the database are checked in their working places. The final
        // model is handed back as the path of the kept sparse/0 folder inside the entry, so the
        // caller must not treat it as scratch space.
        QCOMPARE(*placed.value, AlignmentHistory::entryDir(project.path(), kept.value->id) + u"/sparse/0"_s);
        QCOMPARE(readFile(project.path() + u"/colmap/distorted/sparse/0/images.bin"_s), QByteArray("Rimages.bin"));
        QCOMPARE(readFile(project.path() + u"/colmap/distorted/database.db"_s), QByteArray("Rdb"));

        // An entry that has lost its distorted model cannot be placed back, and the call reports
        // that as a failure.
        QDir(AlignmentHistory::entryDir(project.path(), kept.value->id) + u"/distorted"_s).removeRecursively();
        QVERIFY(!AlignmentHistory::placeForRestoreNow(project.path(), *kept.value).ok());
    }

    void missingInputs()
    {
        HistoryProject project;
        AlignmentEntry entry;
        // The stamps are recorded while the frames are first written, before c is rewritten below.
        // The one for d is made up, since that file is not created at all.
        entry.files = Json::object({{"input1/a.jpg", toStd(project.frame(u"input1/a.jpg"_s))},
                                    {"input1/b.jpg", toStd(project.frame(u"input1/b.jpg"_s))},
                                    {"input1/c.jpg", toStd(project.frame(u"input1/c.jpg"_s))},
                                    {"input1/d.jpg", "10:1600000000000"}});
        // b is excluded now (absent from the inputs), c was rewritten with another size.
        project.frame(u"input1/c.jpg"_s, 11);
        const AlignmentInputs inputs = AlignmentInputs::scanNow(
            project.path(), {}, QStringList{u"input1/a.jpg"_s, u"input1/c.jpg"_s, u"input1/d.jpg"_s}, false);
        // a still matches its stamp. b is not among the inputs, c has a new stamp and d is listed
        // but not on disk, so three of the four count as missing.
        QCOMPARE(AlignmentHistory::missingInputs(entry, inputs), 2 + 1);
    }

    // With alignMasks false in the kept settings, using masks now is a difference. With it true,
    // the recorded stamp decides: s1 against s1 is the same, s1 against s2 differs. The row
    // without a recorded stamp expects no difference, although masks are off now.
    void masksDiffer_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("stampNow");
        QTest::addColumn<bool>("alignMasksNow");
        QTest::addColumn<bool>("differ");
        QTest::addRow("kept without masks, none now") << QByteArray(R"({"alignMasks":false})") << QString() << false << false;
        QTest::addRow("kept without masks, masks now") << QByteArray(R"({"alignMasks":false})") << u"s1"_s << true << true;
        QTest::addRow("kept with masks, no stamp recorded") << QByteArray(R"({"alignMasks":true})") << QString() << false << false;
        QTest::addRow("kept with the same stamp") << QByteArray(R"({"alignMasks":true,"maskStamp":"s1"})") << u"s1"_s << true << false;
        QTest::addRow("kept with another stamp") << QByteArray(R"({"alignMasks":true,"maskStamp":"s1"})") << u"s2"_s << true << true;
    }

    void masksDiffer()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, stampNow);
        QFETCH(bool, alignMasksNow);
        QFETCH(bool, differ);
        AlignmentEntry entry;
        entry.settings = *parseJson(settings);
        QCOMPARE(entry.masksDifferFrom(stampNow, alignMasksNow), differ);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed but there is still an event loop
// for the coroutines to be waited on. The moc include after it is required because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstAlignmentHistory)
#include "tst_alignment_history.moc"
