#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// What an alignment needs every frame's GPS for.
enum class GpsUse { spatialMatcher, modelAligner };

[[nodiscard]] QString gpsUseText(GpsUse use);  // "GpsUse.spatialMatcher"

// The survey of the GPS positions of one set of frames (paths relative to the input folder, "/").
struct GpsCheckResult {
    int total = 0;
    QStringList noGps;
    QStringList fakeLocation;
    QStringList outOfRange;
    double spreadMeters = 0.0;

    [[nodiscard]] int validCount() const
    {
        return total - static_cast<int>(noGps.size() + fakeLocation.size() + outOfRange.size());
    }

    // Sorts each frame by its exiftool record ("SourceFile", "GPSLatitude", "GPSLongitude"),
    // matched whatever the letter case and path separators.
    [[nodiscard]] static GpsCheckResult evaluate(const Json &records, const QStringList &frames,
                                                 const QString &inputFolder);
    // The refusal text for `use`, or nullopt when the frames allow it.
    [[nodiscard]] std::optional<QString> problem(GpsUse use) const;
};

// exiftool's options for the GPS survey of an input folder (the folder follows them).
[[nodiscard]] QStringList gpsExiftoolOptions();

} // namespace zorv

#include "system/command_service.h"

#include <QCoroTask>

#include <functional>
#include <stdexcept>

namespace zorv {

// Runs exiftool with the given options followed by the paths, and answers its result.
using ExiftoolRun = std::function<QCoro::Task<CommandResult>(QStringList options, QStringList paths)>;

class GpsReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ColmapGpsCheck
{
public:
    // Surveys the images under `inputFolder` (only those in `frames` when given, in that order).
    // Throws GpsReadError when exiftool fails without output while there are images to read.
    static QCoro::Task<GpsCheckResult> run(QString inputFolder, std::optional<QStringList> frames,
                                           ExiftoolRun exiftool);
};

} // namespace zorv
