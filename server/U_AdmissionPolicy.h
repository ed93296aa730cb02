#pragma once
// Who may hold a connection of the management port. A connection that has not said what it is (no registration,
// no login) waits among the unidentified connections, a console whose login is under way among the pending
// logins; both pools are bounded per address and in all. A logged-in console holds a console's place, a switch bound to
// its device a switch's slot, and neither kind takes the other's. A newcomer to a waiting pool is never turned away:
// when its address holds all its places it takes the place of one of them, when the pool is full that of a member of
// the address that holds most (among equals, the one with most failed logins). Among the unidentified connections
// that is a random one, one that has waited longer than a moment first: a console logs in at once, a stranger that
// holds a place does not. Among the pending logins it is the one that came last (one already answered first): the
// logins that came before keep their places, and since an address's logins are checked in the order they came, each
// is checked within as many waits of its address as there are places, however fast newcomers come. A preferred
// member (a pending login that presented a valid proof of an earlier login, whatever key others of its address
// claim) is never ended for a newcomer that is not preferred, and goes only after every member that is not; nor is the
// pending login that has waited longest at its address ended for a newcomer of that address (with one place per
// address, the newcomer is turned away). So a crowd of connections never locks a console or a switch out for a whole
// read time-out.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <vector>

namespace kro {

class TTcpConnection;

enum class TAdmissionClass { None, Unidentified, PendingLogin, Console, Agent };

struct TAdmissionLimits {
    int MaxUnidentified = 1024;
    int MaxUnidentifiedPerAddress = 128;
    int MaxPendingLogins = 64;
    int MaxPendingLoginsPerAddress = 4;
    int MaxConsoles = 64;
    int MaxAgents = 300; // the device slots (MaxDeviceCount)
};

enum class TAdmission {
    Admitted,
    PoolFull, // every console place or switch slot is held
};

class TAdmissionPolicy {
public:
    // How long a newcomer among the unidentified connections is spared while older ones are there.
    static constexpr std::chrono::milliseconds kSpared{2000};

    // Failures: the failed logins of an address, which rank it among addresses that hold as many places.
    explicit TAdmissionPolicy(TAdmissionLimits Limits, std::function<int(const QString& Address)> Failures = {});
    TAdmissionPolicy(const TAdmissionPolicy&) = delete;
    TAdmissionPolicy& operator=(const TAdmissionPolicy&) = delete;

    // Moves the connection into the class To (a connection not yet known comes from None). Refused, it stays
    // where it was. A pending login that sends another login enters again: it waits anew, as Preferred says. A member
    // that makes room for it is aborted, under the lock that its own Leave takes, so it is never touched after it has
    // left; its address goes to Displaced. Preferred: see above.
    TAdmission Enter(TTcpConnection& Connection, TAdmissionClass To, QString* Displaced = nullptr,
                     bool Preferred = false);
    // The login of a pending connection was answered: until its next login it waits for no check, and the place of
    // the address's longest waiting login is not its.
    void Answered(TTcpConnection& Connection);
    // The connection ends; a displaced connection's leave changes nothing.
    void Leave(TTcpConnection& Connection);

    TAdmissionClass ClassOf(TTcpConnection& Connection) const;
    int Count(TAdmissionClass Class) const;
    int Count(TAdmissionClass Class, const QString& Address) const;
    // Connections ended to make room for a newcomer, since the start.
    std::int64_t Displaced() const;
    const TAdmissionLimits& Limits() const { return FLimits; }

private:
    struct TMember {
        QString Address;
        TAdmissionClass Class = TAdmissionClass::None;
        std::chrono::steady_clock::time_point Since{};
        // When its latest login came (pending logins); max once that login was answered.
        std::chrono::steady_clock::time_point Queued{};
        bool Preferred = false;
    };
    struct TPool {
        int Total = 0;
        std::map<QString, std::vector<TTcpConnection*>> ByAddress;
    };

    TPool& PoolOf(TAdmissionClass Class);
    const TPool* PoolOf(TAdmissionClass Class) const;
    void Add(TTcpConnection& Connection, const QString& Address, TAdmissionClass Class, bool Preferred);
    void Remove(TTcpConnection& Connection);
    // Ends a member of Class (of Address when given) to make room for a newcomer; false when none may go.
    bool MakeRoom(TAdmissionClass Class, const QString* Address, bool Preferred, QString* Displaced);
    // Ends Victim for a newcomer: it leaves its pool, and its address goes to Displaced.
    void End(TTcpConnection& Victim, QString* Displaced);
    // The limits of a class: in all, and per address (0: none).
    std::pair<int, int> LimitsOf(TAdmissionClass Class) const;

    const TAdmissionLimits FLimits;
    const std::function<int(const QString&)> FFailures;
    mutable std::mutex FLock;
    std::map<TTcpConnection*, TMember> FMembers;
    std::map<TAdmissionClass, TPool> FPools;
    std::mt19937 FRandom;
    std::int64_t FDisplaced = 0;
};

} // namespace kro
