// A real alignment with the installed COLMAP through the tools folder's launcher: a textured scene
// rendered from known cameras is aligned by the standard pipeline, and the camera poses file must
// place the cameras where they were, up to a similarity transform.

#include "synthetic_scene.h"
#include "test_profile.h"

#include "alignment/colmap_preprocessing_service.h"
#include "core/json.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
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
        if (!QFile::exists(u"/usr/bin/colmap"_s))
            QSKIP("COLMAP is not installed");
        TestProfile profile;
        const QString tools = QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR"));
        const QString bin = profile.path(u"app_support/bin"_s);
        QVERIFY(QDir().mkpath(bin + u"/colmap"_s));
        QVERIFY(QFile::link(tools + u"/colmap/colmap"_s, bin + u"/colmap/colmap"_s));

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
        ColmapPreprocessingService service(CommandService::instance());
        const bool ok = QCoro::waitFor(service.runColmapPreprocessing(request)).ok;
        QVERIFY2(ok, qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 25)).join(u'\n')));
        // The launcher refused loop detection like a failed vocabulary download, and the
        // pipeline went on without it.
        QVERIFY(log.contains(ColmapPreprocessingService::loopDetectionWarning()));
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
};

QTEST_GUILESS_MAIN(TstColmapRealAlignment)
#include "tst_colmap_real_alignment.moc"
