// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo::spotting {

// Runs job(i) for i in [0, count) on `threads` threads; the first exception is rethrown.
template <typename Job>
void parallelFor(std::size_t count, unsigned threads, Job job) {
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto worker = [&] {
        for (;;) {
            // Hands each index to one thread, whichever is free next, so long and short jobs even
            // out.
            const std::size_t i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                // Later claims then get count or more, so no new job starts; jobs already running
                // still finish.
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread is a worker too: 4 starts three more, 0 or 1 none.
    for (unsigned t = 1; t < std::max(1U, threads); ++t) {
        pool.emplace_back(worker);
    }
    worker();
    // Workers hold these locals by reference, so all must end before the return; after that,
    // failure needs no lock.
    for (auto& t : pool) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace zelvo::spotting
