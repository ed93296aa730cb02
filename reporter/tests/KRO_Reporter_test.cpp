// The program end to end: the real KRO_Reporter binary over a test site (each engine) and the SMTP sink.

#include "reporter/U_KROReporter.h"

#include "reporter/U_AppOptions.h"

#include "reporter/tests/ReportRunSupport.h"

#include "common/db/tests/DbTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/SmtpSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace kro::reporter {
namespace {

using test::Detection;
using test::OptionBlock;
using test::SmtpSink;

// Root 0 ─ group 1 "본사" (managers 3 and 4) ─ 1001 "코어 스위치-1", 1002 "sw, \"2\""
//        ─ group 5 "Lab" (no manager) ─ 1005 "lab-sw"
class ReporterProgramTest : public ::testing::TestWithParam<std::string> {
protected:
    const QDate Day{2024, 3, 5};

    void SetUp() override {
        Site = std::make_unique<test::ReportSite>(GetParam());
        if (!Site->Ok() && GetParam() == "postgres" && !test::PostgresRequired()) {
            GTEST_SKIP() << qPrintable(Site->Error());
        }
        ASSERT_TRUE(Site->Ok()) << qPrintable(Site->Error());
        Sink = std::make_unique<SmtpSink>(SmtpSink::Mode::Plain);
        ASSERT_TRUE(Sink->Start()) << qPrintable(Sink->Error());
        for (const int idx : {3, 4}) {
            test::Account a;
            a.UserIdx = idx;
            a.UserID = QStringLiteral("ops%1").arg(idx);
            a.MailTo = QStringLiteral("ops%1@site.example").arg(idx);
            a.Port = Sink->Port();
            Site->AddAccount(a);
        }
        Site->SetSiteName(QStringLiteral("HQ"));
        Site->AddGroup(1, QStringLiteral("본사"), 0, 3, 4);
        Site->AddGroup(5, QStringLiteral("Lab"), 0);
        Site->AddDevice(1001, QStringLiteral("코어 스위치-1"), 1);
        Site->AddDevice(1002, QStringLiteral("sw, \"2\""), 1);
        Site->AddDevice(1005, QStringLiteral("lab-sw"), 5);
        std::vector<Detection> rows;
        for (int i = 0; i < 12; ++i) {
            Detection d;
            d.DeviceID = i % 3 == 0 ? 1001 : (i % 3 == 1 ? 1002 : 1005);
            d.ParentGrp = d.DeviceID == 1005 ? 5 : 1;
            d.SeqNo = i + 1;
            d.SigCode = 101 + i % 2;
            d.SigName = i % 2 == 0 ? QStringLiteral("TCP SYN Flood") : QStringLiteral("UDP Flood");
            d.Sip = 0x0100000A + (static_cast<std::int64_t>(i) << 24);
            d.DropSum = 1000 + i;
            rows.push_back(d);
        }
        Site->AddDetections(Day, rows);
        ReportFolder = Site->Home().FilePath(QStringLiteral("ReportData"));
    }

    QString Range() const {
        return QStringLiteral("%1/%2")
            .arg(test::LocalSeconds(Day.addDays(-6)))
            .arg(test::LocalSeconds(Day, QTime(23, 59, 59)));
    }

    QStringList Arguments(const QStringList& Positional) const {
        return QStringList{QStringLiteral("--home"), Site->Home().Path(), QStringLiteral("--config-block"),
                           Site->BlockName()} +
               Positional;
    }

    bool Start(test::ChildProcess& Child, const QStringList& Positional) {
        test::ChildProcess::Options o;
        o.OutputFile = Site->Home().FilePath(QStringLiteral("reporter-%1.out").arg(++FRuns));
        o.ErrorFile = Site->Home().FilePath(QStringLiteral("reporter-%1.err").arg(FRuns));
        o.EndWithParent = true;
        return Child.Start(QStringLiteral(KRO_REPORTER_PATH), Arguments(Positional), o);
    }

    // Runs the program to its end; its exit code.
    int Run(const QStringList& Positional, int TimeoutMs = 120000) {
        test::ChildProcess child;
        EXPECT_TRUE(Start(child, Positional)) << qPrintable(child.Error());
        EXPECT_TRUE(child.WaitForFinished(TimeoutMs));
        return child.ExitCode();
    }

    int RunSchedule(std::int32_t ID) { return Run({QString::number(ID), Range()}); }

    QStringList Reports() const { return QDir(ReportFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QString LogText() { return test::LogText(Site->Home()); }

    // What the last run started wrote on standard error.
    QString LastErrors() const {
        QFile f(Site->Home().FilePath(QStringLiteral("reporter-%1.err").arg(FRuns)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no file)");
    }

    std::unique_ptr<test::ReportSite> Site;
    std::unique_ptr<SmtpSink> Sink;
    QString ReportFolder;

private:
    int FRuns = 0;
};

QString PdfText(const QString& File) {
    QByteArray out;
    EXPECT_TRUE(test::ChildProcess::Run(QStringLiteral("pdftotext"),
                                        {QStringLiteral("-layout"), File, QStringLiteral("-")},
                                        QProcessEnvironment::systemEnvironment(), 60000, out));
    return QString::fromUtf8(out);
}

TEST_P(ReporterProgramTest, PdfReportIsFiledAndMailed) {
    OptionBlock b;
    b.NodeID = 1;
    b.Term = 1;
    b.Title = QStringLiteral("주간 공격 보고서");
    Site->AddSchedule(21, QStringLiteral("Weekly 본사"), b);
    ASSERT_EQ(RunSchedule(21), ExitOk) << qPrintable(LogText());
    // Standard error is for what went wrong: the run's trace is in the daily log's debug lines only.
    EXPECT_EQ(LastErrors(), QString());
    EXPECT_TRUE(LogText().contains(QStringLiteral("/ 21 / ") + Range())) << qPrintable(LogText());
    EXPECT_TRUE(LogText().contains(QStringLiteral("/ Report.Execute"))) << qPrintable(LogText());

    const QStringList files = Reports();
    ASSERT_EQ(files.size(), 1) << qPrintable(files.join(QLatin1Char(' ')));
    static const QRegularExpression name(QStringLiteral("^Weekly 본사-(\\d{8}-\\d{6})\\.pdf$"));
    const auto match = name.match(files.at(0));
    ASSERT_TRUE(match.hasMatch()) << qPrintable(files.at(0));
    const QString stamp = match.captured(1);
    const QString path = QDir(ReportFolder).filePath(files.at(0));
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));

    // The group's two managers, one mail each.
    ASSERT_TRUE(Sink->WaitForMails(2, 30000));
    const auto mails = Sink->Mails();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails.at(0).Recipients, QStringList{QStringLiteral("ops3@site.example")});
    EXPECT_EQ(mails.at(1).Recipients, QStringList{QStringLiteral("ops4@site.example")});
    const test::SinkMail& m = mails.at(0);
    EXPECT_EQ(m.Header("subject"), QStringLiteral("Weekly 본사. (") + stamp + QStringLiteral(" : 본사)"));
    const QString expectedBody = QStringLiteral("  KRO Scheduling Weekly Report.\r\n") + QString(46, QLatin1Char('-')) +
                                 QStringLiteral(" \r\n     - From : HQ KRO Sever \r\n     - Target : 본사\r\n"
                                                "     - Range : 2024.02.28 ~ 2024.03.05\r\n");
    EXPECT_EQ(m.RawBody, expectedBody);
    ASSERT_EQ(m.Attachments.size(), 1);
    EXPECT_EQ(m.Attachments.at(0).FileName, files.at(0));
    EXPECT_EQ(m.Attachments.at(0).Data, bytes);

    const QString text = PdfText(path);
    qsizetype at = 0;
    for (const QString& piece :
         {QStringLiteral("주간 공격 보고서"), QStringLiteral("2024.02.28"), QStringLiteral("코어 스위치-1")}) {
        const qsizetype found = text.indexOf(piece, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << qPrintable(piece) << "\n" << qPrintable(text);
        at = found < 0 ? at : found;
    }
    // Keep the report to look at.
    const QString keep = qEnvironmentVariable("KRO_TEST_BINARY_DIR") + QStringLiteral("/reporter-sample-") +
                         QString::fromStdString(GetParam()) + QStringLiteral(".pdf");
    QFile::remove(keep);
    QFile::copy(path, keep);
}

TEST_P(ReporterProgramTest, EdgeCases) {
    struct Case {
        const char* Name;
        std::int32_t Node;
        bool ToCSV;
        std::uint8_t Details;
        bool Detections; // a period with detections
        int Exit;
        int Files;
        int Mails;
        const char* Log; // in the daily log; empty: nothing checked
    };
    const Case cases[] = {
        {"unknown target", 77, false, 31, true, ExitUnknownTarget, 0, 0, "Unknown Target Device"},
        {"nothing to report", 1, false, 31, false, ExitOk, 0, 0, ""},
        {"empty CSV", 1, true, 0, true, ExitOk, 1, 2, ""},
        {"no administrator", 5, false, 31, true, ExitNotMailed, 1, 0, "No administrator specified."},
    };
    std::int32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(ReportFolder).removeRecursively();
        const int mailsBefore = static_cast<int>(Sink->Mails().size());
        OptionBlock b;
        b.NodeID = c.Node;
        b.Term = 1;
        b.ToCSV = c.ToCSV;
        b.DetailMethods = c.Details;
        ++id;
        Site->AddSchedule(id, QStringLiteral("Edge %1").arg(id), b);
        const QString range = c.Detections ? Range()
                                           : QStringLiteral("%1/%2")
                                                 .arg(test::LocalSeconds(Day.addDays(-30)))
                                                 .arg(test::LocalSeconds(Day.addDays(-20)));
        EXPECT_EQ(Run({QString::number(id), range}), c.Exit);
        const QStringList files = Reports();
        EXPECT_EQ(files.size(), c.Files) << qPrintable(files.join(QLatin1Char(' ')));
        if (c.Mails > 0) {
            EXPECT_TRUE(Sink->WaitForMails(mailsBefore + c.Mails, 30000));
        }
        EXPECT_EQ(Sink->Mails().size(), mailsBefore + c.Mails);
        if (*c.Log != '\0') {
            EXPECT_TRUE(LogText().contains(QString::fromUtf8(c.Log))) << qPrintable(LogText());
        }
        if (c.ToCSV && !files.isEmpty()) {
            EXPECT_TRUE(files.at(0).endsWith(QLatin1String(".csv")));
            EXPECT_EQ(QFileInfo(QDir(ReportFolder).filePath(files.at(0))).size(), 0);
            const auto mails = Sink->Mails();
            ASSERT_EQ(mails.back().Attachments.size(), 1);
            EXPECT_TRUE(mails.back().Attachments.at(0).Data.isEmpty());
        }
    }

    // No report schedule of that ID.
    EXPECT_EQ(RunSchedule(999), ExitNoSchedule);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Not Find Reporting Options")));
    // A command line that is no schedule ID, or whose period is not two numbers of seconds: refused, nothing made
    // (schedule 41 exists; its run would find nothing to report in an empty period).
    QDir(ReportFolder).removeRecursively();
    const int mailsBefore = static_cast<int>(Sink->Mails().size());
    for (const QStringList& args :
         {QStringList{QStringLiteral("abc"), Range()}, QStringList{QStringLiteral("41"), QStringLiteral("abc")},
          QStringList{QStringLiteral("41"), QStringLiteral("5")},
          QStringList{QStringLiteral("41"), QStringLiteral("1/x")},
          QStringList{QStringLiteral("41"), QStringLiteral("-5/7")}}) {
        EXPECT_EQ(Run(args), ExitUsage) << qPrintable(args.join(QLatin1Char(' ')));
        EXPECT_TRUE(Reports().isEmpty());
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("the period \"abc\" is not two whole numbers of seconds")))
        << qPrintable(LogText());
    EXPECT_EQ(Sink->Mails().size(), mailsBefore);
    // The server is not running: its configuration block does not exist.
    {
        test::ChildProcess child;
        test::ChildProcess::Options o;
        ASSERT_TRUE(child.Start(QStringLiteral(KRO_REPORTER_PATH),
                                {QStringLiteral("--home"), Site->Home().Path(), QStringLiteral("--config-block"),
                                 QStringLiteral("KRO_TEST_no_such_block"), QStringLiteral("41"), Range()},
                                o));
        ASSERT_TRUE(child.WaitForFinished(60000));
        EXPECT_EQ(child.ExitCode(), ExitNoServer);
    }
    // The database cannot be opened.
    Site->Home().WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=oracle\n");
    EXPECT_EQ(RunSchedule(41), ExitNoDatabase);
    Site->WriteIni();
    // A period whose start is after its end is refused, saying so, and nothing is made.
    QDir(ReportFolder).removeRecursively();
    EXPECT_EQ(Run({QStringLiteral("41"), QStringLiteral("%1/%2")
                                             .arg(test::LocalSeconds(Day, QTime(23, 0)))
                                             .arg(test::LocalSeconds(Day.addDays(-6)))}),
              ExitBadPeriod);
    EXPECT_TRUE(LogText().contains(QStringLiteral("The period is reversed: its start 2024.03.05 23:00:00 is after its "
                                                  "end 2024.02.28 00:00:00")))
        << qPrintable(LogText());
    EXPECT_TRUE(Reports().isEmpty());
}

// Every failure of a run is said on standard error as well as in the daily log: a run by hand shows why it ended.
TEST_P(ReporterProgramTest, FailuresAreSaidOnStandardError) {
    OptionBlock b;
    b.NodeID = 987654; // not in the device tree
    Site->AddSchedule(42, QStringLiteral("Lost target"), b);
    Site->Home().WriteFile(QStringLiteral("afile"), "not a folder");
    struct Case {
        const char* Name;
        QStringList Args;    // after "--home"
        QString Ini;         // added to the site's KRO_SVC.INI
        QByteArray Variable; // KRO_BLOCK_SUFFIX; empty: unset
        int Code;
        QString Reason;
    };
    const QString home = Site->Home().Path();
    const QStringList block{QStringLiteral("--config-block"), Site->BlockName()};
    const std::vector<Case> cases{
        {"no server of the home",
         {QStringLiteral("41"), Range()},
         {},
         "_none",
         ExitNoServer,
         QStringLiteral("no configuration block \"ShareMem_AppConfigData_none\" (is the server of %1 running?)")
             .arg(home)},
        {"the report folder cannot be made",
         block + QStringList{QStringLiteral("41"), Range()},
         QStringLiteral("[Init]\nReport=%1/sub\n").arg(Site->Home().FilePath(QStringLiteral("afile"))),
         {},
         ExitReportFailed,
         QStringLiteral("cannot create the report folder")},
        {"no such schedule",
         block + QStringList{QStringLiteral("999"), Range()},
         {},
         {},
         ExitNoSchedule,
         QStringLiteral("no report schedule with ID 999")},
        {"a target not in the tree",
         block + QStringList{QStringLiteral("42"), Range()},
         {},
         {},
         ExitUnknownTarget,
         QStringLiteral("the target of report schedule 42 is not in the device tree")},
        {"a reversed period",
         block + QStringList{QStringLiteral("41"), QStringLiteral("1000000000/1")},
         {},
         {},
         ExitBadPeriod,
         QStringLiteral("The period is reversed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Site->WriteIni(c.Ini);
        test::ChildProcess::Options o;
        o.Environment.remove(QStringLiteral("KRO_BLOCK_SUFFIX"));
        if (!c.Variable.isEmpty()) {
            o.Environment.insert(QStringLiteral("KRO_BLOCK_SUFFIX"), QString::fromLatin1(c.Variable));
        }
        const test::ChildProcess::Captured r = test::ChildProcess::RunCaptured(
            QStringLiteral(KRO_REPORTER_PATH), QStringList{QStringLiteral("--home"), home} + c.Args, o, 120000);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, c.Code) << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.contains(QStringLiteral("KRO_Reporter: ") + c.Reason)) << r.Errors.toStdString();
    }
    Site->WriteIni();
}

// A run on a home whose daily log cannot be written (its folder blocked by a file) says on standard error only why it
// failed, once: no complaint of the log about the run's trace or about Qt's notes (without XDG_RUNTIME_DIR, Qt notes
// the runtime folder it chose) is added there.
TEST_P(ReporterProgramTest, ABlockedLogAddsNothingToStandardError) {
    const QString log = Site->Home().FilePath(QStringLiteral("Log"));
    ASSERT_TRUE(QDir(log).removeRecursively());
    Site->Home().WriteFile(QStringLiteral("Log"), "a file where the log folder should be");
    // A run that ends as it reads its settings, after Qt has started.
    Site->WriteIni(QStringLiteral("[Init]\nReport=%1/sub\n").arg(log));
    test::ChildProcess::Options o;
    o.Environment.remove(QStringLiteral("KRO_BLOCK_SUFFIX"));
    o.Environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const test::ChildProcess::Captured r = test::ChildProcess::RunCaptured(
        QStringLiteral(KRO_REPORTER_PATH),
        {QStringLiteral("--home"), Site->Home().Path(), QStringLiteral("--config-block"), Site->BlockName(),
         QStringLiteral("41"), Range()},
        o, 120000);
    Site->WriteIni();
    ASSERT_TRUE(QFile::remove(log) && QDir().mkpath(log));
    ASSERT_TRUE(r.Ended);
    EXPECT_EQ(r.ExitCode, ExitReportFailed) << r.Errors.toStdString();
    const QStringList lines = r.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << r.Errors.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("KRO_Reporter: cannot create the report folder")))
        << r.Errors.toStdString();
}

// A home without its database (its server never ran there): the run says so with its own code, asks whether the
// server runs, and leaves no empty database file behind. It says so once on standard error, also where its daily log
// cannot be written (its folder blocked by a file, which stops the superuser too).
TEST_P(ReporterProgramTest, HomeWithoutDatabaseMakesNone) {
    if (GetParam() != "sqlite") {
        GTEST_SKIP() << "the file of the embedded engine";
    }
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "the log blocked" : "the log written");
        test::TempHome bare;
        bare.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=sqlite\n");
        if (blocked) {
            ASSERT_TRUE(QDir(bare.FilePath(QStringLiteral("Log"))).removeRecursively());
            bare.WriteFile(QStringLiteral("Log"), "a file where the log folder should be");
            ASSERT_TRUE(QFileInfo(bare.FilePath(QStringLiteral("Log"))).isFile());
        }
        const test::ChildProcess::Captured r =
            test::ChildProcess::RunCaptured(QStringLiteral(KRO_REPORTER_PATH),
                                            {QStringLiteral("--home"), bare.Path(), QStringLiteral("--config-block"),
                                             Site->BlockName(), QStringLiteral("41"), Range()},
                                            test::ChildProcess::Options(), 60000);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, ExitNoDatabase);
        EXPECT_FALSE(QFileInfo::exists(bare.FilePath(QStringLiteral("Data/KRO.sqlite3"))));
        const QString why = QStringLiteral("no database %1: is the server of %2 running?")
                                .arg(bare.FilePath(QStringLiteral("Data/KRO.sqlite3")), bare.Path());
        EXPECT_TRUE(r.Errors.contains(QStringLiteral("KRO_Reporter: ") + why)) << r.Errors.toStdString();
        EXPECT_EQ(r.Errors.count(why), 1) << r.Errors.toStdString();
        EXPECT_EQ(test::LogText(bare).contains(why), !blocked) << qPrintable(test::LogText(bare));
    }
}

// A month of a group of 200 switches: the PDF shows each list up to the limit (a bounded number of pages), the
// full lists go beside it as a CSV file and into the mail as a second attachment, and the sink accepts the
// mail. A limit that takes the report but not its lists: the mail carries the PDF and names the lists' file.
TEST_P(ReporterProgramTest, MonthOfTwoHundredDevicesStaysMailable) {
    constexpr int kDevices = 200;
    constexpr int kDays = 31;
    constexpr int kPerDay = 10;
    constexpr int kPaperRows = 100;
    const QDate first(2024, 1, 1);
    for (int d = 3; d < kDevices; ++d) {
        Site->AddDevice(2000 + d, QStringLiteral("스위치-%1").arg(d), 1);
    }
    for (int day = 0; day < kDays; ++day) {
        std::vector<Detection> rows;
        for (int i = 0; i < kPerDay; ++i) {
            Detection d;
            const int n = day * kPerDay + i;
            d.DeviceID = 2003 + n % (kDevices - 3);
            d.ParentGrp = 1;
            d.SeqNo = n + 1;
            d.SigCode = n % 5 == 0 ? 5 : 101 + n % 7; // 5: ARP spoofing, shown by its source MAC
            d.SigName = QStringLiteral("Signature %1").arg(d.SigCode);
            d.Smac = 0x001122330000LL + n;
            d.Sip = 0x0A000000 + n;
            d.DropSum = 700000 + n * 1000;
            d.PktPerSec = 1500000;
            rows.push_back(d);
        }
        Site->AddDetections(first.addDays(day), rows);
    }
    OptionBlock b;
    b.NodeID = 1;
    b.Term = 2;
    b.Title = QStringLiteral("Monthly Attack Report");
    Site->AddSchedule(61, QStringLiteral("Monthly"), b);
    // A paper share below the default keeps the run short; the default itself is checked with the options.
    Site->WriteIni(QStringLiteral("[Report]\nMaxDetailRows=%1\n").arg(kPaperRows));
    const QString range = QStringLiteral("%1/%2")
                              .arg(test::LocalSeconds(first))
                              .arg(test::LocalSeconds(first.addDays(kDays - 1), QTime(23, 59, 59)));
    // A month of detections under the sanitizers on a busy machine: the run may take its time.
    constexpr int kRunMs = 200000;
    ASSERT_EQ(Run({QStringLiteral("61"), range}, kRunMs), ExitOk) << qPrintable(LogText());

    const QStringList files = Reports();
    ASSERT_EQ(files.size(), 2) << qPrintable(files.join(QLatin1Char(' ')));
    const QString pdfName = files.filter(QStringLiteral(".pdf")).value(0);
    const QString csvName = files.filter(QStringLiteral(".csv")).value(0);
    ASSERT_FALSE(pdfName.isEmpty());
    EXPECT_EQ(QFileInfo(csvName).completeBaseName(), QFileInfo(pdfName).completeBaseName());
    const QString pdfPath = QDir(ReportFolder).filePath(pdfName);
    const QString text = PdfText(pdfPath);
    // Five lists of 100 rows, about 60 rows a page, and the summary: a few pages a list, however long the month.
    static const QRegularExpression pageOf(QStringLiteral("Page 1 of (\\d+)"));
    const auto pages = pageOf.match(text);
    ASSERT_TRUE(pages.hasMatch()) << qPrintable(text.left(2000));
    EXPECT_LE(pages.captured(1).toInt(), 2 + 5 * 2);
    const int total = kDays * kPerDay;
    EXPECT_EQ(text.count(QChar(0x2026) + QStringLiteral(" %1 more rows in the CSV attachment").arg(total - kPaperRows)),
              5);
    QFile csv(QDir(ReportFolder).filePath(csvName));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray lists = csv.readAll();
    EXPECT_EQ(lists.count("\r\n"), 5 * (2 + total));
    EXPECT_TRUE(lists.contains("00-11-22-33-00-00"));

    // The group's two managers, each with the report and its lists.
    ASSERT_TRUE(Sink->WaitForMails(2, 60000));
    for (const test::SinkMail& m : Sink->Mails()) {
        ASSERT_EQ(m.Attachments.size(), 2);
        EXPECT_EQ(m.Attachments.at(0).FileName, pdfName);
        EXPECT_EQ(m.Attachments.at(1).FileName, csvName);
        EXPECT_EQ(m.Attachments.at(1).Data, lists);
    }

    // A limit that the report keeps to but not its lists beside it (the PDF of 20 rows a list is smaller than the
    // one of 100): the mail carries the PDF, its body names the lists' file, and the PDF points to that file.
    const double limitMB = static_cast<double>(QFileInfo(pdfPath).size()) / (1024.0 * 1024.0);
    Site->WriteIni(QStringLiteral("[Report]\nMaxDetailRows=20\n[Mail]\nMaxAttachmentMB=%1\n").arg(limitMB, 0, 'f', 6));
    ASSERT_EQ(Run({QStringLiteral("61"), range}, kRunMs), ExitOk) << qPrintable(LogText());
    ASSERT_TRUE(Sink->WaitForMails(4, 60000));
    const test::SinkMail last = Sink->Mails().back();
    QStringList now = Reports();
    ASSERT_EQ(now.size(), 4);
    for (const QString& old : files) {
        now.removeAll(old);
    }
    const QString newPdf = now.filter(QStringLiteral(".pdf")).value(0);
    const QString newCsv = now.filter(QStringLiteral(".csv")).value(0);
    ASSERT_FALSE(newPdf.isEmpty() || newCsv.isEmpty()) << qPrintable(now.join(QLatin1Char(' ')));
    ASSERT_EQ(last.Attachments.size(), 1);
    EXPECT_EQ(last.Attachments.at(0).FileName, newPdf);
    EXPECT_TRUE(last.Body.contains(QStringLiteral("kept in the report folder : ") + newCsv)) << qPrintable(last.Body);
    EXPECT_FALSE(last.Body.contains(newPdf)) << qPrintable(last.Body);
    const QString shortText = PdfText(QDir(ReportFolder).filePath(newPdf));
    EXPECT_EQ(shortText.count(QChar(0x2026) +
                              QStringLiteral(" %1 more rows in %2 in the report folder").arg(total - 20).arg(newCsv)),
              5)
        << qPrintable(shortText.left(3000));
    EXPECT_FALSE(shortText.contains(QStringLiteral("CSV attachment")));
}

TEST_P(ReporterProgramTest, ScheduleNameCannotLeaveTheReportFolder) {
    OptionBlock b;
    b.NodeID = 1;
    b.Term = 1;
    Site->AddSchedule(31, QStringLiteral("../x/y"), b);
    ASSERT_EQ(RunSchedule(31), ExitOk) << qPrintable(LogText());
    const QStringList files = Reports();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^_x_y-\\d{8}-\\d{6}\\.pdf$")).match(files.at(0)).hasMatch())
        << qPrintable(files.at(0));
    EXPECT_FALSE(QFileInfo::exists(Site->Home().FilePath(QStringLiteral("x"))));
    EXPECT_TRUE(QDir(Site->Home().Path()).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());
    EXPECT_TRUE(Sink->WaitForMails(2, 30000));
    EXPECT_EQ(Sink->Mails().at(0).Header("subject").left(7), QStringLiteral("../x/y."));
}

TEST_P(ReporterProgramTest, TwoRunsAtOnce) {
    OptionBlock b;
    b.NodeID = 1;
    b.Term = 1;
    // The same name: both runs may stamp the same second, and neither file may replace the other.
    Site->AddSchedule(51, QStringLiteral("Twin"), b);
    b.ToCSV = true;
    Site->AddSchedule(52, QStringLiteral("Twin"), b, 4);
    test::ChildProcess first;
    test::ChildProcess second;
    ASSERT_TRUE(Start(first, {QStringLiteral("51"), Range()}));
    ASSERT_TRUE(Start(second, {QStringLiteral("52"), Range()}));
    ASSERT_TRUE(first.WaitForFinished(120000));
    ASSERT_TRUE(second.WaitForFinished(120000));
    EXPECT_EQ(first.ExitCode(), ExitOk) << qPrintable(LogText());
    EXPECT_EQ(second.ExitCode(), ExitOk) << qPrintable(LogText());
    const QStringList files = Reports();
    ASSERT_EQ(files.size(), 2) << qPrintable(files.join(QLatin1Char(' ')));
    EXPECT_EQ(files.filter(QStringLiteral(".pdf")).size(), 1);
    EXPECT_EQ(files.filter(QStringLiteral(".csv")).size(), 1);
    // Schedule 51 mails the group's two managers; 52 names manager 4 alone.
    ASSERT_TRUE(Sink->WaitForMails(3, 30000));
    EXPECT_EQ(Sink->Mails().size(), 3);
    const QByteArray csv = [&] {
        QFile f(QDir(ReportFolder).filePath(files.filter(QStringLiteral(".csv")).at(0)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(csv.contains("\"sw, \"\"2\"\"\"")) << csv.left(400).constData();
}

INSTANTIATE_TEST_SUITE_P(Engines, ReporterProgramTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

// The paper share and the mail limit: their defaults, the site's values, and the default again for values that
// make no sense.
TEST(ReporterRunTest, PaperShareAndMailLimitSettings) {
    struct Case {
        const char* Ini;
        int Rows;
        double MB;
    };
    const Case cases[] = {
        {"", 500, 20},
        {"[Report]\nMaxDetailRows=120\n[Mail]\nMaxAttachmentMB=2.5\n", 120, 2.5},
        {"[Report]\nMaxDetailRows=0\n[Mail]\nMaxAttachmentMB=-1\n", 500, 20},
        {"[Report]\nMaxDetailRows=many\n", 500, 20},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        home.WriteFile(QStringLiteral("KRO_SVC.INI"), c.Ini);
        TAppOptions o;
        QString error;
        ASSERT_TRUE(o.LoadSettings(home.Path(), &error)) << qPrintable(error);
        EXPECT_EQ(o.MaxDetailRows, c.Rows) << c.Ini;
        EXPECT_DOUBLE_EQ(o.MaxAttachmentMB, c.MB) << c.Ini;
    }
}

// The mail takes the report first, then each further file that still fits beside what it carries.
TEST(ReporterRunTest, AMailCarriesWhatFitsTheReportFirst) {
    const QStringList files{QStringLiteral("r.pdf"), QStringLiteral("r.csv")};
    constexpr qint64 mib = 1024 * 1024;
    struct Case {
        std::vector<qint64> Sizes;
        double LimitMB;
        QStringList Taken;
    };
    const Case cases[] = {
        {{mib, 55 * mib}, 100, files},  {{mib, 55 * mib}, 20, {QStringLiteral("r.pdf")}},
        {{mib, 19 * mib}, 20, files},   {{21 * mib, 2 * mib}, 20, {QStringLiteral("r.csv")}},
        {{21 * mib, 55 * mib}, 20, {}}, {{mib, 0}, 0, {QStringLiteral("r.csv")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TKROReporter::FittingFiles(files, c.Sizes, c.LimitMB), c.Taken)
            << c.Sizes[0] << " + " << c.Sizes[1] << " within " << c.LimitMB;
    }
}

TEST(ReporterRunTest, FileNamesSubjectAndBody) {
    struct Case {
        const char* Schedule;
        const char* File;
    };
    const Case cases[] = {
        {"Weekly", "Weekly"}, {"../x/y", "_x_y"},     {"a\\b:c", "a_b_c"},     {"..", "Report"},
        {"", "Report"},       {" .hidden", "hidden"}, {"줄\n바꿈", "줄_바꿈"}, {"Daily 본사", "Daily 본사"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TKROReporter::SafeFileName(QString::fromUtf8(c.Schedule)), QString::fromUtf8(c.File)) << c.Schedule;
    }
    EXPECT_LE(TKROReporter::SafeFileName(QString(300, QLatin1Char('a'))).size(), 200);

    EXPECT_EQ(
        TKROReporter::MailSubject(QStringLiteral("Daily"), QStringLiteral("20240305-010203"), QStringLiteral("Root")),
        QStringLiteral("Daily. (20240305-010203 : Root)"));
    const QDateTime start(QDate(2024, 2, 28), QTime(0, 0));
    const QDateTime end(QDate(2024, 3, 5), QTime(23, 59));
    const QString head =
        QStringLiteral("  KRO Scheduling %1 Report.\r\n") + QString(46, QLatin1Char('-')) + QStringLiteral(" \r\n");
    EXPECT_EQ(
        TKROReporter::MailBody(0, QStringLiteral("HQ"), QStringLiteral("10.0.0.9"), QStringLiteral("Root"), start, end),
        head.arg(QStringLiteral("Daily")) +
            QStringLiteral("     - From : HQ KRO Sever \r\n     - Target : Root\r\n     - Range : 2024.03.05\r\n"));
    EXPECT_EQ(TKROReporter::MailBody(2, QString(), QStringLiteral("10.0.0.9"), QStringLiteral("Root"), start, end),
              head.arg(QStringLiteral("Monthly")) +
                  QStringLiteral("     - From : KRO Sever (IP : 10.0.0.9)\r\n     - Target : Root\r\n"
                                 "     - Range : 2024.02.28 ~ 2024.03.05\r\n"));
    EXPECT_EQ(TKROReporter::MailBody(4, QStringLiteral("HQ"), QString(), QStringLiteral("G"), start, end),
              head.arg(QStringLiteral("Manually Complete")) +
                  QStringLiteral("     - From : HQ KRO Sever \r\n     - Target : G\r\n"));
}

} // namespace
} // namespace kro::reporter
