#pragma once
// The host-wide hold of one set of shared blocks. Shared blocks are named for the whole host: a second server
// that made its blocks under the same names would remove and replace the first one's. Before it makes its
// blocks a server takes this hold, named after them; it names its process and home folder inside, so that a
// second server can say who holds them, and the programs on a home can tell its server's blocks (TServerBlock). The
// system drops the hold of a process that dies; one that stops in order removes the hold's name too. The hold also
// lists the blocks its holder made that another program could have made as well (the watchdog block): a server that
// takes over the hold of one that died knows them for its own.

#include <QByteArray>
#include <QString>
#include <QStringList>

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

    // Adds the block Name to the hold's list of blocks this holder made; false when the hold cannot be written.
    // Called by the start sequence only (one thread).
    bool NoteMade(const QString& Name);
    // True when the block Name is on the list of the holder before this one: a server that ended without
    // stopping in order, whose blocks this one takes over.
    bool MadeByPredecessor(const QString& Name) const;

private:
    // Tries to take a hold whose name a stopping holder removed under it before giving up.
    static constexpr int kTakeAttempts = 16;
    // The most the hold holds; what another holder wrote is read up to it.
    static constexpr qsizetype kHoldLimit = 4096;

    TBlockOwner(int Fd, std::string Name, QByteArray Content, QStringList Predecessors)
        : FFd(Fd), FName(std::move(Name)), FContent(std::move(Content)), FPredecessorMade(std::move(Predecessors)) {}
    int FFd = -1;
    std::string FName;            // the hold's system name, removed when the holder lets go
    QByteArray FContent;          // what the hold holds: process, home, then one made block a line
    QStringList FPredecessorMade; // the blocks the holder before this one made
};

} // namespace kro
