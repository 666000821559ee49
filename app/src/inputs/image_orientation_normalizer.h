#pragma once

#include "inputs/image_orientation.h"

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorv {

class CommandService;

// A photo that was turned upright in place.
struct TurnedPhoto {
    QString rel;          // relative to the input folder, "/" separators
    int orientation = 1;  // the EXIF orientation it had, 2..8
    int width = 0;        // stored pixel size, before turning
    int height = 0;
    [[nodiscard]] QSize displaySize() const
    {
        return orientation >= 5 && orientation <= 8 ? QSize(height, width) : QSize(width, height);
    }
};


// Turns the sideways photos of a standard project upright before alignment: every JPEG of
// "<P>/colmap/input" whose EXIF orientation is not 1 is rewritten upright in place, its metadata
// copied over (orientation 1, the upright size), and its working masks and segmentation prompts
// turned with it.
//
// A photo and its masks are committed together: the upright copy and the turned masks are all
// prepared in the work folder (masks beside themselves as "<mask>.orient-tmp") before anything is
// replaced, and a photo whose mask cannot be turned is left as stored, so a photo never ends up
// upright with a mask that is not. File names holding control characters are left as stored and
// never reach exiftool's argument file.
//
// Static operations only; no state between calls. The pass runs on the event loop and does its
// decoding on worker threads.
class ImageOrientationNormalizer
{
public:
    using Log = std::function<void(const QString &line)>;
    using Cancelled = std::function<bool()>;

    // Never fails to its caller: every problem is a log line and, at worst, an empty list. Returns
    // the photos replaced, in the order their turning finished. exiftool (which copies the photos'
    // other tags over) runs through `commands`.
    static QCoro::Task<QList<TurnedPhoto>> normalizeProject(CommandService &commands, QString projectPath, Log log,
                                                            Cancelled isCancelled = {});

    // Relative path -> orientation (2..8) of the images under `inputDir`, in sorted path order.
    [[nodiscard]] static QMap<QString, int> findRotated(const QString &inputDir);
    // Writes the upright copy of `source` to `target` (JPEG, quality 95); the stored size, or none.
    [[nodiscard]] static std::optional<QSize> bakeFile(const QString &source, const QString &target, int orientation);
    // Turns the masks of `photos` found in `maskDir` in place; how many were turned.
    [[nodiscard]] static int rotateMasks(const QString &maskDir, const QList<TurnedPhoto> &photos);
    // Maps the prompts of `photos` in "<P>/colmap/sam_prompts.json" and drops their sequences'
    // prompt caches; the warnings for the log.
    [[nodiscard]] static QStringList rotatePrompts(const QString &projectPath, const QList<TurnedPhoto> &photos);
    [[nodiscard]] static QString workDir(const QString &projectPath);

    // The mask files that may belong to `rel`, in the order they are tried (existing or not).
    [[nodiscard]] static QStringList maskCandidates(const QString &rel);
    // Writes the turned mask as "<mask>.orient-tmp"; false (with `error`) when it cannot.
    static bool prepareMask(const QString &maskPath, const TurnedPhoto &photo, QString *error = nullptr);
    // The exiftool argument lines of the metadata copy; none when a path holds a control character.
    [[nodiscard]] static std::optional<QStringList> metadataArguments(const QString &inputDir, const QString &workDir,
                                                                      const QList<TurnedPhoto> &photos);
    // Applies the turns of `photos` to a prompts document; warnings are added to `warnings`.
    // `imagesBySequence` lists the input folder's images per sequence (for fixed regions).
    static void mapPrompts(Json &prompts, const QList<TurnedPhoto> &photos,
                           const QMap<QString, QStringList> &imagesBySequence, QStringList *warnings);
    // Baking workers: max(1, min(4, processors - 1)).
    [[nodiscard]] static int workerCount(int processors);
};

} // namespace zorv
