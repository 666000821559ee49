#pragma once

// The one contract between the host program and the application library. The host owns the
// window, the QML engine and the platform facilities; the library owns everything the user sees
// and reaches the host only through this interface (the method channels in particular).

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace zorv {

// Answer of a method-channel call, as the standard method codec knows them.
struct MethodReply {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;        // the result on success, error details otherwise
    QString errorCode;     // only with Kind::Error
    QString errorMessage;  // only with Kind::Error

    static MethodReply success(QVariant v) { return {Kind::Success, std::move(v), {}, {}}; }
    static MethodReply notImplemented() { return {}; }
    static MethodReply error(QString code, QString message)
    {
        return {Kind::Error, {}, std::move(code), std::move(message)};
    }
};

using MethodHandler = std::function<MethodReply(const QString &method, const QVariant &arguments)>;

class Host
{
public:
    virtual ~Host() = default;

    [[nodiscard]] virtual QQmlEngine *engine() const = 0;
    [[nodiscard]] virtual QQuickWindow *window() const = 0;

    // Loads the root view into the host window. Returns false (and the host exits with 1) when
    // the view cannot be loaded; the window shows itself once the view has drawn its first frame.
    virtual bool setRootView(const QUrl &url) = 0;

    // Calls a method on a channel the host serves, on the UI thread. The reply callback runs on
    // the UI thread, possibly before this returns.
    virtual void invokeMethod(const QString &channel, const QString &method, const QVariant &arguments,
                              const std::function<void(const MethodReply &)> &reply) = 0;
};

} // namespace zorv

// Signature of the library's entry point, resolved by name by the host.
// `arguments` are the program's arguments without the program path, as UTF-8.
// Returns 0 when start-up began; any other value makes the host exit with 1.
using ZorvAppEntry = int (*)(zorv::Host *host, const QStringList *arguments);
inline constexpr const char *kZorvAppEntrySymbol = "zorvAppMain";

// The channel on which the host answers the statistics request.
inline constexpr const char *kSystemStatsChannel = "com.vux.davarezuva/system_stats";
