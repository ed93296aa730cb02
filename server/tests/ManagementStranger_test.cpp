// The management port of the real KRO_Server against a stranger: a session whose password has expired, account
// rows changed past the server, login proofs given before a password change, and long frames before login.

#include "common/CU_DateUtils.h"
#include "common/CU_Password.h"
#include "common/U_AccountRequest.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kro {
namespace {

constexpr int kTimeoutMs = 30000;
const QString kLoopback = QStringLiteral("127.0.0.1");

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = kTimeoutMs) {
    return test::WaitUntil(Condition, TimeoutMs);
}

class ManagementStrangerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Ok()) << Server.Error().toStdString();
        ASSERT_TRUE(Server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
            << Server.Error().toStdString();
    }

    // A console that connected, read the connect reply and logged in (none when the login was refused); the
    // login's answer in Answer.
    std::unique_ptr<test::TTestConsole> LoggedIn(std::uint32_t Key, const QString& ID, const QString& Password,
                                                 QString* Answer = nullptr) {
        auto console = std::make_unique<test::TTestConsole>();
        if (!console->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs) ||
            !console->SessionConnect(kTimeoutMs)) {
            ADD_FAILURE() << console->LastError().toStdString();
            return nullptr;
        }
        const std::optional<TMgmtPacket> reply = console->Login(Key, ID, Password, kTimeoutMs);
        const QString text = reply ? reply->Text() : QStringLiteral("<none>");
        if (Answer != nullptr) {
            *Answer = text;
        }
        // An earlier console of the operator that went without logging out still holds the account: taken over.
        const bool in = text == QLatin1String("Login OK") || text == QLatin1String("Another user is already logged.");
        return in ? std::move(console) : nullptr;
    }
    QString LoginAnswer(std::uint32_t Key, const QString& ID, const QString& Password) {
        QString answer;
        LoggedIn(Key, ID, Password, &answer);
        return answer;
    }
    // The proof a login with the right password gets (empty when it got none); Kept keeps its console.
    QByteArray ProofOf(std::uint32_t Key, const QString& ID, const QString& Password,
                       std::unique_ptr<test::TTestConsole>* Kept = nullptr) {
        auto console = std::make_unique<test::TTestConsole>();
        if (!console->Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs) ||
            !console->SessionConnect(kTimeoutMs)) {
            ADD_FAILURE() << console->LastError().toStdString();
            return {};
        }
        const std::optional<TMgmtPacket> reply = console->Login(Key, ID, Password, kTimeoutMs);
        const QByteArray proof = reply ? LoginProofOf(*reply) : QByteArray();
        if (Kept != nullptr) {
            *Kept = std::move(console);
        }
        return proof;
    }
    // Whether the server counts Proof as one of the operator's: a mistyped password presented with a valid proof
    // gets it back in the answer, one presented with a proof that counts as none gets nothing. Each try comes from
    // an address of its own, which has not failed yet.
    bool ProofCounts(std::uint32_t Key, const QString& ID, const QByteArray& Proof) {
        test::TTestConsole console;
        const QString from = QStringLiteral("127.0.4.%1").arg(++FProofTries);
        if (!console.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs, from) ||
            !console.SessionConnect(kTimeoutMs)) {
            ADD_FAILURE() << console.LastError().toStdString();
            return false;
        }
        const std::optional<TMgmtPacket> reply = console.Login(Key, ID, QStringLiteral("a typo"), kTimeoutMs, Proof);
        EXPECT_TRUE(reply && reply->Text() == QLatin1String("Unknown User")) << console.LastError().toStdString();
        return reply && LoginProofOf(*reply) == Proof;
    }

    QVariant ManagerColumn(std::uint32_t Key, const char* Column) {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        if (!q.Prepare(QStringLiteral("SELECT %1 FROM Manager WHERE UserIDX = :pKey").arg(QLatin1String(Column))) ||
            !q.Bind(QStringLiteral("pKey"), static_cast<qint64>(Key)) || !q.Exec() || !q.Next()) {
            return {};
        }
        return q.Value(0);
    }
    void Exec(const QString& Sql, const QString& Hash = QString()) {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Prepare(Sql)) << q.LastError().toStdString();
        if (!Hash.isEmpty()) {
            q.Bind(QStringLiteral("pPW"), Hash);
        }
        ASSERT_TRUE(q.Exec()) << q.LastError().toStdString();
    }
    bool RowSigned(std::uint32_t Key) {
        const std::optional<TServerKey> key = Server.ServerKey();
        TAccountRow row{Key,
                        ManagerColumn(Key, "User_ID").toString(),
                        ManagerColumn(Key, "PowerLevel").toInt(),
                        ManagerColumn(Key, "PW").toString(),
                        std::nullopt,
                        ManagerColumn(Key, "PWChangeTerm").toInt()};
        if (const QVariant date = ManagerColumn(Key, "PWChangeDate"); !date.isNull()) {
            row.PWChangeDate = date.toLongLong();
        }
        return key && key->VerifyAccount(row, ManagerColumn(Key, "AccountMAC").toString());
    }
    // What a login or a right reads of an account's row, with its signature, as a copy of the row holds them.
    struct SavedRow {
        QVariant PW, PowerLevel, PWChangeDate, PWChangeTerm, AccountMAC;
    };
    SavedRow SaveRow(std::uint32_t Key) {
        return {ManagerColumn(Key, "PW"), ManagerColumn(Key, "PowerLevel"), ManagerColumn(Key, "PWChangeDate"),
                ManagerColumn(Key, "PWChangeTerm"), ManagerColumn(Key, "AccountMAC")};
    }
    void WriteBack(std::uint32_t Key, const SavedRow& Row) {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Prepare(QStringLiteral("UPDATE Manager SET PW=:pPW, PowerLevel=:pLevel, PWChangeDate=:pDate, "
                                             "PWChangeTerm=:pTerm, AccountMAC=:pMac WHERE UserIDX=:pKey")))
            << q.LastError().toStdString();
        q.Bind(QStringLiteral("pPW"), Row.PW);
        q.Bind(QStringLiteral("pLevel"), Row.PowerLevel);
        q.Bind(QStringLiteral("pDate"), Row.PWChangeDate);
        q.Bind(QStringLiteral("pTerm"), Row.PWChangeTerm);
        q.Bind(QStringLiteral("pMac"), Row.AccountMAC);
        q.Bind(QStringLiteral("pKey"), static_cast<qint64>(Key));
        ASSERT_TRUE(q.Exec()) << q.LastError().toStdString();
    }
    // The server's peak of resident memory in KiB.
    std::int64_t PeakKiB() {
        QFile f(QStringLiteral("/proc/%1/status").arg(Server.Pid()));
        if (!f.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return -1;
    }

    // Runs "KRO_Server --home <the server's home> /RESETADMIN" with Input as its standard input: its exit code, and
    // what it printed in Output.
    int ResetAdmin(const QByteArray& Input, QString& Output) {
        const QString in = Server.FilePath(QStringLiteral("reset.in"));
        const QString out = Server.FilePath(QStringLiteral("reset.out"));
        QFile input(in);
        if (!input.open(QIODevice::WriteOnly) || input.write(Input) != Input.size()) {
            return -1;
        }
        input.close();
        test::ChildProcess child;
        test::ChildProcess::Options options;
        options.InputFile = in;
        options.OutputFile = out;
        const bool ran =
            child.Start(test::ServerProcess::BuiltProgram(),
                        {QStringLiteral("--home"), Server.Home(), QStringLiteral("/RESETADMIN")}, options) &&
            child.WaitForFinished(kTimeoutMs);
        QFile::remove(in);
        QFile output(out);
        Output = output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()) : QString();
        return ran ? child.ExitCode() : -1;
    }

    test::ServerProcess Server{GetParam()};
    int FProofTries = 0;
};

// The first operator logs in with the built-in password: the session serves its own password change and the
// logout, and refuses everything else with its error reply and a log line. After the change it is an ordinary
// session, and the new password opens one at once.
TEST_P(ManagementStrangerTest, ExpiredPasswordServesOnlyItsChange) {
    ASSERT_TRUE(Server.AddOperator({4, QStringLiteral("late"), QStringLiteral("old pw"), 0, {}, 31}));
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    auto admin = LoggedIn(0, QStringLiteral("Admin"), QStringLiteral("jqd"));
    ASSERT_NE(admin, nullptr) << Server.DailyLog().toStdString();

    struct Case {
        const char* Name;
        TMgmtPacket Frame;
        bool Answered; // expects a reply, and gets its error reply
    };
    const Case cases[] = {
        {"next identifier", TMgmtPacket::Standard(cmdRequestNextID, 0, 5, 0), true},
        {"live state", TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), true},
        {"state block", TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 1), true},
        {"phone list", TMgmtPacket::Standard(cmdGetIPTListDownloadURL, 0, 0, 0), true},
        {"option limit", TMgmtPacket::Standard(cmdSetOptionLimit, 0, 50, 0), false},
        {"site name", TMgmtPacket::Standard(cmdSetSiteName, 0, 0, 0, QStringLiteral("taken")), false},
        {"another operator's password", TMgmtPacket::Standard(cmdUpdateUserData, 0, 1, 0, QStringLiteral("stolen")),
         false},
        {"account reload", TMgmtPacket::Standard(cmdAccountChanged, 20, 0, 0, QStringLiteral("Edited")), false},
        {"own password, empty", TMgmtPacket::Standard(cmdUpdateUserData, 0, 0, 0), false},
        {"own password without the old one",
         TMgmtPacket::Standard(cmdUpdateUserData, 0, 0, 0, QStringLiteral("n3w first pw")), false},
    };
    int refused = 0;
    for (const Case& c : cases) {
        if (c.Answered) {
            const std::optional<TMgmtPacket> reply = admin->Request(c.Frame, kTimeoutMs);
            ASSERT_TRUE(reply) << c.Name << ": " << admin->LastError().toStdString();
            EXPECT_EQ(reply->Code(), c.Frame.Code()) << c.Name;
            EXPECT_EQ(reply->Size(), c.Frame.Size()) << c.Name; // the request itself, not the reply's layout
        } else {
            ASSERT_TRUE(admin->Send(c.Frame)) << c.Name;
        }
        ++refused;
        ASSERT_TRUE(WaitUntil([&] {
            return Server.DailyLog().count(QStringLiteral("password expired: only its change")) >= refused;
        })) << c.Name;
    }
    // Nothing of it took effect: the other operator's password and the site name are as they were.
    EXPECT_EQ(LoginAnswer(1, QStringLiteral("oper"), QStringLiteral("Pa55 word")), QStringLiteral("Login OK"));
    test::TTestConsole greeter;
    ASSERT_TRUE(greeter.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs));
    const std::optional<TMgmtPacket> greeting = greeter.SessionConnect(kTimeoutMs);
    ASSERT_TRUE(greeting);
    EXPECT_NE(greeting->Text(32, 100), QStringLiteral("taken"));

    // Its own password with the old one: served, and from then on the session is an ordinary one.
    const QString fresh = QStringLiteral("n3w first pw");
    ASSERT_EQ(admin->ChangeOwnPassword(0, QStringLiteral("jqd"), fresh, kTimeoutMs), arrStored);
    const std::optional<TMgmtPacket> state = admin->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs);
    ASSERT_TRUE(state) << admin->LastError().toStdString();
    EXPECT_EQ(state->Size(), 189);
    ASSERT_TRUE(WaitUntil([&] { return ManagerColumn(0, "PWChangeDate").toLongLong() != 0; }));
    EXPECT_EQ(ManagerColumn(0, "PWChangeDate").toLongLong(), DateToDayNumber(QDate::currentDate()));
    EXPECT_TRUE(VerifyPasswordHash(ManagerColumn(0, "PW").toString(), fresh));
    EXPECT_TRUE(RowSigned(0));
    auto again = LoggedIn(0, QStringLiteral("Admin"), fresh);
    ASSERT_NE(again, nullptr);
    const std::optional<TMgmtPacket> block =
        again->Request(TMgmtPacket::Short(cmdRequestDeviceStateData_Block, 1, 0, 1), kTimeoutMs);
    ASSERT_TRUE(block);
    EXPECT_NE(block->Size(), 48);
    EXPECT_EQ(LoginAnswer(0, QStringLiteral("Admin"), QStringLiteral("jqd")), QStringLiteral("Unknown User"));

    // A password older than its term: the same; the logout is served and ends the connection.
    auto expired = LoggedIn(4, QStringLiteral("late"), QStringLiteral("old pw"));
    ASSERT_NE(expired, nullptr);
    const std::optional<TMgmtPacket> refusedSync =
        expired->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs);
    ASSERT_TRUE(refusedSync);
    EXPECT_EQ(refusedSync->Size(), MgmtStandardSize);
    const std::optional<TMgmtPacket> bye = expired->Request(TMgmtPacket::Standard(cmdLogout, 0, 4, 0), kTimeoutMs);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->Text(), QStringLiteral("Logout OK"));
    EXPECT_TRUE(expired->WaitClosed(kTimeoutMs));
}

// A level raised or a hash swapped in the table: the server refuses the login and says why; once an
// administrator's console saves the account (1040), the row is signed and the login goes through.
TEST_P(ManagementStrangerTest, AccountRowsChangedPastTheServerNeedAnAdministrator) {
    ASSERT_TRUE(Server.AddOperator({2, QStringLiteral("viewer"), QStringLiteral("look only"), 0, {}}));
    ASSERT_TRUE(Server.AddOperator({3, QStringLiteral("other"), QStringLiteral("other pw"), 0, {}}));
    Exec(QStringLiteral("UPDATE Manager SET PowerLevel = 1 WHERE UserIDX = 2"));
    Exec(QStringLiteral("UPDATE Manager SET PW = :pPW WHERE UserIDX = 3"), HashPassword(QStringLiteral("swapped")));
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();

    EXPECT_EQ(LoginAnswer(2, QStringLiteral("viewer"), QStringLiteral("look only")), QStringLiteral("Unknown User"));
    EXPECT_EQ(LoginAnswer(3, QStringLiteral("other"), QStringLiteral("swapped")), QStringLiteral("Unknown User"));
    const QString log = Server.DailyLog();
    EXPECT_TRUE(log.contains(QStringLiteral("operator 2 from 127.0.0.1: the account's row is not signed")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("operator 3 from 127.0.0.1: the account's row is not signed")));

    auto admin = LoggedIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"));
    ASSERT_NE(admin, nullptr);
    for (const std::int32_t key : {2, 3}) {
        ASSERT_TRUE(admin->Send(TMgmtPacket::Standard(cmdAccountChanged, 20, key, 0, QStringLiteral("Edited"))));
    }
    ASSERT_TRUE(WaitUntil([&] { return RowSigned(2) && RowSigned(3); }));
    EXPECT_EQ(LoginAnswer(2, QStringLiteral("viewer"), QStringLiteral("look only")), QStringLiteral("Login OK"));
    EXPECT_EQ(LoginAnswer(3, QStringLiteral("other"), QStringLiteral("swapped")), QStringLiteral("Login OK"));
}

// Rows the server signed once and copied before a change are written back: a demoted administrator's promoted
// row, and the first operator's first-start row (the built-in password) with today's change date. After a restart
// the server refuses both, since it signed a newer row of each account since.
TEST_P(ManagementStrangerTest, ASignedRowWrittenBackAfterAChangeIsRefused) {
    ASSERT_TRUE(Server.AddOperator({2, QStringLiteral("boss"), QStringLiteral("boss pw"), 1, {}}));
    const SavedRow promoted = SaveRow(2);
    const SavedRow firstStart = SaveRow(0);
    ASSERT_EQ(firstStart.PWChangeDate.toLongLong(), 0);
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();

    auto oper = LoggedIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"));
    ASSERT_NE(oper, nullptr);
    Exec(QStringLiteral("UPDATE Manager SET PowerLevel = 0 WHERE UserIDX = 2"));
    ASSERT_TRUE(oper->Send(TMgmtPacket::Standard(cmdAccountChanged, 20, 2, 0, QStringLiteral("Edited"))));
    ASSERT_TRUE(WaitUntil([&] { return RowSigned(2); }));
    auto admin = LoggedIn(0, QStringLiteral("Admin"), QStringLiteral("jqd"));
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(admin->ChangeOwnPassword(0, QStringLiteral("jqd"), QStringLiteral("n3w first pw"), kTimeoutMs),
              arrStored);
    ASSERT_TRUE(WaitUntil([&] { return ManagerColumn(0, "PWChangeDate").toLongLong() != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return RowSigned(0); }));
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();

    // Both written back at once, the first operator's with today's change date so that it would not even expire.
    SavedRow firstStartToday = firstStart;
    firstStartToday.PWChangeDate = static_cast<qlonglong>(DateToDayNumber(QDate::currentDate()));
    WriteBack(2, promoted);
    WriteBack(0, firstStartToday);
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_EQ(LoginAnswer(2, QStringLiteral("boss"), QStringLiteral("boss pw")), QStringLiteral("Unknown User"));
    EXPECT_EQ(LoginAnswer(0, QStringLiteral("Admin"), QStringLiteral("jqd")), QStringLiteral("Unknown User"));
    const QString log = Server.DailyLog();
    for (const int key : {0, 2}) {
        EXPECT_TRUE(
            log.contains(QStringLiteral("operator %1 from 127.0.0.1: the account's row is not signed").arg(key)))
            << key;
    }
    EXPECT_NE(LoggedIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word")), nullptr);
}

// A password change followed at once by the logout and a login with the new password: the change is answered once
// the new password is stored and signed, before the logout, so the login goes through, for an ordinary session and
// for the forced change of an expired password alike.
TEST_P(ManagementStrangerTest, LoginRightAfterAPasswordChangeTakesTheNewPassword) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    struct Case {
        std::uint32_t Key;
        QString ID, Old, New;
    };
    const Case cases[] = {
        {1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), QStringLiteral("n3w oper pw")},
        {0, QStringLiteral("Admin"), QStringLiteral("jqd"), QStringLiteral("n3w first pw")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ID.toStdString());
        auto console = LoggedIn(c.Key, c.ID, c.Old);
        ASSERT_NE(console, nullptr);
        ASSERT_TRUE(console->Send(test::TTestConsole::OwnPasswordFrame(c.Key, c.Old, c.New)));
        ASSERT_TRUE(console->Send(TMgmtPacket::Standard(cmdLogout, 0, static_cast<std::int32_t>(c.Key), 0)));
        const std::optional<TMgmtPacket> changed = console->ReadReply(kTimeoutMs);
        ASSERT_TRUE(changed) << console->LastError().toStdString();
        EXPECT_EQ(changed->Code(), cmdSaveAccount);
        EXPECT_EQ(changed->I32(kAccountResultOffset), arrStored);
        const std::optional<TMgmtPacket> bye = console->ReadReply(kTimeoutMs);
        ASSERT_TRUE(bye) << console->LastError().toStdString();
        EXPECT_EQ(bye->Text(), QStringLiteral("Logout OK"));
        EXPECT_EQ(LoginAnswer(c.Key, c.ID, c.New), QStringLiteral("Login OK"));
        EXPECT_EQ(LoginAnswer(c.Key, c.ID, c.Old), QStringLiteral("Unknown User"));
        EXPECT_TRUE(RowSigned(c.Key));
    }
}

// Admin's row changed past the server, and no other administrator to save it: every Admin login is refused. The
// server's own account signs Admin anew from the command line while the server is stopped (refused while it
// runs), with a password from standard input that must be changed at the first login.
TEST_P(ManagementStrangerTest, ResetAdminSignsTheFirstOperatorAnewWhileTheServerIsStopped) {
    Exec(QStringLiteral("UPDATE Manager SET PowerLevel = 0, PWChangeDate = 45000 WHERE UserIDX = 0"));
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_EQ(LoginAnswer(0, QStringLiteral("Admin"), QStringLiteral("jqd")), QStringLiteral("Unknown User"));
    QString output;
    EXPECT_EQ(ResetAdmin("while running\n", output), 2);
    EXPECT_TRUE(output.contains(QStringLiteral("stop it before /RESETADMIN"))) << output.toStdString();
    EXPECT_FALSE(RowSigned(0));
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();

    EXPECT_EQ(ResetAdmin("", output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("no password on standard input"))) << output.toStdString();
    const QString given = QStringLiteral("Back 2 w0rk");
    ASSERT_EQ(ResetAdmin(given.toUtf8() + "\n", output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("it must be changed at the first login"))) << output.toStdString();
    EXPECT_FALSE(output.contains(given));
    EXPECT_TRUE(RowSigned(0));
    EXPECT_EQ(ManagerColumn(0, "PowerLevel").toInt(), 1);
    EXPECT_EQ(ManagerColumn(0, "PWChangeDate").toLongLong(), 0);

    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_TRUE(Server.DailyLog().contains(QStringLiteral("operator 0 (Admin) signed anew from the command line")));
    EXPECT_EQ(LoginAnswer(0, QStringLiteral("Admin"), QStringLiteral("jqd")), QStringLiteral("Unknown User"));
    auto admin = LoggedIn(0, QStringLiteral("Admin"), given);
    ASSERT_NE(admin, nullptr);
    // Expired: only the change of its own password and the logout are served.
    const std::optional<TMgmtPacket> refused = admin->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Size(), MgmtStandardSize);
    const QString own = QStringLiteral("0wn admin pw");
    ASSERT_EQ(admin->ChangeOwnPassword(0, given, own, kTimeoutMs), arrStored);
    const std::optional<TMgmtPacket> state = admin->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Size(), 189);
    EXPECT_EQ(LoginAnswer(0, QStringLiteral("Admin"), own), QStringLiteral("Another user is already logged."));
}

// A password change leaves the operator's proofs given before it worth nothing: after his own change (1041) and an
// administrator's (1005) a login with such a proof is one without; the console that changed its own password keeps
// its proof. So it stays after a restart on a file that still holds the old proofs (as when its write failed), and a
// file that the server cannot write (its name leaves no room for the one that replaces it, for root too) is not used
// at all: it may hold proofs spent since.
TEST_P(ManagementStrangerTest, AProofGivenBeforeAPasswordChangeCountsAsNone) {
    ASSERT_TRUE(Server.AddOperator({2, QStringLiteral("guest"), QStringLiteral("guest pw 1"), 0, {}}));
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    const QString oper = QStringLiteral("oper");
    const QString guest = QStringLiteral("guest");
    const QByteArray desk = ProofOf(1, oper, QStringLiteral("Pa55 word"));
    const QByteArray guestDesk = ProofOf(2, guest, QStringLiteral("guest pw 1"));
    std::unique_ptr<test::TTestConsole> changer;
    const QByteArray changers = ProofOf(1, oper, QStringLiteral("Pa55 word"), &changer);
    ASSERT_TRUE(IsLoginProofForm(desk) && IsLoginProofForm(guestDesk) && IsLoginProofForm(changers));
    ASSERT_NE(changer, nullptr);
    EXPECT_TRUE(ProofCounts(1, oper, desk)) << "before the change";
    const QString proofsFile = Server.FilePath(QStringLiteral("Data/server.proofs"));
    QFile before(proofsFile);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray stale = before.readAll();
    before.close();

    TAccountRequest own;
    own.Kind = arkOwnPassword;
    own.Key = 1;
    own.OldPassword = QStringLiteral("Pa55 word");
    own.Password = QStringLiteral("Pa55 word 2");
    const std::optional<TMgmtPacket> stored = changer->Request(MakeAccountRequest(own), kTimeoutMs, cmdSaveAccount);
    ASSERT_TRUE(stored) << changer->LastError().toStdString();
    ASSERT_EQ(stored->I32(kAccountResultOffset), arrStored);
    const QString guestHash = ManagerColumn(2, "PW").toString();
    ASSERT_TRUE(changer->Send(TMgmtPacket::Standard(cmdUpdateUserData, 0, 2, 0, QStringLiteral("guest pw 2"))));
    ASSERT_TRUE(WaitUntil([&] { return ManagerColumn(2, "PW").toString() != guestHash; }));
    EXPECT_FALSE(ProofCounts(1, oper, desk)) << "the operator's own change";
    EXPECT_FALSE(ProofCounts(2, guest, guestDesk)) << "an administrator's change";
    EXPECT_TRUE(ProofCounts(1, oper, changers)) << "the changing console's";
    changer.reset();

    // The file as it was before the change, as if its writes had failed since.
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    QFile old(proofsFile);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(old.write(stale), stale.size());
    old.close();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_FALSE(ProofCounts(1, oper, desk));
    EXPECT_FALSE(ProofCounts(2, guest, guestDesk));
    const QByteArray fresh = ProofOf(1, oper, QStringLiteral("Pa55 word 2"));
    EXPECT_TRUE(ProofCounts(1, oper, fresh)) << "a proof of the new password";

    // The same key, its ledger and its proofs under the longest name a file may have: the proofs' file can be read
    // and never replaced.
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    const QString base = Server.FilePath(QStringLiteral("Data/") + QString(255 - 9, QLatin1Char('k')));
    for (const char* extension : {".key", ".accounts", ".proofs"}) {
        const QString from = Server.FilePath(QStringLiteral("Data/server") + QLatin1String(extension));
        if (QFile::exists(from)) {
            ASSERT_TRUE(QFile::copy(from, base + QLatin1String(extension))) << extension;
            ASSERT_TRUE(QFile::setPermissions(base + QLatin1String(extension),
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
    }
    ASSERT_TRUE(QFile::exists(base + QStringLiteral(".proofs")));
    Server.AddIni("ServerKeyFile=" + (base + QStringLiteral(".key")).toUtf8() + "\n");
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_FALSE(ProofCounts(1, oper, fresh)) << "the file cannot be written";
    const QByteArray meanwhile = ProofOf(1, oper, QStringLiteral("Pa55 word 2"));
    EXPECT_TRUE(ProofCounts(1, oper, meanwhile)) << "the proofs given while it runs";
}

// /RESETADMIN, run while the server is stopped, leaves the first operator's proofs given before it worth nothing.
TEST_P(ManagementStrangerTest, AProofGivenBeforeResetAdminCountsAsNone) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    const QByteArray proof = ProofOf(0, QStringLiteral("Admin"), QStringLiteral("jqd"));
    ASSERT_TRUE(IsLoginProofForm(proof));
    EXPECT_TRUE(ProofCounts(0, QStringLiteral("Admin"), proof)) << "before the reset";
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    QString output;
    ASSERT_EQ(ResetAdmin("Back 2 w0rk\n", output), 0) << output.toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_FALSE(ProofCounts(0, QStringLiteral("Admin"), proof));
    EXPECT_TRUE(LoggedIn(0, QStringLiteral("Admin"), QStringLiteral("Back 2 w0rk")));
}

// A killed server leaves its proofs as it last wrote them, and the next start takes them: a console holding its
// proof is proven at once after a crash, while a proof spent before the kill (its third typo, a password change)
// stays spent. A clean stop keeps them the same way.
TEST_P(ManagementStrangerTest, AKilledServersProofsHoldAsTheyWereLast) {
    ASSERT_TRUE(Server.AddOperator({2, QStringLiteral("guest"), QStringLiteral("guest pw 1"), 0, {}}));
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    const QString oper = QStringLiteral("oper");
    const QString guest = QStringLiteral("guest");
    const QByteArray held = ProofOf(2, guest, QStringLiteral("guest pw 1"));
    const QByteArray mistyped = ProofOf(1, oper, QStringLiteral("Pa55 word"));
    const QByteArray desk = ProofOf(1, oper, QStringLiteral("Pa55 word"));
    std::unique_ptr<test::TTestConsole> changer;
    const QByteArray changers = ProofOf(1, oper, QStringLiteral("Pa55 word"), &changer);
    ASSERT_TRUE(IsLoginProofForm(held) && IsLoginProofForm(mistyped) && IsLoginProofForm(desk) &&
                IsLoginProofForm(changers));
    ASSERT_NE(changer, nullptr);
    EXPECT_TRUE(ProofCounts(1, oper, mistyped));
    EXPECT_TRUE(ProofCounts(1, oper, mistyped));
    ProofCounts(1, oper, mistyped);
    EXPECT_EQ(changer->ChangeOwnPassword(1, QStringLiteral("Pa55 word"), QStringLiteral("Pa55 word 2"), kTimeoutMs),
              arrStored);
    changer.reset();

    ASSERT_TRUE(Server.Kill()) << Server.Output().toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_TRUE(ProofCounts(2, guest, held)) << "a proof the crash found";
    EXPECT_TRUE(ProofCounts(1, oper, changers)) << "the changing console's";
    EXPECT_FALSE(ProofCounts(1, oper, mistyped)) << "spent by its third typo";
    EXPECT_FALSE(ProofCounts(1, oper, desk)) << "spent by the password change";

    // A clean stop and start after it keeps them as well (each has one typo counted on it now).
    ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    EXPECT_TRUE(ProofCounts(2, guest, held)) << "after a clean stop";
    EXPECT_TRUE(ProofCounts(1, oper, changers)) << "the changing console's, after a clean stop";
    EXPECT_FALSE(ProofCounts(1, oper, desk));
}

// The forced change of an expired password refuses the old password as the new one, and the session stays one
// that serves only the change.
TEST_P(ManagementStrangerTest, ForcedChangeRefusesTheOldPassword) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    auto admin = LoggedIn(0, QStringLiteral("Admin"), QStringLiteral("jqd"));
    ASSERT_NE(admin, nullptr) << Server.DailyLog().toStdString();
    EXPECT_EQ(admin->ChangeOwnPassword(0, QStringLiteral("jqd"), QStringLiteral("jqd"), kTimeoutMs), arrSamePassword);
    const std::optional<TMgmtPacket> refused = admin->Request(TMgmtPacket::Standard(cmdLiveSync, 0, 0, 0), kTimeoutMs);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Size(), MgmtStandardSize);
    EXPECT_EQ(ManagerColumn(0, "PWChangeDate").toLongLong(), 0);
    EXPECT_NE(LoggedIn(0, QStringLiteral("Admin"), QStringLiteral("jqd")), nullptr);
}

// No session changes its own password without the old one: an operator's, an administrator's and one whose password
// expired send 1005 for their own key (it carries no old password), and 1041 without the old password and with a
// wrong one. Nothing changes: each old password still logs in and its row is as it was; the right old password then
// changes it.
TEST_P(ManagementStrangerTest, NoSessionChangesItsOwnPasswordWithoutTheOldOne) {
    ASSERT_TRUE(Server.AddOperator({4, QStringLiteral("late"), QStringLiteral("old pw"), 0, {}, 31}));
    ASSERT_TRUE(Server.AddOperator({5, QStringLiteral("viewer"), QStringLiteral("view pw"), 0, {}}));
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    struct Case {
        const char* Name;
        std::uint32_t Key;
        QString ID, Password;
        const char* Refusal; // the log line of the refused 1005
    };
    const Case cases[] = {
        {"level 0", 5, QStringLiteral("viewer"), QStringLiteral("view pw"),
         "the own password changes only with the old one"},
        {"administrator", 1, QStringLiteral("oper"), QStringLiteral("Pa55 word"),
         "the own password changes only with the old one"},
        {"password expired", 4, QStringLiteral("late"), QStringLiteral("old pw"), "password expired: only its change"},
    };
    const QString taken = QStringLiteral("taken 0ver");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QVariant hash = ManagerColumn(c.Key, "PW");
        auto console = LoggedIn(c.Key, c.ID, c.Password);
        ASSERT_NE(console, nullptr);
        const QString refusal =
            QStringLiteral("1005 from 127.0.0.1 (operator %1): %2").arg(c.Key).arg(QLatin1String(c.Refusal));
        ASSERT_TRUE(
            console->Send(TMgmtPacket::Standard(cmdUpdateUserData, 0, static_cast<std::int32_t>(c.Key), 0, taken)));
        ASSERT_TRUE(WaitUntil([&] { return Server.DailyLog().contains(refusal); })) << Server.DailyLog().toStdString();
        EXPECT_EQ(console->ChangeOwnPassword(c.Key, QString(), taken, kTimeoutMs), arrWrongPassword);
        EXPECT_EQ(console->ChangeOwnPassword(c.Key, QStringLiteral("not it"), taken, kTimeoutMs), arrWrongPassword);
        // An edit of the own row, and an add of it, carrying a password (the kinds an administrator uses for other
        // operators' rows): whatever they answer, the password is not theirs to set.
        for (const TAccountRequestKind kind : {arkEdit, arkAdd}) {
            TAccountRequest row;
            row.Kind = kind;
            row.Key = c.Key;
            row.UserID = c.ID;
            row.PowerLevel = ManagerColumn(c.Key, "PowerLevel").toInt();
            row.PWChangeDate = ManagerColumn(c.Key, "PWChangeDate").toInt();
            row.PWChangeTerm = ManagerColumn(c.Key, "PWChangeTerm").toInt();
            row.Password = taken;
            row.OldPassword = c.Password;
            const std::optional<TMgmtPacket> answer =
                console->Request(MakeAccountRequest(row), kTimeoutMs, cmdSaveAccount);
            ASSERT_TRUE(answer) << console->LastError().toStdString();
            EXPECT_NE(answer->I32(kAccountResultOffset), arrWrongPassword) << kind;
        }
        EXPECT_EQ(ManagerColumn(c.Key, "PW"), hash);
        EXPECT_TRUE(RowSigned(c.Key));
        EXPECT_EQ(LoginAnswer(c.Key, c.ID, taken), QStringLiteral("Unknown User"));
        EXPECT_NE(LoggedIn(c.Key, c.ID, c.Password), nullptr);

        auto again = LoggedIn(c.Key, c.ID, c.Password);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->ChangeOwnPassword(c.Key, c.Password, taken, kTimeoutMs), arrStored);
        EXPECT_EQ(LoginAnswer(c.Key, c.ID, c.Password), QStringLiteral("Unknown User"));
        EXPECT_NE(LoggedIn(c.Key, c.ID, taken), nullptr);
    }
}

// Before login no frame longer than a standard request is read: many connections that announce 16 MiB and
// send megabytes are closed at the header, and the server's peak memory hardly moves.
TEST_P(ManagementStrangerTest, LongFramesBeforeLoginCostNoMemory) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    ASSERT_NE(LoggedIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word")), nullptr);
    const std::int64_t before = PeakKiB();
    ASSERT_GT(before, 0);
    QByteArray frame(MgmtHeaderSize, '\0');
    qToLittleEndian<std::uint32_t>(MgmtPrefix, frame.data());
    qToLittleEndian<std::int32_t>(cmdSessionConnect, frame.data() + 4);
    qToLittleEndian<std::uint32_t>(MgmtMaxFrameSize, frame.data() + 20);
    frame += QByteArray(4 * 1024 * 1024, 'A');
    std::vector<std::thread> senders;
    std::atomic<int> closed{0};
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&] {
            test::TTestConsole c;
            if (c.Connect(kLoopback, static_cast<std::uint16_t>(Server.MgmtPort()), kTimeoutMs)) {
                c.SendBytes(frame); // fails part-way once the server has closed
                closed += c.WaitClosed(kTimeoutMs) ? 1 : 0;
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(closed.load(), 16);
    EXPECT_LT(PeakKiB() - before, 32 * 1024) << before;
    EXPECT_NE(LoggedIn(1, QStringLiteral("oper"), QStringLiteral("Pa55 word")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, ManagementStrangerTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace
} // namespace kro
