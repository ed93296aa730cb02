// The detection and traffic queries on each engine, over tables that the server's own schema code makes.

#include "console/data/UD_DMQueries.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMTables.h"
#include "testing/console/DMPersistFixture.h"

#include "server/DM_Traffic.h"

#include "common/CU_DateUtils.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"
#include "testing/SchemaOptions.h"
#include "testing/TrafficHourBuilder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <tuple>

namespace kro::console {
namespace {

using test::PersistTest;

const QDate kDay(2026, 3, 15);
// The clock given to the queries. Stored rows start at 11:59:00 by default, so against this noon a
// current detection has run 60 seconds while its row says 30. The two numbers show whether a
// column came from the clock or from the row.
const QDateTime kNow(kDay, QTime(12, 0, 0));

// Goes through the date value to the packed integer that the SvTime columns hold. Without a day it
// packs a time on kDay.
qint64 PackedAt(const QTime& Time, const QDate& Day = kDay) {
    return DateTimeToPackedTime(ToDateValue(QDateTime(Day, Time)));
}

// A detection row as the server stores it (the columns of MDS_Tmp and of the day tables).
struct Stored {
    // The defaults describe one row of switch 1001 in group 10, so a test names just the fields it
    // changes. Rows that share a table get different SeqNo values, because Store derives
    // DetectTime from SeqNo too.
    qint64 DeviceID = 1001;
    qint64 SeqNo = 1;
    int ParentGrp = 10;
    qint64 SvTime1 = PackedAt(QTime(11, 59, 0));
    qint64 SvTime2 = PackedAt(QTime(11, 59, 30));
    qint64 Duration = 30;
    int GrpCode = 0;
    int SigCode = 11;
    int Protocol = 6;
    // The first octet sits in the lowest byte: C0, A8, 00, 01 read from the low end are 192, 168,
    // 0 and 1.
    qint64 SIP = 0x0100A8C0; // 192.168.0.1
    qint64 DIP = 0x0200000A; // 10.0.0.2
    // Over the 60 seconds up to kNow this makes 10 packets per second, clearly apart from the
    // stored rate of 20.7 below.
    qint64 DropSum = 600;
    double PktPerSec = 20.7;
    int FlowAction = 0;
    int DataType = 17;
    qint64 ActionValue = 0;
};

// Works with two databases: Store fills the server's tables through Db(), the queries under test
// copy matching rows into tables of the in-memory database, and Column reads those back. The
// selection in Devices decides which rows match.
class DMQueriesTest : public PersistTest {
protected:
    void SetUp() override {
        PersistTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone. Without
        // this check the code below would go on to use sessions that may not have been set up.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Tables = std::make_unique<TDMTables>(*Sessions);
        QString error;
        // The screen (false) and the report (true) have a history table each. Both have to exist
        // before a build writes to them.
        for (bool report : {false, true}) {
            ASSERT_TRUE(Tables->CreateMDSHistoryTable(TDMQueries::HistoryTable(report), &error)) << qPrintable(error);
        }
        ASSERT_TRUE(Tables->CreateMDSHistoryTable(TDMQueries::DetectTable(), &error)) << qPrintable(error);

        // Root, group 10 with an active and an inactive switch, a switch at the root; 1004 was deleted from the
        // tree but keeps its row; 1005 is known nowhere.
        Devices.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root")));
        Devices.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 10, QStringLiteral("Floor 1")));
        AddSwitch(1001, 10, true);
        AddSwitch(1002, 10, false);
        AddSwitch(1003, 0, true);
        InsertDevice(1004, QStringLiteral("Gone"), 1);
        // Tests start with the root selected, which covers the whole tree; Select narrows it
        // later.
        Devices.SetSelected(Devices.GetObject(0));

        // Dm has to exist before the first query runs, since the name callback below looks it up
        // through this fixture at the time of the call. The callback marks a device that has a row
        // but no place in the tree with two asterisks, as in "**Gone".
        Dm = std::make_unique<TDMDevices>(*Sessions, Devices, Link.get());
        Queries = std::make_unique<TDMQueries>(
            *Sessions, *Tables, &Devices, [this](qint64 ID) { return Dm->GetDeviceNameMarked(static_cast<int>(ID)); },
            [] { return kNow; });
    }

    // The given parent fills all three leading arguments of the device, and its name is "sw" plus
    // the identifier. The assertion leaves this helper alone, so a failed add is recorded but the
    // calling test carries on.
    void AddSwitch(int ID, int Parent, bool Active) {
        auto d = std::make_unique<TKRODevice>(Parent, Parent, Parent, ID, QStringLiteral("sw%1").arg(ID));
        d->SetDeviceType(kDeviceTypeOwnSwitch);
        d->SetModelCode(0);
        d->SetActive(Active);
        ASSERT_GT(Devices.AddObject(std::move(d)), 0);
    }

    // The day's detection tables, made by the server's schema code.
    void MakeDetectTables(const QDate& Day) {
        TDM_Create create(Db(), kro::test::QuickSchemaOptions());
        create.CreateDetectTables(0, Day, 0);
        ASSERT_TRUE(Sessions->TableExists(TableNames::Dated(QStringLiteral("MDS_"), Day)));
    }

    // Builds the table from the layout that the schema code holds for this dated name, in the SQL
    // of the engine under test. The layout is dereferenced unchecked, so the name must be one that
    // the schema knows.
    void MakeTrafficTable(const QDate& Day) {
        const QString table = TableNames::Dated(QStringLiteral("Trf_"), Day);
        for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(table), table, Db().Engine())) {
            Exec(sql);
        }
    }

    // Writes one row with fixed values for the columns no test varies: no source MAC, no spoofing,
    // ports 0 and port_no 2. Those fixed values explain expected texts such as "000000-000000" for
    // the source and "3" for the port.
    void Store(const QString& Table, const Stored& S) {
        TKroQuery q(Db());
        // The table name replaces [TableName] in the text, as SQL cannot bind a name as a
        // parameter. The values are bound.
        ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, DetectDate, "
                                             "SvTime1, SvTime2, Duration, ParentGrp, grp_code, grp_name, ssid, "
                                             "sig_code, sig_name, smac, protocol, sip, dip, sport, dport, port_no, "
                                             "spoofing, drop_sum, PktPerSec, FlowAction, DataType, ActionValue) "
                                             "VALUES (:pID, :pDT, :pSeq, :pDay, :pSv1, :pSv2, :pDur, :pParent, "
                                             ":pGrpCode, 'rules', 'net-a', :pSig, 'Flood', 0, :pProto, :pSip, :pDip, "
                                             "0, 0, 2, 0, :pDrop, :pPps, :pFlow, :pType, :pValue)"),
                              Table))
            << qPrintable(q.LastError());
        // Each placeholder in the statement needs its pair here, so a new field in Stored means a
        // column, a placeholder and an entry in this list. DetectTime grows with SeqNo, which
        // makes detection order the same as SeqNo order in the expected lists.
        const std::pair<const char*, QVariant> values[] = {
            {"pID", S.DeviceID},     {"pDT", 1773000000 + S.SeqNo},
            {"pSeq", S.SeqNo},       {"pDay", static_cast<int>(DateToDayNumber(kDay))},
            {"pSv1", S.SvTime1},     {"pSv2", S.SvTime2},
            {"pDur", S.Duration},    {"pParent", S.ParentGrp},
            {"pGrpCode", S.GrpCode}, {"pSig", S.SigCode},
            {"pProto", S.Protocol},  {"pSip", S.SIP},
            {"pDip", S.DIP},         {"pDrop", S.DropSum},
            {"pPps", S.PktPerSec},   {"pFlow", S.FlowAction},
            {"pType", S.DataType},   {"pValue", S.ActionValue},
        };
        for (const auto& [name, value] : values) {
            ASSERT_TRUE(q.Bind(QString::fromLatin1(name), value)) << name;
        }
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }

    // A column of the in-memory table's rows, in detection order.
    QStringList Column(const QString& Table, const QString& Name) {
        TKroQuery q(Sessions->Memory());
        // EXPECT is used here because a function that returns a value cannot contain a fatal
        // assertion.
        EXPECT_TRUE(q.Exec(TDMQueries::ViewSql(Table))) << qPrintable(q.LastError());
        QStringList values;
        while (q.Next()) {
            values << q.Value(Name).toString();
        }
        return values;
    }

    void Select(int ID) { Devices.SetSelected(Devices.GetObject(ID)); }

    std::unique_ptr<TDMTables> Tables;
    std::unique_ptr<TDMDevices> Dm;
    std::unique_ptr<TDMQueries> Queries;
};

TEST_P(DMQueriesTest, CurrentDetectionsOfTheSelectionWithTheirTexts) {
    // The second byte of the group code carries the number shown after the address: 24 << 8 ends
    // as "/24", 5 << 8 as "/5", and a code of 0 adds nothing.
    Store(QStringLiteral("MDS_Tmp"), {.DeviceID = 1001, .SeqNo = 1, .GrpCode = 24 << 8});
    Store(QStringLiteral("MDS_Tmp"), {.DeviceID = 1002, .SeqNo = 2}); // inactive
    Store(QStringLiteral("MDS_Tmp"), {.DeviceID = 1003, .SeqNo = 3, .ParentGrp = 0, .GrpCode = 5 << 8});
    Store(QStringLiteral("MDS_Tmp"), {.DeviceID = 1004,
                                      .SeqNo = 4,
                                      .ParentGrp = 0,
                                      .SvTime1 = PackedAt(QTime(12, 0, 0)),
                                      .DropSum = 7});                                 // no longer listed
    Store(QStringLiteral("MDS_Tmp"), {.DeviceID = 1005, .SeqNo = 5, .ParentGrp = 0}); // known nowhere
    const QString table = TDMQueries::DetectTable();
    // Created after the tree is filled, so the signals of adding devices are not counted.
    QSignalSpy repainted(&Devices, &TDeviceList::NodeChanged);

    // The root: every device but the inactive one and the one without a name.
    ASSERT_TRUE(Queries->LoadMDSDetect());
    // Row 2 drops out because its switch is inactive, row 5 because no name is found for 1005. Row
    // 4 stays, since the device row still supplies a name.
    EXPECT_EQ(Column(table, QStringLiteral("SeqNo")), (QStringList{"1", "3", "4"}));
    EXPECT_EQ(Column(table, QStringLiteral("DeviceName")), (QStringList{"sw1001", "sw1003", "**Gone"}));
    EXPECT_EQ(Column(table, QStringLiteral("DetectTime")),
              (QStringList{"2026/03/15 11:59:00", "2026/03/15 11:59:00", "2026/03/15 12:00:00"}));
    // The end of a current detection is the clock, not the stored SvTime2 of 11:59:30.
    EXPECT_EQ(Column(table, QStringLiteral("EndTime")),
              (QStringList{"2026/03/15 12:00:00", "2026/03/15 12:00:00", "2026/03/15 12:00:00"}));
    // Noon minus 11:59:00 is 60 seconds; the stored 30 is not used. Row 4 starts exactly at noon
    // and gets 0, so its rate is 7 / 1 = 7, while the others have 600 / 60 = 10.
    EXPECT_EQ(Column(table, QStringLiteral("Duration")), (QStringList{"60", "60", "0"}));
    // A detection of no duration yet counts as one second.
    EXPECT_EQ(Column(table, QStringLiteral("PktPerSec")), (QStringList{"10", "10", "7"}));
    // Row 3 also stores protocol 6, yet its group code of 5 << 8 turns the text into "Any". The 24
    // << 8 of row 1 leaves it "TCP".
    EXPECT_EQ(Column(table, QStringLiteral("Protocol")), (QStringList{"TCP", "Any", "TCP"}));
    EXPECT_EQ(Column(table, QStringLiteral("DestIP")), (QStringList{"10.0.0.2/24", "10.0.0.2/5", "10.0.0.2"}));
    EXPECT_EQ(Column(table, QStringLiteral("SrcAddr")), (QStringList{"192.168.0.1", "192.168.0.1", "192.168.0.1"}));
    // The stored port number 2 is shown one higher.
    EXPECT_EQ(Column(table, QStringLiteral("PortNo")), (QStringList{"3", "3", "3"}));
    EXPECT_EQ(Column(table, QStringLiteral("ssid")), (QStringList{"net-a", "net-a", "net-a"}));
    // The two are 1001 and 1003. Device 1004 is shown in the table but has no node in the tree to
    // repaint.
    EXPECT_EQ(repainted.size(), 2) << "the listed devices under attack are repainted";

    // Group 10: its rows (by parent group or identifier), without the inactive switch.
    Select(10);
    ASSERT_TRUE(Queries->LoadMDSDetect());
    EXPECT_EQ(Column(table, QStringLiteral("SeqNo")), QStringList{"1"});

    // A switch without detections: the table is empty again.
    Select(1003);
    Exec(QStringLiteral("DELETE FROM MDS_Tmp WHERE DEVICE_ID = 1003"));
    // The result is false when no row was loaded, and the next check shows that the rows of the
    // earlier selection are cleared even then.
    EXPECT_FALSE(Queries->LoadMDSDetect());
    EXPECT_TRUE(Column(table, QStringLiteral("SeqNo")).isEmpty());
}

TEST_P(DMQueriesTest, HistoryOfTheDaysWithTablesOnlyAndTheCacheOfTheLastBuild) {
    MakeDetectTables(kDay);
    const QString day = TableNames::Dated(QStringLiteral("MDS_"), kDay);
    ASSERT_FALSE(Sessions->TableExists(TableNames::Dated(QStringLiteral("MDS_"), kDay.addDays(1))));
    // Signature 5 changes three texts at once: the source becomes the MAC, the target gets a
    // leading "=", and the protocol reads "ARP" although 6 is stored. Data type 18 with action 3
    // and value 5 gives "cos = 5".
    Store(day, {.DeviceID = 1001,
                .SeqNo = 1,
                .GrpCode = 24 << 8,
                .SigCode = 5,
                .FlowAction = 3,
                .DataType = 18,
                .ActionValue = 5});
    Store(day, {.DeviceID = 1002, .SeqNo = 2});
    Store(day, {.DeviceID = 1003, .SeqNo = 3, .ParentGrp = 0});
    const QString history = TDMQueries::HistoryTable(false);
    const QString report = TDMQueries::HistoryTable(true);

    // An empty list means no filter, so the inactive switch's row counts as well. The list below
    // matches rows 1 and 2 and leaves out row 3, whose parent group is 0.
    EXPECT_EQ(Queries->GetQryCount(day, {}), 3);
    EXPECT_EQ(Queries->GetQryCount(day, {10, 1001, 1002}), 2);
    // A day without its table counts as 0 rather than as an error, and so does a text that is not
    // a plain table name.
    EXPECT_EQ(Queries->GetQryCount(TableNames::Dated(QStringLiteral("MDS_"), kDay.addDays(1)), {}), 0);
    EXPECT_EQ(Queries->GetQryCount(QStringLiteral("MDS_Tmp; DROP TABLE Device"), {}), 0);

    // Two days, the second without a table: it adds nothing.
    EXPECT_EQ(Queries->BuildMDSHistory(false, nullptr, kDay, kDay.addDays(1), true), 2);
    // Row 2 was counted above but is not built, because the inactive switch is dropped while the
    // rows are copied.
    EXPECT_EQ(Column(history, QStringLiteral("SeqNo")), (QStringList{"1", "3"}));
    // History takes the end and the duration from the row, 11:59:30 and 30 seconds, where the
    // current list would use the clock.
    EXPECT_EQ(Column(history, QStringLiteral("EndTime")), (QStringList{"2026/03/15 11:59:30", "2026/03/15 11:59:30"}));
    EXPECT_EQ(Column(history, QStringLiteral("Duration")), (QStringList{"30", "30"}));
    EXPECT_EQ(Column(history, QStringLiteral("PktPerSec")), (QStringList{"20", "20"}));
    // Unlike the current list, history shows no "/24" for row 1 although its group code holds one.
    EXPECT_EQ(Column(history, QStringLiteral("DestIP")), (QStringList{"=10.0.0.2", "10.0.0.2"}));
    EXPECT_EQ(Column(history, QStringLiteral("SrcAddr")), (QStringList{"000000-000000", "192.168.0.1"}));
    EXPECT_EQ(Column(history, QStringLiteral("FlowAction")), (QStringList{"cos = 5", "Drop"}));
    EXPECT_EQ(Column(history, QStringLiteral("Protocol")), (QStringList{"ARP", "TCP"}));

    // Same selection and days without force: the table as it was, although the server has a new row.
    Store(day, {.DeviceID = 1003, .SeqNo = 9, .ParentGrp = 0});
    // The count returned is that of the kept build, 2. Forcing the build below reads the server
    // again and finds rows 1, 3 and 9.
    EXPECT_EQ(Queries->BuildMDSHistory(false, nullptr, kDay, kDay.addDays(1), false), 2);
    EXPECT_EQ(Queries->BuildMDSHistory(false, nullptr, kDay, kDay.addDays(1), true), 3);
    // The report's table has a build of its own; the screen's stays.
    Select(10);
    // Records what a build reports to its window. Maximum starts at -1 so that a call with 0 would
    // still be noticed.
    struct Progress : TQueryProgress {
        void SetMaximum(int Value) override { Maximum = Value; }
        void Show() override { Shown = true; }
        void Step() override { ++Steps; }
        bool Cancelled() const override { return Cancel; }
        int Maximum = -1;
        bool Shown = false;
        int Steps = 0;
        bool Cancel = false;
    } progress;
    // With the limit at 1, the two rows of group 10 are enough to bring up the window.
    Side.Options().ShowPrograssLimitCount = 1;
    // Nothing is forced here, yet the build runs, since the report has no earlier one to reuse.
    // Steps counts rows read, so it reaches 2 although just one row is stored.
    EXPECT_EQ(Queries->BuildMDSHistory(true, &progress, kDay, kDay, false), 1);
    EXPECT_EQ(progress.Maximum, 2) << "the day's rows of the selection, the inactive switch's included";
    EXPECT_TRUE(progress.Shown);
    EXPECT_EQ(progress.Steps, 2);
    EXPECT_EQ(Column(report, QStringLiteral("DeviceName")), QStringList{"sw1001"});
    EXPECT_EQ(Column(history, QStringLiteral("SeqNo")).size(), 3);

    // A build cancelled through its own window is not kept as the last one; a Cancel of another window (the
    // console's flag) stops nothing here.
    progress.Cancel = true;
    EXPECT_EQ(Queries->BuildMDSHistory(false, &progress, kDay, kDay, true), 0);
    progress.Cancel = false;
    Side.Options().SetCancelled(true);
    // Had the cancelled build been kept, this unforced call for the same day and selection would
    // return its 0. It returns 1 because it builds again, and it does so with the console's flag
    // set.
    EXPECT_EQ(Queries->BuildMDSHistory(false, nullptr, kDay, kDay, false), 1);
    EXPECT_EQ(Queries->BuildMDSHistory(false, nullptr, kDay, kDay.addDays(1), true), 1);
    Side.Options().SetCancelled(false);
}

// Device names as long as the device table holds are shown, also marked as no longer listed; a row the screen's
// table refuses is left out alone, counted for the page, and the other rows are shown.
TEST_P(DMQueriesTest, HistoryKeepsLongDeviceNamesAndEveryRowItCanStore) {
    MakeDetectTables(kDay);
    const QString day = TableNames::Dated(QStringLiteral("MDS_"), kDay);
    const QString name34 = QStringLiteral("core-switch-of-the-third-floor-b34");
    ASSERT_EQ(name34.size(), 34);
    const QString name50(50, QLatin1Char('g'));
    AddSwitch(1006, 0, true);
    // AddSwitch gave the name "sw1006", so the long one has to be set afterwards.
    Devices.GetObjectByID(1006)->SetName(name34);
    // Adds the device row without a tree entry, so the name is shown with the two-character mark,
    // 52 characters in all. That must fit, while the 60 characters of 1008 must not.
    InsertDevice(1007, name50, 1);
    // A name the console's list holds longer than any device row: its rows cannot be stored.
    AddSwitch(1008, 0, true);
    Devices.GetObjectByID(1008)->SetName(QString(60, QLatin1Char('x')));
    Store(day, {.DeviceID = 1006, .SeqNo = 1, .ParentGrp = 0});
    Store(day, {.DeviceID = 1007, .SeqNo = 2, .ParentGrp = 0});
    Store(day, {.DeviceID = 1008, .SeqNo = 3, .ParentGrp = 0});
    Store(day, {.DeviceID = 1001, .SeqNo = 4});

    EXPECT_EQ(Queries->BuildMDSHistory(false, nullptr, kDay, kDay, true), 3);
    const QString history = TDMQueries::HistoryTable(false);
    EXPECT_EQ(Column(history, QStringLiteral("DeviceName")),
              (QStringList{name34, QStringLiteral("**") + name50, QStringLiteral("sw1001")}));
    // Taking the count also resets it, so a second call gives 0 and one refusal is not reported
    // twice.
    EXPECT_EQ(Queries->TakeRefusedRows(), 1);
    EXPECT_EQ(Queries->TakeRefusedRows(), 0);
}

TEST_P(DMQueriesTest, TrafficTableFromTheServersHourRows) {
    MakeTrafficTable(kDay);
    // The last two numbers of Set are the upward and downward traffic. Minute 59 lands in the
    // five-minute slot that starts at 00:55.
    kro::test::TrafficHour hour;
    hour.Set(0, 2, 100, 40);   // 00:00
    hour.Set(59, 2, 7, 8);     // 00:55
    hour.Set(30, 3, 999, 999); // a port not asked for
    const QByteArray image = hour.Wide();
    const auto stored = CompressTrafficData(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                            static_cast<std::size_t>(image.size()), {});
    ASSERT_TRUE(stored.has_value());
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), kDay);
    // Hour 23 of switch 1001 holds bytes that cannot be unpacked, and the build has to go on
    // without them. Switch 1003 holds the same hour as 1001; if its row were mixed in, 100 would
    // become 200.
    for (const auto& [id, hh, blob] :
         {std::tuple{1001, 0, *stored}, std::tuple{1001, 23, QByteArray("bad")}, std::tuple{1003, 0, *stored}}) {
        TKroQuery q(Db());
        ASSERT_TRUE(
            q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES (:pID, :pHH, :pT)"), table));
        q.Bind(QStringLiteral("pID"), id);
        q.Bind(QStringLiteral("pHH"), hh);
        q.Bind(QStringLiteral("pT"), blob);
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }

    // The port argument below counts from 0, so 1 reads what Set stored under 2, while the port
    // list of the later build uses 2 and 3 directly. The result is the highest value, 100, not the
    // sum of 107.
    const TTableDef result = TDMQueries::TrafficTableLayout(QStringLiteral("RepTemp2"));
    // The day and the next, which has no table: 2 x 288 rows.
    EXPECT_EQ(Queries->BuildPortTrafficTable(result, TResultPlace::Memory, 1001, 1, kDay, kDay.addDays(1)), 100);
    TKroQuery q(Sessions->Memory());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT sTime, Trf_Up, Trf_Dn, Trf_Zero FROM RepTemp2")));
    std::map<QString, std::pair<qint64, qint64>> rows;
    // Counted apart from the map, which would merge rows with the same time text.
    int count = 0;
    while (q.Next()) {
        ++count;
        rows[q.Value(0).toString()] = {q.Value(1).toLongLong(), q.Value(2).toLongLong()};
        EXPECT_EQ(q.Value(3).toLongLong(), 0);
    }
    // A day has 24 x 12 = 288 slots of five minutes. The day without a table contributes its full
    // set too, filled with zeros.
    EXPECT_EQ(count, 2 * 288);
    // Downward traffic is stored negative, so 40 becomes -40, on the other side of the zero
    // column.
    EXPECT_EQ(rows[QStringLiteral("03.15 - 00:00")], std::make_pair(qint64{100}, qint64{-40}));
    EXPECT_EQ(rows[QStringLiteral("03.15 - 00:55")], std::make_pair(qint64{7}, qint64{-8}));
    EXPECT_EQ(rows[QStringLiteral("03.16 - 23:55")], std::make_pair(qint64{0}, qint64{0}));

    // A second build empties the table first; hourly rows over a week.
    EXPECT_EQ(Queries->BuildTrafficTable(result, TResultPlace::Memory, 1001, kDay.addDays(-6), kDay, {2, 3}),
              999 * 1 + 100 + 7);
    // Seven days of 24 hours make 168 rows; without the emptying, the 576 of the first build would
    // still be there. The peak of 1106 is the first hour of kDay, ports 2 and 3 added together.
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT Count(*) FROM RepTemp2")) && q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 7 * 24);
}

// Runs each of the fixture's tests once per engine, with the engine's name as the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Engines, DMQueriesTest, ::testing::ValuesIn(kro::test::DatabaseEngines()),
                         [](const auto& Info) { return Info.param; });

TEST(DMQueriesTexts, FlowAction) {
    struct Case {
        int DataType, FlowAction;
        qint64 Value;
        const char* Text;
    };
    // Types 11 and 15 read "Drop" whatever the action, and so do the actions 7 and -1 of types 17
    // and 18. The last case is the largest unsigned 32-bit value, which would turn negative in a
    // signed 32-bit integer.
    const Case cases[] = {
        {18, 3, 5, "cos = 5"}, {11, 3, 5, "Drop"},    {17, 0, 0, "Drop"},  {17, 1, 0, "Detect"},
        {17, 2, 100, "100k"},  {18, 4, 50, "50 PPS"}, {17, 5, 0, "Alert"}, {18, 9, 0, "LinkDown"},
        {17, 7, 0, "Drop"},    {15, 1, 0, "Drop"},    {18, -1, 0, "Drop"}, {17, 3, 4294967295, "cos = 4294967295"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TDMQueries::FlowActionText(c.DataType, c.FlowAction, c.Value), QLatin1String(c.Text))
            << c.DataType << "/" << c.FlowAction;
    }
}

TEST(DMQueriesTexts, SourceAddress) {
    const qint64 ip = 0x0100A8C0; // 192.168.0.1
    const qint64 mac = 0x001A2B3C4D5E;
    struct Case {
        int Sig, Spoofing;
        qint64 SIP, SMac;
        const char* Text;
    };
    // The comparison is case-sensitive: MAC-source signatures and spoofed rows without address or
    // MAC give "any", other rows "Any". The last row has a MAC that must not appear, as neither
    // its signature nor its spoofing flag asks for one.
    const Case cases[] = {
        {5, 0, ip, mac, "001A2B-3C4D5E"}, // signature 5: always the MAC
        {5, 0, 0, 0, "000000-000000"},
        {4, 0, ip, mac, "192.168.0.1"}, // other MAC-source signatures: the address first
        {7, 0, 0, mac, "001A2B-3C4D5E"},
        {23, 0, 0, 0, "any"},
        {11, 1, 0, mac, "001A2B-3C4D5E"}, // spoofing
        {11, 1, 0, 0, "any"},
        {11, 0, ip, mac, "192.168.0.1"}, // any other row: the address or "Any"
        {11, 0, 0, mac, "Any"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectionSourceText(c.Sig, c.Spoofing, c.SIP, c.SMac), QLatin1String(c.Text))
            << c.Sig << "/" << c.Spoofing;
    }
}

TEST(DMQueriesTexts, CurrentAndHistoryRows) {
    TStoredDetection d;
    d.DeviceID = 1001;
    d.SvTime1 = PackedAt(QTime(10, 0, 0));
    d.SvTime2 = PackedAt(QTime(10, 30, 0));
    d.Duration = 1800;
    d.GrpCode = 24 << 8;
    d.SigCode = 5;
    d.Protocol = 17;
    d.DIP = 0x0200000A;
    d.SPort = 0x5000; // port 80 in network order
    d.PortNo = 0;
    d.DropSum = 3600;
    d.PktPerSec = 2.9;

    // From 10:00 to the given 11:00 is 3600 seconds, so 3600 drops make a rate of 1; the stored
    // duration and the stored 2.9 play no part.
    const TDetectionRow current = CurrentDetectionRow(d, QStringLiteral("sw"), PackedAt(QTime(11, 0, 0)));
    EXPECT_EQ(current.Duration, 3600);
    EXPECT_EQ(current.PktPerSec, 1);
    EXPECT_EQ(current.EndTime, QStringLiteral("2026/03/15 11:00:00"));
    EXPECT_EQ(current.DestIP, QStringLiteral("=10.0.0.2/24"));
    // The two bytes of 0x5000 swap to 0x0050, which is 80. The target port was never set and reads
    // "Any".
    EXPECT_EQ(current.SrcPort, QStringLiteral("80"));
    EXPECT_EQ(current.DestPort, QStringLiteral("Any"));
    EXPECT_EQ(current.PortNo, 1);
    // First seen after the console's clock: no duration, and no division by it.
    const TDetectionRow early = CurrentDetectionRow(d, QStringLiteral("sw"), PackedAt(QTime(9, 0, 0)));
    // The clock is an hour before the start, which would give -3600. The duration is held at 0 and
    // the rate divides by 1 instead, giving 3600.
    EXPECT_EQ(early.Duration, 0);
    EXPECT_EQ(early.PktPerSec, 3600);

    // No clock is passed for a past row: its end and duration are the stored ones.
    const TDetectionRow past = HistoryDetectionRow(d, QStringLiteral("sw"));
    EXPECT_EQ(past.Duration, 1800);
    EXPECT_EQ(past.PktPerSec, 2);
    EXPECT_EQ(past.EndTime, QStringLiteral("2026/03/15 10:30:00"));
    EXPECT_EQ(past.DestIP, QStringLiteral("=10.0.0.2"));
    EXPECT_EQ(past.Protocol, QStringLiteral("ARP"));
    // A packed time beyond the calendar gives no text rather than a failure.
    EXPECT_TRUE(DetectionTimeText(std::numeric_limits<qint64>::max()).isEmpty());
}

} // namespace
} // namespace kro::console
