/*
 * Drives the video frame extractor end to end: an address goes in through setAddress, extract() is
 * awaited, and the checks read status, errorText, frames and the folders on disk. Downloads are
 * answered by a small HTTP server living in the test process, so client and server share one event
 * loop and QCoro::waitFor has to spin it for either side to move on. The clip is encoded once in
 * initTestCase and handed to that server; the network manager and the command runner are shared
 * too, while tests build their own controller and temporary folders. Expected frame counts follow
 * from the clip's 3 seconds: 2 frames per second give 6, 1 per second gives 3.
 */
#include "core/platform_paths.h"
#include "system/command_service.h"
#include "test_profile.h"
#include "required_tools.h"
#include "video_fixture.h"
#include "workspace/video_frame_extractor_controller.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

// A web server on 127.0.0.1 (free port) with a few fixed answers: the clip as video/mp4, bytes that
// are no video, and 404 for anything else. Records the request lines.
class ClipServer : public QObject
{
public:
    explicit ClipServer(QByteArray clip) : _clip(std::move(clip))
    {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained until nextPendingConnection returns null.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                // The socket is otherwise a child of the server and would stay until the server
                // dies. deleteLater is used because the signal comes from the socket itself, which
                // must not be destroyed inside its own emission.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The path is joined straight behind the port number, so it has to begin with a slash.
    [[nodiscard]] QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }
    // One entry for each complete request, written as method, blank and path, such as "GET
    // /clip.mp4". The server is shared, so the list keeps growing across the tests.
    QStringList requests;

private:
    // Runs on each readyRead and answers once the blank line that ends the request headers has
    // arrived. Request bodies are not looked at.
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in several pieces. The earlier ones are kept in a dynamic property
        // on the socket, so two connections open at once never mix their bytes.
        QByteArray request = socket->property("buffer").toByteArray() + socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            socket->setProperty("buffer", request);
            return;
        }
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        // value() gives an empty array when a part is missing, so a malformed request line falls
        // through to the 404 instead of reading past the list.
        const QByteArray method = line.value(0);
        const QByteArray path = line.value(1);
        requests << QString::fromUtf8(method + ' ' + path);
        QByteArray status = "404 Not Found";
        QByteArray type = "text/plain";
        QByteArray body = "nothing here";
        if (path == "/clip.mp4") {
            status = "200 OK";
            type = "video/mp4";
            body = _clip;
        } else if (path == "/junk.mp4") {
            status = "200 OK";
            type = "video/mp4";
            body = QByteArray(4096, 'z');
        }
        QByteArray response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        // A HEAD answer carries the headers a GET would get, including the Content-Length of the
        // body, but leaves the body out.
        if (method != "HEAD")
            response += body;
        socket->write(response);
        // This closes only after the pending bytes are written, so the response is not cut short.
        // The resulting disconnected signal then disposes of the socket.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QByteArray _clip;
};

// Plain files ending in .jpg, sorted by name; a folder that does not exist gives an empty list.
QStringList jpegsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

} // namespace

// The stand-alone frame extractor with the real ffmpeg and yt-dlp, against a server on loopback.
class TstFrameExtractor : public QObject
{
    Q_OBJECT

    TestProfile _profile;
    QByteArray _clip;  // 3 s at 10 frames per second
    // A pointer because the server can be built only once the clip's bytes exist, in initTestCase.
    std::unique_ptr<ClipServer> _server;
    QNetworkAccessManager _network;
    CommandService _commands;  // the real runner: ffmpeg and yt-dlp are the real programs

    // Base options for a run that writes its frames to out. The download folder made here is the
    // same for every caller, so tests that check for leftovers put a temporary folder of their own
    // in its place.
    FrameExtractorOptions options(const QString &out)
    {
        FrameExtractorOptions o;
        o.network = &_network;
        o.defaultOutputFolder = out;
        o.downloadFolder = _profile.path(QStringLiteral("downloads"));
        QDir().mkpath(o.downloadFolder);
        return o;
    }

private slots:
    // A failure here makes Qt Test skip the test functions, which could not work without the clip
    // and the server.
    void initTestCase()
    {
        const QString clip = _profile.path(QStringLiteral("clip.mp4"));
        QVERIFY(makeTestVideo(clip));
        _clip = readFile(clip);
        _server = std::make_unique<ClipServer>(_clip);
    }

    void refusedAddressesRunNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        // The one row without the error prefix: a blank address is answered with a prompt to enter
        // one, not with an error.
        QTest::addRow("blanks only") << "   " << "URL을 입력해주세요";
        // Each malformed address says what is wrong with it.
        const QString prefix = QStringLiteral("오류 발생: ");
        const QString httpOnly = QStringLiteral("http 또는 https 주소만 받을 수 있습니다.");
        const QString spaces = prefix + QStringLiteral("주소에 공백이 있습니다. 공백을 지우거나 %20으로 바꿔 주세요.");
        const QString noScheme = prefix + QStringLiteral("주소가 http:// 또는 https://로 시작하지 않습니다.");
        const QString noHost = prefix + QStringLiteral("주소에 호스트 이름이 없습니다.");
        QTest::addRow("ftp") << "ftp://127.0.0.1/clip.mp4" << prefix + QStringLiteral("지원하지 않는 주소 형식입니다 (ftp). ") + httpOnly;
        QTest::addRow("a local file") << "file:///etc/hostname" << prefix + QStringLiteral("지원하지 않는 주소 형식입니다 (file). ") + httpOnly;
        QTest::addRow("a script") << "javascript:alert(1)" << prefix + QStringLiteral("지원하지 않는 주소 형식입니다 (javascript). ") + httpOnly;
        // This text has a blank and also lacks a scheme. The row pins down which message wins: the
        // one about blanks.
        QTest::addRow("an option, not an address") << "--exec touch /tmp/x" << spaces;
        QTest::addRow("an option without blanks") << "-o/tmp/x" << noScheme;
        QTest::addRow("a space inside") << "http://127.0.0.1/my clip.mp4" << spaces;
        QTest::addRow("a tab inside") << "http://127.0.0.1/\tclip.mp4" << spaces;
        QTest::addRow("no scheme") << "www.example.com/clip.mp4" << noScheme;
        // By URL grammar "localhost" would be the scheme here. The expected message is still the
        // one for a missing scheme, not the one for an unsupported scheme as in the ftp row.
        QTest::addRow("no scheme, with a port") << "localhost:8080/clip.mp4" << noScheme;
        QTest::addRow("one slash") << "http:/127.0.0.1/clip.mp4" << noScheme;
        QTest::addRow("scheme only") << "https://" << noHost;
        QTest::addRow("no host before the path") << "http:///clip.mp4" << noHost;
        QTest::addRow("user but no host") << "http://user@/clip.mp4" << noHost;
        // Ports end at 65535. The message quotes the port as it was typed.
        QTest::addRow("port out of range") << "http://127.0.0.1:70000/clip.mp4" << prefix + QStringLiteral("주소의 포트 번호가 올바르지 않습니다: 70000");
        QTest::addRow("port not a number") << "http://127.0.0.1:http/clip.mp4" << prefix + QStringLiteral("주소의 포트 번호가 올바르지 않습니다: http");
        QTest::addRow("empty port") << "http://127.0.0.1:/clip.mp4" << prefix + QStringLiteral("주소의 포트 번호가 비어 있습니다.");
        QTest::addRow("bad host") << "http://ex<am>ple.com/clip.mp4" << prefix + QStringLiteral("주소의 호스트 이름이 올바르지 않습니다: ex<am>ple.com");
        QTest::addRow("unclosed IPv6 host") << "http://[::1/clip.mp4" << prefix + QStringLiteral("주소의 호스트 이름이 올바르지 않습니다: [::1");
        QTest::addRow("broken percent escape") << "http://127.0.0.1/clip%zz.mp4" << prefix + QStringLiteral("주소에 쓸 수 없는 문자나 잘못된 % 표기가 있습니다.");
    }

    void refusedAddressesRunNothing()
    {
        QFETCH(QString, address);
        QFETCH(QString, status);
        QTemporaryDir out;
        QTemporaryDir fetched;
        FrameExtractorOptions o = options(out.path());
        o.downloadFolder = fetched.path();
        // Loopback counts as a yt-dlp host here, so the rows with that host show that an address
        // is refused before yt-dlp would get it, not just before a direct download.
        o.ytDlpHosts = {QStringLiteral("127.0.0.1")};
        VideoFrameExtractorController page(_commands, o);
        page.setAddress(address);
        QCoro::waitFor(page.extract());
        QCOMPARE(page.status(), status);
        QVERIFY(!page.running());
        // The failed run's outcome says the same as the page; a blank address starts no run.
        QCOMPARE(page.errorText(), address.trimmed().isEmpty() ? QString() : status);
        QVERIFY(page.frames().isEmpty());
        // Both folders were fresh, so anything in them would come from a download or an extraction
        // that should not have started.
        QVERIFY(QDir(out.path()).isEmpty());
        QVERIFY(QDir(o.downloadFolder).isEmpty());
    }

    void aDirectAddressIsFetchedAndItsFramesExtracted()
    {
        QTemporaryDir out;
        // What the folder already holds stays, and only this run's frames are shown.
        QVERIFY(writeFile(out.filePath(QStringLiteral("keep.jpg")), "old"));
        QVERIFY(QDir().mkpath(out.filePath(QStringLiteral("sub"))));
        VideoFrameExtractorController page(_commands, options(out.path()));
        page.setAddress(_server->url(QStringLiteral("/clip.mp4")));
        page.setFrameRate(2.0);
        page.setQuality(5);
        // Made before extract() so that the signal of this run is caught; the count of 1 below
        // shows that a run reports its end exactly once.
        QSignalSpy finished(&page, &JobState::finished);
        QCoro::waitFor(page.extract());
        // 3 s of video at 2 frames per second. The existing keep.jpg is not counted among them.
        QCOMPARE(page.frames().size(), 6);
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<JobOutcome>().ok);
        QVERIFY(page.errorText().isEmpty());
        QVERIFY(page.status().startsWith(QStringLiteral("6개의 프레임을 추출했습니다. (FPS: 2.0, 품질: 5)\n저장 위치: ")));
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("keep.jpg"))));
        QVERIFY(QDir(out.filePath(QStringLiteral("sub"))).exists());
        const QStringList firstRun = page.frames();

        // A second run into the same folder adds its own frames beside the first run's.
        QTest::qWait(5);
        page.setLimitFrames(true);
        // Without the cap this run would yield 6 frames again, since the rate is still 2.0.
        page.setMaxFrames(2);
        QCoro::waitFor(page.extract());
        QCOMPARE(page.frames().size(), 2);
        for (const QString &frame : firstRun)
            QVERIFY(QFile::exists(frame));
        // keep.jpg, the 6 frames of the first run and the 2 of the capped second run. A smaller
        // total would mean that one run overwrote files of another.
        QCOMPARE(jpegsIn(out.path()).size(), 1 + 6 + 2);
    }

    // A folder whose name ffmpeg could read as a pattern gets the frames itself.
    void aPercentInTheOutputFolderIsLiteral()
    {
        QTemporaryDir dir;
        // ffmpeg's image output expands %d in its file name to a frame number. Left as it is, the
        // folder part of the path would be expanded too, and the frames would go to some other
        // folder.
        const QString out = dir.filePath(QStringLiteral("shots %d"));
        VideoFrameExtractorController page(_commands, options(out));
        page.setAddress(_server->url(QStringLiteral("/clip.mp4")));
        page.setFrameRate(1.0);
        QCoro::waitFor(page.extract());
        QCOMPARE(page.frames().size(), 3);
        QCOMPARE(jpegsIn(out).size(), 3);
        QVERIFY(page.status().endsWith(QStringLiteral("저장 위치: ") + out));
        // The parent holds this one entry, so no second folder with an expanded name was made
        // beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("shots %d")});
    }

    // Both failures use the same download folder, which is checked once after the two blocks; each
    // block destroys its controller before that check.
    void failedFetchesLeaveNothingBehind()
    {
        QTemporaryDir out;
        QTemporaryDir fetched;
        FrameExtractorOptions o = options(out.path());
        o.downloadFolder = fetched.path();
        const QString downloads = o.downloadFolder;
        // A 404.
        {
            VideoFrameExtractorController page(_commands, o);
            page.setAddress(_server->url(QStringLiteral("/missing.mp4")));
            QCoro::waitFor(page.extract());
            QCOMPARE(page.status(), QStringLiteral("오류 발생: 다운로드 실패: 404 - Not Found"));
        }
        // A body above the size limit is cut off and thrown away.
        {
            // Tightens the options for the second controller only; the first one is gone by now.
            // The clip has to be larger than 1000 bytes for the limit to take effect.
            o.maxDownloadBytes = 1000;
            VideoFrameExtractorController page(_commands, o);
            page.setAddress(_server->url(QStringLiteral("/clip.mp4")));
            QCoro::waitFor(page.extract());
            QCOMPARE(page.status(), QStringLiteral("오류 발생: 다운로드 실패: 영상이 1000 바이트 제한을 넘습니다"));
        }
        QVERIFY2(QDir(downloads).isEmpty(), qPrintable(QDir(downloads).entryList(QDir::Files).join(u' ')));
        QVERIFY(QDir(out.path()).isEmpty());
    }

    void aFailingFfmpegIsShownAndLeavesNoFrames()
    {
        QTemporaryDir out;
        VideoFrameExtractorController page(_commands, options(out.path()));
        // The server answers this path with status 200 and type video/mp4, so the download itself
        // succeeds and the failure comes from ffmpeg reading 4096 bytes of "z".
        page.setAddress(_server->url(QStringLiteral("/junk.mp4")));
        QCoro::waitFor(page.extract());
        QVERIFY2(page.status().startsWith(QStringLiteral("FFmpeg 명령 실행 실패: ")), qPrintable(page.status()));
        QVERIFY(!page.running());
        QCOMPARE(page.errorText(), page.status());
        QVERIFY(page.frames().isEmpty());
        QVERIFY(jpegsIn(out.path()).isEmpty());
    }

    void ytDlpFetchesThroughItsGenericExtractor()
    {
        ZORV_REQUIRE_TOOLS("yt-dlp");
        QTemporaryDir out;
        QTemporaryDir fetched;
        FrameExtractorOptions o = options(out.path());
        o.downloadFolder = fetched.path();
        // The same address that another test fetches directly goes to yt-dlp here, because its
        // host is now in the list.
        o.ytDlpHosts = {QStringLiteral("127.0.0.1")};
        VideoFrameExtractorController page(_commands, o);
        page.setAddress(_server->url(QStringLiteral("/clip.mp4")));
        page.setFrameRate(1.0);
        QCoro::waitFor(page.extract());
        // QVERIFY2 instead of QCOMPARE, so that a failure prints the page's status with the
        // reason.
        QVERIFY2(page.frames().size() == 3, qPrintable(page.status()));
        // The file name tells which way the video was fetched, and the single match shows that the
        // download is still there after a successful run.
        const QStringList downloads = QDir(o.downloadFolder).entryList({QStringLiteral("youtube_video_*.mp4")}, QDir::Files);
        QCOMPARE(downloads.size(), 1);
        QVERIFY(std::any_of(_server->requests.cbegin(), _server->requests.cend(),
                            [](const QString &r) { return r == u"GET /clip.mp4"; }));
    }

    void commandLines()
    {
        const QUrl url(QStringLiteral("https://youtu.be/abc"));
        QVERIFY(VideoFrameExtractorController::isYtDlpHost(url, FrameExtractorOptions().ytDlpHosts));
        QVERIFY(VideoFrameExtractorController::isYtDlpHost(QUrl(QStringLiteral("https://www.youtube.com/watch?v=1")),
                                                           FrameExtractorOptions().ytDlpHosts));
        // The name ends in "youtube.com" as plain text but is a different domain, so a match has
        // to begin at a dot or cover the whole host.
        QVERIFY(!VideoFrameExtractorController::isYtDlpHost(QUrl(QStringLiteral("https://notyoutube.com/x")),
                                                            FrameExtractorOptions().ytDlpHosts));
        const QStringList args = VideoFrameExtractorController::ytDlpArguments(url, QStringLiteral("/t/v.mp4"), 10);
        // "--" ends the options, so whatever follows is read as an address even if it begins with
        // a dash. It must stay right before the address, at the end.
        QCOMPARE(args.mid(args.size() - 2), (QStringList{QStringLiteral("--"), QStringLiteral("https://youtu.be/abc")}));

        VideoFrameExtractorController page(_commands);
        page.setLimitFrames(true);
        // Checks the defaults as well: rate 2.0, quality 2 and a cap of 50 frames, where -frames:v
        // is there because the limit was switched on. The output pattern comes last, after the
        // options that apply to it.
        QCOMPARE(page.ffmpegArguments(QStringLiteral("v.mp4"), QStringLiteral("o/frame_1_%05d.jpg")),
                 (QStringList{"-i", "v.mp4", "-vf", "fps=2.0", "-q:v", "2", "-y", "-frames:v", "50", "o/frame_1_%05d.jpg"}));
    }
};

// Nothing here draws, so a core application without a GUI is enough. The moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstFrameExtractor)
#include "tst_frame_extractor.moc"
