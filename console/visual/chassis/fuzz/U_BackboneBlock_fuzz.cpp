// The chassis block comes from the server, which read it from a device: any 1309 bytes must read into bounded
// unit rows, and every text the view shows of them must be made without a fault.
#include "console/visual/chassis/U_BackboneBlock.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace kro::chassis;

// Aborts when a unit's kind or its memory texts break what the view counts on. The texts cast to
// void are made only to show that producing them does not crash.
void Texts(const TBackboneUnitValues& Unit) {
    if (Unit.Kind < 0 || Unit.Kind >= kBackboneKindCount || BackboneKindName(Unit.Kind).isEmpty()) {
        std::abort();
    }
    (void)BackboneDefinitionFile(Unit.Kind);
    (void)MasterText(Unit.Master);
    (void)OnlineText(Unit.Online);
    (void)WorkingText(Unit.Working);
    (void)PowerText(Unit.Power);
    const std::optional<QString> memory = MemoryText(Unit.FreeMemory, Unit.TotalMemory);
    // A memory text must exist exactly when the total is not zero, so equal flags are the failure:
    // a text for total 0 aborts, and so does no text for total 4000.
    if (memory.has_value() == (Unit.TotalMemory == 0)) {
        std::abort();
    }
    if (MemoryAmountText(Unit.FreeMemory).size() < 15 || MemoryAmountText(Unit.TotalMemory).size() < 15) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* Data, unsigned long Size) {
    std::vector<std::uint8_t> bytes(kro::kChassisBlockSize, 0);
    // Short input leaves the rest of the block zero and long input is cut, so the reader gets a
    // full block whatever the size.
    std::memcpy(bytes.data(), Data, Size < bytes.size() ? Size : bytes.size());
    const TBackboneUnits units = ReadBackboneUnits(BackboneBlockOf(bytes.data()));
    for (const TBackboneUnitValues& unit : units.Management) {
        Texts(unit);
    }
    for (const TBackboneUnitValues& unit : units.Fabric) {
        Texts(unit);
    }
    for (const TBackboneCardValues& card : units.Cards) {
        Texts(card);
        if (card.PortCount < 0 || card.PortCount > kro::kChassisCardPorts) {
            std::abort();
        }
        int on = 0;
        for (int j = 0; j < card.PortCount; ++j) {
            // Reads each entry the count promises, so a sanitizer can catch an index that is too
            // large. With Online 1, port bytes 1 and 3 count and 2 does not; the sum itself is not
            // checked.
            on += (card.Ports[static_cast<std::size_t>(j)] & card.Online) == 1 ? 1 : 0;
        }
        (void)on;
    }
    for (const TBackbonePowerValues& bay : units.Powers) {
        if (bay.Kind < 0 || bay.Kind >= kBackboneKindCount) {
            std::abort();
        }
    }
    if (units.Fan.Count < 0 || units.Fan.Count > kro::kChassisMaxFans) {
        std::abort();
    }
    return 0;
}
