/*
 * Builds resource addresses by appending the given path unchanged to a fixed prefix.
 */
#include "core/qml_screen.h"

namespace zorv {

QUrl qmlScreenUrl(QStringView path)
{
    return QUrl(QStringLiteral("qrc:/Zorv/Studio/") + path.toString());
}

} // namespace zorv
