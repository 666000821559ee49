// The results explorer as the studio wires it: a kept alignment's menu reaches the open project's
// session, so its entries are offered and do their work.
#include "shell/results_wiring.h"

#include "../results/result_project_fixture.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "projects/project_controller.h"
#include "results/result_explorer_controller.h"

#include <QCoro/QCoroTask>
#include <QtTest>
#include "test_commands.h"

using zorv::test::testCommands;


using namespace Qt::StringLiterals;
using namespace zorv;

namespace {

QStringList entryNames(const QVariantList &menu)
{
    QStringList names;
    for (const QVariant &entry : menu)
        names.append(entry.toMap().value(u"name"_s).toString());
    return names;
}

} // namespace

class TestResultsWiring : public QObject
{
    Q_OBJECT

private slots:
    void keptAlignmentActionsReachTheSession();
    void explorerFollowsTheLanguage();
};

void TestResultsWiring::keptAlignmentActionsReachTheSession()
{
    test::ExplorerProject project;
    const QString older = project.keep(1, u"20261201"_s);
    const QString current = project.keep(2, u"20261202"_s);
    project.setCurrent(current);
    project.result(u"20261202_100000_Normal_7000.ply"_s, 100, current, 7000);

    auto &services = ServiceContainer::instance();
    DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
    ChoiceDialogService dialogs{dialogHost};
    QStringList asked;
    dialogs.setPresenter([&asked](const ChoiceRequest &request, std::function<void(int)> answer) {
        asked.append(request.title);
        answer(1); // "delete"
    });
    services.putUnowned(&dialogs);
    ProjectSessionParts parts;
    parts.dialogs = &dialogs;
    ProjectController session(testCommands(), std::move(parts));
    session.setProjectPath(project.path);
    services.putUnowned(&session);

    ResultExplorerController explorer(&session, &ResultRegistry::events(), resultExplorerParts(services));
    QTRY_VERIFY(explorer.reloadCount() >= 1);

    // The alignment in use can be checked but not deleted; an older one can be used and deleted.
    const QStringList currentMenu = entryNames(explorer.groupMenu(current));
    QVERIFY2(currentMenu.contains(u"train_with"_s) && currentMenu.contains(u"check"_s), qPrintable(currentMenu.join(u',')));
    QVERIFY(!currentMenu.contains(u"delete"_s) && !currentMenu.contains(u"use"_s));
    const QStringList olderMenu = entryNames(explorer.groupMenu(older));
    QVERIFY2(olderMenu.contains(u"train_with"_s) && olderMenu.contains(u"use"_s) && olderMenu.contains(u"delete"_s),
             qPrintable(olderMenu.join(u',')));
    QVERIFY(!olderMenu.contains(u"check"_s));

    // Delete asks through the session's question and removes the kept alignment's folder.
    const QString folder = project.path + u"/alignment_history/"_s + older;
    QVERIFY(QFileInfo::exists(folder));
    explorer.runGroupAction(u"delete"_s, older);
    QTRY_VERIFY(!QFileInfo::exists(folder));
    QCOMPARE(asked.size(), 1);
    QVERIFY(QFileInfo::exists(project.path + u"/alignment_history/"_s + current));

    (void)services.release<ProjectController>();
    (void)services.release<ChoiceDialogService>();
}

QTEST_MAIN(TestResultsWiring)

// The explorer the results screen makes puts its title together in C++: a language switch while
// the project is open shows it in the new language at once.
void TestResultsWiring::explorerFollowsTheLanguage()
{
    Translations::instance().setLocale(u"en-US"_s);
    test::ExplorerProject project;
    project.setCurrent(project.keep(1, u"20261201"_s));
    auto &services = ServiceContainer::instance();
    ProjectController session(testCommands());
    session.setProjectPath(project.path);
    services.putUnowned(&session);
    installResultScreens(services);
    QObject owner;
    ResultExplorerController *explorer = ResultExplorerFactory::instance().make(&owner);
    QVERIFY(explorer);
    QTRY_VERIFY(explorer->reloadCount() >= 1);
    const QString english = explorer->title();
    QCOMPARE(english, Translations::text(u"explorer.alignments_results"_s));
    QSignalSpy announced(explorer, &ResultExplorerController::rowsChanged);
    Translations::instance().setLocale(u"ko-KR"_s);
    QVERIFY(announced.count() >= 1);
    QCOMPARE(explorer->title(), Translations::text(u"explorer.alignments_results"_s));
    QVERIFY(explorer->title() != english);
    Translations::instance().setLocale(u"en-US"_s);
    (void)services.release<ProjectController>();
    services.clear();
}
#include "tst_results_wiring.moc"
