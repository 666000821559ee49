// The mask editor's operations over a scripted segmentation engine: generation with its
// confirmations, log lines and feedback, import and removal of the working masks, and the texts
// the side panel shows.

#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_editor_controller.h"
#include "masks/mask_editor_operations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"
#include "masks/mask_settings.h"
#include "masks/sam_install_service.h"
#include "masks/training_mask_service.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"

#include "core/qml_screen.h"

#include "await_task.h"
#include "mask_editor_test_host.h"
#include "screenshot.h"
#include "scripted_sam_backend.h"
#include "test_profile.h"
#include "text_layout.h"

#include <QQuickItem>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

// Runs the mask editor's operations against a real project folder on disk, with the segmentation
// engine, the dialogs and the folder picker replaced by scripts. Editor writes the frames,
// discovers the session from them and builds the operations on top; a test then marks frames,
// awaits an operation and compares what it left behind: requests at the backend, dialogs asked,
// events and status history at the host, files and log lines. Texts made by static functions are
// checked without an Editor, and two tests go through the real controller and the QML panel. The
// log manager and the translations are shared by the whole process, so init() sets up a new
// profile and log for each run.
Q_DECLARE_METATYPE(zorv::MaskUpdatePlan)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Returns the whole log file of the current session, so a check that a line is absent covers
// everything the test has logged up to that point, not just the last operation.
QString sessionLog()
{
    return QString::fromUtf8(readFile(LogManager::instance().currentSessionFile()));
}

// Frames of `count` small PNGs in colmap/input/<seq>.
void writeFrames(const QString &project, const QString &seq, int count, QSize size = {16, 12})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::gray);
    // An empty sequence name puts the frames straight into colmap/input. That is the sequence
    // which the log lines and captions call "(images)".
    const QString folder = project + u"/colmap/input"_s + (seq.isEmpty() ? QString() : u'/' + seq);
    QDir().mkpath(folder);
    // The number is padded to two digits, so frame 0 is frame_00.png. Tests that place masks by
    // hand rely on this name. By default a failed QVERIFY leaves only this helper: the test counts
    // as failed, but its caller runs on.
    for (int i = 0; i < count; ++i)
        QVERIFY(image.save(folder + u"/frame_%1.png"_s.arg(i, 2, 10, QChar(u'0'))));
}

void writeMask(const QString &path, QSize size = {16, 12})
{
    // Creates the missing parent folders, so a test can name any path. The default size equals
    // that of writeFrames, which makes the mask fit its image; a test that wants a mismatch passes
    // another size.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(255);
    QVERIFY(mask.save(path));
}

// Confirmations and messages the operations asked, answered from a script.
struct ScriptedDialogs {
    // Declared before the service because members are built in this order and the service is
    // constructed from the host.
    DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
    ChoiceDialogService service{dialogHost};
    QList<ChoiceRequest> asked;
    QList<bool> answers;  // per confirmation: the action (true) or cancel (false); yes when run out

    ScriptedDialogs()
    {
        // The presenter captures this, so a ScriptedDialogs must stay at its address for as long
        // as the service can ask. Every request is recorded before it is answered.
        service.setPresenter([this](const ChoiceRequest &request, std::function<void(int)> answer) {
            asked << request;
            // A request with fewer than two buttons is a plain message. It is closed with 0 and
            // uses up no scripted answer, so `answers` lists confirmations only.
            if (request.buttons.size() < 2) {
                answer(0);
                return;
            }
            // With answers = {false} the first confirmation is declined and all later ones are
            // accepted, because an empty list means yes.
            const bool yes = answers.isEmpty() ? true : answers.takeFirst();
            // Button 1 is the action and button 0 is cancel; the tests check the label of
            // buttons.at(1) for the same reason.
            answer(yes ? 1 : 0);
        });
    }
    [[nodiscard]] QStringList titles() const
    {
        QStringList out;
        for (const ChoiceRequest &request : asked)
            out << request.title;
        return out;
    }
    // Gives only the first block of the body, and an empty string when nothing was asked or the
    // body is empty.
    [[nodiscard]] QString lastBody() const { return asked.isEmpty() ? QString() : asked.back().body.value(0).text; }
};

// One project with its editing model, the editor state and the operations over a scripted engine.
struct Editor {
    QString project;
    std::unique_ptr<MaskEditorSession> session;
    std::unique_ptr<TestMaskEditorHost> host;
    // Shared with the host, so a test can take the backend away from the host and still read here
    // which requests arrived.
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    ScriptedDialogs dialogs;
    // What the folder picker returns; no value stands for a pick the user cancelled. Set it before
    // calling importMasks().
    std::optional<QString> pickedFolder;
    // Built from the host, the dialogs and a picker that reads pickedFolder. Being declared last,
    // it is destroyed first, before the things it works with.
    std::unique_ptr<MaskEditorOperations> operations;

    Editor(const QString &folder, const QList<std::pair<QString, int>> &sequences, MaskSettings settings = {})
        : project(folder)
    {
        // The frames must be on disk before discover() looks for them. A test that writes its own
        // images passes an empty list.
        for (const auto &[seq, count] : sequences)
            writeFrames(project, seq, count);
        session = MaskEditorSession::discover(project, false);
        host = std::make_unique<TestMaskEditorHost>(session.get(), settings);
        host->samBackend = backend;
        // The purpose exists both in the settings and in the session; this makes the two agree
        // from the start, as a run logs "keep" or "remove".
        session->setKeep(settings.purpose == MaskPurpose::Keep);
        // The third argument stands in for the folder dialog. It reads pickedFolder at the moment
        // of the pick, so one Editor can import from several folders in turn.
        operations = std::make_unique<MaskEditorOperations>(
            host->hosts(), &dialogs.service, [this](QString) -> QCoro::Task<std::optional<QString>> {
                co_return pickedFolder;
            });
        // The job belongs to the operations, so the host can only start watching it once they
        // exist.
        host->watch(operations->job());
    }

    // A box on frame 0 of sequence `index`.
    void mark(int index)
    {
        // The box goes to the frame that is selected, so the selection comes first. It also stays
        // behind: after mark(1) and mark(0) the current sequence is 0, which decides what the plan
        // caption speaks about.
        session->selectSequence(index);
        session->selectFrame(0);
        QVERIFY(session->setBox({2, 2, 10, 10}));
    }
    // The index counts in the order of session->sequences(), which need not be the order of the
    // list given to the constructor.
    MaskSequence sequence(int index) const { return session->sequences().at(index); }
};

// Puts the detector's files where the install service expects them, so that a scan is no longer
// answered with the download offer. The contents are dummies, since the scripted backend takes the
// requests in place of a real engine.
void installFakeDetector()
{
    const QString dir = SamInstallService::detectorDir();
    QVERIFY(writeFile(dir + u"/detector.json"_s, R"({"version": "1"})"));
    QVERIFY(writeFile(SamInstallService::detectorModelDir() + u"/config.json"_s, "{}"));
    QVERIFY(writeFile(SamInstallService::detectorModelDir() + u"/model.safetensors"_s, "weights"));
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with _data
// exists, and wraps each run in init() and cleanup().
class TestMaskEditorOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void planLabel_data();
    void planLabel();
    void logLines();
    void progressNamesTheSequenceAndItsPlace();
    void endStatus_data();
    void endStatus();

    void generateRunsAndLeavesTheEditorState();
    void generateDoesNothingWithoutMarksOrServer();
    void importedMasksAskBeforeReplace();
    void otherProjectDeclinedStartsNothing();
    void scanWithoutDetectorOffersTheDownload();
    void cancelDuringFirstOrSecondSequence_data();
    void cancelDuringFirstOrSecondSequence();
    void failedRunIsRedAndTheNextRunClearsIt();
    void secondPressWhileAskingStartsOneRun();

    void removeAllKeepsPromptsAndWritesSettingsFirst();
    void removeAllDeclinedChangesNothing();
    void importReportsMatchesAndMismatches();
    void importFromColmapIsRefused();
    void importFailingHalfWayKeepsTheOldMasks();
    void sidePanelControls();
    void editorButtonsRunTheOperations();
    void actionArea_data();
    void actionArea();

private:
    // Holds the folder that all projects and exported masks of the running test live in; it exists
    // only between init() and cleanup().
    std::unique_ptr<TestProfile> _profile;
};

// Runs before every test and every data row, so no project or mask of an earlier run is found
// again. The logger is initialized after the profile is in place, and sessionLog() reads the
// session it opens.
void TestMaskEditorOperations::init()
{
    _profile = std::make_unique<TestProfile>();
    LogManager::instance().initialize();
}

void TestMaskEditorOperations::cleanup()
{
    // The Editor objects are locals of the test functions, so they are already gone when their
    // folder goes, also after a failed check that returned early.
    _profile.reset();
}

// ---- texts -----------------------------------------------------------------------------

void TestMaskEditorOperations::planLabel_data()
{
    QTest::addColumn<MaskUpdatePlan>("plan");
    // No value means the project has a single folder, which needs no name in the caption.
    QTest::addColumn<std::optional<QString>>("where");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantMap>("args");

    QTest::addRow("create in the only folder has no suffix")
        << MaskUpdatePlan{MaskUpdateKind::Create, 0, 5} << std::optional<QString>() << u"mask_editor_plan_create"_s
        << QVariantMap{{u"where"_s, QString()}};
    QTest::addRow("all names the frame count and the folder after a middle dot")
        << MaskUpdatePlan{MaskUpdateKind::All, 0, 5} << std::optional<QString>(u"cam"_s) << u"mask_editor_plan_all"_s
        << QVariantMap{{u"frames"_s, 5}, {u"where"_s, u" \u00B7 cam"_s}};
    // The plan holds a start counted from 0 and a number of frames: start 3 with 7 frames covers
    // indexes 3 to 9, shown as frames 4 to 10 (3 + 1 and 3 + 7).
    QTest::addRow("from counts frames from 1 and ends at the last")
        << MaskUpdatePlan{MaskUpdateKind::From, 3, 7} << std::optional<QString>(u"(images)"_s)
        << u"mask_editor_plan_from"_s
        << QVariantMap{{u"start"_s, 4}, {u"end"_s, 10}, {u"where"_s, u" \u00B7 (images)"_s}};
    QTest::addRow("up to date ignores the folder")
        << MaskUpdatePlan{MaskUpdateKind::UpToDate, 0, 0} << std::optional<QString>(u"cam"_s)
        << u"mask_editor_plan_up_to_date"_s << QVariantMap{};
    QTest::addRow("compose") << MaskUpdatePlan{MaskUpdateKind::Compose, 0, 5} << std::optional<QString>(u"b"_s)
                             << u"mask_editor_plan_compose"_s << QVariantMap{{u"where"_s, u" \u00B7 b"_s}};
}

void TestMaskEditorOperations::planLabel()
{
    QFETCH(MaskUpdatePlan, plan);
    QFETCH(std::optional<QString>, where);
    QFETCH(QString, key);
    QFETCH(QVariantMap, args);
    // Checked first because both sides of the comparison below go through the translations: a key
    // that does not exist could give the same fallback twice and pass.
    QVERIFY(Translations::instance().hasKey(key));
    QCOMPARE(MaskEditorOperations::planLabel(plan, where), t(key, args));
}

void TestMaskEditorOperations::logLines()
{
    // The unnamed sequence must show as (images), and the number in brackets is how many images a
    // sequence has.
    const QList<MaskSequence> sequences{{u""_s, {u"a.png"_s, u"b.png"_s}}, {u"cam/left"_s, {u"c.png"_s}}};
    QCOMPARE(MaskEditorOperations::startLogLine(sequences, false, std::nullopt, false, false, 8, std::nullopt),
             u"Masks: create remove for (images)(2), cam/left(1), dilate 8"_s);
    // Start index 4 is written as frame 5. The start also turns "create" into "update from", and
    // the two flags that are on add "keep" and "wrap". A dilation of 0 is still written out.
    QCOMPARE(MaskEditorOperations::startLogLine(sequences.mid(1), false, 4, true, true, 0, u"person, car"_s),
             u"Masks: update from frame 5 keep for cam/left(1), wrap, dilate 0, find \"person, car\""_s);
    // The compose flag alone changes the verb; without names to find, the line ends at the
    // dilation.
    QCOMPARE(MaskEditorOperations::startLogLine(sequences.mid(1), true, std::nullopt, false, false, 3, std::nullopt),
             u"Masks: compose remove for cam/left(1), dilate 3"_s);

    MaskGenerationResult result;
    SamJobResult job;
    job.status = SamJobStatus::Done;
    job.written = 7;
    job.emptyFrames = 2;
    result.results.append({sequences[0], job});
    result.found = 3;
    result.hidden = 1;
    // Whole seconds are cut, not rounded: 4999 ms gives 4s. The last argument is off, so the 3
    // found and 1 hidden are left out although the result holds them.
    QCOMPARE(MaskEditorOperations::endLogLine(result, 4999, false), u"Masks: done \u2014 7 written, 2 empty, 4s"_s);
    QCOMPARE(MaskEditorOperations::endLogLine(result, 12000, true),
             u"Masks: done \u2014 7 written, 2 empty, 12s, found 3 (+1 hidden)"_s);
    // A cancelled run still reports its counts, since the masks written before the cancel exist.
    result.cancelled = true;
    QCOMPARE(MaskEditorOperations::endLogLine(result, 0, false), u"Masks: cancelled \u2014 7 written, 2 empty, 0s"_s);
    // The result is still marked cancelled here, so this shows that an error comes before a
    // cancel. The failure line carries no counts and no finds, even with the scan flag on.
    result.error = u"cam/left: server gone"_s;
    QCOMPARE(MaskEditorOperations::endLogLine(result, 0, true), u"Masks: failed \u2014 cam/left: server gone"_s);
}

void TestMaskEditorOperations::progressNamesTheSequenceAndItsPlace()
{
    const QList<MaskSequence> three{{u"a"_s, {}}, {u"b"_s, {}}, {u"c"_s, {}}};
    // Index 1 of three sequences reads "b (2/3)". With nothing found, the text without a count of
    // finds is chosen.
    QCOMPARE(MaskEditorOperations::progressStatus(three, 1, 4, 9, 0),
             t(u"mask_editor_gen_progress"_s, {{u"name"_s, u"b (2/3)"_s}, {u"done"_s, 4}, {u"total"_s, 9}, {u"found"_s, 0}}));
    // A single sequence gets no place after its name, and 5 finds switch to the text that mentions
    // them.
    QCOMPARE(MaskEditorOperations::progressStatus(three.mid(0, 1), 0, 1, 2, 5),
             t(u"mask_editor_gen_progress_found"_s, {{u"name"_s, u"a"_s}, {u"done"_s, 1}, {u"total"_s, 2}, {u"found"_s, 5}}));
}

void TestMaskEditorOperations::endStatus_data()
{
    QTest::addColumn<int>("finished");  // sequences finished, each with 3 masks and `empty` empty frames
    QTest::addColumn<int>("empty");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<QString>("expected");

    const QString scan2 = t(u"mask_editor_gen_scan_found"_s, {{u"count"_s, 2}});
    const QString hidden1 = t(u"mask_editor_gen_scan_hidden"_s, {{u"count"_s, 1}});
    // One folder with 3 empty frames, 2 finds and 1 hidden one gives three texts joined by single
    // spaces, in the order found, hidden, empty.
    QTest::addRow("found, hidden and empty frames make one line")
        << 1 << 3 << false << QString() << 2 << 1
        << scan2 + u' ' + hidden1 + u' ' + t(u"mask_editor_gen_empty_frames"_s, {{u"count"_s, 3}});
    // Two folders with 1 empty frame each must add up to 2 in the text.
    QTest::addRow("empty frames add up over the folders")
        << 2 << 1 << false << QString() << 0 << 0 << t(u"mask_editor_gen_empty_frames"_s, {{u"count"_s, 2}});
    // With 0 found and 1 hidden the scan text appears with a count of 0, so the hidden note never
    // stands alone.
    QTest::addRow("only hidden finds still report the scan")
        << 1 << 0 << false << QString() << 0 << 1
        << t(u"mask_editor_gen_scan_found"_s, {{u"count"_s, 0}}) + u' ' + hidden1;
    // The empty text in the last column stands for no status at all; the test maps a missing value
    // to it.
    QTest::addRow("a clean run has no status") << 1 << 0 << false << QString() << 0 << 0 << QString();
    QTest::addRow("cancelled before any folder finished")
        << 0 << 0 << true << QString() << 0 << 0 << t(u"mask_editor_gen_cancelled"_s);
    // The row has finds and empty frames as well, yet only the cancel text is expected: a cancel
    // replaces the summary.
    QTest::addRow("cancelled after a folder finished")
        << 1 << 2 << true << QString() << 2 << 0 << t(u"mask_editor_gen_cancelled_kept"_s);
    QTest::addRow("an error wins over everything")
        << 1 << 2 << true << u"b: gone"_s << 2 << 0 << t(u"mask_editor_gen_failed"_s, {{u"error"_s, u"b: gone"_s}});
}

void TestMaskEditorOperations::endStatus()
{
    QFETCH(int, finished);
    QFETCH(int, empty);
    QFETCH(bool, cancelled);
    QFETCH(QString, error);
    QFETCH(int, found);
    QFETCH(int, hidden);
    QFETCH(QString, expected);
    MaskGenerationResult result;
    for (int i = 0; i < finished; ++i) {
        SamJobResult job;
        job.status = SamJobStatus::Done;
        job.written = 3;
        job.emptyFrames = empty;
        result.results.append({MaskSequence{QString::number(i), {}}, job});
    }
    result.cancelled = cancelled;
    // An empty column must leave the error unset rather than set it to an empty text, so that
    // these rows are not taken for failed runs.
    if (!error.isEmpty())
        result.error = error;
    result.found = found;
    result.hidden = hidden;
    QCOMPARE(MaskEditorOperations::endStatus(result).value_or(QString()), expected);
}

// ---- generation ------------------------------------------------------------------------

void TestMaskEditorOperations::generateRunsAndLeavesTheEditorState()
{
    // Three and two frames make the 5 masks that the saved count, the mask count and the log line
    // all have to show.
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 3}, {u"b"_s, 2}});
    editor.mark(0);
    editor.mark(1);
    editor.host->savedCount = 99;  // a banner of an earlier run
    editor.host->status = u"old"_s;
    // Connected before the run, because the signal is emitted while generate() is being awaited.
    QSignalSpy finished(editor.operations->job(), &JobState::finished);

    awaitTask(editor.operations->generate(editor.session->sequences()));
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished.first().first().value<JobOutcome>().ok);
    QCOMPARE(editor.operations->job()->progress(), 1.0);

    // Nothing to confirm: no masks existed.
    QVERIFY(editor.dialogs.asked.isEmpty());
    QCOMPARE(editor.backend->requests.size(), 2);
    QCOMPARE(editor.host->savedCount, std::optional<int>(5));
    QVERIFY(editor.host->changed);
    QCOMPARE(editor.host->count, 5);
    // The purpose of the run has to be recorded both in the host's current settings and in the
    // project's settings file.
    QCOMPARE(editor.host->current.madeFor, std::optional<MaskPurpose>(MaskPurpose::Remove));
    QCOMPARE(MaskSettings::load(editor.project).madeFor, std::optional<MaskPurpose>(MaskPurpose::Remove));
    QVERIFY(editor.host->showWorkingMask);
    // The results are stored before the frame is loaded again.
    QCOMPARE(editor.host->events, (QStringList{u"review"_s, u"settings"_s, u"count"_s, u"frame"_s}));
    QVERIFY(!editor.operations->job()->running());

    // Busy from the start status to the end; the progress names each folder with its place.
    const auto &history = editor.host->history;
    // At least the start entry, one progress entry for each of the two folders and the final
    // entry.
    QVERIFY(history.size() >= 4);
    QCOMPARE(history.first().status, t(u"mask_editor_gen_starting"_s));
    QVERIFY(!history.first().progress);
    // Only entries with a progress value name a folder, so they are picked out before the first
    // and the last are compared.
    QStringList progress;
    for (const auto &entry : history) {
        if (entry.progress)
            progress << entry.status;
    }
    // The place counts from 1, and done equals total because the first progress recorded for
    // folder a already covers its 3 frames.
    QCOMPARE(progress.first(), t(u"mask_editor_gen_progress"_s, {{u"name"_s, u"a (1/2)"_s}, {u"done"_s, 3}, {u"total"_s, 3}, {u"found"_s, 0}}));
    QCOMPARE(progress.last(), t(u"mask_editor_gen_progress"_s, {{u"name"_s, u"b (2/2)"_s}, {u"done"_s, 2}, {u"total"_s, 2}, {u"found"_s, 0}}));
    QVERIFY(!history.last().busy);
    QCOMPARE(history.last().status, QString());
    QVERIFY(!history.last().failed);
    QVERIFY(!history.last().progress);
    // Progress without the busy state would show a bar for a run that is not going on, so each
    // entry with progress must be busy too.
    for (const auto &entry : history) {
        if (entry.progress)
            QVERIFY(entry.busy);
    }

    const QString log = sessionLog();
    // Nothing in this test sets the dilation; 8 is what the session starts with.
    QVERIFY2(log.contains(u"Masks: create remove for a(3), b(2), dilate 8"_s), qPrintable(log));
    // The text stops before the seconds, as the duration differs from run to run.
    QVERIFY2(log.contains(u"Masks: done \u2014 5 written, 0 empty, "_s), qPrintable(log));
    QVERIFY(QFileInfo::exists(MaskEditorSession::promptsPath(editor.project)));

    // Made by the editor now: a second run does not ask.
    awaitTask(editor.operations->generate({editor.sequence(0)}));
    // Folder a now has 3 masks, but with the record of the first run beside them there is nothing
    // to confirm. One folder adds one request, 2 + 1 = 3.
    QVERIFY(editor.dialogs.asked.isEmpty());
    QCOMPARE(editor.backend->requests.size(), 3);
}

void TestMaskEditorOperations::generateDoesNothingWithoutMarksOrServer()
{
    // Two reasons to do nothing are tried in turn: first there is a server but no mark, then a
    // mark but no server.
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 2}, {u"b"_s, 2}});
    awaitTask(editor.operations->generate(editor.session->sequences()));
    editor.mark(0);
    // Only the host loses its pointer; editor.backend keeps the object alive for the checks below.
    editor.host->samBackend.reset();
    awaitTask(editor.operations->generate(editor.session->sequences()));

    QVERIFY(editor.backend->requests.isEmpty());
    QVERIFY(editor.dialogs.asked.isEmpty());
    // Not even the start status may appear, so the refusal has to come before the host's state is
    // touched and before the prompts are saved.
    QVERIFY(editor.host->history.isEmpty());
    QVERIFY(!sessionLog().contains(u"Masks: "_s));
    QVERIFY(!QFileInfo::exists(MaskEditorSession::promptsPath(editor.project)));
}

void TestMaskEditorOperations::importedMasksAskBeforeReplace()
{
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 2}, {u"b"_s, 2}});
    editor.mark(0);
    editor.mark(1);
    // Masks the editor did not make, in both folders.
    writeMask(editor.project + u"/colmap/mask_input/a/frame_00.png.png"_s);
    // A mask is named after its image with .png added, so frame_00.png has the mask
    // frame_00.png.png. One such file without a record of a run is enough for the folder to be
    // asked about.
    writeMask(editor.project + u"/colmap/mask_input/b/frame_00.png.png"_s);

    editor.dialogs.answers = {false};
    awaitTask(editor.operations->generate(editor.session->sequences()));
    QCOMPARE(editor.dialogs.titles(), QStringList{t(u"mask_editor_replace_title"_s)});
    QCOMPARE(editor.dialogs.lastBody(), t(u"mask_editor_replace_message"_s, {{u"folders"_s, u"a, b"_s}}));
    QCOMPARE(editor.dialogs.asked.back().buttons.at(1).label, t(u"mask_editor_replace"_s));
    QVERIFY(editor.backend->requests.isEmpty());
    // Declining is logged, but the line that announces a run must not appear, so the question
    // comes before the start line.
    QVERIFY(sessionLog().contains(u"Masks: kept existing masks (replace declined)"_s));
    QVERIFY(!sessionLog().contains(u"Masks: create"_s));

    // An update from a frame never asks.
    awaitTask(editor.operations->generate({editor.sequence(1)}, false, 1));
    QCOMPARE(editor.dialogs.asked.size(), 1);
    QCOMPARE(editor.backend->requests.size(), 1);
    QCOMPARE(editor.backend->requests[0].start, std::optional<int>(1));

    // Yes replaces; "b" has a record now and is no longer named.
    editor.dialogs.answers = {true};
    awaitTask(editor.operations->generate(editor.session->sequences()));
    QCOMPARE(editor.dialogs.asked.size(), 2);
    QCOMPARE(editor.dialogs.lastBody(), t(u"mask_editor_replace_message"_s, {{u"folders"_s, u"a"_s}}));
    // One request from the update and two from the accepted run, one per folder.
    QCOMPARE(editor.backend->requests.size(), 3);
}

void TestMaskEditorOperations::otherProjectDeclinedStartsNothing()
{
    Editor editor(_profile->path(u"project"_s), {{u""_s, 2}});
    editor.mark(0);
    // Gives the host the name of another project, which the confirmation has to show to the user.
    editor.host->other = u"garden"_s;
    editor.dialogs.answers = {false};
    awaitTask(editor.operations->generate(editor.session->sequences()));

    QCOMPARE(editor.dialogs.titles(), QStringList{t(u"mask_editor_other_modeling_title"_s)});
    QCOMPARE(editor.dialogs.lastBody(), t(u"mask_editor_other_modeling_message"_s, {{u"name"_s, u"garden"_s}}));
    QCOMPARE(editor.dialogs.asked.back().buttons.at(1).label, t(u"mask_editor_create_anyway"_s));
    QVERIFY(editor.backend->requests.isEmpty());
    // Unlike a declined replacement, this answer leaves no line in the log, and the prompts are
    // not saved either.
    QVERIFY(!sessionLog().contains(u"Masks: "_s));
    QVERIFY(!QFileInfo::exists(MaskEditorSession::promptsPath(editor.project)));

    editor.dialogs.answers = {true};
    awaitTask(editor.operations->generate(editor.session->sequences()));
    QCOMPARE(editor.backend->requests.size(), 1);
    QVERIFY(sessionLog().contains(u"Masks: create remove for (images)(2), dilate 8"_s));
}

void TestMaskEditorOperations::scanWithoutDetectorOffersTheDownload()
{
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 2}, {u"b"_s, 2}});
    editor.session->setScan(u"person"_s);  // scanning covers every folder, marked or not
    awaitTask(editor.operations->generate(editor.session->sequences()));
    // The missing detector is reported to the host once and the run ends there: no request, no
    // status entry.
    QCOMPARE(editor.host->detectorRequests, 1);
    QVERIFY(editor.backend->requests.isEmpty());
    QVERIFY(editor.host->history.isEmpty());

    // A compose run never scans, so it needs no detector.
    editor.mark(0);
    // The second argument asks for a compose run. The session still has "person" set, so the
    // request without a scan shows that the run itself drops it.
    awaitTask(editor.operations->generate({editor.sequence(0)}, true));
    QCOMPARE(editor.host->detectorRequests, 1);
    QCOMPARE(editor.backend->requests.size(), 1);
    QVERIFY(!editor.backend->requests[0].scan);

    installFakeDetector();
    awaitTask(editor.operations->generate(editor.session->sequences()));
    // One compose request plus one for each folder. Folder b has no mark and is included only
    // because of the scan.
    QCOMPARE(editor.backend->requests.size(), 3);
    QVERIFY(editor.backend->requests[1].scan);
    QCOMPARE(editor.backend->requests[1].scan->modelDir, SamInstallService::detectorModelDir());
    QVERIFY(sessionLog().contains(u"Masks: create remove for a(2), b(2), dilate 8, find \"person\""_s));
    // The finds are reported even at 0, because a scan was part of the run.
    QVERIFY(sessionLog().contains(u", found 0 (+0 hidden)"_s));
}

void TestMaskEditorOperations::cancelDuringFirstOrSecondSequence_data()
{
    QTest::addColumn<int>("cancelAt");  // the request (1-based) that runs until cancelled
    QTest::addRow("first folder") << 1;
    QTest::addRow("second folder") << 2;
}

void TestMaskEditorOperations::cancelDuringFirstOrSecondSequence()
{
    QFETCH(int, cancelAt);
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 3}, {u"b"_s, 2}});
    editor.mark(0);
    editor.mark(1);
    // One step per folder. With cancelAt = 2 the first step runs through and leaves 3 masks, and
    // the second waits; with cancelAt = 1 nothing is finished when the cancel comes.
    editor.backend->steps = {{}, {}};
    editor.backend->steps[cancelAt - 1].waitForCancel = true;

    QSignalSpy finished(editor.operations->job(), &JobState::finished);
    // Kept as a running task instead of awaited, since the blocked step ends only through the
    // cancel below.
    auto running = editor.operations->generate(editor.session->sequences());
    // Waits until the blocked request has reached the backend. A cancel sent earlier could hit the
    // run between two folders and test another case.
    QTRY_COMPARE(editor.backend->requests.size(), cancelAt);
    QVERIFY(editor.operations->job()->running());
    QVERIFY(editor.host->busy());
    // The cancel is awaited before the run, as awaiting the run first would wait for a step that
    // nothing ends.
    awaitTask(editor.operations->cancelGeneration());
    awaitTask(std::move(running));
    // A cancel ends the job once, not ok and with nothing to show as an error.
    QCOMPARE(finished.count(), 1);
    // A cancel counts as a failure for the job but has an empty user message, which is why
    // errorText() stays empty.
    QCOMPARE(finished.first().first().value<JobOutcome>(), JobOutcome::failure({}, u"cancelled"_s));
    QCOMPARE(editor.operations->job()->errorText(), QString());

    QCOMPARE(editor.backend->cancels, 1);
    QCOMPARE(editor.backend->requests.size(), cancelAt);  // nothing starts after a cancel
    QVERIFY(!editor.host->busy());
    QVERIFY(!editor.host->failed);
    if (cancelAt == 1) {
        QCOMPARE(editor.host->status, std::optional<QString>(t(u"mask_editor_gen_cancelled"_s)));
        // Without a finished folder there is neither a saved banner nor a changed flag, just as if
        // the run had not taken place.
        QVERIFY(!editor.host->savedCount);
        QVERIFY(!editor.host->changed);
        QCOMPARE(MaskGeneration::existingCount(editor.project, editor.sequence(0)), 0);
    } else {
        QCOMPARE(editor.host->status, std::optional<QString>(t(u"mask_editor_gen_cancelled_kept"_s)));
        // The 3 masks of folder a, finished before the cancel, are kept and counted.
        QCOMPARE(editor.host->savedCount, std::optional<int>(3));
        QVERIFY(editor.host->changed);
        QCOMPARE(MaskGeneration::existingCount(editor.project, editor.sequence(0)), 3);
    }
    QVERIFY(sessionLog().contains(u"Masks: cancelled \u2014 "_s));
}

void TestMaskEditorOperations::failedRunIsRedAndTheNextRunClearsIt()
{
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 2}, {u"b"_s, 2}});
    editor.mark(0);
    editor.mark(1);
    // Folder a succeeds and folder b fails. The run puts the folder's name before the engine's
    // message, giving "b: out of memory".
    editor.backend->steps = {{}, {SamJobStatus::Failed, u"out of memory"_s, {}, false}};
    QSignalSpy finished(editor.operations->job(), &JobState::finished);
    awaitTask(editor.operations->generate(editor.session->sequences()));

    QVERIFY(editor.host->failed);
    const QString failure = t(u"mask_editor_gen_failed"_s, {{u"error"_s, u"b: out of memory"_s}});
    QCOMPARE(editor.host->status, std::optional<QString>(failure));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!finished.first().first().value<JobOutcome>().ok);
    QCOMPARE(finished.first().first().value<JobOutcome>().userMessage, failure);
    QCOMPARE(editor.operations->job()->errorText(), failure);
    // The folder finished before the failure keeps its masks and counts as written.
    QCOMPARE(editor.host->savedCount, std::optional<int>(2));
    QVERIFY(sessionLog().contains(u"Masks: failed \u2014 b: out of memory"_s));

    // The step for the third request, a plain one, so that the second attempt at folder b
    // succeeds.
    editor.backend->steps.append(ScriptedBackend::Step{});
    // Emptied so that first() is the start entry of the new run. That entry must already be free
    // of the failure, not only the last one.
    editor.host->history.clear();
    awaitTask(editor.operations->generate({editor.sequence(1)}));
    QVERIFY(!editor.host->history.first().failed);
    QCOMPARE(editor.host->history.first().status, t(u"mask_editor_gen_starting"_s));
    QVERIFY(!editor.host->failed);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(editor.operations->job()->errorText(), QString());
}

void TestMaskEditorOperations::secondPressWhileAskingStartsOneRun()
{
    Editor editor(_profile->path(u"project"_s), {{u""_s, 2}});
    editor.mark(0);
    editor.host->other = u"garden"_s;
    // The confirmation stays open until answered by hand.
    std::function<void(int)> pending;
    // Replaces the scripted presenter, so `asked` and `answers` play no part in this test. The
    // answer function is kept, and the first run stays suspended at its question until it is
    // called.
    editor.dialogs.service.setPresenter([&pending](const ChoiceRequest &, std::function<void(int)> answer) {
        pending = std::move(answer);
    });
    auto first = editor.operations->generate(editor.session->sequences());
    // Holds right after the call: generate() runs up to its first question without the event loop.
    QVERIFY(pending);
    auto second = editor.operations->generate(editor.session->sequences());
    // The second run has to end by itself while the first is still asking. If it waited for an
    // answer too, this await would not return.
    awaitTask(std::move(second));
    // Clears pending before answering, so that a further question would fill it again and be
    // caught by the check at the end.
    auto answer = std::exchange(pending, {});
    answer(1);
    awaitTask(std::move(first));
    QVERIFY(!pending);
    QCOMPARE(editor.backend->requests.size(), 1);
}

// ---- removal and import ----------------------------------------------------------------

void TestMaskEditorOperations::removeAllKeepsPromptsAndWritesSettingsFirst()
{
    // No settings file yet: the scope the user sees (alignment off) must survive the removal.
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 2}},
                  MaskSettings{MaskPurpose::Remove, false, true, MaskPurpose::Remove});
    editor.mark(0);
    // Masks are placed in all three locations the removal has to clear: the working masks here,
    // then the engine's mask folder and the cache with its record of a run.
    writeMask(editor.project + u"/colmap/mask_input/a/frame_00.png.png"_s);
    writeMask(editor.project + u"/colmap/mask_input/a/frame_01.png.png"_s);
    writeMask(editor.project + u"/colmap/masks/frame_00.png.png"_s);
    QVERIFY(writeFile(MaskGeneration::cacheDir(editor.project, u"a"_s) + u"/_made.json"_s, "{}"));
    // Set by hand, since no run in this test has counted the masks. The confirmation has to name
    // the same number.
    editor.host->count = 2;
    editor.host->savedCount = 2;

    awaitTask(editor.operations->removeAll());

    QCOMPARE(editor.dialogs.titles(), QStringList{t(u"mask_editor_remove_all_title"_s)});
    QCOMPARE(editor.dialogs.lastBody(), t(u"mask_editor_remove_all_message"_s, {{u"count"_s, 2}}));
    QCOMPARE(editor.dialogs.asked.back().buttons.at(1).label, t(u"mask_editor_remove"_s));
    QVERIFY(!QFileInfo::exists(TrainingMaskService::maskInputDir(editor.project)));
    QVERIFY(!QFileInfo::exists(TrainingMaskService::engineMaskDir(editor.project)));
    QVERIFY(!QFileInfo::exists(MaskGeneration::cacheRoot(editor.project)));
    // The review data and the settings are dealt with before the count and the frame are read
    // again, the same order as after a run.
    QCOMPARE(editor.host->events, (QStringList{u"review"_s, u"settings"_s, u"count"_s, u"frame"_s}));
    QCOMPARE(editor.host->count, 0);
    const MaskSettings stored = MaskSettings::load(editor.project);
    // The shown scope is written as it was; only the last field is cleared, as there are no masks
    // left that it could describe.
    QCOMPARE(stored, (MaskSettings{MaskPurpose::Remove, false, true, std::nullopt}));
    QCOMPARE(editor.host->current, stored);
    // The marks stay, and so does the banner of the last run.
    QVERIFY(editor.session->promptedFrames(u"a"_s).size() == 1);
    QCOMPARE(editor.host->savedCount, std::optional<int>(2));
}

void TestMaskEditorOperations::removeAllDeclinedChangesNothing()
{
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 1}});
    writeMask(editor.project + u"/colmap/mask_input/a/frame_00.png.png"_s);
    editor.dialogs.answers = {false};
    awaitTask(editor.operations->removeAll());
    QCOMPARE(editor.dialogs.asked.size(), 1);
    QCOMPARE(TrainingMaskService::countImported(editor.project), 1);
    // The question comes before any work: no event, no settings file, and the mask is still on
    // disk.
    QVERIFY(editor.host->events.isEmpty());
    QVERIFY(!QFileInfo::exists(MaskSettings::path(editor.project)));
}

void TestMaskEditorOperations::importReportsMatchesAndMismatches()
{
    Editor editor(_profile->path(u"project"_s), {{u""_s, 3}}, MaskSettings{MaskPurpose::Keep, false, true, MaskPurpose::Keep});
    // A record of an earlier run by the editor. The import has to delete it, or the imported masks
    // would pass for the editor's own and be replaced without asking.
    QVERIFY(writeFile(MaskGeneration::cacheDir(editor.project, u""_s) + u"/_made.json"_s, "{}"));
    const QString folder = _profile->path(u"exported"_s);
    // Exported masks may carry the image's own name, without the added .png. Of the 3 images,
    // frame_00 gets its mask, frame_01 is turned down for its size and frame_02 has none: 1 of 3
    // matched, 1 mismatch.
    writeMask(folder + u"/frame_00.png"_s);
    writeMask(folder + u"/frame_01.png"_s, {8, 8});  // not the image's size
    editor.pickedFolder = folder;

    awaitTask(editor.operations->importMasks());

    QCOMPARE(editor.dialogs.titles(), QStringList{t(u"mask_editor_import_title"_s)});
    QCOMPARE(editor.dialogs.lastBody(),
             t(u"mask_editor_import_done"_s, {{u"matched"_s, 1}, {u"total"_s, 3}}) + u"\n\n"_s
                 + t(u"mask_editor_import_size_mismatch"_s, {{u"count"_s, 1}}));
    QCOMPARE(editor.host->count, 1);
    QVERIFY(!QFileInfo::exists(MaskGeneration::cacheRoot(editor.project)));
    // The purpose and scope stay, but the record of what the masks were made for is cleared,
    // because these were not made by a run.
    QCOMPARE(MaskSettings::load(editor.project), (MaskSettings{MaskPurpose::Keep, false, true, std::nullopt}));
    QCOMPARE(editor.host->events, (QStringList{u"review"_s, u"settings"_s, u"count"_s, u"frame"_s}));

    // Nothing matching: the count and the frame are refreshed, nothing else changes.
    editor.host->events.clear();
    const QString other = _profile->path(u"other"_s);
    writeMask(other + u"/unrelated.png"_s);
    editor.pickedFolder = other;
    awaitTask(editor.operations->importMasks());
    QCOMPARE(editor.dialogs.lastBody(), t(u"mask_editor_import_none_matched"_s, {{u"total"_s, 3}}));
    QCOMPARE(editor.host->events, (QStringList{u"count"_s, u"frame"_s}));
    // The mask from the first import is still there, so an import without a match replaces
    // nothing.
    QCOMPARE(TrainingMaskService::countImported(editor.project), 1);

    // A cancelled pick does nothing at all.
    editor.host->events.clear();
    editor.pickedFolder.reset();
    awaitTask(editor.operations->importMasks());
    // Still the two messages of the earlier imports; a cancelled pick shows none.
    QCOMPARE(editor.dialogs.asked.size(), 2);
    QVERIFY(editor.host->events.isEmpty());
}

void TestMaskEditorOperations::importFromColmapIsRefused()
{
    Editor editor(_profile->path(u"project"_s), {{u""_s, 2}});
    writeMask(editor.project + u"/colmap/mask_input/frame_00.png.png"_s);
    // The picked folder contains the project's own mask_input, the very folder an import writes
    // to.
    editor.pickedFolder = editor.project + u"/colmap"_s;
    awaitTask(editor.operations->importMasks());
    QCOMPARE(editor.dialogs.lastBody(), t(u"training_mask_folder_inside_colmap"_s));
    QCOMPARE(TrainingMaskService::countImported(editor.project), 1);
    QVERIFY(!QFileInfo::exists(MaskSettings::path(editor.project)));
    // As with an import that matches nothing, the count and the frame are refreshed, while the
    // settings and the review data are left alone.
    QCOMPARE(editor.host->events, (QStringList{u"count"_s, u"frame"_s}));
}

void TestMaskEditorOperations::importFailingHalfWayKeepsTheOldMasks()
{
    // Two images whose masks cannot both land: one's mask is a file named like the other's
    // folder ("cam.png.png"), so one copy of the import fails after the other succeeded.
    const QString project = _profile->path(u"project"_s);
    // writeMask serves to write the images here. The mask of cam.png must be the file cam.png.png,
    // while the mask of cam.png.png/f.png needs a folder of that same name.
    writeMask(project + u"/colmap/input/cam.png"_s);
    writeMask(project + u"/colmap/input/cam.png.png/f.png"_s);
    // No sequences are passed, because the two images are already in place.
    Editor editor(project, {});
    const QString old = project + u"/colmap/mask_input/cam.png.png"_s;
    // Deliberately not a PNG: comparing the bytes afterwards shows that the old file was left as
    // it was and not written anew.
    QVERIFY(writeFile(old, "the masks of yesterday"));
    const QString folder = _profile->path(u"exported"_s);
    writeMask(folder + u"/cam.png"_s);
    writeMask(folder + u"/cam.png.png/f.png.png"_s);
    editor.pickedFolder = folder;

    awaitTask(editor.operations->importMasks());

    // Filled with an empty error, the text is just its opening words, so the check does not depend
    // on how the file system words its message.
    QVERIFY2(editor.dialogs.lastBody().startsWith(t(u"mask_editor_import_failed"_s, {{u"error"_s, QString()}})),
             qPrintable(editor.dialogs.lastBody()));
    QCOMPARE(readFile(old), QByteArray("the masks of yesterday"));
    QCOMPARE(TrainingMaskService::countImported(project), 1);
    // The folder with the .new suffix must be gone after the failure, or half an import would stay
    // beside the masks.
    QVERIFY(!QFileInfo::exists(TrainingMaskService::maskInputDir(project) + u".new"_s));
    QVERIFY(!QFileInfo::exists(MaskSettings::path(project)));
    QCOMPARE(editor.host->events, (QStringList{u"count"_s, u"frame"_s}));
}

void TestMaskEditorOperations::sidePanelControls()
{
    Editor editor(_profile->path(u"project"_s), {{u"a"_s, 4}, {u"b"_s, 2}});
    // A selected folder without marks offers nothing to generate; the mark below is what enables
    // the button.
    editor.session->selectSequence(0);
    QVERIFY(!editor.operations->canGenerate());
    QVERIFY(!editor.operations->planEnabled());
    editor.mark(0);
    QVERIFY(editor.operations->canGenerate());
    QCOMPARE(editor.operations->currentPlan().kind, MaskUpdateKind::Create);
    QCOMPARE(editor.operations->planCaption(),
             MaskEditorOperations::planLabel(editor.operations->currentPlan(), u"a"_s));
    // Counts folders that need a run, not frames: marking the second folder raises it from 1 to 2.
    QCOMPARE(editor.operations->staleCount(), 1);
    editor.mark(1);
    QCOMPARE(editor.operations->staleCount(), 2);

    // Empty text counts as 0, and 250 is cut to the upper limit of 200.
    editor.operations->setDilateText(u""_s);
    QCOMPARE(editor.session->dilate(), 0);
    editor.operations->setDilateText(u"250"_s);
    QCOMPARE(editor.session->dilate(), 200);

    editor.operations->updateAllFolders();
    // This entry point returns no task, so the test polls. Both conditions are needed: the job is
    // also idle before it starts, and the second request arrives while it is still running.
    QTRY_VERIFY(editor.backend->requests.size() == 2 && !editor.operations->job()->running());
    QCOMPARE(editor.operations->staleCount(), 0);
    QCOMPARE(editor.operations->currentPlan().kind, MaskUpdateKind::UpToDate);
    // With every folder up to date the plan button has nothing to do, and recreating everything is
    // offered instead.
    QVERIFY(editor.operations->showRecreateAll());
    QVERIFY(!editor.operations->planEnabled());
}

// The editor's own controls reach its operations, and the run's feedback lands in the editor's
// state.
void TestMaskEditorOperations::editorButtonsRunTheOperations()
{
    // Uses the real controller in place of the test host, so the results are read from the
    // controller's own properties.
    const QString project = _profile->path(u"project"_s);
    writeFrames(project, u"a"_s, 3);
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(project, false);
    QVERIFY(session);
    ScriptedDialogs dialogs;
    MaskEditorController controller(session.get(), MaskSettings{}, true, MaskEditorEngine::none(), &dialogs.service);
    auto backend = std::make_shared<ScriptedBackend>();
    // The controller is created without an engine; the scripted backend is put into its server
    // before anything is generated.
    controller.server()->setBackendForTesting(backend);
    MaskEditorOperations *operations = controller.operations();
    QVERIFY(operations && controller.findBar());
    QVERIFY(session->setBox({2, 2, 10, 10}));
    QCOMPARE(operations->currentPlan().kind, MaskUpdateKind::Create);

    operations->generatePlan();
    QTRY_VERIFY(backend->requests.size() == 1 && !controller.generationJob()->running());
    QCOMPARE(controller.savedCount(), 3);
    QVERIFY(controller.usage()->changed());
    QVERIFY(!controller.generationFailed());
    QCOMPARE(controller.maskCount(), 3);
    QCOMPARE(MaskSettings::load(project).madeFor, std::optional<MaskPurpose>(MaskPurpose::Remove));
    QCOMPARE(operations->currentPlan().kind, MaskUpdateKind::UpToDate);

    // The answer list is empty, so the confirmation is accepted. It is the only dialog of the
    // test, which also shows that the first generation asked nothing.
    operations->removeAllMasks();
    QTRY_COMPARE(controller.maskCount(), 0);
    QCOMPARE(dialogs.asked.size(), 1);
    QVERIFY(!QFileInfo::exists(TrainingMaskService::maskInputDir(project)));

    // Without the server's word the bar cannot find by name.
    QCOMPARE(controller.findBar()->mode(), u"unavailable"_s);
}

void TestMaskEditorOperations::actionArea_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en-US", "ko-KR", "ja-JP"})
        QTest::addRow("%s", language) << QString::fromLatin1(language);
}

// The side panel's action area idle with two stale folders, the saved banner and a failure, and
// busy with its progress, in each language.
void TestMaskEditorOperations::actionArea()
{
    QFETCH(QString, language);
    // Set before the Editor and the texts are made, as captions and messages are translated at the
    // moment they are built.
    Translations::instance().setLocale(language);
    const QString tag = language.left(2);
    Editor editor(_profile->path(u"project"_s), {{u"front"_s, 4}, {u"back"_s, 2}});
    // The second folder is marked first so that the first one ends up selected, with both of them
    // stale.
    editor.mark(1);
    editor.mark(0);
    QCOMPARE(editor.operations->staleCount(), 2);

    const QString failure = t(u"mask_editor_gen_failed"_s, {{u"error"_s, u"back: out of memory"_s}});
    ScreenHarness screen(QSize(320, 420));
    // A plain dark rectangle serves as the root item that the panel is placed on.
    QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#202020' }\n"), qPrintable(screen.errors()));
    QQmlComponent component(screen.engine(), qmlScreenUrl(u"masks/MaskSidePanelActions.qml"));
    // Several notes are switched on at once, the failure, the saved banner and the other project's
    // name, so that the idle panel is tested at its fullest.
    const QVariantMap properties{{u"operations"_s, QVariant::fromValue(editor.operations.get())},
                                 {u"running"_s, false},
                                 {u"status"_s, failure},
                                 {u"failed"_s, true},
                                 {u"progress"_s, -1.0},
                                 {u"savedCount"_s, 3},
                                 {u"maskCount"_s, 3},
                                 {u"hasReviewFlags"_s, false},
                                 {u"otherModeling"_s, u"garden"_s},
                                 {u"multipleSequences"_s, true},
                                 {u"width"_s, 300}};
    // The pointer owns the panel; setParentItem() below only places it in the scene. Declared
    // after the screen, it is destroyed before the engine that created it.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *panel = qobject_cast<QQuickItem *>(object.get());
    panel->setParentItem(screen.root());
    panel->setX(10);
    panel->setY(10);

    QTRY_VERIFY(screen.find(u"maskGenPlan"_s)->isVisible());
    QCOMPARE(screen.find(u"maskGenPlan"_s)->property("text").toString(), editor.operations->planCaption());
    QVERIFY(screen.find(u"maskGenPlan"_s)->isEnabled());
    QVERIFY(screen.find(u"maskGenUpdateAll"_s)->isVisible());
    QVERIFY(screen.find(u"maskSavedBanner"_s)->isVisible());
    QVERIFY(screen.find(u"maskOtherModelingNote"_s)->isVisible());
    QVERIFY(!screen.find(u"maskGenCancel"_s)->isVisible());
    QCOMPARE(screen.find(u"maskGenStatus"_s)->property("text").toString(), failure);
    screen.grab(u"mask_side_panel_actions_"_s + tag);
    // An empty list means no text is cut off at this width, the reason the test runs in each
    // language.
    QCOMPARE(clippedTexts(screen.root()), QStringList());

    // The same panel is switched to busy rather than built anew, so its bindings have to react.
    // The saved count stays at 3, and the banner must hide because of `running` alone.
    panel->setProperty("running", true);
    panel->setProperty("failed", false);
    panel->setProperty("progress", 0.4);
    panel->setProperty("status", MaskEditorOperations::progressStatus(editor.session->sequences(), 0, 2, 4, 0));
    QTRY_VERIFY(screen.find(u"maskGenCancel"_s)->isVisible());
    QVERIFY(screen.find(u"maskGenProgress"_s)->isVisible());
    QVERIFY(!screen.find(u"maskGenPlan"_s)->isVisible());
    QVERIFY(!screen.find(u"maskSavedBanner"_s)->isVisible());
    screen.grab(u"mask_side_panel_actions_busy_"_s + tag);
    QCOMPARE(clippedTexts(screen.root()), QStringList());
    // The locale belongs to the whole process, so it is put back for whatever runs next.
    Translations::instance().setLocale(u"en-US"_s);
}

// Supplies main() and runs the slots. The .moc file is included after it because a class with
// Q_OBJECT is defined in this source file itself.
QTEST_MAIN(TestMaskEditorOperations)
#include "tst_mask_editor_operations.moc"
