/*
 * Gives the report tests their input data and the means to check the output. MemoryConnection
 * holds a database of its own, on which CreateMdsHistory must run before InsertMds. The traffic
 * helpers work on a TKroDatabase instead and derive the table name from Day, so CreateTrafficTable
 * has to be called with the same day before InsertTraffic. PdfText and BandSummary turn output
 * into text for comparison, and ExpectGolden compares bytes with a stored file. Failed EXPECT
 * checks let the helper go on, while failed ASSERT checks leave it; neither stops the calling
 * test.
 */
#include "reporter/tests/ReportTestSupport.h"

#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

namespace kro::test {

// Qt keeps connections by name for the whole process, and adding a name again replaces the earlier
// connection. The UUID keeps several objects apart. The database exists only while its connection
// is open.
MemoryConnection::MemoryConnection()
    : FName(QStringLiteral("report-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
    FDb.setDatabaseName(QStringLiteral(":memory:"));
    EXPECT_TRUE(FDb.open()) << FDb.lastError().text().toStdString();
}

MemoryConnection::~MemoryConnection() {
    FDb.close();
    // Qt wants no handle left on a connection when it is removed, so the member is emptied first.
    // Copies taken through Db() must be gone by then as well.
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

void MemoryConnection::Exec(const QString& Sql) const {
    QSqlQuery q(FDb);
    EXPECT_TRUE(q.exec(Sql)) << Sql.toStdString() << ": " << q.lastError().text().toStdString();
}

// Values come in the order of the statement's rows, with NULL as an empty string. A failed
// statement marks the test failed and returns an empty list.
QStringList MemoryConnection::Column(const QString& Sql) const {
    QSqlQuery q(FDb);
    EXPECT_TRUE(q.exec(Sql)) << Sql.toStdString() << ": " << q.lastError().text().toStdString();
    QStringList values;
    while (q.next()) {
        values.append(q.value(0).toString());
    }
    return values;
}

// Only the first four columns are NOT NULL, which lets InsertMds leave out grp_Name, SrcMac and
// others. Without a key, equal rows are accepted. A second call on the same connection fails
// because the table exists.
void CreateMdsHistory(const MemoryConnection& Memory) {
    Memory.Exec(QStringLiteral(
        "CREATE TABLE MDS_History (Device_ID BIGINT NOT NULL, iDetectTime BIGINT NOT NULL, SeqNo BIGINT NOT NULL, "
        "DetectDate INTEGER NOT NULL, DeviceName VARCHAR(30), SvTime BIGINT, DetectTime VARCHAR(16), Duration BIGINT, "
        "EndTime VARCHAR(16), grp_Name VARCHAR(30), Sig_code INTEGER, Sig_Name VARCHAR(30), Protocol VARCHAR(10), "
        "SrcAddr VARCHAR(50), SrcMac VARCHAR(20), DestIP VARCHAR(50), sIP BIGINT, dIP BIGINT, SrcPort VARCHAR(10), "
        "dPort INTEGER, DestPort VARCHAR(10), PortNo INTEGER, DropCount BIGINT, PktPerSec INTEGER, "
        "FlowAction VARCHAR(10), ActionValue BIGINT, IndexKey VARCHAR(50))"));
}

void InsertMds(const MemoryConnection& Memory, const MdsRow& Row) {
    QSqlQuery q(Memory.Db());
    q.prepare(QStringLiteral(
        "INSERT INTO MDS_History (Device_ID, iDetectTime, SeqNo, DetectDate, DeviceName, SvTime, DetectTime, "
        "Duration, EndTime, Sig_code, Sig_Name, Protocol, SrcAddr, DestIP, sIP, dIP, SrcPort, dPort, PortNo, "
        "DropCount, PktPerSec, FlowAction) VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "'Drop')"));
    // The marks are filled by position, so this list must keep the order of the columns above,
    // without DetectDate and FlowAction, which are fixed in the statement. SvTime appears twice
    // because it also fills iDetectTime.
    for (const QVariant& v :
         {QVariant(Row.DeviceID), QVariant(Row.SvTime),     QVariant(Row.SeqNo),     QVariant(Row.DeviceName),
          QVariant(Row.SvTime),   QVariant(Row.DetectTime), QVariant(Row.Duration),  QVariant(Row.EndTime),
          QVariant(Row.SigCode),  QVariant(Row.SigName),    QVariant(Row.Protocol),  QVariant(Row.SrcAddr),
          QVariant(Row.DestIP),   QVariant(Row.SIP),        QVariant(Row.DIP),       QVariant(Row.SrcPort),
          QVariant(Row.DPort),    QVariant(Row.PortNo),     QVariant(Row.DropCount), QVariant(Row.PktPerSec)}) {
        q.addBindValue(v);
    }
    EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
}

QString PdfText(const QString& File, bool Layout) {
    QProcess pdftotext;
    QStringList args;
    if (Layout) {
        args << QStringLiteral("-layout");
    }
    // The closing "-" makes pdftotext write to its standard output instead of a file beside the
    // PDF.
    pdftotext.start(QStringLiteral("pdftotext"), args << File << QStringLiteral("-"));
    EXPECT_TRUE(pdftotext.waitForFinished(60000));
    EXPECT_EQ(pdftotext.exitCode(), 0) << pdftotext.readAllStandardError().toStdString();
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// In write mode nothing is compared, so such a run says nothing about whether the output is right.
void ExpectGolden(const QByteArray& Bytes, const QString& Name) {
    const QString path = qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/reporter/tests/data/") + Name;
    QFile golden(path);
    if (qEnvironmentVariable("KRO_WRITE_GOLDEN") == QLatin1String("1")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly)) << qPrintable(path);
        golden.write(Bytes);
        return;
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << qPrintable(path);
    // Both sides are raw bytes, as the file is opened without text mode, so a changed line ending
    // counts as a difference.
    EXPECT_EQ(Bytes.toStdString(), golden.readAll().toStdString()) << qPrintable(Name);
}

// A band "Band_Detail" on page 2 with only a top line becomes "2:Detail[T]"; without lines the
// brackets are left out.
QString BandSummary(const std::vector<reporter::TPrintedBand>& Bands) {
    QStringList tokens;
    for (const reporter::TPrintedBand& b : Bands) {
        QString name = b.Name;
        if (name.startsWith(QLatin1String("Band_"))) {
            name.remove(0, 5);
        }
        QString flags;
        if (b.Frame.Top) {
            flags += QLatin1Char('T');
        }
        if (b.Frame.Bottom) {
            flags += QLatin1Char('B');
        }
        tokens.append(QStringLiteral("%1:%2").arg(b.Page).arg(name) +
                      (flags.isEmpty() ? QString() : "[" + flags + "]"));
    }
    QStringList out;
    // Counts neighbours only: 1:A 1:B 1:B 1:A gives "1:A 1:B*2 1:A". The page is part of the
    // entry, so a run ends at a page break. Since j moves at least one step past i, the loop ends.
    for (qsizetype i = 0; i < tokens.size();) {
        qsizetype j = i;
        while (j < tokens.size() && tokens[j] == tokens[i]) {
            ++j;
        }
        out.append(j - i > 1 ? QStringLiteral("%1*%2").arg(tokens[i]).arg(j - i) : tokens[i]);
        i = j;
    }
    return out.join(QLatin1Char(' '));
}

// The layout is looked up by the dated name, and a name without one stops here. The statements
// depend on the database engine and run in the order given, up to the first that fails.
void CreateTrafficTable(TKroDatabase& Db, const QDate& Day) {
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), Day);
    const TTableDef* def = KroSchema::LayoutOf(table);
    ASSERT_NE(def, nullptr);
    for (const QString& sql : KroSchema::CreateStatements(*def, table, Db.Engine())) {
        TKroQuery q(Db);
        ASSERT_TRUE(q.Exec(sql)) << sql.toStdString() << ": " << q.LastError().toStdString();
    }
}

// Blob is stored as passed and Hour is not checked, so a test can also write rows with unusual
// content.
void InsertTraffic(TKroDatabase& Db, const QDate& Day, qint64 ID, int Hour, const QByteArray& Blob) {
    TKroQuery q(Db);
    ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES (:pID, :pHH, :pT)"),
                          TableNames::Dated(QStringLiteral("Trf_"), Day)))
        << q.LastError().toStdString();
    q.Bind(QStringLiteral("pID"), ID);
    q.Bind(QStringLiteral("pHH"), Hour);
    q.Bind(QStringLiteral("pT"), Blob);
    ASSERT_TRUE(q.Exec()) << q.LastError().toStdString();
}

} // namespace kro::test
