/*
 * Holds modeling jobs in a list that is written to the queue file, and runs them one after
 * another. A new or retried job goes through appendAndSave to save, and then pump picks the first
 * visible queued job and hands it to runJob, which asks the gate, awaits the runner, records the
 * outcome and calls pump again. The steps share the job list, the current job, the session table
 * and the auto-start flag, and a QPointer tells a resumed coroutine whether the service still
 * exists. Call init first, because pump starts nothing until it has set the initialized flag.
 */
#include "modeling/modeling_queue_service.h"

#include "core/exception_text.h"
#include "core/file_util.h"
#include "core/logging.h"
#include "modeling/queue_text.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// A listener handles an event as it comes: the text in the language of that moment.
std::optional<QString> textOf(const std::optional<StoredText> &text)
{
    return text ? std::optional<QString>(text->text()) : std::nullopt;
}

// Shared sort key of visibleHistory and trimHistory, so both agree on which finished job is newer.
// The creation time stands in when no finish time was recorded.
QDateTime finishedOrCreated(const ModelingJob &job)
{
    return job.finishedAt.value_or(job.createdAt);
}

} // namespace

// The store is moved out of _deps into its own member, which relies on _deps being declared before
// _store in the class. Afterwards _deps.store is empty, so use _store throughout.
ModelingQueueService::ModelingQueueService(CommandService &commands, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _commands(commands)
    , _deps(std::move(dependencies))
    , _store(std::move(_deps.store))
{
}

ModelingQueueService::~ModelingQueueService()
{
    // Sessions still in the table belong to a run that has not reached finishSession. A session
    // that is already gone reads as null here, and deleting null does nothing.
    for (const QPointer<ModelingSession> &session : std::as_const(_sessions))
        delete session.data();
    // Waits for writes already handed to the store, so that the last saved state lands before the
    // store is destroyed with this object.
    if (_store)
        _store->waitForIdle();
}

QDateTime ModelingQueueService::now() const
{
    return _deps.clock ? _deps.clock() : QDateTime::currentDateTime();
}

void ModelingQueueService::log(LogLevel level, const QString &text) const
{
    try {
        if (_deps.log)
            _deps.log(level, text);
        else
            LogManager::instance().log(level, text);
    } catch (...) {
        // A log line that cannot be written never stops the queue.
    }
}

// --- state ---------------------------------------------------------------------------------------

QList<ModelingJobRef> ModelingQueueService::jobs() const
{
    QList<ModelingJobRef> list;
    list.reserve(_jobs.size());
    for (const JobPtr &job : _jobs)
        list.append(job);
    return list;
}

ModelingJobRef ModelingQueueService::job(const QString &jobId) const
{
    return find(jobId);
}

ModelingQueueService::JobPtr ModelingQueueService::find(const QString &jobId) const
{
    for (const JobPtr &job : _jobs) {
        if (job->id == jobId)
            return job;
    }
    return nullptr;
}

bool ModelingQueueService::isVisible(const ModelingJob &job) const
{
    // Both sides are optionals. With nobody signed in, _userId is empty, so a job owned by "u1"
    // compares unequal and is hidden, while a job without an owner passes the first test.
    return !job.ownerUserId || job.ownerUserId == _userId;
}

QList<ModelingJobRef> ModelingQueueService::visibleQueued() const
{
    QList<ModelingJobRef> list;
    for (const JobPtr &job : _jobs) {
        if (job->status == ModelingJobStatus::Queued && isVisible(*job))
            list.append(job);
    }
    return list;
}

int ModelingQueueService::restoredWaiting() const
{
    // _restoredIds is filled by init and not pruned as jobs leave, so the status test does the
    // counting down. With a and b restored and a now running, the result is 1; if the gate pauses
    // a, it is queued again and the result is back to 2.
    return int(std::count_if(_jobs.begin(), _jobs.end(), [this](const JobPtr &job) {
        return job->status == ModelingJobStatus::Queued && isVisible(*job) && _restoredIds.contains(job->id);
    }));
}

bool ModelingQueueService::retryPending(const QString &jobId) const
{
    const JobPtr job = find(jobId);
    if (!job || !job->retriedAs)
        return false;
    // Follows one link only, to the direct copy. A copy that has since been trimmed or cleared
    // from the list is not found, which counts as not pending.
    const JobPtr copy = find(*job->retriedAs);
    return copy && copy->isActive();
}

bool ModelingQueueService::anyVisibleQueued() const
{
    return std::any_of(_jobs.begin(), _jobs.end(), [this](const JobPtr &job) {
        return job->status == ModelingJobStatus::Queued && isVisible(*job);
    });
}

QList<ModelingJobRef> ModelingQueueService::visibleHistory() const
{
    QList<ModelingJobRef> list;
    for (const JobPtr &job : _jobs) {
        if (!job->isActive() && isVisible(*job))
            list.append(job);
    }
    // Stable, so jobs with equal times keep their order in the list.
    std::stable_sort(list.begin(), list.end(), [](const ModelingJobRef &a, const ModelingJobRef &b) {
        return finishedOrCreated(*a) > finishedOrCreated(*b);
    });
    return list;
}

bool ModelingQueueService::hasActiveWork() const
{
    return _currentJob || anyVisibleQueued();
}

QList<ModelingJobRef> ModelingQueueService::activeJobsFor(const QString &projectPath) const
{
    QList<ModelingJobRef> list;
    if (projectPath.isEmpty())
        return list;
    const QString key = pathKey(projectPath);
    // The running job is collected first, whoever owns it, because it uses the project's files
    // regardless of who is signed in. activeJobFor relies on this order when it takes the first
    // entry.
    for (const JobPtr &job : _jobs) {
        if (job->status == ModelingJobStatus::Running && pathKey(job->projectPath) == key)
            list.append(job);
    }
    for (const JobPtr &job : _jobs) {
        if (job->status == ModelingJobStatus::Queued && isVisible(*job) && pathKey(job->projectPath) == key)
            list.append(job);
    }
    return list;
}

ModelingJobRef ModelingQueueService::activeJobFor(const QString &projectPath) const
{
    const QList<ModelingJobRef> list = activeJobsFor(projectPath);
    return list.isEmpty() ? nullptr : list.first();
}

ModelingSession *ModelingQueueService::sessionFor(const QString &projectPath) const
{
    if (!_currentJob || projectPath.isEmpty() || !samePath(_currentJob->projectPath, projectPath))
        return nullptr;
    return sessionOf(_currentJob->id);
}

ModelingSession *ModelingQueueService::sessionOf(const QString &jobId) const
{
    return _sessions.value(jobId).data();
}

std::optional<int> ModelingQueueService::positionOf(const QString &jobId) const
{
    const QList<ModelingJobRef> queued = visibleQueued();
    // Hidden queued jobs take no place in the count: with hidden H followed by visible A and B, B
    // is at position 2. Running, finished and unknown jobs have no position.
    for (qsizetype i = 0; i < queued.size(); ++i) {
        if (queued[i]->id == jobId)
            return static_cast<int>(i + 1);
    }
    return std::nullopt;
}

ProjectReferences ModelingQueueService::referencesFor(const QString &projectPath) const
{
    ProjectReferences refs;
    const QList<ModelingJobRef> active = activeJobsFor(projectPath);
    refs.activeJobs = static_cast<int>(active.size());
    for (const ModelingJobRef &job : active) {
        if (job->frames) {
            for (const QString &frame : *job->frames)
                refs.frames.insert(frame);
        }
        if (job->restoreAlignmentId)
            refs.restoreAlignmentIds.insert(*job->restoreAlignmentId);
    }
    // Goes through the whole list again instead of the active jobs, so mask sets of finished jobs
    // and of hidden queued ones are counted too. The guard keeps an empty path from matching jobs
    // that have no project path.
    if (!projectPath.isEmpty()) {
        const QString key = pathKey(projectPath);
        for (const JobPtr &job : _jobs) {
            if (job->maskSetId && pathKey(job->projectPath) == key)
                refs.maskSetIds.insert(*job->maskSetId);
        }
    }
    return refs;
}

QString ModelingQueueService::pathKey(const QString &path)
{
    // For example, "C:\Work\.\Scan\" becomes "c:/work/scan". The explicit replace is needed
    // because fromNativeSeparators converts backslashes only on Windows. The comparison is purely
    // textual: no disk access takes place, so a relative and an absolute path to one folder have
    // different keys.
    QString key = QDir::cleanPath(QDir::fromNativeSeparators(path).replace(u'\\', u'/'));
    // Stops at one character, so the root "/" does not become an empty key.
    while (key.size() > 1 && key.endsWith(u'/'))
        key.chop(1);
    return key.toLower();
}

bool ModelingQueueService::samePath(const QString &a, const QString &b)
{
    return pathKey(a) == pathKey(b);
}

// --- internal steps ------------------------------------------------------------------------------

void ModelingQueueService::reorder()
{
    // Each group keeps its relative order, so [Q1, F1, R1, Q2] becomes [F1, R1, Q1, Q2]. pump
    // takes the first visible queued job, which makes this order the running order. Call it after
    // any status change; saving and emitting jobsChanged stay with the caller.
    QList<JobPtr> finished, running, queued;
    for (const JobPtr &job : std::as_const(_jobs)) {
        if (job->status == ModelingJobStatus::Queued)
            queued.append(job);
        else if (job->status == ModelingJobStatus::Running)
            running.append(job);
        else
            finished.append(job);
    }
    _jobs = finished + running + queued;
}

void ModelingQueueService::trimHistory()
{
    QList<JobPtr> finished;
    for (const JobPtr &job : std::as_const(_jobs)) {
        if (!job->isActive())
            finished.append(job);
    }
    // The limit covers finished jobs of all owners together, hidden ones included. With 53 of
    // them, the newest 50 stay and the entries at index 50 to 52 of the sorted list are dropped.
    if (finished.size() <= kHistoryLimit)
        return;
    std::stable_sort(finished.begin(), finished.end(), [](const JobPtr &a, const JobPtr &b) {
        return finishedOrCreated(*a) > finishedOrCreated(*b);
    });
    const QSet<const ModelingJob *> dropped = [&finished] {
        QSet<const ModelingJob *> set;
        for (qsizetype i = kHistoryLimit; i < finished.size(); ++i)
            set.insert(finished[i].get());
        return set;
    }();
    // Removal goes by pointer from the sorted copy, so the order of the remaining jobs in the list
    // does not change.
    _jobs.removeIf([&dropped](const JobPtr &job) { return dropped.contains(job.get()); });
}

// Changes the flag and signals, nothing more. Unlike setAutoStartNext it neither saves nor calls
// pump, so callers do that themselves where it is needed.
void ModelingQueueService::setAutoStart(bool on)
{
    if (_autoStartNext == on)
        return;
    _autoStartNext = on;
    emit autoStartNextChanged();
}

void ModelingQueueService::setHoldBanner(bool on)
{
    if (_holdBanner == on)
        return;
    _holdBanner = on;
    emit holdBannerChanged();
}

void ModelingQueueService::setHoldReason(std::optional<StoredText> reason)
{
    if (_holdReason == reason)
        return;
    _holdReason = std::move(reason);
    emit holdReasonChanged();
}

void ModelingQueueService::setFileProblem(const QString &problem)
{
    // A series of saves failing with the same text raises the problem once. After a successful
    // save has cleared it, the same text is raised again.
    if (_fileProblem == problem)
        return;
    _fileProblem = problem;
    emit fileProblemChanged();
    if (!problem.isEmpty())
        emit fileProblemRaised(problem);
}

// The event is kept by value in the queued call. With this object as its context, the call is
// dropped if the service is destroyed before delivery.
void ModelingQueueService::emitEvent(ModelingJobEvent event)
{
    // Queued: listeners run after the emitting step has moved on, in emission order.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { emit jobEvent(event); }, Qt::QueuedConnection);
}

QCoro::Task<bool> ModelingQueueService::save()
{
    if (!_store)
        co_return false;
    // Jobs are copied by value before the await, so a change made while the file is being written
    // is not part of this save and needs one of its own.
    ModelingQueueSnapshot snapshot;
    snapshot.autoStartNext = _autoStartNext;
    snapshot.jobs.reserve(_jobs.size());
    for (const JobPtr &job : std::as_const(_jobs))
        snapshot.jobs.append(*job);
    // Ids are added and not taken out again, even when a job leaves the list. If job a was removed
    // here but still turns up in the file, its known id keeps adoptJobs from bringing it back,
    // while an unknown id b is taken over.
    for (const JobPtr &job : std::as_const(_jobs))
        _knownIds.insert(job->id);
    const QString path = _store->path();
    const bool held = _store->savesHeld();
    QPointer<ModelingQueueService> self(this);
    const auto adopted = std::make_shared<QList<ModelingJob>>();
    QFuture<bool> saving = _store->save(snapshot, _knownIds, adopted);
    const bool landed = co_await saving;
    // The service may be destroyed while the write is under way. The result still holds, but no
    // member may be touched from here on.
    if (!self)
        co_return landed;
    if (landed) {
        adoptJobs(*adopted);
        setFileProblem({});
        co_return true;
    }
    // Never dropped silently: the session log says why, and the screens show the problem until a
    // later save lands.
    const QString reason = _store->lastError();
    log(LogLevel::Error, held ? u"modeling queue not saved: the damaged queue file could not be set aside: "_s + path
                              : u"modeling queue could not be saved to "_s + path + u": "_s + reason);
    // The text without a reason covers held saves too; for those the log line above names the
    // cause.
    if (held || reason.isEmpty())
        setFileProblem(queueText(u"queue_save_failed"_s,
                                 u"The modeling queue could not be saved. Changes since the last save will be lost when the app closes."_s));
    else
        setFileProblem(queueText(u"queue_save_failed_reason"_s,
                                 u"The modeling queue could not be saved ({reason}). Changes since the last save will be lost when the app closes."_s,
                                 {{u"reason"_s, reason}}));
    co_return false;
}

void ModelingQueueService::adoptJobs(const QList<ModelingJob> &jobs)
{
    bool changed = false;
    for (ModelingJob job : jobs) {
        // Skips jobs this process has held, including ones it has since removed, so a deleted job
        // does not return through the file.
        if (_knownIds.contains(job.id) || find(job.id))
            continue;
        _knownIds.insert(job.id);
        // Only this process runs jobs: one the other writer had running is not running here.
        if (job.status == ModelingJobStatus::Running) {
            job.status = ModelingJobStatus::Interrupted;
            job.failureReason = StoredText::of(u"queue_reason_app_closed_while_running"_s,
                                               u"The app was closed while this job was running."_s);
            if (!job.finishedAt)
                job.finishedAt = now();
            // Only the recorded path is dropped and the file itself is left alone, unlike in init,
            // where settleLeftoverPreview deletes it.
            job.previewPath.reset();
        }
        log(LogLevel::Info, u"modeling job "_s + job.id + u": taken over from the queue file, written by another process"_s);
        _jobs.append(std::make_shared<ModelingJob>(std::move(job)));
        changed = true;
    }
    if (!changed)
        return;
    reorder();
    emit jobsChanged();
    // This is reached from inside save, so an idle queue can start an adopted job before that save
    // returns. The job's own save then comes back here, but the ids are known by now, so it does
    // not repeat.
    pump();
}

void ModelingQueueService::settleLeftoverPreview(ModelingJob &job)
{
    if (!job.previewPath)
        return;
    const QString path = *job.previewPath;
    // Cleared before any check, so the record loses the path whichever way the method ends and the
    // cleanup is tried once only.
    job.previewPath.reset();
    // The path comes from a file: act only on a file inside the job's own project folder.
    if (path.isEmpty() || job.projectPath.isEmpty() || !isInsideFolder(job.projectPath, path)) {
        log(LogLevel::Warning, u"modeling job "_s + job.id + u": live preview outside the project left alone: "_s + path);
        return;
    }
    bool removed = false;
    if (QFileInfo(path).isFile())
        removed = QFile::remove(path);
    // The companion file has the same name with ".json" added, as in "a.ply" and "a.ply.json". It
    // is checked on its own, so it goes even when the preview itself is already missing.
    const QString meta = path + u".json"_s;
    if (QFileInfo(meta).isFile())
        QFile::remove(meta);
    if (removed)
        log(LogLevel::Info, u"modeling job "_s + job.id + u": removed the unfinished live preview "_s + path);
}

// --- init ----------------------------------------------------------------------------------------

QCoro::Task<void> ModelingQueueService::init()
{
    if (!_store)
        _store = ModelingQueueStore::open();
    // Reading and decoding hundreds of jobs takes tens of milliseconds: off the UI thread. Nothing
    // else touches the store before init has finished.
    ModelingQueueLoadReport report;
    // The worker writes the report through a reference. That holds because the report lives in the
    // coroutine frame, which stays in place while suspended, and it is read only after the load
    // has finished.
    ModelingQueueStore *store = _store.get();
    QFuture<ModelingQueueSnapshot> loading = QtConcurrent::run([store, &report] { return store->load(&report); });
    ModelingQueueSnapshot snapshot = co_await std::move(loading);
    if (report.damaged) {
        log(LogLevel::Error, u"modeling queue file was damaged and the queue starts empty; "_s
                                 + (report.asidePath.isEmpty() ? u"it could not be set aside, so it is not overwritten"_s
                                                               : u"a copy is at "_s + report.asidePath));
        setFileProblem(queueText(u"queue_file_damaged"_s,
                                 u"The modeling queue file could not be read. A copy was kept at {path}."_s,
                                 {{u"path"_s, report.asidePath.isEmpty() ? _store->path() : report.asidePath}}));
    }

    // Taken once, so all interrupted jobs that lack a finish time get the same one.
    const QDateTime moment = now();
    _jobs.clear();
    for (ModelingJob &loaded : snapshot.jobs) {
        if (loaded.status == ModelingJobStatus::Running) {
            // Left so by a studio that ended during the run.
            loaded.status = ModelingJobStatus::Interrupted;
            loaded.failureReason = StoredText::of(u"queue_reason_app_closed_while_running"_s,
                                                  u"The app was closed while this job was running."_s);
            if (!loaded.finishedAt)
                loaded.finishedAt = moment;
        }
        // A run cut short (killed studio, quit) leaves the engine's half-written file under the
        // result's own name; it must not stay looking like a finished result.
        if (loaded.isFinished())
            settleLeftoverPreview(loaded);
        else
            loaded.previewPath.reset();
        _jobs.append(std::make_shared<ModelingJob>(std::move(loaded)));
    }
    reorder();
    _restoredIds.clear();
    // Ids of hidden jobs are collected too. restoredWaiting checks visibility when asked, so its
    // count follows a later change of user.
    for (const JobPtr &job : std::as_const(_jobs)) {
        if (job->status == ModelingJobStatus::Queued)
            _restoredIds.insert(job->id);
    }
    // Must be read before anyVisibleQueued, which judges visibility by this id.
    _userId = _deps.userId ? _deps.userId() : std::nullopt;
    const bool held = anyVisibleQueued();
    // Restored visible jobs override the stored setting: a file with automatic start on and one
    // such job waiting still comes up with it off and the banner shown. Without such jobs the
    // stored value applies.
    setAutoStart(held ? false : snapshot.autoStartNext);
    setHoldBanner(held);
    _initialized = true;
    emit initializedChanged();
    emit jobsChanged();
    co_await save();
}

// --- operations ----------------------------------------------------------------------------------

QCoro::Task<ModelingJobRef> ModelingQueueService::enqueue(ModelingEnqueueRequest request)
{
    auto job = std::make_shared<ModelingJob>();
    job->id = _deps.newId ? _deps.newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // With nobody signed in the owner stays empty, which makes the job visible to every user.
    job->ownerUserId = _userId;
    job->projectId = request.projectId;
    job->projectPath = request.projectPath;
    job->projectName = request.projectName;
    job->is360Panorama = request.is360Panorama;
    job->is360V2Pipeline = request.is360V2Pipeline;
    job->training = request.training;
    job->customized = request.customized;
    job->alignMode = request.alignMode;
    job->restoreAlignmentId = request.restoreAlignmentId;
    job->alignOnly = request.alignOnly;
    job->frames = request.frames;
    job->maskSetId = request.maskSetId;
    job->masks = request.masks;
    job->createdAt = now();
    job->status = ModelingJobStatus::Queued;
    // A failed save does not undo the addition: the job stays in the list and can still run. It
    // may already be running when the caller receives it.
    co_await appendAndSave(job);
    co_return job;
}

QCoro::Task<void> ModelingQueueService::appendAndSave(JobPtr job)
{
    _jobs.append(job);
    reorder();
    emit jobsChanged();
    QPointer<ModelingQueueService> self(this);
    // Saving before pump puts the job in the file as queued before it can start.
    co_await save();
    if (self)
        pump();
}

QCoro::Task<bool> ModelingQueueService::cancel(QString jobId, bool keepPartial)
{
    const JobPtr job = find(jobId);
    if (!job || !isVisible(*job))
        co_return false;
    // The session exists from the start of runJob, so a job still at its gate check can be stopped
    // as well. The final status is recorded by runJob once the run has unwound, not here.
    if (ModelingSession *session = sessionOf(jobId)) {
        co_await session->cancel(keepPartial);
        co_return true;
    }
    co_return co_await remove(jobId);
}

QCoro::Task<bool> ModelingQueueService::remove(QString jobId)
{
    const JobPtr job = find(jobId);
    if (!job || !isVisible(*job) || job->status != ModelingJobStatus::Queued)
        co_return false;
    // The status must change first, because reorder, trimHistory and restoredWaiting all go by it.
    job->status = ModelingJobStatus::Cancelled;
    job->failureReason = StoredText::of(u"queue_reason_removed"_s, u"Removed from the queue before it started."_s);
    job->finishedAt = now();
    reorder();
    trimHistory();
    // The hold speaks of the last session's jobs: it ends with the last of them.
    if (restoredWaiting() == 0)
        setHoldBanner(false);
    emit jobsChanged();
    co_await save();
    co_return true;
}

bool ModelingQueueService::releaseJobs(const QString &projectPath, bool *changed)
{
    *changed = false;
    const QList<ModelingJobRef> active = activeJobsFor(projectPath);
    if (active.isEmpty())
        return true;
    // Checked for the whole project before anything is removed, so a refusal leaves its queued
    // jobs in place.
    for (const ModelingJobRef &job : active) {
        if (job->status == ModelingJobStatus::Running)
            return false;
    }
    // Raw pointers are enough for the lookup, since the active list shares ownership and keeps the
    // jobs alive while they leave the queue.
    QSet<const ModelingJob *> leaving;
    for (const ModelingJobRef &job : active)
        leaving.insert(job.get());
    _jobs.removeIf([&leaving](const JobPtr &job) { return leaving.contains(job.get()); });
    // The hold speaks of the last session's jobs: it ends with the last of them.
    if (restoredWaiting() == 0)
        setHoldBanner(false);
    emit jobsChanged();
    *changed = true;
    return true;
}

QCoro::Task<bool> ModelingQueueService::releaseProject(QString projectPath)
{
    bool changed = false;
    const bool released = releaseJobs(projectPath, &changed);
    if (changed)
        co_await save();
    co_return released;
}

bool ModelingQueueService::releaseProjectNow(const QString &projectPath)
{
    bool changed = false;
    const bool released = releaseJobs(projectPath, &changed);
    // The save starts here and goes on after the return. Its result can be ignored because save
    // reports a failure through setFileProblem itself.
    if (changed)
        QCoro::connect(save(), this, [](bool) {});
    return released;
}

QCoro::Task<void> ModelingQueueService::stopForQuit()
{
    // Set before the await: from now on pump starts nothing, and a runJob that resumes leaves the
    // status, reason and preview path alone and sends no end event.
    _quitting = true;
    QPointer<ModelingQueueService> self(this);
    // Keeps its own reference, because finishSession may clear _currentJob while the cancel is
    // awaited.
    if (JobPtr job = _currentJob) {
        if (ModelingSession *session = sessionOf(job->id)) {
            try {
                co_await session->cancel(/*keepPartial=*/true);
            } catch (...) {
                // The process ends right after; the job is recorded as interrupted either way.
            }
        }
        if (!self)
            co_return;
        // The live-preview path stays in the record: the run is not settled before the process
        // ends, so the next start removes its unfinished file.
        job->status = ModelingJobStatus::Interrupted;
        job->failureReason = StoredText::of(u"queue_reason_stopped_app_closed"_s, u"Stopped because the app was closed."_s);
        job->finishedAt = now();
        reorder();
        emit jobsChanged();
    }
    co_await save();
    if (self)
        _store->waitForIdle();
}

QCoro::Task<void> ModelingQueueService::onSignedOut()
{
    QPointer<ModelingQueueService> self(this);
    if (_currentJob) {
        if (ModelingSession *session = sessionOf(_currentJob->id))
            co_await session->cancel(/*keepPartial=*/true);
    }
    if (!self)
        co_return;
    // Owned jobs become hidden simply because the id no longer matches; their records are not
    // changed.
    _userId.reset();
    emit jobsChanged();
}

QCoro::Task<void> ModelingQueueService::onUserChanged()
{
    _userId = _deps.userId ? _deps.userId() : std::nullopt;
    QPointer<ModelingQueueService> self(this);
    if (_currentJob && !isVisible(*_currentJob)) {
        if (ModelingSession *session = sessionOf(_currentJob->id))
            co_await session->cancel();
    }
    if (!self)
        co_return;
    emit jobsChanged();
    // A hold reason is set only when the gate pauses a run, so it tells that pause from the
    // start-up hold and from a switch-off by the user, neither of which leaves a reason. Only the
    // gate's pause is lifted here.
    if (!_autoStartNext && _holdReason) {
        setAutoStart(true);
        setHoldReason(std::nullopt);
    }
    pump();
}

QCoro::Task<void> ModelingQueueService::setAutoStartNext(bool on)
{
    setAutoStart(on);
    // Cleared when switching off too: the pause then counts as the user's choice, and
    // onUserChanged no longer lifts it.
    setHoldReason(std::nullopt);
    if (on)
        setHoldBanner(false);
    QPointer<ModelingQueueService> self(this);
    co_await save();
    if (self && on)
        pump();
}

QCoro::Task<void> ModelingQueueService::move(QString jobId, int index)
{
    QList<JobPtr> queued;
    for (const JobPtr &job : std::as_const(_jobs)) {
        if (job->status == ModelingJobStatus::Queued && isVisible(*job))
            queued.append(job);
    }
    const auto it = std::find_if(queued.begin(), queued.end(), [&jobId](const JobPtr &job) { return job->id == jobId; });
    if (it == queued.end())
        co_return;
    const JobPtr moving = *it;
    queued.erase(it);
    // The index applies to the list without the moved job. Moving A to 2 in [A, B, C, D] leaves
    // [B, C, D] and gives [B, C, A, D]; an index of 9 is clamped to 3, the end.
    queued.insert(std::clamp<qsizetype>(index, 0, queued.size()), moving);
    QList<JobPtr> rebuilt;
    // All other jobs keep their relative order, and hidden queued ones end up ahead of the visible
    // ones: with H hidden, moving B to the top of [A, H, B] gives [H, B, A].
    for (const JobPtr &job : std::as_const(_jobs)) {
        if (!(job->status == ModelingJobStatus::Queued && isVisible(*job)))
            rebuilt.append(job);
    }
    _jobs = rebuilt + queued;
    reorder();
    emit jobsChanged();
    co_await save();
}

QCoro::Task<void> ModelingQueueService::moveToTop(QString jobId)
{
    co_await move(std::move(jobId), 0);
}

QCoro::Task<ModelingJobRef> ModelingQueueService::retry(QString jobId)
{
    const JobPtr old = find(jobId);
    if (!old || old->isActive() || !isVisible(*old))
        co_return ModelingJobRef{};
    const QString id = _deps.newId ? _deps.newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto copy = std::make_shared<ModelingJob>(old->retry(id, now()));
    // Linked before appendAndSave, so one save writes both the copy and the link that retryPending
    // reads.
    old->retriedAs = copy->id;
    co_await appendAndSave(copy);
    co_return copy;
}

QCoro::Task<void> ModelingQueueService::clearHistory()
{
    _jobs.removeIf([this](const JobPtr &job) { return !job->isActive() && isVisible(*job); });
    emit jobsChanged();
    co_await save();
}

void ModelingQueueService::waitForSaves()
{
    if (_store)
        _store->waitForIdle();
}

// --- running -------------------------------------------------------------------------------------

void ModelingQueueService::pump()
{
    // Callers need not check the state first: the call does nothing before init, while quitting,
    // with automatic start off, or while a job holds the slot.
    if (!_initialized || _quitting || !_autoStartNext || _currentJob)
        return;
    for (const JobPtr &job : std::as_const(_jobs)) {
        if (job->status == ModelingJobStatus::Queued && isVisible(*job)) {
            // Set before anything is awaited: at most one job runs at any time.
            _currentJob = job;
            // runJob executes up to its first suspension within this call, and its reorder
            // replaces the list being iterated. That is why it takes the pointer by value and why
            // the loop must be left right after.
            QCoro::connect(runJob(job), this, [] {});
            return;
        }
    }
}

void ModelingQueueService::finishSession(const JobPtr &job)
{
    // Taken out of the table first, so sessionOf no longer returns a session that is being
    // disposed.
    if (QPointer<ModelingSession> session = _sessions.take(job->id)) {
        session->dispose();
        // Later: a stop that is still unwinding may hold it for a moment.
        session->deleteLater();
    }
    if (_currentJob == job)
        _currentJob.reset();
}

void ModelingQueueService::watchSession(const JobPtr &job, ModelingSession *session)
{
    // The engine writes its live preview under the result's own name; the record keeps that path
    // while the run lasts, so a run cut short can be settled at the next start.
    connect(session, &ModelingSession::livePlanChanged, this, [this, job, session] {
        const std::optional<LivePreviewPlan> &plan = session->livePlan();
        std::optional<QString> path;
        // Stored as an absolute path because it is read at a later start, when the working
        // directory may differ. A plan without a path clears the record.
        if (plan && !plan->snapshotPath.isEmpty())
            path = QFileInfo(plan->snapshotPath).absoluteFilePath();
        // Saves only on a real change, and a late signal cannot put a path back once the job has
        // left the running state.
        if (job->previewPath == path || job->status != ModelingJobStatus::Running)
            return;
        job->previewPath = path;
        QCoro::connect(save(), this, [](bool) {});
    });
}

QCoro::Task<void> ModelingQueueService::runJob(JobPtr job)
{
    QPointer<ModelingQueueService> self(this);
    job->status = ModelingJobStatus::Running;
    job->startedAt = now();
    job->failureReason.reset();
    job->note.reset();
    job->previewPath.reset();
    auto *session = new ModelingSession(_commands, _deps.sessionParser, nullptr, _deps.jobLogAnalytics);
    // Registered before the first await, so cancel and sessionOf find the session during the save
    // and the gate check.
    _sessions.insert(job->id, session);
    session->setPhase(ModelingPhase::Preparing);
    watchSession(job, session);
    reorder();
    emit jobsChanged();
    // Puts the running state on disk before any work starts. If the process dies during the run,
    // init finds it and marks the job interrupted.
    co_await save();
    if (!self)
        co_return;

    ModelingGateResult gate;
    try {
        gate = co_await _deps.gate.check(job);
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        gate = ModelingGateResult::fail(StoredText::of(u"queue_reason_check_failed"_s, u"Could not check the job: {error}"_s, {{u"error"_s, error}}));
    }
    if (!self)
        co_return;

    if (gate.kind == ModelingGateKind::Pause && !_quitting) {
        // The job still stands ahead of all queued ones, so the reorder below makes it first in
        // line again.
        job->status = ModelingJobStatus::Queued;
        job->startedAt.reset();
        finishSession(job);
        // Without this the next pump would pick the same job and ask the gate again.
        setAutoStart(false);
        setHoldReason(gate.message);
        reorder();
        emit jobsChanged();
        co_await save();
        if (self)
            emitEvent({ModelingJobEventType::Held, job, textOf(gate.message), std::nullopt, std::nullopt});
        co_return;
    }

    ModelingOutcome outcome;
    if (gate.kind == ModelingGateKind::Pause) {
        // Quitting meanwhile: nothing more starts; the record is stopForQuit's.
        outcome = ModelingOutcome::cancelled();
    } else {
        // Sent before a gate failure is evaluated, so listeners see a start ahead of the failure
        // event for such a job too.
        emitEvent({ModelingJobEventType::Started, job, std::nullopt, std::nullopt, std::nullopt});
        if (gate.kind == ModelingGateKind::Fail) {
            outcome = ModelingOutcome::failed(gate.message.value_or(StoredText()));
        } else if (session->cancelRequested()) {
            // Stopped while the gate was asked: the runner never starts.
            outcome = ModelingOutcome::cancelled();
        } else if (!_deps.runnerFactory) {
            outcome = ModelingOutcome::failed(StoredText::of(u"queue_reason_runner_missing"_s, u"Modeling is not available in this version of the app."_s));
        } else {
            try {
                // The runner is owned by this block and so stays alive until its run has been
                // awaited to the end.
                std::unique_ptr<ModelingJobRunner> runner = _deps.runnerFactory();
                outcome = co_await runner->run(job, session);
            } catch (...) {
                const QString error = exceptionText(std::current_exception());
                outcome = ModelingOutcome::failed(
                    StoredText::of(u"queue_reason_unexpected_error"_s, u"Unexpected error: {error}"_s, {{u"error"_s, error}}));
            }
        }
    }
    if (!self)
        co_return;

    const QDateTime end = now();
    if (!_quitting) {
        job->status = outcome.status;
        job->failureReason = outcome.failureReason;
        job->note = outcome.status == ModelingJobStatus::Completed ? outcome.note : std::nullopt;
        job->finishedAt = end;
        // The runner has settled its live preview (kept, renamed or removed).
        job->previewPath.reset();
    }
    // Counted from before the gate check, so waiting for the gate is included: a start at 10:00:00
    // and an end at 10:02:30 give 150 seconds.
    if (job->startedAt)
        job->elapsedSeconds = job->startedAt->secsTo(end);
    // Frees the slot before the save below, so another caller's pump may start the next job during
    // that await. The pump at the end then finds the slot taken and returns.
    finishSession(job);
    trimHistory();
    reorder();
    emit jobsChanged();
    co_await save();
    if (!self)
        co_return;

    QString line = u"modeling job "_s + job->id + u' ' + modelingJobStatusName(job->status);
    if (job->failureReason)
        line += u": "_s + job->failureReason->words();
    if (job->note)
        line += u" ("_s + job->note->words() + u')';
    log(LogLevel::Info, line);

    if (!_quitting) {
        // Any status other than completed or cancelled is reported as failed.
        const ModelingJobEventType type = job->status == ModelingJobStatus::Completed ? ModelingJobEventType::Completed
                                        : job->status == ModelingJobStatus::Cancelled ? ModelingJobEventType::Cancelled
                                                                                      : ModelingJobEventType::Failed;
        emitEvent({type, job, textOf(job->failureReason), outcome.elapsed, outcome.metrics});
    }
    pump();
}

} // namespace zorv
