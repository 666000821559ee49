/*
 * Turns a modal question into one awaited value. showChoiceDialog bundles its arguments into a
 * request, hands it to the scripted presenter or to presentInQml, and sleeps on a future until an
 * index comes back, which valueFor maps to the value of a button or link. In the QML path a
 * ChoiceDialogRelay, owned by the dialog item, carries the dialog's signal to that future. When
 * the dialog cannot be shown or goes away unanswered, the caller gets an invalid QVariant, just as
 * after a dismissal.
 */
#include "ui/choice_dialog.h"

#include "core/logging.h"
#include "core/translations.h"
#include "ui/dialog_host.h"
#include "core/qml_screen.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace zorv {

namespace {

const QUrl kDialogUrl = qmlScreenUrl(u"ui/ChoiceDialog.qml");

// The button's value is left out: QML answers with an index, and valueFor looks the value up in
// C++.
QVariantMap buttonMap(const ChoiceButton &button)
{
    return {{QStringLiteral("label"), button.label},
            {QStringLiteral("primary"), button.primary},
            {QStringLiteral("destructive"), button.destructive}};
}

} // namespace

ChoiceDialogService::ChoiceDialogService(const DialogHost &host, QObject *parent)
    : QObject(parent), _host(host)
{
}

// Null sends presentInQml to the host window's content item instead.
void ChoiceDialogService::setOverlayParent(QQuickItem *parent)
{
    _overlayParent = parent;
}

QVariantMap ChoiceDialogService::toProperties(const ChoiceRequest &request)
{
    QVariantList body;
    for (const ChoiceText &paragraph : request.body) {
        QVariantList lines;
        for (const ChoiceLine &line : paragraph.lines)
            lines.append(QVariantMap{{QStringLiteral("marker"), line.marker}, {QStringLiteral("text"), line.text}});
        QVariantList chips;
        for (const ChoiceChip &chip : paragraph.chips)
            chips.append(QVariantMap{{QStringLiteral("text"), chip.text}, {QStringLiteral("warning"), chip.warning}});
        // Indexed by ChoiceText::Kind, so the order must follow the enum: Kind::Lines is 2 and
        // gives "lines". A new kind needs its name here at the same position, or the lookup runs
        // past the array.
        static const char *const kinds[] = {"text", "warning", "lines", "chips"};
        body.append(QVariantMap{{QStringLiteral("text"), paragraph.text},
                                {QStringLiteral("muted"), paragraph.muted},
                                {QStringLiteral("kind"), QString::fromLatin1(kinds[int(paragraph.kind)])},
                                {QStringLiteral("lines"), lines},
                                {QStringLiteral("chips"), chips}});
    }
    QVariantList buttons;
    for (const ChoiceButton &button : request.buttons)
        buttons.append(buttonMap(button));
    // Without a link the label is an empty string, so the property is present in either case.
    return {{QStringLiteral("title"), request.title},
            {QStringLiteral("paragraphs"), body},
            {QStringLiteral("buttons"), buttons},
            {QStringLiteral("linkLabel"), request.link ? request.link->label : QString()}};
}

QVariant ChoiceDialogService::valueFor(const ChoiceRequest &request, int index)
{
    // The link is tested first because its index, -2, lies outside the button range. With two
    // buttons, 0 and 1 give their values, while kChoiceDismissed (-1) or a stray 2 falls through
    // to the invalid QVariant.
    if (index == kChoiceLink)
        return request.link ? request.link->value : QVariant();
    if (index >= 0 && index < request.buttons.size())
        return request.buttons[index].value;
    return {};
}

QCoro::Task<QVariant> ChoiceDialogService::showChoiceDialog(QString title, QList<ChoiceText> body,
                                                            QList<ChoiceButton> buttons,
                                                            std::optional<ChoiceButton> link)
{
    // Lives in the coroutine frame, so the reference given to the presenter stays valid while the
    // answer is awaited, and valueFor reads the same buttons afterwards.
    const ChoiceRequest request{std::move(title), std::move(body), std::move(buttons), std::move(link)};
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> answered = promise->future();
    promise->start();
    // Exactly one answer counts, also when a presenter calls back twice.
    auto answer = [promise](int index) {
        if (promise->future().isFinished())
            return;
        promise->addResult(index);
        promise->finish();
    };
    if (_presenter)
        _presenter(request, answer);
    else
        presentInQml(request, answer);
    // A presenter may answer before returning; the future is then already finished and the wait
    // ends with that index.
    const int index = co_await answered;
    co_return valueFor(request, index);
}

void ChoiceDialogService::presentInQml(const ChoiceRequest &request, std::function<void(int)> answer)
{
    const DialogHost &host = _host;
    QQuickItem *parent = _overlayParent;
    if (!parent && host.window())
        parent = host.window()->contentItem();
    // The engine that made the parent item is preferred; the host's engine serves items that
    // belong to none.
    QQmlEngine *engine = parent ? qmlEngine(parent) : nullptr;
    if (!engine)
        engine = host.engine();
    if (!parent || !engine) {
        qCWarning(lcShell) << "choice dialog without a window: answered as dismissed";
        answer(kChoiceDismissed);
        return;
    }
    QQmlComponent component(engine, kDialogUrl, QQmlComponent::PreferSynchronous);
    QObject *object = component.createWithInitialProperties(toProperties(request));
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        qCWarning(lcShell) << "choice dialog failed to load:" << component.errorString();
        // The component may have produced an object that is no QQuickItem, so it is deleted here;
        // with nothing created this deletes null, which does nothing.
        delete object;
        answer(kChoiceDismissed);
        return;
    }
    // The visual parent makes the dialog appear over the item; the QObject parent on the next line
    // ties its lifetime to it.
    item->setParentItem(parent);
    item->setParent(parent);
    // QML signals reach C++ through the old-style connection; the relay answers once, then
    // removes the dialog. A dialog destroyed without an answer (window closing) counts as dismissed.
    auto *relay = new ChoiceDialogRelay(std::move(answer), item);
    QObject::connect(item, SIGNAL(answered(int)), relay, SLOT(onAnswered(int)));
}

QCoro::Task<QVariant> askChoice(QPointer<ChoiceDialogService> dialogs, QString title, QList<ChoiceText> body,
                                QList<ChoiceButton> buttons)
{
    // A service that is gone gives the same invalid QVariant as a dismissal, so callers need no
    // separate check.
    if (!dialogs)
        co_return QVariant();
    co_return co_await dialogs->showChoiceDialog(std::move(title), std::move(body), std::move(buttons));
}

QCoro::Task<> tellNotice(QPointer<ChoiceDialogService> dialogs, QString title, QString body)
{
    const QList<ChoiceText> text{choiceText(body)};
    // The single button is primary and not destructive. Its value is true, but the answer is
    // dropped, so confirming and dismissing look alike to the caller.
    const QList<ChoiceButton> buttons{{t(QStringLiteral("confirm")), QVariant(true), true, false}};
    auto telling = askChoice(std::move(dialogs), std::move(title), text, buttons);
    co_await std::move(telling);
}

ChoiceDialogRelay::ChoiceDialogRelay(std::function<void(int)> answer, QQuickItem *dialog)
    : QObject(dialog)
    , _answer(std::move(answer))
    , _dialog(dialog)
{
}

// Runs when the dialog item deletes its children. After a normal answer _answer is already empty
// and nothing is sent twice.
ChoiceDialogRelay::~ChoiceDialogRelay()
{
    if (_answer)
        _answer(kChoiceDismissed);
}

void ChoiceDialogRelay::onAnswered(int index)
{
    if (!_answer)
        return;
    // Emptied before the call, so a second signal or the destructor finds nothing left to answer.
    const auto answer = std::exchange(_answer, {});
    answer(index);
    // Deferred because this slot runs inside the dialog's own signal, and deleting the dialog
    // would delete this relay with it.
    if (_dialog)
        _dialog->deleteLater();
}

} // namespace zorv
