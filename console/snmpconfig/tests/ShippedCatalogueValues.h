/*
 * Builds the OID, type and value entries that the page's tests hand to the snmpd fixture. Those
 * tests compare against several of these numbers as the values shown before an edit, so a change
 * here must be matched there.
 */
#pragma once
// The objects of a switch that the shipped catalogue reads beside snmpd's own system group: the interfaces, the
// bridge and the VLANs of a 26-port switch.

#include "testing/SnmpdFixture.h"

#include <vector>

namespace kro::console {

inline std::vector<test::PassValue> ShippedCatalogueValues() {
    std::vector<test::PassValue> values;
    const auto integer = [&](const QString& Oid, int Value) {
        values.push_back({Oid, QStringLiteral("integer"), QString::number(Value)});
    };
    integer(QStringLiteral("1.3.6.1.2.1.2.1.0"), 26);
    for (int port = 1; port <= 26; ++port) {
        integer(QStringLiteral("1.3.6.1.2.1.2.2.1.1.%1").arg(port), port);
        // Port 3 alone is administratively down (2), the others are up (1); an edit test expects
        // "Down" there and sets it to "Up".
        integer(QStringLiteral("1.3.6.1.2.1.2.2.1.7.%1").arg(port), port == 3 ? 2 : 1);
        integer(QStringLiteral("1.3.6.1.2.1.31.1.1.1.14.%1").arg(port), 1);
    }
    integer(QStringLiteral("1.3.6.1.2.1.17.1.2.0"), 26);
    integer(QStringLiteral("1.3.6.1.2.1.17.2.1.0"), 3);
    integer(QStringLiteral("1.3.6.1.2.1.17.2.2.0"), 32768);
    // The bridge timers count hundredths of a second, so 2000 is 20 seconds.
    integer(QStringLiteral("1.3.6.1.2.1.17.2.12.0"), 2000);
    integer(QStringLiteral("1.3.6.1.2.1.17.2.13.0"), 200);
    integer(QStringLiteral("1.3.6.1.2.1.17.2.14.0"), 1500);
    integer(QStringLiteral("1.3.6.1.2.1.17.4.2.0"), 300);
    integer(QStringLiteral("1.3.6.1.2.1.17.7.1.1.1.0"), 1);
    integer(QStringLiteral("1.3.6.1.2.1.17.7.1.1.2.0"), 4094);
    integer(QStringLiteral("1.3.6.1.2.1.17.7.1.1.3.0"), 256);
    // The number of VLANs, which has to agree with the two names added below.
    integer(QStringLiteral("1.3.6.1.2.1.17.7.1.1.4.0"), 2);
    integer(QStringLiteral("1.3.6.1.2.1.17.7.1.1.5.0"), 2);
    // The last number of the OID is the VLAN's ID, here 1 and then 10.
    values.push_back(
        {QStringLiteral("1.3.6.1.2.1.17.7.1.4.3.1.1.1"), QStringLiteral("string"), QStringLiteral("default")});
    values.push_back(
        {QStringLiteral("1.3.6.1.2.1.17.7.1.4.3.1.1.10"), QStringLiteral("string"), QStringLiteral("office")});
    return values;
}

} // namespace kro::console
