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

// The quit routine. With a running job it asks for confirmation (naming the project and the
// number of waiting jobs); a confirmed quit, or one without a running job, stops the queue and
// ends the process. Answers false when the studio stays open.
class QuitRoutine
{
public:
    struct Dependencies {
        // Empty when there is no queue.
        std::function<std::optional<QuitQueueView>()> queue;
        std::function<QCoro::Task<void>()> stopQueueForQuit;
        // Title, content, cancel and confirm texts; true when confirmed. Empty: no dialog can be shown.
        std::function<QCoro::Task<bool>(QString, QString, QString, QString)> confirm;
        std::function<void(const QString &)> event;  // GA4 and Amplitude
        std::function<void()> exit = [] { exitApp(); };
    };

    // The content key for `queued` waiting jobs.
    [[nodiscard]] static QString contentKey(int queued);

    static QCoro::Task<bool> quitApp(Dependencies deps);
    // Ends the process without asking, but stops the queue first exactly as a confirmed quit
    // does, so that no engine or COLMAP child outlives the studio.
    static QCoro::Task<void> forceQuit(Dependencies deps);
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
