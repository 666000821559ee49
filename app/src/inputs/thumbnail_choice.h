#pragma once

#include "inputs/frame_project.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace zorv {

class ShownImage;
class ThumbnailController;

// Making a picture the project's thumbnail: the shown one, or the first frame of a new source.
// UI thread only; the file is written on a worker.
class ThumbnailChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")

public:
    // `thumbnails` reads the thumbnail again after one is saved (none: nothing to tell).
    ThumbnailChoice(std::shared_ptr<FrameProject> project, ShownImage *shown, QPointer<ThumbnailController> thumbnails,
                    QObject *parent = nullptr);

    [[nodiscard]] Q_INVOKABLE bool hasThumbnail() const;
    QCoro::Task<bool> saveImageAsThumbnail(QString imageFile);
    // False when nothing is shown.
    QCoro::Task<bool> saveSelectedImageAsThumbnail();
    Q_INVOKABLE QCoro::QmlTask saveSelectedImageAsThumbnailQml();

private:
    [[nodiscard]] QString projectPath() const;
    QCoro::Task<bool> writeThumbnail(QString projectPath, QString imageFile);

    std::shared_ptr<FrameProject> _project;
    ShownImage *_shown;
    QPointer<ThumbnailController> _thumbnails;
};

} // namespace zorv
