#pragma once

#include "analytics/analytics.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace zorv {

class ModelingQueueService;
class PreferencesStore;

// One info bar of the queue: title, message, an optional action button, closed by its close
// button or after `durationMs`.
struct QueueNotice {
    QString title;     // translated
    QString message;   // translated
    QString severity = QStringLiteral("info");  // "info", "success", "warning" or "error"
    QString actionLabel;                        // translated; empty: no action button
    std::function<void()> action;               // runs after the bar has closed
    int durationMs = 8000;
};

// The bar the queue's notices appear in, at the bottom of the main window; one notice at a time
// (a new one replaces the one showing). The window's QueueNoticeBar marks the host live while it
// exists; without a live bar nothing can be shown.
class QueueNoticeHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged FINAL)
    Q_PROPERTY(bool showing READ showing NOTIFY noticeChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY noticeChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY noticeChanged FINAL)
    Q_PROPERTY(QString severity READ severity NOTIFY noticeChanged FINAL)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY noticeChanged FINAL)
    // The message is long enough (over 80 characters) to sit under the title.
    Q_PROPERTY(bool longLayout READ longLayout NOTIFY noticeChanged FINAL)

public:
    static QueueNoticeHost &instance();
    static QueueNoticeHost *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] bool live() const { return _live; }
    void setLive(bool live);
    [[nodiscard]] bool showing() const { return _showing; }
    [[nodiscard]] QString title() const { return _notice.title; }
    [[nodiscard]] QString message() const { return _notice.message; }
    [[nodiscard]] QString severity() const { return _notice.severity; }
    [[nodiscard]] QString actionLabel() const { return _notice.actionLabel; }
    [[nodiscard]] bool longLayout() const { return _notice.message.size() > 80; }

    // False (and nothing shown) when no bar is live.
    bool show(QueueNotice notice);
    Q_INVOKABLE void close();
    // Closes the bar, then runs its action.
    Q_INVOKABLE void triggerAction();

signals:
    void liveChanged();
    void noticeChanged();

private:
    QueueNoticeHost();

    bool _live = false;
    bool _showing = false;
    QueueNotice _notice;
    QTimer _timer;
};

// The system browser as the cloud queue page needs it; the shell's opens the desktop's browser.
class CloudQueueBrowser
{
public:
    virtual ~CloudQueueBrowser() = default;

    // The cloud web application's origin for the API environment.
    [[nodiscard]] virtual QString cloudOrigin() const = 0;
    // Asks the system to open an address in the browser; false when it could not.
    virtual bool openUrl(const QUrl &url) = 0;
    // The session log's error line.
    virtual void logError(const QString &line) = 0;
};

// The queue's word outside its panel: the restored-queue notice after start-up, the one-time hint
// that the queue goes on in the background, and the cloud's own queue page.
class QueueNotices
{
public:
    struct Dependencies {
        ModelingQueueService *queue = nullptr;
        PreferencesStore *preferences = nullptr;
        QueueNoticeHost *host = nullptr;
        // None: the cloud queue page cannot be opened.
        CloudQueueBrowser *browser = nullptr;
        Analytics analytics;
        // Whether the restored notice had its chance in this run; null: the process's own flag.
        bool *restoredNoticeShown = nullptr;
    };

    static constexpr int kRestoredNoticeMs = 12000;

    // Once per run, while the queue was restored held: offers to start the waiting jobs. The
    // chance is used up once considered with the queue held, whether or not a bar could show.
    static void showRestoredQueueNoticeOnce(const Dependencies &deps);
    // The first time ever a project with open jobs is left: the queue goes on in the background.
    static void showBackgroundHintOnce(const Dependencies &deps);
    static void openCloudQueue(const Dependencies &deps);
    [[nodiscard]] static bool cloudQueueAvailable() { return true; }
};

} // namespace zorv
