/*
 * Shows the two survey screens with their real controllers over canned backends, in three
 * languages and at a small window size. Each test sets the locale, lets the controller load its
 * questions and only then loads the QML, so the screen starts with the questions in place. It then
 * answers through the pointer, the keyboard or the controller, checks that no text is clipped and
 * grabs the screen. The onboarding backend refuses each submission and the coded one accepts it,
 * so the error message and the thanks are both covered.
 */
#include "account/onboarding_survey.h"
#include "account/user_survey.h"
#include "core/qml_screen.h"
#include "core/translations.h"

#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace zorv;
using namespace zorv::test;

namespace {

// `text` must be valid JSON, since the parse result is dereferenced at once.
Json surveyJson(const char *text)
{
    return *parseJson(QByteArray(text));
}

// Questions with long texts, so that a cut line shows in every language.
QCoro::Task<std::optional<std::vector<SurveyQuestion>>> onboardingLoad()
{
    std::vector<SurveyQuestion> list;
    // The question and option codes become part of the QML object names, as in
    // surveyOption_role_artist, so a change here has to be made in the test's lookups too.
    list.push_back(SurveyQuestion::fromJson(surveyJson(R"({"question_code":"role","question_text":"Which of these describes the work you do most of the time?","question_type":"single", "display_order":1,"options":[{"option_code":"artist","option_text":"3D artist or designer","display_order":1}, {"option_code":"other","option_text":"Something else","display_order":2}]})")));
    list.push_back(SurveyQuestion::fromJson(surveyJson(R"({"question_code":"capture","question_text":"What do you capture?","question_type":"multiple", "display_order":2,"options":[{"option_code":"objects","option_text":"Objects","display_order":1}, {"option_code":"other","option_text":"Other","display_order":2}]})")));
    co_return list;
}

// Completes normally with false, so the controller sees a refusal and not an exception.
QCoro::Task<bool> refuse(std::vector<SurveyAnswer>)
{
    co_return false;
}

// One question of each kind: a slider from 0 to 10, a required multiple choice and an optional
// text. The survey code is ignored, so any code gets this list.
QCoro::Task<std::optional<std::vector<UserSurveyQuestion>>> codedLoad(QString)
{
    std::vector<UserSurveyQuestion> list;
    list.push_back(UserSurveyQuestion::fromJson(surveyJson(R"({"survey_code":"user_survey_1","question_code":"score", "question_text":"How likely are you to recommend the studio to a colleague?","question_type":"slider","is_required":1, "display_order":1,"slider_min":0,"slider_max":10})")));
    list.push_back(UserSurveyQuestion::fromJson(surveyJson(R"({"survey_code":"user_survey_1","question_code":"use", "question_text":"What do you use it for?","question_type":"multiple","is_required":1,"display_order":2, "options":[{"option_code":"work","option_text":"Work","display_order":1},{"option_code":"other","option_text":"Other","display_order":2}]})")));
    list.push_back(UserSurveyQuestion::fromJson(surveyJson(R"({"survey_code":"user_survey_1","question_code":"why", "question_text":"What could be better?","question_type":"text","is_required":0,"display_order":3})")));
    co_return list;
}

QCoro::Task<bool> accept(QString, std::vector<UserSurveyAnswer>)
{
    co_return true;
}

// Maps to scene coordinates, which are what mouseClick() on the view expects. An unscaled 100 by
// 40 item at (10, 20) gives (60, 40).
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The onboarding survey's questions; every submission is refused.
class RefusingSurvey : public SurveyBackend
{
public:
    // The overrides hand over to free coroutines and are not coroutines themselves, so a running
    // task does not refer back to this object.
    QCoro::Task<std::optional<std::vector<SurveyQuestion>>> getSurveyQuestions() override { return onboardingLoad(); }
    QCoro::Task<bool> submitSurvey(std::vector<SurveyAnswer> answers) override { return refuse(std::move(answers)); }
    void markCompleted() override {}
};

// The coded survey's questions; every submission is accepted.
class AcceptingCodedSurvey : public CodedSurveyBackend
{
public:
    QCoro::Task<std::optional<std::vector<UserSurveyQuestion>>> fetchSurveyQuestions(QString code) override
    {
        return codedLoad(std::move(code));
    }
    QCoro::Task<bool> submitSurveyAnswers(QString code, std::vector<UserSurveyAnswer> answers) override
    {
        return accept(std::move(code), std::move(answers));
    }
};

} // namespace

// No cleanup puts the locale back, so each test has to set its own before it builds anything.
class TstSurveyScreens : public QObject
{
    Q_OBJECT

    TestProfile _profile;

private slots:
    // Shared rows. Qt Test finds data by the test's name plus _data, so each test has a small
    // function that forwards here; this one is not run as a test itself.
    void layouts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QSize>("size");
        QTest::addRow("en") << "en-US" << QSize(1280, 720);
        QTest::addRow("ko") << "ko-KR" << QSize(1280, 720);
        QTest::addRow("ja") << "ja-JP" << QSize(1280, 720);
        QTest::addRow("ja, narrow window") << "ja-JP" << QSize(560, 420);
    }

    // The onboarding survey, answered by pointer: "other" without text keeps the start button
    // off and shows the warning; a refused submission shows its message and keeps the answers.
    void onboardingSurvey_data() { layouts_data(); }
    void onboardingSurvey()
    {
        QFETCH(QString, locale);
        QFETCH(QSize, size);
        Translations::instance().setLocale(locale);
        // Declared before the screen, so the QML that refers to the controller is destroyed first.
        SurveyController controller(std::make_shared<RefusingSurvey>());
        QCoro::waitFor(controller.loadQuestions());
        ScreenHarness screen(size);
        QVERIFY2(screen.load(qmlScreenUrl(u"account/SurveyScreen.qml"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}),
                 qPrintable(screen.errors()));
        QQuickItem *start = screen.find(QStringLiteral("surveyStart"));
        // Nothing is answered yet, so the button must be off.
        QVERIFY(start && !start->isEnabled());
        // By pointer where the row is in view; the narrow window's lower rows through the controller.
        const auto choose = [&](const QString &row, int question, const QString &option) {
            const QPoint at = centreOf(screen.find(row));
            // With a height of 720 a row centred at y 709 is clicked and one at 710 is not; with
            // 420 the limit lies between 409 and 410. A click below the window would never reach
            // the row. `question` is the index in the loaded list: 0 for role, 1 for capture.
            if (at.y() < size.height() - 10)
                QTest::mouseClick(screen.view(), Qt::LeftButton, {}, at);
            else
                controller.choose(question, option);
        };
        choose(QStringLiteral("surveyOption_role_artist"), 0, QStringLiteral("artist"));
        choose(QStringLiteral("surveyOption_capture_other"), 1, QStringLiteral("other"));
        QTRY_VERIFY(screen.find(QStringLiteral("surveyOther_capture"))->isVisible());
        // Both questions have a choice by now; only the missing text for "other" keeps the survey
        // incomplete.
        QVERIFY(!controller.isComplete());
        QVERIFY2(clippedTexts(screen.root()).isEmpty(), qPrintable(clippedTexts(screen.root()).join('\n')));
        const QString lang = locale.left(2);
        // The size is in the name because Japanese runs twice: survey_ja_1280x720 and
        // survey_ja_560x420.
        screen.grab(QStringLiteral("survey_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height()));

        QQuickItem *other = screen.find(QStringLiteral("surveyOther_capture"));
        other->forceActiveFocus();
        // A QByteArray yields just the six letters; looping over the literal itself would also
        // send its closing null character.
        for (const char c : QByteArray("drones"))
            QTest::keyClick(screen.view(), c);
        QTRY_VERIFY(controller.isComplete());
        QVERIFY(other->hasActiveFocus());  // typing does not rebuild the card under the cursor
        QTRY_VERIFY(start->isEnabled());
        controller.submit();
        // The message appears once the backend's false has come back. The job must be idle again
        // and the answers still complete, so that the user can submit once more.
        QTRY_VERIFY(screen.find(QStringLiteral("surveyMessage"))->isVisible());
        QVERIFY(!controller.submitJob()->running());
        QVERIFY(controller.isComplete());
    }

    void codedSurvey_data() { layouts_data(); }
    void codedSurvey()
    {
        QFETCH(QString, locale);
        QFETCH(QSize, size);
        Translations::instance().setLocale(locale);
        NewSurveyController controller(QStringLiteral("user_survey_1"), std::make_shared<AcceptingCodedSurvey>());
        // Runs the event loop until the questions are in, so the first layout already has the full
        // card.
        QCoro::waitFor(controller.loadQuestions());
        ScreenHarness screen(size);
        QVERIFY2(screen.load(qmlScreenUrl(u"account/NewSurveyScreen.qml"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&controller)}}),
                 qPrintable(screen.errors()));
        // The required "use" question has no answer yet.
        QVERIFY(!controller.canSubmit());
        // This one choice is enough: the slider is marked required but does not hold the
        // submission back untouched, and the text question is optional.
        controller.toggleOption(QStringLiteral("use"), QStringLiteral("work"));
        QTRY_VERIFY(controller.canSubmit());
        QVERIFY(screen.settle());
        QVERIFY2(clippedTexts(screen.root()).isEmpty(), qPrintable(clippedTexts(screen.root()).join('\n')));
        const QString lang = locale.left(2);
        screen.grab(QStringLiteral("new_survey_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height()));
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("newSurveySubmit"))));
        // The thanks may not exist until the submission is accepted, so the lookup is checked for
        // null before isVisible() on each poll.
        QTRY_VERIFY(screen.find(QStringLiteral("newSurveyThanks")) && screen.find(QStringLiteral("newSurveyThanks"))->isVisible());
        QVERIFY(screen.settle());
        // Searched from the window's content item and not the screen's root, which also covers
        // items placed beside the root, such as popups.
        QVERIFY2(clippedTexts(screen.view()->contentItem()).isEmpty(),
                 qPrintable(clippedTexts(screen.view()->contentItem()).join('\n')));
        screen.grab(QStringLiteral("new_survey_thanks_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height()));
    }
};

// Creates the full application object, which a QQuickView needs.
QTEST_MAIN(TstSurveyScreens)
#include "tst_survey_screens.moc"
