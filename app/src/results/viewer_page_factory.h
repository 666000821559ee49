#pragma once

#include "core/qml_service.h"
#include "results/viewer_bridge.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace zorv {

class CommandService;

class QwilService;
class ViewerPageController;

// Stores what an export from the viewer did to the viewed folder in its result registry: a new
// file is recorded as edited from the viewed result (carrying its training facts); an export over
// the viewed result itself keeps that record's facts, takes the new file's fingerprint and drops
// its quality figures, which described the model that was replaced. False with `error` when the
// registry could not be saved or the file could not be read.
bool recordViewerExport(const ViewerEditedExport &edit, QString *error = nullptr);

// Makes the controller of each shown splat viewer page, over the studio around it and with its own
// local file server over the viewed result's folder, which lives and dies with the page.
// Registered in the container by the shell; QML screens reach it as the singleton.
class ViewerPageFactory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(ViewerPageFactory)

public:
    // Not default-constructible: Qt 6.4 builds a QML singleton with its default constructor when
    // it has one, and that copy would miss the studio the shell gives the registered factory.
    // `qwil` and `commands` outlive the factory and its pages; `studio` is shared by every page it
    // makes (null where no studio is around: bare pages for tests and benchmarks).
    ViewerPageFactory(QwilService &qwil, CommandService &commands, std::shared_ptr<ViewerStudio> studio, QObject *parent);

    // A controller for the result `fileName` in the folder `filePath`, owned by `owner` (the page's
    // item), with its file server started.
    Q_INVOKABLE zorv::ViewerPageController *create(const QString &filePath, const QString &fileName, QObject *owner);

signals:
    // Emitted once per page made, its file server started.
    void pageMade(zorv::ViewerPageController *controller);

private:
    QwilService &_qwil;
    CommandService &_commands;
    std::shared_ptr<ViewerStudio> _studio;
};

} // namespace zorv
