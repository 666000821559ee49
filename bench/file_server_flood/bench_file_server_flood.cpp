// The viewer's file server under a flood of connections from another local program that opens
// them as fast as it can and never sends a byte, or sends the same first bytes on each (one byte,
// half a request line) and nothing more. Each round starts the flood, fetches a small file with
// the token on a fresh connection for a few seconds, as the viewer page does (back to back, or a
// given number of fetches spread over the round), and stops the flood. A fetch gives up after 5 s.
// Prints per round the flood's rate (connections the flooding program got established a second,
// and those the server accepted a second), the fetches served and their times; then min / median /
// max over the rounds.
// Usage: bench_file_server_flood [rounds=5] [seconds=3] [flood_threads=2] [cap=64] [first_bytes=]
//                                [fetches=0] [in_flight=256] [tries_a_second=0]
//   first_bytes  what each flooding connection sends ("" or "-": nothing); "x" and "GET /index.ht"
//                cannot begin a request for the token, "G" and "GET /" begin every request, and
//                "GET /0123456789abcdef" has the shape of one, whatever the token is
//   tries_a_second  paces the flood's connection attempts (0: as fast as it can)
//   fetches      fetches a round, spread evenly over it (0: back to back)
//   in_flight    connects each flooding thread keeps under way; more than the server's listen
//                queue (1,024) keeps that queue full whenever the server accepts slower than the
//                flood comes

#include "results/local_file_server.h"
#include "results/qwil_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zorv;

namespace {

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// One fetch on a fresh connection; true with the whole body.
bool fetch(quint16 port, const QByteArray &request, qint64 bodySize)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(request);
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (!socket.waitForReadyRead(5000) && socket.state() == QAbstractSocket::ConnectedState)
            return false;
        data += socket.readAll();
    }
    data += socket.readAll();
    const qsizetype end = data.indexOf("\r\n\r\n");
    return data.startsWith("HTTP/1.1 200 ") && end >= 0 && data.size() - (end + 4) == bodySize;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.value(1, QStringLiteral("5")).toInt();
    const double seconds = args.value(2, QStringLiteral("3")).toDouble();
    const int threads = args.value(3, QStringLiteral("2")).toInt();
    const int cap = args.value(4, QString::number(LocalFileServer::Limits{}.maxConnections)).toInt();
    QString firstBytes = args.value(5);
    if (firstBytes == QLatin1String("-"))
        firstBytes.clear();
    const int spread = args.value(6, QStringLiteral("0")).toInt();
    const int inFlight = args.value(7, QStringLiteral("256")).toInt();
    const double triesPerSecond = args.value(8, QStringLiteral("0")).toDouble();
    if (rounds < 1 || seconds <= 0 || threads < 1 || cap < 1 || spread < 0 || inFlight < 1) {
        std::fprintf(stderr, "usage: bench_file_server_flood [rounds=5] [seconds=3] [flood_threads=2] [cap=64] "
                             "[first_bytes=] [fetches=0] [in_flight=256] [tries_a_second=0]\n");
        return 2;
    }
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    const qint64 bodySize = 64 * 1024;
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(QByteArray(bodySize, 'x')) != bodySize)
        return 1;
    file.close();

    std::vector<double> floodRates, acceptRates, fetchMs, roundMedians;
    int served = 0, fetches = 0, overASecond = 0;
    const QByteArray what = firstBytes.isEmpty() ? QByteArray("silent connections")
                                                 : "connections that each send \"" + firstBytes.toLatin1() + '"';
    std::printf("flood of %s from another process, %d thread(s) with %d connects under way each, %s, cap %d, "
                "%g s a round, %s\n",
                what.constData(), threads, inFlight,
                triesPerSecond > 0 ? qPrintable(QStringLiteral("%1 tries a second").arg(triesPerSecond)) : "unpaced", cap,
                seconds,
                spread > 0 ? qPrintable(QStringLiteral("%1 fetches a round").arg(spread)) : "fetches back to back");
    for (int round = 1; round <= rounds; ++round) {
        LocalFileServer server(QwilService::instance());
        LocalFileServer::Limits limits;
        limits.maxConnections = cap;
        server.setLimits(limits);
        server.setServedFiles({QStringLiteral("data.bin")});
        if (!server.startServer(dir.path(), nullptr, 0)) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        const quint16 port = server.port();
        const QByteArray request = "GET /" + server.token().toLatin1() + "/data.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
        QProcess flood;
        flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList floodArgs{QString::number(port), QString::number(seconds + 30), QString::number(4 * cap),
                              QString::number(inFlight), QString::number(threads)};
        floodArgs << firstBytes << QString::number(triesPerSecond);
        flood.start(QStringLiteral(ZORV_FLOOD_HELPER), floodArgs);
        if (!flood.waitForStarted(5000) || !flood.waitForReadyRead(10000) || flood.readLine().trimmed() != "flooding") {
            std::fprintf(stderr, "the flood did not start\n");
            return 1;
        }
        const qint64 acceptedBefore = server.acceptedCount();
        QElapsedTimer clock;
        clock.start();
        std::vector<double> times;
        int roundServed = 0, roundFetches = 0;
        const double gapMs = spread > 0 ? seconds * 1000 / spread : 0;
        while (spread > 0 ? roundFetches < spread : clock.elapsed() < seconds * 1000) {
            if (spread > 0)
                QThread::msleep(qMax<qint64>(0, qint64(gapMs * roundFetches + gapMs / 2) - clock.elapsed()));
            QElapsedTimer one;
            one.start();
            const bool ok = fetch(port, request, bodySize);
            ++roundFetches;
            if (ok) {
                ++roundServed;
                times.push_back(one.nsecsElapsed() / 1e6);
            }
            if (!ok || one.elapsed() > 1000)
                ++overASecond;
        }
        const double acceptRate = (server.acceptedCount() - acceptedBefore) * 1000.0 / clock.elapsed();
        flood.write("stop\n");
        flood.closeWriteChannel();
        flood.waitForFinished(10000);
        const QString summary = QString::fromLatin1(flood.readAllStandardOutput()).trimmed();
        const QRegularExpressionMatch figures =
            QRegularExpression(QStringLiteral("established (\\d+) failed (\\d+) ms (\\d+) rate (\\d+)")).match(summary);
        const double floodRate = figures.hasMatch() ? figures.captured(4).toDouble() : 0.0;
        floodRates.push_back(floodRate);
        acceptRates.push_back(acceptRate);
        fetchMs.insert(fetchMs.end(), times.begin(), times.end());
        served += roundServed;
        fetches += roundFetches;
        const Spread t = spreadOf(times);
        roundMedians.push_back(t.median);
        std::printf("round %d: flood %.0f connections/s (%s failed), server accepted %.0f/s; fetches served %d of %d, "
                    "ms min %.2f median %.2f max %.2f\n",
                    round, floodRate, qPrintable(figures.captured(2)), acceptRate, roundServed, roundFetches, t.min,
                    t.median, t.max);
        std::fflush(stdout);
    }
    const Spread flood = spreadOf(floodRates), accepted = spreadOf(acceptRates), times = spreadOf(fetchMs);
    std::printf("flood connections/s   min %.0f median %.0f max %.0f\n", flood.min, flood.median, flood.max);
    std::printf("server accepts/s      min %.0f median %.0f max %.0f\n", accepted.min, accepted.median, accepted.max);
    const Spread medians = spreadOf(roundMedians);
    std::printf("fetch ms              min %.2f median %.2f max %.2f\n", times.min, times.median, times.max);
    std::printf("round median fetch ms min %.2f median %.2f max %.2f\n", medians.min, medians.median, medians.max);
    std::printf("fetches served        %d of %d, %d over 1 s or not served\n", served, fetches, overASecond);
    return served == fetches ? 0 : 1;
}
