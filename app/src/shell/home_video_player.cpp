/*
 * Plays one video at a time through libmpv and shows it in a Qt Quick item by drawing every frame
 * in software. Requests go down to libmpv as options, properties and commands; news comes back
 * through two callbacks that run on libmpv's threads and only queue `handleEvents` or
 * `handleFrame` on the item's own thread. `handleEvents` turns observed properties into the item's
 * state and signals, while `handleFrame` has `renderFrame` fill `_frame`, which `paint` then
 * draws. A null `_mpv` or `_render` marks a part that failed to start, and the methods test for it
 * before use. `HomeVideoLink` points at the player currently bound, so that others can seek in it.
 */
#include "shell/home_video_player.h"

#include "core/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QQuickWindow>

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <clocale>

namespace zorv {

namespace {

// Ids handed to `mpv_observe_property` and returned in `reply_userdata`, by which `handleEvents`
// tells the properties apart. They start at 1 because the asynchronous requests here pass 0.
enum HomeVideoObserved : uint64_t { observePause = 1, observePosition, observeDuration, observeIdle };

// libmpv may call this from any of its threads and forbids calls to its API from inside it, so the
// work is queued. An invocation still pending when the player dies is dropped by Qt.
void wakeHomeVideoPlayer(void *context)
{
    QMetaObject::invokeMethod(static_cast<HomeVideoPlayer *>(context), "handleEvents", Qt::QueuedConnection);
}

// Same rule as the wake-up callback: no rendering in here, only a queued call to the item's
// thread.
void homeVideoFrameReady(void *context)
{
    QMetaObject::invokeMethod(static_cast<HomeVideoPlayer *>(context), "handleFrame", Qt::QueuedConnection);
}

} // namespace

QString HomeVideoPlayer::playableAddress(const QString &source)
{
    // libmpv cannot read the program's resources: an asset video is copied out once per player.
    if (!source.startsWith(QLatin1String("qrc:")) && !source.startsWith(QLatin1String(":/")))
        return source;
    // The folder is made only when an asset is first played. As a member it is deleted after the
    // destructor's body has shut libmpv down, so no copy disappears while it is being read.
    if (!_assets)
        _assets = std::make_unique<QTemporaryDir>();
    // QFile wants the ":/" form: "qrc:/videos/a.mp4" loses its first three characters and becomes
    // ":/videos/a.mp4".
    const QString resource = source.startsWith(QLatin1Char(':')) ? source : source.mid(3);
    // The hash of the whole path keeps apart two assets that share a file name in different
    // folders; the name itself keeps its extension.
    const QString copy = _assets->filePath(QString::number(qHash(resource), 16) + QLatin1Char('_')
                                           + QFileInfo(resource).fileName());
    if (!QFile::exists(copy))
        QFile::copy(resource, copy);
    return copy;
}

HomeVideoPlayer::HomeVideoPlayer(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setFillColor(Qt::black);
    // libmpv reads numbers with the C locale's rules and refuses to start under another.
    std::setlocale(LC_NUMERIC, "C");
    _mpv = mpv_create();
    if (!_mpv) {
        qCWarning(lcShell) << "libmpv could not make a player";
        return;
    }
    // Options are set before `mpv_initialize`, since some have no effect later. "vo" must be
    // "libmpv" for the render context below to receive the video.
    setOption("vo", QStringLiteral("libmpv"));
    setOption("hwdec", QStringLiteral("no"));
    setOption("terminal", QStringLiteral("no"));
    setOption("msg-level", QStringLiteral("all=no"));
    // "idle" keeps the core running while nothing is loaded, and "keep-open" holds the last frame
    // at the end instead of unloading the file.
    setOption("idle", QStringLiteral("yes"));
    setOption("keep-open", QStringLiteral("yes"));
    setOption("input-default-bindings", QStringLiteral("no"));
    setOption("osc", QStringLiteral("no"));
    setOption("ytdl", QStringLiteral("no"));
    if (mpv_initialize(_mpv) < 0) {
        qCWarning(lcShell) << "libmpv did not start";
        mpv_terminate_destroy(_mpv);
        // With the handle null again, later setters still store their values and emit their
        // signals, but nothing reaches libmpv.
        _mpv = nullptr;
        return;
    }
    mpv_observe_property(_mpv, observePause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, observePosition, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, observeDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, observeIdle, "idle-active", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(_mpv, &wakeHomeVideoPlayer, this);

    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&_render, _mpv, params) < 0) {
        qCWarning(lcShell) << "libmpv has no software renderer";
        // `_mpv` stays alive here: commands and property events go on working, only no frame is
        // ever drawn.
        _render = nullptr;
        return;
    }
    mpv_render_context_set_update_callback(_render, &homeVideoFrameReady, this);
}

HomeVideoPlayer::~HomeVideoPlayer()
{
    // The render context goes first: after it no frame callback can reach this object.
    if (_render)
        mpv_render_context_free(_render);
    if (_mpv) {
        mpv_set_wakeup_callback(_mpv, nullptr, nullptr);
        mpv_terminate_destroy(_mpv);
    }
}

void HomeVideoPlayer::setOption(const char *name, const QString &value)
{
    if (_mpv)
        mpv_set_option_string(_mpv, name, value.toUtf8().constData());
}

// Sends a command without waiting for its result. `bytes` owns the UTF-8 texts that `pointers`
// refers to, so it has to outlive the call, and libmpv finds the end of the list by the closing
// null.
void HomeVideoPlayer::command(const QStringList &args)
{
    if (!_mpv)
        return;
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(args.size()));
    for (const QString &arg : args)
        bytes.push_back(arg.toUtf8());
    std::vector<const char *> pointers;
    for (const QByteArray &b : bytes)
        pointers.push_back(b.constData());
    pointers.push_back(nullptr);
    mpv_command_async(_mpv, 0, pointers.data());
}

void HomeVideoPlayer::setSource(const QString &source)
{
    if (_source == source)
        return;
    _source = source;
    if (source.isEmpty()) {
        command({QStringLiteral("stop")});
    } else {
        command({QStringLiteral("loadfile"), playableAddress(source), QStringLiteral("replace")});
        if (_mpv) {
            // A new source starts playing even if the previous one was paused, by the user or by
            // "keep-open" at its end.
            int no = 0;
            mpv_set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &no);
        }
    }
    emit sourceChanged();
}

void HomeVideoPlayer::setMuted(bool muted)
{
    if (_muted == muted)
        return;
    _muted = muted;
    if (_mpv)
        mpv_set_property_string(_mpv, "mute", muted ? "yes" : "no");
    emit mutedChanged();
}

void HomeVideoPlayer::setVolume(int volume)
{
    // Clamped before the comparison, so that 150 after 100 counts as no change and emits nothing.
    volume = std::clamp(volume, 0, 100);
    if (_volume == volume)
        return;
    _volume = volume;
    if (_mpv) {
        double value = volume;
        mpv_set_property(_mpv, "volume", MPV_FORMAT_DOUBLE, &value);
    }
    emit volumeChanged();
}

void HomeVideoPlayer::setLoop(bool loop)
{
    if (_loop == loop)
        return;
    _loop = loop;
    if (_mpv) {
        // "loadfile" with "replace" leaves a single playlist entry, so looping the playlist
        // repeats that video.
        mpv_set_property_string(_mpv, "loop-playlist", loop ? "inf" : "no");
        mpv_set_property_string(_mpv, "loop-file", "no");
    }
    emit loopChanged();
}

void HomeVideoPlayer::setCover(bool cover)
{
    if (_cover == cover)
        return;
    _cover = cover;
    // 1.0 fills the area and crops what overhangs; 0.0 shows the whole picture with bars.
    if (_mpv)
        mpv_set_property_string(_mpv, "panscan", cover ? "1.0" : "0.0");
    emit coverChanged();
}

void HomeVideoPlayer::setCropAnchor(double anchor)
{
    anchor = std::clamp(anchor, -1.0, 1.0);
    if (qFuzzyCompare(_cropAnchor, anchor))
        return;
    _cropAnchor = anchor;
    if (_mpv)
        mpv_set_property(_mpv, "video-align-y", MPV_FORMAT_DOUBLE, &anchor);
    emit cropAnchorChanged();
}

// Finds the vertical anchor for a 16:9 video that fills the area's width, cutting at most a tenth
// of the video's height from the top. For 1600 x 600 the video is 900 high and 300 too tall; the
// top loses min(150, 90) = 90, so the anchor is 180 / 300 - 1 = -0.4. For 1600 x 800 half the
// excess, 50, is under the limit of 90 and the result is 0, the centre. A video that is not too
// tall also gets 0.
double HomeVideoPlayer::cropAnchorFor(double areaWidth, double areaHeight)
{
    const double videoHeight = areaWidth * 9.0 / 16.0;
    if (videoHeight <= areaHeight)
        return 0.0;
    const double d = videoHeight - areaHeight;
    const double cut = std::min(d / 2.0, 0.1 * videoHeight);
    return cut * 2.0 / d - 1.0;
}

// Only asks libmpv to resume; `_playing` changes later, when the observed "pause" property reports
// back. The same holds for `pause` and `togglePause`.
void HomeVideoPlayer::play()
{
    if (!_mpv)
        return;
    int no = 0;
    mpv_set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &no);
}

void HomeVideoPlayer::pause()
{
    if (!_mpv)
        return;
    int yes = 1;
    mpv_set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &yes);
}

void HomeVideoPlayer::togglePause()
{
    command({QStringLiteral("cycle"), QStringLiteral("pause")});
}

void HomeVideoPlayer::seek(double seconds)
{
    // Negative times become 0. The fixed three-decimal form avoids an exponent: 12.3456 is sent as
    // "12.346".
    command({QStringLiteral("seek"), QString::number(std::max(0.0, seconds), 'f', 3), QStringLiteral("absolute")});
}

void HomeVideoPlayer::stop()
{
    command({QStringLiteral("stop")});
}

// Empties the whole event queue, because one wake-up can stand for several events. The timeout of
// 0 makes `mpv_wait_event` return at once, with MPV_EVENT_NONE when nothing is left.
void HomeVideoPlayer::handleEvents()
{
    while (_mpv) {
        mpv_event *event = mpv_wait_event(_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        if (event->event_id != MPV_EVENT_PROPERTY_CHANGE)
            continue;
        const auto *property = static_cast<mpv_event_property *>(event->data);
        switch (event->reply_userdata) {
        case observePause:
            // A property that is unavailable, such as the duration with no file loaded, arrives in
            // another format and without a value. The format test must therefore come before
            // `data` is read, and the last known value stays.
            if (property->format == MPV_FORMAT_FLAG) {
                const bool playing = *static_cast<int *>(property->data) == 0;
                if (playing != _playing) {
                    _playing = playing;
                    emit playingChanged();
                }
            }
            break;
        case observePosition:
            if (property->format == MPV_FORMAT_DOUBLE) {
                _position = *static_cast<double *>(property->data);
                emit positionChanged();
            }
            break;
        case observeDuration:
            if (property->format == MPV_FORMAT_DOUBLE) {
                _duration = *static_cast<double *>(property->data);
                emit durationChanged();
            }
            break;
        default:
            break;
        }
    }
}

void HomeVideoPlayer::handleFrame()
{
    if (!_render)
        return;
    // libmpv expects this call after each update callback; the flag says whether there is a new
    // frame to draw.
    if (mpv_render_context_update(_render) & MPV_RENDER_UPDATE_FRAME)
        renderFrame();
}

void HomeVideoPlayer::renderFrame()
{
    if (!_render)
        return;
    // Rendered in device pixels to stay sharp: an item of 640 x 360 at a ratio of 1.5 gets a frame
    // of 960 x 540.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize size = (boundingRect().size() * ratio).toSize();
    if (size.isEmpty())
        return;
    if (_frame.size() != size)
        _frame = QImage(size, QImage::Format_RGB32);
    int dimensions[2] = {size.width(), size.height()};
    size_t stride = size_t(_frame.bytesPerLine());
    // Format_RGB32 keeps B, G, R, X in memory order on the little-endian machines we build for.
    char format[] = "bgr0";
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, dimensions},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, _frame.bits()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(_render, params) < 0)
        return;
    // mpv leaves the fourth byte undefined (often 0); Qt's painters read it as alpha, so the
    // frame would draw transparent.
    for (int y = 0; y < _frame.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(_frame.scanLine(y));
        for (int x = 0; x < _frame.width(); ++x)
            line[x] |= 0xff000000u;
    }
    // Counts finished frames only; above zero it tells `geometryChange` that there is a picture to
    // redraw.
    ++_frames;
    emit framesChanged();
    update();
}

void HomeVideoPlayer::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A paused video sends no new frame, so a resize renders the current one again at the new
    // size. A mere move does not.
    if (newGeometry.size() != oldGeometry.size() && _frames > 0)
        renderFrame();
}

void HomeVideoPlayer::paint(QPainter *painter)
{
    if (_frame.isNull())
        return;
    // Scales the frame to the item, which covers the moment when `_frame` still has the old size.
    painter->drawImage(boundingRect(), _frame);
}

void HomeVideoLink::bind(HomeVideoPlayer *player)
{
    if (_player == player)
        return;
    _player = player;
    emit boundChanged();
}

// Only the bound player can release the link: if A was replaced by B, a late `unbind` from A
// leaves B in place.
void HomeVideoLink::unbind(HomeVideoPlayer *player)
{
    if (!_player || _player != player)
        return;
    _player = nullptr;
    emit boundChanged();
}

void HomeVideoLink::seek(double seconds)
{
    if (!_player)
        return;
    _player->seek(seconds);
    // Seeking also resumes a paused video.
    _player->play();
}

} // namespace zorv
