#include "common/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantor::common {
namespace {

// Threads started once and kept for the life of the process: starting and ending threads for
// every job costs more than many a job (each start and end changes the process's memory map, which
// every processor running one of its threads must then be told about).
class Pool {
 public:
  // Runs `work(t)` for t in [1, helpers] on the pool's threads (as many of them as can be had)
  // while the caller runs work(0); returns when all are done.
  void Run(unsigned helpers, const std::function<void(unsigned)>& work) {
    std::unique_lock<std::mutex> held(lock_);
    // One job at a time: a job started from inside another runs on its caller alone.
    if (busy_) {
      held.unlock();
      work(0);
      return;
    }
    busy_ = true;
    while (threads_ < helpers) {
      try {
        std::thread([this, id = threads_ + 1, seen = generation_.load()] {
          serve(id, seen);
        }).detach();
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones there are share the job
      }
      ++threads_;
    }
    job_ = &work;
    taking_ = std::min(helpers, threads_);
    running_ = taking_;
    generation_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
    held.unlock();
    work(0);
    held.lock();
    done_.wait(held, [&] { return running_ == 0; });
    job_ = nullptr;
    busy_ = false;
  }

 private:
  // `seen`: the last job that was handed out before the thread was started.
  void serve(unsigned id, std::uint64_t seen) {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      // Jobs come in quick succession (a listing is read, measured, sorted and written): for a
      // moment a thread looks out for the next one awake.
      held.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
      AwaitAwake([&] {
        return generation_.load(std::memory_order_acquire) != seen ||
               std::chrono::steady_clock::now() >= until;
      });
      held.lock();
      wake_.wait(held, [&] { return generation_.load(std::memory_order_relaxed) != seen; });
      seen = generation_.load(std::memory_order_relaxed);
      if (id > taking_) continue;  // this job needs fewer threads
      const std::function<void(unsigned)>* job = job_;
      held.unlock();
      (*job)(id);
      held.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};  // written under the lock
  unsigned threads_ = 0;
  unsigned taking_ = 0;
  unsigned running_ = 0;
  bool busy_ = false;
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

void PopulateInParallel(void* at, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20;
  if (bytes < 2 * kStep) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(at) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(kPage - 1);
  if (end <= start) return;
#if defined(MADV_HUGEPAGE)
  // The whole range is to be used: it may as well come in huge pages (where the system grants
  // them on request), which cost a fault and an address-translation entry per 2 MiB.
  const std::uintptr_t first = (start + kStep - 1) & ~(kStep - 1);
  const std::uintptr_t last = end & ~(kStep - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  const std::size_t steps = (end - start + kStep - 1) / kStep;
  ParallelSteps(steps, WorkerThreads(steps), [&](unsigned, std::size_t step) {
    const std::uintptr_t from = start + step * kStep;
    ::madvise(reinterpret_cast<void*>(from), std::min(kStep, end - from), MADV_POPULATE_WRITE);
  });
#else
  (void)at;
  (void)bytes;
#endif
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
