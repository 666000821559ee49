/*
 * Holds the state of three independent cards and tells the screen through a change signal when one
 * opens, changes or closes. The confirm and name cards count as open while their stored callback
 * is set, so clearing the callback is what closes them. A name submission may be answered later,
 * and its result is matched to the card by a serial number.
 */
#include "training/preset_prompt.h"

#include <QPointer>

namespace zorv {

PresetPrompt::PresetPrompt(QObject *parent)
    : QObject(parent)
{
}

void PresetPrompt::confirm(const QString &title, const QString &message, const QString &confirmLabel,
                           std::function<void(bool)> answer)
{
    // A confirmation still waiting is answered with false before its texts are overwritten, so its
    // caller is not left without an answer.
    if (_confirmAnswer)
        answerConfirm(false);
    _confirmTitle = title;
    _confirmMessage = message;
    _confirmLabel = confirmLabel;
    _confirmAnswer = std::move(answer);
    emit confirmChanged();
}

void PresetPrompt::answerConfirm(bool confirmed)
{
    if (!_confirmAnswer)
        return;
    // The callback is taken out and the card closed before it runs, so it can open a new
    // confirmation without that one being cleared here.
    auto answer = std::move(_confirmAnswer);
    _confirmAnswer = nullptr;
    emit confirmChanged();
    answer(confirmed);
}

void PresetPrompt::askName(const QString &title, const QString &action, const QString &initial, Submit submit)
{
    _nameTitle = title;
    _nameAction = action;
    _nameInitial = initial.left(maxNameLength);
    _nameError.clear();
    _nameBusy = false;
    _submit = std::move(submit);
    ++_nameSerial;
    emit nameChanged();
}

void PresetPrompt::submitName(const QString &text)
{
    if (!_submit || _nameBusy)
        return;
    _nameBusy = true;
    emit nameChanged();
    // The answer may come after this card was cancelled or replaced, or after the prompt was
    // destroyed; the serial and the guarded pointer detect these cases.
    const int serial = _nameSerial;
    QPointer<PresetPrompt> self(this);
    _submit(text.left(maxNameLength), [self, serial](std::optional<QString> error) {
        if (!self || self->_nameSerial != serial || !self->_submit)
            return;
        self->_nameBusy = false;
        if (error) {
            self->_nameError = *error;
        } else {
            self->_submit = nullptr;
            self->_nameError.clear();
        }
        emit self->nameChanged();
    });
}

void PresetPrompt::cancelName()
{
    if (!_submit)
        return;
    _submit = nullptr;
    _nameBusy = false;
    _nameError.clear();
    ++_nameSerial;
    emit nameChanged();
}

void PresetPrompt::message(const QString &title, const QString &text)
{
    _messageTitle = title;
    _messageText = text;
    _messageOpen = true;
    emit messageChanged();
}

void PresetPrompt::closeMessage()
{
    if (!_messageOpen)
        return;
    _messageOpen = false;
    emit messageChanged();
}

} // namespace zorv
