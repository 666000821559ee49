#pragma once

#include "inputs/exiftool_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace zorv {

// The picture on show in the viewer (a frame of the strip or a result file) and its camera tags,
// read by exiftool one run at a time. UI thread only.
class ShownImage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")
    Q_PROPERTY(QString file READ file NOTIFY fileChanged FINAL)            // "" when none
    Q_PROPERTY(QVariantMap metadata READ metadata NOTIFY metadataChanged FINAL)

public:
    explicit ShownImage(std::shared_ptr<MediaTags> tags, QObject *parent = nullptr);

    [[nodiscard]] QString file() const { return _file.value_or(QString()); }
    [[nodiscard]] const std::optional<QString> &shown() const { return _file; }
    [[nodiscard]] QVariantMap metadata() const { return _metadata; }

    // Shows `file` ("" or none: nothing) and reads its tags when it is another file.
    void show(std::optional<QString> file);
    // The same file under a new path (a frame excluded or restored): the tags stay.
    void rename(std::optional<QString> file);
    void clearMetadata();

signals:
    void fileChanged();
    void metadataChanged();

private:
    void setMetadata(QVariantMap metadata);
    QCoro::Task<> readMetadata();

    std::shared_ptr<MediaTags> _tags;
    std::optional<QString> _file;
    QVariantMap _metadata;
    bool _reading = false;  // one exiftool read at a time; it reads the latest shown file
};

} // namespace zorv
