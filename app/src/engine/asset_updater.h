#pragma once

#include <QCoro/QCoroTask>

namespace zorv {

// Clean-up of files that earlier studio releases placed in the application-support folder.
class AssetUpdater
{
public:
    // Deletes "pre_processing" in the application-support folder when it is there; errors are
    // ignored.
    static QCoro::Task<void> removeLegacyPreprocessingBinary();

private:
    AssetUpdater() = delete;
};

} // namespace zorv
