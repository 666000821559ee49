// The queue panel's row model: how it turns one list of rows into the next.

#include "modeling/modeling_queue_panel_model.h"
#include "screenshot.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace Qt::StringLiterals;

namespace {

// Rows from a compact order list: "S:queued" a section, "Q:a" a waiting job, "H:a" a finished one.
QList<QueuePanelRow> rowsOf(const QStringList &order, const QString &textSuffix = {})
{
    // Rows keep the order of the list, and each kind gets just the fields it is compared by here.
    QList<QueuePanelRow> rows;
    // Counts the waiting jobs alone, so queueIndex is a place in the queue and not a row number:
    // in "S:queued", "Q:a", "Q:b", job b is row 2 with queueIndex 1.
    int queued = 0;
    for (const QString &item : order) {
        QueuePanelRow row;
        // Cuts the letter and the colon, so "Q:a" gives "a". An item must not be empty, since its
        // first character picks the kind.
        const QString name = item.mid(2);
        switch (item.at(0).toLatin1()) {
        case 'S':
            row.kind = QueuePanelRow::Kind::Section;
            row.sectionOf = name;
            row.sectionText = name + textSuffix;
            break;
        case 'R':
            row.kind = QueuePanelRow::Kind::Running;
            // A running row gets no title, so textSuffix leaves it unchanged.
            row.jobId = name;
            break;
        case 'Q':
            row.kind = QueuePanelRow::Kind::Queued;
            row.jobId = name;
            row.title = name + textSuffix;
            row.queueIndex = queued++;
            break;
        default:
            row.kind = QueuePanelRow::Kind::History;
            row.jobId = name;
            row.title = name + textSuffix;
            break;
        }
        rows.append(row);
    }
    return rows;
}

// Gives count + 1 items: the section header at 0, then job jN at index N + 1. The indexes in the
// tests below rest on this shift.
QStringList queuedJobs(int count)
{
    QStringList order{QStringLiteral("S:queued")};
    for (int i = 0; i < count; ++i)
        order.append(QStringLiteral("Q:j%1").arg(i));
    return order;
}

} // namespace

class TestQueuePanelModel : public QObject
{
    Q_OBJECT

private slots:
    void changesWithoutReset_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("moves");  // -1: not counted

        const QStringList five = queuedJobs(5);
        QStringList lastToTop = five;
        // Index 5 is j4, the last of five jobs; index 1 is the first place under the header, which
        // stays at 0.
        lastToTop.move(5, 1);
        QStringList firstToEnd = five;
        firstToEnd.move(1, 5);
        QStringList swapped = five;
        swapped.swapItemsAt(2, 3);
        QTest::addRow("last job to the top is one move") << five << lastToTop << 1;
        QTest::addRow("first job to the end is one move") << five << firstToEnd << 1;
        QTest::addRow("two neighbours swap with one move") << five << swapped << 1;
        // mid(2) drops the header and j0, leaving j1 to j4. A job that changes from waiting to
        // running counts as a removal and an insertion, so no move is expected.
        QTest::addRow("a job starts: running section appears, job leaves the list")
            << five << (QStringList{u"S:running"_s, u"R:j0"_s, u"S:queued"_s} + queuedJobs(5).mid(2)) << 0;
        QTest::addRow("a job ends: it goes to the history")
            << (QStringList{u"S:running"_s, u"R:j9"_s} + five)
            << (five + QStringList{u"S:history"_s, u"H:j9"_s}) << 0;
        QTest::addRow("everything goes") << five << QStringList{} << 0;
        QTest::addRow("from nothing") << QStringList{} << five << 0;
        QTest::addRow("reversed") << five << (QStringList{u"S:queued"_s, u"Q:j4"_s, u"Q:j3"_s, u"Q:j2"_s, u"Q:j1"_s, u"Q:j0"_s}) << -1;
        // j1 and j2 go; of the rest, j0 and j4 keep their order and j3 alone passes j0, hence one
        // move.
        QTest::addRow("removed and moved at once")
            << five << (QStringList{u"S:queued"_s, u"Q:j3"_s, u"Q:j0"_s, u"Q:j4"_s}) << 1;
    }

    void changesWithoutReset()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, moves);
        ModelingQueuePanelModel model;
        model.setRows(rowsOf(before));
        // The tester and the spies are attached after the first fill, so they watch just the step
        // from one list to the next.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        // The suffix changes the texts of the sections, waiting jobs and finished jobs, so a row
        // that stays in place must still take its new content.
        model.setRows(rowsOf(after, u" (new)"_s));
        QCOMPARE(model.rows(), rowsOf(after, u" (new)"_s));
        QCOMPARE(resets.count(), 0);
        if (moves >= 0)
            QCOMPARE(moved.count(), moves);
    }

    // The fixed seed gives the same run of orders each time, so a failure can be repeated.
    void randomOrdersEndRight()
    {
        // Many shuffles with some jobs gone and some new: the rows always end as asked, within
        // two moves per moved row.
        QRandomGenerator random(7);
        ModelingQueuePanelModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList order = queuedJobs(40);
        model.setRows(rowsOf(order));
        for (int round = 0; round < 200; ++round) {
            // The header is left out while the jobs are shuffled and put back in front afterwards,
            // so it stays at row 0.
            QStringList next = order.mid(1);
            for (int n = 0; n < 3 && !next.isEmpty(); ++n)
                next.move(random.bounded(next.size()), random.bounded(next.size()));
            if (random.bounded(4) == 0 && !next.isEmpty())
                next.removeAt(random.bounded(next.size()));
            // The upper bound of bounded() is excluded, so size() + 1 also allows an insertion at
            // the end. The round number keeps the new ids unique.
            if (random.bounded(4) == 0)
                next.insert(random.bounded(next.size() + 1), QStringLiteral("Q:new%1").arg(round));
            next.prepend(u"S:queued"_s);
            // A new spy each round starts from zero. Three shuffles move at most three rows, which
            // at two moves each gives the limit of 6.
            QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
            model.setRows(rowsOf(next));
            QCOMPARE(model.rows(), rowsOf(next));
            QVERIFY2(moved.count() <= 6, qPrintable(QString::number(moved.count())));
            order = next;
        }
    }

    void selectionFollowsTheMovedRow()
    {
        ModelingQueuePanelModel model;
        const QStringList order = queuedJobs(6);
        model.setRows(rowsOf(order));
        // A persistent index follows its row only if the model announces moves; after a reset it
        // would be invalid.
        const QPersistentModelIndex selected = model.index(6);  // j5
        const QPersistentModelIndex other = model.index(2);     // j1
        QStringList moved = order;
        moved.move(6, 1);
        model.setRows(rowsOf(moved));
        QVERIFY(selected.isValid());
        QCOMPARE(selected.row(), 1);
        QCOMPARE(selected.data(ModelingQueuePanelModel::JobIdRole).toString(), u"j5"_s);
        QCOMPARE(other.data(ModelingQueuePanelModel::JobIdRole).toString(), u"j1"_s);
        // j5 now stands above j1, which pushes j1 from row 2 to row 3.
        QCOMPARE(other.row(), 3);
    }

    void listKeepsItsPlace()
    {
        // A list scrolled halfway down, its current row in view; a job far below moves to the top.
        ModelingQueuePanelModel model;
        QStringList order = queuedJobs(200);
        model.setRows(rowsOf(order));
        // Declared after the model, the harness is destroyed first, so the list never outlives the
        // model it shows.
        test::ScreenHarness harness(QSize(400, 600));
        QVERIFY2(harness.loadText(R"(
import QtQuick
ListView {
    width: 400; height: 600
    delegate: Rectangle {
        required property string jobId
        width: ListView.view.width; height: 40
        color: ListView.isCurrentItem ? "green" : "gray"
        Text { text: parent.jobId }
    }
})",
                                  {{QStringLiteral("model"), QVariant::fromValue(&model)}}),
                 qPrintable(harness.errors()));
        QQuickItem *list = harness.root();
        list->setProperty("currentIndex", 101);
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 100), Q_ARG(int, 0 /*ListView.Beginning*/));
        // Asks for the row 5 pixels below the top edge of the view, which falls inside a 40 pixel
        // row and not on the line between two.
        const auto firstShown = [list] {
            int row = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(double, 10.0),
                                      Q_ARG(double, list->property("contentY").toDouble() + 5));
            return row;
        };
        QTRY_COMPARE(firstShown(), 100);
        const double before = list->property("contentY").toDouble();
        const int topRow = firstShown();
        const QString topJob = model.rows().at(topRow).jobId;
        const QString currentJob = model.rows().at(101).jobId;

        // Index 200 is j199. Moving it to 1 pushes the top row from 100 to 101 and the current one
        // from 101 to 102, so the checks compare job ids and not row numbers.
        order.move(200, 1);
        model.setRows(rowsOf(order));
        QVERIFY(harness.settle());  // laid out again
        QCOMPARE(model.rows().at(list->property("currentIndex").toInt()).jobId, currentJob);
        QCOMPARE(model.rows().at(firstShown()).jobId, topJob);
        // contentY may grow by the row put in above, but must not jump back; one pixel is allowed
        // for rounding.
        QVERIFY(list->property("contentY").toDouble() > before - 1);
    }
};

QTEST_MAIN(TestQueuePanelModel)
#include "tst_queue_panel_model.moc"
