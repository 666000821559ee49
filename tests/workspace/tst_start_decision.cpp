/*
 * Feeds hand-built facts to StartDecision's functions and compares the plans, the answered plans
 * and the queue notices they return, value by value. Nothing is set up but plain values, so the
 * tests need no project, queue or window. Small factories supply baseline facts, and table rows
 * alter a copy where they need another situation. The tests of answers first make a plan and then
 * pass it on with the answer, since the same answer has a different effect depending on the
 * question the plan asked.
 */
#include "workspace/start_decision.h"

#include <QTest>

using namespace zorv;
using namespace Qt::StringLiterals;

// These types travel through the test tables as column values. The macro has to stand at global
// scope, so it comes before the anonymous namespace and spells out zorv:: in spite of the using
// directive.
Q_DECLARE_METATYPE(zorv::StartFacts)
Q_DECLARE_METATYPE(zorv::StartQuestion)
Q_DECLARE_METATYPE(zorv::StartStop)
Q_DECLARE_METATYPE(zorv::AlignMode)

namespace {

// A kept alignment whose manifest lists its frames out of order.
AlignmentEntry keptEntry()
{
    AlignmentEntry entry;
    entry.id = u"20261201_101010_3frames"_s;
    entry.number = 3;
    entry.files = Json::object();
    // Written as c, a, b, while the rows that restore this entry expect a, b, c. Keep the
    // mismatch: with sorted input, the sorting would no longer be tested.
    entry.files["c.jpg"] = "3:1";
    entry.files["a.jpg"] = "1:1";
    entry.files["b.jpg"] = "2:1";
    return entry;
}

// Baseline for a start that is not 360: two included frames, already sorted. Fields not set here
// keep the defaults of StartFacts.
StartFacts photos(int jobsAhead = 0, bool alignOnly = false)
{
    StartFacts facts;
    facts.alignOnly = alignOnly;
    facts.jobsAhead = jobsAhead;
    facts.includedFrames = QStringList{u"a.jpg"_s, u"b.jpg"_s};
    return facts;
}

// Leaves includedFrames unset, because a 360 plan is expected to carry no frame list. hasAligned
// and jobsAhead have no default values, so a caller must state both: together they decide whether
// the reuse question comes up.
StartFacts panorama(bool hasAligned, int jobsAhead, bool alignOnly = false)
{
    StartFacts facts;
    facts.is360 = true;
    facts.hasAligned = hasAligned;
    facts.jobsAhead = jobsAhead;
    facts.alignOnly = alignOnly;
    return facts;
}

} // namespace

// Qt Test pairs a slot with its table by name: plan_data() fills the rows and plan() then runs
// once per row. Renaming one slot of a pair without the other cuts the test off from its data.
class TstStartDecision : public QObject
{
    Q_OBJECT

private slots:
    void plan_data()
    {
        QTest::addColumn<StartFacts>("facts");
        QTest::addColumn<StartQuestion>("question");
        QTest::addColumn<StartStop>("stop");
        QTest::addColumn<AlignMode>("mode");
        QTest::addColumn<bool>("alignOnly");
        QTest::addColumn<QVariant>("frames");  // QStringList, or invalid for the whole input
        QTest::addColumn<QString>("restoreId");
        // In the rows below this is the opposite of the expected alignOnly: a start that ends with
        // the alignment skips the check.
        QTest::addColumn<bool>("checkLidar");

        // Held as QVariant because a value streamed into a row must have exactly the type of its
        // column, and the frames column is a QVariant.
        const QVariant two = QStringList{u"a.jpg"_s, u"b.jpg"_s};
        const QVariant kept = QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s};
        const QString keptId = keptEntry().id;

        // The mode column shows what the plan holds before the user answers: Realign here,
        // although the question is still open.
        QTest::addRow("photos, nothing ahead: the alignment question")
            << photos() << StartQuestion::AlignmentChoice << StartStop::None << AlignMode::Realign << false << two
            << QString() << true;
        QTest::addRow("photos, align only, nothing ahead: align again?")
            << photos(0, true) << StartQuestion::AlignAgain << StartStop::None << AlignMode::Realign << true << two
            << QString() << false;
        QTest::addRow("photos behind jobs of the project: the queue-add question")
            << photos(2) << StartQuestion::QueueAdd << StartStop::None << AlignMode::Realign << false << two
            << QString() << true;
        // Differs from the row above it in alignOnly, which silences the queue question. With
        // nothing ahead the same kind of start asks AlignAgain, so both facts count.
        QTest::addRow("photos, align only behind jobs: realigns without asking")
            << photos(1, true) << StartQuestion::None << StartStop::None << AlignMode::Realign << true << two
            << QString() << false;
        // An empty list is still a valid variant, so the plan must carry a frame list with nothing
        // in it. An invalid variant would mean the whole input instead.
        StartFacts none = photos();
        none.includedFrames = QStringList{};
        QTest::addRow("every frame excluded: stops before asking")
            << none << StartQuestion::None << StartStop::NoFrames << AlignMode::Realign << false << QVariant(QStringList{})
            << QString() << true;
        // The optional itself is emptied here, unlike the empty list above, yet the expected plan
        // is the same.
        StartFacts unread = photos();
        unread.includedFrames.reset();
        QTest::addRow("frames not read count as none")
            << unread << StartQuestion::None << StartStop::NoFrames << AlignMode::Realign << false
            << QVariant(QStringList{}) << QString() << true;

        // With includedFrames cleared, the expected a, b, c can only come from the kept entry. The
        // one job ahead shows that this question wins over QueueAdd.
        StartFacts trainOn = photos(1);
        trainOn.trainOn = keptEntry();
        trainOn.includedFrames.reset();
        QTest::addRow("train on a kept alignment: restores its sorted frames, confirms first")
            << trainOn << StartQuestion::TrainOnAlignment << StartStop::None << AlignMode::Restore << false << kept
            << keptId << true;
        // alignOnly is not set in these facts, yet the plan must have it. An empty includedFrames
        // stops an ordinary photo start with NoFrames, but not this one, as its frames come from
        // the entry.
        StartFacts use = photos();
        use.useAlignment = keptEntry();
        use.includedFrames = QStringList{};
        QTest::addRow("use a kept alignment: an align-only restore, even with no frames included")
            << use << StartQuestion::UseAlignment << StartStop::None << AlignMode::Restore << true << kept << keptId
            << false;

        QTest::addRow("360 with an alignment: reuse or realign?")
            << panorama(true, 0) << StartQuestion::PanoramaReuse << StartStop::None << AlignMode::Realign << false
            << QVariant() << QString() << true;
        QTest::addRow("360 behind a job: reuse its alignment or realign?")
            << panorama(false, 1) << StartQuestion::PanoramaReuse << StartStop::None << AlignMode::Realign << false
            << QVariant() << QString() << true;
        QTest::addRow("360, first alignment: queued at once on the whole input")
            << panorama(false, 0) << StartQuestion::None << StartStop::None << AlignMode::Realign << false << QVariant()
            << QString() << true;
        // An existing alignment and a job ahead each raise PanoramaReuse on their own, as the rows
        // above show. Both are set here, so it is alignOnly that keeps the plan silent.
        QTest::addRow("360 align only never asks")
            << panorama(true, 1, true) << StartQuestion::None << StartStop::None << AlignMode::Realign << true
            << QVariant() << QString() << false;
        // The expected values equal those of the first-alignment row, so trainOn must change
        // nothing.
        StartFacts panoramaKept = panorama(false, 0);
        panoramaKept.trainOn = keptEntry();
        QTest::addRow("360 ignores a kept alignment to train on")
            << panoramaKept << StartQuestion::None << StartStop::None << AlignMode::Realign << false << QVariant()
            << QString() << true;
    }

    void plan()
    {
        QFETCH(StartFacts, facts);
        QFETCH(StartQuestion, question);
        QFETCH(StartStop, stop);
        QFETCH(AlignMode, mode);
        QFETCH(bool, alignOnly);
        QFETCH(QVariant, frames);
        QFETCH(QString, restoreId);
        QFETCH(bool, checkLidar);
        const StartPlan plan = StartDecision::plan(facts);
        QCOMPARE(plan.question, question);
        QCOMPARE(plan.stop, stop);
        QCOMPARE(plan.mode, mode);
        QCOMPARE(plan.alignOnly, alignOnly);
        // Presence is compared before the value. A failed QCOMPARE returns from the slot, so the
        // dereference below is reached only when the plan has frames.
        QCOMPARE(plan.frames.has_value(), frames.isValid());
        if (frames.isValid())
            QCOMPARE(*plan.frames, frames.toStringList());
        // A missing id and an empty one compare equal here, which lets a row write QString() for
        // no restore.
        QCOMPARE(plan.restoreId.value_or(QString()), restoreId);
        QCOMPARE(plan.checkLidar, checkLidar);
    }

    void panoramaQuestionWording_data()
    {
        QTest::addColumn<bool>("hasAligned");
        QTest::addColumn<int>("jobsAhead");
        QTest::addColumn<bool>("compareFrames");
        QTest::addColumn<bool>("ahead");
        // The combination of no alignment and no job ahead has no row, because such a start asks
        // no question and the test requires PanoramaReuse.
        QTest::addRow("own alignment, nothing ahead: frames compared") << true << 0 << true << false;
        QTest::addRow("own alignment and a job ahead: nothing compared") << true << 2 << false << false;
        QTest::addRow("only a job ahead aligns: the ahead wording") << false << 1 << false << true;
    }

    void panoramaQuestionWording()
    {
        QFETCH(bool, hasAligned);
        QFETCH(int, jobsAhead);
        QFETCH(bool, compareFrames);
        QFETCH(bool, ahead);
        const StartPlan plan = StartDecision::plan(panorama(hasAligned, jobsAhead));
        QCOMPARE(plan.question, StartQuestion::PanoramaReuse);
        QCOMPARE(plan.panoramaCompareFrames, compareFrames);
        QCOMPARE(plan.panoramaAhead, ahead);
        QVERIFY(!plan.masksInUse);
    }

    void masks_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<int>("imported");
        QTest::addColumn<bool>("liveAlign");
        QTest::addColumn<bool>("liveModeling");
        QTest::addColumn<bool>("inUse");
        QTest::addColumn<bool>("alignMasks");
        // In these rows inUse needs imported masks, a start that is not 360 and at least one live
        // flag. alignMasks needs the alignment flag in particular.
        QTest::addRow("no imported masks: none used") << false << 0 << true << true << false << false;
        QTest::addRow("imported, used in training only") << false << 4 << false << true << true << false;
        QTest::addRow("imported, used in alignment") << false << 4 << true << false << true << true;
        QTest::addRow("imported but switched off") << false << 4 << false << false << false << false;
        QTest::addRow("a 360 start never freezes masks") << true << 4 << true << true << false << false;
    }

    void masks()
    {
        QFETCH(bool, is360);
        QFETCH(int, imported);
        QFETCH(bool, liveAlign);
        QFETCH(bool, liveModeling);
        QFETCH(bool, inUse);
        QFETCH(bool, alignMasks);
        StartFacts facts = is360 ? panorama(false, 0) : photos();
        facts.importedMasks = imported;
        facts.liveAlignMasks = liveAlign;
        facts.liveModelingMasks = liveModeling;
        const StartPlan plan = StartDecision::plan(facts);
        QCOMPARE(plan.masksInUse, inUse);
        QCOMPARE(plan.alignMasks, alignMasks);
    }

    void answers_data()
    {
        QTest::addColumn<StartFacts>("facts");
        QTest::addColumn<AlignMode>("answerMode");
        QTest::addColumn<QString>("answerRestore");
        QTest::addColumn<QVariant>("kept");          // the restored alignment's frames, when read
        QTest::addColumn<AlignMode>("mode");
        QTest::addColumn<QString>("restoreId");
        QTest::addColumn<QStringList>("frames");

        // The first list equals what photos() includes and the second has one frame more, so the
        // expected frames reveal which source the plan took them from.
        const QStringList two{u"a.jpg"_s, u"b.jpg"_s};
        const QStringList three{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s};
        QTest::addRow("queue-add restore takes the kept alignment's frames")
            << photos(1) << AlignMode::Restore << u"k1"_s << QVariant(three) << AlignMode::Restore << u"k1"_s << three;
        QTest::addRow("queue-add restore of an unreadable alignment keeps the included frames")
            << photos(1) << AlignMode::Restore << u"k1"_s << QVariant() << AlignMode::Restore << u"k1"_s << two;
        QTest::addRow("queue-add auto keeps the included frames")
            << photos(1) << AlignMode::Auto << QString() << QVariant() << AlignMode::Auto << QString() << two;
        // Same answer and kept frames as in the first row, but no job is ahead, so the open
        // question is AlignmentChoice and the included frames stay.
        QTest::addRow("the alignment question's restore keeps the included frames")
            << photos() << AlignMode::Restore << u"k2"_s << QVariant(three) << AlignMode::Restore << u"k2"_s << two;
        QTest::addRow("reuse from the alignment question") << photos() << AlignMode::Reuse << QString() << QVariant()
                                                           << AlignMode::Reuse << QString() << two;
    }

    void answers()
    {
        QFETCH(StartFacts, facts);
        QFETCH(AlignMode, answerMode);
        QFETCH(QString, answerRestore);
        QFETCH(QVariant, kept);
        QFETCH(AlignMode, mode);
        QFETCH(QString, restoreId);
        QFETCH(QStringList, frames);
        const AlignmentChoice choice{answerMode,
                                     answerRestore.isEmpty() ? std::nullopt : std::optional<QString>(answerRestore)};
        const std::optional<QStringList> keptFrames =
            kept.isValid() ? std::optional<QStringList>(kept.toStringList()) : std::nullopt;
        const StartPlan plan = StartDecision::answered(StartDecision::plan(facts), choice, keptFrames);
        QCOMPARE(plan.mode, mode);
        QCOMPARE(plan.restoreId.value_or(QString()), restoreId);
        // The placeholder matches no expected list, so a plan without frames fails the comparison
        // instead of passing as an empty list.
        QCOMPARE(plan.frames.value_or(QStringList{u"(whole input)"_s}), frames);
    }

    void panoramaAnswerSetsOnlyTheMode()
    {
        // The answer brings a restore id and the call brings frames, and a 360 plan must take
        // neither.
        const StartPlan plan = StartDecision::answered(StartDecision::plan(panorama(true, 0)),
                                                       AlignmentChoice{AlignMode::Reuse, u"k1"_s}, QStringList{u"x"_s});
        QCOMPARE(plan.mode, AlignMode::Reuse);
        QVERIFY(!plan.restoreId);
        QVERIFY(!plan.frames);
    }

    void queueFeedback_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<int>("position");  // 0: runs at once
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("key");
        QTest::addRow("idle queue that starts jobs: runs at once, no bar")
            << false << true << 0 << true << 0 << false << "project_queue_added_auto";
        // A waiting job comes after the running one and those already queued: with 2 queued its
        // position is 3. In the held queue with 0 queued it is 1.
        QTest::addRow("a job runs: waits behind the queued ones")
            << true << true << 2 << true << 3 << true << "project_queue_added_auto";
        QTest::addRow("held queue: waits, says it is on hold")
            << false << false << 0 << true << 1 << true << "project_queue_added_manual";
        QTest::addRow("screen gone: no bar") << true << false << 1 << false << 2 << false << "project_queue_added_manual";
    }

    void queueFeedback()
    {
        QFETCH(bool, running);
        QFETCH(bool, autoStart);
        QFETCH(int, queued);
        QFETCH(bool, mounted);
        QFETCH(int, position);
        QFETCH(bool, shown);
        QFETCH(QString, key);
        const std::optional<int> waiting = StartDecision::waitingPosition(running, autoStart, queued);
        QCOMPARE(waiting.value_or(0), position);
        // The first argument tells whether the job has to wait, either for a running job or for a
        // held queue.
        const QueuedNotice notice = StartDecision::queuedNotice(running || !autoStart, autoStart, mounted, waiting);
        QCOMPARE(notice.show, shown);
        QCOMPARE(notice.key, key);
        // The notice counts from 1 even when there is no waiting position: std::max(0, 1) gives 1.
        QCOMPARE(notice.position, std::max(position, 1));
    }
};

// The guiless main creates a core application only, so the tests run without a display. The moc
// output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstStartDecision)
#include "tst_start_decision.moc"
