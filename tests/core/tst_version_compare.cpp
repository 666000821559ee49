// Dotted-version comparison as the engine check and the update check use it.
#include "core/version_compare.h"

#include <QTest>

using namespace zorv;

class TstVersionCompare : public QObject
{
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Results that can occur are -1, 0 and 1, so 9 can't be mistaken for an ordering.
        QTest::addColumn<int>("expected");  // 9: not comparable
        QTest::addRow("missing parts count as 0") << "1.2" << "1.2.0" << 0;
        QTest::addRow("last part larger") << "1.2.0.3" << "1.2.0.2" << 1;
        QTest::addRow("numeric, not textual") << "1.10" << "1.9" << 1;
        QTest::addRow("shorter and smaller") << "0.1.1" << "0.2" << -1;
        QTest::addRow("leading zeros") << "01.002" << "1.2" << 0;
        QTest::addRow("surrounding blanks") << " 1.2.0.3 " << "1.2.0.3" << 0;
        // The two long parts differ only in their last digit and exceed any 64-bit integer.
        // Converting them to a fixed-width number would overflow or lose that digit.
        QTest::addRow("longer than 64 bits") << "1.99999999999999999999999" << "1.99999999999999999999998" << 1;
        QTest::addRow("build suffix") << "1.6.1+52" << "1.6.1" << 9;
        QTest::addRow("empty part") << "1..2" << "1.2" << 9;
        QTest::addRow("empty text") << "" << "1.2" << 9;
        QTest::addRow("text part") << "1.2" << "1.2-beta" << 9;
        QTest::addRow("sign") << "-1.2" << "1.2" << 9;
    }

    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(compareDottedVersions(a, b).value_or(9), expected);
        // Swapping the arguments must flip the sign: "1.10" against "1.9" gives 1, the reverse -1,
        // and equal versions stay 0. Rows expecting 9 are left out, because an empty result reads
        // as 9 in both directions and never as -9.
        if (expected != 9)
            QCOMPARE(compareDottedVersions(b, a).value_or(9), -expected);
    }

    void atLeast_data()
    {
        QTest::addColumn<QString>("version");  // "-" for none
        QTest::addColumn<bool>("expected");
        QTest::addRow("missing") << "-" << false;
        QTest::addRow("equal") << "1.2.0.3" << true;
        // The fifth part is compared with a missing one that counts as 0, so 1 > 0 makes this
        // version newer.
        QTest::addRow("longer") << "1.2.0.3.1" << true;
        QTest::addRow("older") << "1.1.1.0" << false;
        // Text that can't be compared answers false, the same as a missing version.
        QTest::addRow("letters") << "1.2.0.3-beta" << false;
    }

    void atLeast()
    {
        QFETCH(QString, version);
        QFETCH(bool, expected);
        const auto value = version == QLatin1String("-") ? std::nullopt : std::optional<QString>(version);
        QCOMPARE(isVersionAtLeast(value, QStringLiteral("1.2.0.3")), expected);
    }
};

QTEST_GUILESS_MAIN(TstVersionCompare)
#include "tst_version_compare.moc"
