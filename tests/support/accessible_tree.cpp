#include "accessible_tree.h"

#include <QAccessible>
#include <QQuickItem>
#include <QWindow>

#include <functional>

namespace zorv::test {

namespace {

bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
        return true;
    default:
        return false;
    }
}

// Every shown node of the window's tree; hidden items (and their children) are left out.
void visit(QAccessibleInterface *node, const std::function<void(QAccessibleInterface *)> &each)
{
    if (!node || !node->isValid() || node->state().invisible)
        return;
    each(node);
    for (int i = 0; i < node->childCount(); ++i)
        visit(node->child(i), each);
}

QString describe(QAccessibleInterface *node)
{
    QObject *object = node->object();
    QString name = object ? object->objectName() : QString();
    if (name.isEmpty() && object)
        name = QString::fromLatin1(object->metaObject()->className());
    return QStringLiteral("role %1 %2").arg(int(node->role())).arg(name);
}

} // namespace

QStringList unnamedControls(QWindow *window)
{
    QStringList found;
    visit(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        if (isControl(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty())
            found << describe(node);
    });
    return found;
}

bool isPressableInTree(QWindow *window, const QQuickItem *item)
{
    bool found = false;
    visit(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        if (node->object() != item || !isControl(node->role()) || node->text(QAccessible::Name).trimmed().isEmpty())
            return;
        QAccessibleActionInterface *actions = node->actionInterface();
        found = found || (actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    });
    return found;
}

} // namespace zorv::test
