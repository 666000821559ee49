/*
 * Sorts out the pictures that do not look like 360 panoramas, from tags read in one batch. The
 * entries that come back are indexed by their normalised source path, then each requested path is
 * looked up and judged first by its panorama tags and then by its proportions. A picture that
 * cannot be judged is reported too, without a ratio. The QML entry point wraps the same coroutine
 * and turns its result into variant maps.
 */
#include "inputs/panorama_image_check.h"

#include "inputs/image_metadata_text.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>

namespace zorv {

namespace {

QString normalisedSourceFile(const QString &path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    return text.toLower();
}

} // namespace

QVariantMap Non360Image::toVariantMap() const
{
    // An unknown ratio becomes an invalid QVariant, which QML sees as undefined; the key itself is
    // present either way.
    return {{QStringLiteral("path"), path},
            {QStringLiteral("aspectRatio"), aspectRatio ? QVariant(*aspectRatio) : QVariant()}};
}

PanoramaImageCheck::PanoramaImageCheck(std::shared_ptr<MediaTags> tags, QObject *parent)
    : QObject(parent)
    , _tags(std::move(tags))
{
}

QCoro::Task<QList<Non360Image>> PanoramaImageCheck::findNon360Images(QStringList paths)
{
    // The local shared pointer keeps the reader alive across the co_await even if this object is
    // destroyed meanwhile. After the await the code uses only locals and the by-value parameter,
    // not members.
    const std::shared_ptr<MediaTags> reader = _tags;
    const std::vector<Json> entries = co_await reader->groupedTagsOfMany(paths);

    QHash<QString, size_t> bySource;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto it = entries[i].find("SourceFile");
        if (it == entries[i].end() || !it->is_string())
            continue;
        const QString source = normalisedSourceFile(toQt(it->get<std::string>()));
        bySource.insert(source, i);
        // exiftool reports the absolute form we gave it; the caller may have given a relative one.
    }
    QList<Non360Image> found;
    for (const QString &path : std::as_const(paths)) {
        auto hit = bySource.constFind(normalisedSourceFile(path));
        // The path as given is tried first; a relative one is then resolved against the working
        // directory, to match the absolute form in the entries.
        if (hit == bySource.cend())
            hit = bySource.constFind(normalisedSourceFile(QFileInfo(path).absoluteFilePath()));
        if (hit == bySource.cend()) {
            found.append(Non360Image{path, std::nullopt});
            continue;
        }
        const Json &tags = entries[*hit];
        const std::optional<QString> projection = ImageMetadataText::findTagBySuffix(tags, QStringLiteral("ProjectionType"));
        const std::optional<QString> viewer = ImageMetadataText::findTagBySuffix(tags, QStringLiteral("UsePanoramaViewer"));
        // Either tag settles it before the size is looked at, so a tagged panorama of any
        // proportions is accepted.
        if ((projection && (*projection == u"equirectangular" || *projection == u"cylindrical"))
            || (viewer && *viewer == u"true"))
            continue;
        const std::optional<double> width = ImageMetadataText::findNumericValue(
            tags, {QStringLiteral("File:ImageWidth"), QStringLiteral("EXIF:ImageWidth"),
                   QStringLiteral("IFD0:ImageWidth"), QStringLiteral("PNG:ImageWidth")});
        const std::optional<double> height = ImageMetadataText::findNumericValue(
            tags, {QStringLiteral("File:ImageHeight"), QStringLiteral("EXIF:ImageHeight"),
                   QStringLiteral("IFD0:ImageHeight"), QStringLiteral("PNG:ImageHeight")});
        // Written as !(x > 0) so that NaN is turned away along with zero and negative sizes,
        // before the division.
        if (!width || !height || !(*width > 0) || !(*height > 0)) {
            found.append(Non360Image{path, std::nullopt});
            continue;
        }
        const double ratio = *width / *height;
        // Both bounds are accepted: 4000 x 2000 gives 2.0 and passes, 4000 x 3000 gives about 1.33
        // and is reported with that ratio.
        if (ratio < 1.9 || ratio > 2.1)
            found.append(Non360Image{path, ratio});
    }
    co_return found;
}

QCoro::QmlTask PanoramaImageCheck::findNon360ImagesQml(const QStringList &paths)
{
    // The lambda captures nothing: its arguments are copied into the coroutine frame, while
    // captures would die with the temporary lambda at the first suspension.
    return [](QPointer<PanoramaImageCheck> self, QStringList list) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        const QList<Non360Image> found = co_await self->findNon360Images(list);
        QVariantList result;
        for (const Non360Image &image : found)
            result.append(image.toVariantMap());
        co_return QVariant(result);
    }(this, paths);
}

} // namespace zorv
