#include "command_line.h"
#include "host_window.h"
#include "platform/platform.h"
#include "single_instance.h"
#include "system_stats.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void endProcess(int code)
{
    // The process ends at once, as the message loop's end does on Windows: nothing is torn down
    // in order, so no service's destructor can hang the exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace zorv::host;

    platform::attachConsole();
    QtWebEngineQuick::initialize();  // must precede the application object
    QGuiApplication application(argc, argv);
    platform::initializeThread();
    QQuickStyle::setStyle(QStringLiteral("Universal"));

    // Before anything of the profile is read or written: a second studio would save its own
    // snapshots of the queue, the registries and the settings over the first one's.
    auto *instance = new SingleInstance(SingleInstance::defaultProfileFolder());  // lives as long as the process
    switch (instance->claim()) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::HandedOver:
        std::fputs("ZORV Studio is already running for this user; it was brought to the front.\n", stderr);
        endProcess(0);
    case SingleInstance::Claim::Unanswered:
        std::fprintf(stderr,
                     "ZORV Studio is already running for this user (process %lld) and did not answer; "
                     "close it before starting it again.\n",
                     static_cast<long long>(instance->runningPid()));
        endProcess(1);
    }

    HostProject project = HostProject::fromDataFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/data"));
    project.arguments = readCommandLineArgs(argc, argv);

    auto *window = new HostWindow(project);  // never destroyed: the process ends around it
    // Open before the application starts: its statistics poll asks at once.
    window->registerAsyncChannel(QString::fromLatin1(kSystemStatsChannel), SystemStats::backgroundChannelHandler());
    if (!window->create(QStringLiteral("zorv_studio"), QPoint(10, 10), QSize(1280, 720)))
        endProcess(1);
    window->setQuitOnClose(true);
    QObject::connect(instance, &SingleInstance::activationRequested, instance, [window] {
        if (QWindow *shown = window->window()) {
            if (shown->windowState() & Qt::WindowMinimized)
                shown->showNormal();
            shown->raise();
            shown->requestActivate();
        }
    });

    const int code = application.exec();
    platform::uninitializeThread();
    endProcess(code);
}
