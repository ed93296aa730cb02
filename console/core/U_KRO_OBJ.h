#pragma once
// The console's view of every managed object: TManageObj, the common base; TManageGroup, a node of the group
// trees; TKRODevice, a managed device with its model, port tables and the device-state record that the server
// sends; and TDeviceList, every object by identifier with the state block, the selection, the group tree of the
// current view mode and the refresh tick. Objects live on the main thread; the list's lock guards membership,
// the identifier table and the counters only.

#include "common/CU_Utils.h"
#include "common/DeviceRecords.h"
#include "common/U_SNMPv3.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kro::console {

class TDeviceList;
class TManageObj;

// Identifiers: groups below 1000 (the root is 0), devices from 1001.
inline constexpr int kRootID = 0;
inline constexpr int kFirstGroupIDAbove = 1000;

// Group trees; the device list's view mode picks the one shown.
enum TViewMode : std::uint8_t { ViewLogical = 0, ViewNetClass = 1, ViewDepartment = 2 };

// Device kinds of TManageObj::DeviceType.
inline constexpr std::uint8_t kDeviceTypeGroup = 0;
inline constexpr std::uint8_t kDeviceTypeOwnSwitch = 1;

// Bits of TKRODevice::AlarmFlags.
inline constexpr std::uint8_t kAlarmFanOff = 0x01;
inline constexpr std::uint8_t kAlarmHot = 0x02;
inline constexpr std::uint8_t kAlarmPower1 = 0x08;
inline constexpr std::uint8_t kAlarmPower2 = 0x10;

inline constexpr int kPortDescriptLength = 255;
inline constexpr int kPortTailSize = 24;
inline constexpr int kPoEEntrySize = 9;
inline constexpr int kChassisBlockSize = 1309;
inline constexpr int kPortTableShortSize = 120;
inline constexpr int kPoETableShortSize = 269;

#pragma pack(push, 1)
// A model's 32-byte feature record as the console reads it. The port-name ranges and the console's feature
// bytes come from the front-panel data of the device views; until they arrive only what the shared model
// tables hold is filled (port count, PoE range and the PoE bit), the rest is 0.
struct TConsoleModelRecord {
    std::int32_t ProfileNumber;
    std::int32_t PortCount;
    std::uint8_t FeRange[2];
    std::uint8_t GeRange[2];
    std::uint8_t XeRange[2];
    std::uint8_t QeRange[2];
    std::uint8_t CopperRange[2];
    std::uint8_t SFPRange[2];
    std::uint8_t SFP2Range[2];
    std::uint8_t SFPQRange[2];
    std::uint8_t PoEFirst;
    std::uint8_t PoELast;
    std::uint8_t Flags[5]; // F0 .. F4
    std::uint8_t Reserved31;
};
#pragma pack(pop)
static_assert(sizeof(TConsoleModelRecord) == 32);
static_assert(offsetof(TConsoleModelRecord, PortCount) == 4);
static_assert(offsetof(TConsoleModelRecord, FeRange) == 8);
static_assert(offsetof(TConsoleModelRecord, CopperRange) == 16);
static_assert(offsetof(TConsoleModelRecord, SFPQRange) == 22);
static_assert(offsetof(TConsoleModelRecord, PoEFirst) == 24);
static_assert(offsetof(TConsoleModelRecord, Flags) == 26);

// The console's record of a model code (a code outside the table gives the record of an unknown name).
TConsoleModelRecord ConsoleModelRecord(int ModelCode);

// Called when a device is given model code 20 (the console beeps); none by default.
void SetModelBeepHandler(std::function<void()> Handler);

// A node of the group tree of the current view mode: children in SortIDX order.
struct TTreeNode {
    TManageObj* Object = nullptr;
    TTreeNode* Parent = nullptr;
    std::vector<TTreeNode*> Children;
    int Row() const; // index among the parent's children, 0 for a node without parent
};

class TManageObj {
public:
    using TChangeEvent = std::function<void(TManageObj& Object)>;

    TManageObj(int PID_Logical, int PID_Department, int PID_NetClass, int DEVICE_ID, const QString& Manage_Name,
               bool IsDevice);
    virtual ~TManageObj();
    TManageObj(const TManageObj&) = delete;
    TManageObj& operator=(const TManageObj&) = delete;

    int DEVICE_ID = 0;
    QString Manage_Name;
    QString Memo;
    std::uint8_t DeviceType = kDeviceTypeGroup;
    int Manager1 = -1;
    int Manager2 = -1;
    bool Selected = false;
    bool IsDevice = false;
    QString Comunity_W;
    QString Comunity_R;
    QString EnterpriseID;
    std::uint8_t SNMPVersion = 2;
    std::shared_ptr<const TSNMPUserProfile> SNMPProfile;
    int MaxChildSortIDX = 0;
    bool HasOwnSwitchBelow = false;
    void* MapShape = nullptr; // the map viewer's shape of this object, none until a loaded map binds one
    TChangeEvent OnChange;    // a parent identifier changed
    TTreeNode TreeNode;       // the object's place in the group tree of the list it belongs to

    int PID_Logical() const { return FPID_Logical; }
    int PID_NetClass() const { return FPID_NetClass; }
    int PID_Department() const { return FPID_Department; }
    int SortIDX() const { return FSortIDX; }

    bool IsGroup() const { return !IsDevice; }
    bool IsTVEDevice() const { return DeviceType == kDeviceTypeOwnSwitch; }
    void SetName(const QString& Name) { Manage_Name = Name; }
    void SetDeviceType(std::uint8_t Type) { DeviceType = Type; }
    void SetPIDLogical(int Value);
    void SetPIDDepartment(int Value);
    void SetPIDNetClass(int Value);
    // The parent in the tree of a view mode (the owning list's mode when none is given).
    int GetParentID() const;
    int GetParentID(std::uint8_t ViewMode) const;
    void SetParentID(int Value);
    // A listed object's node moves to its place among its siblings.
    void SetSortIDX(int Value);
    void SetMaxChildSortIDX(int Value);
    // True when an object below this one in the group tree shows an alarm.
    bool HasAlarmBelow() const;

    TDeviceList* List() const { return FList; }

protected:
    friend class TDeviceList;
    TDeviceList* FList = nullptr;

private:
    // Stores a parent identifier; a change fires OnChange and, in the tree shown, moves the node.
    void SetPID(int& Field, int Value, std::uint8_t Mode);

    int FPID_Logical = 0;
    int FPID_NetClass = 0;
    int FPID_Department = 0;
    int FSortIDX = 0;
};

class TManageGroup : public TManageObj {
public:
    TManageGroup(int PID_Logical, int PID_Department, int PID_NetClass, int DEVICE_ID, const QString& Manage_Name);
    bool IsRoot = false;
};

class TKRODevice : public TManageObj {
public:
    TKRODevice(int PID_Logical, int PID_Department, int PID_NetClass, int DEVICE_ID, const QString& Manage_Name);

    // Model.
    std::uint8_t ModelCode() const { return FModelCode; }
    const QString& ModelName() const { return FModelName; }
    const TConsoleModelRecord& ModelRecord() const { return FModelRecord; }
    void SetModelCode(std::uint8_t Code);
    // Replaces the feature record that SetModelCode copied: the front-panel data of the device views fills
    // what the shared model tables do not hold.
    void SetModelRecord(const TConsoleModelRecord& Record) { FModelRecord = Record; }
    void SetModelName(const QString& Name);
    QString GetModelName() const;
    std::array<std::uint8_t, 5> GetModelFlags() const;
    int GetPortCount() const;
    int GetIfIndexBase() const;
    bool IsIKQModel() const { return FModelCode < 16; }
    bool IsKQ14xModel() const { return FModelCode >= 71 && FModelCode <= 82; }
    bool IsPXModel() const { return FModelCode >= 88 && FModelCode <= 100; }
    bool IsWirelessModel() const { return FModelCode == 101 || FModelCode == 102; }
    bool IsBackboneModel() const { return FModelCode == 133 || FModelCode == 134; }
    bool ModelHasFeatureA() const { return FlagBit(0, 1); }
    bool SupportsPoE() const { return FlagBit(1, 3); }
    bool HasGeXePorts() const { return FlagBit(1, 5) || FlagBit(1, 6); }
    bool HasXePorts() const { return FlagBit(1, 6); }
    bool SupportsSSH() const { return FlagBit(2, 0); }
    bool ModelHasFeatureB() const { return FlagBit(2, 1); }
    bool IsLargePortView() const;
    bool IsIPMEnabled() const;

    // Ports, numbered from 1; a number outside the port count reads as none and is not written.
    int GetPortAdminState(int Port) const;
    void SetPortAdminState(int Port, int Value);
    int GetPortPoEState(int Port) const;
    void SetPortPoEState(int Port, int Value);
    QString GetPortDescript(int Port) const;
    void SetPortDescript(int Port, const QString& Text);
    std::int32_t GetPortState(int Port) const;
    std::uint8_t GetPortFlagByte(int Port) const;
    struct TPoEPortEntry {
        std::int32_t Value1 = 0;
        std::int32_t Value2 = 0;
        std::uint8_t Value3 = 0;
    };
    TPoEPortEntry GetPoEPortEntry(int Port) const;
    const QStringList& GetPortNameList(int Flag) const { return Flag == 0 ? PortIndexNames : PoEIndexNames; }
    QString GetPortName(int Flag, int Port) const;
    QString GetPortNameText(int Flag) const { return GetPortNameList(Flag).join(QLatin1Char(',')); }
    void SetSNMPIndexList(int Flag, const QString& Text);

    // Reply data; a buffer shorter than its table is refused with a log line.
    void SetPortLinkMask(std::int32_t Low, std::int32_t High);
    bool SetPortTableShort(std::span<const std::uint8_t> Data);
    bool SetPortTable(std::span<const std::uint8_t> Data);
    bool SetPoETableShort(std::span<const std::uint8_t> Data);
    bool SetPoETable(std::span<const std::uint8_t> Data);
    bool SetPortTail(std::span<const std::uint8_t> Data);

    // State.
    void UpdateFromStateRecord();
    void SetLinkState(std::uint8_t State);
    void SetAgentState(std::uint8_t State);
    void SyncAlarmMask();
    void SetAlarmFlags(std::uint8_t Flags) { AlarmFlags = Flags; }
    void SetIP(const QString& Text);
    void SetOSVersion(const QString& Text);
    void SetIPMgmtMode(bool Value);
    void SetActive(bool Value);
    void SetTempMin(int Value);
    void SetTempMax(int Value);
    void SetTotalMemory(int Value);
    void SetFanStatusValue(const QString& Text) { FanStatusValue = Text; }
    void ClearPortStates();

    bool GetActive() const { return State().Active != 0; }
    int GetTemperature() const { return State().TempCurrent; }
    int GetOutTemperature() const { return State().TempOutside; }
    int GetCPUUsage() const { return State().CPUUsage; }
    qint64 GetTotalMemory() const;
    qint64 GetUsedMemory() const { return State().MemUsed; }
    std::uint8_t GetPower1State() const { return State().Power1State; }
    std::uint8_t GetPower2State() const { return State().Power2State; }
    int GetFirmwareBuild() const { return State().FirmwareBuild; }
    std::array<std::uint8_t, 8> GetFirmwareVersion() const;
    std::uint64_t GetPortLinkMask() const { return State().PortLinkMask; }
    std::uint8_t GetTreeIconFlag() const { return static_cast<std::uint8_t>(State().DetectCount & 0xFF); }

    // The device's state record: its slot of the list's state block, or a record of its own while the device
    // is in no list.
    const TDeviceStateRec& State() const { return *FState; }
    TDeviceStateRec& StateRecord() { return *FState; }

    std::uint8_t LinkState() const { return FLinkState; }
    std::uint8_t AgentState() const { return FAgentState; }
    const QString& IP() const { return FIP; }
    const QString& Ver_OS() const { return FVerOS; }

    int PortCount = 26; // devices that are not own switches
    std::vector<std::array<char, kPortDescriptLength + 1>> PortDescripts;
    std::array<std::uint8_t, kPortStateSize> PortTable{};
    std::array<std::uint8_t, kPoEStateSize> PoETable{};
    std::array<std::uint8_t, kPortTailSize> PortTail{};
    std::vector<int> PortAdminStates;
    std::vector<int> PortPoEStates;
    QStringList PortIndexNames;
    QStringList PoEIndexNames;
    std::uint8_t AlarmFlags = 0;
    std::uint64_t AlarmMask = 0;
    bool HealthShown = false;
    bool StateLevel6 = false;
    bool SupportSNMP = false;
    bool SupportVisualForm = false;
    QString MAC;
    QString LocalIP;
    bool IsL3 = false;
    QString Ver_HW;
    QString SerialNo;
    QString FanStatusValue;
    int TotMemory = -1;
    std::uint16_t SNMPOptions = 0;
    QString Oid_CPU, Oid_Mem, Oid_TotMem, Oid_Temp, Oid_FAN, Oid_Traf;
    std::vector<std::uint8_t> ChassisBlock; // chassis switches only
    // Wireless switches.
    QByteArray RadioText1, RadioText2, RadioText3;
    std::array<std::uint8_t, 240> WirelessInfo{};
    std::uint16_t WirelessValue1 = 0;
    std::array<std::uint8_t, 20> WirelessBytes{};
    std::uint16_t WirelessValue2 = 0;

private:
    friend class TDeviceList;
    bool FlagBit(int Byte, int Bit) const { return (FModelRecord.Flags[Byte] >> Bit & 1) != 0; }
    bool PortInRange(int Port) const { return Port >= 1 && Port <= GetPortCount(); }
    void Repaint();
    void NotifySelectedState(int State);

    std::uint8_t FModelCode = 138;
    QString FModelName;
    TConsoleModelRecord FModelRecord{};
    std::uint8_t FLinkState = 1;
    std::uint8_t FAgentState = 0;
    QString FIP;
    QString FVerOS;
    TDeviceStateRec FOwnState{};
    TDeviceStateRec* FState = &FOwnState;
};

// Drives the refresh cycle on the main thread: OnTimer every Interval ms while Enabled.
class TKROEventTimer : public QObject {
    Q_OBJECT
public:
    explicit TKROEventTimer(std::function<void()> OnTimer, int Interval = 300);
    void SetEnabled(bool Value);
    bool Enabled() const { return FTimer.isActive(); }
    int Interval() const { return FTimer.interval(); }
    void SetInterval(int Ms) { FTimer.setInterval(Ms); }
    std::function<void()> OnTimer;

private:
    QTimer FTimer;
};

// Starts an outside program with an argument vector; false when it could not be started.
using TProgramStarter = std::function<bool(const QString& Program, const QStringList& Arguments)>;

// The terminal that runs telnet, ssh and ping unless [Telnet] names another, and its parameters; the set-up
// dialog offers the same.
inline const QString kDefaultTerminal = QStringLiteral("x-terminal-emulator");
inline const QString kDefaultTerminalParams = QStringLiteral("-e telnet [Host]");

// What OpenTerminal or PingSelected would start.
struct TLaunchCommand {
    QString Program;
    QStringList Arguments;
    QString Error; // set when nothing is to be started
};

class TDeviceList : public QObject {
    Q_OBJECT
public:
    using TTickEvent = std::function<void()>;

    // MaxDeviceCount below 1 takes the options' value (300 without options).
    explicit TDeviceList(TTickEvent OnTick = {}, int MaxDeviceCount = 0);
    ~TDeviceList() override;

    void SetMaxDeviceCount(int Count);
    int MaxDeviceCount() const;
    int TableSize() const;

    // Adds the object and returns its list index (from 1), or 0 when it was not added: an identifier already
    // listed, or one outside the table (groups 0 to 999, devices 1001 to 999 + MaxDeviceCount), logged.
    int AddObject(std::unique_ptr<TManageObj> Object);
    // Removes and frees the object; returns the number of objects left. Its children move to its parent.
    int RemoveObject(TManageObj* Object);
    void Clear();

    TManageObj* GetObjectByID(qint64 ID) const;
    TManageObj* GetObject(qint64 ID) const { return GetObjectByID(ID); }
    TTreeNode* GetNode(qint64 ID) const;
    QString GetNameByID(qint64 ID) const;
    // The list's lock, for a caller that walks the objects.
    const std::vector<std::unique_ptr<TManageObj>>& Lock();
    void Unlock();
    int GetCount() const;
    int GetDeviceCount() const;
    int GetMaxDeviceID() const;
    int GetMinDeviceID() const;
    TManageObj* GetItem(int Index) const;
    int GetModelCount(int Code) const;
    TManageObj* FindObject(const QString& Text) const;

    // SNMPv3 profiles.
    std::shared_ptr<const TSNMPUserProfile> FindProfile(int Index) const;
    std::shared_ptr<const TSNMPUserProfile> FindProfileByName(const QString& Name) const;
    std::shared_ptr<const TSNMPUserProfile> AddProfile(const TSNMPUserProfile& Record);
    void DeleteProfile(int Index);
    // Puts a new snapshot of the profile of Record.ProfileIDX in the old one's place and points every object that
    // used the old one at it; none when the list holds no such profile.
    std::shared_ptr<const TSNMPUserProfile> ReplaceProfile(const TSNMPUserProfile& Record);
    // The profiles in list order, as they stand now.
    std::vector<std::shared_ptr<const TSNMPUserProfile>> Profiles() const;

    // Group tree of the current view mode.
    std::uint8_t ViewMode() const { return FViewMode; }
    void SetViewMode(std::uint8_t Mode);
    // The root group's node, none before the root group is listed.
    TTreeNode* RootNode() const { return FRootNode; }
    // The tree's invisible top: the root group's node, and objects whose parent is not listed.
    TTreeNode* TopNode() { return &FTop; }
    // Places every object under its parent of the current view mode again (after a load).
    void RebuildTree();

    // Selection.
    void SetSelected(TManageObj* Object);
    TManageObj* Selection() const { return FSelection; }
    qint64 GetSelectedID() const;
    QString GetSelectedName() const;
    TKRODevice* GetSelectedDevice() const;
    const QStringList& SubtreeIDs() const { return FSubtreeIDs; }
    const QStringList& InactiveIDs() const { return FInactiveIDs; }

    void RefreshAlarmMasks();
    void RefreshAlarmMasksOf(const QString& GroupIDs);

    // The state block: one record per device slot (slot = identifier - 1001).
    std::span<TDeviceStateRec> StateBlock() { return FStateBlock; }
    // Copies a device-state reply into the block (whole records only, at most the block); the records copied.
    int SetStateBlock(std::span<const std::uint8_t> Data);

    // Terminal and ping on the selection, started through Starter (detached QProcess by default).
    TLaunchCommand TerminalCommand();
    TLaunchCommand PingCommand() const;
    bool OpenTerminal(QString* Error = nullptr);
    bool PingSelected(QString* Error = nullptr);
    TProgramStarter Starter;

    TKROEventTimer& EventTimer() { return *FEventTimer; }

    TManageObj::TChangeEvent OnObjectChange;
    int DownCount = 0;
    int WarnCount = 0;
    int InactiveCount = 0;

Q_SIGNALS:
    // The node of an object is to be repainted (message 3050).
    void NodeChanged(kro::console::TManageObj* Object);
    // State of the selected device changed (message 3325).
    void SelectedStateChanged(int DeviceID, int State);
    // Tree structure, for the tree model.
    void TreeAboutToInsert(kro::console::TTreeNode* Parent, int Row);
    void TreeInserted();
    void TreeAboutToRemove(kro::console::TTreeNode* Parent, int Row);
    void TreeRemoved();
    void TreeAboutToMove(kro::console::TTreeNode* From, int FromRow, kro::console::TTreeNode* To, int ToRow);
    void TreeMoved();
    void TreeAboutToReset();
    void TreeReset();

private:
    friend class TKRODevice;
    friend class TManageObj;
    void Insert(TTreeNode& Parent, TManageObj& Object);
    void Take(TManageObj& Object);
    void Move(TManageObj& Object, TTreeNode& To);
    TTreeNode* ParentNodeFor(TManageObj& Object);
    void Adopt(TManageObj& Group); // orphans at the top whose parent this group is
    void Reparented(TManageObj& Object);
    // The object's sort index changed: its node takes its place among its siblings again.
    void Resorted(TManageObj& Object);
    static int SortedRow(const TTreeNode& Parent, const TManageObj& Object);
    void CollectSubtree(const TTreeNode& Node, bool AddIDs, bool& OwnSwitchBelow);

    mutable std::recursive_mutex FListLock;
    std::vector<std::unique_ptr<TManageObj>> FObjects;
    std::vector<TManageObj*> FIdTable;
    std::vector<TDeviceStateRec> FStateBlock;
    int FMaxDeviceCount = 0;
    int FMaxDeviceID = 0;
    int FMinDeviceID = 1000000;
    int FDeviceCount = 0;
    std::array<int, kModelCount> FModelCounts{};

    TManageObj* FSelection = nullptr;
    QStringList FSubtreeIDs;
    QStringList FInactiveIDs;
    std::uint8_t FViewMode = ViewLogical;
    TTreeNode FTop;
    TTreeNode* FRootNode = nullptr;

    mutable std::mutex FProfileLock;
    std::vector<std::shared_ptr<TSNMPUserProfile>> FProfiles;

    std::unique_ptr<TKROEventTimer> FEventTimer;
};

} // namespace kro::console
