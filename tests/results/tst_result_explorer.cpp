// The results explorer over a project folder: listing, grouping by kept alignment, the working
// difference, taps on results and groups, and reloads that a newer one overtook.
#include "result_fakes.h"
#include "result_project_fixture.h"

#include "core/translations.h"
#include "projects/project_controller.h"
#include "results/result_details.h"
#include "results/result_explorer_controller.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>
#include "test_commands.h"


using namespace zorv;
using namespace zorv::test;

namespace {

// The parts every explorer needs; the dialogs answer nothing unless a test sets them.
ResultExplorerController::Parts parts(std::shared_ptr<FakeSelection> selection = {})
{
    ResultExplorerController::Parts p;
    p.selection = std::move(selection);
    p.dialogs = std::make_shared<FakeDialogs>();
    p.desktop = std::make_shared<FakeDesktop>();
    return p;
}

QStringList rowTexts(const ResultExplorerController &controller)
{
    QStringList out;
    for (const QVariant &row : controller.rows()) {
        const QVariantMap map = row.toMap();
        out << QString(map.value("depth").toInt() * 2, u' ') + map.value("kind").toString() + u':' + map.value("label").toString();
    }
    return out;
}

} // namespace

class TstResultExplorer : public QObject
{
    Q_OBJECT

private slots:
    void init() { Translations::instance().setLocale(QStringLiteral("en-US")); }

    // A project without an output folder: it is made, and the flat list says there is nothing.
    void emptyProject()
    {
        ExplorerProject project;
        QVERIFY(QDir().mkpath(project.path));
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        ResultExplorerController controller(&session, &ResultRegistry::events(), parts());
        QTRY_COMPARE(controller.reloadCount(), 1);
        QVERIFY(QFileInfo(project.output).isDir());
        QCOMPARE(controller.title(), t("result"));
        QCOMPARE(controller.subtitle(), t("alignment.result_count", {{"count", 0}}));
        QCOMPARE(rowTexts(controller), QStringList{"empty:" + t("alignment.no_results")});
        // No way to start a run here: the header offers no align-only button.
        QVERIFY(!controller.showAlignOnly());
    }

    // Direct entries ending in .ply or .qwil in any case, newest first; a ".qwil.ply" is locked.
    void listsResultFilesOnly()
    {
        ExplorerProject project;
        project.result(QStringLiteral("Scene.PLY"), 30);
        project.result(QStringLiteral("a.QWIL"), 20);
        project.result(QStringLiteral("x.qwil.ply"), 10);
        project.result(QStringLiteral("a.ply.bak"), 5);
        project.result(QStringLiteral("sub/deep.ply"), 5);
        const QStringList files = ResultExplorerScan::listResults(project.output);
        QStringList names;
        for (const QString &file : files)
            names << QFileInfo(file).fileName();
        QCOMPARE(names, QStringList({"x.qwil.ply", "a.QWIL", "Scene.PLY"}));

        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        ResultExplorerController controller(&session, &ResultRegistry::events(), parts());
        QTRY_COMPARE(controller.reloadCount(), 1);
        const QVariantMap first = controller.rows().first().toMap();
        QVERIFY(first.value("locked").toBool());
        QCOMPARE(first.value("tooltip").toString(), t("result_protected_tooltip", {{"fileName", "x.qwil.ply"}}));
        QVERIFY(!controller.rows().last().toMap().value("locked").toBool());
    }

    // A dozen results over three kept alignments (numbered 1, 3, 2), a deleted one and some without
    // alignment: groups by number, highest first, the deleted one, then the earlier results; the
    // alignment in use opens by itself; a group the user closed stays closed over reloads.
    void groupsByKeptAlignment()
    {
        ExplorerProject project;
        const QString one = project.keep(1, QStringLiteral("20261201"), {}, 90);
        const QString three = project.keep(3, QStringLiteral("20261203"));
        const QString two = project.keep(2, QStringLiteral("20261202"), {QStringLiteral("gone.jpg")});
        project.setCurrent(three);
        for (int i = 0; i < 4; ++i)
            project.result(QStringLiteral("three_%1.ply").arg(i), 100 + i, three, 7000);
        for (int i = 0; i < 3; ++i)
            project.result(QStringLiteral("one_%1.ply").arg(i), 200 + i, one);
        project.result(QStringLiteral("deleted_0.ply"), 300, QStringLiteral("20261111_090000_4frames"));
        for (int i = 0; i < 4; ++i)
            project.result(QStringLiteral("legacy_%1.ply").arg(i), 400 + i);

        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        auto shared = std::make_shared<FakeSelection>();
        FakeSelection &selection = *shared;
        ResultExplorerController controller(&session, &ResultRegistry::events(), parts(shared));
        QTRY_COMPARE(controller.reloadCount(), 1);
        QCOMPARE(controller.scan().files.size(), 12);
        QCOMPARE(controller.title(), t("explorer.alignments_results"));
        QCOMPARE(controller.subtitle(), t("explorer.alignment_count", {{"count", 3}}));
        const QString group3 = t("alignment.group", {{"n", 3}}) + " · 12/03 09:05";
        QCOMPARE(rowTexts(controller), QStringList({"group:" + group3, "  result:three_0.ply", "  result:three_1.ply",
                                                    "  result:three_2.ply", "  result:three_3.ply",
                                                    "group:" + t("alignment.group", {{"n", 2}}) + " · 12/02 09:05",
                                                    "group:" + t("alignment.group", {{"n", 1}}) + " · 12/01 09:05",
                                                    "group:" + t("alignment.deleted"), "group:" + t("alignment.legacy")}));
        const QVariantList rows = controller.rows();
        QVERIFY(rows[0].toMap().value("active").toBool());
        QCOMPARE(rows[1].toMap().value("trailing").toString(), QStringLiteral("7000"));
        // Alignment 2 lacks a frame: dimmed. Alignment 1 shows registered / total frames.
        QVERIFY(rows[5].toMap().value("dimmed").toBool());
        QCOMPARE(rows[6].toMap().value("trailing").toString(), QStringLiteral("90/0"));
        QVERIFY(rows[7].toMap().value("dimmed").toBool());

        // Tap an unselected, open group: it is selected and stays open; tap again: it closes.
        controller.tapGroup(three);
        QCOMPARE(selection.key, "align:" + three);
        QCOMPARE(selection.title, group3 + " · " + t("alignment.in_use"));
        QVERIFY(controller.expandedGroups().contains(three));
        controller.tapGroup(three);
        QVERIFY(!controller.expandedGroups().contains(three));
        // A double tap (its first tap, then the double tap) is one toggle from the state before.
        controller.tapGroup(three);
        controller.doubleTapGroup(three);
        QVERIFY(controller.expandedGroups().contains(three));
        controller.tapGroup(three);
        controller.doubleTapGroup(three);
        QVERIFY(!controller.expandedGroups().contains(three));
        // Whether the scan ends before the reload is awaited is the scheduler's business, so the
        // reload is asked for and waited on, not checked for being still under way.
        controller.requestReload();
        QTRY_COMPARE(controller.reloadCount(), 2);
        QVERIFY(!controller.expandedGroups().contains(three));

        // An empty kept alignment still has its group; opened, it says there are no results.
        controller.tapGroup(two);
        QVERIFY(rowTexts(controller).contains("  empty:" + t("alignment.no_results")));
        QCOMPARE(selection.detail, t("alignment.images", {{"total", 1}}) + " · " + t("alignment.no_results") + u'\n'
                                       + t("alignment.cannot_use_short", {{"count", 1}}));
    }

    // Without kept alignments and without alignment ids the list is flat; one record naming an
    // alignment that is not kept switches to groups.
    void flatUntilAnAlignmentIsNamed()
    {
        ExplorerProject project;
        project.result(QStringLiteral("a.ply"), 20);
        project.result(QStringLiteral("b.ply"), 10, {}, 3000);
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        ResultExplorerController controller(&session, &ResultRegistry::events(), parts());
        QTRY_COMPARE(controller.reloadCount(), 1);
        QCOMPARE(rowTexts(controller), QStringList({"result:b.ply", "result:a.ply"}));
        project.result(QStringLiteral("c.ply"), 5, QStringLiteral("20261111_090000_4frames"));
        controller.requestReload();
        QTRY_COMPARE(controller.reloadCount(), 2);
        QCOMPARE(rowTexts(controller), QStringList({"group:" + t("alignment.deleted"), "group:" + t("alignment.legacy")}));
    }

    // A record stored by a run on a worker thread reaches the explorer through the registry alone:
    // the project session says nothing. A change in another project's output folder reads nothing.
    void registryChangeReloadsWithoutTheSession()
    {
        ExplorerProject project;
        const QString a = project.result(QStringLiteral("a.ply"), 20);
        ExplorerProject other;
        const QString elsewhere = other.result(QStringLiteral("x.ply"), 20);
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        std::atomic<int> scans{0};
        ResultExplorerController::Parts hooks = parts();
        hooks.scan = [&scans](const QString &path, bool is360, const std::optional<QString> &stamp) {
            ++scans;
            return ResultExplorerScan::read(path, is360, stamp);
        };
        ResultExplorerController controller(&session, &ResultRegistry::events(), hooks);
        QTRY_COMPARE(controller.reloadCount(), 1);
        QCOMPARE(controller.rows().first().toMap().value("trailing").toString(), QString());
        std::vector<std::unique_ptr<QSignalSpy>> sessionSignals;
        for (const char *signal : {SIGNAL(projectPathChanged()), SIGNAL(directoryTreeChanged()), SIGNAL(alignmentHistoryChanged()),
                                   SIGNAL(maskSetsVersionChanged())})
            sessionSignals.push_back(std::make_unique<QSignalSpy>(&session, signal));
        sessionSignals.push_back(std::make_unique<QSignalSpy>(session.opening(), &JobState::runningChanged));

        const auto store = [](const QString &file) {
            ResultRecord record = ResultRecord::bare(QFileInfo(file).fileName(), *ResultFingerprint::of(file), QDateTime::currentDateTime());
            record.steps = 7000;
            bool stored = false;
            std::thread runner([&] { stored = ResultRegistry::load(QFileInfo(file).absolutePath()).put(record); });
            runner.join();
            return stored;
        };
        // The other project's change is announced first: a reload it started would have begun its
        // scan before the one below.
        QVERIFY(store(elsewhere));
        QVERIFY(store(a));
        QTRY_COMPARE(controller.reloadCount(), 2);
        QCOMPARE(scans.load(), 2);
        QCOMPARE(controller.rows().first().toMap().value("trailing").toString(), QStringLiteral("7000"));
        for (const auto &spy : sessionSignals)
            QCOMPARE(spy->size(), 0);

        // Quality figures stored for the result change nothing the rows show: the reload keeps
        // the screen's rows as they are.
        QSignalSpy shown(&controller, &ResultExplorerController::rowsChanged);
        const ResultMetrics metrics{24, 0.8, std::nullopt, 1000, QDateTime::currentDateTime(), std::nullopt};
        QVERIFY(ResultRegistry::load(project.output).putMetrics(a, metrics));
        QTRY_COMPARE(controller.reloadCount(), 3);
        QVERIFY(controller.scan().records.value(QStringLiteral("a.ply")).metrics);
        QCOMPARE(shown.size(), 0);
    }

    // Two reloads close together, the older one finishing last: it publishes nothing, so an older
    // folder never wins.
    void overtakenReloadPublishesNothing()
    {
        ExplorerProject project;
        project.result(QStringLiteral("a.ply"), 20);
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        QSemaphore holdFirst;
        std::atomic<int> scans{0};
        ResultExplorerController::Parts hooks = parts();
        hooks.scan = [&](const QString &path, bool is360, const std::optional<QString> &stamp) {
            if (++scans == 2)
                holdFirst.acquire();  // the older of the two reloads below waits here
            return ResultExplorerScan::read(path, is360, stamp);
        };
        ResultExplorerController controller(&session, &ResultRegistry::events(), hooks);
        QTRY_COMPARE(controller.reloadCount(), 1);
        QSignalSpy changed(&controller, &ResultExplorerController::rowsChanged);
        auto older = controller.reload();
        QTRY_COMPARE(scans.load(), 2);
        project.result(QStringLiteral("b.ply"), 5);
        auto newer = controller.reload();
        QTRY_VERIFY(newer.isReady());
        QCOMPARE(controller.scan().files.size(), 2);
        holdFirst.release();
        QTRY_VERIFY(older.isReady());
        QCOMPARE(controller.reloadCount(), 2);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller.scan().files.size(), 2);
    }

    // The working-mask stamp walks the mask folder: it is taken on the reload's worker, never on
    // the UI thread, and the scan receives it.
    void maskStampTakenOffTheUiThread()
    {
        ExplorerProject project;
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        std::atomic<bool> stampOnUiThread{false};
        std::atomic<int> stamps{0};
        std::optional<QString> scanned;
        QMutex scannedLock;
        ResultExplorerController::Parts hooks = parts();
        QThread *ui = QThread::currentThread();
        auto masks = std::make_shared<FakeMaskSets>();
        hooks.masks = masks;
        masks->stamp = [&, ui](const QString &path) -> std::optional<QString> {
            stampOnUiThread = stampOnUiThread || QThread::currentThread() == ui;
            ++stamps;
            return path == project.path ? std::optional<QString>(QStringLiteral("stamp-1")) : std::nullopt;
        };
        hooks.scan = [&](const QString &path, bool is360, const std::optional<QString> &stamp) {
            const QMutexLocker locker(&scannedLock);
            scanned = stamp;
            return ResultExplorerScan::read(path, is360, stamp);
        };
        ResultExplorerController controller(&session, &ResultRegistry::events(), hooks);
        QTRY_COMPARE(controller.reloadCount(), 1);
        QCOMPARE(stamps.load(), 1);
        QVERIFY(!stampOnUiThread);
        const QMutexLocker locker(&scannedLock);
        QCOMPARE(scanned, std::optional<QString>(QStringLiteral("stamp-1")));
    }

    // Tapping a result opens it after the viewer closed for a moment; a further tap on the open,
    // selected result closes it after the double-tap time; a double tap opens the details instead.
    void tapsOpenAndCloseResults()
    {
        ExplorerProject project;
        const QString a = project.result(QStringLiteral("a.ply"), 20, {}, 7000);
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        auto shared = std::make_shared<FakeSelection>();
        FakeSelection &selection = *shared;
        const int &otherViewsCleared = selection.otherViewsCleared;
        ResultExplorerController::Parts hooks = parts(shared);
        QStringList events;
        hooks.analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &) { events << name; };
        auto dialogs = std::make_shared<FakeDialogs>();
        hooks.dialogs = dialogs;
        const QStringList &details = dialogs->details;
        ResultExplorerController controller(&session, &ResultRegistry::events(), hooks);
        QTRY_COMPARE(controller.reloadCount(), 1);

        QSignalSpy selected(&session, &ProjectController::selectedPlyChanged);
        controller.tapResult(a);
        QCOMPARE(selection.key, QStringLiteral("ply:a.ply"));
        QCOMPARE(selection.detail, QStringLiteral("7000 steps"));
        QVERIFY(session.selectedPly().isEmpty());
        QTRY_COMPARE(session.selectedPly(), a);
        QCOMPARE(otherViewsCleared, 1);
        QVERIFY(session.showResultWhileRunning());
        QVERIFY(controller.rows().first().toMap().value("open").toBool());

        // Selected and open: a tap closes it after 400 ms and clears the selection.
        controller.tapResult(a);
        QCOMPARE(session.selectedPly(), a);
        QTRY_VERIFY(session.selectedPly().isEmpty());
        QVERIFY(selection.key.isEmpty());

        // Open again, then a double tap: the details open and the result stays open.
        controller.tapResult(a);
        QTRY_COMPARE(session.selectedPly(), a);
        controller.tapResult(a);
        controller.doubleTapResult(a);
        QVERIFY(zorv::test::waitPastTimers(ResultExplorerController::kDoubleTapMs));  // a single tap's time is up
        QCOMPARE(session.selectedPly(), a);
        QCOMPARE(details, QStringList{"a.ply"});
        QCOMPARE(events.count("select_ply"), 3);
        QCOMPARE(events.count("result_details"), 1);
    }

    void presetIsNamedInTheScreensLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("key");  // the tile's text; empty: shown as stored
        for (const char *language : {"en-US", "ko-KR", "ja-JP"}) {
            QTest::addRow("%s normal", language) << QString::fromLatin1(language) << "Normal" << "render_option_normal";
            QTest::addRow("%s quick", language) << QString::fromLatin1(language) << "Quick" << "render_option_quick";
            QTest::addRow("%s detail", language) << QString::fromLatin1(language) << "Detail" << "render_option_detail";
            QTest::addRow("%s custom", language) << QString::fromLatin1(language) << "Custom" << "render_option_custom";
            QTest::addRow("%s engine's own", language) << QString::fromLatin1(language) << "Kelvra" << QString();
        }
    }

    // The detail strip and the details dialog name a result's preset as the training tiles do, in
    // the screen's language; the record keeps the name it was stored with.
    void presetIsNamedInTheScreensLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, stored);
        QFETCH(QString, key);
        Translations::instance().setLocale(language);
        ExplorerProject project;
        const QString a = project.result(QStringLiteral("a.ply"), 20, {}, 7000);
        ResultRegistry registry = ResultRegistry::load(project.output);
        Json json = registry.find(a)->toJson();
        json["preset"] = stored.toStdString();
        const std::optional<ResultRecord> named = ResultRecord::fromJson(json);
        QVERIFY(named);
        QString error;
        QVERIFY2(registry.put(*named, &error), qPrintable(error));
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        auto shared = std::make_shared<FakeSelection>();
        ResultExplorerController controller(&session, &ResultRegistry::events(), parts(shared));
        QTRY_COMPARE(controller.reloadCount(), 1);

        const QString shown = key.isEmpty() ? stored : t(key);
        if (!key.isEmpty() && !language.startsWith(u"en"))
            QVERIFY2(shown != stored, qPrintable(shown));  // a real translation, not the English fallback
        controller.selectResultDetail(a);
        QCOMPARE(shared->detail, shown + QStringLiteral(" · ") + t("explorer.steps", {{"count", 7000}}));
        const std::optional<ResultRecord> record = ResultRegistry::load(project.output).find(a);
        QCOMPARE(record->preset.value_or(QString()), stored);
        QStringList presetRows;
        for (const ResultDetailSection &section : resultDetailSections(QStringLiteral("a.ply"), {}, false, {}, record, 0)) {
            for (const auto &[label, value] : section.rows) {
                if (label == t("result_details_preset"))
                    presetRows << value;
            }
        }
        QCOMPARE(presetRows, QStringList{shown});
    }

    // Deleting the selected row's file clears the selection at the next reload; other keys stay.
    void staleSelectionIsCleared()
    {
        ExplorerProject project;
        const QString a = project.result(QStringLiteral("a.ply"), 20);
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        auto shared = std::make_shared<FakeSelection>();
        FakeSelection &selection = *shared;
        ResultExplorerController controller(&session, &ResultRegistry::events(), parts(shared));
        QTRY_COMPARE(controller.reloadCount(), 1);
        selection.key = QStringLiteral("input:default");
        controller.requestReload();
        QTRY_COMPARE(controller.reloadCount(), 2);
        QCOMPARE(selection.key, QStringLiteral("input:default"));
        controller.selectResultDetail(a);
        QVERIFY(QFile::remove(a));
        controller.requestReload();
        QTRY_COMPARE(controller.reloadCount(), 3);
        QVERIFY(selection.key.isEmpty());
        QCOMPARE(selection.clears, 1);
    }

    // The working difference: frames added and set aside since the alignment in use.
    void workingDifferenceText()
    {
        AlignmentEntry entry;
        entry.number = 3;
        entry.files = Json{{"input1/a.jpg", "1:1"}, {"input1/b.jpg", "1:1"}};
        entry.settings = Json{{"maskStamp", "m1"}};
        AlignmentInputs inputs;
        inputs.files = Json{{"input1/a.jpg", "1:1"}, {"input1/c.jpg", "1:1"}, {"input1/d.jpg", "1:1"}};
        const ExcludedTest excluded = [](const QString &path) { return path == QLatin1String("input1/b.jpg"); };
        QCOMPARE(ResultExplorerScan::workingDifference(entry, inputs, excluded, QStringLiteral("m1")),
                 t("explorer.working_differs", {{"n", 3}, {"changes", QStringLiteral("+2 · \u22121")}}));
        QCOMPARE(ResultExplorerScan::workingDifference(entry, inputs, excluded, QStringLiteral("m2")),
                 t("explorer.working_differs", {{"n", 3}, {"changes", QStringLiteral("+2 · \u22121 · ") + t("explorer.masks_changed")}}));
        inputs.files = entry.files;
        QCOMPARE(ResultExplorerScan::workingDifference(entry, inputs, {}, QStringLiteral("m1")), std::nullopt);
        entry.settings = Json::object();
        QCOMPARE(ResultExplorerScan::workingDifference(entry, inputs, {}, QStringLiteral("m2")), std::nullopt);
    }

    // A running job is stopped only after the question; a queued one is removed without asking.
    void jobRowsStopAndRemove()
    {
        ExplorerProject project;
        QVERIFY(QDir().mkpath(project.output));
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        QStringList events;
        ResultExplorerController::Parts hooks = parts();
        auto jobs = std::make_shared<FakeJobs>();
        jobs->jobs = {{QStringLiteral("run"), true, QStringLiteral("Training"), {}, {}},
                      {QStringLiteral("wait"), false, QStringLiteral("Queued"), {}, {}}};
        hooks.jobs = jobs;
        const QStringList &cancelled = jobs->cancelled;
        auto dialogs = std::make_shared<FakeDialogs>();
        hooks.dialogs = dialogs;
        bool &answer = dialogs->stopAnswer;
        const int &asked = dialogs->stopQuestions;
        hooks.analytics.amplitudeEvent = [&events](const QString &name, const QVariantMap &) { events << name; };
        ResultExplorerController controller(&session, &ResultRegistry::events(), hooks);
        QCOMPARE(controller.jobMenu(QStringLiteral("run")).first().toMap().value("name").toString(), QStringLiteral("stop"));
        QCOMPARE(controller.jobMenu(QStringLiteral("wait")).first().toMap().value("name").toString(), QStringLiteral("remove"));
        QVERIFY(controller.jobMenu(QStringLiteral("gone")).isEmpty());

        QCoro::waitFor(controller.stopOrRemoveJob(QStringLiteral("run")));
        QCOMPARE(asked, 1);
        QVERIFY(cancelled.isEmpty());
        answer = true;
        QCoro::waitFor(controller.stopOrRemoveJob(QStringLiteral("run")));
        QCoro::waitFor(controller.stopOrRemoveJob(QStringLiteral("wait")));
        QCOMPARE(asked, 2);
        QCOMPARE(cancelled, QStringList({"run", "wait"}));
        QCOMPARE(events, QStringList({"click_stop_modeling", "remove_modeling_from_queue"}));
    }

    // The group in use offers "Check Alignment" and no delete; another usable one offers train,
    // use and delete; one with missing frames offers neither train nor use nor match; the earlier
    // results have no menu. Starts do nothing while a start is being assembled.
    void groupMenus()
    {
        ExplorerProject project;
        const QString inUse = project.keep(3, QStringLiteral("20261203"));
        const QString other = project.keep(2, QStringLiteral("20261202"));
        const QString broken = project.keep(1, QStringLiteral("20261201"), {QStringLiteral("gone.jpg")});
        project.setCurrent(inUse);
        project.result(QStringLiteral("legacy.ply"), 10);
        ProjectController session(testCommands());
        session.setProjectPath(project.path);
        ResultExplorerController::Parts hooks = parts();
        auto starts = std::make_shared<FakeAlignmentStarts>();
        auto desktop = std::make_shared<FakeDesktop>();
        hooks.alignments = starts;
        hooks.desktop = desktop;
        const QStringList &calls = starts->calls;
        const QStringList &opened = desktop->opened;
        ResultExplorerController controller(&session, &ResultRegistry::events(), hooks);
        QTRY_COMPARE(controller.reloadCount(), 1);
        const auto names = [&controller](const QString &key) {
            QStringList out;
            for (const QVariant &entry : controller.groupMenu(key))
                out << entry.toMap().value("name").toString();
            return out;
        };
        QCOMPARE(names(inUse), QStringList({"train_with", "check", "open_in_folder"}));
        QCOMPARE(names(other), QStringList({"train_with", "use", "open_in_folder", "delete"}));
        QCOMPARE(names(broken), QStringList({"open_in_folder", "delete"}));
        QVERIFY(names(QStringLiteral("_legacy")).isEmpty());
        QCOMPARE(controller.groupQuickAction(other).value("name").toString(), QStringLiteral("train_with"));
        QVERIFY(controller.groupQuickAction(broken).isEmpty());

        controller.runGroupAction(QStringLiteral("use"), other);
        controller.runGroupAction(QStringLiteral("delete"), inUse);  // the alignment in use stays
        controller.runGroupAction(QStringLiteral("open_in_folder"), broken);
        session.setIsStarting(true);
        controller.runGroupAction(QStringLiteral("train_with"), other);
        controller.runGroupAction(QStringLiteral("use"), other);
        session.setIsStarting(false);
        controller.runGroupAction(QStringLiteral("train_with"), other);
        QCOMPARE(calls, QStringList({"use 2", "train 2"}));
        QCOMPARE(opened, QStringList{broken});
    }
};

QTEST_MAIN(TstResultExplorer)
#include "tst_result_explorer.moc"
