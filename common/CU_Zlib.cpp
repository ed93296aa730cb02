/*
 * Packs and unpacks whole zlib streams in memory, reporting failure as an empty optional and never
 * as partial data. Compression is one call into a worst-case buffer. Decompression inflates in a
 * loop, growing its buffer up to a limit set by the caller.
 */
#include "common/CU_Zlib.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kro {

std::optional<QByteArray> ZlibCompress(QByteArrayView Data, int Level) {
    if (Data.size() > static_cast<qsizetype>(std::numeric_limits<uLong>::max() / 2)) {
        return std::nullopt;
    }
    const auto sourceLen = static_cast<uLong>(Data.size());
    // The worst-case size lets a single call suffice; destLen goes in as the capacity and comes
    // back as the bytes written.
    uLongf destLen = compressBound(sourceLen);
    QByteArray out(static_cast<qsizetype>(destLen), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &destLen,
                             reinterpret_cast<const Bytef*>(Data.data()), sourceLen, Level);
    if (rc != Z_OK) {
        return std::nullopt;
    }
    out.truncate(static_cast<qsizetype>(destLen));
    return out;
}

std::optional<QByteArray> ZlibDecompress(QByteArrayView Stream, qsizetype MaxSize) {
    if (Stream.isEmpty() || MaxSize < 0 || Stream.size() > static_cast<qsizetype>(std::numeric_limits<uInt>::max())) {
        return std::nullopt;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return std::nullopt;
    }
    zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(Stream.data()));
    zs.avail_in = static_cast<uInt>(Stream.size());

    QByteArray out;
    // Start near the usual ratio and grow; never beyond MaxSize + 1, which is enough to see an overrun.
    qsizetype capacity = std::min<qsizetype>(std::max<qsizetype>(Stream.size() * 4, 4096), MaxSize + 1);
    out.resize(capacity);
    int rc = Z_OK;
    for (;;) {
        // The pointer is taken afresh on each round because resize() may have moved the buffer;
        // total_out is where writing resumes.
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
        zs.avail_out = static_cast<uInt>(
            std::min<qsizetype>(capacity - static_cast<qsizetype>(zs.total_out), std::numeric_limits<uInt>::max()));
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
            break;
        }
        if (static_cast<qsizetype>(zs.total_out) > MaxSize) {
            break;
        }
        if (zs.avail_out == 0) {
            // The buffer of MaxSize + 1 bytes is full, so the output is over the limit.
            if (capacity > MaxSize) {
                break;
            }
            // With a 1000-byte stream and MaxSize 10000 the capacity goes 4096, 8192, 10001.
            capacity = std::min<qsizetype>(capacity * 2, MaxSize + 1);
            out.resize(capacity);
        } else if (zs.avail_in == 0 || rc == Z_BUF_ERROR) {
            break; // input ended before the stream did
        }
    }
    // Input left over after the stream's end means extra bytes follow it, which counts as failure.
    const bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
    const auto produced = static_cast<qsizetype>(zs.total_out);
    inflateEnd(&zs);
    if (!complete || produced > MaxSize) {
        return std::nullopt;
    }
    out.truncate(produced);
    return out;
}

} // namespace kro
