/*
 * Gives a test in-memory doubles for the explorer's selection, jobs, alignments, desktop, mask
 * sets, dialogs, host and metrics runner. The test sets answers in public members, lets the code
 * under test call the overrides, then reads the lists and counters back. Nothing resets those
 * records, so a reused fake goes on adding to them. The coroutine methods finish within the call,
 * except that a metrics evaluation lasts as long as the task the test supplies.
 */
#pragma once

#include "results/result_actions.h"
#include "results/result_explorer_controller.h"
#include "results/result_metrics_dialog.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Stand-ins for what answers the results explorer and its row actions in the studio; each
// records what it was asked and answers what the test set.
namespace zorv::test {

// The explorer's selection as the project screen keeps it.
class FakeSelection final : public ResultExplorerSelection
{
public:
    QString key, title, detail;
    int clears = 0;
    int otherViewsCleared = 0;

    [[nodiscard]] QString currentKey() const override { return key; }
    void select(const QString &k, const QString &t, const QString &d) override
    {
        key = k;
        title = t;
        detail = d;
    }
    void clear() override
    {
        // Only the key is emptied; title and detail keep what the last select() passed.
        key.clear();
        ++clears;
    }
    void clearOtherViews() override { ++otherViewsCleared; }
};

// Cancelling leaves the job list alone: rows() still returns a cancelled job until the test edits
// `jobs`.
class FakeJobs final : public ResultExplorerJobs
{
public:
    QList<ResultJobRow> jobs;
    QStringList cancelled;

    [[nodiscard]] QList<ResultJobRow> rows() const override { return jobs; }
    QCoro::Task<void> cancel(QString jobId) override
    {
        cancelled << jobId;
        co_return;
    }
};

// Records each start as "<what> <alignment number>".
class FakeAlignmentStarts final : public ResultAlignmentActions
{
public:
    QStringList calls;

    // The + binds tighter than <<, so each call appends one entry: alignment 3 gives "train 3".
    void trainWith(const AlignmentEntry &e) override { calls << "train " + QString::number(e.number); }
    void check() override { calls << "check"; }
    void use(const AlignmentEntry &e) override { calls << "use " + QString::number(e.number); }
    void matchFrames(const AlignmentEntry &e) override { calls << "match " + QString::number(e.number); }
    void remove(const AlignmentEntry &e) override { calls << "delete " + QString::number(e.number); }
    void alignOnly() override { calls << "align only"; }
};

// Notices are kept as "error: <text>" or "info: <text>"; opened folders by their own name.
class FakeDesktop final : public ResultDesktop
{
public:
    QStringList notices, revealed, opened;

    // Without the parentheses the + would bind to "info: " alone, and errors would lose their
    // text.
    void showNotice(const QString &text, bool error) override { notices << (error ? "error: " : "info: ") + text; }
    void revealFile(const QString &path) override { revealed << path; }
    // A path ending in a slash has no file name: "/p/output" is kept as "output", "/p/output/" as
    // an empty string.
    void openFolder(const QString &folder) override { opened << QFileInfo(folder).fileName(); }
};

// One loaded mask set, `knownId`, labelled `knownLabel`; the working stamp from `stamp`.
class FakeMaskSets final : public ResultMaskSets
{
public:
    QString knownId;
    QString knownLabel = QStringLiteral("M1");
    QStringList loaded;
    std::function<std::optional<QString>(const QString &)> stamp;

    [[nodiscard]] std::optional<QString> workingStamp(const QString &projectPath) const override
    {
        // Calling an empty std::function throws, so an unset `stamp` answers with no stamp
        // instead.
        return stamp ? stamp(projectPath) : std::nullopt;
    }
    [[nodiscard]] QString label(const QString &id) const override { return id == knownId ? knownLabel : QString(); }
    void load(const QString &id) override { loaded << id; }
};

// Left at their defaults, the questions are answered with no: delete and stop are refused, unlock
// is cancelled.
class FakeDialogs final : public ResultDialogs
{
public:
    bool deleteAnswer = false;
    QStringList askedDeletes;
    std::optional<bool> unlockAnswer;  // none: cancelled
    // Must stay callable, as rename() invokes it unchecked; the default returns a
    // value-initialised outcome.
    std::function<ResultRenameOutcome(QString)> renameDialog = [](QString) { return ResultRenameOutcome{}; };
    QStringList details, metrics;  // file names
    bool stopAnswer = false;
    int stopQuestions = 0;
    int progressShown = 0;
    int progressHidden = 0;

    QCoro::Task<bool> confirmDelete(QString fileName) override
    {
        askedDeletes << fileName;
        // A QCoro::Task starts running when called, so the answer is the one set at that moment,
        // even if the caller awaits later.
        const bool answer = deleteAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<bool>> askUnlock(QString) override
    {
        const std::optional<bool> answer = unlockAnswer;
        co_return answer;
    }
    QCoro::Task<ResultRenameOutcome> rename(QString file) override
    {
        const ResultRenameOutcome outcome = renameDialog(file);
        co_return outcome;
    }
    QCoro::Task<void> showDetails(QString file) override
    {
        // Keeps the bare name, so equal names in different folders look alike here, unlike in
        // askedDeletes, which keeps its argument whole.
        details << QFileInfo(file).fileName();
        co_return;
    }
    QCoro::Task<void> showMetrics(QString file) override
    {
        metrics << QFileInfo(file).fileName();
        co_return;
    }
    QCoro::Task<bool> confirmStop() override
    {
        // Counted before answering, so refused stops count too.
        ++stopQuestions;
        const bool answer = stopAnswer;
        co_return answer;
    }
    void showProgress(const QString &) override { ++progressShown; }
    void hideProgress() override { ++progressHidden; }
};

// The explorer a row's actions work for: the selected result and the reloads.
class FakeActionsHost final : public ResultActionsHost
{
public:
    QString selected;
    int reloads = 0;

    [[nodiscard]] QString selectedResult() const override { return selected; }
    void selectResult(const QString &path) override { selected = path; }
    QCoro::Task<void> reload() override
    {
        ++reloads;
        co_return;
    }
};

// The queue's say and an evaluation that answers `evaluate`; `queueRunning` as the test sets it.
class FakeMetricsRunner final : public ResultMetricsRunner
{
public:
    bool queueRunning = false;
    // May return a task that is still suspended, which lets a test look at the state during an
    // evaluation. If it is a capturing lambda coroutine, don't replace it while its task is
    // pending: the captures live in this object.
    std::function<QCoro::Task<MetricsOutcome>(QString, std::optional<qint64>, QString)> evaluate;

    [[nodiscard]] bool queueIsRunning() const override { return queueRunning; }
    [[nodiscard]] std::unique_ptr<ResultMetricsEvaluation> newEvaluation() override
    {
        // The evaluation keeps a plain pointer to this runner, so the runner must outlive it.
        return std::make_unique<Evaluation>(this);
    }

private:
    class Evaluation final : public ResultMetricsEvaluation
    {
    public:
        explicit Evaluation(FakeMetricsRunner *runner) : _runner(runner) {}
        QCoro::Task<MetricsOutcome> evaluate(QString checkpoint, std::optional<qint64> expected, QString project) override
        {
            // Looked up at the call, so a function set after newEvaluation() still counts.
            if (!_runner->evaluate)
                return noEvaluation();
            return _runner->evaluate(std::move(checkpoint), expected, std::move(project));
        }
        // Doesn't touch a pending evaluation; the test's own task has to end it.
        QCoro::Task<void> cancel() override { co_return; }

    private:
        // Kept apart because a co_return inside evaluate() would make that a coroutine, where its
        // plain return statements don't compile.
        static QCoro::Task<MetricsOutcome> noEvaluation() { co_return MetricsOutcome{std::nullopt, QStringLiteral("no engine runner"), false}; }
        FakeMetricsRunner *_runner;
    };
};

} // namespace zorv::test
