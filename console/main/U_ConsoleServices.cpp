/*
 * Hands out one shared service set, filled by the stubs; a reset overwrites it in place.
 */
#include "console/main/U_ConsoleServices.h"

#include "console/main/U_ConsoleStubs.h"

namespace kro::console {

TConsoleServices& ConsoleServices() {
    static TConsoleServices services = MakeStubServices();
    return services;
}

void ResetConsoleServices() {
    ConsoleServices() = MakeStubServices();
}

} // namespace kro::console
