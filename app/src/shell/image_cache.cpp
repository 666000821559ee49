/*
 * Builds network managers that each have their own cache object over one shared folder. Qt's
 * parent links free everything: the manager owns its cache and `parent` owns the manager.
 */
#include "shell/image_cache.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace zorv {

// `maxBytes` limits the folder's size; the default is 256 x 1048576 = 268435456 bytes.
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
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(_folder);
    cache->setMaximumCacheSize(_maxBytes);
    manager->setCache(cache);
    return manager;
}

} // namespace zorv
