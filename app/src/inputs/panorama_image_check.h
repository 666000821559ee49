#pragma once

#include "inputs/exiftool_service.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace zorv {

// A picture the 360 check did not accept: the path as given and its width / height when known.
struct Non360Image {
    QString path;
    std::optional<double> aspectRatio;
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// Which pictures look like 360 panoramas: a panorama projection tag, the panorama viewer flag, or
// a width about twice the height. One exiftool run for a whole pick.
class PanoramaImageCheck : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")

public:
    explicit PanoramaImageCheck(std::shared_ptr<MediaTags> tags, QObject *parent = nullptr);

    // The pictures among `paths` that do not look like 360 panoramas, in the order given.
    QCoro::Task<QList<Non360Image>> findNon360Images(QStringList paths);
    Q_INVOKABLE QCoro::QmlTask findNon360ImagesQml(const QStringList &paths);

private:
    std::shared_ptr<MediaTags> _tags;
};

} // namespace zorv
