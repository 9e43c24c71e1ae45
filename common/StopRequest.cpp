/*
 * Both request and each Hook take the one mutex. A cancel therefore never runs while its hook is
 * being added or removed, and a hook's destructor waits until a request that is calling cancels
 * has finished.
 */
#include "common/StopRequest.h"

void StopRequest::request() {
    const std::lock_guard lock(fMutex);
    fRequested = true;
    for (const auto& cancel : fCancels)
        cancel();
}

StopRequest::Hook::Hook(StopRequest* request, std::function<void()> cancel) : fRequest(request) {
    if (!fRequest)
        return;
    const std::lock_guard lock(fRequest->fMutex);
    // Asked before the work began: it is cancelled before it blocks.
    if (fRequest->fRequested)
        cancel();
    fEntry = fRequest->fCancels.insert(fRequest->fCancels.end(), std::move(cancel));
}

StopRequest::Hook::~Hook() {
    if (!fRequest)
        return;
    const std::lock_guard lock(fRequest->fMutex);
    fRequest->fCancels.erase(fEntry);
}
