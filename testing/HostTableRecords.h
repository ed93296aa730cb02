#pragma once
// Records of the server's host table as its reply to request 1261 carries them (112 bytes each, little-endian),
// for console tests and benchmarks that hand the detected-host page a table without a server.

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kro::test {

struct HostTableRecord {
    static constexpr int kSize = 112;

    std::int64_t Slot = 1;
    std::int32_t DeviceID = 1001;
    std::int64_t IPv4 = 0x0A000005; // 10.0.0.5
    std::int64_t IPv6 = 0;
    std::int64_t Mac = 0x001A2B3C4D5E;
    std::uint16_t VLAN = 1;
    std::uint8_t Port = 3;
    std::uint8_t FlowCtrl = 0;
    std::uint8_t State = 1; // 1 online, 2 offline
    std::int64_t UpTime = 0;
    std::int64_t DnTime = 0;
    std::int32_t HostType = 0;
    std::uint8_t Registered = 0;
    std::uint8_t DHCP = 0;
    std::string NetBIOS;

    QByteArray Bytes() const {
        QByteArray r(kSize, '\0');
        auto* b = reinterpret_cast<uchar*>(r.data());
        qToLittleEndian<std::int64_t>(Slot, b);
        qToLittleEndian<std::int32_t>(DeviceID, b + 12);
        qToLittleEndian<std::int64_t>(IPv4, b + 16);
        qToLittleEndian<std::int64_t>(IPv6, b + 24);
        qToLittleEndian<std::int64_t>(Mac, b + 32);
        qToLittleEndian<std::uint16_t>(VLAN, b + 40);
        b[43] = Port;
        b[44] = FlowCtrl;
        b[45] = State;
        qToLittleEndian<std::int64_t>(UpTime, b + 46);
        qToLittleEndian<std::int64_t>(DnTime, b + 54);
        qToLittleEndian<std::int32_t>(HostType, b + 62);
        b[66] = Registered;
        b[67] = DHCP;
        std::copy_n(NetBIOS.begin(), std::min<std::size_t>(NetBIOS.size(), 19), b + 72);
        return r;
    }
};

inline QByteArray HostTable(const std::vector<HostTableRecord>& Records) {
    QByteArray out;
    for (const HostTableRecord& r : Records) {
        out += r.Bytes();
    }
    return out;
}

} // namespace kro::test
