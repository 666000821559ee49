/*
 * Drives the project screen's log area and text viewer, the text file controller behind the viewer
 * and the choice dialog service, partly as plain C++ calls and partly through QML loaded into a
 * ScreenHarness. The UI tests find items by objectName, emit their signals or click them, then
 * check the effect on the controllers and on what is shown. A fake log controller records the
 * calls it gets, while the text controller is the real one reading files from a temporary
 * directory. Each test builds its own controllers, service and harness as it needs them, so the
 * tests can run in any order.
 */
#include "screenshot.h"
#include "test_profile.h"

#include "controllers/text_file_controller.h"
#include "services/choice_dialog.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using zorv::test::ScreenHarness;
using zorv::test::writeFile;

namespace {

// Stands in for the job log's controller: the properties and calls the log area uses.
class FakeLogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString log READ logText NOTIFY logChanged)
    Q_PROPERTY(bool autoScroll MEMBER autoScroll NOTIFY autoScrollChanged)
    Q_PROPERTY(bool userScrolling MEMBER userScrolling NOTIFY userScrollingChanged)

public:
    // Joined afresh on each read, so an empty list gives an empty string, which the check after
    // clearing relies on.
    [[nodiscard]] QString logText() const { return lines.join(QLatin1Char('\n')); }
    void append(const QString &line)
    {
        // The line has to be in the list before the signal goes out, because bindings on log read
        // the text again when notified.
        lines.append(line);
        emit logChanged();
    }
    // Opening and copying only leave a word in calls: no folder is opened and the clipboard stays
    // untouched.
    Q_INVOKABLE void openLogFolder() { calls.append(QStringLiteral("open")); }
    Q_INVOKABLE void copyLogToClipboard() { calls.append(QStringLiteral("copy")); }
    Q_INVOKABLE void clearLog()
    {
        calls.append(QStringLiteral("clear"));
        lines.clear();
        emit logChanged();
    }
    // As the job log's controller does: more than 100 px above the end stops following.
    Q_INVOKABLE void onScrollChanged(double offset, double maxExtent)
    {
        // With maxExtent 500, an offset of 400 still follows and 399 does not. When maxExtent is
        // below 100 the limit is negative, so offset 0 counts as being at the end.
        const bool follow = offset >= maxExtent - 100;
        // Signals only on a real change, so a run of scroll events on the same side of the limit
        // stays silent.
        if (follow != autoScroll) {
            autoScroll = follow;
            emit autoScrollChanged();
        }
    }

    QStringList lines;
    QStringList calls;
    // As a MEMBER property it notifies by itself when written through the property system, but not
    // when C++ assigns it directly; onScrollChanged therefore emits the signal itself.
    bool autoScroll = true;
    bool userScrolling = false;

signals:
    void logChanged();
    void autoScrollChanged();
    void userScrollingChanged();
};

// Both required properties must be passed under these exact names when the scene is loaded. At
// 1280 px wide the log takes 560, the gap 1 and the viewer the remaining 719.
const QByteArray kWorkspace = R"(
import QtQuick
import QtQuick.Layouts
import Zorv.Studio
import "qrc:/Zorv/Studio/qml/screens/project/widgets"

Rectangle {
    required property var logController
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
        // The upper-case suffix must count as JSON too. Key order matters here: "b" stays ahead of
        // "a" as in the source, which a round trip through QJsonObject would not keep, since it
        // sorts its keys.
        QTest::addRow("json pretty-printed") << "a.JSON" << QByteArray(R"({"b":1,"a":[2]})") << true
                                             << "{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}";
        // The suffix alone is not enough: text that does not parse is shown as it stands and not
        // reported as JSON.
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
        // Clearing must reset the path and the size together; the missing file is tried
        // afterwards, from the empty state.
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
        const QStringList numbers = controller.lineNumbersText().split(QLatin1Char('\n'));
        QCOMPARE(numbers.first(), QStringLiteral("1"));
        // The numbers run on past the file's third line, up to 23.
        QCOMPARE(numbers.last(), QStringLiteral("23"));
        QCOMPARE(controller.gutterWidth(), 26);
        // The file has 5 bytes, about 0.005 KB, which rounds to 0.0 at one decimal.
        QCOMPARE(controller.sizeText(), QStringLiteral("0.0 KB"));
    }

    void logAreaAndTextViewerShowTheirFiles()
    {
        QTemporaryDir dir;
        const QString json = dir.filePath(QStringLiteral(".project_metadata.json"));
        // Written without spaces or line breaks, so the clipboard check further down can tell the
        // formatted text from the raw file.
        writeFile(json, R"({"projectName":"Bridge","projectPath":"/home/u/Zorv/Bridge","videoFiles":[],)"
                        R"("trainingSettings":{"presetId":"balanced","model":"gsplat","align":{"matcher":"sequential"},)"
                        R"("modeling":{"max_steps":"30000"},"appliedAt":"2026-12-14T10:00:00.000Z"}})");
        // Declared ahead of the harness so that both controllers are destroyed after it and
        // outlive the QML that refers to them.
        TextFileController text;
        FakeLogController log;
        // Sixty lines make the log taller than its view, which the scrolling checks need. For i =
        // 25 the line reads "[14:02:25] step 12500/30000 loss=0.0725".
        for (int i = 1; i <= 60; ++i)
            log.append(QStringLiteral("[14:0%1:%2] step %3/30000 loss=0.0%4")
                           .arg(i / 10)
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(i * 500)
                           .arg(900 - i * 7));

        ScreenHarness harness(QSize(1280, 640));
        QVERIFY2(harness.loadText(kWorkspace, {{QStringLiteral("logController"), QVariant::fromValue<QObject *>(&log)},
                                               {QStringLiteral("textController"), QVariant::fromValue(&text)}}),
                 qPrintable(harness.errors()));
        QQuickItem *empty = harness.find(QStringLiteral("noTextFile"));
        QVERIFY(empty && empty->isVisible());

        QVERIFY(text.selectFile(json));
        QTRY_VERIFY(!empty->isVisible());
        QCOMPARE(harness.find(QStringLiteral("textFileTitle"))->property("text").toString(),
                 QStringLiteral(".project_metadata.json"));

        // New lines while at the end: the view follows to the new end.
        QQuickItem *flick = harness.find(QStringLiteral("logFlickable"));
        QVERIFY(flick);
        log.append(QStringLiteral("[14:06:01] training finished"));
        // The end is contentHeight minus the visible height; up to a pixel of difference is
        // accepted, and the check is retried because the view may move some time after the append.
        QTRY_VERIFY(qAbs(flick->property("contentY").toReal()
                         - (flick->property("contentHeight").toReal() - flick->height()))
                    < 1.0);

        const QImage image = harness.grab(QStringLiteral("project_log_area_and_text_viewer"));
        QVERIFY(!image.isNull());

        // Scrolled away more than 100 px: new lines leave the view where it is.
        flick->setProperty("contentY", 0.0);
        // The next line may only be added once following is off, or the view could still jump to
        // the end.
        QTRY_VERIFY(!log.autoScroll);
        log.append(QStringLiteral("[14:06:02] another line"));
        // A fixed wait, because a retrying check would pass at once, before a wrong jump had time
        // to happen.
        QTest::qWait(250);
        QCOMPARE(flick->property("contentY").toReal(), 0.0);

        // The jump button resumes following.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("scrollToBottomButton")), "clicked");
        QTRY_VERIFY(log.autoScroll);

        // Invoking the signal by name runs its handlers directly on this thread without a mouse
        // event, so the results can be compared right away.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("clearLogButton")), "clicked");
        QCOMPARE(log.calls.last(), QStringLiteral("clear"));
        QVERIFY(harness.find(QStringLiteral("logText"))->property("text").toString().isEmpty());

        // Copy without a selection copies the whole text and shows no bar.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("copyButton")), "clicked");
        // The space after the colon exists only in the pretty-printed text, so this proves that
        // the shown text is copied and not the file's bytes.
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("\"projectName\": \"Bridge\"")));
        QVERIFY(!harness.find(QStringLiteral("textCopiedBar"))->isVisible());

        QMetaObject::invokeMethod(harness.find(QStringLiteral("closeButton")), "clicked");
        QVERIFY(text.selectedFile().isEmpty());
        QTRY_VERIFY(empty->isVisible());
    }

    void logAreaHeadingOption()
    {
        FakeLogController log;
        ScreenHarness harness(QSize(400, 200));
        const QByteArray qml = R"(
import QtQuick
import "qrc:/Zorv/Studio/qml/screens/project/widgets"
LogArea { required property var fake; controller: fake; showHeading: false }
)";
        QVERIFY2(harness.loadText(qml, {{QStringLiteral("fake"), QVariant::fromValue<QObject *>(&log)}}),
                 qPrintable(harness.errors()));
        // Hiding the heading must not take the folder button with it.
        QVERIFY(!harness.find(QStringLiteral("logHeading"))->isVisible());
        QVERIFY(harness.find(QStringLiteral("openLogFolderButton"))->isVisible());
    }

    void choiceDialogAnswers_data()
    {
        // -2 must equal kChoiceLink, which the test compares against; other negative values end up
        // as a click outside the dialog.
        QTest::addColumn<int>("press");  // button index, -2 link, -1 dismiss
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("primary button") << 1 << QVariant(QStringLiteral("delete"));
        // A button without a value gives the same invalid QVariant as a dismissal, so a caller
        // cannot tell the two apart.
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
        ChoiceDialogService service;
        // The dialog is placed under the scene's root item, which is why an empty Item is loaded
        // first.
        service.setOverlayParent(harness.root());
        const QList<ChoiceButton> buttons{{QStringLiteral("Cancel"), {}, false, false},
                                          {QStringLiteral("Delete"), QStringLiteral("delete"), true, true}};
        // The task is kept and not awaited yet: the test has to press something before it can
        // finish.
        auto task = service.showChoiceDialog(QStringLiteral("Delete frames?"),
                                             {choiceText(QStringLiteral("2 kept alignments use these frames.")),
                                              choiceText(QStringLiteral("Excluded frames can be restored."), true)},
                                             buttons, ChoiceButton{QStringLiteral("Exclude instead"), QStringLiteral("exclude")});
        QQuickItem *title = nullptr;
        // Searched again on each try, since the title may not exist until the dialog has been
        // built.
        QTRY_VERIFY((title = harness.find(QStringLiteral("choiceTitle"))) && title->isVisible());
        if (press == 1)
            harness.grab(QStringLiteral("choice_dialog"));
        // The index is the position in the buttons list, so 1 is "Delete" with the value "delete".
        if (press >= 0) {
            QMetaObject::invokeMethod(harness.find(QStringLiteral("choiceButton%1").arg(press)), "clicked");
        } else if (press == kChoiceLink) {
            QQuickItem *link = harness.find(QStringLiteral("choiceLink"));
            // The link gets a real click, so its centre is mapped from item to scene coordinates
            // first.
            QTest::mouseClick(harness.view(), Qt::LeftButton, {},
                              link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
        } else {
            // The top left corner of the 800 x 500 window, away from the dialog.
            QTest::mouseClick(harness.view(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        // Runs the event loop until the coroutine returns the chosen value.
        QCOMPARE(QCoro::waitFor(task), expected);
    }

    void scriptedPresenterTakesOneAnswer()
    {
        ChoiceDialogService service;
        // The presenter takes the place of the QML dialog, so no window or overlay parent is
        // needed. It answers before it returns, so the service must cope with an answer that
        // arrives during the call.
        service.setPresenter([](const ChoiceRequest &request, std::function<void(int)> answer) {
            QCOMPARE(request.buttons.size(), 1);
            answer(0);
            answer(kChoiceDismissed);  // ignored: the first answer counts
        });
        // Answer 0 selects this only button, and its value 7 becomes the result.
        const QList<ChoiceButton> ok{{QStringLiteral("OK"), 7, true, false}};
        QCOMPARE(QCoro::waitFor(service.showChoiceDialog(QStringLiteral("Done"), {}, ok)), QVariant(7));
    }
};

QTEST_MAIN(TstProjectWidgets)
#include "tst_project_widgets.moc"
