#pragma once

#include "inputs/frame_project.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

// The project thumbnail file: ".thumbnail_<epoch ms>.jpg" in the project folder, a 512 x 305 JPEG
// (quality 90) cut from one input image. ".thumbnail.jpg" is an older name, read but never written.
class ProjectThumbnail
{
public:
    static constexpr int kWidth = 512;
    static constexpr int kHeight = 305;
    static constexpr double kRatio = 1.675;

    // Where an image of `size` is scaled to and which part of the scaled image is kept. The scaled
    // image always covers the whole 512 x 305 box (also for ratios just above 1.675, where a
    // width of 305 x ratio would fall short of 512).
    struct Cut {
        QSize scaled;
        QRect crop;
    };
    [[nodiscard]] static Cut cutFor(QSize size);
    // The thumbnail of an image; a null image when `source` is null.
    [[nodiscard]] static QImage render(const QImage &source);

    // Writes the thumbnail of `imageFile` into `projectPath` as ".thumbnail_<nowMs>.jpg", then
    // deletes the older thumbnails, so a failure keeps the project's previous one. Blocking: run
    // it on a worker. False when the file is missing, cannot be decoded or the write fails.
    [[nodiscard]] static bool write(const QString &projectPath, const QString &imageFile, qint64 nowMs);

    // The thumbnail on show in `projectPath`: the numbered one with the largest number above 0,
    // else the legacy file, else none (file name only).
    [[nodiscard]] static std::optional<QString> find(const QString &projectPath);
    [[nodiscard]] static bool exists(const QString &projectPath) { return find(projectPath).has_value(); }
};

// Finds the open project's current thumbnail and tells the screens when it changes. A screen shows
// the file at `thumbnailPath`, reading it again from disk whenever `version` changes.
class ThumbnailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the work screen and the project library")
    Q_PROPERTY(QString thumbnailPath READ thumbnailPath NOTIFY thumbnailPathChanged FINAL)
    Q_PROPERTY(QString thumbnailUrl READ thumbnailUrl NOTIFY thumbnailPathChanged FINAL)
    Q_PROPERTY(qint64 version READ version NOTIFY versionChanged FINAL)

public:
    // `project` names the open project's folder; none: no project is open.
    explicit ThumbnailController(std::shared_ptr<FrameProject> project = {}, QObject *parent = nullptr);

    // The clock in epoch milliseconds; tests set their own.
    void setClock(std::function<qint64()> clock) { _clock = std::move(clock); }

    [[nodiscard]] QString thumbnailPath() const { return _thumbnailPath; }
    [[nodiscard]] QString thumbnailUrl() const;
    [[nodiscard]] qint64 version() const { return _version; }

    // Looks for the thumbnail on disk; failures leave the state as it was.
    QCoro::Task<> updateThumbnail();
    Q_INVOKABLE void refresh() { updateThumbnail(); }
    // Makes the screens read the thumbnail again, even under the same name.
    QCoro::Task<> forceRefresh();
    Q_INVOKABLE void resetThumbnail();

signals:
    void thumbnailPathChanged();
    void versionChanged();

private:
    [[nodiscard]] qint64 now() const;
    void setThumbnailPath(const QString &path);
    void setVersion(qint64 version);

    std::shared_ptr<FrameProject> _project;
    std::function<qint64()> _clock;
    QString _thumbnailPath;
    qint64 _version = 0;
    std::optional<QString> _currentFileName;
};

} // namespace zorv
