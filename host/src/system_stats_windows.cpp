// The statistics source of Windows: system and process times, memory counters, the registry's
// processor name, NVML from the system folder and DXGI adapters when NVML finds no GPU.
#include "nvml_api.h"
#include "system_stats.h"

#ifdef Q_OS_WIN

#include <windows.h>
#include <dxgi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <QHash>

namespace zorv::host {

namespace {

// Joins the two halves into one 64-bit count of 100-nanosecond units: high 1 and low 5 give
// 4294967301. The high half is widened before the shift, because shifting a 32-bit value by 32
// bits is undefined.
quint64 toUnits(const FILETIME &time)
{
    return (static_cast<quint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Loaded once from the system folder (then the driver's own folder); it stays loaded.
const NvmlApi &nvml()
{
    // The static also keeps a failed load: if neither path yields the library, the empty NvmlApi
    // is what later calls get, with no second attempt. The module is not freed after a successful
    // load, since the resolved function pointers lead into it.
    static const NvmlApi api = [] {
        HMODULE library = LoadLibraryExW(L"nvml.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library)
            library = LoadLibraryW(L"C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll");
        if (!library)
            return NvmlApi();
        return NvmlApi::resolve(
            [library](const char *symbol) { return reinterpret_cast<void *>(GetProcAddress(library, symbol)); });
    }();
    return api;
}

// Answers nothing when the process cannot be opened or either query fails, which is normal for
// protected processes and for ones that ended meanwhile. The handle is closed before the result is
// checked, so both outcomes release it.
std::optional<ProcessSample> sampleProcess(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process)
        return std::nullopt;
    FILETIME creation{}, exit{}, kernel{}, user{};
    PROCESS_MEMORY_COUNTERS counters{};
    const bool ok = GetProcessTimes(process, &creation, &exit, &kernel, &user)
                    && K32GetProcessMemoryInfo(process, &counters, sizeof(counters));
    CloseHandle(process);
    if (!ok)
        return std::nullopt;
    return ProcessSample{pid, toUnits(creation), toUnits(kernel) + toUnits(user), counters.WorkingSetSize};
}

QVariantList dxgiAdapters()
{
    QVariantList list;
    IDXGIFactory1 *factory = nullptr;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void **>(&factory))))
        return list;
    IDXGIAdapter1 *adapter = nullptr;
    // Each successful enumeration hands over a reference, so the adapter is released even when it
    // is skipped as a software renderer. The description holds no load or used memory, hence the
    // -1 in those two fields.
    for (UINT i = 0; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && !(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) {
            list << QVariantMap{{QStringLiteral("name"), QString::fromWCharArray(desc.Description)},
                                {QStringLiteral("usage"), -1.0},
                                {QStringLiteral("memoryUsed"), qint64(-1)},
                                {QStringLiteral("memoryTotal"), static_cast<qint64>(desc.DedicatedVideoMemory)}};
        }
        adapter->Release();
    }
    factory->Release();
    return list;
}

class WindowsSource final : public SystemStatsSource
{
public:
    std::optional<CpuTimes> systemTimes() override
    {
        // Windows counts idle time inside kernel time. With idle 60, kernel 80 and user 20, the
        // total is kernel plus user, 100, and the busy part is 40; adding idle to the total would
        // count it twice.
        FILETIME idle{}, kernel{}, user{};
        if (!GetSystemTimes(&idle, &kernel, &user))
            return std::nullopt;
        return CpuTimes{toUnits(idle), toUnits(kernel), toUnits(user)};
    }

    std::optional<MemoryStatus> memory() override
    {
        MEMORYSTATUSEX status{};
        // The call fails unless the structure states its own size first.
        status.dwLength = sizeof(status);
        if (!GlobalMemoryStatusEx(&status))
            return std::nullopt;
        return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
    }

    quint64 now() override
    {
        // The same epoch and unit as the creation times in sampleProcess, so the two can be
        // subtracted directly.
        FILETIME time{};
        GetSystemTimeAsFileTime(&time);
        return toUnits(time);
    }

    // Degrades in steps: an empty list when this process cannot be sampled, this process alone
    // when no snapshot can be taken, otherwise the walk from this process down through the links.
    QList<ProcessSample> processTree() override
    {
        const auto self = sampleProcess(GetCurrentProcessId());
        if (!self)
            return {};
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return {*self};
        QHash<quint32, QList<quint32>> children;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            // The idle process has id 0 and names 0 as its parent; such a self-link would make a
            // process its own child.
            if (entry.th32ParentProcessID != entry.th32ProcessID)
                children[entry.th32ParentProcessID].append(entry.th32ProcessID);
        }
        CloseHandle(snapshot);
        return walkProcessTree(*self, children, [](quint32 pid) { return sampleProcess(static_cast<DWORD>(pid)); });
    }

    int activeProcessorCount() override
    {
        // Counts across processor groups, so machines with more than 64 logical processors are
        // covered. Zero means the call failed and becomes 1, so callers do not get a zero count.
        const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        return count == 0 ? 1 : static_cast<int>(count);
    }

    QString rawCpuName() override
    {
        wchar_t buffer[256] = {};
        // The size is in bytes, not characters: 512 for this buffer of 256.
        DWORD size = sizeof(buffer);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                         L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, buffer, &size)
            != ERROR_SUCCESS)
            return {};
        return QString::fromWCharArray(buffer);
    }

    QVariantList gpus() override
    {
        // NVML is asked on every call, while the DXGI list is built the first time NVML reports
        // nothing and then reused, even if it came out empty.
        const QVariantList list = nvml().queryGpus();
        if (!list.isEmpty())
            return list;
        static const QVariantList adapters = dxgiAdapters();  // enumerated once
        return adapters;
    }
};

} // namespace

std::unique_ptr<SystemStatsSource> SystemStats::platformSource()
{
    return std::make_unique<WindowsSource>();
}

} // namespace zorv::host

#endif // Q_OS_WIN
