#pragma once

#include "masks/mask_settings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zorv {

class ChoiceDialogService;
class JobState;
class MaskEditorHost;
class MaskFrameHost;
class MaskFrameListController;

// The questions the editor itself asks.
class MaskEditorQuestions
{
public:
    virtual ~MaskEditorQuestions() = default;

    // Asks with a title, a message and the confirming action's text; true when confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString action) = 0;
};

// The questions through the studio's choice dialog (cancel, then the action); without a dialog
// service nothing is confirmed.
class ChoiceDialogQuestions final : public MaskEditorQuestions
{
public:
    explicit ChoiceDialogQuestions(ChoiceDialogService *dialogs);

    QCoro::Task<bool> confirm(QString title, QString message, QString action) override;

private:
    QPointer<ChoiceDialogService> _dialogs;
};

// How the project's masks are used, as the side panel's settings section shows it: the purpose
// (remove objects or keep the subject), the steps that use them, the count of working masks, and
// whether masks or settings changed while the editor was open. Every change is written to the
// project's mask settings file at once. Nothing changes while a mask generation runs. UI thread
// only.
class MaskUsageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")

    Q_PROPERTY(QString purposeLine READ purposeLine NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool keepPurpose READ keepPurpose NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool preprocessingAllowed READ preprocessingAllowed CONSTANT FINAL)
    Q_PROPERTY(bool preprocessing READ preprocessing NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool modeling READ modeling NOTIFY settingsChanged FINAL)
    Q_PROPERTY(int maskCount READ maskCount NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool changed READ changed NOTIFY settingsChanged FINAL)

public:
    // The editor's parts the settings reach; all must outlive the controller.
    struct Parts {
        MaskEditorHost *editor = nullptr;         // the session and whether the editor is open
        MaskFrameHost *frame = nullptr;           // reloaded after a purpose change
        MaskFrameListController *frames = nullptr;  // its review data goes with deleted masks
        const JobState *generation = nullptr;     // the editor's mask generation
        MaskEditorQuestions *questions = nullptr; // asks before masks are deleted
    };

    MaskUsageController(Parts parts, MaskSettings settings, bool preprocessingAllowed, QObject *parent = nullptr);
    ~MaskUsageController() override;

    [[nodiscard]] QString purposeLine() const;
    [[nodiscard]] bool keepPurpose() const { return _settings.purpose == MaskPurpose::Keep; }
    [[nodiscard]] bool preprocessingAllowed() const { return _preprocessingAllowed; }
    [[nodiscard]] bool preprocessing() const { return _preprocessingAllowed && _settings.preprocessing; }
    [[nodiscard]] bool modeling() const { return _settings.modeling; }
    [[nodiscard]] int maskCount() const { return _maskCount; }
    [[nodiscard]] bool changed() const { return _changed; }
    [[nodiscard]] MaskSettings settings() const { return _settings; }

    // Replaces the settings, sets the session's keep flag and `changed`, writes the settings file.
    void applySettings(const MaskSettings &settings);
    // The working-mask count from storage; a project without a settings file and without masks
    // falls back to the defaults of the current purpose.
    void refreshMaskCount();
    void setChanged();

    // Another purpose: the defaults for it, keeping what the masks were made for; masks made for
    // the other purpose are deleted after a confirmation (declined: nothing changes).
    QCoro::Task<void> changePurposeTo(MaskPurpose purpose);
    Q_INVOKABLE void changePurpose(bool keep);
    Q_INVOKABLE void setPreprocessing(bool on);
    Q_INVOKABLE void setModeling(bool on);

signals:
    void settingsChanged();

private:
    [[nodiscard]] bool generating() const;

    Parts _parts;
    bool _preprocessingAllowed = true;
    MaskSettings _settings;
    int _maskCount = 0;
    bool _changed = false;
};

} // namespace zorv
