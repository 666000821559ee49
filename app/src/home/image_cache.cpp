/*
 * Keeps network pictures on disk for the QML engine, in two separate ways. A factory hands out
 * network managers backed by Qt's own disk cache, while the rest serves home pictures through an
 * image provider under a key the caller chooses. There sourceFor packs key and link into an image
 * source, requestImageResponse unpacks them, and a response object tries the stored file, then the
 * network, and scales the outcome. The bytes are stored as downloaded, so one file serves every
 * requested size. Reading, storing and forgetting take one process-wide mutex.
 */
#include "home/image_cache.h"

#include "core/file_util.h"
#include "core/logging.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace zorv {

// With an empty `folder` the path comes from the platform's cache location, which depends on the
// application's name, so that name has to be set before this is constructed.
CachedImageNetworkFactory::CachedImageNetworkFactory(QString folder, qint64 maxBytes)
    : _folder(folder.isEmpty()
                  ? QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("images"))
                  : std::move(folder))
    , _maxBytes(maxBytes)
{
}

QNetworkAccessManager *CachedImageNetworkFactory::create(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    // Each manager gets its own cache object over the same folder. The manager owns that object
    // and goes with `parent`.
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(_folder);
    cache->setMaximumCacheSize(_maxBytes);
    manager->setCache(cache);
    return manager;
}

// ---- the home tab's keyed picture cache ----

namespace {

QMutex &homeImageCacheLock()
{
    // Shared by all HomeImageCache objects: each response carries its own copy of the cache, so a
    // mutex inside the object would not keep two loads apart. It is not recursive, so code already
    // holding it must not call read, store or forget.
    static QMutex lock;
    return lock;
}

QString homeImageCacheFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("home_images"));
}

// Aspect ratio is kept in each case. With both sides requested the result covers the box instead
// of fitting in it: a 400x200 picture asked for at 100x100 becomes 200x100. With width 100 alone
// it becomes 100x50, and with neither side it keeps its size.
QImage homeImageScaled(const QImage &image, const QSize &requested)
{
    if (image.isNull())
        return image;
    if (requested.width() > 0 && requested.height() > 0)
        return image.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (requested.width() > 0)
        return image.scaledToWidth(requested.width(), Qt::SmoothTransformation);
    if (requested.height() > 0)
        return image.scaledToHeight(requested.height(), Qt::SmoothTransformation);
    return image;
}

// One picture: from the cache, else from the network. Lives in the engine's loader thread, which
// runs an event loop; `finished` is emitted once, after the engine connected to it.
class HomeImageResponse : public QQuickImageResponse
{
public:
    HomeImageResponse(const HomeImageCache &cache, QString key, QUrl link, QSize requested, QString error = {})
        : _cache(cache)
        , _key(std::move(key))
        , _link(std::move(link))
        , _requested(requested)
        , _error(std::move(error))
    {
        // Queued, because a cached picture or a ready error would otherwise emit `finished` inside
        // the constructor, before the engine could connect to it.
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
    }

    QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }
    QString errorString() const override { return _error; }
    void cancel() override
    {
        // Aborting makes the reply emit its own finished signal, so the load still ends through
        // downloaded() and finish(). Before the request exists, or after the reply was handled,
        // there is nothing to abort and the load runs on to its normal end.
        if (_reply)
            _reply->abort();
    }

private:
    void start()
    {
        if (!_error.isEmpty()) {
            emit finished();
            return;
        }
        if (const std::optional<QByteArray> stored = _cache.read(_key)) {
            const QImage image = QImage::fromData(*stored);
            if (!image.isNull()) {
                finish(image, {});
                return;
            }
            _cache.forget(_key);  // damaged: fetched again below
        }
        // Reached only when the cache had no usable picture, so a stored one is shown without
        // looking at the link.
        if (!_link.isValid() || (_link.scheme() != QLatin1String("https") && _link.scheme() != QLatin1String("http"))) {
            finish({}, QStringLiteral("not a network picture: ") + _link.toString());
            return;
        }
        _network = new QNetworkAccessManager(this);
        QNetworkRequest request(_link);
        // Follows redirects from http to https or within one scheme, but not from https down to
        // http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(30'000);
        _reply = _network->get(request);
        // `total` is -1 while the server gives no length, so the received count has to be checked
        // as well. With a declared 20 MiB the first progress report already aborts, as the limit
        // is 16 MiB.
        connect(_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (received > HomeImageCache::kMaxImageBytes || total > HomeImageCache::kMaxImageBytes)
                _reply->abort();
        });
        connect(_reply, &QNetworkReply::finished, this, [this] { downloaded(); });
    }

    void downloaded()
    {
        QNetworkReply *reply = _reply;
        // Cleared first so a later cancel() leaves the finished reply alone. The reply is still
        // emitting its signal here, hence deleteLater instead of delete.
        _reply = nullptr;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply can be free of network errors and still carry no picture: a 204 gets here with
        // NoError and is turned into "HTTP 204".
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            finish({}, reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                : QStringLiteral("HTTP %1").arg(status));
            return;
        }
        const QByteArray bytes = reply->readAll();
        const QImage image = QImage::fromData(bytes);
        if (image.isNull()) {
            finish({}, QStringLiteral("not a picture: ") + _link.toString(QUrl::RemoveQuery));
            return;
        }
        // A failed store costs only the cached copy; the picture is still shown.
        QString error;
        if (!_cache.store(_key, bytes, &error))
            qCWarning(lcShell) << "home picture not cached:" << error;
        finish(image, {});
    }

    void finish(const QImage &image, const QString &error)
    {
        _image = homeImageScaled(image, _requested);
        _error = error;
        emit finished();
    }

    HomeImageCache _cache;
    QString _key;
    QUrl _link;
    QSize _requested;
    QImage _image;
    QString _error;
    QNetworkAccessManager *_network = nullptr;
    QNetworkReply *_reply = nullptr;
};

QString homeImageBase64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> homeImageUnbase64(const QString &part)
{
    const auto decoded = QByteArray::fromBase64Encoding(part.toLatin1(), QByteArray::Base64UrlEncoding
                                                                             | QByteArray::AbortOnBase64DecodingErrors);
    // Malformed input and input that decodes to nothing both count as no value, so a source with
    // an empty key or link is refused.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(decoded.decoded);
}

} // namespace

HomeImageCache::HomeImageCache(QString folder, qint64 maxBytes)
    : _folder(folder.isEmpty() ? homeImageCacheFolder() : std::move(folder))
    , _maxBytes(maxBytes)
{
}

QString HomeImageCache::pathFor(const QString &key) const
{
    // Hashing gives 64 hex digits whatever the key holds, so slashes or great length in a key
    // cannot affect the path.
    const QByteArray name = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return _folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".img");
}

std::optional<QByteArray> HomeImageCache::read(const QString &key) const
{
    QMutexLocker locked(&homeImageCacheLock());
    QFile file(pathFor(key));
    // Write access is needed for setting the file time below, and ExistingOnly keeps a miss from
    // creating an empty file.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // The modification time is what trim() sorts by, so this is what turns "oldest" into "least
    // recently used".
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return bytes;
}

bool HomeImageCache::store(const QString &key, const QByteArray &bytes, QString *error) const
{
    // The second limit matters for small caches: with a cap of 1 MiB, a 2 MiB picture could never
    // fit, even alone.
    if (bytes.size() > kMaxImageBytes || bytes.size() > _maxBytes) {
        if (error)
            *error = QStringLiteral("picture too large to keep (%1 bytes)").arg(bytes.size());
        return false;
    }
    QMutexLocker locked(&homeImageCacheLock());
    const QString path = pathFor(key);
    if (!writeFileAtomic(path, bytes, error))
        return false;
    trim(path);
    return true;
}

void HomeImageCache::forget(const QString &key) const
{
    QMutexLocker locked(&homeImageCacheLock());
    QFile::remove(pathFor(key));
}

// Call with the cache mutex held, as store() does. Example with a 64 MiB cap: files of 10, 50 and
// 12 MiB, oldest first, total 72; removing the first leaves 62 and the loop stops. A file that
// cannot be removed stays in the total, so the next one is tried.
void HomeImageCache::trim(const QString &keep) const
{
    QFileInfoList files = QDir(_folder).entryInfoList({QStringLiteral("*.img")}, QDir::Files, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    for (const QFileInfo &file : files) {  // oldest first
        if (total <= _maxBytes)
            break;
        // The file just stored is spared even if its timestamp sorts it early.
        if (file.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            total -= file.size();
    }
}

HomeImageProvider::HomeImageProvider(HomeImageCache cache)
    : _cache(std::move(cache))
{
}

QString HomeImageProvider::sourceFor(const QString &link, const QString &cacheKey)
{
    return QStringLiteral("image://%1/%2/%3")
        .arg(QLatin1String(kProviderId), homeImageBase64(cacheKey.isEmpty() ? link : cacheKey), homeImageBase64(link));
}

QQuickImageResponse *HomeImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    const std::optional<QString> key = parts.size() == 2 ? homeImageUnbase64(parts[0]) : std::nullopt;
    const std::optional<QString> link = parts.size() == 2 ? homeImageUnbase64(parts[1]) : std::nullopt;
    // A bad reference still gets a response object, which reports its error through `finished`
    // like any failed load.
    if (!key || !link)
        return new HomeImageResponse(_cache, {}, {}, {}, QStringLiteral("not a home picture reference"));
    return new HomeImageResponse(_cache, *key, QUrl(*link, QUrl::StrictMode), requestedSize);
}

} // namespace zorv
