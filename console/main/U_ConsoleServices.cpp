#include "console/main/U_ConsoleServices.h"

namespace kro::console {

TConsoleServices& ConsoleServices() {
    static TConsoleServices services;
    return services;
}

void ResetConsoleServices() {
    ConsoleServices() = TConsoleServices();
}

} // namespace kro::console
