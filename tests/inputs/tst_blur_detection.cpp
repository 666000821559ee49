#include "image_controller_hooks.h"
#include "inputs/blur_detection.h"
#include "inputs/image_controller.h"
#include "pool_gate.h"
#include "test_profile.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace zorv;

namespace {

QString rangesOf(QList<int> indices)
{
    std::sort(indices.begin(), indices.end());
    QStringList parts;
    for (int i : indices)
        parts << QString::number(i);
    return parts.join(u',');
}

// "10,-,2" for the scores 10, none, 2.
QList<std::optional<double>> scoresOf(const QString &text)
{
    QList<std::optional<double>> scores;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        scores << (part == u"-" ? std::nullopt : std::optional<double>(part.toDouble()));
    return scores;
}

// A busy scene (lines, boxes and text at random) that differs a little from frame to frame;
// `blurred` smears it by scaling it down and up again.
QImage sceneFrame(int seed, QSize size, bool blurred)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QRandomGenerator random(quint32(seed) + 1u);
    QPainter painter(&image);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        const int x = random.bounded(size.width());
        const int y = random.bounded(size.height());
        if (i % 3 == 0)
            painter.drawLine(x, y, random.bounded(size.width()), random.bounded(size.height()));
        else if (i % 3 == 1)
            painter.drawRect(x, y, random.bounded(60) + 2, random.bounded(60) + 2);
        else
            painter.drawText(x, y, QStringLiteral("frame %1").arg(i));
    }
    painter.end();
    if (blurred) {
        image = image.scaled(size / 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

struct Project {
    test::TestProfile profile;
    QString path = profile.path(QStringLiteral("project"));

    QString frame(int i) const
    {
        return path + QStringLiteral("/colmap/input/input1/f%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    }
    bool addFrames(int count, QSize size = QSize(32, 18)) const
    {
        QDir().mkpath(QFileInfo(frame(0)).absolutePath());
        for (int i = 0; i < count; ++i) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(QColor::fromRgb(i * 20 % 256, 90, 160));
            if (!image.save(frame(i)))
                return false;
        }
        return true;
    }
};

ImageController::Dependencies hooksFor(const QString &projectPath)
{
    return zorv::test::plainImageControllerHooks(projectPath);
}

// Scores by frame number from a fixed table, counting the calls.
struct TableScorer {
    QList<double> scores;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    std::function<std::optional<double>(const QString &)> function() const
    {
        return [scores = scores, calls = calls](const QString &file) -> std::optional<double> {
            ++*calls;
            const int number = QFileInfo(file).completeBaseName().mid(1).toInt();
            return scores.value(number, 10.0);
        };
    }
};

} // namespace

class TstBlurDetection : public QObject
{
    Q_OBJECT

private slots:
    void pickBlurry_data()
    {
        QTest::addColumn<QString>("scores");
        QTest::addColumn<QString>("sensitivity");
        QTest::addColumn<QString>("blurry");

        QTest::addRow("one low frame after three good ones") << "10,10,10,2" << "normal" << "3";
        QTest::addRow("exactly at the threshold is not blurry") << "10,10,5,5" << "low" << "";
        QTest::addRow("a higher factor marks more") << "10,10,5,5" << "high" << "2,3";
        QTest::addRow("low: 5.5 against 10 passes") << "10,10,10,5.5,10,10" << "low" << "";
        QTest::addRow("normal: 5.5 against 10 is blurry") << "10,10,10,5.5,10,10" << "normal" << "3";
        QTest::addRow("normal: 6.5 against 10 passes") << "10,10,10,6.5,10,10" << "normal" << "";
        QTest::addRow("high: 6.5 against 10 is blurry") << "10,10,10,6.5,10,10" << "high" << "3";
        // Sorted 4, 6, 10, 10: the upper middle (10) gives 5 at low, the lower one would give 3.
        QTest::addRow("an even window takes the upper middle") << "4,6,10,10" << "low" << "0";
        // Frame 0 sees frames 0-7 (median 10, so 5 is blurry); one frame fewer or more and the
        // median would be 5. The last frame is the mirror image.
        QTest::addRow("the first frame's window ends at frame 7")
            << "5,1,1,1,10,10,10,10,1" << "normal" << "0,1,2,3,8";
        QTest::addRow("the last frame's window starts seven back")
            << "1,10,10,10,10,1,1,1,5" << "normal" << "0,5,6,7,8";
        QTest::addRow("frames without a score are never blurry and count in no median")
            << "10,-,10,2,-" << "normal" << "3";
        // Frame 9 sees frames 2-16, where only 9-11 have scores (median 10); were the gaps
        // filled from further out, the 1s of frames 0 and 1 would bring the median to 5.
        QTest::addRow("a gap does not widen the window")
            << "1,1,-,-,-,-,-,-,-,5,10,10" << "normal" << "9";
        QTest::addRow("all scores zero: nothing") << "0,0,0,0" << "high" << "";
        QTest::addRow("a zero score among good ones is blurry") << "0,10,10" << "normal" << "0";
        QTest::addRow("a lone frame") << "5" << "high" << "";
        QTest::addRow("no frames") << "" << "normal" << "";
        QTest::addRow("no scores at all") << "-,-,-" << "high" << "";
    }

    void pickBlurry()
    {
        QFETCH(QString, scores);
        QFETCH(QString, sensitivity);
        const std::optional<BlurSensitivity> level = blurSensitivityFromName(sensitivity);
        QVERIFY(level);
        const QSet<int> picked = BlurDetectionService::pickBlurry(scoresOf(scores), *level);
        QTEST(rangesOf(picked.values()), "blurry");
    }

    void scoringSize_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QSize>("scored");
        QTest::addRow("640 x 480 at its own size") << QSize(640, 480) << QSize(640, 480);
        QTest::addRow("smaller ones are never enlarged") << QSize(2, 100) << QSize(2, 100);
        QTest::addRow("4000 x 3000") << QSize(4000, 3000) << QSize(640, 480);
        QTest::addRow("1000 x 333 rounds down") << QSize(1000, 333) << QSize(640, 213);
        QTest::addRow("portrait 1080 x 1920") << QSize(1080, 1920) << QSize(360, 640);
        // 1280 x 1001 gives 640 x 500.5: the half goes up.
        QTest::addRow("a half rounds away from zero") << QSize(1280, 1001) << QSize(640, 501);
        QTest::addRow("no size") << QSize() << QSize();
    }

    void scoringSize()
    {
        QFETCH(QSize, full);
        QTEST(BlurDetectionService::scoringSize(full), "scored");
    }

    void laplacianVariance_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QColor>("hot");
        QTest::addColumn<double>("expected");
        // One lit pixel at (1, 1) of a 4 x 3 image: the two inner Laplacians are -4v and v, so
        // the variance is (2.5 v)^2 for the pixel's luma v.
        const auto spread = [](double luma) { return 2.5 * luma * 2.5 * luma; };
        QTest::addRow("white") << 4 << 3 << QColor(255, 255, 255) << spread(255.0);
        QTest::addRow("red weighs 0.299") << 4 << 3 << QColor(255, 0, 0) << spread(0.299 * 255);
        QTest::addRow("green weighs 0.587") << 4 << 3 << QColor(0, 255, 0) << spread(0.587 * 255);
        QTest::addRow("blue weighs 0.114") << 4 << 3 << QColor(0, 0, 255) << spread(0.114 * 255);
        QTest::addRow("a single inner pixel has no spread") << 3 << 3 << QColor(255, 255, 255) << 0.0;
        QTest::addRow("two columns score 0") << 2 << 9 << QColor(255, 255, 255) << 0.0;
        QTest::addRow("two rows score 0") << 9 << 2 << QColor(255, 255, 255) << 0.0;
    }

    void laplacianVariance()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QColor, hot);
        QFETCH(double, expected);
        std::vector<uchar> rgba(size_t(width) * height * 4, 0);
        for (size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = 255;  // opaque
        const size_t at = (size_t(1) * width + 1) * 4;
        rgba[at] = uchar(hot.red());
        rgba[at + 1] = uchar(hot.green());
        rgba[at + 2] = uchar(hot.blue());
        rgba[at + 3] = 17;  // alpha plays no part
        const double variance = BlurDetectionService::laplacianVariance(rgba.data(), width, height);
        QVERIFY2(qAbs(variance - expected) <= 1e-6 * qMax(1.0, expected),
                 qPrintable(QStringLiteral("%1 vs %2").arg(variance).arg(expected)));
    }

    // Files scored one by one: JPEGs through their luma at a reduced decode, everything else and
    // what that decode refuses through the general image reader. A sharp frame scores well above
    // its smeared copy either way.
    void scoresEachKindOfFile_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<int>("keepBytes");  // -1: the whole file
        QTest::addColumn<bool>("scored");
        QTest::addRow("full-HD colour JPEG") << "JPG" << QSize(1920, 1080) << false << -1 << true;
        QTest::addRow("odd-sized JPEG") << "JPG" << QSize(1001, 333) << false << -1 << true;
        QTest::addRow("JPEG smaller than the scoring size") << "JPG" << QSize(300, 200) << false << -1 << true;
        QTest::addRow("portrait JPEG") << "JPG" << QSize(720, 1280) << false << -1 << true;
        QTest::addRow("grey JPEG") << "JPG" << QSize(1280, 720) << true << -1 << true;
        QTest::addRow("PNG") << "PNG" << QSize(1280, 720) << false << -1 << true;
        QTest::addRow("JPEG cut short still scores") << "JPG" << QSize(1280, 720) << false << 60000 << true;
        QTest::addRow("JPEG cut inside its header has no score") << "JPG" << QSize(1280, 720) << false << 300 << false;
    }

    void scoresEachKindOfFile()
    {
        QFETCH(QString, format);
        QFETCH(QSize, size);
        QFETCH(bool, grey);
        QFETCH(int, keepBytes);
        QFETCH(bool, scored);
        test::TestProfile profile;
        const auto write = [&](const QString &name, bool blurred) -> QString {
            QImage image = sceneFrame(7, size, blurred);
            if (grey)
                image = image.convertToFormat(QImage::Format_Grayscale8);
            const QString file = profile.path(name + u'.' + format.toLower());
            if (!image.save(file, qPrintable(format), 95))
                return {};
            if (keepBytes >= 0) {
                QFile cut(file);
                if (!cut.open(QIODevice::ReadWrite) || !cut.resize(keepBytes))
                    return {};
            }
            return file;
        };
        const QString sharpFile = write(QStringLiteral("sharp"), false);
        const QString smearedFile = write(QStringLiteral("smeared"), true);
        QVERIFY(!sharpFile.isEmpty() && !smearedFile.isEmpty());
        const std::optional<double> sharp = BlurDetectionService::scoreFileNow(sharpFile);
        const std::optional<double> smeared = BlurDetectionService::scoreFileNow(smearedFile);
        QCOMPARE(bool(sharp), scored);
        QCOMPARE(bool(smeared), scored);
        if (!scored)
            return;
        QVERIFY2(*sharp > 3.0 * *smeared, qPrintable(QStringLiteral("sharp %1, smeared %2").arg(*sharp).arg(*smeared)));
    }

    // Real JPEG frames, one of them smeared and one not an image: the smeared one scores lowest
    // and is the one marked and selected; the broken one has no score and no mark.
    void realRunMarksTheBlurredFrame()
    {
        Project project;
        QDir().mkpath(QFileInfo(project.frame(0)).absolutePath());
        constexpr int Count = 9;
        constexpr int Blurred = 6;
        constexpr int Broken = 2;
        for (int i = 0; i < Count; ++i) {
            if (i == Broken) {
                QVERIFY(test::writeFile(project.frame(i), "not a picture at all"));
                continue;
            }
            QVERIFY(sceneFrame(i, QSize(960, 540), i == Blurred).save(project.frame(i), "JPG", 90));
        }
        QList<QVariantMap> events;
        Analytics analytics;
        analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &properties) {
            QVariantMap event = properties;
            event.insert(QStringLiteral("name"), name);
            events << event;
        };
        ImageController::Dependencies deps = hooksFor(project.path);
        deps.analytics = analytics;
        ImageController images(deps);
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        QCOMPARE(images.lists()->frameCount(), Count);
        QSignalSpy detecting(images.blur()->blurJob(), &JobState::runningChanged);
        QSignalSpy finished(images.blur()->blurJob(), &JobState::finished);

        QCoro::waitFor(images.blur()->detectBlurryFrames());

        QCOMPARE(detecting.count(), 2);
        QVERIFY(!images.blur()->blurJob()->running());
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<JobOutcome>().ok);
        QCOMPARE(images.blur()->blurJob()->progress(), 1.0);
        QCOMPARE(images.blur()->blurProgress(), Count);
        QVERIFY(images.blur()->hasBlurResult());
        const auto &cache = images.blur()->blurScoreCache();
        QCOMPARE(cache.size(), Count);
        QVERIFY(!cache.value(project.frame(Broken)).score);
        QCOMPARE(cache.value(project.frame(Broken)).stamp, BlurScoring::blurStamp(project.frame(Broken)));
        const double blurredScore = cache.value(project.frame(Blurred)).score.value_or(-1);
        QVERIFY(blurredScore >= 0);
        for (int i = 0; i < Count; ++i) {
            if (i == Blurred || i == Broken)
                continue;
            const double score = cache.value(project.frame(i)).score.value_or(-1);
            QVERIFY2(score > 4 * blurredScore, qPrintable(QStringLiteral("frame %1: %2 vs %3").arg(i).arg(score).arg(blurredScore)));
        }
        QCOMPARE(images.blur()->blurryFrameIndices(), QList<int>{Blurred});
        QVERIFY(images.selection()->multiSelectMode());
        QCOMPARE(images.selection()->selectionList(), QList<int>{Blurred});
        QCOMPARE(images.selection()->previewIndex(), Blurred);
        QCOMPARE(images.shown()->file(), project.frame(Blurred));
        QCOMPARE(images.blur()->adjacentBlurryFrame(true), Blurred);

        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].value(QStringLiteral("name")).toString(), QStringLiteral("detect_blurry_frames"));
        QCOMPARE(events[0].value(QStringLiteral("frames")).toInt(), Count);
        QCOMPARE(events[0].value(QStringLiteral("blurry")).toInt(), 1);
        QCOMPARE(events[0].value(QStringLiteral("sensitivity")).toString(), QStringLiteral("normal"));

        images.blur()->clearBlurResult();
        QVERIFY(!images.blur()->hasBlurResult());
        QVERIFY(images.blur()->blurryFrameIndices().isEmpty());
        QCOMPARE(images.blur()->blurScoreCache().size(), Count);  // the scores outlive the result
    }

    // Scores are kept per file and checked against the file's time and size; a change of
    // sensitivity picks again from them.
    void cacheByStamp()
    {
        Project project;
        QVERIFY(project.addFrames(6));
        TableScorer scorer{{10, 10, 10, 5.5, 10, 10}};
        ImageController images(hooksFor(project.path));
        images.blur()->blurScorer = scorer.function();
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));

        // Before a run the sensitivity is only stored.
        images.blur()->setBlurSensitivity(QStringLiteral("low"));
        QCOMPARE(images.blur()->blurSensitivity(), BlurSensitivity::Low);
        QVERIFY(!images.blur()->hasBlurResult());
        QVERIFY(images.selection()->selectionList().isEmpty());
        images.blur()->setBlurSensitivity(QStringLiteral("extreme"));  // unknown: ignored
        QCOMPARE(images.blur()->blurSensitivity(), BlurSensitivity::Low);

        QCoro::waitFor(images.blur()->detectBlurryFrames());
        QCOMPARE(scorer.calls->load(), 6);
        QVERIFY(images.blur()->hasBlurResult());
        QVERIFY(images.blur()->blurryFrameIndices().isEmpty());

        images.blur()->setBlurSensitivity(BlurSensitivity::Normal);
        QCOMPARE(scorer.calls->load(), 6);
        QCOMPARE(images.blur()->blurryFrameIndices(), QList<int>{3});
        QCOMPARE(images.selection()->selectionList(), QList<int>{3});
        QCOMPARE(images.selection()->previewIndex(), 3);

        images.blur()->clearBlurResult();
        QCoro::waitFor(images.blur()->detectBlurryFrames());
        QCOMPARE(scorer.calls->load(), 6);  // nothing changed on disk
        QCOMPARE(images.blur()->blurryFrameIndices(), QList<int>{3});

        // Frame 1 replaced by a larger file: only it is scored again.
        QImage bigger(64, 36, QImage::Format_RGB32);
        bigger.fill(Qt::red);
        QVERIFY(bigger.save(project.frame(1)));
        images.blur()->clearBlurResult();
        QCoro::waitFor(images.blur()->detectBlurryFrames());
        QCOMPARE(scorer.calls->load(), 7);
        QCOMPARE(images.blur()->blurScoreCache().value(project.frame(1)).stamp, BlurScoring::blurStamp(project.frame(1)));

        // A frame gone from disk loses its entry and is not marked.
        QVERIFY(QFile::remove(project.frame(3)));
        images.blur()->clearBlurResult();
        QCoro::waitFor(images.blur()->detectBlurryFrames());
        QVERIFY(!images.blur()->blurScoreCache().contains(project.frame(3)));
        QVERIFY(images.blur()->blurryFrameIndices().isEmpty());
    }

    // Cancelling while the second batch of ten frames runs ends after that batch: progress 8, no
    // result, the eight scores kept; the next run scores only the last two.
    void cancelStopsAfterTheBatch()
    {
        Project project;
        QVERIFY(project.addFrames(10));
        TableScorer scorer;
        ImageController images(hooksFor(project.path));
        images.blur()->blurScorer = scorer.function();
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));

        QSignalSpy finished(images.blur()->blurJob(), &JobState::finished);
        QList<int> progress;
        // The second batch is held on its workers until the cancel has landed: a batch the
        // workers end before the run awaits it gives the event loop no turn to cancel in.
        std::optional<test::PoolGate> gate;
        const auto connection = connect(images.blur(), &BlurScoring::blurProgressChanged, this, [&] {
            progress << images.blur()->blurProgress();
            // Queued, so that it lands while the second batch is being scored.
            if (images.blur()->blurProgress() == 4) {
                gate.emplace();
                QVERIFY(gate->held());
                QTimer::singleShot(0, &images, [&images, &gate] {
                    QVERIFY(images.blur()->cancelBlurDetection());
                    gate->release();
                });
            }
        });
        QCoro::waitFor(images.blur()->detectBlurryFrames());
        disconnect(connection);

        QCOMPARE(progress, (QList<int>{4, 8}));
        QVERIFY(!images.blur()->blurJob()->running());
        // A stopped run ends once, without a result and without an error to show.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().value<JobOutcome>().ok);
        QVERIFY(images.blur()->blurJob()->errorText().isEmpty());
        QVERIFY(!images.blur()->hasBlurResult());
        QVERIFY(images.selection()->selectionList().isEmpty());
        QCOMPARE(images.blur()->blurScoreCache().size(), 8);
        QCOMPARE(scorer.calls->load(), 8);

        QCoro::waitFor(images.blur()->detectBlurryFrames());
        QCOMPARE(scorer.calls->load(), 10);
        QCOMPARE(images.blur()->blurProgress(), 10);
        QVERIFY(images.blur()->hasBlurResult());
    }

    // One run at a time: a second call while the first is under way does nothing.
    void oneRunAtATime()
    {
        Project project;
        QVERIFY(project.addFrames(4));
        TableScorer scorer;
        ImageController images(hooksFor(project.path));
        images.blur()->blurScorer = scorer.function();
        QCoro::waitFor(images.loadExistingImages(project.path));
        images.selectSource(QStringLiteral("input1"));
        // The scoring is held on its workers until the second call has come: however long a
        // frame's scoring takes, a worker the scheduler runs first can end it before the run
        // awaits it, and the run would then end within the call.
        test::PoolGate gate;
        QVERIFY(gate.held());
        QCoro::Task<> first = images.blur()->detectBlurryFrames();
        QVERIFY(images.blur()->blurJob()->running());
        QCoro::waitFor(images.blur()->detectBlurryFrames());
        gate.release();
        QCoro::waitFor(std::move(first));
        QCOMPARE(scorer.calls->load(), 4);
    }
};

QTEST_MAIN(TstBlurDetection)
#include "tst_blur_detection.moc"
