#pragma once
// Checks of the thread contracts that the headers state, for debug and
// sanitizer builds: a routine for the main thread only says
// expectMainThread(), one that must never run on an audio thread (it posts,
// allocates or locks) says expectNotAudioThread(). A broken contract prints
// the routine and aborts. Other builds compile the checks to nothing.
//
// Without an installed main executor no thread is the main thread yet
// (start-up, tools), so expectMainThread() holds anywhere.
//
// Threads: any. The checks themselves lock (the executor lookup), so they
// are not for real-time routines.

#include "platform/AudioThread.h"
#include "platform/MainExecutor.h"

#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || defined(OVELITH_THREAD_CHECKS)
#define OVELITH_THREAD_CHECKS_ON 1
#else
#define OVELITH_THREAD_CHECKS_ON 0
#endif

namespace hal {

inline constexpr bool threadChecksEnabled = OVELITH_THREAD_CHECKS_ON;

[[noreturn]] inline void threadContractBroken(const char* routine, const char* contract) noexcept
{
    std::fprintf(stderr, "%s: %s\n", routine, contract);
    std::abort();
}

inline void expectNotAudioThread([[maybe_unused]] const char* routine) noexcept
{
    if constexpr (threadChecksEnabled)
        if (isAudioThread())
            threadContractBroken(routine, "called on an audio thread");
}

inline void expectMainThread([[maybe_unused]] const char* routine) noexcept
{
    if constexpr (threadChecksEnabled) {
        expectNotAudioThread(routine);
        if (hasMainExecutor() && !isMainThread())
            threadContractBroken(routine, "called off the main thread");
    }
}

} // namespace hal
