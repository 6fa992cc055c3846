#include "tests/support/AudioThreadCounters.h"

#include "platform/AudioThread.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

// Every hook lives in this one object file, next to audioThreadCounts(), so
// that a program reading the counts from the static library gets them all.

namespace {

constinit std::atomic<std::uint64_t> allocationCount{0};
constinit std::atomic<std::uint64_t> lockCount{0};

// The hooks run inside the allocator and the lock functions themselves, so
// they may neither allocate nor lock: a thread-local read and a relaxed add.
void countAllocation() noexcept
{
    if (hal::isAudioThread())
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}

void countLock() noexcept
{
    if (hal::isAudioThread())
        lockCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// Lookups of the definitions that the program's own hide: a sanitizer's
// interceptor where it has one (so that it still sees every call), glibc's
// otherwise. dlsym(RTLD_NEXT) finds it.

namespace {

// Set on a thread while it runs dlsym, which may lock and allocate itself:
// such calls must not start another lookup.
constinit thread_local bool lookingUp = false;

void writeError(const char* text) noexcept
{
    auto written = ::write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(written);
}

template <typename Function> class NextDefinition {
public:
    // glibcAlias serves calls made from within dlsym; null where glibc has
    // none, for functions that dlsym never calls.
    constexpr NextDefinition(const char* symbol, Function glibcAlias) noexcept : name(symbol), insideLookup(glibcAlias)
    {
    }

    // Resolves on first use too: other libraries' constructors lock before
    // ours run, and must reach the sanitizer's interceptor as well.
    Function get() noexcept
    {
        if (Function found = next.load(std::memory_order_acquire))
            return found;
        if (lookingUp) {
            if (insideLookup)
                return insideLookup;
        } else {
            lookingUp = true;
            auto found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
            lookingUp = false;
            if (found) {
                next.store(found, std::memory_order_release);
                return found;
            }
        }
        // No heap, no lock: either may be what is broken.
        writeError("AudioThreadCounters: cannot reach the real ");
        writeError(name);
        writeError("\n");
        std::abort();
    }

private:
    const char* name;
    Function insideLookup;
    std::atomic<Function> next{nullptr};
};

} // namespace

// Allocations.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizer owns malloc; defining it here would replace its allocator.
// Its runtime calls installed hooks for user allocations instead. GCC ships
// no <sanitizer/allocator_interface.h>, hence the declaration.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));

namespace {

void onSanitizerMalloc(const volatile void*, std::size_t) noexcept
{
    countAllocation();
}

// Frees are not counted, but the runtime installs no malloc hook without one.
void onSanitizerFree(const volatile void*) noexcept
{
}

} // namespace

#if defined(__SANITIZE_THREAD__)

// ThreadSanitizer runs the hooks only for malloc, calloc, realloc and
// operator new, not for the aligned C forms: these wrap its interceptors.
namespace {

using AlignedAllocation = void* (*)(std::size_t, std::size_t) noexcept;
using PosixMemalign = int (*)(void**, std::size_t, std::size_t) noexcept;
using PageAllocation = void* (*)(std::size_t) noexcept;

constinit NextDefinition<AlignedAllocation> nextMemalign{"memalign", nullptr};
constinit NextDefinition<AlignedAllocation> nextAlignedAlloc{"aligned_alloc", nullptr};
constinit NextDefinition<PosixMemalign> nextPosixMemalign{"posix_memalign", nullptr};
constinit NextDefinition<PageAllocation> nextValloc{"valloc", nullptr};
constinit NextDefinition<PageAllocation> nextPvalloc{"pvalloc", nullptr};

} // namespace

extern "C" {
void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return nextMemalign.get()(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return nextAlignedAlloc.get()(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return nextPosixMemalign.get()(result, alignment, size);
}

void* valloc(std::size_t size) noexcept
{
    countAllocation();
    return nextValloc.get()(size);
}

void* pvalloc(std::size_t size) noexcept
{
    countAllocation();
    return nextPvalloc.get()(size);
}
} // extern "C"

#endif

#else

// Defined in the program, these take precedence over glibc's for every caller,
// glibc and libstdc++'s operator new included, and hand the work to glibc's
// own allocator under its internal names.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* pointer, std::size_t size) noexcept;
void __libc_free(void* pointer) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void* __libc_valloc(std::size_t size) noexcept;
void* __libc_pvalloc(std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept
{
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

// memalign accepts any alignment; the standard forms reject what they must.
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* memory = __libc_memalign(alignment, size);
    if (!memory)
        return ENOMEM;
    *result = memory;
    return 0;
}

void* valloc(std::size_t size) noexcept
{
    countAllocation();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept
{
    countAllocation();
    return __libc_pvalloc(size);
}
} // extern "C"

#endif

// Locks: defined in the program, these hide glibc's and the sanitizers'
// definitions, and forward to them.

// glibc's aliases of its own lock functions, reachable without dlsym. Only
// old symbol versions carry them, hence the explicit binding.
extern "C" {
int glibcMutexLock(pthread_mutex_t*) noexcept;
int glibcMutexTrylock(pthread_mutex_t*) noexcept;
int glibcRwlockRdlock(pthread_rwlock_t*) noexcept;
int glibcRwlockWrlock(pthread_rwlock_t*) noexcept;
int glibcRwlockTryrdlock(pthread_rwlock_t*) noexcept;
int glibcRwlockTrywrlock(pthread_rwlock_t*) noexcept;
}
__asm__(".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver glibcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver glibcRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver glibcRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");
__asm__(".symver glibcRwlockTryrdlock, __pthread_rwlock_tryrdlock@GLIBC_2.2.5");
__asm__(".symver glibcRwlockTrywrlock, __pthread_rwlock_trywrlock@GLIBC_2.2.5");

namespace {

// Spelled out rather than taken with decltype, which would drop glibc's
// attributes with a warning.
using MutexLock = int (*)(pthread_mutex_t*) noexcept;
using MutexTimedLock = int (*)(pthread_mutex_t*, const timespec*) noexcept;
using MutexClockLock = int (*)(pthread_mutex_t*, clockid_t, const timespec*) noexcept;
using RwLock = int (*)(pthread_rwlock_t*) noexcept;
using RwTimedLock = int (*)(pthread_rwlock_t*, const timespec*) noexcept;
using RwClockLock = int (*)(pthread_rwlock_t*, clockid_t, const timespec*) noexcept;
using SpinLock = int (*)(pthread_spinlock_t*) noexcept;

constinit NextDefinition<MutexLock> nextMutexLock{"pthread_mutex_lock", glibcMutexLock};
constinit NextDefinition<MutexLock> nextMutexTrylock{"pthread_mutex_trylock", glibcMutexTrylock};
constinit NextDefinition<MutexTimedLock> nextMutexTimedlock{"pthread_mutex_timedlock", nullptr};
constinit NextDefinition<MutexClockLock> nextMutexClocklock{"pthread_mutex_clocklock", nullptr};
constinit NextDefinition<RwLock> nextRwlockRdlock{"pthread_rwlock_rdlock", glibcRwlockRdlock};
constinit NextDefinition<RwLock> nextRwlockWrlock{"pthread_rwlock_wrlock", glibcRwlockWrlock};
constinit NextDefinition<RwLock> nextRwlockTryrdlock{"pthread_rwlock_tryrdlock", glibcRwlockTryrdlock};
constinit NextDefinition<RwLock> nextRwlockTrywrlock{"pthread_rwlock_trywrlock", glibcRwlockTrywrlock};
constinit NextDefinition<RwTimedLock> nextRwlockTimedrdlock{"pthread_rwlock_timedrdlock", nullptr};
constinit NextDefinition<RwTimedLock> nextRwlockTimedwrlock{"pthread_rwlock_timedwrlock", nullptr};
constinit NextDefinition<RwClockLock> nextRwlockClockrdlock{"pthread_rwlock_clockrdlock", nullptr};
constinit NextDefinition<RwClockLock> nextRwlockClockwrlock{"pthread_rwlock_clockwrlock", nullptr};
constinit NextDefinition<SpinLock> nextSpinLock{"pthread_spin_lock", nullptr};
constinit NextDefinition<SpinLock> nextSpinTrylock{"pthread_spin_trylock", nullptr};

// Counts every attempt, failed tries included: a try still touches the lock.
template <auto& next, typename... Arguments> int lockThrough(Arguments... arguments) noexcept
{
    countLock();
    return next.get()(arguments...);
}

// At start-up, so that an audio thread's first lock or allocation does not run
// dlsym, which locks internally.
[[gnu::constructor]] void installHooks() noexcept
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);
#endif
#if defined(__SANITIZE_THREAD__)
    nextMemalign.get();
    nextAlignedAlloc.get();
    nextPosixMemalign.get();
    nextValloc.get();
    nextPvalloc.get();
#endif
    nextMutexLock.get();
    nextMutexTrylock.get();
    nextMutexTimedlock.get();
    nextMutexClocklock.get();
    nextRwlockRdlock.get();
    nextRwlockWrlock.get();
    nextRwlockTryrdlock.get();
    nextRwlockTrywrlock.get();
    nextRwlockTimedrdlock.get();
    nextRwlockTimedwrlock.get();
    nextRwlockClockrdlock.get();
    nextRwlockClockwrlock.get();
    nextSpinLock.get();
    nextSpinTrylock.get();
}

} // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    return lockThrough<nextMutexLock>(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
{
    return lockThrough<nextMutexTrylock>(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline) noexcept
{
    return lockThrough<nextMutexTimedlock>(mutex, deadline);
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) noexcept
{
    return lockThrough<nextMutexClocklock>(mutex, clock, deadline);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
{
    return lockThrough<nextRwlockRdlock>(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
{
    return lockThrough<nextRwlockWrlock>(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) noexcept
{
    return lockThrough<nextRwlockTryrdlock>(lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) noexcept
{
    return lockThrough<nextRwlockTrywrlock>(lock);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock, const timespec* deadline) noexcept
{
    return lockThrough<nextRwlockTimedrdlock>(lock, deadline);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock, const timespec* deadline) noexcept
{
    return lockThrough<nextRwlockTimedwrlock>(lock, deadline);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) noexcept
{
    return lockThrough<nextRwlockClockrdlock>(lock, clock, deadline);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) noexcept
{
    return lockThrough<nextRwlockClockwrlock>(lock, clock, deadline);
}

int pthread_spin_lock(pthread_spinlock_t* lock) noexcept
{
    return lockThrough<nextSpinLock>(lock);
}

int pthread_spin_trylock(pthread_spinlock_t* lock) noexcept
{
    return lockThrough<nextSpinTrylock>(lock);
}
} // extern "C"

namespace ovelith::test {

AudioThreadCounts audioThreadCounts()
{
    return {allocationCount.load(std::memory_order_relaxed), lockCount.load(std::memory_order_relaxed)};
}

AudioThreadCounter::AudioThreadCounter() : start(audioThreadCounts())
{
}

AudioThreadCounts AudioThreadCounter::counts() const
{
    AudioThreadCounts now = audioThreadCounts();
    return {now.allocations - start.allocations, now.locks - start.locks};
}

// The program's lock functions hide the others in every build; under a
// sanitizer they forward to its interceptors, which thus still see each lock.
bool lockCountingAvailable()
{
    return true;
}

} // namespace ovelith::test
