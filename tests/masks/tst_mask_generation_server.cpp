// One real mask generation: the editing model's prompts go through the segmentation client to the
// stand-in server (classical segmentation) and come back as the sequence's working masks.

#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"
#include "masks/sam_runtime_service.h"

#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int frameCount = 4;
const QSize frameSize(192, 144);

// Where the object (a red ellipse) lies on frame i: it moves right and down a little per frame.
QRect objectRect(int i)
{
    return QRect(40 + 8 * i, 36 + 4 * i, 64, 48);
}

// A grey, noisy background with the object on it.
QImage renderFrame(int i)
{
    QImage image(frameSize, QImage::Format_RGB32);
    QRandomGenerator random(1234 + i);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int grey = 110 + int(random.bounded(30)) + (x / 24 % 2) * 20;
            image.setPixel(x, y, qRgb(grey, grey, grey + 10));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 40, 35));
    painter.drawEllipse(objectRect(i));
    return image;
}

// Share of the object's ellipse that the mask marks (black) and of the marked pixels that lie on
// the object.
std::pair<double, double> overlap(const QImage &mask, int i)
{
    QImage object(frameSize, QImage::Format_Grayscale8);
    object.fill(0);
    {
        QPainter painter(&object);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(objectRect(i));
    }
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    int objectPixels = 0;
    int marked = 0;
    int markedOnObject = 0;
    for (int y = 0; y < frameSize.height(); ++y) {
        for (int x = 0; x < frameSize.width(); ++x) {
            const bool onObject = qGray(object.pixel(x, y)) > 127;
            const bool isMarked = qGray(grey.pixel(x, y)) < 128;
            objectPixels += onObject;
            marked += isMarked;
            markedOnObject += onObject && isMarked;
        }
    }
    return {double(markedOnObject) / objectPixels, marked ? double(markedOnObject) / marked : 0.0};
}

} // namespace

class TestMaskGenerationServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void boxOnTheFirstFrameMasksTheObjectOnEveryFrame();

private:
    std::unique_ptr<TestProfile> _profile;
};

void TestMaskGenerationServer::initTestCase()
{
    _profile = std::make_unique<TestProfile>();
    const QString checkpoint = _profile->path(u"weights/standin.pt"_s);
    QVERIFY(writeFile(checkpoint, "not read by the stand-in"));
    qputenv("ZORV_SAM_PYTHON", "/usr/bin/python3");
    qputenv("ZORV_SAM_SCRIPT", (sourceDir() + u"/tools/segmentation/sam_server.py"_s).toUtf8());
    qputenv("ZORV_SAM_CHECKPOINT", checkpoint.toUtf8());
    SamRuntimeService::setDeveloperOverrideForTesting(true);
}

void TestMaskGenerationServer::cleanupTestCase()
{
    QCoro::waitFor(SamRuntimeService::instance().stop());
    SamRuntimeService::setDeveloperOverrideForTesting(std::nullopt);
}

void TestMaskGenerationServer::boxOnTheFirstFrameMasksTheObjectOnEveryFrame()
{
    const QString p = _profile->path(u"project"_s);
    for (int i = 0; i < frameCount; ++i) {
        const QString path = p + u"/colmap/input/walk/frame_%1.png"_s.arg(i);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(renderFrame(i).save(path));
    }
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(p, false);
    QVERIFY(session);
    QCOMPARE(session->sequences().size(), 1);
    const MaskSequence walk = session->sequences().front();
    QCOMPARE(walk.seq, u"walk"_s);
    const QRect box = objectRect(0).adjusted(-6, -6, 6, 6);
    QVERIFY(session->setBox({double(box.left()), double(box.top()), double(box.right()), double(box.bottom())}));
    session->setDilate(0);  // the overlap is measured against the object's own outline

    auto connecting = SamRuntimeService::instance().ensureStarted();
    std::shared_ptr<SamClient> client = QCoro::waitFor(std::move(connecting));
    QVERIFY(client);
    auto backend = std::make_shared<ClientSamBackend>(client, [] { return SamRuntimeService::instance().ensureStarted(); });
    MaskGeneration generation(backend, session.get());
    int lastDone = 0;
    const MaskGenerationResult result = QCoro::waitFor(generation.run(
        {walk}, false, nullptr, [&lastDone](int, int done, int) { lastDone = done; }, std::nullopt, std::nullopt));

    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QCOMPARE(result.results.size(), 1);
    QCOMPARE(result.written(), frameCount);
    QCOMPARE(lastDone, frameCount);
    for (int i = 0; i < frameCount; ++i) {
        const std::optional<QString> mask = MaskGeneration::existingMask(p, walk, walk.frames[i]);
        QVERIFY2(mask, qPrintable(walk.frames[i]));
        const QImage image(*mask);
        QCOMPARE(image.size(), frameSize);
        const auto [objectCovered, maskOnObject] = overlap(image, i);
        qInfo("frame %d: %.0f %% of the object masked, %.0f %% of the mask on the object", i, objectCovered * 100,
              maskOnObject * 100);
        QVERIFY2(objectCovered > 0.8, qPrintable(u"frame %1 covers %2 of the object"_s.arg(i).arg(objectCovered)));
        QVERIFY2(maskOnObject > 0.8, qPrintable(u"frame %1: %2 of the mask is on the object"_s.arg(i).arg(maskOnObject)));
    }
    const QList<std::optional<double>> coverage = MaskGeneration::loadCoverage(p, walk);
    QCOMPARE(coverage.size(), frameCount);
    for (const std::optional<double> &value : coverage)
        QVERIFY(value && *value > 0.05 && *value < 0.3);
    QVERIFY(!QFileInfo::exists(MaskGeneration::workDir(p)));
    QCOMPARE(MaskUpdatePlan::forSession(*session, walk).kind, MaskUpdateKind::UpToDate);

    // The server kept its per-frame cache, so hiding the object needs only a recomposition.
    session->setHidden(1, true);
    QCOMPARE(MaskUpdatePlan::forSession(*session, walk).kind, MaskUpdateKind::Compose);
}

QTEST_GUILESS_MAIN(TestMaskGenerationServer)
#include "tst_mask_generation_server.moc"
