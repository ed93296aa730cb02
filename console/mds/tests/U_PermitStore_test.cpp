// The stored form of permit rules on each engine: the text forms of the fields, the assignments' Values text,
// and that a group save or delete is all or nothing.

#include "console/mds/U_PermitStore.h"

#include "console/mds/tests/PermitFixture.h"

#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

// Builds a rule in memory only; the caller inserts it. Fields not set here keep TPermitRule's
// defaults, and the Values texts expected below include those defaults, so changing one breaks
// these comparisons.
TPermitRule Rule(int ID, int Group, const QString& Name, const QString& SrcIP = QStringLiteral("10.0.0.1")) {
    TPermitRule r;
    r.RuleID = ID;
    r.GroupID = Group;
    r.RuleName = Name;
    r.SrcIP = SrcIP;
    r.DstPort = 443;
    return r;
}

class U_PermitStoreTest : public QObject {
    Q_OBJECT
    test::TPermitDatabase D;

    // Group 7 of type 80 is the one the engine tests save, delete or restore. It is inserted only
    // once the database is open, and a false result makes the calling test skip that engine. Tests
    // reuse rule numbers such as 31 and compare whole tables, so they depend on starting without
    // rows from an earlier test.
    bool Open(const QString& Engine) {
        return D.OpenPermit(Engine.toStdString()) &&
               D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode, Descript) "
                                     "VALUES (80, 7, 'Lab', 0, 'Lab')"));
    }
    // Table and Where are joined into the SQL as written, so pass only fixed text. The count comes
    // back as a string, and an empty result list yields an empty string, which differs from "0".
    QString Count(const QString& Table, const QString& Where = QStringLiteral("1=1")) {
        return D.Rows(QStringLiteral("SELECT COUNT(*) FROM ") + Table + QStringLiteral(" WHERE ") + Where).value(0);
    }

private Q_SLOTS:
    void FieldTexts() {
        const struct {
            // A function pointer lets one table drive all the text forms. Blank input or bare
            // separators become "any" for an address or a MAC, but an empty text for a wildcard
            // mask. MAC digits go to upper case while "ANY" goes to lower case. In a group name
            // the outer spaces are trimmed and each inner space becomes its own underscore, so two
            // spaces give two.
            QString (*Form)(const QString&);
            const char* Given;
            const char* Stored;
        } cases[] = {
            {PermitIPText, "", "any"},
            {PermitIPText, " . . ", "any"},
            {PermitIPText, "ANY", "any"},
            {PermitIPText, " 10.0.0.1 ", "10.0.0.1"},
            {PermitMacText, "0011.2233.aabb", "0011.2233.AABB"},
            {PermitMacText, "  . .  ", "any"},
            {PermitMacText, "-::-", "any"},
            {PermitMacText, "ANY", "any"},
            {PermitMacText, "any", "any"},
            {PermitIPText, "any", "any"},
            {PermitMacWildText, "..", ""},
            {PermitMacWildText, "ffff.ff00.0000", "FFFF.FF00.0000"},
            {PermitGroupName, " Office A  1 ", "Office_A__1"},
        };
        for (const auto& c : cases) {
            QCOMPARE(c.Form(QString::fromLatin1(c.Given)), QString::fromLatin1(c.Stored));
        }
        // The number is padded to three digits behind a leading space, and that space is part of
        // the stored form: it appears again in the Values text below.
        QCOMPARE(PermitProtocolText(6), QStringLiteral(" 006 : TCP"));
        QCOMPARE(PermitPortText(-1), QStringLiteral("any"));
        TPermitRule r = Rule(1, 7, QStringLiteral("R1"));
        r.SrcMacWild = QStringLiteral("FFFF.FF00.0000");
        r.SrcMac = QStringLiteral("0011.2233.4455");
        // Twelve fields are joined by commas, and empty ones keep their place. The eighth is a
        // plain -1, not the "any" that PermitPortText gives for the same number.
        QCOMPARE(PermitValuesText(r),
                 QStringLiteral("R1,,1, 006 : TCP,0011.2233.4455,FFFF.FF00.0000,10.0.0.1,-1,any,,any,443"));
    }

    // Supplies the engine rows to the tests below through their own _data slots. Qt Test runs a
    // slot with this suffix only as a data source, so it is not a test itself.
    void Engines_data() { test::EngineRows(); }

    // 2 rules and 3 devices: 6 assignments with one save time, the marks of the 3 devices reset, the group name
    // as the rules' comment; a second save replaces the assignments.
    void GroupSaveWritesEverything_data() { Engines_data(); }
    void GroupSaveWritesEverything() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // The fourth switch is left out of the first save. Its mark must survive, which shows that
        // only the devices of the group are reset.
        for (const int id : {1001, 1002, 1003, 1004}) {
            D.AddSwitch(id, QStringLiteral("sw%1").arg(id), 0, QStringLiteral("1.0.0"));
        }
        TPermitStore store(*D.Db);
        QVERIFY(store.InsertRule(Rule(31, 7, QStringLiteral("R1")), QStringLiteral("7")));
        QVERIFY(store.InsertRule(Rule(32, 7, QStringLiteral("R2"), QStringLiteral("any")), QStringLiteral("7")));
        TPermitGroupSave save;
        save.Group = {7, 0, QStringLiteral("Lab_2"), QStringLiteral("Lab_2")};
        // The rules are read back from the store, so the save works on their stored form. Their
        // order decides which identifiers each rule receives.
        save.Rules = *store.Rules(7);
        save.Devices = {1001, 1002, 1003};
        // One identifier is needed per rule and device pair, here 2 x 3 = 6. They are used rule by
        // rule: 501 to 503 go to rule 31 and 504 to 506 to rule 32, so 504 is rule 32 on device
        // 1001.
        save.MemberIDs = {501, 502, 503, 504, 505, 506};
        save.SaveTime = QDateTime(QDate(2026, 12, 14), QTime(10, 30, 0));
        QVERIFY(store.SaveGroup(save));
        QCOMPARE(
            D.Rows(QStringLiteral("SELECT Mgmt_ID, Rule_ID, Device_ID, ApplyIndex FROM PermitDevice ORDER BY Mgmt_ID")),
            (QStringList{"501|31|1001|0", "502|31|1002|0", "503|31|1003|0", "504|32|1001|0", "505|32|1002|0",
                         "506|32|1003|0"}));
        // Counts the rows whose time equals the earliest one. All six match only if the whole save
        // used a single time.
        QCOMPARE(Count(QStringLiteral("PermitDevice"),
                       QStringLiteral("SaveTime = (SELECT MIN(SaveTime) FROM PermitDevice)")),
                 QStringLiteral("6"));
        // The column name is quoted because VALUES is an SQL keyword. Row 504 belongs to R2, so
        // its source address is "any".
        QCOMPARE(D.Rows(QStringLiteral("SELECT \"Values\" FROM PermitDevice WHERE Mgmt_ID = 504")),
                 QStringList{QStringLiteral("R2,,1, 006 : TCP,any,,any,-1,any,,any,443")});
        QCOMPARE(D.Rows(QStringLiteral("SELECT DEVICE_ID, LastPermit FROM Device ORDER BY DEVICE_ID")),
                 (QStringList{"1001|0", "1002|0", "1003|0", "1004|5"}));
        // Both rules were inserted with the comment 7. A single distinct value shows that the save
        // rewrote each of them.
        QCOMPARE(D.Rows(QStringLiteral("SELECT DISTINCT Comment FROM PermitRule")),
                 QStringList{QStringLiteral("Lab_2")});
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupName, Descript FROM MgmtGroup WHERE GroupCode = 7")),
                 QStringList{QStringLiteral("Lab_2|Lab_2")});

        // Two rules on one device need two identifiers. The device list is replaced and not
        // merged, so the six earlier assignments must disappear.
        save.Devices = {1004};
        save.MemberIDs = {601, 602};
        QVERIFY(store.SaveGroup(save));
        QCOMPARE(D.Rows(QStringLiteral("SELECT Mgmt_ID FROM PermitDevice ORDER BY Mgmt_ID")),
                 (QStringList{"601", "602"}));
        // Both rules are assigned to 1004, yet the device is listed once.
        QCOMPARE(*store.DevicesOfGroup(7), std::vector<int>{1004});
    }

    // A failure in the middle (an identifier used twice) leaves every table as it was; so does a new group whose
    // row cannot be inserted.
    void FailedSaveChangesNothing_data() { Engines_data(); }
    void FailedSaveChangesNothing() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        D.AddSwitch(1001, QStringLiteral("sw1"), 0, QStringLiteral("1.0.0"));
        D.AddSwitch(1002, QStringLiteral("sw2"), 0, QStringLiteral("1.0.0"));
        TPermitStore store(*D.Db);
        QVERIFY(store.InsertRule(Rule(31, 7, QStringLiteral("R1")), QStringLiteral("7")));
        // Reads the four tables a save touches into one list, so a partly applied save shows up as
        // any difference from the first snapshot.
        const auto before = [&] {
            return D.Rows(QStringLiteral("SELECT GroupName FROM MgmtGroup")) +
                   D.Rows(QStringLiteral("SELECT DEVICE_ID, LastPermit FROM Device ORDER BY DEVICE_ID")) +
                   D.Rows(QStringLiteral("SELECT Rule_ID, Comment FROM PermitRule")) +
                   D.Rows(QStringLiteral("SELECT Mgmt_ID FROM PermitDevice"));
        };
        const QStringList was = before();
        TPermitGroupSave save;
        save.Group = {7, 0, QStringLiteral("Renamed"), QStringLiteral("Renamed")};
        save.Rules = *store.Rules(7);
        save.Devices = {1001, 1002};
        // One rule on two devices needs two identifiers, and the repeated 501 makes the second
        // assignment fail. The new group name, the comments and the device marks must then be
        // undone too.
        save.MemberIDs = {501, 501};
        QString error;
        QVERIFY(!store.SaveGroup(save, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(before(), was);

        save.IsNew = true; // code 7 exists: the group row cannot be inserted
        // The identifiers are valid now, which leaves the existing group row as the cause of the
        // failure.
        save.MemberIDs = {501, 502};
        QVERIFY(!store.SaveGroup(save, &error));
        QCOMPARE(before(), was);
    }

    // A delete takes the rules, the assignments and the group together; the leftovers of code -1 go the same way.
    void DeleteAndLeftovers_data() { Engines_data(); }
    void DeleteAndLeftovers() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // Code -1 occurs under two group types. Only the one of type 80 is a leftover of permit
        // groups; the user group of type 30 must stay, so the cleanup has to check the type as
        // well as the code.
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES "
                                      "(80, -1, 'Half', 0), (30, -1, 'User group', 0), (80, 8, 'Other', 0)")));
        TPermitStore store(*D.Db);
        QVERIFY(store.InsertRule(Rule(31, 7, QStringLiteral("R1")), QString()));
        QVERIFY(store.InsertRule(Rule(32, -1, QStringLiteral("R2")), QString()));
        QVERIFY(store.InsertRule(Rule(33, 8, QStringLiteral("R3")), QString()));
        // One assignment for each of the codes 7, -1 and 8. Group 8 is the control: its rule 33
        // and assignment 3 must outlive both calls.
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO PermitDevice (Mgmt_ID, Group_ID, Rule_ID, Device_ID) VALUES "
                                      "(1, 7, 31, 1001), (2, -1, 32, 1001), (3, 8, 33, 1001)")));
        QVERIFY(store.DeleteGroup(7));
        QVERIFY(store.RemoveLeftovers());
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupType, GroupCode FROM MgmtGroup ORDER BY GroupType")),
                 (QStringList{"30|-1", "80|8"}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT Rule_ID FROM PermitRule")), QStringList{"33"});
        QCOMPARE(D.Rows(QStringLiteral("SELECT Mgmt_ID FROM PermitDevice")), QStringList{"3"});
    }

    // Putting rules back leaves exactly those rules in the group, with no comment.
    void RestoreRules_data() { Engines_data(); }
    void RestoreRules() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TPermitStore store(*D.Db);
        // The same object is inserted, restored and compared, so a field lost on the way to the
        // table or back would make the equality below fail.
        const TPermitRule kept = Rule(31, 7, QStringLiteral("R1"));
        QVERIFY(store.InsertRule(kept, QStringLiteral("7")));
        QVERIFY(store.InsertRule(Rule(33, 8, QStringLiteral("R3")), QStringLiteral("8")));
        QVERIFY(store.InsertRule(Rule(32, 7, QStringLiteral("Added")), QStringLiteral("7")));
        // Rule 32 was added after the kept state and must vanish, while rule 33 of group 8 is
        // outside the call's reach.
        QVERIFY(store.RestoreRules(7, {kept}));
        QCOMPARE(*store.Rules(7), std::vector<TPermitRule>{kept});
        // The query tests for NULL itself, so an empty text would not pass as no comment. Rule 31
        // loses its comment 7 and gives 1; rule 33 keeps its 8 and gives 0.
        QCOMPARE(D.Rows(QStringLiteral(
                     "SELECT Rule_ID, CASE WHEN Comment IS NULL THEN 1 ELSE 0 END FROM PermitRule ORDER BY Rule_ID")),
                 (QStringList{"31|1", "33|0"}));
    }
};

KRO_WIDGET_TEST(U_PermitStoreTest)

} // namespace
} // namespace kro::console

#include "U_PermitStore_test.moc"
