// The queue's shared labels and the notifier's choice of dialog, info bar and notification.
#include "modeling/modeling_queue_notifier.h"
#include "test_commands.h"
#include "modeling/modeling_queue_ui.h"
#include "modeling/modeling_session.h"

#include "core/translations.h"
#include "test_profile.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using zorv::test::testCommands;

using namespace zorv;

namespace {

// Builds the job used by the tests below; its project name Garden and path /projects/garden appear
// in the expected notices. The preset is pasted into JSON text, so it must not contain quotes or
// backslashes.
ModelingJob job(const QString &preset = u"built-in:normal"_s)
{
    ModelingJob j;
    j.id = u"j"_s;
    j.projectName = u"Garden"_s;
    j.projectPath = u"/projects/garden"_s;
    j.training = *AppliedTrainingSettings::fromJson(*parseJson(
        u"{\"presetId\":\"%1\",\"model\":\"default\",\"align\":{},\"modeling\":{},\"appliedAt\":\"2026-03-01T10:00:00.000Z\"}"_s.arg(preset).toUtf8()));
    return j;
}

// Wraps a ready value in a task that is finished as soon as it is called, so the sink can answer
// an awaited question without an event loop.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

QCoro::Task<void> done()
{
    co_return;
}

// A QCoro task starts running when called, so the entry is in the list before the caller awaits
// it. The text is taken by value because a reference to a temporary could dangle in a coroutine;
// the list is only pointed to and must outlive the call.
QCoro::Task<void> record(QStringList *calls, QString call)
{
    calls->append(call);
    co_return;
}

// Names a job as queued; its project is on screen or not; a reload of the tree is recorded.
class NamedScreens : public QueueScreenDefaults
{
public:
    // The list is borrowed and is the same one the notices write to, so the order of a reload
    // against a dialog or info bar can be checked.
    NamedScreens(bool onScreen, QStringList *seen)
        : _onScreen(onScreen)
        , _seen(seen)
    {
    }
    QString displayName(const ModelingJob &j) const override { return j.projectName; }
    bool isProjectOnScreen(const ModelingJob &) const override { return _onScreen; }
    void reloadProjectTree() override { *_seen << u"reload"_s; }

private:
    bool _onScreen;
    QStringList *_seen;
};

// Records every notice; the user asks for the log folder from the failure dialog.
class RecordingNotices : public QueueNoticeSink
{
public:
    // The focus state is fixed for the life of the object; the list belongs to the test.
    RecordingNotices(bool focused, QStringList *seen)
        : _focused(focused)
        , _seen(seen)
    {
    }
    QCoro::Task<bool> windowFocused() override { return answer(_focused); }
    QCoro::Task<void> desktopNotification(QString title, QString body) override
    {
        return record(_seen, u"os:"_s + title + u'|' + body);
    }
    bool hasLiveContext() const override { return true; }
    void infoBar(QString title, QString message, QueueInfoSeverity severity, ModelingJobRef open) override
    {
        // Indexed by the numeric value of the severity, so these words must stay in the order of
        // the enum.
        static const char *const names[] = {"info", "success", "warning", "error"};
        *_seen << u"bar:"_s + QString::fromLatin1(names[int(severity)]) + u'|' + title + u'|' + message + u'|'
                    + (open ? u"open"_s : QString());
    }
    QCoro::Task<void> completionDialog(QString task, QString time, std::optional<Json> metrics) override
    {
        // Only the presence of metrics is recorded, not their content, as a trailing |metrics.
        return record(_seen, u"dialog:"_s + task + u'|' + time + (metrics ? u"|metrics"_s : QString()));
    }
    QCoro::Task<void> cancellationDialog() override { return record(_seen, u"cancelDialog"_s); }
    QCoro::Task<void> processingFailedDialog(std::function<void()> openLog) override
    {
        *_seen << u"failedDialog"_s;
        // Calls the callback at once, as if the user had pressed the button. The folder entry
        // therefore follows failedDialog in the list.
        openLog();
        return done();
    }
    void openFolder(QString folder) override { *_seen << u"folder:"_s + folder; }
    // A fixed line keeps the expected texts free of how the numbers are formatted.
    QString metricsLine(const Json &) const override { return u"PSNR line"_s; }

private:
    bool _focused;
    QStringList *_seen;
};

} // namespace

class TestModelingQueueUi : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots; the expected texts are English, so the language must not
    // depend on the machine.
    void initTestCase() { Translations::instance().setLocale(u"en-US"_s); }
    void labels();
    void runningLabel_data();
    void runningLabel();
    void restoreLabelReadsTheManifestOnce();
    void infoBarLayout();
    void notifier_data();
    void notifier();
};

void TestModelingQueueUi::labels()
{
    QCOMPARE(ModelingQueueUi::formatSeconds(0), u"00:00:00"_s);
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds.
    QCOMPARE(ModelingQueueUi::formatSeconds(3725), u"01:02:05"_s);
    // 360000 seconds are exactly 100 hours: hours do not roll over into days and may take three
    // digits.
    QCOMPARE(ModelingQueueUi::formatSeconds(360000), u"100:00:00"_s);

    ModelingJob j = job(u"built-in:normal"_s);
    QCOMPARE(ModelingQueueUi::presetLabel(j), u"Normal"_s);
    j.customized = true;  // customised: "custom" even with a built-in id
    QCOMPARE(ModelingQueueUi::presetLabel(j), u"Custom"_s);
    j = job(u"my-own-preset"_s);
    j.is360Panorama = true;
    // An id that is not built in also reads as Custom, and the panorama flag adds its suffix.
    QCOMPARE(ModelingQueueUi::presetLabel(j), u"Custom · 360"_s);

    j.alignOnly = true;
    QCOMPARE(ModelingQueueUi::alignLabel(j), u"Align only"_s);
    // The align-only flag is considered before the align mode, so it has to be cleared before the
    // mode labels can show.
    j.alignOnly = false;
    j.alignMode = AlignMode::Reuse;
    QCOMPARE(ModelingQueueUi::alignLabel(j), u"Reuse alignment"_s);
    j.alignMode = AlignMode::Restore;
    // The number is passed in here; the next call passes none and depends on the alignment id
    // instead.
    QCOMPARE(ModelingQueueUi::alignLabel(j, 4), u"Alignment #4"_s);
    j.restoreAlignmentId = u"../../etc"_s;  // not an entry id: nothing is read
    QCOMPARE(ModelingQueueUi::alignLabel(j), u"Alignment #?"_s);

    // The step numbers of the stop question are grouped the English way in every language.
    Translations::instance().setLocale(u"ko-KR"_s);
    QCOMPARE(ModelingStopDialog::groupedNumber(12000), u"12,000"_s);
    QCOMPARE(ModelingStopDialog::groupedNumber(30000), u"30,000"_s);
    Translations::instance().setLocale(u"en-US"_s);
}

// The percentage is done against total: 250 of 1000 gives 25, and 1200 of 1000 is held at 100. A
// total of zero shows the bare phase name, so there is no division by zero.
void TestModelingQueueUi::runningLabel_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("stopping");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("label");

    QTest::addRow("preparing") << int(ModelingPhase::Preparing) << false << 0 << 0 << u"Preparing"_s;
    QTest::addRow("aligning") << int(ModelingPhase::Aligning) << false << 0 << 0 << u"Aligning"_s;
    QTest::addRow("training a quarter") << int(ModelingPhase::Training) << false << 250 << 1000 << u"Training 25%"_s;
    QTest::addRow("training beyond the total") << int(ModelingPhase::Training) << false << 1200 << 1000 << u"Training 100%"_s;
    QTest::addRow("training without a total") << int(ModelingPhase::Training) << false << 0 << 0 << u"Training"_s;
    QTest::addRow("stopping wins over the phase") << int(ModelingPhase::Training) << true << 250 << 1000 << u"Stopping…"_s;
}

void TestModelingQueueUi::runningLabel()
{
    QFETCH(int, phase);
    QFETCH(bool, stopping);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(QString, label);
    ModelingSession session(testCommands());
    session.setPhase(static_cast<ModelingPhase>(phase));
    // Rows without a total leave the step counter untouched, as in a session that has not reported
    // steps yet.
    if (total > 0) {
        session.steps().setModelingSteps(total);
        session.steps().updateModelingStep(done);
    }
    // The cancel is awaited before the label is read, so the session is already stopping while the
    // step numbers are still set.
    if (stopping)
        QCoro::waitFor(session.cancel());
    QCOMPARE(ModelingQueueUi::runningLabel(session), label);
}

// Shows that the answer for an alignment id is remembered, including the answer that no manifest
// was found.
void TestModelingQueueUi::restoreLabelReadsTheManifestOnce()
{
    QTemporaryDir dir;
    ModelingJob j = job();
    j.projectPath = dir.path();
    j.alignMode = AlignMode::Restore;
    j.restoreAlignmentId = u"20260301_101500_40frames"_s;
    const QString manifest = dir.filePath(u"alignment_history/20260301_101500_40frames/manifest.json"_s);
    // This first lookup finds no manifest, and the question mark is what gets remembered.
    QCOMPARE(ModelingQueueUi::alignLabel(j), u"Alignment #?"_s);
    // Created later: the label stays as it was until the studio restarts.
    QVERIFY(test::writeFile(manifest, R"({"number": 7})"));
    QCOMPARE(ModelingQueueUi::alignLabel(j), u"Alignment #?"_s);

    // A different id has not been looked up yet, so its manifest is read. The number 3.0 must show
    // as 3, without a fraction.
    j.restoreAlignmentId = u"20260302_101500_12frames"_s;
    QVERIFY(test::writeFile(dir.filePath(u"alignment_history/20260302_101500_12frames/manifest.json"_s), R"({"number": 3.0})"));
    QCOMPARE(ModelingQueueUi::alignLabel(j), u"Alignment #3"_s);
}

// Covers both sides of the length limit: a message of 80 characters without a job keeps the short
// layout, one of 81 with a job gets the long one.
void TestModelingQueueUi::infoBarLayout()
{
    QList<QueueInfoBar> shown;
    ModelingQueueUi::setInfoBarSink([&shown](const QueueInfoBar &bar) {
        shown.append(bar);
        return true;
    });
    ModelingQueueUi::info(u"t"_s, QString(80, u'x'), QueueInfoSeverity::Info);
    ModelingQueueUi::info(u"t"_s, QString(81, u'x'), QueueInfoSeverity::Warning, std::make_shared<ModelingJob>(job()));
    // The sink captures a local list by reference, so it must be removed before this function
    // returns.
    ModelingQueueUi::setInfoBarSink({});
    QCOMPARE(shown.size(), 2);
    QVERIFY(!shown[0].longLayout && !shown[0].openJob);
    QVERIFY(shown[1].longLayout && shown[1].openJob);
    QCOMPARE(shown[1].durationMs, 8000);
}

// On screen, an ended job reloads the tree and then opens a dialog; elsewhere, completion and
// failure give an info bar, and a cancelled job gives nothing. Without window focus a desktop
// notification comes first for the completed, failed and held rows. The expected lists give the
// exact order.
void TestModelingQueueUi::notifier_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("onScreen");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("alignOnly");
    QTest::addColumn<QStringList>("calls");

    QTest::addRow("completed on screen, focused")
        << u"completed"_s << true << true << false << QStringList{u"reload"_s, u"dialog:Modeling|00:01:00|metrics"_s};
    QTest::addRow("completed on screen, unfocused: notification first")
        << u"completed"_s << true << false << false
        << QStringList{u"reload"_s, u"os:Modeling complete|Garden finished in 00:01:00."_s, u"dialog:Modeling|00:01:00|metrics"_s};
    // Align-only changes the title; the job goes along with the bar, hence the final open.
    QTest::addRow("alignment completed elsewhere")
        << u"completed"_s << false << true << true
        << QStringList{u"bar:success|Alignment complete|Garden finished in 00:01:00.\nPSNR line|open"_s};
    // The note stands on its own line between the time and the metrics.
    QTest::addRow("completed elsewhere with panoramas left out says how many aligned")
        << u"completedNote"_s << false << true << false
        << QStringList{u"bar:success|Modeling complete|Garden finished in 00:01:00.\n5 of 8 panoramas aligned\nPSNR line|open"_s};
    QTest::addRow("failed on screen opens the log folder")
        << u"failed"_s << true << true << false << QStringList{u"reload"_s, u"failedDialog"_s, u"folder:/projects/garden/log"_s};
    // The name is bare in the notification but quoted in the info bar.
    QTest::addRow("failed elsewhere quotes the name")
        << u"failed"_s << false << false << false
        << QStringList{u"os:Modeling failed|Garden: boom"_s, u"bar:error|Modeling failed|\"Garden\": boom|open"_s};
    QTest::addRow("cancelled on screen") << u"cancelled"_s << true << true << false << QStringList{u"reload"_s, u"cancelDialog"_s};
    QTest::addRow("cancelled elsewhere shows nothing") << u"cancelled"_s << false << false << false << QStringList{};
    // The entry ends in an empty field because a held queue offers no job to open.
    QTest::addRow("held without reason")
        << u"held"_s << false << false << false
        << QStringList{u"os:Queue on hold|The next job was not started."_s, u"bar:warning|Queue on hold|The next job was not started.|"_s};
    QTest::addRow("started shows nothing") << u"started"_s << true << false << false << QStringList{};
}

void TestModelingQueueUi::notifier()
{
    QFETCH(QString, event);
    QFETCH(bool, onScreen);
    QFETCH(bool, focused);
    QFETCH(bool, alignOnly);
    QFETCH(QStringList, calls);
    // Declared before the objects that point to it, so it is destroyed after them.
    QStringList seen;
    NamedScreens screens(onScreen, &seen);
    auto notices = std::make_shared<RecordingNotices>(focused, &seen);
    ModelingQueueNotifier notifier(nullptr, screens, notices);

    auto j = std::make_shared<ModelingJob>(job());
    j->alignOnly = alignOnly;
    // The started row matches none of the branches below, so its event keeps the default type.
    ModelingJobEvent e;
    e.job = j;
    if (event == u"completedNote")
        j->note = StoredText::of(u"queue_note_panoramas_aligned"_s, u"{aligned} of {total} panoramas aligned"_s,
                                 {{u"aligned"_s, u"5"_s}, {u"total"_s, u"8"_s}});
    // A prefix test, so completedNote takes this path too and differs only in the note set above.
    if (event.startsWith(u"completed")) {
        e.type = ModelingJobEventType::Completed;
        e.elapsed = u"00:01:00"_s;
        e.metrics = Json::object({{"psnr", 27.5}});
    } else if (event == u"failed") {
        e.type = ModelingJobEventType::Failed;
        e.reason = u"boom"_s;
    } else if (event == u"cancelled") {
        e.type = ModelingJobEventType::Cancelled;
    } else if (event == u"held") {
        e.type = ModelingJobEventType::Held;
    }
    // Runs the handler to its end, so the list is complete before it is compared.
    QCoro::waitFor(notifier.handle(e));
    QCOMPARE(seen, calls);
}

// Unlike the store's test, this one asks for the application type that fits the linked Qt modules,
// not a core application.
QTEST_MAIN(TestModelingQueueUi)
#include "tst_modeling_queue_ui.moc"
