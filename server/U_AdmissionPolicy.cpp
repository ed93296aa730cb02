/*
 * Keeps count of the connections of each class and picks the one that must end when a newcomer
 * finds its class full. Enter does the work: it checks the address's limit, then the class's, asks
 * MakeRoom for a victim where a limit is reached, and only then moves the connection out of its
 * old pool. FMembers and FPools describe the same members from two sides, so Add and Remove change
 * both together. The private methods take no lock themselves and count on the caller holding
 * FLock, which is not recursive.
 */
#include "server/U_AdmissionPolicy.h"

#include "server/U_TcpConnection.h"

#include <algorithm>
#include <vector>

namespace kro {

TAdmissionPolicy::TAdmissionPolicy(TAdmissionLimits Limits, std::function<int(const QString& Address)> Failures)
    : FLimits(Limits), FFailures(std::move(Failures)), FRandom(std::random_device{}()) {}

// A configured limit of zero or less counts as 1, so no real class can be shut by its settings.
// None gets a total of 0, so an Enter into it finds no room and no victim.
std::pair<int, int> TAdmissionPolicy::LimitsOf(TAdmissionClass Class) const {
    switch (Class) {
    case TAdmissionClass::Unidentified:
        return {std::max(1, FLimits.MaxUnidentified), std::max(1, FLimits.MaxUnidentifiedPerAddress)};
    case TAdmissionClass::PendingLogin:
        return {std::max(1, FLimits.MaxPendingLogins), std::max(1, FLimits.MaxPendingLoginsPerAddress)};
    case TAdmissionClass::Console:
        return {std::max(1, FLimits.MaxConsoles), 0};
    case TAdmissionClass::Agent:
        return {std::max(1, FLimits.MaxAgents), 0};
    case TAdmissionClass::None:
        break;
    }
    return {0, 0};
}

// Creates an empty pool at the first use of a class. References to it stay valid while other pools
// are added, because std::map does not move its elements.
TAdmissionPolicy::TPool& TAdmissionPolicy::PoolOf(TAdmissionClass Class) {
    return FPools[Class];
}

const TAdmissionPolicy::TPool* TAdmissionPolicy::PoolOf(TAdmissionClass Class) const {
    const auto it = FPools.find(Class);
    return it == FPools.end() ? nullptr : &it->second;
}

// The connection must not be a member yet: a second Add would count it twice in Total and in its
// address's list. Enter therefore calls Remove first.
void TAdmissionPolicy::Add(TTcpConnection& Connection, const QString& Address, TAdmissionClass Class, bool Preferred) {
    TPool& pool = PoolOf(Class);
    ++pool.Total;
    pool.ByAddress[Address].push_back(&Connection);
    const auto now = std::chrono::steady_clock::now();
    FMembers[&Connection] = TMember{Address, Class, now, now, Preferred};
}

// Does nothing for an unknown connection, so a displaced one can leave again without lowering a
// count twice.
void TAdmissionPolicy::Remove(TTcpConnection& Connection) {
    const auto it = FMembers.find(&Connection);
    if (it == FMembers.end()) {
        return;
    }
    TPool& pool = PoolOf(it->second.Class);
    --pool.Total;
    const auto counted = pool.ByAddress.find(it->second.Address);
    if (counted != pool.ByAddress.end()) {
        std::vector<TTcpConnection*>& members = counted->second;
        const auto member = std::find(members.begin(), members.end(), &Connection);
        if (member != members.end()) {
            members.erase(member);
        }
        // An address without members is dropped, so the map does not grow with each address ever
        // seen.
        if (members.empty()) {
            pool.ByAddress.erase(counted);
        }
    }
    // Comes last, because the class and address read above live in this entry.
    FMembers.erase(it);
}

// Gathers the members that may go, then picks one by the rule of the class. Consoles have no
// branch here, so they yield no candidates and a full console class refuses the newcomer.
bool TAdmissionPolicy::MakeRoom(TAdmissionClass Class, const QString* Address, bool Preferred, QString* Displaced) {
    std::vector<TTcpConnection*> candidates;
    if (Class == TAdmissionClass::Agent) {
        // A switch's connection whose device has moved to a newer connection holds its slot for nothing.
        for (const auto& [connection, member] : FMembers) {
            if (member.Class == Class && connection->Device() == nullptr) {
                candidates.push_back(connection);
            }
        }
    } else if (Class == TAdmissionClass::Unidentified || Class == TAdmissionClass::PendingLogin) {
        const TPool& pool = PoolOf(Class);
        // Members that are not preferred go first; preferred ones only for a preferred newcomer, when no other can.
        for (const bool evenPreferred : {false, true}) {
            if (evenPreferred && !Preferred) {
                break;
            }
            const auto mayGo = [&](const std::vector<TTcpConnection*>& Members) {
                std::vector<TTcpConnection*> out;
                for (TTcpConnection* member : Members) {
                    if (evenPreferred || !FMembers[member].Preferred) {
                        out.push_back(member);
                    }
                }
                return out;
            };
            if (Address != nullptr) {
                const auto mine = pool.ByAddress.find(*Address);
                if (mine != pool.ByAddress.end()) {
                    candidates = mayGo(mine->second);
                }
                if (Class == TAdmissionClass::PendingLogin && !evenPreferred) {
                    // The login of the address that has waited longest is its address's next to be checked: it
                    // stays, so that however fast newcomers come, each login there in turn gets its check.
                    const auto oldest = std::min_element(
                        candidates.begin(), candidates.end(),
                        [&](TTcpConnection* A, TTcpConnection* B) { return FMembers[A].Queued < FMembers[B].Queued; });
                    // Answered logins carry the largest time, so if even the oldest has it, nobody
                    // here waits for a check and nobody is spared. With logins queued at 1, 2, 3
                    // and one answered, the one queued at 1 is taken off the list and the answered
                    // one goes below.
                    if (oldest != candidates.end() &&
                        FMembers[*oldest].Queued != std::chrono::steady_clock::time_point::max()) {
                        candidates.erase(oldest);
                    }
                }
            } else {
                // The addresses that hold most, and among them those with most failed logins.
                std::map<QString, std::vector<TTcpConnection*>> eligible;
                // Counts only the members that may go in this pass: an address with five logins,
                // four of them preferred, counts as one in the first pass.
                std::size_t most = 0;
                for (const auto& [address, members] : pool.ByAddress) {
                    std::vector<TTcpConnection*> may = mayGo(members);
                    if (!may.empty()) {
                        most = std::max(most, may.size());
                        eligible.emplace(address, std::move(may));
                    }
                }
                // Starts below zero so that an address without failures is taken too. If A and B
                // both have 3 members that may go and C has 1, C is skipped; with 0 failures for A
                // and 2 for B, A's members are gathered first, then replaced by B's. On a tie both
                // sets stay in the draw.
                int failures = -1;
                for (const auto& [address, members] : eligible) {
                    if (members.size() != most) {
                        continue;
                    }
                    const int f = FFailures ? FFailures(address) : 0;
                    if (f > failures) {
                        failures = f;
                        candidates.clear();
                    }
                    if (f == failures) {
                        candidates.insert(candidates.end(), members.begin(), members.end());
                    }
                }
            }
            if (!candidates.empty()) {
                break;
            }
        }
    }
    if (candidates.empty()) {
        return false;
    }
    if (Class == TAdmissionClass::PendingLogin) {
        // The login that came last goes (one already answered, which waits for no check, before any): the logins
        // that came before it keep their places, so each of them is checked in its turn however many come after.
        TTcpConnection* victim =
            *std::max_element(candidates.begin(), candidates.end(), [&](TTcpConnection* A, TTcpConnection* B) {
                return FMembers[A].Queued < FMembers[B].Queued;
            });
        End(*victim, Displaced);
        return true;
    }
    // For waits of 5 s, 3 s and 0.5 s the draw is between the first two. If all came within the
    // last two seconds, the list stays whole, so a victim is still found.
    const auto spared = std::chrono::steady_clock::now() - kSpared;
    std::vector<TTcpConnection*> older;
    for (TTcpConnection* candidate : candidates) {
        if (FMembers[candidate].Since <= spared) {
            older.push_back(candidate);
        }
    }
    if (!older.empty()) {
        candidates.swap(older);
    }
    // The list is not empty here, which the upper bound needs: size minus one would wrap around
    // for an empty list.
    std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
    End(*candidates[pick(FRandom)], Displaced);
    return true;
}

// The address is copied first, since Remove erases the entry that holds it. Once removed, the
// victim no longer counts, so the newcomer can take the place at once.
void TAdmissionPolicy::End(TTcpConnection& Victim, QString* Displaced) {
    if (Displaced != nullptr) {
        *Displaced = FMembers[&Victim].Address;
    }
    Remove(Victim);
    Victim.Abort();
    ++FDisplaced;
}

TAdmission TAdmissionPolicy::Enter(TTcpConnection& Connection, TAdmissionClass To, QString* Displaced, bool Preferred) {
    const QString address = Connection.PeerAddress();
    std::lock_guard lock(FLock);
    const auto it = FMembers.find(&Connection);
    // A repeated entry into the same class checks no limit and keeps Since; only the place in the
    // queue and the preference are renewed.
    if (it != FMembers.end() && it->second.Class == To) {
        // A further login of a waiting console waits anew, behind the logins that came before it.
        it->second.Queued = std::chrono::steady_clock::now();
        it->second.Preferred = Preferred;
        return TAdmission::Admitted;
    }
    const auto [total, perAddress] = LimitsOf(To);
    const TPool& pool = PoolOf(To);
    bool room = true;
    // The address's limit comes first because a victim found there also lowers the total. With 4
    // places per address and 64 in all, a newcomer whose address holds 4 of 64 ends one login; the
    // total is then 63 and the second check asks for no other victim.
    if (perAddress > 0) {
        const auto mine = pool.ByAddress.find(address);
        if (mine != pool.ByAddress.end() && static_cast<int>(mine->second.size()) >= perAddress) {
            room = MakeRoom(To, &address, Preferred, Displaced);
        }
    }
    if (room && pool.Total >= total) {
        room = MakeRoom(To, nullptr, Preferred, Displaced);
    }
    if (!room) {
        // Connection has not been touched so far, so a refused one keeps its old class and its
        // place there.
        return TAdmission::PoolFull;
    }
    // Leaving the old class and joining the new one happen under one lock, so no other thread can
    // see the connection in both or in neither.
    Remove(Connection);
    Add(Connection, address, To, Preferred);
    return TAdmission::Admitted;
}

void TAdmissionPolicy::Answered(TTcpConnection& Connection) {
    std::lock_guard lock(FLock);
    const auto it = FMembers.find(&Connection);
    if (it != FMembers.end() && it->second.Class == TAdmissionClass::PendingLogin) {
        // The largest time makes this login sort last in both searches of MakeRoom: first to be
        // ended, and not the one spared as longest waiting.
        it->second.Queued = std::chrono::steady_clock::time_point::max();
    }
}

void TAdmissionPolicy::Leave(TTcpConnection& Connection) {
    std::lock_guard lock(FLock);
    Remove(Connection);
}

TAdmissionClass TAdmissionPolicy::ClassOf(TTcpConnection& Connection) const {
    std::lock_guard lock(FLock);
    const auto it = FMembers.find(&Connection);
    return it == FMembers.end() ? TAdmissionClass::None : it->second.Class;
}

int TAdmissionPolicy::Count(TAdmissionClass Class) const {
    std::lock_guard lock(FLock);
    // A class that nobody has entered has no pool; the const lookup reports it as null instead of
    // creating one, and it counts as 0.
    const TPool* pool = PoolOf(Class);
    return pool != nullptr ? pool->Total : 0;
}

int TAdmissionPolicy::Count(TAdmissionClass Class, const QString& Address) const {
    std::lock_guard lock(FLock);
    const TPool* pool = PoolOf(Class);
    if (pool == nullptr) {
        return 0;
    }
    const auto it = pool->ByAddress.find(Address);
    return it != pool->ByAddress.end() ? static_cast<int>(it->second.size()) : 0;
}

std::int64_t TAdmissionPolicy::Displaced() const {
    std::lock_guard lock(FLock);
    return FDisplaced;
}

} // namespace kro
