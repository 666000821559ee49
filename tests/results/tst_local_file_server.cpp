#include "qwil_fixture.h"
#include "test_profile.h"

#include "results/local_file_server.h"
#include "results/qwil_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include "test_time.h"

using namespace zorv;
using namespace zorv::test;

namespace {

struct Reply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
    QString error;
};

// One raw HTTP/1.1 exchange on its own thread (the server runs on the test's event loop), with
// the request line and headers exactly as given: no client library tidies the path or the Host.
Reply exchangeBlocking(quint16 port, const QByteArray &request)
{
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        reply.error = socket.errorString();
        return reply;
    }
    socket.write(request);
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (!socket.waitForReadyRead(zorv::test::scaled(10000)) && socket.state() == QAbstractSocket::ConnectedState) {
            reply.error = QStringLiteral("timed out");
            break;
        }
        data += socket.readAll();
    }
    data += socket.readAll();
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        reply.error = QStringLiteral("no header: ") + QString::fromLatin1(data.left(200));
        return reply;
    }
    const QList<QByteArray> lines = data.left(end).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    reply.body = data.mid(end + 4);
    return reply;
}

template <typename T>
T waitFor(QFuture<T> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

QByteArray bytesOfLength(qint64 n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        out[i] = char((i * 31 + i / 251) & 0xff);
    return out;
}

} // namespace

class TstLocalFileServer : public QObject
{
    Q_OBJECT

    QwilKeyManager _keys{testQwilKeyMaterial()};
    QwilService _qwil{_keys};
    QTemporaryDir _dir;
    QString _root;
    QByteArray _file;  // "data.bin", 1000 bytes
    QByteArray _ply;   // the restored content of "model.qwil"
    std::unique_ptr<LocalFileServer> _server;
    const QString _viewerOrigin = QStringLiteral("http://viewer.page");

    Reply get(const QByteArray &target, const QByteArray &extraHeaders = {}, const QByteArray &method = "GET",
              const std::optional<QByteArray> &host = {})
    {
        const quint16 port = _server->port();
        const QByteArray hostLine = host ? (host->isEmpty() ? QByteArray() : "Host: " + *host + "\r\n")
                                         : "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        const QByteArray request = method + ' ' + target + " HTTP/1.1\r\n" + hostLine + extraHeaders + "Connection: close\r\n\r\n";
        return waitFor(QtConcurrent::run(exchangeBlocking, port, request));
    }

    QByteArray path(const QByteArray &rest) const { return '/' + _server->token().toLatin1() + '/' + rest; }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _root = _dir.filePath(QStringLiteral("output"));
        _file = bytesOfLength(1000);
        QVERIFY(writeFile(_root + QStringLiteral("/data.bin"), _file));
        QVERIFY(writeFile(_root + QStringLiteral("/with space.ply"), "spaced"));
        QVERIFY(writeFile(_root + QStringLiteral("/shot.PNG"), "png upper"));
        QVERIFY(writeFile(_root + QStringLiteral("/shot.png"), "png"));
        QVERIFY(writeFile(_root + QStringLiteral("/sub/inner.json"), "{}"));
        QVERIFY(writeFile(_dir.filePath(QStringLiteral("secret.txt")), "outside the root"));
        QVERIFY(QFile::link(_dir.filePath(QStringLiteral("secret.txt")), _root + QStringLiteral("/escape.txt")));
        QVERIFY(QFile::link(_root + QStringLiteral("/data.bin"), _root + QStringLiteral("/alias.bin")));
        _ply = "ply\nformat binary_little_endian 1.0\nelement vertex 10\nproperty float x\nend_header\n" + bytesOfLength(942);  // 1024 bytes in all
        QVERIFY(writeFile(_root + QStringLiteral("/model.qwil"), makeQwil(_ply, 90, _keys.getEncryptionKey())));
        QVERIFY(writeFile(_root + QStringLiteral("/broken.qwil"), makeQwil(_ply, 90, QByteArray(32, 'x'))));
        _server = std::make_unique<LocalFileServer>(_qwil);
        _server->setAllowedOrigins({_viewerOrigin});
        QString error;
        QVERIFY2(_server->startServer(_root, &error), qPrintable(error));
        QCOMPARE(_server->token().size(), 32);
    }

    void cleanupTestCase() { _server.reset(); }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");  // "$" stands for "/<token>/"
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("body");  // "file:a-b" = bytes a..b of data.bin, "ply:a-b" of the restored PLY

        QTest::addRow("whole file") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray() << 200 << QByteArray() << QByteArray("application/octet-stream") << "file:0-999";
        QTest::addRow("open-ended range") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Range: bytes=100-\r\n") << 206 << QByteArray("bytes 100-999/1000") << QByteArray() << "file:100-999";
        QTest::addRow("empty start") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Range: bytes=-500\r\n") << 206 << QByteArray("bytes 0-500/1000") << QByteArray() << "file:0-500";
        QTest::addRow("range past the end") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Range: bytes=5000-6000\r\n") << 206 << QByteArray("bytes 999-999/1000") << QByteArray() << "file:999-999";
        QTest::addRow("end before start") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Range: bytes=800-100\r\n") << 206 << QByteArray("bytes 800-800/1000") << QByteArray() << "file:800-800";
        QTest::addRow("range list: first start to the end") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Range: bytes=10-20,30-40\r\n") << 206 << QByteArray("bytes 10-999/1000") << QByteArray() << "file:10-999";
        QTest::addRow("other unit ignored") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Range: items=1-2\r\n") << 200 << QByteArray() << QByteArray() << "file:0-999";
        QTest::addRow("head") << QByteArray("HEAD") << QByteArray("$data.bin") << QByteArray() << 200 << QByteArray() << QByteArray() << "";
        QTest::addRow("post answered as get") << QByteArray("POST") << QByteArray("$data.bin") << QByteArray("Content-Length: 0\r\n") << 200 << QByteArray() << QByteArray() << "file:0-999";
        QTest::addRow("qwil restored") << QByteArray("GET") << QByteArray("$model.qwil") << QByteArray() << 200 << QByteArray() << QByteArray("application/octet-stream") << "ply:0-1023";
        QTest::addRow("missing ply falls back to qwil") << QByteArray("GET") << QByteArray("$model.ply") << QByteArray() << 200 << QByteArray() << QByteArray("application/octet-stream") << "ply:0-1023";
        QTest::addRow("qwil range across the header") << QByteArray("GET") << QByteArray("$model.ply") << QByteArray("Range: bytes=80-99\r\n") << 206 << QByteArray("bytes 80-99/1024") << QByteArray() << "ply:80-99";
        QTest::addRow("qwil range past the end") << QByteArray("GET") << QByteArray("$model.qwil") << QByteArray("Range: bytes=5000-6000\r\n") << 206 << QByteArray("bytes 1023-1023/1024") << QByteArray() << "ply:1023-1023";
        QTest::addRow("qwil that does not restore") << QByteArray("GET") << QByteArray("$broken.qwil") << QByteArray() << 500 << QByteArray() << QByteArray() << "Failed to decrypt file";
        QTest::addRow("upper-case .PNG is plain bytes") << QByteArray("GET") << QByteArray("$shot.PNG") << QByteArray() << 200 << QByteArray() << QByteArray("application/octet-stream") << "png upper";
        QTest::addRow("png") << QByteArray("GET") << QByteArray("$shot.png") << QByteArray() << 200 << QByteArray() << QByteArray("image/png") << "png";
        QTest::addRow("percent-encoded space") << QByteArray("GET") << QByteArray("$with%20space.ply") << QByteArray() << 200 << QByteArray() << QByteArray() << "spaced";
        QTest::addRow("sub-folder") << QByteArray("GET") << QByteArray("$sub/inner.json?x=1") << QByteArray() << 200 << QByteArray() << QByteArray("application/json") << "{}";
        QTest::addRow("link inside the root") << QByteArray("GET") << QByteArray("$alias.bin") << QByteArray() << 200 << QByteArray() << QByteArray() << "file:0-999";
        QTest::addRow("options on a missing file") << QByteArray("OPTIONS") << QByteArray("$nothing.ply") << QByteArray() << 200 << QByteArray() << QByteArray() << "";
        QTest::addRow("folder") << QByteArray("GET") << QByteArray("$sub") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("missing file") << QByteArray("GET") << QByteArray("$none.bin") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        // Ways out of the root.
        QTest::addRow("dot-dot") << QByteArray("GET") << QByteArray("$../secret.txt") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("encoded dot-dot") << QByteArray("GET") << QByteArray("$%2e%2e/secret.txt") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("encoded slash") << QByteArray("GET") << QByteArray("$sub%2f..%2f..%2fsecret.txt") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("double-encoded") << QByteArray("GET") << QByteArray("$%252e%252e/secret.txt") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("backslash") << QByteArray("GET") << QByteArray("$..%5csecret.txt") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("link out of the root") << QByteArray("GET") << QByteArray("$escape.txt") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("absolute-form target") << QByteArray("GET") << QByteArray("http://127.0.0.1/x") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        // Token, Host and Origin.
        QTest::addRow("wrong token") << QByteArray("GET") << QByteArray("/0123456789abcdef0123456789abcdef/data.bin") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("no token") << QByteArray("GET") << QByteArray("/data.bin") << QByteArray() << 404 << QByteArray() << QByteArray() << "File not found";
        QTest::addRow("foreign origin") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Origin: http://evil.example\r\n") << 403 << QByteArray() << QByteArray() << "Forbidden";
        QTest::addRow("foreign origin preflight") << QByteArray("OPTIONS") << QByteArray("$data.bin") << QByteArray("Origin: http://evil.example\r\n") << 403 << QByteArray() << QByteArray() << "Forbidden";
        QTest::addRow("viewer origin") << QByteArray("GET") << QByteArray("$data.bin") << QByteArray("Origin: http://viewer.page\r\n") << 200 << QByteArray() << QByteArray() << "file:0-999";
    }

    void requests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, body);
        if (target.startsWith('$'))
            target = path(target.mid(1));
        const Reply reply = get(target, headers, method);
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QCOMPARE(reply.status, status);
        if (!contentRange.isEmpty())
            QCOMPARE(reply.headers.value("content-range"), contentRange);
        if (!contentType.isEmpty())
            QCOMPARE(reply.headers.value("content-type"), contentType);
        QByteArray expected = body.toUtf8();
        for (const auto &[prefix, source] : {std::pair{"file:", &_file}, std::pair{"ply:", &_ply}}) {
            if (body.startsWith(QLatin1String(prefix))) {
                const QStringList span = body.mid(int(strlen(prefix))).split(u'-');
                const qint64 a = span[0].toLongLong();
                const qint64 b = span[1].toLongLong();
                expected = source->mid(a, b - a + 1);
            }
        }
        QCOMPARE(reply.body, expected);
        QCOMPARE(reply.headers.value("content-length").toLongLong(),
                 method == "HEAD" ? qint64(_file.size()) : qint64(reply.body.size()));
        // The viewer's origin alone is named; without an Origin no cross-origin grant is made.
        const bool allowed = headers.contains("viewer.page");
        QCOMPARE(reply.headers.value("access-control-allow-origin"), allowed ? _viewerOrigin.toLatin1() : QByteArray());
        QVERIFY(!reply.headers.value("access-control-allow-origin").contains('*'));
        // Error bodies never name local paths.
        QVERIFY(!reply.body.contains(_dir.path().toUtf8()));
        if ((status == 200 || status == 206) && method != "OPTIONS") {
            QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-cache"));
            QCOMPARE(reply.headers.value("accept-ranges"), QByteArray("bytes"));
        }
    }

    void hostCheck_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::addRow("numeric") << QByteArray("127.0.0.1:$") << 200;
        QTest::addRow("localhost") << QByteArray("LocalHost:$") << 200;
        QTest::addRow("rebound name") << QByteArray("evil.example:$") << 403;
        QTest::addRow("other port") << QByteArray("127.0.0.1:1") << 403;
        QTest::addRow("no port") << QByteArray("127.0.0.1") << 403;
        QTest::addRow("missing") << QByteArray() << 403;
    }

    void hostCheck()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        host.replace('$', QByteArray::number(_server->port()));
        const Reply reply = get(path("data.bin"), {}, "GET", host);
        QCOMPARE(reply.status, status);
        if (status == 403)
            QCOMPARE(reply.body, QByteArray("Forbidden"));
    }

    // Several clients at once, each asking for its own ranges of a file larger than the socket's
    // buffer, over one keep-alive connection per client.
    void concurrentClients()
    {
        const QByteArray big = bytesOfLength(6 * 1024 * 1024 + 17);
        QVERIFY(writeFile(_root + QStringLiteral("/big.bin"), big));
        const quint16 port = _server->port();
        const QByteArray target = path("big.bin");
        QList<QFuture<QString>> clients;
        for (int c = 0; c < 6; ++c) {
            clients << QtConcurrent::run([port, target, c, big]() -> QString {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                if (!socket.waitForConnected(5000))
                    return QStringLiteral("no connection");
                for (int r = 0; r < 3; ++r) {
                    const qint64 start = (c * 3 + r) * 300000;
                    const qint64 end = r == 2 ? big.size() - 1 : start + 1500000;
                    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                 + "\r\nRange: bytes=" + QByteArray::number(start) + '-' + QByteArray::number(end) + "\r\n\r\n");
                    QByteArray data;
                    qint64 need = -1;
                    while (need < 0 || data.size() < need) {
                        if (!socket.waitForReadyRead(zorv::test::scaled(10000)))
                            return QStringLiteral("stalled");
                        data += socket.readAll();
                        const qsizetype head = data.indexOf("\r\n\r\n");
                        if (need < 0 && head >= 0) {
                            const qsizetype at = data.indexOf("Content-Length: ");
                            need = head + 4 + data.mid(at + 16, data.indexOf('\r', at) - at - 16).toLongLong();
                        }
                    }
                    const QByteArray body = data.mid(data.indexOf("\r\n\r\n") + 4);
                    if (!data.startsWith("HTTP/1.1 206") || body != big.mid(start, end - start + 1))
                        return QStringLiteral("wrong bytes in client %1 request %2").arg(c).arg(r);
                }
                return {};
            });
        }
        for (QFuture<QString> &client : clients) {
            const QString result = waitFor(client);
            QVERIFY2(result.isEmpty(), qPrintable(result));
        }
    }

    void urlsAndPorts()
    {
        const QUrl base = _server->baseUrl();
        QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(base.port(), int(_server->port()));
        QVERIFY(base.path().contains(_server->token()));
        const QUrl file = _server->urlFor(_root + QStringLiteral("/with space.ply"));
        QVERIFY(file.toString(QUrl::FullyEncoded).endsWith(QLatin1String("/with%20space.ply")));
        QVERIFY(_server->urlFor(_dir.filePath(QStringLiteral("secret.txt"))).isEmpty());
        QCOMPARE(get(file.path(QUrl::FullyEncoded).toLatin1()).body, QByteArray("spaced"));

        // The preferred port in use: a second server takes another one and says which.
        LocalFileServer second(_qwil);
        const std::optional<quint16> port = second.startServer(_root, nullptr, _server->port());
        QVERIFY(port && *port != _server->port() && *port != 0);
        QVERIFY(second.token() != _server->token());
        second.stopServer();
        QVERIFY(!second.isRunning());
        QVERIFY(second.baseUrl().isEmpty());
        QVERIFY(!LocalFileServer(_qwil).startServer(_dir.filePath(QStringLiteral("no_such_folder"))));
    }

    void stopDropsConnections()
    {
        LocalFileServer server(_qwil);
        QVERIFY(server.startServer(_root, nullptr, 0));
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(idle.waitForConnected(5000));
        QTRY_COMPARE(server.connectionCount(), 1);
        const quint16 port = server.port();
        server.stopServer();
        QTRY_COMPARE(idle.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!late.waitForConnected(2000));
    }
};

QTEST_GUILESS_MAIN(TstLocalFileServer)
#include "tst_local_file_server.moc"
