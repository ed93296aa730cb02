/*
 * Turns the raw port tables of a device into port states and uplink marks on the panel's port
 * objects. The port functions read a state value, take its link and speed code and set the
 * matching state. The GF and XQ functions return early without link and leave the port as it was.
 */
#include "console/visual/U_PanelStates.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/visual/U_SpeedStates.h"

#include "common/ui/LumaSwitchPort.h"

#include <QtEndian>

#include <cstring>

namespace kro::console {

using namespace kro::ports;

bool ModelFlag(const TKRODevice& Device, int Byte, int Bit) {
    // The shift binds tighter than the mask: byte 1, bit 4 tests 0x10 of Flags[1].
    return (Device.ModelRecord().Flags[Byte] >> Bit & 1) != 0;
}

TPoEEntry PoEEntry(const TKRODevice& Device, int PortNo) {
    TPoEEntry e;
    if (PortNo < 1 || PortNo > kMaxPorts) {
        return e;
    }
    // Port 3 starts at byte 18 of the table.
    const std::uint8_t* p = Device.PoETable.data() + (PortNo - 1) * kPoEEntrySize;
    e.Enable = static_cast<std::int8_t>(p[0]);
    e.Limit = static_cast<std::int8_t>(p[1]);
    e.Priority = static_cast<std::int8_t>(p[2]);
    e.Status = static_cast<std::int8_t>(p[3]);
    e.Class = p[4];
    // The power starts at an odd offset within the entry, so it is copied rather than read through
    // a pointer; it is taken in the host's byte order.
    std::memcpy(&e.Power, p + 5, 4);
    return e;
}

std::uint64_t UplinkMask(const TKRODevice& Device) {
    const std::uint64_t mask = Device.GetPortLinkMask();
    if (Device.GetPortCount() > 32) {
        return mask;
    }
    const auto low = static_cast<std::uint32_t>(mask & 0xFFFFFFFFu);
    // The low half holds the bytes in network order.
    std::uint8_t bytes[4];
    // On a little-endian host a low half of 0x01000000 lies in memory as 00 00 00 01 and reads as
    // 1, so port 1 has bit 0. When port 32's bit is set, the sign extension sets bits 32 to 63
    // too.
    std::memcpy(bytes, &low, 4);
    const auto host = static_cast<std::int32_t>(qFromBigEndian<std::uint32_t>(bytes));
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(host));
}

void ComboPortState(const TKRODevice& Device, TCustomPort* First, TCustomPort* Second, int Link, int Flag) {
    if (!Device.HealthShown || First == nullptr || Second == nullptr) {
        return;
    }
    const int code = Device.ModelCode();
    if (code == 35 || code == 36 || code == 44 || code == 45) {
        const TPortState s = SpeedState(TSpeedLayout::Combo, SpeedCodeOf(Device.GetPortState(Second->PortID())));
        if (Link != 1) {
            First->SetPortState(pst_Off);
            Second->SetPortState(pst_Off);
        } else if (Flag == 2) {
            First->SetPortState(pst_Off);
            Second->SetPortState(s);
        } else {
            First->SetPortState(s);
            Second->SetPortState(pst_Off);
        }
        Second->SetIsUplink(First->IsUplink());
        return;
    }
    if (Link != 1) {
        First->SetPortState(pst_Off);
        Second->SetPortState(pst_Off);
        Second->SetIsUplink(First->IsUplink());
    } else if (Flag == 2 && First->PortState() != pst_Off) {
        // First's state is the source here, so it must be set before this call. After the move
        // First is off, and a repeated call changes nothing instead of wiping Second.
        Second->SetPortState(First->PortState());
        First->SetPortState(pst_Off);
        Second->SetIsUplink(First->IsUplink());
    }
}

void GFPortState(const TKRODevice& Device, TCustomPort* Port, int PortNo, std::uint64_t Mask) {
    const std::int32_t value = Device.GetPortState(PortNo);
    if (Port == nullptr || LinkOf(value) != 1) {
        return;
    }
    const TPortState s = SpeedState(TSpeedLayout::GF, SpeedCodeOf(value));
    const bool uplink = UplinkBit(Mask, PortNo);
    const TPortRange copper = RangeOf(Device.ModelRecord().CopperRange);
    TCustomPort* combo = Port->ComboPort();
    // Flag bytes count from 1 at the start of the copper range: with a range from 25, port 27
    // reads flag byte 3.
    if (copper.Contains(Port->PortID()) && Device.GetPortFlagByte(PortNo - copper.First + 1) == 1) {
        Port->SetPortState(pst_Off);
        if (combo != nullptr) {
            combo->SetPortState(s);
            combo->SetIsUplink(uplink);
        }
        return;
    }
    Port->SetPortState(s);
    Port->SetIsUplink(uplink);
    // The copper medium is active here, so the partner goes dark; a port outside the range leaves
    // its partner alone.
    if (combo != nullptr && copper.Contains(Port->PortID())) {
        combo->SetPortState(pst_Off);
    }
}

void XQPortState(const TKRODevice& Device, TCustomPort* Port, int PortNo, std::uint64_t Mask) {
    const std::int32_t value = Device.GetPortState(PortNo);
    if (Port == nullptr || LinkOf(value) != 1) {
        return;
    }
    const TConsoleModelRecord& rec = Device.ModelRecord();
    if (RangeOf(rec.SFP2Range).Contains(Port->PortID()) || RangeOf(rec.SFPQRange).Contains(Port->PortID())) {
        Port->SetPortState(SpeedState(TSpeedLayout::XQ, SpeedCodeOf(value)));
        Port->SetIsUplink(UplinkBit(Mask, PortNo));
    }
}

} // namespace kro::console
