#pragma once
// Test site of the report run: a home folder with KRO_SVC.INI, the system's database (SQLite in the home's
// Data folder, or a scratch database on the PostgreSQL fixture) with the server's schema, and a configuration
// block of the test's own name held for the home as its running server holds it; helpers that write the rows the
// run reads.

#include "common/CU_ShareMem.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroDatabase.h"
#include "testing/ServerHold.h"
#include "testing/TestSupport.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kro::test {

class TestDatabase;

// A report option block (208 bytes) as the console writes it.
struct OptionBlock {
    std::int32_t NodeID = 0;
    std::uint8_t Term = 0;
    QString Title = QStringLiteral("Weekly Attack Report");
    bool ToCSV = false;
    std::uint8_t QueryMethods = 31;
    std::uint8_t DetailMethods = 31;
    std::uint8_t SortOrder = 0;
    std::vector<int> Ports; // 1-based
    QByteArray Bytes() const;
};

// One row of a day's detection table.
struct Detection {
    std::int64_t DeviceID = 1001;
    std::int64_t DetectTime = 0; // 0: made from SeqNo
    std::int64_t SeqNo = 1;
    std::int32_t ParentGrp = 0;
    std::int64_t Duration = 60;
    std::int64_t SvTime1 = 0; // packed times; 0: noon of the table's day
    std::int64_t SvTime2 = 0;
    QString GrpName = QStringLiteral("Rules");
    int SigCode = 101;
    QString SigName = QStringLiteral("TCP SYN Flood");
    std::int64_t Smac = 0;
    int Protocol = 6;
    std::int64_t Sip = 0x0100000A; // 10.0.0.1
    std::int64_t Dip = 0x0200000A; // 10.0.0.2
    int Sport = 0x5000;            // 80 in network order
    int Dport = 0xBB01;            // 443
    int PortNo = 0;
    int Spoofing = 0;
    std::int64_t DropSum = 100;
    double PktPerSec = 10;
    int FlowAction = 0;
    int DataType = 0;
    std::int64_t ActionValue = 0;
};

struct Account {
    std::int32_t UserIdx = 1;
    QString UserID = QStringLiteral("ops");
    QString MailFrom = QStringLiteral("kro@site.example");
    QString MailTo = QStringLiteral("ops@site.example");
    QString Server = QStringLiteral("127.0.0.1");
    int Port = 25;
    int Authentication = 0;
    QString MailAccount;
    QString MailPassword;
};

class ReportSite {
public:
    explicit ReportSite(const std::string& Engine);
    ~ReportSite();
    ReportSite(const ReportSite&) = delete;
    ReportSite& operator=(const ReportSite&) = delete;

    bool Ok() const { return FOk; }
    const QString& Error() const { return FError; }
    TKroDatabase& Db() { return *FDb; }
    TempHome& Home() { return FHome; }
    const QString& BlockName() const { return FBlockName; }
    // Writes KRO_SVC.INI: [Database] of this site, then Extra.
    void WriteIni(const QString& Extra = QString());

    void AddGroup(std::int32_t ID, const QString& Name, std::int32_t Parent, std::int32_t Manager1 = -1,
                  std::int32_t Manager2 = -1);
    void AddDevice(std::int32_t ID, const QString& Name, std::int32_t Parent, bool Active = true,
                   std::int32_t Manager1 = -1, std::int32_t Manager2 = -1, int DeviceType = 1,
                   const QString& Model = QStringLiteral("IKQ206"), int Deleted = 0);
    void AddAccount(const Account& A);
    void AddSchedule(std::int32_t ID, const QString& Name, const OptionBlock& Options, std::int32_t Manager01 = -1,
                     std::int32_t Manager02 = -1, int TaskType = 2);
    void SetSiteName(const QString& Name);
    // Creates the day's detection table (when missing) and adds the rows.
    void AddDetections(const QDate& Day, const std::vector<Detection>& Rows);
    void CreateDayTable(const QString& Table);
    // Exec a statement that must succeed.
    void Exec(const QString& Sql);

private:
    void InsertDevice(std::int32_t ID, const QString& Name, std::int32_t Parent, bool Active, std::int32_t Manager1,
                      std::int32_t Manager2, int DeviceType, const QString& Model, int Deleted, const QString& IP);

    TempHome FHome;
    std::unique_ptr<TestDatabase> FPgDb;
    TDbSettings FSettings;
    std::unique_ptr<TKroDatabase> FOwnDb;
    TKroDatabase* FDb = nullptr;
    std::unique_ptr<TDM_Create> FSchema;
    QString FBlockName;
    std::unique_ptr<TSharedMem> FBlock;
    std::unique_ptr<ServerHold> FHold;
    bool FOk = false;
    QString FError;
};

// Everything the daily log files of Home hold (written out first).
QString LogText(const TempHome& Home);

// Seconds since 1899-12-30 of a local date and time (the run's command-line unit).
std::int64_t LocalSeconds(const QDate& Day, const QTime& Time = QTime(0, 0));
// The packed time of a local date and time (the detection tables' unit).
std::int64_t PackedTime(const QDate& Day, const QTime& Time);

} // namespace kro::test
