/*
 * Runs surveys addressed by a code: reads their questions, decides which are shown, checks and
 * collects the answers, and sends them. NewSurveyController keeps the questions and the answers
 * typed so far, while NewSurveyService talks to the repository and turns exceptions of its
 * requests into empty or false results. shouldShowQuestion is shared by the display, the
 * completion rule and the submission, so all three agree on which questions count. The controller
 * must load before it can submit, and after each wait it checks that it still exists. For survey1
 * a per-user completion mark is also kept in the preferences.
 */
#include "account/user_survey.h"

#include "account/survey_repositories.h"
#include "core/log_manager.h"
#include "core/navigator.h"
#include "core/preferences_store.h"
#include "core/translations.h"

#include <algorithm>
#include <cmath>

namespace zorv {

namespace {

// The option code that asks for free text beside the choice. It is compared with the picked codes,
// so an option needs exactly this code to get that behaviour.
const QString kCodedOther = QStringLiteral("other");

// Absent or null: none; another kind than an integer fails the list.
std::optional<qint64> codedOptInteger(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw SurveyFormatException(std::string("survey \"") + key + "\" is not an integer");
    return it->get<qint64>();
}

std::optional<QString> codedOptString(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw SurveyFormatException(std::string("survey \"") + key + "\" is not a text");
    return toQt(it->get<std::string>());
}

// Returns a key, not display text, since nothing is translated here. A type outside the four
// groups gives an empty string.
QString typeLabel(const UserSurveyQuestion &q)
{
    if (q.isSingle())
        return QStringLiteral("new_survey_type_single");
    if (q.isMultiple())
        return QStringLiteral("new_survey_type_multiple");
    if (q.isSlider())
        return QStringLiteral("new_survey_type_slider");
    if (q.isText())
        return QStringLiteral("new_survey_type_text");
    return {};
}

} // namespace

// Any missing or mistyped required member throws, and since surveyItems reads the elements in one
// go, that fails the whole list. "survey_code" must be a text as well, although its value is
// dropped.
UserSurveyQuestion UserSurveyQuestion::fromJson(const Json &json)
{
    UserSurveyQuestion q;
    q.code = surveyString(json, "question_code");
    q.text = surveyString(json, "question_text");
    q.type = surveyString(json, "question_type");
    (void)surveyString(json, "survey_code");
    // Only the integer 1 means required; 0 or 2 gives false, and a JSON true throws because it is
    // not an integer.
    q.required = surveyInteger(json, "is_required") == 1;
    q.displayOrder = surveyInteger(json, "display_order");
    q.sliderMin = codedOptInteger(json, "slider_min");
    q.sliderMax = codedOptInteger(json, "slider_max");
    q.conditionQuestionCode = codedOptString(json, "condition_question_code");
    q.conditionMin = codedOptInteger(json, "condition_min");
    q.conditionMax = codedOptInteger(json, "condition_max");
    const auto options = json.find("options");
    if (options != json.end() && !options->is_null()) {
        if (!options->is_array())
            throw SurveyFormatException("survey \"options\" is not a list");
        for (const Json &o : *options) {
            UserSurveyOption option;
            option.code = surveyString(o, "option_code");
            option.text = surveyString(o, "option_text");
            option.displayOrder = surveyInteger(o, "display_order");
            q.options.push_back(std::move(option));
        }
    }
    // Options with equal display order keep the order in which they arrived.
    std::stable_sort(q.options.begin(), q.options.end(),
                     [](const UserSurveyOption &a, const UserSurveyOption &b) { return a.displayOrder < b.displayOrder; });
    return q;
}

// Parts without a value are left out instead of written as null. A slider answer of 0 is still
// written, because the test asks whether a number is present, not whether it is non-zero:
// {"question_code": "q1", "numeric_value": 0}.
Json UserSurveyAnswer::toJson() const
{
    Json out = Json::object();
    out["question_code"] = toStd(questionCode);
    if (!selectedOptions.isEmpty()) {
        Json selected = Json::array();
        for (const QString &code : selectedOptions)
            selected.push_back(toStd(code));
        out["selected_options"] = std::move(selected);
    }
    if (numericValue)
        out["numeric_value"] = *numericValue;
    if (textValue && !textValue->isEmpty())
        out["text_value"] = toStd(*textValue);
    return out;
}

Json userSurveySubmitBody(const std::vector<UserSurveyAnswer> &answers)
{
    Json list = Json::array();
    for (const UserSurveyAnswer &answer : answers)
        list.push_back(answer.toJson());
    Json body = Json::object();
    body["answers"] = std::move(list);
    return body;
}

// The title, category and the two times are read only to check their kind. The times may be absent
// or null, the other two may not.
UserSurveyStatus UserSurveyStatus::fromJson(const Json &json)
{
    UserSurveyStatus s;
    s.surveyCode = surveyString(json, "survey_code");
    const Json &completed = surveyMember(json, "is_completed");
    if (!completed.is_boolean())
        throw SurveyFormatException("survey \"is_completed\" is not a boolean");
    s.completed = completed.get<bool>();
    s.displayOrder = surveyInteger(json, "display_order");
    (void)surveyString(json, "title");
    (void)surveyString(json, "category");
    (void)codedOptString(json, "started_at");
    (void)codedOptString(json, "ended_at");
    return s;
}

// Only the stored answer of the condition question counts, not whether that question is itself
// shown. `index` must lie within the list, otherwise at() throws.
bool shouldShowQuestion(const std::vector<UserSurveyQuestion> &questions, size_t index, const UserSurveyAnswers &answers)
{
    const UserSurveyQuestion &q = questions.at(index);
    if (!q.conditionQuestionCode)
        return true;
    const auto condition = std::find_if(questions.begin(), questions.end(), [&q](const UserSurveyQuestion &c) {
        return c.code == *q.conditionQuestionCode;
    });
    // A condition that names a question outside the list hides this one, which also removes it
    // from the completion rule and the submission.
    if (condition == questions.end())
        return false;
    // Both bounds are inclusive. With conditionMin 3 and no conditionMax the range is 3 to 999, so
    // a slider at 3 shows the question and one at 2 hides it.
    const qint64 low = q.conditionMin.value_or(0);
    const qint64 high = q.conditionMax.value_or(999);
    if (condition->isSlider()) {
        const auto it = answers.sliders.constFind(condition->code);
        return it != answers.sliders.constEnd() && *it >= low && *it <= high;
    }
    if (condition->isChoice()) {
        for (const QString &picked : answers.selections.value(condition->code)) {
            // The range is compared with the display order of a picked option, not with its code.
            // For the range 2 to 3, picking the option with order 2 shows the question; with
            // several picks one match is enough.
            for (const UserSurveyOption &o : condition->options) {
                if (o.code == picked && o.displayOrder >= low && o.displayOrder <= high)
                    return true;
            }
        }
        return false;
    }
    // For a text condition the bounds play no part; any answer that is not blank shows the
    // question.
    if (condition->isText())
        return !answers.texts.value(condition->code).trimmed().isEmpty();
    return false;
}

bool canSubmitUserSurvey(const std::vector<UserSurveyQuestion> &questions, const UserSurveyAnswers &answers)
{
    for (size_t i = 0; i < questions.size(); ++i) {
        const UserSurveyQuestion &q = questions[i];
        // A hidden question cannot block the submission, even when it is required, because the
        // user has no way to answer it.
        if (!q.effectivelyRequired() || !shouldShowQuestion(questions, i, answers))
            continue;
        if (q.isChoice()) {
            const QStringList picked = answers.selections.value(q.code);
            if (picked.isEmpty())
                return false;
            // Picking "other" demands a text with more than blanks. This holds only for required
            // questions, since optional ones were skipped above.
            if (picked.contains(kCodedOther) && answers.otherTexts.value(q.code).trimmed().isEmpty())
                return false;
        } else if (q.isSlider()) {
            // Presence is tested instead of the value, so a slider standing at 0 counts as
            // answered.
            if (!answers.sliders.contains(q.code))
                return false;
        } else if (q.isText()) {
            if (answers.texts.value(q.code).trimmed().isEmpty())
                return false;
        }
    }
    return true;
}

// Unanswered questions are left out instead of sent empty, so the result can be shorter than the
// question list. It does not check completeness; submitAnswers does that first through canSubmit.
std::vector<UserSurveyAnswer> buildUserSurveyAnswers(const std::vector<UserSurveyQuestion> &questions,
                                                     const UserSurveyAnswers &answers)
{
    std::vector<UserSurveyAnswer> out;
    for (size_t i = 0; i < questions.size(); ++i) {
        const UserSurveyQuestion &q = questions[i];
        // Answers given before a question became hidden stay in `answers` but are not sent.
        if (!shouldShowQuestion(questions, i, answers))
            continue;
        UserSurveyAnswer answer;
        answer.questionCode = q.code;
        if (q.isChoice()) {
            const QStringList picked = answers.selections.value(q.code);
            if (picked.isEmpty())
                continue;
            answer.selectedOptions = picked;
            // An optional question may have "other" picked without a text; the option code is then
            // sent alone.
            const QString other = answers.otherTexts.value(q.code);
            if (picked.contains(kCodedOther) && !other.isEmpty())
                answer.textValue = other;  // as typed
        } else if (q.isSlider()) {
            if (!answers.sliders.contains(q.code))
                continue;
            answer.numericValue = answers.sliders.value(q.code);
        } else if (q.isText()) {
            // Outer blanks are cut here, so "  hi " is sent as "hi".
            const QString text = answers.texts.value(q.code).trimmed();
            if (text.isEmpty())
                continue;
            answer.textValue = text;
        } else {
            continue;
        }
        out.push_back(std::move(answer));
    }
    return out;
}

NewSurveyService::NewSurveyService(UserSurveySession session)
    : _session(std::move(session))
{
}

QCoro::Task<std::optional<std::vector<UserSurveyStatus>>> NewSurveyService::fetchSurveyStatus()
{
    try {
        // The repository is passed as a flag because surveyToken gives no token without one. The
        // token check below therefore also guards the use of the repository pointer.
        auto authorising = surveyToken(_session.account, _session.repository != nullptr);
        const std::optional<QString> token = co_await std::move(authorising);
        if (!token)
            co_return std::nullopt;
        auto fetching = _session.repository->getSurveyStatus(*token);
        const ApiResponse<std::vector<Json>> response = co_await std::move(fetching);
        // One unreadable entry throws here and turns the whole list into nullopt.
        co_return surveyItems<UserSurveyStatus>(response);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<std::vector<UserSurveyQuestion>>> NewSurveyService::fetchSurveyQuestions(QString code)
{
    try {
        auto authorising = surveyToken(_session.account, _session.repository != nullptr);
        const std::optional<QString> token = co_await std::move(authorising);
        if (!token)
            co_return std::nullopt;
        auto fetching = _session.repository->getSurveyQuestions(code, *token);
        const ApiResponse<std::vector<Json>> response = co_await std::move(fetching);
        co_return surveyItems<UserSurveyQuestion>(response);
    } catch (const std::exception &e) {
        LogManager::instance().warning(QStringLiteral("[NewSurvey] questions unreadable: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> NewSurveyService::submitSurveyAnswers(QString code, std::vector<UserSurveyAnswer> answers)
{
    try {
        auto authorising = surveyToken(_session.account, _session.repository != nullptr);
        const std::optional<QString> token = co_await std::move(authorising);
        if (!token)
            co_return false;
        auto pending6 = _session.repository->submitSurvey(userSurveySubmitBody(answers), code, *token);
        const ApiResponse<Json> r = co_await std::move(pending6);
        // Status 20018 is handled like a success, including the completion mark for survey1.
        const bool ok = r.isSuccess() || r.status == 20018;
        if (ok && code == QLatin1String(survey1))
            markSurvey1Completed();
        co_return ok;
    } catch (const std::exception &) {
        co_return false;
    }
}

// The key contains the user id, so accounts on the same machine keep separate marks: id "42" gives
// "42_user_survey_1_completed". An empty key means that no user is known, and callers must then
// neither read nor store.
QString NewSurveyService::completionKey() const
{
    std::optional<QString> id;
    try {
        if (_session.account)
            id = _session.account->userId();
    } catch (const std::exception &) {
        id.reset();
    }
    // The stored id steps in when there is no account, when it has no user, or when asking it
    // threw.
    if (!id && _session.preferences)
        id = _session.preferences->getString(QStringLiteral("user_id"));
    if (!id || id->isEmpty())
        return {};
    return *id + QStringLiteral("_user_survey_1_completed");
}

// A stored "true" or "false" is answered without a request; any other stored text is ignored and
// the server is asked.
QCoro::Task<bool> NewSurveyService::isSurvey1Completed()
{
    const QString key = completionKey();
    if (key.isEmpty() || !_session.preferences)
        co_return false;
    if (const std::optional<QString> stored = _session.preferences->getString(key)) {
        if (*stored == u"true")
            co_return true;
        if (*stored == u"false")
            co_return false;
    }
    auto pending7 = fetchSurveyStatus();
    const std::optional<std::vector<UserSurveyStatus>> list = co_await std::move(pending7);
    // A failed check is not stored, so the next call asks the server again instead of keeping a
    // wrong "false".
    if (!list) {
        LogManager::instance().info(QStringLiteral("[NewSurvey] status check failed; nothing stored"));
        co_return false;
    }
    const auto entry = std::find_if(list->begin(), list->end(),
                                    [](const UserSurveyStatus &s) { return s.surveyCode == QLatin1String(survey1); });
    // A list without survey1 counts as not completed, and that result is stored too. The key was
    // taken before the wait, so the result goes under the same key that was looked up.
    const bool completed = entry != list->end() && entry->completed;
    _session.preferences->setString(key, completed ? QStringLiteral("true") : QStringLiteral("false"));
    co_return completed;
}

void NewSurveyService::markSurvey1Completed()
{
    const QString key = completionKey();
    if (key.isEmpty() || !_session.preferences)
        return;
    _session.preferences->setString(key, QStringLiteral("true"));
}

// Both job states are children of the controller and are deleted with it.
NewSurveyController::NewSurveyController(QString surveyCode, std::shared_ptr<CodedSurveyBackend> backend,
                                         Analytics analytics, Navigator *navigator, QObject *parent)
    : QObject(parent), _code(std::move(surveyCode)), _backend(std::move(backend)), _analytics(std::move(analytics)),
      _navigator(navigator), _loadJob(new JobState(this)), _submitJob(new JobState(this))
{
    Q_ASSERT(_backend);
}

// The pointer refers into `_questions` and becomes invalid when loadQuestions replaces the list.
// If a code occurs twice, the first question wins.
const UserSurveyQuestion *NewSurveyController::question(const QString &code) const
{
    for (const UserSurveyQuestion &q : _questions) {
        if (q.code == code)
            return &q;
    }
    return nullptr;
}

QVariantList NewSurveyController::questions() const
{
    QVariantList out;
    int position = 0;
    for (size_t i = 0; i < _questions.size(); ++i) {
        if (!shouldShowQuestion(_questions, i, _answers))
            continue;
        const UserSurveyQuestion &q = _questions[i];
        const QStringList picked = _answers.selections.value(q.code);
        QVariantList options;
        for (const UserSurveyOption &o : q.options)
            options.append(QVariantMap{{QStringLiteral("code"), o.code},
                                       {QStringLiteral("text"), o.text},
                                       {QStringLiteral("chosen"), picked.contains(o.code)}});
        // Positions count shown questions only: with the second of three hidden, the others get 1
        // and 2.
        out.append(QVariantMap{{QStringLiteral("position"), ++position},
                               {QStringLiteral("code"), q.code},
                               {QStringLiteral("text"), q.text},
                               {QStringLiteral("type"), q.type},
                               {QStringLiteral("typeLabel"), typeLabel(q)},
                               {QStringLiteral("required"), q.effectivelyRequired()},
                               {QStringLiteral("options"), options},
                               {QStringLiteral("otherChosen"), q.isChoice() && picked.contains(kCodedOther)},
                               {QStringLiteral("otherText"), _answers.otherTexts.value(q.code)},
                               {QStringLiteral("sliderMin"), q.effectiveSliderMin()},
                               {QStringLiteral("sliderMax"), q.effectiveSliderMax()},
                               {QStringLiteral("sliderValue"), _answers.sliders.value(q.code, q.effectiveSliderMin())},
                               {QStringLiteral("textValue"), _answers.texts.value(q.code)}});
    }
    return out;
}

QStringList NewSurveyController::shownCodes() const
{
    QStringList codes;
    for (size_t i = 0; i < _questions.size(); ++i) {
        if (shouldShowQuestion(_questions, i, _answers))
            codes.append(_questions[i].code);
    }
    return codes;
}

// Setters take shownCodes() before they store a value and pass it here. answersChanged goes out
// only when the edit showed or hid a question; otherwise typing or sliding raises
// completionChanged alone.
void NewSurveyController::answerEdited(const QStringList &shownBefore)
{
    if (shownCodes() != shownBefore)
        emit answersChanged();
    emit completionChanged();
}

bool NewSurveyController::canSubmit() const
{
    // The empty list needs its own test, because canSubmitUserSurvey finds nothing unanswered in
    // it and returns true.
    return !_loadJob->running() && !_submitJob->running() && !_questions.empty() && canSubmitUserSurvey(_questions, _answers);
}

void NewSurveyController::load()
{
    // The context object only governs the callback; the coroutine keeps running if the controller
    // is deleted, which is why loadQuestions guards itself with a QPointer.
    QCoro::connect(loadQuestions(), this, [] {});
}

QCoro::Task<void> NewSurveyController::loadQuestions()
{
    QPointer<NewSurveyController> self(this);
    if (!_loadJob->begin())
        co_return;
    // The local copy keeps the backend alive through the wait, even if the controller and its own
    // reference go away.
    const std::shared_ptr<CodedSurveyBackend> backend = _backend;
    std::optional<std::vector<UserSurveyQuestion>> loaded;
    {
        auto pending8 = backend->fetchSurveyQuestions(_code);
        loaded = co_await std::move(pending8);
    }
    // No member may be touched between the wait and this check.
    if (!self)
        co_return;
    // An empty list is treated as a failed load. Questions from an earlier load stay in place.
    if (!loaded || loaded->empty()) {
        _loadJob->finish(JobOutcome::failure(Translations::text(QStringLiteral("new_survey_load_failed"))));
        emit answersChanged();
        emit completionChanged();
        co_return;
    }
    for (const UserSurveyQuestion &q : *loaded) {
        // Sliders start with a stored value, so one that is never moved counts as answered: with a
        // minimum of 1, the answer sent is 1. A reload puts sliders back to their minimum.
        if (q.isSlider())
            _answers.sliders.insert(q.code, q.effectiveSliderMin());
        if (q.required && !q.effectivelyRequired())
            LogManager::instance().warning(QStringLiteral("[NewSurvey] question %1 has no options; not required").arg(q.code));
    }
    _questions = std::move(*loaded);
    // The job ends before the signals, because canSubmit is false while it runs and listeners read
    // it again on completionChanged.
    _loadJob->finish(JobOutcome::success());
    emit answersChanged();
    emit completionChanged();
}

void NewSurveyController::toggleOption(const QString &questionCode, const QString &optionCode)
{
    const UserSurveyQuestion *q = question(questionCode);
    if (!q || !q->isChoice())
        return;
    // A single choice is replaced, and picking it again keeps it. A multiple choice toggles: with
    // a and b picked, a leaves only b. The option code itself is not checked against the
    // question's options.
    QStringList &picked = _answers.selections[questionCode];
    if (q->isSingle())
        picked = QStringList{optionCode};
    else if (picked.contains(optionCode))
        picked.removeAll(optionCode);
    else
        picked.append(optionCode);
    emit answersChanged();
    emit completionChanged();
}

void NewSurveyController::setSlider(const QString &questionCode, double value)
{
    const UserSurveyQuestion *q = question(questionCode);
    // NaN and infinity are turned away because converting them to an integer is undefined.
    if (!q || !q->isSlider() || !std::isfinite(value))
        return;
    // The fraction is cut before clamping: in a range of 0 to 10, 3.9 becomes 3 and 12.5 becomes
    // 10.
    const qint64 v = std::clamp(static_cast<qint64>(value), q->effectiveSliderMin(), q->effectiveSliderMax());
    // The default v + 1 differs from v, so a slider without a stored value is not mistaken for an
    // unchanged one.
    if (_answers.sliders.value(questionCode, v + 1) == v)
        return;
    const QStringList before = shownCodes();
    _answers.sliders.insert(questionCode, v);
    answerEdited(before);
}

void NewSurveyController::setText(const QString &questionCode, const QString &text)
{
    // A missing entry also reads as an empty text, so contains() is needed to let a first empty
    // text be stored.
    if (_answers.texts.value(questionCode) == text && _answers.texts.contains(questionCode))
        return;
    const QStringList before = shownCodes();
    _answers.texts.insert(questionCode, text);
    answerEdited(before);
}

void NewSurveyController::setOtherText(const QString &questionCode, const QString &text)
{
    if (_answers.otherTexts.value(questionCode) == text && _answers.otherTexts.contains(questionCode))
        return;
    // No condition looks at these texts, so the shown questions stay the same and only
    // completionChanged follows.
    const QStringList before = shownCodes();
    _answers.otherTexts.insert(questionCode, text);
    answerEdited(before);
}

void NewSurveyController::submit()
{
    QCoro::connect(submitAnswers(), this, [] {});
}

void NewSurveyController::leave()
{
    if (_navigator)
        _navigator->pop();
}

QCoro::Task<void> NewSurveyController::submitAnswers()
{
    // canSubmit is also false while a submission runs, so a second call during the wait ends here.
    if (!canSubmit())
        co_return;
    QPointer<NewSurveyController> self(this);
    _submitJob->begin();
    emit answersChanged();
    emit completionChanged();
    // The answers are collected, and the analytics and backend copied, before the wait, because
    // the controller may be gone when it ends.
    std::vector<UserSurveyAnswer> answers = buildUserSurveyAnswers(_questions, _answers);
    const Analytics analytics = _analytics;
    const std::shared_ptr<CodedSurveyBackend> backend = _backend;
    bool ok = false;
    {
        auto pending9 = backend->submitSurveyAnswers(_code, std::move(answers));
        ok = co_await std::move(pending9);
    }
    analytics.amplitude(QStringLiteral("new_survey_1_completed"));
    if (!self)
        co_return;
    const QString failure = ok ? QString() : Translations::text(QStringLiteral("survey_submit_failed"));
    // As with loading, the job ends before the signals so that canSubmit is up to date for
    // listeners. The stored answers are untouched, so a failed submission can be repeated.
    _submitJob->finish(ok ? JobOutcome::success() : JobOutcome::failure(failure));
    emit answersChanged();
    emit completionChanged();
    // This comes last, and no member is used after the signal, so a listener may react by closing
    // the screen.
    if (ok)
        emit completed();
    else
        emit message(failure);
}

} // namespace zorv
