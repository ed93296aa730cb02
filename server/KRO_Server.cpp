// The management server: a status window on a desktop, a headless service under systemd.
#include "server/U_ServerProgram.h"

int main(int argc, char** argv) {
    return kro::ServerProgramMain(argc, argv);
}
