/*
 * Speaks a line-based JSON protocol with a mask engine process and turns replies and events into
 * coroutine results and job signals. A line from the engine enters through onLine and goes either
 * to a pending call, found by its id, or to a running job, whose id is that of its propagate
 * request. A wait is settled once, by a reply, a time-out or fail(), which closes the client for
 * good and releases whoever still waits. ClientSamBackend sits on top: live() hands it an open
 * client, restarting the engine and sending the current image again when the old client has
 * closed.
 */
#include "masks/sam_client.h"

#include "core/logging.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// Builds texts such as: malformed done event: "scan" is not an object. The multi-argument arg()
// fills the three places in one pass, so a percent sign inside a value is not taken for a
// placeholder.
QString malformedField(const QString &what, const char *field, const char *expected)
{
    return u"malformed %1: \"%2\" is not %3"_s.arg(what, QLatin1String(field), QLatin1String(expected));
}

// Reads fields of one server message; the first field of the wrong type is kept as the error.
class FieldReader
{
public:
    // Keeps a reference to the object, not a copy, so the message must outlive the reader.
    FieldReader(const Json &object, QString what)
        : _object(object)
        , _what(std::move(what))
    {
    }

    // After an error the getters return 0 or null, so a caller can read several fields in a row
    // and test ok() once, before it uses them.
    [[nodiscard]] bool ok() const { return !_error; }
    [[nodiscard]] QString error() const { return _error.value_or(QString()); }

    // Absent: the fallback. Present: must be a whole number.
    int integer(const char *key, std::optional<int> fallback = std::nullopt)
    {
        const auto it = _object.find(key);
        if (it == _object.end()) {
            if (!fallback)
                setError(key, "an integer");
            return fallback.value_or(0);
        }
        // A number such as 3.0 is no integer here, and one that jsonToInt cannot convert gives the
        // same error as a wrong type.
        const std::optional<int> value = it->is_number_integer() ? jsonToInt(*it) : std::nullopt;
        if (!value) {
            setError(key, "an integer");
            return 0;
        }
        return *value;
    }

    double number(const char *key, std::optional<double> fallback = std::nullopt)
    {
        const auto it = _object.find(key);
        if (it == _object.end()) {
            if (!fallback)
                setError(key, "a number");
            return fallback.value_or(0.0);
        }
        if (!it->is_number()) {
            setError(key, "a number");
            return 0.0;
        }
        return it->get<double>();
    }

    // Absent or present, must be a list when present; null when absent.
    const Json *list(const char *key, bool required = false)
    {
        const auto it = _object.find(key);
        if (it == _object.end()) {
            if (required)
                setError(key, "a list");
            return nullptr;
        }
        if (!it->is_array()) {
            setError(key, "a list");
            return nullptr;
        }
        // Points into the message itself and is valid only as long as that message.
        return &*it;
    }

    void setError(const char *key, const char *expected)
    {
        if (!_error)
            _error = malformedField(_what, key, expected);
    }
    // Takes a finished text, for an error found by another reader, such as that of a single entry
    // in detect().
    void setError(const QString &text)
    {
        if (!_error)
            _error = text;
    }

private:
    const Json &_object;
    QString _what;
    std::optional<QString> _error;
};

// Entries after the fourth are ignored, so [1, 2, 3, 4, 9] gives the same box as [1, 2, 3, 4]. On
// failure the error goes to reader and the box that comes back must not be used.
SamBox readBox(const Json &value, FieldReader &reader, const char *key)
{
    SamBox box;
    if (!value.is_array() || value.size() < 4) {
        reader.setError(key, "a list of four numbers");
        return box;
    }
    double sides[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!value[i].is_number()) {
            reader.setError(key, "a list of four numbers");
            return box;
        }
        sides[i] = value[i].get<double>();
    }
    return {sides[0], sides[1], sides[2], sides[3]};
}

// The scanned objects of an "added" event or of a done result's "scan".
QList<SamScannedObject> readScanned(const Json &list, const QString &what, QString *error)
{
    // All or nothing: one bad entry empties the list and sets *error, so a job never gets part of
    // its objects. On success *error is left untouched, so callers must pass in an empty string.
    QList<SamScannedObject> objects;
    for (const Json &item : list) {
        if (!item.is_object()) {
            *error = u"malformed %1: an object entry is not an object"_s.arg(what);
            return {};
        }
        FieldReader reader(item, what);
        SamScannedObject object;
        object.id = reader.integer("id");
        object.frame = reader.integer("frame");
        const auto box = item.find("box");
        if (box == item.end())
            reader.setError("box", "a list of four numbers");
        else
            object.box = readBox(*box, reader, "box");
        (void)reader.number("score");  // read for its type only
        object.label = samJsonText(item.contains("label") ? item.at("label") : Json());
        const auto dropped = item.find("dropped");
        // Lenient, unlike the fields above: absent or not a boolean both count as false and do not
        // fail the message.
        object.dropped = dropped != item.end() && dropped->is_boolean() && dropped->get<bool>();
        if (!reader.ok()) {
            *error = reader.error();
            return {};
        }
        objects << object;
    }
    return objects;
}

} // namespace

// ---------------------------------------------------------------- SamJob

SamJob::SamJob(int id, QObject *parent)
    : QObject(parent)
    , _id(id)
{
}

SamJob::~SamJob() = default;

// Serves a finished job from _result; otherwise each caller waits on a promise of its own, so
// several can wait on the same job.
QCoro::Task<SamJobResult> SamJob::result()
{
    if (_result) {
        SamJobResult done = *_result;  // a copy: QCoro moves from what co_return names
        co_return done;
    }
    // The job may be deleted while this coroutine is suspended; self tells afterwards whether the
    // object can still be touched.
    QPointer<SamJob> self(this);
    // Connected before suspending, so a finish in between cannot be missed.
    auto promise = std::make_shared<QPromise<SamJobResult>>();
    promise->start();
    QFuture<SamJobResult> future = promise->future();
    const QMetaObject::Connection done = connect(this, &SamJob::finished, this, [promise](const SamJobResult &r) {
        promise->addResult(r);
        promise->finish();
    });
    // The destructor emits no finished signal, so without this connection a waiter on a deleted
    // job would not learn of its end. The isFinished() test keeps a promise that has its result
    // from getting a second one.
    const QMetaObject::Connection gone = connect(this, &QObject::destroyed, this, [promise] {
        if (!promise->future().isFinished()) {
            promise->addResult(SamJobResult::failed(u"stopped"_s));
            promise->finish();
        }
    });
    SamJobResult result = co_await future;
    // Both connections hold the promise; dropping them keeps repeated result() calls from piling
    // up handlers on a job that lives on.
    if (self) {
        disconnect(done);
        disconnect(gone);
    }
    co_return result;
}

void SamJob::reportProgress(SamProgress value)
{
    if (!_result)
        emit progress(value);
}

void SamJob::reportAdded(const QList<SamScannedObject> &objects)
{
    if (!_result)
        emit added(objects);
}

void SamJob::finish(const SamJobResult &result)
{
    if (_result)
        return;
    // Stored before the signal, so a slot that asks isFinished() or finalResult() already sees the
    // end.
    _result = result;
    emit finished(result);
}

// ---------------------------------------------------------------- SamClient

// A settled call: the reply, or the reason it failed. Failures travel as values, not as exceptions
// stored in the future, and are thrown by the awaiting coroutine.
struct SamCallOutcome {
    Json value;
    // Present means failure; value is then a default Json and must not be read.
    std::optional<QString> error;
};

// One wait for an answer: a promise, its time-out and a flag that lets the first outcome win. It
// serves each call in _pending and the engine's ready event. ready() and call() arm the timer and
// decide what its expiry does.
struct SamClient::Pending {
    QPromise<SamCallOutcome> promise;
    QTimer timer;
    bool settled = false;

    Pending()
    {
        promise.start();
        timer.setSingleShot(true);
    }
    // Dropping the last reference settles the wait as well, so a coroutine that holds the future
    // is resumed with an error.
    ~Pending()
    {
        if (!settled)
            reject(u"stopped"_s);
    }
    void resolve(const Json &value)
    {
        if (settled)
            return;
        settled = true;
        timer.stop();
        promise.addResult(SamCallOutcome{value, std::nullopt});
        promise.finish();
    }
    void reject(const QString &message)
    {
        if (settled)
            return;
        settled = true;
        timer.stop();
        promise.addResult(SamCallOutcome{Json(), message});
        promise.finish();
    }
};

// _ready exists from the start, so the ready event may arrive before or after the first call of
// ready(); the promise keeps the outcome for later waiters.
SamClient::SamClient(LineWriter writer, ActivityCallback activity, QObject *parent)
    : QObject(parent)
    , _writer(std::move(writer))
    , _activity(std::move(activity))
    , _ready(std::make_shared<Pending>())
{
}

SamClient::~SamClient()
{
    fail(u"stopped"_s);
}

// Blank lines, text that is not JSON and JSON that is no object are dropped without an error and
// do not count as activity, so other output of the engine does not disturb the protocol.
void SamClient::onLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const std::optional<Json> parsed = parseJson(trimmed.toUtf8());
    if (!parsed || !parsed->is_object())
        return;
    if (_activity)
        _activity();
    if (parsed->contains("event"))
        onEvent(*parsed);
    else
        onReply(*parsed);
}

// Output end and process exit may both be reported for one stop. fail() keeps the first reason, so
// whichever of onOutputEnded and onExited comes first decides the message.
void SamClient::onOutputEnded()
{
    fail(samText(u"sam_error_engine_stopped"_s, u"The mask engine stopped unexpectedly"_s));
}

void SamClient::onExited(int exitCode)
{
    fail(samText(u"sam_error_engine_stopped_code"_s, u"The mask engine stopped (code {code})"_s,
                 {{u"code"_s, QString::number(exitCode)}}));
}

// Replies are matched by id alone, so they may come in another order than the requests. One
// without a usable id is dropped, and its call ends by time-out or when the client closes.
void SamClient::onReply(const Json &reply)
{
    const auto idField = reply.find("id");
    if (idField == reply.end() || !idField->is_number_integer())
        return;
    const std::optional<int> id = jsonToInt(*idField);
    if (!id)
        return;
    const auto it = _pending.find(*id);
    if (it == _pending.end())
        return;  // answered already or timed out
    // Taken out of the table before it is settled: the local pointer keeps the entry alive, and a
    // second reply with the same id finds nothing.
    const std::shared_ptr<Pending> pending = it->second;
    _pending.erase(it);
    const auto ok = reply.find("ok");
    // Success needs a boolean true; an absent "ok", false or a value such as 1 counts as a
    // refusal.
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
        pending->resolve(reply);
        return;
    }
    const auto error = reply.find("error");
    pending->reject(error == reply.end() ? u"null"_s : samJsonText(*error));
}

// Gives null for an event without a usable job id and for a job that has ended, since ended jobs
// leave _jobs.
std::shared_ptr<SamJob> SamClient::jobOf(const Json &event) const
{
    const auto field = event.find("job");
    if (field == event.end() || !field->is_number_integer())
        return nullptr;
    const std::optional<int> id = jsonToInt(*field);
    if (!id)
        return nullptr;
    const auto it = _jobs.find(*id);
    return it == _jobs.end() ? nullptr : it->second;
}

// Ends a job because of a malformed event, although the engine may still be working on it; no
// cancel is sent. Later events for this job find no entry and are ignored.
void SamClient::failJob(int jobId, const QString &reason)
{
    const auto it = _jobs.find(jobId);
    if (it == _jobs.end())
        return;
    const std::shared_ptr<SamJob> job = it->second;
    // Removed before finish() emits, so a slot that asks hasRunningJob() no longer counts this
    // job.
    _jobs.erase(it);
    qCWarning(lcMasks) << "segmentation job" << jobId << "failed by the client:" << reason;
    job->finish(SamJobResult::failed(reason));
}

void SamClient::settleReady(const Json &event)
{
    if (_ready->settled)
        return;  // a later "ready" changes nothing
    const auto protocol = event.find("protocol");
    // A protocol that is absent, not an integer or beyond jsonToInt is treated like a wrong
    // version. Only the ready wait fails then; _failure stays unset, so this does not close the
    // client.
    if (protocol != event.end() && protocol->is_number_integer() && jsonToInt(*protocol) == kSamProtocolVersion) {
        _ready->resolve(event);
        return;
    }
    _ready->reject(samText(u"sam_error_engine_outdated"_s,
                           u"The mask engine is out of date (protocol {protocol}, expected {expected}). Reinstall it."_s,
                           {{u"protocol"_s, samJsonText(protocol == event.end() ? Json() : *protocol)},
                            {u"expected"_s, QString::number(kSamProtocolVersion)}}));
}

// The ready and log events concern the engine as a whole and are handled before the job lookup;
// the others need a running job. A malformed event fails its job instead of being skipped, and
// nothing of it is reported.
void SamClient::onEvent(const Json &event)
{
    const Json &nameField = event.at("event");
    if (!nameField.is_string())
        return;
    const std::string name = nameField.get<std::string>();
    if (name == "ready") {
        settleReady(event);
        return;
    }
    if (name == "log") {
        emit logged(samJsonText(event.contains("message") ? event.at("message") : Json()));
        return;
    }
    const std::shared_ptr<SamJob> job = jobOf(event);
    if (!job)
        return;  // unknown event names fall through here too, and are ignored below
    const int jobId = job->id();

    if (name == "progress") {
        FieldReader reader(event, u"progress event"_s);
        SamProgress progress;
        progress.done = reader.integer("done");
        progress.total = reader.integer("total");
        if (!reader.ok()) {
            failJob(jobId, reader.error());
            return;
        }
        job->reportProgress(progress);
    } else if (name == "added") {
        FieldReader reader(event, u"added event"_s);
        const Json *objects = reader.list("objects", /*required=*/true);
        QString error;
        const QList<SamScannedObject> scanned =
            objects ? readScanned(*objects, u"added event"_s, &error) : QList<SamScannedObject>();
        if (!reader.ok() || !error.isEmpty()) {
            failJob(jobId, reader.ok() ? error : reader.error());
            return;
        }
        job->reportAdded(scanned);
    } else if (name == "done") {
        FieldReader reader(event, u"done event"_s);
        SamJobResult result;
        result.status = SamJobStatus::Done;
        // The counters may be left out and then read as 0, but one of the wrong type still fails
        // the job.
        result.written = reader.integer("written", 0);
        result.emptyFrames = reader.integer("empty_frames", 0);
        result.meanCoverage = reader.number("mean_coverage", 0.0);
        result.seconds = reader.number("seconds", 0.0);
        if (const Json *coverage = reader.list("coverage")) {
            for (const Json &item : *coverage) {
                // A null keeps its place as an empty optional, so positions stay aligned: [0.5,
                // null, 0.2] gives three entries, the second without a value.
                if (item.is_null())
                    result.coverage << std::nullopt;
                else if (item.is_number())
                    result.coverage << item.get<double>();
                else
                    reader.setError("coverage", "a list of numbers or nulls");
            }
        }
        QString error;
        // Both the scan and its list of objects are optional; without them result.scanned stays
        // empty.
        if (const auto scan = event.find("scan"); scan != event.end()) {
            if (!scan->is_object()) {
                reader.setError("scan", "an object");
            } else if (const auto objects = scan->find("objects"); objects != scan->end()) {
                if (!objects->is_array())
                    reader.setError("scan", "an object with a list of objects");
                else
                    result.scanned = readScanned(*objects, u"done event"_s, &error);
            }
        }
        // reader covers the event's own fields, error the entries inside the scan; the reader's
        // text is preferred when both are set.
        if (!reader.ok() || !error.isEmpty()) {
            failJob(jobId, reader.ok() ? error : reader.error());
            return;
        }
        _jobs.erase(jobId);
        job->finish(result);
    } else if (name == "cancelled") {
        // A cancelled job ends through this event; the reply to the cancel request finishes no
        // job.
        _jobs.erase(jobId);
        job->finish(SamJobResult::cancelled());
    } else if (name == "failed") {
        _jobs.erase(jobId);
        job->finish(SamJobResult::failed(samJsonText(event.contains("error") ? event.at("error") : Json())));
    }
}

// All callers share one wait. The first that finds it open arms the timer, and another caller's
// timeout is ignored while that timer runs. Once settled, the wait gives each further call the
// same outcome.
QCoro::Task<Json> SamClient::ready(std::chrono::milliseconds timeout)
{
    QFuture<SamCallOutcome> future = _ready->promise.future();
    if (!_ready->settled && !_ready->timer.isActive()) {
        const QString text = u"ready timed out after %1s"_s.arg(timeout.count() / 1000);
        // The timer belongs to the Pending, so a strong pointer in its own handler would keep the
        // entry alive through itself.
        std::weak_ptr<Pending> weak = _ready;
        connect(&_ready->timer, &QTimer::timeout, this, [weak, text] {
            if (const auto ready = weak.lock())
                ready->reject(text);
        });
        _ready->timer.start(timeout);
    }
    const SamCallOutcome outcome = co_await future;
    if (outcome.error)
        throw SamServerException(*outcome.error);
    Json value = outcome.value;
    co_return value;
}

// Registers the call under a new id, writes the request and waits for onReply, the timer or fail()
// to settle it. After the wait only locals are used, so the client may be destroyed meanwhile.
QCoro::Task<Json> SamClient::call(QString command, Json params, std::chrono::milliseconds timeout)
{
    if (_failure)
        throw SamServerException(*_failure);
    if (_activity)
        _activity();
    const int id = ++_nextId;
    auto pending = std::make_shared<Pending>();
    // Entered before anything is written, so that a reply delivered from inside the writer is
    // matched too.
    _pending[id] = pending;

    Json request = Json::object();
    request["id"] = id;
    request["cmd"] = toStd(command);
    // The parameters are appended after id and cmd without a look for equal keys, so params must
    // contain neither of these two.
    if (params.is_object()) {
        for (auto &member : jsonMembers(params))
            jsonMembers(request).emplace_back(member.first, std::move(member.second));
    }

    const QString timeoutText = u"%1 timed out after %2s"_s.arg(command).arg(timeout.count() / 1000);
    QPointer<SamClient> self(this);
    // Works through the table, as onReply does: whichever removes the entry first settles the
    // call, and a late reply finds no id and is dropped.
    connect(&pending->timer, &QTimer::timeout, this, [self, id, timeoutText] {
        if (!self)
            return;
        const auto it = self->_pending.find(id);
        if (it == self->_pending.end())
            return;
        const std::shared_ptr<Pending> entry = it->second;
        self->_pending.erase(it);
        entry->reject(timeoutText);
    });
    pending->timer.start(timeout);
    // Taken before pending is released and before the write: the entry may be settled and gone
    // when the writer returns, while the future still holds the outcome.
    QFuture<SamCallOutcome> future = pending->promise.future();
    pending.reset();  // the table owns it; a reply or the time-out settles it
    _writer(dumpJson(request, -1));
    const SamCallOutcome outcome = co_await future;
    if (outcome.error)
        throw SamServerException(*outcome.error);
    Json value = outcome.value;
    co_return value;
}

// Returns once the engine has accepted the request, not when the work is done. If the job has
// ended by then, its result is still available through result().
QCoro::Task<std::shared_ptr<SamJob>> SamClient::propagate(SamPropagateRequest request)
{
    // The job takes the id the call is about to take, and is findable before anything is sent.
    const int jobId = _nextId + 1;
    auto job = std::make_shared<SamJob>(jobId);
    // A closed client takes no new job; call() below then throws the stored reason.
    if (!_failure)
        _jobs[jobId] = job;
    QPointer<SamClient> self(this);
    const QString command = u"propagate"_s;
    Json params = request.toParams();
    try {
        // A QCoro task runs at once up to its first suspension, so call() takes its id within this
        // statement: with _nextId at 4, job and request both get 5.
        QCoro::Task<Json> sending = call(command, std::move(params));
        co_await sending;
    } catch (const SamServerException &error) {
        if (self) {
            const auto it = self->_jobs.find(jobId);
            if (it != self->_jobs.end() && it->second == job)
                self->_jobs.erase(it);
        }
        // Does nothing when fail() or an event has finished the job already; the first result
        // stands.
        job->finish(SamJobResult::failed(error.message()));
        throw;
    }
    co_return job;
}

QCoro::Task<Json> SamClient::cancel()
{
    const QString command = u"cancel"_s;
    QCoro::Task<Json> sending = call(command, Json::object());
    Json reply = co_await sending;
    co_return reply;
}

// Returns when the engine answers, refuses or stays silent for kShutdownTimeout. It does not close
// the client; that is left to fail().
QCoro::Task<void> SamClient::shutdown()
{
    const QString command = u"shutdown"_s;
    try {
        QCoro::Task<Json> sending = call(command, Json::object(), kShutdownTimeout);
        co_await sending;
    } catch (const SamServerException &) {
        // A refused or unanswered shutdown changes nothing: the owner kills the process.
    }
}

void SamClient::fail(const QString &reason)
{
    if (_failure)
        return;
    // Set first, so a call() made by code that runs during the steps below fails at once instead
    // of entering the tables being emptied.
    _failure = reason;
    _ready->reject(reason);
    // Moved out before the loop: settling an entry can run outside code that comes back into this
    // client, and that must not change the map being walked.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &entry : pending)
        entry.second->reject(reason);
    auto jobs = std::move(_jobs);
    _jobs.clear();
    for (auto &entry : jobs)
        entry.second->finish(SamJobResult::failed(reason));
}

// ---------------------------------------------------------------- ClientSamBackend

ClientSamBackend::ClientSamBackend(std::shared_ptr<SamClient> client, Restart restart)
    : _client(std::move(client))
    , _restart(std::move(restart))
{
}

// Gives an open client for the next request. Without one it needs _restart; if that is empty too,
// it throws the old client's reason, or "stopped" when there is none.
QCoro::Task<std::shared_ptr<SamClient>> ClientSamBackend::live()
{
    if (_client && !_client->isClosed()) {
        std::shared_ptr<SamClient> current = _client;  // a copy: QCoro moves from what co_return names
        co_return current;
    }
    if (!_restart)
        throw SamServerException(_client && _client->failure() ? *_client->failure() : u"stopped"_s);
    QCoro::Task<std::shared_ptr<SamClient>> restarting = _restart();
    std::shared_ptr<SamClient> client = co_await restarting;
    _client = client;
    if (_currentImage) {
        // The new server holds no image yet; its reply tells nothing new.
        const QString command = u"set_image"_s;
        Json params = Json::object();
        params["path"] = toStd(*_currentImage);
        QCoro::Task<Json> sending = client->call(command, std::move(params));
        // Waited for, so the request that needs the client goes out only after the engine has
        // taken the image.
        co_await sending;
    }
    co_return client;
}

QCoro::Task<QSize> ClientSamBackend::setImage(QString path)
{
    QCoro::Task<std::shared_ptr<SamClient>> getting = live();
    std::shared_ptr<SamClient> client = co_await getting;
    const QString command = u"set_image"_s;
    Json params = Json::object();
    params["path"] = toStd(path);
    QCoro::Task<Json> sending = client->call(command, std::move(params));
    const Json reply = co_await sending;
    FieldReader reader(reply, u"reply to set_image"_s);
    const int width = reader.integer("width");
    const int height = reader.integer("height");
    if (!reader.ok())
        throw SamServerException(reader.error());
    // Remembered only after a well-formed reply, so live() repeats only a path that an engine has
    // accepted before.
    _currentImage = path;
    co_return QSize(width, height);
}

// Takes its arguments by value, because the coroutine may still be suspended when the caller's own
// objects are gone.
QCoro::Task<SamPrediction> ClientSamBackend::predict(int objectId, QString previewPath, SamPrompt prompt)
{
    Json params = Json::object();
    params["obj_id"] = objectId;
    prompt.appendKeys(params);
    params["preview"] = toStd(previewPath);
    params["refine"] = false;
    QCoro::Task<std::shared_ptr<SamClient>> getting = live();
    std::shared_ptr<SamClient> client = co_await getting;
    const QString command = u"predict"_s;
    QCoro::Task<Json> sending = client->call(command, std::move(params));
    const Json reply = co_await sending;
    FieldReader reader(reply, u"reply to predict"_s);
    SamPrediction prediction;
    prediction.score = reader.number("score");
    prediction.coverage = reader.number("coverage");
    prediction.preview = previewPath;
    if (!reader.ok())
        throw SamServerException(reader.error());
    co_return prediction;
}

QCoro::Task<QList<SamDetection>> ClientSamBackend::detect(QString modelDir, QString text)
{
    // Checked before live(), so that a call without an image does not start an engine in vain.
    if (!_currentImage)
        throw SamServerException(u"no image: set an image first"_s);
    QCoro::Task<std::shared_ptr<SamClient>> getting = live();
    std::shared_ptr<SamClient> client = co_await getting;
    Json params = Json::object();
    params["path"] = toStd(*_currentImage);
    params["text"] = toStd(text);
    params["model_dir"] = toStd(modelDir);
    const QString command = u"detect"_s;
    // Three minutes, in place of the two that call() allows by default.
    const std::chrono::milliseconds timeout = std::chrono::seconds(180);
    QCoro::Task<Json> sending = client->call(command, std::move(params), timeout);
    const Json reply = co_await sending;
    FieldReader reader(reply, u"reply to detect"_s);
    QList<SamDetection> detections;
    // A reply without "boxes" gives an empty list; only a value of another type is an error.
    if (const Json *boxes = reader.list("boxes")) {
        for (const Json &item : *boxes) {
            if (!item.is_object()) {
                reader.setError("boxes", "a list of objects");
                break;
            }
            FieldReader itemReader(item, u"reply to detect"_s);
            SamDetection detection;
            const auto box = item.find("box");
            if (box == item.end())
                itemReader.setError("box", "a list of four numbers");
            else
                detection.box = readBox(*box, itemReader, "box");
            (void)itemReader.number("score");
            detection.label = samJsonText(item.contains("label") ? item.at("label") : Json());
            if (!itemReader.ok()) {
                // Hands the entry's error to the outer reader, so one bad entry fails the whole
                // call.
                reader.setError(itemReader.error());
                break;
            }
            detections << detection;
        }
    }
    if (!reader.ok())
        throw SamServerException(reader.error());
    co_return detections;
}

// The job belongs to the client found here; if that engine stops, fail() ends the job and it is
// not started again on a new one.
QCoro::Task<std::shared_ptr<SamJob>> ClientSamBackend::propagate(SamPropagateRequest request)
{
    QCoro::Task<std::shared_ptr<SamClient>> getting = live();
    std::shared_ptr<SamClient> client = co_await getting;
    QCoro::Task<std::shared_ptr<SamJob>> starting = client->propagate(std::move(request));
    std::shared_ptr<SamJob> job = co_await starting;
    co_return job;
}

QCoro::Task<void> ClientSamBackend::cancel()
{
    // Only the server that runs the job can cancel it; a new one would have nothing to cancel.
    if (!_client || _client->isClosed())
        co_return;
    // A copy held for the whole wait, so a restart that replaces _client does not destroy the
    // client in use.
    std::shared_ptr<SamClient> client = _client;
    QCoro::Task<Json> cancelling = client->cancel();
    co_await cancelling;
}

} // namespace zorv
