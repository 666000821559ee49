#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// On which side of a resizable panel its drag handle sits. `Before` (the panel's leading edge) is
// the one in use.
namespace ResizePosition {
Q_NAMESPACE
QML_ELEMENT

enum Value { Before, After };
Q_ENUM_NS(Value)

// "ResizePosition.before" / "ResizePosition.after".
[[nodiscard]] QString toString(Value value);

} // namespace ResizePosition

} // namespace zorv
