#pragma once
// Shared pieces of the SNMP tests: one snmpd fixture per test program and SNMPv3 profile records of its users.

#include "common/CU_Cp949.h"
#include "common/U_SNMPv3.h"
#include "testing/SnmpdFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro::test {

// The fixture agent, started on first use and kept for the rest of the program.
inline SnmpdFixture& SharedSnmpd() {
    static SnmpdFixture snmpd;
    if (!snmpd.Running()) {
        EXPECT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    }
    return snmpd;
}

inline TSNMPUserProfile ProfileOf(const SnmpdUser& User, std::int32_t Index = 1) {
    TSNMPUserProfile p;
    std::memset(&p, 0, sizeof(p));
    p.ProfileIDX = Index;
    WriteCp949Field(p.UserName, sizeof(p.UserName), QString::fromLatin1(User.Name));
    p.AuthProtocol = static_cast<std::uint8_t>(User.AuthProtocol);
    p.EncrAlgorithm = static_cast<std::uint8_t>(User.PrivProtocol);
    WriteCp949Field(p.AuthPW, sizeof(p.AuthPW), QString::fromLatin1(User.AuthPassword));
    WriteCp949Field(p.EncrPW, sizeof(p.EncrPW), QString::fromLatin1(User.PrivPassword));
    return p;
}

// A device that never answers: a UDP port on 127.0.0.1 that is held open, so that requests arrive and can be
// counted, and nothing comes back.
class SilentDevice {
public:
    SilentDevice() {
        FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            FPort = ntohs(addr.sin_port);
        }
    }
    ~SilentDevice() {
        if (FSocket >= 0) {
            ::close(FSocket);
        }
    }
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;

    int Port() const { return FPort; }
    // Takes the next request off the port; false when none arrives within TimeoutMs.
    bool WaitForRequest(int TimeoutMs) {
        pollfd p{FSocket, POLLIN, 0};
        if (::poll(&p, 1, TimeoutMs) <= 0) {
            return false;
        }
        char buffer[65536];
        return ::recv(FSocket, buffer, sizeof(buffer), 0) > 0;
    }
    // Takes every request that is already there off the port and counts them.
    int DrainRequests() {
        int count = 0;
        while (WaitForRequest(0)) {
            ++count;
        }
        return count;
    }

private:
    int FSocket = -1;
    int FPort = 0;
};

} // namespace kro::test
