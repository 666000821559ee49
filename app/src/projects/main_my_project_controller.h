#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include <QCoro/QCoroTask>

#include "account/cloud_project_api.h"
#include "analytics/analytics.h"
#include "core/job_state.h"
#include "projects/project_card_model.h"
#include "projects/project_database_controller.h"
#include "projects/project_library_parts.h"
#include "projects/sample_project_service.h"

namespace zorv {

class Navigator;

// The project library screen's controller: the registry list as the grid shows it (kind filter,
// search, sort), and every action of the screen and its dialogs (new, import, cloud project,
// rename, remove, delete files, samples). Outcomes the screen shows arrive as signals carrying
// translated texts; routes open through the navigator. UI thread only.
class MainMyProjectController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that embeds the library")
    Q_PROPERTY(zorv::ProjectCardModel *projects READ projects CONSTANT FINAL)
    Q_PROPERTY(zorv::SampleProjectModel *samples READ samples CONSTANT FINAL)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged FINAL)
    Q_PROPERTY(int typeFilter READ typeFilterValue WRITE setTypeFilterValue NOTIFY typeFilterChanged FINAL)
    Q_PROPERTY(QString sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged FINAL)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY viewChanged FINAL)
    // Reading the sample catalogue; the grid shows a busy card at its end while it runs.
    Q_PROPERTY(zorv::JobState *sampleListJob READ sampleListJob CONSTANT FINAL)
    // Making a project on this computer, and one in the cloud; a failure's message is shown in a
    // dialog as the job ends.
    Q_PROPERTY(zorv::JobState *createJob READ createJob CONSTANT FINAL)
    Q_PROPERTY(zorv::JobState *cloudCreateJob READ cloudCreateJob CONSTANT FINAL)
    // Adding an imported folder to the registry; a failure's message is shown in a dialog.
    Q_PROPERTY(zorv::JobState *importJob READ importJob CONSTANT FINAL)
    // The download and install of a sample project; its status line is sampleStatus.
    Q_PROPERTY(zorv::JobState *sampleJob READ sampleJob CONSTANT FINAL)
    Q_PROPERTY(QString sampleStatus READ sampleStatus NOTIFY sampleStatusChanged FINAL)
    Q_PROPERTY(QString productFolder READ productFolder CONSTANT FINAL)

public:
    enum class ProjectTypeFilter { All, Standard, Panorama360, Cloud };
    Q_ENUM(ProjectTypeFilter)

    using QueueState = LibraryQueueState;

    static inline const QString kMostRecent = QStringLiteral("Most Recent");
    static inline const QString kOldest = QStringLiteral("Oldest");
    static inline const QString kAbc = QStringLiteral("ABC");

    // `registry`, `navigator` and `samples` are not owned (navigator may be null: no screen view
    // and no routes). Each product event goes to both analytics services.
    MainMyProjectController(ProjectDatabaseController *registry, Navigator *navigator,
                            SampleProjectService *samples, Analytics analytics = {},
                            ProjectLibraryParts parts = {}, QObject *parent = nullptr);

    void setCloudApi(CloudProjectApi *api) { _cloudApi = api; }  // not owned
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { _openUrl = std::move(opener); }

    [[nodiscard]] ProjectCardModel *projects() { return &_cards; }
    [[nodiscard]] SampleProjectModel *samples() { return &_samples; }
    [[nodiscard]] QString searchQuery() const { return _searchQuery; }
    void setSearchQuery(const QString &query);
    [[nodiscard]] ProjectTypeFilter typeFilter() const { return _typeFilter; }
    void setTypeFilter(ProjectTypeFilter filter);
    [[nodiscard]] int typeFilterValue() const { return static_cast<int>(_typeFilter); }
    void setTypeFilterValue(int value);
    [[nodiscard]] QString sortOrder() const { return _sortOrder; }
    void setSortOrder(const QString &order);  // empty: "Most Recent"
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] JobState *sampleListJob() { return &_sampleListJob; }
    [[nodiscard]] JobState *importJob() { return &_importJob; }
    [[nodiscard]] JobState *createJob() { return &_createJob; }
    [[nodiscard]] JobState *cloudCreateJob() { return &_cloudCreateJob; }
    [[nodiscard]] JobState *sampleJob() { return &_sampleJob; }
    [[nodiscard]] QString sampleStatus() const { return _sampleStatus; }
    [[nodiscard]] QString productFolder() const;

    // The grid's rule: keep the kind, then names holding the query (any case, not trimmed),
    // then order by `sortOrder` ("Most Recent": modified, newest first; "Oldest": created,
    // oldest first; "ABC": lower-cased name). Any other order keeps registry order.
    [[nodiscard]] static QList<Project> filterAndSort(const QList<Project> &projects, ProjectTypeFilter filter,
                                                      const QString &query, const QString &sortOrder);
    // The progress dialog's status line for a download fraction.
    [[nodiscard]] static QString sampleStatusText(double fraction, const QString &sampleName);
    // The folder of a sample inside `productFolder` (name sanitised, "Sample_Project" when
    // nothing is left); empty when it would not be a direct child.
    [[nodiscard]] static QString sampleTargetFolder(const QString &productFolder, const QString &sampleName);

    // --- Screen actions (QML); each starts its flow and returns at once. ---
    Q_INVOKABLE void start();
    Q_INVOKABLE void openProjectAt(int row);
    // The cloud card was clicked: records it and opens the cloud project dialog over `context`.
    Q_INVOKABLE void cloudCardClicked(QQuickItem *context);
    // "Import project" was chosen; the folder is asked for after this.
    void importStarted();
    // {"state": "none" | "running" | "queued", "name": project name}; nothing is released here.
    Q_INVOKABLE QVariantMap removalCheck(qint64 id) const;
    // The card menu's "remove from list" / "delete project files": asks what the queue and the
    // removal need answered, then removes.
    Q_INVOKABLE void askRemoval(qint64 id, bool deleteFiles);
    // Both run only after the user's last confirmation; queued jobs are released then.
    Q_INVOKABLE void removeFromList(qint64 id);
    Q_INVOKABLE void deleteProjectFiles(qint64 id);
    Q_INVOKABLE void createProject(const QString &name, bool is360, bool useLegacyPipeline);
    Q_INVOKABLE void importProject(const QUrl &folder);
    Q_INVOKABLE void createCloudProject(const QString &name, bool is360);
    Q_INVOKABLE void renameProject(qint64 id, const QString &name);
    // {"action": "link" | "exists" | "download", "name": sample name}; a link opens at once.
    Q_INVOKABLE QVariantMap sampleAction(int index);
    Q_INVOKABLE void openExistingSample(int index);
    Q_INVOKABLE void installSample(int index);
    // A sample card was clicked: a link opens; a sample already there is opened and one not yet
    // there is downloaded, each after the user agreed.
    Q_INVOKABLE void sampleTapped(int index);

    // --- The same flows, awaitable (tests, other C++ callers). ---
    QCoro::Task<void> startTask();
    QCoro::Task<bool> createProjectTask(QString name, bool is360, bool useLegacyPipeline);
    QCoro::Task<bool> importProjectTask(QString folder);
    QCoro::Task<bool> createCloudProjectTask(QString name, bool is360);
    QCoro::Task<bool> removeTask(qint64 id, bool deleteFiles);
    // The dialogs open over the overlay context (DialogHost); true when a removal was done.
    QCoro::Task<bool> askRemovalTask(qint64 id, bool deleteFiles);
    // True when a project was opened or installed.
    QCoro::Task<bool> sampleTappedTask(int index);
    QCoro::Task<bool> renameProjectTask(qint64 id, QString name);
    QCoro::Task<bool> installSampleTask(int index);

signals:
    void searchQueryChanged();
    void typeFilterChanged();
    void sortOrderChanged();
    void viewChanged();
    void sampleStatusChanged();

    // Outcomes of the flows. The controller shows each one's dialog itself; the form dialogs
    // close on their success signal.
    void newProjectCreated(const QString &name, const QString &path, bool is360Panorama, bool is360V2Pipeline);
    void cloudProjectCreated(const QString &name);
    void importInvalid();
    // A removal that could not go ahead (a job started running meanwhile, the queue refused).
    void removalFailed(const QString &title, const QString &message);
    // "success", "warning" or "error", with translated title and message.
    void infoBar(const QString &severity, const QString &title, const QString &message);
    void openRequested(const QString &route, const QVariantMap &arguments);

private:
    void showOutcomeDialogs();
    void refresh();
    void track(const QString &name, const QVariantMap &properties = {}) const;
    void openRoute(const QString &route, const QVariantMap &arguments);
    void setSampleStatus(const QString &status);
    // Ends the sample job with a failure after showing its dialog; answers false.
    bool failSample(const QString &reason);
    bool sampleInvalid();
    QCoro::Task<void> loadSamples();
    [[nodiscard]] std::optional<Project> findByNormalizedPath(const QString &path) const;

    QPointer<ProjectDatabaseController> _registry;
    QPointer<Navigator> _navigator;
    SampleProjectService *_sampleService;
    CloudProjectApi *_cloudApi = nullptr;
    ProjectLibraryParts _parts;
    Analytics _analytics;
    std::function<bool(const QUrl &)> _openUrl;

    ProjectCardModel _cards;
    SampleProjectModel _samples;
    QString _searchQuery;
    ProjectTypeFilter _typeFilter = ProjectTypeFilter::All;
    QString _sortOrder = kMostRecent;
    JobState _sampleListJob;
    JobState _importJob;
    JobState _createJob;
    JobState _cloudCreateJob;
    JobState _sampleJob;
    QString _sampleStatus;
};

} // namespace zorv
