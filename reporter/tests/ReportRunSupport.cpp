/*
 * Sets up a report site for tests and fills its tables. The ReportSite constructor opens the
 * database, creates the base tables, makes and holds the configuration block and writes the INI
 * file, in that order, and stops at the first failure. The row helpers then share that database
 * through FDb, so a test must see Ok() return true before it calls them. They check with
 * ASSERT_TRUE, which leaves only the helper itself: the test is marked failed, but its next
 * statement still runs. OptionBlock::Bytes supplies the binary Data that AddSchedule stores, and
 * PackedTime the default times of AddDetections.
 */
#include "reporter/tests/ReportRunSupport.h"

#include "common/AppConfigData.h"
#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/SchemaOptions.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace kro::test {

namespace {

// Tells apart the blocks of several sites made by one process; the process ID in the block name
// does the same between processes.
std::atomic<int> gSiteSerial{0};

// Writes four bytes, lowest first, whatever the host's byte order. Nothing checks the range:
// Offset + 4 must not pass the end of B.
void Put32(QByteArray& B, int Offset, std::int32_t Value) {
    qToLittleEndian<qint32>(Value, B.data() + Offset);
}

void Put64(QByteArray& B, int Offset, std::int64_t Value) {
    qToLittleEndian<qint64>(Value, B.data() + Offset);
}

} // namespace

// Fills a zeroed block at fixed offsets, so bytes that are not set below stay 0. The title has
// room from byte 6 to byte 104 because ToCSV follows at 105; that is why its CP949 form is limited
// to 99 bytes.
QByteArray OptionBlock::Bytes() const {
    QByteArray b(208, '\0');
    Put32(b, 0, NodeID);
    b[4] = static_cast<char>(Term);
    const QByteArray title = StringToCp949(Title, 99);
    // The length counts CP949 bytes, not characters, since a Korean letter takes two. The default
    // title "Weekly Attack Report" gives 20 here and fills bytes 6 to 25.
    b[5] = static_cast<char>(title.size());
    std::memcpy(b.data() + 6, title.constData(), static_cast<std::size_t>(title.size()));
    b[105] = ToCSV ? 1 : 0;
    // The console leaves the period to the command line; values here must be replaced.
    Put64(b, 112, 111);
    Put64(b, 120, 222);
    b[128] = static_cast<char>(QueryMethods);
    b[129] = static_cast<char>(DetailMethods);
    b[130] = static_cast<char>(SortOrder);
    // One byte per port, counted from 1: port 1 sets byte 131 and port 64 sets byte 194. Values
    // must stay within 1 to 64, as 0 would overwrite the sort order at 130 and 65 would fall on
    // byte 195.
    for (const int p : Ports) {
        b[130 + p] = 1;
    }
    b[195] = 1;
    Put32(b, 196, 77);
    Put32(b, 200, 78);
    return b;
}

// Joins the files in name order without a separator. A file that cannot be opened is skipped, and
// a missing Log folder gives an empty text, so a test that expects a message to be absent passes
// in these cases too.
QString LogText(const TempHome& Home) {
    FlushExceptionLog();
    QString text;
    QDir dir(Home.FilePath(QStringLiteral("Log")));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

std::int64_t LocalSeconds(const QDate& Day, const QTime& Time) {
    return DateTimeToSeconds(ToDateValue(Day, Time));
}

// Shifts the seconds by a constant, so differences stay plain seconds: 12:01 is the packed time of
// 12:00 plus 60.
std::int64_t PackedTime(const QDate& Day, const QTime& Time) {
    return LocalSeconds(Day, Time) - PackedTimeOffset;
}

// Errors end up in FError and FOk stays false until the last step. If the PostgreSQL fixture
// fails, FDb is still null, so Db() and the row helpers must not be used then.
ReportSite::ReportSite(const std::string& Engine) {
    if (Engine == "sqlite") {
        // The program finds the SQLite file in its home's Data folder.
        FSettings.Engine = TDbEngine::SQLite;
        FSettings.FileName = FHome.FilePath(QStringLiteral("Data/KRO.sqlite3"));
        // FOwnDb owns the SQLite database, while FDb only points to the one in use. On the other
        // branch the owner is FPgDb.
        FOwnDb = std::make_unique<TKroDatabase>(FSettings);
        FDb = FOwnDb.get();
    } else {
        FPgDb = std::make_unique<TestDatabase>(Engine);
        if (!FPgDb->Ok()) {
            FError = FPgDb->Error();
            return;
        }
        FSettings = FPgDb->Settings();
        FDb = &FPgDb->Db();
    }
    TSchemaOptions o = kro::test::QuickSchemaOptions();
    o.VersionText = QStringLiteral("Ver 1.0.7.537");
    o.BackupFolder = FHome.FilePath(QStringLiteral("Backup"));
    // The same folder below the home that LogText reads.
    o.LogFolder = FHome.FilePath(QStringLiteral("Log"));
    FSchema = std::make_unique<TDM_Create>(*FDb, o);
    if (!FSchema->CreateBaseTables(&FError)) {
        return;
    }
    // With process ID 4321 the first site gets KRO_TEST_Report_4321_0 and the second
    // KRO_TEST_Report_4321_1.
    FBlockName = QStringLiteral("KRO_TEST_Report_%1_%2").arg(::getpid()).arg(gSiteSerial++);
    // The block reports failure by throwing. It is caught here so that the test reads the reason
    // from Error() like that of the other steps.
    try {
        FBlock = std::make_unique<TSharedMem>(FBlockName, ShareMemMode::CreateFresh, false, kAppConfigDataSize);
    } catch (const EShareMemError& e) {
        FError = e.Message();
        return;
    }
    FHold = std::make_unique<ServerHold>(FBlockName, FHome.Path());
    if (!FHold->Ok()) {
        FError = QStringLiteral("cannot hold the names of the block ") + FBlockName;
        return;
    }
    // The block was made with kAppConfigDataSize bytes and is used in place as the configuration
    // record. Just these three fields are set; the rest keeps what the fresh block holds.
    auto* config = reinterpret_cast<TAppConfigData*>(FBlock->Data());
    config->LanguageID = 18;
    config->DataPort = 12005;
    config->MaxDeviceCount = 100;
    WriteIni();
    FOk = true;
}

// The schema object was built on *FDb, so it goes before either database. The hold and the block
// are members and are released after this body, and FHome, declared first, is destroyed last, when
// the SQLite database is already closed.
ReportSite::~ReportSite() {
    FSchema.reset();
    FOwnDb.reset();
    FPgDb.reset();
}

// Extra is appended unchanged, so keys without a section line of their own would fall into
// [Database]. For SQLite only the driver is named, with no file path.
void ReportSite::WriteIni(const QString& Extra) {
    QString ini = QStringLiteral("[Database]\n");
    if (FSettings.Engine == TDbEngine::SQLite) {
        ini += QStringLiteral("Driver=sqlite\n");
    } else {
        // Name and User are filled in by one call, so a percent sign in the name is not taken for
        // the next place marker. No password is written.
        ini += QStringLiteral("Driver=postgres\nHost=%1\nPort=%2\nName=%3\nUser=%4\n")
                   .arg(FSettings.Host)
                   .arg(FSettings.Port)
                   .arg(FSettings.Name, FSettings.User);
    }
    FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), (ini + Extra).toUtf8());
}

void ReportSite::Exec(const QString& Sql) {
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Exec(Sql)) << qPrintable(q.LastError());
}

// A group is a Device row too: active, not deleted, of device type 0, without a model, and with
// the word "Group" where a device has its address.
void ReportSite::AddGroup(std::int32_t ID, const QString& Name, std::int32_t Parent, std::int32_t Manager1,
                          std::int32_t Manager2) {
    InsertDevice(ID, Name, Parent, true, Manager1, Manager2, 0, QString(), 0, QStringLiteral("Group"));
}

// The address is derived from the ID, so different IDs from 0 to 65535 get different addresses:
// 1001 / 256 = 3 and 1001 % 256 = 233 give 10.1.3.233.
void ReportSite::AddDevice(std::int32_t ID, const QString& Name, std::int32_t Parent, bool Active,
                           std::int32_t Manager1, std::int32_t Manager2, int DeviceType, const QString& Model,
                           int Deleted) {
    InsertDevice(ID, Name, Parent, Active, Manager1, Manager2, DeviceType, Model, Deleted,
                 QStringLiteral("10.1.%1.%2").arg(ID / 256).arg(ID % 256));
}

// Parent goes into PID_Logical alone; the other two PID columns are 0. AddGroup and AddDevice both
// end here, so a new column needs a value that suits both.
void ReportSite::InsertDevice(std::int32_t ID, const QString& Name, std::int32_t Parent, bool Active,
                              std::int32_t Manager1, std::int32_t Manager2, int DeviceType, const QString& Model,
                              int Deleted, const QString& IP) {
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(QStringLiteral(
        "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, DeviceType, "
        "IPMGMTMODE, ActiveDevice, IP, Is_PoE, DELETED, Manager1, Manager2, MODELNAME) "
        "VALUES (:pID, :pName, :pParent, 0, 0, :pType, 0, :pActive, :pIP, 0, :pDeleted, :pM1, :pM2, :pModel)")));
    q.Bind(QStringLiteral("pID"), ID);
    q.Bind(QStringLiteral("pName"), Name);
    q.Bind(QStringLiteral("pParent"), Parent);
    q.Bind(QStringLiteral("pType"), DeviceType);
    q.Bind(QStringLiteral("pActive"), Active ? 1 : 0);
    q.Bind(QStringLiteral("pIP"), IP);
    q.Bind(QStringLiteral("pDeleted"), Deleted);
    q.Bind(QStringLiteral("pM1"), Manager1);
    q.Bind(QStringLiteral("pM2"), Manager2);
    q.Bind(QStringLiteral("pModel"), Model);
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
}

// An account is two rows joined by UserIDX: the user in Manager and the mail settings in Manager2.
// The one value pUser fills User_ID, IDKey and UserName. There is no transaction around them, so
// the first row stays if the second insert fails.
void ReportSite::AddAccount(const Account& A) {
    TKroQuery m(*FDb);
    ASSERT_TRUE(m.Prepare(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PW, PowerLevel) "
                                         "VALUES (:pIdx, :pUser, :pUser, :pUser, 'hash-never-read', 1)")));
    m.Bind(QStringLiteral("pIdx"), A.UserIdx);
    m.Bind(QStringLiteral("pUser"), A.UserID);
    ASSERT_TRUE(m.Exec()) << qPrintable(m.LastError());
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(QStringLiteral(
        "INSERT INTO Manager2 (UserIDX, eMail_From, eMail_To, SMTPServer, SMTPPort, Authentication, MailAccount, "
        "MailPassword, AttackAlram, DeviceAlram) VALUES (:pIdx, :pFrom, :pTo, :pServer, :pPort, :pAuth, :pAccount, "
        ":pPassword, 1, 0)")));
    q.Bind(QStringLiteral("pIdx"), A.UserIdx);
    q.Bind(QStringLiteral("pFrom"), A.MailFrom);
    q.Bind(QStringLiteral("pTo"), A.MailTo);
    q.Bind(QStringLiteral("pServer"), A.Server);
    q.Bind(QStringLiteral("pPort"), A.Port);
    q.Bind(QStringLiteral("pAuth"), A.Authentication);
    q.Bind(QStringLiteral("pAccount"), A.MailAccount);
    q.Bind(QStringLiteral("pPassword"), A.MailPassword);
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
}

// ScheduleType, DayOfWeek and RunTime are fixed in the statement; a test that needs others has to
// change the row through Exec.
void ReportSite::AddSchedule(std::int32_t ID, const QString& Name, const OptionBlock& Options, std::int32_t Manager01,
                             std::int32_t Manager02, int TaskType) {
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(QStringLiteral(
        "INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, DayOfWeek, RunTime, Data, Manager01, "
        "Manager02) VALUES (:pID, :pType, :pName, 1, 0, 3600, :pData, :pM1, :pM2)")));
    q.Bind(QStringLiteral("pID"), ID);
    q.Bind(QStringLiteral("pType"), TaskType);
    q.Bind(QStringLiteral("pName"), Name);
    q.Bind(QStringLiteral("pData"), Options.Bytes());
    q.Bind(QStringLiteral("pM1"), Manager01);
    q.Bind(QStringLiteral("pM2"), Manager02);
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
}

// Needs a SiteInfo row to exist: on an empty table the UPDATE succeeds and changes nothing. Having
// no WHERE, it renames whatever rows are there.
void ReportSite::SetSiteName(const QString& Name) {
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(QStringLiteral("UPDATE SiteInfo SET SiteName=:pName")));
    q.Bind(QStringLiteral("pName"), Name);
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
}

void ReportSite::CreateDayTable(const QString& Table) {
    const auto exists = FDb->TableExists(Table, nullptr);
    // A check that fails gives no value and counts as "missing", so creation is then tried.
    if (exists.value_or(false)) {
        return;
    }
    FSchema->Columns().CreateTable(Table);
}

// The table is made before the transaction starts, and the rows are inserted by one prepared
// statement that is bound anew for each. A failed row leaves the method before Commit. The value
// pSeq fills both SeqNo and RecNo.
void ReportSite::AddDetections(const QDate& Day, const std::vector<Detection>& Rows) {
    const QString table = TableNames::Dated(QStringLiteral("MDS_"), Day);
    CreateDayTable(table);
    TKroTransaction tx(*FDb);
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(
        QStringLiteral("INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, SvTime2, "
                       "ParentGrp, grp_code, grp_name, sig_code, sig_name, smac, protocol, sip, dip, sport, dport, "
                       "port_no, spoofing, drop_sum, PktPerSec, FlowAction, DataType, RecNo, ActionValue) VALUES "
                       "(:pDev, :pDT, :pSeq, :pDate, :pDur, :pSv1, :pSv2, :pParent, 1, :pGrp, :pSig, :pSigName, "
                       ":pSmac, :pProto, :pSip, :pDip, :pSport, :pDport, :pPort, :pSpoof, :pDrop, :pPps, :pFlow, "
                       ":pType, :pSeq, :pValue)"),
        table))
        << qPrintable(q.LastError());
    for (const Detection& d : Rows) {
        // Zero means "not given" for the three times, so a real 0 cannot be stored. With the
        // defaults SeqNo 1 and Duration 60, a row starts at noon, has DetectTime noon + 1 and ends
        // at noon + 60. If SvTime1 is given, the other two are counted from it.
        const std::int64_t start = d.SvTime1 != 0 ? d.SvTime1 : PackedTime(Day, QTime(12, 0));
        q.Bind(QStringLiteral("pDev"), static_cast<qint64>(d.DeviceID));
        q.Bind(QStringLiteral("pDT"), static_cast<qint64>(d.DetectTime != 0 ? d.DetectTime : start + d.SeqNo));
        q.Bind(QStringLiteral("pSeq"), static_cast<qint64>(d.SeqNo));
        // Taken from the table's day, not from SvTime1, so the two can differ when a test passes a
        // start on another day.
        q.Bind(QStringLiteral("pDate"), static_cast<qint64>(DateToDayNumber(Day)));
        q.Bind(QStringLiteral("pDur"), static_cast<qint64>(d.Duration));
        q.Bind(QStringLiteral("pSv1"), static_cast<qint64>(start));
        q.Bind(QStringLiteral("pSv2"), static_cast<qint64>(d.SvTime2 != 0 ? d.SvTime2 : start + d.Duration));
        q.Bind(QStringLiteral("pParent"), d.ParentGrp);
        q.Bind(QStringLiteral("pGrp"), d.GrpName);
        q.Bind(QStringLiteral("pSig"), d.SigCode);
        q.Bind(QStringLiteral("pSigName"), d.SigName);
        q.Bind(QStringLiteral("pSmac"), static_cast<qint64>(d.Smac));
        q.Bind(QStringLiteral("pProto"), d.Protocol);
        q.Bind(QStringLiteral("pSip"), static_cast<qint64>(d.Sip));
        q.Bind(QStringLiteral("pDip"), static_cast<qint64>(d.Dip));
        q.Bind(QStringLiteral("pSport"), d.Sport);
        q.Bind(QStringLiteral("pDport"), d.Dport);
        q.Bind(QStringLiteral("pPort"), d.PortNo);
        q.Bind(QStringLiteral("pSpoof"), d.Spoofing);
        q.Bind(QStringLiteral("pDrop"), static_cast<qint64>(d.DropSum));
        q.Bind(QStringLiteral("pPps"), d.PktPerSec);
        q.Bind(QStringLiteral("pFlow"), d.FlowAction);
        q.Bind(QStringLiteral("pType"), d.DataType);
        q.Bind(QStringLiteral("pValue"), static_cast<qint64>(d.ActionValue));
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    ASSERT_TRUE(tx.Commit()) << qPrintable(tx.LastError());
}

} // namespace kro::test
