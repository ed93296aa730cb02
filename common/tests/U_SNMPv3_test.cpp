/*
 * Exercises the SNMP agent and its result list in three settings: alone, for settings, texts and
 * error entries; against a shared snmpd, where a request is repeated with the command-line tools
 * and both answers are compared as rows of OID and value; and against a small UDP responder whose
 * answers hold no objects. PointAt and ToolOptions give both sides the same access, Rows and
 * ParseToolLines the same form. The agent leaves its answer in ResultInfo and reports progress
 * codes to a callback. Because the snmpd is shared, tests that need private rows set them before
 * asking.
 */
#include "common/U_SNMPv3.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/tests/SnmpTestSupport.h"
#include "testing/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kro {
namespace {

using test::PassValue;
using test::SharedSnmpd;
using test::SnmpdFixture;

// Scalars of the system group, written with their instance .0 so that a get can name them
// directly.
const QString kSysDescr = QStringLiteral("1.3.6.1.2.1.1.1.0");
const QString kSysObjectID = QStringLiteral("1.3.6.1.2.1.1.2.0");
const QString kSysUpTime = QStringLiteral("1.3.6.1.2.1.1.3.0");
const QString kSysName = QStringLiteral("1.3.6.1.2.1.1.5.0");
const QString kSysLocation = QStringLiteral("1.3.6.1.2.1.1.6.0");
// Root of the rows that tests place in the fixture. Its arcs are reused in different shapes, for
// instance .8 is one octet string in ValueKinds and a column of integers in another test, so a
// test calls SetValues before it reads below this root.
const QString kPriv = QStringLiteral("1.3.6.1.4.1.59046.7");

// ---- results without a device ----

TEST(TSNMP_Info, AddKeepsValuesBesideTheirOidsAndDeletePadsFirst) {
    TSNMP_Info info(nullptr);
    info.Add(QStringLiteral("1.1"), QStringLiteral("a"), 2);
    info.Add(QStringLiteral("1.2"), QStringLiteral("b"), 0);
    EXPECT_EQ(info.GetCount(), 2);
    EXPECT_EQ(info.GetValueType(0), 2);
    EXPECT_EQ(info.GetValueType(1), SnmpOctetString); // 0 reads as 4
    // The second entry moves to index 0. OID and value are read back through separate calls, so
    // both have to move together: 1.2 must still stand beside "b".
    info.Delete(0);
    EXPECT_EQ(info.Oids(), QStringList{QStringLiteral("1.2")});
    EXPECT_EQ(info.GetValue(0), QStringLiteral("b"));
    // An index outside the list throws, while a lookup by an OID that is not in the list gives an
    // empty string.
    EXPECT_THROW(info.GetValue(5), std::out_of_range);
    EXPECT_THROW(info.Delete(3), std::out_of_range);
    EXPECT_EQ(info.GetValueByOid(QStringLiteral("1.2")), QStringLiteral("b"));
    EXPECT_EQ(info.GetValueByOid(QStringLiteral("1.9")), QString());
    info.Clear();
    EXPECT_EQ(info.GetCount(), 0);
    EXPECT_EQ(info.OidCount(), 0);
}

TEST(TSNMP_Info, NumbersOfValues) {
    TSNMP_Info info(nullptr);
    info.Add(QStringLiteral("1"), QStringLiteral("-17"), 2);
    info.Add(QStringLiteral("2"), QString(), 4);
    info.Add(QStringLiteral("3"), QStringLiteral("abc"), 4);
    // This is 2^64 - 1, above the largest signed 64-bit number, 9223372036854775807; the next
    // value, 2^32, just exceeds 32 bits and shows that the wide reader does not cut its result.
    info.Add(QStringLiteral("4"), QStringLiteral("18446744073709551615"), 70);
    info.Add(QStringLiteral("5"), QStringLiteral("4294967296"), 70);
    EXPECT_EQ(info.GetValueAsInteger(0), -17);
    EXPECT_EQ(info.GetValueAsInteger(1), 0);
    EXPECT_EQ(info.GetValueAsInteger(2), 0);
    // With five entries, index 9 is outside. The two readers differ here: this one throws, the
    // 64-bit one below gives 0.
    EXPECT_THROW(info.GetValueAsInteger(9), std::out_of_range);
    EXPECT_EQ(info.GetValueAsInt64(4), 4294967296LL);
    EXPECT_EQ(info.GetValueAsInt64(3), 0); // beyond 64 signed bits: not a number
    EXPECT_EQ(info.GetValueAsInt64(9), 0);
}

TEST(TSimpleSNMPAgent, SubtreeTestComparesArcs) {
    // Comparing text would not do: "1.1" is a textual prefix of "1.10", yet the second arcs are 1
    // and 10, so the OID lies outside. A prefix contains itself, a leading dot makes no
    // difference, and an empty prefix or an unreadable OID gives false.
    const struct {
        const char* Prefix;
        const char* Oid;
        bool Inside;
    } cases[] = {
        {"1.3.6.1.2.1.2.2.1.10", "1.3.6.1.2.1.2.2.1.10.5", true},
        {"1.3.6.1.2.1.2.2.1.10", "1.3.6.1.2.1.2.2.1.100", false},
        {"1.3.6.1.2.1.2.2.1.10", "1.3.6.1.2.1.2.2.1.100.1", false},
        {"1.1", "1.10", false},
        {"1.1", "1.1", true},
        {".1.3.6", "1.3.6.1", true},
        {"1.3.6.1", "1.3.6", false},
        {"1.3.6.1", "not.an.oid", false},
        {"", "1.3", false},
    };
    // The agent's test is the one every walk uses.
    for (const auto& c : cases) {
        const QString prefix = QString::fromLatin1(c.Prefix);
        const QString oid = QString::fromLatin1(c.Oid);
        EXPECT_EQ(TSimpleSNMPAgent::IsOidInSubtree(prefix, oid), c.Inside) << c.Prefix << " / " << c.Oid;
        EXPECT_EQ(OidInSubtree(prefix, oid), c.Inside) << c.Prefix << " / " << c.Oid;
    }
}

TEST(TSimpleSNMPAgent, FormatSysUpTime) {
    const double now = ToDateValue(QDate(2024, 5, 4), QTime(8, 0, 0));
    // Ticks are hundredths of a second, so 8640000 of them are 86400 seconds or one day; the first
    // part of the text is the start time, now minus that day.
    EXPECT_EQ(TSimpleSNMPAgent::FormatSysUpTime(8640000, now),
              QStringLiteral("2024.05.03  08:00:00  (1Days 00 h, 00 m, 00 s ) "));
    // The 99 extra ticks are less than a second and must vanish from the text. Going back 3 days
    // and 04:05:06 from May 4, 16:05:06 gives May 1, 12:00:00.
    const qint64 ticks = ((3LL * 86400) + 4 * 3600 + 5 * 60 + 6) * 100 + 99;
    EXPECT_EQ(TSimpleSNMPAgent::FormatSysUpTime(ticks, ToDateValue(QDate(2024, 5, 4), QTime(16, 5, 6))),
              QStringLiteral("2024.05.01  12:00:00  (3Days 04 h, 05 m, 06 s ) "));
    // A current time of 0 or below counts as unknown, and no start time can be derived from it.
    EXPECT_EQ(TSimpleSNMPAgent::FormatSysUpTime(100, 0), QString());
    EXPECT_EQ(TSimpleSNMPAgent::FormatSysUpTime(100, -1), QString());
}

TEST(TSimpleSNMPAgent, CreationDefaultsHostTextsAndCommunities) {
    test::TempHome home;
    std::vector<std::uint8_t> codes;
    TSimpleSNMPAgent agent(QStringLiteral("localhost"), 161, [&](std::uint8_t c) { codes.push_back(c); });
    // The name localhost is turned into the IPv4 address, whatever its letter case, as the second
    // assignment below shows with LocalHost. An address in IPv6 notation switches UseIPv6 on, and
    // going back must switch it off again.
    EXPECT_EQ(agent.HostIP(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(agent.UseIPv6());
    EXPECT_EQ(agent.HostPort(), 161);
    EXPECT_EQ(agent.SNMPVersion(), 2);
    EXPECT_EQ(agent.Timeout(), 3);
    EXPECT_EQ(agent.Paused(), 0);
    EXPECT_EQ(agent.CommunityR(), QStringLiteral("sivrax"));
    EXPECT_EQ(agent.CommunityW(), QStringLiteral("sivrax"));
    EXPECT_EQ(agent.UserProfile(), nullptr);

    agent.SetHostIP(QStringLiteral("::1"));
    EXPECT_TRUE(agent.UseIPv6());
    agent.SetHostIP(QStringLiteral("LocalHost"));
    EXPECT_FALSE(agent.UseIPv6());
    EXPECT_EQ(agent.HostIP(), QStringLiteral("127.0.0.1"));

    // The base text ends in a dot and is put before each list element as it stands. Blanks around
    // the elements of this braced list are removed.
    agent.MakeOidList(QStringLiteral("1.3.6.1.2.1.2.2.1.10."), {QStringLiteral(" 1"), QStringLiteral("2 ")});
    EXPECT_EQ(agent.RequestInfo().Oids(),
              (QStringList{QStringLiteral("1.3.6.1.2.1.2.2.1.10.1"), QStringLiteral("1.3.6.1.2.1.2.2.1.10.2")}));
    agent.SetCommunityR(QStringLiteral("sivrax")); // unchanged: the request stays
    EXPECT_EQ(agent.RequestInfo().OidCount(), 2);
    // A real change of the community drops the prepared OIDs, so callers set the community first
    // and build the request afterwards.
    agent.SetCommunityR(QStringLiteral("other"));
    EXPECT_EQ(agent.RequestInfo().OidCount(), 0);

    // One string is split at its commas and the parts are trimmed, so " 4 " becomes arc 4.
    agent.MakeOidList(QStringLiteral("1.2."), QStringLiteral("3, 4 ,5"));
    EXPECT_EQ(agent.RequestInfo().Oids(),
              (QStringList{QStringLiteral("1.2.3"), QStringLiteral("1.2.4"), QStringLiteral("1.2.5")}));
    // An explicit QStringList is taken literally, unlike the two forms above: the blank stays
    // inside the OID.
    agent.MakeOidList(QStringLiteral("1.2."), QStringList{QStringLiteral(" 3")});
    EXPECT_EQ(agent.RequestInfo().Oids(), QStringList{QStringLiteral("1.2. 3")});
    // A changed write community drops the request too, even though the prepared OIDs could be
    // meant for reading.
    agent.SetCommunityW(QStringLiteral("x"));
    EXPECT_EQ(agent.RequestInfo().OidCount(), 0);
    // Changing settings and building requests stays silent; the callback hears nothing until a
    // request is tried.
    EXPECT_TRUE(codes.empty());
}

TEST(TSimpleSNMPAgent, DefaultsComeFromTheIniFile) {
    test::TempHome home;
    home.WriteFile(QStringLiteral("KRO.INI"), "[SNMP]\nAgentPort=10161\nDefaultCommunity=site-ro\n");
    // The defaults belong to the process, not to an agent. An agent picks up the community when it
    // is created, so loading has to come first, and the port is passed in by the caller.
    LoadSNMPAgentDefaults(home.FilePath(QStringLiteral("KRO.INI")));
    EXPECT_EQ(SNMPAgentDefaults().Port, 10161);
    TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), SNMPAgentDefaults().Port, {});
    EXPECT_EQ(agent.CommunityR(), QStringLiteral("site-ro"));
    // 70000 does not fit the 16 bits of a UDP port, so the built-in 161 returns. The missing
    // community also falls back to its built-in text instead of keeping site-ro from the first
    // load. This second load further leaves the built-in defaults in place for tests that run
    // later in the process.
    home.WriteFile(QStringLiteral("KRO.INI"), "[SNMP]\nAgentPort=70000\n");
    LoadSNMPAgentDefaults(home.FilePath(QStringLiteral("KRO.INI")));
    EXPECT_EQ(SNMPAgentDefaults().Port, 161);
    EXPECT_EQ(SNMPAgentDefaults().Community, QStringLiteral("sivrax"));
}

TEST(TSimpleSNMPAgent, NothingIsSentWithoutCredentials) {
    test::TempHome home;
    std::vector<std::uint8_t> codes;
    TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), 9, [&](std::uint8_t c) { codes.push_back(c); });
    // An empty read community counts as missing credentials for versions 1 and 2.
    agent.SetCommunityR(QString());
    EXPECT_FALSE(agent.GetRequest(kSysDescr));
    EXPECT_FALSE(agent.Walk(QStringLiteral("1.3.6.1.2.1.1"), 5, 1, true));
    EXPECT_FALSE(agent.GetBulk(QStringLiteral("1.3.6.1.2.1.1"), 0, 5));
    agent.SetSNMPVersion(3); // SNMPv3 without a profile
    QString value;
    EXPECT_FALSE(agent.QueryValue(kSysDescr, value, false));
    // Four refused calls give four codes, one per call, and no result entry: the refusal is told
    // through the return value and the callback.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(agent.ResultInfo().GetCount(), 0);
}

TEST(TSimpleSNMPAgent, ProfilesTheLibraryCannotServeAreRefused) {
    test::TempHome home;
    // "short" has five characters, below the minimum of 8. Message number 2002 stands for a method
    // that is known but not supported, 2001 for a profile that is wrong in itself, such as privacy
    // without authentication.
    const struct {
        std::uint8_t Auth;
        std::uint8_t Priv;
        const char* AuthPW;
        const char* PrivPW;
        const char* Reason;
    } cases[] = {
        {kSnmpAuthSHA, kSnmpPriv3DES, "long-enough", "long-enough", "2002: 3DES privacy is not supported"},
        {kSnmpAuthMD5, kSnmpPrivNone, "short", "", "2001: SNMPv3 authentication password shorter than 8"},
        {kSnmpAuthMD5, kSnmpPrivAES, "long-enough", "short", "2001: SNMPv3 privacy password shorter than 8"},
        {kSnmpAuthNone, kSnmpPrivDES, "", "long-enough", "2001: SNMPv3 privacy needs an authentication protocol"},
        {7, kSnmpPrivNone, "long-enough", "", "2001: Unknown authentication protocol 7"},
        {kSnmpAuthMD5, 9, "long-enough", "long-enough", "2001: Unknown privacy protocol 9"},
    };
    for (const auto& c : cases) {
        TSNMPUserProfile profile = test::ProfileOf({"someone", c.Auth, c.AuthPW, c.Priv, c.PrivPW});
        std::vector<std::uint8_t> codes;
        TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), 9, [&](std::uint8_t code) { codes.push_back(code); });
        // make_shared copies the profile, so the agent does not depend on the local variable.
        EXPECT_THROW(agent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile)), ESNMPStackError)
            << c.Reason;
        // The setter throws, yet the profile stays stored byte for byte. The request that follows
        // is therefore refused because of this profile, and its reason becomes a result entry
        // named Error.
        ASSERT_NE(agent.UserProfile(), nullptr);
        EXPECT_EQ(std::memcmp(agent.UserProfile().get(), &profile, sizeof profile), 0);
        EXPECT_FALSE(agent.GetRequest(kSysDescr));
        ASSERT_EQ(agent.ResultInfo().OidCount(), 1) << c.Reason;
        EXPECT_EQ(agent.ResultInfo().GetOid(0), QStringLiteral("Error"));
        EXPECT_TRUE(agent.ResultInfo().GetValue(0).startsWith(QString::fromLatin1(c.Reason)))
            << agent.ResultInfo().GetValue(0).toStdString();
        EXPECT_EQ(codes, std::vector<std::uint8_t>{9});
    }
}

TEST(TSimpleSNMPAgent, ErrorEntriesAndTimeOutGrowth) {
    test::TempHome home;
    std::vector<std::uint8_t> codes;
    TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), 9, [&](std::uint8_t c) { codes.push_back(c); });
    // A message of the form "number: text" is split at the colon: the text, with its leading
    // blank, becomes the OID of the entry and the number its value. Number 301 also lengthens the
    // time-out by one second up to 5, so 3 becomes 4 while 5 stays. Without a number other than 0,
    // no progress code is sent; a message without a colon fills both fields.
    const struct {
        int Before;
        const char* Message;
        int After;
        const char* Oid;
        const char* Value;
        bool Progress;
    } cases[] = {
        {3, "301: Timeout", 4, " Timeout", "301", true},
        {4, "301: Timeout", 5, " Timeout", "301", true},
        {5, "301: Timeout", 5, " Timeout", "301", true},
        {3, "1035: Authentication failure", 3, " Authentication failure", "1035", true},
        {3, "no code here", 3, "no code here", "no code here", false},
        {3, "0: nothing", 3, " nothing", "0", false},
    };
    for (const auto& c : cases) {
        // One agent serves the whole table, so time-out, result and codes are reset to make the
        // checks below speak of this message alone.
        agent.SetTimeout(c.Before);
        agent.ResultInfo().Clear();
        codes.clear();
        EXPECT_FALSE(agent.Do_Exception(QString::fromLatin1(c.Message), true));
        EXPECT_EQ(agent.Timeout(), c.After) << c.Message;
        ASSERT_EQ(agent.ResultInfo().OidCount(), 1);
        EXPECT_EQ(agent.ResultInfo().GetOid(0), QString::fromLatin1(c.Oid));
        EXPECT_EQ(agent.ResultInfo().GetValue(0), QString::fromLatin1(c.Value));
        EXPECT_EQ(codes, c.Progress ? std::vector<std::uint8_t>{2} : std::vector<std::uint8_t>{}) << c.Message;
    }
}

// ---- against the snmpd fixture ----

// How a request reaches the fixture: the agent's settings and the matching command-line options.
struct Access {
    // Also the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    int Version;
    // 0 is no authentication, 1 MD5 and 2 SHA; versions 1 and 2 leave this field and the next
    // unread.
    int Auth; // SNMPv3 user of the fixture
    // 0 is no privacy, 1 DES and 2 AES. A value other than 0 needs an authentication protocol
    // beside it.
    int Priv;
};

// GoogleTest finds this function through the namespace of its argument and prints the name in
// place of the raw bytes of the structure.
void PrintTo(const Access& A, std::ostream* Os) {
    *Os << A.Name;
}

void PointAt(TSimpleSNMPAgent& Agent, const Access& A, TSNMPUserProfile& Profile) {
    SnmpdFixture& snmpd = SharedSnmpd();
    Agent.SetHostPort(snmpd.Port());
    Agent.SetCommunityR(QString::fromLatin1(SnmpdFixture::ReadCommunity));
    Agent.SetCommunityW(QString::fromLatin1(SnmpdFixture::WriteCommunity));
    if (A.Version == 3) {
        // No version is set on this path: handing over a profile is what moves the agent to
        // SNMPv3. The caller's Profile receives the data, and the agent gets a copy of it.
        Profile = test::ProfileOf(SnmpdFixture::User(A.Auth, A.Priv));
        Agent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(Profile));
    } else {
        // Removes a profile that an earlier call may have left, so that the community and the
        // plain version apply.
        Agent.SetUserProfile(nullptr);
        Agent.SetSNMPVersion(A.Version);
    }
}

QStringList ToolOptions(const Access& A, bool Write) {
    // These options make the tools print what the agent returns: numeric OIDs, values without
    // their type, and time ticks and enumerations as plain numbers. The time-out of 15 seconds
    // equals kLoadedTimeout, and with 0 retries a tool sends its request once.
    QStringList o{QStringLiteral("-On"), QStringLiteral("-Oq"), QStringLiteral("-Ot"), QStringLiteral("-Oe"),
                  QStringLiteral("-t"),  QStringLiteral("15"),  QStringLiteral("-r"),  QStringLiteral("0")};
    if (A.Version != 3) {
        // Write matters on this path alone, where it picks the community; an SNMPv3 user reads and
        // writes under the same name.
        return o + QStringList{A.Version == 1 ? QStringLiteral("-v1") : QStringLiteral("-v2c"), QStringLiteral("-c"),
                               QString::fromLatin1(Write ? SnmpdFixture::WriteCommunity : SnmpdFixture::ReadCommunity)};
    }
    const test::SnmpdUser& u = SnmpdFixture::User(A.Auth, A.Priv);
    // The security level follows from the two numbers: Auth 1 with Priv 0 gives authNoPriv, then
    // -a MD5 and its password, and no -x option.
    o += {QStringLiteral("-v3"), QStringLiteral("-u"), QString::fromLatin1(u.Name), QStringLiteral("-l"),
          A.Auth == 0 ? QStringLiteral("noAuthNoPriv")
                      : (A.Priv == 0 ? QStringLiteral("authNoPriv") : QStringLiteral("authPriv"))};
    if (A.Auth != 0) {
        o += {QStringLiteral("-a"), A.Auth == 1 ? QStringLiteral("MD5") : QStringLiteral("SHA"), QStringLiteral("-A"),
              QString::fromLatin1(u.AuthPassword)};
    }
    if (A.Priv != 0) {
        o += {QStringLiteral("-x"), A.Priv == 1 ? QStringLiteral("DES") : QStringLiteral("AES"), QStringLiteral("-X"),
              QString::fromLatin1(u.PrivPassword)};
    }
    return o;
}

// "OID value" lines of the tools in quick numeric form; strings lose their quotes, OIDs their leading dot.
std::vector<std::pair<QString, QString>> ParseToolLines(const QString& Output) {
    std::vector<std::pair<QString, QString>> rows;
    for (const QString& line : Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The first blank ends the OID; later blanks belong to the value, as in "rack v1". A line
        // without a blank becomes a row with an empty value. The parser expects one line per
        // object.
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        QString oid = blank < 0 ? line : line.left(blank);
        QString value = blank < 0 ? QString() : line.mid(blank + 1);
        if (oid.startsWith(QLatin1Char('.'))) {
            oid.remove(0, 1);
        }
        // The length test keeps a single quote character from counting as both ends. An empty
        // string is printed as two quotes and becomes an empty value. Text in quotes keeps a
        // leading dot, since the dot is removed in the other branch, meant for OID values.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        } else if (value.startsWith(QLatin1Char('.'))) {
            value.remove(0, 1);
        }
        rows.emplace_back(oid, value);
    }
    return rows;
}

// Gives the same shape as ParseToolLines, so one comparison covers the OIDs, the values, their
// number and their order. Types are not part of it and need their own checks.
std::vector<std::pair<QString, QString>> Rows(const TSNMP_Info& Info) {
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < Info.OidCount(); ++i) {
        rows.emplace_back(Info.GetOid(i), Info.GetValue(i));
    }
    return rows;
}

// sysUpTime moves between two requests; everything else of the system group stands still.
void DropUpTime(std::vector<std::pair<QString, QString>>& Rows) {
    for (auto& r : Rows) {
        if (r.first == kSysUpTime) {
            // The row itself stays, so a walk that misses sysUpTime still differs from the tool's.
            r.second.clear();
        }
    }
}

// Runs its tests once per entry of kAccesses. GoogleTest builds a new object for each run, so
// agent, codes and profile start fresh while the snmpd stays the same.
class AgentAccess : public ::testing::TestWithParam<Access> {
protected:
    // Generous time-outs: the fixture's agent answers through scripts, slow on a loaded machine.
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so without a running snmpd
        // no request waits for its time-out.
        ASSERT_TRUE(SharedSnmpd().Running());
        FAgent.SetTimeout(kLoadedTimeout);
    }
    static constexpr int kLoadedTimeout = 15;

    TSNMPUserProfile FProfile{};
    // Declared before FAgent because the agent's callback writes into it: members are destroyed in
    // reverse order, so the vector outlives the agent.
    std::vector<std::uint8_t> FCodes;
    test::TempHome FHome;
    TSimpleSNMPAgent FAgent{QStringLiteral("127.0.0.1"), 161, [this](std::uint8_t c) { FCodes.push_back(c); }};
};

TEST_P(AgentAccess, GetGetNextWalkAndBulkMatchTheTools) {
    const Access& a = GetParam();
    PointAt(FAgent, a, FProfile);
    QString out;
    SnmpdFixture& snmpd = SharedSnmpd();

    FAgent.MakeOidList(QStringLiteral("1.3.6.1.2.1.1."),
                       {QStringLiteral("1.0"), QStringLiteral("2.0"), QStringLiteral("5.0")});
    // On failure the message shows the entry named Error, where a refused profile leaves its
    // reason.
    ASSERT_TRUE(FAgent.SendRequest(kSnmpActionGet))
        << FAgent.ResultInfo().GetValueByOid(QStringLiteral("Error")).toStdString();
    ASSERT_TRUE(
        snmpd.RunTool(QStringLiteral("snmpget"), ToolOptions(a, false), {kSysDescr, kSysObjectID, kSysName}, out));
    EXPECT_EQ(Rows(FAgent.ResultInfo()), ParseToolLines(out));
    // Index 1 is sysObjectID, the second OID of the request: the answer keeps the order of the
    // request.
    EXPECT_EQ(FAgent.ResultInfo().GetValueType(1), SnmpObjectId);
    EXPECT_EQ(FCodes.back(), kSnmpProgressAnswer);

    // With an empty base the list holds whole OIDs. Get-next from sysDescr.0 answers with the
    // object after it, sysObjectID.0, whose value does not change between the two requests.
    FAgent.MakeOidList(QString(), {kSysDescr});
    ASSERT_TRUE(FAgent.SendRequest(kSnmpActionGetNext));
    ASSERT_TRUE(snmpd.RunTool(QStringLiteral("snmpgetnext"), ToolOptions(a, false), {kSysDescr}, out));
    EXPECT_EQ(Rows(FAgent.ResultInfo()), ParseToolLines(out));

    // The system group has more rows than one pass of 10 can be relied on to hold, so the walk has
    // to carry on from the last OID it received.
    ASSERT_TRUE(FAgent.Walk(QStringLiteral("1.3.6.1.2.1.1"), 10, kLoadedTimeout, true));
    ASSERT_TRUE(
        snmpd.RunTool(QStringLiteral("snmpwalk"), ToolOptions(a, false), {QStringLiteral("1.3.6.1.2.1.1")}, out));
    auto ours = Rows(FAgent.ResultInfo());
    auto theirs = ParseToolLines(out);
    DropUpTime(ours);
    DropUpTime(theirs);
    // Guards the comparison below, which two empty lists would also pass.
    EXPECT_GT(ours.size(), 8u);
    EXPECT_EQ(ours, theirs);

    if (a.Version != 1) {
        // No non-repeaters and four repetitions, the same as -Cn0 and -Cr4 for the tool. Starting
        // inside a column, the answer must hold four successive rows.
        ASSERT_TRUE(FAgent.GetBulk(QStringLiteral("1.3.6.1.2.1.1.9.1.2"), 0, 4));
        ASSERT_TRUE(snmpd.RunTool(QStringLiteral("snmpbulkget"),
                                  ToolOptions(a, false) + QStringList{QStringLiteral("-Cn0"), QStringLiteral("-Cr4")},
                                  {QStringLiteral("1.3.6.1.2.1.1.9.1.2")}, out));
        EXPECT_EQ(Rows(FAgent.ResultInfo()), ParseToolLines(out));
        EXPECT_EQ(FAgent.ResultInfo().OidCount(), 4);
    } else {
        // SNMPv1 has no get-bulk request. The agent throws here instead of returning false, so the
        // caller's mistake is kept apart from a device that fails to answer.
        EXPECT_THROW(FAgent.GetBulk(QStringLiteral("1.3.6.1.2.1.1"), 0, 4), ESNMPStackError);
    }
}

TEST_P(AgentAccess, SetMatchesTheTools) {
    const Access& a = GetParam();
    PointAt(FAgent, a, FProfile);
    SnmpdFixture& snmpd = SharedSnmpd();
    // The access name makes the text differ from run to run, "rack v1" and then "rack v2c", so a
    // value left by the run before cannot satisfy the check.
    const QString location = QStringLiteral("rack %1").arg(QString::fromLatin1(a.Name));
    ASSERT_TRUE(FAgent.SetMIBData(kSysLocation, location, SnmpOctetString, true));
    EXPECT_EQ(FCodes.back(), kSnmpProgressAnswer);
    QString out;
    // Reading back with the tool proves that the device holds the value; the second half goes the
    // other way, with the tool writing and the agent reading.
    ASSERT_TRUE(snmpd.RunTool(QStringLiteral("snmpget"), ToolOptions(a, false), {kSysLocation}, out));
    EXPECT_EQ(ParseToolLines(out), (std::vector<std::pair<QString, QString>>{{kSysLocation, location}}));

    ASSERT_TRUE(snmpd.RunTool(QStringLiteral("snmpset"), ToolOptions(a, true),
                              {kSysLocation, QStringLiteral("s"), QStringLiteral("set by the tool")}, out));
    QString value;
    ASSERT_TRUE(FAgent.QueryValue(kSysLocation, value, false));
    EXPECT_EQ(value, QStringLiteral("set by the tool"));
}

// SNMPv3 appears with both authentication protocols, each without privacy, with DES and with AES,
// and once with no authentication at all. Privacy without authentication is not a legal security
// level and is therefore absent.
const Access kAccesses[] = {
    {"v1", 1, 0, 0},         {"v2c", 2, 0, 0},        {"v3_noauth", 3, 0, 0},
    {"v3_md5", 3, 1, 0},     {"v3_sha", 3, 2, 0},     {"v3_md5_des", 3, 1, 1},
    {"v3_md5_aes", 3, 1, 2}, {"v3_sha_des", 3, 2, 1}, {"v3_sha_aes", 3, 2, 2},
};

// Puts the access name into the test name, as in
// Fixture/AgentAccess.SetMatchesTheTools/v3_md5_des, in place of a running number.
INSTANTIATE_TEST_SUITE_P(Fixture, AgentAccess, ::testing::ValuesIn(kAccesses),
                         [](const ::testing::TestParamInfo<Access>& info) { return std::string(info.param.Name); });

// For tests that need one access only: the agent keeps its default SNMPv2c and 3 second time-out
// unless a test changes them.
class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SharedSnmpd().Running());
        // The agent is built with port 161 as a member and turned to the fixture here, since that
        // port is known only at run time.
        FAgent.SetHostPort(SharedSnmpd().Port());
        FAgent.SetCommunityR(QString::fromLatin1(SnmpdFixture::ReadCommunity));
        FAgent.SetCommunityW(QString::fromLatin1(SnmpdFixture::WriteCommunity));
    }

    std::vector<std::uint8_t> FCodes;
    test::TempHome FHome;
    TSimpleSNMPAgent FAgent{QStringLiteral("127.0.0.1"), 161, [this](std::uint8_t c) { FCodes.push_back(c); }};
};

TEST_F(AgentFixture, ValueKinds) {
    const QString korean = QString::fromUtf8("한국어 장비");
    // The device is given the CP949 bytes of the text as hex digits. The agent must return the
    // readable text through GetValue and these same bytes through GetValueBytes.
    const QByteArray cp949 = StringToCp949(korean);
    SharedSnmpd().SetValues({
        {kPriv + QStringLiteral(".1"), QStringLiteral("integer"), QStringLiteral("-2147483648")},
        {kPriv + QStringLiteral(".2"), QStringLiteral("counter"), QStringLiteral("4294967295")},
        {kPriv + QStringLiteral(".3"), QStringLiteral("counter64"), QStringLiteral("18446744073709551615")},
        {kPriv + QStringLiteral(".4"), QStringLiteral("gauge"), QStringLiteral("4000000000")},
        {kPriv + QStringLiteral(".5"), QStringLiteral("timeticks"), QStringLiteral("8640000")},
        {kPriv + QStringLiteral(".6"), QStringLiteral("ipaddress"), QStringLiteral("10.20.30.40")},
        {kPriv + QStringLiteral(".7"), QStringLiteral("octet"), QStringLiteral("00 1a ff 80 00 7f")},
        {kPriv + QStringLiteral(".8"), QStringLiteral("octet"), QString::fromLatin1(cp949.toHex(' '))},
        {kPriv + QStringLiteral(".9"), QStringLiteral("objectid"), QStringLiteral(".1.3.6.1.4.1.59046.11")},
        {kPriv + QStringLiteral(".10"), QStringLiteral("string"), QString()},
        {kPriv + QStringLiteral(".11"), QStringLiteral("string"), QStringLiteral("error: only a text")},
    });
    // The numbers are the edges of their types, such as 2^32 - 1 for the counter, and must not
    // turn negative. Object .11 looks like a failure text but is an ordinary string, so success
    // has to follow from the type and not from the text. Object .7 holds bytes that are no text
    // and is checked on its own below.
    const struct {
        const char* Oid;
        int Type;
        QString Text;
    } cases[] = {
        {"1.3.6.1.4.1.59046.7.1", SnmpInteger, QStringLiteral("-2147483648")},
        {"1.3.6.1.4.1.59046.7.2", SnmpCounter32, QStringLiteral("4294967295")},
        {"1.3.6.1.4.1.59046.7.3", SnmpCounter64, QStringLiteral("18446744073709551615")},
        {"1.3.6.1.4.1.59046.7.4", SnmpGauge32, QStringLiteral("4000000000")},
        {"1.3.6.1.4.1.59046.7.5", SnmpTimeTicks, QStringLiteral("8640000")},
        {"1.3.6.1.4.1.59046.7.6", SnmpIpAddress, QStringLiteral("10.20.30.40")},
        {"1.3.6.1.4.1.59046.7.8", SnmpOctetString, korean},
        {"1.3.6.1.4.1.59046.7.9", SnmpObjectId, QStringLiteral("1.3.6.1.4.1.59046.11")},
        {"1.3.6.1.4.1.59046.7.10", SnmpOctetString, QString()},
        {"1.3.6.1.4.1.59046.7.11", SnmpOctetString, QStringLiteral("error: only a text")},
        {"1.3.6.1.2.1.1.99.0", SnmpNoSuchObject, QStringLiteral("error:noSuchObject")},
        {"1.3.6.1.2.1.1.1.1", SnmpNoSuchInstance, QStringLiteral("error:noSuchInstance")},
    };
    for (const auto& c : cases) {
        // Relies on the three exception types having higher numbers than the value types. For them
        // GetRequest returns false, although the result still holds one entry with the OID, the
        // type and an error text.
        const bool exception = c.Type >= SnmpNoSuchObject;
        EXPECT_EQ(FAgent.GetRequest(QString::fromLatin1(c.Oid)), !exception) << c.Oid;
        ASSERT_EQ(FAgent.ResultInfo().OidCount(), 1) << c.Oid;
        EXPECT_EQ(FAgent.ResultInfo().GetOid(0), QString::fromLatin1(c.Oid));
        EXPECT_EQ(FAgent.ResultInfo().GetValueType(0), c.Type) << c.Oid;
        EXPECT_EQ(FAgent.ResultInfo().GetValue(0), c.Text) << c.Oid;
    }
    // Binary octets come through unchanged; the text stops where the bytes stop being text.
    ASSERT_TRUE(FAgent.GetRequest(kPriv + QStringLiteral(".7")));
    EXPECT_EQ(FAgent.ResultInfo().GetValueBytes(0), QByteArray::fromHex("001aff80007f"));
    ASSERT_TRUE(FAgent.GetRequest(kPriv + QStringLiteral(".8")));
    EXPECT_EQ(FAgent.ResultInfo().GetValueBytes(0), cp949);

    // A query reads an absent object as an empty value; a request reports it as a failure.
    QString value = QStringLiteral("stale");
    EXPECT_TRUE(FAgent.QueryValue(QStringLiteral("1.3.6.1.2.1.1.1.1"), value, false));
    // The old content is overwritten, so a caller cannot take "stale" for the device's answer.
    EXPECT_EQ(value, QString());
    EXPECT_FALSE(FAgent.QueryValue(QStringLiteral("1.3.6.1.2.1.1.1.1"), value, true));

    // The end of the view, by get-next past everything.
    FAgent.MakeOidList(QString(), {QStringLiteral("1.3.6.1.9")});
    EXPECT_FALSE(FAgent.SendRequest(kSnmpActionGetNext));
    ASSERT_EQ(FAgent.ResultInfo().OidCount(), 1);
    EXPECT_EQ(FAgent.ResultInfo().GetValueType(0), SnmpEndOfMibView);
    EXPECT_EQ(FAgent.ResultInfo().GetValue(0), QStringLiteral("error:endOfMibView"));
}

TEST_F(AgentFixture, NullValuesOfAnSNMPv1ErrorAnswer) {
    // An SNMPv1 agent answers an unknown object with noSuchName and returns the request's objects, whose
    // values are NULL.
    TSNMPManager stack;
    // Uses the manager directly, because error status and error index are visible there as
    // numbers, before the agent turns them into a result entry.
    stack.SetRemotePort(SharedSnmpd().Port());
    stack.SetSNMPVersion(1);
    stack.SetCommunity(SnmpdFixture::ReadCommunity);
    // A get request carries NULL in the place of each value; the agent sends these objects back
    // unchanged.
    stack.RequestObjects() = {TSNMPObject{QStringLiteral("1.3.6.1.2.1.1.99.0"), {}, SnmpNull, {}}};
    stack.SendGet();
    // Status 2 is noSuchName, and the index counts from 1, so it points at the sole object of the
    // request.
    EXPECT_EQ(stack.ErrorStatus(), 2);
    EXPECT_EQ(stack.ErrorIndex(), 1);
    EXPECT_FALSE(stack.ErrorDescription().isEmpty());
    ASSERT_EQ(stack.Response().size(), 1u);
    EXPECT_EQ(stack.Response()[0].ValueType, SnmpNull);
    EXPECT_EQ(stack.Response()[0].Value, QString());

    FAgent.SetSNMPVersion(1);
    EXPECT_FALSE(FAgent.GetRequest(QStringLiteral("1.3.6.1.2.1.1.99.0")));
    ASSERT_EQ(FAgent.ResultInfo().OidCount(), 1);
    // The agent does not pass the returned NULL object on: its one entry carries the error status
    // as its OID.
    EXPECT_EQ(FAgent.ResultInfo().GetOid(0), QStringLiteral("2"));
    EXPECT_EQ(FCodes.back(), kSnmpProgressError);
}

TEST_F(AgentFixture, WalksKeepEmptyValuesAndEndAtTheLimitTheSubtreeOrTheView) {
    // The rows test three things: the empty value at .1.2 must not end the walk, .1.10 follows
    // .1.3 because arcs are ordered as numbers, and .10.1 lies outside column .1 although its text
    // begins the same way.
    SharedSnmpd().SetValues({
        {kPriv + QStringLiteral(".1.1"), QStringLiteral("string"), QStringLiteral("first")},
        {kPriv + QStringLiteral(".1.2"), QStringLiteral("string"), QString()},
        {kPriv + QStringLiteral(".1.3"), QStringLiteral("string"), QStringLiteral("third")},
        {kPriv + QStringLiteral(".1.10"), QStringLiteral("integer"), QStringLiteral("10")},
        {kPriv + QStringLiteral(".10.1"), QStringLiteral("integer"), QStringLiteral("99")},
    });
    const QString column = kPriv + QStringLiteral(".1");
    ASSERT_TRUE(FAgent.Walk(column, 2, 3, true));
    EXPECT_EQ(Rows(FAgent.ResultInfo()),
              (std::vector<std::pair<QString, QString>>{{column + QStringLiteral(".1"), QStringLiteral("first")},
                                                        {column + QStringLiteral(".2"), QString()},
                                                        {column + QStringLiteral(".3"), QStringLiteral("third")},
                                                        {column + QStringLiteral(".10"), QStringLiteral("10")}}));
    // A limit of 3 rows with 2 rows per pass shows that the limit cuts to the row and not to a
    // whole pass.
    ASSERT_TRUE(FAgent.Work_v2(column, false, 3, 0, 2, true));
    EXPECT_EQ(FAgent.ResultInfo().OidCount(), 3);
    // With the second argument true, one pass is the whole walk: 2 rows come back even though the
    // limit is 0 and four rows exist.
    ASSERT_TRUE(FAgent.Work_v2(column, true, 0, 0, 2, true));
    EXPECT_EQ(FAgent.ResultInfo().OidCount(), 2);

    // The last subtree of snmpd's view ends with endOfMibView: a complete walk, as the tool sees it.
    const QString last = QStringLiteral("1.3.6.1.6.3.16.1.5.2");
    ASSERT_TRUE(FAgent.Walk(last, 5, 3, true));
    QString out;
    ASSERT_TRUE(SharedSnmpd().RunTool(QStringLiteral("snmpwalk"), ToolOptions({"v2c", 2, 0, 0}, false), {last}, out));
    auto theirs = ParseToolLines(out);
    ASSERT_FALSE(theirs.empty());
    // The tool prints the end of the view as a last line of its own. It is no object, and the
    // agent's result must not contain a row for it.
    if (theirs.back().second.startsWith(QLatin1String("No more variables"))) {
        theirs.pop_back();
    }
    EXPECT_EQ(Rows(FAgent.ResultInfo()), theirs);
}

// How often Text stands in the daily log the agent writes to.
int LogCount(const QString& Text) {
    QFile f(ExceptionLogFileName());
    // A log that cannot be opened counts as 0. The same sentence may stand there from an earlier
    // walk, so callers compare the counts before and after instead of expecting a fixed number.
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(QString::fromUtf8(f.readAll()).count(Text)) : 0;
}

TEST_F(AgentFixture, WalksStopAtTheRowCeilingAndSaySo) {
    const QString column = kPriv + QStringLiteral(".9");
    // This column does not end: row i has the OID column.i and the value i, so without a ceiling a
    // walk would go on for ever.
    SharedSnmpd().SetValues({}, {SnmpdFixture::Endless(column)});
    FAgent.SetWalkRowCeiling(120);
    const QString said = QStringLiteral("walk of %1 stopped at the ceiling of 120 rows").arg(column);
    // The passes meet the ceiling differently. With 25 rows, four passes give 100 and a fifth
    // would reach 125, so the result has to be cut; with 40 rows, three passes end exactly at 120.
    // A limit of 0 means none, and a limit of 500 is held to the ceiling as well.
    const struct {
        const char* Name;
        int Version;
        std::function<bool(TSimpleSNMPAgent&)> Run;
    } walks[] = {
        {"v1 walk", 1, [&](TSimpleSNMPAgent& a) { return a.Walk(column, 10, 3, true); }},
        {"v2c walk", 2, [&](TSimpleSNMPAgent& a) { return a.Walk(column, 25, 3, true); }},
        {"v2c limit 0", 2, [&](TSimpleSNMPAgent& a) { return a.Work_v2(column, false, 0, 0, 40, true); }},
        {"v2c beyond the ceiling", 2, [&](TSimpleSNMPAgent& a) { return a.Work_v2(column, false, 500, 0, 40, true); }},
    };
    for (const auto& w : walks) {
        FAgent.SetSNMPVersion(w.Version);
        const int before = LogCount(said);
        // Reaching the ceiling still counts as success; the log line is what tells that rows are
        // missing.
        EXPECT_TRUE(w.Run(FAgent)) << w.Name;
        ASSERT_EQ(FAgent.ResultInfo().OidCount(), 120) << w.Name;
        // Proves that the rows kept are the first 120, in order and without gaps or repeats where
        // two passes meet.
        for (int i = 0; i < 120; ++i) {
            EXPECT_EQ(FAgent.ResultInfo().GetOid(i), column + QLatin1Char('.') + QString::number(i + 1)) << w.Name;
            EXPECT_EQ(FAgent.ResultInfo().GetValue(i), QString::number(i + 1)) << w.Name;
        }
        EXPECT_EQ(LogCount(said), before + 1) << w.Name;
    }
    // A limit below the ceiling is the caller's wish, not a cut.
    const int before = LogCount(said);
    EXPECT_TRUE(FAgent.Work_v2(column, false, 50, 0, 40, true));
    EXPECT_EQ(FAgent.ResultInfo().OidCount(), 50);
    EXPECT_EQ(LogCount(said), before);
}

TEST_F(AgentFixture, WalksStopAtAnAnswerThatDoesNotIncrease) {
    const QString column = kPriv + QStringLiteral(".8");
    // After .3 the fixture answers with .1 again, so a walk that trusted the answer would circle
    // through the same three rows and not reach .4.
    SharedSnmpd().SetValues(
        {
            {column + QStringLiteral(".1"), QStringLiteral("integer"), QStringLiteral("1")},
            {column + QStringLiteral(".2"), QStringLiteral("integer"), QStringLiteral("2")},
            {column + QStringLiteral(".3"), QStringLiteral("integer"), QStringLiteral("3")},
            {column + QStringLiteral(".4"), QStringLiteral("integer"), QStringLiteral("4")},
        },
        {SnmpdFixture::Back(column + QStringLiteral(".3"), column + QStringLiteral(".1"))});
    const QString said = QStringLiteral("walk of %1 stopped: OID not increasing").arg(column);
    // The rows up to the step back are kept once; the repeated .1 is not added.
    const std::vector<std::pair<QString, QString>> inOrder{{column + QStringLiteral(".1"), QStringLiteral("1")},
                                                           {column + QStringLiteral(".2"), QStringLiteral("2")},
                                                           {column + QStringLiteral(".3"), QStringLiteral("3")}};
    // With 1 row a pass the step back appears between two answers, with 10 rows inside a single
    // one; both places have to be checked.
    const struct {
        const char* Name;
        int Version;
        int Count;
        bool Result; // the rows read so far stand for SNMPv1; a get-bulk walk reports the failure
    } walks[] = {{"v1", 1, 10, true}, {"v2c one a pass", 2, 1, false}, {"v2c many a pass", 2, 10, false}};
    for (const auto& w : walks) {
        FAgent.SetSNMPVersion(w.Version);
        const int before = LogCount(said);
        // The result is asked for in two ways: version 1 goes through Walk, version 2 calls
        // Work_v2 directly with no row limit, so its failure is seen as that method returns it.
        EXPECT_EQ(w.Version == 1 ? FAgent.Walk(column, w.Count, 3, true)
                                 : FAgent.Work_v2(column, false, 0, 0, w.Count, true),
                  w.Result)
            << w.Name;
        EXPECT_EQ(Rows(FAgent.ResultInfo()), inOrder) << w.Name;
        EXPECT_EQ(LogCount(said), before + 1) << w.Name;
    }
}

TEST_F(AgentFixture, SetSucceedsOnlyWithoutErrorStatus) {
    SharedSnmpd().SetValues({{kPriv + QStringLiteral(".2.1"), QStringLiteral("integer"), QStringLiteral("1")}});
    // Sets the value 42 that the end of the test looks for again, after the refused attempts.
    ASSERT_TRUE(FAgent.SetMIBData(kPriv + QStringLiteral(".2.1"), QStringLiteral("42"), SnmpInteger, true));
    QString out;
    ASSERT_TRUE(SharedSnmpd().RunTool(QStringLiteral("snmpget"), ToolOptions({"v2c", 2, 0, 0}, false),
                                      {kPriv + QStringLiteral(".2.1")}, out));
    EXPECT_EQ(ParseToolLines(out).front().second, QStringLiteral("42"));

    // In all three cases the device itself refuses: the community may not write, the object is
    // read-only, or an integer (type 2) is sent where the object holds an octet string (type 4).
    const struct {
        const char* Name;
        QString Community;
        QString Oid;
        QString Value;
        int Type;
    } refused[] = {
        {"read community", QString::fromLatin1(SnmpdFixture::ReadCommunity), kSysLocation, QStringLiteral("x"), 4},
        {"read-only object", QString::fromLatin1(SnmpdFixture::WriteCommunity), kSysDescr, QStringLiteral("x"), 4},
        {"wrong type", QString::fromLatin1(SnmpdFixture::WriteCommunity), kSysLocation, QStringLiteral("5"), 2},
    };
    for (const auto& r : refused) {
        FAgent.SetCommunityW(r.Community);
        FCodes.clear();
        EXPECT_FALSE(FAgent.SetMIBData(r.Oid, r.Value, r.Type, true)) << r.Name;
        ASSERT_EQ(FAgent.ResultInfo().OidCount(), 1) << r.Name;
        EXPECT_NE(FAgent.ResultInfo().GetOid(0).toInt(), 0) << r.Name; // the error status
        EXPECT_FALSE(FAgent.ResultInfo().GetValue(0).isEmpty()) << r.Name;
        // Exactly one code, the error: a refused set must not report an answer first.
        EXPECT_EQ(FCodes, std::vector<std::uint8_t>{kSnmpProgressError}) << r.Name;
    }
    // A value that cannot be encoded never leaves: an error entry, nothing changed on the device.
    FAgent.SetCommunityW(QString::fromLatin1(SnmpdFixture::WriteCommunity));
    EXPECT_FALSE(FAgent.SetMIBData(kPriv + QStringLiteral(".2.1"), QStringLiteral("not a number"), SnmpInteger, false));
    // The message is split as in ErrorEntriesAndTimeOutGrowth: the text with its leading blank is
    // the OID, the number 2003 the value.
    EXPECT_TRUE(FAgent.ResultInfo().GetValueByOid(QStringLiteral(" Not an INTEGER (1.3.6.1.4.1.59046.7.2.1)")) ==
                QStringLiteral("2003"));
    ASSERT_TRUE(SharedSnmpd().RunTool(QStringLiteral("snmpget"), ToolOptions({"v2c", 2, 0, 0}, false),
                                      {kPriv + QStringLiteral(".2.1")}, out));
    EXPECT_EQ(ParseToolLines(out).front().second, QStringLiteral("42"));
}

TEST_F(AgentFixture, WrongCommunityTimesOutAndWrongPasswordFailsAuthentication) {
    // An agent does not reply to a community it does not know, so the mistake looks the same as a
    // device that is switched off: a time-out with number 301.
    FAgent.SetCommunityR(QStringLiteral("not-the-community"));
    FAgent.SetTimeout(1);
    QString value;
    EXPECT_FALSE(FAgent.QueryValue(kSysDescr, value, true));
    EXPECT_EQ(FAgent.ResultInfo().GetValueByOid(QStringLiteral(" Timeout")), QStringLiteral("301"));
    EXPECT_EQ(FCodes, std::vector<std::uint8_t>{kSnmpProgressError});
    EXPECT_EQ(FAgent.Timeout(), 2); // one second longer after a time-out below 5 s

    test::SnmpdUser user = SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivAES);
    // Name, protocols and privacy password stay right, so the failure can come from the
    // authentication alone. Unlike a wrong community, it has a number of its own, 1035.
    user.AuthPassword = "wrong-password";
    TSNMPUserProfile profile = test::ProfileOf(user);
    FAgent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
    FCodes.clear();
    EXPECT_FALSE(FAgent.QueryValue(kSysDescr, value, true));
    EXPECT_EQ(FAgent.ResultInfo().GetValueByOid(QStringLiteral(" Authentication failure (incorrect password, "
                                                               "community or key)")),
              QStringLiteral("1035"));
    EXPECT_EQ(FCodes, std::vector<std::uint8_t>{kSnmpProgressError});

    // A user the device has no entry for gives 1033, which tells a wrong name from a wrong
    // password.
    test::SnmpdUser stranger{"nobody-here", kSnmpAuthMD5, "long-enough", kSnmpPrivNone, {}};
    profile = test::ProfileOf(stranger);
    FAgent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
    EXPECT_FALSE(FAgent.QueryValue(kSysDescr, value, false));
    EXPECT_EQ(FAgent.ResultInfo().GetValueByOid(QStringLiteral(" Unknown user name")), QStringLiteral("1033"));
}

TEST_F(AgentFixture, AChangedPasswordTakesEffect) {
    // Every session of the process shares the library's user entry of an engine and user name.
    const test::SnmpdUser right = SnmpdFixture::User(kSnmpAuthMD5, kSnmpPrivDES);
    test::SnmpdUser wrong = right;
    // Authentication still succeeds with this user; the difference lies in the privacy password.
    wrong.PrivPassword = "not-the-password";
    TSNMPUserProfile profile = test::ProfileOf(right);
    // A second agent with the right password stays alive during the steps, so the shared user
    // entry already exists, with working keys, when the wrong password arrives.
    TSimpleSNMPAgent other(QStringLiteral("127.0.0.1"), SharedSnmpd().Port(), {});
    other.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
    QString value;
    ASSERT_TRUE(other.QueryValue(kSysName, value, false));

    // The entry has to be replaced at each change. If old keys were kept, the first wrong password
    // would succeed; the third step shows that this also holds after a success in between.
    const struct {
        const test::SnmpdUser* User;
        bool Answers;
    } steps[] = {{&wrong, false}, {&right, true}, {&wrong, false}};
    for (const auto& step : steps) {
        profile = test::ProfileOf(*step.User);
        FAgent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
        EXPECT_EQ(FAgent.QueryValue(kSysName, value, false), step.Answers);
    }
}

TEST_F(AgentFixture, DeadPortTimesOutWithinTheTimeOut) {
    // A port that nothing answers on: one try, no retries.
    FAgent.SetHostPort(9);
    FAgent.SetTimeout(1);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(FAgent.GetRequest(kSysDescr));
    // Allows 1.5 seconds of slack over the time-out of one second.
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(FAgent.ResultInfo().GetValueByOid(QStringLiteral(" Timeout")), QStringLiteral("301"));
    // The failure above raised the time-out to 2 seconds, so it is set back.
    FAgent.SetTimeout(1);
    // A walk throws when its request times out, while GetRequest returns false and leaves an
    // entry; callers of Walk need a handler.
    EXPECT_THROW(FAgent.Walk(QStringLiteral("1.3.6.1.2.1.1"), 5, 1, true), ESNMPStackError);

    // SNMPv3: the engine discovery itself times out.
    TSNMPUserProfile profile = test::ProfileOf(SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivNone));
    FAgent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
    FAgent.SetTimeout(1);
    clock.restart();
    EXPECT_FALSE(FAgent.GetRequest(kSysDescr));
    // The same bound as without SNMPv3: the discovery must not add a long wait of its own.
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(FAgent.ResultInfo().GetValueByOid(QStringLiteral(" Timeout")), QStringLiteral("301"));
}

// An agent that answers every request with a response holding no objects.
class EmptyAnswerAgent {
public:
    // Binds to port 0, so the system picks a free port, and getsockname then reads which one. Both
    // happen before the thread starts, so Port is valid once the object exists, and a request sent
    // before the first poll waits in the socket's queue.
    EmptyAnswerAgent() {
        FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] {
            pthread_setname_np(pthread_self(), "EmptyAgent");
            Run();
        });
    }
    // The order matters: the flag ends the loop, join waits for it, at most about one poll
    // interval when idle, and the socket is closed when the thread no longer uses it.
    ~EmptyAnswerAgent() {
        FStop = true;
        FThread.join();
        ::close(FSocket);
    }
    int Port() const { return FPort; }
    int Requests() const { return FRequests.load(); }

private:
    // Reads one BER element at Pos: tag, start of content and its length; false when it does not fit.
    static bool Element(const QByteArray& B, int Pos, int& Tag, int& Start, int& Length) {
        // Tag and first length byte must both be present. The output arguments may already be
        // changed when the result is false, so callers use them after a success only.
        if (Pos + 2 > B.size()) {
            return false;
        }
        Tag = static_cast<quint8>(B[Pos]);
        int len = static_cast<quint8>(B[Pos + 1]);
        Start = Pos + 2;
        // A set high bit means that the low bits count the length bytes that follow: 82 01 0A has
        // two of them, giving 266, and the content starts 4 bytes after Pos. More than three are
        // refused, which keeps the length well inside an int.
        if (len & 0x80) {
            const int n = len & 0x7F;
            if (n > 3 || Start + n > B.size()) {
                return false;
            }
            len = 0;
            for (int i = 0; i < n; ++i) {
                len = (len << 8) | static_cast<quint8>(B[Start + i]);
            }
            Start += n;
        }
        Length = len;
        return Start + Length <= B.size();
    }
    static QByteArray Wrap(int Tag, const QByteArray& Content) {
        QByteArray out(1, static_cast<char>(Tag));
        // Below 128 the length is one byte. Longer content gets the mark 82 and two bytes, so 300
        // becomes 82 01 2C; this form holds up to 65535 bytes, more than the answers here need.
        if (Content.size() < 128) {
            out += static_cast<char>(Content.size());
        } else {
            out += static_cast<char>(0x82);
            out += static_cast<char>(Content.size() >> 8);
            out += static_cast<char>(Content.size() & 0xFF);
        }
        return out + Content;
    }
    void Run() {
        QByteArray buffer(65536, '\0');
        while (!FStop) {
            pollfd p{FSocket, POLLIN, 0};
            // Waits at most 50 ms, so FStop is looked at regularly even when no request arrives.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = ::recvfrom(FSocket, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) {
                continue;
            }
            // Counted before parsing, so Requests also includes datagrams that get no answer.
            ++FRequests;
            const QByteArray in = buffer.left(static_cast<int>(n));
            int tag = 0, start = 0, length = 0;
            int vTag = 0, vStart = 0, vLen = 0, cTag = 0, cStart = 0, cLen = 0, pTag = 0, pStart = 0, pLen = 0;
            int rTag = 0, rStart = 0, rLen = 0;
            // Steps through an SNMPv1 or v2c message: into the outer sequence, past the version,
            // past the community, then into the request to its first element, the request ID. Each
            // position is the end of the element before, and a message that does not fit gets no
            // answer.
            if (!Element(in, 0, tag, start, length) || !Element(in, start, vTag, vStart, vLen) ||
                !Element(in, vStart + vLen, cTag, cStart, cLen) || !Element(in, cStart + cLen, pTag, pStart, pLen) ||
                !Element(in, pStart, rTag, rStart, rLen)) {
                continue;
            }
            // Copies the request ID with its two header bytes, tag and a one-byte length, because
            // the manager matches an answer to its request by this number. Then follow error
            // status 0, error index 0 and an empty list of objects.
            const QByteArray pdu = in.mid(rStart - 2, rLen + 2) + QByteArray::fromHex("020100020100") + Wrap(0x30, {});
            // Version and community are copied from the request as they came; tag A2 marks the
            // part after them as a response.
            const QByteArray out = Wrap(0x30, in.mid(start, cStart + cLen - start) + Wrap(0xA2, pdu));
            ::sendto(FSocket, out.constData(), static_cast<size_t>(out.size()), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        }
    }

    int FSocket = -1;
    int FPort = 0;
    // Written by the destructor's thread and read by the loop, hence atomic; the request counter
    // crosses threads the other way.
    std::atomic<bool> FStop{false};
    std::atomic<int> FRequests{0};
    std::thread FThread;
};

TEST(TSimpleSNMPAgent, AnswersWithoutObjectsAreNoValueAndEndAWalk) {
    test::TempHome home;
    EmptyAnswerAgent device;
    TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), device.Port(), {});
    agent.SetCommunityR(QStringLiteral("public"));
    agent.SetTimeout(2);
    QString value = QStringLiteral("stale");
    EXPECT_FALSE(agent.QueryValue(kSysDescr, value, true));
    EXPECT_EQ(value, QString());
    // Even in the mode that accepts an absent object as an empty value, an answer without objects
    // is a failure: there is no entry to judge.
    EXPECT_FALSE(agent.QueryValue(kSysDescr, value, false));
    // A pass without objects ends the walk instead of asking the same again and again.
    EXPECT_TRUE(agent.Walk(QStringLiteral("1.3.6.1.2.1.1"), 10, 2, true));
    EXPECT_EQ(agent.ResultInfo().OidCount(), 0);
    // Two queries and one pass of the walk. A higher count would mean a repeated request or a walk
    // that went on after the empty answer.
    EXPECT_EQ(device.Requests(), 3);
}

TEST(TSimpleSNMPAgent, AgentsOnSeveralThreadsAtOnce) {
    // One agent per thread, SNMPv2c and SNMPv3 side by side (the library's user list is shared).
    ASSERT_TRUE(SharedSnmpd().Running());
    const int port = SharedSnmpd().Port();
    test::TempHome home;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The number and the port are copied into the thread; the counter is shared by reference,
        // which holds because the threads are joined before it goes out of scope.
        threads.emplace_back([t, port, &failures] {
            pthread_setname_np(pthread_self(), "SnmpAgentTest");
            TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), port, {});
            agent.SetCommunityR(QString::fromLatin1(SnmpdFixture::ReadCommunity));
            // Odd threads use SNMPv3, each with another user: thread 1 has MD5, thread 3 no
            // authentication, thread 5 SHA with AES. The even threads build a profile but do not
            // set it and stay with SNMPv2c.
            TSNMPUserProfile profile = test::ProfileOf(SnmpdFixture::User(t % 3, t % 3 == 2 ? 2 : 0));
            if (t % 2 == 1) {
                agent.SetUserProfile(std::make_shared<const TSNMPUserProfile>(profile));
            }
            for (int i = 0; i < 20; ++i) {
                QString value;
                // sysName has a text on the fixture, so an empty value counts as a failure too.
                // The thread counts and leaves the assertion to the main thread, which expects 0
                // failures in 6 times 20 queries.
                if (!agent.QueryValue(kSysName, value, false) || value.isEmpty()) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace kro
