/*
 * Binds a loopback UDP socket that nothing reads, so datagrams get no reply until the destructor
 * closes it.
 */
#include "testing/SilentUdpPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro::test {

SilentUdpPort::SilentUdpPort() {
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // Port 0 makes the kernel choose a free one, read back by getsockname; on failure FPort stays
    // 0.
    if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        FPort = ntohs(address.sin_port);
    }
}

SilentUdpPort::~SilentUdpPort() {
    if (FSocket >= 0) {
        ::close(FSocket);
    }
}

} // namespace kro::test
