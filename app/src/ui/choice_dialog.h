#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QQmlEngine;
class QQuickItem;

namespace zorv {

class DialogHost;

// One answer of a choice dialog. A button without a value (typically "cancel") answers none,
// exactly like dismissing the dialog.
struct ChoiceButton {
    QString label;       // already translated
    QVariant value;      // invalid QVariant = none
    bool primary = false;
    bool destructive = false;
};

// One row of a line panel: a short marker ("·", "↩", "−") and its text.
struct ChoiceLine {
    QString marker;
    QString text;
};

// A small label in a row of chips: warning chips are amber, calm ones green.
struct ChoiceChip {
    QString text;
    bool warning = false;
};

// One piece of a dialog's body. Most are paragraphs (muted ones, notes and details, are drawn in a
// darker grey); a warning is amber with its icon, a line panel and a chip row carry their rows.
struct ChoiceText {
    enum class Kind { Paragraph, Warning, Lines, Chips };

    QString text;
    bool muted = false;
    Kind kind = Kind::Paragraph;
    QList<ChoiceLine> lines;
    QList<ChoiceChip> chips;
};

[[nodiscard]] inline ChoiceText choiceText(const QString &text, bool muted = false)
{
    return ChoiceText{text, muted};
}

[[nodiscard]] inline ChoiceText choiceWarning(const QString &text)
{
    return ChoiceText{text, false, ChoiceText::Kind::Warning, {}, {}};
}

[[nodiscard]] inline ChoiceText choiceLines(QList<ChoiceLine> lines)
{
    return ChoiceText{{}, false, ChoiceText::Kind::Lines, std::move(lines), {}};
}

[[nodiscard]] inline ChoiceText choiceChips(QList<ChoiceChip> chips)
{
    return ChoiceText{{}, false, ChoiceText::Kind::Chips, {}, std::move(chips)};
}

// What a presenter is asked to show.
struct ChoiceRequest {
    QString title;
    QList<ChoiceText> body;
    QList<ChoiceButton> buttons;
    std::optional<ChoiceButton> link;
};

// Index answers of a presenter: a button index, or one of these.
inline constexpr int kChoiceDismissed = -1;
inline constexpr int kChoiceLink = -2;

// Asks the alignment, frame, mask-set and queue decisions in one kind of modal dialog. The
// presenter is replaceable, so logic tests script the answers; the default one shows
// "ChoiceDialog.qml" over the given QML item.
class ChoiceDialogService : public QObject
{
    Q_OBJECT

public:
    // Shows the request and calls `answer` exactly once with a button index, kChoiceLink or
    // kChoiceDismissed.
    using Presenter = std::function<void(const ChoiceRequest &, std::function<void(int)> answer)>;

    // `host` (not owned; it outlives the service) gives the studio's window when no overlay
    // parent is set.
    explicit ChoiceDialogService(const DialogHost &host, QObject *parent = nullptr);


    void setPresenter(Presenter presenter) { _presenter = std::move(presenter); }
    // The QML item the default presenter puts its dialog over (the window's content item).
    void setOverlayParent(QQuickItem *parent);

    // The value of the pressed button or link; an invalid QVariant when dismissed or when the
    // pressed button has no value.
    QCoro::Task<QVariant> showChoiceDialog(QString title, QList<ChoiceText> body, QList<ChoiceButton> buttons,
                                           std::optional<ChoiceButton> link = std::nullopt);

    // The QML form of a request (what ChoiceDialog.qml takes as properties).
    [[nodiscard]] static QVariantMap toProperties(const ChoiceRequest &request);
    // The answer for a presenter's index.
    [[nodiscard]] static QVariant valueFor(const ChoiceRequest &request, int index);

private:
    void presentInQml(const ChoiceRequest &request, std::function<void(int)> answer);

    const DialogHost &_host;
    Presenter _presenter;
    QQuickItem *_overlayParent = nullptr;
};

// The answer of `dialogs`; none when there is no service to ask with, as when dismissed.
QCoro::Task<QVariant> askChoice(QPointer<ChoiceDialogService> dialogs, QString title, QList<ChoiceText> body,
                                QList<ChoiceButton> buttons);
// A notice the user confirms with one button.
QCoro::Task<> tellNotice(QPointer<ChoiceDialogService> dialogs, QString title, QString body);

// Hands the answer of one QML dialog to its waiting caller. Owned by the dialog item.
class ChoiceDialogRelay : public QObject
{
    Q_OBJECT

public:
    ChoiceDialogRelay(std::function<void(int)> answer, QQuickItem *dialog);
    ~ChoiceDialogRelay() override;

public slots:
    void onAnswered(int index);

private:
    std::function<void(int)> _answer;  // empty once answered
    QPointer<QQuickItem> _dialog;
};

} // namespace zorv
