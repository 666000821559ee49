// An application library for host tests: loads the root view named by ZORV_FAKE_ROOT and writes
// the arguments it received to ZORV_FAKE_ARGS_FILE, one per line.
#include <zorv/host_api.h>

#include <QFile>
#include <QUrl>

extern "C" Q_DECL_EXPORT int zorvAppMain(zorv::Host *host, const QStringList *arguments)
{
    const QString argsFile = qEnvironmentVariable("ZORV_FAKE_ARGS_FILE");
    if (!argsFile.isEmpty()) {
        QFile file(argsFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(arguments->join(QLatin1Char('\n')).toUtf8());
    }
    return host->setRootView(QUrl(qEnvironmentVariable("ZORV_FAKE_ROOT"))) ? 0 : 1;
}
