#pragma once

#include "projects/processing_step_controller.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QStringList>

#include <optional>

namespace zorv {

// The six-step bar of the processing panel: a track, the progress line, one circle per step and
// its label under it. Reads the step and the training progress of a job's step controller and
// repaints only when either differs from what it last painted (or the texts' language changes).
class ProgressBarPainter : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zorv::ProcessingStepController *steps READ steps WRITE setSteps NOTIFY stepsChanged FINAL)
    // How many times the bar was painted; a change that leaves step and progress alone adds none.
    Q_PROPERTY(int paintCount READ paintCount NOTIFY painted FINAL)

public:
    static constexpr double kLineY = 16;
    static constexpr double kRadius = 12;
    static constexpr double kLabelY = 36;
    static constexpr QRgb kAccent = 0xFF10B47E;
    static constexpr QRgb kMutedLine = 0xFF363636;
    static constexpr QRgb kBrightText = 0xFFFDFDFD;
    static constexpr QRgb kMutedText = 0xFF848484;

    explicit ProgressBarPainter(QQuickItem *parent = nullptr);

    [[nodiscard]] ProcessingStepController *steps() const { return _steps; }
    void setSteps(ProcessingStepController *steps);
    [[nodiscard]] int paintCount() const { return _paintCount; }

    void paint(QPainter *painter) override;

    // x of step `i` (0..5) on a bar `width` wide.
    [[nodiscard]] static double stepX(int i, double width);
    // Where the progress line ends at `step` with training progress 0..1; none at the start.
    [[nodiscard]] static std::optional<double> progressEnd(ProcessingStep step, double progress, double width);
    // The six labels, translated, start to finish.
    [[nodiscard]] static QStringList labels();

signals:
    void stepsChanged();
    void painted();

private:
    void maybeUpdate();

    QPointer<ProcessingStepController> _steps;
    QList<QMetaObject::Connection> _connections;
    std::optional<std::pair<ProcessingStep, double>> _shown;
    int _paintCount = 0;
};

} // namespace zorv
