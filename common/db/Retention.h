#pragma once
// Retention of dated data: which daily tables are past the number of days to keep, and the deletion of old
// backup and log files. Per-month and per-year tables are never dropped.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kro {

// The first day that is kept: Today minus KeepDays. A zero or negative number keeps today (and what lies
// ahead), never less.
QDate RetentionCutOff(const QDate& Today, int KeepDays);

// The daily tables of Tables to drop for the cut-off day, in the order they are dropped: for each of the
// prefixes Trf_, TrfB_, Alert_, AlertMgmt_, MDS_, MDSL_, MDSS_, SLog_ the list is walked from its last name to
// its first, and a name goes when it is the prefix exactly followed by a valid day as yyyyMMdd and nothing else,
// and sorts before the prefix followed by the cut-off day (text order, case counts).
QStringList ExpiredTables(const QStringList& Tables, const QDate& CutOff);

// Deletes the files of Folder (not of its subfolders; hidden ones too) that match Pattern (any case) and were
// last written before the cut-off day of Now and KeepDays, the write time read in local standard time. A file
// whose time cannot be read, or that cannot be deleted, is left. Returns how many were deleted.
int DeleteOldFiles(const QString& Folder, const QString& Pattern, int KeepDays, const QDateTime& Now);

} // namespace kro
