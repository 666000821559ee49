#include "accessible_tree.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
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

// The name a screen reader reads. Controls made before the reader started take their text as their
// name only once they are made again (Qt sets it when a control is made with a reader running), so
// a control's text and its Accessible.name stand in for it here.
QString nameOf(QAccessibleInterface *node)
{
    const QString name = node->text(QAccessible::Name).trimmed();
    QObject *object = node->object();
    if (!name.isEmpty() || !object)
        return name;
    const QString given = QQmlProperty(object, QStringLiteral("Accessible.name"), qmlContext(object)).read().toString().trimmed();
    if (!given.isEmpty())
        return given;
    if (object->inherits("QQuickAbstractButton"))
        return object->property("text").toString().trimmed();
    if (object->inherits("QQuickComboBox"))
        return object->property("displayText").toString().trimmed();
    if (object->inherits("QQuickTextField"))
        return object->property("placeholderText").toString().trimmed();
    return {};
}

// Whether `item` is part of a control already met (a combo box's text, a field's button).
bool insideOf(const QQuickItem *item, const QList<const QObject *> &controls)
{
    for (const QQuickItem *up = item ? item->parentItem() : nullptr; up; up = up->parentItem()) {
        if (controls.contains(up))
            return true;
    }
    return false;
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

// Items a person reaches with the Tab key (shown and enabled) below `item`.
void collectTabStops(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item || !item->isVisible() || !item->isEnabled() || item->opacity() <= 0.0)
        return;
    if (item->activeFocusOnTab())
        out << item;
    for (QQuickItem *child : item->childItems())
        collectTabStops(child, out);
}

QStringList unnamedControls(QWindow *window)
{
    QStringList found;
    QList<QAccessibleInterface *> unnamed;
    QList<const QObject *> named;
    visit(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        if (!isControl(node->role()))
            return;
        // Qt gives a password field no name while it hides its text; the reader says what it is.
        if (nameOf(node).isEmpty() && !node->state().passwordEdit)
            unnamed << node;
        else
            named << node->object();
    });
    for (QAccessibleInterface *node : std::as_const(unnamed)) {
        if (!insideOf(qobject_cast<QQuickItem *>(node->object()), named))
            found << describe(node);
    }
    // A control the keyboard reaches but the reader never meets (a plain item made clickable).
    auto *quick = qobject_cast<QQuickWindow *>(window);
    QList<QQuickItem *> stops;
    collectTabStops(quick ? quick->contentItem() : nullptr, stops);
    for (QQuickItem *stop : std::as_const(stops)) {
        bool met = false;
        for (QQuickItem *up = stop; up && !met; up = up->parentItem())
            met = named.contains(up);
        if (!met)
            found << QStringLiteral("%1 is not met by a reader").arg(stop->objectName().isEmpty()
                                                                          ? QString::fromLatin1(stop->metaObject()->className())
                                                                          : stop->objectName());
    }
    return found;
}

bool isPressableInTree(QWindow *window, const QQuickItem *item)
{
    bool found = false;
    visit(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        if (node->object() != item || !isControl(node->role()) || nameOf(node).isEmpty())
            return;
        QAccessibleActionInterface *actions = node->actionInterface();
        found = found || (actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    });
    return found;
}

QStringList namesInTree(QWindow *window, QAccessible::Role role)
{
    QStringList names;
    visit(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        if (node->role() == role)
            names << node->text(QAccessible::Name);
    });
    return names;
}

} // namespace zorv::test
