#pragma once
// A switch's firmware upgrade as snmpd plays it for the tests of the server and of the console: the writable
// firmware subtree, and what the upgrade wrote to it.

#include "common/FirmwareSwitchOids.h"
#include "testing/SnmpdFixture.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kro::test {

// The firmware subtree of a switch, writable, with the progress object playing Progress once the upgrade
// starts. The bank object 13.7.8.0 starts at 9, a value no upgrade writes.
inline void PlayFirmwareSwitch(SnmpdFixture& Snmpd, const QList<int>& Progress, int BootBank = 2) {
    Snmpd.SetValues(
        {
            {QLatin1String(kFwOidPrepare), QStringLiteral("integer"), QStringLiteral("0")},
            {QLatin1String(kFwOidServer), QStringLiteral("string"), QString()},
            {QLatin1String(kFwOidImage), QStringLiteral("string"), QString()},
            {QLatin1String(kFwOidUser), QStringLiteral("string"), QString()},
            {QLatin1String(kFwOidPassword), QStringLiteral("string"), QString()},
            {QLatin1String(kFwOidBank), QStringLiteral("integer"), QStringLiteral("9")},
            {QLatin1String(kFwOidStart), QStringLiteral("integer"), QStringLiteral("0")},
            {QLatin1String(kFwOidProgress), QStringLiteral("integer"), QStringLiteral("0")},
            {QLatin1String(kFwOidBootBank), QStringLiteral("integer"), QString::number(BootBank)},
            {QLatin1String(kFwOidReboot), QStringLiteral("integer"), QStringLiteral("0")},
        },
        {SnmpdFixture::Progress(QLatin1String(kFwOidProgress), QLatin1String(kFwOidStart), Progress)});
}

// The OIDs of the sets a switch received, in order.
inline QStringList SetOids(const SnmpdFixture& Snmpd) {
    QStringList oids;
    for (const QString& line : Snmpd.SetLog()) {
        oids << line.section(QLatin1Char(' '), 0, 0);
    }
    return oids;
}

// The value a switch received with the last set of Oid; empty when none came.
inline QString SetValueOf(const SnmpdFixture& Snmpd, const char* Oid) {
    QString value;
    for (const QString& line : Snmpd.SetLog()) {
        if (line.section(QLatin1Char(' '), 0, 0) == QLatin1String(Oid)) {
            value = line.section(QLatin1Char(' '), 2);
        }
    }
    return value;
}

} // namespace kro::test
