/*
 * Converts modeling jobs to and from their JSON form and makes the fresh copy used for a retry.
 * Reading goes through small helpers that treat an absent key and a null alike; required values
 * then throw, optional ones fall back to a default or to none. Most values of the wrong kind throw
 * std::invalid_argument, while dates, frame elements and a masks entry that is no object are read
 * leniently. Writing and reading spell the same key names separately, so a key renamed on one side
 * must be renamed on the other.
 */
#include "modeling/modeling_job.h"

#include "core/iso_time.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Indexed by the number of the enumerator, so the order must match ModelingJobStatus: Running is 1
// and is stored as "running". A new status needs its name at the same position and a higher bound
// in the loop of modelingJobStatusFromName().
const char *const kStatusNames[] = {"queued", "running", "completed", "failed", "cancelled", "interrupted"};

[[noreturn]] void wrongKind(const char *key)
{
    throw std::invalid_argument(std::string("job key \"") + key + "\" has the wrong kind of value");
}

// The result points into the given object, so it is valid only while that object lives and is not
// changed. Counting null as absent lets a null "ownerUserId" read back as no owner.
const Json *present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Only absence, null and a wrong kind are refused; an empty string is accepted as a value.
QString requiredText(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        throw std::invalid_argument(std::string("job key \"") + key + "\" is missing");
    if (!value->is_string())
        wrongKind(key);
    return toQt(value->get<std::string>());
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongKind(key);
    return toQt(value->get<std::string>());
}

bool optionalBool(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        wrongKind(key);
    return value->get<bool>();
}

// A whole number; a fractional one is cut towards zero.
std::optional<qint64> optionalWhole(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    const std::optional<qint64> whole = jsonTruncatedInt(*value);
    if (!whole)
        wrongKind(key);
    return whole;
}

// Dates that are not text or do not parse count as absent.
std::optional<QDateTime> optionalTime(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    std::optional<QDateTime> parsed = parseIsoTime(toQt(value->get<std::string>()));
    // The file holds UTC text while a job in memory holds local time; toJson() converts back when
    // writing.
    if (parsed)
        return parsed->toLocalTime();
    return std::nullopt;
}

QString elementText(const Json &element)
{
    if (element.is_string())
        return toQt(element.get<std::string>());
    // An element that is not text is kept as its JSON form instead of failing the job: the number
    // 12 becomes "12".
    return toQt(element.dump());
}

} // namespace

QString modelingJobStatusName(ModelingJobStatus status)
{
    return QString::fromLatin1(kStatusNames[static_cast<int>(status)]);
}

ModelingJobStatus modelingJobStatusFromName(const QString &name)
{
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(kStatusNames[i]))
            return static_cast<ModelingJobStatus>(i);
    }
    // A job without a status arrives here with an empty name, matches nothing and so loads as
    // finished, not as waiting to run. The comparison is case-sensitive, so "Running" ends here
    // too.
    return ModelingJobStatus::Interrupted;
}

bool isFinished(ModelingJobStatus status)
{
    // Written as an exclusion: a status added to the enum counts as finished unless it is named
    // here.
    return status != ModelingJobStatus::Queued && status != ModelingJobStatus::Running;
}

Json JobMaskSnapshot::toJson() const
{
    Json object = Json::object();
    object["alignMasks"] = alignMasks;
    object["modeling"] = modeling;
    object["engineMode"] = toStd(engineMode);
    return object;
}

JobMaskSnapshot JobMaskSnapshot::fromJson(const Json &object)
{
    if (!object.is_object())
        throw std::invalid_argument("mask snapshot is not an object");
    JobMaskSnapshot snapshot;
    snapshot.alignMasks = optionalBool(object, "alignMasks");
    snapshot.modeling = optionalBool(object, "modeling");
    // Any text is taken over as it is; it is not compared with the known modes.
    snapshot.engineMode = optionalText(object, "engineMode").value_or(u"ignore"_s);
    return snapshot;
}

Json ModelingJob::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    // Written as null when there is no owner, unlike the other optional fields, which are left
    // out.
    object["ownerUserId"] = ownerUserId ? Json(toStd(*ownerUserId)) : Json(nullptr);
    object["projectId"] = projectId;
    object["projectPath"] = toStd(projectPath);
    object["projectName"] = toStd(projectName);
    object["is360Panorama"] = is360Panorama;
    object["is360V2Pipeline"] = is360V2Pipeline;
    object["training"] = training.toJson();
    object["customized"] = customized;
    object["alignMode"] = toStd(alignModeName(alignMode));
    if (restoreAlignmentId)
        object["restoreAlignmentId"] = toStd(*restoreAlignmentId);
    if (alignOnly)
        object["alignOnly"] = true;
    // An empty list is still written, as [], because it differs from no list, which stands for the
    // whole input.
    if (frames) {
        Json list = Json::array();
        for (const QString &frame : *frames)
            list.push_back(toStd(frame));
        object["frames"] = std::move(list);
    }
    if (maskSetId)
        object["maskSetId"] = toStd(*maskSetId);
    if (masks)
        object["masks"] = masks->toJson();
    object["createdAt"] = toStd(isoUtcText(createdAt));
    object["status"] = toStd(modelingJobStatusName(status));
    if (startedAt)
        object["startedAt"] = toStd(isoUtcText(*startedAt));
    if (finishedAt)
        object["finishedAt"] = toStd(isoUtcText(*finishedAt));
    // The key is stored only beside its words, never alone, since reading starts from the words.
    const auto putText = [&object](const char *name, const char *keyName, const std::optional<StoredText> &text) {
        if (!text)
            return;
        object[name] = toStd(text->words());
        if (std::optional<Json> key = text->keyJson())
            object[keyName] = std::move(*key);
    };
    putText("failureReason", "failureReasonKey", failureReason);
    putText("note", "noteKey", note);
    if (elapsedSeconds)
        object["elapsedSeconds"] = *elapsedSeconds;
    if (previewPath)
        object["previewPath"] = toStd(*previewPath);
    if (retriedAs)
        object["retriedAs"] = toStd(*retriedAs);
    return object;
}

// Builds the job in a local value and throws at the first bad key, so the caller gets either a
// whole job or an exception.
ModelingJob ModelingJob::fromJson(const Json &object, const QDateTime &now)
{
    if (!object.is_object())
        throw std::invalid_argument("job is not an object");
    ModelingJob job;
    job.id = requiredText(object, "id");
    job.ownerUserId = optionalText(object, "ownerUserId");
    job.projectId = optionalWhole(object, "projectId").value_or(0);
    job.projectPath = requiredText(object, "projectPath");
    job.projectName = optionalText(object, "projectName").value_or(QString());
    job.is360Panorama = optionalBool(object, "is360Panorama");
    job.is360V2Pipeline = optionalBool(object, "is360V2Pipeline");
    // Checked in steps so that a missing entry, a wrong kind and unreadable settings each give
    // their own message; the last one includes the text reported by the settings reader.
    const Json *training = present(object, "training");
    if (!training)
        throw std::invalid_argument("job key \"training\" is missing");
    if (!training->is_object())
        wrongKind("training");
    QString trainingError;
    std::optional<AppliedTrainingSettings> applied = AppliedTrainingSettings::fromJson(*training, &trainingError);
    if (!applied)
        throw std::invalid_argument("job training cannot be read: " + trainingError.toStdString());
    job.training = std::move(*applied);
    job.customized = optionalBool(object, "customized");
    job.alignMode = alignModeFromName(optionalText(object, "alignMode").value_or(QString()));
    job.restoreAlignmentId = optionalText(object, "restoreAlignmentId");
    job.alignOnly = optionalBool(object, "alignOnly");
    if (const Json *frames = present(object, "frames")) {
        if (!frames->is_array())
            wrongKind("frames");
        QStringList list;
        list.reserve(static_cast<qsizetype>(frames->size()));
        for (const Json &element : *frames)
            list.append(elementText(element));
        job.frames = std::move(list);
    }
    job.maskSetId = optionalText(object, "maskSetId");
    // A masks value that is not an object is passed over as if absent, but an object with a wrong
    // kind of value inside still throws and fails the whole job.
    if (const Json *masks = present(object, "masks"); masks && masks->is_object())
        job.masks = JobMaskSnapshot::fromJson(*masks);
    // The current time also stands in for a date that is not text or does not parse, because
    // optionalTime() reports both as none.
    job.createdAt = optionalTime(object, "createdAt").value_or(now);
    job.status = modelingJobStatusFromName(optionalText(object, "status").value_or(QString()));
    job.startedAt = optionalTime(object, "startedAt");
    job.finishedAt = optionalTime(object, "finishedAt");
    // The words decide: without them the result is none, even if a key is there. Words without a
    // key are still read, with a null pointer in place of the key.
    const auto readText = [&object](const char *name, const char *keyName) -> std::optional<StoredText> {
        std::optional<QString> words = optionalText(object, name);
        if (!words)
            return std::nullopt;
        return StoredText::read(std::move(*words), present(object, keyName));
    };
    job.failureReason = readText("failureReason", "failureReasonKey");
    job.note = readText("note", "noteKey");
    job.elapsedSeconds = optionalWhole(object, "elapsedSeconds");
    job.previewPath = optionalText(object, "previewPath");
    job.retriedAs = optionalText(object, "retriedAs");
    return job;
}

// Copies only what describes the request. Start and finish times, failure reason, note, elapsed
// seconds, preview path and retry mark keep their empty defaults, so the copy carries no trace of
// the earlier run. This job is left unchanged; recording the new id in its retriedAs is up to the
// caller.
ModelingJob ModelingJob::retry(const QString &newId, const QDateTime &created) const
{
    ModelingJob copy;
    copy.id = newId;
    copy.ownerUserId = ownerUserId;
    copy.projectId = projectId;
    copy.projectPath = projectPath;
    copy.projectName = projectName;
    copy.is360Panorama = is360Panorama;
    copy.is360V2Pipeline = is360V2Pipeline;
    copy.training = training;
    copy.customized = customized;
    copy.alignOnly = alignOnly;
    copy.frames = frames;
    copy.maskSetId = maskSetId;
    copy.masks = masks;
    // An align-only restore stays Restore, and an Auto job without a start time stays Auto. The
    // rest becomes Realign, such as an Auto job that had started or a training job that was queued
    // with Restore.
    if (alignOnly && alignMode == AlignMode::Restore)
        copy.alignMode = AlignMode::Restore;
    else if (alignMode == AlignMode::Auto && !startedAt)
        copy.alignMode = AlignMode::Auto;
    else
        copy.alignMode = AlignMode::Realign;
    // A training job drops the id because its copy never restores, so the id would name an
    // alignment that the copy does not use.
    if (alignOnly)
        copy.restoreAlignmentId = restoreAlignmentId;
    copy.createdAt = created;
    copy.status = ModelingJobStatus::Queued;
    return copy;
}

} // namespace zorv
