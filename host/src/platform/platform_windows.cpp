/*
 * Carries out the platform steps with Win32 calls: console output, a COM apartment for the calling
 * thread and the title bar's dark mode. The functions share no state, but the two COM calls belong
 * on the same thread, in order.
 */
#include "platform/platform.h"

#ifdef _WIN32

#include <QWindow>

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

namespace zorv::host::platform {

namespace {

void openDebugConsole()
{
    if (!AllocConsole())
        return;
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

} // namespace

void attachConsole()
{
    // A start without a parent console or debugger goes on without a console window.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        openDebugConsole();
}

void initializeThread()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void uninitializeThread()
{
    CoUninitialize();
}

void applyWindowTheme(QWindow *window)
{
    DWORD light = 0;
    DWORD size = sizeof(light);
    // A missing or unreadable value leaves the title bar unchanged; 0 means dark, other values
    // light.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size)
        != ERROR_SUCCESS)
        return;
    const BOOL dark = light == 0 ? TRUE : FALSE;
    constexpr DWORD kImmersiveDarkMode = 20;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kImmersiveDarkMode, &dark, sizeof(dark));
}

QString instanceChannelName(const QString &profileKey)
{
    return QStringLiteral("zorv_studio-") + profileKey;
}

} // namespace zorv::host::platform

#endif
