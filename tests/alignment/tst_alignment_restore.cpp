// Keeping a real pipeline's alignment and putting it back, against the recording COLMAP: the
// undistorter runs on the kept distorted model, the kept final model lands in sparse/0 and the
// camera poses are written again.

#include "colmap_fixture.h"
#include "test_commands.h"

#include "alignment/alignment_history.h"
#include "alignment/alignment_inputs.h"
#include "alignment/alignment_restore.h"
#include "alignment/colmap_preprocessing_service.h"

#include <QCoroTask>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;
using Step = ProcessingStep;

// Runs the whole preprocessing against a scripted COLMAP, keeps the result, clears the project and
// restores the kept alignment. The order is essential: the snapshot needs the finished pipeline
// output, and the models must be placed back before restoreAlignment can undistort them. The calls
// recorded by the fixture show which command the restore ran, and the files on disk show what it
// left behind, both on success and when the undistorter fails.
class TstAlignmentRestore : public QObject
{
    Q_OBJECT

private slots:
    void keepThenRestore_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("lastLine");
        QTest::addRow("restored") << QByteArray("{}") << true << u"🎉 Alignment restored!"_s;
        // The script makes the first call of the undistorter exit with 1.
        QTest::addRow("undistorter fails")
            << QByteArray(R"({"image_undistorter":[{"exit":1}]})") << false << u"❌ Image Undistortion failed"_s;
    }

    void keepThenRestore()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, ok);
        QFETCH(QString, lastLine);
        ColmapFixture f;
        for (int i = 1; i <= 3; ++i)
            QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/input1/frame_%1.jpg"_s.arg(i), 64, 48, i));
        ColmapPreprocessingService service(testCommands());
        ColmapPreprocessingRequest request;
        request.workspace = f.colmap();
        request.log = [](const QString &) {};
        request.step = [](Step) {};
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(request)));

        // Scanned with default arguments, as in the last check of the test; other settings there
        // would keep the restored alignment from matching.
        const AlignmentInputs inputs = AlignmentInputs::scanNow(f.project(), {}, std::nullopt, false);
        const auto kept = AlignmentHistory::snapshotNow(f.project(), inputs, u"job-1"_s, std::nullopt, 3);
        QVERIFY2(kept.ok(), qPrintable(kept.error));
        const QString keptFinal = AlignmentHistory::entryDir(f.project(), kept.value->id) + u"/sparse/0"_s;

        // A restore starts from a project whose COLMAP data was cleared, frames aside.
        QVERIFY(AlignmentHistory::setCurrent(f.project(), std::nullopt));
        for (const char *folder : {"distorted", "sparse", "images"})
            QVERIFY(QDir(f.colmap() + u'/' + QLatin1String(folder)).removeRecursively());
        QFile::remove(f.project() + u"/output/camera_poses.json"_s);
        // Drops the calls recorded by the full pipeline, so that the first call read below is the
        // first one made by the restore.
        QFile::remove(f.recordPath());
        // Set only now, because the pipeline above needs a working undistorter; the scripted
        // failure must hit the restore alone.
        f.script(script.constData());

        const auto placed = AlignmentHistory::placeForRestoreNow(f.project(), *kept.value);
        QVERIFY2(placed.ok(), qPrintable(placed.error));
        // The returned path is that of the final model inside the kept entry. The model reaches
        // the project's own sparse/0 only later, during the restore.
        QCOMPARE(*placed.value, keptFinal);
        QStringList log;
        QList<Step> steps;
        const bool restored = QCoro::waitFor(restoreAlignment(
            service, *placed.value, [&log](const QString &line) { log << line; }, [&steps](Step s) { steps << s; },
            /*resize=*/false, f.colmap(), Json())).ok;
        QCOMPARE(restored, ok);
        QCOMPARE(log.first(), u"📐 Step 1/3: Starting Image Undistortion..."_s);
        QCOMPARE(log.last(), lastLine);
        QCOMPARE(steps, QList<Step>{Step::Alignment});
        // value(0) yields an empty list if nothing was called, so the test then fails on the
        // comparison instead of crashing.
        const QStringList undistorter = f.calls().value(0);
        QCOMPARE(undistorter.value(0), u"image_undistorter"_s);
        // The distorted folder was deleted above, so a model at this path can only come from
        // placeForRestoreNow.
        QVERIFY(undistorter.contains(f.colmap() + u"/distorted/sparse/0"_s));
        // After a failed undistortion the kept final model must not be in sparse/0, or the project
        // would look aligned without usable images.
        if (!ok) {
            QVERIFY(!QFileInfo::exists(f.colmap() + u"/sparse/0/images.bin"_s));
            return;
        }
        // The kept files must arrive byte for byte, not as a model computed anew by the
        // undistorter.
        for (const char *name : {"cameras.bin", "images.bin"})
            QCOMPARE(readFile(f.colmap() + u"/sparse/0/"_s + QLatin1String(name)),
                     readFile(keptFinal + u'/' + QLatin1String(name)));
        // The pose file was deleted before the restore, so its presence shows that it was written
        // again.
        QVERIFY(QFileInfo::exists(f.project() + u"/output/camera_poses.json"_s));
        QVERIFY(AlignmentHistory::setCurrent(f.project(), kept.value->id));
        QCOMPARE(AlignmentHistory::read(f.project()).value->current()->id, kept.value->id);
        // The same frames and settings match the restored alignment again.
        QVERIFY(AlignmentInputs::scanNow(f.project(), {}, std::nullopt, false).matches(*kept.value));
    }
};

QTEST_GUILESS_MAIN(TstAlignmentRestore)
#include "tst_alignment_restore.moc"
