#pragma once
// Detection messages of the switches for the tests of the detection list, the detection storage and the console's
// detection pages: a detection as the switch means it, and the bytes of each kind as the agent sends them.

#include "server/DM_Detections.h"
#include "server/U_FilterSpool.h"

#include "common/U_PeerConst.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kro::test {

inline void CopyText(char* To, std::size_t Size, const char* Text) {
    std::memcpy(To, Text, std::min(Size, std::strlen(Text)));
}

// A detection as the switch means it, before any kind-specific packing.
inline TMDSDetectionRec Detection(std::int32_t Seq, std::int32_t Time) {
    TMDSDetectionRec r{};
    r.SeqNo = Seq;
    r.GrpCode = 0x0102;
    CopyText(r.GrpName, sizeof(r.GrpName), "GRP-ONE");
    CopyText(r.Ssid, sizeof(r.Ssid), "office-wlan");
    r.SigCode = 0x0304;
    CopyText(r.SigName, sizeof(r.SigName), "SYN flood to web");
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(r.SMac, mac, 6);
    r.Protocol = 6;
    r.SIP = 0x0A000001;
    r.DIP = 0x0A0000FE;
    r.SPort = 40000;
    r.DPort = 443;
    r.PortNo = 5;
    r.DetectTime = Time;
    r.Spoofing = 1;
    return r;
}

// The message of a kind: texts scrambled for kinds 15 and 18, the bytes past offset 93 as the kind sends them.
struct KindTail {
    std::int32_t Age = 0;         // kind 18: offset 94
    std::uint8_t Flow = 0;        // kind 17: offset 94; kind 18: offset 98
    std::int32_t ActionValue = 0; // kind 18: offset 99
};
inline QByteArray Message(std::uint8_t Kind, TMDSDetectionRec R, const KindTail& Tail) {
    R.Kind = Kind;
    auto* b = reinterpret_cast<std::uint8_t*>(&R);
    if (Kind == 15 || Kind == 18) {
        for (int area : {kScrambledArea1, kScrambledArea2}) {
            std::reverse(b + area, b + area + kScrambledAreaSize);
            for (int i = 0; i < kScrambledAreaSize; ++i) {
                b[area + i] ^= kDetectionTextMask;
            }
        }
    }
    QByteArray m(reinterpret_cast<const char*>(b), sizeof(R));
    switch (Kind) {
    case 11:
        return m.left(kDetectionSize11);
    case 15:
        return m.left(94) + QByteArray(4, '\xEE'); // four trailing bytes that are not kept
    case 17:
        return m.left(94) + static_cast<char>(Tail.Flow) + QByteArray(4, '\xEE');
    default:
        R.Duration = Tail.Age;
        R.FlowAction = Tail.Flow;
        R.ActionValue = Tail.ActionValue;
        return QByteArray(reinterpret_cast<const char*>(&R), sizeof(R));
    }
}

// A per-minute drop record (kind 31) of detection SeqNo, as one entry; a frame of them carries the count at byte 14.
inline QByteArray MinSumEntry(std::int32_t SeqNo, std::int32_t DetectTime, std::uint32_t Drops) {
    QByteArray e(TDetectionStore::kMinSumEntrySize, '\0');
    auto* b = reinterpret_cast<uchar*>(e.data());
    b[0] = TDetectionStore::kMinSumKind;
    qToLittleEndian<qint32>(SeqNo, b + 1);
    qToLittleEndian<qint32>(DetectTime, b + 5);
    qToLittleEndian<quint32>(Drops, b + 9);
    return e;
}

} // namespace kro::test
