/*
 * Holds the mask settings in memory for the side panel and carries changes to the session, the
 * settings file and the current frame. The purpose and both switches go through applySettings(),
 * which updates the copy, the session and the file, then signals. A purpose change may first have
 * to delete the working masks, so it is a coroutine that waits for an answer and then checks again
 * that the editor is still there. Without a session, purpose changes and counting do nothing.
 */
#include "masks/mask_usage_controller.h"

#include "core/job_state.h"
#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_editor_host.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_frame_list_controller.h"
#include "masks/mask_generation.h"
#include "masks/training_mask_service.h"
#include "ui/choice_dialog.h"

#include <QFileInfo>

namespace zorv {

using namespace Qt::StringLiterals;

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
    // An answer without a value converts to false, so it counts as a refusal.
    const QVariant answer = co_await std::move(asking);
    co_return answer.toBool();
}

MaskUsageController::MaskUsageController(Parts parts, MaskSettings settings, bool preprocessingAllowed, QObject *parent)
    : QObject(parent)
    , _parts(parts)
    , _preprocessingAllowed(preprocessingAllowed)
    , _settings(settings)
{
}

MaskUsageController::~MaskUsageController() = default;

bool MaskUsageController::generating() const
{
    return _parts.generation->running();
}

QString MaskUsageController::purposeLine() const
{
    return t(keepPurpose() ? u"mask_editor_header_keep"_s : u"mask_editor_header_remove"_s);
}

// The new settings are stored first because keepPurpose() reads them for the session. Without a
// session nothing is written to disk; a failed write is logged and the values in memory stay.
void MaskUsageController::applySettings(const MaskSettings &settings)
{
    _settings = settings;
    MaskEditorSession *session = _parts.editor->session();
    if (session)
        session->setKeep(keepPurpose());
    _changed = true;
    QString error;
    if (session && !settings.save(session->projectDir(), &error))
        LogManager::instance().warning(u"mask settings: could not write "_s + MaskSettings::path(session->projectDir()) + u": "_s + error);
    emit settingsChanged();
}

void MaskUsageController::refreshMaskCount()
{
    const MaskEditorSession *session = _parts.editor->session();
    if (!session)
        return;
    const QString project = session->projectDir();
    _maskCount = TrainingMaskService::countImported(project);
    // MaskSettings::load() gives alignment use off when there is no file; if the project has no
    // masks either, this turns it on for remove.
    if (_maskCount == 0 && !QFileInfo::exists(MaskSettings::path(project)))
        _settings = MaskSettings::defaultsFor(_settings.purpose);
    emit settingsChanged();
}

void MaskUsageController::setChanged()
{
    if (_changed)
        return;
    _changed = true;
    emit settingsChanged();
}

QCoro::Task<void> MaskUsageController::changePurposeTo(MaskPurpose purpose)
{
    QPointer<MaskUsageController> self(this);
    const MaskEditorSession *session = _parts.editor->session();
    if (purpose == _settings.purpose || generating() || !session)
        co_return;
    const QString project = session->projectDir();
    MaskSettings next = MaskSettings::defaultsFor(purpose);
    next.madeFor = _settings.madeFor;
    // With madeFor unset or equal to the new purpose, the masks stay and no question is asked.
    // Masks made for keep lead to the question on a switch to remove, and the reverse.
    if (_maskCount > 0 && next.madeFor && *next.madeFor != purpose) {
        const QString made = *next.madeFor == MaskPurpose::Keep ? u"keep subject only"_s : u"remove objects"_s;
        const QString title = t(u"mask_editor_change_purpose_title"_s);
        const QString message = t(u"mask_editor_change_purpose_message"_s, {{u"purpose"_s, made}});
        const QString action = t(u"mask_editor_change_purpose_action"_s);
        auto asking = _parts.questions->confirm(title, message, action);
        const bool confirmed = co_await std::move(asking);
        // The editor may have closed or a generation started while the question was open, so the
        // conditions are tested again. self comes first because the other tests read members.
        if (!self || !_parts.editor->isOpen() || !confirmed || generating() || !_parts.editor->session())
            co_return;
        if (!TrainingMaskService::clear(project))
            LogManager::instance().warning(u"mask editor: could not delete every working mask of "_s + project);
        if (!MaskGeneration::clearCache(project))
            LogManager::instance().warning(u"mask editor: could not delete the mask cache of "_s + project);
        _parts.frames->refreshReview();
        next.madeFor.reset();
        // This may reset _settings to defaults, but applySettings() below replaces them with next,
        // a local copy that is not affected.
        refreshMaskCount();
    }
    applySettings(next);
    // Comes after applySettings(), so the session already has the new keep flag when the frame
    // loads.
    auto loading = _parts.frame->loadFrame();
    co_await std::move(loading);
}

// Does not wait for the change: the question may still be open when this returns.
void MaskUsageController::changePurpose(bool keep)
{
    QCoro::connect(changePurposeTo(keep ? MaskPurpose::Keep : MaskPurpose::Remove), this, [] {});
}

// Where preprocessing is not allowed, the stored value stays as it was given, although
// preprocessing() reports false.
void MaskUsageController::setPreprocessing(bool on)
{
    if (generating() || !_preprocessingAllowed)
        return;
    applySettings(_settings.copyWith(std::nullopt, on));
}

void MaskUsageController::setModeling(bool on)
{
    if (generating())
        return;
    applySettings(_settings.copyWith(std::nullopt, std::nullopt, on));
}

} // namespace zorv
