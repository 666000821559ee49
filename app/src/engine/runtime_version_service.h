#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class CommandService;
class ProbeSlot;

// The versions of everything that takes part in a run, for the head of every job log and the
// result records: the studio, the training engine, the mask runtime, COLMAP and the GPU driver.
// Every probe is guarded: a missing or hanging tool reads "unknown" after at most the guard's
// time (15 s), and the probes run at once, so describe() answers within about that long.
// The COLMAP and GPU probes run once per instance and are remembered (a probe that outlasts one
// guard hands its value to later calls). UI thread only.
class RuntimeVersions
{
public:
    static constexpr int kGuardMs = 15000;

    // COLMAP and nvidia-smi are asked through `commands`, which outlives every probe.
    explicit RuntimeVersions(CommandService &commands, int guardMs = kGuardMs);
    ~RuntimeVersions();

    // "<version>+<build>[ (built <date>)]"; "unknown" at worst.
    static QCoro::Task<QString> appVersion();

    // "App: …", "OS: <platform> …", "Engine: … (required 1.2.0.3)",
    // "Mask runtime: … (required 1.4.0)", "COLMAP: …", and "GPU: …" when the GPU is known.
    QCoro::Task<QStringList> describe();

    // The installed segmentation-runtime version, as the mask subsystem reports it; until one is
    // set, the runtime reads as not installed.
    static void setMaskRuntimeProbe(std::function<std::optional<QString>()> probe);

    // The pure parts of the probes.
    // COLMAP's version from its output: the rest of the first line that holds "COLMAP <digit>".
    [[nodiscard]] static std::optional<QString> parseColmapVersion(const QString &output);
    // nvidia-smi "name, driver" lines as "name, driver X / …"; none without a line.
    [[nodiscard]] static std::optional<QString> parseGpuDescription(const QString &output);

private:
    CommandService *_commands;
    int _guardMs;
    std::shared_ptr<ProbeSlot> _colmap;
    std::shared_ptr<ProbeSlot> _gpu;
};

} // namespace zorv
