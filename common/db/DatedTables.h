#pragma once
// The tables that carry a date in their name: their creation ahead of time (the day and the next two, the
// month and the next, the year and the next), the on-demand creation of detection tables for given days, and
// the upgrade of an existing dated table. Part of the schema tool: works on its table list and column
// operations, under its lock.

#include "common/db/ColumnOps.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace kro {

class TDatedTables {
public:
    using TLog = std::function<void(const QString&)>;

    // TableList is the schema tool's list of the database's tables (its state decides what counts as missing).
    TDatedTables(TColumnOps& Ops, QStringList& TableList, TLog Log);

    // The creating step of one dated table: creates it when it is missing from the list and from the database,
    // else applies the upgrades of its family. Errors are handled as the family does: logged and passed on
    // (EDbError), passed on only, or logged and swallowed.
    void CreateTable(const QString& TableName);

    // The upgrades of the family of TableName applied to that existing table (given in the system's spelling).
    // EDbError for a name of no family or when the table cannot be read.
    void UpgradeExisting(const QString& TableName);

    // Creates the dated tables of Today and ahead, each family in its turn; an error ends the run and is logged
    // ("Check Month Table : " + error). Returns whether the run completed.
    bool CreateAhead(const QDate& Today);

    // Creates the MDS_, MDSL_ and MDSS_ tables of Count + 1 days from StartDay. Number only goes into the log
    // line. Nothing for a negative Count.
    void CreateDetectTables(int Number, const QDate& StartDay, int Count);

private:
    void Upgrade(const QString& Prefix, const QString& TableName);
    bool Missing(const QString& TableName);

    TColumnOps& FOps;
    QStringList& FTableList;
    TLog FLog;
};

} // namespace kro
