/*
 * Walks the buffered bytes frame by frame, writes distant echoes straight back and remembers their
 * stream offsets. Answer appends offsets in rising order and Answered removes them from the front,
 * so the dispatch must ask in rising order too. FScan lasts between calls, so a frame once passed
 * is not checked again.
 */
#include "server/U_EchoAhead.h"

#include "server/U_TcpConnection.h"

#include "common/U_AgentPacket.h"

#include <QtEndian>

#include <algorithm>

namespace kro {

void TEchoAhead::Answer(TTcpConnection& Connection) {
    Connection.ReadAhead(kAgentReadAhead);
    const QByteArrayView held = Connection.Buffered();
    const std::int64_t base = Connection.InputOffset();
    FScan = std::max(FScan, base);
    for (;;) {
        const qsizetype at = static_cast<qsizetype>(FScan - base);
        if (held.size() - at < AgentHeaderSize || qFromLittleEndian<std::uint32_t>(held.data() + at) != AgentPrefix) {
            return;
        }
        const int total = qFromLittleEndian<std::uint16_t>(held.data() + at + 15);
        if (total < AgentMinFrameSize || held.size() - at < total) {
            return;
        }
        const QByteArrayView frame = held.sliced(at, total);
        if (AgentCheckCode(frame) != 0) {
            return;
        }
        const std::uint16_t body = qFromLittleEndian<std::uint16_t>(frame.data() + 17);
        if (body > 0 && static_cast<std::uint8_t>(frame[AgentHeaderSize]) == akEcho) {
            // With base 100000, an echo at 118000 lies 18000 bytes ahead and is answered; at one
            // at 110000 the scan halts, and FScan stays there until the dispatch has passed it.
            if (at < kEchoAheadDistance) {
                return; // the dispatch answers this one, and no later echo may overtake it
            }
            Connection.Write(frame); // a failed write shows in the next read
            FAnswered.push_back(FScan);
        }
        FScan += total;
    }
}

bool TEchoAhead::Answered(std::int64_t Offset) {
    while (!FAnswered.empty() && FAnswered.front() < Offset) {
        FAnswered.pop_front();
    }
    if (!FAnswered.empty() && FAnswered.front() == Offset) {
        FAnswered.pop_front();
        return true;
    }
    return false;
}

} // namespace kro
