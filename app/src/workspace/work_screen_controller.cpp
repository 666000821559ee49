/*
 * Runs one project's work screen: it takes the project from the route, opens it in the shared
 * session, and turns the state of the session, the queue and the panel settings into what the page
 * shows. Changes come in as signals connected in the constructor, and most derived values are
 * computed afresh when the page reads them, so each needs its change signal. screenShown comes
 * first and puts off the loading to openingStep; screenClosed ends the screen and cancels a step
 * still waiting. User actions that ask a question are coroutines, which check after the wait that
 * the controller still exists.
 */
#include "workspace/work_screen_controller.h"

#include "core/background_work.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "modeling/modeling_queue_service.h"
#include "projects/project_controller.h"
#include "results/viewer_page_controller.h"
#include "results/viewer_page_factory.h"
#include "settings/panel_settings_service.h"
#include "workspace/modeling_start.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// One look of the preset tile. The position in the table below is the session's start option, so
// reordering the rows changes which look an option gets.
struct PresetFace {
    const char *title;  // a translation key, except the engine's own name
    const char *color;
    // Tells presetTitle whether to look the title up as a key or show it as written.
    bool translated;
};

// By start option: the built-in presets in their order, then applied custom settings.
constexpr std::array<PresetFace, 5> kPresetFaces{{
    {"render_option_quick", "#3478F6", true},
    {"render_option_normal", "#10B47E", true},
    {"render_option_detail", "#FFCC00", true},
    {"Kelvra", "#FF3B30", false},
    {"render_option_custom", "#FDFDFD", true},
}};

} // namespace

// Refuses the whole route rather than filling gaps. Path, name and id must be present and of the
// right kind; the two panorama flags may be absent.
std::optional<WorkScreenArguments> WorkScreenArguments::fromRoute(const QVariantMap &arguments)
{
    const QVariant path = arguments.value(u"projectPath"_s);
    const QVariant id = arguments.value(u"projectId"_s);
    const QVariant name = arguments.value(u"projectName"_s);
    // The types are checked before any conversion because QVariant would quietly turn a number
    // into text. An empty name is accepted, an empty path is not.
    if (path.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString || path.toString().isEmpty())
        return std::nullopt;
    bool idOk = false;
    const qint64 projectId = id.toLongLong(&idOk);
    // The conversion alone is not enough: the text "42" converts with idOk true, yet it is refused
    // here for its type. Double is listed because QML's JavaScript numbers can arrive that way, so
    // 42.0 gives the id 42.
    const bool idIsNumber = id.typeId() == QMetaType::Int || id.typeId() == QMetaType::LongLong
        || id.typeId() == QMetaType::UInt || id.typeId() == QMetaType::ULongLong || id.typeId() == QMetaType::Double;
    if (!idOk || !idIsNumber)
        return std::nullopt;
    WorkScreenArguments parsed;
    parsed.projectPath = path.toString();
    parsed.projectId = projectId;
    parsed.projectName = name.toString();
    // A missing flag gives an invalid QVariant, which reads as false.
    parsed.is360Panorama = arguments.value(u"is360Panorama"_s).toBool();
    parsed.is360V2Pipeline = arguments.value(u"is360V2Pipeline"_s).toBool();
    return parsed;
}

WorkScreenController::WorkScreenController(WorkScreenArguments arguments, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _args(std::move(arguments))
    , _session(dependencies.session)
    , _start(dependencies.start)
    , _panels(dependencies.panels)
    , _queue(dependencies.queue)
    , _viewers(dependencies.viewers)
    , _analytics(std::move(dependencies.analytics))
    , _host(std::move(dependencies.host))
    , _dialogs(std::move(dependencies.dialogs))
    , _tools(std::move(dependencies.tools))
    , _frames(std::move(dependencies.frames))
{
    Q_ASSERT(_viewers);
    // Fills the sizes before any signal is connected, so loading them notifies nobody.
    initializePanelSizes();
    // The start button's and the preset tile's texts are made here, in the language of the moment.
    connect(&Translations::instance(), &Translations::localeChanged, this, &WorkScreenController::startChanged);
    if (_session) {
        // These signals cover the session state that the start button and the preset tile are
        // computed from. A new session value read by startFace or startText needs its signal in
        // this list, or the page keeps the old text.
        for (auto signal : {&ProjectController::openJobsChanged, &ProjectController::runningFlagsChanged,
                            &ProjectController::isStartingChanged, &ProjectController::identityChanged,
                            &ProjectController::trainingChoiceChanged})
            connect(_session, signal, this, &WorkScreenController::startChanged);
        connect(_session, &ProjectController::isStartingChanged, this, &WorkScreenController::infoPanelShownChanged);
        connect(_session, &ProjectController::maskSetsVersionChanged, this, &WorkScreenController::refreshMaskCount);
        connect(_session, &ProjectController::selectedPlyChanged, this, &WorkScreenController::followSelectedResult);
        // Until the image controller binds `hasInputSources`, the sources the session found
        // when it opened the project stand for it.
        connect(_session, &ProjectController::projectOpened, this, [this](const QString &path) {
            // The session is shared and may open some other project while this screen still
            // exists; that project's sources must not be taken for this one's.
            if (_session && path == _args.projectPath) {
                bool any = false;
                for (const auto &source : _session->imageSources())
                    any = any || !source.second.isEmpty();
                // The answer is set before it is declared known, so a listener that sees
                // inputsKnown turn true also reads the right hasInputSources.
                setHasInputSources(any);
                setInputsKnown();
                // Likewise the project's own thumbnail file until the thumbnail controller binds.
                if (_thumbnailPath.isEmpty()) {
                    // QDir::Hidden is needed because a leading dot makes the file hidden on Unix
                    // systems. The list is sorted by name and the last entry wins: of
                    // .thumbnail1.jpg and .thumbnail2.jpg the second is shown.
                    const QStringList thumbnails = QDir(path).entryList({u".thumbnail*.jpg"_s}, QDir::Files | QDir::Hidden,
                                                                         QDir::Name);
                    if (!thumbnails.isEmpty())
                        setThumbnailPath(path + u'/' + thumbnails.constLast());
                }
            }
        });
    }
    if (_queue) {
        connect(_queue, &ModelingQueueService::jobsChanged, this, &WorkScreenController::followOpenSession);
        connect(_queue, &ModelingQueueService::jobsChanged, this, &WorkScreenController::startChanged);
        connect(_queue, &ModelingQueueService::autoStartNextChanged, this, &WorkScreenController::startChanged);
    }
    // The start face depends on hasInputSources, so a change of inputs must also refresh the
    // button.
    connect(this, &WorkScreenController::inputsChanged, this, &WorkScreenController::startChanged);
    if (_session)
        connect(_session, &ProjectController::runningFlagsChanged, this, &WorkScreenController::followOpenSession);
    // The connections report only later changes. A result already selected or a job already
    // running is picked up by these two calls.
    followSelectedResult();
    followOpenSession();
    connect(this, &WorkScreenController::inputsChanged, this, &WorkScreenController::infoPanelShownChanged);
    connect(this, &WorkScreenController::panelsChanged, this, &WorkScreenController::infoPanelShownChanged);
}

WorkScreenController::~WorkScreenController() = default;

// ---------------------------------------------------------------------------------------------
// Opening and closing

void WorkScreenController::screenShown()
{
    // Runs once per screen. Without a session the flag stays unset and nothing is started.
    if (_shown || !_session)
        return;
    _shown = true;
    if (_host)
        _host->trackScreenView();
    _session->setShowResultWhileRunning(false);
    // Computed before the path changes: another project in the session means a reset.
    const bool force = _session->projectPath() != _args.projectPath;
    _session->setProjectPath(_args.projectPath);
    _session->setScreenProjectPath(_args.projectPath);
    _session->setIdentity(_args.projectName, _args.projectId, _args.is360Panorama, _args.is360V2Pipeline);
    _analytics.amplitude(u"project_screen_open"_s,
                         {{u"project_name"_s, _args.projectName},
                          {u"project_id"_s, QString::number(_args.projectId)},
                          {u"is360Panorama"_s, _args.is360Panorama ? u"true"_s : u"false"_s}});
    // The session already holds this project, so its sources can be read now. Otherwise they would
    // be another project's, and the answer waits for projectOpened.
    if (!force) {
        bool any = false;
        for (const auto &source : _session->imageSources())
            any = any || !source.second.isEmpty();
        setHasInputSources(any);
        setInputsKnown();
    }
    if (_host)
        _host->setPreventClose(true);
    QPointer<WorkScreenController> self(this);
    // Kept for the delayed step, which could no longer work it out: the session's path has just
    // been set to this project's, so the comparison would always find them equal.
    _openForce = force;
    // A zero timer runs once control is back in the event loop, so the page can be put up before
    // the loading begins. A screen closed in the meantime opens nothing.
    QTimer::singleShot(0, this, [self] {
        if (self && !self->_closed && self->_session)
            self->openingStep();
    });
    refreshMaskCount();
}

// Uses the session unchecked; the timer in screenShown has made sure of it. Another caller must do
// the same.
void WorkScreenController::openingStep()
{
    if (_frames)
        _frames->clearExplorerSelection();
    _session->openProject(_args.projectPath, _args.projectName, _args.projectId, _openForce, _args.is360Panorama,
                          _args.is360V2Pipeline);
    if (_frames)
        _frames->updateThumbnail();
    if (_host)
        _host->setProjectOpen(true);
    // Comes after openProject has been called, so listeners find the opening already asked for.
    emit projectOpening(_args.projectPath);
}

void WorkScreenController::screenClosed()
{
    if (_closed)
        return;
    // Set even when there is no session, since the waiting opening step and goBack both read it.
    _closed = true;
    if (!_session)
        return;
    // Cleared only while it is still this project's path: a following screen may have entered its
    // own already, and that must stay.
    if (_session->screenProjectPath() == _args.projectPath)
        _session->setScreenProjectPath(std::nullopt);
    QPointer<ProjectController> session = _session;
    // The path is copied and the session is the timer's context, so the clean-up runs even if this
    // controller is deleted first, and is dropped if the session goes.
    const QString path = _args.projectPath;
    // Held by the timer: this screen may be gone after the frame.
    const std::shared_ptr<WorkScreenFrames> frames = _frames;
    // After the frame: another project's screen may already have taken the session.
    QTimer::singleShot(0, session, [session, path, frames] {
        if (!session || session->projectPath() != path)
            return;
        try {
            if (frames)
                frames->resetThumbnail();
            session->selectPly(QString());
        } catch (...) {
            // The close never fails.
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Panel sizes

void WorkScreenController::initializePanelSizes()
{
    // Without a settings service the defaults in the class stand.
    if (!_panels)
        return;
    const PanelSettings &stored = _panels->settings();
    // The fields are written directly, not through the setters, which would send the values
    // straight back to the settings service.
    _leftPanelWidth = stored.leftPanelWidth;
    // Clamped for the screen only: the file keeps its value until the panel is resized.
    _rightPanelWidth = std::clamp(stored.rightPanelWidth, kRightPanelMin, kRightPanelMax);
    _previewHeight = stored.previewHeight;
    _framesHeight = stored.framesHeight;
    _logHeight = stored.logHeight;
    _directoryRatio = stored.leftPanelDirectoryRatio;
    _videoRatio = stored.leftPanelVideoRatio;
    _infoPanelVisible = stored.infoPanelVisible;
}

void WorkScreenController::setLeftPanelWidth(double width)
{
    // An unchanged width stops here, which saves a write and keeps a two-way binding from going
    // round in circles.
    if (width == _leftPanelWidth)
        return;
    _leftPanelWidth = width;
    emit panelsChanged();
    if (_panels)
        _panels->updateLeftPanelWidth(width);
}

void WorkScreenController::setRightPanelWidth(double width)
{
    // The 280 to 500 limits are applied when the stored width is read, not here; a caller that
    // wants them must apply them itself.
    if (width == _rightPanelWidth)
        return;
    _rightPanelWidth = width;
    emit panelsChanged();
    if (_panels)
        _panels->updateRightPanelWidth(width);
}

void WorkScreenController::setInfoPanelVisible(bool visible)
{
    if (visible == _infoPanelVisible)
        return;
    _infoPanelVisible = visible;
    emit panelsChanged();
    if (_panels)
        _panels->updateInfoPanelVisible(visible);
}

void WorkScreenController::saveHeights()
{
    if (_panels)
        _panels->updatePanelHeights(_previewHeight, _framesHeight, _logHeight);
}

// Changes the three shares together, so listeners never see a half-updated column and the settings
// get one update for the set.
void WorkScreenController::setHeights(double preview, double frames, double log)
{
    if (preview == _previewHeight && frames == _framesHeight && log == _logHeight)
        return;
    _previewHeight = preview;
    _framesHeight = frames;
    _logHeight = log;
    emit panelsChanged();
    saveHeights();
}

// Scales preview and frames so that they add up to 1. Shares of 0.5 and 0.4 become about 0.556 and
// 0.444. The log share is written as 0, so this is meant for after a drag, when the strip has
// taken it over.
void WorkScreenController::normalizeHeights()
{
    const double sum = _previewHeight + _framesHeight;
    // A sum of zero or less is left alone, as it cannot be divided by.
    if (sum == 1.0 || sum <= 0.0)
        return;
    setHeights(_previewHeight / sum, _framesHeight / sum, 0.0);
}

bool WorkScreenController::dragPreviewHandle(double dy, double columnHeight)
{
    const double h = columnHeight - kHandleHeight;
    // Two panes of 50 pixels need more than 100 pixels besides the handle. The test also keeps h
    // positive for the divisions below.
    if (h <= 2 * kMinPaneHeight)
        return false;
    // Pixels become a share of the column. In a column of 508 pixels h is 500, so a drag of 25
    // down is 0.05: with the default sizes the preview goes from 0.5 to 0.55 and the strip from
    // 0.5 to 0.45. The bounds are then 0.1 and 0.9.
    const double share = dy / h;
    const double preview = _previewHeight + share;
    const double lower = _framesHeight + _logHeight - share;
    const double low = kMinPaneHeight / h;
    const double high = 1.0 - kMinPaneHeight / h;
    // Dropped whole, not clamped: the next step is judged afresh from where the handle is.
    if (preview < low || preview > high || lower < low || lower > high)
        return false;
    // The job log has no pane of its own here: the strip takes its share from the first drag on.
    setHeights(preview, lower, 0.0);
    // Corrects the sum when the stored shares did not add up to 1, or when rounding moved it.
    normalizeHeights();
    return true;
}

double WorkScreenController::previewPixels(double columnHeight) const
{
    // The handle's 8 pixels are taken off first, so half of a 508 pixel column is 250. A column
    // shorter than the handle gives 0 rather than a negative height.
    return std::max(0.0, _previewHeight * (columnHeight - kHandleHeight));
}

double WorkScreenController::stripPixels(double columnHeight) const
{
    // Counts the log's share in with the frames, matching how dragPreviewHandle computes the lower
    // part, so the first drag causes no jump.
    return std::max(0.0, (_framesHeight + _logHeight) * (columnHeight - kHandleHeight));
}

// ---------------------------------------------------------------------------------------------
// What the screen reads of other controllers

void WorkScreenController::setHasInputSources(bool has)
{
    if (has == _hasInputSources)
        return;
    _hasInputSources = has;
    emit inputsChanged();
}

// Goes one way only: once the inputs are known, nothing here makes them unknown again.
void WorkScreenController::setInputsKnown()
{
    if (_inputsKnown)
        return;
    _inputsKnown = true;
    emit inputsChanged();
}

void WorkScreenController::setShownImage(const QString &path)
{
    if (path == _shownImage)
        return;
    _shownImage = path;
    emit inputsChanged();
}

void WorkScreenController::setThumbnailPath(const QString &path)
{
    if (path == _thumbnailPath)
        return;
    _thumbnailPath = path;
    emit inputsChanged();
}

void WorkScreenController::setThumbnailVersion(const QString &version)
{
    if (version == _thumbnailVersion)
        return;
    _thumbnailVersion = version;
    emit inputsChanged();
}

QUrl WorkScreenController::thumbnailUrl() const
{
    if (_thumbnailPath.isEmpty())
        return {};
    QUrl url = QUrl::fromLocalFile(_thumbnailPath);
    // A fragment does not change which file is read, only the address: version 3 ends in
    // #thumbnail_3. Without it a replaced file at the same path would keep the same address, and
    // the image would not be reloaded.
    url.setFragment(u"thumbnail_"_s + _thumbnailVersion);
    return url;
}

void WorkScreenController::setVideoWidth(int width)
{
    if (width == _videoWidth)
        return;
    _videoWidth = width;
    emit inputsChanged();
}

void WorkScreenController::setVideoHeight(int height)
{
    if (height == _videoHeight)
        return;
    _videoHeight = height;
    emit inputsChanged();
}

void WorkScreenController::setDropHover(bool hover)
{
    if (hover == _dropHover)
        return;
    _dropHover = hover;
    emit dropHoverChanged();
}

bool WorkScreenController::infoPanelShown() const
{
    // Hidden during a start without touching infoPanelVisible, so the user's own choice is back
    // afterwards. Each of the three conditions has its signal connected to infoPanelShownChanged
    // in the constructor.
    return !_shownImage.isEmpty() && _infoPanelVisible && !(_session && _session->isStarting());
}

void WorkScreenController::followSelectedResult()
{
    const QString selected = _session ? _session->selectedPly() : QString();
    // Name and path must both match for the viewer to be kept, so selecting the same result again
    // does not rebuild the page. A non-empty selection also means that the session exists, which
    // the calls below rely on.
    if (_viewer && !selected.isEmpty() && _viewer->fileName() == _session->plyFileName()
        && _viewer->filePath() == _session->plyFilePath())
        return;
    if (_viewer) {
        // The page still binds to it until its loader lets go.
        _viewer->deleteLater();
        // Cleared at once because deleteLater leaves the old object alive for a while, and the
        // page would otherwise be handed it again if no new viewer is made.
        _viewer = nullptr;
    }
    if (!selected.isEmpty() && _viewers)
        _viewer = _viewers->create(_session->plyFilePath(), _session->plyFileName(), this);
    emit viewerChanged();
}

ModelingSession *WorkScreenController::openSession() const
{
    return _openSession;
}

void WorkScreenController::followOpenSession()
{
    // Looked up by this screen's own path, because the shared session may hold another project.
    ModelingSession *running = _queue ? _queue->sessionFor(_args.projectPath) : nullptr;
    if (running == _openSession)
        return;
    _openSession = running;
    emit openSessionChanged();
}

// ---------------------------------------------------------------------------------------------
// Start button

bool WorkScreenController::queueHasActiveWork() const
{
    return _queue && _queue->hasActiveWork();
}

bool WorkScreenController::queueAutoStart() const
{
    // Without a queue this reads as true, so a queued text would not say that the queue is on
    // hold.
    return !_queue || _queue->autoStartNext();
}

// The order of the tests decides which state wins when several hold at once; startText and
// pressStart both build on the answer.
QString WorkScreenController::startFace() const
{
    if (!_session)
        return u"disabled"_s;
    const bool hasOpenJob = _session->openJobCount() > 0;
    // Only a first start shows this face. When another job is being added to a project that
    // already has one, the button keeps showing the existing job.
    if (_session->isStarting() && !hasOpenJob)
        return u"starting"_s;
    // Tested before the open job count, because a waiting job that counts as open would otherwise
    // show the stop button.
    if (_session->openJobQueued())
        return u"queued"_s;
    if (hasOpenJob)
        return _session->isStopping() ? u"stopping"_s : u"stop"_s;
    return _hasInputSources ? u"start"_s : u"disabled"_s;
}

QString WorkScreenController::startText() const
{
    const QString face = startFace();
    const int jobs = _session ? _session->openJobCount() : 0;
    // The job the button speaks for is left out: with three open jobs the text mentions two more.
    const QVariantMap more{{u"count"_s, jobs - 1}};
    if (face == u"starting")
        return t(u"project_starting"_s);
    if (face == u"queued") {
        // The session is certain here, since startFace answers "disabled" without one. A place
        // below 1 is shown as 1.
        const QVariantMap position{{u"position"_s, std::max(1, _session->openJobPlace())}};
        QString text = t(queueAutoStart() ? u"project_queued_position"_s : u"project_queued_position_on_hold"_s, position);
        if (jobs > 1)
            text += u' ' + t(u"project_jobs_more"_s, more);
        return text;
    }
    if (face == u"stopping" || face == u"stop") {
        QString text = t(face == u"stopping" ? u"project_stopping"_s : u"stop"_s);
        if (jobs > 1)
            text += u" · "_s + t(u"project_jobs_more"_s, more);
        return text;
    }
    // The face stays "start" and the press does the same; only the wording tells the user that the
    // job will wait behind others.
    if (face == u"start" && queueHasActiveWork())
        return t(u"project_add_to_queue"_s);
    return t(u"start"_s);
}

bool WorkScreenController::showAlignOnly() const
{
    return startFace() == u"start" && _session && !_session->is360Panorama();
}

bool WorkScreenController::showAddAnother() const
{
    return _session && _session->openJobCount() > 0 && _hasInputSources;
}

// Works the face out again at the moment of the press. The faces "starting", "stopping" and
// "disabled" have no action.
void WorkScreenController::pressStart(QQuickItem *context)
{
    const QString face = startFace();
    if (face == u"start") {
        if (_start)
            _start->press(context);
    } else if (face == u"queued") {
        // The returned task is dropped on purpose here and below: a QCoro task starts at once and
        // runs on without its handle.
        removeFromQueue();
    } else if (face == u"stop") {
        stop(context);
    }
}

void WorkScreenController::pressAlignOnly(QQuickItem *context)
{
    if (!showAlignOnly())
        return;
    _analytics.amplitude(u"click_align_only"_s);
    if (_start)
        _start->press(context, /*alignOnly=*/true);
}

void WorkScreenController::pressAddAnother(QQuickItem *context)
{
    // showAddAnother is false without a session, so the session can be used after it. A press
    // during a start already under way is ignored.
    if (!showAddAnother() || _session->isStarting())
        return;
    // Read before the start, so the number counts the jobs already open and not the one being
    // added.
    _analytics.amplitude(u"click_add_same_project"_s, {{u"ahead"_s, _session->openJobCount()}});
    if (_start)
        _start->press(context);
}

QCoro::Task<> WorkScreenController::removeFromQueue()
{
    QPointer<WorkScreenController> self(this);
    if (!_dialogs)
        co_return;
    const QVariantMap position{{u"position"_s, std::max(1, _session->openJobPlace())}};
    auto asking = _dialogs->confirm(t(u"project_queue_remove_title"_s), t(u"project_queue_remove_message"_s, position),
                                 t(u"project_queue_keep"_s), t(u"project_queue_remove"_s));
    const bool remove = co_await std::move(asking);
    // The user may have closed the screen while the question was open. self must be tested first,
    // since _session is a member and cannot be read once the controller is gone.
    if (!self || !remove || !_session)
        co_return;
    auto cancelling = _session->cancelModeling(/*keepPartial=*/true);
    co_await std::move(cancelling);
}

QCoro::Task<> WorkScreenController::stop(QQuickItem *context)
{
    QPointer<WorkScreenController> self(this);
    // Records the press itself, before the question, so a stop the user then calls off is recorded
    // too.
    _analytics.ga(u"click_stop_modeling"_s);
    _analytics.amplitude(u"click_stop_modeling"_s, projectProperties());
    if (!_dialogs)
        co_return;
    auto asking = _dialogs->confirmStop(context);
    const QString choice = co_await std::move(asking);
    // An empty choice means that nothing is stopped. Of the other answers "keep" keeps the partial
    // result, and anything else gives it up.
    if (!self || !_session || choice.isEmpty())
        co_return;
    auto cancelling = _session->cancelModeling(/*keepPartial=*/choice == u"keep");
    co_await std::move(cancelling);
}

// ---------------------------------------------------------------------------------------------
// Tool tiles

int WorkScreenController::presetFace() const
{
    // Without a session the tile shows option 1, the normal preset. Options outside the table are
    // pulled to its ends, so 7 shows as 4, the custom face, and the lookups by this index stay in
    // range.
    return std::clamp(_session ? _session->startOption() : 1, 0, int(kPresetFaces.size()) - 1);
}

QString WorkScreenController::presetTitle() const
{
    const PresetFace &face = kPresetFaces.at(std::size_t(presetFace()));
    return face.translated ? t(QString::fromLatin1(face.title)) : QString::fromLatin1(face.title);
}

QString WorkScreenController::presetColor() const
{
    return QString::fromLatin1(kPresetFaces.at(std::size_t(presetFace())).color);
}

QString WorkScreenController::presetLabel() const
{
    return _session ? _session->trainingButtonLabel() : QString();
}

void WorkScreenController::pressPreset()
{
    // The tile is not updated here; it follows when the session reports trainingChoiceChanged.
    if (_session)
        _session->changeStartOption();
}

void WorkScreenController::pressAlign()
{
    if (_tools)
        _tools->openTrainingSettings(u"align"_s);
}

void WorkScreenController::pressModel()
{
    if (_tools)
        _tools->openTrainingSettings(u"modeling"_s);
}

void WorkScreenController::pressMask(QQuickItem *context)
{
    openMasks(context);
}

QCoro::Task<> WorkScreenController::openMasks(QQuickItem *context)
{
    if (!_session)
        co_return;
    if (_session->inputsLocked()) {
        _session->showInputsLocked();
        co_return;
    }
    // Only a warning: the editor still opens while a job is running.
    if (_queue && _queue->currentJob() && _dialogs)
        _dialogs->warningBar(t(u"mask_editor_gpu_busy_title"_s), t(u"mask_editor_gpu_busy_body"_s));
    if (!_tools)
        co_return;
    QPointer<WorkScreenController> self(this);
    QPointer<ProjectController> session = _session;
    // Without a stored mask mode the editor receives an invalid value, which differs from an empty
    // text.
    const std::optional<QString> maskMode = _session->currentTraining().second.modelingValue(u"--mask-mode"_s);
    // Preprocessing is refused only for a panorama outside the V2 pipeline, and wrap is set only
    // for a panorama within it. An ordinary project therefore gets preprocessing without wrap.
    const QVariantMap options{
        {u"legacyMaskMode"_s, maskMode ? QVariant(*maskMode) : QVariant()},
        {u"preprocessingAllowed"_s, !(_session->is360Panorama() && !_session->is360V2Pipeline())},
        {u"projectDir"_s, _session->projectPath()},
        {u"wrap"_s, _session->is360Panorama() && _session->is360V2Pipeline()},
    };
    auto editing = _tools->openMaskEditor(context, options);
    co_await std::move(editing);
    // Done before the check on self: the mask sets may have changed even if this screen has gone,
    // and the session's other users need to know.
    if (session)
        session->bumpMaskSetsVersion();
    if (!self)
        co_return;
    // Changes the count key, so answers from reads begun before this point are dropped. The
    // counter has no signal of its own and is announced through maskCountChanged.
    ++_maskRefreshCounter;
    emit maskCountChanged();
    refreshMaskCount();
}

void WorkScreenController::refreshMaskCount()
{
    if (!_tools || !_session)
        return;
    // Names this read by both counters, for example 2/5. When the answer arrives under a key that
    // is no longer the current one, it is thrown away.
    const QString key = QString::number(_maskRefreshCounter) + u'/' + QString::number(_session->maskSetsVersion());
    _maskCountKey = key;
    // The route's path stands in while the session has none.
    const QString path = _session->projectPath().isEmpty() ? _args.projectPath : _session->projectPath();
    QPointer<WorkScreenController> self(this);
    // The background work holds its own reference to the tools and a copy of the path, so it never
    // touches the controller from another thread.
    const std::shared_ptr<const WorkScreenTools> tools = _tools;
    QFuture<int> counting = runInBackground([tools, path] { return tools->countMasks(path); });
    // Passing this as the context brings the answer back to the controller's thread, where members
    // may be changed and signals sent.
    counting.then(this, [self, key](int count) {
        if (!self || self->_maskCountKey != key || self->_maskCount == count)
            return;
        self->_maskCount = count;
        emit self->maskCountChanged();
    });
}

// ---------------------------------------------------------------------------------------------
// Header, rename, back

QVariantMap WorkScreenController::projectProperties() const
{
    return {{u"project_name"_s, _args.projectName}, {u"project_id"_s, QString::number(_args.projectId)}};
}

void WorkScreenController::renameOpened()
{
    _analytics.ga(u"edit_project_name"_s);
    _analytics.amplitude(u"edit_project_name"_s, projectProperties());
}

bool WorkScreenController::rename(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (trimmed != _args.projectName) {
        // Later uses of the project name, such as the analytics properties, read it from here.
        _args.projectName = trimmed;
        emit projectNameChanged();
    }
    // Written even when the name is unchanged. The dialog gets its true without waiting for the
    // registry.
    renameInRegistry(trimmed);
    return true;
}

// Takes the name by value so that the coroutine owns it; a reference could dangle once rename has
// returned.
QCoro::Task<> WorkScreenController::renameInRegistry(QString name)
{
    if (!_host)
        co_return;
    // Copied because the controller may be gone after the wait; nothing below the wait reads a
    // member. A failed write is only logged, and the screen keeps the new name.
    const qint64 id = _args.projectId;
    auto updating = _host->updateProjectName(id, name);
    const bool done = co_await std::move(updating);
    if (!done)
        LogManager::instance().log(LogLevel::Warning, u"project rename not stored in the registry: id "_s + QString::number(id));
}

void WorkScreenController::profileTapped()
{
    // The profile page is not opened while this session is preprocessing or modeling.
    if (_session && (_session->isPreprocessing() || _session->isModeling()))
        return;
    if (_host)
        _host->showMyPage();
}

void WorkScreenController::back(QQuickItem *context)
{
    goBack(context);
}

// Answers whether the user agreed to leave. Without a host nothing is asked or closed, and the
// answer is true.
QCoro::Task<bool> WorkScreenController::goBack(QQuickItem *)
{
    QPointer<WorkScreenController> self(this);
    // Read before the question, because the job may end while the user is deciding.
    const bool hadOpenJob = _session && _session->openJobCount() > 0;
    // Held here: closing the page may delete this controller.
    const std::shared_ptr<WorkScreenHost> host = _host;
    if (host) {
        auto asking = host->confirmLeaveProject();
        const bool leave = co_await std::move(asking);
        if (!leave)
            co_return false;
    }
    // Copied first: closing the page may delete this controller.
    const Analytics analytics = self ? _analytics : Analytics{};
    const QVariantMap properties = self ? projectProperties() : QVariantMap{};
    // Undoes the setProjectOpen(true) of openingStep, and only after the user has agreed to leave.
    if (host && self)
        host->setProjectOpen(false);
    if (hadOpenJob)
        analytics.amplitude(u"back_click_while_modeling"_s, properties);
    // If the screen was closed while the question was open, closing again could take away a page
    // that is not this one.
    if (self && !self->_closed && host)
        host->closePage();
    if (hadOpenJob && host && self)
        host->showBackgroundHintOnce();
    co_return true;
}

} // namespace zorv
