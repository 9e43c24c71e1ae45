#pragma once

// The operator's answers, and what code without widgets tells the operator through. There
// is no process-wide channel: whoever calls such code hands it the Messages of its front
// (the window's dialogs, a terminal, a run that writes everything into its report).

#include <QString>

// The answers of a yes/no question, as the message dialog returns them. Only the dialog's
// edge speaks in these numbers; everything else asks for an Answer.
inline constexpr int idYes = 6;
inline constexpr int idNo = 7;

// The operator's answer to a question.
enum class Answer { Yes, No };

// The dialog's number for an answer and back; anything but idYes is No.
inline Answer answerOf(int dialogResult) {
    return dialogResult == idYes ? Answer::Yes : Answer::No;
}
inline int dialogResultOf(Answer answer) {
    return answer == Answer::Yes ? idYes : idNo;
}

class Messages {
public:
    virtual ~Messages() = default;
    virtual void error(const QString& message, const QString& caption = QString()) = 0;
    virtual void warning(const QString& message, const QString& caption = QString()) = 0;
    virtual void info(const QString& message, const QString& caption = QString()) = 0;
    virtual Answer ask(const QString& question, const QString& caption = QString()) = 0;
};

// For a front without a person: every message goes to stderr, every question is answered
// No since nobody is there to answer.
class StderrMessages final : public Messages {
public:
    void error(const QString& message, const QString& caption = QString()) override;
    void warning(const QString& message, const QString& caption = QString()) override;
    void info(const QString& message, const QString& caption = QString()) override;
    Answer ask(const QString& question, const QString& caption = QString()) override;
};
