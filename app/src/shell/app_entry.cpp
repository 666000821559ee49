#include "core/log_manager.h"
#include "home/image_cache.h"
#include <zorv/host_api.h>

#include "core/translations.h"
#include "shell/app_context.h"
#include "shell/app_startup.h"
#include "shell/window_geometry.h"
#include "core/preferences_store.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "ui/app_theme.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "ui/paced_incubation.h"
#include "core/logging.h"
#include "core/service_container.h"
#include "core/qml_screen.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickView>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace {

// The window's root: its colour first, then the splash look, then the root view built beside it.
const QUrl kRootView = zorv::qmlScreenUrl(u"shell/RootShell.qml");
// How long the root view waits for the splash look's frame at most.
constexpr std::chrono::milliseconds kLookFrameLimit{500};

// Runs `work` on `window`'s thread once the window's next scene has been synchronised to the
// render thread, while that frame is still being drawn. Once.
void afterNextSync(QQuickWindow *window, std::function<void()> work)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto fired = std::make_shared<std::atomic_bool>(false);
    // Direct: emitted on the render thread (threaded loop) or the UI thread (basic loop); the
    // slot only queues the work back to the window's thread.
    *connection = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [connection, fired, window, work = std::move(work)] {
            if (fired->exchange(true))
                return;
            QObject::disconnect(*connection);
            QMetaObject::invokeMethod(window, work, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace

// The library's entry point, called once by the host after it created the window and the engine.
extern "C" Q_DECL_EXPORT int zorvAppMain(zorv::Host *host, const QStringList *arguments)
{
    using namespace zorv;
    Q_UNUSED(arguments);  // the studio takes no command-line arguments
    if (!host || !host->engine())
        return 1;

    QCoreApplication::setOrganizationName(QStringLiteral("vux"));
    QCoreApplication::setApplicationName(QStringLiteral("zorv_studio"));
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(QStringLiteral(ZORV_VERSION));
    // The session log's header names the build number About shows; a three-part version carries
    // none of its own.
    if (auto info = LogManager::applicationInfo(); info && info->buildNumber.isEmpty()) {
        info->buildNumber = QStringLiteral(ZORV_BUILD_NUMBER);
        LogManager::instance().setAppInfo(std::move(info));
    }

    auto &services = ServiceContainer::instance();
    AppContext::instance().setHost(host);
    DialogHost::instance().setWindow(host->window(), host->engine());
    services.putUnowned<Host>(host);
    // Before the root view shows the window: it opens where and as large as it was left.
    services.emplace<WindowGeometryKeeper>(host->window(), &PreferencesStore::instance())->restore();

    host->engine()->addImportPath(QStringLiteral("qrc:/"));
    PacedIncubation::install(host->engine());  // asynchronous QML is made in short slices
    // Pictures from the network (cloud thumbnails, profile photos) go through one disk cache.
    static CachedImageNetworkFactory imageNetwork;
    host->engine()->setNetworkAccessManagerFactory(&imageNetwork);
    // The home tab's pictures, kept on disk by their cache key (the engine owns the provider).
    host->engine()->addImageProvider(QString::fromLatin1(HomeImageProvider::kProviderId), new HomeImageProvider());
    AppTheme::installFonts();

    auto *navigator = services.emplace<Navigator>();
    registerRoutes(*navigator, services);
    // The questions screens ask (which alignment to train on, delete these frames, …): without it
    // every question went unasked and its default was taken.
    services.emplace<ChoiceDialogService>();

    // Start-up runs its steps in order on the event loop; the root view shows early, the start
    // route opens last.
    StartupActions actions = studioStartupActions(host);
    auto rootShown = std::make_shared<bool>(false);
    actions.showRootView = [host, rootShown] {
        *rootShown = host->setRootView(kRootView);
        if (!*rootShown) {
            qCCritical(lcShell) << "root view failed to load";
            QCoreApplication::exit(1);
        }
    };
    actions.buildRootContent = [host, rootShown] {
        auto *view = qobject_cast<QQuickView *>(host->window());
        if (!*rootShown || !view || !view->rootObject())
            return;
        QMetaObject::invokeMethod(view->rootObject(), "showLook");
        // The splash look's scene is handed to the render thread first, so that building the root
        // view does not hold that frame back. Not until it is on screen, though: with software GL
        // the render thread spends 100-150 ms on that first frame of text (shaders, glyphs), time
        // in which the UI thread can build the root view beside it. A window that draws no frame
        // (minimised) builds it anyway.
        const QPointer<QQuickView> shown(view);
        const auto build = [shown] {
            if (shown && shown->rootObject())
                QMetaObject::invokeMethod(shown->rootObject(), "buildRootView");
        };
        afterNextSync(view, build);
        QTimer::singleShot(kLookFrameLimit, view, build);
    };
    actions.openStartRoute = [navigator, rootShown] {
        if (*rootShown)
            navigator->pushNamed(QStringLiteral("/"));
    };
    static StartupSequence startup = buildStudioStartup(std::move(actions));
    QCoro::connect(startup.run(), QCoreApplication::instance(), [] {});
    return 0;
}
