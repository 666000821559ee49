#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

namespace zorv {

// The QML engine's network access for pictures (cloud thumbnails, profile photos): every
// manager it makes keeps answers in one disk cache, so a picture shown once loads from disk next
// time and a changed address fetches anew. Called from the engine's loader threads.
class CachedImageNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // `folder` empty: "images" in the application's cache folder.
    explicit CachedImageNetworkFactory(QString folder = {}, qint64 maxBytes = qint64(256) << 20);

    QNetworkAccessManager *create(QObject *parent) override;
    [[nodiscard]] QString folder() const { return _folder; }

private:
    QString _folder;
    qint64 _maxBytes;
};

} // namespace zorv
