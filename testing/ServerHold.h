#pragma once
// The hold of a set of blocks' names as a server keeps it while it runs (locked by this process, naming this process
// and a home), or as one that died left it (its text, no lock). For the tests of the programs that take a server's
// configuration block only while its server runs; the hold is removed when it goes.

#include <QByteArray>
#include <QString>

#include <string>

namespace kro::test {

class ServerHold {
public:
    // The hold of the live server of Home, for the blocks that go with the configuration block ConfigBlock.
    ServerHold(const QString& ConfigBlock, const QString& Home);
    // A hold that holds Text: locked by this process, or as a holder that died left it.
    ServerHold(const QString& ConfigBlock, const QByteArray& Text, bool Locked);
    ~ServerHold();
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;
    // The hold is made (and locked, when asked) and written.
    bool Ok() const { return FOk; }

    // What a server's hold holds: "<process>\n<home>\n".
    static QByteArray TextOf(qint64 Process, const QString& Home);

private:
    std::string FName;
    int FFd = -1;
    bool FOk = false;
};

} // namespace kro::test
