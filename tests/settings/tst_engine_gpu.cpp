#include "settings/engine_gpu_service.h"
#include "settings/settings_service.h"
#include "test_profile.h"
#include "system/tool_paths.h"

#include <QCoroTask>
#include <QFile>
#include <QTest>

using namespace zorv;

namespace {

const QByteArray kTwoGpus =
    "[{\"name\":\"NVIDIA GeForce RTX 4090\",\"memory\":24564},{\"name\":\"NVIDIA GeForce RTX 4080\",\"memory\":16376}]";

// Puts the nvidia-smi stand-in into the profile's tools folder.
bool installStandIn()
{
    return test::installToolStandIn(QStringLiteral("nvidia-smi/nvidia-smi"), QStringLiteral("nvidia-smi"));
}

// Sets an environment variable for one scope and restores it on exit. A null value unsets the
// variable, while an empty but non-null one sets it to empty. wasSet keeps those two states apart
// on restore, since qgetenv gives an empty array for both. Guards on the same variable may be
// stacked, because they unwind in reverse order.
struct EnvGuard {
    QByteArray name;
    QByteArray saved;
    bool wasSet;
    EnvGuard(const char *n, const QByteArray &value)
        : name(n), saved(qgetenv(n)), wasSet(qEnvironmentVariableIsSet(n))
    {
        if (value.isNull())
            qunsetenv(n);
        else
            qputenv(n, value);
    }
    ~EnvGuard()
    {
        if (wasSet)
            qputenv(name.constData(), saved);
        else
            qunsetenv(name.constData());
    }
};

} // namespace

class TstEngineGpu : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<EngineGpu>>("gpus");
        QTest::addRow("two gpus") << "0, NVIDIA GeForce RTX 4090, 24564\n1, NVIDIA GeForce RTX 4080, 16376\n"
                                  << QList<EngineGpu>{{"0", "NVIDIA GeForce RTX 4090", 24564}, {"1", "NVIDIA GeForce RTX 4080", 16376}};
        // The first field is the index and the last the memory, so whatever lies between belongs
        // to the name: "Quadro" and "Special " are trimmed and joined again with ", ".
        QTest::addRow("comma in the name") << "0, Quadro,Special , 8192" << QList<EngineGpu>{{"0", "Quadro, Special", 8192}};
        QTest::addRow("blanks and leading zero") << " 01 , GPU , 100 " << QList<EngineGpu>{{"1", "GPU", 100}};
        QTest::addRow("carriage returns") << "0, A, 10\r\n1, B, 20\r\n" << QList<EngineGpu>{{"0", "A", 10}, {"1", "B", 20}};
        // Only the last line survives: "x" is no index, "0, B" has too few fields, the blank line
        // has none and "big" is no number.
        QTest::addRow("unparsable lines skipped") << "x, A, 10\n0, B\n\n2, C, big\n3, D, 30" << QList<EngineGpu>{{"3", "D", 30}};
    }

    void parse()
    {
        QFETCH(QString, output);
        QFETCH(QList<EngineGpu>, gpus);
        QCOMPARE(EngineGpuService::parseEngineGpus(output), gpus);
    }

    void choice_data()
    {
        QTest::addColumn<QList<EngineGpu>>("gpus");
        QTest::addColumn<QString>("inherited");  // null: not set
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("order");      // "" when absent
        QTest::addColumn<QString>("device");
        const QList<EngineGpu> two{{"0", "A", 24564}, {"1", "B", 16376}};
        QTest::addRow("auto takes the largest") << two << QString() << "auto" << "PCI_BUS_ID" << "0";
        QTest::addRow("setting names a listed gpu") << two << QString() << "1" << "PCI_BUS_ID" << "1";
        QTest::addRow("setting wins over inherited") << two << "0" << "1" << "PCI_BUS_ID" << "1";
        // The first inherited entry, trimmed to "2", is taken although no listed GPU has that
        // index. CUDA_DEVICE_ORDER is then left out, as it would change which card an inherited
        // number means.
        QTest::addRow("unlisted setting falls back to inherited") << two << " 2, 0" << "3" << "" << "2";
        // The first entry is blank, so the inherited value is dropped whole, the 1 after it
        // included, and the largest card wins.
        QTest::addRow("blank inherited is ignored") << two << " ,1" << "auto" << "PCI_BUS_ID" << "0";
        QTest::addRow("equal memory: first listed") << QList<EngineGpu>{{"0", "A", 8}, {"1", "B", 8}} << QString() << "auto" << "PCI_BUS_ID" << "0";
        QTest::addRow("larger second") << QList<EngineGpu>{{"0", "A", 8}, {"1", "B", 9}} << QString() << "auto" << "PCI_BUS_ID" << "1";
        QTest::addRow("no gpu") << QList<EngineGpu>{} << QString() << "auto" << "PCI_BUS_ID" << "0";
    }

    void choice()
    {
        QFETCH(QList<EngineGpu>, gpus);
        QFETCH(QString, inherited);
        QFETCH(QString, setting);
        QFETCH(QString, order);
        QFETCH(QString, device);
        // Null and empty differ here: only a null column means the variable is not set.
        const std::optional<QString> visible = inherited.isNull() ? std::nullopt : std::optional<QString>(inherited);
        const QMap<QString, QString> env = EngineGpuService::engineGpuEnvironment(gpus, visible, setting);
        QCOMPARE(env.value(QStringLiteral("CUDA_VISIBLE_DEVICES")), device);
        // Checked apart from the value, because value() returns an empty string for a missing key
        // too.
        QCOMPARE(env.contains(QStringLiteral("CUDA_DEVICE_ORDER")), !order.isEmpty());
        if (!order.isEmpty())
            QCOMPARE(env.value(QStringLiteral("CUDA_DEVICE_ORDER")), order);
    }

    void listingThroughTheStandIn_data()
    {
        QTest::addColumn<QByteArray>("gpus");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("count");
        QTest::addRow("two gpus") << kTwoGpus << QByteArray() << 2;
        // The null array makes EnvGuard unset ZORV_FAKE_GPUS instead of setting it to empty.
        QTest::addRow("no driver") << QByteArray() << QByteArray() << 0;
        QTest::addRow("failing tool") << kTwoGpus << QByteArray("fail") << 0;
        QTest::addRow("garbage output") << kTwoGpus << QByteArray("garbage") << 0;
        // waitFor blocks until the listing ends, so this row finishes only if the listing gives up
        // on the tool by itself.
        QTest::addRow("hanging tool is cut off") << kTwoGpus << QByteArray("hang") << 0;
    }

    void listingThroughTheStandIn()
    {
        QFETCH(QByteArray, gpus);
        QFETCH(QByteArray, mode);
        QFETCH(int, count);
        test::TestProfile profile;
        QVERIFY(installStandIn());
        EnvGuard fake("ZORV_FAKE_GPUS", gpus);
        EnvGuard misbehave("ZORV_FAKE_NVIDIA_SMI", mode);
        const QList<EngineGpu> listed = QCoro::waitFor(EngineGpuService::listEngineGpus(_commands));
        QCOMPARE(listed.size(), count);
        if (count == 2)
            QCOMPARE(listed.at(1), (EngineGpu{"1", "NVIDIA GeForce RTX 4080", 16376}));
    }

    void engineEnvironment()
    {
        test::TestProfile profile;
        QVERIFY(installStandIn());
        EnvGuard fake("ZORV_FAKE_GPUS", kTwoGpus);
        // Unset, so that a value from the machine running the test cannot sway the choice.
        EnvGuard inherited("CUDA_VISIBLE_DEVICES", QByteArray());
        auto &container = ServiceContainer::instance();
        SettingsService *settings = container.emplace<SettingsService>();
        // GPU 1 has the smaller memory, so "auto" would give 0; a result of 1 shows that the
        // setting was read.
        settings->setSetting(QStringLiteral("training_gpu"), "1");
        EngineGpuService::useSettings(settings);

        QStringList log;
        QProcessEnvironment env =
            QCoro::waitFor(EngineGpuService::engineProcessEnvironment(_commands, [&log](const QString &t) { log << t; }));
        QCOMPARE(env.value(QStringLiteral("CUDA_VISIBLE_DEVICES")), QStringLiteral("1"));
        QCOMPARE(env.value(QStringLiteral("CUDA_DEVICE_ORDER")), QStringLiteral("PCI_BUS_ID"));
        QCOMPARE(env.value(QStringLiteral("PATH")), ToolPaths::toolPathValue());
        QCOMPARE(log, QStringList(QStringLiteral("🎮 Training GPU: 1 (setting: 1, 2 detected)\n")));

        // One GPU: nothing is logged; no settings service: "auto".
        container.remove<SettingsService>();
        // Covers the two-GPU value until the test ends; the first run's log line must also go, or
        // the check for an empty log would fail.
        EnvGuard one("ZORV_FAKE_GPUS", "[{\"name\":\"Solo\",\"memory\":4096}]");
        log.clear();
        env = QCoro::waitFor(EngineGpuService::engineProcessEnvironment(_commands, [&log](const QString &t) { log << t; }));
        QCOMPARE(env.value(QStringLiteral("CUDA_VISIBLE_DEVICES")), QStringLiteral("0"));
        QVERIFY(log.isEmpty());
    }

private:
    CommandService _commands;  // nvidia-smi (the stand-in) runs through it
};

// No GUI is needed, but QCoro::waitFor spins an event loop, which needs the core application this
// creates.
QTEST_GUILESS_MAIN(TstEngineGpu)
#include "tst_engine_gpu.moc"
