// Work spread over threads: how many to use, and a loop whose steps run on several at once.
#pragma once

#include <cstddef>
#include <functional>

namespace vantor::common {

// The threads worth using for a job of `steps` steps: one per processor that this process may run
// on, at most 8, at most `steps`, at least 1.
unsigned WorkerThreads(std::size_t steps);

// Runs run(thread, step) for every step in [0, steps) on up to `threads` threads, the calling one
// (thread 0) among them, and returns when all are done. Steps are handed out in increasing order,
// each to the first thread that is free, so a thread may wait for the steps before its own. A
// thread that cannot be started leaves its share to the others.
void ParallelSteps(std::size_t steps, unsigned threads,
                   const std::function<void(unsigned thread, std::size_t step)>& run);

}  // namespace vantor::common
