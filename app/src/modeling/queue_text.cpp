#include "modeling/queue_text.h"

#include "core/translations.h"

#include <QVariantMap>

namespace zorv {

QString queueText(const QString &key, const QString &fallback, const QueueTextArgs &namedArgs)
{
    QVariantMap args;
    for (const auto &[name, value] : namedArgs)
        args.insert(name, value);
    const QString translated = Translations::text(key, args);
    if (translated != key)
        return translated;
    QString text = fallback;
    for (const auto &[name, value] : namedArgs)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

} // namespace zorv
