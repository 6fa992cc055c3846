/*
 * Verifies the counter that other tests rely on to show that audio code neither allocates, locks
 * nor makes system calls. A table pairs small operations with the counts they must cause, and one
 * test runs each row on a thread inside an AudioThreadScope, on a plain thread and on the test's
 * own thread; only the first may count. Two more tests cover nested scopes and unmarked threads
 * working at the same time.
 */
#include "tests/support/AudioThreadCounters.h"

#include "platform/AudioThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <ostream>
#include <pthread.h>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ovelith::test::AudioThreadCounter;
using ovelith::test::AudioThreadCounts;

// Lets an allocation escape, so that the optimiser cannot remove it.
void keep(const void* pointer)
{
    // The empty assembly takes the pointer as input and claims to touch memory, so the compiler
    // must assume the block is used and cannot drop the allocation.
    asm volatile("" : : "r"(pointer) : "memory");
}

// Tuples bring the comparison and the readable failure output that gtest needs. The order is
// allocations, locks, system calls, as in the table rows.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> asTuple(AudioThreadCounts counts)
{
    return {counts.allocations, counts.locks, counts.systemCalls};
}

// Opened before any scope and unbuffered, so that writing to it is the only
// call counted (a buffered stream allocates its buffer on the first write).
FILE* openDevNull()
{
    FILE* file = std::fopen("/dev/null", "w");
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}
// Set up during static initialisation and left open until the process ends, since the rows use it
// from several threads in turn.
FILE* const devNull = openDevNull();

// An alignment beyond what ordinary `new` guarantees makes the compiler choose the separate
// operator new that takes an alignment, which needs its own hook.
struct alignas(64) OverAligned {
    char bytes[64];
};

struct Operation {
    const char* name;
    // A plain function pointer, so the rows must be lambdas without captures. They can still use
    // `devNull` because it is a global.
    void (*run)();
    // Expected inside a scope; elsewhere the same operation must count nothing. A row that leaves
    // out the last number expects zero system calls.
    AudioThreadCounts onAudioThread;
};

// One row per way into the allocator or a lock, so that every hook is exercised.
const Operation operations[] = {
    {"new",
        [] {
            auto* value = new int(1);
            keep(value);
            // Releasing memory is not counted: the row expects one allocation for the new and
            // delete together.
            delete value;
        },
        {1, 0}},
    {"over-aligned new",
        [] {
            auto* value = new OverAligned;
            keep(value);
            delete value;
        },
        {1, 0}},
    {"vector growth",
        [] {
            std::vector<int> values(16);
            // The vector starts full at 16 elements, so one more forces a second allocation.
            values.push_back(1);
            keep(values.data());
        },
        {2, 0}},
    {"string beyond the small buffer",
        [] {
            // 64 characters do not fit the buffer inside the string object, so the text goes to
            // the heap.
            std::string text(64, 'x');
            keep(text.data());
        },
        {1, 0}},
    {"malloc",
        [] {
            void* memory = std::malloc(64);
            keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"calloc",
        [] {
            void* memory = std::calloc(4, 16);
            keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"malloc, then realloc",
        [] {
            void* memory = std::malloc(16);
            keep(memory);
            // Counts as an allocation of its own, which together with the malloc makes two.
            memory = std::realloc(memory, 4096);
            keep(memory);
            std::free(memory);
        },
        {2, 0}},
    {"aligned_alloc",
        [] {
            void* memory = std::aligned_alloc(64, 64);
            keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"posix_memalign",
        [] {
            void* memory = nullptr;
            if (posix_memalign(&memory, 64, 64) == 0)
                keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"memalign",
        [] {
            void* memory = memalign(64, 64);
            keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"valloc",
        [] {
            void* memory = valloc(64);
            keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"pvalloc",
        [] {
            void* memory = pvalloc(64);
            keep(memory);
            std::free(memory);
        },
        {1, 0}},
    {"mutex",
        [] {
            std::mutex mutex;
            // Taking the lock counts once and releasing it adds nothing, here as in the other lock
            // rows.
            std::lock_guard lock(mutex);
        },
        {0, 1}},
    {"mutex, try",
        [] {
            std::mutex mutex;
            if (mutex.try_lock())
                mutex.unlock();
        },
        {0, 1}},
    {"timed mutex, system deadline",
        [] {
            std::timed_mutex mutex;
            // The mutex is free, so this returns at once and the second is never waited for. The
            // deadline is there to reach the timed lock function.
            if (mutex.try_lock_until(std::chrono::system_clock::now() + 1s))
                mutex.unlock();
        },
        {0, 1}},
    {"shared mutex, shared",
        [] {
            std::shared_mutex mutex;
            std::shared_lock lock(mutex);
        },
        {0, 1}},
    {"shared mutex, exclusive",
        [] {
            std::shared_mutex mutex;
            std::unique_lock lock(mutex);
        },
        {0, 1}},
    {"shared mutex, shared try",
        [] {
            std::shared_mutex mutex;
            std::shared_lock lock(mutex, std::try_to_lock);
        },
        {0, 1}},
    {"shared mutex, exclusive try",
        [] {
            std::shared_mutex mutex;
            std::unique_lock lock(mutex, std::try_to_lock);
        },
        {0, 1}},
    {"shared timed mutex, shared, system deadline",
        [] {
            std::shared_timed_mutex mutex;
            std::shared_lock lock(mutex, std::chrono::system_clock::now() + 1s);
        },
        {0, 1}},
    {"shared timed mutex, exclusive, system deadline",
        [] {
            std::shared_timed_mutex mutex;
            std::unique_lock lock(mutex, std::chrono::system_clock::now() + 1s);
        },
        {0, 1}},
// Steady deadlines reach the clock-selecting lock functions, which this
// toolchain's ThreadSanitizer does not intercept: it then takes the unlocks
// for misuse.
#ifndef __SANITIZE_THREAD__
    {"timed mutex, steady deadline",
        [] {
            std::timed_mutex mutex;
            if (mutex.try_lock_for(1s))
                mutex.unlock();
        },
        {0, 1}},
    {"shared timed mutex, shared, steady deadline",
        [] {
            std::shared_timed_mutex mutex;
            std::shared_lock lock(mutex, 1s);
        },
        {0, 1}},
    {"shared timed mutex, exclusive, steady deadline",
        [] {
            std::shared_timed_mutex mutex;
            std::unique_lock lock(mutex, 1s);
        },
        {0, 1}},
#endif
    {"spin lock",
        [] {
            pthread_spinlock_t lock;
            pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
            // A spin lock never enters the kernel to wait, but it still counts as a lock.
            pthread_spin_lock(&lock);
            pthread_spin_unlock(&lock);
            pthread_spin_destroy(&lock);
        },
        {0, 1}},
    {"spin lock, try",
        [] {
            pthread_spinlock_t lock;
            pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
            if (pthread_spin_trylock(&lock) == 0)
                pthread_spin_unlock(&lock);
            pthread_spin_destroy(&lock);
        },
        {0, 1}},
    {"write", [] { static_cast<void>(::write(fileno(devNull), "x", 1)); }, {0, 0, 1}},
    {"fwrite", [] { std::fwrite("x", 1, 1, devNull); }, {0, 0, 1}},
    {"fputs", [] { std::fputs("x", devNull); }, {0, 0, 1}},
    {"fprintf", [] { std::fprintf(devNull, "%d", 1); }, {0, 0, 1}},
    {"printf of nothing",
        [] {
            const char* volatile format = ""; // not a constant: the compiler would drop the call
            // Prints nothing and still counts as one: the call itself is counted, not the bytes
            // that reach the kernel.
            std::printf(format);
        },
        {0, 0, 1}},
    {"fflush", [] { std::fflush(devNull); }, {0, 0, 1}},
    // What std::cerr is: a stream writing through a C stream.
    {"ostream on a C stream",
        [] {
            __gnu_cxx::stdio_sync_filebuf<char> buffer(devNull);
            std::ostream stream(&buffer);
            // The text goes on to the C stream as one write and the flush as a second call, hence
            // two.
            stream << "text" << std::flush;
        },
        {0, 0, 2}},
    {"sleep_for", [] { std::this_thread::sleep_for(1us); }, {0, 0, 1}},
    {"clock_nanosleep",
        [] {
            const timespec duration{0, 1000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &duration, nullptr);
        },
        {0, 0, 1}},
    {"usleep", [] { usleep(1); }, {0, 0, 1}},
    {"open",
        [] {
            const int descriptor = ::open("/dev/null", O_RDONLY);
            // Closing is not counted; the row expects one call for the pair.
            if (descriptor >= 0)
                ::close(descriptor);
        },
        {0, 0, 1}},
    {"fopen",
        [] {
            if (FILE* file = std::fopen("/dev/null", "r"))
                std::fclose(file);
        },
        {1, 0, 1}}, // and the stream's own memory
    // The large-file names, which libraries and the C++ file streams call.
    {"open64",
        [] {
            const int descriptor = ::open64("/dev/null", O_RDONLY);
            if (descriptor >= 0)
                ::close(descriptor);
        },
        {0, 0, 1}},
    {"fopen64",
        [] {
            if (FILE* file = ::fopen64("/dev/null", "r"))
                std::fclose(file);
        },
        {1, 0, 1}},
    {"arithmetic",
        [] {
            unsigned sum = 0;
            for (unsigned i = 0; i < 1000; ++i)
                sum += i * i;
            keep(&sum);
        },
        {0, 0}},
};

TEST(AudioThreadCounterTest, CountsEachOperationOnlyOnAnAudioThread)
{
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);

        AudioThreadCounter onAudioThread;
        // Creating the thread allocates too, but on the test thread and outside the scope, so it
        // does not show. Joining before the counts are read makes sure the operation has finished.
        std::thread([&] {
            hal::AudioThreadScope scope;
            operation.run();
        }).join();
        EXPECT_EQ(asTuple(onAudioThread.counts()), asTuple(operation.onAudioThread));

        // The counter above is still alive and may hold counts, so expecting zero here also shows
        // that a new counter starts afresh.
        AudioThreadCounter onPlainThread;
        std::thread(operation.run).join();
        EXPECT_EQ(asTuple(onPlainThread.counts()), asTuple({}));

        // Run directly on the test thread, which shows that a scope opened on another thread
        // earlier did not mark this one.
        AudioThreadCounter onTestThread;
        operation.run();
        EXPECT_EQ(asTuple(onTestThread.counts()), asTuple({}));
    }
}

TEST(AudioThreadCounterTest, KeepsCountingUntilTheOutermostScopeCloses)
{
    auto allocate = [] {
        auto* value = new int(1);
        keep(value);
        delete value;
    };
    AudioThreadCounter counter;
    std::thread([&] {
        {
            hal::AudioThreadScope outer;
            {
                hal::AudioThreadScope inner;
                // Counts as the first. The allocation after the inner scope closes is the second,
                // and the one after the outer scope closes is left out, which gives 2.
                allocate();
            }
            allocate();
        }
        allocate();
    }).join();
    EXPECT_EQ(counter.counts().allocations, 2u);
}

// Threads outside a scope that allocate and contend for the same mutex while
// the audio thread runs must not leak into its counts.
TEST(AudioThreadCounterTest, IgnoresThreadsRunningAlongside)
{
    // Being constant, it can stand inside braces below where the counts are unsigned; an ordinary
    // int would be rejected there as a narrowing conversion.
    constexpr int rounds = 2000;
    constexpr int threadCount = 3;
    std::mutex shared;
    std::atomic<int> started{0};
    auto churn = [&] {
        for (int round = 0; round < rounds; ++round) {
            auto* value = new int(round);
            keep(value);
            delete value;
            std::lock_guard lock(shared);
        }
    };
    auto startTogether = [&] {
        started.fetch_add(1);
        // Holds each thread until all three have arrived, so that their loops overlap. Otherwise
        // the first could finish before the last had started, and nothing would run alongside.
        while (started.load() < threadCount)
            std::this_thread::yield();
    };

    AudioThreadCounter counter;
    std::thread audio([&] {
        startTogether();
        // Opened after the wait, so that yielding in the start loop lies outside the counted
        // stretch.
        hal::AudioThreadScope scope;
        churn();
    });
    std::thread first([&] {
        startTogether();
        churn();
    });
    std::thread second([&] {
        startTogether();
        churn();
    });
    audio.join();
    first.join();
    second.join();
    // Exactly the audio thread's own 2000 allocations and 2000 locks; with the other two threads
    // it would be 6000 of each. System calls stay at zero even though the mutex is contended, so
    // waiting inside a lock is not counted as one.
    EXPECT_EQ(asTuple(counter.counts()), asTuple({rounds, rounds, 0}));
}

} // namespace
