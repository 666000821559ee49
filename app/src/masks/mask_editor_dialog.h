#pragma once

#include "masks/mask_editor_controller.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QQuickItem;

namespace zorv {

// The modal mask editor over one project.
struct MaskEditorDialog {
    // Finds the project's image sequences (an alert and false when there is none), restores the
    // saved prompts and the mask settings, and shows the editor over `context` until Done. Answers
    // whether mask settings or masks changed. `legacyMaskMode` is the training settings' old
    // "--mask-mode" value, read only when the project has no mask settings file; `wrap` marks
    // equirectangular frames whose left and right edges meet.
    // `dialogs` shows the editor's questions (none: nothing is asked, the answer is no).
    // `runningProject` names the project of the modeling job running now (none when idle);
    // `pickFolder` picks the folder of an import (empty: the studio's folder dialog). Without an
    // `engine` the editor has no segmentation runtime.
    static QCoro::Task<bool> show(QQuickItem *context, bool preprocessingAllowed, std::optional<QString> legacyMaskMode,
                                  QString projectDir, bool wrap, ChoiceDialogService *dialogs,
                                  std::shared_ptr<MaskEditorEngine> engine = {},
                                  std::function<std::optional<RunningModelingProject>()> runningProject = {},
                                  MaskEditorOperations::FolderPicker pickFolder = {});
};

} // namespace zorv
