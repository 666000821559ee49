// The photos a person brings to the studio in the driven tests: views of the small rendered scene
// (the same scene the alignment and modeling tests align), written as JPEGs into a folder, and a
// small window holding them that the person drags onto the studio, as from a file manager.
//
//   zorv_scene_photos <folder> [count] [x y]
//
// Prints "ready" once the photos are written and the window is shown. Pressing the window starts a
// drag of every photo as file URLs; the program exits when the drop has been taken (or refused).

#include "../alignment/synthetic_scene.h"

#include <QDir>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class PhotoWindow : public QRasterWindow
{
public:
    explicit PhotoWindow(QList<QUrl> photos)
        : _photos(std::move(photos))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0x20, 0x60, 0xA0));
        painter.setPen(Qt::white);
        painter.drawText(QRect(QPoint(), size()), Qt::AlignCenter, QStringLiteral("%1 photos").arg(_photos.size()));
    }

    // The drag starts on the first move with the button down, as a file manager's does.
    void mousePressEvent(QMouseEvent *) override { _pressed = true; }

    void mouseMoveEvent(QMouseEvent *) override
    {
        if (!_pressed || _dragging)
            return;
        _dragging = true;
        auto *data = new QMimeData;
        data->setUrls(_photos);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("dropped %s\n", done == Qt::IgnoreAction ? "nowhere" : "on a target");
        std::fflush(stdout);
        // Stay a moment: the target may still fetch the data after it reported the drop.
        QTimer::singleShot(2000, qApp, &QCoreApplication::quit);
    }

private:
    QList<QUrl> _photos;
    bool _pressed = false;
    bool _dragging = false;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: zorv_scene_photos <folder> [count]\n");
        return 2;
    }
    const QString folder = args.at(1);
    const int count = args.size() > 2 ? args.at(2).toInt() : 10;
    if (!QDir().mkpath(folder) || count < 2)
        return 2;

    const zorv::test::SyntheticScene scene;
    QList<QUrl> photos;
    int i = 0;
    for (const auto &camera : zorv::test::SyntheticScene::arc(count, 6.0, 2.2, 90.0)) {
        const QString file = QDir(folder).filePath(QStringLiteral("view_%1.jpg").arg(i++, 2, 10, QLatin1Char('0')));
        if (!scene.render(camera, 320, 240, /*focal=*/384.0).save(file, "JPG", 95))
            return 1;
        photos.append(QUrl::fromLocalFile(file));
    }

    PhotoWindow window(photos);
    window.setTitle(QStringLiteral("scene photos"));
    const int x = args.size() > 4 ? args.at(3).toInt() : 0;
    const int y = args.size() > 4 ? args.at(4).toInt() : 0;
    window.setGeometry(x, y, 160, 120);
    window.show();
    QTimer::singleShot(300, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
