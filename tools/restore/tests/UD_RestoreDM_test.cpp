/*
 * Tests TRestoreDM on the test engines: that CheckTables brings tables of older layouts to the
 * schema's layout without losing values, and that RestoreIniFiles writes back only the
 * configuration file it may. The table tests build old tables with CreateOld, run Check and
 * compare the resulting columns with KroSchema. Check and the configuration test both collect the
 * lines of TRestoreDM in FMemo, which the tests then search, so a test that checks twice clears it
 * in between.
 */
#include "tools/restore/UD_RestoreDM.h"
#include "tools/restore/tests/RestoreTestSupport.h"

#include "common/db/ColumnOps.h"
#include "common/db/KroSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <map>

namespace kro::test {
namespace {

// Table has to be one that KroSchema knows, as the result of LayoutOf is used unchecked. A dated
// name such as MDS_20200101 is looked up the same way. The names are lowered to match those of
// ColumnNames.
QSet<QString> LayoutNames(const QString& Table) {
    QSet<QString> names;
    for (const TColumnDef& c : KroSchema::LayoutOf(Table)->Columns) {
        names << c.Name.toLower();
    }
    return names;
}

// Comparing as sets ignores column order, which may differ from the schema's when a check adds
// columns to an existing table.
QSet<QString> AsSet(const QStringList& List) {
    return QSet<QString>(List.begin(), List.end());
}

// Builds tables as older layouts had them and runs the table check on them, on the database and
// options of RestoreTest.
class TableCheck : public RestoreTest {
protected:
    // Creates Table in the layout of its family with the columns of Renamed under their old names (and old
    // types), without the columns of Missing, and with Extra added.
    void CreateOld(const QString& Table, const std::map<QString, QString>& Renamed, const QStringList& Missing,
                   const QStringList& Extra = {}) {
        TTableDef def = *KroSchema::LayoutOf(Table);
        std::vector<TColumnDef> columns;
        for (const TColumnDef& c : def.Columns) {
            // Missing is looked at first and ignores case; a column named in both Missing and
            // Renamed is left out. Renamed matches the exact spelling only.
            if (Missing.contains(c.Name, Qt::CaseInsensitive)) {
                continue;
            }
            const auto renamed = Renamed.find(c.Name);
            if (renamed != Renamed.end()) {
                // The mapped text is a whole column definition, name and type: "PID_Logical"
                // mapped to "Parent_ID INTEGER" gives an integer column Parent_ID. Mapping a
                // column to its own name with another type changes only the type.
                const auto old = ParseColumnDef(renamed->second);
                ASSERT_TRUE(old) << qPrintable(renamed->second);
                columns.push_back(*old);
                // The key has to follow the rename, or it would name a column that the table does
                // not have.
                def.Key.replaceInStrings(c.Name, old->Name);
            } else {
                columns.push_back(c);
            }
        }
        for (const QString& e : Extra) {
            columns.push_back(*ParseColumnDef(e));
        }
        def.Columns = columns;
        // An index of the current layout could name a column that was just renamed or left out, so
        // the old table is made without indexes.
        def.Indexes.clear();
        TColumnOps ops(Db(), [](const QString&) {});
        ASSERT_NO_THROW(ops.CreateTable(def, Table)) << qPrintable(Table);
    }

    // Gives -1 when the columns cannot be read or the column is not among them, so a comparison
    // with an expected size fails in both cases.
    int ColumnSize(const QString& Table, const QString& Column) {
        QString err;
        const auto columns = Db().Columns(Table, &err);
        for (const TColumnInfo& c : columns.value_or(std::vector<TColumnInfo>{})) {
            if (c.Name.compare(Column, Qt::CaseInsensitive) == 0) {
                return c.Size;
            }
        }
        return -1;
    }

    // A new TRestoreDM for each call, so a second check can know only what the database holds. The
    // lines are added to FMemo without clearing it.
    bool Check(const QStringList& Tables, QStringList* Failed = nullptr) {
        TRestoreDM dm(Db(), Options(), [this](const QString& Line) { FMemo << Line; });
        return dm.CheckTables(Tables, Failed);
    }

    void OldLayouts() {
        // Device combines three renamed columns, four missing ones and FWUpgradeInfo, which the
        // current layout lacks and the check therefore has to remove.
        CreateOld(QStringLiteral("Device"),
                  {{QStringLiteral("PID_Logical"), QStringLiteral("Parent_ID INTEGER")},
                   {QStringLiteral("PID_Department"), QStringLiteral("IPGroup_ID INTEGER")},
                   {QStringLiteral("PID_NetClass"), QStringLiteral("NetGroup_ID INTEGER")}},
                  {QStringLiteral("Ver_OS"), QStringLiteral("SupportVisualForm"), QStringLiteral("StartupCFGHash"),
                   QStringLiteral("SNMPIndex2")},
                  {QStringLiteral("FWUpgradeInfo VARCHAR(50)")});
        // The three parent values differ (3, 4, 6), so a value that lands in the wrong renamed
        // column shows in the test.
        Exec(QStringLiteral(
                 "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, IP, Parent_ID, IPGroup_ID, NetGroup_ID, DeviceType, "
                 "IPMGMTMODE, Is_PoE, DELETED) VALUES (5, :p0, :p1, 3, 4, 6, 1, 0, 0, 0)"),
             {QStringLiteral("edge-5"), QStringLiteral("10.0.0.5")});
        // IP_Addr keeps its name but is only 20 wide, so the check has to change the type and
        // carry the address over.
        CreateOld(QStringLiteral("RegIP_DATA"), {{QStringLiteral("IP_Addr"), QStringLiteral("IP_Addr VARCHAR(20)")}},
                  {QStringLiteral("IP_No_V6"), QStringLiteral("PhoneNo"), QStringLiteral("UpadteFlag")});
        Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_Addr, IP_No, Mac_No) VALUES (1, :p0, 1, 2)"),
             {QStringLiteral("192.168.10.20")});
        CreateOld(QStringLiteral("Schedule"), {{QStringLiteral("TaskType"), QStringLiteral("IsBackup INTEGER")}},
                  {QStringLiteral("UserID")});
        Exec(QStringLiteral("INSERT INTO Schedule (ID, IsBackup, ScheduleName) VALUES (2, 3, 'old')"));
        CreateOld(QStringLiteral("SNMPUserProfile"),
                  {{QStringLiteral("EncrAlgorithm"), QStringLiteral("PrivacyProtocol INTEGER")},
                   {QStringLiteral("EncrPW"), QStringLiteral("PrivacyPW VARCHAR(60)")}},
                  {}, {QStringLiteral("ProfileName VARCHAR(30)")});
        Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, PrivacyProtocol, PrivacyPW) VALUES "
                            "(1, :p0, 2, :p1)"),
             {QStringLiteral("v3user"), QStringLiteral("privpass")});
        // This table has no row: it covers a dated table name that lacks two columns.
        CreateOld(QStringLiteral("MDS_20200101"), {}, {QStringLiteral("ssid"), QStringLiteral("ActionValue")});
        // PermitDevice, like KRO_INI below, already has the current columns, so the check also
        // meets tables that need no column change.
        CreateOld(QStringLiteral("PermitDevice"), {}, {});
        CreateOld(QStringLiteral("Manager2"),
                  {{QStringLiteral("MailAccount"), QStringLiteral("MailAccount VARCHAR(40)")}}, {});
        CreateOld(QStringLiteral("KRO_INI"), {}, {});
    }

    // Lists the tables that OldLayouts creates; the two have to be kept in step, because the first
    // test expects an OK line for each name here.
    const QStringList FOld{QStringLiteral("Device"),       QStringLiteral("RegIP_DATA"),
                           QStringLiteral("Schedule"),     QStringLiteral("SNMPUserProfile"),
                           QStringLiteral("MDS_20200101"), QStringLiteral("PermitDevice"),
                           QStringLiteral("Manager2"),     QStringLiteral("KRO_INI")};
};

TEST_P(TableCheck, OldLayoutsEndInTheSchemasLayoutWithTheirValues) {
    OldLayouts();
    QStringList failed;
    ASSERT_TRUE(Check(FOld, &failed)) << qPrintable(FMemo.join('\n'));
    EXPECT_EQ(FMemo.first(), QStringLiteral("[Reload] DataBase Table Check"));
    std::map<QString, QStringList> columns;
    for (const QString& table : FOld) {
        EXPECT_TRUE(FMemo.contains(QStringLiteral("[Reload] ") + table + QStringLiteral(" ...... OK")))
            << qPrintable(table);
        columns[table] = ColumnNames(table);
        EXPECT_EQ(AsSet(columns[table]), LayoutNames(table)) << qPrintable(table);
    }
    // Joining with || gives NULL as soon as one part is NULL, so a single lost value is enough to
    // spoil the expected "3/4/6".
    EXPECT_EQ(Column(QStringLiteral("SELECT PID_Logical || '/' || PID_Department || '/' || PID_NetClass FROM Device "
                                    "WHERE DEVICE_ID = 5")),
              QStringList{QStringLiteral("3/4/6")});
    EXPECT_EQ(Column(QStringLiteral("SELECT IP_Addr FROM RegIP_DATA")), QStringList{QStringLiteral("192.168.10.20")});
    EXPECT_EQ(Column(QStringLiteral("SELECT TaskType FROM Schedule WHERE ID = 2")), QStringList{QStringLiteral("3")});
    EXPECT_EQ(Column(QStringLiteral("SELECT EncrAlgorithm || '/' || EncrPW FROM SNMPUserProfile")),
              QStringList{QStringLiteral("2/privpass")});
    EXPECT_EQ(ColumnSize(QStringLiteral("RegIP_DATA"), QStringLiteral("IP_Addr")), 80);
    EXPECT_EQ(ColumnSize(QStringLiteral("Manager2"), QStringLiteral("MailAccount")), 80);

    // A second run finds everything current and changes nothing.
    FMemo.clear();
    ASSERT_TRUE(Check(FOld)) << qPrintable(FMemo.join('\n'));
    // One heading and one OK line per table: 8 tables make 9 lines, which leaves no room for a
    // line about a change.
    EXPECT_EQ(FMemo.size(), FOld.size() + 1);
    for (const QString& table : FOld) {
        // Compared as ordered lists this time, so a table rebuilt with its columns in another
        // order would fail too.
        EXPECT_EQ(ColumnNames(table), columns[table]) << qPrintable(table);
    }
}

TEST_P(TableCheck, ATableTheCheckCannotAlterFailsAlone) {
    OldLayouts();
    // A view under the table's name can be read like a table, but columns cannot be added to it,
    // which makes the check of MgmtGroup fail.
    Exec(QStringLiteral("CREATE VIEW MgmtGroup AS SELECT 1 AS GroupType"));
    QStringList failed;
    // MgmtGroup comes first, so the OK line of Schedule shows that the check goes on after a
    // failure, while its result is still false.
    EXPECT_FALSE(Check({QStringLiteral("MgmtGroup"), QStringLiteral("Schedule")}, &failed));
    EXPECT_EQ(failed, QStringList{QStringLiteral("MgmtGroup")});
    EXPECT_FALSE(FMemo.contains(QStringLiteral("[Reload] MgmtGroup ...... OK")));
    EXPECT_TRUE(FMemo.contains(QStringLiteral("[Reload] Schedule ...... OK"))) << qPrintable(FMemo.join('\n'));
    EXPECT_TRUE(std::any_of(FMemo.begin(), FMemo.end(), [](const QString& l) {
        return l.startsWith(QLatin1String("[Reload] MgmtGroup Fail : "));
    }));
    EXPECT_EQ(AsSet(ColumnNames(QStringLiteral("Schedule"))), LayoutNames(QStringLiteral("Schedule")));
}

TEST_P(TableCheck, ARetypeWhoseCopyFailsLeavesTheTableUnchanged) {
    if (GetParam() != "postgres") {
        GTEST_SKIP() << "SQLite keeps any length in a text column";
    }
    // The old column is wider (200) than the current one (80), so the check has to narrow it. The
    // three missing columns give it further changes to make on the same table.
    CreateOld(QStringLiteral("RegIP_DATA"), {{QStringLiteral("IP_Addr"), QStringLiteral("IP_Addr VARCHAR(200)")}},
              {QStringLiteral("IP_No_V6"), QStringLiteral("PhoneNo"), QStringLiteral("UpadteFlag")});
    // 100 characters fit the old column but not VARCHAR(80), and PostgreSQL refuses the value
    // instead of cutting it.
    const QString longValue(100, QLatin1Char('a'));
    Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_Addr, IP_No, Mac_No) VALUES (1, :p0, 1, 2)"), {longValue});
    const QStringList before = ColumnNames(QStringLiteral("RegIP_DATA"));
    QStringList failed;
    EXPECT_FALSE(Check({QStringLiteral("RegIP_DATA")}, &failed));
    EXPECT_EQ(failed, QStringList{QStringLiteral("RegIP_DATA")});
    // The list from before lacks the three missing columns, so equality also proves that none of
    // them was left behind by the failed check.
    EXPECT_EQ(ColumnNames(QStringLiteral("RegIP_DATA")), before);
    EXPECT_EQ(Column(QStringLiteral("SELECT IP_Addr FROM RegIP_DATA")), QStringList{longValue});
}

TEST_P(TableCheck, OnlyTheEditionsConfigurationFilesAreWrittenBack) {
    BaseTables();
    QFile current(Options().IniFile());
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    const QByteArray site = current.readAll();
    current.close();
    // Lang and Debug are to be taken from the backup. The bogus driver and the key file path are
    // there to show that the site's own database and key settings are not replaced by restored
    // ones.
    const QByteArray restored =
        "[Init]\nLang=KOR\nDebug=1\n\n[Database]\nDriver=bogus\n\n[Security]\nSiteKeyFile=/elsewhere/site.key\n";
    // Only the first name may be written. The others lead out of the home folder, lead into a
    // subfolder, or name something other than a configuration file, which makes the three refusals
    // expected below.
    for (const char* name : {"KRO_SVC.INI", "../x", "sub/KRO.INI", "KRO_Server"}) {
        Exec(QStringLiteral("INSERT INTO KRO_INI (Section, ItemName, ItemValue, Data) VALUES ('INI', :p0, '', :p1)"),
             {QLatin1String(name), restored});
    }
    const QString outside = QDir(FHome.Path()).filePath(QStringLiteral("../x"));
    // The folder above the home is not the test's own, and a file x may already be there, so only
    // a change in its existence counts.
    const bool outsideBefore = QFileInfo::exists(outside);
    TRestoreDM dm(Db(), Options(), [this](const QString& Line) { FMemo << Line; });
    QStringList written;
    QString err;
    ASSERT_TRUE(dm.RestoreIniFiles(&written, &err)) << qPrintable(err);
    EXPECT_EQ(written, QStringList{QStringLiteral("KRO_SVC.INI")});
    EXPECT_EQ(FMemo.filter(QStringLiteral("[INI Restore] Refused")).size(), 3) << qPrintable(FMemo.join('\n'));

    QFile ini(Options().IniFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("Lang=KOR") && text.contains("Debug=1")) << text.constData();
    EXPECT_FALSE(text.contains("bogus") || text.contains("/elsewhere")) << text.constData();
    QString dbErr;
    // Fresh options read the file as it now stands: the database settings still have to be usable
    // after the restore.
    EXPECT_TRUE(TRestoreOptions(FHome.Path(), QStringLiteral("KRO")).DatabaseSettings(&dbErr)) << qPrintable(dbErr);
    QFile old(Options().IniFile() + QStringLiteral(".old"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The replaced file has to survive byte for byte under the added suffix .old.
    EXPECT_EQ(old.readAll(), site);

    EXPECT_EQ(QFileInfo::exists(outside), outsideBefore);
    EXPECT_FALSE(QFileInfo::exists(FHome.FilePath(QStringLiteral("sub"))));
    EXPECT_FALSE(QFileInfo::exists(FHome.FilePath(QStringLiteral("KRO_Server"))));
    // Covers the case that "sub/KRO.INI" is cut down to its bare file name and written into the
    // home folder.
    EXPECT_FALSE(QFileInfo::exists(FHome.FilePath(QStringLiteral("KRO.INI"))));
}

INSTANTIATE_TEST_SUITE_P(Engines, TableCheck, ::testing::ValuesIn(DatabaseEngines()), RestoreEngineName);

} // namespace
} // namespace kro::test
