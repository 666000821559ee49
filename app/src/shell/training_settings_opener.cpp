#include "shell/training_settings_opener.h"

#include "core/logging.h"
#include "core/qml_screen.h"
#include "core/service_container.h"
#include "masks/mask_settings.h"
#include "masks/training_mask_service.h"
#include "shell/masks_wiring.h"
#include "shell/process_services.h"
#include "projects/project_controller.h"
#include "training/training_settings_dialog_controller.h"
#include "ui/dialog_host.h"

#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace zorv {

TrainingSettingsOpener &TrainingSettingsOpener::instance()
{
    static TrainingSettingsOpener opener;
    return opener;
}

TrainingSettingsOpener *TrainingSettingsOpener::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

namespace {

TrainingMaskInfo readTrainingMasks(const QString &projectPath, const std::optional<QString> &legacyMaskMode)
{
    const MaskSettings settings = MaskSettings::load(projectPath, legacyMaskMode);
    TrainingMaskInfo info;
    info.settingsFileExists = QFile::exists(MaskSettings::path(projectPath));
    info.keepPurpose = settings.purpose == MaskPurpose::Keep;
    info.preprocessing = settings.preprocessing;
    info.modeling = settings.modeling;
    return info;
}

// The open project's session and its masks, as the dialog asks for them.
class StudioTrainingDialogHost : public TrainingDialogHost
{
public:
    StudioTrainingDialogHost(ProjectController &session, QString projectPath, bool wrap)
        : _session(&session)
        , _projectPath(std::move(projectPath))
        , _wrap(wrap)
    {
    }

    void apply(const std::optional<QString> &id, const TrainingSettings &chosen) override
    {
        if (_session)
            _session->applyTraining(id, chosen);
    }
    void presetsChanged() override
    {
        if (_session)
            _session->notifyPresetsChanged();
    }
    TrainingMaskInfo readMasks(const QString &projectPath, const std::optional<QString> &legacyMaskMode) const override
    {
        return readTrainingMasks(projectPath, legacyMaskMode);
    }
    int countMasks(const QString &projectPath) const override { return TrainingMaskService::countImported(projectPath); }
    void openMaskEditor(bool allowPreprocessing, const std::optional<QString> &legacyMaskMode,
                        std::function<void()> done) override
    {
        openMaskEditorThen(_projectPath, allowPreprocessing, legacyMaskMode, _wrap, std::move(done));
    }
    void showInputsLocked() override
    {
        if (_session)
            _session->showInputsLocked();
    }

private:
    QPointer<ProjectController> _session;
    QString _projectPath;
    bool _wrap;
};

} // namespace

TrainingSettingsDialogController *TrainingSettingsOpener::makeController(ProjectController &project, SettingGroup group)
{
    const TrainingSettingsSchema *schema = project.loadTrainingSchema();
    TrainingPresetRepository *repository = project.loadPresetRepository();
    if (schema == nullptr || repository == nullptr)
        return nullptr;
    auto [presetId, settings] = project.currentTraining();
    const QString projectPath = project.projectPath();
    // An older project chose its masks through the engine's mask option: its mask settings file
    // is written now, before the mask boxes read it.
    MaskSettings::migrateLegacy(projectPath, settings.modelingValue(u"--mask-mode"_s));

    const bool is360 = project.is360Panorama();
    TrainingDialogContext context;
    context.projectPath = projectPath;
    context.is360V1 = is360 && !project.is360V2Pipeline();
    context.is360V2 = is360 && project.is360V2Pipeline();
    context.inputsLocked = project.inputsLocked();
    context.lidarPlyPath = project.lidarPlyPath();
    context.group = group;
    context.presetId = presetId;
    context.settings = settings;
    auto host = std::make_shared<StudioTrainingDialogHost>(project, projectPath, context.is360V2);
    const QStringList folders = is360 ? QStringList() : TrainingSettingsDialogController::inputSourceFolders(projectPath);
    return new TrainingSettingsDialogController(std::move(context), std::move(host), repository, *schema, folders);
}

bool TrainingSettingsOpener::open(const QString &groupName)
{
    auto *project = ServiceContainer::instance().find<ProjectController>();
    if (project == nullptr)
        return false;
    // The dialog already shown stays the one: it is modal and in front, so a second request can
    // only come from code, never from a tile under the barrier.
    if (_current)
        return true;
    const DialogHost &host = studioDialogHost();
    // Over the whole window, never in the overlay context: that is the screen that set it last (the
    // main screen under the project's page), which the page stack hides while a project shows.
    QQuickWindow *window = host.window();
    if (!window) {
        if (QQuickItem *context = host.overlayContext())
            window = context->window();
    }
    // The root view, the window's first item: it spans the window, and assistive tools read the
    // window through it (they pass over the content item's later children).
    QQuickItem *parent = nullptr;
    if (window && window->contentItem()) {
        const QList<QQuickItem *> items = window->contentItem()->childItems();
        parent = items.isEmpty() ? window->contentItem() : items.first();
    }
    QQmlEngine *engine = host.engine();
    if (!engine && host.overlayContext())
        engine = qmlEngine(host.overlayContext());
    if (!parent || !engine)
        return false;
    TrainingSettingsDialogController *controller =
        makeController(*project, settingGroupFromName(groupName).value_or(SettingGroup::Align));
    if (controller == nullptr)
        return false;
    QQmlComponent component(engine, qmlScreenUrl(u"training/TrainingSettingsDialog.qml"), QQmlComponent::PreferSynchronous);
    QObject *object = component.beginCreate(engine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (item) {
        component.setInitialProperties(item, {{u"controller"_s, QVariant::fromValue(controller)}});
        item->setVisible(false);
        item->setParentItem(parent);
    }
    if (object)
        component.completeCreate();
    // Shown once in place: assistive tools learn of a dialog as it shows, not as it is made.
    if (item && !component.isError())
        item->setVisible(true);
    if (!item || component.isError()) {
        qCWarning(lcShell) << "training settings dialog failed to load:" << component.errorString();
        delete object;
        delete controller;
        return false;
    }
    // Above every page of the root view; the popups it opens sit in the window's overlay, above it.
    item->setZ(1000);
    item->setParent(parent);
    item->forceActiveFocus();
    controller->setParent(item);
    _current = controller;
    connect(controller, &TrainingSettingsDialogController::closed, item, &QObject::deleteLater);
    // The dialog belongs to the project's session: it goes when the project closes.
    connect(project, &QObject::destroyed, item, &QObject::deleteLater);
    return true;
}

} // namespace zorv
