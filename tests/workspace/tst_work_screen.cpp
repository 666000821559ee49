/*
 * Exercises a project's work screen at three levels: the controller alone over a ScreenSetup, a
 * QML page or component in an offscreen harness, and the whole path through Navigator and
 * ServiceContainer. The small fakes at the top take the place of the shell, the mask editor, the
 * file picker and the thumbnails, and record what the screen asks of them. Tests that change
 * setup.deps do so before setup.open() makes the screen. Translations and ServiceContainer are
 * process-wide singletons, so cleanup() puts the language back after each test and the route tests
 * end by popping the page and releasing what the route registered.
 */
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "work_screen_fixture.h"

#include "../modeling/queue_screens_fixture.h"
#include "../results/result_project_fixture.h"
#include "../results/viewer_fakes.h"

#include "core/navigator.h"
#include "core/service_container.h"
#include "inputs/image_controller.h"
#include "inputs/image_orientation_normalizer.h"
#include "modeling/modeling_queue_ui.h"
#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"
#include "projects/processing_step_controller.h"
#include "projects/task_timer_controller.h"
#include "shell/routes.h"
#include "core/translations.h"
#include "projects/log_controller.h"
#include "projects/project_controller.h"
#include "projects/text_file_controller.h"
#include "results/local_file_server.h"
#include "results/qwil_service.h"
#include "results/viewer_page_controller.h"
#include "results/viewer_page_factory.h"
#include "settings/panel_settings_service.h"
#include "masks/mask_sets.h"
#include "shell/main_app_bar_controller.h"
#include "shell/masks_wiring.h"
#include "shell/project_session_wiring.h"
#include "shell/queue_screens_wiring.h"
#include "shell/results_wiring.h"
#include "results/result_explorer_controller.h"
#include "ui/choice_dialog.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "workspace/input_source_widget.h"
#include "workspace/input_source_wiring.h"
#include "workspace/modeling_start.h"
#include "workspace/modeling_start_wiring.h"
#include "workspace/work_screen_controller.h"

#include <atomic>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QImageReader>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QScopeGuard>

#include <chrono>
#include "test_time.h"
#include "test_commands.h"

using zorv::test::testCommands;


using namespace zorv;
using namespace Qt::StringLiterals;
using zorv::test::readFile;
using zorv::test::writeFile;
using zorv::test::answer;
using zorv::test::arguments;
using zorv::test::followQueue;
using zorv::test::makeProject;
using zorv::test::Events;
using zorv::test::ScreenSetup;
using zorv::test::RecordedProjectNotices;

namespace {

// What the project route registers for the run, taken away so the next test starts without it.
void releaseRouteServices(ServiceContainer &services)
{
    // Route tests call this last, after the page is popped and the event loop has run for a
    // moment, so that no page still uses a controller when it goes. ViewerPageFactory is not in
    // this list; the tests that want it gone remove it after this call.
    services.remove<Navigator>();
    services.remove<ImageController>();
    services.remove<VideoController>();
    services.remove<ThumbnailController>();
    services.remove<TextFileController>();
    services.remove<TaskTimerController>();
    services.remove<LogController>();
    services.remove<ModelingStart>();
    services.remove<ProjectController>();
    services.remove<ProcessingStepController>();
}

// The results section's last row on screen.
QQuickItem *lastResultRow(test::ScreenHarness &harness)
{
    // Rows are named resultRow_0, resultRow_1 and so on without gaps, so the first index that is
    // not found ends the loop. Hidden rows are passed over but do not end it: with rows 0 and 1
    // visible and row 2 hidden, the answer is row 1. With no visible row the answer is null, so
    // callers have to check it.
    QQuickItem *last = nullptr;
    for (int i = 0; QQuickItem *row = harness.find(u"resultRow_%1"_s.arg(i)); ++i)
        last = row->isVisible() ? row : last;
    return last;
}

// What the back button and the rename asked of the shell.
// The window and navigation around the screen, recording what the screen asks of them.
// The work screen's page as the route loads it: the controller with the app bar, log and text
// viewer controllers it is handed, in an offscreen harness of its own.
struct WorkScreenPage {
    // The three controllers are declared before the harness on purpose: members are destroyed in
    // reverse order, so the loaded page goes first and its bindings never see a deleted
    // controller.
    LogController log{testCommands()};
    TextFileController text;
    // The two callbacks give back empty optionals, so this app bar has no data from either of
    // them.
    MainAppBarController appBar{/*isProjectScreen=*/true, {}, [] { return std::optional<Json>(); },
                                [] { return std::optional<Json>(); }};
    test::ScreenHarness harness;

    // The map carries bare pointers: QVariant::fromValue(&x) does not own or copy the object.
    // Whoever uses the map has to keep this struct and the controller alive for as long as the
    // page exists. contentFollowsThePage takes only this map and loads the page in a view of its
    // own.
    [[nodiscard]] QVariantMap properties(WorkScreenController &controller)
    {
        return {{"controller", QVariant::fromValue(&controller)},
                {"appBarController", QVariant::fromValue(&appBar)},
                {"logController", QVariant::fromValue(&log)},
                {"textController", QVariant::fromValue(&text)}};
    }
    // `more` adds to the page's properties (the input sources panel).
    [[nodiscard]] bool load(WorkScreenController &controller, const QVariantMap &more = {})
    {
        // On a key that both maps hold, QMap's insert takes the value from `more`, so a test can
        // also replace one of the standard controllers.
        QVariantMap all = properties(controller);
        all.insert(more);
        return harness.load(QUrl(u"qrc:/Zorv/Studio/workspace/ProjectScreenRenewal.qml"_s), all);
    }
};

// The shell as the work screen sees it, answering at once instead of opening dialogs or windows.
// Calls with an empty body are ignored; the others leave a record that the tests compare. Tests
// keep their own shared_ptr to it, so the records can still be read while the screen holds the
// host.
class ShellCalls : public WorkScreenHost
{
public:
    // A list rather than a flag, so that a test can tell "told it is closed", {false}, from "never
    // told anything", {}.
    QList<bool> projectOpen;
    int closes = 0;
    int hints = 0;
    QStringList renames;
    // The user's answer to the question about leaving; a test sets it before it calls goBack().
    bool leave = true;

    void trackScreenView() override {}
    void setPreventClose(bool) override {}
    void setProjectOpen(bool open) override { projectOpen.append(open); }
    QCoro::Task<bool> confirmLeaveProject() override { return answer(leave); }
    void closePage() override { ++closes; }
    void showBackgroundHintOnce() override { ++hints; }
    void showMyPage() override {}
    QCoro::Task<bool> updateProjectName(qint64, QString name) override
    {
        // The name is recorded as it arrives, after the screen's own trimming, and the answer is
        // always success, so a refusal seen by a test comes from the screen and not from here.
        renames.append(name);
        return answer(true);
    }
};

// A QCoro task starts running when it is called, so the count and the options are recorded at the
// call itself. There is no suspension in the body: to the awaiting screen, the editor was opened
// and closed at once. The two pointers have to outlive the call; the options are taken by value,
// so the coroutine owns them.
QCoro::Task<> editorClosed(int *opened, QVariantMap *given, QVariantMap options)
{
    ++*opened;
    *given = options;
    co_return;
}

// The mask editor, recording what it was opened with, and a project of three masks.
class ToolCalls : public WorkScreenTools
{
public:
    // The number of times the editor was opened, and in `given` the options of the latest opening;
    // a second opening would overwrite them.
    int editors = 0;
    QVariantMap given;

    void openTrainingSettings(const QString &) override {}
    QCoro::Task<> openMaskEditor(QQuickItem *, QVariantMap options) override
    {
        return editorClosed(&editors, &given, std::move(options));
    }
    // A fixed count that no project folder on disk backs, so when maskTile sees 3 on the screen
    // the number can only have come through this call.
    [[nodiscard]] int countMasks(const QString &) const override { return 3; }
};

// A picker that always picks the same files.
class PicksFiles : public ImagePicker
{
public:
    explicit PicksFiles(QStringList files)
        : _files(std::move(files))
    {
    }
    QCoro::Task<QStringList> pickImages(QQuickItem *) override
    {
        // The list is passed as a parameter and not captured: a coroutine copies its parameters
        // into its own frame, while the captures of a temporary lambda would be gone once this
        // expression ends.
        return [](QStringList files) -> QCoro::Task<QStringList> { co_return files; }(_files);
    }

private:
    QStringList _files;
};

// Counts the thumbnail resets that follow the closing of a screen; the other two requests are
// ignored, as no test here looks at them.
class ThumbnailResets : public WorkScreenFrames
{
public:
    int resets = 0;
    void clearExplorerSelection() override {}
    void updateThumbnail() override {}
    void resetThumbnail() override { ++resets; }
};

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// the ending _data. A failed QVERIFY or QCOMPARE returns from the function it stands in, so the
// lines after it, cleanup lines included, do not run.
class TstWorkScreen : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Qt Test calls this after each test row, also after a failed one. The language lives in a
        // singleton, so without the reset a Korean or Japanese row would change the texts that
        // later tests compare, such as "Add to queue".
        Translations::instance().setLocale(u"en-US"_s);
    }

    void routeArgumentsNeedPathIdAndName_data()
    {
        QTest::addColumn<QVariantMap>("route");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("is360");
        // The complete route that the other rows are made from. The 360 flag is left out here, so
        // the first row also shows that a missing flag reads as false.
        const QVariantMap full{{"projectPath", "/p/a"}, {"projectId", 3}, {"projectName", "A"}};
        QTest::addRow("all three, flags default to false") << full << true << false;
        QVariantMap with360 = full;
        with360.insert("is360Panorama", true);
        QTest::addRow("360 flag read") << with360 << true << true;
        // Takes one of the three keys away at a time. For rejected rows the is360 column has no
        // effect, because the test reads the flags only from a parsed result.
        for (const char *key : {"projectPath", "projectId", "projectName"}) {
            QVariantMap missing = full;
            missing.remove(key);
            QTest::addRow("without %s", key) << missing << false << false;
        }
        QVariantMap textId = full;
        // The id has to be a number in the route: the text "3" is refused, not converted.
        textId.insert("projectId", "3");
        QTest::addRow("id given as text") << textId << false << false;
    }

    void routeArgumentsNeedPathIdAndName()
    {
        QFETCH(QVariantMap, route);
        QFETCH(bool, accepted);
        QFETCH(bool, is360);
        const std::optional<WorkScreenArguments> parsed = WorkScreenArguments::fromRoute(route);
        QCOMPARE(parsed.has_value(), accepted);
        if (parsed) {
            // Each accepted row is built from `full`, so the id is 3 in all of them and needs no
            // column.
            QCOMPARE(parsed->projectId, qint64(3));
            QCOMPARE(parsed->is360Panorama, is360);
        }
    }

    void panelSizesOnOpen_data()
    {
        QTest::addColumn<QByteArray>("file");  // empty: no file
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        // A negative value tells the test to leave out the check of the file after opening, for
        // the rows where there is no readable file to check.
        QTest::addColumn<double>("storedRight");  // what the file holds after the screen opened
        // The right panel's shown width is held between 280 and 500, while the file may hold a
        // value outside that range. The rows below come from both sides: 600 is shown as 500 and
        // 100 as 280, and the file keeps 600 and 100.
        QTest::addRow("no file: defaults") << QByteArray() << 300.0 << 300.0 << -1.0;
        QTest::addRow("wide right panel shown at 500, file keeps 600")
            << QByteArray(R"({"leftPanelWidth": 320.0, "rightPanelWidth": 600.0})") << 320.0 << 500.0 << 600.0;
        QTest::addRow("narrow right panel shown at 280, file keeps 100")
            << QByteArray(R"({"leftPanelWidth": 320.0, "rightPanelWidth": 100.0})") << 320.0 << 280.0 << 100.0;
        // There are two defaults for the left panel: 250 when the file can be read but lacks the
        // key, and 300 when there is no usable file at all.
        QTest::addRow("missing left width reads 250") << QByteArray(R"({"rightPanelWidth": 350.0})") << 250.0 << 350.0
                                                      << 350.0;
        QTest::addRow("damaged file: defaults") << QByteArray("{not json") << 300.0 << 300.0 << -1.0;
    }

    void panelSizesOnOpen()
    {
        QFETCH(QByteArray, file);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(double, storedRight);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"panel_settings.json"_s);
        // The empty column stands for no file, so nothing is written then; an empty file on disk
        // would be a different case.
        if (!file.isEmpty())
            QVERIFY(writeFile(path, file));
        // Made after the file is in place, because the layout service is given this path and the
        // screen takes its widths from that service.
        ScreenSetup setup(path);
        PanelSettingsService &panels = *setup.panels;
        WorkScreenController &screen = setup.open(dir.path());
        QCOMPARE(screen.leftPanelWidth(), left);
        QCOMPARE(screen.rightPanelWidth(), right);
        // Forces out a save that may still be waiting, so that the file read next shows whether
        // opening the screen changed it.
        panels.flush();
        if (storedRight >= 0) {
            // Opening never writes the clamped width back.
            QCOMPARE(PanelSettings::fromJson(Json::parse(readFile(path).toStdString())).rightPanelWidth, storedRight);
        }
        // A resize is what stores the new width.
        screen.setRightPanelWidth(420.0);
        // 420 lies inside the 280 to 500 range, so the clamp does not alter it and the file must
        // hold the same number.
        panels.flush();
        QCOMPARE(PanelSettings::fromJson(Json::parse(readFile(path).toStdString())).rightPanelWidth, 420.0);
    }

    void previewHandleSteps_data()
    {
        QTest::addColumn<QList<double>>("stored");  // preview, frames, log
        // The handle itself takes 8 px, so a column of 408 leaves 400 px to share and a step of 40
        // px equals a share of 0.1.
        QTest::addColumn<double>("column");         // the column's height; H = column - 8
        QTest::addColumn<QList<double>>("steps");
        QTest::addColumn<QList<bool>>("applied");
        QTest::addColumn<QList<double>>("after");   // preview, frames, log
        // Traced: the strip first takes the log's share, 0.25 + 0.25 = 0.5, and then the 40 px
        // step moves 0.1 from the strip to the preview, which leaves 0.6, 0.4 and 0 for the log.
        QTest::addRow("defaults split the column in halves; the first drag gives the log's share to the strip")
            << QList<double>{0.5, 0.25, 0.25} << 408.0 << QList<double>{40} << QList<bool>{true}
            << QList<double>{0.6, 0.4, 0.0};
        // Traced: 0.2 of 400 is 80 px, and 80 - 40 = 40 px is below the limit of 50. The step is
        // not shortened to fit; the call returns false and the shares stay as they were.
        QTest::addRow("a step leaving the preview under 50 px is dropped whole")
            << QList<double>{0.2, 0.8, 0.0} << 408.0 << QList<double>{-40} << QList<bool>{false}
            << QList<double>{0.2, 0.8, 0.0};
        // The same limit from the other side: the strip has 0.2 of 400 = 80 px and would fall to
        // 40.
        QTest::addRow("a step leaving the strip under 50 px is dropped whole")
            << QList<double>{0.8, 0.2, 0.0} << 408.0 << QList<double>{40} << QList<bool>{false}
            << QList<double>{0.8, 0.2, 0.0};
        // After the refused -40, the preview still has its 80 px. The next step of -20 leaves 60
        // px, which is 0.15 of 400, so it is applied. A refused step therefore leaves no remainder
        // that would count against the next one.
        QTest::addRow("after a dropped step the next one is judged afresh")
            << QList<double>{0.2, 0.8, 0.0} << 408.0 << QList<double>{-40, -20} << QList<bool>{false, true}
            << QList<double>{0.15, 0.85, 0.0};
        // The order of the arithmetic matters here. The step is added to the raw shares, 0.6 + 0.1
        // = 0.7 and 0.3 + 0.3 - 0.1 = 0.5, and both are then divided by their sum of 1.2, giving
        // about 0.583 and 0.417. Dividing before the step would give 0.6 and 0.4 instead.
        QTest::addRow("shares that do not add up to one are normalised")
            << QList<double>{0.6, 0.3, 0.3} << 408.0 << QList<double>{40} << QList<bool>{true}
            << QList<double>{0.7 / 1.2, 0.5 / 1.2, 0.0};
    }

    void previewHandleSteps()
    {
        QFETCH(QList<double>, stored);
        QFETCH(double, column);
        QFETCH(QList<double>, steps);
        QFETCH(QList<bool>, applied);
        QFETCH(QList<double>, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"panel_settings.json"_s);
        // The file is written through PanelSettings itself, so its keys and format are those the
        // service reads back, and fields not set here keep their default values.
        PanelSettings seed;
        seed.previewHeight = stored[0];
        seed.framesHeight = stored[1];
        seed.logHeight = stored[2];
        QVERIFY(writeFile(path, QByteArray::fromStdString(seed.toJson().dump())));
        ScreenSetup setup(path);
        PanelSettingsService &panels = *setup.panels;
        WorkScreenController &screen = setup.open(dir.path());
        // The steps run on one screen, so each starts from what the earlier ones left behind; the
        // return value tells whether the step was taken.
        for (int i = 0; i < steps.size(); ++i)
            QCOMPARE(screen.dragPreviewHandle(steps[i], column), applied[i]);
        QVERIFY(qAbs(screen.previewHeight() - after[0]) < 1e-9);
        QVERIFY(qAbs(screen.framesHeight() - after[1]) < 1e-9);
        // The log is compared with zero without a tolerance of its own: taking its share away has
        // to leave exactly 0.0, not a small remainder.
        QCOMPARE(screen.logHeight(), after[2]);
        // The two panes together have to fill the column less the 8 px handle. In the rows above
        // the two expected shares add up to one, so the last term is practically zero and the
        // tolerance is 1e-6 px; it only gives room if a row leaves the shares above one.
        QVERIFY(qAbs(screen.previewPixels(column) + screen.stripPixels(column) - (column - 8))
                < 1e-6 + (after[0] + after[1] - 1) * (column - 8));
        // What the screen shows is what the layout file gets.
        panels.flush();
        const PanelSettings written = PanelSettings::fromJson(Json::parse(readFile(path).toStdString()));
        QVERIFY(qAbs(written.previewHeight - after[0]) < 1e-9);
        QVERIFY(qAbs(written.framesHeight - after[1]) < 1e-9);
        QCOMPARE(written.logHeight, after[2]);
    }

    void renameTrimsAndRefusesBlank_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");
        // Whitespace inside the name stays, and a tab counts as whitespace at the end.
        QTest::addRow("spaces around the name are dropped") << u"  Stone Bridge \t"_s << true << u"Stone Bridge"_s;
        QTest::addRow("a blank name keeps the dialog open") << u"   "_s << false << u"Garden Fountain"_s;
        // A null string goes the same way as one of spaces: rename() returns false and the old
        // name stays on the screen.
        QTest::addRow("an empty name keeps the dialog open") << QString() << false << u"Garden Fountain"_s;
    }

    void renameTrimsAndRefusesBlank()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        ScreenSetup setup;
        auto calls = std::make_shared<ShellCalls>();
        // A reference into the setup, not a copy: what is changed here is what the setup holds
        // when open() is called two lines further down.
        WorkScreenController::Dependencies &deps = setup.deps;
        deps.host = calls;
        WorkScreenController &screen = setup.open(u"/p/garden"_s);
        QCOMPARE(screen.rename(typed), accepted);
        QCOMPARE(screen.projectName(), shown);
        // An accepted name reaches the shell once, already trimmed. A refused one must not reach
        // it at all, which the empty list shows.
        QCOMPARE(calls->renames, accepted ? QStringList{shown} : QStringList{});
    }

    void backButton_data()
    {
        QTest::addColumn<bool>("openJob");
        QTest::addColumn<bool>("leave");
        // The job decides only about the analytics event and the hint. Whether the page closes
        // follows from the shell's answer alone.
        QTest::addRow("with a running job: leaves, tells analytics, shows the hint") << true << true;
        QTest::addRow("without jobs: leaves quietly") << false << true;
        QTest::addRow("not allowed to leave: stays") << true << false;
    }

    void backButton()
    {
        QFETCH(bool, openJob);
        QFETCH(bool, leave);
        ScreenSetup setup;
        ProjectController &session = setup.session;
        // Put in place before the project path is set, since setting the path is what makes the
        // session ask for its open jobs. With no job the answer is an empty view inside a filled
        // optional, meaning "known to have none".
        setup.queueView->answer = [openJob](const QString &) {
            OpenJobsView view;
            if (openJob) {
                view.jobIds = QStringList{u"job1"_s};
                view.runningJobId = u"job1"_s;
                view.runningPhase = u"training"_s;
            }
            return std::optional<OpenJobsView>(view);
        };
        session.setProjectPath(u"/p/garden"_s);
        // The count arrives later than the call that sets the path. The test waits for it because
        // goBack() would otherwise be tried on a session that does not know its jobs yet.
        QTRY_COMPARE(session.openJobCount(), openJob ? 1 : 0);

        Events events;
        auto calls = std::make_shared<ShellCalls>();
        calls->leave = leave;
        WorkScreenController::Dependencies &deps = setup.deps;
        deps.analytics = events.sink();
        deps.host = calls;
        WorkScreenController &screen = setup.open(u"/p/garden"_s);
        // waitFor runs an event loop until the coroutine has ended, so the records below are
        // complete. The null item does no harm here because ShellCalls is not handed it.
        QCOMPARE(QCoro::waitFor(screen.goBack(nullptr)), leave);
        QCOMPARE(calls->closes, leave ? 1 : 0);
        // When the user stays, the shell must not hear that the project is closed, not even for a
        // moment; a list with any entry would show that.
        QCOMPARE(calls->projectOpen, leave ? QList<bool>{false} : QList<bool>{});
        QCOMPARE(events.names().contains(u"back_click_while_modeling"_s), leave && openJob);
        QCOMPARE(calls->hints, leave && openJob ? 1 : 0);
        // The event's properties are read only in the row that sends it; constLast() on an empty
        // list would be undefined. The id 7 and the project name are not set in this test and come
        // from the setup.
        if (leave && openJob) {
            const QVariantMap properties = events.sent.constLast().second;
            QCOMPARE(properties.value(u"project_id"_s).toString(), u"7"_s);
            QCOMPARE(properties.value(u"project_name"_s).toString(), u"Garden Fountain"_s);
        }
    }

    void startButtonFaces_data()
    {
        // The first five columns describe the queue and the project, the last four what the start
        // button has to show for them.
        QTest::addColumn<int>("mine");             // this project's jobs
        QTest::addColumn<bool>("mineRuns");        // its first job runs
        QTest::addColumn<bool>("otherRunning");    // another project's job runs
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("hasInputs");
        QTest::addColumn<bool>("is360");
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alignOnly");
        QTest::addColumn<bool>("addAnother");
        QTest::addRow("idle project with inputs") << 0 << false << false << true << true << false << "start" << "Start"
                                                  << true << false;
        // Missing inputs outrank the queue: although another project's job runs, the button keeps
        // the plain "Start" text, is greyed out and offers no align only.
        QTest::addRow("no inputs: grey start even while the queue is busy")
            << 0 << false << true << true << false << false << "disabled" << "Start" << false << false;
        QTest::addRow("another project's job runs: add to queue")
            << 0 << false << true << true << true << false << "start" << "Add to queue" << true << false;
        QTest::addRow("a 360 project never offers align only")
            << 0 << false << false << true << true << true << "start" << "Start" << false << false;
        // The running job is not counted in the place number: one job runs, this project's job is
        // the first one waiting, and so it is #1.
        QTest::addRow("queued behind another project's job")
            << 1 << false << true << true << true << false << "queued" << "Queued · #1" << false << true;
        // The same single waiting job, but with automatic start off and nothing running: the face
        // is still "queued" and only the wording changes to "On hold".
        QTest::addRow("queued while the queue is held")
            << 1 << false << false << false << true << false << "queued" << "On hold · #1" << false << true;
        // Three jobs of this project, of which the first runs: 3 - 1 = 2 are counted in "+2 more".
        // The face turns to "stop" because the running job is this project's own.
        QTest::addRow("running with two more queued")
            << 3 << true << false << true << true << false << "stop" << "Stop · +2 more" << false << true;
    }

    void startButtonFaces()
    {
        QFETCH(int, mine);
        QFETCH(bool, mineRuns);
        QFETCH(bool, otherRunning);
        QFETCH(bool, autoStart);
        QFETCH(bool, hasInputs);
        QFETCH(bool, is360);
        QFETCH(QString, face);
        QFETCH(QString, text);
        QFETCH(bool, alignOnly);
        QFETCH(bool, addAnother);
        QList<ModelingJob> jobs;
        // The running job goes first in the file: the queue starts it as soon as it loads.
        if (otherRunning)
            jobs.append(test::makeJob(u"other"_s, u"other"_s, ModelingJobStatus::Queued, u"me"_s, 0));
        // The positions begin at 1 and leave 0 to the other project's job, so that one stays in
        // front when both are present.
        for (int i = 0; i < mine; ++i)
            jobs.append(test::makeJob(u"mine%1"_s.arg(i), u"garden"_s, ModelingJobStatus::Queued, u"me"_s, i + 1));
        // startFirst() runs the job at the head of the list: the other project's when there is
        // one, otherwise mine0. No row asks for both to run.
        const bool anyRunning = otherRunning || mineRuns;
        // Loaded with automatic start off, so that no job begins on its own while the scene is
        // being built. One job is then started by hand where the row wants it, and only after that
        // does the row's own setting apply. A row with waiting jobs, none running and automatic
        // start on does not occur.
        test::QueueScreensFixture fixture(jobs, /*autoStartNext=*/false);
        if (anyRunning)
            QVERIFY(fixture.startFirst());
        QCoro::waitFor(fixture.queue->setAutoStartNext(autoStart));
        if (!autoStart && anyRunning)
            QVERIFY(!fixture.queue->autoStartNext());

        ScreenSetup setup;
        ProjectController &session = setup.session;
        // The session and the screen get a guarded pointer, which turns null if the queue goes.
        // The setup is declared after the fixture and is thus destroyed before the queue.
        QPointer<ModelingQueueService> queue = fixture.queue.get();
        followQueue(setup, queue);
        // Carries the same "garden" that this project's jobs were made with. The wait after it
        // expects only `mine`, so a job of the other project must not be counted.
        session.setIdentity(u"garden"_s, 7, is360, false);
        session.setProjectPath(u"/projects/garden"_s);
        QTRY_COMPARE(session.openJobCount(), mine);

        WorkScreenController::Dependencies &deps = setup.deps;
        deps.queue = queue;
        WorkScreenController &screen = setup.open(u"/projects/garden"_s, is360);
        // Told to the screen directly, as this test makes no project folder in which sources could
        // be found.
        screen.setHasInputSources(hasInputs);
        // Only the face is waited for. The other three are read right after it and have to agree
        // with that face at once, without a state in between.
        QTRY_COMPARE(screen.startFace(), face);
        QCOMPARE(screen.startText(), text);
        QCOMPARE(screen.showAlignOnly(), alignOnly);
        QCOMPARE(screen.showAddAnother(), addAnother);
    }

    void colmapGuiPaths_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<QStringList>("sparse");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("database");
        // The names are compared as numbers: as text, "2" would come after "10" and win. The
        // folder "notes" is not a number and is passed over.
        QTest::addRow("standard: highest numbered model, database in distorted")
            << false << QStringList{"0", "2", "10", "notes"} << "/colmap/sparse/10" << "/colmap/distorted/database.db";
        // The database's place depends on the 360 flag alone, while the rule for the model folder
        // is the same for both kinds.
        QTest::addRow("360: database beside the model") << true << QStringList{"1"} << "/colmap/sparse/1"
                                                          << "/colmap/database.db";
        // Here not even the sparse folder exists, and the path is still given as sparse/0. The
        // result is thus a path to use, not a promise that something is there.
        QTest::addRow("no model folder: sparse/0") << false << QStringList{} << "/colmap/sparse/0"
                                                   << "/colmap/distorted/database.db";
    }

    void colmapGuiPaths()
    {
        QFETCH(bool, is360);
        QFETCH(QStringList, sparse);
        QFETCH(QString, model);
        QFETCH(QString, database);
        QTemporaryDir dir;
        // Empty folders are enough, as the choice goes by the folder's name and not by the model
        // files in it.
        for (const QString &name : sparse)
            QVERIFY(QDir().mkpath(dir.filePath(u"colmap/sparse/"_s + name)));
        ProjectController session(testCommands());
        session.setIdentity(u"p"_s, 1, is360, false);
        session.setProjectPath(dir.path());
        const ProjectController::ColmapGuiPaths paths = session.colmapGuiPaths();
        // The columns hold paths relative to the project, as the temporary folder's own path is
        // known only now.
        QCOMPARE(paths.model, dir.path() + model);
        QCOMPARE(paths.database, dir.path() + database);
        QCOMPARE(paths.images, dir.path() + u"/colmap/images"_s);
    }

    void staticScreenInEveryLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("hasInputs");
        // Three languages, each with and without photos, give six rows. The guide covers the empty
        // project and the preview covers the other, so each language needs both to have its texts
        // checked.
        for (const char *locale : {"en-US", "ko-KR", "ja-JP"}) {
            QTest::addRow("%s, empty project", locale) << QString::fromLatin1(locale) << false;
            QTest::addRow("%s, with inputs", locale) << QString::fromLatin1(locale) << true;
        }
    }

    void staticScreenInEveryLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(bool, hasInputs);
        // A broken binding in QML only prints a warning and the page still loads, so without this
        // line such an error would pass unseen. Qt drops the pattern when the test function ends,
        // which is why each test that wants it sets it again.
        QTest::failOnWarning(QRegularExpression(u"TypeError|of null|of undefined|Required property"_s));
        Translations::instance().setLocale(locale);
        test::TestProfile profile;
        QTemporaryDir dir;
        // The screen finds the project's sources when the session has opened it.
        const QString project = hasInputs ? makeProject(dir) : dir.filePath(u"empty"_s);
        // Makes the folder for the empty project; for the one with photos it already exists, and
        // mkpath returns true in that case as well.
        QVERIFY(QDir().mkpath(project));
        ScreenSetup setup(dir.filePath(u"panel_settings.json"_s));
        ProjectController &session = setup.session;
        WorkScreenController &controller = setup.open(project);

        // The input sources panel over the same session, as the route makes it.
        InputSourceWidget::Dependencies panelDeps = panelDependencies(std::make_shared<SessionInputProject>(&session), nullptr);
        panelDeps.dialogs = std::make_shared<StudioInputSourceDialogs>(testCommands());
        // panelDeps is moved from here and must not be used afterwards. The panel stands between
        // the setup and the page in the declarations, so it is destroyed after the page that shows
        // it and before the session it follows.
        InputSourceWidget inputSources(std::move(panelDeps));
        followSession(inputSources, session);

        WorkScreenPage page;
        test::ScreenHarness &harness = page.harness;
        QVERIFY2(page.load(controller, {{"inputSourceWidget", QVariant::fromValue(&inputSources)}}),
                 qPrintable(harness.errors()));
        // Both halves are needed: before the opening has begun nothing is running either, so the
        // path has to show that it was this project that was opened.
        QTRY_VERIFY(!session.opening()->running() && session.projectPath() == project);
        QQuickItem *guide = harness.find(u"projectGuide"_s);
        QVERIFY(guide);
        // Waited for, because the guide changes once the sources are known. After that the empty
        // preview's text can be compared directly, being the guide's opposite.
        QTRY_COMPARE(guide->isVisible(), !hasInputs);
        QQuickItem *noImage = harness.find(u"noImageSelected"_s);
        QVERIFY(noImage);
        QCOMPARE(noImage->isVisible(), hasInputs);
        QCOMPARE(controller.startFace(), hasInputs ? u"start"_s : u"disabled"_s);
        // The button is demanded only with photos; for the empty project the right side is true
        // and the check says nothing.
        QVERIFY(test::findItem(harness.root(), u"alignOnlyButton"_s, /*visibleOnly=*/true) || !hasInputs);
        const QString name = u"work_screen_%1_%2"_s.arg(hasInputs ? u"inputs"_s : u"empty"_s, locale.left(2));
        QVERIFY(!harness.grab(name).isNull());
        // Looks for text that the translations make too long for its place. The texts found go
        // into the failure message, so that a failing language names the labels to look at.
        const QStringList clipped = test::clippedTexts(harness.root());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
        const QStringList overlapping = test::overlappingTexts(harness.root());
        QVERIFY2(overlapping.isEmpty(), qPrintable(overlapping.join('\n')));

        // The app bar's guide button shows the same guide for reading, without add buttons.
        emit controller.tutorialRequested();
        // Searched from the window's content item and not from the page's root, as a dialog need
        // not be a child of the page.
        QTRY_VERIFY(test::findItem(harness.view()->contentItem(), u"tutorialDialog"_s, /*visibleOnly=*/true));
        QVERIFY(!harness.grab(name + u"_guide"_s).isNull());  // once the dialog has faded in
        const QStringList clippedGuide = test::clippedTexts(harness.view()->contentItem());
        QVERIFY2(clippedGuide.isEmpty(), qPrintable(clippedGuide.join('\n')));
    }

    // The user drags the preview/strip handle and the information panel's handle; after a restart
    // (a new layout service over the same file, a new screen) both come back at the dragged sizes.
    void panelSizesComeBackAfterARestart()
    {
        // The test runs openScreen twice over one layout file. The first run drags both handles
        // and remembers the sizes, the second one only measures, so what they have in common can
        // only have passed through the file.
        QTest::failOnWarning(QRegularExpression(u"TypeError|of null|of undefined|Required property"_s));
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        const QString layoutFile = dir.filePath(u"panel_settings.json"_s);
        // The preview's height and the information panel's width, both in pixels as they are laid
        // out, not as the shares or widths stored in the file.
        struct Sizes {
            double preview = 0;
            double info = 0;
        };
        // Builds the service, session, controller and page anew and destroys them at its end,
        // which is the restart. `use` runs once the page has settled. A failed check inside
        // returns from this lambda only, so the caller has to ask whether the test has failed.
        const auto openScreen = [&](const std::function<void(test::ScreenHarness &, WorkScreenController &)> &use) {
            ScreenSetup setup(layoutFile);
            PanelSettingsService &panels = *setup.panels;
            ProjectController &session = setup.session;
            WorkScreenController &controller = setup.open(project);
            WorkScreenPage page;
            test::ScreenHarness &harness = page.harness;
            QVERIFY2(page.load(controller), qPrintable(harness.errors()));
            QTRY_VERIFY(!session.opening()->running() && session.projectPath() == project);
            QTRY_VERIFY(controller.hasInputSources());
            // The information panel shows only for a shown frame, so a photo of the project is
            // picked first; otherwise there would be no handle to drag.
            controller.setShownImage(project + u"/colmap/input/a.jpg"_s);
            QTRY_VERIFY(test::findItem(harness.root(), u"infoPanel"_s, /*visibleOnly=*/true));
            QTRY_VERIFY(test::findItem(harness.root(), u"previewHandle"_s, /*visibleOnly=*/true));
            // The panel's arrival is laid out by the next frame: drags before it would start from
            // where the handles were.
            QQuickItem *area = harness.find(u"mainArea"_s);
            QQuickItem *info = harness.find(u"infoPanel"_s);
            // The panel's left edge has to meet the main area's right edge within a pixel, which
            // shows that the layout has made room for it.
            QTRY_VERIFY(info->width() > 0 && qAbs(area->x() + area->width() - info->x()) < 1);
            use(harness, controller);
            // Writes the sizes out before the service goes at the end of this lambda, so the next
            // run finds them in the file.
            panels.flush();
        };
        const auto measure = [](test::ScreenHarness &harness) {
            return Sizes{harness.find(u"previewArea"_s)->height(), harness.find(u"infoPanel"_s)->width()};
        };
        // Presses in the middle of the handle, moves in quarters and lets go at the full distance:
        // for 60 px the pointer passes 15, 30, 45 and 60. The start point is worked out once,
        // before the press, because the handle moves along during the drag.
        const auto drag = [](test::ScreenHarness &harness, const QString &handleName, QPoint by) {
            QQuickItem *handle = harness.find(handleName);
            QPoint at = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
            QTest::mouseMove(harness.view(), at);
            QTest::mousePress(harness.view(), Qt::LeftButton, {}, at);
            for (int i = 1; i <= 4; ++i)
                QTest::mouseMove(harness.view(), at + by * i / 4);
            QTest::mouseRelease(harness.view(), Qt::LeftButton, {}, at + by);
        };

        Sizes before;
        Sizes dragged;
        openScreen([&](test::ScreenHarness &harness, WorkScreenController &) {
            before = measure(harness);
            drag(harness, u"previewHandle"_s, QPoint(0, 60));
            drag(harness, u"infoPanelHandle"_s, QPoint(-80, 0));
            // The panes follow the handle over a few frames: wait for where the drag let go.
            QTRY_VERIFY(qAbs(measure(harness).info - (before.info + 80)) < 2);
            // Only more than 40 of the 60 px dragged is asked for. The exact size is of no
            // interest, as the second run compares with what was measured here.
            QTRY_VERIFY(measure(harness).preview > before.preview + 40);
            dragged = measure(harness);
            harness.grab(u"work_screen_panels_dragged"_s);
        });
        // Without this, a failure in the first run would go on into the second one and compare
        // with sizes that were never measured.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(dragged.preview > before.preview + 40, qPrintable(u"preview %1 -> %2"_s.arg(before.preview).arg(dragged.preview)));
        QVERIFY2(qAbs(dragged.info - (before.info + 80)) < 2, qPrintable(u"info %1 -> %2"_s.arg(before.info).arg(dragged.info)));

        openScreen([&](test::ScreenHarness &harness, WorkScreenController &controller) {
            const Sizes restored = measure(harness);
            QVERIFY2(qAbs(restored.preview - dragged.preview) < 1, qPrintable(u"%1 != %2"_s.arg(restored.preview).arg(dragged.preview)));
            QCOMPARE(restored.info, dragged.info);
            // The first drag of the preview handle hands the log's share to the strip, as
            // previewHandleSteps works out. The zero has to survive the restart too, and not turn
            // back into the default share.
            QCOMPARE(controller.logHeight(), 0.0);
            harness.grab(u"work_screen_panels_restored"_s);
        });
    }

    void guideFollowsTheProjectKind_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("v2");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("notes");
        // The two flags give three kinds. The second flag matters only together with the first: it
        // adds the 360 image button, while the notes are there for both 360 kinds.
        QTest::addRow("standard") << false << false << QStringList{"image", "video"} << false;
        QTest::addRow("360 rig") << true << false << QStringList{"360_video"} << true;
        QTest::addRow("360 equirectangular") << true << true << QStringList{"360_video", "360_image"} << true;
    }

    void guideFollowsTheProjectKind()
    {
        QFETCH(bool, is360);
        QFETCH(bool, v2);
        QFETCH(QStringList, buttons);
        QFETCH(bool, notes);
        QTest::failOnWarning(QRegularExpression(u"TypeError|of null|of undefined"_s));
        ProjectController session(testCommands());
        test::ScreenHarness harness(QSize(640, 900));
        // The small page around the guide keeps a list of the kinds that its add buttons report,
        // which the end of the test reads.
        QVERIFY2(harness.loadText(R"(
import QtQuick
import Zorv.Studio
Item {
    id: root
    required property ProjectController session
    property var added: []
    TutorialWidget {
        objectName: "guide"
        anchors.fill: parent
        session: root.session
        offerAdd: true
        onAdd: kind => root.added = root.added.concat([kind])
    }
}
)",
                                  {{"session", QVariant::fromValue(&session)}}),
                 qPrintable(harness.errors()));
        // The guide follows the flags when they change under it.
        session.setIdentity(u"p"_s, 1, is360, v2);
        QQuickItem *notesBox = harness.find(u"guideNotes360"_s);
        QVERIFY(notesBox);
        QTRY_COMPARE(notesBox->isVisible(), notes);
        QStringList found;
        // Goes through all four kinds and not only the expected ones, so a button too many fails
        // as well as one that is missing. Both lists are compared as sets because their order does
        // not matter.
        for (const QString &kind : {u"image"_s, u"video"_s, u"360_video"_s, u"360_image"_s}) {
            if (test::findItem(harness.root(), u"guideAdd_"_s + kind, /*visibleOnly=*/true))
                found.append(kind);
        }
        QCOMPARE(QSet<QString>(found.begin(), found.end()), QSet<QString>(buttons.begin(), buttons.end()));
        // Sends the button's signal by name instead of clicking, so the check does not depend on
        // where the button lies in the window.
        QMetaObject::invokeMethod(test::findItem(harness.root(), u"guideAdd_"_s + buttons.first()), "tapped");
        QCOMPARE(harness.root()->property("added").toStringList(), QStringList{buttons.first()});
    }

    void sidePanelHandle_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QList<int>>("moves");     // pointer steps in x, pixels
        QTest::addColumn<QList<double>>("widths");  // what the owner is told after each step
        // The panel sits at the right edge, so moving its handle left makes it wider: 300 - (-50)
        // = 350.
        QTest::addRow("50 px to the left widens 300 to 350") << 300.0 << QList<int>{-50} << QList<double>{350};
        // 300 - 100 = 200 is raised to 280. The second step changes nothing more but is still
        // reported, so the owner hears 280 twice.
        QTest::addRow("far to the right stops at 280") << 300.0 << QList<int>{100, 100} << QList<double>{280, 280};
        // The first step gives 300 + 150 = 450; the second would give 600 and is held at 500.
        QTest::addRow("far to the left stops at 500") << 300.0 << QList<int>{-150, -150} << QList<double>{450, 500};
        QTest::addRow("a width outside the limits holds until the first step")
            << 600.0 << QList<int>{10} << QList<double>{500};
    }

    // Steps are reported one by one, and every step tells the owner the clamped width.
    void sidePanelHandle()
    {
        QFETCH(double, start);
        QFETCH(QList<int>, moves);
        QFETCH(QList<double>, widths);
        test::ScreenHarness harness(QSize(900, 400));
        // The owner here only notes what onResized tells it and does not change startWidth. The
        // second step can therefore not rest on the owner handing the first width back; the panel
        // has to keep track itself.
        QVERIFY2(harness.loadText(R"(
import QtQuick
import Zorv.Studio
Item {
    id: root
    property real startWidth: 300
    property var told: []
    ResizablePanel {
        objectName: "panel"
        anchors.right: parent.right
        height: parent.height
        width: implicitWidth
        panelWidth: root.startWidth
        onResized: width => root.told = root.told.concat([width])
    }
}
)",
                                  {{"startWidth", start}}),
                 qPrintable(harness.errors()));
        QQuickItem *panel = harness.find(u"panel"_s);
        QQuickItem *handle = harness.find(u"infoPanelHandle"_s);
        QVERIFY(panel && handle);
        // At rest the panel has the width it was given, even 600, which is over the limit. Only
        // the first step brings it into the range: 600 - 10 = 590 becomes 500.
        QCOMPARE(panel->property("currentWidth").toDouble(), start);
        QPoint at = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(harness.view(), Qt::LeftButton, {}, at);
        for (int dx : moves) {
            // The handle moves with the panel's edge; the pointer keeps going from where it is.
            at += QPoint(dx, 0);
            QTest::mouseMove(harness.view(), at);
        }
        QTest::mouseRelease(harness.view(), Qt::LeftButton, {}, at);
        // The whole list is compared, so the number of reports counts as well: one for each move
        // and none for the press or the release.
        QVariantList told = harness.root()->property("told").toList();
        QList<double> seen;
        for (const QVariant &w : told)
            seen.append(w.toDouble());
        QCOMPARE(seen, widths);
    }

    void closingReleasesTheSessionOnlyForItsOwnProject_data()
    {
        QTest::addColumn<bool>("anotherOpened");
        QTest::addRow("the session still holds the project: result and thumbnail reset") << false;
        QTest::addRow("another project took the session: nothing reset") << true;
    }

    void closingReleasesTheSessionOnlyForItsOwnProject()
    {
        QFETCH(bool, anotherOpened);
        ScreenSetup setup;
        ProjectController &session = setup.session;
        auto thumbnails = std::make_shared<ThumbnailResets>();
        WorkScreenController::Dependencies &deps = setup.deps;
        deps.frames = thumbnails;
        // Kept as a pointer, since the screen is destroyed further down while the session lives
        // on; it must not be used after the reset.
        WorkScreenController *screen = &setup.open(u"/p/garden"_s);
        screen->screenShown();
        QCOMPARE(session.screenProjectPath(), std::optional<QString>(u"/p/garden"_s));
        // Gives the session a result to lose, so that the end can tell a session that was cleared
        // from one that was left alone.
        session.selectPly(u"/p/garden/output/a.ply"_s);
        // The other project takes over both the session's path and the on-screen path before the
        // first screen is closed, which is how a late close meets a session that is no longer its
        // own.
        if (anotherOpened) {
            session.setProjectPath(u"/p/other"_s);
            session.setScreenProjectPath(u"/p/other"_s);
        }
        screen->screenClosed();
        setup.screen.reset();
        // The on-screen path goes at once, and only when it still names this screen's project.
        QCOMPARE(session.screenProjectPath().has_value(), anotherOpened);
        // Lets a late reset have its turn first. A waiting comparison with 0 succeeds at its first
        // look, so without this pause the second row would pass even if the reset came a moment
        // later.
        zorv::test::watchFor(20);
        QTRY_COMPARE(thumbnails->resets, anotherOpened ? 0 : 1);
        QTRY_COMPARE(session.selectedPly().isEmpty(), !anotherOpened);
    }

    // The selected result's viewer comes from the viewer page factory the screen was given: its
    // file server runs over the result's folder and the page is told the result's address on it.
    // A new result gets a new page (and server); no result, no page.
    void selectedResultGetsAViewerWithItsServer()
    {
        QTemporaryDir dir;
        // The folder and both file names contain a space, so the addresses compared below also
        // show that names are encoded the same way on both sides.
        const QString output = dir.filePath(u"Garden Fountain/output"_s);
        writeFile(output + u"/garden 1.ply"_s, "ply\nformat binary_little_endian 1.0\nend_header\n");
        writeFile(output + u"/garden 2.ply"_s, "ply\nformat binary_little_endian 1.0\nend_header\n");
        auto studio = std::make_shared<zorv::test::FakeViewerStudio>();
        // Differs from the en-US that cleanup() leaves in Translations, so the answer checked
        // below can only come from this fake.
        studio->language = u"ja-JP"_s;
        ViewerPageFactory factory(QwilService::instance(), testCommands(), studio, nullptr);
        QSignalSpy made(&factory, &ViewerPageFactory::pageMade);
        ScreenSetup setup;
        ProjectController &session = setup.session;
        WorkScreenController::Dependencies &deps = setup.deps;
        deps.viewers = &factory;
        WorkScreenController &screen = setup.open(dir.filePath(u"Garden Fountain"_s));
        QVERIFY(!screen.viewer());
        QSignalSpy changes(&screen, &WorkScreenController::viewerChanged);

        session.selectPly(output + u"/garden 1.ply"_s);
        // A guarded pointer, because the test later watches for the page's deletion; a plain
        // pointer could not show it.
        QPointer<ViewerPageController> first = screen.viewer();
        QVERIFY(first);
        QCOMPARE(made.count(), 1);
        QCOMPARE(first->fileName(), u"garden 1.ply"_s);
        QCOMPARE(first->filePath(), output);
        QVERIFY(first->fileServer() && first->fileServer()->isRunning());
        // Both sides are resolved to their canonical path, since a temporary folder may be reached
        // through a symbolic link and the two spellings would differ as text.
        QCOMPARE(QDir(first->fileServer()->root()).canonicalPath(), QDir(output).canonicalPath());
        QVERIFY2(first->errorText().isEmpty(), qPrintable(first->errorText()));
        // The page reads the result from that server, under its own name.
        QCOMPARE(first->resultUrl(), first->fileServer()->urlFor(u"garden 1.ply"_s));
        // The script holds the address in its fully encoded form, with %20 for the space, so the
        // search has to use that form too.
        QVERIFY(first->bridgeScript().contains(first->resultUrl().toString(QUrl::FullyEncoded)));
        // The factory's hooks reach the page's bridge.
        const ViewerBridge::Answer locale = QCoro::waitFor(first->bridge()->handle(u"getLocale"_s, {}));
        QCOMPARE(locale.value.toString(), u"ja-JP"_s);

        // The same result selected again keeps its page.
        session.selectPly(output + u"/garden 1.ply"_s);
        QCOMPARE(screen.viewer(), first.data());
        // One change so far, from no page to the first one; selecting the same file again must not
        // signal, or the page would be loaded anew.
        QCOMPARE(changes.count(), 1);

        // Another result: a new page over its own server; the old page goes with its server.
        QPointer<LocalFileServer> oldServer = first->fileServer();
        session.selectPly(output + u"/garden 2.ply"_s);
        QVERIFY(screen.viewer() && screen.viewer() != first.data());
        QCOMPARE(made.count(), 2);
        QVERIFY(screen.viewer()->fileServer()->isRunning());
        QCOMPARE(screen.viewer()->resultUrl(), screen.viewer()->fileServer()->urlFor(u"garden 2.ply"_s));
        // Waited for because the old page may be deleted later from the event loop. Once it is
        // gone, its server has to be gone at the same moment, so that check does not wait.
        QTRY_VERIFY(!first);
        QVERIFY(!oldServer);

        session.selectPly(QString());
        QVERIFY(!screen.viewer());
        // The three changes are the first page, its replacement and its removal. The repeated
        // selection is not among them.
        QCOMPARE(changes.count(), 3);
    }

    // Without a factory given, the screen still makes its pages the one way: with a server.
    void viewerWithoutAGivenFactoryStillGetsItsServer()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(u"p/output"_s);
        writeFile(output + u"/a.ply"_s, "ply\nend_header\n");
        // deps.viewers is left as the setup has it, which is what this test is about; the result
        // alone has to be enough to get a page.
        ScreenSetup setup;
        ProjectController &session = setup.session;
        WorkScreenController &screen = setup.open(dir.filePath(u"p"_s));
        session.selectPly(output + u"/a.ply"_s);
        QVERIFY(screen.viewer());
        QVERIFY(screen.viewer()->fileServer() && screen.viewer()->fileServer()->isRunning());
        QCOMPARE(screen.viewer()->resultUrl(), screen.viewer()->fileServer()->urlFor(u"a.ply"_s));
    }

    void infoPanelHidesWhileStarting()
    {
        ScreenSetup setup;
        ProjectController &session = setup.session;
        WorkScreenController &screen = setup.open(u"/p/garden"_s);
        QVERIFY(!screen.infoPanelShown());  // no frame shown
        // No such file exists. For the panel it counts that a frame is named as shown, not that it
        // can be read.
        screen.setShownImage(u"/p/garden/colmap/input/a.jpg"_s);
        QVERIFY(screen.infoPanelShown());
        // Made after the first showing, so that the count of 2 further down covers just the hiding
        // and the return around the start.
        QSignalSpy changes(&screen, &WorkScreenController::infoPanelShownChanged);
        session.setIsStarting(true);
        QVERIFY(!screen.infoPanelShown());
        session.setIsStarting(false);
        QVERIFY(screen.infoPanelShown());
        QCOMPARE(changes.count(), 2);
        // The user's own switch hides the panel although a frame is shown and nothing is starting:
        // all three conditions have to hold for it to show.
        screen.setInfoPanelVisible(false);
        QVERIFY(!screen.infoPanelShown());
    }

    void presetTileCyclesTheBuiltInPresets_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addRow("English") << "en-US";
        QTest::addRow("Korean") << "ko-KR";
    }

    void presetTileCyclesTheBuiltInPresets()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        ScreenSetup setup;
        WorkScreenController &screen = setup.open(u"/p/garden"_s);
        // There are four faces, 0 to 3. Two presses lead from 1 over 2 to 3, and the next one
        // wraps around to 0.
        QCOMPARE(screen.presetFace(), 1);  // a new session uses the second built-in preset
        QCOMPARE(screen.presetColor(), u"#10B47E"_s);
        // Compared with the translated text in the row's language, while the title at face 3 has
        // to be the same in both languages.
        QCOMPARE(screen.presetTitle(), Translations::text(u"render_option_normal"_s));
        screen.pressPreset();
        screen.pressPreset();
        QCOMPARE(screen.presetFace(), 3);
        // The engine's own name is never translated.
        QCOMPARE(screen.presetTitle(), u"Kelvra"_s);
        QCOMPARE(screen.presetColor(), u"#FF3B30"_s);
        screen.pressPreset();
        QCOMPARE(screen.presetFace(), 0);
        QCOMPARE(screen.presetColor(), u"#3478F6"_s);
        QVERIFY(screen.presetLabel().isEmpty());
    }

    void maskTile_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("hasJob");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("opened");
        QTest::addRow("standard project opens the editor") << false << false << false << true;
        QTest::addRow("standard project with a job still opens it") << false << true << false << true;
        // The only row in which the editor stays shut: it takes both the 360 project and an open
        // job. The two rows around it show that neither is enough alone.
        QTest::addRow("360 project with a queued job: only the locked notice") << true << true << true << false;
        QTest::addRow("360 project without jobs opens it") << true << false << false << true;
    }

    void maskTile()
    {
        QFETCH(bool, is360);
        QFETCH(bool, hasJob);
        QFETCH(bool, locked);
        QFETCH(bool, opened);
        ScreenSetup setup;
        ProjectController &session = setup.session;
        auto notices = std::make_shared<RecordedProjectNotices>();
        const QStringList &infoBars = notices->infoBarTitles;
        // Names a job without a running one, so the lock has to follow from a job that is merely
        // in the queue.
        setup.queueView->answer = [hasJob](const QString &) {
            OpenJobsView view;
            if (hasJob)
                view.jobIds = QStringList{u"job1"_s};
            return std::optional<OpenJobsView>(view);
        };
        session.setNotices(notices);
        session.setIdentity(u"garden"_s, 7, is360, /*is360V2Pipeline=*/false);
        session.setProjectPath(u"/p/garden"_s);
        // The lock depends on the number of open jobs, so openMasks() is called only once that
        // number has reached the session.
        QTRY_COMPARE(session.openJobCount(), hasJob ? 1 : 0);

        auto tools = std::make_shared<ToolCalls>();
        // References into the shared fake, which stays alive through `tools`; they show the values
        // after openMasks() without being read again.
        const int &editors = tools->editors;
        const QVariantMap &given = tools->given;
        WorkScreenController::Dependencies &deps = setup.deps;
        deps.tools = tools;
        WorkScreenController &screen = setup.open(u"/p/garden"_s, is360);
        // The session may already have counted up while it was opened, so the test compares with
        // the value from before and asks for exactly one step more.
        const int versionBefore = session.maskSetsVersion();
        QCoro::waitFor(screen.openMasks(nullptr));
        // Counts only the notice with the locked title, so other notices that the session may show
        // on the way do not disturb the result.
        const int lockedNotices = int(infoBars.count(Translations::text(u"project_inputs_locked_title"_s)));
        QCOMPARE(lockedNotices, locked ? 1 : 0);
        QCOMPARE(editors, opened ? 1 : 0);
        // The version and the refresh counter move only when the editor was really opened; the
        // refused row has to leave both alone, so that nothing is read again for no reason.
        QCOMPARE(session.maskSetsVersion(), versionBefore + (opened ? 1 : 0));
        QCOMPARE(screen.maskRefreshCounter(), opened ? 1 : 0);
        if (opened) {
            // The rig pipeline of a 360 project cannot use masks for its preprocessing.
            QCOMPARE(given.value(u"preprocessingAllowed"_s).toBool(), !is360);
            QCOMPARE(given.value(u"wrap"_s).toBool(), false);
            // The dot follows the count read after the editor closed.
            QTRY_COMPARE(screen.maskCount(), 3);
        }
    }

    // Through the studio's own route: the project-scope controllers are registered, the screen
    // reads the image controller, and leaving releases the on-screen path.
    // Pushing the page makes the page alone; its content follows between frames, and `ready`
    // turns true once the content is in place, laid out over the whole page.
    void contentFollowsThePage()
    {
        QTest::failOnWarning(QRegularExpression(u"TypeError|of null|of undefined|Required property"_s));
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        ScreenSetup setup(dir.filePath(u"panel_settings.json"_s));
        ProjectController &session = setup.session;
        WorkScreenController &controller = setup.open(project);
        // Only its controllers are used, through properties(). The page goes into the view below,
        // which is declared later and so is destroyed before them.
        WorkScreenPage held;

        // A plain view in place of the harness, because the test has to look at the page between
        // loading it and showing it.
        QQuickView view;
        view.engine()->addImportPath(u"qrc:/"_s);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 720);
        // Initial properties have to be set before the source: the object is created while the
        // source loads, and required properties must have their values by then.
        view.setInitialProperties(held.properties(controller));
        view.setSource(QUrl(u"qrc:/Zorv/Studio/workspace/ProjectScreenRenewal.qml"_s));
        QCOMPARE(view.status(), QQuickView::Ready);
        QQuickItem *page = view.rootObject();
        // Before the window is shown, the page exists without its content. The missing left panel
        // shows that the content was not made and hidden, but not made at all.
        QVERIFY(!page->property("ready").toBool());
        QVERIFY(!test::findItem(page, u"leftPanel"_s));

        view.show();
        // Given 20 seconds, since the whole content is compiled and created in this time and a
        // slow machine should not fail the test.
        QTRY_VERIFY_WITH_TIMEOUT(page->property("ready").toBool(), 20000);
        QQuickItem *left = test::findItem(page, u"leftPanel"_s);
        QVERIFY(left);
        QQuickItem *content = test::findItem(page, u"workScreenContent"_s);
        QCOMPARE(content->size(), page->size());
        // The address the library compiles ahead (theLibraryCompilesTheScreenAhead).
        QCOMPARE(content->property("source").toUrl(), QUrl(u"qrc:/Zorv/Studio/workspace/WorkScreenBody.qml"_s));
        // The width comes from the controller and the height from the page, so the panel is at its
        // stored width and reaches from top to bottom.
        QTRY_COMPARE(left->width(), controller.leftPanelWidth());
        QTRY_COMPARE(left->height(), page->height());
        QTRY_VERIFY(!session.opening()->running() && session.projectPath() == project);
    }

    // The rename dialog is made when the project's name is first clicked; it opens with the name
    // and saves what was typed.
    void renameFromTheProjectName()
    {
        QTest::failOnWarning(QRegularExpression(u"TypeError|of null|of undefined|Required property"_s));
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        ScreenSetup setup(dir.filePath(u"panel_settings.json"_s));
        auto calls = std::make_shared<ShellCalls>();
        WorkScreenController::Dependencies &deps = setup.deps;
        deps.host = calls;
        WorkScreenController &controller = setup.open(project);
        WorkScreenPage page;
        test::ScreenHarness &harness = page.harness;
        QVERIFY2(page.load(controller), qPrintable(harness.errors()));
        // harness.find() also returns hidden items, so finding nothing means that the dialog has
        // not been created yet.
        QVERIFY(!harness.find(u"renameDialog"_s));
        const auto click = [&](QQuickItem *item) {
            QTest::mouseClick(harness.view(), Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        click(harness.find(u"projectNameArea"_s));
        QTRY_VERIFY(test::findItem(harness.view()->contentItem(), u"renameField"_s, /*visibleOnly=*/true));
        QQuickItem *field = harness.find(u"renameField"_s);
        QCOMPARE(field->property("text").toString(), u"Garden Fountain"_s);
        field->setProperty("text", u"Stone Bridge"_s);
        // A click during the fade-in could miss the dialog, so the test waits before it presses
        // the save button.
        QVERIFY(harness.waitForPopups());  // past the dialog's fade-in
        click(harness.find(u"renameSave"_s));
        QTRY_VERIFY(!test::findItem(harness.view()->contentItem(), u"renameField"_s, /*visibleOnly=*/true));
        QCOMPARE(calls->renames, QStringList{u"Stone Bridge"_s});
        // The name in the app bar has to change as well. The fake shell only records the call, so
        // the new text comes from the screen's own state.
        QTRY_COMPARE(harness.find(u"projectName"_s)->property("text").toString(), u"Stone Bridge"_s);
    }

    // While the library shows, the work screen's content is compiled in the background: by the
    // time a project opens, its types are ready.
    void theLibraryCompilesTheScreenAhead()
    {
        test::TestProfile profile;
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/"_s);
        // The host gets an engine without a window; the library needs the engine to compile with.
        // The host keeps bare pointers, so this one must be taken back before the engine goes.
        studioDialogHost().setWindow(nullptr, &engine);
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        QVERIFY(navigator->pushNamed(u"/new_project"_s));
        // Looks for direct children of the engine with that object name, so the component has to
        // belong to the engine and live as long as it does.
        const auto ahead = engine.findChildren<QQmlComponent *>(u"workScreenContentAhead"_s, Qt::FindDirectChildrenOnly);
        // Done before the checks that follow, as a failed one returns at once and would leave the
        // host pointing to an engine that no longer exists.
        studioDialogHost().setWindow(nullptr, nullptr);
        QCOMPARE(ahead.size(), 1);
        // Compiling runs in the background, so the component is still loading here. "No longer
        // loading" also covers a failure, which is why isReady() is asked next and its error text
        // shown.
        QTRY_VERIFY_WITH_TIMEOUT(!ahead.first()->isLoading(), 20000);
        QVERIFY2(ahead.first()->isReady(), qPrintable(ahead.first()->errorString()));
        // The address the page's content loads from (contentFollowsThePage).
        QCOMPARE(ahead.first()->url(), QUrl(u"qrc:/Zorv/Studio/workspace/WorkScreenBody.qml"_s));
        services.remove<Navigator>();
    }

    void theRouteOpensTheProject()
    {
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        // Made before the first push so that no request is missed. Of each request, argument 1 is
        // the page's address and argument 2 its properties; the route tests take the controllers
        // from there without loading the page.
        QSignalSpy pages(navigator, &Navigator::stackRequest);
        // The library lies below the project, as in normal use, so the pop at the end has a page
        // to go back to.
        QVERIFY(navigator->pushNamed(u"/new_project"_s));
        QVERIFY(navigator->pushNamed(u"/project"_s, {{"projectPath", project}, {"projectId", 7}, {"projectName", "Garden"}}));
        const QVariantMap properties = pages.constLast().at(2).toMap();
        auto *screen = qobject_cast<WorkScreenController *>(properties.value(u"controller"_s).value<QObject *>());
        QVERIFY(screen);
        QVERIFY(properties.value(u"appBarController"_s).value<QObject *>());
        QVERIFY(services.find<ProcessingStepController>() && services.find<ProjectController>()
                && services.find<ThumbnailController>() && services.find<VideoController>()
                && services.find<ImageController>() && services.find<LogController>()
                && services.find<TaskTimerController>() && services.find<TextFileController>());
        // Called by hand because no page is loaded here that would report being shown.
        screen->screenShown();
        QTRY_VERIFY(screen->hasInputSources());
        QCOMPARE(ServiceContainer::instance().find<ImageController>()->lists()->sourceMap().size(), 1);
        QCOMPARE(ServiceContainer::instance().find<ProjectController>()->screenProjectPath(), std::optional<QString>(project));
        QVERIFY(navigator->pop());
        // Checked right after pop() without waiting: the on-screen path has to be released in the
        // same call, not by a later event.
        QVERIFY(!ServiceContainer::instance().find<ProjectController>()->screenProjectPath());
        // Gives the event loop time for what pop() left to be done later, before the controllers
        // it may still need are removed.
        QTest::qWait(20);
        releaseRouteServices(services);
    }

    // Through the route, as the shipped program opens a project: the screen's viewer pages come
    // from the shell's one viewer page factory, so a selected result is served and named.
    void theRouteGivesTheScreenTheViewerFactory()
    {
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = makeProject(dir);
        // Written before the project is opened, so that the result is already there when it is
        // selected.
        writeFile(project + u"/output/result.ply"_s, "ply\nformat binary_little_endian 1.0\nend_header\n");
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        QSignalSpy pages(navigator, &Navigator::stackRequest);
        QVERIFY(navigator->pushNamed(u"/new_project"_s));
        QVERIFY(navigator->pushNamed(u"/project"_s, {{"projectPath", project}, {"projectId", 7}, {"projectName", "Garden"}}));
        auto *screen = qobject_cast<WorkScreenController *>(
            pages.constLast().at(2).toMap().value(u"controller"_s).value<QObject *>());
        QVERIFY(screen);
        QVERIFY(services.find<ViewerPageFactory>());
        screen->screenShown();
        QTRY_VERIFY(screen->hasInputSources());
        ServiceContainer::instance().find<ProjectController>()->selectPly(project + u"/output/result.ply"_s);
        ViewerPageController *viewer = screen->viewer();
        QVERIFY(viewer);
        QVERIFY(viewer->fileServer() && viewer->fileServer()->isRunning());
        QCOMPARE(viewer->resultUrl(), viewer->fileServer()->urlFor(u"result.ply"_s));
        QVERIFY2(viewer->errorText().isEmpty(), qPrintable(viewer->errorText()));
        // The shell's hooks: the studio's language reaches the page.
        const ViewerBridge::Answer locale = QCoro::waitFor(viewer->bridge()->handle(u"getLocale"_s, {}));
        // Compared with the language in use and not with a fixed one, since the shell's real hook
        // is asked here and not a fake.
        QCOMPARE(locale.value.toString(), Translations::instance().locale());
        QVERIFY(navigator->pop());
        QTest::qWait(20);
        releaseRouteServices(services);
        // Removed separately because releaseRouteServices() does not cover it; the next test that
        // registers the routes then starts without it.
        services.remove<ViewerPageFactory>();
    }

    void addingPhotosListsTheNewSource_data()
    {
        QTest::addColumn<QString>("how");  // "picked", "dropped", or "before": the photos were there
        QTest::addColumn<bool>("sessionHeldAnotherProject");
        // Three ways for the photos to get in, each with a fresh session and with one that already
        // holds another project: six rows.
        for (const char *how : {"picked", "dropped", "before"}) {
            QTest::addRow("%s, first project of the run", how) << QString::fromLatin1(how) << false;
            QTest::addRow("%s, after another project", how) << QString::fromLatin1(how) << true;
        }
    }

    // A project opened through the studio's own route and page: photos added through the panel's
    // picker, dropped on the main area or already in the project make the source row "input1",
    // not only the header's image count; the project shown before is left as it was.
    void addingPhotosListsTheNewSource()
    {
        QFETCH(QString, how);
        QFETCH(bool, sessionHeldAnotherProject);
        const bool dropped = how == u"dropped";
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString project = dir.filePath(u"New Garden"_s);
        QVERIFY(QDir().mkpath(project));
        QStringList photos;
        for (const char *name : {"p1.jpg", "p2.jpg", "p3.jpg"}) {
            // Real image files, small but readable, since the panel counts images and the page
            // shows them.
            QImage photo(64, 48, QImage::Format_RGB32);
            photo.fill(Qt::darkGreen);
            photos << dir.filePath(u"photos/"_s + QLatin1String(name));
            QVERIFY(QDir().mkpath(dir.filePath(u"photos"_s)) && photo.save(photos.constLast()));
        }
        // The photos are put straight into a source folder, as if an earlier run had added them,
        // so the row has to appear from opening alone.
        if (how == u"before") {
            QVERIFY(QDir().mkpath(project + u"/colmap/input/input1"_s));
            for (const QString &photo : photos)
                QVERIFY(QFile::copy(photo, project + u"/colmap/input/input1/"_s + QFileInfo(photo).fileName()));
        }
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        QString other;
        if (sessionHeldAnotherProject) {
            other = makeProject(dir);
            // Creates the session ahead of the route and gives it the other project, so the route
            // meets a session that is already in use and has to move it over.
            attachProjectSession(services)->setProjectPath(other);
        }
        QSignalSpy pages(navigator, &Navigator::stackRequest);
        QVERIFY(navigator->pushNamed(u"/new_project"_s));
        QVERIFY(navigator->pushNamed(u"/project"_s, {{"projectPath", project}, {"projectId", 9}, {"projectName", "New Garden"}}));
        const QVariantMap properties = pages.constLast().at(2).toMap();
        auto *sources = qobject_cast<InputSourceWidget *>(properties.value(u"inputSourceWidget"_s).value<QObject *>());
        QVERIFY(sources);
        // Replaced before the page is loaded, so no system file dialog can open; in the "dropped"
        // and "before" rows it is never asked.
        sources->setImagePicker(std::make_shared<PicksFiles>(photos));
        {
            // Lives in a block of its own, so the page is destroyed before pop() and before the
            // controllers it shows are removed.
            test::ScreenHarness harness;
            QVERIFY2(harness.load(pages.constLast().at(1).toUrl(), properties), qPrintable(harness.errors()));
            QTRY_VERIFY(!ServiceContainer::instance().find<ProjectController>()->opening()->running() && ServiceContainer::instance().find<ProjectController>()->projectPath() == project);
            // With no source yet, the panel offers its add buttons. Waiting for them shows that it
            // has taken in the empty project before photos are added.
            if (how != u"before")
                QTRY_VERIFY(harness.find(u"inputSourceAddButtons"_s) && harness.find(u"inputSourceAddButtons"_s)->isVisible());

            if (how == u"before") {
                // Nothing to add.
            } else if (dropped) {
                // Real drag events on the window, over the middle of the main area.
                QQuickItem *area = harness.find(u"mainDropArea"_s);
                QVERIFY(area);
                const QPoint at = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
                QList<QUrl> urls;
                for (const QString &photo : photos)
                    urls << QUrl::fromLocalFile(photo);
                // The drag events hold only a pointer to this object. It has to stay in scope
                // until the drop is sent, and sendEvent() handles each event before it returns.
                QMimeData files;
                files.setUrls(urls);
                // A drop is accepted only after a drag has entered, so enter, move and drop are
                // sent in the order in which the system would send them.
                QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(harness.view(), &enter);
                QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(harness.view(), &move);
                QTRY_VERIFY(harness.find(u"dropOverlay"_s)->isVisible());
                harness.grab(u"work_screen_drop_hover"_s);
                QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(harness.view(), &drop);
                // No waiting here: the overlay has to be gone by the time the drop has been
                // handled.
                QVERIFY(!harness.find(u"dropOverlay"_s)->isVisible());
            } else {
                sources->add(u"image"_s);
            }
            QTRY_COMPARE(sources->totalImages(), 3);
            QTRY_VERIFY(test::findItem(harness.root(), u"inputSourceRow_input1"_s, /*visibleOnly=*/true));
            // Three photos added together make one source, not one for each file, and with a
            // source present the add buttons are hidden.
            QCOMPARE(sources->rows().size(), 1);
            QVERIFY(!harness.find(u"inputSourceAddButtons"_s)->isVisible());
            QTRY_COMPARE(ServiceContainer::instance().find<ImageController>()->lists()->selectedSource(), u"input1"_s);
            harness.grab(u"work_screen_photos_"_s + how);
        }
        if (!other.isEmpty()) {
            // The other project's loose frames stay loose: nothing of it was touched.
            QVERIFY(QFileInfo::exists(other + u"/colmap/input/a.jpg"_s));
            // Opening a project with loose frames can gather them in input0. Its absence shows
            // that this did not happen to the project that was left.
            QVERIFY(!QFileInfo::exists(other + u"/colmap/input/input0"_s));
        }
        QVERIFY(navigator->pop());
        QTest::qWait(20);
        releaseRouteServices(services);
    }

    void explorerAndFrameBarFitTheWindow_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char *locale : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", locale) << QString::fromLatin1(locale);
    }

    // A project with photos, kept alignments and earlier results, opened through the route in the
    // window's start size: the explorer scrolled to its end, its last row picked, shows that row
    // whole above the grown detail strip, and the frame strip's action bar keeps every button
    // inside the window.
    void explorerAndFrameBarFitTheWindow()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        test::ExplorerProject project;
        const QString current = project.keep(2, u"20261202"_s);
        project.setCurrent(current);
        project.keep(1, u"20261201"_s);
        for (int i = 0; i < 2; ++i)
            project.result(u"garden_%1_7000.ply"_s.arg(i), 50 + i, current, 7000);
        // Unlike the two results before, these name no alignment, which puts them in the group of
        // earlier results that has to come last.
        for (int i = 0; i < 3; ++i)
            project.result(u"earlier_%1.ply"_s.arg(i), 100 + i);
        QVERIFY(QDir().mkpath(project.path + u"/colmap/input/input1"_s));
        for (int i = 0; i < 4; ++i) {
            QImage photo(64, 48, QImage::Format_RGB32);
            photo.fill(QColor::fromHsv(i * 60, 120, 200));
            QVERIFY(photo.save(project.path + u"/colmap/input/input1/p%1.jpg"_s.arg(i)));
        }
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        installResultScreens(services);
        // Runs on every way out of the function, also when a check fails and returns, so the maker
        // set for this test cannot reach into the next one.
        const auto unset = qScopeGuard([] { ResultExplorerFactory::instance().setMaker(nullptr); });
        QSignalSpy pages(navigator, &Navigator::stackRequest);
        QVERIFY(navigator->pushNamed(u"/new_project"_s));
        QVERIFY(navigator->pushNamed(u"/project"_s, {{"projectPath", project.path}, {"projectId", 9}, {"projectName", "Garden"}}));
        {
            test::ScreenHarness harness;
            QVERIFY2(harness.load(pages.constLast().at(1).toUrl(), pages.constLast().at(2).toMap()), qPrintable(harness.errors()));
            const QRectF window(QPointF(0, 0), QSizeF(harness.view()->size()));

            // The last row of the results is the earlier results' group.
            const QString earlier = Translations::text(u"alignment.legacy"_s);
            QQuickItem *last = nullptr;
            // The assignment stands inside the condition because the macro evaluates it again and
            // again: rows are replaced while the results load, and a pointer taken once could be
            // out of date.
            QTRY_VERIFY((last = lastResultRow(harness)) && last->property("label").toString() == earlier);
            QQuickItem *strip = harness.find(u"explorerDetailStrip"_s);
            QVERIFY(strip);
            // Walks up from the row to the list that scrolls it, so the wheel events can be aimed
            // at its middle without knowing the list's name.
            QQuickItem *list = last->parentItem();
            while (list && !list->inherits("QQuickFlickable"))
                list = list->parentItem();
            QVERIFY(list);
            // Scrolled to its end with the wheel, as a person would; then the row is picked, and the
            // strip grows with its details.
            const QPointF over = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
            // An angle of -120 is one notch downwards. Ten of them are meant to reach the end;
            // once there, further ones change nothing.
            for (int i = 0; i < 10; ++i) {
                QWheelEvent wheel(over, harness.view()->mapToGlobal(over.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(harness.view(), &wheel);
            }
            // True when no part of the row is cut off, meaning that its visible rectangle equals
            // its full one, and when the detail strip does not cover it.
            const auto wholeAboveTheStrip = [&] {
                const QRectF box = last->mapRectToScene(last->boundingRect());
                return test::shownRect(last) == box && !box.intersects(test::shownRect(strip));
            };
            QTRY_VERIFY(wholeAboveTheStrip());
            const qreal stripBefore = strip->height();
            auto *results = harness.find(u"resultWidget"_s)->property("controller").value<ResultExplorerController *>();
            QVERIFY(results);
            results->selectGroupDetail(u"_legacy"_s);
            // Waits for the strip to grow before the row is checked again; otherwise the check
            // could pass against the old, smaller strip.
            QTRY_VERIFY(strip->height() > stripBefore);
            harness.grab(u"work_screen_explorer_picked_"_s + locale.left(2));
            QTRY_VERIFY2(wholeAboveTheStrip(),
                         qPrintable(u"last row %1..%2 shown %3 px, strip from %4"_s
                                        .arg(last->mapRectToScene(last->boundingRect()).top())
                                        .arg(last->mapRectToScene(last->boundingRect()).bottom())
                                        .arg(test::shownRect(last).height())
                                        .arg(test::shownRect(strip).top())));

            // The action bar below the frames, with no frame shown, with one shown and its
            // information beside it, and with that panel at its widest: each button whole inside
            // the strip and clear of the window's edge, none over another, each wide enough to read.
            QQuickItem *frames = harness.find(u"frameStrip"_s);
            QVERIFY(frames);
            // Returns the faults as text, and an empty string when the bar is in order. Comparing
            // that text instead of a bool makes a failure print which button lies where.
            const auto barProblems = [&](const QString &state) {
                QStringList problems;
                // The room is what is visible of the strip and lies inside the window, each with 8
                // px taken off at the right, so a button that touches the edge already counts as a
                // fault.
                const QRectF room = test::shownRect(frames).adjusted(0, 0, -8, 0) & window.adjusted(0, 0, -8, 0);
                // Starts as an empty rectangle, which intersects nothing, so the first button
                // passes this part. Each later one is compared with its neighbour before it, in
                // the order of the names.
                QRectF previous;
                for (const char *name : {"thumbnailButton", "blurButton", "selectButton", "selectAllButton", "excludeButton",
                                         "deleteButton"}) {
                    QQuickItem *button = harness.find(QString::fromLatin1(name));
                    if (!button || !button->isVisible()) {
                        problems << u"%1: %2 not shown"_s.arg(state, QLatin1String(name));
                        continue;
                    }
                    const QRectF box = button->mapRectToScene(button->boundingRect());
                    // Narrower than that, a button shows no word of its label.
                    if (!room.contains(box) || box.intersects(previous) || box.width() < 40)
                        problems << u"%1: %2 at x %3..%4, room up to %5"_s.arg(state, QLatin1String(name))
                                        .arg(box.left()).arg(box.right()).arg(room.right());
                    previous = box;
                }
                return problems.join(u'\n');
            };
            QTRY_VERIFY(harness.find(u"deleteButton"_s) && harness.find(u"deleteButton"_s)->isVisible());
            // Waited for, since the layout may need some frames to settle; only the last text is
            // reported if the time runs out.
            QTRY_COMPARE(barProblems(u"no frame shown"_s), QString());
            QTRY_VERIFY(harness.find(u"frameTile0"_s));
            QQuickItem *tile = harness.find(u"frameTile0"_s);
            QTest::mouseClick(harness.view(), Qt::LeftButton, Qt::NoModifier,
                              tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
            QTRY_VERIFY(harness.find(u"infoPanel"_s)->isVisible());
            QTRY_COMPARE(barProblems(u"information shown"_s), QString());
            harness.grab(u"work_screen_frame_shown_"_s + locale.left(2));
            const QStringList cut = test::cutShortTexts(harness.find(u"actionBar"_s));
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
            // Read from the page's properties, so it is the same controller that the loaded page
            // is bound to, and the new width shows on the page at once.
            auto *screen = pages.constLast().at(2).toMap().value(u"controller"_s).value<WorkScreenController *>();
            QVERIFY(screen);
            // The widest information panel leaves the frames the least room, which makes it the
            // hardest case for the bar.
            screen->setRightPanelWidth(WorkScreenController::kRightPanelMax);
            QTRY_COMPARE(barProblems(u"information at its widest"_s), QString());
            harness.grab(u"work_screen_frame_info_widest_"_s + locale.left(2));
        }
        QVERIFY(navigator->pop());
        QTest::qWait(20);
        releaseRouteServices(services);
        services.remove<ViewerPageFactory>();
    }

    // The queue's "open" action closes the project on screen and waits for its screen to let go
    // of the session before it opens the job's project; a closed project no longer counts as shown.
    void queueOpensAnotherProjectAfterTheScreenClosed()
    {
        test::TestProfile profile;
        QTemporaryDir dir;
        const QString first = makeProject(dir);
        // An empty folder is enough for the second project, as only the handing over is tested and
        // not what it holds.
        const QString second = dir.filePath(u"Stone Bridge"_s);
        QVERIFY(QDir().mkpath(second));
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>();
        registerRoutes(*navigator, services);
        QSignalSpy pages(navigator, &Navigator::stackRequest);
        QVERIFY(navigator->pushNamed(u"/new_project"_s));
        QVERIFY(navigator->pushNamed(u"/project"_s, {{"projectPath", first}, {"projectId", 1}, {"projectName", "Garden"}}));
        auto *screen = qobject_cast<WorkScreenController *>(
            pages.constLast().at(2).toMap().value(u"controller"_s).value<QObject *>());
        QVERIFY(screen);
        // Marks the first project as on screen; without it the path would be empty from the start
        // and the later check would prove nothing.
        screen->screenShown();

        auto job = std::make_shared<ModelingJob>(test::makeJob(u"j1"_s, u"x"_s, ModelingJobStatus::Queued));
        job->projectPath = second;
        job->projectId = 2;
        // The queue screens' hand-over as the studio wires it: the navigator and the open project
        // from the container.
        StudioQueueScreens queueScreens(services);
        // The hand-over waits for the screen, not for its time limit: when the second project is
        // asked for, the first one's screen has let go of the session. (A time taken would say the
        // same only on a machine with time to spare.)
        ProjectController *session = services.find<ProjectController>();
        QVERIFY(session);
        QList<bool> onScreenAtRequest;
        // Notes at each page request whether a screen still holds the session. The lambda refers
        // to local variables, so the connection is cut as soon as the opening is done.
        const auto watching = connect(navigator, &Navigator::stackRequest, navigator, [&] {
            onScreenAtRequest.append(session->screenProjectPath().has_value());
        });
        QCoro::waitFor(queueScreens.openProject(job));
        disconnect(watching);
        QVERIFY(!onScreenAtRequest.isEmpty());
        // The last request is the one for the second project. Earlier ones may still see the first
        // screen, so only this one has to find the session free.
        QCOMPARE(onScreenAtRequest.last(), false);
        QCOMPARE(navigator->currentRoute(), u"/project"_s);
        // The library and one project page: the first project was replaced, not left lying under
        // the second.
        QCOMPARE(navigator->depth(), 2);
        QCOMPARE(navigator->currentArguments().value(u"projectPath"_s).toString(), second);

        // Closing the second project: a job of it is no longer "on screen".
        QVERIFY(navigator->pop());
        QVERIFY(!queueScreens.isProjectOnScreen(*job));
        QTest::qWait(20);
        releaseRouteServices(services);
    }
};

QTEST_MAIN(TstWorkScreen)
#include "tst_work_screen.moc"
