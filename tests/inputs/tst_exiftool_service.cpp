/*
 * Checks what ExiftoolService writes into the argument file for exiftool and what it returns for
 * files whose properties are known beforehand. The tests that need media create a TestProfile,
 * make the files with ffmpeg, and block on each coroutine until its answer is there. The image and
 * failure tests end by looking for temporary folders left behind. The argument file itself is also
 * tested directly, without starting a tool, and one test puts a script in exiftool's place to see
 * how a batch is divided.
 */
#include "test_commands.h"
#include "inputs/exiftool_service.h"
#include "test_profile.h"
#include "required_tools.h"
#include "core/platform_paths.h"
#include "system/tool_paths.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>

using zorv::test::testCommands;

using namespace zorv;

// Metadata reads with the real exiftool over media that the real ffmpeg makes, both started
// through the runner with file names that a shell would mangle.
class TstExiftoolService : public QObject
{
    Q_OBJECT

    static CommandResult run(const QString &program, const QStringList &args)
    {
        // Blocks until the coroutine ends while the event loop keeps running. Program and
        // arguments stay separate, so no quoting is needed.
        return QCoro::waitFor(testCommands().runCommandWithOutput(program, args));
    }

    // Makes a single red picture from ffmpeg's built-in colour source, so no input file is needed.
    // The default width of 16 is the value that `namesReachTheToolsUnchanged` expects to read
    // back; change both together.
    static bool makeImage(const QString &path, const QString &size = QStringLiteral("16x8"))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const CommandResult r = run(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("color=c=red:s=") + size, QStringLiteral("-frames:v"),
                                     QStringLiteral("1"), path});
        // Both are asked for: a good exit code alone would not show that the file landed under
        // exactly this name.
        return r.success() && QFile::exists(path);
    }

    // Lists the folders that the service's runs left in the temporary directory. Tests call it
    // after their last read, when the list has to be empty.
    static QStringList leftoverFolders()
    {
        return QDir(PlatformPaths::temporary()).entryList({QStringLiteral("zorv_exiftool_*")}, QDir::Dirs);
    }

private slots:
    void initTestCase()
    {
        ZORV_REQUIRE_TOOLS("exiftool", "ffmpeg");
    }

    void argumentFileLayout()
    {
        const QString path = QStringLiteral("/data/한 글.jpg");
        // The file holds one argument per line: first the charset pair that declares file names as
        // UTF-8, then the options, then the paths. A blank inside a name therefore needs no
        // quotes. The escaped bytes are the UTF-8 form of the two Korean syllables.
        QCOMPARE(ExiftoolService::argumentFile({QStringLiteral("-json")}, {path}).value(),
                 QByteArray("-charset\nfilename=utf8\n-json\n/data/\xed\x95\x9c \xea\xb8\x80.jpg\n"));
        // Relative names become absolute, so "-o" as a file name cannot be an option.
        const QByteArray relative = ExiftoolService::argumentFile({}, {QStringLiteral("-o")}).value();
        QVERIFY(relative.endsWith(QDir::currentPath().toUtf8() + "/-o\n"));
        // A line break would end the argument: `a.jpg\n-execute` would become a file and a
        // separate `-execute`. The whole request is refused with no value, and options are held to
        // the same rule as names.
        QVERIFY(!ExiftoolService::argumentFile({}, {QStringLiteral("a.jpg\n-execute")}));
        QVERIFY(!ExiftoolService::argumentFile({}, {QStringLiteral("a.jpg\r")}));
        QVERIFY(!ExiftoolService::argumentFile({QStringLiteral("-json\n-w")}, {}));
    }

    void controlCharactersNeverReachTheArgumentFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("tab") << QStringLiteral("a\tb.jpg");
        QTest::addRow("escape") << QStringLiteral("a\x1b[31mb.jpg");
        QTest::addRow("start of heading") << QStringLiteral("a\x01b.jpg");
        // The literal is split because a hex escape takes as many hex digits as follow, and the
        // `b` is one of them.
        QTest::addRow("delete") << QStringLiteral("a\x7f" "b.jpg");
        QTest::addRow("C1 next line") << QStringView(u"a\u0085b.jpg").toString();
        // This separator is not a control character in Unicode's own classes, yet it is refused as
        // well.
        QTest::addRow("line separator") << QStringView(u"a\u2028-execute.jpg").toString();
    }

    // A crafted file name must not split into arguments of its own; the other files of the same
    // batch are still read.
    void controlCharactersNeverReachTheArgumentFile()
    {
        QFETCH(QString, name);
        QVERIFY(!ExiftoolService::argumentFile({}, {QStringLiteral("/data/") + name}));

        test::TestProfile profile;
        const QString good = profile.path(QStringLiteral("media/good.jpg"));
        QVERIFY(makeImage(good));
        const QString bad = profile.path(QStringLiteral("media/") + name);
        // The bad file is a copy of a picture that can be read, so an empty answer can only come
        // from its name.
        QVERIFY(QFile::copy(good, bad));
        QVERIFY(QCoro::waitFor(ExiftoolService::getImageExif(testCommands(), bad)).empty());
        // The refused name stands first, which shows that the batch goes on after it. One entry is
        // expected for two paths.
        const std::vector<Json> batch = QCoro::waitFor(ExiftoolService::getMetadataBatch(testCommands(), {bad, good}));
        QCOMPARE(batch.size(), std::size_t(1));
        QCOMPARE(toQt(batch.front().value("SourceFile", "")), good);
        QVERIFY(leftoverFolders().isEmpty());
    }

    void namesReachTheToolsUnchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("blanks") << QStringLiteral("two words.jpg");
        QTest::addRow("quotes") << QStringLiteral("it's \"q\".jpg");
        // Passed through a shell, this name would run `touch` and `id` and be cut at the blanks,
        // the ampersand and the semicolon.
        QTest::addRow("shell characters") << QStringLiteral("a&b;c|d $(touch x) `id`.jpg");
        QTest::addRow("korean") << QStringLiteral("사진 01.jpg");
        QTest::addRow("japanese") << QStringLiteral("写真.jpg");
        QTest::addRow("leading dash") << QStringLiteral("-o.jpg");
    }

    void namesReachTheToolsUnchanged()
    {
        QFETCH(QString, name);
        test::TestProfile profile;
        const QString path = profile.path(QStringLiteral("media/") + name);
        QVERIFY(makeImage(path));
        QVERIFY(!QFile::exists(profile.path(QStringLiteral("x"))));

        // This read gives plain keys such as `ImageWidth`.
        const Json exif = QCoro::waitFor(ExiftoolService::getImageExif(testCommands(), path));
        QCOMPARE(toQt(exif.value("SourceFile", "")), path);
        QCOMPARE(exif.value("ImageWidth", 0), 16);

        const Json grouped = QCoro::waitFor(ExiftoolService::getMetadata(testCommands(), path));
        QCOMPARE(toQt(grouped.value("SourceFile", "")), path);
        // Here the keys carry their groups in front, as in `File:System:FileName`, while
        // `SourceFile` stays bare.
        QCOMPARE(toQt(grouped.value("File:System:FileName", "")), name);

        const std::vector<Json> batch = QCoro::waitFor(ExiftoolService::getMetadataBatch(testCommands(), {path}));
        QCOMPARE(batch.size(), std::size_t(1));
        QCOMPARE(toQt(batch.front().value("SourceFile", "")), path);
        QVERIFY(leftoverFolders().isEmpty());
    }

    void failedReadsAnswerEmpty()
    {
        test::TestProfile profile;
        const QString missing = profile.path(QStringLiteral("missing.jpg"));
        // Failure is reported through the value: an empty object or list, or an empty optional for
        // the video. Callers get no reason with it.
        QVERIFY(QCoro::waitFor(ExiftoolService::getMetadata(testCommands(), missing)).empty());
        QVERIFY(QCoro::waitFor(ExiftoolService::getImageExif(testCommands(), missing)).empty());
        // No paths at all is a valid request with an empty answer.
        QVERIFY(QCoro::waitFor(ExiftoolService::getMetadataBatch(testCommands(), {})).empty());
        // Refused for the line break in the name, not for the file being absent.
        QVERIFY(QCoro::waitFor(ExiftoolService::getImageExif(testCommands(), QStringLiteral("x\n-w"))).empty());
        QVERIFY(!QCoro::waitFor(ExiftoolService::updateVideoResolution(testCommands(), missing)));
        QVERIFY(leftoverFolders().isEmpty());
    }

    void batchesOfForty()
    {
        test::TestProfile profile;
        // A recording exiftool in the tools folder: logs each run's file count, fails the run that
        // holds the marked file, and hands the rest to the real one.
        const QString realTool = ToolPaths::resolveProgram(QStringLiteral("exiftool"));
        const QString log = profile.path(QStringLiteral("runs.txt"));
        // The real program's path has to be resolved before the script takes this name. In the
        // other order the script could be handed its own path and start itself again.
        const QString fake = ToolPaths::toolsFolder() + QStringLiteral("/exiftool");
        // `$2` is the argument file. Counting lines that begin with a slash counts the absolute
        // paths and leaves out the options. Both placeholders are filled in one `arg` call, so a
        // percent sign in the first path cannot be taken for the second placeholder.
        QVERIFY(test::writeFile(fake, QStringLiteral("#!/bin/sh\n"
                                                     "n=$(grep -c '^/' \"$2\")\n"
                                                     "echo \"$n\" >> '%1'\n"
                                                     "if grep -q 'fail-chunk' \"$2\"; then exit 1; fi\n"
                                                     "exec '%2' \"$@\"\n")
                                          .arg(log, realTool)
                                          .toUtf8()));
        // Without the execute bit the script could not be started.
        QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);

        // Only this picture is made by ffmpeg; the others are copies, which saves 84 runs.
        const QString first = profile.path(QStringLiteral("media/img_000.jpg"));
        QVERIFY(makeImage(first));
        QStringList paths;
        // 85 paths make groups of 40, 40 and 5. Index 50 lies in the second group, which covers 40
        // to 79, so the failure falls between two groups that work.
        for (int i = 0; i < 85; ++i) {
            const QString name = i == 50 ? QStringLiteral("fail-chunk.jpg") : QStringLiteral("img_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            const QString path = profile.path(QStringLiteral("media/") + name);
            // Index 0 is the picture made above, and `QFile::copy` does not overwrite an existing
            // file.
            if (i > 0)
                QVERIFY(QFile::copy(first, path));
            paths << path;
        }
        const std::vector<Json> entries = QCoro::waitFor(ExiftoolService::getMetadataBatch(testCommands(), paths));
        // The third line shows that the run after the failed one still took place, and that the
        // failed one was not repeated.
        QCOMPARE(test::readFile(log), QByteArray("40\n40\n5\n"));
        // The failing group loses all of its 40 entries, not just the marked file: 85 - 40 = 45.
        // The first and last entries also show that the order of the paths is kept across the gap.
        QCOMPARE(entries.size(), std::size_t(45));
        QCOMPARE(toQt(entries.front().value("SourceFile", "")), paths.first());
        QCOMPARE(toQt(entries.back().value("SourceFile", "")), paths.last());
        QVERIFY(leftoverFolders().isEmpty());
    }

    void videoResolution_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("encode");
        // Empty for a clip that is used as encoded; otherwise the extra arguments of a second
        // ffmpeg run.
        QTest::addColumn<QStringList>("remux");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fps");
        const QStringList lavfi{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i")};
        // 30000/1001 is about 29.97 and is expected as 30. Cutting off the fraction would give 29.
        QTest::addRow("avi at 29.97 fps") << QStringLiteral("clip.avi")
                                          << (lavfi + QStringList{QStringLiteral("testsrc=size=64x32:rate=30000/1001"), QStringLiteral("-c:v"), QStringLiteral("mjpeg")})
                                          << QStringList() << 64 << 32 << 30;
        QTest::addRow("avi at 23.976 fps") << QStringLiteral("film.avi")
                                           << (lavfi + QStringList{QStringLiteral("testsrc=size=64x32:rate=24000/1001"), QStringLiteral("-c:v"), QStringLiteral("mjpeg")})
                                           << QStringList() << 64 << 32 << 24;
        // The pictures are stored as 64x32, and the quarter turn in the metadata makes them 32x64
        // on screen. The rate must not be touched by the swap.
        QTest::addRow("rotated mp4 swaps and keeps its rate")
            << QStringLiteral("회전 clip.mp4")
            << (lavfi + QStringList{QStringLiteral("testsrc=size=64x32:rate=25"), QStringLiteral("-c:v"), QStringLiteral("mpeg4")})
            << QStringList{QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")} << 32 << 64 << 25;
        QTest::addRow("mp4 at 60 fps") << QStringLiteral("fast.mp4")
                                       << (lavfi + QStringList{QStringLiteral("testsrc=size=64x32:rate=60"), QStringLiteral("-c:v"), QStringLiteral("mpeg4")})
                                       << QStringList() << 64 << 32 << 60;
        // The same rate as in `film.avi`, but read from another container: 24000/1001 is about
        // 23.976 and counts as 24.
        QTest::addRow("mov at 23.976 fps") << QStringLiteral("film.mov")
                                           << (lavfi + QStringList{QStringLiteral("testsrc=size=64x32:rate=24000/1001"), QStringLiteral("-c:v"), QStringLiteral("mpeg4")})
                                           << QStringList() << 64 << 32 << 24;
    }

    void videoResolution()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, encode);
        QFETCH(QStringList, remux);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, fps);
        test::TestProfile profile;
        const QString plain = profile.path(QStringLiteral("plain_") + name);
        // The duration stands after the input and before the output name, so it limits the output
        // to 0.3 seconds.
        QVERIFY(run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + encode
                                                  + QStringList{QStringLiteral("-t"), QStringLiteral("0.3"), plain})
                    .success());
        QString path = plain;
        // The rotation is added in a run of its own that copies the stream without encoding it
        // again. ffmpeg cannot write to the file it reads, hence the `plain_` prefix on the first
        // one.
        if (!remux.isEmpty()) {
            path = profile.path(name);
            QVERIFY(run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-i"), plain, QStringLiteral("-c"),
                                                              QStringLiteral("copy")}
                                                      + remux + QStringList{path})
                        .success());
        }
        const std::optional<VideoResolution> video = QCoro::waitFor(ExiftoolService::updateVideoResolution(testCommands(), path));
        // Has to come before the reads below: it leaves the test when there is no value to look
        // into.
        QVERIFY(video);
        QCOMPARE(video->videoWidth, width);
        QCOMPARE(video->videoHeight, height);
        QCOMPARE(video->maxFps, fps);
        // The key is looked up exactly as it is spelled here. An absent key would turn into 0 and
        // fail the comparison.
        QCOMPARE(video->toVariantMap().value(QStringLiteral("videoHeigt")).toInt(), height);
    }
};

// Provides a core application without a display; waiting for the tools needs its event loop.
QTEST_GUILESS_MAIN(TstExiftoolService)
#include "tst_exiftool_service.moc"
