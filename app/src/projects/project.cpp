/*
 * Turns project records into text and JSON and back, converts dates for the registry, and defines
 * equality and hashing. Whole seconds are used for registry dates, while JSON carries
 * milliseconds, so the two forms differ in precision. Optional fields print as null through shared
 * helpers, which the record and its companion both use. A field added to the record has to be
 * carried through the printing, JSON, equality and hash code together.
 */
#include "projects/project.h"

#include "projects/project_dialog_util.h"

#include <QHash>

namespace zorv {

namespace {

QString dateText(const QDateTime &date)
{
    // ISO text shows the time spec too: a UTC date ends in "Z", a local one has no suffix.
    return date.isValid() ? date.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

template <typename T>
QString optText(const std::optional<T> &value)
{
    if (!value)
        return QStringLiteral("null");
    // The branch must be resolved at compile time, because QString::number has no overload taking
    // a QString.
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else
        return QString::number(*value);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A companion value: "Value(x)" when present, "Value.absent()" when not, as the record prints it.
template <typename T, typename F>
QString companionText(const std::optional<T> &value, F text)
{
    // Optional columns are nested optionals, so three states stay distinct: "Value.absent()" for a
    // column not set, "Value(null)" for one set to nothing, and "Value(x)" for a real value.
    return value ? QStringLiteral("Value(%1)").arg(text(*value)) : QStringLiteral("Value.absent()");
}

} // namespace

// Drops the sub-second part: 1700000000999 ms becomes 1700000000, so a date read back through
// fromRegistrySeconds can be up to 999 ms earlier than the one stored.
qint64 toRegistrySeconds(const QDateTime &date)
{
    // Integer division truncates toward zero, matching "milliseconds / 1000, remainder dropped".
    return date.toMSecsSinceEpoch() / 1000;
}

QDateTime fromRegistrySeconds(qint64 seconds)
{
    // The local time spec matters beyond display, since project equality compares it as well as
    // the instant.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

// The kind is derived from the path alone, so changing the path can change it.
bool Project::isCloud() const
{
    return ProjectDialogUtil::isCloudProjectPath(path);
}

QString Project::cloudId() const
{
    return ProjectDialogUtil::extractCloudProjectId(path);
}

// Works on a copy and leaves updateDate as it was; a rename that should count as a modification
// needs withUpdateDate as well.
Project Project::withName(const QString &value) const
{
    Project copy = *this;
    copy.name = value;
    return copy;
}

Project Project::withUpdateDate(const QDateTime &value) const
{
    Project copy = *this;
    copy.updateDate = value;
    return copy;
}

QString Project::toString() const
{
    return QStringLiteral("Project(id: %1, name: %2, path: %3, outputPath: %4, trainCount: %5, "
                          "createDate: %6, updateDate: %7, trainTime: %8, is360Panorama: %9, "
                          "is360V2Pipeline: %10)")
        .arg(QString::number(id), name, path, optText(outputPath), QString::number(trainCount),
             dateText(createDate), dateText(updateDate), optText(trainTime), boolText(is360Panorama))
        .arg(boolText(is360V2Pipeline));
}

Json Project::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["name"] = toStd(name);
    json["path"] = toStd(path);
    json["outputPath"] = outputPath ? Json(toStd(*outputPath)) : Json(nullptr);
    json["trainCount"] = trainCount;
    // Milliseconds since the epoch carry the instant but not the time spec; fromJson rebuilds both
    // dates in local time, so a project holding UTC dates does not compare equal after a round
    // trip.
    json["createDate"] = createDate.toMSecsSinceEpoch();
    json["updateDate"] = updateDate.toMSecsSinceEpoch();
    json["trainTime"] = trainTime ? Json(*trainTime) : Json(nullptr);
    json["is360Panorama"] = is360Panorama;
    json["is360V2Pipeline"] = is360V2Pipeline;
    return json;
}

Project Project::fromJson(const Json &json)
{
    Project p;
    p.id = jsonInt(json, "id");
    p.name = jsonString(json, "name");
    p.path = jsonString(json, "path");
    p.outputPath = jsonOptString(json, "outputPath");
    p.trainCount = jsonInt(json, "trainCount");
    p.createDate = QDateTime::fromMSecsSinceEpoch(jsonInt(json, "createDate"));
    p.updateDate = QDateTime::fromMSecsSinceEpoch(jsonInt(json, "updateDate"));
    // The key is checked first because indexing a const object does not insert a missing one. A
    // null, missing or fractional value such as 12.5 leaves trainTime unset.
    if (json.is_object() && json.contains("trainTime") && json["trainTime"].is_number_integer())
        p.trainTime = json["trainTime"].get<qint64>();
    p.is360Panorama = jsonBool(json, "is360Panorama");
    p.is360V2Pipeline = jsonBool(json, "is360V2Pipeline");
    return p;
}

bool operator==(const Project &a, const Project &b)
{
    // QDateTime's own comparison looks at the instant, so 10:00 UTC and 12:00 at UTC+2 would
    // match; the timeSpec checks make such projects differ.
    return a.id == b.id && a.name == b.name && a.path == b.path && a.outputPath == b.outputPath
        && a.trainCount == b.trainCount && a.createDate == b.createDate
        && a.createDate.timeSpec() == b.createDate.timeSpec() && a.updateDate == b.updateDate
        && a.updateDate.timeSpec() == b.updateDate.timeSpec() && a.trainTime == b.trainTime
        && a.is360Panorama == b.is360Panorama && a.is360V2Pipeline == b.is360V2Pipeline;
}

size_t qHash(const Project &p, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, p.id);
    seed = combine(seed, p.name);
    seed = combine(seed, p.path);
    // An absent output path hashes like an empty one, and an absent trainTime like -1. Such
    // projects share a hash but equality still separates them. Time specs are left out of the hash
    // for the same reason: equal projects must hash alike, unequal ones may collide.
    seed = combine(seed, p.outputPath.value_or(QString()));
    seed = combine(seed, p.trainCount);
    seed = combine(seed, p.createDate.toMSecsSinceEpoch());
    seed = combine(seed, p.updateDate.toMSecsSinceEpoch());
    seed = combine(seed, p.trainTime.value_or(-1));
    seed = combine(seed, p.is360Panorama);
    seed = combine(seed, p.is360V2Pipeline);
    return seed;
}

QString ProjectsCompanion::toString() const
{
    const auto str = [](const QString &s) { return s; };
    const auto num = [](qint64 v) { return QString::number(v); };
    const auto date = [](const QDateTime &d) { return dateText(d); };
    const auto flag = [](bool v) { return boolText(v); };
    // optText is a template, so it cannot be passed by name to a deduced parameter; these lambdas
    // fix its type. They receive the inner optional after companionText has removed the outer one.
    const auto optStr = [](const std::optional<QString> &v) { return optText(v); };
    const auto optNum = [](const std::optional<qint64> &v) { return optText(v); };
    return QStringLiteral("ProjectsCompanion(id: %1, name: %2, path: %3, outputPath: %4, trainCount: %5, "
                          "createDate: %6, updateDate: %7, trainTime: %8, is360Panorama: %9, "
                          "is360V2Pipeline: %10)")
        .arg(companionText(id, num), companionText(name, str), companionText(path, str),
             companionText(outputPath, optStr), companionText(trainCount, num),
             companionText(createDate, date), companionText(updateDate, date),
             companionText(trainTime, optNum), companionText(is360Panorama, flag))
        .arg(companionText(is360V2Pipeline, flag));
}

} // namespace zorv
