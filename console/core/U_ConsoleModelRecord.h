#pragma once
// The hook through which the device views fill the console-only fields of a model's record (the port-name and
// port-group ranges and the feature bytes), which the shared model tables do not hold. Kept apart from
// U_KRO_OBJ.h so that installing it touches only the units that install it.

#include <cstdint>
#include <functional>

namespace kro::console {

struct TConsoleModelRecord;

// Fills Record's console-only fields for ModelCode; what the shared tables give (port count, PoE range and the
// PoE bit) is kept whatever the provider writes.
using TConsoleModelRecordProvider = std::function<void(int ModelCode, TConsoleModelRecord& Record)>;

// Installs the provider that ConsoleModelRecord (and so TKRODevice::SetModelCode) merges; none clears it.
void SetConsoleModelRecordProvider(TConsoleModelRecordProvider Provider);

} // namespace kro::console
