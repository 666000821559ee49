/*
 * Maps After to its qualified text and every other value to "before".
 */
#include "theme/resize_position.h"

namespace zorv {

QString ResizePosition::toString(Value value)
{
    return value == After ? QStringLiteral("ResizePosition.after") : QStringLiteral("ResizePosition.before");
}

} // namespace zorv
