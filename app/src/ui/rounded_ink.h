#pragma once

#include <QObject>
#include <QQmlEngine>

namespace zorv {

// The border of a `RoundedInkButton`: none, a plain stroke (drawn inside, centred on or outside
// the box edge) or a gradient border (always inside).
struct InkBorder {
    enum class Kind { None, Plain, Gradient };
    enum class StrokeAlign { Inside, Center, Outside };

    Kind kind = Kind::None;
    qreal width = 0;
    StrokeAlign align = StrokeAlign::Inside;

    // The part of the border that lies inside the box.
    [[nodiscard]] qreal innerWidth() const;
};

// The corner radius of the ripple: the box's radius less the border's inner width, kept within
// 0 and the box's radius, so the ripple never paints over the border.
[[nodiscard]] qreal inkInnerRadius(qreal radius, const InkBorder &border);

// The ripple rule for QML (`RoundedInk.innerRadius(8, 1, RoundedInk.Inside, false)`).
class RoundedInk : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum StrokeAlign { Inside, Center, Outside };
    Q_ENUM(StrokeAlign)

    explicit RoundedInk(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // A border width of 0 means no border.
    [[nodiscard]] Q_INVOKABLE static qreal innerRadius(qreal radius, qreal borderWidth, int strokeAlign, bool gradient);
};

} // namespace zorv
