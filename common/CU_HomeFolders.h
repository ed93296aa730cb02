#pragma once
// The folders of a server's home as its KRO_SVC.INI names them ([Init] DB, Cfg, Log, Report, TempDir and
// [Backup] Data), read by every program the same way. A relative folder lies below the home, and the defaults the
// server writes are relative, so that a home moved or copied keeps using its own folders.
//
// INI files of earlier releases hold the defaults as absolute paths below the folder the home then had. Such a
// path still names a default when most of those keys (at least three of the five below the home) name their default
// below one same folder, the home they were written in, and that folder is gone or holds a KRO_SVC.INI (the home
// this one was moved or copied from): it is read as the default below this home. Any other absolute folder is one
// the site set and stays as set.

#include <QString>

#include <array>
#include <optional>

namespace kro {

class TIniFile;

enum class THomeFolder { DB, Cfg, Log, Report, Backup, TempDir };

class THomeFolders {
public:
    // The folders of Home (made absolute) as Home/KRO_SVC.INI names them; a missing INI names the defaults.
    explicit THomeFolders(const QString& Home);
    // The same from Ini, the home's INI file.
    THomeFolders(const QString& Home, const TIniFile& Ini);

    // The home, absolute and cleaned.
    const QString& Home() const { return FHome; }
    // Where the folder lies: absolute and cleaned, without a trailing separator.
    QString Folder(THomeFolder Which) const;
    // The folder's text in the INI as it stands (trimmed; empty when missing).
    QString Stored(THomeFolder Which) const;
    // The text the INI should hold instead: the default relative to the home (TempDir: relative to the database
    // folder's text) when the key is missing or holds a default written below this home or below FormerHome;
    // nothing when the text stays.
    std::optional<QString> TextToWrite(THomeFolder Which) const;
    // The folder's text once TextToWrite is written.
    QString Text(THomeFolder Which) const;
    // The folder in which the INI's absolute defaults were written when that is not this home (the home was moved
    // or copied from there); empty otherwise.
    const QString& FormerHome() const { return FFormerHome; }
    // True when Path names a folder the server wrote as Which's default: its default below this home or below
    // FormerHome. A relative Path is not one.
    bool IsWrittenDefault(THomeFolder Which, const QString& Path) const;

    static QString Section(THomeFolder Which);
    static QString Key(THomeFolder Which);

private:
    static constexpr std::size_t kCount = 6;
    struct TEntry {
        QString Stored;
        QString Folder;
        std::optional<QString> Write;
    };

    void Read(const TIniFile& Ini);
    void FindFormerHome();
    // Which's default tail below Base when Path is one, else nothing.
    std::optional<QString> DefaultTailBelow(THomeFolder Which, const QString& Base, const QString& Path) const;
    TEntry& Entry(THomeFolder Which) { return FEntries[static_cast<std::size_t>(Which)]; }
    const TEntry& Entry(THomeFolder Which) const { return FEntries[static_cast<std::size_t>(Which)]; }

    QString FHome;
    QString FFormerHome;
    std::array<TEntry, kCount> FEntries;
};

} // namespace kro
