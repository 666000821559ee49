#include "core/navigator.h"
#include "shell/routes.h"
#include "core/service_container.h"

#include <QSignalSpy>
#include <QTest>

using namespace zorv;

namespace {

struct ScreenController {
    explicit ScreenController(int *alive)
        : alive(alive)
    {
        ++*alive;
    }
    ~ScreenController() { --*alive; }
    int *alive;
};

} // namespace

class TstNavigator : public QObject
{
    Q_OBJECT

private slots:
    void everyRouteOfTheStudioExists()
    {
        ServiceContainer services;
        Navigator navigator;
        registerRoutes(navigator, services);
        QCOMPARE(navigator.routeNames(),
                 QStringList({"/", "/login", "/survey", "/new_project", "/project", "/my_page", "/cloud_project",
                              "/cloud_model_viewer", "/new_survey", "/settings", "/log_manager", "/video_extractor"}));
    }

    void argumentsReachThePage()
    {
        Navigator navigator;
        // Every route of the studio has its screen now; one without shows the "not built" page.
        Navigator::Route later;
        later.name = QStringLiteral("/cloud_project");
        navigator.addRoute(std::move(later));
        QSignalSpy spy(&navigator, &Navigator::stackRequest);
        const QVariantMap args{{"projectPath", "/p/a b"}, {"projectId", 7}, {"is360", true}};
        QVERIFY(navigator.pushNamed("/cloud_project", args));
        QCOMPARE(spy.count(), 1);
        const QVariantMap props = spy.at(0).at(2).toMap();
        QCOMPARE(props.value("routeArguments").toMap(), args);
        QCOMPARE(props.value("routeName").toString(), QStringLiteral("/cloud_project"));
        QCOMPARE(spy.at(0).at(1).toUrl(), Navigator::notBuiltPage());
        QCOMPARE(navigator.currentArguments(), args);
        QVERIFY(!navigator.pushNamed("/nowhere"));
        QCOMPARE(navigator.depth(), 1);
    }

    // A built page gets only what its route hands it: the root view would refuse a property the
    // page does not declare.
    void aBuiltPageGetsOnlyItsRoutesProperties()
    {
        Navigator navigator;
        navigator.addRoute({"/page", QUrl("qrc:/page.qml"),
                            [](const QVariantMap &args) {
                                return QVariantMap{{"projectId", args.value("projectId")}};
                            },
                            {}});
        QSignalSpy spy(&navigator, &Navigator::stackRequest);
        QVERIFY(navigator.pushNamed("/page", {{"projectId", 7}, {"is360", true}}));
        QCOMPARE(spy.at(0).at(2).toMap(), (QVariantMap{{"projectId", 7}}));
    }

    void screenScopeControllersLiveWhileTheRouteIsOpen()
    {
        ServiceContainer services;
        Navigator navigator;
        int alive = 0;
        navigator.addRoute({"/", {}, {}, {}});
        navigator.addRoute({"/project", {},
                            [&alive, &services](const QVariantMap &) {
                                services.emplace<ScreenController>(&alive);
                                return QVariantMap{};
                            },
                            [&services] { services.remove<ScreenController>(); }});
        navigator.pushNamed("/");
        navigator.pushNamed("/project");
        QCOMPARE(alive, 1);
        QVERIFY(services.find<ScreenController>());
        QVERIFY(navigator.pop());
        QCOMPARE(alive, 0);
        QVERIFY(!navigator.pop());  // the first route stays

        navigator.pushNamed("/project");
        navigator.replaceAllNamed("/");
        QCOMPARE(alive, 0);
        QCOMPARE(navigator.stackNames(), QStringList{"/"});
    }

    void replaceKeepsDepth()
    {
        ServiceContainer services;
        Navigator navigator;
        registerRoutes(navigator, services);
        navigator.pushNamed("/");
        navigator.replaceNamed("/login");
        QCOMPARE(navigator.stackNames(), QStringList{"/login"});
        navigator.pushNamed("/survey");
        navigator.replaceAllNamed("/new_project");
        QCOMPARE(navigator.stackNames(), QStringList{"/new_project"});
    }
};

QTEST_GUILESS_MAIN(TstNavigator)
#include "tst_navigator.moc"
