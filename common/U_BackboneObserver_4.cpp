/*
 * Polls a chassis switch over SNMP, keeps a block with the state of its units and books the
 * traffic of its ports by the minute. RunBackboneObserver makes one step per call: InitialPoll
 * until each unit group has been read once, then the rounds of CyclePoll. Unit polls fill the
 * records of FWork, and CommitUnit compares them with the block, raises the changes and copies
 * them in under FBlockLock. BackboneTrafficPoll runs beside this, but relies on the port counts
 * that PollCards stores. Requests share the agent's one result list, so a result must be used
 * before the next request is sent.
 */
#include "common/U_BackboneObserver_4.h"

#include "common/U_SNMP_Const.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/TrafficCounter.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kro {

namespace {

// Slot numbers as they stand in the row indexes of the device's tables. Slots 35 and 36 lie inside
// the run of four that begins at 33, so the fabric units share the block's Units array with the MP
// units, as its third and fourth entries.
constexpr int kSlotMP0 = 33;
constexpr int kSlotFabric0 = 35;
constexpr int kSlotPower0 = 49;
constexpr int kSlotFan = 57;
constexpr int kMinutesPerHour = 60;

// A Value of -1 marks a unit whose state has not been read, which keeps it apart from a 0 or 1
// sent by the device.
TBackboneUnitRec InitialUnit() {
    TBackboneUnitRec r;
    std::memset(&r, 0, sizeof(r));
    r.Value = -1;
    return r;
}

// The text is kept as bytes with a length beside them. Clearing the field first removes the tail
// of a longer earlier text. The copy relies on StringToCp949 returning at most kChassisTypeTextMax
// bytes.
void SetTypeText(TBackboneUnitRec& Rec, const QString& Text) {
    const QByteArray bytes = StringToCp949(Text, kChassisTypeTextMax);
    std::memset(Rec.TypeText, 0, sizeof(Rec.TypeText));
    std::memcpy(Rec.TypeText, bytes.constData(), static_cast<size_t>(bytes.size()));
    Rec.TypeLen = static_cast<std::uint8_t>(bytes.size());
}

QString TypeTextOf(const TBackboneUnitRec& Rec) {
    return Cp949ToString(QByteArrayView(Rec.TypeText, std::min<qsizetype>(Rec.TypeLen, kChassisTypeTextMax)));
}

// Parses in 64 bits and then tests the range, so 4294967295 is refused instead of turning into -1.
// Value is left alone on failure.
bool ToInt32(const QString& Text, std::int32_t& Value) {
    bool ok = false;
    const qlonglong v = Text.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    Value = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t Int32OrZero(const QString& Text) {
    std::int32_t v = 0;
    return ToInt32(Text, v) ? v : 0;
}

// Values that must be numbers raise when they are not; the poll that reads them ends.
std::int32_t Int32OrThrow(const QString& Text) {
    std::int32_t v = 0;
    if (!ToInt32(Text, v)) {
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(Text).toStdString());
    }
    return v;
}

// Text that is empty, not a number or beyond the signed 64-bit range counts as 0.
std::int64_t Int64OrZero(const QString& Text) {
    bool ok = false;
    const qlonglong v = Text.toLongLong(&ok);
    return ok ? v : 0;
}

// Copies in the byte order of the host. The targets are byte offsets such as 2, 6 and 10, which
// need not be aligned for a 32-bit store.
void Put32(std::uint8_t* At, std::int32_t Value) {
    std::memcpy(At, &Value, sizeof(Value));
}

// The last arc of an OID as a slot number; 0 when there is none.
long LastArc(const std::vector<unsigned long>& Arcs) {
    return Arcs.empty() ? 0 : static_cast<long>(Arcs.back());
}

// Counts backwards from 0: for an OID ending in 3.7, Back 0 gives 7 and Back 1 gives 3. An OID
// that is too short gives 0, which callers reject as a slot or card number.
long ArcFromEnd(const std::vector<unsigned long>& Arcs, size_t Back) {
    return Arcs.size() > Back ? static_cast<long>(Arcs[Arcs.size() - 1 - Back]) : 0;
}

// Cards and the four units from slot 33 have slot values; for other slots the result is null and
// the caller has to skip the row.
TBackboneSlotValues* SlotValuesOf(TBackboneChassisBlock& Block, long Slot) {
    if (Slot >= 1 && Slot <= kChassisCardCount) {
        return &Block.Cards[Slot - 1].Slot;
    }
    if (Slot >= kSlotMP0 && Slot <= kSlotMP0 + 3) {
        return &Block.Units[Slot - kSlotMP0].Slot;
    }
    return nullptr;
}

} // namespace

// Each line reads type number=kind, and the kind of the first 23 comes from their position:
// inserting or removing a name would renumber those behind it. The lines added afterwards map
// further type numbers to kinds that already exist.
const QStringList& TBackboneUnitIDStrList() {
    static const QStringList list = [] {
        const char* const names[23] = {"629346304", "629477376", "629350401", "629547009", "648102704", "",
                                       "648102168", "648101936", "648104240", "648229124", "648229128", "",
                                       "",          "612453168", "629229848", "629229616", "629229872", "629356804",
                                       "629356808", "",          "",          "56",        "57"};
        QStringList l;
        for (int i = 0; i < 23; ++i) {
            l << QStringLiteral("%1=%2").arg(QString::fromLatin1(names[i])).arg(i + 1);
        }
        l << QStringLiteral("648104216=7") << QStringLiteral("648103984=8") << QStringLiteral("648104752=5")
          << QStringLiteral("648104240=9") << QStringLiteral("648231172=10") << QStringLiteral("648231176=11");
        return l;
    }();
    return list;
}

// The first line whose left side equals the text decides, so "629477376" gives 2. The 0 for an
// unlisted type is also what CompareUnit takes for an absent unit.
int GetUnitKind(const QString& Text) {
    for (const QString& line : TBackboneUnitIDStrList()) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line.left(eq) == Text) {
            return line.mid(eq + 1).toInt();
        }
    }
    return 0;
}

TBackBoneObserver::TBackBoneObserver(TDeviceDataRec* Data, TDeviceStateAccess& State, TSimpleSNMPAgent* Agent,
                                     TClock Clock, TSleep Sleep)
    : FData(Data), FState(State), FAgent(Agent), FClock(std::move(Clock)), FSleep(std::move(Sleep)),
      FBase(QString::fromLatin1(kBackboneBaseOid)), FBlock(std::make_unique<TBackboneChassisBlock>()),
      FTraffic(std::make_unique<TTrafficSlice[]>(kChassisCardCount)) {
    // An empty clock or sleep function is replaced by the real one; a caller that passes its own
    // controls the time seen by the traffic steps.
    if (!FClock) {
        FClock = [] { return QDateTime::currentDateTime(); };
    }
    if (!FSleep) {
        FSleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    // The block is cleared as raw memory first; the other way round the -1 of the initial units
    // would be lost. Cleared read flags also mean that no unit is compared before its group has
    // been committed once.
    std::memset(FBlock.get(), 0, sizeof(TBackboneChassisBlock));
    std::memset(FTraffic.get(), 0, sizeof(TTrafficSlice) * kChassisCardCount);
    FWork.fill(InitialUnit());
    for (TBackboneUnitSection& u : FBlock->Units) {
        u.Unit = InitialUnit();
    }
    FBlock->Units[0].Master = 1;
    for (TBackboneCardSection& c : FBlock->Cards) {
        c.Unit = InitialUnit();
    }
    for (TBackbonePowerSection& p : FBlock->Powers) {
        p.Unit = InitialUnit();
    }
    FBlock->Fan = InitialUnit();
}

// No process address goes into a shared record (the data record's chassis address stays 0): the server reaches
// the block through this object, so nothing leads to it once it is gone.
TBackBoneObserver::~TBackBoneObserver() = default;

void TBackBoneObserver::Log(const QString& Message) const {
    KRO_ASSERT(false, Message);
}

// The copy is made under the lock that commits take, so no record in it is half written. Commits
// lock unit by unit, so neighbouring units may still come from different polls.
void TBackBoneObserver::CopyChassisBlock(TBackboneChassisBlock& Into) const {
    std::lock_guard lock(FBlockLock);
    std::memcpy(&Into, FBlock.get(), sizeof(Into));
}

// InitialPoll sets FCycle itself when it is complete, so the change to the regular rounds takes
// effect with the next call. A standard exception ends the step and is logged; it does not reach
// the caller.
void TBackBoneObserver::RunBackboneObserver() {
    try {
        if (FCycle) {
            CyclePoll();
        } else {
            InitialPoll();
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("BackBoneObserver.RunBackboneObserver : %1").arg(QString::fromStdString(e.what())));
    }
}

void TBackBoneObserver::RunBackboneTrafficPoll() {
    BackboneTrafficPoll();
}

// ---- requests ----

bool TBackBoneObserver::WalkOid(const QString& Oid, bool Single, int MaxRows) {
    return FAgent->Work_v2(Oid, Single, 0, 0, MaxRows, true);
}

bool TBackBoneObserver::Walk(const QString& Column, bool Single, int MaxRows) {
    return WalkOid(FBase + QLatin1Char('.') + Column, Single, MaxRows);
}

// Pairs each OID with its value and drops rows that are empty or whose OID cannot be parsed, so
// positions may shift against the agent's list. With Within set, rows outside that subtree go too.
std::vector<TBackBoneObserver::Row> TBackBoneObserver::ResultRows(const QString& Within) const {
    std::vector<Row> rows;
    const TSNMP_Info& info = FAgent->ResultInfo();
    for (int i = 0; i < info.OidCount() && i < info.GetCount(); ++i) {
        Row r;
        r.Oid = info.GetOid(i);
        r.Value = info.GetValue(i);
        r.Type = info.GetValueType(i);
        if (r.Value.isEmpty() || !ParseOid(r.Oid, r.Arcs)) {
            continue;
        }
        if (!Within.isEmpty() && !TSimpleSNMPAgent::IsOidInSubtree(Within, r.Oid)) {
            continue;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

void TBackBoneObserver::ReadSysUpTime() {
    QString value;
    // An unanswered query leaves no value: the up time becomes unknown (0), not the last one read.
    FAgent->QueryValue(QString::fromLatin1(kOidSysUpTime), value, true);
    const auto upTime = static_cast<std::uint64_t>(Int64OrZero(value));
    FState.UpdateState([upTime](TDeviceStateRec& State) { State.SysUpTime = upTime; });
}

// Keeps an unknown up time apart from 0: a 0 in place of a missing answer would look like a
// restart to TrafficStep. The value is not written to the device state.
std::optional<std::uint64_t> TBackBoneObserver::QueryUpTime() {
    QString value;
    bool ok = false;
    const qulonglong upTime =
        FAgent->QueryValue(QString::fromLatin1(kOidSysUpTime), value, false) ? value.toULongLong(&ok) : 0;
    return ok ? std::optional<std::uint64_t>(upTime) : std::nullopt;
}

// Normal and dead states are answered at once. In another state an up time query is sent and the
// state read again, so a device that has become normal by then is polled in the same step. The
// call can therefore cost a request.
bool TBackBoneObserver::IsStopped() {
    const std::uint8_t state = FState.CopyState().SNMPState;
    if (state == kSNMPStateNormal) {
        return false;
    }
    if (state == kSNMPStateDead) {
        return true;
    }
    ReadSysUpTime();
    return FState.CopyState().SNMPState != kSNMPStateNormal;
}

bool TBackBoneObserver::Skip() {
    return IsStopped() || FAgent->Paused() != 0;
}

// Maps a slot to its work record: slot 35 gives 8 + 2 = 10, slot 51 gives 12 + 2 = 14, and 56 and
// 57 both give the fan record 16. Slots from the device may be anything, so a null result has to
// be expected.
TBackboneUnitRec* TBackBoneObserver::WorkUnit(long Slot) {
    if (Slot >= 1 && Slot <= kChassisCardCount) {
        return &FWork[static_cast<size_t>(Slot - 1)];
    }
    if (Slot >= kSlotMP0 && Slot <= kSlotMP0 + 3) {
        return &FWork[static_cast<size_t>(8 + Slot - kSlotMP0)];
    }
    if (Slot >= kSlotPower0 && Slot <= kSlotPower0 + 3) {
        return &FWork[static_cast<size_t>(12 + Slot - kSlotPower0)];
    }
    if (Slot == 56 || Slot == kSlotFan) {
        return &FWork[16];
    }
    return nullptr;
}

// Unlike WorkUnit it has no null result: a slot outside the ranges gives the fan record. Callers
// pass slots from the constants, and the lock is theirs to take when they write.
TBackboneUnitRec* TBackBoneObserver::BlockUnit(int Slot) {
    if (Slot >= 1 && Slot <= kChassisCardCount) {
        return &FBlock->Cards[Slot - 1].Unit;
    }
    if (Slot >= kSlotMP0 && Slot <= kSlotMP0 + 3) {
        return &FBlock->Units[Slot - kSlotMP0].Unit;
    }
    if (Slot >= kSlotPower0 && Slot <= kSlotPower0 + 3) {
        return &FBlock->Powers[Slot - kSlotPower0].Unit;
    }
    return &FBlock->Fan;
}

// Count is the number of units found in the type column. A column with more or fewer rows is asked
// for once more and then refused, as its values could not cover the same units. A Count of 0
// fails, so a poll that found no unit commits nothing.
bool TBackBoneObserver::ReadUnitColumn(const QString& Column, int Count, UnitByte Target) {
    if (Count <= 0) {
        return false;
    }
    bool ok = Walk(Column, true, Count) && FAgent->ResultInfo().OidCount() == Count;
    if (!ok) {
        ok = Walk(Column, true, Count) && FAgent->ResultInfo().OidCount() == Count;
    }
    if (!ok) {
        return false;
    }
    for (const Row& r : ResultRows(QString())) {
        const long slot = LastArc(r.Arcs);
        TBackboneUnitRec* unit = WorkUnit(slot);
        if (unit == nullptr) {
            continue;
        }
        const QString value = r.Value.trimmed();
        const bool power = slot >= kSlotPower0 && slot <= kSlotPower0 + 3;
        const bool fan = slot == 56 || slot == kSlotFan;
        switch (Target) {
        case UnitByte::Value:
            unit->Value = Int32OrZero(value);
            break;
        // Anything but "2" counts as working or powered on, whereas an alarm needs exactly "2": an
        // unexpected value thus reads as the undisturbed state in all three cases.
        case UnitByte::Working:
            unit->Working = value != QLatin1String("2") ? 1 : 0;
            break;
        case UnitByte::PowerOn:
            if (!power && !fan) {
                unit->PowerOn = value != QLatin1String("2") ? 1 : 0;
            }
            break;
        case UnitByte::Alarm:
            if (power || fan) {
                unit->Alarm = value == QLatin1String("2") ? 1 : 0;
            }
            break;
        }
    }
    return true;
}

// ---- comparing and committing ----

void TBackBoneObserver::CompareUnit(int Flag, int Slot, bool Power, const TBackboneUnitRec& New,
                                    const TBackboneUnitRec& Old) {
    // Until the group's flag is set the block holds initial values, and comparing with them would
    // report each unit as changed on the first read.
    if (FBlock->ReadFlags[Flag - 1] == 0 || !OnChassisStateChanged) {
        return;
    }
    const auto raise = [&](int Value, int Code) {
        OnChassisStateChanged(FData, static_cast<std::uint8_t>(Value), Slot, Old.UnitKind, Code);
    };
    // Covers a unit that was removed (new kind 0) or exchanged. The remaining fields belong to
    // different units then, so they are not compared. The event carries the old kind, which the
    // block is about to lose.
    if (Old.UnitKind != 0 && Old.UnitKind != New.UnitKind) {
        raise(1, kChassisUnitChanged);
        return;
    }
    if (New.UnitKind == 0) {
        return;
    }
    if (Power) {
        if (Old.Alarm != New.Alarm) {
            raise(New.Alarm, kChassisAlarmChanged);
        }
    } else if (Old.PowerOn != New.PowerOn) {
        raise(New.PowerOn == 0 ? 1 : 0, kChassisPowerChanged);
    }
    // A unit that is switched off raises its power change alone: going from PowerOn 1, Value 1 to
    // 0, 0 gives one event with value 1, not two. Working is compared in the same spirit, for a
    // Value of 1.
    if (New.PowerOn != 0) {
        if (Old.Value != New.Value) {
            raise(New.Value == 0 ? 1 : 0, kChassisValueChanged);
        }
        if (New.Value == 1 && Old.Working != New.Working) {
            raise(New.Working == 0 ? 1 : 0, kChassisWorkingChanged);
        }
    }
}

void TBackBoneObserver::CommitUnit(int Flag, int Slot, bool Power) {
    TBackboneUnitRec* work = WorkUnit(Slot);
    TBackboneUnitRec* block = BlockUnit(Slot);
    // Compares before the old record is overwritten and before the lock is taken, so a handler may
    // call CopyChassisBlock without blocking on this thread. Such a copy still shows the old
    // record.
    CompareUnit(Flag, Slot, Power, *work, *block);
    std::lock_guard lock(FBlockLock);
    *block = *work;
}

// Flags are numbered from 1. A flag is set after the units of its group are committed, which keeps
// the first read from raising events.
void TBackBoneObserver::SetFlag(int Flag) {
    std::lock_guard lock(FBlockLock);
    FBlock->ReadFlags[Flag - 1] = 1;
}

// ---- unit polls ----
// A poll changes the block only once every request of it has succeeded: a device that stops answering in the
// middle leaves the previous records (and their flags) as they were, so no half-read unit is compared.

void TBackBoneObserver::PollMPUnits() {
    if (Skip()) {
        return;
    }
    // Kind and power are reset so that a unit missing from the answer is committed as absent. The
    // other fields keep the values of the last poll until their columns are read.
    for (int s = kSlotMP0; s <= kSlotMP0 + 1; ++s) {
        WorkUnit(s)->UnitKind = 0;
        WorkUnit(s)->PowerOn = 0;
    }
    try {
        int count = 0;
        // Only rows of the asked column count: a get-bulk runs on into the next column when one unit is missing.
        const QString typeColumn = FBase + QStringLiteral(".2.1.1.2");
        bool ok = FAgent->GetBulk(typeColumn, 0, 2);
        if (ok) {
            for (const Row& r : ResultRows(typeColumn)) {
                const long slot = LastArc(r.Arcs);
                if (slot == kSlotMP0 || slot == kSlotMP0 + 1) {
                    TBackboneUnitRec* unit = WorkUnit(slot);
                    SetTypeText(*unit, r.Value);
                    unit->UnitKind = static_cast<std::uint8_t>(GetUnitKind(TypeTextOf(*unit)));
                    // Becomes the row count that the three columns below have to match.
                    ++count;
                }
            }
            const QString stateColumn = FBase + QStringLiteral(".2.1.1.14");
            ok = FAgent->GetBulk(stateColumn, 0, 2);
            if (ok) {
                for (const Row& r : ResultRows(stateColumn)) {
                    const long slot = LastArc(r.Arcs);
                    if (slot == kSlotMP0 || slot == kSlotMP0 + 1) {
                        WorkUnit(slot)->MPState = r.Value == QLatin1String("1") ? 1 : 0;
                    }
                }
            }
        }
        // The chain stops at the first failed request, and the commits below depend on all of
        // them.
        ok = ok && ReadUnitColumn(QStringLiteral("2.1.1.17"), count, UnitByte::PowerOn) &&
             ReadUnitColumn(QStringLiteral("2.1.1.15"), count, UnitByte::Value) &&
             ReadUnitColumn(QStringLiteral("2.1.1.16"), count, UnitByte::Working);
        if (ok) {
            CommitUnit(kChassisFlagMP, kSlotMP0, false);
            CommitUnit(kChassisFlagMP, kSlotMP0 + 1, false);
            SetFlag(kChassisFlagMP);
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("BackBoneObserver.PollMPUnits : %1").arg(QString::fromStdString(e.what())));
    }
}

void TBackBoneObserver::PollCards() {
    if (Skip()) {
        return;
    }
    // Starting from initial records, a slot that the device no longer lists ends up with kind 0
    // and is reported as changed when it is committed.
    for (int s = kSlotFabric0; s <= kSlotFabric0 + 1; ++s) {
        *WorkUnit(s) = InitialUnit();
    }
    for (int c = 1; c <= kChassisCardCount; ++c) {
        *WorkUnit(c) = InitialUnit();
    }
    int count = 0;
    bool fabricMark = false;
    bool cardMark = false;
    if (!Walk(QStringLiteral("3.1.1.2"), true, 10)) {
        return;
    }
    for (const Row& r : ResultRows(QString())) {
        const long slot = LastArc(r.Arcs);
        const bool card = slot >= 1 && slot <= kChassisCardCount;
        const bool fabric = slot == kSlotFabric0 || slot == kSlotFabric0 + 1;
        if (!card && !fabric) {
            continue;
        }
        TBackboneUnitRec* unit = WorkUnit(slot);
        SetTypeText(*unit, r.Value);
        unit->UnitKind = static_cast<std::uint8_t>(GetUnitKind(TypeTextOf(*unit)));
        // Cards and fabric units come from one table but are committed as two groups. A group
        // without any row in the answer keeps its old records and flag.
        cardMark = cardMark || card;
        fabricMark = fabricMark || fabric;
        ++count;
    }
    if (!Walk(QStringLiteral("5.1.1.4"), true, 10)) {
        return;
    }
    // Port counts are bounded by the block's 64 port bytes.
    std::array<std::int32_t, kChassisCardCount> ports{};
    std::array<bool, kChassisCardCount> portsRead{};
    for (const Row& r : ResultRows(QString())) {
        const long card = ArcFromEnd(r.Arcs, 1);
        if (card >= 1 && card <= kChassisCardCount) {
            // A count of -3 becomes 0 and one above kChassisCardPorts becomes that limit. Text
            // that is no number throws out of the poll here, before anything has gone into the
            // block.
            ports[static_cast<size_t>(card - 1)] = std::clamp(Int32OrThrow(r.Value), 0, kChassisCardPorts);
            portsRead[static_cast<size_t>(card - 1)] = true;
        }
    }
    if (!(ReadUnitColumn(QStringLiteral("3.1.1.11"), count, UnitByte::Value) &&
          ReadUnitColumn(QStringLiteral("3.1.1.12"), count, UnitByte::Working) &&
          ReadUnitColumn(QStringLiteral("3.1.1.13"), count, UnitByte::PowerOn))) {
        return;
    }
    {
        std::lock_guard lock(FBlockLock);
        for (int c = 0; c < kChassisCardCount; ++c) {
            // A card without a row in the port table keeps its earlier count. PollPortStatus and
            // TrafficStep use these counts as their upper bound for port numbers.
            if (portsRead[static_cast<size_t>(c)]) {
                FBlock->Cards[c].PortCount = ports[static_cast<size_t>(c)];
            }
        }
    }
    if (fabricMark) {
        CommitUnit(kChassisFlagFabric, kSlotFabric0, false);
        CommitUnit(kChassisFlagFabric, kSlotFabric0 + 1, false);
        SetFlag(kChassisFlagFabric);
    }
    if (cardMark) {
        for (int c = 1; c <= kChassisCardCount; ++c) {
            CommitUnit(kChassisFlagCards, c, false);
        }
        SetFlag(kChassisFlagCards);
    }
}

void TBackBoneObserver::PollPowerUnits() {
    if (Skip()) {
        return;
    }
    for (int s = kSlotPower0; s <= kSlotPower0 + 3; ++s) {
        *WorkUnit(s) = InitialUnit();
    }
    if (!Walk(QStringLiteral("7.1.1.2"), true, 4)) {
        return;
    }
    int count = 0;
    std::array<std::int32_t, 4> types{};
    std::array<bool, 4> typesRead{};
    for (const Row& r : ResultRows(QString())) {
        const long slot = LastArc(r.Arcs);
        if (slot < kSlotPower0 || slot > kSlotPower0 + 3) {
            continue;
        }
        TBackboneUnitRec* unit = WorkUnit(slot);
        SetTypeText(*unit, r.Value);
        // Power units have a fixed kind, one above the 23 that GetUnitKind can return; their type
        // number is stored separately in the block.
        unit->UnitKind = 24;
        types[static_cast<size_t>(slot - kSlotPower0)] = Int32OrThrow(r.Value.trimmed());
        typesRead[static_cast<size_t>(slot - kSlotPower0)] = true;
        ++count;
    }
    if (!(ReadUnitColumn(QStringLiteral("7.1.1.10"), count, UnitByte::Alarm) &&
          ReadUnitColumn(QStringLiteral("7.1.1.8"), count, UnitByte::Value) &&
          ReadUnitColumn(QStringLiteral("7.1.1.9"), count, UnitByte::Working))) {
        return;
    }
    {
        std::lock_guard lock(FBlockLock);
        for (int p = 0; p < 4; ++p) {
            if (typesRead[static_cast<size_t>(p)]) {
                FBlock->Powers[p].TypeNumber = types[static_cast<size_t>(p)];
            }
        }
    }
    // All four slots are committed, including those not listed, so that a removed power unit is
    // noticed.
    for (int s = kSlotPower0; s <= kSlotPower0 + 3; ++s) {
        CommitUnit(kChassisFlagPower, s, true);
    }
    SetFlag(kChassisFlagPower);
}

void TBackBoneObserver::PollFanUnit() {
    if (Skip()) {
        return;
    }
    TBackboneUnitRec* fan = WorkUnit(kSlotFan);
    *fan = InitialUnit();
    // The outcome is kept in a variable because the fan walk below replaces the agent's results.
    // It is tested together with the columns further down.
    const bool typeRead = Walk(QStringLiteral("8.1.1.1"), true, 2);
    if (typeRead) {
        for (const Row& r : ResultRows(QString())) {
            SetTypeText(*fan, r.Value);
            fan->UnitKind = static_cast<std::uint8_t>(GetUnitKind(TypeTextOf(*fan)));
        }
    }
    std::int32_t fanCount = 0;
    std::uint32_t fanMask = 0;
    // This walk is optional: if it fails, the unit is still committed, with a fan count and mask
    // of 0.
    if (Walk(QStringLiteral("8.2.1.3"), true, kChassisMaxFans)) {
        const TSNMP_Info& info = FAgent->ResultInfo();
        fanCount = std::min(info.OidCount(), kChassisMaxFans);
        for (int i = 0; i < fanCount; ++i) {
            if (info.GetValue(i) == QLatin1String("1")) {
                // Bit i stands for row i: the values 1, 1, 2 give a count of 3 and a mask of 3.
                // The remainder keeps the shift inside the 32 bits.
                fanMask |= 1u << (i % 32);
            }
        }
    }
    // The fan tray is a single record, hence the row count of 1 for each column.
    if (!(typeRead && ReadUnitColumn(QStringLiteral("8.1.1.9"), 1, UnitByte::Alarm) &&
          ReadUnitColumn(QStringLiteral("8.1.1.7"), 1, UnitByte::Value) &&
          ReadUnitColumn(QStringLiteral("8.1.1.8"), 1, UnitByte::Working))) {
        return;
    }
    CommitUnit(kChassisFlagFan, kSlotFan, false);
    {
        std::lock_guard lock(FBlockLock);
        FBlock->FanCount = fanCount;
        FBlock->FanMask = fanMask;
    }
    SetFlag(kChassisFlagFan);
}

void TBackBoneObserver::PollSlotValues() {
    if (Skip()) {
        return;
    }
    struct Store {
        long Slot;
        int Offset;
        int Size; // 1 or 4 bytes
        std::int32_t Value;
    };
    // All four walks write into the same bytes of a slot: single bytes at 0 to 13, and four-byte
    // values at 2, 6 and 10. Where a slot occurs in more than one walk, a later walk overwrites
    // the bytes it shares with an earlier one, so their order counts.
    const struct {
        const char* Column;
        int Offset; // -1: the byte named by the OID's last number
        bool MustBeNumber;
    } walks[] = {{"9.1.1.3", -1, true}, {"9.2.1.2", 10, true}, {"10.1.1.9", 6, false}, {"10.1.1.2", 2, false}};
    for (const auto& w : walks) {
        // The handler sits inside the loop, so a walk with a bad value does not keep the others
        // from being stored.
        try {
            if (!Walk(QString::fromLatin1(w.Column), true, 12)) {
                continue;
            }
            // A walk's values go in together, or none of them when one is not a number.
            std::vector<Store> stores;
            for (const Row& r : ResultRows(QString())) {
                if (w.Offset < 0) {
                    const long slot = ArcFromEnd(r.Arcs, 1);
                    const long n = LastArc(r.Arcs);
                    const std::int32_t v = Int32OrThrow(r.Value);
                    // The last arc is the byte's number from 1, the one before it the slot: an OID
                    // ending in 33.3 sets byte 2 of slot 33. The value is reduced to its low byte,
                    // so 300 is stored as 44.
                    if (n >= 1 && n <= 14) {
                        stores.push_back({slot, static_cast<int>(n - 1), 1, v & 0xFF});
                    }
                } else {
                    const std::int32_t v = w.MustBeNumber ? Int32OrThrow(r.Value) : Int32OrZero(r.Value);
                    stores.push_back({LastArc(r.Arcs), w.Offset, 4, v});
                }
            }
            // Taken after the request and the parsing, so that readers of the block do not wait
            // for the device.
            std::lock_guard lock(FBlockLock);
            for (const Store& s : stores) {
                TBackboneSlotValues* values = SlotValuesOf(*FBlock, s.Slot);
                if (values == nullptr) {
                    continue;
                }
                if (s.Size == 1) {
                    values->Bytes[s.Offset] = static_cast<std::uint8_t>(s.Value);
                } else {
                    Put32(values->Bytes + s.Offset, s.Value);
                }
            }
        } catch (const std::exception& e) {
            Log(QStringLiteral("BackBoneObserver.PollSlotValues [%1] : %2")
                    .arg(QString::fromLatin1(w.Column), QString::fromStdString(e.what())));
        }
    }
}

void TBackBoneObserver::PollPortStatus() {
    if (Skip()) {
        return;
    }
    const QString column = FBase + QStringLiteral(".6.1.1.5");
    // The walk is tried a second time before this round's port states are given up; the old states
    // then stay.
    if (!WalkOid(column, false, 30) && !WalkOid(column, false, 30)) {
        return;
    }
    std::vector<unsigned long> columnArcs;
    ParseOid(column, columnArcs);
    std::lock_guard lock(FBlockLock);
    for (const Row& r : ResultRows(QString())) {
        // The index behind the column has three arcs: card, one that is not used, and port. A tail
        // of 2.1.7 sets PortStates[6] of card 2, provided that card has at least 7 ports.
        if (r.Arcs.size() != columnArcs.size() + 3) {
            continue;
        }
        const long card = static_cast<long>(r.Arcs[columnArcs.size()]);
        const long port = static_cast<long>(r.Arcs[columnArcs.size() + 2]);
        if (card < 1 || card > kChassisCardCount) {
            continue;
        }
        TBackboneCardSection& section = FBlock->Cards[card - 1];
        const long portCount = section.PortCount;
        if (port >= 1 && port <= std::min<long>(portCount, kChassisCardPorts)) {
            section.PortStates[port - 1] = static_cast<std::uint8_t>(Int32OrZero(r.Value));
        }
    }
}

// ---- routines ----

void TBackBoneObserver::InitialPoll() {
    // Each call polls just the groups whose flag is still 0, so a device that answers in part is
    // completed over several calls. An exception from one poll skips the groups after it until the
    // next call.
    if (Skip()) {
        return;
    }
    const std::uint8_t* flags = FBlock->ReadFlags;
    if (flags[kChassisFlagMP - 1] == 0) {
        PollMPUnits();
    }
    // One poll serves both groups, so it is repeated while either is missing.
    if (flags[kChassisFlagFabric - 1] == 0 || flags[kChassisFlagCards - 1] == 0) {
        PollCards();
    }
    if (flags[kChassisFlagPower - 1] == 0) {
        PollPowerUnits();
    }
    if (flags[kChassisFlagFan - 1] == 0) {
        PollFanUnit();
    }
    // With all five groups read, the device is declared normal and the rounds start at step 0.
    // Until then the state is not touched here.
    if (std::all_of(flags, flags + 5, [](std::uint8_t f) { return f != 0; })) {
        FState.UpdateState([](TDeviceStateRec& State) {
            State.SNMPState = kSNMPStateNormal;
            State.AgentState = asRunning;
        });
        FPollCounter = 0;
        FCycle = true;
    }
}

// One round has twelve steps, one per call. Cards come four times, each time one step before the
// port states, so that those are checked against fresh port counts. Slot values are read once per
// round, and fans and power units twice. A skipped call does not advance the counter, so polling
// resumes at the same step.
void TBackBoneObserver::CyclePoll() {
    if (Skip()) {
        return;
    }
    try {
        switch (FPollCounter % 12) {
        case 0:
            ReadSysUpTime();
            PollMPUnits();
            PollFanUnit();
            PollPowerUnits();
            break;
        case 1:
        case 4:
        case 7:
        case 10:
            PollCards();
            break;
        case 2:
        case 5:
        case 8:
        case 11:
            PollPortStatus();
            break;
        case 3:
            PollSlotValues();
            break;
        case 9:
            PollFanUnit();
            PollPowerUnits();
            break;
        // Step 6 of a round lands here and sends no unit request.
        default:
            break;
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("BackBoneObserver.CyclePoll : %1").arg(QString::fromStdString(e.what())));
    }
    // The counter moves on after an exception as well, so a failing step does not hold up the
    // others. Going back to 0 avoids overflow; the round in progress is cut short there, as
    // 999999998 % 12 is 2.
    FPollCounter = FPollCounter == 999999998 ? 0 : FPollCounter + 1;
}

// ---- traffic ----

bool TBackBoneObserver::ReadInterfaceNames(bool Trim) {
    if (!WalkOid(QString::fromLatin1(kOidIfDescr), false, 30) &&
        !WalkOid(QString::fromLatin1(kOidIfDescr), false, 30)) {
        return false;
    }
    // Cleared after a successful walk, so a failed one leaves the earlier names. Rows are taken by
    // position and not through ResultRows: TrafficStep matches names and counters by index, and a
    // dropped empty row would shift them.
    FNames.clear();
    const TSNMP_Info& info = FAgent->ResultInfo();
    for (int i = 0; i < info.OidCount() && i < info.GetCount(); ++i) {
        FNames << (Trim ? info.GetValue(i).trimmed() : info.GetValue(i));
    }
    return true;
}

// The first successful pass opens the booking by taking base readings; later calls book
// differences.
void TBackBoneObserver::BackboneTrafficPoll() {
    TrafficStep(!FTrafficOpened);
}

// Makes one minute's step: reads names, time, up time and both counter columns, writes a
// difference per port into the card's area, then stamps the control blocks and hands over the hour
// at minute 59. An opening step writes zeros and saves nothing.
void TBackBoneObserver::TrafficStep(bool Opening) {
    try {
        if (!ReadInterfaceNames(!Opening)) {
            return;
        }
        std::int64_t day = 0;
        int msec = 0;
        SplitDateValue(ToDateValue(FClock()), day, msec);
        // The milliseconds count from midnight: 49530000 gives hour 13 and 825 % 60 = minute 45,
        // which is 13:45.
        std::int64_t hour = msec / 3600000;
        std::int64_t minute = (msec / 60000) % kMinutesPerHour;

        if (!Opening && minute == 0) {
            // The step of minute 59 was missed: this one stands in for it and completes the hour before.
            for (int c = 1; c <= kChassisCardCount; ++c) {
                TTrafficControl* ctl = TrafficArea(c).Control48();
                // A TotalMinutes of 0 marks an area that has not been stamped yet. One card at
                // minute 58 is enough to decide for the whole step.
                if (FBlock->Cards[c - 1].Unit.UnitKind != 0 && ctl->TotalMinutes > 0 && ctl->Minute == 58) {
                    // At 14:00 with a control block at 13:58 the step is booked as 13:59. Hour and
                    // day both come from the control block, so a step at midnight still belongs to
                    // 23:59 of the day before.
                    minute = 59;
                    hour = ctl->Hour;
                    day = ctl->Day;
                    ctl->Minute = 59;
                    if (OnTrafficSave) {
                        OnTrafficSave(FData, c, &TrafficArea(c));
                    }
                    break;
                }
            }
        }

        // A device whose up time went down has restarted and begun its counters again: that step counts no
        // traffic and takes the new readings as the base. Without both up times a counter that went down is not
        // taken for a wrap either. (The up time itself wraps after 497 days, which costs one minute.)
        const std::optional<std::uint64_t> upTime = QueryUpTime();
        const bool restarted = upTime && FRawUpTime && *upTime < *FRawUpTime;
        const bool mayWrap = upTime && FRawUpTime && !restarted;

        struct Counter {
            std::int64_t Value;
            int Type;
        };
        std::vector<Counter> inbound;
        std::vector<Counter> outbound;
        // Keeps each row in place, with 0 for text that is no number, so that index j means the
        // same interface in names, inbound and outbound.
        const auto readCounters = [this](const QString& Oid, std::vector<Counter>& Into) {
            if (!WalkOid(Oid, false, 30)) {
                return false;
            }
            const TSNMP_Info& info = FAgent->ResultInfo();
            for (int i = 0; i < info.OidCount() && i < info.GetCount(); ++i) {
                Into.push_back({Int64OrZero(info.GetValue(i)), info.GetValueType(i)});
            }
            return true;
        };
        const bool inboundOk = readCounters(QString::fromLatin1(kOidIfInOctets), inbound) &&
                               inbound.size() == static_cast<size_t>(FNames.size());
        const bool outboundOk = inboundOk && readCounters(QString::fromLatin1(kOidIfOutOctets), outbound);
        if (!outboundOk) {
            // An opening that got its names but no usable counters still counts as done. The next
            // step is then a regular one, whose differences are 0 for ports without a valid
            // earlier reading.
            if (Opening) {
                FTrafficOpened = true;
            }
            return;
        }
        FInbound.clear();
        for (const Counter& c : inbound) {
            FInbound << QString::number(c.Value);
        }

        // An area whose control block names another hour holds that hour's minutes: they must not be saved
        // as minutes of this one.
        for (int c = 1; c <= kChassisCardCount; ++c) {
            const TTrafficControl* ctl = TrafficArea(c).Control48();
            if (ctl->Day != day || ctl->Hour != hour) {
                std::memset(TrafficArea(c).Bytes, 0, sizeof(TTrafficSlice::Bytes));
            }
        }

        // With a differing row count the interfaces cannot be matched, so no port is booked and
        // the base readings stay. The next good step then takes its difference over the longer
        // span.
        if (outbound.size() == static_cast<size_t>(FNames.size())) {
            for (qsizetype j = 0; j < FNames.size(); ++j) {
                const QStringList parts = FNames[j].split(QLatin1Char('/'));
                if (parts.size() != 2) {
                    continue;
                }
                bool ok = false;
                // The card number follows a prefix of five characters in names that begin with p
                // and of two in others: xx2/5 is card 3, port 5. Cards count from 0 in the name
                // and from 1 here, while ports stay at 0. An unreadable number becomes card 0 or
                // port -1 and is rejected below.
                const QString first = parts[0].startsWith(QLatin1Char('p')) ? parts[0].mid(5) : parts[0].mid(2);
                int value = first.toInt(&ok);
                const int card = (ok ? value : -1) + 1;
                value = parts[1].toInt(&ok);
                const int port = ok ? value : -1;
                if (card < 1 || card > kChassisCardCount) {
                    continue;
                }
                // Until PollCards has stored a port count for the card, none of its ports are
                // booked.
                const int portCount = FBlock->Cards[card - 1].PortCount;
                if (port < 0 || port >= std::min(portCount, kChassisCardPorts)) {
                    continue;
                }
                Raw& raw = FRaw[static_cast<size_t>(card - 1)][static_cast<size_t>(port)];
                TTrafficPortEntry* entry = TrafficArea(card).Entry48(static_cast<int>(minute), port);
                const Counter& in = inbound[static_cast<size_t>(j)];
                const Counter& out = outbound[static_cast<size_t>(j)];
                // The readings still become the new base below, so counting goes on from them in
                // the next step.
                if (Opening || restarted) {
                    entry->Counters[0] = 0;
                    entry->Counters[2] = 0;
                } else {
                    // A 32-bit counter going from 4294967000 to 200 gives 200 + 4294967296 -
                    // 4294967000 = 496 when a wrap is possible, and 0 when the device may have
                    // restarted.
                    entry->Counters[0] = CounterDelta(in.Value, in.Type, raw.In, raw.Valid, mayWrap);
                    entry->Counters[2] = CounterDelta(out.Value, out.Type, raw.Out, raw.Valid, mayWrap);
                }
                // Replaced after both differences are taken, as they need the previous readings.
                raw = Raw{in.Value, out.Value, true};
            }
            // Stored along with the base readings, so that the next step looks for a restart since
            // those readings and not since some later query.
            FRawUpTime = upTime;
        }

        // Minutes as one running number: day 10, 02:03 gives 14400 + 123 = 14523.
        const std::int64_t total = day * 1440 + hour * kMinutesPerHour + minute;
        // Every card's area is stamped, including those just cleared. The next step depends on it:
        // day and hour decide whether an area is cleared, and minute 58 whether a missed step is
        // made up for.
        for (int c = 1; c <= kChassisCardCount; ++c) {
            TTrafficControl* ctl = TrafficArea(c).Control48();
            ctl->Hour = hour;
            ctl->TotalMinutes = total;
            ctl->Minute = minute;
            ctl->Day = day;
        }
        // Returns before the save below, even when the opening falls on minute 59.
        if (Opening) {
            FSleep(500);
            FTrafficOpened = true;
            return;
        }
        // Minute 59 is the last entry of the hour, so the areas are handed over now, before the
        // next hour's step clears them.
        if (minute == 59 && OnTrafficSave) {
            for (int c = 1; c <= kChassisCardCount; ++c) {
                OnTrafficSave(FData, c, &TrafficArea(c));
            }
        }
    } catch (const std::exception& e) {
        // Goes into the agent's result list as an entry of its own and not through Log, so it
        // stands there until the results are replaced.
        FAgent->ResultInfo().Add(QStringLiteral("Error"), QString::fromStdString(e.what()), SnmpOctetString);
    }
}

} // namespace kro
