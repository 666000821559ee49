#include "masks/training_mask_service.h"

#include "core/file_util.h"
#include "core/translations.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

namespace zorv {

namespace {

bool hasExtension(const QString &name, const QStringList &extensions)
{
    const QString lower = name.toLower();
    for (const QString &extension : extensions) {
        if (lower.endsWith(extension))
            return true;
    }
    return false;
}

bool removeFolder(const QString &path)
{
    QDir folder(path);
    return !folder.exists() || folder.removeRecursively();
}

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
           | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

qint32 littleEndian32(const QByteArray &bytes, int at)
{
    return qint32(quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8)
                  | (quint32(quint8(bytes[at + 2])) << 16) | (quint32(quint8(bytes[at + 3])) << 24));
}

} // namespace

const QStringList &TrainingMaskService::maskExtensions()
{
    static const QStringList list{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                  QStringLiteral(".bmp"), QStringLiteral(".tif"), QStringLiteral(".tiff")};
    return list;
}

const QStringList &TrainingMaskService::imageExtensions()
{
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                  QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".bmp")};
    return list;
}

QString TrainingMaskService::referenceImageDir(const QString &project)
{
    return listRelative(inputDir(project), imageExtensions()).isEmpty() ? imagesDir(project) : inputDir(project);
}

QStringList TrainingMaskService::listRelative(const QString &folder, const QStringList &extensions)
{
    QStringList found;
    if (!QFileInfo(folder).isDir())
        return found;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (hasExtension(path, extensions))
            found << root.relativeFilePath(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return found;
}

int TrainingMaskService::countImported(const QString &project)
{
    const QString working = maskInputDir(project);
    if (QFileInfo(working).isDir()) {
        int count = 0;
        QDirIterator it(working, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }
    return static_cast<int>(listRelative(engineMaskDir(project), maskExtensions()).size());
}

bool TrainingMaskService::clear(const QString &project)
{
    return removeFolder(maskInputDir(project)) && removeFolder(engineMaskDir(project)) && removeFolder(workDir(project));
}

bool TrainingMaskService::removeEngineMasks(const QString &project)
{
    if (listRelative(maskInputDir(project), maskExtensions()).isEmpty())
        return true;
    return removeFolder(engineMaskDir(project));
}

std::optional<QSize> TrainingMaskService::readImageSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(26);
    if (head.size() < 26)
        return std::nullopt;
    const auto byte = [&head](int at) { return quint8(head[at]); };
    if (byte(0) == 0x89 && head[1] == 'P' && head[2] == 'N')
        return QSize(int(bigEndian32(head, 16)), int(bigEndian32(head, 20)));
    if (head[0] == 'B' && head[1] == 'M')
        return QSize(std::abs(littleEndian32(head, 18)), std::abs(littleEndian32(head, 22)));
    if (byte(0) == 0xFF && byte(1) == 0xD8) {
        qint64 position = 2;
        const qint64 size = file.size();
        while (size - position >= 4) {
            if (!file.seek(position))
                return std::nullopt;
            const QByteArray marker = file.read(4);
            if (marker.size() < 4 || quint8(marker[0]) != 0xFF)
                return std::nullopt;
            const quint8 kind = quint8(marker[1]);
            if (kind == 0xFF) {
                position += 1;
                continue;
            }
            if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC) {
                const QByteArray frame = file.read(5);
                if (frame.size() < 5)
                    return std::nullopt;
                const int height = (quint8(frame[1]) << 8) | quint8(frame[2]);
                const int width = (quint8(frame[3]) << 8) | quint8(frame[4]);
                return QSize(width, height);
            }
            const int length = (quint8(marker[2]) << 8) | quint8(marker[3]);
            position += length + 2;
        }
    }
    return std::nullopt;
}

QHash<QString, QString> TrainingMaskService::matchMasks(const QStringList &images, const QStringList &masks)
{
    QHash<QString, QString> byPath;
    QHash<QString, QStringList> byName;
    for (const QString &mask : masks) {
        const QString lower = mask.toLower();
        byPath.insert(lower, mask);
        byName[lower.section(QLatin1Char('/'), -1)] << mask;
    }
    QHash<QString, int> imageNames;
    for (const QString &image : images)
        ++imageNames[image.toLower().section(QLatin1Char('/'), -1)];

    QHash<QString, QString> matches;
    for (const QString &image : images) {
        const QString lower = image.toLower();
        const qsizetype slash = lower.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : lower.left(slash);
        const QString base = lower.mid(slash + 1);
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot < 0 ? base : base.left(dot);
        QStringList candidates;
        for (const QString &extension : maskExtensions())
            candidates << base + extension;
        for (const QString &extension : maskExtensions())
            candidates << stem + extension;

        bool found = false;
        for (const QString &candidate : std::as_const(candidates)) {
            const QString path = folder.isEmpty() ? candidate : folder + QLatin1Char('/') + candidate;
            const auto it = byPath.constFind(path);
            if (it != byPath.constEnd()) {
                matches.insert(image, *it);
                found = true;
                break;
            }
        }
        if (found || imageNames.value(base) > 1)
            continue;
        for (const QString &candidate : std::as_const(candidates)) {
            const QStringList named = byName.value(candidate);
            if (named.size() == 1) {
                matches.insert(image, named.first());
                break;
            }
        }
    }
    return matches;
}

MaskImportResult TrainingMaskService::importSync(const QString &project, const QString &folder)
{
    const QStringList masks = listRelative(folder, maskExtensions());
    QString imageFolder = referenceImageDir(project);
    QStringList images = listRelative(imageFolder, imageExtensions());
    QHash<QString, QString> matches = matchMasks(images, masks);
    if (imageFolder != imagesDir(project)) {
        const QStringList undistorted = listRelative(imagesDir(project), imageExtensions());
        QHash<QString, QString> other = matchMasks(undistorted, masks);
        if (other.size() > matches.size()) {
            imageFolder = imagesDir(project);
            images = undistorted;
            matches = other;
        }
    }

    MaskImportResult result;
    result.total = static_cast<int>(images.size());
    QList<std::pair<QString, QString>> accepted;
    for (auto it = matches.constBegin(); it != matches.constEnd(); ++it) {
        const auto imageSize = readImageSize(imageFolder + QLatin1Char('/') + it.key());
        const auto maskSize = readImageSize(folder + QLatin1Char('/') + it.value());
        if (imageSize && maskSize && *imageSize != *maskSize) {
            ++result.mismatched;
            continue;
        }
        accepted.append({it.key(), it.value()});
    }
    result.matched = static_cast<int>(accepted.size());
    if (accepted.isEmpty())
        return result;

    // Copied beside the working masks first: a failed copy must not cost the masks already there.
    const QString target = maskInputDir(project);
    const QString fresh = target + QStringLiteral(".new");
    removeFolder(fresh);
    for (const auto &[image, mask] : std::as_const(accepted)) {
        const QString suffix = mask.mid(mask.lastIndexOf(QLatin1Char('.')));
        const QString destination = fresh + QLatin1Char('/') + image + suffix;
        QDir().mkpath(QFileInfo(destination).absolutePath());
        if (!QFile::copy(folder + QLatin1Char('/') + mask, destination)) {
            removeFolder(fresh);
            throw std::runtime_error(("cannot copy the mask " + mask).toStdString());
        }
    }
    if (!removeFolder(target) || !QDir().rename(fresh, target)) {
        removeFolder(fresh);
        throw std::runtime_error("cannot replace the working masks");
    }
    return result;
}

std::optional<QString> TrainingMaskService::importRefusal(const QString &project, const QString &folder)
{
    if (!isInsideFolder(project + QStringLiteral("/colmap"), folder, /*allowSelf=*/true))
        return std::nullopt;
    return Translations::text(QStringLiteral("training_mask_folder_inside_colmap"));
}

QCoro::Task<MaskImportResult> TrainingMaskService::importFromFolder(QString project, QString folder)
{
    if (const std::optional<QString> refusal = importRefusal(project, folder))
        throw MaskImportRefused(refusal->toStdString());
    // The worker hands its failure back as text: an exception would cross the thread wrapped.
    auto work = [project, folder]() -> std::pair<MaskImportResult, QString> {
        try {
            return {importSync(project, folder), QString()};
        } catch (const std::exception &failure) {
            return {MaskImportResult{}, QString::fromUtf8(failure.what())};
        }
    };
    QFuture<std::pair<MaskImportResult, QString>> future = QtConcurrent::run(work);
    const std::pair<MaskImportResult, QString> outcome = co_await future;
    const auto &[result, error] = outcome;
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    co_return result;
}

} // namespace zorv
