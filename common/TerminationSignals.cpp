/*
 * Turns SIGTERM, SIGINT and SIGHUP into reads of a non-blocking signal descriptor. The constructor
 * blocks the three in the calling thread's mask and then opens the descriptor for them. watch puts
 * a socket notifier on that descriptor, owned by the context, and drains it in the context's event
 * loop.
 */
#include "common/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

TerminationSignals::TerminationSignals() {
    const sigset_t set = terminationSet();
    // pthread_sigmask reports failure through its return value, not errno, so that value is what
    // goes into the exception.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    fFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fFd < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
}

TerminationSignals::~TerminationSignals() {
    // The signals stay blocked: one that arrives while the program ends is not to kill it
    // half-way through its clean-up.
    ::close(fFd);
}

void TerminationSignals::watch(QObject* context, std::function<void(int)> onSignal) {
    auto* notifier = new QSocketNotifier(fFd, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [fd = fFd, onSignal = std::move(onSignal)] {
                         signalfd_siginfo info{};
                         // The descriptor is non-blocking, so the loop takes every queued signal
                         // and ends when a read returns anything but one whole record.
                         while (::read(fd, &info, sizeof info) == ssize_t(sizeof info))
                             onSignal(int(info.ssi_signo));
                     });
}
