// One real mask generation: the editing model's prompts go through the segmentation client to the
// stand-in server (classical segmentation) and come back as the sequence's working masks.

#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"
#include "masks/sam_runtime_service.h"

#include "await_task.h"
#include "segmentation_scene.h"
#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// This program's one mask runtime, kept to the end as the studio keeps its own.
SamRuntimeService &samRuntime()
{
    // Created on the first call, which comes after initTestCase() has set the environment. It is
    // never deleted, so no destructor runs at exit, and cleanupTestCase() has to stop it.
    static SamRuntimeService *runtime = new SamRuntimeService;
    return *runtime;
}

constexpr int frameCount = 4;

} // namespace

// Sends one short sequence through a real server process and judges the masks by their overlap
// with the drawn object. The environment is prepared once before the test, and the runtime is
// stopped once after it.
class TestMaskGenerationServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void boxOnTheFirstFrameMasksTheObjectOnEveryFrame();

private:
    // Holds the folders for the checkpoint and the project, so it has to outlive the test
    // function.
    std::unique_ptr<TestProfile> _profile;
};

void TestMaskGenerationServer::initTestCase()
{
    _profile = std::make_unique<TestProfile>();
    const QString checkpoint = _profile->path(u"weights/standin.pt"_s);
    // The server does not read the content, but the checkpoint path has to name an existing file.
    QVERIFY(writeFile(checkpoint, "not read by the stand-in"));
    qputenv("ZORV_SAM_PYTHON", "/usr/bin/python3");
    qputenv("ZORV_SAM_SCRIPT", (sourceDir() + u"/tools/segmentation/sam_server.py"_s).toUtf8());
    qputenv("ZORV_SAM_CHECKPOINT", checkpoint.toUtf8());
    SamRuntimeService::setDeveloperOverrideForTesting(true);
}

// The runtime is stopped first, while the override it was started under still applies.
void TestMaskGenerationServer::cleanupTestCase()
{
    awaitTask(samRuntime().stop());
    SamRuntimeService::setDeveloperOverrideForTesting(std::nullopt);
}

void TestMaskGenerationServer::boxOnTheFirstFrameMasksTheObjectOnEveryFrame()
{
    const QString p = _profile->path(u"project"_s);
    const SegmentationScene scene;
    QCOMPARE(scene.writeFrames(p + u"/colmap/input/walk"_s, frameCount).size(), frameCount);
    // The session finds its sequence from the frames on disk, so they must be written first.
    std::unique_ptr<MaskEditorSession> session = MaskEditorSession::discover(p, false);
    QVERIFY(session);
    QCOMPARE(session->sequences().size(), 1);
    const MaskSequence walk = session->sequences().front();
    QCOMPARE(walk.seq, u"walk"_s);
    // The box is 6 pixels larger on each side than the object, like a loosely drawn one: an
    // outline of 40 by 30 gives 52 by 42.
    const QRectF box = scene.objectBox(0).adjusted(-6, -6, 6, 6);
    // setBox() takes the edges, not a width and height.
    QVERIFY(session->setBox({box.left(), box.top(), box.right(), box.bottom()}));
    session->setDilate(0);  // the overlap is measured against the object's own outline

    std::shared_ptr<SamClient> client = awaitTask(samRuntime().ensureStarted());
    QVERIFY(client);
    // The backend gets the running client and a way to ask the same runtime for one again.
    auto backend = std::make_shared<ClientSamBackend>(client, [] { return samRuntime().ensureStarted(); });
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
        QCOMPARE(image.size(), scene.size);
        // Objects to remove are black in the masks.
        const double iou = maskIoU(image, scene.truth(i), /*whiteIsObject=*/false);
        qInfo("frame %d: overlap with the object %.2f", i, iou);
        // The prompt is on the first frame only, so good overlap on later frames shows that the
        // object was followed.
        QVERIFY2(iou > 0.8, qPrintable(u"frame %1: overlap %2"_s.arg(i).arg(iou)));
    }
    const QList<std::optional<double>> coverage = MaskGeneration::loadCoverage(p, walk);
    QCOMPARE(coverage.size(), frameCount);
    // The range rules out both failures that a mere presence check would miss: an empty mask and
    // one that covers most of the image.
    for (const std::optional<double> &value : coverage)
        QVERIFY(value && *value > 0.02 && *value < 0.3);
    QVERIFY(!QFileInfo::exists(MaskGeneration::workDir(p)));
    QCOMPARE(MaskUpdatePlan::forSession(*session, walk).kind, MaskUpdateKind::UpToDate);

    // The server kept its per-frame cache, so hiding the object needs only a recomposition.
    session->setHidden(1, true);
    // Compose is planned only when the sequence has a cache file for each frame, so this also
    // checks the file names the server uses.
    QCOMPARE(MaskUpdatePlan::forSession(*session, walk).kind, MaskUpdateKind::Compose);
}

QTEST_GUILESS_MAIN(TestMaskGenerationServer)
#include "tst_mask_generation_server.moc"
