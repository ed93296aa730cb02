// Event spooler: adds per second from eight producer threads while a drain empties the buffer every 200 ms,
// and the longest time one Add waited. The drain takes the batch out and walks it without the lock, as the
// server's does; the second argument is how long that pass stores (0: it only walks the batch; 200: a store of
// 200 ms). A producer whose event is refused tries again, so every iteration is one event taken.
#include "server/U_EventSpooler2.h"

#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

struct Shared {
    std::unique_ptr<kro::TEventSpooler> Spooler;
    std::thread Drain;
    std::mutex StopLock;
    std::condition_variable StopWake;
    bool Stop = false;
    std::atomic<std::int64_t> MaxWaitNs{0};
    std::atomic<std::int64_t> Drained{0};
};
Shared* G = nullptr;

void DrainLoop(Shared& S, std::chrono::milliseconds Period, std::chrono::milliseconds Store) {
    std::unique_lock wait(S.StopLock);
    while (!S.StopWake.wait_for(wait, Period, [&] { return S.Stop; })) {
        S.Spooler->UpdateStatistics();
        const int count = S.Spooler->TakeBatch();
        std::uint64_t sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += S.Spooler->GetItem(i)->Payload[0];
        }
        benchmark::DoNotOptimize(sum);
        if (Store.count() > 0) {
            std::this_thread::sleep_for(Store); // the consumer's database work, with the batch taken out
        }
        S.Drained += count;
        S.Spooler->EndBatch();
    }
}

void NoteWait(std::int64_t Ns) {
    std::int64_t seen = G->MaxWaitNs.load(std::memory_order_relaxed);
    while (Ns > seen && !G->MaxWaitNs.compare_exchange_weak(seen, Ns, std::memory_order_relaxed)) {
    }
}

void BM_SpoolerAdd(benchmark::State& state) {
    if (state.thread_index() == 0) {
        kro::AppHome::Set(Folder().path());
        kro::SetExceptionLogFolder(QDir(Folder().path()).filePath(QStringLiteral("Log")));
        // The previous run's threads are all done by now.
        delete G;
        G = new Shared;
        G->Spooler = kro::TEventSpooler::CreateNew(QStringLiteral("EventSpooler"), kro::TThreadPriority::tpNormal, {},
                                                   true, 1, static_cast<int>(state.range(0)));
        G->Drain = std::thread(DrainLoop, std::ref(*G), std::chrono::milliseconds(200),
                               std::chrono::milliseconds(state.range(1)));
    }
    // An agent message of a common size.
    const QByteArray event(120, static_cast<char>(state.thread_index()));
    std::int64_t refused = 0;
    for (auto _ : state) {
        for (;;) {
            const auto start = Clock::now();
            const bool taken = G->Spooler->Add(3, 1001 + state.thread_index(), nullptr, event);
            NoteWait(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
            if (taken) {
                break;
            }
            ++refused;
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kIsRate);
    // Every thread reports the same maximum; the average over the threads is that maximum.
    state.counters["max_wait_ms"] =
        benchmark::Counter(static_cast<double>(G->MaxWaitNs.load()) / 1e6, benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        // Every producer is past its loop; the others may still read the counters, so the shared state lives
        // until the next run.
        {
            std::lock_guard lock(G->StopLock);
            G->Stop = true;
        }
        G->StopWake.notify_all();
        G->Drain.join();
    }
}
// Capacity 5000 (the server's default Event_SpoolSize), where the buffer bounds the rate, and 100000, where the
// lock does; a drain pass that only walks the batch, and one that stores for 200 ms.
BENCHMARK(BM_SpoolerAdd)
    ->Args({5000, 0})
    ->Args({5000, 200})
    ->Args({100000, 0})
    ->Args({100000, 200})
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
