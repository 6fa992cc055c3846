#pragma once
// Counts heap allocations, lock acquisitions and calls that block or write
// made on audio threads (while a hal::AudioThreadScope is open on the calling
// thread), so that tests can prove the real-time paths allocate, lock, print,
// sleep and open nothing. Linking this library into a test program installs
// the counting hooks for the whole program: the program's own malloc family,
// pthread lock functions and the C library's writing, sleeping and opening
// functions, or under a sanitizer its allocator hooks and wrappers around
// its interceptors.
//
// Threads: the counters are updated from any thread; read them from the
// test's thread after the audio threads have stopped, or while they run.

#include <cstdint>

namespace ovelith::test {

struct AudioThreadCounts {
    std::uint64_t allocations = 0; // malloc, calloc, realloc, aligned forms, operator new
    std::uint64_t locks = 0; // mutex, read-write and spin lock calls: plain, try and timed
    // write and its vector and positioned forms; the stdio output functions
    // (fwrite, fputs, fputc, putc, puts, putchar, fflush, the printf family:
    // also what std::cout and std::cerr end in); nanosleep, clock_nanosleep,
    // usleep, sleep; open, openat, creat, fopen (also their large-file and
    // fortified names: open64, openat64, fopen64, __open_2 and the like). One
    // count per call made from the program or a library; the C library's
    // calls among its own are not seen.
    std::uint64_t systemCalls = 0;
};

// Totals since the program started.
AudioThreadCounts audioThreadCounts();

// Counts between construction and now.
class AudioThreadCounter {
public:
    AudioThreadCounter();
    AudioThreadCounts counts() const;

private:
    AudioThreadCounts start;
};

// Whether locks are counted in this build: true in the plain, ASan and TSan
// builds alike.
bool lockCountingAvailable();

} // namespace ovelith::test
