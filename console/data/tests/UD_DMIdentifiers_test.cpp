// Identifiers from the server's own listener and from a scripted peer that answers 0 or nothing; and the ping of
// the console's forms against the loopback host and a name that does not resolve.

#include "console/data/UD_DMIdentifiers.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DMSessions.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include "server/U_UserAccount.h"

#include "common/LumaICMP.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TScriptedPeer;

// The sessions over the server's database (made as the server makes it, in the console's home).
std::unique_ptr<TDMSessions> OpenSessions(TAppOptions& Options, const test::TServerDatabase& Database) {
    EXPECT_TRUE(Database.Ok()) << Database.Error().toStdString();
    QString error;
    std::unique_ptr<TDMSessions> sessions = TDMSessions::Open(Options, &error);
    EXPECT_NE(sessions, nullptr) << error.toStdString();
    return sessions;
}

// A table the tests write one row per identifier into.
bool MakeRowsTable(TDMSessions& Sessions) {
    TKroQuery q(Sessions.Server());
    return q.Exec(QStringLiteral("CREATE TABLE NewRows (ID INTEGER NOT NULL PRIMARY KEY)"));
}

bool InsertRow(TDMSessions& Sessions, std::int32_t ID) {
    TKroQuery q(Sessions.Server());
    return q.Prepare(QStringLiteral("INSERT INTO NewRows (ID) VALUES (:pID)")) && q.Bind(QStringLiteral("pID"), ID) &&
           q.Exec();
}

int RowCount(TDMSessions& Sessions) {
    TKroQuery q(Sessions.Server());
    if (!q.Exec(QStringLiteral("SELECT COUNT(*) FROM NewRows")) || !q.Next()) {
        return -1;
    }
    return q.Value(0).toInt();
}

using TNextMethod = std::optional<std::int32_t> (TDMIdentifiers::*)(QString*);

struct TKindCase {
    const char* Name;
    TNextMethod Method;
    std::int32_t Kind;
};

const TKindCase kKinds[] = {
    {"NextGroupCode", &TDMIdentifiers::NextGroupCode, 1},
    {"NextDeviceID", &TDMIdentifiers::NextDeviceID, 4},
    {"NextUserKey", &TDMIdentifiers::NextUserKey, 5},
    {"NextIpUserCode", &TDMIdentifiers::NextIpUserCode, 6},
    {"NextPermitGroupCode", &TDMIdentifiers::NextPermitGroupCode, 8},
    {"NextPermitRuleID", &TDMIdentifiers::NextPermitRuleID, 9},
    {"NextPermitMemberID", &TDMIdentifiers::NextPermitMemberID, 10},
    {"NextProfileIDX", &TDMIdentifiers::NextProfileIDX, 21},
};

class IdentifiersServerTest : public ::testing::Test, protected test::TAdminOnServer {
protected:
    IdentifiersServerTest() : Database("sqlite", Side.Options()), Sessions(OpenSessions(Side.Options(), Database)) {}

    void LoggedIn() { ASSERT_TRUE(LogInAdmin()); }

    test::TServerDatabase Database;
    std::unique_ptr<TDMSessions> Sessions;
};

// Each operation asks for its own kind and hands back the server's number.
TEST_F(IdentifiersServerTest, EachOperationAsksForItsKind) {
    ASSERT_NE(Sessions, nullptr);
    LoggedIn();
    TAccountHandlers handlers;
    handlers.NextID = [](std::int32_t Kind) { return Kind * 100 + 7; };
    Account->SetHandlers(handlers);
    TDMIdentifiers ids(Link.get());
    for (const TKindCase& c : kKinds) {
        QString error;
        const std::optional<std::int32_t> id = (ids.*c.Method)(&error);
        ASSERT_TRUE(id) << c.Name << ": " << error.toStdString();
        EXPECT_EQ(*id, c.Kind * 100 + 7) << c.Name;
        EXPECT_TRUE(error.isEmpty()) << c.Name;
    }
}

// The server's counter has none to give (its 0): a failure with its text, and the row is never written; the
// next identifier that comes is written under its number.
TEST_F(IdentifiersServerTest, ZeroWritesNothingAndANumberWritesItsRow) {
    ASSERT_NE(Sessions, nullptr);
    ASSERT_TRUE(MakeRowsTable(*Sessions));
    LoggedIn();
    std::int32_t next = 0;
    TAccountHandlers handlers;
    handlers.NextID = [&next](std::int32_t) { return next; };
    Account->SetHandlers(handlers);
    TDMIdentifiers ids(Link.get());
    int writes = 0;
    bool lockedInWrite = false;
    const auto write = [&](std::int32_t ID) {
        ++writes;
        // The write goes to the database: the options' lock stays free for the console's end meanwhile.
        lockedInWrite = lockedInWrite || Sessions->Options().IsLocked();
        return InsertRow(*Sessions, ID);
    };

    QString error;
    EXPECT_FALSE(ids.NextGroupCode(&error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(ids.WithNextID(nidGroup, write, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(RowCount(*Sessions), 0);
    EXPECT_TRUE(Link->GetConnected());

    next = 31;
    error.clear();
    EXPECT_EQ(ids.WithNextID(nidGroup, write, &error), std::optional<std::int32_t>(31)) << error.toStdString();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(lockedInWrite);
    EXPECT_EQ(RowCount(*Sessions), 1);
    // A write that fails (the same key again) is reported, not taken for a new identifier.
    EXPECT_FALSE(ids.WithNextID(nidGroup, write, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(RowCount(*Sessions), 1);
}

// ---- a scripted peer: the answers a real server never gives ----

TMgmtPacket NextIDReply(std::int32_t Kind, std::int32_t ID) {
    return TMgmtPacket::Standard(cmdRequestNextID, 0, Kind, ID);
}

// What the scripted server does with request 1060.
enum class TNextIDAnswer { Number, Zero, Negative, CloseWithoutReply };

struct TScriptedCase {
    const char* Name;
    TNextIDAnswer Answer;
    bool Identifier; // an identifier comes
};

class IdentifiersScriptedTest : public ::testing::TestWithParam<TScriptedCase> {};

TEST_P(IdentifiersScriptedTest, OnlyARealNumberIsAnIdentifier) {
    const TScriptedCase& c = GetParam();
    TScriptedPeer peer([&c](const TMgmtPacket& Request) -> TScriptedPeer::TAnswer {
        if (Request.Code() == cmdSessionConnect) {
            return {test::SessionConnectReply().Bytes()};
        }
        if (Request.Code() != cmdRequestNextID) {
            return {};
        }
        switch (c.Answer) {
        case TNextIDAnswer::Number:
            return {NextIDReply(Request.I32(36), 5001).Bytes()};
        case TNextIDAnswer::Zero:
            return {NextIDReply(Request.I32(36), 0).Bytes()};
        case TNextIDAnswer::Negative:
            return {NextIDReply(Request.I32(36), -3).Bytes()};
        case TNextIDAnswer::CloseWithoutReply:
            return {QByteArray(), true};
        }
        return {};
    });
    TConsoleSide side(peer.Port());
    TManageSocket link(side.Options(), side.State(), &side.Bus(), &side.Users());
    ASSERT_TRUE(link.Connect(true));
    const test::TServerDatabase database("sqlite", side.Options());
    std::unique_ptr<TDMSessions> sessions = OpenSessions(side.Options(), database);
    ASSERT_NE(sessions, nullptr);
    ASSERT_TRUE(MakeRowsTable(*sessions));
    TDMIdentifiers ids(&link);

    QString error;
    const std::optional<std::int32_t> id = ids.WithNextID(
        nidPermitRule, [&](std::int32_t ID) { return InsertRow(*sessions, ID); }, &error);
    ASSERT_TRUE(peer.WaitForRequests(2));
    EXPECT_EQ(peer.Requests().at(1).Code(), cmdRequestNextID);
    EXPECT_EQ(peer.Requests().at(1).I32(36), nidPermitRule);
    if (c.Identifier) {
        EXPECT_EQ(id, std::optional<std::int32_t>(5001));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(RowCount(*sessions), 1);
    } else {
        EXPECT_FALSE(id);
        EXPECT_TRUE(error.contains(QStringLiteral("kind 9"))) << error.toStdString();
        EXPECT_EQ(RowCount(*sessions), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, IdentifiersScriptedTest,
                         ::testing::Values(TScriptedCase{"Number", TNextIDAnswer::Number, true},
                                           TScriptedCase{"Zero", TNextIDAnswer::Zero, false},
                                           TScriptedCase{"Negative", TNextIDAnswer::Negative, false},
                                           TScriptedCase{"NoReply", TNextIDAnswer::CloseWithoutReply, false}),
                         [](const ::testing::TestParamInfo<TScriptedCase>& Info) { return Info.param.Name; });

// Without a server link nothing is asked and nothing is written.
TEST(IdentifiersWithoutLink, FailWithoutAsking) {
    test::TConsoleSide side(1);
    const test::TServerDatabase database("sqlite", side.Options());
    std::unique_ptr<TDMSessions> sessions = OpenSessions(side.Options(), database);
    ASSERT_NE(sessions, nullptr);
    TDMIdentifiers ids(nullptr);
    int writes = 0;
    QString error;
    EXPECT_FALSE(ids.WithNextID(
        nidDevice, [&](std::int32_t) { return ++writes > 0; }, &error));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(error.isEmpty());
}

// ---- ping ----

TEST(PingHost, LoopbackAnswers) {
    QString error = QStringLiteral("left over");
    EXPECT_EQ(TDMIdentifiers::PingHost(QStringLiteral("127.0.0.1"), error, false), 0) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
}

// A name that does not resolve is a failure with the pinger's text, never a success.
TEST(PingHost, UnresolvableNameFails) {
    for (const QString& host : {QStringLiteral("no-such-host.invalid"), QString(), QStringLiteral("300.1.2.3")}) {
        QString error;
        const int result = TDMIdentifiers::PingHost(host, error, true);
        EXPECT_NE(result, 0) << host.toStdString();
        EXPECT_EQ(result, IP_BAD_DESTINATION) << host.toStdString();
        EXPECT_EQ(error, TICMP::ErrorText(result)) << host.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
} // namespace kro::console
