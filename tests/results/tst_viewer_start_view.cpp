// The viewer's first view of a result: the registered photos of the alignment the result was
// trained from, read from COLMAP's files, and the one photo the view starts from.
#include <QQuaternion>
#include <QTemporaryDir>
#include <QtTest>

#include "alignment/camera_poses_converter.h"
#include "results/qwil_service.h"
#include "results/result_registry.h"
#include "results/viewer_page_controller.h"
#include "results/viewer_start_view.h"
#include "colmap_cameras_fixture.h"
#include "test_commands.h"


Q_DECLARE_METATYPE(std::vector<zorv::test::LookAtPhoto>)
Q_DECLARE_METATYPE(zorv::test::ColmapCamera)

using namespace zorv;
using namespace zorv::test;

namespace {

QVector3D vec(const std::array<double, 3> &a)
{
    return QVector3D(float(a[0]), float(a[1]), float(a[2]));
}

// The photo's down as it was taken: perpendicular to its axis, in the plane of the world's down.
QVector3D photoDown(const LookAtPhoto &photo)
{
    const QVector3D f = (photo.at - photo.centre).normalized();
    return QVector3D::crossProduct(f, QVector3D::crossProduct(photo.worldDown, f).normalized());
}

// The photos of a ring with its frame turned and moved, as COLMAP may put a model anywhere.
std::vector<LookAtPhoto> turned(std::vector<LookAtPhoto> photos, const QQuaternion &turn, const QVector3D &move)
{
    for (LookAtPhoto &photo : photos) {
        photo.centre = turn.rotatedVector(photo.centre) + move;
        photo.at = turn.rotatedVector(photo.at) + move;
        photo.worldDown = turn.rotatedVector(photo.worldDown);
    }
    return photos;
}

const QString kAlignment = QStringLiteral("20261214_090503_36frames");
const QString kOlderAlignment = QStringLiteral("20261213_080000_30frames");

void putRecord(const QString &output, const QString &name, const std::optional<QString> &alignmentId)
{
    ResultRecord record = ResultRecord::bare(name, ResultFingerprint{10, 0, QString(40, u'a')}, QDateTime::currentDateTime());
    record.alignmentId = alignmentId;
    QVERIFY(ResultRegistry::load(output).put(record));
}

} // namespace

class TestViewerStartView : public QObject
{
    Q_OBJECT

private slots:
    // images.bin and images.txt give the same photos, at the places and looking the ways they were
    // taken; the binary's 2D points are skipped, the text's name may hold spaces.
    void readsBothModelForms_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addRow("images.bin") << true;
        QTest::addRow("images.txt") << false;
    }
    void readsBothModelForms()
    {
        QFETCH(bool, binary);
        std::vector<LookAtPhoto> photos = roomRing();
        photos.resize(4);
        photos[1].name = QStringLiteral("with space ü.jpg");
        photos[2].points = 0;
        photos[3].points = 500;
        QTemporaryDir dir;
        QVERIFY(writeModelFile(dir.filePath(binary ? QStringLiteral("images.bin") : QStringLiteral("images.txt")),
                               binary ? imagesBin(photos) : imagesTxt(photos)));
        const std::vector<RegisteredCamera> cameras = ViewerStartViews::readCameras(dir.path());
        QCOMPARE(cameras.size(), photos.size());
        for (size_t i = 0; i < photos.size(); ++i) {
            QCOMPARE(cameras[i].name, photos[i].name);
            QVERIFY2((vec(cameras[i].centre) - photos[i].centre).length() < 1e-4, qPrintable(photos[i].name));
            const QVector3D forward = (photos[i].at - photos[i].centre).normalized();
            QVERIFY2((vec(cameras[i].forward) - forward).length() < 1e-4, qPrintable(photos[i].name));
            QVERIFY2((vec(cameras[i].down) - photoDown(photos[i])).length() < 1e-4, qPrintable(photos[i].name));
            QVERIFY2((vec(cameras[i].right) - QVector3D::crossProduct(photoDown(photos[i]), forward)).length() < 1e-4,
                     qPrintable(photos[i].name));
        }
        if (binary) {
            // The same centres as the studio's camera-poses converter reads.
            QFile file(dir.filePath(QStringLiteral("images.bin")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const std::vector<CameraPose> poses = CameraPosesConverter::parseImagesBin(file.readAll());
            for (size_t i = 0; i < poses.size(); ++i)
                QVERIFY((vec(poses[i].position) - vec(cameras[i].centre)).length() < 1e-5);
        }
    }

    void damagedModelsAreRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray whole = imagesBin(roomRing());
        QTest::addRow("binary cut in a record") << "images.bin" << whole.left(whole.size() / 2);
        QTest::addRow("binary that claims more photos than it holds") << "images.bin" << QByteArray("\xff\xff\xff\x00\x00\x00\x00\x00", 8);
        QTest::addRow("text with a pose that is no number") << "images.txt" << QByteArray("1 1 0 0 x 0 0 0 1 a.jpg\n\n");
        QTest::addRow("text line without a name") << "images.txt" << QByteArray("1 1 0 0 0 0 0 0 1\n\n");
        QTest::addRow("quaternion of zero length") << "images.txt" << QByteArray("1 0 0 0 0 0 0 0 1 a.jpg\n\n");
    }
    void damagedModelsAreRefused()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(writeModelFile(dir.filePath(file), bytes));
        QVERIFY_THROWS_EXCEPTION(ColmapCameraError, ViewerStartViews::readCameras(dir.path()));
    }

    // Which photo the view starts from, and the point its orbit turns about.
    void choosesThePhoto_data()
    {
        QTest::addColumn<std::vector<LookAtPhoto>>("photos");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<double>("targetDistance");  // < 0: none
        QTest::addColumn<QVector3D>("sceneUp");      // null: none

        // Inside a room, around the objects in its middle: the photo aimed straight at them.
        const std::vector<LookAtPhoto> room = roomRing();
        const double ringDistance = QVector3D(0, 1.0f, 5.0f).length();
        QTest::addRow("inside a room, around its objects") << room << "room_09.jpg" << ringDistance << QVector3D(0, -1, 0);
        // The same from a frame turned and moved: the choice and the distance do not change.
        const QQuaternion turn = QQuaternion::fromAxisAndAngle(QVector3D(1, 2, 0.5f).normalized(), 70);
        QTest::addRow("in a turned frame") << turned(room, turn, {3, -2, 10}) << "room_09.jpg" << ringDistance
                                           << turn.rotatedVector(QVector3D(0, -1, 0));
        // A close-up aimed straight at the subject is no photo to start from: too near.
        std::vector<LookAtPhoto> withCloseUp = room;
        withCloseUp.push_back({QStringLiteral("close_up.jpg"), QVector3D(0, -0.9f, 0.8f), QVector3D(0, -0.6f, 0)});
        QTest::addRow("a close-up among them") << withCloseUp << "room_09.jpg" << ringDistance << QVector3D(0, -1, 0);
        // Photos side by side looking ahead share no subject: the middle one by name.
        std::vector<LookAtPhoto> row;
        for (int i = 0; i < 7; ++i)
            row.push_back({QStringLiteral("row_%1.jpg").arg(i), QVector3D(float(i), 0, 0), QVector3D(float(i), 0, 10)});
        std::swap(row[0], row[5]);
        QTest::addRow("side by side, looking ahead") << row << "row_3.jpg" << -1.0 << QVector3D(0, -1, 0);
        // Six views out of one place (a panorama's cube): a level one, not the floor or the ceiling.
        std::vector<LookAtPhoto> cube{
            {QStringLiteral("a_up.jpg"), {}, {0, -1, 0}, {0, 0, 1}},   {QStringLiteral("b_down.jpg"), {}, {0, 1, 0}, {0, 0, -1}},
            {QStringLiteral("c_front.jpg"), {}, {0, 0, 1}},           {QStringLiteral("d_right.jpg"), {}, {1, 0, 0}},
            {QStringLiteral("e_back.jpg"), {}, {0, 0, -1}},           {QStringLiteral("f_left.jpg"), {}, {-1, 0, 0}},
        };
        QTest::addRow("out from one place") << cube << "d_right.jpg" << -1.0 << QVector3D(0, -1, 0);
        // Photos held every which way give no scene up.
        std::vector<LookAtPhoto> rolled = room;
        for (size_t i = 0; i < rolled.size(); ++i) {
            const QVector3D axis = (rolled[i].at - rolled[i].centre).normalized();
            rolled[i].worldDown = QQuaternion::fromAxisAndAngle(axis, float(i * 90 % 360)).rotatedVector(QVector3D(0, 1, 0));
        }
        QTest::addRow("held every which way") << rolled << "room_09.jpg" << ringDistance << QVector3D();
        // One photo alone: its own up is the scene's.
        QTest::addRow("a single photo") << std::vector<LookAtPhoto>{room[3]} << "room_04.jpg" << -1.0 << -photoDown(room[3]);
    }
    void choosesThePhoto()
    {
        QFETCH(std::vector<LookAtPhoto>, photos);
        QFETCH(QString, expected);
        QFETCH(double, targetDistance);
        QFETCH(QVector3D, sceneUp);
        QTemporaryDir dir;
        QVERIFY(writeModelFile(dir.filePath(QStringLiteral("images.bin")), imagesBin(photos)));
        const std::optional<ViewerStartView> view = ViewerStartViews::choose(ViewerStartViews::readCameras(dir.path()));
        QVERIFY(view);
        QCOMPARE(view->imageName, expected);
        const LookAtPhoto &photo = *std::find_if(photos.begin(), photos.end(), [&](const LookAtPhoto &p) { return p.name == expected; });
        QVERIFY((vec(view->position) - photo.centre).length() < 1e-4);
        QVERIFY((vec(view->forward) - (photo.at - photo.centre).normalized()).length() < 1e-4);
        QVERIFY(std::abs(QVector3D::dotProduct(vec(view->up), vec(view->forward))) < 1e-4);
        if (targetDistance < 0) {
            QVERIFY(!view->targetDistance);
        } else {
            QVERIFY(view->targetDistance);
            QVERIFY2(std::abs(*view->targetDistance - targetDistance) < 0.05 * targetDistance,
                     qPrintable(QString::number(*view->targetDistance)));
        }
        if (sceneUp.isNull()) {
            QVERIFY(!view->sceneUp);
        } else {
            QVERIFY(view->sceneUp);
            QVERIFY2((vec(*view->sceneUp) - sceneUp).length() < 0.05, qPrintable(QStringLiteral("%1 %2 %3")
                                                                                    .arg((*view->sceneUp)[0])
                                                                                    .arg((*view->sceneUp)[1])
                                                                                    .arg((*view->sceneUp)[2])));
        }
        const QVariantMap map = view->toVariant();
        QCOMPARE(map.value(QStringLiteral("image")).toString(), expected);
        QCOMPARE(map.value(QStringLiteral("position")).toList().size(), 3);
        QCOMPARE(map.contains(QStringLiteral("targetDistance")), targetDistance >= 0);
    }

    void noPhotosNoView()
    {
        QVERIFY(!ViewerStartViews::choose({}));
    }

    // The model of the alignment the result was trained from, or none where the photos would be
    // in another frame than the result.
    void findsTheResultsModel_data()
    {
        QTest::addColumn<QStringList>("models");  // model folders under the project that hold images.bin
        QTest::addColumn<QString>("current");     // the history's current alignment ("" none)
        QTest::addColumn<QString>("trainedFrom");  // the record's alignment ("-" no record, "" none)
        QTest::addColumn<QString>("expected");    // under the project ("" none)

        const QString colmap0 = QStringLiteral("colmap/sparse/0");
        const QString older = QStringLiteral("alignment_history/") + kOlderAlignment + QStringLiteral("/sparse/0");
        QTest::addRow("no record: the project's model") << QStringList{colmap0} << "" << "-" << colmap0;
        QTest::addRow("trained from the current alignment") << QStringList{colmap0, older} << kAlignment << kAlignment << colmap0;
        QTest::addRow("trained from a kept alignment: its own model")
            << QStringList{colmap0, older} << kAlignment << kOlderAlignment << older;
        QTest::addRow("trained from a kept alignment since deleted") << QStringList{colmap0} << kAlignment << kOlderAlignment << "";
        QTest::addRow("record without alignment") << QStringList{colmap0} << kAlignment << "" << colmap0;
        QTest::addRow("model right in sparse") << QStringList{QStringLiteral("colmap/sparse")} << "" << "-" << "colmap/sparse";
        QTest::addRow("only a numbered model") << QStringList{QStringLiteral("colmap/sparse/2"), QStringLiteral("colmap/sparse/1")} << ""
                                               << "-" << "colmap/sparse/1";
        QTest::addRow("no model") << QStringList{} << "" << "-" << "";
    }
    void findsTheResultsModel()
    {
        QFETCH(QStringList, models);
        QFETCH(QString, current);
        QFETCH(QString, trainedFrom);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("Room"));
        const QString output = project + QStringLiteral("/output");
        QVERIFY(QDir().mkpath(output));
        for (const QString &model : models)
            QVERIFY(writeModelFile(project + u'/' + model + QStringLiteral("/images.bin"), imagesBin(roomRing())));
        if (!current.isEmpty())
            QVERIFY(writeModelFile(project + QStringLiteral("/alignment_history/index.json"),
                                   QStringLiteral("{\"current\": \"%1\"}").arg(current).toUtf8()));
        if (trainedFrom != QLatin1String("-"))
            putRecord(output, QStringLiteral("result.ply"), trainedFrom.isEmpty() ? std::nullopt : std::optional<QString>(trainedFrom));
        const QString found = ViewerStartViews::modelFolderFor(output, QStringLiteral("result.ply"));
        QCOMPARE(found, expected.isEmpty() ? QString() : project + u'/' + expected);
        // The same folder beside anything but an "output" folder is no project's result.
        QVERIFY(ViewerStartViews::modelFolderFor(project, QStringLiteral("result.ply")).isEmpty());
    }

    // The photo's own vertical field of view, 2·atan(h / 2·fy), for each lens model COLMAP
    // writes, from either form of the cameras file; a camera that cannot say gives none.
    void readsFieldsOfView_data()
    {
        QTest::addColumn<ColmapCamera>("camera");
        QTest::addColumn<double>("fov");  // degrees; -1: none
        const double photo = 2 * std::atan(600.0 / (2 * 960.0)) * 180 / M_PI;  // about 34.7
        QTest::addRow("pinhole") << ColmapCamera{} << photo;
        QTest::addRow("pinhole, fx apart from fy")
            << ColmapCamera{1, 1, "PINHOLE", 800, 600, {500, 960, 400, 300}} << photo;
        QTest::addRow("simple pinhole") << ColmapCamera{1, 0, "SIMPLE_PINHOLE", 800, 600, {960, 400, 300}} << photo;
        QTest::addRow("simple radial") << ColmapCamera{1, 2, "SIMPLE_RADIAL", 800, 600, {960, 400, 300, 0.01}} << photo;
        QTest::addRow("radial") << ColmapCamera{1, 3, "RADIAL", 800, 600, {960, 400, 300, 0.01, 0.001}} << photo;
        QTest::addRow("opencv")
            << ColmapCamera{1, 4, "OPENCV", 800, 600, {700, 960, 400, 300, 0.01, 0, 0, 0}} << photo;
        QTest::addRow("opencv fisheye")
            << ColmapCamera{1, 5, "OPENCV_FISHEYE", 800, 600, {700, 960, 400, 300, 0, 0, 0, 0}} << photo;
        QTest::addRow("portrait photo") << ColmapCamera{1, 1, "PINHOLE", 600, 800, {960, 960, 300, 400}}
                                        << 2 * std::atan(800.0 / (2 * 960.0)) * 180 / M_PI;
        QTest::addRow("focal length of zero") << ColmapCamera{1, 0, "SIMPLE_PINHOLE", 800, 600, {0, 400, 300}} << -1.0;
        QTest::addRow("unknown model") << ColmapCamera{1, 42, "SPHERE", 800, 600, {960, 400, 300}} << -1.0;
    }

    void readsFieldsOfView()
    {
        QFETCH(ColmapCamera, camera);
        QFETCH(double, fov);
        ColmapCamera other{7, 0, "SIMPLE_PINHOLE", 100, 100, {50, 50, 50}};  // 90 degrees, and not the photo's
        for (const QByteArray &file : {QByteArray("cameras.bin"), QByteArray("cameras.txt")}) {
            QTemporaryDir dir;
            const std::vector<ColmapCamera> cameras{camera, other};
            QVERIFY(writeModelFile(dir.filePath(QString::fromLatin1(file)),
                                   file.endsWith(".bin") ? camerasBin(cameras) : camerasTxt(cameras)));
            const std::map<quint32, double> fields = ViewerStartViews::readFieldsOfView(dir.path());
            QCOMPARE(fields.count(1), fov < 0 ? 0U : 1U);
            if (fov >= 0)
                QVERIFY2(std::abs(fields.at(1) - fov) < 1e-9, qPrintable(QString::number(fields.at(1))));
        }
    }

    // The page is told the start view before it runs, or told it has none.
    void thePageIsToldTheStartView()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("Room/output"));
        QVERIFY(writeModelFile(output + QStringLiteral("/result.ply"), "ply\n"));
        ViewerPageController without(output, QStringLiteral("result.ply"), QwilService::instance(), testCommands(), nullptr);
        QVERIFY(without.startView().isEmpty());
        QVERIFY(without.bridgeScript().contains(QLatin1String("window.hostStartView = null;")));

        QVERIFY(writeModelFile(dir.filePath(QStringLiteral("Room/colmap/sparse/0/images.bin")), imagesBin(roomRing())));
        ViewerPageController with(output, QStringLiteral("result.ply"), QwilService::instance(), testCommands(), nullptr);
        QCOMPARE(with.startView().value(QStringLiteral("image")).toString(), QStringLiteral("room_09.jpg"));
        QVERIFY(with.bridgeScript().contains(QLatin1String("window.hostStartView = {\"forward\":")));
        // Without the model's cameras the page keeps its own field of view.
        QVERIFY(!with.startView().contains(QStringLiteral("fov")));

        // The photos' camera: 960 px of focal length over 600 px of height.
        QVERIFY(writeModelFile(dir.filePath(QStringLiteral("Room/colmap/sparse/0/cameras.bin")), camerasBin({ColmapCamera{}})));
        ViewerPageController withLens(output, QStringLiteral("result.ply"), QwilService::instance(), testCommands(), nullptr);
        const double fov = withLens.startView().value(QStringLiteral("fov")).toDouble();
        QVERIFY2(std::abs(fov - 34.708) < 0.01, qPrintable(QString::number(fov)));
        QVERIFY(withLens.bridgeScript().contains(QLatin1String("\"fov\":34.7")));
    }
};

QTEST_MAIN(TestViewerStartView)
#include "tst_viewer_start_view.moc"
