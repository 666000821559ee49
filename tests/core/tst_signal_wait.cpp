// Waiting for a signal with a limit: the first of signal, limit and the sender's end decides, the
// waiting coroutine resumes once, and nothing left in the event queue reaches it afterwards.

#include "core/signal_wait.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <vector>

using namespace zorv;
using namespace std::chrono_literals;

class Pinger : public QObject
{
    Q_OBJECT
signals:
    void ping(int value);
};

namespace {

QCoro::Task<void> record(Pinger *sender, std::chrono::milliseconds limit, std::vector<bool> *outcomes)
{
    outcomes->push_back(co_await signalWithin(sender, &Pinger::ping, limit));
}

void runEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

class TstSignalWait : public QObject
{
    Q_OBJECT

private slots:
    void firstOfSignalLimitAndEnd_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("expected");
        QTest::newRow("signal within the limit") << "signal" << true;
        QTest::newRow("limit passes") << "nothing" << false;
        QTest::newRow("sender destroyed") << "destroy" << false;
    }

    void firstOfSignalLimitAndEnd()
    {
        QFETCH(QString, what);
        QFETCH(bool, expected);
        auto *sender = new Pinger;
        std::vector<bool> outcomes;
        record(sender, 200ms, &outcomes);
        runEventsFor(10);
        if (what == QLatin1String("signal"))
            emit sender->ping(7);
        else if (what == QLatin1String("destroy"))
            delete std::exchange(sender, nullptr);
        QVERIFY(zorv::test::waitPastTimers(200));  // past the limit, however late it is handed out
        QCOMPARE(outcomes.size(), 1u);
        QCOMPARE(outcomes.front(), expected);
        delete sender;
    }

    // The limit and the signal fall due in one turn of the loop (the loop was busy): one outcome,
    // and a signal after the wait has ended reaches nothing.
    void signalAndLimitInOneTurn()
    {
        for (int round = 0; round < 50; ++round) {
            Pinger sender;
            std::vector<bool> outcomes;
            record(&sender, 1ms, &outcomes);
            QThread::msleep(5);
            emit sender.ping(1);
            QVERIFY(zorv::test::waitPastTimers(1));
            QCOMPARE(outcomes.size(), 1u);
            emit sender.ping(2);
            runEventsFor(5);
            QCOMPARE(outcomes.size(), 1u);
        }
    }

    void nullSenderIsNoSignal()
    {
        std::vector<bool> outcomes;
        record(nullptr, 50ms, &outcomes);
        QCOMPARE(outcomes, std::vector<bool>{false});
    }
};

QTEST_GUILESS_MAIN(TstSignalWait)
#include "tst_signal_wait.moc"
