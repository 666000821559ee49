#include "core/log_manager.h"
#include "home/image_cache.h"
#include <zorv/host_api.h>

#include "core/translations.h"
#include "shell/app_context.h"
#include "shell/app_startup.h"
#include "shell/process_services.h"
#include "shell/window_geometry.h"
#include "core/preferences_store.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "ui/app_theme.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "ui/frame_pacer.h"
#include "ui/paced_incubation.h"
#include "workspace/explorer_menu.h"
#include "core/logging.h"
#include "core/service_container.h"
#include "core/qml_screen.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickView>

#include <memory>

namespace {

// The window's root: its colour first, then the splash look, then the root view built beside it.
const QUrl kRootView = zorv::qmlScreenUrl(u"shell/RootShell.qml");

} // namespace

// The library's entry point, called once by the host after it created the window and the engine.
extern "C" Q_DECL_EXPORT int zorvAppMain(zorv::Host *host, const QStringList *arguments)
{
    using namespace zorv;
    Q_UNUSED(arguments);  // the studio takes no command-line arguments
    if (!host || !host->engine())
        return 1;
    // The UI thread syncs a frame only while the render thread is free, from the first frame on.
    FramePacer::prepareProcess();  // before the root view shows the window
    FramePacer::install(host->window());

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
    studioDialogHost().setWindow(host->window(), host->engine());
    // Explorer menus asked for without a view of their own open in the studio's window.
    ExplorerMenus::instance().useDialogHost(&studioDialogHost());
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
    AppTheme::installStyleFiles(host->engine());  // the file dialogs' Universal look

    auto *navigator = services.emplace<Navigator>();
    registerRoutes(*navigator, services);
    // The questions screens ask (which alignment to train on, delete these frames, …): without it
    // every question went unasked and its default was taken.
    services.emplace<ChoiceDialogService>(studioDialogHost());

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
        // The root view is compiled on the type loader's thread and made in short slices outside
        // the window, so the splash look's frame is not held back by it; it goes on while the
        // render thread draws that frame (100-150 ms of software GL for its first text).
        QMetaObject::invokeMethod(view->rootObject(), "buildRootView");
    };
    actions.openStartRoute = [navigator, rootShown] {
        if (*rootShown)
            navigator->pushNamed(QStringLiteral("/"));
    };
    static StartupSequence startup = buildStudioStartup(std::move(actions));
    QCoro::connect(startup.run(), QCoreApplication::instance(), [] {});
    return 0;
}
