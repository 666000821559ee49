#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace zorv {

// The session's lines in the session log: the account code, the API client's renewals and the
// token store write here. Lines go to the session log (LogManager); tests install a sink of their
// own to read them.
class AccountLog
{
public:
    enum class Level { Info, Warning, Error };
    using Sink = std::function<void(Level, const QString &)>;

    static void info(const QString &text);
    static void warning(const QString &text);
    static void error(const QString &text);
    // A separate error report in the logs folder, besides the session-log line.
    static void errorReport(const QString &message);

    // Replaces where lines go; an empty sink restores the session log.
    static void setSink(Sink sink);
};

// Numbered session lines that make the history of a session traceable: "[session#N] event k=v …".
// Tokens appear only as fingerprints.
class SessionDiagnostics
{
public:
    // Fields whose value is invalid (QVariant()) are left out.
    using Fields = QList<QPair<QString, QVariant>>;

    static void log(const QString &event, const Fields &fields = {});

    // "none" when absent, "empty" when empty, "short#" and the length below 12 characters, else
    // the first 8 hexadecimal digits of the token's SHA-256, "…", "#" and the length. Never any of
    // the token's own characters.
    [[nodiscard]] static QString fingerprint(const std::optional<QString> &token);

    // The line text without the log's time and level prefix (for tests and the sink).
    [[nodiscard]] static QString format(qint64 sequence, const QString &event, const Fields &fields);
};

} // namespace zorv
