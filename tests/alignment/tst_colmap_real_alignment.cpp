// A real alignment with the installed COLMAP through the tools folder's launcher: a textured scene
// rendered from known cameras is aligned by the standard pipeline, and the camera poses file must
// place the cameras where they were, up to a similarity transform.

#include "panorama_walk.h"
#include "test_commands.h"
#include "synthetic_scene.h"
#include "test_profile.h"
#include "required_tools.h"
#include "test_time.h"

#include "alignment/camera_poses_converter.h"
#include "alignment/colmap_preprocessing_service.h"
#include "alignment/panorama360_v2_preprocessing_service.h"
#include "alignment/panorama_view_alignment.h"
#include "core/json.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

class TstColmapRealAlignment : public QObject
{
    Q_OBJECT

private slots:
    void alignsRenderedScene()
    {
        ZORV_REQUIRE_TOOLS("colmap");
        TestProfile profile;
        QVERIFY(linkTools(profile));

        const SyntheticScene scene;
        const auto cameras = SyntheticScene::arc(12, 6.0, 2.2, 100.0);
        const QString w = profile.path(u"project/colmap"_s);
        QVERIFY(QDir().mkpath(w + u"/input/input1"_s));
        for (size_t i = 0; i < cameras.size(); ++i) {
            const QImage view = scene.render(cameras[i], 480, 360, /*focal=*/576.0);
            QVERIFY(view.save(w + u"/input/input1/view_%1.jpg"_s.arg(i, 2, 10, QChar(u'0')), "JPG", 95));
        }

        QStringList log;
        ColmapPreprocessingRequest request;
        request.workspace = w;
        request.log = [&log](const QString &line) { log << line; };
        request.step = [](ProcessingStep) {};
        request.useGpu = false;
        // Fewer features and neighbours than a real project: the scene is small and the run stays short.
        request.optionMap = Json::parse(R"({"feature_extractor":{"SiftExtraction.max_num_features":2048},
                                            "sequential_matcher":{"SequentialMatching.overlap":5}})");
        ColmapPreprocessingService service(testCommands());
        const bool ok = QCoro::waitFor(service.runColmapPreprocessing(request)).ok;
        QVERIFY2(ok, qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 25)).join(u'\n')));
        // No vocabulary tree is installed: matching went without loop detection, said once in
        // plain words, and nothing in the log reads as a failure.
        QCOMPARE(log.count(loopDetectionOffLine()), 1);
        QVERIFY(!log.contains(ColmapPreprocessingService::loopDetectionWarning()));
        for (const QString &line : log)
            QVERIFY2(!line.contains(u"❌"_s), qPrintable(line));
        QCOMPARE(QDir(w + u"/sparse"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"0"_s});
        QVERIFY(QFileInfo(w + u"/images/input1/view_00.jpg"_s).isFile());

        const auto poses = readJsonFile(profile.path(u"project/output/camera_poses.json"_s));
        QVERIFY(poses && poses->is_object());
        QVERIFY2(poses->size() >= 10, qPrintable(u"registered %1 of 12"_s.arg(poses->size())));

        // Same shape up to a similarity: every distance between two aligned cameras is the true
        // distance times one common scale.
        std::vector<std::pair<QVector3D, QVector3D>> pairs;  // (true centre, aligned centre)
        for (auto it = poses->begin(); it != poses->end(); ++it) {
            const int index = QString::fromStdString(it.key()).mid(12, 2).toInt();
            const auto &p = it.value()["position"];
            pairs.emplace_back(cameras[size_t(index)].centre,
                               QVector3D(p[0].get<float>(), p[1].get<float>(), p[2].get<float>()));
        }
        std::vector<double> ratios;
        for (size_t a = 0; a < pairs.size(); ++a) {
            for (size_t b = a + 1; b < pairs.size(); ++b)
                ratios.push_back(pairs[a].second.distanceToPoint(pairs[b].second)
                                 / pairs[a].first.distanceToPoint(pairs[b].first));
        }
        std::sort(ratios.begin(), ratios.end());
        const double scale = ratios[ratios.size() / 2];
        QVERIFY(scale > 0);
        for (const double ratio : ratios)
            QVERIFY2(std::fabs(ratio / scale - 1.0) < 0.03, qPrintable(u"ratio %1 against scale %2"_s.arg(ratio).arg(scale)));
    }

    // Equirectangular panoramas of a closed room through the 360 pipeline: where the installed
    // COLMAP has no spherical camera, eight overlapping views of each are aligned instead. What a
    // successful run promises of the model the steps after alignment read: at least three of the
    // five panoramas (half, rounded up) in it, each with its views around one centre, the centres
    // where the panoramas were taken up to a similarity; a panorama it left out is named in a
    // warning of the log. The mapper now and then leaves one out of this room. Whatever the
    // panoramas are named: COLMAP reads its list of view pairs as names split at spaces.
    void alignsRenderedPanoramas_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");  // a panorama's name, "%1" its two-digit number
        // How many following panoramas the views of each are matched with; 0: the pipeline's own (5).
        // The pair matching, most of the run, costs by its pairs, not by their features: the names
        // need only the next panorama's, half the pairs (396 of 780; all 40 views still register).
        QTest::addColumn<int>("window");
        QTest::addRow("plain names") << u"pano"_s << u"pano_%1.jpg"_s << 0;
        QTest::addRow("spaces in the names and their folder") << u"pano set"_s << u"room %1.jpg"_s << 1;
    }

    void alignsRenderedPanoramas()
    {
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        QFETCH(int, window);
        ZORV_REQUIRE_TOOLS("colmap");
        TestProfile profile;
        QVERIFY(linkTools(profile));

        const SyntheticScene scene(/*room=*/true);
        std::vector<QVector3D> centres;
        for (int i = 0; i < 5; ++i) {
            const double angle = (-60.0 + 30.0 * i) * M_PI / 180.0;
            centres.emplace_back(float(2.8 * std::sin(angle)), 1.5f, float(2.8 * std::cos(angle)));
        }
        const QString c = profile.path(u"project/colmap"_s);
        QVERIFY(QDir().mkpath(c + u"/input/"_s + folder));
        // Views of 256 px, a quarter of the panorama's width: overlapping views need no more.
        QStringList inputs;
        for (size_t i = 0; i < centres.size(); ++i) {
            inputs << folder + u"/"_s + pattern.arg(i, 2, 10, QChar(u'0'));
            const QImage panorama = scene.renderPanorama(centres[i], 1024, 512);
            QVERIFY(panorama.save(c + u"/input/"_s + inputs.back(), "JPG", 95));
        }

        QStringList log;
        const LineSink sink = [&log](const QString &line) { log << line; };
        Panorama360V2PreprocessingService service(testCommands());
        Json options = Json::parse(R"({"use_gpu":false,"feature_extractor":{"SiftExtraction.max_num_features":2048}})");
        if (window > 0)
            options["sequential_matcher"] = Json{{"SequentialMatching.overlap", window}};
        const JobOutcome outcome =
            QCoro::waitFor(service.runPreprocessing(options, {}, sink, [](ProcessingStep) {}, profile.path(u"project"_s)));
        const QString tail = log.mid(std::max<qsizetype>(0, log.size() - 25)).join(u'\n');
        QVERIFY2(outcome.ok, qPrintable(tail));
        QCOMPARE(log.count(PanoramaViewAlignment::cutViewLine()), 1);
        for (const QString &line : log)
            QVERIFY2(!line.contains(u"❌"_s), qPrintable(line));
        QCOMPARE(PanoramaViewAlignment::imagesIn(c + u"/images"_s).size(), 40);
        qInfo("%s", qPrintable(verifiedPairs(c)));

        // What the steps after alignment read: the model in sparse/0 and the camera poses file
        // made from it.
        QVERIFY(CameraPosesConverter().convert(c, sink));
        const auto poses = readJsonFile(profile.path(u"project/output/camera_poses.json"_s));
        QVERIFY(poses && poses->is_object());
        std::vector<std::vector<QVector3D>> faceCentres(centres.size());
        const CutViewIndex index(inputs);
        for (auto it = poses->begin(); it != poses->end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            const qsizetype input = inputs.indexOf(index.panoramaOf(name));
            QVERIFY2(input >= 0, qPrintable(name));
            const auto &p = it.value()["position"];
            faceCentres[size_t(input)].emplace_back(p[0].get<float>(), p[1].get<float>(), p[2].get<float>());
        }

        // Every panorama is in the model or named as left out, never both. Views of one panorama
        // share its centre: the median of its views' centres stands for the panorama.
        std::vector<size_t> kept;
        std::vector<std::pair<QVector3D, QVector3D>> pairs;  // (true centre, aligned centre)
        qsizetype views = 0;
        for (size_t i = 0; i < centres.size(); ++i) {
            const QString &name = inputs[qsizetype(i)];
            const auto &faces = faceCentres[i];
            const bool named = namedAsLeftOut(log, name);
            if (faces.empty()) {
                QVERIFY2(named, qPrintable(name + u" is not in the model and no warning names it\n"_s + tail));
                continue;
            }
            QVERIFY2(!named, qPrintable(name + u" is in the model and named as left out\n"_s + tail));
            // One view alone would not say where its panorama stood.
            QVERIFY2(faces.size() >= 2, qPrintable(u"%1: %2 view in the model"_s.arg(name).arg(faces.size())));
            QVector3D median;
            for (int axis = 0; axis < 3; ++axis) {
                std::vector<float> values;
                for (const QVector3D &p : faces)
                    values.push_back(p[axis]);
                std::sort(values.begin(), values.end());
                median[axis] = values[values.size() / 2];
            }
            kept.push_back(i);
            pairs.emplace_back(centres[i], median);
            views += qsizetype(faces.size());
        }
        // How the run went, in the test's output: how often the mapper leaves a panorama out shows there.
        for (const QString &line : log) {
            if (line.startsWith(u"📊"_s) || line.startsWith(u"⚠️"_s))
                qInfo("%s", qPrintable(line));
        }
        QVERIFY2(kept.size() >= 3, qPrintable(u"%1 of 5 panoramas in a successful model\n"_s.arg(kept.size()) + tail));
        QVERIFY2(log.contains(u"✅ %1 of 5 panoramas aligned (%2 views) in sparse/0"_s.arg(kept.size()).arg(views)),
                 qPrintable(tail));

        std::vector<double> ratios;
        for (size_t a = 0; a < pairs.size(); ++a) {
            for (size_t b = a + 1; b < pairs.size(); ++b)
                ratios.push_back(pairs[a].second.distanceToPoint(pairs[b].second)
                                 / pairs[a].first.distanceToPoint(pairs[b].first));
        }
        std::sort(ratios.begin(), ratios.end());
        const double scale = ratios[ratios.size() / 2];
        QVERIFY(scale > 0);
        for (const double ratio : ratios)
            QVERIFY2(std::fabs(ratio / scale - 1.0) < 0.03, qPrintable(u"ratio %1 against scale %2"_s.arg(ratio).arg(scale)));
        for (size_t k = 0; k < kept.size(); ++k) {
            // 1 % of the room's diagonal, 0.12 m; neighbouring panoramas stand 1.45 m apart.
            const auto &faces = faceCentres[kept[k]];
            const auto near = std::count_if(faces.begin(), faces.end(), [&](const QVector3D &p) {
                return p.distanceToPoint(pairs[k].second) < 0.01 * PanoramaWalk::extent() * scale;
            });
            QVERIFY2(near == qsizetype(faces.size()),
                     qPrintable(u"panorama %1: %2 of %3 views at its centre"_s.arg(kept[k]).arg(near).arg(faces.size())));
        }
    }

    // A walk of panoramas through a room with a plain floor and ceiling: views that look up or
    // down see large parts without a feature. The run ends either in a model whose every kept
    // panorama stands where it was taken (1 % of the room's extent), upright, or in a failure
    // that says how many panoramas aligned; never in a success on a wrong model.
    void panoramaWalkIsRightOrFailsHonestly()
    {
        ZORV_REQUIRE_TOOLS("colmap");
        TestProfile profile;
        QVERIFY(linkTools(profile));
        const PanoramaWalk walk;
        const QString c = profile.path(u"project/colmap"_s);
        // 1024 x 512: views of 256 px, small enough for the suite (the bench runs larger ones).
        QVERIFY(walk.render(c + u"/input"_s, 1024));

        QStringList log;
        const LineSink sink = [&log](const QString &line) { log << line; };
        Panorama360V2PreprocessingService service(testCommands());
        const Json options = Json::parse(R"({"use_gpu":false})");
        const JobOutcome outcome =
            QCoro::waitFor(service.runPreprocessing(options, {}, sink, [](ProcessingStep) {}, profile.path(u"project"_s)));
        const QString tail = log.mid(std::max<qsizetype>(0, log.size() - 25)).join(u'\n');
        const auto counts = std::find_if(log.begin(), log.end(), [](const QString &line) { return line.startsWith(u"📊 "_s); });
        QVERIFY2(counts != log.end(), qPrintable(tail));
        QVERIFY2(QRegularExpression(u"^📊 [0-9]+ of 40 views registered; [0-9] of 5 panoramas aligned"_s).match(*counts).hasMatch(),
                 qPrintable(*counts));
        if (!outcome.ok) {
            QVERIFY2(QRegularExpression(u"^[0-9] of 5 panoramas aligned; at least 3 must align"_s).match(outcome.userMessage).hasMatch(),
                     qPrintable(tail));
            QVERIFY(!log.contains(u"🎉 360 Panorama v2 Pre-processing completed!"_s));
            QVERIFY(!QFile::exists(c + u"/sparse/0/images.bin"_s));
            qWarning("the walk did not align: %s", qPrintable(outcome.userMessage));
            return;
        }
        const PanoramaAlignmentError error = measurePanoramaAlignment(c + u"/sparse/0"_s, walk.centres());
        QVERIFY2(error.problem.isEmpty(), qPrintable(error.problem));
        // A panorama left out of the model is named as such, one in it is not.
        for (int i = 0; i < int(walk.centres().size()); ++i) {
            const QString name = u"pano/"_s + PanoramaWalk::panoramaName(i) + u".jpg"_s;
            const bool inModel = std::find(error.inModel.begin(), error.inModel.end(), i) != error.inModel.end();
            QVERIFY2(inModel != namedAsLeftOut(log, name),
                     qPrintable(name + (inModel ? u" is in the model and named as left out\n"_s
                                                : u" is not in the model and no warning names it\n"_s) + tail));
        }
        QVERIFY2(error.kept >= 3, qPrintable(tail));
        QVERIFY2(error.worst <= 0.01 * PanoramaWalk::extent(),
                 qPrintable(u"a panorama %1 m from where it was taken\n"_s.arg(error.worst) + tail));
        QVERIFY2(error.upright < 2.0, qPrintable(u"%1° off upright"_s.arg(error.upright)));
    }

private:
    // "<verified> of <listed> view pairs verified": what the pair matching left for the mapper.
    static QString verifiedPairs(const QString &colmapFolder)
    {
        const qsizetype listed = readFile(colmapFolder + u"/image_lists/view_pairs.txt"_s).count('\n');
        qint64 verified = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"pairs"_s);
            db.setDatabaseName(colmapFolder + u"/database.db"_s);
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(u"SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0"_s) && query.next())
                    verified = query.value(0).toLongLong();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(u"pairs"_s);
        return u"%1 of %2 view pairs verified"_s.arg(verified).arg(listed);
    }

    // The profile's tools folder gets the real launcher and the real cubemap converter.
    static bool linkTools(const TestProfile &profile)
    {
        qunsetenv("ZORV_COLMAP_VOCAB_TREE");
        const QString tools = QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR"));
        const QString bin = profile.path(u"app_support/bin"_s);
        return QDir().mkpath(bin + u"/colmap"_s) && QFile::link(tools + u"/colmap/colmap"_s, bin + u"/colmap/colmap"_s)
               && QFile::link(tools + u"/cubemap/pano_cubemap"_s, bin + u"/pano_cubemap"_s);
    }
};

QTEST_GUILESS_MAIN(TstColmapRealAlignment)
#include "tst_colmap_real_alignment.moc"
