#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zorv {

class CommandService;

// One line of an installation log.
using InstallLogCallback = std::function<void(const QString &)>;

// A tool environment the first-run installer creates: its name under the root's "envs" folder,
// the program run to check it (relative to the environment's folder, then its arguments), the
// version of this description recorded in the environment's ".zorv_spec.json", and its packages.
struct MambaEnvironment {
    QString name;
    QStringList checkCommand;
    int specVersion = 0;
    QStringList packages;

    // "zorv": COLMAP with the media tools.
    [[nodiscard]] static MambaEnvironment tools();
    // "zorv-py": Python with the 360 panorama tools.
    [[nodiscard]] static MambaEnvironment python();
};

// Where a MambaEnvService works and what it trusts.
struct MambaEnvConfig {
    // The application-support folder; empty: the platform's, looked up on first use.
    QString supportDir;
    // The program to copy out, and its SHA-256 (lower-case hex). Defaults: the shipped asset
    // and the digest of ":/assets/install/micromamba.json"; an empty digest refuses any program.
    QString micromambaSource = QStringLiteral(":/assets/bin/micromamba");
    std::optional<QByteArray> micromambaSha256;
    // Empty: "conda-forge". Whoever makes the service passes the "conda_channel" setting here.
    QString channel;
    // Switched off in this studio: the environments count as current, so nothing is created.
    bool envUpToDate = true;
};

// The tool environments of the first-run installer, managed with micromamba. The micromamba
// program is shipped with the studio and copied out before use; the environments' packages come
// from one conda channel.
//
// Code from outside runs here, so: the program copied out must match the SHA-256 the studio
// pins for it, and the channel (setting "conda_channel") is either a plain channel name, which
// micromamba resolves over https, or an https address, or a plain-http address on this machine.
// The packages themselves are checked by micromamba against the channel's digests.
//
// The first-run installer is switched off in this studio (`isEnvUpToDate` answers true).
class MambaEnvService
{
public:
    static constexpr const char *kChannelSetting = "conda_channel";
    static constexpr const char *kDefaultChannel = "conda-forge";


    // Runs micromamba and chmod through `commands` (not owned; it outlives the service).
    explicit MambaEnvService(CommandService &commands, MambaEnvConfig config = {});

    // "<application support>/micromamba", remembered after the first call.
    [[nodiscard]] QString rootPrefix();
    // The root followed by "/micromamba".
    [[nodiscard]] QString micromambaPath();
    [[nodiscard]] QString envFolder(const QString &name);
    [[nodiscard]] QString channel() const;

    // Copies the program out and makes it executable. Answers the error, empty on success; a
    // failing chmod is only logged.
    QCoro::Task<QString> installMicromambaBinary(InstallLogCallback log);

    // Whether the tool environments are current (the config's answer).
    [[nodiscard]] bool isEnvUpToDate() const { return _config.envUpToDate; }

    // Create the environment afresh and check it; true when it is ready. Never throw.
    QCoro::Task<bool> createEnv(InstallLogCallback log);
    QCoro::Task<bool> createPyEnv(InstallLogCallback log);
    QCoro::Task<bool> createEnvironment(MambaEnvironment environment, InstallLogCallback log);

    // Removing an environment does nothing in this studio: a new creation replaces it. Answers
    // the error, always empty.
    QCoro::Task<QString> removeEnv(QString name, InstallLogCallback log);

    // Writes ".zorv_spec.json" (specVersion, specs, createdAt) in the environment's folder.
    [[nodiscard]] static bool writeSpecMarker(const QString &envFolder, const MambaEnvironment &environment);

    // The digest shipped for the micromamba program; empty when none.
    [[nodiscard]] static QByteArray shippedMicromambaSha256();

private:
    CommandService &_commands;
    MambaEnvConfig _config;
    std::optional<QString> _rootPrefix;
};

} // namespace zorv
