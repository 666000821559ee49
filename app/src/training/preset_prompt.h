#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace zorv {

// The small modal cards the preset screens share: a confirmation, a name card with validation and
// a message. One of each may be open at a time; the screen draws them from these properties and
// answers through the invokables. Every callback runs at most once.
class PresetPrompt : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the preset screens' controllers")
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY confirmChanged FINAL)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged FINAL)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY confirmChanged FINAL)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY confirmChanged FINAL)
    Q_PROPERTY(bool nameOpen READ nameOpen NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString nameTitle READ nameTitle NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString nameAction READ nameAction NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString nameInitial READ nameInitial NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString nameError READ nameError NOTIFY nameChanged FINAL)
    Q_PROPERTY(bool nameBusy READ nameBusy NOTIFY nameChanged FINAL)
    Q_PROPERTY(bool messageOpen READ messageOpen NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString messageText READ messageText NOTIFY messageChanged FINAL)

public:
    static constexpr int maxNameLength = 60;
    // Given the typed text; answers with an error text to show, or none to close the card.
    using Submit = std::function<void(const QString &text, std::function<void(std::optional<QString>)> done)>;

    explicit PresetPrompt(QObject *parent = nullptr);

    void confirm(const QString &title, const QString &message, const QString &confirmLabel,
                 std::function<void(bool)> answer);
    void askName(const QString &title, const QString &action, const QString &initial, Submit submit);
    void message(const QString &title, const QString &text);

    Q_INVOKABLE void answerConfirm(bool confirmed);
    // Ignored while a submission runs.
    Q_INVOKABLE void submitName(const QString &text);
    Q_INVOKABLE void cancelName();
    Q_INVOKABLE void closeMessage();

    [[nodiscard]] bool confirmOpen() const { return bool(_confirmAnswer); }
    [[nodiscard]] QString confirmTitle() const { return _confirmTitle; }
    [[nodiscard]] QString confirmMessage() const { return _confirmMessage; }
    [[nodiscard]] QString confirmLabel() const { return _confirmLabel; }
    [[nodiscard]] bool nameOpen() const { return bool(_submit); }
    [[nodiscard]] QString nameTitle() const { return _nameTitle; }
    [[nodiscard]] QString nameAction() const { return _nameAction; }
    [[nodiscard]] QString nameInitial() const { return _nameInitial; }
    [[nodiscard]] QString nameError() const { return _nameError; }
    [[nodiscard]] bool nameBusy() const { return _nameBusy; }
    [[nodiscard]] bool messageOpen() const { return _messageOpen; }
    [[nodiscard]] QString messageTitle() const { return _messageTitle; }
    [[nodiscard]] QString messageText() const { return _messageText; }

signals:
    void confirmChanged();
    void nameChanged();
    void messageChanged();

private:
    std::function<void(bool)> _confirmAnswer;
    QString _confirmTitle, _confirmMessage, _confirmLabel;
    Submit _submit;
    QString _nameTitle, _nameAction, _nameInitial, _nameError;
    bool _nameBusy = false;
    int _nameSerial = 0;  // a late answer of a closed card is dropped
    bool _messageOpen = false;
    QString _messageTitle, _messageText;
};

} // namespace zorv
