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

    // Shorthand for C++ callers.
    static QString text(const QString &key, const QVariantMap &args = {}) { return instance().t(key, args); }

    static QString fill(QString text, const QVariantMap &args);

signals:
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
