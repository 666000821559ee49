/*
 * Turns the segmentation side's request records into the JSON sent to the server, and builds its
 * errors and its cancelled or failed results. A request is built from the inside out: toParams()
 * walks frames, objects and fixed shapes, and each prompt adds its own keys through appendKeys().
 * Unset optional parts are left out instead of being sent as null. Lists are copied as they stand,
 * so callers must keep frame indexes and label counts consistent.
 */
#include "masks/sam_protocol.h"

#include "core/translations.h"

namespace zorv {

QString samText(const QString &key, const QString &fallback, const QVariantMap &args)
{
    if (Translations::instance().hasKey(key))
        return Translations::text(key, args);
    return Translations::fill(fallback, args);
}

// _utf8 is made from _message because the parameter has been moved from by then, so _message must
// stay declared before _utf8. what() points into _utf8 and is valid as long as the exception.
SamServerException::SamServerException(QString message)
    : _message(std::move(message))
    , _utf8(_message.toStdString())
{
}

namespace {
QString notInstalledText(bool platformUnsupported)
{
    return platformUnsupported
        ? samText(QStringLiteral("sam_error_platform_unsupported"),
                  QStringLiteral("Masking is not available on this platform yet."))
        : samText(QStringLiteral("sam_error_not_installed"), QStringLiteral("The mask engine is not installed."));
}

Json pointJson(const QPointF &point)
{
    return Json::array({point.x(), point.y()});
}

Json pointsJson(const QList<QPointF> &points)
{
    Json list = Json::array();
    for (const QPointF &point : points)
        list.push_back(pointJson(point));
    return list;
}
} // namespace

SamNotInstalled::SamNotInstalled(bool platformUnsupported)
    : SamServerException(notInstalledText(platformUnsupported))
    , _platformUnsupported(platformUnsupported)
{
}

Json SamBox::toJson() const
{
    return Json::array({left, top, right, bottom});
}

SamJobResult SamJobResult::cancelled()
{
    SamJobResult result;
    result.status = SamJobStatus::Cancelled;
    return result;
}

SamJobResult SamJobResult::failed(const QString &error)
{
    SamJobResult result;
    result.status = SamJobStatus::Failed;
    result.error = error;
    return result;
}

void SamPrompt::appendKeys(Json &object) const
{
    // Labels pair with points by position: (1.5, 2.5) and (3.5, 4.5) with labels 1 and 0 give
    // "points" [[1.5,2.5],[3.5,4.5]] and "labels" [1,0].
    if (!points.isEmpty()) {
        object["points"] = pointsJson(points);
        Json labelList = Json::array();
        for (int label : labels)
            labelList.push_back(label);
        object["labels"] = std::move(labelList);
    }
    if (box)
        object["box"] = box->toJson();
    if (polygon)
        object["polygon"] = pointsJson(*polygon);
}

Json SamPropagateRequest::toParams() const
{
    Json params = Json::object();
    // Prompts name frames by index into this list, so its order must not change here.
    Json frameList = Json::array();
    for (const QString &frame : frames)
        frameList.push_back(toStd(frame));
    params["frames"] = std::move(frameList);
    params["out_dir"] = toStd(outDir);
    Json objectList = Json::array();
    for (const SamObjectPrompts &object : objects) {
        Json item = Json::object();
        item["id"] = object.id;
        Json promptList = Json::array();
        for (const SamPrompt &prompt : object.prompts) {
            Json p = Json::object();
            p["frame"] = prompt.frame;
            prompt.appendKeys(p);
            promptList.push_back(std::move(p));
        }
        item["prompts"] = std::move(promptList);
        if (object.hidden)
            item["hidden"] = true;
        objectList.push_back(std::move(item));
    }
    params["objects"] = std::move(objectList);
    // "rects" is sent even when empty; "polygons" below is left out when there are none.
    Json rectList = Json::array();
    for (const SamBox &rect : rects)
        rectList.push_back(rect.toJson());
    params["rects"] = std::move(rectList);
    if (!polygons.isEmpty()) {
        Json polygonList = Json::array();
        for (const QList<QPointF> &polygon : polygons)
            polygonList.push_back(pointsJson(polygon));
        params["polygons"] = std::move(polygonList);
    }
    params["wrap"] = wrap;
    params["dilate"] = dilate;
    params["keep"] = keep;
    // Tests the optional and not its value, so a start at frame 0 is still sent.
    if (start)
        params["start"] = *start;
    params["cache_dir"] = toStd(cacheDir);
    if (scan) {
        Json s = Json::object();
        s["text"] = toStd(scan->text);
        s["model_dir"] = toStd(scan->modelDir);
        s["next_id"] = scan->nextId;
        s["every"] = scan->every;
        params["scan"] = std::move(s);
    }
    if (compose)
        params["compose"] = true;
    return params;
}

QString samJsonText(const Json &value)
{
    // Dumping a string would add quotation marks and escapes to the text; a number such as 5
    // becomes "5" below.
    if (value.is_string())
        return toQt(value.get<std::string>());
    return QString::fromUtf8(dumpJson(value, -1));
}

} // namespace zorv
