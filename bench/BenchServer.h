#pragma once
// What several benchmarks start from: a server whose slots hold registered devices with state records that differ
// the way live ones do, on shared blocks of its own.

#include "server/U_KROServer.h"

#include <QString>
#include <QUuid>

#include <memory>

namespace kro::bench {

// Registers the devices of the first Devices slots, every fifth one disconnected.
inline void RegisterDevices(TKRO_Server& Server, int Devices) {
    for (int n = 0; n < Devices; ++n) {
        TKRO_Device* device = Server.ID_Of(1001 + n);
        device->SetMacAddr(QStringLiteral("00-1A-2B-3C-%1-%2")
                               .arg(n >> 8, 2, 16, QLatin1Char('0'))
                               .arg(n & 0xFF, 2, 16, QLatin1Char('0')));
        device->SetDeleted(false);
        device->SetTempCurrent(20 + n % 40);
        device->SetDevState(n % 5 == 0 ? asDisconnect : asRunning);
        Server.Add(device);
    }
}

inline std::unique_ptr<TKRO_Server> MakeRegisteredServer(int Devices) {
    TKRO_ServerParts parts;
    parts.BlockSuffix = QStringLiteral("_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    auto server = std::make_unique<TKRO_Server>(Devices, 0, 300000, false, TKRO_ServerEvents{}, std::move(parts));
    RegisterDevices(*server, Devices);
    return server;
}

} // namespace kro::bench
