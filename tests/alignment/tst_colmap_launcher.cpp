// The Linux COLMAP launcher: what it hands COLMAP 3.8 for the command lines the studio writes, and
// how it refuses what 3.8 cannot do. COLMAP itself is replaced by the recording stand-in.

#include "test_profile.h"

#include "alignment/colmap_capabilities.h"
#include "core/json.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

class TstColmapLauncher : public QObject
{
    Q_OBJECT

private slots:
    void translates_data()
    {
        QTest::addColumn<QStringList>("studio");
        QTest::addColumn<QStringList>("colmap");
        QTest::addRow("extraction options and no GPU")
            << QStringList{u"feature_extractor"_s, u"--database_path"_s, u"/d b.db"_s, u"--FeatureExtraction.use_gpu"_s,
                           u"1"_s, u"--FeatureExtraction.max_image_size"_s, u"-1"_s,
                           u"--FeatureExtraction.num_threads"_s, u"4"_s, u"--ImageReader.camera_model"_s, u"OPENCV"_s}
            << QStringList{u"feature_extractor"_s, u"--database_path"_s, u"/d b.db"_s, u"--SiftExtraction.use_gpu"_s,
                           u"0"_s, u"--SiftExtraction.max_image_size"_s, u"1000000"_s,
                           u"--SiftExtraction.num_threads"_s, u"4"_s, u"--ImageReader.camera_model"_s, u"OPENCV"_s};
        QTest::addRow("matching options")
            << QStringList{u"exhaustive_matcher"_s, u"--FeatureMatching.use_gpu"_s, u"0"_s,
                           u"--FeatureMatching.guided_matching"_s, u"1"_s, u"--SiftMatching.max_ratio"_s, u"0.7"_s}
            << QStringList{u"exhaustive_matcher"_s, u"--SiftMatching.use_gpu"_s, u"0"_s,
                           u"--SiftMatching.guided_matching"_s, u"1"_s, u"--SiftMatching.max_ratio"_s, u"0.7"_s};
        QTest::addRow("sequential matcher without loop detection")
            << QStringList{u"sequential_matcher"_s, u"--SequentialMatching.loop_detection"_s, u"0"_s}
            << QStringList{u"sequential_matcher"_s, u"--SequentialMatching.loop_detection"_s, u"0"_s};
        QTest::addRow("mapper ratios")
            << QStringList{u"mapper"_s, u"--Mapper.ba_global_frames_ratio"_s, u"1.1"_s,
                           u"--Mapper.ba_global_ignore_redundant_points3D"_s, u"1"_s, u"--Mapper.min_num_matches"_s,
                           u"15"_s}
            << QStringList{u"mapper"_s, u"--Mapper.ba_global_images_ratio"_s, u"1.1"_s, u"--Mapper.min_num_matches"_s,
                           u"15"_s};
        QTest::addRow("global mapper runs the incremental mapper")
            << QStringList{u"global_mapper"_s, u"--GlobalMapper.min_num_matches"_s, u"20"_s}
            << QStringList{u"mapper"_s, u"--Mapper.min_num_matches"_s, u"20"_s};
        QTest::addRow("model aligner error")
            << QStringList{u"model_aligner"_s, u"--ref_is_gps"_s, u"1"_s, u"--alignment_max_error"_s, u"0.1"_s}
            << QStringList{u"model_aligner"_s, u"--ref_is_gps"_s, u"1"_s, u"--robust_alignment_max_error"_s, u"0.1"_s,
                           u"--robust_alignment"_s, u"1"_s};
    }

    void translates()
    {
        QFETCH(QStringList, studio);
        QFETCH(QStringList, colmap);
        TestProfile profile;
        const auto run = launch(profile, studio);
        QCOMPARE(run.exitCode, 0);
        const auto record = parseJson(readFile(profile.path(u"record.jsonl"_s)).trimmed());
        QVERIFY(record);
        QStringList recorded;
        for (const auto &arg : record->at("argv"))
            recorded << QString::fromStdString(arg.get<std::string>());
        QCOMPARE(recorded, colmap);
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("studio");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addRow("view graph calibrator") << QStringList{u"view_graph_calibrator"_s, u"--database_path"_s, u"/d"_s}
                                               << 3 << u"COLMAP 3.8 has no 'view_graph_calibrator' command"_s;
        QTest::addRow("rig configurator") << QStringList{u"rig_configurator"_s} << 3
                                          << u"COLMAP 3.8 has no 'rig_configurator' command"_s;
        QTest::addRow("rig verification")
            << QStringList{u"sequential_matcher"_s, u"--FeatureMatching.rig_verification"_s, u"1"_s} << 3
            << u"COLMAP 3.8 has no rig verification"_s;
        QTest::addRow("rig refinement") << QStringList{u"mapper"_s, u"--Mapper.ba_refine_sensor_from_rig"_s, u"0"_s}
                                        << 3 << u"COLMAP 3.8 has no camera rigs"_s;
        // No download was tried, so none is reported as failed.
        QTest::addRow("loop detection without a vocabulary")
            << QStringList{u"sequential_matcher"_s, u"--SequentialMatching.loop_detection"_s, u"1"_s} << 4
            << u"loop detection needs a vocabulary tree: none is installed"_s;
    }

    void refuses()
    {
        QFETCH(QStringList, studio);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        TestProfile profile;
        const auto run = launch(profile, studio);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.stderrText.contains(message), qPrintable(run.stderrText));
        QVERIFY(!run.stderrText.contains(u"Failed to download"_s));
        QVERIFY(!QFile::exists(profile.path(u"record.jsonl"_s)));  // COLMAP never ran
    }

    // "help" hands on COLMAP's own answer and adds what the launcher found missing, asking COLMAP
    // itself whether it knows the spherical camera model; the studio reads it all back.
    void helpReportsWhatIsMissing_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("vocabularyTree");
        QTest::addColumn<bool>("equirectangular");
        QTest::addRow("a COLMAP without the model, no vocabulary")
            << QByteArray(R"({"feature_extractor":[{"exit":1,"stderr":"Check failed: ExistsCameraModelWithName"}]})")
            << false << false;
        QTest::addRow("a COLMAP with the model and a vocabulary") << QByteArray("{}") << true << true;
    }

    void helpReportsWhatIsMissing()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, vocabularyTree);
        QFETCH(bool, equirectangular);
        TestProfile profile;
        QProcessEnvironment env;
        if (vocabularyTree) {
            QVERIFY(writeFile(profile.path(u"vocab.bin"_s), "tree"));
            env.insert(u"ZORV_COLMAP_VOCAB_TREE"_s, profile.path(u"vocab.bin"_s));
        }
        const auto run = launch(profile, {u"help"_s}, script, env);
        QCOMPARE(run.exitCode, 0);
        const ColmapCapabilities capabilities = ColmapCapabilities::parse(run.stdoutText);
        QVERIFY2(capabilities.answered, qPrintable(run.stdoutText));
        QVERIFY(capabilities.hasCommand(u"feature_extractor"_s));
        QCOMPARE(capabilities.hasCameraModel(u"EQUIRECTANGULAR"_s), equirectangular);
        QCOMPARE(capabilities.hasVocabularyTree(), vocabularyTree);
        QCOMPARE(run.stdoutText.contains(u"Missing camera models:\n  EQUIRECTANGULAR\n"_s), !equirectangular);
    }

    // Extraction with a camera model the installed COLMAP lacks stops with the launcher's words
    // after COLMAP was asked, before any image is read.
    void refusesMissingCameraModel()
    {
        TestProfile profile;
        const auto run = launch(profile,
                                {u"feature_extractor"_s, u"--database_path"_s, profile.path(u"d.db"_s),
                                 u"--ImageReader.camera_model"_s, u"EQUIRECTANGULAR"_s},
                                R"({"feature_extractor":[{"exit":1}]})");
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.stderrText.contains(u"the installed COLMAP has no 'EQUIRECTANGULAR' camera model"_s),
                 qPrintable(run.stderrText));
        const QList<QByteArray> calls = readFile(profile.path(u"record.jsonl"_s)).trimmed().split('\n');
        QCOMPARE(calls.size(), 1);  // the question only
        QVERIFY(!calls.front().contains(profile.path(u"d.db"_s).toUtf8()));
    }

    // COLMAP's window is for the user's display: "gui" runs without the offscreen platform the batch
    // commands get (also when the studio itself runs offscreen), keeps a platform the user chose, and
    // stops with the launcher's words when there is no display at all. A stand-in COLMAP says what
    // platform it was given.
    void guiGetsTheUsersDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("studioPlatform");  // "" = not set
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("colmapPlatform");  // what COLMAP got; "" = not set
        const QStringList gui{u"gui"_s, u"--import_path"_s, u"/p q/colmap/sparse/0"_s, u"--database_path"_s,
                              u"/p q/colmap/distorted/database.db"_s, u"--image_path"_s, u"/p q/colmap/images"_s};
        const QStringList batch{u"feature_extractor"_s, u"--database_path"_s, u"/d.db"_s};
        QTest::addRow("gui from a studio on the desktop") << gui << u""_s << u":42"_s << u""_s << 0 << u""_s;
        QTest::addRow("gui from a studio that runs offscreen") << gui << u"offscreen"_s << u":42"_s << u""_s << 0 << u""_s;
        QTest::addRow("gui keeps the platform the user chose") << gui << u"xcb"_s << u":42"_s << u""_s << 0 << u"xcb"_s;
        QTest::addRow("gui on a Wayland display alone") << gui << u""_s << u""_s << u"wayland-0"_s << 0 << u""_s;
        QTest::addRow("gui without any display") << gui << u"offscreen"_s << u""_s << u""_s << 5 << u"-"_s;
        QTest::addRow("batch commands stay offscreen") << batch << u""_s << u":42"_s << u""_s << 0 << u"offscreen"_s;
        QTest::addRow("batch commands stay offscreen under another platform")
            << batch << u"xcb"_s << u":42"_s << u""_s << 0 << u"offscreen"_s;
    }

    void guiGetsTheUsersDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, studioPlatform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(int, exitCode);
        QFETCH(QString, colmapPlatform);
        TestProfile profile;
        const QString seen = profile.path(u"seen.txt"_s);
        const QString colmap = profile.path(u"colmap"_s);
        QVERIFY(writeFile(colmap, QByteArrayLiteral("#!/bin/sh\n"
                                                    "{ echo \"platform=${QT_QPA_PLATFORM-}\"\n"
                                                    "  for a in \"$@\"; do echo \"arg=$a\"; done; } > \"$ZORV_SEEN\"\n")));
        QVERIFY(QFile::setPermissions(colmap, QFile::permissions(colmap) | QFileDevice::ExeOwner));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZORV_COLMAP_BIN"_s, colmap);
        env.insert(u"ZORV_SEEN"_s, seen);
        const auto set = [&env](const QString &name, const QString &value) {
            if (value.isEmpty())
                env.remove(name);
            else
                env.insert(name, value);
        };
        set(u"QT_QPA_PLATFORM"_s, studioPlatform);
        set(u"DISPLAY"_s, display);
        set(u"WAYLAND_DISPLAY"_s, wayland);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR")) + u"/colmap/colmap"_s, arguments);
        QVERIFY(process.waitForFinished(zorv::test::scaled(30000)));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), exitCode);
        if (exitCode != 0) {
            QVERIFY2(err.contains(u"colmap: COLMAP's window needs a display"_s), qPrintable(err));
            QVERIFY(!QFile::exists(seen));  // COLMAP never ran
            return;
        }
        const QStringList lines = QString::fromUtf8(readFile(seen)).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), qPrintable(err));
        QCOMPARE(lines.front(), u"platform="_s + colmapPlatform);
        QStringList passed;
        for (const QString &line : lines.mid(1))
            passed << line.mid(4);
        QCOMPARE(passed, arguments);  // the paths reach COLMAP unchanged
    }

private:
    struct Run {
        int exitCode = -1;
        QString stderrText;
        QString stdoutText;
    };

    static Run launch(const TestProfile &profile, const QStringList &arguments)
    {
        // Only the command line matters here: the stand-in writes no step outputs.
        return launch(profile, arguments, R"({"feature_extractor":[{"outputs":false}],"mapper":[{"outputs":false}],
                                             "model_aligner":[{"outputs":false}]})");
    }

    static Run launch(const TestProfile &profile, const QStringList &arguments, const QByteArray &scriptText,
                      const QProcessEnvironment &extra = {})
    {
        const QString tools = QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZORV_COLMAP_BIN"_s, tools + u"/colmap/recording_colmap.py"_s);
        env.insert(u"ZORV_COLMAP_RECORD"_s, profile.path(u"record.jsonl"_s));
        env.remove(u"ZORV_COLMAP_VOCAB_TREE"_s);
        const QString script = profile.path(u"script.json"_s);
        writeFile(script, scriptText);
        env.insert(u"ZORV_COLMAP_SCRIPT"_s, script);
        for (const QString &name : extra.keys())
            env.insert(name, extra.value(name));
        process.setProcessEnvironment(env);
        process.start(tools + u"/colmap/colmap"_s, arguments);
        if (!process.waitForFinished(zorv::test::scaled(30000)))
            return {};
        const QString err = QString::fromUtf8(process.readAllStandardError());
        return {process.exitCode(), err, QString::fromUtf8(process.readAllStandardOutput())};
    }
};

QTEST_GUILESS_MAIN(TstColmapLauncher)
#include "tst_colmap_launcher.moc"
