/*
 * Sends desktop notifications over D-Bus through coroutines. A notification first passes
 * ensureInitialized, which probes the server a single time and keeps the answer in _initialized
 * for later calls. When the answer is yes, show takes the next number and hands the text to the
 * backend, which builds the D-Bus message and waits for the reply in callAsync. Code after a wait
 * in the service checks a QPointer first, since the service may be destroyed while a reply is
 * pending.
 */
#include "system/desktop_notification_service.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
constexpr int kCallTimeoutMs = 10000;

// Both parameters are taken by value, so the coroutine frame owns them while it is suspended. A
// timeout or a D-Bus failure comes back as an error message, which is why callers test the type
// for ReplyMessage.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, kCallTimeoutMs));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

} // namespace

NotificationIdentity NotificationIdentity::studio()
{
    return {u"ZORV Studio"_s, u"vux.DavaRezuva.Desktop"_s, u"3d0f0c4b-72e9-2a4f-6c2a-3e5d7e6f6c76"_s};
}

FreedesktopNotificationBackend::FreedesktopNotificationBackend(QDBusConnection bus)
    : _bus(std::move(bus))
{
}

QCoro::Task<bool> FreedesktopNotificationBackend::initialize(NotificationIdentity identity)
{
    // Stored before the connection check because show reads the name and the desktop entry from it
    // later.
    _identity = std::move(identity);
    if (!_bus.isConnected())
        co_return false;
    const QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"GetServerInformation"_s);
    const QDBusMessage reply = co_await callAsync(_bus, request);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> FreedesktopNotificationBackend::show(quint32 number, QString title, QString body)
{
    QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Notify"_s);
    // The server numbers notifications itself; ours travels as a vendor hint.
    const QVariantMap hints{{u"desktop-entry"_s, _identity.applicationUserModelId},
                            {u"x-zorv-number"_s, QVariant::fromValue(number)}};
    // The integer types are part of the D-Bus signature, hence the casts. The 0 replaces no
    // earlier notification, the empty string and list mean no icon and no actions, and -1 leaves
    // the expiry to the server.
    request << _identity.applicationName << quint32(0) << QString() << title << body << QStringList() << hints
            << qint32(-1);
    const QDBusMessage reply = co_await callAsync(_bus, request);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

DesktopNotificationService::DesktopNotificationService(std::unique_ptr<NotificationBackend> backend, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
{
}

DesktopNotificationService::~DesktopNotificationService() = default;

DesktopNotificationService &DesktopNotificationService::instance()
{
    static auto *service = new DesktopNotificationService(std::make_unique<FreedesktopNotificationBackend>());
    return *service;
}

DesktopNotificationService *DesktopNotificationService::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would take ownership of the singleton and delete it together
    // with itself.
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

QCoro::Task<bool> DesktopNotificationService::ensureInitialized()
{
    if (_initialized)
        co_return bool(*_initialized);
    QPointer<DesktopNotificationService> self(this);
    if (_initializing) {
        // A second caller during the first initialisation shares its answer.
        co_await qCoro(this, &DesktopNotificationService::initializationFinished);
        co_return self && self->_initialized.value_or(false);
    }
    _initializing = true;
    const bool ok = co_await _backend->initialize(NotificationIdentity::studio());
    if (!self)
        co_return false;
    // Both fields are set before the signal, because waiting callers read _initialized when they
    // resume.
    _initializing = false;
    _initialized = ok;
    emit initializationFinished();
    co_return ok;
}

QCoro::Task<> DesktopNotificationService::show(QString title, QString body)
{
    QPointer<DesktopNotificationService> self(this);
    const bool ready = co_await ensureInitialized();
    if (!ready || !self)
        co_return;
    // Taken before the wait, so overlapping calls get different numbers: 1, then 2. A notification
    // dropped above uses up none.
    const quint32 number = _nextNumber++;
    co_await _backend->show(number, title, body);  // a refusal is not the caller's concern
}

QCoro::QmlTask DesktopNotificationService::notify(const QString &title, const QString &body)
{
    // The references are copied into show's value parameters, so they need not outlive this call.
    return show(title, body);
}

} // namespace zorv
