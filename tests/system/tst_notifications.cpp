/*
 * Checks that the notification service registers with the system once, numbers what it sends and
 * copes with refusals. Most tests hand it a recording backend and drive its coroutines to the end
 * with QCoro::waitFor, then read what the backend was asked. The last two use the freedesktop
 * backend instead, first with a connection that is not open, then against a small notification
 * server on the session bus. Registration happens on the first show, and its answer holds for the
 * life of the service.
 */
#include "system/desktop_notification_service.h"

#include <QCoro/QCoroTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <chrono>

using namespace zorv;
using namespace std::chrono_literals;

namespace {

// Records what the service asks of the system.
class FakeBackend final : public NotificationBackend
{
public:
    struct Shown {
        quint32 number;
        QString title;
        QString body;
    };

    bool acceptInitialization = true;
    bool acceptShow = true;
    // Makes initialize suspend, so that another show can arrive while the first registration is
    // still pending.
    bool slowInitialization = false;
    int initializeCalls = 0;
    NotificationIdentity identity;
    QList<Shown> shown;

    QCoro::Task<bool> initialize(NotificationIdentity id) override
    {
        // Counted before the sleep, so a second registration started during the wait would be seen
        // as 2.
        ++initializeCalls;
        identity = id;
        if (slowInitialization)
            co_await QCoro::sleepFor(30ms);
        co_return acceptInitialization;
    }

    QCoro::Task<bool> show(quint32 number, QString title, QString body) override
    {
        // Recorded before the answer is given, so refused notifications are listed in shown as
        // well.
        shown.append({number, title, body});
        co_return acceptShow;
    }
};

// A notification server on its own bus connection, as a desktop runs one.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;

public slots:
    // QtDBus sends the return value and the non-const reference parameters back as the reply's
    // output arguments, in this order.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

    // QtDBus picks the slot by name and parameter types, so replacesId and appIcon must stay in
    // the signature although they are not recorded.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        calls.append({appName, summary, body, actions, hints, timeout});
        // The size is taken after the append, so the first notification gets id 1 and zero is not
        // handed out.
        return uint(calls.size());
    }
};

} // namespace

// Tests of the service build a new one each time, because the registration answer sticks to the
// instance and would carry over to the next test.
class TstNotifications : public QObject
{
    Q_OBJECT

private slots:
    void consecutiveNumbersAndOneInitialisation()
    {
        auto backend = std::make_unique<FakeBackend>();
        // The pointer is taken before the move, which leaves backend null. It may be used only
        // while the service holds the fake.
        FakeBackend *fake = backend.get();
        DesktopNotificationService service(std::move(backend));
        // The optional has three states: empty before the first show, then true or false once the
        // system has answered.
        QVERIFY(!service.initialized().has_value());
        for (int i = 0; i < 3; ++i)
            QCoro::waitFor(service.show(QStringLiteral("Job %1").arg(i), QStringLiteral("done")));
        QCOMPARE(fake->initializeCalls, 1);
        QCOMPARE(fake->identity.applicationName, QStringLiteral("ZORV Studio"));
        QCOMPARE(fake->identity.applicationUserModelId, QStringLiteral("vux.DavaRezuva.Desktop"));
        QCOMPARE(fake->identity.activatorGuid, QStringLiteral("3d0f0c4b-72e9-2a4f-6c2a-3e5d7e6f6c76"));
        QCOMPARE(fake->shown.size(), 3);
        // Numbers are compared with their neighbour, so the value the service starts counting from
        // is left open.
        QCOMPARE(fake->shown[1].number, fake->shown[0].number + 1);
        QCOMPARE(fake->shown[2].number, fake->shown[1].number + 1);
        QCOMPARE(fake->shown[2].title, QStringLiteral("Job 2"));
        QCOMPARE(service.initialized(), std::optional<bool>(true));
    }

    void aRefusedRegistrationDisablesNotificationsForTheRun()
    {
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        fake->acceptInitialization = false;
        DesktopNotificationService service(std::move(backend));
        QCoro::waitFor(service.show(QStringLiteral("a"), QStringLiteral("b")));
        fake->acceptInitialization = true;  // the system would say yes now; the answer is kept
        QCoro::waitFor(service.show(QStringLiteral("c"), QStringLiteral("d")));
        QCOMPARE(fake->initializeCalls, 1);
        // Neither title reaches the backend: the show that triggered the registration is dropped
        // too, once the answer is false.
        QVERIFY(fake->shown.isEmpty());
        QCOMPARE(service.initialized(), std::optional<bool>(false));
    }

    void callsDuringTheFirstInitialisationShareIt()
    {
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        fake->slowInitialization = true;
        DesktopNotificationService service(std::move(backend));
        // QCoro tasks start running when called. The first show goes as far as the backend's 30 ms
        // sleep, and the second is made before that sleep ends. Waiting on the first before
        // creating the second would remove the overlap this test is about.
        auto first = service.show(QStringLiteral("first"), QString());
        auto second = service.show(QStringLiteral("second"), QString());
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QCOMPARE(fake->initializeCalls, 1);
        QCOMPARE(fake->shown.size(), 2);
        QCOMPARE(fake->shown[1].number, fake->shown[0].number + 1);
    }

    void aRefusedNotificationIsNotTheCallersProblem()
    {
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        fake->acceptShow = false;
        DesktopNotificationService service(std::move(backend));
        QCoro::waitFor(service.show(QStringLiteral("a"), QString()));
        QCoro::waitFor(service.show(QStringLiteral("b"), QString()));
        QCOMPARE(fake->shown.size(), 2);  // still tried: only a failed registration stops them
        // A refused notification still uses up its number, so the next one is one higher.
        QCOMPARE(fake->shown[1].number, fake->shown[0].number + 1);
    }

    void noBusMeansNoNotifications()
    {
        // No connection was opened under this name, so the handle is a disconnected one.
        // Initialization has to answer false.
        FreedesktopNotificationBackend backend(QDBusConnection(QStringLiteral("not-connected")));
        QVERIFY(!QCoro::waitFor(backend.initialize(NotificationIdentity::studio())));
    }

    void freedesktopServerReceivesPlainNotifications()
    {
        // Runs on the private session bus that CTest starts with dbus-run-session.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        // The server gets a named connection of its own, apart from the one sessionBus() returns,
        // so calls to it travel over the bus.
        QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server"));
        FakeNotificationServer fake;
        // The object is registered before the name is claimed, so whoever finds the name also
        // finds the object. ExportAllSlots is what makes the two slots callable.
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots));
        if (!server.registerService(QStringLiteral("org.freedesktop.Notifications")))
            QSKIP("another notification server owns the name on this bus");

        DesktopNotificationService service(std::make_unique<FreedesktopNotificationBackend>());
        QCoro::waitFor(service.show(QStringLiteral("Modeling finished"), QStringLiteral("garden")));
        QCoro::waitFor(service.show(QStringLiteral("Modeling failed"), QStringLiteral("street")));
        QCOMPARE(service.initialized(), std::optional<bool>(true));
        // Incoming calls are delivered by this thread's event loop, so the check keeps that loop
        // running until both have arrived.
        QTRY_COMPARE(fake.calls.size(), 2);
        QCOMPARE(fake.calls[0].appName, QStringLiteral("ZORV Studio"));
        QCOMPARE(fake.calls[0].summary, QStringLiteral("Modeling finished"));
        QCOMPARE(fake.calls[0].body, QStringLiteral("garden"));
        QVERIFY(fake.calls[0].actions.isEmpty());
        // In the notification protocol, -1 leaves the display time to the server.
        QCOMPARE(fake.calls[0].timeout, -1);
        QCOMPARE(fake.calls[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("vux.DavaRezuva.Desktop"));
        // The service's own number travels as a hint, apart from the id that Notify returns. Again
        // only the step of one is fixed.
        QCOMPARE(fake.calls[1].hints.value(QStringLiteral("x-zorv-number")).toUInt(),
                 fake.calls[0].hints.value(QStringLiteral("x-zorv-number")).toUInt() + 1);

        // Qt keeps a named connection open after the local handle is gone, so the name is released
        // and the connection closed by hand.
        server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
    }
};

// The guiless main creates a QCoreApplication, which supplies the event loop for timers and D-Bus
// without needing a display.
QTEST_GUILESS_MAIN(TstNotifications)
#include "tst_notifications.moc"
