/*
 * Checks the theme's fixed values and the small helpers around it: text styles, colour tables, the
 * inner ripple radius, resize position names and relative dates. Most tests come in pairs, where a
 * function ending in _data fills a table and its namesake runs once per row. Nearly all of them
 * compare plain values from static getters and free functions. The last one loads a QML scene,
 * clicks it and reads properties back. Relative dates depend on the process time zone, which is
 * set once before the first test and shared by all of them.
 */
#include "screenshot.h"
#include "ui/app_colors.h"
#include "ui/app_theme.h"
#include "ui/app_typography.h"
#include "ui/relative_date.h"
#include "ui/resize_position.h"
#include "ui/rounded_ink.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace zorv;

// Qt Test runs the private slots as tests, except for initTestCase, which runs first, and the
// _data functions, which feed their namesakes. The helper local() stays outside the slots section,
// so it is not taken for a test.
class TstTheme : public QObject
{
    Q_OBJECT

    static QDateTime local(int y, int m, int d, int h = 12, int min = 0)
    {
        // The result is a wall-clock time in the process zone, so it means Berlin time only after
        // initTestCase has run. Rows that care only about the date leave out the time and get
        // noon, well away from midnight.
        return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
    }

private slots:
    void initTestCase()
    {
        // Relative dates count local calendar days; pin a zone that has daylight-saving changes.
        qputenv("TZ", "Europe/Berlin");
        // The C library may keep the zone it read earlier. tzset() makes it read TZ again, so the
        // variable has to be set before this call.
        tzset();
    }

    void textStyles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QRgb>("color");
        // QRgb values are laid out as 0xAARRGGBB, so the leading FF in each means fully opaque.
        // QCOMPARE on rgba() therefore checks the alpha as well as the grey.
        const QRgb tertiary = 0xFF848484, secondary = 0xFFBBBBBB, primary = 0xFFFDFDFD;
        // In the small sizes the colour follows the weight: Regular is tertiary, Medium and
        // SemiBold are secondary. The row tag uses printf formatting (%d), while the style name
        // uses QString's %1. Both give the same name, for example text14Medium.
        for (int size : {11, 12, 13, 14, 15, 16}) {
            QTest::addRow("text%dRegular", size) << QStringLiteral("text%1Regular").arg(size) << size << 400 << tertiary;
            QTest::addRow("text%dMedium", size) << QStringLiteral("text%1Medium").arg(size) << size << 500 << secondary;
            QTest::addRow("text%dSemiBold", size) << QStringLiteral("text%1SemiBold").arg(size) << size << 600 << secondary;
        }
        QTest::addRow("text18Medium") << QStringLiteral("text18Medium") << 18 << 500 << primary;
        QTest::addRow("text18SemiBold") << QStringLiteral("text18SemiBold") << 18 << 600 << primary;
        // From size 18 up the colour no longer depends on the weight. This Regular style takes the
        // primary colour, where the Regular styles of size 11 to 16 take the tertiary one.
        QTest::addRow("text20Regular is light") << QStringLiteral("text20Regular") << 20 << 400 << primary;
        QTest::addRow("text20Medium") << QStringLiteral("text20Medium") << 20 << 500 << primary;
        QTest::addRow("text20SemiBold") << QStringLiteral("text20SemiBold") << 20 << 600 << primary;
        // With these seven the table reaches 30 rows: 6 sizes times 3 weights is 18, then 5 for
        // sizes 18 and 20, then 7 here. exactlyThirtyStylesAndNoOthers expects the same number, so
        // a new style needs a row here and a new count there.
        for (int size : {24, 28, 32, 40, 44, 52, 72})
            QTest::addRow("text%dSemiBold", size) << QStringLiteral("text%1SemiBold").arg(size) << size << 600 << primary;
    }

    void textStyles()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(int, weight);
        QFETCH(QRgb, color);
        // Asked first so that a missing name fails here, and not as a puzzling mismatch in one of
        // the values below.
        QVERIFY(AppTypography::hasStyle(name));
        const TextStyle style = AppTypography::style(name);
        QCOMPARE(style.family, QStringLiteral("Pretendard"));
        QCOMPARE(style.pixelSize, size);
        QCOMPARE(style.weight, weight);
        QCOMPARE(style.color.rgba(), color);
        QCOMPARE(style.letterSpacing, -0.5);
        QCOMPARE(style.lineHeight, 1.4);
        QCOMPARE(style.font().pixelSize(), size);
        // QCOMPARE needs both sides to have the same type, hence the cast of the font's weight to
        // int.
        QCOMPARE(int(style.font().weight()), weight);

        // The same value through the QML singleton's property.
        AppTypography typography;
        // The property is looked up by its name at run time. A missing property gives an invalid
        // QVariant, whose value is a default TextStyle, so a style that was never exposed to QML
        // fails this comparison.
        QCOMPARE(typography.property(name.toLatin1()).value<TextStyle>(), style);
    }

    void exactlyThirtyStylesAndNoOthers()
    {
        QCOMPARE(AppTypography::styleNames().size(), 30);
        // removeDuplicates() returns how many entries it dropped, so 0 means that no name occurs
        // twice. Together with the size check this makes 30 different names.
        QCOMPARE(AppTypography::styleNames().removeDuplicates(), 0);
        // Size 18 has no Regular and size 24 only SemiBold. Both names follow the usual pattern,
        // so this catches a lookup that builds a style from the parts of a name without checking
        // that it exists.
        QVERIFY(!AppTypography::hasStyle(QStringLiteral("text18Regular")));
        QVERIFY(!AppTypography::hasStyle(QStringLiteral("text24Medium")));
    }

    void stylesAreSharedAndCopiesLeaveThemAlone()
    {
        // Compares addresses, not values: two calls must return a reference to the same object.
        QCOMPARE(&AppTypography::text14Medium(), &AppTypography::text14Medium());
        const TextStyle red = AppTypography::text14Medium().withColor(Qt::red);
        QCOMPARE(red.color, QColor(Qt::red));
        QCOMPARE(red.pixelSize, 14);
        // Reads the shared style again after withColor() to show that the call changed a copy. If
        // it wrote to the shared object, each later user of text14Medium would turn red.
        QCOMPARE(AppTypography::text14Medium().color.rgba(), 0xFFBBBBBBu);
    }

    void textThemeSlots_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("style");
        // Each pair is a slot name and the style it must hold. Headline, body and label keep one
        // size and vary the weight, while display and title stay SemiBold and vary the size. The
        // slot names give no order of size: titleLarge is 32 px, but headlineLarge only 20.
        const char *rows[][2] = {
            {"displayLarge", "text72SemiBold"}, {"displayMedium", "text52SemiBold"}, {"displaySmall", "text44SemiBold"},
            {"headlineLarge", "text20SemiBold"}, {"headlineMedium", "text20Medium"}, {"headlineSmall", "text20Regular"},
            {"titleLarge", "text32SemiBold"}, {"titleMedium", "text28SemiBold"}, {"titleSmall", "text24SemiBold"},
            {"bodyLarge", "text16SemiBold"}, {"bodyMedium", "text16Medium"}, {"bodySmall", "text16Regular"},
            {"labelLarge", "text14SemiBold"}, {"labelMedium", "text14Medium"}, {"labelSmall", "text14Regular"},
        };
        for (const auto &row : rows)
            QTest::addRow("%s", row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
    }

    void textThemeSlots()
    {
        QFETCH(QString, slot);
        QFETCH(QString, style);
        const TextTheme theme = AppTypography::getTextTheme();
        // indexOfProperty() gives -1 for an unknown slot, and property(-1) gives an invalid
        // QMetaProperty. The isValid() check below thus turns a renamed or missing slot into a
        // clear failure.
        const QMetaProperty property = TextTheme::staticMetaObject.property(
            TextTheme::staticMetaObject.indexOfProperty(slot.toLatin1()));
        QVERIFY(property.isValid());
        // TextTheme is read as a gadget, a value type with properties but no QObject base, so the
        // read takes a pointer to the value itself.
        QCOMPARE(property.readOnGadget(&theme).value<TextStyle>(), AppTypography::style(style));
    }

    void textThemeSpotChecks()
    {
        // Uses literal numbers where textThemeSlots compares with AppTypography::style(). A
        // mistake that changed the style and the slot alike would pass there but fail here.
        const TextTheme theme = AppTypography::getTextTheme();
        QCOMPARE(theme.labelMedium.pixelSize, 14);
        QCOMPARE(theme.labelMedium.weight, 500);
        QCOMPARE(theme.labelMedium.color.rgba(), 0xFFBBBBBBu);
        QCOMPARE(theme.titleLarge.pixelSize, 32);
        QCOMPARE(theme.titleLarge.weight, 600);
        QCOMPARE(theme.titleLarge.color.rgba(), 0xFFFDFDFDu);
    }

    void materialTheme()
    {
        const MaterialTheme theme = AppTheme::getMaterialTheme();
        QVERIFY(theme.dark);
        QCOMPARE(theme.primary.rgba(), 0xFF0F8F65u);
        QCOMPARE(theme.secondary.rgba(), 0xFF07533Au);
        QCOMPARE(theme.error.rgba(), 0xFFFF3B30u);
        QCOMPARE(theme.surface.rgba(), 0xFF1D1D1Du);
        QCOMPARE(theme.scaffoldBackground.rgba(), 0xFF161616u);
        QCOMPARE(theme.appBarElevation, 0.0);
        QCOMPARE(theme.textTheme.titleSmall.color.rgba(), 0xFFFDFDFDu);
        QCOMPARE(theme.textTheme.bodyMedium.color.rgba(), 0xFFBBBBBBu);
        QCOMPARE(theme.textTheme.bodySmall.color.rgba(), 0xFF848484u);
        QCOMPARE(theme.textTheme.labelSmall.color.rgba(), 0xFF848484u);
        // The dialog title is 18 px at weight 700. None of the named styles has that weight, so
        // the title cannot be one of them unchanged.
        QCOMPARE(theme.dialogTitle.pixelSize, 18);
        QCOMPARE(theme.dialogTitle.weight, 700);
        QCOMPARE(theme.dialogContent.pixelSize, 14);
        QCOMPARE(theme.dialogContent.color.rgba(), 0xFFBBBBBBu);
    }

    void windowsTheme()
    {
        const WindowsTheme theme = AppTheme::getWindowsTheme();
        QVERIFY(theme.dark);
        QCOMPARE(theme.accent.normal, theme.accent.light);
        QCOMPARE(theme.accent.darkest.rgba(), 0xFF063626u);
        QCOMPARE(theme.accent.lighter.rgba(), 0xFF10B47Eu);
        QCOMPARE(theme.accent.lightest.rgba(), 0xFF36D39Fu);
        QCOMPARE(theme.inactiveColor.rgba(), 0xFF363636u);
        QCOMPARE(theme.shadowColor.alpha(), 128);
        QCOMPARE(theme.resources.size(), 79);
        // The list may hold a name twice, but a map keeps one entry per key. Equal sizes therefore
        // prove the names unique, and a new resource means raising both numbers.
        QCOMPARE(theme.resourceMap().size(), 79);  // no name twice
        QCOMPARE(theme.resource(QStringLiteral("textFillColorPrimary")).rgba(), 0xFFFDFDFDu);
        QCOMPARE(theme.resource(QStringLiteral("textFillColorSecondary")).rgba(), 0xFFBBBBBBu);
        QCOMPARE(theme.resource(QStringLiteral("textFillColorTertiary")).rgba(), 0xFF848484u);
        QCOMPARE(theme.resource(QStringLiteral("accentFillColorDefault")).rgba(), 0xFF0F8F65u);
        QCOMPARE(theme.resource(QStringLiteral("systemFillColorSuccess")).rgba(), 0xFF6CCB5Fu);
        QCOMPARE(theme.resource(QStringLiteral("systemFillColorCautionBackground")).rgba(), 0xFF433519u);
        QCOMPARE(theme.resource(QStringLiteral("systemFillColorCriticalBackground")).rgba(), 0xFF442726u);
        // An unknown name yields an invalid QColor and not some default colour, so callers can
        // tell a miss from a real entry.
        QVERIFY(!theme.resource(QStringLiteral("noSuchEntry")).isValid());
    }

    void dimmedOverlayIsBlackAtSeventyPercent()
    {
        const QColor dim = AppColors::getDimmed100WithOpacity();
        // rgb() reports the colour as opaque whatever its real alpha is, so the mask removes the
        // top byte and leaves red, green and blue.
        QCOMPARE(dim.rgb() & 0xFFFFFF, 0u);
        // 0.7 * 255 is 178.5, which qRound takes up to 179.
        QCOMPARE(dim.alpha(), qRound(0.7 * 255));
    }

    void rippleRadius_data()
    {
        // Enums travel through the table as plain ints, so the enum types need no metatype
        // registration. rippleRadius() casts them back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("align");
        QTest::addColumn<qreal>("expected");
        using K = InkBorder::Kind;
        using A = InkBorder::StrokeAlign;
        QTest::addRow("no border") << int(K::None) << 0.0 << int(A::Inside) << 8.0;
        QTest::addRow("1 px inside") << int(K::Plain) << 1.0 << int(A::Inside) << 7.0;
        QTest::addRow("10 px inside is clamped to 0") << int(K::Plain) << 10.0 << int(A::Inside) << 0.0;
        // A centred stroke lies half inside the box, so 2 px takes 1 px off the radius: 8 - 1 = 7.
        // An inside stroke takes its full width and an outside one nothing.
        QTest::addRow("2 px centred counts half") << int(K::Plain) << 2.0 << int(A::Center) << 7.0;
        QTest::addRow("3 px outside counts nothing") << int(K::Plain) << 3.0 << int(A::Outside) << 8.0;
        // For a gradient the alignment plays no part. Even with Outside the full 3 px count,
        // giving 8 - 3 = 5.
        QTest::addRow("gradient counts its width") << int(K::Gradient) << 3.0 << int(A::Outside) << 5.0;
        QTest::addRow("gradient wider than the radius") << int(K::Gradient) << 12.0 << int(A::Inside) << 0.0;
    }

    void rippleRadius()
    {
        QFETCH(int, kind);
        QFETCH(qreal, width);
        QFETCH(int, align);
        QFETCH(qreal, expected);
        const InkBorder border{InkBorder::Kind(kind), width, InkBorder::StrokeAlign(align)};
        QCOMPARE(inkInnerRadius(8, border), expected);
        // The QML form takes the same border.
        const int qmlAlign = align == int(InkBorder::StrokeAlign::Center) ? RoundedInk::Center
                             : align == int(InkBorder::StrokeAlign::Outside) ? RoundedInk::Outside
                                                                             : RoundedInk::Inside;
        // This form has no border kind, only a width and a gradient flag. "No border" is therefore
        // passed as width 0, and both forms must agree on every row.
        QCOMPARE(RoundedInk::innerRadius(8, kind == int(InkBorder::Kind::None) ? 0 : width, qmlAlign,
                                         kind == int(InkBorder::Kind::Gradient)),
                 expected);
    }

    void resizePositionText()
    {
        QCOMPARE(ResizePosition::toString(ResizePosition::Before), QStringLiteral("ResizePosition.before"));
        QCOMPARE(ResizePosition::toString(ResizePosition::After), QStringLiteral("ResizePosition.after"));
    }

    void relativeDate_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QString us = QStringLiteral("en_US");
        QTest::addRow("earlier today") << local(2024, 5, 10, 8) << local(2024, 5, 10, 20) << us << "today";
        // The date is 22 hours ahead of now but on the same calendar day, so it still reads
        // "today". Only the day counts, not which of the two comes first.
        QTest::addRow("later today than now") << local(2024, 5, 10, 23) << local(2024, 5, 10, 1) << us << "today";
        // These two rows show that elapsed time is not used: two minutes across midnight is
        // "yesterday", and so is nearly 48 hours in the row below.
        QTest::addRow("yesterday just before midnight") << local(2024, 5, 9, 23, 59) << local(2024, 5, 10, 0, 1) << us
                                                        << "yesterday";
        QTest::addRow("yesterday just after midnight") << local(2024, 5, 9, 0, 0) << local(2024, 5, 10, 23, 59) << us
                                                       << "yesterday";
        QTest::addRow("across the new year") << local(2023, 12, 31, 22) << local(2024, 1, 1, 9) << us << "yesterday";
        QTest::addRow("two days ago") << local(2024, 1, 3, 23, 59) << local(2024, 1, 5, 0, 1) << us << "Jan 3, 2024";
        QTest::addRow("tomorrow") << local(2024, 1, 6, 9) << local(2024, 1, 5, 9) << us << "Jan 6, 2024";
        QTest::addRow("british order") << local(2023, 11, 2) << local(2024, 1, 5) << "en_GB" << "2 Nov 2023";
        QTest::addRow("korean") << local(2024, 1, 5) << local(2024, 3, 1) << "ko_KR"
                                << QStringLiteral("2024\uB144 1\uC6D4 5\uC77C");
        QTest::addRow("japanese") << local(2024, 1, 5) << local(2024, 3, 1) << "ja_JP"
                                  << QStringLiteral("2024\u5E741\u67085\u65E5");
        // 31 March 2024 has 23 hours in Berlin; 27 October 2024 has 25.
        QTest::addRow("the short day was yesterday") << local(2024, 3, 31, 10) << local(2024, 4, 1, 9) << us
                                                     << "yesterday";
        // The dates are 24 hours 55 minutes apart, because 27 October has an extra hour, yet they
        // are neighbouring days. In the row below only 24 and a half hours pass, but they touch
        // three dates, so the full date is shown.
        QTest::addRow("long day before") << local(2024, 10, 27, 0, 10) << local(2024, 10, 28, 0, 5) << us
                                         << "yesterday";
        QTest::addRow("two days over a short day") << local(2024, 3, 30, 23) << local(2024, 4, 1, 0, 30) << us
                                                   << "Mar 30, 2024";
        // 22:30 UTC on 9 May is 00:30 on 10 May in Berlin summer time, the same local day as now.
        // Comparing the dates without converting would give "yesterday".
        QTest::addRow("utc input counts in local days") << QDateTime(QDate(2024, 5, 9), QTime(22, 30), Qt::UTC)
                                                        << local(2024, 5, 10, 9) << us << "today";
    }

    void relativeDate()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, now);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // Without Berlin's zone data, the rows whose tag contains "day" are skipped. The tag text
        // thus has an effect: a new row that relies on the zone needs "day" in its name.
        if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")) && QByteArray(QTest::currentDataTag()).contains("day"))
            QSKIP("no time-zone data on this machine");
        QCOMPARE(formatRelativeDate(date, now, locale, QStringLiteral("today"), QStringLiteral("yesterday")), expected);
    }

    void inkButtonRunsItsTapAndClipsItsRipple()
    {
        test::ScreenHarness screen(QSize(320, 200));
        QVERIFY2(screen.loadText(R"(
import QtQuick
import Zorv.Studio
Item {
    property int taps: 0
    RoundedInkButton {
        objectName: "plain"
        x: 20; y: 20; width: 120; height: 40
        color: AppColors.surface
        onTapped: parent.taps++
        AppText { text: "Open"; textStyle: AppTypography.text14Medium }
    }
    RoundedInkButton {
        objectName: "bordered"
        x: 20; y: 100
        inset: 10
        borderWidth: 1; borderColor: AppColors.divider
        AppText { objectName: "label"; text: "Sized by content" }
    }
}
)"),
                 qPrintable(screen.errors()));
        QQuickItem *plain = screen.find(QStringLiteral("plain"));
        QQuickItem *bordered = screen.find(QStringLiteral("bordered"));
        QVERIFY(plain && bordered);
        // The plain button has no border and keeps the full radius of 8. The 1 px border of the
        // other one leaves 7, the same figures as in rippleRadius_data.
        QCOMPARE(plain->property("rippleRadius").toReal(), 8.0);
        QCOMPARE(bordered->property("rippleRadius").toReal(), 7.0);

        // (60, 20) is the middle of the 120 by 40 button in its own coordinates. With the button
        // at 20, 20 the click lands at (80, 40) in the scene.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, plain->mapToScene(QPointF(60, 20)).toPoint());
        QCOMPARE(screen.root()->property("taps").toInt(), 1);
        // A click on the margin-free box's outside does nothing.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, QPoint(300, 10));
        QCOMPARE(screen.root()->property("taps").toInt(), 1);

        // Without a size the box wraps its content and the inset.
        QQuickItem *label = screen.find(QStringLiteral("label"));
        // The inset of 10 counts on both sides, hence 20. The 1 px border adds nothing to the
        // width.
        QCOMPARE(bordered->width(), label->implicitWidth() + 20);
        QCOMPARE(label->x(), 0.0);
    }
};

// Generates main() with an application object and runs the class. The test class is declared in a
// .cpp file, so the moc output has to be included below it.
QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
