/*
 * Turns presets into JSON and back, and defines the presets built into the application. fromJson()
 * and toJson() mirror each other: the settings' keys lie in the same object as the id and name,
 * and times are kept in UTC. The with...() methods hand out changed copies, so a preset held
 * elsewhere stays as it is. Built-ins are made anew from constants on each call, and exactIndex()
 * tells whether settings still equal the built-in they came from.
 */
#include "training/training_preset.h"

#include "core/iso_time.h"

#include <QTimeZone>

namespace zorv {

using namespace Qt::StringLiterals;

TrainingPreset::TrainingPreset(QString id, QString name, QString platform, std::optional<QString> engineVersion,
                               TrainingSettings settings, QDateTime createdAt, QDateTime updatedAt)
    : _id(std::move(id))
    , _name(std::move(name))
    , _platform(std::move(platform))
    , _engineVersion(std::move(engineVersion))
    , _settings(std::move(settings))
    , _createdAt(std::move(createdAt))
    , _updatedAt(std::move(updatedAt))
{
}

std::optional<TrainingPreset> TrainingPreset::fromJson(const Json &object, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<TrainingPreset> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!object.is_object())
        return fail(u"a preset must be an object"_s);
    const auto text = [&object](const char *key) { return jsonOptString(object, key); };
    const auto id = text("id");
    const auto name = text("name");
    const auto platform = text("platform");
    if (!id || !name || !platform)
        return fail(u"a preset needs \"id\", \"name\" and \"platform\" strings"_s);
    std::optional<QString> engineVersion;
    // Null and missing both mean no version. toJson() leaves the key out in that case, so an unset
    // version survives a round trip.
    if (const auto it = object.find("engineVersion"); it != object.end() && !it->is_null()) {
        if (!it->is_string())
            return fail(u"\"engineVersion\" must be a string"_s);
        engineVersion = toQt(it->get<std::string>());
    }
    QString why;
    auto settings = TrainingSettings::fromJson(object, &why);
    if (!settings)
        return fail(why);
    const auto createdText = text("createdAt");
    const auto updatedText = text("updatedAt");
    // A missing time and one that does not parse both end as nullopt and meet the same refusal.
    const auto createdAt = createdText ? parseIsoTime(*createdText) : std::nullopt;
    const auto updatedAt = updatedText ? parseIsoTime(*updatedText) : std::nullopt;
    if (!createdAt || !updatedAt)
        return fail(u"a preset needs ISO-8601 \"createdAt\" and \"updatedAt\""_s);
    return TrainingPreset(*id, *name, *platform, engineVersion, std::move(*settings), createdAt->toUTC(),
                          updatedAt->toUTC());
}

Json TrainingPreset::toJson() const
{
    Json out = Json::object();
    out["id"] = toStd(_id);
    out["name"] = toStd(_name);
    out["platform"] = toStd(_platform);
    if (_engineVersion)
        out["engineVersion"] = toStd(*_engineVersion);
    _settings.writeInto(out);
    out["createdAt"] = toStd(isoUtcText(_createdAt));
    out["updatedAt"] = toStd(isoUtcText(_updatedAt));
    return out;
}

// Leaves the update time alone, as withSettings() and withEngineVersion() do. A caller that wants
// a new time chains withUpdatedAt(), as the repository's rename() does.
TrainingPreset TrainingPreset::withName(QString name) const
{
    TrainingPreset copy = *this;
    copy._name = std::move(name);
    return copy;
}

TrainingPreset TrainingPreset::withSettings(TrainingSettings settings) const
{
    TrainingPreset copy = *this;
    copy._settings = std::move(settings);
    return copy;
}

TrainingPreset TrainingPreset::withEngineVersion(std::optional<QString> engineVersion) const
{
    TrainingPreset copy = *this;
    copy._engineVersion = std::move(engineVersion);
    return copy;
}

TrainingPreset TrainingPreset::withUpdatedAt(QDateTime updatedAt) const
{
    TrainingPreset copy = *this;
    copy._updatedAt = std::move(updatedAt);
    return copy;
}

// ---- built-ins --------------------------------------------------------------------------------

namespace {

// Without a count the key is left out, and TrainingArgsBuilder::colmap() fills in its own default.
Json colmapAlign(const char *maxFeatures = nullptr)
{
    Json extractor = Json::object();
    if (maxFeatures != nullptr)
        extractor["SiftExtraction.max_num_features"] = maxFeatures;
    extractor["FeatureExtraction.max_image_size"] = "2048";
    Json align = Json::object();
    align["feature_extractor"] = std::move(extractor);
    align["image_undistorter"] = Json{{"max_image_size", "2048"}};
    return align;
}

Json maxFeaturesOnly(const char *maxFeatures)
{
    Json align = Json::object();
    // The double braces make an object with one member: the JSON library reads a list of pairs
    // that each begin with a string as keys and values.
    align["feature_extractor"] = Json{{"SiftExtraction.max_num_features", maxFeatures}};
    return align;
}

Json steps(const char *count)
{
    return Json{{"--max-steps", count}};
}

// The fixed epoch serves as both times, so repeated calls give equal presets. The id is the prefix
// plus the word, "quick" giving "built-in:quick", the form that previousValues() compares with.
TrainingPreset builtIn(const char *word, const char *name, const char *model, Json align, Json modeling)
{
    const QDateTime at = BuiltInPresets::epoch();
    return TrainingPreset(QLatin1String(TrainingPreset::builtInPrefix) + QLatin1String(word), QString::fromLatin1(name),
                          u"windows"_s, std::nullopt,
                          TrainingSettings(QString::fromLatin1(model), std::move(align), std::move(modeling)), at, at);
}

// Values of earlier releases under which settings still count as the built-in.
std::optional<TrainingSettings> previousValues(const QString &id)
{
    // The earlier Quick values lack the image size of 2048, and the earlier Normal values have no
    // alignment options at all. Other ids fall through to nullopt.
    if (id == u"built-in:quick"_s)
        return TrainingSettings(u"default"_s, maxFeaturesOnly("4096"), steps("3000"));
    if (id == u"built-in:normal"_s)
        return TrainingSettings(u"default"_s, Json::object(), steps("7000"));
    return std::nullopt;
}

} // namespace

QDateTime BuiltInPresets::epoch()
{
    return QDateTime(QDate(2026, 9, 11), QTime(0, 0), Qt::UTC);
}

QList<TrainingPreset> BuiltInPresets::forPlatform()
{
    // Positions are stored, so they must keep their meaning: a preset inserted in front shifts
    // those behind it, and a fifth entry would take position 4, which stands for custom settings.
    return {
        builtIn("quick", "Quick", "default", colmapAlign("4096"), steps("3000")),
        builtIn("normal", "Normal", "default", colmapAlign(), steps("7000")),
        builtIn("detail", "Detail", "default", maxFeaturesOnly("20000"), Json::object()),
        builtIn("kelvra", "Kelvra", "kelvra", maxFeaturesOnly("20000"), Json::object()),
    };
}

int BuiltInPresets::indexOf(const QString &presetId)
{
    const QList<TrainingPreset> presets = forPlatform();
    for (int i = 0; i < presets.size(); ++i) {
        if (presets[i].id() == presetId)
            return i;
    }
    return -1;
}

// The id is matched first, so settings equal to a different built-in do not count. For
// "built-in:quick" with 4096 features and 3000 steps but no image size, the present values differ,
// the earlier ones match, and the result is 0.
int BuiltInPresets::exactIndex(const QString &presetId, const TrainingSettings &settings)
{
    const int index = indexOf(presetId);
    if (index < 0)
        return -1;
    if (settings.sameValuesAs(forPlatform().at(index).settings()))
        return index;
    const auto previous = previousValues(presetId);
    return previous && settings.sameValuesAs(*previous) ? index : -1;
}

} // namespace zorv
