#include "results/local_file_server.h"

#include "core/file_util.h"
#include "core/log_manager.h"
#include "core/logging.h"
#include "core/same_secret.h"
#include "results/qwil_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/epoll.h>
#endif

#include <cerrno>
#endif

namespace zorv {

namespace {

constexpr qsizetype kMaxHeaderBytes = 32 * 1024;
constexpr qint64 kMaxDiscardedBody = 1024 * 1024;
constexpr qint64 kChunkBytes = 512 * 1024;
constexpr qint64 kHighWater = 2 * 1024 * 1024;  // socket buffer kept at most this full

const QByteArray kAllowMethods = "GET, HEAD, POST, OPTIONS";
const QByteArray kAllowHeaders = "Origin, Content-Type, X-Requested-With, Range, Accept";

QByteArray mimeTypeOf(const QString &path)
{
    // Exact letter case, as the viewer expects: ".PNG" is plain bytes.
    static const std::pair<const char *, const char *> table[] = {
        {".ply", "application/octet-stream"}, {".json", "application/json"}, {".html", "text/html"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}};
    for (const auto &[ending, type] : table)
        if (path.endsWith(QLatin1String(ending)))
            return type;
    return "application/octet-stream";
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Error";
    }
}

struct Request {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased

    [[nodiscard]] std::optional<QByteArray> header(const char *name) const
    {
        for (const auto &[key, value] : headers)
            if (key == name)
                return value;
        return std::nullopt;
    }
};

// The inclusive byte range of a "Range" value for content of `length` bytes (length > 0), clamped
// as the viewer page expects: a bad start reads as 0, a bad or missing end as the last byte.
std::pair<qint64, qint64> parseRange(const QByteArray &spec, qint64 length)
{
    const QByteArray value = spec.mid(6);  // after "bytes="
    const qsizetype dash = value.indexOf('-');
    const QByteArray first = dash < 0 ? value : value.left(dash);
    bool ok = false;
    qint64 start = first.trimmed().toLongLong(&ok);
    if (!ok)
        start = 0;
    qint64 end = length - 1;
    if (dash >= 0) {
        const QByteArray second = value.mid(dash + 1).trimmed();
        if (!second.isEmpty()) {
            const qint64 parsed = second.toLongLong(&ok);
            end = ok ? parsed : length - 1;
        }
    }
    start = qBound<qint64>(0, start, length - 1);
    end = qBound<qint64>(start, end, length - 1);
    return {start, end};
}

// Up to `size` bytes a client has sent, looked at without taking them from the system: how many
// (0 while nothing has come), or -1 once the connection is gone.
qsizetype peekOn(qintptr descriptor, char *bytes, qsizetype size)
{
#ifdef Q_OS_WIN
    u_long pending = 0;
    if (::ioctlsocket(SOCKET(descriptor), FIONREAD, &pending) != 0)
        return -1;
    if (pending == 0)
        return 0;
    const int n = ::recv(SOCKET(descriptor), bytes, int(size), MSG_PEEK);
    return n > 0 ? qsizetype(n) : -1;
#else
    const ssize_t n = ::recv(int(descriptor), bytes, size_t(size), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return qsizetype(n);
    if (n == 0)
        return -1;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
#endif
}

#ifndef Q_OS_LINUX
// Whether the client has ended its side of the connection, by a close or a reset. A peek goes on
// returning what it sent before that as long as it is unread, so bytes alone cannot tell a part
// of a request still under way from one whose sender has gone (or, half-closed, can send no more).
// (Linux: the listener's epoll set reports these ends as they happen; see Listener::watchForEnd.)
bool peerHasEnded(qintptr descriptor)
{
#ifdef Q_OS_WIN
    WSAPOLLFD p{};
    p.fd = SOCKET(descriptor);
    p.events = POLLRDNORM;
    return ::WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
#else
#ifdef POLLRDHUP
    constexpr short kEnded = POLLRDHUP | POLLHUP | POLLERR;
#else
    constexpr short kEnded = POLLHUP | POLLERR;
#endif
    pollfd p{int(descriptor), short(POLLIN | kEnded), 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & kEnded) != 0;
#endif
}
#endif

// What a client has sent on a connection, looked at without taking it from the system.
enum class Arrival { Nothing, Bytes, Gone };

Arrival arrivalOn(qintptr descriptor)
{
    char byte = 0;
    const qsizetype n = peekOn(descriptor, &byte, 1);
    return n < 0 ? Arrival::Gone : n == 0 ? Arrival::Nothing : Arrival::Bytes;
}

// A digit of the token's own alphabet (it is written in lower-case hex).
bool isTokenDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "<method> /" for each method the server answers; none begins another.
const std::vector<QByteArray> &requestLeads()
{
    static const std::vector<QByteArray> leads = [] {
        std::vector<QByteArray> out;
        for (const QByteArray &method : kAllowMethods.split(','))
            out.push_back(method.trimmed() + " /");
        return out;
    }();
    return leads;
}

// What a newcomer's first bytes say, looked at without taking them from the system.
enum class Opening { Nothing, Partial, Request, Stray, Gone };

// Until they hold a whole token, a newcomer's bytes are judged by their shape alone: "<method> /",
// then as many digits of the token's alphabet as the token has, then "/". Whatever digits they
// hold, bytes that keep that shape are Partial (`digits`: how many digits so far) and bytes that
// leave it are Stray; only a whole token is compared with `token`, all of it at once (sameSecret).
// So nothing a client is answered, nor when, depends on how much of the token it has right.
Opening classifyOpening(QByteArrayView seen, QByteArrayView token, qsizetype *digits = nullptr)
{
    if (digits)
        *digits = 0;
    if (seen.isEmpty())
        return Opening::Nothing;
    bool partial = false;
    for (const QByteArray &lead : requestLeads()) {
        if (seen.size() <= lead.size()) {
            partial = partial || QByteArrayView(lead).startsWith(seen);
            continue;
        }
        if (!seen.startsWith(lead))
            continue;
        const QByteArrayView rest = seen.sliced(lead.size());
        qsizetype n = 0;
        while (n < rest.size() && n < token.size() && isTokenDigit(rest[n]))
            ++n;
        if (n == rest.size()) {
            if (digits)
                *digits = n;
            return Opening::Partial;
        }
        if (n == token.size() && rest[n] == '/')
            return sameSecret(rest.first(n), token) ? Opening::Request : Opening::Stray;
        return Opening::Stray;
    }
    return partial ? Opening::Partial : Opening::Stray;
}

// The bytes that tell an opening apart: the longest lead, the token and its "/".
qsizetype openingLength(QByteArrayView token)
{
    qsizetype longest = 0;
    for (const QByteArray &lead : requestLeads())
        longest = qMax(longest, lead.size());
    return longest + token.size() + 1;
}

Opening openingOn(qintptr descriptor, QByteArrayView token, qsizetype *digits = nullptr)
{
    char bytes[128];
    const qsizetype n = peekOn(descriptor, bytes, qMin<qsizetype>(openingLength(token), qsizetype(sizeof bytes)));
    Opening opening = n < 0 ? Opening::Gone : classifyOpening(QByteArrayView(bytes, n), token, digits);
#ifndef Q_OS_LINUX
    // Bytes that already decide go their way whether or not their sender is still there; a part
    // (or, where nothing came, silence) from one that has ended can never become a request, so it
    // holds no place. This depends on the connection alone, not on which digits the part holds.
#ifdef Q_OS_WIN
    const bool undecided = opening == Opening::Partial || opening == Opening::Nothing;  // FIONREAD misses a close
#else
    const bool undecided = opening == Opening::Partial;  // an ended silent one peeks as gone already
#endif
    if (undecided && peerHasEnded(descriptor))
        opening = Opening::Gone;
#endif
    if (opening == Opening::Gone && digits)
        *digits = 0;
    return opening;
}

// The answer a request without the token gets, written straight to the descriptor (it fits any
// socket buffer), and the connection ends.
void turnAway(qintptr descriptor)
{
    static const QByteArray answer = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                     "Content-Length: 14\r\nConnection: close\r\n\r\nFile not found";
    // The request is taken first (as much as one read brings): a close over unread bytes ends the
    // connection with a reset, which can reach the client before it has read the answer.
    char request[8192];
#ifdef Q_OS_WIN
    u_long pending = 0;
    if (::ioctlsocket(SOCKET(descriptor), FIONREAD, &pending) == 0 && pending > 0)
        ::recv(SOCKET(descriptor), request, int(qMin<u_long>(pending, sizeof request)), 0);
    ::send(SOCKET(descriptor), answer.constData(), int(answer.size()), 0);
    ::closesocket(SOCKET(descriptor));
#else
    (void)::recv(int(descriptor), request, sizeof request, MSG_DONTWAIT);
    (void)::send(int(descriptor), answer.constData(), size_t(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(int(descriptor));
#endif
}

// Ends an accepted connection that never got a slot, with a reset: nothing of it lingers here.
void refuse(qintptr descriptor)
{
    const linger reset{1, 0};
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset), sizeof reset);
    ::closesocket(SOCKET(descriptor));
#else
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(int(descriptor));
#endif
}

class Connection;

// Accepts on the serving thread and decides who holds the connection slots (Limits). A newcomer
// whose first bytes leave the shape of a request for the token path, or hold a whole token that
// is not this session's, is answered 404 and closed at the accept, with no socket object made for
// it. Only one whose request names the token gets a connection (and may take the place of a
// stray). One that has sent nothing yet, or a part of that shape ("G", "GET /", "GET /3f"), waits
// as a bare descriptor until its bytes hold a whole token or leave the shape, its client leaves,
// its time is up, or newer ones push it out (see wait). Which digits a waiting one has sent
// counts for nothing until the token is whole, so a guesser learns nothing from how it waits. A
// flood of connections that send nothing, or anything but the token, costs the server little
// more than the accept and never holds a slot the viewer's fresh connection needs.
class Listener : public QTcpServer
{
public:
    explicit Listener(LocalFileServer *server);
    ~Listener() override;

    void opened(Connection *connection) { _open.push_back(connection); }
    // What the first bytes a connection read say, as at the accept (see classifyOpening).
    [[nodiscard]] Opening openingOfBytes(QByteArrayView bytes) const
    {
        return classifyOpening(bytes.first(qMin(bytes.size(), openingLength(_token))), _token);
    }
    void closed(Connection *connection) { std::erase(_open, connection); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Waiting {
        qintptr descriptor;
        QElapsedTimer since;
        quint64 order = 0;         // of arrival: the lower, the older
        qsizetype digits = 0;      // token digits its opening holds so far, right or wrong
        bool spoke = false;        // sent anything at all
        std::shared_ptr<QSocketNotifier> arrival;  // while it has sent nothing: tells when it does
    };

    // Takes the descriptor into a slot, making room when `spoke` or a stray's grace is over;
    // refuses it when there is none.
    void admitOrRefuse(qintptr descriptor, bool spoke);
    [[nodiscard]] Opening openingOf(qintptr descriptor, qsizetype *digits = nullptr) const
    {
        return openingOn(descriptor, _token, digits);
    }
    [[nodiscard]] bool makeRoom(bool newcomerSpoke);
    void admit(qintptr descriptor);
    // Puts a newcomer that has not named the token yet among the waiting, pushing out, when they
    // are as many as allowed, one of the kind (silent, or sent a part) that holds more places:
    // the one with the fewest digits, the oldest of those.
    void wait(qintptr descriptor, qsizetype digits, bool spoke);
    // Decides on a waiting descriptor: admitted once its request names the token, turned away once
    // its bytes cannot, ended when it left or `waitOver`; else it goes on waiting. `ended`: its
    // client is known to have closed, half-closed or reset, so bytes short of a decision never
    // will be one. Takes the only copy, so that its notifier is gone before another object takes
    // the descriptor.
    void settle(Waiting waiting, bool waitOver, bool ended = false);
    // A waiting one that had sent nothing has sent its first bytes: decided at once.
    void arrived(qintptr descriptor);
    // Linux: each waiting descriptor is in an epoll set that reports its end alone (a close, a
    // half-close or a reset; not its bytes, which may lie unread), so that one whose client left
    // is let go as it happens, and before a newcomer is judged against it. Elsewhere the sweep
    // finds them.
    void watchForEnd(qintptr descriptor);
    void stopWatchingForEnd(qintptr descriptor);
    void settleEnded();
    [[nodiscard]] bool timeIsUp(const Waiting &waiting) const;
    void sweep();
    void endTurnSoon();
    void reportStrays();

    LocalFileServer *_server;
    const LocalFileServer::Limits _limits;
    std::vector<Connection *> _open;  // every Connection alive, closing ones included
    std::deque<Waiting> _waiting;     // their age is Waiting::order, not their place here
    const QByteArray _token;
    quint64 _arrivals = 0;  // newcomers put to wait so far
    QTimer _sweep;
    int _acceptedThisTurn = 0;
    int _turnedAwayThisTurn = 0;
    int _waitedThisTurn = 0;
    bool _turnEnding = false;
    int _evicted = 0;
    int _refused = 0;
    QElapsedTimer _lastReport;
    int _ends = -1;                          // the epoll set of watchForEnd, or -1
    QSocketNotifier *_endsNotifier = nullptr;  // readable while one in it has ended
};

// One client connection, on the serving thread. Requests are taken one at a time from a bounded
// input buffer and answered in order by one loop (drive), never by a call chain per request: a
// client may pipeline any number of them. The loop stops while the client leaves an answer
// unread, so a client that never reads holds at most the input cap and one socket buffer.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, LocalFileServer *server, Listener *listener)
        : QObject(socket), _socket(socket), _server(server), _listener(listener), _limits(server->limits())
    {
        _server->connectionOpened();
        _listener->opened(this);
        // Qt reads no further ahead than this; the rest waits in the system's buffer, and then at
        // the client.
        _socket->setReadBufferSize(_limits.inputCap);
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &Connection::timedOut);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            _spoke = true;
            _lastActivity.start();
            drive();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            _lastActivity.start();
            drive();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            _closing = true;
            _timer.stop();
            _socket->deleteLater();
        });
        _opened.start();
        _lastActivity.start();
        rearm();
    }

    ~Connection() override
    {
        _listener->closed(this);
        _server->connectionClosed();
    }

    // The bytes held for this client: requests read but not answered, answers not yet sent.
    [[nodiscard]] qint64 held() const
    {
        return (_input.size() - _pos) + _socket->bytesAvailable() + _socket->bytesToWrite();
    }
    [[nodiscard]] bool isClosing() const { return _closing; }
    // Once a request named this session's token and host: a page of ours, not a stray client.
    [[nodiscard]] bool isTrusted() const { return _trusted; }
    [[nodiscard]] qint64 msSinceOpened() const { return _opened.elapsed(); }
    [[nodiscard]] qint64 msSinceActive() const { return _lastActivity.elapsed(); }
    // Once any byte came in, read or still waiting in the system.
    [[nodiscard]] bool hasSpoken() const
    {
        return _spoke || _socket->bytesAvailable() > 0 || arrivalOn(_socket->socketDescriptor()) == Arrival::Bytes;
    }

    // Makes room for a newer connection.
    void evict()
    {
        if (_trusted)
            LogManager::instance().info(QStringLiteral("[LocalFileServer] closed a quiet connection to make room"));
        close();
    }

private:
    struct Response {
        std::vector<QwilRangePart> parts;  // body, in order
        QString filePath;                  // the file that spans refer to
        size_t next = 0;
        qint64 doneInPart = 0;
        std::unique_ptr<QFile> file;
    };

    [[nodiscard]] qint64 pendingInput() const { return _input.size() - _pos; }

    void close()
    {
        if (_closing)
            return;
        _closing = true;
        _timer.stop();
        _response.reset();
        _socket->abort();
        _socket->deleteLater();
    }

    // Takes from the socket what the input cap leaves room for.
    void fillInput()
    {
        if (_pos > 0 && (_pos >= _input.size() / 2 || _pos > _limits.inputCap)) {
            _input.remove(0, _pos);
            _pos = 0;
        }
        const qint64 room = _limits.inputCap - pendingInput();
        if (room > 0 && _socket->bytesAvailable() > 0) {
            if (pendingInput() == 0)
                _requestStarted.start();
            _input += _socket->read(room);
        }
    }

    // Answers what is buffered, in order, until it runs out, the client must read first, or this
    // turn's share is used up (the rest follows in a queued turn, so other connections on the
    // thread are not held up). Re-entered calls return at once: the running loop sees their work.
    void drive()
    {
        if (_driving || _closing)
            return;
        _driving = true;
        int answered = 0;
        while (!_closing) {
            if (_response) {
                if (!pump())
                    break;  // more when the socket drains
                if (_closeAfter) {
                    // Ends once the client took the answer, or after the stall time if it never does.
                    _closing = true;
                    _timer.start(_limits.stallTimeoutMs);
                    _socket->disconnectFromHost();
                    break;
                }
                continue;
            }
            if (_socket->bytesToWrite() >= kHighWater)
                break;  // the client reads the answers given so far first
            fillInput();
            if (!_openingChecked && pendingInput() > 0) {
                // A newcomer accepted before its first bytes came is held to what the accept
                // holds the others to.
                const Opening opening = _listener->openingOfBytes(QByteArrayView(_input).sliced(_pos));
                if (opening == Opening::Partial)
                    break;  // too few bytes to tell yet
                _openingChecked = true;
                if (opening == Opening::Stray) {
                    fail(404, "File not found", /*close=*/true);
                    continue;
                }
            }
            if (_discard > 0) {
                const qint64 n = qMin<qint64>(_discard, pendingInput());
                _pos += n;
                _discard -= n;
                if (_discard > 0)
                    break;
                continue;
            }
            const qsizetype end = _input.indexOf("\r\n\r\n", _pos);
            if (end < 0) {
                if (pendingInput() > kMaxHeaderBytes)
                    fail(431, "Request header too large", /*close=*/true);
                else
                    break;  // the rest of the header is still to come
                continue;
            }
            if (answered == _limits.requestsPerTurn) {
                queueTurn();
                break;
            }
            ++answered;
            const QByteArray head = _input.mid(_pos, end - _pos);
            _pos = end + 4;
            _requestStarted.start();
            handleRequest(head);
        }
        _driving = false;
        rearm();
    }

    void queueTurn()
    {
        if (_turnQueued)
            return;
        _turnQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _turnQueued = false;
                drive();
            },
            Qt::QueuedConnection);
    }

    // One timer per connection, for the state it is in: an answer going out may stall for a
    // while, a header under way has a deadline from its first byte (trickling does not extend
    // it), and a kept-alive connection without a request goes after the idle time.
    void rearm()
    {
        if (_closing)
            return;
        qint64 left = 0;
        if (_response || _socket->bytesToWrite() > 0)
            left = _limits.stallTimeoutMs - _lastActivity.elapsed();
        else if (pendingInput() > 0 || _socket->bytesAvailable() > 0 || _discard > 0)
            left = _limits.headerDeadlineMs - (_requestStarted.isValid() ? _requestStarted.elapsed() : 0);
        else
            left = _limits.idleTimeoutMs - _lastActivity.elapsed();
        _timer.start(int(qMax<qint64>(left, 0)));
    }

    void timedOut()
    {
        if (_closing) {
            _socket->abort();
            _socket->deleteLater();
            return;
        }
        // The state may have moved on since the timer was set: judge it again.
        const bool answering = _response || _socket->bytesToWrite() > 0;
        const bool partial = !answering && (pendingInput() > 0 || _socket->bytesAvailable() > 0 || _discard > 0);
        const qint64 limit = answering ? _limits.stallTimeoutMs : partial ? _limits.headerDeadlineMs : _limits.idleTimeoutMs;
        const qint64 spent = partial ? (_requestStarted.isValid() ? _requestStarted.elapsed() : limit) : _lastActivity.elapsed();
        if (spent < limit)
            return rearm();
        if (answering || partial)
            LogManager::instance().info(answering ? QStringLiteral("[LocalFileServer] closed a connection whose client stopped reading")
                                                  : QStringLiteral("[LocalFileServer] closed a connection whose request header did not arrive in time"));
        close();
    }

    void handleRequest(const QByteArray &head)
    {
        Request request;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
            return fail(400, "Bad request", /*close=*/true);
        request.method = first[0];
        request.target = first[1];
        request.version = first[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return fail(400, "Bad request", /*close=*/true);
            request.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const QByteArray connection = request.header("connection").value_or(QByteArray()).toLower();
        _closeAfter = request.version == "HTTP/1.0" ? !connection.contains("keep-alive") : connection.contains("close");
        if (request.header("transfer-encoding"))
            return fail(501, "Not implemented", /*close=*/true);
        if (const auto length = request.header("content-length")) {
            bool ok = false;
            const qint64 n = length->toLongLong(&ok);
            if (!ok || n < 0 || n > kMaxDiscardedBody)
                return fail(400, "Bad request", /*close=*/true);
            _discard = n;  // request bodies carry nothing this server reads
        }
        serve(request);
    }

    void serve(const Request &request)
    {
        // A client that does not know the host and the token is no page of ours: it gets its
        // answer and the connection ends.
        const std::optional<QByteArray> host = request.header("host");
        if (!host || !_server->isAllowedHost(QString::fromLatin1(*host)))
            return fail(403, "Forbidden", /*close=*/true);
        const std::optional<QByteArray> origin = request.header("origin");
        if (origin && !_server->isAllowedOrigin(QString::fromLatin1(*origin))) {
            // Outside text: one bounded line.
            LogManager::instance().warning(QStringLiteral("[LocalFileServer] refused a request from origin %1")
                                               .arg(QString::fromLatin1(origin->left(120)).simplified()));
            return fail(403, "Forbidden", /*close=*/true);
        }
        _origin = origin.value_or(QByteArray());

        const std::optional<QString> requested = resolve(request.target);
        if (!requested && !hasToken(request.target))
            return fail(404, "File not found", /*close=*/true);
        _trusted = true;
        if (request.method == "OPTIONS") {
            if (!requested)
                return fail(404, "File not found");
            QByteArray headers = corsHeaders(/*withRange=*/false);
            return send(200, headers, {}, {});
        }
        const bool head = request.method == "HEAD";
        if (!requested)
            return fail(404, "File not found");
        QString path = *requested;
        if (!QFileInfo(path).isFile() && QwilService::isPlyFile(path)) {
            const QString stem = path.chopped(4);
            for (const QString &candidate : {stem + QStringLiteral(".qwil"), stem + QStringLiteral(".qwil.ply")}) {
                if (QFileInfo(candidate).isFile() && isInsideFolder(_server->root(), candidate)) {
                    path = candidate;
                    break;
                }
            }
        }
        const QFileInfo info(path);
        // Only the files the server was given: the name asked for, or the file it stands for.
        if (!info.isFile() || !(_server->isServedPath(*requested) || _server->isServedPath(path)))
            return fail(404, "File not found");

        const std::optional<QByteArray> range = request.header("range");
        const bool ranged = range && range->startsWith("bytes=");
        if (QwilService::isQwilFile(path)) {
            QString error;
            const std::optional<QwilStreamInfo> stream = _server->qwil().readStreamInfo(path, &error);
            if (!stream) {
                LogManager::instance().warning(QStringLiteral("[LocalFileServer] cannot restore %1: %2")
                                                   .arg(info.fileName(), error));
                return fail(500, "Failed to decrypt file");
            }
            return sendContent(path, "application/octet-stream", stream->contentLength, head, ranged ? *range : QByteArray(),
                               [&stream](qint64 start, qint64 end) { return QwilService::openPlyRange(*stream, start, end); });
        }
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            LogManager::instance().warning(
                QStringLiteral("[LocalFileServer] cannot read %1: %2").arg(info.fileName(), probe.errorString()));
            return fail(500, "Failed to read file");
        }
        const qint64 size = probe.size();
        probe.close();
        sendContent(path, mimeTypeOf(path), size, head, ranged ? *range : QByteArray(), [](qint64 start, qint64 end) {
            return std::vector<QwilRangePart>{{{}, start, end - start}};
        });
    }

    template <typename Parts>
    void sendContent(const QString &path, const QByteArray &type, qint64 length, bool head, const QByteArray &range,
                     Parts partsFor)
    {
        QByteArray headers = "Content-Type: " + type + "\r\nCache-Control: no-cache\r\nAccept-Ranges: bytes\r\n"
                             + corsHeaders(/*withRange=*/true)
                             + "Cross-Origin-Embedder-Policy: unsafe-none\r\nCross-Origin-Opener-Policy: unsafe-none\r\n";
        if (head) {
            headers += "Content-Length: " + QByteArray::number(length) + "\r\n";
            return send(200, headers, {}, {}, /*contentLengthSet=*/true);
        }
        if (!range.isEmpty() && length > 0) {
            const auto [start, end] = parseRange(range, length);
            headers += "Content-Range: bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/'
                       + QByteArray::number(length) + "\r\n";
            return send(206, headers, partsFor(start, end + 1), path);
        }
        send(200, headers, partsFor(0, length), path);
    }

    QByteArray corsHeaders(bool withRange) const
    {
        QByteArray out;
        if (!_origin.isEmpty())
            out += "Access-Control-Allow-Origin: " + _origin + "\r\nVary: Origin\r\n";
        out += "Access-Control-Allow-Methods: " + kAllowMethods + "\r\n";
        out += "Access-Control-Allow-Headers: "
               + (withRange ? kAllowHeaders : QByteArray("Origin, Content-Type, X-Requested-With, Accept")) + "\r\n";
        if (withRange)
            out += "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n";
        return out;
    }

    // The target's first segment is this session's token, compared whole (sameSecret).
    bool hasToken(const QByteArray &target) const
    {
        const qsizetype end = target.indexOf('/', 1);
        return target.startsWith('/') && end > 0
               && sameSecret(QByteArrayView(target).sliced(1, end - 1), _server->token().toLatin1());
    }

    // The absolute path under the root that a request target names, or none when the target
    // lacks the token or leaves the root in any way.
    std::optional<QString> resolve(const QByteArray &target) const
    {
        QByteArray path = target;
        if (const qsizetype cut = path.indexOf('?'); cut >= 0)
            path.truncate(cut);
        if (const qsizetype cut = path.indexOf('#'); cut >= 0)
            path.truncate(cut);
        if (!path.startsWith('/'))
            return std::nullopt;
        const QList<QByteArray> segments = path.mid(1).split('/');
        if (segments.size() < 2 || !sameSecret(segments[0], _server->token().toLatin1()))
            return std::nullopt;
        QString joined = _server->root();
        for (qsizetype i = 1; i < segments.size(); ++i) {
            const QString segment = QString::fromUtf8(QByteArray::fromPercentEncoding(segments[i]));
            if (segment.isEmpty() || segment == u'.' || segment == QLatin1String("..") || segment.contains(u'/')
                || segment.contains(u'\\') || segment.contains(QChar(0)))
                return std::nullopt;
            joined += u'/' + segment;
        }
        if (!isInsideFolder(_server->root(), joined))
            return std::nullopt;
        return joined;
    }

    void fail(int status, const QByteArray &body, bool close = false)
    {
        if (close)
            _closeAfter = true;
        QByteArray headers = "Content-Type: text/plain; charset=utf-8\r\n";
        if (!_origin.isEmpty() && _server->isAllowedOrigin(QString::fromLatin1(_origin)))
            headers += "Access-Control-Allow-Origin: " + _origin + "\r\nVary: Origin\r\n";
        send(status, headers, {{body, -1, body.size()}}, {});
    }

    // Writes the status and headers and leaves the body to the loop in drive().
    void send(int status, QByteArray headers, std::vector<QwilRangePart> parts, const QString &filePath,
              bool contentLengthSet = false)
    {
        if (!contentLengthSet) {
            qint64 length = 0;
            for (const QwilRangePart &part : parts)
                length += part.length;
            headers += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        if (_closeAfter)
            headers += "Connection: close\r\n";
        _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n" + headers + "\r\n");
        _response = std::make_unique<Response>();
        _response->parts = std::move(parts);
        _response->filePath = filePath;
        _origin.clear();
    }

    // Moves body bytes into the socket while its buffer is below the high-water mark. True once
    // the whole body is in the socket; false while more is to come, or when the body was cut.
    bool pump()
    {
        Response &r = *_response;
        while (r.next < r.parts.size() && _socket->bytesToWrite() < kHighWater) {
            QwilRangePart &part = r.parts[r.next];
            if (part.fileOffset < 0) {
                _socket->write(part.bytes);
                ++r.next;
                continue;
            }
            if (!r.file) {
                r.file = std::make_unique<QFile>(r.filePath);
                if (!r.file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    return abort(r.file->errorString());
            }
            if (r.doneInPart == 0 && !r.file->seek(part.fileOffset))
                return abort(r.file->errorString());
            const qint64 want = qMin(kChunkBytes, part.length - r.doneInPart);
            const QByteArray chunk = r.file->read(want);
            if (chunk.size() != want)
                return abort(QStringLiteral("the file ended early"));  // shrunk while served
            _socket->write(chunk);
            r.doneInPart += want;
            if (r.doneInPart == part.length) {
                ++r.next;
                r.doneInPart = 0;
            }
        }
        if (r.next < r.parts.size())
            return false;
        _response.reset();
        return true;
    }

    // A body that cannot be finished: the length was promised, so the connection ends early.
    bool abort(const QString &why)
    {
        LogManager::instance().warning(QStringLiteral("[LocalFileServer] body cut short: %1").arg(why));
        close();
        return false;
    }

    QTcpSocket *_socket;
    LocalFileServer *_server;
    Listener *_listener;  // outlives this: deletes its sockets first
    const LocalFileServer::Limits _limits;
    QTimer _timer;
    QElapsedTimer _opened;
    QElapsedTimer _lastActivity;    // bytes in or out
    QElapsedTimer _requestStarted;  // the first byte of the request being read
    QByteArray _input;              // requests from _pos on are not yet handled
    qsizetype _pos = 0;
    QByteArray _origin;  // the request's allowed origin, echoed in the answer
    std::unique_ptr<Response> _response;
    qint64 _discard = 0;
    bool _closeAfter = false;
    bool _closing = false;
    bool _driving = false;
    bool _turnQueued = false;
    bool _trusted = false;
    bool _spoke = false;
    bool _openingChecked = false;  // the first bytes were looked at (see Listener::openingOfBytes)
};

Connection *connectionOf(QTcpSocket *socket)
{
    for (QObject *child : socket->children())
        if (auto *connection = dynamic_cast<Connection *>(child))
            return connection;
    return nullptr;
}

// Requests for the token accepted in one go before the other connections on the thread get their
// turn, each with a connection made for it. Newcomers turned away at the accept cost a few system
// calls and are not counted here: up to a full listen queue of them go in one turn, so a flood of
// them does not fill the queue and drop the viewer's connection attempt with the rest. Newcomers
// that go to wait count apart: at most a quarter of the waiting places a turn, so that one that
// waits is looked at again in two turns at least before newer ones could push it out.
constexpr int kAcceptsPerTurn = 16;
constexpr int kListenBacklog = 1024;
constexpr int kTurnedAwayPerTurn = kListenBacklog;
constexpr int kSweepMs = 10;

Listener::Listener(LocalFileServer *server)
    : _server(server), _limits(server->limits()), _token(server->token().toLatin1())
{
    // The system queues this many finished handshakes while the thread is busy, so that a burst
    // does not drop the viewer's connection attempt (which the client would only repeat a second
    // later).
    setListenBacklogSize(kListenBacklog);
    _sweep.setInterval(kSweepMs);
    connect(&_sweep, &QTimer::timeout, this, &Listener::sweep);
    // Out of descriptors, the server pauses accepting; it tries again shortly rather than never.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        LogManager::instance().warning(QStringLiteral("[LocalFileServer] cannot accept a connection: %1").arg(errorString()));
        QTimer::singleShot(100, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    });
    _lastReport.start();
#ifdef Q_OS_LINUX
    _ends = ::epoll_create1(EPOLL_CLOEXEC);
    if (_ends >= 0) {
        _endsNotifier = new QSocketNotifier(_ends, QSocketNotifier::Read, this);
        connect(_endsNotifier, &QSocketNotifier::activated, this, &Listener::settleEnded);
    }
#endif
}

Listener::~Listener()
{
    _sweep.stop();
    for (Waiting &waiting : _waiting) {
        waiting.arrival.reset();
        refuse(waiting.descriptor);
    }
    _waiting.clear();
    delete _endsNotifier;
    if (_ends >= 0)
        ::close(_ends);
    // The connections unregister here while this object is whole.
    qDeleteAll(findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly));
}

void Listener::incomingConnection(qintptr descriptor)
{
    _server->connectionAccepted();
    qsizetype digits = 0;
    const Opening opening = openingOf(descriptor, &digits);
    if (opening == Opening::Gone || opening == Opening::Stray) {
        if (opening == Opening::Gone)
            refuse(descriptor);
        else
            turnAway(descriptor);
        if (++_turnedAwayThisTurn >= kTurnedAwayPerTurn)
            endTurnSoon();
        return;
    }
    if (opening == Opening::Request) {
        if (++_acceptedThisTurn >= kAcceptsPerTurn)
            endTurnSoon();
        admitOrRefuse(descriptor, /*spoke=*/true);
        reportStrays();
        return;
    }
    if (++_waitedThisTurn >= qMax(1, _limits.waitingConnections / 4))
        endTurnSoon();
    wait(descriptor, digits, /*spoke=*/opening == Opening::Partial);
    reportStrays();
}

void Listener::wait(qintptr descriptor, qsizetype digits, bool spoke)
{
    const int places = qMax(1, _limits.waitingConnections);
    // Those whose clients left since the last look go first: they are no one to make way for.
    if (int(_waiting.size()) >= places)
        settleEnded();
    while (!_waiting.empty() && int(_waiting.size()) >= places) {
        // Those that have sent nothing and those that have sent a part are each sure of half the
        // places: the kind that holds more gives way, at an even split the newcomer's own. So a
        // flood of parts (which anyone can send) does not push out the fresh connection that has
        // not sent its request yet, nor a flood of silent ones a client that has sent a part.
        const auto spokeCount = std::count_if(_waiting.begin(), _waiting.end(), [](const Waiting &w) { return w.spoke; });
        const qsizetype half = places / 2;
        const bool fromSpoken = spokeCount > half ? true : qsizetype(_waiting.size()) - spokeCount > half ? false : spoke;
        auto least = _waiting.end();
        for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
            if (it->spoke == fromSpoken
                && (least == _waiting.end() || std::pair(it->digits, it->order) < std::pair(least->digits, least->order)))
                least = it;
        }
        Q_ASSERT(least != _waiting.end());  // the kind chosen holds half the places at least
        // Looked at again before it is judged: it may have sent more since the last look. Bytes
        // only add up, so this ends.
        qsizetype now = 0;
        const Opening opening = openingOf(least->descriptor, &now);
        if ((opening != Opening::Nothing && opening != Opening::Partial) || now != least->digits
            || (opening == Opening::Partial) != least->spoke) {
            Waiting moved = std::move(*least);
            _waiting.erase(least);
            const bool waitOver = timeIsUp(moved);
            settle(std::move(moved), waitOver);
            continue;
        }
        if (fromSpoken == spoke && least->digits > digits) {
            ++_refused;
            refuse(descriptor);
            return;
        }
        Waiting pushedOut = std::move(*least);
        _waiting.erase(least);
        settle(std::move(pushedOut), /*waitOver=*/true);
    }
    Waiting waiting{descriptor, {}, ++_arrivals, digits, spoke, nullptr};
    waiting.since.start();
    if (!spoke) {
        // Its request is read as soon as it comes, not at the next sweep. Once it has sent a part,
        // the sweep looks again: the notifier would go on firing over bytes left unread.
        // Let go later: it may be the very notifier whose signal is being handled.
        waiting.arrival = std::shared_ptr<QSocketNotifier>(new QSocketNotifier(descriptor, QSocketNotifier::Read, this),
                                                           [](QSocketNotifier *notifier) {
                                                               notifier->setEnabled(false);
                                                               notifier->deleteLater();
                                                           });
        connect(waiting.arrival.get(), &QSocketNotifier::activated, this, [this, descriptor] { arrived(descriptor); });
    }
    watchForEnd(descriptor);
    _waiting.push_back(std::move(waiting));
    if (!_sweep.isActive())
        _sweep.start();
}

void Listener::arrived(qintptr descriptor)
{
    const auto it = std::find_if(_waiting.begin(), _waiting.end(), [descriptor](const Waiting &w) { return w.descriptor == descriptor; });
    if (it == _waiting.end())
        return;
    Waiting waiting = std::move(*it);
    _waiting.erase(it);
    const bool waitOver = timeIsUp(waiting);
    settle(std::move(waiting), waitOver);
}

void Listener::watchForEnd(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    if (_ends < 0)
        return;
    epoll_event event{};
    event.events = EPOLLRDHUP;  // EPOLLHUP and EPOLLERR come unasked
    event.data.fd = int(descriptor);
    ::epoll_ctl(_ends, EPOLL_CTL_ADD, int(descriptor), &event);
#else
    Q_UNUSED(descriptor);
#endif
}

void Listener::stopWatchingForEnd(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    // Before another object takes the descriptor: its end is that object's news then.
    if (_ends >= 0)
        ::epoll_ctl(_ends, EPOLL_CTL_DEL, int(descriptor), nullptr);
#else
    Q_UNUSED(descriptor);
#endif
}

void Listener::settleEnded()
{
#ifdef Q_OS_LINUX
    if (_ends < 0)
        return;
    epoll_event events[64];
    int n = 0;
    do {
        n = ::epoll_wait(_ends, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            const qintptr descriptor = events[i].data.fd;
            const auto it = std::find_if(_waiting.begin(), _waiting.end(),
                                         [descriptor](const Waiting &w) { return w.descriptor == descriptor; });
            if (it == _waiting.end()) {
                stopWatchingForEnd(descriptor);  // not ours to judge any more; it would report on and on
                continue;
            }
            // Judged by its bytes first: a whole request sent before a half-close is still served.
            Waiting waiting = std::move(*it);
            _waiting.erase(it);
            const bool waitOver = timeIsUp(waiting);
            settle(std::move(waiting), waitOver, /*ended=*/true);
        }
    } while (n == int(std::size(events)));
#endif
}

bool Listener::timeIsUp(const Waiting &waiting) const
{
    // As long as a connection may take over its request: its header, or its first request at all.
    return waiting.since.elapsed() >= (waiting.spoke ? _limits.headerDeadlineMs : _limits.idleTimeoutMs);
}

void Listener::endTurnSoon()
{
    if (_turnEnding)
        return;
    _turnEnding = true;
    // QTcpServer accepts in a loop until the system has none left, which a flood never lets happen;
    // no pending slot to spare ends that loop and pauses the accepting until the next turn.
    setMaxPendingConnections(0);
    QMetaObject::invokeMethod(
        this,
        [this] {
            _turnEnding = false;
            _acceptedThisTurn = 0;
            _turnedAwayThisTurn = 0;
            _waitedThisTurn = 0;
            setMaxPendingConnections(qMax(1, _limits.maxConnections));
            if (isListening())
                resumeAccepting();
        },
        Qt::QueuedConnection);
}

void Listener::admitOrRefuse(qintptr descriptor, bool spoke)
{
    if (makeRoom(spoke)) {
        admit(descriptor);
    } else {
        ++_refused;
        refuse(descriptor);
    }
}

bool Listener::makeRoom(bool newcomerSpoke)
{
    int open = 0;
    Connection *pastGrace = nullptr;    // a stray that had its chance, the oldest
    Connection *silent = nullptr;       // a stray that has sent nothing yet, the oldest
    Connection *underWay = nullptr;     // a stray with its first request under way, the oldest
    Connection *quietest = nullptr;     // of ours
    bool anyStray = false;
    const auto older = [](const Connection *candidate, const Connection *than) {
        return !than || candidate->msSinceOpened() > than->msSinceOpened();
    };
    for (Connection *connection : _open) {
        if (connection->isClosing())
            continue;
        ++open;
        if (connection->isTrusted()) {
            if (!quietest || connection->msSinceActive() > quietest->msSinceActive())
                quietest = connection;
            continue;
        }
        anyStray = true;
        if (connection->msSinceOpened() >= _limits.firstRequestGraceMs) {
            if (older(connection, pastGrace))
                pastGrace = connection;
        } else if (newcomerSpoke) {
            Connection *&youngest = connection->hasSpoken() ? underWay : silent;
            if (older(connection, youngest))
                youngest = connection;
        }
    }
    if (open < _limits.maxConnections)
        return true;
    // A stray in its grace time keeps its slot against a newcomer that has not spoken either; one
    // that has sent nothing gives way to one that has; the page's own connections go last.
    Connection *victim = pastGrace ? pastGrace : silent ? silent : underWay ? underWay : anyStray ? nullptr : quietest;
    if (!victim)
        return false;
    ++_evicted;
    victim->evict();
    return true;
}

void Listener::admit(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        refuse(descriptor);
        return;
    }
    // Without it a small answer header waits for the client's delayed acknowledgement
    // (about 40 ms a request), which caps the viewer's 8 MiB range reads at a few hundred MB/s.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new Connection(socket, _server, this);
}

void Listener::settle(Waiting waiting, bool waitOver, bool ended)
{
    qsizetype digits = 0;
    Opening opening = openingOf(waiting.descriptor, &digits);
    // A part, or silence, from a client that has ended can never become a request: it holds no
    // place. That depends on the connection alone, never on which digits the part holds.
    if (ended && (opening == Opening::Nothing || opening == Opening::Partial))
        opening = Opening::Gone;
    if (opening != Opening::Nothing)
        waiting.arrival.reset();  // before another object takes the descriptor, or it is closed
    if ((opening != Opening::Nothing && opening != Opening::Partial) || waitOver)
        stopWatchingForEnd(waiting.descriptor);
    switch (opening) {
    case Opening::Gone:
        refuse(waiting.descriptor);
        return;
    case Opening::Stray:
        turnAway(waiting.descriptor);
        return;
    case Opening::Request:
        admitOrRefuse(waiting.descriptor, /*spoke=*/true);
        return;
    case Opening::Nothing:
    case Opening::Partial:
        if (waitOver) {
            waiting.arrival.reset();
            ++_refused;
            refuse(waiting.descriptor);
        } else {
            waiting.spoke = opening == Opening::Partial;
            waiting.digits = digits;
            _waiting.push_back(std::move(waiting));
        }
        return;
    }
}

void Listener::sweep()
{
    // Each waiting descriptor once, in order; those still undecided go back in.
    for (size_t n = _waiting.size(); n > 0; --n) {
        Waiting waiting = std::move(_waiting.front());
        _waiting.pop_front();
        const bool waitOver = timeIsUp(waiting);
        settle(std::move(waiting), waitOver);
    }
    if (_waiting.empty())
        _sweep.stop();
    reportStrays();
}

// One line now and then, not one a connection: a flood would fill the log.
void Listener::reportStrays()
{
    if ((_evicted == 0 && _refused == 0) || _lastReport.elapsed() < 5000)
        return;
    LogManager::instance().info(QStringLiteral("[LocalFileServer] connection cap reached: closed %1 stray connections "
                                               "to make room and refused %2")
                                    .arg(_evicted)
                                    .arg(_refused));
    _evicted = 0;
    _refused = 0;
    _lastReport.start();
}

} // namespace

LocalFileServer::LocalFileServer(QwilService &qwil, QObject *parent) : QObject(parent), _qwil(qwil) {}


LocalFileServer::~LocalFileServer()
{
    stopServer();
    if (_thread) {
        _thread->quit();
        _thread->wait();
        delete _anchor;
        delete _thread;
    }
}

void LocalFileServer::setAllowedOrigins(const QStringList &origins)
{
    QMutexLocker lock(&_originsLock);
    _allowedOrigins = origins;
}

QStringList LocalFileServer::allowedOrigins() const
{
    QMutexLocker lock(&_originsLock);
    return _allowedOrigins;
}

std::optional<quint16> LocalFileServer::startServer(const QString &root, QString *error, quint16 preferredPort)
{
    stopServer();
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        if (error)
            *error = QStringLiteral("the folder to serve does not exist");
        return std::nullopt;
    }
    if (!_thread) {
        _thread = new QThread;
        _thread->setObjectName(QStringLiteral("LocalFileServer"));
        _anchor = new QObject;
        _anchor->moveToThread(_thread);
        _thread->start();
    }
    // What connections read is in place before the first one can arrive.
    _root = canonical;
    {
        QMutexLocker lock(&_servedLock);
        refreshServed();
    }
    const quint64 parts[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    // Lower-case hex, the alphabet newcomers' first bytes are held to (isTokenDigit).
    _token = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(parts), sizeof parts).toHex());
    // Made, bound and connected on the serving thread, so its sockets belong to it; this thread
    // waits meanwhile, so the port is set before any connection reads it.
    QTcpServer *server = nullptr;
    QString listenError;
    QMetaObject::invokeMethod(
        _anchor,
        [this, &server, &listenError, preferredPort] {
            auto *made = new Listener(this);
            made->setMaxPendingConnections(qMax(1, _limits.maxConnections));
            // The preferred port when free; otherwise one the system picks, which the caller passes on.
            if (!made->listen(QHostAddress::LocalHost, preferredPort) && !made->listen(QHostAddress::LocalHost, 0)) {
                listenError = made->errorString();
                delete made;
                return;
            }
            _port = made->serverPort();
            server = made;
        },
        Qt::BlockingQueuedConnection);
    if (!server) {
        _root.clear();
        _token.clear();
        if (error)
            *error = listenError.isEmpty() ? QStringLiteral("the server thread did not start") : listenError;
        return std::nullopt;
    }
    _server = server;
    LogManager::instance().info(QStringLiteral("[LocalFileServer] serving on 127.0.0.1:%1").arg(_port));
    return _port;
}

void LocalFileServer::stopServer()
{
    if (!_server)
        return;
    QTcpServer *server = _server;
    _server = nullptr;
    // Closed on its own thread: the open connections end there at once.
    QMetaObject::invokeMethod(
        server,
        [server] {
            server->close();
            for (QTcpSocket *socket : server->findChildren<QTcpSocket *>())
                socket->abort();
            delete server;
        },
        Qt::BlockingQueuedConnection);
    _port = 0;
    _token.clear();
}

bool LocalFileServer::isRunning() const
{
    return !_server.isNull();
}

void LocalFileServer::setServedFiles(const QStringList &paths)
{
    QMutexLocker lock(&_servedLock);
    _servedFiles = paths;
    refreshServed();
}

QUrl LocalFileServer::serveFile(const QString &path)
{
    {
        QMutexLocker lock(&_servedLock);
        _servedFiles.append(path);
        refreshServed();
    }
    return urlFor(path);
}

QStringList LocalFileServer::servedFiles() const
{
    QMutexLocker lock(&_servedLock);
    return _servedFiles;
}

// Under _servedLock. Each listed file as its path relative to the root with '/' separators; a
// file outside the root is left out.
void LocalFileServer::refreshServed()
{
    _servedRelative.clear();
    if (_root.isEmpty())
        return;
    for (const QString &path : std::as_const(_servedFiles)) {
        QString relative;
        if (QDir::isAbsolutePath(path)) {
            // The folder part as the root is written (canonical), the name as given: a listed link
            // keeps its own name.
            const QFileInfo info(QDir::cleanPath(path));
            const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
            relative = QDir(_root).relativeFilePath((folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName());
        } else {
            relative = QDir::cleanPath(path);
        }
        if (relative.isEmpty() || relative == u'.' || relative == QLatin1String("..")
            || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative))
            continue;
        _servedRelative.insert(relative);
    }
}

bool LocalFileServer::isServedPath(const QString &path) const
{
    const QString prefix = _root + u'/';
    if (!path.startsWith(prefix))
        return false;
    QMutexLocker lock(&_servedLock);
    return _servedRelative.contains(path.mid(prefix.size()));
}

void LocalFileServer::setLimits(const Limits &limits)
{
    _limits = limits;
}

qint64 LocalFileServer::bufferedBytes() const
{
    QPointer<QTcpServer> server = _server;
    if (!server)
        return 0;
    qint64 total = 0;
    QMetaObject::invokeMethod(
        server,
        [server, &total] {
            for (QTcpSocket *socket : server->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
                if (const Connection *connection = connectionOf(socket))
                    total += connection->held();
        },
        Qt::BlockingQueuedConnection);
    return total;
}

int LocalFileServer::connectionCount() const
{
    return _connections.load();
}

QUrl LocalFileServer::baseUrl() const
{
    if (!isRunning())
        return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/").arg(_port).arg(_token));
}

QUrl LocalFileServer::urlFor(const QString &path) const
{
    if (!isRunning())
        return {};
    const QString absolute = QDir::isAbsolutePath(path) ? path : _root + u'/' + path;
    if (!isInsideFolder(_root, absolute))
        return {};
    const QString canonicalRoot = _root;
    // Relative to the root as written (links inside the root keep their names).
    QString relative = QDir(canonicalRoot).relativeFilePath(QFileInfo(absolute).absoluteFilePath());
    if (relative.startsWith(QLatin1String("..")))
        relative = QDir(canonicalRoot).relativeFilePath(QFileInfo(absolute).canonicalFilePath());
    QByteArray encoded;
    for (const QString &segment : relative.split(u'/', Qt::SkipEmptyParts))
        encoded += '/' + QUrl::toPercentEncoding(segment);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(_port).arg(_token) + QString::fromLatin1(encoded),
                QUrl::StrictMode);
}

bool LocalFileServer::isAllowedHost(const QString &host) const
{
    const QString port = QString::number(_port);
    const QString lower = host.trimmed().toLower();
    return lower == QStringLiteral("127.0.0.1:") + port || lower == QStringLiteral("localhost:") + port;
}

bool LocalFileServer::isAllowedOrigin(const QString &origin) const
{
    const QString port = QString::number(_port);
    if (origin == QStringLiteral("http://127.0.0.1:") + port || origin == QStringLiteral("http://localhost:") + port)
        return true;
    QMutexLocker lock(&_originsLock);
    return _allowedOrigins.contains(origin);
}

} // namespace zorv
