#pragma once
// Where the console's server runs, as the administration dialogs need it: the host as the operator configured
// it (a name such as "localhost" stays a name), and whether that host is this machine.

#include <QString>

namespace kro::console {

class TAppOptions;
class TServerState;

// [Init] Host of KRO.INI as written; the address the options publish when the key is empty.
QString ServerHostText(const TAppOptions& Options);
// "127.0.0.1" or "LOCALHOST" in any letter case.
bool IsLoopbackHostText(const QString& Host);
// The console runs on the server's host: the host is the loopback, or the address the server reported for
// this session (State may be none).
bool ConsoleOnServerHost(const TAppOptions& Options, const TServerState* State);

} // namespace kro::console
