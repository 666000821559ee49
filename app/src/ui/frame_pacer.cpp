#include "ui/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QQuickWindow>

namespace zorv {

namespace {
constexpr auto kPacerName = "frame pacer";
}

FramePacer *FramePacer::install(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    if (FramePacer *current = of(window))
        return current;
    return new FramePacer(window);
}

void FramePacer::prepareProcess()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

FramePacer *FramePacer::of(const QQuickWindow *window)
{
    return window ? window->findChild<FramePacer *>(QLatin1String(kPacerName), Qt::FindDirectChildrenOnly) : nullptr;
}

FramePacer::FramePacer(QQuickWindow *window)
    : QObject(window)
    , _window(window)
{
    setObjectName(QLatin1String(kPacerName));
    // Both hooks run on the render thread, as a pair around every frame it draws, whether the UI
    // thread asked for it or a render-thread animator did. The window stops its render thread
    // before its children (this one) go.
    connect(window, &QQuickWindow::beforeFrameBegin, this, [this] { frameBegins(); }, Qt::DirectConnection);
    connect(window, &QQuickWindow::afterFrameEnd, this, [this] { frameEnds(); }, Qt::DirectConnection);
    _longestHold.setSingleShot(true);
    _longestHold.setInterval(kLongestHoldMs);
    connect(&_longestHold, &QTimer::timeout, this, &FramePacer::holdExpired);
    window->installEventFilter(this);
}

void FramePacer::frameBegins()
{
    const QMutexLocker locker(&_lock);
    _drawing = true;
}

void FramePacer::frameEnds()
{
    const QMutexLocker locker(&_lock);
    _drawing = false;
    if (_waiting)
        releaseHeld();
}

void FramePacer::holdExpired()
{
    const QMutexLocker locker(&_lock);
    if (!_waiting)
        return;
    _drawing = false;
    releaseHeld();
}

void FramePacer::releaseHeld()
{
    _waiting = false;
    // Its turn has come, even if the render thread starts another frame of its own before the
    // request arrives (an animator runs frames back to back): held again, it could wait for ever.
    _due = true;
    // The request the window would have had: its handler polishes and syncs at once.
    QCoreApplication::postEvent(_window, new QEvent(QEvent::UpdateRequest));
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _window || event->type() != QEvent::UpdateRequest)
        return false;
    const QMutexLocker locker(&_lock);
    if (!_drawing || _due) {
        _due = false;
        return false;
    }
    if (!_waiting) {
        _waiting = true;
        ++_heldRequests;
        _longestHold.start();
    }
    return true;
}

} // namespace zorv
