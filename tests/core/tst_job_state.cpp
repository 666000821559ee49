// The job shape screens bind to: one run from begin to finish, progress within bounds, the
// error text of a failed outcome, one finished signal per run.

#include "core/job_state.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace zorv;
using namespace Qt::StringLiterals;

class TstJobState : public QObject
{
    Q_OBJECT

private slots:
    void oneRunFromBeginToFinish()
    {
        JobState job;
        QSignalSpy running(&job, &JobState::runningChanged);
        QSignalSpy finished(&job, &JobState::finished);
        job.setProgress(0.5);  // not running: ignored
        QCOMPARE(job.progress(), 0.0);
        job.finish(JobOutcome::success());
        QCOMPARE(finished.count(), 0);

        QVERIFY(job.begin());
        QVERIFY(job.running());
        QVERIFY(!job.begin());  // one run at a time
        QCOMPARE(running.count(), 1);

        job.setProgress(0.25);
        QCOMPARE(job.progress(), 0.25);
        job.finish(JobOutcome::failure(u"Mapping failed"_s, u"Mapper exited with code 1"_s));
        QVERIFY(!job.running());
        QCOMPARE(job.errorText(), u"Mapping failed"_s);
        QCOMPARE(job.progress(), 0.25);  // a failed run shows where it stopped
        job.finish(JobOutcome::success());  // already finished: ignored
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<JobOutcome>().detail, u"Mapper exited with code 1"_s);

        // The next run starts clean and a success fills the bar.
        QVERIFY(job.begin());
        QVERIFY(job.errorText().isEmpty());
        QCOMPARE(job.progress(), 0.0);
        job.finish(JobOutcome::success().withLogPath(u"/p/logs/job.log"_s));
        QCOMPARE(job.progress(), 1.0);
        QVERIFY(job.errorText().isEmpty());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).value<JobOutcome>().logPath, u"/p/logs/job.log"_s);
    }

    void progressBounds_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("shown");
        QTest::addRow("inside") << 0.4 << 0.4;
        QTest::addRow("above one") << 1.7 << 1.0;
        QTest::addRow("negative means unknown") << -0.2 << -1.0;
        QTest::addRow("NaN means unknown") << std::numeric_limits<double>::quiet_NaN() << -1.0;
    }

    void progressBounds()
    {
        QFETCH(double, given);
        QFETCH(double, shown);
        JobState job;
        QVERIFY(job.begin());
        QSignalSpy changed(&job, &JobState::progressChanged);
        job.setProgress(given);
        job.setProgress(given);  // the same value again changes nothing
        QCOMPARE(job.progress(), shown);
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TstJobState)
#include "tst_job_state.moc"
