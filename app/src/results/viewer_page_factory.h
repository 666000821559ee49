#pragma once

#include "core/qml_service.h"
#include "results/viewer_bridge.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>

namespace zorv {

class ViewerPageController;

// Stores what an export from the viewer did to the viewed folder in its result registry: a new
// file is recorded as edited from the viewed result (carrying its training facts); an export over
// the viewed result itself keeps that record's facts, takes the new file's fingerprint and drops
// its quality figures, which described the model that was replaced. False with `error` when the
// registry could not be saved or the file could not be read.
bool recordViewerExport(const ViewerEditedExport &edit, QString *error = nullptr);

// Makes the controller of each shown splat viewer page, with the studio's bridge hooks and its own
// local file server over the viewed result's folder, which lives and dies with the page.
// Registered in the container by the shell; QML screens reach it as the singleton.
class ViewerPageFactory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(ViewerPageFactory)

public:
    // No default argument: Qt 6.4 builds a QML singleton with its default constructor when it has
    // one, and that copy would miss the hooks the shell sets on the registered factory.
    explicit ViewerPageFactory(QObject *parent);

    // The hooks of each new page, asked for at each creation so that they follow the analytics
    // sink and the project on screen. Members left empty get the controller's defaults.
    void setHooks(std::function<ViewerBridgeHooks()> makeHooks) { _makeHooks = std::move(makeHooks); }

    // A controller for the result `fileName` in the folder `filePath`, owned by `owner` (the page's
    // item), with its file server started.
    Q_INVOKABLE zorv::ViewerPageController *create(const QString &filePath, const QString &fileName, QObject *owner);

private:
    std::function<ViewerBridgeHooks()> _makeHooks;
};

} // namespace zorv
