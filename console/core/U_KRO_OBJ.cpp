/*
 * Implements the managed objects of the console's group trees, the model record behind each
 * device, and the timer that calls a handler at a fixed interval. Setting a model name or code
 * picks the feature record, and that record in turn fixes port counts, interface names and feature
 * bits. Incoming replies are copied into the device's tables, and UpdateFromStateRecord turns the
 * state record into link state, agent state, address and alarm flags. Setters that change
 * something visible tell the owning list, which moves nodes and emits the signals; an object in no
 * list just stores the value. The device type has to be set before the model, because most model
 * and port logic branches on it.
 */
#include "console/core/U_KRO_OBJ.h"

#include "console/core/U_ConsoleModelRecord.h"

#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "console/core/U_AppOptions.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

namespace kro::console {

namespace {

// A function-local static is built on first use, so a handler can be installed even during static
// initialization elsewhere.
std::function<void()>& BeepHandler() {
    static std::function<void()> handler;
    return handler;
}

constexpr int kBeepModelCode = 20;

} // namespace

TConsoleModelRecordProvider& ModelRecordProvider() {
    static TConsoleModelRecordProvider provider;
    return provider;
}

void SetConsoleModelRecordProvider(TConsoleModelRecordProvider Provider) {
    ModelRecordProvider() = std::move(Provider);
}

// The provider fills the record first and the shared layout is written over it, so a provider can
// add port ranges and feature bytes but cannot alter the profile number, port count, PoE range or
// PoE bit.
TConsoleModelRecord ConsoleModelRecord(int ModelCode) {
    const TPortLayoutProfile& layout = ModelLayout(ModelCode);
    TConsoleModelRecord rec{};
    if (ModelRecordProvider()) {
        ModelRecordProvider()(ModelCode, rec);
    }
    rec.ProfileNumber = layout.ProfileNumber;
    rec.PortCount = std::clamp<std::int32_t>(layout.PortCount, 0, kMaxPorts);
    rec.PoEFirst = layout.PoEFirst;
    rec.PoELast = layout.PoELast;
    // This is the bit SupportsPoE reads. It is cleared before the layout decides, so a provider's
    // value does not survive: Flags[1] of 0x2C becomes 0x24 for a model without PoE and 0x2C again
    // for one with it.
    rec.Flags[1] &= static_cast<std::uint8_t>(~0x08u);
    if (layout.IsPoE()) {
        rec.Flags[1] |= 0x08;
    }
    return rec;
}

void SetModelBeepHandler(std::function<void()> Handler) {
    BeepHandler() = std::move(Handler);
}

// Searches the parent's children linearly. The result 0 also stands for a node its parent does not
// hold, so it does not prove that the node is the first child.
int TTreeNode::Row() const {
    if (Parent == nullptr) {
        return 0;
    }
    const auto it = std::find(Parent->Children.begin(), Parent->Children.end(), this);
    return it == Parent->Children.end() ? 0 : static_cast<int>(it - Parent->Children.begin());
}

// ---- TManageObj

TManageObj::TManageObj(int PIDLogical, int PIDDepartment, int PIDNetClass, int ID, const QString& Name, bool Device)
    : DEVICE_ID(ID), Manage_Name(Name), IsDevice(Device), FPID_Logical(PIDLogical), FPID_NetClass(PIDNetClass),
      FPID_Department(PIDDepartment), FSortIDX(ID) {
    TreeNode.Object = this;
}

TManageObj::~TManageObj() {
    OnChange = nullptr;
}

// The field is written before the callback and the list are told, so both already read the new
// parent. The node moves only if the list is showing the tree this field belongs to; a change for
// another tree is just stored.
void TManageObj::SetPID(int& Field, int Value, std::uint8_t Mode) {
    if (Value == Field) {
        return;
    }
    Field = Value;
    if (OnChange) {
        OnChange(*this);
    }
    if (FList != nullptr && FList->ViewMode() == Mode) {
        FList->Reparented(*this);
    }
}

void TManageObj::SetPIDLogical(int Value) {
    SetPID(FPID_Logical, Value, ViewLogical);
}

void TManageObj::SetPIDDepartment(int Value) {
    SetPID(FPID_Department, Value, ViewDepartment);
}

void TManageObj::SetPIDNetClass(int Value) {
    SetPID(FPID_NetClass, Value, ViewNetClass);
}

// Any mode other than net class or department falls back to the logical tree.
int TManageObj::GetParentID(std::uint8_t ViewMode) const {
    switch (ViewMode) {
    case ViewNetClass:
        return FPID_NetClass;
    case ViewDepartment:
        return FPID_Department;
    default:
        return FPID_Logical;
    }
}

int TManageObj::GetParentID() const {
    return GetParentID(FList != nullptr ? FList->ViewMode() : std::uint8_t(ViewLogical));
}

// Changes the parent only in the tree currently shown, or in the logical tree for an object in no
// list; the other two parents stay as they are.
void TManageObj::SetParentID(int Value) {
    switch (FList != nullptr ? FList->ViewMode() : std::uint8_t(ViewLogical)) {
    case ViewNetClass:
        SetPIDNetClass(Value);
        break;
    case ViewDepartment:
        SetPIDDepartment(Value);
        break;
    default:
        SetPIDLogical(Value);
    }
}

void TManageObj::SetSortIDX(int Value) {
    // Zero asks for the default order, which is the identifier: object 1005 given 0 sorts as 1005.
    // The constructor starts with the same value, so resetting an untouched object moves nothing.
    const int sort = Value == 0 ? DEVICE_ID : Value;
    if (sort == FSortIDX) {
        return;
    }
    FSortIDX = sort;
    if (FList != nullptr) {
        FList->Resorted(*this);
    }
}

void TManageObj::SetMaxChildSortIDX(int Value) {
    // The maximum only grows; a smaller value leaves it unchanged.
    MaxChildSortIDX = std::max(MaxChildSortIDX, Value);
}

namespace {

bool ShowsAlarm(const TManageObj& Object) {
    if (!Object.IsDevice) {
        return false;
    }
    // The cast relies on IsDevice being true only for TKRODevice objects.
    const auto& d = static_cast<const TKRODevice&>(Object);
    const auto in = [](int v, std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    if (d.IsTVEDevice()) {
        // The mask is compared as a signed number, so one with bit 63 set is negative and does not
        // count by itself; the states and alarm flags can still raise the alarm.
        return static_cast<std::int64_t>(d.AlarmMask) > 0 || in(d.LinkState(), {2, 3, 5, 7, 10}) ||
               in(d.AgentState(), {0, 2, 3, 4, 6, 8, 9, 10, 11}) || d.AlarmFlags != 0;
    }
    // Other devices are judged by agent state alone, with a different set of values from own
    // switches.
    return in(d.AgentState(), {2, 4, 5, 6, 7, 9, 10});
}

// Walks the subtree depth first and stops at the first alarm. The starting node's own alarm is not
// tested.
bool AlarmBelow(const TTreeNode& Node) {
    for (const TTreeNode* child : Node.Children) {
        if (ShowsAlarm(*child->Object) || AlarmBelow(*child)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool TManageObj::HasAlarmBelow() const {
    return AlarmBelow(TreeNode);
}

TManageGroup::TManageGroup(int PIDLogical, int PIDDepartment, int PIDNetClass, int ID, const QString& Name)
    : TManageObj(PIDLogical, PIDDepartment, PIDNetClass, ID, Name, false) {}

// ---- TKRODevice

TKRODevice::TKRODevice(int PIDLogical, int PIDDepartment, int PIDNetClass, int ID, const QString& Name)
    : TManageObj(PIDLogical, PIDDepartment, PIDNetClass, ID, Name, true), PortDescripts(kMaxPorts) {
    for (auto& slot : PortDescripts) {
        slot.fill(0);
    }
    // Sized from the PortCount default of 26; SetModelCode and SetSNMPIndexList size both vectors
    // again.
    PortAdminStates.assign(static_cast<std::size_t>(PortCount), 0);
    PortPoEStates.assign(static_cast<std::size_t>(PortCount), 0);
    FOwnState.DeviceID = ID;
}

// Everything that depends on the model is derived here, so the device type must already be right:
// it decides where the port count comes from and whether interface names are generated.
void TKRODevice::SetModelCode(std::uint8_t Code) {
    FModelCode = Code;
    // The handler runs before the new record is loaded, so at that moment ModelRecord still
    // describes the previous model.
    if (Code == kBeepModelCode && BeepHandler()) {
        BeepHandler()();
    }
    FModelRecord = ConsoleModelRecord(Code);
    // Chassis models get a zeroed block and leave here; their interface names come through
    // SetSNMPIndexList instead of being computed.
    if (IsBackboneModel()) {
        ChassisBlock.assign(kChassisBlockSize, 0);
        return;
    }
    // For devices that are not own switches the count is the public PortCount field, hence the
    // clamp before it becomes a vector size.
    const int count = std::clamp(GetPortCount(), 0, kMaxPorts);
    PortAdminStates.assign(static_cast<std::size_t>(count), 0);
    PortPoEStates.assign(static_cast<std::size_t>(count), 0);
    if (IsTVEDevice() && !IsWirelessModel()) {
        // Names are the base plus the port number: port 1 is "1000001" for a code below 16 and
        // "5001" otherwise. A PoE range of 17 to 24 on base 5000 gives "5017" to "5024".
        const int base = GetIfIndexBase();
        PortIndexNames.clear();
        PoEIndexNames.clear();
        for (int i = 1; i <= count; ++i) {
            PortIndexNames << QString::number(base + i);
        }
        // A first PoE port of 0 means there is none, and the PoE name list stays empty.
        if (FModelRecord.PoEFirst > 0) {
            for (int i = FModelRecord.PoEFirst; i <= FModelRecord.PoELast; ++i) {
                PoEIndexNames << QString::number(base + i);
            }
        }
    }
}

void TKRODevice::SetModelName(const QString& Name) {
    FModelName = Name.trimmed();
    if (IsTVEDevice()) {
        // The alias serves only to find the code. ModelName keeps returning the trimmed text given
        // here, while GetModelName returns the display name of the code.
        QString parsed = FModelName;
        if (const TAppOptions* options = AppOptions()) {
            const QString alias = options->SpecialModelAlias(FModelName);
            if (!alias.isEmpty()) {
                parsed = alias;
            }
        }
        TModelOptions opts;
        SetModelCode(static_cast<std::uint8_t>(ParseSwitchModel(parsed, opts)));
    } else {
        SetModelCode(static_cast<std::uint8_t>(FindApplianceModel(FModelName)));
    }
}

QString TKRODevice::GetModelName() const {
    return ModelDisplayName(FModelCode);
}

std::array<std::uint8_t, 5> TKRODevice::GetModelFlags() const {
    std::array<std::uint8_t, 5> flags{};
    std::copy(std::begin(FModelRecord.Flags), std::end(FModelRecord.Flags), flags.begin());
    return flags;
}

// Own switches take the count from the model record, other devices from PortCount, which
// SetSNMPIndexList sets to the number of names received.
int TKRODevice::GetPortCount() const {
    return IsTVEDevice() ? FModelRecord.PortCount : PortCount;
}

int TKRODevice::GetIfIndexBase() const {
    return IsIKQModel() ? 1000000 : 5000;
}

bool TKRODevice::IsLargePortView() const {
    return GetPortCount() > 32 || IsBackboneModel() || !IsTVEDevice();
}

bool TKRODevice::IsIPMEnabled() const {
    const TAppOptions* options = AppOptions();
    return options != nullptr && options->IPMEnabled && State().IPMgmtMode != 0;
}

int TKRODevice::GetPortAdminState(int Port) const {
    // The vector size is checked as well as the port count, because SetModelRecord can change the
    // count without resizing the vectors. An unknown port gives -1 here, but 0 for the PoE state.
    return PortInRange(Port) && Port <= static_cast<int>(PortAdminStates.size()) ? PortAdminStates[Port - 1] : -1;
}

void TKRODevice::SetPortAdminState(int Port, int Value) {
    if (PortInRange(Port) && Port <= static_cast<int>(PortAdminStates.size())) {
        PortAdminStates[Port - 1] = Value;
    }
}

int TKRODevice::GetPortPoEState(int Port) const {
    return PortInRange(Port) && Port <= static_cast<int>(PortPoEStates.size()) ? PortPoEStates[Port - 1] : 0;
}

void TKRODevice::SetPortPoEState(int Port, int Value) {
    if (PortInRange(Port) && Port <= static_cast<int>(PortPoEStates.size())) {
        PortPoEStates[Port - 1] = Value;
    }
}

QString TKRODevice::GetPortDescript(int Port) const {
    // Descriptions are bounded by kMaxPorts, not by the model's port count, since a slot exists
    // for each possible port.
    if (Port < 1 || Port > kMaxPorts) {
        return {};
    }
    const auto& slot = PortDescripts[static_cast<std::size_t>(Port - 1)];
    return QString::fromUtf8(slot.data(), static_cast<qsizetype>(::strnlen(slot.data(), kPortDescriptLength)));
}

void TKRODevice::SetPortDescript(int Port, const QString& Text) {
    if (Port < 1 || Port > kMaxPorts) {
        return;
    }
    // Cut to 255 characters, then to whole UTF-8 sequences within the slot.
    QByteArray bytes = Text.trimmed().left(kPortDescriptLength).toUtf8();
    // The limit is in bytes, while the cut before it was in characters. Whole characters are
    // dropped from the end until the text fits: 200 two-byte letters take 400 bytes and end as 127
    // letters in 254 bytes.
    while (bytes.size() > kPortDescriptLength) {
        bytes = QString::fromUtf8(bytes).chopped(1).toUtf8();
    }
    auto& slot = PortDescripts[static_cast<std::size_t>(Port - 1)];
    // A slot has one byte more than the longest text, so clearing it first leaves a terminating
    // zero and nothing of a longer earlier description.
    slot.fill(0);
    std::memcpy(slot.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::int32_t TKRODevice::GetPortState(int Port) const {
    if (Port < 1 || Port > kMaxPorts) {
        return 0;
    }
    std::int32_t v = 0;
    // States are packed four bytes per port, so port 3 is read from bytes 8 to 11. The copy avoids
    // an unaligned read from the byte table.
    std::memcpy(&v, PortTable.data() + (Port - 1) * 4, sizeof v);
    return v;
}

std::uint8_t TKRODevice::GetPortFlagByte(int Port) const {
    return Port >= 1 && Port <= kPortTailSize ? PortTail[static_cast<std::size_t>(Port - 1)] : 0;
}

TKRODevice::TPoEPortEntry TKRODevice::GetPoEPortEntry(int Port) const {
    TPoEPortEntry e;
    if (Port < 1 || Port > kMaxPorts) {
        return e;
    }
    // Entries are nine bytes with no padding: port 2 starts at byte 9, with its values at 9 and 13
    // and the last byte at 17.
    const std::uint8_t* p = PoETable.data() + (Port - 1) * kPoEEntrySize;
    std::memcpy(&e.Value1, p, 4);
    std::memcpy(&e.Value2, p + 4, 4);
    e.Value3 = p[8];
    return e;
}

QString TKRODevice::GetPortName(int Flag, int Port) const {
    const QStringList& list = GetPortNameList(Flag);
    // PoE names begin at the first PoE port, so with PoEFirst 17 port 17 is index 0 and port 16
    // gives an empty name.
    const int index = Flag == 0 ? Port - 1 : Port - FModelRecord.PoEFirst;
    return index >= 0 && index < list.size() ? list[index] : QString();
}

void TKRODevice::SetSNMPIndexList(int Flag, const QString& Text) {
    // Own switches other than chassis have their names computed by SetModelCode, so a received
    // list is ignored for them.
    if (IsTVEDevice() && !IsBackboneModel()) {
        return;
    }
    QStringList names;
    for (const QString& part : Text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        names << part.trimmed();
    }
    if (names.size() > kMaxPorts) {
        WriteExceptionLog(LogError, QStringLiteral("TKRODevice.SetSNMPIndexList"),
                          QStringLiteral("Device %1: %2 interface indexes, the first %3 kept")
                              .arg(DEVICE_ID)
                              .arg(names.size())
                              .arg(kMaxPorts));
        names = names.mid(0, kMaxPorts);
    }
    if (Flag == 0) {
        PortIndexNames = names;
        // For devices that are not own switches the list defines the port count. Empty parts were
        // skipped, so "1,,3" makes two ports, and the stored port states start again from 0.
        PortCount = static_cast<int>(names.size());
        PortAdminStates.assign(static_cast<std::size_t>(PortCount), 0);
        PortPoEStates.assign(static_cast<std::size_t>(PortCount), 0);
    } else {
        PoEIndexNames = names;
    }
}

void TKRODevice::SetPortLinkMask(std::int32_t Low, std::int32_t High) {
    // Low goes into the first four bytes and High into the next four. On a little-endian machine
    // Low 1 and High 1 read back as 0x100000001.
    auto* p = reinterpret_cast<std::uint8_t*>(FState) + offsetof(TDeviceStateRec, PortLinkMask);
    std::memcpy(p, &Low, 4);
    std::memcpy(p + 4, &High, 4);
}

namespace {

template <std::size_t N>
bool CopyTable(std::array<std::uint8_t, N>& Table, std::span<const std::uint8_t> Data, std::size_t Size, int ID,
               const char* What) {
    // The copy is all or nothing: a short buffer changes no byte, and a longer one is used only up
    // to Size. Table bytes beyond Size keep their earlier content, and Size must not exceed the
    // table.
    if (Data.size() < Size) {
        WriteExceptionLog(
            LogError, QStringLiteral("TKRODevice.%1").arg(QLatin1String(What)),
            QStringLiteral("Device %1: %2 bytes, %3 needed; table unchanged").arg(ID).arg(Data.size()).arg(Size));
        return false;
    }
    std::memcpy(Table.data(), Data.data(), Size);
    return true;
}

} // namespace

bool TKRODevice::SetPortTableShort(std::span<const std::uint8_t> Data) {
    // The short form's 120 bytes cover ports 1 to 30; higher ports keep the state of the last full
    // table.
    return CopyTable(PortTable, Data, kPortTableShortSize, DEVICE_ID, "SetPortTableShort");
}
bool TKRODevice::SetPortTable(std::span<const std::uint8_t> Data) {
    return CopyTable(PortTable, Data, kPortStateSize, DEVICE_ID, "SetPortTable");
}
bool TKRODevice::SetPoETableShort(std::span<const std::uint8_t> Data) {
    return CopyTable(PoETable, Data, kPoETableShortSize, DEVICE_ID, "SetPoETableShort");
}
bool TKRODevice::SetPoETable(std::span<const std::uint8_t> Data) {
    return CopyTable(PoETable, Data, kPoEStateSize, DEVICE_ID, "SetPoETable");
}
bool TKRODevice::SetPortTail(std::span<const std::uint8_t> Data) {
    return CopyTable(PortTail, Data, kPortTailSize, DEVICE_ID, "SetPortTail");
}

void TKRODevice::Repaint() {
    if (FList != nullptr) {
        Q_EMIT FList->NodeChanged(this);
    }
}

void TKRODevice::NotifySelectedState(int State) {
    // Only the selected device reports its state, so listeners see the changes of one device at a
    // time.
    if (FList != nullptr && Selected) {
        Q_EMIT FList->SelectedStateChanged(DEVICE_ID, State);
    }
}

void TKRODevice::SetLinkState(std::uint8_t State) {
    if (State == FLinkState) {
        return;
    }
    // Stored before the signals go out, so a directly connected slot reads the new state. Own
    // switches also report link state as their selected state; other devices report only agent
    // state.
    FLinkState = State;
    if (IsTVEDevice()) {
        NotifySelectedState(State);
    }
    Repaint();
}

void TKRODevice::SetAgentState(std::uint8_t State) {
    if (State == FAgentState) {
        return;
    }
    FAgentState = State;
    NotifySelectedState(State);
    // An own switch's node is repainted on link changes instead, so its agent state only goes to
    // the selected-state signal.
    if (!IsTVEDevice()) {
        Repaint();
    }
}

void TKRODevice::UpdateFromStateRecord() {
    const TDeviceStateRec& rec = State();
    // Flags are rebuilt from nothing on each update, so a condition that has ended drops out by
    // itself.
    AlarmFlags = 0;
    HealthShown = rec.HWMax > 5;
    StateLevel6 = rec.HWMax > 6;
    // The names cross over here: the record's AgentState feeds LinkState, and its SNMPState feeds
    // AgentState further down.
    SetLinkState(rec.AgentState);
    // In any state but 4 the rest of the record is not read: address, agent state and alarm mask
    // keep their last values, while the alarm flags stay cleared.
    if (rec.AgentState != 4) {
        return;
    }
    std::array<std::uint8_t, 16> address{};
    std::memcpy(address.data(), rec.IPAddress, address.size());
    SetIP(IPAddrToStr(address));
    SetAgentState(rec.SNMPState);
    if (IsTVEDevice()) {
        if (rec.Power1State == 2) {
            AlarmFlags |= kAlarmPower1;
        }
        // The second supply counts only on models with the matching feature bit; for others its
        // state is ignored.
        if (ModelHasFeatureB() && rec.Power2State == 2) {
            AlarmFlags |= kAlarmPower2;
        }
        if (rec.TempStatus == 0) {
            AlarmFlags |= kAlarmHot;
        }
        for (const std::uint8_t fan : rec.FanState) {
            // The scan ends at the first fan reading 0 or 2. Only 0 raises the flag, so readings
            // of 1, 2, 0 raise none.
            if (fan == 0 || fan == 2) {
                if (fan == 0) {
                    AlarmFlags |= kAlarmFanOff;
                }
                break;
            }
        }
    }
    // Chassis switches repaint on each update that gets this far, other devices only when the mask
    // has changed.
    if (rec.DetectMask != AlarmMask || IsBackboneModel()) {
        AlarmMask = rec.DetectMask;
        Repaint();
    }
}

void TKRODevice::SyncAlarmMask() {
    if (State().DetectMask != AlarmMask) {
        AlarmMask = State().DetectMask;
        Repaint();
    }
}

void TKRODevice::SetIP(const QString& Text) {
    if (Text == FIP) {
        return;
    }
    // The text is kept even if it cannot be parsed. A bad IPv6 text then leaves an all-zero
    // address in the record.
    FIP = Text;
    std::array<std::uint8_t, 16> address{};
    if (Text.contains(QLatin1Char(':'))) {
        if (!StrToIPv6(Text, address)) {
            WriteExceptionLog(LogError, QStringLiteral("TKRODevice.SetIP"),
                              QStringLiteral("Device %1: not an IPv6 address: %2").arg(DEVICE_ID).arg(Text));
            address.fill(0);
        }
    } else {
        // An IPv4 address takes the first four of the sixteen bytes, and the other twelve stay
        // zero.
        const auto v = static_cast<std::uint32_t>(StrToIPv4(Text, false));
        std::memcpy(address.data(), &v, sizeof v);
    }
    std::memcpy(FState->IPAddress, address.data(), address.size());
}

void TKRODevice::SetOSVersion(const QString& Text) {
    if (Text != FVerOS) {
        FVerOS = Text;
        IsL3 = Text.contains(QStringLiteral("L3"));
    }
}

void TKRODevice::SetIPMgmtMode(bool Value) {
    const TAppOptions* options = AppOptions();
    // The request is stored only while the options allow it. IsIPMEnabled tests the option again,
    // so switching it off takes effect without touching the records.
    FState->IPMgmtMode = (Value && options != nullptr && options->IPMEnabled) ? 1 : 0;
}

void TKRODevice::SetActive(bool Value) {
    FState->Active = Value ? 1 : 0;
}

void TKRODevice::SetTempMin(int Value) {
    FState->TempLow = Value;
}

void TKRODevice::SetTempMax(int Value) {
    FState->TempHigh = Value;
}

void TKRODevice::SetTotalMemory(int Value) {
    // Own switches keep the total in the state record, where a later server reply can overwrite
    // it; other devices use TotMemory, which is -1 until set.
    if (IsTVEDevice()) {
        FState->MemTotal = static_cast<std::uint32_t>(Value);
    } else {
        TotMemory = Value;
    }
}

qint64 TKRODevice::GetTotalMemory() const {
    return IsTVEDevice() ? static_cast<qint64>(State().MemTotal) : TotMemory;
}

std::array<std::uint8_t, 8> TKRODevice::GetFirmwareVersion() const {
    std::array<std::uint8_t, 8> v{};
    std::memcpy(v.data(), State().SWVersion, v.size());
    return v;
}

void TKRODevice::ClearPortStates() {
    // Only the descriptions are emptied; the admin and PoE states and the port tables keep their
    // values.
    for (auto& slot : PortDescripts) {
        slot.fill(0);
    }
}

// ---- TKROEventTimer

TKROEventTimer::TKROEventTimer(std::function<void()> Handler, int Interval) : OnTimer(std::move(Handler)) {
    // The timer is configured but not running; ticks begin with SetEnabled(true).
    FTimer.setInterval(Interval);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        // OnTimer is looked up on each tick, so it can be replaced or emptied while the timer
        // runs.
        if (OnTimer) {
            OnTimer();
        }
    });
}

void TKROEventTimer::SetEnabled(bool Value) {
    if (Value) {
        // Starting a timer that already runs restarts its interval, so repeated enabling postpones
        // the next tick.
        FTimer.start();
    } else {
        FTimer.stop();
    }
}

} // namespace kro::console
