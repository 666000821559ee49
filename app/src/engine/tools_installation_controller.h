#pragma once

#include "core/job_state.h"

#include "engine/mamba_env_service.h"

#include <QAbstractListModel>
#include "analytics/analytics.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

namespace zorv {

class Navigator;

// One row of the first-run installer's step list; title and description are translation keys.
struct InstallationStep {
    QString title;
    QString description;
    bool done = false;
    bool inProgress = false;
};

// A program that must be present before the tools can be installed.
struct PrerequisiteSoftware {
    QString name;
    bool installed = false;
};

// The installation steps as the screen lists them.
class InstallationStepModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the installation screen's controller")

public:
    enum Role { TitleRole = Qt::UserRole + 1, DescriptionRole, DoneRole, InProgressRole };

    explicit InstallationStepModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setSteps(QList<InstallationStep> steps);
    [[nodiscard]] const QList<InstallationStep> &steps() const { return _steps; }
    void setStepState(int row, bool done, bool inProgress);

private:
    QList<InstallationStep> _steps;
};

// What the first-run installer's controller works with; an empty tool member takes the studio's own.
struct ToolsInstallationDependencies {
    MambaEnvService *mamba = nullptr;                 // required; not owned
    // Product events go to both analytics services; empty: none are sent.
    Analytics analytics;
    // Records the screen's view; not owned, null: none.
    Navigator *navigator = nullptr;
    // Ends the studio at once; empty: exitApp. One call, kept as a callback so a test can count it.
    std::function<void()> exit;
    QString mainProcessorAsset = QStringLiteral(":/assets/brush_app");
};

// The first-run tools wizard (`InstallationScreen`): a licence page, a tools page and an
// installation page that sets up micromamba, the two tool environments and the main processor,
// then records the installation as complete. Switched off in this studio: the start route never
// leads here (InstallationManager::isInstallationCompleted answers true).
//
// Alerts are requested with `alertRequested` (translation keys); the screen shows them.
class ToolsInstallationController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start route")
    // 0 licence, 1 tools, 2 installation.
    Q_PROPERTY(int page READ page NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool licenceAccepted READ licenceAccepted WRITE setLicenceAccepted NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool toolsAccepted READ toolsAccepted WRITE setToolsAccepted NOTIFY stateChanged FINAL)
    // The installation run: running while it installs, one outcome when it ends.
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    // The last step has completed; final for the screen, also after a failed run.
    Q_PROPERTY(bool finished READ finished NOTIFY stateChanged FINAL)
    // The step in progress; -1 before the run.
    Q_PROPERTY(int currentStep READ currentStep NOTIFY stateChanged FINAL)
    // Every log line of the run, each followed by a line feed.
    Q_PROPERTY(QString logText READ logText NOTIFY logTextChanged FINAL)
    Q_PROPERTY(zorv::InstallationStepModel *steps READ steps CONSTANT FINAL)
    Q_PROPERTY(QStringList toolNames READ toolNames CONSTANT FINAL)
    Q_PROPERTY(QStringList prerequisiteNames READ prerequisiteNames NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool backVisible READ backVisible NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool mainButtonEnabled READ mainButtonEnabled NOTIFY stateChanged FINAL)
    // Translation key of the main button's label.
    Q_PROPERTY(QString mainButtonKey READ mainButtonKey NOTIFY stateChanged FINAL)
    // The prerequisites section: only with prerequisites, before the run.
    Q_PROPERTY(bool prerequisitesVisible READ prerequisitesVisible NOTIFY stateChanged FINAL)

public:
    // `commands` (not owned) runs the installer's own programs; it outlives the controller.
    ToolsInstallationController(CommandService &commands, std::function<void()> onComplete,
                                ToolsInstallationDependencies dependencies = {}, QObject *parent = nullptr);

    [[nodiscard]] int page() const { return _page; }
    [[nodiscard]] bool licenceAccepted() const { return _licenceAccepted; }
    void setLicenceAccepted(bool accepted);
    [[nodiscard]] bool toolsAccepted() const { return _toolsAccepted; }
    void setToolsAccepted(bool accepted);
    [[nodiscard]] JobState *job() const { return _job; }
    [[nodiscard]] bool finished() const { return _finished; }
    [[nodiscard]] int currentStep() const { return _currentStep; }
    [[nodiscard]] QString logText() const { return _logText; }
    [[nodiscard]] InstallationStepModel *steps() { return &_steps; }
    [[nodiscard]] QStringList toolNames() const;
    [[nodiscard]] QStringList prerequisiteNames() const;
    [[nodiscard]] bool backVisible() const { return _page > 0 && !_job->running() && !_finished; }
    [[nodiscard]] bool cancelEnabled() const { return !_job->running(); }
    [[nodiscard]] bool mainButtonEnabled() const { return !(_page == 2 && _job->running()); }
    [[nodiscard]] QString mainButtonKey() const;
    [[nodiscard]] bool prerequisitesVisible() const { return !_prerequisites.isEmpty() && !_job->running() && !_finished; }

    // The screen's opening: analytics and the step list.
    Q_INVOKABLE void open();
    Q_INVOKABLE void pressMain();
    Q_INVOKABLE void goBack();
    // Ends the studio at once; not while installing.
    Q_INVOKABLE void cancel();
    // Checks the prerequisites again (none in this studio).
    Q_INVOKABLE void refreshPrerequisites();

    // The wizard's page, for the start route should it ever show it.
    [[nodiscard]] static QUrl pageUrl();

signals:
    void stateChanged();
    void logTextChanged();
    void alertRequested(const QString &titleKey, const QString &messageKey);
    // Once, when the run has ended (after its alert was requested).

private:
    QCoro::Task<> runInstallation();
    // The main processor's step; answers the error, empty on success.
    QCoro::Task<QString> placeMainProcessor(InstallLogCallback log);
    void appendLog(const QString &line);
    void beginStep(int index);
    void completeStep(int index);
    void endRun(bool failed);
    void event(const QString &name, const QVariantMap &params = {});

    std::function<void()> _onComplete;
    CommandService &_commands;
    ToolsInstallationDependencies _deps;
    InstallationStepModel _steps;
    QList<InstallationStep> _tools;
    QList<PrerequisiteSoftware> _prerequisites;
    int _page = 0;
    bool _licenceAccepted = false;
    bool _toolsAccepted = false;
    JobState *_job;  // child
    bool _finished = false;
    int _currentStep = -1;
    QString _logText;
};

} // namespace zorv
