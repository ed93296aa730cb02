#pragma once
// The schema tool: brings the server's database to the state a start relies on (the database exists, the
// account may create tables, no stale session of an earlier run remains), creates and upgrades every fixed
// table with its seed rows, creates the dated tables ahead and drops them past retention. One object for the
// life of the server; the restore tool uses it on its own database.

#include "common/db/ColumnOps.h"
#include "common/db/DatedTables.h"
#include "common/db/KroDatabase.h"
#include "common/db/ServerLockKeeper.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace kro {

class TIniFile;
class TServerKey;
class TSiteKey;

// What the schema tool reads from the server's options.
struct TSchemaOptions {
    // The built-in values of the seed rows as the INI may replace them: [Security] FirstOperatorPassword
    // (default "jqd") and [Security] RootCommunity (default "sivrax").
    void ReadSeedSettings(const TIniFile& Ini);

    bool MDSTableConverted = false; // [Init] MDSTableConveted = 1: old detection tables need no "ssid"
    int ProgramRelease = 7;         // third and fourth numbers of the program's version
    int ProgramBuild = 537;
    QString VersionText; // "Ver 1.0.7.537", with "M" when the program carries an application tag
    QString SiteName;    // the application tag's text
    bool HasAppTag = false;
    QString FirstOperatorPassword = QStringLiteral("jqd"); // stored as a hash only, expired from the start
    QString RootCommunity = QStringLiteral("sivrax");      // SNMP community of the device tree's root row
    // Makes the first operator's stored hash; the system's (HashPassword) when not given.
    std::function<QString(const QString&)> PasswordHash;
    const TSiteKey* SiteKey = nullptr; // encrypts the seeded community; without one it is stored as given
    // Signs the operator accounts' rows (the server's alone): the seeded first operator, and every row once when
    // the signature column is added. Without it, older Manager tables are left without the column.
    const TServerKey* ServerKey = nullptr;
    std::function<int()> DataKeepDays;            // [Backup] data_day; 365 when not given
    QString BackupFolder;                         // [Backup] Data: "*.bak" files past retention go
    QString LogFolder;                            // [Init] Log: "*.Log" files past retention go
    std::function<void(const QString&)> DebugLog; // the options' debug log (written while Debug is on)
    // PostgreSQL: how often the server lock is checked, and what is told when another server took it (the line
    // for the log; the server stops).
    int ServerLockCheckMs = 5000;
    std::function<void(const QString&)> ServerLockLost;
    std::function<QDateTime()> Clock; // local time; the system clock when not given
    // The device configuration catalogue file; the one that ships when not given.
    std::function<QByteArray()> CatalogueText;
    // PostgreSQL: the consoles' account ([Database] ConsoleRole). When that role exists it is given the consoles'
    // rights (see ConsoleGrants) after the base run and after every run that makes dated tables.
    QString ConsoleRole;
    // ConsoleRole as [Database] ConsoleRole of the server's options file says (default "kro_console").
    void ReadConsoleRole(const TIniFile& Ini);
};

// Settings of the site row that the base run hands back to the server's options.
struct TSiteValues {
    struct TFirmwareServer {
        QString IP, UserID; // at most 49 characters each, as the options keep them
        QString UserPW;     // as stored (encrypted form or an old plain value)
        int Port = 21;
        int RunningCount = 5;
    };
    struct TPhoneListServer {
        int Type = 1;
        QString IP, UserID, UserPW; // UserPW as stored
    };
    std::optional<QString> SiteName;
    std::optional<int> SystemStartDate;      // whole day count of the site's StartDT
    std::optional<int> FWUpdateRunningCount; // set alone when the site table is new
    std::optional<TFirmwareServer> FirmwareServer;
    std::optional<TPhoneListServer> PhoneListServer;
    int StoredRelease = 0;
    int StoredBuild = 0;
};

class TDM_Create {
public:
    TDM_Create(TKroDatabase& Database, TSchemaOptions Options);

    TKroDatabase& Database() { return FDatabase; }
    TColumnOps& Columns() { return FOps; }

    // The start's connection to the database: the database created when it does not exist, connected, the
    // server lock taken (a second server on the same database is refused), sessions left by an earlier run of
    // this program ended, and the right to create tables checked. False with Error when the database cannot be
    // used. Call it on the thread that lives as long as the server: its session holds the lock.
    bool OpenServerDatabase(QString* Error);
    bool ClearDeadSessions(QString* Error);
    std::optional<bool> DatabaseRegistered(QString* Error);
    bool RegisterDatabase(QString* Error);

    // The base run of every start: every fixed table created or upgraded, the seed rows, the version numbers
    // and the site row. A table step that fails ends the table steps (logged with the table it worked on); the
    // site row still follows. False, with Error naming the table, when the run was cut short, the table list
    // cannot be read or the site-row step fails. A table is created together with its seed rows or not at all.
    bool CreateBaseTables(QString* Error);
    const TSiteValues& SiteValues() const { return FSiteValues; }

    // The upgrade that the base run (a fixed table, by its exact name in the system's spelling) or the dated
    // run (a dated table, by its family) gives one existing table, on its own. True when every statement of it
    // succeeded; false, with Error naming the table and each failure, when one failed or the name is no table
    // of the system. A table the step does not touch counts as succeeded.
    bool UpgradeTable(const QString& Table, QString* Error);

    // The dated tables of today and ahead, then the expired-table drop and the file purge. False, with Error,
    // when the drop or the purge fails.
    bool CreateDateTables(QString* Error);
    // The table list read again, the expired-table drop and the file purge.
    bool CleanOldData(QString* Error);
    // Detection tables of Count + 1 days from StartDay (see TDatedTables).
    void CreateDetectTables(int Number, const QDate& StartDay, int Count);
    // Drops the daily tables of Tables past retention and takes them off the list; returns the count.
    // EDbError when a drop fails.
    int Drop_OldTable(QStringList& Tables);

    // The table list read last.
    QStringList TableList() const;

    // PostgreSQL: what the base run gives the consoles' account ([Database] ConsoleRole, when that role exists),
    // for a caller that replaced tables (the restore tool): its rights on every table there is now, and what the
    // database gives every account taken back (see ConsoleGrants::DatabaseStatements). Logged; false, with Error,
    // when they could not be given.
    bool GiveConsoleRights(QString* Error);

private:
    void Log(const QString& Text) const;
    QDateTime Now() const;
    int KeepDays() const;
    bool Missing(const QString& Table) const;
    bool ReadTableList(QString* Error);
    bool DropAndPurge(QString* Error);
    // The consoles' rights on the tables there are now (logged when they cannot be given).
    bool GrantConsoleRights(QString* Error = nullptr);
    // What the database gives every account taken back from the consoles' account (logged, and logged when the
    // account keeps some of it because this account cannot take it back).
    bool TakeBackPublicRights(QString* Error = nullptr);

    // Steps of the base run.
    void ObsoleteTables();
    void SiteInfo();
    void SNMPUserProfile();
    void MgmtGroup();
    void DetectionSsid();
    void KroIni();
    void StartupCFG();
    void ConfigCatalogue();
    void Device();
    void Managers();
    void Schedule();
    void FirstOperator();
    void CurrentAlert();
    void MDSTmp();
    void IPUsers();
    void IPMData();
    void RegIPData();
    void PermitRule();
    void PermitDevice();
    void SLAlertProfile();
    void FWUpgradeProfile();
    void PortDescript();
    void ProtectSecrets();
    void SignAccounts();
    // The server's ledger of signatures was empty when this run began: rows of the first format are signed again.
    bool FFormerSignatures = false;
    void VersionUpdate();
    void SiteRow();
    void RootRow();

    void DetectionSsid(const QString& Table);
    void AddWhenAbsent(const QString& Table, const QString& Tested, const QStringList& Definitions);
    void WidenColumn(const QString& Table, const QString& Column, int Size);
    QString Secret(const QString& Plain) const;

    TKroDatabase& FDatabase;
    TSchemaOptions FOptions;
    std::unique_ptr<TServerLockKeeper> FLockKeeper; // PostgreSQL: holds the server lock
    TColumnOps FOps;
    mutable std::recursive_mutex FLock;
    QStringList FTableList;
    TDatedTables FDated;
    TSiteValues FSiteValues;
};

} // namespace kro
