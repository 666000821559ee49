#pragma once

#include <QAccessible>
#include <QStringList>

class QQuickItem;
class QWindow;

namespace zorv::test {

// What a screen reader misses in `window`: the shown controls a person can act on (buttons, tabs,
// links, check boxes, fields, lists to pick from) that have no accessible name, each as
// "role <role> <objectName or class>", and the items the Tab key reaches that the reader does not
// meet as a named control. Start the reader (QAccessible::setActive(true)) once the screen is made.
QStringList unnamedControls(QWindow *window);

// Whether `item` is in `window`'s accessibility tree as a control that can be pressed, with a name.
bool isPressableInTree(QWindow *window, const QQuickItem *item);

// The names a screen reader meets on the shown nodes of `role` in `window` (a dialog, a menu).
QStringList namesInTree(QWindow *window, QAccessible::Role role);

} // namespace zorv::test
