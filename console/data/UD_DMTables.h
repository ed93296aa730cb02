#pragma once
// The console's own tables: the local ones that outlive a run (form properties, IP-user extra data), the
// in-memory working tables that start empty at every start (syslog rows, detection history, detection log,
// alert states, permit rules, report and traffic results), and the two tables of the server's database that a
// console makes when the server has not yet (the operator log of the year, port descriptions), from the
// server's own layouts. The console alters no server table: the columns it relies on are checked, and a missing
// one stops the start with its name.

#include "common/db/KroSchema.h"

#include <QDate>
#include <QString>

#include <optional>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TDMSessions;

// Where a result table lives.
enum class TResultPlace { Memory, Local };

class TDMTables {
public:
    explicit TDMTables(TDMSessions& Sessions);

    // Every table of the start, in order: the local ones, the operator log of Today's year and port descriptions
    // in the server's database, the in-memory ones. False, with Error naming the table, when a table whose
    // failure stops the start could not be made; the other tables' failures are logged and passed over.
    bool CreateTables(const QDate& Today, QString* Error);

    // The server's columns that the console reads: SiteInfo.PWChangeTerm, Manager.IDKey, PWChangeDate and
    // PWChangeTerm, and "ssid" of the detection tables (unless the options say these were converted). False, with
    // Error naming the first missing table or column, when one is missing or cannot be read.
    bool CheckServerColumns(QString* Error);

    // Local database: kept with its rows.
    bool CreatePropertiesTable(QString* Error);
    // Local database: emptied at every start; failures are logged only.
    void CreateIpUserEtcTable();
    // In memory: made anew.
    bool CreateTempSysLogTable(QString* Error);
    // Server database: made from the server's layout when missing, never changed when present; failures are
    // logged only.
    void CreateUserLogTable(const QString& TableName);
    void CreatePortDescriptTable();
    // In memory, emptied when present: one detection-history layout for MDS_History, MDS_Detect, MDS_HistoryRep.
    bool CreateMDSHistoryTable(const QString& TableName, QString* Error);
    // In memory, emptied when present; failures are logged only. The detection log view calls it before each
    // listing.
    void CreateMdsLogTable();
    void CreateAlertLogTable();
    bool CreatePermitRuleTable(QString* Error);

    // A result table of the layout Def (its name is Def.Name) in Place, empty: emptied when it exists with the
    // same columns, else made (again).
    bool OpenEmptyTable(const TTableDef& Def, TResultPlace Place, QString* Error);

    // True when the server database's Table has Column (any case); nothing, with Error, when the table cannot be
    // read.
    std::optional<bool> TableHasField(const QString& Table, const QString& Column, QString* Error);

    // The layouts of the console's own tables (KRO_Properties, IpUserEtcData, TempSysLog, MDS_History, MdsLog,
    // TBL_AlertLog, PermitRule); nullptr for other names. The detection-history layout is listed as MDS_History.
    static const TTableDef* Layout(const QString& Name);

private:
    bool CreateOrEmpty(TKroDatabase& Database, const TTableDef& Def, const QString& TableName, QString* Error);
    void CreateServerTable(const QString& TableName);

    TDMSessions& FSessions;
};

} // namespace kro::console
