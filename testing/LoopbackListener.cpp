/*
 * Opens a listening TCP socket on loopback and hands its connections to the caller; FPort is set
 * last, so 0 marks a failure at any step.
 */
#include "testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro::test {

LoopbackListener::LoopbackListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in address is still 0, which asks bind for a free one; getsockname then writes the
    // chosen port back.
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(FSocket, 8) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    FPort = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (FSocket >= 0) {
        ::close(FSocket);
    }
}

int LoopbackListener::Accept() {
    // Blocks until a client connects.
    return FPort != 0 ? ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

} // namespace kro::test
