/*
 * Runs the update check and the forced quit against scripted surroundings. ScriptedVersions
 * supplies the server's answer, and RecordingHost passes dialogs, opened addresses and the end of
 * the studio to a Recorder, whose scripted presses decide how each dialog is answered. A test sets
 * the answer and the presses, waits for performVersionCheck() to finish and compares the outcome
 * with the recording. init() must run first, since the dialog functions reach the Recorder through
 * a global pointer. The last test uses a real child process to check the order of a forced quit.
 */
#include "net/version_repository.h"
#include "home/update_check.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <QCoro/QCoroTask>

#include <signal.h>
#include "test_time.h"

using namespace zorv;

// Lets the outcome travel through QTest's data columns and QFETCH. It has to stand at global
// scope, before the first use of the type in a column.
Q_DECLARE_METATYPE(zorv::UpdateOutcome)

namespace {

// The version repository's answer, scripted per test.
class ScriptedVersions : public VersionRepository
{
public:
    // Until a test scripts something else, the server counts as unreachable.
    ApiResponse<Json> answer = ApiResponse<Json>::networkError();
    QStringList versionsAsked;
    QList<std::optional<QString>> tokensSent;

    // Notes what was asked and returns the same answer however often it is called. The strings
    // come in by value, so they live in the coroutine's own frame.
    QCoro::Task<ApiResponse<Json>> checkVersion(QString version, QString platform, std::optional<QString> token) override
    {
        Q_UNUSED(platform);
        versionsAsked.append(version);
        tokensSent.append(token);
        co_return answer;
    }
};

// What the check did, next to what the scripted user will do. init() replaces the whole contents,
// so nothing carries over between tests.
struct Recorder {
    QStringList dialogs;          // kinds shown, in order
    // Used up from the front. Once it is empty, further dialogs are answered with an empty string,
    // which stands for closing without pressing a button.
    QStringList actions;          // what the user presses, one per dialog shown
    QList<QVariantMap> shownWith;
    QList<QUrl> opened;
    int endCalls = 0;
    // When set, dialogs are answered with nullopt and not recorded, as if there were no place to
    // show them.
    bool noView = false;
};

// Gives the free coroutines below access to the current test's recording. init() points it at the
// same object that RecordingHost gets, so dialogs and opened addresses end up together.
Recorder *recorder = nullptr;

QCoro::Task<std::optional<QString>> recordDialog(QString kind, QVariantMap properties)
{
    if (recorder->noView)
        co_return std::nullopt;
    recorder->dialogs.append(kind);
    recorder->shownWith.append(properties);
    // With the presses update_now and an empty string, the first dialog returns update_now, the
    // second the empty string, and so does any later one. That differs from nullopt, which means
    // no dialog was shown.
    co_return recorder->actions.isEmpty() ? QString() : recorder->actions.takeFirst();
}

QCoro::Task<void> recordEnd()
{
    ++recorder->endCalls;
    co_return;
}

// Ignores the requested time and finishes at once, so the checker's pauses cost the tests nothing.
QCoro::Task<> noDelay(std::chrono::milliseconds)
{
    co_return;
}

QCoro::Task<std::optional<QString>> storedToken()
{
    co_return QStringLiteral("at_token");
}

// The message checkVersion fails with ("" when it did not fail); QCoro::waitFor cannot wait for a
// task that throws.
QCoro::Task<QString> failureOf(VersionChecker &checker)
{
    // The call itself stands inside the try too, so an exception is caught whether it comes from
    // starting the check or from awaiting it.
    try {
        auto pending = checker.checkVersion(QStringLiteral("1.6.1"));
        co_await std::move(pending);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

// The parsed value is dereferenced unchecked, so the text must be valid JSON. Wrong types inside
// it are fine and are what some rows test.
ApiResponse<Json> resultWith(const char *json)
{
    return ApiResponse<Json>::success(*parseJson(QByteArray(json)));
}

// The studio as the check sees it: version 1.6.1, a stored token, and the dialogs, browser and
// quit recorded.
class RecordingHost : public UpdateCheckHost
{
public:
    // The recorder is borrowed and must outlive the host; the mounted flag stays fixed for the
    // host's whole life.
    RecordingHost(Recorder *rec, bool mounted) : _rec(rec), _mounted(mounted) {}

    QString appVersion() const override { return QStringLiteral("1.6.1"); }
    QCoro::Task<std::optional<QString>> token() override { return storedToken(); }
    QCoro::Task<std::optional<QString>> showDialog(QString kind, QVariantMap properties) override
    {
        return recordDialog(std::move(kind), std::move(properties));
    }
    bool contextMounted() const override { return _mounted; }
    bool openUrl(const QUrl &url) override
    {
        _rec->opened.append(url);
        // Claims success, so the check goes on as if the browser had opened.
        return true;
    }
    QCoro::Task<void> endStudio() override { return recordEnd(); }

private:
    Recorder *_rec;
    bool _mounted;
};

// A running queue with two waiting jobs; stopping it and the exit record whether `child` still
// runs at that moment.
class ChildWatchingQuitHost : public QuitHost
{
public:
    // Both are kept as references, so the process and the list must be declared before the host
    // and outlive it.
    ChildWatchingQuitHost(QProcess &child, QStringList &order) : _child(child), _order(order) {}

    std::optional<QuitQueueView> queue() override { return QuitQueueView{true, QStringLiteral("Job"), 2}; }
    QCoro::Task<void> stopQueueForQuit() override
    {
        // Signal 0 delivers nothing; kill() only reports whether the process exists. The child can
        // thus be looked at without being disturbed.
        _order.append(::kill(static_cast<pid_t>(_child.processId()), 0) == 0 ? QStringLiteral("queue (child alive)")
                                                                              : QStringLiteral("queue (child gone)"));
        return noDelay(std::chrono::milliseconds(0));
    }
    // Nowhere to ask.
    QCoro::Task<bool> confirmQuit(QString, QString, QString, QString) override { co_return false; }
    void sendEvent(const QString &) override {}
    void exit() override
    {
        // QProcess learns of the child's end only while it waits or the event loop runs. Without
        // this wait a child that has already been killed could still be reported as running.
        _child.waitForFinished(zorv::test::scaled(5000));
        _order.append(_child.state() == QProcess::NotRunning ? QStringLiteral("exit (child gone)")
                                                             : QStringLiteral("exit (child alive)"));
    }

private:
    QProcess &_child;
    QStringList &_order;
};

} // namespace

class TstUpdateCheck : public QObject
{
    Q_OBJECT

    Recorder _rec;
    ScriptedVersions _versions;

    // Every checker gets a new host but shares the recorder and the scripted versions of this
    // object, so tests can read them after the check. By default the screen is present and plain
    // http is refused even for loopback.
    VersionChecker checker(bool mounted = true, bool allowLoopbackHttp = false)
    {
        return VersionChecker(std::make_shared<RecordingHost>(&_rec, mounted), &_versions, allowLoopbackHttp, noDelay);
    }

private slots:
    // Assigns into the existing members, so their addresses stay the same for the hosts and the
    // global pointer.
    void init()
    {
        _rec = Recorder{};
        recorder = &_rec;
        _versions = ScriptedVersions{};
    }

    void outcomes_data()
    {
        // The values of each row below must follow the order of these columns.
        QTest::addColumn<QByteArray>("answer");  // the envelope's result; "down" for no server
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<UpdateOutcome>("outcome");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<int>("ends");

        const QByteArray none = R"({"current_version":"1.6.1","forceUpdate":false,"updateAvailable":false,"version":{}})";
        const QByteArray optional = R"({"current_version":"1.6.1","updateAvailable":true, "version":{"latest_version":"1.7.0","download_url":"https:\/\/zorv.studio\/download","release_notes":"Faster"}})";
        // Carries both flags, so the row that uses it shows which of them wins.
        const QByteArray forced = R"({"current_version":"1.6.1","forceUpdate":true,"updateAvailable":true, "version":{"latest_version":"2.0.0","download_url":"https:\/\/zorv.studio\/download"}})";
        QTest::addRow("none, automatic: nothing shown") << none << false << true << UpdateOutcome::nothing << QStringList{} << 0;
        // The same answer as in the row above; only the request from the menu brings up a dialog.
        QTest::addRow("none, from the menu: already latest") << none << true << true << UpdateOutcome::latest
                                                             << QStringList{"latest"} << 0;
        QTest::addRow("optional") << optional << false << true << UpdateOutcome::available << QStringList{"available"} << 0;
        // No press is scripted, so the dialog returns an empty string. For a forced update that
        // counts as closing and ends the studio once.
        QTest::addRow("forced wins over optional, closing ends the studio")
            << forced << false << true << UpdateOutcome::forced << QStringList{"forced"} << 1;
        QTest::addRow("forced while the screen is gone: nothing") << forced << false << false << UpdateOutcome::nothing
                                                                  << QStringList{} << 0;
        QTest::addRow("optional while the screen is gone: nothing") << optional << false << false << UpdateOutcome::nothing
                                                                    << QStringList{} << 0;
        QTest::addRow("server down, automatic") << QByteArray("down") << false << true << UpdateOutcome::nothing
                                                << QStringList{} << 0;
        QTest::addRow("server down, from the menu: still silent") << QByteArray("down") << true << true
                                                                  << UpdateOutcome::nothing << QStringList{} << 0;
        QTest::addRow("refused (status 500)") << QByteArray("500") << true << true << UpdateOutcome::nothing
                                              << QStringList{} << 0;
        // The flag is a text and not a boolean. The check was asked for from the menu, yet not
        // even the latest dialog appears.
        QTest::addRow("unreadable flag ends silently")
            << QByteArray(R"({"forceUpdate":"yes"})") << true << true << UpdateOutcome::nothing << QStringList{} << 0;
        // The valid forceUpdate flag does not help: one field of the wrong type is enough for the
        // outcome to be nothing.
        QTest::addRow("number where a text belongs")
            << QByteArray(R"({"current_version":161,"forceUpdate":true})") << true << true << UpdateOutcome::nothing
            << QStringList{} << 0;
    }

    void outcomes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, userInitiated);
        QFETCH(bool, mounted);
        QFETCH(UpdateOutcome, outcome);
        QFETCH(QStringList, dialogs);
        QFETCH(int, ends);
        // Two answers are plain words that select a failure; all others are JSON for a successful
        // reply.
        if (answer == "down")
            _versions.answer = ApiResponse<Json>::networkError();
        else if (answer == "500")
            _versions.answer = ApiResponse<Json>::failure(QStringLiteral("boom"), 500);
        else
            _versions.answer = resultWith(answer.constData());
        VersionChecker c = checker(mounted);
        QCOMPARE(QCoro::waitFor(c.performVersionCheck(userInitiated)), outcome);
        QCOMPARE(_rec.dialogs, dialogs);
        QCOMPARE(_rec.endCalls, ends);
        // Exactly one request in every row, failing ones included, so a failure is not followed by
        // a retry. A mismatch also leaves the test here, before constFirst() could meet an empty
        // list.
        QCOMPARE(_versions.versionsAsked, QStringList{QStringLiteral("1.6.1")});
        QCOMPARE(_versions.tokensSent.constFirst().value_or(QString()), QStringLiteral("at_token"));
    }

    void dialogShowsTheServersTexts()
    {
        _versions.answer = resultWith(R"({"current_version":"1.6.1","updateAvailable":true, "version":{"latest_version":"1.7.0","download_url":"https:\/\/zorv.studio\/d","release_notes":"Faster"}})");
        VersionChecker c = checker();
        QCoro::waitFor(c.performVersionCheck(false));
        // No press was scripted; the properties are recorded when the dialog is shown, before it
        // is answered.
        const QVariantMap shown = _rec.shownWith.constFirst();
        QCOMPARE(shown.value("currentVersion").toString(), QStringLiteral("1.6.1"));
        QCOMPARE(shown.value("latestVersion").toString(), QStringLiteral("1.7.0"));
        QCOMPARE(shown.value("releaseNotes").toString(), QStringLiteral("Faster"));
    }

    // What the forced dialog's buttons do with the server's download address.
    void forcedDialogButtons_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowLoopbackHttp");
        QTest::addColumn<QStringList>("presses");
        // Two dialogs mean that the first press was update_now with an address that was not
        // opened: the dialog comes back and takes the second press.
        QTest::addColumn<int>("dialogsShown");
        QTest::addColumn<int>("opened");

        const QString https = QStringLiteral("https://zorv.studio/download");
        QTest::addRow("update now opens https and ends") << https << false << QStringList{"update_now"} << 1 << 1;
        QTest::addRow("escape ends without opening") << https << false << QStringList{""} << 1 << 0;
        QTest::addRow("close app ends without opening") << https << false << QStringList{"update_close_app"} << 1 << 0;
        QTest::addRow("file address is not opened; dialog stays until closed")
            << QStringLiteral("file:///etc/passwd") << false << QStringList{"update_now", "update_close_app"} << 2 << 0;
        QTest::addRow("plain http is not opened")
            << QStringLiteral("http://zorv.studio/download") << false << QStringList{"update_now", ""} << 2 << 0;
        QTest::addRow("loopback http only with the setting")
            << QStringLiteral("http://127.0.0.1:8123/studio.exe") << true << QStringList{"update_now"} << 1 << 1;
        QTest::addRow("the setting does not open other http hosts")
            << QStringLiteral("http://zorv.studio/download") << true << QStringList{"update_now", ""} << 2 << 0;
    }

    void forcedDialogButtons()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowLoopbackHttp);
        QFETCH(QStringList, presses);
        QFETCH(int, dialogsShown);
        QFETCH(int, opened);
        Json result = *parseJson(R"({"current_version":"1.0.0","forceUpdate":true,"version":{"latest_version":"2.0.0"}})");
        // The address is filled in here because it changes from row to row, while the rest of the
        // answer stays the same.
        result["version"]["download_url"] = toStd(url);
        _versions.answer = ApiResponse<Json>::success(result);
        _rec.actions = presses;
        VersionChecker c = checker(true, allowLoopbackHttp);
        // The outcome is forced whichever button was pressed and whether or not the address was
        // opened.
        QCOMPARE(QCoro::waitFor(c.performVersionCheck(false)), UpdateOutcome::forced);
        QCOMPARE(_rec.dialogs.size(), dialogsShown);
        QCOMPARE(_rec.opened.size(), opened);
        if (opened)
            QCOMPARE(_rec.opened.constFirst(), QUrl(url));
        // One end per check, also where the dialog was shown twice.
        QCOMPARE(_rec.endCalls, 1);
    }

    void optionalDownloadOpensOnlyHttps()
    {
        // The raw string needs its own delimiter: the text contains a closing bracket followed by
        // a quote, which would end a plain raw string early.
        _versions.answer = resultWith(R"json({"updateAvailable":true,"version":{"download_url":"javascript:alert(1)"}})json");
        _rec.actions = {QStringLiteral("update_download")};
        VersionChecker c = checker();
        QCoro::waitFor(c.performVersionCheck(false));
        QVERIFY(_rec.opened.isEmpty());
        // An optional update leaves the studio running even after its download button was pressed.
        QCOMPARE(_rec.endCalls, 0);
    }

    // The outcome is still forced, but a dialog that could not be shown is not taken for one the
    // user closed, so the studio keeps running. The answer also shows that the flag works without
    // any version details.
    void withoutAViewNothingEnds()
    {
        _versions.answer = resultWith(R"({"forceUpdate":true})");
        _rec.noView = true;
        VersionChecker c = checker();
        QCOMPARE(QCoro::waitFor(c.performVersionCheck(false)), UpdateOutcome::forced);
        QCOMPARE(_rec.endCalls, 0);
    }

    void checkVersionFailureMessage()
    {
        _versions.answer = ApiResponse<Json>::failure(QStringLiteral("nope"), 422);
        VersionChecker c = checker();
        const QString message = QCoro::waitFor(failureOf(c));
        // Only the beginning is compared, so more text may follow the server's own message.
        QVERIFY2(message.startsWith(u"Version check failed: Invalid response: nope"), qPrintable(message));
    }

    void marketingVersionDropsTheBuild()
    {
        // The plus sign and what follows it are cut off; a version without one comes back
        // unchanged.
        QCOMPARE(marketingVersion(QStringLiteral("1.6.1+52")), QStringLiteral("1.6.1"));
        QCOMPARE(marketingVersion(QStringLiteral("1.6.1")), QStringLiteral("1.6.1"));
    }

    // A forced update ends the studio the way a confirmed quit does: the queue stops first, then
    // every child process, and only then the process exits.
    void forceQuitStopsQueueAndChildrenBeforeExit()
    {
        QProcess child;
        // Sleeps far longer than the quit should take, so the child does not end by itself in the
        // meantime.
        child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        // The process id is valid only once the child has started. Before that it is 0, and kill()
        // with process 0 addresses the test's own group, which would wrongly read as a living
        // child.
        QVERIFY(child.waitForStarted(zorv::test::scaled(30000)));

        QStringList order;
        ChildWatchingQuitHost host(child, order);
        QCoro::waitFor(forceQuitStudio(host));
        // Exactly two entries in this order: the child outlives the stopping of the queue and is
        // gone by the time of the exit.
        QCOMPARE(order, QStringList({"queue (child alive)", "exit (child gone)"}));
        // On Unix, QProcess reports a crash exit for a process ended by a signal. A sleep that had
        // run its course would give a normal exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }
};

// No window is shown, so a core application is enough; it provides the event loop for the tasks
// and the child process.
QTEST_GUILESS_MAIN(TstUpdateCheck)
#include "tst_update_check.moc"
