/*
 * Reads and writes the metadata file of a project folder and converts it to and from JSON. Loading
 * parses the file, or writes a fresh one when there is none, and yields either an object or an
 * error text. Saving turns the object into bytes and queues them on the write chain that belongs
 * to the file's path. The chains sit in one process-wide table, so separate objects for the same
 * path share a chain and their writes keep their order.
 */
#include "projects/project_metadata.h"

#include "core/background_work.h"
#include "core/file_util.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <map>
#include <memory>

namespace zorv {

namespace {

struct MetadataChains {
    QMutex mutex;
    // Entries are never erased, so a reference from chainFor stays valid after the lock is
    // released.
    std::map<QString, std::unique_ptr<FileWriteChain>> chains;  // one per file, for the process's life

    FileWriteChain &chainFor(const QString &filePath)
    {
        // The lock covers finding or making the chain, not the write that follows, so a slow write
        // to one file does not hold up the lookup for another.
        QMutexLocker lock(&mutex);
        auto &chain = chains[filePath];
        if (!chain)
            chain = std::make_unique<FileWriteChain>(filePath, FolderSync::AfterRename);
        return *chain;
    }
};

MetadataChains &metadataChains()
{
    static MetadataChains instance;
    return instance;
}

bool isOwnKey(const std::string &key)
{
    // These keys are held in fields of their own. A key added to toJson belongs here as well, or
    // fromJson would also keep it among the other fields.
    return key == "projectPath" || key == "videoFiles" || key == "trainingSettings";
}

} // namespace

ProjectMetadata::ProjectMetadata(QString projectPath, QStringList videoFiles,
                                 std::optional<AppliedTrainingSettings> trainingSettings, Json otherFields)
    : _projectPath(std::move(projectPath))
    , _videoFiles(std::move(videoFiles))
    , _trainingSettings(std::move(trainingSettings))
    , _otherFields(otherFields.is_object() ? std::move(otherFields) : Json::object())
{
}

QString ProjectMetadata::filePath(const QString &projectPath)
{
    return projectPath + QLatin1Char('/') + QLatin1String(fileName);
}

std::optional<ProjectMetadata> ProjectMetadata::fromJson(const Json &object, const QString &projectPath, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<ProjectMetadata> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!object.is_object())
        return fail(QStringLiteral("the metadata is not a JSON object"));

    QStringList videos;
    // A missing or null "videoFiles" gives an empty list; one element that is not a string fails
    // the whole read.
    if (const auto it = object.find("videoFiles"); it != object.end() && !it->is_null()) {
        if (!it->is_array())
            return fail(QStringLiteral("\"videoFiles\" is not a list"));
        for (const Json &element : *it) {
            if (!element.is_string())
                return fail(QStringLiteral("\"videoFiles\" holds a value that is not a string"));
            videos.append(toQt(element.get<std::string>()));
        }
    }

    std::optional<AppliedTrainingSettings> applied;
    if (const auto it = object.find("trainingSettings"); it != object.end() && it->is_object())
        applied = AppliedTrainingSettings::fromJson(*it);

    Json other = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Own keys are left out, so a "trainingSettings" that is not an object is not carried
        // along as an unknown key and is absent from the next write.
        if (!isOwnKey(it.key()))
            other[it.key()] = it.value();
    }
    return ProjectMetadata(projectPath, videos, applied, other);
}

Json ProjectMetadata::toJson() const
{
    // Starting from the other fields puts them in front, and the own values are then set on top,
    // so they win over a field of the same name.
    Json object = _otherFields;
    object["projectPath"] = toStd(_projectPath);
    Json videos = Json::array();
    for (const QString &video : _videoFiles)
        videos.push_back(toStd(video));
    object["videoFiles"] = videos;
    if (_trainingSettings)
        object["trainingSettings"] = _trainingSettings->toJson();
    return object;
}

QByteArray ProjectMetadata::toBytes() const
{
    return dumpJson(toJson(), -1);
}

QString ProjectMetadata::toString() const
{
    return QStringLiteral("ProjectMetadata{projectPath: %1, _videoFiles: [%2]}")
        .arg(_projectPath, _videoFiles.join(QStringLiteral(", ")));
}

ProjectMetadataLoad ProjectMetadata::loadNow(const QString &projectPath)
{
    ProjectMetadataLoad result;
    const QString path = filePath(projectPath);
    removeStaleTemporaries(path);
    if (!QFileInfo::exists(path)) {
        ProjectMetadata fresh(projectPath);
        QString error;
        // The fresh object is handed out only once it is on disk; a failed write answers the error
        // and no metadata.
        if (!writeFileAtomic(path, fresh.toBytes(), &error, FolderSync::AfterRename)) {
            result.error = error;
            return result;
        }
        result.metadata = std::move(fresh);
        result.created = true;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const std::optional<Json> json = parseJson(file.readAll());
    if (!json) {
        result.error = QStringLiteral("the metadata is not valid JSON");
        return result;
    }
    // A rejected object leaves the metadata unset and its reason in the error.
    result.metadata = fromJson(*json, projectPath, &result.error);
    return result;
}

QCoro::Task<ProjectMetadataLoad> ProjectMetadata::load(QString projectPath)
{
    QFuture<ProjectMetadataLoad> loading = runInBackground(&ProjectMetadata::loadNow, projectPath);
    co_return co_await loading;
}

QFuture<bool> ProjectMetadata::save() const
{
    // The bytes are made at the call, so changing the object afterwards does not alter a write
    // that is already queued.
    return metadataChains().chainFor(filePath(_projectPath)).write(toBytes());
}

void ProjectMetadata::waitForWrites(const QString &projectPath)
{
    metadataChains().chainFor(filePath(projectPath)).waitForIdle();
}

} // namespace zorv
