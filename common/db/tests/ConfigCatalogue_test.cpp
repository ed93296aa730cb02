/*
 * Checks how the catalogue file is read and how its rows reach the tables CONFIG and CONFIG_9916
 * at a server start. The database tests hand FFile to the schema tool as the catalogue text and
 * call Start for each start of the server; changing FFile between two starts plays the part of a
 * new file. What a start did is read from both tables, from the MD5 kept in KRO_INI and from the
 * log. The remaining tests need no database and look at the parser, the shipped catalogue and the
 * choice of table.
 */
#include "common/db/ConfigCatalogue.h"

#include "common/db/tests/SchemaTestFixture.h"

#include <QRegularExpression>

namespace kro {
namespace {

using test::SchemaTest;

// Built before main runs, so FileColumns must not depend on a global object of another source
// file, whose turn may come later.
const QString kHeader = ConfigCatalogue::FileColumns().join(QLatin1Char('\t'));

// A catalogue file of the given data lines (fields separated by "|").
QByteArray File(const QStringList& Lines) {
    QString text = kHeader + QLatin1Char('\n');
    for (const QString& line : Lines) {
        text += QString(line).replace(QLatin1Char('|'), QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

// Each line has 17 fields, empty ones included, so the number of bars matters. The second row
// names the first as its parent through the index 100.
const QStringList kTwoRows = {
    "0|100|0|Top|Top|-1|1|||||||||0|none: a folder",
    "1|101|100|Name|Name|-1|0|1.3.6.1.2.1.1.5.0|1.3.6.1.2.1.1.5.0||1.3.6.1.2.1.1.5.0||STR|||0|SNMPv2-MIB sysName",
};

class ConfigCatalogueSeed : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        // The inner function reads FFile when it is called, not here, so a test can change the
        // file and the next start sees the change.
        FAdjust = [this](TSchemaOptions& o) { o.CatalogueText = [this] { return FFile; }; };
    }
    // A start of the server: a new schema tool over the same database.
    void Start() {
        FSchema.reset();
        // Cleared so that a check of the log sees the lines of this start only.
        FLog.clear();
        BaseRun();
    }
    QStringList Names(const char* Table) {
        TKroQuery q(Db());
        // The table name is put into the text because a name cannot be bound as a parameter. The
        // order by IndexNo makes the list comparable with a fixed one.
        EXPECT_TRUE(
            q.Exec(QStringLiteral("SELECT DisplayName FROM %1 ORDER BY IndexNo").arg(QString::fromLatin1(Table))))
            << qPrintable(q.LastError());
        QStringList names;
        while (q.Next()) {
            names << q.Value(0).toString();
        }
        return names;
    }
    QString KeptMD5() {
        return Scalar(QStringLiteral("SELECT ItemValue FROM KRO_INI WHERE Section = 'CATALOGUE' AND ItemName = 'MD5'"))
            .toString();
    }
    QByteArray FFile = File(kTwoRows);
};

TEST_P(ConfigCatalogueSeed, FreshDatabaseHoldsTheFileInBothTables) {
    Start();
    for (const char* table : {"CONFIG", "CONFIG_9916"}) {
        EXPECT_EQ(Names(table), QStringList({"Top", "Name"})) << table;
    }
    TKroQuery q(Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT NodeLevel, PARENT, ConfigName, ImageIdx, ReadOnly, Oid_R, Oid_Add, "
                                      "OID_Refresh, DataType, NewFlag FROM CONFIG_9916 WHERE IndexNo = 101")));
    // The values below can be read only after the query stands on a row, so a missing row ends the
    // test.
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 1);
    EXPECT_EQ(q.Value(1).toInt(), 100);
    EXPECT_EQ(q.Value(2).toString(), QStringLiteral("Name"));
    EXPECT_EQ(q.Value(3).toInt(), -1);
    EXPECT_FALSE(q.Value(4).toBool());
    EXPECT_EQ(q.Value(5).toString(), QStringLiteral("1.3.6.1.2.1.1.5.0"));
    EXPECT_EQ(q.Value(6).toString(), QStringLiteral("1.3.6.1.2.1.1.5.0"));
    EXPECT_EQ(q.Value(7).toString(), QStringLiteral("1.3.6.1.2.1.1.5.0"));
    EXPECT_EQ(q.Value(8).toString(), QStringLiteral("STR"));
    EXPECT_EQ(q.Value(9).toInt(), 0);
    // The MD5 kept in the database must be the one the parser computes from the same file; a
    // change of file is told by it.
    EXPECT_EQ(KeptMD5(), ConfigCatalogue::Parse(FFile, nullptr)->MD5);
}

TEST_P(ConfigCatalogueSeed, SecondStartWritesNothing) {
    Start();
    // A row changed by hand survives a start with the same file: nothing was written.
    Exec(QStringLiteral("UPDATE CONFIG SET DisplayName = 'Hand' WHERE IndexNo = 100"));
    Start();
    EXPECT_EQ(Names("CONFIG"), QStringList({"Hand", "Name"}));
    // The changed name above shows that the rows were left alone; this shows that the start did
    // not report any seeding either.
    EXPECT_TRUE(FLog.filter(QStringLiteral("Seed Catalogue")).isEmpty()) << qPrintable(FLog.join(QLatin1Char('|')));
}

TEST_P(ConfigCatalogueSeed, ChangedFileReplacesTheRows) {
    Start();
    // The new file has only index 200. The rows 100 and 101 must disappear, so the rows are
    // replaced and not merged.
    FFile = File({"0|200|0|Other|Other|4|1|||||||||0|none: a folder"});
    Start();
    EXPECT_EQ(Names("CONFIG"), QStringList({"Other"}));
    EXPECT_EQ(Names("CONFIG_9916"), QStringList({"Other"}));
    EXPECT_EQ(KeptMD5(), ConfigCatalogue::Parse(FFile, nullptr)->MD5);
}

TEST_P(ConfigCatalogueSeed, FailureWhileReplacingLeavesBothTablesAndTheMD5) {
    Start();
    const QString md5 = KeptMD5();
    // The second table cannot take the rows: the first one's replacement is rolled back with it.
    Exec(QStringLiteral("DROP TABLE CONFIG_9916"));
    // The table is there under its name but has none of the columns the rows need, so filling it
    // fails after CONFIG had its turn.
    Exec(QStringLiteral("CREATE TABLE CONFIG_9916 (x INTEGER)"));
    FFile = File({"0|200|0|Other|Other|4|1|||||||||0|none: a folder"});
    FSchema.reset();
    QString err;
    // Called directly and not through Start, because the returned false and the error text are
    // what is checked.
    EXPECT_FALSE(Schema().CreateBaseTables(&err));
    EXPECT_TRUE(err.contains(QStringLiteral("CONFIG"))) << qPrintable(err);
    EXPECT_EQ(Names("CONFIG"), QStringList({"Top", "Name"}));
    // With the new MD5 beside the old rows, the database would claim to hold a file whose rows are
    // in neither table.
    EXPECT_EQ(KeptMD5(), md5);
}

TEST_P(ConfigCatalogueSeed, BrokenFileIsRefusedAndTheTablesStay) {
    Start();
    const QString md5 = KeptMD5();
    FFile = File({"0|200|0|Other|Other|4|1|||||||||0"}); // a field short
    // A file that cannot be read does not count as an empty one: the rows and the MD5 of the last
    // good file stay, and the log says that it was refused.
    Start();
    EXPECT_EQ(Names("CONFIG_9916"), QStringList({"Top", "Name"}));
    EXPECT_EQ(KeptMD5(), md5);
    EXPECT_FALSE(FLog.filter(QStringLiteral("refused")).isEmpty()) << qPrintable(FLog.join(QLatin1Char('|')));
}

INSTANTIATE_TEST_SUITE_P(Engines, ConfigCatalogueSeed, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

TEST(ConfigCatalogue, BrokenFilesAreRefusedWithTheLine) {
    struct Case {
        QByteArray Text;
        const char* Expected;
    };
    const Case cases[] = {
        {QByteArray(), "empty"},
        {"NodeLevel\tIndexNo\n", "header"},
        {File({"0|1|0|A|A|-1|1|||||||||0"}), "line 2: 16 fields"},
        {File({"x|1|0|A|A|-1|1|||||||||0|s"}), "line 2: a number"},
        {File({"5|1|0|A|A|-1|1|||||||||0|s"}), "level 5"},
        {File({"0|1|0|A|A|-1|2|||||||||0|s"}), "ReadOnly"},
        {File({"0|1|0|A|A|-1|1|||||||||0|s", "0|1|0|B|B|-1|1|||||||||0|s"}), "line 3: IndexNo 1 repeats"},
        {File({"0|1|0|" + QString(101, QLatin1Char('a')) + "|A|-1|1|||||||||0|s"}), "DisplayName is longer"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ConfigCatalogue::Parse(c.Text, &error).has_value()) << c.Expected;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.Expected))) << c.Expected << " / " << qPrintable(error);
    }
    // Also shows that the parser takes a null error pointer.
    const auto ok = ConfigCatalogue::Parse(File(kTwoRows), nullptr);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->Rows.size(), 2u);
    // An MD5 has 128 bits, written as 32 hexadecimal digits.
    EXPECT_EQ(ok->MD5.size(), 32);
}

TEST(ConfigCatalogue, ShippedOidsAreStandardAndNameTheirSource) {
    QString error;
    const auto shipped = ConfigCatalogue::Parse(ConfigCatalogue::ShippedText(), &error);
    ASSERT_TRUE(shipped.has_value()) << qPrintable(error);
    ASSERT_FALSE(shipped->Rows.empty());
    // Matches a module name ending in "-MIB", one blank and an object name that starts with a
    // small letter, such as "SNMPv2-MIB sysName".
    const QRegularExpression mibObject(QStringLiteral("^[A-Z][A-Za-z0-9-]*-MIB [a-z][A-Za-z0-9]+$"));
    for (const TCatalogueRow& r : shipped->Rows) {
        const QString what = QString::number(r.IndexNo) + QLatin1Char(' ') + r.DisplayName;
        QStringList oids;
        for (const QString& field : {r.Oid_R, r.Oid_Add, r.Oid_Remove, r.OID_Refresh}) {
            // A field may hold several OIDs separated by "/". Empty parts are skipped, since an
            // empty field would otherwise add an empty OID that fails the check below and hides
            // that the row has none.
            oids << field.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        }
        for (const QString& oid : oids) {
            // The dot at the end matters: without it, 1.3.6.1.2.10 would pass as well.
            EXPECT_TRUE(oid.startsWith(QStringLiteral("1.3.6.1.2.1."))) << qPrintable(what + ": " + oid);
        }
        // A row without any OID must say so in its source with "none: " and a reason, as the
        // folder in kTwoRows does.
        if (oids.isEmpty()) {
            EXPECT_TRUE(r.Source.startsWith(QStringLiteral("none: "))) << qPrintable(what);
        } else {
            EXPECT_TRUE(mibObject.match(r.Source).hasMatch()) << qPrintable(what + ": " + r.Source);
        }
    }
}

// The builds 9915 and 9916 lie on both sides of the change of table; build 0 falls to CONFIG as
// well.
TEST(ConfigCatalogue, TableByFirmwareBuild) {
    EXPECT_EQ(ConfigCatalogue::TableForFirmwareBuild(9916), QStringLiteral("CONFIG_9916"));
    EXPECT_EQ(ConfigCatalogue::TableForFirmwareBuild(9915), QStringLiteral("CONFIG"));
    EXPECT_EQ(ConfigCatalogue::TableForFirmwareBuild(0), QStringLiteral("CONFIG"));
}

} // namespace
} // namespace kro
