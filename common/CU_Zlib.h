#pragma once
// zlib streams (RFC 1950) as every compressed block of the system carries them: state blocks, host lists,
// traffic and chassis blocks, firmware task lists.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kro {

// Compresses Data into one zlib stream; level 9 unless told otherwise. Nothing on failure.
std::optional<QByteArray> ZlibCompress(QByteArrayView Data, int Level = 9);
// Inflates one zlib stream. A stream that is damaged, truncated, followed by extra bytes or that would
// inflate to more than MaxSize bytes gives nothing.
std::optional<QByteArray> ZlibDecompress(QByteArrayView Stream, qsizetype MaxSize);

} // namespace kro
