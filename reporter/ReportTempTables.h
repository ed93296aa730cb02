#pragma once
// The run's scratch tables RepTemp1 (top-10 rows), RepTemp2 (traffic trend rows) and RepTemp3 (per-signature
// counts), kept in the run's own in-memory SQLite connection, so two runs never share them.

#include <QSqlDatabase>
#include <QString>

namespace kro::reporter {

enum class TRepTemp { RepTemp1, RepTemp2, RepTemp3 };

QString RepTempName(TRepTemp Table);

// Empties the table when it exists in Memory, otherwise creates it with its columns. False with Error set.
//   RepTemp1: RecId, No, QryMethod, STime, ETime, Duration, DropCount, PPS
//   RepTemp2: RecId, No, sTime, Trf_Up, Trf_Dn, iDate, Trf_Zero
//   RepTemp3: RecId, Mds_Code, MdsName, MdsCount, Device, SIP, DIP, SPort, DPort (index Idx_Count, descending)
bool PrepareReportTempTable(QSqlDatabase Memory, TRepTemp Table, QString* Error);

} // namespace kro::reporter
