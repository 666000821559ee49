#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// On which side of a resizable panel its drag handle sits. `Before` (the panel's leading edge) is
// the one in use.
class ResizePosition
{
    Q_GADGET
    QML_ELEMENT
    QML_UNCREATABLE("an enumeration")

public:
    enum Value { Before, After };
    Q_ENUM(Value)

    // "ResizePosition.before" / "ResizePosition.after".
    [[nodiscard]] static QString toString(Value value);
};

} // namespace zorv
