// The task group: it waits for every task it started, and a task that could
// not be started neither runs nor is waited for.
#include "agent/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tolvane {
namespace {

TEST(taskGroupTest, AFailedStartIsReportedAndNotWaitedFor) {
  std::atomic<int> ran{0};
  std::atomic<bool> refuse{false};
  auto group = std::make_unique<taskGroup>([&](std::string_view name, std::function<void()> body) {
    if (refuse) return false;
    return startDetachedThread(name, std::move(body));
  });
  EXPECT_TRUE(group->spawn("one", [&] { ++ran; }));
  refuse = true;
  EXPECT_FALSE(group->spawn("two", [&] { ++ran; }));
  auto done = std::make_shared<std::promise<void>>();
  auto waited = done->get_future();
  std::thread([g = group.get(), done] {
    g->waitAll();
    done->set_value();
  }).detach();
  if (waited.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    (void)group.release();  // still being waited on: leak it rather than hang here
    FAIL() << "waitAll still waits for a task that never started";
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tolvane
