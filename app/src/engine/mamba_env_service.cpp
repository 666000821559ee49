/*
 * Copies the shipped micromamba program out under a root folder and uses it to build and check
 * package environments. Both public creation calls hand a fixed recipe to createEnvironment, which
 * vets the channel, runs micromamba, runs the recipe's check command from the new folder, and
 * writes the marker last. installMicromambaBinary has to succeed first, because createEnvironment
 * starts the program at micromambaPath without copying it there. Failures come back as an error
 * text or as false with a logged line, and both steps share the cached root path.
 */
#include "engine/mamba_env_service.h"

#include "engine/engine_manifest.h"
#include "engine/installation_manager.h"
#include "system/command_service.h"
#include "core/file_util.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "system/tool_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace zorv {

namespace {

const QRegularExpression &channelName()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return pattern;
}

// A channel micromamba may fetch packages from: a name (resolved over https) or a trusted address.
bool isTrustedChannel(const QString &channel)
{
    if (channelName().match(channel).hasMatch())
        return true;
    // StrictMode makes a malformed address an invalid QUrl instead of repairing it, so the text
    // that is judged is the text micromamba would get.
    return InstallationManager::isTrustedDownloadUrl(QUrl(channel, QUrl::StrictMode));
}

// Runs `program` to its end with `environment`, every output line to `sink`. Answers the exit
// code, or none with `error` set when it could not start.
QCoro::Task<std::optional<int>> runToEnd(CommandService &commands, QString program, QStringList arguments,
                                         QProcessEnvironment environment, LineSink sink, QString *error)
{
    // `commands` and `error` are held by reference and pointer across the waits, so the caller has
    // to keep both alive until the task ends.
    std::unique_ptr<QProcess> process = commands.runCommandAndGetProcess(
        program, arguments, sink, QString(), environment, error);
    if (!process)
        co_return std::nullopt;
    auto finished = waitForProcessFinished(process.get());
    co_await std::move(finished);
    // Exit and output are awaited separately: the caller reads what its sink collected as soon as
    // this returns, so the last lines must have arrived by then.
    auto drained = commands.waitForOutput(process.get());
    co_await std::move(drained);
    co_return CommandService::exitCodeOf(*process);
}

} // namespace

MambaEnvironment MambaEnvironment::tools()
{
    // The values fill the struct in field order: name, check command, spec version, packages. In a
    // package spec "=" matches a version prefix, and "libheif<1.23.4" shuts out 1.23.4 itself as
    // well as later ones.
    return {QStringLiteral("zorv"),
            {QStringLiteral("bin/colmap"), QStringLiteral("help")},
            2,
            {QStringLiteral("colmap=4.1.1"), QStringLiteral("libfaiss"), QStringLiteral("openimageio=3.1"),
             QStringLiteral("libheif<1.23.4"), QStringLiteral("ffmpeg"), QStringLiteral("exiftool")}};
}

MambaEnvironment MambaEnvironment::python()
{
    // One command checks four modules: the first import that fails ends Python with a non-zero
    // exit code, which createEnvironment reports as a failed check.
    return {QStringLiteral("zorv-py"),
            {QStringLiteral("bin/python"), QStringLiteral("-c"), QStringLiteral("import pycolmap, cv2, numpy, PIL")},
            3,
            {QStringLiteral("python=3.12"), QStringLiteral("pycolmap=4.1.0"), QStringLiteral("libfaiss=1.9.0"),
             QStringLiteral("libopenimageio=3.1"), QStringLiteral("libheif<1.23.4"), QStringLiteral("py-opencv"),
             QStringLiteral("pillow"), QStringLiteral("numpy")}};
}

MambaEnvService::MambaEnvService(CommandService &commands, MambaEnvConfig config)
    : _commands(commands), _config(std::move(config))
{
}

QString MambaEnvService::rootPrefix()
{
    // Once set, the path stays for the life of the service, so the program, the environments and
    // MAMBA_ROOT_PREFIX agree on one root.
    if (!_rootPrefix) {
        const QString support = _config.supportDir.isEmpty() ? PlatformPaths::applicationSupport() : _config.supportDir;
        _rootPrefix = support + QStringLiteral("/micromamba");
    }
    return *_rootPrefix;
}

QString MambaEnvService::micromambaPath()
{
    // Folder and program share a name: with support folder "/s" the program is
    // "/s/micromamba/micromamba", and the environments sit beside it in "/s/micromamba/envs".
    return rootPrefix() + QStringLiteral("/micromamba");
}

QString MambaEnvService::envFolder(const QString &name)
{
    return rootPrefix() + QStringLiteral("/envs/") + name;
}

QString MambaEnvService::channel() const
{
    // A setting of blanks alone counts as empty and gives the default channel.
    if (!_config.channel.trimmed().isEmpty())
        return _config.channel.trimmed();
    return QString::fromLatin1(kDefaultChannel);
}

QByteArray MambaEnvService::shippedMicromambaSha256()
{
    const auto release = readJsonFile(QStringLiteral(":/assets/install/micromamba.json"));
    if (!release || !release->is_object())
        return {};
    // Case and surrounding blanks are forgiven, but anything other than 64 hex digits yields an
    // empty digest, which installMicromambaBinary refuses.
    const QString digest = jsonString(*release, "sha256").trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(digest).hasMatch() ? digest.toLatin1() : QByteArray();
}

QCoro::Task<QString> MambaEnvService::installMicromambaBinary(InstallLogCallback log)
{
    const QString root = rootPrefix();
    const QString target = micromambaPath();
    if (!QDir().mkpath(root))
        co_return QStringLiteral("cannot create ") + root;
    QFile source(_config.micromambaSource);
    if (!source.open(QIODevice::ReadOnly))
        co_return QStringLiteral("the micromamba program is not available (") + _config.micromambaSource + QLatin1Char(')');
    // The whole program is held in memory, so the bytes that are hashed are the very bytes written
    // to the target.
    const QByteArray program = source.readAll();
    // The program runs downloaded packages: only the exact build the studio pins may run.
    const QByteArray expected = _config.micromambaSha256 ? *_config.micromambaSha256 : shippedMicromambaSha256();
    // A configured digest that is set but empty ends here too; only an unset one falls back to the
    // shipped digest.
    if (expected.isEmpty())
        co_return QStringLiteral("no SHA-256 digest is pinned for the micromamba program");
    // toHex gives lower case, so a configured digest with upper-case letters never matches.
    if (QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex() != expected)
        co_return QStringLiteral("the micromamba program does not match its pinned SHA-256 digest");
    if (!writeFileAtomic(target, program))
        co_return QStringLiteral("cannot write ") + target;
    if (log)
        log(QStringLiteral("📂 micromamba copied: ") + target);

    // Temporaries stay out of co_await expressions (g++ 12): the task is made first.
    auto chmodRun = _commands.runCommandWithOutput(QStringLiteral("chmod"), {QStringLiteral("+x"), target});
    const CommandResult chmod = co_await std::move(chmodRun);
    if (!chmod.success() && log)
        log(QStringLiteral("⚠️ chmod failed: ") + chmod.stderrText.trimmed());
    co_return QString();
}

QCoro::Task<bool> MambaEnvService::createEnv(InstallLogCallback log)
{
    return createEnvironment(MambaEnvironment::tools(), std::move(log));
}

QCoro::Task<bool> MambaEnvService::createPyEnv(InstallLogCallback log)
{
    return createEnvironment(MambaEnvironment::python(), std::move(log));
}

QCoro::Task<QString> MambaEnvService::removeEnv(QString name, InstallLogCallback log)
{
    Q_UNUSED(name);
    Q_UNUSED(log);
    co_return QString();
}

QCoro::Task<bool> MambaEnvService::createEnvironment(MambaEnvironment environment, InstallLogCallback log)
{
    // `log` is a parameter kept in the coroutine's frame, so this reference holds across the waits
    // below, also while `say` serves as micromamba's output sink.
    const auto say = [&log](const QString &text) {
        if (log)
            log(text);
    };
    const QString name = environment.name;
    auto removal = removeEnv(name, log);
    const QString removeError = co_await std::move(removal);
    if (!removeError.isEmpty())
        say(QStringLiteral("⚠️ Failed to clean previous environment (%1, continuing): %2").arg(name, removeError));
    say(QStringLiteral("📦 Creating conda-forge environment (%1)...").arg(name));

    const QString failurePrefix = QStringLiteral("⚠️ Error during environment creation (%1): ").arg(name);
    const QString root = rootPrefix();
    const QString channelValue = channel();
    // Tested before any process starts, so a refused channel leads to no download.
    if (!isTrustedChannel(channelValue)) {
        // User name, password and query are cut from the address, because this text goes to the
        // log and they can carry credentials.
        say(failurePrefix + QStringLiteral("refusing the package channel %1: only https or this machine's addresses")
                                .arg(QUrl(channelValue).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        co_return false;
    }

    // "-y" answers the prompt that nobody could answer here. "--override-channels" makes
    // micromamba ignore channels from its configuration files; without it packages could come from
    // a channel that isTrustedChannel never saw.
    QStringList arguments{QStringLiteral("create"), QStringLiteral("-y"), QStringLiteral("-r"), root,
                          QStringLiteral("-n"), name, QStringLiteral("--override-channels"), QStringLiteral("-c"),
                          channelValue, QStringLiteral("--strict-channel-priority")};
    arguments += environment.packages;
    QProcessEnvironment mambaEnvironment = ToolPaths::processEnvironment();
    mambaEnvironment.insert(QStringLiteral("MAMBA_ROOT_PREFIX"), root);
    QString error;
    auto creation = runToEnd(_commands, micromambaPath(), arguments, mambaEnvironment, say, &error);
    const std::optional<int> created = co_await std::move(creation);
    // No value means the program did not start and `error` says why; a non-zero code below means
    // it ran and failed, with its output already logged line by line.
    if (!created) {
        say(failurePrefix + error);
        co_return false;
    }
    if (*created != 0) {
        say(QStringLiteral("❌ Environment creation failed (%1, exit code: %2)").arg(name).arg(*created));
        co_return false;
    }

    const QString folder = envFolder(name);
    // For "zorv" this is "<root>/envs/zorv/bin/colmap", run with the remaining element "help".
    // value(0) gives an empty string for an empty command, where at(0) would be out of range.
    const QString checkProgram = folder + QLatin1Char('/') + environment.checkCommand.value(0);
    QProcessEnvironment checkEnvironment = ToolPaths::processEnvironment();
    // Lets a program built on Qt start without a display, so the check also works in a session
    // that has none.
    checkEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QStringList checkOutput;
    // Check output is gathered, not logged, and shown only when the check fails.
    const LineSink collect = [&checkOutput](const QString &line) { checkOutput << line; };
    auto check = runToEnd(_commands, checkProgram, environment.checkCommand.mid(1), checkEnvironment, collect, &error);
    const std::optional<int> checked = co_await std::move(check);
    if (!checked) {
        say(failurePrefix + error);
        co_return false;
    }
    if (*checked != 0) {
        if (!checkOutput.isEmpty())
            say(checkOutput.join(QLatin1Char('\n')));
        say(QStringLiteral("❌ Environment check failed (%1, exit code: %2)").arg(name).arg(*checked));
        co_return false;
    }

    (void)writeSpecMarker(folder, environment);
    // Readiness rests on the check alone: the marker's result is dropped, so a failed marker write
    // still reports success.
    say(QStringLiteral("✅ Environment created (%1, spec v%2)").arg(name).arg(environment.specVersion));
    co_return true;
}

// createEnvironment calls this only after the check has passed, so an environment that failed its
// check gets no new marker.
bool MambaEnvService::writeSpecMarker(const QString &envFolder, const MambaEnvironment &environment)
{
    Json marker = Json::object();
    marker["specVersion"] = environment.specVersion;
    Json specs = Json::array();
    for (const QString &package : environment.packages)
        specs.push_back(toStd(package));
    marker["specs"] = std::move(specs);
    marker["createdAt"] = toStd(EngineManifest::localTimestamp());
    return writeFileAtomic(envFolder + QStringLiteral("/.zorv_spec.json"), dumpJson(marker, 2));
}

} // namespace zorv
