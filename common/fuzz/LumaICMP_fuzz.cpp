// libFuzzer target for the ICMP messages that a ping socket receives from the network: the matching of echo
// replies and of the error reports that quote a request, with and without the IP header in front, and their
// routing to a waiting ping on the shared raw socket.
#include "common/LumaICMP.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The first 8 bytes choose the request the message is matched against; the rest is the message.
    if (Size < 8) {
        return 0;
    }
    std::uint16_t ident = 0;
    std::uint16_t sequence = 0;
    std::uint32_t address = 0;
    std::memcpy(&ident, Data, 2);
    std::memcpy(&sequence, Data + 2, 2);
    std::memcpy(&address, Data + 4, 4);
    for (const bool raw : {true, false}) {
        (void)kro::MatchIcmpAnswer(Data + 8, Size - 8, raw, ident, sequence, address, address);
    }
    kro::TIcmpReplyRouter router;
    kro::TIcmpReplyRouter::TWaiter waiter(router, ident, sequence, address);
    if (router.Deliver(Data + 8, Size - 8, address, kro::TIcmpReplyRouter::Clock::now())) {
        (void)waiter.Wait(kro::TIcmpReplyRouter::Clock::now());
    }
    return 0;
}
