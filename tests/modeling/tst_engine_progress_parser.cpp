// The progress parser over lines the stand-in engine and the alignment runs really print.

#include "modeling/engine_progress_parser.h"
#include "projects/processing_step_controller.h"

#include <QTest>

using namespace zorv;
using Step = ProcessingStep;


// Feeds lines of engine and alignment output to the progress parser and checks the step, total and
// current count it leaves in a ProcessingStepController. The controller is the only state looked
// at: each table row puts it into a starting state, applies one text and compares three values. A
// further test sends a whole run through a single parse function, so that state carries over from
// line to line. The last table checks the tolerance by which a progress bar's length is matched
// with the known total.
class TestEngineProgressParser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data, and runs the test once for
    // each row added there.
    void apply_data();
    void apply();
    void wholeRunRisesToTheTotal();
    void sameTotal_data();
    void sameTotal();
};

void TestEngineProgressParser::apply_data()
{
    QTest::addColumn<Step>("step");
    // A total of 0 stands for "not known yet"; the rows below depend on the difference between 0
    // and a real total.
    QTest::addColumn<int>("knownTotal");
    QTest::addColumn<int>("knownCurrent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Step>("expectedStep");
    QTest::addColumn<int>("expectedTotal");
    QTest::addColumn<int>("expectedCurrent");

    // Must stay equal to the number returned by the callback in apply(), as the rows expect that
    // answer as the total.
    const int plan = 30000;  // what the total callback answers

    // The text has a ruler line before the message, so the parser has to find the marker beyond
    // the first line of a text.
    QTest::addRow("feature extraction starts the alignment")
        << Step::Start << 0 << 0 << "==============================================================================\n"
                                    "Running feature extraction" << Step::Extraction << 0 << 0;
    // Steps are entered only from the right predecessor: the same words move Extraction on to
    // Mapping in the next row but leave Start alone.
    QTest::addRow("mapping follows extraction only") << Step::Start << 0 << 0 << "Running mapping" << Step::Start << 0 << 0;
    QTest::addRow("mapping after extraction") << Step::Extraction << 0 << 0 << "Running mapping" << Step::Mapping << 0 << 0;
    QTest::addRow("undistortion after mapping")
        << Step::Mapping << 0 << 0 << "Running image undistortion" << Step::Alignment << 0 << 0;
    QTest::addRow("model alignment after mapping")
        << Step::Mapping << 0 << 0 << "Running model alignment" << Step::Alignment << 0 << 0;
    QTest::addRow("engine start after alignment")
        << Step::Alignment << 0 << 0 << "Starting up DavaRezuvaEngine 1.2.0.3 (strategy default)" << Step::Modeling << 0 << 0;
    // With a reused alignment no mapping output appears, so the dataset line may lead from Start
    // to Modeling. The rows below show it has no such effect from Modeling or Mapping.
    QTest::addRow("engine start straight from start (reused alignment)")
        << Step::Start << 0 << 0 << "Loaded dataset: 12 images, 345 sparse points" << Step::Modeling << 0 << 0;
    QTest::addRow("loaded dataset while modeling changes nothing")
        << Step::Modeling << plan << 50 << "Loaded dataset: 12 images, 345 sparse points" << Step::Modeling << plan << 50;
    QTest::addRow("loaded dataset while mapping changes nothing")
        << Step::Mapping << 0 << 0 << "Loaded dataset: 12 images, 345 sparse points" << Step::Mapping << 0 << 0;
    // Both lines of the text are handled in order. The first moves to Mapping, where the second, a
    // training line, is ignored, so both counts stay 0.
    QTest::addRow("mapping then a training line in one text")
        << Step::Extraction << 0 << 0 << "Running mapping\nTraining step 70/700 loss=0.3704" << Step::Mapping << 0 << 0;
    // At step 7 an unknown total is filled in from the callback; at step 11, in the next row, it
    // stays 0 although the line itself prints 30000. The current count is taken in both cases.
    QTest::addRow("early training step takes the planned total")
        << Step::Modeling << 0 << 0 << "Training step 7/30000 loss=0.4979" << Step::Modeling << plan << 7;
    QTest::addRow("later training step leaves the total unknown")
        << Step::Modeling << 0 << 0 << "Training step 11/30000 loss=0.4979" << Step::Modeling << 0 << 11;
    // The count only rises: 500 arriving after 900 leaves 900.
    QTest::addRow("training step never goes back")
        << Step::Modeling << plan << 900 << "Training step 500/30000 loss=0.1506" << Step::Modeling << plan << 900;
    QTest::addRow("training step outside modeling is ignored")
        << Step::Mapping << 0 << 0 << "Training step 500/30000 loss=0.1506" << Step::Mapping << 0 << 0;
    QTest::addRow("bar of the known total raises the step")
        << Step::Modeling << plan << 0 << "  4%|                    | 1234/30000 [00:00<00:06, 4650.60it/s]"
        << Step::Modeling << plan << 1234;
    // 30290 differs from 30000 by 290, and one per cent of 30000 is 300, so the bar counts. Only
    // its position is taken; the known total stays 30000.
    QTest::addRow("bar within one per cent counts")
        << Step::Modeling << plan << 0 << " 50%|##########          | 15000/30290 [00:03<00:03, 4000.00it/s]"
        << Step::Modeling << plan << 15000;
    QTest::addRow("bar of another length is ignored")
        << Step::Modeling << plan << 0 << " 2%|                    | 3/150 [00:00<00:00, 50.00it/s]" << Step::Modeling << plan << 0;
    // The same 3/150 bar that is dropped against a total of 30000 is accepted when the total is 0,
    // and then supplies both numbers.
    QTest::addRow("bar sets an unknown total")
        << Step::Modeling << 0 << 0 << " 2%|                    | 3/150 [00:00<00:00, 50.00it/s]" << Step::Modeling << 150 << 3;
    QTest::addRow("bar outside modeling is ignored")
        << Step::Alignment << 0 << 0 << " 2%|                    | 3/150 [00:00<00:00, 50.00it/s]" << Step::Alignment << 0 << 0;
    QTest::addRow("done training finishes")
        << Step::Modeling << plan << plan << "Done training! 345 Gaussians in 1.4 s" << Step::Finish << plan << plan;
    QTest::addRow("done training outside modeling is ignored")
        << Step::Alignment << 0 << 0 << "Done training! 345 Gaussians in 1.4 s" << Step::Alignment << 0 << 0;
    // Two numbers around a slash are not enough to make a bar, so 80 and 120 must not reach the
    // counts.
    QTest::addRow("a mask count line is no progress")
        << Step::Modeling << plan << 10 << "Loaded 80 / 120 masks (mode segment)" << Step::Modeling << plan << 10;
    QTest::addRow("checkpoint line is no progress")
        << Step::Modeling << plan << 10 << "Saved checkpoint at step 29999" << Step::Modeling << plan << 10;
}

void TestEngineProgressParser::apply()
{
    QFETCH(Step, step);
    QFETCH(int, knownTotal);
    QFETCH(int, knownCurrent);
    QFETCH(QString, text);
    QFETCH(Step, expectedStep);
    QFETCH(int, expectedTotal);
    QFETCH(int, expectedCurrent);

    // A fresh controller for each row keeps the count of one row from holding back the next, since
    // counts never go down.
    ProcessingStepController steps;
    steps.setStep(step);
    steps.setModelingSteps(knownTotal);
    steps.updateModelingStep(knownCurrent);
    ModelingProgressParser parser(steps, [] { return 30000; });
    parser.apply(text);

    QCOMPARE(steps.step(), expectedStep);
    QCOMPARE(steps.modelingSteps(), expectedTotal);
    QCOMPARE(steps.modelingStep(), expectedCurrent);
}

// A reused alignment: the engine's own lines, in the order it prints them, carry the steps from
// start to finish with the count at the total.
void TestEngineProgressParser::wholeRunRisesToTheTotal()
{
    // Declared before the parse function that reports into it, so it outlives that function.
    ProcessingStepController steps;
    LogController::ProgressParser parse = ModelingProgressParser::forSteps(steps, [] { return 700; });
    const QStringList lines{
        QStringLiteral("Starting up DavaRezuvaEngine 1.2.0.3 (strategy default)"),
        QStringLiteral("Loaded dataset: 0 images, 1000 random points"),
        QStringLiteral("[viewer] http://127.0.0.1:36959"),
        QStringLiteral("Training step 1/700 loss=0.4979"),
        QStringLiteral("  2%|                    | 14/700 [00:00<00:00, 4650.60it/s]"),
        QStringLiteral("Training step 420/700 loss=0.0826"),
        QStringLiteral("100%|####################| 700/700 [00:00<00:00, 2100.00it/s]"),
        QStringLiteral("Saved checkpoint at step 699"),
    };
    for (const QString &line : lines)
        parse(line);
    // A full bar does not end the run: with the count at 700 of 700 the step is still Modeling,
    // and only the "Done training!" line below moves it to Finish.
    QCOMPARE(steps.step(), Step::Modeling);
    QCOMPARE(steps.modelingSteps(), 700);
    QCOMPARE(steps.modelingStep(), 700);
    parse(QStringLiteral("Done training! 1000 Gaussians in 0.3 s"));
    QCOMPARE(steps.step(), Step::Finish);
    QCOMPARE(steps.getModelingToFinishProgress(), 1.0);
}

void TestEngineProgressParser::sameTotal_data()
{
    // The values in the rows are wrapped in qint64 because Qt Test checks the type of each
    // streamed value against its column.
    QTest::addColumn<qint64>("bar");
    QTest::addColumn<qint64>("known");
    QTest::addColumn<bool>("same");
    QTest::addRow("equal") << qint64(30000) << qint64(30000) << true;
    // The limit is inclusive: one per cent of 30000 is 300, so 30300 passes and 30301 does not.
    QTest::addRow("one per cent above") << qint64(30300) << qint64(30000) << true;
    QTest::addRow("just beyond") << qint64(30301) << qint64(30000) << false;
    QTest::addRow("rounded up for small totals") << qint64(151) << qint64(150) << true;
    // The tolerance works downwards too: 29700 is exactly 300 below.
    QTest::addRow("below") << qint64(29700) << qint64(30000) << true;
    QTest::addRow("evaluation bar") << qint64(2) << qint64(30000) << false;
}

void TestEngineProgressParser::sameTotal()
{
    QFETCH(qint64, bar);
    QFETCH(qint64, known);
    QFETCH(bool, same);
    QCOMPARE(ModelingProgressParser::sameTotal(bar, known), same);
}

// Runs the slots under a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEngineProgressParser)
#include "tst_engine_progress_parser.moc"
