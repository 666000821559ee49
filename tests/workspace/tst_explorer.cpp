/*
 * Tests the explorer from its logic up to its QML views. The first tests drive the selection, the
 * row controller and the menu functions directly, with a fake clock and a fake menu presenter. The
 * later ones load QML, send real mouse events and compare what the callbacks logged. Selection,
 * menu presenter and locale are process-wide singletons, so they are reset before every test.
 * Selecting an item replaces the previous one, and rows, detail strip and menus all go by that
 * single current key.
 */
#include "core/translations.h"
#include "screenshot.h"
#include "accessible_tree.h"
#include "text_layout.h"
#include "workspace/explorer_menu.h"
#include "workspace/explorer_palette.h"
#include "workspace/explorer_row_controller.h"
#include "workspace/explorer_selection.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;

namespace {

// Records what a row controller announces, in order.
struct RowLog {
    // One word per signal in the order of emission, so a test can check the sequence as well as
    // the counts.
    QStringList events;

    // The lambdas capture this, so the log must stay where it was built and be alive whenever the
    // row emits. Create it after the row and before the first call that should be recorded.
    explicit RowLog(ExplorerRowController &row)
    {
        QObject::connect(&row, &ExplorerRowController::tapped, [this] { events << QStringLiteral("tap"); });
        QObject::connect(&row, &ExplorerRowController::doubleTapped, [this] { events << QStringLiteral("double"); });
        QObject::connect(&row, &ExplorerRowController::selectRequested, [this] { events << QStringLiteral("select"); });
        QObject::connect(&row, &ExplorerRowController::menuRequested, [this] { events << QStringLiteral("menu"); });
        QObject::connect(&row, &ExplorerRowController::quickActionRequested, [this] { events << QStringLiteral("quick"); });
    }
};

// Two sections (inputs above results) and the detail strip, as the work screen stacks them. The
// rows' callbacks log into `log`, and select through ExplorerSelection as the sections do.
const QByteArray kExplorerQml = R"QML(
import QtQuick
import QtQuick.Layouts
import Zorv.Studio

Rectangle {
    id: root
    color: "#161616"
    property var log: []
    property int activeInput: 0
    function record(entry) { log = log.concat([entry]); }

    ColumnLayout {
        width: 300
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        spacing: 0

        ExplorerSection {
            objectName: "inputsHeader"
            Layout.fillWidth: true
            title: "Input sources"
            subtitle: "24 images"
            actions: [{icon: "add", tooltip: "Add", onTriggered: function() { root.record("add"); }}]
            onToggle: root.record("toggle")
        }

        Repeater {
            model: ["input1", "input2"]
            ExplorerRow {
                required property string modelData
                required property int index
                objectName: "row_" + modelData
                Layout.fillWidth: true
                label: "Input source " + (index + 1)
                icon: "image"
                trailing: index === 0 ? "12" : "10/12"
                active: root.activeInput === index
                selected: { void ExplorerSelection.current; return ExplorerSelection.highlights("input:" + modelData, active); }
                tapCallback: function() { root.activeInput = index; ExplorerSelection.select("input:" + modelData, label, "12 images"); }
                selectCallback: function() { ExplorerSelection.select("input:" + modelData, label, "12 images"); }
                actions: [{label: "Open in folder", icon: "folder-open", onSelected: function() { root.record("open " + modelData); }},
                          {label: "Delete", icon: "delete", destructive: true, onSelected: function() { root.record("delete " + modelData); }}]
            }
        }

        ExplorerSection {
            objectName: "resultsHeader"
            Layout.fillWidth: true
            title: "Results"
            subtitle: "2 files"
        }

        ExplorerRow {
            objectName: "row_align"
            Layout.fillWidth: true
            label: "Alignment #1"
            icon: "align"
            expandable: true
            expanded: true
            trailing: "1"
        }

        ExplorerRow {
            objectName: "row_ply"
            Layout.fillWidth: true
            depth: 2
            label: "splat_30000.ply"
            icon: "cube"
            inUse: true
            badge: "lock"
            selected: { void ExplorerSelection.current; return ExplorerSelection.isSelected("ply:splat_30000"); }
            tapCallback: function() { root.record("tap ply"); }
            selectCallback: function() { ExplorerSelection.select("ply:splat_30000", "splat_30000.ply", "Detail preset\n30000 steps"); }
            actions: [{label: "Open in viewer", icon: "open", primary: true, onSelected: function() { root.record("open ply"); }},
                      {label: "Delete", icon: "delete", destructive: true, onSelected: function() { root.record("delete ply"); }}]
            quickAction: ({label: "Open in viewer", icon: "open", onSelected: function() { root.record("quick ply"); }})
        }

        ExplorerRow {
            objectName: "row_empty"
            Layout.fillWidth: true
            depth: 0
            label: "No results yet"
            muted: true
        }

        Item { Layout.fillHeight: true }

        ExplorerDetailStrip {
            objectName: "strip"
            Layout.fillWidth: true
            hint: "Select an item to see its details."
        }
    }
}
)QML";

// Reads the entries that the scene's record() function has appended, oldest first. Tests empty the
// list by setting the property to an empty QVariantList.
QStringList logOf(QQuickItem *root)
{
    return root->property("log").toStringList();
}

// Clicks the window at the item's centre and does not address the item itself. The event goes
// through normal delivery, so the item must be visible and uncovered, or something else receives
// the click.
void clickItem(QQuickView *view, QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view, button, Qt::NoModifier, centre.toPoint());
}

} // namespace

class TstExplorer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and again before each data row, so each starts with nothing
    // selected.
    void init()
    {
        ExplorerSelection::instance().clear();
        // An empty presenter brings back the built-in menu that realMenu relies on. It also drops
        // the previous test's lambda, which captured local variables by reference and must not be
        // called once that test has returned.
        ExplorerMenus::instance().setPresenter({});
        Translations::instance().setLocale(QStringLiteral("en-US"));
    }

    // --- selection --------------------------------------------------------------------------------

    void highlights_data()
    {
        // The rows spell out one rule: with no selection, highlights() returns the fallback; with
        // any selection, it returns whether the key is the selected one. isSelected() never looks
        // at the fallback.
        QTest::addColumn<QString>("selectedKey");  // empty: nothing selected
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<bool>("isSelected");

        QTest::addRow("nothing selected, fallback true") << QString() << "input:input1" << true << true << false;
        QTest::addRow("nothing selected, fallback false") << QString() << "input:input1" << false << false << false;
        // This is why the active input loses its highlight once a result is picked: the fallback
        // is true, but another key is selected, so the answer is false.
        QTest::addRow("result selected hides the input, fallback true")
            << "ply:splat" << "input:input1" << true << false << false;
        QTest::addRow("result selected hides the input, fallback false")
            << "ply:splat" << "input:input1" << false << false << false;
        QTest::addRow("the selected key itself") << "ply:splat" << "ply:splat" << false << true << true;
        // "input:input1" is the beginning of "input:input10", so a prefix comparison would
        // highlight the wrong row.
        QTest::addRow("keys compare whole, not by prefix") << "input:input1" << "input:input10" << true << false << false;
    }

    void highlights()
    {
        QFETCH(QString, selectedKey);
        QFETCH(QString, key);
        QFETCH(bool, fallback);
        QFETCH(bool, highlighted);
        QFETCH(bool, isSelected);
        ExplorerSelection &selection = ExplorerSelection::instance();
        // For an empty key select() is not called at all, so the selection stays as init() cleared
        // it.
        if (!selectedKey.isEmpty())
            selection.select(ExplorerDetail{selectedKey, QStringLiteral("t"), {}});
        QCOMPARE(selection.highlights(key, fallback), highlighted);
        QCOMPARE(selection.isSelected(key), isSelected);
    }

    // One selection across the whole explorer: a later select replaces the earlier one, and
    // compares by key only.
    void selectReplacesAndComparesByKey()
    {
        ExplorerSelection &selection = ExplorerSelection::instance();
        // Created before the first select(), so it counts both: one currentChanged for each of the
        // two calls.
        QSignalSpy changed(&selection, &ExplorerSelection::currentChanged);
        selection.select(ExplorerDetail{QStringLiteral("input:input1"), QStringLiteral("Input source 1"), {}});
        // select() also returns the detail that is now selected, so a caller can use it without
        // asking for current().
        const ExplorerDetail result = selection.select(
            ExplorerDetail{QStringLiteral("job:42"), QStringLiteral("Queued"), QStringLiteral("Position 2")});
        QCOMPARE(result.key, QStringLiteral("job:42"));
        QCOMPARE(changed.count(), 2);
        QVERIFY(!selection.isSelected(QStringLiteral("input:input1")));
        QVERIFY(selection.isSelected(QStringLiteral("job:42")));
        QCOMPARE(selection.current()->detail, QStringLiteral("Position 2"));
    }

    void clearIf()
    {
        ExplorerSelection &selection = ExplorerSelection::instance();
        int calls = 0;
        // With nothing selected the predicate is not called and the result is false, even though
        // this predicate would accept any key. Predicates can therefore count on getting a real
        // key.
        QVERIFY(!selection.clearIf([&calls](const QString &) { ++calls; return true; }));
        QCOMPARE(calls, 0);

        selection.select(ExplorerDetail{QStringLiteral("job:7"), QStringLiteral("Job"), {}});
        // Only this predicate counts its calls; the one for inputs does not. The 1 expected
        // further down is the single call made with "job:7".
        const auto jobs = [&calls](const QString &key) { ++calls; return key.startsWith(QLatin1String("job:")); };
        const auto inputs = [](const QString &key) { return key.startsWith(QLatin1String("input:")); };
        // A predicate that refuses the key leaves the selection alone and makes clearIf() return
        // false. The return value tells whether something was really cleared.
        QVERIFY(!selection.clearIf(inputs));
        QVERIFY(selection.hasSelection());
        QVERIFY(selection.clearIf(jobs));
        QCOMPARE(calls, 1);
        QVERIFY(!selection.hasSelection());
        // After clearing, current() is an empty optional and not a detail with an empty key.
        QVERIFY(!selection.current().has_value());
    }

    // --- taps -----------------------------------------------------------------------------------

    void taps_data()
    {
        QTest::addColumn<bool>("hasTap");
        QTest::addColumn<bool>("hasDoubleTap");
        // Absolute clock readings for each tap, not gaps: {0, 200, 300} means gaps of 200 and then
        // 100 ms.
        QTest::addColumn<QList<int>>("tapTimes");  // ms
        QTest::addColumn<QStringList>("events");

        // The single tap is not held back to see whether a second one follows. The price is that a
        // double tap always arrives after a tap that has already run.
        QTest::addRow("one tap runs the tap at once") << true << true << QList<int>{0} << QStringList{"tap"};
        QTest::addRow("two taps 300 ms apart: tap, then the double tap")
            << true << true << QList<int>{0, 300} << QStringList{"tap", "double"};
        // The second tap comes too late to complete the pair, so it counts as a fresh first tap
        // and runs the tap action again.
        QTest::addRow("two taps 500 ms apart: two taps") << true << true << QList<int>{0, 500} << QStringList{"tap", "tap"};
        QTest::addRow("a window is 400 ms: 399 is inside") << true << true << QList<int>{0, 399} << QStringList{"tap", "double"};
        // The window is open at its end: a gap of 399 ms still pairs, a gap of 400 does not.
        // Comparing with <= would fail this row.
        QTest::addRow("a window is 400 ms: 400 is outside") << true << true << QList<int>{0, 400} << QStringList{"tap", "tap"};
        // The tap at 200 completes the pair and closes the window. The one at 300 follows it by
        // only 100 ms, yet it runs as a plain tap, not as a second double tap.
        QTest::addRow("a third tap starts over") << true << true << QList<int>{0, 200, 300}
                                                 << QStringList{"tap", "double", "tap"};
        // The first tap has nothing to run but is still remembered. The row below needs that, as
        // its second tap must find an open window.
        QTest::addRow("only a double tap: the first tap opens the window")
            << false << true << QList<int>{0} << QStringList{};
        QTest::addRow("only a double tap: the second one runs it")
            << false << true << QList<int>{0, 100} << QStringList{"double"};
        QTest::addRow("tap without a double-tap action never doubles")
            << true << false << QList<int>{0, 100} << QStringList{"tap", "tap"};
        QTest::addRow("no callbacks: taps ignored") << false << false << QList<int>{0, 100} << QStringList{};
    }

    void taps()
    {
        QFETCH(bool, hasTap);
        QFETCH(bool, hasDoubleTap);
        QFETCH(QList<int>, tapTimes);
        QFETCH(QStringList, events);
        ExplorerRowController row;
        qint64 now = 0;
        // The clock reads now by reference, so the test moves time by assigning to it. No real
        // waiting is needed, and the edge at 399 and 400 ms is exact.
        row.setClock([&now] { return now; });
        row.setHasTap(hasTap);
        row.setHasDoubleTap(hasDoubleTap);
        // Either callback is enough to make the row react to taps; only a row with neither ignores
        // them.
        QCOMPARE(row.reactsToTaps(), hasTap || hasDoubleTap);
        RowLog log(row);
        for (int time : tapTimes) {
            now = time;
            row.tap();
        }
        QCOMPARE(log.events, events);
    }

    // A row without actions refuses the menu, which requestMenu() reports by returning false, and
    // it does not count as hovered even with the pointer over it.
    void menuAndQuickAction()
    {
        ExplorerRowController row;
        RowLog log(row);
        // No actions: no menu, no hover.
        QVERIFY(!row.requestMenu(QPointF(10, 10)));
        row.setPointerInside(true);
        QVERIFY(!row.hovered());
        QVERIFY(!row.showsRowButtons());
        QCOMPARE(log.events, QStringList());

        row.setHasActions(true);
        // RowLog keeps only the names of the signals, so a separate spy is needed to check the
        // position passed along with menuRequested.
        QSignalSpy menu(&row, &ExplorerRowController::menuRequested);
        QVERIFY(row.requestMenu(QPointF(10, 20)));
        QCOMPARE(menu.takeFirst().at(0).toPointF(), QPointF(10, 20));
        row.pressQuickAction();
        // Both the menu and the quick action first ask for the row to be selected, so the handler
        // that follows finds it as the current item. The refused request at the top left no trace.
        QCOMPARE(log.events, QStringList({"select", "menu", "select", "quick"}));

        // The row buttons show while hovered or selected.
        row.setPointerInside(true);
        QVERIFY(row.hovered() && row.showsRowButtons());
        row.setPointerInside(false);
        QVERIFY(!row.showsRowButtons());
        // The pointer has left by now, so the buttons show because of the selection alone.
        row.setSelected(true);
        QVERIFY(row.showsRowButtons());
        // With no item to anchor to, the position falls back to (0, 0) and the null pointer is not
        // followed.
        QCOMPARE(ExplorerRowController::anchorBelow(nullptr), QPointF());
    }

    // --- menu -----------------------------------------------------------------------------------

    void menuItems_data()
    {
        QTest::addColumn<QString>("kinds");  // n normal, d destructive, p primary, P destructive primary
        // Holds the indexes of the items that have a divider above them.
        QTest::addColumn<QList<int>>("dividers");

        // A divider goes before a destructive item when the item above it is not destructive. In
        // "ndnd" that holds at 1 and 3. Item 2 follows a destructive one but is normal itself, so
        // it gets none.
        QTest::addRow("normal, destructive, normal, destructive") << "ndnd" << QList<int>{1, 3};
        QTest::addRow("destructive first: no divider before it") << "dn" << QList<int>{};
        // Index 2 is destructive too, but so is the item above it. The two form one group under
        // the divider at 1.
        QTest::addRow("two destructive in a row: one divider") << "ndd" << QList<int>{1};
        QTest::addRow("primary then destructive primary") << "pP" << QList<int>{1};
        QTest::addRow("none destructive") << "pnn" << QList<int>{};
    }

    void menuItems()
    {
        QFETCH(QString, kinds);
        QFETCH(QList<int>, dividers);
        QList<ExplorerAction> actions;
        for (QChar kind : kinds) {
            ExplorerAction action;
            action.label = kind;
            action.primary = kind == QLatin1Char('p') || kind == QLatin1Char('P');
            // The capital P sets both flags, so the case where primary and destructive meet can be
            // checked for its divider, weight and colour.
            action.destructive = kind == QLatin1Char('d') || kind == QLatin1Char('P');
            actions.append(action);
        }
        const QList<ExplorerMenuItem> items = explorerMenuItems(actions);
        QList<int> got;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].dividerBefore)
                got.append(i);
            // Items come back in the order of the actions, one for each, so one index serves both
            // lists. The menu's reply depends on this as well, since it answers with an index.
            const ExplorerAction &action = actions[i];
            // Weight follows the primary flag alone, so a destructive primary item is bold and in
            // the destructive colour.
            QCOMPARE(items[i].bold, action.primary);
            QCOMPARE(items[i].iconColor, action.destructive ? ExplorerPalette::destructive() : ExplorerPalette::grey());
            // Destructive is tested before primary because it wins for the label. The icon has no
            // bright variant: it is either destructive or grey.
            const QColor label = action.destructive ? ExplorerPalette::destructive()
                                 : action.primary   ? ExplorerPalette::bright()
                                                    : ExplorerPalette::grey();
            QCOMPARE(items[i].labelColor, label);
        }
        QCOMPARE(got, dividers);
    }

    void showMenuRunsThePickedAction_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("ran");
        // The answer is a zero-based index into the actions, so 1 runs "b".
        QTest::addRow("second item picked") << 1 << QStringList{"b"};
        QTest::addRow("dismissed") << -1 << QStringList{};
        // Only two actions exist, so 7 must be checked against the list and not used as an index.
        // Like a dismissal, it runs nothing but still closes the menu once.
        QTest::addRow("out of range answer runs nothing") << 7 << QStringList{};
    }

    void showMenuRunsThePickedAction()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, ran);
        QStringList log;
        QList<ExplorerMenuItem> shown;
        QPointF shownAt;
        // Takes the place of the real popup: it keeps what it was given and answers at once, so
        // the test needs no window and can pass a null item.
        ExplorerMenus::instance().setPresenter(
            [&](QQuickItem *, QPointF position, const QList<ExplorerMenuItem> &items, std::function<void(int)> reply) {
                shown = items;
                shownAt = position;
                reply(answer);
                // If this answer counted, "a" would appear in the log in all three rows, even
                // after a dismissal.
                reply(0);  // a second answer is ignored
            });
        QList<ExplorerAction> actions{{QStringLiteral("A"), [&log] { log << QStringLiteral("a"); }, {}, false, false},
                                      {QStringLiteral("B"), [&log] { log << QStringLiteral("b"); }, {}, false, true}};
        // Has to exist before the menu is shown, because the presenter answers within that very
        // call.
        QSignalSpy closed(&ExplorerMenus::instance(), &ExplorerMenus::menuClosed);
        showExplorerMenu(nullptr, QPointF(5, 6), actions);
        // menuClosed may have arrived during showExplorerMenu() or may come later from the event
        // loop. The count is looked at first, since waiting for a signal that has already passed
        // would run into the timeout.
        QVERIFY(closed.count() == 1 || zorv::test::waitForSignal(closed, 2000));
        QCOMPARE(log, ran);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shownAt, QPointF(5, 6));
    }

    void emptyMenuShowsNothing()
    {
        bool presented = false;
        ExplorerMenus::instance().setPresenter(
            [&](QQuickItem *, QPointF, const QList<ExplorerMenuItem> &, std::function<void(int)> reply) {
                presented = true;
                // Answers even though it should not be called, so a menu opened by mistake is
                // closed again and shows up in both checks below.
                reply(-1);
            });
        QSignalSpy closed(&ExplorerMenus::instance(), &ExplorerMenus::menuClosed);
        showExplorerMenu(nullptr, {}, {});
        // The checks that follow expect nothing to happen. Handling events for a moment first
        // gives a late menu or a late menuClosed the chance to show up.
        zorv::test::watchFor(20);
        QVERIFY(!presented);
        QCOMPARE(closed.count(), 0);
    }

    // --- the views ----------------------------------------------------------------------------

    // Taps, the context menu and the quick action through real pointer events on the QML rows;
    // the one selection and the detail strip follow.
    void explorerViews()
    {
        ScreenHarness screen(QSize(300, 420));
        QVERIFY2(screen.loadText(kExplorerQml), qPrintable(screen.errors()));
        QQuickItem *root = screen.root();
        QQuickItem *input1 = screen.find(QStringLiteral("row_input1"));
        QQuickItem *input2 = screen.find(QStringLiteral("row_input2"));
        QQuickItem *ply = screen.find(QStringLiteral("row_ply"));
        QVERIFY(input1 && input2 && ply);

        // Nothing selected: the active input looks selected and the strip shows the hint.
        QVERIFY(input1->property("selected").toBool());
        // Both inputs pass their own active flag as the fallback. activeInput starts at 0, so only
        // the first one is highlighted.
        QVERIFY(!input2->property("selected").toBool());
        QVERIFY(screen.find(QStringLiteral("explorerStripHint"))->isVisible());
        screen.grab(QStringLiteral("explorer_nothing_selected"));

        // The tap callback makes this input the active one and also selects it, so the next checks
        // see the highlight, the current key and the strip's title change together.
        clickItem(screen.view(), input2);
        QTRY_VERIFY(input2->property("selected").toBool());
        QVERIFY(!input1->property("selected").toBool());
        QCOMPARE(ExplorerSelection::instance().currentKey(), QStringLiteral("input:input2"));
        QCOMPARE(screen.find(QStringLiteral("explorerStripTitle"))->property("text").toString(),
                 QStringLiteral("Input source 2"));
        QVERIFY(!screen.find(QStringLiteral("explorerStripHint"))->isVisible());

        // A secondary click on the result row: its select runs first, then the menu opens (the
        // presenter picks "Open in viewer"). The input row loses its strong highlight, keeps the weak one.
        QStringList order;
        // Notes the current key at the moment the menu opens. Finding the row's own key there
        // proves that selecting came before the menu and not after it.
        ExplorerMenus::instance().setPresenter(
            [&](QQuickItem *, QPointF, const QList<ExplorerMenuItem> &items, std::function<void(int)> reply) {
                order << ExplorerSelection::instance().currentKey() << items.first().label;
                reply(0);
            });
        clickItem(screen.view(), ply, Qt::RightButton);
        QTRY_COMPARE(logOf(root), QStringList({"open ply"}));
        QCOMPARE(order, QStringList({"ply:splat_30000", "Open in viewer"}));
        // The right click changed the selection but not activeInput. With a result selected the
        // fallback no longer counts, so the row stops being selected while active stays true.
        QVERIFY(!input2->property("selected").toBool());
        QVERIFY(input2->property("active").toBool());
        QCOMPARE(QQmlProperty::read(screen.find(QStringLiteral("strip")), "current").toMap().value("detail").toString(),
                 QStringLiteral("Detail preset\n30000 steps"));

        // The selected row shows its quick action; pressing it selects, then runs it.
        QQuickItem *quick = findItem(ply, QStringLiteral("explorerRowQuickAction"), /*visibleOnly=*/true);
        QVERIFY(quick);
        // Away from the row (it is not hovered) and with nothing selected, the quick action hides.
        QTest::mouseMove(screen.view(), QPoint(150, 400));
        ExplorerSelection::instance().clear();
        // The row's binding mentions ExplorerSelection.current besides calling isSelected(). QML
        // re-evaluates a binding when a property it read changes, and the method call alone gives
        // it nothing to watch.
        QVERIFY(!ply->property("selected").toBool());
        QTRY_VERIFY(!findItem(ply, QStringLiteral("explorerRowQuickAction"), true));
        // Selects from C++ with the title "p", unlike the row's own label. The row lights up all
        // the same because only the key is compared.
        ExplorerSelection::instance().select(ExplorerDetail{QStringLiteral("ply:splat_30000"), QStringLiteral("p"), {}});
        // QTRY_VERIFY evaluates the whole expression on each attempt, so the button is looked up
        // anew until a visible one is found, and quick then points to it.
        QTRY_VERIFY((quick = findItem(ply, QStringLiteral("explorerRowQuickAction"), true)));
        clickItem(screen.view(), quick);
        // The log still starts with "open ply" from the menu, so only the last entry is compared.
        QTRY_COMPARE(logOf(root).last(), QStringLiteral("quick ply"));

        // Two quick taps on the result row: the tap, then its primary action.
        root->setProperty("log", QVariantList());
        // Both clicks must fall within the 400 ms window. The first runs the tap callback, the
        // second the action marked primary, which is "Open in viewer".
        clickItem(screen.view(), ply);
        clickItem(screen.view(), ply);
        QTRY_COMPARE(logOf(root), QStringList({"tap ply", "open ply"}));

        // A right click on a row without actions does nothing; the header toggles and its action runs.
        root->setProperty("log", QVariantList());
        // The empty row has neither callbacks nor actions, so a left click and a right click must
        // both leave this key as it is.
        const QString before = ExplorerSelection::instance().currentKey();
        clickItem(screen.view(), screen.find(QStringLiteral("row_empty")), Qt::RightButton);
        clickItem(screen.view(), screen.find(QStringLiteral("row_empty")));
        QCOMPARE(ExplorerSelection::instance().currentKey(), before);
        clickItem(screen.view(), findItem(screen.find(QStringLiteral("inputsHeader")), QStringLiteral("explorerSectionToggle")));
        clickItem(screen.view(), findItem(screen.find(QStringLiteral("inputsHeader")), QStringLiteral("explorerSectionAction_0")));
        QTRY_COMPARE(logOf(root), QStringList({"toggle", "add"}));

        // Depth 2 sits two levels (32 px) right of depth 0.
        const auto labelX = [](QQuickItem *row) {
            // The row's contents are shifted as a group, so the indent is read from the chevron's
            // parent, as its left edge in row coordinates. Taking the difference of two rows
            // cancels any margin they share.
            QQuickItem *label = findItem(row, QStringLiteral("explorerRowChevron"));
            return label->parentItem()->mapToItem(row, QPointF(0, 0)).x();
        };
        QCOMPARE(labelX(ply) - labelX(screen.find(QStringLiteral("row_empty"))), 32.0);

        QVERIFY(ply->property("selected").toBool());
        screen.grab(QStringLiteral("explorer_result_selected"));  // once the highlight has faded in
        QCOMPARE(test::clippedTexts(root), QStringList());
    }

    // The strip shows a title alone for an empty detail and cuts a long detail after 3 lines.
    void detailStrip()
    {
        ScreenHarness screen(QSize(240, 200));
        QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nExplorerDetailStrip { width: 240; hint: \"Pick\" }"),
                 qPrintable(screen.errors()));
        QQuickItem *detail = screen.find(QStringLiteral("explorerStripDetail"));
        QVERIFY(detail);
        // The empty third value is the detail text. The title must show while the detail item is
        // hidden, so it does not leave a blank line in the strip.
        ExplorerSelection::instance().select(ExplorerDetail{QStringLiteral("align:a1"), QStringLiteral("Alignment #1"), {}});
        QTRY_VERIFY(screen.find(QStringLiteral("explorerStripTitle"))->isVisible());
        QVERIFY(!detail->isVisible());

        QString longText;
        // Eight lines are well over the limit of three, so both the line count and the truncated
        // flag have something to show.
        for (int i = 0; i < 8; ++i)
            longText += QStringLiteral("Line %1 of a long description\n").arg(i + 1);
        // Same key and title as before, only the text differs. The strip must still update, so
        // select() may not skip a detail just because its key is already the current one.
        ExplorerSelection::instance().select(ExplorerDetail{QStringLiteral("align:a1"), QStringLiteral("Alignment #1"), longText});
        QTRY_VERIFY(detail->isVisible());
        QCOMPARE(detail->property("lineCount").toInt(), 3);
        QVERIFY(detail->property("truncated").toBool());
        screen.grab(QStringLiteral("explorer_strip_long_detail"));
    }

    // The default presenter: the menu opens in the row's window, a click on an item runs it, and
    // the divider stands before the destructive item.
    void realMenu()
    {
        ScreenHarness screen(QSize(300, 420));
        QVERIFY2(screen.loadText(kExplorerQml), qPrintable(screen.errors()));
        QQuickItem *row = screen.find(QStringLiteral("row_input1"));
        // The right click also selects the row through its selectCallback, which the last check of
        // this test relies on.
        clickItem(screen.view(), row, Qt::RightButton);
        QQuickItem *item = nullptr;
        // Menu items are named by index, so 1 is "Delete", the row's second action. The search
        // starts at the window's content item, not at the scene's root, so it also covers items
        // placed beside that root. It is repeated until the menu is visible.
        QTRY_VERIFY((item = findItem(screen.view()->contentItem(), QStringLiteral("explorerMenuItem_1"), true)));
        QVERIFY(findItem(screen.view()->contentItem(), QStringLiteral("explorerMenuDivider_1"), true));
        // The first item, "Open in folder", is not destructive and has nothing above it, so it
        // gets no divider.
        QVERIFY(!findItem(screen.view()->contentItem(), QStringLiteral("explorerMenuDivider_0"), true));
        QCOMPARE(item->height(), 36.0);
        // A screen reader meets it by its name, as a popup and as the menu inside it.
        const QString name = Translations::text(QStringLiteral("explorer.menu"));
        // The popup must carry the translated menu name for a screen reader. If it does not, the
        // message below lists the names that were found.
        const QStringList popups = namesInTree(screen.view(), QAccessible::Dialog);
        QVERIFY2(popups.contains(name), qPrintable(popups.join(u'|')));
        QCOMPARE(namesInTree(screen.view(), QAccessible::PopupMenu), QStringList{name});
        screen.grab(QStringLiteral("explorer_context_menu"));
        // Set up only once the menu is open, so the count of 1 belongs to the click that follows.
        QSignalSpy closed(&ExplorerMenus::instance(), &ExplorerMenus::menuClosed);
        clickItem(screen.view(), item);
        QTRY_COMPARE(closed.count(), 1);
        // menuClosed passes the index that was picked, here 1 for "Delete".
        QCOMPARE(closed.first().at(0).toInt(), 1);
        QCOMPARE(logOf(screen.root()), QStringList({"delete input1"}));
        // The scene's delete callback only writes to the log, so the row chosen by the right click
        // is still selected after the menu has closed.
        QCOMPARE(ExplorerSelection::instance().currentKey(), QStringLiteral("input:input1"));
    }
};

// Generates main() for this class. The moc output is included after it because a Q_OBJECT class
// declared in a .cpp file needs its generated code in the same source.
QTEST_MAIN(TstExplorer)
#include "tst_explorer.moc"
