#pragma once

#include "core/session_diagnostics.h"
#include "modeling/modeling_job.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

enum class ModelingGateKind { Allow, Pause, Fail };

// The start check's answer; pause and fail carry a message, shown in the language of the moment.
struct ModelingGateResult {
    ModelingGateKind kind = ModelingGateKind::Allow;
    std::optional<StoredText> message;

    [[nodiscard]] static ModelingGateResult allow() { return {}; }
    [[nodiscard]] static ModelingGateResult pause(StoredText message) { return {ModelingGateKind::Pause, std::move(message)}; }
    [[nodiscard]] static ModelingGateResult fail(StoredText message) { return {ModelingGateKind::Fail, std::move(message)}; }
};

// The account's side of the run gate; the account wiring implements it.
class RunGateAccount
{
public:
    virtual ~RunGateAccount() = default;

    // True when the session is valid, or when the server could not be reached: offline work is
    // allowed.
    virtual QCoro::Task<bool> ensureValidSession() = 0;
    // Where the "gate.check" diagnostic goes: the session log unless replaced.
    virtual void diagnostics(const QString &event, const SessionDiagnostics::Fields &fields)
    {
        SessionDiagnostics::log(event, fields);
    }
};

// Asked by the queue before every run: is the account session still good? Stateless.
class ModelingRunGate
{
public:
    // Without an account (none registered) every job may run.
    ModelingRunGate() = default;
    explicit ModelingRunGate(std::shared_ptr<RunGateAccount> account);

    // Allow, or pause with "Sign in again to continue the queue." when the session cannot be
    // confirmed. An exception out of the session check reaches the caller (the queue fails the
    // job with it).
    [[nodiscard]] QCoro::Task<ModelingGateResult> check(ModelingJobRef job) const;

    // The job's source images: its frame count when it carries frames, else the JPEG and PNG
    // files under the project's "colmap/input" (first-generation 360: "colmap/images"), links
    // followed; 0 when the folder is missing.
    [[nodiscard]] static int countSourceImages(const ModelingJob &job);

private:
    std::shared_ptr<RunGateAccount> _account;
};

} // namespace zorv
