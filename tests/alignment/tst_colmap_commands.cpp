// Option catalogue, command lines, GPS survey, camera poses file and rig file: pure pieces of the
// COLMAP alignment, checked against tables.

#include "cut_view_model.h"
#include "test_profile.h"

#include "alignment/camera_poses_converter.h"
#include "alignment/colmap_align_options.h"
#include "alignment/colmap_capabilities.h"
#include "alignment/colmap_pipeline_args.h"
#include "alignment/gps_check.h"
#include "alignment/panorama_model_check.h"
#include "alignment/panorama_preprocessing_service.h"
#include "alignment/panorama_rig_config.h"
#include "alignment/panorama_view_alignment.h"
#include "core/translations.h"
#include "results/viewer_start_view.h"
#include "inputs/panorama_rig_views.h"
#include "training/panorama_align_options.h"
#include "training/training_settings.h"
#include "training/training_settings_schema.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QVector3D>

#include <cmath>
#include <cstring>
#include <limits>

using namespace zorv;
using namespace Qt::StringLiterals;

// Makes Json usable as a test table column type: valueText_data calls addColumn<Json>, which needs
// the metatype declared beforehand and at global scope, outside any namespace.
Q_DECLARE_METATYPE(zorv::Json)

namespace {

// Gives a braced list the type QStringList. A bare braced list can't stand to the right of <<, and
// the row's operand type has to match the column declared with addColumn<QStringList>.
QStringList opts(std::initializer_list<QString> pairs)
{
    return QStringList(pairs);
}

// A little-endian images.bin with the given images (each: name, qvec, tvec, point count).
struct BinImage {
    // Kept as raw bytes rather than QString, so that a test can also write a name that is not
    // valid UTF-8.
    QByteArray name;
    // Quaternion with the scalar first, so {1, 0, 0, 0} is no rotation. With t it maps world to
    // camera: the camera's centre is -Rᵀt, not t.
    std::array<double, 4> q;
    std::array<double, 3> t;
    // How many dummy 2D points follow the record; imagesBin makes them up itself. Each takes 24
    // bytes, which the tests rely on when they cut a file short at a chosen place.
    quint64 points = 0;
};

// Appends the value's memory as it is, so the output is little-endian only on a little-endian
// host. The width written is that of T: name T where the argument's own type would be too wide or
// too narrow, as with images.size() or the literal 1.
template<typename T>
void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// One record is 4 bytes of id, 32 of quaternion, 24 of translation, 4 of camera id, the name with
// its end byte, 8 of point count and 24 per point. After the 8-byte image count, the first name
// therefore starts at byte 72. One image "a.jpg" with 3 points gives 8 + 64 + 6 + 8 + 72 = 158
// bytes.
QByteArray imagesBin(const std::vector<BinImage> &images)
{
    QByteArray out;
    put<quint64>(out, images.size());
    // Ids run from 1 in list order, also when two entries carry the same name, so a repeated name
    // is a second image and not a repeated id.
    quint32 id = 1;
    for (const auto &image : images) {
        put<quint32>(out, id++);
        for (double v : image.q)
            put(out, v);
        for (double v : image.t)
            put(out, v);
        put<quint32>(out, 1);
        out.append(image.name);
        // The zero byte is the only mark of where the name ends, since no length is stored.
        // Without it a reader would run on into the point count.
        out.append('\0');
        put<quint64>(out, image.points);
        for (quint64 i = 0; i < image.points; ++i) {
            put(out, 1.5);
            put(out, 2.5);
            // All bits set means that the 2D point belongs to no 3D point; read unsigned, it is
            // the largest quint64.
            put<qint64>(out, -1);
        }
    }
    return out;
}

} // namespace

// Each private slot is a test. Qt Test runs a slot ending in _data first and then the slot of the
// same name once per row, with QFETCH picking the row's values by column name. The tests share no
// fixture: files go into a TestProfile of the test's own. The one thing that outlives a test is
// the locale of the Translations singleton, so whoever changes it must set it back.
class TstColmapCommands : public QObject
{
    Q_OBJECT

private slots:
    // Pins the catalogue's commands, their order, the number of options under each and the number
    // of switches. Adding or moving an option means changing the totals here too; at present they
    // come to 7 + 5 + 2 + 3 + 5 + 5 + 2 + 2 = 31 options, 6 of them switches.
    void catalogueShape()
    {
        const auto &commands = ColmapAlignOptions::commands();
        QStringList names;
        QList<int> counts;
        int switches = 0;
        for (const auto &[name, options] : commands) {
            names << name;
            counts << static_cast<int>(options.size());
            for (const auto &option : options)
                switches += option.flag ? 1 : 0;
        }
        QCOMPARE(names, QStringList({u"feature_extractor"_s, u"exhaustive_matcher"_s, u"sequential_matcher"_s,
                                     u"spatial_matcher"_s, u"mapper"_s, u"image_undistorter"_s,
                                     u"model_orientation_aligner"_s, u"model_aligner"_s}));
        QCOMPARE(counts, QList<int>({7, 5, 2, 3, 5, 5, 2, 2}));
        QCOMPARE(switches, 6);
        // A command the catalogue doesn't hold gives a null pointer, not an empty list, so the
        // result needs a check before use. The lambda below dereferences it unchecked and must be
        // called with catalogued commands only.
        QVERIFY(ColmapAlignOptions::optionsOf(u"global_mapper"_s) == nullptr);

        // The same name under two commands keeps each command's own default.
        const auto defaultOf = [](const QString &command, const QString &name) -> std::optional<QString> {
            for (const auto &option : *ColmapAlignOptions::optionsOf(command)) {
                if (option.name == name)
                    return option.defaultValue;
            }
            return std::nullopt;
        };
        QCOMPARE(defaultOf(u"image_undistorter"_s, u"max_image_size"_s), u"-1"_s);
        QCOMPARE(defaultOf(u"model_orientation_aligner"_s, u"max_image_size"_s), u"1024"_s);
        const auto mask = defaultOf(u"feature_extractor"_s, u"ImageReader.mask_path"_s);
        QVERIFY(mask.has_value());
        // Both halves are needed: isEmpty() is also true for a null QString, and comparing with an
        // empty text would accept null as well. The default must be a present, empty text.
        QVERIFY(mask->isEmpty() && !mask->isNull());
        const auto &aligner = *ColmapAlignOptions::optionsOf(u"model_aligner"_s);
        QCOMPARE(aligner.front().choices->size(), 6);
        // Pins the position as well as the text: this choice has to stay third in the list of six.
        QCOMPARE(aligner.front().choices->at(2), u"enu-plane-unscaled"_s);
    }

    // The builders are pure, so they already run here while the table is filled; commandLines only
    // compares. The lists are compared element by element, so the order of the options counts.
    // Together the rows fix the rules: defaults come first in their own order, a user's value
    // replaces a default where it stands, unknown options follow at the end, and values the
    // pipeline fixes can't be overridden.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("actual");
        QTest::addColumn<QStringList>("expected");

        const QString db = u"/p/colmap/distorted/database.db"_s;
        const QString in = u"/p/colmap/input"_s;

        const Json extractorUser = Json::parse(
            R"({"SiftExtraction.peak_threshold":0.004,"ImageReader.camera_model":"PINHOLE","FeatureExtraction.num_threads":8})");
        // Three fates of a user's option. The threshold 0.004 takes the place of the default
        // 0.00667, num_threads has no default and goes to the end, and the camera model PINHOLE is
        // ignored because OPENCV was passed as an argument. The empty third argument leaves out
        // --image_list_path altogether.
        QTest::addRow("extractor: override in place, fixed model, new option last")
            << ColmapPipelineArgs::featureExtractor(u"OPENCV"_s, db, {}, in, extractorUser, true)
            << opts({u"feature_extractor"_s, u"--database_path"_s, db, u"--image_path"_s, in,
                     u"--ImageReader.single_camera_per_folder"_s, u"1"_s, u"--ImageReader.camera_model"_s,
                     u"OPENCV"_s, u"--FeatureExtraction.use_gpu"_s, u"1"_s,
                     u"--FeatureExtraction.max_image_size"_s, u"-1"_s, u"--SiftExtraction.max_num_features"_s,
                     u"8192"_s, u"--SiftExtraction.peak_threshold"_s, u"0.004"_s,
                     u"--FeatureExtraction.num_threads"_s, u"8"_s});
        // An empty text from the user counts as not set, so the threshold stays at 0.00667 and no
        // option goes out without a value. The list path comes right after --image_path.
        QTest::addRow("extractor: image list, empty user value keeps the default, gpu off")
            << ColmapPipelineArgs::featureExtractor(u"PINHOLE"_s, db, u"/l/PINHOLE.txt"_s, in,
                                                    Json::parse(R"({"SiftExtraction.peak_threshold":""})"), false)
            << opts({u"feature_extractor"_s, u"--database_path"_s, db, u"--image_path"_s, in,
                     u"--image_list_path"_s, u"/l/PINHOLE.txt"_s, u"--ImageReader.single_camera_per_folder"_s,
                     u"1"_s, u"--ImageReader.camera_model"_s, u"PINHOLE"_s, u"--FeatureExtraction.use_gpu"_s,
                     u"0"_s, u"--FeatureExtraction.max_image_size"_s, u"-1"_s,
                     u"--SiftExtraction.max_num_features"_s, u"8192"_s, u"--SiftExtraction.peak_threshold"_s,
                     u"0.00667"_s});
        // The last argument, true, puts in loop detection as a default of 1. It comes before the
        // user's overlap, which has no default here and is appended.
        QTest::addRow("sequential matcher with loop detection")
            << ColmapPipelineArgs::matcher(db, true, u"sequential"_s,
                                           Json::parse(R"({"SequentialMatching.overlap":15})"), true)
            << opts({u"sequential_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
                     u"--FeatureMatching.guided_matching"_s, u"0"_s, u"--FeatureMatching.max_num_matches"_s,
                     u"32768"_s, u"--SequentialMatching.loop_detection"_s, u"1"_s,
                     u"--SequentialMatching.overlap"_s, u"15"_s});
        // With the last argument false, loop detection is a fixed 0 and not a default: the user's
        // "1" must not bring it back, or the rerun would repeat the step it is meant to go
        // without.
        QTest::addRow("sequential rerun: loop detection off locks the user's 1")
            << ColmapPipelineArgs::matcher(db, false, u"sequential"_s,
                                           Json::parse(R"({"SequentialMatching.loop_detection":"1"})"), false)
            << opts({u"sequential_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"0"_s,
                     u"--FeatureMatching.guided_matching"_s, u"0"_s, u"--FeatureMatching.max_num_matches"_s,
                     u"32768"_s, u"--SequentialMatching.loop_detection"_s, u"0"_s});
        // The counterpart of the row above: with true, the 1 is only a default, so the user's 0
        // wins. It replaces the value in place and the option doesn't appear twice.
        QTest::addRow("user's loop detection 0 replaces the default in place")
            << ColmapPipelineArgs::matcher(db, true, u"sequential"_s,
                                           Json::parse(R"({"SequentialMatching.loop_detection":0})"), true)
            << opts({u"sequential_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
                     u"--FeatureMatching.guided_matching"_s, u"0"_s, u"--FeatureMatching.max_num_matches"_s,
                     u"32768"_s, u"--SequentialMatching.loop_detection"_s, u"0"_s});
        // The same true as in the sequential rows, yet no loop detection option: it belongs to the
        // sequential matcher. The null Json stands for a user without options.
        QTest::addRow("exhaustive matcher gets no loop detection")
            << ColmapPipelineArgs::matcher(db, true, u"exhaustive"_s, Json(), true)
            << opts({u"exhaustive_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
                     u"--FeatureMatching.guided_matching"_s, u"0"_s, u"--FeatureMatching.max_num_matches"_s,
                     u"32768"_s});
        // A JSON true becomes the text "1" and replaces guided matching's default 0 where it
        // stands, while the distance is appended.
        QTest::addRow("spatial matcher with user options")
            << ColmapPipelineArgs::matcher(db, true, u"spatial"_s,
                                           Json::parse(R"({"SpatialMatching.max_distance":50,"FeatureMatching.guided_matching":true})"),
                                           true)
            << opts({u"spatial_matcher"_s, u"--database_path"_s, db, u"--FeatureMatching.use_gpu"_s, u"1"_s,
                     u"--FeatureMatching.guided_matching"_s, u"1"_s, u"--FeatureMatching.max_num_matches"_s,
                     u"32768"_s, u"--SpatialMatching.max_distance"_s, u"50"_s});
        // The order comes from the defaults, not from the user's JSON: min_num_matches is first in
        // the JSON but last on the command line, and the points ratio 1.2 stays between the two
        // other bundle adjustment defaults.
        QTest::addRow("mapper")
            << ColmapPipelineArgs::mapper(db, in, Json::parse(R"({"Mapper.min_num_matches":15,"Mapper.ba_global_points_ratio":1.2})"),
                                          u"/p/colmap/distorted/sparse"_s)
            << opts({u"mapper"_s, u"--database_path"_s, db, u"--image_path"_s, in, u"--output_path"_s,
                     u"/p/colmap/distorted/sparse"_s, u"--Mapper.ba_global_frames_ratio"_s, u"1.1"_s,
                     u"--Mapper.ba_global_points_ratio"_s, u"1.2"_s,
                     u"--Mapper.ba_global_ignore_redundant_points3D"_s, u"1"_s, u"--Mapper.min_num_matches"_s,
                     u"15"_s});
        // The catalogue has no entry for global_mapper, so there are no defaults to merge: what
        // follows the three paths is the user's JSON alone.
        QTest::addRow("global mapper takes only the user's options")
            << ColmapPipelineArgs::globalMapper(db, in, Json::parse(R"({"GlobalMapper.min_num_matches":20})"),
                                                u"/o"_s)
            << opts({u"global_mapper"_s, u"--database_path"_s, db, u"--image_path"_s, in, u"--output_path"_s,
                     u"/o"_s, u"--GlobalMapper.min_num_matches"_s, u"20"_s});
        // This builder takes no user options, so no stored setting can reach the command.
        QTest::addRow("view graph calibrator is three elements")
            << ColmapPipelineArgs::viewGraphCalibrator(db)
            << opts({u"view_graph_calibrator"_s, u"--database_path"_s, db});
        // The size limit appears once, with the user's 2000 and not the catalogue's -1. The other
        // four options keep their defaults.
        QTest::addRow("image undistorter")
            << ColmapPipelineArgs::imageUndistorter(in, u"/m/0"_s, Json::parse(R"({"max_image_size":2000})"), u"/w"_s)
            << opts({u"image_undistorter"_s, u"--image_path"_s, in, u"--input_path"_s, u"/m/0"_s,
                     u"--output_path"_s, u"/w"_s, u"--output_type"_s, u"COLMAP"_s, u"--blank_pixels"_s, u"0"_s,
                     u"--min_scale"_s, u"0.9"_s, u"--max_scale"_s, u"1"_s, u"--max_image_size"_s, u"2000"_s});
        // The user's ref_is_gps "0" is ignored, since the reference positions this step aligns to
        // are GPS ones, while alignment_type is the user's to choose. The error limit keeps its
        // default 0.1.
        QTest::addRow("model aligner keeps ref_is_gps 1")
            << ColmapPipelineArgs::modelAligner(db, u"/w/sparse"_s,
                                                Json::parse(R"({"ref_is_gps":"0","alignment_type":"ecef"})"),
                                                u"/w/sparse/0"_s)
            << opts({u"model_aligner"_s, u"--input_path"_s, u"/w/sparse"_s, u"--output_path"_s, u"/w/sparse/0"_s,
                     u"--database_path"_s, db, u"--ref_is_gps"_s, u"1"_s, u"--alignment_type"_s, u"ecef"_s,
                     u"--alignment_max_error"_s, u"0.1"_s});
        // With no user options the command carries this command's own default size, 1024, and not
        // the -1 that the undistorter has under the same name.
        QTest::addRow("model orientation aligner")
            << ColmapPipelineArgs::modelOrientationAligner(u"/w/images"_s, u"/w/sparse"_s, Json(), u"/w/sparse/0"_s)
            << opts({u"model_orientation_aligner"_s, u"--input_path"_s, u"/w/sparse"_s, u"--image_path"_s,
                     u"/w/images"_s, u"--output_path"_s, u"/w/sparse/0"_s, u"--method"_s, u"MANHATTAN-WORLD"_s,
                     u"--max_image_size"_s, u"1024"_s});
    }

    void commandLines()
    {
        QFETCH(QStringList, actual);
        QFETCH(QStringList, expected);
        QCOMPARE(actual, expected);
    }

    // Loop detection is on for the sequential matcher unless the user turned it off, and a stored
    // 0 counts whether it is a number or text. The two other matchers answer no even without
    // options, which agrees with the matcher rows above.
    void loopDetection()
    {
        QVERIFY(ColmapPipelineArgs::usesLoopDetection(u"sequential"_s, Json()));
        QVERIFY(ColmapPipelineArgs::usesLoopDetection(u"sequential"_s, Json::parse(R"({"SequentialMatching.loop_detection":"1"})")));
        QVERIFY(!ColmapPipelineArgs::usesLoopDetection(u"sequential"_s, Json::parse(R"({"SequentialMatching.loop_detection":"0"})")));
        QVERIFY(!ColmapPipelineArgs::usesLoopDetection(u"sequential"_s, Json::parse(R"({"SequentialMatching.loop_detection":0})")));
        QVERIFY(!ColmapPipelineArgs::usesLoopDetection(u"exhaustive"_s, Json()));
        QVERIFY(!ColmapPipelineArgs::usesLoopDetection(u"spatial"_s, Json()));
    }

    // The exhaustive matcher's options serve as the general ones for every matcher: another
    // matcher starts from them and lays its own on top. For the sequential matcher max_ratio "0.9"
    // replaces "0.7" in first place, num_threads 4 is inherited and overlap 5 is added. Comparing
    // dumped text works because Json keeps the order in which keys were inserted.
    void matchingOptions()
    {
        const Json both = Json::parse(
            R"({"exhaustive_matcher":{"SiftMatching.max_ratio":"0.7","FeatureMatching.num_threads":4},
                "sequential_matcher":{"SiftMatching.max_ratio":"0.9","SequentialMatching.overlap":5}})");
        const auto exhaustive = ColmapAlignOptions::matchingOptions(both, u"exhaustive_matcher"_s);
        QVERIFY(exhaustive);
        QCOMPARE(exhaustive->dump(), both["exhaustive_matcher"].dump());
        const auto sequential = ColmapAlignOptions::matchingOptions(both, u"sequential_matcher"_s);
        QCOMPARE(sequential->dump(), std::string(R"({"SiftMatching.max_ratio":"0.9","FeatureMatching.num_threads":4,"SequentialMatching.overlap":5})"));
        // With no section of its own, a matcher gets the general options unchanged.
        const Json generalOnly = Json::parse(R"({"exhaustive_matcher":{"SiftMatching.max_ratio":"0.7"}})");
        QCOMPARE(ColmapAlignOptions::matchingOptions(generalOnly, u"sequential_matcher"_s)->dump(), generalOnly["exhaustive_matcher"].dump());
        // No result at all, rather than an empty object, where neither section exists, and
        // likewise where the section isn't an object, as with the text "x" below. Callers have to
        // test the result before using it.
        QVERIFY(!ColmapAlignOptions::matchingOptions(Json::parse(R"({"mapper":{}})"), u"sequential_matcher"_s));
        QVERIFY(!ColmapAlignOptions::matchingOptions(Json(), u"spatial_matcher"_s));
        QVERIFY(!ColmapAlignOptions::matchingOptions(Json::parse(R"({"exhaustive_matcher":"x"})"), u"spatial_matcher"_s));
        QCOMPARE(both["sequential_matcher"].size(), std::size_t(2));  // the input map is left alone
    }

    // The prefix Mapper. becomes GlobalMapper., keys with another prefix pass unchanged, and an
    // option the global mapper lacks is taken out. Its original name goes into the list, so that
    // the caller can report it. Here min_num_matches 20 is renamed and the points ratio is
    // dropped.
    void globalMapperOptions()
    {
        QStringList dropped;
        const Json converted = ColmapAlignOptions::toGlobalMapperOptions(
            Json::parse(R"({"Mapper.ba_global_points_ratio":1.2,"Mapper.min_num_matches":20,"FeatureMatching.use_gpu":0})"),
            &dropped);
        QCOMPARE(converted.dump(), std::string(R"({"GlobalMapper.min_num_matches":20,"FeatureMatching.use_gpu":0})"));
        QCOMPARE(dropped, QStringList{u"Mapper.ba_global_points_ratio"_s});
        // Null input still gives an object, an empty one, so the result can be used without a
        // check for null. The list of dropped names may be left out.
        QVERIFY(ColmapAlignOptions::toGlobalMapperOptions(Json()).is_object());
        QVERIFY(ColmapAlignOptions::toGlobalMapperOptions(Json()).empty());
    }

    // The text an option value takes on a command line. Integral reals lose their fraction, 15.0
    // becoming "15", and a switch becomes "1". This differs on purpose from formatDouble further
    // down, which keeps ".0" for the poses file.
    void valueText_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("integer") << Json(15) << u"15"_s;
        QTest::addRow("integral real") << Json(15.0) << u"15"_s;
        QTest::addRow("real") << Json(0.00667) << u"0.00667"_s;
        QTest::addRow("negative") << Json(-1) << u"-1"_s;
        QTest::addRow("text") << Json("MANHATTAN-WORLD") << u"MANHATTAN-WORLD"_s;
        QTest::addRow("switch") << Json(true) << u"1"_s;
        QTest::addRow("null") << Json() << QString();
    }

    void valueText()
    {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(ColmapAlignOptions::valueText(value), text);
    }

    // The last four columns are the sizes of the groups into which evaluate sorts the images. An
    // image falls into exactly one, so in each row they add up to the three images that gpsSurvey
    // passes in.
    void gpsSurvey_data()
    {
        QTest::addColumn<QString>("records");
        QTest::addColumn<int>("valid");
        QTest::addColumn<int>("noGps");
        QTest::addColumn<int>("fake");
        QTest::addColumn<int>("outOfRange");

        // A location is fake only where both coordinates are practically zero: 0.0000005 and
        // -0.0000009 still count as zero. Latitude 0 with longitude 12 is a real place on the
        // equator and must stay valid.
        QTest::addRow("origin is fake, lat 0 lon 12 valid")
            << uR"([{"SourceFile":"/in/a.jpg","GPSLatitude":0,"GPSLongitude":0},
                    {"SourceFile":"/in/b.jpg","GPSLatitude":0.0000005,"GPSLongitude":-0.0000009},
                    {"SourceFile":"/in/c.jpg","GPSLatitude":0,"GPSLongitude":12}])"_s
            << 1 << 0 << 2 << 0;
        // The limits themselves are valid: -90 and 180 pass, while 90.5 and -180.2 are out of
        // range. One bad coordinate is enough to reject the pair.
        QTest::addRow("range limits")
            << uR"([{"SourceFile":"/in/a.jpg","GPSLatitude":-90,"GPSLongitude":180},
                    {"SourceFile":"/in/b.jpg","GPSLatitude":90.5,"GPSLongitude":1},
                    {"SourceFile":"/in/c.jpg","GPSLatitude":1,"GPSLongitude":-180.2}])"_s
            << 1 << 0 << 0 << 2;
        // Numbers stored as text are read, but "north" and the boolean true are not turned into
        // coordinates. Both images count as having no GPS, though their other coordinate is
        // readable.
        QTest::addRow("text values read as numbers, bad text is no GPS")
            << uR"([{"SourceFile":"/in/a.jpg","GPSLatitude":"37.5665","GPSLongitude":"126.978"},
                    {"SourceFile":"/in/b.jpg","GPSLatitude":"north","GPSLongitude":"1"},
                    {"SourceFile":"/in/c.jpg","GPSLatitude":true,"GPSLongitude":1}])"_s
            << 1 << 2 << 0 << 0;
        // Records are matched to images by path without regard to case, and a backslash is the
        // same as a slash: the doubled ones are JSON escapes for \in\B.jpg. The third record is
        // found but has no coordinates, so it counts as no GPS.
        QTest::addRow("case and separators of exiftool's paths")
            << uR"([{"SourceFile":"/in/A.JPG","GPSLatitude":1,"GPSLongitude":1},
                    {"SourceFile":"\\in\\B.jpg","GPSLatitude":1,"GPSLongitude":1},
                    {"SourceFile":"/in/c.jpg"}])"_s
            << 2 << 1 << 0 << 0;
    }

    void gpsSurvey()
    {
        QFETCH(QString, records);
        QFETCH(int, valid);
        QFETCH(int, noGps);
        QFETCH(int, fake);
        QFETCH(int, outOfRange);
        // The second argument lists the images relative to the folder in the third, while each
        // record holds the whole path. The total is that of the list.
        const auto result = GpsCheckResult::evaluate(Json::parse(records.toStdString()),
                                                     {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}, u"/in"_s);
        QCOMPARE(result.total, 3);
        QCOMPARE(result.validCount(), valid);
        QCOMPARE(result.noGps.size(), noGps);
        QCOMPARE(result.fakeLocation.size(), fake);
        QCOMPARE(result.outOfRange.size(), outOfRange);
    }

    // Checks the sentences word for word and which problem is reported first. The order is: no
    // images at all, then images without a usable location, then, for GPS alignment alone,
    // positions too close together.
    void gpsProblems()
    {
        // Eight of twenty without GPS: the first five named.
        Json records = Json::array();
        QStringList frames;
        for (int i = 0; i < 20; ++i) {
            const QString name = u"f%1.jpg"_s.arg(i, 2, 10, QChar(u'0'));
            frames << name;
            Json record = {{"SourceFile", ("/in/" + name).toStdString()}};
            // Images 0 to 7 get no coordinates. The other twelve lie 0.001° of latitude apart,
            // about 111 m, so they span more than a kilometre and the spread gives no second
            // reason to refuse.
            if (i >= 8) {
                record["GPSLatitude"] = 37.0 + i * 0.001;
                record["GPSLongitude"] = 127.0;
            }
            records.push_back(record);
        }
        const auto missing = GpsCheckResult::evaluate(records, frames, u"/in"_s);
        QCOMPARE(missing.problem(GpsUse::modelAligner).value(),
                 u"GPS alignment can't be used: it needs GPS on every image, but of 20 images 8 have no GPS "
                 "(e.g. f00.jpg, f01.jpg, f02.jpg, f03.jpg, f04.jpg). Choose Orientation (Align › Aligner) instead."_s);
        QVERIFY(missing.problem(GpsUse::spatialMatcher)->startsWith(u"Spatial matching can't be used: it needs GPS"_s));
        QVERIFY(missing.problem(GpsUse::spatialMatcher)->endsWith(u"Choose Sequential or Exhaustive (Align › Matcher) instead."_s));

        // Several kinds at once: counts in list order, examples taken across the lists.
        GpsCheckResult mixed;
        mixed.total = 4;
        mixed.noGps = {u"a"_s};
        mixed.fakeLocation = {u"b"_s};
        mixed.outOfRange = {u"c"_s};
        QCOMPARE(mixed.problem(GpsUse::spatialMatcher).value(),
                 u"Spatial matching can't be used: it needs GPS on every image, but of 4 images 1 have no GPS, "
                 "1 have a fake location (0, 0), 1 have a location out of range (e.g. a, b, c). Choose Sequential or "
                 "Exhaustive (Align › Matcher) instead."_s);

        // One spot: matching allowed, GPS alignment refused; exactly 10 m allowed.
        GpsCheckResult spot;
        // Three images, none in a problem list, and the spread left at its initial 0.0 m: every
        // image has a location, but it is the same one. Matching by neighbourhood can live with
        // that; scaling a model from it can't.
        spot.total = 3;
        QVERIFY(!spot.problem(GpsUse::spatialMatcher));
        QCOMPARE(spot.problem(GpsUse::modelAligner).value(),
                 u"GPS alignment can't be used: the GPS positions of these images span only 0.0 m (at least 10 m is "
                 "needed). The GPS probably didn't update while shooting, so the model would be scaled and placed "
                 "wrongly. Choose Orientation (Align › Aligner) instead."_s);
        spot.spreadMeters = 10.0;
        QVERIFY(!spot.problem(GpsUse::modelAligner));
        // A spread that isn't a number doesn't refuse the alignment: a test for "less than 10" is
        // false for NaN, whereas its reversal, "not at least 10", would refuse. Keep this in mind
        // when rewriting the condition.
        spot.spreadMeters = std::nan("");
        QVERIFY(!spot.problem(GpsUse::modelAligner));

        // No images is a message of its own and comes before the spread, which is 0 here as well
        // and would otherwise give the reason for the aligner.
        const GpsCheckResult none;
        QCOMPARE(none.problem(GpsUse::spatialMatcher).value(), u"Spatial matching can't be used: no images were found."_s);
        QCOMPARE(none.problem(GpsUse::modelAligner).value(), u"GPS alignment can't be used: no images were found."_s);
    }

    void gpsArguments()
    {
        // The arguments have to fit what evaluate reads: -json gives the array of records with
        // SourceFile, and -n gives signed decimal degrees in place of formatted text, which the
        // range limits depend on.
        QCOMPARE(gpsExiftoolOptions(), QStringList({u"-q"_s, u"-q"_s, u"-n"_s, u"-r"_s, u"-json"_s, u"-fast2"_s,
                                                    u"-GPSLatitude"_s, u"-GPSLongitude"_s}));
    }

    // Three records give two poses: a repeated name keeps the place of its first record and takes
    // the values of its last. With no rotation the centre is simply -t, so (4, 5, 6) becomes (-4,
    // -5, -6) and the (1, 2, 3) of the first record is gone.
    void posesFromImagesBin()
    {
        const auto poses = CameraPosesConverter::parseImagesBin(imagesBin({
            {"input1/a.jpg", {1, 0, 0, 0}, {1, 2, 3}, 2},
            {"b.jpg", {0.7071067811865476, 0, 0.7071067811865476, 0}, {0, 0, 5}, 0},
            {"input1/a.jpg", {1, 0, 0, 0}, {4, 5, 6}, 1},
        }));
        QCOMPARE(poses.size(), size_t(2));
        QCOMPARE(poses[0].name, u"input1/a.jpg"_s);  // first place, last value
        QCOMPARE(poses[0].position, (std::array<double, 3>{-4.0, -5.0, -6.0}));
        QCOMPARE(poses[0].rotation[0], (std::array<double, 3>{1.0, 0.0, 0.0}));
        // A 90-degree turn about y: the centre is -Rᵀt.
        QVERIFY(qAbs(poses[1].position[0] - 5.0) < 1e-12);
        QVERIFY(qAbs(poses[1].position[2]) < 1e-12);

        QByteArray truncated = imagesBin({{"a.jpg", {1, 0, 0, 0}, {0, 0, 0}, 3}});
        // The file has 158 bytes and its last point 24, so cutting 10 ends it in the middle of
        // that point: the header and the name are whole, and only the point data reveals the
        // damage.
        truncated.chop(10);
        QVERIFY_THROWS_EXCEPTION(ColmapModelError, CameraPosesConverter::parseImagesBin(truncated));
        // A name that isn't UTF-8 is an error and isn't patched with replacement characters, since
        // the poses are looked up by name afterwards.
        QVERIFY_THROWS_EXCEPTION(ColmapModelError, CameraPosesConverter::parseImagesBin(
                                                       imagesBin({{"bad\xff\xfe.jpg", {1, 0, 0, 0}, {0, 0, 0}, 0}})));
    }

    // Number format of the poses file: the shortest digits that read back as the same double, with
    // ".0" on integral values. Exponents begin below one millionth, where 0.000001 is still
    // written out and 1e-7 is not, and have no padding zero. Negative zero keeps its sign.
    void doubleText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("one") << 1.0 << u"1.0"_s;
        QTest::addRow("negative quarter") << -0.25 << u"-0.25"_s;
        QTest::addRow("small") << 1e-7 << u"1e-7"_s;
        QTest::addRow("small with digits") << -1.5e-9 << u"-1.5e-9"_s;
        QTest::addRow("millionth") << 0.000001 << u"0.000001"_s;
        QTest::addRow("zero") << 0.0 << u"0.0"_s;
        QTest::addRow("negative zero") << -0.0 << u"-0.0"_s;
        QTest::addRow("large integral") << 123456789.0 << u"123456789.0"_s;
        QTest::addRow("huge") << 1e21 << u"1e+21"_s;
        // The sum in doubles is not the double nearest to 0.3, so it needs all 17 digits; a
        // shorter text would read back as another number.
        QTest::addRow("shortest round trip") << 0.1 + 0.2 << u"0.30000000000000004"_s;
    }

    void doubleText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(CameraPosesConverter::formatDouble(value), text);
    }

    // The stages build on one folder and depend on their order: each adds a sparse folder with a
    // higher number, which convert then picks in place of the one before, and the output file is
    // carried from stage to stage.
    void posesFile()
    {
        test::TestProfile profile;
        const QString w = profile.path(u"project/colmap"_s);
        QVERIFY(test::writeFile(w + u"/sparse/0/images.bin"_s, imagesBin({{"old.jpg", {1, 0, 0, 0}, {0, 0, 0}, 0}})));
        QVERIFY(test::writeFile(w + u"/sparse/2/images.bin"_s,
                                imagesBin({{"input1/frame_1_00001.jpg", {1, 0, 0, 0}, {1, 2, 3}, 4}})));
        // Neither "10_old" nor "backup" is a plain number, so they are passed over and 2 is the
        // highest. Reading only the leading digits would wrongly pick 10.
        QVERIFY(test::writeFile(w + u"/sparse/10_old/images.bin"_s, imagesBin({})));
        QVERIFY(QDir().mkpath(w + u"/sparse/backup"_s));
        QCOMPARE(CameraPosesConverter::findMaxNumberedFolder(w + u"/sparse"_s), u"2"_s);

        QStringList log;
        const auto sink = [&log](const QString &line) { log << line; };
        QVERIFY(CameraPosesConverter().convert(w, sink));
        QCOMPARE(log, QStringList{u"✅ camera_poses.json created successfully (1 cameras)"_s});
        // Compared byte for byte: two spaces of indent, each number on its own line, no newline at
        // the end. The position is -t because the image has no rotation. The output goes to the
        // project's output folder, beside the colmap folder passed in.
        const QByteArray expected = "{\n"
                                    "  \"input1/frame_1_00001.jpg\": {\n"
                                    "    \"position\": [\n      -1.0,\n      -2.0,\n      -3.0\n    ],\n"
                                    "    \"rotation\": [\n"
                                    "      [\n        1.0,\n        0.0,\n        0.0\n      ],\n"
                                    "      [\n        0.0,\n        1.0,\n        0.0\n      ],\n"
                                    "      [\n        0.0,\n        0.0,\n        1.0\n      ]\n"
                                    "    ]\n  }\n}";
        const QString output = profile.path(u"project/output/camera_poses.json"_s);
        QCOMPARE(test::readFile(output), expected);
        QVERIFY(test::temporariesOf(output).isEmpty());

        // A damaged model leaves the earlier file untouched and reports the error.
        QByteArray damaged = imagesBin({{"x.jpg", {1, 0, 0, 0}, {0, 0, 0}, 2}});
        damaged.chop(5);
        // Folder 3 is now the highest, so the damaged file is the one read. There is no fall back
        // to folder 2, and since the earlier output must survive, the whole model has to be parsed
        // before the output is replaced.
        QVERIFY(test::writeFile(w + u"/sparse/3/images.bin"_s, damaged));
        log.clear();
        QVERIFY(!CameraPosesConverter().convert(w, sink));
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].startsWith(u"❌ Error converting images.bin to JSON: "_s));
        QCOMPARE(test::readFile(output), expected);

        // No images: an empty object and a count of 0.
        QVERIFY(test::writeFile(w + u"/sparse/4/images.bin"_s, imagesBin({})));
        log.clear();
        QVERIFY(CameraPosesConverter().convert(w, sink));
        QCOMPARE(log, QStringList{u"✅ camera_poses.json created successfully (0 cameras)"_s});
        QCOMPARE(test::readFile(output), QByteArray("{}"));

        // Missing pieces.
        QVERIFY(QDir().mkpath(w + u"/sparse/5"_s));
        log.clear();
        QVERIFY(!CameraPosesConverter().convert(w, sink));
        QCOMPARE(log, QStringList{u"❌ images.bin not found: "_s + w + u"/sparse/5/images.bin"_s});
        log.clear();
        QVERIFY(!CameraPosesConverter().convert(profile.path(u"empty/colmap"_s), sink));
        QCOMPARE(log, QStringList{u"❌ No valid sparse folder found"_s});
    }

    // Stored settings may hold anything. Unknown keys go, at the top and inside a section, and so
    // do values of the wrong kind, such as "sometimes" for a switch and "abc" for a number. What
    // is valid beside them stays: one bad entry doesn't cost the whole section.
    void panoramaOptionsAreSanitized()
    {
        QString error;
        const auto schema = TrainingSettingsSchema::loadWindows(&error);
        QVERIFY2(schema, qPrintable(error));
        const TrainingSettings stored(
            u"default"_s,
            Json::parse(R"({"use_gpu":false,"use_global_mapper":"sometimes","bogus":{"x":1},
                            "feature_extractor":{"SiftExtraction.peak_threshold":"abc","camera_mode":"1"},
                            "mapper":{"Mapper.min_num_matches":"20","Mapper.unknown":"1"}})"),
            Json::object());
        const Json options = panoramaAlignOptions(stored, *schema);
        QVERIFY(!options.contains("bogus"));
        QVERIFY(!options.contains("use_global_mapper"));
        // The fallback given here is true, so a result of false can only be the stored value and
        // not a dropped key.
        QCOMPARE(options.value("use_gpu", true), false);
        QVERIFY(!options["feature_extractor"].contains("SiftExtraction.peak_threshold"));
        QVERIFY(!options["mapper"].contains("Mapper.unknown"));
        // Compared through valueText, so it doesn't matter whether the value is kept as the text
        // "20" or as the number 20.
        QCOMPARE(ColmapAlignOptions::valueText(options["mapper"]["Mapper.min_num_matches"]), u"20"_s);
        // No stored settings give null, not an empty object, which keeps "nothing chosen" apart
        // from "everything dropped".
        QVERIFY(panoramaAlignOptions(std::nullopt, *schema).is_null());
        // Switches as stored settings may hold them.
        QCOMPARE(panoramaSwitch(Json::parse(R"({"use_gpu":"0"})"), "use_gpu", true), false);
        QCOMPARE(panoramaSwitch(Json::parse(R"({"use_gpu":true})"), "use_gpu", false), true);
        QCOMPARE(panoramaSwitch(Json(), "use_gpu", true), true);
        // The fallback is for an absent switch only. A value that is neither on nor off throws and
        // isn't quietly replaced by the fallback.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, panoramaSwitch(Json::parse(R"({"use_gpu":"maybe"})"), "use_gpu", true));
    }

    // The rig is compared as text, down to rounding residues such as -1e-16, so even reordering
    // the arithmetic behind a rotation can fail this test. Camera 0 is the reference and has no
    // pose. The others have a unit quaternion, for camera 1 0.5 + 0.3355 + 0.1645 = 1, and a zero
    // translation, because all eight views look out from one centre.
    void rigFile()
    {
        const QByteArray expected =
            R"([{"cameras":[{"image_prefix":"pano_camera0/cam0_","ref_sensor":true},)"
            R"({"image_prefix":"pano_camera1/cam1_","cam_from_rig_rotation":[0.7071067811865475,0.0,-0.5792279653395692,-0.4055797876726388],"cam_from_rig_translation":[0.0,0.0,0.0]},)"
            R"({"image_prefix":"pano_camera2/cam2_","cam_from_rig_rotation":[-1e-16,0.0,0.8191520442889919,0.5735764363510462],"cam_from_rig_translation":[0.0,0.0,0.0]},)"
            R"({"image_prefix":"pano_camera3/cam3_","cam_from_rig_rotation":[0.7071067811865475,1e-16,0.5792279653395692,0.4055797876726388],"cam_from_rig_translation":[0.0,0.0,0.0]},)"
            R"({"image_prefix":"pano_camera4/cam4_","cam_from_rig_rotation":[0.7567978077333786,-0.5299155298754942,-0.3826834323650896,0.0],"cam_from_rig_translation":[0.0,0.0,0.0]},)"
            R"({"image_prefix":"pano_camera5/cam5_","cam_from_rig_rotation":[-0.3134759159373915,0.2194981993865548,0.9238795325112868,-1e-16],"cam_from_rig_translation":[0.0,0.0,0.0]},)"
            R"({"image_prefix":"pano_camera6/cam6_","cam_from_rig_rotation":[0.3134759159373914,-0.2194981993865548,0.9238795325112868,-1e-16],"cam_from_rig_translation":[0.0,0.0,0.0]},)"
            R"({"image_prefix":"pano_camera7/cam7_","cam_from_rig_rotation":[0.7567978077333786,-0.5299155298754942,0.3826834323650898,0.0],"cam_from_rig_translation":[0.0,0.0,0.0]}]}])";
        QCOMPARE(PanoramaRigConfig::json(), expected);
    }

    // What "help" says the installed COLMAP can do; no answer means nothing is known and the
    // full-featured steps run.
    void capabilities_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("rigs");
        QTest::addColumn<bool>("equirectangular");
        QTest::addColumn<bool>("vocabularyTree");
        // Commands are the indented names under "Available commands:". What the installation lacks
        // is named in sections of its own. The line end \r\n in the first line has to be coped
        // with too.
        const QString older = u"COLMAP 3.8 -- Structure-from-Motion\r\n\nExample usage:\n  colmap help [ -h, --help ]\n"
                              "  colmap mapper --image_path IMAGES\n\nAvailable commands:\n  help\n  mapper\n"
                              "  sequential_matcher\n\nMissing camera models:\n  EQUIRECTANGULAR\n"
                              "Missing vocabulary tree: none is installed\n"_s;
        QTest::addRow("older COLMAP through the launcher") << older << true << false << false << false;
        QTest::addRow("full-featured COLMAP")
            << u"Available commands:\n  rig_configurator\n  view_graph_calibrator\n  mapper\n"_s << true << true << true
            << true;
        // Rigs need both commands: rig_configurator alone doesn't count. The other two answers are
        // true because nothing is listed as missing.
        QTest::addRow("rig file without calibration")
            << u"Available commands:\n  rig_configurator\n"_s << true << false << true << true;
        QTest::addRow("no answer") << QString() << false << true << true << true;
        // The command name occurs in the text, but under the usage examples and without a list of
        // commands. A plain search for the name would take this for an answer.
        QTest::addRow("usage lines are no commands")
            << u"Example usage:\n  colmap rig_configurator --x\n"_s << false << true << true << true;
    }

    void capabilities()
    {
        QFETCH(QString, help);
        QFETCH(bool, answered);
        QFETCH(bool, rigs);
        QFETCH(bool, equirectangular);
        QFETCH(bool, vocabularyTree);
        const ColmapCapabilities found = ColmapCapabilities::parse(help);
        QCOMPARE(found.answered, answered);
        QCOMPARE(found.hasRigs(), rigs);
        QCOMPARE(found.hasCameraModel(u"EQUIRECTANGULAR"_s), equirectangular);
        // True in every row: a camera model counts as present unless it is listed as missing,
        // whether or not there was an answer.
        QCOMPARE(found.hasCameraModel(u"PINHOLE"_s), true);
        QCOMPARE(found.hasVocabularyTree(), vocabularyTree);
    }

    // Views of the same and the next frames meet; frames come from the view names.
    void viewPairs()
    {
        const QList<QStringList> frames{{u"a_back.jpg"_s, u"a_front.jpg"_s}, {u"b_front.jpg"_s}, {u"c_front.jpg"_s}};
        QCOMPARE(PanoramaViewAlignment::pairList(frames, 1),
                 QByteArray("a_back.jpg a_front.jpg\na_back.jpg b_front.jpg\na_front.jpg b_front.jpg\n"
                            "b_front.jpg c_front.jpg\n"));
        // The window now reaches from a to c as well: one pair within a, two from a to b, two from
        // a to c and one from b to c make six. Counting newlines works because the last line ends
        // with one too.
        QCOMPARE(PanoramaViewAlignment::pairList(frames, 5).count('\n'), 1 + 2 + 2 + 1);
        QVERIFY(PanoramaViewAlignment::pairList({}, 3).isEmpty());
        QCOMPARE(PanoramaViewAlignment::frameWindow(Json()), 5);
        QCOMPARE(PanoramaViewAlignment::frameWindow(Json::parse(R"({"SequentialMatching.overlap":"12"})")), 12);
        // An overlap of 0 falls back to 5, as if not set, since it would leave the frames
        // unconnected. The text "12" above is read as a number.
        QCOMPARE(PanoramaViewAlignment::frameWindow(Json::parse(R"({"SequentialMatching.overlap":0})")), 5);

        test::TestProfile profile;
        const QString cut = profile.path(u"images"_s);
        // Among the real views are files to be passed over: a panorama itself, a name with no
        // number after _view, and a view whose extension and panorama both fit no input. View 4 of
        // p1 is written before view 0, so the sorted result below isn't just the order of
        // creation.
        for (const QString name : {u"d/p2.jpg_view0.jpg"_s, u"d/p1.jpg_view4.jpg"_s, u"d/p1.jpg_view0.jpg"_s, u"d/p1.jpg"_s,
                                   u"d/p1.jpg_view.jpg"_s, u"p10.jpg_view7.jpg"_s, u"p11.jpg_view1.png"_s})
            QVERIFY(test::writeFile(cut + u"/"_s + name, "x"));
        // In the order of the inputs; an input with no views has an empty list, a view of no
        // input is left out.
        QCOMPARE(PanoramaViewAlignment::cutViewsByPanorama(cut, {u"p10.jpg"_s, u"d/p1.jpg"_s, u"d/p2.jpg"_s, u"d/p3.jpg"_s}),
                 QList<QStringList>({{u"p10.jpg_view7.jpg"_s}, {u"d/p1.jpg_view0.jpg"_s, u"d/p1.jpg_view4.jpg"_s},
                                     {u"d/p2.jpg_view0.jpg"_s}, {}}));
        // The input's extension stays within the name, which keeps pano.jpg and pano.png apart,
        // and .jpg is added whatever the input was. cutViewBase takes only the last part off, so
        // other dots in the name do no harm.
        QCOMPARE(PanoramaViewAlignment::cutViewName(u"d/p1.png"_s, 3), u"d/p1.png_view3.jpg"_s);
        QCOMPARE(PanoramaViewAlignment::cutViewName(u"pano.v2.jpg"_s, 0), u"pano.v2.jpg_view0.jpg"_s);
        QCOMPARE(PanoramaViewAlignment::cutViewBase(u"pano.v2.jpg_view0.jpg"_s), u"pano.v2.jpg"_s);
        const QString rig = profile.path(u"rig"_s);
        // Views are grouped by what follows the cam prefix, and the frames come out sorted though
        // f2 is written first. pano_camera1/cam0_f1.jpg is left out because its two camera numbers
        // disagree, so f1 has one view.
        for (const QString name : {u"pano_camera1/cam1_f2.jpg"_s, u"pano_camera0/cam0_f2.jpg"_s,
                                   u"pano_camera0/cam0_f1.jpg"_s, u"pano_camera1/cam0_f1.jpg"_s, u"other/x.jpg"_s})
            QVERIFY(test::writeFile(rig + u"/"_s + name, "x"));
        QCOMPARE(PanoramaViewAlignment::rigViewsByFrame(rig),
                 QList<QStringList>({{u"pano_camera0/cam0_f1.jpg"_s}, {u"pano_camera0/cam0_f2.jpg"_s, u"pano_camera1/cam1_f2.jpg"_s}}));
    }

    // Every input keeps views of its own, named so that COLMAP's pair list reads each name whole,
    // and every view leads back to its input. Inputs that would still share names are found.
    void cutViewNames_data()
    {
        QTest::addColumn<QStringList>("panoramas");
        QTest::addColumn<QStringList>("firstViews");  // per panorama: the name of its view 0
        QTest::addColumn<QStringList>("shared");
        QTest::addRow("same stem, other extension")
            << QStringList{u"d/pano_02.jpg"_s, u"d/pano_02.png"_s}
            << QStringList{u"d/pano_02.jpg_view0.jpg"_s, u"d/pano_02.png_view0.jpg"_s} << QStringList();
        // The folder's part of the path is rewritten as well, since the pair list holds the whole
        // relative name.
        QTest::addRow("spaces in the name and its folder")
            << QStringList{u"my set/room 00.jpg"_s, u"my set/room 01.jpg"_s}
            << QStringList{u"my_set/room_00.jpg_view0.jpg"_s, u"my_set/room_01.jpg_view0.jpg"_s} << QStringList();
        // Whitespace other than the plain space is replaced in the same way. Each such character
        // becomes one underscore.
        QTest::addRow("tab and no-break space")
            << QStringList{u"a\tb.jpg"_s, u"c\u00a0d.jpg"_s}
            << QStringList{u"a_b.jpg_view0.jpg"_s, u"c_d.jpg_view0.jpg"_s} << QStringList();
        // Only the first character of the whole relative name can start a comment line, so the #
        // after a folder stays.
        QTest::addRow("a leading # would make a comment line")
            << QStringList{u"#1.jpg"_s, u"x/#2.jpg"_s} << QStringList{u"_1.jpg_view0.jpg"_s, u"x/#2.jpg_view0.jpg"_s}
            << QStringList();
        // Rewriting can make two different inputs alike. Each entry of the result is one group of
        // clashing inputs, joined by commas; c.jpg clashes with none and isn't named.
        QTest::addRow("a space against an underscore shares the names")
            << QStringList{u"s/a b.jpg"_s, u"s/a_b.jpg"_s, u"s/c.jpg"_s}
            << QStringList{u"s/a_b.jpg_view0.jpg"_s, u"s/a_b.jpg_view0.jpg"_s, u"s/c.jpg_view0.jpg"_s}
            << QStringList{u"s/a b.jpg, s/a_b.jpg"_s};
        // Named as they are, a no-break space against a space reads as one name twice.
        QTest::addRow("a no-break space against a space is shown marked")
            << QStringList{u"s/a\u00A0b.jpg"_s, u"s/a b.jpg"_s}
            << QStringList{u"s/a_b.jpg_view0.jpg"_s, u"s/a_b.jpg_view0.jpg"_s}
            << QStringList{u"s/a b.jpg, s/a<U+00A0>b.jpg"_s};
        // Three inputs fall into one group. They are listed by character code, so the tab comes
        // first, then the plain space, then U+202F, whatever order they were given in. Only
        // whitespace that can't be told from a space is written as a code; letters and the joined
        // emoji are left alone.
        QTest::addRow("korean, japanese and emoji stay as they are beside a narrow space")
            << QStringList{u"写真/거실\u202F👨‍👩‍👧.jpg"_s, u"写真/거실 👨‍👩‍👧.jpg"_s, u"写真/거실\t👨‍👩‍👧.jpg"_s}
            << QStringList{u"写真/거실_👨‍👩‍👧.jpg_view0.jpg"_s, u"写真/거실_👨‍👩‍👧.jpg_view0.jpg"_s,
                           u"写真/거실_👨‍👩‍👧.jpg_view0.jpg"_s}
            << QStringList{u"写真/거실<U+0009>👨‍👩‍👧.jpg, 写真/거실 👨‍👩‍👧.jpg, 写真/거실<U+202F>👨‍👩‍👧.jpg"_s};
    }

    // Checks the names in three ways: against the table, back through the index to the input, and
    // through the pair list as it would be written. With two inputs of eight views that list has
    // 28 + 28 pairs within the panoramas and 64 between them, 120 lines in all.
    void cutViewNames()
    {
        QFETCH(QStringList, panoramas);
        QFETCH(QStringList, firstViews);
        QFETCH(QStringList, shared);
        QCOMPARE(PanoramaViewAlignment::sharedCutViewNames(panoramas), shared);
        const CutViewIndex index(panoramas);
        QList<QStringList> viewsByPanorama;
        for (qsizetype p = 0; p < panoramas.size(); ++p) {
            QCOMPARE(PanoramaViewAlignment::cutViewName(panoramas[p], 0), firstViews[p]);
            QStringList views;
            for (int k = 0; k < 8; ++k) {
                const QString view = PanoramaViewAlignment::cutViewName(panoramas[p], k);
                views << view;
                // Back to its own input wherever its name is its own.
                if (shared.isEmpty())
                    QCOMPARE(index.panoramaOf(view), panoramas[p]);
            }
            viewsByPanorama << views;
        }
        // Every line of the pair list is two names COLMAP finds whole: split at the first space,
        // no comment lines.
        const QList<QByteArray> lines = PanoramaViewAlignment::pairList(viewsByPanorama, 5).split('\n');
        QSet<QString> all;
        for (const QStringList &views : viewsByPanorama)
            all.unite(QSet<QString>(views.begin(), views.end()));
        for (const QByteArray &line : lines) {
            // The list ends with a newline, so split leaves an empty last element.
            if (line.isEmpty())
                continue;
            QVERIFY2(!line.startsWith('#'), line.constData());
            const QList<QByteArray> names = line.split(' ');
            // A space left in a name would give three parts or more. That both parts are known
            // names is checked next, since two parts alone could still be wrong halves.
            QCOMPARE(names.size(), 2);
            QVERIFY2(all.contains(QString::fromUtf8(names[0])) && all.contains(QString::fromUtf8(names[1])), line.constData());
        }
        if (shared.isEmpty())
            QCOMPARE(all.size(), panoramas.size() * 8);
    }

    // Views cut before names kept their panorama's extension, as an older project's model names
    // them: read as the one input with that stem, and as none where two inputs share it.
    void olderCutViewNames_data()
    {
        QTest::addColumn<QStringList>("panoramas");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("panorama");
        QTest::addRow("one input with the stem") << QStringList{u"d/pano_02.jpg"_s, u"d/pano_03.jpg"_s}
                                                 << u"d/pano_02_view3.jpg"_s << u"d/pano_02.jpg"_s;
        // Only the last extension is taken off to get the stem: pano.v2.jpg gives pano.v2, not
        // pano.
        QTest::addRow("a stem with dots") << QStringList{u"pano.v2.jpg"_s} << u"pano.v2_view0.jpg"_s << u"pano.v2.jpg"_s;
        QTest::addRow("spaces as they were") << QStringList{u"my set/room 00.jpg"_s} << u"my set/room 00_view7.jpg"_s
                                             << u"my set/room 00.jpg"_s;
        // Two inputs fit equally well, so the answer is empty rather than the first of them: a
        // wrong match would attach the view to another panorama.
        QTest::addRow("two inputs with the stem") << QStringList{u"d/pano_02.jpg"_s, u"d/pano_02.png"_s}
                                                  << u"d/pano_02_view3.jpg"_s << QString();
        // The folder belongs to the stem, so the same file name under another folder is no match.
        QTest::addRow("no input with the stem") << QStringList{u"d/pano_02.jpg"_s} << u"e/pano_02_view3.jpg"_s << QString();
        // The view can be read in two ways: as view 1 of a.jpg by today's naming, or by the older
        // one as view 1 of the input with the stem a.jpg, which is a.jpg.png. Today's reading has
        // to be tried first.
        QTest::addRow("today's name wins over an older reading")
            << QStringList{u"a.jpg"_s, u"a.jpg.png"_s} << u"a.jpg_view1.jpg"_s << u"a.jpg"_s;
        QTest::addRow("no cut view") << QStringList{u"d/pano_02.jpg"_s} << u"d/pano_02.jpg"_s << QString();
    }

    void olderCutViewNames()
    {
        QFETCH(QStringList, panoramas);
        QFETCH(QString, view);
        QFETCH(QString, panorama);
        QCOMPARE(PanoramaViewAlignment::panoramaOfCutView(view, panoramas), panorama);
    }

    // What a pair matching left in the database: a verified pair is enough; none fails with the
    // reason, telling names COLMAP did not know from views that did not match.
    void unmatchedPairs_data()
    {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QList<int>>("verifiedRows");  // rows of each pair geometry written; none: no table
        QTest::addColumn<QByteArray>("pairList");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("sceneReason");  // the user's reason where the pictures are the cause
        const QStringList views{u"a.jpg_view0.jpg"_s, u"a.jpg_view1.jpg"_s, u"b.jpg_view0.jpg"_s};
        const QByteArray list("a.jpg_view0.jpg a.jpg_view1.jpg\na.jpg_view0.jpg b.jpg_view0.jpg\n");
        // One geometry with rows above 0 is enough, though the other kept none. An empty text
        // means there is nothing to report.
        QTest::addRow("one verified pair") << views << QList<int>{0, 24} << list << QString() << QString();
        // Both reasons are filled: the images are in the database, so the names were read properly
        // and the pictures must be the cause. The technical text is for the log and the other for
        // the user.
        QTest::addRow("matched, none verified")
            << views << QList<int>{0, 0} << list
            << u"matched view pair: none of the 2 listed pairs (2 with both images in the database) kept matches that "
               "fit one geometry"_s
            << u"None of the 2 pairs of views cut from the panoramas could be matched: they show too little texture, "
               "or too little of the same scene. Panoramas taken closer together, with more texture in view, align "
               "better."_s;
        // Split at the spaces, the line gives names the database doesn't hold. The comment and the
        // empty line aren't counted, hence 1 listed pair. The user's reason stays empty, because
        // better pictures wouldn't help here.
        QTest::addRow("names split at a space")
            << QStringList{u"room 00_view0.jpg"_s, u"room 00_view1.jpg"_s} << QList<int>()
            << QByteArray("room 00_view0.jpg room 00_view1.jpg\n# a comment\n\n")
            << u"matched view pair: the database holds the images of none of the 1 listed pairs"_s << QString();
        QTest::addRow("no database") << QStringList() << QList<int>() << list
                                     << u"matched view pair: the database holds the images of none of the 2 listed pairs"_s
                                     << QString();
    }

    // Writes a small database with just the tables the check needs. An empty image list leaves out
    // the file itself, and empty rows leave out the geometry table, so both absences are tested as
    // well.
    void unmatchedPairs()
    {
        QFETCH(QStringList, images);
        QFETCH(QList<int>, verifiedRows);
        QFETCH(QByteArray, pairList);
        QFETCH(QString, missing);
        test::TestProfile profile;
        const QString database = profile.path(u"database.db"_s);
        if (!images.isEmpty()) {
            const QString connection = u"fixture"_s;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
                db.setDatabaseName(database);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(u"CREATE TABLE images (image_id INTEGER PRIMARY KEY, name TEXT UNIQUE)"_s));
                for (const QString &name : images)
                    QVERIFY(query.exec(u"INSERT INTO images (name) VALUES ('%1')"_s.arg(name)));
                if (!verifiedRows.isEmpty()) {
                    QVERIFY(query.exec(u"CREATE TABLE two_view_geometries (pair_id INTEGER PRIMARY KEY, rows INTEGER, "
                                       "cols INTEGER, data BLOB, config INTEGER)"_s));
                    // The pair ids are plain running numbers, not tied to the images' ids. Of
                    // these columns only rows varies between the test rows, and it holds the
                    // number of matches that were kept.
                    for (qsizetype i = 0; i < verifiedRows.size(); ++i)
                        QVERIFY(query.exec(u"INSERT INTO two_view_geometries VALUES (%1, %2, 2, NULL, 2)"_s.arg(i + 1).arg(verifiedRows[i])));
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }
        QFETCH(QString, sceneReason);
        SceneReason reason;
        QCOMPARE(PanoramaViewAlignment::unmatchedPairs(database, pairList, &reason), missing);
        QCOMPARE(reason.text(), sceneReason);
    }

    // A reason that names panoramas names the first three, and counts the rest; each form has
    // its own words in every language.
    void panoramaReasonsNameTheirInputs_data()
    {
        QTest::addColumn<QString>("kind");  // "left out": a partial success's note; "shared": a refusal
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("korean");
        QTest::addRow("two left out")
            << u"left out"_s << QStringList{u"s/p2.jpg"_s, u"s/p5.jpg"_s}
            << u"3 of 5 panoramas aligned; left out: s/p2.jpg, s/p5.jpg"_s
            << u"파노라마 5개 중 3개 정렬됨, 제외: s/p2.jpg, s/p5.jpg"_s;
        // At most three names are given and the rest counted: five names leave "and 2 more". The 8
        // comes from the five left out plus the three that the test sets as aligned.
        QTest::addRow("five left out: three named")
            << u"left out"_s << QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s}
            << u"3 of 8 panoramas aligned; left out: a.jpg, b.jpg, c.jpg and 2 more"_s
            << u"파노라마 8개 중 3개 정렬됨, 제외: a.jpg, b.jpg, c.jpg 외 2개"_s;
        QTest::addRow("one pair shares names")
            << u"shared"_s << QStringList{u"s/a b.jpg, s/a_b.jpg"_s}
            << u"Some panoramas differ in name only by spaces and \"_\", so their cut views would take the same names: "
               "s/a b.jpg, s/a_b.jpg. Rename one of each and align again."_s
            << u"이름이 공백과 \"_\"만 다른 파노라마가 있어 잘라낸 뷰의 이름이 같아집니다: s/a b.jpg, s/a_b.jpg. 각각 하나의 "
               "이름을 바꾼 뒤 다시 정렬하세요."_s;
        // The groups contain commas themselves, so they are separated by semicolons. What is
        // counted as more is groups, not single panoramas.
        QTest::addRow("four pairs share names: three named")
            << u"shared"_s << QStringList{u"a b.jpg, a_b.jpg"_s, u"c d.jpg, c_d.jpg"_s, u"e f.jpg, e_f.jpg"_s,
                                          u"g h.jpg, g_h.jpg"_s}
            << u"Some panoramas differ in name only by spaces and \"_\", so their cut views would take the same names: "
               "a b.jpg, a_b.jpg; c d.jpg, c_d.jpg; e f.jpg, e_f.jpg and 1 more. Rename one of each and align again."_s
            << u"이름이 공백과 \"_\"만 다른 파노라마가 있어 잘라낸 뷰의 이름이 같아집니다: a b.jpg, a_b.jpg; c d.jpg, c_d.jpg; "
               "e f.jpg, e_f.jpg 외 1건. 각각 하나의 이름을 바꾼 뒤 다시 정렬하세요."_s;
    }

    void panoramaReasonsNameTheirInputs()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(QString, english);
        QFETCH(QString, korean);
        SceneReason reason;
        if (kind == u"shared") {
            reason = PanoramaViewAlignment::sharedNamesReason(names);
        } else {
            PanoramaModelCheck check;
            // Three panoramas are aligned in each row, so the total is the number left out plus 3:
            // two names give "3 of 5".
            check.panoramas = int(names.size()) + 3;
            check.aligned = QStringList{u"x.jpg"_s, u"y.jpg"_s, u"z.jpg"_s};
            check.leftOut = names;
            reason = check.leftOutNote();
        }
        // words() stays English for the log, whatever the locale, while text() follows the locale
        // and so equals it only as long as English is set.
        QCOMPARE(reason.words(), english);
        QCOMPARE(reason.text(), english);
        // The locale belongs to the whole process. It is set back before the comparison and not
        // after, because a failing QCOMPARE returns at once and would leave Korean on for the
        // tests that follow.
        Translations::instance().setLocale(u"ko-KR"_s);
        const QString inKorean = reason.text();
        Translations::instance().setLocale(u"en-US"_s);
        QCOMPARE(inKorean, korean);
    }

    // The views of one panorama must meet at one centre, within 1 % of the scene's extent; a
    // panorama whose views do not is dropped, and too few panoramas left fail the run.
    void panoramaCheck_data()
    {
        QTest::addColumn<QList<QVector3D>>("farView");        // per panorama: offset of view 5
        QTest::addColumn<QList<int>>("onlyView");             // per panorama: -1 all views, else the one registered
        QTest::addColumn<QStringList>("aligned");
        QTest::addColumn<int>("disagreeing");
        QTest::addColumn<QStringList>("unregistered");
        QTest::addColumn<QString>("failure");                 // empty: enough aligned
        const QVector3D none;
        QTest::addRow("every panorama's views at one centre")
            << QList<QVector3D>{none, none, none} << QList<int>{-1, -1, -1}
            << QStringList{u"s/p1.jpg"_s, u"s/p2.jpg"_s, u"s/p3.jpg"_s} << 0 << QStringList() << QString();
        QTest::addRow("a view a little off stays within the tolerance")
            << QList<QVector3D>{none, QVector3D(0.05f, 0, 0), none} << QList<int>{-1, -1, -1}
            << QStringList{u"s/p1.jpg"_s, u"s/p2.jpg"_s, u"s/p3.jpg"_s} << 0 << QStringList() << QString();
        QTest::addRow("a view far off drops its panorama")
            << QList<QVector3D>{none, QVector3D(0, 1.0f, 0), none} << QList<int>{-1, -1, -1}
            << QStringList{u"s/p1.jpg"_s, u"s/p3.jpg"_s} << 1 << QStringList() << QString();
        // A single view agrees with itself trivially, so the panorama counts as unregistered and
        // not as aligned. Two of three are still enough, and there is no failure.
        QTest::addRow("one registered view is no evidence of a centre")
            << QList<QVector3D>{none, none, none} << QList<int>{-1, -1, 6}
            << QStringList{u"s/p1.jpg"_s, u"s/p2.jpg"_s} << 0 << QStringList{u"s/p3.jpg"_s} << QString();
        // Offsets of 2 and 0.5 both lie beyond the tolerance, which leaves one panorama where
        // three need at least two.
        QTest::addRow("too few left fail with the count")
            << QList<QVector3D>{QVector3D(2, 0, 0), none, QVector3D(0, 0, 0.5f)} << QList<int>{-1, -1, -1}
            << QStringList{u"s/p2.jpg"_s} << 2 << QStringList()
            << u"1 of 3 panoramas aligned; at least 2 must align for a model to train on. Panoramas taken closer "
               "together, with more texture in view, align better."_s;
    }

    void panoramaCheck()
    {
        QFETCH(QList<QVector3D>, farView);
        QFETCH(QList<int>, onlyView);
        QFETCH(QStringList, aligned);
        QFETCH(int, disagreeing);
        QFETCH(QStringList, unregistered);
        QFETCH(QString, failure);
        std::vector<test::CutPanorama> panoramas;
        for (int p = 0; p < 3; ++p) {
            // Centres at x = 0, 1 and 2. The map holds the offset of view 5; a zero offset leaves
            // the view at its panorama's centre.
            test::CutPanorama panorama{u"s/p%1.jpg"_s.arg(p + 1), QVector3D(float(p), 1, 0), {{5, farView[p]}}};
            if (onlyView[p] >= 0)
                panorama.registered = {onlyView[p]};
            panoramas.push_back(panorama);
        }
        const PanoramaModelCheck check =
            PanoramaModelCheck::run(test::cutViewModel(panoramas), test::inputNamesOf(panoramas), test::cutViewsOf(panoramas));
        QCOMPARE(check.panoramas, 3);
        QCOMPARE(check.views, 24);
        // Eight views for each complete panorama and one for each of the others. With one cut down
        // that is 2 * 8 + 1 = 17.
        QCOMPARE(check.registeredViews, onlyView.count(-1) * 8 + 3 - int(onlyView.count(-1)));
        // The bounds keep the table meaningful: the tolerance must lie above the 0.05 that is to
        // pass and below the 0.5 that is to fail.
        QVERIFY2(check.tolerance > 0.05 && check.tolerance < 0.5, qPrintable(QString::number(check.tolerance)));
        QCOMPARE(check.aligned, aligned);
        QCOMPARE(check.disagreeing.size(), disagreeing);
        for (const QString &line : check.disagreeing)
            QVERIFY2(line.contains(u" views up to "_s), qPrintable(line));
        QCOMPARE(check.unregistered, unregistered);
        // The left out panoramas are the inputs less the aligned ones, in input order, whether
        // they disagreed or weren't registered.
        QStringList leftOut = test::inputNamesOf(panoramas);
        for (const QString &name : aligned)
            leftOut.removeOne(name);
        QCOMPARE(check.leftOut, leftOut);
        QCOMPARE(check.enough(), failure.isEmpty());
        if (!failure.isEmpty()) {
            QCOMPARE(check.reason().words(), failure);
            // The user's reason says the same in the language of the screen; the log stays English.
            QCOMPARE(check.reason().text(), failure);
            // The text is fetched and the locale restored before anything is checked, so a failure
            // can't leave Korean set.
            Translations::instance().setLocale(u"ko-KR"_s);
            const QString korean = check.reason().text();
            Translations::instance().setLocale(u"en-US"_s);
            QVERIFY2(korean != failure && korean.contains(u"파노라마"_s), qPrintable(korean));
            QCOMPARE(check.reason().words(), failure);
        }
        // At least half, rounded up, must align, but no fewer than two where there are two or
        // more: 5 needs 3 and 8 needs 4, while 2 needs both. A single panorama needs itself.
        QCOMPARE(PanoramaModelCheck::needed(1), 1);
        QCOMPARE(PanoramaModelCheck::needed(2), 2);
        QCOMPARE(PanoramaModelCheck::needed(5), 3);
        QCOMPARE(PanoramaModelCheck::needed(8), 4);
    }

    // Level panoramas say where up is: views cut at known pitches from two panoramas of a model
    // tilted by 7° give that tilt, and the levelled model is upright. Panoramas tilted against
    // each other were not levelled, and say nothing.
    void panoramaLevel()
    {
        // A view of yaw a and pitch b (positive up) in an upright world whose y points down: its
        // rows are its right, down and forward axes.
        const auto viewRotation = [](double yaw, double pitch) {
            const double y = yaw * M_PI / 180, p = pitch * M_PI / 180;
            return std::array<std::array<double, 3>, 3>{{{std::cos(y), 0, -std::sin(y)},
                                                         {std::sin(p) * std::sin(y), std::cos(p), std::sin(p) * std::cos(y)},
                                                         {std::sin(y) * std::cos(p), -std::sin(p), std::cos(y) * std::cos(p)}}};
        };
        const auto tiltAboutX = [](double degrees) {
            const double t = degrees * M_PI / 180;
            return std::array<std::array<double, 3>, 3>{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
        };
        const auto times = [](const auto &a, const auto &b) {
            // The braces set the matrix to zero, which the += below depends on.
            std::array<std::array<double, 3>, 3> m{};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k)
                        m[i][j] += a[i][k] * b[k][j];
            return m;
        };
        const auto transposed = [](const auto &a) {
            std::array<std::array<double, 3>, 3> m{};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[i][j] = a[j][i];
            return m;
        };
        // Each panorama's views, their world turned by its own tilt: a view's world-to-camera
        // rotation V Tᵀ, made by turning an unturned view (rotated() turns R into R Qᵀ).
        const auto model = [&](double firstTilt, double secondTilt) {
            SparseModel made;
            quint32 id = 0;
            for (const auto &[name, tilt] : {std::pair{u"a"_s, firstTilt}, std::pair{u"b"_s, secondTilt}}) {
                for (const PanoramaRigViews::View &view : PanoramaRigViews::kViews) {
                    SparseModel one;
                    SparseModel::Image image;
                    image.id = ++id;
                    image.rotation = {1, 0, 0, 0};
                    image.name = PanoramaViewAlignment::cutViewName(name + u".jpg"_s, view.index);
                    one.images.push_back(image);
                    const auto r = times(viewRotation(view.yaw, view.pitch), transposed(tiltAboutX(tilt)));
                    // rotated() is the way to set a rotation without turning a matrix into a
                    // quaternion here: the image starts with the identity, so turning it by rᵀ
                    // gives I · (rᵀ)ᵀ = r.
                    made.images.push_back(one.rotated(transposed(r)).images.front());
                }
            }
            return made;
        };
        const SparseModel tilted = model(7, 7);
        // The second argument is how far in degrees the panoramas may differ from their common up
        // direction before the result no longer counts.
        const PanoramaLevel level = PanoramaLevel::of(tilted, 3.0);
        QVERIFY(level.found);
        QVERIFY2(std::fabs(level.tiltDegrees() - 7.0) < 1e-6, qPrintable(QString::number(level.tiltDegrees())));
        QVERIFY(level.spreadDegrees < 1e-6);
        // levelling() goes straight into rotated(), with no transposing. The wrong direction would
        // double the tilt to 14° and fail here.
        const PanoramaLevel after = PanoramaLevel::of(tilted.rotated(level.levelling()), 3.0);
        QVERIFY2(after.tiltDegrees() < 1e-6, qPrintable(QString::number(after.tiltDegrees())));
        QVERIFY(PanoramaLevel::of(model(0, 0), 3.0).tiltDegrees() < 1e-6);

        // The two tilts cancel to an average that looks level, so the spread is what gives them
        // away. It is measured from that average, 4° to each side and not 8° between them, and
        // exceeds the limit of 3.
        const PanoramaLevel unlevelled = PanoramaLevel::of(model(-4, 4), 3.0);
        QVERIFY(!unlevelled.found);
        QVERIFY2(std::fabs(unlevelled.spreadDegrees - 4.0) < 1e-6, qPrintable(QString::number(unlevelled.spreadDegrees)));
    }

    // A model without some of its images: what the others saw stays byte for byte, points only
    // the removed images held go, and 2D points that referred to them refer to none.
    void sparseModelWithout()
    {
        std::vector<test::CutPanorama> panoramas{{u"a.jpg"_s, QVector3D(0, 0, 0), {}, {0, 1}}, {u"b.jpg"_s, QVector3D(1, 0, 0), {}, {0, 1}}};
        SparseModel model = test::cutViewModel(panoramas);  // images 1..4; point i: images (i - 1) % 3 + 1 and the next
        // Leaves point 1 with images 1 and 2, point 2 with 2 and 3, and point 3 with 3 and 4.
        model.points.resize(3);
        // Image 2 sees point 2 (with image 3) at its first 2D point and point 1 (with image 1) at its second.
        QByteArray points2D(48, '\0');
        const double xy[2] = {3.5, 4.5};
        const quint64 two = 2, one = 1;
        std::memcpy(points2D.data(), xy, 16);
        std::memcpy(points2D.data() + 16, &two, 8);
        std::memcpy(points2D.data() + 24, xy, 16);
        std::memcpy(points2D.data() + 40, &one, 8);
        model.images[1].points2D = points2D;

        test::TestProfile profile;
        QVERIFY(model.write(profile.path(u"whole"_s)));
        const SparseModel read = SparseModel::read(profile.path(u"whole"_s));
        QCOMPARE(read.images.size(), size_t(4));
        // The 2D points are carried as raw bytes, so writing and reading must return them
        // unchanged.
        QCOMPARE(read.images[1].points2D, points2D);
        QCOMPARE(read.images[3].name, u"b.jpg_view1.jpg"_s);
        QCOMPARE(read.points.size(), size_t(3));
        QCOMPARE(read.cameras, model.cameras);

        // The predicate says which images go, not which stay.
        const SparseModel kept = read.without([](const SparseModel::Image &image) { return image.id == 1; });
        QCOMPARE(kept.images.size(), size_t(3));
        QCOMPARE(kept.images.front().id, quint32(2));
        QCOMPARE(kept.points.size(), size_t(2));  // point 1 lost image 1 and is seen once only
        QCOMPARE(kept.points.front().id, quint64(2));
        // Image 2 is now the first. Its reference to point 2 stays, while the one to the removed
        // point 1 becomes the mark for no point. The 2D point itself isn't taken out, so the
        // positions of the others don't shift.
        quint64 first, second;
        std::memcpy(&first, kept.images.front().points2D.constData() + 16, 8);
        std::memcpy(&second, kept.images.front().points2D.constData() + 40, 8);
        QCOMPARE(first, quint64(2));
        QCOMPARE(second, std::numeric_limits<quint64>::max());
        QVERIFY(kept.write(profile.path(u"kept"_s)));
        QCOMPARE(SparseModel::read(profile.path(u"kept"_s)).images.size(), size_t(3));

        // A damaged file is an error, never a model.
        QVERIFY(test::writeFile(profile.path(u"kept/points3D.bin"_s), QByteArray("\x05\0\0\0\0\0\0\0", 8)));
        QVERIFY_THROWS_EXCEPTION(ColmapModelError, SparseModel::read(profile.path(u"kept"_s)));
    }

    // The images' names alone, as the whole readers read them: from images.bin with the 2D points
    // skipped and no points3D.bin needed, or from images.txt; a damaged file is an error.
    void imageNamesAlone_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("reads");
        QTest::addRow("binary") << QString() << true;
        QTest::addRow("binary without points3D.bin") << u"no points"_s << true;
        QTest::addRow("text") << u"text"_s << true;
        QTest::addRow("binary cut inside a name") << u"cut in name"_s << false;
        QTest::addRow("binary cut inside 2D points") << u"cut in points"_s << false;
        QTest::addRow("binary with more images than it holds") << u"count"_s << false;
        QTest::addRow("binary 2D point count past the end") << u"points count"_s << false;
        QTest::addRow("a name that is not UTF-8") << u"not utf-8"_s << false;
        QTest::addRow("text line that is no image") << u"text no image"_s << false;
        QTest::addRow("no images file") << u"none"_s << false;
    }

    void imageNamesAlone()
    {
        QFETCH(QString, damage);
        QFETCH(bool, reads);
        SparseModel model = test::cutViewModel({{u"a.jpg"_s, QVector3D(0, 0, 0), {}, {0, 1, 2}}});
        // Spaces, a non-ASCII letter and a # inside the names: in images.txt the name is the rest
        // of its line and must not be cut at the first space.
        model.images[0].name = u"방 1/pano 1.jpg_view0.jpg"_s;
        model.images[1].name = u"b/#2.jpg_view1.jpg"_s;
        // 2D points on all but the last image, which has none.
        for (size_t i = 0; i + 1 < model.images.size(); ++i) {
            QByteArray points(qsizetype(kPoints2D) * 24, '\0');
            for (int k = 0; k < kPoints2D; ++k) {
                const double xy[2] = {double(k), double(i)};
                // Every seventh point refers to a 3D point id and the others to none. Only the
                // bytes matter here, as the reader of names skips them.
                const qint64 id = k % 7 == 0 ? qint64(k) : -1;
                std::memcpy(points.data() + k * 24, xy, 16);
                std::memcpy(points.data() + k * 24 + 16, &id, 8);
            }
            model.images[i].points2D = points;
        }
        test::TestProfile profile;
        const QString binary = profile.path(u"binary"_s);
        QVERIFY(model.write(binary));
        // The names that the full reader finds are the measure for the two lighter readers below.
        const SparseModel whole = SparseModel::read(binary);
        QStringList names;
        for (const auto &image : whole.images)
            names << image.name;
        QCOMPARE(names.size(), 3);

        QString folder = binary;
        QByteArray bytes = test::readFile(binary + u"/images.bin"_s);
        // The image count takes 8 bytes and the fixed part of a record 4 + 32 + 24 + 4 = 64, so
        // the first name starts at byte 72.
        const qsizetype firstName = 8 + 64;
        // These cases use a new folder without images.bin, so that the text file is the one to
        // read. For "none" it stays empty.
        if (damage == u"text" || damage == u"text no image" || damage == u"none") {
            folder = profile.path(u"text"_s);
            QVERIFY(QDir().mkpath(folder));
        }
        if (damage == u"no points") {
            QVERIFY(QFile::remove(binary + u"/points3D.bin"_s));
        } else if (damage == u"text") {
            QByteArray text = "# Image list with two lines of data per image:\n#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n";
            for (const auto &image : model.images) {
                text += QByteArray::number(image.id) + " 1 0 0 0 0.5 -1e-3 2 " + QByteArray::number(image.cameraId) + ' '
                        + image.name.toUtf8() + '\n';
                // Each image takes two lines in the text form. The last image has no 2D points,
                // but its empty second line still has to be written, or the pairs of lines would
                // go out of step.
                for (qsizetype at = 0; at < image.points2D.size(); at += 24)
                    text += QByteArray(at ? " " : "") + "1.5 2.5 -1";
                text += '\n';
            }
            QVERIFY(test::writeFile(folder + u"/images.txt"_s, text));
        } else if (damage == u"text no image") {
            // Eight numbers and then the name: the camera id is absent, so the line can't be read
            // as an image.
            QVERIFY(test::writeFile(folder + u"/images.txt"_s, "# a comment\n1 1 0 0 0 0 0 0 pano.jpg\n\n"));
        } else if (damage == u"cut in name") {
            // Leaves three bytes of the name, exactly its first letter in UTF-8, so the text so
            // far is valid and only the absent end byte shows the cut.
            bytes.truncate(firstName + 3);
        } else if (damage == u"cut in points") {
            // The last record takes 64 + 16 + 8 = 88 bytes, so 24004 - 88 = 23916 bytes go from
            // the second image's 24000. It still announces 1000 points with 84 bytes left, so
            // skipping them has to be checked against the end of the file.
            bytes.chop(24 * kPoints2D + 4);  // the last image's empty list, and into the one before
        } else if (damage == u"count") {
            // One more than the file holds: the reader comes to the end where a fourth record
            // should start.
            const quint64 count = 4;
            std::memcpy(bytes.data(), &count, 8);
        } else if (damage == u"points count") {
            // The point count comes right after the zero byte that ends the first name.
            const qsizetype at = bytes.indexOf('\0', firstName) + 1;
            // Chosen for overflow: 2^62 points of 24 bytes is a multiple of 2^64, so the size
            // wraps to 0 in 64 bits and would look like an empty list. The count must be checked
            // before it is multiplied.
            const quint64 count = quint64(1) << 62;
            std::memcpy(bytes.data() + at, &count, 8);
        } else if (damage == u"not utf-8") {
            // The byte 0xff doesn't occur in UTF-8, so the name is invalid from its first byte on.
            // Its length stays the same and nothing after it moves.
            bytes[firstName] = char(0xff);
        }
        // Written back only where a branch changed the bytes. The plain and the "no points" cases
        // keep the file as the model wrote it.
        if (folder == binary && bytes != test::readFile(binary + u"/images.bin"_s))
            QVERIFY(test::writeFile(binary + u"/images.bin"_s, bytes));

        if (!reads) {
            QVERIFY_THROWS_EXCEPTION(ColmapModelError, (void)SparseModel::readImageNames(folder));
            return;
        }
        // Same names in the same order as the full reader, from either file form. The viewer's
        // reader is held to the same result below.
        QCOMPARE(SparseModel::readImageNames(folder), names);
        QStringList viewerNames;
        for (const RegisteredCamera &camera : ViewerStartViews::readCameras(folder))
            viewerNames << camera.name;
        QCOMPARE(viewerNames, names);
    }

private:
    // Gives each filled image 24000 bytes of points to skip. The "cut in points" case leaves 84
    // bytes of them whatever the number is, so it needs at least 4 points to end inside the list.
    static constexpr int kPoints2D = 1000;
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// after the class because a class with Q_OBJECT that is defined in a .cpp file needs its generated
// code in the same file.
QTEST_GUILESS_MAIN(TstColmapCommands)
#include "tst_colmap_commands.moc"
