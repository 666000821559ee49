#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTemporaryDir>

#include <memory>

struct mpv_handle;
struct mpv_render_context;

namespace zorv {

// One libmpv player drawn into the scene through mpv's software renderer, so it shows under any
// scene-graph backend (the offscreen one of the tests included). Each frame is rendered on the
// UI thread into an image of the item's pixel size when mpv says a new one is ready.
class HomeVideoPlayer : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // Opening a new source starts playback; "" stops.
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged FINAL)
    // 0..100.
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged FINAL)
    // Loops the playlist ("loop-playlist" on, "loop-file" off).
    Q_PROPERTY(bool loop READ loop WRITE setLoop NOTIFY loopChanged FINAL)
    // True: the video covers the item and is cropped, placed vertically by `cropAnchor` (-1 top,
    // 0 centre, 1 bottom). False: fitted inside on black.
    Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY coverChanged FINAL)
    Q_PROPERTY(double cropAnchor READ cropAnchor WRITE setCropAnchor NOTIFY cropAnchorChanged FINAL)
    // Until mpv first reports, a player that was given a source counts as playing.
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged FINAL)
    // Seconds.
    Q_PROPERTY(double position READ position NOTIFY positionChanged FINAL)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged FINAL)
    // Frames drawn so far (a frame counter for screens and tests).
    Q_PROPERTY(int frames READ frames NOTIFY framesChanged FINAL)

public:
    explicit HomeVideoPlayer(QQuickItem *parent = nullptr);
    ~HomeVideoPlayer() override;

    [[nodiscard]] QString source() const { return _source; }
    void setSource(const QString &source);
    [[nodiscard]] bool muted() const { return _muted; }
    void setMuted(bool muted);
    [[nodiscard]] int volume() const { return _volume; }
    void setVolume(int volume);
    [[nodiscard]] bool loop() const { return _loop; }
    void setLoop(bool loop);
    [[nodiscard]] bool cover() const { return _cover; }
    void setCover(bool cover);
    [[nodiscard]] double cropAnchor() const { return _cropAnchor; }
    void setCropAnchor(double anchor);
    [[nodiscard]] bool playing() const { return _playing; }
    [[nodiscard]] double position() const { return _position; }
    [[nodiscard]] double duration() const { return _duration; }
    [[nodiscard]] int frames() const { return _frames; }

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void stop();
    // The crop anchor that keeps the upper part of a 16:9 video in an area of this size.
    Q_INVOKABLE static double cropAnchorFor(double areaWidth, double areaHeight);

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void mutedChanged();
    void volumeChanged();
    void loopChanged();
    void coverChanged();
    void cropAnchorChanged();
    void playingChanged();
    void positionChanged();
    void durationChanged();
    void framesChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private slots:
    void handleEvents();
    void handleFrame();

private:
    void setOption(const char *name, const QString &value);
    void command(const QStringList &args);
    void renderFrame();
    [[nodiscard]] QString playableAddress(const QString &source);

    mpv_handle *_mpv = nullptr;
    mpv_render_context *_render = nullptr;
    QImage _frame;
    std::unique_ptr<QTemporaryDir> _assets;
    QString _source;
    bool _muted = false;
    int _volume = 100;
    bool _loop = false;
    bool _cover = false;
    double _cropAnchor = 0.0;
    bool _playing = true;
    double _position = 0.0;
    double _duration = 0.0;
    int _frames = 0;
};

// Ties the time links of a detail's text to its video: `seek` moves the bound player there and
// plays; without a bound player it does nothing.
class HomeVideoLink : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool bound READ bound NOTIFY boundChanged FINAL)

public:
    using QObject::QObject;

    [[nodiscard]] bool bound() const { return !_player.isNull(); }
    Q_INVOKABLE void bind(zorv::HomeVideoPlayer *player);
    // Unbinds only when `player` is the one bound.
    Q_INVOKABLE void unbind(zorv::HomeVideoPlayer *player);
    Q_INVOKABLE void seek(double seconds);

signals:
    void boundChanged();

private:
    QPointer<HomeVideoPlayer> _player;
};

} // namespace zorv
