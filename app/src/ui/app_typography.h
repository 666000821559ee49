/*
 * Declares the named text styles and the set of theme slots filled from them, for both C++ and
 * QML. C++ calls the static getters and receives references to shared styles, while QML reads the
 * same getters as constant properties of a singleton, or asks for a style by name. The theme is a
 * plain value that owns copies of its styles, and MaterialTheme holds one as a member. Adding a
 * named style takes a property and a getter here, plus the getter's definition and a table row in
 * the source file.
 */
#pragma once

#include "ui/text_style.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace zorv {

// The toolkit's fifteen text-theme slots, filled from the studio's styles. Note that the title
// slots are larger than the headline slots: the large title is 32 px.
class TextTheme
{
    // A gadget has a meta-object but no QObject identity, so a theme can be copied freely while
    // QML still reads its slots by name. It has no change signals: to alter a theme that is in
    // use, the whole value has to be replaced.
    Q_GADGET
    QML_VALUE_TYPE(textTheme)
    Q_PROPERTY(zorv::TextStyle displayLarge MEMBER displayLarge FINAL)
    Q_PROPERTY(zorv::TextStyle displayMedium MEMBER displayMedium FINAL)
    Q_PROPERTY(zorv::TextStyle displaySmall MEMBER displaySmall FINAL)
    Q_PROPERTY(zorv::TextStyle headlineLarge MEMBER headlineLarge FINAL)
    Q_PROPERTY(zorv::TextStyle headlineMedium MEMBER headlineMedium FINAL)
    Q_PROPERTY(zorv::TextStyle headlineSmall MEMBER headlineSmall FINAL)
    Q_PROPERTY(zorv::TextStyle titleLarge MEMBER titleLarge FINAL)
    Q_PROPERTY(zorv::TextStyle titleMedium MEMBER titleMedium FINAL)
    Q_PROPERTY(zorv::TextStyle titleSmall MEMBER titleSmall FINAL)
    Q_PROPERTY(zorv::TextStyle bodyLarge MEMBER bodyLarge FINAL)
    Q_PROPERTY(zorv::TextStyle bodyMedium MEMBER bodyMedium FINAL)
    Q_PROPERTY(zorv::TextStyle bodySmall MEMBER bodySmall FINAL)
    Q_PROPERTY(zorv::TextStyle labelLarge MEMBER labelLarge FINAL)
    Q_PROPERTY(zorv::TextStyle labelMedium MEMBER labelMedium FINAL)
    Q_PROPERTY(zorv::TextStyle labelSmall MEMBER labelSmall FINAL)

public:
    // A default-constructed theme has whatever TextStyle itself starts with in every slot; the
    // studio's styles arrive only through AppTypography::getTextTheme(). The display slots receive
    // 72, 52 and 44 px, all SemiBold.
    TextStyle displayLarge;
    TextStyle displayMedium;
    TextStyle displaySmall;
    // These three slots share one size, 20 px, and differ in weight alone: SemiBold, Medium,
    // Regular. The body slots do the same at 16 px and the label slots at 14 px.
    TextStyle headlineLarge;
    TextStyle headlineMedium;
    TextStyle headlineSmall;
    // Here the size changes and the weight does not: 32, 28 and 24 px, all SemiBold.
    TextStyle titleLarge;
    TextStyle titleMedium;
    TextStyle titleSmall;
    // At 16 px the colour rule looks at weight, so the large and medium slots are filled with the
    // secondary text colour and the small one with the tertiary. The label slots follow the same
    // pattern.
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle bodySmall;
    TextStyle labelLarge;
    TextStyle labelMedium;
    TextStyle labelSmall;

    // Two themes are equal when all slots are, which requires TextStyle to be comparable too. The
    // setter that moc generates for a MEMBER property compares old and new values, so
    // MaterialTheme's textTheme property depends on this operator.
    friend bool operator==(const TextTheme &, const TextTheme &) = default;
};

// The thirty named text styles of every screen: "text", the size in logical pixels and the weight
// (Regular 400, Medium 500, SemiBold 600). Each is made on first use and shared for the process;
// QML reads them as `AppTypography.text14Medium` and draws them with `AppText`.
class AppTypography : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zorv::TextStyle text11Regular READ text11Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text11Medium READ text11Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text11SemiBold READ text11SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text12Regular READ text12Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text12Medium READ text12Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text12SemiBold READ text12SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text13Regular READ text13Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text13Medium READ text13Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text13SemiBold READ text13SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text14Regular READ text14Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text14Medium READ text14Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text14SemiBold READ text14SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text15Regular READ text15Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text15Medium READ text15Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text15SemiBold READ text15SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text16Regular READ text16Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text16Medium READ text16Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text16SemiBold READ text16SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text18Medium READ text18Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text18SemiBold READ text18SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text20Regular READ text20Regular CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text20Medium READ text20Medium CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text20SemiBold READ text20SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text24SemiBold READ text24SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text28SemiBold READ text28SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text32SemiBold READ text32SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text40SemiBold READ text40SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text44SemiBold READ text44SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text52SemiBold READ text52SemiBold CONSTANT FINAL)
    Q_PROPERTY(zorv::TextStyle text72SemiBold READ text72SemiBold CONSTANT FINAL)

public:
    // Gives the QML engine a way to create its singleton. The object holds no state of its own,
    // and C++ code needs no instance because the functions are static.
    explicit AppTypography(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // The returned references stay valid for the life of the process, so C++ may keep them. A
    // property read hands QML a copy instead. The properties can be CONSTANT because a shared
    // style does not change once made; a style that varied at run time would need a notify signal,
    // or bindings would keep the old value.
    [[nodiscard]] static const TextStyle &text11Regular();
    [[nodiscard]] static const TextStyle &text11Medium();
    [[nodiscard]] static const TextStyle &text11SemiBold();
    [[nodiscard]] static const TextStyle &text12Regular();
    [[nodiscard]] static const TextStyle &text12Medium();
    [[nodiscard]] static const TextStyle &text12SemiBold();
    [[nodiscard]] static const TextStyle &text13Regular();
    [[nodiscard]] static const TextStyle &text13Medium();
    [[nodiscard]] static const TextStyle &text13SemiBold();
    [[nodiscard]] static const TextStyle &text14Regular();
    [[nodiscard]] static const TextStyle &text14Medium();
    [[nodiscard]] static const TextStyle &text14SemiBold();
    [[nodiscard]] static const TextStyle &text15Regular();
    [[nodiscard]] static const TextStyle &text15Medium();
    [[nodiscard]] static const TextStyle &text15SemiBold();
    [[nodiscard]] static const TextStyle &text16Regular();
    [[nodiscard]] static const TextStyle &text16Medium();
    [[nodiscard]] static const TextStyle &text16SemiBold();
    // From this size up every style takes the primary text colour whatever its weight. There is no
    // Regular at 18 px.
    [[nodiscard]] static const TextStyle &text18Medium();
    [[nodiscard]] static const TextStyle &text18SemiBold();
    [[nodiscard]] static const TextStyle &text20Regular();
    [[nodiscard]] static const TextStyle &text20Medium();
    [[nodiscard]] static const TextStyle &text20SemiBold();
    // From 24 px up SemiBold is the only weight offered; another weight has to be derived with
    // TextStyle::withWeight().
    [[nodiscard]] static const TextStyle &text24SemiBold();
    [[nodiscard]] static const TextStyle &text28SemiBold();
    [[nodiscard]] static const TextStyle &text32SemiBold();
    [[nodiscard]] static const TextStyle &text40SemiBold();
    [[nodiscard]] static const TextStyle &text44SemiBold();
    [[nodiscard]] static const TextStyle &text52SemiBold();
    [[nodiscard]] static const TextStyle &text72SemiBold();

    // A new text theme built from the shared styles.
    [[nodiscard]] Q_INVOKABLE static zorv::TextTheme getTextTheme();
    // The style called `name` ("text14Medium"); an unknown name gives text14Regular.
    [[nodiscard]] Q_INVOKABLE static zorv::TextStyle style(const QString &name);
    // Tells a real text14Regular from the fallback that style() gives for an unknown name. Case
    // counts, as it does there. Neither this nor styleNames() is invokable, so both can be called
    // from C++ only.
    [[nodiscard]] static bool hasStyle(const QString &name);
    // The thirty names in table order.
    [[nodiscard]] static QStringList styleNames();
};

} // namespace zorv

// Has to stand outside the namespace, with the type's full name, because the macro specialises a
// template of Qt's own. It lets a TextTheme travel in a QVariant.
Q_DECLARE_METATYPE(zorv::TextTheme)
