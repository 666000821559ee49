#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

// One named text style: family, size in logical pixels, weight (400/500/600/700), colour, letter
// spacing in pixels and line height as a multiple of the size. A plain value: a screen copies a
// shared style and changes one property (`withColor`), never the shared value itself.
class TextStyle
{
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(QString family MEMBER family FINAL)
    Q_PROPERTY(int pixelSize MEMBER pixelSize FINAL)
    Q_PROPERTY(int weight MEMBER weight FINAL)
    Q_PROPERTY(QColor color MEMBER color FINAL)
    Q_PROPERTY(qreal letterSpacing MEMBER letterSpacing FINAL)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight FINAL)
    Q_PROPERTY(QFont font READ font FINAL)

public:
    static constexpr int kRegular = 400;
    static constexpr int kMedium = 500;
    static constexpr int kSemiBold = 600;
    static constexpr int kBold = 700;

    QString family;
    int pixelSize = 14;
    int weight = kRegular;
    QColor color;
    qreal letterSpacing = 0;
    qreal lineHeight = 1.0;

    // The studio's family ("Pretendard"), spacing −0.5 and line height 1.4, coloured by the rule
    // of `ruleColor`.
    [[nodiscard]] static TextStyle studio(int pixelSize, int weight);
    // Small text (16 px and below) is tertiary grey at weight 400 and secondary grey above it;
    // 18 px and larger is primary white at every weight.
    [[nodiscard]] static QColor ruleColor(int pixelSize, int weight);

    // The font to draw with (weights map to QFont's CSS-like scale).
    [[nodiscard]] QFont font() const;
    [[nodiscard]] Q_INVOKABLE zorv::TextStyle withColor(const QColor &newColor) const;
    [[nodiscard]] Q_INVOKABLE zorv::TextStyle withWeight(int newWeight) const;
    [[nodiscard]] Q_INVOKABLE zorv::TextStyle withPixelSize(int newPixelSize) const;

    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

} // namespace zorv

Q_DECLARE_METATYPE(zorv::TextStyle)
