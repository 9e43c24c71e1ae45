/*
 * Writes each message of a front without a person as one line on stderr, headed by its kind and,
 * when given, the caption; a question is written with its automatic answer and is always answered
 * No.
 */
#include "common/Messages.h"

#include <cstdio>

namespace {

// For kind "Error", caption "Import" and message "x" the line is "Import - Error: x"; with an
// empty caption it is "Error: x". The text goes out in the local 8-bit encoding and is flushed
// after each line.
void write(const char* kind, const QString& message, const QString& caption) {
    const QString heading =
        caption.isEmpty() ? QString::fromLatin1(kind) : caption + QStringLiteral(" - ") + kind;
    const QByteArray text = (heading + QStringLiteral(": ") + message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

} // namespace

void StderrMessages::error(const QString& message, const QString& caption) {
    write("Error", message, caption);
}

void StderrMessages::warning(const QString& message, const QString& caption) {
    write("Warning", message, caption);
}

void StderrMessages::info(const QString& message, const QString& caption) {
    write("Information", message, caption);
}

Answer StderrMessages::ask(const QString& question, const QString& caption) {
    write("Question", question + QStringLiteral(" (answered No)"), caption);
    return Answer::No;
}
