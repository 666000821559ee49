/*
 * Checks how system statistics are fetched over a host channel and turned into values. A scripted
 * host returns a prepared reply, which the service reads field by field, while other tests feed
 * maps straight to GpuStat::fromMap or applyReply. They pin down the difference between a figure
 * that is absent, one that is really zero and one of the wrong type, and what survives from
 * earlier replies when a later one is bad.
 */
#include "system/system_stats_service.h"

#include <zorv/host_api.h>

#include <QSignalSpy>
#include <QTest>

using namespace zorv;

namespace {

// A host that answers the statistics channel with scripted replies and counts the calls.
class FakeHost final : public Host
{
public:
    // Tests replace this between polls. Until they do, the host answers as if it did not know the
    // method.
    MethodReply reply = MethodReply::notImplemented();
    int calls = 0;
    QString lastChannel;
    QString lastMethod;

    QQmlEngine *engine() const override { return nullptr; }
    QQuickWindow *window() const override { return nullptr; }
    bool setRootView(const QUrl &) override { return false; }
    // The answer is called before this returns, so the service's values can be checked right after
    // init or poll without running an event loop.
    void invokeMethod(const QString &channel, const QString &method, const QVariant &,
                      const std::function<void(const MethodReply &)> &answer) override
    {
        ++calls;
        lastChannel = channel;
        lastMethod = method;
        answer(reply);
    }
};

// The figures are passed as QVariant so that a test can also put text where a number belongs.
QVariantMap gpu(const QVariant &usage, const QVariant &used, const QVariant &total)
{
    return {{"name", "RTX"}, {"usage", usage}, {"memoryUsed", used}, {"memoryTotal", total}};
}

} // namespace

class TstSystemStatsService : public QObject
{
    Q_OBJECT

private slots:
    void gpuFromMap_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<bool>("usage");
        QTest::addColumn<bool>("used");
        QTest::addColumn<bool>("total");
        // These are the values that stand for "not measured": a negative usage, a negative used
        // amount and a total of zero.
        QTest::addRow("not measured") << gpu(-1.0, qint64(-1), qint64(0)) << false << false << false;
        QTest::addRow("all measured") << gpu(12.5, qint64(1024), qint64(8192)) << true << true << true;
        // An idle GPU really can report usage 0 and 0 bytes used, so both count as measured. A
        // total of 0 cannot be a real size and is dropped.
        QTest::addRow("zero used stays, zero total is absent") << gpu(0.0, qint64(0), qint64(0)) << true << true << false;
        QTest::addRow("missing keys") << QVariantMap{{"name", "X"}} << false << false << false;
        // Only the usage is dropped here; the two memory figures beside it are still read.
        QTest::addRow("nan usage") << gpu(qQNaN(), qint64(1), qint64(1)) << false << true << true;
    }

    void gpuFromMap()
    {
        QFETCH(QVariantMap, map);
        QFETCH(bool, usage);
        QFETCH(bool, used);
        QFETCH(bool, total);
        const GpuStat stat = GpuStat::fromMap(map);
        QCOMPARE(stat.usage.has_value(), usage);
        QCOMPARE(stat.memoryUsed.has_value(), used);
        QCOMPARE(stat.memoryTotal.has_value(), total);
        // Text in a number's place is an error, unlike a missing key or a marker value, which only
        // leave the field empty. The check does not depend on the row and runs with each one.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, GpuStat::fromMap(gpu(QStringLiteral("high"), 1, 1)));
    }

    void pollsTheChannel()
    {
        FakeHost host;
        host.reply = MethodReply::success(QVariantMap{{"cpuUsage", 12.5},
                                                      {"memoryUsage", 40},
                                                      {"appMemoryUsage", 3.0},
                                                      {"cpuName", "Intel Core i7"},
                                                      {"gpus", QVariantList{gpu(5.0, qint64(1), qint64(2)), "text"}}});
        SystemStatsService stats(&host);
        QCOMPARE(stats.init(), &stats);
        // The first poll is made by init itself, so the count is 1 before the timer has had a
        // chance to fire.
        QCOMPARE(host.calls, 1);
        QCOMPARE(host.lastChannel, QStringLiteral("com.vux.davarezuva/system_stats"));
        QCOMPARE(host.lastMethod, QStringLiteral("getSystemStats"));
        QCOMPARE(stats.cpuUsage(), 12.5);
        // The reply holds the integer 40; whole numbers are accepted and read as doubles.
        QCOMPARE(stats.memoryUsage(), 40.0);
        QCOMPARE(stats.appCpuUsage(), 0.0);  // absent reads 0
        QCOMPARE(stats.appMemoryUsage(), 3.0);
        QCOMPARE(stats.cpuName(), QStringLiteral("Intel Core i7"));
        QCOMPARE(stats.gpus().size(), 1);  // the text entry is left out
        QVERIFY(stats.timerActive());

        stats.startMonitoring();  // restarts the one timer and polls at once
        QVERIFY(stats.timerActive());
        QCOMPARE(host.calls, 2);

        // A host that does not serve the method leaves the values as they are.
        host.reply = MethodReply::notImplemented();
        stats.poll();
        QCOMPARE(stats.cpuUsage(), 12.5);
    }

    void errorsKeepWhatWasSet()
    {
        // No host is needed, because replies are applied directly and nothing is polled.
        SystemStatsService stats(nullptr);
        stats.applyReply({{"cpuUsage", 10.0}, {"memoryUsage", 20.0}, {"appCpuUsage", 1.0}, {"appMemoryUsage", 2.0},
                          {"cpuName", "A"}, {"gpus", QVariantList{gpu(1.0, 1, 2)}}});

        // Text CPU use: nothing of this poll changes.
        stats.applyReply({{"cpuUsage", "busy"}, {"memoryUsage", 99.0}, {"cpuName", "B"}, {"gpus", QVariantList{}}});
        // The CPU figure is read first, so its failure keeps out the valid memory value 99, the
        // name B and the empty GPU list.
        QCOMPARE(stats.cpuUsage(), 10.0);
        QCOMPARE(stats.memoryUsage(), 20.0);
        QCOMPARE(stats.cpuName(), QStringLiteral("A"));
        QCOMPARE(stats.gpus().size(), 1);

        // A later bad value keeps what came before it.
        stats.applyReply({{"cpuUsage", 30.0}, {"memoryUsage", 40.0}, {"appCpuUsage", "x"}, {"cpuName", "C"}});
        QCOMPARE(stats.cpuUsage(), 30.0);
        QCOMPARE(stats.memoryUsage(), 40.0);
        QCOMPARE(stats.appCpuUsage(), 1.0);
        // Reading stopped at appCpuUsage, after CPU and memory had become 30 and 40 but before the
        // name C was reached.
        QCOMPARE(stats.cpuName(), QStringLiteral("A"));

        // A bad GPU figure fails the whole list; a non-text name leaves the name.
        stats.applyReply({{"cpuName", 5}, {"gpus", QVariantList{gpu(1.0, 1, 2), gpu("x", 1, 2)}}});
        QCOMPARE(stats.cpuName(), QStringLiteral("A"));
        QCOMPARE(stats.gpus().size(), 1);
        // Falls from 30 to 0: a missing number is written as zero, while a number of the wrong
        // type keeps the old value.
        QCOMPARE(stats.cpuUsage(), 0.0);  // absent in this reply

        // An empty list empties the GPUs; something that is not a list leaves them.
        stats.applyReply({{"gpus", QStringLiteral("none")}});
        QCOMPARE(stats.gpus().size(), 1);
        // Created after the reply that was not a list, so it counts only the signal from emptying
        // the list.
        QSignalSpy changed(&stats, &SystemStatsService::gpusChanged);
        stats.applyReply({{"gpus", QVariantList{}}});
        QVERIFY(stats.gpus().isEmpty());
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstSystemStatsService)
#include "tst_system_stats_service.moc"
