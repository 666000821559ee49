#include "engine/asset_updater.h"

#include "core/log_manager.h"
#include "core/platform_paths.h"

#include <QFileInfo>
#include <QFile>

namespace zorv {

QCoro::Task<void> AssetUpdater::removeLegacyPreprocessingBinary()
{
    const QString path = PlatformPaths::applicationSupport() + QStringLiteral("/pre_processing");
    // Only a file: a folder of that name is not ours to delete.
    if (QFileInfo(path).isFile() && !QFile::remove(path))
        LogManager::instance().warning(QStringLiteral("[AssetUpdater] could not delete ") + path);
    co_return;
}

} // namespace zorv
