#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWindow;

namespace zorv {

// Ends the process at once with exit code 0, as a forced update and a confirmed quit do: nothing
// is torn down in order. Buffered output is flushed first.
[[noreturn]] void exitApp();

// What the quit routine needs of the modeling queue.
struct QuitQueueView {
    bool hasRunningJob = false;
    QString runningProjectName;
    int visibleQueued = 0;
};

// What the quit routine needs of the studio around it. The shell implements it over the modeling
// queue, the overlay dialog and analytics; tests hand a recording double.
class QuitHost
{
public:
    virtual ~QuitHost() = default;
    // None when there is no queue (not registered yet, or none in this build of the studio).
    virtual std::optional<QuitQueueView> queue() = 0;
    // Called only when `queue()` answered a queue.
    virtual QCoro::Task<void> stopQueueForQuit() = 0;
    // Title, content, cancel and confirm texts; true when confirmed. False also when no dialog can
    // be shown: the studio then stays open.
    virtual QCoro::Task<bool> confirmQuit(QString title, QString content, QString cancel, QString confirm) = 0;
    // A product event (GA4 and Amplitude); fire and forget.
    virtual void sendEvent(const QString &name) = 0;
    // Ends the process; in the studio it does not return (see exitApp).
    virtual void exit() = 0;
};

// The quit routine. With a running job it asks for confirmation (naming the project and the
// number of waiting jobs); a confirmed quit, or one without a running job, stops the queue and
// ends the process. The host is not owned and must outlive every task the routine hands out.
class QuitRoutine
{
public:
    explicit QuitRoutine(QuitHost &host)
        : _host(&host)
    {
    }

    // The content key for `queued` waiting jobs.
    [[nodiscard]] static QString contentKey(int queued);

    // Answers false when the studio stays open.
    QCoro::Task<bool> quitApp();
    // Stops the queue exactly as a confirmed quit does, without asking and without ending the
    // process (a forced quit ends it itself, after the queue's children are gone); nothing happens
    // without a queue.
    QCoro::Task<void> stopQueueForQuit();

private:
    QuitHost *_host;
};

// Close requests of the studio's window. While close prevention is on (from the main screen on),
// a close request is refused and handed to `onCloseRequested` instead.
class WindowCloseGuard : public QObject
{
    Q_OBJECT

public:
    explicit WindowCloseGuard(QWindow *window, QObject *parent = nullptr);

    void setPreventClose(bool prevent) { _preventClose = prevent; }
    [[nodiscard]] bool isPreventClose() const { return _preventClose; }
    void setOnCloseRequested(std::function<void()> handler) { _onCloseRequested = std::move(handler); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _preventClose = false;
    std::function<void()> _onCloseRequested;
};

} // namespace zorv
