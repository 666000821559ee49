#pragma once

#include "system/command_service.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace zorv {

// One NVIDIA GPU as nvidia-smi lists it.
struct EngineGpu {
    QString index;   // plain decimal
    QString name;
    qint64 memory = 0;  // MiB

    bool operator==(const EngineGpu &) const = default;
};

class SettingsService;

// Which GPU the training engine runs on, from the "training_gpu" setting ("auto" or an index),
// and the environment the engine is started with. Every call lists the GPUs and reads the setting
// anew, from the settings the shell handed over at start-up.
class EngineGpuService
{
public:
    // The settings "training_gpu" is read from; null: "auto".
    static void useSettings(SettingsService *settings);

    // The machine's NVIDIA GPUs from nvidia-smi, run through `commands` (10 s at most; the
    // process is stopped after that); empty when none can be listed.
    static QCoro::Task<QList<EngineGpu>> listEngineGpus(CommandService &commands);

    // Parses "index, name, memory" lines; lines that do not read are skipped, and a name that
    // holds commas comes out whole.
    [[nodiscard]] static QList<EngineGpu> parseEngineGpus(const QString &output);

    // The GPU with the most memory, the first listed among equals; none for an empty list.
    [[nodiscard]] static std::optional<EngineGpu> largestEngineGpu(const QList<EngineGpu> &gpus);

    // The CUDA variables: the setting's GPU when listed (with the PCI bus order); else the first
    // entry of an inherited CUDA_VISIBLE_DEVICES alone; else the largest GPU, or "0", with the
    // bus order.
    [[nodiscard]] static QMap<QString, QString> engineGpuEnvironment(const QList<EngineGpu> &gpus,
                                                                     const std::optional<QString> &inheritedVisible,
                                                                     const QString &setting);

    // The tool environment with the CUDA variables of the chosen GPU over it. With more than one
    // GPU, "🎮 Training GPU: <device> (setting: <s>, <n> detected)" goes to `onLog`.
    // nvidia-smi runs through `commands`.
    static QCoro::Task<QProcessEnvironment> engineProcessEnvironment(CommandService &commands, LineSink onLog = {});
};

} // namespace zorv
