/*
 * Tests the host mostly from outside: each process test copies the program into a temporary
 * directory, writes a QML root view there, starts the copy and judges it by exit code, error
 * output and the files it leaves. The root view does the probing inside the child and reports
 * through the code it quits with. The fake application library carries the root view and the
 * received arguments across the process boundary by environment variables. The argument conversion
 * tests call the host's functions directly, without a child process.
 */
#include "command_line.h"
#include "test_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include "test_time.h"

using namespace zorv;

class TstHost : public QObject
{
    Q_OBJECT

    // A copy of the host program with `library` as its data/app library.
    static QString installHost(const QTemporaryDir &dir, const QString &library)
    {
        const QString program = dir.filePath(QStringLiteral("zorv_studio"));
        QFile::copy(QStringLiteral(ZORV_HOST_PROGRAM), program);
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        // An empty `library` leaves data/ in place but without libapp.so, the case
        // exitsOneWithoutTheApplicationLibrary needs.
        if (!library.isEmpty())
            QFile::copy(library, dir.filePath(QStringLiteral("data/libapp.so")));
        return program;
    }

    // The host's environment: offscreen, the fake application's root, and a user profile of the
    // test's own beside the program (one studio runs per profile).
    static QProcessEnvironment hostEnvironment(const QString &program, const QString &rootQml, const QString &argsFile = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZORV_FAKE_ROOT"), QUrl::fromLocalFile(rootQml).toString());
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
        // Derived from the program's directory, so two starts of one installed copy share a
        // profile while tests with separate temporary directories never meet.
        env.insert(QStringLiteral("XDG_DATA_HOME"), QFileInfo(program).absolutePath() + QStringLiteral("/profile-data"));
        if (!argsFile.isEmpty())
            env.insert(QStringLiteral("ZORV_FAKE_ARGS_FILE"), argsFile);
        return env;
    }

    // The profile-data part must match the XDG_DATA_HOME set in hostEnvironment, or the tests
    // would wait for a lock in the wrong place.
    static QString lockOf(const QString &program)
    {
        return QFileInfo(program).absolutePath() + QStringLiteral("/profile-data/vux/zorv_studio/studio.lock");
    }

    // Returns the child's own exit code, -100 if it did not start or finish in time, or -200 if it
    // crashed. Both lie outside the 0 to 255 of a normal exit, so neither can pass for an expected
    // code. `errors` is filled only when the child finished.
    static int runHost(const QString &program, const QString &rootQml, const QStringList &args = {},
                       const QString &argsFile = {}, QByteArray *errors = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(hostEnvironment(program, rootQml, argsFile));
        process.start(program, args);
        if (!process.waitForFinished(zorv::test::scaled(60000))) {
            process.kill();
            return -100;
        }
        if (errors)
            *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -200;
    }

private slots:
    void argumentConversion_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        QTest::addRow("ascii") << QByteArray("--flag") << QStringLiteral("--flag");
        QTest::addRow("utf-8 korean") << QByteArray("\xed\x95\x9c\xea\xb8\x80") << QStringLiteral("한글");
        QTest::addRow("spaces kept") << QByteArray("a b  c") << QStringLiteral("a b  c");
        // One bad byte empties the whole argument; the valid "ab" before it is not kept.
        QTest::addRow("invalid utf-8 becomes empty") << QByteArray("ab\xff\xfe") << QString();
        QTest::addRow("lone continuation byte") << QByteArray("\x80") << QString();
        QTest::addRow("empty") << QByteArray("") << QString();
    }

    void argumentConversion()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        QCOMPARE(host::argumentToText(raw), expected);
    }

    void programPathIsDropped()
    {
        // An argument that cannot be decoded stays as an empty string, so "three" keeps its
        // position instead of moving up.
        const char *argv[] = {"/usr/bin/zorv_studio", "one", "\xff", "three"};
        QCOMPARE(host::readCommandLineArgs(4, argv), QStringList({"one", "", "three"}));
    }

    void exitsZeroWhenTheViewQuitsAndPassesArguments()
    {
        QTemporaryDir dir;
        const QString program = installHost(dir, QStringLiteral(ZORV_FAKE_APP));
        const QString qml = dir.filePath(QStringLiteral("quit.qml"));
        QVERIFY(test::writeFile(qml, "import QtQuick\nItem { Timer { interval: 100; running: true; onTriggered: Qt.quit() } }\n"));
        const QString argsFile = dir.filePath(QStringLiteral("args.txt"));
        // "b c" holds a space to show that it arrives as one argument: split, it would take two
        // lines in the file.
        QCOMPARE(runHost(program, qml, {QStringLiteral("alpha"), QStringLiteral("b c")}, argsFile), 0);
        QCOMPARE(test::readFile(argsFile), QByteArray("alpha\nb c"));
    }

    // The window opens at its default size and cannot be made smaller than the screens' layouts
    // hold at.
    void theWindowHasItsDefaultAndMinimumSize()
    {
        QTemporaryDir dir;
        const QString program = installHost(dir, QStringLiteral(ZORV_FAKE_APP));
        const QString qml = dir.filePath(QStringLiteral("size.qml"));
        // The sizes are compared inside the child, and 3 marks a mismatch, distinct from the 1 of
        // a view that fails to load. The timer lets the item get its window first, since
        // Window.window is null until then.
        QVERIFY(test::writeFile(qml, "import QtQuick\nItem { id: root\n"
                                     "  Timer { interval: 100; running: true; onTriggered: {\n"
                                     "    const w = root.Window.window;\n"
                                     "    Qt.exit(w.minimumWidth === 1024 && w.minimumHeight === 640\n"
                                     "            && w.width === 1280 && w.height === 720 ? 0 : 3);\n"
                                     "  } } }\n"));
        QCOMPARE(runHost(program, qml), 0);
    }

    // One studio per profile: a second start hands over to the running one and ends without
    // opening a window of its own; once the first is killed, the next start is the studio again.
    void aSecondStartHandsOverToTheRunningStudio()
    {
        QTemporaryDir dir;
        const QString program = installHost(dir, QStringLiteral(ZORV_FAKE_APP));
        const QString stays = dir.filePath(QStringLiteral("stays.qml"));
        QVERIFY(test::writeFile(stays, "import QtQuick\nItem {}\n"));
        const QString quits = dir.filePath(QStringLiteral("quits.qml"));
        QVERIFY(test::writeFile(quits, "import QtQuick\nItem { Timer { interval: 100; running: true; onTriggered: Qt.quit() } }\n"));

        QProcess first;
        first.setProcessEnvironment(hostEnvironment(program, stays));
        first.start(program, {});
        QVERIFY(first.waitForStarted(zorv::test::scaled(10000)));
        // waitForStarted only says that the process was launched. Without waiting for the lock,
        // the second start could take the profile first.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockOf(program)), 30000);

        // The second start's root would quit at once: only a refused start ends with the message.
        QByteArray errors;
        QCOMPARE(runHost(program, quits, {}, {}, &errors), 0);
        QVERIFY2(errors.contains("already running"), errors.constData());
        QCOMPARE(first.state(), QProcess::Running);

        // A studio killed outright leaves its lock: the next start takes it over.
        first.kill();
        QVERIFY(first.waitForFinished(zorv::test::scaled(10000)));
        // Proves that the lock outlived the kill, so the next run tests a takeover and not a start
        // in an empty profile.
        QVERIFY(QFile::exists(lockOf(program)));
        errors.clear();
        QCOMPARE(runHost(program, quits, {}, {}, &errors), 0);
        QVERIFY2(!errors.contains("already running"), errors.constData());
    }

    void exitsOneWhenTheRootViewIsBroken()
    {
        QTemporaryDir dir;
        const QString program = installHost(dir, QStringLiteral(ZORV_FAKE_APP));
        const QString qml = dir.filePath(QStringLiteral("broken.qml"));
        // The fake application returns 1 when setRootView reports failure, which this unparsable
        // root provokes.
        QVERIFY(test::writeFile(qml, "import QtQuick\nItem { this is not qml\n"));
        QCOMPARE(runHost(program, qml), 1);
    }

    void exitsOneWithoutTheApplicationLibrary()
    {
        QTemporaryDir dir;
        const QString program = installHost(dir, QString());
        // No fake application is installed to return the 1, so it has to come from the host
        // itself; none.qml is never written.
        QCOMPARE(runHost(program, dir.filePath(QStringLiteral("none.qml"))), 1);
    }
};

// A core application is enough here, because the windows open only in the child processes.
QTEST_GUILESS_MAIN(TstHost)
#include "tst_host.moc"
