#pragma once
// What the console, the server and the report generator share of the management protocol: the version
// record, the check of a received management frame with its messages, and the name tables of agent
// connection states, firmware upgrades and schedule kinds, indexed by the code that the programs store and send.

#include <QByteArrayView>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kro {

#pragma pack(push, 1)
// A program or firmware version as records and frames carry it.
struct TVersionRec {
    quint32_le Build;
    quint16_le Minor;
    quint16_le Major;
};
#pragma pack(pop)
static_assert(sizeof(TVersionRec) == 8);
static_assert(offsetof(TVersionRec, Build) == 0);
static_assert(offsetof(TVersionRec, Minor) == 4);
static_assert(offsetof(TVersionRec, Major) == 6);

// "major.minor.build", the first part optionally led by a lower-case "v". Anything but three parts gives the
// zero record; a part that is no number gives 0.
TVersionRec StrToVersion(const QString& Text);
// Major, minor and build, in this order, put into the "%d" fields of Format (the programs pass "%d.%d.%d");
// "%%" gives "%", any other text is copied.
QString VersionToStr(const TVersionRec& Version, const QString& Format);

// Messages of the frame check, indexed by its result code.
inline constexpr std::array<const char*, 5> FrameCheckMessages = {
    "No Error.", "Invalid data type.", "Prefix Mismatch.", "Suffix Mismatch.", "ChaeckSum Mismatch.",
};
QString FrameCheckMessage(int Code);

// The check of a received management frame; Message receives the text of the result. True only when the
// frame passes.
bool ValidatePacket(QByteArrayView Frame, std::uint32_t ExpectedSuffix, QString& Message);

// Agent connection states of a device: the state pair of the device object and byte 36 of its state record.
enum AgentState : std::uint8_t {
    asNotAssigned = 0,
    asInit = 1,
    asNotConnect = 2,
    asDisconnect = 3,
    asRunning = 4,
    asSleep = 5,
    asShutdown = 6,
    asRxErr = 7,
    asDeleted = 8,
    asNew = 9,
    asUnknownErr = 10,
    asInActive = 11,
};
inline constexpr int kAgentStateCount = 12;

inline constexpr std::array<const char*, kAgentStateCount> AgentStateNames = {
    "Not Assigned", "Init",  "Not Connect", "Disconnect", "Running",    "Sleep",
    "Shutdown",     "RxErr", "Deleted",     "New",        "UnknownErr", "InActive",
};

// SNMP states of a device: the state its observer keeps, byte 50 of its state record. Their names are in
// U_SNMP_Const.
inline constexpr std::uint8_t kSNMPStateInit = 0;
inline constexpr std::uint8_t kSNMPStateNormal = 1;
inline constexpr std::uint8_t kSNMPStateNoResponse = 2;
inline constexpr std::uint8_t kSNMPStateBlocked = 3;
inline constexpr std::uint8_t kSNMPStateQueryError = 4;
inline constexpr std::uint8_t kSNMPStateRecover = 5;
inline constexpr std::uint8_t kSNMPStateDead = 6;
inline constexpr std::uint8_t kSNMPStateServiceStop = 7;
inline constexpr std::uint8_t kSNMPStateNew = 8;
inline constexpr std::uint8_t kSNMPStateInvalidCommunity = 9;
inline constexpr std::uint8_t kSNMPStateInvalidUserProfile = 10;
inline constexpr std::uint8_t kSNMPStateInvalidOid = 11;
inline constexpr std::uint8_t kSNMPStateUpgrading = 12;
inline constexpr std::uint8_t kSNMPStateRebootUpgrade = 13;
inline constexpr std::uint8_t kSNMPStateUnknown = 14;
inline constexpr std::uint8_t kSNMPStateNotAssigned = 15;
inline constexpr int kSNMPStateCount = 16;

// The fault states of an SNMP device: not (or no longer) answering (Init, No Response, Blocked, Query Error, Dead,
// New) or answering to none of its credentials (the three Invalid states). The console marks such a device in
// its tree, and for such a device the server lets a dropped agent connection decide its state at once.
constexpr bool IsSNMPFaultState(int State) {
    switch (State) {
    case kSNMPStateInit:
    case kSNMPStateNoResponse:
    case kSNMPStateBlocked:
    case kSNMPStateQueryError:
    case kSNMPStateDead:
    case kSNMPStateNew:
    case kSNMPStateInvalidCommunity:
    case kSNMPStateInvalidUserProfile:
    case kSNMPStateInvalidOid:
        return true;
    default:
        return false;
    }
}

// Codes of the three firmware tables below.
enum FwUpgraderState : std::uint8_t {
    fusIdle = 0,
    fusStandBy = 1,
    fusUpgrading = 2,
    fusPause = 3,
    fusRetryUpgrade = 4,
    fusUpgradeFail = 5,
    fusCompleted = 6,
    fusSuccess = 7,
};
enum FwStepResult : std::uint8_t {
    fsrWait = 0,
    fsrUpgrading = 1,
    fsrRebooting = 2,
    fsrRebootCompleted = 3,
    fsrUpgradeSuccess = 4,
    fsrSystemError = 5,
    fsrImageDownloadError = 6,
    fsrImageCheckError = 7,
    fsrSnmpRequestError = 8,
};
enum FwJobState : std::uint8_t {
    fjsWait = 0,
    fjsUpgradeStandBy = 1,
    fjsStartUpgrade = 2,
    fjsUpgrading = 3,
    fjsUpgradeComplete = 4,
    fjsUpgradeFail = 5,
    fjsUpgradeStop = 6,
    fjsRebootStandBy = 7,
    fjsRebootStandByOnly = 8,
    fjsRebooting = 9,
    fjsRebootingOnly = 10,
    fjsUpgradeRebootComplete = 11,
    fjsRebootCompleteOnly = 12,
};

// States of a firmware upgrader (a task of the firmware manager).
inline constexpr std::array<const char*, 8> FwUpgraderStateNames = {
    "Idle.", "StandBy.", "Upgrading...", "Pause", "Retry Upgrade.", "Upgrade Fail.", "Completed.", "Success.",
};

// Results of one upgrade step on a device.
inline constexpr std::array<const char*, 9> FwStepResultNames = {
    "Wait",
    "Upgrading",
    "Rebooting",
    "Reboot Completed",
    "Upgrade Success",
    "System Error",
    "Image Download Error",
    "Image Check Error",
    "SNMP Request Error",
};

// States of the firmware job of one device.
inline constexpr std::array<const char*, 13> FwJobStateNames = {
    "Wait",
    "Upgrade StandBy",
    "Start Upgrade",
    "Upgrading...",
    "Upgrade Complete",
    "Upgrade Fail",
    "Upgrade Stop",
    "Reboot StandBy",
    "Reboot StandBy(Reboot Only)",
    "Rebooting...",
    "Rebooting(Reboot Only)",
    "Upgrade & Reboot Complete",
    "Reboot Complete(Reboot Only)",
};

inline constexpr std::array<const char*, 5> ScheduleKindNames = {
    "Daily", "Weekly", "Monthly", "Manually", "Manually Complete",
};

// The name of a code; empty for a code outside the table.
QString AgentStateName(int Code);
QString FwUpgraderStateName(int Code);
QString FwStepResultName(int Code);
QString FwJobStateName(int Code);
QString ScheduleKindName(int Code);

} // namespace kro
