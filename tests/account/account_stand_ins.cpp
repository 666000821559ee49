#include "account_stand_ins.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include "test_time.h"

namespace zorv::test {

namespace {

QString toolsDir()
{
    const QString fromEnv = qEnvironmentVariable("ZORV_TOOLS_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(ZORV_TEST_TOOLS_DIR) : fromEnv;
}

} // namespace

StandIn::StandIn(QString script)
    : _script(std::move(script))
{
}

StandIn::~StandIn()
{
    stop();
}

void StandIn::stop()
{
    // An empty pointer makes a second stop, or the destructor after a stop, do nothing. The wait
    // lets the killed process end before its QProcess is destroyed.
    if (_process) {
        _process->kill();
        _process->waitForFinished(zorv::test::scaled(3000));
        _process.reset();
    }
}

bool StandIn::start()
{
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::SeparateChannels);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    _process->start(python, {toolsDir() + u'/' + _script, QStringLiteral("--port"), QStringLiteral("0")});
    if (!_process->waitForStarted(zorv::test::scaled(5000)))
        return false;
    // The stand-in prints "PORT <n>" once it listens: wait for that line (or its end), however long a
    // loaded machine takes to start Python, within the suite's scaled limit.
    QByteArray out;
    QDeadlineTimer deadline(zorv::test::scaled(30000));
    while (!out.contains('\n') && !deadline.hasExpired() && _process->state() == QProcess::Running) {
        // Waits at most a second per round, so the deadline and the process state are checked
        // again even when nothing is printed.
        _process->waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000)));
        out += _process->readAllStandardOutput();
    }
    const int at = out.indexOf("PORT ");
    if (at < 0) {
        qWarning().noquote() << _script << "did not report its port:" << out << _process->readAllStandardError();
        return false;
    }
    // For "PORT 43121" and a line end, the text after the five-character prefix is trimmed to
    // 43121. Text that is not a number gives 0, which counts as a failed start.
    _port = static_cast<quint16>(out.mid(at + 5).trimmed().toUInt());
    return _port != 0;
}

QString StandIn::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path);
}

PlainReply plainRequest(const QByteArray &method, const QUrl &url, const QByteArray &body,
                        const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A redirect is handed back, not followed, so a caller can read its status and Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = body.isEmpty() && method == "GET" ? manager.get(request)
                                                             : manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait when the answer is late. If no response headers have come by then, the status
    // reads 0.
    QTimer::singleShot(zorv::test::scaled(15000), &loop, &QEventLoop::quit);
    loop.exec();
    PlainReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.location = reply->rawHeader("Location");
    reply->deleteLater();
    return out;
}

Json StandIn::control(const QByteArray &method, const QString &name, const Json &body)
{
    const PlainReply reply = plainRequest(method, QUrl(url(QStringLiteral("/__control/") + name)),
                                          body.is_null() ? QByteArray() : dumpJson(body, -1));
    // An answer that does not parse becomes a null Json, which requests() turns into an empty
    // list.
    return parseJson(reply.body).value_or(Json());
}

QList<Json> StandIn::requests(const QString &method, const QString &path)
{
    QList<Json> out;
    const Json all = control("GET", QStringLiteral("requests"));
    if (!all.is_array())
        return out;
    for (const Json &r : all) {
        if (!method.isEmpty() && toQt(r.value("method", "")) != method)
            continue;
        if (!path.isEmpty() && toQt(r.value("path", "")) != path)
            continue;
        out.append(r);
    }
    return out;
}

QCoro::Task<HttpResult> CappedTimeoutClient::send(HttpRequest request)
{
    requestedTimeouts.append(request.timeout);
    urls.append(request.url);
    // With a cap of 200 ms, a time-out of 10 s or of zero becomes 200 ms, while 50 ms stays. The
    // value asked for was recorded above, before the cut.
    if (request.timeout.count() <= 0 || request.timeout > _cap)
        request.timeout = _cap;
    co_return co_await HttpClient::send(std::move(request));
}

quint16 freePort()
{
    QTcpServer server;
    // Port 0 lets the system pick; the server closes on return, so the caller can bind the number.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace zorv::test
