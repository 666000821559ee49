/*
 * Drives the shared dialogs as a user does, with mouse clicks and key presses on a window, and
 * checks both what is shown and what the caller gets back. A typical test starts a DialogUtil
 * call, finds the dialog's items by object name, presses a button or Escape, waits until the
 * returned task is ready and then reads its result. The progress dialog and the overlay context
 * belong to shared state behind DialogUtil and studioDialogHost(), so cleanup() resets them before
 * the window goes. Lookups and closing checks mostly poll, because dialogs come and go over
 * several turns of the event loop.
 */
#include "ui/dialog_util.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "screenshot.h"
#include "accessible_tree.h"

#include <QCoro/QCoroTask>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include "test_time.h"

using namespace zorv;

namespace {

// Every item called `name`, including the ones inside open popups.
QList<QQuickItem *> findAll(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    if (!item)
        return found;
    // isVisible() is the effective visibility: an item below a hidden parent reports false, so a
    // closed dialog that still exists is not counted.
    if (item->objectName() == name && item->isVisible())
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found.append(findAll(child, name));
    return found;
}

} // namespace

// QtTest runs init() and cleanup() around every data row as well as every plain test, so each row
// of a _data() table gets its own window.
class TstDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ScreenHarness> _screen;

    // The page item a caller would pass as its view. Lookups start at the window's content item
    // instead, since popup items are placed in the window's overlay and not below the page.
    QQuickItem *context() const { return _screen->root(); }

    QList<QQuickItem *> visible(const QString &name) const
    {
        return findAll(_screen->view()->contentItem(), name);
    }

    // The one visible item called `name`, once it is there; nullptr when it never shows.
    QQuickItem *waitFor(const QString &name) const
    {
        // Exactly one match is required. When a dialog opens while the previous one is still
        // closing, two items carry the name, and the wait goes on until the old one has gone.
        if (!zorv::test::waitUntil([&] { return visible(name).size() == 1; }, 5000))
            return nullptr;
        return visible(name).constFirst();
    }

    void click(QQuickItem *item) const
    {
        // mouseClick() takes window coordinates, so the item's centre is mapped to the scene
        // first. The item must not be null.
        QTest::mouseClick(_screen->view(), Qt::LeftButton, {}, item->mapToScene(item->boundingRect().center()).toPoint());
    }

    // False when the button never shows.
    [[nodiscard]] bool clickButton(const QString &action) const
    {
        // Buttons are found by their action, not their label: the button labelled "Delete" in
        // confirmResult() is still "dialogButton_confirm".
        QQuickItem *button = waitFor(QStringLiteral("dialogButton_") + action);
        if (button)
            click(button);
        return button != nullptr;
    }

    // The key goes to the window, which passes it to whatever has focus, so callers first wait
    // until the dialog shows.
    void pressEscape() const { QTest::keyClick(_screen->view(), Qt::Key_Escape); }

    // Polls until the task has finished, for at most 5000 ms. Call it before QCoro::waitFor(),
    // which has no time limit: a dialog that never answers then fails the check and does not hang
    // the run.
    template <typename T>
    static bool settle(QCoro::Task<T> &task)
    {
        return zorv::test::waitUntil([&task] { return task.isReady(); }, 5000);
    }

private slots:
    void init()
    {
        // The barrier test depends on this size: its corner clicks and its expected centre of 500
        // come from a width of 1000 and a height of 700.
        _screen = std::make_unique<test::ScreenHarness>(QSize(1000, 700));
        QVERIFY2(_screen->loadText("import QtQuick\nItem { objectName: \"page\" }\n"), qPrintable(_screen->errors()));
    }

    // Runs after a failed check too, when a dialog may still be open. The window is destroyed
    // last, so the shared state lets go of its items while they still exist.
    void cleanup()
    {
        DialogUtil::hideProgressDialog();
        studioDialogHost().setOverlayContext(nullptr);
        _screen.reset();
    }

    // "how" is the action of the button to press, except for "escape", which stands for the key.
    // Escape must give the same answer as cancel.
    void confirmResult_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::addRow("confirm button") << "confirm" << true;
        QTest::addRow("cancel button") << "cancel" << false;
        QTest::addRow("escape") << "escape" << false;
    }

    void confirmResult()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        auto task = DialogUtil::showConfirmDialog(context(), QStringLiteral("Delete it?"), QStringLiteral("Gone for good."),
                                                  QStringLiteral("cancel"), QStringLiteral("Delete"));
        QQuickItem *title = waitFor(QStringLiteral("dialogTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Delete it?"));
        // A screen reader meets the dialog by its title (once it shows: it fades in).
        QTRY_VERIFY2(test::namesInTree(_screen->view(), QAccessible::Dialog).contains(QStringLiteral("Delete it?")),
                     qPrintable(test::namesInTree(_screen->view(), QAccessible::Dialog).join(u'|')));
        // Still pending with the dialog on screen: the result read below can only come from the
        // button or the key.
        QVERIFY(!task.isReady());
        if (how == QLatin1String("escape"))
            pressEscape();
        else
            QVERIFY(clickButton(how));
        QVERIFY(settle(task));
        QCOMPARE(QCoro::waitFor(task), expected);
        // The result may arrive before the dialog has left the screen, so its absence is polled
        // for.
        QTRY_COMPARE(visible(QStringLiteral("sharedDialog")).size(), 0);
    }

    void aClickOnTheBarrierKeepsTheDialogOpen()
    {
        auto task = DialogUtil::showConfirmDialog(context(), QStringLiteral("t"), QStringLiteral("c"),
                                                  QStringLiteral("cancel"), QStringLiteral("confirm"));
        QQuickItem *dialog = waitFor(QStringLiteral("sharedDialog"));
        QVERIFY(dialog);
        // Two opposite corners, both outside the dialog: centred in 1000 and at most 368 wide, it
        // spans at most 316 to 684.
        QTest::mouseClick(_screen->view(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(_screen->view(), Qt::LeftButton, {}, QPoint(995, 695));
        // Leaves time for an unwanted close to show; checking at once could pass too early.
        zorv::test::watchFor(100);
        QVERIFY(dialog->isVisible());
        QVERIFY(!task.isReady());
        // At most 368 wide, centred.
        QVERIFY(dialog->width() <= 368);
        // Left edge plus half the width is the dialog's centre. At 368 wide that is 316 + 184 =
        // 500, half of the window's 1000; rounding absorbs a half pixel.
        QCOMPARE(qRound(dialog->mapToScene({0, 0}).x() + dialog->width() / 2), 500);
        QVERIFY(clickButton(QStringLiteral("confirm")));
        QVERIFY(settle(task));
        QVERIFY(QCoro::waitFor(task));
    }

    void alertRunsItsCallbackOnlyAfterConfirm()
    {
        int pressed = 0;
        // Starts as true so that the last check fails unless the callback ran and found no dialog.
        bool openWhenCalled = true;
        auto escaped = DialogUtil::showAlertDialog(context(), QStringLiteral("t"), QStringLiteral("c"), [&] { ++pressed; });
        QVERIFY(waitFor(QStringLiteral("sharedDialog")));
        pressEscape();
        QVERIFY(settle(escaped));
        QCOMPARE(pressed, 0);

        // The callbacks capture locals by reference, so each task has to settle before this
        // function returns.
        auto confirmed = DialogUtil::showAlertDialog(context(), QStringLiteral("t"), QStringLiteral("c"), [&] {
            ++pressed;
            openWhenCalled = !visible(QStringLiteral("sharedDialog")).isEmpty();
        });
        QVERIFY(clickButton(QStringLiteral("confirm")));
        QVERIFY(settle(confirmed));
        // The counter is shared by both dialogs: 0 after Escape, then 1, so confirming ran the
        // callback exactly once.
        QCOMPARE(pressed, 1);
        QVERIFY2(!openWhenCalled, "the callback runs once the dialog has closed");
    }

    void errorDialogShowsTheMessageAndTheRetryNote()
    {
        // The caller passes only the message; the title "Error" is supplied by the dialog call.
        auto task = DialogUtil::showErrorDialog(context(), QStringLiteral("The server said no."));
        QQuickItem *title = waitFor(QStringLiteral("dialogTitle"));
        QQuickItem *body = waitFor(QStringLiteral("dialogBody"));
        QVERIFY(title && body);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Error"));
        QCOMPARE(body->property("text").toString(), QStringLiteral("The server said no."));
        QVERIFY(clickButton(QStringLiteral("confirm")));
        QVERIFY(settle(task));
    }

    void modelingInProgress_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::addRow("yes") << "yes" << true;
        QTest::addRow("no") << "no" << false;
        QTest::addRow("escape") << "escape" << false;
    }

    // The buttons answer to "yes" and "no" here, not "confirm" and "cancel"; Escape counts as
    // "no".
    void modelingInProgress()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        auto task = DialogUtil::showModelingInProgressDialog(context());
        QVERIFY(waitFor(QStringLiteral("sharedDialog")));
        if (how == QLatin1String("escape"))
            pressEscape();
        else
            QVERIFY(clickButton(how));
        QVERIFY(settle(task));
        QCOMPARE(QCoro::waitFor(task), expected);
    }

    void processingFailedOpensTheLogFolderOnlyWhenAsked()
    {
        int opened = 0;
        auto confirmed = DialogUtil::showProcessingFailedDialog(context(), [&] { ++opened; });
        QVERIFY(clickButton(QStringLiteral("confirm")));
        QVERIFY(settle(confirmed));
        QCOMPARE(opened, 0);
        // The second dialog shares the counter. It was 0 after a plain confirm, so the final 1
        // comes from the log folder button alone.
        auto asked = DialogUtil::showProcessingFailedDialog(context(), [&] { ++opened; });
        QVERIFY(clickButton(QStringLiteral("open_log_folder")));
        QVERIFY(settle(asked));
        QCOMPARE(opened, 1);
    }

    // The task answers with the pressed button's action string. Escape presses no button and gives
    // an empty string.
    void messageDialogAnswersThePressedAction_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::addRow("filled button") << "delete" << "delete";
        QTest::addRow("neutral button") << "cancel" << "cancel";
        QTest::addRow("escape") << "escape" << "";
    }

    void messageDialogAnswersThePressedAction()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        MessageDialog message;
        message.title = QStringLiteral("Delete the files?");
        message.body = QStringLiteral("The folder goes.");
        message.detail = QStringLiteral("EACCES: permission denied");
        // Each button has a label, then the action it answers with: the second one reads "Delete"
        // but answers "delete".
        message.buttons = {{QStringLiteral("cancel"), QStringLiteral("cancel")},
                           {QStringLiteral("Delete"), QStringLiteral("delete"), /*filled=*/true, QColor(Qt::red)}};
        auto task = DialogUtil::showMessageDialog(context(), message);
        QQuickItem *detail = waitFor(QStringLiteral("dialogDetail"));
        QVERIFY(detail);
        QCOMPARE(detail->property("text").toString(), message.detail);
        if (how == QLatin1String("escape"))
            pressEscape();
        else
            QVERIFY(clickButton(how));
        QVERIFY(settle(task));
        QCOMPARE(QCoro::waitFor(task), expected);
        QTRY_COMPARE(visible(QStringLiteral("sharedDialog")).size(), 0);
    }

    void oneProgressDialogAtATime()
    {
        DialogUtil::showProgressDialog(context(), QStringLiteral("first"));
        QQuickItem *first = waitFor(QStringLiteral("progressMessage"));
        QVERIFY(first);
        QCOMPARE(first->property("text").toString(), QStringLiteral("first"));
        DialogUtil::showProgressDialog(context(), QStringLiteral("second"));
        // The second call replaces the first dialog. Both may be visible for a moment, so the
        // count is polled down to one before the message is read.
        QTRY_COMPARE(visible(QStringLiteral("progressDialog")).size(), 1);
        QQuickItem *second = waitFor(QStringLiteral("progressMessage"));
        QVERIFY(second);
        QCOMPARE(second->property("text").toString(), QStringLiteral("second"));
        QVERIFY(DialogUtil::isProgressDialogOpen());

        DialogUtil::hideProgressDialog();
        QTRY_COMPARE(visible(QStringLiteral("progressDialog")).size(), 0);
        QVERIFY(!DialogUtil::isProgressDialogOpen());
        DialogUtil::hideProgressDialog();  // the second hide does nothing
        QCOMPARE(visible(QStringLiteral("progressDialog")).size(), 0);
    }

    // Escape closes the progress dialog without hideProgressDialog(). The late hide that follows,
    // as from work that ends afterwards, must not close whichever dialog is open by then.
    void hideAfterEscapeLeavesOtherDialogsOpen()
    {
        DialogUtil::showProgressDialog(context(), QStringLiteral("working"));
        QVERIFY(waitFor(QStringLiteral("progressDialog")));
        pressEscape();
        QTRY_COMPARE(visible(QStringLiteral("progressDialog")).size(), 0);

        auto task = DialogUtil::showConfirmDialog(context(), QStringLiteral("t"), QStringLiteral("c"),
                                                  QStringLiteral("cancel"), QStringLiteral("confirm"));
        QQuickItem *dialog = waitFor(QStringLiteral("sharedDialog"));
        QVERIFY(dialog);
        DialogUtil::hideProgressDialog();
        zorv::test::watchFor(100);
        QVERIFY(dialog->isVisible());
        QVERIFY(!task.isReady());
        QVERIFY(clickButton(QStringLiteral("cancel")));
        QVERIFY(settle(task));
        QVERIFY(!QCoro::waitFor(task));
    }

    void withoutAViewNothingOpensAndConfirmIsFalse()
    {
        auto task = DialogUtil::showConfirmDialog(nullptr, QStringLiteral("t"), QStringLiteral("c"),
                                                  QStringLiteral("cancel"), QStringLiteral("confirm"));
        // No settle() here: with neither a view nor an overlay context the task must be finished
        // when the call returns, with false as its answer.
        QVERIFY(task.isReady());
        QVERIFY(!QCoro::waitFor(task));
        DialogUtil::showProgressDialog(nullptr, QStringLiteral("x"));
        QVERIFY(!DialogUtil::isProgressDialogOpen());
    }

    void theOverlayContextServesCallersWithoutAView()
    {
        // A null view now resolves to this item, so the same call that opened nothing in the
        // previous test shows a dialog. cleanup() clears the context again.
        studioDialogHost().setOverlayContext(context());
        auto task = DialogUtil::showConfirmDialog(nullptr, QStringLiteral("t"), QStringLiteral("c"),
                                                  QStringLiteral("cancel"), QStringLiteral("confirm"));
        QVERIFY(clickButton(QStringLiteral("confirm")));
        QVERIFY(settle(task));
        QVERIFY(QCoro::waitFor(task));
    }

    // The view that set the overlay context left (the main screen after a sign-out): the error
    // still shows, in the studio's window.
    void aGoneOverlayContextFallsBackToTheWindow()
    {
        // Deleted while it is the overlay context, so the host has to notice that the item is gone
        // and use the window set below.
        auto *gone = new QQuickItem(context());
        studioDialogHost().setOverlayContext(gone);
        delete gone;
        studioDialogHost().setWindow(_screen->view(), _screen->engine());
        auto task = DialogUtil::showErrorDialog(nullptr, QStringLiteral("Sign-in failed."));
        QQuickItem *body = waitFor(QStringLiteral("dialogBody"));
        // Unset before any check: a failing QVERIFY returns at once, and cleanup() does not reset
        // the window, so the host would keep one that is about to be destroyed.
        studioDialogHost().setWindow(nullptr, nullptr);
        QVERIFY(body);
        QCOMPARE(body->property("text").toString(), QStringLiteral("Sign-in failed."));
        QVERIFY(clickButton(QStringLiteral("confirm")));
        QVERIFY(settle(task));
    }

    void qmlCallersGetTheResult()
    {
        // Uses a window of its own, so the click() and waitFor() helpers, which act on _screen, do
        // not apply here.
        test::ScreenHarness screen(QSize(800, 600));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
Item {
    id: page
    property var result: "pending"
    function ask() {
        DialogUtil.confirm(page, "Leave?", "Unsaved work", "cancel", "confirm").then(ok => page.result = ok);
    }
}
)"),
                 qPrintable(screen.errors()));
        QMetaObject::invokeMethod(screen.root(), "ask");
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = screen.find(QStringLiteral("dialogButton_confirm"))) != nullptr);
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, button->mapToScene(button->boundingRect().center()).toPoint());
        // "result" starts as the string "pending" and turns true only when the promise's then()
        // handler has run with the dialog's answer.
        QTRY_COMPARE(screen.root()->property("result"), QVariant(true));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its generated moc code has to be included after
// it; without that the program does not link.
QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
