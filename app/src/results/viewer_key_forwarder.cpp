/*
 * Turns Qt key events into the page's key labels and thins them out by the keys held and the time
 * of the last forwarded event.
 */
#include "viewer_key_forwarder.h"

#include <Qt>

namespace zorv {

std::optional<QString> ViewerKeyForwarder::handle(Kind kind, const QString &label, bool autoRepeat, qint64 nowMs)
{
    if (label.isEmpty() || autoRepeat)
        return std::nullopt;
    if (kind == Kind::Up) {
        _pressed.insert(label, false);
        _lastForwardedMs = nowMs;
        return QStringLiteral("keyup");
    }
    if (_pressed.value(label, false))
        return std::nullopt;
    // A forward at 1000 ms blocks key-downs until 1050, and a key-up counts as a forward too. The
    // dropped key is not marked held, so a later press of it can still pass.
    if (_lastForwardedMs && nowMs - *_lastForwardedMs < kGateMs)
        return std::nullopt;
    _pressed.insert(label, true);
    _lastForwardedMs = nowMs;
    return QStringLiteral("keydown");
}

QString ViewerKeyForwarder::labelFor(int qtKey, const QString &text)
{
    switch (qtKey) {
    case Qt::Key_Up: return QStringLiteral("ArrowUp");
    case Qt::Key_Down: return QStringLiteral("ArrowDown");
    case Qt::Key_Left: return QStringLiteral("ArrowLeft");
    case Qt::Key_Right: return QStringLiteral("ArrowRight");
    case Qt::Key_Escape: return QStringLiteral("Escape");
    case Qt::Key_Shift: return QStringLiteral("Shift");
    case Qt::Key_Control: return QStringLiteral("Control");
    case Qt::Key_Alt: return QStringLiteral("Alt");
    case Qt::Key_Space: return QStringLiteral(" ");
    default: break;
    }
    if (text.size() == 1 && text.at(0).isPrint())
        return text;
    // With Control held the text is usually a control character, so the letter comes from the key
    // code: Key_C gives "c".
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return QString(QChar(u'a' + (qtKey - Qt::Key_A)));
    return {};
}

} // namespace zorv
