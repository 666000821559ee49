// The views of a running job: processing panel, live viewer, training detail tabs and the running
// content's tabs, each driven through its controller over a scripted session.

#include "core/qml_screen.h"
#include "test_commands.h"
#include "core/service_container.h"
#include "core/translations.h"
#include "modeling/live_viewer_controller.h"
#include "modeling/modeling_session.h"
#include "modeling/processing_figures.h"
#include "modeling/progress_bar_painter.h"
#include "modeling/queue_screen_host.h"
#include "modeling/training_detail_controller.h"
#include "screenshot.h"
#include "ui/indicator_clock.h"
#include "text_layout.h"

#include <QHttpServer>
#include <QSet>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cmath>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// Joins both lists of layout faults into one string, so an empty result means that nothing was
// reported. Comparing it with QString() rather than testing a bool makes a failing check print the
// offending texts.
QString layoutProblems(QQuickItem *root)
{
    return (clippedTexts(root) + overlappingTexts(root)).join(QLatin1Char('\n'));
}

// Builds one entry of the "gpus" list in a statistics reply. Memory is given in bytes; the tests
// pass -1 for a usage that was not measured and 0 for an unknown memory total.
QVariantMap gpu(const QString &name, double usage, double used, double total)
{
    return {{u"name"_s, name}, {u"usage"_s, usage}, {u"memoryUsed"_s, used}, {u"memoryTotal"_s, total}};
}

// 2^30 bytes, so 3.2 * kGiB is the amount the panel words as 3.2 GB.
constexpr double kGiB = 1073741824.0;

// Flattens the nested rows into text that can be compared in one go: the items of a row become
// label=value joined by " | ", and each row takes a line. A wrong label, value, order or grouping
// therefore shows up in a single QCOMPARE.
QString rowsText(const QVariantList &rows)
{
    QStringList lines;
    for (const QVariant &row : rows) {
        QStringList items;
        for (const QVariant &item : row.toList())
            items.append(item.toMap().value(u"label"_s).toString() + u"="_s + item.toMap().value(u"value"_s).toString());
        lines.append(items.join(u" | "_s));
    }
    return lines.join(u"\n"_s);
}

// Makes a live preview plan whose enabled and interactive flags are set independently, so that
// tests can also build combinations such as enabled without an interactive viewer.
LivePreviewPlan plan(bool enabled, bool interactive, int total = 30000)
{
    LivePreviewPlan p;
    p.snapshotPath = u"/tmp/none.ply"_s;
    p.steps = {1000, total};
    p.totalSteps = total;
    p.enabled = enabled;
    p.interactive = interactive;
    return p;
}

// Gives the middle of an item in scene coordinates, which is what the mouse clicks on the view
// need; the item's own coordinates would miss as soon as a parent is offset.
QPointF centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// The training engine's stand-in: its viewer page on 127.0.0.1, with a second page of its own.
class EngineViewer
{
public:
    // Port 0 lets the system pick a free port. Several of these servers live side by side in the
    // live viewer test, so a fixed port would clash. The port stays 0 if listening fails, which
    // that test checks first.
    EngineViewer()
    {
        _server.route(u"/"_s, [] { return u"<html><body style='background:#202020;color:white'>engine viewer</body></html>"_s; });
        _server.route(u"/other"_s, [] { return u"<html><body>second page</body></html>"_s; });
        port = _server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] QUrl url(const QString &path = u"/"_s) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port).arg(path));
    }
    quint16 port = 0;

private:
    // Serves for as long as this object lives, so an EngineViewer has to stay in scope while a web
    // view is using its pages.
    QHttpServer _server;
};

// Keeps the names of the analytics events the running views send.
class EventsHost final : public QueueScreenDefaults
{
public:
    // The list is shared: the test keeps one pointer to read the names, and the host hands further
    // copies to the sinks it makes.
    explicit EventsHost(std::shared_ptr<QStringList> events)
        : _events(std::move(events))
    {
    }
    [[nodiscard]] Analytics analytics() const override
    {
        Analytics sink;
        // The lambda holds its own copy of the shared pointer and not the host, so the list stays
        // valid however long the sink is kept. The event's properties are dropped; only names are
        // compared.
        sink.amplitudeEvent = [events = _events](const QString &name, const QVariantMap &) { events->append(name); };
        return sink;
    }

private:
    std::shared_ptr<QStringList> _events;
};

} // namespace

// Each view is fed through its session and the statistics service, then checked by reading item
// properties, pixels or controller state. Qt Test runs init() and cleanup() around every data row,
// so no row sees the statistics, locale or analytics of another. A slot ending in _data supplies
// the rows for the slot of the same name.
class TestRunningViews : public QObject
{
    Q_OBJECT

private slots:
    // Resets the locale because some rows switch to Korean or Japanese, and makes a new statistics
    // service so that figures from an earlier row cannot leak in. The container is only lent the
    // service; _stats stays its owner.
    void init()
    {
        Translations::instance().setLocale(u"en-US"_s);
        _stats = std::make_unique<SystemStatsService>(nullptr);
        ServiceContainer::instance().putUnowned(_stats.get());
    }

    // The service is taken out of the container before _stats frees it; the other way round the
    // container would be left with a dangling pointer.
    void cleanup()
    {
        (void)ServiceContainer::instance().release<SystemStatsService>();
        // The detail area test registers analytics built on a host that is a local variable of
        // that test, so the entry must not still be there when the next test starts.
        ServiceContainer::instance().remove<RunningViewAnalytics>();
        _stats.reset();
    }

    // --- processing status panel -----------------------------------------------------------

    void gpuFigures_data()
    {
        // The names column is the heading above the figures, and the rows column is the text
        // rowsText() makes of them.
        QTest::addColumn<QVariantList>("gpus");
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("rows");
        QTest::addRow("no GPU") << QVariantList{} << QString() << QString();
        // With a single adapter the labels carry no number. Usage is rounded to a whole percent,
        // 42.4 to 42, while memory keeps one decimal.
        QTest::addRow("one GPU")
            << QVariantList{gpu(u"RTX 4070"_s, 42.4, 3.2 * kGiB, 8 * kGiB)} << u"RTX 4070"_s
            << u"GPU=42% | GPU memory=3.2 / 8.0 GB"_s;
        // Two cards of the same model are named once, but each gets its own numbered row. 95.6
        // rounds up to 96.
        QTest::addRow("two of the same model")
            << QVariantList{gpu(u"RTX 4070"_s, 10, 1 * kGiB, 12 * kGiB), gpu(u"RTX 4070"_s, 95.6, 11.5 * kGiB, 12 * kGiB)}
            << u"RTX 4070"_s
            << u"GPU 0=10% | GPU 0 memory=1.0 / 12.0 GB\nGPU 1=96% | GPU 1 memory=11.5 / 12.0 GB"_s;
        // The -1 usage drops the usage item altogether instead of showing a negative or zero
        // percentage.
        QTest::addRow("usage not measured: memory only")
            << QVariantList{gpu(u"Arc A770"_s, -1, 2 * kGiB, 16 * kGiB)} << u"Arc A770"_s << u"GPU memory=2.0 / 16.0 GB"_s;
        // Without a total there is nothing to set the used memory against, so the memory item is
        // left out even though 2 GB is reported as used.
        QTest::addRow("no total memory: usage only")
            << QVariantList{gpu(u"Arc A770"_s, 7, 2 * kGiB, 0)} << u"Arc A770"_s << u"GPU=7%"_s;
        // The second adapter has neither usage nor total, so both its items drop out and no empty
        // row remains. The first is still labelled GPU 0, since the numbering goes by the adapters
        // reported and not by the rows shown.
        QTest::addRow("fallback adapter: named, no row")
            << QVariantList{gpu(u"RTX 3060"_s, 5, 1 * kGiB, 6 * kGiB), gpu(u"Basic Render Driver"_s, -1, -1, 0)}
            << u"RTX 3060 / Basic Render Driver"_s << u"GPU 0=5% | GPU 0 memory=1.0 / 6.0 GB"_s;
    }

    void gpuFigures()
    {
        QFETCH(QVariantList, gpus);
        QFETCH(QString, names);
        QFETCH(QString, rows);
        ProcessingFigures figures;
        figures.setStats(_stats.get());
        // The spy has to be in place before the reply is applied, or the signal would be missed.
        QSignalSpy changed(&figures, &ProcessingFigures::changed);
        _stats->applyReply({{u"gpus"_s, gpus}});
        QCOMPARE(figures.hasGpu(), !gpus.isEmpty());
        QCOMPARE(figures.gpuNames(), names);
        QCOMPARE(rowsText(figures.gpuRows()), rows);
        // An empty GPU list leaves the figures as they were at the start, so it must not signal;
        // any other list in the data must.
        QCOMPARE(changed.isEmpty(), gpus.isEmpty());
    }

    void machineFigures()
    {
        ProcessingFigures figures;
        figures.setStats(_stats.get());
        // Before the first statistics arrive every figure reads 0.0% and no processor row shows.
        QCOMPARE(rowsText(figures.machineRows()),
                 u"Total CPU=0.0% | App CPU=0.0%\nTotal memory=0.0% | App memory=0.0%"_s);
        // The values are chosen to show rounding to one decimal: 37.54 becomes 37.5, 61.26 becomes
        // 61.3 and 4.96 becomes 5.0. The processor row comes first once a name is known.
        _stats->applyReply({{u"cpuUsage"_s, 37.54}, {u"appCpuUsage"_s, 3.0}, {u"memoryUsage"_s, 61.26},
                            {u"appMemoryUsage"_s, 4.96}, {u"cpuName"_s, u"Ryzen 9 7950X"_s}});
        QCOMPARE(rowsText(figures.machineRows()),
                 u"Processor=Ryzen 9 7950X\nTotal CPU=37.5% | App CPU=3.0%\nTotal memory=61.3% | App memory=5.0%"_s);
    }

    // Each change of the rows rebuilds the panel's repeaters: a reply that changes every figure
    // changes the rows once, and a reply with the same figures not at all.
    void machineFiguresChangeOncePerReply()
    {
        ProcessingFigures figures;
        figures.setStats(_stats.get());
        QSignalSpy changed(&figures, &ProcessingFigures::changed);
        // Touches the processor, memory and GPU figures together, so a signal sent per figure
        // would push the count above one.
        const QVariantMap reply{{u"cpuUsage"_s, 12.0}, {u"appCpuUsage"_s, 7.0}, {u"memoryUsage"_s, 40.0},
                                {u"appMemoryUsage"_s, 2.0}, {u"cpuName"_s, u"Xeon"_s},
                                {u"gpus"_s, QVariantList{gpu(u"RTX 3060"_s, 5, 1 * kGiB, 6 * kGiB)}}};
        _stats->applyReply(reply);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rowsText(figures.machineRows()),
                 u"Processor=Xeon\nTotal CPU=12.0% | App CPU=7.0%\nTotal memory=40.0% | App memory=2.0%"_s);
        _stats->applyReply(reply);
        QCOMPARE(changed.size(), 1);
        // 12.04 words as 12.0 again.
        QVariantMap nearly = reply;
        nearly[u"cpuUsage"_s] = 12.04;
        _stats->applyReply(nearly);
        QCOMPARE(changed.size(), 1);
        // 13.0 reads differently from 12.0, which shows that the unchanged count above came from
        // equal wording and not from replies being ignored.
        nearly[u"cpuUsage"_s] = 13.0;
        _stats->applyReply(nearly);
        QCOMPARE(changed.size(), 2);
    }

    void stepBarGeometry_data()
    {
        QTest::addColumn<ProcessingStep>("step");
        QTest::addColumn<double>("progress");
        // Here -1 stands for an empty optional, as a QCOMPARE needs a plain number on both sides.
        QTest::addColumn<double>("end");  // -1: no progress line
        // A 624-wide bar: circles at 12, 132, 252, 372, 492, 612.
        QTest::addRow("start draws no line") << ProcessingStep::Start << 0.0 << -1.0;
        QTest::addRow("extraction") << ProcessingStep::Extraction << 0.0 << 132.0;
        QTest::addRow("alignment") << ProcessingStep::Alignment << 0.0 << 372.0;
        QTest::addRow("modeling without a total stops at its circle") << ProcessingStep::Modeling << 0.0 << 492.0;
        // Modeling fills the last stretch in proportion to its progress: 492 + 0.5 * (612 - 492) =
        // 552.
        QTest::addRow("modeling halfway") << ProcessingStep::Modeling << 0.5 << 552.0;
        // Unlimited, 1.4 would give 492 + 1.4 * 120 = 660, which is beyond the 624-wide bar; the
        // end is held at the last circle.
        QTest::addRow("modeling past its total stays on the bar") << ProcessingStep::Modeling << 1.4 << 612.0;
        QTest::addRow("finish reaches the last circle") << ProcessingStep::Finish << 1.0 << 612.0;
    }

    void stepBarGeometry()
    {
        QFETCH(ProcessingStep, step);
        QFETCH(double, progress);
        QFETCH(double, end);
        // The outer circles sit 12 in from each edge, which leaves 600 for five equal gaps of 120.
        QCOMPARE(ProgressBarPainter::stepX(0, 624), 12.0);
        QCOMPARE(ProgressBarPainter::stepX(5, 624), 612.0);
        const std::optional<double> got = ProgressBarPainter::progressEnd(step, progress, 624);
        QCOMPARE(got.value_or(-1.0), end);
    }

    void panel_data()
    {
        QTest::addColumn<QString>("language");
        // The words differ in length and script between the languages, so the same layout is
        // checked for clipped and overlapping texts in each.
        for (const char *language : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    // The panel over a scripted run: elapsed time, figures, circles lit up to the current step,
    // the training step count; every text fits in each language.
    void panel()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        ModelingSession session(testCommands());
        QDateTime clock(QDate(2026, 12, 15), QTime(9, 0));
        // The timer reads this variable instead of the real time, so the test can jump ahead an
        // hour and expect an exact elapsed text. The lambda holds a reference, so later
        // assignments to clock are seen.
        session.timer().setClock([&clock] { return clock; });
        session.timer().startTask();
        // Mapping comes before modeling, so the training step line has to stay hidden in the first
        // half of the test.
        session.steps().setStep(ProcessingStep::Mapping);
        // Long processor and GPU names together with two cards give the layout check further down
        // its hardest case.
        _stats->applyReply({{u"cpuUsage"_s, 37.5}, {u"appCpuUsage"_s, 12.25}, {u"memoryUsage"_s, 61.0},
                            {u"appMemoryUsage"_s, 8.4}, {u"cpuName"_s, u"AMD Ryzen 9 7950X 16-Core Processor"_s},
                            {u"gpus"_s, QVariantList{gpu(u"NVIDIA GeForce RTX 4090"_s, 87, 18.2 * kGiB, 24 * kGiB),
                                                     gpu(u"NVIDIA GeForce RTX 4090"_s, 3, 0.4 * kGiB, 24 * kGiB)}}});

        ScreenHarness screen(QSize(900, 420));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
Rectangle {
    id: frame
    required property var session
    color: "#161616"
    ProcessingStatusPanel {
        x: 16; y: 16; width: frame.width - 32
        steps: frame.session.steps
        timer: frame.session.timer
    }
})", {{u"session"_s, QVariant::fromValue(&session)}}),
                 qPrintable(screen.errors()));
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds, hence 01:02:05. The tick() that
        // follows makes the timer take up the new time without waiting for a real second to pass.
        clock = clock.addSecs(3725);
        session.timer().tick();
        QTRY_COMPARE(screen.find(u"processingElapsed"_s)->property("text").toString(), u"01:02:05"_s);
        QVERIFY(screen.find(u"processingTimerRing"_s)->isVisible());
        QVERIFY(screen.find(u"processingGpuColumn"_s)->isVisible());
        QVERIFY(!screen.find(u"processingTrainingSteps"_s)->isVisible());

        // Step bar pixels: circles up to mapping in the accent colour, the rest muted.
        auto *bar = qobject_cast<ProgressBarPainter *>(screen.find(u"processingStepBar"_s));
        // The cast also proves that the item is the painter itself, whose paintCount() is needed
        // below.
        QVERIFY(bar);
        QImage image = screen.grab(u"processing_panel_mapping_"_s + language.left(2));
        // Reads a circle's colour at its centre. Scene positions are logical while the image is in
        // device pixels, hence the scaling by its ratio. The alpha byte is masked off on both
        // sides of the comparison. The image is captured by reference, so each new grab assigned
        // to it is what the next call reads.
        const auto circleColour = [&](int i) {
            const QPointF p = bar->mapToScene(QPointF(ProgressBarPainter::stepX(i, bar->width()), ProgressBarPainter::kLineY));
            const qreal dpr = image.devicePixelRatio();
            return image.pixelColor(int(p.x() * dpr), int(p.y() * dpr)).rgb() & 0xFFFFFF;
        };
        // Mapping is circle 2, counted from 0, so circles 0 to 2 are lit and 3 to 5 are muted.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(circleColour(i), (i <= 2 ? ProgressBarPainter::kAccent : ProgressBarPainter::kMutedLine) & 0xFFFFFF);

        // Training: the step count shows, and the bar repaints only for real changes.
        session.steps().setStep(ProcessingStep::Modeling);
        // The total is set before the step count; the text has to show both numbers.
        session.steps().setModelingSteps(30000);
        session.steps().updateModelingStep(12500);
        auto *steps = screen.find(u"processingTrainingSteps"_s);
        QTRY_VERIFY(steps->isVisible());
        QVERIFY(steps->property("text").toString().contains(u"12500"_s));
        QVERIFY(steps->property("text").toString().contains(u"30000"_s));
        image = screen.grab(u"processing_panel_training_"_s + language.left(2));
        // Circle 4 is modeling and is now lit; circle 5, the finish, stays muted while training is
        // going on.
        QCOMPARE(circleColour(4), ProgressBarPainter::kAccent & 0xFFFFFF);
        QCOMPARE(circleColour(5), ProgressBarPainter::kMutedLine & 0xFFFFFF);
        QCOMPARE(layoutProblems(screen.root()), QString());
        // Counted after the grab, so the paints caused by the changes above are already included
        // and only further ones would raise it.
        const int painted = bar->paintCount();
        session.steps().updateModelingStep(12000);  // a late line: nothing moves
        // Setting the step that is already current must not cause a repaint either.
        session.steps().setStep(ProcessingStep::Modeling);
        // There is no event to wait for when nothing should happen, so the test allows a short
        // time in which an unwanted repaint could show up.
        zorv::test::watchFor(50);
        QCOMPARE(bar->paintCount(), painted);
        // A real change does repaint. This guards the check above against passing merely because
        // the bar had stopped painting.
        session.steps().setStep(ProcessingStep::Finish);
        QTRY_VERIFY(bar->paintCount() > painted);
        image = screen.grab(u"processing_panel_finish_"_s + language.left(2));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(circleColour(i), ProgressBarPainter::kAccent & 0xFFFFFF);
        QVERIFY(!steps->isVisible());
    }

    // No statistics are applied and the timer is never started, so the GPU column, the step line
    // and the timer ring each have to hide without leaving a gap.
    void panelWithoutGpu()
    {
        ModelingSession session(testCommands());
        session.steps().setStep(ProcessingStep::Modeling);  // no total yet: no step line
        ScreenHarness screen(QSize(700, 360));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
Rectangle {
    id: frame
    required property var session
    color: "#161616"
    ProcessingStatusPanel {
        objectName: "panel"
        x: 16; y: 16; width: frame.width - 32
        steps: frame.session.steps
        timer: frame.session.timer
    }
})", {{u"session"_s, QVariant::fromValue(&session)}}),
                 qPrintable(screen.errors()));
        zorv::test::watchFor(50);
        QVERIFY(!screen.find(u"processingGpuColumn"_s)->isVisible());
        QVERIFY(!screen.find(u"processingTrainingSteps"_s)->isVisible());
        QVERIFY(!screen.find(u"processingTimerRing"_s)->isVisible());
        // The machine column takes the whole width.
        QQuickItem *machine = screen.find(u"processingMachineColumn"_s);
        // The panel is 700 - 32 = 668 wide, so the machine column must be wider than 628. A column
        // that still kept room for the GPU half would fall far short.
        QVERIFY(machine->width() > screen.find(u"panel"_s)->width() - 40);
        screen.grab(u"processing_panel_no_gpu"_s);
        QCOMPARE(layoutProblems(screen.root()), QString());
    }

    // --- live viewer -------------------------------------------------------------------------------

    void stepLabel_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("total");  // 0: no plan
        QTest::addColumn<QString>("text");
        QTest::addRow("grouped with commas") << u"en-US"_s << 12500 << 30000 << u"Step 12,500 / 30,000"_s;
        // A total of 0 is turned into an empty optional by the test below, so the label has no
        // slash and no second number.
        QTest::addRow("no plan: the step alone") << u"en-US"_s << 800 << 0 << u"Step 800"_s;
        // Only the word follows the language; the digit grouping stays the same.
        QTest::addRow("commas in every language") << u"ja-JP"_s << 1234567 << 2000000 << u"ステップ 1,234,567 / 2,000,000"_s;
    }

    void stepLabel()
    {
        QFETCH(QString, language);
        QFETCH(int, step);
        QFETCH(int, total);
        QFETCH(QString, text);
        Translations::instance().setLocale(language);
        QCOMPARE(LiveViewerController::stepLabel(step, total > 0 ? std::optional<int>(total) : std::nullopt), text);
    }

    // The rules are checked against a viewer on port 7007. Host and port must both match while the
    // path and query are free; about:blank is the one address allowed that is not the viewer's.
    void navigation_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("the viewer itself") << u"http://127.0.0.1:7007/"_s << true;
        QTest::addRow("a page of the viewer") << u"http://127.0.0.1:7007/scene?x=1"_s << true;
        QTest::addRow("a blank page") << u"about:blank"_s << true;
        QTest::addRow("another port on the same host") << u"http://127.0.0.1:8080/"_s << false;
        // Without a port an http address means port 80, which is not the viewer's 7007.
        QTest::addRow("the same host without a port") << u"http://127.0.0.1/"_s << false;
        QTest::addRow("another host") << u"https://example.com:7007/"_s << false;
        QTest::addRow("a local file") << u"file:///etc/passwd"_s << false;
        QTest::addRow("no target") << QString() << false;
    }

    void navigation()
    {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        // The viewer's address is given without a path, as the engine may announce it, so the
        // comparison cannot be one of whole addresses.
        QCOMPARE(LiveViewerController::allowed(QUrl(u"http://127.0.0.1:7007"_s), QUrl(target)), allowed);
    }

    // The view waits until the engine announces its address (even with an interactive plan), then
    // shows the engine's page; the page stays on the engine's address.
    void liveViewer()
    {
        EngineViewer engine;
        QVERIFY(engine.port != 0);
        ModelingSession session(testCommands());
        session.setLivePlan(plan(true, true));
        session.setPhase(ModelingPhase::Training);
        session.steps().setModelingSteps(30000);
        session.steps().updateModelingStep(12500);
        ScreenHarness screen(QSize(800, 500));
        QVERIFY2(screen.load(qmlScreenUrl(u"modeling/LiveViewerView.qml"), {{u"session"_s, QVariant::fromValue(&session)}}),
                 qPrintable(screen.errors()));
        // The view itself is the root item here, with no surrounding frame to anchor to, so it is
        // given its size directly.
        screen.root()->setSize(QSizeF(800, 500));
        QVERIFY(screen.find(u"liveViewerWaiting"_s)->isVisible());
        // The web view must not even exist yet, hidden or not: there is no address for it to load.
        QVERIFY(!findItem(screen.root(), u"liveViewerWebView"_s));
        QVERIFY(!screen.find(u"liveViewerChip"_s)->isVisible());
        screen.grab(u"live_viewer_waiting"_s);
        QCOMPARE(layoutProblems(screen.root()), QString());

        // The engine prints its viewer line.
        session.setViewerUrl(LivePreviewPlan::viewerUrlFrom(u"[viewer] "_s + engine.url(u""_s).toString()));
        QQuickItem *web = nullptr;
        // The web view is made only after the address is known, so the lookup is repeated until it
        // succeeds, and the pointer found is kept for the checks below.
        QTRY_VERIFY((web = findItem(screen.root(), u"liveViewerWebView"_s)) != nullptr);
        QVERIFY(!screen.find(u"liveViewerWaiting"_s)->isVisible());
        // The page has to be loaded completely before the scripts below can run in it.
        QTRY_COMPARE(web->property("loadProgress").toInt(), 100);
        // The page is laid out 40 wider than the 800-wide view that holds it.
        QCOMPARE(web->width(), 840.0);
        QCOMPARE(screen.find(u"liveViewerStep"_s)->property("text").toString(), u"Step 12,500 / 30,000"_s);
        // The chip must follow the session's step count straight away; the next check does not
        // wait.
        session.steps().updateModelingStep(13000);
        QCOMPARE(screen.find(u"liveViewerStep"_s)->property("text").toString(), u"Step 13,000 / 30,000"_s);

        // Another port on the same host is refused; a page of the engine's own is allowed.
        EngineViewer stranger;
        // The page itself tries to leave, as it would through a link or script, so the request
        // goes through the view's navigation check and not through its url property.
        QVERIFY(QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, u"location.href = '%1'"_s.arg(stranger.url().toString()))));
        // A refused navigation leaves nothing to wait for, so the test gives it time in which it
        // could wrongly have gone through.
        zorv::test::watchFor(400);
        QCOMPARE(web->property("url").toUrl().port(), engine.port);
        QVERIFY(QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, u"location.href = '%1'"_s.arg(engine.url(u"/other"_s).toString()))));
        QTRY_COMPARE(web->property("url").toUrl().path(), u"/other"_s);

        // A new address replaces the web view by a fresh one.
        EngineViewer restarted;
        // The guarded pointer turns null once the item is destroyed, which proves that the old web
        // view is gone and not merely pointed at a new address.
        QPointer<QQuickItem> old = web;
        session.setViewerUrl(restarted.url());
        QTRY_VERIFY(old.isNull());
        web = findItem(screen.root(), u"liveViewerWebView"_s);
        QVERIFY(web);
        QCOMPARE(web->property("url").toUrl().port(), restarted.port);
    }

    // --- training detail area ----------------------------------------------------------------------

    void tabbed_data()
    {
        QTest::addColumn<ModelingPhase>("phase");
        // Interactive plans are paired with phases on both sides of the boundary, and the training
        // phase with each lesser plan, so phase and plan are each shown to be able to veto the
        // tabs.
        QTest::addColumn<int>("planKind");  // 0 none, 1 off, 2 on but not interactive, 3 interactive
        QTest::addColumn<bool>("tabbed");
        QTest::addRow("training, interactive") << ModelingPhase::Training << 3 << true;
        QTest::addRow("preparing masks, interactive") << ModelingPhase::PreparingMasks << 3 << true;
        QTest::addRow("finishing, interactive") << ModelingPhase::Finishing << 3 << true;
        QTest::addRow("aligning, interactive") << ModelingPhase::Aligning << 3 << false;
        QTest::addRow("finished, interactive") << ModelingPhase::Finished << 3 << false;
        QTest::addRow("training, no plan") << ModelingPhase::Training << 0 << false;
        QTest::addRow("training, live preview off") << ModelingPhase::Training << 1 << false;
        QTest::addRow("training, no interactive viewer") << ModelingPhase::Training << 2 << false;
    }

    void tabbed()
    {
        QFETCH(ModelingPhase, phase);
        QFETCH(int, planKind);
        QFETCH(bool, tabbed);
        std::optional<LivePreviewPlan> p;
        // Kind 1 gives a disabled plan, 2 an enabled one without an interactive viewer, and 3
        // both. Kind 0 leaves the optional empty, as for a job without a plan.
        if (planKind > 0)
            p = plan(planKind >= 2, planKind == 3);
        if (planKind == 1)
            p->interactive = true;  // interactive counts only when enabled
        ModelingSession session(testCommands());
        TrainingDetailController detail;
        // The session is attached before its plan and phase are set, so the result has to follow
        // later changes and not just the state at the time of attaching.
        detail.setSession(&session);
        session.setLivePlan(p);
        session.setPhase(phase);
        QCOMPARE(detail.tabbed(), tabbed);
    }

    // Tabs over viewer and log: switching sends one event per real change, the log tab survives
    // a phase change, and leaving the live phases falls back to the log with its heading.
    void detailArea()
    {
        auto events = std::make_shared<QStringList>();
        EventsHost host(events);
        // Registered before the area is loaded, so that its controller can find the analytics; a
        // check further down confirms that it has them.
        ServiceContainer::instance().emplace<RunningViewAnalytics>(&host);
        ModelingSession session(testCommands());
        session.setLivePlan(plan(true, true));
        session.setPhase(ModelingPhase::Training);
        session.log().addLog(u"step 100/30000 loss 0.12"_s);

        ScreenHarness screen(QSize(800, 500));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
Rectangle {
    id: frame
    required property var session
    color: "#161616"
    TrainingDetailArea { anchors.fill: parent; anchors.margins: 16; session: frame.session }
})", {{u"session"_s, QVariant::fromValue(&session)}}),
                 qPrintable(screen.errors()));
        QVERIFY(screen.find(u"trainingDetailTabs"_s)->isVisible());
        QVERIFY(findItem(screen.root(), u"liveViewerView"_s, /*visibleOnly=*/true));
        QVERIFY(!findItem(screen.root(), u"logHeading"_s, true));

        // The preview tab is already chosen: nothing happens.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(u"trainingDetailPreviewTab"_s)).toPoint());
        // Selecting the tab that is already chosen must not be counted as a switch.
        QVERIFY(events->isEmpty());
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(u"trainingDetailLogTab"_s)).toPoint());
        // The controller is reached through the area's property, so the test reads the state the
        // clicks changed and not a controller of its own.
        auto *detail = qvariant_cast<TrainingDetailController *>(findItem(screen.root(), u"trainingDetailArea"_s)->property("controller"));
        QVERIFY(detail);
        QVERIFY(!detail->showPreview());
        QVERIFY(detail->analytics());
        QCOMPARE(*events, QStringList{u"live_preview_tab_log"_s});
        // The viewer is removed and not just hidden when the log is chosen, so the lookup here
        // also counts invisible items.
        QTRY_VERIFY(!findItem(screen.root(), u"liveViewerView"_s));
        QVERIFY(findItem(screen.root(), u"trainingDetailLog"_s, true));
        QVERIFY(!findItem(screen.root(), u"logHeading"_s, true));  // the tabs name it
        screen.grab(u"training_detail_log_tab"_s);

        // Finishing is still a live phase, so the tabs remain. The viewer must not come back,
        // which would mean that the phase change had reset the user's choice.
        session.setPhase(ModelingPhase::Finishing);
        QVERIFY(screen.find(u"trainingDetailTabs"_s)->isVisible());
        QVERIFY(!findItem(screen.root(), u"liveViewerView"_s));

        session.setPhase(ModelingPhase::Finished);
        QVERIFY(!screen.find(u"trainingDetailTabs"_s)->isVisible());
        QTRY_VERIFY(findItem(screen.root(), u"logHeading"_s, true));
        // Falling back to the log is not a choice made by the user, so the list still holds just
        // the one event from the click.
        QCOMPARE(*events, QStringList{u"live_preview_tab_log"_s});
    }

    // --- running content -----------------------------------------------------------------------------

    void runningContent_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    void runningContent()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        ScreenHarness screen(QSize(800, 500));
        // The component only reports which tab was picked; the onSelect handler plays the owning
        // screen and sets showContent itself. Without that handler a click would change nothing.
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
Rectangle {
    color: "#161616"
    property alias running: running
    RunningContent {
        id: running
        anchors.fill: parent
        anchors.margins: 16
        content: Rectangle { objectName: "usualContent"; color: "#303030"; property int edits: 0 }
        progress: Rectangle { objectName: "progressView"; color: "#103010" }
        onSelect: (second) => { running.showContent = second }
    }
})"),
                 qPrintable(screen.errors()));
        // The alias on the root exposes the component, so its properties can be set from here as
        // the owning screen would set them.
        QObject *running = screen.root()->property("running").value<QObject *>();
        QVERIFY(running);

        // Only queued: no tabs, the usual content.
        QVERIFY(!screen.find(u"runningViewTabs"_s)->isVisible());
        QQuickItem *content = findItem(screen.root(), u"usualContent"_s, true);
        QVERIFY(content);
        // Marks this object with a value that a newly made one would not have, its default being
        // 0.
        content->setProperty("edits", 3);
        QVERIFY(!findItem(screen.root(), u"progressView"_s));

        // Running: the tabs, the progress view in front; the usual content stays made.
        running->setProperty("showTabs", true);
        QVERIFY(screen.find(u"runningViewTabs"_s)->isVisible());
        QTRY_VERIFY(findItem(screen.root(), u"progressView"_s, true));
        // Searches visible items only: the content is hidden behind the progress view but still
        // exists, as the pointer comparison below shows.
        QVERIFY(!findItem(screen.root(), u"usualContent"_s, true));
        // Compared through the translation key, so the same check holds in each of the three
        // languages.
        QCOMPARE(screen.find(u"runningContentTab"_s)->property("text").toString(), Translations::text(u"project_running_tab_frames"_s));
        screen.grab(u"running_content_progress_"_s + language.left(2));
        QCOMPARE(layoutProblems(screen.root()), QString());

        // The second tab: the same content object, its state intact; the progress view is gone.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(u"runningContentTab"_s)).toPoint());
        QVERIFY(running->property("showContent").toBool());
        // Comparing pointers shows that it is the very same item; a rebuilt one would look the
        // same but would have lost its edits.
        QCOMPARE(findItem(screen.root(), u"usualContent"_s, true), content);
        QCOMPARE(content->property("edits").toInt(), 3);
        QTRY_VERIFY(!findItem(screen.root(), u"progressView"_s));
        QVERIFY(screen.find(u"runningContentTab"_s)->property("selected").toBool());

        // A result picked during the run names the second tab after it.
        running->setProperty("hasResult", true);
        QCOMPARE(screen.find(u"runningContentTab"_s)->property("text").toString(), Translations::text(u"project_running_tab_result"_s));
        screen.grab(u"running_content_result_"_s + language.left(2));
        QCOMPARE(layoutProblems(screen.root()), QString());

        // The job ends: no tabs, the content as it was.
        running->setProperty("showTabs", false);
        QVERIFY(!screen.find(u"runningViewTabs"_s)->isVisible());
        // The content is in front whenever the tabs are gone, and it is still the object found at
        // the start.
        QCOMPARE(findItem(screen.root(), u"usualContent"_s, true), content);
    }

    // The whole progress view as the project screen builds it: tabs, processing panel, and the
    // training detail area waiting for the engine's viewer.
    void progressView()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        ModelingSession session(testCommands());
        // The plan is interactive but no viewer address is ever set, so the detail area stays on
        // its waiting view, without a web page.
        session.setLivePlan(plan(true, true));
        session.setPhase(ModelingPhase::Training);
        session.steps().setStep(ProcessingStep::Modeling);
        session.steps().setModelingSteps(30000);
        session.steps().updateModelingStep(4200);
        _stats->applyReply({{u"cpuUsage"_s, 64.0}, {u"appCpuUsage"_s, 40.5}, {u"memoryUsage"_s, 52.3},
                            {u"appMemoryUsage"_s, 18.0}, {u"gpus"_s, QVariantList{gpu(u"NVIDIA RTX A6000"_s, 99, 30 * kGiB, 48 * kGiB)}}});
        ScreenHarness screen(QSize(1000, 760));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import QtQuick.Layouts
import Zorv.Studio
Rectangle {
    id: frame
    required property var session
    color: "#161616"
    RunningContent {
        anchors.fill: parent
        anchors.margins: 16
        showTabs: true
        content: Rectangle { color: "#303030" }
        progress: ColumnLayout {
            spacing: 12
            ProcessingStatusPanel {
                Layout.fillWidth: true
                steps: frame.session.steps
                timer: frame.session.timer
            }
            TrainingDetailArea {
                Layout.fillWidth: true
                Layout.fillHeight: true
                session: frame.session
            }
        }
    }
})", {{u"session"_s, QVariant::fromValue(&session)}}),
                 qPrintable(screen.errors()));
        QTRY_VERIFY(findItem(screen.root(), u"liveViewerWaiting"_s, true));
        QVERIFY(findItem(screen.root(), u"processingStatusPanel"_s, true));
        screen.grab(u"running_progress_view_"_s + language.left(2));
        QCOMPARE(layoutProblems(screen.root()), QString());
    }

    // Runs the whole view in the same three languages, with the rows defined in one place.
    void progressView_data() { runningContent_data(); }

    // The running indicators of a job's progress view (the timer's ring, the live viewer's
    // waiting ring) move together on the studio's one beat, a fixed part of a turn a beat, so both
    // cost one frame a beat; once none can be seen they stop, and so does the beat.
    void indicatorsTurnTogether()
    {
        ModelingSession session(testCommands());
        session.setLivePlan(plan(true, true));
        session.setPhase(ModelingPhase::Training);
        session.steps().setStep(ProcessingStep::Modeling);
        // Starting the timer shows its ring; the waiting viewer brings the second one.
        session.timer().startTask();
        ScreenHarness screen(QSize(1000, 760));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import QtQuick.Layouts
import Zorv.Studio
ColumnLayout {
    id: frame
    required property var session
    ProcessingStatusPanel {
        Layout.fillWidth: true
        steps: frame.session.steps
        timer: frame.session.timer
    }
    TrainingDetailArea {
        Layout.fillWidth: true
        Layout.fillHeight: true
        session: frame.session
    }
})", {{u"session"_s, QVariant::fromValue(&session)}}),
                 qPrintable(screen.errors()));
        QQuickItem *timerRing = screen.find(u"processingTimerRing"_s);
        QTRY_VERIFY(findItem(screen.root(), u"liveViewerWaitingRing"_s, true));
        QQuickItem *viewerRing = screen.find(u"liveViewerWaitingRing"_s);
        QVERIFY(timerRing && timerRing->isVisible());
        // The ring item stays still and its inner arc is what rotates, so the angles are read from
        // the arc.
        const auto arcOf = [](QQuickItem *ring) { return ring->findChild<QQuickItem *>(u"progressRingArc"_s); };
        QVERIFY(arcOf(timerRing) && arcOf(viewerRing));

        IndicatorClock &clock = IndicatorClock::instance();
        QTRY_VERIFY(clock.beating());
        // Both rings are registered with the one clock. A higher count would mean that something
        // else in the view keeps the beat going.
        QCOMPARE(clock.activeCount(), 2);
        const double stepAngle = 360.0 / IndicatorClock::kStepsPerTurn;
        QSignalSpy beats(&clock, &IndicatorClock::stepped);
        QSet<double> seen;
        // Goes through one full turn. Reading both arcs after the same signal shows that they move
        // in the same beat, and not merely at the same speed.
        for (int beat = 0; beat < IndicatorClock::kStepsPerTurn; ++beat) {
            QVERIFY(zorv::test::waitForSignal(beats));
            const double timerAngle = arcOf(timerRing)->rotation();
            QCOMPARE(arcOf(viewerRing)->rotation(), timerAngle);
            // No tolerance is given: the angle must be a whole number of steps, so an arc animated
            // smoothly between beats would fail.
            QVERIFY2(std::fmod(timerAngle, stepAngle) == 0.0, qPrintable(QString::number(timerAngle)));
            seen.insert(timerAngle);
        }
        QCOMPARE(seen.size(), IndicatorClock::kStepsPerTurn);  // it does move, a step each beat

        // The timer's ring goes with the timer; the other keeps the beat alone.
        session.timer().stopTask();
        QTRY_VERIFY(!timerRing->isVisible());
        // Hiding the ring has to sign it off from the clock, or the clock would keep beating for
        // an indicator nobody can see.
        QCOMPARE(clock.activeCount(), 1);
        QVERIFY(clock.beating());
        // A hidden window shows nothing: nothing turns and the beat stops.
        screen.view()->hide();
        QTRY_COMPARE(clock.activeCount(), 0);
        QVERIFY(!clock.beating());
        // The angle is kept to show that the arc really stands still, and not only that the clock
        // says so.
        const double held = arcOf(viewerRing)->rotation();
        QVERIFY(zorv::test::waitPastTimers(2 * 1000 / IndicatorClock::kStepsPerSecond));  // two beats' time
        QCOMPARE(arcOf(viewerRing)->rotation(), held);
        // Showing the window must start the beat again by itself. The count is 1 and not 2, as the
        // timer was stopped and its ring stays hidden.
        screen.view()->show();
        QTRY_VERIFY(clock.beating());
        QCOMPARE(clock.activeCount(), 1);
    }

    // With no progress component given, the usual content has to stay visible even though the tabs
    // are on and showContent was not set; otherwise the area would be blank.
    void runningContentWithoutProgressView()
    {
        ScreenHarness screen(QSize(600, 400));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
RunningContent {
    showTabs: true
    content: Rectangle { objectName: "usualContent" }
})"),
                 qPrintable(screen.errors()));
        QVERIFY(screen.find(u"runningViewTabs"_s)->isVisible());
        QVERIFY(findItem(screen.root(), u"usualContent"_s, true));
    }

private:
    // Owns the statistics service of the current row. Replies applied to it stand for
    // measurements, so the figures do not depend on the machine running the tests.
    std::unique_ptr<SystemStatsService> _stats;
};

int main(int argc, char **argv)
{
    // The live viewer's page runs in Chromium, which refuses to start as root inside its sandbox.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    // Qt WebEngine has to be initialised before the application object is made, which is why this
    // test has a main() of its own. The Chromium flags are set earlier still, and only if the
    // environment does not already give some.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TestRunningViews test;
    // Returns the number of failed tests, so the process exits with 0 only if none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_running_views.moc"
