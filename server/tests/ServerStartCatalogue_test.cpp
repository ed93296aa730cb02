// The configuration catalogue as the real KRO_Server delivers it: a fresh server's database holds the shipped
// file's rows in both catalogue tables and its MD5, and a restart with the same file writes nothing.

#include "common/db/ConfigCatalogue.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace kro {
namespace {

const QString kColumns = QStringLiteral("NodeLevel, IndexNo, PARENT, DisplayName, ConfigName, ImageIdx, ReadOnly, "
                                        "Oid_R, Oid_Add, Oid_Remove, OID_Refresh, Discript, DataType, RemoveType, "
                                        "Oid_AddRemoveBuf, NewFlag");

// A row in one comparable line: the 16 columns in table order.
QString RowText(const TCatalogueRow& r) {
    return QStringList({QString::number(r.NodeLevel), QString::number(r.IndexNo), QString::number(r.PARENT),
                        r.DisplayName, r.ConfigName, QString::number(r.ImageIdx), r.ReadOnly ? "1" : "0", r.Oid_R,
                        r.Oid_Add, r.Oid_Remove, r.OID_Refresh, r.Discript, r.DataType, r.RemoveType,
                        r.Oid_AddRemoveBuf, QString::number(r.NewFlag)})
        .join(QLatin1Char('|'));
}

class ServerStartCatalogueTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Ok()) << Server.Error().toStdString();
        // The seeding step says what it wrote in the debug log.
        Server.AddIni("[Init]\nDebug=1\n");
        QString error;
        const std::optional<TConfigCatalogue> shipped = ConfigCatalogue::Parse(ConfigCatalogue::ShippedText(), &error);
        ASSERT_TRUE(shipped) << error.toStdString();
        Shipped = *shipped;
        ASSERT_FALSE(Shipped.Rows.empty());
    }

    // A whole run of the server: started on its home, then stopped cleanly.
    void Run() {
        ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
        ASSERT_TRUE(Server.Stop()) << Server.Output().toStdString();
    }

    QStringList Rows(const char* Table) {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        QStringList rows;
        if (!q.Exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY IndexNo").arg(kColumns, QLatin1String(Table)))) {
            ADD_FAILURE() << Table << ": " << q.LastError().toStdString();
            return rows;
        }
        while (q.Next()) {
            QStringList fields;
            for (int i = 0; i < 16; ++i) {
                fields << q.Value(i).toString(); // an empty text of the file may be stored as NULL
            }
            // ReadOnly is a boolean column: "true"/"false" on one engine, 1/0 on the other.
            fields[6] = (fields[6] == QLatin1String("true") || fields[6] == QLatin1String("1")) ? "1" : "0";
            rows << fields.join(QLatin1Char('|'));
        }
        return rows;
    }
    QStringList ShippedRows() const {
        std::vector<TCatalogueRow> rows = Shipped.Rows;
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.IndexNo < b.IndexNo; });
        QStringList text;
        for (const TCatalogueRow& r : rows) {
            text << RowText(r);
        }
        return text;
    }
    QStringList KeptMD5() {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        QStringList values;
        EXPECT_TRUE(q.Exec(QStringLiteral("SELECT ItemValue FROM KRO_INI WHERE Section = 'CATALOGUE' AND ItemName = "
                                          "'MD5'")))
            << q.LastError().toStdString();
        while (q.Next()) {
            values << q.Value(0).toString();
        }
        return values;
    }
    void Exec(const QString& Sql) {
        TKroDatabase db(Server.Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Exec(Sql)) << q.LastError().toStdString();
    }
    // Lines of the daily logs that tell of a seeding of the shipped file.
    qsizetype SeedLines() const {
        return Server.DailyLog().count(
            QStringLiteral("Seed Catalogue : %1 rows, %2").arg(Shipped.Rows.size()).arg(Shipped.MD5));
    }

    test::ServerProcess Server{GetParam()};
    TConfigCatalogue Shipped;
};

TEST_P(ServerStartCatalogueTest, FreshServerSeedsBothTablesAndASecondStartWritesNothing) {
    Run();
    if (HasFatalFailure()) {
        return;
    }
    const QStringList shipped = ShippedRows();
    EXPECT_EQ(Rows("CONFIG"), shipped);
    EXPECT_EQ(Rows("CONFIG_9916"), shipped);
    EXPECT_EQ(KeptMD5(), QStringList({Shipped.MD5}));
    // The line stands in more than one of the daily logs; a second seeding would add to each.
    const qsizetype seeded = SeedLines();
    EXPECT_GT(seeded, 0) << Server.DailyLog().toStdString();

    // Rows changed and removed by hand survive a start with the same file: the start wrote nothing.
    const int first = Shipped.Rows.front().IndexNo;
    const int last = Shipped.Rows.back().IndexNo;
    Exec(QStringLiteral("UPDATE CONFIG SET DisplayName = 'Hand' WHERE IndexNo = %1").arg(first));
    Exec(QStringLiteral("DELETE FROM CONFIG_9916 WHERE IndexNo = %1").arg(last));
    const QStringList config = Rows("CONFIG");
    const QStringList config9916 = Rows("CONFIG_9916");
    ASSERT_NE(config, shipped);
    ASSERT_EQ(config9916.size(), shipped.size() - 1);

    Run();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(Rows("CONFIG"), config);
    EXPECT_EQ(Rows("CONFIG_9916"), config9916);
    EXPECT_EQ(KeptMD5(), QStringList({Shipped.MD5}));
    EXPECT_EQ(SeedLines(), seeded) << Server.DailyLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerStartCatalogueTest, ::testing::ValuesIn(test::DatabaseEngines()),
                         test::EngineName);

} // namespace
} // namespace kro
