/*
 * Formats session events as numbered text lines and sends account messages to one process-wide
 * sink, or to LogManager while that sink is empty. A diagnostics line takes the next number, is
 * joined with its fields and leaves at info level by the same route as other messages. A
 * fingerprint is only returned; the caller has to put it in a field.
 */
#include "core/session_diagnostics.h"

#include "core/log_manager.h"

#include <QCryptographicHash>

#include <atomic>

namespace zorv {

namespace {

AccountLog::Sink &sink()
{
    static AccountLog::Sink s;
    return s;
}

void write(AccountLog::Level level, const QString &text)
{
    if (sink()) {
        sink()(level, text);
        return;
    }
    switch (level) {
    case AccountLog::Level::Info:
        LogManager::instance().info(text);
        break;
    case AccountLog::Level::Warning:
        LogManager::instance().warning(text);
        break;
    case AccountLog::Level::Error:
        LogManager::instance().error(text);
        break;
    }
}

QString valueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

void AccountLog::info(const QString &text)
{
    write(Level::Info, text);
}

void AccountLog::warning(const QString &text)
{
    write(Level::Warning, text);
}

void AccountLog::error(const QString &text)
{
    write(Level::Error, text);
}

void AccountLog::errorReport(const QString &message)
{
    if (sink()) {
        // With a sink installed the report becomes an ordinary error line with a prefix, and
        // logError is not called.
        sink()(Level::Error, QStringLiteral("error report: ") + message);
        return;
    }
    LogManager::instance().logError(message);
}

void AccountLog::setSink(Sink s)
{
    sink() = std::move(s);
}

QString SessionDiagnostics::format(qint64 sequence, const QString &event, const Fields &fields)
{
    // Fields are appended rather than passed through arg(), so a %1 in a value stays as it is.
    // Sequence 7, event "open" and ok=true give "[session#7] open ok=true".
    QString line = QStringLiteral("[session#%1] %2").arg(sequence).arg(event);
    for (const auto &[key, value] : fields) {
        if (!value.isValid() || value.isNull())
            continue;
        line += u' ' + key + u'=' + valueText(value);
    }
    return line;
}

void SessionDiagnostics::log(const QString &event, const Fields &fields)
{
    // Starts at 1 in each process; the atomic increment gives concurrent callers different
    // numbers.
    static std::atomic<qint64> sequence{1};
    AccountLog::info(format(sequence++, event, fields));
}

QString SessionDiagnostics::fingerprint(const std::optional<QString> &token)
{
    if (!token)
        return QStringLiteral("none");
    if (token->isEmpty())
        return QStringLiteral("empty");
    // Counts UTF-16 units, while the digest below covers the UTF-8 bytes.
    const qsizetype length = token->size();
    if (length < 12)
        return QStringLiteral("short#%1").arg(length);
    const QByteArray digest = QCryptographicHash::hash(token->toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(8)) + QStringLiteral("…#%1").arg(length);
}

} // namespace zorv
