#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace zorv::host {

// One studio per user profile. The first start holds "studio.lock" in the profile's
// application-support folder for its whole life and listens on a local channel named after that
// folder; a later start hands its request over that channel (the running studio comes to the
// front) and ends without touching the queue, the registries or the settings.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        First,       // this process is the studio of the profile
        HandedOver,  // a running studio took the request
        Unanswered,  // one runs (runningPid) but did not take the request
    };

    // `profileFolder`: the application-support folder of the user profile (made when missing).
    explicit SingleInstance(QString profileFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides once; waits at most a few seconds for a running studio to answer.
    Claim claim();
    [[nodiscard]] qint64 runningPid() const { return _runningPid; }
    [[nodiscard]] QString lockPath() const;

    // "<GenericDataLocation>/vux/zorv_studio": where the studio keeps the user's files.
    [[nodiscard]] static QString defaultProfileFolder();

signals:
    // Another start asked for the studio (emitted on the first instance's thread).
    void activationRequested();

private:
    bool listen();
    bool handOver();

    QString _folder;
    QString _channel;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
    qint64 _runningPid = 0;
};

} // namespace zorv::host
