#include "common/CU_CsvWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(CU_CsvWriter, QuotesOnlyFieldsThatNeedIt) {
    struct Case {
        const char* Field;
        const char* Expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {" leading blank", " leading blank"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TCsvWriter::QuoteField(QString::fromUtf8(c.Field)), QString::fromUtf8(c.Expected)) << c.Field;
    }
}

// Texts that a spreadsheet would run as formulas show as text: a leading apostrophe, then quoting as usual. Plain
// numbers, negative ones included, stay numbers.
TEST(CU_CsvWriter, FormulaLeadersShowAsText) {
    struct Case {
        const char* Field;
        const char* Expected;
    };
    const Case cases[] = {
        {"=192.168.0.12", "'=192.168.0.12"},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1+1", "'\t=1+1"},
        {"\r=1+1", "\"'\r=1+1\""},
        {"=a,b", "\"'=a,b\""},
        {"-", "'-"},
        {"-.5", "'-.5"},
        {"1.", "1."},
        {"-12", "-12"},
        {"+7", "+7"},
        {"-3.25", "-3.25"},
        {"0", "0"},
        {"a=b", "a=b"},
        {" =1", " =1"},
        {"'quoted", "'quoted"},
        {"00-11-22-33-44-55", "00-11-22-33-44-55"},
        {"-\xd9\xa3", "'-\xd9\xa3"}, // a digit of another script is no plain number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TCsvWriter::QuoteField(QString::fromUtf8(c.Field)), QString::fromUtf8(c.Expected)) << c.Field;
    }
    // The always-quoted form makes the same texts safe.
    EXPECT_EQ(TCsvWriter::QuotedField(QStringLiteral("=1+1")), QStringLiteral("\"'=1+1\""));
    EXPECT_EQ(TCsvWriter::QuotedField(QStringLiteral("-5")), QStringLiteral("\"-5\""));
    EXPECT_EQ(TCsvWriter::QuotedField(QStringLiteral("Core \"A\"")), QStringLiteral("\"Core \"\"A\"\"\""));
    // Rows in memory and streamed to a file alike.
    TCsvWriter csv;
    csv.AddRow({QStringLiteral("1"), QStringLiteral("=2+3"), QStringLiteral("-4")});
    EXPECT_EQ(csv.ToBytes(), QByteArray("\xEF\xBB\xBF"
                                        "1,'=2+3,-4\r\n"));
}

TEST(CU_CsvWriter, RowsReadBackIntoTheSameFields) {
    // A comma inside a name must not shift the columns that follow it.
    const QStringList fields = {QStringLiteral("1"), QStringLiteral("Core, \"East\""), QStringLiteral("스위치"),
                                QString(), QStringLiteral("end")};
    const QString row = TCsvWriter::FormatRow(fields);
    EXPECT_EQ(row, QStringLiteral("1,\"Core, \"\"East\"\"\",스위치,,end"));

    // A minimal RFC 4180 reader of one row.
    QStringList back;
    QString cur;
    bool inQuotes = false;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const QChar c = row[i];
        if (inQuotes) {
            if (c == QLatin1Char('"') && i + 1 < row.size() && row[i + 1] == QLatin1Char('"')) {
                cur += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            back.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    back.append(cur);
    EXPECT_EQ(back, fields);
}

TEST(CU_CsvWriter, FileIsUtf8WithByteOrderMarkAndCrLf) {
    TCsvWriter csv;
    csv.AddRow({QStringLiteral("No"), QStringLiteral("Name")});
    csv.AddRow({QStringLiteral("1"), QStringLiteral("본사 L2")});
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") + "No,Name\r\n1," + QStringLiteral("본사 L2").toUtf8() + "\r\n";
    EXPECT_EQ(csv.ToBytes(), expected);
    EXPECT_EQ(csv.RowCount(), 2);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(csv.SaveToFile(dir.filePath(QStringLiteral("out.csv")), &error)) << error.toStdString();
    QFile file(dir.filePath(QStringLiteral("out.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
}

TEST(CU_CsvWriter, NoRowsGiveAnEmptyFileAndBadPathAnError) {
    TCsvWriter csv;
    EXPECT_TRUE(csv.ToBytes().isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(csv.SaveToFile(dir.filePath(QStringLiteral("empty.csv")), &error));
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("empty.csv"))).size(), 0);

    csv.AddRow({QStringLiteral("x")});
    EXPECT_FALSE(csv.SaveToFile(dir.filePath(QStringLiteral("missing/folder/out.csv")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/folder"))) << error.toStdString();
}

// Rows handed over in blocks are the same rows as when added one by one, kept or streamed: a block is cut into
// rows only at a line end outside quotes, so a field holding CR LF or a doubled quote stays whole.
TEST(CU_CsvWriter, RowsInBlocksMatchRowsAddedOneByOne) {
    const QList<QStringList> rows = {{QStringLiteral("1"), QStringLiteral("본사 \"L2\", 3층"), QStringLiteral("x")},
                                     {QStringLiteral("2"), QStringLiteral("line\r\nbreak"), QStringLiteral("\"")},
                                     {QStringLiteral("3"), QString(), QStringLiteral("=1+2")}};
    TCsvWriter single;
    QByteArray block;
    for (const QStringList& r : rows) {
        single.AddRow(r);
        block += TCsvWriter::FormatRow(r).toUtf8() + "\r\n";
    }
    TCsvWriter kept;
    kept.AddFormattedRows(block, 3);
    EXPECT_EQ(kept.RowCount(), 3);
    EXPECT_EQ(kept.Rows(), single.Rows());
    EXPECT_EQ(kept.ToBytes(), single.ToBytes());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("blocks.csv"));
    QString error;
    TCsvWriter streamed;
    ASSERT_TRUE(streamed.Open(path, &error)) << error.toStdString();
    // The byte-order mark goes before the first block only.
    const qsizetype firstRow = block.indexOf("\r\n") + 2;
    streamed.AddFormattedRows(QByteArrayView(block).first(firstRow), 1);
    streamed.AddFormattedRows(QByteArrayView(block).sliced(firstRow), 2);
    EXPECT_EQ(streamed.RowCount(), 3);
    ASSERT_TRUE(streamed.Commit(&error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), single.ToBytes());
}

// Streamed rows give the same bytes as kept rows; the file appears only on Commit, and a cancelled or abandoned
// stream leaves nothing behind.
TEST(CU_CsvWriter, StreamedFileMatchesKeptRowsAndAppearsOnCommit) {
    const QList<QStringList> rows = {{QStringLiteral("No"), QStringLiteral("Name")},
                                     {QStringLiteral("1"), QStringLiteral("본사 \"L2\", 3층")},
                                     {QStringLiteral("2"), QStringLiteral("line\nbreak")}};
    TCsvWriter kept;
    for (const QStringList& r : rows) {
        kept.AddRow(r);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stream.csv"));
    QString error;
    {
        TCsvWriter streamed;
        ASSERT_TRUE(streamed.Open(path, &error)) << error.toStdString();
        EXPECT_TRUE(streamed.IsOpen());
        for (const QStringList& r : rows) {
            streamed.AddRow(r);
        }
        EXPECT_EQ(streamed.RowCount(), 3);
        EXPECT_TRUE(streamed.Rows().isEmpty()) << "streamed rows are not kept";
        EXPECT_FALSE(QFile::exists(path)) << "no file under its name before Commit";
        ASSERT_TRUE(streamed.Commit(&error)) << error.toStdString();
        EXPECT_FALSE(streamed.IsOpen());
        EXPECT_FALSE(streamed.Commit(&error)) << "a second Commit has no file";
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kept.ToBytes());
    file.close();

    // No rows: an empty file, as for kept rows.
    const QString empty = dir.filePath(QStringLiteral("empty.csv"));
    TCsvWriter none;
    ASSERT_TRUE(none.Open(empty, &error));
    ASSERT_TRUE(none.Commit(&error));
    EXPECT_EQ(QFile(empty).size(), 0);

    // Cancelled, or dropped without Commit: no file and no temporary left.
    const QString dropped = dir.filePath(QStringLiteral("dropped.csv"));
    {
        TCsvWriter cancelled;
        ASSERT_TRUE(cancelled.Open(dropped, &error));
        cancelled.AddRow(rows[0]);
        cancelled.Cancel();
        EXPECT_FALSE(cancelled.IsOpen());
        TCsvWriter abandoned;
        ASSERT_TRUE(abandoned.Open(dropped, &error));
        abandoned.AddRow(rows[0]);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("empty.csv"), QStringLiteral("stream.csv")}));

    TCsvWriter bad;
    error.clear();
    EXPECT_FALSE(bad.Open(dir.filePath(QStringLiteral("missing/folder/out.csv")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/folder"))) << error.toStdString();
    EXPECT_FALSE(bad.IsOpen());
}

} // namespace
} // namespace kro
