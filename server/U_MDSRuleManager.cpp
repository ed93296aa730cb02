/*
 * Keeps groups of permit rules in memory and carries them to switches, either directly or through
 * queued commands run one after another by a timer tick. A group pairs a rule list with a list of
 * switch writers and remembers the index known for a device and rule. Switch work runs on copies
 * taken under the short data locks, so lookups and index updates go on while a switch is slow.
 * Locks nest in one direction: a group's work lock before its data lock, and the manager's list
 * lock before a group's data lock. A group must have its identifier set before commands can find
 * it.
 */
#include "server/U_MDSRuleManager.h"

#include "server/U_SpoolCommon.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>
#include <exception>

namespace kro {

namespace {

// Call it only from inside a catch block: the text comes from std::current_exception(), which is
// empty elsewhere.
void LogFailure(const char* Operation) {
    WriteExceptionLog(LogError, QString::fromLatin1(Operation), SpoolFailureText(std::current_exception()));
}

} // namespace

// ---- TMDSRuleGroup ----

TMDSRuleGroup::TMDSRuleGroup(std::int32_t GroupID, const QString& GroupName)
    : FGroupID(GroupID), FGroupName(GroupName) {}

TMDSRuleGroup::~TMDSRuleGroup() {
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    try {
        Clear(false);
    } catch (...) {
        LogFailure("MDSRuleGroup.Destroy");
    }
}

std::int32_t TMDSRuleGroup::GroupID() const {
    std::lock_guard lock(FLock);
    return FGroupID;
}

void TMDSRuleGroup::SetGroupID(std::int32_t Value) {
    std::lock_guard lock(FLock);
    FGroupID = Value;
}

QString TMDSRuleGroup::GroupName() const {
    std::lock_guard lock(FLock);
    return FGroupName;
}

void TMDSRuleGroup::SetGroupName(const QString& Value) {
    std::lock_guard lock(FLock);
    FGroupName = Value;
}

int TMDSRuleGroup::Clear(bool Send) {
    // Taken before FLock, as in ApplyRules; the opposite order in one of them could deadlock the
    // two.
    std::lock_guard work(FWorkLock);
    std::vector<std::shared_ptr<TMDSRuleSetter>> devices;
    std::int32_t id = 0;
    QString name;
    {
        std::lock_guard lock(FLock);
        // The lists are emptied before a switch is asked. A reader therefore sees the group empty
        // while the removal is still under way, and the targets must be added again before the
        // next apply.
        devices.swap(FDevices);
        FRules.clear();
        // Read in the same locked step as the swap, so a concurrent rename cannot pair the old
        // targets with a new name.
        id = FGroupID;
        name = FGroupName;
    }
    if (Send) {
        for (const auto& device : devices) {
            device->ClearRule(id, name);
        }
    }
    return 0;
}

std::optional<TPermitRuleRec> TMDSRuleGroup::FindRule(std::int32_t RuleID) const {
    std::lock_guard lock(FLock);
    for (const TPermitRuleRec& r : FRules) {
        if (r.RuleID == RuleID) {
            return r;
        }
    }
    return std::nullopt;
}

TPermitRuleRec TMDSRuleGroup::AddRule(const TPermitRuleRec& Rec) {
    std::lock_guard lock(FLock);
    for (TPermitRuleRec& r : FRules) {
        if (r.RuleID == Rec.RuleID) {
            // Replacing in place keeps the rule's position, and ApplyRules sends in list order:
            // with rules 1, 2, 3, a new version of 2 is still sent second.
            r = Rec;
            return r;
        }
    }
    FRules.push_back(Rec);
    return Rec;
}

int TMDSRuleGroup::RuleCount() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FRules.size());
}

std::shared_ptr<TMDSRuleSetter> TMDSRuleGroup::FindDevice(std::int32_t DeviceID) const {
    std::lock_guard lock(FLock);
    for (const auto& d : FDevices) {
        if (d->DeviceID() == DeviceID) {
            return d;
        }
    }
    return nullptr;
}

std::shared_ptr<TMDSRuleSetter> TMDSRuleGroup::AddDevice(std::shared_ptr<TMDSRuleSetter> Setter) {
    if (!Setter) {
        return nullptr;
    }
    std::lock_guard lock(FLock);
    for (const auto& d : FDevices) {
        if (d->DeviceID() == Setter->DeviceID()) {
            // The writer already held wins and the one passed in is not stored, so callers should
            // go on with the returned pointer.
            return d;
        }
    }
    FDevices.push_back(Setter);
    return Setter;
}

int TMDSRuleGroup::DeviceCount() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FDevices.size());
}

std::int64_t TMDSRuleGroup::GetRuleIndex(std::int32_t DeviceID, std::int32_t RuleID) const {
    std::lock_guard lock(FLock);
    const auto it = FApplied.find({DeviceID, RuleID});
    // A stored 0 cannot be told from a missing entry; ApplyRules with OnlyNew sends the rule in
    // both cases.
    return it == FApplied.end() ? 0 : it->second;
}

void TMDSRuleGroup::SetRuleIndex(std::int32_t DeviceID, std::int32_t RuleID, std::int64_t Index) {
    std::lock_guard lock(FLock);
    FApplied[{DeviceID, RuleID}] = Index;
}

void TMDSRuleGroup::ApplyRules(bool OnlyNew) {
    std::lock_guard work(FWorkLock);
    std::vector<std::shared_ptr<TMDSRuleSetter>> devices;
    std::vector<TPermitRuleRec> rules;
    QString comment;
    {
        // This block must end before the loop: GetRuleIndex locks FLock again, and a std::mutex
        // cannot be taken twice by one thread.
        std::lock_guard lock(FLock);
        devices = FDevices;
        rules = FRules;
        comment = TMDSRuleSetter::RuleComment(FGroupName);
    }
    for (const auto& device : devices) {
        // Copied by value because the comment is overwritten below; the rule held in FRules keeps
        // its own.
        for (TPermitRuleRec rule : rules) {
            // If device 5 has index 3 for rule 10 and none for rule 11, OnlyNew sends just rule 11
            // to it.
            if (OnlyNew && GetRuleIndex(device->DeviceID(), rule.RuleID) != 0) {
                continue;
            }
            // The table's comment column holds the group code or nothing until the group is saved; the
            // switch must hold the name by which the group is cleared.
            rule.Comment = comment;
            device->ApplyRule(rule);
        }
    }
}

// ---- TMDSRuleManager ----

TMDSRuleManager::TMDSRuleManager() {
    // The tick captures this, so the timer must be gone before the members it uses; the destructor
    // sees to that.
    FTimer = std::make_unique<TSimpleThreadTimer>(
        QStringLiteral("MDSRuleManager"), [this](TSimpleThreadTimer&) { ProcessQueue(); }, nullptr, false);
}

TMDSRuleManager::~TMDSRuleManager() {
    FTimer->SetOnTick(nullptr);
    FTimer->Stop();
    FTimer.reset();
    {
        std::lock_guard lock(FQueueLock);
        // Commands still waiting are dropped, not run.
        FQueue.clear();
    }
    // Freed outside the list lock: a group waits there for its running switch work, whose index event may
    // look groups up.
    std::vector<std::shared_ptr<TMDSRuleGroup>> groups;
    {
        std::lock_guard lock(FGroupLock);
        groups.swap(FGroups);
    }
    // Drops the manager's references; a group that a caller still holds lives on until that
    // pointer goes.
    groups.clear();
}

void TMDSRuleManager::SetOnReloadGroup(TOnReloadGroup Handler) {
    std::lock_guard lock(FHandlerLock);
    FOnReloadGroup = std::move(Handler);
}

void TMDSRuleManager::QueueCommand(std::int32_t Command, std::int32_t Argument) {
    std::lock_guard lock(FQueueLock);
    FQueue.emplace_back(Command, Argument);
}

int TMDSRuleManager::QueuedCount() const {
    std::lock_guard lock(FQueueLock);
    return static_cast<int>(FQueue.size());
}

void TMDSRuleManager::ProcessQueue() {
    // Taken before the queue is swapped out. Otherwise a second pass could take later commands and
    // finish them ahead of the earlier ones.
    std::lock_guard pass(FProcessLock);
    std::vector<std::pair<std::int32_t, std::int32_t>> commands;
    {
        std::lock_guard lock(FQueueLock);
        // Commands that arrive during the pass land in the emptied queue and wait for the next
        // pass.
        commands.swap(FQueue);
    }
    for (const auto& [command, argument] : commands) {
        // Caught per command, so that one failure does not cost the rest of the batch, which has
        // already left the queue.
        try {
            RunCommand(command, argument);
        } catch (...) {
            LogFailure("MDSRuleManager.ProcessQueue");
        }
    }
}

void TMDSRuleManager::RunCommand(std::int32_t Command, std::int32_t Argument) {
    switch (Command) {
    case kDeleteGroup:
        DeleteGroup(Argument);
        break;
    case kReloadGroup: {
        TOnReloadGroup handler;
        {
            std::lock_guard lock(FHandlerLock);
            // Copied so that the handler runs without FHandlerLock and may take its time or even
            // replace itself.
            handler = FOnReloadGroup;
        }
        if (handler) {
            handler(Argument);
        }
        break;
    }
    case kClearGroup:
        ClearGroup(Argument, true);
        break;
    default:
        break;
    }
}

std::shared_ptr<TMDSRuleGroup> TMDSRuleManager::NewGroup() {
    // The group is listed at once under identifier -1, and FindGroup returns the first match, so
    // keep the returned pointer until SetGroupID has been called.
    auto group = std::make_shared<TMDSRuleGroup>(-1, QString());
    std::lock_guard lock(FGroupLock);
    FGroups.push_back(group);
    return group;
}

std::shared_ptr<TMDSRuleGroup> TMDSRuleManager::FindGroup(std::int32_t GroupID) const {
    std::lock_guard lock(FGroupLock);
    for (const auto& g : FGroups) {
        if (g->GroupID() == GroupID) {
            // The shared pointer keeps the group usable even if another thread deletes it from the
            // list right afterwards.
            return g;
        }
    }
    return nullptr;
}

int TMDSRuleManager::GroupCount() const {
    std::lock_guard lock(FGroupLock);
    return static_cast<int>(FGroups.size());
}

std::vector<std::shared_ptr<TMDSRuleGroup>> TMDSRuleManager::GroupSnapshot() const {
    std::lock_guard lock(FGroupLock);
    return FGroups;
}

void TMDSRuleManager::AddRule(const TPermitRuleRec& Rec) {
    if (const auto group = FindGroup(Rec.GroupID)) {
        group->AddRule(Rec);
    }
}

int TMDSRuleManager::ClearGroup(std::int32_t GroupID, bool Send) {
    try {
        if (const auto group = FindGroup(GroupID)) {
            group->Clear(Send);
        }
    } catch (...) {
        LogFailure("MDSRuleManager.ClearGroup");
    }
    // The result is 0 for a cleared group, an unknown one and a failure alike; only the log shows
    // the last.
    return 0;
}

int TMDSRuleManager::DeleteGroup(std::int32_t GroupID) {
    try {
        std::shared_ptr<TMDSRuleGroup> group;
        {
            std::lock_guard lock(FGroupLock);
            const auto it = std::find_if(FGroups.begin(), FGroups.end(),
                                         [GroupID](const auto& g) { return g->GroupID() == GroupID; });
            if (it == FGroups.end()) {
                return 0;
            }
            group = *it;
            // Taken off the list first, so new lookups miss the group while its switches are being
            // cleared. The local pointer keeps it alive, and the list lock is free again before
            // that slow work starts.
            FGroups.erase(it);
        }
        group->Clear(true);
        return 1;
    } catch (...) {
        LogFailure("MDSRuleManager.DeleteGroup");
        return 0;
    }
}

void TMDSRuleManager::SetRuleIndex(std::int32_t GroupID, std::int32_t DeviceID, std::int32_t RuleID,
                                   std::int64_t Index) {
    if (const auto group = FindGroup(GroupID)) {
        group->SetRuleIndex(DeviceID, RuleID, Index);
    }
}

void TMDSRuleManager::ApplyAll(bool OnlyNew) {
    // Works on a snapshot, so the list lock is not held during switch work. A group deleted
    // meanwhile is still visited, but Clear has emptied its lists and nothing is sent for it.
    for (const auto& group : GroupSnapshot()) {
        try {
            group->ApplyRules(OnlyNew);
        } catch (...) {
            LogFailure("MDSRuleManager.ApplyAll");
        }
    }
}

} // namespace kro
