/*
 * Runs the segmentation server as a child process and hands a connected client to callers.
 * ensureStarted() returns the open client, or joins or begins a start: runStart() wraps start(),
 * which resolves the launch, spawns the process, wires its output to the client and carries out
 * the handshake. _process is set as soon as the program runs, _client only after the handshake. A
 * stop or a process exit can happen while start() waits, so it compares _process with its own
 * process again before it hands the client out. The idle timer, re-armed by touch(), ends an
 * unused server.
 */
#include "masks/sam_runtime_service.h"

#include "core/log_manager.h"
#include "core/logging.h"
#include "masks/sam_install_service.h"
#include "settings/settings_service.h"
#include "system/command_service.h"
#include "system/process_killer.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace zorv {

namespace {

// One value for the whole program, returned by reference so that the test hook can assign it.
// While it is unset, the settings decide.
std::optional<bool> &developerOverrideForTesting()
{
    static std::optional<bool> value;
    return value;
}

} // namespace

// ---------------------------------------------------------------- SamServerInfo

bool SamServerInfo::usesGpu() const
{
    return device == "cuda"_L1 || device == "mps"_L1;
}

bool SamServerInfo::canScan() const
{
    return features.contains(u"scan"_s);
}

bool SamServerInfo::canDetect() const
{
    return features.contains(u"detect"_s);
}

QString SamServerInfo::text() const
{
    // With server 1.2 on cuda, GPU name G, 8 GB and torch 2.4 this gives "server 1.2, cuda (G,
    // 8GB), torch 2.4". Unknown memory shows as "?GB", and without a GPU name the whole bracket is
    // left out, memory included.
    QString text = u"server "_s + server + u", "_s + device;
    if (gpu) {
        text += u" ("_s + *gpu + u", "_s + (vramGb ? QString::number(*vramGb) : u"?"_s) + u"GB)"_s;
    }
    return text + u", torch "_s + torch;
}

SamServerInfo SamServerInfo::from(const Json &hello, const Json &load)
{
    // Checks the type before reading, so that a bad reply surfaces as SamServerException. That is
    // the type start() catches around the handshake to clean up the process; another exception
    // type would skip that cleanup.
    const auto textOf = [](const Json &object, const char *key, const char *reply) -> QString {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            throw SamServerException(u"malformed reply to %1: \"%2\" is not a text"_s.arg(QLatin1String(reply),
                                                                                          QLatin1String(key)));
        return toQt(it->get<std::string>());
    };
    SamServerInfo info;
    info.server = textOf(hello, "server", "hello");
    info.torch = textOf(hello, "torch", "hello");
    info.device = textOf(load, "device", "load");
    // A missing or null "gpu" or "vram_gb" leaves the field unset; only a present value of the
    // wrong type is an error.
    if (const auto gpu = hello.find("gpu"); gpu != hello.end() && !gpu->is_null()) {
        if (!gpu->is_string())
            throw SamServerException(u"malformed reply to hello: \"gpu\" is not a text"_s);
        info.gpu = toQt(gpu->get<std::string>());
    }
    if (const auto vram = hello.find("vram_gb"); vram != hello.end() && !vram->is_null()) {
        if (!vram->is_number())
            throw SamServerException(u"malformed reply to hello: \"vram_gb\" is not a number"_s);
        info.vramGb = vram->get<double>();
    }
    const auto features = hello.find("features");
    if (features == hello.end() || !features->is_array())
        throw SamServerException(u"malformed reply to hello: \"features\" is not a list"_s);
    // The list itself is required, but its entries may be of any JSON type, since samJsonText()
    // turns each into text. Duplicates collapse in the set.
    for (const Json &feature : *features)
        info.features.insert(samJsonText(feature));
    return info;
}

// ---------------------------------------------------------------- SamRuntimeService

SamRuntimeService::SamRuntimeService()
{
    // Fires once per arming, so onIdle() has to call touch() when it decides not to stop.
    _idleTimer.setSingleShot(true);
    connect(&_idleTimer, &QTimer::timeout, this, &SamRuntimeService::onIdle);
    // An orderly quit leaves no server behind holding memory; the forced exit of the quit routine
    // calls stopBlocking itself (shell).
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopBlocking(); });
}

bool SamRuntimeService::developerOverrideAllowed() const
{
    // The test value wins over the settings, also when it is false. Without a settings service or
    // a stored value the answer is false.
    if (developerOverrideForTesting())
        return *developerOverrideForTesting();
    if (const SettingsService *settings = this->settings())
        return settings->getBool(QString::fromLatin1(kDeveloperOverrideSetting)).value_or(false);
    return false;
}

void SamRuntimeService::setSettings(const SettingsService *settings)
{
    // Held through a QPointer and not owned: if the settings object is destroyed, the pointer
    // turns null and developerOverrideAllowed() falls back to false.
    _settings = settings;
}

const SettingsService *SamRuntimeService::settings() const
{
    return _settings;
}

void SamRuntimeService::setDeveloperOverrideForTesting(std::optional<bool> allowed)
{
    developerOverrideForTesting() = allowed;
}

QCoro::Task<SamLaunch> SamRuntimeService::resolveLaunch()
{
    // The override needs both a non-empty ZORV_SAM_PYTHON and the developer setting. With only the
    // variable set, a warning is logged and the installed runtime is used.
    const QString python = qEnvironmentVariable("ZORV_SAM_PYTHON");
    if (!python.isEmpty()) {
        if (developerOverrideAllowed()) {
            SamLaunch launch;
            launch.developerOverride = true;
            const QString script = qEnvironmentVariableIsSet("ZORV_SAM_SCRIPT")
                ? qEnvironmentVariable("ZORV_SAM_SCRIPT")
                : QDir::current().filePath(u"assets/sam_server.py"_s);
            const QString checkpoint = qEnvironmentVariableIsSet("ZORV_SAM_CHECKPOINT")
                ? qEnvironmentVariable("ZORV_SAM_CHECKPOINT")
                : SamInstallService::checkpointPath();
            const QString scriptDir = QFileInfo(script).absolutePath();
            launch.executable = python;
            launch.arguments = {script, u"--checkpoint"_s, checkpoint};
            launch.workingDirectory = scriptDir;
            // Adds the "sam" folder beside the script to Python's import path, only when it holds
            // a "sam2" folder. start() inserts this over the inherited environment, so it replaces
            // a PYTHONPATH already set there.
            if (QFileInfo(QDir(scriptDir).filePath(u"sam/sam2"_s)).isDir())
                launch.environment.insert(u"PYTHONPATH"_s, QDir(scriptDir).filePath(u"sam"_s));
            LogManager::instance().warning(u"SAM developer override in use (developer setting \"%1\" is on): "
                                           "ZORV_SAM_PYTHON=%2, script %3, checkpoint %4"_s
                                               .arg(QLatin1String(kDeveloperOverrideSetting), python, script,
                                                    checkpoint));
            co_return launch;
        }
        // Variables alone never choose what the studio runs: someone else may have set them.
        LogManager::instance().warning(u"SAM developer override ignored: ZORV_SAM_PYTHON is set but the "
                                       "developer setting \"%1\" is off"_s
                                           .arg(QLatin1String(kDeveloperOverrideSetting)));
    }
    if (!SamInstallService::isInstalled())
        throw SamNotInstalled();
    SamLaunch launch;
    launch.executable = SamInstallService::exePath();
    launch.workingDirectory = SamInstallService::runtimeDir();
    co_return launch;
}

QCoro::Task<std::shared_ptr<SamClient>> SamRuntimeService::ensureStarted()
{
    touch();
    // A client that has closed is not handed out again; the code falls through to a start.
    if (_client && !_client->isClosed()) {
        std::shared_ptr<SamClient> current = _client;  // a copy: QCoro moves from what co_return names
        co_return current;
    }
    QFuture<StartOutcome> future;
    // Callers that arrive during a start wait on the same future, so two quick calls spawn one
    // process. The future must be stored before runStart() is called, because the coroutine runs
    // at once up to its first wait and may already clear _startInFlight in that time.
    if (_startInFlight) {
        future = *_startInFlight;
    } else {
        auto promise = std::make_shared<QPromise<StartOutcome>>();
        promise->start();
        future = promise->future();
        _startInFlight = std::make_shared<QFuture<StartOutcome>>(future);
        // Runs on by itself and settles the promise; a start that fails before its first wait
        // has already cleared the start in flight when this returns.
        (void)runStart(promise);
    }
    const StartOutcome outcome = co_await future;
    // The error travels as a value in the outcome, so each waiting caller rethrows it for itself.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    std::shared_ptr<SamClient> client = outcome.client;
    co_return client;
}

QCoro::Task<void> SamRuntimeService::runStart(std::shared_ptr<QPromise<StartOutcome>> promise)
{
    // Every exception is caught and kept here, because nobody awaits this task: one that escaped
    // would leave the promise unsettled and the callers of ensureStarted() waiting.
    std::exception_ptr failure;
    std::shared_ptr<SamClient> client;
    JobOutcome outcome = JobOutcome::success();
    _startJob.begin();
    _startJob.setProgress(-1.0);
    try {
        QCoro::Task<std::shared_ptr<SamClient>> starting = start();
        client = co_await starting;
    } catch (const SamServerException &error) {
        failure = std::current_exception();
        outcome = JobOutcome::failure(error.message());
    } catch (const std::exception &error) {
        failure = std::current_exception();
        outcome = JobOutcome::failure(QString::fromUtf8(error.what()));
    } catch (...) {
        failure = std::current_exception();
        outcome = JobOutcome::failure(u"unknown error"_s);
    }
    // Cleared before anyone is told. A listener of the job or a resumed caller that calls
    // ensureStarted() again then begins a new start instead of joining the one that has just
    // ended.
    _startInFlight.reset();
    _startJob.finish(outcome);
    promise->addResult(StartOutcome{client, failure});
    promise->finish();
}

QCoro::Task<std::shared_ptr<SamClient>> SamRuntimeService::start()
{
    QCoro::Task<SamLaunch> resolving = resolveLaunch();
    const SamLaunch launch = co_await resolving;
    LogManager::instance().info(u"SAM server start: "_s + launch.executable + u" "_s + launch.arguments.join(u' '));
    // Drops lines of an earlier server, so that an error report quotes only the output since this
    // start.
    _stderrTail.clear();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Launch variables replace inherited ones of the same name. The two Python settings come last
    // and therefore win: UTF-8 for its standard streams, and no buffering, so that a reply line
    // does not sit in Python's buffer.
    for (auto it = launch.environment.cbegin(); it != launch.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    environment.insert(u"PYTHONIOENCODING"_s, u"utf-8"_s);
    environment.insert(u"PYTHONUNBUFFERED"_s, u"1"_s);

    // Started directly: no shell, no tool PATH lookup; the program is the absolute path resolved
    // above (or the developer's interpreter).
    auto *process = new QProcess(this);
    process->setProgram(launch.executable);
    process->setArguments(launch.arguments);
    process->setProcessEnvironment(environment);
    if (!launch.workingDirectory.isEmpty())
        process->setWorkingDirectory(launch.workingDirectory);
    CommandService::prepareTool(*process);
    process->start(QIODevice::ReadWrite);
    // Waits without a time limit for the program to start. On failure the error text is read
    // before the process is given up; _process is not set yet, so there is nothing to forget.
    if (!process->waitForStarted(-1)) {
        const QString why = process->errorString();
        process->deleteLater();
        throw SamServerException(why);
    }
    // Set before the handshake so that isRunning() is true during it and a stop can reach the
    // process.
    _process = process;
    emit runningChanged();

    // The read handler and the finished handler share one splitter per stream, so output read at
    // exit continues from what was fed before.
    auto outLines = std::make_shared<OutputLineSplitter>();
    auto errLines = std::make_shared<OutputLineSplitter>();
    // Turns null when the process object is deleted. The client's writer may outlive the process,
    // and then drops the line instead of writing to a dead object.
    QPointer<QProcess> guard(process);
    auto client = std::make_shared<SamClient>(
        [guard](const QByteArray &line) {
            if (guard && guard->state() == QProcess::Running)
                guard->write(line + '\n');
        },
        [this] { touch(); });
    // The handlers live as long as the process object; a weak pointer keeps them from holding the
    // client alive that long.
    std::weak_ptr<SamClient> weakClient = client;
    connect(client.get(), &SamClient::logged, this,
            [](const QString &text) { LogManager::instance().info(u"[sam] "_s + text); });
    connect(process, &QProcess::readyReadStandardOutput, this, [process, outLines, weakClient] {
        const QStringList lines = outLines->feed(process->readAllStandardOutput());
        for (const QString &line : lines) {
            if (const auto c = weakClient.lock())
                c->onLine(line);
        }
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, errLines] {
        appendStderr(errLines->feed(process->readAllStandardError()));
    });
    connect(process, &QProcess::finished, this, [this, process, outLines, errLines, weakClient] {
        // Output still unread at exit is passed on before onExited(), so a reply sent just before
        // the end reaches the client first.
        const QStringList lines = outLines->feed(process->readAllStandardOutput()) + outLines->finish();
        appendStderr(errLines->feed(process->readAllStandardError()) + errLines->finish());
        // Locked for the rest of the handler, since forget() below drops the service's own
        // reference.
        const auto c = weakClient.lock();
        for (const QString &line : lines) {
            if (c)
                c->onLine(line);
        }
        const int code = CommandService::exitCodeOf(*process);
        if (c)
            c->onExited(code);
        // False once stop() or stopBlocking() has taken the process over. They delete it
        // themselves, and an exit that was asked for logs no warning here.
        if (_process == process) {
            forget(process);
            if (code != 0)
                LogManager::instance().warning(u"SAM server exited with %1. "_s.arg(code) + stderrTail());
        }
    });

    // The failure is kept as text because a co_await is not allowed inside a catch block, and the
    // cleanup below has to wait for the kill.
    std::optional<QString> failure;
    try {
        // The order matters: first the ready signal, then "hello", then "load". The info needs
        // both replies, and ready and load may each take up to 180 s.
        QCoro::Task<Json> waitingReady = client->ready(kReadyTimeout);
        co_await waitingReady;
        const QString helloCommand = u"hello"_s;
        QCoro::Task<Json> helloCall = client->call(helloCommand, Json::object());
        const Json hello = co_await helloCall;
        const QString loadCommand = u"load"_s;
        QCoro::Task<Json> loadCall = client->call(loadCommand, Json::object(), kLoadTimeout);
        const Json load = co_await loadCall;
        const SamServerInfo info = SamServerInfo::from(hello, load);
        // Not cleared when the server stops, so serverInfo() keeps describing the last server that
        // completed its handshake.
        _info = info;
        LogManager::instance().info(u"SAM server ready: "_s + info.text());
    } catch (const SamServerException &error) {
        failure = error.message();
    }
    if (failure) {
        LogManager::instance().error(u"SAM server failed to start: "_s + *failure + u" "_s + stderrTail());
        client->fail(u"start failed"_s);
        if (guard) {
            QCoro::Task<void> killing = ProcessKiller::killTree(guard);
            co_await killing;
        }
        // During the kill the finished handler may already have forgotten this process, or a newer
        // one may have taken its place; the check leaves both cases alone.
        if (guard && _process == guard)
            forget(guard);
        throw SamServerException(samText(u"sam_error_start_failed"_s, u"Could not start the mask engine: {error}"_s,
                                         {{u"error"_s, *failure}}));
    }
    // The handshake's waits gave stop() and the finished handler room to run. Without this check,
    // _client could be set to a client whose process is gone.
    if (!guard || _process != guard || client->isClosed()) {
        // The server ended (or was stopped) right after its handshake.
        throw SamServerException(samText(u"sam_error_start_failed"_s, u"Could not start the mask engine: {error}"_s,
                                         {{u"error"_s, client->failure().value_or(u"stopped"_s)}}));
    }
    // Set last, so that the quick path of ensureStarted() returns only clients with a completed
    // handshake.
    _client = client;
    co_return client;
}

void SamRuntimeService::forget(QProcess *process)
{
    // Both members are cleared before the signal, so a listener that asks isRunning() gets false.
    // A process that is no longer the current one is only deleted.
    if (_process == process) {
        _process = nullptr;
        _client.reset();
        emit runningChanged();
    }
    process->deleteLater();
}

void SamRuntimeService::appendStderr(const QStringList &lines)
{
    for (const QString &line : lines) {
        _stderrTail << line;
    }
    // Trims the oldest lines first: 38 held and 5 new make 43, so 3 go and 40 stay.
    while (_stderrTail.size() > kStderrTailLines)
        _stderrTail.removeFirst();
}

QString SamRuntimeService::stderrTail() const
{
    if (_stderrTail.isEmpty())
        return {};
    return u"\n--- sam_server stderr ---\n"_s + _stderrTail.join(u'\n');
}

qint64 SamRuntimeService::processId() const
{
    return _process ? _process->processId() : 0;
}

void SamRuntimeService::touch()
{
    _idleTimer.start(_idleTimeout);
}

void SamRuntimeService::onIdle()
{
    // A start in flight or a running job counts as use, and the timer is armed again for a full
    // period. Otherwise stop() runs on by itself.
    if (!_startInFlight && (!_client || !_client->hasRunningJob())) {
        LogManager::instance().info(u"SAM server idle for 10 min — stopping"_s);
        (void)stop();
        return;
    }
    touch();
}

QCoro::Task<void> SamRuntimeService::stop()
{
    _idleTimer.stop();
    // Client and process are taken out of the members before the first wait. An ensureStarted()
    // during the shutdown then starts a new server instead of returning the one that is ending,
    // and the finished handler leaves the process to this method.
    std::shared_ptr<SamClient> client = std::move(_client);
    _client.reset();
    QPointer<QProcess> process = _process;
    _process = nullptr;
    if (process)
        emit runningChanged();
    if (client && !client->isClosed()) {
        QCoro::Task<void> shuttingDown = client->shutdown();
        co_await shuttingDown;
        client->fail(u"stopped"_s);
    }
    if (process) {
        // kStopGrace is 5 s held in milliseconds, so this waits up to 5000 ms. If the process is
        // still there, its tree is killed and a second wait of the same length follows. The
        // QPointer is tested after the waits because the process object can be deleted meanwhile.
        QCoro::Task<bool> waiting = waitForProcessFinished(process, int(kStopGrace.count()));
        const bool ended = co_await waiting;
        if (!ended && process) {
            QCoro::Task<void> killing = ProcessKiller::killTree(process);
            co_await killing;
            QCoro::Task<bool> reaping = waitForProcessFinished(process, int(kStopGrace.count()));
            co_await reaping;
        }
        if (process)
            process->deleteLater();
    }
}

void SamRuntimeService::stopBlocking(std::chrono::milliseconds grace)
{
    _idleTimer.stop();
    std::shared_ptr<SamClient> client = std::move(_client);
    _client.reset();
    QPointer<QProcess> process = _process;
    _process = nullptr;
    if (client && !client->isClosed()) {
        // The request goes out at once; nobody waits for its reply.
        (void)client->shutdown();
        client->fail(u"stopped"_s);
    }
    if (!process)
        return;
    LogManager::instance().info(u"SAM server stopped on quit"_s);
    // QProcess closes the channel only after pending data is written, so the shutdown request
    // still goes out before the server sees the end of its input.
    process->closeWriteChannel();
    // These waits block the calling thread, since no event loop can be relied on during quit. With
    // the default grace they add up to at most 5000 + 1000 ms.
    if (!process->waitForFinished(int(grace.count()))) {
        (void)ProcessKiller::killTree(process);  // signals at once on Linux
        process->waitForFinished(1000);
    }
    process->deleteLater();
}

} // namespace zorv
