/*
 * Checks how a project's metadata is read from and written to its JSON file, down to the bytes on
 * disk. The reading cases put a stored text at ProjectMetadata::filePath in a temporary folder, or
 * leave the folder empty, and then look at the result, the error and the file. load is a task that
 * QCoro::waitFor drives to its end, loadNow returns directly, and save gives a future to wait for
 * before the file is compared.
 */
#include "test_profile.h"

#include "projects/project_metadata.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

using namespace zorv;
using zorv::test::readFile;
using zorv::test::writeFile;

class TstProjectMetadata : public QObject
{
    Q_OBJECT

private slots:
    void missingFileIsCreated()
    {
        QTemporaryDir dir;
        const ProjectMetadataLoad loaded = QCoro::waitFor(ProjectMetadata::load(dir.path()));
        QVERIFY(loaded.created);
        QVERIFY(loaded.metadata);
        // The folder passes through dumpJson to gain its quotes and escapes. The comparison is by
        // bytes, so the key order and the lack of spaces count too.
        const QByteArray expected = QByteArray(R"({"projectPath":)") + dumpJson(Json(toStd(dir.path())), -1)
            + R"(,"videoFiles":[]})";
        QCOMPARE(readFile(ProjectMetadata::filePath(dir.path())), expected);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("written");  // "$P" stands for the folder
        QTest::addColumn<bool>("hasSettings");

        QTest::addRow("unknown keys first, in order; stored path replaced")
            << QByteArray(R"({"projectPath":"/elsewhere","projectName":"Bridge","videoFiles":["/v/a.mp4"],"isSampleProject":true})")
            << QByteArray(R"({"projectName":"Bridge","isSampleProject":true,"projectPath":"$P","videoFiles":["/v/a.mp4"]})")
            << false;
        QTest::addRow("null videoFiles reads as empty")
            << QByteArray(R"({"videoFiles":null})") << QByteArray(R"({"projectPath":"$P","videoFiles":[]})") << false;
        // Damaged settings cost only themselves: the load still succeeds and the save leaves the
        // block out. A damaged videoFiles fails the whole read instead, as damagedFilesFailTheRead
        // checks.
        QTest::addRow("settings without appliedAt are dropped, the rest survives")
            << QByteArray(R"({"description":"x","trainingSettings":{"presetId":"p","model":"gsplat","align":{},"modeling":{}}})")
            << QByteArray(R"({"description":"x","projectPath":"$P","videoFiles":[]})") << false;
        QTest::addRow("numeric presetId drops the settings")
            << QByteArray(R"({"trainingSettings":{"presetId":5,"model":"gsplat","align":{},"modeling":{},"appliedAt":"2026-12-14T10:00:00.000Z"}})")
            << QByteArray(R"({"projectPath":"$P","videoFiles":[]})") << false;
        // Null is a valid presetId, unlike the number in the row above, so the block survives. The
        // step count stays the string "7000" and does not turn into a number.
        QTest::addRow("null presetId is written back as null")
            << QByteArray(R"({"trainingSettings":{"presetId":null,"model":"gsplat","align":{"matcher":"sequential"},"modeling":{"max_steps":"7000"},"appliedAt":"2026-12-14T10:00:00.000Z"}})")
            << QByteArray(R"({"projectPath":"$P","videoFiles":[],"trainingSettings":{"presetId":null,"model":"gsplat","align":{"matcher":"sequential"},"modeling":{"max_steps":"7000"},"appliedAt":"2026-12-14T10:00:00.000Z"}})")
            << true;
    }

    void roundTrip()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, written);
        QFETCH(bool, hasSettings);
        QTemporaryDir dir;
        QVERIFY(writeFile(ProjectMetadata::filePath(dir.path()), stored));
        const ProjectMetadataLoad loaded = QCoro::waitFor(ProjectMetadata::load(dir.path()));
        QVERIFY2(loaded.metadata, qPrintable(loaded.error));
        QVERIFY(!loaded.created);
        QCOMPARE(loaded.metadata->trainingSettings().has_value(), hasSettings);
        // Nothing was changed since the load, so a difference from the expected text comes from
        // reading and writing alone.
        QFuture<bool> saved = loaded.metadata->save();
        saved.waitForFinished();
        QVERIFY(saved.result());
        QCOMPARE(readFile(ProjectMetadata::filePath(dir.path())),
                 QByteArray(written).replace("$P", dir.path().toUtf8()));
    }

    void damagedFilesFailTheRead_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addRow("not JSON") << QByteArray("{\"projectPath\":");
        QTest::addRow("not an object") << QByteArray("[1]");
        QTest::addRow("videoFiles with a number") << QByteArray(R"({"videoFiles":[1]})");
        QTest::addRow("videoFiles not a list") << QByteArray(R"({"videoFiles":"a.mp4"})");
    }

    // A file that exists but cannot be read gives an error and no metadata, and keeps its bytes;
    // it is not replaced by a fresh one as an absent file is.
    void damagedFilesFailTheRead()
    {
        QFETCH(QByteArray, stored);
        QTemporaryDir dir;
        QVERIFY(writeFile(ProjectMetadata::filePath(dir.path()), stored));
        const ProjectMetadataLoad loaded = ProjectMetadata::loadNow(dir.path());
        QVERIFY(!loaded.metadata);
        QVERIFY(!loaded.error.isEmpty());
        QCOMPARE(readFile(ProjectMetadata::filePath(dir.path())), stored);  // reading never writes
    }

    void overlappingSavesLandWholeAndInOrder()
    {
        QTemporaryDir dir;
        // The note of 200,000 characters makes the writes long, and the futures are collected
        // without waiting, so the 20 saves have a chance to overlap.
        ProjectMetadata metadata(dir.path(), {}, std::nullopt, Json{{"note", std::string(200000, 'x')}});
        QList<QFuture<bool>> saves;
        for (int i = 0; i < 20; ++i) {
            metadata.setTrainingSettings(AppliedTrainingSettings(
                QStringLiteral("p%1").arg(i), TrainingSettings(QStringLiteral("gsplat"), Json::object(), Json::object()),
                QDateTime::fromSecsSinceEpoch(1800000000 + i, Qt::UTC)));
            saves.append(metadata.save());
        }
        for (auto &save : saves) {
            save.waitForFinished();
            QVERIFY(save.result());
        }
        // A cut or mixed file would not parse, and the last preset set, p19, must win over p0 to
        // p18.
        const std::optional<Json> json = parseJson(readFile(ProjectMetadata::filePath(dir.path())));
        QVERIFY(json);
        QCOMPARE((*json)["trainingSettings"]["presetId"].get<std::string>(), std::string("p19"));
    }

    // A write killed between its temporary file and the rename leaves the temporary behind; the
    // next open of the project clears it and reads the last whole version.
    void openingClearsWhatAKilledWriteLeft()
    {
        QTemporaryDir dir;
        const QString path = ProjectMetadata::filePath(dir.path());
        const QByteArray stored = QByteArray(R"({"projectPath":)") + dumpJson(Json(toStd(dir.path())), -1)
            + R"(,"videoFiles":[]})";
        QVERIFY(writeFile(path, stored));
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), {});
        QVERIFY(gone.waitForStarted(zorv::test::scaled(30000)));
        // The id has to be taken before waitForFinished, as QProcess reports 0 once the process
        // has ended. After that wait it belongs to a process that is gone.
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished(zorv::test::scaled(30000)));
        QVERIFY(writeFile(path + QStringLiteral(".tmp"), "{\"projectPath\":\"half"));
        // Both leftover names are tried: the plain .tmp and one that carries a process id, such as
        // .tmp-4242-3 for process 4242.
        QVERIFY(writeFile(path + QStringLiteral(".tmp-%1-3").arg(deadPid), "{\"projectPath\":\"ha"));

        const ProjectMetadataLoad loaded = ProjectMetadata::loadNow(dir.path());
        QVERIFY2(loaded.metadata, qPrintable(loaded.error));
        // QDir::Hidden lets names that begin with a dot into the list, so a leftover of that kind
        // would show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QLatin1String(ProjectMetadata::fileName)});
    }
};

QTEST_GUILESS_MAIN(TstProjectMetadata)
#include "tst_project_metadata.moc"
