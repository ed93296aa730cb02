#include "common/CU_ThreadHandOver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kro {
namespace {

// Runs the owner's events until Done holds; false when it does not within a bound far beyond a loaded machine.
template <class Pred> bool RunEventsUntil(Pred Done) {
    QDeadlineTimer deadline(120000);
    while (!Done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

struct Arrival {
    int Thread = 0;
    int Sequence = 0;
    QString Text;
    bool OnOwner = false;
};

// Under ThreadSanitizer this is the check that the pieces and what they carry (strings made on the handing
// thread) reach the owner under a lock it sees.
TEST(ThreadHandOverTest, WorkOfSeveralThreadsRunsOnTheOwnersThreadInTheOrderEachThreadHandedItOver) {
    constexpr int kThreads = 4;
    constexpr int kPieces = 300;
    TThreadHandOver handOver;
    QThread* const owner = QThread::currentThread();
    std::vector<Arrival> arrivals;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPieces; ++i) {
                auto text = std::make_shared<QString>(QStringLiteral("%1:%2").arg(t).arg(i).repeated(1 + i % 7));
                handOver.Post([&arrivals, owner, t, i, text] {
                    arrivals.push_back({t, i, *text, QThread::currentThread() == owner});
                });
            }
        });
    }
    // The owner takes the pieces while the threads still hand more over (a join first would order everything).
    const bool all = RunEventsUntil([&] { return arrivals.size() == static_cast<size_t>(kThreads * kPieces); });
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(all);
    std::vector<int> next(kThreads, 0);
    for (const Arrival& a : arrivals) {
        ASSERT_TRUE(a.OnOwner);
        ASSERT_EQ(a.Sequence, next[static_cast<size_t>(a.Thread)]) << "thread " << a.Thread;
        EXPECT_EQ(a.Text, QStringLiteral("%1:%2").arg(a.Thread).arg(a.Sequence).repeated(1 + a.Sequence % 7));
        ++next[static_cast<size_t>(a.Thread)];
    }
}

TEST(ThreadHandOverTest, ANestedEventLoopRunsTheNextPiecesAndAThrowingPieceStopsNothing) {
    TThreadHandOver handOver;
    std::vector<QString> order;
    bool nestedDone = false;
    // The first piece waits, as a message box would, for the second inside its own event loop.
    handOver.Post([&] {
        order.push_back(QStringLiteral("first begins"));
        nestedDone = RunEventsUntil([&] { return order.size() >= 3; });
        order.push_back(QStringLiteral("first ends"));
    });
    handOver.Post([&] {
        order.push_back(QStringLiteral("throws"));
        throw std::runtime_error("a piece that fails");
    });
    handOver.Post([&] { order.push_back(QStringLiteral("third")); });
    ASSERT_TRUE(RunEventsUntil([&] { return order.size() == 4; }));
    EXPECT_TRUE(nestedDone);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("first begins"), QStringLiteral("throws"),
                                           QStringLiteral("third"), QStringLiteral("first ends")}));
}

TEST(ThreadHandOverTest, WorkStillWaitingWhenTheHandOverGoesIsDroppedUnrun) {
    auto token = std::make_shared<int>(0);
    int ran = 0;
    {
        TThreadHandOver handOver;
        std::thread thread([&] {
            for (int i = 0; i < 10; ++i) {
                handOver.Post([&ran, token] { ++ran; });
            }
        });
        thread.join();
        EXPECT_EQ(token.use_count(), 11);
    }
    // The dropped pieces let go of what they held, and no wake-up of the gone hand-over runs anything.
    EXPECT_EQ(token.use_count(), 1);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace kro
