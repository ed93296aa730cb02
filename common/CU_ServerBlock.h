#pragma once
// The shared configuration block of the server of one home folder, as the programs that work on that home find
// it. Blocks are named for the whole host, so two servers of one host keep theirs apart by a suffix ([Init]
// BlockSuffix of KRO_SVC.INI); a program run on a home takes the block named with that home's suffix, and only
// when the hold of the blocks' names, which the server writes before it makes them and keeps locked while it runs,
// names that home. A program run by hand on one home thus never takes the folders and ports of another home's
// server, nor those of a server that died and left its blocks behind.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kro {

class TSharedMem;

class TServerBlock {
public:
    // The suffix that a server gives its blocks: [Init] BlockSuffix of IniFile, else the environment variable
    // KRO_BLOCK_SUFFIX. Empty for the plain names.
    static QString ConfiguredSuffix(const QString& IniFile);
    // A suffix the blocks' names can carry: at most 64 letters, digits, "_", "-" and ".".
    static bool ValidSuffix(const QString& Suffix);
    // The configuration block of the server whose blocks carry Suffix.
    static QString ConfigBlockName(const QString& Suffix);
    // The hold of the names of the blocks that go with the configuration block ConfigBlock.
    static QString HoldName(const QString& ConfigBlock);

    // Who holds a set of blocks, as the hold's text ("<process>\n<home>\n") gives it.
    struct THolder {
        QString Process;
        QString Home;
    };
    static THolder ParseHolder(const QByteArray& Text);

    // The configuration block of the server of Home: named with the suffix of Home's KRO_SVC.INI, or with
    // KRO_BLOCK_SUFFIX when that INI gives none (as a server that takes its suffix from its environment passes it
    // on to the programs it starts). Nothing, with Error set, when KRO_BLOCK_SUFFIX names another suffix than the
    // INI or the suffix cannot be a block's.
    static std::optional<QString> NameOfHome(const QString& Home, QString& Error);
    // Opens the configuration block Name read-only for a program that works on Home, only while the server that
    // made it runs: null, with Error set, when there is no such block (the server of Home is not running), no hold
    // of its names or an empty one (made by no server, or by one that has stopped), a hold that names another home,
    // or one whose holder is dead (a server killed leaves its blocks) or is not the process the hold names.
    static std::unique_ptr<TSharedMem> OpenForHome(const QString& Name, const QString& Home, QString& Error);
};

} // namespace kro
