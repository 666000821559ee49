/*
 * Tests the core helpers: the service container, JSON parsing and writing, atomic and chained file
 * writes, path and name checks, and the background pool. The file tests work on real files in a
 * temporary folder of their own, and those that depend on modes, flock or link texts run their
 * body on Linux alone. A method ending in _data fills a table whose rows are fetched by column
 * name in the method it is named after, so a column has to be renamed in both. What the tests do
 * share is the process, with its umask, its thread pools and its threads' nice values, so code
 * that changes one of these has to put it back.
 */
#include "test_profile.h"
#include "test_time.h"

#include "core/background_work.h"
#include "core/file_util.h"
#include "core/json.h"
#include "core/json_index.h"
#include "core/platform_paths.h"
#include "core/service_container.h"
#include "core/staged_file.h"
#include "core/visible_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace zorv;
using namespace Qt::StringLiterals;

namespace {

// The calling thread's own nice value on Linux; elsewhere 10 for a thread at low priority.
int ownNiceness()
{
#ifdef Q_OS_LINUX
    // Linux keeps a nice value per thread, and the process id would name the main thread. The
    // thread id makes this report whichever thread calls it, which the pool tests rely on.
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
#else
    return QThread::currentThread()->priority() == QThread::LowPriority ? 10 : 0;
#endif
}

// Records its own destruction so the container's ownership rules can be observed.
struct Tracked {
    // The log is borrowed and written to in the destructor, so it must outlive the object. The
    // tests declare it before the container and before any pointer that holds a Tracked.
    Tracked(std::vector<QString> *log, QString name)
        : log(log)
        , name(std::move(name))
    {
    }
    ~Tracked() { log->push_back(name); }
    std::vector<QString> *log;
    QString name;
};
// First and Second add nothing but a type of their own: the container finds a service by its type,
// so two are needed to hold two services at once.
struct First : Tracked {
    using Tracked::Tracked;
};
struct Second : Tracked {
    using Tracked::Tracked;
};

} // namespace

// Holds no fields, and no init or cleanup runs between the tests, so each one builds what it needs
// and leaves the process as it found it.
class TstUtil : public QObject
{
    Q_OBJECT

private slots:
    void containerOwnsAndDestroysNewestFirst()
    {
        std::vector<QString> log;
        {
            // The inner scope ends the container's life before the log is read; the destructors
            // have written their names by then.
            ServiceContainer services;
            services.emplace<First>(&log, QStringLiteral("first"));
            services.emplace<Second>(&log, QStringLiteral("second"));
            QCOMPARE(services.find<First>()->name, QStringLiteral("first"));
            QVERIFY(services.contains<Second>());
        }
        // Newest first lets a service still use an older one it was built on while it is being
        // destroyed.
        QCOMPARE(log, (std::vector<QString>{QStringLiteral("second"), QStringLiteral("first")}));
    }

    void containerReplaceAndRemove()
    {
        std::vector<QString> log;
        ServiceContainer services;
        services.emplace<First>(&log, QStringLiteral("a"));
        services.emplace<First>(&log, QStringLiteral("b"));  // replaces and deletes "a"
        QCOMPARE(log, (std::vector<QString>{QStringLiteral("a")}));
        QCOMPARE(services.find<First>()->name, QStringLiteral("b"));
        services.remove<First>();
        QVERIFY(!services.find<First>());
        services.remove<First>();  // removing twice is harmless
        // The two entries are "a", from the replacement, and "b", from the first remove. The
        // second remove found nothing and added nothing.
        QCOMPARE(log.size(), std::size_t(2));
    }

    void containerNeverDeletesUnowned()
    {
        std::vector<QString> log;
        // Lives on the stack, so a delete by the container would be an error in itself, not just
        // an unwanted log entry.
        First outside(&log, QStringLiteral("outside"));
        {
            ServiceContainer services;
            services.putUnowned<First>(&outside);
            QCOMPARE(services.find<First>(), &outside);
        }
        // Read while the object still exists but the container is gone, so an entry here could
        // only come from the container.
        QVERIFY(log.empty());
    }

    void containerReleaseHandsOverWithoutDeleting()
    {
        std::vector<QString> log;
        // Declared after the log and outside the container's scope: it keeps the released service
        // past the container, and is destroyed before the log it writes to.
        std::unique_ptr<First> released;
        {
            ServiceContainer services;
            services.emplace<First>(&log, QStringLiteral("kept"));
            services.emplace<Second>(&log, QStringLiteral("second"));
            // release() gives back a raw pointer and the duty to delete it, so it goes straight
            // into a unique_ptr.
            released.reset(services.release<First>());
            QVERIFY(released);
            QVERIFY(!services.contains<First>());
            QVERIFY(!services.release<First>());
            services.emplace<First>(&log, QStringLiteral("new"));  // the released one is not replaced
        }
        // "new" was added after "second" and so goes first. "kept" must not appear: the container
        // gave it up and the unique_ptr still holds it.
        QCOMPARE(log, (std::vector<QString>{QStringLiteral("new"), QStringLiteral("second")}));
        QCOMPARE(released->name, QStringLiteral("kept"));
    }

    void canonicalJson_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        // Keys are shuffled at three depths, one of them an object inside an array, so sorting the
        // outermost object alone would not pass.
        QTest::addRow("key order does not matter") << QByteArray(R"({"b":1,"a":{"y":2,"x":[3,{"q":1,"p":2}]}})")
                                                   << QByteArray(R"({"a":{"x":[3,{"p":2,"q":1}],"y":2},"b":1})") << true;
        QTest::addRow("array order matters") << QByteArray("[1,2]") << QByteArray("[2,1]") << false;
        // 300 and 300.0 have the same value but are stored as different number types, and the
        // canonical text must keep them apart.
        QTest::addRow("integer and real differ") << QByteArray(R"({"a":300})") << QByteArray(R"({"a":300.0})") << false;
        // 0.1 and 1e-1 parse to the same double, so the canonical text depends on the value and
        // not on how it was typed.
        QTest::addRow("shortest reals") << QByteArray(R"({"a":0.1})") << QByteArray(R"({"a":1e-1})") << true;
    }

    void canonicalJson()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        const auto ja = parseJson(a);
        const auto jb = parseJson(b);
        QVERIFY(ja && jb);
        // The zorv:: is needed because this slot has the same name and would hide the function
        // inside the class.
        QCOMPARE(zorv::canonicalJson(*ja) == zorv::canonicalJson(*jb), equal);
    }

    void jsonKeepsOrderAndRealsOnRoundTrip()
    {
        const QByteArray text = R"({"zeta":300.0,"alpha":1,"mid":"é"})";
        const auto json = parseJson(text);
        QVERIFY(json);
        // An indent of -1 writes everything on one line without blanks, so the output can be
        // compared byte for byte with the input. The 300.0 has to keep its ".0" and the é its
        // UTF-8 bytes.
        QCOMPARE(dumpJson(*json, -1), text);
        QCOMPARE(zorv::canonicalJson(*json), std::string(R"({"alpha":1,"mid":"é","zeta":300.0})"));
    }

    // The indexed parser builds what Json's own parser builds, repeated keys included.
    void parseMatchesJsonsOwnParser_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("nested objects keep their order") << QByteArray(R"({"z":{"b":1,"a":[{"y":2,"x":null}]},"m":true})");
        // Expected outcome: {"a":{"c":3},"b":5,"d":4}. The second "a" replaces the value 1 but
        // keeps the place ahead of "b".
        QTest::addRow("a repeated key keeps its first place, last value")
            << QByteArray(R"({"a":1,"b":2,"a":{"c":3},"d":4,"b":5})");
        QTest::addRow("repeated key inside an array's object") << QByteArray(R"([{"k":1,"k":2},{"k":3}])");
        // 18446744073709551615 is the largest unsigned 64-bit number. It fits neither a signed
        // integer nor a double exactly, so a parser that took either road would change its digits.
        QTest::addRow("numbers of every kind") << QByteArray(R"([300.0,-7,18446744073709551615,1e-3,0])");
        QTest::addRow("scalar document") << QByteArray(R"("text")");
        QTest::addRow("empty containers") << QByteArray(R"({"a":{},"b":[]})");
        // One complete value followed by anything but blanks is no document; the parser may not
        // stop early and report success.
        QTest::addRow("trailing text") << QByteArray(R"({"a":1} x)");
        QTest::addRow("unclosed object") << QByteArray(R"({"a":{"b":1})");
        // The byte 0xff cannot occur in UTF-8 at all, so the string is malformed although the JSON
        // around it is sound.
        QTest::addRow("invalid UTF-8 in a string") << QByteArray("{\"a\":\"\xff\"}");
        QTest::addRow("empty input") << QByteArray();
    }

    void parseMatchesJsonsOwnParser()
    {
        QFETCH(QByteArray, text);
        // The expectation is computed by the library on the same bytes, not written down per row.
        // With exceptions off a failed parse gives a discarded value, which has to match an empty
        // result from parseJson.
        const Json expected = Json::parse(text.constData(), text.constData() + text.size(), nullptr,
                                          /*allow_exceptions=*/false);
        const std::optional<Json> parsed = parseJson(text);
        QCOMPARE(parsed.has_value(), !expected.is_discarded());
        if (parsed)
            QCOMPARE(dumpJson(*parsed, -1), dumpJson(expected, -1));
    }

    void keyIndexAndWriter()
    {
        Json object = *parseJson(R"({"b":1,"a":2})");
        // The writer works on the object it is given, not on a copy. Setting "b" replaces its
        // value in place, while "c" and "d" are appended, which gives the order b, a, c, d.
        JsonObjectWriter writer(object);
        writer.set("c", 3);
        writer.set("b", "again");
        writer.set("d", 4);
        QCOMPARE(dumpJson(object, -1), QByteArray(R"({"b":"again","a":2,"c":3,"d":4})"));
        // Built after the last write, so that it indexes the finished object.
        const JsonKeyIndex index(object);
        QVERIFY(index.find("a") && *index.find("a") == 2);
        QVERIFY(index.contains("d"));
        QVERIFY(!index.contains("e"));
        // An array has no keys, so its index is empty: "0" does not count as the first element's
        // name.
        QVERIFY(!JsonKeyIndex(Json::array({1, 2})).contains("0"));
        // A default-made Json is null, not an object; the first set has to turn it into one.
        Json empty;
        JsonObjectWriter(empty).set("x", 1);
        QCOMPARE(dumpJson(empty, -1), QByteArray(R"({"x":1})"));
    }

    void variantRoundTrip()
    {
        const QVariantMap map{{QStringLiteral("n"), 3}, {QStringLiteral("r"), 1.5},
                              {QStringLiteral("list"), QVariantList{true, QStringLiteral("x")}}};
        QCOMPARE(toVariant(fromVariant(map)).toMap().value(QStringLiteral("list")).toList().at(1).toString(),
                 QStringLiteral("x"));
        // The int 3 must come out as an integer, not as 3.0, since the canonical text tells the
        // two apart.
        QCOMPARE(fromVariant(map)["n"].is_number_integer(), true);
        QVERIFY(!parseJson("{broken"));
    }

    void nestingDepthLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // nested(3, '[', ']') gives "[[[]]]": exactly as many levels as asked for, and closed
        // properly, so only the depth can be the reason for a refusal.
        const auto nested = [](int depth, char open, char close) {
            return QByteArray(depth, open) + QByteArray(depth, close);
        };
        QTest::addRow("arrays at the limit") << nested(maxJsonDepth, '[', ']') << true;
        QTest::addRow("arrays one past the limit") << nested(maxJsonDepth + 1, '[', ']') << false;
        QByteArray objects;
        // Objects need a key and a value at each level, so this text is built by hand: one {"a":
        // per level, a 1 in the middle and as many closing braces.
        for (int i = 0; i < maxJsonDepth + 1; ++i)
            objects += "{\"a\":";
        objects += "1" + QByteArray(maxJsonDepth + 1, '}');
        QTest::addRow("objects one past the limit") << objects << false;
        // The text is unclosed and would be refused in any case. What counts is that 200000 levels
        // are turned down without using up the stack.
        QTest::addRow("200k levels, unclosed") << QByteArray(200000, '[') << false;
        QTest::addRow("brackets inside a string do not count")
            << QByteArray("{\"s\":\"") + QByteArray(1000, '[') + "\"}" << true;
        // The text starts with an escaped quote inside a string. If that quote were taken for the
        // end, the brackets after it, four more than the limit, would be counted as levels and the
        // text wrongly refused.
        QTest::addRow("an escaped quote does not end the string")
            << QByteArray("[\"\\\"[[[[") + QByteArray(maxJsonDepth, '[') + "\"]" << true;
    }

    // Copying, writing and converting recurse per level: a value deeper than the limit must never
    // come out of the parser.
    void nestingDepthLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        const std::optional<Json> json = parseJson(text);
        QCOMPARE(json.has_value(), accepted);
        if (json) {
            const Json copy = *json;
            QCOMPARE(parseJson(dumpJson(copy, -1)).has_value(), true);
            QVERIFY(toVariant(copy).isValid());
        }
    }

    void atomicWriteReplacesAndLeavesNoTemp()
    {
        QTemporaryDir dir;
        // The folder "sub" does not exist yet, so the first write also has to make it.
        const QString path = dir.filePath(QStringLiteral("sub/file.json"));
        QVERIFY(writeFileAtomic(path, "one"));
        QVERIFY(writeFileAtomic(path, "two", nullptr, FolderSync::AfterRename));
        QCOMPARE(test::readFile(path), QByteArray("two"));
        // Hidden files are listed too, so a temporary with a leading dot would not go unnoticed.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("file.json")});
    }

    void racingWritersLeaveOneWholeVersion_data()
    {
        QTest::addColumn<bool>("flushFolder");
        QTest::addRow("plain writes") << false;
        QTest::addRow("writes that flush the folder") << true;
    }

    // Two writers of one file (two chains, or a chain and a one-off write) race on every trial;
    // the file must always be one writer's whole version.
    void racingWritersLeaveOneWholeVersion()
    {
        QFETCH(bool, flushFolder);
        const FolderSync folderSync = flushFolder ? FolderSync::AfterRename : FolderSync::Skip;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".project_metadata.json"));
        // The versions differ in both length and letter, 3145728 times 'a' against 2097159 bytes
        // of 'b', so a cut or mixed file cannot equal either. Their size also makes each write
        // last long enough for the two to overlap.
        const QByteArray first(3 << 20, 'a');
        const QByteArray second((2 << 20) + 7, 'b');
        constexpr int trials = 60;
        int torn = 0;
        int failed = 0;
        for (int trial = 0; trial < trials; ++trial) {
            // Holds both threads until the other has arrived, so that the writes start together. A
            // latch works once, hence a new one for each trial.
            std::latch start(2);
            // Each thread sets only its own element, and the two are read after the joins, so no
            // lock is needed.
            bool landed[2] = {false, false};
            const auto writer = [&](int index, const QByteArray &bytes) {
                start.arrive_and_wait();
                landed[index] = writeFileAtomic(path, bytes, nullptr, folderSync);
            };
            std::thread a(writer, 0, std::cref(first));
            std::thread b(writer, 1, std::cref(second));
            a.join();
            b.join();
            failed += !landed[0] + !landed[1];
            const QByteArray now = test::readFile(path);
            // Either version is right, because which rename comes last is open. Anything else, an
            // empty or missing file included, counts as torn.
            if (now != first && now != second)
                ++torn;
        }
        // Printed ahead of the checks, which stop at the first failure, so both numbers are known
        // in a failed run.
        qInfo("%d of %d racing trials left a torn file; %d writes failed", torn, trials, failed);
        QCOMPARE(torn, 0);
        QCOMPARE(failed, 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".project_metadata.json")});
    }

    // A killed write leaves its temporary behind; the next chain on that file clears it, but never
    // a write in flight (this process's or another running one's) nor another file's.
    void staleTemporariesGoAtNextOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), {});
        QVERIFY(gone.waitForStarted(zorv::test::scaled(30000)));
        // The id has to be read before waitForFinished(), as QProcess reports 0 once the process
        // has ended. After that wait the number belongs to a process that is gone, which is what
        // makes a temporary stale.
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished(zorv::test::scaled(30000)));
        const qint64 self = QCoreApplication::applicationPid();
        // The naming a temporary follows: "queue.json.tmp-<pid>-<n>". The pid is what lets a later
        // run judge whether the writer still lives.
        const auto name = [](const QString &file, qint64 pid, int n) {
            return QStringLiteral("%1.tmp-%2-%3").arg(file).arg(pid).arg(n);
        };
        // A bare ".tmp" names no writer that could still be at work, so it goes along with the
        // dead process's file.
        const QStringList stale{QStringLiteral("queue.json.tmp"), name(QStringLiteral("queue.json"), deadPid, 4)};
        // Each of these fails a different condition for removal: our own pid, a running pid,
        // another target file, a suffix that is not a pid, and the target itself.
        const QStringList kept{name(QStringLiteral("queue.json"), self, 999999),
                               name(QStringLiteral("queue.json"), 1, 2),  // a running process
                               name(QStringLiteral("other.json"), deadPid, 4),
                               QStringLiteral("queue.json.tmp-notes"), QStringLiteral("queue.json")};
        for (const QString &file : stale + kept)
            QVERIFY(writeFileAtomic(dir.filePath(file), "x"));

        // Constructing the chain does the clearing. The folder is listed right after it, before
        // anything is written through the chain.
        FileWriteChain chain(path);
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QStringList expected = kept;
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
        QVERIFY(chain.write("next").result());
        QCOMPARE(test::readFile(path), QByteArray("next"));
    }

    void writeChainKeepsOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chain.txt"));
        FileWriteChain chain(path);
        QFuture<bool> last;
        // Fifty writes are queued without waiting in between, and just the last future is kept.
        // Were the order lost, an earlier number could land after 49 and remain in the file.
        for (int i = 0; i < 50; ++i)
            last = chain.write(QByteArray::number(i));
        last.waitForFinished();
        QVERIFY(last.result());
        QCOMPARE(test::readFile(path), QByteArray("49"));
    }

    void writeChainMakesBytesOnItsWorker()
    {
        // Bytes made by the chain keep their place among plain writes, and are made off the
        // caller's thread.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chain.txt"));
        FileWriteChain chain(path);
        // Shared with the lambdas, so the list lives as long as a queued job needs it. The appends
        // take no lock because the chain runs its jobs one after another, and the list is read
        // here after the chain's last write was waited for.
        auto threads = std::make_shared<QList<QThread *>>();
        QFuture<bool> last;
        for (int i = 0; i < 20; ++i) {
            if (i % 2 == 0) {
                last = chain.write(QByteArray::number(i));
            } else {
                // Odd numbers go through a function that makes the bytes later, even ones are
                // handed over ready, so the two kinds alternate in one queue.
                last = chain.write([i, threads] {
                    threads->append(QThread::currentThread());
                    return QByteArray::number(i);
                });
            }
        }
        // The chain keeps its order, so waiting for this write also means that the twenty before
        // it are done.
        chain.write(QByteArray("plain last")).waitForFinished();
        QVERIFY(last.result());
        QCOMPARE(test::readFile(path), QByteArray("plain last"));
        last = chain.write([] { return QByteArray("made last"); });
        last.waitForFinished();
        QCOMPARE(test::readFile(path), QByteArray("made last"));
        // The odd numbers from 1 to 19 make ten calls, so no function was skipped or run twice.
        QCOMPARE(threads->size(), 10);
        for (QThread *thread : std::as_const(*threads))
            QVERIFY(thread != QThread::currentThread());
    }

    // A studio killed between making the write lock and writing its pid leaves it empty. The next
    // write takes it over as soon as no process holds it, not after the lock's stale time: the
    // next start's first save does not stall for seconds.
    void writeTakesOverALockItsMakerLeftEmpty()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        const QString lockPath = path + QStringLiteral(".lock");
        // An empty lock file that no process has open stands for the one left by the killed
        // studio.
        QVERIFY(test::writeFile(lockPath, QByteArray()));
        FileWriteChain chain(path, FolderSync::Skip, FileWriteChain::CrossProcess::Locked);
        QElapsedTimer took;
        took.start();
        QFuture<bool> written = chain.write(QByteArray("after the crash"));
        written.waitForFinished();
        QVERIFY(written.result());
        // Waiting for the lock to go stale would take the whole of kWriteLockStaleMs, so finishing
        // within half of it shows that the takeover did not go that way.
        QVERIFY2(took.elapsed() < kWriteLockStaleMs / 2, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(test::readFile(path), QByteArray("after the crash"));
        QVERIFY(!QFile::exists(lockPath));  // released after the write
    }

    // An empty lock file a live process holds (as a maker does in the moment before it writes its
    // pid) is left alone: the write waits for it.
    void writeWaitsForAnEmptyLockStillHeld()
    {
#ifndef Q_OS_LINUX
        QSKIP("holds the lock with flock");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        const QString lockPath = path + QStringLiteral(".lock");
        QVERIFY(test::writeFile(lockPath, QByteArray()));
        const int holder = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        // flock ties the lock to this open file description, not to the process. The chain opens
        // the file anew, so it meets a held lock although the holder is in the same process.
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        FileWriteChain chain(path, FolderSync::Skip, FileWriteChain::CrossProcess::Locked);
        QFuture<bool> written = chain.write(QByteArray("waited"));
        // Gives the chain time to try, and to take the lock wrongly if it were going to; the write
        // must still be pending and the lock file in place.
        zorv::test::watchFor(600);
        QVERIFY(!written.isFinished());
        QVERIFY(QFile::exists(lockPath));
        ::close(holder);  // the holder ends
        // Closing the descriptor dropped the flock, so the lock is now empty and held by nobody,
        // and the waiting write can take it over.
        written.waitForFinished();
        QVERIFY(written.result());
        QCOMPARE(test::readFile(path), QByteArray("waited"));
#endif
    }

    // A staged file's new version has the permissions asked for (the secret store asks for the
    // owner's alone), else those of the file it replaces, else the user's usual ones.
    void stagedFilePermissions_data()
    {
        QTest::addColumn<int>("before");  // the target's mode; -1: no file there
        QTest::addColumn<int>("asked");   // -1: nothing asked for
        QTest::addColumn<int>("expected");
#ifdef Q_OS_LINUX
        // umask() can be read only by setting it, so it is set to 0 and put back at once. It
        // belongs to the whole process, and a file made in between would get wider permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // With a umask of 022 this is 0666 & ~022 = 0644, the mode a plainly created file would
        // have.
        QTest::addRow("a new file") << -1 << -1 << int(0666 & ~mask);
#endif
        // 0604 is not what the common umask 022 would produce (0644), so the result shows that the
        // mode was taken over from the old file.
        QTest::addRow("a file that is there keeps its own") << 0604 << -1 << 0604;
        QTest::addRow("the owner's alone, asked for") << 0644 << 0600 << 0600;
    }

    void stagedFilePermissions()
    {
#ifndef Q_OS_LINUX
        QSKIP("the modes are read the Linux way");
#else
        QFETCH(int, before);
        QFETCH(int, asked);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secrets.json"));
        if (before >= 0) {
            QVERIFY(test::writeFile(path, "old"));
            // chmod sets the mode exactly, whereas a mode given at creation would be cut by the
            // umask.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        }
        std::optional<QFileDevice::Permissions> permissions;
        // 0600 is the one mode translated here. A row that asks for another would reach StagedFile
        // as if nothing had been asked for, so it needs its own translation.
        if (asked == 0600)
            permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        StagedFile file(path, permissions);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("new"), qint64(3));
        QVERIFY(file.commit());
        QCOMPARE(test::readFile(path), QByteArray("new"));
        struct stat written {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &written), 0);
        // st_mode also carries the file type; the mask leaves the nine permission bits.
        QCOMPARE(int(written.st_mode & 0777), expected);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("secrets.json")});
#endif
    }

    // A save through a symbolic link writes the file the link points to, as a link's user
    // expects (a model kept on another drive, a settings file in a dotfiles tree): the link
    // stays, the file it ends at gets the new bytes whole and keeps its permissions, and no
    // temporary stays behind in either folder. Links are read as the system reads them: a
    // relative one from its own folder, through linked folders, along a chain.
    void savesGoThroughSymbolicLinks_data()
    {
        QTest::addColumn<QString>("writer");          // "staged" (StagedFile) or "atomic" (writeFileAtomic)
        QTest::addColumn<QStringList>("links");       // "<link>=<its text>", made in order; "@" is the root
        QTest::addColumn<QString>("through");         // the path saved to
        QTest::addColumn<QString>("lands");           // the file that gets the bytes; empty: the save fails
        QTest::addRow("absolute link, staged file")
            << u"staged"_s << QStringList{u"links/model.ply=@/real/model.ply"_s} << u"links/model.ply"_s << u"real/model.ply"_s;
        QTest::addRow("relative link, staged file")
            << u"staged"_s << QStringList{u"links/model.ply=../real/model.ply"_s} << u"links/model.ply"_s << u"real/model.ply"_s;
        QTest::addRow("relative link, atomic write")
            << u"atomic"_s << QStringList{u"links/model.ply=../real/model.ply"_s} << u"links/model.ply"_s << u"real/model.ply"_s;
        // links/model.ply leads to chain.ply and that to ../real/model.ply. Stopping after one
        // step would replace the link chain.ply by a file.
        QTest::addRow("link to a link, atomic write")
            << u"atomic"_s << QStringList{u"links/chain.ply=../real/model.ply"_s, u"links/model.ply=chain.ply"_s}
            << u"links/model.ply"_s << u"real/model.ply"_s;
        // alias/model.ply is really real/deep/model.ply, whose text ../model.ply leads to
        // real/model.ply. Read from the folder as typed, it would lead to model.ply in the root
        // instead.
        QTest::addRow("relative link reached through a linked folder")
            << u"staged"_s << QStringList{u"alias=real/deep"_s, u"real/deep/model.ply=../model.ply"_s}
            << u"alias/model.ply"_s << u"real/model.ply"_s;
        // The link's target and the folder real/made are both absent at first, so the write has to
        // make the folder where the link ends, not beside the link.
        QTest::addRow("link to a file not made yet, in a folder not made yet")
            << u"atomic"_s << QStringList{u"links/new.ply=../real/made/new.ply"_s} << u"links/new.ply"_s
            << u"real/made/new.ply"_s;
        // The two links name each other, so following them has no end. The save must give up with
        // the system's own reason and change nothing.
        QTest::addRow("links in a loop")
            << u"staged"_s << QStringList{u"links/model.ply=loop.ply"_s, u"links/loop.ply=model.ply"_s}
            << u"links/model.ply"_s << QString();
    }

    void savesGoThroughSymbolicLinks()
    {
#ifndef Q_OS_LINUX
        QSKIP("links are made the Linux way");
#else
        QFETCH(QString, writer);
        QFETCH(QStringList, links);
        QFETCH(QString, through);
        QFETCH(QString, lands);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(test::writeFile(dir.filePath(u"real/model.ply"_s), "the old version"));
        QVERIFY(QDir().mkpath(dir.filePath(u"real/deep"_s)));
        QVERIFY(QDir().mkpath(dir.filePath(u"links"_s)));
        // 0640 differs from the usual 0644, so a file made anew without taking over the mode would
        // be noticed.
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath(u"real/model.ply"_s)).constData(), 0640), 0);
        QList<std::pair<QString, QByteArray>> made;
        for (const QString &link : std::as_const(links)) {
            const QString path = dir.filePath(link.section(u'=', 0, 0));
            // Everything after the first '=' is the link's text. "@" becomes the temporary
            // folder's path, which is not known when the rows are written.
            const QByteArray text = QFile::encodeName(link.section(u'=', 1).replace(u"@"_s, root));
            QCOMPARE(::symlink(text.constData(), QFile::encodeName(path).constData()), 0);
            made.append({path, text});
        }
        // Lists files, folders and links relative to the root. QDir::System brings in links whose
        // target is absent, and since linked folders are not entered, "alias" shows up as one
        // entry without repeating what it leads to.
        const auto entries = [&] {
            QStringList all;
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                all << it.next().mid(root.size() + 1);
            all.sort();
            return all;
        };
        QStringList before = entries();
        const QString path = dir.filePath(through);

        bool saved = false;
        QString reason;
        if (writer == u"staged") {
            StagedFile file(path);
            // "the new version" is 15 bytes, so a short write counts as a failure. The steps stop
            // at the first that fails, and commit() is not reached after a failed open.
            saved = file.open(QIODevice::WriteOnly) && file.write("the new version") == 15 && file.commit();
            reason = file.systemReason();
        } else {
            saved = writeFileAtomic(path, "the new version", &reason);
        }

        for (const auto &[link, text] : std::as_const(made)) {
            QVERIFY2(QFileInfo(link).isSymLink(), qPrintable(link + u" is no longer a link"_s));
            char now[4096];
            // readlink adds no terminator and returns the length, or -1 on an error. The clamp
            // turns -1 into an empty text, which then fails the comparison instead of making a bad
            // size.
            const ssize_t length = ::readlink(QFile::encodeName(link).constData(), now, sizeof now);
            QCOMPARE(QByteArray(now, int(std::max<ssize_t>(length, 0))), text);
        }
        if (lands.isEmpty()) {
            // A refused save has to leave everything as it was: the reason names the loop, the
            // real file keeps its old bytes, and no temporary was added.
            QVERIFY(!saved);
            QCOMPARE(reason, QString::fromLocal8Bit(std::strerror(ELOOP)));
            QCOMPARE(test::readFile(dir.filePath(u"real/model.ply"_s)), QByteArray("the old version"));
            QCOMPARE(entries(), before);
            return;
        }
        QVERIFY2(saved, qPrintable(reason));
        QCOMPARE(test::readFile(dir.filePath(lands)), QByteArray("the new version"));
        QCOMPARE(test::readFile(path), QByteArray("the new version"));
        // The mode can be checked only where a file existed before. In the other case the save
        // added a file and its folder, so real/made/new.ply and real/made join the expected list.
        if (lands == u"real/model.ply") {
            struct stat written {};
            QCOMPARE(::stat(QFile::encodeName(dir.filePath(lands)).constData(), &written), 0);
            QCOMPARE(int(written.st_mode & 0777), 0640);
        } else {
            before << lands << QFileInfo(lands).path();
            before.sort();
        }
        QCOMPARE(entries(), before);
#endif
    }

    void joinSingleComponent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("plain") << QStringLiteral("frame_001.jpg") << true;
        QTest::addRow("spaces and unicode") << QStringLiteral("my scène 1") << true;
        QTest::addRow("empty") << QString() << false;
        // "." and ".." contain no separator, so a check for slashes alone would let them through,
        // and they would name the base or its parent.
        QTest::addRow("dot") << QStringLiteral(".") << false;
        QTest::addRow("dot dot") << QStringLiteral("..") << false;
        QTest::addRow("slash") << QStringLiteral("a/b") << false;
        // Refused on each platform, although Linux allows a backslash in a file name.
        QTest::addRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::addRow("newline") << QStringLiteral("a\nb") << false;
    }

    void joinSingleComponent()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // A refused name is reported as an empty path. The zorv:: is needed as in canonicalJson,
        // because the slot hides the function.
        QCOMPARE(!zorv::joinSingleComponent(QStringLiteral("/base"), name).isEmpty(), accepted);
    }

    // Names that differ only in a blank or in nothing drawn are told apart; letters of every
    // script and whole emoji are not touched.
    void visibleNameMarksWhatDrawsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addRow("plain space and underscore stay") << u"a b_c.jpg"_s << u"a b_c.jpg"_s;
        QTest::addRow("no-break space") << u"a\u00A0b.jpg"_s << u"a<U+00A0>b.jpg"_s;
        QTest::addRow("figure and narrow no-break spaces") << u"\u2007x\u202F.jpg"_s << u"<U+2007>x<U+202F>.jpg"_s;
        QTest::addRow("tab and line break") << u"a\tb\nc"_s << u"a<U+0009>b<U+000A>c"_s;
        QTest::addRow("zero-width space and joiners between latin letters")
            << u"a\u200Bb\u200Cc\u200Dd"_s << u"a<U+200B>b<U+200C>c<U+200D>d"_s;
        QTest::addRow("byte order mark first") << u"\uFEFFpano.jpg"_s << u"<U+FEFF>pano.jpg"_s;
        // U+202E makes what follows read from right to left, so "gpj.exe" would be drawn as
        // "exe.jpg". The mark shows the name in its stored order.
        QTest::addRow("a direction override") << u"\u202Egpj.exe"_s << u"<U+202E>gpj.exe"_s;
        QTest::addRow("korean name stays") << u"파노라마 거실 01.jpg"_s << u"파노라마 거실 01.jpg"_s;
        QTest::addRow("hangul filler drawing nothing") << u"사진\u3164.jpg"_s << u"사진<U+3164>.jpg"_s;
        QTest::addRow("japanese name with an ideographic space")
            << u"写真\u3000リビング.jpg"_s << u"写真<U+3000>リビング.jpg"_s;
        // These emoji contain the same joiner U+200D that is marked between Latin letters above,
        // so the characters around it have to decide.
        QTest::addRow("emoji joined into one stay whole")
            << u"👨‍👩‍👧 家族 🏳️‍🌈 🧑🏽‍💻.jpg"_s << u"👨‍👩‍👧 家族 🏳️‍🌈 🧑🏽‍💻.jpg"_s;
        QTest::addRow("a subdivision flag keeps its tags") << u"🏴󠁧󠁢󠁥󠁮󠁧󠁿.jpg"_s << u"🏴󠁧󠁢󠁥󠁮󠁧󠁿.jpg"_s;
        // An emoji on one side is not enough: before the letter "a" the joiner joins nothing and
        // is marked.
        QTest::addRow("a joiner between an emoji and a letter") << u"📷\u200Da.jpg"_s << u"📷<U+200D>a.jpg"_s;
        // Between Persian letters U+200C changes how they are drawn, so here it is part of the
        // spelling and stays.
        QTest::addRow("persian non-joiner shapes its letters") << u"می\u200Cخواهم.jpg"_s << u"می\u200Cخواهم.jpg"_s;
        // Put together from a QChar because a string literal may not name a surrogate by escape.
        // Half a pair is no character, so it is shown by its number.
        QTest::addRow("a lone surrogate") << QString(u"a"_s + QChar(0xD800) + u"b"_s) << u"a<U+D800>b"_s;
    }

    void visibleNameMarksWhatDrawsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(visibleName(name), shown);
    }

    void insideFolderFollowsLinks()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QDir(dir.path()).mkpath(QStringLiteral("inner"));
        // Puts a link inside the folder that leads to a second temporary folder, so a path can
        // look inside by its text and still end outside.
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("escape"))));
        QVERIFY(isInsideFolder(dir.path(), dir.filePath(QStringLiteral("inner"))));
        // The path need not exist: a place about to be written is judged by the part that does.
        QVERIFY(isInsideFolder(dir.path(), dir.filePath(QStringLiteral("inner/not_yet/file"))));
        QVERIFY(!isInsideFolder(dir.path(), dir.filePath(QStringLiteral("escape/file"))));
        // inner/../../x goes down one level and up two, which ends beside the folder, not in it.
        QVERIFY(!isInsideFolder(dir.path(), dir.filePath(QStringLiteral("inner/../../x"))));
        // The folder does not count as inside itself unless the caller allows it, as the next line
        // does.
        QVERIFY(!isInsideFolder(dir.path(), dir.path()));
        QVERIFY(isInsideFolder(dir.path(), dir.path(), /*allowSelf=*/true));
    }

    void platformPathsFollowTheTestRoot()
    {
        // The profile sets the root the paths are expected to follow, so it has to be made before
        // they are asked for and stay alive through the checks.
        test::TestProfile profile;
        QVERIFY(PlatformPaths::applicationSupport().startsWith(profile.root()));
        QVERIFY(PlatformPaths::documents().startsWith(profile.root()));
        QVERIFY(PlatformPaths::userProfile().startsWith(profile.root()));
        // The temporary folder is checked only for being there, not for lying below the profile's
        // root.
        QVERIFY(QDir(PlatformPaths::temporary()).exists());
    }

    // Background work runs below the UI thread's weight, with its arguments and result passed
    // through; the global pool and the calling thread keep theirs.
    void backgroundWorkYieldsToTheUiThread()
    {
        const int own = ownNiceness();
        // A unique_ptr can be moved but not copied, so this also shows that arguments are moved
        // all the way into the function.
        auto owned = std::make_unique<QString>(QStringLiteral("frames"));
        QFuture<std::pair<QString, int>> background = runInBackground(
            [](std::unique_ptr<QString> name, int count) { return std::pair{*name + QString::number(count), ownNiceness()}; },
            std::move(owned), 2000);
        // Polls instead of calling result() at once: waiting on a task that has not started could
        // run it on this thread, and the nice value below would then be this thread's own.
        QTRY_VERIFY(background.isFinished());
        QCOMPARE(background.result().first, QStringLiteral("frames2000"));
        // A test run already niced further keeps its own.
        QCOMPARE(background.result().second, std::max(own, 10));

        // The same function on Qt's global pool is the control: its threads must not have been
        // lowered along with the background ones.
        QFuture<int> global = QtConcurrent::run(&ownNiceness);
        QTRY_VERIFY(global.isFinished());
        QCOMPARE(global.result(), own);
        QCOMPARE(ownNiceness(), own);
    }

    // Waiting on a task that has not started runs it on the waiting thread: the UI thread that
    // waits keeps its weight, and so do the threads it starts later.
    void waitingOnBackgroundWorkLeavesTheWaiterAlone()
    {
        const int own = ownNiceness();
        QSemaphore gate;
        QList<QFuture<void>> blockers;
        // One blocker for each thread the pool may use keeps them all busy, so the task queued
        // below cannot be started by the pool.
        for (int i = 0; i < backgroundPool()->maxThreadCount(); ++i)
            blockers.append(runInBackground([&gate] { gate.acquire(); }));
        // Lets the blockers go should the queued task not be taken off the queue.
        QSemaphore waited;
        // Waits up to five seconds for the sign that result() came back. Without it, a result()
        // that did not take the task would wait for a pool thread, and the pool for the gate,
        // forever.
        std::thread safety([&gate, &waited] {
            if (!waited.tryAcquire(1, 5000))
                gate.release(1000);
        });
        QFuture<int> queued = runInBackground(&ownNiceness);
        const int queuedNiceness = queued.result();
        // Tells the helper thread that the task is through, so it ends without opening the gate;
        // the join then makes sure it no longer uses the two semaphores.
        waited.release();
        safety.join();
        gate.release(1000);
        QCOMPARE(queuedNiceness, own);  // ran here, on this thread
        // The blockers refer to the gate on this stack, so they have to be finished before the
        // function ends.
        for (QFuture<void> &blocker : blockers)
            blocker.waitForFinished();
        QCOMPARE(ownNiceness(), own);
        QThread later;
        // Nice values run from -20 to 19, so -100 cannot be mistaken for a result if the lambda
        // never ran.
        int laterNiceness = -100;
        // The QThread object belongs to the test's thread, so a queued call would run there and
        // measure the wrong thread. The direct connection runs the lambda on the new thread, which
        // emits started.
        QObject::connect(&later, &QThread::started, &later, [&] { laterNiceness = ownNiceness(); later.quit(); }, Qt::DirectConnection);
        later.start();
        QVERIFY(later.wait(zorv::test::scaled(5000)));
        QCOMPARE(laterNiceness, own);
    }
};

// Runs with a QCoreApplication and no display. The .moc include has to come after the class, since
// it defines the meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TstUtil)
#include "tst_util.moc"
