#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "results/result_dialogs.h"
#include "results/result_metrics_dialog.h"
#include "results/result_registry.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace zorv {
class QwilService;
}

namespace zorv {

// One entry of a result row's menu. `name` is what run() takes; `label` a translation key.
struct ResultActionEntry {
    QString name;
    QString label;
    bool emphasised = false;
    bool destructive = false;

    bool operator==(const ResultActionEntry &) const = default;
};

// The explorer a row's actions work for: the open project's selected result and the reload.
class ResultActionsHost
{
public:
    virtual ~ResultActionsHost() = default;
    // A path; empty for none.
    [[nodiscard]] virtual QString selectedResult() const = 0;
    virtual void selectResult(const QString &path) = 0;
    // Awaited after a rename.
    virtual QCoro::Task<void> reload() = 0;
};

// The questions and dialogs of the results; the studio's own in the studio (StudioResultDialogs).
class ResultDialogs
{
public:
    virtual ~ResultDialogs() = default;
    virtual QCoro::Task<bool> confirmDelete(QString fileName) = 0;
    // None when cancelled, else whether to remove the scrambled file.
    virtual QCoro::Task<std::optional<bool>> askUnlock(QString fileName) = 0;
    virtual QCoro::Task<ResultRenameOutcome> rename(QString file) = 0;
    virtual QCoro::Task<void> showDetails(QString file) = 0;
    virtual QCoro::Task<void> showMetrics(QString file) = 0;
    // The question before a running job is stopped.
    virtual QCoro::Task<bool> confirmStop() = 0;
    // The wait shown while the unlock job runs; hidden again once it ended.
    virtual void showProgress(const QString &text) = 0;
    virtual void hideProgress() = 0;
};

// The desktop around the results: the window's notice bar and the system's file browser.
class ResultDesktop
{
public:
    virtual ~ResultDesktop() = default;
    virtual void showNotice(const QString &text, bool error) = 0;
    // Shows a file selected in the file browser (not awaited, failure not reported).
    virtual void revealFile(const QString &path) = 0;
    virtual void openFolder(const QString &folder) = 0;
};

// The open project's mask sets, as the results name and load them.
class ResultMaskSets
{
public:
    virtual ~ResultMaskSets() = default;
    // The stamp of the project's working masks; none when unknown. Any thread.
    [[nodiscard]] virtual std::optional<QString> workingStamp(const QString &projectPath) const = 0;
    // "M<n>" for a mask set id among the project's loaded sets; empty otherwise.
    [[nodiscard]] virtual QString label(const QString &maskSetId) const = 0;
    virtual void load(const QString &maskSetId) = 0;
};

// The studio's own result dialogs over the application's overlay.
class StudioResultDialogs final : public ResultDialogs
{
public:
    // `metrics` measures for the metrics dialog.
    explicit StudioResultDialogs(std::shared_ptr<ResultMetricsRunner> metrics) : _metrics(std::move(metrics)) {}

    QCoro::Task<bool> confirmDelete(QString fileName) override;
    QCoro::Task<std::optional<bool>> askUnlock(QString fileName) override;
    QCoro::Task<ResultRenameOutcome> rename(QString file) override;
    QCoro::Task<void> showDetails(QString file) override;
    QCoro::Task<void> showMetrics(QString file) override;
    QCoro::Task<bool> confirmStop() override;
    void showProgress(const QString &text) override;
    void hideProgress() override;

private:
    std::shared_ptr<ResultMetricsRunner> _metrics;
};

// The menu of a result row of the results explorer and what its entries do: details, quality
// metrics, loading the mask set it was trained with, showing it in the file browser, rename,
// unlock of a scrambled file and delete. Every action that changes the output folder reloads the
// explorer. The unlock, the one long action, runs as unlockJob(): the progress dialog follows its
// `running`, and its outcome is the notice the user reads. UI thread.
class ResultActions : public QObject
{
    Q_OBJECT

public:
    // Who answers the actions. `host` (outliving the actions) and `dialogs` are required; a
    // missing `desktop` shows no notice and reveals nothing, missing `masks` offer no mask set,
    // and without `qwil` (outliving the actions) unlocking does nothing.
    struct Parts {
        ResultActionsHost *host = nullptr;
        std::shared_ptr<ResultDialogs> dialogs;
        std::shared_ptr<ResultDesktop> desktop;
        std::shared_ptr<ResultMaskSets> masks;
        QwilService *qwil = nullptr;
        Analytics analytics;
    };

    explicit ResultActions(Parts parts, QObject *parent = nullptr);

    [[nodiscard]] QList<ResultActionEntry> plyActions(const QString &file, const std::optional<ResultRecord> &record) const;

    // Runs one entry by name for `file` (also the row's double tap: "details").
    QCoro::Task<void> run(QString action, QString file, std::optional<ResultRecord> record = {});

    QCoro::Task<void> openDetails(QString file);
    QCoro::Task<void> openMetrics(QString file);
    QCoro::Task<void> renameFile(QString file);
    // Asks, deletes the file and its registry records. Deleting the open result closes the viewer
    // first; a file that cannot be deleted is reported and its record kept. True when deleted.
    QCoro::Task<bool> deleteFile(QString file);
    QCoro::Task<void> unlockToPly(QString file);
    void openInFolder(const QString &file);

    // The delete without the question. `error` says why it failed.
    bool deleteNow(const QString &file, QString *error = nullptr);

    [[nodiscard]] const Parts &parts() const { return _parts; }
    // One unlock at a time: a second one asked for while it runs does nothing.
    [[nodiscard]] JobState *unlockJob() const { return _unlock; }

private:
    void snack(const QString &text, bool error) const;
    void reloadDetached();
    void unlockEnded(const JobOutcome &outcome);

    Parts _parts;
    JobState *_unlock = nullptr;
    QString _unlockedName;  // the plain file the last successful unlock wrote
};

} // namespace zorv
