#pragma once
// The record numbers that the server hands out for new rows of the shared tables, one counter per kind of
// record, so that several consoles can add records at once without clashes. Alert ticket numbers live in the
// shared configuration block instead (its last four bytes), where the alert writers of every thread raise them.

#include <cstdint>
#include <map>
#include <mutex>

namespace kro {

class TApp_Options;

// Kinds of record numbers.
enum NextIDKind : std::int32_t {
    nkGroup = 1,
    nkKind2 = 2,
    nkKind3 = 3,
    nkDevice = 4, // counted by the server object, never here
    nkManager = 5,
    nkIPUser = 6,
    nkHost = 7, // served by the host store
    nkMgmtGroup = 8,
    nkPermitRule = 9,
    nkPermitDevice = 10,
    nkRegisteredHost = 11,
    nkAlertTicket = 15,
    nkSNMPUserProfile = 21,
    nkSchedule = 31,
    nkAlertProfile = 41,
    nkFirmwareTask = 42,
};

class TNextIDManager {
public:
    // All counters 0, the shared ticket counter 0, MaxSwitchID 0.
    explicit TNextIDManager(TApp_Options& Options);
    TNextIDManager(const TNextIDManager&) = delete;
    TNextIDManager& operator=(const TNextIDManager&) = delete;

    // The next number of a kind: the counter raised by one. Kind 15 draws a ticket; a kind without a counter
    // gives 0. A result of 2147483647 or more (a counter that has wrapped included) is returned as 1; the
    // counter itself goes on.
    std::int32_t NextID(std::int32_t Kind);
    std::int32_t NextGroupID() { return NextID(nkGroup); }
    std::int32_t NextAlertProfileID() { return NextID(nkAlertProfile); }

    // The value of a counter, and its setting by the loader (the highest key in the table). False for a kind
    // without a counter.
    std::int32_t Counter(std::int32_t Kind) const;
    bool SetCounter(std::int32_t Kind, std::int32_t Value);
    static bool HasCounter(std::int32_t Kind);

    // The alert tickets: the stored base, and the next ticket (after 2147483647 the count starts again at 1).
    void SetTicketBase(std::int32_t Value);
    std::int32_t NextTicket();

    // The highest switch identifier, 0 when the table holds none. A value below 1000 other than 0 is not a
    // switch: it is logged and the stored value stays.
    std::int32_t MaxSwitchID() const;
    void SetMaxSwitchID(std::int32_t Value);

private:
    TApp_Options& FOptions;
    mutable std::mutex FLock;
    std::map<std::int32_t, std::uint32_t> FCounters; // kept unsigned: a counter wraps without overflow
    std::int32_t FMaxSwitchID = 0;
};

} // namespace kro
