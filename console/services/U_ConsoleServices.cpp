/*
 * Keeps the registry in a function-local static, filled with stubs at first use and overwritten by
 * a fresh set on reset.
 */
#include "console/services/U_ConsoleServices.h"

#include "console/services/U_ConsoleStubs.h"

namespace kro::console {

TConsoleServices& ConsoleServices() {
    static TConsoleServices services = MakeStubServices();
    return services;
}

void ResetConsoleServices() {
    ConsoleServices() = MakeStubServices();
}

} // namespace kro::console
