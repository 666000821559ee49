// The engine manifest: its file format, the entry-name rule shared with unpacking, and the
// removal of a previous engine by manifest or, without one, of the whole engine folder.
#include "test_profile.h"

#include "engine/engine_manifest.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// One call of the log sink, kept so that a test can compare the order, the text and the error flag
// of what the removal reported.
struct LogLine {
    QString text;
    bool error = false;
};

} // namespace

// Works on real files: init() gives the running row an empty tools folder, the helpers fill it,
// and the slots compare the result of EngineManifest with what is left on disk. The data rows hold
// the cases, so a new edge case usually needs just a new row.
class TstEngineManifest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _tools;
    QList<LogLine> _log;

    // The returned function writes into _log through this, so it must not be kept longer than the
    // test object. A test that checks lines relies on init() having emptied _log.
    EngineManifest::LogSink sink()
    {
        return [this](const QString &text, bool error) { _log << LogLine{text, error}; };
    }

    // QVERIFY inside a helper returns from the helper alone. A failed write is recorded as a
    // failure, but the calling test carries on with the file missing.
    void put(const QString &relative, const QByteArray &bytes = "x") const
    {
        QVERIFY(writeFile(_tools + QLatin1Char('/') + relative, bytes));
    }

    // Answers for files and folders alike, which is why the remaining and gone lists may mix both.
    bool exists(const QString &relative) const { return QFileInfo::exists(_tools + QLatin1Char('/') + relative); }

    // Takes raw bytes instead of a list of names, so that rows can supply broken JSON or entries
    // of the wrong type.
    void writeManifest(const QByteArray &text) const
    {
        QVERIFY(writeFile(_tools + QStringLiteral("/engine_files.json"), text));
    }

private slots:
    // Runs before each row. The row's tag becomes the folder name with spaces turned into
    // underscores, so "empty list" works in bin_empty_list; a test without rows has no tag and
    // works in bin_.
    void init()
    {
        QVERIFY(_dir.isValid());
        _tools = _dir.filePath(QStringLiteral("bin_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY(QDir().mkpath(_tools));
        _log.clear();
    }

    // Tags such as "manifest" can recur and tests without rows share one folder name, so the
    // folder must go before the next init(), whose mkpath would accept leftovers.
    void cleanup() { QDir(_tools).removeRecursively(); }

    void safeEntryName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // "-" when refused
        QTest::addRow("plain") << "gsplat/a.dll" << "gsplat/a.dll";
        QTest::addRow("backslashes") << "gsplat\\sub\\b.dll" << "gsplat/sub/b.dll";
        QTest::addRow("parent segment") << "../x.dll" << "-";
        // One step in and two steps up ends outside the tools folder, although the name starts
        // with an ordinary folder.
        QTest::addRow("inner parent segment") << "gsplat/../../x.dll" << "-";
        QTest::addRow("backslash parent segment") << "gsplat\\..\\..\\x.dll" << "-";
        QTest::addRow("absolute") << "/etc/x" << "-";
        QTest::addRow("absolute backslash") << "\\x.dll" << "-";
        QTest::addRow("drive letter") << "C:/x.dll" << "-";
        QTest::addRow("drive letter backslash") << "c:\\x.dll" << "-";
        // A segment is refused when it is exactly two dots. "..a" and "b..dll" merely contain
        // them, so a plain search for ".." in the name would fail this row.
        QTest::addRow("dots in a name are fine") << "gsplat/..a/b..dll" << "gsplat/..a/b..dll";
        QTest::addRow("empty") << "" << "-";
    }

    void safeEntryName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // A refusal is an empty optional, shown here as "-", so one comparison covers both
        // outcomes. The empty name has to be refused too, not answered with an empty string.
        QCOMPARE(EngineManifest::safeEntryName(name).value_or(QStringLiteral("-")), expected);
    }

    void writeFormat()
    {
        QVERIFY(EngineManifest::write(_tools, QStringLiteral("1.2.0.3"),
                                      {QStringLiteral("DavaRezuvaEngine"), QStringLiteral("gsplat/a b.py")}));
        const QString text = QString::fromUtf8(readFile(_tools + QStringLiteral("/engine_files.json")));
        // Pins the key order, the compact form without spaces and the order of the files as passed
        // in. The time changes from run to run, so just its shape is checked: milliseconds and no
        // zone suffix.
        const QRegularExpression form(QStringLiteral(
            R"(^\{"engineVersion":"1\.2\.0\.3","writtenAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}","files":\["DavaRezuvaEngine","gsplat/a b\.py"\]\}$)"));
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
    }

    // The edge cases of a removal by manifest, in one folder each.
    void removeByManifest_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QStringList>("present");   // files placed before the removal
        QTest::addColumn<int>("count");             // -1: no usable manifest
        QTest::addColumn<QStringList>("remaining"); // files and folders that must still exist
        QTest::addColumn<QStringList>("gone");      // files and folders that must not

        QTest::addRow("kept tools stay, empty folders go")
            << QByteArray(R"({"files":["gsplat/a.dll","gsplat/sub/b.dll","ffmpeg.exe","colmap/colmap.bat"]})")
            << QStringList{"gsplat/a.dll", "gsplat/sub/b.dll", "ffmpeg.exe", "colmap/colmap.bat"} << 2
            << QStringList{"ffmpeg.exe", "colmap/colmap.bat"} << QStringList{"gsplat/sub", "gsplat"};
        // engine_version.json is not listed, so gsplat is not empty and stays, while the emptied
        // gsplat/sub goes.
        QTest::addRow("marker keeps the engine folder")
            << QByteArray(R"({"files":["gsplat/a.dll","gsplat/sub/b.dll"]})")
            << QStringList{"gsplat/a.dll", "gsplat/sub/b.dll", "gsplat/engine_version.json"} << 2
            << QStringList{"gsplat/engine_version.json"} << QStringList{"gsplat/sub", "gsplat/a.dll"};
        QTest::addRow("backslash entry")
            << QByteArray(R"({"files":["gsplat\\a.dll"]})") << QStringList{"gsplat/a.dll"} << 1 << QStringList{}
            << QStringList{"gsplat/a.dll"};
        // "gsplat/../keep.dll" would resolve to a file inside the tools folder, yet it is refused
        // as well: the rule looks at the segments, not at where the path ends up.
        QTest::addRow("escaping entries are never deleted")
            << QByteArray(R"({"files":["/abs.dll","gsplat/../keep.dll","C:/drive.dll"]})")
            << QStringList{"keep.dll", "gsplat/other.dll"} << 0 << QStringList{"keep.dll", "gsplat/other.dll"}
            << QStringList{};
        // The count covers files really deleted, so a listed file that is missing adds nothing,
        // but its folder is still considered for pruning.
        QTest::addRow("file already gone, folder still pruned")
            << QByteArray(R"({"files":["gsplat/sub/gone.dll"]})") << QStringList{} << 0 << QStringList{}
            << QStringList{"gsplat/sub"};
        QTest::addRow("unlisted file keeps its folders")
            << QByteArray(R"({"files":["gsplat/sub/a.dll"]})") << QStringList{"gsplat/sub/a.dll", "gsplat/sub/user.log"}
            << 1 << QStringList{"gsplat/sub/user.log"} << QStringList{"gsplat/sub/a.dll"};
        // An empty list is a usable manifest and gives 0, unlike the next row, where a string in
        // place of the list gives -1.
        QTest::addRow("empty list") << QByteArray(R"({"files":[]})") << QStringList{"gsplat/a.dll"} << 0
                                    << QStringList{"gsplat/a.dll"} << QStringList{};
        QTest::addRow("files is not a list") << QByteArray(R"({"files":"gsplat/a.dll"})")
                                             << QStringList{"gsplat/a.dll"} << -1 << QStringList{"gsplat/a.dll"}
                                             << QStringList{};
        QTest::addRow("non-text entries skipped")
            << QByteArray(R"({"files":[3,null,"","gsplat/a.dll"]})") << QStringList{"gsplat/a.dll"} << 1
            << QStringList{} << QStringList{"gsplat/a.dll"};
    }

    void removeByManifest()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, present);
        QFETCH(int, count);
        QFETCH(QStringList, remaining);
        QFETCH(QStringList, gone);
        for (const QString &file : present)
            put(file);
        // Made for all rows, also those that place no file there; "file already gone, folder still
        // pruned" needs an existing folder to prune.
        QVERIFY(QDir().mkpath(_tools + QStringLiteral("/gsplat/sub")));
        writeManifest(manifest);

        QCOMPARE(EngineManifest::removeFilesFromManifest(_tools, sink()).value_or(-1), count);
        for (const QString &path : remaining)
            QVERIFY2(exists(path), qPrintable(path));
        for (const QString &path : gone)
            QVERIFY2(!exists(path), qPrintable(path));
        // Pruning climbs from a deleted file towards its parents and has to stop below the tools
        // folder.
        QVERIFY(QFileInfo(_tools).isDir());
        QVERIFY(QFileInfo::exists(_dir.path()));
    }

    void removePreviousEngine_data()
    {
        QTest::addColumn<QByteArray>("manifest");  // "-" for none
        QTest::addColumn<bool>("engineFolder");
        QTest::addColumn<bool>("folderRemains");
        QTest::addColumn<QStringList>("lines");   // log lines, in order (prefixes)
        QTest::addColumn<QList<bool>>("errors");

        // The folder remains because put() also places engine_version.json, which this manifest
        // does not list.
        QTest::addRow("manifest") << QByteArray(R"({"files":["gsplat/a.dll"]})") << true << true
                                  << QStringList{"Removed 1 file(s) from previous engine"} << QList<bool>{false};
        QTest::addRow("empty manifest keeps the folder")
            << QByteArray(R"({"files":[]})") << true << true
            << QStringList{"Removed 0 file(s) from previous engine"} << QList<bool>{false};
        QTest::addRow("no manifest removes the folder")
            << QByteArray("-") << true << false << QStringList{"No manifest; falling back to removing "}
            << QList<bool>{false};
        // The read error is reported first, flagged as an error, and then the removal goes on as
        // if there were no manifest.
        QTest::addRow("unreadable manifest removes the folder")
            << QByteArray("not json") << true << false
            << QStringList{"Failed to read engine manifest: ", "No manifest; falling back to removing "}
            << QList<bool>{true, false};
        QTest::addRow("nothing at all") << QByteArray("-") << false << false << QStringList{} << QList<bool>{};
    }

    void removePreviousEngine()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, engineFolder);
        QFETCH(bool, folderRemains);
        QFETCH(QStringList, lines);
        QFETCH(QList<bool>, errors);
        if (engineFolder) {
            put(QStringLiteral("gsplat/a.dll"));
            put(QStringLiteral("gsplat/engine_version.json"));
        }
        // Stands for another tool beside the engine; it must survive both the removal by manifest
        // and the removal of the whole folder.
        put(QStringLiteral("exiftool/exiftool"));
        if (manifest != "-")
            writeManifest(manifest);

        EngineManifest::removePreviousEngine(_tools, _tools + QStringLiteral("/gsplat"), sink());
        QCOMPARE(exists(QStringLiteral("gsplat")), folderRemains);
        QVERIFY(exists(QStringLiteral("exiftool/exiftool")));
        // Comes before the loop, since a failed comparison leaves the test and so keeps the
        // indexing of _log within range.
        QCOMPARE(_log.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(_log[i].text.startsWith(lines[i]), qPrintable(_log[i].text));
            QCOMPARE(_log[i].error, errors[i]);
        }
    }

    // A link inside the tools folder that leads out of it is never followed by the removal.
    void linksOutOfTheFolderAreNotFollowed()
    {
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("precious.dll")), "keep"));
        QVERIFY(QFile::link(outside.path(), _tools + QStringLiteral("/gsplat")));
        // The entry passes the name rule, being relative and without "..". Only the link shows
        // that the file lies elsewhere, so the expected count is 0.
        writeManifest(R"({"files":["gsplat/precious.dll"]})");
        QCOMPARE(EngineManifest::removeFilesFromManifest(_tools, sink()).value_or(-1), 0);
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("precious.dll"))));

        EngineManifest::removePreviousEngine(_tools, _tools + QStringLiteral("/gsplat"), sink());
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("precious.dll"))));
    }
};

QTEST_GUILESS_MAIN(TstEngineManifest)
#include "tst_engine_manifest.moc"
