// The detail log of a detection over the day's sample and drop-sum tables on each engine: the rows and columns of
// each layout, the address sort, the row bands, whois and copy, the information box when there are no samples, and
// the drop chart's kind and scaling.

#include "console/mds/UF_MDS_Log.h"

#include "testing/EngineDatabase.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include "common/CU_DateUtils.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QChartView>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace kro::console {
namespace {

// Open builds the table names from this day and Window puts it in the detection row, but AddSample
// and AddMinute spell the date out as 20260615. Change them together, or the inserts go to tables
// that Open did not create.
const QDate kDay(2026, 6, 15);

// Joins Count records of Size bytes, each zeroed before Fill sets the bytes that matter. A
// HeaderCount of 0 or more puts a header in front whose bytes 9 and 10 carry that count, low byte
// first. The count is independent of Count, so a blob can hold more records than its header
// admits; the default -1 leaves the header out.
QByteArray Records(int Size, int Count, const std::function<void(int, QByteArray&)>& Fill, int HeaderCount = -1) {
    QByteArray blob;
    if (HeaderCount >= 0) {
        blob = QByteArray(kMdsLogHeaderSize, '\x01');
        blob[9] = static_cast<char>(HeaderCount & 0xFF);
        blob[10] = static_cast<char>(HeaderCount >> 8);
    }
    for (int i = 0; i < Count; ++i) {
        QByteArray rec(Size, '\0');
        Fill(i, rec);
        blob += rec;
    }
    return blob;
}

// Each database test opens an engine, writes blobs and minute sums under a SeqNo of its own, and
// builds a window on that SeqNo, so the cases share two tables without seeing each other's rows.
// Boxes and whois requests end in Infos and WhoisAsked instead of on the screen.
class UF_MDS_LogTest : public QObject {
    Q_OBJECT
    QTemporaryDir Dir;
    // Declared before Db so that it is destroyed after it: the connection has to go before the
    // scratch database it may be using.
    std::unique_ptr<kro::test::ScratchPgDatabase> Pg;
    std::unique_ptr<TKroDatabase> Db;
    QStringList Infos;
    QStringList WhoisAsked;

    // Closes the previous connection first, then creates the day's sample and drop-sum tables from
    // the program's own schema, so the test follows changes of the layout. False means that the
    // engine has no settings here or that a statement failed; the latter leaves a warning with the
    // database's error.
    bool Open(const std::string& Engine) {
        Db.reset();
        const std::optional<TDbSettings> settings =
            kro::test::EngineSettings(Engine, Dir.filePath(QStringLiteral("log.sqlite3")), Pg);
        if (!settings) {
            return false;
        }
        Db = std::make_unique<TKroDatabase>(*settings);
        for (const char* family : {"MDSL_", "MDSS_"}) {
            const QString table = QString::fromLatin1(family) + kDay.toString(QStringLiteral("yyyyMMdd"));
            for (const QString& sql :
                 KroSchema::CreateStatements(*KroSchema::LayoutOf(table), table, settings->Engine)) {
                TKroQuery q(*Db);
                if (!q.Exec(sql)) {
                    qWarning() << q.LastError();
                    return false;
                }
            }
        }
        return true;
    }
    // Stores one blob as part No of detection Seq. Prepare puts the dated name in place of
    // [TableName]. Device 1001 has to match the row that Window builds. A failed QVERIFY in here
    // leaves only this helper, not the calling test, though the test is still marked as failed.
    void AddSample(qint64 Seq, int No, int LogType, const QByteArray& Blob) {
        TKroQuery q(*Db);
        QVERIFY(q.Prepare(QStringLiteral("INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, iNo, SvTime, "
                                         "LogType, LogDATA) VALUES (1001, 1, :s, :n, 0, :t, :d)"),
                          QStringLiteral("MDSL_20260615")));
        QVERIFY(q.Bind(QStringLiteral("s"), Seq) && q.Bind(QStringLiteral("n"), No) &&
                q.Bind(QStringLiteral("t"), LogType) && q.Bind(QStringLiteral("d"), Blob));
        QVERIFY2(q.Exec(), qPrintable(q.LastError()));
    }
    // Stores the drops of the minute 10:Minute, so Minute has to stay below 60. Sum covers the
    // whole minute while the chart shows packets per second: 60000 becomes 1000.
    void AddMinute(qint64 Seq, int Minute, qint64 Sum) {
        TKroQuery q(*Db);
        QVERIFY(q.Prepare(QStringLiteral("INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, SvTime, DropSum) "
                                         "VALUES (1001, 1, :s, :t, :d)"),
                          QStringLiteral("MDSS_20260615")));
        const qint64 at = DateTimeToPackedTime(ToDateValue(QDateTime(kDay, QTime(10, Minute, 0))));
        QVERIFY(q.Bind(QStringLiteral("s"), Seq) && q.Bind(QStringLiteral("t"), at) &&
                q.Bind(QStringLiteral("d"), Sum));
        QVERIFY2(q.Exec(), qPrintable(q.LastError()));
    }
    // Builds the window for a detection without showing it or loading anything. Seq picks the
    // stored rows, and Sig takes part in choosing how their bytes are read. The window borrows Db
    // through a plain pointer, so nothing may be loaded through it after Db.reset().
    std::unique_ptr<TFM_MDS_Log> Window(qint64 Seq, int Sig) {
        TDetectionRow row;
        row.Device_ID = 1001;
        row.SeqNo = Seq;
        row.Sig_code = Sig;
        // The date is a day number counted from 30 December 1899, which makes 15 June 2026 day
        // 46188.
        row.DetectDate = static_cast<int>(QDate(1899, 12, 30).daysTo(kDay));
        row.DeviceName = QStringLiteral("sw1");
        row.Sig_Name = QStringLiteral("sig%1").arg(Sig);
        row.SrcAddr = QStringLiteral("10.0.0.1");
        row.SrcMac = QStringLiteral("00-11-22-33-44-55");
        TMdsLogHooks hooks;
        hooks.Database = Db.get();
        hooks.Info = [this](const QString& Caption, const QString& Text) {
            Infos << Caption + QStringLiteral(": ") + Text;
        };
        hooks.Whois = [this](QWidget*, const QString& Host) { WhoisAsked << Host; };
        return std::make_unique<TFM_MDS_Log>(nullptr, row, hooks);
    }
    // Reads the cells in the model's present order, so after a sort it gives the rows as sorted.
    QStringList Column(const TFM_MDS_Log& W, int C) const {
        QStringList out;
        for (int r = 0; r < W.Model().rowCount(); ++r) {
            out << W.Model().index(r, C).data().toString();
        }
        return out;
    }

private Q_SLOTS:
    void Engines_data() {
        QTest::addColumn<QString>("Engine");
        for (const std::string& e : kro::test::DatabaseEngines()) {
            QTest::newRow(e.c_str()) << QString::fromStdString(e);
        }
    }
    // Walks through all layouts on one database: sequences 1, 2, 3, 5 and 4 hold samples, 9 has
    // none. Later checks build on earlier state, such as the sort order and the list of boxes.
    void Engines() {
        QFETCH(QString, Engine);
        // Where PostgreSQL is required, a database that cannot be opened fails the row instead of
        // skipping it.
        if (!Open(Engine.toStdString())) {
            QVERIFY2(!kro::test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        // The test object serves every engine row, so boxes noted for the previous engine have to
        // go before the exact comparison at the end.
        Infos.clear();
        // Signature 4: two blobs of layout A, the second's third MAC all zero; numbering runs across them.
        const auto fillA = [](int I, QByteArray& R) {
            // Only the first two records of a blob get bytes; the rest stay zero and must give no
            // row. Blobs of 3 and 40 records therefore show 2 + 2 = 4 rows, numbered 1 to 4.
            if (I < 2) {
                R[9] = static_cast<char>(I + 1);
                R[20] = 3;
            }
        };
        AddSample(1, 1, 20, Records(22, 3, fillA));
        AddSample(1, 2, 20, Records(22, 40, fillA));
        // Layout D with a header counting 5 over a blob that holds more.
        AddSample(2, 1, -20,
                  Records(
                      19, 50,
                      [](int, QByteArray& R) {
                          R[0] = 1;
                          R[12] = 6;
                          R[16] = 0x50;
                          R[17] = 1;
                      },
                      5));
        // Layout B with the opcode kind.
        AddSample(3, 1, 24, Records(21, 2, [](int I, QByteArray& R) { R[20] = static_cast<char>(I + 1); }));
        // Eleven minutes, one more than the chart draws as bars, rising from 1000 to 11000 packets
        // per second.
        for (int m = 0; m < 11; ++m) {
            AddMinute(2, m, 60000 * (m + 1));
        }

        auto four = Window(1, 4);
        QVERIFY(four->LoadDetailLog());
        QCOMPARE(Column(*four, TFM_MDS_Log::lcProtocol), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(four->ColumnCaption(TFM_MDS_Log::lcSrcIP), QStringLiteral("Source MAC"));
        QVERIFY(four->ColumnHidden(TFM_MDS_Log::lcDestIP));
        QCOMPARE(four->ColumnCaption(TFM_MDS_Log::lcCount), QStringLiteral("Count"));
        QCOMPARE(four->La_SrcIP->text(), QStringLiteral("00-11-22-33-44-55"));
        // The expected sum is added up from the shown cells, so this checks that the footer agrees
        // with the rows, not which value a count byte stands for.
        qint64 counted = 0;
        for (const QString& c : Column(*four, TFM_MDS_Log::lcCount)) {
            counted += c.toLongLong();
        }
        QVERIFY(counted > 0);
        QCOMPARE(four->La_Footer->text(), QStringLiteral("Count : 4     Sum : %1").arg(counted));
        // Sequence 1 has no minute rows, so this loads the chart with nothing to draw.
        four->Load_DropSum();
        QVERIFY(!kro::test::SaveWidgetShot(*four, QStringLiteral("mds-log-a-") + Engine).isEmpty());

        auto dup = Window(2, 1);
        QVERIFY(dup->LoadDetailLog());
        // All 50 records carry the same nonzero bytes, so only the header's count can stop the
        // reading at 5.
        QCOMPARE(dup->Model().rowCount(), 5);
        // The port is byte 16 (0x50 = 80) without byte 17; the two taken together would give 336
        // or 20481.
        QCOMPARE(Column(*dup, TFM_MDS_Log::lcDestPort).first(), QStringLiteral("80"));
        QCOMPARE(Column(*dup, TFM_MDS_Log::lcCount).first(), QStringLiteral("0"));
        dup->Load_DropSum();
        QVERIFY(!dup->Chart().Bars);                // eleven minutes
        QCOMPARE(dup->Chart().Values.back(), 11.0); // 11000 per second as 11 K
        QCOMPARE(dup->Chart().Suffix, QStringLiteral("K"));
        QVERIFY(!kro::test::SaveWidgetShot(*dup, QStringLiteral("mds-log-d-") + Engine).isEmpty());

        // Here byte 20 holds 1 and 2, shown as words: the opcode takes over the count column and
        // its caption.
        auto opcodes = Window(3, 5);
        QVERIFY(opcodes->LoadDetailLog());
        QCOMPARE(opcodes->Kind(), kMdsLogKindOpcodes);
        QCOMPARE(Column(*opcodes, TFM_MDS_Log::lcCount), (QStringList{"request", "reply"}));
        QCOMPARE(opcodes->ColumnCaption(TFM_MDS_Log::lcCount), QStringLiteral("Opcode"));
        // Signature 5's source is its attacker MAC.
        QCOMPARE(Column(*opcodes, TFM_MDS_Log::lcSrcIP).first(), QStringLiteral("00-11-22-33-44-55"));
        QVERIFY(!kro::test::SaveWidgetShot(*opcodes, QStringLiteral("mds-log-b-") + Engine).isEmpty());

        // Layout C (signature 7): the first column names the operation, request (1 or 256) or reply.
        AddSample(5, 1, 20, Records(20, 3, [](int I, QByteArray& R) {
                      // 256 is operation 1 with its two bytes swapped (0 and 1 instead of 1 and
                      // 0), so both byte orders have to read as a request.
                      const int ops[] = {1, 256, 2};
                      R[18] = static_cast<char>(ops[I] & 0xFF);
                      R[19] = static_cast<char>(ops[I] >> 8);
                      R[10] = static_cast<char>(172);
                      R[14] = 10;
                  }));
        // The samples have the same LogType 20 as those of sequence 1; it is signature 7 that
        // makes them read as 20-byte records of this layout.
        auto arp = Window(5, 7);
        QVERIFY(arp->LoadDetailLog());
        QCOMPARE(Column(*arp, TFM_MDS_Log::lcSrcIP), (QStringList{"Request", "Request", "Reply"}));
        QVERIFY(!kro::test::SaveWidgetShot(*arp, QStringLiteral("mds-log-c-") + Engine).isEmpty());

        // Addresses of layout D: column 1 sorts by the destination's number, not by its text; the rows band by
        // five as shown; an address under the mouse offers its whois, a protocol does not; Copy takes the focused
        // cell.
        const int dests[7][4] = {{9, 0, 0, 1},   {10, 0, 0, 20}, {10, 0, 0, 100}, {10, 0, 0, 3},
                                 {100, 0, 0, 1}, {2, 0, 0, 1},   {10, 0, 0, 9}};
        AddSample(4, 1, -20,
                  Records(
                      19, 7,
                      [&dests](int I, QByteArray& R) {
                          R[0] = 1;
                          R[4] = static_cast<char>(192);
                          R[5] = static_cast<char>(168);
                          R[7] = static_cast<char>(I + 1);
                          // Bytes 8 to 11 hold the destination with its first number first: 10, 0,
                          // 0, 20 reads 10.0.0.20.
                          for (int k = 0; k < 4; ++k) {
                              R[8 + k] = static_cast<char>(dests[I][k]);
                          }
                          R[12] = 6;
                      },
                      7));
        auto addresses = Window(4, 1);
        QVERIFY(addresses->LoadDetailLog());
        addresses->cxGrid1->sortByColumn(TFM_MDS_Log::lcSrcIP, Qt::AscendingOrder);
        QCOMPARE(Column(*addresses, TFM_MDS_Log::lcDestIP),
                 (QStringList{"2.0.0.1", "9.0.0.1", "10.0.0.3", "10.0.0.9", "10.0.0.20", "10.0.0.100", "100.0.0.1"}));
        // Checked after the sort, so a band belongs to the place on screen and not to the record:
        // rows 0 to 4 are tinted, 5 and 6 white.
        for (int r = 0; r < addresses->Model().rowCount(); ++r) {
            const QColor band = addresses->Model().index(r, 2).data(Qt::BackgroundRole).value<QBrush>().color();
            QCOMPARE(band, r < 5 ? QColor(239, 238, 229) : QColor(Qt::white));
        }
        WhoisAsked.clear();
        addresses->CellHovered(addresses->Model().index(0, TFM_MDS_Log::lcDestIP));
        QVERIFY(addresses->WhoisSourceIP->isVisible());
        QCOMPARE(addresses->WhoisSourceIP->text(), QStringLiteral("Who is-2.0.0.1"));
        addresses->WhoisSourceIP->trigger();
        QCOMPARE(WhoisAsked, QStringList{QStringLiteral("2.0.0.1")});
        // Over a port the whois entry is hidden, and triggering it must not ask for the address
        // hovered before: the count stays at 1.
        addresses->CellHovered(addresses->Model().index(0, TFM_MDS_Log::lcSrcPort));
        QVERIFY(!addresses->WhoisSourceIP->isVisible());
        addresses->WhoisSourceIP->trigger();
        QCOMPARE(WhoisAsked.size(), 1);
        addresses->cxGrid1->setCurrentIndex(addresses->Model().index(1, TFM_MDS_Log::lcDestIP));
        addresses->Copy_SrcIPClick();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("9.0.0.1"));

        // No samples: the information box, no rows.
        auto none = Window(9, 4);
        QVERIFY(!none->LoadDetailLog());
        // Comparing the whole list also proves that none of the earlier loads showed a box.
        QCOMPARE(Infos, QStringList{QStringLiteral("sig4 log view: There is no detail log.")});
        // The connection is closed before the scratch database behind it is released.
        Db.reset();
        Pg.reset();
    }

    // What the drop chart draws reads whole: the bars' times, the area's times (not the minutes' numbers), and
    // packet counts as whole numbers that differ.
    void DropChartLabelsReadWhole() {
        QVERIFY(Open("sqlite"));
        // Ten minutes alternate between 0 and 1 packet per second. With so low a peak, fractional
        // axis steps rounded to whole numbers would show the same label twice.
        for (int m = 0; m < 10; ++m) {
            AddMinute(70, m, 60 * (m % 2));
        }
        // Thirty minutes make an area chart, and the peak of 40 * 30 = 1200 per second takes it
        // into the K scale.
        for (int m = 0; m < 30; ++m) {
            AddMinute(80, m, 60 * 40 * (m + 1));
        }
        struct TCase {
            qint64 Seq;
            QStringList Shown;
        };
        for (const TCase& c : {TCase{70, {"10:00", "10:09", "0", "1"}}, TCase{80, {"10:00", "10:25"}}}) {
            auto w = Window(c.Seq, 4);
            w->resize(760, 600);
            // The window is shown at a fixed size before the chart is loaded, since the room for a
            // label decides whether it is cut short.
            w->show();
            w->Load_DropSum();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QCoreApplication::processEvents();
            QStringList drawn;
            // Collects the text from the chart's scene, so the checks see what is drawn and not
            // what the axes were given.
            for (QGraphicsItem* item : w->Chart1->scene()->items()) {
                if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text != nullptr && text->isVisible()) {
                    drawn << text->document()->toPlainText();
                }
            }
            kro::test::SaveWidgetShot(*w, QStringLiteral("mds-log-chart-%1").arg(c.Seq));
            for (const QString& t : drawn) {
                QVERIFY2(!t.contains(QChar(0x2026)) && !t.contains(QLatin1String("...")), qPrintable(t));
            }
            for (const QString& t : c.Shown) {
                QVERIFY2(drawn.contains(t), qPrintable(t + QStringLiteral(" not in ") + drawn.join(QLatin1Char('|'))));
            }
            // Blank texts would count as duplicates of each other. The joined text is made before
            // removeDuplicates changes the list, so a failure still shows the repeated labels.
            drawn.removeAll(QString());
            const QString all = drawn.join(QLatin1Char('|'));
            QVERIFY2(drawn.removeDuplicates() == 0, qPrintable(all));
        }
        Db.reset();
        Pg.reset();
    }

    // Calls MakeDropChart directly, without a database or window, to pin down the limits: ten
    // minutes are bars and eleven an area, and a unit begins above 1000 per second, not at it.
    void DropChartKindAndScale() {
        std::vector<std::pair<QString, qint64>> minutes;
        for (int i = 0; i < 10; ++i) {
            minutes.emplace_back(QString::number(i), 60 * 1000);
        }
        TDropChart ten = MakeDropChart(minutes);
        QVERIFY(ten.Bars);
        // A peak of exactly 1000 per second stays unscaled.
        QCOMPARE(ten.Suffix, QString());
        QCOMPARE(ten.Values.front(), 1000.0);
        // The axis ends a tenth above the peak: 1000 gives 1100.
        QCOMPARE(ten.AxisMax, 1100.0);
        // 60119 drops in a minute are 1001.98 per second. The division drops the fraction, giving
        // 1001 and so 1.001 K; rounding would give 1.002.
        minutes.emplace_back(QStringLiteral("10"), 60 * 1001 + 59);
        TDropChart eleven = MakeDropChart(minutes);
        QVERIFY(!eleven.Bars);
        QCOMPARE(eleven.Suffix, QStringLiteral("K"));
        QCOMPARE(eleven.Values.back(), 1.001);
        struct TCase {
            qint64 PerSecond;
            const char* Suffix;
        };
        // The minute's sum for the G case is 180,000,000,000, which needs the 64-bit type.
        for (const TCase& c : {TCase{2'000'000, "M"}, TCase{3'000'000'000, "G"}}) {
            QCOMPARE(MakeDropChart({{QStringLiteral("x"), c.PerSecond * 60}}).Suffix, QString::fromLatin1(c.Suffix));
        }
    }
};

KRO_WIDGET_TEST(UF_MDS_LogTest)

} // namespace
} // namespace kro::console

#include "UF_MDS_Log_test.moc"
