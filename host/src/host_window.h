#pragma once

#include <zorv/host_api.h>

#include <QHash>
#include <QLibrary>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QQuickView;

namespace zorv::host {

// A channel handler that answers through `done`, exactly once, on the UI thread.
using AsyncMethodHandler = std::function<void(const QString &method, const QVariant &arguments,
                                              std::function<void(const MethodReply &)> done)>;

// What the host starts: the application library and its arguments, from the "data" folder that
// sits beside the program.
struct HostProject {
    QString dataFolder;
    QString libraryPath;  // without the platform's prefix and suffix ("data/app")
    QStringList arguments;

    static HostProject fromDataFolder(const QString &dataFolder);
};

// The smallest window the studio's screens are laid out for (logical pixels): below it the
// library's chips and the home screen's cards run into each other.
inline constexpr QSize kMinimumWindowSize{1024, 640};

// The one top-level window of the studio and the engine inside it. Hidden until the application
// has put its root view in and the view is ready to draw.
class HostWindow final : public Host
{
public:
    explicit HostWindow(HostProject project);
    ~HostWindow() override;

    // Creates the window (logical origin and size), starts the engine and runs the application's
    // entry point. False when the window, the engine, the library or its root view fails.
    bool create(const QString &title, QPoint origin, QSize size);
    void setQuitOnClose(bool quit);

    // Serves `channel`'s method calls with `handler` on the UI thread.
    void registerChannel(const QString &channel, MethodHandler handler);
    // Serves `channel`'s method calls with a handler that answers later, through its callback,
    // on the UI thread (a channel whose work runs on another thread).
    void registerAsyncChannel(const QString &channel, AsyncMethodHandler handler);

    [[nodiscard]] QQmlEngine *engine() const override;
    [[nodiscard]] QQuickWindow *window() const override;
    bool setRootView(const QUrl &url) override;
    void invokeMethod(const QString &channel, const QString &method, const QVariant &arguments,
                      const std::function<void(const MethodReply &)> &reply) override;

    [[nodiscard]] QString lastError() const { return _lastError; }

private:
    bool handleCreate();
    void registerAllPlugins();

    HostProject _project;
    std::unique_ptr<QQuickView> _view;
    QLibrary _library;
    QHash<QString, AsyncMethodHandler> _channels;
    QString _lastError;
};

} // namespace zorv::host
