#include "modeling/queue_text.h"

#include "core/translations.h"

#include <QVariantMap>

namespace zorv {

namespace {

QString filled(QString text, const QueueTextArgs &namedArgs)
{
    for (const auto &[name, value] : namedArgs)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

QVariantMap argumentMap(const QueueTextArgs &namedArgs)
{
    QVariantMap args;
    for (const auto &[name, value] : namedArgs)
        args.insert(name, value);
    return args;
}

} // namespace

QString queueText(const QString &key, const QString &fallback, const QueueTextArgs &namedArgs)
{
    const QString translated = Translations::text(key, argumentMap(namedArgs));
    if (translated != key)
        return translated;
    return filled(fallback, namedArgs);
}

StoredText StoredText::of(const QString &key, const QString &fallback, const QueueTextArgs &namedArgs)
{
    StoredText stored(filled(fallback, namedArgs));
    stored._key = key;
    stored._args = namedArgs;
    return stored;
}

QString StoredText::text() const
{
    if (_key.isEmpty())
        return _words;
    // A key this version does not know (a file written by a later one) shows the kept words.
    if (!Translations::instance().hasKey(_key))
        return _words;
    return Translations::text(_key, argumentMap(_args));
}

std::optional<Json> StoredText::keyJson() const
{
    if (_key.isEmpty())
        return std::nullopt;
    Json args = Json::object();
    for (const auto &[name, value] : _args)
        args[toStd(name)] = toStd(value);
    Json object = Json::object();
    object["key"] = toStd(_key);
    object["args"] = std::move(args);
    return object;
}

StoredText StoredText::read(QString words, const Json *keyObject)
{
    StoredText stored(std::move(words));
    if (!keyObject || !keyObject->is_object())
        return stored;
    const auto key = keyObject->find("key");
    if (key == keyObject->end() || !key->is_string() || key->get<std::string>().empty())
        return stored;
    QueueTextArgs args;
    if (const auto found = keyObject->find("args"); found != keyObject->end()) {
        if (!found->is_object())
            return stored;
        for (auto it = found->begin(); it != found->end(); ++it) {
            if (it.value().is_string())
                args.append({toQt(it.key()), toQt(it.value().get<std::string>())});
            else if (it.value().is_number_integer())
                args.append({toQt(it.key()), QString::number(it.value().get<qint64>())});
            else
                return stored;
        }
    }
    stored._key = toQt(key->get<std::string>());
    stored._args = std::move(args);
    return stored;
}

} // namespace zorv
