/*
 * Plays video inside a Qt Quick item through libmpv, whose functions are looked up at run time.
 * Setters and commands go to the mpv core; the core's answers come back through two callbacks that
 * only queue handleEvents() and handleFrame() on the item's own thread. handleEvents() turns
 * property changes into the playing, position and duration state, while handleFrame() has mpv draw
 * into an in-memory image that paint() then puts on screen. When libmpv cannot start, the player
 * handle stays null and the methods that need it do nothing, so the item stays black. A small link
 * object at the end passes seeks on to whichever player is bound to it.
 */
#include "home/home_video_player.h"

#include "core/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QPainter>
#include <QQuickWindow>

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <clocale>
#include <type_traits>

namespace zorv {

namespace {

// libmpv and the hundred or so codec libraries behind it load when the first player is made, not
// with the studio: most starts show no video, and loading them took a third of a second of every
// start before the window's first frame. Resolved once; `loaded` is false when libmpv is missing
// or lacks a function, and then no player starts.
struct LibMpv {
    // decltype takes only the function's type from the mpv header, so the program holds no
    // link-time reference to libmpv itself.
    decltype(&::mpv_command_async) command_async = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_render_context_create) render_context_create = nullptr;
    decltype(&::mpv_render_context_free) render_context_free = nullptr;
    decltype(&::mpv_render_context_render) render_context_render = nullptr;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_update) render_context_update = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_set_property) set_property = nullptr;
    decltype(&::mpv_set_property_async) set_property_async = nullptr;
    decltype(&::mpv_set_property_string) set_property_string = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    bool loaded = false;
};

const LibMpv &libmpv()
{
    // A function-local static runs this lookup once, on the first call, and keeps its outcome: a
    // failed load is not tried again during the run.
    static const LibMpv functions = [] {
        LibMpv f;
#ifdef Q_OS_WIN
        QLibrary library(QStringLiteral("libmpv-2"));
#else
        QLibrary library(QStringLiteral("mpv"), 2);
#endif
        // The local QLibrary may go out of scope afterwards, because its destructor does not
        // unload the library and the resolved pointers stay valid.
        if (!library.load()) {
            qCWarning(lcShell) << "libmpv could not be loaded:" << library.errorString();
            return f;
        }
        // `function` is a reference to one of the struct's pointers, so the reference must be
        // stripped from its type before the cast. The result tells whether the symbol was found.
        const auto resolve = [&library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            return function != nullptr;
        };
        // The chain stops at the first missing symbol and leaves the later pointers null, so no
        // pointer may be called unless `loaded` is true.
        f.loaded = resolve(f.command_async, "mpv_command_async") &&
            resolve(f.create, "mpv_create") &&
            resolve(f.initialize, "mpv_initialize") &&
            resolve(f.observe_property, "mpv_observe_property") &&
            resolve(f.render_context_create, "mpv_render_context_create") &&
            resolve(f.render_context_free, "mpv_render_context_free") &&
            resolve(f.render_context_render, "mpv_render_context_render") &&
            resolve(f.render_context_set_update_callback, "mpv_render_context_set_update_callback") &&
            resolve(f.render_context_update, "mpv_render_context_update") &&
            resolve(f.set_option_string, "mpv_set_option_string") &&
            resolve(f.set_property, "mpv_set_property") &&
            resolve(f.set_property_async, "mpv_set_property_async") &&
            resolve(f.set_property_string, "mpv_set_property_string") &&
            resolve(f.set_wakeup_callback, "mpv_set_wakeup_callback") &&
            resolve(f.terminate_destroy, "mpv_terminate_destroy") &&
            resolve(f.wait_event, "mpv_wait_event");
        if (!f.loaded)
            qCWarning(lcShell) << "libmpv lacks a function the player needs";
        return f;
    }();
    return functions;
}

// Tags handed to mpv with each observed property; they come back in an event's reply_userdata,
// where handleEvents() switches on them. They start at 1, apart from the 0 the asynchronous calls
// pass.
enum HomeVideoObserved : uint64_t { observePause = 1, observePosition, observeDuration, observeIdle };

// mpv may call this from one of its own threads, and its API must not be called from inside the
// callback, so the work is queued to the item's thread. The method is found by its name as a
// string: renaming it breaks this at run time, not at compile time.
void wakeHomeVideoPlayer(void *context)
{
    QMetaObject::invokeMethod(static_cast<HomeVideoPlayer *>(context), "handleEvents", Qt::QueuedConnection);
}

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
    if (!_assets)
        _assets = std::make_unique<QTemporaryDir>();
    // Qt's file classes want the ":/" form, so "qrc:/video/a.mp4" loses its first three characters
    // and becomes ":/video/a.mp4".
    const QString resource = source.startsWith(QLatin1Char(':')) ? source : source.mid(3);
    // The hash of the whole resource path keeps two assets with the same file name in different
    // folders from sharing one copy. The original name stays at the end, extension included.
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
    if (!libmpv().loaded)
        return;
    _mpv = libmpv().create();
    if (!_mpv) {
        qCWarning(lcShell) << "libmpv could not make a player";
        return;
    }
    // These options are set between create and initialize, since some of them only count before
    // the core starts. "vo" set to libmpv hands frames to the render context instead of opening a
    // window, "idle" keeps the core alive with no file loaded, and "keep-open" pauses on the last
    // frame instead of unloading the file.
    setOption("vo", QStringLiteral("libmpv"));
    setOption("hwdec", QStringLiteral("no"));
    setOption("terminal", QStringLiteral("no"));
    setOption("msg-level", QStringLiteral("all=no"));
    setOption("idle", QStringLiteral("yes"));
    setOption("keep-open", QStringLiteral("yes"));
    setOption("input-default-bindings", QStringLiteral("no"));
    setOption("osc", QStringLiteral("no"));
    setOption("ytdl", QStringLiteral("no"));
    if (libmpv().initialize(_mpv) < 0) {
        qCWarning(lcShell) << "libmpv did not start";
        // A handle whose start failed must still be destroyed; clearing it afterwards keeps the
        // destructor from destroying it twice.
        libmpv().terminate_destroy(_mpv);
        _mpv = nullptr;
        return;
    }
    // mpv reports each observed property once at the start and again on changes. A property
    // without a value, such as the position while no file is loaded, arrives without the requested
    // format.
    libmpv().observe_property(_mpv, observePause, "pause", MPV_FORMAT_FLAG);
    libmpv().observe_property(_mpv, observePosition, "time-pos", MPV_FORMAT_DOUBLE);
    libmpv().observe_property(_mpv, observeDuration, "duration", MPV_FORMAT_DOUBLE);
    libmpv().observe_property(_mpv, observeIdle, "idle-active", MPV_FORMAT_FLAG);
    libmpv().set_wakeup_callback(_mpv, &wakeHomeVideoPlayer, this);

    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // On failure the core keeps running without a picture: `_render` stays null, which
    // handleFrame(), renderFrame() and the destructor check.
    if (libmpv().render_context_create(&_render, _mpv, params) < 0) {
        qCWarning(lcShell) << "libmpv has no software renderer";
        _render = nullptr;
        return;
    }
    libmpv().render_context_set_update_callback(_render, &homeVideoFrameReady, this);
}

HomeVideoPlayer::~HomeVideoPlayer()
{
    // The render context goes first: after it no frame callback can reach this object.
    if (_render)
        libmpv().render_context_free(_render);
    if (_mpv) {
        // The callback is removed before the core shuts down, so that events raised during the
        // shutdown do not reach an object that is being destroyed.
        libmpv().set_wakeup_callback(_mpv, nullptr, nullptr);
        libmpv().terminate_destroy(_mpv);
    }
}

void HomeVideoPlayer::setOption(const char *name, const QString &value)
{
    if (_mpv)
        libmpv().set_option_string(_mpv, name, value.toUtf8().constData());
}

void HomeVideoPlayer::command(const QStringList &args)
{
    if (!_mpv)
        return;
    // `bytes` owns the UTF-8 text that `pointers` refers to, so it has to live until the call
    // below has returned.
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(args.size()));
    for (const QString &arg : args)
        bytes.push_back(arg.toUtf8());
    std::vector<const char *> pointers;
    for (const QByteArray &b : bytes)
        pointers.push_back(b.constData());
    // mpv finds the end of the argument list by this null pointer.
    pointers.push_back(nullptr);
    libmpv().command_async(_mpv, 0, pointers.data());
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
        // Pause belongs to the player, not to the file, and survives a load. Without this, a
        // source set after a pause, or after "keep-open" stopped at the end of the last one, would
        // open paused.
        if (_mpv) {
            int no = 0;
            libmpv().set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &no);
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
        libmpv().set_property_string(_mpv, "mute", muted ? "yes" : "no");
    emit mutedChanged();
}

void HomeVideoPlayer::setVolume(int volume)
{
    // Clamping comes before the comparison, so asking for 150 while the volume is already 100
    // changes nothing and emits no signal.
    volume = std::clamp(volume, 0, 100);
    if (_volume == volume)
        return;
    _volume = volume;
    if (_mpv) {
        double value = volume;
        libmpv().set_property(_mpv, "volume", MPV_FORMAT_DOUBLE, &value);
    }
    emit volumeChanged();
}

void HomeVideoPlayer::setLoop(bool loop)
{
    if (_loop == loop)
        return;
    _loop = loop;
    if (_mpv) {
        // Every load replaces the playlist, so it holds a single entry and repeating the playlist
        // repeats that video.
        libmpv().set_property_string(_mpv, "loop-playlist", loop ? "inf" : "no");
        libmpv().set_property_string(_mpv, "loop-file", "no");
    }
    emit loopChanged();
}

void HomeVideoPlayer::setCover(bool cover)
{
    if (_cover == cover)
        return;
    _cover = cover;
    // Full panscan enlarges the video until it fills the area and crops what sticks out; zero
    // shows the whole picture with bars.
    if (_mpv)
        libmpv().set_property_string(_mpv, "panscan", cover ? "1.0" : "0.0");
    emit coverChanged();
}

// -1 keeps the top edge of a cropped video in view, 0 centres it and 1 keeps the bottom edge.
void HomeVideoPlayer::setCropAnchor(double anchor)
{
    anchor = std::clamp(anchor, -1.0, 1.0);
    if (qFuzzyCompare(_cropAnchor, anchor))
        return;
    _cropAnchor = anchor;
    if (_mpv)
        libmpv().set_property(_mpv, "video-align-y", MPV_FORMAT_DOUBLE, &anchor);
    emit cropAnchorChanged();
}

// Finds the anchor for a 16:9 video that fills the area's width, cutting at most a tenth of its
// height from the top. For 1600 by 600 the video is 900 high and 300 too tall; the cut is min(150,
// 90) = 90, giving 180 / 300 - 1 = -0.4, and the other 210 go at the bottom. For 1600 by 800 the
// excess is 100, half of it is within the limit, and the result is 0, centred.
double HomeVideoPlayer::cropAnchorFor(double areaWidth, double areaHeight)
{
    const double videoHeight = areaWidth * 9.0 / 16.0;
    if (videoHeight <= areaHeight)
        return 0.0;
    const double d = videoHeight - areaHeight;
    const double cut = std::min(d / 2.0, 0.1 * videoHeight);
    return cut * 2.0 / d - 1.0;
}

void HomeVideoPlayer::play()
{
    if (!_mpv)
        return;
    int no = 0;
    // The asynchronous call does not wait for the core. `_playing` is left alone here and follows
    // when the pause change reaches handleEvents().
    libmpv().set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &no);
}

void HomeVideoPlayer::pause()
{
    if (!_mpv)
        return;
    int yes = 1;
    libmpv().set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &yes);
}

void HomeVideoPlayer::togglePause()
{
    // The core flips its own current value, so the result does not depend on `_playing`, which may
    // lag behind.
    command({QStringLiteral("cycle"), QStringLiteral("pause")});
}

void HomeVideoPlayer::seek(double seconds)
{
    // Negative times become 0. The number is written with a point and three decimals in any
    // locale, so 65.25 is sent as "65.250".
    command({QStringLiteral("seek"), QString::number(std::max(0.0, seconds), 'f', 3), QStringLiteral("absolute")});
}

void HomeVideoPlayer::stop()
{
    command({QStringLiteral("stop")});
}

void HomeVideoPlayer::handleEvents()
{
    // One wake-up can stand for several events, so the queue is emptied each time. The zero
    // timeout makes mpv return an MPV_EVENT_NONE event at once instead of blocking the thread.
    while (_mpv) {
        mpv_event *event = libmpv().wait_event(_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        if (event->event_id != MPV_EVENT_PROPERTY_CHANGE)
            continue;
        const auto *property = static_cast<mpv_event_property *>(event->data);
        switch (event->reply_userdata) {
        case observePause:
            // The data may be read only as the type the format names; a property without a value
            // carries no such data, and the last known state is kept.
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
    // mpv expects this update call after its frame callback; the returned flags tell whether there
    // is really a new frame to draw.
    if (libmpv().render_context_update(_render) & MPV_RENDER_UPDATE_FRAME)
        renderFrame();
}

void HomeVideoPlayer::renderFrame()
{
    if (!_render)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The image is sized in device pixels to stay sharp on scaled screens: a 320 by 180 item at
    // ratio 1.5 gets a 480 by 270 frame.
    const QSize size = (boundingRect().size() * ratio).toSize();
    if (size.isEmpty())
        return;
    if (_frame.size() != size)
        _frame = QImage(size, QImage::Format_RGB32);
    // mpv receives pointers to these locals, not copies, so they must stay in scope until the
    // render call returns.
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
    if (libmpv().render_context_render(_render, params) < 0)
        return;
    // mpv leaves the fourth byte undefined (often 0); Qt's painters read it as alpha, so the
    // frame would draw transparent.
    for (int y = 0; y < _frame.height(); ++y) {
        // Sets only the top byte: 0x00123456 becomes 0xff123456 and the colour is unchanged.
        auto *line = reinterpret_cast<quint32 *>(_frame.scanLine(y));
        for (int x = 0; x < _frame.width(); ++x)
            line[x] |= 0xff000000u;
    }
    // A count above zero also tells geometryChange() that there is a picture to redraw.
    ++_frames;
    emit framesChanged();
    update();
}

void HomeVideoPlayer::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A paused video delivers no new frame by itself, so the current one is drawn again at the new
    // size. A mere move needs no redraw.
    if (newGeometry.size() != oldGeometry.size() && _frames > 0)
        renderFrame();
}

void HomeVideoPlayer::paint(QPainter *painter)
{
    if (_frame.isNull())
        return;
    // The frame is in device pixels and the rectangle in item units, so drawing into the rectangle
    // scales it back.
    painter->drawImage(boundingRect(), _frame);
}

void HomeVideoLink::bind(HomeVideoPlayer *player)
{
    if (_player == player)
        return;
    _player = player;
    emit boundChanged();
}

void HomeVideoLink::unbind(HomeVideoPlayer *player)
{
    // Only the bound player can release the link. If B binds before A lets go, A's late unbind
    // leaves B in place.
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
    // Playback resumes after the jump, so seeking through the link also starts a paused video.
    _player->play();
}

} // namespace zorv
