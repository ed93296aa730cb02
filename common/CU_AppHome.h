#pragma once
// The home folder of a program: where its INI file, Log, Data, Cfg, Backup and Report folders live.
// Chosen by "--home DIR", else the KRO_HOME environment variable, else the executable's folder.

#include <QString>
#include <QStringList>

namespace kro {

class AppHome {
public:
    // Takes "--home DIR" or "--home=DIR" from the arguments before any "--" when present. Returns the folder
    // chosen.
    static QString InitFromArgs(int argc, const char* const* argv);
    // Sets the folder directly (tests, tools that are told where to work).
    static void Set(const QString& Folder);
    // The home folder without a trailing separator.
    static QString Path();
    // A path below the home folder ("Log", "Data/KRO.sqlite3" ...).
    static QString FilePath(const QString& Relative);
    // The running executable's file name without folder, as the system reports it.
    static QString ExecutableName();
    static QString ExecutableFolder();

    // Where a program looks for a file or folder it ships (Relative, such as "Report/MAC-COMPANY.TXT"): below
    // Home first, where a site may put its own, then beside the executable, where the build and the package put
    // them. Home (none when empty) and the executable's folder once when they are the same.
    static QStringList ShippedPaths(const QString& Home, const QString& Relative);
    // The first of ShippedPaths that exists; the first of them when none does.
    static QString ShippedFile(const QString& Home, const QString& Relative);

    // Why Home is no server's home folder, for the programs that work on one (a mistyped "--home" is left as it
    // was): "<Home> does not exist: ..." or "<Home> holds no <IniName>: ...". Empty when Home holds IniName.
    static QString NotServerHome(const QString& Home, const QString& IniName = QStringLiteral("KRO_SVC.INI"));
};

} // namespace kro
