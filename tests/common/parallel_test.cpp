#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantor::common {
namespace {

TEST(ParallelSteps, EveryStepRunsOnceOnTheThreadsAskedFor) {
  // Job after job on the same threads, of every size, with fewer steps than threads too.
  for (const std::size_t steps : {0u, 1u, 3u, 64u, 1000u}) {
    for (int job = 0; job < 20; ++job) {
      std::vector<std::atomic<int>> runs(steps);
      std::mutex lock;
      std::set<unsigned> threadNumbers;
      std::set<std::thread::id> threadIds;
      ParallelSteps(steps, 4, [&](unsigned thread, std::size_t step) {
        runs[step].fetch_add(1);
        const std::lock_guard<std::mutex> held(lock);
        threadNumbers.insert(thread);
        threadIds.insert(std::this_thread::get_id());
      });
      for (std::size_t k = 0; k < steps; ++k) ASSERT_EQ(runs[k].load(), 1) << steps << " " << k;
      EXPECT_LE(threadNumbers.size(), 4u);
      EXPECT_EQ(threadNumbers.size(), threadIds.size());  // one number a thread
      for (const unsigned t : threadNumbers) EXPECT_LT(t, 4u);
    }
  }
}

TEST(ParallelSteps, AJobInsideAJobRunsOnItsCaller) {
  std::atomic<int> inner{0};
  ParallelSteps(8, 4, [&](unsigned, std::size_t) {
    const auto caller = std::this_thread::get_id();
    ParallelSteps(5, 4, [&](unsigned thread, std::size_t) {
      EXPECT_EQ(thread, 0u);
      EXPECT_EQ(std::this_thread::get_id(), caller);
      inner.fetch_add(1);
    });
  });
  EXPECT_EQ(inner.load(), 40);
}

TEST(ParallelSteps, StepsMayWaitForTheStepsBeforeThem) {
  // Steps are handed out in order, so a step that waits for all earlier ones to finish never
  // waits forever (the listing writes its stretches in order this way).
  std::mutex lock;
  std::condition_variable turn;
  std::size_t done = 0;
  std::vector<std::size_t> order;
  ParallelSteps(200, 8, [&](unsigned, std::size_t step) {
    std::unique_lock<std::mutex> held(lock);
    turn.wait(held, [&] { return done == step; });
    order.push_back(step);
    ++done;
    turn.notify_all();
  });
  ASSERT_EQ(order.size(), 200u);
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k);
}

TEST(ParallelSteps, ManyShortJobsOfEverySizeFromSeveralThreads) {
  // Jobs handed out in quick succession, wide and narrow, while other threads start jobs of their
  // own (which then run on their callers): every step of every job runs exactly once.
  const auto jobs = [](unsigned seed) {
    for (unsigned j = 0; j < 600; ++j) {
      const unsigned threads = 1 + (j * 7 + seed) % 12;
      const std::size_t steps = (j * 13 + seed) % 40;
      std::vector<std::atomic<int>> runs(steps);
      ParallelSteps(steps, threads, [&](unsigned, std::size_t step) { ++runs[step]; });
      for (std::size_t k = 0; k < steps; ++k) ASSERT_EQ(runs[k].load(), 1) << j << " " << k;
    }
  };
  std::vector<std::thread> others;
  for (unsigned t = 1; t <= 3; ++t) others.emplace_back(jobs, t);
  jobs(0);
  for (auto& other : others) other.join();
}

TEST(Populate, LeavesTheContentsAsTheyAre) {
  // Written before and after: populating a range, whole, in part or at odd edges, changes no
  // byte of it and none around it.
  std::vector<std::uint8_t> bytes(std::size_t{21} << 20);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 131 + 7);
  PopulateInParallel(bytes.data() + 3, bytes.size() - 5);
  PopulateInParallel(bytes.data() + (std::size_t{5} << 20) + 1, std::size_t{9} << 20);
  PopulateInParallel(bytes.data(), 100);
  PopulateInBackground(bytes.data() + 7, bytes.size() - 7, 3);  // may still run while checked
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    ASSERT_EQ(bytes[k], static_cast<std::uint8_t>(k * 131 + 7)) << k;
  }
}

TEST(WorkerThreads, IsBetweenOneAndTheSteps) {
  EXPECT_EQ(WorkerThreads(0), 1u);
  EXPECT_EQ(WorkerThreads(1), 1u);
  EXPECT_GE(WorkerThreads(100), 1u);
  EXPECT_LE(WorkerThreads(100), 12u);
  EXPECT_LE(WorkerThreads(3), 3u);
}

}  // namespace
}  // namespace vantor::common
