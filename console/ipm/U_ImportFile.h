#pragma once
// The file of the user and host import: one record per line, comma-separated fields by the usual CSV rules
// (quoted fields may hold commas, quotes and line breaks), "<CR>" and "<LF>" standing for line breaks. A file that
// starts with a byte-order mark is UTF-8 (the console's own exports) or UTF-16; any other is UTF-8 when it is valid
// UTF-8 throughout, else code page 949, a line that only UTF-8 reads being read as UTF-8. Fields:
// user name (or "{G/level}group" for a group line), IP, MAC, host type, group, phone, e-mail, description.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kro::console {

enum TImportCell : int {
    icUserName,
    icIP,
    icMac,
    icHostType,
    icGroup,
    icPhone,
    icEMail,
    icDescript,
    kImportCellCount,
};

struct TImportLine {
    int LineNo = 0;    // of the record's first line in the file
    QStringList Cells; // kImportCellCount cells
};

struct TImportFile {
    std::vector<TImportLine> Lines;
    // One text per record left out ("line 7: ...").
    QStringList Errors;
    // The read was stopped before the end (Going said so).
    bool Stopped = false;
};

// The largest file read (larger ones are refused whole).
inline constexpr qsizetype kMaxImportFileBytes = 64 * 1024 * 1024;

// Reads the records. A record with an unterminated quote, a stray quote, a NUL byte or bytes that decode to no
// character is left out with an error naming its line; a missing
// host type reads 9; a MAC that reads as a number is written "00-1A-2B-3C-4D-5E".
// Going, when given, is asked after each record; false stops the read there.
TImportFile ParseImportFile(const QByteArray& Bytes, const std::function<bool()>& Going = {});

// A group line's level and name: "{G/1}Lab" gives 1 and "Lab". False for a line that is no group line.
// Level is -1 when the level text is empty or not a whole number (a negative level is none either).
bool ParseGroupLine(const QString& Cell, int& Level, QString& Name);

} // namespace kro::console
