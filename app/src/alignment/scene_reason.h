#pragma once

#include "core/translations.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace zorv {

// Why a 360 alignment failed, or what its success left out, where the inputs rather than a tool
// are the cause: what the job tells its user. Kept as a translation key with its named values and
// the English words ("{name}" placeholders), so that whoever keeps it can word it again in the
// language of the moment it is shown.
struct SceneReason {
    QString key;
    QString english;
    QList<QPair<QString, QString>> args;

    // The English words with their values: the log's words.
    [[nodiscard]] QString words() const
    {
        QString text = english;
        for (const auto &[name, value] : args)
            text.replace(u'{' + name + u'}', value);
        return text;
    }
    // In the language of the screen.
    [[nodiscard]] QString text() const
    {
        QVariantMap values;
        for (const auto &[name, value] : args)
            values.insert(name, value);
        const QString translated = Translations::text(key, values);
        return translated == key ? words() : translated;
    }

    bool operator==(const SceneReason &) const = default;
};

// The first `shown` of `names` joined by `separator`, and how many were left unnamed: a reason
// that names inputs stays a sentence however many there are (the log keeps the whole list).
struct NameSample {
    QString names;
    qsizetype more = 0;

    [[nodiscard]] static NameSample of(const QStringList &names, const QString &separator, qsizetype shown = 3)
    {
        return {names.mid(0, shown).join(separator), std::max<qsizetype>(0, names.size() - shown)};
    }
};

} // namespace zorv
