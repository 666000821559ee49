/*
 * Carries the onboarding survey from fetching its questions to the hand-over to the main screen.
 * The service obtains a token, calls the repository and keeps the completed flag in the stored
 * user data, turning exceptions into an empty result or false. The controller works through the
 * backend it was given, and holds picks and free texts by question code until submitSurvey turns
 * them into answers. Loading must succeed before anything can be chosen or submitted, and loading
 * and submitting have separate jobs.
 */
#include "account/onboarding_survey.h"

#include "account/survey_repositories.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/translations.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace zorv {

namespace {

// The option with this code asks for free text: while it is picked, the question is incomplete
// until some text is entered.
const QString kSurveyOther = QStringLiteral("other");

// The timer is a local of the coroutine, so it lives on in the coroutine's frame until the wait
// ends. It needs a running event loop to fire.
QCoro::Task<> surveyDelay(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

// Options that are not a list make the whole question fail with an exception; an empty list is
// accepted and later treated as not required.
SurveyQuestion SurveyQuestion::fromJson(const Json &json)
{
    SurveyQuestion q;
    q.code = surveyString(json, "question_code");
    q.text = surveyString(json, "question_text");
    q.type = surveyString(json, "question_type");
    q.displayOrder = surveyInteger(json, "display_order");
    const Json &options = surveyMember(json, "options");
    if (!options.is_array())
        throw SurveyFormatException("survey \"options\" is not a list");
    for (const Json &o : options) {
        SurveyOption option;
        option.code = surveyString(o, "option_code");
        option.text = surveyString(o, "option_text");
        option.displayOrder = surveyInteger(o, "display_order");
        q.options.push_back(std::move(option));
    }
    // The sort is stable, so options with equal order keep the sequence they arrived in: orders 2,
    // 1, 1 give the two 1s as received, then the 2. Questions are not sorted here.
    std::stable_sort(q.options.begin(), q.options.end(),
                     [](const SurveyOption &a, const SurveyOption &b) { return a.displayOrder < b.displayOrder; });
    return q;
}

// The selection is sent as a list even for a single choice. "other_text" is left out altogether
// when there is no text, instead of being sent empty.
Json SurveyAnswer::toJson() const
{
    Json out = Json::object();
    out["question_code"] = toStd(questionCode);
    Json selected = Json::array();
    for (const QString &code : selectedOptions)
        selected.push_back(toStd(code));
    out["selected_options"] = std::move(selected);
    if (otherText && !otherText->isEmpty())
        out["other_text"] = toStd(*otherText);
    return out;
}

Json surveySubmitBody(const std::vector<SurveyAnswer> &answers)
{
    // Starts as an explicit array, because a default Json is null and no answers would then be
    // sent as null instead of an empty list.
    Json list = Json::array();
    for (const SurveyAnswer &answer : answers)
        list.push_back(answer.toJson());
    Json body = Json::object();
    body["answers"] = std::move(list);
    return body;
}

// Counts an integer of 1 or more as completed. 0, true, "1" and 1.0 all read as not completed, as
// do a missing record and a missing or null flag.
bool isSurveyCompleted(const std::optional<Json> &userData)
{
    if (!userData || !userData->is_object())
        return false;
    const auto it = userData->find("survey_completed");
    if (it == userData->end() || it->is_null())
        return false;
    if (!it->is_number_integer())
        return false;
    return it->get<qint64>() >= 1;
}

// One gate for both requests: it gives nothing when the account, the repository or a non-empty
// token is missing. Callers use the repository straight after a token came back, which is why its
// presence is tested here. The account is passed by value and so stays alive during the wait.
QCoro::Task<std::optional<QString>> surveyToken(std::shared_ptr<SurveyAccount> account, bool hasRepository)
{
    if (!account || !hasRepository)
        co_return std::nullopt;
    auto asking = account->token();
    const std::optional<QString> token = co_await std::move(asking);
    if (!token || token->isEmpty())
        co_return std::nullopt;
    co_return token;
}

SurveyService::SurveyService(SurveySession session)
    : _session(std::move(session))
{
}

// Reads the stored record without a request. A missing account or an unreadable record means "not
// completed".
bool SurveyService::checkSurveyStatus() const
{
    try {
        return isSurveyCompleted(_session.account ? _session.account->userData() : std::nullopt);
    } catch (const std::exception &) {
        return false;
    }
}

// Gives nothing both when no token is available and when the request or its parsing throws; just
// the latter is logged. The session is used again after the first wait, so the service must stay
// alive until the task ends.
QCoro::Task<std::optional<std::vector<SurveyQuestion>>> SurveyService::getSurveyQuestions()
{
    try {
        auto authorising = surveyToken(_session.account, _session.repository != nullptr);
        const std::optional<QString> token = co_await std::move(authorising);
        if (!token)
            co_return std::nullopt;
        auto fetching = _session.repository->getSurveyQuestions(*token);
        const ApiResponse<std::vector<Json>> response = co_await std::move(fetching);
        co_return surveyItems<SurveyQuestion>(response);
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[Survey] questions unreadable: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Returns true for a successful response alone. No token, a refusal and an exception all come back
// as false, so the caller cannot tell them apart.
QCoro::Task<bool> SurveyService::submitSurvey(std::vector<SurveyAnswer> answers)
{
    try {
        auto authorising = surveyToken(_session.account, _session.repository != nullptr);
        const std::optional<QString> token = co_await std::move(authorising);
        if (!token)
            co_return false;
        auto pending4 = _session.repository->submitSurvey(surveySubmitBody(answers), *token);
        const ApiResponse<ApiEmpty> r = co_await std::move(pending4);
        co_return r.isSuccess();
    } catch (const std::exception &) {
        co_return false;
    }
}

// Reads the whole record, sets the flag to the integer that isSurveyCompleted accepts and saves it
// back, which keeps the other fields. Without an existing record nothing is created.
void SurveyService::markCompleted()
{
    try {
        if (!_session.account)
            return;
        std::optional<Json> data = _session.account->userData();
        if (!data || !data->is_object())
            return;
        (*data)["survey_completed"] = 1;
        _session.account->saveUserData(*data);
    } catch (const std::exception &) {
        // Best effort: the next check reads the flag as not set.
    }
}

// An empty delay function is replaced by the timer-based surveyDelay, so submitSurvey can call it
// without a test.
SurveyController::SurveyController(std::shared_ptr<SurveyBackend> backend, Analytics analytics, Navigator *navigator,
                                   Delay delay, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
    , _delay(delay ? std::move(delay) : Delay(surveyDelay))
    , _analytics(std::move(analytics))
    , _navigator(navigator)
    , _loadJob(new JobState(this))
    , _submitJob(new JobState(this))
{
    Q_ASSERT(_backend);
}

// Gives the picks of both kinds of question in one form, where an empty list means nothing is
// picked. An unset single choice reads as an empty string and must not become a list with one
// empty code.
QStringList SurveyController::chosen(const SurveyQuestion &question) const
{
    if (question.isSingle()) {
        const QString single = _single.value(question.code);
        return single.isEmpty() ? QStringList{} : QStringList{single};
    }
    return _multiple.value(question.code);
}

bool SurveyController::hasOtherSelected(const SurveyQuestion &question) const
{
    return chosen(question).contains(kSurveyOther);
}

// Builds the list anew on each call from the questions, picks and texts, so it reflects the state
// at that moment. A position in it is the index that choose and setOtherText expect.
QVariantList SurveyController::questions() const
{
    QVariantList out;
    for (const SurveyQuestion &q : _questions) {
        const QStringList picked = chosen(q);
        QVariantList options;
        for (const SurveyOption &o : q.options)
            options.append(QVariantMap{{QStringLiteral("code"), o.code},
                                       {QStringLiteral("text"), o.text},
                                       {QStringLiteral("chosen"), picked.contains(o.code)}});
        const bool other = picked.contains(kSurveyOther);
        const QString otherText = _otherTexts.value(q.code);
        out.append(QVariantMap{{QStringLiteral("code"), q.code},
                               {QStringLiteral("text"), q.text},
                               {QStringLiteral("multiple"), !q.isSingle()},
                               {QStringLiteral("hintMultiple"), q.isMultiple()},
                               {QStringLiteral("options"), options},
                               {QStringLiteral("otherChosen"), other},
                               {QStringLiteral("otherText"), otherText},
                               {QStringLiteral("otherMissing"), other && otherText.trimmed().isEmpty()}});
    }
    return out;
}

// False during loading and before questions exist. Otherwise each question with options needs a
// pick, and a picked "other" needs text that is more than spaces: "other" with "  " is still
// incomplete.
bool SurveyController::isComplete() const
{
    if (_loadJob->running() || _questions.empty())
        return false;
    for (const SurveyQuestion &q : _questions) {
        if (q.options.empty())
            continue;  // nothing to choose: not required
        const QStringList picked = chosen(q);
        if (picked.isEmpty())
            return false;
        if (picked.contains(kSurveyOther) && _otherTexts.value(q.code).trimmed().isEmpty())
            return false;
    }
    return true;
}

std::vector<SurveyAnswer> SurveyController::buildAnswers() const
{
    std::vector<SurveyAnswer> answers;
    for (const SurveyQuestion &q : _questions) {
        if (q.options.empty())
            continue;
        SurveyAnswer answer;
        answer.questionCode = q.code;
        answer.selectedOptions = chosen(q);
        // Unpicking "other" leaves its text in the map, ready if it is picked again, so the text
        // is sent just while "other" is picked.
        if (hasOtherSelected(q)) {
            const QString text = _otherTexts.value(q.code).trimmed();
            if (!text.isEmpty())
                answer.otherText = text;
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

void SurveyController::load()
{
    QCoro::connect(loadQuestions(), this, [] {});
}

QCoro::Task<void> SurveyController::loadQuestions()
{
    QPointer<SurveyController> self(this);
    if (!_loadJob->begin())
        co_return;
    // isComplete turns false as soon as the job runs, so the change is announced here and again
    // once the job has ended.
    emit answersChanged();
    emit completionChanged();
    const std::shared_ptr<SurveyBackend> backend = _backend;
    std::optional<std::vector<SurveyQuestion>> loaded;
    try {
        auto pending5 = backend->getSurveyQuestions();
        loaded = co_await std::move(pending5);
    } catch (const std::exception &) {
        loaded.reset();
    }
    if (!self)
        co_return;
    // An empty list is treated like a failed request, since a survey without questions could not
    // be completed. Questions and answers from an earlier load are left in place.
    if (!loaded || loaded->empty()) {
        _loadJob->finish(JobOutcome::failure(Translations::text(QStringLiteral("survey_load_failed"))));
        emit answersChanged();
        emit completionChanged();
        co_return;
    }
    // Old answers are dropped after the new questions have arrived, not before the request.
    _single.clear();
    _multiple.clear();
    _otherTexts.clear();
    for (const SurveyQuestion &q : *loaded) {
        if (q.options.empty())
            LogManager::instance().warning(QStringLiteral("[Survey] question %1 has no options; not required").arg(q.code));
        if (q.type == u"multiple")
            _multiple.insert(q.code, {});
    }
    _questions = std::move(*loaded);
    _loadJob->finish(JobOutcome::success());
    emit answersChanged();
    emit completionChanged();
}

// Ignores an index out of range and does nothing while a submit runs. A single choice replaces the
// earlier pick; otherwise the option is toggled, so a, b, a leaves b alone. Picks keep the order
// in which they were made, and the answer sends them in that order.
void SurveyController::choose(int question, const QString &optionCode)
{
    if (question < 0 || question >= questionCount() || _submitJob->running())
        return;
    const SurveyQuestion &q = _questions[static_cast<size_t>(question)];
    if (q.isSingle()) {
        _single.insert(q.code, optionCode);
    } else {
        QStringList &list = _multiple[q.code];
        if (list.contains(optionCode))
            list.removeAll(optionCode);
        else
            list.append(optionCode);
    }
    emit answersChanged();
    emit completionChanged();
}

// Stores the text as typed; isComplete and buildAnswers trim it when they read it.
void SurveyController::setOtherText(int question, const QString &text)
{
    if (question < 0 || question >= questionCount())
        return;
    const QString &code = _questions[static_cast<size_t>(question)].code;
    if (_otherTexts.value(code) == text)
        return;
    _otherTexts.insert(code, text);
    // The picks are unchanged, so answersChanged is not sent; the text may still decide whether
    // the survey is complete.
    emit completionChanged();
}

void SurveyController::submit()
{
    QCoro::connect(submitSurvey(), this, [] {});
}

// Does nothing for an incomplete survey or during another submit. A failure ends the job and emits
// its text as message, with the picks kept so the user can try again.
QCoro::Task<void> SurveyController::submitSurvey()
{
    if (!isComplete() || _submitJob->running())
        co_return;
    QPointer<SurveyController> self(this);
    _analytics.amplitude(QStringLiteral("survey_start_button_clicked"));
    _submitJob->begin();
    // Keeps the backend alive through the waits, even if the controller is destroyed.
    const std::shared_ptr<SurveyBackend> backend = _backend;
    bool ok = false;
    try {
        std::vector<SurveyAnswer> answers = buildAnswers();
        auto pending6 = backend->submitSurvey(std::move(answers));
        ok = co_await std::move(pending6);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // An exception's own text goes into the message; a plain false gets the general text
        // further down.
        const QString text = Translations::text(QStringLiteral("survey_error"), {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
        _submitJob->finish(JobOutcome::failure(text, QString::fromUtf8(e.what())));
        emit message(text);
        co_return;
    }
    if (!self)
        co_return;
    if (!ok) {
        const QString text = Translations::text(QStringLiteral("survey_submit_failed"));
        _submitJob->finish(JobOutcome::failure(text));
        emit message(text);
        co_return;
    }
    // The flag is set after the server accepted the answers, so a failed submit leaves the survey
    // open.
    backend->markCompleted();
    // The job is still running during this pause, so a second submit and changes to the picks
    // remain blocked.
    auto pending7 = _delay(std::chrono::milliseconds(200));
    co_await std::move(pending7);
    // Ended only after the hand-over, so that the button stays busy while the screen leaves.
    if (self && self->_navigator)
        self->_navigator->replaceAllNamed(QStringLiteral("/new_project"));
    if (self)
        self->_submitJob->finish(JobOutcome::success());
}

} // namespace zorv
