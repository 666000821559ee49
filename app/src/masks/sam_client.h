#pragma once

#include "masks/sam_protocol.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSize>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace zorv {

// The handle of one running propagation. Its events arrive as signals (delivered at once, in
// order); `finished` is emitted exactly once, after which no other signal comes. UI thread only.
class SamJob : public QObject
{
    Q_OBJECT

public:
    explicit SamJob(int id, QObject *parent = nullptr);
    ~SamJob() override;

    // The job's id: the id of its "propagate" request, which the server's events name.
    [[nodiscard]] int id() const { return _id; }
    [[nodiscard]] bool isFinished() const { return _result.has_value(); }
    // The result once finished.
    [[nodiscard]] std::optional<SamJobResult> finalResult() const { return _result; }
    // Completes with the result (at once when the job has finished already). Never throws.
    [[nodiscard]] QCoro::Task<SamJobResult> result();

    // Used by the client. A second finish does nothing; progress and added after the finish are
    // dropped.
    void reportProgress(SamProgress progress);
    void reportAdded(const QList<SamScannedObject> &objects);
    void finish(const SamJobResult &result);

signals:
    void progress(zorv::SamProgress progress);
    void added(const QList<zorv::SamScannedObject> &objects);
    void finished(const zorv::SamJobResult &result);

private:
    int _id = 0;
    std::optional<SamJobResult> _result;
};

// The line-protocol client of one server process: multiplexes requests, replies and events.
// The process owner feeds it the server's output lines (onLine), the end of that output
// (onOutputEnded) and the exit code (onExited); the client writes requests through the line
// writer. Once closed (fail) it stays closed: every later call fails at once with the same reason.
// UI thread only; several calls may be pending at once.
class SamClient : public QObject
{
    Q_OBJECT

public:
    // Writes one request (without the line break, which the writer appends).
    using LineWriter = std::function<void(const QByteArray &line)>;
    // Called on every request sent and every JSON object received (the idle timer's reset).
    using ActivityCallback = std::function<void()>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(120)};
    static constexpr std::chrono::milliseconds kShutdownTimeout{std::chrono::seconds(5)};

    SamClient(LineWriter writer, ActivityCallback activity, QObject *parent = nullptr);
    // Closes the client with "stopped" when still open, so nothing waits for ever.
    ~SamClient() override;

    // ---- fed by the process owner
    void onLine(const QString &line);
    void onOutputEnded();        // "The mask engine stopped unexpectedly"
    void onExited(int exitCode);  // "The mask engine stopped (code N)"

    // ---- requests
    // The "ready" event's object, once it came with protocol 4. Fails with the out-of-date text
    // for another protocol, with the close reason when the client closes first, and with
    // "ready timed out after Ns" when nothing came within `timeout`.
    QCoro::Task<Json> ready(std::chrono::milliseconds timeout);
    // Sends {"id", "cmd", params...} and completes with the reply object when its "ok" is true.
    // Fails with the reply's "error", with "<cmd> timed out after <n>s", or at once with the close
    // reason. `params` must be an object (or null for none).
    QCoro::Task<Json> call(QString command, Json params, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Sends "propagate" and answers the job that the server's events feed. The job is registered
    // before the request goes out, so events that overtake the reply find it; a failed call
    // finishes the job as failed with the failure's text and rethrows.
    QCoro::Task<std::shared_ptr<SamJob>> propagate(SamPropagateRequest request);
    // "cancel" without parameters, default time-out.
    QCoro::Task<Json> cancel();
    // "shutdown" with a 5-second time-out; every failure is ignored.
    QCoro::Task<void> shutdown();

    // Closes the client once: pending calls and running jobs fail with `reason`.
    void fail(const QString &reason);

    [[nodiscard]] bool isClosed() const { return _failure.has_value(); }
    [[nodiscard]] std::optional<QString> failure() const { return _failure; }
    [[nodiscard]] bool hasRunningJob() const { return !_jobs.empty(); }
    // The id the last request took (0 before the first).
    [[nodiscard]] int lastRequestId() const { return _nextId; }

signals:
    // The text of every "log" event.
    void logged(const QString &text);

private:
    struct Pending;
    void onReply(const Json &reply);
    void onEvent(const Json &event);
    void settleReady(const Json &event);
    void failJob(int jobId, const QString &reason);
    std::shared_ptr<SamJob> jobOf(const Json &event) const;

    LineWriter _writer;
    ActivityCallback _activity;
    std::map<int, std::shared_ptr<Pending>> _pending;
    std::map<int, std::shared_ptr<SamJob>> _jobs;
    std::shared_ptr<Pending> _ready;
    int _nextId = 0;
    std::optional<QString> _failure;
};

// The engine interface of the mask editor and mask generation.
class SamBackend
{
public:
    virtual ~SamBackend() = default;
    // Sends the image to the server; answers its (width, height).
    virtual QCoro::Task<QSize> setImage(QString path) = 0;
    // Predicts one object's mask on the current image from `prompt` (its frame is not used); the
    // server writes the mask as a PNG to `previewPath`.
    virtual QCoro::Task<SamPrediction> predict(int objectId, QString previewPath, SamPrompt prompt) = 0;
    // Finds boxes for `text` on the current image with the detector in `modelDir`.
    virtual QCoro::Task<QList<SamDetection>> detect(QString modelDir, QString text) = 0;
    virtual QCoro::Task<std::shared_ptr<SamJob>> propagate(SamPropagateRequest request) = 0;
    // Asks the server to cancel its running job; the server keeps running.
    virtual QCoro::Task<void> cancel() = 0;
};

// SamBackend over a SamClient. Before each request, a closed client (the server stopped, idled
// out or crashed) is replaced through the restart function (SamRuntimeService::ensureStarted),
// and the current image is sent to the new server again.
class ClientSamBackend : public SamBackend
{
public:
    using Restart = std::function<QCoro::Task<std::shared_ptr<SamClient>>()>;

    ClientSamBackend(std::shared_ptr<SamClient> client, Restart restart);

    QCoro::Task<QSize> setImage(QString path) override;
    QCoro::Task<SamPrediction> predict(int objectId, QString previewPath, SamPrompt prompt) override;
    QCoro::Task<QList<SamDetection>> detect(QString modelDir, QString text) override;
    QCoro::Task<std::shared_ptr<SamJob>> propagate(SamPropagateRequest request) override;
    QCoro::Task<void> cancel() override;

    [[nodiscard]] std::optional<QString> currentImage() const { return _currentImage; }
    [[nodiscard]] std::shared_ptr<SamClient> client() const { return _client; }

private:
    QCoro::Task<std::shared_ptr<SamClient>> live();

    std::shared_ptr<SamClient> _client;
    Restart _restart;
    std::optional<QString> _currentImage;
};

} // namespace zorv
