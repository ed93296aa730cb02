/*
 * Holds the threads of cancelled jobs and joins them at program exit, along with the process-wide
 * lock for handing over results.
 */
#include "console/core/U_BackgroundJob.h"

#include <vector>

namespace kro::console::backgroundjob {

namespace {
class TEndedJobs {
public:
    ~TEndedJobs() {
        std::vector<std::thread> threads;
        {
            const std::lock_guard lock(FLock);
            // Swapped out first, so that the joins, which may last, run without holding the lock
            // that Keep takes.
            threads.swap(FThreads);
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    void Keep(std::thread Thread) {
        const std::lock_guard lock(FLock);
        FThreads.push_back(std::move(Thread));
    }

private:
    std::mutex FLock;
    std::vector<std::thread> FThreads;
};
} // namespace

std::mutex& HandOverLock() {
    static std::mutex lock;
    return lock;
}

void KeepUntilExit(std::thread Thread) {
    static TEndedJobs jobs;
    jobs.Keep(std::move(Thread));
}

} // namespace kro::console::backgroundjob
