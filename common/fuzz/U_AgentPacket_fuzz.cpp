// libFuzzer target for the switch agents' frame as it arrives from the network: the header read, the frame
// check, the checksum and the walk over a multi-message body.
#include "common/U_AgentPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Exercise(QByteArrayView Frame) {
    kro::TAgentHeaderInfo header{};
    (void)kro::ReadAgentHeader(Frame, header);
    (void)kro::AgentCheckCode(Frame);
    (void)kro::AgentChecksum(Frame, Frame.size());
    const kro::TAgentSplit split = kro::SplitAgentMessages(Frame);
    qsizetype end = kro::AgentHeaderSize;
    for (const kro::TAgentMessageRef& m : split.Messages) {
        // Every message lies inside the bytes at hand, in order, and has its kind's size.
        if (m.Offset != end || m.Size != kro::AgentKindSize(m.Kind) || m.Offset + m.Size > Frame.size() ||
            static_cast<std::uint8_t>(Frame[m.Offset]) != m.Kind) {
            std::abort();
        }
        end = m.Offset + m.Size;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArrayView input(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    Exercise(input);
    // The input as a body of a well-formed frame, so the walk gets past the check as the intake runs it.
    if (Size >= 1 && Size <= static_cast<std::size_t>(kro::AgentMaxFrameSize - kro::AgentMinFrameSize)) {
        const QByteArray frame = kro::BuildAgentFrame({1, 2, 3, 4, 5, 6}, Data[0], input.sliced(1));
        if (kro::AgentCheckCode(frame) != kro::mcNoError) {
            std::abort();
        }
        Exercise(frame);
    }
    return 0;
}
