/*
 * Answers two questions for the modeling queue: may a job run under the present account session,
 * and how many source images does it have. The check awaits the account's session test, logs a
 * diagnostic and turns the answer into allow or pause; the count works from the job alone.
 */
#include "modeling/modeling_run_gate.h"

#include "modeling/queue_text.h"

#include <QDirIterator>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace zorv {

ModelingRunGate::ModelingRunGate(std::shared_ptr<RunGateAccount> account)
    : _account(std::move(account))
{
}

QCoro::Task<ModelingGateResult> ModelingRunGate::check(ModelingJobRef job) const
{
    if (!_account)
        co_return ModelingGateResult::allow();
    // Held before the wait: the gate may be replaced while the check runs.
    const std::shared_ptr<RunGateAccount> account = _account;
    const bool valid = co_await account->ensureValidSession();
    const SessionDiagnostics::Fields fields{{u"job"_s, job->projectName}, {u"valid"_s, valid}};
    account->diagnostics(u"gate.check"_s, fields);
    if (!valid)
        co_return ModelingGateResult::pause(StoredText::of(u"queue_reason_sign_in_again"_s, u"Sign in again to continue the queue."_s));
    co_return ModelingGateResult::allow();
}

int ModelingRunGate::countSourceImages(const ModelingJob &job)
{
    if (job.frames)
        return static_cast<int>(job.frames->size());
    const bool firstGeneration360 = job.is360Panorama && !job.is360V2Pipeline;
    // A first-generation 360 job in /p is counted in /p/colmap/images, a v2 or ordinary one in
    // /p/colmap/input.
    const QString folder = job.projectPath + u"/colmap/"_s + (firstGeneration360 ? u"images"_s : u"input"_s);
    if (!QFileInfo(folder).isDir())
        return 0;
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        // Lower-cased for the suffix test, so A.JPG counts like a.jpg.
        const QString path = it.next().toLower();
        if (path.endsWith(u".jpg"_s) || path.endsWith(u".jpeg"_s) || path.endsWith(u".png"_s))
            ++count;
    }
    return count;
}

} // namespace zorv
