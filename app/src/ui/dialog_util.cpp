/*
 * Opens QML dialogs and turns their closing into awaitable answers. The standard dialogs build a
 * property map and go through run and runDialog to openDialog, which finds a window and engine,
 * creates the dialog and opens it. A DialogWatcher then waits for it to close or be destroyed and
 * yields the action string that the callers compare. The progress dialog is not awaited: it is
 * tracked in a static pointer, so there is one per process. The invokable methods at the end wrap
 * the same coroutines for QML.
 */
#include "ui/dialog_util.h"

#include "ui/app_colors.h"
#include "ui/dialog_host.h"
#include "core/logging.h"
#include "core/qml_screen.h"

#include <QCoro/QCoroQml>
#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// The progress dialog now showing, from its creation until it is hidden or replaced.
QPointer<QObject> s_progressDialog;

// Where a dialog without a view of its own opens (useHost).
QPointer<const DialogHost> s_host;

// An invalid colour leaves the key out altogether, so the dialog can tell "not given" from a real
// colour.
QVariantMap button(const QString &text, const QString &action, bool filled, const QColor &color = {})
{
    QVariantMap map{{u"text"_s, text}, {u"action"_s, action}, {u"filled"_s, filled}};
    if (color.isValid())
        map.insert(u"color"_s, color);
    return map;
}

// An item made in C++, such as a QQuickView's content item, may have no QML engine of its own; the
// view that shows it then supplies one. Null when neither applies, which lets openDialog turn to
// the host.
QQmlEngine *engineFor(QQuickItem *item)
{
    if (QQmlEngine *engine = qmlEngine(item))
        return engine;
    if (auto *view = qobject_cast<QQuickView *>(item->window()))
        return view->engine();
    return nullptr;
}

} // namespace

// The dialog's type is defined in QML, so its closed signal can only be connected by name.
// Watching destroyed as well makes sure a waiter is released when the window takes the dialog down
// without closing it.
DialogWatcher::DialogWatcher(QObject *dialog)
    : _dialog(dialog)
{
    connect(dialog, SIGNAL(closed()), this, SLOT(onClosed()));
    connect(dialog, &QObject::destroyed, this, &DialogWatcher::onDestroyed);
}

void DialogWatcher::onClosed()
{
    // A normal close is followed by the deferred deletion, which fires destroyed too; the flag
    // lets just the first of the two emit.
    if (std::exchange(_done, true))
        return;
    // Read while the dialog is still whole. A dialog without this property gives an empty string.
    const QString action = _dialog->property("action").toString();
    _dialog->deleteLater();
    emit finished(action);  // may resume the waiting coroutine; nothing of this object is used after
}

// The dialog is already being torn down here, so its action can no longer be read and the answer
// is empty.
void DialogWatcher::onDestroyed()
{
    if (std::exchange(_done, true))
        return;
    emit finished(QString());
}

DialogUtil::DialogUtil(QObject *parent)
    : QObject(parent)
{
    // A static initializer runs once per process, however many instances are made. The
    // registration lets QML handle the QmlTask values returned by the invokable methods.
    static const bool registered = [] {
        QCoro::Qml::registerTypes();
        return true;
    }();
    Q_UNUSED(registered);
}

void DialogUtil::useHost(const DialogHost *host)
{
    s_host = host;
}

// Looks for a place in this order: the given context, the host's overlay context, then the host's
// window. The dialog is created in two stages, because its parent must be set before its bindings
// finish, and which property takes the parent is known only once the object exists.
QObject *DialogUtil::openDialog(QQuickItem *context, const QUrl &url, const QVariantMap &properties)
{
    const DialogHost *host = s_host;
    if (!context && host)
        context = host->overlayContext();
    QQuickWindow *window = context ? context->window() : nullptr;
    // A context outside a window gives no engine either, which triggers the fallback to the host
    // below.
    QQmlEngine *engine = window ? engineFor(context) : nullptr;
    // The view that set the overlay context may have left with its route (the main screen after a
    // sign-out): the studio's window still shows whatever came next.
    if (!engine && host && host->window() && host->engine()) {
        window = host->window();
        engine = host->engine();
    }
    if (!engine) {
        qCWarning(lcShell) << "dialog" << url.fileName() << "has no view to open in";
        return nullptr;
    }
    QQmlComponent component(engine, url, QQmlComponent::PreferSynchronous);
    if (component.isError()) {
        qCWarning(lcShell) << "dialog" << url.fileName() << "failed:" << component.errorString();
        return nullptr;
    }
    // Stops before the creation completes, so initial properties can still be set. It must be
    // matched by completeCreate once it has returned an object.
    QObject *dialog = component.beginCreate(engine->rootContext());
    if (!dialog) {
        qCWarning(lcShell) << "dialog" << url.fileName() << "failed:" << component.errorString();
        return nullptr;
    }
    // Popups sit on the window's content item; platform dialogs take the window itself.
    QVariantMap initial = properties;
    // The kind of dialog is told apart by its properties: one with parentWindow gets the QWindow,
    // any other gets the content item as parent.
    if (dialog->metaObject()->indexOfProperty("parentWindow") >= 0)
        initial.insert(u"parentWindow"_s, QVariant::fromValue(static_cast<QWindow *>(window)));
    else
        initial.insert(u"parent"_s, QVariant::fromValue(window->contentItem()));
    component.setInitialProperties(dialog, initial);
    component.completeCreate();
    // Errors can still turn up while creation completes, for example a required property that was
    // not given. The dialog has no owner yet, so it is deleted by hand.
    if (component.isError()) {
        qCWarning(lcShell) << "dialog" << url.fileName() << "failed:" << component.errorString();
        delete dialog;
        return nullptr;
    }
    // Keeps the JavaScript garbage collector away from the dialog; from here its QObject parent or
    // an explicit delete ends its life.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    dialog->setParent(window->contentItem());  // goes with the window at the latest
    // Called by name because popups and platform dialogs both have an open method but are handled
    // here as plain QObjects.
    QMetaObject::invokeMethod(dialog, "open");
    return dialog;
}

// A dialog that could not open gives an empty action without waiting, which callers cannot tell
// from a close without a result.
QCoro::Task<QString> DialogUtil::runDialog(QQuickItem *context, QUrl url, QVariantMap properties)
{
    QObject *dialog = openDialog(context, url, properties);
    if (!dialog)
        co_return QString();
    // Deliberately without a parent: as a child of the dialog it would be at risk of going down
    // with it, while it still has to report that destruction.
    QPointer<DialogWatcher> watcher = new DialogWatcher(dialog);
    const QString action = co_await qCoro(watcher.get(), &DialogWatcher::finished);
    // Deferred because this code may be running inside the watcher's own finished signal.
    if (watcher)
        watcher->deleteLater();
    co_return action;
}

// The kind is the QML file's base name: "SharedDialog" loads ui/SharedDialog.qml.
QCoro::Task<QString> DialogUtil::run(QPointer<QQuickItem> context, QString kind, QVariantMap properties)
{
    const QUrl url = qmlScreenUrl(QStringLiteral("ui/%1.qml").arg(kind));
    const QString action = co_await runDialog(context, url, properties);
    co_return action;
}

QCoro::Task<> DialogUtil::showAlertDialog(QQuickItem *context, QString title, QString content,
                                          std::function<void()> onPressed)
{
    const QVariantMap properties{{u"titleText"_s, title},
                                 {u"bodyText"_s, content},
                                 {u"buttons"_s, QVariantList{button(u"confirm"_s, u"confirm"_s, false)}}};
    const QString action = co_await run(context, u"SharedDialog"_s, properties);
    // The callback is optional, and calling an empty std::function would throw.
    if (action == QLatin1String("confirm") && onPressed)
        onPressed();
}

QCoro::Task<bool> DialogUtil::showConfirmDialog(QQuickItem *context, QString title, QString content,
                                                QString cancelLabel, QString confirmLabel, QColor confirmColor)
{
    const QVariantMap properties{
        {u"titleText"_s, title},
        {u"bodyText"_s, content},
        {u"buttons"_s, QVariantList{button(cancelLabel, u"cancel"_s, false), button(confirmLabel, u"confirm"_s, true, confirmColor)}}};
    const QString action = co_await run(context, u"SharedDialog"_s, properties);
    co_return action == QLatin1String("confirm");
}

QCoro::Task<> DialogUtil::showErrorDialog(QQuickItem *context, QString message)
{
    const QVariantMap properties{{u"titleText"_s, u"login_error"_s},
                                 {u"icon"_s, u"alert"_s},
                                 {u"bodyText"_s, message},
                                 {u"noteText"_s, u"error_retry_suggest"_s},
                                 {u"buttons"_s, QVariantList{button(u"confirm"_s, u"confirm"_s, false)}}};
    // The action is dropped: there is one button, and the caller only waits for the dialog to go
    // away.
    co_await run(context, u"SharedDialog"_s, properties);
}

QCoro::Task<bool> DialogUtil::showModelingInProgressDialog(QQuickItem *context)
{
    const QVariantMap properties{
        {u"titleText"_s, u"dialog_modeling_in_progress_title"_s},
        {u"bodyText"_s, u"dialog_modeling_in_progress_body"_s},
        {u"buttons"_s, QVariantList{button(u"dialog_no"_s, u"no"_s, false),
                                    button(u"dialog_yes"_s, u"yes"_s, true, AppColors::error())}}};
    const QString action = co_await run(context, u"SharedDialog"_s, properties);
    // Anything but "yes" counts as no, including the empty action of a dialog that never opened,
    // so the risky path needs an explicit press.
    co_return action == QLatin1String("yes");
}

QCoro::Task<> DialogUtil::showProcessingFailedDialog(QQuickItem *context, std::function<void()> openLogFolder)
{
    const QVariantMap properties{
        {u"titleText"_s, u"modeling_failed_title"_s},
        {u"icon"_s, u"error"_s},
        {u"bodyText"_s, u"modeling_failed_message"_s},
        {u"buttons"_s, QVariantList{button(u"open_log_folder_action"_s, u"open_log_folder"_s, false),
                                    button(u"confirm"_s, u"confirm"_s, true)}}};
    const QString action = co_await run(context, u"SharedDialog"_s, properties);
    // The confirm button just closes the dialog; only the log folder button leads to the callback,
    // and only when one was given.
    if (action == QLatin1String("open_log_folder") && openLogFolder)
        openLogFolder();
}

QCoro::Task<QString> DialogUtil::showMessageDialog(QQuickItem *context, MessageDialog dialog)
{
    QVariantList buttons;
    for (const DialogButton &b : dialog.buttons)
        buttons.append(button(b.text, b.action, b.filled, b.color));
    QVariantMap properties{{u"titleText"_s, dialog.title},     {u"bodyText"_s, dialog.body},
                           {u"detailText"_s, dialog.detail},   {u"hintText"_s, dialog.hint},
                           {u"icon"_s, dialog.icon},           {u"buttons"_s, buttons}};
    // Left out when invalid, as button does with its colour, so the dialog keeps its default.
    if (dialog.titleColor.isValid())
        properties.insert(u"titleColor"_s, dialog.titleColor);
    const QString action = co_await run(context, u"SharedDialog"_s, properties);
    co_return action;
}

void DialogUtil::showProgressDialog(QQuickItem *context, const QString &message)
{
    // Done first, so the old dialog goes away even if the new one then fails to open.
    hideProgressDialog();
    QObject *dialog = openDialog(context, qmlScreenUrl(u"ui/ProgressDialog.qml"), {{u"message"_s, message}});
    if (!dialog)
        return;
    // No watcher follows this dialog, so it deletes itself on closing. s_progressDialog is a
    // QPointer and turns null when that happens.
    connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
    s_progressDialog = dialog;
}

void DialogUtil::hideProgressDialog()
{
    // The pointer is cleared before close is invoked, so code reacting to the closing already sees
    // no progress dialog.
    QObject *dialog = std::exchange(s_progressDialog, nullptr);
    // A dialog closed by Escape (or by its caller) is only forgotten: closing "the top dialog"
    // then would close someone else's.
    if (dialog && dialog->property("visible").toBool())
        QMetaObject::invokeMethod(dialog, "close");
}

bool DialogUtil::isProgressDialogOpen()
{
    // A closed dialog lives on until its deferred deletion, so the pointer alone does not prove
    // that it is open.
    return s_progressDialog && s_progressDialog->property("visible").toBool();
}

QCoro::QmlTask DialogUtil::alert(QQuickItem *context, const QString &title, const QString &content)
{
    return showAlertDialog(context, title, content);
}

QCoro::QmlTask DialogUtil::confirm(QQuickItem *context, const QString &title, const QString &content,
                                   const QString &cancelLabel, const QString &confirmLabel)
{
    // No colour is passed, so dialogs confirmed from QML get the default accent button.
    return showConfirmDialog(context, title, content, cancelLabel, confirmLabel);
}

QCoro::QmlTask DialogUtil::error(QQuickItem *context, const QString &message)
{
    return showErrorDialog(context, message);
}

QCoro::QmlTask DialogUtil::modelingInProgress(QQuickItem *context)
{
    return showModelingInProgressDialog(context);
}

namespace {

// Turns the callback form into a boolean that QML can receive. The callback writes to a local by
// reference, which holds because this coroutine's frame stays alive until the awaited dialog task,
// the callback's only user, has finished.
QCoro::Task<bool> processingFailedForQml(QQuickItem *context)
{
    bool wanted = false;
    std::function<void()> openLogFolder = [&wanted] { wanted = true; };
    QCoro::Task<> shown = DialogUtil::showProcessingFailedDialog(context, std::move(openLogFolder));
    co_await std::move(shown);
    co_return wanted;
}

} // namespace

QCoro::QmlTask DialogUtil::processingFailed(QQuickItem *context)
{
    return processingFailedForQml(context);
}

void DialogUtil::showProgress(QQuickItem *context, const QString &message)
{
    showProgressDialog(context, message);
}

void DialogUtil::hideProgress()
{
    hideProgressDialog();
}

} // namespace zorv
