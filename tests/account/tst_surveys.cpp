/*
 * Tests two survey flows against scripted fakes: the onboarding survey, driven through
 * SurveyService and SurveyController, and the coded survey, covered by its visibility and
 * submission functions and by NewSurveyService. The onboarding fakes answer from file-level
 * variables that init() resets before each test, so a test that needs another script must change
 * them before it loads or submits. The coded-survey fakes carry their script as members, set per
 * test. The fake coroutines return without waiting on anything, so QCoro::waitFor() needs no
 * server or timer for them.
 */
#include "account/onboarding_survey.h"
#include "account/survey_repositories.h"
#include "account/user_survey.h"
#include "core/navigator.h"
#include "core/preferences_store.h"
#include "core/service_container.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON. Malformed survey
// data is tested with JSON that parses but has wrong or absent fields.
Json json(const char *text)
{
    return *parseJson(QByteArray(text));
}

// The onboarding survey's questions as the API sends them: a single-choice role, a multiple
// choice with "other", and (when asked) a question the server sent without options.
std::vector<SurveyQuestion> onboardingQuestions(bool withEmptyQuestion = false)
{
    // Tests address these questions by position: 0 is "role", 1 is "capture".
    std::vector<SurveyQuestion> list;
    list.push_back(SurveyQuestion::fromJson(json(R"({"question_code":"role","question_text":"Role?","question_type":"single", "display_order":1,"options":[{"option_code":"artist","option_text":"Artist","display_order":1}, {"option_code":"other","option_text":"Other","display_order":2}]})")));
    // The options are listed as c, a, b, other with display orders 3, 1, 2, 4, so a reader that
    // forgets to sort them is caught in questionReadingIsStrict().
    list.push_back(SurveyQuestion::fromJson(json(R"({"question_code":"capture","question_text":"Capture?","question_type":"multiple", "display_order":2,"options":[{"option_code":"c","option_text":"C","display_order":3}, {"option_code":"a","option_text":"A","display_order":1},{"option_code":"b","option_text":"B","display_order":2}, {"option_code":"other","option_text":"Other","display_order":4}]})")));
    // Appended last, so positions 0 and 1 mean the same with or without it.
    if (withEmptyQuestion)
        list.push_back(SurveyQuestion::fromJson(json(R"({"question_code":"empty","question_text":"Empty?", "question_type":"single","display_order":3,"options":[]})")));
    return list;
}

// What fakeLoad() hands out: nullopt stands for a failed load, an empty vector for a load that
// succeeded with no questions.
std::optional<std::vector<SurveyQuestion>> loadedQuestions;
// The latest answers given to fakeSubmit(), or nullopt while nothing has been submitted since
// init().
std::optional<std::vector<SurveyAnswer>> submitted;
// The verdict fakeSubmit() returns. ScriptedUserSurveys has a member of the same name, which hides
// this one inside that class.
bool submitAnswer = true;

QCoro::Task<std::optional<std::vector<SurveyQuestion>>> fakeLoad()
{
    co_return loadedQuestions;
}

// The answers are recorded whatever the verdict, so a refused submission can be inspected too.
QCoro::Task<bool> fakeSubmit(std::vector<SurveyAnswer> answers)
{
    submitted = std::move(answers);
    co_return submitAnswer;
}

// Passed to SurveyController as its wait function; it finishes at once whatever duration it is
// given, so a pause costs the tests no time.
QCoro::Task<> noWait(std::chrono::milliseconds)
{
    co_return;
}

// The scripted questions and submission; counts the completion marks.
class FakeSurvey : public SurveyBackend
{
public:
    int marked = 0;

    // The script lives in the file-level variables, so all instances share it; only the count of
    // marks belongs to one object.
    QCoro::Task<std::optional<std::vector<SurveyQuestion>>> getSurveyQuestions() override { return fakeLoad(); }
    QCoro::Task<bool> submitSurvey(std::vector<SurveyAnswer> answers) override { return fakeSubmit(std::move(answers)); }
    void markCompleted() override { ++marked; }
};

// A survey repository whose status answer is scripted.
class ScriptedUserSurveys : public UserSurveyRepository
{
public:
    // A test that sets no status gets a server that cannot be reached.
    ApiResponse<std::vector<Json>> status = ApiResponse<std::vector<Json>>::networkError();
    ApiResponse<Json> submitAnswer = ApiResponse<Json>::success(Json::object());
    // Lets a test tell an answer taken from the preferences from one fetched from the server.
    int statusCalls = 0;
    // The last submitted body, nullopt until submitSurvey() runs.
    std::optional<Json> body;

    QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyStatus(QString) override
    {
        ++statusCalls;
        co_return status;
    }
    // Always fails, because the tests here take their coded questions from codedQuestions() and
    // not from a repository.
    QCoro::Task<ApiResponse<std::vector<Json>>> getSurveyQuestions(QString, QString) override
    {
        co_return ApiResponse<std::vector<Json>>::networkError();
    }
    QCoro::Task<ApiResponse<Json>> submitSurvey(Json answers, QString, QString) override
    {
        body = answers;
        co_return submitAnswer;
    }
};

QCoro::Task<std::optional<QString>> aToken()
{
    co_return QStringLiteral("at_1");
}

// Lets the SurveyFormatException of a strict read pass through, which codedQuestionReading()
// relies on.
UserSurveyQuestion coded(const char *text)
{
    return UserSurveyQuestion::fromJson(json(text));
}

// A slider "score" (0-10), a text "why" shown for scores 3-5, a choice "use" with options of
// display order 1 and 5, a text "more" shown when "use" has an option of order 4-6, and "note"
// shown once "why" has text.
std::vector<UserSurveyQuestion> codedQuestions()
{
    // The last question, "ghost", is required but its condition names a code that no question has.
    // It must stay hidden and must not block a submission. The list order matters as well, since
    // shouldShowQuestion() is called with a position in it.
    return {
        coded(R"({"survey_code":"s","question_code":"score","question_text":"Score","question_type":"slider","is_required":1, "display_order":1,"slider_min":0,"slider_max":10})"),
        coded(R"({"survey_code":"s","question_code":"why","question_text":"Why","question_type":"text","is_required":1, "display_order":2,"condition_question_code":"score","condition_min":3,"condition_max":5})"),
        coded(R"({"survey_code":"s","question_code":"use","question_text":"Use","question_type":"multiple","is_required":1, "display_order":3,"options":[{"option_code":"work","option_text":"Work","display_order":1}, {"option_code":"other","option_text":"Other","display_order":5}]})"),
        coded(R"({"survey_code":"s","question_code":"more","question_text":"More","question_type":"text","is_required":0, "display_order":4,"condition_question_code":"use","condition_min":4,"condition_max":6})"),
        coded(R"({"survey_code":"s","question_code":"note","question_text":"Note","question_type":"text","is_required":0, "display_order":5,"condition_question_code":"why"})"),
        coded(R"({"survey_code":"s","question_code":"ghost","question_text":"Ghost","question_type":"text","is_required":1, "display_order":6,"condition_question_code":"nobody"})"),
    };
}

// A signed-in account with a fixed token, user data and user id; saved data replaces the held data.
class FixedAccount : public SurveyAccount
{
public:
    // nullopt means that no user data is stored. Saving replaces this value, so a test reads the
    // outcome of a write directly from here.
    std::optional<Json> data;
    std::optional<QString> id;

    QCoro::Task<std::optional<QString>> token() override { return aToken(); }
    std::optional<Json> userData() const override { return data; }
    void saveUserData(const Json &saved) override { data = saved; }
    std::optional<QString> userId() const override { return id; }
};

// Sets only the user id; passing nullopt gives an account that has a token but no user.
std::shared_ptr<FixedAccount> accountOf(std::optional<QString> id)
{
    auto account = std::make_shared<FixedAccount>();
    account->id = std::move(id);
    return account;
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in "_data". The temporary folder is shared by the whole run, so every PreferencesStore
// needs a file name of its own, or one row would see the keys stored by another.
class TstSurveys : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    // Qt Test calls this before every test function and every data row, which keeps one test's
    // script from leaking into the next.
    void init()
    {
        loadedQuestions = onboardingQuestions();
        submitted.reset();
        submitAnswer = true;
    }

    // Any number other than 0 counts as completed, so 2 does as well. The text "1" does not, nor
    // do null and an absent flag.
    void completionFlag_data()
    {
        QTest::addColumn<QByteArray>("userData");  // empty: no stored data
        QTest::addColumn<bool>("completed");
        QTest::addRow("no user data") << QByteArray() << false;
        QTest::addRow("flag absent") << QByteArray(R"({"email":"a@b"})") << false;
        QTest::addRow("flag 0") << QByteArray(R"({"survey_completed":0})") << false;
        QTest::addRow("flag null") << QByteArray(R"({"survey_completed":null})") << false;
        QTest::addRow("flag as text") << QByteArray(R"({"survey_completed":"1"})") << false;
        QTest::addRow("flag 1") << QByteArray(R"({"survey_completed":1})") << true;
        QTest::addRow("flag 2") << QByteArray(R"({"survey_completed":2})") << true;
    }

    void completionFlag()
    {
        QFETCH(QByteArray, userData);
        QFETCH(bool, completed);
        auto account = std::make_shared<FixedAccount>();
        // An empty row value becomes nullopt instead of being parsed, since an empty text is no
        // JSON document.
        account->data = userData.isEmpty() ? std::nullopt : parseJson(userData);
        SurveySession session{account, nullptr};
        QCOMPARE(SurveyService(session).checkSurveyStatus(), completed);
    }

    // A submission marks the stored user data; without data (or data that is no object) nothing is
    // made up, and the other keys stay as they were.
    void markingCompleted_data()
    {
        QTest::addColumn<QByteArray>("userData");
        QTest::addColumn<QByteArray>("storedAfter");  // empty: nothing stored
        QTest::addRow("no user data") << QByteArray() << QByteArray();
        QTest::addRow("data not an object") << QByteArray("[1]") << QByteArray("[1]");
        QTest::addRow("flag absent, other keys kept")
            << QByteArray(R"({"email":"a@b"})") << QByteArray(R"({"email":"a@b","survey_completed":1})");
        QTest::addRow("flag 0 becomes 1") << QByteArray(R"({"survey_completed":0})") << QByteArray(R"({"survey_completed":1})");
    }

    // Marks through the service, then checks both the data left in the account and what the same
    // service reports afterwards.
    void markingCompleted()
    {
        QFETCH(QByteArray, userData);
        QFETCH(QByteArray, storedAfter);
        auto account = std::make_shared<FixedAccount>();
        account->data = userData.isEmpty() ? std::nullopt : parseJson(userData);
        SurveyService service(SurveySession{account, nullptr});
        service.markCompleted();
        // Dumped without indentation to match the compact texts of the rows; absent data becomes
        // an empty string, the rows' sign for nothing stored.
        QCOMPARE(account->data ? QString::fromUtf8(dumpJson(*account->data, -1)) : QString(), QString::fromUtf8(storedAfter));
        // In these rows the key is present afterwards exactly when marking took effect. Without
        // data, or with [1], the survey therefore still counts as not completed after
        // markCompleted().
        QCOMPARE(service.checkSurveyStatus(), storedAfter.contains("survey_completed"));
    }

    void questionReadingIsStrict()
    {
        // A display order sent as text is refused, not converted to a number. The next check
        // refuses an onboarding question that lacks its options key altogether, whereas an empty
        // options list is accepted.
        QVERIFY_THROWS_EXCEPTION(SurveyFormatException, SurveyQuestion::fromJson(json(R"({"question_code":"a", "question_text":"A","question_type":"single","display_order":"1","options":[]})")));
        QVERIFY_THROWS_EXCEPTION(SurveyFormatException, SurveyQuestion::fromJson(json(R"({"question_code":"a", "question_text":"A","question_type":"single","display_order":1})")));
        const SurveyQuestion q = onboardingQuestions()[1];
        QCOMPARE(q.options.front().code, QStringLiteral("a"));  // sorted by display order
    }

    // Takes one controller through a chain of choices, so each check depends on the selections
    // left by the steps before it.
    void completionRule()
    {
        SurveyController c(std::make_shared<FakeSurvey>(), {}, nullptr, noWait);
        // The questions must be loaded first, because choose() and setOtherText() refer to them by
        // position.
        QCoro::waitFor(c.loadQuestions());
        QVERIFY(!c.isComplete());
        c.choose(0, QStringLiteral("artist"));
        QVERIFY(!c.isComplete());
        c.choose(1, QStringLiteral("a"));
        QVERIFY(c.isComplete());
        // "other" needs a text that is not blank.
        c.choose(1, QStringLiteral("other"));
        // "a" is still selected here, yet the question counts as unanswered: a chosen "other"
        // without text outweighs the valid option beside it.
        QVERIFY(!c.isComplete());
        c.setOtherText(1, QStringLiteral("   "));
        QVERIFY(!c.isComplete());
        c.setOtherText(1, QStringLiteral(" drones "));
        QVERIFY(c.isComplete());
        // Choosing "other" again removes it; the stale text is not sent.
        c.choose(1, QStringLiteral("other"));
        // "a" is the only selection left, which is enough for a multiple choice.
        QVERIFY(c.isComplete());
        QVERIFY(!c.buildAnswers()[1].otherText);
    }

    void answersKeepTheOrderOfChoosing()
    {
        SurveyController c(std::make_shared<FakeSurvey>(), {}, nullptr, noWait);
        QCoro::waitFor(c.loadQuestions());
        c.choose(0, QStringLiteral("other"));
        c.setOtherText(0, QStringLiteral("  Producer  "));
        // Choosing a selected option removes it, and choosing it again appends it at the end. The
        // selection goes a, then a b, then a b c, then b c, then b c a, so the result is neither
        // display order nor first-choice order.
        for (const char *code : {"a", "b", "c", "a", "a"})
            c.choose(1, QString::fromLatin1(code));
        const Json body = surveySubmitBody(c.buildAnswers());
        // The other text is sent trimmed, and a question without one has no other_text key at all.
        QCOMPARE(QString::fromUtf8(dumpJson(body, -1)),
                 QStringLiteral(R"({"answers":[{"question_code":"role","selected_options":["other"],"other_text":"Producer"},)"
                                R"({"question_code":"capture","selected_options":["b","c","a"]}]})"));
    }

    // A question the server sent without options cannot be answered; it must not keep the user
    // on the survey for ever.
    void questionWithoutOptionsDoesNotLockTheUserOut()
    {
        // Replaces the list set by init(); it has to happen before loadQuestions() reads it.
        loadedQuestions = onboardingQuestions(/*withEmptyQuestion=*/true);
        ServiceContainer services;
        Navigator navigator;
        // Both routes are registered up front: the survey is pushed right below, and the
        // controller moves to the other one after submitting.
        for (const char *name : {"/survey", "/new_project"})
            navigator.addRoute(Navigator::Route{QString::fromLatin1(name), {}, {}, {}});
        navigator.pushNamed(QStringLiteral("/survey"));
        auto survey = std::make_shared<FakeSurvey>();
        SurveyController c(survey, {}, &navigator, noWait);
        QCoro::waitFor(c.loadQuestions());
        c.choose(0, QStringLiteral("artist"));
        c.choose(1, QStringLiteral("b"));
        // Complete although position 2 has no answer, as there is nothing in it to choose.
        QVERIFY(c.isComplete());
        // The submission stays busy until the hand-over has happened, then ends once.
        QList<QStringList> routesWhenDone;
        // Connected before submitting, because the job may finish while waitFor() is still
        // running. The route stack is captured at that moment, so the order of hand-over and
        // finish can be checked afterwards.
        connect(c.submitJob(), &JobState::finished, &c, [&](const JobOutcome &outcome) {
            // Inside the lambda a failing QVERIFY leaves only the lambda. The stack is then not
            // recorded, so the comparison of routesWhenDone fails as well.
            QVERIFY(outcome.ok);
            routesWhenDone.append(navigator.stackNames());
        });
        QCoro::waitFor(c.submitSurvey());
        QCOMPARE(submitted->size(), 2u);  // the option-less question is not answered
        QCOMPARE(survey->marked, 1);
        // Retries while events are processed, so a route change that comes after waitFor() returns
        // is accepted. The stack must hold the new route alone, with the survey gone from beneath
        // it.
        QTRY_COMPARE(navigator.stackNames(), QStringList{"/new_project"});
        // A single entry proves that the job finished once, and its content that the hand-over had
        // already happened by then.
        QCOMPARE(routesWhenDone, QList<QStringList>{QStringList{"/new_project"}});
        QVERIFY(!c.submitJob()->running());
    }

    void refusedSubmissionKeepsTheAnswers()
    {
        // fakeSubmit() now answers false. No navigator is given, as a refused submission must not
        // lead anywhere.
        submitAnswer = false;
        SurveyController c(std::make_shared<FakeSurvey>(), {}, nullptr, noWait);
        QCoro::waitFor(c.loadQuestions());
        c.choose(0, QStringLiteral("artist"));
        c.choose(1, QStringLiteral("a"));
        // Attached after loading, so it counts only messages sent by the submission.
        QSignalSpy messages(&c, &SurveyController::message);
        QCoro::waitFor(c.submitSurvey());
        QCOMPARE(messages.size(), 1);
        QVERIFY(!c.submitJob()->running());
        // The user sees the same text in the message and in the job's error.
        QCOMPARE(c.submitJob()->errorText(), messages.first().first().toString());
        // Selections survive the refusal, so the user can submit again without answering anew.
        QVERIFY(c.isComplete());
        QCOMPARE(c.buildAnswers().size(), 2u);
    }

    void emptyOrFailedLoadIsAnError_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addRow("no list") << true;
        QTest::addRow("empty list") << false;
    }

    void emptyOrFailedLoadIsAnError()
    {
        QFETCH(bool, failed);
        // Covers both ways of having no questions: no list at all, and a list that arrived empty.
        loadedQuestions = failed ? std::nullopt : std::make_optional(std::vector<SurveyQuestion>{});
        SurveyController c(std::make_shared<FakeSurvey>(), {}, nullptr, noWait);
        QCoro::waitFor(c.loadQuestions());
        QVERIFY(!c.loadJob()->errorText().isEmpty());
        QVERIFY(!c.loadJob()->running());
        // With no questions, "every question is answered" would hold trivially; the survey must
        // not pass as complete that way.
        QVERIFY(!c.isComplete());
    }

    // ---- the coded survey

    void visibility_data()
    {
        // The shown column lists the expected codes in question order. "ghost" appears in no row,
        // because its condition can never be met.
        QTest::addColumn<int>("score");
        QTest::addColumn<QStringList>("use");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QStringList>("shown");
        // The range 3 to 5 includes its upper end: 5 shows "why", and 6 in the next row hides it.
        QTest::addRow("score 5 shows why") << 5 << QStringList{} << "" << QStringList{"score", "why", "use"};
        QTest::addRow("score 6 hides why") << 6 << QStringList{} << "" << QStringList{"score", "use"};
        // One selected option within the range is enough: "work" has order 1 and "other" order 5,
        // and 5 lies within 4 to 6.
        QTest::addRow("choice of order 5 shows more") << 6 << QStringList{"work", "other"} << ""
                                                      << QStringList{"score", "use", "more"};
        QTest::addRow("choice of order 1 only") << 6 << QStringList{"work"} << "" << QStringList{"score", "use"};
        // A code that matches no option has no display order to compare, so it cannot meet the
        // condition.
        QTest::addRow("unknown code is ignored") << 6 << QStringList{"nope"} << "" << QStringList{"score", "use"};
        // A score of 4 shows "why", but the two blanks in it do not count as text, so "note" stays
        // hidden.
        QTest::addRow("text condition needs non-blank text") << 4 << QStringList{} << "  " << QStringList{"score", "why", "use"};
        QTest::addRow("text condition met") << 4 << QStringList{} << "x" << QStringList{"score", "why", "use", "note"};
    }

    void visibility()
    {
        QFETCH(int, score);
        QFETCH(QStringList, use);
        QFETCH(QString, why);
        QFETCH(QStringList, shown);
        const auto questions = codedQuestions();
        UserSurveyAnswers answers;
        // All three answers are set in every row, even when empty, so an empty selection or text
        // must behave like no answer.
        answers.sliders.insert(QStringLiteral("score"), score);
        answers.selections.insert(QStringLiteral("use"), use);
        answers.texts.insert(QStringLiteral("why"), why);
        QStringList visible;
        // The whole list is passed along with the position, since a condition refers to another
        // question by its code.
        for (size_t i = 0; i < questions.size(); ++i) {
            if (shouldShowQuestion(questions, i, answers))
                visible.append(questions[i].code);
        }
        QCOMPARE(visible, shown);
    }

    // Changes one set of answers step by step, so each check builds on the earlier inserts;
    // inserting under the same code replaces the old value.
    void codedSubmissionRules()
    {
        const auto questions = codedQuestions();
        UserSurveyAnswers answers;
        // A score of 8 lies outside 3 to 5, so "why" is hidden and the missing "use" alone blocks.
        answers.sliders.insert(QStringLiteral("score"), 8);
        QVERIFY(!canSubmitUserSurvey(questions, answers));  // "use" is required
        answers.selections.insert(QStringLiteral("use"), {QStringLiteral("other")});
        QVERIFY(!canSubmitUserSurvey(questions, answers));  // "other" needs a text
        answers.otherTexts.insert(QStringLiteral("use"), QStringLiteral(" mine "));
        // "other" has order 5 and therefore also shows "more", which is optional and blocks
        // nothing while empty.
        QVERIFY(canSubmitUserSurvey(questions, answers));
        // A hidden required question blocks nothing and its earlier answer is not sent.
        answers.texts.insert(QStringLiteral("why"), QStringLiteral("old answer"));
        const Json body = userSurveySubmitBody(buildUserSurveyAnswers(questions, answers));
        // "more" is visible but unanswered and so gets no entry. The text beside "other" keeps its
        // blanks here, unlike in the onboarding survey, where it is trimmed.
        QCOMPARE(QString::fromUtf8(dumpJson(body, -1)),
                 QStringLiteral(R"({"answers":[{"question_code":"score","numeric_value":8},)"
                                R"({"question_code":"use","selected_options":["other"],"text_value":" mine "}]})"));
        // Shown and required, blank text blocks; a text is sent trimmed.
        answers.sliders.insert(QStringLiteral("score"), 4);
        answers.texts.insert(QStringLiteral("why"), QStringLiteral("   "));
        QVERIFY(!canSubmitUserSurvey(questions, answers));
        answers.texts.insert(QStringLiteral("why"), QStringLiteral("  slow  "));
        QVERIFY(canSubmitUserSurvey(questions, answers));
        // Position 1 is "why", because the answers follow question order and "why" is visible
        // again at score 4.
        QCOMPARE(buildUserSurveyAnswers(questions, answers)[1].textValue.value_or(QString()), QStringLiteral("slow"));
    }

    void codedQuestionReading()
    {
        // Only the number 1 makes a question required: 2 reads as optional, and the JSON value
        // true is refused. Unlike an onboarding question, a coded one may also lack its options.
        QVERIFY(coded(R"({"survey_code":"s","question_code":"q","question_text":"Q","question_type":"single","is_required":1, "display_order":1})").required);
        QVERIFY(!coded(R"({"survey_code":"s","question_code":"q","question_text":"Q","question_type":"single","is_required":2, "display_order":1})").required);
        QVERIFY_THROWS_EXCEPTION(SurveyFormatException, coded(R"({"survey_code":"s","question_code":"q","question_text":"Q", "question_type":"single","is_required":true,"display_order":1})"));
        // A required choice without options could never be answered: it does not block.
        const auto empty = coded(R"({"survey_code":"s","question_code":"q","question_text":"Q","question_type":"single", "is_required":1,"display_order":1,"options":null})");
        QVERIFY(!empty.effectivelyRequired());
        QVERIFY(canSubmitUserSurvey({empty}, {}));
        // A slider range upside down is one value, not a zero-step slider.
        const auto slider = coded(R"({"survey_code":"s","question_code":"q","question_text":"Q","question_type":"slider", "is_required":1,"display_order":1,"slider_min":5,"slider_max":2})");
        // With a minimum of 5 and a maximum of 2 the effective maximum is raised to the minimum,
        // leaving 5 as the only value.
        QCOMPARE(slider.effectiveSliderMax(), qint64(5));
    }

    void survey1Completion_data()
    {
        QTest::addColumn<QString>("stored");      // "" nothing
        QTest::addColumn<QByteArray>("status");   // "down": no answer
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("storedAfter");  // "" nothing
        QTest::addColumn<int>("statusCalls");
        // A stored value settles the question without a request, even with the server down.
        QTest::addRow("stored true is final") << "true" << QByteArray("down") << true << "true" << 0;
        // The server would say completed, but the stored "false" wins and no request is made.
        QTest::addRow("stored false is final") << "false" << QByteArray(R"([{"survey_code":"user_survey_1","title":"t", "category":"c","is_completed":true,"display_order":1,"started_at":null,"ended_at":null}])") << false << "false" << 0;
        QTest::addRow("server says completed") << "" << QByteArray(R"([{"survey_code":"user_survey_1","title":"t", "category":"c","is_completed":true,"display_order":1,"started_at":null,"ended_at":null}])") << true << "true" << 1;
        QTest::addRow("server says not completed") << "" << QByteArray(R"([{"survey_code":"user_survey_1","title":"t", "category":"c","is_completed":false,"display_order":1,"started_at":null,"ended_at":"2027-01-01"}])")
                                                   << false << "false" << 1;
        // Storing "false" here would be final, as the row above on a stored false shows, so a
        // failure must leave the key absent.
        QTest::addRow("failed first check stores nothing") << "" << QByteArray("down") << false << "" << 1;
        // The entry lacks every field but its code; an answer that cannot be read is treated like
        // no answer.
        QTest::addRow("unreadable answer stores nothing") << "" << QByteArray(R"([{"survey_code":"user_survey_1"}])") << false
                                                          << "" << 1;
    }

    void survey1Completion()
    {
        QFETCH(QString, stored);
        QFETCH(QByteArray, status);
        QFETCH(bool, completed);
        QFETCH(QString, storedAfter);
        QFETCH(int, statusCalls);
        // The row's name goes into the file name, so every row starts with empty preferences.
        PreferencesStore prefs(_dir.filePath(QStringLiteral("%1.ini").arg(QString::fromLatin1(QTest::currentDataTag()))));
        // The key begins with the user id, so users sharing one preferences file keep separate
        // flags.
        const QString key = QStringLiteral("42_user_survey_1_completed");
        if (!stored.isEmpty())
            prefs.setString(key, stored);
        ScriptedUserSurveys repository;
        // For "down" the repository keeps its default network error.
        if (status != "down") {
            std::vector<Json> list;
            // Held in a variable because, before C++23, looping directly over the dereferenced
            // temporary would read it after its destruction.
            const Json parsed = *parseJson(status);
            for (const Json &item : parsed)
                list.push_back(item);
            repository.status = ApiResponse<std::vector<Json>>::success(list);
        }
        UserSurveySession session{accountOf(QStringLiteral("42")), &prefs, &repository};
        NewSurveyService service(session);
        QCOMPARE(QCoro::waitFor(service.isSurvey1Completed()), completed);
        QCOMPARE(prefs.getString(key).value_or(QString()), storedAfter);
        QCOMPARE(repository.statusCalls, statusCalls);
    }

    // Without a user id there is no key to look up, so the check answers false and does not ask
    // the server.
    void withoutAUserNothingIsStored()
    {
        PreferencesStore prefs(_dir.filePath(QStringLiteral("nouser.ini")));
        ScriptedUserSurveys repository;
        UserSurveySession session{accountOf(std::nullopt), &prefs, &repository};
        QVERIFY(!QCoro::waitFor(NewSurveyService(session).isSurvey1Completed()));
        QCOMPARE(repository.statusCalls, 0);
    }

    void submissionStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addRow("200") << 200 << true;
        QTest::addRow("20018 counts as success") << 20018 << true;
        QTest::addRow("400") << 400 << false;
    }

    void submissionStatuses()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        // Each status gets its own file; otherwise a "true" stored by one row would show up in the
        // next.
        PreferencesStore prefs(_dir.filePath(QStringLiteral("submit_%1.ini").arg(status)));
        ScriptedUserSurveys repository;
        // 20018 arrives as a failure response, so the service has to look at the status and not
        // just at the kind of response.
        repository.submitAnswer = status == 200 ? ApiResponse<Json>::success(Json::object())
                                                : ApiResponse<Json>::failure(QStringLiteral("x"), status);
        UserSurveySession session{accountOf(QStringLiteral("7")), &prefs, &repository};
        NewSurveyService service(session);
        QCOMPARE(QCoro::waitFor(service.submitSurveyAnswers(QStringLiteral("user_survey_1"), {})), ok);
        // An accepted submission stores the completion flag at once; a refused one leaves the key
        // absent.
        QCOMPARE(prefs.getString(QStringLiteral("7_user_survey_1_completed")).value_or(QString()),
                 ok ? QStringLiteral("true") : QString());
        // The body is checked for refused statuses too, and an empty answer list is still sent as
        // an array.
        QCOMPARE(QString::fromUtf8(dumpJson(*repository.body, -1)), QStringLiteral(R"({"answers":[]})"));
    }
};

// Runs the tests with a core application, which supplies the event loop without needing a display.
QTEST_GUILESS_MAIN(TstSurveys)
#include "tst_surveys.moc"
