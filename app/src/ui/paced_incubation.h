#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

class QQmlEngine;

namespace zorv {

// The engine's incubation controller: makes asynchronous QML objects (asynchronous Loaders,
// incubators, a view's delegates made ahead) in short slices, each in its own turn of the event
// loop, for as long as any is pending. A window's own controller hands out slices of 10 ms when
// the scene graph draws on the UI thread (twice a third of a frame), which holds the thread
// that long at a time; these slices let input, timers and drawing in between.
//
// One per engine, installed once before screens load; it lives as long as the engine (its
// child) and no window is needed to drive it. UI thread only.
class PacedIncubation : public QObject, public QQmlIncubationController
{
public:
    // Upper bound of one slice in ms. An object whose own making takes longer still finishes
    // in its slice: making is only cut between objects.
    static constexpr int kSliceMs = 4;

    // The one serving `engine`, installing it in place of whatever controller the engine had
    // (objects already pending go on in its slices). Null for a null engine.
    static PacedIncubation *install(QQmlEngine *engine);

    // The one serving `engine`, or null when the engine is served by another controller.
    [[nodiscard]] static PacedIncubation *of(const QQmlEngine *engine);

    // Slices handed out so far; each is one turn of the event loop.
    [[nodiscard]] int slices() const { return _slices; }

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    explicit PacedIncubation(QQmlEngine *engine);
    void slice();

    QTimer _next;
    int _slices = 0;
};

} // namespace zorv
