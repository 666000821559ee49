#include "core/log_manager.h"
#include "test_commands.h"
#include "engine/runtime_version_service.h"
#include "test_profile.h"
#include "system/tool_paths.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTest>

using zorv::test::testCommands;

using namespace zorv;

namespace {

// Adds the shebang line and the owner's execute bit, without which the script could not be started
// as a program. Calling it again for the same path replaces the body, as describeEverything does.
bool installScript(const QString &path, const QByteArray &body)
{
    return test::writeFile(path, "#!/bin/sh\n" + body)
        && QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

bool installGpuStandIn(const QByteArray &gpus)
{
    qputenv("ZORV_FAKE_GPUS", gpus);
    return test::installToolStandIn(QStringLiteral("nvidia-smi/nvidia-smi"), QStringLiteral("nvidia-smi"));
}

} // namespace

class TstRuntimeVersions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("zorv_studio"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.6.1.52"));
    }

    void cleanup()
    {
        qunsetenv("ZORV_FAKE_GPUS");
        // The probe is static. Left in place, it would make missingAndHangingTools see 1.4.0 where
        // it expects "not installed".
        RuntimeVersions::setMaskRuntimeProbe({});
    }

    void colmapVersion_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("version");  // null: none
        QTest::addRow("banner with commit and date") << "COLMAP 3.9.1 (Commit 1a2b3c on 2024-01-02 with CUDA)\n"
                                                     << "3.9.1 (Commit 1a2b3c on 2024-01-02 with CUDA)";
        // The version sits on the second line, after an error that has to be skipped, and the
        // carriage return at the end must not reach the result.
        QTest::addRow("3.8 help banner") << "ERROR: Command `version` not recognized.\nCOLMAP 3.8 -- Structure-from-Motion and Multi-View Stereo\r\n"
                                         << "3.8 -- Structure-from-Motion and Multi-View Stereo";
        QTest::addRow("word without a number") << "COLMAP help\n" << QString();
        QTest::addRow("nothing") << "" << QString();
    }

    void colmapVersion()
    {
        QFETCH(QString, output);
        QFETCH(QString, version);
        const std::optional<QString> parsed = RuntimeVersions::parseColmapVersion(output);
        // A null QString stands for no result, which differs from an empty one; the comparison
        // inside the if would not notice a missing value.
        QCOMPARE(parsed.has_value(), !version.isNull());
        if (parsed)
            QCOMPARE(*parsed, version);
    }

    void gpuDescription_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("text");
        QTest::addRow("two gpus") << "NVIDIA A, 551.86\nNVIDIA B, 551.86\n" << "NVIDIA A, driver 551.86 / NVIDIA B, driver 551.86";
        // Two commas do not fit the pattern of name and driver, so the line is trimmed and passed
        // on whole instead of being split at a guess.
        QTest::addRow("odd line kept whole") << "  Quadro, Special, 1.0 \n\n" << "Quadro, Special, 1.0";
        QTest::addRow("nothing") << "\n \n" << QString();
    }

    void gpuDescription()
    {
        QFETCH(QString, output);
        QFETCH(QString, text);
        const std::optional<QString> parsed = RuntimeVersions::parseGpuDescription(output);
        QCOMPARE(parsed.has_value(), !text.isNull());
        if (parsed)
            QCOMPARE(*parsed, text);
    }

    void describeEverything()
    {
        test::TestProfile profile;
        QVERIFY(installScript(ToolPaths::toolsFolder() + QStringLiteral("/colmap/colmap"),
                              "echo 'COLMAP 3.9.1 (Commit 1a2b on 2024-01-02 without CUDA)'\n"));
        QVERIFY(installGpuStandIn("[{\"name\":\"NVIDIA A\",\"memory\":8192,\"driver\":\"551.86\"},{\"name\":\"NVIDIA B\",\"memory\":8192,\"driver\":\"551.86\"}]"));
        // Replaces the lookup of the mask runtime with a fixed answer, so that the line does not
        // depend on the machine.
        RuntimeVersions::setMaskRuntimeProbe([] { return std::optional<QString>(QStringLiteral("1.4.0")); });

        RuntimeVersions versions(testCommands());
        const QStringList lines = QCoro::waitFor(versions.describe());
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("App: 1.6.1+52")));
        QCOMPARE(lines.at(1), QStringLiteral("OS: ") + LogManager::platformName() + QLatin1Char(' ') + LogManager::osVersion());
        QCOMPARE(lines.at(2), QStringLiteral("Engine: not installed (required 1.2.0.3)"));
        QCOMPARE(lines.at(3), QStringLiteral("Mask runtime: 1.4.0 (required 1.4.0)"));
        QCOMPARE(lines.at(4), QStringLiteral("COLMAP: 3.9.1 (Commit 1a2b on 2024-01-02 without CUDA)"));
        QCOMPARE(lines.at(5), QStringLiteral("GPU: NVIDIA A, driver 551.86 / NVIDIA B, driver 551.86"));

        // Remembered: a changed COLMAP is not probed again by the same instance.
        QVERIFY(installScript(ToolPaths::toolsFolder() + QStringLiteral("/colmap/colmap"), "echo 'COLMAP 4.0'\n"));
        // With a second probe this line would read "COLMAP: 4.0". A new instance is needed to see
        // a changed tool.
        QCOMPARE(QCoro::waitFor(versions.describe()).at(4), lines.at(4));
    }

    void missingAndHangingTools()
    {
        test::TestProfile profile;
        // nvidia-smi that fails as without a driver; a COLMAP that hangs past the guard.
        QVERIFY(installScript(ToolPaths::toolsFolder() + QStringLiteral("/nvidia-smi"), "exit 9\n"));
        // With exec, sleep takes over the shell's process, so ending that process leaves no
        // sleeping child behind.
        QVERIFY(installScript(ToolPaths::toolsFolder() + QStringLiteral("/colmap/colmap"), "exec sleep 30\n"));
        // The guard of 500 ms is far below the 30 seconds of the script, so the answer has to come
        // from the guard.
        RuntimeVersions versions(testCommands(), /*guardMs=*/500);
        const QStringList lines = QCoro::waitFor(versions.describe());
        // One line fewer than in the full report: a failing nvidia-smi drops the GPU line, whereas
        // a hanging COLMAP keeps its line and shows "unknown".
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(3), QStringLiteral("Mask runtime: not installed (required 1.4.0)"));
        QCOMPARE(lines.at(4), QStringLiteral("COLMAP: unknown"));
    }
};

QTEST_GUILESS_MAIN(TstRuntimeVersions)
#include "tst_runtime_versions.moc"
