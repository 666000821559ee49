#pragma once

#include "masks/mask_find_presets.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace zorv {

class ChoiceDialogService;

// The state of the find presets dialog: the list as the store holds it, the add/edit panel and
// its two fields, the message shown in red and whether anything was saved. Every change goes to
// the store at once; the dialog keeps no copy of the list. UI thread.
class MaskFindPresetsDialogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by MaskFindPresetsDialog::show")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged FINAL)
    Q_PROPERTY(int maxCount READ maxCount CONSTANT FINAL)
    Q_PROPERTY(bool canRestore READ canRestore NOTIFY rowsChanged FINAL)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY stateChanged FINAL)
    Q_PROPERTY(int editingIndex READ editingIndex NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString labelField READ labelField WRITE setLabelField NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString findField READ findField WRITE setFindField NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool changed READ changed NOTIFY stateChanged FINAL)

public:
    static constexpr int closedPanel = -2;
    static constexpr int addingPreset = -1;

    // `dialogs` asks before the defaults are put back; none: nothing is put back.
    MaskFindPresetsDialogController(MaskFindPresetStore *store, const QString &initialText, ChoiceDialogService *dialogs,
                                    QObject *parent = nullptr);

    // [{label, text, showText}] in chip order.
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] int count() const;
    [[nodiscard]] int maxCount() const { return MaskFindPresetStore::maxPresets; }
    [[nodiscard]] bool canRestore() const;
    [[nodiscard]] bool canAdd() const;
    [[nodiscard]] int editingIndex() const { return _editing; }
    [[nodiscard]] bool panelOpen() const { return _editing != closedPanel; }
    [[nodiscard]] QString labelField() const { return _label; }
    [[nodiscard]] QString findField() const { return _find; }
    void setLabelField(const QString &text);
    void setFindField(const QString &text);
    [[nodiscard]] QString errorText() const { return _error; }
    [[nodiscard]] bool changed() const { return _changed; }

    Q_INVOKABLE void startAdd();
    Q_INVOKABLE void startEdit(int index);
    Q_INVOKABLE void cancelEdit();
    // Adds or updates from the two fields; nothing while the panel is closed.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void moveUp(int index);
    Q_INVOKABLE void moveDown(int index);
    Q_INVOKABLE void remove(int index);
    // Asks first; on yes puts the two built-in presets back.
    Q_INVOKABLE void restoreDefaults();

    // Awaitable forms of the same steps (tests and the invokables above).
    QCoro::Task<void> submitNow();
    QCoro::Task<void> restoreDefaultsNow();
    QCoro::Task<void> run(QCoro::Task<MaskFindPresetChange> operation, bool closePanel);

signals:
    void rowsChanged();
    void stateChanged();
    void fieldsChanged();

private:
    QPointer<MaskFindPresetStore> _store;
    QPointer<ChoiceDialogService> _dialogs;
    int _editing = closedPanel;
    QString _label;
    QString _find;
    QString _error;
    bool _changed = false;
};

// The modal dialog in which the user manages the find presets.
struct MaskFindPresetsDialog {
    // Shows the dialog over `context` with the find field's text; answers whether a change was
    // saved while it was open (false when it ended other than through "close").
    static QCoro::Task<bool> show(QQuickItem *context, QString initialText, MaskFindPresetStore *store,
                                  ChoiceDialogService *dialogs);
};

} // namespace zorv
