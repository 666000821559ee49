/*
 * Works out how far a border reaches into its box and takes that off the corner radius.
 */
#include "ui/rounded_ink.h"

#include <algorithm>

namespace zorv {

qreal InkBorder::innerWidth() const
{
    switch (kind) {
    case Kind::None:
        return 0;
    case Kind::Gradient:
        return width;
    case Kind::Plain:
        switch (align) {
        case StrokeAlign::Inside:
            return width;
        case StrokeAlign::Center:
            return width / 2;
        case StrokeAlign::Outside:
            return 0;
        }
    }
    return 0;
}

qreal inkInnerRadius(qreal radius, const InkBorder &border)
{
    // Radius 8 with inner width 3 gives 5; radius 2 gives 0, not -1. A negative radius also gives
    // 0: the upper bound is raised to 0 because std::clamp needs low <= high.
    return std::clamp(radius - border.innerWidth(), qreal(0), std::max(radius, qreal(0)));
}

qreal RoundedInk::innerRadius(qreal radius, qreal borderWidth, int strokeAlign, bool gradient)
{
    InkBorder border;
    if (borderWidth > 0) {
        border.kind = gradient ? InkBorder::Kind::Gradient : InkBorder::Kind::Plain;
        border.width = borderWidth;
        // A value matching neither Center nor Outside counts as Inside.
        border.align = strokeAlign == Center ? InkBorder::StrokeAlign::Center
                       : strokeAlign == Outside ? InkBorder::StrokeAlign::Outside
                                                : InkBorder::StrokeAlign::Inside;
    }
    return inkInnerRadius(radius, border);
}

} // namespace zorv
