#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>

namespace zorv::test {

// A download store on 127.0.0.1 (free port) that serves files from memory: one answer per
// path, HEAD without a body, everything else a 404. Records the requests it got.
class LoopbackStore : public QObject
{
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        int headStatus = 0;  // 0: same as status
        QByteArray headers;  // extra header lines, each ending in "\r\n"
    };

    LoopbackStore();
    [[nodiscard]] bool isListening() const { return _server.isListening(); }
    [[nodiscard]] QString root() const;  // "http://127.0.0.1:<port>"
    void put(const QString &path, Answer answer) { _answers.insert(path, std::move(answer)); }
    [[nodiscard]] const QStringList &requests() const { return _requests; }  // "HEAD /x", "GET /x"

private:
    void serve(QTcpSocket *socket);

    QTcpServer _server;
    QHash<QString, Answer> _answers;
    QStringList _requests;
};

// A zip archive in memory with the given entries (names ending in "/" are folders).
QByteArray makeZip(const QList<std::pair<QString, QByteArray>> &entries);

} // namespace zorv::test
