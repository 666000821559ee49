/*
 * Keeps the user's presets in memory and in one JSON file, and offers them together with the
 * built-ins. The constructor reads nothing, so load() has to run first, as open() arranges; it
 * also notes what the next save must not destroy. create(), rename(), update() and remove() each
 * change a copy of the list and pass it to commit(). That one first secures the noted data, then
 * writes the file, and only after a successful write replaces the list and emits presetsChanged().
 * duplicate() and importItems() build on these calls.
 */
#include "training/training_preset_repository.h"

#include "core/translations.h"
#include "core/log_manager.h"
#include "core/platform_paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <set>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Names that differ only in case or outer spaces count as the same.
QString fold(const QString &name)
{
    return name.trimmed().toLower();
}

PresetChange failure(PresetChange::Error error, QString message)
{
    PresetChange change;
    change.error = error;
    change.message = std::move(message);
    return change;
}

} // namespace

TrainingPresetRepository::TrainingPresetRepository(FilePresetStorage storage, TrainingSettingsSchema schema,
                                                   Clock clock, QObject *parent)
    : QObject(parent)
    , _storage(std::move(storage))
    , _schema(std::move(schema))
    , _clock(std::move(clock))
{
}

QString TrainingPresetRepository::defaultPath()
{
    return QDir(PlatformPaths::applicationSupport()).filePath(u"presets/training_presets.json"_s);
}

// Only a schema that does not load makes this return null. Trouble with the preset file does not:
// load() logs it, and the repository opens with what could be read.
std::unique_ptr<TrainingPresetRepository> TrainingPresetRepository::open(QString *error)
{
    auto schema = TrainingSettingsSchema::loadWindows(error);
    if (!schema)
        return nullptr;
    auto repository = std::make_unique<TrainingPresetRepository>(FilePresetStorage(defaultPath()), std::move(*schema));
    repository->load();
    return repository;
}

QDateTime TrainingPresetRepository::now() const
{
    return _clock ? _clock() : QDateTime::currentDateTimeUtc();
}

void TrainingPresetRepository::load()
{
    _presets.clear();
    _loadMessages.clear();
    _preserveBeforeSave = false;
    _otherPlatforms = Json::array();
    _otherPlatformsKept = false;
    QString readError;
    const std::optional<QByteArray> bytes = _storage.read(&readError);
    if (!bytes) {
        // No bytes and no error text means there is no file yet: the list stays empty and nothing
        // needs keeping.
        if (!readError.isEmpty()) {
            // There is a file, but it cannot be read now: leave it where it is, and untouched.
            _preserveBeforeSave = true;
            LogManager::instance().warning(u"training presets: cannot read "_s + _storage.path() + u": "_s + readError);
        }
        return;
    }

    const std::optional<Json> json = parseJson(*bytes);
    // Points into `json`, which must outlive the loop below. It stays null for an object without
    // "presets", which counts as a readable, empty file; a "presets" that is no array makes the
    // whole file unreadable.
    const Json *list = nullptr;
    bool readable = json && json->is_object();
    if (readable) {
        const auto it = json->find("presets");
        if (it != json->end()) {
            readable = it->is_array();
            list = &*it;
        }
    }
    if (!readable) {
        const QString aside = _storage.quarantine();
        // When it could not be moved, the next save must not overwrite the only copy.
        _preserveBeforeSave = aside.isEmpty();
        LogManager::instance().warning(u"training presets: unreadable file set aside as "_s + aside);
        _loadMessages.append(Translations::text(u"training_preset_file_unreadable"_s,
                                                {{u"path"_s, aside.isEmpty() ? _storage.path() : aside}}));
        return;
    }
    if (list == nullptr)
        return;

    // One damaged record costs only itself: the others load, and the file is copied aside before
    // the next save drops the damaged one.
    int position = 0;
    for (const Json &element : *list) {
        ++position;
        QString why;
        const std::optional<TrainingPreset> preset = TrainingPreset::fromJson(element, &why);
        if (!preset) {
            _preserveBeforeSave = true;
            LogManager::instance().warning(u"training presets: skipped record %1: %2"_s.arg(position).arg(why));
            _loadMessages.append(Translations::text(u"training_preset_record_unreadable"_s,
                                                    {{u"index"_s, position}, {u"error"_s, why}}));
            continue;
        }
        // The application's own definitions win; a stored record with a built-in id would
        // otherwise appear twice in all().
        if (preset->isBuiltIn())
            continue;
        if (preset->platform() != QLatin1String(platform)) {
            // Kept as raw JSON, so keys that TrainingPreset does not know survive. These records
            // are not in _presets, so commit() has to store them elsewhere before it rewrites the
            // file.
            _otherPlatforms.push_back(element);
            continue;
        }
        SanitizeResult clean = _schema.sanitize(preset->settings());
        for (const QString &message : clean.messages)
            _loadMessages.append(preset->name() + u": "_s + message);
        // Cleaning changes memory only; the file follows at the next save. Both times stay as they
        // were.
        _presets.append(preset->withSettings(std::move(clean.settings)));
    }
}

QList<TrainingPreset> TrainingPresetRepository::all() const
{
    return BuiltInPresets::forPlatform() + _presets;
}

std::optional<TrainingPreset> TrainingPresetRepository::byId(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    for (const TrainingPreset &preset : all()) {
        if (preset.id() == *id)
            return preset;
    }
    return std::nullopt;
}

std::optional<TrainingPreset> TrainingPresetRepository::byName(const QString &name) const
{
    const QString wanted = fold(name);
    for (const TrainingPreset &preset : all()) {
        if (preset.name().toLower() == wanted)
            return preset;
    }
    return std::nullopt;
}

QString TrainingPresetRepository::uniqueName(const QString &name) const
{
    const QString trimmed = name.trimmed();
    if (!byName(trimmed))
        return trimmed;
    // Counting starts at 2: with "Fog" taken the result is "Fog (2)", and with that taken too,
    // "Fog (3)". The suffix adds to the length, which create() still checks.
    for (int n = 2;; ++n) {
        const QString candidate = u"%1 (%2)"_s.arg(trimmed).arg(n);
        if (!byName(candidate))
            return candidate;
    }
}

// Built-in names count as taken, so "quick" is refused. exceptId lets a preset collide with
// itself, which allows a rename from "fog" to "Fog". The trimmed name comes back whether refused
// or not, and callers store that one.
TrainingPresetRepository::NameCheck TrainingPresetRepository::validName(const QString &name,
                                                                        const std::optional<QString> &exceptId) const
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {trimmed, Translations::text(u"training_preset_name_empty"_s)};
    if (trimmed.size() > maxNameLength)
        return {trimmed, Translations::text(u"training_preset_name_too_long"_s, {{u"max"_s, QString::number(maxNameLength)}})};
    const std::optional<TrainingPreset> taken = byName(trimmed);
    if (taken && (!exceptId || taken->id() != *exceptId))
        return {trimmed, Translations::text(u"training_preset_name_exists"_s, {{u"name"_s, trimmed}})};
    return {trimmed, {}};
}

// Writes `index` only on success; a refusal leaves the caller's value. The index refers to
// _presets as it is now, so callers use it on their copy before they first suspend.
PresetChange TrainingPresetRepository::requireUserPreset(const QString &id, qsizetype *index) const
{
    const std::optional<TrainingPreset> preset = byId(id);
    if (!preset)
        return failure(PresetChange::Error::NotFound, u"Preset %1 not found"_s.arg(id));
    if (preset->isBuiltIn())
        return failure(PresetChange::Error::BuiltIn, u"Built-in presets cannot be changed"_s);
    for (qsizetype i = 0; i < _presets.size(); ++i) {
        if (_presets[i].id() == id) {
            *index = i;
            break;
        }
    }
    return {};
}

// Takes the list as an argument because commit() writes the new list before it becomes _presets.
QByteArray TrainingPresetRepository::fileBytes(const QList<TrainingPreset> &presets) const
{
    Json list = Json::array();
    for (const TrainingPreset &preset : presets)
        list.push_back(preset.toJson());
    Json file = Json::object();
    file["version"] = 1;
    file["presets"] = std::move(list);
    return dumpJson(file, 2);
}

// For "training_presets.json" this is "training_presets.other-platforms.json" in the same folder.
QString TrainingPresetRepository::otherPlatformsPath() const
{
    const QFileInfo store(_storage.path());
    QString base = store.fileName();
    if (base.endsWith(u".json"_s))
        base.chop(5);
    return store.dir().filePath(base + u".other-platforms.json"_s);
}

// On false, commit() gives up before it touches the main file, which still holds these records.
bool TrainingPresetRepository::keepOtherPlatforms()
{
    const QString path = otherPlatformsPath();
    // What the side file holds already stays, unless a record of the same id replaces it.
    std::set<std::string> ids;
    for (const Json &record : _otherPlatforms) {
        if (record.is_object() && record.contains("id") && record["id"].is_string())
            ids.insert(record["id"].get<std::string>());
    }
    Json merged = Json::array();
    if (QFileInfo::exists(path)) {
        const std::optional<Json> existing = readJsonFile(path);
        const bool readable = existing && existing->is_object() && existing->contains("presets")
                              && (*existing)["presets"].is_array();
        // A side file that exists but cannot be read is copied aside before it is overwritten; if
        // the copy fails, the file is left alone.
        if (readable) {
            for (const Json &record : (*existing)["presets"]) {
                const bool replaced = record.is_object() && record.contains("id") && record["id"].is_string()
                                      && ids.count(record["id"].get<std::string>()) > 0;
                if (!replaced)
                    merged.push_back(record);
            }
        } else if (copyAside(path).isEmpty()) {
            LogManager::instance().warning(u"training presets: could not keep a copy of "_s + path);
            return false;
        }
    }
    for (const Json &record : _otherPlatforms)
        merged.push_back(record);
    Json file = Json::object();
    file["version"] = 1;
    file["presets"] = std::move(merged);
    QString error;
    if (!writeFileAtomic(path, dumpJson(file, 2), &error)) {
        LogManager::instance().warning(u"training presets: could not write "_s + path + u": "_s + error);
        return false;
    }
    LogManager::instance().info(u"training presets: %1 preset(s) of other platforms kept in "_s.arg(_otherPlatforms.size())
                                + path);
    return true;
}

QCoro::Task<PresetChange> TrainingPresetRepository::commit(QList<TrainingPreset> next, TrainingPreset changed)
{
    QPointer<TrainingPresetRepository> self(this);
    // `next` holds no records of other platforms, so the write below would drop them from the
    // file. The flag is set only on success and makes this happen once per load.
    if (!_otherPlatforms.empty() && !_otherPlatformsKept) {
        if (!keepOtherPlatforms())
            co_return failure(PresetChange::Error::WriteFailed,
                              Translations::text(u"training_preset_save_failed"_s, {{u"path"_s, _storage.path()}}));
        _otherPlatformsKept = true;
    }
    if (_preserveBeforeSave) {
        const QString copy = _storage.keepCopy();
        // An empty result is a failure only if the file exists; with no file there is nothing to
        // keep.
        if (copy.isEmpty() && QFile::exists(_storage.path())) {
            LogManager::instance().warning(u"training presets: could not keep a copy of "_s + _storage.path());
            co_return failure(PresetChange::Error::WriteFailed,
                              Translations::text(u"training_preset_save_failed"_s, {{u"path"_s, _storage.path()}}));
        }
        LogManager::instance().warning(u"training presets: copy of the damaged file kept as "_s + copy);
        // Cleared only after the copy step has passed, so a refused save tries again next time.
        _preserveBeforeSave = false;
    }
    const bool written = co_await _storage.write(fileBytes(next));
    // The repository may have been destroyed while the write was pending, which turns the QPointer
    // null. No member may be touched after the await before this test.
    if (!self)
        co_return failure(PresetChange::Error::WriteFailed, QString());
    if (!written) {
        LogManager::instance().warning(u"training presets: could not write "_s + _storage.path());
        co_return failure(PresetChange::Error::WriteFailed,
                          Translations::text(u"training_preset_save_failed"_s, {{u"path"_s, _storage.path()}}));
    }
    // Assigned before the signal, so slots that call all() see the new list.
    _presets = std::move(next);
    emit presetsChanged();
    PresetChange change;
    change.preset = std::move(changed);
    co_return change;
}

// Arguments come by value because the coroutine's frame must own them across a suspension; a
// reference to a caller's temporary could dangle.
QCoro::Task<PresetChange> TrainingPresetRepository::create(QString name, TrainingSettings settings)
{
    const QDateTime at = now();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const NameCheck check = validName(name, std::nullopt);
    if (!check.refusal.isEmpty())
        co_return failure(PresetChange::Error::NameRefused, check.refusal);
    TrainingPreset preset(id, check.name, QString::fromLatin1(platform), QString::fromLatin1(engineVersion),
                          _schema.sanitize(settings).settings, at, at);
    QList<TrainingPreset> next = _presets;
    next.append(preset);
    co_return co_await commit(std::move(next), std::move(preset));
}

// Works for built-ins too, and the result is a user preset with its own id. Copying "Quick" gives
// "Quick copy", and doing it again gives "Quick copy (2)".
QCoro::Task<PresetChange> TrainingPresetRepository::duplicate(QString id)
{
    const std::optional<TrainingPreset> source = byId(id);
    if (!source)
        co_return failure(PresetChange::Error::NotFound, u"Preset %1 not found"_s.arg(id));
    const QString name = uniqueName(source->name() + u" copy"_s);
    co_return co_await create(name, source->settings());
}

QCoro::Task<PresetChange> TrainingPresetRepository::rename(QString id, QString name)
{
    qsizetype index = -1;
    PresetChange refused = requireUserPreset(id, &index);
    if (!refused.ok())
        co_return refused;
    const NameCheck check = validName(name, id);
    if (!check.refusal.isEmpty())
        co_return failure(PresetChange::Error::NameRefused, check.refusal);
    QList<TrainingPreset> next = _presets;
    // The engine version stays, since the settings do not change; update() stamps it anew.
    next[index] = next[index].withName(check.name).withUpdatedAt(now());
    TrainingPreset changed = next[index];
    co_return co_await commit(std::move(next), std::move(changed));
}

QCoro::Task<PresetChange> TrainingPresetRepository::update(QString id, TrainingSettings settings)
{
    qsizetype index = -1;
    PresetChange refused = requireUserPreset(id, &index);
    if (!refused.ok())
        co_return refused;
    QList<TrainingPreset> next = _presets;
    next[index] = next[index]
                      .withSettings(_schema.sanitize(settings).settings)
                      .withEngineVersion(QString::fromLatin1(engineVersion))
                      .withUpdatedAt(now());
    TrainingPreset changed = next[index];
    co_return co_await commit(std::move(next), std::move(changed));
}

QCoro::Task<PresetChange> TrainingPresetRepository::remove(QString id)
{
    qsizetype index = -1;
    PresetChange refused = requireUserPreset(id, &index);
    if (!refused.ok())
        co_return refused;
    QList<TrainingPreset> next = _presets;
    // Copied out before the removal, so the result can carry the deleted preset. removeIf() goes
    // by id, so each record with that id leaves, even if the file held duplicates.
    TrainingPreset removed = next[index];
    next.removeIf([&id](const TrainingPreset &preset) { return preset.id() == id; });
    co_return co_await commit(std::move(next), std::move(removed));
}

// Runs the items one after another, each saved before the next is looked up, so two items of the
// same name also meet the conflict rule. The first failure ends the run: presets stored before it
// stay and are listed in `imported`.
QCoro::Task<PresetChange> TrainingPresetRepository::importItems(
    QList<PresetImportItem> items, std::function<ImportConflict(const PresetImportItem &)> conflict)
{
    QPointer<TrainingPresetRepository> self(this);
    QList<TrainingPreset> imported;
    for (const PresetImportItem &item : items) {
        const std::optional<TrainingPreset> existing = byName(item.name);
        PresetChange step;
        // The callback is asked only when a user preset holds the name. Built-ins cannot be
        // overwritten, and without a callback nothing is: in both cases the item is stored beside
        // the existing preset under a name such as "Quick (2)".
        if (!existing) {
            step = co_await create(item.name, item.settings);
        } else if (existing->isBuiltIn() || !conflict || conflict(item) == ImportConflict::KeepBoth) {
            const QString name = uniqueName(item.name);
            step = co_await create(name, item.settings);
        } else {
            step = co_await update(existing->id(), item.settings);
        }
        if (!self)
            co_return failure(PresetChange::Error::WriteFailed, QString());
        if (!step.ok()) {
            step.imported = imported;
            co_return step;
        }
        imported.append(*step.preset);
    }
    PresetChange done;
    done.imported = std::move(imported);
    co_return done;
}

} // namespace zorv
