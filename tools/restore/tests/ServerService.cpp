/*
 * Stands in for systemctl by turning its start, stop and show calls into calls on a ServerProcess.
 * The constructor installs the command runner and the destructor removes it, so the object has to
 * outlive the commands sent through it. The flags set by start and stop shape the state that the
 * next show reports.
 */
#include "tools/restore/tests/ServerService.h"

namespace kro::test {
namespace {

const QString kUnit = QStringLiteral("KRO_SERVER.service");

CommandResult Answer(int ExitCode, const QByteArray& Output = QByteArray()) {
    CommandResult r;
    r.Started = true;
    r.ExitCode = ExitCode;
    r.Output = Output;
    return r;
}

} // namespace

ServerService::ServerService(ServerProcess& Server) : FServer(Server) {
    SetSystemCommandRunner([this](const QString& Program, const QStringList& Arguments) {
        return Program == QLatin1String("systemctl") ? Systemctl(Arguments) : RunCommand(Program, Arguments);
    });
}

ServerService::~ServerService() {
    SetSystemCommandRunner({});
}

// A running server outranks an earlier failed start. Once it has ended, a pending stop is over and
// FStopping is cleared.
QByteArray ServerService::ActiveState() {
    if (FServer.Running()) {
        return FStopping ? "deactivating" : "active";
    }
    FStopping = false;
    return FStartFailed ? "failed" : "inactive";
}

CommandResult ServerService::Systemctl(const QStringList& Arguments) {
    if (Arguments.isEmpty() || Arguments.last() != kUnit) {
        return Answer(1, "Unit not found.\n");
    }
    const QString& verb = Arguments.first();
    if (verb == QLatin1String("show")) {
        return Answer(0, "LoadState=loaded\nActiveState=" + ActiveState() + '\n');
    }
    if (verb == QLatin1String("start")) {
        FControls << verb;
        FStopping = false;
        // Like a unit that counts as started once the program is ready: the start's outcome is known when the
        // server answers or has ended.
        FStartFailed = !FServer.Start();
        FStartError = FStartFailed ? FServer.Error() : QString();
        // A failed start still answers 0; the caller learns of it from the next show, which says
        // "failed".
        return Answer(0);
    }
    if (verb == QLatin1String("stop")) {
        FControls << verb;
        if (FHangStop) {
            FStopping = FServer.Running();
        } else {
            FServer.Stop();
        }
        return Answer(0);
    }
    return Answer(1, "Unknown command verb.\n");
}

} // namespace kro::test
