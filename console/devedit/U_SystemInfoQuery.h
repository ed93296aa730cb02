#pragma once
// The device editors' system-information query: ping (when asked), the probe of the private system group, the
// six system objects, the physical address and the chassis unit id, all as one job on the editor's own
// observer so that the form never waits for the device; the result comes back on the form's thread.

#include "console/data/U_NetDeviceObserver.h"

#include <QString>

#include <functional>
#include <vector>

class QObject;
class QTreeWidget;

namespace kro::console {

// The base of the six system objects when the private probe answers, and the MIB-II one otherwise.
inline const QString kPrivateSystemBase = QStringLiteral("1.3.6.1.4.1.59046.1.1.1.");
inline const QString kMibSystemBase = QStringLiteral("1.3.6.1.2.1.1.");
// The first entry of the chassis unit table's identifier column.
inline const QString kChassisUnitColumn = QStringLiteral("1.3.6.1.4.1.59046.11.3.600.2.1.1.2");

struct TSystemInfoRequest {
    TObserverTarget Target;
    bool Ping = false;
    // How the physical address is read: a get of interface 3's, or a get-next from the head of the column.
    enum class TMacRead { Interface3, FirstOfColumn } Mac = TMacRead::Interface3;
    // Reads the chassis unit id after a successful ping, whatever the six-object get gave.
    bool ReadChassisUnit = false;
};

struct TSystemInfoRow {
    QString Name;
    QString Oid;
    QString Value;
};

struct TSystemInfoResult {
    int PingCode = 0; // 0: answered or not asked
    QString PingText;
    bool GetOk = false;
    std::vector<TSystemInfoRow> Rows; // without the name (fifth) answer
    QString ObjectID;                 // the second answer's value
    QString MAC;                      // empty when the device gave no 6-byte address
    QString ChassisUnit;              // the unit id under the column; empty when none came
};

// Runs the query on the observer's worker (inside a job).
TSystemInfoResult RunSystemInfoQuery(TNetDeviceObserver& Observer, const TSystemInfoRequest& Request);
// Queues it on Observer; Done runs on the observer's thread unless Context is gone.
bool SystemInfoQueryAsync(TNetDeviceObserver& Observer, const TSystemInfoRequest& Request, QObject* Context,
                          std::function<void(const TSystemInfoResult&)> Done);

// The result grid: "  Name", the hidden OID and "  Value".
void SetUpResultGrid(QTreeWidget& Grid);
void AddResultRow(QTreeWidget& Grid, const QString& Name, const QString& Oid, const QString& Value);

// The chassis model of a unit id: 134 for "629350401", 133 for "629346304", 0 for any other.
int ChassisModelOfUnit(const QString& UnitID);

} // namespace kro::console
