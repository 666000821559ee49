/*
 * Spells the enum as qualified text; anything but After reads "before".
 */
#include "ui/resize_position.h"

namespace zorv::ResizePosition {

QString toString(Value value)
{
    return value == After ? QStringLiteral("ResizePosition.after") : QStringLiteral("ResizePosition.before");
}

} // namespace zorv::ResizePosition
