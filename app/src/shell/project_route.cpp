/*
 * Registers the "/project" page and builds everything behind it when a project is opened. Opening
 * checks the route's arguments, finds or creates the controllers that are kept between openings,
 * then makes a work screen controller and the panel, app bar, drop handler and frame strip that
 * belong to it. The small adapter classes let the workspace code reach the shell's services
 * through interfaces. The session has to be attached first, because the frame controllers, the
 * modeling start and the screen are all built around it. Closing releases just the screen
 * controller; the others stay registered for the next project.
 */
#include "shell/project_route.h"
#include "shell/process_services.h"

#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "modeling/modeling_queue_ui.h"
#include "projects/log_controller.h"
#include "projects/processing_step_controller.h"
#include "projects/project_controller.h"
#include "projects/project_database_controller.h"
#include "system/command_service.h"
#include "projects/task_timer_controller.h"
#include "projects/text_file_controller.h"
#include "settings/panel_settings_service.h"
#include "settings/settings_service.h"
#include "account/auth_service.h"
#include "core/app_exit.h"
#include "core/qml_screen.h"
#include "modeling/queue_notices.h"
#include "shell/main_app_bar_controller.h"
#include "shell/platform_menu_controller.h"
#include "shell/masks_wiring.h"
#include "shell/project_session_wiring.h"
#include "shell/queue_screens_wiring.h"
#include "shell/results_wiring.h"
#include "shell/shell_services.h"
#include "shell/training_settings_opener.h"
#include "training/training_settings_dialog_controller.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"
#include "inputs/image_controller.h"
#include "inputs/thumbnail_controller.h"
#include "inputs/video_controller.h"
#include "masks/training_mask_service.h"
#include "workspace/frame_strip_controller.h"
#include "workspace/dropped_files_handler.h"
#include "workspace/explorer_selection.h"
#include "workspace/frame_controllers_wiring.h"
#include "workspace/image_panel_model.h"
#include "workspace/input_source_widget.h"
#include "workspace/input_source_wiring.h"
#include "workspace/modeling_start.h"
#include "workspace/modeling_start_wiring.h"
#include "workspace/sample_video_start.h"
#include "workspace/video_source_wiring.h"
#include "workspace/work_screen_controller.h"
#include "shell/registered.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// The name is taken by value so that it stays alive while the coroutine is suspended. Success
// means that the update itself reported no error; the number it returns is not looked at. Without
// a project registry nothing is written and the answer is false.
QCoro::Task<bool> renameProject(qint64 id, QString name)
{
    auto *registry = ServiceContainer::instance().find<ProjectDatabaseController>();
    if (!registry)
        co_return false;
    const Result<int> changed = co_await registry->updateProjectName(id, std::move(name));
    co_return changed.ok();
}

// Turns the dialog's answer into the text the work screen expects: an empty string when the dialog
// gave no choice, "keep" for Keep and "discard" for the other choice. The dialog is given the
// session of the open project's job, or null when the queue or the project session is missing.
QCoro::Task<QString> askStop(QQuickItem *context)
{
    ServiceContainer &services = ServiceContainer::instance();
    ModelingQueueService *queue = services.find<ModelingQueueService>();
    ProjectController *session = services.find<ProjectController>();
    ModelingSession *running = queue && session ? queue->sessionFor(session->projectPath()) : nullptr;
    const std::optional<ModelingStopChoice> choice = co_await ModelingStopDialog::confirm(context, running);
    if (!choice)
        co_return QString();
    co_return *choice == ModelingStopChoice::Keep ? u"keep"_s : u"discard"_s;
}

// Passes no view of its own, so DialogUtil has to find where to open the dialog. The texts are
// taken by value because the coroutine may outlive the caller's strings.
QCoro::Task<bool> askConfirm(QString title, QString message, QString cancelLabel, QString confirmLabel)
{
    co_return co_await DialogUtil::showConfirmDialog(nullptr, std::move(title), std::move(message),
                                                     std::move(cancelLabel), std::move(confirmLabel));
}

// The app bar's project tools, as the open workspace performs them.
class WorkspaceTools : public MainAppBarController::ProjectTools
{
public:
    WorkspaceTools(QPointer<ProjectController> session, QPointer<WorkScreenController> screen)
        : _session(std::move(session))
        , _screen(std::move(screen))
    {
    }

    void toggleKeyboardGuide() override
    {
        if (!_session)
            return;
        // Showing has no direct call of its own: it goes through the saved preference, with
        // dontShow false. The bar learns the result from the session's showKeyboardGuideChanged
        // signal, which openProjectScreen connects, so nothing is reported back here.
        if (_session->showKeyboardGuide())
            _session->hideKeyboardGuide();
        else
            _session->saveKeyboardGuidePreference(/*dontShow=*/false);
    }

    // The session says itself, in an info bar, when there is no alignment to open yet.
    void openAlignmentViewer() override
    {
        // Nobody waits for this task. The session is the context of the connection, and the empty
        // callback means its completion triggers nothing further.
        if (_session)
            QCoro::connect(_session->openColmapGUI(), _session.data(), [] {});
    }

    void openTutorial() override
    {
        if (_screen)
            emit _screen->tutorialRequested();
    }

private:
    QPointer<ProjectController> _session;
    QPointer<WorkScreenController> _screen;
};

// Without a registered queue gate there is nobody to ask, so leaving is allowed at once. The gate
// arrives with the modeling queue at start-up.
QCoro::Task<bool> leaveProject()
{
    QueueGate *queue = ServiceContainer::instance().find<QueueGate>();
    if (!queue)
        co_return true;
    co_return co_await queue->confirmLeaveProject();
}

// Borrowed pointers to objects that the service container holds, passed around while one opening
// is being wired. Copying or dropping this struct does not affect the controllers.
struct FrameControllers {
    ThumbnailController *thumbnails = nullptr;
    VideoController *videos = nullptr;
    ImageController *images = nullptr;
};

// The thumbnail, video and image controllers, registered once and tied to the session through
// one project adapter made here, where they are registered.
FrameControllers registerFrameControllers(ServiceContainer &services, ProjectController *session,
                                          const Analytics &analytics)
{
    FrameControllers frames;
    frames.thumbnails = services.find<ThumbnailController>();
    frames.videos = services.find<VideoController>();
    frames.images = services.find<ImageController>();
    // The adapter and the tag reader are made only when at least one controller is missing, and
    // the controllers created in this pass share them. On later openings all three are found and
    // the block is skipped.
    if (!frames.thumbnails || !frames.videos || !frames.images) {
        auto project = std::make_shared<SessionFrameProject>(session, keepRegistered<TextFileController>(services));
        const std::shared_ptr<MediaTags> tags = ExiftoolMediaTags::make(studioCommands());
        if (!frames.thumbnails) {
            frames.thumbnails = services.emplace<ThumbnailController>(project);
            // The container keeps this object, so the QML engine must not take ownership and
            // collect it once a page has let go of it. The same holds for the other controllers
            // marked this way below.
            QQmlEngine::setObjectOwnership(frames.thumbnails, QQmlEngine::CppOwnership);
        }
        if (!frames.videos) {
            VideoController::Dependencies deps;
            deps.project = project;
            deps.tags = tags;
            deps.analytics = analytics;
            frames.videos = services.emplace<VideoController>(studioCommands(), std::move(deps));
            QQmlEngine::setObjectOwnership(frames.videos, QQmlEngine::CppOwnership);
        }
        // Comes last because it is given the video and thumbnail controllers, which must exist by
        // now whether they were found or just created.
        if (!frames.images) {
            ImageController::Dependencies deps;
            deps.project = project;
            deps.alignments = std::make_shared<HistoryFrameAlignments>();
            deps.tags = tags;
            deps.videos = frames.videos;
            deps.thumbnails = frames.thumbnails;
            deps.deletionDialogs = std::make_shared<StudioFrameDeletionDialogs>(services.find<ChoiceDialogService>());
            deps.analytics = analytics;
            frames.images = services.emplace<ImageController>(std::move(deps));
            QQmlEngine::setObjectOwnership(frames.images, QQmlEngine::CppOwnership);
        }
    }
    QPointer<VideoController> videos = frames.videos;
    QPointer<ImageController> images = frames.images;
    // Runs on every opening, including those where the three controllers were already there.
    ImagePanelModel::useSettings(services.find<SettingsService>());

    return frames;
}

// The screen reads what these controllers hold.
void bindFrameControllers(WorkScreenController *screen, const FrameControllers &frames)
{
    // Each block here follows one pattern: a lambda copies the controller's values to the screen,
    // signals rerun it, and one direct call sets the first values. That call matters because the
    // controllers outlive a screen and may have sent their signals before this one existed. The
    // screen is the connection's context, so the connections end with it and the captured pointer
    // is not used afterwards.
    if (ImageController *images = frames.images) {
        const auto sources = [screen, images] { screen->setHasInputSources(!images->lists()->sourceMap().isEmpty()); };
        const auto shown = [screen, images] { screen->setShownImage(images->shown()->file()); };
        QObject::connect(images->lists(), &ImageSourceLists::sourcesChanged, screen, sources);
        QObject::connect(images->shown(), &ShownImage::fileChanged, screen, shown);
        sources();
        shown();
    }
    if (ThumbnailController *thumbnails = frames.thumbnails) {
        // Either signal sends both values, read together from the controller, with the version set
        // before the path. A change of just one of them therefore still leaves the screen with a
        // matching pair.
        const auto follow = [screen, thumbnails] {
            screen->setThumbnailVersion(QString::number(thumbnails->version()));
            screen->setThumbnailPath(thumbnails->thumbnailPath());
        };
        QObject::connect(thumbnails, &ThumbnailController::thumbnailPathChanged, screen, follow);
        QObject::connect(thumbnails, &ThumbnailController::versionChanged, screen, follow);
        follow();
    }
    if (VideoController *videos = frames.videos) {
        // Width and height share one signal, so both are copied each time. The direct call covers
        // a video whose size was already known.
        const auto size = [screen, videos] {
            screen->setVideoWidth(videos->videoWidth());
            screen->setVideoHeight(videos->videoHeight());
        };
        QObject::connect(videos, &VideoController::videoSizeChanged, screen, size);
        size();
    }
}

// The account check of a start, when the studio has an account service.
class AuthStartAccount : public StartAccount
{
public:
    explicit AuthStartAccount(AuthService *auth)
        : _auth(auth)
    {
    }
    QCoro::Task<bool> ensureValidSession() override
    {
        // The copy lives in the coroutine's own frame, so the check does not go back to the
        // member. If the account service is gone, the answer is true, the same as for a studio
        // that never had one.
        QPointer<AuthService> auth = _auth;
        if (!auth)
            co_return true;
        co_return co_await auth->ensureValidSession();
    }

private:
    QPointer<AuthService> _auth;
};

// The start of modeling, made on the first opening of a project and kept for the run (made
// again only for a new session); the open project gets the queue's side of its jobs and the
// notices from the same objects.
ModelingStart *registerModelingStart(ServiceContainer &services, ProjectController *session,
                                     ModelingQueueService *queue, const Analytics &analytics)
{
    // An existing start for this session is returned untouched, and the session keeps the jobs and
    // notices it was given then. A start made for another session is taken out before a new one is
    // registered.
    if (ModelingStart *existing = services.find<ModelingStart>()) {
        if (existing->session() == session)
            return existing;
        services.removeLater<ModelingStart>();
    }
    // One object serves both the session and the start, so both see the same queue adapter. The
    // session gets it even without a queue, while the start's `queue` is filled in only when there
    // is one.
    auto jobs = std::make_shared<StudioStartQueue>(queue);
    auto notices = std::make_shared<StudioProjectNotices>(services.find<LogController>());
    session->setJobs(jobs);
    session->setNotices(notices);
    ModelingStart::Dependencies deps;
    deps.session = session;
    deps.folder = std::make_shared<StudioStartFolder>(studioCommands());
    deps.alignments = std::make_shared<StudioStartAlignments>();
    if (queue)
        deps.queue = jobs;
    // Without an account service `account` stays unset, so the start has no session check to ask.
    if (AuthService *auth = services.find<AuthService>())
        deps.account = std::make_shared<AuthStartAccount>(auth);
    deps.notices = notices;
    deps.dialogs = services.find<ChoiceDialogService>();
    deps.maskSets = studioMaskLookup();
    deps.analytics = analytics;
    ModelingStart *start = services.emplace<ModelingStart>(std::move(deps));
    QQmlEngine::setObjectOwnership(start, QQmlEngine::CppOwnership);
    return start;
}

// The window, navigation and registry around the work screen.
class StudioWorkScreenHost : public WorkScreenHost
{
public:
    // Keeps a reference to the container, which must outlive this host. The navigator is looked up
    // once and held weakly; the close guard, menu and cloud actions are looked up at each call, so
    // they may be registered later or be absent.
    explicit StudioWorkScreenHost(ServiceContainer &services)
        : _services(services)
        , _navigator(services.find<Navigator>())
    {
    }
    void trackScreenView() override
    {
        if (_navigator)
            _navigator->recordScreenView(u"ProjectScreenRenewal"_s);
    }
    void setPreventClose(bool prevent) override
    {
        if (auto *guard = _services.find<WindowCloseGuard>())
            guard->setPreventClose(prevent);
    }
    void setProjectOpen(bool open) override
    {
        if (auto *menu = _services.find<PlatformMenuController>())
            menu->setProjectOpen(open);
    }
    QCoro::Task<bool> confirmLeaveProject() override { return leaveProject(); }
    void closePage() override
    {
        // Pops only while the project page is the current one. By the time the screen asks to
        // close, the user may have moved to another page, and an unchecked pop would remove that
        // one. The text has to match the name given in registerProjectRoute.
        if (_navigator && _navigator->currentRoute() == u"/project")
            _navigator->pop();
    }
    void showBackgroundHintOnce() override { QueueNotices::showBackgroundHintOnce(queueNoticeDependencies(_services)); }
    void showMyPage() override
    {
        if (CloudActions *cloud = _services.find<CloudActions>())
            cloud->showMyPage();
    }
    QCoro::Task<bool> updateProjectName(qint64 projectId, QString name) override
    {
        return renameProject(projectId, std::move(name));
    }

private:
    ServiceContainer &_services;
    QPointer<Navigator> _navigator;
};

// Holds no state: each question is passed to the functions above or to the queue's own messages,
// so one instance per screen costs nothing.
class StudioWorkScreenDialogs : public WorkScreenDialogs
{
public:
    QCoro::Task<QString> confirmStop(QQuickItem *context) override { return askStop(context); }
    QCoro::Task<bool> confirm(QString title, QString message, QString cancelLabel, QString confirmLabel) override
    {
        return askConfirm(std::move(title), std::move(message), std::move(cancelLabel), std::move(confirmLabel));
    }
    void warningBar(const QString &title, const QString &message) override
    {
        ModelingQueueUi::info(title, message, QueueInfoSeverity::Warning);
    }
};

class StudioWorkScreenTools : public WorkScreenTools
{
public:
    void openTrainingSettings(const QString &group) override { TrainingSettingsOpener::instance().open(group); }
    QCoro::Task<> openMaskEditor(QQuickItem *context, QVariantMap options) override
    {
        // Hands back the editor's own task instead of awaiting it here, so the caller waits on
        // that task directly.
        return openMaskEditorFor(context, std::move(options));
    }
    [[nodiscard]] int countMasks(const QString &projectPath) const override
    {
        return TrainingMaskService::countImported(projectPath);
    }
};

// The explorer's selection and the project thumbnail of the frame controllers.
class StudioWorkScreenFrames : public WorkScreenFrames
{
public:
    // The selection belongs to one shared object, while the thumbnail controller is held weakly
    // and its two calls do nothing once it is gone.
    explicit StudioWorkScreenFrames(ThumbnailController *thumbnails)
        : _thumbnails(thumbnails)
    {
    }
    void clearExplorerSelection() override { ExplorerSelection::instance().clear(); }
    void updateThumbnail() override
    {
        if (_thumbnails)
            _thumbnails->refresh();
    }
    void resetThumbnail() override
    {
        if (_thumbnails)
            _thumbnails->resetThumbnail();
    }

private:
    QPointer<ThumbnailController> _thumbnails;
};

// Runs each time the route is opened and returns the objects its page works with. The order
// matters: services kept between openings first, then the screen controller, then the helpers that
// need both.
QVariantMap openProjectScreen(ServiceContainer &services, const QVariantMap &arguments)
{
    const std::optional<WorkScreenArguments> project = WorkScreenArguments::fromRoute(arguments);
    // Checked before anything is registered or replaced, so a bad route leaves the present session
    // and screen as they were. The page then gets an empty map.
    if (!project) {
        LogManager::instance().log(LogLevel::Error, u"project screen opened without its project path, id or name"_s);
        return {};
    }
    keepRegistered<ProcessingStepController>(services);
    ProjectController *session = attachProjectSession(services);
    const Analytics analytics = shellAnalytics(services);
    FrameControllers frames = registerFrameControllers(services, session, analytics);
    // Must come before registerModelingStart, which looks the log controller up for the project
    // notices.
    keepRegistered<LogController>(services, studioCommands());
    keepRegistered<TaskTimerController>(services);
    keepRegistered<TextFileController>(services);

    ModelingQueueService *queue = services.find<ModelingQueueService>();
    ModelingStart *start = registerModelingStart(services, session, queue, analytics);
    session->setAnalytics(analytics);

    WorkScreenController::Dependencies deps;
    deps.session = session;
    deps.panels = services.find<PanelSettingsService>();
    deps.queue = queue;
    deps.start = start;
    deps.viewers = viewerPageFactory(services);
    deps.analytics = analytics;
    // The host, dialogs, tools and frames adapters are made anew for each screen. They carry
    // little or no state of their own, and what they refer to stays in the container.
    deps.host = std::make_shared<StudioWorkScreenHost>(services);
    deps.dialogs = std::make_shared<StudioWorkScreenDialogs>();
    deps.tools = std::make_shared<StudioWorkScreenTools>();
    deps.frames = std::make_shared<StudioWorkScreenFrames>(frames.thumbnails);

    if (WorkScreenController *previous = services.release<WorkScreenController>()) {
        previous->screenClosed();
        if (auto *navigator = services.find<Navigator>())
            navigator->deleteAfterLeavingPages(previous);
    }
    // The panel, app bar, drop handler and strip below take this controller in their constructors,
    // so it has to exist before them.
    auto *controller = services.emplace<WorkScreenController>(*project, std::move(deps));
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    // Done before the page receives the controller, so its first bindings already read the current
    // sources, image, thumbnail and video size.
    bindFrameControllers(controller, frames);

    // The input sources panel lives as long as this screen. It works on this screen's project
    // only. Until the opening step has run, the session still holds the project shown before (or
    // none): a discovery then listed that project's sources (and moved its loose images into a
    // new source there), or none at all, while the image controller went on to count this
    // project's frames. The panel finds its sources once the session has opened this project.
    auto screenProject = std::make_shared<SessionInputProject>(
        session, ScreenProject{project->projectPath, project->is360Panorama, project->is360V2Pipeline});
    // The panel reaches the project through `screenProject`, the same object that is marked as
    // opened further down, so both must share this one instance.
    InputSourceWidget::Dependencies panelDeps =
        panelDependencies(screenProject, std::make_shared<ImageControllerInputs>(frames.images));
    panelDeps.dialogs = std::make_shared<StudioInputSourceDialogs>(studioCommands());
    auto *inputSources = new InputSourceWidget(std::move(panelDeps), controller);
    followSession(*inputSources, *session);
    if (frames.images)
        followImages(*inputSources, *frames.images);
    QQmlEngine::setObjectOwnership(inputSources, QQmlEngine::CppOwnership);
    {
        QPointer<InputSourceWidget> widget(inputSources);
        const QString path = project->projectPath;
        QObject::connect(session, &ProjectController::projectOpened, inputSources,
                         [widget, screenProject, path](const QString &loaded) {
                             // The session is shared between screens and may report a different
                             // project. If this screen is for /work/b and the session announces
                             // /work/a, the panel stays as it is and waits for its own path.
                             if (loaded != path || !widget)
                                 return;
                             // Has to come before start(): the search for sources goes through
                             // this object, which must already know that the session holds the
                             // right project.
                             screenProject->markOpened();
                             // Only a panel on screen looks for its sources (its view asked for it already).
                             if (widget->viewContext())
                                 widget->start();
                         });
    }

    QPointer<WorkScreenController> screen(controller);
    // The bar does not handle a profile tap itself but passes it to the work screen. The weak
    // pointer lets a tap arriving after the screen is gone do nothing.
    auto *appBar = new MainAppBarController(
        /*isProjectScreen=*/true, [screen] {
            if (screen)
                screen->profileTapped();
        },
        services.find<AccountSession>(), controller);
    QQmlEngine::setObjectOwnership(appBar, QQmlEngine::CppOwnership);
    appBar->setAnalytics(analytics);
    QPointer<ProjectController> openSession(session);
    // The bar owns its tools, and the tools hold the session and the screen weakly, so they do not
    // prolong the life of either.
    appBar->setProjectTools(std::make_unique<WorkspaceTools>(openSession, screen));
    // Texts the work screen's controllers put together themselves are read again in the new
    // language: the screen's own bindings follow the language already.
    QObject::connect(&Translations::instance(), &Translations::localeChanged, controller, [screen, appBar] {
        // The start state itself has not changed. The signal is sent so that whatever is bound to
        // it fetches its texts again.
        if (screen)
            emit screen->startChanged();
        emit appBar->projectStateChanged();
    });
    // From here on this name hides the function of the same name that was called for the panel
    // above, so a call to that function cannot be moved below this line. A session without a
    // selected ply gives false as the first value, and any non-empty selection gives true.
    const auto followSession = [appBar, openSession] {
        if (openSession)
            appBar->setProjectState(!openSession->selectedPly().isEmpty(), openSession->showKeyboardGuide(), std::nullopt);
    };
    // Sets the bar's first state, as the session may have had a selection or a visible guide
    // before these connections were made.
    followSession();
    QObject::connect(session, &ProjectController::selectedPlyChanged, appBar, followSession);
    QObject::connect(session, &ProjectController::showKeyboardGuideChanged, appBar, followSession);

    // Drops on the main area and the panel's video adds go through one handler, so a drop and a
    // pick never race for a source number.
    DroppedFilesHandler *drops = nullptr;
    LogController *jobLog = services.find<LogController>();
    // The handler needs all three. If one is missing it stays null, and that null is what the
    // sample video step and the page receive, so their users have to allow for it.
    if (frames.videos && frames.images && jobLog) {
        drops = new DroppedFilesHandler(inputSources, frames.videos,
                                        std::make_shared<StudioVideoExtractionHost>(jobLog, frames.images),
                                        std::make_shared<StudioDropQuestions>(),
                                        std::make_shared<StudioVideoSourceDialogs>(), controller);
        drops->attachToPanel();
        QQmlEngine::setObjectOwnership(drops, QQmlEngine::CppOwnership);
        // The screen reports typed URLs while the handler takes a list of variants, so they are
        // converted one by one. Three dropped files become three entries in the same order,
        // handled as one drop.
        QObject::connect(controller, &WorkScreenController::filesDropped, drops, [drops](const QList<QUrl> &urls) {
            QVariantList list;
            list.reserve(urls.size());
            for (const QUrl &url : urls)
                list.append(url);
            drops->handleDrop(list);
        });
    }

    // A sample project that comes with a video offers its extraction once the project loads.
    {
        // Made after the drop handler, because it is given that pointer by value and would
        // otherwise hold null. The connection's lambda shares ownership of this object, which
        // keeps it alive after the block ends.
        auto sample = std::make_shared<StudioSampleVideoScreen>(controller, drops, inputSources, frames.videos);
        QPointer<VideoController> videos = frames.videos;
        QObject::connect(controller, &WorkScreenController::projectOpening, controller,
                         [sample, videos](const QString &path) { SampleVideoStart::checkAndProcess(path, videos, sample); });
    }

    // The strip keeps its scroll offset here, so a rebuilt strip comes back where it was.
    auto *strip = new FrameStripController(controller);
    strip->setAnalytics(analytics);
    QQmlEngine::setObjectOwnership(strip, QQmlEngine::CppOwnership);

    // These keys are the contract with the route's page: renaming one here means renaming it where
    // the page reads it. Values are stored with their pointer types, so an absent handler or log
    // controller arrives as a typed null.
    return {{u"controller"_s, QVariant::fromValue(controller)},
            {u"imageController"_s, QVariant::fromValue(frames.images)},
            {u"frameStrip"_s, QVariant::fromValue(strip)},
            {u"dropHandler"_s, QVariant::fromValue(drops)},
            {u"appBarController"_s, QVariant::fromValue(appBar)},
            {u"inputSourceWidget"_s, QVariant::fromValue(inputSources)},
            {u"logController"_s, QVariant::fromValue(jobLog)},
            {u"textController"_s, QVariant::fromValue(services.find<TextFileController>())}};
}

void closeProjectScreen(ServiceContainer &services)
{
    // The container gives the controller up first, so a lookup from now on no longer finds it. It
    // is told that its screen has closed while it is still whole, and deletion waits because pages
    // on their way out may still be bound to it. Without a navigator, the event loop deletes it.
    if (WorkScreenController *controller = services.release<WorkScreenController>()) {
        controller->screenClosed();
        if (auto *navigator = services.find<Navigator>())
            navigator->deleteAfterLeavingPages(controller);
        else
            controller->deleteLater();
    }
    // Resets the menu even when no screen controller was registered. setProjectOpen ignores an
    // unchanged value, so a repeated close causes no rebuild.
    if (auto *menu = services.find<PlatformMenuController>())
        menu->setProjectOpen(false);
}

// While the library shows, the work screen's content is compiled on the type loader's thread, so
// that opening a project finds its types ready rather than waiting for them. Started once, when
// the engine is there; the component stays with the engine for the run, which keeps the compiled
// types in its cache.
void compileWorkScreenAhead(const Navigator &navigator)
{
    static const auto name = u"workScreenContentAhead"_s;
    QQmlEngine *engine = studioDialogHost().engine();
    // All three conditions are tested on every route change, so an engine that was not there yet
    // is simply tried again later. Going to "/new_project" starts the compilation; going on to
    // "/project" stops at the route test; coming back stops at the child that is found.
    if (!engine || navigator.currentRoute() != u"/new_project"
        || engine->findChild<QQmlComponent *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *ahead = new QQmlComponent(engine, qmlScreenUrl(u"workspace/WorkScreenBody.qml"), QQmlComponent::Asynchronous,
                                    engine);
    // The name, together with the engine as parent, is the mark that the search above looks for.
    // Without it, each return to the library would create another component.
    ahead->setObjectName(name);
}

} // namespace

// Both references are captured by the lambdas below and must outlive the route and the connection.
// Compilation ahead of time is tied to route changes alone, so registering the route does not
// start it.
void registerProjectRoute(Navigator &navigator, ServiceContainer &services)
{
    QObject::connect(&navigator, &Navigator::currentRouteChanged, &navigator,
                     [&navigator] { compileWorkScreenAhead(navigator); });
    Navigator::Route project;
    project.name = u"/project"_s;
    project.page = qmlScreenUrl(u"workspace/ProjectScreenRenewal.qml");
    // Runs at each opening, not at registration, so it finds the services that exist by then. The
    // returned map is handed to the page.
    project.open = [&services](const QVariantMap &arguments) { return openProjectScreen(services, arguments); };
    project.close = [&services] { closeProjectScreen(services); };
    navigator.addRoute(std::move(project));
}

} // namespace zorv
