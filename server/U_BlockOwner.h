#pragma once
// The host-wide hold of one set of shared blocks. Shared blocks are named for the whole host: a second server
// that made its blocks under the same names would remove and replace the first one's. Before it makes its
// blocks a server takes this hold, named after them; it names its process and home folder inside, so that a
// second server can say who holds them, and the programs on a home can tell its server's blocks (TServerBlock). The
// system drops the hold of a process that dies; one that stops in order removes the hold's name too.

#include <QString>

#include <memory>
#include <string>

namespace kro {

class TBlockOwner {
public:
    // Takes the hold of the blocks named with Suffix; null (with Error naming the holder's process and home)
    // when another process has it or the hold cannot be made.
    static std::unique_ptr<TBlockOwner> Take(const QString& Suffix, const QString& Home, QString* Error);
    ~TBlockOwner();
    TBlockOwner(const TBlockOwner&) = delete;
    TBlockOwner& operator=(const TBlockOwner&) = delete;

private:
    // Tries to take a hold whose name a stopping holder removed under it before giving up.
    static constexpr int kTakeAttempts = 16;

    TBlockOwner(int Fd, std::string Name) : FFd(Fd), FName(std::move(Name)) {}
    int FFd = -1;
    std::string FName; // the hold's system name, removed when the holder lets go
};

} // namespace kro
