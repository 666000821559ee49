// The pipeline table runner with small shell commands: the lines it writes in either wording,
// output checks, reruns, steps that refuse to start, and the outcome a failed stage hands back.

#include "test_profile.h"
#include "test_commands.h"

#include "system/tool_pipeline.h"

#include <QCoroTask>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// Runs the test commands and takes its failure wording in the constructor, so a test can set up
// both in one expression. Empty braces select the wording's default values.
class Pipeline : public ToolPipeline
{
public:
    explicit Pipeline(FailureWording wording)
        : ToolPipeline(testCommands())
    {
        setFailureWording(wording);
    }
};

// Runs the script through "sh -c", so each test decides the step's output and exit code in one
// string.
PipelineStep shellStep(const QString &label, const QString &script)
{
    PipelineStep step;
    step.label = label;
    step.program = u"sh"_s;
    step.arguments = {u"-c"_s, script};
    return step;
}

// The opening line is logged when the stage starts, and the name goes into its closing line: "S"
// gives "Start S" and later "S failed".
PipelineStage stage(const QString &name, QList<PipelineStep> steps)
{
    PipelineStage s;
    s.opening = u"Start "_s + name;
    s.name = name;
    // Steps are supplied by a function, which here returns a captured copy of the list.
    s.steps = [steps] { return steps; };
    return s;
}

struct Log {
    QStringList lines;
    // The sink keeps a pointer to this Log, so the Log must stay in place until the run that
    // writes to it has finished.
    LineSink sink()
    {
        return [this](const QString &line) { lines << line; };
    }
};

} // namespace

class TstToolPipeline : public QObject
{
    Q_OBJECT

private slots:
    void failureLines_data()
    {
        QTest::addColumn<bool>("everyExit");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("checkFails");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("detail");
        // The lines in order are the stage opening, the step label, the step's exit and the
        // stage's failure. Both wordings give the same four, since they differ only on cancelling.
        const QStringList exit3{u"Start S"_s, u"📝 step"_s, u"❌ step exited with code 3"_s, u"❌ S failed"_s};
        QTest::addRow("checked wording, exit code") << false << u"exit 3"_s << false << exit3
                                                    << u"step exited with code 3"_s;
        QTest::addRow("every-exit wording, exit code") << true << u"exit 3"_s << false << exit3
                                                       << u"step exited with code 3"_s;
        // Exit code 0 is not enough when the step has a check: the name the check returns is
        // reported as the missing output, and the stage fails.
        const QStringList missing{u"Start S"_s, u"📝 step"_s, u"❌ step exited with code 0 but left no out.txt"_s,
                                  u"❌ S failed"_s};
        QTest::addRow("exit 0 without its output") << false << u"exit 0"_s << true << missing
                                                   << u"step exited with code 0 but left no out.txt"_s;
        QTest::addRow("exit 0 without its output, every-exit") << true << u"exit 0"_s << true << missing
                                                               << u"step exited with code 0 but left no out.txt"_s;
    }

    void failureLines()
    {
        QFETCH(bool, everyExit);
        QFETCH(QString, script);
        QFETCH(bool, checkFails);
        QFETCH(QStringList, expected);
        QFETCH(QString, detail);
        TestProfile profile;
        Pipeline pipeline({everyExit, /*stageCancelLine=*/true});
        PipelineStep step = shellStep(u"step"_s, script);
        // A non-empty result names what is missing. Steps without a check are judged by their exit
        // code alone.
        if (checkFails)
            step.check = [] { return u"out.txt"_s; };
        // Placed both after the failing step and in a second stage. If either ran, its label or
        // "Start T" would appear as an extra line in the log.
        PipelineStep never = shellStep(u"never"_s, u"exit 0"_s);
        Log log;
        const JobOutcome outcome =
            QCoro::waitFor(pipeline.runStages({stage(u"S"_s, {step, never}), stage(u"T"_s, {never})}, log.sink()));
        QCOMPARE(log.lines, expected);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.userMessage, u"S failed"_s);
        // The outcome splits the report: the message for the user names the stage, and the detail
        // repeats the step's failure line without its mark.
        QCOMPARE(outcome.detail, detail);
    }

    void stagesRunInOrder()
    {
        TestProfile profile;
        Pipeline pipeline({});
        PipelineStage first = stage(u"A"_s, {shellStep(u"a1"_s, u"echo one"_s), shellStep(u"a2"_s, u"exit 0"_s)});
        QStringList order;
        first.enter = [&order] { order << u"enter"_s; };
        first.after = [&order] { order << u"after"_s; };
        // A stage without steps still writes its opening and completed lines and counts as a
        // success.
        PipelineStage empty = stage(u"B"_s, {});
        Log log;
        const JobOutcome outcome = QCoro::waitFor(pipeline.runStages({first, empty}, log.sink()));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome, JobOutcome::success());
        // What a script prints appears after its label, and a step that succeeds adds no exit line
        // of its own. So a2, which prints nothing, leaves just its label.
        QCOMPARE(log.lines, QStringList({u"Start A"_s, u"📝 a1"_s, u"one"_s, u"📝 a2"_s, u"✅ A completed"_s,
                                         u"Start B"_s, u"✅ B completed"_s}));
        // Each hook ran once, enter before after.
        QCOMPARE(order, QStringList({u"enter"_s, u"after"_s}));
    }

    void rerunAfterARecognisedFailure_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("recognised: warned and run again")
            << u"echo vocab download failed; exit 2"_s << true
            << QStringList{u"📝 match"_s, u"vocab download failed"_s, u"❌ match exited with code 2"_s,
                           u"⚠️ again without loops"_s, u"📝 match plain"_s};
        QTest::addRow("another failure is not rerun")
            << u"echo disk full; exit 2"_s << false
            << QStringList{u"📝 match"_s, u"disk full"_s, u"❌ match exited with code 2"_s};
    }

    void rerunAfterARecognisedFailure()
    {
        QFETCH(QString, script);
        QFETCH(bool, ok);
        QFETCH(QStringList, expected);
        TestProfile profile;
        Pipeline pipeline({});
        PipelineStep step = shellStep(u"match"_s, script);
        // The predicate looks at the failed run's output. "vocab download failed" contains
        // "vocab", so the warning is logged and the step runs again as "match plain" with the new
        // arguments. "disk full" does not match, so the first failure stands.
        step.rerun = StepRerun{[](const StepRun &failed) { return failed.output.contains(u"vocab"_s); },
                               u"⚠️ again without loops"_s, u"match plain"_s, {u"-c"_s, u"exit 0"_s}, {}};
        Log log;
        const StepRun run = QCoro::waitFor(pipeline.runStep(step, log.sink()));
        // After a rerun the result is that of the second run: the first row ends with true
        // although its first run exited with code 2.
        QCOMPARE(run.ok, ok);
        QCOMPARE(log.lines, expected);
    }

    void prepareBuildsOrRefusesTheStep()
    {
        TestProfile profile;
        Pipeline pipeline({});
        PipelineStep refused = shellStep(u"list"_s, u"exit 0"_s);
        // Returning text refuses the step. The program is not started, so there is no label line,
        // and the text becomes both the logged failure and the outcome's detail.
        refused.prepare = [](PipelineStep &, const LineSink &) { return u"Could not write the list"_s; };
        Log log;
        const JobOutcome outcome = QCoro::waitFor(pipeline.runStages({stage(u"S"_s, {refused})}, log.sink()));
        QCOMPARE(log.lines, QStringList({u"Start S"_s, u"❌ Could not write the list"_s, u"❌ S failed"_s}));
        QCOMPARE(outcome.detail, u"Could not write the list"_s);

        // Arguments made when the step starts are the ones that run.
        PipelineStep late = shellStep(u"late"_s, u"exit 5"_s);
        // The function may change the step it is given. The original script would exit with code
        // 5, so a successful run shows that the replaced arguments were used. The empty string
        // means go ahead, and "note" comes before the label because preparation runs first.
        late.prepare = [](PipelineStep &self, const LineSink &log) {
            log(u"note"_s);
            self.arguments = {u"-c"_s, u"echo made late"_s};
            return QString();
        };
        log.lines.clear();
        QVERIFY(QCoro::waitFor(pipeline.runStep(late, log.sink())).ok);
        QCOMPARE(log.lines, QStringList({u"note"_s, u"📝 late"_s, u"made late"_s}));
    }

    void cancelWording_data()
    {
        // The first flag adds the step's own exit and cancel lines; the second decides whether the
        // stage closes with "cancelled" or "failed".
        QTest::addColumn<bool>("everyExit");
        QTest::addColumn<bool>("stageCancelLine");
        QTest::addColumn<QStringList>("tail");  // the lines after the step's own "📝"
        QTest::addRow("checked: one stage line") << false << true << QStringList{u"⚠️ S cancelled"_s};
        QTest::addRow("every exit, stage says cancelled")
            << true << true << QStringList{u"❌ wait exited with code …"_s, u"⚠️ waiting cancelled"_s, u"⚠️ S cancelled"_s};
        QTest::addRow("every exit, stage says failed")
            << true << false << QStringList{u"❌ wait exited with code …"_s, u"⚠️ waiting cancelled"_s, u"❌ S failed"_s};
    }

    void cancelWording()
    {
        QFETCH(bool, everyExit);
        QFETCH(bool, stageCancelLine);
        QFETCH(QStringList, tail);
        TestProfile profile;
        Pipeline pipeline({everyExit, stageCancelLine});
        // With exec, sleep takes the place of the shell, so stopping the process stops the sleep
        // itself and leaves no child behind.
        PipelineStep wait = shellStep(u"wait"_s, u"exec sleep 30"_s);
        // Used in the step's cancel line, so the log says "waiting cancelled" while the label
        // stays "wait".
        wait.cancelLabel = u"waiting"_s;
        Log log;
        // The task is kept and not waited on yet, so that the test can cancel the run while it is
        // under way.
        auto task = pipeline.runStages({stage(u"S"_s, {wait, shellStep(u"never"_s, u"exit 0"_s)})}, log.sink());
        // Cancelling has to hit a step that has begun, so the event loop runs until the label is
        // logged, for at most ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(u"📝 wait"_s), 10000);
        QCoro::waitFor(pipeline.cancel());
        const JobOutcome outcome = QCoro::waitFor(std::move(task));
        // A line written with "…" at its end stands for every line that starts with the rest.
        const QStringList after = log.lines.mid(log.lines.indexOf(u"📝 wait"_s) + 1);
        // Comparing the sizes first keeps after[i] in range in the loop below, and also shows that
        // the second step wrote nothing.
        QCOMPARE(after.size(), tail.size());
        for (qsizetype i = 0; i < tail.size(); ++i) {
            const QString &want = tail[i];
            // The exit code of a stopped process is left open: "wait exited with code …" loses its
            // last character and then matches any line that begins that way.
            QVERIFY2(want.endsWith(u'…') ? after[i].startsWith(want.chopped(1)) : after[i] == want, qPrintable(after[i]));
        }
        // The outcome is the same for each wording, even where the log closes with "S failed", so
        // callers can recognise a cancelled run without reading the log.
        QCOMPARE(outcome.userMessage, u"S cancelled"_s);
        QVERIFY(outcome.detail.isEmpty());

        // Nothing starts while the flag is set; a reset lets steps run again.
        log.lines.clear();
        // The cancel flag outlasts the run it stopped. A step asked for now returns at once with
        // exit code -1 and does not even log its label.
        const StepRun refused = QCoro::waitFor(pipeline.runStep(shellStep(u"next"_s, u"exit 0"_s), log.sink()));
        QVERIFY(!refused.ok);
        QCOMPARE(refused.exitCode, -1);
        QVERIFY(log.lines.isEmpty());
        pipeline.resetCancelState();
        QVERIFY(QCoro::waitFor(pipeline.runStep(shellStep(u"next"_s, u"exit 0"_s), log.sink())).ok);
    }
};

QTEST_GUILESS_MAIN(TstToolPipeline)
#include "tst_tool_pipeline.moc"
