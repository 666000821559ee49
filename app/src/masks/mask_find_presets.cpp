/*
 * Turns typed find text into one normalized form and keeps the user's list of such texts in memory
 * and in a JSON file. Text enters the list through maskFindText, from the file by way of fromJson
 * and from the user by way of validate, so entries can be compared with plain equality. A change
 * edits _presets first and then goes through save, which tells listeners, encodes the list and
 * awaits the write. Load before changing anything: a save encodes the whole list as it stands in
 * memory, not just the change.
 */
#include "masks/mask_find_presets.h"

#include "core/log_manager.h"
#include "core/platform_paths.h"
#include "core/translations.h"

#include <QCoro/QCoroFuture>

#include <QHash>

#include <algorithm>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Korean words users type for the objects the detector knows.
const QHash<QString, QString> &koreanFindWords()
{
    // Built on the first call and shared afterwards. The English values skip the lower-casing in
    // maskFindText, so they must be written in lower case here.
    static const QHash<QString, QString> words{
        {u"사람"_s, u"person"_s},      {u"자동차"_s, u"car"_s},  {u"차"_s, u"car"_s},
        {u"자전거"_s, u"bicycle"_s},   {u"오토바이"_s, u"motorcycle"_s}, {u"나무"_s, u"tree"_s},
        {u"의자"_s, u"chair"_s},       {u"가방"_s, u"bag"_s},    {u"삼각대"_s, u"tripod"_s},
        {u"트럭"_s, u"truck"_s},       {u"버스"_s, u"bus"_s}};
    return words;
}

// Expects text that maskFindText has lower-cased: a capital letter is refused here, as is a Korean
// word that the table above does not hold.
bool detectorTakes(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u' ' || u == u'-' || u == u'\'' || u == u'.'
        || u == u'/' || u == u'&';
}

// Despite the name nothing is enforced: a missing key or a value that is not a string gives an
// empty string, which fromJson treats as absent.
QString mustBeText(const Json &value, const char *key)
{
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? toQt(found->get<std::string>()) : QString();
}

} // namespace

// For example " 사람, Red Car,,트럭" gives "person, red car, truck": the empty term between the two
// commas is dropped. Repeated terms stay, so "car, 차" gives "car, car".
QString maskFindText(const QString &text)
{
    QStringList terms;
    QString term;
    const auto flush = [&] {
        const QString trimmed = term.trimmed();
        term.clear();
        if (trimmed.isEmpty())
            return;
        // The whole trimmed term is looked up, not its single words: "빨간 차" is not found and stays
        // Korean, for maskNonEnglishTerms to report.
        const auto english = koreanFindWords().constFind(trimmed);
        terms.append(english != koreanFindWords().cend() ? *english : trimmed.toLower());
    };
    for (const QChar c : text) {
        if (c == u',' || c == QChar(0xFF0C) || c == QChar(0x3001))
            flush();
        else
            term.append(c);
    }
    // The last term has no comma after it to end it.
    flush();
    return terms.join(u", "_s);
}

// Splits at the exact separator maskFindText joins with, so it needs that function's result and
// not raw input. "person, 고양이" gives just "고양이".
QStringList maskNonEnglishTerms(const QString &normalized)
{
    QStringList out;
    if (normalized.isEmpty())
        return out;
    for (const QString &term : normalized.split(u", "_s)) {
        if (!std::all_of(term.cbegin(), term.cend(), detectorTakes))
            out.append(term);
    }
    return out;
}

// The user's own label wins, then the translated name of a built-in chip (key
// "mask_editor_chip_person" for "person"), then the find text itself.
QString MaskFindPreset::displayLabel() const
{
    if (label && !label->isEmpty())
        return *label;
    if (builtIn)
        return t(u"mask_editor_chip_"_s + *builtIn);
    return text;
}

// Absent optionals are left out rather than written as null; the default car chip becomes text
// "car" and builtIn "car", with no label key.
Json MaskFindPreset::toJson() const
{
    Json json = Json::object();
    json["text"] = toStd(text);
    if (label)
        json["label"] = toStd(*label);
    if (builtIn)
        json["builtIn"] = toStd(*builtIn);
    return json;
}

std::optional<MaskFindPreset> MaskFindPreset::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    // Normalized again on reading, so a file edited by hand still yields texts that the duplicate
    // test in validate can compare.
    const QString text = maskFindText(mustBeText(value, "text"));
    if (text.isEmpty())
        return std::nullopt;
    MaskFindPreset preset;
    preset.text = text;
    const QString label = mustBeText(value, "label").trimmed();
    if (!label.isEmpty())
        preset.label = label;
    const auto builtIn = value.find("builtIn");
    if (builtIn != value.end() && builtIn->is_string())
        preset.builtIn = toQt(builtIn->get<std::string>());
    return preset;
}

// Starts with the defaults, so items() has something to show before load has run.
MaskFindPresetStore::MaskFindPresetStore(QString path, QObject *parent)
    : QObject(parent)
    , _storage(std::move(path))
    , _presets(defaults())
{
}

QString MaskFindPresetStore::defaultPath()
{
    return PlatformPaths::applicationSupport() + u"/presets/mask_find_presets.json"_s;
}

QList<MaskFindPreset> MaskFindPresetStore::defaults()
{
    return {MaskFindPreset{u"person"_s, std::nullopt, u"person"_s}, MaskFindPreset{u"car"_s, std::nullopt, u"car"_s}};
}

// Answers a store even when loading failed; the caller learns of the failure through `error`
// alone.
std::unique_ptr<MaskFindPresetStore> MaskFindPresetStore::open(QString *error)
{
    auto store = std::make_unique<MaskFindPresetStore>(defaultPath());
    const QString failure = store->load();
    if (error)
        *error = failure;
    return store;
}

QString MaskFindPresetStore::load()
{
    QString readError;
    const std::optional<QByteArray> bytes = _storage.read(&readError);
    // Without bytes the defaults are shown, and whatever text the read left in readError is passed
    // on to the caller.
    if (!bytes) {
        _presets = defaults();
        emit presetsChanged();
        return readError;
    }
    const std::optional<Json> json = parseJson(*bytes);
    QString problem;
    // The order matters: the key is looked for only in an object, and indexed only once it is
    // known to exist.
    if (!json)
        problem = u"not JSON"_s;
    else if (!json->is_object())
        problem = u"not an object"_s;
    else if (!json->contains("presets") || !(*json)["presets"].is_array())
        problem = u"no presets list"_s;
    if (!problem.isEmpty()) {
        const QString aside = _storage.quarantine();
        // Returns before _presets is touched, so the list stays as it was and no signal is sent.
        if (aside.isEmpty())
            return u"cannot set aside the unreadable file "_s + _storage.path();
        LogManager::instance().warning(u"Mask find presets unreadable ("_s + problem + u"), moved to "_s + aside);
        _presets = defaults();
        emit presetsChanged();
        return {};
    }
    // Elements without usable text are skipped and the rest kept. An empty list in the file stays
    // empty: a user who removed all presets does not get the defaults back.
    QList<MaskFindPreset> read;
    for (const Json &element : (*json)["presets"]) {
        if (std::optional<MaskFindPreset> preset = MaskFindPreset::fromJson(element))
            read.append(*preset);
    }
    _presets = read;
    emit presetsChanged();
    return {};
}

// Compares order, labels and the built-in marks too, so swapping the two default chips already
// counts as a change.
bool MaskFindPresetStore::isDefault() const
{
    return _presets == defaults();
}

// The result never carries a built-in mark, so a built-in preset that is really edited becomes an
// ordinary one. Since normalized texts are compared, "사람" is refused as a duplicate while "person"
// is in the list. A label of 30 UTF-16 units passes and 31 is refused.
std::variant<MaskFindPreset, MaskFindPresetException> MaskFindPresetStore::validate(const QString &text, const QString &label,
                                                                                    int skip) const
{
    const QString normalized = maskFindText(text);
    if (normalized.isEmpty())
        return MaskFindPresetException{t(u"mask_preset_error_empty"_s)};
    const QStringList foreign = maskNonEnglishTerms(normalized);
    if (!foreign.isEmpty())
        return MaskFindPresetException{t(u"mask_preset_error_not_english"_s, {{u"words"_s, foreign.join(u", "_s)}})};
    for (int i = 0; i < _presets.size(); ++i) {
        if (i != skip && _presets[i].text == normalized)
            return MaskFindPresetException{t(u"mask_preset_error_duplicate"_s, {{u"name"_s, _presets[i].displayLabel()}})};
    }
    const QString trimmed = label.trimmed();
    if (trimmed.size() > maxLabelLength)
        return MaskFindPresetException{t(u"mask_preset_error_label_long"_s, {{u"max"_s, QString::number(maxLabelLength)}})};
    MaskFindPreset preset;
    preset.text = normalized;
    // A label that only repeats the find text is dropped, as displayLabel falls back to that text
    // anyway.
    if (!trimmed.isEmpty() && trimmed != normalized)
        preset.label = trimmed;
    return preset;
}

QByteArray MaskFindPresetStore::encode() const
{
    Json list = Json::array();
    for (const MaskFindPreset &preset : _presets)
        list.push_back(preset.toJson());
    Json file = Json::object();
    file["version"] = 1;
    file["presets"] = std::move(list);
    return dumpJson(file, 2);
}

// Listeners are told before the write, so they see the new list at once. The bytes are encoded
// before the wait and therefore hold the list as it was at this call, whatever changes while the
// write runs.
QCoro::Task<MaskFindPresetChange> MaskFindPresetStore::save(MaskFindPresetChange change)
{
    emit presetsChanged();
    QFuture<bool> writing = _storage.write(encode());
    const bool written = co_await std::move(writing);
    if (!written)
        change.writeError = u"cannot write "_s + _storage.path();
    co_return change;
}

QCoro::Task<MaskFindPresetChange> MaskFindPresetStore::add(QString label, QString text)
{
    // Checked before the text, so a full list is reported first: with 20 presets the 21st is
    // refused.
    if (_presets.size() >= maxPresets)
        co_return MaskFindPresetChange{.refused = MaskFindPresetException{t(u"mask_preset_error_too_many"_s, {{u"max"_s, QString::number(maxPresets)}})}};
    auto checked = validate(text, label);
    if (auto *refused = std::get_if<MaskFindPresetException>(&checked))
        co_return MaskFindPresetChange{.refused = *refused};
    const MaskFindPreset preset = std::get<MaskFindPreset>(checked);
    _presets.append(preset);
    MaskFindPresetChange change;
    change.preset = preset;
    auto saving = save(change);
    co_return co_await std::move(saving);
}

QCoro::Task<MaskFindPresetChange> MaskFindPresetStore::update(int index, QString label, QString text)
{
    // An index outside the list gives an empty change, for which ok() is true, and nothing is
    // written.
    if (index < 0 || index >= _presets.size())
        co_return MaskFindPresetChange{};
    const MaskFindPreset old = _presets[index];
    const QString trimmed = label.trimmed();
    // Saving an untouched built-in chip keeps it built-in (and so translated).
    const bool untouched = old.builtIn && maskFindText(text) == old.text && (trimmed.isEmpty() || trimmed == old.displayLabel());
    // The edit panel is filled with displayLabel(), so without this test an unchanged save would
    // store the translated name as a user label and lose the built-in mark. The list is written in
    // both cases.
    if (!untouched) {
        // Passing the index keeps the preset from clashing with itself when only its label was
        // changed.
        auto checked = validate(text, label, index);
        if (auto *refused = std::get_if<MaskFindPresetException>(&checked))
            co_return MaskFindPresetChange{.refused = *refused};
        _presets[index] = std::get<MaskFindPreset>(checked);
    }
    auto saving = save({});
    co_return co_await std::move(saving);
}

QCoro::Task<MaskFindPresetChange> MaskFindPresetStore::remove(int index)
{
    if (index < 0 || index >= _presets.size())
        co_return MaskFindPresetChange{};
    _presets.removeAt(index);
    auto saving = save({});
    co_return co_await std::move(saving);
}

QCoro::Task<MaskFindPresetChange> MaskFindPresetStore::move(int from, int to)
{
    if (from == to || from < 0 || from >= _presets.size() || to < 0 || to >= _presets.size())
        co_return MaskFindPresetChange{};
    // `to` is the final position: in a, b, c, d a move from 0 to 2 gives b, c, a, d. After takeAt
    // the list is one shorter, so the last valid `to` equals its size and insert appends.
    const MaskFindPreset preset = _presets.takeAt(from);
    _presets.insert(to, preset);
    auto saving = save({});
    co_return co_await std::move(saving);
}

QCoro::Task<MaskFindPresetChange> MaskFindPresetStore::restoreDefaults()
{
    _presets = defaults();
    auto saving = save({});
    co_return co_await std::move(saving);
}

} // namespace zorv
