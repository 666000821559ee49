/*
 * Draws the step bar from a ProcessingStepController. The controller's signals go through
 * maybeUpdate(), which compares the current step and progress with _shown, the pair recorded by
 * the latest paint(), and asks for a repaint only when they differ. Changes of locale, width or
 * controller call update() directly, since they can alter the picture while that pair stays equal.
 * Track, progress line and circles all take their x from stepX(), which keeps them aligned.
 */
#include "modeling/progress_bar_painter.h"

#include "core/translations.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace zorv {

namespace {

// paint() casts 0 to 5 to ProcessingStep, so the enum's values must follow the drawn order. A
// further step also needs a key in labels() and a case in progressEnd().
constexpr int kStepBarSteps = 6;

} // namespace

ProgressBarPainter::ProgressBarPainter(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitHeight(60);
    connect(&Translations::instance(), &Translations::localeChanged, this, [this] { update(); });
    // A new width moves every circle.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
}

void ProgressBarPainter::setSteps(ProcessingStepController *steps)
{
    if (_steps == steps)
        return;
    for (const auto &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _steps = steps;
    if (steps) {
        _connections = {
            connect(steps, &ProcessingStepController::stepChanged, this, &ProgressBarPainter::maybeUpdate),
            connect(steps, &ProcessingStepController::progressChanged, this, &ProgressBarPainter::maybeUpdate),
        };
    }
    emit stepsChanged();
    // The recorded pair belongs to the former controller; once it is dropped, no signal is
    // filtered out until the next paint.
    _shown.reset();
    update();
}

void ProgressBarPainter::maybeUpdate()
{
    if (!_steps)
        return;
    // _shown is written in paint(), not here, so several signals before the next paint may each
    // call update(); Qt merges those into one repaint.
    const std::pair<ProcessingStep, double> now{_steps->step(), _steps->getModelingToFinishProgress()};
    if (_shown && *_shown == now)
        return;
    update();
}

double ProgressBarPainter::stepX(int i, double width)
{
    // The margin of 12 equals kRadius, so the outer circles fit whole. At width 324 the centres
    // lie 60 apart: 12, 72, 132, 192, 252, 312.
    return 12 + i * (width - 24) / (kStepBarSteps - 1);
}

std::optional<double> ProgressBarPainter::progressEnd(ProcessingStep step, double progress, double width)
{
    switch (step) {
    case ProcessingStep::Start: return std::nullopt;
    case ProcessingStep::Extraction: return stepX(1, width);
    case ProcessingStep::Mapping: return stepX(2, width);
    case ProcessingStep::Alignment: return stepX(3, width);
    // The only step that uses `progress`: at width 324, a progress of 0.5 ends the line at 252 +
    // 0.5 * 60 = 282.
    case ProcessingStep::Modeling:
        // A done count past the planned total (an engine that trains longer) stops at the last circle.
        return stepX(4, width) + std::clamp(progress, 0.0, 1.0) * (stepX(5, width) - stepX(4, width));
    case ProcessingStep::Finish: return stepX(5, width);
    }
    return std::nullopt;
}

QStringList ProgressBarPainter::labels()
{
    static const char *const keys[kStepBarSteps] = {"processing_step_start", "processing_step_extraction", "processing_step_mapping",
                                                 "processing_step_alignment", "processing_step_modeling", "processing_step_finish"};
    QStringList out;
    for (const char *key : keys)
        out.append(Translations::text(QString::fromLatin1(key)));
    return out;
}

void ProgressBarPainter::paint(QPainter *painter)
{
    // Without a controller the bar looks like the start: no progress line, and every circle stays
    // muted.
    const ProcessingStep step = _steps ? _steps->step() : ProcessingStep::Start;
    const double progress = _steps ? _steps->getModelingToFinishProgress() : 0.0;
    _shown = std::make_pair(step, progress);
    const double w = width();
    painter->setRenderHint(QPainter::Antialiasing);

    // Drawing order matters: the accent line covers the muted track, and the circles then cover
    // both.
    painter->setPen(QPen(QColor::fromRgba(kMutedLine), 2, Qt::SolidLine, Qt::FlatCap));
    painter->drawLine(QPointF(stepX(0, w), kLineY), QPointF(stepX(kStepBarSteps - 1, w), kLineY));
    if (const auto end = progressEnd(step, progress, w)) {
        painter->setPen(QPen(QColor::fromRgba(kAccent), 2, Qt::SolidLine, Qt::FlatCap));
        painter->drawLine(QPointF(stepX(0, w), kLineY), QPointF(*end, kLineY));
    }

    QFont font = painter->font();
    font.setFamily(QStringLiteral("Pretendard"));
    font.setPixelSize(12);
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    const QStringList texts = labels();
    for (int i = 0; i < kStepBarSteps; ++i) {
        const auto here = static_cast<ProcessingStep>(i);
        const bool lit = _steps && (_steps->isStepCompleted(here) || _steps->isStepActive(here));
        const double x = stepX(i, w);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(lit ? kAccent : kMutedLine));
        painter->drawEllipse(QPointF(x, kLineY), kRadius, kRadius);
        painter->setPen(QColor::fromRgba(lit ? kBrightText : kMutedText));
        // A label 60 wide under the first circle would start at 12 - 30 = -18 and is moved to 0.
        // The inner max keeps the upper bound from going negative when a label is wider than the
        // bar, as std::clamp requires ordered bounds.
        const double textWidth = metrics.horizontalAdvance(texts[i]);
        // Centred under its circle, kept inside the bar at both ends.
        const double left = std::clamp(x - textWidth / 2, 0.0, std::max(0.0, w - textWidth));
        // drawText() at a point expects the baseline, so adding the ascent makes kLabelY the top
        // of the text.
        painter->drawText(QPointF(left, kLabelY + metrics.ascent()), texts[i]);
    }
    ++_paintCount;
    emit painted();
}

} // namespace zorv
