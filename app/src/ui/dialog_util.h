#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroQmlTask>
#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace zorv {

class DialogHost;

// One button of a message dialog; `action` is what the awaited dialog answers when it closed it.
struct DialogButton {
    QString text;
    QString action;
    bool filled = false;
    QColor color;  // invalid: the accent
};

// A message dialog of any shape the standard ones do not cover. Texts are translation keys or
// texts already translated; `detail` (outside text, shown framed), `hint` and `icon` ("alert",
// "error") are optional.
struct MessageDialog {
    QString title;
    QString body;
    QString detail;
    QString hint;
    QString icon;
    QColor titleColor;  // invalid: the primary text colour
    QList<DialogButton> buttons;
};

// The studio's standard modal dialogs, shown in the window of a view `context` (a screen's item;
// nullptr means the overlay context of the host given to useHost, and that host's window when the
// context is gone). Titles, bodies and labels are translation keys or texts already translated.
//
// Every dialog is modal over a dimmed barrier, at most 368 x 756 logical pixels; a click on the
// barrier never closes it and Escape closes it without a result. A dialog that cannot be opened
// (no context, or a context that is not in a window) is logged and reads as closed without a
// result: confirmations give false, notices complete at once.
//
// C++ awaits the tasks; QML calls the singleton `DialogUtil` (`alert`, `confirm`, ...), whose
// results are `then`-able: `DialogUtil.confirm(item, ...).then(ok => ...)`.
class DialogUtil : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit DialogUtil(QObject *parent = nullptr);

    // One neutral "confirm" button. `onPressed` runs after the dialog has closed, only when the
    // button closed it (not Escape).
    static QCoro::Task<> showAlertDialog(QQuickItem *context, QString title, QString content,
                                         std::function<void()> onPressed = {});
    // True only when the confirm button was pressed; false for cancel and Escape. The confirm
    // button is filled in `confirmColor` (the accent when invalid; red for destructive actions).
    static QCoro::Task<bool> showConfirmDialog(QQuickItem *context, QString title, QString content,
                                               QString cancelLabel, QString confirmLabel, QColor confirmColor = {});
    // "login_error" with an alert sign, the message and the retry suggestion; one "confirm".
    static QCoro::Task<> showErrorDialog(QQuickItem *context, QString message);
    // Whether to go on although modeling runs: true only for "dialog_yes" (a red button).
    static QCoro::Task<bool> showModelingInProgressDialog(QQuickItem *context);
    // "modeling_failed_title"; `openLogFolder` runs after the dialog closed through
    // "open_log_folder_action".
    static QCoro::Task<> showProcessingFailedDialog(QQuickItem *context, std::function<void()> openLogFolder);

    // The action of the button that closed it, or "" (Escape, no view to open in).
    static QCoro::Task<QString> showMessageDialog(QQuickItem *context, MessageDialog dialog);

    // Opens the progress dialog and returns at once. Replaces a progress dialog already showing:
    // at most one is open at a time.
    static void showProgressDialog(QQuickItem *context, const QString &message);
    // Closes the progress dialog when it is still open; otherwise forgets it. Harmless when none.
    static void hideProgressDialog();
    [[nodiscard]] static bool isProgressDialogOpen();

    // The host whose overlay context, window and engine take a dialog asked for without a view
    // of its own (not owned; forgotten when it goes). The shell sets the studio's once at start.
    static void useHost(const DialogHost *host);

    // Opens the dialog `url` (a Popup, or a platform dialog that has `parentWindow`) in the
    // window of `context` with `properties` (required ones included) and returns it, owned by
    // that window's content item; nullptr when it cannot open. The caller closes or deletes it.
    static QObject *openDialog(QQuickItem *context, const QUrl &url, const QVariantMap &properties = {});
    // Opens `url` as openDialog does and awaits its `closed` signal; answers its `action`
    // property then ("" when it could not open or went away). The dialog is deleted after.
    static QCoro::Task<QString> runDialog(QQuickItem *context, QUrl url, QVariantMap properties = {});

    // The QML side of the same dialogs; `context` may be null for the overlay context.
    Q_INVOKABLE QCoro::QmlTask alert(QQuickItem *context, const QString &title, const QString &content);
    Q_INVOKABLE QCoro::QmlTask confirm(QQuickItem *context, const QString &title, const QString &content,
                                       const QString &cancelLabel, const QString &confirmLabel);
    Q_INVOKABLE QCoro::QmlTask error(QQuickItem *context, const QString &message);
    Q_INVOKABLE QCoro::QmlTask modelingInProgress(QQuickItem *context);
    // Resolves to true when the user asked for the log folder.
    Q_INVOKABLE QCoro::QmlTask processingFailed(QQuickItem *context);
    Q_INVOKABLE void showProgress(QQuickItem *context, const QString &message);
    Q_INVOKABLE void hideProgress();

private:
    // Opens `kind` ("SharedDialog" or "ProgressDialog") and awaits its closing; the button action
    // that closed it, or "" (Escape, a dialog that could not open, a window that went away).
    static QCoro::Task<QString> run(QPointer<QQuickItem> context, QString kind, QVariantMap properties);
};

// Emits `closed` once, with the dialog's `action`, when the dialog closes or is destroyed.
class DialogWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DialogWatcher(QObject *dialog);

signals:
    void finished(const QString &action);

private slots:
    void onClosed();
    void onDestroyed();

private:
    QObject *_dialog;
    bool _done = false;
};

} // namespace zorv
