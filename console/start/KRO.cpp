// The console: one per server host, logged in through the dialog library, the server's devices and state in its
// main window.
#include "console/start/U_KROStart.h"

int main(int argc, char** argv) {
    return kro::console::KROProgramMain(argc, argv);
}
