#pragma once

#include <QString>

namespace zorv {

// How a long task ended: the one result every long task hands back, also after a cancel. A screen
// shows `userMessage`; `detail` and the log at `logPath` are for the person who looks further.
struct JobOutcome {
    bool ok = false;
    QString userMessage;  // one sentence for the screen; empty when ok
    QString detail;       // the failing step's own words (exit code, missing output, error text)
    QString logPath;      // the log that holds the whole run; empty when the task kept none

    [[nodiscard]] static JobOutcome success() { return {true, {}, {}, {}}; }
    [[nodiscard]] static JobOutcome failure(QString userMessage, QString detail = {})
    {
        return {false, std::move(userMessage), std::move(detail), {}};
    }
    // The task writes into a log its caller owns; the caller names it here.
    [[nodiscard]] JobOutcome withLogPath(QString path) const
    {
        JobOutcome copy = *this;
        copy.logPath = std::move(path);
        return copy;
    }

    explicit operator bool() const { return ok; }
    bool operator==(const JobOutcome &) const = default;
};

} // namespace zorv
