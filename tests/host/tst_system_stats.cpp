#include "system_stats.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTest>

using namespace zorv;
using namespace zorv::host;

namespace {

// A source whose measurements the test sets before each request.
class ScriptedSource final : public SystemStatsSource
{
public:
    std::optional<CpuTimes> times;
    std::optional<MemoryStatus> memoryStatus = MemoryStatus{1000, 250};
    quint64 clock = 0;
    QList<ProcessSample> tree;
    int processors = 2;
    QString cpuName = QStringLiteral("Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
    int nameReads = 0;

    std::optional<CpuTimes> systemTimes() override { return times; }
    std::optional<MemoryStatus> memory() override { return memoryStatus; }
    quint64 now() override { return clock; }
    QList<ProcessSample> processTree() override { return tree; }
    int activeProcessorCount() override { return processors; }
    QString rawCpuName() override
    {
        ++nameReads;
        return cpuName;
    }
    QVariantList gpus() override { return {}; }
};

// Records the thread each process-tree read runs on.
class ThreadNotingSource final : public SystemStatsSource
{
public:
    QList<QThread *> *threads = nullptr;

    std::optional<CpuTimes> systemTimes() override { return CpuTimes{10, 40, 20}; }
    std::optional<MemoryStatus> memory() override { return MemoryStatus{1000, 250}; }
    quint64 now() override { return 0; }
    QList<ProcessSample> processTree() override
    {
        threads->append(QThread::currentThread());
        return {};
    }
    int activeProcessorCount() override { return 1; }
    QString rawCpuName() override { return QStringLiteral("CPU"); }
    QVariantList gpus() override { return {}; }
};

// The processor time `pid` has used so far, in clock ticks (user and system, from /proc); -1 when
// it cannot be read.
qint64 cpuTicksOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which sits in parentheses and may hold spaces: utime and
    // stime are the 12th and 13th of them.
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

} // namespace

class TstSystemStats : public QObject
{
    Q_OBJECT

private slots:
    void cpuName_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        QTest::addRow("intel marks") << "Intel(R) Core(TM) i7-9700K CPU" << "Intel Core i7-9700K CPU";
        QTest::addRow("lower-case tm") << "AMD Ryzen(tm) 9 5950X" << "AMD Ryzen 9 5950X";
        QTest::addRow("doubled, leading and trailing spaces") << "  Intel(R)  Xeon(R)   CPU  " << "Intel Xeon CPU";
        QTest::addRow("mark between words leaves one space") << "Intel(R) Core(TM) i9" << "Intel Core i9";
        QTest::addRow("empty") << "" << "";
    }

    void cpuName()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(SystemStats::cleanCpuName(raw), clean);
    }

    void methods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("served");
        QTest::addRow("the statistics") << "getSystemStats" << true;
        QTest::addRow("other case") << "GetSystemStats" << false;
        QTest::addRow("other method") << "getStats" << false;
    }

    void methods()
    {
        QFETCH(QString, method);
        QFETCH(bool, served);
        SystemStats stats(std::make_unique<ScriptedSource>());
        const MethodReply reply = stats.handle(method, QVariant());
        QCOMPARE(reply.kind, served ? MethodReply::Kind::Success : MethodReply::Kind::NotImplemented);
    }

    void figuresOverTime()
    {
        auto owned = std::make_unique<ScriptedSource>();
        ScriptedSource *source = owned.get();
        SystemStats stats(std::move(owned));

        source->times = CpuTimes{100, 300, 100};  // kernel includes idle
        source->clock = 1000;
        source->tree = {{1, 10, 50, 100}, {2, 900, 20, 50}};
        QVariantMap first = stats.getSystemStats();
        QCOMPARE(first.value("cpuUsage").toDouble(), 0.0);
        QCOMPARE(first.value("appCpuUsage").toDouble(), 0.0);
        QCOMPARE(first.value("memoryUsage").toDouble(), 75.0);
        QCOMPARE(first.value("appMemoryUsage").toDouble(), 15.0);
        QCOMPARE(first.value("cpuName").toString(), QStringLiteral("Intel Core i7-9700K CPU @ 3.60GHz"));
        QCOMPARE(first.value("gpus").toList().size(), 0);

        // 100 units pass on 2 processors. The host used 30; process 3 started since the last
        // request (all its 40 count); process 4 is older and seen for the first time (nothing
        // counts); id 2 now belongs to a newer process (all its 6 count).
        source->times = CpuTimes{150, 400, 200};  // idle +50 of 200 → 75 %
        source->clock = 1100;
        source->tree = {{1, 10, 80, 100}, {3, 1050, 40, 100}, {4, 500, 1000, 100}, {2, 1090, 6, 0}};
        QVariantMap second = stats.getSystemStats();
        QCOMPARE(second.value("cpuUsage").toDouble(), 75.0);
        QCOMPARE(second.value("appCpuUsage").toDouble(), (30.0 + 40.0 + 6.0) / 100.0 / 2 * 100.0);
        QCOMPARE(second.value("appMemoryUsage").toDouble(), 30.0);
        QCOMPARE(source->nameReads, 1);

        // App CPU is capped at 100; failed system times give 0 and keep the baseline.
        source->times.reset();
        source->clock = 1101;
        source->tree = {{1, 10, 1000, 100}};
        QVariantMap third = stats.getSystemStats();
        QCOMPARE(third.value("appCpuUsage").toDouble(), 100.0);
        QCOMPARE(third.value("cpuUsage").toDouble(), 0.0);
        source->times = CpuTimes{150, 400, 200};
        QCOMPARE(stats.getSystemStats().value("cpuUsage").toDouble(), 0.0);  // no time passed

        // No memory figures: 0 percentages.
        source->memoryStatus.reset();
        QVariantMap fourth = stats.getSystemStats();
        QCOMPARE(fourth.value("memoryUsage").toDouble(), 0.0);
        QCOMPARE(fourth.value("appMemoryUsage").toDouble(), 0.0);
    }

    // The studio's channel measures away from the UI thread and answers on it, in order, never
    // before the call returns.
    void backgroundChannelAnswersOnTheUiThread()
    {
        QList<QThread *> threads;
        auto source = std::make_unique<ThreadNotingSource>();
        source->threads = &threads;
        const AsyncMethodHandler handler = SystemStats::backgroundChannelHandler(std::move(source));
        QList<MethodReply::Kind> kinds;
        QList<QThread *> replyThreads;
        for (const QString &method : {QStringLiteral("getSystemStats"), QStringLiteral("other"),
                                      QStringLiteral("getSystemStats")}) {
            handler(method, QVariant(), [&kinds, &replyThreads](const MethodReply &reply) {
                kinds.append(reply.kind);
                replyThreads.append(QThread::currentThread());
            });
        }
        QVERIFY(kinds.isEmpty());
        QTRY_COMPARE(kinds.size(), 3);
        QCOMPARE(kinds, (QList<MethodReply::Kind>{MethodReply::Kind::Success, MethodReply::Kind::NotImplemented,
                                                   MethodReply::Kind::Success}));
        QCOMPARE(replyThreads, QList<QThread *>(3, QThread::currentThread()));
        QCOMPARE(threads.size(), 2);
        QVERIFY(threads.first() != QThread::currentThread());
    }

    void thisMachine()
    {
        SystemStats stats(SystemStats::platformSource());
        const QVariantMap first = stats.handle(QStringLiteral("getSystemStats"), QVariant()).value.toMap();
        QCOMPARE(first.value("cpuUsage").toDouble(), 0.0);
        QCOMPARE(first.value("appCpuUsage").toDouble(), 0.0);
        const QStringList keys{"cpuUsage", "memoryUsage", "appCpuUsage", "appMemoryUsage", "cpuName", "gpus"};
        for (const QString &key : keys)
            QVERIFY2(first.contains(key), qPrintable(key));
        QVERIFY(first.value("memoryUsage").toDouble() > 0.0 && first.value("memoryUsage").toDouble() <= 100.0);
        QVERIFY(first.value("appMemoryUsage").toDouble() > 0.0);
        QVERIFY(!first.value("cpuName").toString().contains(QStringLiteral("(R)")));

        // A busy child of this process shows in the next figures.
        QProcess busy;
        busy.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        QVERIFY(busy.waitForStarted(zorv::test::scaled(30000)));
        // Once it has had the processor for a few clock ticks, which a loaded machine hands out late.
        QVERIFY(zorv::test::waitUntil([&busy] { return cpuTicksOf(busy.processId()) >= 5; }, 30000));
        const QVariantMap second = stats.getSystemStats();
        busy.kill();
        busy.waitForFinished(zorv::test::scaled(30000));
        const double cpu = second.value("cpuUsage").toDouble();
        const double app = second.value("appCpuUsage").toDouble();
        QVERIFY2(cpu > 0.0 && cpu <= 100.0, qPrintable(QString::number(cpu)));
        QVERIFY2(app > 0.0 && app <= 100.0, qPrintable(QString::number(app)));
    }
};

QTEST_GUILESS_MAIN(TstSystemStats)
#include "tst_system_stats.moc"
