/*
 * Installs two global hooks while the object lives, one for the tool's dialogs and one for plain
 * message boxes, and clears both in the destructor; each hook reports the message through onShown,
 * then presses a button.
 */
#include "app/ScriptedAnswers.h"

#include "app/PlainMessages.h"
#include "common/ui/MessageDialogs.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

ScriptedAnswers::ScriptedAnswers(std::function<Answer()> answer,
                                 std::function<void(const ShownMessage&)> onShown)
    : fAnswer(std::move(answer)), fOnShown(std::move(onShown)) {
    setMessageDialogHook([this](TMessageForm& form) {
        if (fOnShown)
            fOnShown({form.MsgLabel()->text(),
                      form.windowTitle(),
                      false,
                      {},
                      int(form.cmButtonArray().size())});
        // A question has Yes and No; everything else one button.
        const bool question = form.cmButtonArray().size() == 2;
        const bool no = question && fAnswer() == Answer::No;
        // Button 1 is pressed for No only on a two-button question, and the answer function is
        // called only for such questions.
        if (QPushButton* b = form.buttonForCaption(no ? 1 : 0))
            b->click();
        // A form still on screen after the click is ended with mrCancel.
        if (form.isVisible())
            form.done(mrCancel);
    });
    setPlainMessageHook([this](QMessageBox& box) {
        if (fOnShown)
            fOnShown({box.text(), box.windowTitle(), true, box.icon(), 1});
        if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            ok->click();
        if (box.isVisible())
            box.done(QMessageBox::Ok);
    });
}

ScriptedAnswers::~ScriptedAnswers() {
    setMessageDialogHook({});
    setPlainMessageHook({});
}
