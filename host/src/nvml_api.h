#pragma once

#include <QVariantList>

#include <functional>

namespace zorv::host {

// The six entry points of the NVIDIA Management Library that the statistics use, declared from
// their documented C signatures and looked up at run time (the library is optional).
struct NvmlApi {
    using Return = int;  // 0 is success
    struct DeviceOpaque;
    using Device = DeviceOpaque *;
    struct Utilization {
        unsigned int gpu;
        unsigned int memory;
    };
    struct Memory {
        unsigned long long total;
        unsigned long long free;
        unsigned long long used;
    };

    Return (*init)() = nullptr;
    Return (*deviceCount)(unsigned int *) = nullptr;
    Return (*handleByIndex)(unsigned int, Device *) = nullptr;
    Return (*name)(Device, char *, unsigned int) = nullptr;
    Return (*utilization)(Device, Utilization *) = nullptr;
    Return (*memoryInfo)(Device, Memory *) = nullptr;
    bool usable = false;  // all six found and the library initialised

    // Looks the entry points up through `lookup` (null for a missing symbol) and initialises.
    [[nodiscard]] static NvmlApi resolve(const std::function<void *(const char *)> &lookup);

    // One map per device: "name", "usage" (-1.0 when unreadable), "memoryUsed" and "memoryTotal"
    // in bytes (-1 when unreadable). Devices whose handle or name cannot be read are skipped.
    [[nodiscard]] QVariantList queryGpus() const;
};

} // namespace zorv::host
