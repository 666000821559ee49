// The alignment questions: which dialog each prompt shows with which answers, the texts of the
// confirmations, the mask warning, the change chips, and the dialogs rendered offscreen.

#include "history_fixture.h"
#include "screenshot.h"

#include "ui/dialog_host.h"
#include "core/translations.h"
#include "alignment/alignment_dialogs.h"
#include "inputs/frame_selection.h"

#include <QCoroTask>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// Builds the alignment that the tests below feed to the dialogs. The number also ends the id, so
// entry(4) is "20250105_143012_3frames_4" and a test can tell from an answer which entry it came
// from. The default of 118 registered images has no relation to the three files; the two differ so
// that a text which swaps them fails.
AlignmentEntry entry(int number, std::optional<qint64> registered = 118)
{
    AlignmentEntry e;
    e.id = u"20250105_143012_3frames_%1"_s.arg(number);
    e.number = number;
    e.createdAt = QDateTime(QDate(2025, 1, 5), QTime(14, 30, 12));
    // Each value has the form "bytes:mtime" that HistoryProject::fileAt answers. choiceByPrompt
    // repeats this map and the settings exactly to get an empty difference, so a change here has
    // to be made there too.
    e.files = Json::object({{"input1/a.jpg", "1:1"}, {"input1/b.jpg", "1:1"}, {"input2/c.jpg", "1:1"}});
    e.settings = Json::object({{"resize", false}});
    e.registeredImages = registered;
    return e;
}

// Folds text, order and primary mark into one list, so a single comparison covers all three: a
// cancel button followed by a primary one gives {"Cancel", "Cancel*"} only if both carried that
// same label.
QStringList labels(const QList<ChoiceButton> &buttons)
{
    QStringList out;
    for (const ChoiceButton &b : buttons)
        out << b.label + (b.primary ? u"*"_s : QString());
    return out;
}

// Flattens the body of a request into one string per visible piece, in display order, with a
// prefix for its kind. Lines and chips add one string each, so a piece with four lines gives four
// entries, and an empty piece gives none.
QStringList texts(const ChoiceRequest &request)
{
    QStringList out;
    for (const ChoiceText &piece : request.body) {
        switch (piece.kind) {
        // The parentheses matter: the prefix is chosen first and the text is added to either one.
        // Without them the text would be joined to the second prefix alone.
        case ChoiceText::Kind::Paragraph: out << (piece.muted ? u"muted:"_s : u"text:"_s) + piece.text; break;
        case ChoiceText::Kind::Warning: out << u"warning:"_s + piece.text; break;
        case ChoiceText::Kind::Lines:
            for (const ChoiceLine &line : piece.lines)
                out << u"line:"_s + line.marker + u' ' + line.text;
            break;
        case ChoiceText::Kind::Chips:
            for (const ChoiceChip &chip : piece.chips)
                out << (chip.warning ? u"warn-chip:"_s : u"calm-chip:"_s) + chip.text;
            break;
        }
    }
    return out;
}

} // namespace

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH carry it from
// the data functions to the tests. The macro has to stand outside any namespace, hence the fully
// qualified name.
Q_DECLARE_METATYPE(zorv::AlignmentPromptKind)

class TstAlignmentDialogs : public QObject
{
    Q_OBJECT

private slots:
    // The total comes from the number of files in the entry, here 3, and the time is shown without
    // its seconds. Without a registered count the text falls back to the number of images alone.
    void describe()
    {
        QCOMPARE(AlignmentDialogs::describeAlignment(entry(2)),
                 u"2025-01-05 14:30 · "_s + t(u"alignment.aligned"_s, {{u"registered"_s, u"118"_s}, {u"total"_s, u"3"_s}}));
        QCOMPARE(AlignmentDialogs::describeAlignment(entry(2, std::nullopt)),
                 u"2025-01-05 14:30 · "_s + t(u"alignment.images"_s, {{u"total"_s, u"3"_s}}));
        // The comparisons above run both sides through t(), so they would still agree if it handed
        // back the bare key. This check makes sure a real translation is behind it.
        QVERIFY(!t(u"alignment.images"_s).startsWith(u"alignment."_s));
    }

    // The three button columns and lists run in parallel: the n-th value belongs to the n-th
    // button key. Columns are filled by position and type, so each row must stream its cells in
    // the order of the addColumn calls.
    void choiceByPrompt_data()
    {
        QTest::addColumn<AlignmentPromptKind>("kind");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<QStringList>("buttonKeys");  // "*" marks the primary button
        QTest::addColumn<QStringList>("values");      // per button; "" for none
        QTest::addColumn<QString>("linkValue");       // "-" for no link
        using K = AlignmentPromptKind;
        QTest::addRow("same as current") << K::SameAsCurrent << u"alignment_dialog.reuse_title"_s
                                         << QStringList{u"cancel"_s, u"alignment_dialog.realign"_s, u"alignment_dialog.continue*"_s}
                                         << QStringList{QString(), u"realign"_s, u"reuse"_s} << u"-"_s;
        // This row follows entry(4), the kept alignment, and not the current entry(3): the value
        // carries the id of entry 4 and the label is filled with n = 4.
        QTest::addRow("kept match") << K::KeptMatch << u"alignment_dialog.kept_title"_s
                                    << QStringList{u"cancel"_s, u"alignment_dialog.realign"_s, u"alignment_dialog.use_n*"_s}
                                    << QStringList{QString(), u"realign"_s, u"restore:20250105_143012_3frames_4"_s} << u"-"_s;
        // With changed inputs, aligning again is the primary button, and reusing the old result
        // moves from a button to the link.
        QTest::addRow("changed") << K::Changed << u"alignment_dialog.changed_title"_s
                                 << QStringList{u"cancel"_s, u"alignment_dialog.realign*"_s}
                                 << QStringList{QString(), u"realign"_s} << u"reuse"_s;
        QTest::addRow("unknown") << K::Unknown << u"alignment_dialog.unknown_title"_s
                                 << QStringList{u"cancel"_s, u"alignment_dialog.realign"_s, u"alignment_dialog.continue*"_s}
                                 << QStringList{QString(), u"realign"_s, u"reuse"_s} << u"-"_s;
    }

    // Every kind gets both a current entry, number 3, and a kept one, number 4. The different
    // numbers reveal a mix-up: the link that keeps the old alignment must name 3, the button that
    // uses the kept one must name 4.
    void choiceByPrompt()
    {
        QFETCH(AlignmentPromptKind, kind);
        QFETCH(QString, titleKey);
        QFETCH(QStringList, buttonKeys);
        QFETCH(QStringList, values);
        QFETCH(QString, linkValue);
        HistoryProject project;
        AlignmentPrompt prompt{kind, entry(3), entry(4)};
        AlignmentInputs inputs;
        inputs.files = Json::object({{"input1/a.jpg", "1:1"}, {"input1/b.jpg", "1:1"}, {"input2/c.jpg", "1:1"}});
        inputs.settings = Json::object({{"resize", false}});
        const auto request = AlignmentDialogs::alignmentChoiceRequest(inputs, project.path(), prompt);
        // The request is optional, so this has to pass before the lines below dereference it.
        QVERIFY(request);
        QCOMPARE(request->title, t(titleKey));
        QStringList expectedLabels;
        for (const QString &key : buttonKeys) {
            // Takes the mark off before the lookup and puts it back afterwards:
            // "alignment_dialog.use_n*" is looked up as "alignment_dialog.use_n" with n = 4, then
            // gets its "*" again to match what labels() makes of a primary button.
            const bool primary = key.endsWith(u'*');
            const QString plain = primary ? key.chopped(1) : key;
            expectedLabels << t(plain, {{u"n"_s, u"4"_s}}) + (primary ? u"*"_s : QString());
        }
        QCOMPARE(labels(request->buttons), expectedLabels);
        QStringList actualValues;
        for (const ChoiceButton &b : request->buttons)
            actualValues << b.value.toString();
        QCOMPARE(actualValues, values);
        // A missing link reads as "-", which keeps it apart from a link whose value is empty. For
        // Changed the expected value is "reuse", so a missing link ends the test here, before its
        // label is read below.
        QCOMPARE(request->link ? request->link->value.toString() : u"-"_s, linkValue);
        if (kind == AlignmentPromptKind::Changed) {
            // Same frames and settings as the current entry: one calm chip says so.
            QCOMPARE(texts(*request).last(), u"calm-chip:"_s + t(u"alignment_dialog.chip_none"_s));
            QCOMPARE(request->link->label, t(u"alignment_dialog.keep_old"_s, {{u"n"_s, u"3"_s}}));
        }
        if (kind == AlignmentPromptKind::Unknown)
            QCOMPARE(texts(*request).last(), u"muted:"_s + t(u"alignment_dialog.unknown_note"_s));
    }

    // `again` picks the question: askAlignAgain when true, askAlignmentChoice when false. Changed
    // and Unknown appear only with the former, since the latter does show a dialog for them.
    void answersWithoutADialog_data()
    {
        QTest::addColumn<AlignmentPromptKind>("kind");
        QTest::addColumn<bool>("again");
        using K = AlignmentPromptKind;
        QTest::addRow("choice, nothing to reuse") << K::None << false;
        QTest::addRow("align again, nothing to reuse") << K::None << true;
        QTest::addRow("align again, inputs changed") << K::Changed << true;
        QTest::addRow("align again, unknown data") << K::Unknown << true;
    }

    void answersWithoutADialog()
    {
        QFETCH(AlignmentPromptKind, kind);
        QFETCH(bool, again);
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        int shown = 0;
        // Answers at once, so a dialog that appears by mistake shows up as a count of 1 and a
        // dismissed choice instead of leaving waitFor without an answer.
        dialogs.setPresenter([&shown](const ChoiceRequest &, std::function<void(int)> answer) {
            ++shown;
            answer(kChoiceDismissed);
        });
        // The current entry is there even for None, so it is the kind of the prompt, not a lacking
        // entry, that has to lead to the answer.
        const AlignmentPrompt prompt{kind, entry(3), std::nullopt};
        const auto choice = again ? QCoro::waitFor(AlignmentDialogs::askAlignAgain(dialogs, prompt))
                                  : QCoro::waitFor(AlignmentDialogs::askAlignmentChoice(dialogs, {}, QString(), prompt));
        QCOMPARE(shown, 0);
        QCOMPARE(choice, std::optional<AlignmentChoice>(AlignmentChoice{AlignMode::Realign, std::nullopt}));
    }

    // `press` is an index into the buttons of the kept-match dialog in the order choiceByPrompt
    // checks: 0 cancel, 1 align again, 2 use the kept alignment. Reordering those buttons changes
    // what these rows mean.
    void scriptedAnswers_data()
    {
        QTest::addColumn<int>("press");
        QTest::addColumn<QString>("mode");  // "" for no answer
        QTest::addColumn<QString>("restoreId");
        QTest::addRow("kept alignment used") << 2 << u"restore"_s << u"20250105_143012_3frames_4"_s;
        QTest::addRow("align again") << 1 << u"realign"_s << QString();
        QTest::addRow("cancel") << 0 << QString() << QString();
        // The cast gives the cell the exact type of its int column, which QTest checks for every
        // value streamed into a row.
        QTest::addRow("tap outside") << int(kChoiceDismissed) << QString() << QString();
    }

    void scriptedAnswers()
    {
        QFETCH(int, press);
        QFETCH(QString, mode);
        QFETCH(QString, restoreId);
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        dialogs.setPresenter([press](const ChoiceRequest &, std::function<void(int)> answer) { answer(press); });
        const AlignmentPrompt prompt{AlignmentPromptKind::KeptMatch, std::nullopt, entry(4)};
        const auto choice = QCoro::waitFor(AlignmentDialogs::askAlignmentChoice(dialogs, {}, QString(), prompt));
        // Cancelling and tapping outside both give an empty optional, which is different from
        // choosing to align again: the caller gets no mode at all.
        QCOMPARE(choice.has_value(), !mode.isEmpty());
        if (choice) {
            QCOMPARE(alignModeName(choice->mode), mode);
            // Only the restoring answer carries an id; for aligning again the absent id is read as
            // an empty string to match its row.
            QCOMPARE(choice->restoreId.value_or(QString()), restoreId);
        }
    }

    // Checks the text, order and colour of the chips. Counts of zero give no chip, so the two
    // sources and the one changed setting make five chips in all.
    void diffChips()
    {
        AlignmentDiff diff;
        // The counts differ from one another so that a swapped field is noticed. For input1 the 2
        // comes out as deleted, the 1 as excluded and the 4 as replaced, with the excluded chip
        // ahead of the deleted one. The final flag marks a new source, which adds its own words to
        // the chip.
        diff.sources = {{u"clip2"_s, 3, 0, 0, 0, true}, {u"input1"_s, 0, 2, 1, 4, false}};
        diff.settings = {u"resize"_s};
        const auto count = [](const QString &key, int n) { return t(key, {{u"count"_s, QString::number(n)}}); };
        QList<ChoiceChip> expected{
            {u"clip2 "_s + t(u"alignment_dialog.new_source"_s) + u"  "_s + count(u"alignment_dialog.chip_added"_s, 3), false},
            {u"input1  "_s + count(u"alignment_dialog.chip_excluded"_s, 1), true},
            {u"input1  "_s + count(u"alignment_dialog.chip_deleted"_s, 2), true},
            {u"input1  "_s + count(u"alignment_dialog.chip_replaced"_s, 4), true},
            {t(u"alignment_dialog.chip_settings"_s), true}};
        const QList<ChoiceChip> chips = AlignmentDialogs::diffChips(diff);
        // Has to come before the loop, which indexes `expected` by the positions of `chips`.
        QCOMPARE(chips.size(), expected.size());
        for (qsizetype i = 0; i < chips.size(); ++i) {
            QCOMPARE(chips[i].text, expected[i].text);
            QCOMPARE(chips[i].warning, expected[i].warning);
        }
        // An empty difference still yields one chip, a calm one, so the dialog never shows an
        // empty row.
        const QList<ChoiceChip> none = AlignmentDialogs::diffChips({});
        QCOMPARE(none.size(), 1);
        QCOMPARE(none[0].text, t(u"alignment_dialog.chip_none"_s));
        QVERIFY(!none[0].warning);
    }

    // The mask label has three states: "-" becomes no label at all, an empty string is a label
    // that is present but names no kept set, and "M2" names one. The first two lead to different
    // texts, "no masks" and "new masks".
    void trainOnAlignment_data()
    {
        QTest::addColumn<QString>("maskLabel");  // "-" for none
        QTest::addColumn<int>("position");       // 0 for none
        QTest::addColumn<QString>("maskLine");
        QTest::addColumn<QString>("queueLine");
        QTest::addRow("no masks, starts now") << u"-"_s << 0 << t(u"alignment.train_no_masks"_s)
                                              << t(u"alignment.train_starts_now"_s);
        QTest::addRow("new masks, queued") << QString() << 3 << t(u"alignment.train_new_masks"_s)
                                           << t(u"explorer.job_queued"_s, {{u"position"_s, u"3"_s}});
        QTest::addRow("kept mask set") << u"M2"_s << 0 << t(u"explorer.with_masks"_s, {{u"set"_s, u"M2"_s}})
                                       << t(u"alignment.train_starts_now"_s);
    }

    void trainOnAlignment()
    {
        QFETCH(QString, maskLabel);
        QFETCH(int, position);
        QFETCH(QString, maskLine);
        QFETCH(QString, queueLine);
        // Turns the markers of the rows back into optionals. Position 0 means the job is not
        // queued and starts now; 3 gives the queue text with that number.
        const auto request = AlignmentDialogs::trainOnAlignmentRequest(
            entry(5), maskLabel == u"-"_s ? std::nullopt : std::optional<QString>(maskLabel), u"Mind the masks"_s,
            position ? std::optional<int>(position) : std::nullopt, u"Normal"_s);
        QCOMPARE(request.title, t(u"alignment.train_title"_s, {{u"n"_s, u"5"_s}}));
        // The extra parentheses around the list keep the macro from splitting it at its commas.
        // The expected order is the body text, the four facts, then the warning last.
        QCOMPARE(texts(request), (QStringList{u"text:"_s + t(u"alignment.train_body"_s),
                                              u"line:· "_s + AlignmentDialogs::describeAlignment(entry(5)),
                                              u"line:· Normal"_s, u"line:· "_s + maskLine, u"line:· "_s + queueLine,
                                              u"warning:Mind the masks"_s}));
        QCOMPARE(labels(request.buttons), (QStringList{t(u"cancel"_s), t(u"alignment.train_add"_s) + u"*"_s}));
    }

    void useAlignment_data()
    {
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<QStringList>("expected");
        const QString body = t(u"alignment.use_body"_s);
        QTest::addRow("nothing to move") << QStringList{} << QStringList{} << QStringList{u"text:"_s + body};
        // A source is the first folder of a path and is named once: three frames from input1,
        // input2 and input1 count as 3 but list "input1, input2". A frame directly in the input
        // folder, like d.jpg, is listed as "(input)". With frames to move, the usual body text
        // drops to a muted note at the end.
        QTest::addRow("frames back and aside")
            << QStringList{u"input1/a.jpg"_s, u"input2/b.jpg"_s, u"input1/c.jpg"_s} << QStringList{u"d.jpg"_s}
            << QStringList{u"text:"_s + t(u"alignment_dialog.sync_intro"_s),
                           u"line:↩ "_s + t(u"alignment_dialog.sync_restore"_s, {{u"count"_s, u"3"_s}, {u"sources"_s, u"input1, input2"_s}}),
                           u"line:− "_s + t(u"alignment_dialog.sync_exclude"_s, {{u"count"_s, u"1"_s}, {u"sources"_s, u"(input)"_s}}),
                           u"muted:"_s + body};
    }

    void useAlignment()
    {
        QFETCH(QStringList, include);
        QFETCH(QStringList, exclude);
        QFETCH(QStringList, expected);
        FrameSyncPlan plan;
        plan.include = include;
        plan.exclude = exclude;
        const auto request = AlignmentDialogs::useAlignmentRequest(entry(6), std::nullopt, plan);
        QCOMPARE(request.title, t(u"alignment.use_title"_s, {{u"n"_s, u"6"_s}}));
        QCOMPARE(texts(request), expected);
        QCOMPARE(labels(request.buttons), (QStringList{t(u"cancel"_s), t(u"alignment_dialog.use"_s) + u"*"_s}));
    }

    // `then` and `now` are the two sides of the warning. Every row runs with the kept set id
    // "set-7"; keptSetExists says whether that id still resolves to a number.
    void maskWarning_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("keptSetExists");
        QTest::addColumn<bool>("alignMasksNow");
        QTest::addColumn<QString>("stampNow");
        QTest::addColumn<bool>("workingSetKept");
        QTest::addColumn<QString>("then");  // "" for no warning
        QTest::addColumn<QString>("now");
        const QString none = t(u"alignment.train_no_masks"_s);
        // Masks were used, but without a recorded stamp there is nothing to compare them with, so
        // no warning appears even though masks are off now.
        QTest::addRow("kept with masks, no stamp recorded") << QByteArray(R"({"alignMasks":true})") << true << false
                                                            << QString() << false << QString() << QString();
        QTest::addRow("set deleted, no masks now") << QByteArray(R"({"alignMasks":true,"maskStamp":"s1"})") << false
                                                   << false << QString() << false << t(u"alignment.masks_earlier"_s) << none;
        // The stamps s1 and s2 differ. The old side can still be named by its set number, M7,
        // while the present masks belong to no kept set and are described as edited.
        QTest::addRow("kept set against edited masks") << QByteArray(R"({"alignMasks":true,"maskStamp":"s1"})") << true
                                                       << true << u"s2"_s << false << u"M7"_s << t(u"alignment.masks_edited"_s);
        QTest::addRow("no masks then, a kept set now") << QByteArray(R"({"alignMasks":false})") << false << true << u"s2"_s
                                                       << true << none << u"M9"_s;
        // The stamps decide, not the set numbers: the lookup would answer 7 for the old masks and
        // 9 for the present ones, yet equal stamps mean no warning.
        QTest::addRow("same masks") << QByteArray(R"({"alignMasks":true,"maskStamp":"s1"})") << true << true << u"s1"_s
                                    << true << QString() << QString();
    }

    void maskWarning()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, keptSetExists);
        QFETCH(bool, alignMasksNow);
        QFETCH(QString, stampNow);
        QFETCH(bool, workingSetKept);
        QFETCH(QString, then);
        QFETCH(QString, now);
        AlignmentEntry kept = entry(2);
        kept.settings = *parseJson(settings);
        kept.maskSetId = u"set-7"_s;
        // Stands in for the lookup of kept mask sets, so the test needs no sets on disk. Its
        // numbers 7 and 9 are what appear as M7 and M9 in the rows, and only the id given to the
        // entry above resolves.
        struct KeptSets : AlignmentMaskLookup {
            bool keptSetExists = false;
            bool workingSetKept = false;
            std::optional<int> setNumber(const QString &, const QString &id) const override
            {
                return keptSetExists && id == u"set-7"_s ? std::optional<int>(7) : std::nullopt;
            }
            std::optional<int> workingSetNumber(const QString &) const override
            {
                return workingSetKept ? std::optional<int>(9) : std::nullopt;
            }
        } masks;
        masks.keptSetExists = keptSetExists;
        masks.workingSetKept = workingSetKept;
        const auto warning = AlignmentDialogs::alignmentMaskWarning(u"/p"_s, kept, alignMasksNow, stampNow, &masks);
        // Compares presence first, so a row that expects no warning fails on an unexpected one and
        // a row that expects one fails if it is missing.
        QCOMPARE(warning.has_value(), !then.isEmpty());
        if (warning)
            QCOMPARE(*warning, t(u"alignment.masks_differ"_s, {{u"aligned"_s, then}, {u"now"_s, now}}));
    }

    // Covers both sources of the answer. Before any list is written, a frame counts as excluded
    // when its file lies in the excluded folder; once FrameInclusion has written a list, the list
    // alone decides.
    void excludedTest()
    {
        HistoryProject project;
        project.frame(u"input1/a.jpg"_s);
        HistoryProject::fileAt(AlignmentFrameSync::excludedDir(project.path()) + u"/input1/b.jpg"_s, 1, 1);
        // This file really exists, but outside the excluded folder. A relative path that climbs
        // out with ".." must not count as an excluded frame.
        HistoryProject::fileAt(project.root() + u"/outside.jpg"_s, 1, 1);
        const ExcludedTest legacy = AlignmentDialogs::excludedTest(project.path());
        QVERIFY(legacy(u"input1/b.jpg"_s));
        QVERIFY(!legacy(u"input1/a.jpg"_s));
        QVERIFY(!legacy(u"../../outside.jpg"_s));

        // Lists a.jpg, which still lies in the input folder, and leaves out b.jpg, which still
        // lies in the excluded one. The checks that follow therefore show that the list wins over
        // where the files are.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path(), {u"input1/a.jpg"_s})));
        const ExcludedTest listed = AlignmentDialogs::excludedTest(project.path());
        QVERIFY(listed(u"input1/a.jpg"_s));
        QVERIFY(!listed(u"input1/b.jpg"_s));
        // The set was read when the test was made.
        QVERIFY(QCoro::waitFor(FrameInclusion::replace(project.path(), {})));
        QVERIFY(listed(u"input1/a.jpg"_s));
    }

    // The name selects the dialog in dialogsRender and is also passed on to the grab. "none"
    // stands for a question left without an answer; the two confirmations answer true or false
    // instead.
    void dialogsRender_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("press");  // button index, -2 link, -1 outside
        QTest::addColumn<QString>("answer");
        QTest::addRow("changed, link") << u"alignment_changed"_s << int(kChoiceLink) << u"reuse"_s;
        QTest::addRow("changed, outside") << u"alignment_changed"_s << int(kChoiceDismissed) << u"none"_s;
        QTest::addRow("kept match") << u"alignment_kept"_s << 2 << u"restore"_s;
        QTest::addRow("train on alignment") << u"alignment_train"_s << 1 << u"true"_s;
        QTest::addRow("use alignment") << u"alignment_use"_s << 1 << u"true"_s;
        QTest::addRow("use alignment, cancel") << u"alignment_use"_s << 0 << u"false"_s;
    }

    void dialogsRender()
    {
        QFETCH(QString, name);
        QFETCH(int, press);
        QFETCH(QString, answer);
        HistoryProject project;
        ScreenHarness harness(QSize(900, 640));
        QVERIFY(harness.loadText("import QtQuick\nRectangle { color: \"#161616\" }"));
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        // No presenter is set here, unlike in the scripted tests: the service builds its real
        // dialog inside the root item of the harness, where press_ finds it by object name.
        dialogs.setOverlayParent(harness.root());

        QString result;
        if (name == u"alignment_changed"_s || name == u"alignment_kept"_s) {
            AlignmentInputs inputs;
            // Set against entry(3), b.jpg has another stamp, d.jpg comes from a new source, c.jpg
            // is gone and the resize setting is flipped. The changed dialog thus has several chips
            // to lay out.
            inputs.files = Json::object({{"input1/a.jpg", "1:1"}, {"input1/b.jpg", "2:2"}, {"clip3/d.jpg", "1:1"}});
            inputs.settings = Json::object({{"resize", true}});
            const bool changed = name == u"alignment_changed"_s;
            const AlignmentPrompt prompt{changed ? AlignmentPromptKind::Changed : AlignmentPromptKind::KeptMatch,
                                         entry(3), changed ? std::nullopt : std::optional<AlignmentEntry>(entry(4))};
            // The order is essential: the call starts the question and returns a pending task,
            // press_ answers the dialog, and only then is the task waited for. Waiting first would
            // block before anything could be pressed.
            auto asking = AlignmentDialogs::askAlignmentChoice(dialogs, inputs, project.path(), prompt);
            press_(harness, name, press);
            const auto choice = QCoro::waitFor(std::move(asking));
            result = choice ? alignModeName(choice->mode) : u"none"_s;
        } else if (name == u"alignment_train"_s) {
            // Passes a mask warning and queue position 2, so the dialog shows the warning piece
            // that press_ looks for under this name.
            auto asking = AlignmentDialogs::confirmTrainOnAlignment(
                dialogs, entry(3), u"M2"_s,
                t(u"alignment.masks_differ"_s, {{u"aligned"_s, u"M1"_s}, {u"now"_s, u"M2"_s}}), 2, u"Normal"_s);
            press_(harness, name, press);
            result = QCoro::waitFor(std::move(asking)) ? u"true"_s : u"false"_s;
        } else {
            FrameSyncPlan plan;
            plan.include = {u"input1/a.jpg"_s, u"input2/b.jpg"_s};
            plan.exclude = {u"input3/c.jpg"_s};
            auto asking = AlignmentDialogs::confirmUseAlignment(dialogs, entry(3), std::nullopt, plan);
            press_(harness, name, press);
            result = QCoro::waitFor(std::move(asking)) ? u"true"_s : u"false"_s;
        }
        QCOMPARE(result, answer);
    }

private:
    // Waits for the dialog, saves a grab of it once per dialog, then answers it.
    static void press_(ScreenHarness &harness, const QString &name, int press)
    {
        QQuickItem *title = nullptr;
        // Polls while the event loop runs, since the dialog need not be visible as soon as the
        // question is asked. The search is repeated on each try, and the && keeps a null result
        // from being dereferenced.
        QTRY_VERIFY((title = harness.find(u"choiceTitle"_s)) && title->isVisible());
        if (name == u"alignment_changed"_s || name == u"alignment_use"_s) {
            // The changed dialog is recognised by its chips, the other by its lines. A width above
            // zero shows that the piece was laid out and not merely created.
            QQuickItem *piece = harness.find(name == u"alignment_changed"_s ? u"choiceChip"_s : u"choiceLines"_s);
            QVERIFY(piece && piece->isVisible() && piece->width() > 0);
        }
        if (name == u"alignment_train"_s)
            QVERIFY(harness.find(u"choiceWarning"_s)->isVisible());
        harness.grab(name);
        if (press >= 0) {
            // Emits the button's signal directly, so the result does not depend on where the
            // button was placed. A press of 2 looks for "choiceButton2".
            QMetaObject::invokeMethod(harness.find(u"choiceButton%1"_s.arg(press)), "clicked");
        } else if (press == kChoiceLink) {
            // The link gets a real mouse click in its middle, with the point mapped from the item
            // to the scene, because the click is sent to the whole view.
            QQuickItem *link = harness.find(u"choiceLink"_s);
            QTest::mouseClick(harness.view(), Qt::LeftButton, {},
                              link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
        } else {
            // A point near the top left corner of the 900 x 640 view, away from the dialog, so
            // that the click counts as a tap outside and dismisses it.
            QTest::mouseClick(harness.view(), Qt::LeftButton, {}, QPoint(5, 5));
        }
    }
};

// Supplies main() with the application object that the Quick views need. The class is declared in
// a .cpp file, so its generated meta-object code has to be included right after.
QTEST_MAIN(TstAlignmentDialogs)
#include "tst_alignment_dialogs.moc"
