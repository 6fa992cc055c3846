#include "tests/support/AudioThreadCounters.h"

#include "platform/AudioThread.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

// Every hook lives in this one object file, next to audioThreadCounts(), so
// that a program reading the counts from the static library gets them all.
// Each counts before it forwards, and only on a thread inside a scope.

namespace {

constinit std::atomic<std::uint64_t> allocationCount{0};
constinit std::atomic<std::uint64_t> lockCount{0};
constinit std::atomic<std::uint64_t> systemCallCount{0};

// The hooks run inside the allocator and the lock functions themselves, so
// they may neither allocate nor lock: a thread-local read and a relaxed add.
// Real-time safe.
void countAllocation() noexcept
{
    if (hal::isAudioThread())
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}

// Real-time safe.
void countLock() noexcept
{
    if (hal::isAudioThread())
        lockCount.fetch_add(1, std::memory_order_relaxed);
}

// Real-time safe.
void countSystemCall() noexcept
{
    if (hal::isAudioThread())
        systemCallCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// Lookups of the definitions that the program's own hide: a sanitizer's
// interceptor where it has one (so that it still sees every call), glibc's
// otherwise. dlsym(RTLD_NEXT) finds it.

namespace {

// Set on a thread while it runs dlsym, which may lock and allocate itself:
// such calls must not start another lookup.
constinit thread_local bool lookingUp = false;

// Straight to the kernel: write itself is hooked below.
void writeError(const char* text) noexcept
{
    static_cast<void>(::syscall(SYS_write, STDERR_FILENO, text, std::strlen(text)));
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

// Calls that write, sleep or open: defined in the program, these hide the C
// library's (and under a sanitizer its interceptors, to which they forward).

// The fortified forms that libraries built with _FORTIFY_SOURCE call; the
// headers declare them only when this file is built that way too.
extern "C" {
int __printf_chk(int flag, const char* format, ...);
int __fprintf_chk(FILE* stream, int flag, const char* format, ...);
int __vprintf_chk(int flag, const char* format, va_list arguments);
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list arguments);
}

namespace {

using Write = ssize_t (*)(int, const void*, std::size_t);
using WriteVector = ssize_t (*)(int, const iovec*, int);
using WriteAt = ssize_t (*)(int, const void*, std::size_t, off_t);
using StreamWrite = std::size_t (*)(const void*, std::size_t, std::size_t, FILE*);
using StreamPutString = int (*)(const char*, FILE*);
using StreamPutCharacter = int (*)(int, FILE*);
using PutString = int (*)(const char*);
using PutCharacter = int (*)(int);
using StreamFlush = int (*)(FILE*);
using StreamPrint = int (*)(FILE*, const char*, va_list);
using DescriptorPrint = int (*)(int, const char*, va_list);
using CheckedStreamPrint = int (*)(FILE*, int, const char*, va_list);
using Nanosleep = int (*)(const timespec*, timespec*);
using ClockNanosleep = int (*)(clockid_t, int, const timespec*, timespec*);
using Usleep = int (*)(useconds_t);
using Sleep = unsigned (*)(unsigned);
using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using Create = int (*)(const char*, mode_t);
using StreamOpen = FILE* (*)(const char*, const char*);
using CheckedOpen = int (*)(const char*, int);
using CheckedOpenAt = int (*)(int, const char*, int);

constinit NextDefinition<Write> nextWrite{"write", nullptr};
constinit NextDefinition<WriteVector> nextWritev{"writev", nullptr};
constinit NextDefinition<WriteAt> nextPwrite{"pwrite", nullptr};
constinit NextDefinition<StreamWrite> nextFwrite{"fwrite", nullptr};
constinit NextDefinition<StreamPutString> nextFputs{"fputs", nullptr};
constinit NextDefinition<StreamPutCharacter> nextFputc{"fputc", nullptr};
constinit NextDefinition<StreamPutCharacter> nextPutc{"putc", nullptr};
constinit NextDefinition<PutString> nextPuts{"puts", nullptr};
constinit NextDefinition<PutCharacter> nextPutchar{"putchar", nullptr};
constinit NextDefinition<StreamFlush> nextFflush{"fflush", nullptr};
constinit NextDefinition<StreamPrint> nextVfprintf{"vfprintf", nullptr};
constinit NextDefinition<DescriptorPrint> nextVdprintf{"vdprintf", nullptr};
constinit NextDefinition<CheckedStreamPrint> nextVfprintfChk{"__vfprintf_chk", nullptr};
constinit NextDefinition<Nanosleep> nextNanosleep{"nanosleep", nullptr};
constinit NextDefinition<ClockNanosleep> nextClockNanosleep{"clock_nanosleep", nullptr};
constinit NextDefinition<Usleep> nextUsleep{"usleep", nullptr};
constinit NextDefinition<Sleep> nextSleep{"sleep", nullptr};
constinit NextDefinition<Open> nextOpen{"open", nullptr};
constinit NextDefinition<OpenAt> nextOpenat{"openat", nullptr};
constinit NextDefinition<Create> nextCreat{"creat", nullptr};
constinit NextDefinition<StreamOpen> nextFopen{"fopen", nullptr};
// The large-file and fortified names are distinct symbols: libraries (the
// C++ file streams, PipeWire, Qt) call these.
constinit NextDefinition<Open> nextOpen64{"open64", nullptr};
constinit NextDefinition<OpenAt> nextOpenat64{"openat64", nullptr};
constinit NextDefinition<StreamOpen> nextFopen64{"fopen64", nullptr};
constinit NextDefinition<CheckedOpen> nextOpenChk{"__open_2", nullptr};
constinit NextDefinition<CheckedOpen> nextOpen64Chk{"__open64_2", nullptr};
constinit NextDefinition<CheckedOpenAt> nextOpenatChk{"__openat_2", nullptr};
constinit NextDefinition<CheckedOpenAt> nextOpenat64Chk{"__openat64_2", nullptr};

template <auto& next, typename... Arguments> auto callThrough(Arguments... arguments)
{
    countSystemCall();
    return next.get()(arguments...);
}

// open's mode argument is there only when the flags create a file.
mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

[[gnu::constructor]] void installSystemCallHooks() noexcept
{
    nextWrite.get();
    nextWritev.get();
    nextPwrite.get();
    nextFwrite.get();
    nextFputs.get();
    nextFputc.get();
    nextPutc.get();
    nextPuts.get();
    nextPutchar.get();
    nextFflush.get();
    nextVfprintf.get();
    nextVdprintf.get();
    nextVfprintfChk.get();
    nextNanosleep.get();
    nextClockNanosleep.get();
    nextUsleep.get();
    nextSleep.get();
    nextOpen.get();
    nextOpenat.get();
    nextCreat.get();
    nextFopen.get();
    nextOpen64.get();
    nextOpenat64.get();
    nextFopen64.get();
    nextOpenChk.get();
    nextOpen64Chk.get();
    nextOpenatChk.get();
    nextOpenat64Chk.get();
}

} // namespace

extern "C" {
ssize_t write(int descriptor, const void* data, std::size_t size)
{
    return callThrough<nextWrite>(descriptor, data, size);
}

ssize_t writev(int descriptor, const iovec* vectors, int count)
{
    return callThrough<nextWritev>(descriptor, vectors, count);
}

ssize_t pwrite(int descriptor, const void* data, std::size_t size, off_t offset)
{
    return callThrough<nextPwrite>(descriptor, data, size, offset);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream)
{
    return callThrough<nextFwrite>(data, size, count, stream);
}

int fputs(const char* text, FILE* stream)
{
    return callThrough<nextFputs>(text, stream);
}

int fputc(int character, FILE* stream)
{
    return callThrough<nextFputc>(character, stream);
}

int putc(int character, FILE* stream)
{
    return callThrough<nextPutc>(character, stream);
}

int puts(const char* text)
{
    return callThrough<nextPuts>(text);
}

int putchar(int character)
{
    return callThrough<nextPutchar>(character);
}

int fflush(FILE* stream)
{
    return callThrough<nextFflush>(stream);
}

int vfprintf(FILE* stream, const char* format, va_list arguments)
{
    return callThrough<nextVfprintf>(stream, format, arguments);
}

int vprintf(const char* format, va_list arguments)
{
    return callThrough<nextVfprintf>(stdout, format, arguments);
}

int vdprintf(int descriptor, const char* format, va_list arguments)
{
    return callThrough<nextVdprintf>(descriptor, format, arguments);
}

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list arguments)
{
    return callThrough<nextVfprintfChk>(stream, flag, format, arguments);
}

int __vprintf_chk(int flag, const char* format, va_list arguments)
{
    return callThrough<nextVfprintfChk>(stdout, flag, format, arguments);
}

int fprintf(FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = callThrough<nextVfprintf>(stream, format, arguments);
    va_end(arguments);
    return result;
}

int printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = callThrough<nextVfprintf>(stdout, format, arguments);
    va_end(arguments);
    return result;
}

int dprintf(int descriptor, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = callThrough<nextVdprintf>(descriptor, format, arguments);
    va_end(arguments);
    return result;
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = callThrough<nextVfprintfChk>(stream, flag, format, arguments);
    va_end(arguments);
    return result;
}

int __printf_chk(int flag, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = callThrough<nextVfprintfChk>(stdout, flag, format, arguments);
    va_end(arguments);
    return result;
}

int nanosleep(const timespec* duration, timespec* remaining)
{
    return callThrough<nextNanosleep>(duration, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* time, timespec* remaining)
{
    return callThrough<nextClockNanosleep>(clock, flags, time, remaining);
}

int usleep(useconds_t microseconds)
{
    return callThrough<nextUsleep>(microseconds);
}

unsigned sleep(unsigned seconds)
{
    return callThrough<nextSleep>(seconds);
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return callThrough<nextOpen>(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return callThrough<nextOpenat>(directory, path, flags, mode);
}

int creat(const char* path, mode_t mode)
{
    return callThrough<nextCreat>(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    return callThrough<nextFopen>(path, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return callThrough<nextOpen64>(path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return callThrough<nextOpenat64>(directory, path, flags, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    return callThrough<nextFopen64>(path, mode);
}

int __open_2(const char* path, int flags)
{
    return callThrough<nextOpenChk>(path, flags);
}

int __open64_2(const char* path, int flags)
{
    return callThrough<nextOpen64Chk>(path, flags);
}

int __openat_2(int directory, const char* path, int flags)
{
    return callThrough<nextOpenatChk>(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags)
{
    return callThrough<nextOpenat64Chk>(directory, path, flags);
}

} // extern "C"

namespace ovelith::test {

AudioThreadCounts audioThreadCounts()
{
    return {allocationCount.load(std::memory_order_relaxed), lockCount.load(std::memory_order_relaxed),
        systemCallCount.load(std::memory_order_relaxed)};
}

AudioThreadCounter::AudioThreadCounter() : start(audioThreadCounts())
{
}

AudioThreadCounts AudioThreadCounter::counts() const
{
    AudioThreadCounts now = audioThreadCounts();
    return {now.allocations - start.allocations, now.locks - start.locks, now.systemCalls - start.systemCalls};
}

// The program's lock functions hide the others in every build; under a
// sanitizer they forward to its interceptors, which thus still see each lock.
bool lockCountingAvailable()
{
    return true;
}

} // namespace ovelith::test
