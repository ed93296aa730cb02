/*
 * Checks how rule groups are kept, applied, cleared and deleted, using a fixture switch whose rule
 * table can be read back. LoadGroup fills groups in a manager, and the tests then act on them
 * directly or through QueueCommand. Results are compared on two sides: the rows the switch lists
 * and the events the writers put into a RuleEventLog. Queued commands run on the manager's own
 * thread, so a test must wait for their effect before it looks at it.
 */
#include "server/U_MDSRuleManager.h"

#include "server/tests/RuleTestSupport.h"
#include "server/tests/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>

namespace kro {
namespace {

using test::FixtureRuleDevice;
using test::InstalledComments;
using test::ResetRuleTable;
using test::RuleEventLog;
using test::RuleSwitch;
using test::SampleRule;
using test::SnmpdFixture;

// A device of the fixture with its writer, as an observer would hold them.
struct Target {
    // Device is declared before Setter and so exists when the writer is built on it. The writer
    // keeps using that object, so Device must not move or go away while the writer is attached.
    explicit Target(std::int32_t ID, RuleEventLog& Log) : Device(ID), Setter(std::make_shared<TMDSRuleSetter>(Device)) {
        Setter->SetEvents(Log.Events());
        Setter->SetSettleTime(std::chrono::milliseconds(0));
    }
    // Setter is shared, so a group may still hold it when this target ends. Detaching first makes
    // later calls on the writer fail instead of reaching for the Device that is destroyed next.
    ~Target() { Setter->Detach(); }
    FixtureRuleDevice Device;
    std::shared_ptr<TMDSRuleSetter> Setter;
};

// The tests whose bodies meet the manager's thread run off the main thread (see RunOffMainThread): the fixture
// switch is a forked process, started here while the program has no other thread.
class MDSRuleManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RuleSwitch(); }
};

// A fixture switch with an empty rule table, one device of it and a manager.
struct Rig {
    // The members are built before this body runs, so the table is emptied after the manager
    // exists but before a rule is sent. Directives go to the fixture; the slow-switch test uses
    // them to make it hold a request.
    explicit Rig(const QStringList& Directives = {}) { ResetRuleTable({}, false, Directives); }
    // The order matters: the target needs the log, and the manager comes last so that it is
    // destroyed first, while the log and writer its thread may use still exist.
    RuleEventLog log;
    Target a{1001, log};
    TMDSRuleManager m;
};

// Waits (generously) until Done holds; the manager's thread does the work.
template <typename F> bool WaitFor(F Done, std::chrono::seconds Limit = std::chrono::seconds(30)) {
    // A steady clock keeps the limit right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        // Done is tested before the deadline, so a condition that comes true during the last sleep
        // still counts. Done runs many times on the calling thread and should therefore change
        // nothing.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A group as the loader builds it: identifier, name, rules whose comment column holds the group code.
std::shared_ptr<TMDSRuleGroup> LoadGroup(TMDSRuleManager& M, std::int32_t ID, const QString& Name,
                                         const std::vector<std::shared_ptr<TMDSRuleSetter>>& Targets,
                                         std::initializer_list<std::int32_t> Rules) {
    // A group already held is reused, so a second call for the same ID adds to it instead of
    // making a twin.
    auto group = M.FindGroup(ID);
    if (!group) {
        group = M.NewGroup();
        // The ID must be set before the rules are added: AddRule looks the group up by ID, and a
        // new group has -1, so its rules would be dropped.
        group->SetGroupID(ID);
    }
    group->SetGroupName(Name);
    for (const std::int32_t rule : Rules) {
        // The comment column holds the code, such as "17", while the switch is later expected to
        // list "Lab_A". The name must therefore be put in when the rule is applied.
        M.AddRule(SampleRule(ID, rule, QString::number(ID)));
    }
    for (const auto& t : Targets) {
        group->AddDevice(t);
    }
    return group;
}

TEST(MDSRuleGroup, KeepsOneEntryPerDeviceAndPerRule) {
    RuleEventLog log;
    Target a(1001, log);
    // A second writer with the same device ID, to show that entries are told apart by ID and not
    // by pointer.
    Target again(1001, log);
    TMDSRuleGroup group(5, QStringLiteral("g"));
    EXPECT_EQ(group.AddDevice(a.Setter), a.Setter);
    EXPECT_EQ(group.AddDevice(again.Setter), a.Setter) << "an observer of the same device keeps the first entry";
    EXPECT_EQ(group.AddDevice(nullptr), nullptr);
    EXPECT_EQ(group.DeviceCount(), 1);
    EXPECT_EQ(group.FindDevice(1001), a.Setter);
    EXPECT_EQ(group.FindDevice(1002), nullptr);

    TPermitRuleRec rule = SampleRule(5, 50);
    group.AddRule(rule);
    // Rule 50 is added again with another address: the entry is replaced, so the count stays 1.
    rule.DstIP = QStringLiteral("10.9.9.9");
    EXPECT_EQ(group.AddRule(rule).DstIP, QStringLiteral("10.9.9.9"));
    EXPECT_EQ(group.RuleCount(), 1);
    ASSERT_TRUE(group.FindRule(50).has_value());
    EXPECT_EQ(group.FindRule(50)->DstIP, QStringLiteral("10.9.9.9"));
    EXPECT_FALSE(group.FindRule(51).has_value());

    EXPECT_EQ(group.GetRuleIndex(1001, 50), 0) << "never applied";
    // The value is larger than 32 bits can hold (4294967295), so a narrower type anywhere on the
    // way would show up here.
    group.SetRuleIndex(1001, 50, 9000000000LL);
    EXPECT_EQ(group.GetRuleIndex(1001, 50), 9000000000LL);
    EXPECT_EQ(group.GetRuleIndex(1002, 50), 0);

    EXPECT_EQ(group.Clear(false), 0);
    EXPECT_EQ(group.DeviceCount(), 0);
    EXPECT_EQ(group.RuleCount(), 0);
    EXPECT_EQ(group.GetRuleIndex(1001, 50), 9000000000LL) << "the applied indexes stay";
}

TEST_F(MDSRuleManager, GroupsAreFoundAddedToAndDropped) {
    test::RunOffMainThread([] {
        TMDSRuleManager m;
        auto g = m.NewGroup();
        EXPECT_EQ(g->GroupID(), -1);
        EXPECT_TRUE(g->GroupName().isEmpty());
        // The ID is set after the manager made the group, so the lookup must use the group's
        // current ID.
        g->SetGroupID(12);
        EXPECT_EQ(m.FindGroup(12), g);
        EXPECT_EQ(m.FindGroup(13), nullptr);

        m.AddRule(SampleRule(12, 1));
        m.AddRule(SampleRule(99, 2)); // no such group
        EXPECT_EQ(g->RuleCount(), 1);
        m.SetRuleIndex(12, 1001, 1, 44);
        // An index for a group that is not held is ignored; the 44 stored for group 12 must
        // survive it.
        m.SetRuleIndex(99, 1001, 1, 45);
        EXPECT_EQ(g->GetRuleIndex(1001, 1), 44);

        EXPECT_EQ(m.DeleteGroup(99), 0);
        EXPECT_EQ(m.ClearGroup(99, true), 0);
        EXPECT_EQ(m.DeleteGroup(12), 1);
        EXPECT_EQ(m.GroupCount(), 0);
    });
}

TEST_F(MDSRuleManager, AppliedRulesCarryTheGroupNameAndAreClearedByIt) {
    test::RunOffMainThread([] {
        Rig rig;
        RuleEventLog& log = rig.log;
        Target& a = rig.a;
        TMDSRuleManager& m = rig.m;
        Target b(1002, log);
        LoadGroup(m, 17, QStringLiteral("Lab_A"), {a.Setter, b.Setter}, {1, 2});
        LoadGroup(m, 18, QStringLiteral("Office"), {a.Setter}, {3});

        m.ApplyAll(false);
        // Both devices write to the one fixture table: two devices times two rules give four
        // "Lab_A" rows, and the second group adds one.
        EXPECT_EQ(InstalledComments(), (QStringList{"Lab_A", "Lab_A", "Lab_A", "Lab_A", "Office"}));
        ASSERT_EQ(log.Indexes.size(), 5u);
        // Every target and every rule, in list order.
        const std::vector<std::pair<int, int>> pairs = {{1001, 1}, {1001, 2}, {1002, 1}, {1002, 2}, {1001, 3}};
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(log.Indexes[i].Device, pairs[i].first);
            EXPECT_EQ(log.Indexes[i].Rule, pairs[i].second);
        }

        m.QueueCommand(TMDSRuleManager::kClearGroup, 17);
        ASSERT_TRUE(WaitFor([&] { return InstalledComments() == QStringList{"Office"}; }));
        // The rows can be gone before the group's lists are emptied, since the manager's thread
        // does both, so this needs its own wait.
        ASSERT_TRUE(WaitFor([&] { return m.FindGroup(17)->DeviceCount() == 0; }));
        EXPECT_EQ(m.FindGroup(17)->RuleCount(), 0) << "a cleared group stays, empty";
        EXPECT_TRUE(log.Texts.empty());
    });
}

TEST_F(MDSRuleManager, OnlyNewSkipsThePairsWhoseIndexIsKnown) {
    test::RunOffMainThread([] {
        Rig rig;
        RuleEventLog& log = rig.log;
        Target& a = rig.a;
        TMDSRuleManager& m = rig.m;
        // The data module's handler stores each new index.
        auto events = log.Events();
        const auto record = events.OnSavePermitIndex;
        events.OnSavePermitIndex = [&](std::int32_t T, std::int32_t G, std::int32_t D, std::int32_t R, std::int64_t I) {
            record(T, G, D, R, I);
            m.SetRuleIndex(G, D, R, I);
        };
        // This replaces the handlers set by Target. The copied original is still called, so the
        // log fills as before.
        a.Setter->SetEvents(events);

        LoadGroup(m, 20, QStringLiteral("Lab"), {a.Setter}, {1, 2});
        // No index is known yet, so even an only-new pass sends both rules.
        m.ApplyAll(true);
        EXPECT_EQ(RuleSwitch().RuleRows().size(), 2u);

        // Cleared by a console, then re-read with the same rules: the known pairs are not sent again, a new one is.
        m.ClearGroup(20, false);
        LoadGroup(m, 20, QStringLiteral("Lab"), {a.Setter}, {1, 2, 3});
        m.ApplyAll(true);
        // ClearGroup with false left the two rows on the switch and the indexes in the group.
        // Rules 1 and 2 are skipped, rule 3 is sent, and 2 + 1 makes 3 rows.
        EXPECT_EQ(RuleSwitch().RuleRows().size(), 3u);
        ASSERT_EQ(log.Indexes.size(), 3u);
        EXPECT_EQ(log.Indexes[2].Rule, 3);
    });
}

TEST_F(MDSRuleManager, QueuedCommandsRunInOrderOnTheManagersThread) {
    test::RunOffMainThread([] {
        Rig rig;
        Target& a = rig.a;
        TMDSRuleManager& m = rig.m;
        // The handler writes to the list on the manager's thread while the test body reads it.
        std::mutex lock;
        std::vector<QString> seen;
        m.SetOnReloadGroup([&](std::int32_t ID) {
            // Linux limits a thread name to 16 bytes with its terminator; "MDSRuleManager" has 14
            // characters and fits uncut.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            std::lock_guard guard(lock);
            seen.push_back(QStringLiteral("reload %1 on %2").arg(ID).arg(QString::fromLatin1(name)));
            // The loader makes a group it does not hold yet.
            LoadGroup(m, ID, QStringLiteral("G%1").arg(ID), {a.Setter}, {1});
            // The handler calls back into the manager from the manager's thread, so no lock these
            // calls need may be held around it. Applying here also puts "G30" on the switch before
            // the queued delete of group 30 runs.
            m.FindGroup(ID)->ApplyRules(false);
        });

        m.QueueCommand(TMDSRuleManager::kReloadGroup, 30);
        m.QueueCommand(TMDSRuleManager::kReloadGroup, 31);
        m.QueueCommand(77, 30); // unknown: dropped
        m.QueueCommand(TMDSRuleManager::kDeleteGroup, 30);
        m.QueueCommand(TMDSRuleManager::kDeleteGroup, 555); // not held: nothing
        // One group is also held right after the first reload, so the count means something only
        // together with an empty queue.
        ASSERT_TRUE(WaitFor([&] { return m.QueuedCount() == 0 && m.GroupCount() == 1; }));
        ASSERT_TRUE(WaitFor([&] { return InstalledComments() == QStringList{"G31"}; }));
        std::lock_guard guard(lock);
        EXPECT_EQ(seen, (std::vector<QString>{"reload 30 on MDSRuleManager", "reload 31 on MDSRuleManager"}));
        EXPECT_EQ(m.FindGroup(30), nullptr);
    });
}

TEST_F(MDSRuleManager, ASlowSwitchDoesNotHoldUpQueueing) {
    test::RunOffMainThread([] {
        Rig rig({SnmpdFixture::Hold(QStringLiteral("%1.10.0").arg(SnmpdFixture::RuleScalars))});
        RuleEventLog& log = rig.log;
        Target& a = rig.a;
        TMDSRuleManager& m = rig.m;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::int32_t> reloaded;
        m.SetOnReloadGroup([&](std::int32_t ID) {
            std::lock_guard guard(lock);
            reloaded.push_back(ID);
            changed.notify_all();
        });
        // The group has a device but no rules, so nothing but the clear has to reach the switch.
        LoadGroup(m, 40, QStringLiteral("Slow"), {a.Setter}, {});

        // The clear goes out and the switch sits on it.
        m.QueueCommand(TMDSRuleManager::kClearGroup, 40);
        // Going on before the clear is held would prove nothing, as the manager's thread might not
        // be busy yet.
        ASSERT_TRUE(RuleSwitch().WaitHeld(30000));

        // A console's notice meanwhile is queued at once, while the clear is still in flight.
        auto queued = std::async(std::launch::async, [&] { m.QueueCommand(TMDSRuleManager::kReloadGroup, 41); });
        // The call runs on a thread of its own, so queueing that blocks shows up as a timeout here
        // and does not hang the test body.
        const bool returned = queued.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Read before the release: if the switch were no longer holding the clear, a quick return
        // would say nothing about queueing.
        const bool stillHeld = RuleSwitch().Held();
        // The future's destructor waits for its thread, so the hold must be lifted even when
        // queueing got stuck.
        RuleSwitch().ReleaseHold();
        EXPECT_TRUE(returned) << "queueing waited for the switch";
        EXPECT_TRUE(stillHeld);

        // The queued command still runs, after the clear.
        std::unique_lock guard(lock);
        // The predicate covers a notice sent before this wait began as well as spurious wakeups.
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !reloaded.empty(); }));
        EXPECT_EQ(reloaded, std::vector<std::int32_t>{41});
        EXPECT_TRUE(log.Texts.empty());
    });
}

} // namespace
} // namespace kro
