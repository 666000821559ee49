#pragma once

#include "analytics/analytics.h"
#include "core/job_state.h"
#include "core/json.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorv {

class Navigator;
class SurveyRepository;

struct SurveyOption {
    QString code;
    QString text;
    qint64 displayOrder = 0;
};

// One question of the onboarding survey. Any type other than "single" is answered as multiple
// choice.
struct SurveyQuestion {
    QString code;
    QString text;
    QString type;
    qint64 displayOrder = 0;
    std::vector<SurveyOption> options;  // ascending display order

    [[nodiscard]] bool isSingle() const { return type == u"single"; }
    [[nodiscard]] bool isMultiple() const { return type == u"multiple"; }

    // Every key present with its JSON type; throws SurveyFormatException otherwise, which fails
    // the whole list.
    static SurveyQuestion fromJson(const Json &json);
};

struct SurveyAnswer {
    QString questionCode;
    QStringList selectedOptions;
    std::optional<QString> otherText;  // written only when present and not empty

    [[nodiscard]] Json toJson() const;
};

// {"answers": [...]} in the order of `answers`.
[[nodiscard]] Json surveySubmitBody(const std::vector<SurveyAnswer> &answers);

// True only when the stored user data holds an integer "survey_completed" of 1 or more.
[[nodiscard]] bool isSurveyCompleted(const std::optional<Json> &userData);

// What the surveys need of the signed-in account; the shell implements it over the account
// session.
class SurveyAccount
{
public:
    virtual ~SurveyAccount() = default;
    // The session's access token; none without a session.
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    // The stored user data (the sign-in answer); none without.
    virtual std::optional<Json> userData() const = 0;
    virtual void saveUserData(const Json &data) = 0;
    // The signed-in user's id; none without a user.
    virtual std::optional<QString> userId() const = 0;
};

// What the onboarding survey works with. Without an account or a repository nothing is
// fetched or sent.
// The access token a survey call sends; none without an account, without a repository to call,
// or without a session. Shared by both surveys' services.
QCoro::Task<std::optional<QString>> surveyToken(std::shared_ptr<SurveyAccount> account, bool hasRepository);

struct SurveySession {
    std::shared_ptr<SurveyAccount> account;
    SurveyRepository *repository = nullptr;  // not owned
};

// The onboarding survey screen's questions, submission and completion mark.
class SurveyBackend
{
public:
    virtual ~SurveyBackend() = default;
    virtual QCoro::Task<std::optional<std::vector<SurveyQuestion>>> getSurveyQuestions() = 0;
    virtual QCoro::Task<bool> submitSurvey(std::vector<SurveyAnswer> answers) = 0;
    // After a successful submission, before leaving.
    virtual void markCompleted() = 0;
};

// The onboarding survey's completion check, its questions and its submission. None of the
// operations throws.
class SurveyService : public SurveyBackend
{
public:
    explicit SurveyService(SurveySession session);

    // Whether the signed-in user has answered the survey, from the stored user data (which the
    // sign-in answer filled): false without data or with a value that is not an integer.
    [[nodiscard]] bool checkSurveyStatus() const;
    // nullopt without a token, on any failure and for an unreadable list.
    QCoro::Task<std::optional<std::vector<SurveyQuestion>>> getSurveyQuestions() override;
    // True on status 200 or 201.
    QCoro::Task<bool> submitSurvey(std::vector<SurveyAnswer> answers) override;
    // Sets "survey_completed" to 1 in the stored user data; best effort.
    void markCompleted() override;

private:
    SurveySession _session;
};

// The state behind the onboarding survey screen ("/survey"): loading, the answers, the
// completion rule and the submission. A question without options cannot be answered, so it is
// left out of the completion rule and of the answers (and logged) rather than keeping the user
// on a screen without a way out.
class SurveyController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the survey route")
    // The questions' request; its error text is the screen's load error.
    Q_PROPERTY(zorv::JobState *loadJob READ loadJob CONSTANT FINAL)
    // The answers' submission; on success it runs on until the screen has been left.
    Q_PROPERTY(zorv::JobState *submitJob READ submitJob CONSTANT FINAL)
    // One map per question: code, text, multiple, hintMultiple, options [{code, text, chosen}],
    // otherChosen, otherText, otherMissing.
    Q_PROPERTY(QVariantList questions READ questions NOTIFY answersChanged FINAL)
    Q_PROPERTY(int questionCount READ questionCount NOTIFY answersChanged FINAL)
    Q_PROPERTY(bool complete READ isComplete NOTIFY completionChanged FINAL)

public:
    // The pause before leaving after a submission; a timer unless a test sets its own.
    using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // `backend` is required and stays alive while a request it started runs.
    explicit SurveyController(std::shared_ptr<SurveyBackend> backend, Analytics analytics = {},
                              Navigator *navigator = nullptr, Delay delay = {}, QObject *parent = nullptr);

    [[nodiscard]] JobState *loadJob() const { return _loadJob; }
    [[nodiscard]] JobState *submitJob() const { return _submitJob; }
    [[nodiscard]] QVariantList questions() const;
    [[nodiscard]] int questionCount() const { return static_cast<int>(_questions.size()); }
    [[nodiscard]] bool isComplete() const;
    [[nodiscard]] const std::vector<SurveyQuestion> &questionList() const { return _questions; }
    // The answers as they would be sent now.
    [[nodiscard]] std::vector<SurveyAnswer> buildAnswers() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void choose(int question, const QString &optionCode);
    Q_INVOKABLE void setOtherText(int question, const QString &text);
    Q_INVOKABLE void submit();

    QCoro::Task<void> loadQuestions();
    QCoro::Task<void> submitSurvey();

signals:
    // The question list changed (loading, a choice); typing alone does not rebuild it.
    void answersChanged();
    void completionChanged();
    // A transient red message (translated text).
    void message(const QString &text);

private:
    [[nodiscard]] bool hasOtherSelected(const SurveyQuestion &question) const;
    [[nodiscard]] QStringList chosen(const SurveyQuestion &question) const;

    std::shared_ptr<SurveyBackend> _backend;
    Delay _delay;
    Analytics _analytics;
    QPointer<Navigator> _navigator;
    JobState *_loadJob;    // child
    JobState *_submitJob;  // child
    std::vector<SurveyQuestion> _questions;
    QMap<QString, QString> _single;
    QMap<QString, QStringList> _multiple;
    QMap<QString, QString> _otherTexts;
};

} // namespace zorv
