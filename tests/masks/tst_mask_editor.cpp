// The mask editing model, its prompts file, the propagation request and image orientation.

#include "core/json.h"
#include "inputs/image_orientation.h"
#include "masks/mask_editor_session.h"

#include "test_profile.h"

#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// A JPEG whose EXIF block (right after SOI) carries `orientation` in IFD0.
QByteArray jpegWithOrientation(int orientation, bool bigEndian)
{
    // The encoded JPEG is split after its two-byte SOI marker and the EXIF segment goes in
    // between. The TIFF part comes to 38 bytes: 8 for the header, 2 for the entry count, 2 x 12
    // for the entries and 4 for the offset of the next directory. Rows of orientationRead_data()
    // cut the result by these sizes, so a change of layout here must be carried over there.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");

    QByteArray tiff;
    // Applies the chosen byte order to the TIFF part alone; the segment length further down does
    // not go through it.
    const auto u16 = [&tiff, bigEndian](int v) {
        if (bigEndian)
            tiff.append(char(v >> 8)).append(char(v & 0xFF));
        else
            tiff.append(char(v & 0xFF)).append(char(v >> 8));
    };
    // The order of the two halves has to follow the byte order as well: u32(8) gives 00 00 00 08
    // for big-endian and 08 00 00 00 for little-endian.
    const auto u32 = [&u16, bigEndian](int v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    tiff.append(bigEndian ? "MM" : "II");
    u16(42);
    // Offset of IFD0, counted from the start of the TIFF header and not of the file: 2 bytes of
    // order mark, 2 for the 42 and these 4 make 8.
    u32(8);
    u16(2);  // two entries: an unrelated tag first, then Orientation
    u16(0x010F); u16(2); u32(1); u32(0);   // Make, one ASCII byte
    // Type 3 is a 16-bit value, which occupies the first two bytes of the four-byte value field in
    // either byte order, with padding behind it. Written with u32, a big-endian value would land
    // in the last two bytes and read as 0.
    u16(0x0112); u16(3); u32(1); u16(orientation); u16(0);
    // A zero offset ends the chain of directories.
    u32(0);
    QByteArray app1("\xFF\xE1", 2);
    // The segment length includes its own two bytes and the six-byte Exif header but not the
    // marker: 2 + 6 + 38 = 46. JPEG stores it high byte first, whatever `bigEndian` says.
    const int length = 2 + 6 + int(tiff.size());
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    // The explicit size 6 keeps the two zero bytes; without it QByteArray would end the literal
    // after "Exif".
    app1.append(QByteArray("Exif\0\0", 6)).append(tiff);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A project with the frames "a/1.jpg".."a/3.jpg" and "b/x.jpg" under colmap/input, and a session
// over its two sequences.
struct Fixture {
    // Removes the folder when the fixture goes, so the fixture has to outlive the file work of the
    // sessions made from it.
    QTemporaryDir dir;
    QString project;
    QList<MaskSequence> sequences;

    Fixture()
    {
        // The frames are paths only and no image is written, so tests built on this exercise the
        // session without decodable pictures.
        project = dir.path();
        sequences = {MaskSequence{u"a"_s, {}}, MaskSequence{u"b"_s, {}}};
        for (const QString &name : {u"1.jpg"_s, u"2.jpg"_s, u"3.jpg"_s})
            sequences[0].frames << project + u"/colmap/input/a/"_s + name;
        sequences[1].frames << project + u"/colmap/input/b/x.jpg"_s;
    }
    // Each call builds a new session over the same project path. A test can therefore save with
    // one session and load with a second one, as a restart of the editor would.
    [[nodiscard]] std::unique_ptr<MaskEditorSession> session(bool wrap = false) const
    {
        return std::make_unique<MaskEditorSession>(project, sequences, wrap);
    }
    // Puts a prompts file in place before loadSaved() runs. It returns void because QVERIFY
    // contains a bare `return`, which also means that a failed write leaves this helper and not
    // the calling test.
    void writePrompts(const QByteArray &bytes) const
    {
        QVERIFY(writeFile(MaskEditorSession::promptsPath(project), bytes));
    }
};

// JSON as text, for comparisons that print both sides when they differ.
QString jsonText(const Json &value)
{
    // Text comparison is stricter than comparing values: 10 and 10.0 differ, and so does another
    // order of keys where Json keeps the order.
    return QString::fromStdString(value.dump());
}

// Saves and waits.
MaskPromptsSaveResult saveNow(MaskEditorSession &session)
{
    // waitFor() runs an event loop until the coroutine has finished, so signals sent during the
    // save have reached a QSignalSpy when this returns. The result is handed back for the caller
    // to check, since QVERIFY cannot be used in a function that returns a value.
    return QCoro::waitFor(session.save());
}

} // namespace

// Checks MaskEditorSession and ImageOrientation through their public calls. Qt Test runs the
// private slots in the order of declaration, and a slot with a `_data` companion runs once for
// each row which that companion adds. The class has no members, so nothing carries over from one
// test to the next: tests that need a project make their own temporary folder, act on a session in
// it and then look at the model, the saved file or the propagation request.
class TestMaskEditor : public QObject
{
    Q_OBJECT

private slots:
    void boxesAndPolygons_data();
    void boxesAndPolygons();
    void undoRemovesMarksLastFirst();
    void objectListKeepsItsInvariants();
    void snapshotHoldsOnlyThisSequence();
    void scannedObjectsAreNamedAndReplaceTheBlankOne();
    void naturalOrder_data();
    void naturalOrder();
    void discoverGroupsFoldersInNaturalOrder();

    void loadSaved_data();
    void loadSaved();
    void promptsFileRoundTrip();
    void fixedAreasAreWrittenOnlyWhenPresent_data();
    void fixedAreasAreWrittenOnlyWhenPresent();
    void damagedPromptsAreSetAsideBeforeTheFirstSave();
    void unreadablePromptsAreNeverOverwritten();

    void requestLeavesOutEmptyPromptsAndOtherSequences();
    void requestScanPart_data();
    void requestScanPart();
    void requestCarriesRawPointsOfUprightClicks_data();
    void requestCarriesRawPointsOfUprightClicks();
    void orientationRead_data();
    void orientationRead();
};

void TestMaskEditor::boxesAndPolygons_data()
{
    QTest::addColumn<QString>("kind");  // box or polygon
    QTest::addColumn<QList<QPointF>>("points");  // a box gives two corners
    QTest::addColumn<bool>("accepted");
    // Boxes are judged by their sides: 3 x 50 is refused in spite of its area of 150, while 4 x 4
    // passes.
    QTest::addRow("box dragged up-left is ordered") << u"box"_s << QList<QPointF>{{50, 60}, {10, 20}} << true;
    QTest::addRow("box 3 wide") << u"box"_s << QList<QPointF>{{0, 0}, {3, 50}} << false;
    QTest::addRow("box 3 high") << u"box"_s << QList<QPointF>{{0, 0}, {50, 3}} << false;
    QTest::addRow("box 4 by 4") << u"box"_s << QList<QPointF>{{0, 0}, {4, 4}} << true;
    // Polygons are judged by area: 8 x 4 / 2 = 16 passes and 7 x 4 / 2 = 14 does not.
    QTest::addRow("triangle of area 16") << u"polygon"_s << QList<QPointF>{{0, 0}, {8, 0}, {0, 4}} << true;
    QTest::addRow("triangle of area 14") << u"polygon"_s << QList<QPointF>{{0, 0}, {7, 0}, {0, 4}} << false;
    // The same corners in the other direction give a signed area of -16, so the size check has to
    // use the absolute value.
    QTest::addRow("clockwise triangle of area 16") << u"polygon"_s << QList<QPointF>{{0, 0}, {0, 4}, {8, 0}} << true;
    QTest::addRow("two points") << u"polygon"_s << QList<QPointF>{{0, 0}, {100, 100}} << false;
}

void TestMaskEditor::boxesAndPolygons()
{
    QFETCH(QString, kind);
    QFETCH(QList<QPointF>, points);
    QFETCH(bool, accepted);
    Fixture f;
    auto session = f.session();
    // This point is there to show that setting a shape leaves the points alone, whether the shape
    // is accepted or refused.
    session->addPoint({1, 2}, true);
    // The other shape first, so that acceptance shows by its removal.
    if (kind == u"box"_s)
        QVERIFY(session->setPolygon({{0, 0}, {10, 0}, {0, 10}}));
    else
        QVERIFY(session->setBox({0, 0, 10, 10}));
    // Created after the preparation, so that it counts the signals of the tested call alone.
    QSignalSpy changed(session.get(), &MaskEditorSession::changed);

    // The box is passed with its corners as dragged; putting them in order is left to setBox().
    const bool result = kind == u"box"_s
        ? session->setBox({points[0].x(), points[0].y(), points[1].x(), points[1].y()})
        : session->setPolygon(points);
    QCOMPARE(result, accepted);
    // A refused shape must not announce a change, since nothing in the model has moved.
    QCOMPARE(changed.size(), accepted ? 1 : 0);
    const FramePrompt *prompt = session->currentPrompt();
    QVERIFY(prompt);
    QCOMPARE(prompt->points.size(), 1);  // points stay either way
    if (kind == u"box"_s) {
        // A frame prompt holds a box or a polygon, not both. An accepted box has pushed out the
        // polygon set above, and a refused one has left it in place.
        QCOMPARE(prompt->polygon.has_value(), !accepted);
        if (accepted) {
            // For the row dragged from (50, 60) to (10, 20) the stored box runs from left 10 to
            // right 50, which gives the width 40 checked next.
            QVERIFY(prompt->box->left <= prompt->box->right && prompt->box->top <= prompt->box->bottom);
            QCOMPARE(prompt->box->width(), std::abs(points[1].x() - points[0].x()));
        }
    } else {
        QCOMPARE(prompt->box.has_value(), !accepted);
    }

    // The same rule guards the fixed areas.
    if (kind == u"box"_s)
        session->addRect({points[0].x(), points[0].y(), points[1].x(), points[1].y()});
    else
        session->addPolygon(points);
    // Fixed areas belong to the sequence and not to an object or frame, hence the lookup by
    // sequence name.
    const qsizetype fixed = kind == u"box"_s ? session->rectsOf(u"a"_s).size() : session->polygonsOf(u"a"_s).size();
    QCOMPARE(fixed, accepted ? 1 : 0);
}

void TestMaskEditor::undoRemovesMarksLastFirst()
{
    Fixture f;
    auto session = f.session();
    session->addPoint({1, 1}, true);
    session->addPoint({2, 2}, false);
    // The box is the latest mark here, yet the checks below expect it to be undone last.
    QVERIFY(session->setBox({0, 0, 10, 10}));
    session->selectFrame(1);
    session->addPoint({5, 5}, true);  // another frame: never touched by undo on frame 0
    session->selectFrame(0);

    // Undo does not go by the time of marking: the points go first, newest to oldest, and the box
    // after them. Here the negative point (2, 2) goes while the box stays.
    QVERIFY(session->undo());
    QCOMPARE(session->currentPrompt()->points, (QList<QPointF>{{1, 1}}));
    // Labels run parallel to the points, 1 for a positive and 0 for a negative click, so undo has
    // to shorten both lists together.
    QCOMPARE(session->currentPrompt()->labels, (QList<int>{1}));
    QVERIFY(session->undo());
    QVERIFY(session->currentPrompt()->points.isEmpty());
    QVERIFY(session->currentPrompt()->box.has_value());
    QVERIFY(session->undo());
    QCOMPARE(session->currentPrompt(), nullptr);  // the emptied prompt is dropped
    // With no prompt left on the frame, undo reports that it did nothing and does not reach over
    // to frame 1.
    QVERIFY(!session->undo());
    // The map is keyed by frame index: frame 1 still has its one point, and the emptied frame 0
    // has no entry.
    QCOMPARE(session->promptedFrames(u"a"_s), (std::map<int, int>{{1, 1}}));
}

void TestMaskEditor::objectListKeepsItsInvariants()
{
    Fixture f;
    auto session = f.session();
    session->addPoint({1, 1}, true);
    session->removeObject(1);  // the only object: kept, prompts cleared
    // The list holds at least one object at any time, and one of its objects is selected; the
    // steps below try to break both rules.
    QCOMPARE(session->objects().size(), 1);
    QVERIFY(session->objects().front().isEmpty());
    QCOMPARE(session->selectedObjectId(), 1);

    const int second = session->addObject().id;
    // A new object takes the next id after the highest one used. Removing the marks of object 1
    // did not free its id.
    QCOMPARE(second, 2);
    session->removeObject(second);  // the selected one of two: the other is selected
    QCOMPARE(session->selectedObjectId(), 1);

    // Three empty objects: without `except` the third and the second go.
    session->addObject();
    session->addObject();
    // All three are empty, but one has to stay, and it is the first in the list. The return value
    // counts the objects removed, not those found empty.
    QCOMPARE(session->removeEmptyObjects(), 2);
    QCOMPARE(session->objects().front().id, 1);
    QCOMPARE(session->objects().size(), 1);

    // Sparing the third removes the first and the second and selects the third.
    const int a = session->addObject().id;
    const int b = session->addObject().id;
    // Selecting `a`, which is about to be removed, forces the call to move the selection as well.
    session->selectObject(a);
    // With `b` spared, the list cannot run empty, so the first object loses its protection and
    // goes together with `a`.
    QCOMPARE(session->removeEmptyObjects(b), 2);
    QCOMPARE(session->objects().size(), 1);
    QCOMPARE(session->selectedObjectId(), b);

    // An object with marks in another sequence is not empty.
    session->selectSequence(1);
    session->addPoint({3, 3}, true);
    session->selectSequence(0);
    session->addObject();
    // The current sequence is "a", where both objects have no marks. Only the one just added goes,
    // because emptiness is judged over all sequences.
    QCOMPARE(session->removeEmptyObjects(), 1);
    QCOMPARE(session->totalPromptCount(session->objects().front()), 1);

    // The dilation is held within 0 to 200: values outside are moved to the nearer end and not
    // refused.
    session->setDilate(-5);
    QCOMPARE(session->dilate(), 0);
    session->setDilate(250);
    QCOMPARE(session->dilate(), 200);

    // Fixed areas are removed by index within the current sequence; out of range does nothing.
    session->addRect({0, 0, 10, 10});
    QSignalSpy changed(session.get(), &MaskEditorSession::changed);
    // One rectangle exists, so index 1 is just past the end, and the list of polygons is empty.
    // Neither call may emit changed().
    session->removeRect(1);
    session->removePolygon(0);
    QCOMPARE(changed.size(), 0);
    session->removeRect(0);
    QCOMPARE(changed.size(), 1);
    QVERIFY(session->rectsOf(u"a"_s).isEmpty());

    // Frame choice is clamped to the sequence; a sequence change starts at its first frame.
    session->selectFrame(99);
    // Sequence "a" has three frames, so 99 ends at index 2.
    QCOMPARE(session->frameIndex(), 2);
    QCOMPARE(session->framePath(), f.sequences[0].frames[2]);
    // Unlike a frame index, a sequence index out of range is ignored: 5 leaves sequence 0 selected
    // and does not become 1.
    session->selectSequence(5);
    QCOMPARE(session->seqIndex(), 0);
    session->selectSequence(1);
    // The frame index was 2 before the switch. It has to be reset, since "b" has a single frame
    // and 2 would point past its end.
    QCOMPARE(session->frameIndex(), 0);
    session->selectFrame(-3);
    QCOMPARE(session->frameIndex(), 0);
}

void TestMaskEditor::snapshotHoldsOnlyThisSequence()
{
    Fixture f;
    auto session = f.session();
    // A new session has one object without prompts. Such an object is left out of "objects", and
    // "hidden" is missing altogether while no object is hidden.
    QCOMPARE(jsonText(session->snapshotFor(f.sequences[0])),
             jsonText(Json::parse(R"({"keep": false, "dilate": 8, "rects": [], "objects": {}})")));

    session->addPoint({10, 20}, true);
    // A new object becomes the selected one, so the box set below goes to object 2 and not to
    // object 1.
    const int hiddenId = session->addObject().id;
    session->selectFrame(2);
    QVERIFY(session->setBox({0, 0, 8, 8}));
    session->setHidden(hiddenId, true);
    session->addRect({1, 1, 9, 9});
    const int elsewhere = session->addObject().id;
    session->selectSequence(1);
    session->addPoint({4, 4}, true);  // object 3 has prompts only in "b"
    Q_UNUSED(elsewhere);

    const Json snapshot = session->snapshotFor(f.sequences[0]);
    // Frames appear by file name and not by index, so index 2 shows as "3.jpg". Object 3 is absent
    // because its only prompt lies in "b", and the rectangle is listed because "a" is the sequence
    // asked for.
    QCOMPARE(jsonText(snapshot), jsonText(Json::parse(R"({"keep": false, "dilate": 8, "hidden": [2],
        "rects": [[1.0, 1.0, 9.0, 9.0]],
        "objects": {"1": {"1.jpg": {"points": [[10.0, 20.0]], "labels": [1]}},
                    "2": {"3.jpg": {"box": [0.0, 0.0, 8.0, 8.0]}}}})")));

    // The scan text counts only while a scan can take place: it needs a text, a server able to
    // scan and `keep` switched off. The steps below add these conditions one at a time and take
    // the last one away again.
    session->setScan(u"car"_s);
    QVERIFY(!session->snapshotFor(f.sequences[0]).contains("scan"));  // not scanning yet
    session->setCanScan(true);
    QCOMPARE(jsonText(session->snapshotFor(f.sequences[0])["scan"]), u"\"car\""_s);
    session->setKeep(true);
    QVERIFY(!session->scanning());
}

void TestMaskEditor::scannedObjectsAreNamedAndReplaceTheBlankOne()
{
    Fixture f;
    auto session = f.session();
    // Object 1 stays blank on purpose: it is the one that the scan is expected to replace.
    session->addObject();  // id 2, kept with its prompt
    session->addPoint({5, 5}, true);
    // An object already named "car 1".
    session->addScanned(f.sequences[0], {SamScannedObject{3, 0, SamBox{0, 0, 10, 10}, u"car"_s, false}});
    QCOMPARE(session->objects().last().name, std::optional<QString>(u"car 1"_s));

    // Of the four results two are taken over. The returned pair counts these alone, split into
    // shown and hidden ones.
    const auto [visible, hidden] = session->addScanned(
        f.sequences[0], {SamScannedObject{4, 1, SamBox{30, 40, 10, 20}, u"car"_s, false},
                         SamScannedObject{5, 2, SamBox{0, 0, 5, 5}, u"car"_s, true},
                         SamScannedObject{3, 0, SamBox{0, 0, 5, 5}, u"car"_s, false},    // id taken
                         SamScannedObject{9, 7, SamBox{0, 0, 5, 5}, u"tree"_s, false}}); // no frame 7
    QCOMPARE(visible, 1);
    QCOMPARE(hidden, 1);
    // Id 9 came with the skipped "tree". Raising the last id to it keeps a later object from
    // receiving an id that the scan has already handed out.
    QCOMPARE(session->lastId(), 9);  // skipped objects still raise it
    QStringList names;
    for (const MaskObject &object : session->objects())
        names << object.label();
    // The blank unnamed object 1 is gone; the unnamed object 2 with prompts stays.
    QCOMPARE(names, (QStringList{u"Object 2"_s, u"car 1"_s, u"car 2"_s, u"car 3"_s}));
    const MaskObject *car2 = session->objectById(4);
    QVERIFY(car2 && car2->isAuto && !car2->hidden);
    // The box came in as (30, 40) to (10, 20) and is stored with its corners in order, on frame 1
    // as the scan reported.
    QCOMPARE(car2->promptAt(u"a"_s, 1)->box, std::optional<MaskRect>(MaskRect{10, 20, 30, 40}));
    QVERIFY(session->objectById(5)->hidden);
    // Object 2 was selected before the scan and stays so; scanned objects do not take over the
    // selection.
    QCOMPARE(session->selectedObjectId(), 2);
}

void TestMaskEditor::naturalOrder_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("order");  // -1: left first, 0: equal, 1: right first

    // Names are compared run by run, where a run is a stretch of digits or of other characters.
    // "input" equals "input", then 2 < 10 decides, whereas plain text order would put "input10"
    // first.
    QTest::addRow("numbers by value") << u"input2"_s << u"input10"_s << -1;
    QTest::addRow("numbers inside names") << u"img_9.jpg"_s << u"img_10.jpg"_s << -1;
    QTest::addRow("case and leading zeros are ignored") << u"IMG_2"_s << u"img_02"_s << 0;
    // "cam1" has the runs cam, 1 and "cam01a" has cam, 01, a. The first two pairs are equal, so
    // the name that ends first comes first.
    QTest::addRow("fewer runs first") << u"cam1"_s << u"cam01a"_s << -1;
    QTest::addRow("text runs by character code") << u"b1"_s << u"a2"_s << 1;
    QTest::addRow("digits before letters") << u"1a"_s << u"a"_s << -1;
    QTest::addRow("root before any folder") << QString() << u"input1"_s << -1;
    QTest::addRow("nested folder after its parent") << u"input2"_s << u"input2/sub"_s << -1;
    // A run too long for a 64-bit integer is compared as text: "9…" sorts after "10…".
    QTest::addRow("overlong digit run as text") << u"f99999999999999999999"_s << u"f100000000000000000000"_s << 1;
    QTest::addRow("overlong against short as text") << u"f2"_s << u"f10000000000000000000"_s << 1;
    // 9223372036854775807 is the largest signed 64-bit integer and still compares as a number, so
    // 99 comes first.
    QTest::addRow("largest 64-bit value by value") << u"f99"_s << u"f9223372036854775807"_s << -1;
    // One higher no longer fits, and the text decides: "9223..." sorts before "99" because 2 comes
    // before 9 in the second place.
    QTest::addRow("one past the 64-bit range as text") << u"f9223372036854775808"_s << u"f99"_s << -1;
}

void TestMaskEditor::naturalOrder()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, order);
    // Both directions are checked because a less-than used for sorting has to be false both ways
    // for equal names; a row with order 0 proves that here.
    QCOMPARE(MaskEditorSession::naturalLess(left, right), order < 0);
    QCOMPARE(MaskEditorSession::naturalLess(right, left), order > 0);
}

void TestMaskEditor::discoverGroupsFoldersInNaturalOrder()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    // A project without an image folder gives no session, not one with an empty list.
    QVERIFY(!MaskEditorSession::discover(p, false));
    for (const QString &name : {u"frame10.jpg"_s, u"frame2.jpg"_s, u"Frame1.PNG"_s, u"notes.txt"_s, u"cam2/b.jpg"_s,
                                u"cam10/a.jpg"_s, u"cam2/a01.jpg"_s, u"cam2/a1b.jpg"_s})
        QVERIFY(writeFile(p + u"/colmap/images/"_s + name, "x"));
    auto fromImages = MaskEditorSession::discover(p, true);
    QVERIFY(fromImages);
    QVERIFY(fromImages->wrap());
    QStringList keys;
    for (const MaskSequence &sequence : fromImages->sequences())
        keys << sequence.seq;
    // Images lying directly in the folder form a sequence with an empty name, which sorts before
    // the named folders.
    QCOMPARE(keys, (QStringList{QString(), u"cam2"_s, u"cam10"_s}));
    QStringList names;
    for (const QString &frame : fromImages->sequences().front().frames)
        names << QFileInfo(frame).fileName();
    QCOMPARE(names, (QStringList{u"Frame1.PNG"_s, u"frame2.jpg"_s, u"frame10.jpg"_s}));
    names.clear();
    for (const QString &frame : fromImages->sequences().at(1).frames)
        names << QFileInfo(frame).fileName();
    // "a01.jpg" and "a1b.jpg" tie on a and on 1; then ".jpg" against "b.jpg" decides, as the dot
    // has the lower character code.
    QCOMPARE(names, (QStringList{u"a01.jpg"_s, u"a1b.jpg"_s, u"b.jpg"_s}));

    // Source folders past input9 keep their numeric order, nested folders included.
    QTemporaryDir numbered;
    for (const QString &name : {u"input10/a.jpg"_s, u"input2/a.jpg"_s, u"input1/a.jpg"_s, u"input10/sub/a.jpg"_s,
                                u"input2/sub/a.jpg"_s, u"a.jpg"_s})
        QVERIFY(writeFile(numbered.path() + u"/colmap/input/"_s + name, "x"));
    auto sources = MaskEditorSession::discover(numbered.path(), false);
    QVERIFY(sources);
    keys.clear();
    for (const MaskSequence &sequence : sources->sequences())
        keys << sequence.seq;
    // "input2/sub" precedes "input10" because 2 < 10 is settled before the rest of the path is
    // looked at, so a nested folder stays next to its parent.
    QCOMPARE(keys, (QStringList{QString(), u"input1"_s, u"input2"_s, u"input2/sub"_s, u"input10"_s, u"input10/sub"_s}));

    // An input folder with images wins over the images folder.
    QVERIFY(writeFile(p + u"/colmap/input/only.jpg"_s, "x"));
    auto fromInput = MaskEditorSession::discover(p, false);
    // The images folder of this project still holds three sequences. A single one here shows that
    // the two folders are not merged.
    QCOMPARE(fromInput->sequences().size(), 1);
    QCOMPARE(fromInput->framePath(), p + u"/colmap/input/only.jpg"_s);
}

void TestMaskEditor::fixedAreasAreWrittenOnlyWhenPresent_data()
{
    QTest::addColumn<bool>("rect");
    QTest::addColumn<bool>("polygon");
    QTest::addColumn<bool>("removeAgain");
    QTest::addColumn<QStringList>("keys");

    // The keys are listed in the order in which they stand in the file. "scan" is missing because
    // these sessions have no scan text.
    const QStringList always{u"version"_s, u"lastId"_s, u"dilate"_s, u"objects"_s};
    QTest::addRow("no fixed areas") << false << false << false << always;
    QTest::addRow("a rectangle only") << true << false << false << (always + QStringList{u"rects"_s});
    QTest::addRow("a polygon only") << false << true << false << (always + QStringList{u"polygons"_s});
    QTest::addRow("both") << true << true << false << (always + QStringList{u"rects"_s, u"polygons"_s});
    QTest::addRow("both removed again") << true << true << true << always;
}

void TestMaskEditor::fixedAreasAreWrittenOnlyWhenPresent()
{
    QFETCH(bool, rect);
    QFETCH(bool, polygon);
    QFETCH(bool, removeAgain);
    QFETCH(QStringList, keys);

    Fixture f;
    auto session = f.session();
    QVERIFY(session->setBox({1, 2, 50, 60}));
    if (rect)
        session->addRect({0, 0, 10, 10});
    if (polygon)
        QVERIFY(session->addPolygon({{0, 0}, {10, 0}, {10, 10}}));
    if (removeAgain) {
        // Both areas were added to the current sequence "a", so each has index 0 there. Once its
        // last area is gone, the sequence must not leave an empty list behind, or the key would
        // still be written.
        session->removeRect(0);
        session->removePolygon(0);
    }
    const MaskPromptsSaveResult saved = saveNow(*session);
    QVERIFY2(saved.ok, qPrintable(saved.error));
    const Json json = Json::parse(readFile(MaskEditorSession::promptsPath(f.project)).toStdString());
    QStringList written;
    for (const auto &[key, value] : json.items())
        written << QString::fromStdString(key);
    // Compares the order as well as the presence of the keys, so Json has to keep the order in
    // which they were inserted.
    QCOMPARE(written, keys);

    // What was written reads back the same.
    auto reloaded = f.session();
    reloaded->loadSaved();
    QVERIFY(!reloaded->promptsDamaged());
    // Compares the two models through the JSON they would save, which covers the parts that go
    // into the file in one step.
    QCOMPARE(jsonText(reloaded->promptsJson()), jsonText(session->promptsJson()));
}

void TestMaskEditor::loadSaved_data()
{
    QTest::addColumn<QByteArray>("file");  // empty: no file
    QTest::addColumn<int>("dilate");
    QTest::addColumn<int>("lastId");
    QTest::addColumn<QList<int>>("objectIds");
    QTest::addColumn<int>("rects");  // fixed rectangles of "a"
    QTest::addColumn<bool>("damaged");

    // These are the defaults that the damaged rows fall back to: dilation 8, last id 1 and one
    // object with id 1.
    QTest::addRow("no file") << QByteArray() << 8 << 1 << QList<int>{1} << 0 << false;
    QTest::addRow("dilate 12") << QByteArray(R"({"dilate": 12})") << 12 << 1 << QList<int>{1} << 0 << false;
    // A null counts as not given: the default 8 stays, and reading goes on to take over lastId 4.
    QTest::addRow("dilate null") << QByteArray(R"({"dilate": null, "lastId": 4})") << 8 << 4 << QList<int>{1} << 0 << false;
    // A value of the wrong type ends the reading. Dilation comes first, so neither lastId 5 nor
    // object 7 is taken over.
    QTest::addRow("dilate as text stops before anything")
        << QByteArray(R"({"dilate": "12", "lastId": 5, "objects": [{"id": 7}]})") << 8 << 1 << QList<int>{1} << 0 << true;
    // The last id is raised to the highest object id found, here from 3 to 9; otherwise new
    // objects would count up into ids in use.
    QTest::addRow("lastId below an object id")
        << QByteArray(R"({"lastId": 3, "objects": [{"id": 1}, {"id": 9}]})") << 8 << 9 << QList<int>{1, 9} << 0 << false;
    // A last id above the objects is kept, so the ids of removed objects are not given out again
    // after a restart.
    QTest::addRow("lastId above the objects")
        << QByteArray(R"({"lastId": 20, "objects": [{"id": 1}, {"id": 2}]})") << 8 << 20 << QList<int>{1, 2} << 0 << false;
    QTest::addRow("empty object list keeps the first object")
        << QByteArray(R"({"objects": []})") << 8 << 1 << QList<int>{1} << 0 << false;
    // The box has two numbers instead of four. Dilation 3 was read before the objects and stays,
    // but objects, lastId and the rectangles are not taken over, although the last two are well
    // formed.
    QTest::addRow("bad prompt entry keeps dilate only")
        << QByteArray(R"({"dilate": 3, "objects": [{"id": 2, "prompts": [{"seq": "a", "frame": "1.jpg", "box": [1, 2]}]}],
                        "lastId": 2, "rects": {"a": [[0, 0, 5, 5]]}})")
        << 3 << 1 << QList<int>{1} << 0 << true;
    // The objects and the rectangle of "a" were complete before the bad entry of "b" was met, so
    // they stay. The file still counts as damaged.
    QTest::addRow("bad second rectangle list keeps the first")
        << QByteArray(R"({"objects": [{"id": 4}], "rects": {"a": [[0, 0, 5, 5]], "b": [["x"]]},
                        "polygons": {"a": [[[0, 0], [9, 0], [0, 9]]]}})")
        << 8 << 4 << QList<int>{4} << 1 << true;
    // Text that does not parse yields nothing at all: the 5 before the break is not used.
    QTest::addRow("not JSON") << QByteArray("{\"dilate\": 5,") << 8 << 1 << QList<int>{1} << 0 << true;
    QTest::addRow("a list at the top") << QByteArray("[]") << 8 << 1 << QList<int>{1} << 0 << true;
    // "gone" is not a sequence of the session, so its wrongly typed value is skipped without
    // marking the file as damaged.
    QTest::addRow("fixed areas of a folder that is gone are dropped unread")
        << QByteArray(R"({"rects": {"gone": "anything", "a": [[5, 5, 0, 0]]}})") << 8 << 1 << QList<int>{1} << 1 << false;
}

void TestMaskEditor::loadSaved()
{
    QFETCH(QByteArray, file);
    QFETCH(int, dilate);
    QFETCH(int, lastId);
    QFETCH(QList<int>, objectIds);
    QFETCH(int, rects);
    QFETCH(bool, damaged);
    Fixture f;
    if (!file.isEmpty())
        f.writePrompts(file);
    auto session = f.session();
    QSignalSpy changed(session.get(), &MaskEditorSession::changed);
    session->loadSaved();
    // Loading emits no changed(), so whoever shows the session has to read its state after the
    // call.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(session->dilate(), dilate);
    QCOMPARE(session->lastId(), lastId);
    QList<int> ids;
    for (const MaskObject &object : session->objects())
        ids << object.id;
    QCOMPARE(ids, objectIds);
    // Whatever the file contained, the first object in the list is selected afterwards.
    QCOMPARE(session->selectedObjectId(), objectIds.front());
    QCOMPARE(session->rectsOf(u"a"_s).size(), rects);
    QCOMPARE(session->promptsDamaged(), damaged);
    // Two rows end with one rectangle. The damaged one holds (0, 0, 5, 5) and is left out of this
    // check.
    if (rects == 1 && !damaged)  // stored as written, corners not reordered
        QCOMPARE(session->rectsOf(u"a"_s).front(), (MaskRect{5, 5, 0, 0}));
}

void TestMaskEditor::promptsFileRoundTrip()
{
    Fixture f;
    auto session = f.session(/*wrap=*/true);
    // One whole and one fractional coordinate, because whole numbers must be written with a
    // decimal as well: 120 becomes 120.0.
    session->addPoint({120, 40.5}, true);
    session->addPoint({7, 8}, false);
    session->selectFrame(2);
    QVERIFY(session->setPolygon({{0, 0}, {30, 0}, {0, 30}}));
    const int second = session->addObject().id;
    QVERIFY(session->setBox({1, 2, 50, 60}));
    session->setHidden(second, true);
    session->addRect({0, 0, 10, 10});
    session->selectSequence(1);
    QVERIFY(session->addPolygon({{0, 0}, {10, 0}, {10, 10}}));
    session->addObject();  // stays without prompts
    session->setDilate(12);
    session->setScan(u"person"_s);
    // A prompt left empty by undo is never written.
    session->addPoint({1, 1}, true);
    QVERIFY(session->undo());

    const MaskPromptsSaveResult saved = saveNow(*session);
    QVERIFY2(saved.ok, qPrintable(saved.error));
    // No damaged file was loaded, so there was nothing to move out of the way.
    QVERIFY(saved.setAsidePath.isEmpty());
    const QByteArray text = readFile(MaskEditorSession::promptsPath(f.project));
    // Pins the head of the file byte for byte: one space of indent, the order of the keys and
    // "scan" between "dilate" and "objects".
    QVERIFY(text.startsWith("{\n \"version\": 1,\n \"lastId\": 3,\n \"dilate\": 12,\n \"scan\": \"person\",\n \"objects\": ["));
    QVERIFY(text.contains("120.0"));
    const Json json = Json::parse(text.toStdString());
    // Frame indices 0 and 2 are written as the names "1.jpg" and "3.jpg", and a prompt holds just
    // the kinds of marks that it has.
    QCOMPARE(jsonText(json["objects"][0]["prompts"]),
             jsonText(Json::parse(R"([{"seq": "a", "frame": "1.jpg", "points": [[120.0, 40.5], [7.0, 8.0]], "labels": [1, 0]},
                             {"seq": "a", "frame": "3.jpg", "polygon": [[0.0, 0.0], [30.0, 0.0], [0.0, 30.0]]}])")));
    QCOMPARE(jsonText(json["objects"][1]["hidden"]), u"true"_s);
    // Unlike the snapshot and the request, the file keeps an object without prompts, so it is
    // still in the list after a reload. The exact match also shows that "hidden" and "name" are
    // left out when not set.
    QCOMPARE(jsonText(json["objects"][2]), jsonText(Json::parse(R"({"id": 3, "prompts": []})")));
    QCOMPARE(jsonText(json["rects"]), jsonText(Json::parse(R"({"a": [[0.0, 0.0, 10.0, 10.0]]})")));
    QCOMPARE(jsonText(json["polygons"]), jsonText(Json::parse(R"({"b": [[[0.0, 0.0], [10.0, 0.0], [10.0, 10.0]]]})")));

    auto reloaded = f.session(true);
    reloaded->loadSaved();
    QVERIFY(!reloaded->promptsDamaged());
    QCOMPARE(jsonText(reloaded->promptsJson()), jsonText(session->promptsJson()));

    // A frame deleted from its folder loses its prompts at the next load and save; a frame that
    // moved to another position keeps them by name.
    QList<MaskSequence> changed = f.sequences;
    // 3.jpg moves from index 2 to 0 and 1.jpg disappears. Were prompts tied to the index, the
    // marks of 1.jpg would now show up on 3.jpg.
    changed[0].frames = {f.project + u"/colmap/input/a/3.jpg"_s, f.project + u"/colmap/input/a/2.jpg"_s};
    MaskEditorSession moved(f.project, changed, true);
    moved.loadSaved();
    const MaskObject *first = moved.objectById(1);
    QVERIFY(first);
    QCOMPARE(first->promptAt(u"a"_s, 0)->polygon->size(), 3);  // 3.jpg is frame 0 now
    QCOMPARE(first->promptCount(u"a"_s), 1);                    // 1.jpg is gone
    // The load alone leaves the file as it is; the dropped prompts vanish from it with this save.
    QVERIFY(saveNow(moved).ok);
    QVERIFY(!readFile(MaskEditorSession::promptsPath(f.project)).contains("1.jpg"));
}

void TestMaskEditor::damagedPromptsAreSetAsideBeforeTheFirstSave()
{
    Fixture f;
    // The first object is valid and the second has a text as its id. Objects are taken over
    // together or not at all, so "tree" must not show up either.
    const QByteArray damaged = R"({"dilate": 3, "objects": [{"id": 1, "name": "tree"}, {"id": "two"}]})";
    f.writePrompts(damaged);
    auto session = f.session();
    session->loadSaved();
    QVERIFY(session->promptsDamaged());
    // Dilation is read ahead of the objects and therefore survives the damage.
    QCOMPARE(session->dilate(), 3);
    QCOMPARE(session->objects().front().name, std::nullopt);  // objects were not taken over

    // The spy has to exist before the first save, since that is when the old file is set aside and
    // the signal sent.
    QSignalSpy setAside(session.get(), &MaskEditorSession::promptsSetAside);
    session->addPoint({1, 1}, true);
    const MaskPromptsSaveResult first = saveNow(*session);
    QVERIFY2(first.ok, qPrintable(first.error));
    QVERIFY(!first.setAsidePath.isEmpty());
    QCOMPARE(setAside.size(), 1);
    // The first argument of the first signal is the path of the copy, the same one that the save
    // returns.
    QCOMPARE(setAside.front().front().toString(), first.setAsidePath);
    // The copy holds the original bytes, including the parts that could not be read, so they can
    // still be recovered by hand.
    QCOMPARE(readFile(first.setAsidePath), damaged);
    QVERIFY(MaskEditorSession::promptsSetAsideText(first.setAsidePath).contains(QFileInfo(first.setAsidePath).fileName()));
    QVERIFY(parseJson(readFile(MaskEditorSession::promptsPath(f.project))).has_value());

    // Later saves write normally and make no further copies.
    const MaskPromptsSaveResult second = saveNow(*session);
    QVERIFY(second.ok);
    QVERIFY(second.setAsidePath.isEmpty());
    QCOMPARE(setAside.size(), 1);
    // Counts the copies on disk too, in case one were made without a signal.
    QCOMPARE(QDir(f.project + u"/colmap"_s).entryList({u"sam_prompts.json.damaged*"_s}).size(), 1);
}

void TestMaskEditor::unreadablePromptsAreNeverOverwritten()
{
    // A prompts "file" that cannot be read or copied (a folder in its place): every save refuses.
    Fixture f;
    const QString path = MaskEditorSession::promptsPath(f.project);
    // A folder under the name of the prompts file can be neither read nor replaced like a file,
    // and needs no change of permissions to set up.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(writeFile(path + u"/inside"_s, "keep me"));
    auto session = f.session();
    session->loadSaved();
    // Something that exists but cannot be read counts as damaged. Taken for a missing file, it
    // would be open to overwriting by the next save.
    QVERIFY(session->promptsDamaged());
    QSignalSpy setAside(session.get(), &MaskEditorSession::promptsSetAside);
    // The second attempt shows that a failed save does not clear the damaged state; if it did, the
    // next save would go ahead without a copy.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const MaskPromptsSaveResult result = saveNow(*session);
        QVERIFY(!result.ok);
        QVERIFY(result.error.contains(u"not overwritten"_s));
    }
    // Nothing was set aside, so no path may be announced.
    QCOMPARE(setAside.size(), 0);
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(readFile(path + u"/inside"_s), QByteArray("keep me"));
}

void TestMaskEditor::requestLeavesOutEmptyPromptsAndOtherSequences()
{
    Fixture f;
    auto session = f.session(/*wrap=*/true);
    // The trailing arguments are compose, the model folder and the start frame; here they are off
    // or empty, so marks or fixed areas have to justify the request.
    const auto request = [&](int seq) {
        return session->requestFor(f.sequences[seq], u"/out"_s, u"/cache"_s, false, std::nullopt, std::nullopt);
    };
    QVERIFY(!request(0));  // one object without prompts

    session->addPoint({1, 1}, true);
    QVERIFY(session->undo());  // emptied: never sent
    QVERIFY(!request(0));

    session->selectFrame(2);
    session->addPoint({10, 20}, true);
    const int hiddenId = session->addObject().id;
    QVERIFY(session->setBox({0, 0, 40, 40}));
    session->setHidden(hiddenId, true);
    session->addObject();  // no prompts: not sent
    session->setDilate(5);
    session->setKeep(true);

    QVERIFY(!request(1));  // nothing marked in "b"
    // Same call with compose on, a model folder and start frame 2, so that these values can be
    // told from the defaults below. No scan text is set, so the folder alone starts no scan.
    const std::optional<SamPropagateRequest> sent =
        session->requestFor(f.sequences[0], u"/out"_s, u"/cache"_s, true, u"/model"_s, 2);
    QVERIFY(sent);
    QCOMPARE(sent->frames, f.sequences[0].frames);
    QCOMPARE(sent->outDir, u"/out"_s);
    QCOMPARE(sent->cacheDir, u"/cache"_s);
    // Three objects exist, and the third has no prompts. Hidden objects are sent along with their
    // flag instead of being left out.
    QCOMPARE(sent->objects.size(), 2);
    QCOMPARE(sent->objects[0].id, 1);
    QVERIFY(!sent->objects[0].hidden);
    QCOMPARE(sent->objects[0].prompts.size(), 1);
    // The request names a frame by its index in `frames`, whereas the prompts file uses the file
    // name.
    QCOMPARE(sent->objects[0].prompts[0].frame, 2);
    QCOMPARE(sent->objects[1].id, hiddenId);
    QVERIFY(sent->objects[1].hidden);
    QCOMPARE(sent->objects[1].prompts[0].box, std::optional<SamBox>(SamBox{0, 0, 40, 40}));
    QVERIFY(sent->wrap);
    QVERIFY(sent->keep);
    QVERIFY(sent->compose);
    QCOMPARE(sent->dilate, 5);
    QCOMPARE(sent->start, std::optional<int>(2));

    // Fixed areas alone are enough.
    session->selectSequence(1);
    session->addRect({0, 0, 9, 9});
    // "b" was refused above. The rectangle makes the difference, as no object has prompts there.
    const auto fixedOnly = request(1);
    QVERIFY(fixedOnly);
    QVERIFY(fixedOnly->objects.isEmpty());
    QCOMPARE(fixedOnly->rects, (QList<SamBox>{{0, 0, 9, 9}}));
}

void TestMaskEditor::requestScanPart_data()
{
    QTest::addColumn<bool>("marks");
    QTest::addColumn<bool>("compose");
    QTest::addColumn<bool>("modelDir");
    QTest::addColumn<bool>("canScan");
    QTest::addColumn<int>("outcome");  // 0 no request, 1 request without scan, 2 request with scan

    // A scan is a reason for a request in itself. It needs compose off, a model folder and a
    // server that can scan; where one of these fails, marks decide between outcome 1 and outcome
    // 0.
    QTest::addRow("scan without marks") << false << false << true << true << 2;
    QTest::addRow("scan with marks") << true << false << true << true << 2;
    QTest::addRow("compose never scans") << true << true << true << true << 1;
    QTest::addRow("compose without marks sends nothing") << false << true << true << true << 0;
    QTest::addRow("no detector folder") << true << false << false << true << 1;
    QTest::addRow("no detector folder and no marks") << false << false << false << true << 0;
    QTest::addRow("server cannot scan") << true << false << true << false << 1;
}

void TestMaskEditor::requestScanPart()
{
    QFETCH(bool, marks);
    QFETCH(bool, compose);
    QFETCH(bool, modelDir);
    QFETCH(bool, canScan);
    QFETCH(int, outcome);
    Fixture f;
    auto session = f.session();
    session->setScan(u"car"_s);
    session->setCanScan(canScan);
    if (marks)
        session->addPoint({3, 4}, true);
    // An empty optional, not an empty path, stands for a missing detector folder.
    const std::optional<QString> folder = modelDir ? std::optional<QString>(u"/models/dino"_s) : std::nullopt;
    const auto request = session->requestFor(f.sequences[0], u"/o"_s, u"/c"_s, compose, folder, std::nullopt);
    QCOMPARE(request.has_value(), outcome > 0);
    // Rows with outcome 0 end here, as there is no request to look into.
    if (!request)
        return;
    QCOMPARE(request->scan.has_value(), outcome == 2);
    if (request->scan) {
        QCOMPARE(request->scan->text, u"car"_s);
        QCOMPARE(request->scan->modelDir, u"/models/dino"_s);
        // Ids for scanned objects start after the highest one used, here 1 + 1 = 2, so they cannot
        // clash with the objects already in the session.
        QCOMPARE(request->scan->nextId, session->lastId() + 1);
        QCOMPARE(request->scan->every, 5);
    }
}

void TestMaskEditor::requestCarriesRawPointsOfUprightClicks_data()
{
    // A 4000 x 3000 raw photo; the editor shows it upright and maps the click back to raw pixels.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QPointF>("upright");
    QTest::addColumn<QPointF>("raw");
    QTest::addRow("1 upright") << 1 << QPointF(10, 20) << QPointF(10, 20);
    // Coordinates are positions between the image edges and not pixel indices, so mirroring uses
    // the full width: 4000 - 10 = 3990, not 3989.
    QTest::addRow("2 mirrored") << 2 << QPointF(10, 20) << QPointF(3990, 20);
    QTest::addRow("3 turned half") << 3 << QPointF(10, 20) << QPointF(3990, 2980);
    QTest::addRow("4 flipped") << 4 << QPointF(10, 20) << QPointF(10, 2980);
    QTest::addRow("5 transposed") << 5 << QPointF(10, 20) << QPointF(20, 10);
    QTest::addRow("6 turned right, corner") << 6 << QPointF(0, 0) << QPointF(0, 3000);
    // For 6 the upright point (x, y) comes from the raw point (y, 3000 - x): (10, 20) gives (20,
    // 2990).
    QTest::addRow("6 turned right") << 6 << QPointF(10, 20) << QPointF(20, 2990);
    QTest::addRow("7 transversed") << 7 << QPointF(10, 20) << QPointF(3980, 2990);
    // For 8 it comes from (4000 - y, x): (10, 20) gives (3980, 10).
    QTest::addRow("8 turned left") << 8 << QPointF(10, 20) << QPointF(3980, 10);
    QTest::addRow("0 reads as upright") << 0 << QPointF(10, 20) << QPointF(10, 20);
    QTest::addRow("9 reads as upright") << 9 << QPointF(10, 20) << QPointF(10, 20);
}

void TestMaskEditor::requestCarriesRawPointsOfUprightClicks()
{
    QFETCH(int, orientation);
    QFETCH(QPointF, upright);
    QFETCH(QPointF, raw);
    const QSizeF rawSize(4000, 3000);
    const ImageOrientation o(orientation);

    const QPointF mapped = o.toRaw(upright, rawSize);
    QCOMPARE(mapped, raw);
    // The way back has to return the starting point, so the two mappings are checked as inverses
    // of each other.
    QCOMPARE(o.toDisplay(mapped, rawSize), upright);
    // The painting transform puts the raw pixel where the upright click was, at any scale.
    const QMatrix4x4 paint = o.rawToDisplay(rawSize, 0.5);
    // Both sides are in scaled pixels. For the second row of 6, raw (20, 2990) becomes (10, 1495)
    // at half size and has to land on (5, 10), half of the upright click.
    QCOMPARE(paint.map(raw * 0.5), upright * 0.5);
    const QSizeF shown = o.displaySize(rawSize);
    // Orientations 5 to 8 swap the axes, so the picture is shown as 3000 x 4000. The values 0 and
    // 9 keep the raw size like 1.
    QCOMPARE(shown, orientation >= 5 && orientation <= 8 ? QSizeF(3000, 4000) : rawSize);

    Fixture f;
    auto session = f.session();
    // The session is given raw coordinates and passes them on unchanged; turning the click back is
    // the caller's work.
    session->addPoint(mapped, true);
    const auto request = session->requestFor(f.sequences[0], u"/o"_s, u"/c"_s, false, std::nullopt, std::nullopt);
    QVERIFY(request);
    QCOMPARE(request->objects.front().prompts.front().points, (QList<QPointF>{raw}));
    QCOMPARE(request->objects.front().prompts.front().labels, (QList<int>{1}));
}

void TestMaskEditor::orientationRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");
    QTest::addRow("little-endian 6") << u"a.jpg"_s << jpegWithOrientation(6, false) << 6;
    QTest::addRow("big-endian 8") << u"b.jpeg"_s << jpegWithOrientation(8, true) << 8;
    QTest::addRow("upper-case name is read") << u"C.JPG"_s << jpegWithOrientation(3, false) << 3;
    // The bytes would yield 6, so a result of 1 shows that the name decides whether the file is
    // read.
    QTest::addRow("PNG name is not read") << u"d.png"_s << jpegWithOrientation(6, false) << 1;
    QTest::addRow("orientation 0") << u"e.jpg"_s << jpegWithOrientation(0, false) << 1;
    QTest::addRow("orientation 9") << u"f.jpg"_s << jpegWithOrientation(9, true) << 1;
    // Removes the inserted segment behind the SOI marker: 2 for the marker, 2 for the length, 6
    // for the Exif header and 38 for the TIFF part, 48 bytes in all.
    QTest::addRow("no EXIF") << u"g.jpg"_s << jpegWithOrientation(6, false).remove(2, 2 + 2 + 6 + 38) << 1;
    // Thirty bytes leave 18 of the TIFF part, which ends 8 bytes into the first entry. The
    // Orientation entry is announced by the count but not there, so a reader has to check the
    // bounds.
    QTest::addRow("cut inside the EXIF block") << u"h.jpg"_s << jpegWithOrientation(6, false).left(30) << 1;
    QTest::addRow("not a JPEG") << u"i.jpg"_s << QByteArray("hello") << 1;
}

void TestMaskEditor::orientationRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, bytes));
    QCOMPARE(ImageOrientation::read(path), ImageOrientation(orientation));
    // A file that does not exist reads as upright as well, so callers get a usable orientation
    // without a separate error case.
    QCOMPARE(ImageOrientation::read(dir.filePath(u"missing.jpg"_s)), ImageOrientation::upright());
}

// Creates a QCoreApplication and no GUI application, so the tests run without a display; saveNow()
// relies on it for its event loop. The moc include below is needed because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMaskEditor)
#include "tst_mask_editor.moc"
