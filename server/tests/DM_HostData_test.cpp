#include "server/DM_HostData.h"

#include "server/U_IPMHashList2.h"
#include "server/U_RefusalLog.h"
#include "server/tests/DataModuleFixture.h"
#include "server/tests/HostDataTestSupport.h"
#include "testing/HostReports.h"

#include "common/CU_DateUtils.h"
#include "common/CU_WindowMessage.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::DataModuleTest;

constexpr int kCapacity = 20;

using Host = test::HostReport;

// The frame, with the server's own layout constants checked against the builder's.
QByteArray Frame(const std::vector<Host>& Hosts, int Count = -1) {
    static_assert(Host::kKind == TDM_HostData::kHostReportKind && Host::kEntrySize == TDM_HostData::kHostEntrySize &&
                  Host::kFrameHeader == TDM_HostData::kHostFrameHeader &&
                  Host::kFrameCountOffset == TDM_HostData::kHostFrameCountOffset);
    return test::HostFrame(Hosts, Count);
}

class HostDataTest : public test::HostDataModuleTest {
protected:
    void SetUp() override {
        DataModuleTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Hosts = std::make_unique<TIP_Storage>(kCapacity, test::UniqueBlockName("SM_IPM_Data"));
        Dev = Device(kDevice);
        MakeHostData();
    }
    void TearDown() override {
        HostData.reset();
        Hosts.reset();
        DataModuleTest::TearDown();
    }
    THostDataParts HostParts() {
        THostDataParts p = HostDataParts(Hosts.get());
        p.Log.Error = [this](const QString& Text, const QString& Detail) { Logged << Text + " | " + Detail; };
        p.Log.Debug = [this](const QString& Text) { Logged << Text; };
        p.Log.Section = [this](const QString&, const QString& Text, const QString& Detail) {
            Logged << Text + " | " + Detail;
        };
        return p;
    }
    void MakeHostData() { HostData = std::make_unique<TDM_HostData>(HostParts()); }

    std::int64_t NowPacked() const { return DateTimeToPackedTime(ToDateValue(Clock.Now())); }
    const THostRecord* Record(const Host& H) { return Hosts->GetRecord(Hosts->FindHost(kDevice, H.MacNo(), H.IPv4())); }
    bool LoggedContains(const QString& Text) const {
        for (const QString& l : Logged) {
            if (l.contains(Text)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<TIP_Storage> Hosts;
    std::unique_ptr<TDM_HostData> HostData;
    TKRO_Device* Dev = nullptr;
    QStringList Logged;
};

TEST_P(HostDataTest, NewHostsAreStoredOnceWithTheirRow) {
    Host a;
    Host b;
    b.Mac = {0x00, 0x1C, 0x7E, 0x10, 0x20, 0x30}; // the own vendor prefix
    b.IP = {192, 168, 7, 9};
    b.Port = 12;
    b.VLAN = 300;
    b.UpSeconds = 3600;
    HostData->Save_IPMgmtData(*Dev, Frame({a, a, b, a}));
    // Replaying the same report writes nothing new.
    HostData->Save_IPMgmtData(*Dev, Frame({a, b}));

    EXPECT_EQ(Hosts->UsedCount(), 2);
    const auto rows = Rows(QStringLiteral("IPM_DATA"), QStringLiteral("Mgmt_ID"));
    ASSERT_EQ(rows.size(), 2u) << qPrintable(Logged.join('\n'));
    const std::int64_t now = NowPacked();
    struct Want {
        const Host& H;
        int DeviceType;
        const char* IPText;
        const char* MacText;
    };
    const Want wants[] = {{a, 9, "10.0.0.5", "00-50-56-00-00-01"}, {b, 5, "192.168.7.9", "00-1C-7E-10-20-30"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& r = rows[i];
        const Want& w = wants[i];
        EXPECT_EQ(r["mgmt_id"].toInt(), static_cast<int>(i) + 1);
        EXPECT_EQ(r["device_id"].toInt(), kDevice);
        EXPECT_EQ(r["ip_no"].toLongLong(), w.H.IPv4());
        EXPECT_EQ(r["mac_no"].toLongLong(), w.H.MacNo());
        EXPECT_EQ(r["devicetype"].toInt(), w.DeviceType);
        EXPECT_EQ(r["vlan"].toInt(), w.H.VLAN);
        EXPECT_EQ(r["rx_port"].toInt(), w.H.Port);
        EXPECT_EQ(r["uptime"].toLongLong(), now - w.H.UpSeconds);
        EXPECT_EQ(r["dntime"].toLongLong(), now);
        EXPECT_EQ(r["on_line"].toInt(), 1);
        EXPECT_EQ(r["registerd"].toInt(), 0);
        EXPECT_EQ(r["ip_addr"].toString().trimmed(), QString::fromLatin1(w.IPText));
        EXPECT_EQ(r["mac_addr"].toString().trimmed().toUpper(), QString::fromLatin1(w.MacText));
        EXPECT_EQ(r["descript"].toString(),
                  QStringLiteral("Mgmt ID : %1 / IP : %2 / MAC : %3")
                      .arg(i + 1)
                      .arg(QString::fromLatin1(w.IPText), r["mac_addr"].toString().trimmed()));
        const THostRecord* rec = Record(w.H);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(std::int64_t{rec->SlotIndex}, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(std::int64_t{rec->DeviceType}, w.DeviceType);
        EXPECT_EQ(rec->LinkState, 1);
        EXPECT_EQ(rec->Registered, 0);
    }
}

// New hosts whose rows meet a database that takes no writes (a full disk; a database out of reach is met the same
// way, see ServerDatabaseOutage_test) wait, one per host slot, and are stored when it takes writes again, without
// another report; the log says once that they wait and once that they are stored.
TEST_P(HostDataTest, NewHostsThatMeetAFullDatabaseWaitAndAreStoredAfterIt) {
    FillDisk({{QStringLiteral("IPM_DATA"), QStringLiteral("INSERT")}});
    Host a;
    Host b;
    b.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02};
    b.IP = {10, 0, 0, 6};
    Host c;
    c.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x03};
    c.IP = {10, 0, 0, 7};
    HostData->Save_IPMgmtData(*Dev, Frame({a, b}));
    HostData->Save_IPMgmtData(*Dev, Frame({c}));
    HostData->StoreWaitingHosts();
    EXPECT_TRUE(Rows(QStringLiteral("IPM_DATA"), QStringLiteral("Mgmt_ID")).empty());
    EXPECT_EQ(Hosts->UsedCount(), 3);
    const auto lines = [this](const QString& Text) {
        return std::count_if(Logged.begin(), Logged.end(), [&](const QString& L) { return L.contains(Text); });
    };
    EXPECT_EQ(lines(QStringLiteral("new hosts wait (one per host slot)")), 1) << qPrintable(Logged.join('\n'));

    SpaceReturns();
    HostData->StoreWaitingHosts();
    const auto rows = Rows(QStringLiteral("IPM_DATA"), QStringLiteral("Mgmt_ID"));
    ASSERT_EQ(rows.size(), 3u) << qPrintable(Logged.join('\n'));
    std::vector<std::int64_t> addresses;
    for (const QVariantMap& r : rows) {
        addresses.push_back(r["ip_no"].toLongLong());
    }
    EXPECT_EQ(addresses, (std::vector<std::int64_t>{a.IPv4(), b.IPv4(), c.IPv4()}));
    EXPECT_EQ(lines(QStringLiteral("the database is back: 3 new hosts")), 1) << qPrintable(Logged.join('\n'));
    // Nothing waits any more: nothing is written or said again.
    HostData->StoreWaitingHosts();
    HostData->Save_IPMgmtData(*Dev, Frame({a, b, c}));
    EXPECT_EQ(Rows(QStringLiteral("IPM_DATA"), QStringLiteral("Mgmt_ID")).size(), 3u);
    EXPECT_EQ(lines(QStringLiteral("the database is back")), 1);
}

// The forms a host report can take: one entry handed on alone, or a whole frame whose count must fit.
TEST_P(HostDataTest, ReportFormsAreCheckedAgainstTheirLength) {
    Host h;
    Host other;
    other.IP = {10, 0, 0, 6};
    QByteArray notKind = h.Entry();
    notKind[0] = 31;
    struct Case {
        const char* Name;
        QByteArray Report;
        int Stored;
        bool Logged;
    };
    const Case cases[] = {
        {"entry alone", h.Entry(), 1, false},
        {"frame of two", Frame({h, other}), 2, false},
        {"count beyond the frame", Frame({h}, 2), 0, true},
        {"count zero", Frame({h}, 0), 0, false},
        {"short message", h.Entry().left(12), 0, true},
        {"twenty bytes of another kind", notKind, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Hosts->FreeIndex();
        for (int s = 0; s < kCapacity; ++s) {
            Hosts->Delete(s);
        }
        Exec(QStringLiteral("DELETE FROM IPM_DATA"));
        Logged.clear();
        // A frame whose count lies is counted among the refused agent records instead of a line of its own.
        const std::int64_t refused = AgentRecordRefusals().Total();
        HostData->Save_IPMgmtData(*Dev, c.Report);
        EXPECT_EQ(Hosts->UsedCount(), c.Stored);
        EXPECT_EQ(Count(QStringLiteral("IPM_DATA")), c.Stored);
        EXPECT_EQ(LoggedContains(QStringLiteral("TDM_KRO.Save_IPMgmtData")) || AgentRecordRefusals().Total() != refused,
                  c.Logged)
            << qPrintable(Logged.join('\n'));
    }
}

TEST_P(HostDataTest, LinkAndFlowControlStatesFollowTheReports) {
    Host h;
    h.Status = 0;
    HostData->Save_IPMgmtData(*Dev, h.Entry());
    const THostRecord* r = Record(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->LinkState, 1);
    EXPECT_EQ(r->FlowCtrl, 0);

    struct Step {
        std::uint8_t Status;
        int LinkState;
        int FlowCtrl;
        bool UpTimeRestarts;
    };
    const Step steps[] = {
        {101, 2, 0, false}, // left: link off, down time now
        {0x20, 1, 0x20, true}, {0x21, 1, 0x21, false}, {7, 2, 0x21, false}, {104, 2, 0x21, false}, {105, 1, 105, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.Status));
        Clock.Advance(30);
        const std::int64_t before = r->UpTime;
        h.Status = s.Status;
        HostData->Save_IPMgmtData(*Dev, h.Entry());
        EXPECT_EQ(r->LinkState, s.LinkState);
        EXPECT_EQ(r->FlowCtrl, s.FlowCtrl);
        EXPECT_EQ(std::int64_t{r->DnTime}, NowPacked());
        EXPECT_EQ(std::int64_t{r->UpTime}, s.UpTimeRestarts ? NowPacked() : before);
    }
    EXPECT_EQ(Count(QStringLiteral("IPM_DATA")), 1);
}

TEST_P(HostDataTest, PortMovesReachRegIPDataOnlyForRegisteredHosts) {
    Host plain;
    Host registered;
    registered.IP = {10, 0, 0, 7};
    registered.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x07};
    Host dhcp;
    dhcp.IP = {10, 0, 0, 8};
    dhcp.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x08};
    HostData->Save_IPMgmtData(*Dev, Frame({plain, registered, dhcp}));
    Hosts->GetRecord(Hosts->FindHost(kDevice, registered.MacNo(), registered.IPv4()))->Registered = 1;
    THostRecord* d = Hosts->GetRecord(Hosts->FindHost(kDevice, dhcp.MacNo(), dhcp.IPv4()));
    d->Registered = 1;
    d->IsDHCP = 1;
    const QString insert = QStringLiteral(
        "INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, IP_No_V6, Mac_No, VLAN, RX_Port) VALUES (:pID, :pIP, 0, :pMac, 1, 3)");
    int id = 1;
    for (const Host* h : {&plain, &registered}) {
        Exec(insert, {{"pID", id++},
                      {"pIP", QVariant::fromValue<qint64>(h->IPv4())},
                      {"pMac", QVariant::fromValue<qint64>(h->MacNo())}});
    }
    Exec(insert, {{"pID", id++}, {"pIP", 0}, {"pMac", QVariant::fromValue<qint64>(dhcp.MacNo())}});

    for (Host* h : {&plain, &registered, &dhcp}) {
        h->Port = 9;
        h->VLAN = 42;
    }
    HostData->Save_IPMgmtData(*Dev, Frame({plain, registered, dhcp}));
    for (const Host* h : {&plain, &registered, &dhcp}) {
        const THostRecord* r = Record(*h);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->RxPort, 9);
        EXPECT_EQ(r->VLAN, 42);
    }
    const auto rows = Rows(QStringLiteral("RegIP_DATA"), QStringLiteral("Mgmt_ID"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["rx_port"].toInt(), 3) << "an unregistered host moves only in the store";
    EXPECT_EQ(rows[0]["vlan"].toInt(), 1);
    EXPECT_EQ(rows[1]["rx_port"].toInt(), 9);
    EXPECT_EQ(rows[1]["vlan"].toInt(), 42);
    EXPECT_EQ(rows[2]["rx_port"].toInt(), 9) << "a DHCP host is matched with IP 0";
    EXPECT_EQ(rows[2]["vlan"].toInt(), 42);
}

// A full store takes over a learned host's slot (its row replaced with the new host's), and refuses a new host
// once every host is registered.
TEST_P(HostDataTest, FullStoreReusesLearnedSlotsAndRefusesWhenAllRegistered) {
    std::vector<Host> all;
    for (int i = 0; i < kCapacity; ++i) {
        Host h;
        h.IP = {10, 1, 0, static_cast<std::uint8_t>(i + 1)};
        h.Mac[5] = static_cast<std::uint8_t>(i + 1);
        all.push_back(h);
    }
    HostData->Save_IPMgmtData(*Dev, Frame(all));
    EXPECT_EQ(Hosts->UsedCount(), kCapacity);
    EXPECT_EQ(Count(QStringLiteral("IPM_DATA")), kCapacity);

    Host late;
    late.IP = {10, 2, 0, 1};
    late.Mac[5] = 0xEE;
    HostData->Save_IPMgmtData(*Dev, late.Entry());
    const int slot = Hosts->FindHost(kDevice, late.MacNo(), late.IPv4());
    ASSERT_GE(slot, 0);
    const auto rows = Rows(QStringLiteral("IPM_DATA"), QStringLiteral("Mgmt_ID"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCapacity)) << qPrintable(Logged.join('\n'));
    for (const QVariantMap& r : rows) {
        if (r["mgmt_id"].toInt() == slot) {
            EXPECT_EQ(r["ip_no"].toLongLong(), late.IPv4());
        }
    }

    for (int s = 0; s < kCapacity; ++s) {
        Hosts->GetRecord(s)->Registered = 1;
    }
    Host refused;
    refused.IP = {10, 3, 0, 1};
    HostData->Save_IPMgmtData(*Dev, refused.Entry());
    EXPECT_LT(Hosts->FindHost(kDevice, refused.MacNo(), refused.IPv4()), 0);
    EXPECT_TRUE(LoggedContains(QStringLiteral("Save IPData : Index Over (-1)")));
    EXPECT_EQ(Count(QStringLiteral("IPM_DATA")), kCapacity);
}

TEST_P(HostDataTest, IPLogerPassTurnsSilentHostsOffThenDropsThem) {
    FOptions->SetOfflineWaitSec(600);
    Host h;
    Host fresh;
    fresh.IP = {10, 0, 0, 9};
    HostData->Save_IPMgmtData(*Dev, h.Entry());
    const int slot = Hosts->FindHost(kDevice, h.MacNo(), h.IPv4());
    const THostRecord* r = Hosts->GetRecord(slot);

    Clock.Advance(600);
    HostData->Save_LinkOffIPLogsOfTimeOut();
    EXPECT_EQ(r->LinkState, 1) << "600 s is not yet beyond the wait";

    Clock.Advance(1);
    HostData->Save_IPMgmtData(*Dev, fresh.Entry());
    HostData->Save_LinkOffIPLogsOfTimeOut();
    EXPECT_EQ(r->LinkState, 2);
    EXPECT_EQ(std::int64_t{r->DnTime}, NowPacked() - 600);
    EXPECT_EQ(Record(fresh)->LinkState, 1);

    // Link off for 7 days (from its down time) it leaves the store; its row stays.
    Clock.Advance(7 * 86400 - 600);
    HostData->Save_LinkOffIPLogsOfTimeOut();
    EXPECT_TRUE(Hosts->InIndex(slot));
    Clock.Advance(1);
    HostData->Save_LinkOffIPLogsOfTimeOut();
    EXPECT_FALSE(Hosts->InIndex(slot));
    EXPECT_EQ(Count(QStringLiteral("IPM_DATA")), 2);

    // Nothing while the server finishes.
    const int freshSlot = Hosts->FindHost(kDevice, fresh.MacNo(), fresh.IPv4());
    EXPECT_EQ(Hosts->GetRecord(freshSlot)->LinkState, 2);
    Clock.Advance(8 * 86400);
    FOptions->SetAppFinish(true);
    HostData->Save_LinkOffIPLogsOfTimeOut();
    EXPECT_TRUE(Hosts->InIndex(freshSlot));
    FOptions->SetAppFinish(false);
    HostData->Save_LinkOffIPLogsOfTimeOut();
    EXPECT_FALSE(Hosts->InIndex(freshSlot));
}

TEST_P(HostDataTest, LoadKeepsRegisteredRowsInRangeAndExportsThem) {
    const QString insert = QStringLiteral(
        "INSERT INTO IPM_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_v6, Mac_No, Registerd, DeviceType, IsDHCP, VLAN, "
        "RX_Unit, RX_Port, Flow_Ctrl, UpTime, DnTime, Deleted) VALUES (:pID, 1001, :pIP, 0, :pMac, :pReg, 9, "
        ":pDHCP, 5, 1, 4, 0, 1000, 2000, :pDel)");
    struct Row {
        int ID;
        qint64 IP;
        int Registered;
        int DHCP;
        int Deleted;
        bool Loaded;
    };
    const Row rows[] = {
        {3, 0x0A000003, 1, 0, 0, true},
        {4, 0x0A000004, 1, 1, 0, true},
        {5, 0x0A000005, 0, 0, 0, false},
        {6, 0x0A000006, 1, 0, 1, false},
        {kCapacity, 0x0A000014, 1, 0, 0, false},
        {-1, 0x0A0000FF, 1, 0, 0, false},
        {kCapacity + 7, 0x0A000020, 1, 0, 0, false},
    };
    for (const Row& r : rows) {
        Exec(insert, {{"pID", r.ID},
                      {"pIP", r.IP},
                      {"pMac", 0x005056000000LL + r.ID + 100},
                      {"pReg", r.Registered},
                      {"pDHCP", r.DHCP},
                      {"pDel", r.Deleted}});
    }
    EXPECT_EQ(HostData->Load_IPList(), 2);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ID);
        if (r.ID >= 0 && r.ID < kCapacity) {
            EXPECT_EQ(Hosts->InIndex(r.ID), r.Loaded);
        }
        if (r.Loaded) {
            const THostRecord* rec = Hosts->GetRecord(r.ID);
            EXPECT_EQ(std::int64_t{rec->IPv4}, r.IP);
            EXPECT_EQ(rec->LinkState, 0);
            EXPECT_EQ(rec->Registered, 1);
            EXPECT_EQ(rec->IsDHCP, r.DHCP);
            EXPECT_EQ(rec->RxPort, 4);
            EXPECT_EQ(std::int64_t{rec->UpTime}, 1000);
        }
    }
    EXPECT_EQ(Hosts->UsedCount(), 2);
    EXPECT_TRUE(LoggedContains(QStringLiteral("Mgmt_ID %1 is outside").arg(kCapacity)));
    EXPECT_TRUE(LoggedContains(QStringLiteral("Mgmt_ID -1 is outside")));
    // Unregistered rows are gone from the table.
    EXPECT_EQ(Count(QStringLiteral("IPM_DATA")), 6);

    QFile f(HostData->ExportFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(f.readAll());
    // Bucket order: the IPv4 number modulo capacity / 10 buckets.
    EXPECT_EQ(text.toLower().toStdString(), QStringLiteral("[4/167772164/10.0.0.4/00-50-56-00-00-68]\n"
                                                           "[3/167772163/10.0.0.3/00-50-56-00-00-67]\n")
                                                .toStdString());

    // A later host report finds the loaded host and brings it online in its slot.
    Host h;
    h.IP = {10, 0, 0, 3};
    h.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x67};
    HostData->Save_IPMgmtData(*Dev, h.Entry());
    EXPECT_EQ(Hosts->GetRecord(3)->LinkState, 1);
    EXPECT_EQ(Hosts->UsedCount(), 2);
}

TEST_P(HostDataTest, EmptyTableLoadsNothingAndSaysSo) {
    EXPECT_EQ(HostData->Load_IPList(), 0);
    EXPECT_TRUE(LoggedContains(QStringLiteral("IP Data Empty....")));
}

TEST_P(HostDataTest, NextIDServesEachKindFromItsSource) {
    FIDs->SetCounter(nkGroup, 40);
    struct Case {
        std::int32_t Kind;
        std::int32_t Want;
    };
    const Case cases[] = {
        {nkDevice, 1002}, // 1001 is registered; the next fresh slot
        {nkHost, 1},      // slot 0 is never handed out first: the highest index starts at 0
        {nkHost, 2},      {nkGroup, 41}, {nkGroup, 42}, {12345, 0}, // a kind without a counter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        EXPECT_EQ(HostData->Next_ID(c.Kind), c.Want);
    }
}

class FakeSession : public TAccountSession {
public:
    explicit FakeSession(QString Peer) : FPeer(std::move(Peer)) {}
    QString PeerAddress() const override { return FPeer; }
    void LoseAccount() override {}
    void SetSessionValues(std::uint32_t, std::uint32_t) override {}

private:
    QString FPeer;
};

// Login and logout rows are taken with their times and stored by the next pass (the drain's), in order.
TEST_P(HostDataTest, LoginAndLogoutRowsGoToTheYearTable) {
    TAccountSettings settings;
    settings.UserID = QStringLiteral("alice");
    auto account = Account(7, settings);
    auto session = std::make_shared<FakeSession>(QStringLiteral("192.0.2.10"));
    account->AttachSession(session);
    EXPECT_EQ(HostData->UserLogTable(), QStringLiteral("[TableName]"));
    HostData->Save_UserLog(true, account);
    Clock.Advance(65);
    HostData->Save_UserLog(false, account);
    HostData->Save_UserLog(true, nullptr);
    EXPECT_EQ(HostData->WaitingUserLogRows(), 2);
    EXPECT_EQ(Count(QStringLiteral("UserLog_2025")), 0);
    Clock.Advance(5);
    HostData->StoreUserLog();
    EXPECT_EQ(HostData->WaitingUserLogRows(), 0);

    EXPECT_EQ(HostData->UserLogTable(), QStringLiteral("UserLog_2025"));
    const auto rows = Rows(QStringLiteral("UserLog_2025"), QStringLiteral("Log_ID"));
    ASSERT_EQ(rows.size(), 2u) << qPrintable(Logged.join('\n'));
    const qint64 day = DateToDayNumber(QDate(2025, 3, 14));
    const int secs[] = {10 * 3600, 10 * 3600 + 65};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["user_id"].toString(), QStringLiteral("alice"));
        EXPECT_EQ(rows[i]["logdate"].toLongLong(), day);
        EXPECT_EQ(rows[i]["logtime"].toInt(), secs[i]);
        EXPECT_EQ(rows[i]["logcode"].toInt(), 1);
        EXPECT_EQ(rows[i]["useraction"].toInt(), i + 1);
        EXPECT_EQ(rows[i]["sourceip"].toString(), QStringLiteral("192.0.2.10"));
    }
    EXPECT_EQ(rows[0]["msg"].toString(), QStringLiteral("Login : alice(192.0.2.10)"));
    EXPECT_EQ(rows[1]["msg"].toString(), QStringLiteral("Logout : alice(192.0.2.10)"));
}

// The rows that consoles' connection threads take are stored, in the order taken, by the module's store with its own
// database connection, each with the values and time it had when taken: sixteen threads that each take a row and stay
// until every row is stored open no connection of their own (each would have opened one, kept until it ends, had it
// written its row itself).
TEST_P(HostDataTest, PostedLoginRowsAreWrittenByOneThreadOfTheModule) {
    TAccountSettings settings;
    settings.UserID = QStringLiteral("bob");
    auto account = Account(8, settings);
    account->AttachSession(std::make_shared<FakeSession>(QStringLiteral("192.0.2.20")));
    HostData->Save_UserLog(true, account);
    Clock.Advance(65);
    HostData->Save_UserLog(false, account);
    // A console that takes the account over afterwards changes neither row.
    account->AttachSession(std::make_shared<FakeSession>(QStringLiteral("192.0.2.30")));
    Clock.Advance(65);
    HostData->StoreUserLog();
    auto rows = Rows(QStringLiteral("UserLog_2025"), QStringLiteral("Log_ID"));
    ASSERT_EQ(rows.size(), 2u) << qPrintable(Logged.join('\n'));
    EXPECT_EQ(rows[0]["msg"].toString(), QStringLiteral("Login : bob(192.0.2.20)"));
    EXPECT_EQ(rows[0]["logtime"].toInt(), 10 * 3600);
    EXPECT_EQ(rows[1]["msg"].toString(), QStringLiteral("Logout : bob(192.0.2.20)"));
    EXPECT_EQ(rows[1]["logtime"].toInt(), 10 * 3600 + 65);

    constexpr int kThreads = 16;
    const qsizetype connectionsBefore = QSqlDatabase::connectionNames().size();
    std::mutex lock;
    std::condition_variable changed;
    int posted = 0;
    bool counted = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            HostData->Save_UserLog(i % 2 == 0, account);
            std::unique_lock held(lock);
            ++posted;
            changed.notify_all();
            changed.wait(held, [&] { return counted; });
        });
    }
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return posted == kThreads; });
    }
    HostData->StoreUserLog();
    // The store's connection, opened with its first rows above, is the only one.
    const qsizetype connectionsWhilePosting = QSqlDatabase::connectionNames().size();
    {
        std::lock_guard held(lock);
        counted = true;
    }
    changed.notify_all();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(connectionsWhilePosting, connectionsBefore);
    EXPECT_EQ(Count(QStringLiteral("UserLog_2025")), 2 + kThreads);
}

// Every login row is refused (on PostgreSQL the year table's numbering at its end, as an account that could move
// it would leave it; SQLite numbers again below such a mark, so a trigger refuses the rows there): such a row would
// be refused again, so it does not wait. The daily log tells the first refusal at once, then at most one line a
// minute with the count, and the first row stored afterwards ends it with the count in all.
TEST_P(HostDataTest, RefusedLoginRowsAreCountedInTheDailyLog) {
    auto account = Account(7);
    account->AttachSession(std::make_shared<FakeSession>(QStringLiteral("192.0.2.10")));
    const auto save = [&](bool LoggedIn) {
        HostData->Save_UserLog(LoggedIn, account);
        HostData->StoreUserLog();
    };
    save(true);
    const QString table = QStringLiteral("UserLog_2025");
    ASSERT_EQ(Count(table), 1);
    const bool pg = Db().Engine() == TDbEngine::Postgres;
    const auto refuse = [&](bool Refused) {
        if (pg) {
            Exec(QStringLiteral("SELECT setval('userlog_2025_log_id_seq', %1)").arg(Refused ? 2147483647 : 100));
        } else {
            Exec(Refused ? QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON UserLog_2025 BEGIN SELECT "
                                          "RAISE(ABORT, 'row refused'); END")
                         : QStringLiteral("DROP TRIGGER refuse_rows"));
        }
    };
    refuse(true);
    const auto lines = [&] {
        QStringList found;
        for (const QString& l : Logged) {
            if (l.startsWith(QLatin1String("TDM_KRO.Save_UserLog"))) {
                found << l;
            }
        }
        return found;
    };
    for (int i = 0; i < 5; ++i) {
        save(i % 2 == 0);
        Clock.Advance(10);
    }
    EXPECT_EQ(HostData->WaitingUserLogRows(), 0);
    ASSERT_EQ(lines().size(), 1) << qPrintable(Logged.join('\n'));
    EXPECT_TRUE(
        lines()[0].contains(QLatin1String("rows of the operators' log not stored: 1 since 2025-03-14 10:00:00")))
        << qPrintable(lines()[0]);
    Clock.Advance(20); // a minute after the first line
    save(false);
    ASSERT_EQ(lines().size(), 2) << qPrintable(Logged.join('\n'));
    EXPECT_TRUE(lines()[1].contains(QLatin1String(": 5 since 2025-03-14 10:00:00, 6 in all")))
        << qPrintable(lines()[1]);
    EXPECT_EQ(Count(table), 1);

    refuse(false);
    Clock.Advance(5);
    save(true);
    save(false);
    EXPECT_EQ(Count(table), 3);
    ASSERT_EQ(lines().size(), 3) << qPrintable(Logged.join('\n'));
    EXPECT_TRUE(lines()[2].contains(QLatin1String("rows of the operators' log are stored again: 6 were not stored "
                                                  "between 2025-03-14 10:00:00 and 2025-03-14 10:01:15")))
        << qPrintable(lines()[2]);
}

// The module goes (the server stops) with rows of the operators' log that were refused since the last count line,
// or that wait for a database that takes no writes: the daily log tells them by count, none is lost untold.
TEST_P(HostDataTest, RowsOfTheOperatorsLogLostAtTheStopAreTold) {
    const bool pg = Db().Engine() == TDbEngine::Postgres;
    const struct {
        const char* Name;
        bool Refused; // refused rows, else rows met by a full disk
        const char* Line;
    } cases[] = {
        {"refused since the last line", true, ": 2 since 2025-03-14 10:00:00, 3 in all, until the stop at "},
        {"waiting for the database", false,
         ": 2 since 2025-03-14 10:00:00, 2 in all: the database was away when the "
         "server stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Logged.clear();
        HostData = std::make_unique<TDM_HostData>(HostParts());
        auto account = Account(7);
        account->AttachSession(std::make_shared<FakeSession>(QStringLiteral("192.0.2.10")));
        if (c.Refused) {
            Exec(pg ? QStringLiteral("SELECT setval('userlog_2025_log_id_seq', 2147483647)")
                    : QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON UserLog_2025 BEGIN SELECT "
                                     "RAISE(ABORT, 'row refused'); END"));
        } else {
            FillDisk({{QStringLiteral("UserLog_2025"), QStringLiteral("INSERT")}});
        }
        for (int i = 0; i < (c.Refused ? 3 : 2); ++i) {
            HostData->Save_UserLog(i % 2 == 0, account);
            HostData->StoreUserLog();
        }
        HostData.reset();
        const QStringList told = Logged.filter(QStringLiteral("rows of the operators' log not stored"));
        ASSERT_FALSE(told.isEmpty()) << qPrintable(Logged.join('\n'));
        EXPECT_TRUE(told.last().contains(QLatin1String(c.Line))) << qPrintable(Logged.join('\n'));
        if (c.Refused) {
            Exec(pg ? QStringLiteral("SELECT setval('userlog_2025_log_id_seq', 100)")
                    : QStringLiteral("DROP TRIGGER refuse_rows"));
        } else {
            SpaceReturns();
        }
    }
}

// Rows of the operators' log that meet a database that takes no writes (a full disk; a database out of reach is met
// the same way, see UserLogOutage_test) for 30 seconds, a pass a second, wait and are stored once it takes writes
// again, each with its own time, in order; the log says once that they wait and once that they are stored. Rows past
// the bound of waiting rows are lost and counted; none of those that fit is.
TEST_P(HostDataTest, LoginRowsThatMeetAnOutageWaitAndKeepTheirTimes) {
    const struct {
        const char* Name;
        int Bound;
        int Stored; // of the six rows of the outage
    } cases[] = {{"all rows fit", 100, 6}, {"more rows than the bound", 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Exec(QStringLiteral("DELETE FROM UserLog_2025"));
        Logged.clear();
        THostDataParts parts = HostParts();
        parts.MaxWaitingLogRows = c.Bound;
        HostData = std::make_unique<TDM_HostData>(parts);
        TAccountSettings settings;
        settings.UserID = QStringLiteral("bob");
        auto account = Account(8, settings);
        account->AttachSession(std::make_shared<FakeSession>(QStringLiteral("192.0.2.20")));
        const QDateTime start = Clock.Now();
        FillDisk({{QStringLiteral("UserLog_2025"), QStringLiteral("INSERT")}});
        std::vector<std::pair<qint64, int>> sent; // seconds since the start of the day, action
        for (int second = 0; second < 30; ++second) {
            if (second % 5 == 0) {
                const bool login = second % 10 == 0;
                HostData->Save_UserLog(login, account);
                sent.emplace_back(Clock.Now().time().msecsSinceStartOfDay() / 1000, login ? 1 : 2);
            }
            HostData->StoreUserLog();
            Clock.Advance(1);
        }
        EXPECT_EQ(Count(QStringLiteral("UserLog_2025")), 0);
        EXPECT_EQ(HostData->WaitingUserLogRows(), c.Stored);
        SpaceReturns();
        HostData->StoreUserLog();
        HostData->StoreUserLog();
        EXPECT_EQ(HostData->WaitingUserLogRows(), 0);
        const auto rows = Rows(QStringLiteral("UserLog_2025"), QStringLiteral("Log_ID"));
        ASSERT_EQ(static_cast<int>(rows.size()), c.Stored) << qPrintable(Logged.join('\n'));
        for (int i = 0; i < c.Stored; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i]["logtime"].toLongLong(), sent[i].first);
            EXPECT_EQ(rows[i]["useraction"].toInt(), sent[i].second);
            EXPECT_EQ(rows[i]["logdate"].toLongLong(), DateToDayNumber(start.date()));
        }
        const auto lines = [this](const QString& Text) {
            return std::count_if(Logged.begin(), Logged.end(), [&](const QString& L) { return L.contains(Text); });
        };
        EXPECT_EQ(lines(QStringLiteral("rows of the operators' log wait until it is back")), 1)
            << qPrintable(Logged.join('\n'));
        EXPECT_EQ(lines(QStringLiteral("the database is back: %1 rows of the operators' log").arg(c.Stored)), 1)
            << qPrintable(Logged.join('\n'));
        const int lost = static_cast<int>(sent.size()) - c.Stored;
        EXPECT_EQ(lines(QStringLiteral("more than %1 rows waited").arg(c.Bound)), lost > 0 ? 1 : 0)
            << qPrintable(Logged.join('\n'));
        EXPECT_EQ(lines(lost > 0 ? QStringLiteral("%1 were not stored").arg(lost) : QStringLiteral("not stored")),
                  lost > 0 ? 1 : 0)
            << qPrintable(Logged.join('\n'));
    }
}

TEST_P(HostDataTest, HostEditsOfConsolesReachTheStore) {
    Host a;
    Host b; // the same DHCP host seen with another address
    b.IP = {10, 0, 0, 50};
    Host c;
    c.IP = {10, 0, 0, 60};
    c.Mac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x60};
    HostData->Save_IPMgmtData(*Dev, Frame({a, b, c}));
    const int sa = Hosts->FindHost(kDevice, a.MacNo(), a.IPv4());
    const int sb = Hosts->FindHost(kDevice, b.MacNo(), b.IPv4());
    const int sc = Hosts->FindHost(kDevice, c.MacNo(), c.IPv4());
    Exec(QStringLiteral("UPDATE IPM_DATA SET Changed=1211, IsDHCP=1, Registerd=1, DeviceType=3, "
                        "HOSTNAME='WORKSTATION-NUMBER-SEVEN' WHERE Mgmt_ID=:pID"),
         {{"pID", sa}});
    Exec(QStringLiteral("UPDATE IPM_DATA SET Changed=1251 WHERE Mgmt_ID=:pID"), {{"pID", sc}});

    // Rows of an empty slot and of no slot change nothing in the store.
    for (int id : {15, kCapacity + 3}) {
        Exec(QStringLiteral("INSERT INTO IPM_DATA (Mgmt_ID, IP_No, IP_No_v6, Mac_No, DeviceType, Changed) "
                            "VALUES (:pID, 1, 0, 1, 4, 1221)"),
             {{"pID", id}});
    }

    EXPECT_TRUE(HostData->MgmtCMD_IPMDataChanged());
    EXPECT_FALSE(Hosts->InIndex(15));
    EXPECT_EQ(std::int64_t{Hosts->GetRecord(15)->DeviceType}, 0);
    const THostRecord* ra = Hosts->GetRecord(sa);
    const THostRecord* rb = Hosts->GetRecord(sb);
    EXPECT_EQ(std::int64_t{ra->DeviceType}, 3);
    EXPECT_EQ(ra->IsDHCP, 1);
    EXPECT_EQ(ra->Registered, 1);
    EXPECT_EQ(QByteArray(ra->NetBIOSName, 20), QByteArray("WORKSTATION-NUMBER-S"));
    EXPECT_EQ(rb->IsDHCP, 1) << "every slot with the DHCP host's MAC shares its flags";
    EXPECT_EQ(rb->Registered, 1);
    EXPECT_EQ(QByteArray(rb->NetBIOSName, 20), QByteArray("WORKSTATION-NUMBER-S"));
    EXPECT_FALSE(Hosts->InIndex(sc));
    for (const QVariantMap& r : Rows(QStringLiteral("IPM_DATA"))) {
        EXPECT_EQ(r["changed"].toInt(), 0);
    }
}

// A receiver that holds each message until the test lets it go.
class HeldReceiver {
public:
    explicit HeldReceiver(std::uint32_t Handle)
        : FReceiver(Handle, [this](std::int32_t Message, std::int64_t WParam, std::int64_t LParam) {
              std::unique_lock lock(FLock);
              FGot.push_back({Message, WParam, LParam});
              FChanged.notify_all();
              // A sender that waited for the answer would still be inside its call: the test never releases.
              FReleasedInTime.push_back(
                  FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return FReleased; }));
              return std::int64_t{0};
          }) {}
    ~HeldReceiver() { Release(); }
    bool WaitListening() { return FReceiver.WaitListening(); }
    void Release() {
        std::lock_guard lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    std::vector<std::array<std::int64_t, 3>> WaitFor(std::size_t Count) {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FGot.size() >= Count; });
        return FGot;
    }
    std::vector<bool> ReleasedInTime() {
        std::lock_guard lock(FLock);
        return FReleasedInTime;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    std::vector<std::array<std::int64_t, 3>> FGot;
    std::vector<bool> FReleasedInTime;
    TWindowMessageReceiver FReceiver;
};

TEST_P(HostDataTest, AccountDeletionClearsManagersAndNotifiesWithoutWaiting) {
    test::RunOffMainThread([this] {
        const std::uint32_t handle = 0x50000000u + static_cast<std::uint32_t>(::getpid()) * 8u;
        HeldReceiver receiver(handle);
        ASSERT_TRUE(receiver.WaitListening());
        FBlock.SyslogReceiverWindow = handle;

        auto gone = Account(21);
        auto kept = Account(22);
        TKRO_Device* d1 = Device(kDevice, gone, kept);
        TKRO_Device* d2 = Device(kOtherDevice, kept, gone);
        TDM_KROParts parts;
        parts.Database = &Db();
        parts.Server = Server.get();
        parts.Options = FOptions.get();
        parts.Users = Users.get();
        parts.Hosts = Hosts.get();
        parts.Clock = [this] { return Clock.Now(); };
        TDM_KRO module(std::move(parts));

        // The receiver holds the first message: the call returns all the same.
        module.MgmtCMD_UserInfoChanged(30, 21);
        EXPECT_EQ(d1->GetManager1(), nullptr);
        EXPECT_EQ(d1->GetManager2(), kept);
        EXPECT_EQ(d2->GetManager1(), kept);
        EXPECT_EQ(d2->GetManager2(), nullptr);
        EXPECT_EQ(Users->FindByKey(21), nullptr);
        EXPECT_NE(Users->FindByKey(22), nullptr);
        module.MgmtCMD_UserInfoChanged(30, 999); // no such account: nothing but the notice
        EXPECT_EQ(receiver.WaitFor(1).front(), (std::array<std::int64_t, 3>{3325, 30, 21}));
        receiver.Release();
        const auto got = receiver.WaitFor(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], (std::array<std::int64_t, 3>{3325, 30, 999}));
        FBlock.SyslogReceiverWindow = 0;
    });
}

// The notice goes out while the caller is already on its way: even with a receiver that takes its time and a
// sender that would wait a minute for it, the call returns before the receiver is let go.
TEST_P(HostDataTest, AccountNoticeNeverHoldsTheCaller) {
    test::RunOffMainThread([this] {
        const std::uint32_t handle = 0x50000000u + static_cast<std::uint32_t>(::getpid()) * 8u + 1u;
        HeldReceiver receiver(handle);
        ASSERT_TRUE(receiver.WaitListening());
        FBlock.SyslogReceiverWindow = handle;
        THostDataParts parts = HostParts();
        parts.WindowTimeoutMs = 60000;
        HostData = std::make_unique<TDM_HostData>(std::move(parts));

        HostData->PostAccountChanged(20, 5);
        HostData->PostAccountChanged(10, 6);
        ASSERT_FALSE(receiver.WaitFor(1).empty());
        receiver.Release();
        const auto got = receiver.WaitFor(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (std::array<std::int64_t, 3>{3325, 20, 5}));
        EXPECT_EQ(got[1], (std::array<std::int64_t, 3>{3325, 10, 6}));
        EXPECT_EQ(receiver.ReleasedInTime(), (std::vector<bool>{true, true}));

        // No receiver window set: nothing is sent.
        FBlock.SyslogReceiverWindow = 0;
        HostData->PostAccountChanged(30, 7);
        HostData.reset();
        EXPECT_EQ(receiver.WaitFor(2).size(), 2u);
    });
}

INSTANTIATE_TEST_SUITE_P(Engines, HostDataTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
