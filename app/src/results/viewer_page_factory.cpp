/*
 * Notes in a folder's result registry what an export from the viewer did to it, and builds viewer
 * page controllers. The two halves share no state: recordViewerExport loads the registry anew on
 * each call, while the factory holds what it hands to the controllers it makes.
 */
#include "results/viewer_page_factory.h"

#include "results/result_registry.h"
#include "results/viewer_page_controller.h"

#include <QDateTime>
#include <QDir>

namespace zorv {

bool recordViewerExport(const ViewerEditedExport &edit, QString *error)
{
    const QDir folder(edit.folder);
    ResultRegistry registry = ResultRegistry::load(edit.folder);
    if (!edit.replacedViewed)
        return registry.recordEdited(folder.filePath(edit.viewedName), folder.filePath(edit.exportedName), error).has_value();

    const QString path = folder.filePath(edit.viewedName);
    // Read from disk, so the export has to be written before this runs: the record must carry the
    // new file's fingerprint, not the replaced one's.
    const std::optional<ResultFingerprint> fingerprint = ResultFingerprint::of(path, error);
    if (!fingerprint)
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    for (const ResultRecord &record : registry.records()) {
        if (record.fileName != edit.viewedName)
            continue;
        // An origin already noted is kept: if b.ply was edited from a.ply, overwriting b.ply still
        // leaves a.ply as its origin.
        const ResultRecord updated = record.copyWith({.fingerprint = *fingerprint,
                                                      .editedFrom = record.editedFrom.value_or(edit.viewedName),
                                                      .editedAt = now,
                                                      .clearMetrics = true});
        return registry.put(updated, error);
    }
    // No record to carry: the file is noted as edited from itself.
    ResultRecord bare = ResultRecord::bare(edit.viewedName, *fingerprint, now);
    bare = bare.copyWith({.editedFrom = edit.viewedName, .editedAt = now});
    return registry.put(bare, error);
}

ViewerPageFactory::ViewerPageFactory(QwilService &qwil, CommandService &commands, std::shared_ptr<ViewerStudio> studio,
                                     QObject *parent)
    : QObject(parent)
    , _qwil(qwil)
    , _commands(commands)
    , _studio(std::move(studio))
{
}

ViewerPageController *ViewerPageFactory::create(const QString &filePath, const QString &fileName, QObject *owner)
{
    auto *controller = new ViewerPageController(filePath, fileName, _qwil, _commands, _studio, /*dialogs=*/nullptr, owner);
    // Keeps the QML engine from garbage-collecting the returned object, whose life belongs to
    // `owner`.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    controller->startFileServer();
    emit pageMade(controller);
    return controller;
}

} // namespace zorv
