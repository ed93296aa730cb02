#pragma once
// The permit-rule writer of one switch: installs the permit and deny rules of the attack detection by SNMP
// sets to the maker's private MIB, finds the index the switch gave each new rule, and removes a group's rules
// again by their comment. The device's observer owns it and lends it its agent through TMDSRuleDevice.

#include "common/U_KROCommProtocols.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kro {

class TSimpleSNMPAgent;

// A permit or deny rule as the group loader fills it from table PermitRule. Texts are cut to their widths
// when they are sent.
struct TPermitRuleRec {
    static constexpr int kCommentChars = 49; // 50 with the terminator
    static constexpr int kMacChars = 17;
    static constexpr int kIPChars = 40;
    static constexpr int kPortChars = 6;

    std::int32_t Reserved[3] = {};
    std::int32_t GroupID = 0;
    std::int32_t Tag = 0;      // handed to the events as their first argument
    std::int32_t DeviceID = 0; // set by ApplyRule to the target device
    std::int32_t RuleID = 0;
    QString Comment;
    std::uint8_t RuleType = 0; // 0 deny, 1 permit
    std::int32_t Protocol = 0;
    QString SrcMac;
    QString SrcMacMask;
    QString DstMac;
    QString DstMacMask;
    QString SrcIP;
    QString DstIP;
    QString SrcPort; // decimal, "any" for -1 (PortText)
    QString DstPort;
    std::uint8_t Flags[2] = {};

    // The port column's text: "any" for -1.
    static QString PortText(int Port);
};

// What the rule writer reports: the index a switch gave a rule, and failures as log texts. The server keeps
// one set and the observers copy it into their writers.
struct TMDSRuleEvents {
    std::function<void(std::int32_t Tag, std::int32_t GroupID, std::int32_t DeviceID, std::int32_t RuleID,
                       std::int64_t Index)>
        OnSavePermitIndex;
    std::function<void()> OnSavePermitLastTime; // no writer raises it; kept for the handlers that bind it
    std::function<void(std::int32_t Tag, std::int32_t GroupID, std::int32_t DeviceID, std::int32_t RuleID,
                       const QString& Text)>
        OnSaveRuleSettingLog;
};

// What the writer needs of its device's observer.
class TMDSRuleDevice {
public:
    virtual ~TMDSRuleDevice() = default;
    virtual std::int32_t DeviceID() const = 0;
    // The software version of the device's state record (bytes 192 to 199).
    virtual TVersionRec SWVersion() const = 0;
    // True when the ping state is OK, else after a fresh ping has updated it and found the device.
    virtual bool PingReady() = 0;
    // The device's sysUpTime as the observer reads it; 0 when it gives none.
    virtual std::int64_t ReadSysUpTime() = 0;
    // Runs Work with the device's agent while no other work of the observer uses it; false when the
    // observer has no agent (Work is not run).
    virtual bool WithAgent(const std::function<void(TSimpleSNMPAgent& Agent)>& Work) = 0;
};

class TMDSRuleSetter {
public:
    static constexpr const char* kRuleBase = "1.3.6.1.4.1.59046.1.3.3.16";
    static constexpr const char* kRuleIndexColumn = "1.3.6.1.4.1.59046.1.3.3.15.1.1";
    static constexpr int kActionInstall = 1;
    static constexpr int kActionClear = 2;
    static constexpr int kWalkTimeoutSeconds = 30;

    // How a firmware takes rules: not at all, without MAC masks, or with masks first and without them when
    // the switch refuses that.
    enum class TSendMode : std::uint8_t { None, WithoutMask, MaskThenWithout };

    explicit TMDSRuleSetter(TMDSRuleDevice& Device);
    TMDSRuleSetter(const TMDSRuleSetter&) = delete;
    TMDSRuleSetter& operator=(const TMDSRuleSetter&) = delete;

    // The observer is going away: waits for running rule work, and every later call does nothing. The observer
    // calls it before it gives up its agent and without holding the agent's lock (running work may need it).
    void Detach();
    std::int32_t DeviceID() const { return FDeviceID; }

    void SetEvents(TMDSRuleEvents Events);
    TMDSRuleEvents Events() const;
    // The pause between a rule's set and the walk that looks for its index (the switch files it meanwhile).
    void SetSettleTime(std::chrono::milliseconds Value);

    // Installs Rec on the device when it answers and its firmware takes rules; Rec's device identifier
    // becomes the device's. A rule that does not reach the switch is logged with the reason.
    void ApplyRule(TPermitRuleRec Rec);
    // Removes every rule whose comment is the group name (blanks as "_"); true when the set succeeded.
    bool ClearRule(std::int32_t GroupID, const QString& GroupName);
    // Sets the rule and looks for its index; true when it was installed and its index found.
    bool SendRule(const TPermitRuleRec& Rec, bool WithMask);
    bool CheckDeviceReady();
    // The rule indexes the switch lists, in walk order; true when the walk succeeded.
    bool ReadRuleIndexList(QStringList& List);

    static TSendMode SendModeOf(const TVersionRec& Version);
    // The comment by which a group's rules are installed and cleared: blanks as "_", cut to the comment width.
    static QString RuleComment(const QString& GroupName);

private:
    // Why is set to the reason when the rule was not installed or its index not found.
    bool SendRuleLocked(const TPermitRuleRec& Rec, bool WithMask, QString& Why);
    // Empty when the device answers, else why it does not count as ready.
    QString NotReadyReason();
    void LogNotApplied(const TPermitRuleRec& Rec, const QString& Why) const;
    void RuleSettingLog(std::int32_t Tag, std::int32_t GroupID, std::int32_t RuleID, const QString& Text) const;

    const std::int32_t FDeviceID;
    // One rule transaction at a time per switch: the index of a new rule is told apart by the walks before and
    // after its set, which another set of rules in between would confuse. Only rule work takes it.
    std::recursive_mutex FWorkLock;
    TMDSRuleDevice* FDevice; // guarded by FWorkLock; none once detached
    mutable std::mutex FEventLock;
    TMDSRuleEvents FEvents;
    std::atomic<std::int64_t> FSettleMs{1000};
};

} // namespace kro
