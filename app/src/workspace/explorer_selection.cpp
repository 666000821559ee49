/*
 * Holds at most one selected explorer item and signals when it changes. The QML overloads convert
 * their arguments and pass on to the C++ ones, so each kind of change has a single implementation.
 * The stored value is updated before currentChanged is emitted, so handlers already read the new
 * state.
 */
#include "workspace/explorer_selection.h"

#include <QJSValue>

namespace zorv {

ExplorerSelection &ExplorerSelection::instance()
{
    static ExplorerSelection *selection = new ExplorerSelection;  // lives as long as the process
    return *selection;
}

ExplorerSelection *ExplorerSelection::create(QQmlEngine *, QJSEngine *)
{
    ExplorerSelection *selection = &instance();
    // Keeps the QML engine from deleting an object that C++ callers share through instance().
    QJSEngine::setObjectOwnership(selection, QJSEngine::CppOwnership);
    return selection;
}

ExplorerDetail ExplorerSelection::select(const ExplorerDetail &detail)
{
    // A new object each time, so that views rebuild even when the same key is selected with a
    // newer title or counts.
    const bool same = _current && *_current == detail;
    // The comparison above covers all three fields and must come before this overwrite; selecting
    // an identical detail again emits nothing.
    _current = detail;
    if (!same)
        emit currentChanged();
    return detail;
}

QVariant ExplorerSelection::select(const QString &key, const QString &title, const QString &detail)
{
    select(ExplorerDetail{key, title, detail});
    return currentVariant();
}

bool ExplorerSelection::isSelected(const QString &key) const
{
    return _current && _current->key == key;
}

bool ExplorerSelection::highlights(const QString &key, bool fallback) const
{
    return _current ? _current->key == key : fallback;
}

bool ExplorerSelection::clearIf(const std::function<bool(const QString &)> &test)
{
    // An empty std::function throws when called, so it is checked before use.
    if (!_current || !test || !test(_current->key))
        return false;
    _current.reset();
    emit currentChanged();
    return true;
}

bool ExplorerSelection::clearIf(const QJSValue &test)
{
    if (!test.isCallable())
        return false;
    return clearIf([test](const QString &key) {
        // The capture is const and QJSValue::call is not, so a copy is called.
        QJSValue callable = test;
        return callable.call({QJSValue(key)}).toBool();
    });
}

void ExplorerSelection::clear()
{
    if (!_current)
        return;
    _current.reset();
    emit currentChanged();
}

QVariant ExplorerSelection::currentVariant() const
{
    if (!_current)
        return {};
    return QVariantMap{{QStringLiteral("key"), _current->key},
                       {QStringLiteral("title"), _current->title},
                       {QStringLiteral("detail"), _current->detail}};
}

} // namespace zorv
