#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <optional>

class QTcpServer;
class QThread;

namespace zorv {

class QwilService;

// The small HTTP/1.1 server through which the splat viewer page reads the result it shows.
//
// - Binds 127.0.0.1 only: the preferred port (8081) when it is free, else one the system picks;
//   callers take the real address from baseUrl(), never from a fixed number.
// - Every URL starts with a random token made at each start ("/<token>/<path under the root>");
//   a request without it answers 404, as if nothing were there.
// - The Host header must name this server (127.0.0.1 or localhost with its port), so that a web
//   page that rebinds a name of its own to 127.0.0.1 is refused (403).
// - A request that carries an Origin is served only for the viewer page's origins (and the
//   server's own), and only those get "Access-Control-Allow-Origin"; others answer 403.
// - Paths are decoded segment by segment; "." and ".." segments, separators inside a segment and
//   anything that resolves (links included) outside the root answer 404, as do folders and every
//   file that is not listed (setServedFiles, serveFile): nothing is listed at the start.
// - A request without the token or the right Host gets its answer and its connection closed. The
//   token is judged whole, never a part of it: a new connection's first bytes are held to the
//   shape "<method> /<token's length in lower-case hex digits>/" for a method the server answers
//   (GET, HEAD, POST, OPTIONS), and once they hold a whole token it is compared at once, in a
//   time that does not depend on where it differs. Bytes that leave the shape, or a wrong token,
//   get that 404 at once, before any connection is made for them, so a flood of connections that
//   send anything else costs little more than the accept; bytes that keep the shape wait alike,
//   whatever digits they hold, so no answer, nor its timing, tells a client a part of the token.
// - Pipelined requests are answered in order by one loop, a bounded number per turn; a client
//   that does not read its answers is not read from either, so each connection holds a bounded
//   amount of memory (Limits). A header has a deadline from its first byte, a kept-alive
//   connection an idle time, and an answer nobody reads a stall time. A connection is made only
//   for a newcomer whose first bytes name the token; one that has sent nothing yet, or a part of
//   the shape ("GET /", "GET /3f"), waits as a bare descriptor until they do. One whose client
//   closes, half-closes or resets the connection can never finish its request: it leaves its
//   place at once, told nothing. Those that have sent nothing and those that have sent a part are
//   each sure of half the waiting places; within a kind the ones least far along the shape (right
//   digits or wrong), the oldest of those first, make way first. At the connection cap a newcomer
//   replaces a connection that never presented the token (else the quietest one), so the viewer
//   page gets through whatever holds the other connections, and a flood of connections that send
//   nothing or a bare "GET /" holds no slot and costs little more than the accept.
// - HEAD and single byte ranges ("bytes=a-b", clamped as the viewer expects); bodies are streamed
//   from the file in bounded chunks as the socket drains, never read whole.
// - ".qwil" files are served as their restored PLY; a missing ".ply" falls back to the ".qwil"
//   and ".qwil.ply" files of the same base name.
// - Error bodies are fixed texts without local paths; the details go to the session log.
// Sockets live on a thread of the server's own, so a busy UI thread (the viewer drawing, a
// screen being built) never holds back a range the page waits for; connections are served side
// by side on that thread. The public functions belong to the owner's thread.
class LocalFileServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kPreferredPort = 8081;

    // `qwil` outlives the server and reads the scrambled files it serves.
    explicit LocalFileServer(QwilService &qwil, QObject *parent = nullptr);
    ~LocalFileServer() override;

    // Starts serving `root` (fixed until stopServer) with a new token. Answers the bound port, or
    // none with `error` when no port could be bound or the root is not a folder. A running server
    // is stopped first.
    std::optional<quint16> startServer(const QString &root, QString *error = nullptr,
                                       quint16 preferredPort = kPreferredPort);
    // Closes the server and every open connection at once. Nothing happens when not running.
    void stopServer();

    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] quint16 port() const { return _port; }
    [[nodiscard]] QString root() const { return _root; }
    [[nodiscard]] QString token() const { return _token; }
    // "http://127.0.0.1:<port>/<token>/"; empty while not running.
    [[nodiscard]] QUrl baseUrl() const;
    // The URL of a file under the root (absolute path, or relative to the root), with each path
    // segment percent-encoded; empty when not running or when the path lies outside the root. The
    // server answers it only once the file is listed (serveFile).
    [[nodiscard]] QUrl urlFor(const QString &path) const;

    // The origins ("scheme://host[:port]") of the pages allowed to read across origins. The
    // server's own origins are always allowed.
    void setAllowedOrigins(const QStringList &origins);
    [[nodiscard]] QStringList allowedOrigins() const;
    [[nodiscard]] bool isAllowedOrigin(const QString &origin) const;
    [[nodiscard]] bool isAllowedHost(const QString &host) const;

    // The files the server answers for (absolute, or relative to the root), replacing any list
    // given before; every other file answers 404, as if it were not there. A listed ".qwil" file is
    // also served under the ".ply" name the page asks for. Kept across restarts.
    void setServedFiles(const QStringList &paths);
    // Adds one file to those served and answers its URL (see urlFor).
    QUrl serveFile(const QString &path);
    [[nodiscard]] QStringList servedFiles() const;

    // What one connection may hold and how long it may take; set before startServer.
    struct Limits {
        int maxConnections = 64;        // at the cap a new connection closes the least useful one
        int firstRequestGraceMs = 1000; // a stray connection's slot is safe this long from newcomers that
                                        // send nothing either
        int waitingConnections = 256;   // newcomers waiting until their first bytes hold a whole token (a
                                        // descriptor each, nothing more); they wait as long as a
                                        // connection would for its first request (idle timeout) or,
                                        // once they have sent a part, for its header (header deadline)
        int headerDeadlineMs = 10000;   // from a request's first byte to the end of its headers
        int idleTimeoutMs = 60000;      // a kept-alive connection without a request
        int stallTimeoutMs = 60000;     // an answer whose client reads nothing for this long
        int requestsPerTurn = 32;       // pipelined requests answered before other connections' turn
        qint64 inputCap = 64 * 1024;    // request bytes read ahead of the answers, per connection
    };
    void setLimits(const Limits &limits);
    [[nodiscard]] Limits limits() const { return _limits; }

    // Open connections (for tests and the bench).
    [[nodiscard]] int connectionCount() const;
    // Connections accepted since the server was made, those refused at once included (for tests and
    // the bench).
    [[nodiscard]] qint64 acceptedCount() const { return _accepted.load(); }
    // The bytes held for the open connections: requests read but not yet answered, and answers
    // not yet taken by their clients (for tests and the bench).
    [[nodiscard]] qint64 bufferedBytes() const;

    QwilService &qwil() const { return _qwil; }

    // For the connections, on the serving thread.
    void connectionOpened() { ++_connections; }
    void connectionClosed() { --_connections; }
    void connectionAccepted() { _accepted.fetch_add(1, std::memory_order_relaxed); }
    // True for a path under the root (as the root is written, no link resolved) that is listed.
    [[nodiscard]] bool isServedPath(const QString &path) const;

private:
    void refreshServed();

    QwilService &_qwil;
    QThread *_thread = nullptr;
    QObject *_anchor = nullptr;  // lives on _thread: where calls into it are queued
    QPointer<QTcpServer> _server;  // lives on _thread
    std::atomic<int> _connections{0};
    std::atomic<qint64> _accepted{0};
    mutable QMutex _originsLock;
    QString _root;  // canonical
    QString _token;
    quint16 _port = 0;
    QStringList _allowedOrigins;
    mutable QMutex _servedLock;
    QStringList _servedFiles;
    QSet<QString> _servedRelative;  // relative to the root
    Limits _limits;
};

} // namespace zorv
