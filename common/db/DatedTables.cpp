/*
 * Creates the dated tables a server needs for today and the near future, and adds later columns to
 * those that already exist. Both table runs go through CreateTable, which finds the family by the
 * name, then either upgrades the existing table or creates it. Database failures travel as
 * EDbError: CreateTable logs some by family and passes most on, and the two runs catch them, so a
 * run stops at its first passed-on failure.
 */
#include "common/db/DatedTables.h"

#include "common/db/TableNames.h"

namespace kro {

// Ops and TableList are kept by reference and must outlive this object. The list is the caller's
// own, so a reread there is seen here at once.
TDatedTables::TDatedTables(TColumnOps& Ops, QStringList& TableList, TLog Log)
    : FOps(Ops), FTableList(TableList), FLog(std::move(Log)) {}

// Missing from the list read last and from the database: a table made since the list was read (a second call
// on the same day, a detection table made in between) is upgraded, never created twice.
bool TDatedTables::Missing(const QString& TableName) {
    // A listed name counts as existing without a query, so a dropped table must also leave the
    // list, or it would be upgraded instead of created.
    if (FTableList.contains(TableName, Qt::CaseInsensitive)) {
        return false;
    }
    QString err;
    const auto exists = FOps.Database().TableExists(TableName, &err);
    // An empty result means the question failed, not that the table is absent; throwing keeps a
    // failed check from leading to a create.
    if (!exists) {
        throw EDbError(err);
    }
    return !*exists;
}

// Each column is tested first, so repeating the upgrade is harmless. Families other than these two
// pass through unchanged.
void TDatedTables::Upgrade(const QString& Prefix, const QString& TableName) {
    if (Prefix == QLatin1String("Alert_")) {
        if (!FOps.FieldExists(TableName, QStringLiteral("LogCode3"))) {
            FOps.Add_Field(TableName, QStringLiteral("LogCode3 INTEGER"));
        }
    } else if (Prefix == QLatin1String("MDS_")) {
        if (!FOps.FieldExists(TableName, QStringLiteral("DetectDate"))) {
            FOps.Add_Field(TableName, QStringLiteral("DetectDate INTEGER NOT NULL"));
        }
        if (!FOps.FieldExists(TableName, QStringLiteral("ActionValue"))) {
            FOps.Add_Field(TableName, QStringLiteral("ActionValue LARGEINT"));
        }
    }
}

void TDatedTables::UpgradeExisting(const QString& TableName) {
    const auto family = TableNames::FamilyOf(TableName);
    if (!family) {
        throw EDbError(QStringLiteral("\"%1\" is not a dated table").arg(TableName));
    }
    Upgrade(family->Prefix, TableName);
}

void TDatedTables::CreateTable(const QString& TableName) {
    const auto family = TableNames::FamilyOf(TableName);
    if (!family) {
        throw EDbError(QStringLiteral("\"%1\" is not a dated table").arg(TableName));
    }
    const QString& prefix = family->Prefix;
    // Puts the family's own spelling of the prefix in front of the rest of the name, so the
    // created table and the comparisons below agree.
    const QString name = prefix + TableName.mid(prefix.size());
    try {
        if (!Missing(name)) {
            Upgrade(prefix, name);
            return;
        }
        FOps.CreateTable(name);
        if (prefix == QLatin1String("UserLog_")) {
            FLog(QStringLiteral("Create Table : ") + name);
        }
    } catch (const EDbError& e) {
        const QString error = e.Text();
        if (prefix == QLatin1String("BackupLog_")) {
            FLog(QStringLiteral("Create Backup Log Table : ") + error);
        } else if (prefix == QLatin1String("Trf_") || prefix == QLatin1String("TrfB_")) {
            FLog(QStringLiteral("Create Table : ") + name + QStringLiteral("2 - ") + error);
        } else if (prefix == QLatin1String("MDS_")) {
            FLog(QStringLiteral("Create MDS Table : ") + error);
        } else if (prefix == QLatin1String("MDSL_")) {
            FLog(QStringLiteral("Create MDSLog Table : ") + error);
        } else if (prefix == QLatin1String("MDSS_")) {
            FLog(QStringLiteral("Create Minute Sum Table : ") + error);
        } else if (prefix == QLatin1String("KROLog_")) {
            FLog(QStringLiteral("Create Firmware Upgrade log Table : ") + error);
            // Failures of this family and of SLog_ end here, so the caller goes on with its next
            // table.
            return;
        } else if (prefix == QLatin1String("SLog_")) {
            FLog(QStringLiteral("Create Table : ") + name);
            return;
        }
        throw;
    }
}

// For 31 December 2024 the yearly dates are 1 January 2024 and 2025, the monthly ones 1 December
// and 1 January, and the daily ones 31 December to 2 January.
bool TDatedTables::CreateAhead(const QDate& Today) {
    const QDate year(Today.year(), 1, 1);
    const QDate month(Today.year(), Today.month(), 1);
    try {
        for (const char* prefix : {"UserLog_", "BackupLog_"}) {
            CreateTable(TableNames::Dated(QString::fromLatin1(prefix), year));
            CreateTable(TableNames::Dated(QString::fromLatin1(prefix), year.addYears(1)));
        }
        CreateTable(TableNames::Dated(QStringLiteral("SysRes_"), month));
        CreateTable(TableNames::Dated(QStringLiteral("SysRes_"), month.addMonths(1)));
        for (int i = 0; i <= 2; ++i) {
            const QDate day = Today.addDays(i);
            for (const char* prefix : {"Alert_", "AlertMgmt_", "MDS_", "MDSL_", "MDSS_", "Trf_", "TrfB_", "SLog_"}) {
                CreateTable(TableNames::Dated(QString::fromLatin1(prefix), day));
            }
        }
        CreateTable(TableNames::Dated(QStringLiteral("KROLog_"), month));
        CreateTable(TableNames::Dated(QStringLiteral("KROLog_"), month.addMonths(1)));
        FLog(QStringLiteral("Check Month Table : End"));
        return true;
    } catch (const EDbError& e) {
        FLog(QStringLiteral("Check Month Table : ") + e.Text());
        return false;
    }
}

void TDatedTables::CreateDetectTables(int Number, const QDate& StartDay, int Count) {
    if (Count < 0 || !StartDay.isValid()) {
        return;
    }
    QString day;
    try {
        // The bound is inclusive: Count 0 makes one day, and Count 2 from 30 January makes 30
        // January to 1 February, nine tables.
        for (int i = 0; i <= Count; ++i) {
            const QDate d = StartDay.addDays(i);
            day = d.toString(QStringLiteral("yyyyMMdd"));
            for (const char* prefix : {"MDS_", "MDSL_", "MDSS_"}) {
                CreateTable(TableNames::Dated(QString::fromLatin1(prefix), d));
            }
        }
        FLog(QStringLiteral("Create MDS Table : %1/%2").arg(Number).arg(day));
    } catch (const EDbError& e) {
        // The day is declared outside the try so that this line can name the one the run stopped
        // at.
        FLog(QStringLiteral("Create MDS Table : ") + e.Text() + QLatin1Char('(') + day + QLatin1Char(')'));
    }
}

} // namespace kro
