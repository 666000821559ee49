/*
 * Turns the nvidia-smi listing, the user's setting and an inherited variable into the environment
 * of the training process. engineProcessEnvironment is the path through it all: it lists and
 * parses the GPUs, reads the setting, lets engineGpuEnvironment decide and lays the result over
 * the tool environment. The shared state is one settings pointer, which useSettings must fill
 * first for a user's choice to count.
 */
#include "settings/engine_gpu_service.h"

#include "settings/settings_service.h"
#include "system/tool_paths.h"

#include <QPointer>

namespace zorv {

namespace {

constexpr int kListTimeoutMs = 10000;

// The QPointer turns null when the settings object is destroyed, so a later call falls back to
// "auto" instead of reading a dead object.
QPointer<SettingsService> &gpuSettings()
{
    static QPointer<SettingsService> settings;
    return settings;
}

} // namespace

void EngineGpuService::useSettings(SettingsService *settings)
{
    gpuSettings() = settings;
}

QCoro::Task<QList<EngineGpu>> EngineGpuService::listEngineGpus(CommandService &commands)
{
    const QStringList arguments{QStringLiteral("--query-gpu=index,name,memory.total"),
                                QStringLiteral("--format=csv,noheader,nounits")};
    const CommandResult result = co_await commands.runCommandWithOutput(
        QStringLiteral("nvidia-smi"), arguments, {}, {}, kListTimeoutMs);
    if (!result.success())
        co_return QList<EngineGpu>();
    co_return parseEngineGpus(result.stdoutText);
}

QList<EngineGpu> EngineGpuService::parseEngineGpus(const QString &output)
{
    QList<EngineGpu> gpus;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        QStringList fields = line.split(QLatin1Char(','));
        for (QString &field : fields)
            field = field.trimmed();
        // Also drops the empty piece after the final line break.
        if (fields.size() < 3)
            continue;
        bool indexOk = false;
        bool memoryOk = false;
        const qint64 index = fields.first().toLongLong(&indexOk);
        const qint64 memory = fields.last().toLongLong(&memoryOk);
        if (!indexOk || !memoryOk)
            continue;
        // The first field is the index and the last the memory; whatever lies between is the name.
        // "1, A, B, 8192" has four fields, so mid(1, 2) gives "A, B".
        gpus << EngineGpu{QString::number(index), fields.mid(1, fields.size() - 2).join(QStringLiteral(", ")), memory};
    }
    return gpus;
}

std::optional<EngineGpu> EngineGpuService::largestEngineGpu(const QList<EngineGpu> &gpus)
{
    std::optional<EngineGpu> largest;
    for (const EngineGpu &gpu : gpus) {
        // The strict comparison keeps the first of equals: 8192, 24576, 24576 gives the second
        // entry.
        if (!largest || gpu.memory > largest->memory)
            largest = gpu;
    }
    return largest;
}

QMap<QString, QString> EngineGpuService::engineGpuEnvironment(const QList<EngineGpu> &gpus,
                                                              const std::optional<QString> &inheritedVisible,
                                                              const QString &setting)
{
    const QString order = QStringLiteral("CUDA_DEVICE_ORDER");
    const QString visible = QStringLiteral("CUDA_VISIBLE_DEVICES");
    const QString busOrder = QStringLiteral("PCI_BUS_ID");
    // Indexes are plain digits, so "auto" matches none and falls through, as does the index of a
    // GPU that is not listed.
    for (const EngineGpu &gpu : gpus) {
        if (gpu.index == setting)
            return {{order, busOrder}, {visible, setting}};
    }
    // "2,3" gives "2". The device order is left unset here, because the number was chosen under
    // whatever order the caller's environment has. An empty value or first entry falls through to
    // the largest GPU.
    if (inheritedVisible) {
        const QString first = inheritedVisible->section(QLatin1Char(','), 0, 0).trimmed();
        if (!first.isEmpty())
            return {{visible, first}};
    }
    const std::optional<EngineGpu> largest = largestEngineGpu(gpus);
    return {{order, busOrder}, {visible, largest ? largest->index : QStringLiteral("0")}};
}

QCoro::Task<QProcessEnvironment> EngineGpuService::engineProcessEnvironment(CommandService &commands, LineSink onLog)
{
    const QList<EngineGpu> gpus = co_await listEngineGpus(commands);
    QString setting = QStringLiteral("auto");
    // Looked up after the wait, during which the settings object may have gone.
    if (const SettingsService *settings = gpuSettings().data()) {
        if (const auto value = settings->getString(QStringLiteral("training_gpu")))
            setting = *value;
    }
    std::optional<QString> inherited;
    if (qEnvironmentVariableIsSet("CUDA_VISIBLE_DEVICES"))
        inherited = qEnvironmentVariable("CUDA_VISIBLE_DEVICES");
    const QMap<QString, QString> cuda = engineGpuEnvironment(gpus, inherited, setting);
    if (gpus.size() > 1 && onLog) {
        onLog(QStringLiteral("🎮 Training GPU: %1 (setting: %2, %3 detected)\n")
                  .arg(cuda.value(QStringLiteral("CUDA_VISIBLE_DEVICES")), setting)
                  .arg(gpus.size()));
    }
    QProcessEnvironment env = ToolPaths::processEnvironment();
    // insert replaces a variable of the same name, so the choice made here wins over the inherited
    // value.
    for (auto it = cuda.cbegin(); it != cuda.cend(); ++it)
        env.insert(it.key(), it.value());
    co_return env;
}

} // namespace zorv
