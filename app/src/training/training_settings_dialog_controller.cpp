/*
 * Drives the training settings dialog: it turns the editor's sections and rows into variant maps
 * for the views and routes user actions to the editor, the preset repository and the host. An edit
 * goes to the editor, whose changed signal comes back here to clear the footer texts, rebuild the
 * pane and announce new state. The chosen preset is kept as an id and looked up again when needed,
 * so a preset that is gone reads as custom settings. Preset writes and the mask count finish
 * later, in callbacks that run after control has returned to the event loop.
 */
#include "training/training_settings_dialog_controller.h"

#include "core/translations.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorv {

// ---- pane model -------------------------------------------------------------------------------

int TrainingSettingsPaneModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its items, and those have no children.
    return parent.isValid() ? 0 : int(_items.size());
}

QVariant TrainingSettingsPaneModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _items.size())
        return {};
    const QVariantMap &item = _items[index.row()];
    switch (role) {
    case ItemRole:
        return item;
    case KindRole:
        return item.value(u"kind"_s);
    case KeyRole:
        return item.value(u"key"_s);
    default:
        return {};
    }
}

QHash<int, QByteArray> TrainingSettingsPaneModel::roleNames() const
{
    return {{ItemRole, "entry"}, {KindRole, "kind"}, {KeyRole, "key"}};
}

// Compares keys position by position to choose between patching and a reset. If the same keys
// stand in the same order, each item that differs is replaced in place, so a view can keep its
// delegates while a value is being edited. An added, removed or moved key resets the whole model.
void TrainingSettingsPaneModel::update(QList<QVariantMap> items)
{
    bool sameKeys = items.size() == _items.size();
    for (qsizetype i = 0; sameKeys && i < items.size(); ++i)
        sameKeys = items[i].value(u"key"_s) == _items[i].value(u"key"_s);
    if (!sameKeys) {
        beginResetModel();
        _items = std::move(items);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i] != _items[i]) {
            _items[i] = std::move(items[i]);
            // The key is known to be equal here, and rebuildPane gives each key one kind, so the
            // entry role is all that can have changed.
            emit dataChanged(index(int(i)), index(int(i)), {ItemRole});
        }
    }
}

// Gives -1 for a key that is not in the pane at the moment, such as the heading of a section whose
// rows are all filtered out.
int TrainingSettingsPaneModel::indexOfKey(const QString &key) const
{
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (_items[i].value(u"key"_s) == key)
            return int(i);
    }
    return -1;
}

// ---- dialog -----------------------------------------------------------------------------------

namespace {

// The switch has no default, which lets the compiler warn about a control kind added later; until
// it gets a case it would be named "text".
QString controlName(SettingControl control)
{
    switch (control) {
    case SettingControl::Toggle:
        return u"toggle"_s;
    case SettingControl::Dropdown:
        return u"dropdown"_s;
    case SettingControl::Text:
        break;
    }
    return u"text"_s;
}

// The text shown for a value in the reset tooltip. The order of the tests matters: a toggle reads
// as on or off whatever its raw value, and a choice label wins over the empty text, so an empty
// value that has its own label shows that label.
QString readable(const SettingRow &row, const QString &value)
{
    if (row.control == SettingControl::Toggle)
        return t(value == row.onValue ? u"training_settings_value_on"_s : u"training_settings_value_off"_s);
    if (row.choiceLabels.contains(value))
        return row.choiceLabels.value(value);
    if (value.isEmpty())
        return t(u"training_settings_value_empty"_s);
    return value;
}

} // namespace

// The repository may be null; no preset is found then and the settings count as custom. The editor
// receives the preset's settings as the baseline to compare with, next to the settings the dialog
// was opened with, so differences between the two can show from the start.
TrainingSettingsDialogController::TrainingSettingsDialogController(TrainingDialogContext context,
                                                                   std::shared_ptr<TrainingDialogHost> host,
                                                                   TrainingPresetRepository *repository,
                                                                   TrainingSettingsSchema schema,
                                                                   QStringList sourceFolders, QObject *parent)
    : QObject(parent)
    , _context(std::move(context))
    , _host(std::move(host))
    , _repository(repository)
    , _pane(new TrainingSettingsPaneModel(this))
    , _prompt(new PresetPrompt(this))
{
    Q_ASSERT(_host);
    const auto baseline = _repository ? _repository->byId(_context.presetId) : std::nullopt;
    _editor = new TrainingSettingsEditor(baseline ? std::optional(baseline->settings()) : std::nullopt,
                                         _context.settings, _context.is360V1, _context.is360V2, std::move(schema),
                                         std::move(sourceFolders), this);
    // A preset deleted since it was applied makes the settings custom.
    if (baseline)
        _presetId = _context.presetId;
    connect(_editor, &TrainingSettingsEditor::changed, this, &TrainingSettingsDialogController::onEditorChanged);
    // The signal was connected just now, after the editor was built, so the first filling of the
    // pane has to be called directly.
    rebuildPane();
    refreshMaskCount();
}

// Lists the image source folders of a project in numeric order of their trailing digits. A plain
// text sort would put "cam10" before "cam2"; here they compare as 10 and 2. A project without the
// input folder gives an empty list.
QStringList TrainingSettingsDialogController::inputSourceFolders(const QString &projectPath)
{
    const QDir input(projectPath + u"/colmap/input"_s);
    if (!input.exists())
        return {};
    QStringList names = input.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    static const QRegularExpression trailing(u"\\d+$"_s);
    // A name without trailing digits, or with more digits than 64 bits can hold, counts as
    // 1073741824. It therefore sorts behind folders with ordinary numbers: "cam2", "cam10",
    // "extra".
    auto number = [](const QString &name) -> qint64 {
        const QRegularExpressionMatch match = trailing.match(name);
        bool ok = false;
        const qint64 value = match.hasMatch() ? match.captured().toLongLong(&ok) : 0;
        return ok ? value : 1073741824;
    };
    std::sort(names.begin(), names.end(), [&number](const QString &a, const QString &b) {
        const qint64 na = number(a);
        const qint64 nb = number(b);
        // Equal numbers, as in "a1" and "b1", fall back to the name. Without this the order would
        // depend on the unsorted directory listing.
        return na != nb ? na < nb : a < b;
    });
    return names;
}

// Looked up anew at each call, so a rename or removal made in the preset manager takes effect
// without any copy to refresh here.
std::optional<TrainingPreset> TrainingSettingsDialogController::currentPreset() const
{
    return _repository ? _repository->byId(_presetId) : std::nullopt;
}

QString TrainingSettingsDialogController::presetName() const
{
    const auto preset = currentPreset();
    return preset ? preset->name() : t(u"queue_preset_custom"_s);
}

// Compares in the forPreset form because that is what save() sends to the store. Custom settings
// have no preset to differ from and give false even after edits, which is why pickPreset uses the
// changed count for them.
bool TrainingSettingsDialogController::modified()
{
    const auto preset = currentPreset();
    return preset && !_editor->toSettings(/*forPreset=*/true).sameValuesAs(preset->settings());
}

QString TrainingSettingsDialogController::modelLabel() const
{
    return TrainingSettingCatalog::modelLabel(_editor->model());
}

// Built-ins are excluded here just as save() turns them away; edits based on one can be kept
// through saveAs().
bool TrainingSettingsDialogController::canSave()
{
    const auto preset = currentPreset();
    return preset && !preset->isBuiltIn() && modified();
}

// Builds one flat list: a heading and the built-ins, then a heading and the user's presets or a
// single "empty" entry. The built-ins do not come from the repository, so they are listed even
// when there is none. With custom settings no entry is marked current.
QVariantList TrainingSettingsDialogController::presetMenu() const
{
    QVariantList out;
    auto entry = [this](const TrainingPreset &preset) {
        return QVariantMap{{u"kind"_s, u"preset"_s},
                           {u"id"_s, preset.id()},
                           {u"name"_s, preset.name()},
                           {u"modelLabel"_s, TrainingSettingCatalog::modelLabel(preset.settings().model())},
                           {u"current"_s, _presetId && *_presetId == preset.id()}};
    };
    out.append(QVariantMap{{u"kind"_s, u"heading"_s}, {u"name"_s, t(u"training_settings_built_in"_s)}});
    for (const TrainingPreset &preset : BuiltInPresets::forPlatform())
        out.append(entry(preset));
    out.append(QVariantMap{{u"kind"_s, u"heading"_s}, {u"name"_s, t(u"training_settings_my_presets"_s)}});
    const QList<TrainingPreset> mine = _repository ? _repository->userPresets() : QList<TrainingPreset>();
    if (mine.isEmpty())
        out.append(QVariantMap{{u"kind"_s, u"empty"_s}, {u"name"_s, t(u"training_settings_no_presets"_s)}});
    for (const TrainingPreset &preset : mine)
        out.append(entry(preset));
    return out;
}

// The translation key is put together from the count and the presence of a preset. Three changes
// against a preset give "training_settings_changed_many_from"; the same three without one give
// "training_settings_changed_many".
QString TrainingSettingsDialogController::changedSummary()
{
    const int n = _editor->changedCount();
    const auto preset = currentPreset();
    const QVariantMap args{{u"count"_s, n}, {u"base"_s, preset ? preset->name() : QString()}};
    const QString suffix = preset ? u"_from"_s : QString();
    if (n == 0)
        return t(u"training_settings_no_changes"_s + suffix, args);
    if (n == 1)
        return t(u"training_settings_changed_one"_s + suffix, args);
    return t(u"training_settings_changed_many"_s + suffix, args);
}

// The first text that applies wins: an error, then the note on a finished save, then the state of
// the preset. The first two stay until an edit clears them or a later action replaces them.
QString TrainingSettingsDialogController::footerText()
{
    if (!_applyError.isEmpty())
        return _applyError;
    if (!_statusText.isEmpty())
        return _statusText;
    const auto preset = currentPreset();
    if (!preset)
        return t(u"training_settings_footer_custom"_s);
    if (modified())
        return t(u"training_settings_footer_modified"_s, {{u"name"_s, preset->name()}});
    return t(u"training_settings_footer_preset"_s, {{u"name"_s, preset->name()}});
}

// Returning on an unchanged id avoids a needless stateChanged, also when a view writes back the id
// it was just given.
void TrainingSettingsDialogController::setActiveSectionId(const QString &id)
{
    if (id == _activeSectionId)
        return;
    _activeSectionId = id;
    emit stateChanged();
}

// Builds the table of contents. Unlike the pane, it keeps sections without visible rows and marks
// them disabled, so the list of sections does not jump while the user types a query.
QVariantList TrainingSettingsDialogController::toc()
{
    QVariantList out;
    const bool filtering = _editor->filtering();
    for (const SettingGroup group : {SettingGroup::Align, SettingGroup::Modeling}) {
        const QList<SettingSection> &sections =
            group == SettingGroup::Align ? _editor->alignSections() : _editor->modelingSections();
        QVariantList entries;
        int groupCount = 0;
        for (const SettingSection &section : sections) {
            // While filtering, sections with 2 and 3 matches add up to 5 on the group. A section
            // with a mask box but no rows stays enabled as long as no filter is on, matching the
            // rule in rebuildPane.
            const int visible = int(_editor->visibleRows(section).size());
            groupCount += visible;
            entries.append(QVariantMap{{u"kind"_s, u"section"_s},
                                       {u"group"_s, settingGroupName(group)},
                                       {u"sectionId"_s, section.id},
                                       {u"title"_s, section.title},
                                       {u"enabled"_s, visible > 0 || (section.hasMaskBox && !filtering)},
                                       {u"changed"_s, _editor->sectionChanged(section)},
                                       {u"active"_s, section.id == _activeSectionId},
                                       {u"count"_s, filtering ? QString::number(visible) : QString()}});
        }
        out.append(QVariantMap{{u"kind"_s, u"group"_s},
                               {u"group"_s, settingGroupName(group)},
                               {u"title"_s, t(group == SettingGroup::Align ? u"training_settings_group_align"_s
                                                                           : u"training_settings_group_modeling"_s)},
                               {u"count"_s, filtering ? QString::number(groupCount) : QString()}});
        // The sections were collected apart because their group entry stands before them and
        // carries the sum of their counts.
        out += entries;
    }
    return out;
}

// Builds the complete pane from the editor's present state and lets the pane model work out what
// really changed. Each group is gathered first and gets its band afterwards, so a group with
// nothing to show leaves no band behind.
void TrainingSettingsDialogController::rebuildPane()
{
    QList<QVariantMap> items;
    const bool filtering = _editor->filtering();
    const auto preset = currentPreset();
    const QString base = preset ? preset->name() : QString();
    int shownRows = 0;
    for (const SettingGroup group : {SettingGroup::Align, SettingGroup::Modeling}) {
        const QString groupName = settingGroupName(group);
        const QList<SettingSection> &sections =
            group == SettingGroup::Align ? _editor->alignSections() : _editor->modelingSections();
        QList<QVariantMap> groupItems;
        for (const SettingSection &section : sections) {
            const QList<SettingRow> rows = _editor->visibleRows(section);
            // A mask box is enough to keep a section without rows, but not under a filter, where
            // the pane shows matches alone.
            if (rows.isEmpty() && !(section.hasMaskBox && !filtering))
                continue;
            shownRows += int(rows.size());
            groupItems.append(QVariantMap{
                {u"kind"_s, u"section"_s},
                {u"key"_s, u"section:"_s + section.id},
                {u"group"_s, groupName},
                {u"sectionId"_s, section.id},
                {u"prefix"_s, t(group == SettingGroup::Align ? u"training_settings_align_prefix"_s
                                                             : u"training_settings_modeling_prefix"_s)},
                {u"title"_s, section.title},
                {u"note"_s, section.note},
                {u"maskBox"_s, section.hasMaskBox},
                {u"alignMaskBox"_s, section.id == u"align-feature_extractor"_s}});
            for (const SettingRow &row : rows) {
                const QString value = _editor->value(row);
                const bool changed = _editor->isChanged(row);
                QVariantList choices;
                if (row.control == SettingControl::Dropdown) {
                    // The present value joins the list when the schema does not offer it. With
                    // choices "a" and "b" and a stored "c", the dropdown shows all three, and "c"
                    // serves as its own label; otherwise the control could not show what is set.
                    QStringList values = row.choices;
                    if (!values.contains(value))
                        values.append(value);
                    for (const QString &choice : values)
                        choices.append(QVariantMap{{u"value"_s, choice},
                                                   {u"label"_s, row.choiceLabels.value(choice, choice)},
                                                   {u"note"_s, row.choiceNotes.value(choice)}});
                }
                const QString baseline = readable(row, _editor->baselineValue(row));
                // The row key contains the model, so a change from "default" to "mcmc" gives every
                // row a new key. The pane model then resets instead of patching the rows of one
                // model with those of another.
                groupItems.append(QVariantMap{
                    {u"kind"_s, u"row"_s},
                    {u"key"_s, groupName + u':' + _editor->model() + u':' + row.id},
                    {u"group"_s, groupName},
                    {u"rowId"_s, row.id},
                    {u"label"_s, row.label},
                    {u"code"_s, row.code},
                    {u"hint"_s, row.hint},
                    {u"control"_s, controlName(row.control)},
                    {u"value"_s, value},
                    {u"on"_s, value == row.onValue},
                    {u"onValue"_s, row.onValue},
                    {u"offValue"_s, row.offValue},
                    {u"choices"_s, choices},
                    {u"changed"_s, changed},
                    {u"locked"_s, row.locked},
                    {u"projectOnly"_s, row.projectOnly},
                    {u"error"_s, _editor->error(row).value_or(QString())},
                    {u"changedTooltip"_s, preset ? t(u"training_settings_changed_from"_s, {{u"base"_s, base}})
                                                 : t(u"training_settings_changed_since_open"_s)},
                    {u"resetTooltip"_s, preset ? t(u"training_settings_reset_to_preset"_s,
                                                   {{u"base"_s, base}, {u"value"_s, baseline}})
                                               : t(u"training_settings_reset_to_default"_s, {{u"value"_s, baseline}})}});
            }
        }
        if (groupItems.isEmpty())
            continue;
        // The first band is whichever group comes out first: with no alignment row left by the
        // filter, the modeling band takes that place.
        const bool align = group == SettingGroup::Align;
        items.append(QVariantMap{
            {u"kind"_s, u"band"_s},
            {u"key"_s, u"band:"_s + groupName},
            {u"group"_s, groupName},
            {u"first"_s, items.isEmpty()},
            {u"title"_s, t(align ? u"training_settings_group_align"_s : u"training_settings_group_modeling"_s)},
            {u"subtitle"_s, t(align ? u"training_settings_align_band"_s : u"training_settings_modeling_band"_s)}});
        items += groupItems;
    }
    // Sections need a matching row while a filter is on, so zero rows means that no bands or
    // sections were built either. The query is quoted back if there is one; otherwise the text
    // says that nothing has changed.
    if (filtering && shownRows == 0) {
        const QString query = _editor->query().trimmed();
        QString text;
        if (!query.isEmpty())
            text = t(u"training_settings_no_match"_s, {{u"query"_s, query}});
        else if (!preset)
            text = t(u"training_settings_nothing_changed"_s);
        else
            text = t(u"training_settings_nothing_changed_from"_s, {{u"base"_s, base}});
        items = {QVariantMap{{u"kind"_s, u"empty"_s}, {u"key"_s, u"empty"_s}, {u"text"_s, text}}};
    }
    _pane->update(std::move(items));
}

// Clears both footer texts, so code that also touches the editor has to set its text after those
// calls. save(), saveAs() and apply() rely on this order.
void TrainingSettingsDialogController::onEditorChanged()
{
    _applyError.clear();
    _statusText.clear();
    rebuildPane();
    emit stateChanged();
}

// Searches the sections and not the visible rows, so a row hidden by the filter is still found.
// Group and id must both match. The result is a copy, and an unknown group name gives nullopt.
std::optional<SettingRow> TrainingSettingsDialogController::findRow(const QString &group, const QString &id)
{
    const auto which = settingGroupFromName(group);
    if (!which)
        return std::nullopt;
    for (const SettingSection &section : _editor->sections()) {
        for (const SettingRow &row : section.rows) {
            if (row.group == *which && row.id == id)
                return row;
        }
    }
    return std::nullopt;
}

// The view names a row by group and id. A pair that the editor no longer has, for instance after a
// change of model, is ignored.
void TrainingSettingsDialogController::setValue(const QString &group, const QString &id, const QString &text)
{
    if (const auto row = findRow(group, id))
        _editor->set(*row, text);
}

void TrainingSettingsDialogController::resetRow(const QString &group, const QString &id)
{
    if (const auto row = findRow(group, id))
        _editor->reset(*row);
}

// The id is set first because each editor call may signal a change, and the rebuild that follows
// reads the current preset for its tooltips. Setting the baseline as well makes later edits count
// against the new preset.
void TrainingSettingsDialogController::loadPreset(const TrainingPreset &preset)
{
    _presetId = preset.id();
    _editor->load(preset.settings(), /*keepProjectValues=*/true);
    _editor->setBaseline(preset.settings());
}

// Switches to another preset, asking first if edits would be lost. Picking the current preset
// again does nothing while it is unmodified; once it is modified, the same pick leads back to its
// stored values after the question.
void TrainingSettingsDialogController::pickPreset(const QString &id)
{
    const auto current = currentPreset();
    if (current && current->id() == id && !modified())
        return;
    const auto chosen = _repository ? _repository->byId(id) : std::nullopt;
    if (!chosen)
        return;
    // With a preset, edits are measured against its stored settings; custom settings have none, so
    // the editor's count of changes decides.
    const bool wouldLose = current ? modified() : _editor->changedCount() > 0;
    if (!wouldLose) {
        loadPreset(*chosen);
        return;
    }
    const QString message = current
        ? t(u"training_settings_discard_preset_changes"_s, {{u"target"_s, chosen->name()}, {u"current"_s, current->name()}})
        : t(u"training_settings_discard_custom"_s, {{u"target"_s, chosen->name()}});
    QPointer<TrainingSettingsDialogController> self(this);
    _prompt->confirm(t(u"training_settings_discard_title"_s), message, t(u"training_settings_discard"_s),
                     [self, id](bool confirmed) {
                         if (!confirmed || !self || self->_closed)
                             return;
                         // Looked up again by id, since the preset may have been edited or removed
                         // while the question was open. If it is gone, the settings stay as they
                         // are.
                         if (const auto preset = self->_repository ? self->_repository->byId(id) : std::nullopt)
                             self->loadPreset(*preset);
                     });
}

void TrainingSettingsDialogController::showStoreError(const QString &message)
{
    // The store keeps its old presets when a write fails; the footer says so until the next edit.
    _applyError = message;
    emit stateChanged();
}

// Stores the editor's values in the current user preset. Nothing changes here until the write has
// finished: on failure the baseline stays and the footer shows the reason.
void TrainingSettingsDialogController::save()
{
    const auto preset = currentPreset();
    if (!preset || preset->isBuiltIn() || !_repository)
        return;
    const QString id = preset->id();
    const QString name = preset->name();
    // Passing this as context keeps the callback from running once the controller has been
    // destroyed.
    QCoro::connect(_repository->update(id, _editor->toSettings(/*forPreset=*/true)), this,
                   [this, id, name](const PresetChange &change) {
                       if (_closed)
                           return;
                       if (!change.ok()) {
                           showStoreError(change.message);
                           return;
                       }
                       _host->presetsChanged();
                       // The baseline is read back from the store, which sanitizes what it takes
                       // in, so later comparisons use what was really kept and not what was sent.
                       const auto stored = _repository ? _repository->byId(id) : std::nullopt;
                       _editor->setBaseline(stored ? std::optional(stored->settings()) : std::nullopt);
                       _statusText = t(u"training_settings_saved"_s, {{u"name"_s, name}});
                       emit stateChanged();
                   });
}

// Saves the present values as a new preset and makes it the current one. The proposed name is just
// a starting point: create() still checks what the user enters, and a refusal goes back to the
// open card.
void TrainingSettingsDialogController::saveAs()
{
    if (!_repository)
        return;
    const auto preset = currentPreset();
    const QString proposed = preset ? _repository->uniqueName(t(u"training_settings_preset_copy_name"_s,
                                                                 {{u"name"_s, preset->name()}}))
                                    : t(u"training_settings_default_preset_name"_s);
    QPointer<TrainingSettingsDialogController> self(this);
    _prompt->askName(t(u"training_settings_save_as_title"_s), t(u"training_settings_save_preset"_s), proposed,
                     [self](const QString &text, std::function<void(std::optional<QString>)> done) {
                         if (!self || !self->_repository)
                             return;
                         // The controller is the context of this connection, so the inner callback
                         // can use self without testing it again.
                         QCoro::connect(self->_repository->create(text, self->_editor->toSettings(/*forPreset=*/true)),
                                        self.data(), [self, done](const PresetChange &change) {
                                            if (!change.ok() || !change.preset) {
                                                // Refused names and failed writes both keep the card
                                                // open with the reason; nothing was stored.
                                                done(change.message);
                                                return;
                                            }
                                            self->_host->presetsChanged();
                                            // The new id has to be in place before the baseline is
                                            // set, so that a rebuild caused by that call already
                                            // names the new preset.
                                            self->_presetId = change.preset->id();
                                            self->_editor->setBaseline(change.preset->settings());
                                            self->_statusText = t(u"training_settings_saved_as"_s,
                                                                  {{u"name"_s, change.preset->name()}});
                                            emit self->stateChanged();
                                            done(std::nullopt);
                                        });
                     });
}

// Opens the preset manager, one at a time. The function passed to it brings this dialog in line
// with the store after the manager reports a change.
void TrainingSettingsDialogController::manage()
{
    if (_manager || !_repository)
        return;
    QPointer<TrainingSettingsDialogController> self(this);
    _manager = new PresetManagerController(_repository, [self] {
        if (!self)
            return;
        self->_host->presetsChanged();
        // If the current preset was removed, its id is dropped so that apply() does not hand the
        // host an id that leads nowhere.
        if (!self->currentPreset())
            self->_presetId.reset();
        // The preset may have new content, so the baseline is taken from the store again; the
        // values being edited are left alone.
        const auto preset = self->currentPreset();
        self->_editor->setBaseline(preset ? std::optional(preset->settings()) : std::nullopt);
    }, this);
    connect(_manager, &PresetManagerController::closed, this, [this] {
        // The manager is still emitting its signal here, so it must not be deleted on the spot.
        // Clearing the pointer lets manage() open a new one.
        _manager->deleteLater();
        _manager = nullptr;
        emit managerChanged();
        emit stateChanged();
    });
    emit managerChanged();
}

// Hands the settings to the host and closes, unless a check fails. Rows with errors come first,
// then the point cloud file that some init types need; either one leaves the dialog open with
// nothing applied.
void TrainingSettingsDialogController::apply()
{
    const QList<SettingRow> bad = _editor->rowsWithErrors();
    if (!bad.isEmpty()) {
        QString sectionId;
        for (const SettingSection &section : _editor->sections()) {
            const bool holds = std::any_of(section.rows.cbegin(), section.rows.cend(), [&bad](const SettingRow &row) {
                return row.id == bad.first().id && row.group == bad.first().group;
            });
            if (holds) {
                sectionId = section.id;
                break;
            }
        }
        // Both filters are lifted before the scroll request, since a filtered pane might not
        // contain the section it asks for. The error text follows because these calls can lead to
        // onEditorChanged, which would clear it.
        _editor->setQuery(QString());
        _editor->setChangedOnly(false);
        _applyError = bad.size() == 1
            ? t(u"training_settings_fix_one_error"_s)
            : t(u"training_settings_fix_errors"_s, {{u"count"_s, int(bad.size())}});
        emit stateChanged();
        emit scrollRequested(u"section:"_s + sectionId, /*animate=*/true);
        return;
    }
    // Taken without the forPreset form that save() uses, because these values go to the host and
    // not into the store.
    const TrainingSettings settings = _editor->toSettings();
    const QString initType = settings.modelingValue(u"--init-type"_s).value_or(QString());
    // "lidar" and "all" both start from the point cloud file, so it has to exist by now. Other
    // init types, or none at all, pass without looking at the disk.
    if ((initType == u"lidar"_s || initType == u"all"_s) && !QFile::exists(_context.lidarPlyPath)) {
        _prompt->message(t(u"training_settings_lidar_title"_s),
                         t(u"training_settings_lidar_message"_s,
                           {{u"type"_s, initType}, {u"path"_s, QDir::toNativeSeparators(_context.lidarPlyPath)}}));
        return;
    }
    // The preset id goes along even if the settings have been edited since, so the two may differ.
    _host->apply(_presetId, settings);
    close();
}

void TrainingSettingsDialogController::cancel()
{
    close();
}

void TrainingSettingsDialogController::close()
{
    if (_closed)
        return;
    // Set before the signal, so a handler that calls close() again finds the work done and closed
    // is emitted once. Callbacks that arrive later test this flag.
    _closed = true;
    emit closed();
}

// Reads the mode from the values being edited, so the mask boxes follow a change before it is
// applied.
std::optional<QString> TrainingSettingsDialogController::legacyMaskMode()
{
    return _editor->toSettings().modelingValue(u"--mask-mode"_s);
}

// The box is lit when there are masks, a mask settings file exists, preprocessing is on and the
// input is not 360V1. With 12 masks but no settings file it stays dark and shows the "unused" text
// with the count 12.
QVariantMap TrainingSettingsDialogController::alignMaskBox()
{
    const TrainingMaskInfo info = _host->readMasks(_context.projectPath, legacyMaskMode());
    const bool masks = _maskCount > 0;
    const bool used = masks && info.settingsFileExists && info.preprocessing && !_context.is360V1;
    QString text;
    if (_context.is360V1)
        text = t(u"training_settings_align_mask_360v1"_s);
    else if (masks)
        text = t(used ? u"training_settings_align_mask_used"_s : u"training_settings_align_mask_unused"_s,
                 {{u"count"_s, _maskCount}});
    else
        text = t(u"training_settings_align_mask_none"_s);
    return {{u"text"_s, text}, {u"lit"_s, used}, {u"canOpen"_s, true}};
}

// Here the modeling flag and the presence of masks decide whether the box is lit. The purpose
// chooses both the summary and the mode named in the second line: keeping gives "segment",
// removing gives "ignore".
QVariantMap TrainingSettingsDialogController::maskBox()
{
    const TrainingMaskInfo info = _host->readMasks(_context.projectPath, legacyMaskMode());
    const bool masks = _maskCount > 0;
    const bool used = masks && info.modeling;
    const QString summary = t(info.keepPurpose ? u"training_settings_mask_purpose_keep"_s
                                               : u"training_settings_mask_purpose_remove"_s);
    const QString first = masks ? t(u"training_settings_mask_summary"_s, {{u"count"_s, _maskCount}, {u"summary"_s, summary}})
                                : t(u"training_settings_no_masks"_s);
    QString second;
    if (!masks)
        second = t(u"training_settings_mask_create_hint"_s);
    else if (used)
        second = t(u"training_settings_mask_trains_with"_s,
                   {{u"mode"_s, info.keepPurpose ? u"segment"_s : u"ignore"_s}});
    else
        second = t(u"training_settings_mask_not_used"_s);
    return {{u"first"_s, first}, {u"second"_s, second}, {u"lit"_s, used}, {u"canOpen"_s, true}};
}

// Counts the masks on a worker thread, so a large folder does not block the dialog. Until the
// result arrives, the mask boxes go on showing the previous count.
void TrainingSettingsDialogController::refreshMaskCount()
{
    auto *watcher = new QFutureWatcher<int>(this);
    // Connected before the future is set, so that a count which finishes at once is not missed.
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (_closed)
            return;
        _maskCount = watcher->result();
        emit stateChanged();
    });
    // The worker gets its own share of the host and a copy of the path. It never touches the
    // controller, which may be destroyed while the count is still running.
    const std::shared_ptr<const TrainingDialogHost> host = _host;
    watcher->setFuture(QtConcurrent::run([host, path = _context.projectPath] { return host->countMasks(path); }));
}

// Opens the mask editor through the host, or has the host explain that the inputs are locked. When
// the host calls back, the masks are counted again, provided that the dialog still exists and is
// open.
void TrainingSettingsDialogController::openMasks()
{
    if (_context.inputsLocked) {
        _host->showInputsLocked();
        return;
    }
    QPointer<TrainingSettingsDialogController> self(this);
    _host->openMaskEditor(!_context.is360V1, legacyMaskMode(), [self] {
        if (self && !self->_closed)
            self->refreshMaskCount();
    });
}

} // namespace zorv
