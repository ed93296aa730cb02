/*
 * Pins down string helpers and SQL text builders by comparing their results with fixed expected
 * values. Several tests run a table of cases through one function, so a new edge case is usually a
 * new row. The builders are checked twice: first as text, including names they must refuse, then
 * by preparing their statements and running them with bound values on the engines named by
 * test::DatabaseEngines(). Splitting is tested on code page 949 bytes as well as on Unicode text,
 * because in bytes half a Korean character can look like a delimiter.
 */
#include "common/CU_Cp949.h"
#include "common/CU_Str.h"
#include "testing/TestSupport.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(CU_Str, CharacterAndSubstringRoutines) {
    EXPECT_TRUE(IsDigitDotString(QStringLiteral("  1.2.3 ")));
    EXPECT_FALSE(IsDigitDotString(QStringLiteral("1,2")));
    // An empty string passes, so a caller that needs at least one digit has to test for that
    // itself.
    EXPECT_TRUE(IsDigitDotString(QString()));
    EXPECT_EQ(RemoveChar(QStringLiteral("a-b-c"), QLatin1Char('-')), QStringLiteral("abc"));
    EXPECT_EQ(RemoveChars(QStringLiteral("a-b:c"), {QLatin1Char('-'), QLatin1Char(':')}), QStringLiteral("abc"));
    EXPECT_EQ(RemoveSpaces(QStringLiteral(" a b ")), QStringLiteral("ab"));
    EXPECT_EQ(ReplaceChar(QStringLiteral("a.b.c"), QLatin1Char('.'), QLatin1Char(':')), QStringLiteral("a:b:c"));
    // Replacement is one for one: CR and LF become two spaces, not one.
    EXPECT_EQ(ReplaceChars(QStringLiteral("a\r\nb"), {QLatin1Char('\r'), QLatin1Char('\n')}, QLatin1Char(' ')),
              QStringLiteral("a  b"));
    // The scan goes left to right without overlap or rescan: the first "aa" becomes "b" and the
    // remaining "a" stays, giving "ba".
    EXPECT_EQ(ReplaceAll(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b")), QStringLiteral("ba"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("Abc"), QStringLiteral("a"), QStringLiteral("x")), QStringLiteral("Abc"));
    // An empty search text matches nothing and leaves the input unchanged.
    EXPECT_EQ(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    EXPECT_EQ(ReplaceStrings(QStringLiteral("a1b2"), {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("-")),
              QStringLiteral("a-b-"));
    EXPECT_EQ(RemoveSubStr(QString(), QStringLiteral("x")), QString());
    // Leading zero characters vanish along with the removed text: two of them followed by "axbx"
    // give "ab".
    EXPECT_EQ(RemoveSubStr(QString(QChar(0)) + QChar(0) + QStringLiteral("axbx"), QStringLiteral("x")),
              QStringLiteral("ab"));
    // An empty candidate does not count as contained, or a blank entry in the list would match any
    // text.
    EXPECT_FALSE(ContainsAny(QStringLiteral("abc"), {QString(), QStringLiteral("z")}));
    EXPECT_TRUE(ContainsAny(QStringLiteral("abc"), {QString(), QStringLiteral("bc")}));
    // Digits keep their case, and separators as well as letters beyond F drop out: 00, 1a, B and 9
    // remain.
    EXPECT_EQ(ExtractHexDigits(QStringLiteral("00:1a-Bz-G9")), QStringLiteral("001aB9"));
    EXPECT_EQ(StringOfCharN(QLatin1Char('*'), 3), QStringLiteral("***"));
    EXPECT_EQ(StringOfCharN(QLatin1Char('*'), -1), QString());
    EXPECT_EQ(PadLeft(QStringLiteral("7"), QLatin1Char('0'), 3), QStringLiteral("007"));
    // Padding does not shorten: a text already longer than the width comes back whole.
    EXPECT_EQ(PadLeft(QStringLiteral("1234"), QLatin1Char('0'), 3), QStringLiteral("1234"));
    EXPECT_EQ(VariantToStr(QVariant()), QString());
    EXPECT_EQ(VariantToStr(QVariant(42)), QStringLiteral("42"));
}

// A text longer than its column is cut to the column's characters: Hangul counts one each, a character outside the
// basic plane (two UTF-16 halves) counts one and is never split.
TEST(CU_Str, LeftCharsCutsOnACharacter) {
    const QString hangul = QStringLiteral("\uD55C\uAE00"); // two characters
    // U+1D11E lies above U+FFFF, so QString stores it as two units and size() gives 2 for this one
    // character.
    const QString clef = QString::fromUcs4(U"\U0001D11E"); // one character, two halves
    struct Case {
        QString Text;
        qsizetype Max;
        QString Expected;
    };
    // Cutting "ab", clef, "c" to 3 characters keeps 4 UTF-16 units: a, b and both halves of the
    // clef. A plain left(3) would keep just its first half.
    const std::vector<Case> cases{
        {QStringLiteral("KQ106"), 30, QStringLiteral("KQ106")},
        {QString(63, QLatin1Char('M')), 30, QString(30, QLatin1Char('M'))},
        {hangul + hangul, 3, hangul + hangul.left(1)},
        {QStringLiteral("ab") + clef + QStringLiteral("c"), 3, QStringLiteral("ab") + clef},
        {QStringLiteral("ab") + clef, 2, QStringLiteral("ab")},
        {clef + clef, 1, clef},
        {QStringLiteral("abc"), 0, QString()},
        {QString(), 5, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeftChars(c.Text, c.Max), c.Expected) << c.Text.toStdString() << " to " << c.Max;
    }
}

TEST(CU_Str, IndexOfCommaText) {
    // Holds three items: the quotes keep "Beta Gamma" together, and the blank before delta is not
    // part of the item.
    const QString list = QStringLiteral("alpha,\"Beta Gamma\", delta");
    EXPECT_EQ(IndexOfCommaText(list, QStringLiteral("ALPHA")), 0);
    EXPECT_EQ(IndexOfCommaText(list, QStringLiteral("beta gamma")), 1);
    EXPECT_EQ(IndexOfCommaText(list, QStringLiteral("delta")), 2);
    // Case is ignored, but the whole item has to match; "Beta" is merely the start of item 1.
    EXPECT_EQ(IndexOfCommaText(list, QStringLiteral("Beta")), -1);
    EXPECT_EQ(IndexOfCommaText(QString(), QStringLiteral("x")), -1);
}

struct SplitCase {
    const char* Text;
    char Delimiter;
    QStringList Expected;
};

TEST(CU_Str, SplitStringTable) {
    // An empty text has no parts, yet a trailing delimiter adds an empty one, so "a,b," gives
    // three. Control characters at the ends are trimmed while blanks stay. Inside quotes a
    // delimiter is plain text and a doubled quote stands for one. A closing quote ends its part,
    // so "q"r gives q and r, and a tab separates even when the delimiter is a comma.
    const SplitCase cases[] = {
        {"", ',', {}},
        {"a,b,", ',', {"a", "b", ""}},
        {",a", ',', {"", "a"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a, b", ',', {"a", " b"}},
        {"\x01\x02\x03", ',', {}},
        {"\"x,\"\"y\"\"\",z", ',', {"x,\"y\"", "z"}},
        {"\"q\"r", ',', {"q", "r"}},
        {"a\tb", ',', {"a", "b"}},
        {"\x01 a|b\x02", '|', {" a", "b"}},
    };
    for (const SplitCase& c : cases) {
        QStringList parts;
        const int n = SplitString(QString::fromLatin1(c.Text), parts, QLatin1Char(c.Delimiter));
        EXPECT_EQ(parts, c.Expected) << c.Text;
        EXPECT_EQ(n, c.Expected.size()) << c.Text;
    }
}

TEST(CU_Str, SplitAnsiStringKeepsDoubleByteCharactersWhole) {
    // In code page 949 "갂" is 81 41: its trail byte equals "A".
    const QByteArray gak = StringToCp949(QStringLiteral("갂"));
    ASSERT_EQ(gak, QByteArray("\x81\x41"));
    // The bytes are 78 81 41 79 41 7A. The first 41 is the trail byte of the Korean character and
    // just the second is a delimiter, so two parts result; a bytewise split would give three.
    const QByteArray text = QByteArray("x") + gak + "yAz";
    std::vector<QByteArray> parts;
    ASSERT_EQ(SplitAnsiString(text, parts, 'A'), 2);
    EXPECT_EQ(Cp949ToString(parts[0]), QStringLiteral("x갂y"));
    EXPECT_EQ(parts[1], QByteArray("z"));
    // The Unicode splitter has no such bytes: Korean text splits at the delimiter only.
    QStringList u;
    EXPECT_EQ(SplitString(QStringLiteral("가,나"), u, QLatin1Char(',')), 2);
    EXPECT_EQ(u, (QStringList{QStringLiteral("가"), QStringLiteral("나")}));
}

// Values below 10, negative ones included, stay bare numbers; units start at 10. For 3725 the
// parts are 1 * 3600 + 2 * 60 + 5, shown as 1h02m05s with the leading unit unpadded. Likewise
// 90061 is 86400 + 3600 + 60 + 1, giving 1d 01h01m01s. In the colon style a colon takes the place
// of each unit letter, even after the seconds.
TEST(CU_Str, SecondsToDurationStr) {
    const struct {
        qint32 Seconds;
        char Style;
        const char* Expected;
    } cases[] = {
        {0, ' ', "0"},
        {9, ' ', "9"},
        {-100, ' ', "-100"},
        {10, ' ', "10s"},
        {600, ' ', "10m00s"},
        {3725, ' ', "1h02m05s"},
        {86400, ' ', "1d 00h00m00s"},
        {90061, ' ', "1d 01h01m01s"},
        {864000, ' ', "10d 00h00m00s"},
        {3725, ':', "1:02:05:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecondsToDurationStr(c.Seconds, QLatin1Char(c.Style)), QString::fromLatin1(c.Expected)) << c.Seconds;
    }
}

TEST(CU_Str, BuildInsertSQLText) {
    QStringList lines;
    QString sql;
    BuildInsertSQL(lines, QStringLiteral("Device"), QString(), sql, QStringLiteral("ID, Name"));
    EXPECT_EQ(lines, (QStringList{"INSERT INTO Device", "(ID,Name)", "VALUES(:pID,:pName)"}));
    // The same lines as one text, with CR LF after each, including the last.
    EXPECT_EQ(sql, QStringLiteral("INSERT INTO Device\r\n(ID,Name)\r\nVALUES(:pID,:pName)\r\n"));

    // A quoted column keeps its quotes, and the prefix p goes inside them: "limit" is bound as
    // :"plimit". A key name as third argument adds the returning line.
    BuildInsertSQL(lines, QStringLiteral("Device"), QStringLiteral("ID"), sql, QStringLiteral("ID,\"limit\""));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], QStringLiteral("VALUES(:pID,:\"plimit\")"));
    EXPECT_EQ(lines[3], QStringLiteral("returning ID"));

    // The outputs still hold the previous statement here, so this also shows that an empty field
    // list clears them.
    BuildInsertSQL(lines, QStringLiteral("Device"), QString(), sql, QString());
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(sql.isEmpty());
}

TEST(CU_Str, BuildUpdateSQLText) {
    QStringList lines;
    QString sql;
    BuildUpdateSQL(lines, QStringLiteral("Device"), QStringLiteral("ID, Name"), sql);
    EXPECT_EQ(lines, (QStringList{"UPDATE Device", "SET ID=:pID,Name=:pName"}));
    // Unlike the INSERT builder, this one puts just the SET clause into sql. The statement from
    // UPDATE on is in lines, which is what a caller has to join and run.
    EXPECT_EQ(sql, QStringLiteral("SET ID=:pID,Name=:pName"));

    BuildUpdateSQL(lines, QStringLiteral("Device"), QStringLiteral("\"limit\""), sql);
    EXPECT_EQ(sql, QStringLiteral("SET \"limit\"=:\"plimit\""));
}

TEST(CU_Str, BuildersRefuseNamesThatAreNotIdentifiers) {
    // Refusal shows as empty sql, so a caller must check for that before running it. "ID,,Name" is
    // refused because the name between the commas is empty.
    const QString bad[] = {QStringLiteral("Name;DROP TABLE x"), QStringLiteral("Name)--"), QStringLiteral("a'b"),
                           QStringLiteral("ID,,Name")};
    for (const QString& fields : bad) {
        QStringList lines;
        QString sql;
        BuildInsertSQL(lines, QStringLiteral("Device"), QString(), sql, fields);
        EXPECT_TRUE(sql.isEmpty()) << qPrintable(fields);
        BuildUpdateSQL(lines, QStringLiteral("Device"), fields, sql);
        EXPECT_TRUE(sql.isEmpty()) << qPrintable(fields);
    }
    QStringList lines;
    QString sql;
    BuildInsertSQL(lines, QStringLiteral("Device; DROP TABLE Device"), QString(), sql, QStringLiteral("ID"));
    EXPECT_TRUE(sql.isEmpty());
}

// The builders' statements run with bound values on every engine; hostile values stay data.
class CU_StrSql : public ::testing::TestWithParam<std::string> {};

TEST_P(CU_StrSql, BuiltStatementsKeepValuesAsData) {
    // Qt keeps connections in a process-wide registry by name, so a fresh name stops runs for
    // different engines from replacing each other's connection.
    const QString conn = QStringLiteral("custr-") + QUuid::createUuid().toString(QUuid::Id128);
    QTemporaryDir dir;
    // Declared outside the inner scope so that the scratch database outlives the connection that
    // uses it.
    std::unique_ptr<test::ScratchPgDatabase> pg;
    {
        // The scope ends db and q before removeDatabase is called; Qt requires that no handle or
        // query still uses the connection then.
        QSqlDatabase db;
        if (GetParam() == "sqlite") {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            db.setDatabaseName(dir.filePath(QStringLiteral("t.sqlite3")));
        } else {
            const auto server = test::PostgresFromEnv();
            ASSERT_TRUE(server.has_value()) << "PostgreSQL fixture not running";
            pg = std::make_unique<test::ScratchPgDatabase>(*server);
            ASSERT_TRUE(pg->Ok());
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
            db.setHostName(server->Host);
            db.setPort(server->Port);
            db.setUserName(server->User);
            db.setDatabaseName(pg->Name());
        }
        ASSERT_TRUE(db.open()) << qPrintable(db.lastError().text());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE Device (ID INTEGER PRIMARY KEY, Name VARCHAR(100))")));

        // Spliced into SQL text, the quote would end the literal and the rest would run as a
        // statement. Bound as a parameter, it has to come back character for character.
        const QString hostile = QStringLiteral("x'); DROP TABLE Device; -- \"q\" 가");
        QStringList lines;
        QString sql;
        BuildInsertSQL(lines, QStringLiteral("Device"), QString(), sql, QStringLiteral("ID, Name"));
        ASSERT_TRUE(q.prepare(sql)) << qPrintable(q.lastError().text());
        q.bindValue(QStringLiteral(":pID"), 1);
        q.bindValue(QStringLiteral(":pName"), hostile);
        ASSERT_TRUE(q.exec()) << qPrintable(q.lastError().text());

        BuildUpdateSQL(lines, QStringLiteral("Device"), QStringLiteral("Name"), sql);
        // The builder writes no WHERE clause. It is added to lines, since sql lacks the UPDATE
        // line, and its :pID is bound along with the generated :pName.
        lines << QStringLiteral("WHERE ID=:pID");
        ASSERT_TRUE(q.prepare(lines.join(QStringLiteral("\r\n")))) << qPrintable(q.lastError().text());
        // The value differs from the inserted one, so the SELECT below proves that the update took
        // effect.
        q.bindValue(QStringLiteral(":pName"), hostile + QStringLiteral(";--"));
        q.bindValue(QStringLiteral(":pID"), 1);
        ASSERT_TRUE(q.exec()) << qPrintable(q.lastError().text());

        ASSERT_TRUE(q.exec(QStringLiteral("SELECT Name FROM Device WHERE ID=1")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), hostile + QStringLiteral(";--"));
        // Counting the rows shows that the table survived the hostile text and still holds the
        // single inserted row.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM Device")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        db.close();
    }
    QSqlDatabase::removeDatabase(conn);
}

// The engine name doubles as the test name's suffix, so it may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, CU_StrSql, ::testing::ValuesIn(test::DatabaseEngines()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kro
