#pragma once

#include "analytics/analytics.h"
#include "results/result_dialogs.h"
#include "results/result_metrics_dialog.h"
#include "results/result_registry.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QQuickItem;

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

// What the result actions take from the explorer and the studio around it. Empty hooks do
// nothing (no snack bar, no reload), so a screen can fill only what it has.
struct ResultActionHooks {
    Analytics analytics;
    // The view dialogs open over; nullptr for the application's overlay.
    std::function<QQuickItem *()> context;
    // Whether the explorer is still shown (snack bars and the progress dialog only then).
    std::function<bool()> isShown;
    // The project session's selected result (a path; empty for none) and its setter.
    std::function<QString()> selectedResult;
    std::function<void(const QString &path)> selectResult;
    // Reloads the explorer; awaited after a rename.
    std::function<QCoro::Task<void>()> reload;
    std::function<void(const QString &text, bool error)> showSnackBar;
    // Shows a file selected in the system's file browser (not awaited, failure not reported).
    std::function<void(const QString &path)> revealFile;
    // The mask set a record names, when it is one of the project's loaded sets, and loading it.
    std::function<bool(const QString &maskSetId)> hasMaskSet;
    std::function<void(const QString &maskSetId)> loadMaskSet;
    // The reader of scrambled files; without one, unlocking does nothing.
    QwilService *qwil = nullptr;
    // For the metrics dialog: the shared command runner and the queue's running-job question.
    ResultMetricsDialogController::Dependencies metrics;
    // Dialog steps; empty: the studio's own dialogs. Tests answer them.
    std::function<QCoro::Task<bool>(QString fileName)> confirmDelete;
    // The unlock question: none when cancelled, else whether to remove the scrambled file.
    std::function<QCoro::Task<std::optional<bool>>(QString fileName)> askUnlock;
    std::function<QCoro::Task<ResultRenameOutcome>(QString file)> rename;
    std::function<QCoro::Task<void>(QString file)> showDetails;
    std::function<QCoro::Task<void>(QString file)> showMetrics;
};

// The menu of a result row of the results explorer and what its entries do: details, quality
// metrics, loading the mask set it was trained with, showing it in the file browser, rename,
// unlock of a scrambled file and delete. Every action that changes the output folder reloads the
// explorer. UI thread.
class ResultActions : public QObject
{
    Q_OBJECT

public:
    explicit ResultActions(ResultActionHooks hooks, QObject *parent = nullptr);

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

    [[nodiscard]] ResultActionHooks &hooks() { return _hooks; }

private:
    [[nodiscard]] QQuickItem *context() const;
    [[nodiscard]] bool shown() const;
    void snack(const QString &text, bool error) const;
    void reloadDetached();

    ResultActionHooks _hooks;
};

} // namespace zorv
