/*
 * Checks how stored detection values become report texts and how a schedule's option block is
 * read, then runs the data module on real database engines. The first tests call the conversions
 * directly with fixed numbers. The fixture builds a small site of accounts, groups, devices and
 * one day table of detections; its tests add a schedule, create a module from it, load the
 * detections of a span of days and compare the rows. The last test carries whole reports through
 * to a golden file. A site is built anew for every test and engine, so nothing leaks from one test
 * to the next.
 */
#include "reporter/UDM_Reporter.h"

#include "reporter/U_DetailRows.h"

#include "reporter/U_KROReporter.h"
#include "reporter/tests/ReportRunSupport.h"
#include "reporter/tests/ReportTestSupport.h"

#include "common/CU_DateUtils.h"
#include "common/db/tests/DbTestSupport.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kro::reporter {
namespace {

using test::Detection;
using test::OptionBlock;
using test::ReportSite;

// The signature code decides first, then what is stored. Code 5 shows the MAC even where an
// address is stored, codes 4 and 23 take the address and fall back to the MAC, and code 101
// without an address shows no MAC although one is there. A detection with neither reads "any" for
// the MAC kinds and for spoofing, but "Any" for the rest, so the letter case matters in these
// compares.
TEST(MdsTextTest, ConversionTable) {
    const std::int64_t mac = 0x0000001122AABBCCll;
    const std::int64_t sip = 0x0100000A; // 10.0.0.1: the low byte first
    struct Case {
        const char* Name;
        int SigCode;
        int Spoofing;
        std::int64_t Sip;
        std::int64_t Smac;
        const char* Source;
    };
    const Case cases[] = {
        {"sig 5 shows the MAC even with sip", 5, 0, sip, mac, "00-11-22-AA-BB-CC"},
        {"MAC-kind with sip", 4, 0, sip, mac, "10.0.0.1"},
        {"MAC-kind without sip", 23, 0, 0, mac, "00-11-22-AA-BB-CC"},
        {"MAC-kind without either", 13, 0, 0, 0, "any"},
        {"spoofing without either", 101, 1, 0, 0, "any"},
        {"spoofing with sip", 101, 1, sip, 0, "10.0.0.1"},
        {"other with sip", 101, 0, sip, mac, "10.0.0.1"},
        {"other without sip", 101, 0, 0, mac, "Any"},
        {"high bits of sip are not an address", 101, 0, 0x100000000ll, 0, "Any"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MdsText::Source(c.SigCode, c.Spoofing, c.Sip, c.Smac), QString::fromLatin1(c.Source)) << c.Name;
    }
    EXPECT_EQ(MdsText::Mac(0x7FFF001122AABBCCll), QStringLiteral("00-11-22-AA-BB-CC")); // low 48 bits
    EXPECT_EQ(MdsText::Dotted(0xC0A80101u + 0ll), QStringLiteral("1.1.168.192"));
    EXPECT_EQ(MdsText::Destination(5, 0x0200000A), QStringLiteral("=10.0.0.2"));
    EXPECT_EQ(MdsText::Destination(101, 0x0200000A), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(MdsText::Destination(5, 0), QStringLiteral("Any"));
    // Ports are stored with their two bytes swapped: 0x5000 stands for 0x0050, which is 80, and
    // 0xBB01 for 0x01BB, which is 443.
    EXPECT_EQ(MdsText::Port(0x5000), QStringLiteral("80"));
    EXPECT_EQ(MdsText::Port(0xBB01), QStringLiteral("443"));
    EXPECT_EQ(MdsText::Port(0), QStringLiteral("Any"));
    EXPECT_EQ(MdsText::Protocol(5, 0), QStringLiteral("None"));
    EXPECT_EQ(MdsText::Protocol(101, 6), QStringLiteral("TCP"));
    EXPECT_EQ(MdsText::Protocol(101, 17), QStringLiteral("UDP"));
    EXPECT_EQ(MdsText::Protocol(101, 0), QStringLiteral("HOPOPT")); // only attacks below 100 hide protocol 0
    EXPECT_EQ(MdsText::Protocol(101, 100000), QStringLiteral("None"));
    EXPECT_EQ(MdsText::Time(test::PackedTime(QDate(2024, 3, 5), QTime(7, 8, 9))), QStringLiteral("03/05  07:08:09"));
}

TEST(MdsTextTest, FlowActionTexts) {
    const std::int64_t five = 5 | (1 << 21); // bit 21 lies beyond the value
    struct Case {
        int DataType;
        int FlowAction;
        std::int64_t Value;
        const char* Text;
    };
    // The value is the low 21 bits: 5 with bit 21 set still prints "5k", and 0x1FFFFF, with all 21
    // bits set, prints 2097151. Data types 17 and 18 have texts of their own by action; an action
    // without a text, such as 9, or another data type, such as 16 or 0, falls back to "Drop".
    const Case cases[] = {
        {17, 2, five, "5k"},   {18, 3, 7, "cos = 7"}, {17, 4, 1000, "1000 PPS"},
        {17, 1, 5, "Detect"},  {17, 0, 5, "Drop"},    {18, 9, 5, "Drop"},
        {16, 2, five, "Drop"}, {0, 4, 5, "Drop"},     {17, 2, 0x1FFFFF, "2097151k"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MdsText::FlowAction(c.DataType, c.FlowAction, c.Value), QString::fromLatin1(c.Text))
            << c.DataType << "/" << c.FlowAction;
    }
}

// The period and the two managers are not set here: 111, 222, 77 and 78 are what OptionBlock
// writes by itself. The numbers all differ, so a field read at its neighbour's offset shows up as
// a wrong value.
TEST(ReportOptionDataTest, FieldsAtTheirOffsets) {
    OptionBlock b;
    b.NodeID = 1003;
    b.Term = 2;
    b.Title = QStringLiteral("월간 보고서");
    b.ToCSV = true;
    b.QueryMethods = 5;
    b.DetailMethods = 16;
    b.SortOrder = 3;
    b.Ports = {1, 17, 64};
    const TReportOptionData d = TReportOptionData::FromBlob(b.Bytes());
    EXPECT_EQ(d.NodeID, 1003);
    EXPECT_EQ(d.Term, 2);
    EXPECT_EQ(d.Title, QStringLiteral("월간 보고서"));
    EXPECT_TRUE(d.ToCSV);
    EXPECT_EQ(d.PeriodFrom, 111);
    EXPECT_EQ(d.PeriodTo, 222);
    EXPECT_EQ(d.QueryMethods, 5);
    EXPECT_EQ(d.DetailMethods, 16);
    EXPECT_EQ(d.SortOrder, 3);
    EXPECT_EQ(d.SelectedPorts(), (std::vector<int>{1, 17, 64}));
    EXPECT_EQ(d.Manager01, 77);
    EXPECT_EQ(d.Manager02, 78);

    // A short blob: what it lacks keeps the defaults, the target "none" included.
    EXPECT_EQ(TReportOptionData::FromBlob(QByteArray()).NodeID, -1);
    // The cut after 110 bytes lies behind the target and the CSV flag, which are still read, and
    // before the query methods and the ports, which fall back to 0 and to no port.
    const TReportOptionData shortBlock = TReportOptionData::FromBlob(b.Bytes().left(110));
    EXPECT_EQ(shortBlock.NodeID, 1003);
    EXPECT_TRUE(shortBlock.ToCSV);
    EXPECT_EQ(shortBlock.QueryMethods, 0);
    EXPECT_TRUE(shortBlock.SelectedPorts().empty());
    // A longer blob is read for its first 208 bytes.
    EXPECT_EQ(TReportOptionData::FromBlob(b.Bytes() + QByteArray(50, '\x7f')).Manager02, 78);
}

// The data module on each engine, over a site with this tree:
//   Root 0 ─ group 1 "Office" ─ 1001 sw-1, group 2 "Floor" ─ 1002 sw-2; 1003 sw-3 (switched off)
//          ─ 1004 sw-4;  1005 sw-5 deleted
class DataModuleTest : public ::testing::TestWithParam<std::string> {
protected:
    const QDate Day{2024, 3, 5};

    void SetUp() override {
        Site = std::make_unique<ReportSite>(GetParam());
        // Only a PostgreSQL that cannot be reached, and that the run does not demand, skips the
        // test. Any other engine that fails to open gets past this branch and fails at the
        // assertion below.
        if (!Site->Ok() && GetParam() == "postgres" && !test::PostgresRequired()) {
            GTEST_SKIP() << qPrintable(Site->Error());
        }
        ASSERT_TRUE(Site->Ok()) << qPrintable(Site->Error());
        test::Account ops;
        ops.UserIdx = 3;
        ops.MailTo = QStringLiteral("a@site.example, b@site.example");
        Site->AddAccount(ops);
        Site->AddGroup(1, QStringLiteral("Office"), 0, 3);
        Site->AddGroup(2, QStringLiteral("Floor"), 1);
        Site->AddDevice(1001, QStringLiteral("sw-1"), 1);
        Site->AddDevice(1002, QStringLiteral("sw-2"), 2);
        Site->AddDevice(1003, QStringLiteral("sw-3"), 1, false);
        Site->AddDevice(1004, QStringLiteral("sw-4"), 0);
        Site->AddDevice(1005, QStringLiteral("sw-5"), 1, true, -1, -1, 1, QStringLiteral("IKQ206"), 1);
        std::vector<Detection> rows;
        std::int64_t seq = 1;
        // One row per device, the switched off 1003, the deleted 1005 and 9999, which has no
        // device row, included. They are there to be left out, so a missing filter shows as a
        // count above 3.
        for (const std::int64_t device : {1001, 1002, 1003, 1004, 1005, 9999}) {
            Detection d;
            d.DeviceID = device;
            d.SeqNo = seq++;
            d.ParentGrp = device == 1002 ? 2 : 1;
            rows.push_back(d);
        }
        Site->AddDetections(Day, rows);
        Options.StartSeconds = test::LocalSeconds(Day.addDays(-6));
        Options.EndSeconds = test::LocalSeconds(Day, QTime(23, 59, 59));
        Options.ScheduleID = 7;
    }

    // A module prepared for a schedule of target Node.
    std::unique_ptr<TDM_Reporter> Prepare(std::int32_t Node) {
        OptionBlock b;
        b.NodeID = Node;
        // A fresh ID per call lets one test prepare several modules, as the group test does,
        // without two schedules sharing a row.
        Options.ScheduleID = NextSchedule++;
        Site->AddSchedule(Options.ScheduleID, QStringLiteral("Sched %1").arg(Node), b, -1, 3);
        auto dm = std::make_unique<TDM_Reporter>(Options, Site->Db(), nullptr);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns one.
        EXPECT_EQ(dm->DataModuleCreate(), TDM_Reporter::TStatus::Ok) << qPrintable(dm->LastError());
        return dm;
    }

    // Sorted, so that the tests do not depend on the order in which an engine returns the rows.
    // Duplicates are kept, so a detection loaded twice still shows.
    std::vector<qint64> HistoryDevices(TDM_Reporter& DM) {
        std::vector<qint64> ids;
        const TDetailRows& rows = *DM.Detections();
        for (std::uint32_t i = 0; i < rows.Size(); ++i) {
            ids.push_back(rows.Keys(i).DeviceID);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The modules are locals of the test bodies and work on the connection of this site; as a
    // member of the fixture it outlives them.
    std::unique_ptr<ReportSite> Site;
    TAppOptions Options;
    std::int32_t NextSchedule = 100;
};

TEST_P(DataModuleTest, RootTakesEveryDeviceLessInactiveAndUnknown) {
    auto dm = Prepare(0);
    ASSERT_TRUE(dm->HasTarget());
    // The later day is the first argument, the earlier day the second. Of the six rows 1003, 1005
    // and 9999 drop out, which leaves 3.
    EXPECT_EQ(dm->BuildMdsHistory(Day, Day.addDays(-6)), 3);
    EXPECT_EQ(HistoryDevices(*dm), (std::vector<qint64>{1001, 1002, 1004}));
}

// The ID list and the loaded rows differ on purpose: the list names the switched off 1003 as part
// of the group, and loading then drops its row, so three IDs give 2 rows. Device 1002 counts
// through the nested group 2.
TEST_P(DataModuleTest, GroupFilterMatchesItsDevicesLessInactive) {
    auto dm = Prepare(1);
    EXPECT_EQ(dm->Devices()->GetTargetIDList(), QStringLiteral("1002,1001,1003")); // group 2 loads first
    EXPECT_EQ(dm->BuildMdsHistory(Day, Day), 2);
    EXPECT_EQ(HistoryDevices(*dm), (std::vector<qint64>{1001, 1002}));
    // A device target.
    auto one = Prepare(1004);
    EXPECT_EQ(one->BuildMdsHistory(Day, Day), 1);
}

// A span may reach over days without a table: the seven days around Day hold one table and give
// its 3 rows, and a span without a table gives 0. Neither is an error.
TEST_P(DataModuleTest, MissingDayTablesAddNothingAndReversedRangeLoadsNothing) {
    auto dm = Prepare(0);
    // Days around the only table: their tables do not exist.
    EXPECT_EQ(dm->BuildMdsHistory(Day.addDays(3), Day.addDays(-3)), 3);
    EXPECT_EQ(dm->BuildMdsHistory(Day.addDays(2), Day.addDays(1)), 0);
    EXPECT_EQ(dm->BuildMdsHistory(Day, Day.addDays(1)), 0); // start after end
}

TEST_P(DataModuleTest, RowsCarryTheConvertedTexts) {
    Detection d;
    d.DeviceID = 1004;
    d.SeqNo = 50;
    d.SigCode = 5;
    d.SigName = QStringLiteral("ARP Spoofing");
    d.Smac = 0x001122AABBCCll;
    d.Sip = 0x0100000A;
    d.Dip = 0x0302A8C0; // 192.168.2.3
    d.Sport = 0;
    d.Dport = 0x5000;
    d.Protocol = 0;
    d.PortNo = 4;
    d.PktPerSec = 12.5; // halves go to even
    d.DataType = 17;
    d.FlowAction = 2;
    d.ActionValue = 5 | (1 << 21);
    d.SvTime1 = test::PackedTime(Day, QTime(9, 30, 1));
    d.SvTime2 = test::PackedTime(Day, QTime(9, 31, 2));
    // The day before has no table of its own from SetUp, so the one row loaded from it is the row
    // made here, and Row(0) is sure to be that one.
    const QDate other = Day.addDays(-1);
    Site->AddDetections(other, {d});
    auto dm = Prepare(1004);
    ASSERT_EQ(dm->BuildMdsHistory(other, other), 1);
    const TDetailRows& rows = *dm->Detections();
    const TDetailRow& r = rows.Row(0);
    const TDetectionKeys& k = rows.Keys(0);
    EXPECT_EQ(r.DeviceName, QStringLiteral("sw-4"));
    EXPECT_EQ(r.SrcAddr, QStringLiteral("00-11-22-AA-BB-CC"));
    EXPECT_EQ(r.DestIP, QStringLiteral("=192.168.2.3"));
    EXPECT_EQ(r.SrcPort, QStringLiteral("Any"));
    EXPECT_EQ(r.DPort, 80);
    EXPECT_EQ(k.DPort, 0x5000); // as stored
    EXPECT_EQ(r.Protocol, QStringLiteral("None"));
    // The stored port 4 is shown as 5: the report counts ports from 1.
    EXPECT_EQ(r.PortNo, 5);
    EXPECT_EQ(r.PktPerSec, 12);
    EXPECT_EQ(r.DetectTime, QStringLiteral("03/05  09:30:01"));
    EXPECT_EQ(r.EndTime, QStringLiteral("03/05  09:31:02"));
    EXPECT_EQ(r.SigName, QStringLiteral("ARP Spoofing"));
    EXPECT_EQ(k.SigCode, 5);
    EXPECT_EQ(k.SIP, 0x0100000A);
    EXPECT_EQ(k.DeviceID, 1004);
    EXPECT_EQ(k.SvTime, d.SvTime1);
    EXPECT_EQ(k.Nulls, 0);
}

TEST_P(DataModuleTest, ScheduleAccountsAndFailures) {
    // No schedule of that ID, or one of another task type.
    Options.ScheduleID = 8;
    // The schedule exists under the ID asked for, but its task type is not that of a report, so
    // the outcome must be the same as for a missing one.
    Site->AddSchedule(8, QStringLiteral("backup"), OptionBlock{}, -1, -1, 3);
    {
        TDM_Reporter dm(Options, Site->Db(), nullptr);
        EXPECT_EQ(dm.DataModuleCreate(), TDM_Reporter::TStatus::NoSchedule);
        EXPECT_FALSE(dm.HasTarget());
    }
    EXPECT_TRUE(test::LogText(Site->Home()).contains(QStringLiteral("Not Find Reporting Options")));
    // A target that is not in the tree (deleted devices are not loaded).
    Options.ScheduleID = 9;
    OptionBlock gone;
    gone.NodeID = 1005;
    Site->AddSchedule(9, QStringLiteral("gone"), gone);
    {
        TDM_Reporter dm(Options, Site->Db(), nullptr);
        EXPECT_EQ(dm.DataModuleCreate(), TDM_Reporter::TStatus::UnknownTarget);
    }
    EXPECT_TRUE(test::LogText(Site->Home()).contains(QStringLiteral("Unknown Target Device")));

    auto dm = Prepare(1);
    EXPECT_EQ(dm->ScheduleName(), QStringLiteral("Sched 1"));
    // The command line's period and the row's managers replace the block's.
    EXPECT_EQ(dm->ReportOptions().PeriodFrom, Options.StartSeconds);
    EXPECT_EQ(dm->ReportOptions().PeriodTo, Options.EndSeconds);
    EXPECT_EQ(dm->ReportOptions().Manager01, -1);
    EXPECT_EQ(dm->ReportOptions().Manager02, 3);
    const TUserAccount* ops = dm->Users().FindByUserIdx(3);
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->eMail_To, QStringLiteral("a@site.example, b@site.example"));
    // A compare of pointers: the group's manager is the very account object the user list holds,
    // not a copy of it.
    EXPECT_EQ(dm->Devices()->Target()->Manager1, ops);
    // The seeded first operator has an empty mail row.
    const TUserAccount* first = dm->Users().FindByUserIdx(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->SMTPServer.isEmpty());
    EXPECT_EQ(dm->CountAllSwitches(), 4); // 1001 to 1004; the deleted one is not counted
    const auto names = dm->LoadDeviceNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->value(1002), QStringLiteral("sw-2"));
}

// The scheduled reports of the root over a week of day tables, against golden files made before the report read
// its detections straight from the day tables: the PDF as text (with the full lists beside it) by each order of
// the top-10 sections, and the CSV report. The rows mix sources by signature (addresses, MACs, spoofing), every
// protocol, ports and no port, a signature without a name, devices switched off, unknown and deleted, and ties.
TEST_P(DataModuleTest, ScheduledReportsMatchTheirGoldenFiles) {
    const std::int64_t devices[] = {1001, 1002, 1003, 1004, 1005, 9999, 1001};
    // Code 101 comes under two names and code 7 under none, so that grouping by name and grouping
    // by code would give different reports.
    const struct {
        int Code;
        const char* Name;
    } signatures[] = {{101, "TCP SYN Flood"}, {5, "ARP Spoofing"}, {102, "UDP Flood"}, {7, nullptr},
                      {130, "Port Scan"},     {9, "IP Spoofing"},  {101, "SYN"}};
    const int protocols[] = {6, 17, 0, 1, 6, 17};
    const int ports[] = {0x5000, 0, 0x3500, 0xBB01, 0x1600};
    std::vector<Detection> rows[2];
    // Every value follows from the index alone, so the rows are the same on each run, as a golden
    // file needs. The cycles have different lengths (7, 6, 5, 9, 11, 13), which mixes the cases:
    // rows 0 and 36 have neither an address nor a MAC.
    for (int i = 0; i < 60; ++i) {
        Detection d;
        d.DeviceID = devices[i % 7];
        d.ParentGrp = d.DeviceID == 1002 ? 2 : 1;
        d.SeqNo = 1000 + i;
        // Halving the index gives two neighbouring rows the same signature. Even rows go to Day
        // and odd ones to the day before, so both days see the same signatures.
        const auto& sig = signatures[(i / 2) % 7];
        d.SigCode = sig.Code;
        d.SigName = sig.Name != nullptr ? QString::fromLatin1(sig.Name) : QString();
        d.Protocol = protocols[i % 6];
        d.Smac = i % 4 == 0 ? 0 : 0x001122330000ll + i % 5;
        d.Sip = i % 9 == 0 ? 0 : 0x0100000A + (static_cast<std::int64_t>(i % 4) << 24);
        d.Dip = i % 11 == 0 ? 0 : 0x0200A8C0 + (static_cast<std::int64_t>(i % 3) << 24);
        d.Sport = ports[i % 5];
        d.Dport = ports[(i / 3) % 5];
        d.PortNo = i % 8;
        d.Spoofing = i % 13 == 0 ? 1 : 0;
        // Every tenth row gets the same 1000, which makes ties by drop count; the others are
        // spread, as 2919 for row 1 and 838 for row 2.
        d.DropSum = i % 10 == 0 ? 1000 : (i * 7919) % 5000;
        d.PktPerSec = 0.5 * (i % 9);
        d.Duration = 30 * (i % 6);
        const QDate day = i % 2 == 0 ? Day : Day.addDays(-1);
        d.SvTime1 = test::PackedTime(day, QTime(8 + i % 10, i % 60, i % 7));
        d.SvTime2 = d.SvTime1 + d.Duration;
        rows[i % 2].push_back(d);
    }
    Site->AddDetections(Day, rows[0]);
    Site->AddDetections(Day.addDays(-1), rows[1]);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Options.ReportFolder = folder.path();
    // A limit this low makes the lists longer than the paper takes, so that the file of full lists
    // read below gets written.
    Options.MaxDetailRows = 6;

    QByteArray all;
    // One run of a schedule of the root; its files appended to All under a head line, then removed.
    const auto run = [&](const QString& Name, const OptionBlock& Block) {
        Options.ScheduleID = NextSchedule++;
        Site->AddSchedule(Options.ScheduleID, Name, Block, 77); // no such account: nothing is mailed
        TDM_Reporter dm(Options, Site->Db(), nullptr);
        ASSERT_EQ(dm.DataModuleCreate(), TDM_Reporter::TStatus::Ok) << qPrintable(dm.LastError());
        // The clock is fixed, as the time of printing is part of the report and would otherwise
        // change the golden text.
        TKROReporter report(dm, [] { return QDateTime(QDate(2024, 3, 6), QTime(8, 5)); });
        ASSERT_EQ(report.Execute(), ExitNotMailed) << qPrintable(test::LogText(Site->Home()));
        // A fatal assertion above leaves only this lambda, not the test. The text of the failed
        // run is then missing from All, and the golden compare fails as well.
        all += "== " + Name.toUtf8() + " ==\n";
        if (Block.ToCSV) {
            QFile csv(report.OutputPath());
            ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
            all += csv.readAll();
        } else {
            all += test::PdfText(report.OutputPath(), true).toUtf8();
            QFile lists(report.ListsPath());
            ASSERT_TRUE(lists.open(QIODevice::ReadOnly)) << "the lists are longer than the paper takes";
            all += "== lists ==\n" + lists.readAll();
        }
        QFile::remove(report.OutputPath());
        QFile::remove(report.ListsPath());
    };
    // The four orders of the top-10 sections: 0 by drop count, 1 by packets per second, 2 by
    // duration, 3 by detect count.
    for (std::uint8_t order = 0; order < 4; ++order) {
        OptionBlock b;
        b.NodeID = 0;
        b.Term = 1;
        b.SortOrder = order;
        run(QStringLiteral("Root by order %1").arg(order), b);
    }
    OptionBlock csv;
    csv.NodeID = 0;
    csv.Term = 1;
    csv.ToCSV = true;
    run(QStringLiteral("Root as CSV"), csv);
    test::ExpectGolden(all, QStringLiteral("scheduled_reports.txt"));
}

// One run of the suite per engine in the list, with the engine's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, DataModuleTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro::reporter
