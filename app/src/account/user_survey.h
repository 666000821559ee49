#pragma once

#include "analytics/analytics.h"
#include "account/onboarding_survey.h"
#include "core/json.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorv {

class Navigator;
class PreferencesStore;
class UserSurveyRepository;

struct UserSurveyOption {
    QString code;
    QString text;
    qint64 displayOrder = 0;  // also the value that conditions compare
};

// One question of a coded survey: "single", "multiple", "slider" or "text"; optional, and shown
// only while its condition holds.
struct UserSurveyQuestion {
    QString code;
    QString text;
    QString type;
    bool required = false;
    qint64 displayOrder = 0;
    std::optional<qint64> sliderMin;
    std::optional<qint64> sliderMax;
    std::optional<QString> conditionQuestionCode;
    std::optional<qint64> conditionMin;
    std::optional<qint64> conditionMax;
    std::vector<UserSurveyOption> options;

    [[nodiscard]] bool isSingle() const { return type == u"single"; }
    [[nodiscard]] bool isMultiple() const { return type == u"multiple"; }
    [[nodiscard]] bool isSlider() const { return type == u"slider"; }
    [[nodiscard]] bool isText() const { return type == u"text"; }
    [[nodiscard]] bool isChoice() const { return isSingle() || isMultiple(); }
    [[nodiscard]] qint64 effectiveSliderMin() const { return sliderMin.value_or(1); }
    // Never below the minimum: a range the server gives upside down is one fixed value.
    [[nodiscard]] qint64 effectiveSliderMax() const { return std::max(sliderMax.value_or(10), effectiveSliderMin()); }
    // A required choice question without options could never be answered: it is treated as
    // optional.
    [[nodiscard]] bool effectivelyRequired() const { return required && !(isChoice() && options.empty()); }

    // Throws SurveyFormatException on a missing or mistyped value (the whole list fails).
    static UserSurveyQuestion fromJson(const Json &json);
};

struct UserSurveyAnswer {
    QString questionCode;
    QStringList selectedOptions;        // written only when not empty
    std::optional<qint64> numericValue;  // written only when present
    std::optional<QString> textValue;    // written only when present and not empty

    [[nodiscard]] Json toJson() const;
};

[[nodiscard]] Json userSurveySubmitBody(const std::vector<UserSurveyAnswer> &answers);

struct UserSurveyStatus {
    QString surveyCode;
    bool completed = false;
    qint64 displayOrder = 0;

    static UserSurveyStatus fromJson(const Json &json);
};

// The answers on a coded survey screen, keyed by question code. Answers of hidden questions stay
// here; they are neither required nor sent while hidden.
struct UserSurveyAnswers {
    QMap<QString, QStringList> selections;  // in the order chosen
    QMap<QString, qint64> sliders;
    QMap<QString, QString> texts;
    QMap<QString, QString> otherTexts;
};

// Whether `questions[index]` is shown with these answers.
[[nodiscard]] bool shouldShowQuestion(const std::vector<UserSurveyQuestion> &questions, size_t index,
                                      const UserSurveyAnswers &answers);
// True unless a shown, required question fails its rule.
[[nodiscard]] bool canSubmitUserSurvey(const std::vector<UserSurveyQuestion> &questions, const UserSurveyAnswers &answers);
// The answers of the shown questions, in list order; unanswered ones are left out.
[[nodiscard]] std::vector<UserSurveyAnswer> buildUserSurveyAnswers(const std::vector<UserSurveyQuestion> &questions,
                                                                   const UserSurveyAnswers &answers);

// What the coded survey works with. Without an account or a repository nothing is fetched or
// sent; without an account the user id comes from the stored "user_id".
struct UserSurveySession {
    std::shared_ptr<SurveyAccount> account;
    PreferencesStore *preferences = nullptr;   // not owned
    UserSurveyRepository *repository = nullptr;  // not owned
};

// The coded survey screen's questions and submission for a survey code.
class CodedSurveyBackend
{
public:
    virtual ~CodedSurveyBackend() = default;
    virtual QCoro::Task<std::optional<std::vector<UserSurveyQuestion>>> fetchSurveyQuestions(QString code) = 0;
    virtual QCoro::Task<bool> submitSurveyAnswers(QString code, std::vector<UserSurveyAnswer> answers) = 0;
};

// The coded survey's requests and the per-user completion preference of "user_survey_1". None of
// the operations throws.
class NewSurveyService : public CodedSurveyBackend
{
public:
    static constexpr const char *survey1 = "user_survey_1";

    explicit NewSurveyService(UserSurveySession session);

    QCoro::Task<std::optional<std::vector<UserSurveyStatus>>> fetchSurveyStatus();
    QCoro::Task<std::optional<std::vector<UserSurveyQuestion>>> fetchSurveyQuestions(QString code) override;
    // Status 200, 201 or 20018 is success; for "user_survey_1" the completion is stored first.
    QCoro::Task<bool> submitSurveyAnswers(QString code, std::vector<UserSurveyAnswer> answers) override;
    // A stored answer is final for the user on this machine. Only a definitive server answer is
    // stored: a status check that fails answers false and stores nothing, so that one bad
    // connection does not turn into a permanent "not completed".
    QCoro::Task<bool> isSurvey1Completed();
    void markSurvey1Completed();
    // "<user id>_user_survey_1_completed"; empty without a user.
    [[nodiscard]] QString completionKey() const;

private:
    UserSurveySession _session;
};

// The state behind the coded survey screen ("/new_survey") for one survey code.
class NewSurveyController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the coded survey route")
    // The questions' request; its error text is the screen's load error.
    Q_PROPERTY(zorv::JobState *loadJob READ loadJob CONSTANT FINAL)
    Q_PROPERTY(zorv::JobState *submitJob READ submitJob CONSTANT FINAL)
    // The shown questions: one map each with index, position, code, text, type, typeLabel,
    // required, options [{code, text, chosen}], otherChosen, otherText, sliderMin, sliderMax,
    // sliderValue, textValue.
    Q_PROPERTY(QVariantList questions READ questions NOTIFY answersChanged FINAL)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY completionChanged FINAL)

public:
    // `backend` is required and stays alive while a request it started runs.
    NewSurveyController(QString surveyCode, std::shared_ptr<CodedSurveyBackend> backend, Analytics analytics = {},
                        Navigator *navigator = nullptr, QObject *parent = nullptr);

    [[nodiscard]] JobState *loadJob() const { return _loadJob; }
    [[nodiscard]] JobState *submitJob() const { return _submitJob; }
    [[nodiscard]] QVariantList questions() const;
    [[nodiscard]] bool canSubmit() const;
    [[nodiscard]] const UserSurveyAnswers &answers() const { return _answers; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void toggleOption(const QString &questionCode, const QString &optionCode);
    Q_INVOKABLE void setSlider(const QString &questionCode, double value);
    Q_INVOKABLE void setText(const QString &questionCode, const QString &text);
    Q_INVOKABLE void setOtherText(const QString &questionCode, const QString &text);
    Q_INVOKABLE void submit();
    // "cancel" and "new_survey_go_back": one route back.
    Q_INVOKABLE void leave();

    QCoro::Task<void> loadQuestions();
    QCoro::Task<void> submitAnswers();

signals:
    // The shown questions changed (loading, a choice, a condition met); typing and sliding alone
    // do not rebuild them.
    void answersChanged();
    void completionChanged();
    // The completion dialog opens on this.
    void completed();
    // A transient message (translated text).
    void message(const QString &text);

private:
    [[nodiscard]] const UserSurveyQuestion *question(const QString &code) const;
    [[nodiscard]] QStringList shownCodes() const;
    // After an answer changed: rebuilds the list only when the shown questions changed.
    void answerEdited(const QStringList &shownBefore);

    QString _code;
    std::shared_ptr<CodedSurveyBackend> _backend;
    Analytics _analytics;
    QPointer<Navigator> _navigator;
    JobState *_loadJob;    // child
    JobState *_submitJob;  // child
    std::vector<UserSurveyQuestion> _questions;
    UserSurveyAnswers _answers;
};

} // namespace zorv
