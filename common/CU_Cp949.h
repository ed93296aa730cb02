#pragma once
// Code page 949 at the edges: byte fields of records, frames and shared memory hold Korean texts in CP949,
// everything inside the programs is QString. Some peers send UTF-8 instead; where either may come, the bytes are
// UTF-8 when they are valid UTF-8 and CP949 otherwise. Many CP949 Hangul syllables are also valid UTF-8 of Latin
// letters ("책" C3 A5 reads "å"), so no rule on the bytes alone reads both right: a text said to be UTF-8 is read as
// UTF-8 whenever it is valid UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

namespace kro {

// Decodes bytes up to the first NUL (or the end). Bytes that are not valid CP949 become U+FFFD.
QString Cp949ToString(QByteArrayView Bytes);
// Encodes a text; with MaxBytes >= 0 the result is cut to at most that many bytes without splitting
// a double-byte character. Characters that CP949 lacks become "?".
QByteArray StringToCp949(const QString& Text, qsizetype MaxBytes = -1);
// The text's CP949 bytes when the code page holds every character of it, so that the bytes read back as the same
// text; nothing when a character would be lost or replaced.
std::optional<QByteArray> ExactCp949(const QString& Text);
// Writes a text into a fixed field of Size bytes: cut to Size - 1 bytes (so a NUL always ends it) and
// padded with NULs.
void WriteCp949Field(char* Field, std::size_t Size, const QString& Text);
// Reads a fixed field written by WriteCp949Field (or by a peer): up to the first NUL, never past Size.
QString ReadCp949Field(const char* Field, std::size_t Size);
// Bytes as UTF-8 when they are valid UTF-8 through and through; nothing otherwise.
std::optional<QString> StrictUtf8(QByteArrayView Bytes);
// Reads a fixed text field of a peer that may send UTF-8 or CP949: up to the first NUL, never past Size; UTF-8
// when the bytes are valid UTF-8 (a character that the field's end cuts left out), else CP949 (a double-byte
// character cut by the end left out). Bytes that are neither are left out: no replacement character comes out.
QString ReadUtf8Field(const char* Field, std::size_t Size);

} // namespace kro
