#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace zorv {

// The explorer's fixed colour roles: rows, menu, section headers and the detail strip use these
// and no others. C++ reads the constants, QML the singleton `ExplorerPalette`.
class ExplorerPalette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor strongHighlight READ strongHighlight CONSTANT FINAL)
    Q_PROPERTY(QColor weakHighlight READ weakHighlight CONSTANT FINAL)
    Q_PROPERTY(QColor accent READ accent CONSTANT FINAL)
    Q_PROPERTY(QColor accentDot READ accentDot CONSTANT FINAL)
    Q_PROPERTY(QColor bright READ bright CONSTANT FINAL)
    Q_PROPERTY(QColor normal READ normal CONSTANT FINAL)
    Q_PROPERTY(QColor grey READ grey CONSTANT FINAL)
    Q_PROPERTY(QColor destructive READ destructive CONSTANT FINAL)
    Q_PROPERTY(QColor stripBackground READ stripBackground CONSTANT FINAL)
    Q_PROPERTY(QColor stripBorder READ stripBorder CONSTANT FINAL)

public:
    static constexpr QRgb kStrongHighlight = 0xFF063626;  // selected row and its hover
    static constexpr QRgb kWeakHighlight = 0xFF272727;    // active row, hover of other rows
    static constexpr QRgb kAccent = 0xFF36D39F;           // in-use icon, quick-action icon
    static constexpr QRgb kAccentDot = 0xFF10B47E;
    static constexpr QRgb kBright = 0xFFFDFDFD;           // selected/active label, primary item, strip title
    static constexpr QRgb kNormal = 0xFFBBBBBB;           // other labels, header title, more button
    static constexpr QRgb kGrey = 0xFF848484;             // muted, icons, trailing, subtitles, hints
    static constexpr QRgb kDestructive = 0xFFFF3B30;
    static constexpr QRgb kStripBackground = 0xFF191919;
    static constexpr QRgb kStripBorder = 0xFF2D2D2D;

    explicit ExplorerPalette(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    [[nodiscard]] static QColor strongHighlight() { return QColor::fromRgba(kStrongHighlight); }
    [[nodiscard]] static QColor weakHighlight() { return QColor::fromRgba(kWeakHighlight); }
    [[nodiscard]] static QColor accent() { return QColor::fromRgba(kAccent); }
    [[nodiscard]] static QColor accentDot() { return QColor::fromRgba(kAccentDot); }
    [[nodiscard]] static QColor bright() { return QColor::fromRgba(kBright); }
    [[nodiscard]] static QColor normal() { return QColor::fromRgba(kNormal); }
    [[nodiscard]] static QColor grey() { return QColor::fromRgba(kGrey); }
    [[nodiscard]] static QColor destructive() { return QColor::fromRgba(kDestructive); }
    [[nodiscard]] static QColor stripBackground() { return QColor::fromRgba(kStripBackground); }
    [[nodiscard]] static QColor stripBorder() { return QColor::fromRgba(kStripBorder); }
};

} // namespace zorv
