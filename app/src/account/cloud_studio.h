#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace zorv {

// The account session as the cloud page sees it. Implemented by the shell over the AuthService.
class CloudSession
{
public:
    virtual ~CloudSession() = default;
    // nullopt when nobody is signed in.
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    // True when the session was renewed.
    virtual QCoro::Task<bool> refreshSession() = 0;
};

// What the cloud screens ask of the rest of the studio: the cloud web origin, the language,
// navigation outside the cloud page, the desktop's browser, the alert dialog and the library's
// cloud thumbnails. Implemented by the shell; app lifetime. UI thread.
class CloudStudio
{
public:
    virtual ~CloudStudio() = default;
    // The cloud web origin (a setting); empty when the build has none.
    [[nodiscard]] virtual QString origin() const = 0;
    // The studio's language code; empty: the page's default.
    [[nodiscard]] virtual QString language() const = 0;
    // Opens a saved model over the current page; false when there is no navigation context.
    virtual bool openModelViewer(const QString &folder, const QString &fileName) = 0;
    // Opens one of the routes the page may open (already checked); false when nothing was opened.
    virtual bool openRoute(const QString &route, const QVariantMap &arguments, bool replace) = 0;
    // False when no application took the address.
    virtual bool openExternal(const QUrl &url) = 0;
    // Completes when the dialog has closed; false when there is no navigation context.
    virtual QCoro::Task<bool> showDialog(QString title, QString message) = 0;
    // Fetches the library card's thumbnail of a cloud project again (it may have changed).
    virtual void refreshThumbnail(const QString &projectId) = 0;
};

// What a cloud page's bridge asks of the screen that holds it. Implemented by the cloud project
// screen; outlives its bridge.
class CloudPage
{
public:
    virtual ~CloudPage() = default;
    // The address the web view's main frame shows now.
    [[nodiscard]] virtual QUrl currentPageUrl() const = 0;
    // Leaves the cloud page.
    virtual void closeWebView() = 0;
    virtual void switchProject(const QString &projectId, const QString &projectName, const QString &projectPath) = 0;
    // False: no view to show it in.
    virtual bool showToast(const QString &message, const QString &severity) = 0;
    // The save dialog; empty text when cancelled or when the answer names nothing that can be
    // written (said to the user); throws when the dialog fails.
    virtual QCoro::Task<QString> pickSavePath(QString title, QString suggestedName) = 0;
    // Whether the file at `path` may be replaced: true when nothing is there, else the user's answer.
    virtual QCoro::Task<bool> confirmReplace(QString path) = 0;
};

} // namespace zorv
