// The main-thread executor and the deletion handoff of shared objects.

#include "platform/MainExecutor.h"
#include "platform/QueueExecutor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace hal;

class MainExecutorTest : public ::testing::Test {
protected:
    // The member `queue` is initialised before this body runs. The thread that builds the fixture
    // is the one the tests expect to be the main thread.
    MainExecutorTest() { installMainExecutor(queue); }
    ~MainExecutorTest() override { installMainExecutor(nullptr); }

    std::shared_ptr<QueueExecutor> queue = std::make_shared<QueueExecutor>();
};

TEST_F(MainExecutorTest, RunsPostedTasksInOrderOnTheMainThread)
{
    std::vector<int> order;
    std::thread other([&] {
        EXPECT_FALSE(isMainThread());
        postToMain([&] { order.push_back(1); });
        postToMain([&] {
            EXPECT_TRUE(isMainThread());
            order.push_back(2);
            postToMain([&] { order.push_back(3); });
        });
    });
    other.join();
    EXPECT_TRUE(isMainThread());
    EXPECT_TRUE(order.empty());
    // Two tasks came from the other thread, and the third was posted by the second while the queue
    // was being drained.
    EXPECT_EQ(queue->runPending(), 3u) << "tasks posted by tasks run in the same drain";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainExecutorTest, RunUntilWaitsForTasksFromOtherThreads)
{
    bool done = false;
    // This empty task may arrive first. It must not end the wait, because `done` is still false
    // after it.
    std::thread other([] { postToMain([] {}); });
    std::thread finisher([&] { postToMain([&] { done = true; }); });
    // The posted task runs inside this call, on this thread, so `done` is written and read by one
    // thread and can be a plain bool.
    EXPECT_TRUE(queue->runUntil([&] { return done; }, std::chrono::seconds(30)));
    other.join();
    finisher.join();
    EXPECT_FALSE(queue->runUntil([] { return false; }, std::chrono::milliseconds(1)));
}

// Reports through a reference to a variable of the test, because the object itself is gone when
// the result is read. A default id means that no destructor has run.
struct Tracked {
    explicit Tracked(std::thread::id& where) : destroyedOn(where) {}
    ~Tracked() { destroyedOn = std::this_thread::get_id(); }
    std::thread::id& destroyedOn;
};

TEST_F(MainExecutorTest, SharedObjectsDieOnTheMainThread)
{
    std::thread::id destroyedOn;
    auto object = makeMainThreadShared<Tracked>(destroyedOn);
    // Moving the pointer into the lambda makes the other thread the sole owner, so its reset drops
    // the last reference there.
    std::thread other([moved = std::move(object)]() mutable { moved.reset(); });
    other.join();
    EXPECT_EQ(destroyedOn, std::thread::id()) << "handed to the main thread, not destroyed yet";
    queue->runPending();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());

    // Dropped on the main thread: destroyed at once.
    destroyedOn = {};
    makeMainThreadShared<Tracked>(destroyedOn).reset();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST(MainExecutorMissing, PostingFailsAndDeletionHappensInPlace)
{
    installMainExecutor(nullptr);
    EXPECT_FALSE(postToMain([] {}));
    // With no executor installed no thread counts as the main one, not even the thread running the
    // test.
    EXPECT_FALSE(isMainThread());
    std::thread::id destroyedOn;
    makeMainThreadShared<Tracked>(destroyedOn).reset();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

} // namespace
