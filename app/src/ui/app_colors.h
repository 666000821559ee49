#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace zorv {

// The studio's palette. Every screen takes its colours from here, by role, rather than writing
// its own values: a colour changes in one place. C++ reads the constants, QML the singleton
// `AppColors` (same names, as colours). The first roles are the theme's core; the ones after them
// name the further shades the screens use (text levels, raised fills and outlines, white veils and
// black scrims over dark fills, status colours).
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
    Q_PROPERTY(QColor textBright READ textBright CONSTANT FINAL)
    Q_PROPERTY(QColor textStrong READ textStrong CONSTANT FINAL)
    Q_PROPERTY(QColor textHeading READ textHeading CONSTANT FINAL)
    Q_PROPERTY(QColor textBody READ textBody CONSTANT FINAL)
    Q_PROPERTY(QColor textQuiet READ textQuiet CONSTANT FINAL)
    Q_PROPERTY(QColor textDisabled READ textDisabled CONSTANT FINAL)
    Q_PROPERTY(QColor textFaint READ textFaint CONSTANT FINAL)
    Q_PROPERTY(QColor textOnLight READ textOnLight CONSTANT FINAL)
    Q_PROPERTY(QColor textOverMedia READ textOverMedia CONSTANT FINAL)
    Q_PROPERTY(QColor lightButton READ lightButton CONSTANT FINAL)
    Q_PROPERTY(QColor backgroundDeep READ backgroundDeep CONSTANT FINAL)
    Q_PROPERTY(QColor surfaceRaised READ surfaceRaised CONSTANT FINAL)
    Q_PROPERTY(QColor outline READ outline CONSTANT FINAL)
    Q_PROPERTY(QColor outlineStrong READ outlineStrong CONSTANT FINAL)
    Q_PROPERTY(QColor control READ control CONSTANT FINAL)
    Q_PROPERTY(QColor controlBorder READ controlBorder CONSTANT FINAL)
    Q_PROPERTY(QColor controlBorderActive READ controlBorderActive CONSTANT FINAL)
    Q_PROPERTY(QColor mediaBackdrop READ mediaBackdrop CONSTANT FINAL)
    Q_PROPERTY(QColor surfaceOverlay READ surfaceOverlay CONSTANT FINAL)
    Q_PROPERTY(QColor veilFaint READ veilFaint CONSTANT FINAL)
    Q_PROPERTY(QColor veilSubtle READ veilSubtle CONSTANT FINAL)
    Q_PROPERTY(QColor veilHover READ veilHover CONSTANT FINAL)
    Q_PROPERTY(QColor veilPressed READ veilPressed CONSTANT FINAL)
    Q_PROPERTY(QColor veilLine READ veilLine CONSTANT FINAL)
    Q_PROPERTY(QColor veilStrong READ veilStrong CONSTANT FINAL)
    Q_PROPERTY(QColor veilBright READ veilBright CONSTANT FINAL)
    Q_PROPERTY(QColor veilGlyph READ veilGlyph CONSTANT FINAL)
    Q_PROPERTY(QColor scrimLight READ scrimLight CONSTANT FINAL)
    Q_PROPERTY(QColor scrimSoft READ scrimSoft CONSTANT FINAL)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT FINAL)
    Q_PROPERTY(QColor scrimStrong READ scrimStrong CONSTANT FINAL)
    Q_PROPERTY(QColor scrimDeep READ scrimDeep CONSTANT FINAL)
    Q_PROPERTY(QColor accentBright READ accentBright CONSTANT FINAL)
    Q_PROPERTY(QColor accentTint READ accentTint CONSTANT FINAL)
    Q_PROPERTY(QColor info READ info CONSTANT FINAL)
    Q_PROPERTY(QColor infoTint READ infoTint CONSTANT FINAL)
    Q_PROPERTY(QColor caution READ caution CONSTANT FINAL)
    Q_PROPERTY(QColor cautionTint READ cautionTint CONSTANT FINAL)
    Q_PROPERTY(QColor notice READ notice CONSTANT FINAL)
    Q_PROPERTY(QColor noticeFill READ noticeFill CONSTANT FINAL)
    Q_PROPERTY(QColor noticeText READ noticeText CONSTANT FINAL)
    Q_PROPERTY(QColor success READ success CONSTANT FINAL)
    Q_PROPERTY(QColor successFill READ successFill CONSTANT FINAL)
    Q_PROPERTY(QColor successText READ successText CONSTANT FINAL)
    Q_PROPERTY(QColor failed READ failed CONSTANT FINAL)
    Q_PROPERTY(QColor completed READ completed CONSTANT FINAL)
    Q_PROPERTY(QColor presetQuick READ presetQuick CONSTANT FINAL)
    Q_PROPERTY(QColor viewerBackground READ viewerBackground CONSTANT FINAL)
    Q_PROPERTY(QColor installAccent READ installAccent CONSTANT FINAL)
    Q_PROPERTY(QColor installBackdropTop READ installBackdropTop CONSTANT FINAL)
    Q_PROPERTY(QColor installBackdropBottom READ installBackdropBottom CONSTANT FINAL)
    Q_PROPERTY(QColor installProgress READ installProgress CONSTANT FINAL)
    Q_PROPERTY(QColor installDone READ installDone CONSTANT FINAL)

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

    // Full white: text and marks on coloured fills and over pictures, the chosen rail entry.
    static constexpr QRgb kTextBright = 0xFFFFFFFF;
    // Choice dialog titles and buttons, the text file viewer.
    static constexpr QRgb kTextStrong = 0xFFF2F2F2;
    // The log area's heading.
    static constexpr QRgb kTextHeading = 0xFFE6E6E6;
    // Long body text: the log, the choice dialog's paragraphs.
    static constexpr QRgb kTextBody = 0xFFD8D8D8;
    // Quiet labels and links, tools not yet in use.
    static constexpr QRgb kTextQuiet = 0xFF9A9A9A;
    // Line numbers, waiting entries.
    static constexpr QRgb kTextDisabled = 0xFF6B6B6B;
    // Version lines under the splash and the shell.
    static constexpr QRgb kTextFaint = 0xFF605E5C;
    // Text on white or yellow fills.
    static constexpr QRgb kTextOnLight = 0xFF111111;
    // Labels over the 3D view.
    static constexpr QRgb kTextOverMedia = 0xDDFFFFFF;
    // The light call-to-action button at rest.
    static constexpr QRgb kLightButton = 0xFFEDEDED;
    // Behind the project work screen and the project cards' pictures.
    static constexpr QRgb kBackgroundDeep = 0xFF121212;
    // Fills above a surface: hovered rows, menus, chips, the app bar's edge.
    static constexpr QRgb kSurfaceRaised = 0xFF232323;
    // Card and panel outlines, strong hover fills.
    static constexpr QRgb kOutline = 0xFF2C2C2C;
    // Separators inside panels, dialog outlines, chip fills.
    static constexpr QRgb kOutlineStrong = 0xFF303030;
    // Control fills and outlines that stand out: chosen tabs, buttons, fields.
    static constexpr QRgb kControl = 0xFF3A3A3A;
    // Outlines of chips, small buttons and fields.
    static constexpr QRgb kControlBorder = 0xFF4A4A4A;
    // Outline of a chosen tab or chip.
    static constexpr QRgb kControlBorderActive = 0xFF5A5A5A;
    // Behind videos and pictures.
    static constexpr QRgb kMediaBackdrop = 0xFF000000;
    // A surface laid over pictures: notification cards, the drop target.
    static constexpr QRgb kSurfaceOverlay = 0xE61D1D1D;
    // White veils over dark fills, from faint (buttons at rest) to strong (lines, marks).
    static constexpr QRgb kVeilFaint = 0x0FFFFFFF;
    static constexpr QRgb kVeilSubtle = 0x14FFFFFF;
    static constexpr QRgb kVeilHover = 0x1AFFFFFF;
    static constexpr QRgb kVeilPressed = 0x22FFFFFF;
    static constexpr QRgb kVeilLine = 0x26FFFFFF;
    static constexpr QRgb kVeilStrong = 0x33FFFFFF;
    static constexpr QRgb kVeilBright = 0x40FFFFFF;
    static constexpr QRgb kVeilGlyph = 0x55FFFFFF;
    // Black scrims, from a light shade behind side panels to the shade of small labels over video.
    static constexpr QRgb kScrimLight = 0x40000000;
    static constexpr QRgb kScrimSoft = 0x66000000;
    static constexpr QRgb kScrim = 0x80000000;
    static constexpr QRgb kScrimStrong = 0x99000000;
    static constexpr QRgb kScrimDeep = 0xCC000000;
    // Bright accent: outline buttons' labels and hover, the rail's gradient end.
    static constexpr QRgb kAccentBright = 0xFF6EE7BF;
    // Accent at 10 %: chosen options and rows.
    static constexpr QRgb kAccentTint = 0x1A10B47E;
    // Information marks and titles.
    static constexpr QRgb kInfo = 0xFF3B82F6;
    static constexpr QRgb kInfoTint = 0x1A3B82F6;
    // A required update.
    static constexpr QRgb kCaution = 0xFFFF9500;
    static constexpr QRgb kCautionTint = 0x26FF9500;
    // Warnings inside a dialog's text.
    static constexpr QRgb kNotice = 0xFFF2A93B;
    // A warning chip.
    static constexpr QRgb kNoticeFill = 0xFF3A2E17;
    static constexpr QRgb kNoticeText = 0xFFF2C46B;
    // Done marks and chips in dialogs.
    static constexpr QRgb kSuccess = 0xFF3CCB8A;
    static constexpr QRgb kSuccessFill = 0xFF163326;
    static constexpr QRgb kSuccessText = 0xFF7EE0B2;
    // A failed job or a lost connection.
    static constexpr QRgb kFailed = 0xFFE5484D;
    // A completed job, an informative notice.
    static constexpr QRgb kCompleted = 0xFF4A9EFF;
    // The quick render preset; also the tutorial's information marks.
    static constexpr QRgb kPresetQuick = 0xFF3478F6;
    // Behind the 3D viewer.
    static constexpr QRgb kViewerBackground = 0xFF1C1D21;
    // The engine installation screens: accent, backdrop gradient, progress and done.
    static constexpr QRgb kInstallAccent = 0xFF3A8DDE;
    static constexpr QRgb kInstallBackdropTop = 0xFF1E2330;
    static constexpr QRgb kInstallBackdropBottom = 0xFF0E1016;
    static constexpr QRgb kInstallProgress = 0xFF56CCF2;
    static constexpr QRgb kInstallDone = 0xFF6FCF97;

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

    [[nodiscard]] static QColor textBright() { return QColor::fromRgba(kTextBright); }
    [[nodiscard]] static QColor textStrong() { return QColor::fromRgba(kTextStrong); }
    [[nodiscard]] static QColor textHeading() { return QColor::fromRgba(kTextHeading); }
    [[nodiscard]] static QColor textBody() { return QColor::fromRgba(kTextBody); }
    [[nodiscard]] static QColor textQuiet() { return QColor::fromRgba(kTextQuiet); }
    [[nodiscard]] static QColor textDisabled() { return QColor::fromRgba(kTextDisabled); }
    [[nodiscard]] static QColor textFaint() { return QColor::fromRgba(kTextFaint); }
    [[nodiscard]] static QColor textOnLight() { return QColor::fromRgba(kTextOnLight); }
    [[nodiscard]] static QColor textOverMedia() { return QColor::fromRgba(kTextOverMedia); }
    [[nodiscard]] static QColor lightButton() { return QColor::fromRgba(kLightButton); }
    [[nodiscard]] static QColor backgroundDeep() { return QColor::fromRgba(kBackgroundDeep); }
    [[nodiscard]] static QColor surfaceRaised() { return QColor::fromRgba(kSurfaceRaised); }
    [[nodiscard]] static QColor outline() { return QColor::fromRgba(kOutline); }
    [[nodiscard]] static QColor outlineStrong() { return QColor::fromRgba(kOutlineStrong); }
    [[nodiscard]] static QColor control() { return QColor::fromRgba(kControl); }
    [[nodiscard]] static QColor controlBorder() { return QColor::fromRgba(kControlBorder); }
    [[nodiscard]] static QColor controlBorderActive() { return QColor::fromRgba(kControlBorderActive); }
    [[nodiscard]] static QColor mediaBackdrop() { return QColor::fromRgba(kMediaBackdrop); }
    [[nodiscard]] static QColor surfaceOverlay() { return QColor::fromRgba(kSurfaceOverlay); }
    [[nodiscard]] static QColor veilFaint() { return QColor::fromRgba(kVeilFaint); }
    [[nodiscard]] static QColor veilSubtle() { return QColor::fromRgba(kVeilSubtle); }
    [[nodiscard]] static QColor veilHover() { return QColor::fromRgba(kVeilHover); }
    [[nodiscard]] static QColor veilPressed() { return QColor::fromRgba(kVeilPressed); }
    [[nodiscard]] static QColor veilLine() { return QColor::fromRgba(kVeilLine); }
    [[nodiscard]] static QColor veilStrong() { return QColor::fromRgba(kVeilStrong); }
    [[nodiscard]] static QColor veilBright() { return QColor::fromRgba(kVeilBright); }
    [[nodiscard]] static QColor veilGlyph() { return QColor::fromRgba(kVeilGlyph); }
    [[nodiscard]] static QColor scrimLight() { return QColor::fromRgba(kScrimLight); }
    [[nodiscard]] static QColor scrimSoft() { return QColor::fromRgba(kScrimSoft); }
    [[nodiscard]] static QColor scrim() { return QColor::fromRgba(kScrim); }
    [[nodiscard]] static QColor scrimStrong() { return QColor::fromRgba(kScrimStrong); }
    [[nodiscard]] static QColor scrimDeep() { return QColor::fromRgba(kScrimDeep); }
    [[nodiscard]] static QColor accentBright() { return QColor::fromRgba(kAccentBright); }
    [[nodiscard]] static QColor accentTint() { return QColor::fromRgba(kAccentTint); }
    [[nodiscard]] static QColor info() { return QColor::fromRgba(kInfo); }
    [[nodiscard]] static QColor infoTint() { return QColor::fromRgba(kInfoTint); }
    [[nodiscard]] static QColor caution() { return QColor::fromRgba(kCaution); }
    [[nodiscard]] static QColor cautionTint() { return QColor::fromRgba(kCautionTint); }
    [[nodiscard]] static QColor notice() { return QColor::fromRgba(kNotice); }
    [[nodiscard]] static QColor noticeFill() { return QColor::fromRgba(kNoticeFill); }
    [[nodiscard]] static QColor noticeText() { return QColor::fromRgba(kNoticeText); }
    [[nodiscard]] static QColor success() { return QColor::fromRgba(kSuccess); }
    [[nodiscard]] static QColor successFill() { return QColor::fromRgba(kSuccessFill); }
    [[nodiscard]] static QColor successText() { return QColor::fromRgba(kSuccessText); }
    [[nodiscard]] static QColor failed() { return QColor::fromRgba(kFailed); }
    [[nodiscard]] static QColor completed() { return QColor::fromRgba(kCompleted); }
    [[nodiscard]] static QColor presetQuick() { return QColor::fromRgba(kPresetQuick); }
    [[nodiscard]] static QColor viewerBackground() { return QColor::fromRgba(kViewerBackground); }
    [[nodiscard]] static QColor installAccent() { return QColor::fromRgba(kInstallAccent); }
    [[nodiscard]] static QColor installBackdropTop() { return QColor::fromRgba(kInstallBackdropTop); }
    [[nodiscard]] static QColor installBackdropBottom() { return QColor::fromRgba(kInstallBackdropBottom); }
    [[nodiscard]] static QColor installProgress() { return QColor::fromRgba(kInstallProgress); }
    [[nodiscard]] static QColor installDone() { return QColor::fromRgba(kInstallDone); }
};

} // namespace zorv
