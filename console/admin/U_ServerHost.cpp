/*
 * Works out the configured server host and whether it is this machine, by comparing text without
 * resolving names.
 */
#include "console/admin/U_ServerHost.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ServerState.h"

namespace kro::console {

QString ServerHostText(const TAppOptions& Options) {
    const QString host =
        Options.IniFile().ReadString(QStringLiteral("Init"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    // A value of blanks alone counts as empty and gives way to the options' host text.
    return host.trimmed().isEmpty() ? Options.GetHostText() : host.trimmed();
}

bool IsLoopbackHostText(const QString& Host) {
    const QString h = Host.trimmed();
    return h == QLatin1String("127.0.0.1") || h.compare(QLatin1String("LOCALHOST"), Qt::CaseInsensitive) == 0;
}

bool ConsoleOnServerHost(const TAppOptions& Options, const TServerState* State) {
    const QString host = ServerHostText(Options);
    if (IsLoopbackHostText(host)) {
        return true;
    }
    // While both halves are 0 the reported address is not compared.
    return State != nullptr && (State->NewerLoginLo() != 0 || State->NewerLoginHi() != 0) &&
           host == State->NewerLoginText();
}

} // namespace kro::console
