/*
 * Drives the find presets dialog: it turns the store's list into rows, holds the add/edit panel's
 * state and hands the user's changes to the store. The submit, move, remove and restore steps pass
 * the store's task to run, which awaits it and turns the outcome into the error text, the panel
 * state and the changed flag. _editing is the shared state: a row index, or one of two negative
 * values for adding and closed. Rows cannot be moved or removed while the panel is open, which
 * keeps that index on the preset being edited.
 */
#include "masks/mask_find_presets_dialog.h"

#include "core/log_manager.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_util.h"

#include <QQmlEngine>

namespace zorv {

using namespace Qt::StringLiterals;

MaskFindPresetsDialogController::MaskFindPresetsDialogController(MaskFindPresetStore *store, const QString &initialText,
                                                                 ChoiceDialogService *dialogs, QObject *parent)
    : QObject(parent)
    , _store(store)
    , _dialogs(dialogs)
{
    // A change made in the store by someone else refreshes the rows too.
    if (_store)
        connect(_store, &MaskFindPresetStore::presetsChanged, this, &MaskFindPresetsDialogController::rowsChanged);
    // A text just typed in the find bar can be kept at once.
    const QString typed = initialText.trimmed();
    if (!typed.isEmpty()) {
        _editing = addingPreset;
        _find = typed;
    }
}

// showText is false when the label already is the find text, so a preset "red car" without a label
// need not show the same words twice.
QVariantList MaskFindPresetsDialogController::rows() const
{
    QVariantList out;
    if (!_store)
        return out;
    for (const MaskFindPreset &preset : _store->items()) {
        const QString label = preset.displayLabel();
        out.append(QVariantMap{{u"label"_s, label}, {u"text"_s, preset.text}, {u"showText"_s, preset.text != label}});
    }
    return out;
}

int MaskFindPresetsDialogController::count() const
{
    return _store ? int(_store->items().size()) : 0;
}

bool MaskFindPresetsDialogController::canRestore() const
{
    return _store && !_store->isDefault();
}

bool MaskFindPresetsDialogController::canAdd() const
{
    return count() < MaskFindPresetStore::maxPresets && _editing != addingPreset;
}

void MaskFindPresetsDialogController::setLabelField(const QString &text)
{
    // Setting the same text sends no signal, so a two-way binding with the input field comes to
    // rest.
    if (text == _label)
        return;
    _label = text;
    emit fieldsChanged();
}

void MaskFindPresetsDialogController::setFindField(const QString &text)
{
    if (text == _find)
        return;
    _find = text;
    emit fieldsChanged();
}

void MaskFindPresetsDialogController::startAdd()
{
    _editing = addingPreset;
    _label.clear();
    _find.clear();
    _error.clear();
    emit fieldsChanged();
    emit stateChanged();
}

void MaskFindPresetsDialogController::startEdit(int index)
{
    // Refused while the panel is open, so a half-typed entry is not replaced by another row's
    // values.
    if (!_store || index < 0 || index >= _store->items().size() || panelOpen())
        return;
    const MaskFindPreset preset = _store->items().at(index);
    _editing = index;
    // The label shown is put in the field, translated for a built-in chip; the store's update
    // recognizes it when it comes back unchanged.
    _label = preset.displayLabel();
    _find = preset.text;
    _error.clear();
    emit fieldsChanged();
    emit stateChanged();
}

// The two fields keep their text; startAdd and startEdit set them anew.
void MaskFindPresetsDialogController::cancelEdit()
{
    _editing = closedPanel;
    _error.clear();
    emit stateChanged();
}

// QCoro tasks start at once, so the store's list may already be changed when this is entered; what
// is awaited is the rest, chiefly the write.
QCoro::Task<void> MaskFindPresetsDialogController::run(QCoro::Task<MaskFindPresetChange> operation, bool closePanel)
{
    QPointer<MaskFindPresetsDialogController> self(this);
    const MaskFindPresetChange change = co_await std::move(operation);
    // The dialog can be gone by the time the write ends, and no member may be touched then.
    if (!self)
        co_return;
    // After a refusal or a failed write the panel stays as it is, with the typed text in it, and
    // changed() is not set.
    if (change.refused) {
        _error = change.refused->message;
    } else if (!change.writeError.isEmpty()) {
        LogManager::instance().warning(u"Mask find presets save failed: "_s + change.writeError);
        _error = t(u"mask_preset_error_save"_s, {{u"error"_s, change.writeError}});
    } else {
        _changed = true;
        if (closePanel)
            _editing = closedPanel;
        _error.clear();
    }
    // canAdd depends on the count but is announced through stateChanged, so both signals are
    // needed after an add or a remove.
    emit stateChanged();
    emit rowsChanged();
}

QCoro::Task<void> MaskFindPresetsDialogController::submitNow()
{
    if (!_store || !panelOpen())
        co_return;
    auto operation = _editing == addingPreset ? _store->add(_label, _find) : _store->update(_editing, _label, _find);
    auto running = run(std::move(operation), true);
    co_await std::move(running);
}

void MaskFindPresetsDialogController::submit()
{
    // Starts the coroutine without waiting, so the call from QML returns at once; results arrive
    // through the signals.
    QCoro::connect(submitNow(), this, [] {});
}

void MaskFindPresetsDialogController::moveUp(int index)
{
    // The first row must be stopped here: the store answers move(0, -1) with an empty change,
    // which run would count as a saved one.
    if (_store && !panelOpen() && index > 0)
        QCoro::connect(run(_store->move(index, index - 1), false), this, [] {});
}

void MaskFindPresetsDialogController::moveDown(int index)
{
    // The last row is stopped for the same reason: with 3 rows, index 2 fails as 3 is not below 3.
    if (_store && !panelOpen() && index + 1 < count())
        QCoro::connect(run(_store->move(index, index + 1), false), this, [] {});
}

void MaskFindPresetsDialogController::remove(int index)
{
    if (_store && !panelOpen())
        QCoro::connect(run(_store->remove(index), false), this, [] {});
}

QCoro::Task<void> MaskFindPresetsDialogController::restoreDefaultsNow()
{
    QPointer<MaskFindPresetsDialogController> self(this);
    if (!_store || !canRestore())
        co_return;
    QStringList defaults;
    for (const MaskFindPreset &preset : MaskFindPresetStore::defaults())
        defaults.append(preset.displayLabel());
    QPointer<ChoiceDialogService> dialogs = _dialogs;
    // Without a dialog service the question cannot be asked, and the list is left alone.
    if (!dialogs)
        co_return;
    auto asking = dialogs->showChoiceDialog(
        t(u"mask_preset_restore_confirm_title"_s),
        {choiceText(t(u"mask_preset_restore_confirm_body"_s, {{u"count"_s, count()}, {u"defaults"_s, defaults.join(u", "_s)}}))},
        {{t(u"cancel"_s), QVariant(false), false, false}, {t(u"mask_preset_restore"_s), QVariant(true), true, true}});
    const QVariant answer = co_await std::move(asking);
    // Controller and store may both have gone while the question was open, so they are checked
    // again before use.
    if (!self || !self->_store || !answer.toBool())
        co_return;
    // Closes an open panel as well, since its row index belongs to the list just replaced.
    auto running = run(_store->restoreDefaults(), true);
    co_await std::move(running);
}

void MaskFindPresetsDialogController::restoreDefaults()
{
    QCoro::connect(restoreDefaultsNow(), this, [] {});
}

QCoro::Task<bool> MaskFindPresetsDialog::show(QQuickItem *context, QString initialText, MaskFindPresetStore *store,
                                              ChoiceDialogService *dialogs)
{
    auto controller = std::make_unique<MaskFindPresetsDialogController>(store, initialText, dialogs);
    // The controller belongs to the unique_ptr in this coroutine, which lives until the dialog has
    // ended. The QML engine must not take ownership, or the object could be deleted twice.
    QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
    const QVariantMap properties{{u"controller"_s, QVariant::fromValue(controller.get())}};
    QCoro::Task<QString> dialog = DialogUtil::runDialog(context, qmlScreenUrl(u"masks/MaskFindPresetsDialog.qml"), properties);
    const QString action = co_await std::move(dialog);
    co_return action == u"close"_s && controller->changed();
}

} // namespace zorv
