#include "server/U_KROLinker.h"

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROServer.h"
#include "server/U_LoginGate.h"
#include "server/U_SystemInfo.h"
#include "server/U_TcpConnection.h"
#include "server/U_UserManager.h"
#include "server/tests/ManagementTestSupport.h"
#include "server/tests/ServerTestSupport.h"

#include "common/CU_WindowMessage.h"
#include "common/CU_Zlib.h"
#include "common/ScheduleRecords.h"
#include "common/U_AccountRequest.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kro {
namespace {

using namespace std::chrono_literals;

// The keys show up again in the recorded texts and in the numbers that the fake NextID hands out,
// so changing one breaks literals such as "AccountNotice 2 20 2" and 2007 in the tests below.
constexpr std::uint32_t kAdminKey = 1;
constexpr std::uint32_t kOperatorKey = 2;
constexpr std::uint32_t kLoopback = 0x0100007Fu; // 127.0.0.1, first octet in the lowest byte
// An upper bound for a missing reply, not an expected delay. When it runs out the request yields
// an empty optional, which the tests turn into a failure that shows the console's last error.
constexpr int kReplyTimeoutMs = 30000;

// An event queue that only records what it is given.
class RecordingSpooler : public TServerEventSpooler {
public:
    // Session threads call this while the test thread reads, hence the lock. The code alone is
    // kept; device and payload are dropped, so tests can prove that an event was queued but not
    // what it held.
    bool Add(TDeviceDataRec*, std::int32_t, std::int32_t Code, QByteArrayView) override {
        std::lock_guard lock(FLock);
        Codes.push_back(Code);
        return true;
    }
    // No batch is ever handed out, so nothing consumes the recorded codes and a test sees the full
    // list since the fixture was set up.
    int TakeBatch() override { return 0; }
    const TEventSpoolerItem* GetItem(int) override { return nullptr; }
    void KeepFrom(int) override {}
    void EndBatch() override {}
    void UpdateStatistics() override {}
    // The average and the peak differ on purpose: the live sync test finds 12 at offset 76 and 34
    // at 80, so swapped fields would be noticed.
    int GetAverage() override { return 12; }
    int GetPeak() override { return 34; }
    // Both totals exceed the 32-bit range. Cut to 32 bits, 5000000000 would arrive as 705032704,
    // so the live sync test also proves that eight bytes are sent.
    std::int64_t CutFrames() const override { return 5000000000; }
    std::int64_t StoredEvents() const override { return 7000000001; }
    void SetOnTimer(TOnThreadTimerEvent) override {}
    void SetEnabled(bool) override {}
    void Stop() override {}
    // Returns a copy made under the lock, so the caller can search or compare it while sessions go
    // on adding codes.
    std::vector<std::int32_t> CodesSeen() {
        std::lock_guard lock(FLock);
        return Codes;
    }

private:
    std::mutex FLock;
    std::vector<std::int32_t> Codes;
};

// The firmware task list as the sessions see it, recording the calls.
class FakeFirmware : public TFirmwareTaskService {
public:
    // The view is copied into a byte array of its own because the record must outlast the caller's
    // frame buffer. GetTaskStates later lists these copies.
    int AddTask(QByteArrayView Record) override {
        std::lock_guard lock(FLock);
        Added.push_back(Record.toByteArray());
        return 1;
    }
    bool RetryTask(QByteArrayView) override { return false; }
    bool DeleteTask(std::int64_t ID) override {
        std::lock_guard lock(FLock);
        Deleted.push_back(ID);
        return true;
    }
    bool PauseTask(std::int64_t ID) override {
        std::lock_guard lock(FLock);
        Paused.push_back(ID);
        return true;
    }
    int SetTaskDevices(QByteArrayView Frame) override {
        // Bounded, as the real list inflates it.
        const std::optional<QByteArray> ids = TMgmtPacket(Frame.toByteArray()).Inflate(32, 4096);
        // The inflating is done before the lock is taken. The call is counted even when the stream
        // did not inflate, which lets a test tell "refused by the session" (no call) from "handed
        // on and rejected here" (a call that returned -1).
        std::lock_guard lock(FLock);
        ++TargetCalls;
        return ids ? static_cast<int>(ids->size()) : -1;
    }
    // Joins the added records into one stream and compresses them together, so Count tells the
    // reader how many records to cut it into. With no task the output is an empty array and a
    // count of 0, not a compressed empty stream.
    bool GetTaskStates(QByteArray& Compressed, int& Count) override {
        std::lock_guard lock(FLock);
        Count = static_cast<int>(Added.size());
        Compressed = Added.isEmpty() ? QByteArray() : ZlibCompress(Added.join()).value_or(QByteArray());
        return true;
    }
    void SetPoolSize(int Size) override { PoolSize = Size; }

    // Public because the tests lock it themselves before they read Added, Deleted, Paused or
    // TargetCalls. The methods take it too and it is not recursive, so do not call them while
    // holding it.
    std::mutex FLock;
    QByteArrayList Added;
    std::vector<std::int64_t> Deleted;
    std::vector<std::int64_t> Paused;
    int TargetCalls = 0;
    std::atomic<int> PoolSize{0};
};

// What the context's hooks and the accounts' handlers were asked to do, with a wait for the runner.
struct Recorder {
    std::mutex Lock;
    std::condition_variable Changed;
    QStringList Notes;

    // Called from session, runner and rule manager threads. The text is added and the waiters are
    // woken under the same lock, so WaitFor cannot miss a note that arrives between its check and
    // its sleep.
    void Note(const QString& Text) {
        std::lock_guard guard(Lock);
        Notes << Text;
        Changed.notify_all();
    }
    // A note recorded before the call counts too, since the condition is tested first. Notes are
    // not cleared, so a text used twice in one test would match its first occurrence at once: give
    // each mark its own wording. False after 60 seconds without the note.
    bool WaitFor(const QString& Text) {
        std::unique_lock guard(Lock);
        return Changed.wait_for(guard, 60s, [&] { return Notes.contains(Text); });
    }
    QStringList Copy() {
        std::lock_guard guard(Lock);
        return Notes;
    }
    // Looks at this moment only and does not wait. Call it after Drain or WaitFor; otherwise a
    // missing note may just mean that the runner has not got there yet.
    bool Has(const QString& Text) { return Copy().contains(Text); }
};

// One console session over a real loopback connection: the test's console on one end, the session's
// Execute on a thread of its own on the other.
struct Session {
    // The linker is created on this connection, so it has to be released before the connection is.
    // The destructor does that explicitly.
    std::unique_ptr<TTcpConnection> Connection;
    std::shared_ptr<TKRO_Linker> Linker;
    test::TTestConsole Console;
    std::thread Thread;
    // Guards EndText and Ended, which the session's thread writes once Execute has returned.
    std::mutex Lock;
    QString EndText;
    bool Ended = false;

    // The order matters. Closing the console ends the peer's connection, which lets Execute
    // return; joining before that would wait for a session that is still reading. Only after the
    // join are the linker and then the connection released, as the thread uses both. A thread left
    // joinable would terminate the program.
    ~Session() {
        Console.Close();
        if (Thread.joinable()) {
            Thread.join();
        }
        Linker.reset();
        Connection.reset();
    }
    std::optional<TMgmtPacket> Request(const TMgmtPacket& Frame) { return Console.Request(Frame, kReplyTimeoutMs); }
    // Joins without a time limit, so call it only after something that must end the session, such
    // as a bad frame or a logout. A second call is harmless: the thread is no longer joinable and
    // the stored text is returned again.
    QString WaitEnd() {
        if (Thread.joinable()) {
            Thread.join();
        }
        std::lock_guard guard(Lock);
        return EndText;
    }
};

// 1008 as a console sends it: the FTP server block at 32.
TMgmtPacket FirmwareServerFrame() {
    // The two numbers are the total size and the payload length. They differ by 36 here as in the
    // other command frames below that give both, for example 158 + 36 = 194.
    TMgmtPacket frame = TMgmtPacket::Create(cmdSetFirmwareServer, 194, 158);
    frame.SetText(QStringLiteral("10.0.0.8"), 32, 50);
    frame.SetU32(82, 21);
    frame.SetU32(186, 3);
    // Stamped after the last field is set, because a change made afterwards would no longer match
    // the checksum, and a session ends on a mismatch.
    frame.StampChecksum();
    return frame;
}

// 1602 and 1603 as a console sends them: the task record at 32 (its type at 36); 1604: the task's ID at 32.
TMgmtPacket ScheduleFrame(std::int32_t Code, std::int32_t ID, std::uint8_t Type) {
    TScheduleTask task = TScheduleTask::New(Type);
    task.ID = ID;
    TMgmtPacket frame = TMgmtPacket::Create(Code, 140, 104);
    // A delete carries four bytes of ID and no type, so the Type argument has no effect on the
    // frame then. The session has to find the type by the ID, which is why the fixture supplies
    // ScheduledTaskType.
    frame.SetField(32,
                   Code == cmdScheduleTaskDelete ? QByteArray(reinterpret_cast<const char*>(&ID), 4) : task.ToBytes());
    frame.StampChecksum();
    return frame;
}

// 1572 as a console sends it: the relaying device at 32, the configuration record from 36.
TMgmtPacket AutoConfigFrame() {
    TMgmtPacket frame = TMgmtPacket::Create(cmdSet_AutoCFG_Data, 211);
    frame.SetI32(32, 1001);
    frame.StampChecksum();
    return frame;
}

// Reads the file afresh at each call, so take it after the actions to be checked. A log that
// cannot be opened gives an empty array, on which a "does not contain" check passes; the tests
// that make such checks also look for a line that must be there.
QByteArray DailyLog() {
    QFile f(ExceptionLogFileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fixture for the session tests: the inherited management parts, with the outside world replaced
// by recorders. Sessions are locals of the tests, so their threads are joined before the members
// they report to are destroyed.
class LinkerTest : public test::ManagementTest {
protected:
    void SetUp() override {
        // The factory gives ownership of the spooler away and keeps a plain pointer under the
        // spooler's name. The tests use that pointer to read the codes and must not delete it.
        MakeManagementParts(kReportSlots, false, [this](const QString& Name, int, TOnThreadTimerEvent) {
            auto spooler = std::make_unique<RecordingSpooler>();
            Spoolers[Name] = spooler.get();
            return spooler;
        });
        // Two accounts that differ in power level: what one may do and the other may not is the
        // subject of most permission checks below.
        Admin = AddAccount(kAdminKey, kPowerLevelAdministrator);
        Operator = AddAccount(kOperatorKey, 0);

        // Context points at fixture members and its hooks capture the fixture. Tests that replace
        // a hook or a time-out do so before Open, because the session is created from Context
        // there.
        Context.Firmware = &Firmware;
        Context.LoginGate = std::make_shared<TLoginGate>();
        Context.StartDataManage = [this](QByteArrayView) { Hooks.Note(QStringLiteral("StartDataManage")); };
        // Records the request and reports success; no host is restarted by the tests. The same
        // pattern serves the service hooks, whose success shows as 1 at offset 32 of the 1011
        // reply.
        Context.RebootHost = [this] {
            Hooks.Note(QStringLiteral("RebootHost"));
            return true;
        };
        Context.ServiceStart = [this](const QString& Name) {
            Hooks.Note(QStringLiteral("ServiceStart ") + Name);
            return true;
        };
        Context.ServiceStopAndWait = [this](const QString& Name) {
            Hooks.Note(QStringLiteral("ServiceStop ") + Name);
            return true;
        };
        Context.ServiceRunning = [](const QString&) { return false; };
        Context.SetSiteName = [this](const QString& Name) { Hooks.Note(QStringLiteral("SiteName ") + Name); };
        // The schedule manager's list: task 501 is a configuration backup, 502 a report.
        Context.ScheduledTaskType = [](std::int32_t ID) -> std::optional<std::uint8_t> {
            // An ID on no list gives no type at all. The permission test relies on it: deleting
            // 501 needs an administrator, while an operator may delete 502 and also the unknown
            // 999.
            if (ID == 501) {
                return ttConfigBackup;
            }
            if (ID == 502) {
                return ttReport;
            }
            return std::nullopt;
        };
    }

    // Builds an account whose handlers write their arguments, led by the account's key, into
    // Hooks. The key lets a test see which account was told. The settings and handlers are
    // complete before the account is added, so a session that finds it can use them at once.
    std::shared_ptr<TUserAccount> AddAccount(std::uint32_t Key, std::int32_t Level) {
        // One change gives two notes: a short one with key and code, and one that also names the
        // task. When operator 2 adds report 603, they read "Schedule 2 1602" and "ScheduleTask 2
        // 1602 2", the last 2 being the type at byte 4 of the record.
        auto account = std::make_shared<TUserAccount>(Key, [this, Key](std::int32_t Code, QByteArrayView Record) {
            Hooks.Note(QStringLiteral("Schedule %1 %2").arg(Key).arg(Code));
            // Which task: the type of an added or changed one, the ID of a deleted one.
            Hooks.Note(QStringLiteral("ScheduleTask %1 %2 %3")
                           .arg(Key)
                           .arg(Code)
                           .arg(Code == cmdScheduleTaskDelete ? qFromLittleEndian<std::int32_t>(Record.data())
                                                              : static_cast<std::int32_t>(Record[4])));
        });
        TAccountSettings settings;
        settings.UserID = QStringLiteral("op%1").arg(Key);
        settings.PowerLevel = Level;
        account->SetSettings(settings);
        TAccountHandlers handlers;
        // Makes predictable identifiers: key times 1000 plus the kind asked for. Operator 2 asking
        // for kind 7 gets 2007; the administrator gets 1004 for kind 4. The same formula explains
        // the 1041 and 1042 expected further down.
        handlers.NextID = [Key](std::int32_t Kind) { return static_cast<std::int32_t>(Key * 1000 + Kind); };
        // The text holds key, kind, ID and value in that order, so "DeviceNotice 1 51 1004 77" is
        // account 1 being told of kind 51 for device 1004 with value 77.
        handlers.OnDeviceNotice = [this, Key](std::int32_t Kind, std::int32_t ID, std::int32_t Value) {
            Hooks.Note(QStringLiteral("DeviceNotice %1 %2 %3 %4").arg(Key).arg(Kind).arg(ID).arg(Value));
        };
        handlers.OnAccountNotice = [this, Key](std::int32_t Kind, std::uint32_t Target) {
            Hooks.Note(QStringLiteral("AccountNotice %1 %2 %3").arg(Key).arg(Kind).arg(Target));
        };
        handlers.OnHostNotice = [this, Key](const std::shared_ptr<TUserAccount>&) {
            Hooks.Note(QStringLiteral("HostNotice %1").arg(Key));
        };
        account->SetHandlers(handlers);
        return Users->Add(account);
    }

    // Connects a console, wraps the accepted end and runs a session for Account on it.
    std::unique_ptr<Session> Open(const std::shared_ptr<TUserAccount>& Account) {
        // Allocated on the heap because the thread below keeps a plain pointer to it; the address
        // stays the same when the unique pointer is returned to the test.
        auto session = std::make_unique<Session>();
        // EXPECT instead of ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns one. A failed connection is reported here and the
        // function carries on.
        EXPECT_TRUE(session->Console.Connect(QStringLiteral("127.0.0.1"), Listener.Port()))
            << session->Console.LastError().toStdString();
        // Connecting first and accepting afterwards on the same thread works because the system
        // completes a loopback connection through the listen queue.
        const int fd = Listener.Accept();
        EXPECT_GE(fd, 0);
        session->Connection = std::make_unique<TTcpConnection>(fd);
        // Creating the linker already binds it to the account, before Execute runs. A second Open
        // for the same account thus takes the account from the first session by the time it
        // returns.
        session->Linker = TKRO_Linker::Create(Context, *session->Connection, Account);
        // The pointer stays valid for the thread's whole life, as the Session destructor joins the
        // thread before the members go.
        Session* raw = session.get();
        session->Thread = std::thread([raw] {
            const QString text = raw->Linker->Execute();
            std::lock_guard guard(raw->Lock);
            raw->EndText = text;
            raw->Ended = true;
        });
        return session;
    }

    // Waits until every command queued before has run. An administrator queues a site name last and awaits it.
    // Other sessions, which may not set one: the answer to a request shows that every frame before it was
    // dispatched, and the runner takes a command off the queue only after running it.
    void Drain(Session& S, const QString& Mark) {
        // A session that was taken over has no account and so takes the second way, like an
        // operator's. The ASSERT macros here leave Drain only; the calling test goes on after the
        // failure has been recorded.
        const std::shared_ptr<TUserAccount> account = S.Linker->Account();
        if (account && account->SettingsSnapshot()->PowerLevel == kPowerLevelAdministrator) {
            // The name passes through the same queue as the commands sent before it, and the queue
            // runs in order, so its note proves that they are done. The mark has to be new within
            // the test, or an old note satisfies the wait.
            ASSERT_TRUE(S.Console.Send(TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, Mark)));
            ASSERT_TRUE(Hooks.WaitFor(QStringLiteral("SiteName ") + Mark));
            return;
        }
        ASSERT_TRUE(S.Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0))) << Mark.toStdString();
        // Polls for at least 60 seconds in all, one millisecond at a time, and stops at the first
        // empty queue. The check after the loop turns a queue that did not empty into a failure.
        for (int i = 0; i < 60000 && S.Linker->QueuedCount() != 0; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(S.Linker->QueuedCount(), 0) << Mark.toStdString();
    }

    // Makes the device of this ID live on the server. The last part of the MAC address is the low
    // byte of the ID in hexadecimal: 1001 is 0x3E9 and ends in e9. IDs that lie a multiple of 256
    // apart would share an address.
    TKRO_Device* Register(std::int64_t ID) {
        TKRO_Device* device = Server->ID_Of(ID);
        device->SetDeviceKind(1);
        device->SetMacAddr(QStringLiteral("00-11-22-33-44-%1").arg(ID & 0xFF, 2, 16, QLatin1Char('0')));
        device->SetDeleted(false);
        Server->Add(device);
        return device;
    }

    // Plain pointers into spoolers that the management parts own. Looking up a name for which no
    // spooler was made inserts a null pointer, so spell the name exactly.
    std::map<QString, RecordingSpooler*> Spoolers;
    std::shared_ptr<TUserAccount> Admin;
    std::shared_ptr<TUserAccount> Operator;
    FakeFirmware Firmware;
    Recorder Hooks;
    test::TLoopbackListener Listener;
};

// Queued commands run strictly in the order sent, one at a time.
TEST_F(LinkerTest, QueuedCommandsRunInArrivalOrder) {
    // Counts the hook calls now in progress. fetch_add returns the value before the increase, so
    // anything but 0 means that a second command entered while the first was still inside.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    Context.SetSiteName = [&](const QString& Name) {
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        // Keeps the command inside the hook for a moment, so that a second runner, if there were
        // one, would have time to overlap it.
        std::this_thread::sleep_for(1ms);
        Hooks.Note(QStringLiteral("SiteName ") + Name);
        inside.fetch_sub(1);
    };
    auto s = Open(Admin);
    // Two back to back, in one write: the second is applied last.
    QByteArray both = TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("first")).Bytes();
    // Both frames lie in one buffer and one write, so the session may read them together and has
    // to split them by their lengths.
    both += TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("second")).Bytes();
    ASSERT_TRUE(s->Console.SendBytes(both));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QString::number(i))));
    }
    // Waiting for the last name is enough: if commands had run out of order, earlier names would
    // be missing or misplaced, and the comparison with the exact list of 22 notes would fail.
    ASSERT_TRUE(Hooks.WaitFor(QStringLiteral("SiteName 19")));
    QStringList expected = {QStringLiteral("SiteName first"), QStringLiteral("SiteName second")};
    for (int i = 0; i < 20; ++i) {
        expected << QStringLiteral("SiteName %1").arg(i);
    }
    EXPECT_EQ(Hooks.Copy(), expected);
    EXPECT_FALSE(overlapped.load());
}

// A profile notice (1271) of a kind with the profile's record.
TMgmtPacket ProfileFrame(std::int32_t Kind, std::int32_t ProfileIDX) {
    // The record is zeroed apart from its index, so the frame's content does not depend on
    // leftover memory. The kind sits at 32 and the record starts at 40.
    TSNMPUserProfile record{};
    record.ProfileIDX = ProfileIDX;
    TMgmtPacket frame = TMgmtPacket::Create(cmdSendSNMPUserProfile, 290);
    frame.SetI32(32, Kind);
    frame.SetField(40, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    frame.StampChecksum();
    return frame;
}

// 1283 or 1284 as a console sends it: the task record with the task's identifier first.
TMgmtPacket FirmwareTaskFrame(std::int32_t Code, std::int32_t TaskID) {
    TMgmtPacket frame = TMgmtPacket::Create(Code, 359, 323);
    frame.SetI32(32, TaskID);
    frame.StampChecksum();
    return frame;
}

// 1113 as a console sends it: the permit action at 36, the rule group at 44.
TMgmtPacket PermitFrame(std::int32_t Action, std::int32_t Group) {
    // The command code is repeated inside the payload at 32, ahead of the action and the group.
    TMgmtPacket frame = TMgmtPacket::Create(cmdSendToServerMDSPermitData, 281, 245);
    frame.SetI32(32, cmdSendToServerMDSPermitData);
    frame.SetI32(36, Action);
    frame.SetI32(44, Group);
    frame.StampChecksum();
    return frame;
}

// The server-wide commands: refused (and logged) for an operator, done for an administrator. Values out of
// bounds are refused for both.
TEST_F(LinkerTest, PrivilegedCommandsNeedAnAdministrator) {
    // The folder name is the marker by which the path settings are recognised later: a stored path
    // that contains "elsewhere" can only have come from these frames.
    const QString folder = FHome.FilePath(QStringLiteral("elsewhere"));
    // The same frames go out in both roles, each with a value that can be recognised afterwards:
    // 500 devices, 6000 for the limit, 777 for the mail interval. The 1005 frame names account 2 +
    // 1 + 40 = 43, neither of the two that exist here, so no password used by the test changes.
    // The last frame, an operator's notice of his own edit, is the exception that the operator may
    // send.
    const std::vector<TMgmtPacket> frames = {
        TMgmtPacket::Standard(cmdSetMaxDeviceCount, 1, 500, 0),
        TMgmtPacket::Standard(cmdSetOptionLimit, 0, 6000, 0),
        TMgmtPacket::Standard(cmdSetIPTListSettings, 0, 3, 0, QStringLiteral("10.0.0.9\tphone\tsecret")),
        TMgmtPacket::Standard(cmdSetServerRestart, 0, 1, 600),
        TMgmtPacket::Standard(cmdSetBackupPath, 0, 0, 0, folder + QStringLiteral("/backup")),
        TMgmtPacket::Standard(cmdSetDataOver, 0, 0, 0, QStringLiteral("40")),
        TMgmtPacket::Standard(cmdSetDataKeepDays, 0, 0, 0, QStringLiteral("90")),
        TMgmtPacket::Standard(cmdStartDataManage, 0, 0, 0),
        TMgmtPacket::Standard(cmdSetFolderSizeCheck, 0, 0, 0, QStringLiteral("1")),
        TMgmtPacket::Standard(cmdSetReportPath, 0, 0, 0, folder + QStringLiteral("/report")),
        TMgmtPacket::Standard(cmdUpdateUserData, 0, static_cast<std::int32_t>(kOperatorKey + kAdminKey + 40), 0,
                              QStringLiteral("x")),
        TMgmtPacket::Standard(cmdAccountChanged, 20, 77, 0, QStringLiteral("Edited")),
        TMgmtPacket::Standard(cmdSetAlertMailInterval, 777, 0, 0),
        TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("renamed")),
        FirmwareServerFrame(),
        AutoConfigFrame(),
        // Deleting an account, even the sender's own, and the SNMPv3 profiles are the administrator's too.
        TMgmtPacket::Standard(cmdAccountChanged, 30, static_cast<std::int32_t>(kOperatorKey), 0,
                              QStringLiteral("Deleted")),
        ProfileFrame(10, 31),
        // The changes of devices, groups, hosts and permit rules that only the administrator's screens make.
        TMgmtPacket::Standard(cmdSetGroupManagers, 2, 0, 0, QStringLiteral("rights-read\trights-write\t\t")),
        TMgmtPacket::Standard(cmdDeviceChanged, 10, 1001, 0),
        TMgmtPacket::Standard(cmdDeviceChanged, 40, 1002, 0),
        TMgmtPacket::Standard(cmdDeviceChanged, 50, 1004, 0),
        TMgmtPacket::Standard(cmdDeviceChanged, 51, 77, 1004, QString(), 2),
        TMgmtPacket::Standard(cmdDeviceChanged, 30, 1005, 0),
        PermitFrame(40, 8),
        FirmwareTaskFrame(cmdFirmwareTaskDelete, 77),
        FirmwareTaskFrame(cmdFirmwareTaskPause, 78),
        TMgmtPacket::Standard(1211, 0, 0, 0),
        TMgmtPacket::Standard(1251, 0, 3, 0),
        // Configuration backups and phone-list updates start programs on the server host.
        ScheduleFrame(cmdScheduleTaskAdd, 601, ttConfigBackup),
        ScheduleFrame(cmdScheduleTaskChange, 602, ttPhoneList),
        ScheduleFrame(cmdScheduleTaskDelete, 501, ttConfigBackup),
        // An operator tells of his own edit.
        TMgmtPacket::Standard(cmdAccountChanged, 20, static_cast<std::int32_t>(kOperatorKey), 0,
                              QStringLiteral("Edited")),
    };
    // Activation, parent and deletion are read back from the device itself, so 1004 and 1005 must
    // exist. For 1001 and 1002 the notice to the account's handler is the evidence, and this test
    // does not register them.
    Register(1004);
    Register(1005);
    // Precondition for the activation check: a device that was inactive from the start would look
    // as if the command had taken effect.
    ASSERT_TRUE(Server->ID_Of(1004)->GetActive());
    // Installed for both roles, so that a rule command let through for the operator would be seen
    // as well. It captures the fixture and is removed again at the end of the test.
    Server->RuleManager().SetOnReloadGroup(
        [this](std::int32_t Group) { Hooks.Note(QStringLiteral("ReloadGroup %1").arg(Group)); });
    // Lists what has taken effect so far, in the fixed order of its checks. The operator's run
    // must give an empty list and the administrator's the complete one, so a new privileged
    // command needs a frame, a check here and an entry in the expected list, at the same position.
    // Call it after Drain.
    const auto effects = [&] {
        QStringList done;
        if (Options->GetMaxDeviceCount() == 500)
            done << QStringLiteral("1303");
        if (Options->GetGetheringCount() == 6000)
            done << QStringLiteral("1304");
        if (Options->GetIPTServerIP() == QLatin1String("10.0.0.9"))
            done << QStringLiteral("1612");
        if (Server->GetRestartMode() == 1)
            done << QStringLiteral("15002");
        if (Options->GetBackupFolder().contains(QLatin1String("elsewhere")))
            done << QStringLiteral("1901");
        if (Options->GetDataOver() == 40)
            done << QStringLiteral("1902");
        if (Options->GetDataKeepDays() == 90)
            done << QStringLiteral("1903");
        if (Hooks.Has(QStringLiteral("StartDataManage")))
            done << QStringLiteral("1904");
        if (Options->GetSizeCheck())
            done << QStringLiteral("19000");
        if (Options->GetReportFolder().contains(QLatin1String("elsewhere")))
            done << QStringLiteral("19004");
        if (Hooks.Has(QStringLiteral("RebootHost")))
            done << QStringLiteral("reboot");
        if (Hooks.Has(QStringLiteral("AccountNotice 1 20 77")))
            done << QStringLiteral("1040");
        if (Options->GetAlertMailInterval() == 777)
            done << QStringLiteral("1007");
        if (Hooks.Has(QStringLiteral("SiteName renamed")))
            done << QStringLiteral("1009");
        if (Options->GetFWServerIP() == QLatin1String("10.0.0.8"))
            done << QStringLiteral("1008");
        const std::vector<std::int32_t> events = Spoolers[QStringLiteral("EventSpooler")]->CodesSeen();
        if (std::find(events.begin(), events.end(), cmdSet_AutoCFG_Data) != events.end())
            done << QStringLiteral("1572");
        if (Hooks.Has(QStringLiteral("AccountNotice 1 30 2")) || Hooks.Has(QStringLiteral("AccountNotice 2 30 2")))
            done << QStringLiteral("1040 delete");
        if (Server->SNMPUserProfileCount() == 1)
            done << QStringLiteral("1271");
        if (Server->GetReadCommunity() == QLatin1String("rights-read"))
            done << QStringLiteral("1006");
        // A handler's note of either session: its name, the account's key, the rest.
        const auto noticed = [&](const char* Name, const char* Rest) {
            // Accepts the note under either key. During the operator's run a command wrongly
            // carried out would be noted under key 2, and a check for key 1 alone would overlook
            // it.
            return Hooks.Has(
                       QStringLiteral("%1 %2%3").arg(QLatin1String(Name)).arg(kAdminKey).arg(QLatin1String(Rest))) ||
                   Hooks.Has(
                       QStringLiteral("%1 %2%3").arg(QLatin1String(Name)).arg(kOperatorKey).arg(QLatin1String(Rest)));
        };
        if (noticed("DeviceNotice", " 10 1001 0"))
            done << QStringLiteral("1010 added");
        if (noticed("DeviceNotice", " 40 1002 0"))
            done << QStringLiteral("1010 changed");
        if (!Server->ID_Of(1004)->GetActive())
            done << QStringLiteral("1010 activation");
        if (Server->ID_Of(1004)->GetPIDNetClass() == 77)
            done << QStringLiteral("1010 parent");
        if (Server->ID_Of(1005)->GetDeleted())
            done << QStringLiteral("1010 deleted");
        {
            std::lock_guard guard(Firmware.FLock);
            // Compares whole vectors, so a task deleted or paused twice, or a wrong ID next to the
            // right one, also leaves the entry out.
            if (Firmware.Deleted == std::vector<std::int64_t>{77} && Firmware.Paused == std::vector<std::int64_t>{78})
                done << QStringLiteral("1283 1284");
        }
        // The rule manager's own thread takes the queued rule command.
        if (Server->RuleManager().QueuedCount() > 0 || Hooks.Has(QStringLiteral("ReloadGroup 8")))
            done << QStringLiteral("1113");
        if (noticed("HostNotice", ""))
            done << QStringLiteral("1211");
        if (noticed("ScheduleTask", " 1602 1"))
            done << QStringLiteral("1602 type 1");
        if (noticed("ScheduleTask", " 1603 3"))
            done << QStringLiteral("1603 type 3");
        if (noticed("ScheduleTask", " 1604 501"))
            done << QStringLiteral("1604 of type 1");
        return done;
    };
    {
        // The operator goes first, because effects last: once the administrator has changed the
        // options, an empty list could no longer be shown. The block ends his session before the
        // administrator's begins.
        auto s = Open(Operator);
        for (const TMgmtPacket& frame : frames) {
            ASSERT_TRUE(s->Console.Send(frame));
        }
        // 1011 expects a reply: the operator gets the error reply, the service is not touched.
        const std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Standard(cmdSyslogServiceControl, 1, 0, 0));
        ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
        EXPECT_EQ(reply->Code(), cmdSyslogServiceControl);
        EXPECT_EQ(reply->I32(32), 0);
        // So does a new firmware task: no task identifier, no task.
        TMgmtPacket task = TMgmtPacket::Create(cmdFirmwareTaskNew, 359, 323);
        task.StampChecksum();
        const std::optional<TMgmtPacket> taskReply = s->Request(task);
        ASSERT_TRUE(taskReply) << s->Console.LastError().toStdString();
        EXPECT_EQ(taskReply->Code(), cmdFirmwareTaskNew);
        EXPECT_EQ(taskReply->I32(32), 0);
        {
            std::lock_guard guard(Firmware.FLock);
            EXPECT_TRUE(Firmware.Added.isEmpty());
        }
        // Refusals send no reply for most of these frames, so an empty list means something only
        // after every frame has been dispatched and the queue is empty.
        Drain(*s, QStringLiteral("operator done"));
        EXPECT_EQ(effects(), QStringList());
        EXPECT_FALSE(Hooks.Has(QStringLiteral("ServiceStart KRO_SyslogServer")));
        const QByteArray log = DailyLog();
        EXPECT_TRUE(log.contains("1303 from 127.0.0.1 (operator 2): administrators only"));
        EXPECT_TRUE(log.contains("1005 from 127.0.0.1 (operator 2): administrators only"));
        for (const char* code : {"1007", "1008", "1009", "1572"}) {
            EXPECT_TRUE(log.contains(QByteArray(code) + " from 127.0.0.1 (operator 2): administrators only")) << code;
        }
        for (const char* code :
             {"1006", "1010", "1113", "1211", "1251", "1271", "1281", "1283", "1284", "1602", "1603", "1604"}) {
            EXPECT_TRUE(log.contains(QByteArray(code) + " from 127.0.0.1 (operator 2): administrators only")) << code;
        }
        // The exception mentioned above: key 2, kind 20, target 2. It also shows that the session
        // did handle the operator's frames and that the empty list is not due to a dead
        // connection.
        EXPECT_TRUE(Hooks.Has(QStringLiteral("AccountNotice 2 20 2")));
        // Reports and the data backup are every operator's: added, changed and deleted.
        for (const TMgmtPacket& frame :
             {ScheduleFrame(cmdScheduleTaskAdd, 603, ttReport),
              ScheduleFrame(cmdScheduleTaskAdd, 604, ttDatabaseBackup),
              ScheduleFrame(cmdScheduleTaskChange, 603, ttReport), ScheduleFrame(cmdScheduleTaskDelete, 502, ttReport),
              ScheduleFrame(cmdScheduleTaskDelete, 999, ttReport)}) {
            ASSERT_TRUE(s->Console.Send(frame));
        }
        Drain(*s, QStringLiteral("operator schedules done"));
        const QString op = QString::number(kOperatorKey);
        // The adds and changes are noted by type, 2 for the report and 6 for the data backup; the
        // deletes by ID. ID 999 is unknown to the type lookup and its deletion is still passed on.
        for (const QString& taken : {QStringLiteral(" 1602 2"), QStringLiteral(" 1602 6"), QStringLiteral(" 1603 2"),
                                     QStringLiteral(" 1604 502"), QStringLiteral(" 1604 999")}) {
            EXPECT_TRUE(Hooks.Has(QStringLiteral("ScheduleTask ") + op + taken)) << taken.toStdString();
        }
        // The phone-list password is never written to the log.
        EXPECT_FALSE(log.contains("secret"));
    }
    {
        auto s = Open(Admin);
        for (const TMgmtPacket& frame : frames) {
            ASSERT_TRUE(s->Console.Send(frame));
        }
        const std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Standard(cmdSyslogServiceControl, 1, 0, 0));
        ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
        EXPECT_EQ(reply->I32(32), 1);
        EXPECT_TRUE(Hooks.Has(QStringLiteral("ServiceStart KRO_SyslogServer")));
        Drain(*s, QStringLiteral("admin done"));
        // Drain covers the session's own queue, but the rule command is handed on to the rule
        // manager's thread. Its note has to be awaited separately.
        ASSERT_TRUE(Hooks.WaitFor(QStringLiteral("ReloadGroup 8")));
        // The hook writes to Hooks, a member of this fixture, while the server belongs to the base
        // class and outlives it. Clearing the hook keeps the rule manager's thread from calling
        // into a destroyed recorder.
        Server->RuleManager().SetOnReloadGroup(nullptr);
        // Everything took effect, in the order of the checks.
        const QStringList all = {"1303",         "1304",
                                 "1612",         "15002",
                                 "1901",         "1902",
                                 "1903",         "1904",
                                 "19000",        "19004",
                                 "reboot",       "1040",
                                 "1007",         "1009",
                                 "1008",         "1572",
                                 "1040 delete",  "1271",
                                 "1006",         "1010 added",
                                 "1010 changed", "1010 activation",
                                 "1010 parent",  "1010 deleted",
                                 "1283 1284",    "1113",
                                 "1211",         "1602 type 1",
                                 "1603 type 3",  "1604 of type 1"};
        EXPECT_EQ(effects(), all);
        EXPECT_EQ(Options->GetIPTUserPW(), QStringLiteral("secret"));
        // The 600 in the restart frame is a delay: the server stores the moment it ends, counted
        // from kNow.
        EXPECT_EQ(Server->GetRestartTime(), static_cast<std::uint32_t>(kNow + 600));
        EXPECT_FALSE(DailyLog().contains("secret"));
    }
}

// Values just outside the permitted range, such as 0 and the limit plus one for the device count,
// plus text that is no number and a negative delay. They are sent as administrator, so a refusal
// can only be due to the value, not to missing rights.
TEST_F(LinkerTest, OutOfBoundsValuesAreNotStored) {
    auto s = Open(Admin);
    const std::vector<TMgmtPacket> frames = {
        TMgmtPacket::Standard(cmdSetMaxDeviceCount, 1, 0, 0),
        TMgmtPacket::Standard(cmdSetMaxDeviceCount, 1, kMaxDeviceCountLimit + 1, 0),
        TMgmtPacket::Standard(cmdSetOptionLimit, 1, kMinGetheringCount - 1, 0),
        TMgmtPacket::Standard(cmdSetDataOver, 0, 0, 0, QStringLiteral("-1")),
        TMgmtPacket::Standard(cmdSetDataOver, 0, 0, 0, QStringLiteral("many")),
        TMgmtPacket::Standard(cmdSetDataKeepDays, 0, 0, 0, QStringLiteral("0")),
        TMgmtPacket::Standard(cmdSetServerRestart, 0, 1, -5),
    };
    const int maxDevices = Options->GetMaxDeviceCount();
    const int gethering = Options->GetGetheringCount();
    for (const TMgmtPacket& frame : frames) {
        ASSERT_TRUE(s->Console.Send(frame));
    }
    Drain(*s, QStringLiteral("bounds done"));
    EXPECT_EQ(Options->GetMaxDeviceCount(), maxDevices);
    EXPECT_EQ(Options->GetGetheringCount(), gethering);
    // These are the values the options have before any command, so a clamped value would fail here
    // as surely as a stored one.
    EXPECT_EQ(Options->GetDataOver(), 0);
    EXPECT_EQ(Options->GetDataKeepDays(), 365);
    EXPECT_EQ(Server->GetRestartMode(), 0);
    // A refused value never restarts the host.
    EXPECT_FALSE(Hooks.Has(QStringLiteral("RebootHost")));
}

// An administrator's 1005 sets another operator's password; the operator's own 1005, which carries no old password,
// is refused, and his 1041 with the old one changes it. Only a hash is kept, and the log holds no password.
TEST_F(LinkerTest, PasswordChangesKeepOnlyAHash) {
    auto admin = Open(Admin);
    ASSERT_TRUE(admin->Console.Send(TMgmtPacket::Standard(cmdUpdateUserData, 0, static_cast<std::int32_t>(kOperatorKey),
                                                          0, QStringLiteral("n3w-Pass"))));
    // The operator's session below needs the new password, and the 1005 is applied by the runner,
    // so the test must wait for it first.
    Drain(*admin, QStringLiteral("password done"));
    EXPECT_TRUE(Operator->VerifyPassword(QStringLiteral("n3w-Pass")));

    auto s = Open(Operator);
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdUpdateUserData, 0, static_cast<std::int32_t>(kOperatorKey), 0,
                                                      QStringLiteral("0wn-Pass"))));
    // The old password given here is the one the administrator has just set. An answer of
    // arrStored therefore also confirms that his change arrived and that the operator's rejected
    // 1005 did not replace it.
    EXPECT_EQ(s->Console.ChangeOwnPassword(kOperatorKey, QStringLiteral("n3w-Pass"), QStringLiteral("0wn-Pass 2"),
                                           kReplyTimeoutMs),
              arrStored)
        << s->Console.LastError().toStdString();
    EXPECT_FALSE(Operator->VerifyPassword(QStringLiteral("0wn-Pass")));
    EXPECT_TRUE(Operator->VerifyPassword(QStringLiteral("0wn-Pass 2")));
    // "0wn-Pass" is also the beginning of the final password "0wn-Pass 2", so this one search
    // covers the refused and the accepted password in both the stored hash and the log.
    for (const char* given : {"n3w-Pass", "0wn-Pass"}) {
        EXPECT_FALSE(Operator->SettingsSnapshot()->PasswordHash.contains(QLatin1String(given))) << given;
        EXPECT_FALSE(DailyLog().contains(given)) << given;
    }
    EXPECT_TRUE(
        DailyLog().contains("1005 from 127.0.0.1 (operator 2): the own password changes only with the old one"));
}

// The inflated 1132 reply is the state records of the registered identifiers, as the server holds them.
TEST_F(LinkerTest, StateBlockReplyIsTheServersStateRecords) {
    // A positive and a negative temperature and one device left as registered: records in the
    // wrong order or with a lost sign would not match.
    Register(1001)->SetTempCurrent(41);
    Register(1002)->SetTempCurrent(-3);
    Register(1003);
    auto s = Open(Operator);
    const std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 7));
    ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
    EXPECT_EQ(reply->Code(), 1132);
    EXPECT_EQ(reply->Count(), 7u);
    EXPECT_EQ(reply->SessionValue1(), 0u);
    // This reply has 44 bytes besides its payload, unlike the list replies further down, which
    // have 36.
    EXPECT_EQ(reply->TotalLength(), reply->PayloadLength() + 44);
    const std::optional<QByteArray> records = reply->Inflate();
    ASSERT_TRUE(records);
    QByteArray expected;
    // The expected bytes are taken from the server's live blocks after the reply has arrived. That
    // works because nothing in the test changes a device in between.
    for (int n = 0; n < 3; ++n) {
        expected.append(reinterpret_cast<const char*>(Server->Blocks().State(n)), kDeviceStateSize);
    }
    EXPECT_EQ(*records, expected);
}

// The values under test are planted beforehand: 12, 34 and the two large totals come from the
// recording spooler, while the language, the mail interval and the detection count are set here.
TEST_F(LinkerTest, LiveSyncSendsTheServerStateAndRecordsTheShownDevice) {
    TKRO_Device* device = Register(1002);
    device->IncDetectCount(3);
    FBlock.LanguageID = kLangKorean;
    Options->SetAlertMailInterval(240);
    auto s = Open(Operator);
    const std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Standard(cmdLiveSync, 1002, 0, 0));
    ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
    ASSERT_EQ(reply->Size(), 189);
    EXPECT_EQ(reply->Code(), cmdLiveSync);
    EXPECT_EQ(reply->I32(76), 12);
    EXPECT_EQ(reply->I32(80), 34);
    EXPECT_EQ(reply->I32(96), 1002);
    EXPECT_EQ(reply->I32(101), kLangKorean);
    EXPECT_EQ(reply->I32(105), 240);
    // The spooler's cut and stored counts, eight bytes each.
    EXPECT_EQ(qFromLittleEndian<std::int64_t>(reply->Bytes().constData() + 133), 5000000000);
    EXPECT_EQ(qFromLittleEndian<std::int64_t>(reply->Bytes().constData() + 141), 7000000001);
    const TKROServerState state = Blocks->ServerStateSnapshot().value();
    EXPECT_EQ(state.MaxDeviceID, 1002);
    // The shown device is recorded after the reply: the next answer comes after it.
    ASSERT_TRUE(s->Request(TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0)));
    EXPECT_EQ(Operator->ShownDevice(), 1002);
    // The count was raised to 3 at the start; showing the device to an operator has set it back to
    // 0.
    EXPECT_EQ(device->GetDetectTotal(), 0);
}

// After another console logs in with the same account, this session's marked replies carry that console's
// address at 8, and what needs the account is answered with the error reply.
TEST_F(LinkerTest, TakenOverSessionCarriesTheNewConsolesAddress) {
    // The order of the two calls decides who loses the account. The takeover is complete when the
    // second Open returns, so the checks that follow need no wait.
    auto older = Open(Admin);
    auto newer = Open(Admin);
    EXPECT_EQ(older->Linker->Account(), nullptr);
    EXPECT_EQ(newer->Linker->Account(), Admin);
    const TMgmtPacket block = TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 1);
    Register(1001);
    std::optional<TMgmtPacket> reply = older->Request(block);
    ASSERT_TRUE(reply) << older->Console.LastError().toStdString();
    EXPECT_EQ(reply->SessionValue1(), kLoopback);
    EXPECT_EQ(reply->SessionValue2(), 0u);
    reply = newer->Request(block);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->SessionValue1(), 0u);

    // 1060 and 1800 kind 55 need the account: error replies, with the session values.
    reply = older->Request(TMgmtPacket::Standard(cmdRequestNextID, 0, 4, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code(), cmdRequestNextID);
    EXPECT_EQ(reply->I32(40), 0);
    EXPECT_EQ(reply->SessionValue1(), kLoopback);
    reply = newer->Request(TMgmtPacket::Standard(cmdRequestNextID, 0, 4, 0));
    ASSERT_TRUE(reply);
    // 1 * 1000 + 4, from the fake NextID. The older session got 0 for the same request because it
    // has no account left to ask.
    EXPECT_EQ(reply->I32(40), 1004);
    reply = older->Request(TMgmtPacket::Standard(cmdRequestNotice, 55, 9, 9));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->I32(36), 0);
    EXPECT_EQ(reply->I32(40), 0);
    reply = newer->Request(TMgmtPacket::Standard(cmdRequestNotice, 55, 9, 9));
    ASSERT_TRUE(reply);
    // Both fields hold the same new identifier, 1 * 1000 + 41, from the account's NextID handler.
    EXPECT_EQ(reply->I32(36), 1041);
    EXPECT_EQ(reply->I32(40), 1041);
    // 1611 carries no session values, also after the take-over.
    reply = older->Request(TMgmtPacket::Standard(cmdGetIPTListDownloadURL, 0, 0, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->SessionValue1(), 0u);
    // The older session, which no longer has an operator, may change nothing; the newer one's notices reach the
    // account's handlers.
    ASSERT_TRUE(older->Console.Send(TMgmtPacket::Standard(1211, 0, 0, 0)));
    // With no account the older session is drained by a live sync request and by watching its
    // queue, since it may not set a site name.
    Drain(*older, QStringLiteral("older done"));
    EXPECT_FALSE(Hooks.Has(QStringLiteral("HostNotice 1")));
    EXPECT_TRUE(DailyLog().contains("1211 from 127.0.0.1 (operator none): administrators only"));
    ASSERT_TRUE(newer->Console.Send(TMgmtPacket::Standard(1211, 0, 0, 0)));
    Drain(*newer, QStringLiteral("newer done"));
    EXPECT_TRUE(Hooks.Has(QStringLiteral("HostNotice 1")));
}

// Requests the replies leave unanswered elsewhere get their error reply here: the console blocks on them.
TEST_F(LinkerTest, EveryRequestThatExpectsAReplyGetsOne) {
    // The one registered device serves the last-but-one case: it exists but is no backbone, and is
    // answered with the same error as an unknown device.
    Register(1001);
    struct Case {
        const char* Name;
        TMgmtPacket Request;
        std::int32_t Error; // at 40
    };
    const std::vector<Case> cases = {
        {"state block with 0 at 32", TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 0, 0, 5), 3},
        {"no detections", TMgmtPacket::Short(cmdRequest_MdsDetectData, 0, 0), 3},
        {"port data of identifier 0", TMgmtPacket::Short(1124, 0, 0), 3},
        {"PoE data of identifier 0", TMgmtPacket::Short(1127, 0, 0), 6},
        {"port data of an unknown device", TMgmtPacket::Short(1125, 99999, 0), 4},
        {"radio state of an unknown device", TMgmtPacket::Short(1851, 5000, 0), 730},
        {"wireless info of identifier 0", TMgmtPacket::Short(1857, 0, 0), 736},
        {"traffic of identifier 0", TMgmtPacket::Short(cmdRequestHourTraffic, 0, 0), 5},
        {"traffic of an unknown device", TMgmtPacket::Short(cmdRequestHourTraffic, 4000, 0), 5},
        {"chassis of an unknown device", TMgmtPacket::Short(cmdRequestBackboneData, 4000, 0), 5},
        {"chassis of a device that is no backbone", TMgmtPacket::Short(cmdRequestBackboneData, 1001, 0), 5},
        {"empty host store", TMgmtPacket::Short(cmdRequestOnlineHosts, 0, 0), 4},
    };
    auto s = Open(Operator);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<TMgmtPacket> reply = s->Request(c.Request);
        ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
        // The error reply repeats the request: same code, same size, same value at 32, with the
        // error number at 40. Successful replies to some of these requests come under another
        // code, so the console can tell them apart.
        EXPECT_EQ(reply->Code(), c.Request.Code());
        EXPECT_EQ(reply->Size(), c.Request.Size());
        EXPECT_EQ(reply->I32(32), c.Request.I32(32));
        EXPECT_EQ(reply->I32(40), c.Error);
    }
}

TEST_F(LinkerTest, DeviceDataRepliesCarryTheDevicesTables) {
    TKRO_Device* device = Register(1003);
    device->UpdatePortState([](TPortStateTable& Table) {
        // Byte i holds i + 1, so a table copied from a shifted position is noticed. The table has
        // 256 bytes and the last value wraps to 0.
        for (std::size_t i = 0; i < sizeof(Table); ++i) {
            reinterpret_cast<std::uint8_t*>(&Table)[i] = static_cast<std::uint8_t>(i + 1);
        }
    });
    std::array<std::uint8_t, TKRO_Device::kAuxStates> aux{};
    for (std::size_t i = 0; i < aux.size(); ++i) {
        aux[i] = static_cast<std::uint8_t>(100 + i);
    }
    device->SetAuxStates(aux);
    // A seven-byte head comes before the 1024 data bytes. Its third byte, 2, is the block's index:
    // the 1851 reply shows the data at 36 + 2 * 1024 = 2084. The data length follows at byte 3 in
    // little-endian order.
    QByteArray radio(7 + 1024, '\0');
    radio[0] = 59;
    radio[1] = 11;
    radio[2] = 2;
    qToLittleEndian<std::int32_t>(1024, radio.data() + 3);
    // The pattern repeats after 251 bytes, not after a power of two: byte 256 holds 5, not 0. A
    // copy displaced by 256 or 512 bytes would therefore differ.
    for (int i = 0; i < 1024; ++i) {
        radio[7 + i] = static_cast<char>(i % 251);
    }
    device->SetRadioBlock(radio);
    // The first byte is not sent. The reply starts with byte 1 at offset 36, so the 9 is found at
    // 36 and the 0xBEEF written at 241 is found at 36 + 240.
    QByteArray wireless(243, '\0');
    wireless[0] = 60;
    wireless[1] = 9;
    wireless[240] = 77;
    qToLittleEndian<std::uint16_t>(0xBEEF, wireless.data() + 241);
    device->SetWirelessInfo(wireless);

    struct Case {
        std::int32_t Code;
        int Total;
        int Payload;
    };
    // Request code, total size and payload length. The totals add up from the checks below: 1124
    // has its table at 44, 120 bytes of it, then 24 auxiliary bytes and 4 more, which is 192; 1850
    // has 36 + 10240 + 4 = 10280. The auxiliary bytes are not counted in the payload length.
    const Case cases[] = {{1124, 192, 120},     {1125, 328, 256},     {1126, 318, 270},     {1127, 624, 576},
                          {1850, 10280, 10240}, {1851, 10280, 10240}, {1852, 10280, 10240}, {1857, 304, 264}};
    auto s = Open(Operator);
    const TPortStateTable ports = device->GetPortState();
    const TPoEStateTable poe = device->GetPoEState();
    const QByteArray portBytes(reinterpret_cast<const char*>(&ports), sizeof(ports));
    const QByteArray poeBytes(reinterpret_cast<const char*>(&poe), sizeof(poe));
    const QByteArray auxBytes(reinterpret_cast<const char*>(aux.data()), aux.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        const std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Short(c.Code, 1003, 0));
        ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
        // Data replies use the request's code plus ten, for example 1134 for 1124.
        EXPECT_EQ(reply->Code(), c.Code + 10);
        EXPECT_EQ(reply->Size(), c.Total);
        EXPECT_EQ(static_cast<int>(reply->PayloadLength()), c.Payload);
        EXPECT_EQ(reply->Count(), 1u);
        const QByteArray& bytes = reply->Bytes();
        switch (c.Code) {
        case 1124:
            // This reply carries just the first 120 bytes of the port table; 1125 sends all 256,
            // and its auxiliary bytes move back to 300 accordingly.
            EXPECT_EQ(bytes.mid(44, 120), portBytes.left(120));
            EXPECT_EQ(bytes.mid(164, 24), auxBytes);
            break;
        case 1125:
            EXPECT_EQ(bytes.mid(44, 256), portBytes);
            EXPECT_EQ(bytes.mid(300, 24), auxBytes);
            break;
        case 1126:
            EXPECT_EQ(bytes.mid(44, 270), poeBytes.left(270));
            break;
        case 1127:
            EXPECT_EQ(bytes.mid(44, 576), poeBytes);
            break;
        case 1851:
            EXPECT_EQ(bytes.mid(36 + 2 * 1024, 1024), radio.mid(7));
            break;
        case 1857:
            EXPECT_EQ(reply->U8(36), 9);
            EXPECT_EQ(reply->U16(36 + 240), 0xBEEF);
            break;
        default:
            // Reached by 1850 and 1852. Only the 1851 data was set on the device, so theirs must
            // be zero throughout and must not show the block stored for the neighbour.
            EXPECT_EQ(bytes.mid(36, 10240), QByteArray(10240, '\0'));
            break;
        }
        if (c.Code <= 1127) {
            // The port and PoE replies carry this eight-byte mask at 36, which is why their tables
            // begin at 44 and those of the radio and wireless replies at 36.
            EXPECT_EQ(reply->U64(36), device->GetPortLinkMask());
        }
    }
}

TEST_F(LinkerTest, ListRepliesOfEmptyAndFilledStores) {
    auto s = Open(Operator);
    // An empty configuration spool: 36 bytes, count 0.
    std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0));
    ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
    EXPECT_EQ(reply->Size(), 36);
    EXPECT_EQ(reply->Count(), 0u);
    EXPECT_EQ(reply->PayloadLength(), 0u);
    // One request waiting: one 247-byte record.
    QByteArray request(kConfigRequestSize, '\0');
    request[0] = kConfigRequestKind;
    request[1] = 0x00;
    request[2] = 0x22;
    request[6] = 0x05;
    ASSERT_TRUE(Config->Add(request, 1001));
    reply = s->Request(TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Size(), 36 + kConfigItemSize);
    EXPECT_EQ(reply->Count(), 1u);
    // The record lies at 32 and the frame's last four bytes follow it, so 36 + 247 = 283 bytes in
    // total.
    EXPECT_EQ(reply->Bytes().mid(32, kConfigItemSize), Config->ListRecords());

    // One detection: one 16-byte record.
    TMDSDetectionRec detection{};
    detection.Kind = 11;
    detection.DetectTime = 1735732800; // 2025-01-01 12:00 UTC: a detection without a time is refused
    ASSERT_NE(Filter->AddDetection(1001, QByteArray(reinterpret_cast<const char*>(&detection), kDetectionSize11)),
              nullptr);
    reply = s->Request(TMgmtPacket::Short(cmdRequest_MdsDetectData, 0, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code(), 1133);
    EXPECT_EQ(reply->Count(), 1u);
    const std::optional<QByteArray> detections = reply->Inflate();
    ASSERT_TRUE(detections);
    EXPECT_EQ(*detections, Filter->ListRecords());
    EXPECT_EQ(detections->size(), kDetectionListRecordSize);

    // One host in slot 1: count is the highest slot, the records start at slot 1.
    Hosts->Lock();
    // The list stays locked from reserving the slot until it is indexed, so no other thread meets
    // a half-filled record. It is released before the request, as the session reads the same list.
    const int slot = Hosts->AllocateSlot();
    THostRecord* host = Hosts->GetRecord(slot);
    host->IPv4 = 0x0A000001;
    host->DeviceID = 1001;
    host->IndexRef = 1;
    std::memcpy(host->NetBIOSName, "PC-1", 4);
    Hosts->AddToIndex(slot);
    Hosts->Unlock();
    ASSERT_EQ(slot, 1);
    reply = s->Request(TMgmtPacket::Short(cmdRequestOnlineHosts, 0, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code(), cmdRequestOnlineHosts);
    EXPECT_EQ(reply->Count(), 1u);
    const std::optional<QByteArray> hosts = reply->Inflate();
    ASSERT_TRUE(hosts);
    // The list's bytes begin with slot 0, which the reply leaves out, so one record is skipped
    // before comparing.
    EXPECT_EQ(*hosts, Hosts->HostListBytes().mid(kHostRecordSize));

    // Firmware tasks: none is a 36-byte frame with count 0; after an administrator's 1281 the task is listed.
    reply = s->Request(TMgmtPacket::Short(cmdFirmwareUpgradeTaskState, 0, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Size(), 36);
    EXPECT_EQ(reply->Count(), 0u);
    TMgmtPacket task = TMgmtPacket::Create(cmdFirmwareTaskNew, 359);
    task.SetField(40, QByteArray(100, 'r'));
    task.StampChecksum();
    auto admin = Open(Admin);
    reply = admin->Request(task);
    ASSERT_TRUE(reply);
    // 1 * 1000 + 42: the identifier comes from the administrator's NextID handler, not from the
    // return value of AddTask.
    EXPECT_EQ(reply->I32(32), 1042);
    reply = s->Request(TMgmtPacket::Short(cmdFirmwareUpgradeTaskState, 0, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Count(), 1u);
    const std::optional<QByteArray> tasks = reply->Inflate(32);
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->size(), 323);
    // The request left the first four bytes of the record unset. The new identifier is found there
    // in the list, so the session wrote it into the record before handing it over.
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(tasks->constData()), 1042);
}

// The console's whole road: connect, log in with the operator's password at an intake, and the session that the
// listener's factory makes answers from then on.
TEST_F(LinkerTest, ConsoleLogsInAndTheFactoryMadeSessionAnswers) {
    ASSERT_TRUE(Operator->SetPassword(QStringLiteral("pw 2")));
    test::TTestConsole console;
    ASSERT_TRUE(console.Connect(QStringLiteral("127.0.0.1"), Listener.Port())) << console.LastError().toStdString();
    TTcpConnection connection(Listener.Accept());
    const TKRO_Linker::TFactory factory = TKRO_Linker::Factory(Context);
    std::shared_ptr<TConnectionSession> session;
    // Plays the listener's part on a thread of its own, because the console calls below block
    // until they are answered.
    std::thread intake([&] {
        // What the listener does before a session exists, reduced to the two frames.
        const auto readFrame = [&connection]() -> TMgmtPacket {
            // The header comes first because the total length is in it, at 20; the buffer is then
            // enlarged and the rest read behind the header. If the header cannot be read, the
            // empty packet returned lacks code 1001 and the intake stops.
            QByteArray bytes(MgmtHeaderSize, '\0');
            if (!connection.ReadExact(bytes.data(), MgmtHeaderSize)) {
                return {};
            }
            bytes.resize(qFromLittleEndian<std::uint32_t>(bytes.constData() + 20));
            connection.ReadExact(bytes.data() + MgmtHeaderSize, bytes.size() - MgmtHeaderSize);
            return TMgmtPacket(bytes);
        };
        if (readFrame().Code() != 1001) {
            return;
        }
        TMgmtPacket hello = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
        hello.StampChecksum();
        connection.Write(hello.Bytes());
        TMgmtPacket login = readFrame();
        const QStringList idAndPassword = login.Text().split(QLatin1Char('\t'));
        const std::shared_ptr<TUserAccount> account = Users->FindByKey(login.U32(36));
        const bool ok = account && idAndPassword.size() == 2 && account->VerifyPassword(idAndPassword[1]);
        // The login frame itself goes back as the answer with its text replaced, so its checksum
        // has to be stamped again.
        login.SetText(ok ? QStringLiteral("Login OK") : QStringLiteral("Unknown User"));
        login.StampChecksum();
        connection.Write(login.Bytes());
        if (ok) {
            session = factory(connection, account);
            // Runs for as long as the console stays connected, so the intake thread ends only
            // after the console has been closed.
            session->Execute();
        }
    });
    const std::optional<TMgmtPacket> hello = console.SessionConnect(kReplyTimeoutMs);
    ASSERT_TRUE(hello) << console.LastError().toStdString();
    EXPECT_EQ(hello->Size(), MgmtSessionConnectReplySize);
    const std::optional<TMgmtPacket> login =
        console.Login(kOperatorKey, QStringLiteral("op2"), QStringLiteral("pw 2"), kReplyTimeoutMs);
    ASSERT_TRUE(login) << console.LastError().toStdString();
    EXPECT_EQ(login->Text(), QStringLiteral("Login OK"));
    const std::optional<TMgmtPacket> next =
        console.Request(TMgmtPacket::Standard(cmdRequestNextID, 0, 7, 0), kReplyTimeoutMs, cmdRequestNextID);
    ASSERT_TRUE(next) << console.LastError().toStdString();
    // 2 * 1000 + 7: the answer comes from the handlers of the account that logged in, which shows
    // that the factory tied the session to the right one.
    EXPECT_EQ(next->I32(40), 2007);
    EXPECT_TRUE(Operator->LoggedIn());
    EXPECT_EQ(Operator->PeerAddress(), console.LocalAddress());
    EXPECT_EQ(Operator->Session(), std::dynamic_pointer_cast<TAccountSession>(session));
    // The console must be closed before the join, or Execute would go on waiting for frames and
    // the join would not return.
    console.Close();
    intake.join();
}

// An answer to an automatic-configuration request goes to the event queue; a session without its account drops it.
TEST_F(LinkerTest, AutoConfigAnswerIsQueuedAsAnEvent) {
    TMgmtPacket answer = TMgmtPacket::Create(cmdSet_AutoCFG_Data, 211);
    answer.SetI32(32, 1001);
    answer.StampChecksum();
    auto older = Open(Admin);
    auto newer = Open(Admin);
    ASSERT_TRUE(older->Console.Send(answer));
    // The close command acts as a barrier. It is read after the answer, so once the connection has
    // closed the answer has been dealt with and the empty event list is final.
    ASSERT_TRUE(older->Console.Send(TMgmtPacket::Standard(cmdCloseConnection, 0, 0, 0)));
    EXPECT_TRUE(older->Console.WaitClosed());
    EXPECT_TRUE(Spoolers[QStringLiteral("EventSpooler")]->CodesSeen().empty());
    ASSERT_TRUE(newer->Console.Send(answer));
    ASSERT_TRUE(newer->Request(TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0)));
    // Exactly one code: the newer session's answer was queued once, and nothing of the older one's
    // turned up late.
    EXPECT_EQ(Spoolers[QStringLiteral("EventSpooler")]->CodesSeen(), std::vector<std::int32_t>{cmdSet_AutoCFG_Data});
}

// The phone-list password goes only to administrators.
TEST_F(LinkerTest, PhoneListPasswordOnlyForAdministrators) {
    Options->SetIPTServerType(2);
    Options->SetIPTServerIP(QStringLiteral("10.1.1.1"));
    Options->SetIPTUserID(QStringLiteral("list"));
    Options->SetIPTUserPW(QStringLiteral("pw!"));
    const TMgmtPacket request = TMgmtPacket::Standard(cmdGetIPTListDownloadURL, 0, 0, 0);
    auto op = Open(Operator);
    std::optional<TMgmtPacket> reply = op->Request(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->I32(36), 2);
    // An operator still gets the last tab with nothing behind it, so the text has three fields for
    // both roles and the console can split it in the same way.
    EXPECT_EQ(reply->Text(), QStringLiteral("10.1.1.1\tlist\t"));
    auto admin = Open(Admin);
    reply = admin->Request(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Text(), QStringLiteral("10.1.1.1\tlist\tpw!"));
}

// Frames whose fields or counts do not fit are refused without harm; the session goes on. A frame that fails
// the check ends the session.
TEST_F(LinkerTest, MalformedFramesNeverCrash) {
    auto s = Open(Admin);
    // A profile record cut short, a firmware list whose stream runs past the frame, one that is no zlib stream,
    // a schedule record cut short.
    TMgmtPacket profile = TMgmtPacket::Create(cmdSendSNMPUserProfile, 60);
    profile.StampChecksum();
    // Claims a payload of 5000 bytes in a frame of 60. The claim must be checked against the frame
    // before anything is inflated, and such a frame is not handed to the firmware list.
    TMgmtPacket beyond = TMgmtPacket::Create(cmdFirmwareTaskExtraData, 60, 5000);
    beyond.StampChecksum();
    TMgmtPacket garbage = TMgmtPacket::Create(cmdFirmwareTaskExtraData, 60, 20);
    garbage.SetField(32, QByteArray(20, '\x55'));
    garbage.StampChecksum();
    // 48 bytes in total cannot hold the schedule record, whose proper frame has 140. No schedule
    // note may appear for it.
    TMgmtPacket schedule = TMgmtPacket::Create(cmdScheduleTaskAdd, 48);
    schedule.StampChecksum();
    TMgmtPacket shortTask = TMgmtPacket::Create(cmdFirmwareTaskNew, 100);
    shortTask.StampChecksum();
    TMgmtPacket unknown = TMgmtPacket::Standard(4242, 0, 0, 0);
    // None of these five is answered, so the request that follows also shows that the session has
    // survived them.
    for (const TMgmtPacket* frame : {&profile, &beyond, &garbage, &schedule, &unknown}) {
        ASSERT_TRUE(s->Console.Send(*frame));
    }
    // A task record cut short expects a reply: its error reply.
    std::optional<TMgmtPacket> reply = s->Request(shortTask);
    ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
    EXPECT_EQ(reply->Code(), cmdFirmwareTaskNew);
    EXPECT_EQ(reply->I32(32), 0);
    {
        std::lock_guard guard(Firmware.FLock);
        EXPECT_EQ(Firmware.TargetCalls, 1); // only the stream inside the frame was handed on
        EXPECT_TRUE(Firmware.Added.isEmpty());
    }
    EXPECT_FALSE(Hooks.Has(QStringLiteral("Schedule 1 1602")));
    reply = s->Request(TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0));
    ASSERT_TRUE(reply) << "the session goes on";
    EXPECT_TRUE(DailyLog().contains("KRO : Unknown protocol (127.0.0.1)"));

    // A bad checksum ends the session.
    TMgmtPacket bad = TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0);
    bad.SetU32(28, bad.Checksum() + 1);
    ASSERT_TRUE(s->Console.Send(bad));
    // The end text is what Execute returned, so it names the reason; WaitEnd may block here
    // because the bad frame is bound to end the session.
    EXPECT_EQ(s->WaitEnd(), QStringLiteral("KRO - Rx Exception : Checksum mismatch"));
    EXPECT_TRUE(s->Console.WaitClosed());
}

TEST_F(LinkerTest, ImpossibleLengthEndsTheSession) {
    auto s = Open(Operator);
    TMgmtPacket frame = TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0);
    frame.SetU32(20, MgmtMaxFrameSize + 1);
    // Only the header part is sent. The session has to give up on the length alone; if it waited
    // for the announced bytes, WaitEnd would not return.
    ASSERT_TRUE(s->Console.SendBytes(frame.Bytes().left(32)));
    EXPECT_TRUE(s->WaitEnd().startsWith(QStringLiteral("KRO - Rx Exception : ")));
}

TEST_F(LinkerTest, LogoutAnswersLogsOutAndCloses) {
    auto s = Open(Operator);
    ASSERT_TRUE(Operator->LoggedIn());
    const std::optional<TMgmtPacket> reply = s->Request(TMgmtPacket::Standard(cmdLogout, 0, 0, 0));
    ASSERT_TRUE(reply) << s->Console.LastError().toStdString();
    EXPECT_EQ(reply->Code(), cmdLogout);
    EXPECT_EQ(reply->Text(), QStringLiteral("Logout OK"));
    EXPECT_TRUE(s->Console.WaitClosed());
    // Execute returns no text after an orderly logout, in contrast to the exception texts of the
    // tests above.
    EXPECT_EQ(s->WaitEnd(), QString());
    EXPECT_FALSE(Operator->LoggedIn());
}

TEST_F(LinkerTest, DeviceChangedNoticesAndActivation) {
    Register(1004);
    Register(1005);
    auto s = Open(Admin);
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdDeviceChanged, 50, 1004, 0)));
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdDeviceChanged, 51, 77, 1004, QString(), 2)));
    // Device 1009 was not registered. Deleting it must be ignored without a notice, while the same
    // command for 1005 right after it takes effect.
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdDeviceChanged, 30, 1001 + 8, 0)));
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdDeviceChanged, 30, 1005, 0)));
    Drain(*s, QStringLiteral("devices done"));
    TKRO_Device* device = Server->ID_Of(1004);
    EXPECT_FALSE(device->GetActive());
    // For kind 51 the frame gives the new parent 77 first and the device 1004 second; the notice
    // turns them round and names the device first.
    EXPECT_EQ(device->GetPIDNetClass(), 77);
    EXPECT_FALSE(device->GetDeleted());
    EXPECT_TRUE(Server->ID_Of(1005)->GetDeleted());
    const QStringList notes = Hooks.Copy();
    EXPECT_TRUE(notes.contains(QStringLiteral("DeviceNotice 1 50 1004 0")));
    EXPECT_TRUE(notes.contains(QStringLiteral("DeviceNotice 1 51 1004 77")));
    EXPECT_TRUE(notes.contains(QStringLiteral("DeviceNotice 1 30 1005 0")));
    EXPECT_FALSE(notes.contains(QStringLiteral("DeviceNotice 1 30 1009 0")));
    // The activation change queued its event outside the device-list lock.
    EXPECT_FALSE(Spoolers[QStringLiteral("EventSpooler")]->CodesSeen().empty());
}

// A receiver that never answers holds neither the runner nor the session beyond the window time-out.
TEST_F(LinkerTest, HungWindowReceiverDoesNotStallTheQueue) {
    // The process number makes the handle differ between test programs running at the same time,
    // so that one does not receive the other's messages.
    const std::uint32_t handle = 0x50000000u + static_cast<std::uint32_t>(::getpid());
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> received{0};
    // The handler counts the message and then blocks until the test lets it go, which imitates a
    // window that is open but does not respond.
    TWindowMessageReceiver receiver(handle, [&](std::int32_t, std::int64_t, std::int64_t) {
        ++received;
        std::unique_lock guard(lock);
        released.wait(guard, [&] { return release; });
        return std::int64_t(0);
    });
    ASSERT_TRUE(receiver.WaitListening());
    FBlock.SyslogReceiverWindow = handle;
    // Set before Open, like the receiver's handle in the shared block. A short limit keeps the
    // test quick, as the runner has to sit out the time-out for a message to the hung receiver.
    Context.WindowTimeoutMs = 100;
    auto s = Open(Admin);
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdSetAlertMailInterval, 300, 0, 0)));
    ASSERT_TRUE(s->Console.Send(TMgmtPacket::Standard(cmdDeviceChanged, 10, 1001, 0)));
    Drain(*s, QStringLiteral("window done"));
    EXPECT_EQ(Options->GetAlertMailInterval(), 300);
    EXPECT_TRUE(Hooks.Has(QStringLiteral("DeviceNotice 1 10 1001 0")));
    // The receiver got the first message (and hangs on it) at some point; wait for that without a tight bound.
    for (int i = 0; i < 6000 && received.load() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(received.load(), 1);
    // The receiver is still held at this point, so a direct send must run into the time-out and
    // report failure. Releasing it earlier would defeat the check.
    EXPECT_FALSE(s->Linker->SendToWindow(9026, 1, 1));
    {
        // The handler has to be let go before the test returns, since the receiver is destroyed
        // there. The flag is set under the lock that the handler waits with, so the wake-up cannot
        // be lost.
        std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();
}

} // namespace
} // namespace kro
