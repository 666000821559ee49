/*
 * Hosts the application library in a Qt Quick window and routes method calls to handlers by
 * channel name. create() builds the view first, then loads the library and calls its entry point
 * with this object, so the application can use the engine and set its root view while the entry
 * point runs. The window is shown by setRootView(), not by create(). Both handler kinds share one
 * table in asynchronous form, which leaves invokeMethod() a single way to call them.
 */
#include "host_window.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>

#include <cstdio>

namespace zorv::host {

HostProject HostProject::fromDataFolder(const QString &dataFolder)
{
    HostProject project;
    project.dataFolder = dataFolder;
    // For /opt/demo/data this gives /opt/demo/data/app, which QLibrary can find as libapp.so on
    // Linux.
    project.libraryPath = QDir(dataFolder).filePath(QStringLiteral("app"));
    return project;
}

HostWindow::HostWindow(HostProject project)
    : _project(std::move(project))
{
}

HostWindow::~HostWindow()
{
    // The library's objects may live in the view's tree: the view goes first, the library is
    // never unloaded (its static objects outlive the window).
    _view.reset();
}

bool HostWindow::create(const QString &title, QPoint origin, QSize size)
{
    _view = std::make_unique<QQuickView>();
    _view->setTitle(title);
    _view->setResizeMode(QQuickView::SizeRootObjectToView);
    _view->setColor(QColor(0x16, 0x16, 0x16));
    // Logical pixels: Qt scales them by the screen's device pixel ratio.
    _view->setMinimumSize(kMinimumWindowSize);
    // Each dimension is raised on its own: 800 x 900 becomes 1024 x 900.
    _view->setGeometry(QRect(origin, size.expandedTo(kMinimumWindowSize)));
    // Queued, so the QML that asks to quit finishes first, and a request made before the event
    // loop runs is kept until it does.
    QObject::connect(_view->engine(), &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(_view->engine(), &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    platform::applyWindowTheme(_view.get());
    return handleCreate();
}

void HostWindow::setQuitOnClose(bool quit)
{
    QGuiApplication::setQuitOnLastWindowClosed(quit);
}

bool HostWindow::handleCreate()
{
    _library.setFileName(_project.libraryPath);
    // Lets libraries loaded later resolve their symbols against this one.
    _library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    if (!_library.load()) {
        _lastError = _library.errorString();
        std::fprintf(stderr, "zorv_studio: cannot load the application library: %s\n", qPrintable(_lastError));
        return false;
    }
    const auto entry = reinterpret_cast<ZorvAppEntry>(_library.resolve(kZorvAppEntrySymbol));
    if (!entry) {
        _lastError = QStringLiteral("no entry point in %1").arg(_library.fileName());
        std::fprintf(stderr, "zorv_studio: %s\n", qPrintable(_lastError));
        return false;
    }
    // Must come before the entry point, which may load QML that needs the import path.
    registerAllPlugins();
    const QStringList arguments = _project.arguments;
    if (entry(this, &arguments) != 0) {
        // A more exact error, such as one from setRootView() during the entry point, is kept.
        if (_lastError.isEmpty())
            _lastError = QStringLiteral("the application's entry point failed");
        std::fprintf(stderr, "zorv_studio: %s\n", qPrintable(_lastError));
        return false;
    }
    return true;
}

void HostWindow::registerAllPlugins()
{
    // The platform plugins of the Windows build are Qt modules here: the web view, SQL, media and
    // window facilities are linked libraries that need no registration with the engine. The
    // engine only needs to find the application's QML module inside the loaded library.
    _view->engine()->addImportPath(QStringLiteral("qrc:/"));
}

void HostWindow::registerChannel(const QString &channel, MethodHandler handler)
{
    // The wrapped handler answers before invokeMethod() returns. Registering a channel again
    // replaces its handler.
    _channels.insert(channel, [handler = std::move(handler)](const QString &method, const QVariant &arguments,
                                                             const std::function<void(const MethodReply &)> &done) {
        done(handler(method, arguments));
    });
}

void HostWindow::registerAsyncChannel(const QString &channel, AsyncMethodHandler handler)
{
    _channels.insert(channel, std::move(handler));
}

QQmlEngine *HostWindow::engine() const
{
    return _view ? _view->engine() : nullptr;
}

QQuickWindow *HostWindow::window() const
{
    return _view.get();
}

bool HostWindow::setRootView(const QUrl &url)
{
    if (!_view)
        return false;
    // Any status but Ready fails below, Loading included, so the url must load at once, as qrc and
    // local files do.
    _view->setSource(url);
    if (_view->status() != QQuickView::Ready) {
        QStringList errors;
        for (const QQmlError &error : _view->errors())
            errors.append(error.toString());
        _lastError = QStringLiteral("root view failed: %1").arg(errors.join(QLatin1Char('\n')));
        return false;
    }
    _view->show();
    return true;
}

void HostWindow::invokeMethod(const QString &channel, const QString &method, const QVariant &arguments,
                              const std::function<void(const MethodReply &)> &reply)
{
    const auto it = _channels.constFind(channel);
    // Holds its own copy of the callback, so a handler can answer after this call has returned; an
    // empty callback drops the answer.
    const auto done = [reply](const MethodReply &answer) {
        if (reply)
            reply(answer);
    };
    if (it == _channels.constEnd())
        done(MethodReply::notImplemented());
    else
        (*it)(method, arguments, done);
}

} // namespace zorv::host
