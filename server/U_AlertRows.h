#pragma once
// New device alerts as rows of CurrentAlert: one at a time as their messages come, or the alerts of a drain's
// whole batch together (see U_GatheredRows).

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace kro {

class TKroDatabase;

// One new alert: open (State 0), its ticket already taken.
struct TAlertRow {
    std::int32_t Ticket = 0;
    int LogDate = 0; // day number
    int LogTime = 0; // seconds since midnight
    std::int32_t DeviceID = 0;
    int LogType = 0;
    int LogCode = 0;
    int LogCode2 = 0;
    int LogCode3 = 0;
    QDateTime UpdateTime;
    QString Msg;
};

// Writes Rows into CurrentAlert, in groups of up to a few hundred rows per statement. False, with Error set,
// when a statement failed (the rows before it may be written: run it inside a transaction or savepoint).
bool InsertAlertRows(TKroDatabase& Database, const std::vector<TAlertRow>& Rows, QString* Error);

} // namespace kro
