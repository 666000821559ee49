/*
 * Keeps a project's mask settings in one JSON file and prepares the mask folder for an alignment.
 * Each call works from the disk, with no state held between calls. save() writes what load() reads
 * back, and load() answers a missing or malformed file with usable settings instead of an error,
 * so callers need no failure path. alignMaskPath() uses load() to decide whether alignment gets
 * masks at all, and the fill functions give a white mask to images that lack one. migrateLegacy()
 * chains load() and save() for a project that has masks but no file yet.
 */
#include "masks/mask_settings.h"

#include "core/file_util.h"
#include "core/staged_file.h"
#include "core/json.h"
#include "masks/training_mask_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QtConcurrent>

#include <stdexcept>

namespace zorv {

QString maskPurposeName(MaskPurpose purpose)
{
    return purpose == MaskPurpose::Keep ? QStringLiteral("keep") : QStringLiteral("remove");
}

// The match is exact and case-sensitive, so "Keep" gives none, and load() then leaves madeFor
// unset.
std::optional<MaskPurpose> maskPurposeFromName(const QString &name)
{
    if (name == QLatin1String("keep"))
        return MaskPurpose::Keep;
    if (name == QLatin1String("remove"))
        return MaskPurpose::Remove;
    return std::nullopt;
}

QString maskPurposeText(MaskPurpose purpose)
{
    return QStringLiteral("MaskPurpose.") + maskPurposeName(purpose);
}

QString MaskSettings::path(const QString &projectFolder)
{
    return projectFolder + QStringLiteral("/colmap/mask_settings.json");
}

MaskSettings MaskSettings::defaultsFor(MaskPurpose purpose)
{
    return MaskSettings{purpose, purpose == MaskPurpose::Remove, true, std::nullopt};
}

MaskSettings MaskSettings::copyWith(std::optional<MaskPurpose> newPurpose, std::optional<bool> newPreprocessing,
                                    std::optional<bool> newModeling, std::optional<MaskPurpose> newMadeFor,
                                    bool clearMadeFor) const
{
    MaskSettings copy = *this;
    copy.purpose = newPurpose.value_or(purpose);
    copy.preprocessing = newPreprocessing.value_or(preprocessing);
    copy.modeling = newModeling.value_or(modeling);
    // A missing newMadeFor means "leave as it is", so it cannot also mean "remove"; clearMadeFor
    // does that, and wins when both are given.
    copy.madeFor = clearMadeFor ? std::nullopt : (newMadeFor ? newMadeFor : madeFor);
    return copy;
}

bool MaskSettings::save(const QString &projectFolder, QString *error) const
{
    if (!QDir().mkpath(projectFolder + QStringLiteral("/colmap"))) {
        if (error)
            *error = QStringLiteral("cannot create the colmap folder");
        return false;
    }
    Json object = Json::object();
    object["purpose"] = toStd(maskPurposeName(purpose));
    object["preprocessing"] = preprocessing;
    object["modeling"] = modeling;
    // Left out rather than written as null; load() reads a missing key as unset.
    if (madeFor)
        object["madeFor"] = toStd(maskPurposeName(*madeFor));
    // What a write killed before its rename left beside the file goes with the next write.
    removeStaleTemporaries(path(projectFolder));
    return writeFileAtomic(path(projectFolder), dumpJson(object, 1), error);
}

MaskSettings MaskSettings::load(const QString &projectFolder, const std::optional<QString> &legacyMaskMode)
{
    // An absent mode compares unequal to "segment" and so gives remove. Alignment use is off here,
    // unlike in defaultsFor(Remove), so a project without a settings file does not have its
    // alignment masked.
    const MaskSettings legacy{legacyMaskMode == QStringLiteral("segment") ? MaskPurpose::Keep : MaskPurpose::Remove,
                              false, true, std::nullopt};
    const std::optional<Json> file = readJsonFile(path(projectFolder));
    if (!file || !file->is_object())
        return legacy;
    const auto purposeIt = file->find("purpose");
    const bool keep = purposeIt != file->end() && purposeIt->is_string() && purposeIt->get<std::string>() == "keep";
    // The defaults go in first, so a flag the file lacks takes its purpose's default: {"purpose":
    // "keep"} alone loads as no alignment use, training on. A purpose that is missing or is not
    // the string "keep" counts as remove and does not reject the file.
    MaskSettings settings = defaultsFor(keep ? MaskPurpose::Keep : MaskPurpose::Remove);
    for (const auto &[key, field] : {std::pair{"preprocessing", &settings.preprocessing},
                                     std::pair{"modeling", &settings.modeling}}) {
        const auto it = file->find(key);
        if (it == file->end())
            continue;
        // One flag of the wrong type discards the whole file, its purpose too: {"purpose": "keep",
        // "modeling": 1} without a legacy mode loads as remove.
        if (!it->is_boolean())
            return legacy;
        *field = it->get<bool>();
    }
    const auto madeIt = file->find("madeFor");
    // A madeFor of another type or with an unknown name is merely dropped; the rest of the file
    // stands.
    if (madeIt != file->end() && madeIt->is_string())
        settings.madeFor = maskPurposeFromName(toQt(madeIt->get<std::string>()));
    return settings;
}

std::optional<QString> MaskSettings::alignMaskPath(const QString &projectFolder)
{
    // A malformed file gives none as well, because the legacy settings that load() falls back to
    // have preprocessing off.
    if (!QFileInfo::exists(path(projectFolder)) || !load(projectFolder).preprocessing)
        return std::nullopt;
    const QString folder = TrainingMaskService::maskInputDir(projectFolder);
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    // Masks in subfolders count too, and the walk ends at the first one found, so a large folder
    // need not be read through.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (it.next().endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            return folder;
    }
    return std::nullopt;
}

bool MaskSettings::migrateLegacy(const QString &projectFolder, const std::optional<QString> &legacyMaskMode)
{
    // An existing file is never overwritten, so calling this again after a successful write does
    // nothing.
    if (QFileInfo::exists(path(projectFolder)) || TrainingMaskService::countImported(projectFolder) == 0)
        return false;
    return load(projectFolder, legacyMaskMode).save(projectFolder);
}

int MaskSettings::fillMissingNow(const QString &projectFolder, const std::optional<QStringList> &include,
                                 const QString &maskFolder)
{
    const QString input = TrainingMaskService::inputDir(projectFolder);
    QStringList images = TrainingMaskService::listRelative(input, TrainingMaskService::imageExtensions());
    if (include) {
        const QSet<QString> wanted(include->begin(), include->end());
        images.removeIf([&wanted](const QString &image) { return !wanted.contains(image); });
    }
    const QStringList masks = TrainingMaskService::listRelative(maskFolder, TrainingMaskService::maskExtensions());
    // Lower-cased for the lookup below: an image "cam1/IMG_1.JPG" counts as masked by
    // "cam1/img_1.jpg.png".
    QSet<QString> maskPaths;
    for (const QString &mask : masks)
        maskPaths.insert(mask.toLower());
    const QHash<QString, QString> matched = TrainingMaskService::matchMasks(images, masks);

    int written = 0;
    // Each folder once: a sweep per mask would list a folder of thousands thousands of times.
    QSet<QString> swept;
    for (const QString &image : std::as_const(images)) {
        if (maskPaths.contains(image.toLower() + QStringLiteral(".png")) || matched.contains(image))
            continue;
        // An image whose size cannot be read is skipped and not counted; it does not end the run,
        // whereas a mask that cannot be written does.
        const std::optional<QSize> size = TrainingMaskService::readImageSize(input + QLatin1Char('/') + image);
        if (!size || size->isEmpty())
            continue;
        QImage white(*size, QImage::Format_Grayscale8);
        white.fill(255);
        // The mask name keeps the image's own extension, as COLMAP expects: "cam1/0001.jpg" gets
        // "cam1/0001.jpg.png".
        const QString target = maskFolder + QLatin1Char('/') + image + QStringLiteral(".png");
        const QString folder = QFileInfo(target).absolutePath();
        QDir().mkpath(folder);
        if (!swept.contains(folder)) {
            StagedFile::sweepFolder(folder);
            swept.insert(folder);
        }
        StagedFile file(target, std::nullopt, StagedFile::Sweep::Skip);
        // The throw ends the loop, but masks committed before it stay in the folder.
        if (!file.open(QIODevice::WriteOnly) || !white.save(&file, "PNG") || !file.commit())
            throw std::runtime_error(("cannot write the mask " + target).toStdString());
        ++written;
    }
    return written;
}

// The parameters are taken by value because the coroutine can outlive the arguments of the call
// that started it; the lambda copies them again for the worker thread.
QCoro::Task<int> MaskSettings::fillMissingForAlignment(QString projectFolder, std::optional<QStringList> include,
                                                       QString maskFolder)
{
    // The worker hands its failure back as text: an exception would cross the thread wrapped.
    auto work = [projectFolder, include, maskFolder]() -> std::pair<int, QString> {
        try {
            return {fillMissingNow(projectFolder, include, maskFolder), QString()};
        } catch (const std::exception &failure) {
            return {0, QString::fromUtf8(failure.what())};
        }
    };
    QFuture<std::pair<int, QString>> future = QtConcurrent::run(work);
    const std::pair<int, QString> outcome = co_await future;
    // The text alone tells failure from success: a count of 0 is also what a run with nothing to
    // fill returns.
    if (!outcome.second.isEmpty())
        throw std::runtime_error(outcome.second.toStdString());
    co_return outcome.first;
}

QString MaskSettings::summary() const
{
    QStringList uses;
    if (preprocessing)
        uses << QStringLiteral("Preprocessing");
    if (modeling)
        uses << QStringLiteral("Modeling");
    // The defaults for keep read "Keep subject only · Modeling".
    return (purpose == MaskPurpose::Keep ? QStringLiteral("Keep subject only") : QStringLiteral("Remove objects"))
           + QStringLiteral(" · ") + (uses.isEmpty() ? QStringLiteral("not used") : uses.join(QStringLiteral(", ")));
}

} // namespace zorv
