#pragma once
// The names of the system's tables: the fixed tables and the families of dated tables (a prefix followed by
// the year, the month or the day). Statements take their table names only from here, and names read back
// from a database are given in the spelling listed here.

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kro {

enum class TTablePeriod { Year, Month, Day };

struct TDatedFamily {
    QString Prefix; // "Alert_", "SysRes_" ...
    TTablePeriod Period;
};

namespace TableNames {

// Fixed tables of the database, in the order the schema creates them.
const QStringList& Fixed();
// Names of an older layout that the schema drops or converts (never created).
const QStringList& Obsolete();
// The dated families.
const std::vector<TDatedFamily>& Families();
std::optional<TDatedFamily> Family(const QString& Prefix);
// The family of a dated table name (any case): its prefix followed by the digits of the family's period.
std::optional<TDatedFamily> FamilyOf(const QString& TableName);

// Prefix + "yyyy", "yyyyMM" or "yyyyMMdd" of Date by the family's period; empty for an unknown prefix or an
// invalid date.
QString Dated(const QString& Prefix, const QDate& Date);

// The system's spelling of a table name compared without regard to case: a fixed or obsolete name, or a
// family prefix followed by the digits of its period. Nothing for any other name.
std::optional<QString> Canonical(const QString& Name);

} // namespace TableNames
} // namespace kro
