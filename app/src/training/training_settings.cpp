/*
 * Holds one immutable set of training settings and moves it between JSON and typed access. Both
 * ways in, fromJson and the changing methods, end in the three-argument constructor, which forces
 * the two maps into shape. Later code therefore finds objects in both and texts as modeling
 * values. Comparison and text output go through toJson and its canonical form.
 */
#include "training/training_settings.h"

namespace zorv {

QString jsonValueText(const Json &value)
{
    if (value.is_string())
        return toQt(value.get<std::string>());
    // Strings are returned above because dump would put them in quotes. The replace handler
    // substitutes invalid UTF-8, where the default handler would throw.
    return toQt(value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

namespace {

// A deep copy of a JSON object; anything else gives an empty object.
Json copyJsonMap(const Json *value)
{
    if (value == nullptr || !value->is_object())
        return Json::object();
    return *value;
}

// The pointer leads into the given object, so it must not outlive it.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

TrainingSettings::TrainingSettings(QString model, Json align, Json modeling)
    : _model(std::move(model))
    , _align(align.is_object() ? std::move(align) : Json::object())
    , _modeling(modeling.is_object() ? std::move(modeling) : Json::object())
{
    // Engine option values are texts everywhere, whoever built the map.
    for (auto it = _modeling.begin(); it != _modeling.end(); ++it) {
        // The number 30000 becomes "30000" and true becomes "true", so a file with typed values
        // and one with texts give equal settings.
        if (!it.value().is_string())
            it.value() = toStd(jsonValueText(it.value()));
    }
}

std::optional<TrainingSettings> TrainingSettings::fromJson(const Json &object, QString *error)
{
    QString model;
    if (const Json *m = member(object, "model"); m != nullptr && !m->is_null()) {
        if (!m->is_string()) {
            if (error)
                *error = QStringLiteral("\"model\" must be a string");
            return std::nullopt;
        }
        model = toQt(m->get<std::string>());
    }
    return TrainingSettings(std::move(model), copyJsonMap(member(object, "align")), copyJsonMap(member(object, "modeling")));
}

Json TrainingSettings::toJson() const
{
    Json out = Json::object();
    writeInto(out);
    return out;
}

void TrainingSettings::writeInto(Json &object) const
{
    object["model"] = toStd(_model);
    object["align"] = _align;
    object["modeling"] = _modeling;
}

std::optional<QString> TrainingSettings::modelingValue(const QString &key) const
{
    const auto it = _modeling.find(toStd(key));
    if (it == _modeling.end())
        return std::nullopt;
    return jsonValueText(*it);
}

bool TrainingSettings::sameValuesAs(const TrainingSettings &other) const
{
    // Both sides are compared as canonical text. The zorv:: prefix is needed because the member of
    // the same name hides the free function.
    return zorv::canonicalJson(toJson()) == zorv::canonicalJson(other.toJson());
}

TrainingSettings TrainingSettings::copyWith(Json align) const
{
    return TrainingSettings(_model, std::move(align), _modeling);
}

TrainingSettings TrainingSettings::withModel(QString model) const
{
    return TrainingSettings(std::move(model), _align, _modeling);
}

TrainingSettings TrainingSettings::withModeling(Json modeling) const
{
    return TrainingSettings(_model, _align, std::move(modeling));
}

const QStringList &TrainingSettings::projectPathKeys()
{
    static const QStringList keys{QStringLiteral("image_list_path"), QStringLiteral("ImageReader.mask_path"),
                                  QStringLiteral("ImageReader.camera_mask_path")};
    return keys;
}

TrainingSettings TrainingSettings::withoutProjectValues() const
{
    Json align = Json::object();
    for (auto it = _align.begin(); it != _align.end(); ++it) {
        if (it.key() == "per_source_camera" || it.key() == "camera_models")
            continue;
        // Plain switches are copied as they stand; objects are command maps and get filtered key
        // by key.
        if (!it.value().is_object()) {
            align[it.key()] = it.value();
            continue;
        }
        Json options = Json::object();
        for (auto opt = it.value().begin(); opt != it.value().end(); ++opt) {
            if (!projectPathKeys().contains(toQt(opt.key())))
                options[opt.key()] = opt.value();
        }
        // A map that held just "image_list_path" is empty by now and is left out, as is one that
        // was empty from the start. Two settings that differ in nothing but such maps thus come
        // out alike.
        if (!options.empty())
            align[it.key()] = std::move(options);
    }
    return copyWith(std::move(align));
}

QString TrainingSettings::canonicalJson() const
{
    return toQt(zorv::canonicalJson(toJson()));
}

QString TrainingSettings::toString() const
{
    return QStringLiteral("TrainingSettings(%1)").arg(canonicalJson());
}

} // namespace zorv
