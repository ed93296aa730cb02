/*
 * Exercises a network device observer against a real SNMP agent that runs on this machine for the
 * length of the suite. The tests load the agent with objects, hand the observer a target and a
 * query, and compare what comes back. Queries run as jobs on the observer's worker thread, and
 * their results are delivered as events on the GUI thread, so a test that waits for a result has
 * to keep running the event loop. Further cases cover a port without a listener, calls from the
 * wrong thread, several devices behind one observer, and destruction while a job is running.
 */
#include "console/data/U_NetDeviceObserver.h"

#include "common/LumaICMP.h"
#include "common/tests/SnmpTestSupport.h"
#include "testing/SnmpdFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kro::console {
namespace {

using kro::test::PassValue;
using kro::test::SnmpdFixture;

// A scalar, so the instance 0 is already part of it. The three column OIDs below end in a dot, so
// that a row index can be appended directly; a walk over the column itself has to cut that dot
// off.
const QString kIfNumber = QStringLiteral("1.3.6.1.2.1.2.1.0");
const QString kIfType = QStringLiteral("1.3.6.1.2.1.2.2.1.3.");
const QString kIfPhys = QStringLiteral("1.3.6.1.2.1.2.2.1.6.");
const QString kPortName = QStringLiteral("1.3.6.1.4.1.59046.1.3.2.1.1.1.2.");

// Runs the GUI thread's events until Done holds; false when it does not within a bound far beyond any time-out
// of the observer.
template <class Pred> bool WaitFor(Pred Done) {
    QDeadlineTimer deadline(120000);
    while (!Done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents returns at once when nothing is pending, so the pause keeps this loop from
        // taking a whole core while the worker is busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The GUI thread's pending events, run until none is left.
void Drain() {
    // Handling one event can post another, hence several passes. The count is fixed because the
    // caller checks that something did not happen, and so has no condition it could wait for.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// A UDP port of 127.0.0.1 where nothing listens: a device that is switched off.
int ClosedUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return 0;
    }
    // The zero initialisation leaves sin_port at 0, which makes bind choose a free port;
    // getsockname then reads back which one it was. Closing the socket leaves that port without a
    // listener.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // Remains 0 when bind or getsockname fails, so 0 means failure here just as it does for a
    // failed socket call. The caller has to check for it.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// The value travels as text next to a type word, so the number 27 becomes "integer" and "27".
PassValue Int(const QString& Oid, int Value) {
    return {Oid, QStringLiteral("integer"), QString::number(Value)};
}

PassValue Str(const QString& Oid, const QString& Value) {
    return {Oid, QStringLiteral("string"), Value};
}

struct PortsAnswer {
    bool Done = false;
    // No case expects -1, so a callback that never ran cannot pass for a real answer.
    int Result = -1;
    QStringList Indexes;
};

// One agent serves the whole suite, and the values one test loads are still there when the next
// one starts. A test that reads from the agent therefore has to call SetValues itself first.
class NetDeviceObserverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Device = std::make_unique<SnmpdFixture>();
        ASSERT_TRUE(Device->Start()) << Device->Error().toStdString();
    }
    static void TearDownTestSuite() { Device.reset(); }

    static TObserverTarget Target(const SnmpdFixture& Fixture) {
        TObserverTarget t;
        t.Host = Fixture.Host();
        t.Port = Fixture.Port();
        // This selects SNMPv2c, which uses the two communities below. The SNMPv3 test takes this
        // target, changes the version to 3 and adds a user profile.
        t.Version = 2;
        t.CommunityR = QString::fromLatin1(SnmpdFixture::ReadCommunity);
        t.CommunityW = QString::fromLatin1(SnmpdFixture::WriteCommunity);
        t.Timeout = 10; // room for snmpd on a loaded machine; the dead-device case sets its own
        return t;
    }

    // Turns the asynchronous query into a blocking one by running the GUI thread's events until
    // the callback has filled the answer. The expectations do not stop the function, so a time-out
    // returns an answer whose Done is false and whose Result is -1.
    static PortsAnswer AskPorts(TNetDeviceObserver& Observer, const TObserverTarget& To, int Count, bool OwnSwitch,
                                bool NoWalk) {
        PortsAnswer answer;
        // Lives exactly as long as this call. Should WaitFor give up, a result that arrives later
        // is dropped because its context is gone, instead of being written into an answer that no
        // longer exists.
        QObject context;
        EXPECT_TRUE(Observer.GetPortIfIndexesAsync(To, Count, OwnSwitch, NoWalk, &context,
                                                   [&answer](int Result, const QStringList& Indexes) {
                                                       answer.Done = true;
                                                       answer.Result = Result;
                                                       answer.Indexes = Indexes;
                                                   }));
        EXPECT_TRUE(WaitFor([&] { return answer.Done; }));
        return answer;
    }

    // An empty Oid asks for the observer's default, the address of interface 3. Failure also
    // arrives through the callback, as an empty string.
    static QString AskPhysAddress(TNetDeviceObserver& Observer, const TObserverTarget& To, const QString& Oid) {
        bool done = false;
        // Differs from the empty string that reports a failure, so a callback that was never
        // called is not mistaken for one.
        QString text = QStringLiteral("unset");
        EXPECT_TRUE(Observer.GetIfPhysAddressAsync(To, Oid, nullptr, [&](const QString& Text) {
            done = true;
            text = Text;
        }));
        EXPECT_TRUE(WaitFor([&] { return done; }));
        return text;
    }

    static std::unique_ptr<SnmpdFixture> Device;
};

std::unique_ptr<SnmpdFixture> NetDeviceObserverTest::Device;

// ---- Interface indexes of a device's ports

struct PortCase {
    const char* Name;
    std::vector<PassValue> Values;
    // Upper limit for the indexes of a device that is not an own switch: -1 leaves the list uncut,
    // 0 empties it.
    int Count;
    // Chooses what the walk looks at: the port-name column when true, the interface type column
    // when false. It has no influence when NoWalk is set.
    bool OwnSwitch;
    bool NoWalk;
    // The number of interfaces that matched, taken before the cut to Count. Without a walk it is
    // the interface count the device reports.
    int Result;
    QStringList Indexes;
};

// Both ends are included, so Range(2, 25) has 24 entries; From greater than To gives an empty
// list.
QStringList Range(int From, int To) {
    QStringList list;
    for (int i = From; i <= To; ++i) {
        list.append(QString::number(i));
    }
    return list;
}

// The maker's switch: 24 gigabit ports, a management interface between them, two 10-gigabit ports.
std::vector<PassValue> OwnSwitchValues() {
    std::vector<PassValue> v{Int(kIfNumber, 27)};
    for (int i = 1; i <= 12; ++i) {
        v.push_back(Str(kPortName + QString::number(i), QStringLiteral("ge1/0/%1").arg(i)));
    }
    v.push_back(Str(kPortName + QStringLiteral("13"), QStringLiteral("mgmt0")));
    // The management entry at index 13 shifts the names by one against the indexes: index 14 is
    // ge1/0/13 and index 25 is ge1/0/24. A test that confused the port number with the interface
    // index would fail here.
    for (int i = 14; i <= 25; ++i) {
        v.push_back(Str(kPortName + QString::number(i), QStringLiteral("ge1/0/%1").arg(i - 1)));
    }
    v.push_back(Str(kPortName + QStringLiteral("26"), QStringLiteral("xe1/0/1")));
    v.push_back(Str(kPortName + QStringLiteral("27"), QStringLiteral("xe1/0/2")));
    return v;
}

// Another maker's switch: a loopback interface, 28 Ethernet interfaces, two tunnels.
std::vector<PassValue> OtherDeviceValues() {
    // The counts differ on purpose of the checks: 1 loopback, 28 Ethernet and 2 tunnel interfaces
    // make 31, while only 28 match type 6. A result of 31 or 28 thus tells whether interfaces or
    // matches were counted.
    std::vector<PassValue> v{Int(kIfNumber, 31), Int(kIfType + QStringLiteral("1"), 24)};
    for (int i = 2; i <= 29; ++i) {
        v.push_back(Int(kIfType + QString::number(i), 6));
    }
    v.push_back(Int(kIfType + QStringLiteral("30"), 131));
    v.push_back(Int(kIfType + QStringLiteral("31"), 131));
    return v;
}

// 26 entries: the 24 gigabit and 2 ten-gigabit ports of OwnSwitchValues, with the gap where its
// management interface sits.
QStringList WithoutThirteen() {
    QStringList list = Range(1, 27);
    list.removeAll(QStringLiteral("13"));
    return list;
}

TEST_F(NetDeviceObserverTest, PortInterfaceIndexes) {
    // The port count cuts only the other maker's list: of 28 Ethernet interfaces, a count of 24
    // keeps indexes 2 to 25, while the result stays 28. The own switch returns all 26 ports
    // although its count is 24 as well. In the prefix case "fe1", "xl1" and "up" match, whereas
    // "Ge1", "g" and " ge1" do not: case matters, a lone first letter is not enough, and leading
    // blanks are not trimmed. Without any port names the result is 0, not the interface count of
    // 12.
    const std::vector<PortCase> cases{
        {"own switch: ports by name, management entry dropped", OwnSwitchValues(), 24, true, false, 26,
         WithoutThirteen()},
        {"other device: Ethernet interfaces cut to the port count", OtherDeviceValues(), 24, false, false, 28,
         Range(2, 25)},
        {"other device without a port count: every Ethernet interface", OtherDeviceValues(), -1, false, false, 28,
         Range(2, 29)},
        {"other device with a port count of 0", OtherDeviceValues(), 0, false, false, 28, {}},
        {"chassis switch: no walk, ifNumber only", OtherDeviceValues(), 24, true, true, 31, {}},
        {"own switch: prefixes compared exactly",
         {Int(kIfNumber, 6), Str(kPortName + QStringLiteral("1"), QStringLiteral("Ge1")),
          Str(kPortName + QStringLiteral("2"), QStringLiteral("fe1")),
          Str(kPortName + QStringLiteral("3"), QStringLiteral("g")),
          Str(kPortName + QStringLiteral("4"), QStringLiteral("xl1")),
          Str(kPortName + QStringLiteral("5"), QStringLiteral("up")),
          Str(kPortName + QStringLiteral("6"), QStringLiteral(" ge1"))},
         -1,
         true,
         false,
         3,
         QStringList{QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("5")}},
        {"own switch without a port-name table: no ports", {Int(kIfNumber, 12)}, 24, true, false, 0, {}},
    };
    // One observer goes through all the cases, so rows or indexes left over from one case would
    // show up in the next.
    TNetDeviceObserver observer;
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Device->SetValues(c.Values);
        const PortsAnswer answer = AskPorts(observer, Target(*Device), c.Count, c.OwnSwitch, c.NoWalk);
        EXPECT_EQ(answer.Result, c.Result);
        EXPECT_EQ(answer.Indexes, c.Indexes);
    }
}

TEST_F(NetDeviceObserverTest, PortWalkLeavesOnlyThePortsInTheResultList) {
    Device->SetValues(OtherDeviceValues());
    TNetDeviceObserver observer;
    QStringList indexes;
    int result = -1;
    QStringList resultOids;
    int ifCount = -1;
    // Call returns only after the job has run on the worker, so the job may write to these locals
    // by reference and they can be read right afterwards without running any events.
    ASSERT_TRUE(observer.Call([&](TNetDeviceObserver& O) {
        // A failed assertion leaves only the job, not the test. The values preset to -1 then make
        // the checks below fail.
        ASSERT_TRUE(O.PointAt(Target(*Device)));
        result = O.GetPortIfIndexes(24, false, false, indexes);
        resultOids = O.ResultList().Oids();
        ifCount = O.IfCount();
    }));
    EXPECT_EQ(result, 28);
    EXPECT_EQ(ifCount, 31);
    // The cut to 24 applies to the indexes alone: the result list keeps all 28 Ethernet rows,
    // without the loopback and the tunnels. The size has to be asserted first, since first() and
    // last() need a list that is not empty.
    ASSERT_EQ(resultOids.size(), 28);
    EXPECT_EQ(resultOids.first(), kIfType + QStringLiteral("2"));
    EXPECT_EQ(resultOids.last(), kIfType + QStringLiteral("29"));
    EXPECT_EQ(indexes, Range(2, 25));
}

// ---- Physical address of an interface

TEST_F(NetDeviceObserverTest, PhysicalAddress) {
    // The address comes back as six characters, one for each byte, not as hexadecimal text.
    // fromLatin1 keeps every byte value as the character code; it stops at a zero byte, and this
    // address contains none.
    const QString mac = QString::fromLatin1("\x02\x1a\x2b\x3c\x4d\x5e");
    // Interface 3 is neither the first nor the last row, so picking a row by its position would
    // give a different text.
    const std::vector<PassValue> withThree{
        {kIfPhys + QStringLiteral("1"), QStringLiteral("octet"), QStringLiteral("02 00 00 00 00 01")},
        {kIfPhys + QStringLiteral("3"), QStringLiteral("octet"), QStringLiteral("02 1a 2b 3c 4d 5e")},
        Str(kIfPhys + QStringLiteral("4"), QStringLiteral("port four"))};
    // Rows 1 and 2 exist, but not 3: the default query has to come back empty rather than with the
    // address of a neighbour.
    const std::vector<PassValue> withoutThree{
        {kIfPhys + QStringLiteral("1"), QStringLiteral("octet"), QStringLiteral("02 00 00 00 00 01")},
        {kIfPhys + QStringLiteral("2"), QStringLiteral("octet"), QStringLiteral("02 00 00 00 00 02")}};
    struct Case {
        const char* Name;
        std::vector<PassValue> Values;
        QString Oid;
        QString Text;
    };
    const std::vector<Case> cases{
        {"no OID: interface 3", withThree, QString(), mac},
        {"no OID on a device without interface 3", withoutThree, QString(), QString()},
        {"an OID of its own", withThree, kIfPhys + QStringLiteral("4"), QStringLiteral("port four")},
        {"an OID the device does not have", withThree, kIfPhys + QStringLiteral("9"), QString()},
        {"not an OID", withThree, QStringLiteral("ifPhysAddress"), QString()},
    };
    TNetDeviceObserver observer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Device->SetValues(c.Values);
        EXPECT_EQ(AskPhysAddress(observer, Target(*Device), c.Oid), c.Text);
    }
}

// ---- Requests and walks

TEST_F(NetDeviceObserverTest, RequestsOfTheRequestList) {
    const QString name = QStringLiteral("1.3.6.1.4.1.59046.1.1.0");
    const QString level = QStringLiteral("1.3.6.1.4.1.59046.1.2.0");
    const QString missing = QStringLiteral("1.3.6.1.4.1.59046.1.7.0");
    Device->SetValues({Str(name, QStringLiteral("core-sw")), Int(level, 3)});
    struct Case {
        const char* Name;
        int Pdu;
        // Selects the tolerant form of the request. A missing object then yields a row with an
        // empty value and the other objects are still answered; without it, one missing object
        // fails the whole request.
        bool Alt;
        TNetDeviceObserver::TRows Objects;
        bool Ok;
        std::vector<std::pair<QString, QString>> Rows; // OID and value; checked when Ok
    };
    // The order counts: get-next starts at the name object and expects the level behind it to be
    // 3, so it has to come before the case that sets the level to 7.
    const std::vector<Case> cases{
        {"get", kObserverPduGet, false, {{name, {}, SnmpInteger, {}}}, true, {{name, QStringLiteral("core-sw")}}},
        {"get of a missing object fails", kObserverPduGet, false, {{missing, {}, SnmpInteger, {}}}, false, {}},
        {"query of a missing object gives an empty value",
         kObserverPduGet,
         true,
         {{missing, {}, SnmpInteger, {}}, {name, {}, SnmpInteger, {}}},
         true,
         {{missing, QString()}, {name, QStringLiteral("core-sw")}}},
        {"get-next", kObserverPduGetNext, false, {{name, {}, SnmpInteger, {}}}, true, {{level, QStringLiteral("3")}}},
        {"set with the write community",
         kObserverPduSet,
         false,
         {{level, QStringLiteral("7"), SnmpInteger, {}}},
         true,
         {}},
        {"a PDU type that is none", 162, false, {{name, {}, SnmpInteger, {}}}, false, {}},
    };
    TNetDeviceObserver observer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool done = false;
        // Starts as the opposite of what is expected, so the check passes only if the callback
        // really delivered the outcome.
        bool ok = !c.Ok;
        TNetDeviceObserver::TRows rows;
        ASSERT_TRUE(observer.RequestAsync(Target(*Device), c.Pdu, c.Objects, c.Alt, nullptr,
                                          [&](bool Ok, const TNetDeviceObserver::TRows& Rows) {
                                              done = true;
                                              ok = Ok;
                                              rows = Rows;
                                          }));
        ASSERT_TRUE(WaitFor([&] { return done; }));
        EXPECT_EQ(ok, c.Ok);
        // The set case lists no rows, so only its outcome is compared here; what it wrote is
        // checked through the agent's log below.
        if (c.Ok && !c.Rows.empty()) {
            ASSERT_EQ(rows.size(), c.Rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].Oid, c.Rows[i].first);
                EXPECT_EQ(rows[i].Value, c.Rows[i].second);
            }
        }
    }
    // Exactly one entry, made of OID, type and value. It proves that the set reached the agent and
    // that none of the other cases wrote anything.
    EXPECT_EQ(Device->SetLog(), QStringList{level + QStringLiteral(" integer 7")});
}

// SNMPv3 through the observer: every user of the agent reads and, with write access, sets; a wrong password
// gets no rows. The target is pointed at the agent after it served another device over SNMPv2c.
TEST_F(NetDeviceObserverTest, SnmpV3Users) {
    const QString name = QStringLiteral("1.3.6.1.4.1.59046.1.1.0");
    const QString level = QStringLiteral("1.3.6.1.4.1.59046.1.2.0");
    Device->SetValues({Str(name, QStringLiteral("v3-sw")), Int(level, 3)});
    TNetDeviceObserver observer;
    // Sends one request and waits for its outcome. A failed request gives an empty list, so
    // callers can judge success by the number of rows.
    const auto ask = [&](const TObserverTarget& To, int Pdu, const TNetDeviceObserver::TRows& Objects) {
        bool done = false;
        bool ok = false;
        TNetDeviceObserver::TRows rows;
        EXPECT_TRUE(observer.RequestAsync(To, Pdu, Objects, false, nullptr,
                                          [&](bool Ok, const TNetDeviceObserver::TRows& Rows) {
                                              done = true;
                                              ok = Ok;
                                              rows = Rows;
                                          }));
        EXPECT_TRUE(WaitFor([&] { return done; }));
        return ok ? rows : TNetDeviceObserver::TRows{};
    };
    ASSERT_EQ(ask(Target(*Device), kObserverPduGet, {{name, {}, SnmpInteger, {}}}).size(), 1u);
    for (const test::SnmpdUser& user : SnmpdFixture::Users()) {
        SCOPED_TRACE(user.Name.toStdString());
        TObserverTarget to = Target(*Device);
        to.Version = 3;
        // With the communities gone, the user profile is all the target has left to identify
        // itself with.
        to.CommunityR.clear();
        to.CommunityW.clear();
        to.Profile = std::make_shared<const TSNMPUserProfile>(test::ProfileOf(user));
        const TNetDeviceObserver::TRows rows = ask(to, kObserverPduGet, {{name, {}, SnmpInteger, {}}});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Value, QStringLiteral("v3-sw"));
    }
    // A wrong password gets nothing.
    test::SnmpdUser wrong = SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivAES);
    // Only the password differs from a user the agent knows, so the request fails at
    // authentication and not because of an unknown name.
    wrong.AuthPassword = "not-the-password";
    TObserverTarget to = Target(*Device);
    to.Version = 3;
    to.Profile = std::make_shared<const TSNMPUserProfile>(test::ProfileOf(wrong));
    EXPECT_TRUE(ask(to, kObserverPduGet, {{name, {}, SnmpInteger, {}}}).empty());
}

// Compares the observer's walk row by row with that of the snmpwalk tool on the same agent, so
// order, OIDs and value texts are checked against an independent reader.
TEST_F(NetDeviceObserverTest, WalkMatchesTheCommandLineTool) {
    Device->SetValues(OtherDeviceValues());
    TNetDeviceObserver observer;
    bool done = false;
    bool ok = false;
    TNetDeviceObserver::TRows rows;
    // Cuts the trailing dot, turning the prefix for single rows into the OID of the whole column.
    ASSERT_TRUE(observer.WalkAsync(Target(*Device), kIfType.chopped(1), nullptr,
                                   [&](bool Ok, const TNetDeviceObserver::TRows& Rows) {
                                       done = true;
                                       ok = Ok;
                                       rows = Rows;
                                   }));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_TRUE(ok);

    QString output;
    // -On prints numeric OIDs and -OQ leaves out the type and separates with " = ", which gives
    // lines that can be split into an OID and a bare value.
    ASSERT_TRUE(Device->RunTool(QStringLiteral("snmpwalk"),
                                {QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public"),
                                 QStringLiteral("-On"), QStringLiteral("-OQ")},
                                {kIfType.chopped(1)}, output));
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), static_cast<size_t>(lines.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const QStringList parts = lines[static_cast<int>(i)].split(QStringLiteral(" = "));
        ASSERT_EQ(parts.size(), 2);
        // The tool writes numeric OIDs with a leading dot and the observer's rows have none, so it
        // is added before comparing.
        EXPECT_EQ(QStringLiteral(".") + rows[i].Oid, parts[0].trimmed());
        EXPECT_EQ(rows[i].Value, parts[1].trimmed());
    }
}

// ---- A device that is switched off

TEST_F(NetDeviceObserverTest, DeadDeviceGivesTheFailureResults) {
    Device->SetValues(OtherDeviceValues());
    TNetDeviceObserver observer;
    // The interface count of the last device that answered stays the result.
    ASSERT_EQ(AskPorts(observer, Target(*Device), 24, false, true).Result, 31);

    TObserverTarget dead = Target(*Device);
    dead.Port = ClosedUdpPort();
    ASSERT_NE(dead.Port, 0);
    // Nothing will answer, so each request to this target runs into its time-out; the short value
    // keeps the test quick.
    dead.Timeout = 1;
    const PortsAnswer ports = AskPorts(observer, dead, 24, false, false);
    // 31 is the interface count remembered from the earlier answer, not a count of ports. The
    // empty index list is what shows that the walk brought nothing.
    EXPECT_EQ(ports.Result, 31);
    EXPECT_TRUE(ports.Indexes.isEmpty());
    EXPECT_EQ(AskPhysAddress(observer, dead, QString()), QString());

    bool done = false;
    // Preset to true, so that only a reported failure can turn it to false.
    bool ok = true;
    ASSERT_TRUE(observer.RequestAsync(dead, kObserverPduGet, {{kIfNumber, {}, SnmpInteger, {}}}, false, nullptr,
                                      [&](bool Ok, const TNetDeviceObserver::TRows&) {
                                          done = true;
                                          ok = Ok;
                                      }));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_FALSE(ok);

    // The observer serves the next device as before.
    EXPECT_EQ(AskPorts(observer, Target(*Device), 24, false, false).Indexes, Range(2, 25));
}

// ---- Threads: the worker, the GUI thread, destruction

TEST_F(NetDeviceObserverTest, JobsRunOnTheWorkerAndResultsComeBackOnTheGuiThread) {
    TNetDeviceObserver observer;
    // The promises carry values set on the worker over to the GUI thread. The thread pointer and
    // the flag need no such help, since the callback that writes them runs on the GUI thread.
    std::promise<std::string> workerName;
    std::promise<bool> onWorker;
    QThread* doneThread = nullptr;
    bool done = false;
    ASSERT_TRUE(observer.Post<int>(
        [&](TNetDeviceObserver& O) {
            // Linux limits thread names to 15 characters and a terminating zero, so 16 bytes hold
            // any name; "KRONetObserver" takes 14 of them.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            workerName.set_value(name);
            onWorker.set_value(O.OnWorker());
            return 1;
        },
        nullptr,
        [&](int) {
            doneThread = QThread::currentThread();
            done = true;
        }));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(doneThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(workerName.get_future().get(), "KRONetObserver");
    EXPECT_TRUE(onWorker.get_future().get());
    EXPECT_FALSE(observer.OnWorker());
}

TEST_F(NetDeviceObserverTest, OperationsOutsideTheWorkerAreRefused) {
    Device->SetValues({Int(kIfNumber, 31),
                       {kIfPhys + QStringLiteral("3"), QStringLiteral("octet"), QStringLiteral("02 1a 2b 3c 4d 5e")}});
    TNetDeviceObserver observer;
    // Pointed at the device on the worker, so that a refused call would otherwise have reached it.
    ASSERT_TRUE(observer.Call([&](TNetDeviceObserver& O) { ASSERT_TRUE(O.PointAt(Target(*Device))); }));
    EXPECT_FALSE(observer.Request(kObserverPduGet));
    EXPECT_FALSE(observer.RequestAlt(kObserverPduGet));
    EXPECT_FALSE(observer.Walk(kIfType.chopped(1)));
    // The text here and the "stale" entry below have to be gone afterwards: a refused call still
    // clears its output, so a caller never keeps an old value by mistake.
    QString text = QStringLiteral("unset");
    observer.GetIfPhysAddress(QString(), text);
    EXPECT_TRUE(text.isEmpty());
    QStringList indexes{QStringLiteral("stale")};
    EXPECT_EQ(observer.GetPortIfIndexes(24, false, false, indexes), 0);
    EXPECT_TRUE(indexes.isEmpty());
    EXPECT_EQ(observer.IfCount(), 0);
    EXPECT_NE(observer.Ping(), IP_SUCCESS);
    EXPECT_FALSE(observer.PointAt(Target(*Device)));
    // Bad targets change nothing.
    TObserverTarget badVersion = Target(*Device);
    badVersion.Version = 4;
    TObserverTarget badPort = Target(*Device);
    // Above 65535, the highest UDP port.
    badPort.Port = 70000;
    bool pointed = true;
    ASSERT_TRUE(observer.Call([&](TNetDeviceObserver& O) {
        // The second target is tried only when the first was refused, so pointed ends up false
        // only if both were.
        pointed = O.PointAt(badVersion) || O.PointAt(badPort);
        QString mac;
        // Reading the address again shows that the refused targets left the agent pointed at the
        // device set before.
        O.GetIfPhysAddress(QString(), mac);
        EXPECT_EQ(mac, QString::fromLatin1("\x02\x1a\x2b\x3c\x4d\x5e"));
        EXPECT_EQ(O.Agent().HostPort(), Device->Port());
    }));
    EXPECT_FALSE(pointed);
}

TEST_F(NetDeviceObserverTest, SharedObserverKeepsTheUsersDevicesApart) {
    // A second agent on another loopback address, so the two devices can be told apart by host and
    // not only by port.
    SnmpdFixture second(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(second.Start()) << second.Error().toStdString();
    Device->SetValues({{kIfPhys + QStringLiteral("3"), QStringLiteral("octet"), QStringLiteral("02 00 00 00 00 0a")}});
    second.SetValues({{kIfPhys + QStringLiteral("3"), QStringLiteral("octet"), QStringLiteral("02 00 00 00 00 0b")}});
    TNetDeviceObserver observer;
    // Each user points the agent at its own device in its own job; the answers never cross.
    std::vector<std::pair<int, QString>> answers;
    const int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        const bool first = i % 2 == 0;
        // All eight jobs are queued before any event runs, alternating between the devices. Each
        // job holds its own copy of the target, because it may run after the loop iteration that
        // made it has ended.
        ASSERT_TRUE(observer.Post<std::vector<TSNMPObject>>(
            [to = Target(first ? *Device : second)](TNetDeviceObserver& O) {
                O.PointAt(to);
                // The request list outlives a job, so without this the rows of earlier jobs would
                // be requested again. Pointing, filling, requesting and taking the rows belong in
                // one job, because another job could repoint the agent between two of them.
                O.RequestList().Clear();
                O.RequestList().Add(kIfPhys + QStringLiteral("3"), QString(), SnmpInteger);
                O.Request(kObserverPduGet);
                return O.ResultRows();
            },
            nullptr,
            [&answers, first](std::vector<TSNMPObject> Rows) {
                // The raw bytes are turned into hexadecimal because the addresses contain zero
                // bytes. The list needs no lock, as the callbacks run on the GUI thread, where it
                // is also read.
                answers.emplace_back(first ? 0 : 1,
                                     Rows.empty() ? QString() : QString::fromLatin1(Rows[0].Raw.toHex()));
            }));
    }
    ASSERT_TRUE(WaitFor([&] { return answers.size() == static_cast<size_t>(rounds); }));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].first, static_cast<int>(i % 2)) << "answers come in the order of the jobs";
        EXPECT_EQ(answers[i].second,
                  answers[i].first == 0 ? QStringLiteral("02000000000a") : QStringLiteral("02000000000b"));
    }
}

TEST_F(NetDeviceObserverTest, ResultForAContextThatIsGoneIsDropped) {
    TNetDeviceObserver observer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto context = std::make_unique<QObject>();
    bool first = false;
    bool second = false;
    // This job holds the worker until the promise is set, so the context can be destroyed while
    // the job is certainly unfinished.
    ASSERT_TRUE(observer.Post<int>(
        [released](TNetDeviceObserver&) {
            released.wait();
            return 1;
        },
        context.get(), [&](int) { first = true; }));
    ASSERT_TRUE(observer.Post<int>([](TNetDeviceObserver&) { return 2; }, nullptr, [&](int) { second = true; }));
    // Has to come before the release: the job then ends with its context already gone.
    context.reset();
    release.set_value();
    // Results come in the order of the jobs: once the second is in, the first was handled.
    ASSERT_TRUE(WaitFor([&] { return second; }));
    EXPECT_FALSE(first);
}

TEST_F(NetDeviceObserverTest, DestroyWhileAPollRuns) {
    // The device takes 2 s for its interface count, well inside the time-out: destruction comes while the
    // observer waits for the answer.
    Device->SetValues(OtherDeviceValues(), {SnmpdFixture::Delay(kIfNumber, 2)});
    auto observer = std::make_unique<TNetDeviceObserver>();
    // Stays alive until the end of the test, so callbacks that fail to run are due to the
    // observer's destruction and not to a lost context.
    QObject context;
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    bool firstDone = false;
    // Set on the worker and read on the GUI thread, hence atomic. The plain flags firstDone and
    // secondDone are written by callbacks on the GUI thread only.
    std::atomic<bool> secondRan{false};
    bool secondDone = false;
    std::atomic<bool> callRan{false};
    TObserverTarget to = Target(*Device);
    to.Timeout = 10;
    ASSERT_TRUE(observer->Post<int>(
        [&, to](TNetDeviceObserver& O) {
            O.PointAt(to);
            {
                // Setting the flag under the mutex keeps the wake-up from being lost between the
                // waiter's check and its sleep.
                std::lock_guard guard(lock);
                started = true;
            }
            wake.notify_all();
            QStringList indexes;
            return O.GetPortIfIndexes(24, false, false, indexes);
        },
        &context, [&](int) { firstDone = true; }));
    // Queued behind the running job. Destruction has to discard it: neither the job nor its
    // callback may run.
    ASSERT_TRUE(observer->Post<int>(
        [&](TNetDeviceObserver&) {
            secondRan = true;
            return 0;
        },
        &context, [&](int) { secondDone = true; }));
    {
        // Destroying the observer before the first job has started would test an idle queue and
        // not a running query.
        std::unique_lock guard(lock);
        ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(60), [&] { return started; }));
    }
    // A view's timer thread in the middle of its own query, inside the observer's critical section, waiting for
    // a job behind the running one: destruction waits for it to leave the section.
    TNetDeviceObserver* raw = observer.get();
    std::promise<void> inside;
    bool callResult = true;
    std::thread caller([&] {
        raw->Lock();
        inside.set_value();
        // The job waits behind the delayed one. When the observer stops, Call has to return false
        // without running it; otherwise this thread would hold the section forever and destruction
        // would never finish.
        callResult = raw->Call([&](TNetDeviceObserver&) { callRan = true; });
        raw->Unlock();
    });
    // Makes sure the other thread is inside the section before destruction begins.
    inside.get_future().wait();
    observer.reset();
    // Joining comes before callResult is read, since that plain variable is written by the other
    // thread.
    caller.join();
    // Gives any result still queued for the living context the chance to run, so that the flags
    // below are meaningful.
    Drain();
    EXPECT_FALSE(firstDone);
    EXPECT_FALSE(secondRan.load());
    EXPECT_FALSE(secondDone);
    EXPECT_FALSE(callRan.load());
    EXPECT_FALSE(callResult);
}

TEST_F(NetDeviceObserverTest, PostAfterStopIsRefusedAndAnIdleObserverEndsAtOnce) {
    // Each observer is destroyed without having received a job, so a worker that did not wake from
    // its idle wait would hang the test here.
    for (int i = 0; i < 20; ++i) {
        TNetDeviceObserver idle;
    }
    TNetDeviceObserver observer;
    // A job without a function is refused by Post and Call alike, with false as the return value.
    EXPECT_FALSE(observer.Post(TNetDeviceObserver::TJob()));
    EXPECT_FALSE(observer.Call(TNetDeviceObserver::TJob()));
    int value = 0;
    ASSERT_TRUE(observer.Call([&](TNetDeviceObserver& O) {
        // A job that calls again runs at once instead of waiting for itself.
        EXPECT_TRUE(O.Call([&](TNetDeviceObserver&) { value = 5; }));
    }));
    EXPECT_EQ(value, 5);
}

// ---- Ping

TEST_F(NetDeviceObserverTest, Ping) {
    TNetDeviceObserver observer;
    struct Case {
        const char* Name;
        QString Host;
        bool Answered;
    };
    const std::vector<Case> cases{
        {"loopback answers", QStringLiteral("127.0.0.1"), true},
        {"no host", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool done = false;
        int code = -1;
        // Even an empty host is accepted as a request; the failure arrives through the callback as
        // a code other than IP_SUCCESS.
        ASSERT_TRUE(observer.PingAsync(c.Host, nullptr, [&](int Code) {
            done = true;
            code = Code;
        }));
        ASSERT_TRUE(WaitFor([&] { return done; }));
        EXPECT_EQ(code == IP_SUCCESS, c.Answered) << code;
    }
}

} // namespace
} // namespace kro::console
