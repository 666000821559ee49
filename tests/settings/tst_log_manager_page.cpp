/*
 * Checks the controller behind the log manager page directly, with no page loaded. init() gives
 * each test its own profile and logs folder. A test then writes log files there, creates a
 * LogManagerController and calls reload(), which is what makes the controller list them, so files
 * must be written before it and rows selected after it. Exports, deletions and reads are judged by
 * the bar's severity and text and by what is on disk afterwards. FakeConfirm stands in for the
 * user's answers, and larger tests take their cases from a matching _data function.
 */
#include "settings/log_manager_controller.h"
#include "core/zip_archive.h"
#include "core/translations.h"
#include "core/log_manager.h"
#include "test_profile.h"
#include "full_drive.h"

#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>


using namespace zorv;

namespace {

// A confirmation that answers at once and remembers what it was asked.
struct FakeConfirm {
    // Read when the question is asked, not when the callable is made, so a test may set it at any
    // time before the controller asks.
    bool answer = true;
    QStringList asked;

    // The callable keeps a plain pointer to this object, so the fake has to stay alive and in
    // place for as long as the controller may ask.
    LogManagerController::Confirm function()
    {
        // The lambda only forwards to a static coroutine. Were the lambda itself a coroutine, its
        // captured this would live in the closure, which may be gone before the coroutine ends;
        // the self parameter is copied into the coroutine's own frame.
        return [this](QString title, QString message) -> QCoro::Task<bool> { return ask(this, title, message); };
    }

    static QCoro::Task<bool> ask(FakeConfirm *self, QString title, QString message)
    {
        // Title and message become one string, "title|message", so a test can compare both at once
        // and the list's length is the number of questions.
        self->asked << title + QLatin1Char('|') + message;
        // Nothing is awaited before this, and a QCoro task starts running at once, so the answer
        // is ready when the caller receives the task.
        co_return self->answer;
    }

    // The replace question: `asked` gets the path.
    SaveTarget::AskReplace replaceFunction()
    {
        return [this](QString path) -> QCoro::Task<bool> { return askReplace(this, path); };
    }

    // Works like ask(), with self as a parameter for the same reason, but records the path alone
    // because this question has no title.
    static QCoro::Task<bool> askReplace(FakeConfirm *self, QString path)
    {
        self->asked << path;
        co_return self->answer;
    }
};

// Bytes no archive can shrink.
QByteArray noise(qsizetype size)
{
    // The buffer may start uninitialized because fillRange() overwrites it in whole 32-bit words.
    // This needs a size that is a multiple of 4; the tests pass 2097152 and 262144.
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed yields the same bytes on each run, so the archive's size does not vary
    // between runs.
    QRandomGenerator generator(7);
    // The count is in words, not bytes: 262144 bytes are 65536 values.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

// An unreadable file gives "<missing>" rather than an empty array, so a failed comparison shows
// the difference between a lost file and an empty one.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Keeps the order of the model's rows, so comparing the result with a list checks the sorting as
// well as the names.
QStringList names(const LogManagerController &controller)
{
    QStringList list;
    // The cast lets files() be called through the const reference; the entries are only read here.
    auto &model = const_cast<LogManagerController &>(controller);
    for (const LogFileEntry &entry : model.files()->entries())
        list << entry.name;
    return list;
}

} // namespace

// The log manager page's logic over a throw-away logs folder.
class TstLogManagerPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestProfile> _profile;
    // Taken from the log manager by init() for each test, because each test's profile has its own
    // folder.
    QString _logs;

    // Writes past the log manager, so the test alone decides name and size. A failing QVERIFY
    // returns from this helper only: the test is marked as failed, but its remaining lines still
    // run.
    void writeLog(const QString &name, const QByteArray &bytes = "line\n")
    {
        QVERIFY(test::writeFile(_logs + QLatin1Char('/') + name, bytes));
    }

private slots:
    // The order matters. The profile comes first so that the log manager starts up inside it, and
    // the clock is fixed before initialize() so that the session's time is known: 2024-06-01
    // 09:00:00 gives 20240601_090000_log.txt, the name a later test expects.
    void init()
    {
        _profile = std::make_unique<test::TestProfile>();
        LogManager::instance().setClock([] { return QDateTime(QDate(2024, 6, 1), QTime(9, 0, 0)); });
        LogManager::instance().initialize();
        _logs = LogManager::instance().logDirectory();
        // Start from the folder without the session file, so counts are the test's own.
        QFile::remove(LogManager::instance().currentSessionFile());
    }

    // The log manager outlives each test, so the fixed clock is taken out again. Resetting the
    // profile here also means the old one is gone before init() builds the next; assigning over it
    // would build the new one first.
    void cleanup()
    {
        LogManager::instance().setClock({});
        _profile.reset();
    }

    // The rows sit on both sides of each change of unit: 1023 is still plain bytes, while 1024 is
    // the first size shown in KB with one decimal.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << "0 B";
        QTest::addRow("1023") << qint64(1023) << "1023 B";
        QTest::addRow("1024") << qint64(1024) << "1.0 KB";
        QTest::addRow("1536") << qint64(1536) << "1.5 KB";
        // One byte short of a megabyte. The unit is chosen before rounding, so 1048575 / 1024 =
        // 1023.999 stays in KB and rounds up to 1024.0.
        QTest::addRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::addRow("1048576") << qint64(1048576) << "1.0 MB";
        // MB is the largest unit: 3489660928 / 1048576 = 3328, which is not turned into 3.25 GB.
        QTest::addRow("3.25 GB in MB") << qint64(3489660928) << "3328.0 MB";
    }

    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(LogManagerController::formatFileSize(bytes), text);
    }

    // A name that starts with a valid date and time gives that time; the other rows must fall back
    // to the file's modification time.
    void timeOfAFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("time");
        // Has to equal the fallback that timeOfAFile() passes in, since the last three rows expect
        // it back unchanged.
        const QDateTime modified(QDate(2023, 1, 2), QTime(3, 4, 5));
        QTest::addRow("session log stamp") << "20240501_140307_log.txt" << QDateTime(QDate(2024, 5, 1), QTime(14, 3, 7));
        QTest::addRow("error report stamp") << "20231231_235959_error.txt" << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59));
        QTest::addRow("renamed, no stamp") << "my_notes_log.txt" << modified;
        // The digits have the right shape, but month 13, day 99 and hour 25 do not exist, so the
        // shape alone must not be accepted.
        QTest::addRow("stamp-shaped but no date") << "20241399_250000_log.txt" << modified;
        // Without an underscore there is a date but no time part, which is not enough for a stamp.
        QTest::addRow("one piece") << "20240501.txt" << modified;
    }

    void timeOfAFile()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, time);
        QCOMPARE(LogManagerController::timeFromFileName(name, QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5))), time);
    }

    // The files are written in the order 1, 3, 2 May, so neither sort direction can come out right
    // just by keeping the order of creation.
    void listsSortsAndSelects()
    {
        writeLog(QStringLiteral("20240501_140307_log.txt"), QByteArray(2048, 'x'));
        writeLog(QStringLiteral("20240503_080000_error.txt"), "boom\n");
        writeLog(QStringLiteral("20240502_120000_log.txt"), "b\n");
        writeLog(QStringLiteral("notes.txt"));  // not a log: never listed
        LogManagerController controller;
        // The job counts as running from construction on, before anything has been listed, and the
        // first reload() ends it.
        QVERIFY(controller.job()->running());
        controller.reload();
        QVERIFY(!controller.job()->running());

        QCOMPARE(names(controller), (QStringList{"20240503_080000_error.txt", "20240502_120000_log.txt", "20240501_140307_log.txt"}));
        QCOMPARE(controller.fileCount(), 3);
        // 2048 bytes of filler, 5 for "boom" with its line break and 2 for "b" with its own make
        // 2055; notes.txt must add nothing.
        QCOMPARE(controller.totalSize(), qint64(2048 + 5 + 2));
        const QModelIndex first = controller.files()->index(0);
        QCOMPARE(first.data(LogFileListModel::IsErrorRole).toBool(), true);
        QCOMPARE(first.data(LogFileListModel::TimeTextRole).toString(), QStringLiteral("2024-05-03 08:00:00"));
        QCOMPARE(controller.files()->index(2).data(LogFileListModel::SizeTextRole).toString(), QStringLiteral("2.0 KB"));

        // Newest first is the starting order. After the flip, row 0 is the log of 1 May and row 2
        // the error report of 3 May.
        controller.toggleSortOrder();
        QVERIFY(!controller.newestFirst());
        QCOMPARE(names(controller).first(), QStringLiteral("20240501_140307_log.txt"));

        // Selection keeps the order of selecting; select-all flips between all and none.
        controller.toggleSelected(2);
        // Row 2 was selected before row 0, so the selection begins with the 3 May report although
        // it is last in the list.
        controller.toggleSelected(0);
        QCOMPARE(controller.selection(), (QStringList{_logs + "/20240503_080000_error.txt", _logs + "/20240501_140307_log.txt"}));
        QVERIFY(!controller.allSelected());
        // With two of three files selected, the first call completes the selection instead of
        // clearing it; only the second call, made with all selected, empties it.
        controller.toggleSelectAll();
        QCOMPARE(controller.selectedCount(), 3);
        QVERIFY(controller.allSelected());
        controller.toggleSelectAll();
        QCOMPARE(controller.selectedCount(), 0);

        // A reload clears the selection.
        controller.toggleSelected(1);
        controller.reload();
        QCOMPARE(controller.selectedCount(), 0);
        // The row's own flag is checked too, because a card drawn from the model could stay marked
        // even when the count is back to 0.
        QVERIFY(!controller.files()->index(1).data(LogFileListModel::SelectedRole).toBool());
    }

    // With no files, no file is left unselected, so allSelected() is true while there is still
    // nothing to export.
    void emptyFolderCountsAsAllSelected()
    {
        LogManagerController controller;
        controller.reload();
        QCOMPARE(controller.fileCount(), 0);
        QVERIFY(controller.allSelected());
        QVERIFY(!controller.canExport());
        // The bar carries the export message although exportSelection() is not called; canExport()
        // is the only export step taken before this.
        QCOMPARE(controller.barSeverity(), QStringLiteral("error"));
        QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_none_selected_export")));
    }

    void exportHoldsBareNamesInSelectionOrder()
    {
        writeLog(QStringLiteral("20240501_140307_log.txt"), "first session\n");
        writeLog(QStringLiteral("20240502_120000_error.txt"), "an error\n");
        LogManagerController controller;
        // The controller has a clock of its own, separate from the log manager's. It supplies the
        // stamp in the proposed name: 2024-07-08 09:10:11 becomes logs_20240708_091011.zip.
        controller.setClock([] { return QDateTime(QDate(2024, 7, 8), QTime(9, 10, 11)); });
        QCOMPARE(controller.proposedExportName(), QStringLiteral("logs_20240708_091011.zip"));
        controller.reload();
        // Newest first puts the 2 May report in row 0 and the 1 May log in row 1. Picking row 1
        // first makes the selection order differ from the list order, so the archive shows which
        // of the two it follows.
        controller.toggleSelected(1);  // the older session log first
        controller.toggleSelected(0);

        const QString target = _profile->path(QStringLiteral("out/logs.zip"));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        // A file already at the target is what triggers the replace question.
        test::writeFile(target, "old contents");
        FakeConfirm replace;
        controller.setAskReplace(replace.replaceFunction());
        controller.exportSelection(QUrl::fromLocalFile(target));
        // Comparing the whole list proves that the question came exactly once and with the full
        // path.
        QCOMPARE(replace.asked, QStringList{target});
        QCOMPARE(controller.barSeverity(), QStringLiteral("success"));
        QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_exported"), {{"count", 2}, {"path", target}}));

        ZipReader zip(target);
        QVERIFY2(zip.isOpen(), qPrintable(zip.errorString()));
        QStringList names;
        QByteArray errorLog;
        // The loop stops as soon as first() or next() returns false, which alone does not tell the
        // end of the archive from a read error; the errorString() check after the loop does.
        for (bool more = zip.first(); more; more = zip.next()) {
            names << zip.current().name;
            if (zip.current().name == QStringLiteral("20240502_120000_error.txt")) {
                bool ok = false;
                errorLog = zip.readCurrent(1 << 20, &ok);
                QVERIFY2(ok, qPrintable(zip.errorString()));
            }
        }
        QVERIFY2(zip.errorString().isEmpty(), qPrintable(zip.errorString()));
        // Entry names carry no folder part, and they stand in the order of selecting, not of the
        // list.
        QCOMPARE(names, (QStringList{"20240501_140307_log.txt", "20240502_120000_error.txt"}));
        QCOMPARE(errorLog, QByteArray("an error\n"));
    }

    // Both rows must end in the same place: the given folder plus the proposed name.
    void exportIntoAFolderUsesTheProposedName_data()
    {
        QTest::addColumn<bool>("targetIsFolder");
        QTest::addRow("dialog hands back its folder") << true;
        QTest::addRow("dialog hands back nothing") << false;
    }

    void exportIntoAFolderUsesTheProposedName()
    {
        QFETCH(bool, targetIsFolder);
        writeLog(QStringLiteral("20240501_140307_log.txt"), "a session\n");
        LogManagerController controller;
        controller.setClock([] { return QDateTime(QDate(2024, 7, 8), QTime(9, 10, 11)); });
        controller.reload();
        controller.toggleSelectAll();
        const QString folder = _profile->path(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(folder));
        const QUrl folderUrl = QUrl::fromLocalFile(folder);
        // The first argument is the dialog's answer and the second the folder to fall back on. An
        // empty answer therefore still finds a destination through the second argument.
        controller.exportSelection(targetIsFolder ? folderUrl : QUrl(), folderUrl);
        QCOMPARE(controller.barSeverity(), QStringLiteral("success"));
        ZipReader zip(folder + QStringLiteral("/logs_20240708_091011.zip"));
        QVERIFY2(zip.isOpen(), qPrintable(zip.errorString()));
        QVERIFY(zip.first());
        QCOMPARE(zip.current().name, QStringLiteral("20240501_140307_log.txt"));

        // With neither an answer nor a folder there is no destination left, so the bar has to turn
        // to an error.
        controller.exportSelection(QUrl(), QUrl());
        QCOMPARE(controller.barSeverity(), QStringLiteral("error"));
    }

    // What the save dialog answers decides where the archive goes: a bare path is a file, an
    // archive that is there is replaced only when the user says so, and a folder that takes no
    // files says why in the bar.
    void exportTargets_data()
    {
        // An absolute target is used as it stands, and exportTargets() tells the two kinds apart
        // by the leading slash.
        QTest::addColumn<QString>("target");  // relative to the profile, or absolute
        QTest::addColumn<bool>("bare");       // handed over as a path without the file scheme
        QTest::addColumn<QString>("before");  // the target's contents before; "" for none
        QTest::addColumn<bool>("replace");    // the answer to the replace question
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QString>("reasonKey");  // the start of the bar's reason; "" for success
        QTest::addRow("a bare path, as Qt's dialog gives a name confirmed with Return")
            << "out/mine.zip" << true << "" << true << "success" << "";
        // Declining is not an error: the bar keeps its empty severity and the old contents stay.
        QTest::addRow("an archive that is there, replace declined") << "out/mine.zip" << false << "old" << false << "" << "";
        QTest::addRow("an archive that is there, replace confirmed")
            << "out/mine.zip" << false << "old" << true << "success" << "";
        // exportTargets() writes out/taken.txt as an ordinary file, so no folder can be made under
        // that path.
        QTest::addRow("a folder under a file") << "out/taken.txt/mine.zip" << false << "" << true << "error"
                                               << "save_folder_not_made";
        // sysfs does not let even root create files there, so the row gives the same result
        // whichever user runs the tests.
        QTest::addRow("a folder nobody may write into") << "/sys/zorv-logs.zip" << false << "" << true << "error"
                                                        << "save_folder_not_writable";
    }

    void exportTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, bare);
        QFETCH(QString, before);
        QFETCH(bool, replace);
        QFETCH(QString, severity);
        QFETCH(QString, reasonKey);
        // Only the /sys row has an absolute target, so the other rows run on any system.
        if (target.startsWith(QLatin1Char('/')) && !QFileInfo(QStringLiteral("/sys")).isDir())
            QSKIP("no sysfs on this system");
        writeLog(QStringLiteral("20240501_140307_log.txt"), "a session\n");
        const QString path = target.startsWith(QLatin1Char('/')) ? target : _profile->path(target);
        // Written for each row, though only the row with a folder under a file uses it.
        QVERIFY(test::writeFile(_profile->path(QStringLiteral("out/taken.txt")), "a file"));
        if (!before.isEmpty())
            QVERIFY(test::writeFile(path, before.toUtf8()));
        LogManagerController controller;
        FakeConfirm confirm;
        confirm.answer = replace;
        controller.setAskReplace(confirm.replaceFunction());
        controller.reload();
        controller.toggleSelectAll();
        // QUrl(path) gives a URL without a scheme, while fromLocalFile() adds "file"; the
        // controller must take both as a local file.
        controller.exportSelection(bare ? QUrl(path) : QUrl::fromLocalFile(path));
        // The question depends on a file being there, so the two rows with an unusable folder must
        // fail without asking anything.
        QCOMPARE(confirm.asked, before.isEmpty() ? QStringList() : QStringList{path});
        QCOMPARE(controller.barSeverity(), severity);
        // Three outcomes: a readable archive on success, the old bytes untouched when replacing
        // was declined, and no file at all when the folder could not be used.
        if (severity == QLatin1String("success")) {
            ZipReader zip(path);
            QVERIFY2(zip.isOpen(), qPrintable(zip.errorString()));
        } else if (!before.isEmpty()) {
            QFile kept(path);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), before.toUtf8());
        } else {
            QVERIFY(!QFileInfo::exists(path));
        }
        if (!reasonKey.isEmpty()) {
            const QFileInfo file(path);
            // The system's own words differ between machines, so that placeholder is filled with
            // an empty string and left out of the comparison.
            const QString reason = Translations::text(reasonKey, {{QStringLiteral("folder"), file.absolutePath()},
                                                                 {QStringLiteral("reason"), QString()}});
            const QString expected = Translations::text(QStringLiteral("log_manager_export_failed"),
                                                        {{"path", path}, {"reason", reason}, {"advice", QString()}});
            // Compares only the beginning, up to the end of the known reason. If the reason
            // started at character 40 and were 25 long, the first 65 characters would have to
            // match; whatever follows, such as advice, is free.
            QVERIFY2(controller.barText().startsWith(expected.left(expected.indexOf(reason) + reason.size())),
                     qPrintable(controller.barText() + " | " + expected));
        }
    }

    // An archive the drive cannot take says why in the studio's language, with the system's own
    // words where it gave some and the advice that fits: a drive without room for it, and one that
    // takes nothing, are told before the replace question (nothing could be replaced); a file past
    // the size the system allows fails while writing. The archive that was there stays as it was.
    void failedExportsSayWhyInTheStudiosLanguage_data()
    {
        // The helper adds the columns and rows shared with other tests. The first callback adds
        // this test's extra column and the second appends its value to each row, so the two must
        // stay in step. Only a refusal met while writing comes after the replace question, which
        // is why whileWriting is the value for "asked".
        test::addRefusalRows([] { QTest::addColumn<bool>("asked"); },  // whether the replace question comes first
                             [](QTestData &row, const test::Refusal &refusal) { row << refusal.whileWriting; });
    }

    void failedExportsSayWhyInTheStudiosLanguage()
    {
        QFETCH(QString, how);
        QFETCH(QString, locale);
        QFETCH(QString, adviceKey);
        QFETCH(int, systemError);
        QFETCH(bool, asked);
        const QString before = Translations::instance().locale();
        // A failing QVERIFY or a QSKIP returns from the middle of the test, and cleanup() does not
        // touch the locale, so the guard is what restores it on each way out.
        const auto restore = qScopeGuard([before] { Translations::instance().setLocale(before); });
        Translations::instance().setLocale(locale);
        // The data must not compress, or the archive might fit after all. "no room" uses 2097152
        // bytes; the other cases use 262144, four times the 65536 that the size limit allows.
        writeLog(QStringLiteral("20240501_140307_log.txt"), noise(how == QLatin1String("no room") ? 2 << 20 : 256 << 10));
        const QString folder = _profile->path(QStringLiteral("drive"));
        std::optional<test::SmallDrive> drive;
        // The helper answers with the reason why it could not set up the drive, and an empty
        // answer means the row can run.
        if (const QString refused = test::mountSmallDriveForRow(drive, how, folder); !refused.isEmpty())
            QSKIP(qPrintable(refused));
        const QString target = QDir(folder).filePath(QStringLiteral("logs.zip"));
        QVERIFY(test::writeFile(target, "the archive that was there"));
        // Must follow the writing of the old archive, because a read-only drive would refuse that
        // file as well.
        if (how == QLatin1String("read-only"))
            QVERIFY(drive->makeReadOnly());
        LogManagerController controller;
        FakeConfirm replace;
        controller.setAskReplace(replace.replaceFunction());
        controller.reload();
        controller.toggleSelectAll();
        {
            // The inner block keeps the limit object alive for the export alone, so the checks
            // below are not made while it exists.
            std::optional<test::FileSizeLimit> limit;
            if (how == QLatin1String("size limit")) {
                limit.emplace(64 * 1024);
                QVERIFY(limit->set());
            }
            controller.exportSelection(QUrl::fromLocalFile(target));
        }
        QCOMPARE(replace.asked, asked ? QStringList{target} : QStringList());
        QCOMPARE(controller.barSeverity(), QStringLiteral("error"));
        QCOMPARE(contentsOf(target), QByteArray("the archive that was there"));
        // Hidden files are listed too, so a temporary file left beside the archive would show up
        // even under a dotted name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("logs.zip")});
        const QString notice = controller.barText();
        QVERIFY2(notice.contains(Translations::text(adviceKey)), qPrintable(notice));
        QVERIFY2(notice.contains(target), qPrintable(notice));
        // An error number of 0 means the system gave no words. The string is then empty, and since
        // each text contains the empty string, the next check passes by itself.
        const QString system = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : QString();
        QVERIFY2(notice.contains(system), qPrintable(notice));
        // English notices are Latin text throughout, so this check only makes sense for the other
        // languages. The paths and the system's words are passed in as allowed; any other Latin
        // text would be an untranslated part.
        if (locale != QLatin1String("en-US")) {
            const QString rest = test::latinLeftIn(notice, {target, folder, system});
            QVERIFY2(rest.isEmpty(), qPrintable(notice + QStringLiteral(" | ") + rest));
        }
    }

    // The bar names the archive written, in every language; the dialog's answer without a target
    // says so in the studio's words.
    void exportSaysWhereItWrote_data()
    {
        QTest::addColumn<QString>("locale");
        // The first two letters name the row, so "ko-KR" runs as "ko".
        for (const QString &locale : {QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("ja-JP")})
            QTest::addRow("%s", qPrintable(locale.left(2))) << locale;
    }

    void exportSaysWhereItWrote()
    {
        QFETCH(QString, locale);
        const QString before = Translations::instance().locale();
        const auto restore = qScopeGuard([before] { Translations::instance().setLocale(before); });
        Translations::instance().setLocale(locale);
        writeLog(QStringLiteral("20240501_140307_log.txt"), "a session\n");
        LogManagerController controller;
        controller.reload();
        controller.toggleSelectAll();
        // The test does not make the exports folder itself but leaves that to the export.
        const QString target = _profile->path(QStringLiteral("exports/mine.zip"));
        controller.exportSelection(QUrl::fromLocalFile(target));
        QCOMPARE(controller.barSeverity(), QStringLiteral("success"));
        // The bar shows the path with the platform's separators, so the target is converted before
        // it is looked for.
        QVERIFY2(controller.barText().contains(QDir::toNativeSeparators(target)), qPrintable(controller.barText()));
        QVERIFY(QFileInfo(target).isFile());

        controller.exportSelection(QUrl(), QUrl());
        QCOMPARE(controller.barSeverity(), QStringLiteral("error"));
        QCOMPARE(controller.barText(), Translations::text(QStringLiteral("save_nowhere")));
        // No path belongs in this message, so the list of allowed Latin text is empty.
        if (locale != QLatin1String("en-US"))
            QVERIFY2(test::latinLeftIn(controller.barText(), {}).isEmpty(), qPrintable(controller.barText()));
    }

    void exportOfAVanishedFileReportsTheError()
    {
        writeLog(QStringLiteral("20240501_140307_log.txt"));
        LogManagerController controller;
        controller.reload();
        controller.toggleSelectAll();
        // Removed after listing and selecting, so the controller still believes the file is there
        // and finds out only during the export.
        QVERIFY(QFile::remove(_logs + QStringLiteral("/20240501_140307_log.txt")));
        const QString target = _profile->path(QStringLiteral("logs.zip"));
        controller.exportSelection(QUrl::fromLocalFile(target));
        QCOMPARE(controller.barSeverity(), QStringLiteral("error"));
        QVERIFY2(controller.barText().contains(QStringLiteral("20240501_140307_log.txt")), qPrintable(controller.barText()));
        // A failed export must not leave a partial archive at the target.
        QVERIFY(!QFile::exists(target));
    }

    // "left" counts what remains of three entries after two were selected: 3 when declined, 1 when
    // both go, and 2 when one of them is blocked.
    void deleteReportsWhatWasReallyDeleted_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("blockOne");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<int>("left");
        QTest::addRow("declined") << false << false << "" << 3;
        QTest::addRow("all deleted") << true << false << "success" << 1;
        QTest::addRow("one cannot be deleted") << true << true << "error" << 2;
    }

    void deleteReportsWhatWasReallyDeleted()
    {
        QFETCH(bool, answer);
        QFETCH(bool, blockOne);
        QFETCH(QString, severity);
        QFETCH(int, left);
        writeLog(QStringLiteral("20240501_140307_log.txt"));
        writeLog(QStringLiteral("20240502_120000_log.txt"));
        writeLog(QStringLiteral("20240503_080000_error.txt"));
        FakeConfirm confirm;
        confirm.answer = answer;
        LogManagerController controller(confirm.function());
        controller.reload();
        // Newest first, rows 0 and 2 are the 3 May report and the 1 May log, so the 2 May log is
        // the one not selected.
        controller.toggleSelected(0);
        controller.toggleSelected(2);
        if (blockOne) {
            // A file turned into a non-empty folder after listing cannot be removed as a file,
            // whoever runs the test.
            const QString blocked = _logs + QStringLiteral("/20240501_140307_log.txt");
            QVERIFY(QFile::remove(blocked));
            QVERIFY(test::writeFile(blocked + QStringLiteral("/inside"), "x"));
        }
        // The deletion is a coroutine; waitFor() keeps the event loop turning until it has
        // finished, so the checks below see the final state.
        QCoro::waitFor(controller.deleteSelectedFiles());

        // The question is the same in each row, declined or not, and its count is that of the
        // selection, not of the listed files.
        QCOMPARE(confirm.asked, QStringList{Translations::text(QStringLiteral("log_manager_delete_selected_title")) + "|"
                                            + Translations::text(QStringLiteral("log_manager_delete_selected_confirm"), {{"count", 2}})});
        QCOMPARE(controller.barSeverity(), severity);
        if (severity == QLatin1String("success"))
            QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_deleted"), {{"count", 2}}));
        if (severity == QLatin1String("error")) {
            // One deletion succeeds and one fails, and the message gives the failed file by its
            // name without the folder.
            QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_delete_partly_failed"),
                                                              {{"deleted", 1}, {"failed", 1}, {"files", "20240501_140307_log.txt"}}));
        }
        // Folders are counted as well, because in the blocked case one remaining entry is the
        // folder that replaced the log.
        QCOMPARE(QDir(_logs).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), left);
        if (answer)
            QCOMPARE(controller.selectedCount(), 0);  // reloaded
    }

    // Both deletions must stop before the question when there is nothing to act on, each with its
    // own message in the bar.
    void deleteWithNothingToDeleteAsksNothing()
    {
        FakeConfirm confirm;
        LogManagerController controller(confirm.function());
        controller.reload();
        QCoro::waitFor(controller.deleteSelectedFiles());
        QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_none_selected_delete")));
        QCoro::waitFor(controller.deleteAllFiles());
        QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_nothing_to_delete")));
        QVERIFY(confirm.asked.isEmpty());
    }

    void deleteAllTakesTheSessionLogToo()
    {
        writeLog(QStringLiteral("20240501_140307_log.txt"));
        writeLog(QStringLiteral("20240503_080000_error.txt"));
        LogManager::instance().info(QStringLiteral("the session goes on"));  // re-creates the session file
        FakeConfirm confirm;
        LogManagerController controller(confirm.function());
        controller.reload();
        // Two written files plus the session log, which init() had removed and the logged line
        // brought back.
        QCOMPARE(controller.fileCount(), 3);
        QCoro::waitFor(controller.deleteAllFiles());
        QCOMPARE(confirm.asked.size(), 1);
        // The fake recorded "title|message", so only the end of the string is compared with the
        // message.
        QVERIFY(confirm.asked.first().endsWith(Translations::text(QStringLiteral("log_manager_delete_all_confirm"), {{"count", 3}})));
        QCOMPARE(controller.barText(), Translations::text(QStringLiteral("log_manager_deleted_all")));
        QCOMPARE(controller.fileCount(), 0);

        // Logging has to keep working after its file was deleted. The clock still stands at
        // 09:00:00, so the file comes back under the same name.
        LogManager::instance().info(QStringLiteral("next line"));
        controller.reload();
        QCOMPARE(names(controller), QStringList{QStringLiteral("20240601_090000_log.txt")});
    }

    void viewerReadsTheFile()
    {
        writeLog(QStringLiteral("20240501_140307_log.txt"), "hello\n");
        // The bytes 0xFF and 0xFE never occur in valid UTF-8, so decoding this file has to fail.
        writeLog(QStringLiteral("20240502_120000_log.txt"), "\xff\xfe not utf-8");
        LogManagerController controller;
        controller.reload();
        // Row 0 is the newer file, the undecodable one. The result is still a filled map, with
        // "ok" false and an empty text instead of a partly decoded one.
        const QVariantMap unreadable = controller.readFile(0);
        QCOMPARE(unreadable.value("ok").toBool(), false);
        QCOMPARE(unreadable.value("text").toString(), QString());
        const QVariantMap file = controller.readFile(1);
        QCOMPARE(file.value("ok").toBool(), true);
        QCOMPARE(file.value("name").toString(), QStringLiteral("20240501_140307_log.txt"));
        QCOMPARE(file.value("text").toString(), QStringLiteral("hello\n"));
        QCOMPARE(file.value("sizeText").toString(), QStringLiteral("6 B"));
        // Only rows 0 and 1 exist. A row past the end gives an empty map without even an "ok"
        // entry, unlike a file that cannot be read.
        QVERIFY(controller.readFile(5).isEmpty());
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file rather
// than in a header.
QTEST_MAIN(TstLogManagerPage)
#include "tst_log_manager_page.moc"
