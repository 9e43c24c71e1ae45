#pragma once

// Named points of a run where a test can stop the process as hard as a power cut or a
// kill would, hold it while something else happens, or act inside it.
//
// - DOLVANE_FAULT_AT=name: the process kills itself there with SIGKILL (no clean-up of any
//   kind runs).
// - DOLVANE_HOLD_AT=name with DOLVANE_HOLD_DIR=folder: the process writes its pid to
//   folder/name.held and waits there until folder/name.go exists, then goes on. A test
//   that never releases it leaves it waiting for at most five minutes.
// - setFaultHook: a function called at every point, in the process itself (tests only).
//
// Without any of them a fault point does nothing.

#include <functional>

void faultPoint(const char* name);

using FaultHook = std::function<void(const char* name)>;
// Installs a hook for the points of this process; an empty one removes it. Returns the
// hook it replaced.
FaultHook setFaultHook(FaultHook hook);
