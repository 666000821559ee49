#include "core/navigator.h"
#include "shell/routes.h"
#include "core/service_container.h"

#include <QPointer>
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

    // A page built ahead of its route is shown once, for its own page only; the navigator keeps
    // it from then on, since its maker goes with the operation that shows it.
    void aPageMadeAheadIsTakenOnceForItsOwnPage_data()
    {
        QTest::addColumn<QString>("asked");       // the page the view builds
        QTest::addColumn<bool>("makerGoesFirst");  // the offered item is gone before it is asked for
        QTest::addColumn<bool>("taken");
        QTest::addRow("its own page") << "qrc:/login.qml" << false << true;
        QTest::addRow("another page is built as usual") << "qrc:/survey.qml" << false << false;
        QTest::addRow("an empty page") << "" << false << false;
        QTest::addRow("an offer whose page went is withdrawn") << "qrc:/login.qml" << true << false;
    }

    void aPageMadeAheadIsTakenOnceForItsOwnPage()
    {
        QFETCH(QString, asked);
        QFETCH(bool, makerGoesFirst);
        QFETCH(bool, taken);
        Navigator navigator;
        auto maker = std::make_unique<QObject>();
        QPointer<QObject> made = new QObject(maker.get());
        navigator.offerPageMadeAhead(QUrl("qrc:/login.qml"), made);
        if (makerGoesFirst)
            maker.reset();
        QObject *shown = navigator.takePageMadeAhead(QUrl(asked));
        QCOMPARE(shown != nullptr, taken);
        if (!taken) {
            QVERIFY(!shown);
            return;
        }
        QCOMPARE(shown, made.data());
        QVERIFY(!navigator.takePageMadeAhead(QUrl(asked)));  // shown once
        maker.reset();
        QVERIFY2(made, "the maker took the shown page with it");
        QCOMPARE(made->parent(), &navigator);
    }

    // A taken page leaves as a built one does: the view lets it go, the navigator deletes it, and
    // its route's controller goes only after it.
    void aTakenPageGoesWhenItLeavesTheView()
    {
        Navigator navigator;
        QPointer<QObject> controller;
        navigator.addRoute({"/", QUrl("qrc:/start.qml"), {}, {}});
        navigator.addRoute({"/login", QUrl("qrc:/login.qml"),
                            [&controller](const QVariantMap &) {
                                controller = new QObject;
                                return QVariantMap{};
                            },
                            [&navigator, &controller] { navigator.deleteAfterLeavingPages(controller); }});
        navigator.addRoute({"/new_project", QUrl("qrc:/main.qml"), {}, {}});
        // The view: shows what it is offered, and reports the page it takes off.
        QList<QObject *> onView;
        QList<QObject *> shownMadeAhead;
        connect(&navigator, &Navigator::stackRequest, this,
                [&](Navigator::Operation, const QUrl &page, const QVariantMap &) {
                    navigator.pagesLeaving(onView);
                    QObject *made = navigator.takePageMadeAhead(page);
                    if (made)
                        shownMadeAhead.append(made);
                    onView = {made ? made : new QObject(this)};
                });
        QVERIFY(navigator.pushNamed("/"));
        auto made = new QObject(onView.first());
        QPointer<QObject> page(made);
        navigator.offerPageMadeAhead(QUrl("qrc:/login.qml"), made);
        auto *startPage = onView.first();
        QVERIFY(navigator.replaceNamed("/login"));
        QCOMPARE(shownMadeAhead, QList<QObject *>{made});
        delete startPage;  // the start page goes; the page it made stays on the view
        QVERIFY(page);
        QVERIFY(controller);

        bool controllerOutlivedPage = false;
        connect(made, &QObject::destroyed, this, [&] { controllerOutlivedPage = !controller.isNull(); });
        QVERIFY(navigator.replaceNamed("/new_project"));
        QVERIFY(page);  // not at once: the view may still hold it within this turn
        QTRY_VERIFY(!page);
        QVERIFY(controllerOutlivedPage);
        QTRY_VERIFY(!controller);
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
