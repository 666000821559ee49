#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QQuickAsyncImageProvider>
#include <QString>

#include <optional>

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

// The home tab's pictures on disk, one file per cache key: a signed server picture is kept under
// its stable key, so a new signature of the same picture is not downloaded again and the last
// copy shows while the server cannot be reached. File names are the SHA-256 of the key, never a
// path taken from the key. Folder size is capped; the least recently used files go first.
// Thread-safe (the engine's loader threads read and write it).
class HomeImageCache
{
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(64) << 20;
    // A picture larger than this is neither downloaded whole nor kept.
    static constexpr qint64 kMaxImageBytes = qint64(16) << 20;

    // `folder` empty: "home_images" in the application's cache folder.
    explicit HomeImageCache(QString folder = {}, qint64 maxBytes = kDefaultMaxBytes);

    [[nodiscard]] QString folder() const { return _folder; }
    [[nodiscard]] QString pathFor(const QString &key) const;
    // The stored bytes of `key`, marked as just used; none when there are none.
    [[nodiscard]] std::optional<QByteArray> read(const QString &key) const;
    // Stores `bytes` under `key` (written whole or not at all), then trims the folder to the cap.
    bool store(const QString &key, const QByteArray &bytes, QString *error = nullptr) const;
    // Removes a damaged entry.
    void forget(const QString &key) const;

private:
    void trim(const QString &keep) const;

    QString _folder;
    qint64 _maxBytes;
};

// Serves the home tab's network pictures through a HomeImageCache: the source names the cache
// key and the link (sourceFor); a stored picture is shown without a request, any other is
// downloaded (http or https only), checked to be a picture, shown and stored.
class HomeImageProvider : public QQuickAsyncImageProvider
{
public:
    static constexpr const char *kProviderId = "homeimage";

    explicit HomeImageProvider(HomeImageCache cache = HomeImageCache());

    // "image://homeimage/<key>/<link>", both parts base64url; the key is the link when empty.
    [[nodiscard]] static QString sourceFor(const QString &link, const QString &cacheKey);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    HomeImageCache _cache;
};

} // namespace zorv
