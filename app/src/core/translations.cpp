/*
 * Looks up interface texts by key and fills in their arguments. A language's table is read from
 * its JSON resource on the first lookup that needs it and kept in _tables, a cache that const
 * lookups share. t() picks the text from the current language, then English, then the key itself,
 * and hands it to fill(), which settles plural blocks before plain placeholders.
 */
#include "core/translations.h"

#include "core/json.h"

#include <QRegularExpression>

#include <optional>

namespace zorv {

Translations::Translations(QObject *parent)
    : QObject(parent)
{
}

Translations &Translations::instance()
{
    static Translations *translations = new Translations;  // lives for the process
    return *translations;
}

Translations *Translations::create(QQmlEngine *, QJSEngine *)
{
    // The QML engine takes ownership of what a singleton factory returns unless told otherwise,
    // and would delete the object that C++ callers reach through instance().
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

void Translations::setLocale(const QString &locale)
{
    QString normalized = QStringLiteral("en-US");
    if (locale == QLatin1String("ko-KR") || locale == QLatin1String("ja-JP"))
        normalized = locale;
    // Compared after normalizing, so going from "en-US" to an unsupported "fr-FR" emits nothing.
    if (normalized == _locale)
        return;
    _locale = normalized;
    emit localeChanged();
}

QString Translations::language() const
{
    return _locale.left(2);
}

void Translations::ensureLoaded(const QString &language) const
{
    if (_tables.contains(language))
        return;
    QHash<QString, QString> table;
    if (const auto json = readJsonFile(QStringLiteral(":/assets/translations/%1.json").arg(language));
        json && json->is_object()) {
        for (auto it = json->begin(); it != json->end(); ++it) {
            if (it.value().is_string())
                table.insert(toQt(it.key()), toQt(it.value().get<std::string>()));
        }
    }
    // Stored even when the file was missing or no JSON object: the empty table marks the language
    // as tried, and lookups fall through to English or the key.
    _tables.insert(language, table);
}

bool Translations::hasKey(const QString &key) const
{
    ensureLoaded(QStringLiteral("en"));
    ensureLoaded(language());
    return _tables.value(language()).contains(key) || _tables.value(QStringLiteral("en")).contains(key);
}

QString Translations::english(const QString &key, const QVariantMap &args) const
{
    const QString en = QStringLiteral("en");
    ensureLoaded(en);
    // A missing key is filled like any text, so a ready-made sentence passed as key still gets its
    // placeholders replaced.
    return fill(_tables[en].value(key, key), args, en);
}

QString Translations::t(const QString &key, const QVariantMap &args) const
{
    const QString lang = language();
    ensureLoaded(lang);
    auto it = _tables[lang].constFind(key);
    if (it == _tables[lang].constEnd()) {
        ensureLoaded(QStringLiteral("en"));
        it = _tables[QStringLiteral("en")].constFind(key);
        if (it == _tables[QStringLiteral("en")].constEnd())
            return fill(key, args, lang);
    }
    return fill(*it, args, lang);
}

QString Translations::pluralCategory(const QString &language, const QVariant &count)
{
    if (language != QLatin1String("en"))
        return QStringLiteral("other");
    bool isNumber = false;
    // Read through its text, so the number 1 and the string " 1 " both count as "one".
    const double n = count.toString().trimmed().toDouble(&isNumber);
    return isNumber && n == 1.0 ? QStringLiteral("one") : QStringLiteral("other");
}

namespace {

// The end of the brace block that opens at `open`: the index of its closing brace, or -1.
qsizetype closingBrace(const QString &text, qsizetype open)
{
    // For "{a {b} c}" the depth runs 1, 2, 1, 0 and the result is index 8; the inner brace at 5
    // does not end the block.
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == u'{')
            ++depth;
        else if (text[i] == u'}' && --depth == 0)
            return i;
    }
    return -1;
}

// The branch of one "{name, plural, sel {…} …}" block (without its braces) for `value`, or
// nothing when the block is not well formed.
std::optional<QString> pluralBranch(const QString &body, const QVariant &value, const QString &language)
{
    static const QRegularExpression head(QStringLiteral(R"(^\s*\w+\s*,\s*plural\s*,)"));
    const QRegularExpressionMatch match = head.match(body);
    if (!match.hasMatch())
        return std::nullopt;
    QHash<QString, QString> branches;
    qsizetype i = match.capturedEnd();
    while (i < body.size()) {
        while (i < body.size() && body[i].isSpace())
            ++i;
        if (i >= body.size())
            break;
        // What stands before the next brace is the selector; leftover text with no brace after it
        // makes the whole block malformed.
        const qsizetype open = body.indexOf(u'{', i);
        if (open < 0)
            return std::nullopt;
        const QString selector = body.mid(i, open - i).trimmed();
        const qsizetype close = closingBrace(body, open);
        if (selector.isEmpty() || close < 0)
            return std::nullopt;
        branches.insert(selector, body.mid(open + 1, close - open - 1));
        i = close + 1;
    }
    const QString number = value.toString();
    // An exact match wins over the category, and "other" is the last resort: with "=0 {none} other
    // {# files}", 0 gives "none" and 1 gives "1 files".
    auto chosen = branches.constFind(QLatin1Char('=') + number.trimmed());
    if (chosen == branches.cend())
        chosen = branches.constFind(Translations::pluralCategory(language, value));
    if (chosen == branches.cend())
        chosen = branches.constFind(QStringLiteral("other"));
    if (chosen == branches.cend())
        return std::nullopt;
    QString text = *chosen;
    text.replace(u'#', number);
    return text;
}

} // namespace

QString Translations::fill(QString text, const QVariantMap &args, const QString &language)
{
    // Plural blocks first: their branches may hold placeholders of their own.
    static const QRegularExpression pluralStart(QStringLiteral(R"(\{\s*(\w+)\s*,\s*plural\s*,)"));
    qsizetype from = 0;
    for (QRegularExpressionMatch match = pluralStart.match(text, from); match.hasMatch();
         match = pluralStart.match(text, from)) {
        const qsizetype open = match.capturedStart();
        const qsizetype close = closingBrace(text, open);
        const auto arg = args.constFind(match.captured(1));
        std::optional<QString> branch;
        if (close >= 0 && arg != args.cend())
            branch = pluralBranch(text.mid(open + 1, close - open - 1), *arg, language);
        if (!branch) {
            // Without its count the block stays as written, and so does a malformed one.
            from = match.capturedEnd();
            continue;
        }
        text.replace(open, close - open + 1, *branch);
        // The search goes on behind the inserted branch, so text that was just put in is not
        // searched for plural blocks again.
        from = open + branch->size();
    }
    // Placeholders without an argument stay as written.
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().toString());
    return text;
}

} // namespace zorv
