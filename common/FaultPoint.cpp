/*
 * Runs the checks of a named point in a fixed order: a SIGKILL chosen by environment, then a hold
 * on files, then the installed hook. The hook lives in one static shared by all threads under
 * hookMutex; setFaultHook swaps it and faultPoint copies it before calling.
 */
#include "common/FaultPoint.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex hookMutex;
FaultHook& currentHook() {
    static FaultHook hook;
    return hook;
}

void holdAt(const char* folder, const char* name) {
    const std::string base = std::string(folder) + "/" + name;
    const std::string held = base + ".held";
    const std::string go = base + ".go";
    // The pid is written before the name appears, so a test that sees the file can read it.
    const std::string part = held + ".part";
    // When the file cannot be created, no .held appears, yet the wait below still runs.
    if (const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        fd >= 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
        ::close(fd);
        ::rename(part.c_str(), held.c_str());
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    struct stat st {};
    while (::stat(go.c_str(), &st) != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

void faultPoint(const char* name) {
    // Read once on the first call; later changes to the environment are ignored.
    static const char* const chosen = std::getenv("DOLVANE_FAULT_AT");
    if (chosen && std::strcmp(chosen, name) == 0)
        ::kill(::getpid(), SIGKILL);
    static const char* const holdName = std::getenv("DOLVANE_HOLD_AT");
    static const char* const holdFolder = std::getenv("DOLVANE_HOLD_DIR");
    if (holdName && holdFolder && std::strcmp(holdName, name) == 0)
        holdAt(holdFolder, name);
    FaultHook hook;
    {
        const std::lock_guard<std::mutex> guard(hookMutex);
        // Copied under the lock and called after it is released, so a hook may call setFaultHook
        // without deadlocking.
        hook = currentHook();
    }
    if (hook)
        hook(name);
}

FaultHook setFaultHook(FaultHook hook) {
    const std::lock_guard<std::mutex> guard(hookMutex);
    FaultHook previous = std::move(currentHook());
    currentHook() = std::move(hook);
    return previous;
}
