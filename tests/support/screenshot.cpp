#include "screenshot.h"

#include "ui/app_theme.h"
#include "core/qml_screen.h"
#include "shell/process_services.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>
#include "test_time.h"

namespace zorv::test {

QString screenshotDir()
{
    QString dir = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::temp().filePath(QStringLiteral("zorv_screenshots"));
    QDir().mkpath(dir);
    return dir;
}

ScreenHarness::ScreenHarness(QSize size)
{
    // Once per process, before the first control loads, as the host program does.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Universal"));
        AppTheme::installFonts();
        return true;
    }();
    Q_UNUSED(styled);
    _view = std::make_unique<QQuickView>();
    _view->engine()->addImportPath(QStringLiteral("qrc:/"));
    AppTheme::installStyleFiles(_view->engine());  // as the studio's entry does
    _view->setResizeMode(QQuickView::SizeRootObjectToView);
    _view->setColor(QColor(0x16, 0x16, 0x16));
    _view->resize(size);
    studioDialogHost();  // the DialogHost singleton of the screens, as the studio's start-up makes it
    // An Accessible attached to a popup (no item) is dropped with this warning, and a screen reader
    // meets the popup without its name: every screen test fails on it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Accessible must be attached")));
}

ScreenHarness::~ScreenHarness() = default;

QQmlEngine *ScreenHarness::engine() const
{
    return _view->engine();
}

bool ScreenHarness::finish(QQmlComponent &component, const QVariantMap &properties)
{
    if (component.isError()) {
        _errors = component.errorString();
        return false;
    }
    studioDialogHost();  // again: a test may have cleared the container since
    QObject *object = component.createWithInitialProperties(properties, _view->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        _errors = component.errorString().isEmpty() ? QStringLiteral("root is not an Item") : component.errorString();
        delete object;
        return false;
    }
    _view->setContent(component.url(), &component, item);
    _view->show();
    if (!QTest::qWaitForWindowExposed(_view.get()))
        return false;
    // Screens make parts of themselves asynchronously: wait until every loader under the root has
    // finished, so a test sees the screen as a person would after its first moments.
    const auto loading = [item] {
        for (QQuickItem *child : item->findChildren<QQuickItem *>()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickLoader") == 0 && child->property("status").toInt() == 2)
                return true;
        }
        return false;
    };
    if (!zorv::test::waitUntil([&] { return !loading(); }, 20000))
        return false;
    // A screen that says when its content is made and laid out is waited for too.
    if (item->metaObject()->indexOfProperty("ready") >= 0)
        return zorv::test::waitUntil([item] { return item->property("ready").toBool(); }, 20000);
    return true;
}

bool ScreenHarness::load(const QUrl &qml, const QVariantMap &properties)
{
    QQmlComponent component(_view->engine(), qml, QQmlComponent::PreferSynchronous);
    return finish(component, properties);
}

bool ScreenHarness::loadText(const QByteArray &qml, const QVariantMap &properties)
{
    QQmlComponent component(_view->engine());
    component.setData(qml, qmlScreenUrl(u"TestInline.qml"));
    return finish(component, properties);
}

QQuickItem *ScreenHarness::root() const
{
    return _view->rootObject();
}

QQuickItem *findItem(QQuickItem *root, const QString &objectName, bool visibleOnly)
{
    if (!root || (visibleOnly && !root->isVisible()))
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, objectName, visibleOnly))
            return found;
    }
    return nullptr;
}

QRectF shownRect(QQuickItem *item)
{
    if (!item || !item->window())
        return {};
    QRectF shown = item->mapRectToScene(item->boundingRect());
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (above->clip())
            shown &= above->mapRectToScene(above->boundingRect());
    }
    return shown & QRectF(QPointF(0, 0), QSizeF(item->window()->size()));
}

QQuickItem *ScreenHarness::find(const QString &objectName) const
{
    // The window's content item holds the root and the overlay with the open popups.
    return findItem(_view->contentItem(), objectName);
}

namespace {

// Every popup of the window's scene: those declared below its items and those shown in its overlay.
QList<QObject *> popupsOf(QQuickWindow *window)
{
    QList<QObject *> popups;
    const auto add = [&popups](QObject *object) {
        if (object && object->inherits("QQuickPopup") && !popups.contains(object))
            popups.append(object);
    };
    // A view's root is the window's child, not its content item's; popups made by loaders hang
    // below them.
    for (QObject *object : window->findChildren<QObject *>())
        add(object);
    for (QObject *object : window->contentItem()->findChildren<QObject *>())
        add(object);
    for (QQuickItem *item : window->contentItem()->childItems()) {
        if (!item->inherits("QQuickOverlay"))
            continue;
        for (QQuickItem *shown : item->childItems()) {
            for (QObject *up = shown->parent(); up; up = up->parent())
                add(up);
        }
    }
    return popups;
}

// Whether no popup is on its way in or out: each is hidden or fully open.
bool popupsStill(QQuickWindow *window)
{
    const QList<QObject *> popups = popupsOf(window);
    return std::all_of(popups.cbegin(), popups.cend(), [](QObject *popup) {
        return !popup->property("visible").toBool() || popup->property("opened").toBool();
    });
}

// Whether an image below `item` (in its item tree) is loading.
bool imageLoading(QQuickItem *item)
{
    constexpr int loading = 2;  // Image.Loading
    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == loading)
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), imageLoading);
}

} // namespace

bool ScreenHarness::waitForImages(int ms)
{
    return waitUntil([this] { return !imageLoading(_view->contentItem()); }, ms);
}

bool ScreenHarness::waitForPopups(int ms)
{
    return waitUntil([this] { return popupsStill(_view.get()); }, ms);
}

bool ScreenHarness::settle(int ms)
{
    // Animations advance on the animation timer's ticks, which a loaded machine hands out late: a
    // beat animation of the test's own counts them, so two pictures are compared only with the
    // scene's animations moved on between them.
    QVariantAnimation beat;
    beat.setStartValue(0.0);
    beat.setEndValue(1.0);
    beat.setDuration(1000);
    beat.setLoopCount(-1);
    int ticks = 0;
    QObject::connect(&beat, &QVariantAnimation::valueChanged, [&ticks] { ++ticks; });
    beat.start();
    const QDeadlineTimer deadline(scaled(ms));
    QImage last;
    for (;;) {
        const int seen = ticks;
        const bool advanced = QTest::qWaitFor([&] { return ticks >= seen + 2; }, int(std::max<qint64>(1, deadline.remainingTime())));
        QImage now = _view->grabWindow();
        if (advanced && popupsStill(_view.get()) && !last.isNull() && now == last) {
            _settled = now;
            return true;
        }
        last = std::move(now);
        if (deadline.hasExpired())
            return false;
    }
}

QImage ScreenHarness::grab(const QString &name)
{
    if (!settle()) {
        qWarning("%s: the window still moved when grabbed", qPrintable(name));
        return grabNow(name);
    }
    _settled.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
    return _settled;
}

QImage ScreenHarness::grabNow(const QString &name)
{
    QCoreApplication::processEvents();
    QImage image = _view->grabWindow();
    image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
    return image;
}

} // namespace zorv::test
