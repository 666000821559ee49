// The cloud page's script bridge without a web view: the origin check at every call, the routes
// the page may open and their arguments, downloads (https only, size cap, written whole or not at
// all) into the download map, the model viewer limited to files the studio saved, and console
// text as one bounded line. Downloads come from the account stand-in over loopback.
#include "account_stand_ins.h"

#include "account/cloud_bridge.h"
#include "account/cloud_project_controller.h"
#include "core/translations.h"
#include "core/preferences_store.h"
#include "test_profile.h"
#include "full_drive.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>

using namespace zorv;
using namespace zorv::test;

namespace {

const QString kOrigin = QStringLiteral("https://cloud.example:8443");

struct Recorded {
    int tokenReads = 0;
    QStringList routes;
    QStringList viewers;
    QStringList switches;
    QStringList external;
    QString savePath;
    bool pickerThrows = false;
    QStringList pickerCalls;
    bool replaceAnswer = true;
    QStringList replaceAsked;
    QStringList toasts;  // "severity|message"
};

QCoro::Task<QString> pickFrom(Recorded *r, QString title, QString suggested)
{
    r->pickerCalls << title + u'|' + suggested;
    if (r->pickerThrows)
        throw std::runtime_error("no portal");
    const QString chosen = r->savePath;  // a copy: g++ 12 moves from a co_return operand
    co_return chosen;
}

// The session, the studio and the page holding the bridge, recording what the bridge asks.
class FakeCloud : public CloudSession, public CloudStudio, public CloudPage
{
public:
    FakeCloud(Recorded *rec, const QUrl *page) : _rec(rec), _page(page) {}

    QCoro::Task<std::optional<QString>> token() override
    {
        ++_rec->tokenReads;
        co_return QStringLiteral("at_secret");
    }
    QCoro::Task<bool> refreshSession() override { co_return false; }
    QString origin() const override { return kOrigin; }
    QString language() const override { return {}; }
    bool openModelViewer(const QString &folder, const QString &file) override
    {
        _rec->viewers << folder + u'/' + file;
        return true;
    }
    bool openRoute(const QString &route, const QVariantMap &args, bool replace) override
    {
        _rec->routes << QStringLiteral("%1 %2 %3").arg(route, args.value(QStringLiteral("projectPath")).toString(),
                                                      replace ? QStringLiteral("replace") : QStringLiteral("push"));
        return true;
    }
    bool openExternal(const QUrl &url) override
    {
        _rec->external << url.toString();
        return true;
    }
    QCoro::Task<bool> showDialog(QString, QString) override { co_return false; }
    void refreshThumbnail(const QString &) override {}
    QUrl currentPageUrl() const override { return *_page; }
    void closeWebView() override {}
    void switchProject(const QString &id, const QString &, const QString &path) override
    {
        _rec->switches << id + u' ' + path;
    }
    bool showToast(const QString &message, const QString &severity) override
    {
        _rec->toasts << severity + u'|' + message;
        return true;
    }
    QCoro::Task<QString> pickSavePath(QString title, QString suggested) override
    {
        return pickFrom(_rec, std::move(title), std::move(suggested));
    }
    QCoro::Task<bool> confirmReplace(QString path) override
    {
        if (!QFileInfo::exists(path))
            co_return true;
        _rec->replaceAsked << path;
        co_return _rec->replaceAnswer;
    }

private:
    Recorded *_rec;
    const QUrl *_page;
};

} // namespace

class TstCloudBridge : public QObject
{
    Q_OBJECT

    TestProfile _profile;
    StandIn _api{QStringLiteral("account_api/account_api.py")};
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PreferencesStore> _prefs;
    Recorded _rec;
    QUrl _page;
    std::shared_ptr<FakeCloud> _fake = std::make_shared<FakeCloud>(&_rec, &_page);

    CloudBridgeOptions options()
    {
        CloudBridgeOptions o;
        o.preferences = _prefs.get();
        o.allowLoopbackHttp = true;
        return o;
    }

    QVariantMap call(CloudBridge &bridge, const QString &handler, const QVariantList &args = {})
    {
        QVariantMap reply = QCoro::waitFor(bridge.handle(handler, args));
        QCoreApplication::processEvents();  // deferred actions run after the reply
        return reply;
    }

private slots:
    void initTestCase() { QVERIFY(_api.start()); }

    void init()
    {
        _api.reset();
        _dir = std::make_unique<QTemporaryDir>();
        _prefs = std::make_unique<PreferencesStore>(_dir->filePath(QStringLiteral("prefs.ini")));
        _rec = Recorded{};
        _page = QUrl(kOrigin + QStringLiteral("/projects/p1"));
    }

    void originIsCheckedAtEveryCall_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("served");
        QTest::addRow("the origin") << "https://cloud.example:8443/projects/p1" << true;
        QTest::addRow("another port") << "https://cloud.example:9443/projects/p1" << false;
        QTest::addRow("plain http") << "http://cloud.example:8443/projects/p1" << false;
        QTest::addRow("another host") << "https://cloud.example.evil.io:8443/" << false;
        QTest::addRow("a look-alike in the user part") << "https://cloud.example:8443@evil.io/" << false;
        QTest::addRow("no page") << "" << false;
    }
    void originIsCheckedAtEveryCall()
    {
        QFETCH(QString, page);
        QFETCH(bool, served);
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        _page = QUrl(page);
        const QVariantMap reply = call(bridge, QStringLiteral("getAuthToken"));
        QCOMPARE(reply.value(QStringLiteral("ok")).toBool(), served);
        QCOMPARE(_rec.tokenReads, served ? 1 : 0);
        QCOMPARE(reply.value(QStringLiteral("token")).toString(), served ? QStringLiteral("at_secret") : QString());
        if (!served)
            QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("origin_not_allowed"));
    }

    void firstArgumentAsMap_data()
    {
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("route");
        QTest::addRow("map") << QVariantList{QVariantMap{{"route", "/new_project"}}} << "/new_project";
        QTest::addRow("JSON text of an object") << QVariantList{QStringLiteral(R"({"route":"/new_project"})")} << "/new_project";
        QTest::addRow("malformed JSON") << QVariantList{QStringLiteral("{route")} << "";
        QTest::addRow("a number") << QVariantList{5} << "";
        QTest::addRow("nothing") << QVariantList{} << "";
    }
    void firstArgumentAsMap()
    {
        QFETCH(QVariantList, args);
        QFETCH(QString, route);
        QCOMPARE(CloudBridge::firstAsMap(args).value(QStringLiteral("route")).toString(), route);
    }

    // Only the library and another cloud project, with checked arguments; "replace" counts only
    // when it is exactly true.
    void routesAreAnAllowList_data()
    {
        QTest::addColumn<QVariantMap>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("opened");
        QTest::addRow("library") << QVariantMap{{"route", "/new_project"}, {"replace", true}} << ""
                                 << "/new_project  replace";
        QTest::addRow("replace as text pushes") << QVariantMap{{"route", "/new_project"}, {"replace", "true"}} << ""
                                                << "/new_project  push";
        QTest::addRow("cloud project") << QVariantMap{{"route", "/cloud_project"}, {"arguments", QVariantMap{{"projectId", "p2"}}}}
                                       << "" << "/cloud_project cloud://p2 push";
        QTest::addRow("cloud project with a local path") << QVariantMap{{"route", "/cloud_project"},
                                                                        {"arguments", QVariantMap{{"projectId", "p2"}, {"projectPath", "/home/u/secret"}}}}
                                                         << "route_not_allowed" << "";
        QTest::addRow("cloud id with a slash") << QVariantMap{{"route", "/cloud_project"}, {"arguments", QVariantMap{{"projectId", "../x"}}}}
                                               << "route_not_allowed" << "";
        QTest::addRow("local project") << QVariantMap{{"route", "/project"}, {"arguments", QVariantMap{{"projectPath", "/"}}}}
                                       << "route_not_allowed" << "";
        QTest::addRow("settings") << QVariantMap{{"route", "/settings"}} << "route_not_allowed" << "";
        QTest::addRow("log manager") << QVariantMap{{"route", "/log_manager"}} << "route_not_allowed" << "";
        QTest::addRow("no route") << QVariantMap{} << "route_required" << "";
    }
    void routesAreAnAllowList()
    {
        QFETCH(QVariantMap, args);
        QFETCH(QString, error);
        QFETCH(QString, opened);
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        const QVariantMap reply = call(bridge, QStringLiteral("jumpToHostRoute"), {args});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), error);
        QCOMPARE(_rec.routes, opened.isEmpty() ? QStringList() : QStringList{opened});
    }

    void openCloudProjectKeepsThePathToTheId()
    {
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        QVariantMap reply = call(bridge, QStringLiteral("openCloudProject"),
                                 {QVariantMap{{"projectId", "p7"}, {"projectPath", "/etc"}}});
        QVERIFY(reply.value(QStringLiteral("ok")).toBool());
        QCOMPARE(_rec.switches, QStringList{QStringLiteral("p7 cloud://p7")});
        reply = call(bridge, QStringLiteral("openCloudProject"), {QVariantMap{}});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("projectId_required"));
    }

    void externalLinksKeepToThreeSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::addRow("https") << "https://example.com/a" << "";
        QTest::addRow("mailto") << "mailto:help@example.com" << "";
        QTest::addRow("script") << "javascript:alert(1)" << "invalid_url";
        QTest::addRow("local file") << "file:///etc/passwd" << "invalid_url";
        QTest::addRow("empty") << "" << "url_required";
    }
    void externalLinksKeepToThreeSchemes()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        const QVariantMap reply = call(bridge, QStringLiteral("openExternalUrl"), {QVariantMap{{"url", url}}});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), error);
        QCOMPARE(_rec.external.size(), error.isEmpty() ? 1 : 0);
    }

    // The cloud screen's page load is one job from the screen's start (or a retry) to its first
    // finished load; a failure leaves the screen's message and the load's own words, also when it
    // comes after the page had loaded once.
    void pageLoadIsOneJob_data()
    {
        QTest::addColumn<QStringList>("events");  // "ok", "retry" or "fail <http status> <text>"
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("detail");      // empty: no error shown
        QTest::addColumn<QList<bool>>("outcomes");
        QTest::addRow("loaded") << QStringList{"ok"} << false << "" << QList<bool>{true};
        QTest::addRow("HTTP error") << QStringList{"fail 404 Not Found"} << false << "HTTP 404 Not Found"
                                    << QList<bool>{false};
        QTest::addRow("network error") << QStringList{"fail 0 Host not found"} << false << "Host not found"
                                       << QList<bool>{false};
        QTest::addRow("a redirect status ends nothing") << QStringList{"fail 302 Found"} << true << "" << QList<bool>{};
        QTest::addRow("failure after the page loaded") << QStringList{"ok", "fail 500 Server Error"} << false
                                                       << "HTTP 500 Server Error" << QList<bool>{true, false};
        QTest::addRow("retry clears the error") << QStringList{"fail 0 Host not found", "retry", "ok"} << false << ""
                                                << QList<bool>{false, true};
        QTest::addRow("retry still loading") << QStringList{"fail 0 Host not found", "retry"} << true << ""
                                             << QList<bool>{false};
    }

    void pageLoadIsOneJob()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, running);
        QFETCH(QString, detail);
        QFETCH(QList<bool>, outcomes);
        CloudProjectDependencies deps;
        deps.session = _fake;
        deps.studio = _fake;
        deps.bridge = options();
        CloudProjectController controller(deps, {{QStringLiteral("projectId"), QStringLiteral("p1")}});
        QVERIFY(controller.job()->running());  // loading from the start
        QSignalSpy finished(controller.job(), &JobState::finished);
        controller.start();
        for (const QString &event : events) {
            if (event == u"ok") {
                controller.loadFinished(true, 200, {});
            } else if (event == u"retry") {
                controller.retry();
            } else {
                const QStringList parts = event.split(u' ');
                controller.loadFinished(false, parts.at(1).toInt(), parts.mid(2).join(u' '));
            }
        }
        QCOMPARE(controller.job()->running(), running);
        QCOMPARE(controller.errorDetail(), detail);
        QCOMPARE(controller.job()->errorText(),
                 detail.isEmpty() ? QString() : Translations::text(QStringLiteral("cloud_load_failed")));
        QList<bool> ended;
        for (const QList<QVariant> &call : finished)
            ended << call.first().value<JobOutcome>().ok;
        QCOMPARE(ended, outcomes);
    }

    void simpleHandlers()
    {
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        QCOMPARE(call(bridge, QStringLiteral("getLocale")).value(QStringLiteral("locale")).toString(), QStringLiteral("en-US"));
        const QVariantMap tokens = call(bridge, QStringLiteral("getThemeTokens")).value(QStringLiteral("tokens")).toMap();
        QCOMPARE(tokens.value(QStringLiteral("color")).toMap().value(QStringLiteral("primary")).toString(), QStringLiteral("#0F8F65"));
        QCOMPARE(call(bridge, QStringLiteral("selectInputFiles")).value(QStringLiteral("error")).toString(),
                 QStringLiteral("not_implemented"));
        QCOMPARE(call(bridge, QStringLiteral("eval")).value(QStringLiteral("error")).toString(), QStringLiteral("unknown_handler"));
        const QVariantMap schema = call(bridge, QStringLiteral("getModelingOptions"), {QVariantMap{{"model", "mcmc"}}});
        QVERIFY(schema.value(QStringLiteral("ok")).toBool());
        QVERIFY(schema.value(QStringLiteral("schema")).toMap().contains(QStringLiteral("options")));
        QCOMPARE(call(bridge, QStringLiteral("refreshToken")).value(QStringLiteral("ok")).toBool(), false);
    }

    // A download is saved whole under the chosen name and recorded; the viewer opens it by id or
    // by its exact path, and nothing else.
    void downloadThenOpenInTheViewer()
    {
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        _rec.savePath = _dir->filePath(QStringLiteral("models/room.ply"));
        const QString url = _api.url(QStringLiteral("/media/models/room.ply"));
        QVariantMap reply = call(bridge, QStringLiteral("saveDownloadedFile"),
                                 {QVariantMap{{"fileId", "f1"}, {"defaultName", "../../room.ply"}, {"downloadUrl", url}}});
        QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
        QCOMPARE(_rec.pickerCalls, QStringList{QStringLiteral("cloud_save_downloaded_file|room.ply")});
        QFile saved(_rec.savePath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("ply\n"));
        QVERIFY(_prefs->getString(QStringLiteral("cloud_download_cache_v1"))->contains(QStringLiteral("room.ply")));

        reply = call(bridge, QStringLiteral("openModelViewer"), {QVariantMap{{"fileId", "f1"}}});
        QVERIFY(reply.value(QStringLiteral("ok")).toBool());
        QCOMPARE(_rec.viewers, QStringList{_rec.savePath});
        reply = call(bridge, QStringLiteral("openModelViewer"), {QVariantMap{{"filePath", _rec.savePath}, {"fileId", "other"}}});
        QVERIFY(reply.value(QStringLiteral("ok")).toBool());

        // A second bridge reads the same map from the preferences.
        CloudBridge later(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        QCOMPARE(QCoro::waitFor(later.downloadMap()).value(QStringLiteral("f1")), _rec.savePath);

        QFile::remove(_rec.savePath);
        reply = call(bridge, QStringLiteral("openModelViewer"), {QVariantMap{{"fileId", "f1"}}});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("file_not_found"));
        reply = call(bridge, QStringLiteral("openModelViewer"), {QVariantMap{{"fileId", "f1"}}});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("no_local_path"));
        QCOMPARE(_rec.viewers.size(), 2);
    }

    void viewerOpensOnlySavedFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addRow("a system file") << "/etc/hostname";
        QTest::addRow("a model the studio did not save") << "unsaved.ply";
        QTest::addRow("the saved file's folder") << "models";
        QTest::addRow("a dotted way round to the saved file's neighbour") << "models/../unsaved.ply";
    }
    void viewerOpensOnlySavedFiles()
    {
        QFETCH(QString, path);
        QDir(_dir->path()).mkpath(QStringLiteral("models"));
        for (const QString &name : {QStringLiteral("models/saved.ply"), QStringLiteral("unsaved.ply")}) {
            QFile file(_dir->filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("ply\n");
        }
        _prefs->setString(QStringLiteral("cloud_download_cache_v1"),
                          QStringLiteral("{\"f\":\"%1\"}").arg(_dir->filePath(QStringLiteral("models/saved.ply"))));
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        const QString full = path.startsWith(u'/') ? path : _dir->filePath(path);
        const QVariantMap reply = call(bridge, QStringLiteral("openModelViewer"), {QVariantMap{{"filePath", full}}});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("not_a_saved_file"));
        QVERIFY(_rec.viewers.isEmpty());
    }

    void downloadsAreCheckedAndAtomic_data()
    {
        QTest::addColumn<QString>("path");  // on the stand-in; a full address when it has a scheme
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("error");
        QTest::addRow("http refused without the test setting") << "/media/models/a.ply" << false << (qint64(1) << 30)
                                                                << "download_url_not_allowed";
        QTest::addRow("file address") << "file:///etc/passwd" << true << (qint64(1) << 30) << "download_url_not_allowed";
        QTest::addRow("http to another host") << "http://10.0.0.1/a.ply" << true << (qint64(1) << 30)
                                              << "download_url_not_allowed";
        QTest::addRow("larger than the cap") << "/media/models/a.ply" << true << qint64(1000) << "larger";
        QTest::addRow("404") << "/media/models/missing.ply" << true << (qint64(1) << 30) << "http_404";
    }
    void downloadsAreCheckedAndAtomic()
    {
        QFETCH(QString, path);
        QFETCH(bool, loopbackAllowed);
        QFETCH(qint64, cap);
        QFETCH(QString, error);
        CloudBridgeOptions o = options();
        o.allowLoopbackHttp = loopbackAllowed;
        o.maxDownloadBytes = cap;
        CloudBridge bridge(_fake, _fake, _fake.get(), o, QStringLiteral("p1"));
        _rec.savePath = _dir->filePath(QStringLiteral("out/a.ply"));
        const QString url = path.contains(u':') ? path : _api.url(path);
        const QVariantMap reply = call(bridge, QStringLiteral("saveDownloadedFile"),
                                       {QVariantMap{{"fileId", "f1"}, {"downloadUrl", url}}});
        QVERIFY(!reply.value(QStringLiteral("ok")).toBool());
        QVERIFY2(reply.value(QStringLiteral("error")).toString().contains(error),
                 qPrintable(reply.value(QStringLiteral("error")).toString()));
        if (error == u"http_404")
            QCOMPARE(reply.value(QStringLiteral("message")).toString(), QStringLiteral("Download failed with status 404"));
        QVERIFY(!QFile::exists(_rec.savePath));
        // Nothing half-written is left beside it, and nothing is recorded.
        QCOMPARE(QDir(_dir->filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
        QVERIFY(!_prefs->contains(QStringLiteral("cloud_download_cache_v1")));
    }

    // A download the drive cannot take says why in the studio's language (a notice of the studio's
    // own, and the reply's message), with the system's own words where it gave some and the advice
    // that fits: a full drive, known from the size the server declares, and a read-only drive are
    // told before the replace question; a file past the size the system allows fails while
    // writing. The file that was there stays as it was and nothing is recorded.
    void failedDownloadsSayWhyInTheStudiosLanguage_data()
    {
        // The replace question: 0 never, -1 the bytes may fail first.
        test::addRefusalRows([] { QTest::addColumn<int>("asked"); },
                             [](QTestData &row, const test::Refusal &refusal) { row << (refusal.whileWriting ? -1 : 0); });
    }

    void failedDownloadsSayWhyInTheStudiosLanguage()
    {
        QFETCH(QString, how);
        QFETCH(QString, locale);
        QFETCH(QString, adviceKey);
        QFETCH(int, systemError);
        QFETCH(int, asked);
        const QString before = Translations::instance().locale();
        const auto restore = qScopeGuard([before] { Translations::instance().setLocale(before); });
        Translations::instance().setLocale(locale);
        const QString folder = _dir->filePath(QStringLiteral("drive"));
        std::optional<test::SmallDrive> drive;
        if (const QString refused = test::mountSmallDriveForRow(drive, how, folder); !refused.isEmpty())
            QSKIP(qPrintable(refused));
        QDir().mkpath(folder);
        _rec.savePath = QDir(folder).filePath(QStringLiteral("room.ply"));
        QVERIFY(writeFile(_rec.savePath, "the user's model"));
        if (how == QLatin1String("no room"))
            QVERIFY(drive->fill(QStringLiteral("another program's.bin")));
        if (how == QLatin1String("read-only"))
            QVERIFY(drive->makeReadOnly());
        const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        const QVariantMap args{{"fileId", "f1"}, {"downloadUrl", _api.url(QStringLiteral("/media/models/room.ply"))}};
        QVariantMap reply;
        {
            std::optional<FileSizeLimit> limit;
            if (how == QLatin1String("size limit")) {
                limit.emplace(1024);  // the stand-in's model is a few KiB
                QVERIFY(limit->set());
            }
            reply = call(bridge, QStringLiteral("saveDownloadedFile"), {args});
        }
        QVERIFY(!reply.value(QStringLiteral("ok")).toBool());
        if (asked == 0)
            QCOMPARE(_rec.replaceAsked, QStringList());
        QFile kept(_rec.savePath);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the user's model"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), entries);
        QVERIFY(!_prefs->contains(QStringLiteral("cloud_download_cache_v1")));
        QCOMPARE(_rec.toasts.size(), 1);
        QVERIFY2(_rec.toasts.first().startsWith(QStringLiteral("error|")), qPrintable(_rec.toasts.first()));
        const QString notice = _rec.toasts.first().mid(6);
        QCOMPARE(reply.value(QStringLiteral("message")).toString(), notice);
        QVERIFY2(notice.contains(Translations::text(adviceKey)), qPrintable(notice));
        QVERIFY2(notice.contains(_rec.savePath), qPrintable(notice));
        const QString system = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : QString();
        QVERIFY2(notice.contains(system), qPrintable(notice));
        if (locale != QLatin1String("en-US")) {
            // The first bytes can reach a full drive before its room is weighed: its words are the system's too.
            const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
            const QString rest = latinLeftIn(notice, {_rec.savePath, folder, system, full});
            QVERIFY2(rest.isEmpty(), qPrintable(notice + QStringLiteral(" | ") + rest));
        }
    }

    // A saved download names where it went, in the studio's language; a file that is there is
    // replaced only once the user says so.
    void downloadSaysWhereItWrote_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("there");
        QTest::addColumn<bool>("replace");
        for (const QString &locale : {QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("ja-JP")})
            QTest::addRow("%s, a new file", qPrintable(locale.left(2))) << locale << false << true;
        QTest::addRow("a file that is there, replaced") << QStringLiteral("en-US") << true << true;
        QTest::addRow("a file that is there, kept") << QStringLiteral("en-US") << true << false;
    }

    void downloadSaysWhereItWrote()
    {
        QFETCH(QString, locale);
        QFETCH(bool, there);
        QFETCH(bool, replace);
        const QString before = Translations::instance().locale();
        const auto restore = qScopeGuard([before] { Translations::instance().setLocale(before); });
        Translations::instance().setLocale(locale);
        _rec.savePath = _dir->filePath(QStringLiteral("models/room.ply"));
        if (there)
            QVERIFY(writeFile(_rec.savePath, "the user's model"));
        _rec.replaceAnswer = replace;
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        const QVariantMap reply = call(bridge, QStringLiteral("saveDownloadedFile"),
                                       {QVariantMap{{"fileId", "f1"}, {"downloadUrl", _api.url(QStringLiteral("/media/models/room.ply"))}}});
        QCOMPARE(_rec.replaceAsked, there ? QStringList{_rec.savePath} : QStringList());
        QFile saved(_rec.savePath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        if (!replace) {
            QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("cancelled"));
            QCOMPARE(saved.readAll(), QByteArray("the user's model"));
            QCOMPARE(_rec.toasts, QStringList());
            return;
        }
        QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
        QVERIFY(saved.readAll().startsWith("ply\n"));
        QCOMPARE(_rec.toasts.size(), 1);
        QVERIFY2(_rec.toasts.first().startsWith(QStringLiteral("success|")), qPrintable(_rec.toasts.first()));
        const QString notice = _rec.toasts.first().mid(8);
        QVERIFY2(notice.contains(QDir::toNativeSeparators(_rec.savePath)), qPrintable(notice));
        if (locale != QLatin1String("en-US"))
            QVERIFY2(latinLeftIn(notice, {_rec.savePath}).isEmpty(), qPrintable(notice));
    }

    void cancelledOrFailedPickerDownloadsNothing()
    {
        CloudBridge bridge(_fake, _fake, _fake.get(), options(), QStringLiteral("p1"));
        const QVariantMap args{{"downloadUrl", _api.url(QStringLiteral("/media/models/a.ply"))}};
        QCOMPARE(call(bridge, QStringLiteral("saveDownloadedFile"), {args}).value(QStringLiteral("error")).toString(),
                 QStringLiteral("cancelled"));
        _rec.pickerThrows = true;
        QVERIFY(call(bridge, QStringLiteral("saveDownloadedFile"), {args})
                    .value(QStringLiteral("error")).toString().startsWith(QStringLiteral("picker_failed: ")));
        QCOMPARE(call(bridge, QStringLiteral("saveDownloadedFile"), {QVariantMap{}}).value(QStringLiteral("error")).toString(),
                 QStringLiteral("missing_download_url"));
        const auto models = _api.requests(QStringLiteral("GET"));
        for (const Json &request : models)
            QVERIFY(!QString::fromStdString(request.value("path", std::string())).startsWith(QStringLiteral("/media/models")));
    }

    void consoleTextIsOneShortLine()
    {
        const QString line = CloudBridge::consoleLine(QStringLiteral("ok\n[2026] [ERROR  ] forged\r\tx") + QString(500, u'a'));
        QVERIFY(!line.contains(u'\n') && !line.contains(u'\r') && !line.contains(u'\t'));
        QVERIFY(line.size() <= CloudBridge::kMaxConsoleLine + 1);
        QVERIFY(line.startsWith(QStringLiteral("ok [2026]")));
    }
};

QTEST_MAIN(TstCloudBridge)
#include "tst_cloud_bridge.moc"
