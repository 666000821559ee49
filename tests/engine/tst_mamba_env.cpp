// The tool environments against the micromamba stand-in (tools/micromamba), which insists on the
// command line the studio must write: copying the program out only when it matches its pinned
// digest, creating and checking both environments, the spec marker, the failure lines, and the
// refusal of a package channel an outsider could rewrite.
#include "test_profile.h"

#include "engine/mamba_env_service.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "system/command_service.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// ZORV_TOOLS_DIR must be set by whoever starts the test; when it is unset the path shrinks to
// /micromamba/micromamba.
QString standIn()
{
    return qEnvironmentVariable("ZORV_TOOLS_DIR") + u"/micromamba/micromamba"_s;
}

QByteArray standInDigest()
{
    return QCryptographicHash::hash(readFile(standIn()), QCryptographicHash::Sha256).toHex();
}

// A configuration that installs and creates successfully; the tests replace single fields of it to
// reach their case.
MambaEnvConfig standInConfig()
{
    MambaEnvConfig config;
    config.micromambaSource = standIn();
    config.micromambaSha256 = standInDigest();
    config.channel = u"conda-forge"_s;
    return config;
}

// Environment variables that make the stand-in fail, set for one test row.
struct ScopedEnv {
    QByteArray name;
    explicit ScopedEnv(const char *variable, const QString &value) : name(variable)
    {
        if (!value.isEmpty())
            qputenv(name.constData(), value.toUtf8());
    }
    // Runs on early returns from a failed check as well, so a failure in one row does not carry
    // over to the next. It removes the variable and does not bring back a value set before.
    ~ScopedEnv() { qunsetenv(name.constData()); }
};

// Any name other than "tools" and "python" yields the broken variant, so a misspelt row would
// silently test that one.
MambaEnvironment environmentNamed(const QString &which)
{
    if (which == u"tools"_s)
        return MambaEnvironment::tools();
    if (which == u"python"_s)
        return MambaEnvironment::python();
    // The python environment without the package that provides "PIL".
    MambaEnvironment broken = MambaEnvironment::python();
    // Name and spec version stay those of the python environment, so the missing package shows up
    // in the check after creation, under the name zorv-py.
    broken.packages.removeAll(u"pillow"_s);
    return broken;
}

} // namespace

// Each test builds its own service over the shared command runner. The order within a test
// matters: first the profile, then the copy of micromamba, then the environment, because creation
// fails when the program has not been copied.
class TstMambaEnv : public QObject
{
    Q_OBJECT

    CommandService _commands;  // the real runner: micromamba and chmod run for real

private slots:
    // An empty error column means success; otherwise it holds a part of the expected answer.
    void installMicromambaBinary_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<QString>("error");
        QTest::addRow("pinned digest matches") << standIn() << standInDigest() << QString();
        // The digest has the right length and alphabet, so the row reaches the comparison itself
        // and not some check of the format.
        QTest::addRow("digest differs") << standIn() << QByteArray(64, 'a') << u"does not match its pinned SHA-256"_s;
        QTest::addRow("no digest pinned") << standIn() << QByteArray() << u"no SHA-256 digest is pinned"_s;
        QTest::addRow("program missing") << u"/nonexistent/micromamba"_s << standInDigest() << u"not available"_s;
    }

    void installMicromambaBinary()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, digest);
        QFETCH(QString, error);
        TestProfile profile;
        MambaEnvConfig config = standInConfig();
        config.micromambaSource = source;
        config.micromambaSha256 = digest;
        MambaEnvService service(_commands, config);
        QStringList log;
        // waitFor blocks until the coroutine has finished, so the sink may hold the local log by
        // reference. The answer is the error text, and an empty one means success.
        const QString answer = QCoro::waitFor(service.installMicromambaBinary([&log](const QString &line) { log << line; }));
        const QString target = PlatformPaths::applicationSupport() + u"/micromamba/micromamba"_s;
        QCOMPARE(service.micromambaPath(), target);
        if (error.isEmpty()) {
            QVERIFY2(answer.isEmpty(), qPrintable(answer));
            QCOMPARE(log, QStringList{u"📂 micromamba copied: "_s + target});
            QVERIFY(QFileInfo(target).isExecutable());
            // The digest alone covers the source; this makes sure that the copy has the same
            // bytes.
            QCOMPARE(readFile(target), readFile(standIn()));
        } else {
            QVERIFY2(answer.contains(error), qPrintable(answer));
            QVERIFY(!QFileInfo::exists(target));  // nothing that failed the check is left to run
        }
    }

    void createEnvironment_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("failEnv");     // ZORV_MICROMAMBA_FAIL
        QTest::addColumn<QString>("brokenEnv");   // ZORV_MICROMAMBA_BROKEN
        QTest::addColumn<bool>("created");
        QTest::addColumn<QString>("lastLine");
        QTest::addRow("tools environment") << u"tools"_s << u"conda-forge"_s << QString() << QString() << true
                                           << u"✅ Environment created (zorv, spec v2)"_s;
        QTest::addRow("python environment") << u"python"_s << u"conda-forge"_s << QString() << QString() << true
                                            << u"✅ Environment created (zorv-py, spec v3)"_s;
        // Plain http is accepted here because the address is the loopback one; the same scheme
        // with another host is refused in the last row.
        QTest::addRow("channel on this machine") << u"tools"_s << u"http://127.0.0.1:9/conda-forge"_s << QString()
                                                 << QString() << true << u"✅ Environment created (zorv, spec v2)"_s;
        QTest::addRow("https channel") << u"tools"_s << u"https://conda.example.org/conda-forge"_s << QString()
                                       << QString() << true << u"✅ Environment created (zorv, spec v2)"_s;
        // The value is the name of the environment to fail, here "zorv", so creation itself ends
        // with exit code 1.
        QTest::addRow("unsolvable request") << u"tools"_s << u"conda-forge"_s << u"zorv"_s << QString() << false
                                            << u"❌ Environment creation failed (zorv, exit code: 1)"_s;
        // Creation succeeds and the check afterwards fails, hence the different wording from the
        // row above.
        QTest::addRow("broken environment fails its check") << u"python"_s << u"conda-forge"_s << QString() << u"zorv-py"_s
                                                            << false << u"❌ Environment check failed (zorv-py, exit code: 1)"_s;
        QTest::addRow("package list lacks a checked module") << u"python without pillow"_s << u"conda-forge"_s << QString()
                                                             << QString() << false
                                                             << u"❌ Environment check failed (zorv-py, exit code: 1)"_s;
        QTest::addRow("plain-http channel elsewhere refused") << u"tools"_s << u"http://conda.example.org/conda-forge"_s
                                                              << QString() << QString() << false
                                                              << u"⚠️ Error during environment creation (zorv): refusing the package channel http://conda.example.org/conda-forge: only https or this machine's addresses"_s;
    }

    void createEnvironment()
    {
        QFETCH(QString, which);
        QFETCH(QString, channel);
        QFETCH(QString, failEnv);
        QFETCH(QString, brokenEnv);
        QFETCH(bool, created);
        QFETCH(QString, lastLine);
        TestProfile profile;
        // Both variables have to be set before micromamba is started, since a child process takes
        // over the environment at its start, and must last until the coroutine is done.
        const ScopedEnv fail("ZORV_MICROMAMBA_FAIL", failEnv);
        const ScopedEnv broken("ZORV_MICROMAMBA_BROKEN", brokenEnv);
        MambaEnvConfig config = standInConfig();
        config.channel = channel;
        MambaEnvService service(_commands, config);
        // Creating an environment needs the copied program; createWithoutMicromamba shows the
        // outcome without this step. The empty sink drops the log line of the copy.
        QVERIFY(QCoro::waitFor(service.installMicromambaBinary({})).isEmpty());

        const MambaEnvironment environment = environmentNamed(which);
        QStringList log;
        const bool answer = QCoro::waitFor(service.createEnvironment(environment, [&log](const QString &line) { log << line; }));
        QVERIFY2(!log.isEmpty(), "nothing logged");
        // The opening line is the same for all rows, even with another channel or a refused one,
        // so it tells nothing about the channel in use.
        QCOMPARE(log.first(), u"📦 Creating conda-forge environment (%1)..."_s.arg(environment.name));
        QCOMPARE(log.last(), lastLine);
        QCOMPARE(answer, created);

        const QString folder = service.envFolder(environment.name);
        QCOMPARE(folder, PlatformPaths::applicationSupport() + u"/micromamba/envs/"_s + environment.name);
        const auto marker = readJsonFile(folder + u"/.zorv_spec.json"_s);
        if (!created) {
            // The marker may exist only after creation and check have both passed. Two rows fail
            // in the check, so writing it straight after creation would be caught here.
            QVERIFY(!marker);
            if (which == u"python without pillow"_s)
                QVERIFY2(log.join(u'\n').contains(u"No module named 'PIL'"_s), qPrintable(log.join(u'\n')));
            return;
        }
        // The stand-in records the specs it was asked for, in order.
        QStringList history = QString::fromUtf8(readFile(folder + u"/conda-meta/history"_s)).split(u'\n', Qt::SkipEmptyParts);
        // The first line of the history is not a spec; what remains are lines such as "+pillow",
        // one for each package.
        history.removeFirst();
        QStringList expected;
        for (const QString &package : environment.packages)
            expected << u"+"_s + package;
        QCOMPARE(history, expected);
        QVERIFY(marker && marker->is_object());
        QCOMPARE(jsonInt(*marker, "specVersion"), qint64(environment.specVersion));
        QStringList specs;
        for (const auto &spec : (*marker)["specs"])
            specs << toQt(spec.get<std::string>());
        // Compared as lists, so the order of the specs in the marker counts as well as their
        // content.
        QCOMPARE(specs, environment.packages);
        QVERIFY(!jsonString(*marker, "createdAt").isEmpty());
    }

    // The profile is new and nothing was copied into it. The failure has to arrive as a false
    // result and a log line, not as an exception out of waitFor.
    void createWithoutMicromamba()
    {
        TestProfile profile;
        MambaEnvService service(_commands, standInConfig());
        QStringList log;
        QVERIFY(!QCoro::waitFor(service.createEnv([&log](const QString &line) { log << line; })));
        QVERIFY2(log.last().startsWith(u"⚠️ Error during environment creation (zorv): "_s), qPrintable(log.join(u'\n')));
    }

    void rootIsRememberedAfterFirstLookUp()
    {
        // Made before any profile exists, so the test also shows that the root is looked up at the
        // first call and not in the constructor.
        MambaEnvService service(_commands, standInConfig());
        QString first;
        {
            TestProfile profile;
            first = service.rootPrefix();
            QCOMPARE(first, PlatformPaths::applicationSupport() + u"/micromamba"_s);
        }
        // A second profile replaces the first, which ended with its scope. The service still has
        // to answer with the old root, so a new profile needs a new service.
        TestProfile other;
        QCOMPARE(service.rootPrefix(), first);
    }
};

QTEST_GUILESS_MAIN(TstMambaEnv)
#include "tst_mamba_env.moc"
