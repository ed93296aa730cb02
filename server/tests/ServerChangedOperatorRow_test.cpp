// The real KRO_Server on each database engine, with an operator's row changed in the database past it while it runs
// (a password hash swapped, a level raised, the row removed): the next login of that operator is refused, with his
// password, the changed one or the proof of his last login, and again at every try; a session he opened before gains
// no right; another operator logs in as ever; and a restart refuses the row all the same.

#include "common/U_AccountRequest.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kro {
namespace {

constexpr int kRowReplyMs = 60000;
const test::ServerOperator kChiefOp{1, QStringLiteral("chief"), QStringLiteral("chief pw 1"), 1, {}};
const test::ServerOperator kClerkOp{2, QStringLiteral("clerk"), QStringLiteral("clerk pw 1"), 0, {}};
const QString kMolePassword = QStringLiteral("mole pw 1");

class ServerChangedOperatorRowTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres" && !test::PostgresFromEnv()) {
            if (test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        StartFresh();
    }

    // A server in a home of its own; the refused logins of the test make its address wait a second at most.
    void StartFresh() {
        Server = std::make_unique<test::ServerProcess>(GetParam());
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
        Server->AddIni("[Security]\nMaxLoginDelay=1000\n");
        for (const test::ServerOperator& o : {kChiefOp, kClerkOp}) {
            ASSERT_TRUE(Server->AddOperator(o)) << Server->Error().toStdString();
        }
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    }

    void TearDown() override {
        if (Server) {
            EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        }
    }

    // A console logged in (or refused) on a connection of its own; LastText and LastProof tell how it went.
    std::unique_ptr<test::TTestConsole> Login(const test::ServerOperator& As, const QString& Password,
                                              const QByteArray& Proof = {}) {
        auto console = std::make_unique<test::TTestConsole>();
        EXPECT_TRUE(console->Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server->MgmtPort())));
        EXPECT_TRUE(console->SessionConnect(kRowReplyMs));
        const auto reply = console->Login(As.Key, As.UserID, Password, kRowReplyMs, Proof);
        LastText = reply ? reply->Text(48, 254) : QStringLiteral("(no answer)");
        LastProof = reply ? LoginProofOf(*reply) : QByteArray();
        return console;
    }

    void Exec(const QString& Sql) {
        TKroDatabase db(Server->Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Exec(Sql)) << q.LastError().toStdString();
    }

    // The clerk's session asks to edit the chief's entry, which only an administrator may: the outcome answered.
    static std::int32_t EditChief(test::TTestConsole& Session) {
        TAccountRequest r;
        r.Kind = arkEdit;
        r.Key = kChiefOp.Key;
        r.UserID = kChiefOp.UserID;
        r.UserName = QStringLiteral("demoted");
        r.PowerLevel = 0;
        r.PWChangeTerm = 30;
        const auto reply = Session.Request(MakeAccountRequest(r), kRowReplyMs, cmdSaveAccount);
        return reply ? reply->I32(kAccountResultOffset) : -1;
    }

    // How many times the server logged Text: the times of the lines that hold it, each once.
    int TimesSaid(const QString& Text) const {
        static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d"));
        QSet<QString> times;
        for (const QString& line : Server->DailyLog().split(QLatin1Char('\n'))) {
            if (line.contains(Text)) {
                times.insert(time.match(line).captured());
            }
        }
        return static_cast<int>(times.size());
    }

    std::unique_ptr<test::ServerProcess> Server;
    QString LastText;
    QByteArray LastProof;
};

TEST_P(ServerChangedOperatorRowTest, ARowChangedPastTheServerIsRefusedAtItsNextLogin) {
    struct Case {
        const char* Name;
        QString Change;
        bool Removed;
    };
    const Case cases[] = {
        {"the password hash swapped",
         QStringLiteral("UPDATE Manager SET PW='%1' WHERE UserIDX=2").arg(test::QuickPasswordHash(kMolePassword)),
         false},
        {"the level raised", QStringLiteral("UPDATE Manager SET PowerLevel=1 WHERE UserIDX=2"), false},
        {"the row removed", QStringLiteral("DELETE FROM Manager WHERE UserIDX=2"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (&c != &cases[0]) {
            // A fresh server for each change.
            ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
            StartFresh();
        }
        auto session = Login(kClerkOp, kClerkOp.Password);
        ASSERT_EQ(LastText, QStringLiteral("Login OK"));
        const QByteArray proof = LastProof;
        ASSERT_TRUE(IsLoginProofForm(proof));
        ASSERT_EQ(EditChief(*session), arrNotAllowed) << "before the change";

        Exec(c.Change);
        // The next login and every one after it, with his password, the changed one, or his proof.
        for (int round = 0; round < 2; ++round) {
            Login(kClerkOp, kClerkOp.Password);
            EXPECT_EQ(LastText, QStringLiteral("Unknown User")) << "round " << round;
            EXPECT_TRUE(LastProof.isEmpty());
            Login(kClerkOp, kClerkOp.Password, proof);
            EXPECT_EQ(LastText, QStringLiteral("Unknown User")) << "round " << round;
            EXPECT_TRUE(LastProof.isEmpty()) << "a refused row confirms no proof";
            Login(kClerkOp, kMolePassword);
            EXPECT_EQ(LastText, QStringLiteral("Unknown User")) << "round " << round;
        }
        // The session he opened before runs on with the rights he had.
        EXPECT_EQ(EditChief(*session), arrNotAllowed);
        // Said once in the log, not at every try (the log's files each hold the line, with its time).
        EXPECT_EQ(TimesSaid(QStringLiteral("operator 2 (clerk): the row's signature does not match")),
                  c.Removed ? 0 : 1)
            << Server->DailyLog().toStdString();
        // Another operator's row holds.
        Login(kChiefOp, kChiefOp.Password);
        EXPECT_EQ(LastText, QStringLiteral("Login OK"));

        // After a restart as well.
        session.reset();
        ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
        Login(kClerkOp, kClerkOp.Password);
        EXPECT_EQ(LastText, QStringLiteral("Unknown User"));
        Login(kClerkOp, kMolePassword);
        EXPECT_EQ(LastText, QStringLiteral("Unknown User"));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerChangedOperatorRowTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace
} // namespace kro
