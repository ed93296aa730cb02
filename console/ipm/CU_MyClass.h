#pragma once
// The MAC vendor list: the lines of Report/MAC-COMPANY.TXT ("[MacCompany]", then "001A2B=Vendor" per maker) held
// sorted, looked up by the leading hexadecimal digits of an address. Digits are matched as written, so an address
// in lower case finds no upper-case entry.

#include <QString>
#include <QStringList>

namespace kro::console {

class TSortedList {
public:
    TSortedList() = default;

    // Loads the file's lines unchanged (the section line too); a missing file leaves the list empty. False when
    // the file could not be read.
    bool LoadFromFile(const QString& FileName);
    // Adds one entry at its sorted place; an entry already held is not added twice.
    void Add(const QString& Entry);
    int Count() const { return static_cast<int>(FItems.size()); }
    const QString& At(int Index) const { return FItems.at(Index); }

    // True when an entry begins with Key; Index is then that entry, else where Key would stand.
    bool FindPrefix(const QString& Key, int& Index) const;
    // The vendor of an address text: its first six characters without "-" and ":"; empty when not listed.
    QString GetVendor(const QString& MacText) const;
    // The text after the entry's first "=", or empty when it has none.
    QString ValueAt(int Index) const;

private:
    QStringList FItems;
};

// Count characters of Text from the 1-based Start into Result; Result keeps its value for an empty text, a Start
// below 1 or a Count below 1. A Count past the end stops at the end.
void CopyText(const QString& Text, int Start, int Count, QString& Result);

} // namespace kro::console
