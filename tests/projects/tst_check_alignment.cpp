// Checking an alignment opens COLMAP's own window through the tools folder's launcher: on the
// user's display (never the offscreen platform a headless studio runs on), one window per model at
// a time, and a window that cannot open says why in an error info bar. COLMAP is replaced by a
// stand-in that records what it was given and stays "open" until the test closes it.

#include "await_task.h"
#include "test_profile.h"
#include "test_time.h"

#include "core/translations.h"
#include "projects/project_controller.h"
#include "projects/project_jobs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_commands.h"


using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

struct InfoBar {
    QString title;
    QString message;
    QString severity;
};

class Notices final : public ProjectNotices
{
public:
    QList<InfoBar> bars;
    void infoBar(const QString &title, const QString &message, const QString &severity) override
    {
        bars.append({title, message, severity});
    }
    void jobLog(const QString &) override {}
};

// Sets an environment variable for the fixture's life ("" removes it) and puts it back afterwards.
class EnvOverride
{
public:
    EnvOverride(const char *name, const QString &value)
        : _name(name)
        , _had(qEnvironmentVariableIsSet(name))
        , _old(qgetenv(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    ~EnvOverride()
    {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    const char *_name;
    bool _had;
    QByteArray _old;
};

// The stand-in COLMAP: appends the platform it got and its arguments to $ZORV_SEEN, writes
// $ZORV_FAKE_STDERR to standard error, then either exits with $ZORV_FAKE_EXIT or, without it,
// stays open until the file $ZORV_CLOSE appears (the user closing the window).
constexpr const char *kStandIn = R"(#!/bin/sh
{ echo "platform=${QT_QPA_PLATFORM-}"; for a in "$@"; do echo "arg=$a"; done; echo "--"; } >> "$ZORV_SEEN"
[ -n "${ZORV_FAKE_STDERR:-}" ] && printf '%s\n' "$ZORV_FAKE_STDERR" >&2
[ -n "${ZORV_FAKE_EXIT:-}" ] && exit "$ZORV_FAKE_EXIT"
while [ ! -e "$ZORV_CLOSE" ]; do sleep 0.05; done
)";

// A project with an alignment; its folder name holds characters a shell would act on.
QString makeAlignedProject(const QTemporaryDir &dir)
{
    const QString project = dir.filePath(u"Court & 100% yard"_s);
    QDir().mkpath(project + u"/colmap/sparse/0"_s);
    QDir().mkpath(project + u"/colmap/sparse/1"_s);
    QDir().mkpath(project + u"/colmap/images"_s);
    writeFile(project + u"/colmap/distorted/database.db"_s, "db");
    return project;
}

// The stand-in's calls written whole so far (a call still being written is left out).
QStringList calls(const QString &seen)
{
    QStringList whole = QString::fromUtf8(readFile(seen)).split(u"--\n"_s);
    whole.removeLast();  // empty, or a call still being written
    return whole;
}

} // namespace

class TstCheckAlignment : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _profile = std::make_unique<TestProfile>();
        QVERIFY(installToolStandIn(u"colmap/colmap"_s, u"colmap/colmap"_s));
        _colmap = _profile->path(u"fake_colmap"_s);
        QVERIFY(writeFile(_colmap, kStandIn));
        QVERIFY(QFile::setPermissions(_colmap, QFile::permissions(_colmap) | QFileDevice::ExeOwner));
        _seen = _profile->path(u"seen.txt"_s);
        _close = _profile->path(u"close"_s);
    }

    void cleanup()
    {
        writeFile(_close, "");  // a stand-in left open by a failed check goes
        _profile.reset();
    }

    // The window opens on the alignment in use with the paths unchanged, on the display rather than
    // the offscreen platform the studio (this test) runs on; while it is open a second check starts
    // no second window; once the user closes it, it can be opened again, and nothing is reported.
    void opensOneWindowOnTheDisplay()
    {
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
        EnvOverride bin("ZORV_COLMAP_BIN", _colmap);
        EnvOverride seenAt("ZORV_SEEN", _seen);
        EnvOverride closeAt("ZORV_CLOSE", _close);
        EnvOverride display("DISPLAY", u":42"_s);
        QTemporaryDir dir;
        const QString project = makeAlignedProject(dir);
        ProjectController session(testCommands());
        auto notices = std::make_shared<Notices>();
        session.setNotices(notices);
        session.setIdentity(u"p"_s, 1, false, false);
        session.setProjectPath(project);
        QSignalSpy openChanged(&session, &ProjectController::colmapGuiOpenChanged);

        auto first = session.openColmapGUI();
        QTRY_COMPARE_WITH_TIMEOUT(calls(_seen).size(), 1, scaled(10000));
        QVERIFY(session.colmapGuiOpen());
        const QStringList seen = calls(_seen).front().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(seen.front(), u"platform="_s);
        const QStringList expected{u"arg=gui"_s,
                                   u"arg=--import_path"_s,
                                   u"arg="_s + project + u"/colmap/sparse/1"_s,
                                   u"arg=--database_path"_s,
                                   u"arg="_s + project + u"/colmap/distorted/database.db"_s,
                                   u"arg=--image_path"_s,
                                   u"arg="_s + project + u"/colmap/images"_s};
        QCOMPARE(seen.mid(1), expected);

        awaitTask(session.openColmapGUI());
        QCOMPARE(calls(_seen).size(), 1);
        QCOMPARE(notices->bars.size(), 1);
        QCOMPARE(notices->bars.front().title, t(u"colmap_gui_already_open_title"_s));
        QCOMPARE(notices->bars.front().severity, u"info"_s);

        QVERIFY(writeFile(_close, ""));
        awaitTask(std::move(first));
        QVERIFY(!session.colmapGuiOpen());
        QCOMPARE(openChanged.count(), 2);
        QCOMPARE(notices->bars.size(), 1);  // a window the user closed is no error

        QFile::remove(_close);
        auto again = session.openColmapGUI();
        QTRY_COMPARE_WITH_TIMEOUT(calls(_seen).size(), 2, scaled(10000));
        QVERIFY(writeFile(_close, ""));
        awaitTask(std::move(again));
        QCOMPARE(notices->bars.size(), 1);
    }

    // A window that cannot open is an error the screen shows, with COLMAP's or the launcher's reason.
    void saysWhyTheWindowDidNotOpen_data()
    {
        QTest::addColumn<QString>("colmapBin");  // "" = the stand-in
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("exitCode");
        QTest::addColumn<QString>("reason");
        QTest::addRow("COLMAP is not installed") << u"/nowhere/colmap"_s << u":42"_s << u""_s << u""_s
                                                 << u"COLMAP was not found at /nowhere/colmap"_s;
        QTest::addRow("no display") << u""_s << u""_s << u""_s << u""_s << u"COLMAP's window needs a display"_s;
        QTest::addRow("the display cannot be reached")
            << u""_s << u":42"_s
            << u"qt.qpa.xcb: could not connect to display :42\n"
               "qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found."_s
            << u"134"_s << u"qt.qpa.xcb: could not connect to display :42"_s;
        QTest::addRow("COLMAP stops at once on the model")
            << u""_s << u":42"_s
            << u"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'\n"
               "F20261216 14:33:19.035444 24698 reconstruction.cc:743] cameras, images, points3D files do not exist\n"
               "*** Check failure stack trace: ***"_s
            << u"134"_s << u"cameras, images, points3D files do not exist"_s;
    }

    void saysWhyTheWindowDidNotOpen()
    {
        QFETCH(QString, colmapBin);
        QFETCH(QString, display);
        QFETCH(QString, stderrText);
        QFETCH(QString, exitCode);
        QFETCH(QString, reason);
        EnvOverride bin("ZORV_COLMAP_BIN", colmapBin.isEmpty() ? _colmap : colmapBin);
        EnvOverride seenAt("ZORV_SEEN", _seen);
        EnvOverride closeAt("ZORV_CLOSE", _close);
        EnvOverride x("DISPLAY", display);
        EnvOverride wayland("WAYLAND_DISPLAY", u""_s);
        EnvOverride fakeErr("ZORV_FAKE_STDERR", stderrText);
        EnvOverride fakeExit("ZORV_FAKE_EXIT", exitCode);
        QTemporaryDir dir;
        ProjectController session(testCommands());
        auto notices = std::make_shared<Notices>();
        session.setNotices(notices);
        session.setIdentity(u"p"_s, 1, false, false);
        session.setProjectPath(makeAlignedProject(dir));

        awaitTask(session.openColmapGUI());
        QVERIFY(!session.colmapGuiOpen());
        QCOMPARE(notices->bars.size(), 1);
        const InfoBar &bar = notices->bars.front();
        QCOMPARE(bar.title, t(u"colmap_gui_failed_title"_s));
        QCOMPARE(bar.severity, u"error"_s);
        QVERIFY2(bar.message.contains(reason), qPrintable(bar.message));
        QVERIFY2(!bar.message.contains(u"***"_s), qPrintable(bar.message));
    }

    // The reason read from what a failed COLMAP wrote, as met on this machine.
    void readsTheReason_data()
    {
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("reason");
        QTest::addRow("the launcher's words win")
            << u"some noise\ncolmap: COLMAP was not found at /usr/bin/colmap\n"_s
            << u"COLMAP was not found at /usr/bin/colmap"_s;
        QTest::addRow("a fatal check after Qt's note")
            << u"QStandardPaths: XDG_RUNTIME_DIR not set\nI20261216 14:33:19.0 1 main.cc:1] Starting\n"
               "F20261216 14:33:19.035444 24698 reconstruction.cc:743] files do not exist at /x\n"
               "*** Check failure stack trace: ***\n    @     0x7f2c813881ed  google::LogMessage::Fail()\n"_s
            << u"files do not exist at /x"_s;
        QTest::addRow("an uncaught exception, then the stack dump")
            << u"QStandardPaths: XDG_RUNTIME_DIR not set\n"
               "terminate called after throwing an instance of 'std::invalid_argument'\n  what():  stoul\n"
               "*** Aborted at 1797431601 (unix time) try \"date -d @1797431601\" if you are using GNU date ***\n"
               "PC: @                0x0 (unknown)\n"_s
            << u"terminate called after throwing an instance of 'std::invalid_argument'"_s;
        QTest::addRow("only the stack dump") << u"*** SIGSEGV received ***\n    @ 0x1 (unknown)\n"_s << u""_s;
        QTest::addRow("nothing") << u""_s << u""_s;
    }

    void readsTheReason()
    {
        QFETCH(QString, stderrText);
        QFETCH(QString, reason);
        QCOMPARE(ProjectController::colmapGuiFailureReason(stderrText), reason);
    }

private:
    std::unique_ptr<TestProfile> _profile;
    QString _colmap;
    QString _seen;
    QString _close;
};

QTEST_GUILESS_MAIN(TstCheckAlignment)
#include "tst_check_alignment.moc"
