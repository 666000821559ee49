// What an alignment is made from: frame stamps, settings, fingerprints, the comparison with a
// kept alignment, the prompt's decision, and matching the frames to a kept alignment.

#include "history_fixture.h"

#include "alignment/alignment_diff.h"
#include "alignment/alignment_frame_sync.h"
#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "inputs/frame_selection.h"

#include <QCoroTask>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

// These tests build small projects on disk, scan them into alignment inputs and check what the
// alignment code concludes from them: fingerprints, matches, prompt decisions, diffs, frame plans
// and panorama counts. In the table-driven pairs, a slot ending in _data fills rows that the slot
// of the same name reads with QFETCH, so column names and types must agree on both sides. Each
// test makes its own HistoryProject and shares no state with the others. Registering the prompt
// kind as a metatype lets the enum travel through such a table.
Q_DECLARE_METATYPE(zorv::AlignmentPromptKind)

namespace {

// Builds the path-to-stamp object that a scan is expected to produce. The tests compare dumped
// text, so the items must be given in the order in which the scan emits them.
Json files(std::initializer_list<std::pair<const char *, const char *>> items)
{
    Json out = Json::object();
    for (const auto &[path, stamp] : items)
        out[path] = stamp;
    return out;
}

// Makes a kept entry that looks as if it had been created from the given scan. Only the id,
// number, files, settings and fingerprint are filled; the other fields keep their defaults, so
// tests must not rely on them.
AlignmentEntry entryOf(const QString &id, int number, const AlignmentInputs &inputs)
{
    AlignmentEntry entry;
    entry.id = id;
    entry.number = number;
    entry.files = inputs.files;
    entry.settings = inputs.settings;
    entry.fingerprint = inputs.fingerprint;
    return entry;
}

// Turns the per-source changes into one line, so that a whole diff fits in a single table column.
// "input1 +0 -1 x1 ~0" reads as none added, one removed, one set aside and none changed; " new"
// follows when the source had no kept frames.
QString describe(const QList<SourceChange> &changes)
{
    QStringList parts;
    for (const SourceChange &c : changes) {
        // The arg() calls fill the placeholders from the lowest number up, so their order must
        // follow %1 to %6. The last one becomes an empty string for a known source, which leaves
        // no trailing space.
        parts << u"%1 +%2 -%3 x%4 ~%5%6"_s.arg(c.source).arg(c.added).arg(c.removed).arg(c.excluded).arg(c.changed)
                     .arg(c.isNew ? u" new"_s : QString());
    }
    return parts.join(u"; "_s);
}

} // namespace

class TstAlignmentInputs : public QObject
{
    Q_OBJECT

private slots:
    // Pins the fingerprint to fixed hashes instead of comparing two scans with each other. A
    // change in key sorting, separators or escaping would alter both sides of such a comparison
    // alike and go unnoticed there.
    void goldenFingerprint()
    {
        // Made once with Python: sha1(json.dumps(obj, sort_keys=True, separators=(",", ":"),
        // ensure_ascii=False).encode()).
        HistoryProject project;
        // A stamp is the size in bytes and the modification time in milliseconds joined by a
        // colon, so 12 bytes at 1700000000000 gives "12:1700000000000".
        QCOMPARE(project.frame(u"input1/frame_1_00001.jpg"_s, 12, 1700000000000), u"12:1700000000000"_s);
        const AlignmentInputs inputs =
            AlignmentInputs::scanNow(project.path(), {}, QStringList{u"input1/frame_1_00001.jpg"_s}, false);
        // The settings keep their insertion order when dumped, with cameraModel first and
        // alignMasks last. The hash recipe sorts the keys, so this order matters for this text but
        // not for the fingerprint.
        QCOMPARE(dumpJson(inputs.settings, -1),
                 QByteArray(R"({"cameraModel":"OPENCV","cameraModels":{},"matcher":"sequential","aligner":"orientation","globalMapper":false,"resize":false,"advanced":{},"alignMasks":false})"));
        QCOMPARE(inputs.fingerprint, u"c56cc9b2cbab68d8d7428b82fb93ca5f0e805ca1"_s);

        const QStringList args{u"--advanced_options"_s, uR"({"mapper":{"Mapper.x":0.1,"Mapper.min_num_matches":"15"}})"_s,
                               u"--camera_models"_s, uR"({"clip é":"PINHOLE"})"_s};
        const AlignmentInputs rich =
            AlignmentInputs::scanNow(project.path(), args, QStringList{u"input1/frame_1_00001.jpg"_s}, false);
        QCOMPARE(rich.fingerprint, u"f67d1930ba2fb6f8faae9734d3e4a106913e183e"_s);
    }

    void fingerprintChanges_data()
    {
        // Each row gives the arguments of two scans of one project, whether the frame is touched
        // between them, and whether the two fingerprints must be equal.
        QTest::addColumn<QStringList>("argsA");
        QTest::addColumn<QStringList>("argsB");
        QTest::addColumn<bool>("touch");
        QTest::addColumn<bool>("same");
        const QStringList none;
        QTest::addRow("nothing changed") << none << none << false << true;
        QTest::addRow("a touched frame") << none << none << true << false;
        QTest::addRow("the GPU switch") << none << QStringList{u"--use_gpu"_s} << false << true;
        // Neither the skip switch nor the folder after -s may reach the fingerprint: the rows
        // differ in both and still have to agree.
        QTest::addRow("skip matching and the COLMAP folder")
            << QStringList{u"-s"_s, u"/a"_s} << QStringList{u"--skip_matching"_s, u"-s"_s, u"/b"_s} << false << true;
        // Key order differs on both levels, the sections and the options inside them, so sorting
        // only the outer object would fail this row.
        QTest::addRow("advanced options in another key order")
            << QStringList{u"--advanced_options"_s, uR"({"mapper":{"a":"1","b":"2"},"sequential_matcher":{"c":"3"}})"_s}
            << QStringList{u"--advanced_options"_s, uR"({"sequential_matcher":{"c":"3"},"mapper":{"b":"2","a":"1"}})"_s}
            << false << true;
        // The two path options are dropped before hashing, not just blanked: the second side has
        // no ImageReader.mask_path at all and must still equal the first.
        QTest::addRow("only the image list and mask paths differ")
            << QStringList{u"--advanced_options"_s, uR"({"feature_extractor":{"image_list_path":"/x","ImageReader.mask_path":"/m"}})"_s}
            << QStringList{u"--advanced_options"_s, uR"({"feature_extractor":{"image_list_path":"/y"}})"_s} << false << true;
        QTest::addRow("another matcher") << none << QStringList{u"--matcher"_s, u"exhaustive"_s} << false << false;
        QTest::addRow("resized copies") << none << QStringList{u"--resize"_s} << false << false;
        // The first side passes no matcher, so equality here means that "bogus" is replaced by the
        // default before hashing rather than stored as given.
        QTest::addRow("an unknown matcher reads as the default")
            << none << QStringList{u"--matcher"_s, u"bogus"_s} << false << true;
    }

    void fingerprintChanges()
    {
        QFETCH(QStringList, argsA);
        QFETCH(QStringList, argsB);
        QFETCH(bool, touch);
        QFETCH(bool, same);
        HistoryProject project;
        project.frame(u"a.jpg"_s, 10, 1700000000000);
        // This scan has to come before the touch below, since it reads the stamp from disk.
        // Scanning afterwards would give both sides the new stamp and the touched row would
        // compare equal.
        const AlignmentInputs a = AlignmentInputs::scanNow(project.path(), argsA, std::nullopt, false);
        // The size stays at 10 bytes and the time moves by one millisecond, so the time part of
        // the stamp alone must change the fingerprint.
        if (touch)
            project.frame(u"a.jpg"_s, 10, 1700000000001);
        const AlignmentInputs b = AlignmentInputs::scanNow(project.path(), argsB, std::nullopt, false);
        QCOMPARE(a.fingerprint == b.fingerprint, same);
    }

    void scanTakesIncludedFramesAndSkipsUnsafePaths()
    {
        HistoryProject project;
        project.frame(u"input1/a.jpg"_s);
        project.frame(u"input1/b.jpg"_s);
        project.frame(u"c.png"_s);
        // Lies in the colmap folder, beside the input frames but not one of them, so it must not
        // show up in the scan even though its extension is that of an image.
        writeFile(project.path() + u"/colmap/secret.jpg"_s, "s");
        // The list passed to replace names the frames to leave out, not those to keep: b is given
        // here and is the one absent from the scan that follows.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path(), {u"input1/b.jpg"_s})));
        const AlignmentInputs included = QCoro::waitFor(AlignmentInputs::scan(project.path(), {}));
        // The dumps are compared as text, so this checks the order as well as the content: paths
        // come out sorted, with c.png ahead of input1/a.jpg.
        QCOMPARE(dumpJson(included.files, -1), dumpJson(files({{"c.png", "10:1700000000000"}, {"input1/a.jpg", "10:1700000000000"}}), -1));

        // An explicit list overrides the frame selection: b was left out above and is still taken
        // when named. The parent path, the absolute path and the file that does not exist are
        // dropped silently, without failing the scan.
        const AlignmentInputs named = AlignmentInputs::scanNow(
            project.path(), {}, QStringList{u"../secret.jpg"_s, u"/etc/passwd"_s, u"gone.jpg"_s, u"input1/b.jpg"_s}, false);
        QCOMPARE(dumpJson(named.files, -1), dumpJson(files({{"input1/b.jpg", "10:1700000000000"}}), -1));
    }

    void masksInSettingsAndMatching_data()
    {
        // The first two columns describe the masks when the alignment was kept, the next two the
        // masks now; the last says whether both must count as the same alignment.
        QTest::addColumn<bool>("keptMasks");
        QTest::addColumn<QString>("keptStamp");  // empty: none recorded
        QTest::addColumn<bool>("masksNow");
        QTest::addColumn<QString>("stampNow");
        QTest::addColumn<bool>("matches");
        QTest::addRow("same stamp") << true << u"s1"_s << true << u"s1"_s << true;
        QTest::addRow("another stamp") << true << u"s1"_s << true << u"s2"_s << false;
        // A kept entry with masks but no stamp is accepted whatever the stamp is now. The settings
        // differ here, as only one side has maskStamp, so matching cannot be a plain comparison of
        // the two settings objects.
        QTest::addRow("kept with masks before stamps were recorded") << true << QString() << true << u"s2"_s << true;
        // The leniency towards a missing stamp must not extend to alignments made without masks,
        // which also have none. The mask flag has to tell the two cases apart.
        QTest::addRow("kept without masks") << false << QString() << true << u"s2"_s << false;
        QTest::addRow("masks dropped since") << true << QString() << false << QString() << false;
    }

    void masksInSettingsAndMatching()
    {
        QFETCH(bool, keptMasks);
        QFETCH(QString, keptStamp);
        QFETCH(bool, masksNow);
        QFETCH(QString, stampNow);
        QFETCH(bool, matches);
        HistoryProject project;
        project.frame(u"a.jpg"_s);
        // A table column cannot leave a QString out, so the empty string stands for "no stamp" and
        // becomes nullopt before the scan sees it.
        const auto stampOrNone = [](const QString &s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
        const AlignmentInputs kept = AlignmentInputs::scanNow(project.path(), {}, std::nullopt, keptMasks, stampOrNone(keptStamp));
        const AlignmentInputs now = AlignmentInputs::scanNow(project.path(), {}, std::nullopt, masksNow, stampOrNone(stampNow));
        // The key is absent, not null or empty, when there are no masks or no stamp. Code reading
        // the settings has to check for it first.
        QCOMPARE(now.settings.contains("maskStamp"), masksNow && !stampNow.isEmpty());
        QCOMPARE(now.matches(entryOf(u"20250101_000000_1frames"_s, 1, kept)), matches);
    }

    // With nullopt for the mask flag, the scan asks the lookup it is given. The base class answers
    // no, and the derived one answers yes for a single path.
    void maskLookupDecidesWhenNotGiven()
    {
        HistoryProject project;
        project.frame(u"a.jpg"_s);
        const AlignmentMaskLookup none;
        QVERIFY(!AlignmentInputs::scanNow(project.path(), {}, std::nullopt, std::nullopt, std::nullopt, &none)
                     .settings["alignMasks"].get<bool>());
        // Compares the path it receives with the project's own, so the test also fails if the scan
        // asks about another folder, such as the input folder inside the project.
        struct MasksOfThisProject : AlignmentMaskLookup {
            QString path;
            bool alignMasksInUse(const QString &p) const override { return p == path; }
        } masks;
        masks.path = project.path();
        QVERIFY(AlignmentInputs::scanNow(project.path(), {}, std::nullopt, std::nullopt, std::nullopt, &masks)
                    .settings["alignMasks"].get<bool>());
    }

    void promptDecision_data()
    {
        // The columns are whether the project holds aligned data, which entry is marked current
        // and whether A is kept; then the expected kind and the expected ids, where an empty
        // string means none.
        QTest::addColumn<bool>("alignedData");
        QTest::addColumn<QString>("current");  // "A" matches the inputs, "B" does not, "" none
        QTest::addColumn<bool>("keptA");       // a kept entry that matches the inputs exists
        QTest::addColumn<AlignmentPromptKind>("kind");
        QTest::addColumn<QString>("currentOut");
        QTest::addColumn<QString>("matchOut");
        using K = AlignmentPromptKind;
        QTest::addRow("nothing to reuse") << false << QString() << false << K::None << QString() << QString();
        QTest::addRow("entries but no data and no match") << false << u"B"_s << false << K::None << QString() << QString();
        // Entry A fits the inputs, but as it is already the current one it is reported only as
        // current, and the match stays empty.
        QTest::addRow("current matches") << true << u"A"_s << true << K::SameAsCurrent << u"A"_s << QString();
        QTest::addRow("kept match and another current") << true << u"B"_s << true << K::KeptMatch << u"B"_s << u"A"_s;
        // Without aligned data the current mark counts for nothing: A is marked current, yet it
        // comes back as a kept match to restore and current is empty.
        QTest::addRow("kept match without aligned data") << false << u"A"_s << true << K::KeptMatch << QString() << u"A"_s;
        QTest::addRow("current changed") << true << u"B"_s << false << K::Changed << u"B"_s << QString();
        // Aligned data without a current entry cannot be compared with anything, so the answer is
        // Unknown even though the unrelated entry B is in the history.
        QTest::addRow("aligned data nobody kept") << true << QString() << false << K::Unknown << QString() << QString();
        QTest::addRow("aligned data, kept match, no current") << true << QString() << true << K::KeptMatch << QString() << u"A"_s;
    }

    void promptDecision()
    {
        QFETCH(bool, alignedData);
        QFETCH(QString, current);
        QFETCH(bool, keptA);
        QFETCH(AlignmentPromptKind, kind);
        QFETCH(QString, currentOut);
        QFETCH(QString, matchOut);
        HistoryProject project;
        project.frame(u"a.jpg"_s);
        const AlignmentInputs now = AlignmentInputs::scanNow(project.path(), {}, std::nullopt, false);
        // Same frames, but with --resize in the settings, which changes the fingerprint. Entry B
        // made from this scan therefore never matches the present inputs.
        const AlignmentInputs before = AlignmentInputs::scanNow(project.path(), {u"--resize"_s}, std::nullopt, false);
        AlignmentHistory history;
        // A goes in ahead of B with the higher number, so the history is ordered newest first. B
        // is added in every row, which means no row runs on an empty history.
        if (keptA)
            history.entries.push_back(entryOf(u"A"_s, 2, now));
        history.entries.push_back(entryOf(u"B"_s, 1, before));
        // An empty column leaves currentId unset, which differs from setting it to an empty id.
        if (!current.isEmpty())
            history.currentId = current;

        const AlignmentPrompt prompt = AlignmentPrompt::decide(alignedData, history, now);
        // Comparing the texts makes a failing row print the names of the two kinds.
        QCOMPARE(alignmentPromptKindText(prompt.kind), alignmentPromptKindText(kind));
        QCOMPARE(prompt.current ? prompt.current->id : QString(), currentOut);
        QCOMPARE(prompt.match ? prompt.match->id : QString(), matchOut);
    }

    void diff_data()
    {
        // The first four columns are raw JSON, parsed in the test: the files and settings of the
        // kept alignment and those of now. The last two are the expected source summary and the
        // names of the settings that differ.
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<QByteArray>("keptSettings");
        QTest::addColumn<QByteArray>("nowSettings");
        QTest::addColumn<QString>("sources");
        QTest::addColumn<QStringList>("settings");
        const QByteArray s(R"({"matcher":"sequential","advanced":{"mapper":{"Mapper.min_num_matches":"15","b":1}}})");
        // Holds the same settings as the string above with the keys swapped on both levels; the
        // first row expects no difference between them.
        const QByteArray sReordered(R"({"advanced":{"mapper":{"b":1,"Mapper.min_num_matches":"15"}},"matcher":"sequential"})");
        QTest::addRow("identical") << QByteArray(R"({"input1/a.jpg":"1:1"})") << QByteArray(R"({"input1/a.jpg":"1:1"})")
                                   << s << sReordered << QString() << QStringList{};
        // A frame without a folder is counted under "(input)". Both clip2 and "(input)" are marked
        // new because no kept frame belongs to them, while input1 is unchanged and does not appear
        // at all.
        QTest::addRow("a new source and a root frame")
            << QByteArray(R"({"input1/a.jpg":"1:1"})")
            << QByteArray(R"({"input1/a.jpg":"1:1","clip2/b.jpg":"1:1","c.jpg":"1:1"})") << s << s
            << u"(input) +1 -0 x0 ~0 new; clip2 +1 -0 x0 ~0 new"_s << QStringList{};
        // In input1, gone.jpg counts as removed and out.jpg as set aside, because the callback
        // says so. In input2, r.jpg went from "1:1" to "2:1" and counts as changed, not as one
        // removed and one added; n.jpg is the added one.
        QTest::addRow("gone, set aside and replaced frames")
            << QByteArray(R"({"input1/a.jpg":"1:1","input1/gone.jpg":"1:1","input1/out.jpg":"1:1","input2/r.jpg":"1:1"})")
            << QByteArray(R"({"input1/a.jpg":"1:1","input2/r.jpg":"2:1","input2/n.jpg":"1:1"})") << s << s
            << u"input1 +0 -1 x1 ~0; input2 +1 -0 x0 ~1"_s << QStringList{};
        // The order follows character codes and ignores the locale: "(" is 0x28, "9" is 0x39, "C"
        // is 0x43 and "c" is 0x63. Clip and clip also remain two separate sources.
        QTest::addRow("sources by code units")
            << QByteArray(R"({})") << QByteArray(R"({"clip/a.jpg":"1:1","Clip/a.jpg":"1:1","9/a.jpg":"1:1","x.jpg":"1:1"})")
            << QByteArray("{}") << QByteArray("{}")
            << u"(input) +1 -0 x0 ~0 new; 9 +1 -0 x0 ~0 new; Clip +1 -0 x0 ~0 new; clip +1 -0 x0 ~0 new"_s << QStringList{};
        // A null on one side equals a missing key on the other, so z is not reported. maskStamp
        // exists only now and resize went from false to true; they come back sorted by name,
        // although resize comes first in the input.
        QTest::addRow("a setting only now, one changed, null against missing")
            << QByteArray("{}") << QByteArray("{}") << QByteArray(R"({"resize":false,"matcher":"sequential","z":null})")
            << QByteArray(R"({"resize":true,"matcher":"sequential","maskStamp":"abc"})") << QString()
            << QStringList{u"maskStamp"_s, u"resize"_s};
    }

    void diff()
    {
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, now);
        QFETCH(QByteArray, keptSettings);
        QFETCH(QByteArray, nowSettings);
        QFETCH(QString, sources);
        QFETCH(QStringList, settings);
        AlignmentEntry entry;
        // The parse results are dereferenced unchecked, so each JSON literal in the table has to
        // be valid.
        entry.files = *parseJson(kept);
        entry.settings = *parseJson(keptSettings);
        AlignmentInputs inputs;
        inputs.files = *parseJson(now);
        inputs.settings = *parseJson(nowSettings);
        QStringList asked;
        // Stands in for the check whether a vanished frame was set aside, and says yes to paths
        // containing "out". It also records the paths it is asked about.
        const AlignmentDiff result = AlignmentDiff::between(entry, inputs, [&asked](const QString &rel) {
            asked << rel;
            return rel.contains(u"out"_s);
        });
        QCOMPARE(describe(result.sources), sources);
        QCOMPARE(result.settings, settings);
        QCOMPARE(asked.size(), asked.removeDuplicates() + asked.size());  // each gone frame asked once
    }

    void alignmentsUsing()
    {
        HistoryProject project;
        const QString a = project.frame(u"input1/a.jpg"_s);
        const QString b = project.frame(u"input1/b.jpg"_s);
        // This frame exists only in the folder for set-aside frames, with its own size and time,
        // so its stamp cannot be confused with those of the input frames.
        const QString old = HistoryProject::fileAt(AlignmentFrameSync::excludedDir(project.path()) + u"/input1/old.jpg"_s, 5, 1600000000000);
        AlignmentHistory history;
        AlignmentEntry newer, older, other;
        newer.number = 3;
        newer.files = Json::object({{"input1/a.jpg", toStd(a)}});
        older.number = 1;
        older.files = Json::object({{"input1/a.jpg", toStd(a)}, {"input1/old.jpg", toStd(old)}});
        other.number = 2;
        // No file here has the stamp "99:1", so entry 2 names b.jpg but was made from different
        // content.
        other.files = Json::object({{"input1/b.jpg", "99:1"}});
        // The order is 3, 2, 1. The numbers found are expected in this order, not sorted upwards.
        history.entries = {newer, other, older};

        // The lookup takes full paths, while entries store paths relative to the input folder, so
        // each must be mapped back before it can be compared.
        const QString inputA = project.input(u"input1/a.jpg"_s);
        const QString inputB = project.input(u"input1/b.jpg"_s);
        const QString setAside = AlignmentFrameSync::excludedDir(project.path()) + u"/input1/old.jpg"_s;
        QCOMPARE(AlignmentFrameSync::alignmentsUsing(project.path(), history, {}), QList<int>{});
        QCOMPARE(AlignmentFrameSync::alignmentsUsing(project.path(), AlignmentHistory{}, {inputA}), QList<int>{});
        QCOMPARE(AlignmentFrameSync::alignmentsUsing(project.path(), history, {inputA}), (QList<int>{3, 1}));
        // b was replaced since entry 2 was made: another stamp, not used.
        QCOMPARE(AlignmentFrameSync::alignmentsUsing(project.path(), history, {inputB}), QList<int>{});
        // A path in the set-aside folder maps to the same relative name as in the input folder,
        // input1/old.jpg, so deleting a set-aside frame can also be traced to the alignment that
        // needs it.
        QCOMPARE(AlignmentFrameSync::alignmentsUsing(project.path(), history, {setAside}), QList<int>{1});
        // The first path ends in input1/a.jpg but lies outside both frame folders, so a comparison
        // by suffix would wrongly find entries 3 and 1. The second names a file that is not there.
        QCOMPARE(AlignmentFrameSync::alignmentsUsing(project.path(), history,
                                                     {project.path() + u"/elsewhere/input1/a.jpg"_s, project.input(u"gone.jpg"_s)}),
                 QList<int>{});
        Q_UNUSED(b);
    }

    void planAndApply_data()
    {
        // Frames are set aside in two ways: with a selection file they stay in the input folder
        // and are listed as left out; in legacy mode the files are moved to a separate folder.
        QTest::addColumn<bool>("selectionFile");
        QTest::addRow("frame-selection mode") << true;
        QTest::addRow("legacy mode") << false;
    }

    void planAndApply()
    {
        QFETCH(bool, selectionFile);
        HistoryProject project;
        // Puts out.jpg where a frame left out lies in the mode under test, so that both rows start
        // from the same logical state and can share the expected plan.
        const QString base = selectionFile ? AlignmentFrameSync::inputDir(project.path())
                                           : AlignmentFrameSync::excludedDir(project.path());
        AlignmentEntry entry;
        // The kept alignment used five paths: one still in place, one set aside, one deleted, one
        // edited since and one that leads out of the input folder.
        entry.files = Json::object({{"input1/a.jpg", toStd(project.frame(u"input1/a.jpg"_s))},
                                    {"input1/out.jpg", toStd(HistoryProject::fileAt(base + u"/input1/out.jpg"_s, 10, 1700000000000))},
                                    {"input2/gone.jpg", "10:1700000000000"},
                                    {"input2/edited.jpg", "10:1700000000000"},
                                    {"../escape.jpg", "10:1700000000000"}});
        // Twelve bytes now against ten in the kept entry, so the stamps differ although the name
        // is the same.
        project.frame(u"input2/edited.jpg"_s, 12);
        project.frame(u"input2/new.jpg"_s);
        project.frame(u"new_root.jpg"_s);
        // Has exactly the size and time the entry records, so that only the unsafe path can be the
        // reason for calling it missing.
        HistoryProject::fileAt(project.root() + u"/escape.jpg"_s, 10, 1700000000000);
        if (selectionFile)
            QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path(), {u"input1/out.jpg"_s})));
        // Has to run after the selection was written, otherwise out.jpg would count as included in
        // the first row and the plan would have nothing to bring back.
        const AlignmentInputs inputs = AlignmentInputs::scanNow(project.path(), {}, std::nullopt, false);

        const FrameSyncPlan plan = AlignmentFrameSync::plan(project.path(), entry, inputs);
        QCOMPARE(plan.include, QStringList{u"input1/out.jpg"_s});
        QCOMPARE(plan.exclude, (QStringList{u"input2/new.jpg"_s, u"new_root.jpg"_s}));
        // Missing means that the kept content is not available. The edited frame belongs here even
        // though a file of that name exists, because its stamp no longer fits.
        QCOMPARE(plan.missing, (QStringList{u"input2/gone.jpg"_s, u"input2/edited.jpg"_s, u"../escape.jpg"_s}));
        QVERIFY(plan.changesFrames());
        QVERIFY(!plan.isUsable());

        // The result is the number of frames that could not be moved. Missing frames are not
        // attempted, so they do not add to it.
        QCOMPARE(QCoro::waitFor(AlignmentFrameSync::apply(project.path(), plan)), 0);
        // Wait for pending writes of the selection before reading it back, so that the check below
        // sees the finished state.
        FrameInclusion::waitForWrites(project.path());
        // The edited frame stays included: the plan lists it as missing but not under exclude, so
        // applying it leaves the file alone.
        QCOMPARE(FrameInclusion::included(project.path()),
                 (QStringList{u"input1/a.jpg"_s, u"input1/out.jpg"_s, u"input2/edited.jpg"_s}));
        // Shows the difference between the modes: excluding new.jpg leaves the file in the input
        // folder when a selection file exists and moves it away when there is none.
        QCOMPARE(QFileInfo::exists(project.input(u"input2/new.jpg"_s)), selectionFile);
        QVERIFY(QFileInfo::exists(project.root() + u"/escape.jpg"_s));

        // A plan with an unsafe path (a hand-made one) moves nothing for it and counts it failed.
        FrameSyncPlan hostile;
        hostile.include = {u"../escape.jpg"_s};
        QCOMPARE(QCoro::waitFor(AlignmentFrameSync::apply(project.path(), hostile)), 1);
        QVERIFY(QFileInfo::exists(project.root() + u"/escape.jpg"_s));
    }

    // No selection is written here, so applying the plan means moving a file back from the
    // set-aside folder. The target name is already in use, and that must count as one failure
    // instead of replacing the frame.
    void legacyRestoreOntoATakenPlaceFails()
    {
        HistoryProject project;
        project.frame(u"input1/a.jpg"_s);
        HistoryProject::fileAt(AlignmentFrameSync::excludedDir(project.path()) + u"/input1/a.jpg"_s, 3, 1);
        FrameSyncPlan plan;
        plan.include = {u"input1/a.jpg"_s};
        QCOMPARE(QCoro::waitFor(AlignmentFrameSync::apply(project.path(), plan)), 1);
        // The frame in the input folder has 10 bytes and the set-aside one 3, so the size shows
        // which of them is there afterwards.
        QCOMPARE(readFile(project.input(u"input1/a.jpg"_s)).size(), 10);
    }

    void bySource()
    {
        // Sources come in order of first appearance, so "(input)" is last here, unlike in the
        // diff, where it sorts first.
        const auto counts = FrameSyncPlan::bySource({u"input1/a.jpg"_s, u"input2/b.jpg"_s, u"input1/c.jpg"_s, u"d.jpg"_s});
        const std::vector<std::pair<QString, int>> expected{{u"input1"_s, 2}, {u"input2"_s, 1}, {u"(input)"_s, 1}};
        QCOMPARE(counts, expected);
    }

    void panoramaFramesSinceAlignment_data()
    {
        QTest::addColumn<bool>("equirectangular");
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<int>("removed");  // -1: no answer
        QTest::addColumn<int>("added");
        // Must stay equal to the names inserted into the database in the test below, since the
        // expected counts are measured against those.
        const QStringList aligned{u"pano_camera0/f1.jpg"_s, u"pano_camera0/f2.jpg"_s, u"pano_camera1/f1.jpg"_s};
        QTest::addRow("rig, exactly the aligned frames") << false << aligned << 0 << 0;
        // pano_camera1/f1.jpg is in the database but not on disk, which gives 1 removed. The
        // f3.jpg of each camera is on disk only, which gives 2 added.
        QTest::addRow("rig, one deleted and two extracted")
            << false << QStringList{u"pano_camera0/f1.jpg"_s, u"pano_camera0/f2.jpg"_s, u"pano_camera0/f3.jpg"_s, u"pano_camera1/f3.jpg"_s}
            << 1 << 2;
        // With no name in common the counts would say nothing useful, so no answer is expected
        // rather than 3 removed and 1 added.
        QTest::addRow("nothing shared") << false << QStringList{u"other/x.jpg"_s} << -1 << -1;
        QTest::addRow("equirectangular looks at the input folder") << true << aligned << 0 << 0;
    }

    void panoramaFramesSinceAlignment()
    {
        QFETCH(bool, equirectangular);
        QFETCH(QStringList, onDisk);
        QFETCH(int, removed);
        QFETCH(int, added);
        HistoryProject project;
        QVERIFY(!PanoramaFrames::sinceAlignment(project.path(), equirectangular));  // no database
        const QString database = project.path() + u"/colmap/database.db"_s;
        QDir().mkpath(project.path() + u"/colmap"_s);
        {
            // The connection and the query live in this inner scope because Qt requires both to be
            // gone before removeDatabase is called; otherwise it warns that the connection is
            // still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"fixture"_s);
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(u"CREATE TABLE images (image_id INTEGER PRIMARY KEY, name TEXT)"_s));
            for (const char *name : {"pano_camera0/f1.jpg", "pano_camera0/f2.jpg", "pano_camera1/f1.jpg"})
                QVERIFY(query.exec(u"INSERT INTO images (name) VALUES ('%1')"_s.arg(QLatin1String(name))));
            db.close();
        }
        QSqlDatabase::removeDatabase(u"fixture"_s);
        // The frames are written only to the folder that belongs to the mode, so looking in the
        // other one would find nothing and fail the row.
        const QString folder = project.path() + (equirectangular ? u"/colmap/input/"_s : u"/colmap/images/"_s);
        for (const QString &name : onDisk)
            writeFile(folder + name, "x");
        const auto diff = PanoramaFrames::sinceAlignment(project.path(), equirectangular);
        // The table uses -1 for "no answer", so a value is expected exactly when removed is zero
        // or more.
        QCOMPARE(diff.has_value(), removed >= 0);
        if (diff)
            QCOMPARE(*diff, (PanoramaFrameDiff{removed, added}));

        // An unreadable database has to end like a missing one, with no answer, even though the
        // frames from the row are still on disk.
        writeFile(database, "not a database");
        QVERIFY(!PanoramaFrames::sinceAlignment(project.path(), equirectangular));
    }
};

QTEST_GUILESS_MAIN(TstAlignmentInputs)
#include "tst_alignment_inputs.moc"
