#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace zorv {

// Decides which key events of the viewer page's focus item reach the page. Key-downs of a key
// already held, repeats, and key-downs that follow the last forwarded event within the gate are
// dropped; a key-up is always forwarded, so the page never keeps a released key "pressed".
class ViewerKeyForwarder
{
public:
    static constexpr qint64 kGateMs = 50;

    enum class Kind { Down, Up };

    // The event type to dispatch ("keydown" or "keyup"), or nothing when the event is dropped.
    // `nowMs` is a monotonic time in milliseconds.
    [[nodiscard]] std::optional<QString> handle(Kind kind, const QString &label, bool autoRepeat, qint64 nowMs);

    // The page's label of a Qt key: "ArrowUp"... for the arrows, the key's text for printable keys,
    // else empty (not forwarded).
    [[nodiscard]] static QString labelFor(int qtKey, const QString &text);

    [[nodiscard]] bool isPressed(const QString &label) const { return _pressed.value(label, false); }

private:
    QHash<QString, bool> _pressed;
    std::optional<qint64> _lastForwardedMs;
};

} // namespace zorv
