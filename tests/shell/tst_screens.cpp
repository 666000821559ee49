#include "ui/dialog_util.h"
#include "ui/dialog_host.h"
#include "core/navigator.h"
#include "shell/routes.h"
#include "screenshot.h"
#include "test_profile.h"
#include "core/service_container.h"
#include "core/qml_screen.h"

#include <QFontInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace zorv;

namespace {

// Share of pixels in `image` whose colour is close to `color`.
double shareOf(const QImage &image, QRgb color)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 hits = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qAbs(qRed(line[x]) - qRed(color)) < 6 && qAbs(qGreen(line[x]) - qGreen(color)) < 6
                && qAbs(qBlue(line[x]) - qBlue(color)) < 6)
                ++hits;
        }
    }
    return double(hits) / (double(rgb.width()) * rgb.height());
}

} // namespace

class TstScreens : public QObject
{
    Q_OBJECT

    test::TestProfile _profile;

private slots:
    void cleanup()
    {
        DialogUtil::hideProgressDialog();
        DialogHost::instance().setOverlayContext(nullptr);
        ServiceContainer::instance().clear();
    }

    void theStudioFontResolves()
    {
        test::ScreenHarness screen(QSize(100, 100));  // installs the studio's fonts
        const QString family = QFontInfo(QFont(QStringLiteral("Pretendard"))).family();
        QVERIFY2(family == QLatin1String("Pretendard") || family == QLatin1String("Inter"), qPrintable(family));
    }

    void rootViewShowsTheNavigatorsPagesInTheDarkTheme()
    {
        auto &services = ServiceContainer::instance();
        auto *navigator = services.emplace<Navigator>(services);
        registerRoutes(*navigator);

        test::ScreenHarness screen;
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/RootView.qml")), qPrintable(screen.errors()));
        QCOMPARE(DialogHost::instance().overlayContext(), screen.root());

        QVERIFY(navigator->pushNamed(QStringLiteral("/settings")));
        QQuickItem *stack = screen.find(QStringLiteral("routeStack"));
        QVERIFY(stack);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        const QImage image = screen.grab(QStringLiteral("root_view"));
        QCOMPARE(image.size(), QSize(1280, 720) * screen.view()->devicePixelRatio());
        // Mostly the window background and the surfaces on it, none of it white.
        QVERIFY(shareOf(image, 0xFF161616) + shareOf(image, 0xFF1D1D1D) > 0.8);
        QVERIFY(shareOf(image, 0xFFFFFFFF) < 0.01);

        // A shared dialog over the root view.
        auto confirm = DialogUtil::showConfirmDialog(nullptr, QStringLiteral("dialog_modeling_in_progress_title"),
                                                     QStringLiteral("dialog_modeling_in_progress_body"),
                                                     QStringLiteral("cancel"), QStringLiteral("confirm"));
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_confirm")));
        QTest::qWait(250);  // past the opening transition
        const QImage dialog = screen.grab(QStringLiteral("dialog_confirm"));
        QVERIFY(shareOf(dialog, 0xFF1D1D1D) < shareOf(image, 0xFF1D1D1D) + 0.2);
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(confirm.isReady());
    }

    void dialogGallery()
    {
        test::ScreenHarness screen(QSize(900, 560));
        QVERIFY2(screen.load(qmlScreenUrl(u"shell/NotBuiltPage.qml"),
                             {{QStringLiteral("routeName"), QStringLiteral("/settings")}}),
                 qPrintable(screen.errors()));
        auto error = DialogUtil::showErrorDialog(screen.root(), QStringLiteral("The server could not be reached."));
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_confirm")));
        QTest::qWait(250);
        screen.grab(QStringLiteral("dialog_error"));
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(error.isReady());

        auto failed = DialogUtil::showProcessingFailedDialog(screen.root(), {});
        QTRY_VERIFY(screen.find(QStringLiteral("dialogButton_open_log_folder")));
        QTest::qWait(250);
        screen.grab(QStringLiteral("dialog_processing_failed"));
        QTest::keyClick(screen.view(), Qt::Key_Escape);
        QTRY_VERIFY(failed.isReady());

        DialogUtil::showProgressDialog(screen.root(), QStringLiteral("Preparing the project..."));
        QTRY_VERIFY(screen.find(QStringLiteral("progressMessage")));
        QTest::qWait(250);
        screen.grab(QStringLiteral("dialog_progress"));
        DialogUtil::hideProgressDialog();
    }

    void stylePage()
    {
        test::ScreenHarness screen(QSize(1280, 720));
        const QUrl page = QUrl::fromLocalFile(test::sourceDir() + QStringLiteral("/tests/ui/style_page.qml"));
        QVERIFY2(screen.load(page), qPrintable(screen.errors()));
        const QImage image = screen.grab(QStringLiteral("style_page"));
        QVERIFY(shareOf(image, 0xFF161616) > 0.5);
        QVERIFY(shareOf(image, 0xFF0F8F65) > 0.0005);  // the accent shows
    }
};

QTEST_MAIN(TstScreens)
#include "tst_screens.moc"
