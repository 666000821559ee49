#pragma once

#include "account/cloud_bridge.h"
#include "analytics/analytics.h"
#include "core/job_state.h"
#include "ui/save_target.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

class QQmlWebChannel;

namespace zorv {

class CloudThumbnailController;
class Navigator;

struct CloudProjectDependencies {
    std::shared_ptr<CloudSession> session;  // required
    std::shared_ptr<CloudStudio> studio;    // required
    CloudBridgeOptions bridge;              // each new bridge's; its preferences are required
    Analytics analytics;
    QPointer<Navigator> navigator;
};

// The cloud project screen ("/cloud_project"): the cloud web application's page of one project in
// the embedded web view, with its bar (back, exit, title, browser) and the script bridge. The view
// reports its loads, console lines and address here; every decision is made here. UI thread.
class CloudProjectController : public QObject, public CloudPage
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the cloud project route")
    Q_PROPERTY(QString projectId READ projectId NOTIFY projectChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY projectChanged FINAL)
    Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY pageUrlChanged FINAL)
    // The page's load, from the screen's start (or a retry) to its first finished load; a failure
    // leaves the screen's error message as its error text.
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)
    // What the failed load reported (HTTP status, network error); empty while none failed.
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY errorDetailChanged FINAL)
    Q_PROPERTY(QObject *channel READ channel CONSTANT FINAL)
    Q_PROPERTY(QString bridgeScript READ bridgeScript CONSTANT FINAL)

public:
    static inline const QString kBackScript =
        QStringLiteral("window.__handleBackRequest ? window.__handleBackRequest() : false");

    CloudProjectController(CloudProjectDependencies dependencies, const QVariantMap &arguments,
                           QObject *parent = nullptr);
    ~CloudProjectController() override;

    [[nodiscard]] QString projectId() const { return _projectId; }
    [[nodiscard]] QString projectName() const { return _projectName; }
    [[nodiscard]] QString projectPath() const { return _projectPath; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QUrl pageUrl() const { return _pageUrl; }
    [[nodiscard]] JobState *job() const { return _job; }
    [[nodiscard]] QString errorDetail() const { return _errorDetail; }
    [[nodiscard]] QObject *channel() const;
    [[nodiscard]] QString bridgeScript() const;
    [[nodiscard]] CloudBridge *bridge() const { return _bridge; }

    // Records the view and the open event; composes the address. Once.
    Q_INVOKABLE void start();
    // The web view was made for the current address: a new bridge serves it.
    Q_INVOKABLE void webViewCreated();
    // The address of the view's main frame now.
    Q_INVOKABLE void setCurrentUrl(const QUrl &url) { _currentUrl = url; }
    [[nodiscard]] QUrl currentUrl() const { return _currentUrl; }
    // A main-frame load ended; `httpStatus` 0 when the failure was not an HTTP answer.
    Q_INVOKABLE void loadFinished(bool succeeded, int httpStatus, const QString &errorText);
    Q_INVOKABLE void consoleMessage(const QString &message);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void backPressed();
    // The page's answer to the back request (true, 1 or "true": the page went back itself).
    Q_INVOKABLE void backAnswered(const QVariant &result);
    Q_INVOKABLE void exitToProjectList();
    Q_INVOKABLE void openInBrowser();
    // The answer of a save dialog this controller asked for (a file URL, or a bare path); an
    // empty address cancels.
    Q_INVOKABLE void answerSaveDialog(int requestId, const QUrl &file);
    // Asks whether a file that is there may be replaced; the studio's question by default.
    void setAskReplace(SaveTarget::AskReplace ask) { _askReplace = std::move(ask); }

    // CloudPage
    [[nodiscard]] QUrl currentPageUrl() const override { return _currentUrl; }
    void closeWebView() override { exitToProjectList(); }
    void switchProject(const QString &id, const QString &name, const QString &path) override;
    bool showToast(const QString &message, const QString &severity) override;
    QCoro::Task<QString> pickSavePath(QString title, QString suggestedName) override;
    QCoro::Task<bool> confirmReplace(QString path) override;

    [[nodiscard]] static bool pageHandledBack(const QVariant &result);

signals:
    void projectChanged();
    void pageUrlChanged();
    void errorDetailChanged();
    // Asks the view to run the back-request script and answer with backAnswered.
    void backScriptRequested(const QString &script);
    void saveDialogRequested(int requestId, const QString &title, const QString &suggestedName);
    void saveDialogAnswered(int requestId, const QString &path);
    void toastRequested(const QString &message, const QString &severity);

private:
    void bootstrap();
    void onLoadFailed(const QString &detail);
    void dropBridge();
    void refreshThumbnailLater(const QString &projectId);

    CloudProjectDependencies _deps;
    QString _projectId;
    QString _projectName;
    QString _projectPath;
    QUrl _pageUrl;
    QUrl _currentUrl;
    JobState *_job;  // child
    bool _started = false;
    QString _errorDetail;
    QQmlWebChannel *_channel = nullptr;
    CloudBridge *_bridge = nullptr;
    int _nextDialog = 1;
    QHash<int, QString> _saveAnswers;  // save dialog answers not yet taken
    SaveTarget::AskReplace _askReplace;  // empty: the studio's question
};

} // namespace zorv
