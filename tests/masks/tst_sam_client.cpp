// The segmentation server's line client against an in-process pipe: request framing and ids, the
// handling of replies and events (malformed ones included), the close rules and the backend's
// reconnect.
#include "await_task.h"
#include "masks/sam_client.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTest>
#include <QTimer>

using namespace zorv;
using namespace zorv::test;
using namespace std::chrono_literals;

namespace {

// Both ends of the pipe: what the client wrote, and a way to answer.
struct Pipe {
    // Holds one entry per line the client wrote, in the order written. A line that doesn't parse
    // is kept as a null value, so the size still counts every line.
    QList<Json> sent;
    // Goes up once for each request sent and once for each received line that is a JSON object, a
    // plain log event included. Noise on the server's output leaves it alone.
    int activity = 0;
    // Highest request id answered so far. Only the reconnect test uses it, to find the next
    // request that still waits for a reply.
    int lastRequestIdAnswered = 0;
    std::shared_ptr<SamClient> client;

    // Both callbacks capture this, so a Pipe must stay where it was built and outlive whatever
    // still writes through its client. The tests keep it as a local declared before the backend,
    // which is therefore destroyed first.
    Pipe()
    {
        client = std::make_shared<SamClient>(
            [this](const QByteArray &line) {
                const auto parsed = parseJson(line);
                sent << (parsed ? *parsed : Json());
            },
            [this] { ++activity; });
    }
    // Hands the line over in a direct call, so what it does to a job can be checked on the very
    // next statement, without running the event loop.
    void answer(const Json &object) { client->onLine(QString::fromUtf8(dumpJson(object, -1))); }
    void answerLater(const Json &object)
    {
        // The zero timer fires only once the event loop runs, so the reply comes while the test is
        // already awaiting its task. With the client as context object, the timer is dropped if
        // the client is gone.
        QTimer::singleShot(0, client.get(), [this, object] { answer(object); });
    }
};

// Runs a task to its end and returns the message of the SamServerException it threw. A task that
// succeeds gives a fixed text instead of an empty string, so a failed comparison is readable. Any
// other exception passes through to the test.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const SamServerException &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

// The smallest request the tests need: two frames and one object, id 3, with a box on the frame at
// index 1. Optional parts such as points, start and scan stay unset, and the tests for absent keys
// depend on that.
SamPropagateRequest sampleRequest()
{
    SamPropagateRequest request;
    request.frames = {QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg")};
    request.outDir = QStringLiteral("/p/out");
    SamObjectPrompts object;
    object.id = 3;
    SamPrompt prompt;
    prompt.frame = 1;
    prompt.box = SamBox{1, 2, 30, 40};
    object.prompts << prompt;
    request.objects << object;
    request.cacheDir = QStringLiteral("/p/cache");
    return request;
}

// Runs the event loop until `job` has finished (at most 5 s).
SamJobResult waitForJob(const std::shared_ptr<SamJob> &job)
{
    return awaitTask(job->result());
}

} // namespace

// Each test builds its own Pipe, so request ids start at 1 again every time. The ids written into
// the answers are counted from the requests that test has sent; adding a request in the middle
// shifts all later ones.
class TestSamClient : public QObject
{
    Q_OBJECT

private slots:
    void requestsCarryIdsAndParametersInOrder();
    void propagateParametersFollowTheProtocol();
    void ignoredLinesChangeNothing();
    void readyChecksTheProtocol();
    void replyErrorsAndTimeouts();
    void doneBeforeTheReplyStillFinishesTheJob();
    void eventsForUnknownJobsAreIgnored();
    void malformedEventsFailTheirJob_data();
    void malformedEventsFailTheirJob();
    void exitFailsEverythingOnce();
    void backendReadsRepliesStrictly();
    void backendReconnectsAndSendsTheImageAgain();
};

void TestSamClient::requestsCarryIdsAndParametersInOrder()
{
    Pipe pipe;
    Json params = Json::object();
    params["path"] = "/x.png";
    params["extra"] = 2;
    auto first = pipe.client->call(QStringLiteral("set_image"), params);
    auto second = pipe.client->call(QStringLiteral("hello"), Json::object());
    // Both requests are out although neither task has been awaited: a call writes its line as soon
    // as it is made.
    QCOMPARE(pipe.sent.size(), 2);
    // Compared as text because the key order matters: id, then cmd, then the parameters as they
    // were inserted. Sorted keys would put cmd first and extra before path.
    QCOMPARE(QString::fromUtf8(dumpJson(pipe.sent[0], -1)),
             QStringLiteral(R"({"id":1,"cmd":"set_image","path":"/x.png","extra":2})"));
    QCOMPARE(pipe.sent[1]["id"].get<int>(), 2);
    QCOMPARE(pipe.activity, 2);  // every request re-arms the idle timer

    // Replies are matched by id, in whatever order they come.
    pipe.answerLater(Json{{"id", 2}, {"ok", true}, {"server", "s"}});
    pipe.answerLater(Json{{"id", 1}, {"ok", true}, {"width", 4}});
    // The tasks are awaited in the opposite order to the calls. The other reply may arrive during
    // this wait, and its task then keeps the result until it is awaited.
    QCOMPARE(awaitTask(std::move(second))["server"].get<std::string>(), std::string("s"));
    QCOMPARE(awaitTask(std::move(first))["width"].get<int>(), 4);
}

void TestSamClient::propagateParametersFollowTheProtocol()
{
    Pipe pipe;
    (void)pipe.client->call(QStringLiteral("hello"), Json::object());
    SamPropagateRequest request = sampleRequest();
    // These settings add hidden, points with labels, start and scan to the expected text. The keys
    // rects, wrap, dilate and keep appear there without being set here, since they are written
    // with their defaults.
    request.objects[0].hidden = true;
    request.objects[0].prompts[0].points = {QPointF(5, 6)};
    request.objects[0].prompts[0].labels = {0};
    request.start = 1;
    request.scan = SamScanRequest{QStringLiteral("chair"), QStringLiteral("/m"), 4, 5};
    // The hello above used id 1, so this request gets id 2. That shows the job's id comes from the
    // request and not from a job counter of its own, which would give 1.
    auto starting = pipe.client->propagate(request);
    QCOMPARE(pipe.sent.size(), 2);
    // The job takes the id of its request; no optional key appears unless it is set.
    QCOMPARE(QString::fromUtf8(dumpJson(pipe.sent[1], -1)),
             QStringLiteral(R"({"id":2,"cmd":"propagate","frames":["/p/a.jpg","/p/b.jpg"],"out_dir":"/p/out",)"
                            R"("objects":[{"id":3,"prompts":[{"frame":1,"points":[[5.0,6.0]],"labels":[0],)"
                            R"("box":[1.0,2.0,30.0,40.0]}],"hidden":true}],"rects":[],"wrap":false,"dilate":8,)"
                            R"("keep":false,"start":1,"cache_dir":"/p/cache",)"
                            R"("scan":{"text":"chair","model_dir":"/m","next_id":4,"every":5}})"));
    pipe.answerLater(Json{{"id", 2}, {"ok", true}});
    const auto job = awaitTask(std::move(starting));
    QCOMPARE(job->id(), 2);
    // An accepted propagate only starts the job. It goes on running until an event ends it or the
    // client fails.
    QVERIFY(pipe.client->hasRunningJob());

    const SamPropagateRequest plain = sampleRequest();
    const Json params = plain.toParams();
    QVERIFY(!params.contains("polygons"));
    QVERIFY(!params.contains("start"));
    QVERIFY(!params.contains("scan"));
    QVERIFY(!params.contains("compose"));
    QVERIFY(!params["objects"][0].contains("hidden"));
    QVERIFY(!params["objects"][0]["prompts"][0].contains("points"));
}

void TestSamClient::ignoredLinesChangeNothing()
{
    Pipe pipe;
    // Covers a blank line, text that isn't JSON, and valid JSON that isn't an object (a list and a
    // string).
    for (const QString &line : {QStringLiteral("   "), QStringLiteral("not json"), QStringLiteral("[1,2]"),
                                QStringLiteral("\"text\"")})
        pipe.client->onLine(line);
    QCOMPARE(pipe.activity, 0);
    QVERIFY(!pipe.client->isClosed());
    // Spaces around the object do no harm, and a log event counts as activity although it changes
    // no call or job.
    pipe.client->onLine(QStringLiteral("  {\"event\":\"log\",\"message\":\"hi\"}  "));
    QCOMPARE(pipe.activity, 1);
}

void TestSamClient::readyChecksTheProtocol()
{
    {
        Pipe pipe;
        // The event comes before anyone waits for it, so the client has to remember the outcome
        // and give it to the ready() call made afterwards.
        pipe.answer(Json{{"event", "ready"}, {"protocol", 3}});
        pipe.answer(Json{{"event", "ready"}, {"protocol", 4}});  // a later ready changes nothing
        QCOMPARE(failureOf(pipe.client->ready(1s)),
                 QStringLiteral("The mask engine is out of date (protocol 3, expected 4). Reinstall it."));
    }
    {
        Pipe pipe;
        pipe.answer(Json{{"event", "ready"}, {"protocol", 4}});
        QCOMPARE(awaitTask(pipe.client->ready(1s))["protocol"].get<int>(), 4);
    }
    {
        Pipe pipe;
        // No ready event is sent, so this case waits the full second. The limit passed in appears
        // in the message.
        QCOMPARE(failureOf(pipe.client->ready(1s)), QStringLiteral("ready timed out after 1s"));
    }
}

void TestSamClient::replyErrorsAndTimeouts()
{
    Pipe pipe;
    auto refused = pipe.client->call(QStringLiteral("load"), Json::object());
    pipe.answerLater(Json{{"id", 1}, {"ok", false}, {"error", "checkpoint not found"}});
    QCOMPARE(failureOf(std::move(refused)), QStringLiteral("checkpoint not found"));

    auto bare = pipe.client->call(QStringLiteral("load"), Json::object());
    // This reply has no error key either, so the message becomes the text of a JSON null.
    pipe.answerLater(Json{{"id", 2}, {"ok", "yes"}});  // only the JSON value true is success
    QCOMPARE(failureOf(std::move(bare)), QStringLiteral("null"));

    // Nothing answers request 3, so this takes a real second.
    QCOMPARE(failureOf(pipe.client->call(QStringLiteral("load"), Json::object(), 1s)),
             QStringLiteral("load timed out after 1s"));
    // A late reply to the timed-out call is ignored, and the client stays open.
    pipe.answer(Json{{"id", 3}, {"ok", true}});
    QVERIFY(!pipe.client->isClosed());

    // A timed-out propagate fails its job as well.
    auto starting = pipe.client->propagate(sampleRequest());
    // The job counts as running although no reply to its request has come. Events that overtake
    // the reply can therefore still find it.
    QTRY_VERIFY(pipe.client->hasRunningJob());
    // Closes the client with a reason of the caller's choice. The propagate call still waiting
    // throws that reason, and its job stops counting as running.
    pipe.client->fail(QStringLiteral("stopped"));
    QCOMPARE(failureOf(std::move(starting)), QStringLiteral("stopped"));
    QVERIFY(!pipe.client->hasRunningJob());
}

void TestSamClient::doneBeforeTheReplyStillFinishesTheJob()
{
    Pipe pipe;
    auto starting = pipe.client->propagate(sampleRequest());
    pipe.answer(Json{{"event", "progress"}, {"job", 1}, {"done", 1}, {"total", 2}});
    // Ends job 1 while the propagate call that created it is still waiting for its reply.
    pipe.answer(Json::parse(R"({"event":"done","job":1,"written":2,"empty_frames":1,"mean_coverage":0.25,)"
                            R"("seconds":1.5,"coverage":[0.5,null],"scan":{"objects":[{"id":9,"frame":1,)"
                            R"("box":[1,2,3,4],"score":0.5,"label":"chair","dropped":true}]}})"));
    // The late reply releases propagate(), which returns a job that is already finished.
    pipe.answerLater(Json{{"id", 1}, {"ok", true}});
    const auto job = awaitTask(std::move(starting));
    QVERIFY(job->isFinished());
    // The result was stored when the job ended, so asking for it afterwards still works.
    const SamJobResult result = waitForJob(job);
    QCOMPARE(result.status, SamJobStatus::Done);
    QCOMPARE(result.written, 2);
    QCOMPARE(result.emptyFrames, 1);
    QCOMPARE(result.meanCoverage, 0.25);
    QCOMPARE(result.seconds, 1.5);
    QCOMPARE(result.coverage.size(), 2);
    QCOMPARE(result.coverage[0], std::optional<double>(0.5));
    // A null keeps its place as an empty optional, so [0.5,null] gives two entries and the
    // positions stay in step with the list sent.
    QVERIFY(!result.coverage[1].has_value());
    QCOMPARE(result.scanned.size(), 1);
    QCOMPARE(result.scanned[0].id, 9);
    QCOMPARE(result.scanned[0].box, (SamBox{1, 2, 3, 4}));
    QCOMPARE(result.scanned[0].label, QStringLiteral("chair"));
    QVERIFY(result.scanned[0].dropped);
    QVERIFY(!pipe.client->hasRunningJob());
}

void TestSamClient::eventsForUnknownJobsAreIgnored()
{
    Pipe pipe;
    auto starting = pipe.client->propagate(sampleRequest());
    pipe.answerLater(Json{{"id", 1}, {"ok", true}});
    const auto job = awaitTask(std::move(starting));
    QList<SamProgress> seen;
    connect(job.get(), &SamJob::progress, this, [&seen](SamProgress p) { seen << p; });
    // Job 7 doesn't exist. Neither event may touch job 1, the only one running, not even the
    // failed one.
    pipe.answer(Json{{"event", "progress"}, {"job", 7}, {"done", 1}, {"total", 2}});
    pipe.answer(Json{{"event", "failed"}, {"job", 7}, {"error", "x"}});
    // Here the job is known but the event isn't; that is ignored too and doesn't count as
    // malformed.
    pipe.answer(Json{{"event", "whatever"}, {"job", 1}});
    QVERIFY(!job->isFinished());
    pipe.answer(Json{{"event", "progress"}, {"job", 1}, {"done", 1}, {"total", 2}});
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].done, 1);
    pipe.answer(Json{{"event", "cancelled"}, {"job", 1}});
    QCOMPARE(waitForJob(job).status, SamJobStatus::Cancelled);
    // Nothing reaches a finished job.
    pipe.answer(Json{{"event", "progress"}, {"job", 1}, {"done", 2}, {"total", 2}});
    QCOMPARE(seen.size(), 1);
}

// Each row is a raw event line and the exact reason expected. All name job 1, the id of the single
// request the test sends. The reason gives the event and the first key that couldn't be read.
void TestSamClient::malformedEventsFailTheirJob_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("reason");
    QTest::addRow("progress count as text")
        << R"({"event":"progress","job":1,"done":"1","total":2})" << R"(malformed progress event: "done" is not an integer)";
    // 2.5 is a valid JSON number, but counts must be integers and are not rounded.
    QTest::addRow("progress count as a fraction")
        << R"({"event":"progress","job":1,"done":1,"total":2.5})" << R"(malformed progress event: "total" is not an integer)";
    // A missing key is reported the same way as one of the wrong type.
    QTest::addRow("progress without total")
        << R"({"event":"progress","job":1,"done":1})" << R"(malformed progress event: "total" is not an integer)";
    QTest::addRow("done with a text count")
        << R"({"event":"done","job":1,"written":"2"})" << R"(malformed done event: "written" is not an integer)";
    // The list itself is fine here and one element is not, which gives a different reason from the
    // next row, where the value is no list at all.
    QTest::addRow("done with a text coverage")
        << R"({"event":"done","job":1,"coverage":[0.1,"x"]})" << R"(malformed done event: "coverage" is not a list of numbers or nulls)";
    QTest::addRow("done with coverage not a list")
        << R"({"event":"done","job":1,"coverage":0.1})" << R"(malformed done event: "coverage" is not a list)";
    QTest::addRow("done with scan not an object")
        << R"({"event":"done","job":1,"scan":[]})" << R"(malformed done event: "scan" is not an object)";
    // The reason names the key inside the scanned object, score, and not the objects list around
    // it.
    QTest::addRow("scanned object without score")
        << R"({"event":"added","job":1,"objects":[{"id":2,"frame":0,"box":[1,2,3,4],"label":"a"}]})"
        << R"(malformed added event: "score" is not a number)";
    QTest::addRow("scanned object with a short box")
        << R"({"event":"added","job":1,"objects":[{"id":2,"frame":0,"box":[1,2,3],"score":1}]})"
        << R"(malformed added event: "box" is not a list of four numbers)";
    QTest::addRow("added without objects")
        << R"({"event":"added","job":1})" << R"(malformed added event: "objects" is not a list)";
}

void TestSamClient::malformedEventsFailTheirJob()
{
    QFETCH(QString, event);
    QFETCH(QString, reason);
    Pipe pipe;
    auto starting = pipe.client->propagate(sampleRequest());
    pipe.answerLater(Json{{"id", 1}, {"ok", true}});
    const auto job = awaitTask(std::move(starting));
    // Passed on as raw text, since the line must reach the client just as the row spells it.
    pipe.client->onLine(event);
    QVERIFY2(job->isFinished(), "a malformed event must not leave the job waiting");
    const SamJobResult result = waitForJob(job);
    QCOMPARE(result.status, SamJobStatus::Failed);
    // A job that failed without an error would give an empty string here and so a plain mismatch.
    QCOMPARE(result.error.value_or(QString()), reason);
    QVERIFY(!pipe.client->hasRunningJob());
    QVERIFY(!pipe.client->isClosed());  // the client itself stays usable
}

void TestSamClient::exitFailsEverythingOnce()
{
    Pipe pipe;
    // Request 1 is never answered, so it is still pending when the server exits; request 2 below
    // becomes a running job. The exit has to fail both kinds.
    auto pending = pipe.client->call(QStringLiteral("load"), Json::object());
    auto starting = pipe.client->propagate(sampleRequest());
    pipe.answer(Json{{"id", 2}, {"ok", true}});
    const auto job = awaitTask(std::move(starting));
    int finishes = 0;
    connect(job.get(), &SamJob::finished, this, [&finishes] { ++finishes; });
    pipe.client->onExited(1);
    pipe.client->onOutputEnded();  // comes second: the first reason stays
    QCOMPARE(failureOf(std::move(pending)), QStringLiteral("The mask engine stopped (code 1)"));
    QCOMPARE(waitForJob(job).error.value_or(QString()), QStringLiteral("The mask engine stopped (code 1)"));
    QCOMPARE(finishes, 1);
    // Counted after the exit, so only a line written by the next call could change it.
    const int sentBefore = int(pipe.sent.size());
    QCOMPARE(failureOf(pipe.client->call(QStringLiteral("hello"), Json::object())),
             QStringLiteral("The mask engine stopped (code 1)"));
    QCOMPARE(pipe.sent.size(), sentBefore);  // nothing is sent to a closed client
}

void TestSamClient::backendReadsRepliesStrictly()
{
    Pipe pipe;
    // The empty restart function leaves the backend no way to reconnect. None is needed, as this
    // client stays open throughout.
    ClientSamBackend backend(pipe.client, {});
    // The backend refuses this by itself and sends nothing, which is why the setImage request
    // below still gets id 1.
    QCOMPARE(failureOf(backend.detect(QStringLiteral("/m"), QStringLiteral("cup"))),
             QStringLiteral("no image: set an image first"));

    auto setting = backend.setImage(QStringLiteral("/a.png"));
    // The width is the right number but sent as text, and it isn't converted.
    pipe.answerLater(Json{{"id", 1}, {"ok", true}, {"width", "640"}, {"height", 480}});
    QCOMPARE(failureOf(std::move(setting)), QStringLiteral(R"(malformed reply to set_image: "width" is not an integer)"));
    QVERIFY(!backend.currentImage().has_value());  // a failure leaves the image unchanged

    auto good = backend.setImage(QStringLiteral("/a.png"));
    pipe.answerLater(Json{{"id", 2}, {"ok", true}, {"width", 640}, {"height", 480}});
    QCOMPARE(awaitTask(std::move(good)), QSize(640, 480));
    QCOMPARE(backend.currentImage(), std::optional<QString>(QStringLiteral("/a.png")));

    SamPrompt prompt;
    prompt.points = {QPointF(1, 2)};
    prompt.labels = {1};
    auto predicting = backend.predict(4, QStringLiteral("/tmp/obj4.png"), prompt);
    // The prompt has no box, so no box key is written, while refine appears with its default.
    QCOMPARE(QString::fromUtf8(dumpJson(pipe.sent.last(), -1)),
             QStringLiteral(R"({"id":3,"cmd":"predict","obj_id":4,"points":[[1.0,2.0]],"labels":[1],)"
                            R"("preview":"/tmp/obj4.png","refine":false})"));
    pipe.answerLater(Json{{"id", 3}, {"ok", true}, {"score", 0.9}, {"coverage", 0.1}});
    const SamPrediction prediction = awaitTask(std::move(predicting));
    QCOMPARE(prediction.score, 0.9);
    // The reply holds no preview key; the path is the one given to predict().
    QCOMPARE(prediction.preview, QStringLiteral("/tmp/obj4.png"));

    auto detecting = backend.detect(QStringLiteral("/m"), QStringLiteral("cup"));
    pipe.answerLater(Json::parse(R"({"id":4,"ok":true,"boxes":[{"box":[1,2,3,4],"score":0.5,"label":"cup"}]})"));
    const QList<SamDetection> detections = awaitTask(std::move(detecting));
    QCOMPARE(detections.size(), 1);
    QCOMPARE(detections[0].label, QStringLiteral("cup"));

    // One bad score fails the whole call instead of dropping that one detection.
    auto badDetect = backend.detect(QStringLiteral("/m"), QStringLiteral("cup"));
    pipe.answerLater(Json::parse(R"({"id":5,"ok":true,"boxes":[{"box":[1,2,3,4],"score":"high","label":"cup"}]})"));
    QCOMPARE(failureOf(std::move(badDetect)), QStringLiteral(R"(malformed reply to detect: "score" is not a number)"));
}

void TestSamClient::backendReconnectsAndSendsTheImageAgain()
{
    Pipe first;
    // The second client counts its own ids from 1, so the image sent again is request 1 there and
    // the predict is request 2.
    Pipe second;
    int restarts = 0;
    ClientSamBackend backend(first.client, [&second, &restarts]() -> QCoro::Task<std::shared_ptr<SamClient>> {
        ++restarts;
        std::shared_ptr<SamClient> client = second.client;  // QCoro moves from what co_return names
        co_return client;
    });
    auto setting = backend.setImage(QStringLiteral("/a.png"));
    first.answerLater(Json{{"id", 1}, {"ok", true}, {"width", 2}, {"height", 2}});
    awaitTask(std::move(setting));

    first.client->onExited(-9);  // the server went away (idle stop, crash)
    // The reconnect sends the image first; the second server answers both requests in turn.
    QTimer answerer;
    // The replies can't be queued up front, because the predict is written only after the image
    // has been accepted. A timer therefore looks for an unanswered request every millisecond.
    connect(&answerer, &QTimer::timeout, this, [&second] {
        for (const Json &request : second.sent) {
            const int id = request["id"].get<int>();
            if (id > second.lastRequestIdAnswered) {
                // Recorded before answering, so the request already counts as handled if the
                // answer sets off more work at once.
                second.lastRequestIdAnswered = id;
                // One reply serves both requests: set_image reads width and height, predict reads
                // the score and coverage.
                second.answer(Json{{"id", id}, {"ok", true}, {"width", 2}, {"height", 2}, {"score", 1.0},
                                   {"coverage", 0.0}});
                // Leaves the loop after one reply. Answering can make the client append its next
                // request to the list being walked, which would invalidate the loop's iterators.
                return;
            }
        }
    });
    answerer.start(1);
    SamPrompt prompt;
    prompt.box = SamBox{0, 0, 1, 1};
    // The first client is closed by now, so this one call covers the restart, sending /a.png again
    // and the prediction itself.
    const SamPrediction prediction = awaitTask(backend.predict(1, QStringLiteral("/p.png"), prompt));
    QCOMPARE(prediction.score, 1.0);
    QCOMPARE(restarts, 1);
    QCOMPARE(second.sent.size(), 2);
    QCOMPARE(second.sent[0]["cmd"].get<std::string>(), std::string("set_image"));
    QCOMPARE(second.sent[0]["path"].get<std::string>(), std::string("/a.png"));
    QCOMPARE(second.sent[1]["cmd"].get<std::string>(), std::string("predict"));
    // A cancel goes only to the live server and never starts one.
    second.client->fail(QStringLiteral("stopped"));
    awaitTask(backend.cancel());
    QCOMPARE(restarts, 1);
}

// Runs the tests with an event loop but no GUI, which the timers and awaited tasks need. The moc
// include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSamClient)
#include "tst_sam_client.moc"
