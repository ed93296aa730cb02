#pragma once
// The highest record numbers in the system's tables, from which the server's record-number counters start at
// every start, so that new keys never repeat existing ones.

#include "common/db/KroDatabase.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kro {

// What the start hands to the record-number manager.
struct TMaxIDs {
    // kind -> highest key (kinds 1, 5, 6, 8, 9, 10, 11, 21, 31, 41, 42) in the lower half of the range: a number
    // a writer gave above it is skipped where it is taken, and never stops a counter.
    std::map<int, qint64> Counters;
    qint64 MaxSwitchID = 0; // highest DEVICE_ID of a switch (1000 and above)
    qint64 TicketBase = 0;  // highest TicketNo of today's alert table
};

// "SELECT Max(Field) as Max_ID FROM Table" with Where (program text, parameters bound from Params) as a second
// line. A table with no rows gives 0; a table that does not exist gives Default (it holds no key to repeat).
// Any other failure gives nothing, with Error set and " Get_Max_ID : " + message in the daily log.
std::optional<qint64> Get_Max_ID(TKroDatabase& Database, const QString& Table, const QString& Field,
                                 const QString& Where, qint64 Default,
                                 const std::vector<std::pair<QString, QVariant>>& Params = {},
                                 QString* Error = nullptr);

// The high-water mark of an AUTOINC column (the highest number it ever handed out or was given); 0 for a table
// of an older layout without one. Nothing, with Error, when it cannot be read.
std::optional<qint64> Get_AutoInc_Mark(TKroDatabase& Database, const QString& Table, const QString& Column,
                                       QString* Error = nullptr);

// The lowest number from From up to the top of the AUTOINC range that no row of Table holds in Column (the number
// the table's own numbering gives next when From is past its mark); From when none is or the table does not
// exist. Nothing, with Error, when it cannot be read.
std::optional<qint64> Get_Free_ID(TKroDatabase& Database, const QString& Table, const QString& Column, qint64 From,
                                  QString* Error = nullptr);

// The number the server hands out next of a counted kind.
struct TFreeID {
    qint64 Number = 0;
    // The table's own numbering will not give it either (its mark moved to it): a row added without a number
    // after the hand-out cannot take it, and no other hand-out gets it.
    bool Reserved = false;
};

// Whether the numbers of a counted kind live in a table of their own (every counted kind but 2, 3 and 7).
bool HasNumberTable(int Kind);

// The lowest number above After, up to Top, that no row of the kind's table holds; when none is, the lowest from 1
// (the numbers start again past the top). For IP users (an AUTOINC column) it is the number the table's own
// numbering gives next, and it is Reserved. Nothing, with Error, for a kind without a table, when the table cannot
// be read, or when every number is taken.
std::optional<TFreeID> Take_Free_ID(TKroDatabase& Database, int Kind, qint64 After, qint64 Top,
                                    QString* Error = nullptr);

// Every counter of the start, in the order the start loads them. Nothing when a query fails: the start must
// not go on with counters that would hand out keys already in use (the reason is logged and in Error).
std::optional<TMaxIDs> Load_Max_ID(TKroDatabase& Database, const QDate& Today, QString* Error = nullptr);

// The device-slot count a start needs for the switches in the table: MaxSwitchID - 1000 + 200 when the
// configured count does not reach that switch's slot, else nothing.
std::optional<int> RaisedMaxDeviceCount(qint64 MaxSwitchID, int MaxDeviceCount);

} // namespace kro
