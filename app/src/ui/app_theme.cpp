/*
 * Builds the colour and text values of two themes from the studio's palette, registers the
 * interface font, and adjusts a running QML engine and Qt's own file dialogs to match. The two
 * theme getters assemble a new value on each call and share no state beyond a constant resource
 * table, which is copied into the Windows theme and then read back by name or as a map for QML.
 * Font and style set-up act on the application and the engine, so they belong before the interface
 * is loaded. The dialog functions act on dialogs already shown, reaching Qt's internal types by
 * class and property name.
 */
#include "ui/app_theme.h"

#include "ui/app_colors.h"
#include "ui/save_target.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <utility>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Keeps the alpha byte of an AARRGGBB value. Constructing a QColor directly from a QRgb drops it,
// which would turn 0x5DFFFFFF into opaque white.
QColor rgba(QRgb value)
{
    return QColor::fromRgba(value);
}

// The control set's dark resource dictionary, recoloured to the studio's palette.
const QList<std::pair<QString, QRgb>> &darkResources()
{
    // Built on the first call and shared afterwards, so callers get a reference that stays valid.
    // The top byte of each value is its alpha: the accent fills go from 0xFF (opaque) over 0xE6
    // (230/255, about 90 %) to 0xCC (204/255, 80 %) of the same green. The names are lookup keys
    // and must match exactly what a caller asks for.
    static const QList<std::pair<QString, QRgb>> entries{
        {u"textFillColorPrimary"_s, 0xFFFDFDFD},
        {u"textFillColorSecondary"_s, 0xFFBBBBBB},
        {u"textFillColorTertiary"_s, 0xFF848484},
        {u"textFillColorDisabled"_s, 0x5DFFFFFF},
        {u"textFillColorInverse"_s, 0xE4000000},
        {u"accentTextFillColorPrimary"_s, 0xFF0F8F65},
        {u"accentTextFillColorSecondary"_s, 0xFF0F8F65},
        {u"accentTextFillColorTertiary"_s, 0xFF0F8F65},
        {u"accentTextFillColorDisabled"_s, 0x5DFFFFFF},
        {u"textOnAccentFillColorSelectedText"_s, 0xFFFDFDFD},
        {u"textOnAccentFillColorPrimary"_s, 0xFFFDFDFD},
        {u"textOnAccentFillColorSecondary"_s, 0x80FDFDFD},
        {u"textOnAccentFillColorDisabled"_s, 0x87FFFFFF},
        {u"controlFillColorDefault"_s, 0x0FFFFFFF},
        {u"controlFillColorSecondary"_s, 0x15FFFFFF},
        {u"controlFillColorTertiary"_s, 0x08FFFFFF},
        {u"controlFillColorDisabled"_s, 0x0BFFFFFF},
        {u"controlFillColorTransparent"_s, 0x00FFFFFF},
        {u"controlFillColorInputActive"_s, 0xB31E1E1E},
        {u"controlStrongFillColorDefault"_s, 0x8BFFFFFF},
        {u"controlStrongFillColorDisabled"_s, 0x3FFFFFFF},
        {u"controlSolidFillColorDefault"_s, 0xFF454545},
        {u"subtleFillColorTransparent"_s, 0x00FFFFFF},
        {u"subtleFillColorSecondary"_s, 0x0FFFFFFF},
        {u"subtleFillColorTertiary"_s, 0x0AFFFFFF},
        {u"subtleFillColorDisabled"_s, 0x00FFFFFF},
        {u"controlAltFillColorTransparent"_s, 0x00FFFFFF},
        {u"controlAltFillColorSecondary"_s, 0x19000000},
        {u"controlAltFillColorTertiary"_s, 0x0BFFFFFF},
        {u"controlAltFillColorQuarternary"_s, 0x12FFFFFF},
        {u"controlAltFillColorDisabled"_s, 0x00FFFFFF},
        {u"controlOnImageFillColorDefault"_s, 0xB31C1C1C},
        {u"controlOnImageFillColorSecondary"_s, 0xFF1A1A1A},
        {u"controlOnImageFillColorTertiary"_s, 0xFF131313},
        {u"controlOnImageFillColorDisabled"_s, 0xFF1E1E1E},
        {u"accentFillColorDefault"_s, 0xFF0F8F65},
        {u"accentFillColorSecondary"_s, 0xE60F8F65},
        {u"accentFillColorTertiary"_s, 0xCC0F8F65},
        {u"accentFillColorDisabled"_s, 0x28FFFFFF},
        {u"accentFillColorSelectedTextBackground"_s, 0xFF0F8F65},
        {u"controlStrokeColorDefault"_s, 0x12FFFFFF},
        {u"controlStrokeColorSecondary"_s, 0x18FFFFFF},
        {u"controlStrokeColorOnAccentDefault"_s, 0x14FFFFFF},
        {u"controlStrokeColorOnAccentSecondary"_s, 0x23000000},
        {u"controlStrokeColorOnAccentTertiary"_s, 0x37000000},
        {u"controlStrokeColorOnAccentDisabled"_s, 0x33000000},
        {u"controlStrokeColorForStrongFillWhenOnImage"_s, 0x6B000000},
        {u"cardStrokeColorDefault"_s, 0x19000000},
        {u"cardStrokeColorDefaultSolid"_s, 0xFF1C1C1C},
        {u"controlStrongStrokeColorDefault"_s, 0x8BFFFFFF},
        {u"controlStrongStrokeColorDisabled"_s, 0x28FFFFFF},
        {u"surfaceStrokeColorDefault"_s, 0xFF454545},
        {u"surfaceStrokeColorFlyout"_s, 0xFF363636},
        {u"surfaceStrokeColorInverse"_s, 0x0F000000},
        {u"dividerStrokeColorDefault"_s, 0xFF272727},
        {u"focusStrokeColorOuter"_s, 0xFFFDFDFD},
        {u"focusStrokeColorInner"_s, 0xB3000000},
        {u"cardBackgroundFillColorDefault"_s, 0xFF1D1D1D},
        {u"cardBackgroundFillColorSecondary"_s, 0xFF202020},
        {u"smokeFillColorDefault"_s, 0x4D000000},
        {u"layerFillColorDefault"_s, 0xFF1D1D1D},
        {u"layerFillColorAlt"_s, 0xFF202020},
        {u"layerOnAcrylicFillColorDefault"_s, 0x09FFFFFF},
        {u"layerOnAccentAcrylicFillColorDefault"_s, 0x09FFFFFF},
        {u"layerOnMicaBaseAltFillColorDefault"_s, 0xFF2E2E2E},
        {u"layerOnMicaBaseAltFillColorSecondary"_s, 0x0FFFFFFF},
        {u"layerOnMicaBaseAltFillColorTertiary"_s, 0xFF2C2C2C},
        {u"layerOnMicaBaseAltFillColorTransparent"_s, 0x00000000},
        {u"solidBackgroundFillColorBase"_s, 0xFF202020},
        {u"solidBackgroundFillColorSecondary"_s, 0xFF1C1C1C},
        {u"solidBackgroundFillColorTertiary"_s, 0xFF282828},
        {u"solidBackgroundFillColorQuarternary"_s, 0xFF2C2C2C},
        {u"solidBackgroundFillColorBaseAlt"_s, 0xFF131313},
        {u"systemFillColorSuccess"_s, 0xFF6CCB5F},
        {u"systemFillColorCaution"_s, 0xFFFCE100},
        {u"systemFillColorCritical"_s, 0xFFFF99A4},
        {u"systemFillColorSuccessBackground"_s, 0xFF393D1B},
        {u"systemFillColorCautionBackground"_s, 0xFF433519},
        {u"systemFillColorCriticalBackground"_s, 0xFF442726},
    };
    return entries;
}

} // namespace

// Walks the list in order and returns the first entry whose name matches exactly, case included.
// An unknown name gives an invalid QColor, which callers can tell apart with isValid().
QColor WindowsTheme::resource(const QString &name) const
{
    for (const auto &[key, color] : resources) {
        if (key == name)
            return color;
    }
    return {};
}

// Turns the list into a map that QML can read as an object with one property per resource. Keys
// end up sorted, so the list's order is lost, and if a name occurred twice the later entry would
// win here, whereas resource() returns the earlier one.
QVariantMap WindowsTheme::resourceMap() const
{
    QVariantMap map;
    for (const auto &[key, color] : resources)
        map.insert(key, color);
    return map;
}

MaterialTheme AppTheme::getMaterialTheme()
{
    MaterialTheme theme;
    theme.primary = AppColors::accent();
    theme.onPrimary = AppColors::textPrimary();
    theme.secondary = AppColors::darkAccent();
    theme.onSecondary = AppColors::textPrimary();
    theme.error = AppColors::error();
    theme.onError = AppColors::textPrimary();
    theme.surface = AppColors::surface();
    theme.onSurface = AppColors::textPrimary();
    theme.scaffoldBackground = AppColors::background();
    theme.appBarBackground = AppColors::background();
    theme.appBarForeground = AppColors::textPrimary();
    theme.textButtonForeground = AppColors::accent();
    theme.elevatedButtonBackground = AppColors::accent();
    theme.elevatedButtonForeground = AppColors::textPrimary();
    theme.outlinedButtonForeground = AppColors::accent();
    theme.outlinedButtonOutline = AppColors::accent();

    // Three text levels: display, headline and title slots take the near-white 0xFFFDFDFD, body
    // and label slots the grey, and the small body and label slots the dimmer grey.
    const QColor white = AppColors::textPrimary();
    const QColor grey = AppColors::textSecondary();
    const QColor dim = AppColors::textTertiary();
    // A reference, so the pointers gathered in the loop below write straight into the theme being
    // returned. Just the colour of each slot is set; its other attributes stay as TextTheme
    // initialises them.
    TextTheme &t = theme.textTheme;
    for (TextStyle *slot : {&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.headlineLarge, &t.headlineMedium,
                            &t.headlineSmall, &t.titleLarge, &t.titleMedium, &t.titleSmall})
        slot->color = white;
    t.bodyLarge.color = grey;
    t.bodyMedium.color = grey;
    t.bodySmall.color = dim;
    t.labelLarge.color = grey;
    t.labelMedium.color = grey;
    t.labelSmall.color = dim;

    theme.icon = grey;
    theme.dividerColor = AppColors::divider();
    theme.progressIndicator = AppColors::accent();
    theme.dialogBackground = AppColors::surface();
    // Unlike the slots above, the dialog texts are complete styles, built with their own size and
    // weight before the colour is applied.
    theme.dialogTitle = TextStyle::studio(18, TextStyle::kBold).withColor(white);
    theme.dialogContent = TextStyle::studio(14, TextStyle::kRegular).withColor(grey);
    return theme;
}

WindowsTheme AppTheme::getWindowsTheme()
{
    WindowsTheme theme;
    // The ramp runs from darkest to lightest, with normal and light sharing one value. Its dark,
    // normal and lighter steps equal kDarkAccent, kAccent and kLightAccent but are written as
    // literals, so a change to those constants has to be repeated here and in the accent entries
    // of darkResources().
    theme.accent.darkest = rgba(0xFF063626);
    theme.accent.darker = rgba(0xFF044630);
    theme.accent.dark = rgba(0xFF07533A);
    theme.accent.normal = rgba(0xFF0F8F65);
    theme.accent.light = rgba(0xFF0F8F65);
    theme.accent.lighter = rgba(0xFF10B47E);
    theme.accent.lightest = rgba(0xFF36D39F);
    theme.scaffoldBackground = AppColors::background();
    theme.windowBackground = AppColors::background();
    theme.activeColor = AppColors::accent();
    theme.inactiveColor = AppColors::inactive();
    theme.cardColor = AppColors::surface();
    // Black at about 50 % (0x80 is 128 of 255).
    theme.shadowColor = rgba(0x80000000);
    // Entries are appended in table order, the order in which resource() later searches them.
    for (const auto &[name, value] : darkResources())
        theme.resources.append({name, rgba(value)});
    return theme;
}

// Needs a QGuiApplication, since the font database cannot be used without one. Texts can then ask
// for the one family name, whether it comes from the bundled files or from a substitute.
void AppTheme::installFonts()
{
    const QString family = QStringLiteral("Pretendard");
    bool shipped = false;
    const QDir fonts(QStringLiteral(":/assets/fonts"));
    const QStringList files = fonts.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files);
    for (const QString &file : files) {
        // Each file is registered even after the family has been found, because its other weights
        // may sit in separate files. A file that fails to load yields the id -1, whose family list
        // is empty, so it does not count as shipped.
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        shipped = shipped || QFontDatabase::applicationFontFamilies(id).contains(family);
    }
    if (shipped)
        return;
    // Reached when no bundled file provided the family, including when the font folder is missing
    // or empty. Qt tries the substitutes in the given order.
    QFont::insertSubstitutions(family, {QStringLiteral("Inter"), QStringLiteral("Noto Sans CJK KR"),
                                        QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans")});
}

// Call it before loading QML: the selector acts on URLs as the engine resolves them, so files
// loaded earlier keep their unselected variant. A null engine is ignored, and a repeated call
// finds the selector among the engine's direct children and does nothing.
void AppTheme::installStyleFiles(QQmlEngine *engine)
{
    // One selector per engine: a second would replace the first one's URL interceptor.
    if (!engine || engine->findChild<QQmlFileSelector *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // The style's name is among the selectors Qt Quick Controls add for every file selector.
    new QQmlFileSelector(engine, engine);  // owned by the engine
}

namespace {

// Qt's own file and folder dialogs shown for `dialog` (and any other already shown), each with
// the list of its folder.
QList<std::pair<QObject *, QQuickItem *>> shownDialogs(QObject *dialog)
{
    QList<std::pair<QObject *, QQuickItem *>> dialogs;
    // The content item is read as a generic property and its type checked by class name, because
    // these dialog classes are not public API. A popup whose content is absent or is not a list
    // view is left out.
    for (QObject *popup : qtDialogsOf(dialog)) {
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        if (list && list->inherits("QQuickListView"))
            dialogs.append({popup, list});
    }
    return dialogs;
}

} // namespace

void AppTheme::fitDialogFilter(QObject *dialog)
{
    for (const auto &[popup, list] : shownDialogs(dialog)) {
        // Folder dialogs are skipped; the adjustments below concern the name filter of file
        // dialogs.
        if (!popup->inherits("QQuickFileDialogImpl"))
            continue;
        // The list's model is the folder model that applies the filter's globs.
        auto *model = list->property("model").value<QObject *>();
        // With case ignored, a glob such as *.mp4 also lists CLIP.MP4.
        if (model && model->inherits("QQuickFolderListModel"))
            model->setProperty("caseSensitive", false);
        // The filter box takes what the dialog's buttons leave of its width; at Qt's 600 px a
        // video filter in Japanese is cut. The dialog stays centred in the window (Qt anchors it).
        auto *overlay = popup->property("parent").value<QQuickItem *>();
        if (!overlay)
            continue;
        constexpr qreal kWidth = 760;
        constexpr qreal kMargin = 48;
        // Aims for 760 px with 48 px free on both sides, but never goes below the dialog's
        // implicit width. With an implicit width of 600, a 1280 px overlay gives min(760, 1184) =
        // 760, one of 700 px gives 604, and one of 640 px gives max(600, 544) = 600. Starting from
        // the implicit rather than the current width keeps repeated calls from building on an
        // earlier result.
        const qreal width = std::max(popup->property("implicitWidth").toReal(), std::min(kWidth, overlay->width() - 2 * kMargin));
        popup->setProperty("width", width);
    }
}

// Gives the selected rows the dark accent. It covers folder dialogs as well as file dialogs, and
// has to run once they are shown, as shownDialogs() finds nothing to colour before that.
void AppTheme::shadeDialogSelection(QObject *dialog)
{
    const QColor shade = AppColors::darkAccent();
    for (const auto &shown : shownDialogs(dialog)) {
        QQuickItem *list = shown.second;
        // Written through the list's own QML context, where the style's attached type is
        // imported; the rows take it from the list.
        QQmlProperty accent(list, u"Universal.accent"_s, qmlContext(list));
        // The property does not resolve when the list's context lacks the Universal import, for
        // example under another style; the list then keeps its own colours.
        if (accent.isValid())
            accent.write(shade);
    }
}

} // namespace zorv
