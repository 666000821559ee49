/*
 * Supplies the queue's words in two ways. queueText() translates at once and falls back to the
 * given wording, while StoredText keeps key, arguments and filled words together, so that saved
 * text can be shown in another language later. keyJson() writes the key form and read() restores
 * it; the kept words serve whenever the key is missing, unknown or malformed. Texts nested as
 * arguments take the same path recursively.
 */
#include "modeling/queue_text.h"

#include "core/translations.h"

#include <QVariantMap>

namespace zorv {

namespace {

QString filled(QString text, const QueueTextArgs &namedArgs)
{
    // "Queued #{position}" with position 3 becomes "Queued #3"; a placeholder without an argument
    // stays as it is.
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
    // A result equal to the key is taken to mean that there is no translation.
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

StoredText StoredText::with(const QString &name, const StoredText &inner) const
{
    StoredText outer = *this;
    outer._words.replace(QLatin1Char('{') + name + QLatin1Char('}'), inner.words());
    // The name is dropped from both lists first, so it ends up in just one of them and a repeated
    // call replaces the earlier argument.
    outer._args.removeIf([&name](const auto &arg) { return arg.first == name; });
    std::erase_if(outer._inner, [&name](const auto &arg) { return arg.first == name; });
    // Text without a key cannot be translated again, so it becomes a plain argument. This also
    // keeps keyless texts out of _inner, which keyJson() relies on when it dereferences the nested
    // result.
    if (inner._key.isEmpty())
        outer._args.append({name, inner.words()});
    else
        outer._inner.emplace_back(name, inner);
    return outer;
}

QString StoredText::text() const
{
    if (_key.isEmpty())
        return _words;
    // A key this version does not know (a file written by a later one) shows the kept words.
    if (!Translations::instance().hasKey(_key))
        return _words;
    QVariantMap args = argumentMap(_args);
    // Inner texts are translated now, not when they were stored, so the whole sentence follows the
    // current language.
    for (const auto &[name, inner] : _inner)
        args.insert(name, inner.text());
    return Translations::text(_key, args);
}

std::optional<Json> StoredText::keyJson() const
{
    if (_key.isEmpty())
        return std::nullopt;
    Json args = Json::object();
    for (const auto &[name, value] : _args)
        args[toStd(name)] = toStd(value);
    for (const auto &[name, inner] : _inner) {
        Json nested = *inner.keyJson();
        // A nested text has no other place for its words, and readKeyed() refuses one without
        // them. The outermost words are not written here; read() takes them separately.
        nested["words"] = toStd(inner.words());
        args[toStd(name)] = std::move(nested);
    }
    Json object = Json::object();
    object["key"] = toStd(_key);
    object["args"] = std::move(args);
    return object;
}

StoredText StoredText::read(QString words, const Json *keyObject)
{
    if (keyObject && keyObject->is_object()) {
        // The words are copied, not moved, because they are still needed below if the key form is
        // refused.
        if (std::optional<StoredText> keyed = readKeyed(words, *keyObject))
            return *std::move(keyed);
    }
    return StoredText(std::move(words));
}

// All or nothing: one malformed argument, at whatever depth, refuses the whole key form, so that
// read() shows the kept words and not a sentence with a gap. Missing "args" are accepted and mean
// none.
std::optional<StoredText> StoredText::readKeyed(QString words, const Json &keyObject)
{
    const auto key = keyObject.find("key");
    if (key == keyObject.end() || !key->is_string() || key->get<std::string>().empty())
        return std::nullopt;
    StoredText stored(std::move(words));
    if (const auto found = keyObject.find("args"); found != keyObject.end()) {
        if (!found->is_object())
            return std::nullopt;
        for (auto it = found->begin(); it != found->end(); ++it) {
            if (it.value().is_string()) {
                stored._args.append({toQt(it.key()), toQt(it.value().get<std::string>())});
            } else if (it.value().is_number_integer()) {
                // keyJson() writes strings only, but whole numbers are read too: 3 becomes "3".
                // Fractions, booleans, arrays and null are refused.
                stored._args.append({toQt(it.key()), QString::number(it.value().get<qint64>())});
            } else if (it.value().is_object()) {
                const auto innerWords = it.value().find("words");
                if (innerWords == it.value().end() || !innerWords->is_string())
                    return std::nullopt;
                std::optional<StoredText> inner = readKeyed(toQt(innerWords->get<std::string>()), it.value());
                if (!inner)
                    return std::nullopt;
                stored._inner.emplace_back(toQt(it.key()), *std::move(inner));
            } else {
                return std::nullopt;
            }
        }
    }
    stored._key = toQt(key->get<std::string>());
    return stored;
}

} // namespace zorv
