#pragma once

#include "training/applied_training_settings.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// The per-project file ".project_metadata.json": marks a folder as a project and carries the
// training settings last applied to it. Keys this model does not know are kept, in their order,
// in front of its own keys, so other writers' keys survive its writes.
//
// Writes go through one write chain per file (temporary file, then rename), so overlapping saves
// land whole and in the order they were made.
struct ProjectMetadataLoad;

class ProjectMetadata
{
public:
    static constexpr const char *fileName = ".project_metadata.json";

    ProjectMetadata() = default;
    explicit ProjectMetadata(QString projectPath, QStringList videoFiles = {},
                             std::optional<AppliedTrainingSettings> trainingSettings = std::nullopt,
                             Json otherFields = Json::object());

    [[nodiscard]] static QString filePath(const QString &projectPath);

    // nullopt (with `error`) when "videoFiles" is present and not a list of strings. A damaged
    // "trainingSettings" only drops the applied settings. A stored "projectPath" is ignored.
    [[nodiscard]] static std::optional<ProjectMetadata> fromJson(const Json &object, const QString &projectPath,
                                                                 QString *error = nullptr);
    // Other keys first, then "projectPath", "videoFiles" and, when set, "trainingSettings".
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QByteArray toBytes() const;  // compact JSON
    [[nodiscard]] QString toString() const;

    // Reads the file; a missing file is created at once with the folder and an empty video list.
    // Blocking: call it on a worker (load() does).
    [[nodiscard]] static ProjectMetadataLoad loadNow(const QString &projectPath);
    static QCoro::Task<ProjectMetadataLoad> load(QString projectPath);

    // Queues a write of this object's present state; the future yields false when it failed.
    QFuture<bool> save() const;
    // Blocks until queued writes of the project's file have landed.
    static void waitForWrites(const QString &projectPath);

    [[nodiscard]] const QString &projectPath() const { return _projectPath; }
    // A fresh copy every time.
    [[nodiscard]] QStringList videoFiles() const { return _videoFiles; }
    [[nodiscard]] const std::optional<AppliedTrainingSettings> &trainingSettings() const { return _trainingSettings; }
    void setTrainingSettings(std::optional<AppliedTrainingSettings> settings) { _trainingSettings = std::move(settings); }
    [[nodiscard]] const Json &otherFields() const { return _otherFields; }

private:
    QString _projectPath;
    QStringList _videoFiles;
    std::optional<AppliedTrainingSettings> _trainingSettings;
    Json _otherFields = Json::object();
};

// Outcome of reading the metadata file of a folder.
struct ProjectMetadataLoad {
    std::optional<ProjectMetadata> metadata;  // none when the file could not be used
    QString error;                            // why not
    bool created = false;                     // the file was missing and has been written
};

} // namespace zorv
