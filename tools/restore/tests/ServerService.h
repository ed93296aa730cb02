#pragma once
// The server's service as systemd runs it, for the restore's tests: while the object lives, the systemctl calls
// for KRO_SERVER.service (through the system command runner) reach a real KRO_Server of a test::ServerProcess:
// "start" starts it and waits until it answers or has ended, "stop" ends it, "show" tells whether it runs (and
// "failed" when its last start ended without it). Every other command runs as it would.

#include "testing/ServerProcess.h"

#include "common/CU_SysAPI.h"

#include <QString>
#include <QStringList>

namespace kro::test {

class ServerService {
public:
    explicit ServerService(ServerProcess& Server);
    // The system's command runner again.
    ~ServerService();
    ServerService(const ServerService&) = delete;
    ServerService& operator=(const ServerService&) = delete;

    // While set, a stop is accepted and the server keeps running, the unit "deactivating", as a stop that hangs.
    void HangStop(bool Hang) { FHangStop = Hang; }
    // The start and stop requests so far, in order ("stop", "start").
    const QStringList& Controls() const { return FControls; }
    // Why the last start did not bring the server up; empty when it did.
    const QString& StartError() const { return FStartError; }

private:
    CommandResult Systemctl(const QStringList& Arguments);
    QByteArray ActiveState();

    ServerProcess& FServer;
    bool FHangStop = false;
    bool FStopping = false;
    bool FStartFailed = false;
    QStringList FControls;
    QString FStartError;
};

} // namespace kro::test
