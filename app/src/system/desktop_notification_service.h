#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroQmlTask>
#include <QDBusConnection>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>
#include <optional>

namespace zorv {

// Who the studio is to the system's notification service.
struct NotificationIdentity {
    QString applicationName;      // "ZORV Studio"
    QString applicationUserModelId;  // "vux.DavaRezuva.Desktop"; the desktop entry on Linux
    QString activatorGuid;        // Windows' toast activator; unused on Linux

    [[nodiscard]] static NotificationIdentity studio();
};

// The system side of desktop notifications. Both calls complete on the UI thread.
class NotificationBackend
{
public:
    virtual ~NotificationBackend() = default;
    // True when notifications can be shown for the rest of the run.
    virtual QCoro::Task<bool> initialize(NotificationIdentity identity) = 0;
    // Shows a plain notification (no actions, images, inputs or progress) numbered `number`.
    // Returns whether the system took it; callers ignore the answer.
    virtual QCoro::Task<bool> show(quint32 number, QString title, QString body) = 0;
};

// Notifications over D-Bus ("org.freedesktop.Notifications" on the session bus). Initialising
// asks the server for its information: without a server there are no notifications.
class FreedesktopNotificationBackend final : public NotificationBackend
{
public:
    explicit FreedesktopNotificationBackend(QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<bool> initialize(NotificationIdentity identity) override;
    QCoro::Task<bool> show(quint32 number, QString title, QString body) override;

private:
    QDBusConnection _bus;
    NotificationIdentity _identity;
};

// Operating-system toasts with a title and a body. The backend is initialised on the first
// `show`; its answer holds for the process: after a failure no notification is shown again.
// Notifications carry consecutive numbers. Clicking one does nothing in the studio.
class DesktopNotificationService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit DesktopNotificationService(std::unique_ptr<NotificationBackend> backend, QObject *parent = nullptr);
    ~DesktopNotificationService() override;

    // The process-wide service on the freedesktop backend, made on first use.
    static DesktopNotificationService &instance();
    static DesktopNotificationService *create(QQmlEngine *, QJSEngine *);

    // Completes when the notification has been handed to the system or dropped; never fails.
    QCoro::Task<> show(QString title, QString body);
    Q_INVOKABLE QCoro::QmlTask notify(const QString &title, const QString &body);

    // None before the first `show` has initialised the backend, then its answer.
    [[nodiscard]] std::optional<bool> initialized() const { return _initialized; }
    // The number the next notification will carry.
    [[nodiscard]] quint32 nextNumber() const { return _nextNumber; }

signals:
    void initializationFinished();

private:
    QCoro::Task<bool> ensureInitialized();

    std::unique_ptr<NotificationBackend> _backend;
    std::optional<bool> _initialized;
    bool _initializing = false;
    quint32 _nextNumber = 1;
};

} // namespace zorv
