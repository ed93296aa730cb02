/*
 * Opens, closes and archives the alerts of the devices and of the server itself, and mails them to
 * the user accounts. A hardware status message is compared with the state kept in the device
 * object, and only a change goes on to open or close an alert. Opening adds a row to CurrentAlert,
 * at once or through the rows gathered on the calling thread; closing marks rows with State 4,
 * which MoveClosedAlerts then carries into dated history tables. A device alert is found again by
 * LogType, LogCode2 and LogCode3, so the opening and the closing call must build these alike.
 * Alerts also leave text with the accounts, which a mail pass collects and sends, keeping what
 * failed for another try.
 */
#include "server/DM_Alerts.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Net.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_EventSpooler2.h"
#include "server/U_GatheredRows.h"
#include "server/U_KROServer.h"
#include "server/U_NextID.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserManager.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace kro {

namespace {

// LogType of the device alerts. Server alerts use 100 plus their type instead, so the two kinds
// never match each other's closing conditions.
constexpr int kDeviceLogType = 2;
constexpr int kHardwareLogCode = 1;
constexpr int kServerLogCode = 100;
// Longest Msg text in characters; longer texts are cut before they are bound, not refused.
constexpr int kMsgSize = 100;
constexpr int kManagementSize = 200;

// The columns of an alert row, in the order both alert tables hold them.
const QString kAlertColumns = QStringLiteral("TicketNo, LogDate, LogTime, DEVICE_ID, LogType, LogCode, LogCode2, "
                                             "LogCode3, State, UpdateTime, Msg, SOURCE, MAN_ID, MANAGEMENT, LogNo, "
                                             "CHANGE_LogNo");

// States that end a device's connection. LogSave_Alert opens an alert for these, closes it on
// asRunning, and for a state in neither group only raises the alert counter.
bool IsDisconnectState(int State) {
    return State == asNotConnect || State == asDisconnect || State == asSleep || State == asRxErr ||
           State == asInActive;
}

// Days since 30 December 1899, the form in which LogDate is stored: 1 January 1900 gives 2, 1
// January 2000 gives 36526.
int DayNumber(const QDate& Date) {
    return static_cast<int>(QDate(1899, 12, 30).daysTo(Date));
}

// Inverse of DayNumber; MoveClosedAlerts uses it to get from a stored LogDate back to the history
// table's date.
QDate DateOfDayNumber(int Day) {
    return QDate(1899, 12, 30).addDays(Day);
}

QString TempText(int Low, int High, int Current) {
    return QStringLiteral("Temperature RangeOver(Range : %1C ~ %2 C / Current : %3 C)").arg(Low).arg(High).arg(Current);
}

// Makes the byte unsigned, whatever the sign of char on the platform. There is no range check, so
// callers test the message length first. Temperatures are cast on to a signed byte by the caller:
// 0xFB is 251 here and -5 there.
std::uint8_t ByteAt(QByteArrayView Message, int Index) {
    return static_cast<std::uint8_t>(Message[Index]);
}

// Fan changes worked out under the device-list lock and stored afterwards.
struct FanAction {
    // 1 opens an alert, 0 closes the one with the same codes.
    int Raise;
    QString Text;
    // The fan number. It is part of the closing condition, so a fan's recovery ends that fan's
    // alert and leaves those of the other fans open.
    int LogCode3;
};

} // namespace

TAlertMailOptions TAlertMailOptions::FromIni(const TIniFile& Ini, const QString& HomeFolder) {
    TAlertMailOptions o;
    // Fills only the inherited site part; MaxAttempts is this type's own setting and is read
    // below.
    static_cast<TSiteMailOptions&>(o) = TSiteMailOptions::FromIni(Ini, HomeFolder);
    // Kept within 1..100, so a configured 0 still gives each mail one attempt. An absent entry
    // falls back to the member's default.
    o.MaxAttempts =
        std::clamp(Ini.ReadInteger(QStringLiteral("Mail"), QStringLiteral("MaxAttempts"), o.MaxAttempts), 1, 100);
    return o;
}

TAlertStore::TAlertStore(TDataModuleParts Parts, TAlertMailOptions MailOptions)
    : FParts(std::move(Parts)), FMailOptions(std::move(MailOptions)) {}

QDateTime TAlertStore::Now() const {
    return FParts.Clock ? FParts.Clock() : QDateTime::currentDateTime();
}

// Finds the device identifier from the record's place among the data blocks, starting at block 0.
// Callers treat 0 as "no device".
std::int32_t TAlertStore::DeviceIDOf(const TDeviceDataRec* DataRecord) const {
    const TDeviceBlocks& blocks = FParts.Server.Blocks();
    return DeviceIDOfBlock(blocks.Data(0), blocks.SlotCount())(DataRecord);
}

TKRO_Device* TAlertStore::DeviceOf(const TDeviceDataRec* DataRecord) const {
    const std::int32_t id = DeviceIDOf(DataRecord);
    return id == 0 ? nullptr : FParts.Server.ID_Of(id);
}

void TAlertStore::Debug(const QString& Text) const {
    FParts.Options.WriteDebugState(Text);
}

void TAlertStore::RaiseAlertCounter() {
    FParts.Server.IncAlertEventCount();
}

// The result is always true; a refused insert shows as an exception from OpenAlert, so callers
// must catch rather than test.
bool TAlertStore::InsertDeviceAlert(std::int32_t DeviceID, int LogCode, int LogCode2, int LogCode3,
                                    const QString& Text) {
    OpenAlert(DeviceID, kDeviceLogType, LogCode, LogCode2, LogCode3, Text);
    return true;
}

// Builds one CurrentAlert row, stamped with a new ticket and the current time. With a gathering
// active on this thread the row is only queued and a database error cannot show here; without one
// it is inserted now and a failure throws.
void TAlertStore::OpenAlert(std::int32_t DeviceID, int LogType, int LogCode, int LogCode2, int LogCode3,
                            const QString& Text) {
    // Read once, so that LogDate, LogTime and UpdateTime agree even when the call runs across
    // midnight.
    const QDateTime now = Now();
    TAlertRow row;
    row.Ticket = FParts.IDs.NextTicket();
    row.LogDate = DayNumber(now.date());
    // Seconds since midnight: 13:05:10 is stored as 47110.
    row.LogTime = now.time().msecsSinceStartOfDay() / 1000;
    row.DeviceID = DeviceID;
    row.LogType = LogType;
    row.LogCode = LogCode;
    row.LogCode2 = LogCode2;
    row.LogCode3 = LogCode3;
    row.UpdateTime = now;
    row.Msg = Text.left(kMsgSize);
    // The row is moved away here, so nothing may use it after this branch.
    if (TGatheredRows* gathered = TRowGathering::OnThisThread()) {
        gathered->Alerts.push_back(std::move(row));
        return;
    }
    QString error;
    if (!InsertAlertRows(FParts.Database, {row}, &error)) {
        throw std::runtime_error(error.toStdString());
    }
}

// Writes out the alerts gathered on this thread before a statement that closes or deletes rows.
// Without it, that statement would miss an alert opened earlier in the same batch, and the alert
// would be inserted afterwards and stay open. Does nothing when no gathering is active.
void TAlertStore::WriteGathered() {
    TGatheredRows* gathered = TRowGathering::OnThisThread();
    if (gathered == nullptr || gathered->Alerts.empty()) {
        return;
    }
    // The statement that follows may close or delete them: the alerts this message opened so far come first.
    QString error;
    if (!InsertAlertRows(FParts.Database, gathered->Alerts, &error)) {
        Debug(QStringLiteral("open alerts : ") + error);
    }
    gathered->Alerts.clear();
}

// ---- Device alerts ----

void TAlertStore::Save_DeviceState(TDeviceDataRec* DataRecord, std::uint8_t Previous, std::uint8_t Current) {
    // A deleted device gets no further connection alerts.
    if (DataRecord == nullptr || DataRecord->Deleted != 0) {
        return;
    }
    try {
        // The state name serves as the text, so a disconnect takes the path that closes the
        // device's open alerts first. LogCode2 is -1 for both directions, which lets the later
        // asRunning find the alert; the mail flag 0 asks for mail.
        LogSave_Alert(DataRecord, Current, AgentStateName(Current), -1, 0);
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        // The three texts go in with one call, so a "%1" inside an error message is not taken for
        // a place mark and replaced.
        Debug(QStringLiteral("Save MDS State : %1 %2 / %3 / %4")
                  .arg(DeviceIDOf(DataRecord))
                  .arg(AgentStateName(Previous), AgentStateName(Current), message));
        WriteExceptionLog(LogError, QStringLiteral("Save_DeviceState"), message);
    }
}

void TAlertStore::LogSave_Alert(TDeviceDataRec* DataRecord, int State, const QString& Text, int LogCode2,
                                int MailFlag) {
    // A record that belongs to no device is ignored altogether: no alert, no mail and no counter.
    const std::int32_t id = DeviceIDOf(DataRecord);
    if (id == 0) {
        return;
    }
    TKRO_Device* device = FParts.Server.ID_Of(id);
    const QString name = device != nullptr ? device->GetDeviceName() : QString();
    // Disconnect side: close what is open, open the connection alert, queue the mail, then end the
    // detections. Database errors are caught within the first part, so the mail and the detections
    // follow even when the alert could not be stored.
    if (IsDisconnectState(State)) {
        try {
            // An empty text leaves the open alerts and the observer's poll states as they are, but
            // the new alert is still opened.
            if (!Text.isEmpty()) {
                // The device's open alerts end with its connection: they go to history, closed now.
                CloseDeviceAlerts(id, Now());
                if (device != nullptr && device->GetObserver() != nullptr) {
                    device->GetObserver()->ResetPollStates();
                }
            }
            // Must come after CloseDeviceAlerts, which closes whatever the device has open and
            // would take this alert with it. Stored with LogType 2, the given LogCode2 and
            // LogCode3 0, the three values the asRunning branch closes by.
            InsertDeviceAlert(id, State, LogCode2, 0, Text);
        } catch (const std::exception& e) {
            Debug(QStringLiteral("LogSave_Alert : ") + QString::fromUtf8(e.what()));
        }
        QueueDeviceAlarmMail(DataRecord, MailFlag,
                             {name, QStringLiteral("Device Connection Event"), AgentStateName(State)});
        // The hook is optional; when it is set, it runs after the alert writes were tried.
        if (FCloseDetections) {
            FCloseDetections(DataRecord, id);
        }
    } else if (State == asRunning) {
        try {
            // LogCode, which holds the disconnect state, is not part of the condition, so one
            // reconnect ends the alert whether it was opened for asSleep, asRxErr or another of
            // those states.
            LogSave_CancelAlert(id, kDeviceLogType, Now(), 0, LogCode2);
        } catch (const std::exception& e) {
            Debug(QStringLiteral("LogSave_Alert(dst_Running) : ") + QString::fromUtf8(e.what()));
        }
        QueueDeviceAlarmMail(DataRecord, MailFlag,
                             {name, QStringLiteral("Device Connection Event"), QStringLiteral("Connected")});
    }
    // Reached for any state of a known device, also one that neither opened nor closed an alert.
    RaiseAlertCounter();
}

// Common path of the fan, temperature and power supply alerts. LogCode2 tells the part: 1 for
// fans, 2 for temperature, 3 and 4 for the two supplies. Raise 1 opens, any other value closes. An
// exception from the insert goes to the caller, and then neither mail nor counter follows.
void TAlertStore::LogSave_HWAlert(TDeviceDataRec* DataRecord, int Raise, const QString& Text, int LogCode3,
                                  int LogCode2, int MailFlag) {
    if (DataRecord == nullptr) {
        return;
    }
    const std::int32_t id = DeviceIDOf(DataRecord);
    if (Raise == 1) {
        InsertDeviceAlert(id, kHardwareLogCode, LogCode2, LogCode3, Text);
    } else {
        LogSave_CancelAlert(id, kDeviceLogType, Now(), LogCode3, LogCode2);
    }
    TKRO_Device* device = DeviceOf(DataRecord);
    // Only a flag of 0 lets the mail through; QueueDeviceAlarmMail drops the others.
    QueueDeviceAlarmMail(DataRecord, MailFlag,
                         {device != nullptr ? device->GetDeviceName() : QString(), QStringLiteral("H/W Alarm"), Text});
    RaiseAlertCounter();
}

// Reports a crossing of the limits, not each reading. HighIncluded decides about the limit itself:
// with the range 0..50 a reading of 50 is fine when it is true and an alarm when it is false.
void TAlertStore::TemperatureCheck(TDeviceDataRec* DataRecord, TKRO_Device& Device, int Current, int Low, int High,
                                   bool HighIncluded) {
    const bool ok = Low <= Current && (HighIncluded ? Current <= High : Current <= High - 1);
    // The stored status is nonzero while the temperature is in range, so equality means that
    // nothing changed. Further readings on the same side add no second alert and no mail.
    if ((Device.GetTempStatus() != 0) == ok) {
        return;
    }
    Device.SetTempStatus(ok ? 1 : 0);
    if (ok) {
        // The flag becomes 0 only when GetFan1Present() is 1, so the all-clear is mailed only for
        // such a device, while the alarm below passes a plain 0. The codes 0 and 2 are the same in
        // both calls, as closing needs them.
        LogSave_HWAlert(DataRecord, 0, QStringLiteral("Temperature OK"), 0, 2, 1 - Device.GetFan1Present());
    } else {
        LogSave_HWAlert(DataRecord, 1, TempText(Low, High, Current), 0, 2, 0);
    }
}

void TAlertStore::Save_HWStatus(TDeviceDataRec* DataRecord, QByteArrayView Message) {
    TKRO_Device* device = DeviceOf(DataRecord);
    if (device == nullptr) {
        return;
    }
    try {
        // Byte 9 is the highest one read, hence at least 10 bytes. The exception ends in the catch
        // below as a debug line.
        if (Message.size() < 10) {
            throw std::invalid_argument("hardware status of " + std::to_string(Message.size()) + " bytes");
        }
        const std::uint8_t old = device->GetFanState(1);
        const std::uint8_t fresh = ByteAt(Message, 1);
        // Fan state from byte 1: here 0 means off and any other value on. Both alerts use LogCode3
        // 0 rather than a fan number.
        if (old != fresh) {
            device->SetFanState(1, fresh);
            if (fresh != 0) {
                LogSave_HWAlert(DataRecord, 0, QStringLiteral("Fan ON"), 0, 1, 1 - device->GetFan1Present());
            } else {
                LogSave_HWAlert(DataRecord, 1, QStringLiteral("Fan OFF(-)"), 0, 1, 0);
            }
        }
        // Byte 9 is a signed temperature, checked against the limits kept in the device object,
        // with the upper limit itself already out of range.
        TemperatureCheck(DataRecord, *device, static_cast<std::int8_t>(ByteAt(Message, 9)), device->GetTempLow(),
                         device->GetTempHigh(), false);
    } catch (const std::exception& e) {
        Debug(QStringLiteral("Save HW Status : ") + QString::fromUtf8(e.what()));
    }
}

namespace {

// The fan loop of the PoE status messages: fans 1..10 from bytes 1..10; a state 2 ends the list.
std::vector<FanAction> PoEFanChanges(TKRO_Device& Device, QByteArrayView Message, bool Fan48) {
    // Only collects what to do; the writes wait until the caller has left the device-list lock.
    // The caller must have checked the length, since bytes up to 10 are read without a test.
    std::vector<FanAction> actions;
    for (int n = 1; n <= 10; ++n) {
        const std::uint8_t fresh = ByteAt(Message, n);
        const std::uint8_t old = Device.GetFanState(n);
        // An unchanged fan is passed over, so a fan that stays off does not open an alert with
        // each message.
        if (old == fresh) {
            continue;
        }
        // Stored before the cases are told apart, so a change that leads to no alert is remembered
        // too.
        Device.SetFanState(n, fresh);
        if (fresh == 0) {
            actions.push_back({1, QStringLiteral("Fan OFF(%1)").arg(n), n});
        } else if (fresh == 1) {
            // The two kinds differ for a fan that goes from 2 to 1: the 48 form asks for a close,
            // the other form takes the new state without any action. From 0 to 1 both close the
            // fan's alert.
            if (Fan48) {
                actions.push_back({0, QStringLiteral("Fan ON"), n});
            } else if (old != 2) {
                actions.push_back({0, QStringLiteral("Fan ON(%1)").arg(n), n});
            }
        } else if (fresh == 2) {
            // The 2 itself has been stored above; the fans after this one keep their former states
            // and are not compared.
            break;
        }
    }
    return actions;
}

} // namespace

void TAlertStore::Save_HWStatusPoE(TDeviceDataRec* DataRecord, QByteArrayView Message) {
    SavePoEStatus(DataRecord, Message, false);
}

void TAlertStore::Save_HWStatusPoE_48(TDeviceDataRec* DataRecord, QByteArrayView Message) {
    SavePoEStatus(DataRecord, Message, true);
}

// Shared by both PoE kinds. Is48 selects the fan rule, counts the upper temperature limit as in
// range, and hands the message on to the device at the end.
void TAlertStore::SavePoEStatus(TDeviceDataRec* DataRecord, QByteArrayView Message, bool Is48) {
    TKRO_Device* device = DeviceOf(DataRecord);
    if (device == nullptr) {
        return;
    }
    try {
        // Bytes 13 to 15 hold the temperature and its limits, so 16 bytes are the least that can
        // be read.
        if (Message.size() < 16) {
            throw std::invalid_argument("PoE status of " + std::to_string(Message.size()) + " bytes");
        }
        // The fan states change under the device-list lock; the alerts are written after it is left.
        FParts.Server.LockDeviceList(Is48 ? QStringLiteral("Save_HWStatusPoE_48") : QStringLiteral("Save_HWStatusPoE"));
        std::vector<FanAction> actions;
        // The lock is released by hand, so the exception path has to release it as well before
        // passing the error on; otherwise the device list would stay locked.
        try {
            actions = PoEFanChanges(*device, Message, Is48);
        } catch (...) {
            FParts.Server.UnLockDeviceList();
            throw;
        }
        FParts.Server.UnLockDeviceList();
        // LogCode2 1 and the fan number identify the alert. An alarm passes mail flag 0; a
        // recovery is mailed only when GetFan1Present() is 1.
        for (const FanAction& a : actions) {
            LogSave_HWAlert(DataRecord, a.Raise, a.Text, a.LogCode3, 1,
                            a.Raise == 1 ? 0 : 1 - device->GetFan1Present());
        }
        // Unlike in Save_HWStatus, the limits come with the message and not from the device
        // object. All three values are signed bytes, so limits below zero work.
        TemperatureCheck(DataRecord, *device, static_cast<std::int8_t>(ByteAt(Message, 13)),
                         static_cast<std::int8_t>(ByteAt(Message, 14)), static_cast<std::int8_t>(ByteAt(Message, 15)),
                         Is48);
        // Last step: an exception in the alert writes above skips it.
        if (Is48) {
            device->SetHW_Staus48(Message);
        }
    } catch (const std::exception& e) {
        Debug((Is48 ? QStringLiteral("Save HW Status PoE 48 : ") : QStringLiteral("Save HW Status PoE : ")) +
              QString::fromUtf8(e.what()));
    }
}

void TAlertStore::Save_FAN_StatusEX(TDeviceDataRec* DataRecord, QByteArrayView Message) {
    TKRO_Device* device = DeviceOf(DataRecord);
    if (device == nullptr) {
        return;
    }
    std::vector<FanAction> actions;
    FParts.Server.LockDeviceList(QStringLiteral("Save_FAN_StatusEX"));
    // Bytes 1..10 stand for fans 11..20, following the ten of the PoE status. A shorter message is
    // accepted and covers fewer fans: one of 5 bytes reaches fans 11 to 14.
    for (int i = 1; i <= 10 && i < Message.size(); ++i) {
        const int n = i + 10;
        const std::uint8_t fresh = ByteAt(Message, i);
        // Same pattern as PoEFanChanges: skip what is unchanged, store what is new, note the
        // action, and stop at a change to 2.
        if (fresh == device->GetFanState(n)) {
            continue;
        }
        device->SetFanState(n, fresh);
        if (fresh == 0) {
            actions.push_back({1, QStringLiteral("Fan OFF(%1)").arg(n), n});
        } else if (fresh == 1) {
            actions.push_back({0, QStringLiteral("Fan ON"), n});
        } else if (fresh == 2) {
            break;
        }
    }
    FParts.Server.UnLockDeviceList();
    // Alert writes and mail texts start only here, after the lock was left, so database work does
    // not hold up users of the device list.
    try {
        for (const FanAction& a : actions) {
            LogSave_HWAlert(DataRecord, a.Raise, a.Text, a.LogCode3, 1,
                            a.Raise == 1 ? 0 : 1 - device->GetFan1Present());
        }
    } catch (const std::exception& e) {
        Debug(QStringLiteral("Save FAN_StatusEX : ") + QString::fromUtf8(e.what()));
    }
}

void TAlertStore::CloseSupplyAlert(TDeviceDataRec* DataRecord, TKRO_Device& Device, int Supply, int NewState) {
    // Supply 1 gets LogCode2 3 and supply 2 gets 4, clear of 1 and 2 for fans and temperature.
    // LogCode3 repeats the supply number.
    const int logCode2 = 2 + Supply;
    const int present = Device.GetFan1Present();
    const QString n = QString::number(Supply);
    // In the states 0 and 2 the closing call comes first and ends whatever alert this supply has
    // open, since the match is by codes and not by text. The other way round, the new alert would
    // be closed as soon as it was opened.
    switch (NewState) {
    case 0:
        LogSave_HWAlert(DataRecord, 0, QStringLiteral("Power Fail (") + n + QLatin1Char(')'), Supply, logCode2,
                        present);
        LogSave_HWAlert(DataRecord, 1, QStringLiteral("Power Remove(") + n + QLatin1Char(')'), Supply, logCode2,
                        present);
        break;
    case 1:
        LogSave_HWAlert(DataRecord, 0, QStringLiteral("Power OK   (") + n + QLatin1Char(')'), Supply, logCode2,
                        present);
        break;
    case 2:
        LogSave_HWAlert(DataRecord, 0, QStringLiteral("Power Remove(") + n + QLatin1Char(')'), Supply, logCode2,
                        present);
        LogSave_HWAlert(DataRecord, 1, QStringLiteral("Power Fail (") + n + QLatin1Char(')'), Supply, logCode2,
                        Supply == 2 ? 0 : present);
        break;
    // Any other state writes nothing and leaves an open alert open.
    default:
        break;
    }
}

void TAlertStore::Save_PowerStatus(TDeviceDataRec* DataRecord, std::uint32_t Value) {
    TKRO_Device* device = DeviceOf(DataRecord);
    if (device == nullptr) {
        return;
    }
    // The stored states are only read here, not updated, so this must run before the device takes
    // over the same Value; after that no difference would be found.
    FParts.Server.LockDeviceList(QStringLiteral("Save_PowerStatus"));
    const int stored1 = device->GetPower1State();
    const int stored2 = device->GetPower2State();
    FParts.Server.UnLockDeviceList();
    // Supply 1 is in bits 8..15 and supply 2 in bits 16..23: a Value of 0x00020100 gives 1 for the
    // first and 2 for the second.
    const int fresh1 = static_cast<int>((Value >> 8) & 0xFF);
    const int fresh2 = static_cast<int>((Value >> 16) & 0xFF);
    try {
        if (fresh1 != stored1) {
            CloseSupplyAlert(DataRecord, *device, 1, fresh1);
        }
        if (fresh2 != stored2) {
            CloseSupplyAlert(DataRecord, *device, 2, fresh2);
        }
    } catch (const std::exception& e) {
        Debug(QStringLiteral("Save Power Status (%1) : %2").arg(device->GetID()).arg(QString::fromUtf8(e.what())));
    }
}

// The one way in which alerts are closed: write what was gathered, mark the matching rows with
// State 4 and the closing time, then move the marked rows to history. Where goes into the
// statement as it stands, so it must be fixed text, with its values given through Binds.
int TAlertStore::CloseMatching(const QString& Where, const std::vector<std::pair<QString, QVariant>>& Binds,
                               const QDateTime& Time, const QString& Purpose) {
    WriteGathered();
    TKroQuery q(FParts.Database, Purpose);
    bool ok = q.Prepare(QStringLiteral("UPDATE CurrentAlert  SET State = 4, UPDATETIME=:pUPDATETIME  WHERE ") + Where);
    if (ok) {
        q.Bind(QStringLiteral("pUPDATETIME"), Time);
        for (const auto& [name, value] : Binds) {
            q.Bind(name, value);
        }
        ok = q.Exec();
    }
    if (!ok) {
        Debug(QStringLiteral("LogSave_CancelAlert(Update) : ") + q.LastError());
    }
    // Runs even when the update failed, as rows left at State 4 by an earlier failed move can
    // still be carried over. The result counts all rows moved, not just those matched here.
    return MoveClosedAlerts();
}

// Leaves LogCode out of the condition, so the caller must give the LogCode2 and LogCode3 of the
// opening. Rows already at State 4 are excluded, which preserves their first closing time.
void TAlertStore::LogSave_CancelAlert(std::int32_t DeviceID, int LogType, const QDateTime& Time, int LogCode3,
                                      int LogCode2) {
    CloseMatching(QStringLiteral("(DEVICE_ID = :pDEVICE_ID) AND (LogType=:pLogType) and (LogCode2=:pLogCode2) AND "
                                 "(LogCode3=:pLogCode3) AND (State<>4)"),
                  {{QStringLiteral("pDEVICE_ID"), DeviceID},
                   {QStringLiteral("pLogType"), LogType},
                   {QStringLiteral("pLogCode2"), LogCode2},
                   {QStringLiteral("pLogCode3"), LogCode3}},
                  Time, QStringLiteral("close an alert"));
}

// Takes the device's open alerts of whatever code: connection, fan, temperature and supplies
// together.
void TAlertStore::CloseDeviceAlerts(std::int32_t DeviceID, const QDateTime& Time) {
    CloseMatching(QStringLiteral("(DEVICE_ID = :pDEVICE_ID) AND (State<>4)"),
                  {{QStringLiteral("pDEVICE_ID"), DeviceID}}, Time, QStringLiteral("close a device's alerts"));
}

// Has no device or type condition, so it also closes server alerts and those opened by the present
// run. It belongs before the first alert is opened.
void TAlertStore::CloseLeftAlerts() {
    CloseMatching(QStringLiteral("(State<>4)"), {}, Now(), QStringLiteral("close alerts of an earlier run"));
}

// Moves the rows at State 4 into the history tables and returns how many went over. State 5 marks
// them as claimed while the transaction is open; a row that cannot be moved goes back to 4 and is
// tried again at the next close.
int TAlertStore::MoveClosedAlerts() {
    TKroDatabase& db = FParts.Database;
    TKroTransaction tx(db);
    if (!tx.Active()) {
        Debug(QStringLiteral("LogSave_CancelAlert : ") + tx.LastError());
        return 0;
    }
    // Claiming the closed rows is the transaction's first statement: a second mover waits for it and then
    // finds them gone, so each alert reaches history once.
    TKroQuery claim(db, QStringLiteral("claim closed alerts"));
    if (!claim.Exec(QStringLiteral("UPDATE CurrentAlert SET State = 5 WHERE State = 4"))) {
        Debug(QStringLiteral("LogSave_CancelAlert : ") + claim.LastError());
        return 0;
    }
    std::vector<std::pair<qint64, int>> rows;
    TKroQuery list(db, QStringLiteral("list closed alerts"));
    if (!list.Exec(QStringLiteral("SELECT TicketNo, LogDate FROM CurrentAlert WHERE State = 5"))) {
        Debug(QStringLiteral("LogSave_CancelAlert : ") + list.LastError());
        return 0;
    }
    // The list is read to its end and closed before the loop starts to delete from the same table.
    while (list.Next()) {
        rows.emplace_back(list.Value(0).toLongLong(), list.Value(1).toInt());
    }
    list.Close();
    int moved = 0;
    // Puts the constant 4 in the place of the State column, so history shows the alert as closed
    // and not with the passing 5. The order of the columns stays that of the insert list.
    const QString selected = QString(kAlertColumns).replace(QStringLiteral("State,"), QStringLiteral("4,"));
    for (const auto& [ticket, day] : rows) {
        // The table follows LogDate, the day the alert was opened: one opened on 31 January and
        // closed on 1 February goes to the table for 31 January.
        const QString table = TableNames::Dated(QStringLiteral("Alert_"), DateOfDayNumber(day));
        // A transaction for this one alert within the outer one, so that its copy and its delete
        // stand or fall together while the other alerts go on.
        TKroTransaction one(db);
        TKroQuery copy(db, QStringLiteral("move an alert"));
        TKroQuery remove(db, QStringLiteral("move an alert"));
        // The chain stops at the first step that fails, so the delete does not run unless the copy
        // succeeded.
        bool ok =
            one.Active() &&
            copy.Prepare(QStringLiteral("INSERT INTO [TableName] (") + kAlertColumns + QStringLiteral(") SELECT ") +
                             selected + QStringLiteral(" FROM CurrentAlert Where TicketNo=:pTicketNo"),
                         table) &&
            copy.Bind(QStringLiteral("pTicketNo"), ticket) && copy.Exec() &&
            remove.Prepare(QStringLiteral("DELETE FROM CurrentAlert WHERE TicketNo=:pTicketNo")) &&
            remove.Bind(QStringLiteral("pTicketNo"), ticket) && remove.Exec() && one.Commit();
        if (ok) {
            ++moved;
            continue;
        }
        // Taken before the rollback; the copy's error comes first because a failed copy means the
        // delete was never run.
        const QString error = !copy.LastError().isEmpty() ? copy.LastError() : remove.LastError();
        one.Rollback();
        Debug(QStringLiteral("LogSave_CancelAlert : ") + table + QStringLiteral(" / ") + error);
        WriteExceptionLog(LogError, QStringLiteral("DM_KRO.LogSave_CancelAlert"),
                          QStringLiteral("Ticket %1 stays closed in CurrentAlert: %2").arg(ticket).arg(error));
        // Runs after the inner rollback but within the outer transaction, so the return to State 4
        // is committed together with the alerts that did move.
        TKroQuery back(db, QStringLiteral("keep a closed alert"));
        if (!(back.Prepare(QStringLiteral("UPDATE CurrentAlert SET State = 4 WHERE TicketNo=:pTicketNo")) &&
              back.Bind(QStringLiteral("pTicketNo"), ticket) && back.Exec())) {
            Debug(QStringLiteral("LogSave_CancelAlert : ") + back.LastError());
        }
    }
    // Without this commit none of the moves counts, hence the 0 even if the loop had finished
    // some.
    if (!tx.Commit()) {
        Debug(QStringLiteral("LogSave_CancelAlert : ") + tx.LastError());
        return 0;
    }
    return moved;
}

// Removes the device's alerts without a copy in history. The gathered rows are written first,
// since otherwise they would be inserted after the delete and outlive it.
void TAlertStore::DeleteDeviceAlerts(std::int32_t DeviceID) {
    WriteGathered();
    TKroQuery q(FParts.Database, QStringLiteral("delete a device's alerts"));
    if (!(q.Prepare(QStringLiteral("DELETE FROM CurrentAlert WHERE DEVICE_ID=:pID")) &&
          q.Bind(QStringLiteral("pID"), DeviceID) && q.Exec())) {
        WriteExceptionLog(LogError, QStringLiteral("Delete_CurrnetAler"), q.LastError());
    }
}

// Adds the text to the accounts of the device's managers; sending is left to the mail pass.
// Without a first manager nobody is told, even if a second one is set.
void TAlertStore::QueueDeviceAlarmMail(TDeviceDataRec* DataRecord, int MailFlag, const TAlarmMailMsg& Message) {
    if (MailFlag != 0) {
        return;
    }
    TKRO_Device* device = DeviceOf(DataRecord);
    if (device == nullptr) {
        return;
    }
    const std::shared_ptr<TUserAccount> first = device->GetManager1();
    if (!first) {
        return;
    }
    first->AddDeviceAlarm(Message);
    const std::shared_ptr<TUserAccount> second = device->GetManager2();
    // Compared by user, so that an account entered as both managers gets the text once.
    if (second && second->SettingsSnapshot()->UserID != first->SettingsSnapshot()->UserID) {
        second->AddDeviceAlarm(Message);
    }
}

// ---- Server alerts ----

void TAlertStore::OnSystemAlert(int Type) {
    bool mail = false;
    {
        // Covers the alert writes only and is left at the end of this block, before any mail is
        // sent.
        std::lock_guard lock(FParts.EventLock);
        mail = SaveSystemAlert(Type);
    }
    // The mail goes out after the event lock is left: a slow server must not hold up the agent events.
    if (mail) {
        SendAlertMail(RoundToSeconds(ToDateValue(Now())));
    }
}

// Types up to 13 open an alert, higher ones close the alert of the type 14 below: 17 releases 3
// (disk space) and 20 releases 6 (device count). Returns whether there are accounts to mail. The
// caller holds the event lock.
bool TAlertStore::SaveSystemAlert(int Type) {
    QString title;
    QString body;
    QString msg;
    int logCode2 = -1;
    if (Type == 3 || Type == 17) {
        std::int64_t free = 0;
        std::int64_t total = 0;
        if (FParts.Blocks != nullptr) {
            if (const auto state = FParts.Blocks->ServerStateSnapshot()) {
                free = state->DiskFree;
                total = state->DiskTotal;
            }
        }
        // Guards the division when no server state is available: free and total then stay 0 and
        // the text says 0%. With 250 free of 1000 the result is 25.
        const int percent = total > 0 ? static_cast<int>(free * 100 / total) : 0;
        title = Type == 3 ? QStringLiteral("Low disk space notification.")
                          : QStringLiteral("Release Alert - Low disk space notification. ");
        body = QStringLiteral("Free Space : ") + BytesToStr(free) + QStringLiteral(" / ") + BytesToStr(total) +
               QStringLiteral(" ( ") + QString::number(percent) + QStringLiteral("% )");
        msg = QStringLiteral("Low disk space notification");
        if (Type == 3) {
            // The opening alert keeps the free percentage in LogCode2; the other types leave it at
            // -1.
            logCode2 = percent;
        }
    } else if (Type == 6 || Type == 20) {
        title = QStringLiteral("Max Device count over.");
        body = QStringLiteral("Max Device Count : ") + QString::number(FParts.Options.GetMaxDeviceCount());
        msg = QStringLiteral("Max Device count over.");
    }
    try {
        if (Type > 13) {
            // Type + 86 gives the LogType used at opening: 17 + 86 = 103, which is 3 + 100.
            LogSave_CancelServerAlert(Type + 86, kServerLogCode, Now());
        } else {
            const QDateTime now = Now();
            TKroQuery q(FParts.Database, QStringLiteral("open a server alert"));
            // Written directly, not through the gathered rows. DEVICE_ID 0 marks an alert of the
            // server, and MANAGEMENT takes the details that the mail shows as body. Any bind or
            // insert that fails ends in the log entry below.
            const bool ok =
                q.Prepare(QStringLiteral(
                    "INSERT INTO CurrentAlert"
                    " (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, LogCode, LogCode2, State, UPDATETIME, Msg, "
                    "LogNo, Change_LogNo, MANAGEMENT)"
                    "  VALUES(:pTicketNo, :pLogDate, :pLogTime, :pDEVICE_ID, :pLogType, :pLogCode, :pLogCode2, 0, "
                    ":pUPDATETIME , :pMSG, :pSEQ_No, 0, :pMANAGEMENT)")) &&
                q.Bind(QStringLiteral("pTicketNo"), FParts.IDs.NextTicket()) &&
                q.Bind(QStringLiteral("pLogDate"), DayNumber(now.date())) &&
                q.Bind(QStringLiteral("pLogTime"), now.time().msecsSinceStartOfDay() / 1000) &&
                q.Bind(QStringLiteral("pDEVICE_ID"), 0) && q.Bind(QStringLiteral("pLogType"), Type + 100) &&
                q.Bind(QStringLiteral("pLogCode"), kServerLogCode) && q.Bind(QStringLiteral("pLogCode2"), logCode2) &&
                q.Bind(QStringLiteral("pUPDATETIME"), now) && q.Bind(QStringLiteral("pMSG"), msg.left(kMsgSize)) &&
                q.Bind(QStringLiteral("pSEQ_No"), 0) &&
                q.Bind(QStringLiteral("pMANAGEMENT"), body.left(kManagementSize)) && q.Exec();
            if (!ok) {
                WriteExceptionLog(LogError, QStringLiteral("System Alert save Error "),
                                  msg + QStringLiteral(" : ") + q.LastError());
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("System Alert save Error "),
                          msg + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
    }
    // Counter and mail follow also when the row could not be stored, so the operators still hear
    // of the event.
    RaiseAlertCounter();
    return QueueServerAlarmMail({QStringLiteral("KRO Server."), title, body});
}

// Matches by LogType and LogCode alone. LogCode2 holds the percentage at the time of opening,
// which a release could not know.
void TAlertStore::LogSave_CancelServerAlert(int LogType, int LogCode, const QDateTime& Time) {
    CloseMatching(QStringLiteral("(LogType=:pLogType) and (LogCode=:pLogCode) AND (State<>4)"),
                  {{QStringLiteral("pLogType"), LogType}, {QStringLiteral("pLogCode"), LogCode}}, Time,
                  QStringLiteral("close a server alert"));
}

// Unlike device alerts, which go to the device's managers, this text is given to the accounts of
// the whole user list.
bool TAlertStore::QueueServerAlarmMail(const TAlarmMailMsg& Message) {
    const int count = FParts.Users.Count();
    for (int i = 0; i < count; ++i) {
        if (const auto account = FParts.Users.GetItem(i)) {
            account->MakeAlarmMailText(Message);
        }
    }
    return count > 0;
}

// ---- Mail ----

void TAlertStore::SendAlertMail(std::int64_t Time) {
    // One pass at a time: a caller that finds a pass running leaves its request to it and returns at once.
    FPassWanted.store(true);
    // The outer loop catches a request that arrives after the inner loop saw the flag cleared but
    // before the lock was released. That caller has already gone away, so the flag is looked at
    // once more after the release.
    while (FPassWanted.load()) {
        std::unique_lock pass(FPassLock, std::try_to_lock);
        if (!pass.owns_lock()) {
            return;
        }
        // Cleared before the pass and not after it, so a request made while the pass runs leads to
        // one more. Several such requests merge into a single round, which uses this caller's
        // Time.
        while (FPassWanted.exchange(false)) {
            RunMailPass(Time);
        }
    }
}

void TAlertStore::FirstAlertMailPass(std::int64_t Time, const std::function<void(int Seconds)>& SetInterval) {
    SendAlertMail(Time);
    if (SetInterval) {
        SetInterval(FParts.Options.GetAlertMailInterval());
    }
}

// Counts the mails waiting for another attempt, not the text still held by accounts. While a pass
// is sending, its mails have been taken out of the list and are not counted.
int TAlertStore::PendingMailCount() const {
    std::lock_guard lock(FPendingLock);
    return static_cast<int>(FPending.size());
}

void TAlertStore::RunMailPass(std::int64_t Time) {
    // Each account's text is taken under its own lock; nothing is sent while a lock is held.
    std::vector<PendingMail> fresh;
    const int count = FParts.Users.Count();
    for (int i = 0; i < count; ++i) {
        const std::shared_ptr<TUserAccount> account = FParts.Users.GetItem(i);
        if (!account) {
            continue;
        }
        const auto settings = account->SettingsSnapshot();
        // Settings and readiness are read before the text lock is taken. Each branch below has to
        // release that lock itself.
        const bool ready = account->MailReady();
        QStringList& text = account->LockMailText();
        // An account that cannot send has its text moved to the log, so that it does not pile up
        // with each alert.
        if (!ready) {
            const QString body = text.join(QStringLiteral("\r\n"));
            text.clear();
            account->UnlockMailText();
            WriteExceptionLog(LogMailSend,
                              QStringLiteral("Mail_Send / From : ") + settings->MailFrom + QStringLiteral(", To : ") +
                                  settings->MailTo,
                              QStringLiteral(" (Invalid Alert Mail Settings : %1)").arg(account->MailFailureCount()) +
                                  QStringLiteral("\r\n") + body);
            continue;
        }
        // Three lines or fewer count as nothing to send yet; they stay with the account for a
        // later pass.
        if (text.size() <= 3) {
            account->UnlockMailText();
            continue;
        }
        PendingMail mail;
        // Holds the key and not the account, because the account may be removed while the mail
        // waits for another pass.
        mail.Key = account->Key();
        mail.Body = text.join(QStringLiteral("\n"));
        text.clear();
        account->UnlockMailText();
        fresh.push_back(std::move(mail));
    }

    // Takes over the whole waiting list, so that the lock is not held while mails are sent. Older
    // mails come before the fresh ones.
    std::vector<PendingMail> work;
    {
        std::lock_guard lock(FPendingLock);
        work.swap(FPending);
    }
    work.insert(work.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    std::vector<PendingMail> keep;
    for (PendingMail& mail : work) {
        const std::shared_ptr<TUserAccount> account = FParts.Users.FindByKey(mail.Key);
        // Nobody is left to receive it, so the body is kept in the log instead of being tried
        // again.
        if (!account) {
            WriteExceptionLog(LogMailSend, QStringLiteral("Mail lost / account removed"), mail.Body);
            continue;
        }
        // SendOne works on this copy, setting it to 0 on success and adding 1 on failure, and the
        // account gets it back afterwards.
        std::uint32_t errors = account->MailFailureCount();
        const bool sent = SendOne(*account->SettingsSnapshot(), mail.Body, errors);
        account->SetMailFailureCount(errors);
        if (sent) {
            continue;
        }
        // With MaxAttempts 3 a mail is kept after its first and second failure and given up, with
        // its body logged, after the third. The max covers options that were not read through
        // FromIni.
        if (++mail.Attempts >= std::max(1, FMailOptions.MaxAttempts)) {
            const auto settings = account->SettingsSnapshot();
            WriteExceptionLog(LogError,
                              QStringLiteral("Mail lost / From : ") + settings->MailFrom + QStringLiteral(", To : ") +
                                  settings->MailTo,
                              QStringLiteral("not delivered in %1 passes\r\n").arg(mail.Attempts) + mail.Body);
            continue;
        }
        keep.push_back(std::move(mail));
    }
    if (!keep.empty()) {
        std::lock_guard lock(FPendingLock);
        // Mails kept from this pass go before whatever has entered the list meanwhile, which
        // preserves their order.
        keep.insert(keep.end(), std::make_move_iterator(FPending.begin()), std::make_move_iterator(FPending.end()));
        FPending.swap(keep);
    }
    // Stamped at the end of the pass, also when there was nothing to send or the sending failed.
    if (FParts.Blocks != nullptr) {
        FParts.Blocks->Stamp(wdSMTPSender, Time);
    }
}

bool TAlertStore::SendOne(const TAccountSettings& Settings, const QString& Body, std::uint32_t& ErrorCount) {
    const QString fromTo = QStringLiteral("From : ") + Settings.MailFrom + QStringLiteral(", To : ") + Settings.MailTo;
    TMailSettings s;
    s.Host = Settings.SMTPServer;
    s.Port = Settings.SMTPPort;
    // The choice between the kinds of connection also sets the login mechanism and the timeouts
    // below.
    s.Security = TMailSender::SecurityFor(Settings.Authentication, Settings.SMTPPort, FMailOptions.StartTlsPorts);
    s.Authenticate = Settings.Authentication != 0;
    s.User = Settings.MailAccount;
    s.StoredPassword = Settings.MailPassword;
    s.SiteKey = FParts.SiteKey;
    s.LoginMechanism = s.Security == TMailSecurity::StartTls;
    s.CAFile = FMailOptions.CAFile;
    s.AllowPlainLogin = FMailOptions.AllowPlainLogin;
    // StartTls gets ten seconds instead of three, for the connection and for each read alike.
    const int timeout = s.Security == TMailSecurity::StartTls ? 10000 : 3000;
    s.ConnectTimeoutMs = timeout;
    s.ReadTimeoutMs = timeout;

    TMailMessage m;
    m.From = Settings.MailFrom;
    m.To = {Settings.MailTo};
    m.ReplyTo = Settings.MailTo;
    const QDateTime now = Now();
    m.Subject = QStringLiteral("KRO Alert Message : ") + now.toString(QStringLiteral("yyyy.MM.dd"));
    m.Body = Body;
    m.Date = now;

    // Runs with no store lock but the pass lock, so a slow mail server delays other mail and not
    // the alerts.
    const TMailResult r = FSender.Send(s, m);
    if (r.Ok) {
        ErrorCount = 0;
        WriteExceptionLog(
            LogMailSend,
            (s.Security == TMailSecurity::StartTls ? QStringLiteral("Mail_Send / ") : QStringLiteral("Mail Send / ")) +
                fromTo,
            QString::number(ErrorCount));
        return true;
    }
    ++ErrorCount;
    // A refused login goes to the mail log; failures to connect or to send go to the error log
    // with the mail system's message and the running count. In all these cases the false result
    // leaves it to RunMailPass to keep the mail or give it up.
    switch (r.FailedAt) {
    case TMailResult::Stage::Authenticate:
        WriteExceptionLog(LogMailSend, QStringLiteral("Mail Send Fail /  : Authenticate Fail"),
                          QStringLiteral(" ") + fromTo);
        break;
    case TMailResult::Stage::Send:
        WriteExceptionLog(LogError, QStringLiteral("Mail Send Fail / ") + fromTo,
                          r.Error + QStringLiteral(" (e Count : %1)").arg(ErrorCount));
        break;
    default:
        WriteExceptionLog(LogError, QStringLiteral("SMTP Connect Fail"),
                          r.Error + QStringLiteral(" (e Count : %1)").arg(ErrorCount));
        break;
    }
    return false;
}

} // namespace kro
