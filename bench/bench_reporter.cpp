// The report generator over a generated month: 31 daily detection and traffic tables, 200 switches in one group,
// about 100,000 detections. A group report with every top-10 section and detail list (PDF, then CSV) and a device
// report with 16 ports of hourly traffic, each beside a bare scan of the same rows (and the inflating of the same
// traffic blobs) on the same database. The PDF shows 500 rows a list and writes the full lists beside it as CSV.
// Counters: peak resident memory (ru_maxrss) after each run, and the bytes of the files a run made.
#include "reporter/UDM_Reporter.h"
#include "reporter/U_AppOptions.h"
#include "reporter/U_KROReporter.h"

#include "common/CU_AppHome.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/db/ColumnOps.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace {

using namespace kro;
using namespace kro::reporter;

// Switch ids run from 1001 to 1000 + kDevices, here 1200. Device reports and the traffic scan use
// 1001, so that id must stay in the range.
constexpr int kDevices = 200;
constexpr int kDays = 31;
// 3226 rows on each of 31 days make 100,006 detections, the exact count that the scan and history
// benchmarks check.
constexpr int kDetectionsPerDay = 3226; // about 100,000 in the month
constexpr int kTrafficDevices = 4;      // devices with a month of hourly traffic, the report's device first
// These numbers are both the keys of the Schedule rows written in TheSite and the argument that
// picks a schedule in a run, so they must stay distinct.
constexpr std::int32_t kGroupSchedulePdf = 1;
constexpr std::int32_t kGroupScheduleCsv = 2;
constexpr std::int32_t kDeviceSchedule = 3;
const QDate kFirstDay(2024, 1, 1);

// The database file lies inside Home. Db is declared after it, so it would be destroyed first,
// while the folder still exists.
struct Site {
    QTemporaryDir Home;
    std::unique_ptr<TKroDatabase> Db;
};

// Builds the 208-byte settings record stored in Schedule.Data. Offsets are fixed and integers are
// little-endian. The port flags start at 131 and the next field written is at 196, so Ports must
// not exceed 65.
QByteArray OptionBlock(std::int32_t Node, bool Csv, int Ports) {
    // The zero fill matters: bytes not set below, such as the port flags of the group schedules,
    // are stored as 0.
    QByteArray b(208, '\0');
    qToLittleEndian<qint32>(Node, b.data());
    b[4] = 2; // Monthly
    const QByteArray title("Monthly Attack Report");
    // The title is a length byte followed by its characters without a terminator: 21 here, with
    // the text in bytes 6 to 26. It must end before the CSV flag at 105.
    b[5] = static_cast<char>(title.size());
    std::memcpy(b.data() + 6, title.constData(), static_cast<std::size_t>(title.size()));
    b[105] = Csv ? 1 : 0;
    b[128] = 31;
    b[129] = 31;
    for (int p = 0; p < Ports; ++p) {
        b[131 + p] = 1;
    }
    qToLittleEndian<qint32>(-1, b.data() + 196);
    qToLittleEndian<qint32>(-1, b.data() + 200);
    return b;
}

// One hour of per-minute counters of 64 ports, varying by device, hour and port.
QByteArray TrafficHour(int Device, int Hour) {
    // 60 minutes x 64 ports x 32 bytes = 122880, the size BM_BareTrafficScan passes when it
    // inflates the blob.
    QByteArray raw(122880, '\0');
    for (int minute = 0; minute < 60; ++minute) {
        for (int port = 0; port < 64; ++port) {
            // Records are ordered by minute, then port: minute 1, port 2 is record 66 and starts
            // at byte 2112.
            char* record = raw.data() + (minute * 64 + port) * 32;
            // The base cycles through 1 to 7 million: device 0, hour 0, port 6 gives 7,000,000 and
            // port 7 is back at 1,000,000. The minute adds up to 59,000, so neighbouring records
            // differ.
            const qint64 up = 1000000LL * (1 + (Device + Hour + port) % 7) + minute * 1000;
            qToLittleEndian<qint64>(up, record);
            qToLittleEndian<qint64>(up / 2, record + 16);
        }
    }
    return *ZlibCompress(raw);
}

// qFatal ends the process, so a failed step cannot leave a plausible timing behind. Unlike an
// assert, the condition is evaluated in release builds too, which is why calls with needed side
// effects stand inside it.
void Must(bool Ok, const QString& What) {
    if (!Ok) {
        qFatal("bench_reporter: %s", qPrintable(What));
    }
}

// The static is filled by the first caller and shared by the later ones. The benchmarks call this
// before their timed loops, so building the month is not timed, though its memory counts in the
// process peak.
Site& TheSite() {
    static Site* site = [] {
        auto* s = new Site;
        AppHome::Set(s->Home.path());
        SetExceptionLogFolder(s->Home.filePath(QStringLiteral("Log")));
        QFile ini(s->Home.filePath(QStringLiteral("KRO_SVC.INI")));
        Must(ini.open(QIODevice::WriteOnly) && ini.write("[Database]\nDriver=sqlite\n") > 0, QStringLiteral("ini"));
        // QFile buffers its writes and this object lives until the lambda returns, so closing it
        // here puts the text on disk before the settings are read.
        ini.close();
        TDbSettings settings;
        settings.FileName = s->Home.filePath(QStringLiteral("Data/KRO.sqlite3"));
        s->Db = std::make_unique<TKroDatabase>(settings);
        TSchemaOptions o;
        o.BackupFolder = s->Home.filePath(QStringLiteral("Backup"));
        o.LogFolder = s->Home.filePath(QStringLiteral("Log"));
        TDM_Create schema(*s->Db, o);
        QString err;
        // err is passed by reference, so Must sees the text that the call has just written into
        // it.
        Must(schema.CreateBaseTables(&err), err);

        // One transaction covers the group, the switches and the schedules, which spares SQLite a
        // commit for each row.
        TKroTransaction tx(*s->Db);
        TKroQuery q(*s->Db);
        // The group is itself a Device row, with id 1. The switches below name it in PID_Logical,
        // and the two group schedules have it as their node.
        Must(q.Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                   "PID_Department, DeviceType, IPMGMTMODE, ActiveDevice, IP, Is_PoE, DELETED) VALUES "
                                   "(1, 'All switches', 0, 0, 0, 0, 0, 1, 'Group', 0, 0)")),
             q.LastError());
        Must(q.Prepare(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                      "PID_Department, DeviceType, IPMGMTMODE, ActiveDevice, IP, Is_PoE, DELETED, "
                                      "MODELNAME) VALUES (:pID, :pName, 1, 0, 0, 1, 0, 1, :pIP, 0, 0, 'IKQ206')")),
             q.LastError());
        for (int d = 0; d < kDevices; ++d) {
            q.Bind(QStringLiteral("pID"), 1001 + d);
            q.Bind(QStringLiteral("pName"), QStringLiteral("스위치-%1").arg(d));
            q.Bind(QStringLiteral("pIP"), QStringLiteral("10.1.%1.%2").arg(d / 250).arg(d % 250 + 1));
            Must(q.Exec(), q.LastError());
        }
        Must(q.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, Data) "
                                      "VALUES (:pID, 2, :pName, :pData)")),
             q.LastError());
        // The group schedules differ only in the CSV flag, so their timings compare output formats
        // over the same rows. The device schedule alone selects ports.
        const struct {
            std::int32_t ID;
            std::int32_t Node;
            bool Csv;
            int Ports;
        } schedules[] = {
            {kGroupSchedulePdf, 1, false, 0}, {kGroupScheduleCsv, 1, true, 0}, {kDeviceSchedule, 1001, false, 16}};
        for (const auto& sc : schedules) {
            q.Bind(QStringLiteral("pID"), sc.ID);
            q.Bind(QStringLiteral("pName"), QStringLiteral("Bench %1").arg(sc.ID));
            q.Bind(QStringLiteral("pData"), OptionBlock(sc.Node, sc.Csv, sc.Ports));
            Must(q.Exec(), q.LastError());
        }
        // The commit must come here: tx stays in scope until the lambda ends, while each day below
        // opens a transaction on the same database.
        Must(tx.Commit(), tx.LastError());

        TColumnOps ops(*s->Db, [](const QString&) {});
        // Holds 4 x 24 = 96 compressed blobs, made once and reused for each day because
        // TrafficHour does not depend on the date. Device 2, hour 5 is at index 2 * 24 + 5 = 53.
        std::vector<QByteArray> hours;
        for (int dev = 0; dev < kTrafficDevices; ++dev) {
            for (int h = 0; h < 24; ++h) {
                hours.push_back(TrafficHour(dev, h));
            }
        }
        for (int day = 0; day < kDays; ++day) {
            const QDate date = kFirstDay.addDays(day);
            const QString mds = TableNames::Dated(QStringLiteral("MDS_"), date);
            const QString trf = TableNames::Dated(QStringLiteral("Trf_"), date);
            ops.CreateTable(mds);
            ops.CreateTable(trf);
            // Each day's 3226 detections and 96 traffic rows are committed together, after both
            // tables exist.
            TKroTransaction dayTx(*s->Db);
            TKroQuery ins(*s->Db);
            // The table name passed as the second argument takes the place of [TableName]. The one
            // bound value pSeq fills both SeqNo and RecNo.
            Must(
                ins.Prepare(QStringLiteral(
                                "INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, "
                                "SvTime2, ParentGrp, grp_code, grp_name, sig_code, sig_name, smac, protocol, sip, dip, "
                                "sport, dport, port_no, spoofing, drop_sum, PktPerSec, FlowAction, DataType, RecNo, "
                                "ActionValue) VALUES (:pDev, :pDT, :pSeq, :pDate, :pDur, :pSv1, :pSv2, 1, 1, 'Rules', "
                                ":pSig, :pSigName, :pMac, 6, :pSip, :pDip, :pSport, :pDport, :pPort, 0, :pDrop, :pPps, "
                                "2, 17, :pSeq, 5)"),
                            mds),
                ins.LastError());
            // Stored times are seconds less PackedTimeOffset, whereas the range that RunSchedule
            // hands to the reporter is not shifted.
            const std::int64_t dayStart = DateTimeToSeconds(ToDateValue(date)) - PackedTimeOffset;
            for (int i = 0; i < kDetectionsPerDay; ++i) {
                // Runs on across days, from 0 to 100,005, so sequence numbers are unique in the
                // month and the modulo patterns below do not restart at midnight.
                const int seq = day * kDetectionsPerDay + i;
                // Spreads the starts evenly, about 27 seconds apart. The last one falls at second
                // 86372, or 23:59:32, so each start belongs to its table's date, though a late
                // detection may end after midnight.
                const std::int64_t start = dayStart + (i * 86399LL) / kDetectionsPerDay;
                // 7 and 200 share no factor, so any 200 consecutive detections touch each switch
                // once: seq 1 goes to 1008, seq 29 to 1004.
                ins.Bind(QStringLiteral("pDev"), 1001 + (seq * 7) % kDevices);
                ins.Bind(QStringLiteral("pDT"), static_cast<qint64>(start));
                ins.Bind(QStringLiteral("pSeq"), seq);
                ins.Bind(QStringLiteral("pDate"), static_cast<qint64>(DateToDayNumber(date)));
                ins.Bind(QStringLiteral("pDur"), 10 + seq % 600);
                ins.Bind(QStringLiteral("pSv1"), static_cast<qint64>(start));
                // Must use the same expression as pDur so that the end less the start equals the
                // stored duration, 10 to 609 seconds.
                ins.Bind(QStringLiteral("pSv2"), static_cast<qint64>(start + 10 + seq % 600));
                ins.Bind(QStringLiteral("pSig"), 101 + seq % 23);
                // Repeats the cycle of pSig, so each of the 23 codes keeps one name: seq 23 is
                // code 101 again.
                ins.Bind(QStringLiteral("pSigName"), QStringLiteral("Signature %1").arg(101 + seq % 23));
                ins.Bind(QStringLiteral("pMac"), static_cast<qint64>(0x001122000000LL + seq % 5000));
                ins.Bind(QStringLiteral("pSip"), static_cast<qint64>(0x0A000000u | static_cast<unsigned>(seq % 4000)));
                ins.Bind(QStringLiteral("pDip"), static_cast<qint64>(0xC0A80000u | static_cast<unsigned>(seq % 300)));
                ins.Bind(QStringLiteral("pSport"), (seq % 60000) + 1);
                ins.Bind(QStringLiteral("pDport"), 0x5000 + seq % 16);
                ins.Bind(QStringLiteral("pPort"), seq % 24);
                ins.Bind(QStringLiteral("pDrop"), static_cast<qint64>(100 + seq % 10000));
                ins.Bind(QStringLiteral("pPps"), 1.5 * (seq % 1000));
                Must(ins.Exec(), ins.LastError());
            }
            TKroQuery tin(*s->Db);
            Must(tin.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES (:pID, :pHH, :pBlob)"),
                             trf),
                 tin.LastError());
            for (int dev = 0; dev < kTrafficDevices; ++dev) {
                for (int h = 0; h < 24; ++h) {
                    tin.Bind(QStringLiteral("pID"), 1001 + dev);
                    tin.Bind(QStringLiteral("pHH"), h);
                    tin.Bind(QStringLiteral("pBlob"), hours[static_cast<std::size_t>(dev * 24 + h)]);
                    Must(tin.Exec(), tin.LastError());
                }
            }
            Must(dayTx.Commit(), dayTx.LastError());
        }
        return s;
    }();
    return *site;
}

double MaxRssMiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process, so it never
    // falls between benchmarks.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Times a complete run: reading the options, opening the data module and making the report. Only
// the removal of the output is left out.
void RunSchedule(benchmark::State& State, std::int32_t Schedule) {
    Site& site = TheSite();
    const std::int64_t start = DateTimeToSeconds(ToDateValue(kFirstDay));
    // The range ends at the last second of the last day, so it spans 31 * 86400 - 1 = 2,678,399
    // seconds.
    const std::int64_t end = DateTimeToSeconds(ToDateValue(kFirstDay.addDays(kDays - 1), QTime(23, 59, 59)));
    for (auto _ : State) {
        TAppOptions options;
        QString err;
        Must(options.SetArguments({QString::number(Schedule), QStringLiteral("%1/%2").arg(start).arg(end)}, &err) &&
                 options.LoadSettings(site.Home.path(), &err),
             err);
        // A new data module for each iteration makes every run read its rows again. The options
        // are declared first so that they outlive it.
        TDM_Reporter dm(options, *site.Db, nullptr);
        Must(dm.DataModuleCreate() == TDM_Reporter::TStatus::Ok, dm.LastError());
        TKROReporter run(dm);
        // No recipient is set: the run ends "not mailed" once the file is made.
        const int code = run.Execute();
        Must(code == ExitNotMailed && QFileInfo::exists(run.OutputPath()),
             QStringLiteral("run of schedule %1 ended with %2").arg(Schedule).arg(code));
        State.counters["report_MB"] = static_cast<double>(QFileInfo(run.OutputPath()).size()) / 1e6;
        // An empty path means that no separate list file was made, and counts as 0. Sizes are in
        // units of 10^6 bytes, unlike the MiB of the memory counter.
        State.counters["lists_MB"] =
            run.ListsPath().isEmpty() ? 0.0 : static_cast<double>(QFileInfo(run.ListsPath()).size()) / 1e6;
        // Removing the files is kept off the clock. It also makes the existence check above prove
        // that the current run wrote its report.
        State.PauseTiming();
        QFile::remove(run.OutputPath());
        if (!run.ListsPath().isEmpty()) {
            QFile::remove(run.ListsPath());
        }
        State.ResumeTiming();
    }
    State.counters["maxrss_MiB"] = MaxRssMiB();
}

void BM_GroupReportPdf(benchmark::State& State) {
    RunSchedule(State, kGroupSchedulePdf);
}

void BM_GroupReportCsv(benchmark::State& State) {
    RunSchedule(State, kGroupScheduleCsv);
}

void BM_DeviceReport16Ports(benchmark::State& State) {
    RunSchedule(State, kDeviceSchedule);
}

// Reads every column of every detection row of the month, as bare as the database layer allows.
void BM_BareDetectionScan(benchmark::State& State) {
    Site& site = TheSite();
    for (auto _ : State) {
        qint64 rows = 0;
        for (int day = 0; day < kDays; ++day) {
            TKroQuery q(*site.Db);
            Must(q.Exec(QStringLiteral("SELECT * FROM [TableName]"),
                        TableNames::Dated(QStringLiteral("MDS_"), kFirstDay.addDays(day))),
                 q.LastError());
            // The column count is fixed for a result set, so it is read once per table and not per
            // row.
            const int columns = q.Record().count();
            while (q.Next()) {
                for (int c = 0; c < columns; ++c) {
                    // The values are not used otherwise, so this keeps the compiler from dropping
                    // the reads.
                    benchmark::DoNotOptimize(q.Value(c));
                }
                ++rows;
            }
        }
        Must(rows == static_cast<qint64>(kDays) * kDetectionsPerDay, QStringLiteral("scan rows"));
    }
    State.counters["maxrss_MiB"] = MaxRssMiB();
}

// The data module's part of the group report: the month's detections of the group read from the day tables and
// converted, once, into the run's detection history.
void BM_DetectionHistory(benchmark::State& State) {
    Site& site = TheSite();
    TAppOptions options;
    QString err;
    Must(options.SetArguments({QString::number(kGroupScheduleCsv)}, &err) &&
             options.LoadSettings(site.Home.path(), &err),
         err);
    // The module is opened outside the loop, so only building the history is timed, and the same
    // module serves each iteration.
    TDM_Reporter dm(options, *site.Db, nullptr);
    Must(dm.DataModuleCreate() == TDM_Reporter::TStatus::Ok, dm.LastError());
    for (auto _ : State) {
        // The later date goes first. The count must be exactly one month each time, so rows added
        // to those of an earlier iteration would be caught.
        const auto rows = dm.BuildMdsHistory(kFirstDay.addDays(kDays - 1), kFirstDay);
        Must(rows == kDays * kDetectionsPerDay, QStringLiteral("history rows"));
    }
    State.counters["maxrss_MiB"] = MaxRssMiB();
}

// Reads and inflates the month of traffic blobs of the device report's device.
void BM_BareTrafficScan(benchmark::State& State) {
    Site& site = TheSite();
    for (auto _ : State) {
        for (int day = 0; day < kDays; ++day) {
            TKroQuery q(*site.Db);
            Must(q.Prepare(QStringLiteral("SELECT ID, HH, Traffic FROM [TableName] WHERE (ID=:pID)"),
                           TableNames::Dated(QStringLiteral("Trf_"), kFirstDay.addDays(day))) &&
                     q.Bind(QStringLiteral("pID"), 1001) && q.Exec(),
                 q.LastError());
            while (q.Next()) {
                // Each day table yields 24 blobs for device 1001, or 744 in the month.
                benchmark::DoNotOptimize(ZlibDecompress(q.Value(2).toByteArray(), 122880));
            }
        }
    }
    State.counters["maxrss_MiB"] = MaxRssMiB();
}

// Benchmarks run in the order registered here. As the memory peak cannot fall, moving a heavy one
// up also raises the floor of maxrss_MiB for those after it.
BENCHMARK(BM_BareDetectionScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectionHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReportPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTrafficScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceReport16Ports)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must be set before the application object exists, because Qt picks its platform plugin in
    // that constructor. The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FlushExceptionLog();
    return 0;
}
