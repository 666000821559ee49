#pragma once

#include <QMutex>
#include <QObject>
#include <QTimer>

class QQuickWindow;

namespace zorv {

// Keeps a window's UI thread from waiting on its render thread. With the threaded render loop,
// each change to the scene asks for a frame, and that frame's sync holds the UI thread until the
// render thread has finished whatever frame it is drawing. With software GL a whole-window frame
// takes 10-90 ms, so every change made while one was drawn (a slice of an asynchronous screen, an
// animation's step, a model update) held input, timers and incubation for the rest of it.
//
// The pacer holds such a request back and passes it on the moment the frame being drawn is done:
// the scene is synced only while the render thread is free, so the UI thread waits for the sync
// alone. Frames come as often as before; nothing is dropped, several held requests make one frame,
// and a request waits for the frame in progress and at most one more, also while an animator
// keeps the render thread drawing frame after frame. With a vsync-paced GPU the frame in progress
// ends at the next vblank and the same holds.
//
// One per window, a child of it; it may come in at any time. UI thread only, except the two frame
// hooks, which run on the render thread.
class FramePacer : public QObject
{
public:
    // The one pacing `window`, made on first call. Null for a null window.
    static FramePacer *install(QQuickWindow *window);

    // Takes out the platform's wait before each frame request (5 ms, to gather the changes that
    // follow a first one): on a paced window changes gather while a frame is drawn already, and
    // the wait only delays each frame. The platform reads it once, at the process's first frame
    // request, so this comes before any window is shown; a value set by hand stays.
    static void prepareProcess();

    // The one pacing `window`, or null.
    [[nodiscard]] static FramePacer *of(const QQuickWindow *window);

    // Frame requests held back until the frame in progress was done.
    [[nodiscard]] int heldRequests() const { return _heldRequests; }

    // The longest a request is held. A frame that has not ended by then is taken as ended: the
    // request goes on and waits in the sync as it would without a pacer, and the pacer holds
    // nothing more until the render thread starts its next frame. Bounds what a frame whose end is
    // never reported (a failed frame of a render loop that leaves out the end) could hold back.
    static constexpr int kLongestHoldMs = 1000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FramePacer(QQuickWindow *window);
    void frameBegins();
    void frameEnds();
    void holdExpired();
    void releaseHeld();  // under _lock

    QQuickWindow *_window;
    QMutex _lock;
    bool _drawing = false;  // under _lock
    bool _waiting = false;  // under _lock: a request is held until the frame ends
    bool _due = false;      // under _lock: the held request's frame ended; the next one goes through
    int _heldRequests = 0;  // UI thread
    QTimer _longestHold;    // UI thread
};

} // namespace zorv
