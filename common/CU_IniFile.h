#pragma once
// The INI files of every program (KRO_SVC.INI, KRO.INI ...): sections and keys compare without regard to case,
// values are raw (only blanks around them are trimmed), a missing key gives the caller's default, and a write changes
// only its own line, keeping every other line and comment. Each write reaches the disk at once (written to a
// temporary file and renamed over the old one, under a lock that other processes honour too).

#include <QString>
#include <QStringList>

#include <mutex>
#include <sys/types.h>
#include <vector>

namespace kro {

class TIniFile {
public:
    explicit TIniFile(const QString& FileName);

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
    // Whole numbers in decimal, or hexadecimal with "$" or "0x"; anything else gives the default.
    qint64 ReadInt64(const QString& Section, const QString& Ident, qint64 Default) const;
    int ReadInteger(const QString& Section, const QString& Ident, int Default) const;
    // A number: 0 is false, any other number true; anything else gives the default.
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
    double ReadFloat(const QString& Section, const QString& Ident, double Default) const;

    // Writers return false when the file cannot be written; the file is then unchanged.
    bool WriteString(const QString& Section, const QString& Ident, const QString& Value);
    bool WriteInteger(const QString& Section, const QString& Ident, qint64 Value);
    bool WriteBool(const QString& Section, const QString& Ident, bool Value);
    bool WriteFloat(const QString& Section, const QString& Ident, double Value);

    QStringList ReadSections() const;
    QStringList ReadSection(const QString& Section) const;       // the keys of a section, in file order
    QStringList ReadSectionValues(const QString& Section) const; // "key=value" lines of a section
    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;
    bool DeleteKey(const QString& Section, const QString& Ident);
    bool EraseSection(const QString& Section);

private:
    struct Line {
        QString Text;    // the line as in the file, without its line end
        QString Section; // trimmed name of the section it belongs to ("" before the first header)
        QString Key;     // trimmed key for key lines, else empty
        bool Header = false;
    };

    void Reload() const; // re-reads the file when it changed on disk since the last read
    bool Store();        // writes FLines to disk; caller holds FLock
    qsizetype FindKey(const QString& Section, const QString& Ident) const;
    template <typename Edit> bool Modify(Edit edit);

    QString FFileName;
    mutable std::recursive_mutex FLock;
    mutable std::vector<Line> FLines;
    mutable bool FLoaded = false;
    mutable ino_t FInode = 0;
    mutable off_t FSize = -1;
    mutable qint64 FMtimeNs = -1;
};

} // namespace kro
