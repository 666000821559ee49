#pragma once

#include "training/preset_manager_controller.h"
#include "training/preset_prompt.h"
#include "training/setting_catalog.h"
#include "training/training_preset_repository.h"
#include "training/training_settings_editor.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// What the mask boxes show about a project's mask settings.
struct TrainingMaskInfo {
    bool settingsFileExists = false;
    bool keepPurpose = false;  // the masks mark the subject to keep (else objects to remove)
    bool preprocessing = false;
    bool modeling = true;
};

// The open project as the dialog sees it.
struct TrainingDialogContext {
    QString projectPath;
    bool is360V1 = false;  // 360 project on the first (rig) pipeline
    bool is360V2 = false;  // 360 project on the second (equirectangular) pipeline
    bool inputsLocked = false;
    QString lidarPlyPath;
    SettingGroup group = SettingGroup::Align;  // the band brought to the top on opening
    std::optional<QString> presetId;           // the preset the settings in force came from
    TrainingSettings settings;                 // the settings in force
};

// What the dialog asks of the open project's session and of the masks, both above this folder;
// the opener implements it for one open project.
class TrainingDialogHost
{
public:
    virtual ~TrainingDialogHost() = default;

    // Not awaited; the project session orders its own writes.
    virtual void apply(const std::optional<QString> &presetId, const TrainingSettings &settings) = 0;
    virtual void presetsChanged() = 0;
    [[nodiscard]] virtual TrainingMaskInfo readMasks(const QString &projectPath,
                                                     const std::optional<QString> &legacyMaskMode) const = 0;
    // Run on a worker thread: it reads the disk only.
    [[nodiscard]] virtual int countMasks(const QString &projectPath) const = 0;
    // Opens the mask editor; `done` runs once it has closed.
    virtual void openMaskEditor(bool allowPreprocessing, const std::optional<QString> &legacyMaskMode,
                                std::function<void()> done) = 0;
    virtual void showInputsLocked() = 0;
};

// The rows of the settings pane: group bands, section heads and setting rows, flattened in
// display order. Each item is a map (role "entry"); "kind" is "band", "section", "row" or "empty".
// An update that keeps the same item keys only signals changed data, so the text field being
// typed in keeps its focus and cursor.
class TrainingSettingsPaneModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the training settings dialog")

public:
    enum Role { ItemRole = Qt::UserRole + 1, KindRole, KeyRole };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void update(QList<QVariantMap> items);
    [[nodiscard]] const QList<QVariantMap> &items() const { return _items; }
    [[nodiscard]] Q_INVOKABLE int indexOfKey(const QString &key) const;

private:
    QList<QVariantMap> _items;
};

// The training settings dialog: the preset picker and buttons, the settings pane over one
// editor, the mask boxes and the apply rules. Built by the opener for one open project; lives
// until `closed`.
class TrainingSettingsDialogController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through TrainingSettingsOpener")
    Q_PROPERTY(zorv::TrainingSettingsPaneModel *pane READ pane CONSTANT FINAL)
    Q_PROPERTY(QVariantList toc READ toc NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString presetName READ presetName NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool modified READ modified NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString modelLabel READ modelLabel NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged FINAL)
    Q_PROPERTY(QVariantList presetMenu READ presetMenu NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool changedOnly READ changedOnly WRITE setChangedOnly NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString changedSummary READ changedSummary NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString footerText READ footerText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool footerIsError READ footerIsError NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString activeSectionId READ activeSectionId WRITE setActiveSectionId NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString openingGroup READ openingGroup CONSTANT FINAL)
    Q_PROPERTY(QVariantMap alignMaskBox READ alignMaskBox NOTIFY stateChanged FINAL)
    Q_PROPERTY(QVariantMap maskBox READ maskBox NOTIFY stateChanged FINAL)
    Q_PROPERTY(zorv::PresetPrompt *prompt READ prompt CONSTANT FINAL)
    Q_PROPERTY(zorv::PresetManagerController *manager READ manager NOTIFY managerChanged FINAL)

public:
    TrainingSettingsDialogController(TrainingDialogContext context, std::shared_ptr<TrainingDialogHost> host,
                                     TrainingPresetRepository *repository, TrainingSettingsSchema schema,
                                     QStringList sourceFolders, QObject *parent = nullptr);

    // Names of the sub-folders of "<project>/colmap/input", sorted by their trailing number (none
    // counts as 1073741824), equal numbers by plain text order.
    [[nodiscard]] static QStringList inputSourceFolders(const QString &projectPath);

    [[nodiscard]] TrainingSettingsEditor *editor() const { return _editor; }
    [[nodiscard]] TrainingSettingsPaneModel *pane() const { return _pane; }
    [[nodiscard]] PresetPrompt *prompt() const { return _prompt; }
    [[nodiscard]] PresetManagerController *manager() const { return _manager; }
    [[nodiscard]] const std::optional<QString> &presetId() const { return _presetId; }
    [[nodiscard]] int maskCount() const { return _maskCount; }

    [[nodiscard]] QVariantList toc();
    [[nodiscard]] QString presetName() const;
    [[nodiscard]] bool modified();
    [[nodiscard]] QString modelLabel() const;
    [[nodiscard]] bool canSave();
    [[nodiscard]] QVariantList presetMenu() const;
    [[nodiscard]] QString query() const { return _editor->query(); }
    void setQuery(const QString &query) { _editor->setQuery(query); }
    [[nodiscard]] bool changedOnly() const { return _editor->changedOnly(); }
    void setChangedOnly(bool on) { _editor->setChangedOnly(on); }
    [[nodiscard]] QString changedSummary();
    [[nodiscard]] QString footerText();
    [[nodiscard]] bool footerIsError() const { return !_applyError.isEmpty(); }
    [[nodiscard]] QString activeSectionId() const { return _activeSectionId; }
    void setActiveSectionId(const QString &id);
    [[nodiscard]] QString openingGroup() const { return settingGroupName(_context.group); }
    [[nodiscard]] QVariantMap alignMaskBox();
    [[nodiscard]] QVariantMap maskBox();

    // Rows are named by their group name and id, as the pane items carry them.
    Q_INVOKABLE void setValue(const QString &group, const QString &id, const QString &text);
    Q_INVOKABLE void resetRow(const QString &group, const QString &id);
    Q_INVOKABLE void pickPreset(const QString &id);
    Q_INVOKABLE void save();
    Q_INVOKABLE void saveAs();
    Q_INVOKABLE void manage();
    Q_INVOKABLE void apply();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openMasks();
    Q_INVOKABLE void refreshMaskCount();

signals:
    void stateChanged();
    void managerChanged();
    // The pane brings this section (or group band, "band:<group>") to its top.
    void scrollRequested(const QString &key, bool animate);
    // Emitted once; the screen closes and the opener disposes of the controller.
    void closed();

private:
    [[nodiscard]] std::optional<TrainingPreset> currentPreset() const;
    [[nodiscard]] std::optional<SettingRow> findRow(const QString &group, const QString &id);
    [[nodiscard]] std::optional<QString> legacyMaskMode();
    void onEditorChanged();
    void rebuildPane();
    void loadPreset(const TrainingPreset &preset);
    void showStoreError(const QString &message);
    void close();

    TrainingDialogContext _context;
    // Shared with a mask count still running on a worker thread after the dialog has gone.
    std::shared_ptr<TrainingDialogHost> _host;
    QPointer<TrainingPresetRepository> _repository;
    TrainingSettingsEditor *_editor = nullptr;
    TrainingSettingsPaneModel *_pane = nullptr;
    PresetPrompt *_prompt = nullptr;
    PresetManagerController *_manager = nullptr;
    std::optional<QString> _presetId;
    QString _statusText;
    QString _applyError;
    QString _activeSectionId;
    int _maskCount = 0;
    bool _closed = false;
};

} // namespace zorv
