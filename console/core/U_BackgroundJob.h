#pragma once
// One piece of work that must not wait on the GUI thread (a database write that may meet another program's lock, a
// ping, a name lookup): it runs on a thread of its own and its result goes to a completion on the owner's thread.
// The owner's end cancels the completion at once and never waits for the work: a thread still running then is
// handed to the program's list of ended jobs, joined when the program ends.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kro::console {

namespace backgroundjob {
// Keeps a thread whose owner has gone until it ends; all of them are joined when the program ends.
void KeepUntilExit(std::thread Thread);
// Held by a worker while it posts its completion and taken by the completion before it reads what the worker
// wrote: the hand-over through Qt's event queue is then also ordered for the thread sanitizer.
std::mutex& HandOverLock();
} // namespace backgroundjob

template <class TResult> class TBackgroundJob {
public:
    // Owner: the object whose thread runs the completions; the job is its member, or dies before it.
    explicit TBackgroundJob(QObject* Owner) : FState(std::make_shared<TState>()), FOwnerKept(Owner) {
        FState->Owner = Owner;
    }
    ~TBackgroundJob() { Cancel(); }
    TBackgroundJob(const TBackgroundJob&) = delete;
    TBackgroundJob& operator=(const TBackgroundJob&) = delete;

    bool Running() const { return FState->Running; }

    // Runs Work on a thread of its own; Done gets its result on the owner's thread unless the job was cancelled
    // or its owner went first. False, and nothing started, while a job runs.
    bool Start(std::function<TResult()> Work, std::function<void(TResult)> Done) {
        if (FState->Running) {
            return false;
        }
        if (FThread.joinable()) {
            FThread.join(); // it has posted its result already
        }
        FState->Running = true;
        FState->Done = std::move(Done);
        FThread = std::thread([State = FState, Work = std::move(Work)]() mutable {
            TResult result = Work();
            const std::lock_guard handOver(backgroundjob::HandOverLock());
            const std::lock_guard lock(State->Lock);
            if (State->Owner == nullptr) {
                return;
            }
            QMetaObject::invokeMethod(
                State->Owner,
                [State, result = std::move(result)]() mutable {
                    { const std::lock_guard handOver(backgroundjob::HandOverLock()); }
                    if (!State->Running) {
                        return; // cancelled meanwhile
                    }
                    State->Running = false;
                    std::function<void(TResult)> done = std::move(State->Done);
                    State->Done = nullptr;
                    if (done) {
                        done(std::move(result));
                    }
                },
                Qt::QueuedConnection);
        });
        return true;
    }

    // Drops the running job's completion; the work itself ends on its own thread.
    void Cancel() {
        {
            const std::lock_guard lock(FState->Lock);
            FState->Owner = nullptr;
        }
        const bool running = FState->Running;
        FState->Running = false;
        FState->Done = nullptr;
        if (FThread.joinable()) {
            if (running) {
                backgroundjob::KeepUntilExit(std::move(FThread));
            } else {
                FThread.join(); // it has posted its result already
            }
        }
        // A new state, so that a later Start posts to the owner again and the old thread to nobody.
        auto fresh = std::make_shared<TState>();
        fresh->Owner = FOwnerKept;
        FState = std::move(fresh);
    }

private:
    struct TState {
        std::mutex Lock;
        QObject* Owner = nullptr; // under Lock; none once cancelled
        // Read and written on the owner's thread only.
        bool Running = false;
        std::function<void(TResult)> Done;
    };
    std::shared_ptr<TState> FState;
    QObject* FOwnerKept = nullptr;
    std::thread FThread;
};

} // namespace kro::console
