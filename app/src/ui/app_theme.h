#pragma once

#include "ui/app_typography.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>

namespace zorv {

// The accent as a seven-step swatch, darkest to lightest. "normal" and "light" are the same colour.
class AccentSwatch
{
    Q_GADGET
    QML_VALUE_TYPE(accentSwatch)
    Q_PROPERTY(QColor darkest MEMBER darkest FINAL)
    Q_PROPERTY(QColor darker MEMBER darker FINAL)
    Q_PROPERTY(QColor dark MEMBER dark FINAL)
    Q_PROPERTY(QColor normal MEMBER normal FINAL)
    Q_PROPERTY(QColor light MEMBER light FINAL)
    Q_PROPERTY(QColor lighter MEMBER lighter FINAL)
    Q_PROPERTY(QColor lightest MEMBER lightest FINAL)

public:
    QColor darkest, darker, dark, normal, light, lighter, lightest;

    friend bool operator==(const AccentSwatch &, const AccentSwatch &) = default;
};

// The toolkit's base theme: what plain controls and text use. In this build the base controls are
// Qt Quick Controls' Universal style, which takes the brightness, the accent, the background and
// the foreground from here; the remaining values are for our own controls.
class MaterialTheme
{
    Q_GADGET
    QML_VALUE_TYPE(materialTheme)
    Q_PROPERTY(bool dark MEMBER dark FINAL)
    Q_PROPERTY(bool useMaterial3 MEMBER useMaterial3 FINAL)
    Q_PROPERTY(QColor primary MEMBER primary FINAL)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary FINAL)
    Q_PROPERTY(QColor secondary MEMBER secondary FINAL)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary FINAL)
    Q_PROPERTY(QColor error MEMBER error FINAL)
    Q_PROPERTY(QColor onError MEMBER onError FINAL)
    Q_PROPERTY(QColor surface MEMBER surface FINAL)
    Q_PROPERTY(QColor onSurface MEMBER onSurface FINAL)
    Q_PROPERTY(QColor scaffoldBackground MEMBER scaffoldBackground FINAL)
    Q_PROPERTY(QColor appBarBackground MEMBER appBarBackground FINAL)
    Q_PROPERTY(QColor appBarForeground MEMBER appBarForeground FINAL)
    Q_PROPERTY(qreal appBarElevation MEMBER appBarElevation FINAL)
    Q_PROPERTY(QColor textButtonForeground MEMBER textButtonForeground FINAL)
    Q_PROPERTY(QColor elevatedButtonBackground MEMBER elevatedButtonBackground FINAL)
    Q_PROPERTY(QColor elevatedButtonForeground MEMBER elevatedButtonForeground FINAL)
    Q_PROPERTY(QColor outlinedButtonForeground MEMBER outlinedButtonForeground FINAL)
    Q_PROPERTY(QColor outlinedButtonOutline MEMBER outlinedButtonOutline FINAL)
    Q_PROPERTY(zorv::TextTheme textTheme MEMBER textTheme FINAL)
    Q_PROPERTY(QColor icon MEMBER icon FINAL)
    Q_PROPERTY(QColor dividerColor MEMBER dividerColor FINAL)
    Q_PROPERTY(QColor progressIndicator MEMBER progressIndicator FINAL)
    Q_PROPERTY(QColor dialogBackground MEMBER dialogBackground FINAL)
    Q_PROPERTY(zorv::TextStyle dialogTitle MEMBER dialogTitle FINAL)
    Q_PROPERTY(zorv::TextStyle dialogContent MEMBER dialogContent FINAL)

public:
    bool dark = true;
    bool useMaterial3 = true;
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface;
    QColor scaffoldBackground, appBarBackground, appBarForeground;
    qreal appBarElevation = 0;
    QColor textButtonForeground, elevatedButtonBackground, elevatedButtonForeground;
    QColor outlinedButtonForeground, outlinedButtonOutline;
    // Colours only: the slots keep the toolkit's sizes, so these carry no family or size.
    TextTheme textTheme;
    QColor icon, dividerColor, progressIndicator;
    QColor dialogBackground;
    TextStyle dialogTitle, dialogContent;
};

// The desktop control set's theme: dialogs, buttons, menus, info bars and every other desktop
// control. Universal's dark theme stands in for the control set; `resources` is the control set's
// dark resource dictionary (79 colours by name) for controls we draw ourselves.
class WindowsTheme
{
    Q_GADGET
    QML_VALUE_TYPE(windowsTheme)
    Q_PROPERTY(bool dark MEMBER dark FINAL)
    Q_PROPERTY(zorv::AccentSwatch accent MEMBER accent FINAL)
    Q_PROPERTY(QColor scaffoldBackground MEMBER scaffoldBackground FINAL)
    Q_PROPERTY(QColor windowBackground MEMBER windowBackground FINAL)
    Q_PROPERTY(QColor activeColor MEMBER activeColor FINAL)
    Q_PROPERTY(QColor inactiveColor MEMBER inactiveColor FINAL)
    Q_PROPERTY(QColor cardColor MEMBER cardColor FINAL)
    Q_PROPERTY(QColor shadowColor MEMBER shadowColor FINAL)
    Q_PROPERTY(QVariantMap resources READ resourceMap FINAL)

public:
    bool dark = true;
    AccentSwatch accent;
    QColor scaffoldBackground, windowBackground, activeColor, inactiveColor, cardColor, shadowColor;
    QList<std::pair<QString, QColor>> resources;  // in dictionary order

    [[nodiscard]] QColor resource(const QString &name) const;
    [[nodiscard]] QVariantMap resourceMap() const;
};

// Builds the two themes the root view applies. Both are new values on every call.
class AppTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zorv::MaterialTheme material READ getMaterialTheme CONSTANT FINAL)
    Q_PROPERTY(zorv::WindowsTheme windows READ getWindowsTheme CONSTANT FINAL)

public:
    explicit AppTheme(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    [[nodiscard]] Q_INVOKABLE static zorv::MaterialTheme getMaterialTheme();
    [[nodiscard]] Q_INVOKABLE static zorv::WindowsTheme getWindowsTheme();

    // Makes "Pretendard" resolve on this machine: font files shipped under ":/assets/fonts" are
    // registered; otherwise the family falls back to Inter (its Latin design) and Noto Sans CJK
    // (its Korean and Japanese design), then the system's sans serif. Call once per process.
    static void installFonts();

    // Lets `engine` load the control style's own variants of Qt's QML files. Qt Quick's non-native
    // file and folder dialogs (used where the platform has no dialog of its own, as on a bare X
    // session) ship a Universal look chosen by file selector; a QQuickView, unlike
    // QQmlApplicationEngine, sets up no file selector, and without one those dialogs fall back to
    // their plain palette-driven look: light panels and a white path bar under the Universal
    // theme's light text. Call once per engine, before the first dialog opens; again is harmless.
    static void installStyleFiles(QQmlEngine *engine);

    // Shades the selection in the lists of Qt's own file and folder dialogs (the one shown for
    // `dialog`, a StudioFileDialog or StudioFolderDialog, and any other already shown) with the
    // accent's dark shade. Qt's rows draw the selection in the accent at 60 % opacity and a
    // folder's date line in the theme's dimmed foreground, which over the studio's accent reads
    // at only 3.8:1; over the dark shade it reads at 5.4:1. Only those lists take the shade: the
    // dialogs' other accents and the rest of the studio keep theirs. Call once the dialog is
    // visible; a native dialog of the platform is left alone.
    Q_INVOKABLE static void shadeDialogSelection(QObject *dialog);

    // Fits the name filter of Qt's own file dialog shown for `dialog`: its list matches the
    // filter's patterns in any case, as "*.mp4" takes "CLIP.MP4" (cameras and phones name their
    // files in capitals, and a filter listing each extension twice does not fit), and the dialog
    // is widened (up to 760 px, within the window) so its filter box shows the whole filter.
    // Call once the dialog is visible; a native dialog of the platform is left alone.
    Q_INVOKABLE static void fitDialogFilter(QObject *dialog);
};

} // namespace zorv

Q_DECLARE_METATYPE(zorv::AccentSwatch)
Q_DECLARE_METATYPE(zorv::MaterialTheme)
Q_DECLARE_METATYPE(zorv::WindowsTheme)
