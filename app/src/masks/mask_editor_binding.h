#pragma once

#include "masks/mask_editor_controller.h"
#include "masks/mask_editor_operations.h"
#include "masks/mask_find_bar_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class ChoiceDialogService;

// Ties the side panel's operations and the find bar to one open editor: the editor's controller
// is the state they read and set, its panel hooks (generate, import, remove all, cancel, confirm)
// run the operations, and a generation that needs the detector raises the find bar's offer.
// Made as a child of the controller, so it goes with it. UI thread only.
class MaskEditorBinding : public QObject, public MaskEditorHost
{
    Q_OBJECT

public:
    // The folder name of another project whose modeling job runs; the shell sets it (the masks
    // cannot see the modeling queue). Unset: none is ever reported.
    using OtherModelingLookup = std::function<std::optional<QString>(const QString &projectDir)>;
    static void setOtherModelingLookup(OtherModelingLookup lookup);

    // Binds `controller`; `dialogs` null: the application's choice dialogs.
    static MaskEditorBinding *attach(MaskEditorController &controller, ChoiceDialogService *dialogs = nullptr);

    [[nodiscard]] MaskEditorOperations *operations() const { return _operations; }
    [[nodiscard]] MaskFindBarController *findBar() const { return _findBar; }

    // MaskEditorHost over the controller.
    [[nodiscard]] bool isOpen() const override;
    [[nodiscard]] MaskEditorSession *session() const override;
    [[nodiscard]] std::shared_ptr<SamBackend> backend() const override;
    [[nodiscard]] bool canDetect() const override;
    [[nodiscard]] bool canScan() const override;
    [[nodiscard]] MaskSettings settings() const override;
    void applySettings(const MaskSettings &settings) override;
    [[nodiscard]] int maskCount() const override;
    void refreshMaskCount() override;
    void refreshReview() override;
    void setChanged() override;
    void setSavedCount(std::optional<int> count) override;
    void setGeneration(std::shared_ptr<MaskGeneration> generation) override;
    [[nodiscard]] bool busy() const override;
    void setGenerationFeedback(std::optional<QString> status, bool failed) override;
    void setProgress(std::optional<double> progress) override;
    void setShowWorkingMask(bool show) override;
    QCoro::Task<void> loadFrame() override;
    [[nodiscard]] std::optional<QString> otherModeling() const override;
    [[nodiscard]] bool frameReady() const override;
    [[nodiscard]] int loadCounter() const override;
    void commitDraft() override;
    QCoro::Task<void> predict(int objectId, int load) override;
    void requestDetector() override;

private:
    explicit MaskEditorBinding(MaskEditorController &controller);

    QPointer<MaskEditorController> _controller;
    MaskEditorOperations *_operations = nullptr;
    MaskFindBarController *_findBar = nullptr;
};

// Where a screen of the editor finds the operations and the find bar bound to its controller:
// `MaskFindBar { controller: MaskEditorParts.findBarOf(editor) }`.
class MaskEditorParts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit MaskEditorParts(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    // Null when `controller` has no binding.
    Q_INVOKABLE static zorv::MaskFindBarController *findBarOf(zorv::MaskEditorController *controller);
    Q_INVOKABLE static zorv::MaskEditorOperations *operationsOf(zorv::MaskEditorController *controller);
};

} // namespace zorv
