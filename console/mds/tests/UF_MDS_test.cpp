// The attack detections page over its in-memory tables: the periodic update's pace and patch, the reload on a
// new selection, the count line, the CSV export, and the top-ten views with the filters they set on the list.

#include "console/mds/UF_MDS.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMTables.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include "common/CU_DateUtils.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFile>
#include <QMouseEvent>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

namespace kro::console {
namespace {

// The clock tests start from this fixed moment instead of the real time, so expected times and
// intervals come out the same on any day the tests run.
const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0, 0));

qint64 Packed(const QDateTime& At) {
    return DateTimeToPackedTime(ToDateValue(At));
}

TDetectionRow Detection(qint64 Device, qint64 Seq, qint64 Time) {
    TDetectionRow r;
    r.Device_ID = Device;
    r.SeqNo = Seq;
    r.iDetectTime = Time;
    r.DetectDate = 46188;
    r.DeviceName = QStringLiteral("sw%1").arg(Device);
    // The start time grows with Time but stays near the packed kNow: Time 1 gives 99 below it and
    // Time 50 gives 50 below it. A test that ranks by first detection can therefore set a small
    // SvTime of its own and be sure it counts as earlier.
    r.SvTime = Packed(kNow) - 100 + Time;
    r.DetectTime = QStringLiteral("2026/06/15 11:58:%1").arg(Time % 60, 2, 10, QLatin1Char('0'));
    r.Duration = 10;
    r.Sig_code = 1;
    r.Sig_Name = QStringLiteral("SYN flood");
    r.Protocol = QStringLiteral("TCP");
    r.SrcAddr = QStringLiteral("10.0.0.%1").arg(Device % 250);
    r.DestIP = QStringLiteral("10.0.1.1");
    r.SrcPort = QStringLiteral("4000");
    r.dPort = 0x5000; // 80 in network byte order
    r.DestPort = QStringLiteral("80");
    r.PortNo = 3;
    r.DropCount = 100;
    r.PktPerSec = 10;
    r.FlowAction = QStringLiteral("Drop");
    return r;
}

// One object runs all the slots. init gives each a fresh database, clock and Whois list, but
// Online, Selected and PermitListOpened carry over from slot to slot, so a test that switches
// Online off has to switch it on again.
class UF_MDSTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TKroDatabase> Memory;
    // The page's clock hook reads this member on each call, so moving it after the page is made
    // lets a test skip seconds without waiting.
    QDateTime Clock = kNow;
    QString Selected = QStringLiteral("Root");
    QStringList WhoisAsked;
    int PermitListOpened = 0;
    // What the page's link says of the server.
    bool Online = true;
    QTemporaryDir Dir;

    // Creates a table under the given name from the MDS_History layout. The live table and the
    // history table both come from it, so Insert can use one column list for either. A failed
    // check here returns from this helper only; the test slot that called it goes on, though it is
    // already marked as failed.
    void MakeTable(const QString& Name) {
        for (const QString& sql :
             KroSchema::CreateStatements(*TDMTables::Layout(QStringLiteral("MDS_History")), Name, TDbEngine::SQLite)) {
            TKroQuery q(*Memory);
            QVERIFY2(q.Exec(sql), qPrintable(q.LastError()));
        }
    }
    // Stores one row through named placeholders. Three lists have to stay in step: the columns in
    // the SQL text, the letters :a to :w, and the values array below.
    void Insert(const QString& Table, const TDetectionRow& R) {
        TKroQuery q(*Memory);
        QVERIFY(q.Prepare(
            QStringLiteral(
                "INSERT INTO %1 (Device_ID, iDetectTime, SeqNo, DetectDate, DeviceName, SvTime, DetectTime, Duration, "
                "EndTime, Sig_code, Sig_Name, Protocol, SrcAddr, SrcMac, DestIP, SrcPort, dPort, DestPort, PortNo, "
                "DropCount, PktPerSec, FlowAction, ssid) VALUES (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k, :l, :m, "
                ":n, :o, :p, :q, :r, :s, :t, :u, :v, :w)")
                .arg(Table)));
        // The order is that of the INSERT's column list, not that of Detection's arguments:
        // iDetectTime comes second and SeqNo third. Swapping two entries would still run and would
        // silently store the values in the wrong columns.
        const QVariant values[] = {R.Device_ID,  R.iDetectTime, R.SeqNo,     R.DetectDate, R.DeviceName, R.SvTime,
                                   R.DetectTime, R.Duration,    R.EndTime,   R.Sig_code,   R.Sig_Name,   R.Protocol,
                                   R.SrcAddr,    R.SrcMac,      R.DestIP,    R.SrcPort,    R.dPort,      R.DestPort,
                                   R.PortNo,     R.DropCount,   R.PktPerSec, R.FlowAction, R.ssid};
        const char* names = "abcdefghijklmnopqrstuvw";
        // Binds the value at position i to the letter at position i: 0 is Device_ID for a, 22 is
        // ssid for w. A new column needs a further letter in the SQL and in names, a value in the
        // array, and a higher bound here.
        for (int i = 0; i < 23; ++i) {
            QVERIFY(q.Bind(QString(QLatin1Char(names[i])), values[i]));
        }
        QVERIFY2(q.Exec(), qPrintable(q.LastError()));
    }
    void Empty(const QString& Table) {
        TKroQuery q(*Memory);
        QVERIFY(q.Exec(QStringLiteral("DELETE FROM ") + Table));
    }

    // Makes a page wired to this object in place of the real program. The lambdas capture this and
    // read Clock, Online and Selected at call time, so changes made after the page exists still
    // reach it. The database is handed over as a raw pointer that stays owned by Memory, so a page
    // must not outlive the slot that made it.
    std::unique_ptr<TFM_MDS> MakePage() {
        TMdsPageHooks hooks;
        hooks.Memory = Memory.get();
        hooks.Clock = [this] { return Clock; };
        hooks.IsAdmin = [] { return true; };
        hooks.Connected = [this] { return Online; };
        // Device 1011 stands for one that no longer has a name, while other numbers get the same
        // "sw" names that Detection writes into its rows.
        hooks.DeviceName = [](qint64 ID) {
            return ID == 1011 ? QStringLiteral("**gone") : QStringLiteral("sw%1").arg(ID);
        };
        // Device 1500 alone counts as wireless, which lets a test put a wireless and a wired row
        // side by side in one list.
        hooks.IsWireless = [](qint64 ID) { return ID == 1500; };
        hooks.SelectedName = [this] { return Selected; };
        hooks.Whois = [this](QWidget*, const QString& Host) { WhoisAsked << Host; };
        hooks.DetailLog = [](QWidget*, const TDetectionRow&) {};
        hooks.PermitList = [this](QWidget*) { ++PermitListOpened; };
        hooks.MessageBox = [](const QString&) {};
        auto page = TFM_MDS::CreateInSheet(nullptr, nullptr, hooks);
        page->resize(1200, 800);
        return page;
    }
    QStringList TopKeys(const TFM_MDS& Page) const {
        QStringList keys;
        for (int r = 0; r < Page.TopModel().rowCount(); ++r) {
            keys << Page.TopModel().index(r, TFM_MDS::tcHost).data().toString();
        }
        return keys;
    }
    // Reads a column through the proxy, so the result holds just the rows that pass the current
    // filter, in the order shown. It asks for the raw value, so the comparison does not depend on
    // how a cell is formatted for display.
    QStringList ShownColumn(const TFM_MDS& Page, int Column) const {
        QStringList out;
        for (int r = 0; r < Page.Proxy().rowCount(); ++r) {
            out << Page.Proxy().index(r, Column).data(TMdsDetectModel::RawRole).toString();
        }
        return out;
    }

private Q_SLOTS:
    // Qt Test runs this before every slot. The tables must exist before a slot calls Insert or
    // MakePage, and since both start empty, the row counts in the tests are exact.
    void init() {
        Memory = [] {
            TDbSettings settings;
            // An in-memory SQLite database lives only as long as its connection, so replacing or
            // resetting Memory discards all rows and no file is left behind.
            settings.FileName = QStringLiteral(":memory:");
            return std::make_unique<TKroDatabase>(settings);
        }();
        MakeTable(QStringLiteral("MDS_Detect"));
        MakeTable(QStringLiteral("MDS_History"));
        Clock = kNow;
        WhoisAsked.clear();
    }
    // Runs after the slot has returned, when its local page is already destroyed, so the database
    // goes away after the page that pointed to it.
    void cleanup() { Memory.reset(); }

    // The update records: a record of a detection not listed is ignored, the first of two for one detection
    // wins, a row without a record keeps its values, a 40-byte reply holds 2 records, and a detection that began
    // this second counts one second.
    void PatchTable() {
        QByteArray reply;
        const auto add = [&](std::uint32_t Device, std::uint32_t Seq, std::int64_t Drops) {
            // A record is 16 bytes, little-endian: device in bytes 0 to 3, sequence number in 4 to
            // 7, drop count in 8 to 15.
            char rec[16];
            qToLittleEndian(Device, rec);
            qToLittleEndian(Seq, rec + 4);
            qToLittleEndian(Drops, rec + 8);
            reply.append(rec, 16);
        };
        add(1001, 1, 500);
        add(1001, 1, 999); // a second record of the same detection
        add(1009, 9, 77);  // not listed
        add(1002, 2, 50);
        // Gives a view of the first Size bytes of the reply without copying them. It points into
        // reply's buffer, so nothing may be appended while such a view is in use.
        const auto bytes = [&](qsizetype Size) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.constData()),
                                                 static_cast<std::size_t>(Size));
        };
        // 40 bytes hold two whole records and 8 bytes of a third, and the tail is dropped rather
        // than read past the end. 15 bytes are one short of a record and yield none.
        QCOMPARE(ParseMdsUpdateRecords(bytes(40)).size(), std::size_t(2));
        QCOMPARE(ParseMdsUpdateRecords(bytes(15)).size(), std::size_t(0));
        const auto records = ParseMdsUpdateRecords(bytes(reply.size()));
        QCOMPARE(records[0].DropCount, std::int64_t(500));

        const qint64 now = 5000;
        std::vector<TDetectionRow> rows{Detection(1001, 1, 1), Detection(1002, 2, 2), Detection(1003, 3, 3)};
        // The start lies 100 seconds before now, so the patch has to give a duration of 100 and a
        // rate of 500 / 100 = 5 packets per second.
        rows[0].SvTime = now - 100;
        rows[1].SvTime = now; // began this second
        // Copied before the patch runs, as the patch changes rows in place and there would be
        // nothing left to compare the third row with.
        const TDetectionRow untouched = rows[2];
        // The result counts the rows changed, not the records read: four records came in, but one
        // repeats 1001 and one names a detection that is not in the list, which leaves 2.
        QCOMPARE(PatchDetections(rows, records, now), 2);
        QCOMPARE(rows[0].DropCount, qint64(500));
        QCOMPARE(rows[0].Duration, qint64(100));
        QCOMPARE(rows[0].PktPerSec, qint64(5));
        // The stored duration stays 0; the one second is used only as the divisor of the rate,
        // which gives 50 / 1 = 50 and avoids dividing by zero.
        QCOMPARE(rows[1].Duration, qint64(0));
        QCOMPARE(rows[1].PktPerSec, qint64(50));
        QCOMPARE(rows[2].DropCount, untouched.DropCount);
        QCOMPARE(rows[2].Duration, untouched.Duration);
    }

    // Updates are taken only when more than 3 whole seconds passed since the last one.
    void RefreshPaceFollowsTheClock() {
        auto page = MakePage();
        QVERIFY(page->RefreshOK()); // none yet
        // This update is stamped with the clock at kNow, and the two checks below measure from it:
        // 3 seconds later is still too soon, 4 seconds later is not.
        page->RefreshDetections(true);
        Clock = kNow.addSecs(3);
        QVERIFY(!page->RefreshOK());
        Clock = kNow.addSecs(4);
        QVERIFY(page->RefreshOK());
    }

    // Auto refresh off, or History: an update changes nothing and does not count as one.
    void NoUpdateWithoutAutoRefresh() {
        auto page = MakePage();
        // Inserted after the page was made, so the list stays at 0 rows unless something loads it.
        // That makes an unwanted update visible.
        Insert(QStringLiteral("MDS_Detect"), Detection(1001, 1, 1));
        page->cb_AutoRefresh->setChecked(false);
        page->RefreshDetections(true);
        QCOMPARE(page->Model().rowCount(), 0);
        // The clock has not moved, so if the refused update had been stamped, no time would have
        // passed since and this would be false.
        QVERIFY(page->RefreshOK()); // not counted as an update
        page->cb_AutoRefresh->setChecked(true);
        page->RA_HistoClick();
        QVERIFY(!page->cb_AutoRefresh->isEnabled());
        page->RefreshDetections(true);
        QCOMPARE(page->Model().rowCount(), 0);
        QVERIFY(page->RefreshOK());
        // Going back to the live mode loads the list by itself, without waiting for an update, so
        // the row inserted earlier appears now.
        page->Ra_DetectClick();
        QCOMPARE(page->Model().rowCount(), 1);
    }

    // A page opened before the server answered shows its running detections on the first update once it does,
    // with their count, as Refresh would.
    void AFreshPageFillsOnItsFirstUpdate() {
        Online = false;
        auto page = MakePage();
        Online = true;
        for (int i = 1; i <= 3; ++i) {
            Insert(QStringLiteral("MDS_Detect"), Detection(1000 + i, i, i));
        }
        // The call comes after the rows are in the table and the link is up, yet it must load
        // nothing. The next update then has to fill an empty list, not merely patch rows that are
        // already there.
        page->SetActiveItem(nullptr); // the main window's first call: nothing was selected
        QCOMPARE(page->Model().rowCount(), 0);
        page->RefreshDetections(false);
        QCOMPARE(page->Model().rowCount(), 3);
        QCOMPARE(page->La_Count->text(), QStringLiteral("Count : 3"));
    }

    // The top-ten grid's times stand on one line, whole.
    void TopTenTimesFitTheirColumns() {
        auto page = MakePage();
        QTableView& grid = *page->cxGrid_TopN;
        QVERIFY(!grid.wordWrap());
        // Measured in the grid's own font, so the check holds whatever font the platform picks.
        // The column has to be strictly wider than the text, since a cell also needs some room
        // around it.
        const int needed = grid.fontMetrics().horizontalAdvance(QStringLiteral("2026/12/17 06:50:39"));
        for (int c : {TFM_MDS::tcStartTime, TFM_MDS::tcEndTime}) {
            QVERIFY2(grid.columnWidth(c) > needed, qPrintable(QString::number(grid.columnWidth(c))));
        }
    }

    // The row count shows whether a reload happened: a row is added to the table between the
    // calls, and the page sees it only if it reads the table again. Choosing the same group leaves
    // the count at 1, choosing another brings it to 2.
    void SameActiveItemDoesNotReload() {
        auto page = MakePage();
        TManageGroup first(0, 0, 0, 5, QStringLiteral("first"));
        TManageGroup second(0, 0, 0, 6, QStringLiteral("second"));
        Insert(QStringLiteral("MDS_Detect"), Detection(1001, 1, 1));
        page->SetActiveItem(&first);
        QCOMPARE(page->Model().rowCount(), 1);
        Insert(QStringLiteral("MDS_Detect"), Detection(1002, 2, 2));
        page->SetActiveItem(&first);
        QCOMPARE(page->Model().rowCount(), 1);
        page->SetActiveItem(&second);
        QCOMPARE(page->Model().rowCount(), 2);
        // The groups are declared after the page and are therefore destroyed before it. Clearing
        // the selection first keeps the page from being left with an active group that is already
        // gone.
        page->SetActiveItem(nullptr);
    }

    void CountLine() {
        auto page = MakePage();
        page->RefreshDetections(true);
        // A filter over no records has no share.
        page->Proxy().AddCondition(mcDeviceName, QStringLiteral("sw1"));
        QCOMPARE(page->CountText(), QStringLiteral("Count : 0 / 0"));
        page->ClearGridFilter();
        for (int i = 1; i <= 4; ++i) {
            // Rows 1 to 3 belong to device 1001 and row 4 to 1002, so a filter on "sw1002" passes
            // 1 of 4, the 25 % expected below.
            Insert(QStringLiteral("MDS_Detect"), Detection(1000 + (i == 4 ? 2 : 1), i, i));
        }
        page->Load_MdsDetectList();
        QCOMPARE(page->CountText(), QStringLiteral("Count : 4"));
        page->Proxy().AddCondition(mcDeviceName, QStringLiteral("sw1002"));
        QCOMPARE(page->CountText(), QStringLiteral("Count : 1 / 4  (25 %)"));
    }

    void WhoisItemsFollowTheRow() {
        auto page = MakePage();
        TDetectionRow mac = Detection(1001, 1, 1);
        mac.SrcAddr = QStringLiteral("00-1A-2B-3C-4D-5E");
        mac.DestIP = QStringLiteral("0.0.0.0");
        Insert(QStringLiteral("MDS_Detect"), mac);
        Insert(QStringLiteral("MDS_Detect"), Detection(1002, 2, 2));
        page->Load_MdsDetectList();
        page->cxGrid1->setCurrentIndex(page->Proxy().index(0, mcDeviceName));
        QVERIFY(!page->WhoisSourceIP->isVisible());
        QVERIFY(!page->WhoisDestIP->isVisible());
        page->cxGrid1->setCurrentIndex(page->Proxy().index(1, mcDeviceName));
        QVERIFY(page->WhoisSourceIP->isVisible());
        QCOMPARE(page->WhoisSourceIP->text(), QStringLiteral("Who is-10.0.0.2"));
        // Triggering the action calls the Whois hook, which only notes the host, so the test sees
        // which address was passed and no lookup is made.
        page->WhoisSourceIP->trigger();
        QCOMPARE(WhoisAsked, QStringList{QStringLiteral("10.0.0.2")});
    }

    void WirelessPortTexts() {
        QCOMPARE(WirelessPortText(11, QString()), QStringLiteral("2.4 GHz"));
        QCOMPARE(WirelessPortText(12, QString()), QStringLiteral("5 GHz"));
        QCOMPARE(WirelessPortText(1, QString()), QStringLiteral("WAN"));
        // A network name given with the row wins over the text derived from the port number.
        QCOMPARE(WirelessPortText(11, QStringLiteral("Guest")), QStringLiteral("Guest"));
        auto page = MakePage();
        TDetectionRow wireless = Detection(1500, 1, 1);
        wireless.PortNo = 11;
        Insert(QStringLiteral("MDS_Detect"), wireless);
        // This device is not wireless, so its port has to stay the plain number 3 even though it
        // shares the list with a wireless one.
        Insert(QStringLiteral("MDS_Detect"), Detection(1001, 2, 2));
        page->Load_MdsDetectList();
        QCOMPARE(page->Model().index(0, mcPortNo).data().toString(), QStringLiteral("2.4 GHz"));
        QCOMPARE(page->Model().index(1, mcPortNo).data().toString(), QStringLiteral("3"));
    }

    // Every loaded row in detection-time order whatever the sorting and filter; a hidden column is left out of
    // header and rows; a name with a comma and a quote reads back as it was.
    void CsvExport() {
        auto page = MakePage();
        // The detect times are 1 for this row, 2 for 1001 and 3 for 1002, while the insertion
        // order is 3, 1, 2. The order in the file can thus come neither from the insertion nor
        // from the grid's sorting.
        TDetectionRow odd = Detection(1003, 3, 1);
        odd.DeviceName = QStringLiteral("core, \"east\"");
        Insert(QStringLiteral("MDS_Detect"), Detection(1002, 2, 3));
        Insert(QStringLiteral("MDS_Detect"), odd);
        Insert(QStringLiteral("MDS_Detect"), Detection(1001, 1, 2));
        page->Load_MdsDetectList();
        page->cxGrid1->sortByColumn(mcDeviceName, Qt::DescendingOrder);
        // The filter leaves one row on screen, yet the file must hold all three, as the export
        // goes by the loaded rows and not by the proxy.
        page->Proxy().AddCondition(mcDeviceName, QStringLiteral("sw1001"));
        page->cxGrid1->setColumnHidden(mcDuration, true);
        const QString file = Dir.filePath(QStringLiteral("list.csv"));
        QVERIFY(page->GetMdsDetectList(file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray all = f.readAll();
        // The file opens with the UTF-8 byte order mark. Its three bytes are cut off before
        // splitting, or they would stick to the first header title.
        QVERIFY(all.startsWith("\xEF\xBB\xBF"));
        const QList<QByteArray> lines = all.mid(3).split('\n');
        QCOMPARE(QString::fromUtf8(lines[0]).trimmed(),
                 QStringLiteral("Device,Phy Port,MDS Filter,Detect Time,Src IP/MAC,Dest-IP,,S-Port,D-Port,Drop,"
                                "Pkt/Sec,Action"));
        // A field with a comma or a quote is enclosed in quotes and its inner quotes are doubled,
        // the usual CSV form.
        QVERIFY(lines[1].startsWith("\"core, \"\"east\"\"\",3,"));
        QVERIFY(lines[2].startsWith("sw1001,3,"));
        QVERIFY(lines[3].startsWith("sw1002,3,"));
        // Twelve fields match the twelve header titles, one of them empty. The count is taken on
        // this line because a plain split would also cut the quoted name of the first row at its
        // comma.
        QCOMPARE(lines[2].trimmed().split(',').size(), 12);
    }

    // Eleven devices: the ten with the most drops, equal drops ranked by the earlier first detection; the port
    // tab counts TCP and UDP only, shows port 0 as Any and the stored 20480 as 80.
    void TopTenOnSeededHistory() {
        for (int d = 1; d <= 11; ++d) {
            TDetectionRow r = Detection(1000 + d, d, d);
            // Ten devices tie at 1000 drops and the eleventh has 1, so it alone falls out of the
            // ten and the order of the others rests on the tie rule.
            r.DropCount = d == 11 ? 1 : 1000;
            r.SvTime = 1000 - d; // later devices began earlier
            Insert(QStringLiteral("MDS_History"), r);
        }
        // The extra detection adds 100 drops to sw1001, and the ICMP one below adds 100 to sw1002.
        // Both reach 1100 and lead the list; sw1002 comes first because it began at 998 against
        // 999. Among those left at 1000, sw1010 began earliest, at 990.
        TDetectionRow any = Detection(1001, 50, 50);
        any.dPort = 0;
        any.DestPort = QStringLiteral("0");
        Insert(QStringLiteral("MDS_History"), any);
        TDetectionRow icmp = Detection(1002, 51, 51);
        icmp.Protocol = QStringLiteral("ICMP");
        Insert(QStringLiteral("MDS_History"), icmp);
        auto page = MakePage();
        page->RA_HistoClick();
        page->BuildTopTen();
        const QStringList keys = TopKeys(*page);
        QCOMPARE(keys.size(), 10);
        // sw1001 and sw1002 have a second detection each; sw1002 began first. sw1010 began first of the rest.
        QCOMPARE(keys.first(), QStringLiteral("sw1002"));
        QCOMPARE(keys.at(1), QStringLiteral("sw1001"));
        QCOMPARE(keys.at(2), QStringLiteral("sw1010"));
        QVERIFY(!keys.contains(QStringLiteral("**gone")));
        QCOMPARE(page->ChartTitle(), QStringLiteral("Attack Switch Top 10 (Order by Drop Count)"));
        QCOMPARE(page->Pie()->count(), 10);
        QCOMPARE(page->Pie()->slices().at(0)->label(), QStringLiteral("1 : sw1002"));

        page->SetTopTab(TFM_MDS::ttPort);
        // Port 80 over TCP sums to 10001 drops and port 0 to 100, which fixes their order. The
        // ICMP row also carries port 80 but forms no key here.
        QCOMPARE(TopKeys(*page), (QStringList{QStringLiteral("TCP : 80"), QStringLiteral("TCP : Any")}));
        QCOMPARE(page->ChartTitle(), QStringLiteral("Attack Port Top 10 (Order by Drop Count)"));
        page->TopTenKeyClicked(QStringLiteral("TCP : 80"));
        // Of the 13 rows, the one with port 0 and the ICMP one are filtered out. The key therefore
        // filters by protocol as well as by port.
        QCOMPARE(page->Proxy().rowCount(), 11);

        page->SetTopOrder(TFM_MDS::toDetectCount);
        QCOMPARE(page->ChartTitle(), QStringLiteral("Attack Port Top 10 (Order by Detect Count)"));
        QCOMPARE(page->Proxy().rowCount(), page->Model().rowCount()); // a rebuild clears the filter
    }

    // Slices whose value is 0 show no label (they would all lie on one spot); the others show theirs.
    void ZeroSlicesShowNoLabel() {
        for (int d = 1; d <= 4; ++d) {
            TDetectionRow r = Detection(1000 + d, d, d);
            // Devices 1 and 2 get 500 and 1000 drops, devices 3 and 4 get none. The zero slices
            // still belong to the pie, so the count below is 4.
            r.DropCount = d <= 2 ? 500 * d : 0;
            Insert(QStringLiteral("MDS_History"), r);
        }
        auto page = MakePage();
        page->RA_HistoClick();
        page->BuildTopTen();
        QCOMPARE(page->Pie()->count(), 4);
        for (const QPieSlice* slice : page->Pie()->slices()) {
            QCOMPARE(slice->isLabelVisible(), slice->value() > 0);
        }
    }

    void GoneDeviceFiltersItsRows() {
        TDetectionRow gone = Detection(1011, 1, 1);
        gone.DeviceName = QStringLiteral("**gone");
        Insert(QStringLiteral("MDS_History"), gone);
        Insert(QStringLiteral("MDS_History"), Detection(1001, 2, 2));
        auto page = MakePage();
        page->RA_HistoClick();
        page->BuildTopTen();
        QVERIFY(TopKeys(*page).contains(QStringLiteral("**gone")));
        // The row is looked up by its text, so the click finds the right cell wherever the ranking
        // puts the device.
        const int row = TopKeys(*page).indexOf(QStringLiteral("**gone"));
        const QRect cell = page->cxGrid_TopN->visualRect(page->TopModel().index(row, TFM_MDS::tcHost));
        page->show();
        // A left click on the name filters the list to the rows stored under that name, which
        // leaves the other device out.
        QTest::mouseClick(page->cxGrid_TopN->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(ShownColumn(*page, mcDeviceName), QStringList{QStringLiteral("**gone")});
        // Another button only clears the filter, in the same mode.
        QTest::mousePress(page->cxGrid_TopN->viewport(), Qt::RightButton, {}, cell.center());
        QCOMPARE(page->Proxy().rowCount(), 2);
        QVERIFY(page->HistoryMode());
    }

    void SliceClickSwitchesToHistoryFirst() {
        Insert(QStringLiteral("MDS_History"), Detection(1001, 1, 1));
        Insert(QStringLiteral("MDS_History"), Detection(1002, 2, 2));
        Insert(QStringLiteral("MDS_Detect"), Detection(1003, 3, 3));
        auto page = MakePage();
        page->Btn_RefreshClick();
        QVERIFY(!page->HistoryMode());
        QCOMPARE(page->Model().rowCount(), 1);
        page->SetTopTab(TFM_MDS::ttSource);
        // Two slices while the list shows one live row: the top ten is counted from the history
        // even when the page is in the live mode.
        QCOMPARE(page->Pie()->count(), 2);
        QPieSlice* slice = page->Pie()->slices().at(1);
        // The signal is emitted directly, so the test does not depend on where the chart draws the
        // slice.
        Q_EMIT page->Pie()->clicked(slice);
        QVERIFY(page->HistoryMode());
        QCOMPARE(page->Model().rowCount(), 2);
        QCOMPARE(ShownColumn(*page, mcSrcAddr), QStringList{slice->label().mid(4)});
    }

    void ScreenshotsOfBothModes() {
        for (int d = 1; d <= 6; ++d) {
            TDetectionRow r = Detection(1000 + d, d, d);
            // The drops differ from device to device, so the pictures show slices of different
            // sizes. The same rows go into both tables to keep neither mode empty.
            r.DropCount = 1000 * d;
            Insert(QStringLiteral("MDS_History"), r);
            Insert(QStringLiteral("MDS_Detect"), r);
        }
        auto page = MakePage();
        page->show();
        page->Btn_RefreshClick();
        QVERIFY(!kro::test::SaveWidgetShot(*page, QStringLiteral("mds-detecting")).isEmpty());
        page->RA_HistoClick();
        QVERIFY(!kro::test::SaveWidgetShot(*page, QStringLiteral("mds-history")).isEmpty());
    }

    // The hidden switches: Ctrl+F11 in the list shows and hides the signature codes, a left click with Shift and
    // Ctrl on the count bar the sequence numbers; the same keys or clicks without both modifiers change nothing.
    void HiddenSwitchesShowAndHideTwoColumns() {
        auto page = MakePage();
        page->show();
        // Keys and clicks are sent only once the window is on screen, so that the widgets have
        // their final places and can take them.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(page->cxGrid1->isColumnHidden(mcSigCode));
        QVERIFY(page->cxGrid1->isColumnHidden(mcSeqNo));
        const QPoint bar = page->Panel3->rect().center() - QPoint(page->Panel3->width() / 4, 0);

        // Four near misses in a row: F11 alone, F11 with Shift, a left click with Ctrl only, and a
        // right click with both modifiers. Both columns must still be hidden after all of them.
        QTest::keyClick(page->cxGrid1, Qt::Key_F11);
        QTest::keyClick(page->cxGrid1, Qt::Key_F11, Qt::ShiftModifier);
        QTest::mouseClick(page->Panel3, Qt::LeftButton, Qt::ControlModifier, bar);
        QTest::mouseClick(page->Panel3, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier, bar);
        QVERIFY(page->cxGrid1->isColumnHidden(mcSigCode));
        QVERIFY(page->cxGrid1->isColumnHidden(mcSeqNo));

        QTest::keyClick(page->cxGrid1, Qt::Key_F11, Qt::ControlModifier);
        QVERIFY(!page->cxGrid1->isColumnHidden(mcSigCode));
        // Each switch has to move its own column only, so the other one is checked after the first
        // switch is used.
        QVERIFY(page->cxGrid1->isColumnHidden(mcSeqNo));
        QTest::mouseClick(page->Panel3, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, bar);
        QVERIFY(!page->cxGrid1->isColumnHidden(mcSeqNo));

        QTest::keyClick(page->cxGrid1, Qt::Key_F11, Qt::ControlModifier);
        QTest::mouseClick(page->Panel3, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, bar);
        QVERIFY(page->cxGrid1->isColumnHidden(mcSigCode));
        QVERIFY(page->cxGrid1->isColumnHidden(mcSeqNo));
    }

    // What the page keeps of its columns over a restart: every column hidden by the mode or the attacker-MAC box keeps
    // the width it had when shown, never 0.
    void HiddenColumnsKeepTheirWidths() {
        auto page = MakePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->RA_HistoClick();
        page->cb_ShowAttackerMac->setChecked(true);
        // Two unlike widths, so a mix-up of the columns would show. They can be set only while the
        // columns are visible, which is why the History mode and the attacker-MAC box come first.
        const std::map<int, int> widths = {{mcEndTime, 131}, {mcSrcMac, 117}};
        for (const auto& [column, width] : widths) {
            page->cxGrid1->setColumnWidth(column, width);
        }
        page->cb_ShowAttackerMac->setChecked(false);
        page->Ra_DetectClick();
        QVERIFY(page->cxGrid1->isColumnHidden(mcEndTime));
        QVERIFY(page->cxGrid1->isColumnHidden(mcSrcMac));
        for (const auto& [column, width] : widths) {
            // A table view reports 0 as the width of a hidden column, so the page has to answer
            // from what it remembered before hiding it.
            QCOMPARE(page->KeptColumnWidth(column), width);
        }
        for (int c = 0; c < mcColumnCount; ++c) {
            QVERIFY2(page->KeptColumnWidth(c) > 0, qPrintable(QString::number(c)));
        }
        page->RA_HistoClick();
        QCOMPARE(page->cxGrid1->columnWidth(mcEndTime), 131);
        // The duration is hidden in the History mode while the end time is hidden in the live
        // mode, so each mode has a hidden column whose width must survive.
        QVERIFY(page->cxGrid1->isColumnHidden(mcDuration));
        QVERIFY(page->KeptColumnWidth(mcDuration) > 0);
    }

    // The widths the operator gave the free texts outlive a list too narrow for them: the list narrows them to fit,
    // gives them back once it is wide enough again and keeps them, not the narrowed ones, for the next start.
    void NarrowedColumnsComeBackWhenTheListWidens() {
        auto page = MakePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        const int wanted = 300;
        for (const int c : {mcDeviceName, mcSigName}) {
            page->cxGrid1->setColumnWidth(c, wanted);
        }
        // Reads the widths anew on each call, as they change while the test waits for the layout.
        const auto columns = [&page] {
            return std::pair{page->cxGrid1->columnWidth(mcDeviceName), page->cxGrid1->columnWidth(mcSigName)};
        };
        // Narrow and wide come twice, since a page that took the narrowed widths for the wanted
        // ones could not return to 300 when the list widens again.
        const struct {
            int Width;
            bool Narrowed;
        } cases[] = {{700, true}, {2400, false}, {700, true}, {2400, false}};
        for (const auto& c : cases) {
            page->resize(c.Width, 800);
            // The columns may be fitted only after the resize has been handled by the event loop,
            // so the test waits up to 5 seconds for them instead of reading the widths at once.
            const bool placed = QTest::qWaitFor(
                [&] {
                    const auto [device, signature] = columns();
                    return c.Narrowed ? device < wanted && signature < wanted : device == wanted && signature == wanted;
                },
                5000);
            QVERIFY2(
                placed,
                qPrintable(
                    QStringLiteral("at %1 px: %2 and %3").arg(c.Width).arg(columns().first).arg(columns().second)));
            // Checked in the narrow state too: the screen may show less than 300, but the width
            // kept for the next start stays 300.
            QCOMPARE(page->KeptColumnWidth(mcDeviceName), wanted);
            QCOMPARE(page->KeptColumnWidth(mcSigName), wanted);
        }
    }

    // The permit button opens the permit list from the page.
    void PermitButtonOpensTheList() {
        auto page = MakePage();
        QVERIFY(page->BTN_Permit->isEnabled());
        // The click reaches the PermitList hook, which only counts. No other test touches that
        // counter, so one click makes it exactly 1.
        page->BTN_Permit->click();
        QCOMPARE(PermitListOpened, 1);
    }
};

KRO_WIDGET_TEST(UF_MDSTest)

} // namespace
} // namespace kro::console

#include "UF_MDS_test.moc"
