#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zorv {

// The application's start-up, one named step after another. An awaited step finishes before the
// next starts; the others are started and left running beside the chain.
struct StartupStep {
    QString name;
    bool awaited = true;
    std::function<QCoro::Task<void>()> run;
};

class StartupSequence
{
public:
    void add(QString name, std::function<QCoro::Task<void>()> run, bool awaited = true);
    // A step that needs no waiting of its own (plain registrations).
    void addPlain(QString name, std::function<void()> run);

    [[nodiscard]] QStringList names() const;
    [[nodiscard]] const std::vector<StartupStep> &steps() const { return _steps; }

    // Runs every step in order. A step that throws is logged and the chain goes on: one failed
    // service must not keep the window from opening.
    QCoro::Task<void> run() const;

private:
    std::vector<StartupStep> _steps;
};

class Host;

// The studio's own sequence, in the documented order: session log, analytics, settings and
// language, account repositories and session, panel layout, statistics poll, web-view folder,
// then the root view.
StartupSequence buildStudioStartup(Host *host);

// The web-view data folder: LOCALAPPDATA, else USERPROFILE + "AppData/Local" (empty text when
// neither is set), then "DavaRezuva/WebView2".
[[nodiscard]] QString webViewDataFolder(const QString &localAppData, const QString &userProfile);

} // namespace zorv
