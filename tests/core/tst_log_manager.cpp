/*
 * Drives the shared LogManager through session files, retention, error reports, folder operations
 * and the folding of text to one line, then compares the resulting files byte for byte or line by
 * line. Tests that touch the disk follow one order: create a TestProfile, set _now, fetch the log
 * through manager(), then call initialize(), which opens the session file named after that moment.
 * Moving _now afterwards changes the stamps of later entries. Since the log is a singleton,
 * cleanup() has to undo the clock and application information between tests.
 */
#include "core/log_manager.h"
#include "test_profile.h"

#include <QDir>
#include <QTest>

using namespace zorv;

namespace {

// Text must match the pattern down to the milliseconds; otherwise fromString gives an invalid
// QDateTime, and the file names and stamps built from it would be meaningless.
QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// The session log with a fixed clock in a throw-away documents folder.
class TstLogManager : public QObject
{
    Q_OBJECT

    QDateTime _now;

    // The clock reads _now at each call instead of holding a copy, so a test moves time by
    // assigning _now alone. _now must be set before initialize(), which takes the file name from
    // it.
    LogManager &manager()
    {
        LogManager &log = LogManager::instance();
        log.setClock([this] { return _now; });
        return log;
    }

    QString logsDir(const test::TestProfile &profile) const { return profile.path(QStringLiteral("documents/logs")); }

private slots:
    // Qt Test runs this after every test function and data row, also when a check failed and
    // returned early. The installed clock captures this object, which the singleton may outlive,
    // so it must not stay behind.
    void cleanup()
    {
        LogManager::instance().setClock({});
        LogManager::instance().setAppInfo(std::nullopt);
    }

    void sessionFileHeaderAndLines()
    {
        test::TestProfile profile;
        _now = at(QStringLiteral("2024-05-01 14:03:07.045"));
        LogManager &log = manager();
        // Set before initialize(), because the header is written there and takes its App Name to
        // Build Number lines from this.
        log.setAppInfo(LogManager::AppInfo{QStringLiteral("zorv_studio"), QStringLiteral("vux.zorv_studio"),
                                           QStringLiteral("1.6.1"), QStringLiteral("52")});
        log.initialize();
        const QString file = logsDir(profile) + QStringLiteral("/20240501_140307_log.txt");
        QCOMPARE(log.currentSessionFile(), file);

        _now = at(QStringLiteral("2024-05-01 14:03:08.200"));
        log.info(QStringLiteral("plain"));
        // The line break is written as it is, so this entry fills two lines of the file and the
        // error after it lands at index 14, not 13.
        log.warning(QStringLiteral("two\nlines"));
        log.error(QStringLiteral("bad"));

        const QStringList lines = QString::fromUtf8(test::readFile(file)).split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), QString(60, QLatin1Char('=')));
        QCOMPARE(lines.at(1), QStringLiteral("Log file created: 2024-05-01 14:03:07.045"));
        QCOMPARE(lines.at(2), QStringLiteral("App Name: zorv_studio"));
        QCOMPARE(lines.at(3), QStringLiteral("Package Name: vux.zorv_studio"));
        QCOMPARE(lines.at(4), QStringLiteral("Version: 1.6.1"));
        QCOMPARE(lines.at(5), QStringLiteral("Build Number: 52"));
        QCOMPARE(lines.at(6), QStringLiteral("Platform: ") + LogManager::platformName());
        QVERIFY(lines.at(7).startsWith(QStringLiteral("Platform Version: ")));
        QCOMPARE(lines.at(8), QString(60, QLatin1Char('=')));
        QCOMPARE(lines.at(9), QString());
        // The start line carries a bare [INFO], while later entries pad the level to the seven
        // characters of WARNING.
        QCOMPARE(lines.at(10), QStringLiteral("[2024-05-01 14:03:07.045] [INFO] Log session started."));
        QCOMPARE(lines.at(11), QStringLiteral("[2024-05-01 14:03:08.200] [INFO   ] plain"));
        QCOMPARE(lines.at(12), QStringLiteral("[2024-05-01 14:03:08.200] [WARNING] two"));
        QCOMPARE(lines.at(13), QStringLiteral("lines"));
        QCOMPARE(lines.at(14), QStringLiteral("[2024-05-01 14:03:08.200] [ERROR  ] bad"));
        // The file ends in a newline, so split() yields one last empty piece: 15 written lines
        // give 16 entries.
        QCOMPARE(lines.at(15), QString());
        QCOMPARE(lines.size(), 16);
        QVERIFY(!test::readFile(file).contains('\r'));
    }

    // File names stop at whole seconds, so .100 and .900 both lead to the same file. The second
    // initialize() must append without a new header or start line, and must keep what the first
    // run wrote.
    void secondStartInTheSameSecondSharesTheFile()
    {
        test::TestProfile profile;
        _now = at(QStringLiteral("2024-05-01 09:00:00.100"));
        LogManager &log = manager();
        log.initialize();
        log.info(QStringLiteral("first run"));
        _now = at(QStringLiteral("2024-05-01 09:00:00.900"));
        log.initialize();
        log.info(QStringLiteral("second run"));
        const QString text = QString::fromUtf8(test::readFile(log.currentSessionFile()));
        QCOMPARE(text.count(QStringLiteral("Log file created")), 1);
        QCOMPARE(text.count(QStringLiteral("Log session started.")), 1);
        QVERIFY(text.indexOf(QStringLiteral("first run")) < text.indexOf(QStringLiteral("second run")));
        // Without application information the header leaves its lines out.
        QVERIFY(!text.contains(QStringLiteral("App Name: ")));
    }

    void retention_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        // With the clock at 2024-01-08 00:00:01 this file is only six days and two seconds old,
        // yet it goes, while the one named a second later stays: the limit falls on a midnight.
        QTest::addRow("day before the cut-off's midnight") << "20240101_235959_log.txt" << false;
        QTest::addRow("first day inside the window") << "20240102_000000_log.txt" << true;
        QTest::addRow("much older") << "20230101_000000_log.txt" << false;
        QTest::addRow("error reports are kept") << "20230101_000000_error.txt" << true;
        QTest::addRow("first piece not 8 characters") << "2023010_000000_log.txt" << true;
        // Eight characters long, so it passes the length condition of the row above and is kept
        // only because it does not parse as a date.
        QTest::addRow("first piece not a date") << "2023abcd_000000_log.txt" << true;
        QTest::addRow("other ending") << "20230101_000000_log.txt.bak" << true;
    }

    void retention()
    {
        QFETCH(QString, name);
        QFETCH(bool, kept);
        test::TestProfile profile;
        const QString path = logsDir(profile) + QLatin1Char('/') + name;
        // The old file must be there before initialize(), which does the pruning.
        QVERIFY(test::writeFile(path, "old\n"));
        _now = at(QStringLiteral("2024-01-08 00:00:01.000"));
        manager().initialize();
        QCOMPARE(QFileInfo::exists(path), kept);
        QVERIFY(QFileInfo::exists(manager().currentSessionFile()));
    }

    // Reports are named after the second of the logError() call, not the session start, so both
    // calls here share the 100005 file. A report takes eight lines, the closing blank included;
    // the second one starts at index 8 and has its message at 8 + 5 = 13.
    void errorReports()
    {
        test::TestProfile profile;
        _now = at(QStringLiteral("2024-05-01 10:00:00.000"));
        LogManager &log = manager();
        log.setAppInfo(LogManager::AppInfo{QStringLiteral("zorv_studio"), QStringLiteral("p"), QStringLiteral("1.6.1"),
                                           QStringLiteral("52")});
        log.initialize();
        _now = at(QStringLiteral("2024-05-01 10:00:05.100"));
        log.logError(QStringLiteral("first"));
        _now = at(QStringLiteral("2024-05-01 10:00:05.700"));
        log.logError(QStringLiteral("second"));
        const QString text = QString::fromUtf8(test::readFile(logsDir(profile) + QStringLiteral("/20240501_100005_error.txt")));
        const QString rule(60, QLatin1Char('='));
        const QString platform = QStringLiteral("Platform: ") + LogManager::platformName() + QLatin1Char(' ');
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), rule);
        QCOMPARE(lines.at(1), QStringLiteral("ERROR LOG"));
        QCOMPARE(lines.at(2), QStringLiteral("Time: 2024-05-01 10:00:05.100"));
        QCOMPARE(lines.at(3), QStringLiteral("App: zorv_studio v1.6.1 (52)"));
        QVERIFY(lines.at(4).startsWith(platform));
        QCOMPARE(lines.at(5), QStringLiteral("Message: first"));
        QCOMPARE(lines.at(6), rule);
        QCOMPARE(lines.at(7), QString());
        QCOMPARE(lines.at(8), rule);
        QCOMPARE(lines.at(13), QStringLiteral("Message: second"));
    }

    void folderOperations()
    {
        test::TestProfile profile;
        _now = at(QStringLiteral("2024-05-01 10:00:00.000"));
        LogManager &log = manager();
        log.initialize();
        log.logError(QStringLiteral("boom"));
        QVERIFY(test::writeFile(logsDir(profile) + QStringLiteral("/notes.txt"), "x"));
        // Has a proper log name but sits in a subfolder: the listing below must not descend to it.
        QVERIFY(test::writeFile(logsDir(profile) + QStringLiteral("/nested/20240101_000000_log.txt"), "x"));

        QStringList names;
        for (const QFileInfo &file : log.getAllLogFiles())
            names << file.fileName();
        // Sorted so that the check does not depend on the order in which the files are listed.
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("20240501_100000_error.txt"), QStringLiteral("20240501_100000_log.txt")}));
        QCOMPARE(log.getTotalLogSize(),
                 QFileInfo(log.currentSessionFile()).size()
                     + QFileInfo(logsDir(profile) + QStringLiteral("/20240501_100000_error.txt")).size());
        QCOMPARE(LogManager::getLogFileSize(logsDir(profile) + QStringLiteral("/missing_log.txt")), 0);
        QVERIFY(LogManager::readLogFile(log.currentSessionFile())->contains(QStringLiteral("Log session started.")));
        QVERIFY(!LogManager::readLogFile(logsDir(profile) + QStringLiteral("/missing_log.txt")));
        // The byte 0xFF never occurs in UTF-8, so reading must give no value instead of replaced
        // characters. The name ends in _log.txt, so this file also counts in the deletion below:
        // session file, error report and this one make three.
        QVERIFY(test::writeFile(logsDir(profile) + QStringLiteral("/bad_log.txt"), "a\xff"));
        QVERIFY(!LogManager::readLogFile(logsDir(profile) + QStringLiteral("/bad_log.txt")));

        // Deleting everything, the session file included: the next line re-creates it without
        // a header.
        QCOMPARE(log.deleteAllLogFiles(), 3);
        QVERIFY(QFileInfo::exists(logsDir(profile) + QStringLiteral("/notes.txt")));
        log.info(QStringLiteral("after"));
        // Comparing the whole content shows that the file holds this one entry and nothing before
        // it.
        QCOMPARE(test::readFile(log.currentSessionFile()), QByteArray("[2024-05-01 10:00:00.000] [INFO   ] after\n"));
    }

    // The write calls keep line breaks, so text that must stay one entry has to pass through
    // singleLine() first. A line break becomes a visible mark between spaces, and \r\n counts as
    // one break.
    void singleLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("line");
        QTest::addRow("plain") << "hello" << 100 << "hello";
        QTest::addRow("forged line folded") << "ok\n[2024-01-01] [ERROR  ] fake" << 100 << "ok \u23CE [2024-01-01] [ERROR  ] fake";
        QTest::addRow("crlf once") << "a\r\nb" << 100 << "a \u23CE b";
        // Tab and escape each turn into a space; the printable rest of the sequence, [31m, stays.
        QTest::addRow("control characters") << "a\tb\x1b[31m" << 100 << "a b [31m";
        // The limit includes the mark: with 5, four letters remain and the ellipsis is the fifth
        // character.
        QTest::addRow("cut with a mark") << "abcdefgh" << 5 << "abcd\u2026";
    }

    void singleLine()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, line);
        QCOMPARE(LogManager::singleLine(text, max), line);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstLogManager)
#include "tst_log_manager.moc"
