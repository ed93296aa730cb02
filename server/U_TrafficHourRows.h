#pragma once
// Finished traffic hours as rows of the day's traffic table: a row replaces the one of the same device and hour.
// A drain's batch writes the hours its messages finished together: the old rows of all of them in a few deletes
// and the new ones in a few multi-row inserts.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace kro {

class TKroDatabase;

struct TTrafficHourRow {
    QString Table; // the day's Trf_ table
    std::int32_t DeviceID = 0;
    int Hour = 0;
    QByteArray Traffic; // the hour's compressed slice
};

// Writes Rows, each replacing the stored row of its table, device and hour; of rows with the same key the last
// one stands. False, with Error set, when a statement failed (run it inside a transaction or savepoint: what went
// before stays written).
bool WriteTrafficHourRows(TKroDatabase& Database, const std::vector<TTrafficHourRow>& Rows, QString* Error);

} // namespace kro
