#include "platform/platform.h"

#ifndef _WIN32

#include <unistd.h>

namespace zorv::host::platform {

void attachConsole() {}
void initializeThread() {}
void uninitializeThread() {}
void applyWindowTheme(QWindow *) {}

QString instanceChannelName(const QString &profileKey)
{
    // The temporary folder is shared between users: the uid keeps their names apart.
    return QStringLiteral("zorv_studio-%1-%2").arg(::getuid()).arg(profileKey);
}

} // namespace zorv::host::platform

#endif
