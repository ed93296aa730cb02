/*
 * Reads a device's system objects, physical address and chassis unit id in one blocking run on the
 * observer's worker, and supplies the grid that shows them. The steps run in order: ping, choice
 * of the object base, the six-object get, the address and the unit id. A failed ping or target
 * ends the run with the remaining fields at their defaults. All questions go through the
 * observer's one request list, so they must follow one another within a single job.
 */
#include "console/devedit/U_SystemInfoQuery.h"

#include "console/data/UD_DMIdentifiers.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/U_SNMPv3.h"

#include <QDateTime>
#include <QHeaderView>
#include <QTreeWidget>

#include <array>
#include <memory>

namespace kro::console {

namespace {

// Indexed by the answer's position: entry 0 names object 1, entry 5 object 6. The order must match
// the request.
const std::array<const char*, 7> kRowNames = {"Description", "ObjectID", "UpTime",        "Contact",
                                              "Name",        "Location", "Phy Port Count"};
// The closing dot keeps the prefix test below from accepting a column such as 60.
const QString kPhysAddressColumn = QStringLiteral("1.3.6.1.2.1.2.2.1.6.");
constexpr int kNameAnswer = 4;
constexpr int kObjectIDAnswer = 1;
constexpr int kTimeTicks = 67;

// Clears the observer's list first, or the previous question's objects would be asked again. A
// failure empties Rows, which the caller reuses from one question to the next.
bool Ask(TNetDeviceObserver& O, int PduType, const QStringList& Oids, TNetDeviceObserver::TRows& Rows) {
    TSNMP_Info& request = O.RequestList();
    request.Clear();
    for (const QString& oid : Oids) {
        request.Add(oid, QString(), SnmpInteger);
    }
    const bool ok = O.Request(PduType);
    Rows = ok ? O.ResultRows() : TNetDeviceObserver::TRows{};
    return ok;
}

// Cuts the scalar's instance: "1.3.6.1.2.1.1.1.0" becomes "1.3.6.1.2.1.1.1", while an id ending in
// ".10" stays whole.
QString WithoutTrailingZero(const QString& Oid) {
    return Oid.endsWith(QLatin1String(".0")) ? Oid.left(Oid.size() - 2) : Oid;
}

} // namespace

TSystemInfoResult RunSystemInfoQuery(TNetDeviceObserver& O, const TSystemInfoRequest& Request) {
    TSystemInfoResult out;
    if (Request.Ping) {
        out.PingCode = TDMIdentifiers::PingHost(Request.Target.Host, out.PingText, false);
        if (out.PingCode != 0) {
            return out;
        }
    }
    if (!O.PointAt(Request.Target)) {
        return out;
    }
    TNetDeviceObserver::TRows rows;
    // An answer with an empty value counts as no private group, so the MIB-II base is used then
    // too.
    const bool privateGroup = Ask(O, kObserverPduGet, {kPrivateSystemBase + QStringLiteral("3.0")}, rows) &&
                              !rows.empty() && !rows.front().Value.isEmpty();
    const QString base = privateGroup ? kPrivateSystemBase : kMibSystemBase;
    QStringList six;
    for (int i = 1; i <= 6; ++i) {
        six << base + QString::number(i) + QStringLiteral(".0");
    }
    out.GetOk = Ask(O, kObserverPduGet, six, rows);
    if (out.GetOk) {
        const double now = ToDateValue(QDateTime::currentDateTime());
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const TSNMPObject& answer = rows[static_cast<size_t>(i)];
            if (i == kObjectIDAnswer) {
                out.ObjectID = answer.Value;
            }
            // Skipped after the index is taken, so the later answers keep their own names; six
            // answers give five rows.
            if (i == kNameAnswer) {
                continue;
            }
            const QString value = answer.ValueType == kTimeTicks
                                      ? TSimpleSNMPAgent::FormatSysUpTime(answer.Value.toLongLong(), now)
                                      : answer.Value;
            // An answer beyond the name table gets an empty name instead of an index out of range.
            const QString name = i < static_cast<int>(kRowNames.size()) ? QString::fromLatin1(kRowNames[i]) : QString();
            out.Rows.push_back({name, WithoutTrailingZero(answer.Oid), value});
        }
        if (Request.Mac == TSystemInfoRequest::TMacRead::Interface3) {
            if (Ask(O, kObserverPduGet, {QString::fromLatin1(kObserverDefaultPhysAddressOid)}, rows) && !rows.empty()) {
                // A get-next past the end of the column answers with some other object; the prefix
                // test keeps its value from being taken for an address.
                out.MAC = MacBinToStr(rows.front().Raw);
            }
        } else if (Ask(O, kObserverPduGetNext, {kPhysAddressColumn + QStringLiteral("0")}, rows) && !rows.empty() &&
                   rows.front().Oid.startsWith(kPhysAddressColumn)) {
            out.MAC = MacBinToStr(rows.front().Raw);
        }
    }
    if (Request.ReadChassisUnit && Ask(O, kObserverPduGetNext, {kChassisUnitColumn}, rows) && !rows.empty() &&
        rows.front().Oid.startsWith(kChassisUnitColumn, Qt::CaseInsensitive)) {
        out.ChassisUnit = rows.front().Value;
    }
    return out;
}

bool SystemInfoQueryAsync(TNetDeviceObserver& Observer, const TSystemInfoRequest& Request, QObject* Context,
                          std::function<void(const TSystemInfoResult&)> Done) {
    // The job holds its own copy of the request, so the caller's may go as soon as this returns.
    return Observer.Post<TSystemInfoResult>([Request](TNetDeviceObserver& O) { return RunSystemInfoQuery(O, Request); },
                                            Context,
                                            [done = std::move(Done)](TSystemInfoResult Result) { done(Result); });
}

void SetUpResultGrid(QTreeWidget& Grid) {
    Grid.setColumnCount(3);
    Grid.setHeaderLabels({QStringLiteral("  Name"), QStringLiteral("OID"), QStringLiteral("  Value")});
    Grid.setColumnHidden(1, true);
    Grid.setRootIsDecorated(false);
    Grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid.header()->setStretchLastSection(true);
    Grid.setColumnWidth(0, 110);
}

void AddResultRow(QTreeWidget& Grid, const QString& Name, const QString& Oid, const QString& Value) {
    // The grid passed as parent owns the item.
    new QTreeWidgetItem(&Grid, {Name, Oid, Value});
}

int ChassisModelOfUnit(const QString& UnitID) {
    if (UnitID == QLatin1String("629350401")) {
        return kModelChassis2;
    }
    if (UnitID == QLatin1String("629346304")) {
        return kModelChassis1;
    }
    return 0;
}

} // namespace kro::console
