/*
 * Prepares the tables the console works with in the three databases that TDMSessions hands out:
 * local, memory and server. The console's own tables take their columns from one built-in list of
 * layouts, while a table of the server is made only when it is missing, from the layouts of
 * KroSchema. CreateTables runs the creators in a fixed order: those that return a result stop it
 * with the reason in Error, the others write their failure to the log and let it go on.
 * CheckServerColumns and TableHasField only read the server's catalogue, and OpenEmptyTable
 * provides an empty result table for a layout that the caller brings.
 */
#include "console/data/UD_DMTables.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DMSessions.h"

#include "common/U_ExceptionLog.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroDatabase.h"
#include "common/db/TableNames.h"

#include <algorithm>
#include <initializer_list>

namespace kro::console {

namespace {

// Error may be null throughout this class: the text is then dropped and the caller has only the
// result to go by.
void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

void LogFailure(const QString& Where, const QString& Text) {
    WriteExceptionLog(LogError, QStringLiteral("TDMTables.") + Where, Text);
}

// Each text is parsed by ParseColumnDef, and a text that does not parse is never added to the
// layout. Column order is the order of the list, and SameColumns later compares by that order. An
// empty Key leaves the table without one, as for MdsLog.
TTableDef Build(const char* Name, std::initializer_list<const char*> Columns, QStringList Key = {}) {
    TTableDef def;
    def.Name = QString::fromLatin1(Name);
    for (const char* text : Columns) {
        const auto column = ParseColumnDef(QString::fromLatin1(text));
        KRO_ASSERT(column.has_value(), QStringLiteral("bad column of %1: %2").arg(def.Name, QString::fromLatin1(text)));
        if (column) {
            def.Columns.push_back(*column);
        }
    }
    def.Key = std::move(Key);
    return def;
}

// Built once, at the first call, and constant from then on. The pointers that Layout gives out and
// the references from Required point into this vector, so they stay valid as long as it exists;
// changing the list at run time would break them.
const std::vector<TTableDef>& ConsoleLayouts() {
    static const std::vector<TTableDef> layouts{
        Build("KRO_Properties",
              {"Section VARCHAR(20) NOT NULL", "ItemName VARCHAR(30)", "Property VARCHAR(10)", "Value INTEGER"},
              {"Section", "ItemName", "Property"}),
        Build("IpUserEtcData", {"EtcCode INTEGER", "EtcName VARCHAR(50)", "OldName VARCHAR(50)"}, {"EtcName"}),
        Build("TempSysLog",
              {"LogID AUTOINC NOT NULL", "HostGroup VARCHAR(30)", "ServerTime VARCHAR(20)", "HostTime VARCHAR(20)",
               "HostIP4 LARGEINT", "HostIP6 LARGEINT", "HostName VARCHAR(200)", "Facility INTEGER", "Severity INTEGER",
               "FacilityName VARCHAR(100)", "SeverityName VARCHAR(100)", "ProcessID INTEGER", "Process VARCHAR(30)",
               "Msg VARCHAR(254)", "AlertLevel INTEGER DEFAULT 0", "AlertName VARCHAR(100)"},
              {"LogID"}),
        // DeviceName: the device's name (50 characters) with the mark "**" of a device no longer listed.
        Build("MDS_History", {"Device_ID LARGEINT NOT NULL",
                              "iDetectTime LARGEINT NOT NULL",
                              "SeqNo LARGEINT NOT NULL",
                              "DetectDate INTEGER NOT NULL",
                              "DeviceName VARCHAR(52)",
                              "SvTime LARGEINT",
                              "DetectTime VARCHAR(20)",
                              "Duration LARGEINT",
                              "EndTime VARCHAR(20)",
                              "grp_Name VARCHAR(30)",
                              "ssid VARCHAR(30)",
                              "Sig_code INTEGER",
                              "Sig_Name VARCHAR(30)",
                              "Protocol VARCHAR(10)",
                              "SrcAddr VARCHAR(50)",
                              "SrcMac VARCHAR(20)",
                              "DestIP VARCHAR(50)",
                              "sIP LARGEINT",
                              "dIP LARGEINT",
                              "SrcPort VARCHAR(10)",
                              "dPort INTEGER",
                              "DestPort VARCHAR(10)",
                              "PortNo INTEGER",
                              "DropCount LARGEINT",
                              "PktPerSec LARGEINT",
                              "FlowAction VARCHAR(10)",
                              "ActionValue INTEGER",
                              "IndexKey VARCHAR(50)"}),
        Build("MdsLog", {"SrcIP VARCHAR(50)", "DestIP VARCHAR(50)", "Protocol VARCHAR(10)", "SrcPort VARCHAR(20)",
                         "DestPort VARCHAR(20)", "DupCount LARGEINT", "IP LARGEINT", "LogTime VARCHAR(20)"}),
        Build("TBL_AlertLog", {"DeviceID INTEGER", "State INTEGER", "Refresh INTEGER"}),
        Build("PermitRule",
              {"Rule_ID INTEGER", "RuleName VARCHAR(100)", "Group_ID INTEGER", "Protocol INTEGER DEFAULT 0",
               "RuleType INTEGER", "Src_IP VARCHAR(20)", "Src_Mac VARCHAR(20)", "Src_MacWild VARCHAR(20)",
               "Src_Port INTEGER", "Dst_IP VARCHAR(20)", "Dst_Mac VARCHAR(20)", "Dst_MacWild VARCHAR(20)",
               "Dst_Port INTEGER", "Phy_Port INTEGER", "Comment VARCHAR(200)", "Backup BLOB",
               "CancelFlag INTEGER DEFAULT 0"},
              {"Rule_ID"}),
    };
    return layouts;
}

// For names written in this code only: Name must have an entry in ConsoleLayouts(), since the
// result is dereferenced. For a name that may be unknown use TDMTables::Layout and test for null.
const TTableDef& Required(const char* Name) {
    const TTableDef* def = TDMTables::Layout(QString::fromLatin1(Name));
    KRO_ASSERT(def != nullptr, QStringLiteral("no layout of %1").arg(QString::fromLatin1(Name)));
    return *def;
}

// Three outcomes: no value when the question itself failed (Error has the reason), otherwise
// whether the table is there. Test the optional before its value, or a lost database would pass
// for a missing table.
std::optional<bool> Exists(TKroDatabase& Database, const QString& Table, QString* Error) {
    return Database.TableExists(Table, Error);
}

// Compares the number of columns and their names, position by position and without regard to case.
// Types, widths, defaults and keys are not looked at: a column changed from VARCHAR(50) to
// VARCHAR(52) still counts as the same.
bool SameColumns(TKroDatabase& Database, const TTableDef& Def, const QString& TableName) {
    QString error;
    const auto columns = Database.Columns(TableName, &error);
    // Columns that cannot be read count as different, so OpenEmptyTable makes the table again
    // instead of relying on an unknown layout.
    if (!columns || columns->size() != Def.Columns.size()) {
        return false;
    }
    for (std::size_t i = 0; i < Def.Columns.size(); ++i) {
        if ((*columns)[i].Name.compare(Def.Columns[i].Name, Qt::CaseInsensitive) != 0) {
            return false;
        }
    }
    return true;
}

// The columns of the server's tables that the console reads.
struct TNeededColumn {
    const char* Table;
    const char* Column;
};
// CheckServerColumns goes through these in order and reports only the first that fails.
constexpr TNeededColumn kNeededColumns[] = {
    {"SiteInfo", "PWChangeTerm"},
    {"Manager", "IDKey"},
    {"Manager", "PWChangeDate"},
    {"Manager", "PWChangeTerm"},
};

} // namespace

TDMTables::TDMTables(TDMSessions& Sessions) : FSessions(Sessions) {}

// Finds "mds_history" as well as "MDS_History". MDS_Detect and MDS_HistoryRep have no entry of
// their own and give null; they are made from the layout of MDS_History.
const TTableDef* TDMTables::Layout(const QString& Name) {
    for (const TTableDef& def : ConsoleLayouts()) {
        if (def.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            return &def;
        }
    }
    return nullptr;
}

// TableName may differ from Def.Name, which lets several tables share one layout. Def counts only
// when the table is missing: one that exists loses its rows but keeps the columns it has.
// OpenEmptyTable is the variant that compares the columns first.
bool TDMTables::CreateOrEmpty(TKroDatabase& Database, const TTableDef& Def, const QString& TableName, QString* Error) {
    QString error;
    const auto exists = Exists(Database, TableName, &error);
    if (!exists) {
        SetError(Error, TableName + QStringLiteral(": ") + error);
        return false;
    }
    try {
        TColumnOps ops(Database, {});
        if (*exists) {
            ops.Exec(QStringLiteral("DELETE FROM ") + Database.Quote(TableName));
        } else {
            ops.CreateTable(Def, TableName);
        }
    } catch (const EDbError& e) {
        SetError(Error, TableName + QStringLiteral(": ") + e.Text());
        return false;
    }
    return true;
}

// Unlike the tables made by CreateOrEmpty, this one keeps its rows: an existing table is left as
// it is, so the stored properties survive the next call.
bool TDMTables::CreatePropertiesTable(QString* Error) {
    TKroDatabase& db = FSessions.Local();
    const QString name = QStringLiteral("KRO_Properties");
    QString error;
    const auto exists = Exists(db, name, &error);
    if (!exists) {
        SetError(Error, name + QStringLiteral(": ") + error);
        return false;
    }
    if (*exists) {
        return true;
    }
    try {
        TColumnOps(db, {}).CreateTable(Required("KRO_Properties"), name);
    } catch (const EDbError& e) {
        SetError(Error, name + QStringLiteral(": ") + e.Text());
        return false;
    }
    return true;
}

// The caller gets no result: a failure goes to the log, and CreateTables carries on without this
// table.
void TDMTables::CreateIpUserEtcTable() {
    QString error;
    if (!CreateOrEmpty(FSessions.Local(), Required("IpUserEtcData"), QStringLiteral("IpUserEtcData"), &error)) {
        LogFailure(QStringLiteral("CreateIpUserEtcTable"), error);
    }
}

// Dropped and made again rather than emptied, so neither rows nor columns of an earlier table
// remain, and no question about its existence is needed beforehand.
bool TDMTables::CreateTempSysLogTable(QString* Error) {
    TKroDatabase& db = FSessions.Memory();
    const QString name = QStringLiteral("TempSysLog");
    try {
        TColumnOps ops(db, {});
        ops.DropTableIfExists(name);
        ops.CreateTable(Required("TempSysLog"), name);
    } catch (const EDbError& e) {
        SetError(Error, name + QStringLiteral(": ") + e.Text());
        return false;
    }
    return true;
}

// Never empties or alters a table that exists, since its rows belong to the server. The layout
// comes from KroSchema, not from ConsoleLayouts(), and each failure ends in the log only.
void TDMTables::CreateServerTable(const QString& TableName) {
    TKroDatabase& db = FSessions.Server();
    QString error;
    auto exists = Exists(db, TableName, &error);
    if (exists && *exists) {
        return;
    }
    // An unanswered question is not taken for a missing table; nothing is created on a guess.
    if (!exists) {
        LogFailure(QStringLiteral("CreateServerTable"), TableName + QStringLiteral(": ") + error);
        return;
    }
    const TTableDef* layout = KroSchema::LayoutOf(TableName);
    QStringList statements;
    if (layout != nullptr) {
        statements = KroSchema::CreateStatements(*layout, TableName, db.Engine());
    }
    // Reached with an empty list both for a name that KroSchema does not know and for a layout
    // that yields no statements.
    if (statements.isEmpty()) {
        LogFailure(QStringLiteral("CreateServerTable"),
                   QStringLiteral("\"%1\" is no table of the server").arg(TableName));
        return;
    }
    // The numbering function belongs to the server's account, which made it with its first tables; the
    // console's account may use it but not replace it.
    for (const QString& sql : KroSchema::AutoIncFunctionStatements()) {
        // Removes by equality of the whole text, so it works only while CreateStatements and
        // AutoIncFunctionStatements give the function in identical wording.
        statements.removeAll(sql);
    }
    try {
        TColumnOps ops(db, {});
        ops.InTransaction([&] {
            for (const QString& sql : statements) {
                ops.Exec(sql);
            }
        });
    } catch (const EDbError& e) {
        // The server, or another console, may have made it in the meantime.
        exists = Exists(db, TableName, &error);
        // The failure is logged only if the table is still not there, or if that cannot be found
        // out; the text logged is that of the failed creation, not of this second look.
        if (!exists || !*exists) {
            LogFailure(QStringLiteral("CreateServerTable"), TableName + QStringLiteral(": ") + e.Text());
        }
    }
}

// The name must belong to the UserLog_ family, so this entry cannot be used to create other tables
// of the server. The canonical form of the name is used where there is one, otherwise the name as
// given.
void TDMTables::CreateUserLogTable(const QString& TableName) {
    const auto family = TableNames::FamilyOf(TableName);
    if (!family || family->Prefix != QLatin1String("UserLog_")) {
        LogFailure(QStringLiteral("CreateUserLogTable"),
                   QStringLiteral("\"%1\" is no operator-log table").arg(TableName));
        return;
    }
    CreateServerTable(TableNames::Canonical(TableName).value_or(TableName));
}

void TDMTables::CreatePortDescriptTable() {
    CreateServerTable(QStringLiteral("PortDescript"));
}

// The three tables share the layout of MDS_History and differ in name only. The comparison
// respects case, unlike Layout: "mds_detect" is refused.
bool TDMTables::CreateMDSHistoryTable(const QString& TableName, QString* Error) {
    static const QStringList names{QStringLiteral("MDS_History"), QStringLiteral("MDS_Detect"),
                                   QStringLiteral("MDS_HistoryRep")};
    if (!names.contains(TableName)) {
        SetError(Error, QStringLiteral("\"%1\" is no detection-history table").arg(TableName));
        return false;
    }
    return CreateOrEmpty(FSessions.Memory(), Required("MDS_History"), TableName, Error);
}

void TDMTables::CreateMdsLogTable() {
    QString error;
    if (!CreateOrEmpty(FSessions.Memory(), Required("MdsLog"), QStringLiteral("MdsLog"), &error)) {
        LogFailure(QStringLiteral("CreateMdsLogTable"), error);
    }
}

void TDMTables::CreateAlertLogTable() {
    QString error;
    if (!CreateOrEmpty(FSessions.Memory(), Required("TBL_AlertLog"), QStringLiteral("TBL_AlertLog"), &error)) {
        LogFailure(QStringLiteral("CreateAlertLogTable"), error);
    }
}

// Returns its failure instead of logging it; as the last step of CreateTables it also decides that
// method's result.
bool TDMTables::CreatePermitRuleTable(QString* Error) {
    return CreateOrEmpty(FSessions.Memory(), Required("PermitRule"), QStringLiteral("PermitRule"), Error);
}

// Def comes from the caller, so its name must pass as a plain identifier and it must have at least
// one column before any statement is built. A Place other than Memory means the local database.
bool TDMTables::OpenEmptyTable(const TTableDef& Def, TResultPlace Place, QString* Error) {
    TKroDatabase& db = Place == TResultPlace::Memory ? FSessions.Memory() : FSessions.Local();
    if (!IsPlainIdentifier(Def.Name) || Def.Columns.empty()) {
        SetError(Error, QStringLiteral("\"%1\" is no result table").arg(Def.Name));
        return false;
    }
    QString error;
    const auto exists = Exists(db, Def.Name, &error);
    if (!exists) {
        SetError(Error, Def.Name + QStringLiteral(": ") + error);
        return false;
    }
    try {
        TColumnOps ops(db, {});
        // With matching columns, emptying is enough and the table itself stays. Otherwise control
        // falls through to the drop, which also does no harm when the table does not exist.
        if (*exists && SameColumns(db, Def, Def.Name)) {
            ops.Exec(QStringLiteral("DELETE FROM ") + db.Quote(Def.Name));
            return true;
        }
        // A table left with another layout (an older console) is made again with the current one.
        ops.DropTableIfExists(Def.Name);
        ops.CreateTable(Def, Def.Name);
    } catch (const EDbError& e) {
        SetError(Error, Def.Name + QStringLiteral(": ") + e.Text());
        return false;
    }
    return true;
}

// False means one thing only: the table was read and lacks the column. A bad name, a missing table
// or a failed query gives no value and a text in Error, so a caller must not treat the two alike
// without looking at Error.
std::optional<bool> TDMTables::TableHasField(const QString& Table, const QString& Column, QString* Error) {
    TKroDatabase& db = FSessions.Server();
    // An empty result of Quote marks a name that cannot be used; it is turned away before the
    // database is asked.
    if (db.Quote(Table).isEmpty()) {
        SetError(Error, QStringLiteral("\"%1\" is not a table name").arg(Table));
        return std::nullopt;
    }
    QString error;
    const auto exists = db.TableExists(Table, &error);
    if (!exists) {
        SetError(Error, Table + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    if (!*exists) {
        SetError(Error, QStringLiteral("the table %1 is missing").arg(Table));
        return std::nullopt;
    }
    // From the catalogue, not from a read of every column: the consoles' account may not read some of them
    // (the operators' password hashes).
    const auto columns = db.Columns(Table, &error);
    if (!columns) {
        SetError(Error, Table + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    return std::any_of(columns->begin(), columns->end(),
                       [&](const TColumnInfo& C) { return C.Name.compare(Column, Qt::CaseInsensitive) == 0; });
}

// Stops at the first problem, so Error describes one column or one failure, not a list of them.
bool TDMTables::CheckServerColumns(QString* Error) {
    // Also true when the column could not be checked. Both cases end the check, but the texts
    // differ: one says the database cannot be used, the other names the column, for example
    // Manager.IDKey.
    const auto missing = [&](const QString& Table, const QString& Column) {
        QString error;
        const auto has = TableHasField(Table, Column, &error);
        if (!has) {
            SetError(Error, QStringLiteral("The server's database cannot be used: %1").arg(error));
            return true;
        }
        if (!*has) {
            SetError(Error, QStringLiteral("The server's database lacks the column %1.%2; start the server of "
                                           "this version once to bring its tables up to date")
                                .arg(Table, Column));
            return true;
        }
        return false;
    };
    for (const TNeededColumn& n : kNeededColumns) {
        if (missing(QString::fromLatin1(n.Table), QString::fromLatin1(n.Column))) {
            return false;
        }
    }
    // The ssid check below applies only while this option is not set; the needed columns above are
    // checked in either case.
    if (FSessions.Options().IsMDSTableConverted()) {
        return true;
    }
    QString error;
    const auto tables = FSessions.Server().TableNames(&error);
    if (!tables) {
        SetError(Error, QStringLiteral("The server's database cannot be used: %1").arg(error));
        return false;
    }
    for (const QString& table : *tables) {
        // The prefix is compared with its case, so a table named "mds_x" is passed over. Each
        // match costs further catalogue queries in TableHasField, and a database without such
        // tables passes.
        if (table.left(4) == QLatin1String("MDS_") && missing(table, QStringLiteral("ssid"))) {
            return false;
        }
    }
    return true;
}

// False leaves the tables made so far in place; nothing is undone. A further call is possible: the
// properties and the server's tables are kept, the others are emptied or made anew. True does not
// prove that each table exists, because the steps without a result report to the log alone.
bool TDMTables::CreateTables(const QDate& Today, QString* Error) {
    if (!CreatePropertiesTable(Error)) {
        return false;
    }
    CreateIpUserEtcTable();
    if (!CreateTempSysLogTable(Error)) {
        return false;
    }
    // Covers the day passed in Today only; the table of another day needs its own call of
    // CreateUserLogTable.
    CreateUserLogTable(TableNames::Dated(QStringLiteral("UserLog_"), Today));
    for (const char* name : {"MDS_History", "MDS_Detect", "MDS_HistoryRep"}) {
        if (!CreateMDSHistoryTable(QString::fromLatin1(name), Error)) {
            return false;
        }
    }
    CreateMdsLogTable();
    CreateAlertLogTable();
    CreatePortDescriptTable();
    return CreatePermitRuleTable(Error);
}

} // namespace kro::console
