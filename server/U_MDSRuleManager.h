#pragma once
// The server's permit-rule groups of the attack detection: each TMDSRuleGroup names a set of rules and the
// switches they apply to; TMDSRuleManager holds all groups, runs the consoles' group commands (command 1113)
// on its thread "MDSRuleManager" and pushes the rules through each switch's rule writer.

#include "server/U_MDSRuleSetter.h"

#include "common/ThreadTimer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kro {

class TMDSRuleGroup {
public:
    TMDSRuleGroup(std::int32_t GroupID, const QString& GroupName);
    ~TMDSRuleGroup();
    TMDSRuleGroup(const TMDSRuleGroup&) = delete;
    TMDSRuleGroup& operator=(const TMDSRuleGroup&) = delete;

    std::int32_t GroupID() const;
    void SetGroupID(std::int32_t Value);
    QString GroupName() const;
    void SetGroupName(const QString& Value);

    // With Send, removes the group's rules from each of its switches (by the group name); then forgets the
    // targets and the rules. The applied indexes stay. Always 0.
    int Clear(bool Send);

    std::optional<TPermitRuleRec> FindRule(std::int32_t RuleID) const;
    // Replaces the rule with the same identifier, or appends it; returns the stored copy.
    TPermitRuleRec AddRule(const TPermitRuleRec& Rec);
    int RuleCount() const;

    std::shared_ptr<TMDSRuleSetter> FindDevice(std::int32_t DeviceID) const;
    // Appends the writer unless one of the same device is there (that one is returned); none in, none out.
    std::shared_ptr<TMDSRuleSetter> AddDevice(std::shared_ptr<TMDSRuleSetter> Setter);
    int DeviceCount() const;

    // The index a switch gave a rule; 0 when none is known.
    std::int64_t GetRuleIndex(std::int32_t DeviceID, std::int32_t RuleID) const;
    void SetRuleIndex(std::int32_t DeviceID, std::int32_t RuleID, std::int64_t Index);

    // Installs every rule on every target, in list order; with OnlyNew, pairs whose index is known are skipped.
    // Each rule goes out with the group name as its comment, the name by which Clear removes it.
    void ApplyRules(bool OnlyNew);

private:
    mutable std::mutex FLock; // identifier, name, targets, rules and indexes; never held while a switch is asked
    // One apply or clear of this group at a time, so that a clear never runs between the sets of an apply.
    std::mutex FWorkLock;
    std::int32_t FGroupID;
    QString FGroupName;
    std::vector<std::shared_ptr<TMDSRuleSetter>> FDevices;
    std::vector<TPermitRuleRec> FRules;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> FApplied; // (device, rule) -> index
};

class TMDSRuleManager {
public:
    // Group commands of command 1113; the argument is a group identifier.
    static constexpr std::int32_t kDeleteGroup = 31;
    static constexpr std::int32_t kReloadGroup = 40;
    static constexpr std::int32_t kClearGroup = 43;

    using TOnReloadGroup = std::function<void(std::int32_t GroupID)>;

    TMDSRuleManager();
    // Stops the thread first; frees the groups without touching the switches.
    ~TMDSRuleManager();
    TMDSRuleManager(const TMDSRuleManager&) = delete;
    TMDSRuleManager& operator=(const TMDSRuleManager&) = delete;

    // Bound by the data module to its group loader, which re-reads the group and applies its rules.
    void SetOnReloadGroup(TOnReloadGroup Handler);

    // Queues a group command; never waits for switch work.
    void QueueCommand(std::int32_t Command, std::int32_t Argument);
    int QueuedCount() const;
    // The thread's tick: takes the queued commands and runs them in order.
    void ProcessQueue();

    std::shared_ptr<TMDSRuleGroup> NewGroup();
    std::shared_ptr<TMDSRuleGroup> FindGroup(std::int32_t GroupID) const;
    int GroupCount() const;
    // To the group of the rule's group identifier; ignored when there is none.
    void AddRule(const TPermitRuleRec& Rec);
    int ClearGroup(std::int32_t GroupID, bool Send);
    // Clears the group on its switches and drops it; 1 when it was held.
    int DeleteGroup(std::int32_t GroupID);
    void SetRuleIndex(std::int32_t GroupID, std::int32_t DeviceID, std::int32_t RuleID, std::int64_t Index);
    void ApplyAll(bool OnlyNew);

private:
    void RunCommand(std::int32_t Command, std::int32_t Argument);
    std::vector<std::shared_ptr<TMDSRuleGroup>> GroupSnapshot() const;

    mutable std::mutex FQueueLock; // the queue only: swapped out whole, run outside the lock
    std::vector<std::pair<std::int32_t, std::int32_t>> FQueue;
    std::mutex FProcessLock; // one pass at a time keeps the commands in arrival order
    mutable std::mutex FGroupLock;
    std::vector<std::shared_ptr<TMDSRuleGroup>> FGroups;
    mutable std::mutex FHandlerLock;
    TOnReloadGroup FOnReloadGroup;
    std::unique_ptr<TSimpleThreadTimer> FTimer; // last: its ticks use everything above
};

} // namespace kro
