#include "inputs/shown_image.h"

#include "core/json.h"

#include <QPointer>

namespace zorv {

ShownImage::ShownImage(std::shared_ptr<MediaTags> tags, QObject *parent)
    : QObject(parent)
    , _tags(std::move(tags))
{
}

void ShownImage::rename(std::optional<QString> file)
{
    if (_file == file)
        return;
    _file = std::move(file);
    emit fileChanged();
}

void ShownImage::show(std::optional<QString> file)
{
    if (file && file->isEmpty())
        file.reset();
    const bool changed = _file != file;
    rename(file);
    if (changed && file)
        readMetadata();
}

void ShownImage::setMetadata(QVariantMap metadata)
{
    if (_metadata == metadata)
        return;
    _metadata = std::move(metadata);
    emit metadataChanged();
}

void ShownImage::clearMetadata()
{
    setMetadata({});
}

QCoro::Task<> ShownImage::readMetadata()
{
    // Holding an arrow key shows dozens of frames a second: rather than one exiftool run per
    // frame, one run at a time, and when it ends on a frame no longer shown, one more for the
    // frame shown now. The answer for the frame on show is the one kept.
    if (_reading)
        co_return;
    _reading = true;
    QPointer<ShownImage> self(this);
    while (_file) {
        const QString file = *_file;
        const std::shared_ptr<MediaTags> reader = _tags;
        const Json tags = co_await reader->imageTags(file);
        if (!self)
            co_return;
        if (_file == file) {
            setMetadata(tags.is_object() ? toVariant(tags).toMap() : QVariantMap());
            break;
        }
    }
    _reading = false;
}

} // namespace zorv
