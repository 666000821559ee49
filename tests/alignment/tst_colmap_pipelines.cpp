// The three alignment pipelines against the recording COLMAP: exact command lines in order, the
// reruns and retries, the files each run leaves, exit 0 checked against outputs, and cancels.

#include "colmap_fixture.h"
#include "test_commands.h"
#include "required_tools.h"
#include "cut_view_model.h"

#include "alignment/colmap_preprocessing_service.h"
#include "alignment/cubemap_conversion_service.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_preprocessing_service.h"
#include "alignment/panorama_rig_config.h"
#include "alignment/panorama_view_alignment.h"

#include <QCoroTask>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include "test_time.h"

#include <algorithm>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;
using Step = ProcessingStep;

namespace {

// Gathers what a pipeline run reports, each log line and step in order of arrival, so that tests
// can check both content and sequence. The callbacks capture `this`, so a Sinks object must stay
// at its address and outlive the run it is handed to; copying or moving it would leave the
// callbacks filling the old object.
struct Sinks {
    QStringList log;
    QList<Step> steps;
    LineSink logSink()
    {
        return [this](const QString &line) { log << line; };
    }
    AlignmentStepSink stepSink()
    {
        return [this](Step step) { steps << step; };
    }
    // Matches a whole line, emoji and punctuation included. Where the end of a line varies, as
    // with a path, the tests search `log` with startsWith instead.
    [[nodiscard]] bool logged(const QString &line) const { return log.contains(line); }
};

// Sets only the workspace and the two callbacks and leaves the other fields at their defaults, so
// a test shows what it varies by assigning that field afterwards. The workspace is the colmap
// folder, while the two panorama services are given f.project(). The request refers to `sinks`
// through its callbacks and must not outlive it.
ColmapPreprocessingRequest standardRequest(const ColmapFixture &f, Sinks &sinks)
{
    ColmapPreprocessingRequest request;
    request.workspace = f.colmap();
    request.log = sinks.logSink();
    request.step = sinks.stepSink();
    return request;
}

// Writes `count` numbered frames into a subfolder of input; an empty `folder` puts them directly
// into input, which resizeCopies relies on. QVERIFY returns from this helper only: after a failed
// write the test is marked as failed, yet the calling test carries on with the frames it has.
void makeFrames(const ColmapFixture &f, const QString &folder, int count, int width = 64, int height = 48)
{
    for (int i = 1; i <= count; ++i) {
        // The number is padded to five digits with zeros, so i = 3 gives frame_00003.jpg. The
        // index also goes to writeImage as its last argument.
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/"_s + folder + u"/frame_%1.jpg"_s.arg(i, 5, 10, QChar(u'0')),
                                          width, height, i));
    }
}

// A COLMAP binary model of identity poses for the named images.
bool writeModel(const QString &folder, const QList<QByteArray> &names)
{
    QByteArray images;
    // Appends the raw bytes of a value, so the type at each call decides how many bytes the field
    // takes. The explicit quint32 and quint64 casts are therefore part of the file format;
    // dropping one could shift everything after it. Bytes go out in the host's order, which fits
    // COLMAP's little-endian files on a little-endian machine.
    const auto put = [&images](auto value) { images.append(reinterpret_cast<const char *>(&value), sizeof value); };
    // images.bin starts with a 64-bit image count, followed by one record per image: 32-bit id,
    // seven doubles of pose, 32-bit camera id, the zero-terminated name and a 64-bit count of 2D
    // points. For "input1/frame_00001.jpg" (22 characters) a record takes 4 + 56 + 4 + 23 + 8 = 95
    // bytes, so two such images make 8 + 190 = 198 bytes.
    put(quint64(names.size()));
    quint32 id = 1;
    for (const QByteArray &name : names) {
        put(id++);
        // The pose is a quaternion with its real part first, (1, 0, 0, 0), and then a zero
        // translation. All images thus share one centre and one direction; the model carries
        // names, not a usable geometry.
        for (double v : {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0})
            put(v);
        // The images refer to camera 1, although cameras.bin below holds no camera. That is enough
        // for tests that need names and a model folder, not for a reader that looks the camera up.
        put(quint32(1));
        // Appending a QByteArray copies its characters without a terminator, so the zero that ends
        // the name in the file has to be added by hand.
        images.append(name).append('\0');
        // With no 2D points, no point records follow and the next image begins right here.
        put(quint64(0));
    }
    // Eight zero bytes are a 64-bit camera count of 0. The && leaves cameras.bin unwritten when
    // images.bin fails, and the caller sees false in either case.
    return writeFile(folder + u"/images.bin"_s, images) && writeFile(folder + u"/cameras.bin"_s, QByteArray(8, '\0'));
}

// A spherical model of one panorama, as the mapper leaves it for the cubemap converter.
bool writeSphericalModel(const QString &folder, const QString &panoramaName)
{
    SparseModel spherical;
    // A 64-bit count of zero: the model has no camera record, though the panorama below names
    // camera 1. The converter works from the panorama's name and pose.
    spherical.cameras = QByteArray(8, '\0');
    SparseModel::Image panorama;
    panorama.id = 1;
    panorama.rotation = {1, 0, 0, 0};
    panorama.cameraId = 1;
    panorama.name = panoramaName;
    spherical.images.push_back(panorama);
    return spherical.write(folder);
}

// "help" of a COLMAP with no rigs and no spherical camera, with the launcher's findings, as a
// recording-COLMAP script entry; `more` adds further scripted commands.
// The recording COLMAP, with a mapper that leaves the model in `model` as model 0.
void mapperWrites(const ColmapFixture &f, const QString &model)
{
    // Replaces the fixture's COLMAP launcher with a shell script around the recording COLMAP, so
    // calls are still recorded and scripted results still apply, but the mapper's model 0 gets the
    // files of `model`. It has to be called before the run whose mapper it should affect. The old
    // launcher is removed first: if that path were a link, writing to it would change the link's
    // target.
    const QString launcher = f.bin() + u"/colmap/colmap"_s;
    QFile::remove(launcher);
    // The recording COLMAP runs first with unchanged arguments, and a failure ends the script with
    // the same exit code. For "mapper" the loop remembers the argument before the current one, so
    // the one after --output_path lands in `out`. The copy needs the folder $out/0, which the
    // recording COLMAP has to have made; if cp fails, its exit code becomes the mapper's. Passing
    // both values to one arg() call keeps a percent sign in the first path from being replaced by
    // the second.
    const QString script = u"#!/bin/sh\n\"%1/colmap/recording_colmap.py\" \"$@\" || exit $?\n"
                           "if [ \"$1\" = mapper ]; then\n"
                           "  previous=; for arg; do [ \"$previous\" = --output_path ] && out=$arg; previous=$arg; done\n"
                           "  cp \"%2\"/*.bin \"$out/0/\"\n"
                           "fi\n"_s.arg(QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR")), model);
    QVERIFY(writeFile(launcher, script.toUtf8()));
    // The file was written as plain data, so without the execute permission the launcher could not
    // be started at all.
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The rows of `table` in a SQLite database; -1 when it cannot be read.
qsizetype rowCount(const QString &database, const QString &table)
{
    // Stays -1 unless the query delivers a row, so an unreadable database cannot be mistaken for
    // an empty table, which gives 0.
    qsizetype rows = -1;
    // The connection name is fixed, so two calls must not overlap. It is free again after
    // removeDatabase below, which lets the function be called repeatedly.
    const QString connection = u"rows"_s;
    {
        // The inner block destroys the query and the database handle before removeDatabase. Qt
        // warns that the connection is still in use, and its queries stop working, when either
        // object is still alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(db);
            // A table name cannot be bound as a query parameter, so it is joined into the text;
            // callers should pass fixed names only. If the table does not exist, exec fails and -1
            // is returned.
            if (query.exec(u"SELECT COUNT(*) FROM "_s + table) && query.next())
                rows = query.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// Builds the script for a COLMAP whose help text lists no rig_configurator, view_graph_calibrator
// or global_mapper, reports EQUIRECTANGULAR as missing and has no vocabulary tree. The panorama
// services then have to take their ways around those features. `more` is the inside of a JSON
// object without its braces, for example "matches_importer":[{"signal":"SEGV"}].
QByteArray olderColmapScript(const char *more = "")
{
    const std::string help = "COLMAP 3.8\n\nAvailable commands:\n  help\n  exhaustive_matcher\n"
                             "  feature_extractor\n  mapper\n  matches_importer\n  model_orientation_aligner\n"
                             "  sequential_matcher\n\nMissing camera models:\n  EQUIRECTANGULAR\n"
                             "Missing vocabulary tree: none is installed\n";
    // An empty `more` gives {}, a valid object. The help entry is set afterwards, so it would
    // replace one given in `more`.
    Json script = Json::parse(std::string("{") + more + "}");
    script["help"] = Json::array({Json{{"stdout", help}}});
    return dumpJson(script, /*indent=*/-1);
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot ending in _data first to supply the
// rows of the test of that name. Tests build their own ColmapFixture, so recorded calls start
// empty for each test and row, but they add up over several runs within one fixture. Questions
// about COLMAP's abilities are counted by capabilityQuestions() and do not appear in calls().
class TstColmapPipelines : public QObject
{
    Q_OBJECT

private slots:
    // The photo pipeline with default settings, from frames to aligned model. The other photo
    // tests check only where they depart from this sequence.
    void standardCommandLines()
    {
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 3);
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(standardRequest(f, sinks))));

        const QString w = f.colmap();
        const QString db = w + u"/distorted/database.db"_s;
        // Each inner list is one COLMAP run: the command name, then its arguments in order. There
        // is no --image_list_path in the first one because the three frames share a size;
        // extractionGroups shows the split. The undistorter reads distorted/sparse/0 and the
        // aligner then reads sparse, so each stage depends on the folder the one before has
        // filled.
        const QList<QStringList> expected{
            {u"feature_extractor"_s, u"--database_path"_s, db, u"--image_path"_s, w + u"/input"_s,
             u"--ImageReader.single_camera_per_folder"_s, u"1"_s, u"--ImageReader.camera_model"_s, u"OPENCV"_s,
             u"--FeatureExtraction.use_gpu"_s, u"1"_s, u"--FeatureExtraction.max_image_size"_s, u"-1"_s,
             u"--SiftExtraction.max_num_features"_s, u"8192"_s, u"--SiftExtraction.peak_threshold"_s, u"0.00667"_s},
            {u"sequential_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
             u"--FeatureMatching.guided_matching"_s, u"0"_s, u"--FeatureMatching.max_num_matches"_s, u"32768"_s,
             u"--SequentialMatching.loop_detection"_s, u"1"_s},
            {u"mapper"_s, u"--database_path"_s, db, u"--image_path"_s, w + u"/input"_s, u"--output_path"_s,
             w + u"/distorted/sparse"_s, u"--Mapper.ba_global_frames_ratio"_s, u"1.1"_s,
             u"--Mapper.ba_global_points_ratio"_s, u"1.1"_s, u"--Mapper.ba_global_ignore_redundant_points3D"_s, u"1"_s},
            {u"image_undistorter"_s, u"--image_path"_s, w + u"/input"_s, u"--input_path"_s,
             w + u"/distorted/sparse/0"_s, u"--output_path"_s, w, u"--output_type"_s, u"COLMAP"_s,
             u"--blank_pixels"_s, u"0"_s, u"--min_scale"_s, u"0.9"_s, u"--max_scale"_s, u"1"_s,
             u"--max_image_size"_s, u"-1"_s},
            {u"model_orientation_aligner"_s, u"--input_path"_s, w + u"/sparse"_s, u"--image_path"_s,
             w + u"/images"_s, u"--output_path"_s, w + u"/sparse/0"_s, u"--method"_s, u"MANHATTAN-WORLD"_s,
             u"--max_image_size"_s, u"1024"_s},
        };
        // Comparing the complete list catches not only changed arguments but also an extra,
        // missing or reordered run.
        QCOMPARE(f.calls(), expected);
        for (const QString &folder : f.recordedFolders())
            QCOMPARE(folder, f.bin() + u"/colmap"_s);

        // The aligner reads the undistorter's model from sparse itself and writes the result to
        // sparse/0. Once the run is over, 0 must be the only entry, so the loose input files are
        // gone.
        QCOMPARE(QDir(w + u"/sparse"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"0"_s});
        QVERIFY(QFile::exists(f.project() + u"/output/camera_poses.json"_s));
        // The log counts six stages, but only three steps are reported: matching and undistortion
        // announce no step of their own here.
        QCOMPARE(sinks.steps, QList<Step>({Step::Extraction, Step::Mapping, Step::Alignment}));
        QCOMPARE(sinks.log.first(), u"🔍 Step 1/6: Starting Feature Extraction..."_s);
        QVERIFY(sinks.logged(u"📝 Feature Extraction (OPENCV)"_s));
        QVERIFY(sinks.logged(u"🎯 Using the largest model: distorted/sparse/0"_s));
        QVERIFY(sinks.logged(u"✅ camera_poses.json created successfully (3 cameras)"_s));
        QCOMPARE(sinks.log.last(), u"🎉 COLMAP Pre-processing completed!"_s);
    }

    void loopDetectionRerun_data()
    {
        // The matcher to use, then the user's loop detection setting, where an empty text means
        // that the user has set none, then the commands expected to run and whether the job
        // succeeds.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("userLoop");
        QTest::addColumn<QStringList>("expectedCommands");
        QTest::addColumn<bool>("ok");
        // sequential_matcher appears twice: the first run fails with loop detection on, the second
        // goes without it, and the pipeline then continues as usual.
        const QStringList rerun{u"feature_extractor"_s, u"sequential_matcher"_s, u"sequential_matcher"_s, u"mapper"_s,
                                u"image_undistorter"_s, u"model_orientation_aligner"_s};
        QTest::addRow("sequential download failure reruns without loop detection")
            << u"sequential"_s << QString() << rerun << true;
        // With loop detection already off, a second run would have identical arguments, so the
        // same error text ends the job after one matcher run.
        QTest::addRow("the user's loop detection off just fails")
            << u"sequential"_s << u"0"_s << QStringList{u"feature_extractor"_s, u"sequential_matcher"_s} << false;
        // The exhaustive matcher has no loop detection to turn off, so the download message does
        // not lead to a second run either.
        QTest::addRow("exhaustive matcher just fails")
            << u"exhaustive"_s << QString() << QStringList{u"feature_extractor"_s, u"exhaustive_matcher"_s} << false;
    }

    void loopDetectionRerun()
    {
        QFETCH(QString, kind);
        QFETCH(QString, userLoop);
        QFETCH(QStringList, expectedCommands);
        QFETCH(bool, ok);
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        // Each array gives the results of successive calls to that command, and calls beyond its
        // end succeed. With one entry the first sequential_matcher run exits 1 and the rerun
        // passes, which is what the first row needs.
        f.script(R"({"sequential_matcher":[{"exit":1,"stderr":"Failed to download file: vocab_tree"}],
                     "exhaustive_matcher":[{"exit":1,"stderr":"Failed to download file: vocab_tree"}]})");
        Sinks sinks;
        auto request = standardRequest(f, sinks);
        request.matcherKind = kind;
        // The column only decides whether the option is set; the value "0" itself stands in the
        // JSON text. Without it optionMap keeps its default.
        if (!userLoop.isEmpty())
            request.optionMap = Json::parse(R"({"sequential_matcher":{"SequentialMatching.loop_detection":"0"}})");
        ColmapPreprocessingService service(testCommands());
        QCOMPARE(QCoro::waitFor(service.runColmapPreprocessing(request)).ok, ok);
        QCOMPARE(f.commands(), expectedCommands);
        if (ok) {
            // Call 2 is the rerun, after extraction (0) and the failed matcher (1). mid() cuts out
            // the flag and the value that follows it. If the flag were missing, indexOf would give
            // -1 and mid would return just the command name, so the comparison fails instead of
            // passing by accident.
            QCOMPARE(f.calls().at(2).mid(f.calls().at(2).indexOf(u"--SequentialMatching.loop_detection"_s), 2),
                     QStringList({u"--SequentialMatching.loop_detection"_s, u"0"_s}));
            QVERIFY(sinks.logged(ColmapPreprocessingService::loopDetectionWarning()));
            QVERIFY(sinks.logged(u"📝 Feature Matching (sequential) without loop detection"_s));
        } else {
            // Two failure lines are expected: one with the command's exit code and, as the very
            // last, one for the stage.
            QVERIFY(sinks.logged(u"❌ Feature Matching ("_s + kind + u") exited with code 1"_s));
            QCOMPARE(sinks.log.last(), u"❌ Feature Matching failed"_s);
        }
    }

    // Where the installed COLMAP has no vocabulary tree, matching goes without loop detection from
    // the start: one plain line, no failed run, no advice to go online. The 360 pipelines say it
    // the same way.
    void loopDetectionOffWithoutVocabularyTree()
    {
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        // In the raw string \n stays a backslash and an n; the JSON parser turns it into the line
        // break. The last line of this help text is what tells the service that no vocabulary tree
        // is installed.
        f.script(R"({"help":[{"stdout":"Available commands:\n  feature_extractor\n  sequential_matcher\n  mapper\n\nMissing vocabulary tree: none is installed\n"}]})");
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(standardRequest(f, sinks))));
        // One run, because the option is settled before the matcher starts and not after a failed
        // attempt as in loopDetectionRerun.
        QCOMPARE(f.commands().count(u"sequential_matcher"_s), 1);
        const QStringList matcher = f.calls().at(1);
        QCOMPARE(matcher.mid(matcher.indexOf(u"--SequentialMatching.loop_detection"_s), 2),
                 QStringList({u"--SequentialMatching.loop_detection"_s, u"0"_s}));
        QCOMPARE(sinks.log.count(loopDetectionOffLine()), 1);
        // This warning belongs to the rerun after a failed download. Here nothing has failed, so
        // it must not appear beside the plain line.
        QVERIFY(!sinks.logged(ColmapPreprocessingService::loopDetectionWarning()));
        for (const QString &line : sinks.log)
            QVERIFY2(!line.contains(u"❌"_s) && !line.contains(u"internet"_s), qPrintable(line));

        // Loop detection off by the user's choice: nothing to ask, nothing to say.
        ColmapFixture g;
        makeFrames(g, u"input1"_s, 2);
        g.script(R"({"help":[{"stdout":"Available commands:\n  mapper\n\nMissing vocabulary tree: none\n"}]})");
        Sinks quiet;
        auto request = standardRequest(g, quiet);
        request.optionMap = Json::parse(R"({"sequential_matcher":{"SequentialMatching.loop_detection":"0"}})");
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(request)));
        // The help text would have reported the missing tree, but with the option already at "0"
        // the answer could not change the matching, so help is not even run. The missing log line
        // alone would not prove that.
        QCOMPARE(g.capabilityQuestions(), 0);
        QVERIFY(!quiet.logged(loopDetectionOffLine()));
    }

    void panoramaLoopDetectionOffWithoutVocabularyTree()
    {
        // Every command and camera model, but no vocabulary tree.
        const char *script = R"({"help":[{"stdout":"Available commands:\n  rig_configurator\n  view_graph_calibrator\n\nMissing vocabulary tree: none\n"}]})";
        // Both 360 services get the same help text, each with its own fixture: `f` for the rig
        // pipeline, which starts from finished views in images/pano_camera0, and `g` for the
        // equirectangular one, which starts from whole panoramas in input.
        ColmapFixture f;
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/images/pano_camera0/cam0_pano_00001.jpg"_s, 32, 32));
        f.script(script);
        Sinks rig;
        PanoramaPreprocessingService rigService(testCommands());
        // A null Json means no options, so loop detection is not the user's choice here and the
        // pipeline has to decide on it.
        QVERIFY(QCoro::waitFor(rigService.runPanoramaPreprocessing(Json(), rig.logSink(), rig.stepSink(), f.project())));
        ColmapFixture g;
        QVERIFY(ColmapFixture::writeImage(g.colmap() + u"/input/pano_00001.jpg"_s, 64, 32));
        g.script(script);
        Sinks equirectangular;
        Panorama360V2PreprocessingService v2(testCommands());
        QVERIFY2(QCoro::waitFor(v2.runPreprocessing(Json(), {}, equirectangular.logSink(), equirectangular.stepSink(),
                                                    g.project())),
                 qPrintable(equirectangular.log.join(u'\n')));
        // Proof that the rig pipeline took its normal way: without rig support it would have used
        // matches_importer, and the matcher checks below would have nothing to look at.
        QCOMPARE(f.commands().count(u"rig_configurator"_s), 1);
        // Position 0 is the command and 1 to 4 are the database and image paths with their flags,
        // so 5 and 6 hold the camera model. EQUIRECTANGULAR shows that the panoramas went in whole
        // and were not cut into views.
        QCOMPARE(g.calls().at(0).mid(5, 2), QStringList({u"--ImageReader.camera_model"_s, u"EQUIRECTANGULAR"_s}));
        for (const QList<QStringList> &calls : {f.calls(), g.calls()}) {
            // Exactly one matcher run per pipeline: a failed attempt followed by a rerun would
            // count 2.
            QCOMPARE(std::count_if(calls.begin(), calls.end(),
                                   [](const QStringList &call) { return call.value(0) == u"sequential_matcher"_s; }),
                     1);
            for (const QStringList &call : calls) {
                if (call.value(0) == u"sequential_matcher"_s)
                    QCOMPARE(call.mid(call.indexOf(u"--SequentialMatching.loop_detection"_s), 2),
                             QStringList({u"--SequentialMatching.loop_detection"_s, u"0"_s}));
            }
        }
        for (const Sinks *sinks : {&rig, &equirectangular}) {
            QCOMPARE(sinks->log.count(loopDetectionOffLine()), 1);
            for (const QString &line : sinks->log)
                QVERIFY2(!line.contains(u"❌"_s), qPrintable(line));
        }
    }

    void undistorterRetry_data()
    {
        // The script names how successive undistorter runs end. "signal" kills the process, which
        // counts as a crash, while "exit" is an orderly end with an error code.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("undistorterRuns");
        QTest::addColumn<bool>("ok");
        QTest::addRow("a crash is retried once")
            << QByteArray(R"({"image_undistorter":[{"signal":"SEGV"}]})") << 2 << true;
        // Two entries are needed because a call without one succeeds. The count of 2 also shows
        // that no third attempt follows.
        QTest::addRow("two crashes fail")
            << QByteArray(R"({"image_undistorter":[{"signal":"SEGV"},{"signal":"ABRT"}]})") << 2 << false;
        QTest::addRow("exit code 1 is not retried") << QByteArray(R"({"image_undistorter":[{"exit":1}]})") << 1 << false;
    }

    void undistorterRetry()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, undistorterRuns);
        QFETCH(bool, ok);
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        f.script(script.constData());
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        QCOMPARE(QCoro::waitFor(service.runColmapPreprocessing(standardRequest(f, sinks))).ok, ok);
        QCOMPARE(f.commands().count(u"image_undistorter"_s), undistorterRuns);
        // The retry notice must be there when two runs took place and absent when there was one,
        // so a single comparison covers both directions.
        QCOMPARE(sinks.logged(u"⚠️ COLMAP crashed during undistortion. Retrying once..."_s), undistorterRuns == 2);
        // Extraction, matching and mapping are calls 0 to 2, so 3 and 4 are the two undistorter
        // runs. They must be identical: the retry changes no setting.
        if (undistorterRuns == 2)
            QCOMPARE(f.calls().at(3), f.calls().at(4));
    }

    void globalMapper()
    {
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        Sinks sinks;
        auto request = standardRequest(f, sinks);
        request.globalMapper = true;
        // The options are given under the names of the ordinary mapper, as JSON numbers.
        // min_num_matches has a counterpart and reaches the command line as
        // --GlobalMapper.min_num_matches with the text "20"; ba_global_points_ratio has none, is
        // left out and is named in the log.
        request.optionMap = Json::parse(R"({"mapper":{"Mapper.ba_global_points_ratio":1.2,"Mapper.min_num_matches":20}})");
        ColmapPreprocessingService service(testCommands());
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(request)));
        const QString w = f.colmap();
        // The calibrator runs between matching (call 1) and the global mapper (call 3). The
        // default run in standardCommandLines has no such call.
        QCOMPARE(f.calls().at(2), QStringList({u"view_graph_calibrator"_s, u"--database_path"_s, w + u"/distorted/database.db"_s}));
        QCOMPARE(f.calls().at(3),
                 QStringList({u"global_mapper"_s, u"--database_path"_s, w + u"/distorted/database.db"_s,
                              u"--image_path"_s, w + u"/input"_s, u"--output_path"_s, w + u"/distorted/sparse"_s,
                              u"--GlobalMapper.min_num_matches"_s, u"20"_s}));
        QVERIFY(sinks.logged(u"ℹ️ Not used by the global mapper: Mapper.ba_global_points_ratio"_s));
        QVERIFY(sinks.logged(u"🗺️ Step 3/6: Starting Mapping (Global Mapper)..."_s));
    }

    void gpsAlignerLine()
    {
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        Sinks sinks;
        auto request = standardRequest(f, sinks);
        // Extraction, matching and mapping are left out, so a model has to be in distorted/sparse
        // before the run. Its image names are relative to input, subfolder included.
        request.skipMatching = true;
        request.aligner = u"gps"_s;
        // The models of an earlier run are used as they are.
        QVERIFY(writeModel(f.colmap() + u"/distorted/sparse/0"_s, {"input1/frame_00001.jpg", "input1/frame_00002.jpg"}));
        ColmapPreprocessingService service(testCommands());
        // Frames without GPS: refused before any COLMAP run.
        QVERIFY(!QCoro::waitFor(service.runColmapPreprocessing(request)));
        QVERIFY(f.calls().isEmpty());
        QVERIFY(sinks.logged(u"🛰️ Checking image GPS..."_s));
        // The check covers the two input frames. With no position at all the spread is 0.0 m, and
        // the refusal names how many images lack GPS.
        QVERIFY(sinks.logged(u"ℹ️ GPS: 0/2 images, spread 0.0 m"_s));
        QVERIFY(sinks.log.last().startsWith(u"❌ GPS alignment can't be used: it needs GPS on every image, but of 2 images 2 have no GPS"_s));

        // With GPS on both frames, 111 m apart, the model aligner places the model.
        for (const auto &[frame, latitude] : {std::pair{u"frame_00001.jpg"_s, u"37.0"_s}, {u"frame_00002.jpg"_s, u"37.001"_s}}) {
            // The latitudes differ by 0.001 degree. At about 111.3 km per degree that makes the
            // 111.3 m spread the log has to show below; the longitude is the same for both, so it
            // adds nothing.
            QProcess exiftool;
            // EXIF stores coordinates without a sign, so the N and E references have to be written
            // along with the numbers. -overwrite_original keeps exiftool from leaving a backup
            // copy of each frame in the input folder.
            exiftool.start(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-GPSLatitude="_s + latitude,
                                           u"-GPSLatitudeRef=N"_s, u"-GPSLongitude=127.0"_s, u"-GPSLongitudeRef=E"_s,
                                           f.colmap() + u"/input/input1/"_s + frame});
            // If exiftool cannot be started or takes too long, waitForFinished returns false and
            // the test stops here, before a missing position could look like a fault of the
            // pipeline.
            QVERIFY(exiftool.waitForFinished(zorv::test::scaled(30000)) && exiftool.exitCode() == 0);
        }
        // Only the log is cleared. The calls recorded by the fixture go on adding up, which
        // matters for the mid(2) at the end of this test.
        sinks.log.clear();
        QVERIFY2(QCoro::waitFor(service.runColmapPreprocessing(request)), qPrintable(sinks.log.join(u'\n')));
        QVERIFY(sinks.logged(u"ℹ️ GPS: 2/2 images, spread 111.3 m"_s));
        const QString w = f.colmap();
        // The aligner is the last of the two runs of this job, after the undistorter. It replaces
        // model_orientation_aligner and also takes the database, along with --ref_is_gps, to place
        // the model by the images' positions.
        QCOMPARE(f.calls().last(), QStringList({u"model_aligner"_s, u"--input_path"_s, w + u"/sparse"_s, u"--output_path"_s,
                                                w + u"/sparse/0"_s, u"--database_path"_s, w + u"/distorted/database.db"_s,
                                                u"--ref_is_gps"_s, u"1"_s, u"--alignment_type"_s, u"enu"_s,
                                                u"--alignment_max_error"_s, u"0.1"_s}));
        QVERIFY(sinks.logged(u"✅ GPS Alignment completed"_s));

        // With the spatial matcher but matching skipped there is no GPS check for matching.
        sinks.log.clear();
        // Back to the ordinary aligner, so the only remaining reason for a GPS check would be the
        // spatial matcher, and matching is skipped.
        request.aligner = u"orientation"_s;
        request.matcherKind = u"spatial"_s;
        QVERIFY2(QCoro::waitFor(service.runColmapPreprocessing(request)), qPrintable(sinks.log.join(u'\n')));
        QVERIFY(!sinks.logged(u"🛰️ Checking image GPS..."_s));
        QVERIFY(sinks.logged(u"⏭️ Skipping feature extraction/matching/mapping"_s));
        // The refused run recorded nothing and the GPS run recorded two calls, image_undistorter
        // and model_aligner. Skipping those two leaves the calls of the third run.
        QCOMPARE(f.commands().mid(2), QStringList({u"image_undistorter"_s, u"model_orientation_aligner"_s}));
    }

    void extractionGroups()
    {
        ColmapFixture f;
        // Four landscape frames of 64x48 and, below, two portrait ones of 48x64. The larger group
        // keeps the plain name OPENCV; the smaller gets its size added, OPENCV_48x64, and a
        // feature_extractor run of its own.
        makeFrames(f, u"input1"_s, 4, 64, 48);
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/input1/portrait_1.jpg"_s, 48, 64));
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/input1/portrait_2.jpg"_s, 48, 64));
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(standardRequest(f, sinks))));
        const QString lists = f.colmap() + u"/distorted/image_lists/"_s;
        const auto calls = f.calls();
        QCOMPARE(f.commands().count(u"feature_extractor"_s), 2);
        // After the command and the two path options (positions 0 to 4) comes the list of the
        // images this run is to take. Without the lists both runs would work on the entire input
        // folder.
        QCOMPARE(calls.at(0).mid(5, 2), QStringList({u"--image_list_path"_s, lists + u"OPENCV.txt"_s}));
        QCOMPARE(calls.at(1).mid(5, 2), QStringList({u"--image_list_path"_s, lists + u"OPENCV_48x64.txt"_s}));
        // One path per line, relative to the input folder, with a line break after the last one
        // too. Counting line breaks, as the next check does, therefore counts images.
        QCOMPARE(readFile(lists + u"OPENCV_48x64.txt"_s), QByteArray("input1/portrait_1.jpg\ninput1/portrait_2.jpg\n"));
        QCOMPARE(readFile(lists + u"OPENCV.txt"_s).count('\n'), 4);
        QVERIFY(sinks.logged(u"ℹ️ input1: 2 images are 48x64 — extracting them with their own camera"_s));
        QVERIFY(sinks.logged(u"📝 Feature Extraction (OPENCV_48x64: input1)"_s));

        // A frame list that names no frame: no extraction run, matching still runs.
        ColmapFixture g;
        makeFrames(g, u"input1"_s, 2);
        Sinks other;
        auto request = standardRequest(g, other);
        request.frames = QStringList{u"input9/missing.jpg"_s};
        // The outcome is deliberately not checked, since this part is only about which command
        // comes first. value(0) below gives an empty text if nothing ran, so the comparison fails
        // cleanly instead of reading past the end.
        QCoro::waitFor(service.runColmapPreprocessing(request));
        QVERIFY(other.logged(u"✅ Feature Extraction completed"_s));
        QCOMPARE(g.commands().value(0), u"sequential_matcher"_s);
    }

    void largestModelAndCleanup()
    {
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 4);
        // The numbers are images per model folder: 2 in "0", 4 in "1" and 3 in "10". Folder 1 has
        // to win by its size; taking the first folder, or the one with the highest number, would
        // give a different result.
        f.script(R"({"mapper":[{"models":{"0":2,"1":4,"10":3}}]})");
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(standardRequest(f, sinks))));
        QVERIFY(sinks.logged(u"🎯 Using the largest model: distorted/sparse/1"_s));
        QCOMPARE(ColmapPreprocessingService::largestModel(f.colmap() + u"/distorted/sparse"_s), u"1"_s);
        // The models that were not chosen stay in distorted/sparse. Only the top-level sparse
        // folder, checked next, is reduced to a single model.
        QCOMPARE(ColmapPreprocessingService::numberedFolders(f.colmap() + u"/distorted/sparse"_s),
                 QStringList({u"0"_s, u"1"_s, u"10"_s}));
        QCOMPARE(QDir(f.colmap() + u"/sparse"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"0"_s});
    }

    void exitZeroWithoutOutputs_data()
    {
        // `line` is the beginning of the log line that names what is missing; for the undistorter
        // and the aligner it stops before the part that varies. `failure` is the complete last
        // line of the log.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("failure");
        // With "outputs" set to false the recording COLMAP exits 0 but leaves no files, so only a
        // look at the folder can tell that the stage has failed.
        QTest::addRow("mapper") << QByteArray(R"({"mapper":[{"outputs":false}]})")
                                << u"❌ Mapper exited with code 0 but left no model in distorted/sparse"_s
                                << u"❌ Mapping failed"_s;
        QTest::addRow("undistorter") << QByteArray(R"({"image_undistorter":[{"outputs":false}]})")
                                     << u"❌ Image Undistortion exited with code 0 but left no "_s
                                     << u"❌ Image Undistortion failed"_s;
        QTest::addRow("aligner") << QByteArray(R"({"model_orientation_aligner":[{"outputs":false}]})")
                                 << u"❌ Model Orientation Aligner exited with code 0 but left no "_s
                                 << u"❌ Model Orientation Alignment failed"_s;
    }

    void exitZeroWithoutOutputs()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, line);
        QFETCH(QString, failure);
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        f.script(script.constData());
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        QVERIFY(!QCoro::waitFor(service.runColmapPreprocessing(standardRequest(f, sinks))));
        // Searches by prefix, since two of the rows leave out the end of the line. The full log is
        // printed on failure because the test would otherwise not show what was logged instead.
        QVERIFY2(std::any_of(sinks.log.cbegin(), sinks.log.cend(), [&](const QString &l) { return l.startsWith(line); }),
                 qPrintable(sinks.log.join(u'\n')));
        QCOMPARE(sinks.log.last(), failure);
    }

    void cancelStopsTheRun()
    {
        ColmapFixture f;
        makeFrames(f, u"input1"_s, 2);
        // The mapper sleeps for 60 seconds, longer than either 20 second wait below, so it is
        // still running when the cancel arrives.
        f.script(R"({"mapper":[{"sleep":60}]})");
        Sinks sinks;
        ColmapPreprocessingService service(testCommands());
        // The task is kept instead of awaited. The pipeline runs on while the QTRY macros below
        // process events, which lets the test act in the middle of it.
        auto task = service.runColmapPreprocessing(standardRequest(f, sinks));
        // Waits for both the recorded call and the log line, so the cancel meets a mapper that has
        // started. Cancelling earlier would test a different case, with another last line in the
        // log.
        QTRY_VERIFY_WITH_TIMEOUT(f.commands().contains(u"mapper"_s), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(sinks.logged(u"📝 Mapper"_s), 20000);
        QCoro::waitFor(service.cancel());
        // waitFor takes the task over, and a QCoro task can be moved but not copied. The result
        // must be a failure: a cancelled run does not count as done.
        QVERIFY(!QCoro::waitFor(std::move(task)));
        // The stage that was interrupted is reported as cancelled, not as failed, and no later
        // command has been recorded.
        QCOMPARE(sinks.log.last(), u"⚠️ Mapping cancelled"_s);
        QCOMPARE(f.commands().last(), u"mapper"_s);
        // No COLMAP run starts while the flag is set.
        const auto refused = QCoro::waitFor(service.runWithOutput({u"mapper"_s}, u"Mapper"_s, sinks.logSink()));
        // The cancel still holds after the run has ended, so a direct call is refused as well. -1
        // stands for "no process ran", since no exit code exists.
        QVERIFY(!refused.ok);
        QCOMPARE(refused.exitCode, -1);
    }

    void resizeCopies()
    {
        ColmapFixture f;
        // The empty folder name puts the frames directly into input, so the copies are expected
        // directly in images_2, images_4 and images_8.
        makeFrames(f, u""_s, 2, 64, 48);
        Sinks sinks;
        auto request = standardRequest(f, sinks);
        request.resize = true;
        ColmapPreprocessingService service(testCommands());
        QVERIFY(QCoro::waitFor(service.runColmapPreprocessing(request)));
        // Pairs of factor and expected width for frames of 64x48: 32x24, 16x12 and 8x6. The height
        // is width * 3 / 4, which divides evenly for these three.
        for (const auto &[factor, width] : {std::pair{2, 32}, {4, 16}, {8, 8}}) {
            const QString copy = f.colmap() + u"/images_%1/frame_00001.jpg"_s.arg(factor);
            QCOMPARE(QImageReader(copy).size(), QSize(width, width * 3 / 4));
            QVERIFY(sinks.logged(u"✅ Resized images to %1x (images_%1)"_s.arg(factor)));
        }
        // Missing undistorted images: only a warning.
        sinks.log.clear();
        // The step is called on its own with a folder that does not exist. Its log must hold the
        // warning and nothing else, so no failure line either.
        QCoro::waitFor(service.resizeImages(f.path(u"nowhere"_s), sinks.logSink()));
        QCOMPARE(sinks.log, QStringList{u"⚠️ images folder not found, skipping resize"_s});
    }

    // ---- 360 rig ----------------------------------------------------------------------------

    void rigCommandLines()
    {
        ColmapFixture f;
        const QString images = f.colmap() + u"/images"_s;
        // One frame seen by the eight cameras of the rig. arg(k) fills both places marked %1, so
        // folder and file name carry the same camera number, as in
        // pano_camera3/cam3_pano_00001.jpg.
        for (int k = 0; k < 8; ++k)
            QVERIFY(ColmapFixture::writeImage(images + u"/pano_camera%1/cam%1_pano_00001.jpg"_s.arg(k), 32, 32, k));
        // A name without the camera prefix, which the service is to turn into cam3_pano_00002.jpg.
        // other.jpg next to it does not follow the pano_ pattern and has to keep its name.
        QVERIFY(ColmapFixture::writeImage(images + u"/pano_camera3/pano_00002.jpg"_s, 32, 32));
        QVERIFY(ColmapFixture::writeImage(images + u"/pano_camera3/other.jpg"_s, 32, 32));
        // Here the new name, cam4_pano_00002.jpg, is already taken by the next file. Renaming
        // would overwrite an image, so the old name stays and the log counts 1 renamed frame, not
        // 2.
        QVERIFY(ColmapFixture::writeImage(images + u"/pano_camera4/pano_00002.jpg"_s, 32, 32));
        QVERIFY(ColmapFixture::writeImage(images + u"/pano_camera4/cam4_pano_00002.jpg"_s, 32, 32));
        // Folder 1 has both the higher number and more images. The aligner's input path below
        // shows that the run goes on with it.
        f.script(R"({"mapper":[{"models":{"0":3,"1":8}}]})");
        Sinks sinks;
        PanoramaPreprocessingService service(testCommands());
        // Options from several groups, to show what gets through. The camera model OPENCV is
        // dropped because the rig fixes PINHOLE; the ratio given for the exhaustive matcher
        // reaches the sequential matcher; numbers such as 20 and 512 arrive as text.
        const Json options = Json::parse(R"({"feature_extractor":{"ImageReader.camera_model":"OPENCV","SiftExtraction.peak_threshold":"0.004"},
                                              "exhaustive_matcher":{"SiftMatching.max_ratio":"0.7"},
                                              "mapper":{"Mapper.min_num_matches":20},
                                              "model_orientation_aligner":{"max_image_size":512}})");
        QVERIFY(QCoro::waitFor(service.runPanoramaPreprocessing(options, sinks.logSink(), sinks.stepSink(), f.project())));

        QVERIFY(QFile::exists(images + u"/pano_camera3/cam3_pano_00002.jpg"_s));
        QVERIFY(QFile::exists(images + u"/pano_camera3/other.jpg"_s));
        QVERIFY(QFile::exists(images + u"/pano_camera4/pano_00002.jpg"_s));  // its target already existed
        QVERIFY(sinks.logged(u"🔤 Renamed 1 legacy frame(s) to the cam{N}_ convention"_s));

        const QString c = f.colmap();
        const QString db = c + u"/database.db"_s;
        // The rig is entered into the database after extraction, which creates the images there,
        // and before matching, which asks for rig verification. The PINHOLE parameters are focal
        // lengths and centre in x and y; they are 1024 although the test images are 32 pixels
        // wide, so they come from the rig layout and not from the files.
        const QList<QStringList> expected{
            {u"feature_extractor"_s, u"--image_path"_s, images, u"--database_path"_s, db,
             u"--ImageReader.single_camera_per_folder"_s, u"1"_s, u"--ImageReader.camera_model"_s, u"PINHOLE"_s,
             u"--ImageReader.camera_params"_s, u"1024,1024,1024,1024"_s, u"--FeatureExtraction.use_gpu"_s, u"1"_s,
             u"--SiftExtraction.peak_threshold"_s, u"0.004"_s},
            {u"rig_configurator"_s, u"--database_path"_s, db, u"--rig_config_path"_s, c + u"/rig.json"_s},
            {u"sequential_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
             u"--FeatureMatching.rig_verification"_s, u"1"_s, u"--SequentialMatching.loop_detection"_s, u"1"_s,
             u"--SiftMatching.max_ratio"_s, u"0.7"_s},
            {u"view_graph_calibrator"_s, u"--database_path"_s, db},
            {u"mapper"_s, u"--database_path"_s, db, u"--image_path"_s, images, u"--output_path"_s,
             c + u"/orient/sparse"_s, u"--Mapper.ba_refine_sensor_from_rig"_s, u"0"_s,
             u"--Mapper.ba_refine_focal_length"_s, u"0"_s, u"--Mapper.ba_refine_extra_params"_s, u"0"_s,
             u"--Mapper.ba_refine_principal_point"_s, u"0"_s, u"--Mapper.ba_global_frames_ratio"_s, u"1.1"_s,
             u"--Mapper.ba_global_frames_freq"_s, u"500"_s, u"--Mapper.ba_global_points_freq"_s, u"250000"_s,
             u"--Mapper.min_num_matches"_s, u"20"_s},
            {u"model_orientation_aligner"_s, u"--input_path"_s, c + u"/orient/sparse/1"_s, u"--image_path"_s, images,
             u"--output_path"_s, c + u"/sparse/0"_s, u"--max_image_size"_s, u"512"_s},
        };
        QCOMPARE(f.calls(), expected);
        QVERIFY(sinks.logged(u"📂 Found model folders: 1, 0"_s));
        QVERIFY(sinks.logged(u"🎯 Selected latest model folder: 1 → output to sparse/0"_s));
        // rig.json is only needed while the run lasts and is removed after success.
        // rigFileStaysOnFailure checks that it is kept otherwise.
        QVERIFY(!QFile::exists(c + u"/rig.json"_s));
        QVERIFY(sinks.logged(u"🗑️ rig.json file deleted"_s));
        QCOMPARE(sinks.log.last(), u"🎉 360 Panorama Pre-processing completed!"_s);
        QCOMPARE(sinks.steps, QList<Step>({Step::Extraction, Step::Mapping, Step::Alignment}));
    }

    void rigWithoutRigSupport()
    {
        ColmapFixture f;
        const QString images = f.colmap() + u"/images"_s;
        for (int frame = 1; frame <= 3; ++frame) {
            for (int k = 0; k < 8; ++k)
                QVERIFY(ColmapFixture::writeImage(images + u"/pano_camera%1/cam%1_pano_%2.jpg"_s.arg(k).arg(frame, 5, 10, QChar(u'0')),
                                                  32, 32, k));
        }
        // From here on COLMAP reports no rig_configurator and no vocabulary tree, but it does have
        // matches_importer, which the rig-free way builds on.
        f.script(olderColmapScript());
        Sinks sinks;
        PanoramaPreprocessingService service(testCommands());
        // An overlap of 1 limits the matching to neighbouring frames. It does not show up on a
        // command line here but in the pairs the service writes to view_pairs.txt.
        const Json options = Json::parse(R"({"use_gpu":false,"sequential_matcher":{"SequentialMatching.overlap":1},
                                              "mapper":{"Mapper.min_num_matches":20}})");
        QVERIFY2(QCoro::waitFor(service.runPanoramaPreprocessing(options, sinks.logSink(), sinks.stepSink(), f.project())),
                 qPrintable(sinks.log.join(u'\n')));
        const QString c = f.colmap();
        const QString db = c + u"/database.db"_s;
        // Compared with rigCommandLines, the rig configurator and the calibrator are gone,
        // matches_importer with a pair list takes the matcher's place, and the mapper gets no
        // --Mapper.ba_refine_sensor_from_rig. The false of use_gpu becomes "0" for both extraction
        // and matching.
        const QList<QStringList> expected{
            {u"feature_extractor"_s, u"--image_path"_s, images, u"--database_path"_s, db,
             u"--ImageReader.single_camera_per_folder"_s, u"1"_s, u"--ImageReader.camera_model"_s, u"PINHOLE"_s,
             u"--ImageReader.camera_params"_s, u"1024,1024,1024,1024"_s, u"--FeatureExtraction.use_gpu"_s, u"0"_s},
            {u"matches_importer"_s, u"--database_path"_s, db, u"--match_list_path"_s, c + u"/view_pairs.txt"_s,
             u"--match_type"_s, u"pairs"_s, u"--FeatureMatching.use_gpu"_s, u"0"_s},
            {u"mapper"_s, u"--database_path"_s, db, u"--image_path"_s, images, u"--output_path"_s,
             c + u"/orient/sparse"_s, u"--Mapper.ba_refine_focal_length"_s, u"0"_s,
             u"--Mapper.ba_refine_extra_params"_s, u"0"_s, u"--Mapper.ba_refine_principal_point"_s, u"0"_s,
             u"--Mapper.ba_global_frames_ratio"_s, u"1.1"_s, u"--Mapper.ba_global_frames_freq"_s, u"500"_s,
             u"--Mapper.ba_global_points_freq"_s, u"250000"_s, u"--Mapper.min_num_matches"_s, u"20"_s},
            {u"model_orientation_aligner"_s, u"--input_path"_s, c + u"/orient/sparse/0"_s, u"--image_path"_s, images,
             u"--output_path"_s, c + u"/sparse/0"_s},
        };
        QCOMPARE(f.calls(), expected);
        // Several decisions in this run depend on what COLMAP can do, yet its help text is read
        // only once.
        QCOMPARE(f.capabilityQuestions(), 1);
        QCOMPARE(sinks.log.count(PanoramaViewAlignment::rigFreeLine()), 1);
        QVERIFY(!QFile::exists(c + u"/rig.json"_s));
        // Every view meets the other views of its frame and those of the next frame only
        // (overlap 1): 3 x 28 within frames, 2 x 64 across neighbours.
        const QList<QByteArray> pairs = readFile(c + u"/view_pairs.txt"_s).trimmed().split('\n');
        // Eight views form 8 * 7 / 2 = 28 pairs within a frame, and two frames are joined by 8 * 8
        // = 64. That gives 84 + 128 = 212. trimmed() above removes the last line break, which
        // would otherwise add an empty entry to the split and make it 213.
        QCOMPARE(pairs.size(), 3 * 28 + 2 * 64);
        QVERIFY(pairs.contains("pano_camera0/cam0_pano_00001.jpg pano_camera7/cam7_pano_00002.jpg"));
        // Frames 1 and 3 are two apart, beyond the overlap of 1. The pair before it links frames 1
        // and 2 across different cameras and is therefore listed.
        QVERIFY(!pairs.contains("pano_camera0/cam0_pano_00001.jpg pano_camera0/cam0_pano_00003.jpg"));
        for (const QString &line : sinks.log)
            QVERIFY2(!line.startsWith(u"❌"_s), qPrintable(line));
        QCOMPARE(sinks.log.last(), u"🎉 360 Panorama Pre-processing completed!"_s);
    }

    void rigFileStaysOnFailure()
    {
        ColmapFixture f;
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/images/pano_camera0/cam0_pano_00001.jpg"_s, 32, 32));
        f.script(R"({"rig_configurator":[{"exit":3,"stderr":"no rigs"}]})");
        Sinks sinks;
        PanoramaPreprocessingService service(testCommands());
        QVERIFY(!QCoro::waitFor(service.runPanoramaPreprocessing(Json(), sinks.logSink(), sinks.stepSink(), f.project())));
        // The file must still be there and hold exactly the layout that PanoramaRigConfig
        // produces, so what rig_configurator was given can be looked at after the failure.
        QCOMPARE(readFile(f.colmap() + u"/rig.json"_s), PanoramaRigConfig::json());
        QVERIFY(sinks.logged(u"❌ Rig Configurator exited with code 3"_s));
        QCOMPARE(sinks.log.last(), u"❌ Rig Configurator failed"_s);
    }

    void rigGlobalMapperAndMissingModel()
    {
        ColmapFixture f;
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/images/pano_camera0/cam0_pano_00001.jpg"_s, 32, 32));
        // The download error comes on stdout here and in other words than in loopDetectionRerun,
        // where it was on stderr. Both have to lead to the rerun without loop detection.
        f.script(R"({"global_mapper":[{"outputs":false}],
                     "sequential_matcher":[{"exit":1,"stdout":"Download failed after 3 attempts"}]})");
        Sinks sinks;
        PanoramaPreprocessingService service(testCommands());
        const Json options = Json::parse(R"({"use_global_mapper":true,"use_gpu":false,
                                              "sequential_matcher":{"SequentialMatching.overlap":"5"},
                                              "mapper":{"Mapper.min_num_matches":20,"Mapper.ba_global_points_ratio":2}})");
        // No model comes out of mapping: the run fails instead of handing training an empty model.
        QVERIFY(!QCoro::waitFor(service.runPanoramaPreprocessing(options, sinks.logSink(), sinks.stepSink(), f.project())));
        const QString c = f.colmap();
        // The two matcher runs are the failed one and its rerun. No aligner follows the global
        // mapper, as there is no model to turn.
        QCOMPARE(f.commands(), QStringList({u"feature_extractor"_s, u"rig_configurator"_s, u"sequential_matcher"_s,
                                            u"sequential_matcher"_s, u"view_graph_calibrator"_s, u"global_mapper"_s}));
        // The rerun changes loop detection and nothing else: the user's overlap of 5 and the rig
        // verification are kept.
        QCOMPARE(f.calls().at(3), QStringList({u"sequential_matcher"_s, u"--database_path"_s, c + u"/database.db"_s,
                                               u"--FeatureMatching.use_gpu"_s, u"0"_s,
                                               u"--FeatureMatching.rig_verification"_s, u"1"_s,
                                               u"--SequentialMatching.loop_detection"_s, u"0"_s,
                                               u"--SequentialMatching.overlap"_s, u"5"_s}));
        // The command and three path options with their values take 1 + 6 = 7 places, so mid(7)
        // starts at the settings. Mapper.min_num_matches has been carried over under its new name,
        // while Mapper.ba_global_points_ratio is missing because the global mapper has no use for
        // it.
        QCOMPARE(f.calls().at(5).mid(7), QStringList({u"--GlobalMapper.refine_sensor_from_rig"_s, u"0"_s,
                                                      u"--GlobalMapper.ba_refine_focal_length"_s, u"0"_s,
                                                      u"--GlobalMapper.ba_refine_extra_params"_s, u"0"_s,
                                                      u"--GlobalMapper.ba_refine_principal_point"_s, u"0"_s,
                                                      u"--GlobalMapper.min_num_matches"_s, u"20"_s}));
        // The mapper exited 0, so the empty folder first gives only a warning. The job fails at
        // the end, when sparse/0 turns out to hold no model.
        QVERIFY(sinks.logged(u"⚠️ No results found in orient/sparse folder"_s));
        QCOMPARE(sinks.log.last(), u"❌ 360 Pre-processing produced no model in sparse/0"_s);
        QVERIFY(QFile::exists(c + u"/rig.json"_s));
    }

    void rigOptionsThatAreNotMaps()
    {
        ColmapFixture f;
        Sinks sinks;
        PanoramaPreprocessingService service(testCommands());
        // use_gpu is a text where true or false belongs. The run has to end with its general error
        // line, and no COLMAP command may have been recorded by then.
        QVERIFY(!QCoro::waitFor(service.runPanoramaPreprocessing(Json::parse(R"({"use_gpu":"maybe"})"), sinks.logSink(),
                                                                 sinks.stepSink(), f.project())));
        QVERIFY(sinks.log.last().startsWith(u"❌ Error during Pre-processing: "_s));
        QVERIFY(f.calls().isEmpty());
    }

    // ---- 360 equirectangular ----------------------------------------------------------------

    void equirectangularPipeline()
    {
        ColmapFixture f;
        for (int i = 1; i <= 2; ++i)
            QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/pano_%1.jpg"_s.arg(i, 5, 10, QChar(u'0')), 128, 64, i));
        // The content does not matter to the recording COLMAP; the file only makes the folder
        // non-empty. equirectangularFailures shows that an empty mask folder is left out of the
        // command line.
        QVERIFY(writeFile(f.path(u"masks/pano_00001.png"_s), "x"));
        f.script(R"({"mapper":[{"models":{"0":1,"3":2}}]})");
        Sinks sinks;
        Panorama360V2PreprocessingService service(testCommands());
        // The user's camera model PINHOLE must not replace EQUIRECTANGULAR, on which this pipeline
        // depends. Loop detection off is respected, and the peak threshold is passed on as the
        // text "0.004".
        const Json options = Json::parse(R"({"feature_extractor":{"ImageReader.camera_model":"PINHOLE","SiftExtraction.peak_threshold":0.004},
                                              "sequential_matcher":{"SequentialMatching.loop_detection":"0"},
                                              "mapper":{"Mapper.min_num_matches":"10"}})");
        QVERIFY(QCoro::waitFor(service.runPreprocessing(options, f.path(u"masks"_s), sinks.logSink(), sinks.stepSink(),
                                                        f.project())));
        const QString c = f.colmap();
        const QString db = c + u"/database.db"_s;
        // Three COLMAP runs and no orientation aligner: the model goes to the cubemap converter,
        // which is a separate program and does not show up among the recorded calls.
        const QList<QStringList> expected{
            {u"feature_extractor"_s, u"--database_path"_s, db, u"--image_path"_s, c + u"/input"_s,
             u"--ImageReader.camera_model"_s, u"EQUIRECTANGULAR"_s, u"--ImageReader.single_camera_per_folder"_s, u"1"_s,
             u"--FeatureExtraction.use_gpu"_s, u"1"_s, u"--ImageReader.mask_path"_s, f.path(u"masks"_s),
             u"--SiftExtraction.peak_threshold"_s, u"0.004"_s},
            {u"sequential_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
             u"--SequentialMatching.loop_detection"_s, u"0"_s},
            {u"mapper"_s, u"--database_path"_s, db, u"--image_path"_s, c + u"/input"_s, u"--output_path"_s,
             c + u"/panorama/sparse"_s, u"--Mapper.min_num_matches"_s, u"10"_s},
        };
        QCOMPARE(f.calls(), expected);
        QVERIFY(sinks.logged(u"🎭 Using masks: "_s + f.path(u"masks"_s)));
        QVERIFY(sinks.logged(u"🎯 Selected spherical model: panorama/sparse/3"_s));
        QVERIFY(sinks.logged(u"🧩 Cubemap conversion (Linux / pano_cubemap)"_s));
        // The real converter rendered six views per panorama and their model.
        const QStringList views = QDir(c + u"/images"_s).entryList(QDir::Files, QDir::Name);
        // Two panoramas with six cube faces each. The names are the panorama's stem and the face,
        // such as pano_00002_down.jpg.
        QCOMPARE(views.size(), 12);
        QVERIFY(views.contains(u"pano_00002_down.jpg"_s));
        // A cube face spans 90 of the panorama's 360 degrees, so it gets a quarter of its width:
        // 128 / 4 = 32.
        QCOMPARE(QImageReader(c + u"/images/pano_00001_front.jpg"_s).size(), QSize(32, 32));
        QVERIFY(QFile::exists(c + u"/sparse/0/cameras.bin"_s));
        QCOMPARE(sinks.log.last(), u"🎉 360 Panorama v2 Pre-processing completed!"_s);
    }

    void viewCuttingInAnyFolderName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addRow("plain name") << u"project"_s;
        // addRow treats its text as a printf format and would try to fill in %d. newRow takes the
        // name as it stands, so the rows with a percent sign use that.
        QTest::newRow("a%d") << u"a%d"_s;
        QTest::newRow("b%05d") << u"b%05d"_s;
        QTest::newRow("percent sign alone") << u"100% done"_s;
    }

    // ffmpeg reads "%d" in a name as a frame number; the project's folder is a literal name all the
    // same: the panorama is read and its eight views written where the step says.
    void viewCuttingInAnyFolderName()
    {
        QFETCH(QString, folder);
        ZORV_REQUIRE_TOOLS("ffmpeg");
        QTemporaryDir dir;
        const QString colmap = dir.filePath(folder + u"/colmap"_s);
        QVERIFY(ColmapFixture::writeImage(colmap + u"/input/set/pano_00001.jpg"_s, 128, 64, 1));
        // The step is driven by hand, in the order its parts need: prepare, then the program with
        // its arguments, then check. The input name is relative and contains a subfolder, which
        // has to reappear below images.
        PipelineStep step = Panorama360V2PreprocessingService::viewCuttingStep(colmap + u"/input"_s, colmap + u"/images"_s,
                                                                               u"set/pano_00001.jpg"_s);
        const LineSink log = [](const QString &) {};
        // An empty text means that there is nothing to report. The same holds for check() below,
        // which looks at the files because exit code 0 alone does not prove that they were
        // written.
        QCOMPARE(step.prepare(step, log), QString());
        const CommandResult result = QCoro::waitFor(testCommands().runCommandWithOutput(step.program, step.arguments));
        QVERIFY2(result.success(), qPrintable(result.stderrText));
        QCOMPARE(step.check(), QString());
        const QStringList views = QDir(colmap + u"/images/set"_s).entryList(QDir::Files, QDir::Name);
        QCOMPARE(views.size(), 8);
        for (int view = 0; view < 8; ++view)
            QCOMPARE(QImageReader(colmap + u"/images/"_s + PanoramaViewAlignment::cutViewName(u"set/pano_00001.jpg"_s, view))
                         .size(),
                     QSize(64, 64));  // a quarter of the width, but never under 64 pixels
        // Had the folder's percent sign been read as a number pattern, a second folder such as
        // "a1" could have appeared next to it. The project's folder must be the only entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{folder});
    }

    // Where COLMAP has no spherical camera, each panorama becomes the eight overlapping views of
    // the rig layout; the mapper's model is checked for one centre per panorama before it counts.
    void equirectangularWithoutSphericalCamera_data()
    {
        // Offsets are in the units of the model, where the panoramas stand 2 apart. Zero puts all
        // eight views of a panorama at one centre.
        QTest::addColumn<QList<float>>("viewOffsets");  // per panorama: how far its view 5 stands off
        QTest::addColumn<QStringList>("keptPanoramas");
        QTest::addColumn<QStringList>("lines");          // logged, in this order
        QTest::addColumn<QString>("failure");            // empty: success
        QTest::addRow("every panorama's views at one centre")
            << QList<float>{0, 0, 0} << QStringList{u"set/pano_00001.jpg"_s, u"set/pano_00002.jpg"_s, u"set/pano_00003.jpg"_s}
            << QStringList{u"📊 24 of 24 views registered; 3 of 3 panoramas aligned"_s,
                           u"✅ 3 of 3 panoramas aligned (24 views) in sparse/0"_s}
            << QString();
        // One view standing off by 2 costs the whole panorama and not just that view. All 24 views
        // were registered, but only 2 * 8 = 16 go into the result.
        QTest::addRow("a panorama whose views disagree is dropped and named")
            << QList<float>{0, 2, 0} << QStringList{u"set/pano_00001.jpg"_s, u"set/pano_00003.jpg"_s}
            << QStringList{u"📊 24 of 24 views registered; 2 of 3 panoramas aligned"_s,
                           u"⚠️ Dropped panorama set/pano_00002.jpg (8 views up to 2 from their middle): its views do "
                           "not meet at one centre"_s,
                           u"✅ 2 of 3 panoramas aligned (16 views) in sparse/0"_s}
            << QString();
        // Only the middle panorama holds together, and one is below the minimum of two. The list
        // of kept panoramas is left empty because no model is written, even though one panorama
        // did align.
        QTest::addRow("too few panoramas left fail the run")
            << QList<float>{3, 0, 2} << QStringList()
            << QStringList{u"📊 24 of 24 views registered; 1 of 3 panoramas aligned"_s}
            << u"1 of 3 panoramas aligned; at least 2 must align for a model to train on. Panoramas taken closer "
               "together, with more texture in view, align better."_s;
    }

    void equirectangularWithoutSphericalCamera()
    {
        QFETCH(QList<float>, viewOffsets);
        QFETCH(QStringList, keptPanoramas);
        QFETCH(QStringList, lines);
        QFETCH(QString, failure);
        ColmapFixture f;
        for (int i = 1; i <= 3; ++i)
            QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/set/pano_%1.jpg"_s.arg(i, 5, 10, QChar(u'0')), 128, 64, i));
        // Left over from an earlier run: not part of this alignment.
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/images/old_view0.jpg"_s, 32, 32));
        // The model of an earlier run. On success it is replaced; on failure it has to be gone, as
        // checked further down, so that it cannot pass for the result of this run.
        QVERIFY(writeFile(f.colmap() + u"/sparse/0/images.bin"_s, "old"));
        f.script(olderColmapScript());
        // The mapper's model: every view of a panorama at its centre but view 5, which stands off.
        std::vector<CutPanorama> panoramas;
        // Places the panoramas at x = 0, 2 and 4 and moves view 5 of each sideways by its row's
        // offset. Views that are not named stay at the centre.
        for (int i = 0; i < 3; ++i) {
            panoramas.push_back({u"set/pano_%1.jpg"_s.arg(i + 1, 5, 10, QChar(u'0')), QVector3D(2.0f * float(i), 0, 1),
                                 {{5, QVector3D(0, viewOffsets[i], 0)}}});
        }
        // The model is prepared in a folder of its own and copied by the launcher when the
        // pipeline calls the mapper. Both steps have to be done before the service starts.
        QVERIFY(cutViewModel(panoramas).write(f.path(u"mapped"_s)));
        mapperWrites(f, f.path(u"mapped"_s));

        Sinks sinks;
        Panorama360V2PreprocessingService service(testCommands());
        const Json options = Json::parse(R"({"use_gpu":false,"feature_extractor":{"SiftExtraction.peak_threshold":0.004,
                                                                                  "ImageReader.camera_model":"OPENCV"},
                                              "mapper":{"Mapper.min_num_matches":"10"}})");
        const JobOutcome outcome =
            QCoro::waitFor(service.runPreprocessing(options, {}, sinks.logSink(), sinks.stepSink(), f.project()));
        const QString c = f.colmap();
        const QString db = c + u"/database.db"_s;
        // The cut views are 64 pixels wide, which also names the list file. Focal length 32 and
        // centre 32 describe a view of 2 * atan(32 / 32) = 90 degrees. As the views are computed,
        // these values are exact, so the mapper is told not to refine them and the user's OPENCV
        // model is not used.
        QList<QStringList> expected{
            {u"feature_extractor"_s, u"--database_path"_s, db, u"--image_path"_s, c + u"/images"_s,
             u"--image_list_path"_s, c + u"/image_lists/views_64.txt"_s, u"--ImageReader.single_camera"_s, u"1"_s,
             u"--ImageReader.camera_model"_s, u"PINHOLE"_s, u"--ImageReader.camera_params"_s, u"32,32,32,32"_s,
             u"--FeatureExtraction.use_gpu"_s, u"0"_s, u"--SiftExtraction.peak_threshold"_s, u"0.004"_s},
            {u"matches_importer"_s, u"--database_path"_s, db, u"--match_list_path"_s,
             c + u"/image_lists/view_pairs.txt"_s, u"--match_type"_s, u"pairs"_s, u"--FeatureMatching.use_gpu"_s,
             u"0"_s},
            {u"mapper"_s, u"--database_path"_s, db, u"--image_path"_s, c + u"/images"_s, u"--output_path"_s,
             c + u"/panorama/sparse"_s, u"--Mapper.ba_refine_focal_length"_s, u"0"_s,
             u"--Mapper.ba_refine_principal_point"_s, u"0"_s, u"--Mapper.ba_refine_extra_params"_s, u"0"_s,
             u"--Mapper.min_num_matches"_s, u"10"_s},
        };
        // The check of the panoramas sits between mapper and aligner. If it fails, the aligner
        // does not run, so the list ends with the mapper; if it passes, the aligner reads the
        // checked model from panorama/checked and not the mapper's own.
        if (failure.isEmpty()) {
            // Turned upright as a photo alignment is.
            expected.append({u"model_orientation_aligner"_s, u"--input_path"_s, c + u"/panorama/checked"_s,
                             u"--image_path"_s, c + u"/images"_s, u"--output_path"_s, c + u"/sparse/0"_s,
                             u"--method"_s, u"MANHATTAN-WORLD"_s, u"--max_image_size"_s, u"1024"_s});
        }
        QCOMPARE(f.calls(), expected);
        QCOMPARE(sinks.log.count(PanoramaViewAlignment::cutViewLine()), 1);
        QVERIFY(!QFile::exists(c + u"/images/old_view0.jpg"_s));
        // Eight views of 64 px (a quarter of the panorama's width) per panorama, rendered by ffmpeg.
        QCOMPARE(readFile(c + u"/image_lists/views_64.txt"_s).count('\n'), 24);
        // The views of a panorama left out of a model to train on leave with it.
        QCOMPARE(QDir(c + u"/images/set"_s).entryList(QDir::Files).size(),
                 failure.isEmpty() ? 8 * keptPanoramas.size() : 24);
        QCOMPARE(QImageReader(c + u"/images/set/pano_00001.jpg_view4.jpg"_s).size(), QSize(64, 64));
        // Three panoramas, all within the default window of each other: 3 x 28 pairs within
        // panoramas, 3 x 64 across.
        QCOMPARE(readFile(c + u"/image_lists/view_pairs.txt"_s).count('\n'), 3 * 28 + 3 * 64);

        // Starts at -1 so that the first search begins at index 0. Each later search begins after
        // the line just found, which makes the order of the lines part of the test and keeps one
        // line from counting twice.
        qsizetype at = -1;
        for (const QString &line : lines) {
            const auto found = std::find_if(sinks.log.begin() + at + 1, sinks.log.end(),
                                            [&line](const QString &logged) { return logged.startsWith(line); });
            // Has to come before the position is computed: from the end iterator the next search
            // would start beyond the log.
            QVERIFY2(found != sinks.log.end(), qPrintable(line + u"\n---\n"_s + sinks.log.join(u'\n')));
            at = found - sinks.log.begin();
        }
        // The check's counts, which the job shows beside its end.
        QVERIFY(service.panoramaCheck());
        QCOMPARE(service.panoramaCheck()->panoramas, 3);
        // Skipped in the failing row, where one panorama did align although the row lists none as
        // kept.
        if (!keptPanoramas.isEmpty())
            QCOMPARE(service.panoramaCheck()->aligned, keptPanoramas);
        if (!failure.isEmpty()) {
            QVERIFY(!outcome.ok);
            QCOMPARE(outcome.userMessage, failure);
            // The scene is the cause, not a tool: the job tells its user why.
            QVERIFY(service.sceneFailure());
            QCOMPARE(service.sceneFailure()->text(), failure);
            QCOMPARE(sinks.log.last(), u"❌ "_s + failure);
            // Nothing that the steps after alignment would take for a model.
            QVERIFY(!QFile::exists(c + u"/sparse/0/images.bin"_s));
            // What follows describes a usable model and its completion line, neither of which
            // exists after a failure.
            return;
        }
        QVERIFY2(outcome.ok, qPrintable(sinks.log.join(u'\n')));
        QVERIFY(!service.sceneFailure());
        // The panoramas left out are named beside the completion.
        QCOMPARE(service.panoramaCheck()->leftOut.isEmpty(), keptPanoramas.size() == 3);
        QCOMPARE(sinks.log.last(), u"🎉 360 Panorama v2 Pre-processing completed!"_s);
        for (const QString &line : sinks.log)
            QVERIFY2(!line.startsWith(u"❌"_s), qPrintable(line));
        // The model the steps after alignment read holds the kept panoramas' views only.
        QStringList inModel;
        for (const SparseModel::Image &image : SparseModel::read(c + u"/sparse/0"_s).images) {
            const QString panorama = PanoramaViewAlignment::panoramaOfCutView(image.name, inputNamesOf(panoramas));
            if (!inModel.contains(panorama))
                inModel << panorama;
        }
        // Names were collected in order of first appearance, so this checks that the kept
        // panoramas come in the order of the inputs, and that no view of a dropped one is left.
        QCOMPARE(inModel, keptPanoramas);
    }

    // Every input panorama keeps its own eight views whatever its name, COLMAP finds every pair
    // the list names, and the counts the log gives are of the inputs.
    void everyInputKeepsItsViews_data()
    {
        QTest::addColumn<QStringList>("inputs");
        // pano_02.jpg and pano_02.png share their stem, so view names built from the stem alone
        // would overwrite each other. The extension has to be part of the name, as in
        // pano_00001.jpg_view4.jpg.
        QTest::addRow("same stem, other extension")
            << QStringList{u"set/pano_01.jpg"_s, u"set/pano_02.jpg"_s, u"set/pano_02.png"_s};
        // A line of the pair list separates two names by a space, so a space inside a view name
        // would make the line unreadable. The views need names without spaces, yet must still lead
        // back to these inputs.
        QTest::addRow("spaces in the names and their folder")
            << QStringList{u"my set/room 00.jpg"_s, u"my set/room 01.jpg"_s, u"my set/room 02.jpg"_s};
    }

    void everyInputKeepsItsViews()
    {
        QFETCH(QStringList, inputs);
        ColmapFixture f;
        const QString c = f.colmap();
        std::vector<CutPanorama> panoramas;
        for (int i = 0; i < inputs.size(); ++i) {
            // Draws a picture as a JPEG first. It is then loaded and saved again, because
            // QImage::save picks the format by the extension and so makes pano_02.png a real PNG.
            QVERIFY(ColmapFixture::writeImage(f.path(u"pattern.jpg"_s), 128, 64, i + 1));
            QVERIFY(QDir().mkpath(QFileInfo(c + u"/input/"_s + inputs[i]).absolutePath()));
            QVERIFY(QImage(f.path(u"pattern.jpg"_s)).save(c + u"/input/"_s + inputs[i]));  // format by its extension
            // No offsets: the views of each panorama meet at one centre, so the check has no
            // reason to drop any of them.
            panoramas.push_back({inputs[i], QVector3D(2.0f * float(i), 0, 1), {}});
        }
        f.script(olderColmapScript());
        QVERIFY(cutViewModel(panoramas).write(f.path(u"mapped"_s)));
        mapperWrites(f, f.path(u"mapped"_s));

        Sinks sinks;
        Panorama360V2PreprocessingService service(testCommands());
        const JobOutcome outcome = QCoro::waitFor(service.runPreprocessing(Json::parse(R"({"use_gpu":false})"), {},
                                                                           sinks.logSink(), sinks.stepSink(), f.project()));
        QVERIFY2(outcome.ok, qPrintable(sinks.log.join(u'\n')));
        const qsizetype n = inputs.size();
        const QStringList cut = PanoramaViewAlignment::imagesIn(c + u"/images"_s);
        QCOMPARE(cut.size(), 8 * n);
        // Leads from a view's name back to the input it was cut from. An empty result would mean a
        // view that belongs to no input.
        const CutViewIndex index(inputs);
        for (const QString &view : cut)
            QVERIFY2(!index.panoramaOf(view).isEmpty(), qPrintable(view));
        // Every listed pair names two images COLMAP holds: the stand-in reads the list as COLMAP
        // 3.8 does and writes one geometry per pair it finds.
        const qsizetype listed = readFile(c + u"/image_lists/view_pairs.txt"_s).count('\n');
        // With n = 3 that is 3 * 28 = 84 pairs within panoramas and 3 * 64 = 192 between them, 276
        // in all. n * (n - 1) / 2 counts each two panoramas once, which holds as long as all of
        // them lie within the default matching window.
        QCOMPARE(listed, n * 28 + n * (n - 1) / 2 * 64);
        // A name that was cut short or misread would not be found in the database, and the table
        // would have fewer rows than the list has lines. The helper's -1 for an unreadable
        // database fails here as well.
        QCOMPARE(rowCount(c + u"/database.db"_s, u"two_view_geometries"_s), listed);
        // The counts are the inputs', and the model leads back to every one of them.
        const QString views = QString::number(8 * n);
        const QString all = QString::number(n);
        // The expected start for three inputs is "24 of 24 views registered; 3 of 3 panoramas
        // aligned". Counts taken from stems or view names could come out lower when two inputs
        // share a stem.
        QVERIFY2(std::any_of(sinks.log.begin(), sinks.log.end(),
                             [&](const QString &line) {
                                 return line.startsWith(u"📊 "_s + views + u" of "_s + views + u" views registered; "_s + all
                                                        + u" of "_s + all + u" panoramas aligned"_s);
                             }),
                 qPrintable(sinks.log.join(u'\n')));
        QVERIFY(sinks.logged(u"✅ "_s + all + u" of "_s + all + u" panoramas aligned ("_s + views + u" views) in sparse/0"_s));
        QStringList inModel;
        for (const SparseModel::Image &image : SparseModel::read(c + u"/sparse/0"_s).images) {
            const QString panorama = index.panoramaOf(image.name);
            if (!inModel.contains(panorama))
                inModel << panorama;
        }
        QCOMPARE(inModel, inputs);
    }

    // Inputs whose views would take one name are refused before anything runs, with their names
    // in the reason the job's user reads; the model of an earlier run stays.
    void inputsThatWouldShareViewsAreRefused()
    {
        ColmapFixture f;
        const QString c = f.colmap();
        // "a b" and "a_b" both become "a_b" once spaces are replaced, so their views would
        // collide. c.jpg collides with nothing and must not be named in the message.
        for (const QString name : {u"a b.jpg"_s, u"a_b.jpg"_s, u"c.jpg"_s})
            QVERIFY(ColmapFixture::writeImage(c + u"/input/set/"_s + name, 128, 64));
        QVERIFY(writeFile(c + u"/sparse/0/images.bin"_s, "earlier"));
        f.script(olderColmapScript());
        Sinks sinks;
        Panorama360V2PreprocessingService service(testCommands());
        const JobOutcome outcome =
            QCoro::waitFor(service.runPreprocessing(Json(), {}, sinks.logSink(), sinks.stepSink(), f.project()));
        QVERIFY(!outcome.ok);
        // The user's message says what to do about it, while the last log line is worded
        // differently. Both have to name the two files.
        const QString reason = u"Some panoramas differ in name only by spaces and \"_\", so their cut views would take "
                               "the same names: set/a b.jpg, set/a_b.jpg. Rename one of each and align again."_s;
        QCOMPARE(outcome.userMessage, reason);
        QVERIFY(service.sceneFailure());
        QCOMPARE(service.sceneFailure()->text(), reason);
        QVERIFY2(sinks.log.last().startsWith(u"❌ Panoramas whose names differ only in spaces"_s)
                     && sinks.log.last().contains(u"set/a b.jpg, set/a_b.jpg"_s),
                 qPrintable(sinks.log.last()));
        // The names are checked before anything else: no COLMAP call was recorded, no views folder
        // was made, and the earlier model below is untouched. A run that gets past this check does
        // remove an old model.
        QCOMPARE(f.calls(), QList<QStringList>());
        QVERIFY(!QFileInfo::exists(c + u"/images"_s));
        QCOMPARE(readFile(c + u"/sparse/0/images.bin"_s), QByteArray("earlier"));
    }

    // A pair matching that verified no pair fails there, with its reason; the mapper never starts.
    void matchingWithoutPairsFails_data()
    {
        QTest::addColumn<bool>("rigViews");
        // Two panoramas or frames of eight views: 28 pairs within each and 64 between them, 120 in
        // all. Both pipelines have to arrive at the same number.
        QTest::addColumn<int>("pairs");
        QTest::addColumn<bool>("crashed");  // the matcher itself failed: a tool, not the pictures, is the cause
        QTest::addRow("views cut from panoramas") << false << 2 * 28 + 64 << false;
        QTest::addRow("rig views of video frames") << true << 2 * 28 + 64 << false;
        QTest::addRow("views cut from panoramas, the matcher crashed") << false << 2 * 28 + 64 << true;
    }

    void matchingWithoutPairsFails()
    {
        QFETCH(bool, rigViews);
        QFETCH(int, pairs);
        QFETCH(bool, crashed);
        ColmapFixture f;
        const QString c = f.colmap();
        for (int frame = 1; frame <= 2; ++frame) {
            if (!rigViews) {
                QVERIFY(ColmapFixture::writeImage(c + u"/input/set/pano_%1.jpg"_s.arg(frame), 128, 64, frame));
                continue;
            }
            for (int k = 0; k < 8; ++k)
                QVERIFY(ColmapFixture::writeImage(c + u"/images/pano_camera%1/cam%1_pano_%2.jpg"_s.arg(k).arg(frame, 5, 10, QChar(u'0')),
                                                  32, 32, k));
        }
        // "verified" set to false lets the matcher exit 0 without storing a single geometry,
        // whereas the signal makes it crash. Both end the job at the same stage, but for different
        // reasons.
        f.script(olderColmapScript(crashed ? R"("matches_importer":[{"signal":"SEGV"}])"
                                           : R"("matches_importer":[{"verified":false}])"));
        Sinks sinks;
        const Json options = Json::parse(R"({"use_gpu":false})");
        // Declared outside the branches because each service exists only within its own branch.
        // Outcome and scene reason have to be taken out before the service is destroyed.
        JobOutcome outcome;
        std::optional<SceneReason> scene;
        if (rigViews) {
            PanoramaPreprocessingService service(testCommands());
            outcome = QCoro::waitFor(service.runPanoramaPreprocessing(options, sinks.logSink(), sinks.stepSink(), f.project()));
            scene = service.sceneFailure();
        } else {
            Panorama360V2PreprocessingService service(testCommands());
            outcome = QCoro::waitFor(service.runPreprocessing(options, {}, sinks.logSink(), sinks.stepSink(), f.project()));
            scene = service.sceneFailure();
        }
        QVERIFY(!outcome.ok);
        // The short message is the same for a crash and for pictures that do not match. Only the
        // detail and the scene reason checked below tell the two apart.
        QCOMPARE(outcome.userMessage, u"Feature Matching failed"_s);
        QCOMPARE(sinks.log.last(), u"❌ Feature Matching failed"_s);
        QVERIFY(!sinks.logged(u"✅ Feature Matching completed"_s));
        QVERIFY(!f.commands().contains(u"mapper"_s));
        if (crashed) {
            // Just the start is compared, without the code itself. There must be no scene reason,
            // since blaming the pictures for a crashed tool would mislead the user.
            QVERIFY2(outcome.detail.startsWith(u"Pair Matcher exited with code "_s), qPrintable(outcome.detail));
            QVERIFY(!scene);
            return;
        }
        // Both numbers in the sentence are 120: all listed pairs were found with both images in
        // the database, so the list was read correctly and the pictures are what did not fit.
        const QString reason = u"Pair Matcher exited with code 0 but left no matched view pair: none of the %1 listed "
                               "pairs (%1 with both images in the database) kept matches that fit one geometry"_s.arg(pairs);
        QVERIFY2(sinks.logged(u"❌ "_s + reason), qPrintable(sinks.log.join(u'\n')));
        QCOMPARE(outcome.detail, reason);
        // The pictures, not a tool, are the cause: the job tells its user so.
        QVERIFY(scene);
        QCOMPARE(scene->key, u"queue_reason_panorama_views_not_matched"_s);
        QVERIFY2(scene->text().startsWith(u"None of the %1 pairs of views"_s.arg(pairs)), qPrintable(scene->text()));
    }

    void equirectangularFailures()
    {
        ColmapFixture f;
        QVERIFY(ColmapFixture::writeImage(f.colmap() + u"/input/pano_00001.jpg"_s, 64, 32));
        // The mask folder exists but is empty. The first call must then have no mask option.
        QDir().mkpath(f.path(u"empty_masks"_s));
        // Without the converter the run gets through mapping and fails at the conversion. The
        // scripted download error on the way shows that this pipeline repeats the matcher without
        // loop detection as well.
        QFile::remove(f.bin() + u"/pano_cubemap"_s);
        f.script(R"({"sequential_matcher":[{"exit":1,"stderr":"Failed to download file"}]})");
        Sinks sinks;
        Panorama360V2PreprocessingService service(testCommands());
        QVERIFY(!QCoro::waitFor(service.runPreprocessing(Json(), f.path(u"empty_masks"_s), sinks.logSink(),
                                                         sinks.stepSink(), f.project())));
        QVERIFY(!f.calls().at(0).contains(u"--ImageReader.mask_path"_s));
        QCOMPARE(f.commands().count(u"sequential_matcher"_s), 2);
        const QString converter = f.bin() + u"/pano_cubemap"_s;
        // The line says that pano_cubemap cannot be found and gives its expected path. indexOf
        // yields -1 if the line is absent, so the check for a position above 0 covers that case
        // too.
        const int at = static_cast<int>(sinks.log.indexOf(u"❌ Cubemap: pano_cubemap를 찾을 수 없습니다: "_s + converter));
        QVERIFY2(at > 0, qPrintable(sinks.log.join(u'\n')));
        // Compares the whole rest of the log: the hint about reinstalling, the stage's failure,
        // and nothing after that.
        QCOMPARE(sinks.log.mid(at + 1), QStringList({u"   설치 프로그램(MSI)으로 다시 설치하면 배치됩니다."_s,
                                                     u"❌ Cubemap Conversion failed"_s}));

        // A cancel between mapping and conversion: the converter never starts.
        Sinks second;
        second.log.clear();
        Panorama360V2PreprocessingService other(testCommands());
        // Cancels from within the log callback, at the line that is written after mapping and
        // before conversion. From outside, a test could not hit this short gap reliably.
        const LineSink cancelling = [&second, &other](const QString &line) {
            second.log << line;
            if (line.startsWith(u"🎯 Selected spherical model"_s))
                other.cancel();  // no process runs now: the flag is set before this returns
        };
        QVERIFY(!QCoro::waitFor(other.runPreprocessing(Json(), {}, cancelling, second.stepSink(), f.project())));
        // The converter is still missing in this fixture, so an attempt to start it would have
        // ended in the conversion's failure line instead of this one.
        QCOMPARE(second.log.last(), u"⚠️ 360 v2 Pre-processing cancelled"_s);
    }

    void converterArguments()
    {
        // The order matters beyond this test: the value of --output_dir is the sixth argument, and
        // the shell script in cubemapConversionChecksViewsAgainstModel finds its output folder as
        // $6.
        QCOMPARE(CubemapConversionService::converterArguments(u"/p/colmap"_s, u"/p/colmap/input"_s, u"/p/s/3"_s),
                 QStringList({u"--pano_image_dir"_s, u"/p/colmap/input"_s, u"--spherical_sparse_dir"_s, u"/p/s/3"_s,
                              u"--output_dir"_s, u"/p/colmap"_s, u"--fov"_s, u"90.0"_s}));
        ColmapFixture f;
        Sinks sinks;
        CubemapConversionService service(testCommands());
        QVERIFY(!QCoro::waitFor(service.runCubemapConversion(sinks.logSink(), f.colmap(), f.path(u"none"_s), f.path(u"x"_s))));
        // Neither folder exists, but only the image folder is reported: the conversion stops at
        // the first thing missing and logs a single line.
        QCOMPARE(sinks.log, QStringList{u"❌ Cubemap: pano image dir not found: "_s + f.path(u"none"_s)});
    }

    // ffmpeg reads "%d" in a name as a frame number: beside a folder "a1", the converter read and
    // wrote "a1" for "a%d" and exited 0. The real converter takes every name literally.
    void cubemapConverterInAnyFolderName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("decoy");  // what ffmpeg's pattern makes of it
        // addRow formats its text, so %% is needed to get a single percent sign into the row's
        // name. The data itself goes through u"" literals and keeps one.
        QTest::addRow("a%%d beside a1") << u"a%d"_s << u"a1"_s;
        QTest::addRow("b%%05d beside b00001") << u"b%05d"_s << u"b00001"_s;
        QTest::addRow("percent sign alone") << u"100% done"_s << QString();
    }

    void cubemapConverterInAnyFolderName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, decoy);
        ColmapFixture f;
        const QString c = f.path(folder + u"/project/colmap"_s);
        QVERIFY(ColmapFixture::writeImage(c + u"/input/pano_00001.jpg"_s, 128, 64, 1));
        // The decoy is a complete project with a panorama and a views folder. Reading it by
        // mistake would work without an error, so the misreading has to be noticed by the content
        // of the views and not by the exit code.
        if (!decoy.isEmpty()) {
            // A project of its own where a misread name would lead, with its views folder.
            const QString other = f.path(decoy + u"/project/colmap"_s);
            QImage dark(128, 64, QImage::Format_RGB32);
            dark.fill(Qt::black);
            QVERIFY(QDir().mkpath(other + u"/input"_s) && dark.save(other + u"/input/pano_00001.jpg"_s, "JPG"));
            QVERIFY(QDir().mkpath(other + u"/images"_s));
        }
        QVERIFY(writeSphericalModel(c + u"/panorama/sparse/0"_s, u"pano_00001.jpg"_s));

        Sinks sinks;
        CubemapConversionService service(testCommands());
        const bool ok = QCoro::waitFor(
            service.runCubemapConversion(sinks.logSink(), c, c + u"/input"_s, c + u"/panorama/sparse/0"_s));
        QVERIFY2(ok, qPrintable(sinks.log.join(u'\n')));
        for (const QString face : {u"front"_s, u"right"_s, u"back"_s, u"left"_s, u"up"_s, u"down"_s})
            QCOMPARE(QImageReader(c + u"/images/pano_00001_"_s + face + u".jpg"_s).size(), QSize(32, 32));
        // The front view is this project's panorama (its middle is white), not the other one's (black).
        const QImage front(c + u"/images/pano_00001_front.jpg"_s);
        // The centre of a 32x32 view. The limit of 230 instead of 255 leaves room for JPEG and
        // scaling losses, while the decoy's black panorama would give a value near 0.
        QVERIFY(qGray(front.pixel(16, 16)) > 230);
        if (!decoy.isEmpty()) {
            const QString other = f.path(decoy + u"/project/colmap"_s);
            // Reading the right panorama is only half of it: a view written into the decoy's
            // folder would show up here.
            QCOMPARE(QDir(other + u"/images"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        }
    }

    // Exit code 0 is not proof: the conversion is done only when every view its model names is
    // in the views folder, written by this run.
    void cubemapConversionChecksViewsAgainstModel_data()
    {
        // Shell commands that run after the model has been copied. $6 is the value of
        // --output_dir, which holds both images and sparse.
        QTest::addColumn<QString>("writes");     // the stand-in converter's shell commands for its views
        QTest::addColumn<QStringList>("earlier"); // files an earlier run left in the output folder
        // %1 stands for the output folder, which is only known once the fixture exists, and is
        // filled in by the test.
        QTest::addColumn<QString>("failure");    // the end of the log's failure line; empty: success
        QTest::addRow("every view where the model says")
            << u"touch \"$6/images/pano_front.jpg\" \"$6/images/pano_back.jpg\""_s << QStringList() << QString();
        QTest::addRow("views written elsewhere")
            << u"mkdir -p \"$6/elsewhere\" && touch \"$6/elsewhere/pano_front.jpg\" \"$6/elsewhere/pano_back.jpg\""_s
            << QStringList() << u"2 of 2 views its model names are not in %1/images (first: pano_front.jpg)"_s;
        QTest::addRow("one view missing")
            << u"touch \"$6/images/pano_front.jpg\""_s << QStringList()
            << u"1 of 2 views its model names are not in %1/images (first: pano_back.jpg)"_s;
        // The name exists, but as a folder. An existence check alone would accept it, so the views
        // have to be files.
        QTest::addRow("a folder where a view should be")
            << u"touch \"$6/images/pano_front.jpg\" && mkdir \"$6/images/pano_back.jpg\""_s << QStringList()
            << u"1 of 2 views its model names are not in %1/images (first: pano_back.jpg)"_s;
        QTest::addRow("an earlier run's views written again")
            << u"touch \"$6/images/pano_front.jpg\" \"$6/images/pano_back.jpg\""_s
            << QStringList{u"images/pano_front.jpg"_s, u"images/pano_back.jpg"_s} << QString();
        // pano_back.jpg is there, but with an old time stamp. It counts as left over, not as
        // missing, and the message says so.
        QTest::addRow("an earlier run's view not written again")
            << u"touch \"$6/images/pano_front.jpg\""_s << QStringList{u"images/pano_back.jpg"_s}
            << u"1 of 2 views its model names are left from an earlier run in %1/images (first: pano_back.jpg)"_s;
        // Both views are new, but sparse/0 still holds the earlier model. Without this check the
        // new views would be paired with old poses.
        QTest::addRow("an earlier run's model not written again")
            << u"touch \"$6/images/pano_front.jpg\" \"$6/images/pano_back.jpg\""_s
            << QStringList{u"sparse/0/images.bin"_s} << u"left the model of an earlier run in sparse/0"_s;
    }

    void cubemapConversionChecksViewsAgainstModel()
    {
        QFETCH(QString, writes);
        QFETCH(QStringList, earlier);
        QFETCH(QString, failure);
        ColmapFixture f;
        // The model the stand-in leaves: two views of one panorama.
        SparseModel views = cutViewModel({{u"pano"_s, {}, {}, {0, 1}}});
        // cutViewModel gives the two views names of its own. They are renamed to match the files
        // the script creates, since the conversion compares the names in the model with the
        // folder.
        views.images[0].name = u"pano_front.jpg"_s;
        views.images[1].name = u"pano_back.jpg"_s;
        QVERIFY(views.write(f.path(u"model"_s)));
        const QString converter = f.bin() + u"/pano_cubemap"_s;
        QFile::remove(converter);
        // The model goes to sparse/0 unless an earlier one is there: then cp puts it inside.
        QVERIFY(writeFile(converter, (u"#!/bin/sh\nmkdir -p \"$6/images\" \"$6/sparse\" && cp -r \""_s + f.path(u"model"_s)
                                      + u"\" \"$6/sparse/0\" && "_s + writes + u"\n"_s)
                                         .toUtf8()));
        // Written as plain data, the script needs the execute permission before the service can
        // start it.
        QVERIFY(QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString c = f.colmap();
        QVERIFY(ColmapFixture::writeImage(c + u"/input/pano.jpg"_s, 128, 64));
        // Only has to exist for the conversion to start. The script does not read it and brings
        // its own model.
        QVERIFY(QDir().mkpath(c + u"/panorama/sparse/0"_s));
        for (const QString &file : std::as_const(earlier)) {
            if (file.startsWith(u"sparse/"_s))
                QVERIFY(views.write(c + u"/sparse/0"_s));
            else
                QVERIFY(writeFile(c + u'/' + file, "an earlier run's view"));
            // Setting a file's time needs it to be open. ReadWrite leaves the content as it is,
            // whereas WriteOnly would empty the file.
            QFile written(c + u'/' + file);
            QVERIFY(written.open(QIODevice::ReadWrite));
            // One hour back puts the file clearly before the run. With the time it has just been
            // written, it could hardly be told from a file made by the converter. Of an earlier
            // model, only images.bin is set back.
            QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }

        Sinks sinks;
        CubemapConversionService service(testCommands());
        const bool ok = QCoro::waitFor(
            service.runCubemapConversion(sinks.logSink(), c, c + u"/input"_s, c + u"/panorama/sparse/0"_s));
        // One comparison for all rows: the conversion must succeed exactly when the row names no
        // failure.
        QCOMPARE(ok, failure.isEmpty());
        if (failure.isEmpty()) {
            for (const QString &line : sinks.log)
                QVERIFY2(!line.startsWith(u"❌"_s), qPrintable(line));
        } else {
            QCOMPARE(sinks.log.last(), u"❌ Cubemap Conversion exited with code 0 but "_s + failure.arg(c));
        }
    }

    // The real converter whose ffmpeg exits 0 and writes nothing, over the views of an earlier
    // run: it fails on the first panorama and leaves none of the old views to pass for new ones.
    void cubemapConverterCountsOnlyViewsItWrote()
    {
        ColmapFixture f;
        const QString c = f.colmap();
        QVERIFY(ColmapFixture::writeImage(c + u"/input/pano_00001.jpg"_s, 128, 64, 1));
        QVERIFY(writeSphericalModel(c + u"/panorama/sparse/0"_s, u"pano_00001.jpg"_s));
        const QStringList faces{u"front"_s, u"right"_s, u"back"_s, u"left"_s, u"up"_s, u"down"_s};
        for (const QString &face : faces)
            QVERIFY(ColmapFixture::writeImage(c + u"/images/pano_00001_"_s + face + u".jpg"_s, 32, 32));
        // This replacement for ffmpeg has to be found ahead of the installed one, which the
        // fixture's bin folder provides for. It reports success without writing, so the converter
        // has to look at the files.
        QVERIFY(writeFile(f.bin() + u"/ffmpeg"_s, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(f.bin() + u"/ffmpeg"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        Sinks sinks;
        CubemapConversionService service(testCommands());
        const bool ok = QCoro::waitFor(
            service.runCubemapConversion(sinks.logSink(), c, c + u"/input"_s, c + u"/panorama/sparse/0"_s));
        QVERIFY2(!ok, qPrintable(sinks.log.join(u'\n')));
        // The message comes from the converter itself, so the failure is noticed right at the
        // first panorama and not only when the service compares model and views.
        QVERIFY2(std::any_of(sinks.log.cbegin(), sinks.log.cend(),
                             [](const QString &line) { return line.contains(u"ffmpeg exited 0 but did not write"_s); }),
                 qPrintable(sinks.log.join(u'\n')));
        // All six old views must be gone, including those of faces whose rendering was never
        // reached. One left behind could be taken for a result of this run.
        for (const QString &face : faces)
            QVERIFY2(!QFileInfo::exists(c + u"/images/pano_00001_"_s + face + u".jpg"_s), qPrintable(face));
    }
};

// Starts a QCoreApplication, so the tests need no display but still have the event loop that
// QCoro::waitFor and the QTRY macros depend on. The .moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstColmapPipelines)
#include "tst_colmap_pipelines.moc"
