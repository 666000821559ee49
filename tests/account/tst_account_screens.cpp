// The sign-up, password-reset, profile and cloud project screens offscreen in each language:
// each step of the forms with its errors, the profile with and without data, the cloud screen's
// bar and error view; no text is cut, and a grab of each goes to ZORV_SCREENSHOT_DIR. The login
// screen opens the two forms above itself and shows their success message when they finish.
#include "account_form_fakes.h"
#include "login_fakes.h"

#include "account/account_forms.h"
#include "account/cloud_project_controller.h"
#include "account/my_page_controller.h"
#include "core/preferences_store.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// The variant holds just the pointer, so the test keeps ownership. The tests here declare the
// controller before the ScreenHarness, so that locals are destroyed in the order screen first,
// controller after it.
QVariantMap withController(QObject *controller)
{
    return {{QStringLiteral("controller"), QVariant::fromValue(controller)}};
}

// A failing QVERIFY2 returns from this helper and not from the test that called it. The row is
// marked as failed, but the caller goes on and still takes its grab, which helps to see the cut
// text named in the message.
void expectNothingCut(ScreenHarness &screen)
{
    const QStringList clipped = clippedTexts(screen.root());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
}

// Scene coordinates are the window coordinates of a QQuickView, which is what QTest::mouseClick
// expects. An item of 100 by 40 at scene position (20, 10) gives (70, 30). The item is
// dereferenced at once, so it must exist.
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A build without a cloud web origin: nothing else is asked before the error view shows.
class NoCloudOrigin : public CloudSession, public CloudStudio
{
public:
    // The tasks finish without suspending, so a caller that waits on them goes on at once with "no
    // token" or "not done".
    QCoro::Task<std::optional<QString>> token() override { co_return std::nullopt; }
    QCoro::Task<bool> refreshSession() override { co_return false; }
    // The empty origin is what the error view test rests on. The other overrides exist to complete
    // the two interfaces and give neutral answers.
    QString origin() const override { return {}; }
    QString language() const override { return {}; }
    bool openModelViewer(const QString &, const QString &) override { return false; }
    bool openRoute(const QString &, const QVariantMap &, bool) override { return false; }
    bool openExternal(const QUrl &) override { return false; }
    QCoro::Task<bool> showDialog(QString, QString) override { co_return false; }
    void refreshThumbnail(const QString &) override {}
};

} // namespace

// QTest runs the private slots in order, once per data row where a slot of the same name with
// _data exists, and puts init and cleanup around each row. The profile is a member, so it is set
// up before the first test and lasts until the last one has ended.
class TstAccountScreens : public QObject
{
    Q_OBJECT

    TestProfile _profile;

private slots:
    void init() { script().reset(); }
    // These are process-wide singletons. The reset is done here and not at the end of the tests
    // because a failed QVERIFY leaves a test early, while cleanup still runs. The login test sets
    // no locale, so without this it would run in Japanese after the last cloud row.
    void cleanup()
    {
        Translations::instance().setLocale(QStringLiteral("en-US"));
        // The harness was a local of the test and is gone by now, so the dialog host must not keep
        // a context that came from it.
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    // QTest does not run a slot whose name ends in _data as a test, so this one serves as a shared
    // table for the language tests.
    void languages_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addRow("en") << "en-US";
        QTest::addRow("ko") << "ko-KR";
        QTest::addRow("ja") << "ja-JP";
    }

    // QTest finds the table by the test's name, so each language test needs its own forwarding
    // slot.
    void signUpSteps_data() { languages_data(); }
    void signUpSteps()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        ScriptedAuthRepository repository;
        AccountFormDependencies deps;
        // The form works with the address of a local repository, so the repository is declared
        // before it and outlives it.
        deps.repository = &repository;
        SignUpController form(deps);
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/SignUpScreen.qml"), withController(&form)), qPrintable(screen.errors()));

        // Step 0 with its error under the field.
        QCoro::waitFor(form.sendCodeTask());
        // No e-mail was set, so sending ends with an error. The controller holds a
        // translation-independent code, which is why the same value is expected in all three
        // languages. It can be compared at once after waitFor, while the item's visibility has to
        // be polled.
        QCOMPARE(form.emailError(), QStringLiteral("email_required"));
        QTRY_VERIFY(screen.find(QStringLiteral("signUpEmailError"))->isVisible());
        // While the form is on step 0 these two bars must not differ in colour.
        QCOMPARE(screen.find(QStringLiteral("stepBar1"))->property("color").value<QColor>(),
                 screen.find(QStringLiteral("stepBar2"))->property("color").value<QColor>());
        QVERIFY(screen.settle());  // the step's cross-fade is over
        expectNothingCut(screen);
        // The first two letters keep the languages apart: "ko-KR" gives signup_step0_ko.
        screen.grab(QStringLiteral("signup_step0_%1").arg(locale.left(2)));

        // Step 1: the e-mail shown trimmed, the code error.
        form.setEmail(QStringLiteral("  new.user@zorv.local "));
        QCoro::waitFor(form.sendCodeTask());
        QCOMPARE(form.step(), 1);
        // The short code raises the error and leaves the form on step 1, so the full code further
        // down can go on from the same state.
        form.setCode(QStringLiteral("123"));
        QCoro::waitFor(form.verifyCodeTask());
        QTRY_VERIFY(screen.find(QStringLiteral("signUpCodeError"))->isVisible());
        QCOMPARE(screen.find(QStringLiteral("signUpShownEmail"))->property("text").toString(),
                 QStringLiteral("new.user@zorv.local"));
        QVERIFY(screen.settle());  // the step's cross-fade is over
        expectNothingCut(screen);
        screen.grab(QStringLiteral("signup_step1_%1").arg(locale.left(2)));

        // Step 2 with all four errors: the tallest card.
        form.setCode(QStringLiteral("123456"));
        QCoro::waitFor(form.verifyCodeTask());
        QCOMPARE(form.step(), 2);
        // Just the password is set, and too weakly. The names and the confirmation stay empty, so
        // a single submit raises the errors together and the form remains on step 2.
        form.setPassword(QStringLiteral("abc"));
        QCoro::waitFor(form.submitTask());
        QTRY_VERIFY(screen.find(QStringLiteral("signUpConfirmationError"))->isVisible());
        QVERIFY(screen.find(QStringLiteral("firstNameFieldError"))->isVisible());
        // The input itself stops at twelve characters, so a longer password cannot be typed.
        QCOMPARE(screen.find(QStringLiteral("signUpPasswordInput"))->property("maximumLength").toInt(), 12);
        QVERIFY(screen.settle());  // the step's cross-fade is over
        expectNothingCut(screen);
        screen.grab(QStringLiteral("signup_step2_%1").arg(locale.left(2)));
    }

    void resetSteps_data() { languages_data(); }
    void resetSteps()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        ScriptedAuthRepository repository;
        AccountFormDependencies deps;
        deps.repository = &repository;
        ForgotPasswordController form(deps);
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/ForgotPasswordScreen.qml"), withController(&form)),
                 qPrintable(screen.errors()));
        // The refusal is queued before the send and used up by it. The second send below, with the
        // same address, therefore gets the repository's normal answer and moves the form on.
        repository.answers.enqueue(ScriptedAuthRepository::refused(QStringLiteral("EMAIL_NOT_REGISTERED")));
        form.setEmail(QStringLiteral("nobody@zorv.local"));
        QCoro::waitFor(form.sendCodeTask());
        QTRY_VERIFY(screen.find(QStringLiteral("resetEmailError"))->isVisible());
        QVERIFY(screen.settle());  // the step's cross-fade is over
        expectNothingCut(screen);
        screen.grab(QStringLiteral("reset_step0_%1").arg(locale.left(2)));

        QCoro::waitFor(form.sendCodeTask());
        form.setCode(QStringLiteral("123456"));
        QCoro::waitFor(form.verifyCodeTask());
        QCOMPARE(form.step(), 2);
        // Eight letters without a digit or symbol are refused. The login test gets through with
        // "abcd123!", also eight characters, so it is not the length that fails here.
        form.setNewPassword(QStringLiteral("abcdefgh"));
        QCoro::waitFor(form.submitTask());
        QTRY_VERIFY(screen.find(QStringLiteral("newPasswordError"))->isVisible());
        QVERIFY(screen.settle());  // the step's cross-fade is over
        expectNothingCut(screen);
        screen.grab(QStringLiteral("reset_step2_%1").arg(locale.left(2)));
    }

    void profilePage_data() { languages_data(); }
    void profilePage()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        auto account = std::make_shared<FakeProfileAccount>();
        // The user text is in place before the controller is created, so its first read already
        // finds the name.
        account->userText = QStringLiteral(R"({"username":"Ada Lovelace","email":"ada@zorv.local"})");
        MyPageController page(account);
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/MyPage.qml"), withController(&page)), qPrintable(screen.errors()));
        QTRY_COMPARE(screen.find(QStringLiteral("myPageNickname"))->property("text").toString(), QStringLiteral("Ada Lovelace"));
        QVERIFY(screen.find(QStringLiteral("myPagePersonIcon"))->isVisible());
        expectNothingCut(screen);
        screen.grab(QStringLiteral("mypage_%1").arg(locale.left(2)));

        // This account has no user text. The second harness has its own item tree, so the lookups
        // go through second and cannot hit the filled page, which is still open.
        MyPageController empty(std::make_shared<FakeProfileAccount>());
        ScreenHarness second;
        QVERIFY(second.load(qmlScreenUrl(u"account/MyPage.qml"), withController(&empty)));
        QTRY_COMPARE(second.find(QStringLiteral("myPageEmail"))->property("text").toString(),
                     Translations::text(QStringLiteral("mypage_no_email")));
        expectNothingCut(second);
        second.grab(QStringLiteral("mypage_empty_%1").arg(locale.left(2)));
    }

    // Without a cloud origin the screen shows its error view; the title falls back when the
    // project has no name.
    void cloudScreenErrorView_data() { languages_data(); }
    void cloudScreenErrorView()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        CloudProjectDependencies deps;
        // One object plays both roles. The two shared pointers below share its ownership.
        auto studio = std::make_shared<NoCloudOrigin>();
        deps.session = studio;
        deps.studio = studio;
        deps.bridge.preferences = &PreferencesStore::instance();
        CloudProjectController controller(deps, {{QStringLiteral("projectPath"), QStringLiteral("cloud://abc")}});
        QCOMPARE(controller.projectId(), QStringLiteral("abc"));
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/CloudProjectScreen.qml"), withController(&controller)),
                 qPrintable(screen.errors()));
        QTRY_VERIFY(screen.find(QStringLiteral("cloudErrorView"))->isVisible());
        // The parameters hold a path but no name, which leads to the fallback title. Comparing
        // with the translated text ties the check to the row's language.
        QCOMPARE(screen.find(QStringLiteral("cloudTitle"))->property("text").toString(),
                 Translations::text(QStringLiteral("cloud_project_coming_soon_title")));
        QCOMPARE(screen.find(QStringLiteral("cloudErrorMessage"))->property("text").toString(),
                 Translations::text(QStringLiteral("cloud_load_failed")));
        expectNothingCut(screen);
        screen.grab(QStringLiteral("cloud_error_%1").arg(locale.left(2)));
    }

    // The login screen's links open the real forms above it; a finished form closes and leaves
    // its message on the login screen, whose own fields stay as they were.
    void loginOpensTheFormsAndShowsTheirMessage()
    {
        LoginSetup login;
        ScriptedAuthRepository repository;
        AccountFormDependencies deps;
        deps.repository = &repository;
        // The forms are opened by the login screen and not by the test, so their repository has to
        // be handed over before the click.
        login.controller.setAccountForms(deps);
        login.controller.setEmail(QStringLiteral("kept@zorv.local"));
        ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"account/LoginScreen.qml"), withController(&login.controller)),
                 qPrintable(screen.errors()));
        // The click goes through the window at the button's real position, so a button covered by
        // another item would fail here.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("forgotPasswordButton"))));
        QTRY_VERIFY(screen.find(QStringLiteral("forgotPasswordScreen")));
        // The login screen made this controller, so the test reaches it through the screen's
        // property. The cast gives null for another type, which the next check catches.
        auto *form = qobject_cast<ForgotPasswordController *>(
            screen.find(QStringLiteral("forgotPasswordScreen"))->property("controller").value<QObject *>());
        QVERIFY(form);
        form->setEmail(QStringLiteral("demo@zorv.local"));
        QCoro::waitFor(form->sendCodeTask());
        form->setCode(QStringLiteral("123456"));
        QCoro::waitFor(form->verifyCodeTask());
        form->setNewPassword(QStringLiteral("abcd123!"));
        form->setConfirmation(QStringLiteral("abcd123!"));
        // The successful submit closes the form, so the form pointer is not used after this line.
        QCoro::waitFor(form->submitTask());
        QTRY_VERIFY(screen.find(QStringLiteral("loginToast"))->isVisible());
        QCOMPARE(screen.find(QStringLiteral("loginToastDetail"))->property("text").toString(),
                 Translations::text(QStringLiteral("password_reset_signed_out_all")));
        QTRY_VERIFY(!screen.find(QStringLiteral("forgotPasswordScreen")));
        // The login screen holds "kept" and the form was given "demo". Different addresses make it
        // visible if the form's value leaked into the field below it.
        QCOMPARE(screen.find(QStringLiteral("emailFieldInput"))->property("text").toString(), QStringLiteral("kept@zorv.local"));
        screen.grab(QStringLiteral("login_after_reset"));

        // This click waits until the reset form is gone, since an open form would lie above the
        // button.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("signUpButton"))));
        QTRY_VERIFY(screen.find(QStringLiteral("signUpScreen")));
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("accountFormBack"))));
        QTRY_VERIFY(!screen.find(QStringLiteral("signUpScreen")));
    }
};

// Written out in place of a QTEST_MAIN macro because WebEngine has to be initialised before the
// application object is created. The test object comes after the application and is destroyed
// before it. The exit code is the number of failed tests.
int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TstAccountScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_screens.moc"
