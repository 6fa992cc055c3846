#pragma once
// The operating system's permission to capture audio.
//
// Threads: main thread (checked in debug builds, see ThreadChecks.h).

#include <functional>

namespace hal {

// Asks the installed backend; `answer` is called once, later, on the main
// thread. Without a backend the answer is false.
void requestCaptureAccess(std::function<void(bool granted)> answer);

} // namespace hal
