#include "captured_ga_events.h"
#include "test_commands.h"
#include "projects/log_controller.h"
#include "projects/log_text_layout.h"
#include "projects/processing_step_controller.h"
#include "core/translations.h"
#include "test_profile.h"
#include "core/service_container.h"
#include "system/tool_paths.h"

#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using zorv::test::testCommands;

using namespace zorv;

namespace {

// Lays `layout` out as a log row shows its text, as Qt itself does (plain text wrapped anywhere at
// `width`, in the direction of its first strong character, with hinted advances), the lines one
// below the other; returns their height.
qreal layOutAsARow(QTextLayout &layout, qreal width)
{
    const bool rightToLeft = layout.text().isRightToLeft();
    QTextOption option(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setUseDesignMetrics(false);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QCoro::Task<QStringList> twoVersionLines()
{
    co_return QStringList{QStringLiteral("App: 1.6.1+52"), QStringLiteral("COLMAP: 3.8")};
}

QCoro::Task<QStringList> failingVersions()
{
    throw std::runtime_error("probe failed");
    co_return QStringList();
}

// What COLMAP prints while it aligns, in the shapes it has: progress lines, headings, the mapper's
// bundle-adjustment tables; `count` lines numbered from `first` so their order can be checked.
QStringList colmapLikeLines(int first, int count)
{
    QStringList lines;
    for (int i = first; i < first + count; ++i) {
        switch (i % 4) {
        case 0: lines << QStringLiteral("Processed file [%1/30000]").arg(i); break;
        case 1: lines << QStringLiteral("  Name:            view_%1.jpg").arg(i); break;
        case 2: lines << QStringLiteral("Matching block [%1/1, 1/1] in 0.412s").arg(i); break;
        default:
            lines << QStringLiteral("  %1  3.848715e+00    1.39e-06    1.43e+00   4.25e-01   4.82e-01  4.54e+06        1")
                         .arg(i, 4);
        }
    }
    return lines;
}

QString rule()
{
    return QString(50, QLatin1Char('='));
}

} // namespace

class TstLogController : public QObject
{
    Q_OBJECT

    QDateTime _now;

    std::unique_ptr<LogController> jobLog(LogFileManager::HeaderSource header = &twoVersionLines,
                                          LogController::ProgressParser parser = {}, Analytics analytics = {})
    {
        auto log = LogController::forJob(testCommands(), std::move(parser), std::move(header), std::move(analytics));
        log->fileManager().setClock([this] { return _now; });
        return log;
    }

private slots:
    void init()
    {
        _now = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 7, 123));
    }

    void toolOutputShownInBatches_data()
    {
        QTest::addColumn<QList<int>>("bursts");
        QTest::newRow("5000 lines at once") << QList<int>{5000};
        QTest::newRow("three bursts, a pause between") << QList<int>{2000, 1500, 2500};
        QTest::newRow("fewer lines than the view keeps") << QList<int>{300, 200};
    }

    // A tool's output through the runner's real line sink while no view shows the log: every line
    // reaches the file and the view gets none; shown, it gets them in one batch of appended rows
    // (never the whole text again), the last 1000 in order.
    void toolOutputShownInBatches()
    {
        QFETCH(QList<int>, bursts);
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        auto log = jobLog();
        QVERIFY(QCoro::waitFor(log->startPreprocessingLog(project)));

        // The tool: `cat` of each burst's file, a pause between bursts.
        QStringList sent;
        QStringList script;
        for (int b = 0; b < bursts.size(); ++b) {
            const QStringList lines = colmapLikeLines(int(sent.size()), bursts[b]);
            const QString file = profile.path(QStringLiteral("burst%1.txt").arg(b));
            QVERIFY(test::writeFile(file, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()));
            sent << lines;
            script << (b ? QStringLiteral("sleep 0.3; cat '%1'") : QStringLiteral("cat '%1'")).arg(file);
        }

        QSignalSpy changed(log.get(), &LogController::logChanged);
        QSignalSpy inserted(log->lines(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(log->lines(), &QAbstractItemModel::modelReset);
        log->setShown(false);
        QCoro::waitFor(testCommands().runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), script.join(u"; ")},
                                                 QStringLiteral("failed"), QStringLiteral("started"),
                                                 QStringLiteral("done"), QString(), log->sink()));
        sent.prepend(QStringLiteral("started"));
        sent.append(QStringLiteral("done"));
        const QStringList kept = sent.mid(std::max<qsizetype>(0, sent.size() - LogController::kMaxLines));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(log->lines()->count(), 0);
        QCOMPARE(log->log(), kept.join(QLatin1Char('\n')) + QLatin1Char('\n'));  // waiting, and copied as such

        log->setShown(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(log->lines()->lines(), kept);
        QCOMPARE(log->log(), kept.join(QLatin1Char('\n')) + QLatin1Char('\n'));

        // The file keeps every line, in order.
        log->closeCurrentLog();
        const QStringList written = QString::fromUtf8(test::readFile(log->fileManager().currentFilePath()))
                                        .split(QLatin1Char('\n'));
        const qsizetype at = written.indexOf(QStringLiteral("started"));
        QVERIFY(at >= 0);
        QCOMPARE(written.mid(at, sent.size()), sent);
    }

    // Shown, lines reach the view a few times a second, each time all that came since the last:
    // however fast they come, two updates are a flush interval apart or more (a slower machine
    // only spaces them further), and lines added between two turns of the event loop are one.
    void shownLinesComeAtAReadersPace()
    {
        auto log = jobLog();
        QSignalSpy inserted(log->lines(), &QAbstractItemModel::rowsInserted);
        QList<qint64> updates;
        QElapsedTimer clock;
        clock.start();
        connect(log.get(), &LogController::logChanged, this, [&updates, &clock] { updates << clock.elapsed(); });

        for (int i = 0; i < 500; ++i)  // a burst between two turns of the event loop
            log->addLog(QStringLiteral("burst %1").arg(i));
        QCOMPARE(updates.size(), 0);
        QTRY_COMPARE(updates.size(), 1);
        QCOMPARE(log->lines()->count(), 500);

        // A steady stream, a line every few milliseconds, until four more updates have come.
        int sent = 500;
        QTimer stream;
        stream.setInterval(2);
        connect(&stream, &QTimer::timeout, this, [&] { log->addLog(QStringLiteral("line %1").arg(sent++)); });
        stream.start();
        QTRY_VERIFY_WITH_TIMEOUT(updates.size() >= 5, test::scaled(20000));
        stream.stop();
        QCOMPARE(inserted.size(), updates.size());
        // A few a second, not one a frame (a coarse timer may come 5 % early).
        for (qsizetype i = 1; i < updates.size(); ++i) {
            QVERIFY2(updates[i] - updates[i - 1] >= 190,
                     qPrintable(QStringLiteral("updates %1 ms apart").arg(updates[i] - updates[i - 1])));
        }
        QTRY_COMPARE(log->lines()->lines().last(), QStringLiteral("line %1").arg(sent - 1));
    }

    // Hidden, no line reaches the view, however long it waits; shown again, all of them at once.
    void hiddenLogCatchesUpWhenShown()
    {
        auto log = jobLog();
        log->addLog(QStringLiteral("before"));
        QTRY_COMPARE(log->lines()->count(), 1);
        QSignalSpy changed(log.get(), &LogController::logChanged);
        QSignalSpy shown(log.get(), &LogController::shownChanged);
        log->setShown(false);
        for (int i = 0; i < 1200; ++i)
            log->addLog(QStringLiteral("hidden %1").arg(i));
        // A flush interval started after the lines: a flush that was due has come before it ends.
        QTimer after;
        after.setSingleShot(true);
        after.start(2 * LogController::kFlushMs);
        QTRY_VERIFY(!after.isActive());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(log->lines()->lines(), QStringList(QStringLiteral("before")));

        log->setShown(true);  // at once, not at the next flush
        QCOMPARE(changed.size(), 1);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(log->lines()->count(), LogController::kMaxLines);
        QCOMPARE(log->lines()->lines().first(), QStringLiteral("hidden 200"));
        QCOMPARE(log->lines()->lines().last(), QStringLiteral("hidden 1199"));
    }

    void selectionAcrossLines_data()
    {
        QTest::addColumn<QList<int>>("ends");  // anchor row, column, cursor row, column
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");  // once the first line has dropped out
        QTest::newRow("within a line") << QList<int>{1, 2, 1, 5} << QStringLiteral("e l") << QStringLiteral("e l");
        QTest::newRow("over three lines") << QList<int>{0, 5, 2, 4} << QStringLiteral("zero\none line\ntwo ")
                                          << QStringLiteral("one line\ntwo ");
        QTest::newRow("dragged upward") << QList<int>{2, 4, 0, 5} << QStringLiteral("zero\none line\ntwo ")
                                        << QStringLiteral("one line\ntwo ");
        QTest::newRow("past the ends") << QList<int>{-3, 40, 9, 99} << QStringLiteral("line zero\none line\ntwo lines")
                                       << QStringLiteral("one line\ntwo lines");
        QTest::newRow("only the line that drops") << QList<int>{0, 0, 0, 4} << QStringLiteral("line") << QString();
        QTest::newRow("a click selects nothing") << QList<int>{1, 3, 1, 3} << QString() << QString();
    }

    // The selection copies as the text it covers, each row's part shown by its roles, and stays on
    // its text while older lines drop out at the top.
    void selectionAcrossLines()
    {
        QFETCH(QList<int>, ends);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        auto log = jobLog();
        log->addLog(QStringLiteral("line zero\none line\ntwo lines"));
        QTRY_COMPARE(log->lines()->count(), 3);
        LogLinesModel &lines = *log->lines();
        QSignalSpy changed(&lines, &QAbstractItemModel::dataChanged);
        lines.select(ends[0], ends[1], ends[2], ends[3]);
        QCOMPARE(lines.selectedText(), text);
        QCOMPARE(changed.size(), 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        log->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), text.isEmpty() ? QStringLiteral("before") : text);

        // Each row's part: [from, to) of its characters, -1 for none.
        QStringList parts;
        for (int row = 0; row < lines.count(); ++row) {
            const QModelIndex at = lines.index(row);
            const int from = at.data(LogLinesModel::SelectedFromRole).toInt();
            const int to = at.data(LogLinesModel::SelectedToRole).toInt();
            if (to > from)
                parts << lines.lines().at(row).mid(from, to - from);
        }
        QCOMPARE(parts.join(QLatin1Char('\n')), text);

        // Older lines drop out: the selection keeps its text while its lines are kept.
        for (int i = 0; i < LogController::kMaxLines - 3; ++i)
            log->addLog(QStringLiteral("more"));
        QTRY_COMPARE(log->lines()->lines().first(), QStringLiteral("line zero"));
        log->addLog(QStringLiteral("one more"));
        QTRY_COMPARE(log->lines()->lines().first(), QStringLiteral("one line"));
        QCOMPARE(lines.selectedText(), kept);
        log->clearLog();
        QCOMPARE(lines.selectedText(), QString());
    }

    void selectionKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("ends");  // anchor and cursor column, in UTF-16 offsets
        QTest::addColumn<QString>("text");
        QTest::addRow("starts inside 🎭") << QStringLiteral("🎭 주요 단계") << QList<int>{1, 4} << QStringLiteral("🎭 주");
        QTest::addRow("ends inside 🎭") << QStringLiteral("실행 🎭 완료") << QList<int>{0, 4} << QStringLiteral("실행 🎭");
        QTest::addRow("dragged back into 🎭") << QStringLiteral("🎭 주요 단계") << QList<int>{4, 1} << QStringLiteral("🎭 주");
        QTest::addRow("a click inside 🎭") << QStringLiteral("🎭 주요 단계") << QList<int>{1, 1} << QString();
        QTest::addRow("❌ with its emoji presentation") << QStringLiteral("❌\uFE0F 失敗しました") << QList<int>{1, 4}
                                                        << QStringLiteral("❌\uFE0F 失");
        QTest::addRow("a letter and its combining accent") << QStringLiteral("cafe\u0301 ok") << QList<int>{0, 4}
                                                           << QStringLiteral("cafe\u0301");
        QTest::addRow("a korean syllable of three jamo") << QStringLiteral("\u1112\u1161\u11AB 글") << QList<int>{1, 2}
                                                         << QStringLiteral("\u1112\u1161\u11AB");
        QTest::addRow("a flag of two regional indicators") << QStringLiteral("🇰🇷 서울") << QList<int>{2, 5}
                                                           << QStringLiteral("🇰🇷 ");
        QTest::addRow("a family joined by zero-width joiners") << QStringLiteral("👨\u200D👩\u200D👧 가족") << QList<int>{3, 9}
                                                               << QStringLiteral("👨\u200D👩\u200D👧 ");
    }

    // A selection holds whole characters: an end inside a surrogate pair, a combining sequence or
    // an emoji sequence takes in the whole character, and the rows' parts say the same.
    void selectionKeepsWholeCharacters()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, ends);
        QFETCH(QString, text);
        LogLinesModel lines(10);
        lines.append({QStringLiteral("before"), line});
        lines.select(1, ends[0], 1, ends[1]);
        QCOMPARE(lines.selectedText(), text);
        const QModelIndex at = lines.index(1);
        const int from = at.data(LogLinesModel::SelectedFromRole).toInt();
        const int to = at.data(LogLinesModel::SelectedToRole).toInt();
        QCOMPARE(to > from ? line.mid(from, to - from) : QString(), text);
    }

    void highlightCoversTheSelectedCharacters_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<qreal>("width");  // of the row; a narrow one wraps
        const QString hebrew = QStringLiteral("שלום 12345 עולם");
        QTest::addRow("hebrew into a number") << hebrew << 2 << 8 << 560.0;  // "ום 123": "45" lies between
        QTest::addRow("hebrew from a number's end") << hebrew << 7 << 13 << 560.0;
        QTest::addRow("hebrew with a number, all of it") << hebrew << 0 << int(hebrew.size()) << 560.0;
        QTest::addRow("arabic with a year") << QStringLiteral("تم حفظ 2024 صورة") << 4 << 9 << 560.0;
        QTest::addRow("latin with a hebrew word") << QStringLiteral("copy שלום done 42") << 2 << 8 << 560.0;
        QTest::addRow("hebrew with emoji and digits") << QStringLiteral("שלום 🎭 12345 ✅ עולם") << 3 << 12 << 560.0;
        // No line but the last ends in a space: Qt 6.4 places a right-to-left line's glyphs a few pixels
        // away from where its hit test finds them when a space ends it.
        QTest::addRow("hebrew wrapped over lines") << hebrew + QStringLiteral(" ") + hebrew << 2 << 26 << 64.0;
        QTest::addRow("latin") << QStringLiteral("I20240501 14:03:02 feature_extraction.cc:242] Processed")
                               << 10 << 30 << 560.0;
        QTest::addRow("a tab in latin") << QStringLiteral("step\t42\tdone") << 2 << 9 << 560.0;
        QTest::addRow("korean and emoji") << QStringLiteral("🎭 마스크 생성 시작 ✅ (Masking 30 photos) 🔗") << 0 << 16
                                          << 560.0;
        QTest::addRow("korean and emoji wrapped") << QStringLiteral("📝 [14:03:05] 특징 추출을 시작합니다 ✅ 사진 30장 🔗")
                                                  << 3 << 28 << 97.0;
    }

    // The highlight of a row's selected part covers the glyphs of the selected characters and no
    // other, one box for each visual run of them. Checked column by column against the character
    // Qt finds under each column of the row laid out as the row shows it (plain text wrapped
    // anywhere, in the direction of its first strong character, with hinted advances): where a
    // right-to-left line holds digits, the selected characters need not lie side by side.
    void highlightCoversTheSelectedCharacters()
    {
        QFETCH(QString, line);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(qreal, width);
        QFont font(QStringLiteral("monospace"));
        font.setPixelSize(12);
        QList<QRectF> boxes;
        for (const QVariant &box : LogTextLayout::rectangles(line, font, width, from, to))
            boxes << box.toRectF();

        QTextLayout layout(line, font);
        layOutAsARow(layout, width);

        int lastLine = -1;
        int lastColumn = -1;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine row = layout.lineAt(i);
            QList<QRectF> onLine;
            for (const QRectF &box : std::as_const(boxes)) {
                if (qAbs(box.center().y() - (row.y() + row.height() / 2)) < 0.5) {
                    QVERIFY2(qAbs(box.top() - row.y()) < 0.5 && qAbs(box.height() - row.height()) < 0.5,
                             qPrintable(QStringLiteral("a box on line %1 is not as high as it").arg(i)));
                    onLine << box;
                }
            }
            // Each pixel column of the line: selected when the character under it is. Columns at a
            // character's edge belong to neither side.
            const auto under = [&row](qreal x) { return row.xToCursor(x, QTextLine::CursorOnCharacter); };
            QString wrong;
            int runs = 0;
            bool inRun = false;
            const qreal left = row.naturalTextRect().left();
            for (qreal x = std::floor(left) + 0.5; x < row.naturalTextRect().right(); x += 1.0) {
                if (x < left || under(x - 0.75) != under(x + 0.75))
                    continue;
                const int character = under(x);
                const bool selected = character >= from && character < to;
                const bool covered = std::any_of(onLine.cbegin(), onLine.cend(),
                                                 [x](const QRectF &box) { return box.left() < x && x < box.right(); });
                if (selected != covered)
                    wrong += QStringLiteral(" x=%1 (character %2 %3)")
                                 .arg(x)
                                 .arg(character)
                                 .arg(selected ? QStringLiteral("not covered") : QStringLiteral("covered"));
                if (selected && !inRun)
                    ++runs;
                if (selected) {
                    lastLine = i;
                    lastColumn = int(x);
                }
                inRun = selected;
            }
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("line %1:%2").arg(i).arg(wrong)));
            QCOMPARE(onLine.size(), runs);
        }
        QVERIFY(lastLine >= 0 && lastColumn >= 0);  // the range held characters to see
        for (const QRectF &box : std::as_const(boxes))
            QVERIFY(box.width() > 0);
    }

    void rowDrawsItsEmojiWhereQtDoes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("ratio");  // device pixels to a pixel
        const QString korean = QStringLiteral("🎭 마스크 생성 시작 ✅ (Masking 30 photos) 🔗");
        const QString wrapped = QStringLiteral("📝 [14:03:05] 특징 추출을 시작합니다 ✅ 사진 30장 🔗");
        for (const qreal ratio : {1.0, 2.0}) {
            QTest::addRow("korean and emoji, ratio %g", ratio) << korean << 560.0 << ratio;
            QTest::addRow("korean and emoji wrapped, ratio %g", ratio) << wrapped << 97.0 << ratio;
            QTest::addRow("emoji presentation, ratio %g", ratio) << QStringLiteral("❌\uFE0F 失敗しました") << 560.0 << ratio;
            QTest::addRow("hebrew with emoji, ratio %g", ratio) << QStringLiteral("שלום 🎭 12345 ✅ עולם") << 560.0 << ratio;
        }
    }

    // A row draws its colour emoji where, and as large as, Qt draws them in the text itself, at
    // each device pixel ratio, and the same the next time (from the emoji's picture, made once).
    void rowDrawsItsEmojiWhereQtDoes()
    {
        QFETCH(QString, line);
        QFETCH(qreal, width);
        QFETCH(qreal, ratio);
        QFont font(QStringLiteral("monospace"));
        font.setPixelSize(12);
        const LogRowLayout row(line, font, width);
        const QSize size(int(std::ceil(width * ratio)) + 8, int(std::ceil(row.height() * ratio)) + 8);
        const auto canvas = [&] {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            return image;
        };
        QImage first = canvas();
        QImage again = canvas();
        for (QImage *image : {&first, &again}) {
            QPainter painter(image);
            row.draw(painter, QPointF(0, 0), Qt::white);
        }
        QCOMPARE(again, first);

        QTextLayout layout(line, font);
        QCOMPARE(row.height(), layOutAsARow(layout, width));
        QImage qt = canvas();
        {
            QPainter painter(&qt);
            painter.setPen(Qt::white);
            layout.draw(&painter, QPointF(0, 0));
        }

        // The emoji's pixels: the coloured ones (the text is white). Where they lie and how many.
        struct Colour {
            int count = 0;
            QRect bounds;
        };
        const auto colourOf = [](const QImage &image) {
            Colour colour;
            for (int py = 0; py < image.height(); ++py) {
                for (int px = 0; px < image.width(); ++px) {
                    const QRgb p = image.pixel(px, py);
                    if (qAlpha(p) > 128 && std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 80) {
                        ++colour.count;
                        colour.bounds |= QRect(px, py, 1, 1);
                    }
                }
            }
            return colour;
        };
        const Colour drawn = colourOf(first);
        const Colour expected = colourOf(qt);
        QVERIFY2(expected.count > 20 * ratio * ratio, "Qt drew no colour emoji: no colour font here");
        QVERIFY2(qAbs(drawn.count - expected.count) <= expected.count / 10,
                 qPrintable(QStringLiteral("%1 coloured pixels, Qt's %2").arg(drawn.count).arg(expected.count)));
        const int slack = int(std::ceil(ratio));
        QVERIFY2(qAbs(drawn.bounds.left() - expected.bounds.left()) <= slack
                     && qAbs(drawn.bounds.right() - expected.bounds.right()) <= slack
                     && qAbs(drawn.bounds.top() - expected.bounds.top()) <= slack
                     && qAbs(drawn.bounds.bottom() - expected.bounds.bottom()) <= slack,
                 qPrintable(QStringLiteral("the emoji lie in %1,%2 %3x%4, Qt's in %5,%6 %7x%8")
                                .arg(drawn.bounds.x()).arg(drawn.bounds.y()).arg(drawn.bounds.width()).arg(drawn.bounds.height())
                                .arg(expected.bounds.x()).arg(expected.bounds.y()).arg(expected.bounds.width())
                                .arg(expected.bounds.height())));
        // And they look as Qt's: as sharp, in the same colours (a picture made at another ratio
        // and scaled, or moved by a pixel, is far off).
        qint64 difference = 0;
        for (int py = expected.bounds.top(); py <= expected.bounds.bottom(); ++py) {
            for (int px = expected.bounds.left(); px <= expected.bounds.right(); ++px) {
                const QRgb a = first.pixel(px, py);
                const QRgb b = qt.pixel(px, py);
                difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
            }
        }
        const double mean = double(difference) / (3.0 * expected.bounds.width() * expected.bounds.height());
        QVERIFY2(mean < 12, qPrintable(QStringLiteral("the emoji's pixels differ from Qt's by %1 on average").arg(mean)));
    }

    void aPictureDrawnAgainHoldsOnlyItsNewLine_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("held");       // the old picture still held elsewhere (a texture to make)
        QTest::addColumn<bool>("drawnAgain");  // the old picture takes the new line
        const QString emoji = QStringLiteral("🎭 마스크 생성 ✅ WWWWWWWWWWWWWWWWWWWWWWWW 🔗");
        const QString fewer = QStringLiteral("🎭 마스크 생성 ✅ WWWWWWWWWWWW");
        QTest::newRow("a shorter line") << QString(60, u'W') << QString(42, u'W') << false << true;
        QTest::newRow("a longer line") << QString(42, u'W') << QString(50, u'W') << false << true;
        QTest::newRow("korean and emoji, then fewer") << emoji << fewer << false << true;
        QTest::newRow("a much shorter line") << QString(60, u'W') << QStringLiteral("ok done") << false << false;
        QTest::newRow("a line of two rows") << QString(42, u'W') << QString(100, u'W') << false << false;
        QTest::newRow("held elsewhere") << emoji << fewer << true << false;
    }

    // A row's picture drawn again with another line (as the view's rows are while a tool floods the
    // log) holds that line as a new picture would, and nothing of the one before; a picture still
    // held elsewhere (the render thread's texture not yet made) keeps what it showed.
    void aPictureDrawnAgainHoldsOnlyItsNewLine()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, held);
        QFETCH(bool, drawnAgain);
        QFont font(QStringLiteral("monospace"));
        font.setPixelSize(12);
        const qreal width = 580;
        QImage picture;
        const QRectF first = LogRowLayout(before, font, width).paint(picture, 1.0, Qt::white);
        QVERIFY(!picture.isNull() && !first.isEmpty());
        const QImage shown = picture.copy();
        const QImage elsewhere = held ? picture : QImage();
        const uchar *bits = picture.constBits();

        const LogRowLayout next(after, font, width);
        const QRectF place = next.paint(picture, 1.0, Qt::white);
        QCOMPARE(picture.constBits() == bits, drawnAgain);
        if (held)
            QCOMPARE(elsewhere, shown);
        QImage fresh;
        const QRectF freshPlace = next.paint(fresh, 1.0, Qt::white);
        QCOMPARE(place.topLeft(), freshPlace.topLeft());
        QCOMPARE(picture.height(), fresh.height());
        // Pixel by pixel as the new picture, and clear past its end.
        const int common = std::min(picture.width(), fresh.width());
        const QRectF text = next.textBounds();
        int wrong = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb expected = x < common ? fresh.pixel(x, y) : 0;
                wrong += picture.pixel(x, y) != expected && (x < common || x + place.left() > text.right() + 2) ? 1 : 0;
            }
        }
        QCOMPARE(wrong, 0);
    }

    void fileLayout()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("my project"));
        auto log = jobLog();
        QVERIFY(QCoro::waitFor(log->start3DGSLog(project)));
        const QString path = project + QStringLiteral("/log/20240501_140307_3dgs.txt");
        QCOMPARE(log->fileManager().currentFilePath(), path);

        log->addLog(QStringLiteral("first"));
        log->addLog(QStringLiteral("second\n"));
        log->addLog(QString());
        log->addLog(QStringLiteral("한글"));
        _now = _now.addSecs(65);
        log->closeCurrentLog();
        log->addLog(QStringLiteral("after close"));  // on screen only

        const QByteArray expected = "\xEF\xBB\xBF" + (rule() + "\nLog Started at 2024-05-01 14:03:07.123\n"
                                                      "App: 1.6.1+52\nCOLMAP: 3.8\n" + rule() + "\n\n"
                                                      "first\nsecond\n\n한글\n"
                                                      "\n" + rule() + "\nLog Ended at 2024-05-01 14:04:12.123\n" + rule() + "\n")
                                                         .toUtf8();
        QCOMPARE(test::readFile(path), expected);
        QCOMPARE(log->log(), QStringLiteral("first\nsecond\n\n한글\nafter close\n"));
        QCOMPARE(log->fileManager().currentFilePath(), path);  // kept after closing
    }

    void headerWithoutVersions()
    {
        test::TestProfile profile;
        auto log = jobLog(&failingVersions);
        QVERIFY(QCoro::waitFor(log->startPreprocessingLog(profile.path(QStringLiteral("p")))));
        QCOMPARE(test::readFile(log->fileManager().currentFilePath()),
                 QByteArray("\xEF\xBB\xBF") + (rule() + "\nLog Started at 2024-05-01 14:03:07.123\n" + rule() + "\n\n").toUtf8());
        QVERIFY(log->fileManager().currentFilePath().endsWith(QStringLiteral("_preprocessing.txt")));
    }

    void newLogEndsTheOpenOne()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        auto log = jobLog();
        QVERIFY(QCoro::waitFor(log->startPreprocessingLog(project)));
        const QString alignment = log->fileManager().currentFilePath();
        log->addLog(QStringLiteral("aligning"));
        _now = _now.addSecs(1);
        QVERIFY(QCoro::waitFor(log->start3DGSLog(project)));
        QVERIFY(QString::fromUtf8(test::readFile(alignment)).endsWith(QStringLiteral("Log Ended at 2024-05-01 14:03:08.123\n") + rule() + QLatin1Char('\n')));
        QVERIFY(log->log().isEmpty());  // the screen starts over
        QCOMPARE(log->fileManager().currentFilePath(), project + QStringLiteral("/log/20240501_140308_3dgs.txt"));
    }

    void unwritableFolderFails()
    {
        test::TestProfile profile;
        const QString project = profile.path(QStringLiteral("p"));
        QVERIFY(test::writeFile(project + QStringLiteral("/log"), "a file where the folder goes"));
        auto log = jobLog();
        QVERIFY(!QCoro::waitFor(log->start3DGSLog(project)));
        log->addLog(QStringLiteral("still shown"));
        QCOMPARE(log->log(), QStringLiteral("still shown\n"));
    }

    void screenKeepsTheLastThousandLines()
    {
        auto log = jobLog();
        for (int i = 1; i <= 1000; ++i)
            log->addLog(QStringLiteral("line %1").arg(i));
        QCOMPARE(log->log().count(QLatin1Char('\n')), 1000);
        QVERIFY(log->log().startsWith(QStringLiteral("line 1\n")));
        log->addLog(QStringLiteral("line 1001\nline 1002"));  // one text, two lines
        QCOMPARE(log->log().count(QLatin1Char('\n')), 1000);
        QVERIFY(log->log().startsWith(QStringLiteral("line 3\n")));
        QVERIFY(log->log().endsWith(QStringLiteral("line 1001\nline 1002\n")));
    }

    void linesReachTheParser()
    {
        QStringList parsed;
        auto log = jobLog(&twoVersionLines, [&parsed](const QString &line) { parsed << line; });
        log->addLog(QStringLiteral("Running feature extraction"));
        QCOMPARE(parsed, QStringList(QStringLiteral("Running feature extraction")));

        // The workspace's controller parses for the steps controller it was given.
        LogController unwired(testCommands());
        unwired.addLog(QStringLiteral("nothing given"));
        ProcessingStepController steps;
        LogController workspace(testCommands(), {}, &steps);
        LogController::setWorkspaceParser([](ProcessingStepController &target, const QString &line) {
            if (line.contains(QStringLiteral("Running mapping")))
                target.setStep(ProcessingStep::Mapping);
        });
        unwired.addLog(QStringLiteral("Running mapping"));
        QCOMPARE(steps.step(), ProcessingStep::Start);  // a controller given no steps parses nothing
        workspace.addLog(QStringLiteral("Running mapping"));
        QCOMPARE(steps.step(), ProcessingStep::Mapping);
        LogController::setWorkspaceParser({});
    }

    void copyAndClear()
    {
        test::TestProfile profile;
        test::CapturedGaEvents events;
        auto log = jobLog(&twoVersionLines, {}, events.analytics());
        QVERIFY(QCoro::waitFor(log->start3DGSLog(profile.path(QStringLiteral("p")))));
        log->addLog(QStringLiteral("kept"));
        log->copyLogToClipboard();
        QCOMPARE(events.names, QStringList{"log_copy_to_clipboard"});
        const QString copied = QStringLiteral("📋 ") + Translations::text(QStringLiteral("log_copied"));
        QVERIFY(copied != QStringLiteral("📋 log_copied"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept\n"));
        QCOMPARE(log->log(), QStringLiteral("kept\n") + copied + QLatin1Char('\n'));
        log->clearLog();
        QCOMPARE(events.names.last(), QStringLiteral("log_clear_log"));
        QVERIFY(log->log().isEmpty());
        QVERIFY(QString::fromUtf8(test::readFile(log->fileManager().currentFilePath()))
                    .endsWith(QStringLiteral("kept\n") + copied + QLatin1Char('\n')));
    }

    void openFolder()
    {
        test::TestProfile profile;
        // A recording file browser in the tools folder.
        const QString record = profile.path(QStringLiteral("opened.txt"));
        const QString browser = ToolPaths::toolsFolder() + QStringLiteral("/xdg-open");
        QVERIFY(test::writeFile(browser, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(record).toUtf8()));
        QFile::setPermissions(browser, QFile::permissions(browser) | QFileDevice::ExeOwner);

        const QString project = profile.path(QStringLiteral("p q"));
        test::CapturedGaEvents events;
        auto log = jobLog(&twoVersionLines, {}, events.analytics());
        QVERIFY(QCoro::waitFor(log->start3DGSLog(project)));
        log->openLogFolder();
        QCOMPARE(events.names, QStringList{"log_open_log_folder"});
        QTRY_COMPARE_WITH_TIMEOUT(test::readFile(record), (project + QStringLiteral("/log")).toUtf8(), 10000);
    }

    void followTheEnd()
    {
        LogController log(testCommands());
        QSignalSpy follow(&log, &LogController::autoScrollChanged);
        log.onScrollChanged(100.0, 1000.0);
        QVERIFY(!log.autoScroll());
        QVERIFY(log.userScrolling());
        log.onScrollChanged(950.0, 1000.0);  // within 100 px of the end
        QVERIFY(log.autoScroll());
        QCOMPARE(follow.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!log.userScrolling(), 5000);
        log.onScrollChanged(100.0, 1000.0);
        log.reset();
        QVERIFY(!log.userScrolling());
    }
};

QTEST_MAIN(TstLogController)
#include "tst_log_controller.moc"
