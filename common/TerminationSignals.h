#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl+C in a terminal) as events
// of the program's event loop. The three are blocked in every thread from the start of the
// process and read from a signal descriptor, so no handler a library installs (the
// embedded database engine installs its own for SIGINT and SIGTERM) ever sees them.

#include <QObject>
#include <functional>
#include <signal.h>

class TerminationSignals final {
public:
    // Blocks the signals; create it before any thread exists, since threads keep the
    // signal mask of the thread that started them. Throws std::system_error when the
    // descriptor cannot be made.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Calls onSignal with each signal's number in context's thread, as an event of its
    // loop, for as long as context lives.
    void watch(QObject* context, std::function<void(int)> onSignal);

private:
    int fFd = -1;
};
