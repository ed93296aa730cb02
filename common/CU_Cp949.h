#pragma once
// Code page 949 at the edges: byte fields of records, frames and shared memory hold Korean texts in CP949,
// everything inside the programs is QString. A few fields of the switches hold UTF-8 instead, read here alike.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>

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
// Reads a fixed UTF-8 field of a peer: up to the first NUL, never past Size. A character that the field's end
// cuts is left out, and so are bytes that are no UTF-8: no replacement character comes out.
QString ReadUtf8Field(const char* Field, std::size_t Size);

} // namespace kro
