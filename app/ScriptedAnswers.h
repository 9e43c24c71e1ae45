#pragma once

// The one seam for answering the window's messages without a person, used by the
// developer options (--answer-yes, --answer-no) and by the window's tests. While it lives,
// every message the window shows (the tool's own dialogs and the plain message boxes) is
// handed to onShown while it is on screen, then answered: a question with the answer of the
// moment, anything else with its OK button.

#include "common/Messages.h"

#include <QMessageBox>
#include <QString>
#include <functional>

// A message as the operator would have seen it.
struct ShownMessage {
    QString text;
    QString caption;
    bool plainBox = false;    // the plain message box, not the tool's own dialog
    QMessageBox::Icon icon{}; // of a plain box
    int buttons = 0;          // of the tool's dialog
};

class ScriptedAnswers final {
public:
    ScriptedAnswers(std::function<Answer()> answer,
                    std::function<void(const ShownMessage&)> onShown = {});
    ~ScriptedAnswers();
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

private:
    std::function<Answer()> fAnswer;
    std::function<void(const ShownMessage&)> fOnShown;
};
