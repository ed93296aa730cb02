// Operators' rows written by the real KRO_Server on a console's request (1041), on each database engine: an
// administrator adds and edits operators, any operator edits his own entry and changes his own password with the
// old one; whatever else a session asks is refused with its outcome, and leaves the rows as they were.

#include "common/U_AccountRequest.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace kro {
namespace {

constexpr int kReplyMs = 20000;
const test::ServerOperator kBossOp{1, QStringLiteral("boss"), QStringLiteral("boss pw 1"), 1, {}};
const test::ServerOperator kGuestOp{2, QStringLiteral("guest"), QStringLiteral("guest pw 1"), 0, {}};
// A password past its term: the session may only change it and log out.
const test::ServerOperator kExpiredOp{3, QStringLiteral("late"), QStringLiteral("late pw 1"), 0, {}, 40};

class AccountRequestsTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres" && !test::PostgresFromEnv()) {
            if (test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        Server = std::make_unique<test::ServerProcess>(GetParam());
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
        for (const test::ServerOperator& o : {kBossOp, kGuestOp, kExpiredOp}) {
            ASSERT_TRUE(Server->AddOperator(o)) << Server->Error().toStdString();
        }
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    }

    std::unique_ptr<test::TTestConsole> LoggedIn(const test::ServerOperator& As, const QString& Password = {}) {
        auto console = std::make_unique<test::TTestConsole>();
        EXPECT_TRUE(console->Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server->MgmtPort())));
        EXPECT_TRUE(console->SessionConnect(kReplyMs));
        const auto reply = console->Login(As.Key, As.UserID, Password.isEmpty() ? As.Password : Password, kReplyMs);
        LastLogin = reply ? reply->Text(48, 254) : QStringLiteral("(no reply)");
        return console;
    }

    // Logs out and closes the connection, so that the operator's next login is a first one.
    static void LogOut(std::unique_ptr<test::TTestConsole>& Console) {
        EXPECT_TRUE(Console->Request(TMgmtPacket::Standard(cmdLogout, 0, 0, 0), kReplyMs, cmdLogout));
        Console.reset();
    }

    // The outcome the server answers; -1 for no answer.
    std::int32_t Save(test::TTestConsole& Console, const TAccountRequest& Request) {
        const auto reply = Console.Request(MakeAccountRequest(Request), kReplyMs, cmdSaveAccount);
        if (!reply) {
            return -1;
        }
        // Neither password comes back.
        EXPECT_EQ(reply->Field(kAccountPasswordOffset, kAccountPasswordSize), QByteArray(kAccountPasswordSize, 0));
        EXPECT_EQ(reply->Field(kAccountOldPasswordOffset, kAccountOldPasswordSize),
                  QByteArray(kAccountOldPasswordSize, 0));
        return reply->I32(kAccountResultOffset);
    }

    TAccountRequest Entry(const test::ServerOperator& O, std::int32_t Kind = arkEdit) {
        TAccountRequest r;
        r.Kind = Kind;
        r.Key = O.Key;
        r.UserID = O.UserID;
        r.UserName = O.UserID;
        r.PowerLevel = O.PowerLevel;
        r.PWChangeTerm = 30;
        r.PWChangeDate = Row(O.Key).value(QStringLiteral("pwchangedate")).toInt();
        return r;
    }
    static TAccountRequest OwnPassword(const test::ServerOperator& O, const QString& Old, const QString& New) {
        TAccountRequest r;
        r.Kind = arkOwnPassword;
        r.Key = O.Key;
        r.OldPassword = Old;
        r.Password = New;
        return r;
    }

    // The operator's row as the server stored it (lower-case column names); empty when there is none.
    QVariantMap Row(std::uint32_t Key) {
        TKroDatabase db(Server->Database());
        TKroQuery q(db);
        QVariantMap row;
        if (q.Prepare(QStringLiteral("SELECT * FROM Manager WHERE UserIDX=:pKey")) &&
            q.Bind(QStringLiteral("pKey"), static_cast<qint64>(Key)) && q.Exec() && q.Next()) {
            const QSqlRecord r = q.Record();
            for (int i = 0; i < r.count(); ++i) {
                row.insert(r.fieldName(i).toLower(), q.Value(i));
            }
        }
        return row;
    }

    void TearDown() override {
        if (Server) {
            EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        }
    }

    std::unique_ptr<test::ServerProcess> Server;
    QString LastLogin;
};

TEST_P(AccountRequestsTest, AdministratorAddsAndEditsOperators) {
    auto boss = LoggedIn(kBossOp);
    ASSERT_EQ(LastLogin, QStringLiteral("Login OK"));
    const test::ServerOperator carol{7, QStringLiteral("carol"), QStringLiteral("carol pw 1"), 0, {}};
    TAccountRequest add = Entry(carol, arkAdd);
    add.Password = carol.Password;
    add.UserName = QStringLiteral("Carol C");
    add.PWChangeDate = 46000;
    EXPECT_EQ(Save(*boss, add), arrStored);
    EXPECT_EQ(Row(7).value(QStringLiteral("username")).toString(), QStringLiteral("Carol C"));
    EXPECT_TRUE(Row(7).value(QStringLiteral("pw")).toString().startsWith(QLatin1String("$argon2id$")));
    // The same key, or the same ID in another case, is another operator's.
    EXPECT_EQ(Save(*boss, add), arrTaken);
    TAccountRequest twin = add;
    twin.Key = 8;
    twin.UserID = QStringLiteral("CAROL");
    EXPECT_EQ(Save(*boss, twin), arrTaken);
    EXPECT_TRUE(Row(8).isEmpty());
    add.Password.clear();
    add.Key = 9;
    add.UserID = QStringLiteral("nopw");
    EXPECT_EQ(Save(*boss, add), arrInvalid);

    // The signed row admits its operator at once.
    auto second = LoggedIn(carol);
    EXPECT_EQ(LastLogin, QStringLiteral("Login OK"));
    LogOut(second);

    TAccountRequest raise = Entry(carol);
    raise.UserName = QStringLiteral("Carol C");
    raise.PowerLevel = 1;
    EXPECT_EQ(Save(*boss, raise), arrStored);
    EXPECT_EQ(Row(7).value(QStringLiteral("powerlevel")).toInt(), 1);
    auto admin = LoggedIn(carol);
    EXPECT_EQ(LastLogin, QStringLiteral("Login OK"));
    TAccountRequest missing = Entry(carol);
    missing.Key = 99;
    EXPECT_EQ(Save(*boss, missing), arrNoOperator);
}

// What a session that is no administrator's asks of other rows, or of the parts of its own row that a login reads,
// is refused; its own name and password are its own.
TEST_P(AccountRequestsTest, OperatorChangesOnlyHisOwnEntryAndPassword) {
    const QVariantMap bossBefore = Row(kBossOp.Key);
    auto guest = LoggedIn(kGuestOp);
    ASSERT_EQ(LastLogin, QStringLiteral("Login OK"));
    struct Case {
        const char* What;
        TAccountRequest Request;
    };
    TAccountRequest lockOut = Entry(kBossOp);
    lockOut.PWChangeTerm = 31;
    TAccountRequest add = Entry({9, QStringLiteral("mole"), {}, 1, {}}, arkAdd);
    add.Password = QStringLiteral("mole pw");
    TAccountRequest raise = Entry(kGuestOp);
    raise.PowerLevel = 1;
    TAccountRequest longer = Entry(kGuestOp);
    longer.PWChangeTerm = 3650;
    TAccountRequest renamed = Entry(kGuestOp);
    renamed.UserID = QStringLiteral("boss2");
    const Case refused[] = {{"another operator's row", lockOut},
                            {"a new operator", add},
                            {"his own level", raise},
                            {"his own password term", longer},
                            {"his own ID", renamed},
                            {"another's password", OwnPassword(kBossOp, kBossOp.Password, QStringLiteral("x"))}};
    for (const Case& c : refused) {
        EXPECT_EQ(Save(*guest, c.Request), arrNotAllowed) << c.What;
    }
    EXPECT_EQ(Row(kBossOp.Key), bossBefore);
    EXPECT_TRUE(Row(9).isEmpty());
    EXPECT_EQ(Row(kGuestOp.Key).value(QStringLiteral("powerlevel")).toInt(), 0);

    TAccountRequest name = Entry(kGuestOp);
    name.UserName = QStringLiteral("Guest G");
    name.PhoneNo = QStringLiteral("555-0101");
    EXPECT_EQ(Save(*guest, name), arrStored);
    EXPECT_EQ(Row(kGuestOp.Key).value(QStringLiteral("username")).toString(), QStringLiteral("Guest G"));

    const QString next = QStringLiteral("guest pw 2");
    EXPECT_EQ(Save(*guest, OwnPassword(kGuestOp, QStringLiteral("guess"), next)), arrWrongPassword);
    EXPECT_EQ(Save(*guest, OwnPassword(kGuestOp, kGuestOp.Password, kGuestOp.Password)), arrSamePassword);
    EXPECT_EQ(Save(*guest, OwnPassword(kGuestOp, kGuestOp.Password, next)), arrStored);
    LogOut(guest);
    // His row still admits him, with the new password only.
    LoggedIn(kGuestOp);
    EXPECT_NE(LastLogin, QStringLiteral("Login OK"));
    LoggedIn(kGuestOp, next);
    EXPECT_EQ(LastLogin, QStringLiteral("Login OK"));
}

// A session whose password expired changes it before anything else, its entry included.
TEST_P(AccountRequestsTest, ExpiredPasswordIsChangedFirst) {
    auto late = LoggedIn(kExpiredOp);
    TAccountRequest name = Entry(kExpiredOp);
    name.UserName = QStringLiteral("Late L");
    EXPECT_EQ(Save(*late, name), arrNotAllowed);
    EXPECT_EQ(Save(*late, OwnPassword(kExpiredOp, kExpiredOp.Password, kExpiredOp.Password)), arrSamePassword);
    EXPECT_EQ(Save(*late, OwnPassword(kExpiredOp, kExpiredOp.Password, QStringLiteral("late pw 2"))), arrStored);
    name.PWChangeDate = Row(kExpiredOp.Key).value(QStringLiteral("pwchangedate")).toInt();
    EXPECT_EQ(Save(*late, name), arrStored);
    EXPECT_EQ(Row(kExpiredOp.Key).value(QStringLiteral("username")).toString(), QStringLiteral("Late L"));
}

// A text as long as its column is stored whole, also in Hangul (two bytes each in the frame); one character more
// is refused with "too long" and nothing of the request is stored, by an administrator's edit and an operator's own.
TEST_P(AccountRequestsTest, TextLongerThanItsColumnIsRefused) {
    struct Case {
        const char* Column;
        QString TAccountRequest::*Field;
        int Limit;
    };
    const Case columns[] = {{"username", &TAccountRequest::UserName, 40},
                            {"phoneno", &TAccountRequest::PhoneNo, 20},
                            {"email", &TAccountRequest::EMail, 80},
                            {"descript", &TAccountRequest::Descript, 100}};
    auto boss = LoggedIn(kBossOp);
    ASSERT_EQ(LastLogin, QStringLiteral("Login OK"));
    auto guest = LoggedIn(kGuestOp);
    ASSERT_EQ(LastLogin, QStringLiteral("Login OK"));
    const std::pair<test::TTestConsole*, const test::ServerOperator*> senders[] = {{boss.get(), &kGuestOp},
                                                                                   {guest.get(), &kGuestOp}};
    for (const auto& [sender, target] : senders) {
        for (const Case& c : columns) {
            for (const QChar letter : {QChar(u'a'), QChar(u'\uD55C')}) {
                const std::string what = std::string(c.Column) + (letter == u'a' ? " latin" : " hangul") +
                                         (sender == boss.get() ? " by the administrator" : " by himself");
                TAccountRequest atLimit = Entry(*target);
                atLimit.*c.Field = QString(c.Limit, letter);
                EXPECT_EQ(Save(*sender, atLimit), arrStored) << what;
                EXPECT_EQ(Row(target->Key).value(QLatin1String(c.Column)).toString(), atLimit.*c.Field) << what;
                if (letter != u'a') {
                    continue; // a Hangul character more does not fit the frame's field: the console cuts nothing
                }
                const QVariantMap before = Row(target->Key);
                TAccountRequest over = Entry(*target);
                over.UserName = QStringLiteral("not stored");
                over.*c.Field = QString(c.Limit + 1, letter);
                EXPECT_EQ(Save(*sender, over), arrInvalid) << what;
                EXPECT_EQ(Row(target->Key), before) << what;
            }
        }
    }
    // What the console tells the operator of the refusal.
    EXPECT_EQ(AccountResultText(arrInvalid),
              QStringLiteral("The server refused the change: a field is empty or too long."));
}

// The database refuses the row of a changed password (a full disk, a lost connection): the operator is told that it
// was not stored, and the old password stays in force at once (each login reads the row) and after the server's next
// start.
TEST_P(AccountRequestsTest, APasswordWhoseRowIsRefusedStaysAsItWas) {
    auto guest = LoggedIn(kGuestOp);
    ASSERT_EQ(LastLogin, QStringLiteral("Login OK"));
    {
        TKroDatabase db(Server->Database());
        const QStringList refuse =
            db.Engine() == TDbEngine::Postgres
                ? QStringList{QStringLiteral("CREATE FUNCTION kro_test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                             "$$BEGIN RAISE EXCEPTION 'refused by the test'; END$$"),
                              QStringLiteral("CREATE TRIGGER kro_test_refuse BEFORE UPDATE ON manager FOR EACH ROW "
                                             "EXECUTE FUNCTION kro_test_refuse()")}
                : QStringList{QStringLiteral("CREATE TRIGGER kro_test_refuse BEFORE UPDATE ON Manager BEGIN "
                                             "SELECT RAISE(ABORT, 'refused by the test'); END")};
        for (const QString& statement : refuse) {
            TKroQuery q(db);
            ASSERT_TRUE(q.Exec(statement)) << q.LastError().toStdString();
        }
    }
    const QVariantMap before = Row(kGuestOp.Key);
    EXPECT_EQ(Save(*guest, OwnPassword(kGuestOp, kGuestOp.Password, QStringLiteral("guest pw 2"))), arrNotStored);
    EXPECT_EQ(Row(kGuestOp.Key), before);
    LogOut(guest);
    LoggedIn(kGuestOp, QStringLiteral("guest pw 2"));
    EXPECT_NE(LastLogin, QStringLiteral("Login OK"));
    LoggedIn(kGuestOp);
    EXPECT_EQ(LastLogin, QStringLiteral("Login OK"));
    // The signature made for the row that was not written gave way to the row's own: after a restart as well.
    ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    LoggedIn(kGuestOp);
    EXPECT_EQ(LastLogin, QStringLiteral("Login OK"));
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountRequestsTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
