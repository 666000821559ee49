// The account and cloud side end to end against the account stand-in (a real web view: run under
// Xvfb): a new account signs up through the sign-up form and signs in; the library's start runs
// the cloud guard and sync, which put two cloud projects with thumbnails into the project
// registry (the pictures come through the disk cache); the stand-in cloud page calls the bridge
// to read the token, download a model and open it, and the viewer's file server serves the saved
// file. A page of another origin gets nothing, and its route and file asks go nowhere.
#include "account_fixture.h"

#include "account/account_forms.h"
#include "account/cloud_project_controller.h"
#include "account/cloud_thumbnail_controller.h"
#include "core/navigator.h"
#include "core/qml_screen.h"
#include "core/service_container.h"
#include "net/api_config.h"
#include "projects/main_my_project_controller.h"
#include "shell/project_session_wiring.h"
#include "projects/app_database.h"
#include "projects/project_database_controller.h"
#include "results/qwil_service.h"
#include "results/viewer_page_controller.h"
#include "screenshot.h"
#include "shell/cloud_account_wiring.h"
#include "home/image_cache.h"
#include "shell/shell_services.h"
#include "core/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include "test_commands.h"


using namespace zorv;
using namespace zorv::test;

namespace {

constexpr int kPageTimeoutMs = 60000;

Json call(const char *handler, Json args = Json())
{
    Json c = Json::object();
    c["handler"] = handler;
    c["args"] = Json::array();
    if (!args.is_null())
        c["args"].push_back(args);
    return c;
}

// The replies the stand-in page posted back, by handler in call order.
QList<Json> pageResults(StandIn &server)
{
    const Json results = server.control("GET", QStringLiteral("page_results"));
    QList<Json> list;
    if (results.is_array()) {
        for (const Json &r : results)
            list.append(r);
    }
    return list;
}

QString replyText(const Json &result, const char *key)
{
    const Json reply = result.value("reply", Json::object());
    return reply.contains(key) && reply[key].is_string() ? toQt(reply[key].get<std::string>()) : QString();
}

// The library and registry controllers leave the container before the database they use.
struct RegistryScope {
    ~RegistryScope()
    {
        ServiceContainer::instance().remove<MainMyProjectController>();
        ServiceContainer::instance().remove<ProjectDatabaseController>();
    }
};

bool replyOk(const Json &result)
{
    return result.value("reply", Json::object()).value("ok", false);
}

// The studio's own cloud side (the signed-in session's token, dialogs, browser) with the origin
// and the navigation recorded: the page may have been composed for one origin while the bridge
// serves another.
class RecordingStudio : public StudioCloud
{
public:
    QString viewOrigin;
    QString servedOrigin;
    bool pageComposed = false;  // set once the screen has composed its address
    QStringList viewers;
    QStringList routes;

    QString origin() const override { return pageComposed ? servedOrigin : viewOrigin; }
    bool openModelViewer(const QString &folder, const QString &file) override
    {
        viewers << QDir(folder).filePath(file);
        return true;
    }
    bool openRoute(const QString &route, const QVariantMap &, bool) override
    {
        routes << route;
        return true;
    }
};

} // namespace

class TstCloudStudio : public QObject
{
    Q_OBJECT

    AccountFixture _account;
    StandIn _hostile{QStringLiteral("account_api/account_api.py")};

private slots:
    void initTestCase()
    {
        QVERIFY(_account.startServer());
        QVERIFY(_hostile.start());
    }

    void init() { _account.setUpSession(); }
    void cleanup()
    {
        ServiceContainer::instance().remove<MainMyProjectController>();
        ServiceContainer::instance().remove<ProjectDatabaseController>();
        ServiceContainer::instance().remove<CloudThumbnailController>();
        _account.tearDownSession();
    }

    void signUpSyncDownloadAndView()
    {
        // Sign-up through the form against the stand-in (its codes are always 123456).
        AccountFormDependencies forms;
        forms.repository = _account.repository.get();
        forms.deviceId = [this] { return _account.auth->deviceIdForLogin(); };
        SignUpController signUp(forms);
        signUp.setEmail(QStringLiteral("new.user@zorv.local"));
        QCoro::waitFor(signUp.sendCodeTask());
        QCOMPARE(signUp.step(), 1);
        signUp.setCode(QStringLiteral("123456"));
        QCoro::waitFor(signUp.verifyCodeTask());
        QCOMPARE(signUp.step(), 2);
        signUp.setFirstName(QStringLiteral("New"));
        signUp.setLastName(QStringLiteral("User"));
        signUp.setPassword(QStringLiteral("Secret12!"));
        signUp.setConfirmation(QStringLiteral("Secret12!"));
        QSignalSpy created(&signUp, &SignUpController::succeeded);
        QCoro::waitFor(signUp.submitTask());
        QCOMPARE(created.count(), 1);

        auto signedIn = QCoro::waitFor(catching(_account.auth->signInWithEmail(QStringLiteral("new.user@zorv.local"),
                                                                               QStringLiteral("Secret12!"))));
        QVERIFY2(!signedIn.threw, qPrintable(signedIn.what));
        const std::optional<QString> token = QCoro::waitFor(_account.auth->getToken());
        QVERIFY(token && !token->isEmpty());

        // Two cloud projects of the new user, one a 360 project.
        Json seed = Json::object();
        seed["email"] = "new.user@zorv.local";
        seed["projects"] = Json::array({Json{{"name", "Garden"}, {"created_at", "2024-05-01 12:00:00"}},
                                        Json{{"name", "Hall 360"}, {"type", "360"}}});
        const Json ids = _account.api.control("POST", QStringLiteral("cloud_projects"), seed).value("ids", Json::array());
        QCOMPARE(ids.size(), size_t(2));

        // The library's start: guard, load, sync. Its cards show the cloud thumbnails.
        auto &services = ServiceContainer::instance();
        services.emplace<CloudThumbnailController>(std::make_shared<StudioCloudApi>());
        QTemporaryDir productFolder;
        AppDatabase database(productFolder.path());
        const RegistryScope scope;
        services.emplace<ProjectDatabaseController>(&database);
        MainMyProjectController *library = attachProjectLibrary(services, {}, std::make_shared<StudioLibraryCloud>());
        wireCloudIntoLibrary(services, library);
        QCoro::waitFor(library->startTask());
        auto *registry = services.find<ProjectDatabaseController>();
        QStringList cloudPaths;
        for (const Project &p : registry->projects()) {
            if (p.isCloud())
                cloudPaths << p.path;
        }
        cloudPaths.sort();
        QStringList expected{QStringLiteral("cloud://") + toQt(ids[0].get<std::string>()),
                             QStringLiteral("cloud://") + toQt(ids[1].get<std::string>())};
        expected.sort();
        QCOMPARE(cloudPaths, expected);
        ProjectCardModel *cards = library->projects();
        QStringList thumbnails;
        for (int row = 0; row < cards->count(); ++row) {
            if (cards->data(cards->index(row), ProjectCardModel::IsCloudRole).toBool())
                thumbnails << cards->data(cards->index(row), ProjectCardModel::ThumbnailRole).toString();
        }
        QCOMPARE(thumbnails.size(), 2);
        for (const QString &url : thumbnails)
            QVERIFY2(url.startsWith(_account.api.url(QStringLiteral("/media/thumbs/"))), qPrintable(url));

        // The pictures go through the disk cache: the second read comes from it.
        QTemporaryDir cacheDir;
        CachedImageNetworkFactory imageNetwork(cacheDir.path());
        std::unique_ptr<QNetworkAccessManager> network(imageNetwork.create(nullptr));
        for (int round = 0; round < 2; ++round) {
            QNetworkRequest request{QUrl(thumbnails.first())};
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
            QNetworkReply *reply = network->get(request);
            QTRY_VERIFY(reply->isFinished());
            QVERIFY(reply->readAll().startsWith("\x89PNG"));
            QCOMPARE(reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool(), round == 1);
            reply->deleteLater();
        }

        // The cloud page of the first project, in the web view, scripted to use the bridge.
        const QString origin = _account.api.url();
        QTemporaryDir downloads;
        const QString savedPath = downloads.filePath(QStringLiteral("cloud/garden.ply"));
        Json script = Json::array();
        script.push_back(call("getAuthToken"));
        script.push_back(call("saveDownloadedFile",
                              Json{{"fileId", "file-1"}, {"defaultName", "garden.ply"},
                                   {"downloadUrl", toStd(_account.api.url(QStringLiteral("/media/models/garden.ply")))}}));
        script.push_back(call("openModelViewer", Json{{"fileId", "file-1"}}));
        script.push_back(call("jumpToHostRoute", Json{{"route", "/log_manager"}}));
        script.push_back(call("openModelViewer", Json{{"filePath", "/etc/hostname"}}));
        _account.api.control("POST", QStringLiteral("page_script"), script);

        auto studio = std::make_shared<RecordingStudio>();
        studio->viewOrigin = origin;  // the studio's setting, here the stand-in
        studio->servedOrigin = origin;
        CloudProjectDependencies deps;
        deps.session = studio;
        deps.studio = studio;
        deps.bridge.preferences = _account.preferences.get();
        deps.bridge.allowLoopbackHttp = true;
        CloudProjectController controller(deps, {{QStringLiteral("projectId"), toQt(ids[0].get<std::string>())},
                                                 {QStringLiteral("projectName"), QStringLiteral("Garden")}});
        connect(&controller, &CloudProjectController::pageUrlChanged, &controller,
                [studio] { studio->pageComposed = true; });
        connect(&controller, &CloudProjectController::saveDialogRequested, &controller,
                [&controller, savedPath](int id, const QString &, const QString &suggested) {
                    QCOMPARE(suggested, QStringLiteral("garden.ply"));
                    controller.answerSaveDialog(id, QUrl::fromLocalFile(savedPath));
                });
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/CloudProjectScreen.qml"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}),
                 qPrintable(screen.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(pageResults(_account.api).size() == 5, kPageTimeoutMs);
        QVERIFY(!controller.job()->running());
        QCOMPARE(controller.currentUrl().path(), QStringLiteral("/projects/") + toQt(ids[0].get<std::string>()));
        screen.grab(QStringLiteral("cloud_page"));

        const QList<Json> results = pageResults(_account.api);
        QCOMPARE(replyText(results[0], "token"), *token);
        QVERIFY2(replyOk(results[1]), qPrintable(replyText(results[1], "error")));
        QCOMPARE(replyText(results[1], "localPath"), savedPath);
        QVERIFY(replyOk(results[2]));
        QCOMPARE(replyText(results[3], "error"), QStringLiteral("route_not_allowed"));
        QCOMPARE(replyText(results[4], "error"), QStringLiteral("not_a_saved_file"));
        QTRY_COMPARE(studio->viewers, QStringList{savedPath});
        QVERIFY(studio->routes.isEmpty());

        // The viewer serves the saved model from its own loopback file server.
        ViewerPageController viewer(QFileInfo(savedPath).absolutePath(), QFileInfo(savedPath).fileName(), QwilService::instance(), testCommands(),
                                    /*studio=*/nullptr);
        viewer.startFileServer();
        const PlainReply served = plainRequest("GET", viewer.resultUrl());
        QFile saved(savedPath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(served.status, 200);
        QCOMPARE(served.body, saved.readAll());
    }

    // The web view shows a page of another origin: every call is refused, no token leaves, no
    // save dialog opens, no route opens and no file is shown.
    void pageOfAnotherOriginGetsNothing()
    {
        _account.storeDemoSession();
        _hostile.reset();
        Json script = Json::array();
        script.push_back(call("getAuthToken"));
        script.push_back(call("jumpToHostRoute", Json{{"route", "/new_project"}}));
        script.push_back(call("saveDownloadedFile", Json{{"downloadUrl", "https://example.com/x.ply"}}));
        script.push_back(call("openModelViewer", Json{{"filePath", "/etc/hostname"}}));
        _hostile.control("POST", QStringLiteral("page_script"), script);

        const QString genuine = _account.api.url();
        const QString hostile = _hostile.url();
        int dialogs = 0;
        auto studio = std::make_shared<RecordingStudio>();
        studio->viewOrigin = hostile;     // what the view loads
        studio->servedOrigin = genuine;  // what the bridge serves
        CloudProjectDependencies deps;
        deps.session = studio;
        deps.studio = studio;
        deps.bridge.preferences = _account.preferences.get();
        CloudProjectController controller(deps, {{QStringLiteral("projectId"), QStringLiteral("abc")}});
        connect(&controller, &CloudProjectController::pageUrlChanged, &controller,
                [studio] { studio->pageComposed = true; });
        connect(&controller, &CloudProjectController::saveDialogRequested, &controller, [&dialogs] { ++dialogs; });
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/CloudProjectScreen.qml"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}),
                 qPrintable(screen.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(pageResults(_hostile).size() == 4, kPageTimeoutMs);
        for (const Json &result : pageResults(_hostile)) {
            QVERIFY(!replyOk(result));
            QCOMPARE(replyText(result, "error"), QStringLiteral("origin_not_allowed"));
            QVERIFY(!result.value("reply", Json::object()).contains("token"));
        }
        QCoreApplication::processEvents();
        QCOMPARE(dialogs, 0);
        QVERIFY(studio->viewers.isEmpty());
        QVERIFY(studio->routes.isEmpty());
    }

    // The two hooks the shell fills: the account's sign-out deletes the registry's cloud rows and
    // empties the thumbnails; the menu's clear-cloud-cache removes the download map.
    void signOutAndClearCacheHooks()
    {
        auto &services = ServiceContainer::instance();
        auto *thumbnails = services.emplace<CloudThumbnailController>(std::make_shared<StudioCloudApi>());
        QTemporaryDir productFolder;
        AppDatabase database(productFolder.path());
        const RegistryScope scope;
        auto *registry = services.emplace<ProjectDatabaseController>(&database);
        QCoro::waitFor(registry->loadProjects());
        ProjectDatabaseController::AddOptions options;
        QVERIFY(QCoro::waitFor(registry->addProject(QStringLiteral("Cloud"), QStringLiteral("cloud://c1"), options)).error.isEmpty());
        QVERIFY(QCoro::waitFor(registry->addProject(QStringLiteral("Local"), _account.profile->path(QStringLiteral("local")), options))
                    .error.isEmpty());
        thumbnails->seedAll({{QStringLiteral("c1"), QStringLiteral("https://x/c1.png")}});

        StudioAccountSignOutHooks hooks;
        QCoro::waitFor(hooks.deleteCloudProjects());
        hooks.clearCloudThumbnails();
        QCOMPARE(registry->projects().size(), 1);
        QVERIFY(!registry->projects().first().isCloud());
        QCOMPARE(thumbnails->size(), 0);

        registerCloudServices(services);
        CloudActions *shell = services.find<CloudActions>();
        QVERIFY(shell);
        PreferencesStore::instance().setString(QStringLiteral("cloud_download_cache_v1"), QStringLiteral("{}"));
        QVERIFY(shell->clearCloudDownloadCache());
        QVERIFY(!PreferencesStore::instance().contains(QStringLiteral("cloud_download_cache_v1")));
        QVERIFY(!shell->clearCloudDownloadCache());
        thumbnails->seedAll({{QStringLiteral("c2"), std::nullopt}});
        QVERIFY(shell->clearCloudThumbnails());
        QCOMPARE(thumbnails->size(), 0);
        QVERIFY(shell->clearCloudThumbnails());  // a registered controller counts, empty or not
    }
};

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TstCloudStudio test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cloud_studio.moc"
