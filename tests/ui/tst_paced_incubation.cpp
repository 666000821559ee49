#include "ui/paced_incubation.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QTest>

#include <memory>

using namespace zorv;

namespace {

// A controller that never hands out time: what an engine is left with when its window's
// controller stops driving (a hidden or gone window).
class StalledIncubation : public QQmlIncubationController
{
};

// An asynchronous Loader whose content is many objects.
constexpr auto kLoaderPage = "import QtQuick\n"
                             "Loader {\n"
                             "    asynchronous: true\n"
                             "    sourceComponent: Column { Repeater { model: 3000; Rectangle { width: 4; height: 4 } } }\n"
                             "}\n";

} // namespace

class TstPacedIncubation : public QObject
{
    Q_OBJECT

private slots:
    // Without a window to drive it, it makes everything asynchronous in many short slices: what
    // was started before it came in as well as what starts after.
    void makesPendingObjectsInSlices_data()
    {
        QTest::addColumn<bool>("pendingBeforeInstall");
        QTest::addRow("installed before the making starts") << false;
        QTest::addRow("installed while objects wait on a stalled controller") << true;
    }
    void makesPendingObjectsInSlices()
    {
        QFETCH(bool, pendingBeforeInstall);
        QQmlEngine engine;
        StalledIncubation stalled;
        if (pendingBeforeInstall)
            engine.setIncubationController(&stalled);
        else
            PacedIncubation::install(&engine);

        QQmlComponent component(&engine);
        component.setData(kLoaderPage, QUrl());
        std::unique_ptr<QObject> loader(component.create());
        QVERIFY2(loader, qPrintable(component.errorString()));
        if (pendingBeforeInstall) {
            zorv::test::watchFor(50);
            QVERIFY(!loader->property("item").value<QObject *>());
            QVERIFY(!PacedIncubation::of(&engine));
            PacedIncubation::install(&engine);
        }

        PacedIncubation *paced = PacedIncubation::of(&engine);
        QVERIFY(paced);
        QCOMPARE(PacedIncubation::install(&engine), paced);  // one per engine
        QTRY_VERIFY(loader->property("item").value<QObject *>());
        auto *column = loader->property("item").value<QQuickItem *>();
        QVERIFY(column);
        QCOMPARE(column->childItems().size(), 3001);  // the rectangles and their repeater
        QCOMPARE_GT(paced->slices(), 1);
        // Nothing left to make: no more slices are handed out. (The loader shows its item inside
        // the slice that finishes it; that slice may hand out one more before the count drops.)
        QTRY_COMPARE(paced->incubatingObjectCount(), 0);
        QVERIFY(zorv::test::waitPastTimers(0));
        const int slices = paced->slices();
        zorv::test::watchFor(50);
        QCOMPARE(paced->slices(), slices);
    }

};

QTEST_MAIN(TstPacedIncubation)
#include "tst_paced_incubation.moc"
