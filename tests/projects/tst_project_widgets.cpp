/*
 * Tests the log area, the text file viewer and the choice dialogs, first through their C++
 * controllers and models and then as QML on screen. The screen tests hand real controllers to a
 * small QML scene as required properties, find items by objectName, drive them with mouse events
 * or invoked signals, and read the outcome back from item properties, the clipboard and the
 * captured analytics events. Controllers are declared before the harness, so they outlive the
 * items bound to them. Views catch up through the event loop, which is why many checks poll with
 * QTRY macros before the next step relies on them.
 */
#include "captured_ga_events.h"
#include "test_commands.h"
#include "screenshot.h"
#include "accessible_tree.h"
#include "test_profile.h"

#include "projects/log_controller.h"
#include "projects/text_file_controller.h"
#include "projects/text_line_slots_model.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <algorithm>
#include <functional>

using zorv::test::testCommands;

using namespace zorv;
using zorv::test::ScreenHarness;
using zorv::test::namesInTree;
using zorv::test::writeFile;

namespace {

// Both controllers are required properties, so loading fails unless the test passes them in. In a
// window 1280 wide the log asks for 560 and the spacing takes 1, which leaves 719 for the viewer.
const QByteArray kWorkspace = R"(
import QtQuick
import QtQuick.Layouts
import Zorv.Studio

Rectangle {
    required property LogController logController
    required property TextFileController textController
    color: "#161616"
    RowLayout {
        anchors.fill: parent
        spacing: 1
        LogArea {
            objectName: "logArea"
            Layout.preferredWidth: 560
            Layout.fillHeight: true
            controller: logController
        }
        TextFileViewer {
            objectName: "viewer"
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: textController
        }
    }
}
)";

} // namespace

class TstProjectWidgets : public QObject
{
    Q_OBJECT

private slots:
    void textFileControllerPreparesTheView_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asJson");
        QTest::addColumn<QString>("shown");
        // The upper-case suffix still counts as JSON. The keys stay in file order, b before a, so
        // the text is indented by two spaces but not sorted.
        QTest::addRow("json pretty-printed") << "a.JSON" << QByteArray(R"({"b":1,"a":[2]})") << true
                                             << "{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}";
        // A JSON name alone is not enough: text that does not parse is shown as it is, and
        // shownAsJson stays false.
        QTest::addRow("invalid json unchanged") << "a.json" << QByteArray("{oops") << false << "{oops";
        QTest::addRow("text unchanged") << "log.txt" << QByteArray("one\ntwo\nthree") << false << "one\ntwo\nthree";
    }

    void textFileControllerPreparesTheView()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, asJson);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        writeFile(dir.filePath(name), content);
        TextFileController controller;
        QVERIFY(controller.selectFile(dir.filePath(name)));
        QCOMPARE(controller.shownAsJson(), asJson);
        QCOMPARE(controller.shownText(), shown);
        QCOMPARE(controller.fileName(), name);
        // Clearing must drop the name and the size together. A file that is not there makes
        // selectFile return false, which is the caller's only sign of failure checked here.
        controller.clearSelection();
        QVERIFY(controller.selectedFile().isEmpty());
        QCOMPARE(controller.size(), 0);
        QVERIFY(!controller.selectFile(dir.filePath(QStringLiteral("missing.txt"))));
    }

    void gutterOfAThreeLineFile()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("t.txt")), "1\n2\n3");
        TextFileController controller;
        QVERIFY(controller.selectFile(dir.filePath(QStringLiteral("t.txt"))));
        // The gutter numbers run 20 past the text: 3 lines give 3 + 20 = 23.
        QCOMPARE(controller.lastLineNumber(), 23);
        QCOMPARE(controller.gutterWidth(), 26);
        // The five bytes are about 0.005 KB, which one decimal rounds to 0.0.
        QCOMPARE(controller.sizeText(), QStringLiteral("0.0 KB"));
    }

    void textFileControllerCutsLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("starts");
        QTest::addColumn<QString>("longest");
        // A start is the line's offset in the shown text, breaks included: a is at 0 and its break
        // at 1, bbb fills 2 to 4, its break is at 5, so cc starts at 6.
        QTest::addRow("three lines") << QByteArray("a\nbbb\ncc") << QStringList{"a", "bbb", "cc"}
                                     << QList<int>{0, 2, 6} << "bbb";
        QTest::addRow("a final break starts an empty line") << QByteArray("ab\n") << QStringList{"ab", ""}
                                                             << QList<int>{0, 3} << "ab";
        // The carriage returns vanish from the line texts but still count in the offsets: a, b, \r
        // and \n take 0 to 3, so cd starts at 4 and the empty last line at 8.
        QTest::addRow("carriage returns are not shown") << QByteArray("ab\r\ncd\r\n") << QStringList{"ab", "cd", ""}
                                                        << QList<int>{0, 4, 8} << "ab";
        QTest::addRow("first of equal lines is the longest") << QByteArray("xy\nzw") << QStringList{"xy", "zw"}
                                                             << QList<int>{0, 3} << "xy";
        // An empty file has no lines at all, not one empty line. The loop over lines then does
        // nothing, and the checks after it run with index 0.
        QTest::addRow("empty file") << QByteArray() << QStringList() << QList<int>() << "";
    }

    void textFileControllerCutsLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, starts);
        QFETCH(QString, longest);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("t.txt")), content);
        TextFileController controller;
        QVERIFY(controller.selectFile(dir.filePath(QStringLiteral("t.txt"))));
        QCOMPARE(controller.lineCount(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(controller.lineText(i), lines.at(i));
            QCOMPARE(controller.lineStart(i), starts.at(i));
        }
        QCOMPARE(controller.longestLine(), longest);
        // One index past the last line is allowed: it has no text, and its start is the end of the
        // shown text, so a range up to the next line's start also works for the last line.
        QCOMPARE(controller.lineText(lines.size()), QString());
        QCOMPARE(controller.lineStart(lines.size()), int(controller.shownText().size()));
        // Offsets outside the text are clamped to it; the contents here are far shorter than 1000
        // characters. A range whose end lies before its start gives an empty string.
        QCOMPARE(controller.textBetween(-5, 1000), controller.shownText());
        QCOMPARE(controller.textBetween(3, 1), QString());
    }

    void dragNearAnEdgeScrolls_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("extent");
        QTest::addColumn<double>("delta");
        // The expected steps fit a zone of 80 px at both ends and a top step of 15, falling evenly
        // to 0 at the zone's inner end. At 40 that is -15 * (80 - 40) / 80 = -7.5.
        QTest::addRow("on the top edge") << 0.0 << 400.0 << -15.0;
        QTest::addRow("halfway into the top zone") << 40.0 << 400.0 << -7.5;
        QTest::addRow("at the zone's end") << 80.0 << 400.0 << 0.0;
        QTest::addRow("in the middle") << 200.0 << 400.0 << 0.0;
        // 380 is 20 px from the end of 400, so the step is 15 * (80 - 20) / 80 = 11.25. Positions
        // beyond either edge stay at the full 15.
        QTest::addRow("near the bottom") << 380.0 << 400.0 << 11.25;
        QTest::addRow("dragged past the bottom") << 430.0 << 400.0 << 15.0;
        QTest::addRow("dragged above the top") << -30.0 << 400.0 << -15.0;
        // In a view of 100 px the two zones overlap. 70 lies in both, but the end is only 30 px
        // away, so the end wins: 15 * (80 - 30) / 80 = 9.375.
        QTest::addRow("narrow view, nearer the end") << 70.0 << 100.0 << 9.375;
    }

    void dragNearAnEdgeScrolls()
    {
        QFETCH(double, position);
        QFETCH(double, extent);
        QFETCH(double, delta);
        QCOMPARE(TextFileController::edgeScrollDelta(position, extent), delta);
    }

    // Rows of the lines in view: every line in view has exactly one row, and a scroll step
    // changes only the rows of the lines it brings in (the view redraws those alone).
    void lineSlotsFollowTheFirstLine_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("changedRows");
        QTest::addRow("one line down") << 5 << 0 << 1 << QList<int>{0};
        QTest::addRow("three lines down, across the wrap") << 5 << 3 << 6 << QList<int>{3, 4, 0};
        QTest::addRow("two lines up") << 5 << 7 << 5 << QList<int>{0, 1};
        QTest::addRow("a page down changes every row") << 5 << 0 << 5 << QList<int>{0, 1, 2, 3, 4};
        QTest::addRow("far up changes every row") << 5 << 4000 << 2 << QList<int>{0, 1, 2, 3, 4};
        // The target is clamped to 0, which is already the first line, so not a single row may be
        // reported as changed.
        QTest::addRow("above the top reads as the top") << 5 << 0 << -3 << QList<int>{};
    }

    void lineSlotsFollowTheFirstLine()
    {
        QFETCH(int, rows);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, changedRows);
        QTemporaryDir dir;
        QByteArray many;
        // The 5000 lines reach well past the farthest first line used, 4000, so the rows in these
        // cases hold real text.
        for (int i = 1; i <= 5000; ++i)
            many += "line " + QByteArray::number(i) + "\n";
        writeFile(dir.filePath(QStringLiteral("long.txt")), many);
        TextFileController text;
        QVERIFY(text.selectFile(dir.filePath(QStringLiteral("long.txt"))));
        TextLineSlotsModel model;
        model.setController(&text);
        model.setSlotCount(rows);
        // The starting position is set before the signal is connected, so the list below holds
        // only the changes of the one step under test.
        model.setFirstLine(from);

        QList<int> changed;
        connect(&model, &QAbstractItemModel::dataChanged, &model, [&changed](const QModelIndex &top, const QModelIndex &bottom) {
            // The range of dataChanged includes both ends. Rows are appended one by one and not
            // merged, so a row reported twice makes the comparison fail.
            for (int row = top.row(); row <= bottom.row(); ++row)
                changed.append(row);
        });
        model.setFirstLine(to);
        std::sort(changed.begin(), changed.end());
        // The order of the signals is left open: both lists are sorted, since a wrapped step such
        // as 3, 4, 0 may arrive in another order.
        std::sort(changedRows.begin(), changedRows.end());
        QCOMPARE(changed, changedRows);

        // Mirrors the model's clamping, so that the last data row expects lines from 0 and not
        // from -3.
        const int first = std::max(0, to);
        QSet<int> lines;
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = model.index(row);
            const int line = index.data(TextLineSlotsModel::LineRole).toInt();
            QVERIFY2(line >= first && line < first + rows, qPrintable(QString::number(line)));
            // This is the rule that keeps a line in its row while it stays in view. If a row were
            // tied to its distance from the top instead, each step would change every row.
            QCOMPARE(line % rows, row);
            QCOMPARE(index.data(TextLineSlotsModel::LineTextRole).toString(), text.lineText(line));
            QCOMPARE(index.data(TextLineSlotsModel::LineStartRole).toInt(), text.lineStart(line));
            QCOMPARE(index.data(TextLineSlotsModel::NumberNameRole).toString(), QStringLiteral("lineNumber%1").arg(line + 1));
            lines.insert(line);
        }
        // The lines are in range and distinct, so as many of them as there are rows means that no
        // line in view is left out.
        QCOMPARE(lines.size(), rows);
    }

    // Past the text the rows hide, and the gutter numbers 20 more; another file refills every row.
    void lineSlotsPastTheEndAndOnANewFile()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("three.txt")), "a\nb\nc");
        writeFile(dir.filePath(QStringLiteral("two.txt")), "x\ny");
        TextFileController text;
        QVERIFY(text.selectFile(dir.filePath(QStringLiteral("three.txt"))));
        TextLineSlotsModel model;
        model.setController(&text);
        // With 30 slots and the first line at 0, the rows reach past the 3 lines of text and past
        // the 23 gutter numbers, so both ends are in view.
        model.setSlotCount(30);
        const auto row = [&model](int line) { return model.index(line % model.slotCount()); };
        QVERIFY(row(2).data(TextLineSlotsModel::ShownRole).toBool());
        QCOMPARE(row(2).data(TextLineSlotsModel::LineTextRole).toString(), QStringLiteral("c"));
        QVERIFY(!row(3).data(TextLineSlotsModel::ShownRole).toBool());
        QCOMPARE(row(3).data(TextLineSlotsModel::LineTextRole).toString(), QString());
        QVERIFY(row(22).data(TextLineSlotsModel::NumberShownRole).toBool());
        QVERIFY(!row(23).data(TextLineSlotsModel::NumberShownRole).toBool());
        QCOMPARE(row(23).data(TextLineSlotsModel::NumberNameRole).toString(), QString());

        // The spy starts after the first file is in place, so it counts the signals of the second
        // file alone.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(text.selectFile(dir.filePath(QStringLiteral("two.txt"))));
        // A new file must come as one signal over rows 0 to 29, even though both files are short,
        // because any row may hold text of the old one.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 29);
        QCOMPARE(row(0).data(TextLineSlotsModel::LineTextRole).toString(), QStringLiteral("x"));
        QVERIFY(!row(2).data(TextLineSlotsModel::ShownRole).toBool());
        // With no file selected even the first number is hidden; the 20 extra numbers belong to a
        // file and do not show by themselves.
        text.clearSelection();
        QVERIFY(!row(0).data(TextLineSlotsModel::NumberShownRole).toBool());
    }

    void logAreaAndTextViewerShowTheirFiles()
    {
        test::CapturedGaEvents events;
        QTemporaryDir dir;
        const QString json = dir.filePath(QStringLiteral(".project_metadata.json"));
        // The JSON is stored in one compact line, so the many lines seen later come from the
        // controller's pretty-printing.
        writeFile(json, R"({"projectName":"Bridge","projectPath":"/home/u/Zorv/Bridge","videoFiles":[],)"
                        R"("trainingSettings":{"presetId":"built-in:normal","model":"default","align":{"matcher":"sequential"},)"
                        R"("modeling":{"--max-steps":"30000"},"appliedAt":"2026-12-14T10:00:00.000Z"}})");
        TextFileController text(events.analytics());
        LogController log(testCommands(), events.analytics());
        // The lines look like a training run: the last one, i = 60, reads [14:06:00] step
        // 30000/30000 loss=0.0480. There must be enough of them to overflow the view, as the
        // scrolling checks further down need a contentY above 0.
        for (int i = 1; i <= 60; ++i)
            log.addLog(QStringLiteral("[14:0%1:%2] step %3/30000 loss=0.0%4")
                           .arg(i / 10)
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(i * 500)
                           .arg(900 - i * 7));

        ScreenHarness harness(QSize(1280, 640));
        QVERIFY2(harness.loadText(kWorkspace, {{QStringLiteral("logController"), QVariant::fromValue(&log)},
                                               {QStringLiteral("textController"), QVariant::fromValue(&text)}}),
                 qPrintable(harness.errors()));
        QQuickItem *empty = harness.find(QStringLiteral("noTextFile"));
        QVERIFY(empty && empty->isVisible());

        QVERIFY(text.selectFile(json));
        // The notice hides through a binding, so the test polls for it instead of expecting it at
        // once.
        QTRY_VERIFY(!empty->isVisible());
        QCOMPARE(harness.find(QStringLiteral("textFileTitle"))->property("text").toString(),
                 QStringLiteral(".project_metadata.json"));
        // Every line of the text, and of the gutter beside it, is 1.5 lines of the 13 px font.
        QQuickItem *content = harness.find(QStringLiteral("textFileContent"));
        const int lines = content->property("lineCount").toInt();
        QCOMPARE(lines, text.lineCount());
        QTRY_COMPARE(content->property("contentHeight").toReal(), lines * 19.5);
        QQuickItem *first = harness.find(QStringLiteral("lineNumber1"));
        QVERIFY(first);
        QCOMPARE(first->height(), 19.5);
        // Scrolled to the end, the gutter's last number is 20 past the last line.
        QQuickItem *textFlick = harness.find(QStringLiteral("textFlickable"));
        // The content height less the view height is the largest scroll position that still fills
        // the view.
        textFlick->setProperty("contentY", textFlick->property("contentHeight").toReal() - textFlick->height());
        QTRY_VERIFY(harness.find(QStringLiteral("lineNumber%1").arg(lines + 20)));
        QVERIFY(!harness.find(QStringLiteral("lineNumber%1").arg(lines + 21)));
        // Back to the top, where the rows are given their first lines again; lineNumber1 has to be
        // found anew by name.
        textFlick->setProperty("contentY", 0.0);
        QTRY_VERIFY(harness.find(QStringLiteral("lineNumber1")));

        // New lines while at the end: the view follows to the new end.
        QQuickItem *area = harness.find(QStringLiteral("logArea"));
        QQuickItem *flick = harness.find(QStringLiteral("logFlickable"));
        QVERIFY(flick);
        log.addLog(QStringLiteral("[14:06:01] training finished"));
        // The end is recomputed on each try, because the content height changes while the new line
        // is laid out. Up to a pixel of rounding is accepted.
        QTRY_VERIFY(qAbs(flick->property("contentY").toReal()
                         - (flick->property("contentHeight").toReal() - flick->height()))
                    < 1.0);
        // The pending jump has to be over before the test scrolls away, or it could pull the view
        // back to the end and spoil the checks below.
        QTRY_VERIFY(!area->property("followPending").toBool());

        const QImage image = harness.grab(QStringLiteral("project_log_area_and_text_viewer"));
        QVERIFY(!image.isNull());

        // Scrolled away more than 100 px: new lines schedule no jump.
        flick->setProperty("contentY", 0.0);
        // No polling here: moving the view has to switch autoScroll off directly, before the next
        // line is added.
        QVERIFY(!log.autoScroll());
        log.addLog(QStringLiteral("[14:06:02] another line"));
        QVERIFY(!area->property("followPending").toBool());
        QCOMPARE(flick->property("contentY").toReal(), 0.0);

        // The jump button resumes following.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("scrollToBottomButton")), "clicked");
        QTRY_VERIFY(log.autoScroll());
        QVERIFY(flick->property("contentY").toReal() > 0.0);

        QMetaObject::invokeMethod(harness.find(QStringLiteral("clearLogButton")), "clicked");
        QCOMPARE(events.names.last(), QStringLiteral("log_clear_log"));
        QCOMPARE(flick->property("count").toInt(), 0);  // no line left in the view

        // Copy without a selection copies the whole text, reports nothing and shows no bar.
        events.names.clear();
        QMetaObject::invokeMethod(harness.find(QStringLiteral("copyButton")), "clicked");
        // The file holds "projectName":"Bridge" with no space after the colon. Finding the space
        // proves that the shown text is copied and not the stored bytes.
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("\"projectName\": \"Bridge\"")));
        QVERIFY(!harness.find(QStringLiteral("textCopiedBar"))->isVisible());
        QVERIFY(events.names.isEmpty());

        // Copy of a selection: reported and confirmed.
        QMetaObject::invokeMethod(content, "select", Q_ARG(int, 0), Q_ARG(int, 1));
        QMetaObject::invokeMethod(harness.find(QStringLiteral("copyButton")), "clicked");
        // Characters 0 to 1 of the pretty-printed text are the opening brace alone.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("{"));
        QVERIFY(harness.find(QStringLiteral("textCopiedBar"))->isVisible());
        // The list was cleared before the first copy, so it must hold this one event and nothing
        // from the copy without a selection.
        QCOMPARE(events.names, QStringList{"tex_file_copy"});

        QQuickItem *lineNumbers = harness.find(QStringLiteral("lineNumbersButton"));
        // toggle flips the state from code, and Qt Quick Controls buttons emit toggled only when a
        // user does it, so the signal is raised by hand for its handler to run.
        QMetaObject::invokeMethod(lineNumbers, "toggle");
        QMetaObject::invokeMethod(lineNumbers, "toggled");
        QVERIFY(!harness.find(QStringLiteral("lineNumberGutter"))->isVisible());
        QCOMPARE(events.names.last(), QStringLiteral("tex_file_show_line_num"));

        // Closing must reach the controller as well as the view: the event is reported, the
        // selected file is dropped and the notice for no file comes back.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("closeButton")), "clicked");
        QCOMPARE(events.names.last(), QStringLiteral("tex_file_close"));
        QVERIFY(text.selectedFile().isEmpty());
        QTRY_VERIFY(empty->isVisible());
    }

    void logSelectsAcrossRowsAndCopies_data()
    {
        QTest::addColumn<QStringList>("lines");
        // Where the drag starts and ends: a row, a character edge in it (a UTF-16 offset) and a
        // share of the next character's width past that edge.
        QTest::addColumn<QList<qreal>>("anchor");
        QTest::addColumn<QList<qreal>>("cursor");
        QTest::addColumn<bool>("fromWrap");  // the edges count from where the row's first line ends
        QTest::addColumn<QString>("copied");

        QStringList ascii;
        for (int i = 1; i <= 4; ++i)
            ascii << QStringLiteral("I20240501 14:03:%1 feature_extraction.cc:%2] Processed file [%1/40]")
                         .arg(i, 2, 10, QLatin1Char('0'))
                         .arg(240 + i);
        const QString korean = QStringLiteral("[14:03:05] 특징 추출을 시작합니다: 사진 30장, 카메라 1대");
        const QString japanese = QStringLiteral("[14:03:06] 特徴点の抽出を開始します (30 枚)");
        const QString masks = QStringLiteral("🎭 마스크 생성 시작 (Masking 30 photos)");
        const QString failed = QStringLiteral("❌ 失敗しました: COLMAP が終了コード 1 で終了");

        // Row 1 is taken from its time on, row 2 in full, and row 3 up to offset 25: 10 for the
        // date, 9 for the time and 6 for "featur". Rows are joined by a line break, with none at
        // the end.
        QTest::addRow("ascii over three rows")
            << ascii << QList<qreal>{1, 10, 0} << QList<qreal>{3, 25, 0} << false
            << QStringLiteral("14:03:02 feature_extraction.cc:242] Processed file [02/40]\n"
                              "I20240501 14:03:03 feature_extraction.cc:243] Processed file [03/40]\n"
                              "I20240501 14:03:04 featur");
        QTest::addRow("part of a korean line") << QStringList{ascii[0], korean, ascii[2]} << QList<qreal>{1, 14, 0}
                                               << QList<qreal>{1, 24, 0} << false << QStringLiteral("추출을 시작합니다:");
        // 🎭 takes two UTF-16 units, so the text up to the end of 성 is 9 units long although it
        // shows 8 characters.
        QTest::addRow("a line that begins with 🎭") << QStringList{masks, ascii[1]} << QList<qreal>{0, 0, 0}
                                                    << QList<qreal>{0, 9, 0} << false << QStringLiteral("🎭 마스크 생성");
        // ❌ is a single UTF-16 unit, unlike 🎭, so the end at 8 counts 8 shown characters.
        QTest::addRow("a line that begins with ❌") << QStringList{ascii[0], failed} << QList<qreal>{1, 0, 0}
                                                   << QList<qreal>{1, 8, 0} << false << QStringLiteral("❌ 失敗しました");
        // A press in the nearer part of a character starts before it. At 0.35 the emoji is taken,
        // at 0.65 in the next row it is left out, and in neither case is it split into halves.
        QTest::addRow("from a third into 🎭") << QStringList{masks} << QList<qreal>{0, 0, 0.35} << QList<qreal>{0, 9, 0}
                                              << false << QStringLiteral("🎭 마스크 생성");
        QTest::addRow("from two thirds into 🎭") << QStringList{masks} << QList<qreal>{0, 0, 0.65}
                                                 << QList<qreal>{0, 9, 0} << false << QStringLiteral(" 마스크 생성");
        // The drag runs backwards and ends at 0.4 of the emoji, so its edge is the one before it
        // and the emoji is copied. The copied text reads forwards all the same.
        QTest::addRow("back into 🎭") << QStringList{masks} << QList<qreal>{0, 9, 0} << QList<qreal>{0, 0, 0.4} << false
                                      << QStringLiteral("🎭 마스크 생성");
        QTest::addRow("from a korean row onto a japanese one")
            << QStringList{korean, japanese} << QList<qreal>{0, 11, 0} << QList<qreal>{1, 16, 0} << false
            << QStringLiteral("특징 추출을 시작합니다: 사진 30장, 카메라 1대\n[14:03:06] 特徴点の抽");
        // The offsets follow the order of the text in memory, while the line is drawn from right
        // to left. Offsets 5 to 12 cover the second word, a space and the two digits.
        QTest::addRow("part of a hebrew line")
            << QStringList{QStringLiteral("שלום עולם 12 abc"), ascii[1]} << QList<qreal>{0, 5, 0} << QList<qreal>{0, 12, 0}
            << false << QStringLiteral("עולם 12");
        // The text is too long for one line, and where it breaks depends on the font. The edges
        // are therefore 3 characters before and after the break, which makes 6 copied characters
        // whatever the width.
        QTest::addRow("over the wrap of a long korean line")
            << QStringList{QStringLiteral("[14:03:07] ") + QString(150, QChar(u'가')), japanese}
            << QList<qreal>{0, -3, 0} << QList<qreal>{0, 3, 0} << true << QStringLiteral("가가가가가가");
    }

    // A drag over the log's rows highlights the characters it covers, across rows, and Ctrl+C
    // copies them: whole characters where the row lays them out, whatever their width (a Qt text
    // item with the same text, font and width lays them out there too); the rows are light rows
    // of plain text, not text edits.
    void logSelectsAcrossRowsAndCopies()
    {
        QFETCH(QStringList, lines);
        QFETCH(QList<qreal>, anchor);
        QFETCH(QList<qreal>, cursor);
        QFETCH(bool, fromWrap);
        QFETCH(QString, copied);
        LogController log(testCommands());
        for (const QString &line : lines)
            log.addLog(line);
        ScreenHarness harness(QSize(900, 400));
        // The twin is a text item that reports where its characters lie: given a row's text, font
        // and width, it says where Qt lays each character of the row out.
        const QByteArray qml = R"(
import QtQuick
import Zorv.Studio
Item {
    required property LogController fake
    LogArea { objectName: "logArea"; anchors.fill: parent; controller: fake }
    TextEdit {
        objectName: "twin"
        visible: false
        readOnly: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        renderType: TextEdit.NativeRendering  // hinted advances, as the rows draw with
    }
}
)";
        QVERIFY2(harness.loadText(qml, {{QStringLiteral("fake"), QVariant::fromValue(&log)}}), qPrintable(harness.errors()));
        QQuickItem *area = harness.find(QStringLiteral("logArea"));
        QQuickItem *flick = harness.find(QStringLiteral("logFlickable"));
        QQuickItem *twin = harness.find(QStringLiteral("twin"));
        QVERIFY(area && flick && twin);
        // Added lines reach the view with a delay, so the test waits until the rows are there.
        QTRY_COMPARE(flick->property("count").toInt(), lines.size());
        // A jump to the end that is still pending would move the rows after their points on screen
        // were computed, and the drag would hit other characters.
        QTRY_VERIFY(!area->property("followPending").toBool());
        // The top of a list view is originY, which need not be 0, so the view is moved there and
        // not to a fixed position.
        flick->setProperty("contentY", flick->property("originY").toReal());
        // itemAtIndex gives null for a row the list has not created, so the first and last rows
        // are awaited before their geometry is used.
        const auto rowAt = [flick](int index) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(flick, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
            return row;
        };
        QTRY_VERIFY(rowAt(0) && rowAt(int(lines.size()) - 1));
        // Loads a row into the shared twin. It has to run before box is called for that row, since
        // box answers for whichever row was laid out last.
        const auto layOutAs = [twin](QQuickItem *row) {
            twin->setProperty("font", row->property("font"));
            twin->setWidth(row->width());
            twin->setProperty("text", row->property("text"));
        };
        const auto box = [twin](int position) {
            QRectF box;
            QMetaObject::invokeMethod(twin, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, position));
            return box;
        };
        // Turns a place from the data rows into a pixel of the window: it lays the row out in the
        // twin, finds the character's box there and maps the point through the real row.
        const auto pointAt = [&](const QList<qreal> &place) {
            QQuickItem *row = rowAt(int(place[0]));
            layOutAs(row);
            int position = int(place[1]);
            if (fromWrap) {
                const int length = int(row->property("text").toString().size());
                // Walks on until a position lies on another line than position 0. If the first
                // line held 70 characters, wrap would be 70, and the edges -3 and 3 would become
                // 67 and 73.
                int wrap = 1;
                while (wrap < length && box(wrap).y() == box(0).y())
                    ++wrap;
                position += wrap;
            }
            const QRectF at = box(position);
            // A share of 0 is the edge itself. In right-to-left text the next edge lies to the
            // left, so the difference is negative and the point still moves into the character.
            const qreal x = at.x() + place[2] * (box(position + 1).x() - at.x());
            return row->mapToScene(QPointF(x, at.center().y())).toPoint();
        };
        QVERIFY(rowAt(0)->inherits("zorv::LogRow"));  // the log's own light row, not a text edit

        const QPoint press = pointAt(anchor);
        const QPoint release = pointAt(cursor);
        QTest::mousePress(harness.view(), Qt::LeftButton, {}, press);
        // The pointer goes by way of the midpoint, so the selection has to follow the last move
        // and not stay where the first one put it.
        QTest::mouseMove(harness.view(), (press + release) / 2);
        QTest::mouseMove(harness.view(), release);
        QTest::mouseRelease(harness.view(), Qt::LeftButton, {}, release);
        // A known text goes in first, so a Ctrl+C that copies nothing fails the check instead of
        // passing on an older clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("not the log"));
        QTest::keyClick(harness.view(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);

        // Each selected row highlights its part of the copy: from the box of its first character
        // to that of the character after its last, a box on each line of the row it covers.
        QStringList parts;
        // The drag may run in either direction, so the rows are put in order before they are used
        // as a range.
        const int firstRow = int(std::min(anchor[0], cursor[0]));
        const int lastRow = int(std::max(anchor[0], cursor[0]));
        for (int index = 0; index < lines.size(); ++index) {
            QQuickItem *row = rowAt(index);
            QList<QQuickItem *> highlight;
            // The boxes may be nested anywhere below the row, so the search calls itself, which
            // takes a std::function. Hidden boxes are skipped, as they highlight nothing.
            const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
                if (item->objectName() == QLatin1String("logSelectionPart") && item->isVisible())
                    highlight << item;
                for (QQuickItem *child : item->childItems())
                    collect(child);
            };
            collect(row);
            const int from = row->property("selectedFrom").toInt();
            const int to = row->property("selectedTo").toInt();
            // Rows outside the drag must show no box at all. Their text also stays out of parts,
            // which is compared with the clipboard at the end.
            if (index < firstRow || index > lastRow) {
                QCOMPARE(highlight.size(), 0);
                continue;
            }
            parts << lines[index].mid(from, to - from);
            layOutAs(row);
            QCOMPARE(row->height(), twin->property("contentHeight").toReal());  // the twin breaks and stacks lines as the row does
            // Child items come in no promised order of position, and the checks below need the
            // topmost and the lowest box.
            std::sort(highlight.begin(), highlight.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
            // Counts the lines that the part touches. In the wrap row, 3 characters lie before the
            // break and 3 after it, so there are two tops and two boxes are expected.
            QSet<qreal> tops;
            for (int position = from; position < to; ++position)
                tops.insert(box(position).y());
            QCOMPARE(highlight.size(), tops.size());
            // A row inside the drag may have nothing selected, as when an edge falls on its very
            // end or start; there is then no box to measure.
            if (highlight.isEmpty())
                continue;
            const QRectF start = box(from);
            const QRectF end = box(to);
            QQuickItem *first = highlight.first();
            QQuickItem *last = highlight.last();
            // A start right of the end also happens when a part wraps to a new line, so both must
            // lie on the same line before it counts as right-to-left.
            if (start.x() > end.x() && start.y() == end.y()) {
                // A right-to-left line: its part runs from the edge after its last character to
                // the one before its first.
                QVERIFY(highlight.size() == 1 && qAbs(first->x() - end.x()) < 0.5
                        && qAbs(first->x() + first->width() - start.x()) < 0.5 && qAbs(first->y() - start.y()) < 0.5);
                continue;
            }
            // Half a pixel of tolerance allows for rounding. The height is compared too, so a box
            // must cover the full line and not just start at the right place.
            QVERIFY2(qAbs(first->x() - start.x()) < 0.5 && qAbs(first->y() - start.y()) < 0.5
                         && qAbs(first->height() - start.height()) < 0.5,
                     qPrintable(QStringLiteral("row %1 starts at %2,%3, its character at %4,%5")
                                    .arg(index).arg(first->x()).arg(first->y()).arg(start.x()).arg(start.y())));
            // The right edge of the lowest box must meet the character after the selection; with a
            // single box, first and last are the same item.
            QVERIFY2(qAbs(last->x() + last->width() - end.x()) < 0.5 && qAbs(last->y() - end.y()) < 0.5,
                     qPrintable(QStringLiteral("row %1 ends at %2,%3, its character at %4,%5")
                                    .arg(index).arg(last->x() + last->width()).arg(last->y()).arg(end.x()).arg(end.y())));
        }
        QCOMPARE(parts.join(QLatin1Char('\n')), copied);
        QString shot = QStringLiteral("log_area_selection_");
        // Makes a file name from the row's title: spaces become underscores, ASCII stays, and
        // other characters become their code point. Going through UCS-4 turns 🎭 into the single
        // part u1f3ad and not into two surrogates.
        for (const char32_t c : QString::fromUtf8(QTest::currentDataTag()).toUcs4())
            shot += c == U' ' ? QStringLiteral("_") : c < 0x80 ? QString(QChar(c)) : QStringLiteral("u%1").arg(uint(c), 0, 16);
        const QImage image = harness.grab(shot);
        QVERIFY(!image.isNull());

        // The copy button still takes the whole log; a new press starts a new selection.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("copyLogButton")), "clicked");
        // The whole log ends with a line break, while a copied selection does not.
        QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // A click at the old starting point, with no drag, leaves an empty selection in the log's
        // model.
        QTest::mouseClick(harness.view(), Qt::LeftButton, {}, press);
        QCOMPARE(log.lines()->selectedText(), QString());
    }

    void logShowsItsEndWhenItComesBack_data()
    {
        QTest::addColumn<bool>("madeAgain");  // a tab's view is made again; a hidden one shown again
        QTest::newRow("made again") << true;
        QTest::newRow("hidden and shown") << false;
    }

    // The log's tab comes back during a run: it shows the end of the log, also before another line
    // comes; hidden, it gets no lines.
    void logShowsItsEndWhenItComesBack()
    {
        QFETCH(bool, madeAgain);
        LogController log(testCommands());
        for (int i = 1; i <= 200; ++i)
            log.addLog(QStringLiteral("line %1").arg(i));
        ScreenHarness harness(QSize(600, 300));
        // The Loader gives both ways to leave. With madeAgain set, hiding the log makes the Loader
        // inactive, which destroys the LogArea and later builds a new one; without it the same
        // item stays and only turns invisible.
        const QByteArray qml = R"(
import QtQuick
import Zorv.Studio
Item {
    required property LogController fake
    property bool madeAgain: false
    property bool showLog: true
    Loader {
        objectName: "logLoader"
        anchors.fill: parent
        active: !parent.madeAgain || parent.showLog
        visible: parent.showLog
        sourceComponent: LogArea { objectName: "logArea"; controller: fake }
    }
}
)";
        QVERIFY2(harness.loadText(qml, {{QStringLiteral("fake"), QVariant::fromValue(&log)},
                                        {QStringLiteral("madeAgain"), madeAgain}}),
                 qPrintable(harness.errors()));
        // Looks the view up on each call, since it may have been destroyed and made again. Without
        // a view or without rows the answer is false, so a view still being filled is not taken
        // for one at its end.
        const auto atEnd = [&harness] {
            QQuickItem *flick = harness.find(QStringLiteral("logFlickable"));
            if (!flick || flick->property("count").toInt() == 0)
                return false;
            const qreal end = flick->property("originY").toReal() + flick->property("contentHeight").toReal() - flick->height();
            // A position above 0 is asked for as well, so content too short to scroll cannot pass
            // as being at its end.
            return flick->property("contentY").toReal() > 0 && qAbs(flick->property("contentY").toReal() - end) < 1.0;
        };
        QTRY_VERIFY(atEnd());
        QVERIFY(log.shown());

        harness.root()->setProperty("showLog", false);
        // The controller learns from the view whether the log is shown. This has to be settled
        // before the next lines are added, or they could still be sent.
        QTRY_VERIFY(!log.shown());
        QSignalSpy changed(&log, &LogController::logChanged);
        for (int i = 201; i <= 260; ++i)
            log.addLog(QStringLiteral("line %1").arg(i));
        QTimer after;  // a flush interval started after the lines: a due flush has come by its end
        after.setSingleShot(true);
        after.start(2 * LogController::kFlushMs);
        QTRY_VERIFY(!after.isActive());
        // While hidden, the 60 new lines must not have been announced even once.
        QCOMPARE(changed.size(), 0);

        harness.root()->setProperty("showLog", true);
        QVERIFY(log.shown());
        QCOMPARE(log.lines()->lines().last(), QStringLiteral("line 260"));
        QTRY_VERIFY(atEnd());

        // At its end with no new line, the view plans no more jumps (each one a frame).
        QQuickItem *area = harness.find(QStringLiteral("logArea"));
        QVERIFY(area);
        // Jumps from coming back have to be finished before the spy starts, or they would be
        // counted as new ones.
        QTRY_VERIFY(!area->property("followPending").toBool() && !log.userScrolling());
        // The signal is not a member of QQuickItem, the type at hand, so the spy has to name it by
        // string.
        QSignalSpy planned(area, SIGNAL(followPendingChanged()));
        QTimer quiet;  // longer than a quiet wait and a jump's two steps
        quiet.setSingleShot(true);
        quiet.start(1000);
        QTRY_VERIFY(!quiet.isActive());
        QCOMPARE(planned.size(), 0);
        harness.grab(QStringLiteral("log_area_back_at_its_end"));
    }

    // The pointer stays within the view here, so scrolling must come from its nearness to the edge
    // and not from leaving the view.
    void selectingDragScrollsTheText()
    {
        QTemporaryDir dir;
        QByteArray many;
        for (int i = 1; i <= 400; ++i)
            many += "line " + QByteArray::number(i) + "\n";
        writeFile(dir.filePath(QStringLiteral("long.txt")), many);
        TextFileController text;
        QVERIFY(text.selectFile(dir.filePath(QStringLiteral("long.txt"))));
        ScreenHarness harness(QSize(600, 400));
        const QByteArray qml = R"(
import QtQuick
import Zorv.Studio
TextFileViewer { required property TextFileController fake; controller: fake }
)";
        QVERIFY2(harness.loadText(qml, {{QStringLiteral("fake"), QVariant::fromValue(&text)}}),
                 qPrintable(harness.errors()));
        QQuickItem *flick = harness.find(QStringLiteral("textFlickable"));
        QVERIFY(flick);
        const QPoint inside = flick->mapToScene(QPointF(100, 100)).toPoint();
        // Ten pixels above the bottom lies inside the edge zone. By the rule that
        // dragNearAnEdgeScrolls checks, that is a step of 15 * (80 - 10) / 80 = 13.125.
        const QPoint nearBottom = flick->mapToScene(QPointF(100, flick->height() - 10)).toPoint();
        QTest::mousePress(harness.view(), Qt::LeftButton, {}, inside);
        QTest::mouseMove(harness.view(), nearBottom);
        // The second move is one pixel aside, so that it is a new position and the drag goes on
        // near the edge.
        QTest::mouseMove(harness.view(), nearBottom + QPoint(1, 0));
        // Read while the button is still down, so the scrolling is known to come from the drag and
        // not from its release.
        QVERIFY(flick->property("contentY").toReal() > 0.0);
        QTest::mouseRelease(harness.view(), Qt::LeftButton, {}, nearBottom);
        QVERIFY(!harness.find(QStringLiteral("textFileContent"))->property("selectedText").toString().isEmpty());
    }

    // Only the lines in view exist; a selection over several lines holds while its lines scroll
    // out of view and back, and copies as the text it covers.
    void longTextKeepsItsSelectionWhileScrolling()
    {
        QTemporaryDir dir;
        QByteArray many;
        for (int i = 1; i <= 5000; ++i)
            many += "line " + QByteArray::number(i) + "\n";
        writeFile(dir.filePath(QStringLiteral("long.txt")), many);
        TextFileController text;
        QVERIFY(text.selectFile(dir.filePath(QStringLiteral("long.txt"))));
        ScreenHarness harness(QSize(600, 400));
        const QByteArray qml = R"(
import QtQuick
import Zorv.Studio
TextFileViewer { required property TextFileController fake; controller: fake }
)";
        QVERIFY2(harness.loadText(qml, {{QStringLiteral("fake"), QVariant::fromValue(&text)}}),
                 qPrintable(harness.errors()));
        QQuickItem *content = harness.find(QStringLiteral("textFileContent"));
        QQuickItem *flick = harness.find(QStringLiteral("textFlickable"));
        QVERIFY(content && flick);
        QCOMPARE(content->property("contentHeight").toReal(), 5001 * 19.5);
        // Collects the line items in use. The class is matched by name, as QQuickTextEdit is a
        // private Qt type.
        const auto shownLines = [content] {
            QList<QQuickItem *> lines;
            for (QQuickItem *child : content->childItems()) {
                if (child->inherits("QQuickTextEdit") && child->isVisible())
                    lines.append(child);
            }
            return lines;
        };
        // 400 px hold about 21 lines of 19.5 px, so a limit of 40 leaves some room and still
        // proves that the 5001 lines do not all have items.
        QVERIFY(shownLines().size() < 40);

        // From the middle of line 2 to the middle of line 4.
        QMetaObject::invokeMethod(content, "select", Q_ARG(int, text.lineStart(1) + 2), Q_ARG(int, text.lineStart(3) + 4));
        const QString selected = QStringLiteral("ne 2\nline 3\nline");
        QCOMPARE(content->property("selectedText").toString(), selected);
        // Returns null when no item in use shows that text, which is how the test sees that a line
        // has left the view.
        const auto lineShowing = [&shownLines](const QString &line) -> QQuickItem * {
            for (QQuickItem *item : shownLines()) {
                if (item->property("text").toString() == line)
                    return item;
            }
            return nullptr;
        };
        QQuickItem *third = lineShowing(QStringLiteral("line 3"));
        QVERIFY(third);
        QCOMPARE(third->property("selectedText").toString(), QStringLiteral("line 3"));

        flick->setProperty("contentY", 4000 * 19.5);
        QTRY_VERIFY(lineShowing(QStringLiteral("line 4001")));
        QVERIFY(!lineShowing(QStringLiteral("line 3")));
        QVERIFY(shownLines().size() < 40);
        // The items now in view must not carry over a highlight from the lines selected at the
        // top.
        for (QQuickItem *item : shownLines())
            QVERIFY(item->property("selectedText").toString().isEmpty());
        flick->setProperty("contentY", 0.0);
        QTRY_VERIFY(lineShowing(QStringLiteral("line 3")));
        // The items are looked up again because the line may have come back in another item than
        // before. The highlight has to be rebuilt from the selection that the content keeps.
        QCOMPARE(lineShowing(QStringLiteral("line 3"))->property("selectedText").toString(), QStringLiteral("line 3"));
        QCOMPARE(lineShowing(QStringLiteral("line 2"))->property("selectedText").toString(), QStringLiteral("ne 2"));
        QCOMPARE(content->property("selectedText").toString(), selected);
        QMetaObject::invokeMethod(harness.find(QStringLiteral("copyButton")), "clicked");
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);

        // A drag from line 1 to line 3 selects across the lines between.
        const QPoint from = content->mapToScene(QPointF(2, 19.5 * 0.5)).toPoint();
        const QPoint to = content->mapToScene(QPointF(200, 19.5 * 2.5)).toPoint();
        QTest::mousePress(harness.view(), Qt::LeftButton, {}, from);
        QTest::mouseMove(harness.view(), to);
        QTest::mouseRelease(harness.view(), Qt::LeftButton, {}, to);
        QCOMPARE(content->property("selectedText").toString(), QStringLiteral("line 1\nline 2\nline 3"));
        harness.grab(QStringLiteral("text_viewer_selection"));
    }

    void choiceDialogAnswers_data()
    {
        QTest::addColumn<int>("press");  // button index, -2 link, -1 dismiss
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("primary button") << 1 << QVariant(QStringLiteral("delete"));
        // A button without a value and a click outside both give an invalid QVariant, so the
        // caller cannot tell them apart and has to treat both as no choice.
        QTest::addRow("button without value") << 0 << QVariant();
        QTest::addRow("link") << -2 << QVariant(QStringLiteral("exclude"));
        QTest::addRow("dismissed outside") << -1 << QVariant();
    }

    void choiceDialogAnswers()
    {
        QFETCH(int, press);
        QFETCH(QVariant, expected);
        ScreenHarness harness(QSize(800, 500));
        QVERIFY(harness.loadText("import QtQuick\nItem {}"));
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService service{dialogHost};
        // The dialog needs an item to appear in, so the parent is set before the dialog is asked
        // for.
        service.setOverlayParent(harness.root());
        const QList<ChoiceButton> buttons{{QStringLiteral("Cancel"), {}, false, false},
                                          {QStringLiteral("Delete"), QStringLiteral("delete"), true, true}};
        // The task is kept and not waited for yet: waiting here would block, since the press that
        // answers the dialog comes further down.
        auto task = service.showChoiceDialog(QStringLiteral("Delete frames?"),
                                             {choiceText(QStringLiteral("2 kept alignments use these frames.")),
                                              choiceText(QStringLiteral("Excluded frames can be restored."), true)},
                                             buttons, ChoiceButton{QStringLiteral("Exclude instead"), QStringLiteral("exclude")});
        QQuickItem *title = nullptr;
        QTRY_VERIFY((title = harness.find(QStringLiteral("choiceTitle"))) && title->isVisible());
        // The dialog must also appear in the accessibility tree, as a dialog that carries its
        // title as its name.
        QTRY_VERIFY2(namesInTree(harness.view(), QAccessible::Dialog).contains(QStringLiteral("Delete frames?")),
                     qPrintable(namesInTree(harness.view(), QAccessible::Dialog).join(u'|')));
        if (press == 1)
            harness.grab(QStringLiteral("choice_dialog"));
        // Button objectNames carry their index, so 0 is Cancel and 1 is Delete. The link and the
        // dismissal use real mouse clicks, at the link's middle and near the window's corner,
        // outside the dialog.
        if (press >= 0) {
            QMetaObject::invokeMethod(harness.find(QStringLiteral("choiceButton%1").arg(press)), "clicked");
        } else if (press == kChoiceLink) {
            QQuickItem *link = harness.find(QStringLiteral("choiceLink"));
            QTest::mouseClick(harness.view(), Qt::LeftButton, {},
                              link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
        } else {
            QTest::mouseClick(harness.view(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        QCOMPARE(QCoro::waitFor(task), expected);
    }

    void scriptedPresenterTakesOneAnswer()
    {
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService service{dialogHost};
        // The presenter stands in for the dialog on screen, so no window is loaded. It answers
        // before it returns, so the service must cope with an answer that comes at once.
        service.setPresenter([](const ChoiceRequest &request, std::function<void(int)> answer) {
            QCOMPARE(request.buttons.size(), 1);
            answer(0);
            answer(kChoiceDismissed);  // ignored: the first answer counts
        });
        const QList<ChoiceButton> ok{{QStringLiteral("OK"), 7, true, false}};
        // The button's value is 7 and its index is 0, so the check shows that the caller gets the
        // value and not the index.
        QCOMPARE(QCoro::waitFor(service.showChoiceDialog(QStringLiteral("Done"), {}, ok)), QVariant(7));
    }
};

// Windows and the clipboard need a GUI application, so the main function here is not the GUI-less
// one.
QTEST_MAIN(TstProjectWidgets)
#include "tst_project_widgets.moc"
