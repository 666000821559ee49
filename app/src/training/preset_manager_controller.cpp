/*
 * Runs the preset manager's list, its import preview, and the export of checked presets.
 * Repository changes are asynchronous: each starts a task whose result comes back to a callback,
 * which sets the status line and refreshes the rows. An import reads and parses a file, opens one
 * preview controller, and returns here through its finished signal with the presets that were
 * stored. An export gathers bytes, checks the target, may ask about replacing a file, and then
 * writes. The checked ids are shared by these actions and decide what gets exported.
 */
#include "training/preset_manager_controller.h"

#include "core/platform_paths.h"
#include "core/translations.h"
#include "training/setting_catalog.h"
#include "training/training_settings_editor.h"
#include "ui/save_target.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace zorv {

// Decides from the id's prefix alone, so it needs no repository and also answers for ids that no
// longer exist.
bool isBuiltInPresetId(const QString &id)
{
    return id.startsWith(QLatin1String(TrainingPreset::builtInPrefix));
}

namespace {

// The checks a value typed into the settings dialog must pass, run over a whole settings value:
// one text per failing row ("label: reason").
QStringList typedValueRefusals(const TrainingSettings &settings, const TrainingSettingsSchema &schema)
{
    // A temporary editor is filled with the settings just to run its row checks, so imported
    // values meet the same rules as typed ones. The error of each row can be dereferenced because
    // the loop visits rows reported as having one.
    TrainingSettingsEditor editor(std::nullopt, settings, false, false, schema, {});
    QStringList out;
    for (const SettingRow &row : editor.rowsWithErrors())
        out.append(t(u"preset_import_value_refused"_s,
                     {{u"setting"_s, row.code}, {u"value"_s, editor.value(row)}, {u"reason"_s, *editor.error(row)}}));
    return out;
}

// One folder for the whole process, shared by import and export and by every manager instance. It
// is empty until the first transfer and is not stored between runs.
QString &lastTransferFolder()
{
    static QString folder;
    return folder;
}

} // namespace

// ---- import preview ---------------------------------------------------------------------------

PresetImportPreviewController::PresetImportPreviewController(QString fileName, PresetImportPreview preview,
                                                             TrainingPresetRepository *repository, QObject *parent)
    : QObject(parent)
    , _fileName(std::move(fileName))
    , _preview(std::move(preview))
    , _repository(repository)
{
    // One entry is added per item, even an empty one, so that the same index works for both lists.
    // The other methods index the refusals without a bounds check and rely on this.
    for (const PresetImportItem &item : _preview.items)
        _refusals.append(repository ? typedValueRefusals(item.settings, repository->schema()) : QStringList());
}

QString PresetImportPreviewController::sourceLine() const
{
    // Any platform text other than "macos" is shown as Windows.
    const QString platform = _preview.platform == u"macos"_s ? u"macOS"_s : u"Windows"_s;
    if (_preview.engineVersion)
        return t(u"preset_import_source_engine"_s,
                 {{u"file"_s, _fileName}, {u"platform"_s, platform}, {u"engine"_s, *_preview.engineVersion}});
    return t(u"preset_import_source"_s, {{u"file"_s, _fileName}, {u"platform"_s, platform}});
}

QVariantList PresetImportPreviewController::items() const
{
    QVariantList out;
    for (int i = 0; i < _preview.items.size(); ++i) {
        const PresetImportItem &item = _preview.items[i];
        // Looked up on each call, so the name line follows the repository's present state, not the
        // one at the time the file was opened.
        const std::optional<TrainingPreset> existing = _repository ? _repository->byName(item.name) : std::nullopt;
        // The replace choice is offered for user presets alone; a clash with a built-in one leads
        // to a new name whatever the choice.
        const bool userClash = existing && !existing->isBuiltIn();
        const ImportConflict choice = _choices.value(i, ImportConflict::KeepBoth);
        QString nameLine;
        // With a user preset "Fast" in the repository, keepBoth shows the free name that
        // uniqueName gives, while replace names "Fast" itself. Without a clash the line stays
        // empty.
        if (existing) {
            if (existing->isBuiltIn() || choice == ImportConflict::KeepBoth)
                nameLine = t(u"preset_import_name_exists"_s, {{u"name"_s, _repository->uniqueName(item.name)}});
            else
                nameLine = t(u"preset_import_replaces"_s, {{u"name"_s, existing->name()}});
        }
        // "index" is the position in the file, refused items included, and is the number setChoice
        // expects back.
        out.append(QVariantMap{{u"index"_s, i},
                               {u"name"_s, item.name},
                               {u"modelLabel"_s, TrainingSettingCatalog::modelLabel(item.settings.model())},
                               {u"segments"_s, userClash},
                               {u"choice"_s, choice == ImportConflict::Replace ? u"replace"_s : u"keepBoth"_s},
                               {u"nameLine"_s, nameLine},
                               {u"notes"_s, item.notes},
                               {u"refusals"_s, _refusals[i]},
                               {u"refused"_s, !_refusals[i].isEmpty()}});
    }
    return out;
}

// An item with even one refused value is left out entirely; its remaining values are not imported
// on their own.
QList<PresetImportItem> PresetImportPreviewController::importable() const
{
    QList<PresetImportItem> out;
    for (int i = 0; i < _preview.items.size(); ++i) {
        if (_refusals[i].isEmpty())
            out.append(_preview.items[i]);
    }
    return out;
}

QString PresetImportPreviewController::importLabel() const
{
    const int count = int(importable().size());
    return t(count == 1 ? u"preset_import_count_one"_s : u"preset_import_count_many"_s, {{u"count"_s, count}});
}

void PresetImportPreviewController::setChoice(int index, const QString &choice)
{
    // Choices are frozen once the import runs, because importAll has already copied them and a
    // later change would show without having an effect.
    if (index < 0 || index >= _preview.items.size() || _finished || _job.running())
        return;
    _choices.insert(index, choice == u"replace"_s ? ImportConflict::Replace : ImportConflict::KeepBoth);
    emit itemsChanged();
}

void PresetImportPreviewController::importAll()
{
    if (!canImport() || !_repository)
        return;
    // Marks the job as running before the task starts, so setChoice and cancel are refused from
    // here until onImported.
    _job.begin();
    emit itemsChanged();
    // Choices are kept by position in the file; the store asks with the item itself, so each
    // question is answered by the first importable item not yet asked about with that name and
    // those values.
    QList<PresetImportItem> items = importable();
    // Built with the same filter as importable(), so both lists line up. If item 1 of 0, 1, 2 is
    // refused, the items are 0 and 2 and the choices are those of 0 and 2.
    QList<ImportConflict> choices;
    for (int i = 0; i < _preview.items.size(); ++i) {
        if (_refusals[i].isEmpty())
            choices.append(_choices.value(i, ImportConflict::KeepBoth));
    }
    // Held through a shared pointer so that copies of the callback mark the same list, and so that
    // the const call operator can change it.
    auto answered = std::make_shared<QList<bool>>(items.size(), false);
    auto ask = [items, choices, answered](const PresetImportItem &item) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Marking answers as used matters for duplicates: with two equal items set to replace
            // and keepBoth, the first question gets replace and the second keepBoth.
            if (!(*answered)[i] && items[i].name == item.name && items[i].settings.sameValuesAs(item.settings)) {
                (*answered)[i] = true;
                return choices[i];
            }
        }
        // A question that matches no open item falls back to the choice that overwrites nothing.
        return ImportConflict::KeepBoth;
    };
    QCoro::connect(_repository->importItems(items, ask), this,
                   [this](const PresetChange &change) { onImported(change); });
}

void PresetImportPreviewController::onImported(const PresetChange &change)
{
    if (_finished)
        return;
    _finished = true;
    _job.finish(change.ok() ? JobOutcome::success() : JobOutcome::failure(change.message));
    // The imported presets are passed on even after a failure, since some may have been stored
    // before it.
    emit finished(change.imported, change.ok() ? QString() : change.message);
}

void PresetImportPreviewController::cancel()
{
    // Refused during a running import, whose result still has to arrive through onImported.
    // Otherwise it ends with an empty list and no error, which the manager takes as nothing to
    // report.
    if (_finished || _job.running())
        return;
    _finished = true;
    emit finished({}, {});
}

// ---- manager ----------------------------------------------------------------------------------

PresetManagerController::PresetManagerController(TrainingPresetRepository *repository,
                                                 std::function<void()> onChanged, QObject *parent)
    : QObject(parent)
    , _repository(repository)
    , _onChanged(std::move(onChanged))
    , _prompt(new PresetPrompt(this))
{
    if (_repository) {
        // Every user preset starts out checked, so an export without further clicks covers them
        // all.
        for (const TrainingPreset &preset : _repository->userPresets())
            _selected.insert(preset.id());
        connect(_repository, &TrainingPresetRepository::presetsChanged, this, &PresetManagerController::rowsChanged);
    }
}

QVariantList PresetManagerController::rows() const
{
    QVariantList out;
    if (!_repository)
        return out;
    for (const TrainingPreset &preset : _repository->all()) {
        const bool builtIn = preset.isBuiltIn();
        out.append(QVariantMap{
            {u"id"_s, preset.id()},
            {u"name"_s, preset.name()},
            {u"builtIn"_s, builtIn},
            {u"checked"_s, _selected.contains(preset.id())},
            {u"modelLabel"_s, TrainingSettingCatalog::modelLabel(preset.settings().model())},
            {u"updated"_s, builtIn ? u"—"_s : preset.updatedAt().toLocalTime().toString(u"yyyy-MM-dd"_s)}});
    }
    return out;
}

void PresetManagerController::setStatus(const QString &status)
{
    if (status == _status)
        return;
    _status = status;
    emit statusChanged();
}

// Common ending of a successful change. The outside callback runs first, then ids the repository
// no longer knows are dropped from the selection, and then the status and the rows are announced.
// An id must therefore be in the repository by now to stay checked.
void PresetManagerController::changed(const QString &message)
{
    if (_onChanged)
        _onChanged();
    QSet<QString> kept;
    for (const QString &id : std::as_const(_selected)) {
        if (_repository && _repository->byId(id))
            kept.insert(id);
    }
    _selected = kept;
    setStatus(message);
    emit rowsChanged();
}

void PresetManagerController::setChecked(const QString &id, bool checked)
{
    // Built-in presets can't be checked, and a call that changes nothing emits no signal.
    if (isBuiltInPresetId(id) || checked == _selected.contains(id))
        return;
    if (checked)
        _selected.insert(id);
    else
        _selected.remove(id);
    emit rowsChanged();
}

void PresetManagerController::duplicate(const QString &id)
{
    if (!_repository)
        return;
    QCoro::connect(_repository->duplicate(id), this, [this](const PresetChange &change) {
        if (!change.ok() || !change.preset) {
            setStatus(change.message);
            return;
        }
        // The copy is checked before changed() runs, so the refresh it triggers already shows the
        // new row as checked.
        _selected.insert(change.preset->id());
        changed(t(u"preset_duplicated_as"_s, {{u"name"_s, change.preset->name()}}));
    });
}

void PresetManagerController::rename(const QString &id)
{
    const auto preset = _repository ? _repository->byId(id) : std::nullopt;
    if (!preset || preset->isBuiltIn())
        return;
    // The prompt answers later, when this controller may be gone; the guarded pointer then reads
    // as null.
    QPointer<PresetManagerController> self(this);
    _prompt->askName(t(u"preset_rename_title"_s), t(u"preset_rename"_s), preset->name(),
                     [self, id](const QString &text, std::function<void(std::optional<QString>)> done) {
                         if (!self || !self->_repository)
                             return;
                         // Passing the controller as context drops the result if it is destroyed
                         // while the task runs, so the inner callback uses `self` without testing
                         // it again.
                         QCoro::connect(self->_repository->rename(id, text), self.data(),
                                        [self, text, done](const PresetChange &change) {
                                            if (!change.ok()) {
                                                // A refused name and a failed write both stay in the
                                                // card, so the user sees why nothing changed.
                                                done(change.message);
                                                return;
                                            }
                                            // The list and the status are updated first; the empty
                                            // answer then tells the prompt that the name was
                                            // accepted.
                                            self->changed(t(u"preset_renamed_to"_s, {{u"name"_s, text.trimmed()}}));
                                            done(std::nullopt);
                                        });
                     });
}

void PresetManagerController::remove(const QString &id)
{
    const auto preset = _repository ? _repository->byId(id) : std::nullopt;
    if (!preset || preset->isBuiltIn())
        return;
    // Copied now because the success message needs the name after the preset has been removed.
    const QString name = preset->name();
    QPointer<PresetManagerController> self(this);
    _prompt->confirm(t(u"preset_delete_title"_s), t(u"preset_delete_message"_s, {{u"name"_s, name}}), t(u"delete"_s),
                     [self, id, name](bool confirmed) {
                         // The repository is tested again because time passes between the question
                         // and the answer.
                         if (!confirmed || !self || !self->_repository)
                             return;
                         QCoro::connect(self->_repository->remove(id), self.data(), [self, name](const PresetChange &change) {
                             if (!change.ok()) {
                                 self->setStatus(change.message);
                                 return;
                             }
                             self->changed(t(u"preset_deleted"_s, {{u"name"_s, name}}));
                         });
                     });
}

QStringList PresetManagerController::selectedForExport() const
{
    QStringList ids;
    if (!_repository)
        return ids;
    // Walks the repository's list and not the selection set, which gives the export the
    // repository's order and skips ids that are no longer there.
    for (const TrainingPreset &preset : _repository->userPresets()) {
        if (_selected.contains(preset.id()))
            ids.append(preset.id());
    }
    return ids;
}

bool PresetManagerController::prepareExport()
{
    // An empty result also covers a missing repository, so exportTo can use the repository once
    // this has passed.
    if (selectedForExport().isEmpty()) {
        setStatus(t(u"preset_export_select_one"_s));
        return false;
    }
    return true;
}

QString PresetManagerController::withExtension(const QString &path)
{
    // The path is lowercased but the extension constant is not, so an ending typed in capitals
    // counts as long as the constant itself is lowercase.
    if (path.toLower().endsWith(QLatin1String(TrainingPresetTransfer::extension)))
        return path;
    return path + QLatin1String(TrainingPresetTransfer::extension);
}

void PresetManagerController::exportTo(const QUrl &target)
{
    if (!prepareExport())
        return;
    const QString chosen = SaveTarget::localPath(target);
    // An empty path or a folder goes to the check unchanged; adding the extension would turn it
    // into a plausible file name. For the rest, the extension must be added before the existence
    // test, or the replace question would concern a different file.
    const QString path = chosen.isEmpty() || QFileInfo(chosen).isDir() ? chosen : withExtension(chosen);
    QList<TrainingPreset> presets;
    for (const QString &id : selectedForExport())
        presets.append(*_repository->byId(id));
    // Serialized once, ahead of the check that needs the size. After a replace question the same
    // bytes are written, so the file holds the presets as they were when the export was requested.
    const QByteArray bytes = TrainingPresetTransfer::exportPresets(presets);
    // A drive without room is told before the replace question: nothing could replace the file.
    if (const SaveProblem problem = SaveTarget::check(path, bytes.size()); !problem.isEmpty()) {
        refuseExport(path, problem);
        return;
    }
    const int count = int(presets.size());
    if (!QFileInfo::exists(path)) {
        writeExport(path, bytes, count);
        return;
    }
    QPointer<PresetManagerController> self(this);
    // Everything the answer needs is captured by value, because it can arrive after this function
    // has returned.
    _prompt->confirm(t(u"save_replace_title"_s), SaveTarget::replaceMessage(path), t(u"save_replace"_s),
                     [self, path, bytes, count](bool replace) {
                         if (replace && self)
                             self->writeExport(path, bytes, count);
                     });
}

void PresetManagerController::refuseExport(const QString &path, const SaveProblem &problem)
{
    // The line under the list keeps the refusal too: an earlier export's success left there would
    // read as this one's.
    const QString failure = path.isEmpty() ? t(u"save_nowhere"_s) : SaveTarget::failureText(u"preset_write_failed"_s, path, problem);
    setStatus(failure);
    _prompt->message(t(u"preset_export_title"_s), failure);
}

void PresetManagerController::writeExport(const QString &path, const QByteArray &bytes, int count)
{
    // Remembered before writing, so a failed export still makes its folder the next starting
    // point.
    lastTransferFolder() = QFileInfo(path).absolutePath();
    if (const SaveProblem failure = SaveTarget::write(path, bytes); !failure.isEmpty()) {
        refuseExport(path, failure);
        return;
    }
    setStatus(t(count == 1 ? u"preset_exported_one"_s : u"preset_exported_many"_s,
                {{u"count"_s, count}, {u"path"_s, QDir::toNativeSeparators(path)}}));
}

QUrl PresetManagerController::transferFolder() const
{
    // The remembered folder is tested on each call since it may have been deleted or unmounted.
    // Next comes the documents folder, and the home folder if that is missing too.
    const QString last = lastTransferFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return QUrl::fromLocalFile(last);
    const QString documents = PlatformPaths::documents();
    return QUrl::fromLocalFile(QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

void PresetManagerController::importFrom(const QString &path)
{
    // One preview at a time: a second file is ignored until onPreviewFinished has cleared the
    // pointer.
    if (path.isEmpty() || !_repository || _preview)
        return;
    lastTransferFolder() = QFileInfo(path).absolutePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setStatus(t(u"preset_read_failed"_s, {{u"error"_s, file.errorString()}}));
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself and may return the part read so far, so the file's error
    // state is tested before parsing.
    if (file.error() != QFile::NoError) {
        setStatus(t(u"preset_read_failed"_s, {{u"error"_s, file.errorString()}}));
        return;
    }
    const PresetImportParse parsed = TrainingPresetTransfer::parse(bytes, _repository->schema());
    if (!parsed.preview) {
        // A format failure carries a text that is shown as it is, while other parse errors are
        // wrapped in the general read message.
        setStatus(parsed.formatFailure ? parsed.error : t(u"preset_read_failed"_s, {{u"error"_s, parsed.error}}));
        return;
    }
    // Cuts after the last backslash and then after the last slash, so "C:\a\b" and "/a/b" both
    // give "b". Without a separator lastIndexOf gives -1, and the cut starts at 0, keeping the
    // whole text.
    QString fileName = path.mid(path.lastIndexOf(u'\\') + 1);
    fileName = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    _preview = new PresetImportPreviewController(fileName, *parsed.preview, _repository, this);
    connect(_preview, &PresetImportPreviewController::finished, this, &PresetManagerController::onPreviewFinished);
    emit previewChanged();
}

void PresetManagerController::onPreviewFinished(const QList<TrainingPreset> &stored, const QString &error)
{
    if (_preview) {
        // Deletion is deferred because this slot runs inside a signal sent by the preview itself.
        // The pointer is cleared at once, which allows the next import.
        _preview->deleteLater();
        _preview = nullptr;
        emit previewChanged();
    }
    // New presets are checked before changed() refreshes the rows.
    for (const TrainingPreset &preset : stored)
        _selected.insert(preset.id());
    // The success text has to be set first, because a partial failure is appended to it: two
    // presets stored before an error show the count of 2, a dot, and then the error. With nothing
    // stored, the error stands alone.
    if (!stored.isEmpty()) {
        const int count = int(stored.size());
        changed(t(count == 1 ? u"preset_imported_one"_s : u"preset_imported_many"_s, {{u"count"_s, count}}));
    }
    // A store refusal part-way: what was stored stays, and the line says why the rest is not.
    if (!error.isEmpty())
        setStatus(stored.isEmpty() ? error : _status + u" · "_s + error);
}

void PresetManagerController::done()
{
    emit closed();
}

} // namespace zorv
