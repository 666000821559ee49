#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// A job's alignment options, read back from the plan's alignment options list.
struct ColmapRunOptions {
    QString source;                          // after "-s"; the folder given to parse() otherwise
    QString cameraModel = QStringLiteral("OPENCV");
    bool useGpu = false;
    bool skipMatching = false;
    bool resize = false;
    std::optional<Json> advancedOptions;     // a JSON object when present
    QString matcher = QStringLiteral("sequential");    // "sequential", "exhaustive" or "spatial"
    QString aligner = QStringLiteral("orientation");   // "orientation" or "gps"
    bool globalMapper = false;
    QList<std::pair<QString, QString>> cameraModels;   // source folder -> COLMAP camera model

    // Never fails: unknown elements are passed over, malformed values read as absent.
    [[nodiscard]] static ColmapRunOptions parse(const QStringList &args, const QString &defaultSource);
};

} // namespace zorv
