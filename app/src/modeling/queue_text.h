#pragma once

#include "core/json.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// The queue's translated texts: the translation of `key` with its named arguments, or, when the
// key has no translation, `fallback` with every "{name}" replaced in argument order (a placeholder
// without an argument stays as it is).
using QueueTextArgs = QList<QPair<QString, QString>>;
[[nodiscard]] QString queueText(const QString &key, const QString &fallback, const QueueTextArgs &namedArgs = {});

// A text the queue keeps to show later (a failure reason, a note on a finished job): a key with
// its named arguments, put into words in the language of the moment it is shown, so a switch of
// language after the job ended still reaches it. Beside the key it keeps the English words it
// stood for when kept, which the log and older readers of the queue file use. Words given without
// a key (a queue file from before keys were kept, a test's text) are shown as they are.
class StoredText
{
public:
    StoredText() = default;
    // Words shown as they are, in every language. Only on purpose: a text already put into the
    // language of the moment would otherwise pass for one and stay in that language.
    explicit StoredText(QString words)
        : _words(std::move(words))
    {
    }
    // `fallback`: the English words, with "{name}" placeholders, for the log and for a key that
    // has no translation.
    [[nodiscard]] static StoredText of(const QString &key, const QString &fallback, const QueueTextArgs &namedArgs = {});
    // This text with the argument `name` filled by `inner` in the language of the moment (its
    // English words in `words()`).
    [[nodiscard]] StoredText with(const QString &name, const StoredText &inner) const;

    // The text in the language of the moment.
    [[nodiscard]] QString text() const;
    // The English words (the words as given, for a text without a key).
    [[nodiscard]] const QString &words() const { return _words; }
    [[nodiscard]] const QString &key() const { return _key; }
    [[nodiscard]] const QueueTextArgs &args() const { return _args; }

    // The queue file keeps the words under the text's own name and, for a keyed text, the key
    // beside them: {"key": "...", "args": {"name": "value", …}}; a keyed argument is an object of
    // the same form with its English words: {"key": "...", "args": {…}, "words": "..."}.
    [[nodiscard]] std::optional<Json> keyJson() const;
    // The text kept as `words`, with the key form `keyObject` (may be null) read back. A key form
    // that is damaged is passed over: the words stand.
    [[nodiscard]] static StoredText read(QString words, const Json *keyObject);

    bool operator==(const StoredText &) const = default;

private:
    [[nodiscard]] static std::optional<StoredText> readKeyed(QString words, const Json &keyObject);

    QString _key;  // empty: the words are the text
    QueueTextArgs _args;
    std::vector<std::pair<QString, StoredText>> _inner;  // keyed arguments, by name
    QString _words;
};

} // namespace zorv
