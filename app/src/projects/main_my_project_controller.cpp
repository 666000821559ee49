/*
 * Runs the project library screen: it turns registry rows into a filtered, sorted card list, and
 * creates, imports, renames and removes projects and installs samples. Public calls start a
 * coroutine and return at once; the coroutine checks its input, takes a job state where the action
 * has one, awaits the registry or a service, then reports through signals, dialogs and the
 * navigator. Each coroutine that goes on using the controller after a wait holds a QPointer to it
 * and tests that first, since the controller may be destroyed meanwhile. Registry changes come
 * back through projectsChanged, which rebuilds the cards. The registry may be null, and the code
 * that uses it checks for that.
 */
#include "projects/main_my_project_controller.h"


#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>

#include "core/translations.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "projects/project_dialog_util.h"
#include "projects/project_folder_service.h"
#include "projects/project_metadata.h"
#include "core/file_util.h"
#include "core/logging.h"
#include "ui/app_colors.h"
#include "ui/dialog_util.h"

namespace zorv {

namespace {

// Local projects open on the first route and cloud projects on the second; openProjectAt chooses
// between them by isCloud().
const QString kProjectRoute = QStringLiteral("/project");
const QString kCloudProjectRoute = QStringLiteral("/cloud_project");

// Resolves a translation key with its named arguments. In this code dialog titles and button
// labels are passed on as bare keys, while texts that need arguments are resolved here first.
QString txt(const char *key, const QVariantMap &args = {})
{
    return Translations::text(QString::fromLatin1(key), args);
}

void logInfo(const QString &text)
{
    LogManager::instance().info(text);
}

void logWarning(const QString &text)
{
    LogManager::instance().error(text);
}


// Builds the arguments for kProjectRoute from a registry row. createProjectTask and
// importProjectTask write the same five keys by hand, because they take the path and name from
// their own input rather than from a row, so a key added here has to be added there too.
QVariantMap projectArguments(const Project &p)
{
    return {{QStringLiteral("projectPath"), p.path},
            {QStringLiteral("projectName"), p.name},
            {QStringLiteral("projectId"), p.id},
            {QStringLiteral("is360Panorama"), p.is360Panorama},
            {QStringLiteral("is360V2Pipeline"), p.is360V2Pipeline}};
}

// The metadata an unpacked sample gets when its archive brought none at its root.
QByteArray defaultSampleMetadata(const SampleProject &sample)
{
    Json json = Json::object();
    json["projectName"] = toStd(sample.name);
    // Local time with milliseconds and no zone offset, so the text alone does not tell which time
    // zone it was written in.
    json["createdAt"] = toStd(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    json["sourceType"] = toStd(sample.sourceType);
    json["description"] = toStd(sample.desc);
    json["isSampleProject"] = true;
    return dumpJson(json, 2);
}

} // namespace

MainMyProjectController::MainMyProjectController(ProjectDatabaseController *registry, Navigator *navigator,
                                                 SampleProjectService *samples, Analytics analytics,
                                                 ProjectLibraryParts parts, QObject *parent)
    : QObject(parent)
    , _registry(registry)
    , _navigator(navigator)
    , _sampleService(samples)
    , _parts(std::move(parts))
    , _analytics(std::move(analytics))
    , _openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
    , _sampleStatus(txt("sample_project_status_initializing"))
{
    // Any change in the registry rebuilds the cards, so the tasks below never call refresh()
    // themselves after adding, renaming or deleting a row.
    if (_registry)
        connect(_registry, &ProjectDatabaseController::projectsChanged, this, &MainMyProjectController::refresh);
    showOutcomeDialogs();
    refresh();
}

namespace {

// A button is a label key followed by the answer the dialog gives back when it is pressed. The
// answer is what callers compare, so renaming a label is harmless while renaming an answer breaks
// the comparison in the awaiting task.
DialogButton okButton()
{
    return {QStringLiteral("ok"), QStringLiteral("ok")};
}

// Shown and left: nothing waits for the answer.
void show(MessageDialog dialog)
{
    DialogUtil::showMessageDialog(nullptr, std::move(dialog));
}

// The project error dialog: a title, a message and "ok".
void showError(const QString &title, const QString &message)
{
    show({title, message, {}, {}, {}, {}, {okButton()}});
}

QVariantMap nameOnly(const QString &name)
{
    return {{QStringLiteral("name"), name}};
}

// The red confirmation of "delete project files"; answers "delete" when confirmed.
MessageDialog deleteFilesDialog(const QVariantMap &args)
{
    // askRemovalTask compares the answer with "delete"; whatever else comes back, "cancel"
    // included, counts as a refusal.
    MessageDialog dialog;
    dialog.title = QStringLiteral("delete_project_files");
    dialog.titleColor = AppColors::error();
    dialog.body = txt("delete_project_files_confirm", args);
    dialog.buttons = {{QStringLiteral("cancel"), QStringLiteral("cancel")},
                      {QStringLiteral("delete"), QStringLiteral("delete"), /*filled=*/true, AppColors::error()}};
    return dialog;
}

// Answers "download" when the user wants the sample.
MessageDialog sampleDownloadDialog(const QVariantMap &nameArg)
{
    MessageDialog dialog;
    dialog.title = QStringLiteral("sample_project_download_title");
    dialog.body = txt("sample_project_download_confirm", nameArg);
    dialog.hint = QStringLiteral("sample_project_download_hint");
    dialog.buttons = {{QStringLiteral("cancel"), QStringLiteral("cancel")},
                      {QStringLiteral("sample_project_download"), QStringLiteral("download"), /*filled=*/true}};
    return dialog;
}

} // namespace

// Ties the failed outcome of the create, cloud and import jobs to an error dialog, so those tasks
// only finish their job with a message and open no dialog themselves. Sample installs are not
// connected here: failSample and sampleInvalid open their own. Each connection has this object as
// its context, so Qt drops it when the controller is destroyed.
void MainMyProjectController::showOutcomeDialogs()
{
    connect(&_createJob, &JobState::finished, this, [](const JobOutcome &outcome) {
        if (!outcome.ok)
            showError(QStringLiteral("error"), outcome.userMessage);
    });
    connect(this, &MainMyProjectController::newProjectCreated, this,
            [](const QString &name, const QString &path, bool is360, bool v2) {
                // The pipeline text is chosen for standard projects too, but it is used only under
                // is360 below, so a standard project shows no hint.
                const QString kind = v2 ? QStringLiteral("360_panorama_project_v2") : QStringLiteral("360_panorama_project_v1");
                MessageDialog dialog;
                dialog.title = QStringLiteral("project_created");
                dialog.body = txt("project_created_success", {{QStringLiteral("projectName"), name},
                                                              {QStringLiteral("projectPath"), path}});
                if (is360)
                    dialog.hint = QStringLiteral("\u25CE  ") + Translations::text(kind);
                dialog.buttons = {okButton()};
                show(std::move(dialog));
            });
    connect(&_cloudCreateJob, &JobState::finished, this, [](const JobOutcome &outcome) {
        if (!outcome.ok)
            showError(QStringLiteral("error"), outcome.userMessage);
    });
    connect(this, &MainMyProjectController::importInvalid, this, [] {
        showError(QStringLiteral("project_import_invalid_title"), QStringLiteral("project_import_invalid_message"));
    });
    connect(&_importJob, &JobState::finished, this, [](const JobOutcome &outcome) {
        if (!outcome.ok)
            show({QStringLiteral("error"), outcome.userMessage, {}, {}, QStringLiteral("error"), {}, {okButton()}});
    });
    connect(this, &MainMyProjectController::removalFailed, this, [](const QString &title, const QString &message) {
        DialogUtil::showAlertDialog(nullptr, title, message);
    });
}

// Sends one event to both analytics channels under the same name and with the same properties,
// which keeps the two comparable.
void MainMyProjectController::track(const QString &name, const QVariantMap &properties) const
{
    _analytics.ga(name, properties);
    _analytics.amplitude(name, properties);
}

// The folder that new projects and samples are created in, and the one handed to
// deleteProjectFolder along with the folder to delete. Without a registry it falls back to the
// application's default.
QString MainMyProjectController::productFolder() const
{
    return _registry ? _registry->database()->productFolder() : AppDatabase::defaultProductFolder();
}

// --- View state --------------------------------------------------------------------------------

QList<Project> MainMyProjectController::filterAndSort(const QList<Project> &projects, ProjectTypeFilter filter,
                                                      const QString &query, const QString &sortOrder)
{
    // Works only on its arguments, so the same input gives the same selection. The query is
    // matched as a substring of the name, ignoring case: "room" finds "Living Room". An empty
    // query keeps every row that passes the type filter.
    const QString needle = query.toLower();
    QList<Project> kept;
    kept.reserve(projects.size());
    for (const Project &p : projects) {
        // The kinds overlap. Standard means only "not a panorama", so a cloud project that is not
        // a panorama passes both Standard and Cloud, and a cloud panorama passes both Panorama360
        // and Cloud.
        const bool kindOk = filter == ProjectTypeFilter::All || (filter == ProjectTypeFilter::Standard && !p.is360Panorama)
            || (filter == ProjectTypeFilter::Panorama360 && p.is360Panorama)
            || (filter == ProjectTypeFilter::Cloud && p.isCloud());
        if (kindOk && (needle.isEmpty() || p.name.toLower().contains(needle)))
            kept.append(p);
    }
    // An order that matches none of the three names leaves the rows as the registry listed them.
    // std::sort is not stable, so rows with equal dates or equal lower-case names may come out in
    // either order.
    if (sortOrder == kMostRecent) {
        std::sort(kept.begin(), kept.end(), [](const Project &a, const Project &b) { return a.updateDate > b.updateDate; });
    } else if (sortOrder == kOldest) {
        std::sort(kept.begin(), kept.end(), [](const Project &a, const Project &b) { return a.createDate < b.createDate; });
    } else if (sortOrder == kAbc) {
        // Lower-case once per row, not once per comparison: the list may hold thousands.
        QList<std::pair<QString, qsizetype>> keys;
        keys.reserve(kept.size());
        // Each key carries the row's index in kept. With "beta" at 0 and "Alpha" at 1 the keys are
        // (beta, 0) and (alpha, 1); sorted by text they give the indexes 1, 0, and the rows are
        // then picked in that order.
        for (qsizetype i = 0; i < kept.size(); ++i)
            keys.append({kept.at(i).name.toLower(), i});
        // Compares by character code, not by the rules of the user's language, so accented letters
        // come after z.
        std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QList<Project> sorted;
        sorted.reserve(kept.size());
        for (const auto &key : keys)
            sorted.append(kept.at(key.second));
        kept = std::move(sorted);
    }
    return kept;
}

// The one place that fills the cards. It starts again from the full registry list with the current
// filter, query and order, so clearing a filter brings the hidden rows back. The model is filled
// before viewChanged goes out, so listeners read the new rows.
void MainMyProjectController::refresh()
{
    const QList<Project> all = _registry ? _registry->projects() : QList<Project>();
    _cards.setProjects(filterAndSort(all, _typeFilter, _searchQuery, _sortOrder));
    emit viewChanged();
}

void MainMyProjectController::setSearchQuery(const QString &query)
{
    // An unchanged value ends here, which saves a full rebuild and keeps a two-way binding from
    // setting it round and round. The two setters below do the same.
    if (_searchQuery == query)
        return;
    _searchQuery = query;
    emit searchQueryChanged();
    refresh();
}

void MainMyProjectController::setTypeFilter(ProjectTypeFilter filter)
{
    if (_typeFilter == filter)
        return;
    _typeFilter = filter;
    emit typeFilterChanged();
    refresh();
}

void MainMyProjectController::setTypeFilterValue(int value)
{
    // Takes a plain number from the view. Numbers below 0 or above Cloud become All, so the cast
    // never yields a value outside the enum; this relies on Cloud being the last enumerator.
    setTypeFilter(value >= 0 && value <= int(ProjectTypeFilter::Cloud) ? ProjectTypeFilter(value) : ProjectTypeFilter::All);
}

void MainMyProjectController::setSortOrder(const QString &order)
{
    // An empty order means the default, most recent first. It is replaced before the comparison,
    // so passing an empty text while the default is active changes nothing and sends no signal.
    const QString value = order.isEmpty() ? kMostRecent : order;
    if (_sortOrder == value)
        return;
    _sortOrder = value;
    emit sortOrderChanged();
    refresh();
}

// The text for an empty list, or nothing while cards are shown. The search comes first: with both
// a query and a type filter set, the message names the query. "no_projects" appears only with no
// query and the All filter.
QString MainMyProjectController::emptyText() const
{
    if (_cards.count() > 0)
        return {};
    if (!_searchQuery.isEmpty())
        return txt("no_search_results", {{QStringLiteral("query"), _searchQuery}});
    return _typeFilter == ProjectTypeFilter::All ? txt("no_projects") : txt("no_filter_results");
}

void MainMyProjectController::setSampleStatus(const QString &status)
{
    if (_sampleStatus == status)
        return;
    _sampleStatus = status;
    emit sampleStatusChanged();
}

// Announces the route by signal and also pushes it when there is a navigator, so listeners to
// openRequested learn of every opening even without one.
void MainMyProjectController::openRoute(const QString &route, const QVariantMap &arguments)
{
    emit openRequested(route, arguments);
    if (_navigator)
        _navigator->pushNamed(route, arguments);
}

std::optional<Project> MainMyProjectController::findByNormalizedPath(const QString &path) const
{
    if (!_registry)
        return std::nullopt;
    const QString wanted = ProjectFolderService::normalizedPath(path);
    for (const Project &p : _registry->projects()) {
        if (!p.isCloud() && ProjectFolderService::normalizedPath(p.path) == wanted)
            return p;
    }
    return std::nullopt;
}

// --- Start and opening ----------------------------------------------------------------------

void MainMyProjectController::start()
{
    // The returned task is dropped on purpose. A QCoro task starts running when it is called and
    // goes on after its handle is gone, so the caller need not wait. The other methods that only
    // call a ...Task work the same way.
    startTask();
}

// Loads in a fixed order: the cloud user guard, then the registry, then the cloud sync, which
// therefore runs on loaded projects. A guard or sync that throws a std::exception is only logged,
// so local projects still appear when the cloud cannot be reached.
QCoro::Task<void> MainMyProjectController::startTask()
{
    if (_navigator)
        _navigator->recordScreenView(QStringLiteral("MainMyProjectWidget"));
    track(QStringLiteral("main_my_project_open"));
    // The samples load beside the registry; neither waits for the other.
    loadSamples();
    QPointer<MainMyProjectController> self(this);
    // Held here: the steps go on when the controller is gone meanwhile.
    const std::shared_ptr<ProjectLibraryCloud> cloud = _parts.cloud;
    if (cloud) {
        try {
            QCoro::Task<void> guard = cloud->userGuard();
            co_await std::move(guard);
        } catch (const std::exception &e) {
            logWarning(QStringLiteral("cloud user guard failed: ") + QString::fromUtf8(e.what()));
        }
    }
    // The controller may have been destroyed during the wait. This test has to come before any
    // member is touched, _registry included.
    if (!self)
        co_return;
    if (_registry)
        co_await _registry->loadProjects();
    if (!self || !cloud)
        co_return;
    try {
        QCoro::Task<void> sync = cloud->sync();
        co_await std::move(sync);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("cloud project sync failed: ") + QString::fromUtf8(e.what()));
    }
}

// Fills the sample list. The model is set before the job finishes, so whoever reacts to the
// finished job already finds the samples there.
QCoro::Task<void> MainMyProjectController::loadSamples()
{
    QPointer<MainMyProjectController> self(this);
    _sampleListJob.begin();
    const QList<SampleProject> list = co_await _sampleService->fetchSampleProjects();
    if (!self)
        co_return;  // the tab was left: the result is dropped
    _samples.setSamples(list);
    _sampleListJob.finish(JobOutcome::success());
}

void MainMyProjectController::cloudCardClicked(QQuickItem *context)
{
    track(QStringLiteral("create_cloud_project_card"));
    logInfo(QStringLiteral("click create cloud project card"));
    ProjectDialogUtil::showCloudProjectDialog(context, this);
}

void MainMyProjectController::importStarted()
{
    track(QStringLiteral("import_project"));
    logInfo(QStringLiteral("click import project button"));
}

// The row counts within the filtered and sorted cards, not within the registry. A row outside the
// list is ignored, which covers a click that arrives after the list has shrunk.
void MainMyProjectController::openProjectAt(int row)
{
    if (row < 0 || row >= _cards.count())
        return;
    const Project &p = _cards.projects().at(row);
    if (p.isCloud()) {
        // A cloud project is opened under its cloud id rather than its registry row id; the key
        // "projectId" thus carries a different value on each of the two routes.
        openRoute(kCloudProjectRoute, {{QStringLiteral("projectId"), p.cloudId()},
                                       {QStringLiteral("projectName"), p.name},
                                       {QStringLiteral("projectPath"), p.path}});
    } else {
        openRoute(kProjectRoute, projectArguments(p));
    }
}

// --- New project -------------------------------------------------------------------------------

void MainMyProjectController::createProject(const QString &name, bool is360, bool useLegacyPipeline)
{
    createProjectTask(name, is360, useLegacyPipeline);
}

// Creates a local project: checks the name, makes the folder, writes its metadata, registers it
// and opens it. The name is taken by value because the coroutine may outlive the caller's string.
// It answers true only once the project is registered and the route is open.
QCoro::Task<bool> MainMyProjectController::createProjectTask(QString name, bool is360, bool useLegacyPipeline)
{
    // A second press while one creation runs does nothing (the button is disabled as well).
    if (_createJob.running() || !_registry)
        co_return false;
    QPointer<MainMyProjectController> self(this);
    _createJob.begin();
    // Ends the job with the message and yields false, so each error exit is one co_return. It
    // captures self by reference, which holds across waits because both live in the coroutine's
    // frame. The job has to be finished on every such path, or running() would block the next
    // creation.
    const auto fail = [&self](const QString &message) {
        if (self)
            self->_createJob.finish(JobOutcome::failure(message));
        return false;
    };

    const QString trimmed = name.trimmed();
    const QString location = productFolder().trimmed();
    // Either a blank name or a blank product folder ends here; both share one message.
    if (trimmed.isEmpty() || location.isEmpty()) {
        co_return fail(txt("fill_both_fields"));
    }
    // The typed name becomes one safe folder name directly inside the product folder.
    const QString folderName = ProjectFolderService::sanitizeFolderName(trimmed);
    const QString folder = folderName.isEmpty() ? QString() : ProjectFolderService::childFolder(location, folderName);
    // One test for two cases: the name left nothing usable after cleaning, or childFolder gave no
    // path for it.
    if (folder.isEmpty()) {
        co_return fail(txt("project_name_invalid"));
    }
    // Checks the disk and the registry separately, since a project may still be registered after
    // its folder is gone. Without the first test mkpath would accept an existing folder, and the
    // new project would take over whatever lies in it.
    if (QFileInfo(folder).isDir() || findByNormalizedPath(folder)) {
        co_return fail(txt("project_already_exists"));
    }
    const auto failed = [&fail](const QString &error) {
        return fail(txt("failed_to_create_project", {{QStringLiteral("e"), error}}));
    };
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        co_return failed(QStringLiteral("cannot create the folder %1").arg(folder));
    }
    // The metadata is written before the row is added, so a registered project has its metadata
    // file from the start. An empty text means success.
    if (const QString error = ProjectFolderService::createInitialProjectMetadata(folder); !error.isEmpty()) {
        co_return failed(error);
    }
    // The v2 pipeline applies to panoramas only: is360 with useLegacyPipeline false gives true,
    // is360 with useLegacyPipeline true gives false, and a standard project gives false whichever
    // way the legacy choice is set.
    const bool v2 = is360 && !useLegacyPipeline;
    ProjectDatabaseController::AddOptions options;
    options.is360Panorama = is360;
    options.is360V2Pipeline = v2;
    const Result<qint64> id = co_await _registry->addProject(trimmed, folder, options);
    if (!self)
        co_return false;
    if (!id.ok()) {
        co_return failed(id.error);
    }
    // Sent only after the row exists, and before the route opens; the success dialog connected in
    // showOutcomeDialogs hangs on this signal.
    emit newProjectCreated(trimmed, folder, is360, v2);
    _registry->touchProject(*id.value);
    logInfo(QStringLiteral("success create new project (is360Panorama: %1, is360V2Pipeline: %2)").arg(QVariant(is360).toString(), QVariant(v2).toString()));
    openRoute(kProjectRoute, {{QStringLiteral("projectPath"), folder},
                              {QStringLiteral("projectName"), trimmed},
                              {QStringLiteral("projectId"), *id.value},
                              {QStringLiteral("is360Panorama"), is360},
                              {QStringLiteral("is360V2Pipeline"), v2}});
    _createJob.finish(JobOutcome::success());
    co_return true;
}

// --- Import ------------------------------------------------------------------------------------

void MainMyProjectController::importProject(const QUrl &folder)
{
    // A file URL is turned into a local path. Anything else is passed on as text, so a plain path
    // without a scheme still works.
    importProjectTask(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
}

// Registers an existing project folder, or simply opens it when it is already known. A folder
// without the metadata file is turned away through importInvalid before any job starts, so an
// invalid choice does not show up as a failed import job.
QCoro::Task<bool> MainMyProjectController::importProjectTask(QString folder)
{
    if (folder.isEmpty() || !_registry)
        co_return false;
    QPointer<MainMyProjectController> self(this);
    // Cleaning has to come before fileName(), which returns nothing for a path ending in a slash:
    // "/work/room/" becomes "/work/room" and yields "room" as the project name.
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    const QString baseName = QFileInfo(path).fileName();
    if (!QFileInfo(QDir(path).filePath(QString::fromLatin1(ProjectMetadata::fileName))).isFile()) {
        emit importInvalid();
        co_return false;
    }
    // Another written form of a registered folder's path is the same project.
    if (const std::optional<Project> known = findByNormalizedPath(path)) {
        // A known project counts as a successful import: no row is added and its stored panorama
        // flags are passed on. The name shown is the folder's, not the registered one, which may
        // differ after a rename.
        _registry->touchProject(known->id);
        openRoute(kProjectRoute, {{QStringLiteral("projectPath"), path},
                                  {QStringLiteral("projectName"), baseName},
                                  {QStringLiteral("projectId"), known->id},
                                  {QStringLiteral("is360Panorama"), known->is360Panorama},
                                  {QStringLiteral("is360V2Pipeline"), known->is360V2Pipeline}});
        co_return true;
    }
    // Taken only now, so opening a known project works even while another import is running.
    if (!_importJob.begin())
        co_return false;  // the import already running answers for this folder too
    const Result<qint64> id = co_await _registry->addProject(baseName, path);
    if (!self)
        co_return false;
    if (!id.ok()) {
        // The translated message is for the user; the bare error goes along as the second
        // argument.
        self->_importJob.finish(JobOutcome::failure(txt("project_open_failed", {{QStringLiteral("e"), id.error}}), id.error));
        co_return false;
    }
    _importJob.finish(JobOutcome::success());
    _registry->touchProject(*id.value);
    // The row was added without options, so a newly imported project opens as a standard one, with
    // both panorama flags false.
    openRoute(kProjectRoute, {{QStringLiteral("projectPath"), path},
                              {QStringLiteral("projectName"), baseName},
                              {QStringLiteral("projectId"), *id.value},
                              {QStringLiteral("is360Panorama"), false},
                              {QStringLiteral("is360V2Pipeline"), false}});
    emit infoBar(QStringLiteral("success"), txt("project_added"),
                 txt("project_added_success", {{QStringLiteral("projectName"), baseName}}));
    co_return true;
}

// --- Cloud project -----------------------------------------------------------------------------

void MainMyProjectController::createCloudProject(const QString &name, bool is360)
{
    createCloudProjectTask(name, is360);
}

// Creates the project at the service first and registers it locally afterwards, since the local
// path is built from the id the service returns. The checks that need no network come first, so a
// blank or duplicate name costs no request.
QCoro::Task<bool> MainMyProjectController::createCloudProjectTask(QString name, bool is360)
{
    if (_cloudCreateJob.running() || !_registry)
        co_return false;
    QPointer<MainMyProjectController> self(this);
    _cloudCreateJob.begin();
    const auto fail = [&self](const QString &message) {
        if (self)
            self->_cloudCreateJob.finish(JobOutcome::failure(message));
        return false;
    };
    const auto failed = [&fail](const QString &error) {
        return fail(txt("failed_to_create_project", {{QStringLiteral("e"), error}}));
    };

    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        co_return fail(txt("fill_both_fields"));
    }
    // Only cloud projects are compared, and the match is exact: a local project may share the
    // name, and "Room" and "room" are two names.
    for (const Project &p : _registry->projects()) {
        if (p.isCloud() && p.name == trimmed) {
            co_return fail(txt("project_already_exists"));
        }
    }
    if (!_cloudApi) {
        co_return failed(QStringLiteral("the studio service is not available"));
    }
    // The service is told the project type as text, while the registry below gets the same choice
    // as a flag.
    const QString type = is360 ? QStringLiteral("360") : QStringLiteral("DEFAULT");
    const CloudProjectApi::Response response = co_await _cloudApi->createProject(trimmed, type);
    if (!self)
        co_return false;
    // Success needs both a 200 or 201 status and a parsed body. A 200 without a body is a failure
    // as well, because there would be no project_id to register. Network errors get their own
    // translated text; others show the message with the status, such as "Forbidden (403)".
    if ((response.status != 200 && response.status != 201) || !response.result) {
        const QString error = response.isNetworkError ? txt("error_network")
                                                      : QStringLiteral("%1 (%2)").arg(response.message).arg(response.status);
        logWarning(QStringLiteral("cloud project create API failed: %1 %2").arg(response.status).arg(response.message));
        co_return failed(error);
    }
    const Json &result = *response.result;
    // The id may come as text or as a whole number. A missing or null id is reported as missing,
    // while any other type, such as 3.5 or true, is reported as not being text.
    if (!result.is_object() || !result.contains("project_id")
        || !(result["project_id"].is_string() || result["project_id"].is_number_integer())) {
        co_return failed(result.is_object() && result.contains("project_id") && !result["project_id"].is_null()
                   ? QStringLiteral("project_id is not text")
                   : QStringLiteral("missing project_id"));
    }
    const QString cloudId = result["project_id"].is_string() ? toQt(result["project_id"].get<std::string>())
                                                             : QString::number(result["project_id"].get<qint64>());
    if (cloudId.isEmpty()) {
        co_return failed(QStringLiteral("missing project_id"));
    }
    ProjectDatabaseController::AddOptions options;
    options.is360Panorama = is360;
    const Result<qint64> id = co_await _registry->addProject(trimmed, QStringLiteral("cloud://") + cloudId, options);
    if (!self)
        co_return false;
    if (!id.ok()) {
        co_return failed(id.error);
    }
    // Awaited, so the success signals below go out only after the date update has ended. It is a
    // second wait, so the controller has to be tested again.
    co_await _registry->updateProjectModifiedDate(*id.value);
    if (!self)
        co_return false;
    track(QStringLiteral("create_cloud_project"));
    logInfo(QStringLiteral("created cloud project: %1 (local=%2 cloud=%3)").arg(trimmed).arg(*id.value).arg(cloudId));
    emit cloudProjectCreated(trimmed);
    emit infoBar(QStringLiteral("success"), txt("cloud_project_created"),
                 txt("cloud_project_created_message", {{QStringLiteral("projectName"), trimmed}}));
    _cloudCreateJob.finish(JobOutcome::success());
    co_return true;
}

// --- Rename, remove, delete --------------------------------------------------------------------

void MainMyProjectController::renameProject(qint64 id, const QString &name)
{
    renameProjectTask(id, name);
}

// Changes only the name in the registry; the folder on disk is not touched and keeps its old name.
// A blank name or an unknown id returns false without a message.
QCoro::Task<bool> MainMyProjectController::renameProjectTask(qint64 id, QString name)
{
    const QString trimmed = name.trimmed();
    if (!_registry || trimmed.isEmpty() || !_registry->findById(id))
        co_return false;
    QPointer<MainMyProjectController> self(this);
    const Result<int> result = co_await _registry->updateProjectName(id, trimmed);
    if (self && !result.ok())
        emit infoBar(QStringLiteral("error"), txt("error"), result.error);
    // Needs both a call that went through and a value above zero, so a call that succeeded with 0
    // still answers false.
    co_return result.ok() && result.valueOr(0) > 0;
}

// Tells the view whether the work queue stands in the way of a removal: "running", "queued" or
// "none". Cloud projects, unknown ids and a missing queue all give "none". It only looks and
// changes nothing, so it may be called at any time.
QVariantMap MainMyProjectController::removalCheck(qint64 id) const
{
    const std::optional<Project> p = _registry ? _registry->findById(id) : std::nullopt;
    QString state = QStringLiteral("none");
    if (p && !p->isCloud() && _parts.queue) {
        const QueueState queue = _parts.queue->activeJobFor(p->path);
        if (queue == QueueState::Running)
            state = QStringLiteral("running");
        else if (queue == QueueState::Queued)
            state = QStringLiteral("queued");
    }
    return {{QStringLiteral("state"), state}, {QStringLiteral("name"), p ? p->name : QString()}};
}

void MainMyProjectController::removeFromList(qint64 id)
{
    // Goes straight to the removal without asking, as does deleteProjectFiles; the caller must
    // have its confirmation already. askRemoval is the entry that shows the dialogs.
    removeTask(id, /*deleteFiles=*/false);
}

void MainMyProjectController::deleteProjectFiles(qint64 id)
{
    removeTask(id, /*deleteFiles=*/true);
}

void MainMyProjectController::askRemoval(qint64 id, bool deleteFiles)
{
    askRemovalTask(id, deleteFiles);
}

// Asks in steps before removing: a running job ends it with a notice, a queued one needs an extra
// consent, then comes the confirmation of the removal itself. The queue state is read once, before
// the dialogs, so it may be out of date by the end; removeTask therefore checks it again.
QCoro::Task<bool> MainMyProjectController::askRemovalTask(qint64 id, bool deleteFiles)
{
    if (!_registry || !_registry->findById(id))
        co_return false;
    QPointer<MainMyProjectController> self(this);
    const QVariantMap check = removalCheck(id);
    const QString name = check.value(QStringLiteral("name")).toString();
    const QString state = check.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("running")) {
        const QString title = QStringLiteral("quit_modeling_title");
        const QString body = txt("my_project_remove_running", nameOnly(name));
        co_await DialogUtil::showAlertDialog(nullptr, title, body);
        co_return false;
    }
    if (state == QLatin1String("queued")) {
        // Nothing leaves the queue here: the jobs are released only after the removal itself is
        // confirmed below.
        const QString title = QStringLiteral("my_project_remove_queued_title");
        const QString body = txt("my_project_remove_queued", nameOnly(name));
        const QString cancel = QStringLiteral("cancel");
        const QString proceed = QStringLiteral("engine_continue");
        const bool goOn = co_await DialogUtil::showConfirmDialog(nullptr, title, body, cancel, proceed);
        // A refusal and a controller that is gone lead to the same end: nothing has been changed
        // yet, so there is nothing to undo.
        if (!goOn || !self)
            co_return false;
    }
    const QVariantMap args{{QStringLiteral("projectName"), name}};
    bool confirmed = false;
    if (deleteFiles) {
        const QString action = co_await DialogUtil::showMessageDialog(nullptr, deleteFilesDialog(args));
        confirmed = action == QLatin1String("delete");
    } else {
        const QString title = QStringLiteral("remove_from_list");
        const QString body = txt("remove_from_list_confirm", args);
        const QString cancel = QStringLiteral("cancel");
        confirmed = co_await DialogUtil::showConfirmDialog(nullptr, title, body, cancel, title);
    }
    if (!confirmed || !self)
        co_return false;
    const bool removed = co_await removeTask(id, deleteFiles);
    co_return removed;
}

// Does the removal without further questions: frees the queue, deletes the registry row and then,
// if asked, the folder. The row is looked up afresh, so a project that vanished while a dialog was
// open just gives false.
QCoro::Task<bool> MainMyProjectController::removeTask(qint64 id, bool deleteFiles)
{
    const std::optional<Project> found = _registry ? _registry->findById(id) : std::nullopt;
    if (!found)
        co_return false;
    // A copy, because its path and name are still needed after the row has been deleted.
    const Project project = *found;
    QPointer<MainMyProjectController> self(this);
    const QVariantMap nameArg{{QStringLiteral("projectName"), project.name}};

    // The queue is touched only now, after the last confirmation: a cancelled removal keeps
    // every queued job.
    if (!project.isCloud() && _parts.queue) {
        const QueueState queue = _parts.queue->activeJobFor(project.path);
        const bool running = queue == QueueState::Running;
        // The order of the conditions matters: releaseProject is reached only for a queued
        // project, never for a running one. If the release fails, the removal stops as it does for
        // a running job, before the registry is touched.
        const bool refused = !running && queue == QueueState::Queued && !_parts.queue->releaseProject(project.path);
        if (running || refused) {
            emit removalFailed(txt("quit_modeling_title"), txt("my_project_remove_running", {{QStringLiteral("name"), project.name}}));
            co_return false;
        }
    }

    track(deleteFiles ? QStringLiteral("delete_project_files") : QStringLiteral("remove_project_from_list"));
    // The row goes first and the folder only after that has succeeded, so a registry error leaves
    // the files untouched.
    const Result<int> removed = co_await _registry->deleteProject(project.id);
    if (!self)
        co_return false;
    if (!removed.ok()) {
        emit infoBar(QStringLiteral("error"), txt("error"), removed.error);
        co_return false;
    }
    if (!deleteFiles) {
        emit infoBar(QStringLiteral("success"), txt("project_removed"), txt("project_removed_success", nameArg));
        co_return true;
    }
    // A cloud project has no local folder to delete, so the work is done once its row is gone.
    if (project.isCloud()) {
        emit infoBar(QStringLiteral("warning"), txt("project_files_deleted"), txt("project_files_deleted_success", nameArg));
        co_return true;
    }
    // The product folder is passed along with the project's path. An empty text means success; on
    // an error the row is already gone, so the message tells the user that files were left behind.
    const QString error = ProjectFolderService::deleteProjectFolder(project.path, productFolder());
    if (!error.isEmpty()) {
        logWarning(QStringLiteral("Failed to delete project folder: ") + error);
        emit infoBar(QStringLiteral("error"), txt("project_files_delete_failed"),
                     txt("project_files_delete_failed_message", {{QStringLiteral("projectName"), project.name},
                                                                {QStringLiteral("e"), error}}));
        co_return false;
    }
    logInfo(QStringLiteral("Successfully deleted project folder: ") + project.path);
    emit infoBar(QStringLiteral("warning"), txt("project_files_deleted"), txt("project_files_deleted_success", nameArg));
    co_return true;
}

// --- Samples -----------------------------------------------------------------------------------

QString MainMyProjectController::sampleStatusText(double fraction, const QString &sampleName)
{
    // Turns the overall fraction into one of four stage texts. Each limit belongs to the later
    // stage: 0.39 is downloading, 0.4 preparing, 0.6 extracting and 0.95 finalizing.
    if (fraction < 0.4)
        return txt("sample_project_status_downloading", {{QStringLiteral("name"), sampleName}});
    if (fraction < 0.6)
        return txt("sample_project_status_preparing");
    if (fraction < 0.95)
        return txt("sample_project_status_extracting");
    return txt("sample_project_status_finalizing");
}

QString MainMyProjectController::sampleTargetFolder(const QString &productFolder, const QString &sampleName)
{
    // The same name always gives the same folder, and sampleAction relies on this to recognise a
    // sample installed earlier. A name with nothing usable in it falls back to a fixed folder
    // name, so two such samples would share one folder.
    QString folderName = ProjectFolderService::sanitizeFolderName(sampleName);
    if (folderName.isEmpty())
        folderName = QStringLiteral("Sample_Project");
    return ProjectFolderService::childFolder(productFolder, folderName);
}

// Decides what a tap on a sample means: "link", "exists" or "download"; an index outside the list
// gives an empty map. It is not a pure query, since a link is opened right here, so calling it
// twice opens the page twice.
QVariantMap MainMyProjectController::sampleAction(int index)
{
    if (index < 0 || index >= _samples.samples().size())
        return {};
    const SampleProject sample = _samples.samples().at(index);
    const QVariantMap nameOnly{{QStringLiteral("name"), sample.name}};
    if (sample.isLink()) {
        const QUrl url(sample.url);
        if (url.isValid() && _openUrl)
            _openUrl(url);
        return {{QStringLiteral("action"), QStringLiteral("link")}, {QStringLiteral("name"), sample.name}};
    }
    bool registered = false;
    if (_registry) {
        // Matches by exact name over all projects, so any project that has the sample's name
        // counts as the installed sample.
        for (const Project &p : _registry->projects())
            registered = registered || p.name == sample.name;
    }
    const QString target = sampleTargetFolder(productFolder(), sample.name);
    // Anything already at the target path counts, registered or not. An empty target means no
    // folder could be named; the sample is then offered for download and installSampleTask reports
    // the problem.
    const bool exists = !target.isEmpty() && QFileInfo::exists(target);
    return {{QStringLiteral("action"), registered || exists ? QStringLiteral("exists") : QStringLiteral("download")},
            {QStringLiteral("name"), sample.name}};
}

void MainMyProjectController::openExistingSample(int index)
{
    if (!_registry || index < 0 || index >= _samples.samples().size())
        return;
    const QString name = _samples.samples().at(index).name;
    // Opens the first project with the sample's name, the same match that sampleAction uses.
    for (const Project &p : _registry->projects()) {
        if (p.name == name) {
            _registry->touchProject(p.id);
            openRoute(kProjectRoute, projectArguments(p));
            return;
        }
    }
}

void MainMyProjectController::sampleTapped(int index)
{
    sampleTappedTask(index);
}

// Carries out the choice made by sampleAction: asks before opening or downloading, and stops on
// anything else. A link ends with false although its page was opened, because no project was
// opened or installed.
QCoro::Task<bool> MainMyProjectController::sampleTappedTask(int index)
{
    QPointer<MainMyProjectController> self(this);
    const QVariantMap action = sampleAction(index);
    const QString kind = action.value(QStringLiteral("action")).toString();
    const QVariantMap nameArg{{QStringLiteral("name"), action.value(QStringLiteral("name"))}};
    if (kind == QLatin1String("exists")) {
        const QString title = QStringLiteral("sample_project_exists_title");
        const QString body = txt("sample_project_exists_message", nameArg);
        const QString cancel = QStringLiteral("cancel");
        const QString open = QStringLiteral("sample_project_open");
        const bool ok = co_await DialogUtil::showConfirmDialog(nullptr, title, body, cancel, open);
        if (!ok || !self)
            co_return false;
        openExistingSample(index);
        co_return true;
    }
    if (kind == QLatin1String("download")) {
        const QString answer = co_await DialogUtil::showMessageDialog(nullptr, sampleDownloadDialog(nameArg));
        if (answer != QLatin1String("download") || !self)
            co_return false;
        const bool installed = co_await installSampleTask(index);
        co_return installed;
    }
    co_return false;
}

void MainMyProjectController::installSample(int index)
{
    installSampleTask(index);
}

// Logs the failure, shows it and finishes the sample job. It always returns false, so that a task
// can end with the call itself.
bool MainMyProjectController::failSample(const QString &reason)
{
    QString text = reason;
    if (text.startsWith(QLatin1String("Exception: ")))
        text = text.mid(11);
    logWarning(QStringLiteral("Failed to import sample project: ") + text);
    // The availability check wraps its own failure as "Exception: ..." inside the message; a
    // person reads the message without the program's word for it.
    text.replace(QLatin1String("Exception: "), QString());
    show({QStringLiteral("sample_project_download_failed_title"), QStringLiteral("sample_project_download_failed_message"),
          text, QStringLiteral("sample_project_check_connection"), {}, {}, {okButton()}});
    _sampleJob.finish(JobOutcome::failure(txt("sample_project_download_failed_message"), text));
    return false;
}

// The counterpart of failSample for a sample that was downloaded but could not be made into a
// project; its dialog does not mention the connection.
bool MainMyProjectController::sampleInvalid()
{
    showError(QStringLiteral("sample_project_invalid_title"), QStringLiteral("sample_project_invalid_message"));
    _sampleJob.finish(JobOutcome::failure(txt("sample_project_invalid_message")));
    return false;
}

// Downloads a sample to a temporary folder, completes its metadata, copies it into the product
// folder, registers it and opens it. Only one install runs at a time. Every exit after begin()
// finishes the job, except where the controller itself is gone.
QCoro::Task<bool> MainMyProjectController::installSampleTask(int index)
{
    if (_sampleJob.running() || !_registry || index < 0 || index >= _samples.samples().size())
        co_return false;
    // A copy, since the sample list may be replaced while the download is being awaited.
    const SampleProject sample = _samples.samples().at(index);
    QPointer<MainMyProjectController> self(this);
    track(QStringLiteral("download_sample_project"), {{QStringLiteral("project_name"), sample.name}});
    _sampleJob.begin();
    setSampleStatus(txt("sample_project_status_initializing"));
    // Gives false when the controller is gone, without touching it; otherwise failSample does the
    // reporting and gives false as well.
    const auto fail = [&self](const QString &message) { return self && self->failSample(message); };

    // Holds its own QPointer and a copy of the name, so a progress report that arrives after the
    // controller is gone does nothing. The logged percentage is cut, not rounded: 0.456 is logged
    // as 45%.
    const auto progress = [self, name = sample.name](double fraction) {
        if (!self)
            return;
        self->_sampleJob.setProgress(fraction);
        self->setSampleStatus(sampleStatusText(fraction, name));
        logInfo(QStringLiteral("Download progress: %1%").arg(int(fraction * 100)));
    };
    const SampleProjectService::Download download =
        co_await _sampleService->downloadAndExtractProject(progress, sample.name, sample.url);
    if (!self)
        co_return false;  // the library was left: the unpacked project stays in the temp folder
    if (!download.ok())
        co_return fail(download.error);
    const QString root = download.projectRoot;
    logInfo(QStringLiteral("Download completed successfully. Path: ") + root);
    logInfo(QStringLiteral("Checking metadata file..."));
    const QString metadataPath = QDir(root).filePath(QString::fromLatin1(ProjectMetadata::fileName));
    // A metadata file that came with the sample is kept as it is. One is written only when it is
    // missing, because importProjectTask does not accept a folder without it.
    if (QFileInfo::exists(metadataPath)) {
        logInfo(QStringLiteral("Metadata file already exists"));
    } else {
        logInfo(QStringLiteral("Metadata file not found. Creating default metadata..."));
        QString error;
        if (!writeFileAtomic(metadataPath, defaultSampleMetadata(sample), &error)) {
            logWarning(QStringLiteral("Failed to create metadata file: ") + error);
            SampleProjectService::cleanupTempFiles(root);
            co_return sampleInvalid();
        }
        logInfo(QStringLiteral("Metadata file created successfully"));
    }

    const QString target = sampleTargetFolder(productFolder(), sample.name);
    logInfo(QStringLiteral("Creating permanent project folder..."));
    logInfo(QStringLiteral("Target project path: ") + target);
    // Checked before the copy, since childFolder may give no path at all; installFolderCopy must
    // not be handed an empty target.
    if (target.isEmpty())
        co_return fail(QStringLiteral("the sample's folder cannot be made inside ") + productFolder());
    // Copied beside the target and renamed into place: the target is whole or absent.
    logInfo(QStringLiteral("Copying files from temp to permanent folder..."));
    if (const QString error = ProjectFolderService::installFolderCopy(root, target); !error.isEmpty())
        co_return fail(error);
    logInfo(QStringLiteral("Files copied successfully"));
    logInfo(QStringLiteral("Cleaning up temporary files..."));
    // Passes the folder that contains the project root, not the root itself: for "/tmp/x/room" it
    // is "/tmp/x". It runs after the copy has succeeded, as the files are read from there.
    SampleProjectService::cleanupTempFiles(QFileInfo(root).absolutePath());
    logInfo(QStringLiteral("Temporary files cleaned up"));

    logInfo(QStringLiteral("Adding project to database..."));
    // Registered only once the files are in place, so the row never points to a half-copied
    // folder.
    const Result<qint64> id = co_await _registry->addProject(sample.name, target);
    if (!self)
        co_return false;
    if (!id.ok()) {
        // Without its registry row the folder would block a second install: take it back out.
        ProjectFolderService::removeTree(target);
        co_return fail(id.error);
    }
    logInfo(QStringLiteral("Project added with ID: %1").arg(*id.value));
    _registry->touchProject(*id.value);
    logInfo(QStringLiteral("All operations completed. Closing dialog..."));
    // The job is finished before the route opens, so the sample no longer counts as installing by
    // the time the project screen is requested.
    _sampleJob.finish(JobOutcome::success());
    logInfo(QStringLiteral("Navigating to project screen..."));
    openRoute(kProjectRoute, {{QStringLiteral("projectPath"), target},
                              {QStringLiteral("projectName"), sample.name},
                              {QStringLiteral("projectId"), *id.value}});
    emit infoBar(QStringLiteral("success"), txt("sample_project_imported_title"),
                 txt("sample_project_imported_message", {{QStringLiteral("projectName"), sample.name}}));
    logInfo(QStringLiteral("=== Sample Project Import Completed ==="));
    co_return true;
}

} // namespace zorv
