/*
 * Makes one scratch table ready for filling, so that each use starts without rows.
 * PrepareReportTempTable asks the connection whether the table is there, then either deletes its
 * rows or runs its CREATE statements, and stops at the first that fails. The CREATE texts and
 * RepTempName both spell the table names and must agree, because the existence test and the delete
 * go by RepTempName.
 */
#include "reporter/ReportTempTables.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace kro::reporter {

namespace {

// Row order is the order of insertion (RecId), which the charts and the summary walk.
QStringList CreateStatements(TRepTemp Table) {
    switch (Table) {
    case TRepTemp::RepTemp1:
        return {QStringLiteral("CREATE TABLE RepTemp1 (RecId INTEGER PRIMARY KEY AUTOINCREMENT, No INTEGER, "
                               "QryMethod VARCHAR(50), STime VARCHAR(20), ETime VARCHAR(20), Duration VARCHAR(20), "
                               "DropCount BIGINT, PPS BIGINT)")};
    case TRepTemp::RepTemp2:
        return {QStringLiteral("CREATE TABLE RepTemp2 (RecId INTEGER PRIMARY KEY AUTOINCREMENT, No INTEGER, "
                               "sTime VARCHAR(20), Trf_Up BIGINT, Trf_Dn BIGINT, iDate INTEGER, Trf_Zero BIGINT)")};
    // The table must come before its index, as the statements run in list order.
    case TRepTemp::RepTemp3:
        return {QStringLiteral("CREATE TABLE RepTemp3 (RecId INTEGER PRIMARY KEY AUTOINCREMENT, Mds_Code BIGINT, "
                               "MdsName VARCHAR(30), MdsCount INTEGER, Device INTEGER, SIP INTEGER, DIP INTEGER, "
                               "SPort INTEGER, DPort INTEGER)"),
                QStringLiteral("CREATE INDEX Idx_Count ON RepTemp3 (MdsCount DESC)")};
    }
    return {};
}

} // namespace

QString RepTempName(TRepTemp Table) {
    switch (Table) {
    case TRepTemp::RepTemp1:
        return QStringLiteral("RepTemp1");
    case TRepTemp::RepTemp2:
        return QStringLiteral("RepTemp2");
    case TRepTemp::RepTemp3:
        return QStringLiteral("RepTemp3");
    }
    return {};
}

bool PrepareReportTempTable(QSqlDatabase Memory, TRepTemp Table, QString* Error) {
    const QString name = RepTempName(Table);
    QSqlQuery q(Memory);
    // SQLite ignores case in table names, so the lookup does too.
    const bool exists = Memory.tables().contains(name, Qt::CaseInsensitive);
    // Deleting rows does not restart an AUTOINCREMENT key: after ten rows the next RecId is 11, so
    // it gives the order, not a row number.
    const QStringList statements =
        exists ? QStringList{QStringLiteral("DELETE FROM ") + name} : CreateStatements(Table);
    for (const QString& sql : statements) {
        if (!q.exec(sql)) {
            if (Error != nullptr) {
                *Error = QStringLiteral("%1: %2").arg(name, q.lastError().text());
            }
            return false;
        }
    }
    return true;
}

} // namespace kro::reporter
