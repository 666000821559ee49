#pragma once

#include <QStringList>

class QQuickItem;
class QWindow;

namespace zorv::test {

// What a screen reader meets in `window`: the controls a person can act on (buttons, tabs, links,
// check boxes, fields, lists to pick from) that are shown but have no accessible name, each as
// "<role> <objectName or class>". QAccessible must be active (QAccessible::setActive(true)).
QStringList unnamedControls(QWindow *window);

// Whether `item` is in `window`'s accessibility tree as a control that can be pressed, with a name.
bool isPressableInTree(QWindow *window, const QQuickItem *item);

} // namespace zorv::test
