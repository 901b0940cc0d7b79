#include "common/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantor::common {
namespace {

// Threads started once and kept for the life of the process: starting and ending threads for
// every job costs more than many a job (each start and end changes the process's memory map, which
// every processor running one of its threads must then be told about).
//
// Handing out a job takes no lock: the job is published with one word that holds its number and
// how many helpers take part, the helpers count themselves out, and the caller waits awake for
// the count to reach zero. Only a helper that found no job for a while sleeps, under the lock,
// and only then does a new job take the lock to wake it. (Locks taken by a dozen threads for
// every job made short jobs cost milliseconds.)
class Pool {
 public:
  // Runs `work(t)` for t in [1, helpers] on the pool's threads (as many of them as can be had)
  // while the caller runs work(0); returns when all are done.
  void Run(unsigned helpers, const std::function<void(unsigned)>& work) {
    // One job at a time: a job started from inside another, or beside it, runs on its caller.
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
      work(0);
      return;
    }
    // The job is handed out first, to the threads there are; threads still missing are started
    // after it and take it up as they come (starting a thread can take a millisecond here).
    const unsigned taking = std::min(helpers, kMostHelpers);
    job_.store(&work, std::memory_order_relaxed);
    running_.store(taking, std::memory_order_relaxed);
    const std::uint64_t number = (state_.load(std::memory_order_relaxed) >> kCountBits) + 1;
    state_.store((number << kCountBits) | taking, std::memory_order_seq_cst);
    unsigned missing = 0;
    {
      // A helper that is about to sleep either sees the new job under the lock, or is counted
      // among the sleepers by the time the lock is had here.
      const std::lock_guard<std::mutex> held(lock_);
      if (sleepers_ > 0) wake_.notify_all();
      while (threads_ < taking) {
        try {
          std::thread([this, id = threads_ + 1, seen = number - 1] { serve(id, seen); }).detach();
        } catch (const std::system_error&) {
          break;  // no more threads to be had: the ones there are share the job
        }
        ++threads_;
      }
      missing = taking - std::min(taking, threads_);
    }
    if (missing > 0) running_.fetch_sub(missing, std::memory_order_acq_rel);
    work(0);
    AwaitAwake([&] { return running_.load(std::memory_order_acquire) == 0; });
    busy_.store(false, std::memory_order_release);
  }

 private:
  static constexpr unsigned kCountBits = 8;
  static constexpr unsigned kMostHelpers = (1u << kCountBits) - 1;

  // `seen`: the number of the last job handed out before the thread was started.
  void serve(unsigned id, std::uint64_t seen) {
    for (;;) {
      std::uint64_t state = 0;
      const auto fresh = [&] {
        state = state_.load(std::memory_order_acquire);
        return (state >> kCountBits) != seen;
      };
      // Jobs come in quick succession (a listing is read, measured, sorted and written): for a
      // moment a thread looks out for the next one awake, and then sleeps.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
      AwaitAwake([&] { return fresh() || std::chrono::steady_clock::now() >= until; });
      if (!fresh()) {
        std::unique_lock<std::mutex> held(lock_);
        ++sleepers_;
        wake_.wait(held, fresh);
        --sleepers_;
      }
      seen = state >> kCountBits;
      if (id > (state & kMostHelpers)) continue;  // this job needs fewer threads
      // The job stays in place until every helper taking part has counted itself out.
      (*job_.load(std::memory_order_relaxed))(id);
      running_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<const std::function<void(unsigned)>*> job_{nullptr};
  std::atomic<std::uint64_t> state_{0};  // the job's number, then how many helpers take it
  std::atomic<unsigned> running_{0};     // helpers of the job not yet done
  std::atomic<bool> busy_{false};
  unsigned threads_ = 0;   // under the lock
  unsigned sleepers_ = 0;  // under the lock
};

// Never destroyed: its threads live until the process ends. A child process made by fork has none
// of them, and starts a pool of its own.
Pool* instance = nullptr;
std::once_flag made;

Pool& pool() {
  std::call_once(made, [] {
    instance = new Pool;
    pthread_atfork(nullptr, nullptr, [] { instance = new Pool; });
  });
  return *instance;
}

}  // namespace

unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

unsigned WorkerThreads(std::size_t steps) {
  constexpr unsigned kMost = 12;
  return static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>({Processors(), kMost, steps})));
}

namespace {

constexpr std::uintptr_t kPopulateStep = std::uintptr_t{2} << 20;

// The whole pages of [at, at + bytes) to populate, in steps of 2 MiB: none for a small range.
// The range is to be used whole, so it may as well come in huge pages.
struct PagesToPopulate {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::size_t steps() const { return (end - start + kPopulateStep - 1) / kPopulateStep; }
  void populate(std::size_t step) const {
#if defined(MADV_POPULATE_WRITE)
    const std::uintptr_t from = start + step * kPopulateStep;
    ::madvise(reinterpret_cast<void*>(from), std::min(kPopulateStep, end - from),
              MADV_POPULATE_WRITE);
#else
    (void)step;
#endif
  }
};

PagesToPopulate pagesToPopulate(void* at, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < 2 * kPopulateStep) return {};
  const auto start = (reinterpret_cast<std::uintptr_t>(at) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(kPage - 1);
  if (end <= start) return {};
  AskForHugePages(at, bytes);
  return {start, end};
#else
  (void)at;
  (void)bytes;
  return {};
#endif
}

}  // namespace

void AskForHugePages(void* at, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t first = (start + kPopulateStep - 1) & ~(kPopulateStep - 1);
  const std::uintptr_t last = (start + bytes) & ~(kPopulateStep - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)at;
  (void)bytes;
#endif
}

void PopulateInParallel(void* at, std::size_t bytes) {
  const PagesToPopulate pages = pagesToPopulate(at, bytes);
  if (pages.end == pages.start) return;
  const std::size_t steps = pages.steps();
  ParallelSteps(steps, WorkerThreads(steps),
                [&](unsigned, std::size_t step) { pages.populate(step); });
}

void PopulateInBackground(void* at, std::size_t bytes, unsigned threads) {
  const PagesToPopulate pages = pagesToPopulate(at, bytes);
  if (pages.end == pages.start) return;
  // The steps still to take, front first; shared by the threads, which may outlive this call.
  const auto next = std::make_shared<std::atomic<std::size_t>>(0);
  for (unsigned t = 0; t < threads; ++t) {
    try {
      std::thread([next, pages] {
        for (std::size_t step; (step = next->fetch_add(1)) < pages.steps();) pages.populate(step);
      }).detach();
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the pages come as they are written
    }
  }
}

void ParallelSteps(std::size_t steps, unsigned threads,
                   const std::function<void(unsigned thread, std::size_t step)>& run) {
  std::atomic<std::size_t> next{0};
  const std::function<void(unsigned)> work = [&](unsigned thread) {
    for (std::size_t step; (step = next.fetch_add(1, std::memory_order_relaxed)) < steps;) {
      run(thread, step);
    }
  };
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(threads, steps));
  if (wanted <= 1) {
    work(0);
    return;
  }
  pool().Run(wanted - 1, work);
}

}  // namespace vantor::common
