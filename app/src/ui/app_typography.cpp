/*
 * Turns a size and weight pair into a complete text style and hands the named styles out as
 * shared, read-only instances. A named getter passes its pair to a cache, which on the first
 * request builds the style through the studio factory, colour rule included, and afterwards
 * returns the same object. Lookup by name goes through a table that pairs names with those
 * getters, so a style found by name equals the one its getter returns. The text theme is assembled
 * from the same instances, copied slot by slot.
 */
#include "ui/app_typography.h"

#include "ui/app_colors.h"

#include <QFont>

#include <map>
#include <utility>

namespace zorv {

// Size and weight are the only inputs; family, spacing and line height are the same for every
// style built here, and the colour follows from the two inputs through ruleColor(). For example,
// studio(14, 500) comes out in AppColors::textSecondary().
TextStyle TextStyle::studio(int pixelSize, int weight)
{
    TextStyle style;
    style.family = QStringLiteral("Pretendard");
    style.pixelSize = pixelSize;
    style.weight = weight;
    style.color = ruleColor(pixelSize, weight);
    style.letterSpacing = -0.5;
    style.lineHeight = 1.4;
    return style;
}

// Size is tested before weight, so weight matters only below 18 px. 20 px at weight 400 gives
// textPrimary, 16 px at 400 gives textTertiary, and 16 px at 500 or 600 gives textSecondary.
// Swapping the two tests would turn text20Regular tertiary.
QColor TextStyle::ruleColor(int pixelSize, int weight)
{
    if (pixelSize >= 18)
        return AppColors::textPrimary();
    return weight <= kRegular ? AppColors::textTertiary() : AppColors::textSecondary();
}

// Carries over family, size, weight and letter spacing only. QFont has no place for colour or line
// height, so whoever draws with this font must apply those two separately.
QFont TextStyle::font() const
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    // AbsoluteSpacing adds the value in pixels, not as a percentage: the studio's -0.5 tightens
    // every letter by half a pixel, at 11 px just as at 72 px.
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

// The with... methods work on a copy because the named styles are shared by const reference; a
// variation made for one place leaves the others as they were.
TextStyle TextStyle::withColor(const QColor &newColor) const
{
    TextStyle copy = *this;
    copy.color = newColor;
    return copy;
}

// The colour stays as it was and ruleColor() is not applied again: text14Regular() changed to
// weight 600 keeps its tertiary colour, whereas text14SemiBold() is secondary.
TextStyle TextStyle::withWeight(int newWeight) const
{
    TextStyle copy = *this;
    copy.weight = newWeight;
    return copy;
}

// As with the weight, the colour is kept even when the new size crosses the 18 px limit of
// ruleColor().
TextStyle TextStyle::withPixelSize(int newPixelSize) const
{
    TextStyle copy = *this;
    copy.pixelSize = newPixelSize;
    return copy;
}

namespace {

// The shared instance of one style; created on first use, never destroyed.
const TextStyle &shared(int pixelSize, int weight)
{
    // The map is left allocated on purpose: callers hold references into it, and these stay valid
    // even while other static objects are being destroyed at exit. A std::map also keeps its
    // elements in place when more are added, which a container that moves its elements on growth
    // would not.
    static auto *styles = new std::map<std::pair<int, int>, TextStyle>;
    const auto key = std::make_pair(pixelSize, weight);
    auto it = styles->find(key);
    if (it == styles->end())
        it = styles->emplace(key, TextStyle::studio(pixelSize, weight)).first;
    return it->second;
}

using StyleGetter = const TextStyle &(*)();

// Holds getters rather than styles, so building the table creates no style. The row order is the
// order styleNames() reports. A getter without a row here still works when called directly, but
// style() falls back for its name and hasStyle() denies it.
const std::vector<std::pair<const char *, StyleGetter>> &styleTable()
{
    static const std::vector<std::pair<const char *, StyleGetter>> table{
        {"text11Regular", &AppTypography::text11Regular},
        {"text11Medium", &AppTypography::text11Medium},
        {"text11SemiBold", &AppTypography::text11SemiBold},
        {"text12Regular", &AppTypography::text12Regular},
        {"text12Medium", &AppTypography::text12Medium},
        {"text12SemiBold", &AppTypography::text12SemiBold},
        {"text13Regular", &AppTypography::text13Regular},
        {"text13Medium", &AppTypography::text13Medium},
        {"text13SemiBold", &AppTypography::text13SemiBold},
        {"text14Regular", &AppTypography::text14Regular},
        {"text14Medium", &AppTypography::text14Medium},
        {"text14SemiBold", &AppTypography::text14SemiBold},
        {"text15Regular", &AppTypography::text15Regular},
        {"text15Medium", &AppTypography::text15Medium},
        {"text15SemiBold", &AppTypography::text15SemiBold},
        {"text16Regular", &AppTypography::text16Regular},
        {"text16Medium", &AppTypography::text16Medium},
        {"text16SemiBold", &AppTypography::text16SemiBold},
        {"text18Medium", &AppTypography::text18Medium},
        {"text18SemiBold", &AppTypography::text18SemiBold},
        {"text20Regular", &AppTypography::text20Regular},
        {"text20Medium", &AppTypography::text20Medium},
        {"text20SemiBold", &AppTypography::text20SemiBold},
        {"text24SemiBold", &AppTypography::text24SemiBold},
        {"text28SemiBold", &AppTypography::text28SemiBold},
        {"text32SemiBold", &AppTypography::text32SemiBold},
        {"text40SemiBold", &AppTypography::text40SemiBold},
        {"text44SemiBold", &AppTypography::text44SemiBold},
        {"text52SemiBold", &AppTypography::text52SemiBold},
        {"text72SemiBold", &AppTypography::text72SemiBold},

    };
    return table;
}

} // namespace

// The name and the arguments of each getter must agree, as nothing checks one against the other.
// The pair is the cache key, so two getters given the same pair would return the same object.
const TextStyle &AppTypography::text11Regular() { return shared(11, TextStyle::kRegular); }
const TextStyle &AppTypography::text11Medium() { return shared(11, TextStyle::kMedium); }
const TextStyle &AppTypography::text11SemiBold() { return shared(11, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text12Regular() { return shared(12, TextStyle::kRegular); }
const TextStyle &AppTypography::text12Medium() { return shared(12, TextStyle::kMedium); }
const TextStyle &AppTypography::text12SemiBold() { return shared(12, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text13Regular() { return shared(13, TextStyle::kRegular); }
const TextStyle &AppTypography::text13Medium() { return shared(13, TextStyle::kMedium); }
const TextStyle &AppTypography::text13SemiBold() { return shared(13, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text14Regular() { return shared(14, TextStyle::kRegular); }
const TextStyle &AppTypography::text14Medium() { return shared(14, TextStyle::kMedium); }
const TextStyle &AppTypography::text14SemiBold() { return shared(14, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text15Regular() { return shared(15, TextStyle::kRegular); }
const TextStyle &AppTypography::text15Medium() { return shared(15, TextStyle::kMedium); }
const TextStyle &AppTypography::text15SemiBold() { return shared(15, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text16Regular() { return shared(16, TextStyle::kRegular); }
const TextStyle &AppTypography::text16Medium() { return shared(16, TextStyle::kMedium); }
const TextStyle &AppTypography::text16SemiBold() { return shared(16, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text18Medium() { return shared(18, TextStyle::kMedium); }
const TextStyle &AppTypography::text18SemiBold() { return shared(18, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text20Regular() { return shared(20, TextStyle::kRegular); }
const TextStyle &AppTypography::text20Medium() { return shared(20, TextStyle::kMedium); }
const TextStyle &AppTypography::text20SemiBold() { return shared(20, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text24SemiBold() { return shared(24, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text28SemiBold() { return shared(28, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text32SemiBold() { return shared(32, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text40SemiBold() { return shared(40, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text44SemiBold() { return shared(44, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text52SemiBold() { return shared(52, TextStyle::kSemiBold); }
const TextStyle &AppTypography::text72SemiBold() { return shared(72, TextStyle::kSemiBold); }

// Each assignment copies a shared style, so changing the returned theme affects neither the named
// styles nor a theme returned earlier.
TextTheme AppTypography::getTextTheme()
{
    TextTheme theme;
    theme.displayLarge = text72SemiBold();
    theme.displayMedium = text52SemiBold();
    theme.displaySmall = text44SemiBold();
    theme.headlineLarge = text20SemiBold();
    theme.headlineMedium = text20Medium();
    theme.headlineSmall = text20Regular();
    theme.titleLarge = text32SemiBold();
    theme.titleMedium = text28SemiBold();
    theme.titleSmall = text24SemiBold();
    theme.bodyLarge = text16SemiBold();
    theme.bodyMedium = text16Medium();
    theme.bodySmall = text16Regular();
    theme.labelLarge = text14SemiBold();
    theme.labelMedium = text14Medium();
    theme.labelSmall = text14Regular();
    return theme;
}

// Compares row by row, with case counting, and returns a copy. Only listed combinations match:
// "text18Regular" has no row and so gives the 14 px regular style. The fallback gives no sign of
// itself; use hasStyle() first where the difference matters.
TextStyle AppTypography::style(const QString &name)
{
    for (const auto &[styleName, getter] : styleTable()) {
        if (name == QLatin1String(styleName))
            return getter();
    }
    return text14Regular();
}

// Looks at the names alone and calls no getter, so asking does not create the style.
bool AppTypography::hasStyle(const QString &name)
{
    for (const auto &entry : styleTable()) {
        if (name == QLatin1String(entry.first))
            return true;
    }
    return false;
}

QStringList AppTypography::styleNames()
{
    QStringList names;
    for (const auto &entry : styleTable())
        names.append(QLatin1String(entry.first));
    return names;
}

} // namespace zorv
