/*
 * Loads the session's current frame, has the server segment the objects marked on it and announces
 * each change through frameChanged. loadFrame() raises the load counter, resets the frame's state,
 * sends the image and then awaits predict() for one marked object after another. Both are
 * coroutines, and the session, the editor or the controller itself may change while they wait, so
 * they check again before they store a result. _previews and _previewOrder hold the same ids and
 * have to be changed together.
 */
#include "masks/mask_current_frame_controller.h"

#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_editor_host.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"
#include "masks/mask_prompts_controller.h"
#include "masks/mask_server_controller.h"
#include "masks/sam_client.h"
#include "masks/training_mask_service.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Base64 is plain ASCII, so fromLatin1() loses nothing.
QString previewDataUrl(const QByteArray &bytes)
{
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

} // namespace

MaskCurrentFrameController::MaskCurrentFrameController(MaskEditorHost *editor, QObject *parent)
    : QObject(parent)
    , _editor(editor)
{
}

MaskCurrentFrameController::~MaskCurrentFrameController() = default;

QVariantList MaskCurrentFrameController::overlays() const
{
    QVariantList out;
    // A QHash has no dependable order, so the list decides the order of the entries.
    for (int id : _previewOrder) {
        const auto it = _previews.constFind(id);
        if (it == _previews.constEnd())
            continue;
        out.append(QVariantMap{{u"id"_s, id},
                               {u"color"_s, MaskPromptsController::objectColor(id)},
                               {u"source"_s, previewDataUrl(*it)}});
    }
    return out;
}

QString MaskCurrentFrameController::workingMaskSource() const
{
    return _workingMask ? previewDataUrl(*_workingMask) : QString();
}

void MaskCurrentFrameController::setShowWorkingMask(bool show)
{
    if (show == _showWorkingMask)
        return;
    _showWorkingMask = show;
    emit frameChanged();
}

// Same order as overlays(), but with the raw bytes and a QColor, which spares the base64 text.
QVariantList MaskCurrentFrameController::canvasOverlays() const
{
    QVariantList out;
    for (int id : _previewOrder) {
        const auto it = _previews.constFind(id);
        if (it != _previews.constEnd())
            out.append(QVariantMap{{u"bytes"_s, *it}, {u"color"_s, QColor(MaskPromptsController::objectColor(id))}});
    }
    return out;
}

void MaskCurrentFrameController::dropPreviewsOfRemovedObjects()
{
    MaskEditorSession *session = _editor->session();
    if (!session)
        return;
    for (auto it = _previews.begin(); it != _previews.end();) {
        if (session->objectById(it.key()) == nullptr) {
            // Goes first because it.key() is unusable once erase() has run. erase() returns the
            // next entry, so only the other branch steps on.
            _previewOrder.removeAll(it.key());
            it = _previews.erase(it);
        } else {
            ++it;
        }
    }
    emit frameChanged();
}

void MaskCurrentFrameController::clearPreviews()
{
    _previews.clear();
    _previewOrder.clear();
    emit frameChanged();
}

QString MaskCurrentFrameController::previewDir()
{
    if (_previewDir.isEmpty())
        _previewDir = QDir::tempPath() + u"/zorv_sam_preview"_s;
    // Runs on each call, as the temp folder may have been cleaned in between; mkpath() accepts a
    // folder that already exists.
    QDir().mkpath(_previewDir);
    return _previewDir;
}

QCoro::Task<void> MaskCurrentFrameController::predict(int objectId, std::optional<int> load)
{
    QPointer<MaskCurrentFrameController> self(this);
    // Fixed before the first await. If it is 4 and the user moves on, loadFrame() makes the
    // counter 5 and the preview for 4 is dropped below.
    const int loadNumber = load.value_or(_loadCounter);
    MaskEditorSession *session = _editor->session();
    const std::shared_ptr<SamBackend> backend = _editor->backend();
    if (!backend || !session || !_frameReady)
        co_return;
    const QPointer<MaskEditorSession> sessionGuard(session);
    const MaskObject *object = session->objectById(objectId);
    if (!object)
        co_return;
    const int frame = session->frameIndex();
    const FramePrompt *prompt = object->promptAt(session->currentSequence().seq, frame);
    if (!prompt || prompt->isEmpty()) {
        // With no marks left there is nothing to predict: the old preview goes without asking the
        // server.
        if (_previews.remove(objectId) > 0) {
            _previewOrder.removeAll(objectId);
            emit frameChanged();
        }
        co_return;
    }
    // Label, path and prompt are copied now, since object and prompt point into the session and
    // may dangle after the await.
    const QString name = object->label();
    const QString path = previewDir() + u"/obj"_s + QString::number(objectId) + u".png"_s;
    const SamPrompt samPrompt = prompt->toSamPrompt(frame);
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
        failure = MaskServerController::failureText(error);
    }
    // self is tested first: _editor is a member and cannot be read once the controller is gone.
    if (!self || !_editor->isOpen())
        co_return;
    if (failed) {
        _editor->setMessage(t(u"mask_editor_segmentation_failed"_s, {{u"error"_s, failure}}));
        co_return;
    }
    if (loadNumber != _loadCounter || !sessionGuard)
        co_return;
    // The prompt may have gone meanwhile (undo, clear frame, removal): its preview would show a
    // mask nothing asks for any more.
    const MaskObject *now = session->objectById(objectId);
    const FramePrompt *still = now ? now->promptAt(session->currentSequence().seq, frame) : nullptr;
    if (!still || still->isEmpty() || session->frameIndex() != frame)
        co_return;
    // A repeated prediction keeps its place in the order, and its id is not listed twice.
    if (!_previews.contains(objectId))
        _previewOrder.append(objectId);
    _previews.insert(objectId, bytes);
    emit frameChanged();
    // Two decimals with a point, whatever the locale.
    _editor->setMessage(t(u"mask_editor_predict_status"_s, {{u"name"_s, name},
                                                           {u"coverage"_s, QString::number(prediction.coverage * 100.0, 'f', 2)},
                                                           {u"score"_s, qRound(prediction.score * 100.0)}}));
}

QCoro::Task<void> MaskCurrentFrameController::loadFrame()
{
    QPointer<MaskCurrentFrameController> self(this);
    MaskEditorSession *session = _editor->session();
    if (!session)
        co_return;
    const QPointer<MaskEditorSession> sessionGuard(session);
    // From here on, loads and predictions still waiting under an earlier number are out of date.
    const int load = ++_loadCounter;
    const QString path = session->framePath();
    _imageSize = TrainingMaskService::readImageSize(path);
    _orientation = ImageOrientation::read(path);
    // Keeps predict() from asking about an image the server has not taken yet.
    _frameReady = false;
    _previews.clear();
    _previewOrder.clear();
    _workingMask.reset();
    if (const std::optional<QString> mask = MaskGeneration::existingMask(session->projectDir(), session->currentSequence(), path)) {
        QFile file(*mask);
        if (file.open(QIODevice::ReadOnly))
            _workingMask = file.readAll();
    }
    _editor->setMessage(std::nullopt);
    // Emitted before the server is asked, so the picture and its stored mask can show at once,
    // even with no backend.
    emit frameChanged();
    const std::shared_ptr<SamBackend> backend = _editor->backend();
    if (!backend)
        co_return;
    QString failure;
    bool failed = false;
    QSize size;
    try {
        auto sending = backend->setImage(path);
        size = co_await std::move(sending);
    } catch (const std::exception &error) {
        failed = true;
        failure = MaskServerController::failureText(error);
    }
    if (failed) {
        // Logged for an outdated load too: path and failure live in the coroutine's frame, so this
        // needs no live controller. The status line is touched for the current load only.
        LogManager::instance().warning(u"SAM set_image failed ("_s + QFileInfo(path).fileName() + u"): "_s + failure);
        if (self && _editor->isOpen() && load == _loadCounter)
            _editor->setMessage(t(u"mask_editor_image_load_failed"_s, {{u"error"_s, failure}}));
        co_return;
    }
    if (!self || !_editor->isOpen() || load != _loadCounter || !sessionGuard)
        co_return;
    // The size the server reports replaces the one read from the file.
    _imageSize = size;
    _frameReady = true;
    emit frameChanged();
    // The ids are collected first: the session's objects may change during the awaits below, which
    // would break a loop running over them.
    QList<int> marked;
    for (const MaskObject &object : session->objects()) {
        const FramePrompt *prompt = object.promptAt(session->currentSequence().seq, session->frameIndex());
        if (prompt && !prompt->isEmpty())
            marked.append(object.id);
    }
    for (int id : marked) {
        // One request at a time. load ties each to this run, and the test after it ends the loop
        // once a newer load has taken over.
        auto predicting = predict(id, load);
        co_await std::move(predicting);
        if (!self || !_editor->isOpen() || load != _loadCounter)
            co_return;
    }
}

} // namespace zorv
