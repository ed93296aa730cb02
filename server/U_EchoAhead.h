#pragma once
// Answers the echo frames that a switch has queued behind many others before the ordered dispatch reaches them, so
// a switch that floods its events still hears its echo at once. An echo with little ahead of it is left to the
// dispatch: its answer still tells the switch that everything it sent before has been handled.

#include <cstdint>
#include <deque>

namespace kro {

class TTcpConnection;

// What a switch's connection reads ahead of the dispatch, and what the system may hold for it besides.
inline constexpr std::int64_t kAgentReadAhead = 128 * 1024;
inline constexpr int kAgentReceiveBuffer = 16 * 1024;
// Bytes of frames that must lie between the dispatch and an echo for it to be answered ahead of them.
inline constexpr std::int64_t kEchoAheadDistance = 16 * 1024;

class TEchoAhead {
public:
    // Reads ahead what the connection has received (at most kAgentReadAhead) and answers each complete echo frame
    // that lies kEchoAheadDistance or more beyond the dispatch. Called at a frame's start of a switch bound to its
    // active device; it stops at the first frame that is incomplete or fails its check, which the dispatch will
    // meet first, and at an echo left to the dispatch, so that echoes are answered in their order.
    void Answer(TTcpConnection& Connection);
    // Whether the frame that starts at stream offset Offset was answered ahead (the dispatch does not write it
    // again). Offsets the dispatch has passed are forgotten.
    bool Answered(std::int64_t Offset);

private:
    std::int64_t FScan = 0; // the stream offset of the first frame not yet looked at
    std::deque<std::int64_t> FAnswered;
};

} // namespace kro
