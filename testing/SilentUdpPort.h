#pragma once
// A UDP port on 127.0.0.1 that takes datagrams and never answers: a device whose SNMP agent is down or silent.

namespace kro::test {

class SilentUdpPort {
public:
    SilentUdpPort();
    ~SilentUdpPort();
    SilentUdpPort(const SilentUdpPort&) = delete;
    SilentUdpPort& operator=(const SilentUdpPort&) = delete;
    int Port() const { return FPort; } // 0 when no port could be had

private:
    int FSocket = -1;
    int FPort = 0;
};

} // namespace kro::test
