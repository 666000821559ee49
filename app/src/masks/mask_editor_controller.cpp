#include "masks/mask_editor_controller.h"

#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"
#include "masks/sam_runtime_service.h"
#include "masks/training_mask_service.h"
#include "ui/choice_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

QString editorText(const QString &key, const QVariantMap &args = {})
{
    return t(key, args);
}

QString pngDataUrl(const QByteArray &bytes)
{
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

QString failureText(const std::exception &error)
{
    if (const auto *server = dynamic_cast<const SamServerException *>(&error))
        return server->message();
    if (const auto *install = dynamic_cast<const SamInstallException *>(&error))
        return install->message();
    return QString::fromUtf8(error.what());
}

// Two decimals with a point, whatever the locale.
QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

namespace {

class StudioMaskEngine : public MaskEditorEngine
{
public:
    explicit StudioMaskEngine(SamRuntimeService &runtime)
        : _runtime(runtime)
    {
    }
    // The developer variables stand for an installed runtime (the launch resolves them).
    bool isInstalled() const override
    {
        return _runtime.developerOverrideAllowed() || SamInstallService::isInstalled();
    }
    QCoro::Task<std::shared_ptr<SamClient>> ensureStarted() override { return _runtime.ensureStarted(); }
    QCoro::Task<void> stop() override { return _runtime.stop(); }
    QCoro::Task<void> install(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) override
    {
        return SamInstallService::install(_runtime.settings(), std::move(cancel), std::move(progress));
    }
    QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) override
    {
        return SamInstallService::installDetector(_runtime.settings(), std::move(cancel), std::move(progress));
    }
    std::optional<SamServerInfo> serverInfo() const override { return _runtime.serverInfo(); }

private:
    SamRuntimeService &_runtime;  // application lifetime
};

class NoMaskEngine : public MaskEditorEngine
{
public:
    bool isInstalled() const override { return false; }
    QCoro::Task<std::shared_ptr<SamClient>> ensureStarted() override
    {
        throw SamServerException(editorText(u"mask_editor_something_wrong"_s));
        co_return std::shared_ptr<SamClient>();
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> install(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback) override
    {
        throw SamInstallException(editorText(u"mask_editor_something_wrong"_s));
        co_return;
    }
    QCoro::Task<void> installDetector(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback) override
    {
        throw SamInstallException(editorText(u"mask_editor_something_wrong"_s));
        co_return;
    }
    std::optional<SamServerInfo> serverInfo() const override { return std::nullopt; }
};

} // namespace

std::shared_ptr<MaskEditorEngine> MaskEditorEngine::studio(SamRuntimeService &runtime)
{
    return std::make_shared<StudioMaskEngine>(runtime);
}

std::shared_ptr<MaskEditorEngine> MaskEditorEngine::none()
{
    return std::make_shared<NoMaskEngine>();
}

ChoiceDialogQuestions::ChoiceDialogQuestions(ChoiceDialogService *dialogs)
    : _dialogs(dialogs)
{
}

QCoro::Task<bool> ChoiceDialogQuestions::confirm(QString title, QString message, QString action)
{
    QPointer<ChoiceDialogService> dialogs = _dialogs;
    if (!dialogs)
        co_return false;
    auto asking = dialogs->showChoiceDialog(
        title, {choiceText(message)}, {{t(u"cancel"_s), QVariant(false), false, false}, {action, QVariant(true), true, true}});
    const QVariant answer = co_await std::move(asking);
    co_return answer.toBool();
}

MaskEditorController::MaskEditorController(MaskEditorSession *session, MaskSettings settings, bool preprocessingAllowed,
                                           std::shared_ptr<MaskEditorEngine> engine, ChoiceDialogService *dialogs,
                                           MaskEditorQuestions *questions, MaskEditorOperations::FolderPicker pickFolder,
                                           QObject *parent)
    : QObject(parent)
    , _session(session)
    , _engine(engine ? std::move(engine) : MaskEditorEngine::none())
    , _dialogs(dialogs)
    , _choiceQuestions(dialogs)
    , _questions(questions ? questions : &_choiceQuestions)
    , _preprocessingAllowed(preprocessingAllowed)
    , _settings(settings)
    , _frameRows(new MaskFrameListModel(this))
{
    QQmlEngine::setObjectOwnership(_frameRows, QQmlEngine::CppOwnership);
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(kSaveDelayMs);
    connect(&_saveTimer, &QTimer::timeout, this, [this] { QCoro::connect(savePrompts(), this, [] {}); });
    _operations = std::make_unique<MaskEditorOperations>(this, dialogs, std::move(pickFolder));
    _findBar = std::make_unique<MaskFindBarController>(
        this, _operations->job(),
        [runtime = _engine](std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) {
            return runtime->installDetector(std::move(cancel), std::move(progress));
        });
    QQmlEngine::setObjectOwnership(_operations.get(), QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(_findBar.get(), QQmlEngine::CppOwnership);
    for (auto signal : {&MaskEditorController::phaseChanged, &MaskEditorController::frameChanged,
                        &MaskEditorController::generationChanged})
        connect(this, signal, _findBar.get(), &MaskFindBarController::refresh);
    connect(_operations->job(), &JobState::runningChanged, this, &MaskEditorController::onGenerationRunningChanged);
    // The plan depends on the masks on disk too, which a generation, an import or a removal change.
    connect(this, &MaskEditorController::settingsChanged, _operations.get(), &MaskEditorOperations::refreshPlan);
    connect(this, &MaskEditorController::reviewChanged, _operations.get(), &MaskEditorOperations::refreshPlan);
    refreshFrameRows();
}

ChoiceDialogService *MaskEditorController::dialogs() const
{
    return _dialogs;
}

MaskEditorController::~MaskEditorController()
{
    dispose();
}

void MaskEditorController::open()
{
    if (!_session)
        return;
    connect(_session, &MaskEditorSession::changed, this, &MaskEditorController::onSessionChanged);
    connect(_session, &MaskEditorSession::promptsSetAside, this,
            [this](const QString &copy) { setMessage(MaskEditorSession::promptsSetAsideText(copy)); });
    _session->setKeep(keepPurpose());
    refreshMaskCount();
    refreshReview();
    QCoro::connect(prepare(), this, [] {});
    QCoro::connect(_findBar->loadPresets(), this, [] {});
}

QString MaskEditorController::objectColor(int id)
{
    static const char *const palette[] = {"#3D8BFF", "#E040FB", "#00D5C8", "#B2FF59", "#FF6E6E", "#FFFF66"};
    const int index = ((id - 1) % 6 + 6) % 6;
    return QString::fromLatin1(palette[index]);
}

QString MaskEditorController::gigabytes(qint64 bytes)
{
    return twoDecimals(double(bytes) / 1073741824.0) + u" GB"_s;
}

// ---- state read by the screen -----------------------------------------------------------------

QString MaskEditorController::installStatus() const
{
    if (!_installProgress || _installProgress->phase == SamInstallPhase::Done)
        return editorText(u"mask_editor_connecting"_s);
    switch (_installProgress->phase) {
    case SamInstallPhase::Downloading: {
        const QString total = _installProgress->total < 1 ? u"?"_s : gigabytes(_installProgress->total);
        return editorText(u"mask_editor_downloading"_s,
                          {{u"received"_s, gigabytes(_installProgress->received)}, {u"total"_s, total}});
    }
    case SamInstallPhase::Extracting:
        return editorText(u"mask_editor_installing"_s);
    case SamInstallPhase::Environment:
        return editorText(u"mask_editor_setting_up_python"_s);
    case SamInstallPhase::Done:
        break;
    }
    return editorText(u"mask_editor_connecting"_s);
}

bool MaskEditorController::installCancellable() const
{
    if (_phase != Phase::Installing)
        return false;
    return !_installProgress
        || (_installProgress->phase != SamInstallPhase::Extracting && _installProgress->phase != SamInstallPhase::Environment);
}

QString MaskEditorController::purposeLine() const
{
    return editorText(keepPurpose() ? u"mask_editor_header_keep"_s : u"mask_editor_header_remove"_s);
}

int MaskEditorController::seqIndex() const
{
    return _session ? _session->seqIndex() : 0;
}

int MaskEditorController::frameIndex() const
{
    return _session ? _session->frameIndex() : 0;
}

int MaskEditorController::frameCount() const
{
    return _session ? int(_session->currentSequence().frames.size()) : 0;
}

QString MaskEditorController::framePath() const
{
    return _session ? _session->framePath() : QString();
}

QVariantList MaskEditorController::sequenceItems() const
{
    QVariantList out;
    if (!_session)
        return out;
    for (const MaskSequence &sequence : _session->sequences())
        out.append(sequence.label() + u" ("_s + QString::number(sequence.frames.size()) + u')');
    return out;
}

void MaskEditorController::refreshFrameRows()
{
    QList<MaskFrameRow> rows;
    QString seq;
    if (_session) {
        const MaskSequence &sequence = _session->currentSequence();
        seq = sequence.seq;
        const std::map<int, int> prompted = _session->promptedFrames(sequence.seq);
        rows.reserve(sequence.frames.size());
        for (int i = 0; i < sequence.frames.size(); ++i) {
            MaskFrameRow row;
            row.name = QFileInfo(sequence.frames.at(i)).fileName();
            row.check = _framesToCheck.contains(i);
            row.current = i == _session->frameIndex();
            row.coverage = i < _coverage.size() ? _coverage.at(i) : std::nullopt;
            if (row.coverage)
                row.coverageTip = editorText(u"mask_editor_coverage"_s, {{u"percent"_s, twoDecimals(*row.coverage * 100.0)}});
            const auto marked = prompted.find(i);
            row.marked = marked == prompted.end() ? 0 : marked->second;
            if (row.marked > 0) {
                row.markTip = editorText(row.marked == 1 ? u"mask_editor_marked_here_one"_s : u"mask_editor_marked_here_many"_s,
                                         {{u"count"_s, row.marked}});
            }
            rows.append(std::move(row));
        }
    }
    _frameRows->setRows(seq, std::move(rows));
}

int MaskEditorController::markedFrames() const
{
    return _session ? int(_session->promptedFrames(_session->currentSequence().seq).size()) : 0;
}

QVariantList MaskEditorController::checkFrames() const
{
    QList<int> sorted(_framesToCheck.begin(), _framesToCheck.end());
    std::sort(sorted.begin(), sorted.end());
    QVariantList out;
    for (int frame : sorted)
        out.append(frame);
    return out;
}

QVariantList MaskEditorController::objectRows() const
{
    QVariantList out;
    if (!_session)
        return out;
    const QString seq = _session->currentSequence().seq;
    const QList<MaskObject> objects = _session->objects();
    const std::optional<int> draft = draftId();
    for (const MaskObject &object : objects) {
        const QString label = object.label();
        QVariantMap row{{u"id"_s, object.id}, {u"color"_s, objectColor(object.id)}, {u"auto"_s, object.isAuto},
                        {u"hidden"_s, object.hidden}, {u"selected"_s, object.id == _session->selectedObjectId()}};
        row[u"name"_s] = object.isAuto ? editorText(u"mask_editor_object_found"_s, {{u"name"_s, label}}) : label;
        QString tip;
        if (object.isAuto && object.hidden) {
            tip = editorText(u"mask_editor_object_hidden_tip"_s);
        } else if (object.isAuto) {
            const int frame = object.firstFrame(seq).value_or(0) + 1;
            tip = editorText(u"mask_editor_object_found_tip"_s, {{u"frame"_s, frame}});
        }
        row[u"tooltip"_s] = tip;
        const bool isDraft = draft && *draft == object.id;
        row[u"isDraft"_s] = isDraft;
        if (isDraft) {
            row[u"chip"_s] = editorText(_editing ? u"mask_editor_editing"_s : u"mask_editor_adding"_s);
        } else {
            const int count = object.promptCount(seq);
            row[u"chip"_s] = count == 0 ? editorText(u"mask_editor_not_marked"_s)
                : editorText(count == 1 ? u"mask_editor_frame_count_one"_s : u"mask_editor_frame_count_many"_s,
                             {{u"count"_s, count}});
        }
        QString button;
        bool enabled = !generating();
        if (object.isAuto) {
            button = object.hidden ? u"show"_s : u"hide"_s;
        } else if (objects.size() == 1) {
            button = u"clear"_s;
            enabled = enabled && !object.isEmpty();
        } else {
            button = u"remove"_s;
        }
        row[u"button"_s] = button;
        row[u"buttonEnabled"_s] = enabled;
        out.append(row);
    }
    return out;
}

QVariantList MaskEditorController::fixedAreaRows() const
{
    QVariantList out;
    if (!_session)
        return out;
    const QString seq = _session->currentSequence().seq;
    const QList<MaskRect> rects = _session->rectsOf(seq);
    for (int i = 0; i < rects.size(); ++i) {
        const MaskRect r = rects.at(i).normalized();
        out.append(QVariantMap{{u"kind"_s, u"rect"_s},
                               {u"index"_s, i},
                               {u"text"_s, editorText(u"mask_editor_rect_item"_s, {{u"w"_s, qRound(r.width())},
                                                                                {u"h"_s, qRound(r.height())},
                                                                                {u"x"_s, qRound(r.left)},
                                                                                {u"y"_s, qRound(r.top)}})}});
    }
    const QList<MaskPolygon> polygons = _session->polygonsOf(seq);
    for (int i = 0; i < polygons.size(); ++i) {
        const MaskPolygon &p = polygons.at(i);
        const QPointF first = p.isEmpty() ? QPointF() : p.front();
        out.append(QVariantMap{{u"kind"_s, u"polygon"_s},
                               {u"index"_s, i},
                               {u"text"_s, editorText(u"mask_editor_polygon_item"_s, {{u"count"_s, int(p.size())},
                                                                                   {u"x"_s, qRound(first.x())},
                                                                                   {u"y"_s, qRound(first.y())}})}});
    }
    return out;
}

int MaskEditorController::dilate() const
{
    return _session ? _session->dilate() : 8;
}

void MaskEditorController::setDilate(int value)
{
    if (!_session || generating() || value == _session->dilate())
        return;
    _session->setDilate(value);
}

QVariantList MaskEditorController::overlays() const
{
    QVariantList out;
    for (int id : _previewOrder) {
        const auto it = _previews.constFind(id);
        if (it == _previews.constEnd())
            continue;
        out.append(QVariantMap{{u"id"_s, id}, {u"color"_s, objectColor(id)}, {u"source"_s, pngDataUrl(*it)}});
    }
    return out;
}

QString MaskEditorController::workingMaskSource() const
{
    return _workingMask ? pngDataUrl(*_workingMask) : QString();
}

void MaskEditorController::setShowWorkingMask(bool show)
{
    if (show == _showWorkingMask)
        return;
    _showWorkingMask = show;
    emit frameChanged();
}

QVariantList MaskEditorController::canvasOverlays() const
{
    QVariantList out;
    for (int id : _previewOrder) {
        const auto it = _previews.constFind(id);
        if (it != _previews.constEnd())
            out.append(QVariantMap{{u"bytes"_s, *it}, {u"color"_s, QColor(objectColor(id))}});
    }
    return out;
}

QVariant MaskEditorController::currentPromptVariant() const
{
    const FramePrompt *prompt = _session ? _session->currentPrompt() : nullptr;
    if (!prompt || prompt->isEmpty())
        return {};
    QVariantList points;
    QVariantList labels;
    for (qsizetype i = 0; i < prompt->points.size(); ++i) {
        points.append(prompt->points.at(i));
        labels.append(prompt->labels.value(i, 1));
    }
    QVariantMap map{{u"points"_s, points}, {u"labels"_s, labels}};
    if (prompt->box)
        map[u"box"_s] = QRectF(QPointF(prompt->box->left, prompt->box->top), QPointF(prompt->box->right, prompt->box->bottom));
    if (prompt->polygon) {
        QVariantList polygon;
        for (const QPointF &p : *prompt->polygon)
            polygon.append(p);
        map[u"polygon"_s] = polygon;
    }
    return map;
}

QVariantList MaskEditorController::fixedRects() const
{
    QVariantList out;
    if (!_session)
        return out;
    for (const MaskRect &r : _session->rectsOf(_session->currentSequence().seq))
        out.append(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)));
    return out;
}

QVariantList MaskEditorController::fixedPolygons() const
{
    QVariantList out;
    if (!_session)
        return out;
    for (const MaskPolygon &polygon : _session->polygonsOf(_session->currentSequence().seq)) {
        QVariantList points;
        for (const QPointF &p : polygon)
            points.append(p);
        out.append(QVariant(points));
    }
    return out;
}

bool MaskEditorController::canDetect() const
{
    const std::optional<SamServerInfo> info = _backend ? _engine->serverInfo() : std::nullopt;
    return info && info->canDetect();
}

bool MaskEditorController::canScan() const
{
    const std::optional<SamServerInfo> info = _backend ? _engine->serverInfo() : std::nullopt;
    return info && info->canScan();
}

std::optional<QString> MaskEditorController::otherModeling() const
{
    const std::optional<QString> running = _runningProject ? _runningProject() : std::nullopt;
    if (!running || running->isEmpty() || !_session)
        return std::nullopt;
    const QString mine = QDir::cleanPath(QFileInfo(_session->projectDir()).absoluteFilePath());
    const QString theirs = QDir::cleanPath(QFileInfo(*running).absoluteFilePath());
    if (mine == theirs)
        return std::nullopt;
    return QFileInfo(theirs).fileName();
}

void MaskEditorController::requestDetector()
{
    if (_findBar)
        _findBar->showDetectorPrompt();
}

bool MaskEditorController::canvasEnabled() const
{
    return !generating() && (_frameReady || _tool == Tool::Rect || _tool == Tool::FixedPolygon);
}

void MaskEditorController::setTool(Tool tool)
{
    if (tool == _tool)
        return;
    _tool = tool;
    emit polygonDraftCancelRequested();
    emit toolChanged();
    emit frameChanged();  // canvasEnabled depends on the tool
    emit statusChanged();
}

bool MaskEditorController::hasDraft() const
{
    return _draftId && _session && _session->objectById(*_draftId) != nullptr;
}

QString MaskEditorController::draftTitle() const
{
    if (!hasDraft())
        return {};
    const QString name = _session->objectById(*_draftId)->label();
    return editorText(_editing ? u"mask_editor_draft_editing"_s : u"mask_editor_draft_new"_s, {{u"name"_s, name}});
}

QString MaskEditorController::draftColor() const
{
    return hasDraft() ? objectColor(*_draftId) : QString();
}

QString MaskEditorController::draftName() const
{
    return hasDraft() ? _session->objectById(*_draftId)->label() : QString();
}

QString MaskEditorController::selectedColor() const
{
    return _session ? objectColor(_session->selectedObjectId()) : objectColor(1);
}

QString MaskEditorController::statusText() const
{
    if (_message)
        return *_message;
    if (_tool == Tool::Polygon || _tool == Tool::FixedPolygon)
        return editorText(u"mask_editor_polygon_help"_s);
    if (_frameReady || !_backend)
        return editorText(u"mask_editor_frame_help"_s, {{u"index"_s, frameIndex() + 1}, {u"total"_s, frameCount()}});
    return editorText(u"mask_editor_preparing_frame"_s);
}

// ---- what the side panel's operations use ------------------------------------------------------

void MaskEditorController::applySettings(const MaskSettings &settings)
{
    _settings = settings;
    if (_session)
        _session->setKeep(keepPurpose());
    _changed = true;
    QString error;
    if (_session && !settings.save(_session->projectDir(), &error))
        LogManager::instance().warning(u"mask settings: could not write "_s + MaskSettings::path(_session->projectDir()) + u": "_s + error);
    emit settingsChanged();
    emit sessionChanged();  // the object list's title follows the purpose
}

void MaskEditorController::refreshMaskCount()
{
    if (!_session)
        return;
    const QString project = _session->projectDir();
    _maskCount = TrainingMaskService::countImported(project);
    if (_maskCount == 0 && !QFileInfo::exists(MaskSettings::path(project)))
        _settings = MaskSettings::defaultsFor(_settings.purpose);
    emit settingsChanged();
}

void MaskEditorController::refreshReview()
{
    if (!_session)
        return;
    _coverage = MaskGeneration::loadCoverage(_session->projectDir(), _session->currentSequence());
    _framesToCheck = MaskReview::flags(_coverage);
    emit reviewChanged();
    refreshFrameRows();
}

void MaskEditorController::setSavedCount(std::optional<int> count)
{
    if (count == _savedCount)
        return;
    _savedCount = count;
    emit generationChanged();
}

void MaskEditorController::setChanged()
{
    if (_changed)
        return;
    _changed = true;
    emit settingsChanged();
}

void MaskEditorController::onGenerationRunningChanged()
{
    emit generationChanged();
    emit frameChanged();    // the canvas is off while busy
    emit sessionChanged();  // the object list's buttons
    emit draftChanged();
}

void MaskEditorController::setGenerationFeedback(std::optional<QString> status, bool failed)
{
    _generationStatus = std::move(status);
    _generationFailed = failed;
    emit generationChanged();
}

void MaskEditorController::setMessage(std::optional<QString> message)
{
    if (message == _message)
        return;
    _message = std::move(message);
    emit statusChanged();
}

void MaskEditorController::setBackendForTesting(std::shared_ptr<SamBackend> backend)
{
    _backend = std::move(backend);
    emit statusChanged();
}

// ---- the mask settings section ---------------------------------------------------------------

QCoro::Task<void> MaskEditorController::changePurposeTo(MaskPurpose purpose)
{
    QPointer<MaskEditorController> self(this);
    if (purpose == _settings.purpose || generating() || !_session)
        co_return;
    MaskSettings next = MaskSettings::defaultsFor(purpose);
    next.madeFor = _settings.madeFor;
    if (_maskCount > 0 && next.madeFor && *next.madeFor != purpose) {
        const QString made = *next.madeFor == MaskPurpose::Keep ? u"keep subject only"_s : u"remove objects"_s;
        bool confirmed = false;
        const QString title = editorText(u"mask_editor_change_purpose_title"_s);
        const QString message = editorText(u"mask_editor_change_purpose_message"_s, {{u"purpose"_s, made}});
        const QString action = editorText(u"mask_editor_change_purpose_action"_s);
        auto asking = _questions->confirm(title, message, action);
        confirmed = co_await std::move(asking);
        if (!self || _closed || !confirmed || generating())
            co_return;
        const QString project = _session->projectDir();
        if (!TrainingMaskService::clear(project))
            LogManager::instance().warning(u"mask editor: could not delete every working mask of "_s + project);
        if (!MaskGeneration::clearCache(project))
            LogManager::instance().warning(u"mask editor: could not delete the mask cache of "_s + project);
        refreshReview();
        next.madeFor.reset();
        refreshMaskCount();
    }
    applySettings(next);
    auto loading = loadFrame();
    co_await std::move(loading);
}

void MaskEditorController::changePurpose(bool keep)
{
    QCoro::connect(changePurposeTo(keep ? MaskPurpose::Keep : MaskPurpose::Remove), this, [] {});
}

void MaskEditorController::setPreprocessing(bool on)
{
    if (generating() || !_preprocessingAllowed)
        return;
    applySettings(_settings.copyWith(std::nullopt, on));
}

void MaskEditorController::setModeling(bool on)
{
    if (generating())
        return;
    applySettings(_settings.copyWith(std::nullopt, std::nullopt, on));
}


// ---- preparation ------------------------------------------------------------------------------

void MaskEditorController::setPhase(Phase phase, std::optional<QString> error)
{
    _phase = phase;
    _error = std::move(error);
    emit phaseChanged();
    emit installChanged();
}

QCoro::Task<void> MaskEditorController::prepare()
{
    QPointer<MaskEditorController> self(this);
    const bool installed = _engine->isInstalled();
    if (!self || _closed)
        co_return;
    if (!installed) {
        setPhase(Phase::NeedInstall);
        co_return;
    }
    auto starting = start();
    co_await std::move(starting);
}

QCoro::Task<void> MaskEditorController::start()
{
    QPointer<MaskEditorController> self(this);
    setPhase(Phase::Starting);
    QString failure;
    bool failed = false;
    try {
        auto ensuring = _engine->ensureStarted();
        std::shared_ptr<SamClient> client = co_await std::move(ensuring);
        if (!self || _closed)
            co_return;
        const std::shared_ptr<MaskEditorEngine> engine = _engine;
        _backend = std::make_shared<ClientSamBackend>(std::move(client), [engine] { return engine->ensureStarted(); });
        const std::optional<SamServerInfo> info = _engine->serverInfo();
        if (!info) {
            _gpuLabel.clear();
            _gpuWarning = false;
        } else if (info->usesGpu()) {
            _gpuLabel = info->gpu.value_or(info->device);
            _gpuWarning = false;
        } else {
            _gpuLabel = editorText(u"mask_editor_no_gpu_windows"_s);
            _gpuWarning = true;
        }
        if (_session)
            _session->setCanScan(info && info->canScan());
        setPhase(Phase::Ready);
        auto loading = loadFrame();
        co_await std::move(loading);
    } catch (const std::exception &error) {
        failed = true;
        failure = failureText(error);
    }
    if (failed && self && !_closed)
        setPhase(Phase::Failed, failure);
}

QCoro::Task<void> MaskEditorController::install()
{
    QPointer<MaskEditorController> self(this);
    auto cancel = std::make_shared<SamInstallCancel>();
    _installCancel = cancel;
    _installProgress.reset();
    _installJob.begin();
    _installJob.setProgress(-1.0);
    setPhase(Phase::Installing);
    std::optional<Phase> outcome;
    QString failure;
    try {
        auto stopping = _engine->stop();
        co_await std::move(stopping);
        SamInstallProgressCallback progress = [self](const SamInstallProgress &report) {
            if (!self || self->_closed)
                return;
            self->_installProgress = report;
            const bool known = report.phase == SamInstallPhase::Downloading && report.total > 0;
            self->_installJob.setProgress(known ? double(report.received) / double(report.total) : -1.0);
            emit self->installChanged();
        };
        auto installing = _engine->install(cancel, std::move(progress));
        co_await std::move(installing);
    } catch (const SamInstallCancelled &) {
        outcome = Phase::NeedInstall;
    } catch (const std::exception &error) {
        outcome = Phase::Failed;
        failure = failureText(error);
    }
    if (!self)
        co_return;
    _installCancel.reset();
    if (!outcome)
        _installJob.finish(JobOutcome::success());
    else if (*outcome == Phase::Failed)
        _installJob.finish(JobOutcome::failure(failure));
    else
        _installJob.finish(JobOutcome::failure({}, u"cancelled"_s));
    if (_closed)
        co_return;
    if (outcome) {
        setPhase(*outcome, outcome == Phase::Failed ? std::optional<QString>(failure) : std::nullopt);
        co_return;
    }
    auto starting = start();
    co_await std::move(starting);
}

void MaskEditorController::tryAgain()
{
    if (_phase == Phase::Failed)
        QCoro::connect(prepare(), this, [] {});
}

void MaskEditorController::download()
{
    if (_phase == Phase::NeedInstall)
        QCoro::connect(install(), this, [] {});
}

void MaskEditorController::cancelInstall()
{
    if (_installCancel)
        _installCancel->cancel();
}

// ---- prompts ----------------------------------------------------------------------------------

void MaskEditorController::addPoint(const QPointF &point, bool positive)
{
    if (!_session || generating())
        return;
    if (!hasDraft())
        startDraft();
    _session->addPoint(point, positive);
    emit draftChanged();
    predictSelected();
}

void MaskEditorController::drawBox(const QRectF &rect)
{
    if (!_session || generating())
        return;
    const MaskRect box = MaskRect{rect.left(), rect.top(), rect.right(), rect.bottom()}.normalized();
    if (box.width() < 4 || box.height() < 4)
        return;
    targetForShape();
    if (_session->setBox(box))
        predictSelected();
    emit draftChanged();
}

void MaskEditorController::drawRect(const QRectF &rect)
{
    if (!_session || generating())
        return;
    _session->addRect(MaskRect{rect.left(), rect.top(), rect.right(), rect.bottom()}.normalized());
}

void MaskEditorController::drawPolygon(const QVariantList &points)
{
    MaskPolygon polygon;
    for (const QVariant &point : points)
        polygon.append(point.toPointF());
    onPolygon(polygon);
}

void MaskEditorController::onPolygon(const MaskPolygon &points)
{
    if (!_session || generating())
        return;
    if (_tool == Tool::FixedPolygon) {
        _session->addPolygon(points);
        return;
    }
    if (!MaskEditorSession::isUsablePolygon(points))
        return;
    targetForShape();
    if (_session->setPolygon(points))
        predictSelected();
    emit draftChanged();
}

bool MaskEditorController::draftHasShape() const
{
    if (!hasDraft())
        return false;
    const FramePrompt *prompt =
        _session->objectById(*_draftId)->promptAt(_session->currentSequence().seq, _session->frameIndex());
    return prompt && (prompt->box || prompt->polygon);
}

void MaskEditorController::startDraft()
{
    commitDraft();
    if (!_session->selectedObject().isEmpty())
        _session->addObject();
    _draftId = _session->selectedObjectId();
    _editing = false;
    emit draftChanged();
}

void MaskEditorController::targetForShape()
{
    if (!hasDraft() || (!_editing && draftHasShape()))
        startDraft();
}

void MaskEditorController::commitDraft()
{
    if (hasDraft() && !_editing && _session->objects().size() > 1 && _session->objectById(*_draftId)->isEmpty())
        _session->removeObject(*_draftId);
    const bool had = _draftId.has_value() || _editing;
    _draftId.reset();
    _editing = false;
    if (had)
        emit draftChanged();
}

void MaskEditorController::pickObject(int id)
{
    if (!_session || generating() || !_session->objectById(id))
        return;
    if (_editing && hasDraft() && *_draftId == id) {
        commitDraft();
        emit sessionChanged();
        return;
    }
    commitDraft();
    _session->selectObject(id);
    _draftId = id;
    _editing = true;
    emit draftChanged();
    emit sessionChanged();
}

void MaskEditorController::add()
{
    if (!hasDraft())
        return;
    const QString name = _session->objectById(*_draftId)->label();
    const bool editing = _editing;
    commitDraft();
    setMessage(editorText(editing ? u"mask_editor_finished_editing"_s : u"mask_editor_object_added"_s, {{u"name"_s, name}}));
    emit sessionChanged();
}

void MaskEditorController::cancelDraft()
{
    if (!hasDraft())
        return;
    const int id = *_draftId;
    _draftId.reset();
    _editing = false;
    _session->removeObject(id);
    _message.reset();
    emit draftChanged();
    emit statusChanged();
    QCoro::connect(loadFrame(), this, [] {});
}

void MaskEditorController::removeObject(int id)
{
    if (!_session || generating() || !_session->objectById(id))
        return;
    if (_draftId && *_draftId == id) {
        _draftId.reset();
        _editing = false;
        emit draftChanged();
    }
    _session->removeObject(id);
    QCoro::connect(loadFrame(), this, [] {});
}

void MaskEditorController::toggleHidden(int id)
{
    const MaskObject *object = _session ? _session->objectById(id) : nullptr;
    if (!object || generating())
        return;
    _session->setHidden(id, !object->hidden);
    QCoro::connect(loadFrame(), this, [] {});
}

void MaskEditorController::removeFixedRect(int index)
{
    if (_session && !generating())
        _session->removeRect(index);
}

void MaskEditorController::removeFixedPolygon(int index)
{
    if (_session && !generating())
        _session->removePolygon(index);
}

bool MaskEditorController::undo()
{
    if (!_session || generating())
        return false;
    if (_polygonDraftVertices > 0) {
        emit polygonDraftUndoRequested();
        return true;
    }
    if (!_session->undo())
        return false;
    const int removed = _session->removeEmptyObjects(draftId());
    if (removed == 0) {
        predictSelected();
    } else {
        for (auto it = _previews.begin(); it != _previews.end();) {
            if (_session->objectById(it.key()) == nullptr) {
                _previewOrder.removeAll(it.key());
                it = _previews.erase(it);
            } else {
                ++it;
            }
        }
        emit frameChanged();
    }
    emit draftChanged();
    return true;
}

void MaskEditorController::clearFrame()
{
    if (!_session || generating())
        return;
    const bool removedMarks = _session->clearFrame();
    _draftId.reset();
    _editing = false;
    _session->removeEmptyObjects();
    _previews.clear();
    _previewOrder.clear();
    QString text = editorText(removedMarks ? u"mask_editor_cleared_frame"_s : u"mask_editor_nothing_marked_frame"_s);
    if (_workingMask)
        text += u' ' + editorText(u"mask_editor_orange_is_created_mask"_s);
    emit draftChanged();
    emit frameChanged();
    setMessage(text);
}

void MaskEditorController::predictSelected()
{
    if (_session)
        QCoro::connect(predict(_session->selectedObjectId()), this, [] {});
}

QString MaskEditorController::previewDir()
{
    if (_previewDir.isEmpty())
        _previewDir = QDir::tempPath() + u"/zorv_sam_preview"_s;
    QDir().mkpath(_previewDir);
    return _previewDir;
}

QCoro::Task<void> MaskEditorController::predict(int objectId, std::optional<int> load)
{
    QPointer<MaskEditorController> self(this);
    const int loadNumber = load.value_or(_loadCounter);
    if (!_backend || !_session || !_frameReady)
        co_return;
    const MaskObject *object = _session->objectById(objectId);
    if (!object)
        co_return;
    const int frame = _session->frameIndex();
    const FramePrompt *prompt = object->promptAt(_session->currentSequence().seq, frame);
    if (!prompt || prompt->isEmpty()) {
        if (_previews.remove(objectId) > 0) {
            _previewOrder.removeAll(objectId);
            emit frameChanged();
        }
        co_return;
    }
    const QString name = object->label();
    const QString path = previewDir() + u"/obj"_s + QString::number(objectId) + u".png"_s;
    const SamPrompt samPrompt = prompt->toSamPrompt(frame);
    std::shared_ptr<SamBackend> backend = _backend;
    QString failure;
    bool failed = false;
    SamPrediction prediction;
    QByteArray bytes;
    try {
        auto predicting = backend->predict(objectId, path, samPrompt);
        prediction = co_await std::move(predicting);
        QFile file(prediction.preview.isEmpty() ? path : prediction.preview);
        if (!file.open(QIODevice::ReadOnly))
            throw SamServerException(u"cannot read the preview "_s + file.fileName());
        bytes = file.readAll();
    } catch (const std::exception &error) {
        failed = true;
        failure = failureText(error);
    }
    if (!self || _closed)
        co_return;
    if (failed) {
        setMessage(editorText(u"mask_editor_segmentation_failed"_s, {{u"error"_s, failure}}));
        co_return;
    }
    if (loadNumber != _loadCounter || !_session)
        co_return;
    // The prompt may have gone meanwhile (undo, clear frame, removal): its preview would show a
    // mask nothing asks for any more.
    const MaskObject *now = _session->objectById(objectId);
    const FramePrompt *still = now ? now->promptAt(_session->currentSequence().seq, frame) : nullptr;
    if (!still || still->isEmpty() || _session->frameIndex() != frame)
        co_return;
    if (!_previews.contains(objectId))
        _previewOrder.append(objectId);
    _previews.insert(objectId, bytes);
    emit frameChanged();
    setMessage(editorText(u"mask_editor_predict_status"_s, {{u"name"_s, name},
                                                           {u"coverage"_s, twoDecimals(prediction.coverage * 100.0)},
                                                           {u"score"_s, qRound(prediction.score * 100.0)}}));
}

QCoro::Task<void> MaskEditorController::loadFrame()
{
    QPointer<MaskEditorController> self(this);
    if (!_session)
        co_return;
    const int load = ++_loadCounter;
    const QString path = _session->framePath();
    _imageSize = TrainingMaskService::readImageSize(path);
    _orientation = ImageOrientation::read(path);
    _frameReady = false;
    _previews.clear();
    _previewOrder.clear();
    _workingMask.reset();
    if (const std::optional<QString> mask = MaskGeneration::existingMask(_session->projectDir(), _session->currentSequence(), path)) {
        QFile file(*mask);
        if (file.open(QIODevice::ReadOnly))
            _workingMask = file.readAll();
    }
    _message.reset();
    emit frameChanged();
    emit statusChanged();
    if (!_backend)
        co_return;
    std::shared_ptr<SamBackend> backend = _backend;
    QString failure;
    bool failed = false;
    QSize size;
    try {
        auto sending = backend->setImage(path);
        size = co_await std::move(sending);
    } catch (const std::exception &error) {
        failed = true;
        failure = failureText(error);
    }
    if (failed) {
        LogManager::instance().warning(u"SAM set_image failed ("_s + QFileInfo(path).fileName() + u"): "_s + failure);
        if (self && !_closed && load == _loadCounter)
            setMessage(editorText(u"mask_editor_image_load_failed"_s, {{u"error"_s, failure}}));
        co_return;
    }
    if (!self || _closed || load != _loadCounter || !_session)
        co_return;
    _imageSize = size;
    _frameReady = true;
    emit frameChanged();
    emit statusChanged();
    QList<int> marked;
    for (const MaskObject &object : _session->objects()) {
        const FramePrompt *prompt = object.promptAt(_session->currentSequence().seq, _session->frameIndex());
        if (prompt && !prompt->isEmpty())
            marked.append(object.id);
    }
    for (int id : marked) {
        auto predicting = predict(id, load);
        co_await std::move(predicting);
        if (!self || _closed || load != _loadCounter)
            co_return;
    }
}

// ---- moves ------------------------------------------------------------------------------------

QCoro::Task<void> MaskEditorController::moveToFrame(int index)
{
    if (!_session || generating())
        co_return;
    commitDraft();
    _session->selectFrame(index);
    refreshFrameRows();
    emit scrollToFrameRequested(_session->frameIndex());
    auto loading = loadFrame();
    co_await std::move(loading);
}

QCoro::Task<void> MaskEditorController::moveToSequence(int index)
{
    if (!_session || generating())
        co_return;
    commitDraft();
    _session->selectSequence(index);
    refreshReview();
    emit scrollToFrameRequested(0);
    auto loading = loadFrame();
    co_await std::move(loading);
}

void MaskEditorController::goToFrame(int index)
{
    QCoro::connect(moveToFrame(index), this, [] {});
}

void MaskEditorController::goToSequence(int index)
{
    QCoro::connect(moveToSequence(index), this, [] {});
}

void MaskEditorController::goToCheckFrame(int direction)
{
    if (!_session || generating())
        return;
    QList<int> sorted(_framesToCheck.begin(), _framesToCheck.end());
    std::sort(sorted.begin(), sorted.end());
    const int current = _session->frameIndex();
    std::optional<int> target;
    if (direction < 0) {
        for (int frame : sorted) {
            if (frame < current)
                target = frame;
        }
    } else {
        for (int frame : sorted) {
            if (frame > current) {
                target = frame;
                break;
            }
        }
    }
    if (target)
        goToFrame(*target);
}

void MaskEditorController::setPolygonDraftVertices(int count)
{
    _polygonDraftVertices = std::max(0, count);
}

double MaskEditorController::scrollFor(int index, double current, double visibleHeight, double maxOffset)
{
    const double top = double(index) * kFrameRowHeight;
    if (top >= current && top + kFrameRowHeight <= current + visibleHeight)
        return current;
    return std::clamp(top - visibleHeight / 2.0, 0.0, std::max(0.0, maxOffset));
}

bool MaskEditorController::handleKey(int key, int modifiers, bool isAutoRepeat)
{
    if (_phase != Phase::Ready || generating() || !_session)
        return false;
    const bool polygonDraft = _polygonDraftVertices > 0;
    const bool draft = hasDraft();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && polygonDraft && !isAutoRepeat) {
        emit polygonDraftCloseRequested();
        return true;
    }
    if (key == Qt::Key_Escape && polygonDraft && !isAutoRepeat) {
        emit polygonDraftCancelRequested();
        return true;
    }
    if (key == Qt::Key_Backspace && polygonDraft) {
        emit polygonDraftUndoRequested();
        return true;
    }
    if (enter && draft && !isAutoRepeat) {
        add();
        return true;
    }
    if (key == Qt::Key_Escape && draft && !isAutoRepeat) {
        if (_editing)
            add();
        else
            cancelDraft();
        return true;
    }
    if (key == Qt::Key_Right || key == Qt::Key_Down) {
        goToFrame(_session->frameIndex() + 1);
        return true;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Up) {
        goToFrame(_session->frameIndex() - 1);
        return true;
    }
    if (key == Qt::Key_Z && (modifiers & Qt::ControlModifier)) {
        undo();
        return true;
    }
    if (key == Qt::Key_Delete) {
        clearFrame();
        return true;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_5 && !isAutoRepeat && !(modifiers & Qt::KeypadModifier)) {
        static constexpr Tool tools[] = {Tool::Points, Tool::Box, Tool::Polygon, Tool::Rect, Tool::FixedPolygon};
        setTool(tools[key - Qt::Key_1]);
        return true;
    }
    return false;
}

// ---- saving and closing -----------------------------------------------------------------------

void MaskEditorController::onSessionChanged()
{
    saveSoon();
    emit sessionChanged();
    refreshFrameRows();
    emit draftChanged();
}

void MaskEditorController::saveSoon()
{
    if (!_closed)
        _saveTimer.start();
}

QCoro::Task<void> MaskEditorController::savePrompts()
{
    QPointer<MaskEditorController> self(this);
    if (!_session)
        co_return;
    auto saving = _session->save();
    const MaskPromptsSaveResult result = co_await std::move(saving);
    if (!result.ok)
        LogManager::instance().warning(u"mask prompts not saved: "_s + result.error);
    if (!self)
        co_return;
    if (!result.ok && !_closed)
        setMessage(editorText(u"mask_editor_prompts_not_saved"_s, {{u"error"_s, result.error}}));
    emit promptsSaved(result.ok, result.error);
}

QCoro::Task<bool> MaskEditorController::close()
{
    QPointer<MaskEditorController> self(this);
    if (generating() || _closing || _closed)
        co_return false;
    _closing = true;
    _saveTimer.stop();
    auto saving = savePrompts();
    co_await std::move(saving);
    if (!self)
        co_return false;
    QCoro::connect(_engine->stop(), QCoreApplication::instance(), [] {});
    _closed = true;
    _closing = false;
    emit closeRequested(_changed);
    co_return true;
}

void MaskEditorController::done()
{
    QCoro::connect(close(), this, [](bool) {});
}

void MaskEditorController::dispose()
{
    if (_session)
        disconnect(_session, nullptr, this, nullptr);
    _saveTimer.stop();
    if (_installCancel)
        _installCancel->cancel();
    if (_findBar)
        _findBar->close();
    _closed = true;
}

// ---- the frame list ---------------------------------------------------------------------------

int MaskFrameListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MaskFrameListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size())
        return {};
    const MaskFrameRow &row = _rows.at(index.row());
    switch (role) {
    case NumberRole: return index.row() + 1;
    case NameRole: return row.name;
    case CheckRole: return row.check;
    case CurrentRole: return row.current;
    case HasCoverageRole: return row.coverage.has_value();
    case CoverageFillRole: return row.coverage ? std::clamp(*row.coverage / 0.3, 0.04, 1.0) : 0.0;
    case CoverageTipRole: return row.coverageTip;
    case MarkedRole: return row.marked;
    case MarkTipRole: return row.markTip;
    default: return {};
    }
}

QHash<int, QByteArray> MaskFrameListModel::roleNames() const
{
    return {{NumberRole, "number"},           {NameRole, "name"},
            {CheckRole, "check"},             {CurrentRole, "current"},
            {HasCoverageRole, "hasCoverage"}, {CoverageFillRole, "coverageFill"},
            {CoverageTipRole, "coverageTip"}, {MarkedRole, "marked"},
            {MarkTipRole, "markTip"}};
}

void MaskFrameListModel::setRows(const QString &sequence, QList<MaskFrameRow> rows)
{
    if (_sequence != sequence || rows.size() != _rows.size()) {
        beginResetModel();
        _sequence = sequence;
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    // Runs of changed rows, one notice each: a frame move changes two rows, a review all of them.
    for (qsizetype i = 0; i < _rows.size();) {
        if (_rows.at(i) == rows.at(i)) {
            ++i;
            continue;
        }
        const qsizetype first = i;
        while (i < _rows.size() && !(_rows.at(i) == rows.at(i))) {
            _rows[i] = std::move(rows[i]);
            ++i;
        }
        emit dataChanged(index(int(first)), index(int(i - 1)));
    }
}

} // namespace zorv
