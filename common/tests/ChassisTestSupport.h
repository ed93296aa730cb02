#pragma once
// A backbone chassis as snmpd plays it for the chassis tests: every unit present and healthy, the values keyed by
// OID relative to the chassis MIB (a leading "/" marks an absolute OID).

#include "common/U_BackboneObserver_4.h"
#include "testing/SnmpdFixture.h"

#include <QString>

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace kro::test {

using ChassisValues = std::map<QString, std::pair<QString, QString>>;

inline ChassisValues HealthyChassis() {
    ChassisValues v;
    const auto put = [&v](const QString& oid, const char* type, const char* value) {
        v[oid] = {QString::fromLatin1(type), QString::fromLatin1(value)};
    };
    // Every unit's state columns read "1": online, working, powered, no alarm.
    const auto allOne = [&put](std::initializer_list<const char*> Columns, std::initializer_list<const char*> Slots) {
        for (const char* column : Columns) {
            for (const char* slot : Slots) {
                put(QStringLiteral("%1.%2").arg(QLatin1String(column), QLatin1String(slot)), "integer", "1");
            }
        }
    };
    allOne({"2.1.1.15", "2.1.1.16", "2.1.1.17"}, {"33", "34"});
    allOne({"3.1.1.11", "3.1.1.12", "3.1.1.13"}, {"1", "2", "35", "36"});
    allOne({"7.1.1.8", "7.1.1.9", "7.1.1.10"}, {"49", "50"});
    allOne({"8.1.1.7", "8.1.1.8", "8.1.1.9"}, {"57"});
    const struct {
        const char* Oid;
        const char* Type;
        const char* Value;
    } rows[] = {
        // Management units 33 and 34, line cards 1 and 2, fabric units 35 and 36, power units 49 and 50.
        {"2.1.1.2.33", "string", "629346304"},
        {"2.1.1.2.34", "string", "629477376"},
        {"2.1.1.14.33", "string", "1"},
        {"2.1.1.14.34", "string", "2"},
        {"3.1.1.2.1", "string", "648102704"},
        {"3.1.1.2.2", "string", "648101936"},
        {"3.1.1.2.35", "string", "629350401"},
        {"3.1.1.2.36", "string", "629547009"},
        {"5.1.1.4.1.1", "integer", "48"},
        {"5.1.1.4.2.1", "integer", "24"},
        {"7.1.1.2.49", "string", "123456"},
        {"7.1.1.2.50", "string", "654321"},
        // Port states: card 9 and port 30 of the 24-port card lie outside the block.
        {"6.1.1.5.1.1.1", "integer", "1"},
        {"6.1.1.5.1.1.2", "integer", "2"},
        {"6.1.1.5.2.1.24", "integer", "3"},
        {"6.1.1.5.2.1.30", "integer", "1"},
        {"6.1.1.5.9.1.1", "integer", "1"},
        // Fan unit with four fans, the third one failed.
        {"8.1.1.1.57", "string", "57"},
        {"8.2.1.3.57.1", "integer", "1"},
        {"8.2.1.3.57.2", "integer", "1"},
        {"8.2.1.3.57.3", "integer", "2"},
        {"8.2.1.3.57.4", "integer", "1"},
        // Resources of card 1 and management unit 33.
        {"9.1.1.3.1.1", "integer", "37"},
        {"9.1.1.3.1.2", "integer", "261"},
        {"9.1.1.3.33.1", "integer", "12"},
        {"9.2.1.2.1", "integer", "45"},
        {"10.1.1.9.1", "integer", "1048576"},
        {"10.1.1.2.1", "integer", "524288"},
        // Interfaces: card 1 port 1, card 2 port 2, and two names that count for no port.
        {"/1.3.6.1.2.1.2.2.1.2.1", "string", "ge0/1"},
        {"/1.3.6.1.2.1.2.2.1.2.2", "string", "port-1/2"},
        {"/1.3.6.1.2.1.2.2.1.2.3", "string", "lo"},
        {"/1.3.6.1.2.1.2.2.1.2.4", "string", "ge0/99"},
    };
    for (const auto& r : rows) {
        put(QString::fromLatin1(r.Oid), r.Type, r.Value);
    }
    for (int i = 1; i <= 4; ++i) {
        put(QStringLiteral("/1.3.6.1.2.1.2.2.1.10.%1").arg(i), "counter", "1000");
        put(QStringLiteral("/1.3.6.1.2.1.2.2.1.16.%1").arg(i), "counter", "2000");
    }
    return v;
}

// A healthy KQ169 whose units report their own kinds: its management, its fabric and line cards in slots 1 and 2
// (the view numbers them 0 and 1).
inline ChassisValues KQ169WithUnitKinds() {
    ChassisValues units = HealthyChassis();
    units[QStringLiteral("2.1.1.2.34")].second = QStringLiteral("629346304");
    units[QStringLiteral("3.1.1.2.35")].second = QStringLiteral("629477376");
    units[QStringLiteral("3.1.1.2.36")].second = QStringLiteral("629477376");
    return units;
}

// Serves the values from Agent (delays as SnmpdFixture::SetValues takes them).
inline void ServeChassis(SnmpdFixture& Agent, const ChassisValues& V, const QStringList& Delays = {}) {
    std::vector<PassValue> list;
    for (const auto& [oid, typed] : V) {
        const QString full =
            oid.startsWith(QLatin1Char('/')) ? oid.mid(1) : QLatin1String(kBackboneBaseOid) + QLatin1Char('.') + oid;
        list.push_back({full, typed.first, typed.second});
    }
    Agent.SetValues(list, Delays);
}

} // namespace kro::test
