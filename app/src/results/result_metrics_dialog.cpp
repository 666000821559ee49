/*
 * Drives the metrics dialog of a result: it takes the metrics stored in the folder's registry, or
 * finds the matching checkpoint, has the engine measure it and saves the numbers back. open() and
 * evaluate() lead to runEvaluation(), which reports through the stage, the message and the job
 * state. Closing marks the controller and cancels the engine; the coroutine still runs to its end
 * and emits finished there. showResultMetricsDialog() owns the controller and waits for that
 * signal before letting it go.
 */
#include "results/result_metrics_dialog.h"

#include "core/qml_screen.h"
#include "core/translations.h"
#include "results/ply_header_info.h"
#include "results/qwil_service.h"
#include "results/result_details.h"
#include "results/result_dialogs.h"
#include "ui/dialog_util.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQuickItem>

#include <memory>

namespace zorv {

// _evaluation is built from the _runner member because the parameter has been moved from by then;
// this relies on _runner being declared before _evaluation.
ResultMetricsDialogController::ResultMetricsDialogController(QString resultFile, std::shared_ptr<ResultMetricsRunner> runner,
                                                             QObject *parent)
    : QObject(parent)
    , _file(QFileInfo(resultFile).absoluteFilePath())
    , _runner(std::move(runner))
    , _evaluation(_runner ? _runner->newEvaluation() : nullptr)
    , _job(new JobState(this))
{
    ResultRegistry registry = ResultRegistry::load(QFileInfo(_file).absolutePath());
    _record = registry.find(_file);
}

ResultMetricsDialogController::~ResultMetricsDialogController() = default;

QVariantMap ResultMetricsDialogController::quality() const
{
    return _metrics ? sectionToVariant(resultQualitySection(*_metrics)) : QVariantMap{};
}

void ResultMetricsDialogController::open()
{
    if (_record && _record->metrics) {
        set(Stage::Done, {}, _record->metrics);
        return;
    }
    evaluate();
}

void ResultMetricsDialogController::evaluate()
{
    if (_closed || _evaluating)
        return;
    // The coroutine runs inside this call up to its first suspension, so _evaluating is already
    // set on return and a second call is turned away above.
    QCoro::connect(runEvaluation(), this, [] {});
}

void ResultMetricsDialogController::set(Stage stage, const QString &message, std::optional<ResultMetrics> metrics)
{
    if (_closed)
        return;
    _stage = stage;
    _message = message;
    // Without new metrics the earlier ones stay, so quality() still returns them while a repeated
    // measurement runs or after it fails.
    if (metrics)
        _metrics = std::move(metrics);
    emit stageChanged();
}

QCoro::Task<void> ResultMetricsDialogController::runEvaluation()
{
    // The controller can be destroyed while the engine is awaited, so members may be touched after
    // that await only once self has been checked.
    QPointer<ResultMetricsDialogController> self(this);
    _evaluating = true;
    const QString file = _file;
    set(Stage::Checking);
    std::optional<QString> failure;
    // Errors arrive as outcomes (the engine's, the registry's), never as exceptions.
    if (_runner && _runner->queueIsRunning()) {
        set(Stage::Unavailable, t(QStringLiteral("result_metrics_modeling_running")));
    } else {
        const CheckpointLookup lookup = ResultMetricsService::findCheckpointNow(file, _record);
        if (!lookup.checkpoint) {
            set(Stage::Unavailable, lookup.reason);
        } else if (!_closed) {
            // Stays empty for a qwil file or an unreadable PLY header; the evaluation then skips
            // its comparison of the Gaussian count.
            std::optional<qint64> expected;
            if (!QwilService::isQwilFile(file))
                if (const std::optional<PlyHeaderInfo> header = PlyHeaderInfo::read(file))
                    expected = header->vertexCount;
            // Two levels up from the file: "/p/output/a.ply" gives "/p".
            const QString project = QFileInfo(QFileInfo(file).absolutePath()).absolutePath();
            set(Stage::Running);
            _job->begin();
            MetricsOutcome outcome;
            if (_evaluation) {
                // Made before it is awaited: g++ 12 mishandles temporaries inside co_await.
                QCoro::Task<MetricsOutcome> measuring = _evaluation->evaluate(*lookup.checkpoint, expected, project);
                outcome = co_await std::move(measuring);
            } else {
                outcome.message = QStringLiteral("no engine runner");
            }
            if (!self)
                co_return;
            if (_closed) {
                // A closed dialog stores nothing, whatever the engine answered.
                _job->finish(JobOutcome::failure({}, QStringLiteral("closed before the measurement ended")));
            } else if (!outcome.ok()) {
                // A message written for the user is shown as it is; any other becomes the error
                // inside the result_metrics_failed text.
                failure = outcome.userMessage
                              ? outcome.message
                              : t(QStringLiteral("result_metrics_failed"), {{QStringLiteral("error"), outcome.message}});
                _job->finish(JobOutcome::failure(*failure, outcome.message));
            } else {
                // The registry reloads and saves under its folder lock, so a run finishing
                // meanwhile keeps its record.
                ResultRegistry registry = ResultRegistry::load(QFileInfo(file).absolutePath());
                QString error;
                if (registry.putMetrics(file, *outcome.metrics, &error)) {
                    set(Stage::Done, {}, outcome.metrics);
                    _job->finish(JobOutcome::success());
                } else {
                    failure = t(QStringLiteral("result_metrics_failed"), {{QStringLiteral("error"), error}});
                    _job->finish(JobOutcome::failure(*failure, error));
                }
            }
        }
    }
    if (!self)
        co_return;
    // The job has already finished when the Failed stage is announced, whereas on success the Done
    // stage is announced before the job finishes.
    if (failure)
        set(Stage::Failed, *failure);
    _evaluating = false;
    // This is the path for a dialog closed during the measurement; _finishedSent keeps the signal
    // from being emitted twice.
    if (_closed && !_finishedSent) {
        _finishedSent = true;
        emit finished();
    }
}

void ResultMetricsDialogController::closeDialog()
{
    if (_closed)
        return;
    _closed = true;
    // The cancel is not awaited here. It makes the pending evaluation return, and runEvaluation()
    // then sees _closed.
    if (_evaluating) {
        if (_evaluation)
            QCoro::connect(_evaluation->cancel(), this, [] {});
        return;  // the evaluation's end emits finished
    }
    _finishedSent = true;
    emit finished();
}

QCoro::Task<void> showResultMetricsDialog(QQuickItem *context, QString resultFile,
                                          std::shared_ptr<ResultMetricsRunner> runner)
{
    auto controller = std::make_unique<ResultMetricsDialogController>(resultFile, std::move(runner));
    // The unique_ptr is the owner, so the QML engine must never delete the controller.
    QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
    controller->open();
    const QUrl url = qmlScreenUrl(u"results/ResultMetricsDialog.qml");
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(controller.get())}};
    QCoro::Task<QString> dialog = DialogUtil::runDialog(context, url, properties);
    co_await std::move(dialog);
    bool finished = false;
    // Connected before closeDialog(), which emits finished at once when nothing is running.
    // Awaiting the signal after it had been emitted would never resume, hence the flag.
    QObject::connect(controller.get(), &ResultMetricsDialogController::finished, controller.get(),
                     [&finished] { finished = true; });
    controller->closeDialog();
    // The engine is stopped before the controller (and its service) goes.
    if (!finished)
        co_await qCoro(controller.get(), &ResultMetricsDialogController::finished);
}

} // namespace zorv
