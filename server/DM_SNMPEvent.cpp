/*
 * Moves what the SNMP side reports about switches into the database. Agent states, traffic hours
 * and chassis unit changes arrive as server events; they are packed into small payloads, put into
 * the server's event spooler and written later by the drain, which runs under the event lock.
 * Traffic images are too large for a payload, so they wait in a map of their own until the drain
 * fetches them by key. Firmware builds, permit indexes, permit times, rule log rows and firmware
 * job states skip the spooler and are written by the calling thread. Log rows need the month
 * table, which the change of date names; until then the current month is used.
 */
#include "server/DM_SNMPEvent.h"

#include "server/DM_Alerts.h"
#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_FirmwareUpgradeManager3.h"
#include "server/U_FirmwareUpgrader3.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_MDSRuleManager.h"
#include "server/U_NextID.h"
#include "server/U_SpoolCommon.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_SNMP_Const.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace kro {

namespace {

// Alerts about an agent carry this value in both LogCode2 and LogCode3; ReleaseAlerts recognises
// them by that pair.
constexpr int kAlertCodeSNMP = 200; // LogCode2 and LogCode3 of an agent-state alert
// The same number as kAlertCodeSNMP but for another column: this one goes into LogType and keeps
// chassis unit alerts apart from agent alerts, which use LogType 0 or 1.
constexpr int kLogTypeBackbone = 200;
// Longest log message in characters; WriteLogRow cuts the rest off.
constexpr int kMsgSize = 60;
// Bytes 0 to 3 stay zero, byte 4 is raised or released, bytes 5 to 8 the position, byte 9 the unit
// type, byte 10 the event type. OnBackboneUnitStateChanged writes this layout and
// SaveBackboneUnitAlert reads it, so both must change together.
constexpr int kUnitPayloadSize = 11;
// Three little-endian 32-bit numbers: day at 0, hour at 4, minute at 8.
constexpr int kTrafficPayloadSize = 12;
// The two ModelID values whose missing answer raises an alert even while the agent state is still
// asInit; see SaveSNMPAgentState.
constexpr std::uint8_t kChassisModelA = 133;
constexpr std::uint8_t kChassisModelB = 134;

// The unit type is the index into this table, so the order matters: type 0 is "Blank Slot", type 8
// "KQ198 48T-E", type 26 "KQ198 FWM". New names belong at the end; one inserted earlier would
// rename every type after it.
constexpr std::array<const char*, 27> kUnitTypeNames = {
    "Blank Slot",     "KQ169 MP",    "KQ169 SF",    "KQ170 MP",    "KQ170 SF",    "KQ198 24T24F-E", "KQ198 8POE",
    "KQ198 24F-E",    "KQ198 48T-E", "KQ198 48F-E", "KQ198 4XG-E", "KQ198 8XG-E", "KQ198 16XG-E",   "KQ198 32XG-E",
    "KQ198 24T24F-H", "KQ198 24F-H", "KQ198 48T-H", "KQ198 48F-H", "KQ198 4XG-H", "KQ198 8XG-H",    "KQ198 16XG-H",
    "KQ198 32XG-H",   "KQ169 FAN",   "KQ170 FAN",   "KQ198 ACPWR", "KQ198 NAM",   "KQ198 FWM",
};

// Reads at any byte offset, aligned or not (the position of a unit event starts at byte 5). It
// does not check the length, so callers compare the payload size first.
std::int32_t Int32At(QByteArrayView Data, int Offset) {
    return qFromLittleEndian<std::int32_t>(Data.data() + Offset);
}

} // namespace

TDM_SNMPEvent::TDM_SNMPEvent(TDM_SNMPEventParts Parts) : FParts(std::move(Parts)) {}

// The handlers keep the getter, not the module, and ask it again at each event. While it returns
// null the event is dropped without a trace, so the events may be bound before the module exists.
void TDM_SNMPEvent::BindServerEvents(TKRO_ServerEvents& Events, const std::function<TDM_SNMPEvent*()>& Module) {
    Events.OnSNMPEventSpooling = [Module](TServerEventSpooler& Spooler, int Count) {
        if (TDM_SNMPEvent* m = Module()) {
            m->OnSNMPEventProcess(Spooler, Count);
        }
    };
    Events.OnAgentStateChanged = [Module](TDeviceDataRec* Data) {
        if (TDM_SNMPEvent* m = Module()) {
            m->SnmpAgentStateChanged(Data);
        }
    };
    Events.OnTrafficSave = [Module](TDeviceDataRec* Data, int Card, TTrafficSlice* Slice) {
        if (TDM_SNMPEvent* m = Module()) {
            m->OnSnmpDeviceTrafficSave(Data, Card, Slice);
        }
    };
    Events.OnChassisStateChanged = [Module](TDeviceDataRec* Data, std::uint8_t Value, int Slot, std::uint8_t Kind,
                                            int Code) {
        if (TDM_SNMPEvent* m = Module()) {
            m->OnBackboneUnitStateChanged(Data, Value, Slot, Kind, Code);
        }
    };
    // The event carries only the record. The build number is taken from the device's state at this
    // moment and written at once, without the spooler.
    Events.OnFirmwareBuildSave = [Module](TDeviceDataRec* Data) {
        TDM_SNMPEvent* m = Module();
        if (m == nullptr) {
            return;
        }
        if (TKRO_Device* device = m->DeviceOf(Data)) {
            m->SaveFirmwareBuildNo(device->GetID(), device->CopyState().FirmwareBuild);
        }
    };
}

// Same getter scheme as BindServerEvents, for the rule manager's events. The setting log uses only
// the device identifier and the text; the other three numbers are ignored.
TMDSRuleEvents TDM_SNMPEvent::RuleEvents(const std::function<TDM_SNMPEvent*()>& Module) {
    TMDSRuleEvents events;
    events.OnSavePermitIndex = [Module](std::int32_t Tag, std::int32_t GroupID, std::int32_t DeviceID,
                                        std::int32_t RuleID, std::int64_t Index) {
        if (TDM_SNMPEvent* m = Module()) {
            m->SaveSnmpPermitIndex(Tag, GroupID, DeviceID, RuleID, Index);
        }
    };
    events.OnSaveRuleSettingLog = [Module](std::int32_t, std::int32_t, std::int32_t DeviceID, std::int32_t,
                                           const QString& Text) {
        if (TDM_SNMPEvent* m = Module()) {
            m->SaveMDSRuleSettingLog(Text, DeviceID);
        }
    };
    return events;
}

QDateTime TDM_SNMPEvent::Now() const {
    return FParts.Clock ? FParts.Clock() : QDateTime::currentDateTime();
}

// Tested first by the queueing methods and by the writers that work at once, so that nothing new
// is queued or stored while the program ends. The drain hands it to the spooler walk as well.
bool TDM_SNMPEvent::Finishing() const {
    return FParts.Options.IsAppFinish();
}

void TDM_SNMPEvent::Debug(const QString& Text) const {
    FParts.Options.WriteDebugState(Text);
}

// Events name a device by the address of its record. The identifier is worked out from the first
// record of the device blocks and the slot count; callers treat 0 as "no device".
std::int32_t TDM_SNMPEvent::DeviceIDOf(const TDeviceDataRec* Data) const {
    const TDeviceBlocks& blocks = FParts.Server.Blocks();
    return DeviceIDOfBlock(blocks.Data(0), blocks.SlotCount())(Data);
}

// Null when the record belongs to no device or the server no longer knows the identifier. The
// drain runs later than the event, so each step looks the device up again instead of keeping a
// pointer.
TKRO_Device* TDM_SNMPEvent::DeviceOf(const TDeviceDataRec* Data) const {
    const std::int32_t id = DeviceIDOf(Data);
    return id == 0 ? nullptr : FParts.Server.ID_Of(id);
}

// ---- queueing ------------------------------------------------------------------------------------------------

void TDM_SNMPEvent::SnmpAgentStateChanged(TDeviceDataRec* Data) {
    if (Finishing()) {
        return;
    }
    TKRO_Device* device = DeviceOf(Data);
    TServerEventSpooler* spooler = FParts.Server.SNMPEventSpooler();
    if (device == nullptr || spooler == nullptr) {
        return;
    }
    // The state is fixed in the payload now. By the time the drain runs the device may have moved
    // on, and the alert must be about the state that caused the event.
    const char state = static_cast<char>(device->GetSNMPState());
    if (!spooler->Add(Data, 0, kSNMPEventAgentState, QByteArrayView(&state, 1))) {
        // The spooler counts the cut event in its own line.
        Debug(QStringLiteral("SnmpAgentStateChanged : enough to event buffer"));
    }
}

// Queues one finished hour of traffic. The event holds only day, hour and minute; the image itself
// goes into FPending under device, card, day and hour, where SaveTraffic picks it up.
void TDM_SNMPEvent::OnSnmpDeviceTrafficSave(TDeviceDataRec* Data, int Card, const TTrafficSlice* Slice) {
    if (Finishing() || Slice == nullptr) {
        return;
    }
    const std::int32_t id = DeviceIDOf(Data);
    TServerEventSpooler* spooler = FParts.Server.SNMPEventSpooler();
    if (id == 0 || spooler == nullptr) {
        return;
    }
    const TTrafficControl& c = *Slice->Control48();
    QByteArray payload(kTrafficPayloadSize, '\0');
    qToLittleEndian<std::int32_t>(static_cast<std::int32_t>(c.Day), payload.data());
    qToLittleEndian<std::int32_t>(static_cast<std::int32_t>(c.Hour), payload.data() + 4);
    qToLittleEndian<std::int32_t>(static_cast<std::int32_t>(c.Minute), payload.data() + 8);
    // The caller reuses its buffer for the next hour: the hour is copied here, before the event is queued.
    const TrafficKey key{id, Card > 0 ? Card : 0, static_cast<std::int32_t>(c.Day), static_cast<std::int32_t>(c.Hour)};
    {
        // The image is copied before the lock is taken, which keeps the lock short. One image is
        // held per key: a later copy for the same device, card and hour replaces the one still
        // waiting.
        auto copy = std::make_unique<TTrafficSlice>(*Slice);
        std::lock_guard lock(FPendingLock);
        FPending[key] = std::move(copy);
    }
    // Queued only after the image is in the map, because the drain may reach the event at once on
    // another thread and would find nothing. If the spooler refuses the event, the image is taken
    // out again; no event would ever fetch it.
    if (!spooler->Add(Data, Card, kSNMPEventTraffic, payload)) {
        {
            std::lock_guard lock(FPendingLock);
            FPending.erase(key);
        }
        Debug(QStringLiteral("OnSnmpDeviceTrafficSave : enough to event buffer"));
    }
}

// Packs a chassis unit change for the drain. Raised, UnitType and EventType are cut to one byte
// each, so only values from 0 to 255 survive; Position keeps its full 32 bits.
void TDM_SNMPEvent::OnBackboneUnitStateChanged(TDeviceDataRec* Data, int Raised, std::int32_t Position, int UnitType,
                                               int EventType) {
    if (Finishing()) {
        return;
    }
    TServerEventSpooler* spooler = FParts.Server.SNMPEventSpooler();
    if (spooler == nullptr) {
        return;
    }
    QByteArray payload(kUnitPayloadSize, '\0');
    payload[4] = static_cast<char>(Raised);
    qToLittleEndian<std::int32_t>(Position, payload.data() + 5);
    payload[9] = static_cast<char>(UnitType);
    payload[10] = static_cast<char>(EventType);
    if (!spooler->Add(Data, 0, kSNMPEventBackboneUnit, payload)) {
        Debug(QStringLiteral("SnmpAgentStateChanged : enough to event buffer"));
    }
}

// ---- the drain -----------------------------------------------------------------------------------------------

void TDM_SNMPEvent::OnSNMPEventProcess(TServerEventSpooler& Spooler, int Count) {
    std::lock_guard lock(FEventLock);
    ForEachSpooledItem(
        Spooler, Count, QStringLiteral("OnSNMPEventProcess"),
        [this](const TEventSpoolerItem& Item) {
            if (Item.Device == nullptr) {
                return;
            }
            switch (Item.EventCode) {
            case kSNMPEventAgentState:
                // The payload is read at byte 0 below, so an event without any byte must be
                // refused first.
                if (Item.Size < 1) {
                    throw std::invalid_argument("agent state without its state");
                }
                SaveSNMPAgentState(Item.Device, Item.Payload[0]);
                break;
            case kSNMPEventTraffic:
                // Extra is the card number given to the spooler: 0 or less means the whole device,
                // a positive number one line card of a chassis.
                if (Item.Extra <= 0) {
                    SaveSNMPDeviceTraffic(Item.Device, Item.Data());
                } else {
                    SaveBackboneTraffic(Item.Device, Item.Extra, Item.Data());
                }
                break;
            case kSNMPEventBackboneUnit:
                SaveBackboneUnitAlert(Item.Device, Item.Data());
                break;
            default:
                break;
            }
        },
        [this] { return Finishing(); });
}

// Decides whether a state change deserves an alert. State is the one from the event, while the
// device record is read now, so the decision uses the current agent state and model. Errors are
// logged here and end only this event.
void TDM_SNMPEvent::SaveSNMPAgentState(TDeviceDataRec* Data, std::uint8_t State) {
    TKRO_Device* device = DeviceOf(Data);
    try {
        if (device == nullptr) {
            return;
        }
        const TDeviceStateRec r = device->CopyState();
        // Devices of another kind have no agent state to weigh, so their change goes straight on,
        // with LogType 1 instead of 0. The two log types keep their alerts apart when they are
        // released.
        if (r.DeviceKind != 1) {
            RaiseSNMPAlert(Data, 1, State);
        } else if (State == kSNMPStateNoResponse || State == kSNMPStateDead) {
            // No answer from a device still in asInit is an alert only for the two chassis models.
            // For asNotConnect and asSleep nothing is raised, as silence is expected there.
            if (r.AgentState == asInit) {
                if (r.ModelID == kChassisModelA || r.ModelID == kChassisModelB) {
                    RaiseSNMPAlert(Data, 0, State);
                } else {
                    // A switch whose agent has not reported yet: the poll starts over without an alert.
                    device->SetSNMPState(0);
                    if (TDeviceObserver* observer = device->GetObserver()) {
                        observer->ResetPollStates();
                    }
                }
            } else if (r.AgentState != asNotConnect && r.AgentState != asSleep) {
                RaiseSNMPAlert(Data, 0, State);
            }
        } else {
            RaiseSNMPAlert(Data, 0, State);
        }
    } catch (...) {
        Debug(QStringLiteral("Save SNMP Agent State : [%1] (").arg(device != nullptr ? device->GetID() : 0) +
              SpoolFailureText(std::current_exception()) + QStringLiteral(")"));
    }
}

// Opens or closes the alert for one agent state. States that report a problem open an alert and
// may send a mail; normal and recover close what is open for the device and log type; other values
// change no alert.
void TDM_SNMPEvent::RaiseSNMPAlert(TDeviceDataRec* Data, int LogType, std::uint8_t State) {
    TKRO_Device* device = DeviceOf(Data);
    if (device == nullptr || State == 0) {
        return;
    }
    // The destructor raises the server's alert count on every way out from here, including the
    // early returns below and exceptions. State 0 and an unknown device have already left above
    // and are not counted.
    struct CountAtEnd {
        TKRO_Server& Server;
        ~CountAtEnd() { Server.IncAlertEventCount(); }
    } counter{FParts.Server};
    const TDeviceStateRec r = device->CopyState();
    switch (State) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11: {
        // A device of kind 1 known to be disconnected or asleep gets no alert for any of these
        // states. This also stops asDisconnect, which SaveSNMPAgentState lets through.
        if (r.DeviceKind == 1 &&
            (r.AgentState == asNotConnect || r.AgentState == asDisconnect || r.AgentState == asSleep)) {
            return;
        }
        QString text;
        // LogType 1 takes the plain state name. For LogType 0 a new agent is no alert at all, a
        // dead one reads " Blocked." if the agent was running and "Sleep(S)" otherwise, and an
        // invalid OID leaves the text empty.
        if (LogType == 1) {
            text = SNMPStateName(State);
        } else if (State == kSNMPStateNew) {
            return;
        } else if (State == kSNMPStateDead) {
            text = r.AgentState == asRunning ? QStringLiteral(" Blocked.") : QStringLiteral("Sleep(S)");
        } else if (State != kSNMPStateInvalidOid) {
            text = SNMPStateName(State);
        }
        NewSNMPAlert(device->GetID(), LogType, State, kAlertCodeSNMP, kAlertCodeSNMP, text);
        // The mail names the state itself, also where the alert text differs, as with " Blocked.".
        AlarmMail(Data, SNMPStateName(State));
        break;
    }
    case kSNMPStateNormal:
    case kSNMPStateRecover:
        // LogCode is passed as 0 because it plays no part for agent alerts: one recovery closes
        // the alerts of every earlier state, for example those opened with codes 3 and 8.
        ReleaseAlerts(device->GetID(), LogType, 0, kAlertCodeSNMP, kAlertCodeSNMP);
        break;
    default:
        break;
    }
}

void TDM_SNMPEvent::NewSNMPAlert(std::int32_t DeviceID, int LogType, int LogCode, int LogCode2, int LogCode3,
                                 const QString& Text) {
    FParts.Alerts.OpenAlert(DeviceID, LogType, LogCode, LogCode2, LogCode3, Text);
}

// Closes matching open alerts by setting State 4, then has the closed ones moved. True only when a
// row really changed: rows already at 4 are left out by the condition, so a repeated release
// returns false. Throws when the statement fails.
bool TDM_SNMPEvent::ReleaseAlerts(std::int32_t DeviceID, int LogType, int LogCode, int LogCode2, int LogCode3) {
    // With both codes at 200 the alert is about the agent, and LogCode is left out of the
    // condition. The parameter must then not be bound either, hence the second test of this flag
    // below.
    const bool plain = LogCode2 == kAlertCodeSNMP && LogCode3 == kAlertCodeSNMP;
    TKroQuery q(FParts.Database, QStringLiteral("release SNMP alerts"));
    const QString sql = QStringLiteral("UPDATE CurrentAlert SET State = 4, UPDATETIME=:pUPDATETIME"
                                       " WHERE (DEVICE_ID = :pDEVICE_ID) AND (LogType=:pLogType)") +
                        (plain ? QString() : QStringLiteral(" AND (LogCode=:pLogCode)")) +
                        QStringLiteral(" AND (LogCode2=:pLogCode2) AND (LogCode3=:pLogCode3) AND (State<>4)");
    if (!q.Prepare(sql)) {
        throw std::runtime_error(q.LastError().toStdString());
    }
    q.Bind(QStringLiteral("pUPDATETIME"), Now());
    q.Bind(QStringLiteral("pDEVICE_ID"), DeviceID);
    q.Bind(QStringLiteral("pLogType"), LogType);
    if (!plain) {
        q.Bind(QStringLiteral("pLogCode"), LogCode);
    }
    q.Bind(QStringLiteral("pLogCode2"), LogCode2);
    q.Bind(QStringLiteral("pLogCode3"), LogCode3);
    if (!q.Exec()) {
        throw std::runtime_error(q.LastError().toStdString());
    }
    const bool updated = q.NumRowsAffected() > 0;
    FParts.Alerts.MoveClosedAlerts();
    return updated;
}

// Does nothing unless SNMP alert mail is switched on in the options. If the device has gone
// meanwhile the mail is still queued, with an empty device name.
void TDM_SNMPEvent::AlarmMail(TDeviceDataRec* Data, const QString& Text) {
    if (!FParts.Options.GetSNMPAlertMail()) {
        return;
    }
    TKRO_Device* device = DeviceOf(Data);
    FParts.Alerts.QueueDeviceAlarmMail(
        Data, 0, {device != nullptr ? device->GetDeviceName() : QString(), QStringLiteral("SNMP Query"), Text});
}

// An empty text for a number outside the table, so a unit type the table does not know cannot read
// past its end.
QString TDM_SNMPEvent::BackboneUnitTypeName(int UnitType) {
    return UnitType >= 0 && UnitType < static_cast<int>(kUnitTypeNames.size())
               ? QString::fromLatin1(kUnitTypeNames[static_cast<std::size_t>(UnitType)])
               : QString();
}

// Turns a chassis position into display text, counting from 0 within each group. Position 3 with
// type 8 gives "LP Slot #2 / KQ198 48T-E", position 34 with type 1 gives "KQ169 MP #1", position
// 50 with type 24 gives "Power #1 / KQ198 ACPWR". Positions outside the groups give an empty text.
QString TDM_SNMPEvent::BackboneUnitText(std::int32_t P, int UnitType) {
    const QString n = BackboneUnitTypeName(UnitType);
    if (P >= 1 && P <= 8) {
        return QStringLiteral("LP Slot #") + QString::number(P - 1) + QStringLiteral(" / ") + n;
    }
    if (P == 33 || P == 34) {
        return n + QStringLiteral(" #") + QString::number(P - 33);
    }
    if (P == 35 || P == 36) {
        return n + QStringLiteral(" #") + QString::number(P - 35);
    }
    if (P >= 49 && P <= 52) {
        return QStringLiteral("Power #") + QString::number(P - 49) + QStringLiteral(" / ") + n;
    }
    if (P == 56 || P == 57) {
        return n;
    }
    return {};
}

// Opens or closes the alert for one chassis unit. It has no catch of its own: a short payload or a
// database error leaves through the drain's callback. The alert count is raised on every exit,
// even when the device is unknown.
void TDM_SNMPEvent::SaveBackboneUnitAlert(TDeviceDataRec* Data, QByteArrayView Payload) {
    struct CountAtEnd {
        TKRO_Server& Server;
        ~CountAtEnd() { Server.IncAlertEventCount(); }
    } counter{FParts.Server};
    TKRO_Device* device = DeviceOf(Data);
    if (device == nullptr) {
        return;
    }
    if (Payload.size() < kUnitPayloadSize) {
        throw std::invalid_argument("chassis unit event of " + std::to_string(Payload.size()) + " bytes");
    }
    // The casts to an unsigned byte matter where char is signed: a type of 200 would otherwise be
    // read as -56.
    const int raised = static_cast<std::uint8_t>(Payload[4]);
    const std::int32_t position = Int32At(Payload, 5);
    const int unitType = static_cast<std::uint8_t>(Payload[9]);
    const int eventType = static_cast<std::uint8_t>(Payload[10]);
    const QString u = BackboneUnitText(position, unitType);
    if (raised == 1) {
        QString msg;
        switch (eventType) {
        case 0:
            msg = QStringLiteral(" Remove backbone Unit : ") + u;
            break;
        case 1:
            msg = u + QStringLiteral(" Power Status : Power off");
            break;
        case 2:
            msg = u + QStringLiteral(" Online Status  : offline");
            break;
        case 3:
            msg = u + QStringLiteral(" Working Status : Not Working");
            break;
        case 4:
            msg = u + QStringLiteral(" Alarm Status : abnormal");
            break;
        default:
            break;
        }
        // Unit type, position and event type together identify the alert. The release below must
        // pass the same three values in the same order, or it finds no row.
        NewSNMPAlert(device->GetID(), kLogTypeBackbone, unitType, position, eventType, msg);
        AlarmMail(Data, msg);
    } else if (raised == 0) {
        // The mail about the return to normal goes out only if an alert was open. A release
        // without an earlier alert, or a second one, stays silent.
        if (ReleaseAlerts(device->GetID(), kLogTypeBackbone, unitType, position, eventType)) {
            QString msg;
            switch (eventType) {
            case 1:
                msg = u + QStringLiteral(" Power Status   : Power On");
                break;
            case 2:
                msg = u + QStringLiteral(" Online Status  : online");
                break;
            case 3:
                msg = u + QStringLiteral(" Working Status : Working");
                break;
            case 4:
                msg = u + QStringLiteral(" Alarm Status : Normal");
                break;
            default:
                break;
            }
            AlarmMail(Data, msg);
        }
    }
}

// ---- traffic rows --------------------------------------------------------------------------------------------

void TDM_SNMPEvent::SaveSNMPDeviceTraffic(TDeviceDataRec* Data, QByteArrayView Payload) {
    SaveTraffic(Data, 0, Payload, QStringLiteral(" Save SNMP Device Traffic Data : "));
}

void TDM_SNMPEvent::SaveBackboneTraffic(TDeviceDataRec* Data, int Card, QByteArrayView Payload) {
    SaveTraffic(Data, Card, Payload, QStringLiteral(" Save Backbone Traffic Data : "));
}

// Stores one traffic hour as a compressed row, for a whole device (Card 0) or one line card.
// Errors are logged with the caller's text and do not reach the drain.
void TDM_SNMPEvent::SaveTraffic(TDeviceDataRec* Data, int Card, QByteArrayView Payload, const QString& FailureText) {
    const std::int32_t id = DeviceIDOf(Data);
    // Kept outside the try block so that the failure line can show it; -1 there means the payload
    // was too short to be read.
    std::int32_t hour = -1;
    try {
        if (Payload.size() < kTrafficPayloadSize) {
            throw std::invalid_argument("traffic event of " + std::to_string(Payload.size()) + " bytes");
        }
        const std::int32_t day = Int32At(Payload, 0);
        hour = Int32At(Payload, 4);
        std::unique_ptr<TTrafficSlice> image;
        {
            std::lock_guard lock(FPendingLock);
            const auto it = FPending.find(TrafficKey{id, Card, day, hour});
            if (it != FPending.end()) {
                // The image leaves the map before anything else is checked, so an event refused
                // further down does not leave it behind. Moving it out also lets compression and
                // the insert run without the lock.
                image = std::move(it->second);
                FPending.erase(it);
            }
        }
        if (!image) {
            throw std::runtime_error("no hour was handed over for this event");
        }
        // Valid are hours 0 to 23 and cards 0 to 8, where 0 stands for the device itself.
        if (id == 0 || hour < 0 || hour > 23 || (Card > 0 && Card > 8)) {
            throw std::invalid_argument("traffic of no device, hour or line card");
        }
        const auto stream =
            CompressTrafficData(image->Bytes, kTrafficSliceSize, [this](const QString& T) { Debug(T); });
        // Without a compressed stream no row is written; the compressor gets the debug log as its
        // place for messages.
        if (!stream) {
            return;
        }
        // The table follows the date of the measured hour, not today's. Hour 23 drained after
        // midnight still lands in the table of its own date.
        const QDate date = DayNumberToDate(day);
        TKroQuery q(FParts.Database, QStringLiteral("store an SNMP traffic hour"));
        bool ok = false;
        if (Card <= 0) {
            ok = q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES(:pID, :pHH, :pTraffic)"),
                           TableNames::Dated(QStringLiteral("Trf_"), date));
        } else {
            ok = q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, SlotNo, HH, Traffic)"
                                          " VALUES(:pID, :pSlotNo, :pHH, :pTraffic)"),
                           TableNames::Dated(QStringLiteral("TrfB_"), date)) &&
                 q.Bind(QStringLiteral("pSlotNo"), Card);
        }
        // The chain stops at the first step that fails, so LastError tells about that step. Device
        // rows and card rows share these three values; the slot number was bound above for cards
        // only.
        if (!ok || !q.Bind(QStringLiteral("pID"), static_cast<qint64>(id)) || !q.Bind(QStringLiteral("pHH"), hour) ||
            !q.Bind(QStringLiteral("pTraffic"), *stream) || !q.Exec()) {
            throw std::runtime_error(q.LastError().toStdString());
        }
    } catch (...) {
        Debug(FailureText + QString::number(id) + QStringLiteral(" / ") + QString::number(hour) +
              QStringLiteral(" / ") + SpoolFailureText(std::current_exception()));
    }
}

// Counts the traffic images whose events have not been drained yet.
int TDM_SNMPEvent::PendingTrafficCount() const {
    std::lock_guard lock(FPendingLock);
    return static_cast<int>(FPending.size());
}

// ---- written at once -----------------------------------------------------------------------------------------

void TDM_SNMPEvent::SaveFirmwareBuildNo(std::int32_t DeviceID, std::int32_t Build) {
    if (Finishing()) {
        return;
    }
    std::lock_guard lock(FEventLock);
    try {
        TKroQuery q(FParts.Database, QStringLiteral("store a firmware build"));
        if (!q.Prepare(QStringLiteral("UPDATE Device SET FW_BuildNo=:pFW_BuildNo WHERE Device_ID = :pDevice_ID")) ||
            !q.Bind(QStringLiteral("pFW_BuildNo"), Build) || !q.Bind(QStringLiteral("pDevice_ID"), DeviceID) ||
            !q.Exec()) {
            throw std::runtime_error(q.LastError().toStdString());
        }
        if (TKRO_Device* device = FParts.Server.ID_Of(DeviceID)) {
            device->UpdateState([Build](TDeviceStateRec& S) { S.FirmwareBuild = Build; });
        }
    } catch (...) {
        const QString message = SpoolFailureText(std::current_exception());
        Debug(QStringLiteral("Save Firmware BuildNo : [%1] ").arg(DeviceID) + message);
        WriteExceptionLog(LogError, QStringLiteral("Save Firmware BuildNo : "), message);
    }
}

// Gives the rule manager the index first and then stores it in the PermitDevice row of the same
// group, device and rule. Value serves only to mark the debug line.
void TDM_SNMPEvent::SaveSnmpPermitIndex(std::int32_t Value, std::int32_t GroupID, std::int32_t DeviceID,
                                        std::int32_t RuleID, std::int64_t Index) {
    if (Finishing()) {
        return;
    }
    std::lock_guard lock(FEventLock);
    try {
        FParts.Server.RuleManager().SetRuleIndex(GroupID, DeviceID, RuleID, Index);
        TKroQuery q(FParts.Database, QStringLiteral("store a permit-rule index"));
        if (!q.Prepare(
                QStringLiteral("UPDATE PermitDevice SET ApplyIndex=:pApplyIndex"
                               " WHERE (Group_ID=:pGroupID) AND (Device_ID=:pDeviceID) AND (Rule_ID=:pRuleID)")) ||
            !q.Bind(QStringLiteral("pApplyIndex"), static_cast<qint64>(Index)) ||
            !q.Bind(QStringLiteral("pGroupID"), GroupID) || !q.Bind(QStringLiteral("pDeviceID"), DeviceID) ||
            !q.Bind(QStringLiteral("pRuleID"), RuleID) || !q.Exec()) {
            throw std::runtime_error(q.LastError().toStdString());
        }
    } catch (...) {
        const QString message = SpoolFailureText(std::current_exception());
        Debug(QStringLiteral("Save_Snmp Permit Index : [%1] ").arg(Value) + message);
        WriteExceptionLog(LogError, QStringLiteral("Save_Snmp Permit Index : "), message);
    }
}

// Stores the number as given in the device's row; nothing in memory is changed.
void TDM_SNMPEvent::Save_SnmpPermitLastTime(std::int32_t DeviceID, std::int64_t Value) {
    if (Finishing()) {
        return;
    }
    std::lock_guard lock(FEventLock);
    try {
        TKroQuery q(FParts.Database, QStringLiteral("store the last permit time"));
        if (!q.Prepare(QStringLiteral("UPDATE Device SET LastPermit=:pLastPermit WHERE Device_ID = :pDevice_ID")) ||
            !q.Bind(QStringLiteral("pLastPermit"), static_cast<qint64>(Value)) ||
            !q.Bind(QStringLiteral("pDevice_ID"), DeviceID) || !q.Exec()) {
            throw std::runtime_error(q.LastError().toStdString());
        }
    } catch (...) {
        const QString message = SpoolFailureText(std::current_exception());
        Debug(QStringLiteral("Save_SnmpPermitLastTime : [%1] ").arg(DeviceID) + message);
        WriteExceptionLog(LogError, QStringLiteral("Save_SnmpPermitLastTime : "), message);
    }
}

// Takes the month table for log rows. Only names of the "KROLog_" family are accepted, since the
// name ends up in the text of an SQL statement; any other is logged and the previous table stays
// in use.
void TDM_SNMPEvent::SetTblName_FWUpgradeLog(const QString& TableName) {
    const auto family = TableNames::FamilyOf(TableName);
    if (!family || family->Prefix != QLatin1String("KROLog_")) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_SNMPEvent.SetTblName_FWUpgradeLog"),
                          QStringLiteral("not a log table: ") + TableName);
        return;
    }
    // The name has its own lock because log rows are written under two different locks, the event
    // lock and the firmware lock.
    std::lock_guard lock(FTableLock);
    FLogTable = TableName;
}

QString TDM_SNMPEvent::FWUpgradeLogTable() const {
    std::lock_guard lock(FTableLock);
    return FLogTable;
}

// Inserts one row into the log table and throws on failure; callers decide how to log that. It may
// run on two threads at once, for a permit log and a firmware job, and so works on local values
// apart from the table name, which is read as a locked copy.
void TDM_SNMPEvent::WriteLogRow(std::int32_t TaskID, int LogType, std::int32_t DeviceID, int LogCode,
                                const QString& Message) {
    const QDateTime now = Now();
    QString table = FWUpgradeLogTable();
    if (!TableNames::FamilyOf(table)) {
        // No day change has named the month yet: the month of now.
        table = TableNames::Dated(QStringLiteral("KROLog_"), now.date());
    }
    QStringList lines;
    QString sql;
    // The parameters are the column names with a "p" in front. A column added to this list needs
    // its own Bind below.
    BuildInsertSQL(lines, QStringLiteral("[TableName]"), QString(), sql,
                   QStringLiteral("TaskID, LogType, DeviceID, LogDate, LogTime, LogDateTime, LogCode, LogMsg"));
    TKroQuery q(FParts.Database, QStringLiteral("store a log row"));
    if (!q.Prepare(sql, table)) {
        throw std::runtime_error(q.LastError().toStdString());
    }
    q.Bind(QStringLiteral("pTaskID"), TaskID);
    q.Bind(QStringLiteral("pLogType"), LogType);
    q.Bind(QStringLiteral("pDeviceID"), DeviceID);
    q.Bind(QStringLiteral("pLogDate"), FParts.Options.GetToday());
    // Seconds after midnight: 01:30:00 is stored as 5400.
    q.Bind(QStringLiteral("pLogTime"), now.time().msecsSinceStartOfDay() / 1000);
    q.Bind(QStringLiteral("pLogDateTime"), FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), ToDateValue(now)));
    q.Bind(QStringLiteral("pLogCode"), LogCode);
    q.Bind(QStringLiteral("pLogMsg"), Message.left(kMsgSize));
    if (!q.Exec()) {
        throw std::runtime_error(q.LastError().toStdString());
    }
}

// Logs a rule setting as a row that belongs to no task: task identifier and log code are 0.
void TDM_SNMPEvent::SaveMDSRuleSettingLog(const QString& Text, std::int32_t DeviceID) {
    if (Finishing()) {
        return;
    }
    std::lock_guard lock(FEventLock);
    try {
        WriteLogRow(0, kLogTypePermit, DeviceID, 0, Text);
    } catch (...) {
        const QString message = SpoolFailureText(std::current_exception());
        Debug(QStringLiteral("Save MDS Rule Setting Log : [%1] ").arg(DeviceID) + message);
        WriteExceptionLog(LogError, QStringLiteral("Save MDS Rule Setting Log : "), message);
    }
}

// Derives the state of a whole task from one job's state and the task's counters; -1 means the
// task state stays. The order of the tests decides. With 5 devices, 5 completed is success, 4
// failed and 1 not started is failure, 3 completed, 1 failed and 1 not started is completed, and 3
// completed with 1 failed is still upgrading.
int TDM_SNMPEvent::RollUpTaskState(std::uint8_t JobState, const TFirmwareTaskRec& Task) {
    if (JobState == fjsUpgrading || JobState == fjsUpgradeComplete || JobState == fjsUpgradeStop) {
        if (Task.Completed == Task.DeviceCount) {
            return fusSuccess;
        }
        if (Task.Failed + Task.NotStarted == Task.DeviceCount) {
            return fusUpgradeFail;
        }
        if (Task.Completed + Task.Failed + Task.NotStarted == Task.DeviceCount) {
            return fusCompleted;
        }
        return fusUpgrading;
    }
    // A job that is only preparing moves the task to stand-by from idle or retry alone. A task
    // already upgrading is not set back when another of its jobs starts.
    if ((JobState == fjsUpgradeStandBy || JobState == fjsStartUpgrade) &&
        (Task.TaskState == fusIdle || Task.TaskState == fusRetryUpgrade)) {
        return fusStandBy;
    }
    return -1;
}

// Breaks the build if the handler's type drifts from the one the upgrade manager expects. The call
// inside decltype is not executed.
static_assert(std::is_same_v<decltype(TDM_SNMPEvent::FirmwareStateEvent({})), TFirmwareUpgradeManager::TStateEvent>);

std::function<void(std::int32_t DeviceID, TFirmwareUpgrader& Upgrader)>
TDM_SNMPEvent::FirmwareStateEvent(const std::function<TDM_SNMPEvent*()>& Module) {
    return [Module](std::int32_t DeviceID, TFirmwareUpgrader& Upgrader) {
        if (TDM_SNMPEvent* m = Module()) {
            m->SaveFirmwareUpgradeState(DeviceID, Upgrader);
        }
    };
}

// Takes task, job state and step result from the upgrader. The shared pointer keeps the task alive
// until the rows are written, even if the upgrader lets go of it meanwhile.
void TDM_SNMPEvent::SaveFirmwareUpgradeState(std::int32_t DeviceID, TFirmwareUpgrader& Upgrader) {
    // The device comes with the event: an upgrader whose job just ended names no device any more.
    const std::shared_ptr<TThreadSafeTaskData> task = Upgrader.GetTask();
    if (!task) {
        return;
    }
    SaveFirmwareJobState(*task, DeviceID, Upgrader.GetJobState(), Upgrader.GetDeviceUpgradeState());
}

// Updates the task's row when its state changes and adds a log row for the job in either case. The
// firmware lock keeps two jobs of one task from working out and storing its state at the same
// time; it is separate from the event lock, so a drain does not hold up firmware jobs.
void TDM_SNMPEvent::SaveFirmwareJobState(TThreadSafeTaskData& Task, std::int32_t DeviceID, std::uint8_t JobState,
                                         std::uint8_t StepResult) {
    if (Finishing()) {
        return;
    }
    std::lock_guard lock(FFirmwareLock);
    const std::int32_t device = DeviceID;
    const std::uint8_t j = JobState;
    try {
        // One copy serves both the decision and the row, so the stored counters are the ones the
        // new state was worked out from.
        const TFirmwareTaskRec copy = Task.CopyRecord();
        const int fresh = RollUpTaskState(j, copy);
        // The profile row is written only when the state differs from the present one; the three
        // counters go along with it.
        if (fresh >= 0 && fresh != copy.TaskState) {
            Task.SetTaskState(static_cast<std::uint8_t>(fresh));
            TKroQuery q(FParts.Database, QStringLiteral("store a firmware task state"));
            if (!q.Prepare(QStringLiteral("UPDATE FWUpgradeProfile SET TaskState=:pTaskState, "
                                          "SuccessCount =:pSuccessCount, FailCount=:pFailCount, "
                                          "UnableCount  =:pUnableCount WHERE TaskID = :pTaskID")) ||
                !q.Bind(QStringLiteral("pTaskState"), fresh) ||
                !q.Bind(QStringLiteral("pSuccessCount"), copy.Completed) ||
                !q.Bind(QStringLiteral("pFailCount"), copy.Failed) ||
                !q.Bind(QStringLiteral("pUnableCount"), copy.NotStarted) ||
                !q.Bind(QStringLiteral("pTaskID"), copy.TaskID) || !q.Exec()) {
                throw std::runtime_error(q.LastError().toStdString());
            }
        }
        QString message = FwJobStateName(j);
        // Only a failed job adds its step result, in brackets after the state name.
        if (j == fjsUpgradeFail) {
            message += QStringLiteral("(") + FwStepResultName(StepResult) + QStringLiteral(")");
        }
        // Caught separately so that a missing log row is reported under its own text, apart from a
        // failure to store the task state. If storing the task state fails, this point is not
        // reached and no log row is written.
        try {
            WriteLogRow(copy.TaskID, kLogTypeFirmware, device, j, message);
        } catch (...) {
            Debug(QStringLiteral("Save Firmware Upgrade State Log : [%1] ").arg(device) +
                  SpoolFailureText(std::current_exception()));
        }
    } catch (...) {
        Debug(QStringLiteral("Save Firmware Upgrade State : [%1] ").arg(device) +
              SpoolFailureText(std::current_exception()));
    }
}

} // namespace kro
