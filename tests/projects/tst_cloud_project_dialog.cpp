#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTask>

#include "account_fixture.h"
#include "project_session_doubles.h"
#include "account/content_repositories.h"
#include "projects/main_my_project_controller.h"
#include "shell/project_session_wiring.h"
#include "core/translations.h"
#include "core/platform_paths.h"
#include "core/service_container.h"

using namespace zorv;

// The cloud project dialog's controller against the account and studio API stand-in: the
// request it sends, what it registers, and the message of every failure the dialog shows.
class TestCloudProjectDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void createsOnTheServerAndRegisters_data();
    void createsOnTheServerAndRegisters();
    void failuresKeepTheRegistryUnchanged_data();
    void failuresKeepTheRegistryUnchanged();
    void withoutSessionNothingIsSent();
    void expiredTokenIsRenewedOnce();

private:
    // Members are destroyed in reverse order of declaration, so the services go before the
    // database whose address the registry was given. Keep database above services.
    struct Screen {
        // The path is read each time a Screen is built, so it follows the profile folder in force
        // at that moment.
        AppDatabase database{PlatformPaths::userProfile() + QStringLiteral("/Zorv")};
        ServiceContainer services;
        MainMyProjectController *controller = nullptr;
        ProjectDatabaseController *registry = nullptr;
        QStringList events;
    };
    std::unique_ptr<Screen> open();

    test::AccountFixture _fx;
};

std::unique_ptr<TestCloudProjectDialog::Screen> TestCloudProjectDialog::open()
{
    // The Screen lives on the heap because its address must not change: the registry is given a
    // pointer to its database, and the analytics callback writes to its events. Returning the
    // unique_ptr moves only the pointer, so both stay valid for as long as the caller keeps the
    // result.
    auto screen = std::make_unique<Screen>();
    screen->registry = screen->services.emplace<ProjectDatabaseController>(&screen->database);
    // The screen's own registration: the studio API adapter comes with it.
    Screen *raw = screen.get();
    Analytics analytics;  // each event goes to both services; one side is enough to count them
    analytics.amplitudeEvent = [raw](const QString &name, const QVariantMap &) { raw->events << name; };
    screen->controller = attachProjectLibrary(screen->services, analytics);
    return screen;
}

void TestCloudProjectDialog::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions, so they can all count on a
    // started server.
    QVERIFY(_fx.startServer());
}

void TestCloudProjectDialog::init()
{
    _fx.setUpSession();
    // The shell's wiring: the studio API sends and renews the session's token.
    StudioApiService::instance()->setTokenSource(_fx.auth);
}

void TestCloudProjectDialog::cleanup()
{
    // The service instance is shared by all tests in the process, so it lets go of the token
    // source before the session behind it is torn down.
    StudioApiService::instance()->setTokenSource(nullptr);
    _fx.tearDownSession();
}

// Each row gives the dialog's input and what must come of it, both in the request and in the
// registry row. The flag picks the type sent: false becomes DEFAULT, true becomes 360.
void TestCloudProjectDialog::createsOnTheServerAndRegisters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("is360");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addRow("standard project") << QStringLiteral("Harbour Crane") << false << QStringLiteral("Harbour Crane")
                                      << QStringLiteral("DEFAULT");
    // Two spaces before and one after are typed, and neither the server nor the registry may see
    // them.
    QTest::addRow("360 project, name trimmed") << QStringLiteral("  Temple Yard ") << true << QStringLiteral("Temple Yard")
                                               << QStringLiteral("360");
}

void TestCloudProjectDialog::createsOnTheServerAndRegisters()
{
    QFETCH(QString, typed);
    QFETCH(bool, is360);
    QFETCH(QString, name);
    QFETCH(QString, type);
    _fx.storeDemoSession();
    auto screen = open();
    // The spies exist before the task starts, since QSignalSpy records only what is emitted after
    // its construction. The finished spy also serves the second attempt at the end.
    QSignalSpy created(screen->controller, &MainMyProjectController::cloudProjectCreated);
    QSignalSpy finished(screen->controller->cloudCreateJob(), &JobState::finished);

    QVERIFY(QCoro::waitFor(screen->controller->createCloudProjectTask(typed, is360)));
    QCOMPARE(test::failureMessages(finished).count(), 0);
    QCOMPARE(created.count(), 1);
    QVERIFY(!screen->controller->cloudCreateJob()->running());

    const QList<Json> sent = _fx.api.requests(QStringLiteral("POST"), QStringLiteral("/studio/projects"));
    // A failed QCOMPARE leaves the test function, so first() below is reached only when the list
    // holds one request.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(toQt(sent.first()["body"]["name"].get<std::string>()), name);
    QCOMPARE(toQt(sent.first()["body"]["type"].get<std::string>()), type);
    // rfind with position 0 can match only at the very start, which makes it a prefix test. A
    // missing header yields the empty default and fails the check.
    QVERIFY(sent.first()["headers"].value("authorization", "").rfind("Bearer ", 0) == 0);

    // The row points at the project the server made.
    QCOMPARE(screen->registry->projects().size(), 1);
    const Project row = screen->registry->projects().first();
    QCOMPARE(row.name, name);
    // The server chooses the rest of the id, so only its prefix can be compared.
    QVERIFY2(row.path.startsWith(QStringLiteral("cloud://prj_")), qPrintable(row.path));
    QCOMPARE(row.is360Panorama, is360);
    // This flag stays false for the 360 project too; only is360Panorama follows the dialog's
    // choice.
    QVERIFY(!row.is360V2Pipeline);
    QVERIFY(screen->events.contains(QStringLiteral("create_cloud_project")));

    // The same name again is refused locally, before any request.
    QVERIFY(!QCoro::waitFor(screen->controller->createCloudProjectTask(name, !is360)));
    QCOMPARE(test::failureMessages(finished).last(), Translations::text(QStringLiteral("project_already_exists")));
    QCOMPARE(_fx.api.requests(QStringLiteral("POST"), QStringLiteral("/studio/projects")).size(), 1);
}

void TestCloudProjectDialog::failuresKeepTheRegistryUnchanged_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QString>("error");
    QTest::addRow("server error with its message")
        << QStringLiteral("Bridge")
        << QByteArray(R"({"method":"POST","path":"/studio/projects","http":500,"body":{"status":500,"message":"INTERNAL"}})")
        << QStringLiteral("INTERNAL (500)");
    // A 201 status alone does not count as success: without project_id in the result there is
    // nothing a registry row could point at.
    QTest::addRow("created without an id")
        << QStringLiteral("Bridge")
        << QByteArray(R"({"method":"POST","path":"/studio/projects","http":201,"body":{"status":201,"message":"CREATED","result":{"other":1}}})")
        << QStringLiteral("missing project_id");
    // The key is present but holds an array, and this is reported differently from a missing key.
    QTest::addRow("id that is not text")
        << QStringLiteral("Bridge")
        << QByteArray(R"({"method":"POST","path":"/studio/projects","http":201,"body":{"status":201,"message":"CREATED","result":{"project_id":["x"]}}})")
        << QStringLiteral("project_id is not text");
    // The network layer may send the request again on a dropped connection: every try drops.
    QTest::addRow("connection dropped") << QStringLiteral("Bridge")
                                        << QByteArray(R"({"method":"POST","path":"/studio/projects","drop":true,"times":5})")
                                        << Translations::text(QStringLiteral("error_network"));
}

void TestCloudProjectDialog::failuresKeepTheRegistryUnchanged()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, rule);
    QFETCH(QString, error);
    _fx.storeDemoSession();
    // value() takes the parsed result as it is, so every rule in the table has to be valid JSON.
    _fx.api.script(parseJson(rule).value());
    auto screen = open();
    QSignalSpy finished(screen->controller->cloudCreateJob(), &JobState::finished);

    QVERIFY(!QCoro::waitFor(screen->controller->createCloudProjectTask(typed, false)));
    QVERIFY(!screen->controller->cloudCreateJob()->running());
    // One attempt reports one failure, even in the row where the connection drops on several
    // tries.
    QCOMPARE(test::failureMessages(finished).count(), 1);
    // The detail fills the placeholder "e" of the translated sentence, so the expected text is
    // built the same way and holds in any language.
    QCOMPARE(test::failureMessages(finished).first(),
             Translations::text(QStringLiteral("failed_to_create_project"), {{QStringLiteral("e"), error}}));
    QVERIFY(screen->registry->projects().isEmpty());
    QVERIFY(!screen->events.contains(QStringLiteral("create_cloud_project")));
}

// storeDemoSession() is left out on purpose. The 401 in the expected message is therefore made on
// the client side, as the server has recorded no POST.
void TestCloudProjectDialog::withoutSessionNothingIsSent()
{
    auto screen = open();
    QSignalSpy finished(screen->controller->cloudCreateJob(), &JobState::finished);
    QVERIFY(!QCoro::waitFor(screen->controller->createCloudProjectTask(QStringLiteral("Bridge"), false)));
    QCOMPARE(test::failureMessages(finished).count(), 1);
    QCOMPARE(test::failureMessages(finished).first(),
             Translations::text(QStringLiteral("failed_to_create_project"),
                                {{QStringLiteral("e"), QStringLiteral("no_auth_token (401)")}}));
    QVERIFY(_fx.api.requests(QStringLiteral("POST"), QStringLiteral("/studio/projects")).isEmpty());
    QVERIFY(screen->registry->projects().isEmpty());
}

void TestCloudProjectDialog::expiredTokenIsRenewedOnce()
{
    _fx.storeDemoSession();
    _fx.api.control("POST", QStringLiteral("expire"), Json::object());
    auto screen = open();
    QVERIFY(QCoro::waitFor(screen->controller->createCloudProjectTask(QStringLiteral("Night Market"), false)));
    // The first attempt met the expired token; the repeat after the renewal made the project.
    QCOMPARE(_fx.api.requests(QStringLiteral("POST"), QStringLiteral("/studio/projects")).size(), 2);
    // Two requests were sent, yet only one row may appear: the refused attempt leaves nothing
    // behind.
    QCOMPARE(screen->registry->projects().size(), 1);
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestCloudProjectDialog)
#include "tst_cloud_project_dialog.moc"
