/*
 * Takes dropped photos and videos through the drop handler, the source panel and the extraction
 * and queue controllers, working on temporary projects on disk. A drop enters through the fixture,
 * reaches the handler, and comes back to the fakes whenever the handler wants a dialog, a question
 * or a log line. The fakes write what happened into the fixture's plain members, and the tests
 * read it there. Later tests cover the start of sample video projects and the extraction dialog:
 * its target size, cancelling, and its look in several languages. The video clips are made once
 * and shared, while the projects are built anew inside the tests.
 */
#include "core/translations.h"
#include "test_commands.h"
#include "image_controller_hooks.h"
#include "inputs/image_listing.h"
#include "inputs/video_controller.h"
#include "pool_gate.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "video_fixture.h"
#include "workspace/dropped_files_handler.h"
#include "workspace/input_source_widget.h"
#include "workspace/sample_video_start.h"
#include "workspace/video_extraction_controller.h"
#include "workspace/video_queue_controller.h"

#include <QCoro/QCoroTask>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// Names only, one level deep, sorted. A folder that does not exist gives an empty list too, so
// tests that care about the difference check QFileInfo::exists as well.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A task that is complete as soon as it is made, for overrides that have nothing to wait for. Code
// that awaits it carries on at once.
QCoro::Task<> done()
{
    co_return;
}

QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// An open project on disk with the session and the image controller as plain values, the real
// input sources panel over them, and the real video controller (exiftool and ffmpeg).
struct ProjectFixture {
    // Declared first and so destroyed last: the folder is removed only after the handler, the
    // panel and the video controller are gone.
    QTemporaryDir dir;
    QString project;
    bool is360 = false;
    bool v2 = false;
    bool locked = false;
    int lockedNotices = 0;
    // Source id to absolute file paths. Tests may put entries in without files on disk, or leave
    // folders on disk out of it, to tell loaded sources from existing ones.
    QMap<QString, QStringList> images;
    QStringList log;
    QStringList thumbnails;
    QStringList created;  // "name:number" as the dialogs report them
    int mixedDialogs = 0;
    QStringList queued;   // the videos handed to the batch queue
    QStringList queueStates;  // the batch's item states when it ended
    QStringList errors;   // extraction failures shown to the user
    // The handler and the extraction controllers hold a plain pointer to this, so it has to be
    // declared before the handler to outlive it.
    VideoController videos{testCommands()};
    bool realQueue = false;  // several videos go through the batch queue's controller
    // The class is only declared at this point. A shared_ptr accepts that, but creating the object
    // does not, which is why build() is defined further down.
    std::shared_ptr<class ProjectFakes> fakes;
    std::unique_ptr<InputSourceWidget> panel;
    // Holds a plain pointer to the panel. Being declared after it, the handler is destroyed first.
    std::unique_ptr<DroppedFilesHandler> handler;

    explicit ProjectFixture(bool project360 = false, bool pipelineV2 = false);
    void build();

    // Must agree with sourceImageFolder() in ProjectFakes, which makes the same choice: a 360
    // project that is not v2 uses images, the others use input. The folder need not exist yet.
    QString root() const
    {
        return project + (is360 && !v2 ? QStringLiteral("/colmap/images") : QStringLiteral("/colmap/input"));
    }

    VideoExtractionTarget extractionTarget();

    // A static coroutine that takes the setup by value: the copy lives in the coroutine's frame
    // and stays valid across the awaits. The fixture is only pointed to and must outlive the task.
    static QCoro::Task<bool> extractNow(ProjectFixture *fx, VideoExtractionSetup setup)
    {
        // The callback is wrapped, not replaced: the fixture notes the new source and then passes
        // the report on, so whoever asked for the extraction still hears of it. Setups made
        // directly by a test may have no callback, hence the check inside.
        const SourceCreated report = setup.onSourceCreated;
        setup.onSourceCreated = [fx, report](QString name, int number) {
            fx->created << QStringLiteral("%1:%2").arg(name).arg(number);
            if (report)
                report(name, number);
        };
        // A local of the coroutine, so the controller lives until the extraction it runs has
        // ended.
        VideoExtractionController controller(setup, fx->extractionTarget(), &fx->videos);
        // Opening comes first because it reads the video's size; until then videoWidth() is 0.
        co_await controller.open();
        const bool ok = co_await controller.extract();
        co_return ok;
    }

    // Lists the source's folder afresh and replaces its entry in images, so the map shows what is
    // on disk after an import.
    static QCoro::Task<> load(ProjectFixture *fx, QString id)
    {
        QStringList files;
        const QString folder = fx->root() + QLatin1Char('/') + id;
        // The listing gives paths relative to the source folder, so the folder is put in front
        // again.
        for (const QString &relative : ImageListing::listImages(folder))
            files.append(folder + QLatin1Char('/') + relative);
        fx->images.insert(id, files);
        co_return;
    }

    // Joins id and type, for example "input6:Video", so one comparison covers both as well as the
    // order in the panel.
    QStringList panelIds() const
    {
        QStringList ids;
        for (const InputSourceEntry &entry : panel->sources())
            ids << entry.id + QLatin1Char(':') + entry.type;
        return ids;
    }

    // The batch queue's work without its window: the same controller, started at once.
    static QCoro::Task<> queueNow(ProjectFixture *fx, QStringList videos, bool is360, SourceCreated created)
    {
        // Recorded in both queue modes, so a test can check the hand-over whether or not the batch
        // is really run.
        fx->queued = videos;
        VideoQueueController queue(videos, is360, fx->extractionTarget(), &fx->videos, created);
        // Replaced by a finished task, so pauses the controller takes through this hook cost the
        // test no time.
        queue.pause = [](int) { return done(); };
        co_await queue.run();
        // Copied out now because the controller ends with this coroutine.
        fx->queueStates = queue.states();
    }

    // Without this call, queueVideos() only notes the list and extracts nothing.
    void useTheRealQueue() { realQueue = true; }

    // Goes in as a list of URLs, as a drop delivers it, so pathsOf() is exercised too.
    void drop(const QStringList &paths)
    {
        QVariantList urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        // Runs the event loop until the whole drop is done, so tests can check the results on the
        // next line. For overlapping drops, call handleDrop() instead, which does not wait.
        QCoro::waitFor(handler->handleDroppedFiles(DroppedFilesHandler::pathsOf(urls)));
    }
};

// The open project, its image lists, the log, the drop's questions and its dialogs over the
// fixture's values. The dialogs run their controllers without a window.
class ProjectFakes : public InputSourceProject,
                     public InputsLock,
                     public SourceFrameLists,
                     public SourceThumbnail,
                     public VideoExtractionHost,
                     public DropQuestions,
                     public VideoSourceDialogs
{
public:
    explicit ProjectFakes(ProjectFixture *fixture)
        : fx(fixture)
    {
    }
    // Not owned. The fixture holds the fakes by shared_ptr, so an owning pointer back would make a
    // cycle.
    ProjectFixture *fx;

    [[nodiscard]] QString projectPath() const override { return fx->project; }
    [[nodiscard]] QString sourceImageFolder() const override
    {
        // The same rule as ProjectFixture::root(), without the colmap part. If the two drift
        // apart, the tests look in a different folder from the one the project reports.
        return fx->is360 && !fx->v2 ? QStringLiteral("images") : QStringLiteral("input");
    }
    [[nodiscard]] bool is360Panorama() const override { return fx->is360; }
    [[nodiscard]] bool is360V2Pipeline() const override { return fx->v2; }
    // Read from the fixture at each call, so a test can lock the project after it has been built.
    [[nodiscard]] bool inputsLocked() const override { return fx->locked; }
    void showInputsLocked() override { ++fx->lockedNotices; }
    QCoro::Task<> loadDirectoryTree() override { return done(); }

    [[nodiscard]] QMap<QString, QStringList> imageSources() const override { return fx->images; }
    // Reads the folder again through the fixture, which is how a new source gets into the images
    // map.
    QCoro::Task<> loadImagesForSource(QString id, QString) override { return ProjectFixture::load(fx, id); }
    QCoro::Task<bool> saveImageAsThumbnail(QString image) override
    {
        fx->thumbnails << image;
        return answer(true);
    }

    void log(QString line) override { fx->log << line; }
    QCoro::Task<> loadExistingImages(QString) override { return done(); }
    QCoro::Task<> showError(QQuickItem *, QString error) override
    {
        // Collected instead of shown, so a failing extraction does not leave a dialog waiting in
        // the test.
        fx->errors << error;
        return done();
    }

    QCoro::Task<> showMixedTypes(QQuickItem *) override
    {
        ++fx->mixedDialogs;
        return done();
    }
    QCoro::Task<bool> confirmNon360Video(QQuickItem *context, QString ratio) override
    {
        // This question and the two below it go to the StudioDropQuestions member; only the
        // mixed-types dialog is replaced by a counter.
        return _studio.confirmNon360Video(context, std::move(ratio));
    }
    QCoro::Task<bool> confirmNon360Videos(QQuickItem *context, QString list) override
    {
        return _studio.confirmNon360Videos(context, std::move(list));
    }
    QCoro::Task<QStringList> pickVideos(QQuickItem *context) override { return _studio.pickVideos(context); }

    // The dialog's work without its window: the same controller, pressed at once.
    QCoro::Task<bool> extractVideo(QQuickItem *, VideoExtractionSetup setup, VideoExtractionTarget,
                                   QPointer<VideoController>) override
    {
        // The target passed in is ignored: extractNow() takes one from the fixture, made of these
        // same fakes.
        return ProjectFixture::extractNow(fx, setup);
    }
    QCoro::Task<> queueVideos(QQuickItem *, QStringList list, bool is360, SourceCreated created, VideoExtractionTarget,
                              QPointer<VideoController>) override
    {
        // Two modes: the queue controller does the work, or the list is merely recorded for tests
        // that check whether anything was handed over.
        if (fx->realQueue)
            return ProjectFixture::queueNow(fx, list, is360, created);
        fx->queued = list;
        return done();
    }

private:
    StudioDropQuestions _studio;
};

// The order matters: the panel and the handler take shares of the fakes, and the handler also
// takes the panel's address.
void ProjectFixture::build()
{
    fakes = std::make_shared<ProjectFakes>(this);
    // One object fills four roles here, so what the panel does through any of them ends up in the
    // same fixture.
    panel = std::make_unique<InputSourceWidget>(InputSourceWidget::Dependencies{
        .project = fakes, .lock = fakes, .frameLists = fakes, .thumbnail = fakes,
        .dialogs = std::make_shared<StudioInputSourceDialogs>(testCommands())});
    handler = std::make_unique<DroppedFilesHandler>(panel.get(), &videos, fakes, fakes, fakes);
}

// Defined after ProjectFakes because turning the pointer into its base interfaces needs the
// complete class. All four parts of the target are the same object.
VideoExtractionTarget ProjectFixture::extractionTarget()
{
    return {fakes, fakes, fakes, fakes};
}

ProjectFixture::ProjectFixture(bool project360, bool pipelineV2)
    : is360(project360), v2(pipelineV2)
{
    project = dir.filePath(QStringLiteral("project"));
    // Makes the project folder only. The source root below it stays absent until an import creates
    // it, and tests use its absence as proof that a drop did nothing.
    QDir().mkpath(project);
    build();
}

// A real picture, unlike the short texts other tests write under image names, for the case that
// reads the imported file back.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Holds the clips for the whole run. They are read and never changed, so the tests do not affect
// one another through them.
class TstVideoDrops : public QObject
{
    Q_OBJECT

    QTemporaryDir _media;
    // The names are chosen to differ in form: one has a space and a lower-case extension, the
    // other an upper-case one.
    QString _clipA;
    QString _clipB;

private slots:
    // Runs once before the tests. If a clip cannot be made, the check fails here and Qt Test does
    // not run the test functions.
    void initTestCase()
    {
        _clipA = _media.filePath(QStringLiteral("walk a.mp4"));
        _clipB = _media.filePath(QStringLiteral("walk_b.MOV"));
        QVERIFY(makeTestVideo(_clipA));
        QVERIFY(makeTestVideo(_clipB, 2));
    }

    // Runs before each test and each data row. The translations are a shared singleton and
    // dialogScreenshots() switches their language, which would otherwise carry over to later
    // tests.
    void init()
    {
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    // --- sorting a drop ------------------------------------------------------------------------

    void sorting_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("videos");
        QTest::addColumn<QStringList>("images");
        // Extensions match whatever their case. The gif and the name without an extension land in
        // neither list.
        QTest::addRow("cases and kinds") << QStringList{"A.JPG", "b.Png", "c.MkV", "d.webm", "e.gif", "f"}
                                         << QStringList{"c.MkV", "d.webm"} << QStringList{"A.JPG", "b.Png"};
        // The dot belongs to the folder part, so the file itself is "clip", with no extension, and
        // must not be taken for a video.
        QTest::addRow("dot only in a folder") << QStringList{"x.mp4/clip", "y.jpeg"} << QStringList{}
                                              << QStringList{"y.jpeg"};
    }

    void sorting()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, videos);
        QFETCH(QStringList, images);
        QStringList paths;
        // These files do not exist, so they have to be sorted by name alone.
        for (const QString &name : names)
            paths << QStringLiteral("/nowhere/") + name;
        const DroppedFiles sorted = DroppedFilesHandler::sortDropped(paths);
        QStringList gotVideos, gotImages;
        // The prefix "/nowhere/" is 9 characters long, so mid(9) gives back the name as the row
        // wrote it.
        for (const QString &p : sorted.videos)
            gotVideos << p.mid(9);
        for (const QString &p : sorted.images)
            gotImages << p.mid(9);
        QCOMPARE(gotVideos, videos);
        QCOMPARE(gotImages, images);
    }

    // --- drops -----------------------------------------------------------------------------------

    // A dropped folder stands for the photos directly inside it: alone it makes one source of
    // them all (its sub-folders and other files left out); beside videos it is a mixed drop.
    void aFolderOfPhotosBecomesOneSource()
    {
        ProjectFixture fx;
        const QString photos = fx.dir.filePath(QStringLiteral("photos"));
        QVERIFY(writeFile(photos + QStringLiteral("/p2.jpg"), "jpg"));
        QVERIFY(writeFile(photos + QStringLiteral("/P1.PNG"), "png"));
        QVERIFY(writeFile(photos + QStringLiteral("/notes.txt"), "txt"));
        QVERIFY(writeFile(photos + QStringLiteral("/deeper/p3.jpg"), "jpg"));
        // The folder sits between the two clips, so the result cannot depend on the first or the
        // last path dropped.
        fx.drop({_clipA, photos, _clipB});
        QVERIFY(fx.queued.isEmpty());
        // The refusal must come before any folder is created, so even the source root is missing.
        QVERIFY(!QFileInfo::exists(fx.root()));
        QVERIFY(fx.log.last().startsWith(QStringLiteral("⚠️ 이미지와 비디오를 함께 드롭할 수 없습니다.")));

        fx.drop({photos});
        QCOMPARE(entriesOf(fx.root()), QStringList{"input1"});
        // In a project that is not 360 the photos keep their own names, including the case of the
        // extension.
        QCOMPARE(entriesOf(fx.root() + QStringLiteral("/input1")), (QStringList{"P1.PNG", "p2.jpg"}));
        QCOMPARE(fx.panelIds(), QStringList{"input1:Image"});

        // An empty folder is nothing supported.
        const QString empty = fx.dir.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        fx.drop({empty});
        QVERIFY(fx.log.last().startsWith(QStringLiteral("⚠️ 지원하지 않는 파일 형식입니다.")));
        // The refused drop must not use up a source number: input1 is still alone.
        QCOMPARE(entriesOf(fx.root()), QStringList{"input1"});
    }

    // Through the batch queue for real: each dropped video becomes its own extracted source in
    // the panel, numbered in drop order.
    void twoDroppedVideosBecomeTwoSourcesThroughTheQueue()
    {
        ProjectFixture fx;
        fx.useTheRealQueue();
        fx.drop({_clipA, _clipB});
        // Checked first: a failed extraction shows up here as a state, which is easier to read
        // than a missing folder below.
        QCOMPARE(fx.queueStates, (QStringList{"completed", "completed"}));
        QCOMPARE(entriesOf(fx.root()), (QStringList{"input1", "input2"}));
        QCOMPARE(fx.panelIds(), (QStringList{"input1:Video", "input2:Video"}));
        QVERIFY(!entriesOf(fx.root() + QStringLiteral("/input2")).isEmpty());
    }

    void oneVideoBecomesAnExtractedSource()
    {
        ProjectFixture fx;
        // input1 is both on disk and loaded, input5 only on disk. The next number is one past the
        // highest, 5 + 1 = 6; the gap at 2 is not filled.
        QVERIFY(writeFile(fx.root() + QStringLiteral("/input1/a.jpg"), "jpg"));
        QVERIFY(writeFile(fx.root() + QStringLiteral("/input5/a.jpg"), "jpg"));
        fx.images.insert(QStringLiteral("input1"), {fx.root() + QStringLiteral("/input1/a.jpg")});
        // Sets how many frames come out: at two per second this clip gives the six checked below.
        fx.videos.setFramesPerSecond(2);
        fx.drop({_clipA});
        QCOMPARE(fx.videos.selectedVideo(), _clipA);
        // input5 lies on disk though the image controller never loaded it: it is not reused.
        QCOMPARE(fx.created, QStringList{"input6:6"});
        QCOMPARE(entriesOf(fx.root() + QStringLiteral("/input6")).size(), 6);
        // The number inside the frame name is that of the source, here 6.
        QVERIFY(entriesOf(fx.root() + QStringLiteral("/input6")).first().startsWith(QLatin1String("frame_6_")));
        // input1 is absent because the test only put it in the images map and never added it to
        // the panel.
        QCOMPARE(fx.panelIds(), QStringList{"input6:Video"});
        // Shows that the new source was also loaded into the image lists, not just written to
        // disk.
        QCOMPARE(fx.images.value(QStringLiteral("input6")).size(), 6);
        QCOMPARE(fx.thumbnails.size(), 1);
        QVERIFY(fx.log.contains(QStringLiteral("✅ 비디오 소스 추가 완료: Input source 6")));
        QVERIFY(fx.errors.isEmpty());
    }

    void brokenVideoLeavesNothing()
    {
        ProjectFixture fx;
        const QString broken = fx.dir.filePath(QStringLiteral("broken.mp4"));
        // The name passes as a video but the content is none, so the drop is accepted and fails
        // only during the extraction.
        QVERIFY(writeFile(broken, QByteArray(4096, 'z')));
        fx.drop({broken});
        QCOMPARE(fx.created, QStringList());
        QCOMPARE(fx.panelIds(), QStringList());
        // Holds whether the root was never made or was left empty; what counts is that no source
        // folder remains.
        QCOMPARE(entriesOf(fx.root()), QStringList());
        // The failure is reported twice, once to the user and once in the log, and each must
        // happen a single time.
        QCOMPARE(fx.errors.size(), 1);
        QVERIFY(fx.log.filter(QStringLiteral("❌ 프레임 추출 오류: ")).size() == 1);
    }

    void mixedAndLockedDropsImportNothing()
    {
        ProjectFixture fx;
        const QString photo = fx.dir.filePath(QStringLiteral("p.jpg"));
        QVERIFY(writeFile(photo, "jpg"));
        fx.drop({photo, _clipA});
        // A mixed drop is explained in a dialog as well as in the log.
        QCOMPARE(fx.mixedDialogs, 1);
        QCOMPARE(fx.log, QStringList{"⚠️ 이미지와 비디오를 함께 드롭할 수 없습니다."});

        ProjectFixture locked(/*project360=*/true);
        // Set after construction; the fakes look at it when the drop arrives.
        locked.locked = true;
        locked.drop({photo});
        QCOMPARE(locked.lockedNotices, 1);
        QVERIFY(!QFileInfo::exists(locked.root()));
        // The lock is announced by its own notice, so nothing may be logged either.
        QVERIFY(locked.log.isEmpty());
    }

    // 360 imports are numbered names; a PNG keeps a PNG name.
    void rigProjectNames()
    {
        ProjectFixture fx(/*project360=*/true);
        const QString png = fx.dir.filePath(QStringLiteral("shot.png"));
        const QString jpg = fx.dir.filePath(QStringLiteral("shot2.JPG"));
        QVERIFY(writeFile(png, pngBytes()));
        // Not a real JPEG, and the import must still succeed. The upper-case extension also shows
        // that the new name gets a lower-case one.
        QVERIFY(writeFile(jpg, "jpeg bytes"));
        fx.drop({png, jpg});
        // The name holds the source number and then a position padded to five digits, counted in
        // drop order: the first file of source 1 becomes frame_1_00001.
        QCOMPARE(entriesOf(fx.project + QStringLiteral("/colmap/images/input1")),
                 QStringList({"frame_1_00001.png", "frame_1_00002.jpg"}));
        // Loading the file proves that the content still fits the name it was given.
        QVERIFY(!QImage(fx.project + QStringLiteral("/colmap/images/input1/frame_1_00001.png")).isNull());
    }

    // Two drops made at once never share a source number.
    void overlappingDropsGetTheirOwnSources()
    {
        ProjectFixture fx;
        const QString a = fx.dir.filePath(QStringLiteral("a.jpg"));
        const QString b = fx.dir.filePath(QStringLiteral("b.jpg"));
        QVERIFY(writeFile(a, "a"));
        QVERIFY(writeFile(b, "b"));
        // The first drop's copy is held on its worker until the second drop has come: unheld, a
        // quick worker could end the first drop within its call, and the drops would not overlap.
        PoolGate gate;
        QVERIFY(gate.held());
        // handleDrop() returns while the work goes on. The waiting drop() of the fixture would end
        // the first drop before the second began.
        fx.handler->handleDrop({QUrl::fromLocalFile(a)});
        fx.handler->handleDrop({QUrl::fromLocalFile(b)});
        QVERIFY(fx.handler->job()->running());
        // Has to come before the wait below: while the gate is held, the first copy cannot finish
        // and the job would keep running.
        gate.release();
        QTRY_VERIFY(!fx.handler->job()->running());
        QCOMPARE(entriesOf(fx.root()), QStringList({"input1", "input2"}));
        // Each folder holds just its own file, so the drops neither shared a number nor mixed
        // their files.
        QCOMPARE(entriesOf(fx.root() + QStringLiteral("/input1")), QStringList{"a.jpg"});
        QCOMPARE(entriesOf(fx.root() + QStringLiteral("/input2")), QStringList{"b.jpg"});
    }

    // A run of drops ends with its outcome: an image copy that failed is the run's error (and
    // stays in the log), and the next run that succeeds clears it.
    void aFailedCopyEndsTheRunWithItsError()
    {
        ProjectFixture fx;
        const QString a = fx.dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(writeFile(a, "a"));
        // A plain file takes the place of the root folder, so no source folder can be created
        // below it and the copy has to fail.
        QVERIFY(writeFile(fx.root(), "a file where the source folders belong"));
        // Connected before the first drop, so both runs are counted.
        QSignalSpy ended(fx.handler->job(), &JobState::finished);

        fx.drop({a});
        QCOMPARE(ended.size(), 1);
        // The outcome is the first argument of the finished signal.
        const JobOutcome failed = ended.last().first().value<JobOutcome>();
        QVERIFY(!failed.ok);
        QVERIFY2(failed.userMessage.startsWith(QStringLiteral("❌ 이미지 파일 처리 오류: ")), qPrintable(failed.userMessage));
        QCOMPARE(fx.handler->job()->errorText(), failed.userMessage);
        QVERIFY(fx.log.contains(failed.userMessage));

        // With the obstacle gone the same drop can succeed, and it still gets input1: the failed
        // run used up no number.
        QVERIFY(QFile::remove(fx.root()));
        fx.drop({a});
        QCOMPARE(ended.size(), 2);
        QVERIFY(ended.last().first().value<JobOutcome>().ok);
        QCOMPARE(fx.handler->job()->errorText(), QString());
        QCOMPARE(entriesOf(fx.root()), QStringList{"input1"});
    }

    void webAddressesAreNoFiles()
    {
        // Both addresses end in .mp4, so the extension cannot decide; only the local file URL
        // gives a path.
        const QStringList paths = DroppedFilesHandler::pathsOf(
            {QUrl(QStringLiteral("https://example.invalid/a.mp4")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.mp4"))});
        QCOMPARE(paths, QStringList{"/tmp/b.mp4"});
    }

    // --- sample video projects -------------------------------------------------------------------

    void sampleVideoStart_data()
    {
        QTest::addColumn<QString>("metadata");      // "" for no file
        QTest::addColumn<QStringList>("files");      // relative to the project
        QTest::addColumn<bool>("screenGoes");
        QTest::addColumn<QString>("offered");        // the video offered, "" for none
        QTest::addColumn<bool>("notFound");
        const QString sample = R"({"isSampleProject": true, "sourceType": "video"})";
        QTest::addRow("no metadata") << "" << QStringList{"videos/a.mp4"} << false << "" << false;
        // The flag has to be a JSON boolean. The text "true" does not count, so nothing is
        // offered.
        QTest::addRow("flag as text") << R"({"isSampleProject": "true", "sourceType": "video"})"
                                      << QStringList{"videos/a.mp4"} << false << "" << false;
        QTest::addRow("link sample") << R"({"isSampleProject": true, "sourceType": "link"})"
                                     << QStringList{"videos/a.mp4"} << false << "" << false;
        QTest::addRow("not an object") << "[1]" << QStringList{"videos/a.mp4"} << false << "" << false;
        // An image anywhere below the input folder, whatever the case of its extension, means the
        // project already has frames and the video is not offered.
        QTest::addRow("image deep under input") << sample
                                                << QStringList{"videos/a.mp4", "colmap/input/input1/x/f.TIF"} << false
                                                << "" << false;
        // The same holds for the folder that 360 projects use.
        QTest::addRow("rig frames under images") << sample
                                                 << QStringList{"videos/a.mp4", "colmap/images/input1/f.jpg"}
                                                 << false << "" << false;
        QTest::addRow("text and MOV") << sample << QStringList{"videos/notes.txt", "videos/clip.MOV"} << false
                                      << "videos/clip.MOV" << false;
        // A sample project without a video is the one row that shows the notice; the rows where
        // the sample check does not apply stay silent.
        QTest::addRow("empty videos folder") << sample << QStringList{"videos/notes.txt"} << false << "" << true;
        QTest::addRow("screen left during the pause") << sample << QStringList{"videos/a.mp4"} << true << ""
                                                      << false;
    }

    void sampleVideoStart()
    {
        QFETCH(QString, metadata);
        QFETCH(QStringList, files);
        QFETCH(bool, screenGoes);
        QFETCH(QString, offered);
        QFETCH(bool, notFound);
        ProjectFixture fx;
        // An empty column means that no metadata file is written, which is a different case from a
        // file with unsuitable content.
        if (!metadata.isEmpty())
            QVERIFY(writeFile(fx.project + QStringLiteral("/.project_metadata.json"), metadata.toUtf8()));
        for (const QString &file : files)
            QVERIFY(writeFile(fx.project + QLatin1Char('/') + file, "x"));
        // The work screen as the check sees it, recording what it is asked to do.
        struct Screen : SampleVideoScreen {
            QString project;
            bool goes = false;
            QStringList setups;
            int notFoundNotices = 0;
            int refreshes = 0;
            QStringList lines;  // the session log

            // Answers whether the work screen is still there. In the row where it goes, nothing
            // may be offered and no notice shown.
            [[nodiscard]] bool screenShown() const override { return !goes; }
            QCoro::Task<bool> extractVideo(VideoExtractionSetup setup) override
            {
                // Puts the setup into one line that can be compared. The flags print as 0 or 1 and
                // the path is relative to the project, for example "videos/clip.MOV sample=1
                // 360=0".
                setups << QStringLiteral("%1 sample=%2 360=%3")
                              .arg(QDir(project).relativeFilePath(setup.videoFile))
                              .arg(setup.forSampleProject)
                              .arg(setup.is360Video);
                // Reports a source as a real extraction would. The id given here is the one the
                // log line checked at the end has to name.
                setup.onSourceCreated(QStringLiteral("input1"), 1);
                return answer(true);
            }
            void showVideoNotFound() override { ++notFoundNotices; }
            QCoro::Task<> refreshSources() override
            {
                ++refreshes;
                return done();
            }
            [[nodiscard]] QMap<QString, QStringList> imageSources() const override { return {}; }
            void info(const QString &line) override { lines << line; }
            void error(const QString &line) override { lines << QStringLiteral("error: ") + line; }
        };
        auto screen = std::make_shared<Screen>();
        screen->project = fx.project;
        screen->goes = screenGoes;
        // The pause is cut to 10 ms to keep the test quick. The call is waited for, so the
        // recorded values below are final.
        QCoro::waitFor(SampleVideoStart::checkAndProcess(fx.project, &fx.videos, screen, std::chrono::milliseconds(10)));
        const QStringList &setups = screen->setups;
        const int &notFoundNotices = screen->notFoundNotices;
        const int &refreshes = screen->refreshes;
        const QStringList &info = screen->lines;
        QCOMPARE(setups, offered.isEmpty() ? QStringList() : QStringList{offered + QStringLiteral(" sample=1 360=0")});
        // The sources are refreshed once after an extraction, and not at all when none took place.
        QCOMPARE(refreshes, offered.isEmpty() ? 0 : 1);
        QCOMPARE(notFoundNotices, notFound ? 1 : 0);
        if (!offered.isEmpty())
            QVERIFY(info.contains(QStringLiteral("Sample video extraction completed. Source ID: input1")));
    }

    // --- the extraction dialog -------------------------------------------------------------------

    void targetSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QSize>("target");
        // Both sides are rounded down: 33 percent of 1920 is 633.6, giving 633, and of 1080 is
        // 356.4, giving 356.
        QTest::addRow("a third") << 1920 << 1080 << 33.0 << QSize(633, 356);
        QTest::addRow("one percent") << 1920 << 1080 << 1.0 << QSize(19, 10);
        QTest::addRow("whole") << 1920 << 1080 << 100.0 << QSize(1920, 1080);
        // The percentage is made whole before it is applied: 49.6 becomes 50 and gives 500.
        // Applied directly it would give 496.
        QTest::addRow("percent is whole") << 1000 << 1000 << 49.6 << QSize(500, 500);
    }

    void targetSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, percent);
        QFETCH(QSize, target);
        VideoController::Dependencies hooks;
        auto tags = std::make_shared<test::TestMediaTags>();
        hooks.tags = tags;
        // The outer lambda is not a coroutine; it hands its captures to the inner one as
        // parameters. Parameters are copied into the coroutine's frame, while captures stay in the
        // lambda object and could be gone when the task resumes.
        tags->resolution = [width, height](QString) -> QCoro::Task<std::optional<VideoResolution>> {
            return [](int w, int h) -> QCoro::Task<std::optional<VideoResolution>> {
                VideoResolution size;
                size.videoWidth = w;
                size.videoHeight = h;
                co_return size;
            }(width, height);
        };
        VideoController videos(testCommands(), hooks);
        VideoExtractionController dialog({QStringLiteral("/v.mp4"), {}, false, false}, {}, &videos);
        QCOMPARE(dialog.videoWidth(), 0);  // until the size has been read
        QCoro::waitFor(dialog.open());
        dialog.setScalePercent(percent);
        QCOMPARE(QSize(dialog.targetWidth(), dialog.targetHeight()), target);
        // The choice is the next dialog's starting value.
        VideoExtractionController next({QStringLiteral("/v.mp4"), {}, false, false}, {}, &videos);
        QCOMPARE(next.scalePercent(), dialog.scalePercent());
    }

    // "cancel" during a run stops ffmpeg; neither the folder nor a source is left.
    void cancelDuringExtractionLeavesNothing()
    {
        ProjectFixture fx;
        const QString longClip = fx.dir.filePath(QStringLiteral("long.mp4"));
        // Longer and larger than the shared clips, so the run is still going when cancel() is
        // called.
        QVERIFY(makeTestVideo(longClip, 40, QStringLiteral("1280x720")));
        QVERIFY(QCoro::waitFor(fx.videos.selectVideo(longClip)));
        fx.videos.setFramesPerSecond(5);
        QStringList created;
        VideoExtractionController controller({longClip, [&](QString name, int) { created << name; }, false, false},
                                             fx.extractionTarget(), &fx.videos);
        QSignalSpy closed(&controller, &VideoExtractionController::closeRequested);
        QSignalSpy finished(&controller, &JobState::finished);
        // Starts the run and returns; the test then follows it through the signals.
        controller.extractFrames();
        // Waits until the extraction itself is under way, so that the cancel hits a live run and
        // not its preparation.
        QTRY_VERIFY(fx.videos.extractionJob()->running());
        controller.cancel();
        // The dialog asks to close as soon as cancel() is called, with false for no source. The
        // run ends later, so its finished signal is waited for separately.
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().toBool(), false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(finished.first().first().value<JobOutcome>().ok, false);
        QVERIFY(!controller.running());
        QCOMPARE(created, QStringList());
        QCOMPARE(entriesOf(fx.root()), QStringList());
        // A run the user cancelled is not a failure, so no error is shown for it.
        QVERIFY(fx.errors.isEmpty());
    }

    void sampleProjectTakesInput1()
    {
        ProjectFixture fx;
        // A loaded input4 would push an ordinary import to a higher number, so getting input1
        // shows that the sample flag decides.
        fx.images.insert(QStringLiteral("input4"), {});
        QVERIFY(QCoro::waitFor(fx.videos.selectVideo(_clipB)));
        VideoExtractionSetup setup{_clipB, {}, /*forSampleProject=*/true, false};
        QVERIFY(QCoro::waitFor(ProjectFixture::extractNow(&fx, setup)));
        QCOMPARE(fx.created, QStringList{"input1:1"});
        QVERIFY(fx.log.contains(QStringLiteral("📦 샘플 프로젝트: input1 폴더 사용")));
    }

    void dialogScreenshots_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("is360");
        QTest::addRow("en") << "en-US" << false;
        QTest::addRow("ko") << "ko-KR" << false;
        QTest::addRow("ja") << "ja-JP" << false;
        QTest::addRow("en 360") << "en-US" << true;
        QTest::addRow("ko 360") << "ko-KR" << true;
        QTest::addRow("ja 360") << "ja-JP" << true;
    }

    void dialogScreenshots()
    {
        QFETCH(QString, locale);
        QFETCH(bool, is360);
        // Set before the dialog is loaded; init() puts English back before the next row.
        Translations::instance().setLocale(locale);
        ProjectFixture fx(is360);
        QVERIFY(QCoro::waitFor(fx.videos.selectVideo(_clipA)));
        VideoExtractionController controller({_clipA, {}, false, is360}, fx.extractionTarget(), &fx.videos);
        QCoro::waitFor(controller.open());
        QCOMPARE(controller.videoWidth(), 160);

        ScreenHarness screen(QSize(900, 640));
        const QByteArray qml = R"QML(
import QtQuick
import Zorv.Studio
Rectangle {
    id: root
    required property VideoExtractionController controller
    color: "#101010"
    VideoExtractionDialog { id: dialog; controller: root.controller }
    // Opened once the window exists.
    Timer { interval: 0; running: true; onTriggered: dialog.open() }
}
)QML";
        QVERIFY2(screen.loadText(qml, {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}),
                 qPrintable(screen.errors()));
        QTRY_VERIFY(findItem(screen.view()->contentItem(), QStringLiteral("videoExtractionStart"), true));
        QVERIFY(screen.waitForPopups());  // past the opening transition
        // The badge has to be there for a 360 video and missing otherwise, so one comparison
        // checks both directions.
        QCOMPARE(findItem(screen.view()->contentItem(), QStringLiteral("video360Badge"), true) != nullptr, is360);
        QVERIFY(findItem(screen.view()->contentItem(), QStringLiteral("sizeSection"), true));
        // Translated texts differ in length, so every language row checks that none is cut off.
        QCOMPARE(clippedTexts(screen.view()->contentItem()), QStringList());
        // The row's name becomes part of the file name, with spaces replaced: "en 360" gives
        // video_extraction_en_360.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        screen.grab(QStringLiteral("video_extraction_%1").arg(tag));

        // Pressed through the pointer: the run makes the source and closes the dialog with true.
        QSignalSpy closed(&controller, &VideoExtractionController::closeRequested);
        QQuickItem *start = findItem(screen.view()->contentItem(), QStringLiteral("videoExtractionStart"), true);
        // For 360 rows only the look of the dialog is checked; the run is started for the ordinary
        // ones.
        if (!is360) {
            // The button's centre is mapped to scene coordinates because the click is sent to the
            // window, not to the item.
            QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                              start->mapToScene(QPointF(start->width() / 2, start->height() / 2)).toPoint());
            QTRY_VERIFY(controller.running());
            // Checked again because the running dialog shows other texts than the waiting one.
            QCOMPARE(clippedTexts(screen.view()->contentItem()), QStringList());
            screen.grab(QStringLiteral("video_extraction_running_%1").arg(tag));
            QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
            QCOMPARE(closed.first().first().toBool(), true);
            QCOMPARE(entriesOf(fx.root()), QStringList{"input1"});
        }
    }

    void equirectDialogHasNoSizeSlider()
    {
        // Both flags are needed: a 360 project on the v2 pipeline puts the controller into the
        // equirect mode checked below.
        ProjectFixture fx(/*project360=*/true, /*pipelineV2=*/true);
        VideoExtractionController controller({_clipA, {}, false, true}, fx.extractionTarget(), &fx.videos);
        QCOMPARE(controller.mode(), QStringLiteral("360_equirect"));
        ScreenHarness screen(QSize(900, 640));
        const QByteArray qml = R"QML(
import QtQuick
import Zorv.Studio
Rectangle {
    id: root
    required property VideoExtractionController controller
    VideoExtractionDialog { id: dialog; controller: root.controller }
    // Opened once the window exists.
    Timer { interval: 0; running: true; onTriggered: dialog.open() }
}
)QML";
        QVERIFY2(screen.loadText(qml, {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}),
                 qPrintable(screen.errors()));
        // Wait for the open dialog before looking for the slider. Without this the next check
        // would pass simply because nothing had been shown yet.
        QTRY_VERIFY(findItem(screen.view()->contentItem(), QStringLiteral("videoExtractionStart"), true));
        QVERIFY(!findItem(screen.view()->contentItem(), QStringLiteral("sizeSection"), true));
    }
};

// Unlike the guiless variant, this main creates a GUI application, which the Quick windows of the
// dialog tests require.
QTEST_MAIN(TstVideoDrops)
#include "tst_video_drops.moc"
