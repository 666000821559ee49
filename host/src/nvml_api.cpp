/*
 * Binds six NVML functions through a caller's symbol lookup and turns their answers into one map
 * per device. The pointers live in the struct itself, and a single flag, set last during binding,
 * decides whether a query may call them. A table that did not bind completely gives an empty list.
 */
#include "nvml_api.h"

#include <QString>
#include <QVariantMap>

namespace zorv::host {

NvmlApi NvmlApi::resolve(const std::function<void *(const char *)> &lookup)
{
    NvmlApi api;
    const auto find = [&lookup](const char *symbol, auto *target) {
        *target = reinterpret_cast<std::remove_pointer_t<decltype(target)>>(lookup(symbol));
        return *target != nullptr;
    };
    // The chain stops at the first missing symbol and leaves the later pointers null.
    const bool found = find("nvmlInit_v2", &api.init) && find("nvmlDeviceGetCount_v2", &api.deviceCount)
                       && find("nvmlDeviceGetHandleByIndex_v2", &api.handleByIndex)
                       && find("nvmlDeviceGetName", &api.name)
                       && find("nvmlDeviceGetUtilizationRates", &api.utilization)
                       && find("nvmlDeviceGetMemoryInfo", &api.memoryInfo);
    // `found` is tested first, because init may still be null here.
    api.usable = found && api.init() == 0;
    return api;
}

QVariantList NvmlApi::queryGpus() const
{
    QVariantList list;
    unsigned int count = 0;
    if (!usable || deviceCount(&count) != 0)
        return list;
    for (unsigned int i = 0; i < count; ++i) {
        Device device = nullptr;
        if (handleByIndex(i, &device) != 0)
            continue;
        char text[96] = {};
        if (name(device, text, sizeof(text)) != 0)
            continue;
        Utilization rates{};
        Memory memory{};
        // A failed reading keeps the device listed with -1, so 0 still means idle.
        const bool haveUsage = utilization(device, &rates) == 0;
        const bool haveMemory = memoryInfo(device, &memory) == 0;
        list << QVariantMap{{QStringLiteral("name"), QString::fromUtf8(text, qstrnlen(text, sizeof(text)))},
                            {QStringLiteral("usage"), haveUsage ? static_cast<double>(rates.gpu) : -1.0},
                            {QStringLiteral("memoryUsed"), haveMemory ? static_cast<qint64>(memory.used) : qint64(-1)},
                            {QStringLiteral("memoryTotal"), haveMemory ? static_cast<qint64>(memory.total) : qint64(-1)}};
    }
    return list;
}

} // namespace zorv::host
