/*
 * Keeps the in-memory host store and its database rows in step, and queues writes so that host
 * reports and operator logins can wait out a database that is away or busy. A device report is
 * decoded into entries that update a slot or fill a new one under the store's lock; a new host or
 * a registered host that moved then leads to a statement, run after that lock is left. Rows that
 * could not be written wait in memory under locks of their own until a later report or a later
 * StoreUserLog pass tries them again. Load_IPList refills the store from the table, and edits
 * marked there are carried back into memory on command. Notices about changed accounts leave
 * through a separate thread, started at the first notice and joined by the destructor.
 */
#include "server/DM_HostData.h"

#include "server/U_AppOptions.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_NextID.h"
#include "server/U_RefusalLog.h"
#include "server/U_UserAccount.h"
#include "server/U_UserManager.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_WindowMessage.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QSet>
#include <QtEndian>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>

namespace kro {

namespace {

// Values of the Changed column that stand for an edit of a host; 1211 and 1241 bring its name as
// well, the others leave the name in the store as it is.
constexpr int kChangedHostEdits[] = {1211, 1221, 1222, 1231, 1241};
constexpr int kChangedHostDeleted = 1251;

// The host store's re-entrant lock for one scope.
class StoreLock {
public:
    explicit StoreLock(TIP_Storage& Hosts) : FHosts(Hosts) { FHosts.Lock(); }
    ~StoreLock() { FHosts.Unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    TIP_Storage& FHosts;
};

QString MessageOf(const std::exception& E) {
    return QString::fromLocal8Bit(E.what());
}

// A statement that must succeed; its error text otherwise.
void Run(TKroQuery& Query) {
    if (!Query.Exec()) {
        throw std::runtime_error(Query.LastError().toStdString());
    }
}

// Turns a refused prepare into an exception, as Run does for the execution, so that a store method
// handles both in its one catch block.
void Prepare(TKroQuery& Query, const QString& Sql, const QString& Table = {}) {
    if (!Query.Prepare(Sql, Table)) {
        throw std::runtime_error(Query.LastError().toStdString());
    }
}

// What makes two entries of one report the same: address, MAC, status, port and VLAN. Unit and
// up-time are left out, so entries that differ only in those count as one and the first is used;
// entries that differ in status are both handled.
QString HostKey(const THostEntry& E) {
    return IPv4ToStr(E.IPv4, true) + QLatin1Char('/') + MacToStr(MacBytes(E.MacAddr)) + QLatin1Char('/') +
           QString::number(E.Status) + QLatin1Char('/') + QString::number(E.Port) + QLatin1Char('/') +
           QString::number(E.VLAN);
}

// Fills the fixed field with at most 20 bytes of the name in the local encoding and pads it with
// zeros. A name of 20 bytes or more leaves no terminating zero, so a reader must bound the field
// by its size.
void CopyName(char (&Into)[20], const QString& Name) {
    const QByteArray bytes = Name.toLocal8Bit().left(static_cast<int>(sizeof(Into)));
    std::memset(Into, 0, sizeof(Into));
    std::memcpy(Into, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

// Decodes one entry at fixed offsets without any bounds check: the caller must guarantee that
// bytes 0 to 19 exist. Byte orders are mixed, so the reads are not interchangeable: the address
// bytes 0A 00 00 05 give 0x0A000005 (big-endian), while the VLAN bytes 64 00 give 100
// (little-endian).
THostEntry THostEntry::Read(const std::uint8_t* Bytes) {
    THostEntry e;
    std::memcpy(e.MacAddr.data(), Bytes + 1, 6);
    e.Mac = MacBytesToInt64(MacBytes(e.MacAddr));
    e.IPv4 = qFromBigEndian<quint32>(Bytes + 7);
    e.VLAN = qFromLittleEndian<quint16>(Bytes + 11);
    e.UpSeconds = qFromLittleEndian<quint32>(Bytes + 13);
    e.Unit = Bytes[17];
    e.Port = Bytes[18];
    e.Status = Bytes[19];
    return e;
}

// A refused login row is lost: the count of them goes to the daily log at most once a minute.
constexpr qint64 kUserLogFailurePeriodSecs = 60;

// Database and server are required and checked here, so the methods use them without a null test;
// hosts, users, options and the number source may be null and are tested where they are used. The
// failure counter's callback holds this object's address, so the object must stay where it was
// built.
TDM_HostData::TDM_HostData(THostDataParts Parts)
    : FParts(std::move(Parts)),
      FUserLogFailures(QStringLiteral("rows of the operators' log"), kUserLogFailurePeriodSecs,
                       [this](const QString& Text) { Error(QStringLiteral("TDM_KRO.Save_UserLog"), Text); }) {
    if (FParts.Database == nullptr || FParts.Server == nullptr) {
        throw std::invalid_argument("TDM_HostData needs a database and a server");
    }
}

// The stop flag is set under the lock the notice thread waits with, so the wake-up cannot be
// missed. The thread tests the flag before it takes a notice: a send in progress is waited for,
// notices still queued are dropped.
TDM_HostData::~TDM_HostData() {
    {
        std::lock_guard guard(FNoticeLock);
        FNoticeStop = true;
    }
    FNoticeReady.notify_all();
    if (FNoticeThread.joinable()) {
        FNoticeThread.join();
    }
    // Rows of the operators' log that still wait (the database was away at the last pass) go with the server: they
    // are told by count, with the refused rows not told yet.
    std::lock_guard pass(FUserLogPass);
    // Rows still queued plus rows already turned away for lack of room: 5 queued and 3 turned away
    // are told as 8.
    std::int64_t waiting = 0;
    {
        std::lock_guard guard(FUserLogLock);
        waiting = static_cast<std::int64_t>(FUserLogRows.size()) + FUserLogDropped;
    }
    const QDateTime now = Now();
    FUserLogFailures.Failed(now, QStringLiteral("the database was away when the server stopped"), waiting);
    FUserLogFailures.Finish(now);
}

// Times are taken through here, so that one injected clock governs host times, log rows and
// failure periods alike.
QDateTime TDM_HostData::Now() const {
    return FParts.Clock ? FParts.Clock() : QDateTime::currentDateTime();
}

// Packed time is used as a count of seconds: callers subtract up-times and waiting periods in
// seconds from it and take a day as 86400.
std::int64_t TDM_HostData::NowPacked() const {
    return DateTimeToPackedTime(ToDateValue(Now()));
}

// Uses the first target there is: the injected log, the options' error log, then the process-wide
// exception log. An error is therefore still written when neither of the first two is set, whereas
// Debug and Section stay silent then.
void TDM_HostData::Error(const QString& Text, const QString& Detail) const {
    if (FParts.Log.Error) {
        FParts.Log.Error(Text, Detail);
    } else if (FParts.Options != nullptr) {
        FParts.Options->WriteError(Text, Detail);
    } else {
        WriteExceptionLog(LogError, Text, Detail);
    }
}

// The debug switch of the options governs only the options' own log; an injected debug log gets
// the text whatever the switch says.
void TDM_HostData::Debug(const QString& Text) const {
    if (FParts.Log.Debug) {
        FParts.Log.Debug(Text);
    } else if (FParts.Options != nullptr && FParts.Options->GetDebug()) {
        FParts.Options->WriteDebugState(Text);
    }
}

void TDM_HostData::Section(const QString& Name, const QString& Text, const QString& Detail) const {
    if (FParts.Log.Section) {
        FParts.Log.Section(Name, Text, Detail);
    } else if (FParts.Options != nullptr) {
        FParts.Options->WriteLogText(Name, Text, Detail);
    }
}

// ---- host reports -------------------------------------------------------------------------------------------

void TDM_HostData::StoreWaitingHosts() {
    // The waiting rows are moved out in one swap, so that the lock is not held during the database
    // work and other threads can queue hosts meanwhile.
    std::map<std::int32_t, TWaitingHost> waiting;
    {
        std::lock_guard guard(FWaitingLock);
        waiting.swap(FWaitingHosts);
    }
    if (waiting.empty()) {
        return;
    }
    int stored = 0;
    auto it = waiting.begin();
    while (it != waiting.end()) {
        const TWaitingHost& w = it->second;
        // False means the database is still away, so the rest is not tried. A row the database
        // refuses for a reason of its own gives true and leaves the list too, otherwise it would
        // block the rows behind it at every later call.
        if (!InsertHostRow(it->first, w.DeviceID, w.Entry, w.DeviceType, w.UpTime, w.Now)) {
            break;
        }
        ++stored;
        it = waiting.erase(it);
    }
    {
        std::lock_guard guard(FWaitingLock);
        // A slot taken again meanwhile holds its newer host.
        waiting.merge(FWaitingHosts);
        FWaitingHosts.swap(waiting);
        // The return of the database is told only once nothing waits; after a partial pass the
        // method stays silent and the next call goes on with the rest.
        if (!FWaitingHosts.empty()) {
            return;
        }
    }
    Error(QStringLiteral("TDM_KRO.Save_IPMgmtData"),
          QStringLiteral("the database is back: %1 new hosts that came while it was away are stored").arg(stored));
}

// Empties the waiting list into the caller's hands; from then on this object no longer tries to
// store these hosts. Slot, device type and up-time are not handed over, since RestoreHost has
// Save_IPData work them out again from the entry and its report time.
std::vector<TKeptHost> TDM_HostData::TakeWaitingHosts() {
    std::map<std::int32_t, TWaitingHost> waiting;
    {
        std::lock_guard guard(FWaitingLock);
        waiting.swap(FWaitingHosts);
    }
    std::vector<TKeptHost> kept;
    kept.reserve(waiting.size());
    for (const auto& [slot, w] : waiting) {
        kept.push_back({w.DeviceID, w.Entry, w.Now});
    }
    return kept;
}

// False when the device is no longer known or the entry tells of a host that left. The original
// report time is passed on, so a host that takes a new slot gets the same start as before: a
// report at 1000 with 300 seconds of up-time gives 700 however late it is restored. True means the
// host was handed on, not that its row is in the table.
bool TDM_HostData::RestoreHost(const TKeptHost& Host) {
    TKRO_Device* device = FParts.Server->ID_Of(Host.DeviceID);
    if (device == nullptr || Host.Entry.Left()) {
        return false;
    }
    Save_IPData(*device, Host.Entry, Host.Now);
    return true;
}

// The arrival of a report also drives the retry of waiting rows, before the report itself is
// looked at, so even a malformed one sets it off. An exception is logged and ends the rest of the
// report; entries handled before it keep their effect.
void TDM_HostData::Save_IPMgmtData(TKRO_Device& Device, QByteArrayView Report) {
    const std::int32_t id = Device.GetID();
    StoreWaitingHosts();
    try {
        if (FParts.Hosts == nullptr) {
            return;
        }
        // A kind-101 entry handed on by itself is one entry; a whole frame holds its count at byte 14 and its
        // entries from byte 23, all of which must lie inside it.
        qsizetype first = 0;
        int count = 0;
        if (Report.size() == kHostEntrySize && static_cast<std::uint8_t>(Report[0]) == kHostReportKind) {
            count = 1;
        } else if (Report.size() >= kHostFrameHeader) {
            first = kHostFrameHeader;
            count = static_cast<std::uint8_t>(Report[kHostFrameCountOffset]);
            // Must come before the first read, because THostEntry::Read checks nothing. A frame
            // whose count promises too much is refused whole, not read up to its end; surplus
            // bytes behind the last entry are accepted.
            if (first + static_cast<qsizetype>(count) * kHostEntrySize > Report.size()) {
                AgentRecordRefusals().Count(QStringLiteral("TDM_KRO.Save_IPMgmtData"),
                                            QStringLiteral("device %1: %2 host entries do not fit a frame of %3 bytes")
                                                .arg(id)
                                                .arg(count)
                                                .arg(Report.size()));
                return;
            }
        } else {
            Error(QStringLiteral("TDM_KRO.Save_IPMgmtData"),
                  QStringLiteral("device %1: a message of %2 bytes is neither a host entry nor a frame")
                      .arg(id)
                      .arg(Report.size()));
            return;
        }
        // Taken once, so that the hosts of one report share the same time.
        const std::int64_t now = NowPacked();
        const auto* base = reinterpret_cast<const std::uint8_t*>(Report.data()) + first;
        QSet<QString> seen;
        for (int i = 0; i < count; ++i) {
            const THostEntry entry = THostEntry::Read(base + static_cast<qsizetype>(i) * kHostEntrySize);
            const QString key = HostKey(entry);
            if (seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            if (entry.Left()) {
                TIP_Storage& hosts = *FParts.Hosts;
                // Held over both the search and the change: between the two the slot could
                // otherwise be deleted or given to another host.
                StoreLock guard(hosts);
                const int slot = hosts.FindHost(id, entry.Mac, entry.IPv4);
                THostRecord* r = hosts.GetRecord(slot);
                if (r != nullptr && r->DeviceID > 0) {
                    // A departure is noted in memory only: neither the row nor the slot goes away
                    // here. The slot stays until Save_LinkOffIPLogsOfTimeOut finds this time older
                    // than its limit in days. A departure of an unknown host finds no record and
                    // has no effect.
                    r->DnTime = now;
                    r->LinkState = 2;
                }
            } else {
                Save_IPData(Device, entry, now);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Save_IPMgmtData"), MessageOf(e));
    }
}

// A known host is refreshed in its slot, and its port and VLAN reach the database only when it is
// registered and one of them changed. An unknown host takes a new slot and gets a row. What the
// statements need is noted in local variables, so that a slow database does not hold up other
// users of the store.
void TDM_HostData::Save_IPData(TKRO_Device& Device, const THostEntry& Entry, std::int64_t Now) {
    if (FParts.Hosts == nullptr) {
        return;
    }
    TIP_Storage& hosts = *FParts.Hosts;
    const std::int32_t id = Device.GetID();
    // Found or filled under the store's lock; the table is written after it is left.
    std::optional<std::array<std::int64_t, 2>> registeredMove; // IPv4 and IPv6 of a registered host that moved
    int newSlot = -1;
    std::int32_t deviceType = kOtherHostType;
    // The device tells how long the host has been up, so its start lies that far before the
    // report: a report at 5000 with 120 seconds gives 4880. This serves new slots only; a known
    // host that comes back starts at the report's time.
    const std::int64_t upTime = Now - static_cast<std::int64_t>(Entry.UpSeconds);
    {
        StoreLock guard(hosts);
        const int slot = hosts.FindHost(id, Entry.Mac, Entry.IPv4);
        if (THostRecord* r = hosts.GetRecord(slot); r != nullptr) {
            // Anything but 1 counts as a return, be it 0 after a load or 2 after a departure or
            // time-out, and the up-time starts anew.
            if (r->LinkState != 1) {
                r->LinkState = 1;
                r->UpTime = Now;
            }
            if (r->UpTime == 0) {
                r->UpTime = Now;
            }
            // While a host is up, DnTime holds the time it was last reported; the time-out pass
            // compares it with its limit, so it must be refreshed at each report even if nothing
            // else changed.
            r->DnTime = Now;
            if (r->RxPort != Entry.Port || r->VLAN != Entry.VLAN) {
                r->RxPort = Entry.Port;
                r->VLAN = Entry.VLAN;
                if (r->Registered != 0) {
                    // The addresses are part of the condition that finds the registration row: a
                    // DHCP host is looked for under two zero addresses, a host with a fixed
                    // address under its own.
                    registeredMove = r->IsDHCP != 0 ? std::array<std::int64_t, 2>{0, 0}
                                                    : std::array<std::int64_t, 2>{r->IPv4, r->IPv6};
                }
            }
            r->FlowCtrl = Entry.Status;
        } else {
            // A negative slot means the store had none to give. The host is then left out with
            // only a debug line, and a later report of it tries again.
            newSlot = hosts.AllocateSlot();
            if (newSlot < 0) {
                Debug(QStringLiteral("Save IPData : Index Over (%1)").arg(newSlot));
                return;
            }
            deviceType = std::equal(kOwnVendorPrefix.begin(), kOwnVendorPrefix.end(), Entry.MacAddr.begin())
                             ? kOwnVendorHostType
                             : kOtherHostType;
            THostRecord* n = hosts.GetRecord(newSlot);
            // The wipe clears what an earlier host left in the slot, such as its name or
            // registration. IndexRef alone is carried over it, here as in Load_IPList.
            const std::uint32_t indexRef = n->IndexRef;
            std::memset(n, 0, sizeof(THostRecord));
            n->IndexRef = indexRef;
            n->SlotIndex = newSlot;
            n->DeviceID = id;
            n->IPv4 = Entry.IPv4;
            n->Mac = Entry.Mac;
            n->VLAN = Entry.VLAN;
            n->RxUnit = Entry.Unit;
            n->RxPort = Entry.Port;
            n->FlowCtrl = Entry.Status;
            n->DeviceType = deviceType;
            n->LinkState = 1;
            n->UpTime = upTime;
            n->DnTime = Now;
            hosts.AddToIndex(newSlot);
        }
    }
    if (registeredMove) {
        if (!RegIPDataUpdate((*registeredMove)[0], (*registeredMove)[1], Entry.VLAN, Entry.Port, Entry.Mac)) {
            Debug(QStringLiteral("Save IPDataSave(MQry_IPUpdate2) : RegIP_DATA not updated"));
        }
    }
    // The values are kept with the times of this report, so a row stored late reads as if it had
    // been written at once.
    if (newSlot >= 0 && !InsertHostRow(newSlot, id, Entry, deviceType, upTime, Now)) {
        std::lock_guard guard(FWaitingLock);
        // Only the first host to wait writes the message, so an outage gives one error and not one
        // for each new host.
        if (FWaitingHosts.empty()) {
            // In the layer's words: a table locked by another session is not a database out of reach.
            Error(QStringLiteral("TDM_KRO.Save_IPMgmtData"),
                  QStringLiteral("%1: new hosts wait (one per host slot) until it is back")
                      .arg(FParts.Database->LastPassingReason()));
        }
        // A slot has a single row, so a host that takes the slot later replaces the one waiting
        // for it here.
        FWaitingHosts[newSlot] = TWaitingHost{id, Entry, deviceType, upTime, Now};
    }
}

// True means there is nothing to try again: the row is stored or was refused for a reason of its
// own. False means the database's count of passing failures grew during the call, say from 4 to 5.
// The count belongs to the whole database object, so a failure of another thread at the same
// moment can also give false; the repeat then replaces the slot's row with the same values.
bool TDM_HostData::InsertHostRow(std::int32_t Slot, std::int32_t DeviceID, const THostEntry& Entry,
                                 std::int32_t DeviceType, std::int64_t UpTime, std::int64_t Now) {
    QString description;
    const quint64 passingBefore = FParts.Database->PassingFailures();
    try {
        const QString ipText = IPv4ToStr(Entry.IPv4, true);
        const QString macText = MacToStr(MacBytes(Entry.MacAddr));
        description = QStringLiteral("Mgmt ID : %1 / IP : %2 / MAC : %3").arg(Slot).arg(ipText, macText);
        // A slot taken over from an earlier host still has that host's row: the slot's row is replaced whole.
        TKroTransaction tx(*FParts.Database);
        // The failed start is entered in the count by hand, so that the comparison after the catch
        // block sees it; without that the host would pass for refused and would not be kept for
        // another try.
        if (!tx.Active()) {
            // No session to be had: the database is away.
            FParts.Database->NotePassingFailure(tx.LastError());
            throw std::runtime_error(tx.LastError().toStdString());
        }
        TKroQuery old(*FParts.Database, QStringLiteral("drop the row of a reused host slot"));
        // Delete and insert share the transaction, so the old row goes only when the new one
        // comes. For a slot without a row the delete matches nothing.
        Prepare(old, QStringLiteral("DELETE FROM IPM_DATA WHERE Mgmt_ID=:pMgmt_ID"));
        old.Bind(QStringLiteral("pMgmt_ID"), Slot);
        Run(old);
        TKroQuery q(*FParts.Database, QStringLiteral("store a new host"));
        Prepare(q, QStringLiteral("INSERT INTO IPM_DATA "
                                  "(Mgmt_ID, Device_ID, IP_No, IP_No_V6, MAC_No, IsDHCP, Registerd, DeviceType, "
                                  "VLAN, RX_UNIT, RX_PORT, FLOW_CTRL, UPTIME, DNTIME, On_line, IP_ADDR, MAC_ADDR, "
                                  "Deleted, DESCRIPT) "
                                  "VALUES (:pMgmt_ID, :pDevice_ID, :pIP_No, :pIP_No_V6, :pMAC_No, :pIsDHCP, "
                                  ":pRegisterd, :pDeviceType, :pVLAN, :pRX_UNIT, :pRX_PORT, :pFLOW_CTRL, :pUPTIME, "
                                  ":pDNTIME, :pOn_line, :pIP_ADDR, :pMAC_ADDR, :pDeleted, :pDESCRIPT)"));
        q.Bind(QStringLiteral("pMgmt_ID"), Slot);
        q.Bind(QStringLiteral("pDevice_ID"), DeviceID);
        q.Bind(QStringLiteral("pIP_No"), static_cast<qint64>(Entry.IPv4));
        q.Bind(QStringLiteral("pIP_No_V6"), 0);
        q.Bind(QStringLiteral("pMAC_No"), static_cast<qint64>(Entry.Mac));
        q.Bind(QStringLiteral("pIsDHCP"), 0);
        // A new host starts unregistered, so Load_IPList deletes its row at the next load unless
        // it has been registered by then.
        q.Bind(QStringLiteral("pRegisterd"), 0);
        q.Bind(QStringLiteral("pDeviceType"), DeviceType);
        q.Bind(QStringLiteral("pVLAN"), Entry.VLAN);
        q.Bind(QStringLiteral("pRX_UNIT"), Entry.Unit);
        q.Bind(QStringLiteral("pRX_PORT"), Entry.Port);
        q.Bind(QStringLiteral("pFLOW_CTRL"), Entry.Status);
        q.Bind(QStringLiteral("pUPTIME"), static_cast<qint64>(UpTime));
        q.Bind(QStringLiteral("pDNTIME"), static_cast<qint64>(Now));
        q.Bind(QStringLiteral("pOn_line"), 1);
        q.Bind(QStringLiteral("pIP_ADDR"), ipText);
        q.Bind(QStringLiteral("pMAC_ADDR"), macText);
        q.Bind(QStringLiteral("pDeleted"), 0);
        q.Bind(QStringLiteral("pDESCRIPT"), description);
        Run(q);
        if (!tx.Commit()) {
            throw std::runtime_error(tx.LastError().toStdString());
        }
        return true;
    } catch (const std::exception& e) {
        Debug(QStringLiteral("Save New IPData (MQry_NewIP) : ") + MessageOf(e) + QStringLiteral(" \\ ") + description);
    }
    // A failure of the row itself is not tried again; one of a database out of reach or busy is.
    return FParts.Database->PassingFailures() == passingBefore;
}

// False only when the statement fails. An update that matches no registration row still counts as
// done, since the number of changed rows is not looked at.
bool TDM_HostData::RegIPDataUpdate(std::int64_t IPv4, std::int64_t IPv6, std::int32_t VLAN, std::int32_t Port,
                                   std::int64_t Mac) {
    try {
        TKroQuery q(*FParts.Database, QStringLiteral("move a registered host"));
        Prepare(q, QStringLiteral("UPDATE RegIP_DATA SET VLAN=:pVLAN, Rx_Port=:pRx_Port "
                                  "WHERE (Mac_No=:pMac_No) AND (IP_No=:pIP_No) AND (IP_No_v6=:pIP_No_v6)"));
        q.Bind(QStringLiteral("pVLAN"), VLAN);
        q.Bind(QStringLiteral("pRx_Port"), Port);
        q.Bind(QStringLiteral("pMac_No"), static_cast<qint64>(Mac));
        q.Bind(QStringLiteral("pIP_No"), static_cast<qint64>(IPv4));
        q.Bind(QStringLiteral("pIP_No_v6"), static_cast<qint64>(IPv6));
        Run(q);
        return true;
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.RegIPDataUpdate"), MessageOf(e));
        return false;
    }
}

// Ages the hosts in two steps, in memory only: one that is up but no longer reported is marked as
// off, and one that has been off past the limit in days leaves the store. With the time at
// 1000000, a wait of 600 and a limit of 7 days, hosts last reported before 999400 go off and hosts
// off since before 395200 are removed.
void TDM_HostData::Save_LinkOffIPLogsOfTimeOut() {
    if (FParts.Hosts == nullptr || (FParts.Options != nullptr && FParts.Options->IsAppFinish())) {
        return;
    }
    const int waitSec = FParts.Options != nullptr ? FParts.Options->GetOfflineWaitSec() : 600;
    const int limitDays = FParts.Options != nullptr ? FParts.Options->GetOfflineLimitDays() : 7;
    const int gathering = FParts.Options != nullptr ? FParts.Options->GetGetheringCount() : 7000;
    const std::int64_t t = NowPacked();
    const std::int64_t offLimit = t - waitSec;
    // The cast makes the product 64 bits wide; in 32 bits it would overflow from 24856 days on.
    const std::int64_t deleteLimit = t - static_cast<std::int64_t>(limitDays) * 86400;
    TIP_Storage& hosts = *FParts.Hosts;
    int slot = -1;
    try {
        StoreLock guard(hosts);
        // The smallest of three bounds ends the pass: a highest index of 120, a configured count
        // of 7000 and a capacity of 5000 give 120. Slots at or past the configured count are not
        // aged.
        const int last = std::min(hosts.HighestIndex(), std::min(gathering, hosts.Capacity()) - 1);
        for (slot = 0; slot <= last; ++slot) {
            // Tested at each slot, so that a shutdown need not wait for the end of a long pass,
            // which holds the store's lock throughout.
            if (FParts.Options != nullptr && FParts.Options->IsAppFinish()) {
                break;
            }
            if (!hosts.InIndex(slot)) {
                continue;
            }
            THostRecord* r = hosts.GetRecord(slot);
            if (r->LinkState == 1) {
                if (r->DnTime < offLimit) {
                    r->LinkState = 2;
                    // The host counts as off from the end of its waiting time, not from its last
                    // report: last reported at 5000 and found at 9000 with a wait of 600, it is
                    // off since 8400. The limit in days runs from that time.
                    r->DnTime = offLimit;
                }
            } else if (r->DnTime < deleteLimit) {
                // Reached in any state but 1, so hosts loaded from the table and not reported
                // since are removed as well, registered ones included.
                r->Registered = 0;
                hosts.Delete(slot);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("Save_LinkOffIPLogsOfTimeOut - 3"), MessageOf(e) + QStringLiteral(" / slot %1").arg(slot));
    }
}

// A path given in the parts wins; otherwise the file lies under the program folder, or under the
// current directory when there are no options.
QString TDM_HostData::ExportFileName() const {
    if (!FParts.ExportFile.isEmpty()) {
        return FParts.ExportFile;
    }
    const QString folder = FParts.Options != nullptr ? FParts.Options->GetProgramFolder() : QDir::currentPath();
    return QDir(folder).filePath(QStringLiteral("Export/IPList.Txt"));
}

// Puts each remaining row into the slot its Mgmt_ID names, so that slot and row keep the same
// number over a restart. The result is the number of slots filled; after an exception it is the
// number reached until then, and those slots stay filled.
int TDM_HostData::Load_IPList() {
    int count = 0;
    try {
        if (FParts.Hosts == nullptr) {
            return 0;
        }
        TIP_Storage& hosts = *FParts.Hosts;
        TKroQuery del(*FParts.Database, QStringLiteral("drop the unregistered hosts"));
        // Has to come before the rows are read: the loop marks each host it loads as registered
        // without looking at the column, so an unregistered row left in the table would come back
        // as a registered host.
        if (!del.Exec(QStringLiteral("DELETE FROM IPM_DATA WHERE (Registerd=0)"))) {
            throw std::runtime_error(del.LastError().toStdString());
        }
        TKroQuery q(*FParts.Database, QStringLiteral("read the hosts"));
        if (!q.Exec(QStringLiteral("SELECT * FROM IPM_DATA ORDER BY Mgmt_ID"))) {
            throw std::runtime_error(q.LastError().toStdString());
        }
        const QString section =
            QStringLiteral("StartSrvice ") + (FParts.Options != nullptr ? FParts.Options->GetStartTime() : QString());
        int rows = 0;
        while (q.Next()) {
            ++rows;
            const qint64 mgmtID = q.Value(QStringLiteral("Mgmt_ID")).toLongLong();
            // Mgmt_ID is used as an index into the store, so it is checked while still 64 bits
            // wide, before the cast: with a capacity of 8192 the numbers 0 to 8191 pass. This can
            // also meet rows written when the store was larger.
            if (mgmtID < 0 || mgmtID >= hosts.Capacity()) {
                Section(section, QStringLiteral("IP List Load"),
                        QStringLiteral("Mgmt_ID %1 is outside the store (0 .. %2): row refused")
                            .arg(mgmtID)
                            .arg(hosts.Capacity() - 1));
                continue;
            }
            // Such a row has already been counted as read, so a table that holds nothing else is
            // not reported as empty.
            if (q.Value(QStringLiteral("Deleted")).toInt() == 1) {
                continue;
            }
            const int slot = static_cast<int>(mgmtID);
            // Taken anew for each row and released before the next one is fetched, so that waiting
            // for the database does not block the store.
            StoreLock guard(hosts);
            THostRecord* r = hosts.GetRecord(slot);
            const std::uint32_t indexRef = r->IndexRef;
            std::memset(r, 0, sizeof(THostRecord));
            r->IndexRef = indexRef;
            r->SlotIndex = slot;
            r->DeviceID = q.Value(QStringLiteral("Device_ID")).toInt();
            r->IPv4 = q.Value(QStringLiteral("IP_No")).toLongLong();
            r->IPv6 = q.Value(QStringLiteral("IP_No_v6")).toLongLong();
            r->Mac = q.Value(QStringLiteral("Mac_No")).toLongLong();
            r->DeviceType = q.Value(QStringLiteral("DeviceType")).toInt();
            r->VLAN = static_cast<std::uint16_t>(q.Value(QStringLiteral("VLAN")).toInt());
            r->RxPort = static_cast<std::uint8_t>(q.Value(QStringLiteral("RX_Port")).toInt());
            r->RxUnit = static_cast<std::uint8_t>(q.Value(QStringLiteral("RX_Unit")).toInt());
            r->UpTime = q.Value(QStringLiteral("UpTime")).toLongLong();
            r->DnTime = q.Value(QStringLiteral("DnTime")).toLongLong();
            r->FlowCtrl = static_cast<std::uint8_t>(q.Value(QStringLiteral("Flow_Ctrl")).toInt());
            // State 0 is neither up nor off: the first report of the host sets it to 1 and
            // restarts its up-time, and without a report the host ages out by its stored DnTime.
            r->LinkState = 0;
            r->Registered = 1;
            r->IsDHCP = q.Value(QStringLiteral("IsDHCP")).toInt() == 1 ? 1 : 0;
            hosts.AddToIndex(slot);
            ++count;
        }
        q.Close();
        if (rows == 0) {
            Section(section, QStringLiteral("IP List Load"), QStringLiteral("IP Data Empty...."));
            return 0;
        }
        // A failed export is logged only; the hosts are already in the store and the count stands.
        if (!hosts.SaveIndexToFile(ExportFileName())) {
            Error(QStringLiteral("TDM_KRO.Load_IPList"), QStringLiteral("cannot write ") + ExportFileName());
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Load_IPList"), MessageOf(e));
    }
    return count;
}

// ---- record numbers, accounts, host edits -------------------------------------------------------------------

std::int32_t TDM_HostData::Next_ID(std::int32_t Kind) {
    try {
        // A device number comes from the server, a host number is a slot taken in the store at
        // once, and other kinds come from the number source. A missing source or an exception
        // gives 0, while a store without a free slot passes its negative result on.
        if (Kind == nkDevice) {
            return FParts.Server->NextDeviceID();
        }
        if (Kind == nkHost) {
            if (FParts.Hosts == nullptr) {
                return 0;
            }
            StoreLock guard(*FParts.Hosts);
            return FParts.Hosts->AllocateSlot();
        }
        return FParts.IDs != nullptr ? FParts.IDs->NextID(Kind) : 0;
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Next_ID"), MessageOf(e));
        return 0;
    }
}

// The day table last prepared by a StoreUserLog pass, empty before the first one. The lock covers
// the copy, since a pass on another thread may be setting the name.
QString TDM_HostData::UserLogTable() const {
    std::lock_guard guard(FUserLogLock);
    return FUserLogTable;
}

int TDM_HostData::WaitingUserLogRows() const {
    std::lock_guard guard(FUserLogLock);
    return static_cast<int>(FUserLogRows.size());
}

// Moves the waiting rows out in their order and leaves the count of dropped ones here. The clear
// is needed because moving the elements empties them but does not take them off the queue.
std::vector<TUserLogRow> TDM_HostData::TakeUserLogRows() {
    std::lock_guard guard(FUserLogLock);
    std::vector<TUserLogRow> rows(std::make_move_iterator(FUserLogRows.begin()),
                                  std::make_move_iterator(FUserLogRows.end()));
    FUserLogRows.clear();
    return rows;
}

// The returned rows are older than those queued since, so they go in front. Only as many as there
// is room for are taken: with a bound of 100 and 70 waiting, 30 of 50 returned rows go in, and the
// last 20 are counted as dropped.
void TDM_HostData::RestoreUserLogRows(const std::vector<TUserLogRow>& Rows) {
    std::lock_guard guard(FUserLogLock);
    // The sizes are unsigned, so the amount subtracted is capped at the bound: 120 rows waiting
    // under a bound of 100 give a room of 0, where a plain subtraction would wrap to a huge
    // number.
    const auto room = static_cast<std::size_t>(std::max(0, FParts.MaxWaitingLogRows)) -
                      std::min(FUserLogRows.size(), static_cast<std::size_t>(std::max(0, FParts.MaxWaitingLogRows)));
    const std::size_t taken = std::min(room, Rows.size());
    FUserLogRows.insert(FUserLogRows.begin(), Rows.begin(), Rows.begin() + static_cast<std::ptrdiff_t>(taken));
    FUserLogDropped += static_cast<std::int64_t>(Rows.size() - taken);
}

// Only queues the row, so a login or logout does not wait for the database; StoreUserLog writes it
// later. At the bound the newest row is the one turned away, and only its count is kept.
void TDM_HostData::Save_UserLog(bool LoggedIn, const std::shared_ptr<TUserAccount>& Account) {
    if (!Account) {
        return;
    }
    // Built before the lock is taken, so that no account is questioned while it is held. The time
    // is that of the event, and it later chooses the day table, however late the row is stored.
    TUserLogRow row{Now(), Account->SettingsSnapshot()->UserID, Account->PeerAddress(), LoggedIn};
    std::lock_guard guard(FUserLogLock);
    if (static_cast<int>(FUserLogRows.size()) >= FParts.MaxWaitingLogRows) {
        ++FUserLogDropped;
        return;
    }
    FUserLogRows.push_back(std::move(row));
}

// Prepares only when the row's day differs from the one in Table, so rows of one day share a
// statement and a queue that spans midnight changes tables on the way. Table is set only after a
// successful prepare, so a failed one is tried again with the next row. It must be empty whenever
// a fresh query is passed in. On false the reason is left in the query.
bool TDM_HostData::InsertUserLogRow(TKroQuery& Query, QString& Table, const TUserLogRow& Row) {
    const QString table = TableNames::Dated(QStringLiteral("UserLog_"), Row.Time.date());
    if (table != Table) {
        if (!Query.Prepare(QStringLiteral("INSERT INTO [TableName]"
                                          "    (User_ID, LogDate, LogTime, LogCode, UserAction, SourceIP, MSG)"
                                          "   VALUES(:pUser_ID, :pLogDate, :pLogTime, :pLogCode, :pUserAction, "
                                          ":pSourceIP, :pMSG)"),
                           table)) {
            return false;
        }
        Table = table;
    }
    // User, peer and message are cut to 20, 60 and 80 characters; the message is put together from
    // the uncut values and cut as a whole.
    Query.Bind(QStringLiteral("pUser_ID"), Row.UserID.left(20));
    Query.Bind(QStringLiteral("pLogDate"), static_cast<qint64>(DateToDayNumber(Row.Time.date())));
    // Whole seconds since midnight: 01:02:03.900 is stored as 3723.
    Query.Bind(QStringLiteral("pLogTime"), Row.Time.time().msecsSinceStartOfDay() / 1000);
    Query.Bind(QStringLiteral("pLogCode"), 1);
    Query.Bind(QStringLiteral("pUserAction"), Row.LoggedIn ? 1 : 2);
    Query.Bind(QStringLiteral("pSourceIP"), Row.Peer.left(60));
    Query.Bind(QStringLiteral("pMSG"), ((Row.LoggedIn ? QStringLiteral("Login : ") : QStringLiteral("Logout : ")) +
                                        Row.UserID + QLatin1Char('(') + Row.Peer + QLatin1Char(')'))
                                           .left(80));
    return Query.Exec();
}

// Tries the whole queue in one transaction first and goes row by row only if the database refused
// something. The pass lock admits one caller at a time, which keeps the rows in order; the queue's
// own lock is held just for the exchanges at both ends, so logins can be queued during the
// database work.
void TDM_HostData::StoreUserLog() {
    std::lock_guard pass(FUserLogPass);
    std::deque<TUserLogRow> rows;
    std::int64_t dropped = 0;
    {
        std::lock_guard guard(FUserLogLock);
        rows.swap(FUserLogRows);
        dropped = std::exchange(FUserLogDropped, 0);
    }
    if (dropped > 0) {
        const QDateTime now = Now();
        const QString reason =
            QStringLiteral("more than %1 rows waited for the database").arg(FParts.MaxWaitingLogRows);
        FUserLogFailures.Failed(now, reason, dropped);
    }
    if (rows.empty()) {
        return;
    }
    TKroDatabase& db = *FParts.Database;
    QString table;
    std::size_t done = 0; // rows stored or lost
    std::size_t stored = 0;
    bool away = false;
    try {
        // The rows of a pass go in together, with one commit.
        TKroTransaction tx(db);
        if (!tx.Active()) {
            // No session to be had: the database is away.
            db.NotePassingFailure(tx.LastError());
            away = true;
        } else {
            TKroQuery q(db, QStringLiteral("store the operators' log"));
            std::size_t written = 0;
            while (written < rows.size() && InsertUserLogRow(q, table, rows[written])) {
                ++written;
            }
            if (written == rows.size() && tx.Commit()) {
                done = rows.size();
                stored = done;
                FUserLogFailures.Succeeded(Now());
            } else {
                // With rows left unwritten it was the query that failed, otherwise the commit, so
                // the matching object is asked. The answer is taken before the rollback.
                away = written < rows.size() ? q.Passing() : tx.Passing();
                tx.Rollback();
            }
        }
        if (done < rows.size() && !away) {
            // The database refused a row: each row on its own, so that only the refused ones are lost.
            table.clear();
            // This query has nothing prepared yet, which is why the table name was cleared just
            // before: the first row has to prepare it again.
            TKroQuery q(db, QStringLiteral("store a row of the operators' log"));
            // Begins at the first row again, since the rollback took back what had been written. A
            // refused row is passed over as lost, while a passing failure stops the loop with done
            // at the failing row, which then stays queued. Of rows A, B and C with B refused, A
            // and C are stored: done ends at 3, stored at 2.
            for (; done < rows.size(); ++done) {
                if (InsertUserLogRow(q, table, rows[done])) {
                    ++stored;
                    FUserLogFailures.Succeeded(Now());
                } else if (q.Passing()) {
                    away = true;
                    break;
                } else {
                    FUserLogFailures.Failed(Now(), q.LastError());
                }
            }
        }
    } catch (const std::exception& e) {
        // An exception does not tell whether a row was at fault, so it is treated like an outage:
        // the rows from done on are queued again.
        Error(QStringLiteral("TDM_KRO.Save_UserLog"), MessageOf(e));
        away = true;
    }
    std::size_t waiting = 0;
    {
        std::lock_guard guard(FUserLogLock);
        if (!table.isEmpty()) {
            FUserLogTable = table;
        }
        if (away) {
            // The rows that wait go first, before those taken meanwhile; the newest past the bound are lost.
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(done));
            for (TUserLogRow& newer : FUserLogRows) {
                rows.push_back(std::move(newer));
            }
            // A negative bound counts as 0. With 90 rows left over, 25 newer ones and a bound of
            // 100, the last 15 are cut off and counted, and the next pass reports them.
            const auto bound = static_cast<std::size_t>(std::max(FParts.MaxWaitingLogRows, 0));
            if (rows.size() > bound) {
                FUserLogDropped += static_cast<std::int64_t>(rows.size() - bound);
                rows.resize(bound);
            }
            FUserLogRows.swap(rows);
            waiting = FUserLogRows.size();
        }
    }
    // The flag lets an outage and its end be told once each, at the change, and not at every pass;
    // here the pass lock guards it. A pass with nothing queued has returned before this point, so
    // the end is told by the first pass that has rows to store.
    if (away && !FUserLogWaits) {
        FUserLogWaits = true;
        // In the layer's words: a table locked by another session is not a database out of reach.
        Error(QStringLiteral("TDM_KRO.Save_UserLog"),
              QStringLiteral("%1: %2 rows of the operators' log wait until it is back")
                  .arg(db.LastPassingReason())
                  .arg(waiting));
    } else if (!away && FUserLogWaits) {
        FUserLogWaits = false;
        Error(QStringLiteral("TDM_KRO.Save_UserLog"),
              QStringLiteral("the database is back: %1 rows of the operators' log that waited are stored").arg(stored));
    }
}

// The devices let go of the account before it leaves the user list, so that none keeps a manager
// who is no longer listed. Both places are tested, because one account can hold both on the same
// device.
void TDM_HostData::MgmtCMD_DeleteManager(std::uint32_t Key) {
    if (FParts.Users == nullptr) {
        return;
    }
    const std::shared_ptr<TUserAccount> account = FParts.Users->FindByKey(Key);
    if (!account) {
        return;
    }
    TKRO_Server& server = *FParts.Server;
    server.LockDeviceList(QStringLiteral("DM_KRO.MgmtCMD_DeleteManager"));
    // The device list is unlocked by a plain call, not by a scope, so an exception must be caught
    // here or the list would stay locked. The account is removed from the user list even after
    // such a failure.
    try {
        const int n = server.RegisteredCount();
        for (int i = 0; i < n; ++i) {
            TKRO_Device* d = server.GetKRO_Device(i);
            if (d == nullptr) {
                continue;
            }
            if (d->GetManager1() == account) {
                d->SetManager1(nullptr, -1);
            }
            if (d->GetManager2() == account) {
                d->SetManager2(nullptr, -1);
            }
        }
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.MgmtCMD_DeleteManager"), MessageOf(e));
    }
    server.UnLockDeviceList();
    FParts.Users->RemoveByKey(Key);
}

// Carries edits marked in the table over to the store. False only when the marked rows could not
// be queried, in which case the marks stay and the command can be given again. Without a store it
// returns true and leaves the marks alone.
bool TDM_HostData::MgmtCMD_IPMDataChanged() {
    if (FParts.Hosts == nullptr) {
        return true;
    }
    std::lock_guard guard(FAccountLock);
    TIP_Storage& hosts = *FParts.Hosts;
    TKroQuery q(*FParts.Database, QStringLiteral("read the edited hosts"));
    if (!q.Exec(QStringLiteral("SELECT * FROM IPM_DATA WHERE Changed > 0 ORDER BY Mgmt_ID"))) {
        Debug(QStringLiteral("Mgmt CMD - IPM Data Change(Memory) : ") + q.LastError());
        return false;
    }
    try {
        while (q.Next()) {
            const qint64 mgmtID = q.Value(QStringLiteral("Mgmt_ID")).toLongLong();
            if (mgmtID < 0 || mgmtID >= hosts.Capacity()) {
                continue;
            }
            const int slot = static_cast<int>(mgmtID);
            const int changed = q.Value(QStringLiteral("Changed")).toInt();
            if (changed == kChangedHostDeleted) {
                hosts.Delete(slot);
                continue;
            }
            if (std::find(std::begin(kChangedHostEdits), std::end(kChangedHostEdits), changed) ==
                std::end(kChangedHostEdits)) {
                continue;
            }
            const bool withName = changed == 1211 || changed == 1241;
            const std::uint8_t dhcp = q.Value(QStringLiteral("IsDHCP")).toInt() == 1 ? 1 : 0;
            const std::uint8_t registered = q.Value(QStringLiteral("Registerd")).toInt() == 1 ? 1 : 0;
            char name[20];
            CopyName(name, q.Value(QStringLiteral("HostName")).toString());
            StoreLock storeGuard(hosts);
            if (!hosts.InIndex(slot)) {
                continue; // the host has left the store since the console read it
            }
            THostRecord* r = hosts.GetRecord(slot);
            r->DeviceType = q.Value(QStringLiteral("DeviceType")).toInt();
            r->IsDHCP = dhcp;
            r->Registered = registered;
            if (withName) {
                std::memcpy(r->NetBIOSName, name, sizeof(name));
            }
            if (dhcp != 0) {
                // A DHCP host keeps its MAC as its address changes: every slot with the MAC shares the flags.
                const std::int64_t mac = r->Mac;
                // Goes through the slots up to the highest, whichever device they belong to: if
                // slots 4, 9 and 12 share the MAC and 4 was edited, 9 and 12 get the same flags,
                // and the name if the edit brings one. The device type stays with the edited slot,
                // and an edit that leaves DHCP off changes no other slot.
                for (int other = 0; other <= hosts.HighestIndex(); ++other) {
                    THostRecord* o = hosts.GetRecord(other);
                    if (other == slot || o == nullptr || !hosts.InIndex(other) || o->Mac != mac) {
                        continue;
                    }
                    o->IsDHCP = dhcp;
                    o->Registered = registered;
                    if (withName) {
                        std::memcpy(o->NetBIOSName, name, sizeof(name));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        Debug(QStringLiteral("Mgmt CMD - IPM MemoryData Change : ") + MessageOf(e));
    }
    // The result set over IPM_DATA is closed before the same table is updated, so that the open
    // read does not stand in the update's way.
    q.Close();
    TKroQuery clear(*FParts.Database, QStringLiteral("clear the host edit marks"));
    // A failure here is only logged. The marks then remain, and the next call applies the same
    // edits once more, with the values the rows hold at that time.
    if (!clear.Exec(QStringLiteral("UPDATE IPM_DATA SET Changed=0 WHERE Changed>0"))) {
        Debug(QStringLiteral("Mgmt CMD - IPM Data Change : ") + clear.LastError());
    }
    return true;
}

// ---- window notices -----------------------------------------------------------------------------------------

void TDM_HostData::PostAccountChanged(std::int32_t Kind, std::uint32_t Key) {
    // Window 0 stands for no receiver, and the notice is dropped. The window is read now and
    // travels with the notice, so a later change of the setting affects only later notices.
    const std::uint32_t window = FParts.Options != nullptr ? FParts.Options->GetSyslogReceiverWindow() : 0;
    if (window == 0) {
        return;
    }
    {
        std::lock_guard guard(FNoticeLock);
        // Once the destructor has set the flag it goes on to join, so no notice may be queued and
        // above all no thread started after that.
        if (FNoticeStop) {
            return;
        }
        FNotices.push_back({window, Kind, Key});
        // Tested and started under the lock, so that two callers with a first notice cannot both
        // start a thread.
        if (!FNoticeThread.joinable()) {
            FNoticeThread = std::thread([this] { RunNotices(); });
        }
    }
    FNoticeReady.notify_one();
}

// The receiver is another program: a slow or absent one delays only this thread, never the session that
// changed the account.
void TDM_HostData::RunNotices() {
    pthread_setname_np(pthread_self(), "AccountNotices");
    std::unique_lock lock(FNoticeLock);
    for (;;) {
        // The condition is tested before the wait as well, so a notice queued before the thread
        // got here is not missed.
        FNoticeReady.wait(lock, [this] { return FNoticeStop || !FNotices.empty(); });
        if (FNoticeStop) {
            return;
        }
        // Copied and taken off the queue before the lock is released: callers may add notices
        // during the send, and a reference into the queue would not be theirs to leave alone.
        const TNotice n = FNotices.front();
        FNotices.pop_front();
        lock.unlock();
        // Sent without the lock, so PostAccountChanged does not wait for the receiver. A notice
        // that is not taken is logged and not sent again. The time-out also matters to the
        // destructor, whose join waits for a send in progress.
        if (!SendWindowMessage(n.Window, kAccountChangedMessage, n.Kind, n.Key, FParts.WindowTimeoutMs)) {
            Debug(QStringLiteral("Window message %1 (%2, %3) not taken by window %4")
                      .arg(kAccountChangedMessage)
                      .arg(n.Kind)
                      .arg(n.Key)
                      .arg(n.Window));
        }
        lock.lock();
    }
}

} // namespace kro
