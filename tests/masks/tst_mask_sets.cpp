// Mask sets on a small project: freezing, numbering, listing, loading back and the clean-up.

#include "core/json.h"
#include "masks/mask_sets.h"
#include "masks/sam_install_service.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "shell/masks_wiring.h"
#include "system/tool_paths.h"

#include "test_profile.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(zorv::MaskPurpose)
Q_DECLARE_METATYPE(std::optional<zorv::MaskPurpose>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(zorv::MaskLoadSettlement)

namespace {

const QDateTime kFreezeTime(QDate(2025, 1, 2), QTime(3, 4, 5));

// Every file below `folder` with its bytes and modification time: what "nothing was written"
// compares.
QMap<QString, QString> treeState(const QString &folder)
{
    QMap<QString, QString> state;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        state.insert(QDir(folder).relativeFilePath(path),
                     QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex())
                         + u':' + QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch()));
    }
    return state;
}

void setTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

class TestMaskSets : public QObject
{
    Q_OBJECT

private slots:
    void stampHasItsFixedForm();
    void createListSelectDelete();
    void freezeOfUnchangedMasksWritesNothing();
    void sameSecondGetsSuffix();
    void numbering_data();
    void numbering();
    void loadIntoWorkingRestoresPromptsAndPurpose_data();
    void loadIntoWorkingRestoresPromptsAndPurpose();
    void idsFromFilesCannotLeaveTheSetsFolder();
    void interruptedLoadIsSettled_data();
    void interruptedLoadIsSettled();
    void killedRecordWriteIsSwept();
    void studioHooksReadTheSets();
    void runtimeVersionFromItsMarker_data();
    void runtimeVersionFromItsMarker();

private:
    // A project with two working masks (input1/a.jpg.png, input1/b.jpg.png) at fixed times.
    static QString project(const QTemporaryDir &root);
};

QString TestMaskSets::project(const QTemporaryDir &root)
{
    const QString p = root.filePath(u"project"_s);
    const QString working = TrainingMaskService::maskInputDir(p);
    writeFile(working + u"/input1/a.jpg.png"_s, "mask a");
    writeFile(working + u"/input1/b.jpg.png"_s, "mask b");
    writeFile(working + u"/notes.txt"_s, "not a mask");
    setTime(working + u"/input1/a.jpg.png"_s, QDateTime::fromMSecsSinceEpoch(1700000000123));
    setTime(working + u"/input1/b.jpg.png"_s, QDateTime::fromMSecsSinceEpoch(1700000001456));
    return p;
}

void TestMaskSets::stampHasItsFixedForm()
{
    QTemporaryDir root;
    const QString p = project(root);
    // The alignment history compares this text with stamps it stored long ago.
    const QByteArray lines = "input1/a.jpg.png:6:1700000000123\ninput1/b.jpg.png:6:1700000001456";
    QCOMPARE(MaskSets::stampOf(p), QString::fromLatin1(QCryptographicHash::hash(lines, QCryptographicHash::Sha1).toHex()));
    QCOMPARE(MaskSets::stampOf(root.filePath(u"empty"_s)), QString());
}

void TestMaskSets::createListSelectDelete()
{
    QTemporaryDir root;
    const QString p = project(root);
    QVERIFY(writeFile(p + u"/colmap/sam_prompts.json"_s, R"({"objects": "opaque"})"));
    QVERIFY((MaskSettings{MaskPurpose::Keep, false, true, MaskPurpose::Keep}.save(p)));

    // Freeze: the set holds copies of the masks (same times, so the same stamp) and the prompts.
    const std::optional<MaskSet> first = MaskSets::freezeNow(p, kFreezeTime);
    QVERIFY(first);
    QCOMPARE(first->id, u"20250102_030405"_s);
    QCOMPARE(first->number, 1);
    QCOMPARE(first->label(), u"M1"_s);
    QCOMPARE(first->count, 2);
    QCOMPARE(first->purpose, u"keep"_s);
    QCOMPARE(first->madeFor, u"keep"_s);
    QCOMPARE(first->stamp, MaskSets::stampOf(p));
    const QString masks = MaskSets::masksDir(p, first->id);
    QCOMPARE(readFile(masks + u"/input1/a.jpg.png"_s), QByteArray("mask a"));
    QVERIFY(!QFileInfo::exists(masks + u"/notes.txt"_s));
    QCOMPARE(readFile(MaskSets::setDir(p, first->id) + u"/sam_prompts.json"_s), QByteArray(R"({"objects": "opaque"})"));

    const QByteArray manifest = readFile(MaskSets::setDir(p, first->id) + u"/manifest.json"_s);
    const std::optional<Json> parsed = parseJson(manifest);
    QVERIFY(parsed);
    QStringList keys;
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, (QStringList{u"id"_s, u"number"_s, u"createdAt"_s, u"stamp"_s, u"count"_s, u"purpose"_s, u"madeFor"_s}));
    QVERIFY((*parsed)["createdAt"].get<std::string>().ends_with("Z"));
    QVERIFY(manifest.contains("\n  \"id\""));  // two-space indent
    QCOMPARE(readFile(MaskSets::dir(p) + u"/index.json"_s), QByteArray(R"({"lastNumber":1})"));

    // Edit the working masks: a second set, listed first, and the working masks match it.
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + u"/input1/c.jpg.png"_s, "mask c"));
    QVERIFY(QFile::remove(p + u"/colmap/sam_prompts.json"_s));
    const std::optional<MaskSet> second = MaskSets::freezeNow(p, kFreezeTime.addSecs(60));
    QVERIFY(second);
    QCOMPARE(second->number, 2);
    QVERIFY(!QFileInfo::exists(MaskSets::setDir(p, second->id) + u"/sam_prompts.json"_s));
    QList<MaskSet> listed = QCoro::waitFor(MaskSets::load(p));
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).id, second->id);
    QCOMPARE(listed.at(1), *first);
    QCOMPARE(MaskSets::byId(p, first->id), first);
    QCOMPARE(MaskSets::matchingWorking(p)->id, second->id);

    // Select the first set again: the working masks become its masks, with its stamp.
    QCoro::waitFor(MaskSets::loadIntoWorking(p, *first));
    QCOMPARE(MaskSets::stampOf(p), first->stamp);
    QCOMPARE(MaskSets::matchingWorking(p)->id, first->id);
    QVERIFY(!QFileInfo::exists(TrainingMaskService::maskInputDir(p) + u"/input1/c.jpg.png"_s));
    QCOMPARE(readFile(p + u"/colmap/sam_prompts.json"_s), QByteArray(R"({"objects": "opaque"})"));

    // Delete: a folder without a manifest is not a set and stays; kept ids stay.
    QVERIFY(writeFile(MaskSets::dir(p) + u"/20240101_000000/masks/x.png"_s, "x"));
    QCOMPARE(MaskSets::deleteExcept(p, {second->id}), 1);
    QVERIFY(!QFileInfo::exists(MaskSets::setDir(p, first->id)));
    QVERIFY(QFileInfo::exists(MaskSets::setDir(p, second->id) + u"/manifest.json"_s));
    QVERIFY(QFileInfo::exists(MaskSets::dir(p) + u"/20240101_000000/masks/x.png"_s));
    QCOMPARE(MaskSets::loadNow(p).size(), 1);
    QCOMPARE(MaskSets::deleteExcept(p, {second->id}), 0);
}

void TestMaskSets::freezeOfUnchangedMasksWritesNothing()
{
    QTemporaryDir root;
    const QString p = project(root);
    const std::optional<MaskSet> first = QCoro::waitFor(MaskSets::freeze(p));
    QVERIFY(first);
    const QMap<QString, QString> before = treeState(MaskSets::dir(p));

    // Purpose and prompts change, the masks do not: the first set answers and nothing is written.
    QVERIFY(MaskSettings::defaultsFor(MaskPurpose::Keep).save(p));
    QVERIFY(writeFile(p + u"/colmap/sam_prompts.json"_s, "{}"));
    QCOMPARE(QCoro::waitFor(MaskSets::freeze(p)), first);
    QCOMPARE(treeState(MaskSets::dir(p)), before);

    // The same bytes with a newer time are another version of the masks.
    setTime(TrainingMaskService::maskInputDir(p) + u"/input1/a.jpg.png"_s, QDateTime::fromMSecsSinceEpoch(1800000000000));
    const std::optional<MaskSet> touched = QCoro::waitFor(MaskSets::freeze(p));
    QVERIFY(touched && touched->id != first->id);
    QCOMPARE(touched->number, 2);

    // No working masks: no set.
    QVERIFY(QDir(TrainingMaskService::maskInputDir(p)).removeRecursively());
    QCOMPARE(QCoro::waitFor(MaskSets::freeze(p)), std::nullopt);
    QCOMPARE(MaskSets::matchingWorking(p), std::nullopt);
}

void TestMaskSets::sameSecondGetsSuffix()
{
    QTemporaryDir root;
    const QString p = project(root);
    QCOMPARE(MaskSets::freezeNow(p, kFreezeTime)->id, u"20250102_030405"_s);
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + u"/input1/c.jpg.png"_s, "c"));
    QCOMPARE(MaskSets::freezeNow(p, kFreezeTime)->id, u"20250102_030405_2"_s);
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + u"/input1/d.jpg.png"_s, "d"));
    QCOMPARE(MaskSets::freezeNow(p, kFreezeTime)->id, u"20250102_030405_3"_s);
}

void TestMaskSets::numbering_data()
{
    QTest::addColumn<QByteArray>("index");  // empty: no index file
    QTest::addColumn<int>("expected");
    QTest::addRow("index keeps the numbers of deleted sets") << QByteArray(R"({"lastNumber":5,"other":true})") << 6;
    QTest::addRow("index missing: after the highest set") << QByteArray() << 4;
    QTest::addRow("index unreadable: after the highest set") << QByteArray("{\"lastNumber\":") << 4;
    QTest::addRow("index lower than a set") << QByteArray(R"({"lastNumber":1})") << 4;
    QTest::addRow("index number as text") << QByteArray(R"({"lastNumber":"9"})") << 4;
}

void TestMaskSets::numbering()
{
    QFETCH(QByteArray, index);
    QFETCH(int, expected);
    QTemporaryDir root;
    const QString p = project(root);
    // Sets 1 to 5, of which 4 and 5 were deleted.
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + u"/m%1.png"_s.arg(i), "m"));
        QCOMPARE(MaskSets::freezeNow(p, kFreezeTime.addSecs(i))->number, i);
    }
    QVERIFY(QDir(MaskSets::setDir(p, MaskSets::idFor(kFreezeTime.addSecs(4)))).removeRecursively());
    QVERIFY(QDir(MaskSets::setDir(p, MaskSets::idFor(kFreezeTime.addSecs(5)))).removeRecursively());
    const QString indexPath = MaskSets::dir(p) + u"/index.json"_s;
    QVERIFY(QFile::remove(indexPath));
    if (!index.isEmpty())
        QVERIFY(writeFile(indexPath, index));

    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + u"/new.png"_s, "n"));
    QCOMPARE(MaskSets::freezeNow(p, kFreezeTime.addSecs(10))->number, expected);
    const std::optional<Json> written = readJsonFile(indexPath);
    QVERIFY(written);
    QCOMPARE((*written)["lastNumber"].get<int>(), expected);
    if (index.contains("other"))
        QVERIFY((*written)["other"].get<bool>());  // members it does not own stay
}

void TestMaskSets::loadIntoWorkingRestoresPromptsAndPurpose_data()
{
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<QString>("madeFor");  // empty: none in the manifest
    QTest::addColumn<MaskPurpose>("expectedPurpose");
    QTest::addColumn<std::optional<MaskPurpose>>("expectedMadeFor");
    QTest::addRow("keep made for keep") << u"keep"_s << u"keep"_s << MaskPurpose::Keep << std::optional(MaskPurpose::Keep);
    QTest::addRow("remove made for remove") << u"remove"_s << u"remove"_s << MaskPurpose::Remove
                                            << std::optional(MaskPurpose::Remove);
    QTest::addRow("madeFor missing clears it") << u"keep"_s << QString() << MaskPurpose::Keep << std::optional<MaskPurpose>();
    QTest::addRow("unknown purpose reads as remove") << u"other"_s << u"other"_s << MaskPurpose::Remove
                                                     << std::optional<MaskPurpose>();
}

void TestMaskSets::loadIntoWorkingRestoresPromptsAndPurpose()
{
    QFETCH(QString, purpose);
    QFETCH(QString, madeFor);
    QFETCH(MaskPurpose, expectedPurpose);
    QFETCH(std::optional<MaskPurpose>, expectedMadeFor);
    QTemporaryDir root;
    const QString p = project(root);
    const std::optional<MaskSet> frozen = MaskSets::freezeNow(p, kFreezeTime);  // without prompts
    QVERIFY(frozen);
    MaskSet set = *frozen;
    set.purpose = purpose;
    set.madeFor = madeFor.isEmpty() ? std::nullopt : std::optional(madeFor);

    // The user's switches are not the set's to change.
    const MaskSettings before{MaskPurpose::Remove, false, false, MaskPurpose::Remove};
    QVERIFY(before.save(p));
    QVERIFY(writeFile(p + u"/colmap/sam_prompts.json"_s, "{}"));
    MaskSets::loadIntoWorkingNow(p, set);
    QVERIFY(!QFileInfo::exists(p + u"/colmap/sam_prompts.json"_s));
    const MaskSettings after = MaskSettings::load(p);
    QCOMPARE(after.purpose, expectedPurpose);
    QCOMPARE(after.madeFor, expectedMadeFor);
    QCOMPARE(after.preprocessing, false);
    QCOMPARE(after.modeling, false);
}

void TestMaskSets::interruptedLoadIsSettled_data()
{
    // What lay beside the colmap folder when a load of set B over set A (or a mask import) was
    // killed: "A"/"B" a folder holding that set's masks, "part of B" the copy cut short after its
    // first mask, "imported" an import's whole copy, "" nothing. A third set, C, holds B's first
    // mask alone, so a copy of B cut short has C's stamp. "record": the set the load recorded
    // before its copy ("B", "gone" for an id no set has, "" none: an import, or a leftover of a
    // version that wrote no record).
    QTest::addColumn<QString>("working");
    QTest::addColumn<QString>("loading");
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("imported");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("settled");  // the working masks afterwards: "A", "B", "imported" or ""
    QTest::addColumn<MaskLoadSettlement>("outcome");
    using S = MaskLoadSettlement;
    QTest::addRow("nothing left") << u"A"_s << u""_s << u""_s << u""_s << u""_s << u"A"_s << S::Nothing;
    QTest::addRow("killed while copying") << u"A"_s << u"part of B"_s << u""_s << u""_s << u"B"_s << u"A"_s << S::RolledBack;
    QTest::addRow("copied, killed before the swap") << u"A"_s << u"B"_s << u""_s << u""_s << u"B"_s << u"B"_s << S::RolledForward;
    QTest::addRow("killed between the renames") << u""_s << u"B"_s << u"A"_s << u""_s << u"B"_s << u"B"_s << S::RolledForward;
    QTest::addRow("killed before the old masks went") << u"B"_s << u""_s << u"A"_s << u""_s << u"B"_s << u"B"_s << S::RolledForward;
    QTest::addRow("swap failed and was not put back") << u""_s << u""_s << u"A"_s << u""_s << u"B"_s << u"A"_s << S::RolledBack;
    QTest::addRow("first load killed while copying") << u""_s << u"part of B"_s << u""_s << u""_s << u"B"_s << u""_s << S::RolledBack;
    QTest::addRow("first load copied, not yet renamed") << u""_s << u"B"_s << u""_s << u""_s << u"B"_s << u"B"_s << S::RolledForward;
    QTest::addRow("cut copy beside a swap cut short") << u""_s << u"part of B"_s << u"A"_s << u""_s << u"B"_s << u"A"_s << S::RolledBack;
    QTest::addRow("import killed while copying") << u"A"_s << u""_s << u""_s << u"imported"_s << u""_s << u"A"_s << S::RolledBack;
    QTest::addRow("import killed between the renames")
        << u""_s << u""_s << u"A"_s << u"imported"_s << u""_s << u"imported"_s << S::RolledForward;
    QTest::addRow("killed before the copy began") << u"A"_s << u""_s << u""_s << u""_s << u"B"_s << u"A"_s << S::Nothing;
    QTest::addRow("killed while the prompts and purpose were written")
        << u"B"_s << u""_s << u""_s << u""_s << u"B"_s << u"B"_s << S::RolledForward;
    QTest::addRow("whole copy without a record") << u"A"_s << u"B"_s << u""_s << u""_s << u""_s << u"A"_s << S::RolledBack;
    QTest::addRow("cut copy without a record") << u"A"_s << u"part of B"_s << u""_s << u""_s << u""_s << u"A"_s << S::RolledBack;
    QTest::addRow("record of a set that is gone") << u"A"_s << u"B"_s << u""_s << u""_s << u"gone"_s << u"A"_s << S::RolledBack;
}

// A load killed part way is finished when its new masks are whole (with the set's prompts and
// purpose) and undone otherwise; either way nothing is left beside the working masks. The set
// installed is the one being loaded or the one from before, never another whose stamp a cut copy
// happens to have.
void TestMaskSets::interruptedLoadIsSettled()
{
    QFETCH(QString, working);
    QFETCH(QString, loading);
    QFETCH(QString, old);
    QFETCH(QString, imported);
    QFETCH(QString, record);
    QFETCH(QString, settled);
    QFETCH(MaskLoadSettlement, outcome);
    QTemporaryDir root;
    const QString p = project(root);
    const QString prompts = p + u"/colmap/sam_prompts.json"_s;
    QVERIFY(writeFile(prompts, "prompts of A"));
    QVERIFY((MaskSettings{MaskPurpose::Remove, false, false, MaskPurpose::Remove}.save(p)));
    const std::optional<MaskSet> a = MaskSets::freezeNow(p, kFreezeTime);
    QVERIFY(a);
    const QString masks = TrainingMaskService::maskInputDir(p);
    QVERIFY(QDir(masks).removeRecursively());
    for (const QString &name : {u"input1/a.jpg.png"_s, u"input1/c.jpg.png"_s, u"input2/d.jpg.png"_s}) {
        QVERIFY(writeFile(masks + u'/' + name, "B's " + name.toUtf8()));
        setTime(masks + u'/' + name, QDateTime::fromMSecsSinceEpoch(1700000002000));
    }
    QVERIFY(writeFile(prompts, "prompts of B"));
    QVERIFY((MaskSettings{MaskPurpose::Keep, false, false, MaskPurpose::Keep}.save(p)));
    const std::optional<MaskSet> b = MaskSets::freezeNow(p, kFreezeTime.addSecs(60));
    QVERIFY(b);
    QVERIFY(a->stamp != b->stamp);
    // C: B's first mask alone, as it is.
    QVERIFY(QFile::remove(masks + u"/input1/c.jpg.png"_s));
    QVERIFY(QDir(masks + u"/input2"_s).removeRecursively());
    QVERIFY(writeFile(prompts, "prompts of C"));
    const std::optional<MaskSet> c = MaskSets::freezeNow(p, kFreezeTime.addSecs(120));
    QVERIFY(c);
    QVERIFY(c->stamp != a->stamp && c->stamp != b->stamp);
    MaskSets::loadIntoWorkingNow(p, *a);  // where every load below starts
    QVERIFY(!QFileInfo::exists(MaskSets::loadRecordPath(p)));
    QVERIFY(QDir(masks).removeRecursively());

    // Puts one of the folders the load or the import makes in place.
    const auto make = [&](const QString &what, const QString &folder) -> bool {
        if (what.isEmpty())
            return true;
        if (what == u"imported")
            return writeFile(folder + u"/input1/a.jpg.png"_s, "imported a") && writeFile(folder + u"/input1/b.jpg.png"_s, "imported b");
        const MaskSet &set = what == u"A" ? *a : *b;
        const QString from = MaskSets::masksDir(p, set.id);
        QStringList files = TrainingMaskService::listRelative(from, TrainingMaskService::maskExtensions());
        files.sort();
        if (what == u"part of B")
            files = files.mid(0, 1);
        for (const QString &file : std::as_const(files)) {
            if (!TrainingMaskService::copyKeepingTime(from + u'/' + file, folder + u'/' + file))
                return false;
        }
        return true;
    };
    QVERIFY(make(working, masks));
    QVERIFY(make(loading, masks + u".loading"_s));
    QVERIFY(make(old, masks + u".old"_s));
    QVERIFY(make(imported, masks + u".new"_s));
    if (!record.isEmpty())
        QVERIFY(writeFile(MaskSets::loadRecordPath(p), record == u"B" ? b->id.toLatin1() : QByteArray("20990101_000000")));

    QCOMPARE(MaskSets::settleInterruptedLoad(p), outcome);

    const QStringList left = QDir(p + u"/colmap"_s).entryList({u"mask_input*"_s}, QDir::AllEntries | QDir::Hidden);
    QCOMPARE(left, settled.isEmpty() ? QStringList() : QStringList{u"mask_input"_s});
    const MaskSettings settings = MaskSettings::load(p);
    QVERIFY(MaskSets::stampOf(p) != c->stamp);
    QVERIFY(readFile(prompts) != QByteArray("prompts of C"));
    if (settled == u"B") {
        QCOMPARE(MaskSets::stampOf(p), b->stamp);
        QCOMPARE(readFile(prompts), QByteArray("prompts of B"));
        QCOMPARE(settings.purpose, MaskPurpose::Keep);
    } else {
        if (settled == u"A")
            QCOMPARE(MaskSets::stampOf(p), a->stamp);
        else if (settled == u"imported")
            QCOMPARE(readFile(masks + u"/input1/b.jpg.png"_s), QByteArray("imported b"));
        else
            QCOMPARE(MaskSets::stampOf(p), QString());
        QCOMPARE(readFile(prompts), QByteArray("prompts of A"));
        QCOMPARE(settings.purpose, MaskPurpose::Remove);
    }
    // Settled once: the next opening finds nothing.
    QCOMPARE(MaskSets::settleInterruptedLoad(p), MaskLoadSettlement::Nothing);
    // The sets themselves were never touched.
    QCOMPARE(MaskSets::loadNow(p).size(), 3);
}

// A load killed while it wrote its record leaves the record's temporary beside the working masks;
// the next opening removes it, but not the temporary of a load under way in a running process.
void TestMaskSets::killedRecordWriteIsSwept()
{
    QTemporaryDir root;
    const QString p = project(root);
    const QString record = MaskSets::loadRecordPath(p);
    QProcess gone;
    gone.start(u"/bin/true"_s, {});
    QVERIFY(gone.waitForStarted(zorv::test::scaled(30000)));
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished(zorv::test::scaled(30000)));
    QVERIFY(writeFile(record + u".tmp-%1-1"_s.arg(deadPid), "2025"));
    QVERIFY(writeFile(record + u".tmp"_s, "20250102_0"));
    QProcess running;
    running.start(u"/bin/sleep"_s, {u"30"_s});
    QVERIFY(running.waitForStarted(zorv::test::scaled(30000)));
    const QString inFlight = record + u".tmp-%1-1"_s.arg(running.processId());
    QVERIFY(writeFile(inFlight, "20250102_03"));

    const MaskLoadSettlement outcome = MaskSets::settleInterruptedLoad(p);
    running.kill();
    running.waitForFinished(zorv::test::scaled(30000));
    QCOMPARE(outcome, MaskLoadSettlement::Nothing);
    const QString name = QFileInfo(record).fileName();
    QCOMPARE(QDir(p + u"/colmap"_s).entryList({name + u"*"_s}, QDir::AllEntries | QDir::Hidden),
             QStringList{QFileInfo(inFlight).fileName()});
    QCOMPARE(readFile(TrainingMaskService::maskInputDir(p) + u"/input1/a.jpg.png"_s), QByteArray("mask a"));
}

void TestMaskSets::idsFromFilesCannotLeaveTheSetsFolder()
{
    QTemporaryDir root;
    const QString p = project(root);
    QVERIFY(MaskSets::freezeNow(p, kFreezeTime));
    // A folder outside mask_sets that a hostile id would name, with a manifest of its own.
    const QString outside = root.filePath(u"outside"_s);
    QVERIFY(writeFile(outside + u"/manifest.json"_s, R"({"id": "../../outside", "number": 9})"));
    QVERIFY(writeFile(MaskSets::dir(p) + u"/20250101_000000/manifest.json"_s, R"({"id": "../../outside", "number": 3})"));

    QCOMPARE(MaskSets::byId(p, u"../../outside"_s), std::nullopt);
    QCOMPARE(MaskSets::byId(p, u"20250102_030405/.."_s), std::nullopt);
    // The set whose manifest names another folder is the folder it lies in.
    QCOMPARE(MaskSets::byId(p, u"20250101_000000"_s)->id, u"20250101_000000"_s);
    // A link inside mask_sets that points outside is not a set.
    QVERIFY(QFile::link(outside, MaskSets::dir(p) + u"/20250101_111111"_s));
    QCOMPARE(MaskSets::byId(p, u"20250101_111111"_s), std::nullopt);

    QCOMPARE(MaskSets::deleteExcept(p, {}), 2);
    QVERIFY(QFileInfo::exists(outside + u"/manifest.json"_s));
    MaskSet hostile;
    hostile.id = u"../../outside"_s;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, MaskSets::loadIntoWorkingNow(p, hostile));
    QCOMPARE(readFile(TrainingMaskService::maskInputDir(p) + u"/input1/a.jpg.png"_s), QByteArray("mask a"));
}

void TestMaskSets::studioHooksReadTheSets()
{
    QTemporaryDir root;
    const QString p = project(root);
    const std::shared_ptr<const AlignmentMaskLookup> found = studioMaskLookup();
    const AlignmentMaskLookup &lookup = *found;
    QCOMPARE(lookup.workingSetNumber(p), std::nullopt);
    const std::optional<MaskSet> first = MaskSets::freezeNow(p, kFreezeTime);
    QVERIFY(writeFile(TrainingMaskService::maskInputDir(p) + u"/input1/c.jpg.png"_s, "c"));
    const std::optional<MaskSet> second = MaskSets::freezeNow(p, kFreezeTime.addSecs(1));
    QCOMPARE(lookup.setNumber(p, first->id), 1);
    QCOMPARE(lookup.setNumber(p, u"20000101_000000"_s), std::nullopt);
    QCOMPARE(lookup.workingSetNumber(p), 2);
    QCOMPARE(lookup.alignMasksInUse(p), false);  // no settings file yet

    // The runner finds a job's set with its own masks folder; a set deleted since is none.
    const StudioRunnerMasks masks;
    const std::optional<MaskSetInfo> info = masks.maskSet(p, first->id);
    QVERIFY(info);
    QCOMPARE(info->number, 1);
    QCOMPARE(info->masksDir, MaskSets::masksDir(p, first->id));
    QCOMPARE(info->stamp, first->stamp);
    QVERIFY(QDir(MaskSets::setDir(p, second->id)).removeRecursively());
    QCOMPARE(masks.maskSet(p, second->id), std::nullopt);
}

void TestMaskSets::runtimeVersionFromItsMarker_data()
{
    QTest::addColumn<QByteArray>("marker");  // empty: no marker
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addRow("installed") << QByteArray(R"({"version": "1.4.0"})") << std::optional<QString>(u"1.4.0"_s);
    QTest::addRow("no marker") << QByteArray() << std::optional<QString>();
    QTest::addRow("damaged marker") << QByteArray("{\"version\":") << std::optional<QString>();
    QTest::addRow("not an object") << QByteArray("[\"1.4.0\"]") << std::optional<QString>();
    QTest::addRow("version not text") << QByteArray(R"({"version": 14})") << std::optional<QString>();
}

void TestMaskSets::runtimeVersionFromItsMarker()
{
    QFETCH(QByteArray, marker);
    QFETCH(std::optional<QString>, version);
    TestProfile profile;
    if (!marker.isEmpty())
        QVERIFY(writeFile(SamInstallService::runtimeDir() + u"/sam_runtime.json"_s, marker));
    QCOMPARE(SamInstallService::installedVersion(), version);
}

QTEST_GUILESS_MAIN(TestMaskSets)
#include "tst_mask_sets.moc"
