/*
 * Holds the table layouts of the database as data and turns them into the SQL that creates the
 * tables on PostgreSQL or SQLite. Layouts start as short column texts, are parsed once on first
 * use into two constant lists, one of fixed tables and one of dated families, and are then looked
 * up by table name. CreateStatements takes such a layout and a concrete table name and returns
 * statements that must run in the order given. Numbering of AUTOINC columns is built in as well: a
 * shared trigger function plus a sequence per table on PostgreSQL, a trigger per table over
 * sqlite_sequence on SQLite. Nothing here runs SQL; a name that cannot be quoted gives an empty
 * list instead of statements.
 */
#include "common/db/KroSchema.h"

#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/db/FreeNumber.h"
#include "common/db/TableNames.h"

namespace kro {

namespace {

// A layout as written by hand, before Build parses it. Name and Columns only borrow their
// characters, so the text behind each pointer must live until Build has run. That holds by itself
// for string literals; texts put together at run time need an owner kept alive beside the list.
struct TableText {
    const char* Name;
    std::vector<const char*> Columns;
    QStringList Key;
    std::vector<TIndexDef> Indexes;
};

// The catalogue tables' columns.
const std::vector<const char*> kCatalogueColumns = {"NodeLevel INTEGER NOT NULL",
                                                    "IndexNo INTEGER NOT NULL",
                                                    "PARENT INTEGER",
                                                    "DisplayName VARCHAR(100)",
                                                    "ConfigName VARCHAR(100)",
                                                    "ImageIdx INTEGER",
                                                    "ReadOnly BOOLEAN",
                                                    "Oid_R VARCHAR(255)",
                                                    "Oid_Add VARCHAR(255)",
                                                    "Oid_Remove VARCHAR(255)",
                                                    "OID_Refresh VARCHAR(1000)",
                                                    "Discript VARCHAR(2000)",
                                                    "DataType VARCHAR(20)",
                                                    "RemoveType VARCHAR(20)",
                                                    "Oid_AddRemoveBuf VARCHAR(255)",
                                                    "NewFlag INTEGER"};

// Turns the column texts into column definitions in the order written, which is also the order of
// the columns in CREATE TABLE. The result owns its data: after the call nothing in it points back
// to the texts of the TableText.
TTableDef Build(const TableText& Text) {
    TTableDef def;
    def.Name = QString::fromLatin1(Text.Name);
    for (const char* c : Text.Columns) {
        const auto column = ParseColumnDef(QString::fromLatin1(c));
        KRO_ASSERT(column.has_value(), QStringLiteral("bad column of %1: %2").arg(def.Name, QString::fromLatin1(c)));
        // Guards the dereference where KRO_ASSERT lets execution go on after a text that does not
        // parse. The column is then missing from the layout, while a key or index that names it
        // stays.
        if (column) {
            def.Columns.push_back(*column);
        }
    }
    def.Key = Text.Key;
    def.Indexes = Text.Indexes;
    return def;
}

// Gives a column text such as "AuthPW VARCHAR(n)", with n taken from SecretColumnSize, so these
// columns share one width. The result is a temporary: the caller has to keep its Latin-1 bytes in
// a variable before a pointer to them goes into a column list.
QString Secret(const char* Name) {
    return QStringLiteral("%1 VARCHAR(%2)").arg(QString::fromLatin1(Name)).arg(KroSchema::SecretColumnSize);
}

// Column lists shared by two layouts.
const std::vector<const char*>& AlertColumns() {
    // Used by CurrentAlert and by the Alert_ family, so an edit here changes both layouts
    // together. TicketNo is written without NOT NULL, but it is the key of both, and
    // CreateStatements makes key columns NOT NULL.
    static const std::vector<const char*> columns{
        "TicketNo LARGEINT",  "LogDate INTEGER NOT NULL", "LogTime INTEGER NOT NULL", "DEVICE_ID INTEGER NOT NULL",
        "LogType INTEGER",    "LogCode INTEGER",          "LogCode2 INTEGER",         "LogCode3 INTEGER",
        "State INTEGER",      "UpdateTime TIMESTAMP",     "Msg VARCHAR(100)",         "SOURCE VARCHAR(50)",
        "MAN_ID VARCHAR(20)", "MANAGEMENT VARCHAR(200)",  "LogNo LARGEINT",           "CHANGE_LogNo LARGEINT",
    };
    return columns;
}

// The detection columns that the current run's table and the daily tables share, in their order.
const std::vector<const char*>& DetectionColumns() {
    // MDS_Tmp and the MDS_ family begin with these columns and part after drop_sum. MDS_Tmp goes
    // on with FlowAction, DataType, PktPerSec, ActionValue; MDS_ goes on with PktPerSec,
    // FlowAction, DataType, RecNo, ActionValue, and its ActionValue is INTEGER instead of
    // LARGEINT. Rows copied between them must therefore name their columns and not rely on
    // position.
    static const std::vector<const char*> columns{
        "DEVICE_ID LARGEINT NOT NULL",
        "DetectTime LARGEINT NOT NULL",
        "SeqNo LARGEINT NOT NULL",
        "DetectDate INTEGER NOT NULL",
        "Duration LARGEINT NOT NULL",
        "SvTime1 LARGEINT NOT NULL",
        "SvTime2 LARGEINT NOT NULL",
        "ParentGrp INTEGER NOT NULL",
        "grp_code INTEGER",
        "grp_name VARCHAR(30)",
        "ssid VARCHAR(30)",
        "sig_code INTEGER",
        "sig_name VARCHAR(30)",
        "smac LARGEINT",
        "protocol INTEGER",
        "sip LARGEINT",
        "dip LARGEINT",
        "sport INTEGER",
        "dport INTEGER",
        "port_no SMALLINT",
        "spoofing SMALLINT",
        "drop_sum LARGEINT",
    };
    return columns;
}

// Head is taken by value, so the tail goes onto a copy and the shared static list that is passed
// in stays as it is. Only pointers are copied; the texts themselves are not.
std::vector<const char*> With(std::vector<const char*> Head, std::initializer_list<const char*> Tail) {
    Head.insert(Head.end(), Tail);
    return Head;
}

// The QByteArray locals own the characters behind the constData() pointers in the list below. They
// have to be named variables that outlive the parsing at the end of the function; a temporary in
// their place would leave the list with dangling pointers.
std::vector<TTableDef> MakeFixedTables() {
    // Secret columns are written out below with their widened size; see Secret().
    const QByteArray comR = Secret("COMUNITY_R").toLatin1();
    const QByteArray comW = Secret("COMUNITY_W").toLatin1();
    const QByteArray snmpIndex = QStringLiteral("SNMPIndex VARCHAR(%1)").arg(KroSchema::SNMPIndexColumnSize).toLatin1();
    const QByteArray ftpPw = Secret("FTP_UserPW").toLatin1();
    const QByteArray iptPw = Secret("IPT_UserPW").toLatin1();
    const QByteArray authPw = Secret("AuthPW").toLatin1();
    const QByteArray encrPw = Secret("EncrPW").toLatin1();
    const QByteArray mailPw = Secret("MailPassword").toLatin1();
    // The width of a password hash has a constant of its own, apart from SecretColumnSize, so
    // either can change without the other. A new value reaches only tables created afterwards,
    // since CreateStatements emits no ALTER TABLE for a table that exists.
    const QByteArray pw = QStringLiteral("PW VARCHAR(%1)").arg(KroSchema::PasswordHashColumnSize).toLatin1();

    // Each entry gives name, columns, primary key and indexes. An empty key, as in SiteInfo or
    // KRO_INI, makes a table without a primary key, so the engine does not stop duplicate rows
    // there. An index is written as a suffix to the table's name: "_IDX1" under RegIP_DATA becomes
    // RegIP_DATA_IDX1. The flag after the suffix makes the index unique, as it does for RuleName
    // in PermitRule.
    const std::vector<TableText> tables{
        {"SiteInfo",
         {"SiteCode INTEGER",
          "SiteName VARCHAR(50)",
          "Alias VARCHAR(50)",
          "VerMajor INTEGER",
          "VerMinor INTEGER",
          "ReleaseNo INTEGER",
          "BuildNo INTEGER",
          "QELM_Server VARCHAR(50)",
          "QELM_Port INTEGER DEFAULT 8085",
          "VerRelease INTEGER DEFAULT 0",
          "VerBuild INTEGER DEFAULT 0",
          "StartSec LARGEINT",
          "StartDT TIMESTAMP",
          "Descript VARCHAR(50)",
          "FTP_ServerIP VARCHAR(100)",
          "FTP_ServerPort INTEGER DEFAULT 21",
          "FTP_UserID VARCHAR(30)",
          ftpPw.constData(),
          "FW_UpdateTime1 INTEGER",
          "FW_UpdateTime2 INTEGER",
          "FW_UpdateRunningCount INTEGER DEFAULT 5",
          "IPT_ServerType INTEGER DEFAULT 1",
          "IPT_ServerIP VARCHAR(254)",
          "IPT_URL VARCHAR(254)",
          "IPT_UserID VARCHAR(30)",
          iptPw.constData(),
          "Data_Path VARCHAR(254)",
          "Log_Path VARCHAR(254)",
          "Cfg_Path VARCHAR(254)",
          "Report_Path VARCHAR(254)",
          "BkSchedule BLOB",
          "Backup_Path VARCHAR(254)",
          "Data_over INTEGER DEFAULT 0",
          "Data_day INTEGER DEFAULT 365",
          "KRO_Size_Check INTEGER DEFAULT 1",
          "PWChangeTerm INTEGER DEFAULT 30"},
         {},
         {}},
        {"SNMPUserProfile",
         {"ProfileIDX INTEGER NOT NULL", "UserName VARCHAR(60) NOT NULL", "AuthProtocol INTEGER", authPw.constData(),
          "EncrAlgorithm INTEGER", encrPw.constData()},
         {"ProfileIDX"},
         {}},
        {"MgmtGroup",
         {"GroupType INTEGER NOT NULL", "GroupCode INTEGER NOT NULL", "UpdateCount INTEGER DEFAULT 0",
          "GroupName VARCHAR(50) NOT NULL", "ParentCode INTEGER NOT NULL", "IPRange VARCHAR(255)", "ManagerID INTEGER",
          "ManagerName VARCHAR(20)", "SMS VARCHAR(20)", "MAP_DATA BLOB", "Descript VARCHAR(250)",
          "DELETED INTEGER DEFAULT 0"},
         {"GroupType", "GroupCode"},
         {}},
        {"KRO_INI",
         {"Section VARCHAR(60) NOT NULL", "ItemName VARCHAR(60) NOT NULL", "ItemValue VARCHAR(254) NOT NULL",
          "Data BLOB"},
         {},
         {}},
        {"StartupCFG",
         {"DeviceID INTEGER NOT NULL", "SaveDate INTEGER NOT NULL", "CFG_Data BLOB"},
         {"DeviceID", "SaveDate"},
         {}},
        {"Device",
         {"DEVICE_ID LARGEINT",
          "MANAGE_NAME VARCHAR(50) NOT NULL",
          "PID_Logical INTEGER NOT NULL",
          "PID_NetClass INTEGER NOT NULL",
          "PID_Department INTEGER NOT NULL",
          "DeviceType LARGEINT NOT NULL",
          "SubType LARGEINT DEFAULT -1",
          "IPMGMTMODE INTEGER NOT NULL",
          "ActiveDevice INTEGER DEFAULT 0",
          "FW_BuildNo INTEGER",
          "IP VARCHAR(40) NOT NULL",
          "LocalIP VARCHAR(40)",
          "MAC VARCHAR(20)",
          "SUPPORTSNMP INTEGER",
          "EnterpriseID VARCHAR(20)",
          "SNMP_Ver INTEGER DEFAULT 1",
          "ProfileIDX INTEGER",
          comR.constData(),
          comW.constData(),
          snmpIndex.constData(),
          "SNMPIndex2 VARCHAR(511)",
          "SNMPPoEIndex VARCHAR(300)",
          "SNMPOptions VARCHAR(100)",
          "Oid_CPU VARCHAR(100)",
          "Oid_TotMem VARCHAR(100)",
          "Oid_Mem VARCHAR(100)",
          "Oid_Temp VARCHAR(100)",
          "Oid_FAN VARCHAR(100)",
          "Oid_Traf VARCHAR(100)",
          "FanStatusValue VARCHAR(20)",
          "MEMO VARCHAR(100)",
          "PORTNUM INTEGER",
          "MAP VARCHAR(100)",
          "MODEL_NO INTEGER",
          "MODELNAME VARCHAR(30)",
          "Ver_HW VARCHAR(64)",
          "Ver_SW VARCHAR(64)",
          "Ver_OS VARCHAR(64)",
          "SerialNo VARCHAR(64)",
          "TotMemory INTEGER DEFAULT -1",
          "Manager1 INTEGER DEFAULT -1",
          "SMS1 VARCHAR(20)",
          "Manager2 INTEGER DEFAULT -1",
          "SMS2 VARCHAR(20)",
          "MAP_DATA BLOB",
          "Is_PoE INTEGER NOT NULL",
          "LastPermit LARGEINT DEFAULT 0",
          "DELETED INTEGER NOT NULL",
          "SortIDX INTEGER",
          "StartupCFGHash VARCHAR(50)",
          "SupportVisualForm BOOLEAN DEFAULT FALSE"},
         {"DEVICE_ID"},
         {}},
        {"Manager",
         {"UserIDX INTEGER NOT NULL", "User_ID VARCHAR(20) NOT NULL", "IDKey VARCHAR(20) NOT NULL",
          "UserName VARCHAR(40) NOT NULL", pw.constData(), "PhoneNo VARCHAR(20)", "EMail VARCHAR(80)",
          "Descript VARCHAR(100)", "PWChangeDate INTEGER DEFAULT 0", "PWChangeTerm INTEGER DEFAULT 30",
          "PowerLevel INTEGER", "AccountMAC VARCHAR(64)"},
         {"UserIDX"},
         {}},
        {"Manager2",
         {"UserIDX INTEGER NOT NULL", "eMail_From VARCHAR(80)", "eMail_To VARCHAR(80)", "SMTPServer VARCHAR(100)",
          "SMTPPort INTEGER", "Authentication INTEGER", "MailAccount VARCHAR(80)", mailPw.constData(),
          "AttackAlram INTEGER", "DeviceAlram INTEGER"},
         {},
         {}},
        {"Schedule",
         {"ID INTEGER NOT NULL", "TaskType INTEGER NOT NULL", "ScheduleName VARCHAR(60) NOT NULL",
          "ScheduleType INTEGER", "DayOfWeek INTEGER", "RunTime INTEGER", "UserID VARCHAR(30)", "Data BLOB",
          "IsOverride INTEGER DEFAULT 0", "Manager01 INTEGER DEFAULT -1", "Manager02 INTEGER DEFAULT -1"},
         {"ID"},
         {}},
        {"CurrentAlert", AlertColumns(), {"TicketNo"}, {}},
        {"MDS_Tmp",
         With(DetectionColumns(),
              {"FlowAction INTEGER", "DataType INTEGER", "PktPerSec FLOAT", "ActionValue LARGEINT"}),
         {"DEVICE_ID", "DetectTime", "SeqNo"},
         {}},
        {"IP_Users",
         {"IPUserCode AUTOINC NOT NULL", "IPUserName VARCHAR(80) NOT NULL", "GroupName VARCHAR(80)",
          "PHONE VARCHAR(30)", "EMAIL VARCHAR(50)", "Descript VARCHAR(200)", "PhoneIP VARCHAR(80)",
          "PhoneMAC VARCHAR(30)", "Upadte VARCHAR(20)", "UpadteFlag INTEGER DEFAULT 1"},
         {"IPUserCode"},
         {}},
        {"IPM_DATA",
         {"Mgmt_ID INTEGER",
          "Device_ID INTEGER DEFAULT 0",
          "IP_No LARGEINT NOT NULL",
          "IP_No_v6 LARGEINT NOT NULL",
          "Mac_No LARGEINT NOT NULL",
          "Registerd INTEGER DEFAULT 0",
          "DEVICETYPE INTEGER DEFAULT -1",
          "IsDHCP INTEGER DEFAULT 0",
          "VLAN INTEGER",
          "RX_Unit INTEGER",
          "RX_Port INTEGER",
          "Flow_Ctrl INTEGER",
          "UpTime LARGEINT",
          "DnTime LARGEINT",
          "On_line INTEGER",
          "WORKGROUP VARCHAR(30)",
          "HOSTNAME VARCHAR(30)",
          "IP_Addr CHAR(15)",
          "Mac_Addr CHAR(25)",
          "MacCompany CHAR(50)",
          "RegTime INTEGER",
          "Changed INTEGER",
          "Deleted INTEGER",
          "Descript VARCHAR(200)"},
         {"Mgmt_ID"},
         {}},
        {"RegIP_DATA",
         {"Mgmt_ID INTEGER",
          "DETECT_ID INTEGER DEFAULT -1",
          "Device_ID INTEGER DEFAULT 0",
          "IP_No LARGEINT NOT NULL",
          "IP_No_V6 LARGEINT",
          "Mac_No LARGEINT NOT NULL",
          "Registerd INTEGER DEFAULT 0",
          "DEVICETYPE INTEGER DEFAULT -1",
          "IsDHCP INTEGER DEFAULT 0",
          "VLAN INTEGER",
          "RX_Unit INTEGER",
          "RX_Port INTEGER",
          "Flow_Ctrl INTEGER",
          "limit LARGEINT",
          "UpTime LARGEINT",
          "DnTime LARGEINT",
          "On_line INTEGER",
          "UserCode INTEGER",
          "UserName VARCHAR(80)",
          "WORKGROUP VARCHAR(30)",
          "HOSTNAME VARCHAR(30)",
          "IP_Addr VARCHAR(80)",
          "Mac_Addr VARCHAR(25)",
          "MacCompany CHAR(50)",
          "RegTime INTEGER",
          "Changed INTEGER",
          "Descript VARCHAR(200)",
          "PhoneNo VARCHAR(20)",
          "UpadteFlag INTEGER DEFAULT 1",
          "PhoneData VARCHAR(200)"},
         {"Mgmt_ID"},
         {{QStringLiteral("_IDX1"), true, {"Mac_No", "IP_No", "IP_No_V6"}}}},
        {"PermitRule",
         {"Rule_ID INTEGER", "RuleName VARCHAR(100)", "Group_ID INTEGER", "Protocol INTEGER DEFAULT 0",
          "RuleType INTEGER", "Src_IP VARCHAR(20)", "Src_Mac VARCHAR(20)", "Src_MacWild VARCHAR(20)",
          "Src_Port INTEGER", "Dst_IP VARCHAR(20)", "Dst_Mac VARCHAR(20)", "Dst_MacWild VARCHAR(20)",
          "Dst_Port INTEGER", "Phy_Port INTEGER", "Comment VARCHAR(200)"},
         {"Rule_ID"},
         {{QStringLiteral("_IDX1"), true, {"RuleName"}}}},
        {"PermitDevice",
         {"Mgmt_ID LARGEINT", "Group_ID INTEGER", "Rule_ID INTEGER", "Device_ID INTEGER", "SaveTime TIMESTAMP",
          "ApplyIndex LARGEINT", "ApplyTime LARGEINT", "FailedTime LARGEINT", "Values VARCHAR(200)"},
         {"Mgmt_ID"},
         {}},
        {"SL_AlertProfile", {"ProfileID INTEGER", "ProfileName VARCHAR(200)", "ProfileData BLOB"}, {"ProfileID"}, {}},
        {"FWUpgradeProfile",
         {"TaskID INTEGER NOT NULL", "ImageName VARCHAR(100)", "Comments VARCHAR(60)", "UserName VARCHAR(30)",
          "TaskDate INTEGER", "TaskTime INTEGER", "TaskDateTime VARCHAR(20)", "DeviceCount INTEGER DEFAULT 0",
          "Devices BLOB", "ProfileData BLOB", "TaskState INTEGER", "FailCount INTEGER DEFAULT 0",
          "SuccessCount INTEGER DEFAULT 0", "UnableCount INTEGER DEFAULT 0", "Deleted INTEGER DEFAULT 0"},
         {"TaskID"},
         {}},
        // Port descriptions edited in the consoles' device views.
        {"PortDescript",
         {"Device_ID INTEGER NOT NULL", "Port_No INTEGER NOT NULL", "Desc_1 VARCHAR(20)", "Desc_2 VARCHAR(20)",
          "Desc_3 VARCHAR(20)"},
         {"Device_ID", "Port_No"},
         {}},
        // The device configuration catalogue, one table for older firmware and one for current firmware.
        {"CONFIG", kCatalogueColumns, {"IndexNo"}, {}},
        {"CONFIG_9916", kCatalogueColumns, {"IndexNo"}, {}},
    };
    std::vector<TTableDef> defs;
    // Parsing happens here, while the byte arrays above are still in scope. The definitions that
    // are returned no longer depend on them.
    for (const TableText& t : tables) {
        defs.push_back(Build(t));
    }
    return defs;
}

// Here Name is a prefix and not a whole table name. LayoutOf finds the entry by that prefix, and
// CreateStatements gets the full dated name separately. Index suffixes are appended to the full
// name: with D for the date part, Alert_D gets Alert_D_IDX1, while UserLog_D gets UserLog_DIDX1,
// because that suffix has no underscore.
std::vector<TTableDef> MakeDatedFamilies() {
    const std::vector<TableText> families{
        {"UserLog_",
         {"Log_ID AUTOINC", "User_ID VARCHAR(20)", "LogDate INTEGER", "LogTime INTEGER", "LogCode INTEGER",
          "UserAction INTEGER", "SourceIP VARCHAR(60)", "MSG VARCHAR(80)"},
         {"Log_ID"},
         {{QStringLiteral("IDX1"), false, {"User_ID", "LogDate", "LogTime"}}}},
        {"BackupLog_",
         {"BackupDate INTEGER NOT NULL", "BackupTime INTEGER NOT NULL", "Success INTEGER NOT NULL",
          "BackupMode INTEGER NOT NULL", "BackupLog BLOB", "FileDiscript BLOB", "Discription VARCHAR(100)"},
         {},
         {}},
        {"SysRes_", {"DayNo INTEGER", "Hour INTEGER", "ResDATA BLOB", "Ver VARCHAR(50)"}, {"DayNo"}, {}},
        {"KROLog_",
         {"LogNo AUTOINC", "TaskID INTEGER NOT NULL", "LogType INTEGER NOT NULL", "DeviceID INTEGER NOT NULL",
          "LogDate INTEGER NOT NULL", "LogTime INTEGER NOT NULL", "LogDateTime VARCHAR(20) NOT NULL",
          "LogCode INTEGER NOT NULL", "LogMsg VARCHAR(60)"},
         {"LogNo"},
         {{QStringLiteral("IDX1"), false, {"DeviceID", "TaskID", "LogDate", "LogTime"}}}},
        // Index names are unique per database on both engines, so each day's alert index carries its table's
        // name.
        {"Alert_",
         AlertColumns(),
         {"TicketNo"},
         {{QStringLiteral("_IDX1"), false, {"DEVICE_ID", "LogDate", "LogTime"}}}},
        {"AlertMgmt_",
         {"TicketNo AUTOINC", "SNo INTEGER NOT NULL", "ALERTDATE INTEGER NOT NULL", "MailStone INTEGER NOT NULL",
          "MGMTUSER_ID VARCHAR(20)", "MgmtTime TIMESTAMP", "Descript VARCHAR(200)", "SAVEUSER_ID VARCHAR(20)",
          "SaveTime TIMESTAMP"},
         {"TicketNo", "SNo"},
         {}},
        {"MDS_",
         With(DetectionColumns(),
              {"PktPerSec FLOAT", "FlowAction INTEGER", "DataType INTEGER", "RecNo INTEGER", "ActionValue INTEGER"}),
         {"DEVICE_ID", "DetectTime", "SeqNo"},
         {{QStringLiteral("_IDX1"), false, {"RecNo"}}}},
        {"MDSL_",
         {"DEVICE_ID LARGEINT NOT NULL", "DetectTime LARGEINT NOT NULL", "SeqNo LARGEINT NOT NULL",
          "iNo INTEGER NOT NULL", "SvTime LARGEINT", "LogType INTEGER", "LogDATA BLOB"},
         {"DEVICE_ID", "DetectTime", "SeqNo", "iNo"},
         {}},
        {"MDSS_",
         {"DEVICE_ID LARGEINT NOT NULL", "DetectTime LARGEINT NOT NULL", "SeqNo LARGEINT NOT NULL",
          "SvTime LARGEINT NOT NULL", "DropSum LARGEINT"},
         {"DEVICE_ID", "SeqNo", "SvTime"},
         {}},
        {"Trf_", {"ID LARGEINT NOT NULL", "HH INTEGER", "Traffic BLOB"}, {"ID", "HH"}, {}},
        {"TrfB_",
         {"ID LARGEINT NOT NULL", "SlotNo INTEGER NOT NULL", "HH INTEGER", "Traffic BLOB"},
         {"ID", "SlotNo", "HH"},
         {}},
        {"SLog_",
         {"ParentID INTEGER", "HostID INTEGER", "HostName VARCHAR(200)", "ServerTime TIMESTAMP", "HostTime TIMESTAMP",
          "HostIP4 LARGEINT", "HostIP6 LARGEINT", "Facility INTEGER", "Severity INTEGER", "Msg VARCHAR(254)",
          "AlertLevel INTEGER DEFAULT 0", "AlertName VARCHAR(100)"},
         {},
         {}},
    };
    std::vector<TTableDef> defs;
    for (const TableText& t : families) {
        defs.push_back(Build(t));
    }
    return defs;
}

// Gives a row its AUTOINC number. The logs' row numbers (UserLog_, KROLog_) say nothing but the order, so such a
// row always takes the next value of the column's sequence, whatever the writer gave. Elsewhere a given value
// refers to a number handed out before (a ticket, an IP user's code from the server) and is kept; a row given
// none gets its number as NextNumberSql gives it (the lowest free number above both the lower half's highest
// value and the column's high-water mark, the sequence owned by the column), so that a number freed by a delete is
// never handed out again. The steps run as statements of their own, each searching from a plain value: a statement
// per row that holds them all costs the planner more than the search, row after row. A given number raises the mark
// only in the lower half of the column's range, and numbers above that half count only where they are taken: a writer
// that gives a number at the top of the range leaves the rows after it numbered. A column of an older layout without
// its sequence numbers the same way from 0. The advisory lock orders concurrent writers of one table. The function runs
// as its owner, the owner of the tables, so that writers hold no right on any sequence; its search path is fixed, so
// nothing a writer makes is called in place of the engine's own functions.
const char* const kPgAutoIncFunction = R"(CREATE OR REPLACE FUNCTION kro_autoinc() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE v bigint; m bigint; low bigint; s text;
  half CONSTANT bigint := kro_mark_limit;
  free CONSTANT text := kro_free_number;
BEGIN
  s := pg_get_serial_sequence(format('%I.%I', TG_TABLE_SCHEMA, TG_TABLE_NAME), TG_ARGV[0]);
  IF s IS NOT NULL AND TG_TABLE_NAME ~ '^(userlog|krolog)_' THEN
    NEW := jsonb_populate_record(NEW, jsonb_build_object(TG_ARGV[0], nextval(s)));
    RETURN NEW;
  END IF;
  v := (to_jsonb(NEW) ->> TG_ARGV[0])::bigint;
  IF v IS NULL OR s IS NOT NULL THEN
    PERFORM pg_advisory_xact_lock(TG_RELID::bigint);
  END IF;
  m := 0;
  IF s IS NOT NULL THEN
    EXECUTE format('SELECT last_value FROM %s', s) INTO m;
  END IF;
  IF v IS NULL THEN
    EXECUTE format('SELECT COALESCE(MAX(%I), 0) FROM %I.%I WHERE %I <= $1', TG_ARGV[0], TG_TABLE_SCHEMA,
                   TG_TABLE_NAME, TG_ARGV[0]) INTO low USING half;
    EXECUTE format(free, TG_ARGV[0], TG_TABLE_SCHEMA, TG_TABLE_NAME) INTO v USING GREATEST(low, m) + 1;
    IF v IS NULL THEN
      EXECUTE format(free, TG_ARGV[0], TG_TABLE_SCHEMA, TG_TABLE_NAME) INTO v USING low + 1;
    END IF;
    IF v IS NULL THEN
      RAISE EXCEPTION 'no number is left in %.%', TG_TABLE_NAME, TG_ARGV[0] USING ERRCODE = 'numeric_value_out_of_range';
    END IF;
    NEW := jsonb_populate_record(NEW, jsonb_build_object(TG_ARGV[0], v));
  ELSIF v > half THEN
    RETURN NEW;
  END IF;
  IF s IS NOT NULL AND v > m THEN
    PERFORM setval(s, v);
  END IF;
  RETURN NEW;
END
$fn$)";

// Only the owner's triggers call the numbering function: one that any account could attach to a table of its own
// would run that account's code with the owner's rights.
const char* const kPgAutoIncPrivate = "REVOKE ALL ON FUNCTION kro_autoinc() FROM PUBLIC";

} // namespace

// Linear search without regard to case; null when the table has no such column. The pointer leads
// into Columns, so it holds only as long as this definition lives and its column list is not
// changed.
const TColumnDef* TTableDef::Column(const QString& ColumnName) const {
    for (const TColumnDef& c : Columns) {
        if (c.Name.compare(ColumnName, Qt::CaseInsensitive) == 0) {
            return &c;
        }
    }
    return nullptr;
}

namespace KroSchema {

// Puts the limit and the search statement into the function's text. For a row without a number,
// with 5 as the highest value of the lower half and a mark of 7, the function searches from
// GREATEST(5, 7) + 1 = 8, and only when that finds nothing again from 5 + 1 = 6. The placeholder
// numbers must match the order in which the function calls format(): column, schema, table. A
// percent sign in the text of FreeNumberSql would be read by format() as a placeholder.
QString AutoIncFunction() {
    // Not arg(): the function's format() texts hold %1$I and the like. The search is a format() text over the
    // trigger's column (%1$I) and table (%2$I.%3$I), from $1, in a string literal.
    QString free = QStringLiteral("SELECT ") + FreeNumberSql(QStringLiteral("%2$I.%3$I"), QStringLiteral("%1$I"),
                                                             QStringLiteral("$1"), QString::number(AutoIncTop));
    // The search becomes a string constant inside the function, so it is wrapped in single quotes
    // and each quote within it is doubled: a'b turns into 'a''b'. The $1 stays as text and gets
    // its value from USING when the function executes the statement.
    free = QLatin1Char('\'') + free.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
    return QString::fromLatin1(kPgAutoIncFunction)
        .replace(QLatin1String("kro_mark_limit"), QString::number(AutoIncMarkLimit))
        .replace(QLatin1String("kro_free_number"), free);
}

// The order matters, since REVOKE names a function that must exist by then. PostgreSQL lets PUBLIC
// execute a new function by default, so the first statement must not be run without the second.
// The pair can run again for each further table: the first replaces the function and the second
// finds nothing left to take away.
QStringList AutoIncFunctionStatements() {
    return {AutoIncFunction(), QString::fromLatin1(kPgAutoIncPrivate)};
}

// Makes the sequence that serves as the high-water mark of an AUTOINC column, named
// Table_Column_seq. The table must exist already, because the second statement ties the sequence
// to its column. An empty list means that one of the three names could not be quoted.
QStringList AutoIncSequenceStatements(const QString& TableName, const QString& Column) {
    const QString table = QuoteIdentifier(TableName, TDbEngine::Postgres);
    const QString column = QuoteIdentifier(Column, TDbEngine::Postgres);
    const QString sequence =
        QuoteIdentifier(TableName + QLatin1Char('_') + Column + QStringLiteral("_seq"), TDbEngine::Postgres);
    if (table.isEmpty() || column.isEmpty() || sequence.isEmpty()) {
        return {};
    }
    // MINVALUE 0 is needed because setval on an empty table stores 0, which the default minimum of
    // 1 would reject. A table holding 3 and 9 gets the mark 9, and nextval then gives 10. OWNED BY
    // is what lets pg_get_serial_sequence in the trigger function find the sequence. setval reads
    // the name from a string, where the outer quotes are cut off; PostgreSQL folds such a name to
    // lower case, so the sequence's name has to be in lower case.
    return {QStringLiteral("CREATE SEQUENCE %1 MINVALUE 0 START WITH 0").arg(sequence),
            QStringLiteral("ALTER SEQUENCE %1 OWNED BY %2.%3").arg(sequence, table, column),
            QStringLiteral("SELECT setval('%1', (SELECT COALESCE(MAX(%2), 0) FROM %3))")
                .arg(sequence.mid(1, sequence.size() - 2), column, table)};
}

// Returns the statements that number one table's rows on SQLite; they run after the table was
// created. The trigger finds its row by rowid, so the table must be an ordinary one and not
// WITHOUT ROWID. As with the sequences, a name that cannot be quoted gives an empty list.
QStringList SQLiteAutoIncStatements(const QString& TableName, const QString& Column) {
    const QString table = QuoteIdentifier(TableName, TDbEngine::SQLite);
    const QString column = QuoteIdentifier(Column, TDbEngine::SQLite);
    const QString trigger = QuoteIdentifier(TableName + QStringLiteral("_autoinc"), TDbEngine::SQLite);
    if (table.isEmpty() || column.isEmpty() || trigger.isEmpty()) {
        return {};
    }
    // The same numbering as the PostgreSQL function, with sqlite_sequence (made by a throw-away table when the
    // database has none yet) as the mark.
    const QString name = QLatin1Char('\'') + TableName + QLatin1Char('\'');
    // The aggregate yields one row even when sqlite_sequence has no entry for the table, so the
    // mark is then 0 and not NULL.
    const QString mark =
        QStringLiteral("(SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = %1)").arg(name);
    // Reads the number back from the stored row. In the trigger NEW keeps the values as they were
    // inserted, so NEW's column is still NULL after the UPDATE that numbered the row.
    const QString numbered = QStringLiteral("(SELECT %1 FROM %2 WHERE rowid = NEW.rowid)").arg(column, table);
    // SQLite makes sqlite_sequence with the first AUTOINCREMENT table and keeps it when that table
    // is dropped, hence the create and drop. The trigger numbers the row, aborts the insert if it
    // still has no number, ensures a mark entry exists, then raises the mark. With a mark of 7, a
    // row stored as 8 lifts it to 8, and a given 3 leaves MAX(7, 3) = 7. A given number above
    // AutoIncMarkLimit does not touch the mark. All values go in by one arg() call, so inserted
    // text is not searched for placeholders again.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS kro_sequence_init (x INTEGER PRIMARY KEY AUTOINCREMENT)"),
        QStringLiteral("DROP TABLE kro_sequence_init"),
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 FOR EACH ROW BEGIN "
                       "UPDATE %2 SET %3 = %4 WHERE rowid = NEW.rowid AND NEW.%3 IS NULL; "
                       "SELECT RAISE(ABORT, 'no number is left in %5') WHERE %6 IS NULL; "
                       "INSERT INTO sqlite_sequence (name, seq) SELECT %7, 0 "
                       "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = %7); "
                       "UPDATE sqlite_sequence SET seq = MAX(seq, %6) WHERE name = %7 AND "
                       "(NEW.%3 IS NULL OR NEW.%3 <= %8); END")
            .arg(trigger, table, column, NextNumberSql(table, column, mark, QString::number(KroSchema::AutoIncTop)),
                 TableName + QLatin1Char('.') + Column, numbered, name, QString::number(KroSchema::AutoIncMarkLimit)),
    };
}

// Built on the first call, which C++ makes safe between threads, and constant from then on, so
// references and pointers into the list hold until the program ends. Do not call this while
// another source file's globals are being constructed: kCatalogueColumns is a global vector and
// may still be empty at that moment.
const std::vector<TTableDef>& FixedTables() {
    static const std::vector<TTableDef> tables = MakeFixedTables();
    return tables;
}

// Built once on first use like the fixed tables. The entries describe families, so a definition's
// Name must not be used as the name of a table to create.
const std::vector<TTableDef>& DatedFamilies() {
    static const std::vector<TTableDef> families = MakeDatedFamilies();
    return families;
}

// Cuts a text to the width of its column, since PostgreSQL refuses a value longer than its
// VARCHAR. For MSG of a UserLog_ table, declared VARCHAR(80), the limit passed to LeftChars is 80.
// An unknown table, an unknown column or a column with Size 0 returns the text unchanged, so a
// misspelt name shows up only as a text that was not cut.
QString FitText(const QString& TableName, const QString& Column, const QString& Text) {
    const TTableDef* table = LayoutOf(TableName);
    const TColumnDef* column = table != nullptr ? table->Column(Column) : nullptr;
    return column != nullptr && column->Size > 0 ? LeftChars(Text, column->Size) : Text;
}

// Fixed tables are searched first and without regard to case, then the name is taken as a dated
// one. The result is null for a name that is neither. Otherwise it points into one of the static
// lists, so the caller must not delete it and may keep it.
const TTableDef* LayoutOf(const QString& TableName) {
    for (const TTableDef& t : FixedTables()) {
        if (t.Name.compare(TableName, Qt::CaseInsensitive) == 0) {
            return &t;
        }
    }
    if (const auto family = TableNames::FamilyOf(TableName)) {
        for (const TTableDef& f : DatedFamilies()) {
            // An exact comparison, case included: the prefixes in MakeDatedFamilies must be
            // spelled just as TableNames gives them, or the family's tables have no layout.
            if (f.Name == family->Prefix) {
                return &f;
            }
        }
    }
    return nullptr;
}

// The statements depend on each other and must run in the order returned. For a UserLog_ table
// PostgreSQL gets eight: function, revoke, table, three for the sequence, trigger, index. SQLite
// gets five: table, two that make sqlite_sequence exist, trigger, index. CREATE TABLE has no IF
// NOT EXISTS, so it fails when the table is already there.
QStringList CreateStatements(const TTableDef& Def, const QString& TableName, TDbEngine Engine) {
    const QString table = QuoteIdentifier(TableName, Engine);
    // An empty list is the sign of a refused name. A caller that merely runs whatever it gets
    // would take this for success.
    if (table.isEmpty()) {
        return {};
    }
    const bool pg = Engine == TDbEngine::Postgres;
    const bool soleKey = Def.Key.size() == 1;
    QStringList statements;
    QStringList clauses;
    QString autoInc;
    for (const TColumnDef& c : Def.Columns) {
        TColumnDef column = c;
        const bool keyed = Def.Key.contains(c.Name, Qt::CaseInsensitive);
        if (c.Type == TColumnType::AutoInc) {
            // One name is remembered, so a layout may have at most one AUTOINC column; with two,
            // only the last would get a trigger.
            autoInc = c.Name;
        }
        // Key columns become NOT NULL even where the layout does not say so, as with DEVICE_ID of
        // Device. This must come before the SQLite case below, which takes the mark off again for
        // an AUTOINC column.
        if (keyed) {
            column.NotNull = true;
        }
        // SQLite fills an AUTOINC column after the insert, so it must accept NULL first. A sole key declared
        // INTEGER would be SQLite's own row number, which SQLite hands out past the column's range once a writer
        // gives a number at its top; INT has the same affinity without being the row number.
        if (!pg && c.Type == TColumnType::AutoInc) {
            column.NotNull = false;
        }
        QString clause = ColumnSql(column, Engine, false);
        // Replaces the whole clause from ColumnSql, so the column has nothing but its name and
        // type. Were it the row number, NEW would already hold a value for a row inserted without
        // one, and the trigger's IS NULL test would not match. Outside the row number SQLite
        // accepts NULL in a primary key column, which lets the row wait for its number. In a key
        // of several columns, such as TicketNo and SNo of AlertMgmt_, the clause from ColumnSql
        // stays.
        if (!pg && c.Type == TColumnType::AutoInc && soleKey && keyed) {
            clause = QuoteIdentifier(c.Name, Engine) + QStringLiteral(" INT");
        }
        clauses << clause;
    }
    if (!Def.Key.isEmpty()) {
        QStringList key;
        for (const QString& k : Def.Key) {
            key << QuoteIdentifier(k, Engine);
        }
        clauses << QStringLiteral("PRIMARY KEY (") + key.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // Comes ahead of the table because the trigger created further down names the function, which
    // has to exist by then.
    if (pg && !autoInc.isEmpty()) {
        statements << AutoIncFunctionStatements();
    }
    statements << QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (") + clauses.join(QStringLiteral(", ")) +
                      QLatin1Char(')');
    if (!autoInc.isEmpty()) {
        const QString column = QuoteIdentifier(autoInc, Engine);
        const QString trigger = QuoteIdentifier(TableName + QStringLiteral("_autoinc"), Engine);
        if (pg) {
            statements << AutoIncSequenceStatements(TableName, autoInc);
            // BEFORE INSERT lets the function fill the number into the new row before NOT NULL and
            // the primary key are checked. The column goes in as a plain string that serves as a
            // JSON key and as the argument of pg_get_serial_sequence; neither folds case, hence
            // the lower-case form.
            statements << QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON %2 FOR EACH ROW EXECUTE FUNCTION "
                                         "kro_autoinc('%3')")
                              .arg(trigger, table, autoInc.toLower());
        } else {
            // A SQLite trigger cannot change the row that is being inserted, so here the number is
            // written by an UPDATE after the insert.
            statements << SQLiteAutoIncStatements(TableName, autoInc);
        }
    }
    for (const TIndexDef& index : Def.Indexes) {
        QStringList columns;
        for (const QString& c : index.Columns) {
            columns << QuoteIdentifier(c, Engine);
        }
        // IF NOT EXISTS looks only at the index's name, not at its table or columns. An index name
        // already in use would make the engine skip this one without an error, so the name begins
        // with the full table name.
        statements << QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3 (%4)")
                          .arg(index.Unique ? QStringLiteral("UNIQUE ") : QString(),
                               QuoteIdentifier(TableName + index.Suffix, Engine), table,
                               columns.join(QStringLiteral(", ")));
    }
    return statements;
}

} // namespace KroSchema
} // namespace kro
