#include "platform/platform.h"

#ifndef _WIN32

namespace zorv::host::platform {

void attachConsole() {}
void initializeThread() {}
void uninitializeThread() {}
void applyWindowTheme(QWindow *) {}

} // namespace zorv::host::platform

#endif
