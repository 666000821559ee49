/*
 * Runs the modal editor from start to end inside one coroutine: it finds the session, builds the
 * controller over it, opens it, and waits for the QML dialog's action. The coroutine's frame owns
 * session and controller, so both live as long as the dialog is awaited.
 */
#include "masks/mask_editor_dialog.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_util.h"

#include <QQmlEngine>

namespace zorv {

using namespace Qt::StringLiterals;

QCoro::Task<bool> MaskEditorDialog::show(QQuickItem *context, bool preprocessingAllowed,
                                         std::optional<QString> legacyMaskMode, QString projectDir, bool wrap,
                                         ChoiceDialogService *dialogs, std::shared_ptr<MaskEditorEngine> engine, std::function<std::optional<RunningModelingProject>()> runningProject,
                                         MaskEditorOperations::FolderPicker pickFolder)
{
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(projectDir, wrap);
    if (!session) {
        auto alerting = DialogUtil::showAlertDialog(context, t(u"mask_editor_title"_s), t(u"mask_editor_no_input_images"_s));
        co_await std::move(alerting);
        co_return false;
    }
    session->loadSaved();
    const MaskSettings settings = MaskSettings::load(projectDir, legacyMaskMode);
    // The controller keeps a pointer to the session; declared after it, it is destroyed first.
    auto controller = std::make_unique<MaskEditorController>(session.get(), settings, preprocessingAllowed, std::move(engine),
                                                            dialogs, /*questions=*/nullptr, std::move(pickFolder));
    // QML gets the controller as a property and the session through it, but the unique_ptrs delete
    // them.
    QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(session.get(), QQmlEngine::CppOwnership);
    controller->setRunningProject(std::move(runningProject));
    // The context and the project lookup are set before open(), which starts asynchronous work.
    controller->operations()->setDialogContext(context);
    controller->open();
    const QVariantMap properties{{u"controller"_s, QVariant::fromValue(controller.get())}};
    QCoro::Task<QString> dialog = DialogUtil::runDialog(context, qmlScreenUrl(u"masks/MaskEditorDialog.qml"), properties);
    const QString action = co_await std::move(dialog);
    // An end other than "done" answers false, whatever was changed.
    const bool changed = action == u"done"_s && controller->usage()->changed();
    controller->dispose();
    co_return changed;
}

} // namespace zorv
