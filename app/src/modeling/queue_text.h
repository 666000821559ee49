#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace zorv {

// The queue's translated texts: the translation of `key` with its named arguments, or, when the
// key has no translation, `fallback` with every "{name}" replaced in argument order (a placeholder
// without an argument stays as it is).
using QueueTextArgs = QList<QPair<QString, QString>>;
[[nodiscard]] QString queueText(const QString &key, const QString &fallback, const QueueTextArgs &namedArgs = {});

} // namespace zorv
