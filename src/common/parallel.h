// Work spread over threads: how many to use, and a loop whose steps run on several at once.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace vantor::common {

// The processors that this process may run on (at least 1).
unsigned Processors();

// The threads worth using for a job of `steps` steps: one per processor that this process may run
// on, at most 12, at most `steps`, at least 1.
unsigned WorkerThreads(std::size_t steps);

// Runs run(thread, step) for every step in [0, steps) on up to `threads` threads, the calling one
// (thread 0) among them, and returns when all are done. Steps are handed out in increasing order,
// each to the first thread that is free, so a thread may wait for the steps before its own. A
// thread that cannot be started leaves its share to the others.
void ParallelSteps(std::size_t steps, unsigned threads,
                   const std::function<void(unsigned thread, std::size_t step)>& run);

// Asks for huge pages (where the system grants them on request) for the whole 2 MiB pages inside
// [at, at + bytes): a fault and an address-translation entry per 2 MiB rather than per 4 KiB, for
// memory that is to be used whole. A hint; its failure is none.
void AskForHugePages(void* at, std::size_t bytes);

// Asks the system now, on several threads, for the pages of [at, at + bytes) that are not yet in
// memory, as a first write would (their contents stay as they are). Fresh memory costs a fault
// per page on its first write, and faults on one thread are slow: a large array about to be
// filled on one thread is better populated first. The range is to be used whole, so it asks for
// huge pages too. Small ranges are left alone; failure is no error (the pages then come as they
// are written).
void PopulateInParallel(void* at, std::size_t bytes);

// The same on `threads` threads of their own, front first, while the caller goes on: for a buffer
// about to be filled from the front by someone else. Populating moves no data, so it is harmless
// even if the range were freed meanwhile.
void PopulateInBackground(void* at, std::size_t bytes, unsigned threads);

// Waits awake until ready() holds, for waits that end within moments: a sleeping thread can take
// a millisecond to be woken. Short pauses, and now and then the processor is offered to others.
template <typename Ready>
void AwaitAwake(Ready ready) {
  for (unsigned spins = 1; !ready(); ++spins) {
    if (spins % 256 == 0) {
      std::this_thread::yield();
    } else {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

}  // namespace vantor::common
