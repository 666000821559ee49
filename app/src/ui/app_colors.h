#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace zorv {

// The studio's palette. Every screen takes its colours from here; the roles are fixed.
// C++ reads the constants, QML the singleton `AppColors` (same names, as colours).
class AppColors : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor accent READ accent CONSTANT FINAL)
    Q_PROPERTY(QColor lightAccent READ lightAccent CONSTANT FINAL)
    Q_PROPERTY(QColor darkAccent READ darkAccent CONSTANT FINAL)
    Q_PROPERTY(QColor background READ background CONSTANT FINAL)
    Q_PROPERTY(QColor surface READ surface CONSTANT FINAL)
    Q_PROPERTY(QColor divider READ divider CONSTANT FINAL)
    Q_PROPERTY(QColor inactive READ inactive CONSTANT FINAL)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT FINAL)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT FINAL)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT FINAL)
    Q_PROPERTY(QColor error READ error CONSTANT FINAL)
    Q_PROPERTY(QColor warning READ warning CONSTANT FINAL)
    Q_PROPERTY(QColor dimmed100WithOpacity READ getDimmed100WithOpacity CONSTANT FINAL)

public:
    static constexpr QRgb kAccent = 0xFF0F8F65;         // primary buttons, active state, progress
    static constexpr QRgb kLightAccent = 0xFF10B47E;    // filled dialog buttons, drag highlight
    static constexpr QRgb kDarkAccent = 0xFF07533A;     // secondary
    static constexpr QRgb kBackground = 0xFF161616;     // scaffold, app bar, window backdrop
    static constexpr QRgb kSurface = 0xFF1D1D1D;        // cards, dialogs, the strip above every page
    static constexpr QRgb kDivider = 0xFF272727;        // dividers and quiet fills
    static constexpr QRgb kInactive = 0xFF363636;       // inactive fills
    static constexpr QRgb kTextPrimary = 0xFFFDFDFD;
    static constexpr QRgb kTextSecondary = 0xFFBBBBBB;  // also icons
    static constexpr QRgb kTextTertiary = 0xFF848484;
    static constexpr QRgb kError = 0xFFFF3B30;          // errors and destructive actions
    static constexpr QRgb kWarning = 0xFFFFCC00;        // warning icons
    static constexpr QRgb kDimmed100WithOpacity = 0xB3000000;  // black at 70 %

    explicit AppColors(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // The barrier of large modal dialogs and the shade behind frame numbers.
    [[nodiscard]] static QColor getDimmed100WithOpacity() { return QColor::fromRgba(kDimmed100WithOpacity); }

    [[nodiscard]] static QColor accent() { return QColor::fromRgba(kAccent); }
    [[nodiscard]] static QColor lightAccent() { return QColor::fromRgba(kLightAccent); }
    [[nodiscard]] static QColor darkAccent() { return QColor::fromRgba(kDarkAccent); }
    [[nodiscard]] static QColor background() { return QColor::fromRgba(kBackground); }
    [[nodiscard]] static QColor surface() { return QColor::fromRgba(kSurface); }
    [[nodiscard]] static QColor divider() { return QColor::fromRgba(kDivider); }
    [[nodiscard]] static QColor inactive() { return QColor::fromRgba(kInactive); }
    [[nodiscard]] static QColor textPrimary() { return QColor::fromRgba(kTextPrimary); }
    [[nodiscard]] static QColor textSecondary() { return QColor::fromRgba(kTextSecondary); }
    [[nodiscard]] static QColor textTertiary() { return QColor::fromRgba(kTextTertiary); }
    [[nodiscard]] static QColor error() { return QColor::fromRgba(kError); }
    [[nodiscard]] static QColor warning() { return QColor::fromRgba(kWarning); }
};

} // namespace zorv
