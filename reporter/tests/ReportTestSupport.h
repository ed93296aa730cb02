#pragma once
// Fixtures of the report generator's tests: the run's in-memory connection with MDS_History, detection rows
// as the data module stores them, and hourly traffic rows in the daily tables of a test database.

#include "reporter/U_BandEngine.h"

#include "common/db/KroDatabase.h"
#include "testing/TrafficHourBuilder.h"

#include <QByteArray>
#include <QDate>
#include <QSqlDatabase>
#include <QString>

#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

namespace kro::test {

// A private in-memory SQLite connection, removed again by the destructor.
class MemoryConnection {
public:
    MemoryConnection();
    ~MemoryConnection();
    MemoryConnection(const MemoryConnection&) = delete;
    MemoryConnection& operator=(const MemoryConnection&) = delete;
    QSqlDatabase Db() const { return FDb; }
    // Runs Sql; fails the test on error.
    void Exec(const QString& Sql) const;
    // The first column of every row of Sql, as text.
    QStringList Column(const QString& Sql) const;

private:
    QString FName;
    QSqlDatabase FDb;
};

// One converted detection in MDS_History (the columns the layout reads).
struct MdsRow {
    qint64 DeviceID = 1001;
    QString DeviceName = QStringLiteral("Core");
    qint64 SeqNo = 1;
    qint64 SvTime = 0; // packed start
    QString DetectTime = QStringLiteral("03/15  10:00:00");
    qint64 Duration = 10;
    QString EndTime = QStringLiteral("03/15  10:00:10");
    int SigCode = 1;
    QString SigName = QStringLiteral("SYN Flood");
    QString Protocol = QStringLiteral("TCP");
    QString SrcAddr = QStringLiteral("10.0.0.1");
    QString DestIP = QStringLiteral("10.0.0.2");
    qint64 SIP = 0x0100000A;
    qint64 DIP = 0x0200000A;
    QString SrcPort = QStringLiteral("1024");
    int DPort = 0x5000; // network order: 80
    int PortNo = 1;
    qint64 DropCount = 100;
    int PktPerSec = 50;
};

void CreateMdsHistory(const MemoryConnection& Memory);
void InsertMds(const MemoryConnection& Memory, const MdsRow& Row);

// The printed bands as "page:Name[flags]" (T top line, B bottom line of the band's framed object), "Band_"
// left off, runs of equal entries as "entry*n".
QString BandSummary(const std::vector<reporter::TPrintedBand>& Bands);

// Reads a PDF file as text (poppler's pdftotext), with the layout kept when asked.
QString PdfText(const QString& File, bool Layout);
// Compares Bytes with the golden file Name of the test data; KRO_WRITE_GOLDEN=1 writes the file instead.
void ExpectGolden(const QByteArray& Bytes, const QString& Name);

void CreateTrafficTable(TKroDatabase& Db, const QDate& Day);
void InsertTraffic(TKroDatabase& Db, const QDate& Day, qint64 ID, int Hour, const QByteArray& Blob);

} // namespace kro::test
