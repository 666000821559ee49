#include "core/translations.h"

#include "core/json.h"

#include <QRegularExpression>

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
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

void Translations::setLocale(const QString &locale)
{
    QString normalized = QStringLiteral("en-US");
    if (locale == QLatin1String("ko-KR") || locale == QLatin1String("ja-JP"))
        normalized = locale;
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
    _tables.insert(language, table);
}

bool Translations::hasKey(const QString &key) const
{
    ensureLoaded(QStringLiteral("en"));
    ensureLoaded(language());
    return _tables.value(language()).contains(key) || _tables.value(QStringLiteral("en")).contains(key);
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
            return fill(key, args);
    }
    return fill(*it, args);
}

QString Translations::fill(QString text, const QVariantMap &args)
{
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().toString());
    return text;
}

} // namespace zorv
