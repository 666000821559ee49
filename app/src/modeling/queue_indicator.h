#pragma once

#include "modeling/queue_screen_host.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantMap>

namespace zorv {

class DialogHost;
class ModelingQueueService;
class ModelingSession;

// What the queue chip of the main app bar shows.
struct QueueIndicatorState {
    enum class Mode { Idle, Held, Running };

    Mode mode = Mode::Idle;
    QString label;
    QString tooltip;
    int count = 0;  // visible queued jobs; the running one is not counted

    bool operator==(const QueueIndicatorState &) const = default;
};

// What a local project's card shows of its jobs.
struct ProjectBadgeState {
    enum class Kind { None, Running, Queued, Failed, Interrupted };

    Kind kind = Kind::None;
    QString text;

    bool operator==(const ProjectBadgeState &) const = default;
};

// Follows the queue and the running job's session, and tells its watchers once per change; the
// indicator and the badges are built over it. Made by the QML factories below.
class QueueWatch : public QObject
{
    Q_OBJECT

public:
    explicit QueueWatch(ModelingQueueService *queue, QObject *parent = nullptr);
    [[nodiscard]] ModelingQueueService *queue() const { return _queue; }

signals:
    void changed();

private:
    void follow();

    QPointer<ModelingQueueService> _queue;
    QPointer<ModelingSession> _session;
    QList<QMetaObject::Connection> _connections;
};

// The queue chip of the main app bar: a mark, a label and the count of waiting jobs. Draws
// nothing while no queue is registered; a click opens the queue panel.
class ModelingQueueIndicator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool present READ present CONSTANT FINAL)
    Q_PROPERTY(QString mode READ modeName NOTIFY changed FINAL)
    Q_PROPERTY(QString label READ label NOTIFY changed FINAL)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed FINAL)
    Q_PROPERTY(int count READ count NOTIFY changed FINAL)

public:
    // `host` and `dialogs` (where the panel opens without a view of its own) outlive the
    // indicator; all three are null together (no queue: nothing to show).
    ModelingQueueIndicator(ModelingQueueService *queue, QueueScreenHost *host, const DialogHost *dialogs,
                           QObject *parent = nullptr);
    // The one the shell registered; without one, a chip that draws nothing.
    static ModelingQueueIndicator *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] static QueueIndicatorState stateOf(const ModelingQueueService &queue);

    [[nodiscard]] bool present() const { return _watch.queue() != nullptr; }
    [[nodiscard]] QString modeName() const;
    [[nodiscard]] QString label() const { return _state.label; }
    [[nodiscard]] QString tooltip() const { return _state.tooltip; }
    [[nodiscard]] int count() const { return _state.count; }

    Q_INVOKABLE void openPanel(QQuickItem *context);

signals:
    void changed();

private:
    void refresh();

    QueueWatch _watch;
    QueueScreenHost *_host;
    const DialogHost *_dialogs;
    QueueIndicatorState _state;
};

// The queue badges of the library's cards, one query per card path; `revision` moves whenever any
// badge may have changed, so a binding that reads it asks again.
class ProjectQueueBadges : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool present READ present CONSTANT FINAL)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged FINAL)

public:
    // `host` and `dialogs` (where the panel opens without a view of its own) outlive the badges;
    // all three are null together (no queue: no badges).
    ProjectQueueBadges(ModelingQueueService *queue, QueueScreenHost *host, const DialogHost *dialogs,
                       QObject *parent = nullptr);
    // The one the shell registered; without one, badges that show nothing.
    static ProjectQueueBadges *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] static ProjectBadgeState stateFor(const ModelingQueueService &queue, const QString &projectPath);

    [[nodiscard]] bool present() const { return _watch.queue() != nullptr; }
    [[nodiscard]] int revision() const { return _revision; }
    // {"kind": "none" | "running" | "queued" | "failed" | "interrupted", "text": …}
    Q_INVOKABLE QVariantMap badge(const QString &projectPath) const;
    Q_INVOKABLE void openPanel(QQuickItem *context);

signals:
    void revisionChanged();

private:
    QueueWatch _watch;
    QueueScreenHost *_host;
    const DialogHost *_dialogs;
    int _revision = 0;
};

} // namespace zorv
