#include "qwil_fixture.h"
#include "test_profile.h"

#include "core/log_manager.h"
#include "results/local_file_server.h"
#include "results/qwil_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QtConcurrent>
#include "test_time.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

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
    if (!socket.waitForConnected(zorv::test::scaled(5000))) {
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

int scaledMs(int ms)
{
    bool ok = false;
    const double factor = qEnvironmentVariable("ZORV_TEST_TIME_SCALE").toDouble(&ok);
    return ok && factor > 0 ? int(ms * factor) : ms;
}

// A plain blocking loopback socket, for clients that misbehave in ways no Qt socket does on its
// own: one huge send, never reading, trickling a header. Every call is bounded by the timeouts.
class RawSocket
{
public:
    explicit RawSocket(quint16 port, int timeoutMs = 10000)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (_fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(_fd);
            _fd = -1;
        }
        const int ms = scaledMs(timeoutMs);
        const timeval limit{ms / 1000, (ms % 1000) * 1000};
        if (_fd >= 0) {
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
    }
    ~RawSocket()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    [[nodiscard]] bool isOpen() const { return _fd >= 0; }
    [[nodiscard]] int descriptor() const { return _fd; }

    // Leaves as a client can: "reset" (SO_LINGER 0, then close), "closed", or "half-closed" (it
    // sends no more and still reads).
    void leave(const QString &how)
    {
        if (how == QLatin1String("half-closed")) {
            ::shutdown(_fd, SHUT_WR);
            return;
        }
        if (how == QLatin1String("reset")) {
            const linger reset{1, 0};
            ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(_fd);
        _fd = -1;
    }
    // True when the peer has sent something or ended the connection, without waiting.
    [[nodiscard]] bool hasNews() const
    {
        pollfd p{_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // The bytes the peer took before the data ended, an error or a send that made no progress
    // within the timeout.
    qint64 send(const QByteArray &data)
    {
        qint64 done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(_fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    // Up to 64 KiB; empty at the end of the stream, on an error or when nothing came in time.
    QByteArray receive()
    {
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        const ssize_t n = ::recv(_fd, buffer.data(), size_t(buffer.size()), 0);
        buffer.resize(n > 0 ? n : 0);
        return buffer;
    }

    // True once the peer closed or reset the connection (anything it sent first is skipped);
    // false when it stays open for `timeoutMs`.
    bool waitForPeerClose(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        const int limit = scaledMs(timeoutMs);
        while (clock.elapsed() < limit) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char scratch[4096];
            const ssize_t n = ::recv(_fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
        return false;
    }

private:
    int _fd = -1;
};

// What a client can tell of how the server treats its connection: what came back, how the
// connection ended, and whether that was before the server's deadline for a request header.
struct Fate {
    QByteArray answer;
    QByteArray ending = "still open";  // "reset", "closed", "failed", or "still open" when the watch ended
    bool beforeDeadline = false;

    [[nodiscard]] QString describe() const
    {
        return QStringLiteral("%1%2, answered \"%3\"")
            .arg(QString::fromLatin1(ending), beforeDeadline ? QStringLiteral(" before the deadline") : QString(),
                 QString::fromLatin1(answer.left(60)));
    }
};

// Opens a connection for each opening, sends it and nothing more (`halfClose`: and then says so),
// and watches them all until each has ended, or for `limitMs` at most. A connection's clock
// starts before it connects, so one the server ends at its deadline (counted from the accept)
// never reads as ended before it.
std::vector<Fate> sendAndWatch(quint16 port, const QList<QByteArray> &openings, int deadlineMs, int limitMs = 10000,
                               bool halfClose = false)
{
    std::vector<std::unique_ptr<RawSocket>> sockets;
    std::vector<QElapsedTimer> opened(size_t(openings.size()));
    std::vector<Fate> fates(size_t(openings.size()));
    for (qsizetype i = 0; i < openings.size(); ++i) {
        opened[size_t(i)].start();
        sockets.push_back(std::make_unique<RawSocket>(port));
        if (!sockets.back()->isOpen() || sockets.back()->send(openings[i]) != openings[i].size())
            fates[size_t(i)].ending = "not sent";
        else if (halfClose)
            sockets.back()->leave(QStringLiteral("half-closed"));
    }
    std::vector<bool> done(fates.size());
    for (size_t i = 0; i < fates.size(); ++i)
        done[i] = fates[i].ending == "not sent";
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < scaledMs(limitMs)) {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fates.size(); ++i) {
            if (!done[i]) {
                polls.push_back({sockets[i]->descriptor(), POLLIN, 0});
                which.push_back(i);
            }
        }
        if (polls.empty())
            break;
        if (::poll(polls.data(), polls.size(), 50) <= 0)
            continue;
        for (size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0)
                continue;
            const size_t i = which[k];
            char buffer[4096];
            const ssize_t n = ::recv(polls[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                fates[i].answer.append(buffer, n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            fates[i].ending = n == 0 ? "closed" : errno == ECONNRESET ? "reset" : "failed";
            fates[i].beforeDeadline = opened[i].elapsed() < deadlineMs;
            done[i] = true;
        }
    }
    return fates;
}

// The token's digit that follows `digit` (the token is lower-case hex).
char otherDigit(char digit)
{
    static const QByteArray digits = "0123456789abcdef";
    return digits[(digits.indexOf(digit) + 1) % digits.size()];
}

// Counts the occurrences of a marker in a stream read piece by piece.
class MarkerCounter
{
public:
    explicit MarkerCounter(QByteArray marker) : _marker(std::move(marker)) {}
    void feed(const QByteArray &chunk)
    {
        _tail += chunk;
        qsizetype at = 0;
        while ((at = _tail.indexOf(_marker, at)) >= 0) {
            ++_count;
            at += _marker.size();
        }
        _tail = _tail.right(_marker.size() - 1);
    }
    [[nodiscard]] int count() const { return _count; }

private:
    QByteArray _marker;
    QByteArray _tail;
    int _count = 0;
};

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

    // The session log goes to a file, as in the studio, not to the test's output.
    test::TestProfile _logProfile;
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

    // A server of the test's own on a free port, with `files` listed; null when it does not start.
    std::unique_ptr<LocalFileServer> startedServer(const LocalFileServer::Limits &limits, const QStringList &files = {})
    {
        auto server = std::make_unique<LocalFileServer>(_qwil);
        server->setLimits(limits);
        server->setServedFiles(files);
        return server->startServer(_root, nullptr, 0) ? std::move(server) : nullptr;
    }

private slots:
    void initTestCase()
    {
        LogManager::instance().initialize();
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
        // What the table asks for; the links are listed so that their own checks are what refuses.
        _server->setServedFiles({QStringLiteral("data.bin"), QStringLiteral("with space.ply"), QStringLiteral("shot.PNG"),
                                 QStringLiteral("shot.png"), QStringLiteral("sub/inner.json"), QStringLiteral("escape.txt"),
                                 QStringLiteral("alias.bin"), _root + QStringLiteral("/model.qwil"),
                                 QStringLiteral("broken.qwil"), QStringLiteral("big.bin")});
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
                if (!socket.waitForConnected(zorv::test::scaled(5000)))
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

    // Files under the root that nobody listed are not there for a client; a listed ".qwil" is
    // still found under the ".ply" name the page uses.
    void onlyListedFilesAreServed_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addRow("listed") << QByteArray("data.bin") << 200;
        QTest::addRow("listed, in a sub-folder") << QByteArray("sub/inner.json") << 200;
        QTest::addRow("listed qwil under its ply name") << QByteArray("model.ply") << 200;
        QTest::addRow("listed qwil") << QByteArray("model.qwil") << 200;
        QTest::addRow("unlisted file beside them") << QByteArray("shot.png") << 404;
        QTest::addRow("unlisted qwil") << QByteArray("broken.qwil") << 404;
        QTest::addRow("unlisted ply") << QByteArray("with%20space.ply") << 404;
        QTest::addRow("link to a listed file") << QByteArray("alias.bin") << 404;
    }

    void onlyListedFilesAreServed()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        LocalFileServer server(_qwil);
        server.setServedFiles({QStringLiteral("data.bin"), _root + QStringLiteral("/sub/inner.json")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        QVERIFY(server.serveFile(QStringLiteral("model.qwil")).isValid());
        const quint16 port = server.port();
        const QByteArray request = "GET /" + server.token().toLatin1() + '/' + target + " HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
        const Reply reply = waitFor(QtConcurrent::run(exchangeBlocking, port, request));
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QCOMPARE(reply.status, status);
        if (status == 404)
            QCOMPARE(reply.body, QByteArray("File not found"));
    }

    // Tens of thousands of pipelined requests in one send, each answered at once: with the token
    // every one gets its answer; without it the first answer ends the connection. Either way the
    // server lives on to serve the next client.
    void pipelinedFloodIsAnsweredInALoop_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("allAnswered");
        QTest::addRow("with the token") << true << true;
        QTest::addRow("without the token") << false << false;
    }

    void pipelinedFloodIsAnsweredInALoop()
    {
        QFETCH(bool, withToken);
        QFETCH(bool, allAnswered);
        constexpr int kRequests = 40000;
        const quint16 port = _server->port();
        const QByteArray target = withToken ? path("missing.bin") : QByteArray("/missing.bin");
        const QByteArray one = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
        QByteArray all;
        all.reserve(one.size() * kRequests);
        for (int i = 0; i < kRequests; ++i)
            all += one;
        RawSocket client(port, 20000);
        QVERIFY(client.isOpen());
        qint64 sent = 0;
        std::thread sender([&client, &all, &sent] { sent = client.send(all); });
        MarkerCounter answers("HTTP/1.1 404 ");
        while (answers.count() < kRequests) {
            const QByteArray chunk = client.receive();
            if (chunk.isEmpty())
                break;  // closed, or nothing more came within the timeout
            answers.feed(chunk);
        }
        sender.join();
        if (allAnswered) {
            QCOMPARE(sent, qint64(all.size()));
            QCOMPARE(answers.count(), kRequests);
        } else {
            QCOMPARE(answers.count(), 1);
        }
        const Reply after = get(path("data.bin"));
        QCOMPARE(after.status, 200);
        QCOMPARE(after.body, _file);
    }

    // More connections than there are slots that send nothing or the start of a request with a
    // part of the token: none of them is given a slot before its request names the whole token,
    // and the viewer's request gets through at once, without waiting for any of them to time out.
    void idleConnectionsDoNotLockOutTheViewer()
    {
        LocalFileServer server(_qwil);
        server.setServedFiles({QStringLiteral("data.bin")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        const quint16 port = server.port();
        // The page's kept-alive connection, opened first: the oldest, yet never the one let go.
        const QByteArray keptAlive = "HEAD /" + server.token().toLatin1() + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                     + QByteArray::number(port) + "\r\n\r\n";
        RawSocket page(port);
        QVERIFY(page.isOpen());
        QCOMPARE(page.send(keptAlive), qint64(keptAlive.size()));
        QVERIFY(page.receive().startsWith("HTTP/1.1 200 "));
        std::vector<std::unique_ptr<RawSocket>> hostile;
        for (int i = 0; i < server.limits().maxConnections + 16; ++i) {
            hostile.push_back(std::make_unique<RawSocket>(port));
            QVERIFY(hostile.back()->isOpen());
            if (i % 2)
                QCOMPARE(hostile.back()->send("GET /" + server.token().toLatin1().left(8)), qint64(13));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.acceptedCount(), qint64(1 + hostile.size()), 10000);
        QCOMPARE(server.connectionCount(), 1);  // the page's
        const QByteArray request = "GET /" + server.token().toLatin1() + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
        const Reply reply = waitFor(QtConcurrent::run(exchangeBlocking, port, request));
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, _file);
        QVERIFY(server.connectionCount() <= server.limits().maxConnections);
        // Those that finish their request then are served as any other.
        const QByteArray rest = server.token().toLatin1().mid(8) + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                + QByteArray::number(port) + "\r\n\r\n";
        QCOMPARE(hostile[1]->send(rest), qint64(rest.size()));
        QVERIFY(hostile[1]->receive().startsWith("HTTP/1.1 200 "));
        QCOMPARE(page.send(keptAlive), qint64(keptAlive.size()));
        QVERIFY(page.receive().startsWith("HTTP/1.1 200 "));
    }

    // Another program opens connections as fast as it can and sends nothing on them, or the same
    // first bytes on each, while the page fetches a file on fresh connections, as it does: every
    // fetch is answered, in every round. The fetches are spread over more than the strays' grace
    // time. Bytes that no request for the token begins with are turned away at the accept, so the
    // system's queue of new connections does not overflow and drop the page's fetches with the
    // flood's. Those that have the shape of its start ("G", "GET /", a part of a token), and
    // silence, may still become a request for the token, so they wait as bare descriptors: none
    // of the flood is ever given a slot. How fast the fetches are served under which flood is
    // bench_file_server_flood's.
    void viewerIsServedThroughAConnectionFlood_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("firstBytes");  // what each flooding connection sends; "" nothing
        QTest::addRow("default cap") << LocalFileServer::Limits{}.maxConnections << QString();
        QTest::addRow("cap of 16") << 16 << QString();
        QTest::addRow("each sends a byte") << LocalFileServer::Limits{}.maxConnections << QStringLiteral("x");
        QTest::addRow("each sends half a request line") << LocalFileServer::Limits{}.maxConnections
                                                        << QStringLiteral("GET /index.ht");
        QTest::addRow("each sends G") << LocalFileServer::Limits{}.maxConnections << QStringLiteral("G");
        QTest::addRow("each sends GET /") << LocalFileServer::Limits{}.maxConnections << QStringLiteral("GET /");
        QTest::addRow("each sends a part of a token") << LocalFileServer::Limits{}.maxConnections
                                                      << QStringLiteral("GET /0123456789abcdef");
    }

    void viewerIsServedThroughAConnectionFlood()
    {
        QFETCH(int, cap);
        QFETCH(QString, firstBytes);
        constexpr int kRounds = 3;
        constexpr int kFetches = 10;
        LocalFileServer server(_qwil);
        LocalFileServer::Limits limits;
        limits.maxConnections = cap;
        server.setLimits(limits);
        server.setServedFiles({QStringLiteral("data.bin")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        const quint16 port = server.port();
        const QByteArray request = "GET /" + server.token().toLatin1() + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
        const int gapMs = 1500 / kFetches;  // the default grace time is 1 s
        // Enough of the flood to fill every slot and every waiting place over.
        const qint64 floodEnough = 2 * (cap + limits.waitingConnections);
        for (int round = 1; round <= kRounds; ++round) {
            QProcess flood;
            flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Stops when told to, else after the limit; holds 4 times the cap.
            const QStringList floodArgs{QString::number(port), QString::number(scaled(30000) / 1000), QString::number(4 * cap),
                                        QStringLiteral("256"), QStringLiteral("2"), firstBytes};
            const qint64 acceptedBefore = server.acceptedCount();
            flood.start(QStringLiteral(ZORV_FLOOD_HELPER), floodArgs);
            QVERIFY2(flood.waitForStarted(scaled(5000)), qPrintable(flood.errorString()));
            QVERIFY(waitUntil([&flood] { return flood.canReadLine() || flood.state() != QProcess::Running; }, 10000));
            QCOMPARE(flood.readLine().trimmed(), QByteArray("flooding"));
            QVERIFY(waitUntil([&] { return server.acceptedCount() - acceptedBefore >= floodEnough; }, 10000));
            QStringList failures;
            for (int i = 0; i < kFetches; ++i) {
                QTest::qWait(gapMs);
                const Reply reply = waitFor(QtConcurrent::run(exchangeBlocking, port, request));
                if (!reply.error.isEmpty() || reply.status != 200 || reply.body != _file)
                    failures << QStringLiteral("fetch %1: %2").arg(i + 1).arg(reply.error.isEmpty() ? QString::number(reply.status) : reply.error);
            }
            // Served while the flood went on all along, and none of it holds a slot.
            const qint64 floodDuring = server.acceptedCount() - acceptedBefore;
            const bool noSlotHeld = waitUntil([&server] { return server.connectionCount() == 0; }, 5000);
            const int held = server.connectionCount();
            flood.write("stop\n");
            flood.closeWriteChannel();
            QVERIFY(flood.waitForFinished(scaled(10000)));
            qInfo().noquote() << QStringLiteral("round %1: %2 of %3 fetches served; %4 connections accepted meanwhile")
                                     .arg(round).arg(kFetches - failures.size()).arg(kFetches).arg(floodDuring);
            QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
            QVERIFY2(floodDuring >= floodEnough + kFetches, qPrintable(QString::number(floodDuring)));
            QVERIFY2(noSlotHeld, qPrintable(QStringLiteral("the flood holds %1 connections").arg(held)));
        }
    }

    // A client that has sent a part of the token and pauses keeps its waiting place, told nothing,
    // while a flood of bare request starts pushes newcomers through the waiting places many times
    // over, and is served once it sends the rest. Digits that turn out wrong keep it alike: the
    // token is judged once it is whole.
    void partOfTheTokenKeepsItsPlaceThroughAFlood_data()
    {
        QTest::addColumn<bool>("rightDigits");
        QTest::addColumn<QByteArray>("answer");  // to the whole request
        QTest::addRow("right digits") << true << QByteArray("HTTP/1.1 200 ");
        QTest::addRow("a wrong first digit") << false << QByteArray("HTTP/1.1 404 ");
    }

    void partOfTheTokenKeepsItsPlaceThroughAFlood()
    {
        QFETCH(bool, rightDigits);
        QFETCH(QByteArray, answer);
        LocalFileServer server(_qwil);
        server.setServedFiles({QStringLiteral("data.bin")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        const quint16 port = server.port();
        const QByteArray token = server.token().toLatin1();
        QProcess flood;
        flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        flood.start(QStringLiteral(ZORV_FLOOD_HELPER),
                    {QString::number(port), QString::number(scaled(30000) / 1000), QStringLiteral("1024"), QStringLiteral("256"),
                     QStringLiteral("2"), QStringLiteral("GET /")});
        QVERIFY2(flood.waitForStarted(scaled(5000)), qPrintable(flood.errorString()));
        const auto stopFlood = qScopeGuard([&flood] {
            flood.write("stop\n");
            flood.closeWriteChannel();
            flood.waitForFinished(scaled(10000));
        });
        QVERIFY(waitUntil([&flood] { return flood.canReadLine() || flood.state() != QProcess::Running; }, 10000));
        QCOMPARE(flood.readLine().trimmed(), QByteArray("flooding"));
        QByteArray digits = token.left(8);
        if (!rightDigits)
            digits[0] = otherDigit(digits[0]);
        RawSocket paused(port);
        QVERIFY(paused.isOpen());
        QCOMPARE(paused.send("GET /" + digits), qint64(13));
        const qint64 acceptedBefore = server.acceptedCount();
        const int places = server.limits().waitingConnections;
        QVERIFY(waitUntil([&] { return server.acceptedCount() - acceptedBefore >= 8 * places; }, 20000));
        QVERIFY2(!paused.hasNews(), "the paused client was answered or let go");
        const QByteArray rest = token.mid(8) + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                + "\r\nConnection: close\r\n\r\n";
        QCOMPARE(paused.send(rest), qint64(rest.size()));
        const QByteArray received = paused.receive();
        QVERIFY2(received.startsWith(answer), qPrintable(QString::fromLatin1(received.left(60))));
    }

    // A newcomer whose first bytes cannot begin a request for the token path gets the answer a
    // request without the token gets, and the connection ends at once: no connection is made for
    // it, so however many there are they hold no slot and wait for no deadline (set long here, so
    // that only the turning away can end them in time).
    void strayFirstBytesAreTurnedAwayAtTheAccept_data()
    {
        QTest::addColumn<QByteArray>("firstBytes");
        QTest::addRow("one byte") << QByteArray("x");
        QTest::addRow("half a request line") << QByteArray("GET /index.ht");
        QTest::addRow("wrong token") << QByteArray("GET /0123456789abcdef0123456789abcdef/data.bin HTTP/1.1\r\n");
        QTest::addRow("method the server does not answer") << QByteArray("DELETE /");
        QTest::addRow("a letter outside the token's digits") << QByteArray("GET /12g");
        QTest::addRow("upper-case digits") << QByteArray("GET /12AB");
        QTest::addRow("more digits than the token has") << QByteArray("GET /" + QByteArray(33, '0'));
        QTest::addRow("a TLS greeting") << QByteArray("\x16\x03\x01\x02\x00\x01", 6);
    }

    void strayFirstBytesAreTurnedAwayAtTheAccept()
    {
        QFETCH(QByteArray, firstBytes);
        LocalFileServer server(_qwil);
        LocalFileServer::Limits limits;
        limits.headerDeadlineMs = 120000;
        limits.idleTimeoutMs = 120000;
        server.setLimits(limits);
        server.setServedFiles({QStringLiteral("data.bin")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        const quint16 port = server.port();
        const int clients = 2 * limits.maxConnections;
        std::vector<std::unique_ptr<RawSocket>> strays;
        for (int i = 0; i < clients; ++i) {
            strays.push_back(std::make_unique<RawSocket>(port, 5000));
            QVERIFY(strays.back()->isOpen());
            QCOMPARE(strays.back()->send(firstBytes), qint64(firstBytes.size()));
        }
        // Each still open on this side: only the server can have ended them.
        for (int i = 0; i < clients; ++i) {
            const QByteArray answer = strays[size_t(i)]->receive();
            QVERIFY2(answer.startsWith("HTTP/1.1 404 "), qPrintable(QStringLiteral("client %1: \"%2\"").arg(i).arg(QString::fromLatin1(answer.left(60)))));
            QVERIFY2(strays[size_t(i)]->waitForPeerClose(5000), qPrintable(QStringLiteral("client %1 was not let go").arg(i)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.acceptedCount(), qint64(clients), 5000);
        QCOMPARE(server.connectionCount(), 0);
        const QByteArray request = "GET /" + server.token().toLatin1() + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
        const Reply reply = waitFor(QtConcurrent::run(exchangeBlocking, port, request));
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, _file);
    }

    // A guesser sends the start of a request with a guess at the token's first digits and no line
    // end, and watches what comes back and when. A right guess and a wrong one fare alike: neither
    // is answered, and both end alike once the header deadline is over. Only bytes that leave the
    // shape of a request for the token path are turned away, whatever digits came before.
    void partsOfTheTokenAreAnsweredAlike_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("digits");       // of the token, in the right guess
        QTest::addColumn<int>("wrongAt");      // the digit the wrong guess changes
        QTest::addColumn<QByteArray>("tail");  // sent after the digits
        QTest::addColumn<bool>("halfClose");   // the guesser then sends no more
        QTest::addRow("first digit") << QByteArray("GET") << 1 << 0 << QByteArray() << false;
        QTest::addRow("second digit") << QByteArray("GET") << 2 << 1 << QByteArray() << false;
        QTest::addRow("long prefix, its last digit wrong") << QByteArray("GET") << 31 << 30 << QByteArray() << false;
        QTest::addRow("long prefix, its first digit wrong") << QByteArray("GET") << 31 << 0 << QByteArray() << false;
        QTest::addRow("every digit, no slash yet") << QByteArray("GET") << 32 << 31 << QByteArray() << false;
        QTest::addRow("first digit of a HEAD") << QByteArray("HEAD") << 1 << 0 << QByteArray() << false;
        QTest::addRow("long prefix of an OPTIONS") << QByteArray("OPTIONS") << 24 << 23 << QByteArray() << false;
        QTest::addRow("request line ended after a part") << QByteArray("GET") << 8 << 7 << QByteArray(" HTTP/1.1\r\n") << false;
        QTest::addRow("half-closed after a long prefix") << QByteArray("GET") << 31 << 30 << QByteArray() << true;
        QTest::addRow("half-closed after the first digit") << QByteArray("GET") << 1 << 0 << QByteArray() << true;
    }

    void partsOfTheTokenAreAnsweredAlike()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, digits);
        QFETCH(int, wrongAt);
        QFETCH(QByteArray, tail);
        QFETCH(bool, halfClose);
        LocalFileServer::Limits limits;
        // One that half-closes is let go without waiting for the deadline: a longer one keeps a
        // slow machine from ending one of the two on each side of it.
        limits.headerDeadlineMs = halfClose ? scaledMs(5000) : 300;
        const auto server = startedServer(limits, {QStringLiteral("model.qwil")});
        QVERIFY(server);
        const QByteArray token = server->token().toLatin1();
        const QByteArray right = method + " /" + token.left(digits) + tail;
        QByteArray wrong = right;
        wrong[method.size() + 2 + wrongAt] = otherDigit(token[wrongAt]);
        const std::vector<Fate> fates = sendAndWatch(server->port(), {right, wrong}, limits.headerDeadlineMs,
                                                     limits.headerDeadlineMs + 10000, halfClose);
        QVERIFY2(fates[0].ending != "still open", qPrintable(fates[0].describe()));
        QCOMPARE(fates[1].describe(), fates[0].describe());
    }

    // An outside guesser tries the token digit by digit: each digit at each place on a connection
    // of its own, with every digit before it right (the most it could have learnt by then), for
    // each method the server answers, about two thousand connections in all. All sixteen digits of
    // a place fare alike, so it learns none of them, and the token it makes of what stood out
    // reads nothing.
    void aGuesserLearnsNoDigitOfTheToken()
    {
        LocalFileServer::Limits limits;
        limits.headerDeadlineMs = 200;
        limits.waitingConnections = 1024;  // a method's guesses all wait at once
        const auto server = startedServer(limits, {QStringLiteral("model.qwil")});
        QVERIFY(server);
        const quint16 port = server->port();
        const QByteArray token = server->token().toLatin1();
        const QByteArray digits = "0123456789abcdef";
        QByteArray guessed(token.size(), '0');
        QStringList told;
        int unended = 0;
        for (const char *method : {"GET", "HEAD", "POST", "OPTIONS"}) {
            QList<QByteArray> openings;
            for (qsizetype place = 0; place < token.size(); ++place)
                for (const char digit : digits)
                    openings << QByteArray(method) + " /" + token.left(place) + digit;
            const std::vector<Fate> fates = sendAndWatch(port, openings, limits.headerDeadlineMs);
            for (qsizetype place = 0; place < token.size(); ++place) {
                QMap<QString, QByteArray> digitsByFate;
                for (qsizetype d = 0; d < digits.size(); ++d) {
                    const Fate &fate = fates[size_t(place * digits.size() + d)];
                    digitsByFate[fate.describe()] += digits[d];
                    unended += fate.ending == "still open" ? 1 : 0;
                }
                if (digitsByFate.size() > 1)
                    told << QStringLiteral("%1 place %2: %3").arg(QString::fromLatin1(method)).arg(place).arg(digitsByFate.keys().join(QStringLiteral(" / ")));
                // A digit whose fate no other digit shares is the one the guesser takes.
                for (auto it = digitsByFate.cbegin(); it != digitsByFate.cend(); ++it)
                    if (it.value().size() == 1)
                        guessed[place] = it.value()[0];
            }
        }
        const QByteArray request = "GET /" + guessed + "/model.ply HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                   + "\r\nConnection: close\r\n\r\n";
        const Reply reply = waitFor(QtConcurrent::run(exchangeBlocking, port, request));
        QVERIFY2(reply.status != 200, "the guesser read the model");
        QCOMPARE(reply.status, 404);
        QVERIFY2(told.isEmpty(), qPrintable(told.join(QStringLiteral("; "))));
        QCOMPARE(unended, 0);
    }

    // The waiting places are given up in the order guesses came, whatever their digits: of two
    // guesses alike in shape, the older makes way first, told nothing, and the other waits on.
    void partsOfTheTokenMakeWayInTheOrderTheyCame_data()
    {
        QTest::addColumn<bool>("rightFirst");
        QTest::addRow("right digits came first") << true;
        QTest::addRow("wrong digits came first") << false;
    }

    void partsOfTheTokenMakeWayInTheOrderTheyCame()
    {
        QFETCH(bool, rightFirst);
        LocalFileServer::Limits limits;
        limits.waitingConnections = 2;
        limits.headerDeadlineMs = 120000;
        limits.idleTimeoutMs = 120000;
        const auto server = startedServer(limits);
        QVERIFY(server);
        const quint16 port = server->port();
        const QByteArray token = server->token().toLatin1();
        const QByteArray right = "GET /" + token.left(8);
        QByteArray wrong = right;
        wrong[5] = otherDigit(token[0]);
        RawSocket older(port);
        QCOMPARE(older.send(rightFirst ? right : wrong), qint64(13));
        QTRY_COMPARE(server->acceptedCount(), qint64(1));
        RawSocket younger(port);
        QCOMPARE(younger.send(rightFirst ? wrong : right), qint64(13));
        QTRY_COMPARE(server->acceptedCount(), qint64(2));
        // Newcomers further along the shape push one of the two out; one the server looked at
        // before its bytes came is refused itself and the next one tries.
        int newcomers = 0;
        while (!older.hasNews() && !younger.hasNews() && newcomers < 64) {
            ++newcomers;
            RawSocket newcomer(port);
            QCOMPARE(newcomer.send("GET /" + QByteArray(16, otherDigit(token[0]))), qint64(21));
            pollfd polls[3] = {{older.descriptor(), POLLIN, 0}, {younger.descriptor(), POLLIN, 0}, {newcomer.descriptor(), POLLIN, 0}};
            QVERIFY2(::poll(polls, 3, scaledMs(5000)) > 0, "a newcomer neither made room nor was refused");
        }
        QVERIFY2(older.hasNews(), younger.hasNews() ? "the younger guess made way first" : "none made way");
        QCOMPARE(older.receive(), QByteArray());  // ended, with no answer
        QVERIFY2(!younger.hasNews(), "the younger guess was answered or let go as well");
    }

    // Clients that sent a part of a request, more than there are waiting places, and then left:
    // each gives up its place as it leaves, not at the header deadline (set far off here), so the
    // newcomers after them wait as any would and are served once they finish their requests,
    // rather than turned away for being less far along than parts nobody will finish. A client
    // that half-closes can send no more, so its part can never become a request: it is let go at
    // once too, told nothing, however many digits it held.
    void partsWhoseClientsLeftGiveUpTheirPlaces_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("reset") << QStringLiteral("reset");
        QTest::addRow("closed") << QStringLiteral("closed");
        QTest::addRow("half-closed") << QStringLiteral("half-closed");
    }

    void partsWhoseClientsLeftGiveUpTheirPlaces()
    {
        QFETCH(QString, how);
        constexpr int kParts = 320;
        constexpr int kNewcomers = 16;
        LocalFileServer::Limits limits;
        limits.headerDeadlineMs = 120000;
        limits.idleTimeoutMs = 120000;
        const auto server = startedServer(limits, {QStringLiteral("data.bin")});
        QVERIFY(server);
        QVERIFY(kParts > limits.waitingConnections);
        const quint16 port = server->port();
        const QByteArray token = server->token().toLatin1();
        std::vector<std::unique_ptr<RawSocket>> parts;
        for (int i = 0; i < kParts; ++i) {
            parts.push_back(std::make_unique<RawSocket>(port));
            QVERIFY(parts.back()->isOpen());
            QCOMPARE(parts.back()->send("GET /" + token.left(16)), qint64(21));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->acceptedCount(), qint64(kParts), 10000);
        for (const std::unique_ptr<RawSocket> &part : parts)
            part->leave(how);
        if (how == QLatin1String("half-closed")) {
            // The parts that still held places end now (the others made way for them before).
            QVERIFY(waitUntil([&parts] { return std::all_of(parts.begin(), parts.end(), [](const auto &p) { return p->hasNews(); }); },
                              10000));
            for (const std::unique_ptr<RawSocket> &part : parts) {
                QCOMPARE(part->receive(), QByteArray());  // no answer
                QVERIFY(part->waitForPeerClose(1000));
            }
        }
        // Less far along than the parts: at a full house, the first to make way of their kind.
        const QByteArray start = "GET /" + token.left(4);
        std::vector<std::unique_ptr<RawSocket>> newcomers;
        for (int i = 0; i < kNewcomers; ++i) {
            newcomers.push_back(std::make_unique<RawSocket>(port));
            QVERIFY(newcomers.back()->isOpen());
            QCOMPARE(newcomers.back()->send(start), qint64(start.size()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->acceptedCount(), qint64(kParts + kNewcomers), 10000);
        const QByteArray rest = token.mid(4) + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                + "\r\nConnection: close\r\n\r\n";
        QStringList turnedAway;
        for (int i = 0; i < kNewcomers; ++i) {
            RawSocket &newcomer = *newcomers[size_t(i)];
            newcomer.send(rest);  // fails on one that was turned away
            const QByteArray answer = newcomer.receive();
            if (!answer.startsWith("HTTP/1.1 200 "))
                turnedAway << QStringLiteral("%1: \"%2\"").arg(i).arg(QString::fromLatin1(answer.left(40)));
        }
        QVERIFY2(turnedAway.size() <= 2, qPrintable(QStringLiteral("%1 of %2 newcomers not served: %3")
                                                        .arg(turnedAway.size())
                                                        .arg(kNewcomers)
                                                        .arg(turnedAway.join(QStringLiteral("; ")))));
    }

    // However a token is wrong, its request gets the answer a path the server does not know gets,
    // byte for byte.
    void wrongTokensAreAnsweredAsAnUnknownPath_data()
    {
        QTest::addColumn<int>("wrongAt");  // the digit changed
        QTest::addRow("first digit") << 0;
        QTest::addRow("middle digit") << 16;
        QTest::addRow("last digit") << 31;
    }

    void wrongTokensAreAnsweredAsAnUnknownPath()
    {
        QFETCH(int, wrongAt);
        const quint16 port = _server->port();
        QByteArray token = _server->token().toLatin1();
        token[wrongAt] = otherDigit(token[wrongAt]);
        const QByteArray headers = " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nOrigin: "
                                   + _viewerOrigin.toLatin1() + "\r\n\r\n";
        const std::vector<Fate> fates = sendAndWatch(port, {"GET /" + token + "/data.bin" + headers, "GET /data.bin" + headers}, 0);
        QVERIFY2(fates[1].answer.startsWith("HTTP/1.1 404 "), qPrintable(fates[1].describe()));
        QCOMPARE(fates[0].answer, fates[1].answer);
        QCOMPARE(fates[0].ending, fates[1].ending);
    }

    // A connection that never completes its header, one that trickles it a byte at a time, one
    // that sends nothing and one that never reads its answer are each closed by the server once
    // their time is up.
    void slowAndIdleConnectionsAreClosed()
    {
        LocalFileServer server(_qwil);
        LocalFileServer::Limits limits;
        limits.headerDeadlineMs = 300;
        limits.idleTimeoutMs = 300;
        limits.stallTimeoutMs = 300;
        server.setLimits(limits);
        QVERIFY(writeFile(_root + QStringLiteral("/stalled.bin"), bytesOfLength(32 * 1024 * 1024)));
        server.setServedFiles({QStringLiteral("data.bin"), QStringLiteral("stalled.bin")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        RawSocket silent(server.port());
        RawSocket partial(server.port());
        RawSocket trickle(server.port());
        QVERIFY(silent.isOpen() && partial.isOpen() && trickle.isOpen());
        QCOMPARE(partial.send("GET /"), qint64(5));
        RawSocket stalled(server.port());
        const QByteArray request = "GET /" + server.token().toLatin1() + "/stalled.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + QByteArray::number(server.port()) + "\r\n\r\n";
        QCOMPARE(stalled.send(request), qint64(request.size()));
        std::atomic<bool> stop{false};
        std::thread trickler([&trickle, &stop] {
            // Far longer than the deadline in all: each byte alone would keep an idle timer alive.
            for (int i = 0; i < 600 && !stop; ++i) {
                if (trickle.send("G") != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const bool silentClosed = silent.waitForPeerClose(10000);
        const bool partialClosed = partial.waitForPeerClose(10000);
        const bool trickleClosed = trickle.waitForPeerClose(10000);
        stop = true;
        trickler.join();
        QVERIFY(silentClosed);
        QVERIFY(partialClosed);
        QVERIFY(trickleClosed);
        // The reader that never reads cannot tell without reading (the system still holds the
        // answer for it); the server has let it go all the same.
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 10000);
    }

    // A client that pipelines requests for a large file and never reads an answer: the server
    // stops taking its requests, so what it holds for it stays small however much is sent.
    void nonReadingClientHoldsBoundedMemory()
    {
        constexpr qint64 kMiB = 1024 * 1024;
        QVERIFY(writeFile(_root + QStringLiteral("/large.bin"), bytesOfLength(kMiB)));
        LocalFileServer server(_qwil);
        server.setServedFiles({QStringLiteral("large.bin")});
        QVERIFY(server.startServer(_root, nullptr, 0));
        const QByteArray one = "GET /" + server.token().toLatin1() + "/large.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                               + QByteArray::number(server.port()) + "\r\n\r\n";
        QByteArray batch;
        while (batch.size() < 4 * kMiB)
            batch += one;
        RawSocket client(server.port(), 2000);
        QVERIFY(client.isOpen());
        // Up to 64 MiB; a send that makes no progress for the timeout ends it.
        qint64 sent = 0;
        for (int round = 0; round < 16 && sent == round * batch.size(); ++round)
            sent += client.send(batch);
        const qint64 held = server.bufferedBytes();
        QVERIFY2(sent < 16 * batch.size(), qPrintable(QStringLiteral("the server read all %1 bytes").arg(sent)));
        QVERIFY2(held < 8 * kMiB, qPrintable(QStringLiteral("the server holds %1 bytes for one client").arg(held)));
    }

    void stopDropsConnections()
    {
        LocalFileServer server(_qwil);
        QVERIFY(server.startServer(_root, nullptr, 0));
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(idle.waitForConnected(zorv::test::scaled(5000)));
        QTRY_COMPARE(server.acceptedCount(), qint64(1));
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
