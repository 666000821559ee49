/*
 * Lets one process per profile folder go on, and passes a later start's wish to it over a local
 * socket. The lock file decides who is first; the socket just carries a request line and an answer
 * line. Claiming tries the lock, then the socket, and repeats; the winner opens the server and
 * answers from its event loop.
 */
#include "single_instance.h"

#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace zorv::host {

namespace {

constexpr QByteArrayView kRequest = "activate\n";
constexpr QByteArrayView kAnswer = "ok\n";
constexpr int kAnswerWaitMs = 3000;
constexpr int kClaimWaitMs = 5000;

} // namespace

SingleInstance::SingleInstance(QString profileFolder, QObject *parent)
    : QObject(parent)
    , _folder(QDir::cleanPath(QFileInfo(profileFolder).absoluteFilePath()))
{
    // Made before it is resolved: canonicalFilePath() is empty for a path that does not exist. A
    // symbolic link and its target then hash to the same channel.
    QDir().mkpath(_folder);
    const QString canonical = QFileInfo(_folder).canonicalFilePath();
    _channel = platform::instanceChannelName(
        QString::fromLatin1(QCryptographicHash::hash((canonical.isEmpty() ? _folder : canonical).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(24)));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockPath() const
{
    return _folder + QStringLiteral("/studio.lock");
}

QString SingleInstance::defaultProfileFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("vux/zorv_studio"));
}

SingleInstance::Claim SingleInstance::claim()
{
    _lock = std::make_unique<QLockFile>(lockPath());
    // A studio that crashed left its lock: its pid no longer runs, whatever the lock's age.
    _lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(kClaimWaitMs);
    for (;;) {
        // Does not wait for the lock, so a running studio is asked at once; the pause at the
        // loop's end does the waiting.
        if (_lock->tryLock(0)) {
            listen();
            return Claim::First;
        }
        if (handOver())
            return Claim::HandedOver;
        // A start killed while it wrote the lock left it without a pid: nobody can hold that one.
        qint64 pid = 0;
        QString host, application;
        // An unreadable lock younger than 2500 ms may belong to a start that is still writing it,
        // so it is left alone.
        if (!_lock->getLockInfo(&pid, &host, &application)
            && QFileInfo(lockPath()).lastModified().msecsTo(QDateTime::currentDateTime()) > kClaimWaitMs / 2) {
            _lock->removeStaleLockFile();
            continue;
        }
        // The running one may be ending, or its channel not open yet: try again until the deadline.
        if (deadline.hasExpired())
            break;
        QThread::msleep(100);
    }
    QString host, application;
    qint64 pid = 0;
    if (_lock->getLockInfo(&pid, &host, &application))
        _runningPid = pid;
    return Claim::Unanswered;
}

// Call with the lock held: removeServer() would otherwise take the channel from a running studio.
// When this fails, claim() still answers First, as the lock is what decides.
bool SingleInstance::listen()
{
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A channel left by a crashed studio; the lock says none runs now.
    QLocalServer::removeServer(_channel);
    if (!_server->listen(_channel)) {
        qWarning("single instance: cannot open the channel %s: %s", qPrintable(_channel),
                 qPrintable(_server->errorString()));
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // One short line; anything longer is not ours.
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                    return;
                }
                // A partial line stays in the socket's buffer until more arrives.
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine();
                if (line == kRequest) {
                    socket->write(kAnswer.data(), kAnswer.size());
                    // Sent before the signal, so the waiting start does not depend on how long the
                    // connected slots take.
                    socket->flush();
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::handOver()
{
    QLocalSocket socket;
    socket.connectToServer(_channel);
    if (!socket.waitForConnected(kAnswerWaitMs))
        return false;
    socket.write(kRequest.data(), kRequest.size());
    if (!socket.waitForBytesWritten(kAnswerWaitMs))
        return false;
    QByteArray answer;
    const QDeadlineTimer deadline(kAnswerWaitMs);
    // The answer may come in pieces; one deadline covers them together.
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        answer += socket.readAll();
    }
    // A cut or different answer counts as none, and claim() tries again.
    return answer == kAnswer;
}

} // namespace zorv::host
