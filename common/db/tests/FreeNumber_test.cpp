// The lowest-free-number rule, one table of cases on each engine, read by every user of the rule: the plain search
// (and the start's Get_Free_ID), the number a row given none takes from its table (the PostgreSQL trigger
// function, the SQLite trigger), and the IP user code the server reserves.
#include "common/db/FreeNumber.h"
#include "common/db/KroSchema.h"
#include "common/db/MaxID.h"
#include "common/db/TableNames.h"
#include "common/db/tests/SchemaTestFixture.h"

#include <vector>

namespace kro {
namespace {

constexpr qint64 kTop = KroSchema::AutoIncTop;
constexpr qint64 kHalf = KroSchema::AutoIncMarkLimit;
constexpr qint64 kNone = -1;

struct RuleCase {
    const char* Name;
    std::vector<qint64> Rows; // numbers the table holds (repeated in the alert table, whose key has two columns)
    qint64 Mark;              // the column's high-water mark
    qint64 From;              // the plain search: the lowest free number from From up to Top
    qint64 Top;
    qint64 Free; // kNone: every one taken
    qint64 Next; // the number a row given none takes, and the IP user code the server reserves
    bool Repeated = false;
};

const RuleCase kCases[] = {
    {"an empty table", {}, 0, 1, kTop, 1, 1},
    {"From taken: the end of its run", {1, 2, 3}, 3, 1, kTop, 4, 4},
    {"From free between taken numbers", {1, 2, 4}, 4, 3, kTop, 3, 5},
    {"a gap below From is not looked at", {1, 3, 4}, 4, 3, kTop, 5, 5},
    {"a mark above the rows: numbers freed by a delete stay gone", {1, 2}, 10, 3, kTop, 3, 11},
    {"rows above the mark (an older layout): above the highest", {1, 2, 3}, 0, 1, kTop, 4, 4},
    {"the top given: nothing free from it, the numbering goes on", {1, kTop}, 1, kTop, kTop, kNone, 2},
    {"numbers given in the upper half, taken right above the mark, are skipped",
     {kHalf + 2, kHalf + 3},
     kHalf + 1,
     kHalf + 2,
     kTop,
     kHalf + 4,
     kHalf + 4},
    {"a number given in the upper half higher up is passed by", {1, kHalf + 5}, 1, 2, kTop, 2, 2},
    {"a mark at the top: the lower half's next free number", {1, 2, 5}, kTop, 1, kTop, 3, 6},
    {"nothing free up to Top", {1, 2, 3}, 3, 1, 3, kNone, 4},
    {"From past Top", {}, 0, 5, 4, kNone, 1},
    {"a number held by several rows is one taken number", {1, 1, 2, 2, 4}, 4, 1, kTop, 3, 5, true},
    {"several rows at From and past it", {7, 7, 8}, 8, 7, kTop, 9, 9, true},
};

class FreeNumberTest : public test::SchemaTest {
protected:
    void SetUp() override {
        test::SchemaTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        BaseRun();
        QString err;
        ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    }

    QString TableOf(const RuleCase& C) const {
        return C.Repeated ? TableNames::Dated(QStringLiteral("AlertMgmt_"), FNow.date()) : QStringLiteral("IP_Users");
    }
    static QString ColumnOf(const RuleCase& C) {
        return C.Repeated ? QStringLiteral("TicketNo") : QStringLiteral("IPUserCode");
    }

    // The table holds the case's rows and its mark, nothing else.
    void Fill(const RuleCase& C) {
        const QString table = TableOf(C);
        Exec(QStringLiteral("DELETE FROM ") + Db().Quote(table));
        int sno = 0;
        for (qint64 n : C.Rows) {
            Exec(C.Repeated
                     ? QStringLiteral("INSERT INTO %1 (TicketNo, SNo, ALERTDATE, MailStone) VALUES (:pN, :pS, 1, 1)")
                           .arg(Db().Quote(table))
                     : QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (:pN, :pS)"),
                 {{QStringLiteral("pN"), n},
                  {QStringLiteral("pS"), C.Repeated ? QVariant(++sno) : QVariant(QString::number(++sno))}});
        }
        SetMark(table, ColumnOf(C), C.Mark);
    }

    void SetMark(const QString& Table, const QString& Column, qint64 Mark) {
        if (Db().Engine() == TDbEngine::Postgres) {
            Exec(QStringLiteral("SELECT setval(pg_get_serial_sequence(:pTable, :pColumn), :pMark)"),
                 {{QStringLiteral("pTable"), Db().Quote(Table)},
                  {QStringLiteral("pColumn"), Column.toLower()},
                  {QStringLiteral("pMark"), Mark}});
            return;
        }
        Exec(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT :pTable, 0 WHERE NOT EXISTS "
                            "(SELECT 1 FROM sqlite_sequence WHERE name = :pTable)"),
             {{QStringLiteral("pTable"), Table}});
        Exec(QStringLiteral("UPDATE sqlite_sequence SET seq = :pMark WHERE name = :pTable"),
             {{QStringLiteral("pTable"), Table}, {QStringLiteral("pMark"), Mark}});
    }

    // The plain search, as written for a statement of the layer.
    qint64 Free(const RuleCase& C) {
        TKroQuery q(Db());
        const QString sql =
            QStringLiteral("SELECT ") + FreeNumberSql(QStringLiteral("[TableName]"), Db().Quote(ColumnOf(C)),
                                                      QStringLiteral("CAST(:pFrom AS BIGINT)"),
                                                      QStringLiteral("CAST(:pTop AS BIGINT)"));
        if (!q.Prepare(sql, TableOf(C)) || !q.Bind(QStringLiteral("pFrom"), C.From) ||
            !q.Bind(QStringLiteral("pTop"), C.Top) || !q.Exec() || !q.Next()) {
            ADD_FAILURE() << qPrintable(q.LastError());
            return -2;
        }
        return q.Value(0).isNull() ? kNone : q.Value(0).toLongLong();
    }

    // A row given no number; the number it took, or kNone when the table refused it.
    qint64 InsertUnnumbered(const RuleCase& C, const QString& Tag) {
        TKroQuery q(Db());
        const QString table = Db().Quote(TableOf(C));
        const bool inserted =
            C.Repeated
                ? q.Exec(QStringLiteral("INSERT INTO %1 (SNo, ALERTDATE, MailStone) VALUES (9999, 1, 1)").arg(table))
                : q.Prepare(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES (:pName)")) &&
                      q.Bind(QStringLiteral("pName"), Tag) && q.Exec();
        if (!inserted) {
            return kNone;
        }
        return C.Repeated ? Scalar(QStringLiteral("SELECT TicketNo FROM %1 WHERE SNo = 9999").arg(table)).toLongLong()
                          : Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = '%1'").arg(Tag))
                                .toLongLong();
    }
};

TEST_P(FreeNumberTest, OneRuleForEveryUser) {
    for (const RuleCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        Fill(c);
        EXPECT_EQ(Free(c), c.Free);
        if (c.Top == kTop) {
            QString err;
            // None free: From, from where the start's counter goes on.
            EXPECT_EQ(Get_Free_ID(Db(), TableOf(c), ColumnOf(c), c.From, &err), c.Free == kNone ? c.From : c.Free)
                << qPrintable(err);
        }
        EXPECT_EQ(InsertUnnumbered(c, QStringLiteral("row")), c.Next);
        if (c.Repeated) {
            continue;
        }
        // The server's reservation takes the same number, and a row given none afterwards takes another.
        Fill(c);
        QString err;
        const auto reserved = Take_Free_ID(Db(), 6, 0, kTop, &err);
        ASSERT_TRUE(reserved.has_value()) << qPrintable(err);
        EXPECT_EQ(reserved->Number, c.Next);
        EXPECT_TRUE(reserved->Reserved);
        const qint64 after = InsertUnnumbered(c, QStringLiteral("after"));
        EXPECT_NE(after, reserved->Number);
        EXPECT_NE(after, kNone);
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (:pN, 'console')"),
             {{QStringLiteral("pN"), reserved->Number}});
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, FreeNumberTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
