// The translation files and the one helper that reads them: the same keys in every language,
// counts in the language's plural forms, placeholders filled.
#include "core/json.h"
#include "core/translations.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace zorv;
using namespace Qt::StringLiterals;

namespace {

// English stands first because the comparing tests use it as the reference and walk mid(1) for the
// others. A language added here needs its own branch in localeOf, which gives en-US for a name it
// does not know.
const QStringList kLanguages{QStringLiteral("en"), QStringLiteral("ko"), QStringLiteral("ja")};

QString localeOf(const QString &language)
{
    return language == QLatin1String("ko") ? QStringLiteral("ko-KR")
           : language == QLatin1String("ja") ? QStringLiteral("ja-JP")
                                              : QStringLiteral("en-US");
}

// Gives an empty map when the file cannot be read or its top level is not an object. A value that
// is not a string keeps its key with a null text, so the key comparison still sees it while the
// patterns below find nothing in it.
QMap<QString, QString> table(const QString &language)
{
    QMap<QString, QString> texts;
    const auto json = readJsonFile(QStringLiteral(":/assets/translations/%1.json").arg(language));
    if (!json || !json->is_object())
        return texts;
    for (auto it = json->begin(); it != json->end(); ++it)
        texts.insert(toQt(it.key()), it.value().is_string() ? toQt(it.value().get<std::string>()) : QString());
    return texts;
}

// The names a text fills in: "{name}" and the counted name of "{name, plural, …}".
QSet<QString> placeholders(const QString &text)
{
    // The [,}] after the word separates a name from branch text: in "{n, plural, one {# file}
    // other {# files}}" only n matches, because "{#" does not begin with a word character.
    static const QRegularExpression name(QStringLiteral(R"(\{\s*(\w+)\s*[,}])"));
    // A set, so a language may fill the names in another order or use one of them twice and still
    // compare equal.
    QSet<QString> names;
    for (auto it = name.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

} // namespace

// The tests share the one Translations instance and so its current locale. Translations::text()
// reads that locale, while Translations::fill() is handed the language and does not depend on what
// an earlier test chose.
class TstTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, failed ones included,
    // so a Korean or Japanese row never decides the locale of the next test.
    void cleanup() { Translations::instance().setLocale(QStringLiteral("en-US")); }

    // A key missing in one language shows English in the middle of a Korean screen.
    void everyLanguageHasTheSameKeys()
    {
        const QMap<QString, QString> english = table(QStringLiteral("en"));
        // A floor against a hollow pass: if no file could be read, the tables would all be empty
        // and would agree with each other.
        QVERIFY(english.size() > 1000);
        for (const QString &language : kLanguages.mid(1)) {
            const QMap<QString, QString> other = table(language);
            QStringList missing;
            QStringList extra;
            // Both lists are completed before they are checked, because QVERIFY2 leaves the test
            // at the first failure. The message then names every key to mend in that language
            // instead of just one.
            for (auto it = english.cbegin(); it != english.cend(); ++it) {
                if (!other.contains(it.key()))
                    missing << it.key();
            }
            for (auto it = other.cbegin(); it != other.cend(); ++it) {
                if (!english.contains(it.key()))
                    extra << it.key();
            }
            QVERIFY2(missing.isEmpty(), qPrintable(language + u" lacks: "_s + missing.join(u", "_s)));
            QVERIFY2(extra.isEmpty(), qPrintable(language + u" has more: "_s + extra.join(u", "_s)));
        }
    }

    // Every plural form has an "other" branch and leaves no brace behind, whatever the count.
    void pluralFormsAreWellFormed()
    {
        static const QRegularExpression plural(QStringLiteral(R"(\{\s*\w+\s*,\s*plural\s*,)"));
        int forms = 0;
        for (const QString &language : kLanguages) {
            // text() takes a key and no language, so the locale has to be switched before this
            // language's keys are filled in below.
            Translations::instance().setLocale(localeOf(language));
            const QMap<QString, QString> texts = table(language);
            for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
                if (!plural.match(it.value()).hasMatch())
                    continue;
                ++forms;
                // Looks for the exact spelling with one space before the brace, so "other{" is
                // refused here even though the word is present.
                QVERIFY2(it.value().contains(u"other {"_s), qPrintable(it.key()));
                QVariantMap args;
                // Plain placeholders get a value as well as the counted names, since a brace left
                // by a missing argument would look like a broken form. The count 1 takes the "one"
                // branch in English and the "other" branch in Korean and Japanese.
                for (const QString &name : placeholders(it.value()))
                    args.insert(name, 1);
                const QString filled = Translations::text(it.key(), args);
                // A '#' left over means the count was not written into the chosen branch, so it is
                // refused along with the braces.
                QVERIFY2(!filled.contains(u'{') && !filled.contains(u'}') && !filled.contains(u'#'),
                         qPrintable(language + u" "_s + it.key() + u": "_s + filled));
            }
        }
        // Fails if the pattern matched no text in the three languages, in which case the loop
        // above would have checked nothing.
        QVERIFY(forms > 0);
    }

    // The same values are filled in every language (a Korean text without "{count}" loses it).
    void everyLanguageFillsTheSameNames()
    {
        const QMap<QString, QString> english = table(QStringLiteral("en"));
        for (const QString &language : kLanguages.mid(1)) {
            const QMap<QString, QString> other = table(language);
            for (auto it = english.cbegin(); it != english.cend(); ++it) {
                // A key the other language lacks yields a null text with no names, so it is
                // noticed here only when the English text fills something. The key test covers the
                // rest.
                const QSet<QString> theirs = placeholders(other.value(it.key()));
                QVERIFY2(placeholders(it.value()) == theirs, qPrintable(language + u" "_s + it.key()));
            }
        }
    }

    // One screen names the camera alignment step in several texts at once: a second word for it
    // reads as a second step. Japanese has had three (位置合わせ, 整列 and アライメント).
    void japaneseCallsTheAlignmentOneName()
    {
        // The word boundary accepts "align", "Aligned" and "alignment" but not "realign", where
        // the letters stand inside a word.
        static const QRegularExpression namesAlignment(u"\\balign"_s, QRegularExpression::CaseInsensitiveOption);
        // Both katakana spellings are listed because neither contains the other, so a search for
        // one would miss the other.
        const QStringList rivals{u"整列"_s, u"アライメント"_s, u"アラインメント"_s};
        const QMap<QString, QString> english = table(u"en"_s);
        const QMap<QString, QString> japanese = table(u"ja"_s);
        QStringList astray;
        int naming = 0;
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            if (!namesAlignment.match(it.value()).hasMatch())
                continue;
            ++naming;
            const QString text = japanese.value(it.key());
            const bool rival = std::any_of(rivals.cbegin(), rivals.cend(), [&text](const QString &word) {
                return text.contains(word);
            });
            // A text is astray if it uses a rival word, even beside the right one, or if it lacks
            // the right one. A key absent from the Japanese table gives an empty text and is
            // reported the same way.
            if (rival || !text.contains(u"位置合わせ"_s))
                astray << it.key() + u": "_s + text;
        }
        QVERIFY(naming > 50);
        QVERIFY2(astray.isEmpty(), qPrintable(astray.join(u"\n"_s)));
    }

    void counts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("count");
        QTest::addColumn<QString>("expected");
        // Each call adds nine rows, three counts in three languages. The index i picks the count,
        // the expected text and the row's label together, so each list must hold its texts in the
        // order 0, 1, 2.
        const auto rows = [](const char *key, const char *name, const QStringList &en, const QStringList &ko,
                             const QStringList &ja) {
            const QList<QVariant> counts{0, 1, 2};
            for (int i = 0; i < 3; ++i) {
                for (const auto &[language, texts] : {std::pair{"en", en}, std::pair{"ko", ko}, std::pair{"ja", ja}})
                    QTest::addRow("%s %s %d", key, language, i)
                        << QString::fromLatin1(language) << QString::fromLatin1(key) << QString::fromLatin1(name)
                        << counts[i] << texts[i];
            }
        };
        rows("alignment.result_count", "count", {u"0 results"_s, u"1 result"_s, u"2 results"_s},
             {u"결과 0개"_s, u"결과 1개"_s, u"결과 2개"_s}, {u"結果 0 件"_s, u"結果 1 件"_s, u"結果 2 件"_s});
        rows("explorer.alignment_count", "count", {u"0 alignments"_s, u"1 alignment"_s, u"2 alignments"_s},
             {u"정렬 0개"_s, u"정렬 1개"_s, u"정렬 2개"_s},
             {u"位置合わせ 0 件"_s, u"位置合わせ 1 件"_s, u"位置合わせ 2 件"_s});
        // The counted name is "total" here, so the name has to be a column and cannot be fixed to
        // "count" in the test.
        rows("explorer.input_images", "total", {u"0 images"_s, u"1 image"_s, u"2 images"_s},
             {u"이미지 0장"_s, u"이미지 1장"_s, u"이미지 2장"_s}, {u"画像 0 枚"_s, u"画像 1 枚"_s, u"画像 2 枚"_s});
        // Callers hand numbers over as text as often as as numbers.
        QTest::addRow("a count given as text") << u"en"_s << u"total_images"_s << u"count"_s
                                               << QVariant(u"1"_s) << u"1 image"_s;
        // 1.0 has to take the singular and be written "1", not "1.0".
        QTest::addRow("a count from QML, a double") << u"en"_s << u"total_images"_s << u"count"_s
                                                    << QVariant(1.0) << u"1 image"_s;
        // 1.5 must not be cut to 1 before the branch is chosen, or the result would be a singular.
        QTest::addRow("a fraction is plural") << u"en"_s << u"total_images"_s << u"count"_s
                                              << QVariant(1.5) << u"1.5 images"_s;
        // The dash takes the "other" branch and is written where the number would stand.
        QTest::addRow("no number at all is plural") << u"en"_s << u"total_images"_s << u"count"_s
                                                    << QVariant(u"-"_s) << u"- images"_s;
    }

    void counts()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QVariant, count);
        QFETCH(QString, expected);
        Translations::instance().setLocale(localeOf(language));
        QCOMPARE(Translations::text(key, {{name, count}}), expected);
    }

    void fill_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("args");
        QTest::addColumn<QString>("expected");
        const QString files = u"{n, plural, =0 {no files} one {# file} other {# files}} in {where}"_s;
        // Zero would also fit "other" and give "0 files in a"; the "=0" branch has to win over it.
        QTest::addRow("exact value first") << files << QVariantMap{{u"n"_s, 0}, {u"where"_s, u"a"_s}} << u"no files in a"_s;
        QTest::addRow("one") << files << QVariantMap{{u"n"_s, 1}, {u"where"_s, u"a"_s}} << u"1 file in a"_s;
        QTest::addRow("other") << files << QVariantMap{{u"n"_s, 12}, {u"where"_s, u"a"_s}} << u"12 files in a"_s;
        // Each '#' belongs to the form around it: a=2 gives "2 frames" and b=1 gives "1 job".
        QTest::addRow("two counts in one text")
            << u"{a, plural, one {# frame} other {# frames}} by {b, plural, one {# job} other {# jobs}}"_s
            << QVariantMap{{u"a"_s, 2}, {u"b"_s, 1}} << u"2 frames by 1 job"_s;
        // The first closing brace ends {path}, not the branch, so braces must be matched by depth
        // to find where a branch stops.
        QTest::addRow("a placeholder inside a branch")
            << u"{n, plural, one {# preset to {path}} other {# presets to {path}}}"_s
            << QVariantMap{{u"n"_s, 1}, {u"path"_s, u"/tmp"_s}} << u"1 preset to /tmp"_s;
        QTest::addRow("without its count the form stays")
            << u"{n, plural, one {# file} other {# files}}"_s << QVariantMap{}
            << u"{n, plural, one {# file} other {# files}}"_s;
        // With n=2 neither "one" nor a fallback applies, so the form is left whole, but the {x}
        // after it is still filled.
        QTest::addRow("a form without other stays as written")
            << u"{n, plural, one {# file}} {x}"_s << QVariantMap{{u"n"_s, 2}, {u"x"_s, u"y"_s}}
            << u"{n, plural, one {# file}} y"_s;
        QTest::addRow("an unclosed form stays as written")
            << u"{n, plural, one {# file"_s << QVariantMap{{u"n"_s, 1}} << u"{n, plural, one {# file"_s;
    }

    void fill()
    {
        QFETCH(QString, text);
        QFETCH(QVariantMap, args);
        QFETCH(QString, expected);
        QCOMPARE(Translations::fill(text, args, u"en"_s), expected);
    }

    // The "one" branch is present and the count is 1, yet Korean and Japanese must take "other".
    // The English line at the end shows that the same text and count do reach "one".
    void koreanAndJapaneseHaveOneForm()
    {
        const QString text = u"{n, plural, one {A} other {B}}"_s;
        for (const QString &language : {u"ko"_s, u"ja"_s})
            QCOMPARE(Translations::fill(text, {{u"n"_s, 1}}, language), u"B"_s);
        QCOMPARE(Translations::fill(text, {{u"n"_s, 1}}, u"en"_s), u"A"_s);
    }

    // The switch is said once, and a text read afterwards is in the new language.
    void switchIsAnnounced()
    {
        // Relies on the locale not being ja-JP yet, which cleanup sees to after each earlier test.
        // The first call then changes it and the second, with the same value, must stay silent.
        QSignalSpy changed(&Translations::instance(), &Translations::localeChanged);
        Translations::instance().setLocale(u"ja-JP"_s);
        Translations::instance().setLocale(u"ja-JP"_s);
        QCOMPARE(changed.size(), 1);
        // The expected text comes straight from the file, so rewording the translation does not
        // break this test.
        QCOMPARE(Translations::text(u"render_option_normal"_s), table(u"ja"_s).value(u"render_option_normal"_s));
    }
};

QTEST_GUILESS_MAIN(TstTranslations)
#include "tst_translations.moc"
