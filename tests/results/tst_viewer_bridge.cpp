// The viewer page's bridge without a web view: names the page supplies, addresses it may open,
// scripts built from page or user values, forwarded keys, thumbnails, and save and export into
// targets the studio holds.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "results/qwil_service.h"
#include "results/viewer_bridge.h"
#include "results/viewer_file_source.h"
#include "results/viewer_file_transfer.h"
#include "results/viewer_key_forwarder.h"
#include "results/viewer_page_controller.h"
#include "results/viewer_scripts.h"
#include "results/viewer_thumbnails.h"
#include "core/translations.h"
#include "system/tool_paths.h"
#include "viewer_fakes.h"
#include "test_commands.h"
#include "required_tools.h"
#include "full_drive.h"


#include <cerrno>
#include <cstring>

using zorv::test::testCommands;


using namespace zorv;
using zorv::test::FakeViewerStudio;
using zorv::test::FileSizeLimit;
using zorv::test::SmallDrive;
using zorv::test::mountSmallDriveForRow;

namespace {

// A file that cannot be opened reads as "<missing>", so a comparison with the expected contents
// fails with a telling value and a lost file is not mistaken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Makes the parent folders first, so a test can name a deep path such as "colmap/input/a.jpg" in a
// fresh temporary folder. Contents already there are replaced, since WriteOnly truncates. The
// QVERIFY marks the running test as failed but returns from this helper, not from its caller.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed by its destructor on return, so the bytes are flushed before the caller
    // reads them back. The number of bytes written is not checked.
    file.write(bytes);
}

// Spins an event loop until the coroutine ends and hands back its result, so a test can use a
// bridge call like a plain function. A task that waits for something must have that something
// arranged first, or this does not return. The task is moved because QCoro tasks cannot be copied.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Bytes whose value depends on their place, so a lost, repeated or swapped chunk changes the
// contents. i * 7 alone repeats after 256 bytes, and chunks of 1048576 bytes, a multiple of 256,
// would then all look the same. The i / 1000 term tells them apart: byte 0 is 0, while byte
// 1048576 is 0 + 1048, which the mask brings to 24.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 1000) & 0xff);
    return bytes;
}

// The text form in which the page sends its chunks and in which the image handlers answer, so it
// serves both to build calls and to check results.
QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Files in `folder` other than `keep`: what a failed write left behind.
QStringList strayFiles(const QString &folder, const QStringList &keep)
{
    // Hidden entries are asked for too, since a temporary file may have a name that starts with a
    // dot and entryList leaves those out by default.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // A name in `keep` that is not in the folder is passed over, so an empty result does not prove
    // that the kept files exist; the tests read their contents separately.
    for (const QString &name : keep)
        names.removeAll(name);
    return names;
}

// A project folder with "output/<result>" and a bridge on it whose dialogs answer `target`.
struct BridgeFixture {
    // Declared first and so destroyed last: the folder is removed from disk after the bridge and
    // the studio are gone.
    QTemporaryDir dir;
    QString output;
    // Must stand before the references below. Members are initialised in the order of their
    // declaration, and those references bind to fields of this object.
    std::shared_ptr<FakeViewerStudio> studio = std::make_shared<FakeViewerStudio>();
    // An alias of the fake studio's own field, not a copy: assigning f.target between two calls
    // changes what the next dialog answers, and clearing it plays a cancelled dialog.
    QString &target = studio->target;
    QList<ViewerEditedExport> &recorded = studio->recorded;
    int &treeReloads = studio->treeReloads;
    QStringList &proposed = studio->proposed;  // the dialog's suggested name and starting folder, per dialog
    // Held by pointer because it can be built only once the constructor has settled `output`. As
    // the last member it is destroyed first, while the studio whose raw pointer it was given is
    // still alive.
    std::unique_ptr<ViewerBridge> bridge;

    // Without a folder, "output" is made inside the temporary folder. A folder passed in is used
    // as it stands and is not created, which lets a test view a result whose folder is gone. In
    // neither case is the viewed file itself written; tests that need it on disk write it
    // themselves.
    explicit BridgeFixture(const QString &viewed = QStringLiteral("result.ply"), const QString &folder = {})
    {
        output = folder.isEmpty() ? QDir(dir.path()).filePath(QStringLiteral("output")) : folder;
        QDir().mkpath(folder.isEmpty() ? output : dir.path());
        // The fake studio is handed over twice, as the raw pointer that answers the dialogs and as
        // the shared studio that receives records, reloads and launches.
        bridge = std::make_unique<ViewerBridge>(output, viewed, testCommands(), studio.get(), studio);
    }

    // Takes the path of a call from the page: a handler's name and its arguments go in, and the
    // answer is waited for. `ok` tells whether the call itself went through, while a refusal by
    // the handler shows in `value`, as false or null.
    ViewerBridge::Answer call(const QString &name, const QVariantList &args)
    {
        return await(bridge->handle(name, args));
    }

    // A whole export of `bytes` in chunks of `chunkSize`; the answer of finalize.
    bool exportBytes(const QByteArray &bytes, qsizetype chunkSize)
    {
        // Rounds up, so 2500 bytes in chunks of 1000 give (2500 + 999) / 1000 = 3. Zero bytes
        // would give 0 chunks; the maximum raises that to one, which is then sent empty.
        const qint64 chunks = std::max<qint64>(1, (bytes.size() + chunkSize - 1) / chunkSize);
        // The chunk count and the total size are declared up front and the chunks must match them.
        // A refusal, such as a cancelled dialog or a declined replace, ends the export here before
        // a chunk is sent.
        if (call(QStringLiteral("prepareHostExportHandler"), {QStringLiteral("x.ply"), QStringLiteral("ply"), chunks, bytes.size()}).value != true)
            return false;
        for (qint64 i = 0; i < chunks; ++i) {
            // mid() stops at the end of the data, so the last chunk may be shorter: with 2500
            // bytes, chunk 2 starts at 2000 and holds 500.
            if (call(QStringLiteral("exportChunkHandler"), {i, base64(bytes.mid(i * chunkSize, chunkSize))}).value != true)
                return false;
        }
        // An export is closed by a call of its own, unlike a save, whose last chunk carries a
        // flag.
        return call(QStringLiteral("finalizeExportHandler"), {}).value == true;
    }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in "_data" fills
// the table for the slot of the same name without the ending, which then runs once per row and
// reads the row with QFETCH; column names and types must match between the two. State is built
// anew inside each test, so rows do not depend on one another; the one thing shared across them,
// the language, is set back in cleanup().
class TestViewerBridge : public QObject
{
    Q_OBJECT

private slots:
    void pageNamesStayInsideTheirFolder_data();
    void pageNamesStayInsideTheirFolder();
    void readColmapImagePrefersInputAndRefusesEscapes();
    void onlyWebAddressesOpenOutside_data();
    void onlyWebAddressesOpenOutside();
    void scriptValuesCannotBreakOutOfTheirLiteral_data();
    void scriptValuesCannotBreakOutOfTheirLiteral();
    void keyUpsAreNeverDropped();
    void keyGateAndHeldKeys();
    void onlyTheViewerPageIsTrusted_data();
    void onlyTheViewerPageIsTrusted();
    void callsFromAnotherPageAreNotAnswered();
    void resultAddressIsNamedToTheViewerPageAlone_data();
    void resultAddressIsNamedToTheViewerPageAlone();
    void fileAddressCarriesTokenAndEncodedName_data();
    void fileAddressCarriesTokenAndEncodedName();
    void saveWritesChunksAndReplacesTheTarget();
    void failedTransfersLeaveTheOldFile_data();
    void failedTransfersLeaveTheOldFile();
    void answersThatCannotBeWrittenAreTold_data();
    void answersThatCannotBeWrittenAreTold();
    void aFileThatIsThereIsReplacedOnlyWhenConfirmed_data();
    void aFileThatIsThereIsReplacedOnlyWhenConfirmed();
    void theDialogsAnswerIsTheFileItNames_data();
    void theDialogsAnswerIsTheFileItNames();
    void aTransferStartedOverAnotherEndsIt();
    void pageEventsSetTheStateTheScreenShows();
    void failedWritesSayWhyInTheStudiosLanguage_data();
    void failedWritesSayWhyInTheStudiosLanguage();
    void cleanup();
    void dialogsProposeANameAndAWritableFolder_data();
    void dialogsProposeANameAndAWritableFolder();
    void chunkWithoutPreparedExportWritesNothing();
    void exportIsRecordedOnlyForPlyInTheViewedFolder_data();
    void exportIsRecordedOnlyForPlyInTheViewedFolder();
    void thumbnailsAreMadeWholeOrNotAtAll();
    void thumbnailsInAnyFolderName_data();
    void thumbnailsInAnyFolderName();
};

// The backslash rows expect a backslash to separate folders just as a slash does, even on systems
// where it is an ordinary character in a file name. "cam1/../../secret.txt" goes one folder down
// and two up, so it ends beside the folder although it starts inside it.
void TestViewerBridge::pageNamesStayInsideTheirFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowed");
    QTest::addRow("plain name") << "frame_001.jpg" << true;
    QTest::addRow("sub-folder") << "cam1/frame_001.jpg" << true;
    QTest::addRow("backslash sub-folder") << "cam1\\frame_001.jpg" << true;
    QTest::addRow("parent") << "../secret.txt" << false;
    QTest::addRow("parent after a folder") << "cam1/../../secret.txt" << false;
    QTest::addRow("backslash parent") << "..\\secret.txt" << false;
    QTest::addRow("absolute") << "/etc/passwd" << false;
    QTest::addRow("drive letter") << "C:secret.txt" << false;
    QTest::addRow("dot") << "." << false;
    // This name has no ".." and looks harmless as text. It is refused because "link" is a symbolic
    // link to the parent folder, so the resolved file lies outside.
    QTest::addRow("link out of the folder") << "link/secret.txt" << false;
}

void TestViewerBridge::pageNamesStayInsideTheirFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("thumbs"));
    QDir().mkpath(folder);
    // The file exists, so "../secret.txt" and "link/secret.txt" lead to something real and their
    // refusal cannot be put down to a missing file. The frames of the allowed rows are not
    // created: a contained name gets a path whether or not the file is there.
    writeFile(dir.filePath(QStringLiteral("secret.txt")), "secret");
    QFile::link(dir.path(), QDir(folder).filePath(QStringLiteral("link")));
    const QString path = ViewerBridge::containedPath(folder, name);
    // An empty path is the refusal; there is no separate error value.
    QCOMPARE(!path.isEmpty(), allowed);
    // The slash is part of the comparison, since a neighbour such as "thumbs2" also starts with
    // the folder's name.
    if (allowed)
        QVERIFY(path.startsWith(folder + u'/'));
}

// Each file's contents name the place it lies in, so the decoded answer shows which folder was
// read, not merely that some file was found.
void TestViewerBridge::readColmapImagePrefersInputAndRefusesEscapes()
{
    BridgeFixture f;
    const QDir project(f.dir.path());
    writeFile(project.filePath(QStringLiteral("colmap/input/a.jpg")), "input");
    writeFile(project.filePath(QStringLiteral("colmap/images/a.jpg")), "images");
    writeFile(project.filePath(QStringLiteral("colmap/images/b.jpg")), "only images");
    writeFile(project.filePath(QStringLiteral(".thumbnails/a.jpg")), "thumb");
    writeFile(project.filePath(QStringLiteral("colmap/secret.txt")), "secret");

    // "a.jpg" lies in both folders and the one in "input" wins; "b.jpg" lies only in "images" and
    // is found there as the second choice.
    QCOMPARE(f.call(QStringLiteral("readColmapImage"), {QStringLiteral("a.jpg")}).value.toString(), base64("input"));
    QCOMPARE(f.call(QStringLiteral("readColmapImage"), {QStringLiteral("b.jpg")}).value.toString(), base64("only images"));
    QCOMPARE(f.call(QStringLiteral("readColmapThumbnail"), {QStringLiteral("a.jpg")}).value.toString(), base64("thumb"));
    // Names that climb out answer null, like a missing file.
    for (const QString &handler : {QStringLiteral("readColmapImage"), QStringLiteral("readColmapThumbnail")}) {
        // Each handler meets a name that would reach the real secret. From "colmap/input",
        // "../secret.txt" is colmap/secret.txt; from ".thumbnails", "../colmap/secret.txt" is that
        // same file. The empty name must not resolve to the folder itself.
        for (const QString &name : {QStringLiteral("../secret.txt"), QStringLiteral("../colmap/secret.txt"), QStringLiteral("missing.jpg"), QString()}) {
            const auto answer = f.call(handler, {name});
            // The call still counts as answered (ok is true) with a null value, so the page can
            // treat a refused name and an absent image alike.
            QVERIFY2(answer.ok && answer.value.isNull(), qPrintable(handler + u' ' + name));
        }
    }
}

void TestViewerBridge::onlyWebAddressesOpenOutside_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::addRow("https") << "https://example.com/help" << true;
    QTest::addRow("http") << "http://example.com" << true;
    QTest::addRow("upper-case scheme") << "HTTPS://example.com" << true;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("javascript") << "javascript:alert(1)" << false;
    QTest::addRow("custom scheme") << "ms-settings:privacy" << false;
    QTest::addRow("relative") << "/etc/passwd" << false;
    QTest::addRow("no host") << "http:///x" << false;
}

void TestViewerBridge::onlyWebAddressesOpenOutside()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    auto studio = std::make_shared<FakeViewerStudio>();
    // A reference into the studio, so it shows the addresses the bridge hands over during the call
    // below. It must be taken before the call only for reading's sake; the list is not copied.
    const QList<QUrl> &launched = studio->launched;
    ViewerBridge bridge(QDir::tempPath(), QStringLiteral("r.ply"), testCommands(), /*dialogs=*/nullptr, studio);
    const auto answer = await(bridge.handle(QStringLiteral("openExternalUrl"), {address}));
    // A refused address is still answered as a call that went through. The difference shows only
    // in what was launched.
    QVERIFY(answer.ok);
    QCOMPARE(launched.size(), opened ? 1 : 0);
}

// Each label but the last holds something that could end a script string early or make it invalid
// if it were pasted in unescaped. U+2028 counts as a line break in older versions of the language
// and so could not stand in a literal there. The plain letter is the control row.
void TestViewerBridge::scriptValuesCannotBreakOutOfTheirLiteral_data()
{
    QTest::addColumn<QString>("label");
    QTest::addRow("quote") << "'";
    QTest::addRow("double quote") << "\"";
    QTest::addRow("backslash") << "\\";
    // Pasted raw into a single-quoted literal, the quote would close the string, the brackets
    // would close the call, and the assignment would run as code, with the slashes hiding the rest
    // of the line.
    QTest::addRow("closing call") << "x'}));globalThis.hacked=1;//";
    QTest::addRow("line separator") << QString(QChar(0x2028));
    QTest::addRow("new line") << "a\nb";
    QTest::addRow("letter") << "w";
}

// Each script runs in a plain script engine with stand-ins for the page objects; the value the
// page receives must be the value given, and nothing else may run.
void TestViewerBridge::scriptValuesCannotBreakOutOfTheirLiteral()
{
    QFETCH(QString, label);
    QJSEngine engine;
    engine.evaluate(QStringLiteral(
        "var received = []; var window = this;"
        "function KeyboardEvent(type, init) { this.type = type; this.init = init; }"
        "var document = { dispatchEvent: function (e) { received.push([e.type, e.init.key, e.init.code]); } };"
        "window.loadFileFromHost = function (u) { received.push(['load', u]); };"
        "window.scene = { events: { fire: function (n, v) { received.push([n, typeof v === 'string' ? v : v.text]); } } };"));
    // The four scripts are joined without a separator and run in one go, so each must be a
    // complete statement by itself. A label that broke one of them would turn up as an error or as
    // a missing entry.
    const QString scripts = ViewerScripts::keyEvent(QStringLiteral("keydown"), label) + ViewerScripts::loadFile(label)
        + ViewerScripts::progressStart(label) + ViewerScripts::progressUpdate(0.5, label);
    const QJSValue result = engine.evaluate(scripts);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    // Only the "closing call" label tries to set this name; it stays undefined as long as the
    // label is data.
    QVERIFY(engine.globalObject().property(QStringLiteral("hacked")).isUndefined());
    const QJSValue received = engine.globalObject().property(QStringLiteral("received"));
    // One entry per script, in the order they were joined: key event, file load, progress start,
    // progress update. Fewer would mean a script did not reach its target, more that something
    // extra ran.
    QCOMPARE(received.property(QStringLiteral("length")).toInt(), 4);
    QCOMPARE(received.property(0).property(1).toString(), label);
    QCOMPARE(received.property(1).property(1).toString(), label);
    QCOMPARE(received.property(2).property(1).toString(), label);
    QCOMPARE(received.property(3).property(1).toString(), label);
}

void TestViewerBridge::keyUpsAreNeverDropped()
{
    // A short tap: the key-up comes 10 ms after the key-down, inside the gate.
    ViewerKeyForwarder keys;
    // The arguments are the kind, the key's label, whether the press is an automatic repeat, and
    // the time in milliseconds. The result is the event name to send, or nothing when the key is
    // held back; value_or turns nothing into an empty string so that QCOMPARE can print it.
    QCOMPARE(keys.handle(ViewerKeyForwarder::Kind::Down, QStringLiteral("w"), false, 1000).value_or(QString()), QStringLiteral("keydown"));
    QCOMPARE(keys.handle(ViewerKeyForwarder::Kind::Up, QStringLiteral("w"), false, 1010).value_or(QString()), QStringLiteral("keyup"));
    // The forwarder's own record must follow the key-up too. A key still marked as pressed would
    // have its next key-down taken for a held key and refused.
    QVERIFY(!keys.isPressed(QStringLiteral("w")));
    // The next press of the same key passes once the gate has passed.
    QCOMPARE(keys.handle(ViewerKeyForwarder::Kind::Down, QStringLiteral("w"), false, 1100).value_or(QString()), QStringLiteral("keydown"));
    // A key-up of a key whose key-down was gated still goes through.
    QVERIFY(!keys.handle(ViewerKeyForwarder::Kind::Down, QStringLiteral("a"), false, 1110));
    // The press of "a" at 1110 was held back because "w" had gone down 10 ms earlier, so the gate
    // counts across keys and not per key. Its key-up passes although the page saw no key-down; an
    // extra key-up is harmless, a missing one would leave a key stuck.
    QCOMPARE(keys.handle(ViewerKeyForwarder::Kind::Up, QStringLiteral("a"), false, 1120).value_or(QString()), QStringLiteral("keyup"));
}

void TestViewerBridge::keyGateAndHeldKeys()
{
    ViewerKeyForwarder keys;
    // A first press at time 0 passes, so the gate must not treat its starting state as a key-down
    // that just happened.
    QCOMPARE(keys.handle(ViewerKeyForwarder::Kind::Down, QStringLiteral("ArrowLeft"), false, 0).value_or(QString()), QStringLiteral("keydown"));
    // Held: repeats and a second key-down are not forwarded.
    QVERIFY(!keys.handle(ViewerKeyForwarder::Kind::Down, QStringLiteral("ArrowLeft"), true, 500));
    // This press is not marked as a repeat and comes 600 ms after the first, far longer than the
    // 100 ms that let a press through in the test above. It is refused because the key is still
    // down.
    QVERIFY(!keys.handle(ViewerKeyForwarder::Kind::Down, QStringLiteral("ArrowLeft"), false, 600));
    QCOMPARE(keys.handle(ViewerKeyForwarder::Kind::Up, QStringLiteral("ArrowLeft"), false, 700).value_or(QString()), QStringLiteral("keyup"));
    // Keys that type nothing get a fixed name from the key code. Where there is text, the label is
    // that text with its case kept, as "W" shows.
    QCOMPARE(ViewerKeyForwarder::labelFor(Qt::Key_Left, QString()), QStringLiteral("ArrowLeft"));
    QCOMPARE(ViewerKeyForwarder::labelFor(Qt::Key_W, QStringLiteral("W")), QStringLiteral("W"));
    // Known labels map to a physical key code such as "KeyW". A label without an entry, here "x",
    // comes back unchanged; it is not built up into a code.
    QCOMPARE(ViewerScripts::keyCodeFor(QStringLiteral("W")), QStringLiteral("KeyW"));
    QCOMPARE(ViewerScripts::keyCodeFor(QStringLiteral("x")), QStringLiteral("x"));
}

// The scheme and the full path both count, while a query does not. The loopback row matters
// because results are served from such an address: being on this machine does not make a page the
// viewer.
void TestViewerBridge::onlyTheViewerPageIsTrusted_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("trusted");
    QTest::addRow("viewer page") << QUrl("qrc:/viewer/index.html") << true;
    QTest::addRow("viewer page with a query") << QUrl("qrc:/viewer/index.html?file=x.ply") << true;
    QTest::addRow("another resource") << QUrl("qrc:/viewer/other.html") << false;
    QTest::addRow("resource climbing out") << QUrl("qrc:/viewer/../assets/x.html") << false;
    QTest::addRow("web page") << QUrl("https://example.com/viewer/index.html") << false;
    QTest::addRow("loopback page") << QUrl("http://127.0.0.1:8081/viewer/index.html") << false;
    QTest::addRow("file") << QUrl("file:///viewer/index.html") << false;
}

void TestViewerBridge::onlyTheViewerPageIsTrusted()
{
    QFETCH(QUrl, url);
    QFETCH(bool, trusted);
    ViewerPageController controller(QDir::tempPath(), QStringLiteral("r.ply"), QwilService::instance(), testCommands(), /*studio=*/nullptr);
    // The same address passes two gates, which must agree: whether the view may go there, and
    // whether calls are accepted once it is the current page.
    QCOMPARE(controller.acceptNavigation(url, true), trusted);
    controller.setCurrentUrl(url);
    QCOMPARE(controller.bridge()->isPageTrusted(), trusted);
}

// The script judges by the page's protocol and path together. Three of the refused rows have the
// viewer's very path, so a check of the path alone would let them through.
void TestViewerBridge::resultAddressIsNamedToTheViewerPageAlone_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("named");
    QTest::addRow("viewer page") << "qrc:" << "/viewer/index.html" << true;
    QTest::addRow("another resource") << "qrc:" << "/viewer/other.html" << false;
    QTest::addRow("web page with the same path") << "https:" << "/viewer/index.html" << false;
    QTest::addRow("loopback page") << "http:" << "/viewer/index.html" << false;
    QTest::addRow("file") << "file:" << "/viewer/index.html" << false;
}

// The document-creation script runs in every document the view makes; the address, which holds
// the server's token, is handed to the viewer page alone. It is part of the script only once the
// file source is known, and a new source replaces the script.
void TestViewerBridge::resultAddressIsNamedToTheViewerPageAlone()
{
    QFETCH(QString, protocol);
    QFETCH(QString, path);
    QFETCH(bool, named);
    ViewerPageController controller(QDir::tempPath(), QStringLiteral("r.qwil"), QwilService::instance(), testCommands(), /*studio=*/nullptr);
    // Before the server's address is known there is no result to name, so the script must not
    // mention it, not even with an empty value.
    QVERIFY(!controller.bridgeScript().contains(QLatin1String("hostInitialFile")));
    // The spy is set up before the source is given; a signal sent earlier would not be counted.
    QSignalSpy changed(&controller, &ViewerPageController::bridgeScriptChanged);
    controller.setFileSource({QUrl(QStringLiteral("http://127.0.0.1:8081/")), QStringLiteral("tok")});
    QCOMPARE(changed.size(), 1);
    const QString address = controller.resultUrl().toString(QUrl::FullyEncoded);
    // "r.qwil" is served under the name "r.ply", with the token as the folder. The base address
    // ends in a slash here and does not in the address test further down; neither may lead to a
    // doubled or a missing slash.
    QCOMPARE(address, QStringLiteral("http://127.0.0.1:8081/tok/r.ply"));
    QVERIFY(controller.bridgeScript().contains(ViewerScripts::initialFile(address)));

    QJSEngine engine;
    // Makes `window` the global object, as in a browser, so that a value the script sets on window
    // can be read back below as a global property.
    engine.globalObject().setProperty(QStringLiteral("window"), engine.globalObject());
    QJSValue location = engine.newObject();
    location.setProperty(QStringLiteral("protocol"), protocol);
    location.setProperty(QStringLiteral("pathname"), path);
    engine.globalObject().setProperty(QStringLiteral("location"), location);
    // Only this part is run, since the check above has shown that the bridge script contains it
    // word for word. The page is imitated by the `location` object alone.
    const QJSValue result = engine.evaluate(ViewerScripts::initialFile(address));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    const QJSValue given = engine.globalObject().property(QStringLiteral("hostInitialFile"));
    // On other pages the name must be absent, not empty, since even its presence would show that a
    // host is there.
    QCOMPARE(given.isUndefined(), !named);
    if (named)
        QCOMPARE(given.toString(), address);
}

// The web address is set as the current page for call 1 and the viewer page for call 2, so the
// bridge judges each call by the page shown when it is made.
void TestViewerBridge::callsFromAnotherPageAreNotAnswered()
{
    ViewerPageController controller(QDir::tempPath(), QStringLiteral("r.ply"), QwilService::instance(), testCommands(), /*studio=*/nullptr);
    QSignalSpy answers(controller.bridge(), &ViewerBridge::answered);
    controller.setCurrentUrl(QUrl(QStringLiteral("https://example.com/")));
    controller.bridge()->call(1, QStringLiteral("getLocale"), {});
    controller.setCurrentUrl(ViewerPageController::viewerPageUrl());
    controller.bridge()->call(2, QStringLiteral("getLocale"), {});
    // Waits in the event loop, since answers arrive later through a signal. The signal carries the
    // call's number first and its success second. That the one answer bears number 2 shows that
    // call 1 was dropped without even a refusal.
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toInt(), 2);
    QCOMPARE(answers.at(0).at(1).toBool(), true);
}

// The name must survive as a single path segment. An unencoded "#" would start a fragment and cut
// the name short, an unencoded "/" would split it in two, and "é" becomes its two UTF-8 bytes,
// %C3%A9. Scrambled results are addressed by their plain name: "scene.qwil" and "scene.QWIL.ply"
// both become "scene.ply", whatever the case of the ending.
void TestViewerBridge::fileAddressCarriesTokenAndEncodedName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::addRow("plain") << "result.ply" << "http://127.0.0.1:40123/t0k/result.ply";
    QTest::addRow("space and letters") << "my résult #1.ply" << "http://127.0.0.1:40123/t0k/my%20r%C3%A9sult%20%231.ply";
    QTest::addRow("scrambled") << "scene.qwil" << "http://127.0.0.1:40123/t0k/scene.ply";
    QTest::addRow("scrambled ply in capitals") << "scene.QWIL.ply" << "http://127.0.0.1:40123/t0k/scene.ply";
    QTest::addRow("slash stays in the name") << "a/b.ply" << "http://127.0.0.1:40123/t0k/a%2Fb.ply";
}

void TestViewerBridge::fileAddressCarriesTokenAndEncodedName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    ViewerPageController controller(QDir::tempPath(), fileName, QwilService::instance(), testCommands(), /*studio=*/nullptr);
    controller.setFileSource({QUrl(QStringLiteral("http://127.0.0.1:40123")), QStringLiteral("t0k")});
    // Compared fully encoded, because the default text form of a QUrl may show some characters
    // decoded and would hide a missing escape.
    QCOMPARE(controller.resultUrl().toString(QUrl::FullyEncoded), expected);
}

void TestViewerBridge::saveWritesChunksAndReplacesTheTarget()
{
    BridgeFixture f;
    f.target = QDir(f.dir.path()).filePath(QStringLiteral("saved/copy.ply"));
    // The target exists beforehand, so the test can tell that the old contents stay until the last
    // chunk and that the user is asked about them.
    writeFile(f.target, "old contents that are longer than nothing");
    // The bridge has one job that it uses for its transfers, so it can be fetched and spied on
    // before a transfer starts.
    JobState *job = f.bridge->transferJob();
    QSignalSpy ended(job, &JobState::finished);
    // 2.5 MiB in three 1 MiB chunks; only the last carries the flag.
    const QByteArray bytes = patterned(2 * 1048576 + 524288);
    // The arguments are the page's name, the type, the number of chunks and the total of bytes.
    // The page's name is a proposal; the file written is the one the dialog answers.
    QCOMPARE(f.call(QStringLiteral("saveFile"), {QStringLiteral("copy.ply"), QStringLiteral("ply"), 3, bytes.size()}).value, QVariant(true));
    QVERIFY(job->running());
    for (int i = 0; i < 3; ++i) {
        const auto answer = f.call(QStringLiteral("transferFileChunk"), {i, base64(bytes.mid(i * 1048576, 1048576)), i == 2});
        QCOMPARE(answer.value, QVariant(true));
        if (i < 2) {
            // The chunks collected so far are kept away from the target. Writing into it directly
            // would leave neither the old nor the new file whole if the transfer broke off.
            QCOMPARE(readAll(f.target), QByteArray("old contents that are longer than nothing"));
            // The job runs on, as far as the bytes that arrived of those declared.
            QVERIFY(job->running());
            // Progress counts bytes and not chunks: of 2621440 bytes the first chunk gives 0.4 and
            // the second 0.8. By chunks it would be a third and two thirds.
            QCOMPARE(job->progress(), double((i + 1) * 1048576) / double(bytes.size()));
        }
    }
    QVERIFY(!job->running());
    QCOMPARE(job->progress(), 1.0);
    QCOMPARE(readAll(f.target), bytes);
    // The temporary file must be gone from beside the target once the transfer has succeeded.
    QCOMPARE(strayFiles(QFileInfo(f.target).absolutePath(), {QStringLiteral("copy.ply")}), QStringList());
    // The file that was there was replaced after the user said so.
    QCOMPARE(f.studio->replaceAsked, QStringList{QFileInfo(f.target).absoluteFilePath()});
    // The user is told where it went, once.
    QCOMPARE(ended.count(), 1);
    // The outcome travels as the first argument of the finished signal. Whether it was an export
    // and where it went are read from the bridge.
    const JobOutcome outcome = ended.at(0).at(0).value<JobOutcome>();
    QCOMPARE(f.bridge->transferIsExport(), false);
    QVERIFY(outcome.ok);
    QCOMPARE(f.bridge->transferTarget(), QFileInfo(f.target).absoluteFilePath());
    QCOMPARE(outcome.detail, QString());
    // A save records nothing.
    QVERIFY(f.recorded.isEmpty());
    // The project's file tree is left alone after a save, whereas a finished export reloads it.
    QCOMPARE(f.treeReloads, 0);
}

// The advice separates two kinds of failure. Where the data did not arrive as declared, trying
// again may help; where the target's folder cannot be made, another folder is needed.
void TestViewerBridge::failedTransfersLeaveTheOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<SaveAdvice>("advice");
    QTest::addRow("fewer chunks than declared") << "missing chunk" << SaveAdvice::Retry;
    QTest::addRow("more bytes than declared") << "too long" << SaveAdvice::Retry;
    QTest::addRow("chunk out of order") << "order" << SaveAdvice::Retry;
    QTest::addRow("invalid base64") << "base64" << SaveAdvice::Retry;
    QTest::addRow("save ends early") << "save early" << SaveAdvice::Retry;
    QTest::addRow("target folder cannot be made") << "no folder" << SaveAdvice::WritableFolder;
}

void TestViewerBridge::failedTransfersLeaveTheOldFile()
{
    QFETCH(QString, how);
    QFETCH(SaveAdvice, advice);
    BridgeFixture f;
    f.target = QDir(f.output).filePath(QStringLiteral("result.ply"));
    writeFile(f.target, "the viewed model");
    const QByteArray bytes = patterned(3000);
    // The declaration the rows then break: three chunks and 3000 bytes in all, which the test cuts
    // into 1000 each.
    const QVariantList prepare{QStringLiteral("result.ply"), QStringLiteral("ply"), 3, bytes.size()};
    QSignalSpy ended(f.bridge->transferJob(), &JobState::finished);
    QString failedTarget = f.target;
    // Starts as true so that a row which does not reach its final call fails the check below.
    bool finished = true;
    if (how == QLatin1String("no folder")) {
        // A folder under a file cannot be made.
        failedTarget = QDir(f.output).filePath(QStringLiteral("result.ply/inner/copy.ply"));
        // The target is changed for this one call and set back afterwards, so that the checks on
        // the old file read a path that exists. failedTarget keeps the refused path for the
        // notice.
        f.target = failedTarget;
        finished = f.call(QStringLiteral("prepareHostExportHandler"), prepare).value.toBool();
        f.target = QDir(f.output).filePath(QStringLiteral("result.ply"));
    } else if (how == QLatin1String("save early")) {
        QCOMPARE(f.call(QStringLiteral("saveFile"), prepare).value, QVariant(true));
        // The first chunk is accepted, which shows that the failure comes from the early end and
        // not from the start of the save.
        QCOMPARE(f.call(QStringLiteral("transferFileChunk"), {0, base64(bytes.left(1000)), false}).value, QVariant(true));
        // The last-chunk flag after two of three chunks.
        finished = f.call(QStringLiteral("transferFileChunk"), {1, base64(bytes.mid(1000, 1000)), true}).value.toBool();
    } else {
        // Preparing succeeds in the remaining rows; what goes wrong comes with the chunks. Their
        // single answers are not checked, since what counts is that finalize refuses and the
        // failure is reported once.
        QCOMPARE(f.call(QStringLiteral("prepareHostExportHandler"), prepare).value, QVariant(true));
        if (how == QLatin1String("missing chunk")) {
            // Two of three chunks arrive, 2000 of 3000 bytes, so the shortfall can be noticed only
            // at finalize.
            f.call(QStringLiteral("exportChunkHandler"), {0, base64(bytes.left(1000))});
            f.call(QStringLiteral("exportChunkHandler"), {1, base64(bytes.mid(1000, 1000))});
        } else if (how == QLatin1String("too long")) {
            f.call(QStringLiteral("exportChunkHandler"), {0, base64(bytes.left(1000))});
            f.call(QStringLiteral("exportChunkHandler"), {1, base64(bytes.mid(1000, 1000))});
            // The number of chunks is right, but five extra bytes bring the total to 3005 against
            // 3000 declared.
            f.call(QStringLiteral("exportChunkHandler"), {2, base64(bytes.mid(2000) + "extra")});
        } else if (how == QLatin1String("order")) {
            f.call(QStringLiteral("exportChunkHandler"), {0, base64(bytes.left(1000))});
            // After chunk 0 the next index must be 1. Sending chunk 1 afterwards does not mend the
            // transfer, even though all the bytes have then been sent once.
            f.call(QStringLiteral("exportChunkHandler"), {2, base64(bytes.mid(2000))});
            f.call(QStringLiteral("exportChunkHandler"), {1, base64(bytes.mid(1000, 1000))});
        } else if (how == QLatin1String("base64")) {
            // "*" and "!" do not belong to the base64 alphabet. A lenient decoder would skip them
            // and yield wrong bytes, so the chunk has to be refused as a whole.
            f.call(QStringLiteral("exportChunkHandler"), {0, QStringLiteral("not*base64!")});
        }
        finished = f.call(QStringLiteral("finalizeExportHandler"), {}).value.toBool();
    }
    QVERIFY(!finished);
    QCOMPARE(readAll(f.target), QByteArray("the viewed model"));
    // Nothing may remain of the part that was received, hidden files included.
    QCOMPARE(strayFiles(f.output, {QStringLiteral("result.ply")}), QStringList());
    QVERIFY(f.recorded.isEmpty());
    // The failure is reported once, for the chosen target, with a reason.
    QCOMPARE(ended.count(), 1);
    const JobOutcome outcome = ended.at(0).at(0).value<JobOutcome>();
    // The one row that goes through saveFile is a save; the others are exports, and the wording of
    // the notice depends on this.
    QCOMPARE(f.bridge->transferIsExport(), how != QLatin1String("save early"));
    QCOMPARE(outcome.ok, false);
    QCOMPARE(f.bridge->transferTarget(), failedTarget);
    QVERIFY(!outcome.detail.isEmpty());
    // What the screen shows of the job is the notice the user reads.
    QCOMPARE(f.bridge->transferJob()->errorText(),
             ViewerBridge::transferNotice(f.bridge->transferIsExport(), /*ok=*/false, failedTarget, outcome.detail, advice));
    QVERIFY(!f.bridge->transferJob()->running());
}

// A dialog answer that names nothing the studio can write (a folder without a name, a folder that
// cannot be made, one nobody may write into) ends the save at once with the reason on screen; nothing
// is written and no replace is asked.
void TestViewerBridge::answersThatCannotBeWrittenAreTold_data()
{
    // A relative answer is joined to the fixture's temporary folder and not to its "output"
    // folder, hence the leading "output" in the rows.
    QTest::addColumn<QString>("answer");  // "output/..." inside the fixture, or an absolute path
    QTest::addColumn<QString>("reasonKey");
    QTest::addColumn<SaveAdvice>("advice");
    QTest::addRow("the folder itself, no name") << "output" << "save_no_file_name" << SaveAdvice::FileName;
    QTest::addRow("a folder under a file") << "output/result.ply/inner/copy.ply" << "save_folder_not_made"
                                           << SaveAdvice::WritableFolder;
    // sysfs takes no new files, not even from an administrator.
    QTest::addRow("a folder nobody may write into") << "/sys/zorv-copy.ply" << "save_folder_not_writable"
                                                    << SaveAdvice::WritableFolder;
}

void TestViewerBridge::answersThatCannotBeWrittenAreTold()
{
    QFETCH(QString, answer);
    QFETCH(QString, reasonKey);
    QFETCH(SaveAdvice, advice);
    // The absolute row needs /sys to be a folder; on a system without it the row is skipped, as it
    // would otherwise test a folder that is missing and not one that is closed to writing.
    if (answer.startsWith(u'/') && !QFileInfo(QFileInfo(answer).absolutePath()).isDir())
        QSKIP("no sysfs on this system");
    // Saves and exports must give the same reason for the same answer, each worded as its own
    // kind, so both run on a fresh fixture.
    for (const bool isExport : {false, true}) {
        BridgeFixture f;
        // Also the obstacle for the second row: because result.ply is a file, "result.ply/inner"
        // cannot be made as a folder.
        writeFile(QDir(f.output).filePath(QStringLiteral("result.ply")), "the viewed model");
        f.target = answer.startsWith(u'/') ? answer : QDir(f.dir.path()).filePath(answer);
        QSignalSpy ended(f.bridge->transferJob(), &JobState::finished);
        const QString call = isExport ? QStringLiteral("prepareHostExportHandler") : QStringLiteral("saveFile");
        // The call that opens the dialog already answers false, so the page learns of the refusal
        // before it sends any data.
        QCOMPARE(f.call(call, {QStringLiteral("copy.ply"), QStringLiteral("ply"), 1, 5}).value, QVariant(false));
        QCOMPARE(ended.count(), 1);
        const JobOutcome outcome = ended.at(0).at(0).value<JobOutcome>();
        QVERIFY(!outcome.ok);
        // The reason names the folder; the system's own words follow where it gives some.
        const QFileInfo target(f.target);
        // All three placeholders are supplied, whichever of them the text of the row uses. The
        // system's reason is left empty because its wording varies, which is why the detail is
        // compared by its beginning.
        const QString expected = Translations::text(reasonKey, {{QStringLiteral("path"), target.absoluteFilePath()},
                                                                {QStringLiteral("folder"), target.absolutePath()},
                                                                {QStringLiteral("reason"), QString()}});
        QVERIFY2(outcome.detail.startsWith(expected), qPrintable(outcome.detail + QStringLiteral(" | ") + expected));
        QCOMPARE(outcome.userMessage,
                 ViewerBridge::transferNotice(isExport, /*ok=*/false, f.bridge->transferTarget(), outcome.detail, advice));
        QVERIFY(f.studio->replaceAsked.isEmpty());
        QCOMPARE(readAll(QDir(f.output).filePath(QStringLiteral("result.ply"))), QByteArray("the viewed model"));
        QCOMPARE(strayFiles(f.output, {QStringLiteral("result.ply")}), QStringList());
        // The page's chunks land nowhere.
        QCOMPARE(f.call(QStringLiteral("transferFileChunk"), {0, base64("bytes"), true}).value, QVariant(false));
    }
}

void TestViewerBridge::aFileThatIsThereIsReplacedOnlyWhenConfirmed_data()
{
    QTest::addColumn<bool>("isExport");
    QTest::addColumn<bool>("replace");
    QTest::addRow("save, declined") << false << false;
    QTest::addRow("save, confirmed") << false << true;
    QTest::addRow("export, declined") << true << false;
    QTest::addRow("export, confirmed") << true << true;
}

void TestViewerBridge::aFileThatIsThereIsReplacedOnlyWhenConfirmed()
{
    QFETCH(bool, isExport);
    QFETCH(bool, replace);
    BridgeFixture f;
    f.target = QDir(f.dir.path()).filePath(QStringLiteral("elsewhere/mine.ply"));
    writeFile(f.target, "the user's own file");
    // What the fake studio answers when it is asked whether the existing file may be replaced.
    f.studio->replace = replace;
    QSignalSpy ended(f.bridge->transferJob(), &JobState::finished);
    const QByteArray bytes = patterned(1500);
    bool written = false;
    if (isExport) {
        // 1500 bytes go as two chunks of the export, 1000 and 500, while the save below sends them
        // as one.
        written = f.exportBytes(bytes, 1000);
    } else {
        // After a declined replace saveFile answers false, and the && then keeps the chunk from
        // being sent.
        written = f.call(QStringLiteral("saveFile"), {QStringLiteral("mine.ply"), QStringLiteral("ply"), 1, bytes.size()}).value == true
               && f.call(QStringLiteral("transferFileChunk"), {0, base64(bytes), true}).value == true;
    }
    // Asked once per transfer, with the absolute path of the file, whatever the answer will be.
    QCOMPARE(f.studio->replaceAsked, QStringList{QFileInfo(f.target).absoluteFilePath()});
    QCOMPARE(written, replace);
    QCOMPARE(readAll(f.target), replace ? bytes : QByteArray("the user's own file"));
    // A declined replace is the user's own choice, like a cancel: nothing to tell.
    QCOMPARE(ended.count(), replace ? 1 : 0);
}

// The screen hands the page's controller what the dialog answered: a file address, or the bare
// path Qt's dialog gives a name confirmed with Return; either names the file, and nothing cancels.
void TestViewerBridge::theDialogsAnswerIsTheFileItNames_data()
{
    QTest::addColumn<QUrl>("answer");
    QTest::addColumn<QString>("path");
    QTest::addRow("a file address") << QUrl::fromLocalFile(QStringLiteral("/tmp/models/mine.ply")) << "/tmp/models/mine.ply";
    // This address has no scheme, so QUrl does not see a local file in it and toLocalFile() would
    // give an empty string, which is how a cancel looks. The path itself has to be used.
    QTest::addRow("a bare path") << QUrl(QStringLiteral("/tmp/models/mine")) << "/tmp/models/mine";
    QTest::addRow("nothing: cancelled") << QUrl() << "";
}

void TestViewerBridge::theDialogsAnswerIsTheFileItNames()
{
    QFETCH(QUrl, answer);
    QFETCH(QString, path);
    ViewerPageController controller(QDir::tempPath(), QStringLiteral("x.ply"), QwilService::instance(), testCommands(),
                                    /*studio=*/nullptr);
    QSignalSpy asked(&controller, &ViewerPageController::fileDialogRequested);
    // The coroutine runs up to the point where it needs the dialog's answer, so the request has
    // been sent by the time this returns. The task must be kept, since its result is collected
    // below.
    QCoro::Task<QString> chosen = controller.chooseSaveFile(QStringLiteral("Save"), QStringLiteral("x.ply"), QDir::tempPath());
    QCOMPARE(asked.count(), 1);
    // The request's number comes from the signal and ties this answer to its question. The answer
    // has to be given before the task is awaited, because nothing else here would end the wait.
    controller.answerFileDialog(asked.at(0).at(0).toInt(), answer);
    QCOMPARE(await(std::move(chosen)), path);
}

// The page starts a save while its export still runs: the export is ended as failed (the user is
// told it was not written, once) and the save that replaced it is written.
void TestViewerBridge::aTransferStartedOverAnotherEndsIt()
{
    BridgeFixture f;
    f.target = QDir(f.output).filePath(QStringLiteral("edited.ply"));
    QSignalSpy ended(f.bridge->transferJob(), &JobState::finished);
    const QByteArray bytes = patterned(2000);
    QCOMPARE(f.call(QStringLiteral("prepareHostExportHandler"), {QStringLiteral("x.ply"), QStringLiteral("ply"), 2, bytes.size()}).value,
             QVariant(true));
    QCOMPARE(f.call(QStringLiteral("exportChunkHandler"), {0, base64(bytes.left(1000))}).value, QVariant(true));
    // One of two chunks is in, so the export is still open when the save below arrives.
    QCOMPARE(ended.count(), 0);

    // Taken before the next line, because f.target is about to name the save's file and the
    // export's notice must still name its own.
    const QString exportTarget = QFileInfo(f.target).absoluteFilePath();
    f.target = QDir(f.output).filePath(QStringLiteral("copy.ply"));
    QCOMPARE(f.call(QStringLiteral("saveFile"), {QStringLiteral("copy.ply"), QStringLiteral("ply"), 1, bytes.size()}).value, QVariant(true));
    // The export is ended by the start of the save itself, not later by a chunk or a finalize that
    // fails.
    QCOMPARE(ended.count(), 1);
    const JobOutcome replaced = ended.at(0).at(0).value<JobOutcome>();
    QVERIFY(!replaced.ok);
    QCOMPARE(replaced.userMessage, ViewerBridge::transferNotice(/*isExport=*/true, /*ok=*/false, exportTarget, replaced.detail));
    // Both transfers share one job object, so running here means the save that took the export's
    // place.
    QVERIFY(f.bridge->transferJob()->running());
    // The export's chunks no longer land anywhere.
    QCOMPARE(f.call(QStringLiteral("exportChunkHandler"), {1, base64(bytes.mid(1000))}).value, QVariant(false));
    QVERIFY(!QFile::exists(exportTarget));

    QCOMPARE(f.call(QStringLiteral("transferFileChunk"), {0, base64(bytes), true}).value, QVariant(true));
    // The second signal belongs to the save. Had the refused chunk above been reported as another
    // failure, the count would be 3.
    QCOMPARE(ended.count(), 2);
    QVERIFY(ended.at(1).at(0).value<JobOutcome>().ok);
    QCOMPARE(readAll(f.target), bytes);
    QCOMPARE(strayFiles(f.output, {QStringLiteral("copy.ply")}), QStringList());
    // The export did not complete and a save is not recorded, so there is nothing to show as an
    // edited version.
    QVERIFY(f.recorded.isEmpty());
}

// A save and an export propose different names from the same page name: the export adds "_edited",
// while the save keeps the name unless it is that of the viewed result. Then "_copy" is added and
// a number counts up past files already there: with "garden_copy.ply" and "garden_copy_2.ply"
// taken, the proposal is "garden_copy_3.ply".
void TestViewerBridge::dialogsProposeANameAndAWritableFolder_data()
{
    QTest::addColumn<QString>("viewed");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<QString>("pageName");
    QTest::addColumn<QString>("saveName");
    QTest::addColumn<QString>("exportName");
    QTest::addColumn<QStringList>("alsoThere");  // other files in the result's folder
    QTest::addRow("the page's own name") << "other.ply" << true << "garden.ply" << "garden.ply" << "garden_edited.ply"
                                         << QStringList();
    QTest::addRow("the viewed result's own name: a save proposes a copy") << "garden.ply" << true << "garden.ply"
                                                                          << "garden_copy.ply" << "garden_edited.ply"
                                                                          << QStringList();
    QTest::addRow("copies there already: the next free name")
        << "garden.ply" << true << "garden.ply" << "garden_copy_3.ply" << "garden_edited.ply"
        << QStringList{"garden_copy.ply", "garden_copy_2.ply"};
    QTest::addRow("a page name with a path keeps its last part") << "garden.ply" << true << "a\\b/garden 2.ply"
                                                                 << "garden 2.ply" << "garden 2_edited.ply" << QStringList();
    QTest::addRow("no page name: the scrambled result's plain name") << "garden.qwil" << true << ""
                                                                     << "garden.ply" << "garden_edited.ply" << QStringList();
    QTest::addRow("the result's folder is gone: another folder") << "garden.ply" << false << "garden.ply"
                                                                 << "garden.ply" << "garden_edited.ply" << QStringList();
}

void TestViewerBridge::dialogsProposeANameAndAWritableFolder()
{
    QFETCH(QString, viewed);
    QFETCH(bool, folderExists);
    QFETCH(QString, pageName);
    QFETCH(QString, saveName);
    QFETCH(QString, exportName);
    QFETCH(QStringList, alsoThere);
    QTemporaryDir root;
    // In the rows where the folder is gone its parent is missing too, so going up a single level
    // would not find a usable folder.
    const QString folder = QDir(root.path()).filePath(folderExists ? QStringLiteral("output") : QStringLiteral("gone/output"));
    if (folderExists) {
        QVERIFY(QDir().mkpath(folder));
        writeFile(QDir(folder).filePath(viewed), "the viewed model");
        for (const QString &name : alsoThere)
            writeFile(QDir(folder).filePath(name), "a copy");
    }
    BridgeFixture f(viewed, folder);
    f.target.clear();  // the user cancels: only the proposals matter here
    QCOMPARE(f.call(QStringLiteral("saveFile"), {pageName, QStringLiteral("ply"), 1, 10}).value, QVariant(false));
    QCOMPARE(f.call(QStringLiteral("prepareHostExportHandler"), {pageName, QStringLiteral("ply"), 1, 10}).value, QVariant(false));
    // Each dialog adds two entries, the name and then the starting folder: the save's are at 0 and
    // 1, the export's at 2 and 3.
    QCOMPARE(f.proposed.size(), 4);
    QCOMPARE(f.proposed.at(0), saveName);
    QCOMPARE(f.proposed.at(2), exportName);
    for (const QString &startIn : {f.proposed.at(1), f.proposed.at(3)}) {
        if (folderExists) {
            QCOMPARE(startIn, QFileInfo(folder).absoluteFilePath());
        } else {
            // Which folder is offered instead is left open. It must exist and be writable, so that
            // confirming the proposal can succeed.
            QVERIFY(startIn != folder);
            QVERIFY2(QFileInfo(startIn).isDir() && QFileInfo(startIn).isWritable(), qPrintable(startIn));
        }
    }
}

// Covers calls that come without a transfer to belong to, at first on a fresh bridge and then
// after a cancelled dialog. Each is answered with false, so the page is told instead of left
// waiting.
void TestViewerBridge::chunkWithoutPreparedExportWritesNothing()
{
    BridgeFixture f;
    QCOMPARE(f.call(QStringLiteral("exportChunkHandler"), {0, base64("bytes")}).value, QVariant(false));
    QCOMPARE(f.call(QStringLiteral("transferFileChunk"), {0, base64("bytes"), true}).value, QVariant(false));
    QCOMPARE(f.call(QStringLiteral("finalizeExportHandler"), {}).value, QVariant(false));
    // The old page-named target form: a path as the first argument is not an index.
    QCOMPARE(f.call(QStringLiteral("transferFileChunk"), {QDir(f.output).filePath(QStringLiteral("x.ply")), base64("b"), true}).value,
             QVariant(false));
    // Checked before the dialog is tried, so the empty folder speaks for the stray chunks above,
    // including the one that named a path inside this very folder.
    QCOMPARE(QDir(f.output).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A cancelled dialog starts nothing.
    f.target.clear();
    QCOMPARE(f.call(QStringLiteral("prepareHostExportHandler"), {QStringLiteral("x.ply"), QStringLiteral("ply"), 1, 5}).value, QVariant(false));
    QCOMPARE(f.call(QStringLiteral("exportChunkHandler"), {0, base64("bytes")}).value, QVariant(false));
}

// Two conditions must both hold for a record: the file lies in the viewed result's folder, and its
// ending is ".ply" in any case. Replacing the viewed result still counts as an edited export and
// is marked as such.
void TestViewerBridge::exportIsRecordedOnlyForPlyInTheViewedFolder_data()
{
    QTest::addColumn<QString>("relativeTarget");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("replacedViewed");
    QTest::addRow("new ply beside the result") << "output/edited.ply" << true << false;
    QTest::addRow("over the viewed result") << "output/result.ply" << true << true;
    QTest::addRow("ply elsewhere") << "elsewhere/edited.ply" << false << false;
    QTest::addRow("not a ply") << "output/edited.splat" << false << false;
    QTest::addRow("upper-case ending") << "output/EDITED.PLY" << true << false;
}

void TestViewerBridge::exportIsRecordedOnlyForPlyInTheViewedFolder()
{
    QFETCH(QString, relativeTarget);
    QFETCH(bool, recorded);
    QFETCH(bool, replacedViewed);
    BridgeFixture f;
    // The viewed model is on disk in each row, so the second row replaces a real file while the
    // others leave it beside the new one.
    writeFile(QDir(f.output).filePath(QStringLiteral("result.ply")), "old model");
    f.target = QDir(f.dir.path()).filePath(relativeTarget);
    const QByteArray bytes = patterned(2500);
    QVERIFY(f.exportBytes(bytes, 1000));
    QCOMPARE(readAll(f.target), bytes);
    // The tree is reloaded once after each export, even for a file elsewhere or of another type;
    // the record is the narrower matter.
    QCOMPARE(f.treeReloads, 1);
    QCOMPARE(f.recorded.size(), recorded ? 1 : 0);
    if (recorded) {
        QCOMPARE(f.recorded.at(0).viewedName, QStringLiteral("result.ply"));
        // The record holds bare file names and not paths, which is enough because both files lie
        // in the same folder.
        QCOMPARE(f.recorded.at(0).exportedName, QFileInfo(f.target).fileName());
        QCOMPARE(f.recorded.at(0).replacedViewed, replacedViewed);
    }
}

void TestViewerBridge::thumbnailsAreMadeWholeOrNotAtAll()
{
    ZORV_REQUIRE_TOOLS("ffmpeg");
    const QString ffmpeg = ToolPaths::ffmpegPath();
    QTemporaryDir dir;
    const QDir project(dir.path());
    // Smaller than the thumbnails' width of 320, so the widths checked below also show that small
    // frames are scaled up.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QDir().mkpath(project.filePath(QStringLiteral("colmap/input/cam1")));
    QVERIFY(image.save(project.filePath(QStringLiteral("colmap/input/a.jpg"))));
    QVERIFY(image.save(project.filePath(QStringLiteral("colmap/input/cam1/b.png"))));
    // A broken frame: the whole step fails and leaves no thumbnail folder behind.
    writeFile(project.filePath(QStringLiteral("colmap/input/c.jpg")), "not an image");
    QList<std::pair<int, int>> steps;
    auto progress = [&steps](int done, int total) { steps.append({done, total}); };
    QVERIFY(!await(ViewerThumbnails::prepare(testCommands(), dir.path(), ffmpeg, progress)));
    QVERIFY(!QFileInfo::exists(project.filePath(QStringLiteral(".thumbnails"))));
    // The wildcard also catches a working folder with a longer name, such as one the thumbnails
    // might be gathered in before they are complete. Hidden must be asked for because the name
    // starts with a dot.
    QCOMPARE(project.entryList({QStringLiteral(".thumbnails*")}, QDir::AllEntries | QDir::Hidden), QStringList());

    // Without it every frame gets its thumbnail, made in one go.
    QFile::remove(project.filePath(QStringLiteral("colmap/input/c.jpg")));
    steps.clear();
    QVERIFY(await(ViewerThumbnails::prepare(testCommands(), dir.path(), ffmpeg, progress)));
    // Progress comes as pairs of done and total. It opens with nothing done, then rises by one per
    // frame; the total of 2 includes the frame in the sub-folder.
    QCOMPARE(steps, (QList<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    QCOMPARE(QImage(project.filePath(QStringLiteral(".thumbnails/a.jpg"))).width(), 320);
    // Sub-folders are kept, and so is each frame's own name and ending, so a thumbnail is found by
    // the same relative name as its frame.
    QCOMPARE(QImage(project.filePath(QStringLiteral(".thumbnails/cam1/b.png"))).width(), 320);
    QCOMPARE(project.entryList({QStringLiteral(".thumbnails*")}, QDir::AllEntries | QDir::Hidden), QStringList{QStringLiteral(".thumbnails")});
    // Made once: a later call answers at once.
    steps.clear();
    QVERIFY(await(ViewerThumbnails::prepare(testCommands(), dir.path(), ffmpeg, progress)));
    // No step was reported, which shows that the second call found the finished folder and did not
    // go through the frames again.
    QVERIFY(steps.isEmpty());
    // Without ffmpeg or frames: false.
    QVERIFY(!await(ViewerThumbnails::prepare(testCommands(), dir.path() + QStringLiteral("/none"), ffmpeg)));
    // The thumbnails are already there at this point and the answer is still false, so the tool's
    // path is looked at before the finished folder is.
    QVERIFY(!await(ViewerThumbnails::prepare(testCommands(), dir.path(), QString())));
}

void TestViewerBridge::thumbnailsInAnyFolderName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addRow("plain name") << QStringLiteral("project");
    // newRow takes its name as it stands, while addRow reads it as a printf format, in which "%d"
    // would look for an argument that is not given.
    QTest::newRow("a%d") << QStringLiteral("a%d");
    QTest::newRow("b%05d") << QStringLiteral("b%05d");
    QTest::newRow("percent sign alone") << QStringLiteral("100% done");
}

// ffmpeg reads "%d" in a name as a frame number; a project folder is a literal name all the same.
void TestViewerBridge::thumbnailsInAnyFolderName()
{
    QFETCH(QString, folder);
    ZORV_REQUIRE_TOOLS("ffmpeg");
    const QString ffmpeg = ToolPaths::ffmpegPath();
    QTemporaryDir dir;
    // The project lies one level below the temporary folder, so files written under a wrongly
    // expanded name would appear beside it and be seen by the last check.
    const QDir project(dir.filePath(folder));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(QDir().mkpath(project.filePath(QStringLiteral("colmap/input/cam1"))));
    QVERIFY(image.save(project.filePath(QStringLiteral("colmap/input/a.jpg"))));
    QVERIFY(image.save(project.filePath(QStringLiteral("colmap/input/cam1/b.png"))));
    // The format is told from the bytes, as for any plain name: a PNG named ".jpg" still reads.
    QVERIFY(image.save(project.filePath(QStringLiteral("colmap/input/c.jpg")), "PNG"));

    QVERIFY(await(ViewerThumbnails::prepare(testCommands(), project.path(), ffmpeg)));
    for (const QString &name : {QStringLiteral("a.jpg"), QStringLiteral("cam1/b.png"), QStringLiteral("c.jpg")}) {
        const QImage thumbnail(project.filePath(QStringLiteral(".thumbnails/") + name));
        // 64 by 48 scaled to a width of 320 is a factor of 5, which gives a height of 240 and
        // keeps the proportions.
        QCOMPARE(thumbnail.size(), QSize(320, 240));
        // One pixel from the middle is enough, as the frame has a single colour. Up to 8 steps per
        // channel are allowed because JPEG compression and colour conversion shift values
        // slightly. This tells a real picture from a blank one of the right size.
        const QColor middle = thumbnail.pixelColor(160, 120);
        const QColor expected(Qt::darkCyan);
        QVERIFY2(std::abs(middle.red() - expected.red()) <= 8 && std::abs(middle.green() - expected.green()) <= 8
                     && std::abs(middle.blue() - expected.blue()) <= 8,
                 qPrintable(name + QStringLiteral(": ") + middle.name()));
    }
    // Nothing was written where ffmpeg would have put numbered names.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{folder});
}

// Builds the application object and runs the slots. The generated moc code is included here
// because the class is declared in a source file and not in a header. Slots defined further down
// still take part, since the class declaration above already lists them.
QTEST_MAIN(TestViewerBridge)
#include "tst_viewer_bridge.moc"

// What the page reports turns into the state the screen shows: a script error before the model is
// an error, but one the page got past does not hide the model it then drew; a failed model load
// stays an error.
void TestViewerBridge::pageEventsSetTheStateTheScreenShows()
{
    QTemporaryDir dir;
    writeFile(QDir(dir.path()).filePath(QStringLiteral("a.ply")), "ply\n");
    {
        ViewerPageController controller(dir.path(), QStringLiteral("a.ply"), QwilService::instance(), testCommands(), /*studio=*/nullptr);
        // The load counts as running from the moment the controller is built, before the page has
        // reported anything. The spy on the next line therefore sees just the changes after that.
        QVERIFY(controller.load()->running());
        QSignalSpy loading(controller.load(), &JobState::runningChanged);
        await(controller.bridge()->handle(QStringLiteral("viewerEvent"), {QStringLiteral("pageError"), QStringLiteral("x is undefined")}));
        QVERIFY(controller.errorText().contains(QStringLiteral("x is undefined")));
        // An error on the page ends the load at once, so the screen does not go on showing
        // progress beside a message.
        QVERIFY(!controller.load()->running());
        await(controller.bridge()->handle(QStringLiteral("viewerEvent"), {QStringLiteral("modelShown")}));
        QVERIFY(controller.modelShown());
        // A model on screen proves that the earlier script error did not matter, so its text is
        // taken away.
        QCOMPARE(controller.errorText(), QString());
        QVERIFY(!controller.load()->running());
        // One change in all, from running to ended. The model that appears afterwards clears the
        // error without starting or ending the load a second time.
        QCOMPARE(loading.count(), 1);
    }
    {
        // A fresh controller, because the first one has already shown its model.
        ViewerPageController controller(dir.path(), QStringLiteral("a.ply"), QwilService::instance(), testCommands(), /*studio=*/nullptr);
        await(controller.bridge()->handle(QStringLiteral("viewerEvent"), {QStringLiteral("loadFailed"), QStringLiteral("bad header")}));
        QVERIFY(controller.errorText().contains(QStringLiteral("bad header")));
        // A later script error does not replace the first, truer message.
        await(controller.bridge()->handle(QStringLiteral("viewerEvent"), {QStringLiteral("pageError"), QStringLiteral("later")}));
        QVERIFY(controller.errorText().contains(QStringLiteral("bad header")));
        QVERIFY(!controller.load()->running());
        // The load ended once, with the first message.
        QVERIFY(controller.load()->errorText().contains(QStringLiteral("bad header")));
    }
}

// Qt Test calls this after each row of each test, also after a failed or skipped one, so a
// language set by one row does not reach the texts the next one compares.
void TestViewerBridge::cleanup()
{
    Translations::instance().setLocale(QStringLiteral("en-US"));
}

// A save the drive cannot take says why in the studio's language, with the system's own words
// where it gave some, and advice that fits: a drive without room for the file is told before the
// replace question (nothing could be replaced), one that fills while writing and a file past the
// size the system allows are told with the system's reason. The user's file stays as it was.
void TestViewerBridge::failedWritesSayWhyInTheStudiosLanguage_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("adviceKey");
    // Also decides what the notice is checked for: with a number, the system's text for that error
    // must appear in it.
    QTest::addColumn<int>("systemError");  // 0: the reason is the studio's own
    const QList<std::tuple<const char *, QString, QString, int>> cases{
        {"a drive without room for the file", QStringLiteral("too small"), QStringLiteral("save_advice_free_space"), 0},
        {"a drive that fills while writing", QStringLiteral("fills"), QStringLiteral("save_advice_free_space"), ENOSPC},
        {"a file past the size allowed", QStringLiteral("size limit"), QStringLiteral("save_advice_too_large"), EFBIG},
    };
    // Three kinds of failure in three languages make nine rows. The first two letters of the
    // locale go into the row's name, as in "a file past the size allowed, ko".
    for (const auto &[name, how, adviceKey, systemError] : cases) {
        for (const QString &locale : {QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("ja-JP")})
            QTest::addRow("%s, %s", name, qPrintable(locale.left(2))) << how << locale << adviceKey << systemError;
    }
}

void TestViewerBridge::failedWritesSayWhyInTheStudiosLanguage()
{
    QFETCH(QString, how);
    QFETCH(QString, locale);
    QFETCH(QString, adviceKey);
    QFETCH(int, systemError);
    // Set before the bridge is built and used, so that the texts made during the transfer come out
    // in the row's language.
    Translations::instance().setLocale(locale);
    BridgeFixture f;
    const QString folder = QDir(f.dir.path()).filePath(QStringLiteral("drive"));
    // Filled for the rows that need a drive of their own. Declared after the fixture, it is
    // destroyed before the temporary folder that contains its mount point is removed.
    std::optional<SmallDrive> drive;
    // An empty string means the row can go on. Otherwise it holds the reason the drive could not
    // be mounted, and the row is skipped, not failed.
    if (const QString refused = mountSmallDriveForRow(drive, how, folder); !refused.isEmpty())
        QSKIP(qPrintable(refused));
    QDir().mkpath(folder);
    f.target = QDir(folder).filePath(QStringLiteral("model.ply"));
    // Written before the size limit is set and before the drive is filled, so the user's file is
    // whole at the start and can be compared at the end.
    writeFile(f.target, "the user's model");
    QSignalSpy ended(f.bridge->transferJob(), &JobState::finished);
    const qint64 chunkSize = 200 * 1024;
    // The row for a drive that is too small declares 2 MiB, which is 2097152 bytes and rounds up
    // to 11 chunks of 204800. The other rows send 614400 bytes in exactly 3.
    const QByteArray bytes = patterned(how == QLatin1String("too small") ? 2 * 1024 * 1024 : 3 * chunkSize);
    const qint64 chunks = (bytes.size() + chunkSize - 1) / chunkSize;
    std::optional<FileSizeLimit> limit;
    if (how == QLatin1String("size limit")) {
        // 64 KiB is less than a single chunk of 200 KiB, so the limit is met while the data is
        // written and not when the save starts.
        limit.emplace(64 * 1024);
        QVERIFY(limit->set());
    }
    const bool started = f.call(QStringLiteral("saveFile"), {QStringLiteral("model.ply"), QStringLiteral("ply"), chunks, bytes.size()})
                             .value.toBool();
    if (how == QLatin1String("too small")) {
        QVERIFY(!started);
        // Nothing could have replaced the file: the question would only have delayed the answer.
        QVERIFY(f.studio->replaceAsked.isEmpty());
    } else {
        // In these rows the trouble cannot be foreseen from the declared size, so the save starts
        // and the failure must come from a chunk.
        QVERIFY(started);
        // Takes up the room after the save has been accepted, as another program might. How much
        // of it fits is not checked; it is meant to use up what is left.
        if (how == QLatin1String("fills"))
            writeFile(QDir(folder).filePath(QStringLiteral("another program's.bin")), QByteArray(700 * 1024, 'x'));
        bool written = true;
        // Stops at the first refused chunk. The flag for the last chunk is true when i + 1 equals
        // the number of chunks, so with 3 chunks it goes with index 2.
        for (qint64 i = 0; i < chunks && written; ++i)
            written = f.call(QStringLiteral("transferFileChunk"), {i, base64(bytes.mid(i * chunkSize, chunkSize)), i + 1 == chunks})
                          .value.toBool();
        QVERIFY(!written);
    }
    // Lifts the limit before the checks, so that nothing they or the test's own output write is
    // cut off by it.
    limit.reset();
    QCOMPARE(ended.count(), 1);
    const JobOutcome outcome = ended.at(0).at(0).value<JobOutcome>();
    QVERIFY(!outcome.ok);
    QCOMPARE(readAll(f.target), QByteArray("the user's model"));
    // The other program's file exists in just one kind of row; listing it for the others does no
    // harm.
    QCOMPARE(strayFiles(folder, {QStringLiteral("model.ply"), QStringLiteral("another program's.bin")}), QStringList());
    const QString notice = outcome.userMessage;
    // The advice is looked up in the language set above, so this fails if the notice was made in
    // another language or with advice for a different failure.
    QVERIFY2(notice.contains(Translations::text(adviceKey)), qPrintable(notice));
    // strerror gives its text in the system's own encoding, hence fromLocal8Bit. With 0 the text
    // stays empty and the check below is passed over, because the reason is then the studio's own.
    const QString system = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : QString();
    if (!system.isEmpty())
        QVERIFY2(notice.contains(system), qPrintable(notice));
    // English is left out because its whole notice is in Latin letters and the check could tell
    // nothing.
    if (locale != QLatin1String("en-US")) {
        // Beside the paths, the system's own words, the units of sizes and a file system's name,
        // nothing of a Korean or Japanese notice is in Latin letters: no English words of ours.
        const QString rest = test::latinLeftIn(
            notice, {QDir::toNativeSeparators(f.target), QDir::toNativeSeparators(folder), system});
        QVERIFY2(rest.isEmpty(), qPrintable(notice + QStringLiteral(" | ") + rest));
    }
}
