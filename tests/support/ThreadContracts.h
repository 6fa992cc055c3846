#pragma once
// Death tests of the thread contracts that debug and sanitizer builds check
// (platform/ThreadChecks.h): where a call is made, and a table of broken
// contracts, each of which must stop the program with its message.
//
// Threads: the test's.

#include "platform/AudioThread.h"
#include "platform/MainExecutor.h"
#include "platform/QueueExecutor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ovelith::test {

inline void onAnotherThread(const std::function<void()>& call)
{
    std::thread(call).join();
}

inline void onAnAudioThread(const std::function<void()>& call)
{
    const hal::AudioThreadScope audioThread;
    call();
}

struct BrokenContract {
    const char* call; // what the row does, for the trace
    std::function<void()> run;
    const char* message; // what the program stops with
};

// Each row's run stops the program with its message. Skip the test first
// where the checks are off (hal::threadChecksEnabled).
inline void expectEachStopsTheProgram(const std::vector<BrokenContract>& rows)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const BrokenContract& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_DEATH(row.run(), row.message);
    }
}

// The test thread as the main thread, with a queue as its executor.
class MainThreadTest : public ::testing::Test {
protected:
    MainThreadTest() { hal::installMainExecutor(mainQueue); }
    ~MainThreadTest() override { hal::installMainExecutor(nullptr); }

    const std::shared_ptr<hal::QueueExecutor> mainQueue = std::make_shared<hal::QueueExecutor>();
};

} // namespace ovelith::test
