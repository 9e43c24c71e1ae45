#pragma once

// A stop asked of work that runs on another thread. Whoever asks it (a termination signal,
// the window's end) calls request() on its own thread. The work looks at requested() at its
// safe points, and what it is blocked in meanwhile (an engine statement, a service, a copy)
// it registers as a Hook, whose cancel is called at once on the asking thread, or at once
// on the registering thread when the stop was asked before.

#include <atomic>
#include <functional>
#include <list>
#include <mutex>

class StopRequest final {
public:
    StopRequest() = default;
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Marks the stop and calls the cancel of every hook alive; safe from any thread. Asked
    // again, it calls them again: a cancel that came a moment before the work could take it
    // is made once more, so every cancel must bear being called twice.
    void request();
    bool requested() const { return fRequested; }
    // A new piece of work: no stop asked yet.
    void reset() { fRequested = false; }

    // While it lives, cancel is called once when the stop is asked. Its destructor waits for
    // a cancel that is being called, so what cancel touches may go right after it. A hook on
    // no request (nullptr) does nothing.
    class Hook final {
    public:
        Hook(StopRequest* request, std::function<void()> cancel);
        ~Hook();
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        StopRequest* fRequest;
        std::list<std::function<void()>>::iterator fEntry;
    };

private:
    std::atomic<bool> fRequested{false};
    std::mutex fMutex;
    std::list<std::function<void()>> fCancels;
};
