/*
 * Checks how a report is laid out and written, from single sections up to whole PDF and CSV files.
 * The fixture fills an in-memory table of detections and a TReportInput that points to it. A test
 * then either runs single steps of TReportBuild on a band engine without a painter and reads the
 * placed bands and their variables, or hands the input to PlaceReport, WriteReportPdf or
 * BuildReportCsv. Sizes are small round numbers, so page breaks can be worked out by hand. The
 * totals step has to run before the attack summary.
 */
#include "reporter/U_ReportBuild.h"

#include "reporter/ReportTempTables.h"
#include "reporter/tests/ReportTestSupport.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace kro::reporter {
namespace {

using test::BandSummary;
using test::ExpectGolden;
using test::MdsRow;
using test::PdfText;

// A packed time in March 2026, the month of the report's period in SetUp.
qint64 Packed(int Day, int Hour, int Minute, int Second = 0) {
    return DateTimeToPackedTime(ToDateValue(QDate(2026, 3, Day), QTime(Hour, Minute, Second)));
}

// Holds the in-memory detections and the report input shared by the tests below. The input keeps
// the connection, not the rows, so a test may add, change or delete rows after SetUp and the next
// step sees them.
class ReportBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateMdsHistory(FMemory);
        FInput.Memory = FMemory.Db();
        // The attack part is on and the traffic part is left alone, so a test that wants traffic
        // charts has to switch them on and prepare their table.
        FInput.AttackPart = true;
        FInput.Options.Title = QStringLiteral("Weekly Attack Report");
        FInput.End = ToDateValue(QDate(2026, 3, 15), QTime(23, 59));
        FInput.Start = ToDateValue(QDate(2026, 3, 9), QTime(0, 0));
        FInput.PrintTime = QDateTime(QDate(2026, 3, 16), QTime(8, 5));
        FInput.TargetName = QStringLiteral("Head Office");
        FInput.AllDevCnt = 12;
    }
    void Add(MdsRow Row) {
        // Numbers run from 1 in the order of the Add calls and replace whatever the caller set, so
        // a test can address its n-th row by SeqNo = n.
        Row.SeqNo = ++FSeq;
        test::InsertMds(FMemory, Row);
    }
    // A detection of Name with Count rows.
    void AddSignature(const QString& Name, int Count, int Code = 1) {
        for (int i = 0; i < Count; ++i) {
            MdsRow r;
            r.SigName = Name;
            r.SigCode = Code;
            Add(r);
        }
    }
    // The bands printed after Filler, on a page of Height with a footer of 22.
    std::vector<TPrintedBand> Placement(double Height, double Free, const std::function<void(TReportBuild&)>& Step) {
        // The page is 700 wide and the footer takes 22 of its height. A filler band uses up the
        // rest until exactly Free is left: Height 600 and Free 216 need a filler of 600 - 22 - 216
        // = 362.
        TBandEngine engine({700, Height, 22}, nullptr, nullptr);
        engine.NewPage();
        // When Free is the whole page there is no filler at all, so the result starts with the
        // band of the step itself.
        if (Height - 22 - Free > 0) {
            TPrintedBand filler;
            filler.Name = QStringLiteral("Filler");
            filler.Height = Height - 22 - Free;
            engine.PrintBand(filler);
        }
        EXPECT_DOUBLE_EQ(engine.FreeSpace(), Free);
        TReportBuild build(FInput, FLayout, &engine, nullptr);
        Step(build);
        // A query error is kept in the build, so it is checked here for every step, with the
        // message in the test output.
        EXPECT_TRUE(build.LastError().isEmpty()) << qPrintable(build.LastError());
        engine.Finish();
        return engine.Printed();
    }
    std::vector<TPrintedBand> Named(const std::vector<TPrintedBand>& Bands, const QString& Name) {
        std::vector<TPrintedBand> out;
        for (const TPrintedBand& b : Bands) {
            if (b.Name == Name) {
                out.push_back(b);
            }
        }
        return out;
    }

    test::TempHome FHome;
    test::MemoryConnection FMemory;
    TReportInput FInput;
    TReportLayout FLayout;
    qint64 FSeq = 0;
};

TEST(PlaceTopTen, EveryBranchOfTheRule) {
    // Blank band 20, section 216: the limits are 20, 216, 236 (B + T) and 432 (2 T).
    struct Case {
        double Free;
        bool More;
        TTopTenPlacement Expected;
    };
    // The four flags stand, in order, for blanks before the section, a new page, the section
    // closing the page itself, and blanks after it. A limit belongs to the smaller case: at 20
    // there is no blank band yet, at 216 the section still goes to the next page and at 236 it
    // still closes the page itself. Only above 432 does it matter whether another section follows:
    // at 433 blanks come just when none does.
    const Case cases[] = {
        {0, false, {false, true, false, true}},    {20, true, {false, true, false, false}},
        {21, false, {true, true, false, true}},    {216, true, {true, true, false, false}},
        {217, false, {false, false, true, false}}, {236, true, {false, false, true, false}},
        {237, true, {false, false, false, true}},  {432, false, {false, false, false, true}},
        {433, true, {false, false, false, false}}, {433, false, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceTopTen(c.Free, 20, 216, c.More), c.Expected) << c.Free << (c.More ? " more" : "");
    }
}

TEST_F(ReportBuildTest, TopTenPlacementOnThePage) {
    // Three rows of one signature are enough: the section takes 216 for one row as for ten, since
    // it prints its empty rows too.
    AddSignature(QStringLiteral("SYN Flood"), 3);
    // A page of 600 with a footer of 22 holds 578; after a section on a fresh page 362 are free.
    struct Case {
        double Free;
        bool More;
        const char* Bands;
    };
    // A summary reads as page, band name, *count for repeats, and [T] or [B] for a band with a top
    // or bottom line. Blank bands are 20 high: after a section on a fresh page 362 are free, which
    // gives 18 of them, 17 and the closing one. With 300 free the section leaves 84, so 4 blanks
    // follow; with 110 free 5 blanks fill the page before the section moves on.
    const Case cases[] = {
        // No room for a blank band: the section starts the next page, with its top line.
        {10, false, "1:Filler 2:TopN[T] 2:Blank*17 2:Blank[B]"},
        {10, true, "1:Filler 2:TopN[T]"},
        // Room for blanks but not the section: blanks close the page first.
        {110, false, "1:Filler 1:Blank*4 1:Blank[B] 2:TopN[T] 2:Blank*17 2:Blank[B]"},
        {216, true, "1:Filler 1:Blank*9 1:Blank[B] 2:TopN[T]"},
        // The section fits but no blank band after it: it closes the page itself.
        {230, false, "1:Filler 1:TopN[B]"},
        {236, true, "1:Filler 1:TopN[B]"},
        // Room for a blank band but not for a second section: blanks close the page.
        {300, true, "1:Filler 1:TopN 1:Blank*3 1:Blank[B]"},
        {432, false, "1:Filler 1:TopN 1:Blank*9 1:Blank[B]"},
        // Room for another section: blanks only when none follows.
        {500, true, "1:Filler 1:TopN"},
        {500, false, "1:Filler 1:TopN 1:Blank*13 1:Blank[B]"},
    };
    for (const Case& c : cases) {
        const auto bands =
            Placement(600, c.Free, [&](TReportBuild& B) { EXPECT_TRUE(B.MakeTopTen(KindSignature, c.More, 0)); });
        EXPECT_EQ(BandSummary(bands), QString::fromLatin1(c.Bands)) << c.Free << (c.More ? " more" : "");
    }
}

TEST_F(ReportBuildTest, TopTenWithoutRowsPrintsNothing) {
    // The table is not empty, so an empty section can come only from the protocol filter. The step
    // still returns true: nothing to print is no error.
    AddSignature(QStringLiteral("Ping Flood"), 2);
    MdsRow icmp;
    icmp.Protocol = QStringLiteral("ICMP");
    Add(icmp);
    // Only TCP and UDP rows count for destination ports.
    FMemory.Exec(QStringLiteral("UPDATE MDS_History SET Protocol = 'ICMP'"));
    const auto bands = Placement(600, 500, [](TReportBuild& B) { EXPECT_TRUE(B.MakeTopTen(KindDestPort, false, 0)); });
    EXPECT_EQ(BandSummary(bands), QStringLiteral("1:Filler"));
}

TEST_F(ReportBuildTest, TopTenRowsHeadsAndEmptyRows) {
    // Device 1003 is left without a name on purpose; its line in the device section must come out
    // with an empty text, not drop out.
    FInput.DeviceNames = {{1001, QStringLiteral("본사 코어")}, {1002, QStringLiteral("Edge")}};
    const struct {
        qint64 Device;
        const char* Sig;
        qint64 Sip;
        qint64 Dip;
        const char* Proto;
        int DPort;
        qint64 Drop;
        int Pps;
        int Minute;
        qint64 Duration;
    } rows[] = {
        {1001, "SYN Flood", 0x0100000A, 0x0501A8C0, "TCP", 0x5000, 900, 40, 0, 70},
        {1001, "SYN Flood", 0x0100000A, 0x0501A8C0, "TCP", 0x5000, 100, 60, 5, 30},
        {1002, "Port Scan", 0x0200000A, 0x0601A8C0, "UDP", 0x3500, 5000, 10, 7, 5},
        {1003, "Land", 0x0300000A, 0x0701A8C0, "ICMP", 0, 20, 1000, 9, 3000},
        {1002, "Smurf", 0x0300000A, 0x0701A8C0, "TCP", 0xBB01, 1, 1, 10, 1},
    };
    // SYN Flood is the one signature with two rows, so it shows how rows are combined: drops 900 +
    // 100 = 1000, duration 70 + 30 = 100 seconds, packets per second (40 + 60) / 2 = 50, the
    // earliest start 10:00.
    for (const auto& r : rows) {
        MdsRow m;
        m.DeviceID = r.Device;
        m.SigName = QString::fromUtf8(r.Sig);
        m.SIP = r.Sip;
        m.DIP = r.Dip;
        m.Protocol = QString::fromLatin1(r.Proto);
        m.DPort = r.DPort;
        m.DropCount = r.Drop;
        m.PktPerSec = r.Pps;
        m.SvTime = Packed(15, 10, r.Minute);
        m.Duration = r.Duration;
        Add(m);
    }
    // A page of 5000 takes all the sections of this test, and each call says that more follows, so
    // neither page breaks nor blanks get in the way.
    TBandEngine engine({700, 5000, 22}, nullptr, nullptr);
    engine.NewPage();
    TReportBuild build(FInput, FLayout, &engine, nullptr);

    ASSERT_TRUE(build.MakeTopTen(KindSignature, true, 0));
    const auto& v = build.Vars();
    EXPECT_EQ(v.value("ChartTitle"), QStringLiteral("Top 10 Attack(Order by Drop Count)"));
    EXPECT_EQ(v.value("QueryType"), QStringLiteral(" MDS Filter"));
    EXPECT_EQ(v.value("tt_Drop Count"), QStringLiteral("Drop Count"));
    // By drop count: Port Scan 5000, SYN Flood 1000, Land 20, Smurf 1.
    const QStringList sigOrder{v.value("Device1"), v.value("Device2"), v.value("Device3"), v.value("Device4")};
    EXPECT_EQ(sigOrder, (QStringList{"Port Scan", "SYN Flood", "Land", "Smurf"}));
    EXPECT_EQ(v.value("No2"), QStringLiteral("2"));
    EXPECT_EQ(v.value("S_Time2"), QStringLiteral("03/15 10:00:00"));
    EXPECT_EQ(v.value("E_Time2"), QStringLiteral("03/15 10:05:30")); // the latest start plus its duration
    EXPECT_EQ(v.value("Duration2"), SecondsToDurationStr(100, QLatin1Char(' ')));
    EXPECT_EQ(v.value("DropCount2"), QStringLiteral("1,000 "));
    EXPECT_EQ(v.value("PacketSec2"), QStringLiteral("50 ")); // the average
    // Rows past the result: zero numbers and empty texts.
    for (int n = 5; n <= 10; ++n) {
        EXPECT_EQ(v.value(QStringLiteral("No%1").arg(n)), QStringLiteral("0"));
        EXPECT_EQ(v.value(QStringLiteral("Device%1").arg(n)), QString());
        EXPECT_EQ(v.value(QStringLiteral("S_Time%1").arg(n)), QString());
        EXPECT_EQ(v.value(QStringLiteral("Duration%1").arg(n)), QString());
        EXPECT_EQ(v.value(QStringLiteral("DropCount%1").arg(n)), QStringLiteral("0"));
        EXPECT_EQ(v.value(QStringLiteral("PacketSec%1").arg(n)), QStringLiteral("0"));
    }
    // The temporary table holds the four real rows only; the empty lines exist just in the
    // variables.
    EXPECT_EQ(FMemory.Column(QStringLiteral("SELECT No || '=' || QryMethod FROM RepTemp1 ORDER BY RecId")),
              (QStringList{"1=Port Scan", "2=SYN Flood", "3=Land", "4=Smurf"}));

    // The other kinds and orders.
    struct Case {
        int Kind;
        int Order;
        const char* Title;
        const char* Head;
        QStringList Names;
        const char* Count1;
    };
    const Case cases[] = {
        {KindDevice,
         3,
         "Attack Device Top 10 (Order by Detect Count)",
         "Detect Count",
         {"본사 코어", "Edge", "", "0"},
         "2 "},
        {KindSource,
         1,
         "Source IP Top 10 (Order by Packet/Sec)",
         "Drop Count",
         {"10.0.0.3", "10.0.0.1", "10.0.0.2", "0"},
         "21 "},
        {KindDestination,
         2,
         "Destination IP Top 10 (Order by Duration)",
         "Drop Count",
         {"192.168.1.7", "192.168.1.5", "192.168.1.6", "0"},
         "21 "},
        {KindDestPort,
         0,
         "Destination Port Top 10 (Order by Drop Count)",
         "Drop Count",
         {"UDP : 53", "TCP : 80", "TCP : 443", "0"},
         "5.00 K "},
    };
    for (const Case& c : cases) {
        // One build serves all the cases, so its variables pass from one call to the next. The
        // check after the loop rests on that: it expects the title of the last case, the
        // destination ports.
        ASSERT_TRUE(build.MakeTopTen(c.Kind, true, c.Order));
        const auto& w = build.Vars();
        EXPECT_EQ(w.value("ChartTitle"), QString::fromUtf8(c.Title)) << c.Kind;
        EXPECT_EQ(w.value("tt_Drop Count"), QString::fromLatin1(c.Head)) << c.Kind;
        const QStringList names{w.value("Device1"), w.value("Device2"), w.value("Device3"), w.value("No4")};
        EXPECT_EQ(names, c.Names) << c.Kind;
        EXPECT_EQ(w.value("DropCount1"), QString::fromLatin1(c.Count1)) << c.Kind;
    }
    // An order without a name leaves the last section title as it was and sorts nothing.
    ASSERT_TRUE(build.MakeTopTen(KindSignature, true, 7));
    EXPECT_EQ(build.Vars().value("ChartTitle"), QStringLiteral("Destination Port Top 10 (Order by Drop Count)"));
    EXPECT_EQ(build.Vars().value("tt_Drop Count"), QStringLiteral("Drop Count"));
}

TEST_F(ReportBuildTest, TopTenDurationBeyondItsTextRangeIsCapped) {
    MdsRow m;
    // Three billion seconds do not fit into 32 bits with a sign, whose largest value is
    // 2147483647. The text must be that of this largest value and not of a number wrapped around
    // to below zero.
    m.Duration = 3000000000LL;
    Add(m);
    TBandEngine engine({700, 2000, 22}, nullptr, nullptr);
    TReportBuild build(FInput, FLayout, &engine, nullptr);
    ASSERT_TRUE(build.MakeTopTen(KindSignature, false, 2));
    EXPECT_EQ(build.Vars().value("Duration1"),
              SecondsToDurationStr(std::numeric_limits<qint32>::max(), QLatin1Char(' ')));
}

TEST_F(ReportBuildTest, TotalsAndSignatureSummary) {
    const struct {
        qint64 Device;
        int Code;
        const char* Sig;
        qint64 Sip;
        const char* SrcPort;
    } rows[] = {
        {1001, 1, "SYN Flood", 1, "80"},
        {1001, 1, "SYN Flood", 2, "80"},
        {1002, 9, "SYN Flood", 2, "81"},
        {1003, 2, "Port Scan", 1, "Any"},
    };
    // The fields not set here keep the same default in all four rows, which is why the
    // destinations and the destination ports count 1 each.
    for (const auto& r : rows) {
        MdsRow m;
        m.DeviceID = r.Device;
        m.SigCode = r.Code;
        m.SigName = QString::fromLatin1(r.Sig);
        m.SIP = r.Sip;
        m.SrcPort = QString::fromLatin1(r.SrcPort);
        Add(m);
    }
    TBandEngine engine({700, 2010, 22}, nullptr, nullptr);
    engine.NewPage();
    TReportBuild build(FInput, FLayout, &engine, nullptr);
    // The number of all devices is the 12 of the input, not a count of rows. The others count
    // distinct values: devices 1001 to 1003 give 3, sources 1 and 2 give 2, and the source ports
    // 80, 81 and "Any" give 3, as "Any" counts like a port.
    ASSERT_TRUE(build.ShowTotalCount());
    const auto& v = build.Vars();
    const std::pair<const char*, const char*> totals[] = {{"AllDevCnt", "12"}, {"DetDevCnt", "3"}, {"Detect_Cnt", "4"},
                                                          {"MDS_Cnt", "2"},    {"SIP_Cnt", "2"},   {"DIP_Cnt", "1"},
                                                          {"SPort_Cnt", "3"},  {"DPort_Cnt", "1"}};
    for (const auto& [name, value] : totals) {
        EXPECT_EQ(v.value(QString::fromLatin1(name)), QString::fromLatin1(value)) << name;
    }
    // One name under two codes is one signature, kept under its first code.
    EXPECT_EQ(FMemory.Column(QStringLiteral("SELECT MdsName || ':' || Mds_Code || ':' || MdsCount FROM RepTemp3")),
              (QStringList{"SYN Flood:1:3", "Port Scan:2:1"}));

    // RepTemp3 is filled by now, before the summary starts. The tests here call the two steps in
    // this order throughout.
    ASSERT_TRUE(build.ShowAttackSummary());
    const auto rowsPrinted = [&] {
        std::vector<TPrintedBand> out;
        for (const auto& b : engine.Printed()) {
            if (b.Name == QLatin1String("Band_AttackSmryDetail")) {
                out.push_back(b);
            }
        }
        return out;
    }();
    ASSERT_EQ(rowsPrinted.size(), 2u);
    // SYN Flood has 3 of the 4 rows, 75 %, on devices 1001 and 1002, from two sources and from the
    // ports 80 and 81. The code 9 of its third row opens no line of its own.
    const auto& first = rowsPrinted[0].Vars;
    EXPECT_EQ(first.value("No"), QStringLiteral("1"));
    EXPECT_EQ(first.value("MDS_Name"), QStringLiteral("SYN Flood"));
    EXPECT_EQ(first.value("MDS_Count"), QStringLiteral("3"));
    EXPECT_EQ(first.value("Dev_Cnt"), QStringLiteral("2"));
    EXPECT_EQ(first.value("SIP_Cnt"), QStringLiteral("2"));
    EXPECT_EQ(first.value("SPort_Cnt"), QStringLiteral("2"));
    EXPECT_EQ(first.value("Per"), QStringLiteral("75.00"));
    EXPECT_EQ(rowsPrinted[1].Vars.value("Dev_Cnt"), QStringLiteral("1"));
    EXPECT_EQ(rowsPrinted[1].Vars.value("Per"), QStringLiteral("25.00"));
    // The page of 2010 less the footer of 22 leaves 1988. Totals 78, head 44 and two rows of 18
    // take 158 of it, and the 1830 left hold 91 blanks of 20, the last with the bottom line.
    EXPECT_EQ(BandSummary(engine.Printed()), QStringLiteral("1:TotalCount 1:AttackSmry 1:AttackSmryDetail*2 "
                                                            "1:Blank*90 1:Blank[B]"));
}

TEST_F(ReportBuildTest, PercentBarWidthAndColour) {
    struct Case {
        std::vector<int> Counts;
        std::vector<bool> Grey;
    };
    // Two things turn a bar grey: a place from the fourth row on, however large the share, and a
    // small share in an earlier row. Eleven equal signatures have 5 of 55, about 9.09 %, and are
    // grey from the first row, while the 20 % of a third row keeps its colour.
    const Case cases[] = {
        {{40, 30, 20, 10}, {false, false, false, true}}, // the fourth row is grey
        {{25, 25, 25, 25}, {false, false, false, true}}, // also at 25 %
        {{60, 8, 30, 2}, {false, false, true, true}},    // 8 % turns the third row (by count) grey
        {{91, 9}, {false, true}},
        {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, std::vector<bool>(11, true)},
    };
    // The bar's full width stands for all detections, not for the largest row: 40 of 100
    // detections make a bar of 80.
    FLayout.PercentBarWidth = 200;
    for (const Case& c : cases) {
        // The table is shared by the cases, so the rows of the case before have to go, or they
        // would enter the totals and the shares.
        FMemory.Exec(QStringLiteral("DELETE FROM MDS_History"));
        int total = 0;
        for (std::size_t i = 0; i < c.Counts.size(); ++i) {
            AddSignature(QStringLiteral("sig%1").arg(i), c.Counts[i]);
            total += c.Counts[i];
        }
        const auto bands = Placement(4000, 3978, [](TReportBuild& B) {
            EXPECT_TRUE(B.ShowTotalCount());
            EXPECT_TRUE(B.ShowAttackSummary());
        });
        const auto rows = Named(bands, QStringLiteral("Band_AttackSmryDetail"));
        ASSERT_EQ(rows.size(), c.Grey.size());
        // The summary prints by falling count, so the counts are sorted the same way before row i
        // is compared. In the third case the 8 stands second in the input and third on paper.
        std::vector<int> sorted = c.Counts;
        std::sort(sorted.rbegin(), sorted.rend());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].BarColor, c.Grey[i] ? FLayout.BarGrey : FLayout.BarColor) << c.Counts[0] << " row " << i;
            EXPECT_DOUBLE_EQ(rows[i].BarWidth, 200.0 * sorted[i] / total) << i;
        }
    }
}

TEST_F(ReportBuildTest, SummaryPadsThePageUnlessASectionFits) {
    AddSignature(QStringLiteral("SYN Flood"), 2);
    struct Case {
        int QueryMethods;
        double Free;
        const char* Bands;
    };
    // After the totals (78), the head (44) and one row (18), 140 less is free.
    const Case cases[] = {
        {0, 510, "1:Filler 1:TotalCount 1:AttackSmry 1:AttackSmryDetail 1:Blank*17 1:Blank[B]"},
        {2, 510, "1:Filler 1:TotalCount 1:AttackSmry 1:AttackSmryDetail"},
        {2, 355, "1:Filler 1:TotalCount 1:AttackSmry 1:AttackSmryDetail 1:Blank*9 1:Blank[B]"},
        {2, 356, "1:Filler 1:TotalCount 1:AttackSmry 1:AttackSmryDetail"},
    };
    for (const Case& c : cases) {
        // Method 2 asks for the signature section, so the summary leaves the page open if that
        // section has room. Of 355 free, 140 go to the summary and 215 are left, one less than the
        // section's 216, so 10 blanks close the page. With 356 free exactly 216 are left and no
        // blank is printed. Without a section to come (0) the page is closed in any case.
        FInput.Options.QueryMethods = c.QueryMethods;
        const auto bands = Placement(600, c.Free, [](TReportBuild& B) {
            EXPECT_TRUE(B.ShowTotalCount());
            EXPECT_TRUE(B.ShowAttackSummary());
        });
        EXPECT_EQ(BandSummary(bands), QString::fromLatin1(c.Bands)) << c.QueryMethods << "/" << c.Free;
    }
}

// One row for the detail lists. An empty Device stands for a detection whose device has no name.
struct DetailCase {
    const char* Device;
    const char* Sig;
    qint64 Sip;
};

// Adds to the fixture what the detail lists need: rows given by device, signature and source, and
// a short text form of the printed row bands.
class DetailListTest : public ReportBuildTest {
protected:
    void Fill(std::initializer_list<DetailCase> Rows) {
        for (const DetailCase& d : Rows) {
            MdsRow m;
            m.DeviceName = QString::fromUtf8(d.Device);
            m.SigName = QString::fromUtf8(d.Sig);
            m.SIP = d.Sip;
            // The printed address is made from the same number as the key, so that the order by
            // source and the text agree.
            m.SrcAddr = QStringLiteral("10.0.0.%1").arg(d.Sip);
            Add(m);
        }
    }
    // Each row band as "group column|frame".
    static QStringList Rows(const std::vector<TPrintedBand>& Bands) {
        // Cell 1 is the column the list is grouped by, the device name or, in the signature list,
        // the signature. Heads and titles are left out. "Core|T" is the first row of a group, "|B"
        // a last row with its repeated name left blank, and "|" a row in between.
        QStringList out;
        for (const auto& b : Bands) {
            if (b.Name == QLatin1String("Band_DeteilDevice") || b.Name == QLatin1String("Band_DeteilMDSFilter")) {
                out.append(b.Cells.value(1) + "|" + (b.Frame.Top ? "T" : "") + (b.Frame.Bottom ? "B" : ""));
            }
        }
        return out;
    }
};

TEST_F(DetailListTest, GroupsLeaveRepeatsBlankAndFrameEachGroup) {
    // The rows are out of order for each list, and Core has two rows with two signatures, so it
    // makes a group by device but not by signature.
    Fill({{"Edge", "SYN Flood", 3}, {"Core", "Port Scan", 1}, {"", "SYN Flood", 2}, {"Core", "SYN Flood", 1}});
    struct Case {
        int Kind;
        const char* Head;
        const char* Row;
        QStringList Rows;
    };
    // The nameless device sorts before the others by its empty name although it prints as "Deleted
    // Device", which would otherwise stand after Core. In the list by source the name is repeated
    // on each row, and only the first one has a top line.
    const Case cases[] = {
        {KindDevice, "Band_DeteilColHD_Device", "Band_DeteilDevice", {"Deleted Device|TB", "Core|T", "|B", "Edge|TB"}},
        {KindSignature,
         "Band_DeteilColHDMDSFilter",
         "Band_DeteilMDSFilter",
         {"Port Scan|TB", "SYN Flood|T", "|", "|B"}},
        // Without groups every row is closed.
        {KindSource,
         "Band_DeteilColHD_Device",
         "Band_DeteilDevice",
         {"Core|TB", "Core|B", "Deleted Device|B", "Edge|B"}},
    };
    for (const Case& c : cases) {
        // With 1900 of 1978 free there is a filler of 78, so it is band 0, and title, head and
        // first row are bands 1 to 3.
        const auto bands =
            Placement(2000, 1900, [&](TReportBuild& B) { EXPECT_TRUE(B.ShowDetailList(c.Kind, false)); });
        EXPECT_EQ(Rows(bands), c.Rows) << c.Kind;
        ASSERT_GE(bands.size(), 3u);
        EXPECT_EQ(bands[1].Name, QStringLiteral("Band_ListTitle"));
        EXPECT_EQ(bands[1].Vars.value("SortOrder"), c.Kind == KindDevice ? QStringLiteral("Order by Device")
                                                    : c.Kind == KindSignature
                                                        ? QStringLiteral("Order by MDS Filter")
                                                        : QStringLiteral("Order by Source Address"));
        EXPECT_EQ(bands[2].Name, QString::fromLatin1(c.Head));
        EXPECT_EQ(bands[3].Name, QString::fromLatin1(c.Row));
        EXPECT_EQ(bands[3].Cells.value(0), QStringLiteral("1"));
        // The signature list swaps the two name columns, heads and cells alike.
        EXPECT_EQ(bands[2].Cells.mid(0, 3), c.Kind == KindSignature ? (QStringList{"No", "MDS Filter", "DeviceName"})
                                                                    : (QStringList{"No", "DeviceName", "MDS Filter"}));
    }
}

TEST_F(DetailListTest, LongListsRepeatTheHeadAndCloseEachPage) {
    // All rows belong to one group, so a line within the list can come only from a page's start or
    // end and not from a change of group.
    for (int i = 0; i < 16; ++i) {
        Fill({{"Core", "SYN Flood", 1}});
    }
    // 578 - 300 = 278 free: title 30, head 20, then rows of 16 until less than 16 are left.
    const auto bands = Placement(600, 278, [](TReportBuild& B) { EXPECT_TRUE(B.ShowDetailList(KindDevice, false)); });
    // The last two rows of the first page come within the closing distance of the footer; the next page repeats
    // the list's name and the column heads.
    EXPECT_EQ(BandSummary(bands), QStringLiteral("1:Filler 1:ListTitle 1:DeteilColHD_Device 1:DeteilDevice[T] "
                                                 "1:DeteilDevice*11 1:DeteilDevice[B]*2 2:ListTitle "
                                                 "2:DeteilColHD_Device 2:DeteilDevice[T] 2:DeteilDevice[B]"));
}

TEST_F(ReportBuildTest, DetailListsEachStartAPage) {
    AddSignature(QStringLiteral("SYN Flood"), 2);
    FMemory.Exec(QStringLiteral("UPDATE MDS_History SET Protocol = 'ICMP'"));
    // The bits choose the signature, source and destination port lists. An empty list must take
    // neither a title nor a page, so three chosen lists give two titles.
    FInput.Options.DetailMethods = 2 | 4 | 16; // the port list has no TCP or UDP rows
    const auto bands = PlaceReport(FInput, FLayout, nullptr);
    ASSERT_TRUE(bands.has_value());
    std::vector<int> titles;
    int lastPage = 0;
    for (const auto& b : *bands) {
        if (b.Name == QLatin1String("Band_ListTitle")) {
            titles.push_back(b.Page);
        }
        // Bands come in the order they were printed, so the last one tells the number of pages
        // used.
        lastPage = b.Page;
    }
    // Summary on page 1; the signature list starts the detail page, the source list the next.
    EXPECT_EQ(titles, (std::vector<int>{2, 3}));
    EXPECT_EQ(lastPage, 3);
}

TEST_F(ReportBuildTest, TitleVariablesByTermAndTarget) {
    struct Case {
        int Term;
        bool Root;
        const char* Term_;
        const char* Range;
    };
    const Case cases[] = {
        {0, false, "Date : 2026.03.15", "Head Office"},
        {1, true, "Term : 2026.03.09  -  2026.03.15", " Root(ALL)"},
        {2, false, "Term : 2026.03.09  -  2026.03.15", "Head Office"},
        {3, false, "", "Head Office"},
    };
    // Without the attack part, and with no traffic asked for, the title band is the whole report,
    // hence the size of 1 below.
    FInput.AttackPart = false;
    for (const Case& c : cases) {
        // Term 0 shows the end day alone and 1 and 2 both ends of the period; 3 has no text and
        // leaves the variable empty, without failing the report. A root target replaces the
        // target's name, which is still "Head Office" in the input.
        FInput.Options.Term = c.Term;
        FInput.TargetIsRoot = c.Root;
        const auto bands = PlaceReport(FInput, FLayout, nullptr);
        ASSERT_TRUE(bands.has_value());
        ASSERT_EQ(bands->size(), 1u);
        const auto& v = bands->front().Vars;
        EXPECT_EQ(v.value("Term"), QString::fromLatin1(c.Term_));
        EXPECT_EQ(v.value("Range"), QString::fromLatin1(c.Range));
        EXPECT_EQ(v.value("Title"), QStringLiteral("Weekly Attack Report"));
        EXPECT_EQ(v.value("MDS"), QStringLiteral("MDS"));
        EXPECT_EQ(v.value("PrintTime"), QStringLiteral("2026.03.16  08:05"));
    }
}

TEST_F(ReportBuildTest, TrafficChartsForTheSumAndEachChosenPort) {
    FInput.AttackPart = false;
    FInput.TrafficPart = true;
    FInput.TrafficPeak = 100;
    // The traffic charts read their rows from RepTemp2, so the table has to exist before the
    // report is placed, even without rows in it.
    ASSERT_TRUE(PrepareReportTempTable(FMemory.Db(), TRepTemp::RepTemp2, nullptr));
    // PortSelect counts from 0 and the report from 1: the indexes 2, 6 and 9 are the ports 3, 7
    // and 10.
    FInput.Options.PortSelect[2] = true;
    FInput.Options.PortSelect[6] = true;
    FInput.Options.PortSelect[9] = true;
    std::vector<int> asked;
    // Stands in for the loading of one port's traffic. It notes which ports are asked for and in
    // what order, and reports a failure as the real contract wants it: no value, and a message in
    // Error.
    FInput.BuildPortTraffic = [&](int Port, QString* Error) -> std::optional<double> {
        asked.push_back(Port);
        if (Port == 10) {
            *Error = QStringLiteral("port 10 failed");
            return std::nullopt;
        }
        return Port * 10.0;
    };
    const auto bands = PlaceReport(FInput, FLayout, nullptr);
    ASSERT_TRUE(bands.has_value());
    EXPECT_EQ(asked, (std::vector<int>{3, 7, 10}));
    QStringList charts;
    for (const auto& b : *bands) {
        if (b.Name == QLatin1String("Band_Traffic")) {
            charts.append(b.Vars.value("Traffic_Trend"));
        }
    }
    // A failing port ends the port charts; the report goes on.
    // A failing port ends the port charts, with a log entry; the report goes on.
    EXPECT_EQ(charts, (QStringList{"Total Traffic Trend", "Port # 3", "Port # 7"}));
    // The log is flushed first, as an entry still waiting to be written would not be found in the
    // file.
    ASSERT_TRUE(FlushExceptionLog());
    QFile log(ExceptionLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("port 10 failed"));

    // Without the traffic part (a group target, or no traffic rows) there are no port charts either.
    FInput.TrafficPart = false;
    asked.clear();
    const auto none = PlaceReport(FInput, FLayout, nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(BandSummary(*none), QStringLiteral("1:Title"));
    EXPECT_TRUE(asked.empty());
}

// The CSV report of each detail kind, against its golden file. Names hold commas and quotes.
TEST_F(ReportBuildTest, CsvDetailListsMatchTheGoldenFiles) {
    const struct {
        qint64 Device;
        const char* Name;
        const char* Sig;
        int Port;
        const char* Start;
        const char* End;
        const char* Proto;
        const char* Src;
        const char* SrcPort;
        const char* Dst;
        int DPort;
        qint64 Drop;
        int Pps;
        qint64 Sip;
    } rows[] = {
        {1001, "Core, \"A\"", "SYN Flood", 3, "03/15  10:00:00", "03/15  10:01:10", "TCP", "10.0.0.1", "1024",
         "10.0.0.2", 0x5000, 1500, 50, 0x0100000A},
        {1002, "본사 코어", "Port Scan, \"X\"", 12, "03/15  11:00:00", "03/15  11:00:05", "UDP", "10.0.0.9", "Any",
         "=10.0.0.3", 0x3500, 7, 2, 0x0900000A},
        {1003, "", "Land", 1, "03/15  12:00:00", "03/15  12:30:00", "ICMP", "00-11-22-33-44-55", "Any", "Any", 0, 0, 0,
         0},
    };
    for (const auto& r : rows) {
        MdsRow m;
        m.DeviceID = r.Device;
        m.DeviceName = QString::fromUtf8(r.Name);
        m.SigName = QString::fromUtf8(r.Sig);
        m.PortNo = r.Port;
        m.DetectTime = QString::fromLatin1(r.Start);
        m.EndTime = QString::fromLatin1(r.End);
        m.Protocol = QString::fromLatin1(r.Proto);
        m.SrcAddr = QString::fromLatin1(r.Src);
        m.SrcPort = QString::fromLatin1(r.SrcPort);
        m.DestIP = QString::fromLatin1(r.Dst);
        m.DPort = r.DPort;
        m.DropCount = r.Drop;
        m.PktPerSec = r.Pps;
        m.SIP = r.Sip;
        Add(m);
    }
    FInput.Options.ToCSV = true;
    const QString folder = qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/reporter/tests/data/");
    // One bit per kind, so each list is written alone and compared byte for byte with its own
    // file, from detail_kind0.csv on.
    for (int kind = 0; kind < kReportKinds; ++kind) {
        FInput.Options.DetailMethods = 1 << kind;
        TCsvWriter csv;
        QString error;
        ASSERT_TRUE(BuildReportCsv(FInput, csv, &error)) << qPrintable(error);
        QFile golden(folder + QStringLiteral("detail_kind%1.csv").arg(kind));
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << qPrintable(golden.fileName());
        EXPECT_EQ(csv.ToBytes().toStdString(), golden.readAll().toStdString()) << "kind " << kind;
    }
    // Every list at once: one after the other in kind order; no list: an empty file.
    FInput.Options.DetailMethods = 31;
    TCsvWriter all;
    ASSERT_TRUE(BuildReportCsv(FInput, all, nullptr));
    // Each list has two lines before its rows. Four lists hold all 3 rows; the list by destination
    // port, the last, leaves out the ICMP row and holds 2, which makes 24 lines.
    EXPECT_EQ(all.RowCount(), 2 + 3 + 2 + 3 + 2 + 3 + 2 + 3 + 2 + 2);
    FInput.Options.DetailMethods = 0;
    TCsvWriter none;
    ASSERT_TRUE(BuildReportCsv(FInput, none, nullptr));
    EXPECT_TRUE(none.ToBytes().isEmpty());
}

TEST_F(ReportBuildTest, QueryErrorsFailWithoutAFile) {
    // With the table gone the first query fails, after the input itself has been accepted.
    FMemory.Exec(QStringLiteral("DROP TABLE MDS_History"));
    FInput.Options.DetailMethods = 1;
    FInput.Options.QueryMethods = 1;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    QString error;
    EXPECT_FALSE(WriteReportPdf(FInput, file, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("MDS_History"))) << qPrintable(error);
    EXPECT_FALSE(QFile::exists(file));
    // Hidden files are listed too, so a half-written temporary file left beside the target would
    // show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    TCsvWriter csv;
    // Emptied so that the check after the CSV call cannot pass on the message of the PDF call.
    error.clear();
    EXPECT_FALSE(BuildReportCsv(FInput, csv, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(WriteReportPdf(FInput, dir.filePath(QStringLiteral("no/such/folder.pdf")), &error));
}

// The whole report as a PDF file, read back as text.
TEST_F(ReportBuildTest, PdfTextHoldsTheReportInOrder) {
    FInput.Options.Term = 0;
    FInput.Options.QueryMethods = 1 | 2;
    FInput.Options.DetailMethods = 1;
    FInput.Options.PortSelect[0] = true;
    FInput.TargetName = QStringLiteral("본사 L3");
    FInput.DeviceNames = {{1001, QStringLiteral("본사 코어")}};
    FInput.TrafficPart = true;
    FInput.TrafficPeak = 900;
    ASSERT_TRUE(PrepareReportTempTable(FMemory.Db(), TRepTemp::RepTemp2, nullptr));
    // A day in steps of five minutes: 24 * 12 = 288 rows, so m = 13 is 01:05. The upward values
    // reach 49 * 18 = 882 and stay below the peak of 900; the downward ones are stored as negative
    // numbers.
    for (int m = 0; m < 288; ++m) {
        FMemory.Exec(QStringLiteral("INSERT INTO RepTemp2 (sTime, Trf_Up, Trf_Dn, Trf_Zero) VALUES "
                                    "('03.15 - %1:%2', %3, %4, 0)")
                         .arg(m / 12, 2, 10, QLatin1Char('0'))
                         .arg(m % 12 * 5, 2, 10, QLatin1Char('0'))
                         .arg(m % 50 * 18)
                         .arg(-(m % 30) * 20));
    }
    // The port's chart reads the same RepTemp2 as the chart of the sum, so the callback prepares
    // the table anew for the port before that chart is made.
    FInput.BuildPortTraffic = [this](int, QString* Error) -> std::optional<double> {
        return PrepareReportTempTable(FMemory.Db(), TRepTemp::RepTemp2, Error) ? std::optional<double>(0.0)
                                                                               : std::nullopt;
    };
    // Thirty detections of one device, a minute apart: every third is a Port Scan, which makes 10
    // of them and 20 of SYN Flood.
    for (int i = 0; i < 30; ++i) {
        MdsRow m;
        m.DeviceName = QStringLiteral("본사 코어");
        m.SigName = i % 3 == 0 ? QStringLiteral("Port Scan") : QStringLiteral("SYN Flood");
        m.SvTime = Packed(15, 9, i);
        m.DetectTime = QStringLiteral("03/15  09:%1:00").arg(i, 2, 10, QLatin1Char('0'));
        m.DropCount = 1000 + i;
        Add(m);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    QString error;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error)) << qPrintable(error);
    // For a look at the pages by eye: with the variable set, the PDF is copied there before the
    // temporary folder goes. QFile::copy does not overwrite, so an older file under that name
    // stays.
    if (!qEnvironmentVariableIsEmpty("KRO_KEEP_REPORT_PDF")) {
        QFile::copy(file, qEnvironmentVariable("KRO_KEEP_REPORT_PDF"));
    }

    QProcess pdftotext;
    // Needs the pdftotext tool on the path. It keeps the page's columns (-layout) and writes to
    // standard output ("-"); if it cannot be started, the wait returns false and the test fails.
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(60000));
    ASSERT_EQ(pdftotext.exitCode(), 0) << pdftotext.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    const QString expectedInOrder[] = {
        QStringLiteral("Weekly Attack Report"),
        QStringLiteral("Date : 2026.03.15"),
        QStringLiteral("본사 L3"),
        QStringLiteral("Total Traffic Trend"),
        QStringLiteral("Port # 1"),
        QStringLiteral("Detections"),
        QStringLiteral("30"),
        QStringLiteral("Attack Device Top 10 (Order by Drop Count)"),
        QStringLiteral("본사 코어"),
        QStringLiteral("Top 10 Attack(Order by Drop Count)"),
        QStringLiteral("Detect List ( [Order by Device] )"),
        QStringLiteral("09:00:00"),
    };
    // Each search starts behind the text found before, so the loop checks the order and not just
    // the presence. A missing text leaves the position alone, and the texts after it are still
    // checked from there.
    qsizetype at = 0;
    for (const QString& t : expectedInOrder) {
        const qsizetype found = text.indexOf(t, at);
        EXPECT_GE(found, 0) << "missing after " << at << ": " << t.toStdString() << "\n" << text.toStdString();
        if (found >= 0) {
            at = found + t.size();
        }
    }
    // The first detail row carries the Korean device name (later rows of the group leave it blank) and its
    // values on one line.
    bool detailRow = false;
    // Name, time and address must share one line of the page text; found apart, they could come
    // from different rows or sections.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("본사 코어")) && line.contains(QStringLiteral("03/15 09:00:00")) &&
            line.contains(QStringLiteral("10.0.0.1"))) {
            detailRow = true;
        }
    }
    EXPECT_TRUE(detailRow) << text.toStdString();
}

// Detail cells keep texts whole: a name wider than its column wraps onto more lines, Latin or Hangul, and no
// character is lost to an ellipsis.
TEST_F(ReportBuildTest, DetailCellsWrapTextsTooWideForTheirColumn) {
    // A letter of no other text of the report, so that its count is the name's.
    const QString longLatin = QString(60, QLatin1Char('Q'));
    // Four syllables 24 times over, 96 in all without a blank, so a line break must fall between
    // syllables. Each syllable then has to be found 24 times.
    const QString longHangul = QStringLiteral("본사코어").repeated(24);
    const QString names[] = {QStringLiteral("Edge-7"), longLatin, longHangul, QStringLiteral("본사 L2")};
    for (const QString& name : names) {
        MdsRow m;
        m.DeviceName = name;
        m.SrcAddr = QStringLiteral("10.20.30.40");
        Add(m);
    }
    FInput.Options.DetailMethods = 1;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("detail.pdf"));
    QString error;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error)) << qPrintable(error);
    const QString text = PdfText(file, false);
    for (const QString& whole : {QStringLiteral("Edge-7"), QStringLiteral("본사 L2"), QStringLiteral("10.20.30.40")}) {
        EXPECT_TRUE(text.contains(whole)) << whole.toStdString() << "\n" << text.toStdString();
    }
    // Counting letters works however the name is split over lines, where a search for the whole
    // name would fail at the first break.
    EXPECT_EQ(text.count(QLatin1Char('Q')), 60) << text.toStdString();
    // Hangul breaks between syllables: each syllable is counted whole.
    EXPECT_EQ(text.count(QStringLiteral("코")), 24) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("어")), 24) << text.toStdString();
    // U+2026 is the ellipsis, the sign a shortened text would end with.
    EXPECT_EQ(text.count(QChar(0x2026)), 0) << text.toStdString();

    // The rows of the long names are taller than a one-line row.
    const auto bands = PlaceReport(FInput, FLayout, nullptr);
    ASSERT_TRUE(bands.has_value());
    // Keyed by the name in the group column. Each device has one row, so no name is left blank and
    // no height replaces another.
    std::map<QString, double> heights;
    for (const auto& b : *bands) {
        if (b.Name == QLatin1String("Band_DeteilDevice")) {
            heights[b.Cells.value(1)] = b.Height;
        }
    }
    EXPECT_EQ(heights[QStringLiteral("Edge-7")], FLayout.Band_DetailRow);
    EXPECT_GT(heights[longLatin], FLayout.Band_DetailRow);
    EXPECT_GT(heights[longHangul], FLayout.Band_DetailRow);
}

// Long names of a site's switches: the name column takes the room the other columns leave, and a name breaks only
// where its text may break (after a hyphen or a blank), so a row is at most two lines tall and no piece of a name
// is cut in two.
TEST_F(ReportBuildTest, LongNamesBreakAfterTheirHyphensInRowsOfTwoLinesAtMost) {
    // The number has two digits in each name, so the names are equally long in letters and differ
    // only in the digits.
    const QString stem = QStringLiteral("dist-sw-%1-with-a-long-uplink-name-in-building-seven-east-wing");
    constexpr int kRows = 30;
    for (int i = 0; i < kRows; ++i) {
        MdsRow m;
        m.DeviceName = stem.arg(i, 2, 10, QLatin1Char('0'));
        m.SrcAddr = QStringLiteral("10.20.30.40");
        Add(m);
    }
    FInput.Options.DetailMethods = 1;
    const auto bands = PlaceReport(FInput, FLayout, nullptr);
    ASSERT_TRUE(bands.has_value());
    int rows = 0;
    for (const auto& b : *bands) {
        if (b.Name == QLatin1String("Band_DeteilDevice")) {
            ++rows;
            // Taller than one line, so the name did wrap, but less than two whole rows: a second
            // line of text adds less than a full row's height. Three lines would go past the
            // limit.
            EXPECT_GT(b.Height, FLayout.Band_DetailRow) << qPrintable(b.Cells.value(1));
            EXPECT_LT(b.Height, 2 * FLayout.Band_DetailRow) << qPrintable(b.Cells.value(1));
        }
    }
    EXPECT_EQ(rows, kRows);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("names.pdf"));
    QString error;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error, FLayout)) << qPrintable(error);
    // Each name on paper: its lines, in order, make the whole name, and every line but the last ends at a hyphen.
    const QStringList lines = PdfText(file, true).split(QLatin1Char('\n'));
    // Matches a line that holds nothing but a piece of a name: one that starts with the stem and
    // its number, one that starts with a word and its hyphen, or the last word alone. Other lines
    // of the page are passed over.
    static const QRegularExpression piece(QStringLiteral("^\\s*((dist-sw-\\d\\d-|[a-z]+-)[a-z-]*|wing)\\s*$"));
    std::vector<QStringList> names;
    for (const QString& line : lines) {
        const auto m = piece.match(line);
        if (!m.hasMatch()) {
            continue;
        }
        // A piece with the stem's start opens a new name and the others go on with the last one.
        // The test for an empty list keeps back() from being called before there is a name.
        if (m.captured(1).startsWith(QLatin1String("dist-sw-")) || names.empty()) {
            names.emplace_back();
        }
        names.back() << m.captured(1);
    }
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
        const QStringList& parts = names[static_cast<std::size_t>(i)];
        // Joined without a separator, since the hyphen stays at the end of its line. A lost or
        // doubled letter at a break would show here.
        EXPECT_EQ(parts.join(QString()), stem.arg(i, 2, 10, QLatin1Char('0')));
        EXPECT_LE(parts.size(), 2) << qPrintable(parts.join(QLatin1Char('|')));
        for (qsizetype p = 0; p + 1 < parts.size(); ++p) {
            EXPECT_TRUE(parts.at(p).endsWith(QLatin1Char('-'))) << qPrintable(parts.join(QLatin1Char('|')));
        }
    }
}

// What a reader of the pages sees: the numbers of rows past 99, the K and M units of the counts, a whole MAC
// address, the traffic legend, the totals' heads, the list's name on its continuation page, "Page N of M".
TEST_F(ReportBuildTest, PagesReadWholeAsTheReaderSeesThem) {
    FInput.Options.Term = 0;
    FInput.Options.DetailMethods = 1;
    FInput.Options.PortSelect[0] = true;
    FInput.TrafficPart = true;
    FInput.TrafficPeak = 900;
    ASSERT_TRUE(PrepareReportTempTable(FMemory.Db(), TRepTemp::RepTemp2, nullptr));
    FMemory.Exec(QStringLiteral("INSERT INTO RepTemp2 (sTime, Trf_Up, Trf_Dn, Trf_Zero) VALUES ('03.15 - 00', 800, "
                                "-700, 0)"));
    // One row a second, the index also being the last byte of the MAC in hexadecimal, so each row
    // can be told by its time and its address.
    for (int i = 0; i < 110; ++i) {
        MdsRow m;
        m.DetectTime =
            QStringLiteral("03/15  10:%1:%2").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        m.SrcAddr = QStringLiteral("00-11-22-33-44-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        m.DropCount = 730300 + i;
        m.PktPerSec = 2500000;
        Add(m);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("pages.pdf"));
    QString error;
    TPdfOutput out;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error, FLayout, &out)) << qPrintable(error);
    EXPECT_EQ(out.Pages, 3);
    EXPECT_FALSE(out.ListsCut);
    const QString text = PdfText(file, true);
    // Row 100: its number, its detection time, its MAC and both counts with their units on one line.
    bool row100 = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        static const QRegularExpression whole(
            QStringLiteral("^\\s*100\\s.*10:01:39.*00-11-22-33-44-63.*730\\.40 K\\s+2\\.50 M"));
        row100 = row100 || whole.match(line).hasMatch();
    }
    EXPECT_TRUE(row100) << text.toStdString();
    for (const QString& piece :
         {QStringLiteral("Up (kbps)"), QStringLiteral("Down (kbps)"), QStringLiteral("Detected Devices"),
          QStringLiteral("Detect List ( [Order by Device] ) (continued)"), QStringLiteral("Page 1 of 3"),
          QStringLiteral("Page 2 of 3"), QStringLiteral("Page 3 of 3")}) {
        EXPECT_TRUE(text.contains(piece)) << piece.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_EQ(text.count(QChar(0x2026)), 0) << text.toStdString();
}

// A list longer than the paper's share stops at the limit with a line counting the rest; the full lists go to the
// CSV writer the caller gave, every chosen list whole, as the CSV report holds them.
TEST_F(ReportBuildTest, LongListsStopAtTheLimitAndGoWholeToTheCsv) {
    for (int i = 0; i < 130; ++i) {
        MdsRow m;
        m.DeviceName = i % 2 == 0 ? QStringLiteral("Core") : QStringLiteral("Edge");
        m.SigName = QStringLiteral("=cmd|' /C calc'!A0");
        Add(m);
    }
    FInput.Options.DetailMethods = 1 | 2;
    // The limit holds for each list by itself: two lists of 130 rows print 50 each, 100 together,
    // and each ends with its own line about the other 80.
    FInput.MaxDetailRows = 50;
    const auto bands = PlaceReport(FInput, FLayout, nullptr);
    ASSERT_TRUE(bands.has_value());
    int rows = 0;
    QStringList more;
    for (const auto& b : *bands) {
        // The heads share the prefix of the row bands, so "ColHD" in the name tells them apart.
        rows += b.Name.startsWith(QLatin1String("Band_Deteil")) && !b.Name.contains(QLatin1String("ColHD")) ? 1 : 0;
        if (b.Name == QLatin1String("Band_MoreRows")) {
            more << b.Cells.value(0);
        }
    }
    EXPECT_EQ(rows, 100);
    const QString line = QChar(0x2026) + QStringLiteral(" 80 more rows in the CSV attachment");
    EXPECT_EQ(more, (QStringList{line, line}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("cut.pdf"));
    TCsvWriter lists;
    TPdfOutput out;
    // The caller owns the writer and the output keeps just a pointer to it, so the writer has to
    // live until the PDF is written.
    out.FullLists = &lists;
    QString error;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error, FLayout, &out)) << qPrintable(error);
    EXPECT_TRUE(out.ListsCut);
    // Two lines before the rows and then all 130 of them, in each of the two lists: the limit of
    // 50 counts for the paper alone.
    EXPECT_EQ(lists.RowCount(), 2 * (2 + 130));
    // The signature names came from the switches: a spreadsheet shows them as text.
    EXPECT_TRUE(lists.Rows().at(2).contains(QStringLiteral(",'=cmd|' /C calc'!A0,"))) << qPrintable(lists.Rows().at(2));
    EXPECT_TRUE(PdfText(file, false).contains(line));

    // Within the limit nothing is cut.
    FInput.MaxDetailRows = 130;
    TPdfOutput whole;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error, FLayout, &whole)) << qPrintable(error);
    EXPECT_FALSE(whole.ListsCut);
}

// Every list of a small report, CSV and PDF text, against golden files. The rows tie on every order column,
// hold no device name (NULL and empty), no port, names whose UTF-16 and UTF-8 orders differ, protocols the port
// list leaves out and fields a spreadsheet would take for formulas.
TEST_F(ReportBuildTest, EveryListOfASmallReportMatchesItsGoldenFiles) {
    const struct {
        const char* Name;
        const char* Sig;
        const char* Proto;
        const char* Src;
        const char* Dst;
        int DPort;
        qint64 Drop;
        int Pps;
    } rows[] = {
        {"Edge", "SYN Flood", "TCP", "10.0.0.9", "10.0.0.2", 0x5000, 1500, 50},
        {"Core", "Port Scan", "UDP", "10.0.0.10", "=10.0.0.3", 0x3500, 7, 2},
        {"", "SYN Flood", "TCP", "10.0.0.9", "10.0.0.2", 0x5000, 730300, 2500000},
        {"본사 코어", "Land", "ICMP", "00-11-22-33-44-55", "Any", 0, 0, 0},
        {"\xEF\xBD\x86-switch", "SYN Flood", "TCP", "10.0.0.1", "10.0.0.20", 0xBB01, 99, 1},
        {"\xF0\x9F\x98\x80-switch", "Port Scan", "UDP", "10.0.0.1", "10.0.0.20", 0x3500, 12000, 1200},
        {"Core", "SYN Flood", "", "-cmd", "@x", 0x1600, 5, 5},
        {"Edge", "Port Scan", "TCP", "10.0.0.2", "10.0.0.2", 0x5000, 64, 3},
        {"Core", "Land", "TCP", "10.0.0.9", "10.0.0.9", 0x5000, 1, 1},
        {"Edge", "SYN Flood", "UDP", "10.0.0.10", "10.0.0.1", 0x3500, 2048, 4096},
    };
    int i = 0;
    for (const auto& r : rows) {
        MdsRow m;
        // The names are given as UTF-8. The lead byte EF sorts before F0, but in UTF-16 the
        // four-byte character becomes a pair of surrogates, which sort below the other one, so the
        // two orders disagree on these two names.
        m.DeviceName = QString::fromUtf8(r.Name);
        m.SigName = QString::fromUtf8(r.Sig);
        m.Protocol = QString::fromUtf8(r.Proto);
        m.SrcAddr = QString::fromUtf8(r.Src);
        m.DestIP = QString::fromUtf8(r.Dst);
        m.DPort = r.DPort;
        m.DropCount = r.Drop;
        m.PktPerSec = r.Pps;
        // Ports run through 1 to 4 and sources through three values, so ten rows are bound to tie
        // on both.
        m.PortNo = i % 4 + 1;
        m.SIP = 0x0A000000 + i % 3;
        m.DetectTime = QStringLiteral("03/15  10:%1:00").arg(i, 2, 10, QLatin1Char('0'));
        ++i;
        Add(m);
    }
    // SeqNo follows the order of the Add calls from 1, so these are the second and the ninth row
    // of the table above. The row type takes plain values here; NULL is put in afterwards.
    FMemory.Exec(QStringLiteral("UPDATE MDS_History SET DeviceName = NULL WHERE SeqNo = 2"));
    FMemory.Exec(QStringLiteral("UPDATE MDS_History SET dPort = NULL, sIP = NULL WHERE SeqNo = 9"));
    FInput.DeviceNames = {{1001, QStringLiteral("Core")}};
    FInput.Options.DetailMethods = 31;

    FInput.Options.ToCSV = true;
    TCsvWriter csv;
    QString error;
    ASSERT_TRUE(BuildReportCsv(FInput, csv, &error)) << qPrintable(error);
    ExpectGolden(csv.ToBytes(), QStringLiteral("small_report.csv"));

    FInput.Options.ToCSV = false;
    FInput.Options.QueryMethods = 31;
    // The shortest list, by destination port, still has 8 rows of TCP and UDP, so with a limit of
    // 4 each of the five lists is cut.
    FInput.MaxDetailRows = 4;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("small.pdf"));
    TCsvWriter lists;
    TPdfOutput out;
    out.FullLists = &lists;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error, FLayout, &out)) << qPrintable(error);
    EXPECT_TRUE(out.ListsCut);
    // The lists written beside the cut PDF must be the same bytes as the CSV report of the same
    // input, so whoever gets the PDF misses no row.
    EXPECT_EQ(lists.ToBytes(), csv.ToBytes());
    ExpectGolden(PdfText(file, true).toUtf8(), QStringLiteral("small_report.txt"));

    // Within the limit the paper holds every row and no list is written beside it.
    FInput.MaxDetailRows = 500;
    TCsvWriter none;
    TPdfOutput whole;
    // A writer is offered again, and it must stay empty: the lists go there only when the paper
    // has cut one.
    whole.FullLists = &none;
    ASSERT_TRUE(WriteReportPdf(FInput, file, &error, FLayout, &whole)) << qPrintable(error);
    EXPECT_FALSE(whole.ListsCut);
    EXPECT_EQ(none.RowCount(), 0);
    ExpectGolden(PdfText(file, true).toUtf8(), QStringLiteral("small_report_whole.txt"));
}

} // namespace
} // namespace kro::reporter
