// The HTTP client against a raw loopback server: answers longer than the request allows are cut
// off and fail, whether or not they announce their length.
#include "net/http_client.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

using namespace zorv;

namespace {

// Answers the first request with `head` and then `body`; the socket sends them as the client
// reads, so a large body arrives over time.
class RawServer : public QObject
{
public:
    RawServer(QByteArray head, QByteArray body)
        : _head(std::move(head))
        , _body(std::move(body))
    {
        // The sockets and the client share the test's thread, so these handlers run only while an
        // event loop turns, which happens inside QCoro::waitFor.
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _request += socket->readAll();
                    // A request may arrive in several pieces, so the pieces are collected until
                    // the blank line that ends the headers. _answered covers the whole server, not
                    // one socket: a second connection would get no reply.
                    if (!_request.contains("\r\n\r\n") || _answered)
                        return;
                    _answered = true;
                    socket->write(_head + _body);
                    socket->disconnectFromHost();  // after the buffered bytes are sent
                });
            }
        });
    }

    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    // The system picks a free port in listen(), so this is meaningful only afterwards; before it
    // the port would be 0.
    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/reply").arg(_server.serverPort())); }

private:
    QTcpServer _server;
    QByteArray _head;
    QByteArray _body;
    QByteArray _request;
    bool _answered = false;
};

// Encodes a body as HTTP/1.1 chunks: the size in hexadecimal, a line break, the data, a line
// break. 1 << 20 bytes become 256 chunks, each headed "1000" (4096 in hex).
QByteArray chunked(const QByteArray &body)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += 4096) {
        const QByteArray piece = body.mid(at, 4096);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    // A chunk of size zero ends the body. An empty input gives just this terminator.
    return out + "0\r\n\r\n";
}

} // namespace

class TstHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void bodyIsCapped_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("maxBytes");  // -1: the default
        QTest::addColumn<bool>("accepted");
        const QByteArray lengthHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %1\r\n"
                                      "Connection: close\r\n\r\n";
        const auto withLength = [&lengthHead](qsizetype size) {
            return QByteArray(lengthHead).replace("%1", QByteArray::number(size));
        };
        const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // One byte over the 65536 limit, next to the row of exactly 65536, pins the comparison:
        // reaching the limit is allowed, passing it is not.
        const QByteArray big(64 * 1024 + 1, 'x');
        QTest::addRow("body of exactly the limit") << withLength(64 * 1024) << QByteArray(64 * 1024, 'x')
                                                   << qint64(64 * 1024) << true;
        QTest::addRow("announced length past the limit") << withLength(big.size()) << big << qint64(64 * 1024) << false;
        QTest::addRow("chunked body past the limit") << chunkedHead << chunked(QByteArray(1 << 20, 'x'))
                                                     << qint64(64 * 1024) << false;
        // With neither a length nor chunks, the body ends when the connection closes, so only
        // counting received bytes can stop it. The limit holds for error statuses too.
        QTest::addRow("error page past the limit") << QByteArray("HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n")
                                                   << QByteArray(1 << 20, 'x') << qint64(64 * 1024) << false;
        // This row needs the default limit to lie below 8388608 bytes.
        QTest::addRow("8 MiB against the default limit")
            << withLength(8 << 20) << QByteArray(8 << 20, 'x') << qint64(-1) << false;
        QTest::addRow("a usual reply within the default limit")
            << withLength(2) << QByteArray("{}") << qint64(-1) << true;
    }

    void bodyIsCapped()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, accepted);
        RawServer server(head, body);
        QVERIFY(server.listen());
        HttpRequest request;
        request.url = server.url();
        // Long enough that the size limit, not the clock, decides the outcome.
        request.timeout = std::chrono::seconds(30);
        // For -1 the field stays untouched, so the request keeps the default it was built with.
        if (maxBytes >= 0)
            request.maxBodyBytes = maxBytes;
        HttpClient client;
        // waitFor spins a local event loop until the task ends, which lets the server in this same
        // thread answer.
        const HttpResult result = QCoro::waitFor(client.send(request));
        QCOMPARE(result.answered(), accepted);
        QCOMPARE(result.bodyTooLarge, !accepted);
        if (accepted) {
            QCOMPARE(result.httpStatus, 200);
            QCOMPARE(result.body.size(), body.size());
        } else {
            // A cut-off reply hands out no partial body.
            QVERIFY(result.body.isEmpty());
            QCOMPARE(result.failure, HttpResult::Failure::Other);
        }
    }
};

QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_http_client.moc"
