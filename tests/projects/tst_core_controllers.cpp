/*
 * Pins down the state rules of the step model and the task timer, with a new controller in each
 * test so that nothing carries over. The step tests set a total, a count and a phase, then read
 * back the progress and the completed and active flags. The timer test replaces the clock with a
 * variable and calls tick() by hand, so elapsed times are exact and nothing has to wait.
 */
#include "projects/processing_step_controller.h"
#include "projects/task_timer_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace zorv;

// The processing steps and the task timer: the two small models a modeling run moves.
class TstCoreControllers : public QObject
{
    Q_OBJECT

private slots:
    void modelingStepOnlyRises()
    {
        ProcessingStepController steps;
        QSignalSpy changed(&steps, &ProcessingStepController::modelingStepChanged);
        steps.setModelingSteps(2000);
        // After 7, both the lower 5 and the equal 7 are ignored, so the change signal fires just
        // once.
        steps.updateModelingStep(7);
        steps.updateModelingStep(5);
        steps.updateModelingStep(7);
        QCOMPARE(steps.modelingStep(), 7);
        QCOMPARE(changed.size(), 1);

        steps.updateModelingStep(1500);
        // A new total puts the count back to 0. As the count only rises, a second run would
        // otherwise stay at 1500 until it had passed that number.
        steps.setModelingSteps(3000);
        QCOMPARE(steps.modelingStep(), 0);
        QCOMPARE(steps.modelingSteps(), 3000);
    }

    // Progress is done divided by total: 1000 of 2000 gives 0.5, and 150 of 100 gives 1.5, so a
    // user of the value has to limit it. Finish overrides the division and gives 1.0 even at 10 of
    // 2000. A total of 0 wins over both and gives 0.0.
    void progress_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<ProcessingStep>("step");
        QTest::addColumn<double>("progress");
        QTest::addRow("no total") << 0 << 500 << ProcessingStep::Modeling << 0.0;
        QTest::addRow("half") << 2000 << 1000 << ProcessingStep::Modeling << 0.5;
        QTest::addRow("finish is exactly one") << 2000 << 10 << ProcessingStep::Finish << 1.0;
        QTest::addRow("finish without total") << 0 << 0 << ProcessingStep::Finish << 0.0;
        QTest::addRow("past the total is not clamped") << 100 << 150 << ProcessingStep::Modeling << 1.5;
    }

    void progress()
    {
        QFETCH(int, total);
        QFETCH(int, done);
        QFETCH(ProcessingStep, step);
        QFETCH(double, progress);
        ProcessingStepController steps;
        // The total has to come first, because setting it clears the count.
        steps.setModelingSteps(total);
        steps.updateModelingStep(done);
        steps.setStep(step);
        QCOMPARE(steps.getModelingToFinishProgress(), progress);
    }

    // A step is completed when it lies before the current one and active when it is the current
    // one. With Extraction current, Start is completed and Mapping is neither.
    void completedAndActive()
    {
        ProcessingStepController steps;
        QVERIFY(steps.isStepActive(ProcessingStep::Start));
        QVERIFY(!steps.isStepCompleted(ProcessingStep::Start));
        steps.setStep(ProcessingStep::Extraction);
        QVERIFY(steps.isStepCompleted(ProcessingStep::Start));
        QVERIFY(!steps.isStepCompleted(ProcessingStep::Extraction));
        QVERIFY(steps.isStepActive(ProcessingStep::Extraction));
        QVERIFY(!steps.isStepCompleted(ProcessingStep::Mapping));
        steps.setStep(ProcessingStep::Start);  // backwards is allowed
        // Completion follows from the current step alone; no record is kept of steps reached
        // earlier.
        QVERIFY(!steps.isStepCompleted(ProcessingStep::Start));
        QCOMPARE(ProcessingStepController::stepText(ProcessingStep::Mapping), QStringLiteral("ProcessingStep.mapping"));

        steps.setStep(ProcessingStep::Modeling);
        steps.setModelingSteps(10);
        steps.updateModelingStep(3);
        steps.reset();
        QCOMPARE(steps.step(), ProcessingStep::Start);
        QCOMPARE(steps.modelingSteps(), 0);
        QCOMPARE(steps.modelingStep(), 0);
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << "00:00:00";
        // 3725 is 3600 + 120 + 5. Hours take whatever is left over, padded to two digits but free
        // to grow, as the rows below show.
        QTest::addRow("hour minutes seconds") << qint64(3725) << "01:02:05";
        QTest::addRow("a day does not wrap") << qint64(86400) << "24:00:00";
        QTest::addRow("three digit hours") << qint64(360000) << "100:00:00";
        QTest::addRow("59 seconds") << qint64(59) << "00:00:59";
    }

    void formatDuration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TaskTimerController::formatDuration(seconds), text);
    }

    void timerCountsFromTheClock()
    {
        TaskTimerController timer;
        QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        // The lambda holds now by reference, so each later change to the variable moves the
        // timer's time.
        timer.setClock([&now] { return now; });
        QSignalSpy elapsed(&timer, &TaskTimerController::elapsedSecondsChanged);

        timer.startTask();
        QVERIFY(timer.running());
        QCOMPARE(timer.taskType(), TaskTimerController::TaskType::PreProcessing);
        QCOMPARE(timer.taskName(), QStringLiteral("Modeling"));

        // Stopping before the first tick answers 0.
        now = now.addMSecs(900);
        QCOMPARE(timer.stopTask(), 0);
        QVERIFY(!timer.running());
        QCOMPARE(timer.taskType(), TaskTimerController::TaskType::None);

        timer.startTask();
        now = now.addMSecs(1500);
        timer.tick();
        // 1500 ms count as 1: only whole seconds are reported, rounded down.
        QCOMPARE(timer.elapsedSeconds(), 1);
        // A late tick catches up with the clock instead of counting ticks.
        now = now.addSecs(3723);
        timer.tick();
        // 1.5 s plus 3723 s make 3724.5 s since the start, cut to 3724, which is 1 hour, 2 minutes
        // and 4 seconds.
        QCOMPARE(timer.elapsedSeconds(), 3724);
        QCOMPARE(timer.getFormattedTime(), QStringLiteral("01:02:04"));
        // More time without a tick: the answer is the last tick's value.
        now = now.addSecs(10);
        elapsed.clear();
        QCOMPARE(timer.completeTask(), QStringLiteral("01:02:04"));
        QCOMPARE(timer.elapsedSeconds(), 0);
        // The spy was cleared just before, so this one signal is the fall from 3724 to 0.
        QCOMPARE(elapsed.size(), 1);

        // Stopping an idle timer answers 0 and leaves it idle.
        QCOMPARE(timer.stopTask(), 0);
        QVERIFY(!timer.running());
    }
};

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TstCoreControllers)
#include "tst_core_controllers.moc"
