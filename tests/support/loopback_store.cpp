/*
 * Answers HTTP requests from a table in memory, one request to a connection, on a loopback port
 * the system picks. serve() gathers a socket's bytes until the header is complete, then records
 * the request, looks up its path, replies and closes. This runs on signals, so the thread's event
 * loop must be turning for a reply to come.
 */
#include "loopback_store.h"

#include <QBuffer>
#include <QTcpSocket>

#include "core/zip_archive.h"

namespace zorv::test {

LoopbackStore::LoopbackStore()
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString LoopbackStore::root() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

void LoopbackStore::serve(QTcpSocket *socket)
{
    // A request may arrive in pieces; the unfinished part waits in a property of its own socket,
    // so connections do not mix.
    QByteArray request = socket->property("buffer").toByteArray() + socket->readAll();
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("buffer", request);
        return;
    }
    // "GET /a.zip HTTP/1.1" gives "GET" and "/a.zip". value() yields an empty part for a malformed
    // line instead of reading out of range.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray method = line.value(0);
    const QString path = QString::fromUtf8(line.value(1));
    _requests << QString::fromUtf8(method) + QLatin1Char(' ') + path;
    Answer answer{404, "not found", 0};
    if (_answers.contains(path))
        answer = _answers.value(path);
    // With status 200 and headStatus 403, HEAD gets 403 and GET gets 200.
    const int status = method == "HEAD" && answer.headStatus ? answer.headStatus : answer.status;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/octet-stream\r\n"
        + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n" + answer.headers + "Connection: close\r\n\r\n";
    if (method != "HEAD")
        response += answer.body;
    socket->write(response);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}

QByteArray makeZip(const QList<std::pair<QString, QByteArray>> &entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ZipWriter zip(&buffer);
    // A name such as "a/" is added without bytes, whatever content came with it.
    for (const auto &[name, content] : entries)
        zip.addFile(name, name.endsWith(QLatin1Char('/')) ? QByteArray() : content);
    zip.close();
    return bytes;
}

} // namespace zorv::test
