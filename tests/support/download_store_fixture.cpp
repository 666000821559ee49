/*
 * Runs the python download store as a child process over a temporary folder and waits until it has
 * written its port to a file. The constructor leaves either a port or an error text, so a test
 * asks isRunning() before it uses a URL, as the URLs are built from that port. Files added later
 * are written straight into the served folder on disk, without the process taking part.
 */
#include "download_store_fixture.h"

#include "test_profile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include "test_time.h"

namespace zorv::test {

DownloadStoreFixture::DownloadStoreFixture(bool withEnginePackage, const QProcessEnvironment &extraEnvironment)
{
    const QString script = sourceDir() + QStringLiteral("/tools/download_store/download_store.py");
    const QString portFile = _dir.filePath(QStringLiteral(".port"));
    const QString root = _dir.filePath(QStringLiteral("root"));
    // Port 0 asks for a free port, so the number has to come back through the port file.
    QStringList arguments{script, QStringLiteral("--root"), root, QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--port-file"), portFile};
    if (!withEnginePackage)
        arguments << QStringLiteral("--no-engine-package");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces, so an extra variable wins over the inherited one of the same name.
    for (const QString &key : extraEnvironment.keys())
        environment.insert(key, extraEnvironment.value(key));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStandardPaths::findExecutable(QStringLiteral("python3")), arguments);
    if (!_process.waitForStarted(zorv::test::scaled(10000))) {
        _error = QStringLiteral("python3 did not start: ") + _process.errorString();
        return;
    }
    const QDeadlineTimer deadline(zorv::test::scaled(20000));
    // An empty port file means another turn 20 ms later; a process that has exited ends the wait
    // before the deadline.
    while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
        const QByteArray text = readFile(portFile).trimmed();
        if (!text.isEmpty()) {
            _port = text.toInt();
            return;
        }
        QThread::msleep(20);
    }
    _error = QStringLiteral("the download store did not report its port");
}

DownloadStoreFixture::~DownloadStoreFixture()
{
    // The process must end while its folder still exists: _dir is declared before _process, so it
    // is removed last.
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(zorv::test::scaled(5000))) {
            _process.kill();
            _process.waitForFinished(zorv::test::scaled(5000));
        }
    }
}

QString DownloadStoreFixture::rootUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

QUrl DownloadStoreFixture::url(const QString &relativePath) const
{
    return QUrl(rootUrl() + QLatin1Char('/') + relativePath);
}

bool DownloadStoreFixture::put(const QString &relativePath, const QByteArray &bytes) const
{
    // "root" must stay the folder passed as --root in the constructor.
    return writeFile(QDir(_dir.filePath(QStringLiteral("root"))).filePath(relativePath), bytes);
}

QString DownloadStoreFixture::enginePackagePath(const QString &storeFolder)
{
    return storeFolder + QStringLiteral("/root/zorv_windows_install/DavaRezuvaEngine_1.2.0.3.zip");
}

} // namespace zorv::test
