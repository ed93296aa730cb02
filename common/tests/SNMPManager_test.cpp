#include "common/SNMPManager.h"

#include "common/U_SNMPv3.h"
#include "common/tests/SnmpTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::SharedSnmpd;
using test::SilentDevice;
using test::SnmpdFixture;

const QString kSysName = QStringLiteral("1.3.6.1.2.1.1.5.0");

TEST(TSNMPWalkGuard, EachOidMustLieInTheRootAndFollowTheOneBefore) {
    using Step = TSNMPWalkGuard::TStep;
    const QString root = QStringLiteral("1.3.6.1.2.1.2.2.1.2");
    const struct {
        const char* Name;
        std::vector<std::pair<const char*, Step>> Answers;
    } cases[] = {
        {"in order",
         {{"1.3.6.1.2.1.2.2.1.2.1", Step::Accepted},
          {"1.3.6.1.2.1.2.2.1.2.2", Step::Accepted},
          {"1.3.6.1.2.1.2.2.1.2.10", Step::Accepted}}},
        {"arcs, not texts",
         {{"1.3.6.1.2.1.2.2.1.2.10", Step::Accepted}, {"1.3.6.1.2.1.2.2.1.2.9", Step::NotIncreasing}}},
        {"the same again", {{"1.3.6.1.2.1.2.2.1.2.1", Step::Accepted}, {"1.3.6.1.2.1.2.2.1.2.1", Step::NotIncreasing}}},
        {"the root itself", {{"1.3.6.1.2.1.2.2.1.2", Step::NotIncreasing}}},
        {"a continuation follows its stem",
         {{"1.3.6.1.2.1.2.2.1.2.1", Step::Accepted},
          {"1.3.6.1.2.1.2.2.1.2.1.5", Step::Accepted},
          {"1.3.6.1.2.1.2.2.1.2.1", Step::NotIncreasing}}},
        {"a refused answer does not move the mark",
         {{"1.3.6.1.2.1.2.2.1.2.5", Step::Accepted},
          {"1.3.6.1.2.1.2.2.1.2.4", Step::NotIncreasing},
          {"1.3.6.1.2.1.2.2.1.2.6", Step::Accepted}}},
        {"the next column", {{"1.3.6.1.2.1.2.2.1.3.1", Step::LeftSubtree}}},
        {"a column whose text starts alike", {{"1.3.6.1.2.1.2.2.1.20.1", Step::LeftSubtree}}},
        {"before the root", {{"1.3.6.1.2.1.2.2.1.1.1", Step::LeftSubtree}}},
        {"no OID", {{"1.3.6.x", Step::LeftSubtree}, {"", Step::LeftSubtree}}},
    };
    for (const auto& c : cases) {
        TSNMPWalkGuard guard(root);
        ASSERT_TRUE(guard.Valid());
        for (const auto& [oid, expected] : c.Answers) {
            EXPECT_EQ(guard.Step(QString::fromLatin1(oid)), expected) << c.Name << ": " << oid;
        }
    }
    EXPECT_FALSE(TSNMPWalkGuard(QStringLiteral("1.3.x")).Valid());
    EXPECT_EQ(TSNMPWalkGuard(QString()).Step(QStringLiteral("1.3")), Step::LeftSubtree);
}

TEST(TSNMPManager, WalkRowCeilingIsBounded) {
    TSNMPManager stack;
    EXPECT_EQ(stack.WalkRowCeiling(), kSnmpWalkRowCeiling);
    stack.SetWalkRowCeiling(0);
    EXPECT_EQ(stack.WalkRowCeiling(), 1);
    stack.SetWalkRowCeiling(kSnmpWalkRowCeiling + 1);
    EXPECT_EQ(stack.WalkRowCeiling(), kSnmpWalkRowCeiling);
}

TSNMPUserProfile LiveProfile() {
    return test::ProfileOf(SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivAES));
}

TEST(TSimpleSNMPAgent, ASilentSNMPv3DeviceHoldsUpNoOther) {
    // A device that never answered: its engine is unknown, so its request waits for the discovery's answer.
    // Meanwhile SNMPv3 agents of a live device are made, discover their engine, open sessions (which changes the
    // library's shared user list) and ask; all of it finishes before the silent device's time-out ends.
    ASSERT_TRUE(SharedSnmpd().Running());
    test::TempHome home;
    SilentDevice silent;
    ASSERT_NE(silent.Port(), 0);
    const auto profile = std::make_shared<const TSNMPUserProfile>(LiveProfile());
    std::atomic<bool> silentReturned{false};
    bool silentAnswered = true;
    std::thread waiting([&] {
        pthread_setname_np(pthread_self(), "SilentDevice");
        TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), silent.Port(), {});
        agent.SetUserProfile(profile);
        agent.SetTimeout(5);
        QString value;
        silentAnswered = agent.QueryValue(kSysName, value, false);
        silentReturned = true;
    });
    // The discovery request has arrived: from here on the silent device's request waits for its answer.
    const bool arrived = silent.WaitForRequest(30000);
    int answered = 0;
    if (arrived) {
        for (int i = 0; i < 5; ++i) {
            TSimpleSNMPAgent live(QStringLiteral("127.0.0.1"), SharedSnmpd().Port(), {});
            live.SetUserProfile(profile);
            for (int j = 0; j < 4; ++j) {
                QString value;
                answered += live.QueryValue(kSysName, value, false) && !value.isEmpty() ? 1 : 0;
            }
        }
    }
    const bool silentStillWaiting = !silentReturned.load();
    waiting.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(answered, 20);
    EXPECT_TRUE(silentStillWaiting) << "the live device's requests waited for the silent one";
    EXPECT_FALSE(silentAnswered);
    // One discovery request for one request: the library did not run a discovery of its own inside the send.
    EXPECT_EQ(silent.DrainRequests(), 0);
}

TEST(TSimpleSNMPAgent, TheEngineIsKeptAcrossTimeOutsAndLearnedAgainWhenItChanges) {
    test::TempHome home;
    SnmpdFixture snmpd;
    ASSERT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    const auto profile = std::make_shared<const TSNMPUserProfile>(LiveProfile());
    TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), snmpd.Port(), {});
    agent.SetUserProfile(profile);
    agent.SetTimeout(1);
    QString value;
    ASSERT_TRUE(agent.QueryValue(kSysName, value, false));
    const QByteArray engine = agent.EngineID();
    ASSERT_FALSE(engine.isEmpty());

    // Silent for a while: the request times out, and what was learned of the engine stays.
    snmpd.Pause();
    EXPECT_FALSE(agent.QueryValue(kSysName, value, false));
    EXPECT_EQ(agent.ResultInfo().GetValueByOid(QStringLiteral(" Timeout")), QStringLiteral("301"));
    EXPECT_EQ(agent.EngineID(), engine);
    snmpd.Resume();
    EXPECT_TRUE(agent.QueryValue(kSysName, value, false));
    EXPECT_EQ(agent.EngineID(), engine);

    // A reboot keeps the engine and moves its boot count; the library catches up with the engine's time.
    ASSERT_TRUE(snmpd.Restart(false)) << snmpd.Error().toStdString();
    EXPECT_TRUE(agent.QueryValue(kSysName, value, false));
    EXPECT_EQ(agent.EngineID(), engine);

    // Another engine on the same address: the first request fails on an answer it cannot read, the next one
    // discovers the new engine.
    ASSERT_TRUE(snmpd.Restart(true)) << snmpd.Error().toStdString();
    EXPECT_FALSE(agent.QueryValue(kSysName, value, false));
    EXPECT_EQ(agent.ResultInfo().GetValueByOid(QStringLiteral(" Unknown SNMPv3 engine identifier")),
              QStringLiteral("311"));
    EXPECT_TRUE(agent.QueryValue(kSysName, value, false));
    EXPECT_FALSE(agent.EngineID().isEmpty());
    EXPECT_NE(agent.EngineID(), engine);
}

} // namespace
} // namespace kro
