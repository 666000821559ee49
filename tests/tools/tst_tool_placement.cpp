// The local-run tool placement: after scripts/place-tools.sh the studio's own program lookup
// finds the COLMAP launcher, the cubemap converter and the magick front by the names the studio
// uses, a second run changes nothing, and a tool someone installed at one of the places stays.
// A tool the set-up installs that is missing fails the tests that need it under `make test`.
#include "test_profile.h"

#include "test_commands.h"
#include "core/platform_paths.h"
#include "system/tool_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

CommandResult placeTools(const QString &supportDir)
{
    const QString script = sourceDir() + u"/scripts/place-tools.sh"_s;
    const QStringList arguments{supportDir};
    return QCoro::waitFor(testCommands().runCommandWithOutput(script, arguments));
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

class TstToolPlacement : public QObject
{
    Q_OBJECT

private slots:
    void studioFindsThePlacedTools_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("source");
        QTest::addRow("COLMAP by its Windows name") << u"colmap.bat"_s << u"colmap/colmap"_s;
        QTest::addRow("cubemap converter by its Windows name") << u"pano_cubemap.exe"_s << u"cubemap/pano_cubemap"_s;
        QTest::addRow("magick front") << u"magick"_s << u"magick/magick"_s;
    }

    void studioFindsThePlacedTools()
    {
        QFETCH(QString, program);
        QFETCH(QString, source);
        TestProfile profile;
        const QString support = PlatformPaths::applicationSupport();
        for (int run = 0; run < 2; ++run) {
            const CommandResult result = placeTools(support);
            QVERIFY2(result.success(), qPrintable(result.stderrText));
        }
        const QString resolved = ToolPaths::resolveProgram(program);
        QVERIFY2(resolved.startsWith(ToolPaths::toolsFolder() + u'/'), qPrintable(resolved));
        QCOMPARE(canonical(resolved), canonical(sourceDir() + u"/tools/"_s + source));
    }

    void installedToolIsLeftAlone()
    {
        TestProfile profile;
        const QString support = PlatformPaths::applicationSupport();
        const QString own = support + u"/bin/magick"_s;
        QVERIFY(writeFile(own, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(own, QFile::permissions(own) | QFile::ExeOwner));
        const CommandResult result = placeTools(support);
        QVERIFY2(result.success(), qPrintable(result.stderrText));
        QVERIFY(!QFileInfo(own).isSymLink());
        QCOMPARE(readFile(own), QByteArray("#!/bin/sh\nexit 0\n"));
        // The other places were still filled.
        QVERIFY(QFileInfo(support + u"/bin/colmap/colmap"_s).isSymLink());
    }

    // The real-COLMAP tests on a PATH without COLMAP: as scripts/run-tests.sh runs them (the flag
    // set) they fail and name it; run by hand they skip.
    void missingColmapFailsUnderMakeTest_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("fails");
        QTest::addRow("make test sets the flag") << u"1"_s << true;
        QTest::addRow("by hand, no flag") << QString() << false;
        QTest::addRow("flag turned off") << u"0"_s << false;
    }

    void missingColmapFailsUnderMakeTest()
    {
        QFETCH(QString, flag);
        QFETCH(bool, fails);
        const QString program = binaryDir() + u"/tests/bin/tst_colmap_real_alignment"_s;
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + u" is not built"_s));
        QTemporaryDir emptyPath;
        QVERIFY(emptyPath.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PATH"_s, emptyPath.path());
        environment.remove(u"ZORV_REQUIRE_TOOLS"_s);
        if (!flag.isNull())
            environment.insert(u"ZORV_REQUIRE_TOOLS"_s, flag);
        QProcess test;
        test.setProcessEnvironment(environment);
        test.setProcessChannelMode(QProcess::MergedChannels);
        test.start(program, QStringList());
        QVERIFY(test.waitForFinished(scaled(60000)));
        const QString output = QString::fromUtf8(test.readAll());
        QVERIFY2(output.contains(u"colmap is not installed"_s), qPrintable(output));
        QCOMPARE(test.exitStatus(), QProcess::NormalExit);
        if (fails) {
            QVERIFY2(test.exitCode() != 0 && output.contains(u"FAIL!"_s), qPrintable(output));
        } else {
            QVERIFY2(test.exitCode() == 0 && !output.contains(u"FAIL!"_s) && output.contains(u"SKIP"_s),
                     qPrintable(output));
        }
    }
};

QTEST_GUILESS_MAIN(TstToolPlacement)
#include "tst_tool_placement.moc"
