// The result dialogs and actions, driven through their controllers and, for the screens, loaded
// offscreen: details, rename, quality metrics, the result row's menu, delete, unlock and reveal.
#include "pool_gate.h"
#include "qwil_fixture.h"
#include "result_fakes.h"
#include "result_project_fixture.h"
#include "screenshot.h"
#include "splat_ply_fixture.h"
#include "test_profile.h"
#include "text_layout.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "results/qwil_service.h"
#include "results/result_actions.h"
#include "results/result_dialogs.h"
#include "results/result_metrics_dialog.h"
#include "results/viewer_page_factory.h"
#include "results/result_explorer_controller.h"
#include "projects/project_controller.h"
#include "workspace/explorer_selection.h"
#include "ui/dialog_util.h"

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include "test_commands.h"


using namespace zorv;
using namespace zorv::test;

namespace {

// The text has no offset, so the date is read as local time. Text that does not match the format
// gives an invalid QDateTime rather than an error.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// A trained result with a full record in `folder`.
ResultRecord trainedRecord(const QString &folder, const QString &name)
{
    // The fingerprint is taken from the file on disk and dereferenced without a check, so the file
    // must exist under `name` in `folder` before this is called. Callers that rename the file do
    // so afterwards.
    ResultRecord record = ResultRecord::bare(name, *ResultFingerprint::of(folder + u'/' + name), at("2026-12-01T10:00:00.000"));
    // The remaining fields are set through the record's JSON form and read back with fromJson, so
    // the keys below must match the names that parser knows.
    Json json = record.toJson();
    json["preset"] = "Normal";
    json["model"] = "mcmc";
    json["steps"] = 3000;
    json["plannedSteps"] = 7000;
    json["inputImages"] = 120;
    json["registeredImages"] = 118;
    json["appVersion"] = "2.1.0";
    json["platform"] = "linux";
    json["align"] = Json::parse(R"({"feature_extractor": {"SiftExtraction.max_num_features": 8192}})");
    return *ResultRecord::fromJson(json);
}

// The figures carry more decimals than the screens show, so that rounding can be tested: a psnr of
// 27.346 has to appear as "27.35 dB" in the metrics dialog.
ResultMetrics sampleMetrics()
{
    ResultMetrics metrics;
    metrics.psnr = 27.346;
    metrics.ssim = 0.91234;
    metrics.lpips = 0.1234;
    metrics.gaussians = 1234567;
    metrics.evaluatedAt = at("2026-12-02T09:00:00.000");
    metrics.evaluatedImages = 15;
    return metrics;
}

// Returns an empty string when nothing is clipped or overlapping. Tests compare it with QString()
// instead of testing a flag, so a failure prints the offending texts, one per line.
QString layoutProblems(QQuickItem *root)
{
    return (clippedTexts(root) + overlappingTexts(root)).join(u'\n');
}

// Imitates a measurement that takes time. The outcome is taken by value because the coroutine is
// suspended after the caller's expression has ended. The timer cannot fire until control is back
// in the event loop, so a caller can still see the running state right after starting this.
QCoro::Task<MetricsOutcome> metricsAfter(int ms, MetricsOutcome outcome)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    co_return outcome;
}

// A row's actions over stand-ins for all that answers them.
struct Actions {
    // The members are initialised in the order they are declared, and `actions` is given the
    // address of `host` and the shared fakes, so it has to stay last. It is then also destroyed
    // first, while the host it points to still exists.
    FakeActionsHost host;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<FakeMaskSets> masks = std::make_shared<FakeMaskSets>();
    ResultActions actions;

    // Tests that do not unlock leave `qwil` null. Tests that check the sent events pass their own
    // analytics, which is moved into the actions, so its callbacks have to be set before this
    // call.
    explicit Actions(Analytics analytics = {}, QwilService *qwil = nullptr)
        : actions({.host = &host, .dialogs = dialogs, .desktop = desktop, .masks = masks, .qwil = qwil, .analytics = std::move(analytics)})
    {
    }
};

// The studio's shared explorer selection, which the explorer screen shows.
class SharedExplorerSelection final : public ResultExplorerSelection
{
public:
    [[nodiscard]] QString currentKey() const override { return ExplorerSelection::instance().currentKey(); }
    void select(const QString &key, const QString &title, const QString &detail) override
    {
        ExplorerSelection::instance().select(ExplorerDetail{key, title, detail});
    }
    void clear() override { ExplorerSelection::instance().clear(); }
    // Left empty, so a call from the controller does not touch the shared selection, which clear()
    // empties.
    void clearOtherViews() override {}
};

// Makes the explorer over one session and its parts, and keeps it for the checks.
class KeepingExplorerMaker final : public ResultExplorerMaker
{
public:
    // The session is kept by reference and must outlive this maker and the controllers it makes.
    // The parts are copied into each controller, so their shared fakes stay reachable from the
    // test.
    KeepingExplorerMaker(ProjectController &session, ResultExplorerController::Parts parts)
        : _session(session), _parts(std::move(parts)) {}
    ResultExplorerController *make(QObject *owner) override
    {
        // Remembers the latest controller so that a test can drive the one the screen asked for.
        // Nothing resets the pointer when the controller goes, so tests use it only while that
        // screen is alive.
        made = new ResultExplorerController(&_session, &ResultRegistry::events(), _parts, owner);
        return made;
    }
    ResultExplorerController *made = nullptr;

private:
    ProjectController &_session;
    ResultExplorerController::Parts _parts;
};

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a test from the slot of the same
// name ending in _data. init() and cleanup() run around each row, so a row does not see files left
// by the one before it.
class TstResultScreens : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestProfile> _profile;
    // The results folder inside the current profile. It is set by init() and names a usable folder
    // only as long as that profile exists.
    QString _output;

    // Writes a PLY with `count` splats and returns its path. The count is what the file's header
    // reports, so 321 here reads back as "321" in the details. Tests also use different counts to
    // make two files differ in content.
    QString result(const QString &name, int count = 50)
    {
        const QString path = _output + u'/' + name;
        // QVERIFY leaves its function with a plain return, so it cannot be used in one that
        // returns a path. A file that was not written shows up in the caller's own checks.
        [[maybe_unused]] const bool written = writeSplatPly(path, count);
        return path;
    }

private slots:
    void init()
    {
        // The locale belongs to a process-wide object and outlives a test. Setting it here gives
        // each test English texts, even after a language test that ended early or did not set it
        // back.
        Translations::instance().setLocale(QStringLiteral("en-US"));
        _profile = std::make_unique<TestProfile>();
        _output = _profile->path(QStringLiteral("project/output"));
        QVERIFY(QDir().mkpath(_output));
    }

    // Qt Test calls this after a failed test too, so the profile is dropped in both cases.
    void cleanup() { _profile.reset(); }

    // --- details --------------------------------------------------------------------------------

    // The dialog reads the record (also after a rename outside the studio) and the PLY header, and
    // the copy button puts the same text on the clipboard that resultDetailsText gives.
    void detailsReadRecordHeaderAndCopy()
    {
        const QString file = result(QStringLiteral("a_7000.ply"), 321);
        ResultRegistry registry = ResultRegistry::load(_output);
        // The record has to be made between writing the file and renaming it, because
        // trainedRecord() reads the fingerprint under the original name.
        ResultRecord record = trainedRecord(_output, QStringLiteral("a_7000.ply"));
        record = record.copyWith({.metrics = sampleMetrics()});
        QVERIFY(registry.put(record));
        // Renamed behind the studio's back: the record is found by its fingerprint.
        const QString moved = _output + QStringLiteral("/renamed.ply");
        QVERIFY(QFile::rename(file, moved));

        ResultDetailsDialogController controller(readResultDetails(moved));
        const QList<ResultDetailSection> &sections = controller.sectionList();
        QStringList titles;
        for (const ResultDetailSection &section : sections)
            titles << section.title;
        // The order matters as much as the content: the checks below address sections by index,
        // with the file section at 0 and the quality section at 1.
        QCOMPARE(titles, QStringList({t("result_details_section_file"), t("result_details_section_quality"),
                                      t("result_details_section_training"), t("result_details_section_images"),
                                      t("result_details_section_masks"), t("result_details_section_align_settings"),
                                      t("result_details_section_training_params"), t("result_details_section_environment")}));
        QCOMPARE(sections[0].rows[0].second, QStringLiteral("renamed.ply"));
        // Row 3 comes from the PLY header: the file was written with 321 splats, a number that the
        // record does not hold.
        QCOMPARE(sections[0].rows[3], std::make_pair(t("result_details_gaussians"), QStringLiteral("321")));
        // The registry is loaded from disk again, which shows that the match by fingerprint also
        // brought the stored file name up to date and did not just find the record for this one
        // dialog.
        QCOMPARE(ResultRegistry::load(_output).records().first().fileName, QStringLiteral("renamed.ply"));
        QCOMPARE(controller.sections().size(), sections.size());
        // sections() is the form QML reads, lists of maps instead of structs. The quality section
        // has to hold four rows for the sample metrics there as well.
        QCOMPARE(controller.sections()[1].toMap()[QStringLiteral("rows")].toList().size(), 4);

        controller.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), resultDetailsText(sections));
    }

    // A scrambled result shows the protected format and no header rows (its header is not read).
    void detailsOfAScrambledResultWithoutRecord()
    {
        const QString file = _output + QStringLiteral("/scene.qwil");
        // The content is neither a PLY nor a real scrambled file, so the protected format has to
        // come from the file's name.
        QVERIFY(writeFile(file, QByteArray(2048, 'x')));
        const QList<ResultDetailSection> sections = readResultDetails(file);
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections[0].rows.last(), std::make_pair(t("result_details_format"), t("result_details_format_protected")));
        // A PLY has its Gaussian count in the fourth row. Here the fourth and last row is the
        // format, so no count was shown.
        QCOMPARE(sections[0].rows.size(), 4);
        QCOMPARE(sections[1].note.value_or(QString()), t("result_details_no_training_record"));
    }

    // --- rename ---------------------------------------------------------------------------------

    void renameRules_data()
    {
        // The three columns describe both outcomes of one submit(): a refused name has an error
        // and an empty `accepted`, an accepted one the reverse. renameRules() derives the expected
        // return value from whether `error` is empty.
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("error");   // translation key, empty when accepted
        QTest::addColumn<QString>("accepted");
        QTest::addRow("blank") << "   " << "result_rename_error_empty" << "";
        QTest::addRow("slash") << "a/b" << "result_rename_error_invalid_chars" << "";
        QTest::addRow("colon") << "a:b" << "result_rename_error_invalid_chars" << "";
        QTest::addRow("vertical bar") << "a|b" << "result_rename_error_invalid_chars" << "";
        QTest::addRow("leading dot") << ".hidden" << "result_rename_error_dot" << "";
        // The user types a name without its extension, so "other" has to be completed to
        // "other.ply" before it can clash with the file of that name.
        QTest::addRow("another result's name") << "other" << "result_rename_error_exists" << "";
        QTest::addRow("spaces around are trimmed") << "  new name  " << "" << "new name.ply";
        // a.ply exists, since it is the result being renamed, so the test for taken names has to
        // leave out the result's own name.
        QTest::addRow("unchanged") << "a" << "" << "a.ply";
        // 200 letters and ".ply" make a file name of 204 characters, which has to be accepted
        // uncut.
        QTest::addRow("long names have no limit") << QString(200, u'n') << "" << QString(200, u'n') + ".ply";
    }

    // Runs one entered name against a folder that holds a.ply and other.ply. The controller splits
    // the current name into "a" and ".ply", judges what was typed and puts the extension back on
    // in acceptedName().
    void renameRules()
    {
        QFETCH(QString, entered);
        QFETCH(QString, error);
        QFETCH(QString, accepted);
        result(QStringLiteral("a.ply"));
        result(QStringLiteral("other.ply"));
        RenameResultDialogController controller(_output + QStringLiteral("/a.ply"));
        QCOMPARE(controller.baseName(), QStringLiteral("a"));
        QCOMPARE(controller.extension(), QStringLiteral(".ply"));
        QSignalSpy errorChanged(&controller, &RenameResultDialogController::errorTextChanged);
        QCOMPARE(controller.submit(entered), error.isEmpty());
        QCOMPARE(controller.errorText(), error.isEmpty() ? QString() : t(error));
        QCOMPARE(controller.acceptedName().value_or(QString()), accepted);
        // The error text starts empty. A refusal changes it once, while an accepted name leaves it
        // empty and so must not send the signal at all.
        QCOMPARE(errorChanged.size(), error.isEmpty() ? 0 : 1);
    }

    // The file and its record move together; a target that appeared meanwhile is never replaced.
    void renameMovesFileAndRecord()
    {
        const QString file = result(QStringLiteral("a_7000.ply"));
        ResultRegistry registry = ResultRegistry::load(_output);
        QVERIFY(registry.put(trainedRecord(_output, QStringLiteral("a_7000.ply"))));
        // The outcome holds either the new path or an error. Both being empty stands for a
        // cancelled dialog in renameActionFollowsTheOpenResult().
        const ResultRenameOutcome outcome = renameResultFile(file, QStringLiteral("garden.ply"));
        QCOMPARE(outcome.renamed.value_or(QString()), _output + QStringLiteral("/garden.ply"));
        QVERIFY(outcome.error.isEmpty());
        QVERIFY(!QFile::exists(file));
        const QList<ResultRecord> records = ResultRegistry::load(_output).records();
        // One record and not two: the rename has to change the existing entry instead of adding
        // one beside it. The preset checked below shows that it is still the full trained record.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fileName, QStringLiteral("garden.ply"));
        QCOMPARE(records.first().preset.value_or(QString()), QStringLiteral("Normal"));

        // Seven splats against the 50 in garden.ply, so the two files differ and a replaced target
        // would show in the byte comparison below.
        const QString other = result(QStringLiteral("b.ply"), 7);
        const QByteArray before = readFile(_output + QStringLiteral("/garden.ply"));
        const ResultRenameOutcome refused = renameResultFile(other, QStringLiteral("garden.ply"));
        QVERIFY(!refused.renamed);
        QVERIFY(!refused.error.isEmpty());
        QCOMPARE(readFile(_output + QStringLiteral("/garden.ply")), before);
        QCOMPARE(ResultRegistry::load(_output).records().first().fileName, QStringLiteral("garden.ply"));
    }

    // The screen: a refused name shows its error and keeps the dialog open; Enter renames.
    void renameDialogScreen()
    {
        result(QStringLiteral("a.ply"));
        ScreenHarness screen(QSize(800, 500));
        // DialogUtil needs an item to open the dialog in, so a plain dark rectangle serves as the
        // screen behind it.
        QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
        RenameResultDialogController controller(_output + QStringLiteral("/a.ply"));
        QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"results/RenameResultDialog.qml"),
                                                 {{"controller", QVariant::fromValue(&controller)}});
        QVERIFY(dialog);
        // The dialog's items may appear some time after openDialog() returns, so the test runs the
        // event loop until the field can be found and takes the pointer afterwards.
        QTRY_VERIFY(screen.find(QStringLiteral("renameResultField")));
        QQuickItem *field = screen.find(QStringLiteral("renameResultField"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("a"));
        field->setProperty("text", QStringLiteral("bad/name"));
        // Emits the button's clicked signal directly instead of sending a mouse event, so the
        // result does not depend on where the button lies or whether the window has focus.
        QMetaObject::invokeMethod(screen.find(QStringLiteral("renameResultConfirm")), "clicked");
        QTRY_VERIFY(screen.find(QStringLiteral("renameResultError"))->isVisible());
        QVERIFY(dialog->property("visible").toBool());
        screen.grab(QStringLiteral("rename_result_dialog_error"));
        QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        field->setProperty("text", QStringLiteral("garden"));
        // `accepted` is the signal a text field sends on Enter, so this takes the keyboard's way
        // to the rename, where the refused name above took the button's.
        QMetaObject::invokeMethod(field, "accepted");
        QTRY_COMPARE(dialog->property("action").toString(), QStringLiteral("rename"));
        QCOMPARE(controller.acceptedName().value_or(QString()), QStringLiteral("garden.ply"));
        // Locals are destroyed in reverse order, so the controller would go before the screen.
        // Deleting the dialog here ends its bindings while the controller they read still exists.
        delete dialog;
    }

    // --- metrics --------------------------------------------------------------------------------

    // Stored figures show at once and nothing is measured; "evaluate again" measures anew and
    // replaces them; a running queue job refuses the measurement.
    void metricsFromTheRecordAndAgain()
    {
        const QString file = result(QStringLiteral("r_7000.ply"), 40);
        // The file name says 7000 steps and the checkpoint carries 6999, as checkpoint steps count
        // from zero. The measurement has to find this file from the result's name.
        QVERIFY(writeFile(_output + QStringLiteral("/ckpts/ckpt_6999_rank0.pt"), "ckpt"));
        QVERIFY(writeFile(_profile->path(QStringLiteral("project/colmap/sparse/0/cameras.bin")), "c"));
        ResultRegistry registry = ResultRegistry::load(_output);
        // Without a step count the checkpoint is named by the file's steps.
        Json json = trainedRecord(_output, QStringLiteral("r_7000.ply")).toJson();
        // trainedRecord() sets 3000 steps, which would lead to another checkpoint than the one
        // written above. With both counts gone, the 7000 in the file name decides.
        json.erase("steps");
        json.erase("plannedSteps");
        QVERIFY(registry.put(ResultRecord::fromJson(json)->copyWith({.metrics = sampleMetrics()})));

        int evaluations = 0;
        QStringList arguments;
        auto deps = std::make_shared<FakeMetricsRunner>();
        // A reference into the shared fake, so the queue can be started and stopped after the
        // controller has been given the runner.
        bool &queueRunning = deps->queueRunning;
        // Notes what the controller passes on: the checkpoint, the number of Gaussians to expect
        // and the project folder. A missing number would be noted as -1. The lambda holds
        // references to locals declared before the controller, which therefore outlive it.
        deps->evaluate = [&](QString checkpoint, std::optional<qint64> expected, QString project) {
            ++evaluations;
            arguments = {QFileInfo(checkpoint).fileName(), QString::number(expected.value_or(-1)), QFileInfo(project).fileName()};
            ResultMetrics fresh = sampleMetrics();
            fresh.psnr = 30.5;
            // The stored figures have an lpips and the fresh ones do not. If the new metrics were
            // merged into the old, 0.1234 would survive, and the check at the end would catch it.
            fresh.lpips.reset();
            return metricsAfter(10, MetricsOutcome{fresh, {}, false});
        };
        ResultMetricsDialogController controller(file, deps);
        controller.open();
        // The stage is Done as soon as open() returns, without waiting, because the record already
        // holds figures. The count of evaluations confirms that the runner was not asked.
        QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Done);
        QCOMPARE(evaluations, 0);
        const QVariantList rows = controller.quality()[QStringLiteral("rows")].toList();
        QCOMPARE(rows.first().toMap()[QStringLiteral("value")].toString(), QStringLiteral("27.35 dB"));

        queueRunning = true;
        controller.evaluate();
        // The refusal replaces the Done stage at once, and the runner is still not called. Once
        // the queue is idle, the same controller can measure from this stage.
        QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Unavailable);
        QCOMPARE(controller.message(), t("result_metrics_modeling_running"));
        QCOMPARE(evaluations, 0);

        // A refused measurement never started the job.
        QSignalSpy jobEnded(controller.job(), &JobState::finished);
        QVERIFY(!controller.job()->running());
        queueRunning = false;
        controller.evaluate();
        // The runner answers after 10 ms and needs the event loop for it, so Running can be
        // observed here without a race. QTRY_COMPARE below then runs the loop until the answer is
        // in.
        QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Running);
        QVERIFY(controller.job()->running());
        QTRY_COMPARE(controller.stage(), ResultMetricsDialogController::Stage::Done);
        QCOMPARE(jobEnded.size(), 1);
        // The first recorded signal and its first argument, which carries the job's outcome.
        QVERIFY(jobEnded.first().first().value<JobOutcome>().ok);
        QVERIFY(!controller.job()->running());
        QCOMPARE(controller.job()->errorText(), QString());
        // 40 is the splat count the result was written with: the controller reads it from the file
        // and hands it to the runner with the checkpoint.
        QCOMPARE(arguments, QStringList({"ckpt_6999_rank0.pt", "40", "project"}));
        const std::optional<ResultRecord> stored = ResultRegistry::load(_output).find(file);
        QVERIFY(stored && stored->metrics);
        QCOMPARE(stored->metrics->psnr, 30.5);
        QVERIFY(!stored->metrics->lpips);
        // The preset is still there, so storing new figures changed the metrics of the record and
        // kept the rest.
        QCOMPARE(stored->preset.value_or(QString()), QStringLiteral("Normal"));
    }

    // Failures become stages with their message; closing while it measures stores nothing and
    // ends only once the measurement has ended.
    void metricsFailuresAndClosing()
    {
        const QString file = result(QStringLiteral("r_7000.ply"), 40);
        QVERIFY(writeFile(_output + QStringLiteral("/ckpts/ckpt_6999_rank0.pt"), "ckpt"));
        QVERIFY(writeFile(_profile->path(QStringLiteral("project/colmap/sparse/0/cameras.bin")), "c"));
        auto deps = std::make_shared<FakeMetricsRunner>();
        // The last field tells whether the text is already meant for the user. With false, "engine
        // exploded" is set into the translated result_metrics_failed message; with true, the text
        // is shown as it is.
        MetricsOutcome next{std::nullopt, QStringLiteral("engine exploded"), false};
        // `next` is captured by reference and copied into the coroutine on each call, so changing
        // it between evaluations changes the next answer and leaves a running one alone.
        deps->evaluate = [&next](QString, std::optional<qint64>, QString) { return metricsAfter(10, next); };
        {
            ResultMetricsDialogController controller(file, deps);
            // This result has no record and so no stored figures, which is why open() starts a
            // measurement by itself here.
            controller.open();
            QTRY_COMPARE(controller.stage(), ResultMetricsDialogController::Stage::Failed);
            QCOMPARE(controller.message(), t("result_metrics_failed", {{"error", "engine exploded"}}));
            // The job ends with the reason the dialog shows.
            QVERIFY(!controller.job()->running());
            QCOMPARE(controller.job()->errorText(), controller.message());
            next = MetricsOutcome{std::nullopt, QStringLiteral("translated reason"), true};
            controller.evaluate();
            QTRY_COMPARE(controller.stage(), ResultMetricsDialogController::Stage::Failed);
            QCOMPARE(controller.message(), QStringLiteral("translated reason"));
        }
        {
            // The measurement would succeed, so an empty registry at the end can only mean that
            // closing discarded its figures.
            next = MetricsOutcome{sampleMetrics(), {}, false};
            ResultMetricsDialogController controller(file, deps);
            QSignalSpy finished(&controller, &ResultMetricsDialogController::finished);
            controller.open();
            QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Running);
            controller.closeDialog();
            // Closing during a measurement holds `finished` back. It arrives once the 10 ms are
            // over, and the test waits for that before the controller leaves the scope.
            QCOMPARE(finished.size(), 0);
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Running);
            QVERIFY(ResultRegistry::load(_output).records().isEmpty());
        }
        // Without a checkpoint nothing runs: the lookup's reason.
        QVERIFY(QFile::remove(_output + QStringLiteral("/ckpts/ckpt_6999_rank0.pt")));
        // `next` still holds a successful outcome, so the Unavailable stage has to come from the
        // lookup of the checkpoint, before the runner is asked.
        ResultMetricsDialogController controller(file, deps);
        controller.open();
        QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Unavailable);
        QCOMPARE(controller.message(), t("result_metrics_ckpt_missing"));
    }

    // --- actions --------------------------------------------------------------------------------

    void rowMenu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("knownMaskSet");
        QTest::addColumn<QStringList>("entries");
        QTest::addRow("plain result") << "a.ply" << false
                                      << QStringList{"details", "quality_metrics", "open_in_folder", "rename", "delete"};
        QTest::addRow("scrambled") << "a.qwil" << false
                                   << QStringList{"details", "quality_metrics", "open_in_folder", "rename", "unlock_to_ply", "delete"};
        // The last extension is .ply, yet the menu offers the unlock. Going by that extension
        // alone would take this file for a plain result.
        QTest::addRow("scrambled under a ply name") << "x.qwil.ply" << false
                                                    << QStringList{"details", "quality_metrics", "open_in_folder", "rename", "unlock_to_ply", "delete"};
        // The mask entry sits between the metrics and the folder entry, and the other entries keep
        // their order.
        QTest::addRow("trained with a loaded mask set") << "a.ply" << true
                                                        << QStringList{"details", "quality_metrics", "load_mask_set", "open_in_folder", "rename", "delete"};
    }

    // Writes no files: the menu has to follow from the name and the record alone. The order of the
    // entries is compared too, since it is the order the user sees.
    void rowMenu()
    {
        QFETCH(QString, name);
        QFETCH(bool, knownMaskSet);
        QFETCH(QStringList, entries);
        Actions fixture;
        // The set is known in each row of the table. Rows without the mask entry lack it because
        // their record names no set.
        fixture.masks->knownId = QStringLiteral("set-1");
        const QStringList &loaded = fixture.masks->loaded;
        ResultActions &actions = fixture.actions;
        std::optional<ResultRecord> record = ResultRecord::bare(name, {}, at("2026-12-01T10:00:00.000"));
        if (knownMaskSet) {
            Json json = record->toJson();
            json["maskSetId"] = "set-1";
            record = ResultRecord::fromJson(json);
        }
        const QList<ResultActionEntry> menu = actions.plyActions(_output + u'/' + name, record);
        QStringList names;
        for (const ResultActionEntry &entry : menu)
            names << entry.name;
        QCOMPARE(names, entries);
        QVERIFY(menu.first().emphasised);
        QVERIFY(menu.last().destructive);
        // Together with the check of the last entry, this makes delete the one destructive entry,
        // so no other action is marked that way by accident.
        QCOMPARE(std::count_if(menu.begin(), menu.end(), [](const ResultActionEntry &e) { return e.destructive; }), 1);
        if (knownMaskSet) {
            // run() picks the action by the entry's name, so the names in the menu and those it
            // accepts must stay the same. waitFor() runs the event loop until the task is done.
            QCoro::waitFor(actions.run(QStringLiteral("load_mask_set"), _output + u'/' + name, record));
            QCOMPARE(loaded, QStringList{"set-1"});
        }
    }

    // Delete asks first; a cancel changes nothing; deleting removes the file and its record only,
    // closes the viewer when it showed that result and reloads the explorer.
    void deleteAsksThenRemovesFileAndRecord()
    {
        const QString open = result(QStringLiteral("open.ply"));
        const QString other = result(QStringLiteral("other.ply"));
        QVERIFY(writeFile(_output + QStringLiteral("/ckpts/ckpt_1_rank0.pt"), "c"));
        ResultRegistry registry = ResultRegistry::load(_output);
        QVERIFY(registry.put(trainedRecord(_output, QStringLiteral("open.ply"))));
        QVERIFY(registry.put(trainedRecord(_output, QStringLiteral("other.ply"))));

        Actions fixture;
        // The fixture's fields are bound to references, so each check reads the current value.
        // `selected` plays the file shown in the viewer and is written by both the test and the
        // actions.
        QString &selected = fixture.host.selected;
        selected = open;
        const int &reloads = fixture.host.reloads;
        bool &answer = fixture.dialogs->deleteAnswer;
        const QStringList &asked = fixture.dialogs->askedDeletes;
        ResultActions &actions = fixture.actions;

        // The fake's answer has not been set yet and counts as a cancel. deleteFile() returns
        // whether the file was deleted, so false is expected here and again for a failed delete.
        QVERIFY(!QCoro::waitFor(actions.deleteFile(open)));
        QVERIFY(QFile::exists(open));
        QCOMPARE(selected, open);
        QCOMPARE(reloads, 0);

        answer = true;
        QVERIFY(QCoro::waitFor(actions.deleteFile(open)));
        // The same name twice: the cancelled call and the confirmed one each asked once, and the
        // dialog was given the file name and not the whole path.
        QCOMPARE(asked, QStringList({"open.ply", "open.ply"}));
        QVERIFY(!QFile::exists(open));
        QVERIFY(selected.isEmpty());
        QCOMPARE(reloads, 1);
        const QList<ResultRecord> records = ResultRegistry::load(_output).records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fileName, QStringLiteral("other.ply"));
        QVERIFY(QFile::exists(other));
        QVERIFY(QFile::exists(_output + QStringLiteral("/ckpts/ckpt_1_rank0.pt")));

        // Deleting another result leaves the viewer alone.
        selected = other;
        // This file has no record, so the delete also has to work when the registry has nothing to
        // remove.
        const QString third = result(QStringLiteral("third.ply"));
        QVERIFY(QCoro::waitFor(actions.deleteFile(third)));
        QCOMPARE(selected, other);
    }

    // A file that cannot be deleted is reported, and its record stays.
    void failedDeleteIsReported()
    {
        // A folder in the file's place cannot be removed as a file (also as root, where
        // permissions would not stop it).
        const QString path = _output + QStringLiteral("/stuck.ply");
        // The folder is not empty, so it would also resist an attempt to remove it as an empty
        // directory.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        Actions fixture;
        fixture.dialogs->deleteAnswer = true;
        const QStringList &snacks = fixture.desktop->notices;
        ResultActions &actions = fixture.actions;
        QVERIFY(!QCoro::waitFor(actions.deleteFile(path)));
        QCOMPARE(snacks.size(), 1);
        // The reason comes from the system and differs between platforms. Only the notice's kind
        // and the first ten characters of the message, formatted with an empty reason, are
        // compared.
        QVERIFY2(snacks.first().startsWith(QStringLiteral("error: ") + t("result_delete_failed", {{"error", ""}}).trimmed().left(10)),
                 qPrintable(snacks.first()));
        QVERIFY(QFileInfo(path).isDir());
    }

    // Rename through the actions: the open result follows its new name, the explorer reloads; a
    // cancelled dialog does nothing at all; a failed rename is reported and does not reload.
    void renameActionFollowsTheOpenResult()
    {
        const QString open = result(QStringLiteral("open.ply"));
        QStringList events;
        Analytics analytics;
        analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &) { events << name; };
        Actions fixture(analytics);
        QString &selected = fixture.host.selected;
        selected = open;
        const int &reloads = fixture.host.reloads;
        const QStringList &snacks = fixture.desktop->notices;
        std::function<ResultRenameOutcome(QString)> &dialog = fixture.dialogs->renameDialog;
        ResultActions &actions = fixture.actions;

        // An outcome with neither a new path nor an error is how the dialog reports a cancel. It
        // must send no event and cause no reload.
        dialog = [](QString) { return ResultRenameOutcome{}; };
        QCoro::waitFor(actions.renameFile(open));
        QVERIFY(events.isEmpty());
        QCOMPARE(reloads, 0);

        // The fake dialog does a real rename on disk, so the action has to pick up the new path
        // from the outcome to move the selection from open.ply to garden.ply.
        dialog = [](QString file) { return renameResultFile(file, QStringLiteral("garden.ply")); };
        QCoro::waitFor(actions.renameFile(open));
        QCOMPARE(events, QStringList{"rename_result"});
        QCOMPARE(selected, _output + QStringLiteral("/garden.ply"));
        QCOMPARE(reloads, 1);

        dialog = [](QString) { return ResultRenameOutcome{std::nullopt, QStringLiteral("disk full")}; };
        QCoro::waitFor(actions.renameFile(selected));
        // This is the whole list of notices, so the cancelled and the successful rename before it
        // reported nothing.
        QCOMPARE(snacks, QStringList{"error: " + t("result_rename_failed", {{"error", "disk full"}})});
        QCOMPARE(reloads, 1);
    }

    // Unlock: a cancel has sent only "Unlock_qwil"; unlocking writes the plain PLY beside the
    // scrambled file (removed only when asked), reports it and reloads; an existing PLY of that
    // name is never replaced.
    void unlockAction()
    {
        QwilKeyManager keys(testQwilKeyMaterial());
        QwilService qwil(keys);
        const QByteArray ply = QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex 0\nend_header\n") + QByteArray(300, 'p');
        const QString scrambled = _output + QStringLiteral("/scene.qwil");
        // Encrypted with the key of the same key manager the service uses, so the service can open
        // it and the result can be compared byte for byte with `ply`.
        QVERIFY(writeFile(scrambled, makeQwil(ply, 64, keys.getEncryptionKey())));

        QStringList events;
        Analytics analytics;
        analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &properties) {
            // Puts an event and its file name into one string, such as "unlock_qwil_to_ply
            // scene.qwil". An event without properties stays a bare name, so the order and content
            // can be compared as one list.
            events << name + (properties.isEmpty() ? QString() : u' ' + properties.value("file_name").toString());
        };
        Actions fixture(analytics, &qwil);
        const QStringList &snacks = fixture.desktop->notices;
        const int &reloads = fixture.host.reloads;
        // The answer has three states: unset cancels, false unlocks and keeps the scrambled file,
        // true unlocks and asks for it to be removed.
        std::optional<bool> &answer = fixture.dialogs->unlockAnswer;
        ResultActions &actions = fixture.actions;

        JobState *job = actions.unlockJob();
        // The spy has to exist before the first unlock, as it counts only signals sent after it
        // was made. The counts below run on through the whole test.
        QSignalSpy ended(job, &JobState::finished);
        const int &shown = fixture.dialogs->progressShown;
        const int &hidden = fixture.dialogs->progressHidden;

        QCoro::waitFor(actions.unlockToPly(scrambled));
        QCOMPARE(events, QStringList{"Unlock_qwil"});
        QVERIFY(!QFile::exists(_output + QStringLiteral("/scene.ply")));
        // A cancelled question starts no job and shows no wait.
        QCOMPARE(ended.count(), 0);
        QCOMPARE(shown, 0);

        answer = false;
        QCoro::waitFor(actions.unlockToPly(scrambled));
        QCOMPARE(readFile(_output + QStringLiteral("/scene.ply")), ply);
        QVERIFY(QFile::exists(scrambled));
        // The first entry is from the cancelled call. The second call adds two: one before the
        // question is answered and one after the file has been written.
        QCOMPARE(events, QStringList({"Unlock_qwil", "Unlock_qwil", "unlock_qwil_to_ply scene.qwil"}));
        QCOMPARE(snacks, QStringList{"info: " + t("result_unlock_success", {{"fileName", "scene.ply"}})});
        QTRY_COMPARE(reloads, 1);
        // The wait came and went with the job, which ended once, well.
        QCOMPARE(ended.count(), 1);
        QVERIFY(ended.last().first().value<JobOutcome>().ok);
        QVERIFY(!job->running());
        QCOMPARE(shown, 1);
        QCOMPARE(hidden, 1);

        // The plain file is there now: the second unlock refuses instead of replacing it.
        QVERIFY(writeFile(_output + QStringLiteral("/scene.ply"), "mine"));
        // Removal of the original is asked for this time. The scrambled file must still be there
        // afterwards, because a refused unlock has produced nothing to take its place.
        answer = true;
        QCoro::waitFor(actions.unlockToPly(scrambled));
        QCOMPARE(readFile(_output + QStringLiteral("/scene.ply")), QByteArray("mine"));
        QVERIFY(QFile::exists(scrambled));
        QCOMPARE(snacks.size(), 2);
        QVERIFY(snacks.last().startsWith(QStringLiteral("error: ")));
        // Three events so far and one more for asking. A refused unlock does not send the event
        // for a finished one.
        QCOMPARE(events.size(), 4);
        // The refusal is the job's error, and the notice says the same.
        QCOMPARE(ended.count(), 2);
        const JobOutcome refused = ended.last().first().value<JobOutcome>();
        QVERIFY(!refused.ok);
        QVERIFY(!refused.detail.isEmpty());
        QCOMPARE(job->errorText(), refused.userMessage);
        QCOMPARE(snacks.last(), "error: " + refused.userMessage);
        QCOMPARE(shown, 2);
        QCOMPARE(hidden, 2);
        QCOMPARE(reloads, 1);

        // One unlock at a time: one asked for while another runs does nothing.
        const QString second = _output + QStringLiteral("/other.qwil");
        QVERIFY(writeFile(second, makeQwil(ply, 64, keys.getEncryptionKey())));
        // The PLY from the step before would make the held unlock fail at its target, so it has to
        // go first.
        QVERIFY(QFile::remove(_output + QStringLiteral("/scene.ply")));
        answer = false;
        // The first unlock is held on its worker: unheld, a quick worker could end it before it
        // is awaited, and the second would then come after it instead of during it.
        PoolGate gate;
        QVERIFY(gate.held());
        // A QCoro task starts running when it is called and returns at its first suspension. The
        // job is therefore already marked as running on the next line, although its worker is
        // held.
        QCoro::Task<void> running = actions.unlockToPly(scrambled);
        QVERIFY(job->running());
        // This has to return while the gate is still closed. If the second unlock waited for the
        // first, waitFor() would not come back, as the gate is opened only after it.
        QCoro::waitFor(actions.unlockToPly(second));
        // The gate must open before the first unlock is awaited, or the wait would be for a worker
        // that cannot proceed.
        gate.release();
        QCoro::waitFor(std::move(running));
        // One success, one refusal and this success make three. The unlock that was turned away
        // added no end, no wait and no file.
        QCOMPARE(ended.count(), 3);
        QVERIFY(QFile::exists(_output + QStringLiteral("/scene.ply")));
        QVERIFY(!QFile::exists(_output + QStringLiteral("/other.ply")));
        QCOMPARE(shown, 3);
        QCOMPARE(hidden, 3);
    }

    // "Open in folder" hands the file's absolute path to the file browser.
    void openInFolderRevealsTheFile()
    {
        const QString file = result(QStringLiteral("a.ply"));
        Actions fixture;
        const QStringList &revealed = fixture.desktop->revealed;
        ResultActions &actions = fixture.actions;
        // The path is taken apart to "a.ply" and joined to the folder again, so the action gets a
        // freshly built string and has to reveal the same absolute path.
        QCoro::waitFor(actions.run(QStringLiteral("open_in_folder"), QDir(_output).relativeFilePath(file).prepend(_output + u'/')));
        QCOMPARE(revealed, QStringList{file});
    }

    // --- viewer exports -------------------------------------------------------------------------

    // An export beside the viewed result is recorded as edited from it with its training facts;
    // an export over the viewed result keeps its facts, takes the new fingerprint and drops the
    // quality figures of the model it replaced.
    void viewerExportsAreRecorded()
    {
        result(QStringLiteral("a_7000.ply"), 30);
        ResultRegistry registry = ResultRegistry::load(_output);
        QVERIFY(registry.put(trainedRecord(_output, QStringLiteral("a_7000.ply")).copyWith({.metrics = sampleMetrics()})));

        result(QStringLiteral("edited.ply"), 20);
        QString error;
        // The fields are the folder, the viewed result, the exported file and whether the export
        // went over the viewed result.
        QVERIFY2(recordViewerExport({_output, QStringLiteral("a_7000.ply"), QStringLiteral("edited.ply"), false}, &error),
                 qPrintable(error));
        std::optional<ResultRecord> edited = ResultRegistry::load(_output).find(_output + QStringLiteral("/edited.ply"));
        QVERIFY(edited);
        QCOMPARE(edited->editedFrom.value_or(QString()), QStringLiteral("a_7000.ply"));
        QCOMPARE(edited->preset.value_or(QString()), QStringLiteral("Normal"));
        // The figures were measured on the unedited model, so the copy takes the training facts
        // and leaves them out.
        QVERIFY(!edited->metrics);

        // 25 splats instead of 30 change the file, so the stored fingerprint no longer fits until
        // the export has been recorded.
        result(QStringLiteral("a_7000.ply"), 25);  // the export replaced the viewed file
        QVERIFY2(recordViewerExport({_output, QStringLiteral("a_7000.ply"), QStringLiteral("a_7000.ply"), true}, &error),
                 qPrintable(error));
        const std::optional<ResultRecord> replaced = ResultRegistry::load(_output).find(_output + QStringLiteral("/a_7000.ply"));
        QVERIFY(replaced);
        QVERIFY(!replaced->metrics);
        QVERIFY(replaced->editedAt);
        QCOMPARE(replaced->preset.value_or(QString()), QStringLiteral("Normal"));
        QCOMPARE(replaced->steps.value_or(0), 3000);
        // One record for each of the two files: the export over a_7000.ply updated its entry
        // instead of adding a third.
        QCOMPARE(ResultRegistry::load(_output).records().size(), 2);
    }

    // --- screenshots ----------------------------------------------------------------------------

    void jobRowsReadWhole_data() { screens_data(); }

    // A running and a queued job in the results list at the project screen's own panel width
    // (300 less its margins): the status and preset read whole, "Queued at position …" included;
    // the selected result's strip names its preset in the screen's language.
    void jobRowsReadWhole()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        ExplorerProject project;
        const QString a = project.result(QStringLiteral("20261203_1_Normal_7000.ply"), 20, {}, 7000);
        {
            // The registry lives in its own block and saves the preset before the controller is
            // made, so the explorer's first load already finds it. "Normal" is the stored key; the
            // strip has to show its translation.
            ResultRegistry registry = ResultRegistry::load(project.output);
            Json json = registry.find(a)->toJson();
            json["preset"] = "Normal";
            QVERIFY(registry.put(*ResultRecord::fromJson(json)));
        }
        // The selection is shared by the whole process, so one left by an earlier test would show
        // up in this screen.
        ExplorerSelection::instance().clear();
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        ResultExplorerController::Parts hooks;
        hooks.selection = std::make_shared<SharedExplorerSelection>();
        hooks.dialogs = std::make_shared<FakeDialogs>();
        hooks.desktop = std::make_shared<FakeDesktop>();
        auto jobs = std::make_shared<FakeJobs>();
        const QString normal = t("render_option_normal");
        const QString detail = t("render_option_detail");
        const QString numbered = t("explorer.job_align_n", {{"n", 3}});
        const QString fresh = t("explorer.job_align_new");
        // The second field marks the running job; the queued one has false. Status, alignment and
        // preset texts are built with t() after the locale is set, so their length is that of the
        // tested language.
        jobs->jobs = {{QStringLiteral("j1"), true, QStringLiteral("3,200 / 7,000 · ") + normal, numbered, normal + " · " + numbered},
                      {QStringLiteral("j2"), false, t("explorer.job_queued", {{"position", 2}}) + " · " + detail, fresh,
                       detail + " · " + fresh}};
        hooks.jobs = jobs;
        auto maker = std::make_shared<KeepingExplorerMaker>(session, hooks);
        ResultExplorerController *&made = maker->made;
        ResultExplorerFactory::instance().setMaker(maker);
        // The factory is process-wide, while the maker refers to the local session. The guard
        // takes the maker out even when a check returns early, and because it is declared before
        // the screen, it does so after the screen is gone.
        const auto unset = qScopeGuard([] { ResultExplorerFactory::instance().setMaker(nullptr); });
        ScreenHarness screen(QSize(300, 380));
        // 300 less a margin of 16 on each side leaves the 268 used here. A wider column would hide
        // texts that are cut short in the real panel.
        QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nRectangle { color: '#161616'\n"
                                 "    Column { x: 16; y: 16; width: 268; spacing: 8\n"
                                 "        ResultWidget { width: parent.width }\n"
                                 "        ExplorerDetailStrip { width: parent.width }\n    }\n}\n"),
                 qPrintable(screen.errors()));
        QVERIFY(made);
        QTRY_COMPARE(made->reloadCount(), 1);
        // Rows are numbered from 0, so this waits for the second one, the queued job.
        QTRY_VERIFY(screen.find(QStringLiteral("resultRow_1")));
        QVERIFY(screen.settle());
        // The result's detail strip names its preset in the screen's language.
        made->selectResultDetail(a);
        QTRY_VERIFY(ExplorerSelection::instance().current());
        QVERIFY2(ExplorerSelection::instance().current()->detail.startsWith(t("render_option_normal")),
                 qPrintable(ExplorerSelection::instance().current()->detail));
        screen.grab(QStringLiteral("results_job_rows_") + language.left(2));
        ExplorerSelection::instance().clear();
        // Looks for texts cut short, which need not be clipped or overlap and so call for another
        // test than layoutProblems().
        const QStringList cut = cutShortTexts(screen.view()->contentItem());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }


    void screens_data()
    {
        // Also supplies the rows for jobRowsReadWhole(), so a language added here is tested in
        // both places.
        QTest::addColumn<QString>("language");
        for (const char *language : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    // The explorer over a dozen results in three kept alignments, a deleted one and earlier
    // results, and the details, metrics, rename and unlock dialogs, in each language: every text
    // fits its box and none is drawn over another.
    void screens()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        const QString tag = language.left(2);
        // From here on the test works in the folders of ExplorerProject. `_output` still names the
        // folder of the profile just dropped, so result() must not be used in this test.
        _profile.reset();
        ExplorerProject project;
        const QString one = project.keep(1, QStringLiteral("20261201"), {}, 118);
        const QString two = project.keep(2, QStringLiteral("20261202"), {QStringLiteral("gone.jpg")});
        const QString three = project.keep(3, QStringLiteral("20261203"));
        project.setCurrent(three);
        QStringList files;
        // Trained results are the stand-in engine's own files; an imported model and one made by a
        // stopped run stay hand-written.
        for (int i = 0; i < 4; ++i)
            files << project.result(QStringLiteral("20261203_1%1_Normal_7000.ply").arg(i), 100 + i, three, 7000, true);
        files << project.result(QStringLiteral("20261203_150000_Detail_30000.ply"), 150, three, 30000, true);
        for (int i = 0; i < 3; ++i)
            files << project.result(QStringLiteral("20261201_0%1_Quick_2000.ply").arg(i), 200 + i, one, 2000, true);
        files << project.result(QStringLiteral("old_alignment_result.ply"), 300, QStringLiteral("20261111_090000_4frames"), 5000, true);
        files << project.result(QStringLiteral("imported_scene.ply"), 400);
        files << project.result(QStringLiteral("20261120_stopped_1200.ply"), 410);
        // An empty path in the list stands for a result that was not made. Stopping here names the
        // cause, where the counts below would merely be off.
        QVERIFY(!files.contains(QString()));
        QVERIFY(writeFile(project.output + QStringLiteral("/protected_scene.qwil"), QByteArray(4096, 'q')));
        ExplorerSelection::instance().clear();

        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        ResultExplorerController::Parts hooks;
        hooks.selection = std::make_shared<SharedExplorerSelection>();
        hooks.alignments = std::make_shared<FakeAlignmentStarts>();
        auto jobs = std::make_shared<FakeJobs>();
        jobs->jobs = {{QStringLiteral("j1"), true, QStringLiteral("3,200 / 7,000 · Normal"), "#3", "Normal"},
                      {QStringLiteral("j2"), false, t("explorer.job_queued", {{"position", 1}}) + " · Detail", "", "Detail"}};
        hooks.jobs = jobs;
        hooks.dialogs = std::make_shared<FakeDialogs>();
        hooks.desktop = std::make_shared<FakeDesktop>();
        auto maker = std::make_shared<KeepingExplorerMaker>(session, hooks);
        ResultExplorerController *&made = maker->made;
        ResultExplorerFactory::instance().setMaker(maker);

        {
            ScreenHarness screen(QSize(400, 980));
            QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nRectangle { color: '#161616'\n"
                                     "    ResultWidget { x: 16; y: 16; width: 368 }\n}\n"),
                     qPrintable(screen.errors()));
            QVERIFY(made);
            QTRY_COMPARE(made->reloadCount(), 1);
            // Eleven paths in `files`, from 4 + 1 + 3 + 1 + 1 + 1, and the scrambled scene, which
            // is not in that list, make twelve.
            QCOMPARE(made->scan().files.size(), 12);
            // Opens the groups that start closed: the oldest alignment, the earlier results and
            // the deleted alignment. The current alignment's results show without a tap, and the
            // second alignment has no results to show.
            made->tapGroup(one);
            made->tapGroup(QStringLiteral("_legacy"));
            made->tapGroup(QStringLiteral("20261111_090000_4frames"));
            made->tapResult(files.first());
            // Jobs, five groups, four of them open: every one of the dozen results shows.
            QCOMPARE(made->rows().size(), 19);
            // Row 18 is the last of the 19, so once it exists the whole list has been built and
            // can be measured.
            QTRY_VERIFY(screen.find(QStringLiteral("resultRow_18")));
            screen.grab(QStringLiteral("results_explorer_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        }
        ResultExplorerFactory::instance().setMaker(nullptr);

        // One screen serves the dialogs that follow. Each is deleted before the next one opens, so
        // a layout check sees the texts of a single dialog.
        ScreenHarness screen(QSize(1280, 800));
        QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
        // Details of a full record with quality figures.
        {
            ResultRegistry registry = ResultRegistry::load(project.output);
            const QString name = QFileInfo(files.first()).fileName();
            // The metrics dialog below opens on the same file and takes its stored figures from
            // this record, so this block has to come before it.
            QVERIFY(registry.put(trainedRecord(project.output, name).copyWith({.metrics = sampleMetrics()})));
            ResultDetailsDialogController controller(readResultDetails(files.first()));
            QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"results/ResultDetailsDialog.qml"),
                                                     {{"controller", QVariant::fromValue(&controller)}});
            QVERIFY(dialog);
            QTRY_VERIFY(screen.find(QStringLiteral("resultDetailsClose")));
            screen.grab(QStringLiteral("result_details_dialog_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            QMetaObject::invokeMethod(screen.find(QStringLiteral("resultDetailsClose")), "clicked");
            QTRY_COMPARE(dialog->property("action").toString(), QStringLiteral("close"));
            delete dialog;
        }
        // Metrics: stored figures, then a refused measurement.
        {
            auto deps = std::make_shared<FakeMetricsRunner>();
            bool &running = deps->queueRunning;
            ResultMetricsDialogController controller(files.first(), deps);
            controller.open();
            QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"results/ResultMetricsDialog.qml"),
                                                     {{"controller", QVariant::fromValue(&controller)}});
            QVERIFY(dialog);
            QTRY_VERIFY(screen.find(QStringLiteral("resultMetricsClose")));
            screen.grab(QStringLiteral("result_metrics_dialog_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            // Flipped while the dialog is open: the queue is asked when the button is pressed, not
            // when the dialog opens.
            running = true;
            QMetaObject::invokeMethod(screen.find(QStringLiteral("resultMetricsAgain")), "clicked");
            QCOMPARE(controller.stage(), ResultMetricsDialogController::Stage::Unavailable);
            screen.grab(QStringLiteral("result_metrics_dialog_unavailable_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            delete dialog;
        }
        // Rename with a refused name, and the unlock question.
        {
            RenameResultDialogController controller(files.first());
            // Submitted before the dialog opens, so the dialog has to show an error the controller
            // already holds, without a change signal to tell it.
            QVERIFY(!controller.submit(QStringLiteral("a/b")));
            QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"results/RenameResultDialog.qml"),
                                                     {{"controller", QVariant::fromValue(&controller)}});
            QVERIFY(dialog);
            QTRY_VERIFY(screen.find(QStringLiteral("renameResultConfirm")));
            screen.grab(QStringLiteral("rename_result_dialog_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            delete dialog;
        }
        {
            // This dialog has no controller. It gets the file name, and its answer is read from
            // its `action` property.
            QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"results/UnlockResultDialog.qml"),
                                                     {{"fileName", QStringLiteral("protected_scene.qwil")}});
            QVERIFY(dialog);
            QTRY_VERIFY(screen.find(QStringLiteral("unlockConfirm")));
            screen.grab(QStringLiteral("unlock_result_dialog_") + tag);
            QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
            // The toggle has to come before the confirm, since the confirm reads it: with the box
            // ticked the action becomes "unlock_remove".
            QMetaObject::invokeMethod(screen.find(QStringLiteral("unlockRemoveOriginal")), "toggle");
            QMetaObject::invokeMethod(screen.find(QStringLiteral("unlockConfirm")), "clicked");
            QTRY_COMPARE(dialog->property("action").toString(), QStringLiteral("unlock_remove"));
            delete dialog;
        }
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }
};

// Makes a GUI application, which the clipboard and the Quick screens need. The .moc include below
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstResultScreens)
#include "tst_result_screens.moc"
