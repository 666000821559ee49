// Figures of the results side, printed for a person to read:
//  1. the viewer's file server: throughput of 8 MiB byte ranges over a 500 MB file, one client and
//     four clients at once, beside plain static servers on the same file (nginx when installed,
//     and Python's http.server, which has no ranges and so is measured on whole-file reads);
//  2. the PLY header read on a 1 GB result: bytes the process read (from /proc/self/io) and time.
// Usage: bench_results [--size-mb N] [--ply-gb N] [--keep]   (files go to $TMPDIR)

#include "results/local_file_server.h"
#include "results/ply_header_info.h"
#include "results/qwil_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zorv;

namespace {

constexpr qint64 kRange = 8 * 1024 * 1024;

qint64 ioCounter(const char *name)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return -1;
}

bool writeBigFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 9));
    for (qint64 done = 0; done < bytes;) {
        const qint64 n = qMin<qint64>(block.size(), bytes - done);
        if (file.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Reads [offset, offset + count) in ranges of kRange over one keep-alive connection (or, when
// `ranged` is false, the whole file in one GET). Answers the body bytes received, -1 on error.
qint64 readRanges(quint16 port, const QByteArray &target, qint64 offset, qint64 count, bool ranged)
{
    QTcpSocket socket;
    socket.setReadBufferSize(0);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return -1;
    qint64 received = 0;
    for (qint64 at = offset; at < offset + count;) {
        const qint64 end = ranged ? qMin(at + kRange, offset + count) - 1 : offset + count - 1;
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        if (ranged)
            request += "Range: bytes=" + QByteArray::number(at) + '-' + QByteArray::number(end) + "\r\n";
        request += "\r\n";
        socket.write(request);
        QByteArray head;
        qint64 length = -1;
        qint64 body = 0;
        while (length < 0 || body < length) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000))
                return -1;
            if (length < 0) {
                head += socket.readAll();
                const qsizetype split = head.indexOf("\r\n\r\n");
                if (split < 0)
                    continue;
                const qsizetype at2 = head.toLower().indexOf("content-length:");
                length = head.mid(at2 + 15, head.indexOf('\r', at2) - at2 - 15).trimmed().toLongLong();
                body = head.size() - split - 4;
            } else {
                body += socket.skip(socket.bytesAvailable());
            }
        }
        received += body;
        at = end + 1;
    }
    return received;
}

struct Figure {
    double oneClient = 0;   // MB/s
    double fourClients = 0; // MB/s, all together
};

Figure measure(quint16 port, const QByteArray &target, qint64 size, bool ranged)
{
    Figure figure;
    QElapsedTimer timer;
    timer.start();
    const qint64 got = readRanges(port, target, 0, size, ranged);
    figure.oneClient = got > 0 ? got / 1e6 / (timer.nsecsElapsed() / 1e9) : -1;
    std::vector<std::thread> clients;
    std::atomic<qint64> total{0};
    const qint64 quarter = size / 4;
    timer.restart();
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            const qint64 n = readRanges(port, target, ranged ? c * quarter : 0, ranged ? quarter : size, ranged);
            total += n > 0 ? n : 0;
        });
    for (std::thread &t : clients)
        t.join();
    figure.fourClients = total / 1e6 / (timer.nsecsElapsed() / 1e9);
    return figure;
}

void print(const char *name, const Figure &f, const char *note = "")
{
    std::printf("  %-34s %9.0f MB/s %12.0f MB/s  %s\n", name, f.oneClient, f.fourClients, note);
}

bool waitForPort(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 sizeMb = args.contains(QStringLiteral("--size-mb")) ? args.value(args.indexOf(QStringLiteral("--size-mb")) + 1).toLongLong() : 500;
    const qint64 plyGb = args.contains(QStringLiteral("--ply-gb")) ? args.value(args.indexOf(QStringLiteral("--ply-gb")) + 1).toLongLong() : 1;
    QTemporaryDir dir;
    dir.setAutoRemove(!args.contains(QStringLiteral("--keep")));
    const qint64 size = sizeMb * 1000 * 1000;
    const QString file = dir.filePath(QStringLiteral("result.ply"));
    if (!writeBigFile(file, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    // Warm the page cache so every server reads from memory.
    {
        QFile warm(file);
        warm.open(QIODevice::ReadOnly);
        while (!warm.read(16 * 1024 * 1024).isEmpty()) {}
    }

    std::printf("File server: %lld MB file, 8 MiB ranges, loopback\n", sizeMb);
    std::printf("  %-34s %14s %17s\n", "server", "1 client", "4 clients");

    // The studio's server as the viewer page gets it: made on this thread, serving on its own, so
    // this thread blocking in the client below holds nothing back.
    auto *server = new LocalFileServer(QwilService::instance());
    const quint16 port = server->startServer(dir.path(), nullptr, 0).value_or(0);
    const QByteArray ours = server->serveFile(file).path(QUrl::FullyEncoded).toLatin1();
    const Figure studio = measure(port, ours, size, true);
    print("studio (LocalFileServer)", studio);

    const QString nginx = QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")) ? QStringLiteral("/usr/sbin/nginx") : QString();
    if (!nginx.isEmpty()) {
        const quint16 nginxPort = freePort();
        const QString conf = dir.filePath(QStringLiteral("nginx.conf"));
        QFile out(conf);
        out.open(QIODevice::WriteOnly);
        // "user root": the benchmark's folder is private to the user that runs it.
        out.write(QStringLiteral("user root; worker_processes 1; daemon off; pid %1/nginx.pid; error_log %1/nginx_error.log;\n"
                                 "events { worker_connections 64; }\n"
                                 "http { access_log off; sendfile on; tcp_nopush on; client_body_temp_path %1/tmp;"
                                 " proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp; uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;"
                                 " server { listen 127.0.0.1:%2; root %1; } }\n")
                      .arg(dir.path())
                      .arg(nginxPort)
                      .toUtf8());
        out.close();
        QProcess process;
        process.start(nginx, {QStringLiteral("-c"), conf, QStringLiteral("-p"), dir.path()});
        if (waitForPort(nginxPort)) {
            const Figure f = measure(nginxPort, "/result.ply", size, true);
            print("nginx (Debian, 1 worker, sendfile)", f);
            std::printf("  studio / nginx: %.2f (1 client), %.2f (4 clients)\n", studio.oneClient / f.oneClient,
                        studio.fourClients / f.fourClients);
        } else {
            std::printf("  nginx did not start\n");
        }
        process.terminate();
        process.waitForFinished(5000);
    } else {
        std::printf("  nginx: not installed (apt-get install nginx-light to compare)\n");
    }

    const quint16 pyPort = freePort();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                                                      QStringLiteral("127.0.0.1"), QString::number(pyPort),
                                                      QStringLiteral("--directory"), dir.path()});
    if (waitForPort(pyPort)) {
        const Figure f = measure(pyPort, "/result.ply", size, false);
        print("python3 -m http.server", f, "(no ranges: whole-file GETs)");
        const Figure s = measure(port, ours, size, false);
        print("studio, whole-file GETs", s);
    }
    python.terminate();
    python.waitForFinished(5000);

    delete server;
    QFile::remove(file);

    // PLY header of a 1 GB result: a header, then a body that is never read.
    const QString ply = dir.filePath(QStringLiteral("big_result.ply"));
    {
        QFile out(ply);
        out.open(QIODevice::WriteOnly);
        QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex 17000000\n";
        for (const char *p : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"})
            header += QByteArray("property float ") + p + '\n';
        for (int i = 0; i < 45; ++i)
            header += "property float f_rest_" + QByteArray::number(i) + '\n';
        header += "end_header\n";
        out.write(header);
        out.resize(plyGb * 1000 * 1000 * 1000);  // the body: a sparse extent, as large as asked
    }
    constexpr int rounds = 200;
    const qint64 before = ioCounter("rchar");
    QElapsedTimer timer;
    timer.start();
    std::optional<PlyHeaderInfo> info;
    for (int i = 0; i < rounds; ++i)
        info = PlyHeaderInfo::read(ply);
    const double perRead = timer.nsecsElapsed() / 1e3 / rounds;
    const qint64 read = (ioCounter("rchar") - before) / rounds;
    std::printf("\nPLY header of a %lld GB file: %lld vertices, SH degree %d\n", plyGb,
                info ? info->vertexCount : -1LL, info && info->shDegree ? *info->shDegree : -1);
    std::printf("  bytes read per call: %lld (limit 65536)\n  time per call: %.1f us (mean of %d, warm cache)\n", read,
                perRead, rounds);
    return 0;
}
