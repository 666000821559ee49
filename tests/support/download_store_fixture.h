#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace zorv::test {

// The loopback download store of tools/download_store, started for one test on a free port of
// 127.0.0.1 and stopped with the fixture. Its folder starts with the engine package under
// "zorv_windows_install/" unless `withEnginePackage` is false; tests add files with put().
class DownloadStoreFixture
{
public:
    explicit DownloadStoreFixture(bool withEnginePackage = true,
                                  const QProcessEnvironment &extraEnvironment = {});
    ~DownloadStoreFixture();
    DownloadStoreFixture(const DownloadStoreFixture &) = delete;
    DownloadStoreFixture &operator=(const DownloadStoreFixture &) = delete;

    // False (with errorText()) when the store did not come up.
    [[nodiscard]] bool isRunning() const { return _port > 0; }
    [[nodiscard]] QString errorText() const { return _error; }
    // "http://127.0.0.1:<port>": the value of the studio's store root setting.
    [[nodiscard]] QString rootUrl() const;
    [[nodiscard]] QUrl url(const QString &relativePath) const;
    [[nodiscard]] QString folder() const { return _dir.path(); }
    // Places `bytes` at `relativePath` in the served folder.
    bool put(const QString &relativePath, const QByteArray &bytes) const;

    // The engine package as the store serves it, built from tools/engine.
    [[nodiscard]] static QString enginePackagePath(const QString &storeFolder);

private:
    QTemporaryDir _dir;
    QProcess _process;
    int _port = 0;
    QString _error;
};

} // namespace zorv::test
