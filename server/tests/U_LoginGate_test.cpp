// The order of the password checks: the logins without a proof and each operator's proven logins take turns, then
// the lane served longest ago (a new one first); a lane's failures hold back only that lane, and no login that passes
// shortens the wait of an address's lane, while a right password ends the run of a lane only the operator reaches.
#include "server/U_LoginGate.h"

#include "common/U_ExceptionLog.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kro {
namespace {

using namespace std::chrono_literals;

TLoginGate::Clock::time_point In(std::chrono::milliseconds Wait) {
    return TLoginGate::Clock::now() + Wait;
}

// Logins that wait for the gate's checks, each on a thread of its own; Order says in which order they were checked
// ("address/key"). Each check is done at once, failed or passed as the login's Passes says.
class WaitingLogins {
public:
    explicit WaitingLogins(TLoginGate& Gate) : FGate(Gate) {}
    ~WaitingLogins() { Join(); }

    // One more login comes; true once it waits.
    bool Add(const QString& Address, std::uint32_t Key, bool Proven, bool Passes) {
        FThreads.emplace_back([this, Address, Key, Proven, Passes] {
            std::optional<TLoginGate::TTicket> ticket = FGate.Enter(Address, Key, Proven, In(10s));
            {
                std::lock_guard guard(FLock);
                FOrder.push_back(ticket ? QStringLiteral("%1/%2").arg(Address).arg(Key) : QStringLiteral("none"));
            }
            if (ticket) {
                ticket->Done(Passes);
            }
        });
        return test::WaitUntil([&] { return FGate.Waiting() == static_cast<int>(FThreads.size()); }, 5000);
    }
    QStringList Order() {
        Join();
        return FOrder;
    }

private:
    void Join() {
        for (auto& t : FThreads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

    TLoginGate& FGate;
    std::mutex FLock;
    QStringList FOrder;
    std::vector<std::thread> FThreads;
};

TEST(LoginGate, ProvenFirstThenTheLaneServedLongestAgo) {
    TLoginGate gate({.MaxChecks = 1, .FreeFailures = 100});
    const QString served = QStringLiteral("10.0.0.1");
    const QString fresh = QStringLiteral("10.0.0.2");
    const QString proven = QStringLiteral("10.0.0.3");
    gate.Enter(served, 9, false, In(5s))->Done(false);
    gate.Enter(proven, 5, false, In(5s))->Done(true);

    // One check runs; the three wait, the one served before having come first, the proven one last.
    std::optional<TLoginGate::TTicket> running = gate.Enter(QStringLiteral("10.0.0.9"), 9, false, In(5s));
    ASSERT_TRUE(running);
    WaitingLogins waiting(gate);
    ASSERT_TRUE(waiting.Add(served, 9, false, false));
    ASSERT_TRUE(waiting.Add(fresh, 9, false, false));
    ASSERT_TRUE(waiting.Add(proven, 5, true, false));
    running->Done(false);
    EXPECT_EQ(waiting.Order(), QStringList({proven + "/5", fresh + "/9", served + "/9"}));
}

// One operator's proven logins from three addresses, each earning the next, keep coming: the logins without a proof
// and another operator's proven one still get the next checks, one of each kind before the flood's next.
TEST(LoginGate, EachOperatorsProvenLoginsAndTheOnesWithoutAProofTakeTurns) {
    TLoginGate gate({.MaxChecks = 1, .FreeFailures = 100});
    const std::uint32_t flooder = 7;
    std::optional<TLoginGate::TTicket> running = gate.Enter(QStringLiteral("10.0.0.1"), flooder, true, In(5s));
    ASSERT_TRUE(running);
    WaitingLogins waiting(gate);
    // The flood's next logins came first, from its other addresses.
    for (const char* address : {"10.0.0.2", "10.0.0.3", "10.0.0.1"}) {
        ASSERT_TRUE(waiting.Add(QString::fromLatin1(address), flooder, true, true));
    }
    ASSERT_TRUE(waiting.Add(QStringLiteral("10.0.0.9"), 0, false, true));
    ASSERT_TRUE(waiting.Add(QStringLiteral("10.0.0.8"), 5, true, true));
    running->Done(true);
    const QStringList order = waiting.Order();
    ASSERT_EQ(order.size(), 5);
    EXPECT_EQ(order.mid(0, 2), QStringList({QStringLiteral("10.0.0.9/0"), QStringLiteral("10.0.0.8/5")}));
}

// Guessers behind a console's address claim its operator's key: without the console's proof they wait in the
// address's lane, whatever key they claim; the proven login does not, and its own failure holds back only its lane.
TEST(LoginGate, AnAddressThatKeepsFailingHoldsBackItsOwnLaneOnly) {
    TLoginGate gate({.MaxChecks = 2, .FreeFailures = 0, .BaseDelayMs = 60000, .MaxDelayMs = 60000});
    const QString shared = QStringLiteral("10.0.0.1");
    gate.Enter(shared, 1, false, In(5s))->Done(true);  // operator 1 logged in from here
    gate.Enter(shared, 1, false, In(5s))->Done(false); // a guesser claiming operator 1
    EXPECT_GT(gate.DelayMs(shared), 0);
    EXPECT_EQ(gate.Failures(shared), 1);
    for (const std::uint32_t key : {1u, 0u, 3u}) {
        EXPECT_FALSE(gate.Enter(shared, key, false, In(100ms))) << key;
    }
    std::optional<TLoginGate::TTicket> own = gate.Enter(shared, 1, true, In(100ms));
    ASSERT_TRUE(own);
    own->Done(false);
    EXPECT_FALSE(gate.Enter(shared, 1, true, In(100ms)));
    EXPECT_TRUE(gate.Enter(QStringLiteral("10.0.0.2"), 1, false, In(100ms)));
}

// The failures of an address are not forgiven by a login that passes there, on the address's lane or on a proven
// one: the guessers' next check comes no sooner for it.
TEST(LoginGate, NoLoginThatPassesShortensTheWaitOfAnAddress) {
    TLoginGate gate({.MaxChecks = 2, .FreeFailures = 1, .BaseDelayMs = 60000, .MaxDelayMs = 60000});
    const QString shared = QStringLiteral("10.0.0.1");
    gate.Enter(shared, 1, false, In(5s))->Done(false);
    gate.Enter(shared, 1, false, In(5s))->Done(true);
    EXPECT_EQ(gate.Failures(shared), 1);
    gate.Enter(shared, 1, false, In(5s))->Done(false);
    const std::int64_t delay = gate.DelayMs(shared);
    EXPECT_GT(delay, 50000);
    gate.Enter(shared, 1, true, In(5s))->Done(true);
    EXPECT_EQ(gate.Failures(shared), 2);
    EXPECT_GT(gate.DelayMs(shared), 50000);
    EXPECT_FALSE(gate.Enter(shared, 1, false, In(100ms)));
}

// An operator's console mistypes now and then: eight times a typo, then the right password. On his proven lane, and
// on his sessions' lane, only his own consoles fail, so each right password ends the run and no right one waits; on
// an address's lane the failures may be a guesser's, so the right passwords there leave them counting and the wait
// grows as the default settings make it (the eighth failure in a row: 500 ms doubled four times). Nothing of it
// holds back the other lanes of the address. The gate's clock is moved by each wait, so none is slept.
TEST(LoginGate, ARightPasswordEndsTheRunOnlyWhereOnlyTheOperatorFails) {
    enum class Lane { Address, Proven, Session };
    struct Case {
        const char* Name;
        Lane Kind;
        std::int64_t LastRightWaitMs; // the wait of the eighth right password
        std::int64_t MaxRightWaitMs;  // the longest wait of any right password
    };
    const Case cases[] = {
        {"address lane", Lane::Address, 8000, 8000},
        {"proven lane", Lane::Proven, 0, 0},
        {"session lane", Lane::Session, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<std::int64_t> movedMs{0};
        const TLoginGate::Clock::time_point start = TLoginGate::Clock::now();
        const auto now = [&] { return start + std::chrono::milliseconds(movedMs.load()); };
        TLoginGate gate({.Now = now});
        const QString address = QStringLiteral("10.0.0.1");
        constexpr std::uint32_t key = 7;
        const auto delay = [&] {
            switch (c.Kind) {
            case Lane::Proven:
                return gate.ProvenDelayMs(address, key);
            case Lane::Session:
                return gate.SessionDelayMs(address, key);
            default:
                return gate.DelayMs(address);
            }
        };
        // Waits out the lane's delay on the gate's clock, then checks: the wait, or -1 when no check came.
        const auto check = [&](bool Passes) -> std::int64_t {
            const std::int64_t wait = delay();
            movedMs += wait;
            const auto given = TLoginGate::Clock::now() + 10s;
            const auto cancelled = [given] { return TLoginGate::Clock::now() > given; };
            std::optional<TLoginGate::TTicket> ticket =
                c.Kind == Lane::Session ? gate.EnterSessionCheck(address, key, now() + 1s, cancelled)
                                        : gate.Enter(address, key, c.Kind == Lane::Proven, now() + 1s, cancelled);
            if (!ticket) {
                return -1;
            }
            ticket->Done(Passes);
            return wait;
        };
        std::int64_t longest = 0;
        std::int64_t last = 0;
        for (int round = 0; round < 8; ++round) {
            ASSERT_GE(check(false), 0) << round;
            last = check(true);
            ASSERT_GE(last, 0) << round;
            longest = std::max(longest, last);
        }
        EXPECT_EQ(last, c.LastRightWaitMs);
        EXPECT_EQ(longest, c.MaxRightWaitMs);
        if (c.Kind != Lane::Address) {
            EXPECT_EQ(gate.DelayMs(address), 0);
            EXPECT_EQ(gate.Failures(address), 0);
        }
        if (c.Kind != Lane::Proven) {
            EXPECT_EQ(gate.ProvenDelayMs(address, key), 0);
        }
        if (c.Kind != Lane::Session) {
            EXPECT_EQ(gate.SessionDelayMs(address, key), 0);
        }
    }
}

// A session's checks of its operator's password take the gate's checks as logins do: while every check runs, it
// waits; a failed one makes its lane wait as a login's failure would.
TEST(LoginGate, ASessionsCheckTakesTheChecksOfTheLogins) {
    TLoginGate gate({.MaxChecks = 1, .FreeFailures = 0, .BaseDelayMs = 60000, .MaxDelayMs = 60000});
    const QString address = QStringLiteral("10.0.0.1");
    std::optional<TLoginGate::TTicket> login = gate.Enter(QStringLiteral("10.0.0.2"), 1, false, In(5s));
    ASSERT_TRUE(login);
    std::optional<TLoginGate::TTicket> session;
    std::thread waiter([&] {
        if (std::optional<TLoginGate::TTicket> ticket = gate.EnterSessionCheck(address, 7, In(10s))) {
            session.emplace(std::move(*ticket));
        }
    });
    ASSERT_TRUE(test::WaitUntil([&] { return gate.Waiting() == 1; }, 5000));
    EXPECT_EQ(gate.Running(), 1);
    login->Done(true);
    waiter.join();
    ASSERT_TRUE(session);
    session->Done(false);
    EXPECT_GT(gate.SessionDelayMs(address, 7), 50000);
    EXPECT_FALSE(gate.EnterSessionCheck(address, 7, In(100ms)));
    EXPECT_TRUE(gate.Enter(address, 7, false, In(100ms)));
    EXPECT_TRUE(gate.Enter(address, 7, true, In(100ms)));
}

// A lane's failures count on while it is not quiet for the forgetting time, and it starts its count afresh once it
// has been: the gate's clock is moved to either side of the spell.
TEST(LoginGate, AQuietLaneStartsItsCountAfresh) {
    constexpr auto kForget = 600000ms;
    std::atomic<std::int64_t> movedMs{0};
    const TLoginGate::Clock::time_point start = TLoginGate::Clock::now();
    const auto now = [&] { return start + std::chrono::milliseconds(movedMs.load()); };
    TLoginGate gate({.FreeFailures = 1,
                     .BaseDelayMs = 60000,
                     .MaxDelayMs = 60000,
                     .ForgetAfterMs = static_cast<int>(kForget.count()),
                     .Now = now});
    const QString address = QStringLiteral("10.0.0.1");
    // The gate's clock stands still: a login that has to wait would wait for good, so a few real seconds end it.
    const auto fail = [&] {
        const auto given = TLoginGate::Clock::now() + 10s;
        std::optional<TLoginGate::TTicket> ticket =
            gate.Enter(address, 1, false, now() + 1s, [given] { return TLoginGate::Clock::now() > given; });
        if (ticket) {
            ticket->Done(false);
        }
        return ticket.has_value();
    };
    ASSERT_TRUE(fail());
    ASSERT_TRUE(fail());
    EXPECT_EQ(gate.Failures(address), 2);
    EXPECT_EQ(gate.DelayMs(address), 60000);

    // Just short of the spell after the last failure: the count goes on.
    movedMs += (kForget - 1ms).count();
    EXPECT_EQ(gate.Failures(address), 2);
    ASSERT_TRUE(fail());
    EXPECT_EQ(gate.Failures(address), 3);
    EXPECT_EQ(gate.DelayMs(address), 60000);

    // A whole spell after it: forgotten, and the next failure is the first again (one is free).
    movedMs += kForget.count();
    EXPECT_EQ(gate.Failures(address), 0);
    EXPECT_EQ(gate.DelayMs(address), 0);
    ASSERT_TRUE(fail());
    EXPECT_EQ(gate.Failures(address), 1);
    EXPECT_EQ(gate.DelayMs(address), 0);
}

// The failures of a lane are written a line a minute with their count: the count of a run's last minute is written by
// the flush once that minute is over (or at once when forced, as at the listener's stop), not only with a failure
// after it, so the log never holds fewer failures than there were.
TEST(LoginGate, TheCountOfARunsLastMinuteIsWrittenToo) {
    std::atomic<std::int64_t> movedMs{0};
    const TLoginGate::Clock::time_point start = TLoginGate::Clock::now();
    const auto now = [&] { return start + std::chrono::milliseconds(movedMs.load()); };
    TLoginGate gate({.FreeFailures = 100, .LogIntervalMs = 60000, .Now = now});
    const QString address = QStringLiteral("10.7.7.7");
    const QString addressLine = address + QStringLiteral(" : ");
    const QString sessionLine = address + QStringLiteral(" (operator 5, session) : ");
    const auto fail = [&](bool Session, int Times) {
        for (int i = 0; i < Times; ++i) {
            std::optional<TLoginGate::TTicket> ticket =
                Session ? gate.EnterSessionCheck(address, 5, now() + 1s) : gate.Enter(address, 5, false, now() + 1s);
            ASSERT_TRUE(ticket);
            ticket->Done(false);
        }
    };
    const auto logText = [] {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const qsizetype before = logText().size();
    // The lines of the two lanes written since the start.
    const auto lines = [&] {
        QStringList found;
        for (const QString& line : logText().mid(before).split(QLatin1Char('\n'))) {
            if (line.contains(addressLine) || line.contains(sessionLine)) {
                found << line.mid(line.indexOf(address));
            }
        }
        return found;
    };

    fail(false, 5);
    fail(true, 3);
    const QStringList first{addressLine + QStringLiteral("1 failed logins, 1 in a row; next check in 0 ms"),
                            sessionLine + QStringLiteral("1 wrong passwords, 1 in a row; next check in 0 ms")};
    EXPECT_EQ(lines(), first);
    movedMs += 59999;
    gate.Flush();
    EXPECT_EQ(lines(), first) << "within the minute of the last line";

    movedMs += 1;
    gate.Flush();
    QStringList expected = first;
    expected << addressLine + QStringLiteral("4 failed logins, 5 in a row; next check in 0 ms")
             << sessionLine + QStringLiteral("2 wrong passwords, 3 in a row; next check in 0 ms");
    EXPECT_EQ(lines(), expected);
    gate.Flush(true);
    EXPECT_EQ(lines(), expected) << "nothing left to write";

    fail(false, 1);
    EXPECT_EQ(lines(), expected) << "within the minute of the flushed line";
    gate.Flush(true);
    expected << addressLine + QStringLiteral("1 failed logins, 6 in a row; next check in 0 ms");
    EXPECT_EQ(lines(), expected);
}

} // namespace
} // namespace kro
