// The job record's JSON form and the queue file: reading tolerant records, setting a damaged file
// aside before anything overwrites it, writing whole versions in call order.
#include "modeling/modeling_queue_store.h"
#include "core/translations.h"

#include "test_profile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace zorv;

namespace {

// Training settings with empty align and modeling groups, enough for a job record to be accepted.
// The records in this file are built on this text, and the helpers dereference the parse result
// without a check, so an edit that breaks its JSON breaks the tests at their setup.
const char *const kTraining = R"({"presetId":"balanced","model":"default","align":{},"modeling":{},"appliedAt":"2026-03-01T10:00:00.000Z"})";

// Joins a record from text: extra holds raw JSON members without outer braces or a leading comma,
// such as "status":"completed". With an empty extra no comma is added, because a comma before the
// closing brace would not be valid JSON.
QByteArray jobText(const QByteArray &extra)
{
    QByteArray text = R"({"id":"j1","projectPath":"/p/a","training":)" + QByteArray(kTraining);
    if (!extra.isEmpty())
        text += ',' + extra;
    return text + '}';
}

// Goes through fromJson instead of filling the fields by hand, so the job starts with the defaults
// a stored record gets, status interrupted among them. Only the id is then replaced.
ModelingJob sampleJob(const QString &id)
{
    ModelingJob job = ModelingJob::fromJson(*parseJson(jobText({})));
    job.id = id;
    return job;
}

// Returns bare file names, not paths: for modeling_queue.json it lists entries of the same folder
// that match modeling_queue.json.broken-*. The filter leaves out folders, so the count is the
// number of set-aside files.
QStringList brokenCopies(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({info.fileName() + u".broken-*"_s}, QDir::Files);
}

} // namespace

// The record tests stay in memory, while the file tests each work in a temporary folder of their
// own, so nothing on disk passes from one test to the next. A slot ending in _data fills the table
// for the slot it is named after, which Qt Test then runs once per row. Columns are fetched by
// name and type, so a renamed column must change in both slots.
class TestModelingQueueStore : public QObject
{
    Q_OBJECT

private slots:
    void jobRecordReads_data();
    void jobRecordReads();
    void jobRecordRoundTrips();
    void retryCopies_data();
    void retryCopies();
    void fileLoads_data();
    void fileLoads();
    void savesInCallOrderAsWholeVersions();
    void damagedFileIsSetAsideBeforeTheNextSave();
    void failedSaveIsReported();
};

// The rows fix where tolerance ends. An unknown word for a status or align mode falls back to a
// default, and an unparseable date is dropped, but a wrong JSON type for the retry mark,
// alignOnly, frames, owner or reason refuses the record. In the check column, none stands for an
// empty optional; refused rows leave the column empty because no job exists to look at.
void TestModelingQueueStore::jobRecordReads_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("check");  // field=value checked on an accepted record

    QTest::addRow("minimal record takes the documented defaults") << QByteArray() << true << u"status=interrupted"_s;
    QTest::addRow("unknown status reads interrupted") << QByteArray(R"("status":"exploded")") << true << u"status=interrupted"_s;
    QTest::addRow("known status kept") << QByteArray(R"("status":"completed")") << true << u"status=completed"_s;
    QTest::addRow("unknown align mode reads realign") << QByteArray(R"("alignMode":"sideways")") << true << u"alignMode=realign"_s;
    // A wrong type that is tolerated, unlike text for alignOnly below: the record is accepted and
    // the job simply has no mask snapshot.
    QTest::addRow("masks given as true reads as no masks") << QByteArray(R"("masks":true)") << true << u"masks=none"_s;
    // The numbers 1 and 2 are kept as the texts 1 and 2; the test joins them with a bar to compare
    // the list as one string.
    QTest::addRow("numeric frames become texts") << QByteArray(R"("frames":[1,2])") << true << u"frames=1|2"_s;
    // The fraction is dropped, not rounded: 7.9 gives 7 and not 8.
    QTest::addRow("fractional project id is cut") << QByteArray(R"("projectId":7.9)") << true << u"projectId=7"_s;
    QTest::addRow("unparseable date counts as absent") << QByteArray(R"("startedAt":"yesterday")") << true << u"startedAt=none"_s;
    QTest::addRow("record from before the retry mark has not been retried") << QByteArray() << true << u"retriedAs=none"_s;
    QTest::addRow("retry mark kept") << QByteArray(R"("retriedAs":"j2")") << true << u"retriedAs=j2"_s;
    QTest::addRow("retry mark given as number is refused") << QByteArray(R"("retriedAs":2)") << false << QString();
    QTest::addRow("alignOnly given as text is refused") << QByteArray(R"("alignOnly":"yes")") << false << QString();
    QTest::addRow("frames given as text is refused") << QByteArray(R"("frames":"a.jpg")") << false << QString();
    QTest::addRow("owner given as number is refused") << QByteArray(R"("ownerUserId":5)") << false << QString();
    // Reasons and notes: the words, and beside them the key they are shown from.
    QTest::addRow("reason kept as words alone shows them")
        << QByteArray(R"("failureReason":"boom")") << true << u"reason=boom"_s;
    // When the key is known, it wins over the stored words: the sentence is built from the key
    // with code set to 3, and the stale words are not shown.
    QTest::addRow("reason kept with its key shows the key's text")
        << QByteArray(R"("failureReason":"stale words","failureReasonKey":{"key":"queue_reason_engine_exit_code","args":{"code":"3"}})")
        << true << u"reason=The modeling engine stopped with exit code 3."_s;
    // This fallback is why the words are stored beside the key: a record with an unknown key still
    // has a reason to show.
    QTest::addRow("key this version does not know shows the words")
        << QByteArray(R"("failureReason":"From a later version.","failureReasonKey":{"key":"queue_reason_from_later","args":{}})")
        << true << u"reason=From a later version."_s;
    // Here args is an array where named values are needed. The key form is dropped, yet the record
    // is still accepted with its words.
    QTest::addRow("damaged key form shows the words")
        << QByteArray(R"("failureReason":"boom","failureReasonKey":{"key":"queue_reason_removed","args":["x"]})") << true
        << u"reason=boom"_s;
    // The words decide whether there is a reason at all; a key form alone leaves failureReason
    // empty.
    QTest::addRow("key without words is no reason")
        << QByteArray(R"("failureReasonKey":{"key":"queue_reason_removed"})") << true << u"reason=none"_s;
    QTest::addRow("reason given as object is refused")
        << QByteArray(R"("failureReason":{"key":"queue_reason_removed"})") << false << QString();
    // The args mix the number 5 with the text 8, and neither form may cause the record to be
    // refused.
    QTest::addRow("note kept with its numbers")
        << QByteArray(R"("note":"5 of 8 panoramas aligned","noteKey":{"key":"queue_note_panoramas_aligned","args":{"aligned":5,"total":"8"}})")
        << true << u"note=5 of 8 panoramas aligned"_s;
}

// Reads one record per row. A refused row ends once the exception is seen; an accepted row splits
// its check at the first equals sign and compares just that one field, so a row says nothing about
// the others.
void TestModelingQueueStore::jobRecordReads()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, accepted);
    QFETCH(QString, check);
    const Json object = *parseJson(jobText(extra));
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ModelingJob::fromJson(object));
        return;
    }
    const ModelingJob job = ModelingJob::fromJson(object);
    const QString field = check.section(u'=', 0, 0);
    // Takes all that follows the first equals sign, so an expected value may contain further
    // equals signs.
    const QString value = check.section(u'=', 1);
    // Status and align mode are compared by name, optionals through the word none. For masks and
    // startedAt the branch tests only that they are absent and does not look at the expected
    // value. A field name without a branch ends in QFAIL, so a mistyped row cannot pass silently.
    if (field == u"status")
        QCOMPARE(modelingJobStatusName(job.status), value);
    else if (field == u"alignMode")
        QCOMPARE(alignModeName(job.alignMode), value);
    else if (field == u"masks")
        QVERIFY(!job.masks);
    else if (field == u"frames")
        QCOMPARE(job.frames.value_or(QStringList{u"none"_s}).join(u'|'), value);
    else if (field == u"projectId")
        QCOMPARE(QString::number(job.projectId), value);
    else if (field == u"startedAt")
        QVERIFY(!job.startedAt);
    else if (field == u"retriedAs")
        QCOMPARE(job.retriedAs.value_or(u"none"_s), value);
    else if (field == u"reason")
        QCOMPARE(job.failureReason ? job.failureReason->text() : u"none"_s, value);
    else if (field == u"note")
        QCOMPARE(job.note ? job.note->text() : u"none"_s, value);
    else
        QFAIL(qPrintable(u"no check for "_s + field));
}

// Takes one job through writing and reading in stages: plain fields, texts kept as keys, a text
// nested in another, the retry mark and a false flag. Later stages copy or reuse the job and the
// JSON built first, so a change to those early fields reaches the comparisons further down.
void TestModelingQueueStore::jobRecordRoundTrips()
{
    // Every required key missing, one at a time, is refused.
    for (const char *key : {"id", "projectPath", "training"}) {
        // The object is parsed afresh on each pass, so exactly one key is missing each time and
        // the exception can be put down to that key.
        Json object = *parseJson(jobText({}));
        object.erase(key);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ModelingJob::fromJson(object));
    }

    ModelingJob job = sampleJob(u"abc"_s);
    job.ownerUserId = u"user-1"_s;
    // Seoul is nine hours ahead of UTC, so 23:30:00.250 there must be written as 14:30:00.250Z on
    // the same day. The 250 milliseconds show that fractions of a second are kept.
    job.createdAt = QDateTime(QDate(2026, 5, 1), QTime(23, 30, 0, 250), QTimeZone(u"Asia/Seoul"_s.toLatin1()));
    job.status = ModelingJobStatus::Failed;
    job.failureReason = StoredText(u"boom"_s);
    job.elapsedSeconds = 42;
    job.masks = JobMaskSnapshot{true, false, u"segment"_s};
    // Kept unchanged as the reference for the comparison at the end of this test.
    const Json json = job.toJson();
    // Optional keys only when set; alignOnly only when true.
    QVERIFY(!json.contains("alignOnly"));
    QVERIFY(!json.contains("restoreAlignmentId"));
    QVERIFY(!json.contains("retriedAs"));
    QVERIFY(json.at("ownerUserId").is_string());
    QCOMPARE(toQt(json.at("createdAt").get<std::string>()), u"2026-05-01T14:30:00.250Z"_s);
    // The id was written first and must be found first, so the object has to keep insertion order.
    // Sorted by name, createdAt would come before id.
    QCOMPARE(toQt(json.begin().key()), u"id"_s);

    const ModelingJob back = ModelingJob::fromJson(json);
    // Compares the instant and not the zone, since the job holds Seoul time while the file holds
    // UTC.
    QCOMPARE(back.createdAt.toMSecsSinceEpoch(), job.createdAt.toMSecsSinceEpoch());
    QCOMPARE(back.masks, job.masks);
    QCOMPARE(back.failureReason, job.failureReason);
    QCOMPARE(back.elapsedSeconds, job.elapsedSeconds);
    // Writing the reread job again must give the same JSON, which also covers the written fields
    // that are not compared one by one above.
    QCOMPARE(back.toJson(), json);

    // A reason and a note kept as keys: the English words under the plain names, for the log and
    // older readers, the keys beside them.
    ModelingJob keyed = job;
    // The English template is filled from the args when the job is written: {error} becomes
    // offline, giving the plain words checked below.
    keyed.failureReason = StoredText::of(u"queue_reason_check_failed"_s, u"Could not check the job: {error}"_s,
                                         {{u"error"_s, u"offline"_s}});
    keyed.note = StoredText::of(u"queue_note_panoramas_aligned"_s, u"{aligned} of {total} panoramas aligned"_s,
                                {{u"aligned"_s, u"5"_s}, {u"total"_s, u"8"_s}});
    const Json keyedJson = keyed.toJson();
    QCOMPARE(toQt(keyedJson.at("failureReason").get<std::string>()), u"Could not check the job: offline"_s);
    QCOMPARE(toQt(keyedJson.at("note").get<std::string>()), u"5 of 8 panoramas aligned"_s);
    // The key form holds the key and its args as texts, without the English template; the filled
    // sentence is stored under note instead.
    QCOMPARE(keyedJson.at("noteKey"), Json::parse(R"({"key":"queue_note_panoramas_aligned","args":{"aligned":"5","total":"8"}})"));
    const ModelingJob keyedBack = ModelingJob::fromJson(keyedJson);
    QCOMPARE(keyedBack.failureReason, keyed.failureReason);
    QCOMPARE(keyedBack.note, keyed.note);
    QCOMPARE(keyedBack.toJson(), keyedJson);

    // A reason that holds another text of the studio (the mask build's) keeps both as keys, so
    // both follow a later switch of language; the English words stay whole for the log.
    const QString kMismatch = u"The converted masks ({mask_size}) do not match the training images ({image_size})."_s;
    ModelingJob nested = job;
    // The value for {error} is itself a stored text with its own key and args, not a finished
    // string. That is what allows the inner sentence to be translated later.
    nested.failureReason = StoredText::of(u"queue_reason_masks_not_prepared"_s, u"Training masks could not be prepared: {error}"_s)
                               .with(u"error"_s, StoredText::of(u"training_mask_size_mismatch"_s, kMismatch,
                                                               {{u"mask_size"_s, u"4x3"_s}, {u"image_size"_s, u"8x6"_s}}));
    const Json nestedJson = nested.toJson();
    QCOMPARE(toQt(nestedJson.at("failureReason").get<std::string>()), u"Training masks could not be prepared: The converted masks (4x3) do not match the training images (8x6)."_s);
    // The inner text sits inside the args of the outer one, in a key form of its own.
    QCOMPARE(nestedJson.at("failureReasonKey").at("args").at("error").at("key"), Json("training_mask_size_mismatch"));
    const ModelingJob nestedBack = ModelingJob::fromJson(nestedJson);
    QCOMPARE(nestedBack.failureReason, nested.failureReason);
    QCOMPARE(nestedBack.toJson(), nestedJson);
    // The job was read back before this switch, so the checks below hold only if text() looks up
    // the language when it is called and not when the record is read.
    Translations::instance().setLocale(u"ja-JP"_s);
    // A failed QCOMPARE or QVERIFY returns from the function at once, so the language is restored
    // by a guard and not by a last line. The rest of this test still runs in Japanese.
    const auto english = qScopeGuard([] { Translations::instance().setLocale(u"en-US"_s); });
    // The expected text is built from the inside out: first the translated inner sentence, then
    // the outer one with that sentence as its error.
    const QString inner = Translations::text(u"training_mask_size_mismatch"_s, {{u"mask_size"_s, u"4x3"_s}, {u"image_size"_s, u"8x6"_s}});
    QCOMPARE(nestedBack.failureReason->text(), Translations::text(u"queue_reason_masks_not_prepared"_s, {{u"error"_s, inner}}));
    // If both lookups fell back to English, the comparison above would still pass. The word
    // converted occurs in the English inner sentence, so finding it would reveal that.
    QVERIFY2(!nestedBack.failureReason->text().contains(u"converted"_s), qPrintable(nestedBack.failureReason->text()));
    // A damaged inner key form leaves the kept words.
    Json damaged = nestedJson;
    // Without its words the inner form is damaged, and then the whole reason falls back to the
    // stored English sentence, even though the language is Japanese here. A half-translated
    // mixture is not accepted.
    damaged["failureReasonKey"]["args"]["error"].erase("words");
    QCOMPARE(ModelingJob::fromJson(damaged).failureReason->text(), u"Training masks could not be prepared: The converted masks (4x3) do not match the training images (8x6)."_s);

    // The retry mark goes to the file and comes back.
    job.retriedAs = u"copy-1"_s;
    QCOMPARE(ModelingJob::fromJson(job.toJson()).retriedAs, job.retriedAs);

    // "alignOnly": false reads as no key.
    Json withFalse = json;
    // A false flag is accepted on reading and left out again on writing, so the result equals the
    // reference JSON that never had the key.
    withFalse["alignOnly"] = false;
    QCOMPARE(ModelingJob::fromJson(withFalse).toJson(), json);
}

// Two pairs of rows differ in one input each. An auto job stays auto if it never started, but
// becomes realign once it ran. A started restore job becomes realign if it was to train, but keeps
// its mode and alignment id if it was align-only.
void TestModelingQueueStore::retryCopies_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("alignOnly");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("expectedMode");
    QTest::addColumn<bool>("keepsRestoreId");

    QTest::addRow("training job that reused aligns again") << u"reuse"_s << false << true << u"realign"_s << false;
    QTest::addRow("training job that restored aligns again") << u"restore"_s << false << true << u"realign"_s << false;
    QTest::addRow("auto job that never started stays auto") << u"auto"_s << false << false << u"auto"_s << false;
    QTest::addRow("auto job that ran aligns again") << u"auto"_s << false << true << u"realign"_s << false;
    QTest::addRow("align-only restore restores the same alignment") << u"restore"_s << true << true << u"restore"_s << true;
}

// Fills the old job with the traces of a finished run, then checks that retry returns a queued
// copy with the given id and time and none of those traces.
void TestModelingQueueStore::retryCopies()
{
    QFETCH(QString, mode);
    QFETCH(bool, alignOnly);
    QFETCH(bool, started);
    QFETCH(QString, expectedMode);
    QFETCH(bool, keepsRestoreId);
    ModelingJob job = sampleJob(u"old"_s);
    job.alignMode = alignModeFromName(mode);
    job.alignOnly = alignOnly;
    // Set for all rows, also for modes that do not restore, so an empty id in the copy proves that
    // retry removed it.
    job.restoreAlignmentId = u"20260101_120000_40frames"_s;
    job.status = ModelingJobStatus::Interrupted;
    if (started)
        job.startedAt = QDateTime::currentDateTime();
    job.finishedAt = QDateTime::currentDateTime();
    job.failureReason = StoredText(u"x"_s);
    job.elapsedSeconds = 3;
    // The mark belongs to the job that was retried. If the copy took it over, the copy would look
    // as if it had been retried already.
    job.retriedAs = u"earlier-copy"_s;
    const QDateTime created = QDateTime::currentDateTime();
    const ModelingJob copy = job.retry(u"new"_s, created);
    QCOMPARE(copy.id, u"new"_s);
    QCOMPARE(alignModeName(copy.alignMode), expectedMode);
    QCOMPARE(copy.restoreAlignmentId.has_value(), keepsRestoreId);
    QCOMPARE(copy.status, ModelingJobStatus::Queued);
    QVERIFY(!copy.startedAt && !copy.finishedAt && !copy.failureReason && !copy.elapsedSeconds && !copy.retriedAs);
    QCOMPARE(copy.createdAt, created);
}

// Damage to the file as a whole, meaning broken JSON or a wrong outer shape, empties the queue and
// sets the file aside. A bad record inside a sound file is merely skipped. Automatic start is true
// when the file is missing or damaged.
void TestModelingQueueStore::fileLoads_data()
{
    QTest::addColumn<QByteArray>("text");   // empty: no file
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("setAside");

    const QByteArray good = jobText({});
    QTest::addRow("missing file") << QByteArray() << 0 << true << false;
    // The older flag has the opposite sense: paused true reads as autoStartNext false.
    QTest::addRow("legacy paused true") << QByteArray(R"({"paused":true,"jobs":[]})") << 0 << false << false;
    // There is no jobs key here at all. That counts as an empty queue and not as damage, unlike
    // the row below where jobs is an object.
    QTest::addRow("autoStartNext wins over paused") << QByteArray(R"({"paused":true,"autoStartNext":true})") << 0 << true << false;
    // Four entries go in: a good record, one lacking its project path and training, the number 7,
    // and a good record again. Two remain. Both good ones have the id j1, so loading does not
    // merge records with equal ids.
    QTest::addRow("bad records skipped, neighbours kept")
        << QByteArray(R"({"autoStartNext":false,"jobs":[)" + good + R"(,{"id":"x"},7,)" + good + "]}") << 2 << false << false;
    QTest::addRow("not JSON") << QByteArray("{\"jobs\": [") << 0 << true << true;
    QTest::addRow("jobs is an object") << QByteArray(R"({"jobs":{}})") << 0 << true << true;
    QTest::addRow("top level is an array") << QByteArray("[]") << 0 << true << true;
}

// Writes the row's text, loads it through a store and compares the snapshot, the report and what
// is left in the folder.
void TestModelingQueueStore::fileLoads()
{
    QFETCH(QByteArray, text);
    QFETCH(int, jobs);
    QFETCH(bool, autoStart);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"modeling_queue.json"_s);
    if (!text.isEmpty())
        QVERIFY(test::writeFile(path, text));
    ModelingQueueStore store(path);
    ModelingQueueLoadReport report;
    const ModelingQueueSnapshot snapshot = store.load(&report);
    QCOMPARE(snapshot.jobs.size(), jobs);
    QCOMPARE(snapshot.autoStartNext, autoStart);
    QCOMPARE(report.damaged, setAside);
    // Counts files on disk and does not rely on the report alone: one copy for a damaged file,
    // none otherwise.
    QCOMPARE(brokenCopies(path).size(), setAside ? 1 : 0);
    if (setAside) {
        // The copy must match the damaged text byte for byte. Once it exists, the store no longer
        // holds back saves.
        QCOMPARE(test::readFile(report.asidePath), text);
        QVERIFY(!store.savesHeld());
    }
    if (text.isEmpty())
        QVERIFY(!QFile::exists(path));  // nothing is created until the first save
}

// Starts two saves without waiting between them and checks that the file ends up as the later one,
// complete and with no temporary files left beside it.
void TestModelingQueueStore::savesInCallOrderAsWholeVersions()
{
    QTemporaryDir dir;
    // The nested folder does not exist yet, so the first save also has to create it.
    const QString path = dir.filePath(u"nested/modeling_queue.json"_s);
    ModelingQueueStore store(path);
    ModelingQueueSnapshot first;
    first.jobs = {sampleJob(u"one"_s)};
    ModelingQueueSnapshot second;
    second.autoStartNext = false;
    second.jobs = {sampleJob(u"one"_s), sampleJob(u"two"_s)};
    QFuture<bool> a = store.save(first);
    second.jobs[0].projectName = u"changed after the call"_s;  // the second save's own copy
    QFuture<bool> b = store.save(second);
    // Both futures are read only after the store is idle; the file then has its final content.
    store.waitForIdle();
    QVERIFY(a.result() && b.result());
    const QByteArray text = test::readFile(path);
    // Compares the whole file with the encoded second snapshot, so neither leftovers of the first
    // version nor a missing name change could pass.
    QCOMPARE(text, ModelingQueueStore::encode(second));
    QVERIFY(!text.endsWith('\n'));
    // Pins the layout itself: version 1 first, then autoStartNext, then jobs, indented by two
    // spaces.
    QVERIFY(text.startsWith("{\n  \"version\": 1,\n  \"autoStartNext\": false,\n  \"jobs\": ["));
    QVERIFY(test::temporariesOf(path).isEmpty());
    // A new store on the same path has to read the disk, so this does not depend on anything the
    // first store remembers.
    const ModelingQueueSnapshot back = ModelingQueueStore(path).load();
    QCOMPARE(back.jobs.size(), 2);
    QCOMPARE(back.jobs[1].id, u"two"_s);
}

// Follows the order used in practice: load finds the damage and moves the old text aside, and only
// then does a save write to the path.
void TestModelingQueueStore::damagedFileIsSetAsideBeforeTheNextSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"modeling_queue.json"_s);
    // The one record in the text is complete, but the array never closes. Nothing is salvaged from
    // such a file, so the load below must give no jobs.
    const QByteArray damaged = R"({"autoStartNext":true,"jobs":[)" + jobText({}) + ",";  // cut off mid-write
    QVERIFY(test::writeFile(path, damaged));
    ModelingQueueStore store(path);
    ModelingQueueLoadReport report;
    QVERIFY(store.load(&report).jobs.isEmpty());
    QVERIFY(report.damaged);
    ModelingQueueSnapshot next;
    next.jobs = {sampleJob(u"fresh"_s)};
    QFuture<bool> saved = store.save(next);
    store.waitForIdle();
    QVERIFY(saved.result());
    // The user's old queue survives beside the new file.
    QCOMPARE(test::readFile(report.asidePath), damaged);
    QCOMPARE(ModelingQueueStore(path).load().jobs.size(), 1);
}

// Makes the write impossible and checks that the failure arrives as false in the future.
void TestModelingQueueStore::failedSaveIsReported()
{
    QTemporaryDir dir;
    // A folder where the file should be: the rename over it fails, whoever runs the test.
    const QString path = dir.filePath(u"modeling_queue.json"_s);
    // The inner folder makes the one at the path non-empty, so it cannot be replaced like an empty
    // folder.
    QVERIFY(QDir().mkpath(path + u"/occupied"_s));
    ModelingQueueStore store(path);
    QFuture<bool> saved = store.save({});
    store.waitForIdle();
    QVERIFY(!saved.result());
    // The failed save must leave what was at the path in place.
    QVERIFY(QFileInfo(path).isDir());
}

// Runs the tests under a core application without a GUI, which is enough for records and files.
QTEST_GUILESS_MAIN(TestModelingQueueStore)
#include "tst_modeling_queue_store.moc"
