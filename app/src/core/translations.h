#pragma once

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

namespace zorv {

// The translated texts of the studio: "assets/translations/{en,ko,ja}.json", flat maps of keys to
// texts with named "{placeholders}". English is the fallback for a missing key; a text that is not
// a key at all is returned unchanged, so callers may pass already-translated texts.
// A count is written in the plural form of the language, as
//   "{count, plural, one {# result} other {# results}}"
// where "#" stands for the number and "=0 {no results}" picks an exact value first. English tells
// "one" from "other"; Korean and Japanese have "other" only, so their texts need no such form.
// Every file holds the same keys.
// QML reaches it through the singleton `I18n` (ui/I18n.qml), whose `t` reads `locale` so that
// every binding calling it is evaluated again when the language switches.
class Translations : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TranslationTable)
    QML_SINGLETON
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged FINAL)

public:
    static Translations &instance();
    static Translations *create(QQmlEngine *, QJSEngine *);

    // "ko-KR", "en-US" or "ja-JP"; any other code selects English.
    void setLocale(const QString &locale);
    [[nodiscard]] QString locale() const { return _locale; }
    [[nodiscard]] QString language() const;  // "en", "ko" or "ja"

    // Text of `key` with `{name}` placeholders replaced from `args`.
    Q_INVOKABLE QString t(const QString &key, const QVariantMap &args = {}) const;
    [[nodiscard]] bool hasKey(const QString &key) const;
    // `t` in English, whatever the language of the moment: the words kept beside a key for the
    // logs and for readers that know no keys.
    [[nodiscard]] QString english(const QString &key, const QVariantMap &args = {}) const;

    // Shorthand for C++ callers.
    static QString text(const QString &key, const QVariantMap &args = {}) { return instance().t(key, args); }

    // `text` with its plural forms chosen for `language` and its placeholders replaced.
    static QString fill(QString text, const QVariantMap &args, const QString &language = QStringLiteral("en"));
    // The plural category of `count` in `language`: "one" or "other" (CLDR's cardinal rules for
    // the three languages; a count that is no number is "other").
    [[nodiscard]] static QString pluralCategory(const QString &language, const QVariant &count);

signals:
    // Emitted once per switch; every text built in C++ from t() is out of date from then on.
    void localeChanged();

private:
    explicit Translations(QObject *parent = nullptr);
    void ensureLoaded(const QString &language) const;

    QString _locale = QStringLiteral("en-US");
    mutable QHash<QString, QHash<QString, QString>> _tables;  // language -> key -> text
};

// Shorthand for files that build many texts.
inline QString t(const QString &key, const QVariantMap &args = {}) { return Translations::text(key, args); }


} // namespace zorv
