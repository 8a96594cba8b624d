// SPDX-License-Identifier: Apache-2.0
#include "common/serial_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// Checks that queued tasks run one after another on a single worker thread, that sync waits its
// turn and hands exceptions back, and that the queue may be destroyed from inside a task.
// Variables the tasks write are declared before the queue, or read only after a wait, so the
// worker has finished with them.
TEST(SerialQueue, RunsTasksInOrderOnOneThread) {
    std::vector<int> seen;
    std::thread::id worker;
    {
        SerialQueue queue("Zelvo.test");
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                if (i == 0) {
                    worker = std::this_thread::get_id();
                }
                EXPECT_EQ(worker, std::this_thread::get_id());
                seen.push_back(i);
            });
        }
    }  // the destructor drains what was queued
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncWaitsAndPropagatesExceptions) {
    SerialQueue queue("Zelvo.test");
    std::atomic<bool> ran{false};
    // The delay keeps this task busy while sync is called, so ran is true only if sync waits for
    // earlier work.
    queue.async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ran = true;
    });
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline) {
    SerialQueue queue("Zelvo.test");
    int value = 0;
    // If the inner sync queued its task and waited, it would wait for the very task it runs in.
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

// The last owner letting go from one of the queue's own tasks: the thread finishes what is queued
// without touching the freed queue (ASan and TSan watch this one).
TEST(SerialQueue, DestroyedFromItsOwnTaskFinishesTheQueue) {
    auto queue = std::make_shared<SerialQueue>("Zelvo.test");
    std::promise<void> gate;
    std::promise<int> later;
    // Holds the worker until all three tasks are queued. Otherwise the reset could empty the
    // pointer before the last async call uses it.
    queue->async([&] { gate.get_future().wait(); });
    queue->async([&queue] { queue.reset(); });
    queue->async([&] { later.set_value(7); });
    gate.set_value();
    auto result = later.get_future();
    // The limit turns a lost task into a failure instead of an endless wait.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 7);
    EXPECT_EQ(queue, nullptr);
}

}  // namespace
}  // namespace zelvo
