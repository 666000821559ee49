#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

namespace zorv {

// The one beat of the studio's running indicators (the progress rings of the queue chip, a card's
// badge, a job's progress view, a screen waiting for its data). Each beat moves all of them at once,
// twice a second, rather than each on every frame: with software GL a beat redraws the whole
// window on the CPU, and a frame-rate spin kept half a core busy through a ten-minute job while
// nothing else on screen changed (a running animation also makes the UI thread sync every frame).
// Indicators that share a beat share its frame, so three rings on screen cost what one does.
//
// The beat runs only while some indicator is active (IndicatorPhase::active) and stops with the
// last one. UI thread only.
class IndicatorClock : public QObject
{
    Q_OBJECT

public:
    // Beats a second: two, as the engine installation screen's badge pulses; with kStepsPerTurn, a
    // ring turns once every two seconds, a quarter turn a beat. Each beat is a whole-window frame
    // (about 15-25 ms of software GL at 1280x720), so four beats a second still cost over 10 % of a core.
    static constexpr int kStepsPerSecond = 2;
    static constexpr int kStepsPerTurn = 4;

    // The application's clock, made on first use.
    [[nodiscard]] static IndicatorClock &instance();

    // Counts since the clock was made: the phase every active indicator shows (it goes on from
    // where it was when the beat restarts).
    [[nodiscard]] int step() const { return _step; }
    [[nodiscard]] int activeCount() const { return _active; }
    [[nodiscard]] bool beating() const { return _timer.isActive(); }

    void acquire();
    void release();

signals:
    void stepped();

private:
    IndicatorClock();

    QTimer _timer;
    int _step = 0;
    int _active = 0;
};

// An indicator's hold on the beat: while `active`, `step` follows the clock; otherwise it stays
// where it was and the indicator asks for no frames. Releases its hold when it goes.
class IndicatorPhase : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged FINAL)
    Q_PROPERTY(int step READ step NOTIFY stepChanged FINAL)
    Q_PROPERTY(int stepsPerTurn READ stepsPerTurn CONSTANT FINAL)

public:
    explicit IndicatorPhase(QObject *parent = nullptr);
    ~IndicatorPhase() override;

    [[nodiscard]] bool active() const { return _active; }
    void setActive(bool active);
    [[nodiscard]] int step() const { return _step; }
    [[nodiscard]] static int stepsPerTurn() { return IndicatorClock::kStepsPerTurn; }

signals:
    void activeChanged();
    void stepChanged();

private:
    void follow();

    bool _active = false;
    int _step = 0;
    QMetaObject::Connection _connection;
};

} // namespace zorv
