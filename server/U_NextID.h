#pragma once
// The record numbers that the server hands out for new rows of the shared tables, one counter per kind of
// record, so that several consoles can add records at once without clashes. Alert ticket numbers live in the
// shared configuration block instead (its last four bytes), where the alert writers of every thread raise them.

#include "common/db/MaxID.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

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

// The lowest number above After that no row of the kind's table holds, or the lowest from 1 past the top
// (Take_Free_ID on the server's database); nothing when it cannot be read. Called without any lock held.
using TFreeNumberLookup = std::function<std::optional<TFreeID>(std::int32_t Kind, std::int64_t After)>;

class TNextIDManager {
public:
    // The highest number handed out; past it the numbers start again from 1.
    static constexpr std::int32_t kLastNumber = 2147483646;

    // All counters 0, the shared ticket counter 0, MaxSwitchID 0.
    explicit TNextIDManager(TApp_Options& Options);
    TNextIDManager(const TNextIDManager&) = delete;
    TNextIDManager& operator=(const TNextIDManager&) = delete;

    // The next number of a kind: the counter raised by one, past kLastNumber 1 again. With a lookup the number
    // is also free in the kind's table when handed out: a number that a row took past the server (or that a
    // writer gave at the top of the range) is skipped, and the counter moves to the number handed out. Kind 15
    // draws a ticket; a kind without a counter gives 0, and so does a lookup that fails (the lookup logs why).
    std::int32_t NextID(std::int32_t Kind);
    std::int32_t NextGroupID() { return NextID(nkGroup); }
    std::int32_t NextAlertProfileID() { return NextID(nkAlertProfile); }

    // The value of a counter, and its setting by the loader (the highest key in the table). False for a kind
    // without a counter.
    std::int32_t Counter(std::int32_t Kind) const;
    bool SetCounter(std::int32_t Kind, std::int32_t Value);
    static bool HasCounter(std::int32_t Kind);
    // The tables' free numbers, looked up by every NextID from then on.
    void SetFreeNumberLookup(TFreeNumberLookup Lookup);

    // The alert tickets: the stored base, and the next ticket (after 2147483647 the count starts again at 1).
    void SetTicketBase(std::int32_t Value);
    std::int32_t NextTicket();

    // The highest switch identifier, 0 when the table holds none. A value below 1000 other than 0 is not a
    // switch: it is logged and the stored value stays.
    std::int32_t MaxSwitchID() const;
    void SetMaxSwitchID(std::int32_t Value);

private:
    // Under the lock: the counter raised by one (1 again past kLastNumber), and the lookup to use.
    std::int32_t Advance(std::uint32_t& Counter);
    // Under the lock: whether Number, free in the table when the caller drew Candidate, is still the caller's to
    // take (no other caller drew or took it since); if so the counter moves to it.
    static bool Take(std::uint32_t& Counter, std::int32_t Candidate, std::int64_t Number);

    TApp_Options& FOptions;
    TFreeNumberLookup FLookup;
    mutable std::mutex FLock;
    std::map<std::int32_t, std::uint32_t> FCounters; // kept unsigned: a counter wraps without overflow
    std::int32_t FMaxSwitchID = 0;
};

} // namespace kro
