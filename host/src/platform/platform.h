#pragma once

#include <QString>

class QWindow;

// The host's platform facilities, in the order the program entry brings them up. On Windows they
// are the console, COM and the title-bar theme; on Linux a terminal is inherited, there is no COM
// and the window manager draws the title bar, so those steps do nothing there.
namespace zorv::host::platform {

// Attaches to the parent's console, or opens one under a debugger.
void attachConsole();
// Initialises the UI thread's apartment; paired with uninitializeThread().
void initializeThread();
void uninitializeThread();
// Makes the title bar dark or light from the user's app theme.
void applyWindowTheme(QWindow *window);
// The local channel name the studios of one profile meet on, from `profileKey` (a digest of the
// profile folder): a socket in the temporary folder on Linux (owner-only, beside other users'),
// a pipe in the session's namespace on Windows.
QString instanceChannelName(const QString &profileKey);

} // namespace zorv::host::platform
