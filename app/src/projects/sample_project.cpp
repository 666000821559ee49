/*
 * Serialises one sample record to a JSON object with snake_case keys.
 */
#include "projects/sample_project.h"

namespace zorv {

Json SampleProject::toJson() const
{
    Json json = Json::object();
    json["name"] = toStd(name);
    json["desc"] = toStd(desc);
    json["url"] = toStd(url);
    json["source_type"] = toStd(sourceType);
    json["thumbnail"] = toStd(thumbnail);
    // Midnight is added, so 2025-10-29 becomes "2025-10-29T00:00:00.000".
    json["update"] = toStd(QDateTime(update, QTime(0, 0)).toString(Qt::ISODateWithMs));
    json["priority"] = priority;
    return json;
}

} // namespace zorv
