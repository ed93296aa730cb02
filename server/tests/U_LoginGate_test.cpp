// The order of the password checks: trusted accounts first, then the lane served longest ago (a new one first);
// a lane's failures hold back only that lane.
#include "server/U_LoginGate.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace kro {
namespace {

using namespace std::chrono_literals;

TLoginGate::Clock::time_point In(std::chrono::milliseconds Wait) {
    return TLoginGate::Clock::now() + Wait;
}

TEST(LoginGate, TrustedFirstThenTheLaneServedLongestAgo) {
    TLoginGate gate({.MaxChecks = 1, .FreeFailures = 100});
    const QString served = QStringLiteral("10.0.0.1");
    const QString fresh = QStringLiteral("10.0.0.2");
    const QString trusted = QStringLiteral("10.0.0.3");
    gate.Enter(served, 9, In(5s))->Done(false);
    gate.Enter(trusted, 5, In(5s))->Done(true);
    ASSERT_TRUE(gate.Trusted(trusted, 5));
    EXPECT_FALSE(gate.Trusted(trusted, 6));

    // One check runs; the three wait, the one served before having come first.
    std::optional<TLoginGate::TTicket> running = gate.Enter(QStringLiteral("10.0.0.9"), 9, In(5s));
    ASSERT_TRUE(running);
    std::mutex lock;
    std::vector<QString> order;
    std::vector<std::thread> waiters;
    const auto wait = [&](const QString& Address, std::uint32_t Key) {
        waiters.emplace_back([&, Address, Key] {
            std::optional<TLoginGate::TTicket> ticket = gate.Enter(Address, Key, In(10s));
            {
                std::lock_guard guard(lock);
                order.push_back(ticket ? Address : QStringLiteral("none"));
            }
            if (ticket) {
                ticket->Done(false);
            }
        });
    };
    for (const auto& [address, key] : {std::pair{served, 9u}, std::pair{fresh, 9u}, std::pair{trusted, 5u}}) {
        wait(address, key);
        ASSERT_TRUE(test::WaitUntil([&] { return gate.Waiting() == static_cast<int>(waiters.size()); }, 5000));
    }
    running->Done(false);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(order, (std::vector<QString>{trusted, fresh, served}));
}

TEST(LoginGate, AnAddressThatKeepsFailingHoldsBackItsOwnLaneOnly) {
    TLoginGate gate({.MaxChecks = 2, .FreeFailures = 0, .BaseDelayMs = 60000, .MaxDelayMs = 60000});
    const QString shared = QStringLiteral("10.0.0.1");
    gate.Enter(shared, 1, In(5s))->Done(true); // operator 1 logged in from here
    gate.Enter(shared, 0, In(5s))->Done(false);
    EXPECT_GT(gate.DelayMs(shared), 0);
    EXPECT_EQ(gate.Failures(shared), 1);
    // A guesser of the address waits for its lane; the operator who logged in from it does not.
    EXPECT_FALSE(gate.Enter(shared, 0, In(100ms)));
    EXPECT_FALSE(gate.Enter(shared, 3, In(100ms)));
    std::optional<TLoginGate::TTicket> own = gate.Enter(shared, 1, In(100ms));
    ASSERT_TRUE(own);
    // A failure of the operator's own lane holds back that lane, not the others.
    own->Done(false);
    EXPECT_FALSE(gate.Enter(shared, 1, In(100ms)));
    EXPECT_TRUE(gate.Enter(QStringLiteral("10.0.0.2"), 1, In(100ms)));
}

TEST(LoginGate, TrustEndsAfterItsDays) {
    TLoginGate gate({.TrustedDays = 0});
    gate.Enter(QStringLiteral("10.0.0.1"), 1, In(5s))->Done(true);
    EXPECT_FALSE(gate.Trusted(QStringLiteral("10.0.0.1"), 1));
}

} // namespace
} // namespace kro
