// Text find in the mask editor: hits becoming named objects, the find bar's flow over a scripted
// detector (stale frames, failures, the detector download), the scan switch and the chip layout.

#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_find_bar_controller.h"
#include "masks/sam_install_service.h"

#include "core/qml_screen.h"

#include "await_task.h"
#include "mask_editor_test_host.h"
#include "screenshot.h"
#include "scripted_sam_backend.h"
#include "test_profile.h"
#include "text_layout.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include <QImage>
#include <QRectF>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// Reads the log file of the current session whole, so a test can search it for a line the code
// under test wrote. It depends on init() having initialized the LogManager.
QString sessionLog()
{
    return QString::fromUtf8(readFile(LogManager::instance().currentSessionFile()));
}

// The label defaults to "person", which is why the tables of plain boxes below expect names such
// as "person 1".
SamDetection hit(const QRectF &box, const QString &label = u"person"_s)
{
    return {{box.left(), box.top(), box.right(), box.bottom()}, label};
}

// Takes four edges, whereas QRectF's own four-number constructor takes a position and a size.
// boxOf(30, 30, 40, 40) is therefore 10 by 10, not 40 by 40.
QRectF boxOf(double left, double top, double right, double bottom)
{
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// What an installed detector leaves: its marker and the model's two files.
bool writeDetector()
{
    // Reports failure as a value because installByWriting() calls this from a coroutine, where
    // QVERIFY cannot be used: it leaves by a plain return.
    return writeFile(SamInstallService::detectorDir() + u"/detector.json"_s, R"({"version": "1"})")
        && writeFile(SamInstallService::detectorModelDir() + u"/config.json"_s, "{}")
        && writeFile(SamInstallService::detectorModelDir() + u"/model.safetensors"_s, "weights");
}

// Tests that want find() to reach the detector call this first; without an installed detector
// find() only offers the download. The second check asks the service itself whether these files
// count as an installation.
void installFakeDetector()
{
    QVERIFY(writeDetector());
    QVERIFY(SamInstallService::isDetectorInstalled());
}

// A project of one folder with two frames, its model, the editor state and the bar.
struct FindFixture {
    // Members are destroyed in reverse order, so the bar goes first, while the generation state,
    // the host and the session it was built on still exist. Keep the bar last when adding members.
    std::unique_ptr<MaskEditorSession> session;
    std::unique_ptr<TestMaskFrameHost> host;
    // Shared with the host, so a test can script the replies after construction and read the
    // requests afterwards.
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    // Empty until a test assigns it; set it before calling installDetector().
    MaskFindBarController::Installer installer;
    JobState generation;  // the editor's mask generation
    std::unique_ptr<MaskFindBarController> bar;

    // Builds a complete editor state under the given folder. The frames are 64 by 48, and the
    // boxes used in the tests lie within that size.
    explicit FindFixture(const QString &project)
    {
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::gray);
        QDir().mkpath(project + u"/colmap/input"_s);
        for (int i = 0; i < 2; ++i)
            QVERIFY(frame.save(project + u"/colmap/input/f%1.png"_s.arg(i)));
        // Discovery comes after the frames are saved, because it builds the session from what is
        // in the project folder.
        session = MaskEditorSession::discover(project, false);
        host = std::make_unique<TestMaskFrameHost>(session.get());
        host->samBackend = backend;
        // The host fills the first two parameters. The last argument opens no preset store, so the
        // bar works without saved presets.
        bar = std::make_unique<MaskFindBarController>(
            host.get(), host.get(), &generation,
            [this](std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) {
                // Looks the installer up at call time through the captured fixture, so a test can
                // swap it between downloads. The fixture must stay where it was constructed, since
                // the lambda holds its address.
                return installer(std::move(cancel), std::move(progress));
            },
            [](QString *) { return std::unique_ptr<MaskFindPresetStore>(); });
    }
    // Lists names in the session's object order, with an empty string for an unnamed object. A
    // fresh session already holds one unnamed object, so its result is one empty string, not an
    // empty list.
    [[nodiscard]] QStringList names() const
    {
        QStringList out;
        for (const MaskObject &object : session->objects())
            out << object.name.value_or(QString());
        return out;
    }
};

// A download that succeeds: it reports both phases and then leaves the files that make the
// detector count as installed, so a pending find can go on.
QCoro::Task<void> installByWriting(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback progress)
{
    // Sizes are in bytes, and 1048576 is one MiB, so this reads as 100 of 448 and a progress of
    // 100/448, about 0.223.
    progress({SamInstallPhase::Downloading, 100 * 1048576LL, 448 * 1048576LL});
    progress({SamInstallPhase::Extracting, 0, 0});
    if (!writeDetector())
        throw SamInstallException(u"could not write the detector"_s);
    co_return;
}

// The co_return is not reached, but it makes this a coroutine. The exception is then kept in the
// task and thrown where the task is awaited; without it the call itself would throw.
QCoro::Task<void> installCancelled(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback)
{
    throw SamInstallCancelled();
    co_return;
}

// Same shape as installCancelled(), but with an ordinary install error, whose text the bar is
// expected to show unchanged.
QCoro::Task<void> installFailing(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback)
{
    throw SamInstallException(u"Not enough disk space"_s);
    co_return;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, and each test builds its own FindFixture
// inside the current profile. Nothing is meant to carry over from one row to the next.
class TestMaskFindBar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addDetections_data();
    void addDetections();
    void namesCountOnAcrossFinds();
    void findText_data();
    void findText();
    void chipsThatFit_data();
    void chipsThatFit();

    void findMakesNamedObjectsAndPredictsThem();
    void findStatuses_data();
    void findStatuses();
    void findIsRefusedBeforeAnyRequest_data();
    void findIsRefusedBeforeAnyRequest();
    void leavingTheFrameDropsTheHits();
    void detectorDownloadRunsThePendingFind();
    void detectorDownloadCancelledOrFailedKeepsTheOffer();
    void scanSwitch();
    void presetsUnavailable();
    void screens_data();
    void screens();

private:
    std::unique_ptr<TestProfile> _profile;
};

void TestMaskFindBar::init()
{
    // Some tests install a detector and others begin by expecting none, so each row starts from a
    // new profile. The log is initialized after it for sessionLog() to read.
    _profile = std::make_unique<TestProfile>();
    LogManager::instance().initialize();
}

void TestMaskFindBar::cleanup()
{
    // Runs after the test function has returned, so the fixture and its session are already gone
    // when the profile is destroyed.
    _profile.reset();
}

// ---- hits to objects -------------------------------------------------------------------

void TestMaskFindBar::addDetections_data()
{
    QTest::addColumn<QList<QRectF>>("existing");  // boxes already on the frame, one object each
    QTest::addColumn<QList<QRectF>>("hits");
    QTest::addColumn<QStringList>("names");       // every object's name afterwards, "" for none
    QTest::addColumn<int>("created");

    // An area of 100, so a smaller box inside it overlaps by its own area divided by 100.
    const QRectF ten = boxOf(0, 0, 10, 10);
    // The hit covers 10 by 7, which is 70 of 100, so the limit of 0.7 itself already counts as the
    // same object.
    QTest::addRow("overlap of exactly 0.7 with a marked box is skipped")
        << QList<QRectF>{ten} << QList<QRectF>{boxOf(0, 0, 10, 7)} << QStringList{QString()} << 0;
    // 10 by 6.9 is 69 of 100, just under the limit. The marked object stays unnamed and the hit
    // becomes a second one.
    QTest::addRow("overlap of 0.69 is a new object")
        << QList<QRectF>{ten} << QList<QRectF>{boxOf(0, 0, 10, 6.9)} << QStringList{QString(), u"person 1"_s} << 1;
    // 20 by 19 is 380 of 400, an overlap of 0.95. Hits must therefore be compared with earlier
    // hits of the same reply too, not just with what was on the frame before.
    QTest::addRow("the second of two near-copies in one reply is skipped")
        << QList<QRectF>{} << QList<QRectF>{boxOf(0, 0, 20, 20), boxOf(0, 0, 20, 19)} << QStringList{u"person 1"_s} << 1;
    // 3.5 by 20 is 70 and lies inside 4 by 20, which is 80, so the two overlap by 0.875. The
    // second hit is measured against the first even though the first made no object.
    QTest::addRow("a near-copy of a hit dropped as too small is skipped too")
        << QList<QRectF>{} << QList<QRectF>{boxOf(0, 0, 3.5, 20), boxOf(0, 0, 4, 20)} << QStringList{QString()} << 0;
    // The created count is 2 although the session gains one object: the reused empty object is
    // reported along with the new one.
    QTest::addRow("the empty selected object takes the first hit, the next gets a new one")
        << QList<QRectF>{} << QList<QRectF>{boxOf(0, 0, 10, 10), boxOf(30, 30, 40, 40)}
        << QStringList{u"person 1"_s, u"person 2"_s} << 2;
    // Built without boxOf() to keep the corners swapped: left is 40 and right is 30, a width of
    // -10. Measured before being put in order, it would look too small and be dropped.
    QTest::addRow("a box given right to left counts once ordered")
        << QList<QRectF>{} << QList<QRectF>{QRectF(QPointF(40, 40), QPointF(30, 30))} << QStringList{u"person 1"_s} << 1;
    // 3 wide and 20 tall, so one short side is enough to reject a hit. It lies clear of the marked
    // box, so overlap is not what keeps it out.
    QTest::addRow("a 3-pixel hit leaves no object behind")
        << QList<QRectF>{ten} << QList<QRectF>{boxOf(50, 0, 53, 20)} << QStringList{QString()} << 0;
}

void TestMaskFindBar::addDetections()
{
    QFETCH(QList<QRectF>, existing);
    QFETCH(QList<QRectF>, hits);
    QFETCH(QStringList, names);
    QFETCH(int, created);

    FindFixture fixture(_profile->path(u"project"_s));
    MaskEditorSession &session = *fixture.session;
    for (int i = 0; i < existing.size(); ++i) {
        // The session starts with one object, which takes the first box. Adding another for it
        // would leave an extra unnamed object in the names.
        if (i > 0)
            session.addObject();
        const QRectF &box = existing[i];
        QVERIFY(session.setBox({box.left(), box.top(), box.right(), box.bottom()}));
    }
    QList<SamDetection> detections;
    for (const QRectF &box : hits)
        detections << hit(box);
    const QList<int> ids = session.addDetections(detections);

    QCOMPARE(ids.size(), created);
    QCOMPARE(fixture.names(), names);
    // The selection must still point at an existing object, including in rows where hits were
    // dropped and nothing was created.
    QVERIFY(session.objectById(session.selectedObjectId()));
    // The first object of the reply ends up selected, whether it was reused or new.
    if (!ids.isEmpty())
        QCOMPARE(session.selectedObjectId(), ids.front());
    for (const int id : ids) {
        // The hits went to frame 0, where the session starts, so their prompts are looked up
        // there.
        const FramePrompt *prompt = session.objectById(id)->promptAt(u""_s, 0);
        QVERIFY(prompt && prompt->box);
        // Edges are stored in order, which the right-to-left row depends on: 40 to 30 must come
        // back as 30 to 40.
        QVERIFY(prompt->box->left <= prompt->box->right && prompt->box->top <= prompt->box->bottom);
        QVERIFY(!prompt->polygon);
    }
}

// Numbers run per label over the whole session, not per frame or per find: three persons and one
// car on frame 0, then a person on frame 1 that becomes "person 4".
void TestMaskFindBar::namesCountOnAcrossFinds()
{
    FindFixture fixture(_profile->path(u"project"_s));
    MaskEditorSession &session = *fixture.session;
    QCOMPARE(session.addDetections({hit(boxOf(0, 0, 10, 10)), hit(boxOf(20, 0, 30, 10)), hit(boxOf(40, 0, 50, 10)),
                                    hit(boxOf(0, 20, 10, 30), u"car"_s)})
                 .size(),
             4);
    session.selectFrame(1);
    const QList<int> later = session.addDetections({hit(boxOf(0, 0, 10, 10))});
    // The car sits between the persons because objects keep the order in which they were added,
    // and it starts its own count at 1.
    QCOMPARE(fixture.names(), (QStringList{u"person 1"_s, u"person 2"_s, u"person 3"_s, u"car 1"_s, u"person 4"_s}));
    // A box on one frame does not keep out the same box on another.
    QCOMPARE(later.size(), 1);
}

void TestMaskFindBar::findText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("last");  // the last find text of the bar with this in its field

    // U+FF0C separates terms like a plain comma. The result is in lower case, trimmed and joined
    // with a comma and a blank.
    QTest::addRow("full-width comma and capitals") << u"Red\uFF0CBLUE "_s << u"red, blue"_s << u"red, blue"_s;
    // U+3001 separates terms too, and Korean words the editor knows are replaced by their English
    // ones.
    QTest::addRow("ideographic comma between Korean words") << u"오토바이\u3001트럭"_s << u"motorcycle, truck"_s
                                                             << u"motorcycle, truck"_s;
    QTest::addRow("a trailing comma") << u"tripod,"_s << u"tripod"_s << u"tripod"_s;
    // Normalizing alone gives an empty text; the fallback to "person" belongs to the bar and shows
    // only in lastFindText().
    QTest::addRow("an empty field finds persons") << u"  "_s << QString() << u"person"_s;
}

void TestMaskFindBar::findText()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalized);
    QFETCH(QString, last);
    QCOMPARE(MaskEditorSession::findText(typed), normalized);
    FindFixture fixture(_profile->path(u"project"_s));
    // No find runs here, so lastFindText() has to come from the field's content.
    fixture.bar->setText(typed);
    QCOMPARE(fixture.bar->lastFindText(), last);
}

// The widths are those of the labels alone. Five labels of 50 add up to 250, which is below 400,
// yet two are expected: a chip takes more room than its label, and the menu needs a place while
// presets are left over.
void TestMaskFindBar::chipsThatFit_data()
{
    QTest::addColumn<QList<qreal>>("widths");
    QTest::addColumn<qreal>("room");
    QTest::addColumn<int>("chips");

    const QList<qreal> five{50, 50, 50, 50, 50};
    QTest::addRow("five 50-wide labels in 400") << five << qreal(400) << 2;
    // Two bare labels would fill exactly 100, but not even one chip is expected to fit.
    QTest::addRow("five 50-wide labels in 100") << five << qreal(100) << 0;
    // When no preset is left for the menu, no room is kept for it.
    QTest::addRow("the last chip needs no room for the menu") << QList<qreal>{50, 50} << qreal(400) << 2;
    // At its full 600 the label could never fit in 400, so it is counted at the cap of 140 and
    // gets its chip.
    QTest::addRow("a long label counts as 140") << QList<qreal>{600} << qreal(400) << 1;
    QTest::addRow("no presets") << QList<qreal>{} << qreal(400) << 0;
}

void TestMaskFindBar::chipsThatFit()
{
    QFETCH(QList<qreal>, widths);
    QFETCH(qreal, room);
    QFETCH(int, chips);
    QCOMPARE(MaskFindBarController::chipsThatFit(widths, room), chips);
}

// ---- the find flow ---------------------------------------------------------------------

void TestMaskFindBar::findMakesNamedObjectsAndPredictsThem()
{
    installFakeDetector();
    FindFixture fixture(_profile->path(u"project"_s));
    // The label differs from the typed text on purpose: names must come from what the detector
    // returned, not from the search.
    fixture.backend->hits = {hit(boxOf(2, 2, 20, 20), u"red region"_s), hit(boxOf(30, 5, 60, 40), u"red region"_s)};
    // A number that stands out, so that predictedLoads below can show that the predictions were
    // made for this very load of the frame.
    fixture.host->loads = 7;
    // Starting from another text makes the change to "red" visible at the end.
    fixture.session->setScan(u"car"_s);  // the scan follows the last find

    awaitTask(fixture.bar->find(u"Red"_s));

    QCOMPARE(fixture.backend->detectTexts, QStringList{u"red"_s});
    QCOMPARE(fixture.names(), (QStringList{u"red region 1"_s, u"red region 2"_s}));
    // Id 1 is the session's initial empty object, taken by the first hit; id 2 was added for the
    // second.
    QCOMPARE(fixture.host->predicted, (QList<int>{1, 2}));
    QCOMPARE(fixture.host->predictedLoads, (QList<int>{7, 7}));
    // One commit for the find as a whole, however many hits it brought.
    QCOMPARE(fixture.host->draftCommits, 1);
    QCOMPARE(fixture.bar->findStatus(), std::optional<QString>(t(u"mask_editor_find_found"_s, {{u"count"_s, 2}})));
    QCOMPARE(fixture.session->scan(), std::optional<QString>(u"red"_s));
    QVERIFY(!fixture.bar->findJob()->running());
    QVERIFY(fixture.bar->findEnabled());
}

// The expected texts come from the same translation calls the bar is checked against, so rewording
// a translation does not break these rows.
void TestMaskFindBar::findStatuses_data()
{
    QTest::addColumn<QList<QRectF>>("hits");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");

    QTest::addRow("no hit") << QList<QRectF>{} << QString()
                            << t(u"mask_editor_find_nothing"_s, {{u"text"_s, u"person"_s}});
    // The hit equals the box that findStatuses() marks before the find, an overlap of 1.
    QTest::addRow("every hit already marked") << QList<QRectF>{boxOf(0, 0, 10, 10)} << QString()
                                              << t(u"mask_editor_find_all_marked"_s);
    QTest::addRow("the detector failing")
        << QList<QRectF>{} << u"detect timed out after 180s"_s
        << t(u"mask_editor_find_failed"_s, {{u"error"_s, u"detect timed out after 180s"_s}});
}

void TestMaskFindBar::findStatuses()
{
    QFETCH(QList<QRectF>, hits);
    QFETCH(QString, error);
    QFETCH(QString, status);
    installFakeDetector();
    FindFixture fixture(_profile->path(u"project"_s));
    QVERIFY(fixture.session->setBox({0, 0, 10, 10}));
    for (const QRectF &box : hits)
        fixture.backend->hits << hit(box);
    if (!error.isEmpty())
        fixture.backend->detectError = error;
    const QList<MaskObject> before = fixture.session->objects();
    // Connected before the find starts, otherwise the end of the job could be missed.
    QSignalSpy finished(fixture.bar->findJob(), &JobState::finished);

    awaitTask(fixture.bar->find(u"person"_s));

    QCOMPARE(fixture.bar->statusText(), status);
    // One end per find; only the detector's failure is a failed job, shown with the status's text.
    QCOMPARE(finished.count(), 1);
    const auto outcome = finished.first().first().value<JobOutcome>();
    QCOMPARE(outcome.ok, error.isEmpty());
    // The job carries the translated status text, while the outcome's detail carries the
    // detector's raw message.
    QCOMPARE(fixture.bar->findJob()->errorText(), error.isEmpty() ? QString() : status);
    QCOMPARE(outcome.detail, error);
    // None of the three cases may leave an object behind, and the next check expects no prediction
    // either.
    QCOMPARE(fixture.session->objects().size(), before.size());
    QVERIFY(fixture.host->predicted.isEmpty());
    QVERIFY(!fixture.bar->findJob()->running());
    // The log line must be there exactly when the row has an error. Finding nothing, or nothing
    // new, is not logged as a failure.
    QCOMPARE(sessionLog().contains(u"SAM detect failed: "_s + error), !error.isEmpty());
}

void TestMaskFindBar::findIsRefusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("frameReady");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<QString>("status");  // "" for the untouched hint

    QTest::addRow("a word the detector cannot take")
        << u"person, 고양이"_s << true << false << t(u"mask_editor_find_not_english"_s, {{u"words"_s, u"고양이"_s}});
    // Commas given to find() are refused, unlike an empty field, where lastFindText() falls back
    // to "person".
    QTest::addRow("only commas") << u" , "_s << true << false << QString();
    QTest::addRow("the frame is still loading") << u"car"_s << false << false << QString();
    QTest::addRow("a generation runs") << u"car"_s << true << true << QString();
}

void TestMaskFindBar::findIsRefusedBeforeAnyRequest()
{
    QFETCH(QString, text);
    QFETCH(bool, frameReady);
    QFETCH(bool, generating);
    QFETCH(QString, status);
    // With the detector present, a refusal cannot be mistaken for the download offer, so the mode
    // must stay "field".
    installFakeDetector();
    FindFixture fixture(_profile->path(u"project"_s));
    fixture.host->ready = frameReady;
    if (generating)
        QVERIFY(fixture.generation.begin());
    // The button depends on the frame and the generation but not on the text, so it stays enabled
    // in the first two rows although find() refuses them.
    QCOMPARE(fixture.bar->findEnabled(), frameReady && !generating);

    awaitTask(fixture.bar->find(text));

    QVERIFY(fixture.backend->detectTexts.isEmpty());
    QCOMPARE(fixture.bar->statusText(), status.isEmpty() ? t(u"mask_editor_find_hint"_s) : status);
    QCOMPARE(fixture.host->draftCommits, 0);
    QCOMPARE(fixture.bar->mode(), u"field"_s);
}

// A find remembers which load of the frame it was started for, and hits that arrive after the load
// count has moved on must not touch the session.
void TestMaskFindBar::leavingTheFrameDropsTheHits()
{
    installFakeDetector();
    FindFixture fixture(_profile->path(u"project"_s));
    fixture.backend->hits = {hit(boxOf(2, 2, 20, 20))};
    // The delay leaves the request open long enough for the test to go on and change the frame
    // meanwhile.
    fixture.backend->detectDelayMs = 50;

    // The task runs up to its first wait as soon as it is created, so the job is already running
    // on the next line.
    auto finding = fixture.bar->find(u"person"_s);
    QVERIFY(fixture.bar->findJob()->running());
    QVERIFY(!fixture.bar->findEnabled());
    fixture.host->loads += 1;  // another frame was loaded while the detector ran
    awaitTask(std::move(finding));

    // The request did go out, so it is the reply that was dropped, not the find that was refused.
    QCOMPARE(fixture.backend->detectTexts.size(), 1);
    QCOMPARE(fixture.names(), QStringList{QString()});
    QVERIFY(fixture.session->objects().front().isEmpty());
    QVERIFY(fixture.host->predicted.isEmpty());
    QVERIFY(!fixture.bar->findJob()->running());
}

void TestMaskFindBar::detectorDownloadRunsThePendingFind()
{
    FindFixture fixture(_profile->path(u"project"_s));
    fixture.backend->hits = {hit(boxOf(2, 2, 20, 20), u"car"_s)};
    QCOMPARE(fixture.bar->mode(), u"field"_s);

    // No detector is installed in this test, so the find stops at the offer and keeps its
    // normalized text as pending.
    awaitTask(fixture.bar->find(u"Car"_s));
    QCOMPARE(fixture.bar->mode(), u"prompt"_s);
    QCOMPARE(fixture.bar->pendingText(), std::optional<QString>(u"car"_s));
    QVERIFY(fixture.backend->detectTexts.isEmpty());

    // "Not now" forgets the pending text; a new find offers again.
    fixture.bar->notNow();
    QCOMPARE(fixture.bar->mode(), u"field"_s);
    QVERIFY(!fixture.bar->pendingText());
    awaitTask(fixture.bar->find(u"car"_s));
    QCOMPARE(fixture.bar->mode(), u"prompt"_s);

    QStringList texts;
    QList<double> fractions;
    QObject::connect(fixture.bar.get(), &MaskFindBarController::stateChanged, [&] {
        // Records texts and fractions only while the download runs, which keeps the states before
        // and after it out of the lists.
        if (fixture.bar->detectorJob()->running()) {
            texts << fixture.bar->installText();
            fractions << fixture.bar->detectorJob()->progress();
        }
    });
    QSignalSpy installed(fixture.bar->detectorJob(), &JobState::finished);
    fixture.installer = installByWriting;
    // One await covers the download and the pending find that follows it, so the detector request
    // and the new object can be checked straight afterwards.
    awaitTask(fixture.bar->installDetector());
    QCOMPARE(installed.count(), 1);
    QVERIFY(installed.first().first().value<JobOutcome>().ok);

    // Shown before the installer has reported its first progress.
    QVERIFY(texts.contains(t(u"mask_editor_connecting"_s)));
    QVERIFY(texts.contains(t(u"mask_editor_downloading_mb"_s, {{u"received"_s, u"100"_s}, {u"total"_s, u"448"_s}})));
    QVERIFY(texts.contains(t(u"mask_editor_installing"_s)));
    // An exact comparison of doubles works here: the byte counts are these numbers times 1048576,
    // a power of two, so both divisions give the same value.
    QVERIFY(fractions.contains(100.0 / 448.0));
    QCOMPARE(fixture.bar->mode(), u"field"_s);
    QVERIFY(!fixture.bar->pendingText());
    QCOMPARE(fixture.backend->detectTexts, QStringList{u"car"_s});
    QCOMPARE(fixture.names(), QStringList{u"car 1"_s});
}

void TestMaskFindBar::detectorDownloadCancelledOrFailedKeepsTheOffer()
{
    FindFixture fixture(_profile->path(u"project"_s));
    // Opens the offer directly, without going through find().
    fixture.bar->showDetectorPrompt(u"car"_s);
    QSignalSpy ended(fixture.bar->detectorJob(), &JobState::finished);
    fixture.installer = installCancelled;
    awaitTask(fixture.bar->installDetector());
    QCOMPARE(fixture.bar->mode(), u"prompt"_s);
    QVERIFY(!fixture.bar->detectorJob()->running());
    QCOMPARE(fixture.bar->statusText(), t(u"mask_editor_find_hint"_s));
    QCOMPARE(ended.count(), 1);
    // A cancel ends the job as not ok, but with an empty message and "cancelled" as detail. The
    // bar therefore goes back to its hint instead of showing an error.
    QCOMPARE(ended.last().first().value<JobOutcome>(), JobOutcome::failure({}, u"cancelled"_s));
    QCOMPARE(fixture.bar->detectorJob()->errorText(), QString());

    // Runs from the same offer without reopening it, so a cancelled download can simply be tried
    // again. The spy keeps counting, hence 2 ends below.
    fixture.installer = installFailing;
    awaitTask(fixture.bar->installDetector());
    QCOMPARE(fixture.bar->mode(), u"prompt"_s);
    QCOMPARE(fixture.bar->statusText(), u"Not enough disk space"_s);
    QCOMPARE(ended.count(), 2);
    QCOMPARE(fixture.bar->detectorJob()->errorText(), u"Not enough disk space"_s);
    // The pending find must not start after either ending, since no detector was installed.
    QVERIFY(fixture.backend->detectTexts.isEmpty());
}

void TestMaskFindBar::scanSwitch()
{
    FindFixture fixture(_profile->path(u"project"_s));
    MaskEditorSession &session = *fixture.session;
    // Counts the session's change signals, which stand for the editor's saves.
    int saves = 0;
    QObject::connect(&session, &MaskEditorSession::changed, [&saves] { ++saves; });

    // Without the detector the switch offers the download and stays off.
    fixture.bar->setScan(true);
    QCOMPARE(fixture.bar->mode(), u"prompt"_s);
    QVERIFY(!fixture.bar->pendingText());
    QVERIFY(!fixture.bar->scanChecked());
    QCOMPARE(saves, 0);

    // Installed after the bar was built: the bar has to look again instead of remembering its
    // first answer.
    installFakeDetector();
    fixture.bar->notNow();
    fixture.bar->setText(u"Tripod"_s);
    QCOMPARE(fixture.bar->scanTooltip(), t(u"mask_editor_scan_tooltip"_s, {{u"text"_s, u"tripod"_s}}));
    fixture.bar->setScan(true);
    QCOMPARE(session.scan(), std::optional<QString>(u"tripod"_s));
    QVERIFY(fixture.bar->scanChecked());
    QCOMPARE(saves, 1);  // a change of the model: the editor saves it

    // Keep purpose: off and disabled whatever the text.
    session.setKeep(true);
    QVERIFY(!fixture.bar->scanChecked());
    QVERIFY(!fixture.bar->scanEnabled());
    QCOMPARE(fixture.bar->scanTooltip(), t(u"mask_editor_scan_remove_only"_s));
    session.setKeep(false);

    fixture.bar->setScan(false);
    QVERIFY(!session.scan());
    QCOMPARE(saves, 2);

    // The host's two abilities are switched off in turn. Without scan just the switch is disabled;
    // without detect the whole bar is unavailable.
    fixture.host->scan = false;
    QVERIFY(!fixture.bar->scanEnabled());
    QCOMPARE(fixture.bar->scanTooltip(), t(u"mask_editor_scan_update_engine"_s));
    fixture.host->detect = false;
    QCOMPARE(fixture.bar->mode(), u"unavailable"_s);
}

void TestMaskFindBar::presetsUnavailable()
{
    FindFixture fixture(_profile->path(u"project"_s));
    const MaskFindBarController::StoreOpener failing = [](QString *error) {
        *error = u"disk on fire"_s;
        return std::unique_ptr<MaskFindPresetStore>();
    };
    // A second bar on the fixture's host, because the store opener is fixed at construction. It
    // needs no installer, as nothing is downloaded here.
    MaskFindBarController bar(fixture.host.get(), fixture.host.get(), &fixture.generation, {}, failing);
    awaitTask(bar.loadPresets());
    QVERIFY(!bar.store());
    QVERIFY(!bar.manageEnabled());
    QVERIFY(sessionLog().contains(u"Mask find presets unavailable: disk on fire"_s));
    // The two built-in chips stand in, all in the menu when there is no room.
    bar.setPresetRowWidth(100);
    QVERIFY(bar.chips().isEmpty());
    QCOMPARE(bar.menuItems().size(), 2);
    QCOMPARE(bar.menuTitle(), t(u"mask_preset_menu"_s));
    // With 1000 to spare both chips fit, so the menu has nothing left to hold and its title is
    // empty.
    bar.setPresetRowWidth(1000);
    QCOMPARE(bar.chips().size(), 2);
    QCOMPARE(bar.menuTitle(), QString());
}

void TestMaskFindBar::screens_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en-US", "ko-KR", "ja-JP"})
        QTest::addRow("%s", language) << QString::fromLatin1(language);
}

// The bar with its field and chips, then with the download offer and while the detector
// downloads, in each language: every text fits or is elided on purpose.
void TestMaskFindBar::screens()
{
    QFETCH(QString, language);
    // Set before the bar and the screen are built. The locale is shared by the whole process, so
    // the test puts English back at its end.
    Translations::instance().setLocale(language);
    const QString tag = language.left(2);
    FindFixture fixture(_profile->path(u"project"_s));
    fixture.bar->setText(u"person, car"_s);
    ScreenHarness screen(QSize(1100, 60));
    QVERIFY2(screen.load(qmlScreenUrl(u"masks/MaskFindBar.qml"), {{u"controller"_s, QVariant::fromValue(fixture.bar.get())}}),
             qPrintable(screen.errors()));
    screen.root()->setWidth(1100);
    // The row's width is known only after the scene has been laid out, and the chips are chosen
    // from it, so the test waits for it before looking at them.
    QTRY_VERIFY(fixture.bar->presetRowWidth() > 0);
    QVERIFY(screen.find(u"maskFindField"_s)->isVisible());
    QTRY_COMPARE(fixture.bar->chips().size(), 2);
    QQuickItem *first = screen.find(u"maskFindChip_0"_s);
    QQuickItem *second = screen.find(u"maskFindChip_1"_s);
    QVERIFY(first && second);
    screen.grab(u"mask_find_bar_"_s + tag);
    // The second chip must start at or after the right edge of the first.
    QVERIFY2(second->x() >= first->x() + first->width(),
             qPrintable(u"chips at %1 (%2 wide) and %3"_s.arg(first->x()).arg(first->width()).arg(second->x())));
    QCOMPARE(clippedTexts(screen.root()), QStringList());
    QCOMPARE(overlappingTexts(screen.root()).join(u"; "_s), QString());

    fixture.bar->showDetectorPrompt(u"car"_s);
    QTRY_VERIFY(screen.find(u"maskFindNeedsDownload"_s)->isVisible());
    QVERIFY(!screen.find(u"maskFindField"_s)->isVisible());
    screen.grab(u"mask_find_bar_download_"_s + tag);
    QCOMPARE(clippedTexts(screen.root()), QStringList());

    // The download holds until the test lets it go.
    auto release = std::make_shared<bool>(false);
    // The outer lambda passes its capture on as a parameter of the coroutine. Parameters are
    // copied into the coroutine's frame and live as long as it does, while captures live in the
    // lambda object, which may be replaced during the download.
    fixture.installer = [release](std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback progress) {
        return [](std::shared_ptr<bool> release, SamInstallProgressCallback progress) -> QCoro::Task<void> {
            progress({SamInstallPhase::Downloading, 120 * 1048576LL, 448 * 1048576LL});
            // Waiting in short sleeps keeps the event loop running, so the screen can draw the
            // progress and the test can look at it.
            while (!*release) {
                auto waiting = QCoro::sleepFor(std::chrono::milliseconds(10));
                co_await std::move(waiting);
            }
            // Ending as a cancel installs nothing, so the bar returns to the download offer, which
            // the last wait checks.
            throw SamInstallCancelled();
        }(release, std::move(progress));
    };
    // Kept, not awaited: the checks below need the download still in progress.
    auto installing = fixture.bar->installDetector();
    QTRY_VERIFY(screen.find(u"maskFindInstallText"_s)->isVisible());
    QCOMPARE(screen.find(u"maskFindInstallText"_s)->property("text").toString(),
             t(u"mask_editor_downloading_mb"_s, {{u"received"_s, u"120"_s}, {u"total"_s, u"448"_s}}));
    screen.grab(u"mask_find_bar_installing_"_s + tag);
    QCOMPARE(clippedTexts(screen.root()), QStringList());
    *release = true;
    // Awaited after the release, so the coroutine is finished before the fixture it uses is
    // destroyed.
    awaitTask(std::move(installing));
    QTRY_VERIFY(screen.find(u"maskFindNeedsDownload"_s)->isVisible());
    Translations::instance().setLocale(u"en-US"_s);
}

QTEST_MAIN(TestMaskFindBar)
#include "tst_mask_find_bar.moc"
