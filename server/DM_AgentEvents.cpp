/*
 * Drains the messages that agents left in the event spoolers and turns them into device state,
 * alerts, detections, traffic and database rows. EventProcess runs under the event lock and passes
 * each item to HandleEvent, which picks a handler by event code. Most database writes are gathered
 * in a batch, and some rows are first collected in FRows so that one statement can store many.
 * When the database is out of reach for a time, messages stay in the spooler, and writes already
 * made wait in FUnstored and FRows for the next drain. Those older writes have to go in before any
 * new event is handled.
 */
#include "server/DM_AgentEvents.h"

#include "server/DM_Alerts.h"
#include "server/DM_Detections.h"
#include "server/DM_HostData.h"
#include "server/DM_Main.h"
#include "server/DM_Traffic.h"
#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_EventSpooler2.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_MD5.h"
#include "common/CU_Net.h"
#include "common/U_AgentPacket.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_PeerConst.h"
#include "common/db/KroQuery.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kro {

namespace {

const std::uint8_t* Bytes(QByteArrayView M) {
    return reinterpret_cast<const std::uint8_t*>(M.data());
}

// Refuses a message shorter than its kind's layout, so no field is read beyond it.
void Need(QByteArrayView M, int Size, const char* Handler) {
    // Handlers call this before they read fields, since the readers below do not check the length
    // themselves. The exception ends the handling of this one message.
    if (M.size() < Size) {
        throw std::invalid_argument(std::string(Handler) + ": message of " + std::to_string(M.size()) + " bytes, " +
                                    std::to_string(Size) + " expected");
    }
}

// This and the two readers after it take little-endian values at any offset, aligned or not. The
// addresses in agent messages are big-endian and are read elsewhere.
std::uint32_t U32(QByteArrayView M, int Offset) {
    return qFromLittleEndian<std::uint32_t>(Bytes(M) + Offset);
}
std::int32_t I32(QByteArrayView M, int Offset) {
    return qFromLittleEndian<std::int32_t>(Bytes(M) + Offset);
}
std::uint64_t U64(QByteArrayView M, int Offset) {
    return qFromLittleEndian<std::uint64_t>(Bytes(M) + Offset);
}

QString Field(QByteArrayView M, int Offset, int Size) {
    return ReadCp949Field(M.data() + Offset, static_cast<std::size_t>(Size));
}

std::array<std::uint8_t, 8> VersionBytes(const TVersionRec& Version) {
    std::array<std::uint8_t, 8> bytes{};
    // Copies the record byte for byte, so TVersionRec must fit in eight bytes. VersionOf relies on
    // the same layout to undo it.
    std::memcpy(bytes.data(), &Version, sizeof(Version));
    return bytes;
}
TVersionRec VersionOf(const std::array<std::uint8_t, 8>& Bytes) {
    TVersionRec v{};
    std::memcpy(&v, Bytes.data(), sizeof(v));
    return v;
}

int DayKey(const QDate& Day) {
    // The digits read as yyyyMMdd: 15 March 2026 becomes 20260315, so keys compare in date order.
    return Day.year() * 10000 + Day.month() * 100 + Day.day();
}

// The lines of a configuration text, each ended by CR LF, as the StartupCFG blob holds them.
QByteArray CrLfLines(const QByteArray& Text) {
    QByteArray out;
    out.reserve(Text.size() + Text.size() / 16);
    QList<QByteArray> lines = Text.split('\n');
    // A text that ends in a line feed leaves an empty last piece, which would become an extra
    // blank line. So "a\nb\r\n" gives "a\r\nb\r\n", as does "a\nb"; blank lines inside the text
    // are kept.
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

// Holds the server's device-list lock for a scope.
class DeviceListLock {
public:
    // The destructor releases the lock, so handlers may return early or throw while they hold it.
    // The server must outlive the object.
    DeviceListLock(TKRO_Server& Server, const QString& Owner) : FServer(Server) { FServer.LockDeviceList(Owner); }
    ~DeviceListLock() { FServer.UnLockDeviceList(); }
    DeviceListLock(const DeviceListLock&) = delete;
    DeviceListLock& operator=(const DeviceListLock&) = delete;

private:
    TKRO_Server& FServer;
};

// Holds a spool's Lock/Unlock pair for a scope.
template <typename Spool> class SpoolLock {
public:
    // Works for any spool with Lock and Unlock. Pointers found in a spool are used inside the
    // scope of this object, while the spool is still locked.
    explicit SpoolLock(Spool& S) : FSpool(S) { FSpool.Lock(); }
    ~SpoolLock() { FSpool.Unlock(); }
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;

private:
    Spool& FSpool;
};

} // namespace

// The result is a code: 0 when the header cannot be read or the frame is too short to check, 1 for
// a frame of five bytes, 3 when the stated length or the suffix is wrong. Otherwise the overload
// that is given the total decides.
std::uint32_t AgentChecksum(QByteArrayView Frame) {
    TAgentHeaderInfo header{};
    if (!ReadAgentHeader(Frame, header)) {
        return 0;
    }
    const int total = header.TotalLength;
    if (total == 5) {
        return 1;
    }
    // The length is compared with the bytes at hand before the suffix is read, so a header that
    // claims more than arrived cannot cause a read past the frame.
    if (total > Frame.size() || total < AgentSuffixSize ||
        qFromLittleEndian<std::uint32_t>(Bytes(Frame) + total - AgentSuffixSize) != AgentSuffix) {
        return 3;
    }
    if (total < AgentMinFrameSize + 1) {
        return 0;
    }
    return AgentChecksum(Frame, total);
}

// Connects the storing callbacks to the two modules. They are captured by reference, so both must
// outlive the parts. Call this before the parts go to the TDM_AgentEvents constructor, which takes
// its own copy.
void BindAgentEventStorage(TAgentEventParts& Parts, TDM_Traffic& Traffic, TDM_HostData& HostData) {
    Parts.SaveTraffic24 = [&Traffic](const TEventSpoolerItem& Slot, QByteArrayView Message) {
        return Traffic.Do_Save_Traffic24Data(Slot, Message);
    };
    Parts.SaveTraffic48 = [&Traffic](const TEventSpoolerItem& Slot, QByteArrayView Message) {
        return Traffic.Do_Save_Traffic48Data(Slot, Message);
    };
    Parts.SaveIPMgmtData = [&HostData](TKRO_Device& Device, QByteArrayView Message) {
        HostData.Save_IPMgmtData(Device, Message);
    };
    Parts.StoreWaitingHosts = [&HostData] { HostData.StoreWaitingHosts(); };
    Parts.StoreUserLog = [&HostData] { HostData.StoreUserLog(); };
}

TDM_AgentEvents::TDM_AgentEvents(TAgentEventParts Parts) : FParts(std::move(Parts)) {}

QDateTime TDM_AgentEvents::Now() const {
    return FParts.Clock ? FParts.Clock() : QDateTime::currentDateTime();
}

void TDM_AgentEvents::Error(const QString& Text, const QString& Detail) const {
    // The first available route wins: the callback, then the options' error log, then the
    // exception log. An error is therefore logged even when neither of the first two is set.
    if (FParts.Error) {
        FParts.Error(Text, Detail);
    } else if (FParts.Options != nullptr) {
        FParts.Options->WriteError(Text, Detail);
    } else {
        WriteExceptionLog(LogError, Text, Detail);
    }
}

void TDM_AgentEvents::Debug(const QString& Text) const {
    // Unlike Error this has no last resort: without a callback, and with debugging off or no
    // options, the text is dropped.
    if (FParts.Debug) {
        FParts.Debug(Text);
    } else if (FParts.Options != nullptr && FParts.Options->GetDebug()) {
        FParts.Options->WriteDebugState(Text);
    }
}

bool TDM_AgentEvents::Finishing() const {
    return FParts.Options != nullptr && FParts.Options->IsAppFinish();
}

// Finds the device that owns a data record. The hint is trusted only if that device still holds
// this very record, compared by address; otherwise all slots from identifier 1001 upwards are
// searched. Null means that no device owns the record, and callers must be ready for that.
TKRO_Device* TDM_AgentEvents::DeviceOfData(const TDeviceDataRec* Data, std::int32_t Hint) const {
    if (Data == nullptr || FParts.Server == nullptr) {
        return nullptr;
    }
    if (TKRO_Device* device = FParts.Server->ID_Of(Hint); device != nullptr && device->GetDeviceData() == Data) {
        return device;
    }
    // Slot n's data record is the n-th of the block; the identifier finds the slot's device.
    for (std::int64_t id = 1001; id < 1001 + FParts.Server->MaxDeviceCount(); ++id) {
        if (FParts.Server->GetDeviceDataPtr(id) == Data) {
            return FParts.Server->ID_Of(id);
        }
    }
    return nullptr;
}

// With a main module its event lock is taken, so that this object and the other users of that lock
// exclude each other. Without one the object's own lock serves. LeaveEventLock makes the same
// choice, so FParts.Main must not change between the two calls.
void TDM_AgentEvents::EnterEventLock() {
    if (FParts.Main != nullptr) {
        FParts.Main->EnterEventLock();
    } else {
        FOwnEventLock.lock();
    }
}

void TDM_AgentEvents::LeaveEventLock() {
    if (FParts.Main != nullptr) {
        FParts.Main->LeaveEventLock();
    } else {
        FOwnEventLock.unlock();
    }
}

TAgentEventWrites TDM_AgentEvents::TakeUnstored() {
    EnterEventLock();
    // The writes, their message count and the gathered rows leave in one step under the lock and
    // are empty afterwards, so no drain can store a part of them a second time.
    TAgentEventWrites kept{std::exchange(FUnstored, {}), std::exchange(FUnstoredMessages, 0), std::exchange(FRows, {})};
    LeaveEventLock();
    return kept;
}

void TDM_AgentEvents::RestoreUnstored(TAgentEventWrites Kept) {
    EnterEventLock();
    // Kept writes are older than those gathered since, so they go in front; behind them they could
    // overwrite newer values when run again.
    FUnstored.insert(FUnstored.begin(), std::make_move_iterator(Kept.Writes.begin()),
                     std::make_move_iterator(Kept.Writes.end()));
    FUnstoredMessages += Kept.Messages;
    const auto append = [](auto& Into, const auto& From) {
        for (const auto& [id, value] : From.Rows()) {
            Into.Add(id, value);
        }
    };
    // The kept rows come first here too and the present ones are added after them. For a device
    // found in both, the newer value is then the last one, which is the one the group statements
    // store.
    TDeviceRowSet rows = std::move(Kept.Rows);
    append(rows.LocalIP, FRows.LocalIP);
    append(rows.Versions, FRows.Versions);
    append(rows.Logs, FRows.Logs);
    FRows = std::move(rows);
    LeaveEventLock();
}

std::set<std::pair<std::int32_t, std::int32_t>> TDM_AgentEvents::UnstoredStarts() {
    EnterEventLock();
    // Returns a copy, so the caller can walk through it after the lock is released while a drain
    // changes the original.
    std::set<std::pair<std::int32_t, std::int32_t>> starts = FUnstoredStarts;
    LeaveEventLock();
    return starts;
}

// ---- drains ---------------------------------------------------------------------------------------------------

void TDM_AgentEvents::EventProcess(TServerEventSpooler& Spooler, int Count) {
    // The operators' log waits for the database beside the events, and goes in on the same turn.
    if (FParts.StoreUserLog) {
        FParts.StoreUserLog();
    }
    if (FParts.Main != nullptr) {
        FParts.Main->EnterEventLock();
    } else {
        FOwnEventLock.lock();
    }
    const QString where = QStringLiteral("TDM_KRO.EventProcess");
    // One commit for the batch instead of one per statement. The writes of a message that fails are undone
    // alone and the rest of the batch is kept (on PostgreSQL a failed statement voids the whole transaction).
    // A failure that may pass (busy, lock or statement time-out, lost connection) stores nothing more: the
    // message that met it and those after it stay in the spooler for the next drain, in order, and the writes of
    // the messages before it that the rollback undid are kept here and stored first then.
    // The spooler counts the messages stored: a message in a batch once the batch is committed, one stored on
    // its own once it met no passing failure, kept writes once they went through. A refused message is not.
    TStoredCount count;
    // Index of the first item that must stay in the spooler; -1 means that none has to. Any other
    // value also makes the loop below stop.
    int keepFrom = -1;
    if (!StoreUnstored(where, count)) {
        // While older writes still cannot go in, no new event may overtake them: the whole drain
        // is left in the spooler.
        keepFrom = 0;
    }
    std::optional<TKroBatch> batch;
    int index = -1;
    // Handlers may swallow a database error, so its effect is seen by comparing this count before
    // and after a call: a higher number means that a failure which may pass was met.
    const auto passing = [this] { return FParts.Database != nullptr ? FParts.Database->PassingFailures() : 0; };
    const auto storeRows = [&] {
        if (StoreRows(batch, count)) {
            return true;
        }
        // The rows stay gathered, and the current message, not handled yet, becomes the first to
        // wait.
        keepFrom = index;
        return false;
    };
    const auto commit = [&] {
        // Gathered rows go into the batch before it is committed, so that the events stored after
        // it find them written.
        if (storeRows() && CommitBatch(batch, where, count)) {
            return true;
        }
        keepFrom = index;
        return false;
    };
    try {
        ForEachSpooledItem(
            Spooler, Count, where,
            [&](const TEventSpoolerItem& Slot) {
                // Raised before anything else, so that it equals the item's position also when the
                // handler throws or returns early.
                ++index;
                FRegistrationHandled = false;
                const auto alone = [&] {
                    // Handles a message without a batch. If the handler met a passing failure, the
                    // message is neither counted nor given up: it becomes the first to wait.
                    const quint64 before = passing();
                    HandleEvent(Slot);
                    if (passing() != before) {
                        keepFrom = index;
                        return;
                    }
                    CountRegistration();
                    ++count.Stored;
                };
                if (StoredOnItsOwn(Slot.EventCode)) {
                    // Ends the open batch first. That keeps the order of the writes, and no
                    // transaction is open while the handler waits for the locks of the detection
                    // list or the host store. If the batch cannot be committed for now, this
                    // message is not touched.
                    if (commit()) {
                        alone();
                    }
                    return;
                }
                if (!batch && FParts.Database != nullptr) {
                    // Opened by the first message that needs it, and again after a commit in
                    // mid-drain, so a drain without such messages opens no transaction.
                    batch.emplace(*FParts.Database);
                }
                if (!batch || !batch->Active()) {
                    // Without a database, or when the transaction could not be opened, the message
                    // is handled with statements of its own.
                    alone();
                    return;
                }
                // A registration may write the row that gathered values are for, and a message may close the
                // alerts its device opened earlier in the batch: they go first.
                if ((IsRegistration(Slot.EventCode) || FRows.Logs.HoldsAlertsOf(Slot.DeviceID)) && !storeRows()) {
                    return;
                }
                QString why;
                // Remembered to see whether the message left something in FRows. Such a message is
                // counted when its rows are stored, not here.
                const int gathered = FRows.Size();
                TGatheredRows logs;
                if (!batch->Run(
                        [&] {
                            // Gathering needs the main module, because StoreRows writes through
                            // it. The rollback object resets the flag even when the handler
                            // throws, so that handlers outside a batch write directly.
                            const QScopedValueRollback gather(FGatherRows, FParts.Main != nullptr);
                            const TRowGathering gatherLogs(FGatherRows ? &logs : nullptr);
                            HandleEvent(Slot);
                        },
                        &why)) {
                    if (batch->Passing()) {
                        // Takes over the writes of the earlier messages, which the rollback undid,
                        // together with their number. The present message left nothing behind and
                        // is handled again from the start.
                        Keep(*batch, count.Batched);
                        count.Batched = 0;
                        keepFrom = index;
                        return;
                    }
                    CountRegistration(); // handled, though its writes were refused: it is not handled again
                    throw std::runtime_error("the message's writes were undone: " + why.toStdString());
                }
                CountRegistration();
                if (!logs.Empty()) {
                    // Added only after the batch accepted the message, so alerts and traffic hours
                    // of a message that was undone do not reach the group.
                    FRows.Logs.Add(Slot.DeviceID, std::move(logs));
                }
                if (FRows.Size() == gathered) {
                    // Only messages that added no rows count here. StoreRowGroup adds the size of
                    // each group it stores, so counting the others as well would count them twice.
                    ++count.Batched;
                }
            },
            [this, &keepFrom] { return keepFrom >= 0 || Finishing(); });
    } catch (...) {
        Error(where, QStringLiteral("Other_Error"));
    }
    // Stores what the loop left open. With keepFrom set to Count no message stays in the spooler,
    // but the branch below still reports the wait, for example as 0 events and 12 writes.
    if (keepFrom < 0 && !(StoreRows(batch, count) && CommitBatch(batch, where, count))) {
        keepFrom = Count; // the messages are handled; only their writes wait
    }
    // A batch can still be open when a passing failure stopped the loop; it ends here, before the
    // spooler is told what to keep.
    batch.reset();
    Spooler.CountStored(count.Stored);
    if (keepFrom >= 0) {
        Spooler.KeepFrom(keepFrom);
        // Once per wait: a drain a second would fill the log while the database is away.
        if (!std::exchange(FWaiting, true)) {
            const QString why = FParts.Database != nullptr ? FParts.Database->LastPassingFailure() : QString();
            const QString reason = FParts.Database != nullptr ? FParts.Database->LastPassingReason() : QString();
            Error(where, QStringLiteral("%1%2; %3 events and %4 writes wait for the next drain")
                             .arg(reason.isEmpty() ? QStringLiteral("the database is out of reach") : reason,
                                  why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why))
                             .arg(Count - keepFrom)
                             .arg(FUnstored.size() + static_cast<std::size_t>(FRows.Size())));
        }
    } else if (std::exchange(FWaiting, false)) {
        // Written once, by the first drain that has nothing left to wait for, and so closes the
        // message logged when the wait began.
        Error(where, QStringLiteral("the database is back: the events that waited are stored (%1 in this drain)")
                         .arg(count.Stored));
    }
    if (FParts.Main != nullptr) {
        FParts.Main->LeaveEventLock();
    } else {
        FOwnEventLock.unlock();
    }
}

bool TDM_AgentEvents::IsRegistration(int Code) {
    // The four codes that Registration handles. They touch the device's own row, so gathered rows
    // are stored before them.
    return Code == kEventNewDevice || Code == kEventIPChange || Code == kEventRecoverDevice || Code == kEventDeviceIP;
}

// Tells which codes are handled outside a batch. A new handler that locks the filter spool or
// writes to the host store needs its code in this list.
bool TDM_AgentEvents::StoredOnItsOwn(int Code) {
    // The detection list and the host store are held by other threads while they write (the detection saver,
    // the link-off pass); a batch that holds written rows or the SQLite write lock must not wait for them.
    static constexpr std::array<int, 12> kOwnLockCodes{11, 12, 15, 17, 18, 21, 22, 23, 24, 31, 109, 110};
    return std::find(kOwnLockCodes.begin(), kOwnLockCodes.end(), Code) != kOwnLockCodes.end();
}

// Ends the batch and says whether the drain may go on. False means a failure that may pass, with
// the writes kept for later. A batch refused for good is logged and lost but returns true, since
// trying again would not help. The count of batched messages is 0 afterwards in each case.
bool TDM_AgentEvents::CommitBatch(std::optional<TKroBatch>& Batch, const QString& Where, TStoredCount& Count) {
    bool passing = false;
    if (Batch && Batch->Active() && !Batch->Commit()) {
        passing = Batch->Passing();
        if (passing) {
            Keep(*Batch, Count.Batched);
        } else {
            Error(Where, QStringLiteral("a batch of events was not stored: ") + Batch->LastError());
        }
    } else {
        // Also reached without a batch: messages that needed no commit count as stored.
        Count.Stored += Count.Batched;
    }
    Count.Batched = 0;
    Batch.reset();
    return !passing;
}

// Appends the writes of a batch that was undone to those already waiting, so they run again in the
// order in which they were made. The messages are counted apart, because one message may make
// several writes or none.
void TDM_AgentEvents::Keep(TKroBatch& Batch, int Messages) {
    TStatementJournal writes = Batch.TakeUnstored();
    FUnstored.insert(FUnstored.end(), std::make_move_iterator(writes.begin()), std::make_move_iterator(writes.end()));
    FUnstoredMessages += Messages;
}

// Runs the kept writes again before a drain takes new events. It returns false only when the
// database is still out of reach, and the writes then stay. Writes refused for another reason are
// logged and dropped, as they would block all later events.
bool TDM_AgentEvents::StoreUnstored(const QString& Where, TStoredCount& Count) {
    if (FUnstored.empty() || FParts.Database == nullptr) {
        // Messages may wait without any write, if their handlers wrote nothing inside the batch
        // that failed; they count as stored now.
        Count.Stored += std::exchange(FUnstoredMessages, 0);
        return true;
    }
    QString why;
    bool passing = false;
    if (TKroBatch::RunAgain(*FParts.Database, FUnstored, &why, &passing)) {
        FUnstored.clear();
        Count.Stored += std::exchange(FUnstoredMessages, 0);
        return true;
    }
    if (passing) {
        return false;
    }
    Error(
        Where,
        QStringLiteral("%1 writes of earlier events were refused and are dropped: %2").arg(FUnstored.size()).arg(why));
    FUnstored.clear();
    FUnstoredMessages = 0;
    return true;
}

// Moves the gathered rows into the batch, group by group. False means that something has to wait,
// and the rows not yet written remain in FRows.
bool TDM_AgentEvents::StoreRows(std::optional<TKroBatch>& Batch, TStoredCount& Count) {
    if (FRows.Empty() || FParts.Main == nullptr) {
        return true;
    }
    if (!Batch && FParts.Database != nullptr) {
        // Rows can be left from an earlier drain, so there may be something to store although no
        // message has opened a batch yet.
        Batch.emplace(*FParts.Database);
    }
    if (!Batch || !Batch->Active()) {
        return false;
    }
    TDM_KRO& main = *FParts.Main;
    TKroDatabase& db = *FParts.Database;
    // Addresses go first, then versions, then alerts and traffic hours. The && stops at the first
    // group that must wait, and the groups after it stay untouched. Addresses and versions need
    // just the last value of each device, the logs all of theirs.
    return StoreRowGroup(
               *Batch, FRows.LocalIP, Count, [&](const auto& Group) { return main.SaveLocalIPs(Group.Last()); },
               [&](std::int64_t ID, const QString& Text) { main.SaveLocalIP(ID, Text); }) &&
           StoreRowGroup(
               *Batch, FRows.Versions, Count, [&](const auto& Group) { return main.SaveDeviceVersions(Group.Last()); },
               [&](std::int64_t ID, const TDeviceVersionRow& Row) { main.SaveDeviceVersion(ID, Row); }) &&
           StoreRowGroup(
               *Batch, FRows.Logs, Count,
               [&](const auto& Group) { return WriteGatheredRows(db, Group.All(), nullptr); },
               [&](std::int64_t ID, const TGatheredRows& Rows) {
                   QString why;
                   if (!WriteGatheredRows(db, Rows, &why)) {
                       Error(QStringLiteral("TDM_KRO.EventProcess"),
                             QStringLiteral("%1 new alerts and %2 traffic hours of device %3 were not stored: %4")
                                 .arg(Rows.Alerts.size())
                                 .arg(Rows.TrafficHours.size())
                                 .arg(ID)
                                 .arg(why));
                   }
               });
}

// Stores one group, at first with a single statement for all rows and, if that is refused, row by
// row. A return of false means that the database is out of reach for now: the rows already written
// go to the kept writes and the others stay in the group.
template <class TGroup, class TWhole, class TOne>
bool TDM_AgentEvents::StoreRowGroup(TKroBatch& Batch, TGroup& Group, TStoredCount& Count, TWhole Whole, TOne One) {
    if (Group.Empty()) {
        return true;
    }
    // The batch was undone as a whole, so the writes of earlier messages must be kept as well, and
    // their number leaves the batch count.
    const auto giveUp = [&] {
        Keep(Batch, Count.Batched);
        Count.Batched = 0;
        return false;
    };
    bool whole = false;
    // Both must hold: the statements went through and the writer reported success. A writer that
    // returns false without a database failure leads to the single rows below.
    if (Batch.Run([&] { whole = Whole(Group); }) && whole) {
        Count.Batched += Group.Size();
        Group.Clear();
        return true;
    }
    if (Batch.Passing()) {
        return giveUp();
    }
    // Refused: every message's row on its own, so that only a refused one is lost (and logged by its writer).
    int done = 0;
    for (const auto& row : Group.Rows()) {
        if (Batch.Run([&] { One(row.first, row.second); })) {
            ++Count.Batched;
        } else if (Batch.Passing()) {
            // Rows already dealt with leave the group, or they would be stored twice. With three
            // rows, of which the first is written, the second refused and the third meets a lost
            // connection, done is 2: the first waits in the kept writes and the third stays here.
            Group.DropFirst(done);
            return giveUp();
        }
        ++done;
    }
    // Refused rows go too. They have had their own try, and keeping them would repeat the failure
    // in each drain.
    Group.Clear();
    return true;
}

// Drains the spooler of host data. It takes no event lock and opens no batch. Hosts still waiting
// are stored first, and each message then goes to the SaveIPMgmtData callback. Items whose device
// identifier is unknown are consumed without effect.
void TDM_AgentEvents::IPMEventProcess(TServerEventSpooler& Spooler, int Count) {
    if (FParts.StoreWaitingHosts && !Finishing()) {
        FParts.StoreWaitingHosts();
    }
    ForEachSpooledItem(
        Spooler, Count, QStringLiteral("IPMEventProcess"),
        [this](const TEventSpoolerItem& Slot) {
            TKRO_Device* device = FParts.Server != nullptr ? FParts.Server->ID_Of(Slot.DeviceID) : nullptr;
            if (device != nullptr && FParts.SaveIPMgmtData) {
                FParts.SaveIPMgmtData(*device, Slot.Data());
            }
        },
        [this] { return Finishing(); });
}

// Sends one message to its handler by event code. Nothing is returned: bad input shows as an
// exception, and a database out of reach as a higher count of passing failures, which EventProcess
// checks.
void TDM_AgentEvents::HandleEvent(const TEventSpoolerItem& Slot) {
    const int code = Slot.EventCode;
    const QByteArrayView m = Slot.Data();
    // Comes before the device check, because the answer also belongs to a waiting configuration
    // item, which is looked up by hardware address. The handler checks for the device itself.
    if (code == kEventAutoCFG) {
        Do_CMD_AutoCFG_1572(Slot, m);
        return;
    }
    if (code != kEventNewDevice) {
        TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
        // Messages of devices that are gone or inactive are dropped here without a log line. Many
        // handlers below use the result of DeviceOfData without a test of their own and rely on
        // this check.
        if (device == nullptr || !device->GetActive()) {
            return;
        }
    }
    switch (code) {
    case kEventNewDevice:
    case kEventIPChange:
    case kEventRecoverDevice:
    case kEventDeviceIP:
        Registration(Slot);
        break;
    case kEventAgentState:
        // These two values start at byte 0. In the agent messages handled below, byte 0 holds the
        // kind and the fields start at byte 1.
        Need(m, 2, "Save_DeviceState");
        if (FParts.Alerts != nullptr) {
            FParts.Alerts->Save_DeviceState(Slot.Device, Bytes(m)[0], Bytes(m)[1]);
        }
        break;
    case 3:
    case 53:
        Do_CMD_LinkPort_No03(Slot, m);
        break;
    case 5:
        Do_CMD_SysInfo_No05(Slot, m);
        break;
    case 6:
        Do_CMD_SysInfoEx_No06(Slot, m);
        break;
    case 7:
        Do_CMD_LocalIP_No07(Slot, m);
        break;
    case 8:
        Do_CMD_SysInfoExPoE_No08(Slot, m);
        break;
    case 9:
        Do_CMD_PowerStatus_No09(Slot, m);
        break;
    case 11:
    case 15:
    case 17:
    case 18:
        Do_CMD_MDSEnter(Slot, m);
        break;
    case 12:
        Do_CMD_MDSLeave_No12(Slot, m);
        break;
    case 16:
        Do_CMD_StatusText_No16(Slot, m);
        break;
    case 21:
    case 22:
    case 23:
    case 24:
        Do_CMD_DetectLog(Slot, m);
        break;
    case 31:
        Do_CMD_MinSum_No31(Slot, m);
        break;
    case 51:
        Do_CMD_Traffic(Slot, m, false);
        break;
    case 52:
        Do_CMD_Traffic(Slot, m, true);
        break;
    case 54:
        Do_CMD_CPULoad_No54(Slot, m);
        break;
    case 55:
        Do_CMD_Memory_No55(Slot, m);
        break;
    case 61:
        Do_CMD_AuxStates_No61(Slot, m);
        break;
    case 62:
        Do_CMD_SysInfoExPoE48_No62(Slot, m);
        break;
    case 64:
        Do_CMD_DeviceVersion_No64(Slot, m);
        break;
    case 65:
        Do_CMD_Value_No65(Slot, m);
        break;
    case 66:
        Do_CMD_StartupCFG_No66(Slot, m);
        break;
    case 68:
        Do_CMD_OutTemp_No68(Slot, m);
        break;
    case 70:
        Do_CMD_FanStatusEx_No70(Slot, m);
        break;
    case 96:
        Do_CMD_AgentStatus_No96(Slot, m);
        break;
    case 109:
    case 110:
        Do_Save_IPMgmtNetBiosName(Slot, m);
        break;
    default: // kind 56 (device time), code -101 (active flag) and unknown codes are consumed without effect
        break;
    }
}

void TDM_AgentEvents::Registration(const TEventSpoolerItem& Slot) {
    if (FParts.Main == nullptr || Slot.Device == nullptr) {
        return;
    }
    switch (Slot.EventCode) {
    case kEventNewDevice:
        FParts.Main->SaveNewDevice(Slot.Device, QString());
        break;
    case kEventIPChange:
        FParts.Main->SaveIPChange(Slot.Device);
        break;
    case kEventRecoverDevice:
        FParts.Main->RecoverDeletedDevice(Slot.Device);
        break;
    default:
        FParts.Main->SaveDeviceIP(Slot.Device);
        break;
    }
    // Reached only when the call above returned without an exception. The connection itself is
    // counted later, by CountRegistration, once it is settled that the message will not be handled
    // again.
    FRegistrationHandled = true;
}

void TDM_AgentEvents::CountRegistration() {
    // Raises the server's count at most once per message, as the flag is cleared on the way out.
    // Calling it inside the handler would count a registration again each time it had to wait for
    // the database.
    if (FRegistrationHandled && FParts.Server != nullptr) {
        FParts.Server->IncConectedCount();
    }
    FRegistrationHandled = false;
}

// ---- state-record kinds -----------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_CMD_LinkPort_No03(const TEventSpoolerItem& Slot, QByteArrayView M) {
    // One byte of kind and eight of mask, one bit for each of up to 64 ports.
    Need(M, 9, "Do_CMD_LinkPort_No03");
    const std::uint64_t mask = U64(M, 1);
    DeviceOfData(Slot.Device, Slot.DeviceID)->UpdateState([&](TDeviceStateRec& S) { S.PortLinkMask = mask; });
}

void TDM_AgentEvents::Do_CMD_CPULoad_No54(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 2, "Do_CMD_CPULoad_No54");
    DeviceOfData(Slot.Device, Slot.DeviceID)->UpdateState([&](TDeviceStateRec& S) { S.CPUUsage = Bytes(M)[1]; });
}

void TDM_AgentEvents::Do_CMD_Memory_No55(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 9, "Do_CMD_Memory_No55");
    const std::uint32_t total = U32(M, 1);
    const std::uint32_t used = U32(M, 5);
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const TDeviceStateRec s = device->CopyState();
    // Compares with a copy first, so that a report with the same figures does not touch the state
    // record.
    if (s.MemTotal != total || s.MemUsed != used) {
        device->UpdateState([&](TDeviceStateRec& S) {
            S.MemTotal = total;
            S.MemUsed = used;
        });
    }
}

void TDM_AgentEvents::Do_CMD_Value_No65(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 5, "Do_CMD_Value_No65");
    const std::int32_t value = I32(M, 1);
    DeviceOfData(Slot.Device, Slot.DeviceID)->UpdateState([&](TDeviceStateRec& S) { S.AgentValue65 = value; });
}

void TDM_AgentEvents::Do_CMD_OutTemp_No68(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 5, "Do_CMD_OutTemp_No68");
    const std::int32_t value = I32(M, 1);
    DeviceOfData(Slot.Device, Slot.DeviceID)->UpdateState([&](TDeviceStateRec& S) { S.TempOutside = value; });
}

void TDM_AgentEvents::Do_CMD_AgentStatus_No96(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 3, "Do_CMD_AgentStatus_No96");
    DeviceOfData(Slot.Device, Slot.DeviceID)->UpdateState([&](TDeviceStateRec& S) {
        // The agent's bytes are reduced to 0 or 1, so a value such as 255 is kept as 1.
        S.StatusByte1 = Bytes(M)[1] != 0 ? 1 : 0;
        S.StatusByte2 = Bytes(M)[2] != 0 ? 1 : 0;
    });
}

void TDM_AgentEvents::Do_CMD_StatusText_No16(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 43, "Do_CMD_StatusText_No16");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const TDeviceStateRec s = device->CopyState();
    // Copies as many bytes as Reserved75 holds. The 43 bytes asked for above are the kind and 42
    // of text, so the field must not grow beyond 42 without a change to that check.
    if (std::memcmp(s.Reserved75, Bytes(M) + 1, sizeof(s.Reserved75)) != 0) {
        device->UpdateState([&](TDeviceStateRec& S) { std::memcpy(S.Reserved75, Bytes(M) + 1, sizeof(S.Reserved75)); });
    }
}

void TDM_AgentEvents::Do_CMD_AuxStates_No61(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 1 + TKRO_Device::kAuxStates, "Do_CMD_AuxStates_No61");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    std::array<std::uint8_t, TKRO_Device::kAuxStates> states{};
    std::memcpy(states.data(), Bytes(M) + 1, states.size());
    if (states != device->GetAuxStates()) {
        device->SetAuxStates(states);
    }
}

// ---- hardware status ------------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_CMD_SysInfo_No05(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 5, "Do_CMD_SysInfo_No05");
    SysInfo(Slot, M, 5);
}

void TDM_AgentEvents::Do_CMD_SysInfoEx_No06(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 10, "Do_CMD_SysInfoEx_No06");
    SysInfo(Slot, M, 6);
}

// Common part of kinds 5 and 6. They share bytes 1 to 3; the temperature is byte 4 in kind 5 and
// byte 9 in kind 6, which also carries a 32-bit value at byte 5.
void TDM_AgentEvents::SysInfo(const TEventSpoolerItem& Slot, QByteArrayView M, int Kind) {
    TKRO_Device* device = FParts.Server->ID_Of(Slot.DeviceID);
    if (device == nullptr) {
        return;
    }
    const std::uint8_t* b = Bytes(M);
    // The temperature is signed: a byte of 0xF6 means -10, not 246.
    const auto temp = static_cast<std::int8_t>(b[Kind == 5 ? 4 : 9]);
    DeviceListLock lock(*FParts.Server,
                        Kind == 5 ? QStringLiteral("Do_CMD_SysInfo_No05") : QStringLiteral("Do_CMD_SysInfoEx_No06"));
    // The device-list lock is already held here and stays held to the end, so the comparison and
    // the update below form one step.
    if (device->GetFanState(1) == b[1] && device->GetAuxState(1) == b[2] && device->GetAuxState(2) == b[3] &&
        device->GetTempCurrent() == temp) {
        return;
    }
    QByteArray wide(10, '\0');
    // The alert store takes the ten-byte form, so a kind 5 message is widened: bytes 1 to 3 keep
    // their places, the temperature moves from byte 4 to byte 9 and bytes 4 to 8 stay zero.
    if (Kind == 5) {
        wide[0] = 5;
        std::memcpy(wide.data() + 1, b + 1, 3);
        wide[9] = static_cast<char>(temp);
    } else {
        wide = M.first(10).toByteArray();
    }
    if (FParts.Alerts != nullptr) {
        // Called before the device is updated, so the device still holds the former values while
        // the alerts are worked out.
        FParts.Alerts->Save_HWStatus(Slot.Device, wide);
    }
    device->SetHWMax(Kind);
    device->SetTempCurrent(temp);
    device->SetFanState(1, b[1]);
    device->SetAuxState(1, b[2]);
    device->SetAuxState(2, b[3]);
    if (Kind == 5) {
        // Kind 5 has no such values, and -1 marks both as unknown.
        device->SetSystemValues(-1, -1);
    } else {
        device->SetSystemValues(I32(M, 5), 0);
    }
}

namespace {
// A PoE status whose upper limit is 0 carries the server's own limits.
QByteArray WithTempLimits(QByteArrayView M, TApp_Options* Options) {
    // Works on a copy, as the message itself is only a view. Both limits are replaced together,
    // even if the lower one was set; without options they are 0 and 60. The message must have at
    // least 16 bytes, which both callers check first.
    QByteArray msg = M.toByteArray();
    if (static_cast<std::uint8_t>(msg[15]) == 0) {
        msg[14] = static_cast<char>(Options != nullptr ? Options->GetTempMin() : 0);
        msg[15] = static_cast<char>(Options != nullptr ? Options->GetTempMax() : 60);
    }
    return msg;
}
} // namespace

void TDM_AgentEvents::Do_CMD_SysInfoExPoE_No08(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 407, "Do_CMD_SysInfoExPoE_No08");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const QByteArray msg = WithTempLimits(M, FParts.Options);
    DeviceListLock lock(*FParts.Server, QStringLiteral("Do_CMD_SysInfoExPoE_No08"));
    if (FParts.Alerts != nullptr) {
        // The alert store and the device get the same message with its limits filled in, and the
        // alerts come before the device's values are replaced.
        FParts.Alerts->Save_HWStatusPoE(Slot.Device, msg);
    }
    device->SetHW_Staus(msg);
}

void TDM_AgentEvents::Do_CMD_SysInfoExPoE48_No62(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 849, "Do_CMD_SysInfoExPoE48_No62");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const QByteArray msg = WithTempLimits(M, FParts.Options);
    if (FParts.Alerts != nullptr) {
        FParts.Alerts->Save_HWStatusPoE_48(Slot.Device, msg);
    }
    device->SetHW_Staus48(msg);
}

void TDM_AgentEvents::Do_CMD_PowerStatus_No09(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 3, "Do_CMD_PowerStatus_No09");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    // The device itself tells whether it has a power status; for one that has none the message is
    // ignored.
    if (!device->HasPowerStatus()) {
        return;
    }
    const std::uint8_t* b = Bytes(M);
    if (device->GetPower1State() == b[1] && device->GetPower2State() == b[2]) {
        return;
    }
    if (FParts.Alerts != nullptr) {
        // Packs the first three bytes into one number, the kind lowest: the bytes 9, 1, 0 give 9 +
        // 256 = 265.
        FParts.Alerts->Save_PowerStatus(Slot.Device, static_cast<std::uint32_t>(b[0]) |
                                                         (static_cast<std::uint32_t>(b[1]) << 8) |
                                                         (static_cast<std::uint32_t>(b[2]) << 16));
    }
    device->SetPower1State(b[1]);
    device->SetPower2State(b[2]);
}

void TDM_AgentEvents::Do_CMD_FanStatusEx_No70(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 16, "Do_CMD_FanStatusEx_No70");
    // No device state is set here; the whole message goes to the alert store.
    if (FParts.Alerts != nullptr) {
        FParts.Alerts->Save_FAN_StatusEX(Slot.Device, M);
    }
}

// ---- device-row kinds -------------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_CMD_LocalIP_No07(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 5, "Do_CMD_LocalIP_No07");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    // The address comes in network byte order, so it is read as big-endian, unlike the other
    // numbers in these messages.
    const QString text = IntToIPStr(qFromBigEndian<std::uint32_t>(Bytes(M) + 1));
    if (text == device->GetLocalIP()) {
        return;
    }
    if (FGatherRows) {
        // Stored with the batch's other addresses, each device's last one in one statement.
        FRows.LocalIP.Add(device->GetID(), text);
        // The device may show the new address at once, since the gathered row survives a drain
        // that cannot store it. The direct path below has no such store and must wait for the
        // result.
        device->SetLocalIP(text);
        return;
    }
    // SaveLocalIP's result is not used here, so the count of passing failures shows whether the
    // write has to be repeated.
    const quint64 passing = FParts.Database != nullptr ? FParts.Database->PassingFailures() : 0;
    if (FParts.Main != nullptr) {
        FParts.Main->SaveLocalIP(device->GetID(), text);
    }
    // Not stored for now: the message comes again with the next drain, which must not find it known already.
    if (FParts.Database != nullptr && FParts.Database->PassingFailures() != passing) {
        return;
    }
    device->SetLocalIP(text);
}

void TDM_AgentEvents::Do_CMD_DeviceVersion_No64(const TEventSpoolerItem& Slot, QByteArrayView M) {
    // The layout is the serial number at 1 (60 bytes), a flag at 62, the software version at 65
    // and the hardware version at 129 (64 bytes each), which ends at 193.
    Need(M, 193, "Do_CMD_DeviceVersion_No64");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const QString serial = Field(M, 1, 60);
    QString software = Field(M, 65, 64);
    const QString hardware = Field(M, 129, 64);
    // The device's version is written without a prefix, so "v2.1.3" has to become "2.1.3" or the
    // comparison below would find a change in each report.
    if (software.startsWith(QLatin1Char('v'))) {
        software.remove(0, 1);
    }
    // Set before the comparison, so the flag is renewed even when the three texts have not changed
    // and no row is written.
    device->SetVersionFlag(Bytes(M)[62]);
    if (serial == device->GetSerialNo() && hardware == device->GetHWVersion() &&
        VersionToStr(VersionOf(device->GetSWVersion()), QStringLiteral("%d.%d.%d")) == software) {
        return;
    }
    device->SetSerialNo(serial.left(TKRO_Device::kShortTextMax));
    device->SetHWVersion(hardware.left(TKRO_Device::kShortTextMax));
    device->SetSWVersion(VersionBytes(StrToVersion(software)));
    if (FGatherRows) {
        // The row is made from the device, so this has to follow the setters above; before them it
        // would hold the former versions.
        FRows.Versions.Add(device->GetID(), VersionRowOf(*device));
    } else if (FParts.Main != nullptr) {
        FParts.Main->UpdateDeviceVersion(*device);
    }
}

// ---- detections -----------------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_CMD_MDSEnter(const TEventSpoolerItem& Slot, QByteArrayView M) {
    // Handles the start of a detection and its repeated reports. A first report adds a filter to
    // the spool, a repeated one refreshes it, and in both cases the detection store is then asked
    // to save it.
    const int kind = Slot.EventCode;
    Need(M, AgentKindSize(static_cast<std::uint8_t>(kind)), "Do_CMD_MDSEnter");
    if (FParts.Filters == nullptr) {
        return;
    }
    // Held to the end, because the filter found below belongs to the spool and is used until the
    // store has returned.
    SpoolLock lock(*FParts.Filters);
    // A sequence number is looked up together with the device, so equal numbers from two devices
    // stay apart.
    const std::pair<std::int32_t, std::int32_t> key{Slot.DeviceID, I32(M, 1)};
    // A start whose row met a database out of reach comes again from the spooler: its filter, as first made, is
    // still to store.
    const bool unstored = FUnstoredStarts.erase(key) > 0;
    TMDS_Filter* filter = FParts.Filters->FindDetection(key.first, key.second);
    // The report counts from when it arrived: it may have waited in the spooler for a database out of reach.
    if (filter == nullptr) {
        filter = FParts.Filters->AddDetection(Slot.DeviceID, M, Slot.Time);
    } else if (!unstored) {
        // A repeat of a known start marks the filter as seen again. A start that is still unstored
        // skips this, because setting the state would make it look reported before its row exists.
        filter->SetState(1);
        filter->SetLastSeen(static_cast<std::uint32_t>(DateTimeToPackedTime(Slot.Time)));
        // Only kinds 17 and 18 carry a flow action, at byte 94 and at byte 98.
        if (kind == 17) {
            filter->SetFlowAction(Bytes(M)[94]);
        } else if (kind == 18) {
            filter->SetFlowAction(Bytes(M)[98]);
        }
    }
    if (filter != nullptr && FParts.Detections != nullptr) {
        const quint64 passing = FParts.Database != nullptr ? FParts.Database->PassingFailures() : 0;
        FParts.Detections->SaveFilterDetecting(Slot.Device, *filter);
        // The drain keeps the message for its next turn (see EventProcess); the filter must then not count as
        // reported, or its row would never be written.
        if (filter->GetState() == fsNew && FParts.Database != nullptr &&
            FParts.Database->PassingFailures() != passing) {
            FUnstoredStarts.insert(key);
        }
    }
}

// Handles the end of a detection: it fills the filter with the closing figures, saves them and
// removes the filter from the spool. An end for which no filter is found has no effect.
void TDM_AgentEvents::Do_CMD_MDSLeave_No12(const TEventSpoolerItem& Slot, QByteArrayView M) {
    Need(M, 21, "Do_CMD_MDSLeave_No12");
    if (FParts.Filters == nullptr) {
        return;
    }
    const std::int32_t seq = I32(M, 1);
    SpoolLock lock(*FParts.Filters);
    for (int i = 0; i < FParts.Filters->Count(); ++i) {
        TMDS_Filter* filter = FParts.Filters->Item(i);
        if (filter == nullptr || filter->GetDeviceID() < 0 || filter->GetDeviceID() != Slot.DeviceID ||
            filter->GetSeqNo() != seq) {
            continue;
        }
        filter->SetLastSeen(static_cast<std::uint32_t>(DateTimeToPackedTime(Slot.Time)));
        filter->SetState(2);
        // The duration is the 32-bit value at byte 9 and the drop sum the 64-bit value at 13,
        // which together need the 21 bytes checked above.
        filter->SetDuration(I32(M, 9));
        filter->SetDropSum(static_cast<std::int64_t>(U64(M, 13)));
        try {
            // An end that met a database out of reach waits in the spooler with its filter, which it finds again.
            if (FParts.Detections != nullptr && !FParts.Detections->SaveFilterLeaveData(Slot.Device, *filter, true)) {
                // The filter stays in the spool here, so that the same message finds it again in
                // the next drain.
                return;
            }
        } catch (...) {
            // An exception means that this end will not be stored, so the filter goes too;
            // otherwise it would stay in the list as a detection that has ended.
            FParts.Filters->RemoveAt(i);
            throw;
        }
        FParts.Filters->RemoveAt(i);
        // Leaves at once: one end closes one filter, and after the removal the index no longer
        // fits the list.
        return;
    }
}

void TDM_AgentEvents::Do_CMD_DetectLog(const TEventSpoolerItem& Slot, QByteArrayView M) {
    const int kind = Slot.EventCode;
    Need(M, AgentKindSize(static_cast<std::uint8_t>(kind)), "Do_CMD_DetectLog");
    if (FParts.Filters == nullptr) {
        return;
    }
    SpoolLock lock(*FParts.Filters);
    TMDS_Filter* filter = FParts.Filters->FindDetection(Slot.DeviceID, I32(M, 1));
    if (filter == nullptr) {
        static const char* const kTails[] = {
            " - DetectLog21(Filter Not Found)", " - DetectLog_ArpSpoof22(Filter Not Found)",
            " - DetectLog_ArpAttack23 (Filter Not Found)", " - Do_CMD_DetectLog_ArpSpoof24(Filter Not Found)"};
        // Counted as a refusal under one common heading, with device, sequence number and the
        // value at byte 5 as detail. The tail is chosen by kind - 21, so this handler must be
        // given only the codes 21 to 24.
        AgentRecordRefusals().Count(QStringLiteral("Save : DetectLog (Filter Not Found)"),
                                    QStringLiteral("%1-%2-%3").arg(Slot.DeviceID).arg(I32(M, 1)).arg(I32(M, 5)) +
                                        QLatin1String(kTails[kind - 21]));
        return;
    }
    if (QByteArray* log = filter->LogData(); log != nullptr) {
        // The former record is replaced, so the filter holds the latest one only. The size of the
        // kind is used, which leaves out any bytes beyond it.
        log->clear();
        log->append(M.data(), AgentKindSize(static_cast<std::uint8_t>(kind)));
    }
    filter->SetLogType(kind);
    // A save that reports failure is tried once more, and the second result is not looked at.
    if (FParts.Detections != nullptr && !FParts.Detections->Save_MdsLogData(Slot, *filter)) {
        FParts.Detections->Save_MdsLogData(Slot, *filter);
    }
}

void TDM_AgentEvents::Do_CMD_MinSum_No31(const TEventSpoolerItem& Slot, QByteArrayView M) {
    // Asks for one whole entry at least; how many the message holds is left to the detection
    // store.
    Need(M, TDetectionStore::kMinSumEntrySize, "Do_CMD_MinSum_No31");
    if (FParts.Detections != nullptr) {
        FParts.Detections->SaveMinSumData(Slot, M);
    }
}

// ---- traffic ----------------------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_CMD_Traffic(const TEventSpoolerItem& Slot, QByteArrayView M, bool Is48) {
    const int size = Is48 ? 2062 : 974;
    const int tail = Is48 ? 2053 : 965;
    Need(M, size, Is48 ? "Do_CMD_Traffic48_No52" : "Do_CMD_Traffic24_No51");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const std::int32_t cpu = Bytes(M)[tail];
    const std::uint32_t total = U32(M, tail + 1);
    const std::uint32_t used = U32(M, tail + 5);
    auto storeTail = [&] {
        const TDeviceStateRec s = device->CopyState();
        if (s.CPUUsage != cpu || s.MemTotal != total || s.MemUsed != used) {
            device->UpdateState([&](TDeviceStateRec& S) {
                S.CPUUsage = cpu;
                S.MemTotal = total;
                S.MemUsed = used;
            });
        }
    };
    const auto& save = Is48 ? FParts.SaveTraffic48 : FParts.SaveTraffic24;
    // In the 24-port form load and memory are taken over whether or not the traffic can be stored;
    // in the 48-port form only after it was.
    if (!Is48) {
        storeTail();
    }
    // Without a callback the traffic counts as stored, so the second try below cannot call an
    // empty function.
    bool stored = !save || save(Slot, M);
    if (!stored) {
        if (Is48) {
            // The 48-port form waits a millisecond before its second and last try; the 24-port
            // form tries again at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stored = save(Slot, M);
    }
    if (Is48 && stored) {
        storeTail();
    }
}

// ---- startup configuration --------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_CMD_StartupCFG_No66(const TEventSpoolerItem& Slot, QByteArrayView M) {
    // Collects a configuration that arrives in chunks. Each message gives the total length, its
    // own position and a data part of fixed size. Once the text is complete it is stored, but only
    // if its digest differs from the one the device already has.
    Need(M, 9 + kStartupCFGChunk, "Do_CMD_StartupCFG_No66");
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    const std::uint32_t total = U32(M, 1);
    const std::uint32_t position = U32(M, 5);
    const QString who = QStringLiteral("%1 / %2").arg(device->GetID()).arg(device->GetDeviceName());
    // A length of zero or above the limit also clears what was collected, so later chunks of the
    // same transfer fail the position test.
    if (total == 0 || total > static_cast<std::uint32_t>(kStartupCFGMaxLength)) {
        device->SetStartupCFG(QString());
        AgentRecordRefusals().Count(QStringLiteral("TDM_KRO.Do_CMD_StartupCFG_No66"),
                                    who + QStringLiteral(" [configuration of %1 bytes refused]").arg(total));
        return;
    }
    // The assembly is held as Latin-1 text, one character per byte, so its length counts bytes.
    QString text = position == 0 ? QString() : device->GetStartupCFG();
    // A chunk must start exactly where the collected text ends. A lost or repeated chunk therefore
    // drops the whole text, and the agent has to begin again at position 0.
    if (position != static_cast<std::uint32_t>(text.size())) {
        device->SetStartupCFG(QString());
        AgentRecordRefusals().Count(
            QStringLiteral("TDM_KRO.Do_CMD_StartupCFG_No66"),
            who +
                QStringLiteral(" [chunk at %1 after %2 bytes: configuration dropped]").arg(position).arg(text.size()));
        return;
    }
    const qsizetype missing = static_cast<qsizetype>(total) - text.size();
    // The last chunk is usually not full. For a total of one chunk and 10 bytes, the second
    // message adds 10 characters and the rest of its data part is ignored.
    const qsizetype n = std::min<qsizetype>(missing, kStartupCFGChunk);
    if (n > 0) {
        QByteArray plain(kStartupCFGChunk, '\0');
        const std::uint8_t* data = Bytes(M) + 9;
        for (int k = 0; k < kStartupCFGChunk; ++k) {
            // The data part arrives back to front with each byte masked, so the last byte is the
            // first character. The whole part is turned round before it is cut, because in a short
            // chunk the filling stands at the front.
            plain[k] = static_cast<char>(data[kStartupCFGChunk - 1 - k] ^ kStartupCFGMask);
        }
        text += QString::fromLatin1(plain.constData(), n);
        // The device keeps the unfinished text between messages; the next chunk picks it up from
        // there.
        device->SetStartupCFG(text);
    }
    if (text.size() != static_cast<qsizetype>(total)) {
        return;
    }
    const QString digest = MD5DigestToHex(MD5String(text));
    if (digest == device->GetStartupCFGHash()) {
        return;
    }
    if (StoreStartupCFG(*device, text, digest)) {
        // Set only after the text was stored. When storing fails the old digest stays, and the
        // same configuration is tried again the next time the device sends it.
        device->SetStartupCFGHash(digest);
    }
}

// Stores the text as the device's configuration of today. The delete, the insert and the new
// digest share one transaction, so there is one row per device and day and the digest cannot
// change without its text. Failures are logged here and reported as false; they do not reach the
// caller as exceptions.
bool TDM_AgentEvents::StoreStartupCFG(TKRO_Device& Device, const QString& Text, const QString& Digest) {
    const QString who = QStringLiteral("%1 / %2").arg(Device.GetID()).arg(Device.GetDeviceName());
    try {
        TKroDatabase& db = *FParts.Database;
        const int today = DayKey(Now().date());
        const QByteArray blob = CrLfLines(Text.toLatin1());
        TKroTransaction tx(db);
        if (!tx.Active()) {
            throw std::runtime_error(tx.LastError().toStdString());
        }
        TKroQuery del(db, QStringLiteral("replace today's startup configuration"));
        del.Prepare(QStringLiteral("DELETE FROM StartupCFG WHERE (DeviceID=:pDeviceID) AND (SaveDate=:pSaveDate)"));
        del.Bind(QStringLiteral("pDeviceID"), Device.GetID());
        del.Bind(QStringLiteral("pSaveDate"), today);
        TKroQuery ins(db, QStringLiteral("store a startup configuration"));
        ins.Prepare(QStringLiteral(
            "INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) VALUES (:pDeviceID, :pSaveDate, :pCFG_Data)"));
        ins.Bind(QStringLiteral("pDeviceID"), Device.GetID());
        ins.Bind(QStringLiteral("pSaveDate"), today);
        ins.Bind(QStringLiteral("pCFG_Data"), blob);
        TKroQuery upd(db, QStringLiteral("store a configuration digest"));
        upd.Prepare(QStringLiteral("UPDATE Device SET StartupCFGHash=:pStartupCFGHash WHERE Device_ID = :pDevice_ID"));
        upd.Bind(QStringLiteral("pStartupCFGHash"), Digest);
        upd.Bind(QStringLiteral("pDevice_ID"), Device.GetID());
        // The || stops at the first statement that fails. Those after it have not run and have no
        // error text, so the search below finds the right message.
        if (!del.Exec() || !ins.Exec() || !upd.Exec()) {
            const QString why = !del.LastError().isEmpty()   ? del.LastError()
                                : !ins.LastError().isEmpty() ? ins.LastError()
                                                             : upd.LastError();
            throw std::runtime_error(why.toStdString());
        }
        if (!tx.Commit()) {
            throw std::runtime_error(tx.LastError().toStdString());
        }
        return true;
    } catch (const std::exception& e) {
        Debug(QStringLiteral(" StartupConfig 4: ") + who + QStringLiteral(" [") + QString::fromStdString(e.what()) +
              QStringLiteral("]"));
        Error(QStringLiteral("TDM_KRO.Do_CMD_StartupCFG_No66"),
              who + QStringLiteral(" [") + QString::fromStdString(e.what()) + QStringLiteral("]"));
        return false;
    }
}

// Stores configuration files from the configuration folder and returns how many went in. Each file
// is handled on its own: one that is misnamed, unreadable or refused is logged and left in place,
// and the next one follows.
int TDM_AgentEvents::Do_SaveStartupCFG_FromFile() {
    if (FParts.Options == nullptr || FParts.Database == nullptr) {
        return 0;
    }
    const QDir folder(FParts.Options->GetCfgFolder());
    const QStringList files = folder.entryList({QStringLiteral("*.CFG")}, QDir::Files, QDir::Name);
    // A file 1001-20260315.CFG belongs to device 1001 and the day 20260315. At most nine digits
    // are allowed for the device, which keeps the conversion to a 32-bit number from overflowing.
    static const QRegularExpression kName(QStringLiteral("^(\\d{1,9})-(\\d{8})$"));
    int stored = 0;
    for (const QString& file : files) {
        const QString path = folder.filePath(file);
        const QString base = QFileInfo(file).completeBaseName();
        const QRegularExpressionMatch match = kName.match(base);
        if (!match.hasMatch()) {
            Error(QStringLiteral("TDM_KRO.Do_SaveStartupCFG_FromFile"),
                  file + QStringLiteral(" [not <device id>-<yyyyMMdd>.CFG: skipped]"));
            continue;
        }
        try {
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly)) {
                throw std::runtime_error(in.errorString().toStdString());
            }
            // Brings the lines to the same CR LF form as a configuration received from an agent,
            // so both sources give equal blobs.
            const QByteArray blob = CrLfLines(in.readAll());
            in.close();
            TKroDatabase& db = *FParts.Database;
            TKroTransaction tx(db);
            TKroQuery del(db, QStringLiteral("replace a stored configuration"));
            del.Prepare(QStringLiteral("DELETE FROM StartupCFG WHERE (DeviceID=:pDeviceID) AND (SaveDate=:pSaveDate)"));
            del.Bind(QStringLiteral("pDeviceID"), match.captured(1).toInt());
            del.Bind(QStringLiteral("pSaveDate"), match.captured(2).toInt());
            TKroQuery ins(db, QStringLiteral("store a configuration file"));
            ins.Prepare(QStringLiteral(
                "INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) VALUES (:pDeviceID, :pSaveDate, :pCFG_Data)"));
            ins.Bind(QStringLiteral("pDeviceID"), match.captured(1).toInt());
            ins.Bind(QStringLiteral("pSaveDate"), match.captured(2).toInt());
            ins.Bind(QStringLiteral("pCFG_Data"), blob);
            // Each step runs only if the one before it succeeded, and the commit comes last, so a
            // failed insert cannot leave the old row deleted.
            if (!tx.Active() || !del.Exec() || !ins.Exec() || !tx.Commit()) {
                throw std::runtime_error(
                    (!ins.LastError().isEmpty() ? ins.LastError() : del.LastError() + tx.LastError()).toStdString());
            }
        } catch (const std::exception& e) {
            Error(QStringLiteral("TDM_KRO.Do_SaveStartupCFG_FromFile"),
                  file + QStringLiteral(" [") + QString::fromStdString(e.what()) + QStringLiteral("]"));
            continue;
        }
        // Counted before the file is removed. A file that cannot be deleted is stored again by the
        // next call, where the delete by device and day keeps it from becoming a second row.
        ++stored;
        if (!QFile::remove(path)) {
            Debug(QStringLiteral(" Do_SaveStartupCFG_FromFile : ") + file + QStringLiteral(" not deleted"));
        }
    }
    return stored;
}

// ---- hosts --------------------------------------------------------------------------------------------------------

void TDM_AgentEvents::Do_Save_IPMgmtNetBiosName(const TEventSpoolerItem& Slot, QByteArrayView M) {
    // Catches its own exceptions, a message that is too short included, so the drain treats the
    // message as handled and the error is logged under this method's name.
    try {
        Need(M, 26, "Do_Save_IPMgmtNetBiosName");
        if (FParts.Hosts == nullptr) {
            return;
        }
        // The address at byte 1 is big-endian, and the name starts at byte 6.
        const std::int64_t address = qFromBigEndian<std::uint32_t>(Bytes(M) + 1);
        const std::int32_t id = DeviceOfData(Slot.Device, Slot.DeviceID)->CopyState().DeviceID;
        FParts.Hosts->SetHostName(id, 0, M.data() + 6, address);
    } catch (const std::exception& e) {
        Error(QStringLiteral("TDM_KRO.Do_Save_IPMgmtNetBiosName"), QString::fromStdString(e.what()));
    }
}

// ---- automatic configuration ------------------------------------------------------------------------------------

bool TDM_AgentEvents::QueueAutoCFG(QByteArrayView Frame) {
    // Only puts the frame into the event spooler; Do_CMD_AutoCFG_1572 does the work when a drain
    // reaches it. False means that the frame was too short, the server is not set or the spooler
    // did not take it, and an error is logged in each case.
    if (Frame.size() < kAutoCFGRecordOffset + kAutoCFGRecordSize || FParts.Server == nullptr) {
        Error(QStringLiteral("TDM_KRO.QueueAutoCFG"), QStringLiteral("enough to event buffer"));
        return false;
    }
    // Gives null for any other kind of spooler, and the frame is then refused like one that finds
    // no room.
    auto* spooler = dynamic_cast<TEventSpooler*>(FParts.Server->EventSpooler());
    const std::int32_t id = I32(Frame, kAutoCFGDeviceOffset);
    // Only the EventSpooler's lock: the drain holds it while it takes the configuration spool's lock, so taking
    // the configuration lock first here would invert that order.
    const bool queued =
        spooler != nullptr && spooler->Add(kEventAutoCFG, id, FParts.Server->GetDeviceDataPtr(id), Frame);
    if (!queued) {
        Error(QStringLiteral("TDM_KRO.QueueAutoCFG"), QStringLiteral("enough to event buffer"));
    }
    return queued;
}

// Passes one configuration record on in two directions: to the configuration item that waits for
// this hardware address, and to the device's agent in a new frame.
void TDM_AgentEvents::Do_CMD_AutoCFG_1572(const TEventSpoolerItem& Slot, QByteArrayView Frame) {
    Need(Frame, kAutoCFGRecordOffset + kAutoCFGRecordSize, "Do_CMD_AutoCFG_1572");
    const QByteArrayView record = Frame.sliced(kAutoCFGRecordOffset, kAutoCFGRecordSize);
    if (FParts.ConfigSpool != nullptr) {
        SpoolLock lock(*FParts.ConfigSpool);
        // No matching item is not an error: the answer is then kept nowhere, but the agent still
        // gets its frame.
        if (TConfigItem* item = FParts.ConfigSpool->FindInList(MacBytes(Bytes(Frame) + kAutoCFGMacOffset, 6))) {
            item->SetAnswer(record);
        }
    }
    TKRO_Device* device = DeviceOfData(Slot.Device, Slot.DeviceID);
    // Needed here, since HandleEvent sends this code on before it looks for the device.
    if (device == nullptr) {
        return;
    }
    const std::uint64_t macValue = static_cast<std::uint64_t>(device->GetMacValue());
    std::array<std::uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i) {
        // The lowest byte of the number becomes the first byte of the address: 0x060504030201
        // gives 1, 2, 3, 4, 5, 6.
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(macValue >> (8 * i));
    }
    QByteArray body = record.toByteArray();
    // The first byte of an agent message is its kind, so that byte of the record is overwritten in
    // the copy; the record given to the waiting item keeps its own.
    body[0] = static_cast<char>(kAutoCFGAgentKind);
    const QByteArray frame = BuildAgentFrame(mac, 1, body);
    // Sent after the configuration list is unlocked: a slow agent never holds up the consoles.
    bool sent = false;
    if (FParts.SendToAgent) {
        sent = FParts.SendToAgent(*device, frame);
    } else {
        sent = device->SendToAgent(frame);
    }
    // The frame is not kept for another try; without a connection just a debug line remains.
    if (!sent) {
        Debug(QStringLiteral(" AutoCFG 1572: ") + QString::number(device->GetID()) +
              QStringLiteral(" has no agent connection"));
    }
}

} // namespace kro
