#pragma once
// Code page 949 at the edges: byte fields of records, frames and shared memory hold Korean texts in CP949,
// everything inside the programs is QString. Some peers send UTF-8 instead; where either may come, the bytes are
// UTF-8 when they are valid UTF-8 and not Hangul written in CP949, and CP949 otherwise (Utf8Reading decides, for
// files and fields alike).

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
// Writes a text into a fixed field of Size bytes: cut to Size - 1 bytes (so a NUL always ends it) and
// padded with NULs.
void WriteCp949Field(char* Field, std::size_t Size, const QString& Text);
// Reads a fixed field written by WriteCp949Field (or by a peer): up to the first NUL, never past Size.
QString ReadCp949Field(const char* Field, std::size_t Size);
// Bytes as UTF-8 when they are valid UTF-8 through and through; nothing otherwise.
std::optional<QString> StrictUtf8(QByteArrayView Bytes);
// Bytes that may be UTF-8 or CP949 as UTF-8 text; nothing when they are to be read as CP949. Many Hangul
// syllables and Hanja are in CP949 also valid UTF-8 of Latin-1 or Latin Extended characters ("책" C3 A5 reads
// "å"): such bytes are CP949 when CP949 reads them as Hangul or Hanja alone and UTF-8 gives no Latin word (a
// letter of U+0080 to U+024F beside an ASCII letter, as in "café"), only such characters standing apart or signs.
std::optional<QString> Utf8Reading(QByteArrayView Bytes);
// Reads a fixed text field of a peer that may send UTF-8 or CP949: up to the first NUL, never past Size; UTF-8
// when Utf8Reading takes the bytes as UTF-8 (a character that the field's end cuts left out), else CP949 (a
// double-byte character cut by the end left out). Bytes that are neither are left out: no replacement character
// comes out.
QString ReadUtf8Field(const char* Field, std::size_t Size);

} // namespace kro
