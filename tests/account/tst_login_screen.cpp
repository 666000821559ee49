// The login screen offscreen at 1280x720: what the form shows for each state of its controller,
// the Google waiting dialog, the pages above the form, and grabs in each language.
#include "login_fakes.h"
#include "core/qml_screen.h"

#include "core/translations.h"
#include "shell/process_services.h"
#include "ui/dialog_host.h"
#include "accessible_tree.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"

#include <QAccessible>
#include <QQuickItem>
#include <QScopeGuard>
#include <QQuickView>
#include <QTest>

using namespace zorv;
using namespace zorv::test;

namespace {

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Types `text` key by key into the focused item.
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

bool loadLogin(ScreenHarness &screen, LoginController &controller)
{
    return screen.load(qmlScreenUrl(u"account/LoginScreen.qml"),
                       {{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
}

} // namespace

class TstLoginScreen : public QObject
{
    Q_OBJECT

    TestProfile _profile;

private slots:
    void init() { script().reset(); }
    void cleanup()
    {
        Translations::instance().setLocale(QStringLiteral("en-US"));
        studioDialogHost().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    void formShowsErrorsAndProgress()
    {
        LoginSetup login;
        auto &controller = login.controller;
        ScreenHarness screen;
        QVERIFY2(loadLogin(screen, controller), qPrintable(screen.errors()));

        QQuickItem *emailError = screen.find(QStringLiteral("emailFieldError"));
        QQuickItem *passwordError = screen.find(QStringLiteral("passwordFieldError"));
        QQuickItem *button = screen.find(QStringLiteral("signInButton"));
        QVERIFY(emailError && passwordError && button);
        QVERIFY(!emailError->isVisible() && !passwordError->isVisible());
        // The address field takes the keys from the start.
        QTRY_VERIFY(screen.find(QStringLiteral("emailFieldInput"))->hasFocus());
        QVERIFY(!screen.find(QStringLiteral("passwordFieldInput"))->hasFocus());
        QQuickItem *card = screen.find(QStringLiteral("loginCard"));
        QCOMPARE(card->width(), 600.0);

        // An empty form: both errors, translated, and no request.
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(button));
        QTRY_VERIFY(emailError->isVisible() && passwordError->isVisible());
        QCOMPARE(emailError->property("text").toString(), Translations::text(QStringLiteral("email_required")));
        QCOMPARE(passwordError->property("text").toString(), Translations::text(QStringLiteral("password_required")));
        QVERIFY(script().emailCalls.isEmpty());
        QVERIFY2(clippedTexts(screen.root()).isEmpty(), qPrintable(clippedTexts(screen.root()).join('\n')));
        screen.grab(QStringLiteral("login_errors"));

        // Typed into the fields; Enter in the password field starts the attempt.
        QQuickItem *emailInput = screen.find(QStringLiteral("emailFieldInput"));
        QQuickItem *passwordInput = screen.find(QStringLiteral("passwordFieldInput"));
        emailInput->forceActiveFocus();
        typeText(screen.view(), QStringLiteral(" demo@zorv.local "));
        passwordInput->forceActiveFocus();
        typeText(screen.view(), QStringLiteral("pw 1"));
        QCOMPARE(passwordInput->property("echoMode").toInt(), 2);  // TextInput.Password
        script().hold = true;
        script().outcome = LoginScript::Outcome::failure;
        script().failureText = QStringLiteral("EMAIL_NOT_REGISTERED");
        QTest::keyClick(screen.view(), Qt::Key_Return);
        QCOMPARE(script().emailCalls, QStringList{QStringLiteral("demo@zorv.local|pw 1")});
        QVERIFY(!emailError->isVisible() && !passwordError->isVisible());
        QTRY_VERIFY(screen.find(QStringLiteral("signInProgress"))->isVisible());
        QVERIFY(!button->isEnabled());
        screen.grab(QStringLiteral("login_busy"));

        emit script().gate.released();
        QTRY_VERIFY(button->isEnabled());
        QTRY_VERIFY(emailError->isVisible());
        QCOMPARE(emailError->property("text").toString(), Translations::text(QStringLiteral("error_email_not_registered")));
        QVERIFY(!passwordError->isVisible());

        // The eye shows the password and hides it again.
        QQuickItem *eye = screen.find(QStringLiteral("passwordVisibilityButton"));
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(eye));
        QTRY_COMPARE(passwordInput->property("echoMode").toInt(), 0);  // TextInput.Normal
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(eye));
        QTRY_COMPARE(passwordInput->property("echoMode").toInt(), 2);
    }

    void googleWaitingDialogFollowsTheAttempt()
    {
        LoginSetup login;
        auto &controller = login.controller;
        ScreenHarness screen;
        QVERIFY2(loadLogin(screen, controller), qPrintable(screen.errors()));
        script().hold = true;
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("googleSignInButton"))));
        QTRY_VERIFY(screen.find(QStringLiteral("googleCancelButton")));
        QQuickItem *cancel = screen.find(QStringLiteral("googleCancelButton"));
        QTRY_VERIFY(cancel->isVisible());
        QVERIFY(screen.waitForPopups());
        QVERIFY2(clippedTexts(screen.view()->contentItem()).isEmpty(),
                 qPrintable(clippedTexts(screen.view()->contentItem()).join('\n')));
        screen.grabNow(QStringLiteral("login_google_waiting"));  // its ring turns while it waits

        // Escape does not close it; its button ends the attempt, and then it closes.
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QVERIFY(controller.googleDialogOpen());
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(cancel));
        QCOMPARE(script().cancelCalls, 1);
        QTRY_VERIFY(!controller.googleDialogOpen());
        QTRY_VERIFY(!cancel->isVisible());
        QVERIFY(script().errorDialogs.isEmpty());
    }

    // The shared error dialog, not a recorded one: it must find a view although the view that
    // offered dialogs before (the main screen, gone after a sign-out) is no more.
    void failedGoogleSignInShowsTheErrorOverTheScreen()
    {
        LoginNavigation nav;
        nav.navigator.pushNamed(QStringLiteral("/login"));
        LoginController controller(std::make_shared<ScriptedLoginSession>(), std::make_shared<SharedLoginWindow>(), Analytics{},
                                   &nav.navigator);
        auto *gone = new QQuickItem;
        studioDialogHost().setOverlayContext(gone);
        delete gone;

        ScreenHarness screen;
        QVERIFY2(loadLogin(screen, controller), qPrintable(screen.errors()));
        script().outcome = LoginScript::Outcome::failure;
        script().failureText = QStringLiteral("network unreachable");
        QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(QStringLiteral("googleSignInButton"))));
        QTRY_VERIFY(findItem(screen.view()->contentItem(), QStringLiteral("sharedDialog"), /*visibleOnly=*/true));
        QQuickItem *body = findItem(screen.view()->contentItem(), QStringLiteral("dialogBody"), /*visibleOnly=*/true);
        QVERIFY(body);
        QCOMPARE(body->property("text").toString(),
                 Translations::text(LoginController::googleErrorMessage(script().failureText)));
        QTRY_VERIFY(!controller.googleDialogOpen());
        screen.grab(QStringLiteral("login_google_failed"));
    }

    void pagesAboveKeepTheForm()
    {
        LoginSetup login;
        auto &controller = login.controller;
        ScreenHarness screen;
        QVERIFY2(loadLogin(screen, controller), qPrintable(screen.errors()));
        screen.find(QStringLiteral("emailFieldInput"))->forceActiveFocus();
        typeText(screen.view(), QStringLiteral("kept@zorv.local"));
        QQuickItem *pages = screen.find(QStringLiteral("loginPages"));
        for (const QString &link : {QStringLiteral("signUpButton"), QStringLiteral("forgotPasswordButton")}) {
            QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(screen.find(link)));
            QTRY_COMPARE(pages->property("depth").toInt(), 2);
            QQuickItem *back = screen.find(QStringLiteral("accountFormBack"));
            QVERIFY(back);
            QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(back));
            QTRY_COMPARE(pages->property("depth").toInt(), 1);
        }
        QCOMPARE(screen.find(QStringLiteral("emailFieldInput"))->property("text").toString(), QStringLiteral("kept@zorv.local"));
    }

    // A screen reader meets every control of the form by a name: the sign-in buttons, the links,
    // the fields and the password's show/hide button.
    void everyControlIsNamedForAScreenReader()
    {
        LoginSetup login;
        ScreenHarness screen;
        QVERIFY2(loadLogin(screen, login.controller), qPrintable(screen.errors()));
        // As when a screen reader starts: the controls made so far make themselves known to it.
        QAccessible::setActive(true);
        const auto readerGone = qScopeGuard([] { QAccessible::setActive(false); });
        QTRY_VERIFY(screen.find(QStringLiteral("emailFieldInput"))->hasFocus());
        QVERIFY(screen.find(QStringLiteral("passwordVisibilityButton"))->isVisible());
        const QStringList unnamed = unnamedControls(screen.view());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));

        // The password field is named while it hides what is typed, and the reader is still told
        // that it hides it, also once the eye has shown the password and hidden it again.
        QQuickItem *password = screen.find(QStringLiteral("passwordFieldInput"));
        QQuickItem *eye = screen.find(QStringLiteral("passwordVisibilityButton"));
        for (const bool hidden : {true, false, true}) {
            QTRY_COMPARE(password->property("echoMode").toInt() == 2, hidden);  // TextInput.Password
            QAccessibleInterface *field = QAccessible::queryAccessibleInterface(password);
            QCOMPARE(field->text(QAccessible::Name), Translations::text(QStringLiteral("password_hint")));
            QCOMPARE(field->state().passwordEdit, hidden);
            QTest::mouseClick(screen.view(), Qt::LeftButton, {}, centreOf(eye));
        }
    }

    // Every language at the window's size and at a short window, where the card scrolls.
    void layoutInEachLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QSize>("size");
        QTest::addRow("en") << "en-US" << QSize(1280, 720);
        QTest::addRow("ko") << "ko-KR" << QSize(1280, 720);
        QTest::addRow("ja") << "ja-JP" << QSize(1280, 720);
        QTest::addRow("ja, short and narrow window") << "ja-JP" << QSize(560, 420);
    }

    void layoutInEachLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QSize, size);
        Translations::instance().setLocale(locale);
        LoginSetup login;
        auto &controller = login.controller;
        ScreenHarness screen(size);
        QVERIFY2(loadLogin(screen, controller), qPrintable(screen.errors()));
        // Errors under both fields make the card as tall as it gets.
        QCoro::waitFor(controller.handleEmailLogin());
        QTRY_VERIFY(screen.find(QStringLiteral("passwordFieldError"))->isVisible());
        QVERIFY2(clippedTexts(screen.root()).isEmpty(), qPrintable(clippedTexts(screen.root()).join('\n')));
        QQuickItem *card = screen.find(QStringLiteral("loginCard"));
        const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QVERIFY(box.left() >= 0 && box.right() <= size.width());
        const QString name = QStringLiteral("login_%1_%2x%3").arg(locale.left(2)).arg(size.width()).arg(size.height());
        screen.grab(name);
    }
};

QTEST_MAIN(TstLoginScreen)
#include "tst_login_screen.moc"
