#pragma once
// Host reports as a switch agent sends them: one 20-byte entry per host seen on a port (kind 101), and the agent
// frame that carries several of them (the count at byte 14, the entries from byte 23). Used by the server's host
// store tests and by console tests that need the real server to know hosts.

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kro::test {

struct HostReport {
    static constexpr int kKind = 101;
    static constexpr int kEntrySize = 20;
    static constexpr int kFrameHeader = 23;
    static constexpr int kFrameCountOffset = 14;

    std::array<std::uint8_t, 6> Mac{0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    std::array<std::uint8_t, 4> IP{10, 0, 0, 5};
    std::uint16_t VLAN = 1;
    std::uint32_t UpSeconds = 100;
    std::uint8_t Unit = 1;
    std::uint8_t Port = 3;
    std::uint8_t Status = 0;

    QByteArray Entry() const {
        QByteArray e(kEntrySize, '\0');
        auto* b = reinterpret_cast<uchar*>(e.data());
        b[0] = kKind;
        std::copy(Mac.begin(), Mac.end(), b + 1);
        std::copy(IP.begin(), IP.end(), b + 7);
        qToLittleEndian<quint16>(VLAN, b + 11);
        qToLittleEndian<quint32>(UpSeconds, b + 13);
        b[17] = Unit;
        b[18] = Port;
        b[19] = Status;
        return e;
    }
    std::int64_t IPv4() const { return (std::int64_t(IP[0]) << 24) | (IP[1] << 16) | (IP[2] << 8) | IP[3]; }
    std::int64_t MacNo() const {
        std::int64_t v = 0;
        for (std::uint8_t m : Mac) {
            v = (v << 8) | m;
        }
        return v;
    }
};

// A whole agent frame of host entries; Count defaults to their number.
inline QByteArray HostFrame(const std::vector<HostReport>& Hosts, int Count = -1) {
    QByteArray f(HostReport::kFrameHeader, '\0');
    f[0] = char(0xAA);
    f[HostReport::kFrameCountOffset] = char(Count >= 0 ? Count : static_cast<int>(Hosts.size()));
    for (const HostReport& h : Hosts) {
        f += h.Entry();
    }
    return f;
}

} // namespace kro::test
