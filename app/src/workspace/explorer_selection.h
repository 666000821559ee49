#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QJSValue;

namespace zorv {

// What the explorer's detail strip says of the selected item. Selections are compared by `key`
// only; keys are a prefix ("input:", "align:", "ply:", "job:") and the item's identity.
struct ExplorerDetail {
    QString key;
    QString title;
    QString detail;  // may be empty and may hold line breaks

    bool operator==(const ExplorerDetail &) const = default;
};

// The one selection of the whole project explorer: selecting anywhere replaces whatever was
// selected before. Lives for the application's lifetime; UI thread only.
//
// QML reads `current` (a {key, title, detail} map, or undefined) and the invokables. Bindings
// that call an invokable also read `current`, so they re-evaluate when the selection changes:
//   selected: { void ExplorerSelection.current; return ExplorerSelection.highlights(k, active) }
class ExplorerSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariant current READ currentVariant NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString currentKey READ currentKey NOTIFY currentChanged FINAL)

public:
    static ExplorerSelection &instance();
    static ExplorerSelection *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] const std::optional<ExplorerDetail> &current() const { return _current; }
    [[nodiscard]] bool hasSelection() const { return _current.has_value(); }
    // Empty when nothing is selected.
    [[nodiscard]] QString currentKey() const { return _current ? _current->key : QString(); }

    // Makes `detail` the selection, replacing any other; returns it.
    ExplorerDetail select(const ExplorerDetail &detail);
    Q_INVOKABLE QVariant select(const QString &key, const QString &title, const QString &detail = {});

    [[nodiscard]] Q_INVOKABLE bool isSelected(const QString &key) const;
    // True when `key` is selected, false when another item is, `fallback` when nothing is.
    [[nodiscard]] Q_INVOKABLE bool highlights(const QString &key, bool fallback) const;

    // With a selection, asks `test` about its key and empties the selection when it says yes.
    // With nothing selected the test is not called. True when the selection was emptied.
    bool clearIf(const std::function<bool(const QString &key)> &test);
    // The QML form: `test` is a function of the key.
    Q_INVOKABLE bool clearIf(const QJSValue &test);
    // Empties the selection unconditionally (the work screen does it each time a project opens).
    Q_INVOKABLE void clear();

signals:
    void currentChanged();

private:
    ExplorerSelection() = default;
    [[nodiscard]] QVariant currentVariant() const;

    std::optional<ExplorerDetail> _current;
};

} // namespace zorv
