/*
 * Creates, upgrades and seeds the system's tables at the server's start, and later adds the dated
 * tables and drops the expired ones. OpenServerDatabase comes first, as it opens the database and
 * takes the server lock, then CreateBaseTables runs its list of steps, and UpgradeTable repeats
 * the steps of one table on request. The steps share FTableList, the table names last read from
 * the database, FSiteValues, which SiteInfo fills for VersionUpdate, and FFormerSignatures, which
 * SignAccounts obeys. A failed statement travels as EDbError up to the public method, which turns
 * it into false and an error text. Work on the shared list is done under FLock.
 */
#include "common/db/DM_TableCreate.h"

#include "common/CU_ServerKey.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Password.h"
#include "common/CU_Secret.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/db/ConfigCatalogue.h"
#include "common/db/ConsoleGrants.h"
#include "common/db/KroQuery.h"
#include "common/db/Retention.h"
#include "common/db/SeedRows.h"
#include "common/db/TableNames.h"

#include <algorithm>
#include <vector>

namespace kro {

namespace {

// A query of the schema tool whose failure ends the step it belongs to.
class TStepQuery {
public:
    explicit TStepQuery(TKroDatabase& Database) : FQuery(Database) {}
    // A refused statement throws here, so a chain of Prepare, Bind and Exec needs no checks
    // between its parts and the step that wrote it simply ends.
    TStepQuery& Prepare(const QString& Sql) {
        if (!FQuery.Prepare(Sql)) {
            throw EDbError(FQuery.LastError());
        }
        return *this;
    }
    TStepQuery& Bind(const QString& Name, const QVariant& Value) {
        FQuery.Bind(Name, Value);
        return *this;
    }
    // The reference returned is to the query inside this object, so it lives no longer than the
    // object does. Callers that read rows after the statement keep a named TStepQuery; a temporary
    // one serves only when the result is used within the same expression, as in Open(...).Next().
    TKroQuery& Exec() {
        if (!FQuery.Exec()) {
            throw EDbError(FQuery.LastError());
        }
        return FQuery;
    }
    // Opening again on the same object reuses its one query, so the rows of the earlier statement
    // must have been read before the next Open.
    TKroQuery& Open(const QString& Sql) { return Prepare(Sql).Exec(); }

private:
    TKroQuery FQuery;
};

} // namespace

// Both values have a built-in default that holds when the ini file lacks the key. TDM_Create takes
// its options by value, so this has to run before the options are handed over; a later call
// changes nothing in an existing TDM_Create.
void TSchemaOptions::ReadSeedSettings(const TIniFile& Ini) {
    const QString section = QStringLiteral("Security");
    FirstOperatorPassword = Ini.ReadString(section, QStringLiteral("FirstOperatorPassword"), QStringLiteral("jqd"));
    RootCommunity = Ini.ReadString(section, QStringLiteral("RootCommunity"), QStringLiteral("sivrax"));
}

// A default name is used when the ini file has no entry, so the console rights are dealt with
// unless the role is emptied. GrantConsoleRights and TakeBackPublicRights both take an empty
// ConsoleRole as the sign to do nothing.
void TSchemaOptions::ReadConsoleRole(const TIniFile& Ini) {
    ConsoleRole =
        Ini.ReadString(QStringLiteral("Database"), QStringLiteral("ConsoleRole"), QStringLiteral("kro_console"));
}

// The two log callbacks capture this, so the object must stay at one address for its whole life.
// FDated works through FOps and is given FTableList itself, so it sees the same list that the
// steps here read.
TDM_Create::TDM_Create(TKroDatabase& Database, TSchemaOptions Options)
    : FDatabase(Database), FOptions(std::move(Options)), FOps(Database, [this](const QString& t) { Log(t); }),
      FDated(FOps, FTableList, [this](const QString& t) { Log(t); }) {}

void TDM_Create::Log(const QString& Text) const {
    if (FOptions.DebugLog) {
        FOptions.DebugLog(Text);
    }
}

// The option's clock replaces the system time when it is set. Seed rows, the day for new dated
// tables and the retention cut-off take their time from here, so one replaced clock moves them
// together.
QDateTime TDM_Create::Now() const {
    return FOptions.Clock ? FOptions.Clock() : QDateTime::currentDateTime();
}

// The setting is asked for at each use rather than kept, so a changed value counts from the next
// purge on. Without a source for it, 365 days are kept.
int TDM_Create::KeepDays() const {
    return FOptions.DataKeepDays ? FOptions.DataKeepDays() : 365;
}

// Asks the list that ReadTableList took last, not the database, so the answer is only as fresh as
// that reading. Names are compared without regard to case: "Manager" is found when the list has
// "manager".
bool TDM_Create::Missing(const QString& Table) const {
    return !FTableList.contains(Table, Qt::CaseInsensitive);
}

// Returns a copy made under the lock, so the caller can walk it while another thread reads the
// list anew or drops tables.
QStringList TDM_Create::TableList() const {
    std::lock_guard lock(FLock);
    return FTableList;
}

// On failure the former list stays in place and Error tells why. Callers must stop then, because
// the steps would decide between creating and upgrading by names that may be out of date.
bool TDM_Create::ReadTableList(QString* Error) {
    const auto names = FDatabase.TableNames(Error);
    if (!names) {
        return false;
    }
    FTableList = *names;
    return true;
}

// Without a site key the text comes back unchanged and is stored in clear. A later start that has
// the key converts such values in ProtectSecrets.
QString TDM_Create::Secret(const QString& Plain) const {
    return FOptions.SiteKey != nullptr ? FOptions.SiteKey->Encrypt(Plain) : Plain;
}

// ---- the start's connection ----

bool TDM_Create::ClearDeadSessions(QString* Error) {
    // The number of cleared sessions is of no interest here; a negative one is the sign of
    // failure, and zero is a success.
    return FDatabase.ClearStaleSessions(Error) >= 0;
}

// Three answers are possible: the database is there, it is not there, or the question itself
// failed (nothing, with Error set). Only a definite "not there" may lead to RegisterDatabase.
std::optional<bool> TDM_Create::DatabaseRegistered(QString* Error) {
    return FDatabase.Exists(Error);
}

bool TDM_Create::RegisterDatabase(QString* Error) {
    return FDatabase.Create(Error);
}

// The order matters: the database is looked for and created when absent, then opened, then locked
// for this server, and only then are left-over sessions cleared. Clearing them before the lock is
// held could remove the sessions of another server that is still running on the same database. The
// right to create tables is tested last, before the base run relies on it.
bool TDM_Create::OpenServerDatabase(QString* Error) {
    QString err;
    const auto known = DatabaseRegistered(&err);
    // An unanswered question is not taken as "absent", otherwise a connection problem would start
    // an attempt to create the database.
    if (!known) {
        if (Error != nullptr) {
            *Error = err;
        }
        return false;
    }
    if (!*known && !RegisterDatabase(Error)) {
        return false;
    }
    if (!FDatabase.Connection(Error).isOpen()) {
        return false;
    }
    // A second server on the same database is refused before it touches anything of the first one.
    if (FDatabase.Settings().Engine == TDbEngine::Postgres) {
        // Held by a thread of its own that checks it for the server's life.
        FLockKeeper =
            std::make_unique<TServerLockKeeper>(FDatabase, FOptions.ServerLockCheckMs, FOptions.ServerLockLost);
        if (!FLockKeeper->Start(Error)) {
            // A keeper that did not get the lock is dropped at once, so a non-empty FLockKeeper
            // means that its Start succeeded.
            FLockKeeper.reset();
            return false;
        }
    } else if (!FDatabase.LockForServer(Error)) {
        // Engines other than PostgreSQL take the lock through the database object itself, without
        // a keeper thread.
        return false;
    }
    if (!ClearDeadSessions(Error)) {
        return false;
    }
    return FDatabase.CanCreateTables(Error);
}

// ---- the base run ----

bool TDM_Create::CreateBaseTables(QString* Error) {
    // The values of an earlier run are cleared first, so that what a caller reads afterwards comes
    // from this run alone.
    FSiteValues = TSiteValues();
    // Read once before the steps, because FirstOperator and SignAccounts work with the same server
    // key during the run. SignAccounts has to judge by how the ledger stood at the beginning, not
    // by what the run itself may have added to it.
    FFormerSignatures = FOptions.ServerKey != nullptr && FOptions.ServerKey->LedgerEmpty();
    // The table steps in their order, each named after the table it works on.
    static const struct {
        const char* Table;
        void (TDM_Create::*Run)();
    } steps[] = {
        {"DeviceState", &TDM_Create::ObsoleteTables},
        {"SiteInfo", &TDM_Create::SiteInfo},
        {"SNMPUserProfile", &TDM_Create::SNMPUserProfile},
        {"MgmtGroup", &TDM_Create::MgmtGroup},
        {"MDS_", &TDM_Create::DetectionSsid},
        {"KRO_INI", &TDM_Create::KroIni},
        {"CONFIG", &TDM_Create::ConfigCatalogue},
        {"StartupCFG", &TDM_Create::StartupCFG},
        {"Device", &TDM_Create::Device},
        {"Manager", &TDM_Create::Managers},
        {"Schedule", &TDM_Create::Schedule},
        {"Manager", &TDM_Create::FirstOperator},
        {"CurrentAlert", &TDM_Create::CurrentAlert},
        {"MDS_Tmp", &TDM_Create::MDSTmp},
        {"IP_Users", &TDM_Create::IPUsers},
        {"IPM_DATA", &TDM_Create::IPMData},
        {"RegIP_DATA", &TDM_Create::RegIPData},
        {"PermitRule", &TDM_Create::PermitRule},
        {"PermitDevice", &TDM_Create::PermitDevice},
        {"SL_AlertProfile", &TDM_Create::SLAlertProfile},
        {"FWUpgradeProfile", &TDM_Create::FWUpgradeProfile},
        {"PortDescript", &TDM_Create::PortDescript},
        {"Manager", &TDM_Create::ProtectSecrets},
        {"Manager", &TDM_Create::SignAccounts},
        {"SiteInfo", &TDM_Create::VersionUpdate},
    };
    // Empty as long as the steps go through; otherwise it holds the table and the text of the
    // failure, which decides the result at the end.
    QString cutShort;
    {
        std::lock_guard lock(FLock);
        if (!ReadTableList(Error)) {
            return false;
        }
        for (const auto& step : steps) {
            try {
                (this->*step.Run)();
            } catch (const EDbError& e) {
                Log(QStringLiteral("Create MDS Table : ") + e.Text());
                cutShort =
                    QStringLiteral("the table steps stopped at %1: %2").arg(QString::fromLatin1(step.Table), e.Text());
                WriteExceptionLog(LogError, QStringLiteral("DM_Create.CreateBaseTables"), cutShort);
                // The first failure that reaches this loop ends the steps, since later ones may
                // build on the failed one. Work that earlier steps finished stays, and the next
                // start finds it there and goes on from it.
                break;
            }
        }
        // Both calls are made even when the steps were cut short, so the rights also fit the
        // tables that do exist. Their results are not looked at: a failure is written to the
        // exception log by the methods themselves and does not fail the start.
        TakeBackPublicRights();
        GrantConsoleRights();
    }
    // Runs after the lock block and also after a cut-short run, because the site's name and start
    // date are wanted whenever the table can be read. When both parts fail, Error carries the two
    // texts joined by "; ", the steps' failure first.
    try {
        SiteRow();
    } catch (const EDbError& e) {
        if (Error != nullptr) {
            *Error = cutShort.isEmpty() ? e.Text() : cutShort + QStringLiteral("; ") + e.Text();
        }
        return false;
    }
    if (!cutShort.isEmpty()) {
        if (Error != nullptr) {
            *Error = cutShort;
        }
        return false;
    }
    return true;
}

// Brings one existing table up to the present layout by running the same steps as the base run,
// but inside one transaction and with column failures turned into an error. A missing table is
// refused here, not created. Tables of a dated family go through FDated instead of the list below.
bool TDM_Create::UpgradeTable(const QString& Table, QString* Error) {
    // The steps of the base run by the fixed table they upgrade.
    static const struct {
        const char* Table;
        std::vector<void (TDM_Create::*)()> Run;
    } steps[] = {
        {"SiteInfo", {&TDM_Create::SiteInfo, &TDM_Create::VersionUpdate}},
        {"SNMPUserProfile", {&TDM_Create::SNMPUserProfile}},
        {"MgmtGroup", {&TDM_Create::MgmtGroup}},
        {"KRO_INI", {&TDM_Create::KroIni}},
        {"StartupCFG", {&TDM_Create::StartupCFG}},
        {"Device", {&TDM_Create::Device}},
        {"Manager", {&TDM_Create::Managers, &TDM_Create::FirstOperator, &TDM_Create::SignAccounts}},
        {"Manager2", {&TDM_Create::Managers}},
        {"Schedule", {&TDM_Create::Schedule}},
        {"CurrentAlert", {&TDM_Create::CurrentAlert}},
        {"MDS_Tmp", {&TDM_Create::MDSTmp}},
        {"IP_Users", {&TDM_Create::IPUsers}},
        {"IPM_DATA", {&TDM_Create::IPMData}},
        {"RegIP_DATA", {&TDM_Create::RegIPData}},
        {"PermitRule", {&TDM_Create::PermitRule}},
        {"PermitDevice", {&TDM_Create::PermitDevice}},
        {"SL_AlertProfile", {&TDM_Create::SLAlertProfile}},
        {"FWUpgradeProfile", {&TDM_Create::FWUpgradeProfile}},
    };
    auto fail = [&](const QString& Why) {
        if (Error != nullptr) {
            *Error = Table + QStringLiteral(": ") + Why;
        }
        return false;
    };
    const auto canonical = TableNames::Canonical(Table);
    // The name must be spelt exactly as the system spells it. The steps are found by an exact
    // comparison further down, so another spelling would match none of them.
    if (!canonical || *canonical != Table) {
        return fail(QStringLiteral("not a table of the system"));
    }
    std::lock_guard lock(FLock);
    // FOps collects failures of column changes instead of throwing them. What an earlier call left
    // there is emptied first, so that it is not blamed on this table.
    FOps.TakeFailures();
    FFormerSignatures = FOptions.ServerKey != nullptr && FOptions.ServerKey->LedgerEmpty();
    try {
        QString err;
        if (!ReadTableList(&err)) {
            throw EDbError(err);
        }
        if (Missing(Table)) {
            throw EDbError(QStringLiteral("the table does not exist"));
        }
        // The table's step is all or nothing: a column that fails leaves the table as it was.
        FOps.InTransaction([&] {
            if (TableNames::FamilyOf(Table)) {
                // The ssid column is looked after separately for detection tables, as in the base
                // run, before the general upgrade of the family.
                if (TableNames::FamilyOf(Table)->Prefix == QLatin1String("MDS_")) {
                    DetectionSsid(Table);
                }
                FDated.UpgradeExisting(Table);
            } else {
                for (const auto& step : steps) {
                    if (Table == QLatin1String(step.Table)) {
                        // A table can have several steps, and they run in the order of the list.
                        for (auto run : step.Run) {
                            (this->*run)();
                        }
                    }
                }
            }
            const QStringList failures = FOps.TakeFailures();
            if (!failures.isEmpty()) {
                // The collected failures become an exception while the transaction is still open,
                // which is what makes it roll back. After the commit the same failures could only
                // be reported.
                throw EDbError(failures.join(QStringLiteral("; ")));
            }
        });
    } catch (const EDbError& e) {
        // When a step threw, failures collected before it are still in FOps; they are emptied so
        // that they do not turn up in a later call.
        FOps.TakeFailures();
        return fail(e.Text());
    }
    return true;
}

// One tested column stands for a whole group that came with the same layout: when it is missing
// all Definitions are added, when it is there none of the others is looked at. A column added to
// an existing group later therefore never reaches databases that already have the tested one; give
// it a call of its own.
void TDM_Create::AddWhenAbsent(const QString& Table, const QString& Tested, const QStringList& Definitions) {
    if (!FOps.FieldExists(Table, Tested)) {
        for (const QString& d : Definitions) {
            FOps.Add_Field(Table, d);
        }
    }
}

// A column too narrow for what it must hold now (an encrypted secret, a password hash) is widened with its
// values kept.
void TDM_Create::WidenColumn(const QString& Table, const QString& Column, int Size) {
    const int size = FOps.GetFieldSize(Table, Column);
    // Columns are only ever made wider. With Size 80, a column of 30 becomes VARCHAR(80), while
    // one of 80 or 100 is left alone, so running this again changes nothing. A negative size gives
    // no width to compare and is passed over.
    if (size >= 0 && size < Size) {
        FOps.ChangeFieldType(Table, Column, QStringLiteral("VARCHAR(%1)").arg(Size));
    }
}

// DeviceState is the mark of the old layout. Only a database that still has it loses the old
// permit tables; once it is gone this step returns at once, so the PermitDevice table of the
// present layout is not dropped at the next start.
void TDM_Create::ObsoleteTables() {
    if (Missing(QStringLiteral("DeviceState"))) {
        return;
    }
    FOps.Exec(QStringLiteral("DROP TABLE ") + FDatabase.Quote(QStringLiteral("DeviceState")));
    // Either old table may be gone already; that ends nothing.
    FOps.DropTableIfExists(QStringLiteral("Permit_Rule"));
    FOps.DropTableIfExists(QStringLiteral("PermitDevice"));
    // The new permit-device table comes in this same run.
    FTableList.removeIf([](const QString& n) {
        return n.compare(QLatin1String("PermitDevice"), Qt::CaseInsensitive) == 0 ||
               n.compare(QLatin1String("DeviceState"), Qt::CaseInsensitive) == 0 ||
               n.compare(QLatin1String("Permit_Rule"), Qt::CaseInsensitive) == 0;
    });
}

// Creates the table with its first row, or adds the columns that later layouts brought, and then
// reads the row into FSiteValues. The servers' settings are read only for a table that was already
// there; a new one yields just the running count.
void TDM_Create::SiteInfo() {
    const QString table = QStringLiteral("SiteInfo");
    if (Missing(table)) {
        const QDateTime now = Now();
        // The table comes with its seed row or not at all.
        FOps.InTransaction([&] {
            FOps.CreateTable(table);
            TStepQuery(FDatabase)
                .Prepare(QStringLiteral("INSERT INTO SiteInfo\r\n(SiteCode, SiteName, StartSec, StartDT, Descript, "
                                        "FW_UpdateRunningCount) VALUES (:pSiteCode, :pSiteName, :pStartSec, :pStartDT, "
                                        ":pDescript, :pFW_UpdateRunningCount)"))
                .Bind(QStringLiteral("pSiteCode"), 0)
                .Bind(QStringLiteral("pSiteName"), QStringLiteral("")) // empty text, never NULL
                .Bind(QStringLiteral("pStartSec"), static_cast<qint64>(DateTimeToSeconds(ToDateValue(now))))
                .Bind(QStringLiteral("pStartDT"), now)
                .Bind(QStringLiteral("pDescript"),
                      QStringLiteral("KRO 0.9.7 ") +
                          FormatDateTime(QStringLiteral("yyyy.mm.dd(ddd)  hh:nn:ss"), ToDateValue(now)))
                .Bind(QStringLiteral("pFW_UpdateRunningCount"), 5)
                .Exec();
        });
        FSiteValues.FWUpdateRunningCount = 5;
        return;
    }
    AddWhenAbsent(table, QStringLiteral("BkSchedule"), {QStringLiteral("BkSchedule BLOB")});
    for (const char* folder : {"Data_path", "Log_path", "Report_path", "Cfg_path", "Backup_path"}) {
        AddWhenAbsent(table, QLatin1String(folder), {QLatin1String(folder) + QStringLiteral(" VARCHAR(254)")});
    }
    AddWhenAbsent(table, QStringLiteral("KRO_Size_Check"), {QStringLiteral("KRO_Size_Check Integer DEFAULT 0")});
    AddWhenAbsent(table, QStringLiteral("Data_over"), {QStringLiteral("Data_over Integer DEFAULT 0")});
    AddWhenAbsent(table, QStringLiteral("Data_day"), {QStringLiteral("Data_day Integer DEFAULT 30")});
    AddWhenAbsent(table, QStringLiteral("QELM_Server"), {QStringLiteral("QELM_Server VARCHAR(50)")});
    AddWhenAbsent(table, QStringLiteral("QELM_Port"), {QStringLiteral("QELM_Port Integer DEFAULT 8085")});
    // The lack of FTP_ServerIP stands for seven columns, which are added together.
    AddWhenAbsent(table, QStringLiteral("FTP_ServerIP"),
                  {QStringLiteral("FTP_ServerIP   VARCHAR(100)"), QStringLiteral("FTP_ServerPort Integer DEFAULT 21"),
                   QStringLiteral("FTP_UserID     VARCHAR(30)"), QStringLiteral("FTP_UserPW     VARCHAR(30)"),
                   QStringLiteral("FW_UpdateTime1 Integer "), QStringLiteral("FW_UpdateTime2 Integer "),
                   QStringLiteral("FW_UpdateRunningCount Integer DEFAULT 5")});
    AddWhenAbsent(table, QStringLiteral("IPT_ServerType"), {QStringLiteral("IPT_ServerType Integer DEFAULT 1")});
    AddWhenAbsent(table, QStringLiteral("IPT_URL"), {QStringLiteral("IPT_URL     VARCHAR(254)")});
    AddWhenAbsent(table, QStringLiteral("IPT_UserID"), {QStringLiteral("IPT_UserID  VARCHAR(30)")});
    AddWhenAbsent(table, QStringLiteral("IPT_ServerIP"), {QStringLiteral("IPT_ServerIP VARCHAR(254)")});
    AddWhenAbsent(table, QStringLiteral("IPT_UserPW"), {QStringLiteral("IPT_UserPW  VARCHAR(30)")});
    AddWhenAbsent(table, QStringLiteral("PWChangeTerm"), {QStringLiteral("PWChangeTerm INTEGER DEFAULT 30")});
    AddWhenAbsent(table, QStringLiteral("VerRelease"),
                  {QStringLiteral("VerRelease  Integer DEFAULT 0"), QStringLiteral("VerBuild    Integer DEFAULT 0")});
    // The widening comes after the columns were added, since the two passwords are first made with
    // 30 characters and must then hold the encrypted form.
    WidenColumn(table, QStringLiteral("FTP_UserPW"), KroSchema::SecretColumnSize);
    WidenColumn(table, QStringLiteral("IPT_UserPW"), KroSchema::SecretColumnSize);

    TStepQuery site(FDatabase);
    TKroQuery& q = site.Open(QStringLiteral("SELECT * FROM SiteInfo"));
    TSiteValues::TFirmwareServer ftp;
    TSiteValues::TPhoneListServer ipt;
    if (q.Next()) {
        FSiteValues.StoredRelease = q.Value(QStringLiteral("VerRelease")).toInt();
        FSiteValues.StoredBuild = q.Value(QStringLiteral("VerBuild")).toInt();
        // Address and user are cut to 49 characters on the way into FSiteValues; the stored values
        // are not changed.
        ftp.IP = q.Value(QStringLiteral("FTP_ServerIP")).toString().left(49);
        ftp.Port = q.Value(QStringLiteral("FTP_ServerPort")).toInt();
        ftp.UserID = q.Value(QStringLiteral("FTP_UserID")).toString().left(49);
        ftp.UserPW = q.Value(QStringLiteral("FTP_UserPW")).toString();
        ftp.RunningCount = q.Value(QStringLiteral("FW_UpdateRunningCount")).toInt();
        ipt.Type = q.Value(QStringLiteral("IPT_ServerType")).toInt();
        ipt.IP = q.Value(QStringLiteral("IPT_ServerIP")).toString();
        ipt.UserID = q.Value(QStringLiteral("IPT_UserID")).toString();
        ipt.UserPW = q.Value(QStringLiteral("IPT_UserPW")).toString();
    } else {
        // With no row in the table the numbers are set to 0, not to the column defaults such as
        // port 21, since no row has supplied them. SiteRow writes the missing row later in the
        // base run.
        ftp.Port = 0;
        ftp.RunningCount = 0;
        ipt.Type = 0;
    }
    FSiteValues.FirmwareServer = ftp;
    FSiteValues.PhoneListServer = ipt;
}

// Older layouts are brought forward in two moves: ProfileName is dropped, and the two Privacy
// columns get their present names with their values kept. The widening must come last, because
// EncrPW exists under that name only after the renaming.
void TDM_Create::SNMPUserProfile() {
    const QString table = QStringLiteral("SNMPUserProfile");
    if (Missing(table)) {
        FOps.CreateTable(table);
        return;
    }
    if (FOps.FieldExists(table, QStringLiteral("ProfileName"))) {
        FOps.Exec(QStringLiteral("ALTER TABLE SNMPUserProfile DROP COLUMN ProfileName"));
    }
    if (FOps.FieldExists(table, QStringLiteral("PrivacyProtocol"))) {
        FOps.RenameField(table, QStringLiteral("PrivacyProtocol"), QStringLiteral("EncrAlgorithm"),
                         QStringLiteral("Integer"));
        // Both columns are renamed on the evidence of PrivacyProtocol alone; the two belong to the
        // same old layout.
        FOps.RenameField(table, QStringLiteral("PrivacyPW"), QStringLiteral("EncrPW"), QStringLiteral("VARCHAR(60)"));
    }
    WidenColumn(table, QStringLiteral("AuthPW"), KroSchema::SecretColumnSize);
    WidenColumn(table, QStringLiteral("EncrPW"), KroSchema::SecretColumnSize);
}

void TDM_Create::MgmtGroup() {
    const QString table = QStringLiteral("MgmtGroup");
    if (Missing(table)) {
        FOps.CreateTable(table);
        Log(QStringLiteral("Create Table : IP Mgmt Group"));
        return;
    }
    AddWhenAbsent(table, QStringLiteral("UpdateCount"), {QStringLiteral("UpdateCount  INTEGER DEFAULT 0")});
}

// Detection tables of an older layout lack the "ssid" column.
void TDM_Create::DetectionSsid() {
    // The prefix is compared with its case. It also matches MDS_Tmp, which so gets its ssid column
    // here before MDSTmp checks that table against its layout.
    for (const QString& name : FTableList) {
        if (name.left(4) == QLatin1String("MDS_")) {
            DetectionSsid(name);
        }
    }
}

void TDM_Create::DetectionSsid(const QString& Table) {
    // The MDSTableConverted option switches the addition off altogether, so the tables are then
    // not even asked for the column.
    if (!FOptions.MDSTableConverted && !FOps.FieldExists(Table, QStringLiteral("ssid"))) {
        FOps.Add_Field(Table, QStringLiteral("ssid VARCHAR(20) "));
    }
}

void TDM_Create::KroIni() {
    if (!Missing(QStringLiteral("KRO_INI"))) {
        return;
    }
    try {
        FOps.CreateTable(QStringLiteral("KRO_INI"));
    } catch (const EDbError& e) {
        // The failure is only logged and the run goes on to the next step, unlike in MDSTmp and
        // SLAlertProfile, which throw it on and end the run.
        Log(QStringLiteral("Create KROConfig Table : ") + e.Text());
    }
}

// The catalogue tables hold the rows of the catalogue file. They are written only when the file differs from the
// one seeded last (its MD5 is kept in KRO_INI) or a table is new, so a restart writes nothing; both tables and
// the kept MD5 change in one transaction. A file that does not read is refused and the tables stay as they are.
void TDM_Create::ConfigCatalogue() {
    const QString tables[] = {QString::fromLatin1(ConfigCatalogue::kTable),
                              QString::fromLatin1(ConfigCatalogue::kTable9916)};
    const QString section = QStringLiteral("CATALOGUE");
    const QString item = QStringLiteral("MD5");
    bool created = false;
    // One missing table is enough to count as created. The kept MD5 is then not consulted and both
    // tables are filled again, because an unchanged file says nothing about a table that is still
    // empty.
    for (const QString& table : tables) {
        created = created || Missing(table);
    }
    const QByteArray text = FOptions.CatalogueText ? FOptions.CatalogueText() : ConfigCatalogue::ShippedText();
    QString error;
    const std::optional<TConfigCatalogue> catalogue = ConfigCatalogue::Parse(text, &error);
    if (!catalogue) {
        const QString line = QStringLiteral("the configuration catalogue is refused: ") + error;
        Log(QStringLiteral("Seed Catalogue : ") + line);
        WriteExceptionLog(LogError, QStringLiteral("DM_Create.ConfigCatalogue"), line);
        // With both tables present, a refused file leaves the old rows in use. With a new table
        // the method goes on without a catalogue, only to create what is missing.
        if (!created) {
            return;
        }
    }
    if (!created) {
        TStepQuery kept(FDatabase);
        kept.Prepare(QStringLiteral("SELECT ItemValue FROM KRO_INI WHERE Section = :pSection AND ItemName = :pItem"))
            .Bind(QStringLiteral("pSection"), section)
            .Bind(QStringLiteral("pItem"), item);
        TKroQuery& q = kept.Exec();
        // Reaching this comparison implies that a catalogue was read: without one, the method has
        // already returned when no table is new.
        if (q.Next() && q.Value(0).toString() == catalogue->MD5) {
            return;
        }
    }
    FOps.InTransaction([&] {
        for (const QString& table : tables) {
            if (Missing(table)) {
                FOps.CreateTable(table);
            }
        }
        if (!catalogue) {
            return; // new tables, left empty until a catalogue reads
        }
        for (const QString& table : tables) {
            // The rows are replaced as a whole rather than compared one by one. The transaction
            // around it brings the old rows back when an insert fails further down.
            FOps.Exec(QStringLiteral("DELETE FROM ") + FDatabase.Quote(table));
            // The statement is prepared once per table and executed for each row with new values.
            // Both tables receive the same rows, so a change to the column list here holds for
            // both.
            TKroQuery insert(FDatabase);
            if (!insert.Prepare(QStringLiteral("INSERT INTO %1 (NodeLevel, IndexNo, PARENT, DisplayName, ConfigName, "
                                               "ImageIdx, ReadOnly, Oid_R, Oid_Add, Oid_Remove, OID_Refresh, "
                                               "Discript, DataType, RemoveType, Oid_AddRemoveBuf, NewFlag) VALUES "
                                               "(:pNodeLevel, :pIndexNo, :pPARENT, :pDisplayName, :pConfigName, "
                                               ":pImageIdx, :pReadOnly, :pOid_R, :pOid_Add, :pOid_Remove, "
                                               ":pOID_Refresh, :pDiscript, :pDataType, :pRemoveType, "
                                               ":pOid_AddRemoveBuf, :pNewFlag)")
                                    .arg(FDatabase.Quote(table)))) {
                throw EDbError(insert.LastError());
            }
            for (const TCatalogueRow& r : catalogue->Rows) {
                insert.Bind(QStringLiteral("pNodeLevel"), r.NodeLevel);
                insert.Bind(QStringLiteral("pIndexNo"), r.IndexNo);
                insert.Bind(QStringLiteral("pPARENT"), r.PARENT);
                insert.Bind(QStringLiteral("pDisplayName"), r.DisplayName);
                insert.Bind(QStringLiteral("pConfigName"), r.ConfigName);
                insert.Bind(QStringLiteral("pImageIdx"), r.ImageIdx);
                insert.Bind(QStringLiteral("pReadOnly"), r.ReadOnly);
                insert.Bind(QStringLiteral("pOid_R"), r.Oid_R);
                insert.Bind(QStringLiteral("pOid_Add"), r.Oid_Add);
                insert.Bind(QStringLiteral("pOid_Remove"), r.Oid_Remove);
                insert.Bind(QStringLiteral("pOID_Refresh"), r.OID_Refresh);
                insert.Bind(QStringLiteral("pDiscript"), r.Discript);
                insert.Bind(QStringLiteral("pDataType"), r.DataType);
                insert.Bind(QStringLiteral("pRemoveType"), r.RemoveType);
                insert.Bind(QStringLiteral("pOid_AddRemoveBuf"), r.Oid_AddRemoveBuf);
                insert.Bind(QStringLiteral("pNewFlag"), r.NewFlag);
                if (!insert.Exec()) {
                    // The message names the table and the row's IndexNo, which is how a faulty
                    // entry can be found in the catalogue file.
                    throw EDbError(QStringLiteral("%1 row %2: %3").arg(table).arg(r.IndexNo).arg(insert.LastError()));
                }
            }
        }
        // Delete and insert together replace the kept MD5 whether or not there was one. It is
        // written in the same transaction as the rows, so a stored MD5 does not get ahead of the
        // rows it stands for.
        TStepQuery(FDatabase)
            .Prepare(QStringLiteral("DELETE FROM KRO_INI WHERE Section = :pSection AND ItemName = :pItem"))
            .Bind(QStringLiteral("pSection"), section)
            .Bind(QStringLiteral("pItem"), item)
            .Exec();
        TStepQuery(FDatabase)
            .Prepare(QStringLiteral("INSERT INTO KRO_INI (Section, ItemName, ItemValue) VALUES (:pSection, :pItem, "
                                    ":pValue)"))
            .Bind(QStringLiteral("pSection"), section)
            .Bind(QStringLiteral("pItem"), item)
            .Bind(QStringLiteral("pValue"), catalogue->MD5)
            .Exec();
    });
    if (catalogue) {
        Log(QStringLiteral("Seed Catalogue : %1 rows, %2").arg(catalogue->Rows.size()).arg(catalogue->MD5));
    }
}

void TDM_Create::StartupCFG() {
    if (!Missing(QStringLiteral("StartupCFG"))) {
        return;
    }
    // As in KroIni, a failed creation is logged and does not stop the steps after it.
    try {
        FOps.CreateTable(QStringLiteral("StartupCFG"));
    } catch (const EDbError& e) {
        Log(QStringLiteral("Create Create_StartupConfig Table : ") + e.Text());
    }
}

// A new table is created in its present layout and gets the root row within the same transaction.
// An existing one goes through its additions in turn, each group marked by one column, and then
// has its root row checked as well.
void TDM_Create::Device() {
    const QString table = QStringLiteral("Device");
    if (Missing(table)) {
        // The table comes with its root row or not at all.
        FOps.InTransaction([&] {
            FOps.CreateTable(table);
            RootRow();
        });
        Log(QStringLiteral("Create Table : Device"));
        return;
    } else {
        AddWhenAbsent(table, QStringLiteral("FW_BuildNo"), {QStringLiteral("FW_BuildNo   INTEGER DEFAULT 0")});
        AddWhenAbsent(
            table, QStringLiteral("ActiveDevice"),
            {QStringLiteral("ActiveDevice INTEGER DEFAULT 1"), QStringLiteral("LastPermit   LARGEINT DEFAULT 0")});
        AddWhenAbsent(table, QStringLiteral("Ver_HW"),
                      {QStringLiteral("Ver_HW   VARCHAR(64) "), QStringLiteral("Ver_SW   VARCHAR(64) "),
                       QStringLiteral("SerialNo VARCHAR(64) "), QStringLiteral("LocalIP  VARCHAR(20) ")});
        AddWhenAbsent(table, QStringLiteral("SNMP_Ver"),
                      {QStringLiteral("SNMP_Ver   INTEGER DEFAULT 1"), QStringLiteral("ProfileIDX INTEGER"),
                       QStringLiteral("SortIDX    INTEGER")});
        AddWhenAbsent(table, QStringLiteral("SubType"), {QStringLiteral("SubType      LARGEINT DEFAULT -1")});
        AddWhenAbsent(table, QStringLiteral("SNMPIndex"),
                      {QStringLiteral("SNMPIndex    VARCHAR(300)"), QStringLiteral("SNMPPoEIndex VARCHAR(300)")});
        AddWhenAbsent(table, QStringLiteral("SNMPOptions"), {QStringLiteral("SNMPOptions  VARCHAR(100)")});
        AddWhenAbsent(table, QStringLiteral("Oid_CPU"),
                      {QStringLiteral("Oid_CPU      VARCHAR(100)"), QStringLiteral("Oid_Mem      VARCHAR(100)"),
                       QStringLiteral("Oid_TotMem   VARCHAR(100)"), QStringLiteral("Oid_Temp     VARCHAR(100)"),
                       QStringLiteral("Oid_Traf     VARCHAR(100)"), QStringLiteral("TotMemory    INTEGER DEFAULT -1")});
        AddWhenAbsent(table, QStringLiteral("Oid_FAN"),
                      {QStringLiteral("Oid_FAN        VARCHAR(100)"), QStringLiteral("FanStatusValue VARCHAR(20)")});
        FOps.Delete_Field(table, QStringLiteral("FWUpgradeInfo"));
        AddWhenAbsent(table, QStringLiteral("SNMPIndex2"), {QStringLiteral("SNMPIndex2 VARCHAR(511)")});
        AddWhenAbsent(table, QStringLiteral("StartupCFGHash"), {QStringLiteral("StartupCFGHash VARCHAR(50)")});
        // Without PID_Logical the table still has the three old parent columns. They are renamed,
        // not added, so the devices keep their places in the three trees.
        if (!FOps.FieldExists(table, QStringLiteral("PID_Logical"))) {
            const QString type = QStringLiteral("INTEGER DEFAULT 0");
            FOps.RenameField(table, QStringLiteral("Parent_ID"), QStringLiteral("PID_Logical"), type);
            FOps.RenameField(table, QStringLiteral("IPGroup_ID"), QStringLiteral("PID_Department"), type);
            FOps.RenameField(table, QStringLiteral("NetGroup_ID"), QStringLiteral("PID_NetClass"), type);
        }
        AddWhenAbsent(table, QStringLiteral("Ver_OS"), {QStringLiteral("Ver_OS VARCHAR(64)")});
        AddWhenAbsent(table, QStringLiteral("SupportVisualForm"),
                      {QStringLiteral("SupportVisualForm BOOLEAN DEFAULT FALSE")});
        WidenColumn(table, QStringLiteral("COMUNITY_R"), KroSchema::SecretColumnSize);
        WidenColumn(table, QStringLiteral("COMUNITY_W"), KroSchema::SecretColumnSize);
        // SNMPIndex may just have been added above with 300 characters, so the widening has to
        // follow the addition.
        WidenColumn(table, QStringLiteral("SNMPIndex"), KroSchema::SNMPIndexColumnSize);
    }
    RootRow();
}

// The root of the device tree, when it is missing.
void TDM_Create::RootRow() {
    // Device 0 is the root. The test makes the method repeatable: it is called for new and for old
    // tables and inserts only when the row is not there.
    if (!TStepQuery(FDatabase).Open(QStringLiteral("SELECT DEVICE_ID FROM Device\r\nWHERE DEVICE_ID = 0")).Next()) {
        // The steps arrive here with FLock already held by the same thread in CreateBaseTables or
        // UpgradeTable. FLock must therefore be of a kind that its holder can lock again, and the
        // same goes for Drop_OldTable.
        std::lock_guard lock(FLock);
        InsertRootRow(FDatabase, Secret(FOptions.RootCommunity));
    }
}

// Looks after two tables that belong together: Manager with the accounts and Manager2 with their
// mail settings. The last part depends on both being there, which is why UpgradeTable runs this
// one method for either name.
void TDM_Create::Managers() {
    if (Missing(QStringLiteral("Manager"))) {
        FOps.CreateTable(QStringLiteral("Manager"));
    } else {
        const QString table = QStringLiteral("Manager");
        AddWhenAbsent(
            table, QStringLiteral("PWChangeDate"),
            {QStringLiteral("PWChangeDate INTEGER DEFAULT 0"), QStringLiteral("PWChangeTerm INTEGER DEFAULT 30")});
        AddWhenAbsent(table, QStringLiteral("IDKey"), {QStringLiteral("IDKey VARCHAR(20)")});
        // PW is widened here so that ProtectSecrets, later in the base run, can put a hash in the
        // place of the shorter clear password.
        WidenColumn(table, QStringLiteral("PW"), KroSchema::PasswordHashColumnSize);
    }
    if (Missing(QStringLiteral("Manager2"))) {
        FOps.CreateTable(QStringLiteral("Manager2"));
    } else {
        const QString table = QStringLiteral("Manager2");
        // Unlike the columns that are only widened, this one is set to exactly 80, from whichever
        // side it differs.
        if (FOps.GetFieldSize(table, QStringLiteral("MailAccount")) != 80) {
            FOps.ChangeFieldType(table, QStringLiteral("MailAccount"), QStringLiteral("VARCHAR(80)"));
        }
        if (FOps.GetFieldSize(table, QStringLiteral("MailPassword")) < KroSchema::SecretColumnSize) {
            FOps.ChangeFieldType(table, QStringLiteral("MailPassword"),
                                 QStringLiteral("VARCHAR(%1)").arg(KroSchema::SecretColumnSize));
        }
    }
    // Every account has its mail row.
    QList<qint64> accounts;
    // The account numbers are collected first and those with a mail row struck out: accounts 1, 2,
    // 3 with mail rows for 1 and 3 leave 2 to be inserted. Both readings share one query object,
    // so the first must be read to its end before the second is opened.
    TStepQuery read(FDatabase);
    TKroQuery& managers = read.Open(QStringLiteral("SELECT UserIDX FROM Manager"));
    while (managers.Next()) {
        accounts << managers.Value(0).toLongLong();
    }
    TKroQuery& mail = read.Open(QStringLiteral("SELECT UserIDX FROM Manager2"));
    while (mail.Next()) {
        accounts.removeAll(mail.Value(0).toLongLong());
    }
    if (accounts.isEmpty()) {
        return;
    }
    // The missing rows are written together, so a failure in the middle adds none of them and the
    // next run finds the same accounts again.
    FOps.InTransaction([&] {
        TStepQuery insert(FDatabase);
        insert.Prepare(QStringLiteral("INSERT INTO Manager2\r\n  (UserIDX) \r\n  VALUES(:pUserIDX) "));
        for (qint64 id : accounts) {
            insert.Bind(QStringLiteral("pUserIDX"), id).Exec();
        }
    });
}

void TDM_Create::Schedule() {
    const QString table = QStringLiteral("Schedule");
    if (Missing(table)) {
        FOps.CreateTable(table);
        Log(QStringLiteral("Create Table : Config"));
        return;
    }
    // IsBackup marks the old layout. It becomes TaskType with its values kept, and UserID, which
    // came with that change, is added in the same branch. After that the column is gone and the
    // branch is not entered again.
    if (FOps.FieldExists(table, QStringLiteral("IsBackup"))) {
        FOps.RenameField(table, QStringLiteral("IsBackup"), QStringLiteral("TaskType"), QStringLiteral("Integer"));
        FOps.Add_Field(table, QStringLiteral("UserID       VARCHAR(30)"));
    }
    AddWhenAbsent(table, QStringLiteral("IsOverride"), {QStringLiteral("IsOverride      Integer  Default 0")});
    AddWhenAbsent(table, QStringLiteral("Manager01"), {QStringLiteral("Manager01      Integer  Default -1")});
    AddWhenAbsent(table, QStringLiteral("Manager02"), {QStringLiteral("Manager02      Integer  Default -1")});
}

void TDM_Create::FirstOperator() {
    // A single row of any kind is enough to leave the table alone, so the first operator is
    // written only to an empty table and never beside existing accounts.
    if (TStepQuery(FDatabase).Open(QStringLiteral("SELECT * FROM Manager")).Next()) {
        return;
    }
    InsertFirstOperator(FDatabase, FOptions.FirstOperatorPassword, FOptions.ServerKey, FOptions.PasswordHash);
}

// Accounts' rows from before their signatures: the column comes with one signature for each row as it stands,
// in one step after the passwords were hashed. Rows signed in the first format (key, ID, level and hash) are signed
// again in the same way when the ledger of signatures was empty as the run began, each only when its first
// signature holds.
// Only this once: a row that lacks a signature later was written past the server, and stays refused until an
// administrator saves it.
void TDM_Create::SignAccounts() {
    const QString table = QStringLiteral("Manager");
    const QString column = QStringLiteral("AccountMAC");
    // Without a server key nothing can be signed, and the column is then not added either. Its
    // absence is what tells a later run with a key that the accounts have yet to be signed.
    if (FOptions.ServerKey == nullptr || Missing(table)) {
        return;
    }
    const bool signedBefore = FOps.FieldExists(table, column);
    // Once the column exists, the only way on is the renewal of first-format signatures, and only
    // when the ledger was empty as the run began.
    if (signedBefore && !FFormerSignatures) {
        return;
    }
    std::vector<TAccountRow> rows;
    {
        TStepQuery read(FDatabase);
        // AccountMAC may be named only when the column exists, otherwise the statement itself
        // would fail. It is put last so that the positions 0 to 5 read below are the same in both
        // cases.
        TKroQuery& q =
            read.Open(QStringLiteral("SELECT UserIDX, User_ID, PowerLevel, PW, PWChangeDate, PWChangeTerm") +
                      (signedBefore ? QStringLiteral(", AccountMAC") : QString()) + QStringLiteral(" FROM Manager"));
        while (q.Next()) {
            TAccountRow row{static_cast<std::uint32_t>(q.Value(0).toLongLong()),
                            q.Value(1).toString(),
                            q.Value(2).toInt(),
                            q.Value(3).toString(),
                            std::nullopt,
                            q.Value(5).toInt()};
            // A NULL date stays "no date" rather than becoming 0, because the signature is made
            // over the row as it stands and the two must remain distinguishable.
            if (!q.Value(4).isNull()) {
                row.PWChangeDate = q.Value(4).toLongLong();
            }
            // Rows without an earlier signature column are taken as they are. In a renewal, a row
            // whose first signature does not hold is left out, so it keeps its old value and gets
            // no new signature here.
            if (!signedBefore || FOptions.ServerKey->VerifyFormerSignature(row, q.Value(6).toString())) {
                rows.push_back(row);
            }
        }
    }
    if (!signedBefore && !FOps.Add_Field(table, column + QStringLiteral(" VARCHAR(64)"))) {
        throw EDbError(QStringLiteral("cannot add the accounts' signature column"));
    }
    FOps.InTransaction([&] {
        TStepQuery update(FDatabase);
        update.Prepare(QStringLiteral("UPDATE Manager SET AccountMAC = :pMac WHERE UserIDX = :pKey"));
        for (const TAccountRow& r : rows) {
            QString error;
            const std::optional<QString> mac = FOptions.ServerKey->SignAccount(r, error);
            // No signature means an exception, not an empty value, so the transaction ends without
            // signing only part of the accounts.
            if (!mac) {
                throw EDbError(error);
            }
            update.Bind(QStringLiteral("pMac"), *mac).Bind(QStringLiteral("pKey"), static_cast<qint64>(r.Key)).Exec();
        }
    });
    // Stays silent when a renewal found nothing to renew; the first signing is logged even with 0
    // rows.
    if (!signedBefore || !rows.empty()) {
        Log(QStringLiteral("Sign Accounts : %1 rows signed").arg(rows.size()));
    }
}

void TDM_Create::CurrentAlert() {
    const QString table = QStringLiteral("CurrentAlert");
    if (Missing(table)) {
        // The list did not show the table, but creating it would fail if one of that name were
        // there after all, so it is removed first.
        FOps.DropTableIfExists(table);
        FOps.CreateTable(table);
        return;
    }
    AddWhenAbsent(table, QStringLiteral("LogCode3"), {QStringLiteral("LogCode3 INTEGER")});
}

// The open detections. The rows an earlier run left are the server's to close into their day's history (or to keep
// open, for detections it kept over its stop): the table is kept whenever it has every column of its layout, and
// made afresh only when it is missing or of an older layout, whose rows no start could copy.
void TDM_Create::MDSTmp() {
    const QString table = QStringLiteral("MDS_Tmp");
    try {
        const TTableDef* layout = KroSchema::LayoutOf(table);
        bool whole = !Missing(table) && layout != nullptr;
        // The columns are tested against the layout one at a time and the loop ends at the first
        // that is missing. A table that is absent, or for which no layout is known, skips the loop
        // and is made anew.
        for (std::size_t i = 0; whole && i < layout->Columns.size(); ++i) {
            whole = FOps.FieldExists(table, layout->Columns[i].Name);
        }
        if (whole) {
            return;
        }
        FOps.DropTableIfExists(table);
        FOps.CreateTable(table);
        Log(QStringLiteral("Exist Table : MDS_Tmp"));
    } catch (const EDbError& e) {
        Log(QStringLiteral("Create MDS Table : ") + e.Text());
        // The failure is thrown on after logging, so it ends the base run or the upgrade. The
        // server has its open detections in this table and cannot do without it.
        throw;
    }
}

void TDM_Create::IPUsers() {
    const QString table = QStringLiteral("IP_Users");
    if (Missing(table)) {
        FOps.CreateTable(table);
        Log(QStringLiteral("Create Table : IP_Users"));
        return;
    }
    AddWhenAbsent(table, QStringLiteral("PhoneIP"),
                  {QStringLiteral("PhoneIP  VARCHAR(80) "), QStringLiteral("PhoneMAC VARCHAR(30) "),
                   QStringLiteral("Upadte   VARCHAR(20) "), QStringLiteral("UpadteFlag INTEGER Default 1")});
    // Numbers of users never come back after a delete: rows elsewhere may still name the old owner.
    FOps.KeepAutoIncMark(table);
}

void TDM_Create::IPMData() {
    const QString table = QStringLiteral("IPM_DATA");
    if (Missing(table)) {
        FOps.CreateTable(table);
        return;
    }
    AddWhenAbsent(table, QStringLiteral("Deleted"), {QStringLiteral("Deleted  INTEGER DEFAULT 0")});
    AddWhenAbsent(table, QStringLiteral("IP_No_v6"), {QStringLiteral("IP_No_v6 LARGEINT DEFAULT 0")});
}

// The lack of IP_No_V6 stands for a whole older layout: the address column is widened to 80
// characters and three columns are added. PhoneData and DETECT_ID came separately and are tested
// by themselves.
void TDM_Create::RegIPData() {
    const QString table = QStringLiteral("RegIP_DATA");
    if (Missing(table)) {
        FOps.CreateTable(table);
        return;
    }
    if (!FOps.FieldExists(table, QStringLiteral("IP_No_V6"))) {
        FOps.ChangeFieldType(table, QStringLiteral("IP_Addr"), QStringLiteral("VARCHAR(80)"));
        FOps.Add_Field(table, QStringLiteral("IP_No_V6   LARGEINT "));
        FOps.Add_Field(table, QStringLiteral("PhoneNo    VARCHAR(20)"));
        FOps.Add_Field(table, QStringLiteral("UpadteFlag INTEGER Default 1"));
    }
    AddWhenAbsent(table, QStringLiteral("PhoneData"), {QStringLiteral("PhoneData VARCHAR(200)")});
    AddWhenAbsent(table, QStringLiteral("DETECT_ID"), {QStringLiteral("DETECT_ID INTEGER DEFAULT -1")});
    // A host's user name is its IP user's name, which holds 80 characters; older tables held 30.
    const int userName = FOps.GetFieldSize(table, QStringLiteral("UserName"));
    // A size of 0 or below gives no width to judge by, so nothing is altered then. A column of 30
    // is widened to 80, and one that already has 80 is not touched, which also keeps the log line
    // from appearing at each start.
    if (userName > 0 && userName < 80) {
        FOps.ChangeFieldType(table, QStringLiteral("UserName"), QStringLiteral("VARCHAR(80)"));
        Log(QStringLiteral("Alter Table : RegIP_DATA.UserName VARCHAR(80)"));
    }
}

void TDM_Create::PermitRule() {
    const QString table = QStringLiteral("PermitRule");
    if (Missing(table)) {
        FOps.CreateTable(table);
        return;
    }
    AddWhenAbsent(table, QStringLiteral("Src_MacWild"),
                  {QStringLiteral("Src_MacWild     VARCHAR(20) "), QStringLiteral("Dst_MacWild     VARCHAR(20) ")});
}

void TDM_Create::PermitDevice() {
    // In a database of the old layout this is true because ObsoleteTables dropped the table and
    // took its name off the list earlier in the same run.
    if (Missing(QStringLiteral("PermitDevice"))) {
        FOps.CreateTable(QStringLiteral("PermitDevice"));
    }
}

void TDM_Create::PortDescript() {
    if (Missing(QStringLiteral("PortDescript"))) {
        FOps.CreateTable(QStringLiteral("PortDescript"));
    }
}

void TDM_Create::SLAlertProfile() {
    if (!Missing(QStringLiteral("SL_AlertProfile"))) {
        return;
    }
    try {
        FOps.CreateTable(QStringLiteral("SL_AlertProfile"));
    } catch (const EDbError& e) {
        Log(QStringLiteral("Create SysLog Alert Profile Table : ") + e.Text());
        throw;
    }
}

void TDM_Create::FWUpgradeProfile() {
    const QString table = QStringLiteral("FWUpgradeProfile");
    if (Missing(table)) {
        try {
            FOps.CreateTable(table);
        } catch (const EDbError& e) {
            // Only logged, so the steps that follow still run, among them the protection of
            // secrets and the signing of accounts.
            Log(QStringLiteral("Create Firmware Upgrade Task Table : ") + e.Text());
        }
        return;
    }
    AddWhenAbsent(table, QStringLiteral("TaskState"),
                  {QStringLiteral("TaskState    INTEGER"), QStringLiteral("SuccessCount INTEGER Default 0"),
                   QStringLiteral("FailCount    INTEGER Default 0"), QStringLiteral("UnableCount  INTEGER Default 0")});
    AddWhenAbsent(table, QStringLiteral("Deleted"), {QStringLiteral("Deleted INTEGER Default 0")});
}

// Older databases hold operators' passwords and the other secrets in clear. Passwords become Argon2id hashes
// and, with the site key, secrets its encrypted form, all in one transaction: a failure leaves every value as
// it was, and the next start tries again. Values already converted are left alone, so the step is idempotent.
void TDM_Create::ProtectSecrets() {
    struct Column {
        const char* Table;
        const char* Name;
    };
    // A new column that holds a secret belongs in this list, and its table step has to widen it to
    // SecretColumnSize beforehand; otherwise the encrypted form may not fit. The list is used only
    // when there is a site key.
    static const Column secrets[] = {
        {"Manager2", "MailPassword"},  {"SiteInfo", "FTP_UserPW"},    {"SiteInfo", "IPT_UserPW"},
        {"SNMPUserProfile", "AuthPW"}, {"SNMPUserProfile", "EncrPW"}, {"Device", "COMUNITY_R"},
        {"Device", "COMUNITY_W"},
    };
    // Distinct stored values of Table.Column that Convert turns into new ones (nothing for those it keeps).
    auto plainValues = [&](const QString& Table, const QString& Column, const auto& Keep) {
        QStringList values;
        // A column that does not exist yields no values and so no work, instead of a failed
        // SELECT.
        if (!FOps.FieldExists(Table, Column)) {
            return values;
        }
        const QString column = FDatabase.Quote(Column);
        TStepQuery read(FDatabase);
        TKroQuery& q =
            read.Open(QStringLiteral("SELECT DISTINCT ") + column + QStringLiteral(" FROM ") + FDatabase.Quote(Table) +
                      QStringLiteral(" WHERE ") + column + QStringLiteral(" IS NOT NULL"));
        while (q.Next()) {
            const QString value = q.Value(0).toString();
            // Keep answers true for values that are already in their final form. This test is what
            // makes a second run find nothing to do.
            if (!Keep(value)) {
                values << value;
            }
        }
        return values;
    };
    auto rewrite = [&](const QString& Table, const QString& Column, const QStringList& Values,
                       const std::function<QString(const QString&)>& Convert) {
        if (Values.isEmpty()) {
            return;
        }
        const QString column = FDatabase.Quote(Column);
        TStepQuery update(FDatabase);
        // The rows are found by their old value, so one UPDATE converts each row that holds it.
        // That is why reading the distinct values is enough.
        update.Prepare(QStringLiteral("UPDATE ") + FDatabase.Quote(Table) + QStringLiteral(" SET ") + column +
                       QStringLiteral(" = :pNew WHERE ") + column + QStringLiteral(" = :pOld"));
        for (const QString& value : Values) {
            const QString converted = Convert(value);
            // A null result is the converters' sign of failure. Writing it would wipe the stored
            // value; the exception rolls back the values converted before it too.
            if (converted.isNull()) {
                throw EDbError(QStringLiteral("cannot protect %1.%2").arg(Table, Column));
            }
            update.Bind(QStringLiteral("pNew"), converted).Bind(QStringLiteral("pOld"), value).Exec();
        }
    };
    const QString manager = QStringLiteral("Manager");
    const QString pw = QStringLiteral("PW");
    // A password counts as converted by the prefix of its hash. An account from
    // InsertFirstOperator with such a hash is passed over in the same way.
    const QStringList passwords =
        plainValues(manager, pw, [](const QString& v) { return v.startsWith(QLatin1String("$argon2id$")); });
    std::vector<std::pair<Column, QStringList>> plainSecrets;
    if (FOptions.SiteKey != nullptr) {
        for (const Column& c : secrets) {
            // Empty secrets are kept as they are, so a field that was never filled in does not
            // turn into an encrypted text.
            plainSecrets.emplace_back(
                c, plainValues(QString::fromLatin1(c.Table), QString::fromLatin1(c.Name),
                               [](const QString& v) { return v.isEmpty() || IsEncryptedSecret(v); }));
        }
    }
    const bool work = !passwords.isEmpty() || std::any_of(plainSecrets.begin(), plainSecrets.end(),
                                                          [](const auto& p) { return !p.second.isEmpty(); });
    // With nothing to convert, no transaction is opened and no line is logged, which is the usual
    // case once a database has been converted.
    if (!work) {
        return;
    }
    FOps.InTransaction([&] {
        rewrite(manager, pw, passwords, [](const QString& v) { return HashPassword(v); });
        for (const auto& [c, values] : plainSecrets) {
            rewrite(QString::fromLatin1(c.Table), QString::fromLatin1(c.Name), values,
                    [this](const QString& v) { return FOptions.SiteKey->Encrypt(v); });
        }
    });
    Log(QStringLiteral("Protect Secrets : %1 passwords hashed").arg(passwords.size()));
}

// Databases of releases up to 6 with builds below 500 take the program's numbers; later ones keep theirs.
void TDM_Create::VersionUpdate() {
    const int r = FSiteValues.StoredRelease;
    const int b = FSiteValues.StoredBuild;
    const int p = FOptions.ProgramRelease;
    const int q = FOptions.ProgramBuild;
    // Both program numbers must be higher than the stored ones. Stored 5 and 320 with program 7
    // and 610 is updated; stored 6 and 499 with program 6 and 700 is not, because the release has
    // not grown; stored 6 and 500 is not, whatever the program's numbers are.
    if (!(r <= 6 && b < 500 && p > r && q > b)) {
        return;
    }
    // A plain query is used instead of TStepQuery, since a failure here must not throw and end the
    // run.
    TKroQuery update(FDatabase);
    if (update.Prepare(QStringLiteral("UPDATE SiteInfo\r\nSET VerRelease=:pVerRelease, VerBuild=:pVerBuild"))) {
        update.Bind(QStringLiteral("pVerRelease"), p);
        update.Bind(QStringLiteral("pVerBuild"), q);
        update.Exec(); // a failure leaves the numbers for the next start
    }
}

void TDM_Create::SiteRow() {
    TStepQuery site(FDatabase);
    TKroQuery& q = site.Open(QStringLiteral("SELECT * FROM SiteInfo"));
    if (q.Next()) {
        // When the options carry an application tag, the stored name is not taken over into
        // FSiteValues.
        if (!FOptions.HasAppTag) {
            FSiteValues.SiteName = q.Value(QStringLiteral("SiteName")).toString();
        }
        // A site row written by this step has no StartDT: the options keep their own start date then.
        const QVariant started = q.Value(QStringLiteral("StartDT"));
        if (!started.isNull() && started.toDateTime().isValid()) {
            // The cast keeps the whole number only, so a fraction of the date value is dropped.
            FSiteValues.SystemStartDate = static_cast<int>(ToDateValue(started.toDateTime()));
        }
        return;
    }
    // The lock is needed only for writing the missing row; reading an existing one has already
    // returned above.
    std::lock_guard lock(FLock);
    const QDateTime now = Now();
    const QString descript =
        FOptions.VersionText + FormatDateTime(QStringLiteral(" / yyyy.mm.dd(ddd)  hh:nn:ss"), ToDateValue(now));
    TStepQuery(FDatabase)
        .Prepare(QStringLiteral("INSERT INTO SiteInfo \r\n  (SiteCode, SiteName, StartSec, Descript) \r\n  "
                                "VALUES(:pSiteCode, :pSiteName, :pStartSec, :pDescript) "))
        .Bind(QStringLiteral("pSiteCode"), 0)
        .Bind(QStringLiteral("pSiteName"), FOptions.SiteName.left(50))
        .Bind(QStringLiteral("pStartSec"), static_cast<qint64>(DateTimeToSeconds(ToDateValue(now))))
        .Bind(QStringLiteral("pDescript"), descript.left(50))
        .Exec();
}

// ---- dated tables and retention ----

int TDM_Create::Drop_OldTable(QStringList& Tables) {
    // Works on the caller's list and shortens it as tables go. DropAndPurge passes FTableList
    // itself, so the shared list matches the database afterwards.
    std::lock_guard lock(FLock);
    const QDate cutOff = RetentionCutOff(Now().date(), KeepDays());
    int dropped = 0;
    for (const QString& name : ExpiredTables(Tables, cutOff)) {
        const QString quoted = FDatabase.Quote(name);
        if (quoted.isEmpty()) {
            continue; // not a name this system makes
        }
        FOps.Exec(QStringLiteral("DROP TABLE ") + quoted);
        // The name leaves the list only after its DROP statement; if that throws, the name is
        // still listed, as the table still exists.
        Tables.removeOne(name);
        ++dropped;
    }
    Log(QStringLiteral("Drop Old Table[ %1 ] : %2 Droped ")
            .arg(cutOff.toString(QStringLiteral("yyyyMMdd")))
            .arg(dropped));
    return dropped;
}

// Expects the caller to hold FLock, because it replaces and shortens FTableList. Tables go first,
// and when that part fails the method returns before a file is deleted.
bool TDM_Create::DropAndPurge(QString* Error) {
    try {
        if (!ReadTableList(Error)) {
            return false;
        }
        Drop_OldTable(FTableList);
        Log(QStringLiteral("Check Table : Drop_OldTable"));
    } catch (const EDbError& e) {
        if (Error != nullptr) {
            *Error = e.Text();
        }
        return false;
    }
    const QDateTime now = Now();
    // An empty folder setting means that there is nothing to clean, and the deletion is not called
    // with it. Both folders are measured against the same moment taken above.
    if (!FOptions.BackupFolder.isEmpty()) {
        DeleteOldFiles(FOptions.BackupFolder, QStringLiteral("*.bak"), KeepDays(), now);
    }
    Log(QStringLiteral("Delete Old Backup File"));
    if (!FOptions.LogFolder.isEmpty()) {
        DeleteOldFiles(FOptions.LogFolder, QStringLiteral("*.Log"), KeepDays(), now);
    }
    Log(QStringLiteral("Delete Old Log File"));
    return true;
}

// The coming tables are made first, then the consoles get their rights on them, and last the
// expired ones go. The result speaks for the last part only; a failure to grant is written to the
// exception log and does not hold up the clean-up.
bool TDM_Create::CreateDateTables(QString* Error) {
    std::lock_guard lock(FLock);
    FDated.CreateAhead(Now().date());
    GrantConsoleRights();
    return DropAndPurge(Error);
}

bool TDM_Create::CleanOldData(QString* Error) {
    std::lock_guard lock(FLock);
    return DropAndPurge(Error);
}

void TDM_Create::CreateDetectTables(int Number, const QDate& StartDay, int Count) {
    std::lock_guard lock(FLock);
    FDated.CreateDetectTables(Number, StartDay, Count);
    // Rights are given table by table, so tables made just now are closed to the consoles until
    // this call has run.
    GrantConsoleRights();
}

bool TDM_Create::GiveConsoleRights(QString* Error) {
    std::lock_guard lock(FLock);
    // When the first part fails the second is not tried, and Error holds the reason of the part
    // that failed. The base run differs here: it calls both regardless.
    return TakeBackPublicRights(Error) && GrantConsoleRights(Error);
}

bool TDM_Create::GrantConsoleRights(QString* Error) {
    if (FOptions.ConsoleRole.isEmpty() || FDatabase.Engine() != TDbEngine::Postgres) {
        return true;
    }
    QString error;
    // The names are read from the database again instead of taken from FTableList, because tables
    // may have been created since that list was read and would miss their rights.
    const auto tables = FDatabase.TableNames(&error);
    bool applied = false;
    // A failed reading of the names and a failed grant end in the same message; in either case
    // error holds the underlying text, which is then wrapped with the role's name.
    if (!tables || !ConsoleGrants::Apply(FDatabase, FOptions.ConsoleRole, *tables, &applied, &error)) {
        error = QStringLiteral("the consoles' account %1 keeps its rights: %2").arg(FOptions.ConsoleRole, error);
        WriteExceptionLog(LogError, QStringLiteral("DM_Create.GrantConsoleRights"), error);
        if (Error != nullptr) {
            *Error = error;
        }
        return false;
    }
    // Success without applied means that there was nothing to do, for instance because the role
    // does not exist; no line claims rights that were not given.
    if (applied) {
        Log(QStringLiteral("Console rights given to ") + FOptions.ConsoleRole);
    }
    return true;
}

bool TDM_Create::TakeBackPublicRights(QString* Error) {
    // Only PostgreSQL has these rights to take back, and only with a console role set; otherwise
    // the call counts as done.
    if (FOptions.ConsoleRole.isEmpty() || FDatabase.Engine() != TDbEngine::Postgres) {
        return true;
    }
    QString error;
    QStringList kept;
    if (!ConsoleGrants::ApplyDatabaseRights(FDatabase, FOptions.ConsoleRole, &kept, &error)) {
        error = QStringLiteral("what every account may do on the database is not taken back from the consoles' "
                               "account %1: %2")
                    .arg(FOptions.ConsoleRole, error);
        WriteExceptionLog(LogError, QStringLiteral("DM_Create.TakeBackPublicRights"), error);
        if (Error != nullptr) {
            *Error = error;
        }
        return false;
    }
    // Rights that remain open are reported but still end in true, so that GiveConsoleRights goes
    // on to the grants and a server without the owner's account can work.
    if (!kept.isEmpty()) {
        // Not a failure of the start: the database's owner takes these back (see the README's set-up).
        WriteExceptionLog(LogError, QStringLiteral("DM_Create.TakeBackPublicRights"),
                          QStringLiteral("still open on the database: %1; only the database's owner can take that "
                                         "back (REVOKE ... FROM PUBLIC)")
                              .arg(kept.join(QStringLiteral(", "))));
    }
    return true;
}

} // namespace kro
