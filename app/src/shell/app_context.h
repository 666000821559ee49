#pragma once

#include <QObject>
#include <QQmlEngine>

#include "core/navigator.h"
#include "core/service_container.h"

namespace zorv {

class Host;

// The application-wide objects that QML reaches from anywhere: the navigator and the host facts.
// Services reach QML as singletons of their own (core/qml_service.h), dialogs open through
// DialogHost; screen-scope controllers reach their screens as initial properties.
class AppContext : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(zorv::Navigator *navigator READ navigator CONSTANT FINAL)

public:
    static AppContext &instance();
    static AppContext *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] Navigator *navigator() const;
    [[nodiscard]] Host *host() const { return _host; }
    void setHost(Host *host) { _host = host; }

private:
    AppContext() = default;
    Host *_host = nullptr;
};

} // namespace zorv
