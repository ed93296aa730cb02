/*
 * Pins the database schema in three ways: table layouts, single column details and the SQL
 * generated from them. The first test compares a hand-kept listing with the schema's fixed tables
 * and dated families, then compares the schema's names and order with the separate name lists. The
 * second resolves real table names to layouts and checks type, size, nullability and default. The
 * third feeds such layouts to the statement builder and checks the text, number and order of what
 * comes back for SQLite and PostgreSQL. The schema is only read, and no database is opened.
 */
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

// Flattens a layout's column names into one space-separated string, so a single string comparison
// catches a missing, extra, renamed or reordered column. This relies on no column name containing
// a space.
QString Names(const TTableDef& Def) {
    QStringList names;
    for (const TColumnDef& c : Def.Columns) {
        names << c.Name;
    }
    return names.join(QLatin1Char(' '));
}

// The tables as the system's documentation lists them: columns in creation order, then the key.
const struct {
    const char* Table;
    const char* Columns;
    const char* Key;
} kListed[] = {
    {"SiteInfo",
     "SiteCode SiteName Alias VerMajor VerMinor ReleaseNo BuildNo QELM_Server QELM_Port VerRelease VerBuild StartSec "
     "StartDT Descript FTP_ServerIP FTP_ServerPort FTP_UserID FTP_UserPW FW_UpdateTime1 FW_UpdateTime2 "
     "FW_UpdateRunningCount IPT_ServerType IPT_ServerIP IPT_URL IPT_UserID IPT_UserPW Data_Path Log_Path Cfg_Path "
     "Report_Path BkSchedule Backup_Path Data_over Data_day KRO_Size_Check PWChangeTerm",
     ""},
    {"SNMPUserProfile", "ProfileIDX UserName AuthProtocol AuthPW EncrAlgorithm EncrPW", "ProfileIDX"},
    {"MgmtGroup",
     "GroupType GroupCode UpdateCount GroupName ParentCode IPRange ManagerID ManagerName SMS MAP_DATA Descript DELETED",
     "GroupType GroupCode"},
    {"KRO_INI", "Section ItemName ItemValue Data", ""},
    {"StartupCFG", "DeviceID SaveDate CFG_Data", "DeviceID SaveDate"},
    {"Device",
     "DEVICE_ID MANAGE_NAME PID_Logical PID_NetClass PID_Department DeviceType SubType IPMGMTMODE ActiveDevice "
     "FW_BuildNo IP LocalIP MAC SUPPORTSNMP EnterpriseID SNMP_Ver ProfileIDX COMUNITY_R COMUNITY_W SNMPIndex "
     "SNMPIndex2 SNMPPoEIndex SNMPOptions Oid_CPU Oid_TotMem Oid_Mem Oid_Temp Oid_FAN Oid_Traf FanStatusValue MEMO "
     "PORTNUM MAP MODEL_NO MODELNAME Ver_HW Ver_SW Ver_OS SerialNo TotMemory Manager1 SMS1 Manager2 SMS2 MAP_DATA "
     "Is_PoE LastPermit DELETED SortIDX StartupCFGHash SupportVisualForm",
     "DEVICE_ID"},
    {"Manager",
     "UserIDX User_ID IDKey UserName PW PhoneNo EMail Descript PWChangeDate PWChangeTerm PowerLevel AccountMAC",
     "UserIDX"},
    {"Manager2",
     "UserIDX eMail_From eMail_To SMTPServer SMTPPort Authentication MailAccount MailPassword AttackAlram DeviceAlram",
     ""},
    {"Schedule", "ID TaskType ScheduleName ScheduleType DayOfWeek RunTime UserID Data IsOverride Manager01 Manager02",
     "ID"},
    {"CurrentAlert",
     "TicketNo LogDate LogTime DEVICE_ID LogType LogCode LogCode2 LogCode3 State UpdateTime Msg SOURCE MAN_ID "
     "MANAGEMENT LogNo CHANGE_LogNo",
     "TicketNo"},
    {"MDS_Tmp",
     "DEVICE_ID DetectTime SeqNo DetectDate Duration SvTime1 SvTime2 ParentGrp grp_code grp_name ssid sig_code "
     "sig_name smac protocol sip dip sport dport port_no spoofing drop_sum FlowAction DataType PktPerSec ActionValue",
     "DEVICE_ID DetectTime SeqNo"},
    {"IP_Users", "IPUserCode IPUserName GroupName PHONE EMAIL Descript PhoneIP PhoneMAC Upadte UpadteFlag",
     "IPUserCode"},
    {"IPM_DATA",
     "Mgmt_ID Device_ID IP_No IP_No_v6 Mac_No Registerd DEVICETYPE IsDHCP VLAN RX_Unit RX_Port Flow_Ctrl UpTime DnTime "
     "On_line WORKGROUP HOSTNAME IP_Addr Mac_Addr MacCompany RegTime Changed Deleted Descript",
     "Mgmt_ID"},
    {"RegIP_DATA",
     "Mgmt_ID DETECT_ID Device_ID IP_No IP_No_V6 Mac_No Registerd DEVICETYPE IsDHCP VLAN RX_Unit RX_Port Flow_Ctrl "
     "limit UpTime DnTime On_line UserCode UserName WORKGROUP HOSTNAME IP_Addr Mac_Addr MacCompany RegTime Changed "
     "Descript PhoneNo UpadteFlag PhoneData",
     "Mgmt_ID"},
    {"PermitRule",
     "Rule_ID RuleName Group_ID Protocol RuleType Src_IP Src_Mac Src_MacWild Src_Port Dst_IP Dst_Mac Dst_MacWild "
     "Dst_Port Phy_Port Comment",
     "Rule_ID"},
    {"PermitDevice", "Mgmt_ID Group_ID Rule_ID Device_ID SaveTime ApplyIndex ApplyTime FailedTime Values", "Mgmt_ID"},
    {"SL_AlertProfile", "ProfileID ProfileName ProfileData", "ProfileID"},
    {"FWUpgradeProfile",
     "TaskID ImageName Comments UserName TaskDate TaskTime TaskDateTime DeviceCount Devices ProfileData TaskState "
     "FailCount SuccessCount UnableCount Deleted",
     "TaskID"},
    {"PortDescript", "Device_ID Port_No Desc_1 Desc_2 Desc_3", "Device_ID Port_No"},
    {"CONFIG",
     "NodeLevel IndexNo PARENT DisplayName ConfigName ImageIdx ReadOnly Oid_R Oid_Add Oid_Remove OID_Refresh "
     "Discript DataType RemoveType Oid_AddRemoveBuf NewFlag",
     "IndexNo"},
    {"CONFIG_9916",
     "NodeLevel IndexNo PARENT DisplayName ConfigName ImageIdx ReadOnly Oid_R Oid_Add Oid_Remove OID_Refresh "
     "Discript DataType RemoveType Oid_AddRemoveBuf NewFlag",
     "IndexNo"},
    {"UserLog_", "Log_ID User_ID LogDate LogTime LogCode UserAction SourceIP MSG", "Log_ID"},
    {"BackupLog_", "BackupDate BackupTime Success BackupMode BackupLog FileDiscript Discription", ""},
    {"SysRes_", "DayNo Hour ResDATA Ver", "DayNo"},
    {"KROLog_", "LogNo TaskID LogType DeviceID LogDate LogTime LogDateTime LogCode LogMsg", "LogNo"},
    {"Alert_",
     "TicketNo LogDate LogTime DEVICE_ID LogType LogCode LogCode2 LogCode3 State UpdateTime Msg SOURCE MAN_ID "
     "MANAGEMENT LogNo CHANGE_LogNo",
     "TicketNo"},
    {"AlertMgmt_", "TicketNo SNo ALERTDATE MailStone MGMTUSER_ID MgmtTime Descript SAVEUSER_ID SaveTime",
     "TicketNo SNo"},
    {"MDS_",
     "DEVICE_ID DetectTime SeqNo DetectDate Duration SvTime1 SvTime2 ParentGrp grp_code grp_name ssid sig_code "
     "sig_name smac protocol sip dip sport dport port_no spoofing drop_sum PktPerSec FlowAction DataType RecNo "
     "ActionValue",
     "DEVICE_ID DetectTime SeqNo"},
    {"MDSL_", "DEVICE_ID DetectTime SeqNo iNo SvTime LogType LogDATA", "DEVICE_ID DetectTime SeqNo iNo"},
    {"MDSS_", "DEVICE_ID DetectTime SeqNo SvTime DropSum", "DEVICE_ID SeqNo SvTime"},
    {"Trf_", "ID HH Traffic", "ID HH"},
    {"TrfB_", "ID SlotNo HH Traffic", "ID SlotNo HH"},
    {"SLog_", "ParentID HostID HostName ServerTime HostTime HostIP4 HostIP6 Facility Severity Msg AlertLevel AlertName",
     ""},
};

// Checks both directions: each listed row must be found in the schema with equal columns and key,
// and the closing count catches a schema table that has no row here.
TEST(KroSchema, LayoutsAreTheListedOnes) {
    size_t count = 0;
    for (const auto& listed : kListed) {
        const TTableDef* def = nullptr;
        // Walks both collections through pointers, so def points at the schema's own entry and not
        // at a copy. The search has no early exit, so the last match would win.
        for (const auto* all : {&KroSchema::FixedTables(), &KroSchema::DatedFamilies()}) {
            for (const TTableDef& t : *all) {
                // This match is case-sensitive, unlike the lookup through LayoutOf, so the listing
                // must spell each table exactly as the schema does.
                if (t.Name == QString::fromLatin1(listed.Table)) {
                    def = &t;
                }
            }
        }
        // A fatal check, because the lines below dereference def. A missing table therefore ends
        // the test at once and later rows go unchecked, while a wrong column list or key only
        // records a failure and moves on.
        ASSERT_NE(def, nullptr) << listed.Table;
        EXPECT_EQ(Names(*def), QString::fromLatin1(listed.Columns)) << listed.Table;
        EXPECT_EQ(def->Key.join(QLatin1Char(' ')), QString::fromLatin1(listed.Key)) << listed.Table;
        ++count;
    }
    // The listing has 33 rows, so a table added to the schema alone makes the sum 34 and fails
    // here.
    EXPECT_EQ(count, KroSchema::FixedTables().size() + KroSchema::DatedFamilies().size());
    // The fixed tables are the names the database layer knows, in the same order.
    QStringList fixed;
    for (const TTableDef& t : KroSchema::FixedTables()) {
        fixed << t.Name;
    }
    EXPECT_EQ(fixed, TableNames::Fixed());
    // Must be fatal: the loop below is bounded by the name list but also indexes the schema's
    // families, and a shorter schema list would be read past its end.
    ASSERT_EQ(KroSchema::DatedFamilies().size(), TableNames::Families().size());
    for (size_t i = 0; i < TableNames::Families().size(); ++i) {
        EXPECT_EQ(KroSchema::DatedFamilies()[i].Name, TableNames::Families()[i].Prefix);
    }
}

TEST(KroSchema, ColumnDetailsThatOthersRelyOn) {
    // Holds one expectation per row. The same column name can differ between tables: DEVICE_ID is
    // a nullable LargeInt in Device but a NOT NULL Integer in the Alert_ family. Size carries a
    // length for the VarChar and Char rows and is 0 for the other types. Default is compared as
    // text, so -1 and FALSE must match character for character.
    const struct {
        const char* Table;
        const char* Column;
        TColumnType Type;
        int Size;
        bool NotNull;
        const char* Default;
    } cases[] = {
        {"Device", "DEVICE_ID", TColumnType::LargeInt, 0, false, ""},
        {"Device", "SupportVisualForm", TColumnType::Boolean, 0, false, "FALSE"},
        {"Device", "TotMemory", TColumnType::Integer, 0, false, "-1"},
        {"Device", "COMUNITY_R", TColumnType::VarChar, KroSchema::SecretColumnSize, false, ""},
        {"Manager", "PW", TColumnType::VarChar, KroSchema::PasswordHashColumnSize, false, ""},
        {"Manager2", "MailPassword", TColumnType::VarChar, KroSchema::SecretColumnSize, false, ""},
        {"IP_Users", "IPUserCode", TColumnType::AutoInc, 0, true, ""},
        {"IPM_DATA", "IP_Addr", TColumnType::Char, 15, false, ""},
        {"MDS_Tmp", "PktPerSec", TColumnType::Float, 0, false, ""},
        {"MDS_Tmp", "port_no", TColumnType::SmallInt, 0, false, ""},
        {"SiteInfo", "Data_day", TColumnType::Integer, 0, false, "365"},
        {"SiteInfo", "StartDT", TColumnType::Timestamp, 0, false, ""},
        {"SiteInfo", "BkSchedule", TColumnType::Blob, 0, false, ""},
        {"Alert_20240105", "DEVICE_ID", TColumnType::Integer, 0, true, ""},
        {"MDS_20240105", "ActionValue", TColumnType::Integer, 0, false, ""},
        {"AlertMgmt_20240105", "TicketNo", TColumnType::AutoInc, 0, false, ""},
        {"SLog_20240105", "AlertLevel", TColumnType::Integer, 0, false, "0"},
    };
    for (const auto& c : cases) {
        // Rows may give a full dated name. Alert_20240105 has no entry of its own and resolves to
        // the layout of the family Alert_.
        const TTableDef* def = KroSchema::LayoutOf(QString::fromLatin1(c.Table));
        ASSERT_NE(def, nullptr) << c.Table;
        const TColumnDef* column = def->Column(QString::fromLatin1(c.Column));
        ASSERT_NE(column, nullptr) << c.Table << "." << c.Column;
        EXPECT_EQ(column->Type, c.Type) << c.Column;
        EXPECT_EQ(column->Size, c.Size) << c.Column;
        EXPECT_EQ(column->NotNull, c.NotNull) << c.Column;
        EXPECT_EQ(column->Default, QString::fromLatin1(c.Default)) << c.Column;
    }
    // Compares pointers, not contents: a name in different letter case must lead to the very same
    // layout object.
    EXPECT_EQ(KroSchema::LayoutOf(QStringLiteral("device")), KroSchema::LayoutOf(QStringLiteral("Device")));
    // The family prefix alone is not enough. Alert_2024 carries four digits where the accepted
    // names carry eight, and it yields null just as an unknown name does, so callers have to test
    // the result.
    EXPECT_EQ(KroSchema::LayoutOf(QStringLiteral("Alert_2024")), nullptr);
    EXPECT_EQ(KroSchema::LayoutOf(QStringLiteral("Nothing")), nullptr);
}

TEST(KroSchema, CreateStatementsPerEngine) {
    const TTableDef* alert = KroSchema::LayoutOf(QStringLiteral("Alert_20240105"));
    ASSERT_NE(alert, nullptr);
    // The table name is passed apart from the layout, because one family layout serves many dated
    // tables.
    const QStringList lite = KroSchema::CreateStatements(*alert, QStringLiteral("Alert_20240105"), TDbEngine::SQLite);
    // The size is asserted before indexing: one statement for the table, then one for its index,
    // which needs the table to exist.
    ASSERT_EQ(lite.size(), 2);
    EXPECT_TRUE(lite[0].startsWith(QLatin1String("CREATE TABLE \"Alert_20240105\" (\"TicketNo\" BIGINT NOT NULL,")));
    EXPECT_TRUE(lite[0].endsWith(QLatin1String("PRIMARY KEY (\"TicketNo\"))")));
    // The index name is built from the full table name. SQLite index names are unique across a
    // database, so with a shared name IF NOT EXISTS would silently leave the next day's table
    // without its index.
    EXPECT_EQ(lite[1], QStringLiteral("CREATE INDEX IF NOT EXISTS \"Alert_20240105_IDX1\" ON \"Alert_20240105\" "
                                      "(\"DEVICE_ID\", \"LogDate\", \"LogTime\")"));
    const QStringList pg = KroSchema::CreateStatements(*alert, QStringLiteral("Alert_20240105"), TDbEngine::Postgres);
    ASSERT_EQ(pg.size(), 2);
    // On PostgreSQL the names are lower-cased before quoting. Unquoted identifiers fold to lower
    // case there, so queries can reach these tables with or without quotes.
    EXPECT_TRUE(pg[1].contains(QLatin1String("\"alert_20240105_idx1\" ON \"alert_20240105\"")));

    // AUTOINC: a trigger numbers the column on both engines, with a mark that only grows (SQLite's sqlite_sequence,
    // made by a throw-away table; a sequence owned by the column on PostgreSQL). A sole key on SQLite is not
    // declared INTEGER, which would make it SQLite's own row number.
    const TTableDef* users = KroSchema::LayoutOf(QStringLiteral("IP_Users"));
    const QStringList usersLite = KroSchema::CreateStatements(*users, QStringLiteral("IP_Users"), TDbEngine::SQLite);
    ASSERT_EQ(usersLite.size(), 4);
    // The layout marks IPUserCode as NOT NULL, yet the SQLite column is declared without it. The
    // trigger runs after the insert, so the row must first be accepted with no number in it.
    EXPECT_TRUE(usersLite[0].startsWith(QLatin1String("CREATE TABLE \"IP_Users\" (\"IPUserCode\" INT, ")))
        << qPrintable(usersLite[0]);
    EXPECT_TRUE(usersLite[0].endsWith(QLatin1String("PRIMARY KEY (\"IPUserCode\"))"))) << qPrintable(usersLite[0]);
    // SQLite accepts that keyword only on an INTEGER PRIMARY KEY, which this column is
    // deliberately not.
    EXPECT_FALSE(usersLite[0].contains(QLatin1String("AUTOINCREMENT")));
    EXPECT_TRUE(usersLite[3].startsWith(QLatin1String("CREATE TRIGGER \"IP_Users_autoinc\" AFTER INSERT")));
    const QStringList usersPg = KroSchema::CreateStatements(*users, QStringLiteral("IP_Users"), TDbEngine::Postgres);
    ASSERT_EQ(usersPg.size(), 7);
    EXPECT_TRUE(usersPg[0].startsWith(QLatin1String("CREATE OR REPLACE FUNCTION kro_autoinc()")));
    // SECURITY DEFINER runs the function with its owner's rights, so the search path is fixed in
    // the definition; otherwise the caller's setting would decide which objects unqualified names
    // refer to.
    EXPECT_TRUE(usersPg[0].contains(QLatin1String("SECURITY DEFINER SET search_path = pg_catalog, pg_temp")));
    // PostgreSQL grants EXECUTE on a new function to PUBLIC by default, so this has to come after
    // the function is created. Triggers still fire for ordinary inserts, since that right is not
    // checked when they run.
    EXPECT_EQ(usersPg[1], QStringLiteral("REVOKE ALL ON FUNCTION kro_autoinc() FROM PUBLIC"));
    EXPECT_TRUE(usersPg[3].startsWith(QLatin1String("CREATE SEQUENCE \"ip_users_ipusercode_seq\"")));
    // Ownership ties the sequence to the column, so dropping the table drops the sequence too. The
    // statement needs both to exist already, which fixes its place in the list.
    EXPECT_TRUE(usersPg[4].contains(QLatin1String("OWNED BY \"ip_users\".\"ipusercode\"")));
    // The column name travels as a trigger argument, which lets one shared function number columns
    // of different names.
    EXPECT_TRUE(usersPg[6].contains(QLatin1String("kro_autoinc('ipusercode')")));
    const TTableDef* mgmt = KroSchema::LayoutOf(QStringLiteral("AlertMgmt_20240105"));
    const QStringList mgmtLite =
        KroSchema::CreateStatements(*mgmt, QStringLiteral("AlertMgmt_20240105"), TDbEngine::SQLite);
    ASSERT_EQ(mgmtLite.size(), 4);
    // INTEGER is acceptable here because TicketNo is only half of the key TicketNo SNo; SQLite
    // turns an INTEGER column into the row number only when it is the sole primary key.
    EXPECT_TRUE(mgmtLite[0].contains(QLatin1String("\"TicketNo\" INTEGER,"))); // filled after the insert
    EXPECT_TRUE(mgmtLite[3].startsWith(QLatin1String("CREATE TRIGGER \"AlertMgmt_20240105_autoinc\" AFTER INSERT")));
    EXPECT_TRUE(mgmtLite[3].contains(QLatin1String("sqlite_sequence")));

    // The layout is the one that worked above, so it is the name that gets refused. The refusal
    // shows up as an empty list, which a caller must tell apart from statements to run.
    EXPECT_TRUE(KroSchema::CreateStatements(*alert, QStringLiteral("Alert; DROP"), TDbEngine::SQLite).isEmpty());
}

} // namespace
} // namespace kro
